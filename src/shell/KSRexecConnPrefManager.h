#pragma once

#include "engine/KSConnPrefManager.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class KSFileHandle;
class KSRexecFileSystemRep;

// The connection preferences of shell host documents: the settings of every connection plus
// a switch for ChaseLinks (listings follow symbolic links), a text field for RemoteShell (the
// shell every connection starts) and one for DefaultSearchPath (the command search path). On
// an open connection the same controls edit chaseLinks(), remoteShell() and
// shellSearchPath(); a new shell is used only once it was found on the host and answered as a
// Bourne shell there, and connections opened afterwards start it.
//
// The check on the host runs on a worker thread (the window never waits for the host); its
// result is applied on the main thread. A connection that closes meanwhile ends the check.
// Main thread only, apart from the check itself.
class KSRexecConnPrefManager final : public KSConnPrefManager {
public:
    static inline const QString ChaseLinksKey = QStringLiteral("ChaseLinks");
    static inline const QString RemoteShellKey = QStringLiteral("RemoteShell");
    static inline const QString SearchPathKey = QStringLiteral("DefaultSearchPath");
    static inline const QString RemoteShellName = QStringLiteral("Remote Shell");
    static inline const QString StillCheckingText =
        QStringLiteral("The shell settings are still being checked on the host. Please try again in a moment.");

    // The protocols whose documents this manager edits: the shell hosts' and the ssh hosts'.
    static inline const QStringList Protocols{QStringLiteral("UNIX"), QStringLiteral("SSH")};

    // The manager every shell file system answers with prefManager().
    static KSRexecConnPrefManager& connPrefManager();
    // Registers connPrefManager() for each of Protocols, for their documents that are not open.
    static void registerForProtocols();

    KSRexecConnPrefManager();
    ~KSRexecConnPrefManager() override;

    // The base's defaults with the template file's "DEFAULT" settings (less its "Commands")
    // merged over them: every new document carries its own copy of them.
    QVariantMap newPrefDict() const override;
    int isUpdated() override;
    void writePrefsToDict(QVariantMap& dict) const override;
    // The base's; for an open connection then the check of the shell on the host (see the
    // class comment). False when a check is still running (an alert says so).
    bool setPreferences() override;
    void refreshPrefsPanel() override;
    void connectionAboutToClose(KSFileSystemRep* fsRep) override;

    // Whether the path is usable on the host of fs, through fs's own connection (handle()):
    // it must exist there, and a shell must also answer as a Bourne shell. Otherwise the text
    // of the alert goes to alert and the answer is false. Worker thread.
    static bool verifyProgramPath(KSRexecFileSystemRep& fs, const QString& path, const QString& name, bool isShell,
                                  QString* alert);

    // Whether a check on the host is running; waitForHostCheck() joins it (its result is
    // applied by the main loop afterwards). For tests and for closing.
    bool isCheckingHost() const;
    void waitForHostCheck();

protected:
    void refreshFromFileSystem(KSFileSystemRep& fsRep) override;
    void applyToFileSystem(KSFileSystemRep& fsRep, int maxConnections, int maxPersistent) override;
    bool fileSystemDiffers(KSFileSystemRep& fsRep) override;
    void refreshFromDocument(const QVariantMap& dict) override;
    bool documentDiffers(const QVariantMap& dict) const override;
    void showDefaults() override;

private:
    struct HostCheck;
    // What the check found, applied on the main thread.
    void finishHostCheck(const std::shared_ptr<HostCheck>& check);
    static QString templateText(const QString& key);

    mutable std::mutex m_checkLock;
    std::shared_ptr<HostCheck> m_check;
    std::thread m_checkThread;
};
