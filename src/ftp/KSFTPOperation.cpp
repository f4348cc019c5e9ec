// The FTP operation object: running an operation code and its dispatch.
#include "ftp/KSFTPOperation.h"

#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileSystemRep.h"

struct KSFTPOperation::PendingListing {
    KSFileRepPtr directory;
};

KSFTPOperation::KSFTPOperation(const QString& key, KSFileSystemRep* connectionObject)
    : KSConnection(key, connectionObject)
{
}

KSFTPOperation::~KSFTPOperation() = default;

KSFTPFileSystemRep* KSFTPOperation::ftpFileSystem() const
{
    return dynamic_cast<KSFTPFileSystemRep*>(connectionObject());
}

int KSFTPOperation::executeThreadCommand(const QString&, int op, const QVariant&, QVariant* returnObject)
{
    setOp(op);
    return _runCommand(op, returnObject);
}

int KSFTPOperation::_runCommand(int, QVariant* returnObject)
{
    if (returnObject)
        *returnObject = QStringLiteral("not yet");
    return KSResultCode::Failed;
}

void KSFTPOperation::threadCommandFinished() {}
void KSFTPOperation::deallocateHandle() { KSConnection::deallocateHandle(); }
void KSFTPOperation::reallyDeallocateHandle() { KSConnection::reallyDeallocateHandle(); }
void KSFTPOperation::releaseHandle() { KSConnection::releaseHandle(); }
void KSFTPOperation::updateErrorString() {}
int KSFTPOperation::cdToDir(const QString&, KSFileHandle*) { return KSResultCode::Failed; }
int KSFTPOperation::synchronousValidate(KSFileRep*, bool, bool) { return KSResultCode::Failed; }
