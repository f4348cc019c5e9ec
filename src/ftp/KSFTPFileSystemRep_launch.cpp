// The launchers of the FTP file system: loading a directory here, the file operations in the
// operation class, which plans them.
#include "ftp/KSFTPFileSystemRep.h"

#include "engine/KSThreadArgument.h"
#include "ftp/KSFTPMultipleRep.h"
#include "ftp/KSFTPOperation.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSProcessEntry.h"
#include "model/KSProcessPanelInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSPrintableText.h"

int KSFTPFileSystemRep::validateDirectory(KSFileRep* rep, const QString& key, int op)
{
    return loadDirectory(rep, key, op);
}

int KSFTPFileSystemRep::loadDirectory(KSFileRep* rep, const QString& key, int op)
{
    if (!rep)
        return 0;
    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, this);
    // The worker gets the path and keeps the rep only to hand it back: it never reads it.
    operation->setSrcDir(rep->fullPath());
    operation->setSrcRep(rep->sharedAs<KSFileRep>());
    operation->setOp(op);
    KSThreadArgument::newThreadForOp(op, operation, QVariant(), key);
    return 1;
}

int KSFTPFileSystemRep::changeName(KSFileRep* rep, const QString& newName, const QString& key)
{
    return KSFTPOperation::changeName(this, rep, newName, key);
}

int KSFTPFileSystemRep::setPerms(int permissions, KSFileRep* rep, bool recursive, int changedFlag, bool, bool,
                                 const QString& key)
{
    return KSFTPOperation::setPerms(this, permissions, rep, recursive, changedFlag, key);
}

int KSFTPFileSystemRep::setGroup(const QString& group, KSFileRep* rep, const QString& key)
{
    return KSFTPOperation::setGroup(this, group, rep, key);
}

int KSFTPFileSystemRep::getFileSystemInfoFor(KSFileRep* rep, const QString& key)
{
    return KSFTPOperation::getFileSystemInfoFor(this, rep, key);
}

int KSFTPFileSystemRep::fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key)
{
    return KSFTPOperation::fileOp(this, op, target, source, key);
}

std::shared_ptr<KSMultipleRep> KSFTPFileSystemRep::newMultipleRep(const KSFileRepList& reps)
{
    return KSFTPMultipleRep::newWithReps(reps, this);
}

namespace {

// The operation of one transfer: the entry it starts from (and the folder that holds it) and the
// folder it goes into.
std::shared_ptr<KSFTPOperation> transferOperation(const QString& key, KSFTPFileSystemRep* fs, KSFileRep* source,
                                                  KSFileRep* into)
{
    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, fs);
    operation->setSrcRep(source->sharedAs<KSFileRep>());
    operation->setTargetRep(into->sharedAs<KSFileRep>());
    KSFileRep* parent = source->parent();
    operation->setSrcDir(parent ? parent->fullPath() : QString());
    operation->setTargetDir(into->fullPath());
    return operation;
}

// The operation object of an entry whose checking phase has finished, for its transfer phase.
std::shared_ptr<KSFTPOperation> operationOfEntry(OpObjectProtocol* opObject)
{
    auto* connection = dynamic_cast<KSFTPOperation*>(opObject);
    if (!connection)
        return nullptr;
    const KSProcessEntryPtr cell = KSProcessPanelInterface::shared().processCellWithKey(connection->connectionKey());
    std::shared_ptr<KSFTPOperation> operation =
        cell ? std::dynamic_pointer_cast<KSFTPOperation>(cell->opObject()) : nullptr;
    if (!operation || operation.get() != connection)
        return nullptr;
    return operation;
}

// Runs the transfer phase of an entry whose checking phase (on this host) has finished.
int concludeTransfer(OpObjectProtocol* opObject, int op, int transferOp, const KSFTPFileSystemRep* fs)
{
    const std::shared_ptr<KSFTPOperation> operation = operationOfEntry(opObject);
    if (!operation || op != transferOp || operation->connectionObject() != fs)
        return 0;
    return KSFTPOperation::runCommand(op, operation, true);
}

} // namespace

int KSFTPFileSystemRep::remoteToLocal(KSFileRep* source, KSFileRep* targetRep, int op, const QString& key)
{
    // Only downloads of this host's entries into a local folder; opening a document has
    // launchers of its own.
    if (!source || !targetRep || source->fsRep() != this || op != KSOperationCode::RemoteToLocalCheck)
        return 0;
    const auto operation = transferOperation(key, this, source, targetRep);
    return KSFTPOperation::runCommand(op, operation, true);
}

int KSFTPFileSystemRep::concludeRemoteToLocal(OpObjectProtocol* opObject, int op)
{
    return concludeTransfer(opObject, op, KSOperationCode::RemoteToLocalTransfer, this);
}

int KSFTPFileSystemRep::localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key)
{
    if (!source || !into || into->fsRep() != this || op != KSOperationCode::LocalToRemoteCheck)
        return 0;
    const auto operation = transferOperation(key, this, source, into);
    return KSFTPOperation::runCommand(op, operation, true);
}

int KSFTPFileSystemRep::concludeLocalToRemote(OpObjectProtocol* opObject, int op)
{
    return concludeTransfer(opObject, op, KSOperationCode::LocalToRemoteTransfer, this);
}

int KSFTPFileSystemRep::remoteToRemoteStart(KSFileRep* source, KSFileRep* into, const QString& key)
{
    auto* sourceFS = source ? dynamic_cast<KSFTPFileSystemRep*>(source->fsRep()) : nullptr;
    if (!sourceFS || !into || into->fsRep() != this)
        return 0;
    if (sourceFS == this) {
        // Both sides on this host: the sending side is a second control connection.
        if (maxConnections() <= 1) {
            KSAlertPanel::run(QStringLiteral("Alert"),
                              QStringLiteral("Copy or move operations require at least 2 simultaneous connections. "
                                             "Please check the Connection Preferences Panel"));
            return 0;
        }
        const QString from = source->fullPath();
        const QString target = into->fullPath();
        if (source->isDirectory() &&
            (target == from || target.startsWith(from.endsWith(QLatin1Char('/')) ? from : from + QLatin1Char('/')))) {
            KSAlertPanel::run(QStringLiteral("Alert"),
                              QStringLiteral("%1 cannot be copied into itself").arg(KSPrintableText::from(from)));
            return 0;
        }
    }
    const auto operation = transferOperation(key, this, source, into);
    if (sourceFS != this)
        operation->setSrcConnectionObject(sourceFS);
    return KSFTPOperation::runCommand(KSOperationCode::RemoteToRemoteCheck, operation, true);
}

int KSFTPFileSystemRep::concludeRemoteToRemote(OpObjectProtocol* opObject, int op)
{
    return concludeTransfer(opObject, op, KSOperationCode::RemoteToRemoteTransfer, this);
}
