#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One connection of a remote file system: a descriptor to read from and one to write to
// (the same socket twice for a network connection, two pipes for a child process), plus the
// bookkeeping of the connection pool: whether an operation is using it, whether the pool
// keeps it open between operations, and when it last moved data.
//
// Killing an operation. The main thread stops a worker that is blocked in a read by calling
// closeFile() on the worker's handle. closeFile() shuts a socket down at once, which makes the
// blocked recv() return; a pipe descriptor is woken through a private event descriptor that
// every pipe read and write also waits on. The descriptors themselves are closed only once no
// call is inside them any more (the last call to leave closes them), so that their numbers can
// never be handed to a new connection while a worker might still read or write them. After
// closeFile() every read and write fails at once.
//
// Writes never raise SIGPIPE: sockets are written with MSG_NOSIGNAL and pipe writes block the
// signal on the writing thread, so a write to a peer that has gone answers -1 with EPIPE.
//
// Failures are reported by results only (nullopt, negative counts); errno holds the system's
// reason when a call returns, for callers that complete their messages with it.
class KSFileHandle {
public:
    // The object working with the handle (an operation, or the file system that opened it). The
    // handle keeps it alive until the pool clears it; users find their own type again with
    // std::dynamic_pointer_cast.
    class Delegate {
    public:
        virtual ~Delegate() = default;
    };

    enum HandleStatus : int {
        Idle = 0,
        InUse = 1,
    };

    // One descriptor held open for the length of one call. While any use is alive closeFile()
    // only shuts the connection down; the close itself waits for the last use to end. Empty
    // (false) when the handle has no such descriptor or was closed. Subclasses that talk to the
    // descriptor themselves (a buffered reader, say) do it through a use.
    class DescriptorUse {
    public:
        DescriptorUse() = default;
        DescriptorUse(DescriptorUse&& other) noexcept;
        DescriptorUse& operator=(DescriptorUse&& other) noexcept;
        DescriptorUse(const DescriptorUse&) = delete;
        DescriptorUse& operator=(const DescriptorUse&) = delete;
        ~DescriptorUse();

        explicit operator bool() const { return m_fd >= 0; }
        int fd() const { return m_fd; }
        // Whether closeFile() ran after this use began.
        bool handleWasClosed() const;

    private:
        friend class KSFileHandle;
        enum class Kind { Socket, Fifo, Other };

        void release();

        const KSFileHandle* m_handle = nullptr;
        int m_fd = -1;
        int m_wakeFD = -1;
        Kind m_kind = Kind::Socket;
        quint64 m_generation = 0;
    };

    // A handle with no descriptors, idle, last used now.
    KSFileHandle();
    KSFileHandle(int readFD, int writeFD);
    virtual ~KSFileHandle();

    KSFileHandle(const KSFileHandle&) = delete;
    KSFileHandle& operator=(const KSFileHandle&) = delete;

    // A handle over the two descriptors, which it then owns (pass the same socket twice for a
    // network connection).
    static std::shared_ptr<KSFileHandle> newWithReadFD(int readFD, int writeFD);

    // True unless both descriptors are negative. Descriptor 0 is a valid descriptor.
    bool isValidHandle() const;

    // One receive of at most n bytes: exactly the bytes received, an empty array at end of
    // stream, nullopt when the receive failed (or the handle was closed, or n < 1). The flags
    // are for subclasses; this class does not use them.
    virtual std::optional<QByteArray> readWithBufLength(qsizetype n, bool needStdout, bool encoded);

    // readWithBufLength() and the bytes decoded as text in the encoding (a number of
    // KSCharacterEncoding). nullopt when the receive failed or the bytes are not valid text in
    // the encoding; error, when given, then receives the reason. One receive may end inside a
    // multi-byte character: a caller that reads text in pieces gathers the bytes with
    // appendData() and decodes the whole.
    std::optional<QString> readStringWithBufLength(qsizetype n, unsigned encoding, bool needStdout, bool uuencoded,
                                                   QString* error = nullptr);

    // One receive of at most n bytes appended to data. Answers the number of bytes received,
    // 0 at end of stream, negative when the receive failed (-1 when no receive ran); data ends
    // with exactly the bytes it had plus those received. A null data logs an error and
    // answers 0.
    virtual qint64 appendData(QByteArray* data, qsizetype n, bool needStdout, bool encoded);

    // Sends all of data, as many sends as that takes. Answers the data's size, or -1 when a
    // send failed (part of the data may have gone out). Updates the last-used time.
    virtual qint64 writeData(const QByteArray& data);

    // Whether the pool should close this idle handle: it is not valid, or it has not moved data
    // for more than minutes × 60 seconds.
    virtual bool hasTimedOut(int minutes) const;
    // The same rule at a given time (seconds since the epoch).
    bool hasTimedOutAt(int minutes, qint64 now) const;

    // Shuts the connection down in both directions and closes its descriptors (a shared one
    // once); both become -1, the status idle and the last-used time 0. Safe to call from any
    // thread while another thread is blocked in a read or write on this handle, and safe to
    // call again.
    void closeFile();
    // Ends the connection: closeFile(). Subclasses say goodbye to the peer first.
    virtual void shutdownConnection();

    // The descriptors; -1 once closed. The setters neither close nor shut down the descriptor
    // they replace, and are meant for a handle no call is using.
    int readFD() const;
    void setReadFD(int fd);
    int writeFD() const;
    void setWriteFD(int fd);

    HandleStatus handleStatus() const;
    void setHandleStatus(HandleStatus status);
    bool isPersistent() const;
    void setIsPersistent(bool persistent);
    std::shared_ptr<Delegate> delegate() const;
    void setDelegate(std::shared_ptr<Delegate> delegate);

    // Seconds since the epoch of the last successful read or write; 0 after closeFile().
    qint64 lastTouched() const;
    void setLastTouched(qint64 seconds);
    static qint64 currentTime();

    // The primitives the reads and writes are built on. receive() answers the bytes received
    // (0 at end of stream) or -1; sendAll() answers n or -1.
    qint64 receive(char* buffer, qsizetype n);

    // How long one receive on a socket waits for its first byte, in milliseconds (0, the
    // default, waits for ever). A receive that waited that long answers -1 with errno
    // ETIMEDOUT, and receiveTimedOut() answers true from then on: a peer that stopped
    // answering leaves the connection in no state worth using again. A send on a socket waits
    // for room no longer than that either (the peer stopped reading) and then answers -1 with
    // receiveTimedOut() true in the same way. A kill still ends the wait at once (closeFile()
    // shuts the socket down, which wakes it).
    void setIdleTimeout(int milliseconds);
    int idleTimeout() const;
    bool receiveTimedOut() const;
    qint64 sendAll(const char* bytes, qsizetype n);

    DescriptorUse useReadDescriptor() const;
    DescriptorUse useWriteDescriptor() const;
    // How many calls are inside the descriptors right now (diagnostics).
    int callsInFlight() const;

private:
    using Kind = DescriptorUse::Kind;

    DescriptorUse beginUse(bool forReading) const;
    void endUse() const;
    void installDescriptor(int fd, bool forReading);
    static void closeDescriptors(const std::vector<int>& fds);

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    int m_readFD = -1;
    int m_writeFD = -1;
    Kind m_readKind = Kind::Socket;
    Kind m_writeKind = Kind::Socket;
    int m_wakeFD = -1;                          // signalled by closeFile(); only when a descriptor is no socket
    quint64 m_generation = 0;                   // counts closeFile() calls that closed something
    mutable int m_inFlight = 0;
    mutable std::vector<int> m_pendingClose;    // closed when the last call in flight ends
    std::shared_ptr<Delegate> m_delegate;

    std::atomic<int> m_handleStatus{Idle};
    std::atomic<bool> m_isPersistent{false};
    std::atomic<qint64> m_lastTouched{0};
    std::atomic<int> m_idleTimeout{0};
    std::atomic<bool> m_receiveTimedOut{false};
};
