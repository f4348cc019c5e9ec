#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

// One saved connection document: the host, user and protocol it was written for (read from
// its contents, not from its file name) and the file it was found in.
struct KSKnownConnection {
    // The reserved host and protocol name of the local file viewer's document, whose file is
    // therefore "Local File Viewer.ksd": it is never listed, nor opened, as a connection.
    static constexpr QLatin1String LocalFileViewerName{"Local File Viewer"};

    QString host;
    QString user;
    QString protocol;
    QString path;

    // The title the connection menus and the login panel's list show: "host user protocol".
    QString title() const;
    // The document's name, which is also its key in the desktop keyring: "host@user@protocol.ksd",
    // or "host.ksd" for an empty user; empty when the host is empty or a part could not stand
    // in one file name (see isSafeNamePart).
    static QString documentName(const QString& host, const QString& user, const QString& protocol);
    // A part of a document name keeps the name one path component inside the document
    // folder: no "/", no NUL or other control character, not "." or "..", at most 255
    // characters.
    static bool isSafeNamePart(const QString& text);
    bool operator==(const KSKnownConnection& other) const = default;
};

// One folder of the document folder: its sub-folders first, then its documents, both in
// menu order (names beginning with "." last, otherwise without regard to case).
struct KSConnectionFolder {
    QString name; // the folder's last path component; empty for the document folder itself
    QList<KSConnectionFolder> folders;
    QList<KSKnownConnection> connections;

    // Every connection of the tree in the order the menus list them: each sub-folder's
    // (recursively) before the folder's own.
    QList<KSKnownConnection> allConnections() const;
    bool operator==(const KSConnectionFolder& other) const = default;
};

// What the windows (the connection menus, the login panel, the preference panels, the
// viewers) ask of the application about saved connections. The application controller
// provides it; without one (tests of the windows, the core alone) there are no documents and
// every action does nothing. Main thread only.
class KSKnownConnections {
public:
    virtual ~KSKnownConnections() = default;

    // The saved connections as the document folder held them at the last reload.
    virtual KSConnectionFolder connectionFolder() const { return {}; }
    // The same, flat, in menu order: the login panel's list of known connections.
    QList<KSKnownConnection> knownConnections() const { return connectionFolder().allConnections(); }
    // Reads the document folder again and tells the observers.
    virtual void reloadConnectionMenus() {}

    // The menu command for a new connection: the login panel, empty.
    virtual void newConnection() {}
    // A known connection was chosen (a menu item or the login panel's list): an open one
    // comes to the front, otherwise the login panel opens filled from its document.
    virtual void openKnownConnection(const KSKnownConnection& connection) {}
    // The preferences of a saved connection (the document is made with the default
    // settings first when there is none).
    virtual void openConnectionPrefs(const QString& host, const QString& user, const QString& protocol) {}

    // The saved document of host, user and protocol, checked (types and lengths of its
    // values): empty when there is none or it is damaged (the reason in error).
    virtual QVariantMap savedDocument(const QString& host, const QString& user, const QString& protocol,
                                      QString* error = nullptr)
    {
        return {};
    }
    // The saved password of that document (the desktop keyring's entry, or the one kept for
    // this run when the keyring refused it); empty when there is none.
    virtual QString savedPassword(const QString& host, const QString& user, const QString& protocol)
    {
        return {};
    }

    // Called after every reload of the document folder. Answers an id for removeObserver().
    int addObserver(std::function<void()> observer);
    void removeObserver(int id);

    static KSKnownConnections& shared();
    // Not owned; nullptr restores the empty default.
    static void install(KSKnownConnections* connections);

protected:
    void notifyObservers();

private:
    QList<std::pair<int, std::function<void()>>> m_observers;
    int m_nextObserver = 1;
};
