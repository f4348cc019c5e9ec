// The connection handle pool of a remote file system: taking a handle, waiting for one, giving
// it back, and closing the persistent handles that stayed idle too long.
#include "engine/KSRemoteFileSystemRep.h"

#include "model/KSCodes.h"
#include "model/KSProgressLock.h"
#include "util/KSLog.h"

#include <QMutexLocker>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

enum HandleTest : int {
    Usable = 1,
    NotUsable = 2,
};

bool isKilled(const std::atomic<int>* status) { return status && status->load() != 1; }

} // namespace

std::mutex& KSRemoteFileSystemRep::poolLock()
{
    static std::mutex lock;
    return lock;
}

// --- What the back-ends replace -----------------------------------------------------------

KSRemoteFileSystemRep::HandlePtr KSRemoteFileSystemRep::newHandle(QString& /*errorString*/) { return nullptr; }

KSRemoteFileSystemRep::HandlePtr KSRemoteFileSystemRep::newFileHandle(int readFD, int writeFD) const
{
    return KSFileHandle::newWithReadFD(readFD, writeFD);
}

int KSRemoteFileSystemRep::testHandle(KSFileHandle& handle)
{
    if (!handle.isValidHandle())
        return NotUsable;
    const KSFileHandle::DescriptorUse use = handle.useReadDescriptor();
    if (!use)
        return handle.isValidHandle() ? Usable : NotUsable; // a handle that only writes
    // A peer that has closed or reset the connection shows at once, without waiting.
    pollfd watched{use.fd(), short(POLLIN | POLLRDHUP), 0};
    if (::poll(&watched, 1, 0) <= 0)
        return Usable;
    if (watched.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))
        return NotUsable;
    if (watched.revents & POLLIN) {
        char byte = 0;
        const ssize_t peeked = ::recv(use.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0)
            return NotUsable;
        if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK)
            return NotUsable;
    }
    return Usable;
}

// --- Taking a handle ----------------------------------------------------------------------

KSRemoteFileSystemRep::HandlePtr KSRemoteFileSystemRep::getFileHandle(QString& errorString)
{
    quint64 generation = 0;
    bool closed = false;
    return obtainHandle(errorString, &generation, &closed);
}

KSRemoteFileSystemRep::HandlePtr KSRemoteFileSystemRep::takeIdleHandle()
{
    for (;;) {
        HandlePtr candidate;
        std::vector<HandlePtr> invalid;
        {
            std::lock_guard lock(poolLock());
            if (m_poolClosed)
                return nullptr;
            for (auto it = m_fileHandles.begin(); it != m_fileHandles.end();) {
                if (!(*it)->isValidHandle()) {
                    invalid.push_back(std::move(*it));
                    it = m_fileHandles.erase(it);
                    continue;
                }
                if ((*it)->handleStatus() == KSFileHandle::Idle) {
                    // Reserved while it is tested, so that nobody else takes it meanwhile.
                    candidate = *it;
                    candidate->setHandleStatus(KSFileHandle::InUse);
                    break;
                }
                ++it;
            }
            if (!invalid.empty())
                poolChanged();
        }
        invalid.clear(); // the last references may go here, outside the lock
        if (!candidate)
            return nullptr;

        // Testing may ask the server, so it runs outside the lock.
        if (testHandle(*candidate) == Usable) {
            {
                std::lock_guard lock(poolLock());
                if (m_poolClosed)
                    return nullptr; // closed meanwhile: the close has ended this handle too
            }
            logHandle("getFileHandle",
                      candidate->isPersistent() ? QStringLiteral("Retaining Persistent Handle %1")
                                                : QStringLiteral("Retaining Non-Persistent Handle %1"),
                      *candidate);
            return candidate;
        }
        {
            std::lock_guard lock(poolLock());
            m_fileHandles.erase(std::remove(m_fileHandles.begin(), m_fileHandles.end(), candidate),
                                m_fileHandles.end());
            poolChanged();
        }
        candidate->closeFile();
    }
}

KSRemoteFileSystemRep::HandlePtr KSRemoteFileSystemRep::obtainHandle(QString& errorString, quint64* generation,
                                                                      bool* closed)
{
    *closed = false;
    for (;;) {
        if (HandlePtr idle = takeIdleHandle())
            return idle;
        std::lock_guard lock(poolLock());
        if (m_poolClosed) {
            *closed = true;
            return nullptr;
        }
        // A handle that came back while the walk ran is taken on the next walk.
        const bool idleLeft = std::any_of(m_fileHandles.begin(), m_fileHandles.end(), [](const HandlePtr& h) {
            return h->handleStatus() == KSFileHandle::Idle;
        });
        if (idleLeft)
            continue;
        // Connections being opened count against the maximum, so that the pool never grows
        // past it when several operations connect at the same moment.
        if (int(m_fileHandles.size()) + m_connecting >= maxConnections()) {
            *generation = m_poolGeneration;
            return nullptr;
        }
        ++m_connecting;
        break;
    }

    // A slow connect or login must not hold up the other operations: no lock here.
    const qsizetype errorLength = errorString.size();
    HandlePtr handle;
    try {
        handle = newHandle(errorString);
    } catch (...) {
        // The slot reserved above must not stay taken for good.
        std::lock_guard lock(poolLock());
        --m_connecting;
        poolChanged();
        throw;
    }
    if (handle && !handle->isValidHandle())
        handle.reset();

    bool persistent = false;
    {
        std::lock_guard lock(poolLock());
        --m_connecting;
        if (handle && m_poolClosed) {
            *closed = true;
        } else if (handle) {
            persistent = persistentCountLocked() < maxPersistentConnections();
            handle->setIsPersistent(persistent);
            handle->setHandleStatus(KSFileHandle::InUse);
            m_fileHandles.push_back(handle);
        }
        poolChanged(); // the slot reserved above is taken or free again
    }

    if (!handle) {
        if (errorString.size() == errorLength)
            errorString += QStringLiteral("Connection to %1 refused").arg(remoteHostName());
        return nullptr;
    }
    if (*closed) {
        handle->shutdownConnection();
        return nullptr;
    }
    logHandle("getFileHandle",
              persistent ? QStringLiteral("Allocated Persistent Handle %1")
                         : QStringLiteral("Allocated Non-Persistent Handle %1"),
              *handle);
    return handle;
}

int KSRemoteFileSystemRep::persistentCountLocked() const
{
    return int(std::count_if(m_fileHandles.begin(), m_fileHandles.end(),
                             [](const HandlePtr& h) { return h->isPersistent(); }));
}

// --- Waiting for a handle -----------------------------------------------------------------

int KSRemoteFileSystemRep::allocateHandle(OpObjectProtocol& op, HandlePtr& targetHandle, QString& errorString)
{
    const std::atomic<int>* status = op.statusAddress();
    for (;;) {
        if (targetHandle && targetHandle->isValidHandle())
            return KSResultCode::Done;
        if (isKilled(status))
            return KSResultCode::Killed;
        op.reportProgress(AllocatingMessageIndex, QStringLiteral("Allocating connection to remote host"));

        // The operation's error text may hold earlier failures; only what this try adds means
        // the connection failed.
        const qsizetype errorLength = errorString.size();
        quint64 generation = 0;
        bool closed = false;
        if (HandlePtr handle = obtainHandle(errorString, &generation, &closed)) {
            // The kill reads targetHandle under the progress lock on the main thread.
            QMutexLocker progress(&KSProgressLock::mutex());
            targetHandle = std::move(handle);
            // Killed while the handle was being taken: the operation gives it back as usual,
            // but must not start its work.
            return isKilled(status) ? KSResultCode::Killed : KSResultCode::Done;
        }
        if (closed)
            return KSResultCode::Killed;
        if (errorString.size() != errorLength)
            return KSResultCode::ConnectionFailed;

        op.reportProgress(AllocatingMessageIndex,
                          QStringLiteral("Waiting for connection, (max connections:%1) ").arg(maxConnections()));
        if (isKilled(status))
            return KSResultCode::Killed;
        waitForPoolChange(generation, status);
    }
}

void KSRemoteFileSystemRep::waitForPoolChange(quint64 generation, const std::atomic<int>* status)
{
    std::unique_lock lock(poolLock());
    m_poolChange.wait_for(lock, handleWaitInterval(), [&] {
        return m_poolGeneration != generation || m_poolClosed || isKilled(status);
    });
}

void KSRemoteFileSystemRep::wakeHandleWaiters()
{
    std::lock_guard lock(poolLock());
    poolChanged();
}

void KSRemoteFileSystemRep::poolChanged()
{
    ++m_poolGeneration;
    m_poolChange.notify_all();
}

// --- Giving a handle back -----------------------------------------------------------------

void KSRemoteFileSystemRep::handleReleased(const HandlePtr& handle)
{
    if (!handle)
        return;
    std::shared_ptr<KSFileHandle::Delegate> delegate;
    bool close = false;
    bool kept = false;
    {
        std::lock_guard lock(poolLock());
        delegate = handle->delegate();
        handle->setDelegate(nullptr);
        const auto it = std::find(m_fileHandles.begin(), m_fileHandles.end(), handle);
        const bool pooled = it != m_fileHandles.end();
        if (!handle->isValidHandle() || !handle->isPersistent() || !pooled) {
            if (pooled)
                m_fileHandles.erase(it);
            close = handle->isValidHandle();
        } else {
            handle->setHandleStatus(KSFileHandle::Idle);
            kept = true;
        }
        poolChanged();
    }
    // The delegate may reach back into the pool when it goes: not under the lock.
    delegate.reset();
    if (close) {
        if (!handle->isPersistent())
            logHandle("handleReleased", QStringLiteral("Deallocating Non-Persistent Handle %1"), *handle);
        handle->closeFile(); // a persistent one here is no longer the pool's (closed meanwhile)
    } else if (kept) {
        logHandle("handleReleased", QStringLiteral("Releasing Persistent Handle %1 to the pool"), *handle);
    }
}

// --- Closing idle handles -----------------------------------------------------------------

void KSRemoteFileSystemRep::_checkPersConnTimeouts()
{
    if (numOps() > 0)
        return;
    const int timeout = persistentConnTimeout();
    std::vector<HandlePtr> timedOut;
    {
        std::lock_guard lock(poolLock());
        for (auto it = m_fileHandles.begin(); it != m_fileHandles.end();) {
            const HandlePtr& handle = *it;
            if (handle->handleStatus() == KSFileHandle::Idle && handle->isPersistent()
                && handle->hasTimedOut(timeout)) {
                timedOut.push_back(handle);
                it = m_fileHandles.erase(it);
            } else {
                ++it;
            }
        }
        if (!timedOut.empty())
            poolChanged();
    }
    // Closing happens outside the lock; closeFile() does not wait for the peer.
    for (const HandlePtr& handle : timedOut) {
        logHandle("_checkPersConnTimeouts", QStringLiteral("Handle %1 timed out"), *handle);
        if (handle->isValidHandle())
            handle->closeFile();
    }
}

// --- Inspection ---------------------------------------------------------------------------

QList<KSRemoteFileSystemRep::HandlePtr> KSRemoteFileSystemRep::fileHandles() const
{
    std::lock_guard lock(poolLock());
    return QList<HandlePtr>(m_fileHandles.begin(), m_fileHandles.end());
}

int KSRemoteFileSystemRep::numberOfHandles() const
{
    std::lock_guard lock(poolLock());
    return int(m_fileHandles.size());
}

bool KSRemoteFileSystemRep::poolIsClosed() const
{
    std::lock_guard lock(poolLock());
    return m_poolClosed;
}

void KSRemoteFileSystemRep::logHandle(const char* method, const QString& format, const KSFileHandle& handle) const
{
    if (KSLog::above(1))
        KSLog::line(1, "KSRemoteFileSystemRep", method, format.arg(handle.readFD()));
}
