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

int KSFTPFileSystemRep::remoteToLocal(KSFileRep* source, KSFileRep* targetRep, int op, const QString& key)
{
    // Only downloads of this host's entries into a local folder; opening a document has
    // launchers of its own.
    if (!source || !targetRep || source->fsRep() != this || op != KSOperationCode::RemoteToLocalCheck)
        return 0;
    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, this);
    operation->setSrcRep(source->sharedAs<KSFileRep>());
    operation->setTargetRep(targetRep->sharedAs<KSFileRep>());
    KSFileRep* parent = source->parent();
    operation->setSrcDir(parent ? parent->fullPath() : QString());
    operation->setTargetDir(targetRep->fullPath());
    return KSFTPOperation::runCommand(op, operation, true);
}

namespace {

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

} // namespace

int KSFTPFileSystemRep::concludeRemoteToLocal(OpObjectProtocol* opObject, int op)
{
    const std::shared_ptr<KSFTPOperation> operation = operationOfEntry(opObject);
    if (!operation || op != KSOperationCode::RemoteToLocalTransfer || operation->connectionObject() != this)
        return 0;
    return KSFTPOperation::runCommand(op, operation, true);
}

int KSFTPFileSystemRep::localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key)
{
    if (!source || !into || into->fsRep() != this || op != KSOperationCode::LocalToRemoteCheck)
        return 0;
    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, this);
    operation->setSrcRep(source->sharedAs<KSFileRep>());
    operation->setTargetRep(into->sharedAs<KSFileRep>());
    KSFileRep* parent = source->parent();
    operation->setSrcDir(parent ? parent->fullPath() : QString());
    operation->setTargetDir(into->fullPath());
    return KSFTPOperation::runCommand(op, operation, true);
}

int KSFTPFileSystemRep::concludeLocalToRemote(OpObjectProtocol* opObject, int op)
{
    const std::shared_ptr<KSFTPOperation> operation = operationOfEntry(opObject);
    if (!operation || op != KSOperationCode::LocalToRemoteTransfer || operation->connectionObject() != this)
        return 0;
    return KSFTPOperation::runCommand(op, operation, true);
}
