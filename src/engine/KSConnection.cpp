#include "engine/KSConnection.h"

#include "engine/KSFileHandle.h"
#include "engine/KSRemoteFileSystemRep.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSProgressLock.h"
#include "util/KSLog.h"

#include <QMutexLocker>


// Construction, the progress record, the error text, the handles and the base primitives.
// The walks are in KSConnection_walk.cpp, the transfer in KSConnection_transfer.cpp and the
// local backups and links in KSConnection_backup.cpp.

KSConnection::KSConnection(const QString& connectionKey, KSFileSystemRep* connectionObject)
    : m_connectionKey(connectionKey), m_connectionObject(connectionObject)
{
}

KSConnection::~KSConnection()
{
    // A subclass gives its handles back in its own destructor (its pool is gone by now);
    // whatever is left is only dropped here.
    releaseHandle();
}

std::mutex& KSConnection::constructionMutex()
{
    static std::mutex lock;
    return lock;
}

void KSConnection::attachToProcessEntry(const QString& key, const std::shared_ptr<OpObjectProtocol>& connection)
{
    if (KSProcessEntryPtr entry = KSProcessPanelInterface::shared().processCellWithKey(key))
        entry->setOpObject(connection);
}

int KSConnection::executeThreadCommand(const QString&, int, const QVariant&, QVariant*) { return KSResultCode::Done; }

QString KSConnection::promptSequence() const
{
    return m_connectionObject ? m_connectionObject->promptSequence() : QString();
}

int KSConnection::checkLinkFor(KSFileRep*) { return 0; }

// --- Progress record ----------------------------------------------------------------------

void KSConnection::reportProgress(int messageIndex, double total, int percent, const QString* text)
{
    QMutexLocker lock(&KSProgressLock::mutex());
    m_opMSGInd = messageIndex;
    if (total >= 0)
        m_totalArg = total;
    if (percent >= 0)
        m_percentArg = percent;
    if (text)
        m_stringArg = *text;
}

void KSConnection::reportProgress(int messageIndex, const QString& message)
{
    reportProgress(messageIndex, 0.0, 0, &message);
}

void KSConnection::addresses(int** messageIndex, double** totalBytes, int** percent, QString** fileName)
{
    if (messageIndex)
        *messageIndex = &m_opMSGInd;
    if (totalBytes)
        *totalBytes = &m_totalArg;
    if (percent)
        *percent = &m_percentArg;
    if (fileName)
        *fileName = &m_stringArg;
}

// --- Error text ---------------------------------------------------------------------------

bool KSConnection::isErrorReply(const QString& reply)
{
    if (reply.size() <= 1)
        return false;
    if (reply.startsWith(QLatin1String("0\n")) || reply.startsWith(QLatin1String("1\n")))
        return false;
    return reply.contains(QLatin1Char('\n'));
}

int KSConnection::appendErrorStringWithString(const QString& reply)
{
    if (!isErrorReply(reply))
        return KSResultCode::Done;
    m_errorString += QLatin1Char('\n');
    m_errorString += reply.left(reply.lastIndexOf(QLatin1Char('\n')));
    if (KSLog::above(0))
        KSLog::line(0, "KSConnection", "appendErrorStringWithString",
                    QStringLiteral("REMOTE ERROR:|%1|\n").arg(m_errorString));
    return KSResultCode::Failed;
}

int KSConnection::appendErrorStringWithData(const QByteArray& reply)
{
    if (reply.isEmpty())
        return KSResultCode::Done;
    const QString text = m_connectionObject
                             ? m_connectionObject->convertStringFromExternalEncodingCString(reply.constData(), reply.size())
                             : QString::fromLatin1(reply);
    return appendErrorStringWithString(text);
}

void KSConnection::appendErrorText(const QString& text) { m_errorString += text; }

// --- Handles ------------------------------------------------------------------------------

std::shared_ptr<KSFileHandle> KSConnection::srcHandle() const
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_srcHandle;
}

void KSConnection::setSrcHandle(std::shared_ptr<KSFileHandle> handle)
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_srcHandle = std::move(handle);
}

std::shared_ptr<KSFileHandle> KSConnection::targetHandle() const
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_targetHandle;
}

void KSConnection::setTargetHandle(std::shared_ptr<KSFileHandle> handle)
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_targetHandle = std::move(handle);
}

KSRemoteFileSystemRep* KSConnection::handlePool() const
{
    return dynamic_cast<KSRemoteFileSystemRep*>(m_connectionObject);
}

int KSConnection::allocateHandle()
{
    KSRemoteFileSystemRep* pool = handlePool();
    if (!pool) {
        const std::shared_ptr<KSFileHandle> current = targetHandle();
        if (current && current->isValidHandle())
            return KSResultCode::Done;
        m_errorString += QStringLiteral("This file system keeps no connections to a host\n");
        return KSResultCode::ConnectionFailed;
    }
    std::shared_ptr<KSFileHandle> handle = targetHandle();
    const int result = pool->allocateHandle(*this, handle, m_errorString);
    setTargetHandle(std::move(handle));
    // A kill between the pool's answer and the line above found no handle to close; the
    // operation must not start its work with the handle it got.
    if (result == KSResultCode::Done && m_connStatus.load() != 1)
        return KSResultCode::Killed;
    return result;
}

void KSConnection::releaseHandle()
{
    std::shared_ptr<KSFileHandle> source;
    std::shared_ptr<KSFileHandle> target;
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        source.swap(m_srcHandle);
        target.swap(m_targetHandle);
    }
    KSRemoteFileSystemRep* pool = handlePool();
    // The source handle of a host-to-host copy belongs to the source's pool.
    KSRemoteFileSystemRep* sourcePool = m_srcConnectionObject
                                            ? dynamic_cast<KSRemoteFileSystemRep*>(m_srcConnectionObject)
                                            : pool;
    if (source && sourcePool)
        sourcePool->handleReleased(source);
    if (target && pool)
        pool->handleReleased(target);
}

void KSConnection::deallocateHandle()
{
    // The status word goes first: the worker's blocked call returns as soon as the socket is
    // closed, and it must then see that it was killed rather than take the closed
    // connection for a failure.
    m_connStatus.store(0);
    if (std::shared_ptr<KSFileHandle> handle = targetHandle())
        handle->closeFile();
    // The process panel calls this with the progress lock held.
    m_opMSGInd = 7;
    m_percentArg = -1;
    m_totalArg = -1.0;
    // An operation waiting for a free connection stops at once.
    if (KSRemoteFileSystemRep* pool = handlePool())
        pool->wakeHandleWaiters();
}

void KSConnection::reallyDeallocateHandle()
{
    if (std::shared_ptr<KSFileHandle> handle = targetHandle())
        handle->closeFile();
}

// --- Base primitives: this class speaks no protocol ------------------------------------------

namespace {

int unsupported(QString& errorString, const QString& what)
{
    errorString += QStringLiteral("%1 is not possible on this connection\n").arg(what);
    return KSResultCode::Failed;
}

QString repName(const KSFileRep* rep) { return rep ? rep->filename() : QString(); }

} // namespace

int KSConnection::synchronousValidate(KSFileRep* directory, bool, bool)
{
    return unsupported(m_errorString, QStringLiteral("Listing %1").arg(repName(directory)));
}

int KSConnection::cdToDir(const QString& path, KSFileHandle*)
{
    return unsupported(m_errorString, QStringLiteral("Changing to %1").arg(path));
}

int KSConnection::setPremissions(int, KSFileRep* rep)
{
    return unsupported(m_errorString, QStringLiteral("Setting the permissions of %1").arg(repName(rep)));
}

int KSConnection::transferLocalToRemote(KSFileRep* rep, double, bool)
{
    return unsupported(m_errorString, QStringLiteral("Sending %1").arg(repName(rep)));
}

int KSConnection::transferRemoteToLocal(KSFileRep* rep)
{
    return unsupported(m_errorString, QStringLiteral("Receiving %1").arg(repName(rep)));
}

int KSConnection::transferRemoteToRemote(KSFileRep* rep)
{
    return unsupported(m_errorString, QStringLiteral("Copying %1 between hosts").arg(repName(rep)));
}

int KSConnection::copyRep(KSFileRep* rep, const QString&)
{
    return unsupported(m_errorString, QStringLiteral("Copying %1").arg(repName(rep)));
}

int KSConnection::removeRep(KSFileRep* rep, KSFileHandle*)
{
    return unsupported(m_errorString, QStringLiteral("Removing %1").arg(repName(rep)));
}

int KSConnection::makeRemoteDirectory(const QString& path)
{
    return unsupported(m_errorString, QStringLiteral("Making the directory %1").arg(path));
}

int KSConnection::rereadLocalDirectory(KSFileRep*) { return KSResultCode::Done; }
