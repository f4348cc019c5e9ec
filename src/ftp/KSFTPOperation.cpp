// The FTP operation object: running an operation code, its dispatch, the handles and the kill,
// and directory loading with its retries.
#include "ftp/KSFTPOperation.h"

#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPResult.h"
#include "model/KSFileRep.h"
#include "model/KSProgressLock.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"

#include <QMutexLocker>

#include <chrono>
#include <exception>
#include <thread>

namespace {

constexpr int kListingRetries = 2;

} // namespace

KSFTPOperation::KSFTPOperation(const QString& key, KSFileSystemRep* connectionObject)
    : KSConnection(key, connectionObject)
{
}

KSFTPOperation::~KSFTPOperation() { closeData(); }

KSFTPFileSystemRep* KSFTPOperation::ftpFileSystem() const
{
    return dynamic_cast<KSFTPFileSystemRep*>(connectionObject());
}

KSFTPFileSystemRep* KSFTPOperation::fileSystemFor(const KSFileHandle* handle) const
{
    if (handle && srcConnectionObject() && handle == srcHandle().get())
        if (auto* source = dynamic_cast<KSFTPFileSystemRep*>(srcConnectionObject()))
            return source;
    return ftpFileSystem();
}

KSFTPFileHandle* KSFTPOperation::ftpHandle(KSFileHandle* handle) { return dynamic_cast<KSFTPFileHandle*>(handle); }

// --- Running -------------------------------------------------------------------------------

int KSFTPOperation::executeThreadCommand(const QString&, int op, const QVariant&, QVariant* returnObject)
{
    setOp(op);
    KSResultCode::Value result;
    try {
        result = _runCommand(op, returnObject);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "EXCEPTION:%s\n", exception.what());
        result = KSResultCode::Failed;
    } catch (...) {
        std::fprintf(stderr, "EXCEPTION:%s\n", "unknown");
        result = KSResultCode::Failed;
    }
    releaseHandle();
    return result;
}

KSResultCode::Value KSFTPOperation::_runCommand(int op, QVariant* returnObject)
{
    if (connStatus() != 1)
        return KSResultCode::Killed;
    const KSResultCode::Value allocated = ksFTPResult(allocateHandle());
    if (allocated != KSResultCode::Done) {
        if (returnObject && !errorString().isEmpty())
            *returnObject = errorString();
        return allocated;
    }
    if (connStatus() != 1)
        return KSResultCode::Killed;
    return runCode(op, returnObject);
}

KSResultCode::Value KSFTPOperation::runCode(int op, QVariant* returnObject)
{
    switch (op) {
    case KSOperationCode::LoadDirectory:
    case KSOperationCode::LoadLinkTarget:
        return loadDirectoryWithRetries(op, returnObject);
    case KSOperationCode::LoadFTPHome: {
        QVariantMap result = remoteTest();
        if (m_idleTimedOut && connStatus() == 1) {
            // Whatever step waited in vain, the reason is the server's silence.
            if (KSFTPFileSystemRep* fs = ftpFileSystem())
                result = {{ProbeErrorKey, fs->idleTimeoutText()}};
        }
        if (returnObject)
            *returnObject = result;
        if (connStatus() != 1)
            return KSResultCode::Killed;
        return KSResultCode::Done;
    }
    case 38: // the connection test
        return connectionTest();
    case KSOperationCode::LoadFileSystemInfo:
    case KSOperationCode::Link:
    case KSOperationCode::Compress:
    case KSOperationCode::SetGroup:
    case KSOperationCode::Decompress:
        // Nothing to do on an FTP host.
        return commonEnding(returnObject);
    default:
        return runFileOperation(op, returnObject);
    }
}

// The build without the file operations: every other code is unknown.
__attribute__((weak)) KSResultCode::Value KSFTPOperation::runFileOperation(int, QVariant* returnObject)
{
    KSLog::error("KSFTPOperation", "_runCommand", QStringLiteral("Unknown operation!!!"));
    return commonEnding(returnObject);
}

KSResultCode::Value KSFTPOperation::commonEnding(QVariant* returnObject)
{
    if (connStatus() == 0)
        return KSResultCode::Killed;
    if (errorString().isEmpty())
        return KSResultCode::Done;
    if (returnObject)
        *returnObject = errorString();
    return KSResultCode::Failed;
}

KSResultCode::Value KSFTPOperation::connectionTest()
{
    const KSFTPReply& reply = command(QStringLiteral("NOOP"));
    if (reply.read == KSFTPReply::Read::Stopped)
        return KSResultCode::Killed;
    return reply.isTransientOrClosed() ? KSResultCode::Failed : KSResultCode::Done;
}

// --- Directory loading ---------------------------------------------------------------------

KSResultCode::Value KSFTPOperation::loadDirectoryWithRetries(int op, QVariant* returnObject)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    for (int retries = 0;; ++retries) {
        QByteArray data;
        const KSResultCode::Value result = loadDir(srcDir(), fs ? fs->dirCommand() : QStringLiteral("LIST"), &data);
        if (result == KSResultCode::Done) {
            // The rep parses the listing when the result reaches it on the main thread; the
            // listing is handed over, not kept here.
            if (returnObject)
                *returnObject = std::move(data);
            return commonEnding(returnObject);
        }
        if (op == KSOperationCode::LoadLinkTarget) {
            // The rep judges the link target from what came: nothing when the target could not
            // be listed (a link to a file), never a listing that broke off.
            if (returnObject)
                *returnObject = QByteArray();
            return KSResultCode::Done;
        }
        if (m_noRetry || result == KSResultCode::Fatal) {
            if (returnObject)
                *returnObject = errorString();
            return result;
        }
        KSLog::line(0, "KSFTPOperation", "_runCommand", QStringLiteral("ERROR LOADING %1\n").arg(srcDir()));
        if (connStatus() != 1)
            return KSResultCode::Killed;
        if (retries >= kListingRetries) {
            if (returnObject)
                *returnObject = errorString();
            return KSResultCode::Killed;
        }
        KSLog::line(0, "KSFTPOperation", "_runCommand", QStringLiteral("RELOADING %1\n").arg(srcDir()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_retryMilliseconds);
        while (connStatus() == 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (connStatus() != 1)
            return KSResultCode::Killed;
        setErrorString(QString());
        dropControlConnection();
        const KSResultCode::Value allocated = ksFTPResult(allocateHandle());
        if (allocated != KSResultCode::Done) {
            if (returnObject)
                *returnObject = errorString();
            return allocated;
        }
    }
}

void KSFTPOperation::dropControlConnection()
{
    const std::shared_ptr<KSFileHandle> control = targetHandle();
    setTargetHandle(nullptr);
    if (!control)
        return;
    // QUIT and close; the closed handle leaves the pool when it is given back.
    control->shutdownConnection();
    if (KSRemoteFileSystemRep* pool = handlePool())
        pool->handleReleased(control);
}

// --- Handles and the kill ------------------------------------------------------------------

int KSFTPOperation::allocateHandle()
{
    KSFTPOperation* previous = KSFTPFileSystemRep::allocatingOperation();
    KSFTPFileSystemRep::setAllocatingOperation(this);
    const KSResultCode::Value result = ksFTPResult(KSConnection::allocateHandle());
    KSFTPFileSystemRep::setAllocatingOperation(previous);
    setConnectingHandle(nullptr);
    // A connection that failed because the kill closed it was killed, not refused.
    if (result != KSResultCode::Done && connStatus() != 1)
        return KSResultCode::Killed;
    return result;
}

std::shared_ptr<KSFileHandle> KSFTPOperation::handleFromPool(KSRemoteFileSystemRep* pool, QString& reason)
{
    if (!pool)
        return nullptr;
    // As for the operation's own connection: one being opened can be closed by the kill.
    KSFTPOperation* previous = KSFTPFileSystemRep::allocatingOperation();
    KSFTPFileSystemRep::setAllocatingOperation(this);
    std::shared_ptr<KSFileHandle> handle = pool->getFileHandle(reason);
    KSFTPFileSystemRep::setAllocatingOperation(previous);
    setConnectingHandle(nullptr);
    return handle;
}

void KSFTPOperation::setConnectingHandle(std::shared_ptr<KSFileHandle> handle)
{
    std::lock_guard lock(m_dataLock);
    m_connectingHandle = std::move(handle);
}

std::shared_ptr<KSFileHandle> KSFTPOperation::dataHandle() const
{
    std::lock_guard lock(m_dataLock);
    return m_dataHandle;
}

void KSFTPOperation::setDataHandle(std::shared_ptr<KSFileHandle> handle)
{
    std::shared_ptr<KSFileHandle> previous;
    {
        std::lock_guard lock(m_dataLock);
        previous = std::move(m_dataHandle);
        m_dataHandle = std::move(handle);
    }
    if (previous && previous != dataHandle())
        previous->closeFile();
}

int KSFTPOperation::ftpFD() const
{
    const std::shared_ptr<KSFileHandle> handle = dataHandle();
    return handle ? handle->readFD() : -1;
}

void KSFTPOperation::closeData() { setDataHandle(nullptr); }

void KSFTPOperation::deallocateHandle()
{
    std::shared_ptr<KSFileHandle> data;
    std::shared_ptr<KSFileHandle> connecting;
    {
        std::lock_guard lock(m_dataLock);
        data = m_dataHandle;
        connecting = m_connectingHandle;
    }
    // The status word first, so that a worker woken by the closing sees it was killed.
    KSConnection::deallocateHandle();
    // Closing makes the worker's blocked accept, connect or receive return; a copy between
    // servers waits on the sending server's connection as well.
    if (data)
        data->closeFile();
    if (connecting)
        connecting->closeFile();
    if (const std::shared_ptr<KSFileHandle> sending = srcHandle())
        sending->closeFile();
}

void KSFTPOperation::reallyDeallocateHandle()
{
    if (const std::shared_ptr<KSFileHandle> data = dataHandle())
        data->closeFile();
    if (const std::shared_ptr<KSFileHandle> sending = srcHandle())
        sending->closeFile();
    KSConnection::reallyDeallocateHandle();
}

void KSFTPOperation::releaseHandle()
{
    closeData();
    KSConnection::releaseHandle();
}
