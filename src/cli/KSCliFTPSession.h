#pragma once

#include "cli/KSCliEntry.h"
#include "cli/KSCliLogin.h"
#include "cli/KSCliRemoteSession.h"
#include "cli/KSFTPURL.h"
#include "ftp/KSFTPListingParser.h"

#include <QString>

#include <cstdio>

#include <functional>
#include <memory>

class KSFTPFileSystemRep;
class KSFileSystemRep;
class KSFileRep;
class OpObjectProtocol;

// One FTP host as kestrel-cli uses it: the program's own FTP file system, opened (greeting,
// login, probing) on a worker, and its operations started through their launchers with the
// engine's process registry and delivered on the main thread, as in the program. Each call
// runs the main loop until its operation has finished. The file operations are the remote
// sessions' own; listings and the transfers are FTP's.
class KSCliFTPSession final : public KSCliRemoteSession {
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
    ~KSCliFTPSession() override;

    // Connects, logs in and probes the server.
    int open(QString* error);

    int list(const QString& path, KSCliEntryList* entries, QString* error) override;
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

private:
    KSFileSystemRep* fileSystem() const override;
    int loadDirectory(const KSFileRepPtr& directory, QString* error) override;
    // FTP's launcher plans the new folder in its parent.
    int startNewFolder(KSFileRep* folder, KSFileRep* parent, const QString& key) override;
    // The server's rename (RNFR, RNTO) replaces an entry of the new name.
    bool renameReplaces() const override { return true; }
    // The launcher asks before changing set-id or sticky bits; "Cancel" starts nothing.
    int unstartedChangeModeResult() const override;

    // The folder's listing as the server sent it (code 3), not read into any rep.
    int fetchListing(const KSFileRepPtr& directory, QByteArray* listing, QString* error);
    KSFTPListingOptions listingOptions() const;

    // The two phases of a transfer on one process entry: the launcher starts the checking
    // phase, the planning runs here, the concluder starts the transfer phase.
    int runTransfer(int checkCode, int transferCode, const KSFileRepPtr& source, const QString& shown,
                    const std::function<int(const QString&)>& launcher,
                    const std::function<int(OpObjectProtocol*)>& concluder, QString* error);

    Settings m_settings;
    std::shared_ptr<KSFTPFileSystemRep> m_fs;
    std::shared_ptr<KSFileSystemRep> m_localDisk; // the local disks, the other side of transfers
};
