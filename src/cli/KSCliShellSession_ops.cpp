// kestrel-cli's file operations that only a UNIX host has: the shell file system's own
// launchers, run with a process entry of the session's registry and waited for on the main
// loop, as the remote sessions' common ones are.
#include "KSCliShellSession.h"

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "shell/KSRexecFileSystemRep.h"

int KSCliShellSession::startNewFolder(KSFileRep* folder, KSFileRep*, const QString& key)
{
    return m_fs->fileOp(KSOperationCode::NewFolder, folder, nullptr, key);
}

int KSCliShellSession::unstartedChangeModeResult() const
{
    return KSResultCode::Failed;
}

int KSCliShellSession::changeGroup(const QString& path, const QString& group, QString* error)
{
    return runOnEntry(
        path, KSOperationCode::SetGroup,
        [&](KSFileRep* rep, const QString& key) { return m_fs->setGroup(group, rep, key); },
        QStringLiteral("the group of %1 was not changed").arg(path), KSResultCode::Failed, error);
}

int KSCliShellSession::makeLink(const QString& target, const QString& path, QString* error)
{
    if (path == QLatin1String("/")) {
        *error = QStringLiteral("the root folder exists already");
        return KSResultCode::Failed;
    }
    // ln would put the link inside a folder of that name: the name must be free.
    const KSFileRepPtr parent = m_fs->directoryForPath(parentOf(path));
    int listed = parent ? loadDirectory(parent, error) : int(KSResultCode::Failed);
    if (listed != KSResultCode::Done) {
        if (!parent)
            *error = QStringLiteral("No folder for %1").arg(path);
        return listed;
    }
    if (parent->fileWithName(nameOf(path))) {
        *error = QStringLiteral("%1 exists already").arg(path);
        return KSResultCode::Failed;
    }
    bool started = false;
    const int result = runOperation(
        KSOperationCode::Link, [&](const QString& key) { return m_fs->makeSymbolicLink(target, path, key); },
        nullptr, &started, error);
    if (!started)
        *error = QStringLiteral("ln -s %1 was not started").arg(path);
    return started ? result : int(KSResultCode::Failed);
}
