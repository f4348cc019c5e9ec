// The stream handle over real descriptors: socket pairs, TCP connections on loopback, pipes and
// a child process.
#include "engine/KSFileHandle.h"

#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"

#include "support/KSEventLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

// Checks a stream handle against live kernel objects, so what it answers is compared with what
// really happened to the descriptors and at the other end of the connection. A pair or the TCP
// fixture opens both ends, one end passes into a handle, and the test drives or watches the other
// end directly. Ownership follows the descriptor: once a handle has a number, the helper must have
// given it up, or it would be closed twice. Tests of blocking calls run them on a worker thread,
// wait until the handle counts the call as inside, close the handle from the main thread, and join
// with a time limit. Worker results live in shared state, which is read after the join.
extern char** environ;

namespace {

// F_GETFD reads just the descriptor's flags, so asking consumes no data and works for sockets and
// pipes alike.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// EBADF tells a free number from other failures. The answer concerns the number, not the object
// once behind it, so ask before anything new is opened: a reused number would look open again.
bool isClosed(int fd)
{
    errno = 0;
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Takes the variable by reference and leaves -1 in it, so a second call does nothing. Descriptor 0
// counts as open.
void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Two connected ends. A handle takes an end with take(); ends still here are closed at the end.
struct DescriptorPair {
    // -1 marks an end that is not held here, either because it was never opened or because it was
    // taken or closed.
    int fds[2] = {-1, -1};

    // A copy would close the same numbers a second time. Declaring this constructor also removes
    // the implicit default one, which is why the next line brings it back.
    DescriptorPair(const DescriptorPair&) = delete;
    DescriptorPair() = default;
    ~DescriptorPair()
    {
        closeIfOpen(fds[0]);
        closeIfOpen(fds[1]);
    }
    // Moves ownership out: the caller gets the number and the pair keeps -1, so the destructor
    // passes over it. The index must be 0 or 1.
    int take(int end) { return std::exchange(fds[end], -1); }
    // Closes one end early, which is how a test makes the other end meet end of stream or a broken
    // pipe.
    void close(int end) { closeIfOpen(fds[end]); }
};

struct SocketPair : DescriptorPair {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
};

// fds[0] is the read end, fds[1] the write end.
struct Pipe : DescriptorPair {
    // Close-on-exec matters for the child process test: a child that inherited the write end of
    // its own input would never see that input end.
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
};

bool sendText(int fd, const QByteArray& text)
{
    // MSG_NOSIGNAL turns a vanished peer into a false answer instead of a SIGPIPE. A send that
    // takes only part of the text also answers false.
    return ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL) == text.size();
}

// A bound on every blocking receive of the tests' own ends, so that a fault fails a test
// instead of hanging it.
void limitReceiveWait(int fd)
{
    // Seconds, then microseconds. When the time is up, recv() answers -1, so a check that expects
    // 0 for end of stream fails instead of passing by accident.
    const timeval fiveSeconds{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
}

// Repeatable, uneven bytes: a chunk that is lost, doubled or out of order shows up in a
// comparison, which a run of equal bytes would hide.
QByteArray patternedData(qsizetype size)
{
    // The buffer may start uninitialized because the loop writes each byte of it.
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32. The first step gives 3554416254, whose top byte
        // is 0xD3. The top byte is used because the low bits of such a generator repeat after a
        // short period.
        state = state * 1103515245u + 12345u;
        data[i] = char(state >> 24);
    }
    return data;
}

// Waits (running the main loop) for a worker thread that reports done. A worker that does not
// return in time is detached so that the test fails instead of hanging.
bool joinWithin(std::thread& worker, const std::atomic<bool>& done, int milliseconds = 5000)
{
    // The worker has to set done as its last step; otherwise the join below could still block
    // without a limit.
    if (!ksSpinUntil([&] { return done.load(); }, milliseconds)) {
        // Destroying a std::thread that is still joinable ends the program. A detached worker may
        // outlive the test, so what it touches must be owned by the worker too, not by the test's
        // stack.
        worker.detach();
        return false;
    }
    worker.join();
    return true;
}

// Captures console lines for the log tests.
std::mutex gLinesMutex;
// Guarded by gLinesMutex. Lines stay here after a test, so a test clears the list before it
// captures.
QStringList gLines;
void captureLine(const QString& line)
{
    // The sink takes the lock itself, so a caller that already held gLinesMutex while logging
    // would deadlock.
    std::lock_guard lock(gLinesMutex);
    gLines.append(line);
}

// A TCP listener on 127.0.0.1 with a free port; connect() answers the client end of a new
// connection and keeps the accepted end for the test (peer()).
class KSFileHandleTcpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A fatal failure in SetUp() keeps the test body from running against a half-built
        // listener.
        ASSERT_GE(m_listener, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, so test runs side by side do not collide.
        m_address.sin_port = 0;
        ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address), 0);
        ASSERT_EQ(::listen(m_listener, 8), 0);
        // In and out argument: getsockname() reads the room available and writes back the size
        // used.
        socklen_t length = sizeof m_address;
        // Writes the chosen port back into m_address, the address connect() later uses.
        ASSERT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_address), &length), 0);
    }

    // Runs even after a failed SetUp() or test body; members still at -1 are skipped.
    void TearDown() override
    {
        closeIfOpen(m_peer);
        closeIfOpen(m_listener);
    }

    // The caller owns the returned client number, while the fixture keeps the accepted end. Inside
    // this class the bare name means this method, so the system call needs its leading colons.
    int connect()
    {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(client, 0);
        // One thread can do both sides: the kernel completes the connection into the listen queue,
        // so this returns before accept4() runs.
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address), 0);
        // One accepted end is held at a time. A test that loops over cases therefore drops the
        // previous case's peer here.
        closeIfOpen(m_peer);
        m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(m_peer, 0);
        // Bounds the test's own recv() on this end; the client end returned to the caller gets no
        // such limit.
        limitReceiveWait(m_peer);
        return client;
    }

    int peer() const { return m_peer; }
    // Leaves -1 behind, so TearDown() does not close the number again.
    void closePeer() { closeIfOpen(m_peer); }

private:
    int m_listener = -1;
    int m_peer = -1;
    sockaddr_in m_address{};
};

// ---------------------------------------------------------------------------------------------
// Construction and validity

TEST(KSFileHandle, ValidWhileEitherDescriptorIsNonNegative)
{
    struct Case {
        int readFD;
        int writeFD;
        bool valid;
    };
    // Validity needs one number that is at least 0. The row {-2, -7} shows that other negative
    // values than -1 also mean no descriptor.
    const Case cases[] = {
        {5, -1, true}, {-1, 5, true}, {5, 5, true}, {-1, -1, false},
        {0, -1, true}, // descriptor 0 is a real descriptor (a handle over standard input)
        {0, 0, true},  {-1, 0, true}, {-2, -7, false},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<KSFileHandle> handle = KSFileHandle::newWithReadFD(c.readFD, c.writeFD);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->isValidHandle(), c.valid) << c.readFD << "/" << c.writeFD;
        EXPECT_EQ(handle->readFD(), c.readFD);
        EXPECT_EQ(handle->writeFD(), c.writeFD);
        // The numbers are not this test's to close.
        handle->setReadFD(-1);
        // Both sides must be cleared: a handle closes what it still holds when it is destroyed,
        // and 0 or 5 may be in use by the test program itself.
        handle->setWriteFD(-1);
        EXPECT_FALSE(handle->isValidHandle());
    }
}

TEST(KSFileHandle, NewHandleIsIdleNotPersistentWithoutDelegateAndJustUsed)
{
    // The clock may tick while the handle is built, so its time is checked to lie between two
    // readings instead of being compared with one.
    const qint64 before = KSFileHandle::currentTime();
    KSFileHandle handle;
    const qint64 after = KSFileHandle::currentTime();

    EXPECT_EQ(handle.readFD(), -1);
    EXPECT_EQ(handle.writeFD(), -1);
    EXPECT_FALSE(handle.isValidHandle());
    EXPECT_EQ(handle.handleStatus(), KSFileHandle::Idle);
    EXPECT_FALSE(handle.isPersistent());
    EXPECT_EQ(handle.delegate(), nullptr);
    EXPECT_GE(handle.lastTouched(), before);
    EXPECT_LE(handle.lastTouched(), after);
}

TEST(KSFileHandle, BookkeepingAccessorsKeepWhatIsSet)
{
    KSFileHandle handle;
    handle.setHandleStatus(KSFileHandle::InUse);
    handle.setIsPersistent(true);
    EXPECT_EQ(handle.handleStatus(), KSFileHandle::InUse);
    // Pins the numeric value as well as the name, so reordering the enumeration fails here.
    EXPECT_EQ(int(handle.handleStatus()), 1);
    EXPECT_TRUE(handle.isPersistent());
    handle.setHandleStatus(KSFileHandle::Idle);
    handle.setIsPersistent(false);
    EXPECT_EQ(int(handle.handleStatus()), 0);
    EXPECT_FALSE(handle.isPersistent());
}

// The tag shows that delegate() gives back the very object that was set, still with its derived
// type.
struct RecordingDelegate : KSFileHandle::Delegate {
    int tag = 7;
};

TEST(KSFileHandle, KeepsItsDelegateUntilClearedOrDestroyed)
{
    auto handle = std::make_shared<KSFileHandle>();
    auto first = std::make_shared<RecordingDelegate>();
    // A weak pointer watches the object's lifetime without prolonging it. After first.reset()
    // below, the handle's reference is what keeps the delegate alive.
    const std::weak_ptr<RecordingDelegate> watchFirst = first;
    handle->setDelegate(first);
    first.reset();
    ASSERT_FALSE(watchFirst.expired()) << "the handle owns its delegate";
    {
        // found is an owner as well. The inner block drops it before the delegate is cleared, or
        // the expiry check after that could not succeed.
        const auto found = std::dynamic_pointer_cast<RecordingDelegate>(handle->delegate());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->tag, 7);
    }
    handle->setDelegate(nullptr);
    EXPECT_TRUE(watchFirst.expired()) << "clearing the delegate releases it";
    EXPECT_EQ(handle->delegate(), nullptr);

    // The same watch again, this time released by destroying the handle instead of clearing the
    // delegate.
    auto second = std::make_shared<RecordingDelegate>();
    const std::weak_ptr<RecordingDelegate> watchSecond = second;
    handle->setDelegate(second);
    second.reset();
    handle.reset();
    EXPECT_TRUE(watchSecond.expired()) << "destroying the handle releases its delegate";
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(KSFileHandle, ReadAnswersExactlyTheBytesReceivedAndEmptyDataAtEndOfStream)
{
    SocketPair pair;
    const int peer = pair.fds[1];
    // A socket is read and written through one descriptor, so both sides get the same number. The
    // pair gives it up right after, leaving the handle as the one owner.
    KSFileHandle handle(pair.fds[0], pair.fds[0]);
    pair.take(0);

    ASSERT_TRUE(sendText(peer, "hello"));
    std::optional<QByteArray> data = handle.readWithBufLength(100, false, false);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, QByteArray("hello"));

    ASSERT_TRUE(sendText(peer, "abc"));
    data = handle.readWithBufLength(2, false, false);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, QByteArray("ab")) << "at most n bytes";
    // Of "abc", the limit of 2 left one byte in the socket. This read asks for 2 and answers with
    // that one instead of waiting for more; the flags differ from the earlier calls.
    data = handle.readWithBufLength(2, true, true);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, QByteArray("c"));

    pair.close(1);
    data = handle.readWithBufLength(100, false, false);
    // Three outcomes must stay apart: bytes, an empty value at end of stream, and no value on
    // failure.
    ASSERT_TRUE(data.has_value()) << "end of stream is not a failure";
    EXPECT_TRUE(data->isEmpty());
}

TEST(KSFileHandle, FailedReceiveAnswersNothing)
{
    // A TCP socket that was never connected cannot receive (ENOTCONN).
    const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unconnected, 0);
    KSFileHandle handle(unconnected, unconnected);
    // 1000 is a marker far in the past, so any update to the present time stands out.
    handle.setLastTouched(1000);

    EXPECT_FALSE(handle.readWithBufLength(100, false, false).has_value());
    // Callers may rely on errno after a failed read: the handle has to leave the value set by the
    // receive intact.
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(handle.lastTouched(), 1000) << "only a successful receive counts as use";

    QByteArray data("kept");
    // Room made for up to 100 bytes must not remain in the caller's data when the receive fails.
    EXPECT_LT(handle.appendData(&data, 100, false, false), 0);
    EXPECT_EQ(data, QByteArray("kept"));

    KSFileHandle noDescriptor;
    EXPECT_FALSE(noDescriptor.readWithBufLength(100, false, false).has_value());
    EXPECT_FALSE(handle.readWithBufLength(0, false, false).has_value()) << "a length below 1 reads nothing";
}

TEST(KSFileHandle, AppendDataAddsExactlyTheReceivedBytes)
{
    SocketPair pair;
    const int peer = pair.fds[1];
    KSFileHandle handle(pair.fds[0], pair.fds[0]);
    pair.take(0);

    QByteArray data("xy");
    ASSERT_TRUE(sendText(peer, "123"));
    // The answer counts the bytes added, not the new total: 3 here, although the data now holds 5.
    EXPECT_EQ(handle.appendData(&data, 10, false, false), 3);
    EXPECT_EQ(data, QByteArray("xy123"));

    ASSERT_TRUE(sendText(peer, "4567"));
    EXPECT_EQ(handle.appendData(&data, 2, false, false), 2) << "at most n bytes";
    EXPECT_EQ(data, QByteArray("xy12345"));
    // Two of the four bytes "4567" were taken above, so the large limit still brings just the
    // remaining "67".
    EXPECT_EQ(handle.appendData(&data, 4096, false, false), 2);
    EXPECT_EQ(data, QByteArray("xy1234567"));

    EXPECT_EQ(handle.appendData(&data, 0, false, false), -1) << "nothing to receive into: no receive ran";
    EXPECT_EQ(data, QByteArray("xy1234567"));

    pair.close(1);
    EXPECT_EQ(handle.appendData(&data, 4096, false, false), 0);
    EXPECT_EQ(data, QByteArray("xy1234567")) << "end of stream leaves the data as it was";
    EXPECT_EQ(data.size(), 9);
}

TEST(KSFileHandle, AppendDataToNullLogsAndAnswersZero)
{
    SocketPair pair;
    KSFileHandle handle(pair.fds[0], pair.fds[0]);
    pair.take(0);
    // Bytes are waiting before the faulty call, so a receive that ran anyway would be noticed by
    // the read at the end.
    ASSERT_TRUE(sendText(pair.fds[1], "unread"));

    {
        // This lock must be released before the handle logs, because captureLine() takes the same
        // mutex, which is not recursive.
        std::lock_guard lock(gLinesMutex);
        gLines.clear();
    }
    KSLog::setConsoleSink(captureLine);
    const qint64 answer = handle.appendData(nullptr, 100, false, false);
    // The sink is removed before the lock below is taken for the rest of the test; a line logged
    // to it during that time would deadlock.
    KSLog::setConsoleSink(nullptr);

    EXPECT_EQ(answer, 0);
    std::lock_guard lock(gLinesMutex);
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_EQ(gLines.size(), 1);
    EXPECT_TRUE(gLines.first().contains(QStringLiteral("Invalid arg, null for NSMutableData!"))) << gLines.first().toStdString();
    // Nothing was consumed from the connection.
    const std::optional<QByteArray> data = handle.readWithBufLength(100, false, false);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, QByteArray("unread"));
}

TEST(KSFileHandle, ReadStringDecodesTheReceivedBytesInTheEncoding)
{
    struct Case {
        QByteArray bytes;
        unsigned encoding;
        QString text;
    };
    // The letter é arrives as byte E9 in one row and as 8E in another, so a decoder that ignored
    // its encoding argument could not pass both. In the UTF-8 row, 6 bytes become 4 characters.
    const Case cases[] = {
        {"Gr\xC3\xBC\xC3\x9F", KSCharacterEncoding::UTF8, QStringLiteral("Grüß")},
        {"caf\xE9", KSCharacterEncoding::ISOLatin1, QStringLiteral("café")},
        {"\x8E t\x8A", KSCharacterEncoding::MacOSRoman, QStringLiteral("é tä")},
        {"plain", KSCharacterEncoding::ASCII, QStringLiteral("plain")},
    };
    for (const Case& c : cases) {
        // A fresh connection for each case, so bytes left over by one cannot reach the next.
        SocketPair pair;
        KSFileHandle handle(pair.fds[0], pair.fds[0]);
        pair.take(0);
        ASSERT_TRUE(sendText(pair.fds[1], c.bytes));
        QString error;
        const std::optional<QString> text = handle.readStringWithBufLength(100, c.encoding, false, false, &error);
        ASSERT_TRUE(text.has_value()) << error.toStdString();
        EXPECT_EQ(*text, c.text);
    }
}

TEST(KSFileHandle, ReadStringTellsEndOfStreamFromFailures)
{
    SocketPair pair;
    KSFileHandle handle(pair.fds[0], pair.fds[0]);
    pair.take(0);

    // The bytes FF and FE occur nowhere in valid UTF-8, so the receive succeeds and the decoding
    // is what fails.
    ASSERT_TRUE(sendText(pair.fds[1], "\xFF\xFE"));
    QString error;
    EXPECT_FALSE(handle.readStringWithBufLength(100, KSCharacterEncoding::UTF8, false, false, &error).has_value());
    EXPECT_FALSE(error.isEmpty()) << "bytes that are not text in the encoding are reported";

    pair.close(1);
    // The decoding failure above filled this text; it is emptied so that the message shown below
    // belongs to the next call.
    error.clear();
    const std::optional<QString> atEnd = handle.readStringWithBufLength(100, KSCharacterEncoding::UTF8, false, false, &error);
    ASSERT_TRUE(atEnd.has_value()) << error.toStdString();
    EXPECT_TRUE(atEnd->isEmpty());

    handle.closeFile();
    // A closed handle gives no value, unlike the empty text that the peer's end of stream gave
    // above.
    EXPECT_FALSE(handle.readStringWithBufLength(100, KSCharacterEncoding::UTF8, false, false, &error).has_value());
    EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Writing

// Writes data through one handle while a reader thread gathers it through the other; answers
// what the reader got. The reader's state is shared, so that a reader left behind by a failure
// touches nothing of the finished test.
QByteArray roundTrip(const std::shared_ptr<KSFileHandle>& writer, const std::shared_ptr<KSFileHandle>& reader,
                     const QByteArray& data, qint64* written)
{
    // bytes belongs to the reader until done is set and the thread is joined; the caller does not
    // touch it before that.
    struct Gathered {
        QByteArray bytes;
        std::atomic<bool> done{false};
    };
    auto gathered = std::make_shared<Gathered>();
    const qsizetype expected = data.size();
    // Reading has to run beside the write. The data is far larger than the buffers in between, so
    // writing first and reading afterwards would block.
    std::thread readerThread([reader, gathered, expected] {
        while (gathered->bytes.size() < expected) {
            // Below 1 covers both end of stream (0) and failure (-1); going on after either could
            // loop without end.
            if (reader->appendData(&gathered->bytes, 64 * 1024, false, false) < 1)
                break;
        }
        gathered->done.store(true);
    });
    *written = writer->writeData(data);
    // A longer limit than the default, since megabytes pass through. It bounds the reader alone:
    // the write above runs on the calling thread.
    if (!joinWithin(readerThread, gathered->done, 30000)) {
        ADD_FAILURE() << "the reader did not get everything";
        // Does not return gathered->bytes, because the detached reader may still be appending to
        // it.
        return {};
    }
    return gathered->bytes;
}

TEST(KSFileHandle, LargeWriteOnSocketArrivesCompletely)
{
    SocketPair pair;
    // A short send time-out makes one send call take only part of the data whenever the reader
    // falls behind: the handle must go on until everything is out.
    const timeval oneMillisecond{0, 1000};
    // The timeval holds 1000 microseconds. When a send reaches this limit, it returns with the
    // part already taken, or fails if nothing was.
    ASSERT_EQ(::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDTIMEO, &oneMillisecond, sizeof oneMillisecond), 0);
    // The small send buffer fills quickly: 8 MiB is 512 times this size, so the writer meets a
    // full buffer over and over.
    const int small = 16 * 1024;
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto writer = KSFileHandle::newWithReadFD(pair.fds[0], pair.fds[0]);
    auto reader = KSFileHandle::newWithReadFD(pair.fds[1], pair.fds[1]);
    pair.take(0);
    pair.take(1);

    const QByteArray data = patternedData(8 * 1024 * 1024);
    writer->setLastTouched(1000);
    reader->setLastTouched(1000);
    qint64 written = 0;
    const QByteArray received = roundTrip(writer, reader, data, &written);
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(received.size(), data.size());
    // Compared as a bool, so a mismatch does not print megabytes of data into the test output.
    EXPECT_TRUE(received == data);
    EXPECT_GT(writer->lastTouched(), 1000);
    EXPECT_GT(reader->lastTouched(), 1000);
    writer->closeFile(); // a reader left waiting by a failure gets its end of stream
}

// send() is refused on a pipe with ENOTSOCK, so a pipe has to be written in a different way from a
// socket.
TEST(KSFileHandle, LargeWriteOnPipeArrivesCompletely)
{
    Pipe pipe;
    // The two handles each hold one direction, with -1 for the side they do not have.
    auto reader = KSFileHandle::newWithReadFD(pipe.take(0), -1);
    auto writer = KSFileHandle::newWithReadFD(-1, pipe.take(1));

    // 3 MiB is 48 reads of 64 KiB; the 17 extra bytes make the total uneven, so the end of the
    // data does not fall on a block boundary.
    const QByteArray data = patternedData(3 * 1024 * 1024 + 17);
    qint64 written = 0;
    const QByteArray received = roundTrip(writer, reader, data, &written);
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(received == data);
    writer->closeFile();
}

TEST(KSFileHandle, EmptyWriteAnswersZeroAndNeedsADescriptor)
{
    SocketPair pair;
    KSFileHandle handle(pair.fds[0], pair.fds[0]);
    pair.take(0);
    EXPECT_EQ(handle.writeData(QByteArray()), 0);
    // Holds no descriptor on either side, so even an empty write must answer -1: the missing
    // descriptor outweighs having nothing to write.
    KSFileHandle readOnly(-1, -1);
    EXPECT_EQ(readOnly.writeData(QByteArray("x")), -1);
    EXPECT_EQ(readOnly.writeData(QByteArray()), -1);
}

// Reports a SIGPIPE that was raised while blocked and not yet taken. Left like that, it would
// strike as soon as the signal was unblocked.
bool sigpipePending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

TEST(KSFileHandle, WriteToClosedPeerAnswersEpipeWithoutSignal)
{
    // SIGPIPE's default action ends the program: reaching the checks is the proof.
    {
        SocketPair pair;
        KSFileHandle handle(pair.fds[0], pair.fds[0]);
        pair.take(0);
        // The peer is gone before the first byte, so the very first send already fails.
        pair.close(1);
        EXPECT_LT(handle.writeData(QByteArray(64 * 1024, 'x')), 0);
        EXPECT_EQ(errno, EPIPE);
    }
    {
        // write() has no counterpart to MSG_NOSIGNAL, so on a pipe the signal has to be kept away
        // by other means. That is why the pending check is made in this half.
        Pipe pipe;
        KSFileHandle handle(-1, pipe.fds[1]);
        pipe.take(1);
        pipe.close(0);
        EXPECT_LT(handle.writeData(QByteArray(64 * 1024, 'x')), 0);
        EXPECT_EQ(errno, EPIPE);
        EXPECT_FALSE(sigpipePending()) << "the signal the pipe write raised is not left behind";
    }
}

TEST_F(KSFileHandleTcpTest, WriteToTcpPeerThatClosedAnswersNegativeWithoutSignal)
{
    const int client = connect();
    KSFileHandle handle(client, client);
    closePeer();
    // The first bytes may still be taken by the kernel; the peer's reset fails a later send.
    qint64 answer = 0;
    // Bounded at 50 writes of 256 KiB, 12.5 MiB in all, so a write that never fails ends in a
    // failed check instead of an endless loop.
    for (int attempt = 0; attempt < 50 && answer >= 0; ++attempt)
        answer = handle.writeData(QByteArray(256 * 1024, 'x'));
    EXPECT_LT(answer, 0);
    // Timing decides which error appears: ECONNRESET when a call meets the reset itself, EPIPE
    // once the connection is known to be broken.
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(KSFileHandle, TalksToAChildProcessThroughPipes)
{
    Pipe toChild;
    Pipe fromChild;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps these two as
    // its input and output while the pipes' own numbers vanish.
    posix_spawn_file_actions_adddup2(&actions, toChild.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild.fds[1], 1);
    // An array rather than a literal, because argv takes pointers to non-const characters.
    char cat[] = "/bin/cat";
    char* argv[] = {cat, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, cat, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself instead of -1 with errno.
    ASSERT_EQ(spawned, 0);
    // The parent must drop the child's ends. With its own copy of the child's output end open, it
    // would not see end of stream if the child died.
    toChild.close(0);
    fromChild.close(1);

    KSFileHandle handle(fromChild.take(0), toChild.take(1));
    const QByteArray text("line one\nline two\n");
    EXPECT_EQ(handle.writeData(text), text.size());
    QByteArray echoed;
    // The echo may come back in pieces, so the 18 bytes are gathered; 0 or a negative answer ends
    // the loop early and the comparison then fails.
    while (echoed.size() < text.size() && handle.appendData(&echoed, 4096, false, false) > 0) {
    }
    EXPECT_EQ(echoed, text);

    handle.closeFile(); // the child's input ends, so it ends too
    int status = -1;
    // Has to follow closeFile(): cat ends when its input ends, so waiting before that would block.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------------------------------------
// Time-out

TEST(KSFileHandle, TimesOutWhenIdleLongerThanTheMinutes)
{
    SocketPair pair;
    KSFileHandle handle(pair.fds[0], pair.fds[0]);
    pair.take(0);
    handle.setLastTouched(1000);

    struct Case {
        int minutes;
        qint64 now;
        bool timedOut;
    };
    // The limit is minutes times 60, and idle time must exceed it. Last use is 1000, so with 1
    // minute, 1060 is 60 seconds idle and still in time, while 1061 is too late. The row {5, 999}
    // has the clock before the last use, which does not count as timed out.
    const Case cases[] = {
        {0, 1000, false}, {0, 1001, true}, {1, 1060, false}, {1, 1061, true},
        {2, 1120, false}, {2, 1121, true}, {5, 999, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handle.hasTimedOutAt(c.minutes, c.now), c.timedOut) << c.minutes << " min at " << c.now;

    // Two seconds back instead of none: with 0 minutes, an idle time of exactly 0 would not yet be
    // a time-out.
    handle.setLastTouched(KSFileHandle::currentTime() - 2);
    EXPECT_TRUE(handle.hasTimedOut(0)) << "used more than 0 seconds ago";
    handle.setLastTouched(KSFileHandle::currentTime());
    EXPECT_FALSE(handle.hasTimedOut(1));
}

TEST(KSFileHandle, InvalidHandleHasAlwaysTimedOut)
{
    KSFileHandle handle;
    handle.setLastTouched(KSFileHandle::currentTime());
    EXPECT_TRUE(handle.hasTimedOut(1000000));
    // No time at all has passed here, so the lack of a descriptor alone decides the answer.
    EXPECT_TRUE(handle.hasTimedOutAt(1000000, handle.lastTouched()));
}

TEST(KSFileHandle, SuccessfulReadsAndWritesCountAsUse)
{
    SocketPair pair;
    KSFileHandle handle(pair.fds[0], pair.fds[0]);
    pair.take(0);

    handle.setLastTouched(1000);
    // Taken before the call and compared with GE, because the write may finish within the same
    // clock reading.
    const qint64 beforeWrite = KSFileHandle::currentTime();
    ASSERT_EQ(handle.writeData("ping"), 4);
    EXPECT_GE(handle.lastTouched(), beforeWrite);

    handle.setLastTouched(1000);
    ASSERT_TRUE(sendText(pair.fds[1], "pong"));
    const qint64 beforeRead = KSFileHandle::currentTime();
    ASSERT_TRUE(handle.readWithBufLength(10, false, false).has_value());
    EXPECT_GE(handle.lastTouched(), beforeRead);

    // Set back again before each kind of call, so that each has to renew the time by itself.
    handle.setLastTouched(1000);
    QByteArray data;
    ASSERT_TRUE(sendText(pair.fds[1], "again"));
    ASSERT_EQ(handle.appendData(&data, 10, false, false), 5);
    // beforeRead is a little older than this call but far above 1000, so the check still fails if
    // appendData() did not renew the time.
    EXPECT_GE(handle.lastTouched(), beforeRead);
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST(KSFileHandle, CloseFileClosesASharedSocketOnceAndResetsTheBookkeeping)
{
    SocketPair pair;
    const int fd = pair.take(0);
    auto handle = std::make_shared<KSFileHandle>(fd, fd);
    handle->setHandleStatus(KSFileHandle::InUse);
    handle->setLastTouched(1000);

    handle->closeFile();
    EXPECT_TRUE(isClosed(fd));
    EXPECT_EQ(handle->readFD(), -1);
    EXPECT_EQ(handle->writeFD(), -1);
    EXPECT_FALSE(handle->isValidHandle());
    EXPECT_EQ(handle->handleStatus(), KSFileHandle::Idle);
    // 0 rather than the time of closing, so the closed handle does not look recently used.
    EXPECT_EQ(handle->lastTouched(), 0);
    EXPECT_TRUE(handle->hasTimedOut(1000000));

    // Every later call fails at once.
    EXPECT_FALSE(handle->readWithBufLength(10, false, false).has_value());
    QByteArray data("kept");
    EXPECT_EQ(handle->appendData(&data, 10, false, false), -1);
    EXPECT_EQ(data, QByteArray("kept"));
    EXPECT_EQ(handle->writeData("x"), -1);

    // The number is free again and a new descriptor may take it: closing the handle again, and
    // destroying it, must leave that descriptor alone.
    const int fresh = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel hands out the lowest free number, so fresh usually gets the number just closed.
    // That is what makes a second close by number visible.
    ASSERT_GE(fresh, 0);
    handle->closeFile();
    handle->shutdownConnection();
    handle.reset();
    EXPECT_TRUE(isOpen(fresh));
    ::close(fresh);
}

TEST(KSFileHandle, CloseFileClosesBothOfTwoDescriptors)
{
    Pipe in;
    Pipe out;
    // One end from each of two pipes, so the handle gets two different numbers and has to close
    // both.
    const int readFD = in.take(0);
    const int writeFD = out.take(1);
    KSFileHandle handle(readFD, writeFD);
    handle.closeFile();
    EXPECT_TRUE(isClosed(readFD));
    EXPECT_TRUE(isClosed(writeFD));
    EXPECT_FALSE(handle.isValidHandle());
}

TEST(KSFileHandle, DestroyingAHandleClosesIt)
{
    SocketPair pair;
    const int fd = pair.take(0);
    { KSFileHandle handle(fd, fd); }
    EXPECT_TRUE(isClosed(fd));
}

TEST(KSFileHandle, CloseFileShutsTheConnectionDownEvenWhileAnotherCopyIsOpen)
{
    SocketPair pair;
    const int fd = pair.take(0);
    // Closing one number does not end a connection that another number still refers to. The peer
    // can see the end here only if the handle also shuts the socket down.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); // a copy keeps the connection itself alive
    ASSERT_GE(copy, 0);
    limitReceiveWait(pair.fds[1]);
    KSFileHandle handle(fd, fd);

    handle.closeFile();
    char byte = 0;
    EXPECT_EQ(::recv(pair.fds[1], &byte, 1, 0), 0) << "the peer sees the end of the stream";
    ::close(copy);
}

TEST(KSFileHandle, DescriptorZeroIsClosedLikeAnyOther)
{
    // Saves the real standard input at 10 or above, out of the way of low numbers. If input was
    // already closed this is -1, and the restore at the end is skipped.
    const int savedInput = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    SocketPair pair;
    // From here on, 0 and pair.fds[0] both refer to the same end of the connection.
    ASSERT_EQ(::dup2(pair.fds[0], 0), 0);
    limitReceiveWait(pair.fds[1]);
    {
        // The block ends this handle before standard input is put back on 0, so its destructor
        // cannot close the restored descriptor.
        KSFileHandle handle(0, 0);
        EXPECT_TRUE(handle.isValidHandle());
        ASSERT_TRUE(sendText(pair.fds[1], "in"));
        const std::optional<QByteArray> data = handle.readWithBufLength(10, false, false);
        EXPECT_EQ(data.value_or(QByteArray()), QByteArray("in"));
        handle.closeFile();
        EXPECT_TRUE(isClosed(0));
    }
    pair.close(0);
    char byte = 0;
    EXPECT_EQ(::recv(pair.fds[1], &byte, 1, 0), 0);
    if (savedInput >= 0) {
        ::dup2(savedInput, 0);
        ::close(savedInput);
    }
}

TEST(KSFileHandle, ShutdownConnectionOfASubclassSaysGoodbyeFirst)
{
    class GoodbyeHandle : public KSFileHandle {
    public:
        using KSFileHandle::KSFileHandle;
        void shutdownConnection() override
        {
            // Must come before the base call, which closes the handle; afterwards a write would
            // answer -1.
            writeData("exit\n");
            KSFileHandle::shutdownConnection();
        }
    };
    SocketPair pair;
    const int fd = pair.take(0);
    limitReceiveWait(pair.fds[1]);
    std::shared_ptr<KSFileHandle> handle = std::make_shared<GoodbyeHandle>(fd, fd);

    // Called through a pointer to the base class, so this also shows that the override is reached
    // virtually.
    handle->shutdownConnection();
    EXPECT_TRUE(isClosed(fd));
    char buffer[16] = {};
    // Bytes sent before the shutdown stay readable for the peer: first the 5 bytes of the
    // farewell, then 0 for the end of the stream.
    EXPECT_EQ(::recv(pair.fds[1], buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("exit\n"));
    EXPECT_EQ(::recv(pair.fds[1], buffer, sizeof buffer, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Closing while another thread is inside the handle

TEST(KSFileHandle, CloseWaitsForTheLastCallInsideBeforeTheNumberIsFreed)
{
    SocketPair pair;
    const int fd = pair.take(0);
    // Set on the handle's own end, because this test itself calls recv() on that number further
    // down.
    limitReceiveWait(fd);
    KSFileHandle handle(fd, fd);

    {
        // Holding this object stands in for a call in progress, so the order of events can be
        // checked step by step on one thread without timing.
        KSFileHandle::DescriptorUse use = handle.useReadDescriptor();
        ASSERT_TRUE(use);
        EXPECT_EQ(use.fd(), fd);
        EXPECT_EQ(handle.callsInFlight(), 1);

        handle.closeFile();
        EXPECT_TRUE(use.handleWasClosed());
        EXPECT_TRUE(isOpen(fd)) << "the number stays taken while a call may still use it";
        EXPECT_FALSE(handle.isValidHandle());
        EXPECT_EQ(handle.readFD(), -1);
        EXPECT_FALSE(handle.readWithBufLength(10, false, false).has_value()) << "new reads fail at once";
        EXPECT_FALSE(handle.useWriteDescriptor());
        char byte = 0;
        // recv() on the still open number answers 0 at once because the socket was shut down;
        // without that it would wait for the time limit and answer -1.
        EXPECT_EQ(::recv(use.fd(), &byte, 1, 0), 0) << "the connection is already shut down";
    }
    EXPECT_EQ(handle.callsInFlight(), 0);
    EXPECT_TRUE(isClosed(fd)) << "the last call to leave closes it";
}

TEST_F(KSFileHandleTcpTest, CloseFileEndsAReadBlockedOnASilentPeer)
{
    const int client = connect();
    auto handle = KSFileHandle::newWithReadFD(client, client);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::optional<QByteArray>>();
    std::thread worker([handle, done, result] {
        *result = handle->readWithBufLength(4096, false, false);
        done->store(true);
    });
    // The count shows that the worker has entered the handle, not that it already sleeps in the
    // kernel, hence the short spin that follows.
    ASSERT_TRUE(ksSpinUntil([&] { return handle->callsInFlight() == 1; }));
    ksSpinFor(20); // let the worker get into recv()

    handle->closeFile();
    ASSERT_TRUE(joinWithin(worker, *done)) << "closeFile() did not wake the blocked read";
    // On a socket that was shut down locally, recv() also answers 0, so the handle has to tell its
    // own closing from the peer's.
    EXPECT_FALSE(result->has_value()) << "a killed read fails; it is not the peer's end of stream";
    EXPECT_TRUE(isClosed(client));
    char byte = 0;
    EXPECT_EQ(::recv(peer(), &byte, 1, 0), 0);
}

TEST_F(KSFileHandleTcpTest, AReceiveGivesUpAfterTheIdleTimeoutAndAKillStillEndsItFirst)
{
    struct Case {
        const char* what;
        int timeoutMilliseconds;
        bool kill;
        int expectedErrno;
        bool timedOut;
    };
    // 100 ms lies well inside the join limit of 5000 ms. 600000 ms is ten minutes, so in that row
    // only the kill can end the wait in time.
    const Case cases[] = {
        {"a silent peer outlasts a short time-out", 100, false, ETIMEDOUT, true},
        {"a kill ends the wait of a long time-out", 600000, true, ECANCELED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int client = connect();
        auto handle = KSFileHandle::newWithReadFD(client, client);
        handle->setIdleTimeout(c.timeoutMilliseconds);
        EXPECT_EQ(handle->idleTimeout(), c.timeoutMilliseconds);
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<qint64>(0);
        auto error = std::make_shared<int>(0);
        // errno belongs to each thread, so the worker has to copy it itself, before anything else
        // can change it.
        std::thread worker([handle, done, result, error] {
            char buffer[16];
            *result = handle->receive(buffer, sizeof buffer);
            *error = errno;
            done->store(true);
        });
        if (c.kill) {
            ASSERT_TRUE(ksSpinUntil([&] { return handle->callsInFlight() == 1; }));
            ksSpinFor(20);
            handle->closeFile();
        }
        ASSERT_TRUE(joinWithin(worker, *done));
        EXPECT_EQ(*result, -1);
        EXPECT_EQ(*error, c.expectedErrno);
        // Both rows answer -1; errno and this flag are what let a caller tell a silent peer from a
        // kill.
        EXPECT_EQ(handle->receiveTimedOut(), c.timedOut);
    }
}

// A send waits for room no longer than the idle time-out either: a peer that stopped reading
// ends it like a silent one ends a receive (before, such a send blocked for ever), a kill
// still ends a long wait first, and a peer that reads gets every byte.
TEST_F(KSFileHandleTcpTest, ASendGivesUpAfterTheIdleTimeoutWhenThePeerStopsReading)
{
    struct Case {
        const char* what;
        int timeoutMilliseconds;
        bool kill;
        bool peerReads;
        int expectedErrno; // when the send fails
        bool timedOut;
    };
    const Case cases[] = {
        {"a peer that reads nothing outlasts a short time-out", 100, false, false, ETIMEDOUT, true},
        {"a kill ends the wait of a long time-out", 600000, true, false, ECANCELED, false},
        {"a peer that reads takes it all", 600000, false, true, 0, false},
    };
    const QByteArray bytes(64 * 1024 * 1024, 'x'); // more than every buffer between the two
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // connect() also closes the previous case's accepted end, so each case starts with empty
        // buffers.
        const int client = connect();
        auto handle = KSFileHandle::newWithReadFD(client, client);
        handle->setIdleTimeout(c.timeoutMilliseconds);
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<qint64>(0);
        auto error = std::make_shared<int>(0);
        // bytes is captured by value, which shares the 64 MiB instead of copying them and keeps
        // them alive for a detached worker.
        std::thread worker([handle, done, result, error, bytes] {
            *result = handle->sendAll(bytes.constData(), bytes.size());
            *error = errno;
            done->store(true);
        });
        qint64 read = 0;
        if (c.peerReads) {
            char buffer[65536];
            // The main thread drains the peer while the worker sends. A receive that fails or hits
            // its own limit leaves the loop, and the count check then reports the shortfall.
            while (read < bytes.size()) {
                const ssize_t n = ::recv(peer(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                read += n;
            }
        }
        if (c.kill) {
            ASSERT_TRUE(ksSpinUntil([&] { return handle->callsInFlight() == 1; }));
            ksSpinFor(50);
            handle->closeFile();
        }
        ASSERT_TRUE(joinWithin(worker, *done));
        // errno is left unchecked here, since it carries no meaning after a call that succeeded.
        if (c.peerReads) {
            EXPECT_EQ(*result, bytes.size());
            EXPECT_EQ(read, bytes.size());
        } else {
            // The buffers took some bytes before the send got stuck, yet the answer is -1 and not
            // the partial count.
            EXPECT_EQ(*result, -1);
            EXPECT_EQ(*error, c.expectedErrno);
        }
        // Despite its name the flag also reports a send that ran out of time.
        EXPECT_EQ(handle->receiveTimedOut(), c.timedOut);
    }
}

TEST_F(KSFileHandleTcpTest, BytesThatComeWithinTheIdleTimeoutAreReceived)
{
    const int client = connect();
    auto handle = KSFileHandle::newWithReadFD(client, client);
    handle->setIdleTimeout(600000);
    ASSERT_EQ(::send(peer(), "abc", 3, 0), 3);
    char buffer[16];
    // The call returns with the 3 bytes at hand; it waits neither for the 16 it has room for nor
    // for the time-out.
    EXPECT_EQ(handle->receive(buffer, sizeof buffer), 3);
    EXPECT_FALSE(handle->receiveTimedOut());
    closePeer();
    EXPECT_EQ(handle->receive(buffer, sizeof buffer), 0) << "the peer's end of stream is no time-out";
    EXPECT_FALSE(handle->receiveTimedOut());
}

TEST(KSFileHandle, CloseFileEndsAWriteBlockedOnAPeerThatDoesNotRead)
{
    SocketPair pair;
    const int fd = pair.take(0);
    auto handle = KSFileHandle::newWithReadFD(fd, fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::make_shared<std::atomic<qint64>>(0);
    std::thread worker([handle, done, answer] {
        // 16 MiB is more than the socket buffers hold and nobody reads, so the write has to block
        // partway.
        answer->store(handle->writeData(QByteArray(16 * 1024 * 1024, 'w')));
        done->store(true);
    });
    ASSERT_TRUE(ksSpinUntil([&] { return handle->callsInFlight() == 1; }));
    ksSpinFor(20);

    handle->closeFile();
    ASSERT_TRUE(joinWithin(worker, *done)) << "closeFile() did not wake the blocked write";
    EXPECT_LT(answer->load(), 0);
    EXPECT_TRUE(isClosed(fd));
}

TEST(KSFileHandle, CloseFileEndsPipeCallsBlockedOnAQuietChild)
{
    Pipe quietOutput; // nobody writes to it
    Pipe fullInput;   // nobody reads from it
    const int readFD = quietOutput.take(0);
    const int writeFD = fullInput.take(1);
    // Two separate pipes, so one thread can be stuck reading and another writing in the same
    // handle. shutdown() does not work on pipes, so waking these calls takes something else than
    // for sockets.
    auto handle = KSFileHandle::newWithReadFD(readFD, writeFD);
    auto readDone = std::make_shared<std::atomic<bool>>(false);
    auto writeDone = std::make_shared<std::atomic<bool>>(false);
    auto readResult = std::make_shared<std::optional<QByteArray>>();
    auto writeAnswer = std::make_shared<std::atomic<qint64>>(0);
    std::thread reader([handle, readDone, readResult] {
        *readResult = handle->readWithBufLength(4096, false, false);
        readDone->store(true);
    });
    std::thread writer([handle, writeDone, writeAnswer] {
        writeAnswer->store(handle->writeData(QByteArray(1024 * 1024, 'w')));
        writeDone->store(true);
    });
    // One counter covers both directions, so 2 means that the reader and the writer are both
    // inside.
    ASSERT_TRUE(ksSpinUntil([&] { return handle->callsInFlight() == 2; }));
    ksSpinFor(20);

    handle->closeFile();
    // The descriptors may close only once no call is inside them any more. (The threads' done
    // flags are set after their calls have left, so they cannot tell this moment.)
    EXPECT_TRUE(isOpen(readFD) || handle->callsInFlight() == 0) << "closed under a call in flight";
    // Both threads are joined or detached before either result is asserted. A fatal failure in
    // between would destroy a joinable thread and end the whole program.
    const bool readerReturned = joinWithin(reader, *readDone);
    const bool writerReturned = joinWithin(writer, *writeDone);
    ASSERT_TRUE(readerReturned) << "closeFile() did not wake the read on the pipe";
    ASSERT_TRUE(writerReturned) << "closeFile() did not wake the write on the full pipe";
    EXPECT_FALSE(readResult->has_value());
    EXPECT_LT(writeAnswer->load(), 0);
    EXPECT_TRUE(isClosed(readFD));
    EXPECT_TRUE(isClosed(writeFD));
}

TEST(KSFileHandle, RepeatedKillsNeverCloseSomeoneElsesDescriptor)
{
    // The rounds vary the moment of the kill. Round 7 sends 2 messages and closes without waiting,
    // perhaps before the worker has started; round 8 sends 3 and first waits for the worker to be
    // inside.
    for (int round = 0; round < 50; ++round) {
        SocketPair pair;
        const int fd = pair.take(0);
        auto handle = KSFileHandle::newWithReadFD(fd, fd);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread worker([handle, done] {
            while (true) {
                const std::optional<QByteArray> data = handle->readWithBufLength(256, false, false);
                // The worker stops on a failed read as well as on end of stream, whichever the
                // close leads to.
                if (!data || data->isEmpty())
                    break;
            }
            done->store(true);
        });
        for (int i = 0; i < round % 5; ++i)
            sendText(pair.fds[1], "some bytes");
        if (round % 2 == 0)
            ksSpinUntil([&] { return handle->callsInFlight() == 1; }, 1000);
        handle->closeFile();
        ASSERT_TRUE(joinWithin(worker, *done)) << "round " << round;
        EXPECT_TRUE(isClosed(fd)) << "round " << round;

        const int fresh = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fresh, 0);
        handle->closeFile();
        // The joined worker's reference is gone, so this destroys the handle while fresh is open,
        // and the destructor is put to the test as well.
        handle.reset();
        EXPECT_TRUE(isOpen(fresh)) << "round " << round;
        ::close(fresh);
    }
}

} // namespace
