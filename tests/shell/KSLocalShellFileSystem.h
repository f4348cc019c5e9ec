#pragma once

#include "shell/KSRexecFileSystemRep.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

#include <sys/types.h>

class KSLocalShellPeer;

// A shell file system whose connections are local shells of the test matrix
// (KSLocalShellPeer): each new connection starts the shell over pipes, and everything after
// (its own prompt, the initial command, echo detection, the templates) is the real file
// system's. Optionally the shells run as another user (setpriv), for tests that need
// permissions a root shell does not feel.
class KSLocalShellFileSystem : public KSRexecFileSystemRep {
public:
    // shell: a name of KSLocalShellPeer::matrix().
    explicit KSLocalShellFileSystem(const QString& shell);
    ~KSLocalShellFileSystem() override;

    // Runs the shells as this user and group (numbers) instead of the test's own.
    void runAs(uid_t uid, gid_t gid);

    // The shells started so far, newest last.
    std::vector<pid_t> shellPids() const;

protected:
    std::shared_ptr<KSRexecFileHandle> openShellStream(QString& errorString) override;

private:
    QString m_shell;
    bool m_runAs = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<KSLocalShellPeer>> m_peers;
};
