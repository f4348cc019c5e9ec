#pragma once

#include "cli/KSCliEntry.h"
#include "cli/KSCliLogin.h"
#include "cli/KSCliRemoteSession.h"
#include "cli/KSFTPURL.h"

#include <QString>

#include <memory>

class KSFileRep;
class KSFileSystemRep;
class KSRexecFileSystemRep;

// One UNIX host as kestrel-cli uses it, over ssh (ssh://) or rexec (rexec://): the program's
// own shell file system, opened (login, probing) as an operation of the engine's process
// registry on a worker, so that ssh's questions (a host key it does not know) reach the
// alert panel and its --yes / --no; folders are listed through the file system's launcher
// and parsed by the folder's own completion, as in the program. Each call runs the main loop
// until its operation has finished. The file operations are the remote sessions' own, with
// chgrp and ln -s beside them (KSCliShellSession_ops.cpp).
class KSCliShellSession final : public KSCliRemoteSession {
public:
    struct Settings {
        KSFTPURL url;
        KSCliLogin login;
        QString sshConfig; // the ssh client's configuration file; empty: the user's own
    };

    explicit KSCliShellSession(const Settings& settings);
    ~KSCliShellSession() override;

    // Logs in and probes the host.
    int open(QString* error);
    int list(const QString& path, KSCliEntryList* entries, QString* error) override;

    int changeGroup(const QString& path, const QString& group, QString* error);
    // A symbolic link at path pointing at target; an entry at path is never replaced.
    int makeLink(const QString& target, const QString& path, QString* error);

private:
    KSFileSystemRep* fileSystem() const override;
    int loadDirectory(const KSFileRepPtr& directory, QString* error) override;
    // The shell's launcher makes the folder by its own path, with no source folder.
    int startNewFolder(KSFileRep* folder, KSFileRep* parent, const QString& key) override;
    // The shell's rename never replaces an entry.
    bool renameReplaces() const override { return false; }
    // The launcher asks nothing: one that starts nothing has failed.
    int unstartedChangeModeResult() const override;

    Settings m_settings;
    std::shared_ptr<KSRexecFileSystemRep> m_fs;
};
