// The life of a remote file system's pool: the limits, the time-out timer, the kill of the
// start-up and the closing of every connection.
#include "engine/KSRemoteFileSystemRep.h"

#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

// What a limit is when the installation's defaults do not name it.
constexpr int kFallbackMaxConnections = 4;
constexpr int kFallbackMaxPersistentConnections = 2;
constexpr int kFallbackPersistentConnTimeout = 5;

int defaultLimit(const char* key, int fallback)
{
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    const QString name = QString::fromLatin1(key);
    if (!defaults.value(name).isValid())
        return fallback;
    const qint64 value = defaults.integerForKey(name);
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// The check runs every persistentConnTimeout seconds; a time-out of 0 or less (every idle
// handle times out at once) is checked every second.
int checkPeriodMilliseconds(int timeout)
{
    if (timeout <= 0)
        return 1000;
    return int(std::min<qint64>(qint64(timeout) * 1000, INT_MAX));
}

} // namespace

KSRemoteFileSystemRep::KSRemoteFileSystemRep()
    : m_maxConnections(std::max(1, defaultLimit("KSMaxConnections", kFallbackMaxConnections)))
    , m_maxPersistentConnections(
          std::clamp(defaultLimit("KSMaxPersistentConnections", kFallbackMaxPersistentConnections), 0,
                     m_maxConnections.load()))
    , m_persistentConnTimeout(defaultLimit("KSPersistentConnTimeout", kFallbackPersistentConnTimeout))
{
    // Remote hosts name their paths the UNIX way.
    setSeparatorChar(QLatin1Char('/'));
    setSeparatorString(QStringLiteral("/"));

    m_persConnTimer = std::make_unique<QTimer>();
    QObject::connect(m_persConnTimer.get(), &QTimer::timeout, [this] { _checkPersConnTimeouts(); });
    m_persConnTimer->start(checkPeriodMilliseconds(m_persistentConnTimeout.load()));
}

KSRemoteFileSystemRep::~KSRemoteFileSystemRep()
{
    // No operation runs any more (closing waits for them), so every handle is idle or was
    // left behind by an operation that is gone.
    closePool();
}

// --- Limits -------------------------------------------------------------------------------

void KSRemoteFileSystemRep::setMaxConnections(int count) { m_maxConnections.store(std::max(1, count)); }

void KSRemoteFileSystemRep::setMaxPersistentConnections(int count)
{
    m_maxPersistentConnections.store(std::max(0, count));
}

// --- The connection being opened during start-up ------------------------------------------

KSRemoteFileSystemRep::HandlePtr KSRemoteFileSystemRep::initSocketHandle() const
{
    std::lock_guard lock(m_initSocketLock);
    return m_initSocketHandle;
}

void KSRemoteFileSystemRep::setInitSocketHandle(HandlePtr handle)
{
    HandlePtr old;
    {
        std::lock_guard lock(m_initSocketLock);
        old = std::exchange(m_initSocketHandle, std::move(handle));
    }
    // old is destroyed (and closed, when this was its last owner) outside the lock.
}

int KSRemoteFileSystemRep::initSocket() const
{
    const HandlePtr handle = initSocketHandle();
    return handle ? handle->readFD() : -1;
}

// --- Killing and closing ------------------------------------------------------------------

void KSRemoteFileSystemRep::deallocateHandle()
{
    // The load status goes first: the start-up's blocked call returns as soon as the socket
    // is shut down, and it must then see the kill rather than take the closed connection for
    // a failure.
    KSFileSystemRep::deallocateHandle();
    // The handle shuts the socket down at once (a blocked connect or receive returns) and
    // closes the descriptor only once the worker's call has left it.
    if (const HandlePtr handle = initSocketHandle(); handle && handle->readFD() > 2)
        handle->closeFile();
    wakeHandleWaiters();
}

void KSRemoteFileSystemRep::reallyDeallocateHandle() { deallocateHandle(); }

void KSRemoteFileSystemRep::closeConnection()
{
    if (isClosing())
        return;
    try {
        closePool();
    } catch (...) {
        KSLog::error("KSRemoteFileSystemRep", "closeConnection",
                     QStringLiteral("closing the connection handles failed; closing goes on"));
    }
    KSFileSystemRep::closeConnection();
}

void KSRemoteFileSystemRep::closePool()
{
    if (m_persConnTimer) {
        m_persConnTimer->stop();
        m_persConnTimer.reset();
    }
    std::vector<HandlePtr> handles;
    {
        std::lock_guard lock(poolLock());
        m_poolClosed = true;
        handles.swap(m_fileHandles);
        poolChanged();
    }
    for (const HandlePtr& handle : handles) {
        // A worker is using a handle in use: a goodbye would mix with its traffic. Closing it
        // makes the worker's blocked call return; the operation then gives the dead handle back.
        if (handle->handleStatus() == KSFileHandle::InUse)
            handle->closeFile();
        else
            handle->shutdownConnection();
    }
}
