// The buffered reader of an FTP connection.
#include "ftp/KSFTPStreamRecord.h"

#include "engine/KSFileHandle.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

// The raw pointer comes from m_owner, which is declared before m_handle and so initialised first;
// the parameter has been moved from by then and is null.
KSFTPStreamRecord::KSFTPStreamRecord(std::shared_ptr<KSFileHandle> handle)
    : m_owner(std::move(handle))
    , m_handle(m_owner.get())
{
}

// m_owner stays empty here, so the record does not keep the handle alive; the handle must outlive
// every use of the record.
KSFTPStreamRecord::KSFTPStreamRecord(KSFileHandle* handle)
    : m_handle(handle)
{
}

int KSFTPStreamRecord::nextByte()
{
    if (m_position >= m_end) {
        if (!m_handle)
            return -1;
        if (m_buffer.isEmpty())
            m_buffer.resize(kPageSize);
        const qint64 received = m_handle->receive(m_buffer.data(), m_buffer.size());
        // The indexes are left alone, so the buffer still counts as used up and a later call
        // receives again.
        if (received <= 0)
            return -1;
        m_position = 0;
        m_end = received;
    }
    // Without the unsigned cast, a byte 0xFF could come out as -1 and pass for the end of the
    // stream.
    return static_cast<unsigned char>(m_buffer[m_position++]);
}

qint64 KSFTPStreamRecord::read(char* buffer, qsizetype n)
{
    if (n < 1)
        return -1;
    // Bytes left by nextByte() go first to keep the stream in order: with 10 buffered and n of
    // 100, the call returns 10 and receives nothing.
    if (m_position < m_end) {
        const qsizetype count = std::min(n, m_end - m_position);
        std::memcpy(buffer, m_buffer.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    if (!m_handle)
        return -1;
    return m_handle->receive(buffer, n);
}

bool KSFTPStreamRecord::discardPending()
{
    m_position = 0;
    m_end = 0;
    if (!m_handle)
        return false;
    KSFileHandle::DescriptorUse use = m_handle->useReadDescriptor();
    if (!use)
        return false;
    char scratch[kPageSize];
    for (;;) {
        pollfd watched{use.fd(), POLLIN, 0};
        // A time-out of 0 makes poll answer at once; 0 means nothing is waiting, which is the
        // successful way out.
        const int ready = ::poll(&watched, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0;
        const ssize_t received = ::recv(use.fd(), scratch, sizeof scratch, MSG_DONTWAIT);
        // The data may be gone despite the poll, so the loop asks poll again instead of reporting
        // a broken connection.
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (received <= 0)
            return false;
    }
}

bool KSFTPStreamRecord::write(const QByteArray& bytes)
{
    return m_handle && m_handle->sendAll(bytes.constData(), bytes.size()) == bytes.size();
}

int KSFTPStreamRecord::socket() const { return m_handle ? m_handle->readFD() : -1; }

bool KSFTPStreamRecord::wasClosed() const { return !m_handle || !m_handle->isValidHandle(); }

bool KSFTPStreamRecord::timedOut() const { return m_handle && m_handle->receiveTimedOut(); }
