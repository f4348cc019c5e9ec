#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

// Keeps one running copy of the program per user. The first copy listens on a local socket
// in a private folder of the user (mode 0700); a later launch hands its arguments and its
// working directory to it and ends. Only a peer of the same user is heard.
//
// Sending needs no event loop (a launch sends before its application runs); receiving runs
// on the main loop of the listening copy.
class KSInstanceChannel {
public:
    using Receiver = std::function<void(const QStringList& arguments, const QString& workingDirectory)>;

    // The socket's path; empty: the default per-user path.
    explicit KSInstanceChannel(const QString& socketPath = QString());
    ~KSInstanceChannel();
    KSInstanceChannel(const KSInstanceChannel&) = delete;
    KSInstanceChannel& operator=(const KSInstanceChannel&) = delete;

    // "$XDG_RUNTIME_DIR/kestrel/instance", or a "kestrel-<uid>" folder under the system's
    // temporary folder when there is no runtime folder.
    static QString defaultSocketPath();
    const QString& socketPath() const { return m_socketPath; }

    // Hands the arguments to the running copy; true once it confirmed them (this launch
    // should then end). False when no copy runs or it did not answer within the time.
    bool sendToRunningInstance(const QStringList& arguments, const QString& workingDirectory,
                               int timeoutMs = 3000, QString* error = nullptr);

    // Becomes the running copy: listens and calls the receiver on the main loop for every
    // launch that hands its arguments over. A socket left by a copy that no longer runs is
    // replaced. False with a reason when the folder is unsafe or the socket cannot be made.
    bool listen(Receiver receiver, QString* error = nullptr);
    bool isListening() const;
    void close();

    // The largest message a launch may send.
    static constexpr int MaxMessageBytes = 1 << 20;

private:
    struct Connection;

    bool preparePrivateFolder(QString* error) const;
    void acceptConnections();
    void readFrom(Connection* connection);
    void drop(Connection* connection);

    QString m_socketPath;
    Receiver m_receiver;
    std::unique_ptr<QLocalServer> m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
