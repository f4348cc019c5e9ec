#pragma once

#include "cli/KSCliEntry.h"
#include "cli/KSCliLogin.h"
#include "cli/KSFTPURL.h"

#include <QString>

#include <functional>
#include <memory>

class KSFileRep;
class KSProcessPanelManager;
class KSProcessPanelView;
class KSRexecFileSystemRep;

// One UNIX host as kestrel-cli uses it, over ssh (ssh://) or rexec (rexec://): the program's
// own shell file system, opened (login, probing) as an operation of the engine's process
// registry on a worker, so that ssh's questions (a host key it does not know) reach the
// alert panel and its --yes / --no; folders are listed through the file system's launcher
// and parsed by the folder's own completion, as in the program. Each call runs the main loop
// until its operation has finished.
//
// Every method answers a result code (1 done); on failure *error holds the operation's text.
class KSCliShellSession {
public:
    struct Settings {
        KSFTPURL url;
        KSCliLogin login;
        QString sshConfig; // the ssh client's configuration file; empty: the user's own
    };

    explicit KSCliShellSession(const Settings& settings);
    ~KSCliShellSession();
    KSCliShellSession(const KSCliShellSession&) = delete;
    KSCliShellSession& operator=(const KSCliShellSession&) = delete;

    // Logs in and probes the host.
    int open(QString* error);
    // The entries of the folder at path; for a path naming a file, that file alone.
    int list(const QString& path, KSCliEntryList* entries, QString* error);

    // The file operations, as for FTP hosts (KSCliShellSession_ops.cpp).
    int makeDirectory(const QString& path, QString* error);
    // A folder only with recursive set.
    int remove(const QString& path, bool recursive, QString* error);
    // Renames within the same folder; an existing entry of the new name is removed first, only
    // when the question about it is answered yes.
    int rename(const QString& path, const QString& newName, QString* error);
    int changeMode(const QString& path, int mode, QString* error);
    int changeGroup(const QString& path, const QString& group, QString* error);
    // A symbolic link at path pointing at target; an entry at path is never replaced.
    int makeLink(const QString& target, const QString& path, QString* error);

private:
    // Lists the folder into its rep (code 3): 1 or the failure.
    int loadDirectory(const std::shared_ptr<KSFileRep>& directory, QString* error);
    // Starts an operation with a new process entry and waits for its delivery; *started is
    // false when the launcher started nothing.
    int runOperation(int op, const std::function<int(const QString& key)>& launcher, bool* started, QString* error);
    // The rep of an existing entry, from a fresh listing of its folder; null with *error set.
    std::shared_ptr<KSFileRep> existingEntry(const QString& path, int* result, QString* error);

    Settings m_settings;
    std::unique_ptr<KSProcessPanelManager> m_panel;
    std::unique_ptr<KSProcessPanelView> m_processView;
    std::shared_ptr<KSRexecFileSystemRep> m_fs;
};
