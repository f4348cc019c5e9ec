#include "engine/KSFileHandle.h"

#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps errno as it was across cleanup work (closing descriptors, say), so that a caller still
// finds the reason of the call that failed.
class ErrnoKeeper {
public:
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }

private:
    int m_saved;
};

// Waits until fd is ready for the events, or until the wake descriptor is signalled (the handle
// was closed). A wake descriptor of -1 is not watched. Readiness includes hang-up and errors:
// the following read or write reports them. False, with errno ECANCELED, when woken.
bool waitFor(int fd, short events, int wakeFD)
{
    pollfd watched[2] = {{fd, events, 0}, {wakeFD, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (watched[1].revents != 0) {
            errno = ECANCELED;
            return false;
        }
        if (watched[0].revents != 0)
            return true;
    }
}

// Waits until the socket has something to read (or hung up, or failed) for at most milliseconds.
// False with errno ETIMEDOUT when nothing came in that time.
bool waitForSocket(int fd, int milliseconds, short events = POLLIN)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, int(std::max<qint64>(0, left.count())));
        if (ready > 0)
            return true;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return true; // the receive that follows reports the failure
    }
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the program. The
// signal is blocked on the writing thread for the length of the write; when the write answers
// EPIPE the signal it raised is taken off the pending set before the old mask comes back (unless
// one was pending already, which is someone else's).
class SigpipeBlocker {
public:
    SigpipeBlocker()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_oldMask);
    }
    ~SigpipeBlocker() { pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr); }

    void discardRaisedSignal()
    {
        if (m_wasPending)
            return;
        ErrnoKeeper keep;
        const timespec noWait{0, 0};
        while (sigtimedwait(&m_set, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t m_set;
    sigset_t m_oldMask;
    bool m_wasPending = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// DescriptorUse

KSFileHandle::DescriptorUse::DescriptorUse(DescriptorUse&& other) noexcept
    : m_handle(other.m_handle), m_fd(other.m_fd), m_wakeFD(other.m_wakeFD), m_kind(other.m_kind),
      m_generation(other.m_generation)
{
    other.m_handle = nullptr;
    other.m_fd = -1;
}

KSFileHandle::DescriptorUse& KSFileHandle::DescriptorUse::operator=(DescriptorUse&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = other.m_handle;
        m_fd = other.m_fd;
        m_wakeFD = other.m_wakeFD;
        m_kind = other.m_kind;
        m_generation = other.m_generation;
        other.m_handle = nullptr;
        other.m_fd = -1;
    }
    return *this;
}

KSFileHandle::DescriptorUse::~DescriptorUse() { release(); }

bool KSFileHandle::DescriptorUse::handleWasClosed() const
{
    if (!m_handle)
        return false;
    std::lock_guard lock(m_handle->m_mutex);
    return m_handle->m_generation != m_generation;
}

void KSFileHandle::DescriptorUse::release()
{
    const KSFileHandle* handle = m_handle;
    m_handle = nullptr;
    m_fd = -1;
    if (handle)
        handle->endUse();
}

// ---------------------------------------------------------------------------------------------
// Life

KSFileHandle::KSFileHandle() { m_lastTouched.store(currentTime()); }

KSFileHandle::KSFileHandle(int readFD, int writeFD) : KSFileHandle()
{
    std::lock_guard lock(m_mutex);
    m_readFD = readFD;
    installDescriptor(readFD, true);
    m_writeFD = writeFD;
    installDescriptor(writeFD, false);
}

KSFileHandle::~KSFileHandle()
{
    closeFile();
    // No call can be in flight on a handle that is being destroyed; anything still waiting is
    // closed now.
    std::vector<int> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_pendingClose);
    }
    closeDescriptors(left);
}

std::shared_ptr<KSFileHandle> KSFileHandle::newWithReadFD(int readFD, int writeFD)
{
    return std::make_shared<KSFileHandle>(readFD, writeFD);
}

bool KSFileHandle::isValidHandle() const
{
    std::lock_guard lock(m_mutex);
    return m_readFD >= 0 || m_writeFD >= 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::optional<QByteArray> KSFileHandle::readWithBufLength(qsizetype n, bool needStdout, bool encoded)
{
    if (n < 1) {
        errno = EINVAL;
        return std::nullopt;
    }
    QByteArray bytes;
    try {
        bytes.resize(n);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return std::nullopt;
    }
    const qint64 received = receive(bytes.data(), n);
    if (received < 0)
        return std::nullopt;
    ErrnoKeeper keep;
    bytes.resize(received);
    if (received < n)
        bytes.squeeze(); // the caller keeps what it got, not the whole room asked for
    return bytes;
}

std::optional<QString> KSFileHandle::readStringWithBufLength(qsizetype n, unsigned encoding, bool needStdout,
                                                             bool uuencoded, QString* error)
{
    const std::optional<QByteArray> bytes = readWithBufLength(n, needStdout, uuencoded);
    if (!bytes) {
        if (error)
            *error = QStringLiteral("Reading from the connection failed: %1").arg(qt_error_string(errno));
        return std::nullopt;
    }
    QString text;
    if (!KSCharacterEncoding::decode(*bytes, encoding, &text, error))
        return std::nullopt;
    return text;
}

qint64 KSFileHandle::appendData(QByteArray* data, qsizetype n, bool needStdout, bool encoded)
{
    if (!data) {
        KSLog::error("KSFileHandle", "appendData", QStringLiteral("Invalid arg, null for NSMutableData!"));
        return 0;
    }
    if (n < 1 || n > std::numeric_limits<qsizetype>::max() - data->size()) {
        errno = EINVAL;
        return -1;
    }
    const qsizetype kept = data->size();
    try {
        data->resize(kept + n);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    const qint64 received = receive(data->data() + kept, n);
    ErrnoKeeper keep;
    data->resize(received > 0 ? kept + received : kept);
    return received;
}

qint64 KSFileHandle::receive(char* buffer, qsizetype n)
{
    if (n < 1) {
        errno = EINVAL;
        return -1;
    }
    DescriptorUse use = beginUse(true);
    if (!use) {
        errno = EBADF;
        return -1;
    }
    qint64 received = -1;
    const int idleTimeout = m_idleTimeout.load();
    for (;;) {
        if (use.m_kind != Kind::Socket && !waitFor(use.m_fd, POLLIN, use.m_wakeFD))
            break;
        if (use.m_kind == Kind::Socket && idleTimeout > 0 && !waitForSocket(use.m_fd, idleTimeout)) {
            if (use.handleWasClosed()) {
                errno = ECANCELED;
                break;
            }
            m_receiveTimedOut.store(true);
            break;
        }
        const ssize_t result = use.m_kind == Kind::Socket ? ::recv(use.m_fd, buffer, size_t(n), 0)
                                                           : ::read(use.m_fd, buffer, size_t(n));
        if (result >= 0) {
            received = result;
            break;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(use.m_fd, POLLIN, use.m_wakeFD))
            continue; // a non-blocking descriptor: wait until data comes
        break;
    }
    // The end of stream a shut-down socket reports is the kill, not the peer's goodbye.
    if (received == 0 && use.handleWasClosed()) {
        received = -1;
        errno = ECANCELED;
    }
    if (received >= 0)
        m_lastTouched.store(currentTime());
    return received;
}

void KSFileHandle::setIdleTimeout(int milliseconds) { m_idleTimeout.store(std::max(0, milliseconds)); }

int KSFileHandle::idleTimeout() const { return m_idleTimeout.load(); }

bool KSFileHandle::receiveTimedOut() const { return m_receiveTimedOut.load(); }

// ---------------------------------------------------------------------------------------------
// Writing

qint64 KSFileHandle::writeData(const QByteArray& data) { return sendAll(data.constData(), data.size()); }

qint64 KSFileHandle::sendAll(const char* bytes, qsizetype n)
{
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    DescriptorUse use = beginUse(false);
    if (!use) {
        errno = EBADF;
        return -1;
    }
    std::optional<SigpipeBlocker> sigpipeBlocked;
    if (use.m_kind != Kind::Socket)
        sigpipeBlocked.emplace();

    // With an idle time-out a socket takes what fits without blocking, and a peer that leaves
    // no room for that long (it stopped reading) ends the send as a silent one ends a receive.
    const int idleTimeout = use.m_kind == Kind::Socket ? m_idleTimeout.load() : 0;
    qsizetype sent = 0;
    while (sent < n) {
        if (use.m_kind != Kind::Socket && !waitFor(use.m_fd, POLLOUT, use.m_wakeFD))
            return -1;
        // A pipe is writable when it has room for PIPE_BUF bytes; a larger write could block
        // past the wait, where closeFile() could no longer wake it.
        size_t chunk = size_t(n - sent);
        if (use.m_kind == Kind::Fifo && chunk > PIPE_BUF)
            chunk = PIPE_BUF;
        const ssize_t result = use.m_kind == Kind::Socket
                                   ? ::send(use.m_fd, bytes + sent, chunk, MSG_NOSIGNAL | (idleTimeout > 0 ? MSG_DONTWAIT : 0))
                                   : ::write(use.m_fd, bytes + sent, chunk);
        if (result > 0) {
            sent += result;
            continue;
        }
        if (result == 0) {
            errno = EIO; // nothing taken for a non-empty write: give up rather than spin
            return -1;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && idleTimeout > 0) {
            // No room: the socket is waited for no longer than the idle time-out.
            if (waitForSocket(use.m_fd, idleTimeout, POLLOUT))
                continue;
            if (use.handleWasClosed()) {
                errno = ECANCELED;
                return -1;
            }
            m_receiveTimedOut.store(true);
            return -1;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(use.m_fd, POLLOUT, use.m_wakeFD))
            continue; // a non-blocking descriptor, or a send time-out: wait for room
        if (errno == EPIPE && sigpipeBlocked)
            sigpipeBlocked->discardRaisedSignal();
        if (use.handleWasClosed())
            errno = ECANCELED; // the kill shut the socket down, as for a receive
        return -1;
    }
    m_lastTouched.store(currentTime());
    return sent;
}

// ---------------------------------------------------------------------------------------------
// Time-out

bool KSFileHandle::hasTimedOut(int minutes) const { return hasTimedOutAt(minutes, currentTime()); }

bool KSFileHandle::hasTimedOutAt(int minutes, qint64 now) const
{
    if (!isValidHandle())
        return true;
    return now - m_lastTouched.load() > qint64(minutes) * 60;
}

qint64 KSFileHandle::currentTime() { return qint64(std::time(nullptr)); }

// ---------------------------------------------------------------------------------------------
// Closing

void KSFileHandle::closeFile()
{
    std::vector<int> closeNow;
    {
        std::lock_guard lock(m_mutex);
        const bool open = m_readFD >= 0 || m_writeFD >= 0 || m_wakeFD >= 0;
        // Shutting down wakes a thread blocked on the socket at once; the close must wait until
        // no call is inside the descriptor any more.
        if (m_readFD >= 0 && m_readKind == Kind::Socket)
            ::shutdown(m_readFD, SHUT_RDWR);
        if (m_writeFD >= 0 && m_writeFD != m_readFD && m_writeKind == Kind::Socket)
            ::shutdown(m_writeFD, SHUT_RDWR);
        if (m_wakeFD >= 0) {
            const uint64_t one = 1;
            const ssize_t ignored = ::write(m_wakeFD, &one, sizeof one);
            (void)ignored;
        }
        if (m_readFD >= 0)
            m_pendingClose.push_back(m_readFD);
        if (m_writeFD >= 0 && m_writeFD != m_readFD)
            m_pendingClose.push_back(m_writeFD);
        if (m_wakeFD >= 0)
            m_pendingClose.push_back(m_wakeFD);
        m_readFD = -1;
        m_writeFD = -1;
        m_wakeFD = -1;
        if (open)
            ++m_generation;
        if (m_inFlight == 0)
            closeNow.swap(m_pendingClose);
    }
    m_handleStatus.store(Idle);
    m_lastTouched.store(0);
    closeDescriptors(closeNow);
}

void KSFileHandle::shutdownConnection() { closeFile(); }

KSFileHandle::DescriptorUse KSFileHandle::useReadDescriptor() const { return beginUse(true); }

KSFileHandle::DescriptorUse KSFileHandle::useWriteDescriptor() const { return beginUse(false); }

int KSFileHandle::callsInFlight() const
{
    std::lock_guard lock(m_mutex);
    return m_inFlight;
}

KSFileHandle::DescriptorUse KSFileHandle::beginUse(bool forReading) const
{
    std::lock_guard lock(m_mutex);
    DescriptorUse use;
    const int fd = forReading ? m_readFD : m_writeFD;
    if (fd < 0)
        return use;
    ++m_inFlight;
    use.m_handle = this;
    use.m_fd = fd;
    use.m_kind = forReading ? m_readKind : m_writeKind;
    use.m_wakeFD = use.m_kind == Kind::Socket ? -1 : m_wakeFD;
    use.m_generation = m_generation;
    return use;
}

void KSFileHandle::endUse() const
{
    std::vector<int> closeNow;
    {
        std::lock_guard lock(m_mutex);
        if (--m_inFlight == 0)
            closeNow.swap(m_pendingClose);
    }
    closeDescriptors(closeNow);
}

// Called with m_mutex held: learns what kind of descriptor fd is, and makes sure a descriptor
// that is no socket has the wake descriptor closeFile() signals.
void KSFileHandle::installDescriptor(int fd, bool forReading)
{
    if (fd < 0)
        return;
    Kind kind = Kind::Socket;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && !S_ISSOCK(info.st_mode))
        kind = S_ISFIFO(info.st_mode) ? Kind::Fifo : Kind::Other;
    (forReading ? m_readKind : m_writeKind) = kind;
    if (kind != Kind::Socket && m_wakeFD < 0) {
        m_wakeFD = ::eventfd(0, EFD_CLOEXEC);
        if (m_wakeFD < 0) {
            KSLog::error("KSFileHandle", "installDescriptor",
                         QStringLiteral("no wake-up descriptor (%1): closing cannot interrupt a blocked read of "
                                        "descriptor %2")
                             .arg(qt_error_string(errno), QString::number(fd)));
        }
    }
}

void KSFileHandle::closeDescriptors(const std::vector<int>& fds)
{
    ErrnoKeeper keep;
    for (const int fd : fds)
        ::close(fd); // never retried: on Linux the descriptor is gone even when close() answers EINTR
}

// ---------------------------------------------------------------------------------------------
// Accessors

int KSFileHandle::readFD() const
{
    std::lock_guard lock(m_mutex);
    return m_readFD;
}

void KSFileHandle::setReadFD(int fd)
{
    std::lock_guard lock(m_mutex);
    m_readFD = fd;
    installDescriptor(fd, true);
}

int KSFileHandle::writeFD() const
{
    std::lock_guard lock(m_mutex);
    return m_writeFD;
}

void KSFileHandle::setWriteFD(int fd)
{
    std::lock_guard lock(m_mutex);
    m_writeFD = fd;
    installDescriptor(fd, false);
}

KSFileHandle::HandleStatus KSFileHandle::handleStatus() const { return HandleStatus(m_handleStatus.load()); }

void KSFileHandle::setHandleStatus(HandleStatus status) { m_handleStatus.store(status); }

bool KSFileHandle::isPersistent() const { return m_isPersistent.load(); }

void KSFileHandle::setIsPersistent(bool persistent) { m_isPersistent.store(persistent); }

std::shared_ptr<KSFileHandle::Delegate> KSFileHandle::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void KSFileHandle::setDelegate(std::shared_ptr<Delegate> delegate)
{
    std::shared_ptr<Delegate> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_delegate, std::move(delegate));
    }
    // old is released here, outside the lock: its destructor may reach back into this handle.
}

qint64 KSFileHandle::lastTouched() const { return m_lastTouched.load(); }

void KSFileHandle::setLastTouched(qint64 seconds) { m_lastTouched.store(seconds); }
