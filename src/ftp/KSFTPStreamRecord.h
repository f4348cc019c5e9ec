#pragma once

#include <QByteArray>

#include <memory>

class KSFileHandle;

// The buffered reader of one FTP connection (the control connection or a data connection):
// receives of one memory page into a buffer that the reply reader takes byte by byte. It
// reads through its handle, so that closing the handle from another thread (a kill) makes a
// blocked read return at once.
class KSFTPStreamRecord {
public:
    static constexpr int kPageSize = 4096;

    // Reads through handle, which the record keeps alive (a data connection's).
    explicit KSFTPStreamRecord(std::shared_ptr<KSFileHandle> handle);
    // Reads through a handle that owns the record (the control connection's).
    explicit KSFTPStreamRecord(KSFileHandle* handle);

    // The next byte (0 to 255); -1 at the end of the stream or after a failed receive.
    int nextByte();
    // Whatever is buffered, else one receive of at most n bytes into buffer: the count, 0 at
    // the end of the stream, -1 on a failure.
    qint64 read(char* buffer, qsizetype n);
    // Drops what is buffered and whatever the peer has sent that nobody read yet (a reply
    // left over from an aborted command), without waiting. False when the peer has closed the
    // connection or it failed.
    bool discardPending();
    // Sends all bytes; false when not all went out.
    bool write(const QByteArray& bytes);

    // The socket, -1 once the handle is closed.
    int socket() const;
    KSFileHandle* handle() const { return m_handle; }
    // Whether a read stopped because the handle was closed (a kill), not by the peer.
    bool wasClosed() const;
    // Whether a read gave up because the peer sent nothing for the handle's idle time-out.
    bool timedOut() const;

private:
    std::shared_ptr<KSFileHandle> m_owner;
    KSFileHandle* m_handle;
    QByteArray m_buffer; // given its page on first use
    qsizetype m_position = 0;
    qsizetype m_end = 0;
};
