#pragma once

#include "cli/KSCliEntry.h"
#include "cli/KSCliLogin.h"
#include "cli/KSFTPURL.h"
#include "ftp/KSFTPListingParser.h"

#include <QString>

#include <cstdio>

#include <functional>
#include <memory>

class KSFTPFileSystemRep;
class KSFileSystemRep;
class KSFileRep;
class KSProcessPanelManager;
class KSProcessPanelView;
class OpObjectProtocol;

// One FTP host as kestrel-cli uses it: the program's own FTP file system, opened (greeting,
// login, probing) on a worker, and its operations started through their launchers with the
// engine's process registry and delivered on the main thread, as in the program. Each call
// runs the main loop until its operation has finished.
//
// Every method answers a result code (1 done); on failure *error holds the operation's text.
class KSCliFTPSession {
public:
    struct Settings {
        KSFTPURL url;
        KSCliLogin login;
        bool passive = false;
        QString socksHost; // empty: connect directly
        quint16 socksPort = 0;
        int timeoutSeconds = 0; // the idle time-out of the connections; 0 waits for ever
        // Where a transfer draws its progress line (a terminal); null draws none.
        std::FILE* progressOutput = nullptr;
    };

    explicit KSCliFTPSession(const Settings& settings);
    // A session on a second host beside companion, sharing its process registry, so that one
    // operation can use both (a copy between the two servers).
    KSCliFTPSession(const Settings& settings, KSCliFTPSession& companion);
    ~KSCliFTPSession();
    KSCliFTPSession(const KSCliFTPSession&) = delete;
    KSCliFTPSession& operator=(const KSCliFTPSession&) = delete;

    // Connects, logs in and probes the server.
    int open(QString* error);

    // The entries of the folder at path; for a path naming a file, that file alone.
    int list(const QString& path, KSCliEntryList* entries, QString* error);
    int makeDirectory(const QString& path, QString* error);
    // A folder only with recursive set.
    int remove(const QString& path, bool recursive, QString* error);
    // Renames within the same folder; an existing entry of the new name is replaced only when
    // the question about it is answered yes.
    int rename(const QString& path, const QString& newName, QString* error);
    int changeMode(const QString& path, int mode, QString* error);
    // Downloads the file (or, with recursive, the folder) at path into the local folder, with
    // the program's launchers and two-phase planning: the checking phase walks the source,
    // the planning asks about names that exist locally, the transfer phase receives.
    int download(const QString& path, const QString& localFolder, bool recursive, QString* error);
    // Uploads the local file (or, with recursive, folder) into the folder at path on the
    // server, the same way.
    int upload(const QString& localPath, const QString& folder, bool recursive, QString* error);
    // Copies the file (or, with recursive, folder) at path into the folder at folder of
    // target's host (this session itself for a copy within one server), server to server,
    // the same way: the checking phase walks the source, the planning asks about names that
    // exist in the folder, the transfer phase copies.
    int copy(const QString& path, KSCliFTPSession& target, const QString& folder, bool recursive, QString* error);

    static KSCliEntry entryFor(const KSFileRep& rep);

private:
    // Lists the folder into its rep (code 3): 1 or the failure.
    int loadDirectory(const std::shared_ptr<KSFileRep>& directory, QString* error);
    // The folder's listing as the server sent it (code 3), not read into any rep.
    int fetchListing(const std::shared_ptr<KSFileRep>& directory, QByteArray* listing, QString* error);
    KSFTPListingOptions listingOptions() const;
    // The rep of an existing entry, from a fresh listing of its folder; null with *error set.
    std::shared_ptr<KSFileRep> existingEntry(const QString& path, int* result, QString* error);
    // Starts an operation with a new process entry and waits for its delivery. The launcher
    // answers 0 when it started nothing (a refusal or a declined question).
    int runOperation(int op, const std::function<int(const QString& key)>& launcher, QVariant* data, bool* started,
                     QString* error);

    // The two phases of a transfer on one process entry: the launcher starts the checking
    // phase, the planning runs here, the concluder starts the transfer phase.
    int runTransfer(int checkCode, int transferCode, const std::shared_ptr<KSFileRep>& source, const QString& shown,
                    const std::function<int(const QString&)>& launcher,
                    const std::function<int(OpObjectProtocol*)>& concluder, QString* error);

    Settings m_settings;
    std::unique_ptr<KSProcessPanelManager> m_ownPanel; // null for a companion's session
    std::unique_ptr<KSProcessPanelView> m_processView; // asks the alert panel
    KSProcessPanelManager* m_processPanel;
    std::shared_ptr<KSFTPFileSystemRep> m_fs;
    std::shared_ptr<KSFileSystemRep> m_localDisk; // the target of downloads
};
