// The connection handle pool of a remote file system over real TCP connections on loopback:
// a small listener in the fixture accepts connections and echoes or stays silent, and the test
// file system's connect step connects to it.
#include "engine/KSRemoteFileSystemRep.h"

#include "engine/KSConnection.h"

#include "model/KSCodes.h"
#include "model/KSProcessEntry.h"
#include "model/KSProgressLock.h"
#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

#include "support/KSEventLoop.h"

#include <QMutexLocker>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using HandlePtr = KSRemoteFileSystemRep::HandlePtr;

namespace {

constexpr int kBound = 10000; // ms: the longest any test waits for something that must happen

// Port 0 asks the kernel for a free port at bind(), which the listener and the refusing fixture
// rely on. Address and port are stored in network byte order, as the socket calls expect.
sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A TCP listener on 127.0.0.1 with a free port. Every accepted connection is served by a thread
// of its own that echoes what it receives (or keeps silent) until the client closes it.
class LoopbackListener {
public:
    // Echo suits tests that prove a handle carries data both ways. Silent reads and drops what
    // arrives, so a client's receive stays blocked until one side ends the connection.
    enum Mode { Echo, Silent };

    // A failed step returns early with m_port still 0 and no accept thread; the fixture's SetUp()
    // turns that into a test failure. A socket that was opened stays in m_fd for the destructor to
    // close.
    explicit LoopbackListener(Mode mode) : m_mode(mode)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_fd, 32) != 0)
            return;
        // The bind used port 0, so the number the kernel chose has to be read back from the
        // socket.
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, in the constructor body: m_fd is ready by then, and the mutex, set and
        // thread list that the loop uses, declared after m_acceptor, are already constructed.
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    // The order matters. Once the accept thread is joined, no further peer or server thread can
    // appear, so m_servers can be walked without the lock. The peers are then shut down to end
    // each recv() before the joins. The mutex must not be held while joining, because serve()
    // takes it on its way out. The listening descriptor is closed last, so its number cannot be
    // reused while accept4() may still be using it.
    ~LoopbackListener()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR); // makes the blocked accept() return
        if (m_acceptor.joinable())
            m_acceptor.join();
        closeAllPeers();
        for (std::thread& server : m_servers)
            server.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    quint16 port() const { return m_port; }
    // A running total that does not fall when connections end, unlike openPeers().
    int accepted() const { return m_accepted.load(); }
    // Connections accepted and not yet closed by the client.
    int openPeers() const { return m_open.load(); }

    // Ends the server side of every connection: the clients see the peer close.
    void closeAllPeers()
    {
        // Only shuts the sockets down; the serving threads close them. A descriptor leaves the set
        // under this same lock before it is closed, so the loop cannot hit a number that was
        // already reused for something else.
        std::lock_guard lock(m_mutex);
        for (const int fd : m_peers)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // A signal or a client that gave up before being accepted does not end the
                // listener. Other errors do, among them the one that follows the destructor's
                // shutdown().
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // The descriptor is in the set and counted before its thread starts, so the erase and
            // decrement at the end of serve() find it. Started first, a thread whose client hung
            // up at once could take m_open down to -1 for a moment.
            std::lock_guard lock(m_mutex);
            m_peers.insert(fd);
            ++m_accepted;
            ++m_open;
            m_servers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        char buffer[512];
        for (;;) {
            // Zero means the client closed or closeAllPeers() shut the socket down; a negative
            // value is an error. Both end the service.
            const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
            if (received <= 0)
                break;
            // MSG_NOSIGNAL turns a write to a vanished client into an error result; without it
            // SIGPIPE would end the whole test program. A short send also ends the connection.
            if (m_mode == Echo && ::send(fd, buffer, size_t(received), MSG_NOSIGNAL) != received)
                break;
        }
        // Held to the end of the function, so that the erase, the decrement and the close are one
        // step for closeAllPeers().
        std::lock_guard lock(m_mutex);
        m_peers.erase(fd);
        --m_open;
        ::close(fd); // only here, after it left the set closeAllPeers() works on
    }

    const Mode m_mode;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::set<int> m_peers;
    std::vector<std::thread> m_servers;
    // Both counters are atomic because tests poll them from the main thread without taking
    // m_mutex.
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
};

// A remote file system whose connect step opens a TCP connection to the listener.
class LoopbackFileSystem : public KSRemoteFileSystemRep {
public:
    // The host name matters beyond the connect: the refused-connection test expects it inside the
    // error text.
    explicit LoopbackFileSystem(quint16 port) : m_port(port) { setRemoteHostName(QStringLiteral("127.0.0.1")); }

    HandlePtr newHandle(QString& errorString) override
    {
        // Counts the threads inside this method right now. Each way out has to decrement it again,
        // including the throw below, or later peaks would read too high.
        const int connecting = ++m_inNewHandle;
        int seen = m_mostConnectingAtOnce.load();
        // Raises the recorded peak without a lock. A failed exchange reloads seen, and the loop
        // ends once the stored peak is at least this thread's number. If threads arrive as 1 and 2
        // and the second stores 2 first, the first reads 2 and leaves it alone.
        while (connecting > seen && !m_mostConnectingAtOnce.compare_exchange_weak(seen, connecting)) {
        }
        ++m_connectCalls;
        // Reading and clearing the flag in one step makes exactly one connect throw, even with
        // several threads here. The call has already been counted in m_connectCalls.
        if (m_throwOnce.exchange(false)) {
            --m_inNewHandle;
            throw std::runtime_error("connect step failed");
        }
        // Sleeps while this thread still counts as connecting, so overlapping connects show up in
        // mostConnectingAtOnce().
        if (m_connectDelay.load() > 0ms)
            std::this_thread::sleep_for(m_connectDelay.load());
        HandlePtr handle = connectToListener(errorString);
        --m_inNewHandle;
        return handle;
    }

    // Counts the tests the pool makes through the virtual call and leaves the answer to the base
    // class. A test that wants the answer without raising the count calls the base version by its
    // qualified name.
    int testHandle(KSFileHandle& handle) override
    {
        ++m_testCalls;
        return KSRemoteFileSystemRep::testHandle(handle);
    }

    int connectCalls() const { return m_connectCalls.load(); }
    int testCalls() const { return m_testCalls.load(); }
    int mostConnectingAtOnce() const { return m_mostConnectingAtOnce.load(); }
    void throwOnNextConnect() { m_throwOnce.store(true); }
    void setConnectDelay(std::chrono::milliseconds delay) { m_connectDelay.store(delay); }
    void setPort(quint16 port) { m_port.store(port); }
    // A back-end's own reason for a failed connect; none by default.
    void setConnectFailureText(const QString& text)
    {
        std::lock_guard lock(m_textMutex);
        m_failureText = text;
    }

private:
    HandlePtr connectToListener(QString& errorString)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        const sockaddr_in address = loopback(m_port.load());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            std::lock_guard lock(m_textMutex);
            // Appended, not assigned, so text the caller already holds survives; one test checks
            // for the earlier line followed by this reason.
            errorString += m_failureText;
            return nullptr;
        }
        // One socket serves as both the read and the write descriptor of the handle.
        return newFileHandle(fd, fd);
    }

    std::atomic<quint16> m_port;
    std::atomic<int> m_connectCalls{0};
    std::atomic<int> m_testCalls{0};
    std::atomic<int> m_inNewHandle{0};
    std::atomic<int> m_mostConnectingAtOnce{0};
    std::atomic<bool> m_throwOnce{false};
    std::atomic<std::chrono::milliseconds> m_connectDelay{0ms};
    // Guards the text, which a test sets on its own thread while workers may be connecting; a
    // QString cannot be an atomic like the fields above.
    std::mutex m_textMutex;
    QString m_failureText;
};

// An operation as the pool sees it: a status word the kill clears, progress reports, the handle
// in use and the error text. The kill closes the handle, as an operation's kill does.
class PoolOperation : public OpObjectProtocol {
public:
    explicit PoolOperation(KSRemoteFileSystemRep& fs) : m_fs(fs) {}

    int executeThreadCommand(const QString&, int, const QVariant&, QVariant*) override { return 1; }
    // The word starts at 1 and the kill stores 0. The pool gets at it through this address, which
    // is how a waiting allocateHandle() can learn that it was killed.
    std::atomic<int>* statusAddress() override { return &m_status; }
    // Called with the progress lock held, like the process panel's kill.
    void deallocateHandle() override
    {
        // Empty while the operation is still waiting for a handle; the kill then consists of the
        // status change and the wake-up.
        if (m_targetHandle)
            m_targetHandle->closeFile();
        // Cleared before the wake-up, so a waiter that wakes finds 0. The other way round it could
        // look too early, see 1 and go back to sleep for a full interval.
        m_status.store(0);
        if (m_wakesWaiters)
            m_fs.wakeHandleWaiters();
    }
    void reportProgress(int messageIndex, const QString& message) override
    {
        // Workers append here while the test thread reads through reports(), so both sides use the
        // progress lock.
        QMutexLocker lock(&KSProgressLock::mutex());
        m_reports.push_back({messageIndex, message});
    }
    int op() const override { return KSOperationCode::Copy; }

    // The pool works directly on this object's handle and error text. A handle already held is
    // therefore seen by the next call, and error text from earlier steps stays in front of
    // anything added.
    int allocateHandle() { return m_fs.allocateHandle(*this, m_targetHandle, m_errorString); }
    // The handle goes back before the reference is dropped. Reset first, the pool would be given
    // null, which it ignores, and the handle would stay marked as in use.
    void releaseHandle()
    {
        m_fs.handleReleased(m_targetHandle);
        m_targetHandle.reset();
    }
    void kill()
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        deallocateHandle();
    }

    // The handle, read under the progress lock (a worker may be assigning it).
    HandlePtr targetHandle() const
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        return m_targetHandle;
    }
    // Returns a copy, so callers can walk the list without the lock while the worker keeps
    // reporting.
    std::vector<std::pair<int, QString>> reports() const
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        return m_reports;
    }
    int countReports(const QString& text) const
    {
        int count = 0;
        for (const auto& report : reports())
            count += report.second == text ? 1 : 0;
        return count;
    }
    QString errorString() const { return m_errorString; }
    void setErrorString(const QString& text) { m_errorString = text; }
    void setWakesWaiters(bool wakes) { m_wakesWaiters = wakes; }

private:
    KSRemoteFileSystemRep& m_fs;
    std::atomic<int> m_status{1};
    HandlePtr m_targetHandle;
    QString m_errorString;
    std::vector<std::pair<int, QString>> m_reports;
    bool m_wakesWaiters = true;
};

// Compared literally with what the pool reports, so a change of wording there has to be repeated
// here.
const QString kAllocating = QStringLiteral("Allocating connection to remote host");

QString waitingText(int maxConnections)
{
    // The trailing blank belongs to the text. For a maximum of 1 the result is "Waiting for
    // connection, (max connections:1) ".
    return QStringLiteral("Waiting for connection, (max connections:%1) ").arg(maxConnections);
}

// A worker thread running one operation's allocateHandle(). The test runs the main loop while it
// waits; a worker that does not finish in time fails the test, and the destructor unblocks it
// (kill, then closing the file system) before joining, so that a fault never hangs the program.
class AllocatingWorker {
public:
    AllocatingWorker(PoolOperation& operation, KSRemoteFileSystemRep& fs) : m_operation(operation), m_fs(fs)
    {
        // The result is stored before the done flag, so a test that has seen done() can read
        // result(). The thread starts in the body because both atomics are declared after m_thread
        // and must exist first.
        m_thread = std::thread([this] {
            m_result.store(m_operation.allocateHandle());
            m_done.store(true);
        });
    }
    // A worker that has finished is only joined: neither the kill nor the close runs, so the test
    // can go on using the handle and the file system.
    ~AllocatingWorker()
    {
        if (!m_done.load()) {
            m_operation.kill();
            m_fs.closeConnection();
        }
        m_thread.join();
    }

    bool finishes(int milliseconds = kBound) { return ksSpinUntil([this] { return m_done.load(); }, milliseconds); }
    bool done() const { return m_done.load(); }
    int result() const { return m_result.load(); }

private:
    PoolOperation& m_operation;
    KSRemoteFileSystemRep& m_fs;
    std::thread m_thread;
    std::atomic<int> m_result{0};
    std::atomic<bool> m_done{false};
};

// A worker blocked in one receive on a handle until it returns.
class ReceivingWorker {
public:
    // Keeps its own reference to the handle, so the object outlives its removal from the pool or
    // the operation for as long as the receive runs. The listener is needed only by the
    // destructor.
    explicit ReceivingWorker(HandlePtr handle, LoopbackListener& listener)
        : m_handle(std::move(handle)), m_listener(listener)
    {
        m_thread = std::thread([this] {
            // An empty result counts as a failed receive. It is recorded before the done flag, so
            // receiveFailed() is meaningful once returns() has answered true.
            m_failed.store(!m_handle->readWithBufLength(64, false, false).has_value());
            m_done.store(true);
        });
    }
    ~ReceivingWorker()
    {
        if (!m_done.load())
            m_listener.closeAllPeers(); // the peer's close ends the receive of a faulty kill
        m_thread.join();
    }

    // Tests wait for this before they kill. Otherwise the kill could come before the receive, and
    // the test would show only that reading a closed handle fails, not that a blocked call is
    // released.
    bool isBlockedInReceive()
    {
        return ksSpinUntil([this] { return m_handle->callsInFlight() == 1; }, kBound);
    }
    bool returns() { return ksSpinUntil([this] { return m_done.load(); }, kBound); }
    bool receiveFailed() const { return m_failed.load(); }

private:
    HandlePtr m_handle;
    LoopbackListener& m_listener;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
};

// Proves that the connection carries data both ways, not just that the descriptor is open. It
// needs an Echo listener; a silent one would leave the read waiting for bytes that do not come.
bool echoes(const HandlePtr& handle)
{
    if (handle->writeData(QByteArrayLiteral("ping")) != 4)
        return false;
    QByteArray received;
    // TCP may deliver the reply in pieces, so each round asks for what is still lacking: after 1
    // byte, the next call asks for 3. No progress or an error means failure.
    while (received.size() < 4) {
        if (handle->appendData(&received, 4 - received.size(), false, false) <= 0)
            return false;
    }
    return received == "ping";
}

// Gives each test its own listener and a file system that allows three connections, one of them
// persistent. With these limits the first handle taken is persistent and stays idle when given
// back, while further ones taken alongside it are closed.
class KSHandlePoolTest : public ::testing::Test {
protected:
    explicit KSHandlePoolTest(LoopbackListener::Mode mode = LoopbackListener::Echo) : m_listener(mode) {}

    void SetUp() override
    {
        ASSERT_NE(m_listener.port(), 0);
        // Known limits, and a check period no test reaches unless it asks for a short one.
        KSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("KSMaxConnections"), 3},
                                                                 {QStringLiteral("KSMaxPersistentConnections"), 1},
                                                                 {QStringLiteral("KSPersistentConnTimeout"), 600}});
        // Created after the defaults are registered, because the constructor reads the limits and
        // the time-out from them. Registering them for each test also undoes what an earlier test
        // left in the shared defaults.
        m_fs = std::make_unique<LoopbackFileSystem>(m_listener.port());
        m_fs->setMaxConnections(3);
        m_fs->setMaxPersistentConnections(1);
    }

    // Declared before m_fs and so destroyed after it: the file system closes its handles while the
    // listener still runs.
    LoopbackListener m_listener;
    std::unique_ptr<LoopbackFileSystem> m_fs;
};

// For tests about blocked receives: the server sends nothing, so only a close or a kill can end a
// read.
class KSHandlePoolSilentTest : public KSHandlePoolTest {
protected:
    KSHandlePoolSilentTest() : KSHandlePoolTest(LoopbackListener::Silent) {}
};

// --- Taking and giving back -----------------------------------------------------------------

TEST_F(KSHandlePoolTest, AnIdleHandleIsTestedAndReusedWithoutANewConnection)
{
    QString error;
    const HandlePtr first = m_fs->getFileHandle(error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->handleStatus(), KSFileHandle::InUse);
    EXPECT_TRUE(first->isPersistent());
    EXPECT_TRUE(echoes(first));
    m_fs->handleReleased(first);
    EXPECT_EQ(first->handleStatus(), KSFileHandle::Idle);
    EXPECT_TRUE(first->isValidHandle());
    EXPECT_EQ(m_fs->testCalls(), 0);

    const HandlePtr again = m_fs->getFileHandle(error);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->handleStatus(), KSFileHandle::InUse);
    // The test belongs to taking an idle handle, not to giving it back: the count was still 0
    // after the release and is 1 now.
    EXPECT_EQ(m_fs->testCalls(), 1);
    EXPECT_EQ(m_fs->connectCalls(), 1);
    EXPECT_EQ(m_listener.accepted(), 1);
    EXPECT_TRUE(echoes(again));
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(KSHandlePoolTest, AHandleInUseIsNeverHandedOutTwice)
{
    QString error;
    const HandlePtr first = m_fs->getFileHandle(error);
    const HandlePtr second = m_fs->getFileHandle(error);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_fs->numberOfHandles(), 2);
    EXPECT_EQ(m_fs->testCalls(), 0); // a handle in use is skipped, not tested
}

TEST_F(KSHandlePoolTest, AHandleWhosePeerClosedIsDroppedAndReplaced)
{
    QString error;
    const HandlePtr first = m_fs->getFileHandle(error);
    ASSERT_TRUE(first);
    m_fs->handleReleased(first);
    // The client's connect can complete before the listener has accepted. A peer not yet in the
    // set would be missed by closeAllPeers() and stay open.
    ASSERT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 1; }, kBound)); // accepted
    m_listener.closeAllPeers();
    // Waits until the close has reached this end and the handle tests as 2. The qualified call
    // goes past the counting override.
    ASSERT_TRUE(ksSpinUntil([&] { return m_fs->KSRemoteFileSystemRep::testHandle(*first) == 2; }, kBound));

    const HandlePtr replacement = m_fs->getFileHandle(error);
    ASSERT_TRUE(replacement);
    EXPECT_NE(replacement, first);
    EXPECT_FALSE(first->isValidHandle()); // closed, not left open
    EXPECT_EQ(m_fs->fileHandles(), QList<HandlePtr>{replacement});
    EXPECT_EQ(m_fs->connectCalls(), 2);
    EXPECT_TRUE(echoes(replacement));
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(KSHandlePoolTest, AnInvalidIdleHandleLeavesThePoolWithoutATest)
{
    QString error;
    const HandlePtr first = m_fs->getFileHandle(error);
    ASSERT_TRUE(first);
    m_fs->handleReleased(first);
    first->closeFile(); // closed behind the pool's back
    const HandlePtr next = m_fs->getFileHandle(error);
    ASSERT_TRUE(next);
    EXPECT_NE(next, first);
    // An invalid handle is recognised without the connection test, and the count of 1 below shows
    // that it did not stay in the pool beside its successor.
    EXPECT_EQ(m_fs->testCalls(), 0);
    EXPECT_EQ(m_fs->numberOfHandles(), 1);
}

// How many handles given back stay open, by the number of persistent handles allowed.
struct PersistenceCase {
    int maxPersistent;
    std::vector<bool> persistent; // of three handles taken at once, in order
};

class KSHandlePoolPersistenceTest : public KSHandlePoolTest, public ::testing::WithParamInterface<PersistenceCase> {
};

TEST_P(KSHandlePoolPersistenceTest, PersistentHandlesStayIdleAndTheOthersAreClosedOnRelease)
{
    const PersistenceCase& c = GetParam();
    m_fs->setMaxPersistentConnections(c.maxPersistent);
    QString error;
    std::vector<HandlePtr> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(m_fs->getFileHandle(error));
        ASSERT_TRUE(handles.back());
    }
    // All three must be accepted before the final count means anything. With no persistent handles
    // kept is 0, and the last check could pass before the listener had seen a single connection.
    ASSERT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 3; }, kBound));
    // Checked before the release: whether a handle is persistent is settled when it is handed out,
    // in the order of taking.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(handles[i]->isPersistent(), c.persistent[i]) << "handle " << i;
    for (const HandlePtr& handle : handles)
        m_fs->handleReleased(handle);

    // The number of connections that should survive. With two persistent handles allowed the flags
    // are true, true, false, so the listener must come down from 3 open peers to 2.
    int kept = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handles[i]->isValidHandle(), c.persistent[i]) << "handle " << i;
        EXPECT_EQ(m_fs->fileHandles().contains(handles[i]), c.persistent[i]) << "handle " << i;
        kept += c.persistent[i] ? 1 : 0;
    }
    // The host sees the closed ones go.
    EXPECT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == kept; }, kBound));
}

INSTANTIATE_TEST_SUITE_P(KSHandlePool, KSHandlePoolPersistenceTest,
                         ::testing::Values(PersistenceCase{0, {false, false, false}},
                                           PersistenceCase{1, {true, false, false}},
                                           PersistenceCase{2, {true, true, false}},
                                           PersistenceCase{3, {true, true, true}}));

TEST_F(KSHandlePoolTest, AClosedPersistentHandleIsNotCountedAgainstTheNextNewOne)
{
    QString error;
    const HandlePtr first = m_fs->getFileHandle(error);
    ASSERT_TRUE(first && first->isPersistent());
    // Only one persistent handle is allowed here. If the closed one still counted, the next handle
    // would come out non-persistent.
    first->closeFile(); // killed while in use
    m_fs->handleReleased(first);
    EXPECT_EQ(m_fs->numberOfHandles(), 0);
    const HandlePtr next = m_fs->getFileHandle(error);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isPersistent());
}

// Reports from its destructor whether the pool lock was held at the moment the last reference went
// away.
class RecordingDelegate : public KSFileHandle::Delegate {
public:
    explicit RecordingDelegate(std::atomic<int>& lockHeldWhenGone) : m_lockHeldWhenGone(lockHeldWhenGone) {}
    ~RecordingDelegate() override
    {
        // Another thread tries the pool lock: held here would mean the delegate went under it,
        // where a delegate that reaches back into the pool would deadlock.
        std::thread probe([this] {
            // A successful try is undone by the same thread, as a mutex requires. The attempt
            // needs a thread of its own: from the thread that may already hold the lock, the
            // answer would not be reliable.
            const bool free = KSRemoteFileSystemRep::poolLock().try_lock();
            if (free)
                KSRemoteFileSystemRep::poolLock().unlock();
            m_lockHeldWhenGone.store(free ? 0 : 1);
        });
        probe.join();
    }

private:
    std::atomic<int>& m_lockHeldWhenGone;
};

TEST_F(KSHandlePoolTest, GivingBackClearsTheDelegateOutsideThePoolLock)
{
    // Stays -1 if the delegate is not destroyed at all, so the check for 0 also proves that the
    // destructor ran.
    std::atomic<int> lockHeldWhenGone{-1};
    QString error;
    const HandlePtr handle = m_fs->getFileHandle(error);
    ASSERT_TRUE(handle);
    // The test keeps no reference of its own, so clearing the delegate inside handleReleased()
    // destroys it there and then.
    handle->setDelegate(std::make_shared<RecordingDelegate>(lockHeldWhenGone));
    m_fs->handleReleased(handle);
    EXPECT_EQ(handle->delegate(), nullptr);
    EXPECT_EQ(lockHeldWhenGone.load(), 0);
    m_fs->handleReleased(nullptr); // ignored
    EXPECT_EQ(m_fs->numberOfHandles(), 1);
}

// The pool's log lines, written from level 2 up, name the handle by its read descriptor.
std::mutex gLogMutex;
// Kept outside the fixture because the sink is a plain function with no object to store lines in;
// gLogMutex guards each access.
QStringList gLogLines;
void captureLogLine(const QString& line)
{
    std::lock_guard lock(gLogMutex);
    gLogLines.append(line);
}

class KSHandlePoolLogTest : public KSHandlePoolTest {
protected:
    void SetUp() override
    {
        KSHandlePoolTest::SetUp();
        m_level = KSLog::level();
        KSLog::setConsoleSink(captureLogLine);
    }
    void TearDown() override
    {
        // The sink goes first, so no new lines are sent to the list that is cleared below. The
        // level is put back because it is shared with the tests that follow.
        KSLog::setConsoleSink(nullptr);
        KSLog::setLevel(m_level);
        std::lock_guard lock(gLogMutex);
        gLogLines.clear();
    }
    // Keeps the pool's lines and cuts off whatever stands before the class name, so the comparison
    // does not depend on a line prefix. Other parts of the program may log in between without
    // disturbing the result.
    static QStringList poolLines()
    {
        std::lock_guard lock(gLogMutex);
        QStringList lines;
        for (const QString& line : std::as_const(gLogLines)) {
            const qsizetype at = line.indexOf(QStringLiteral("KSRemoteFileSystemRep:"));
            if (at >= 0)
                lines.append(line.mid(at));
        }
        return lines;
    }

    int m_level = 0;
};

TEST_F(KSHandlePoolLogTest, EveryStepOfAHandleIsLoggedFromLevelTwo)
{
    KSLog::setLevel(2);
    m_fs->setPersistentConnTimeout(1);
    QString error;
    const HandlePtr persistent = m_fs->getFileHandle(error);
    const HandlePtr other = m_fs->getFileHandle(error);
    ASSERT_TRUE(persistent && other);
    // Both descriptor numbers are read while the handles are open; the non-persistent one is
    // closed by its release just below.
    const QString p = QString::number(persistent->readFD());
    const QString o = QString::number(other->readFD());
    m_fs->handleReleased(other);
    m_fs->handleReleased(persistent);
    ASSERT_EQ(m_fs->getFileHandle(error), persistent);
    m_fs->handleReleased(persistent);
    // Ages the handle far beyond the time-out of 1, and the check is then called directly instead
    // of waiting for the timer.
    persistent->setLastTouched(KSFileHandle::currentTime() - 3600);
    m_fs->_checkPersConnTimeouts();

    const QString c = QStringLiteral("KSRemoteFileSystemRep:");
    // The whole list is compared, so an extra, missing or reordered line fails. The non-persistent
    // handle was released first, which is why its line precedes the persistent one's.
    EXPECT_EQ(poolLines(), (QStringList{
                               c + "getFileHandle - Allocated Persistent Handle " + p,
                               c + "getFileHandle - Allocated Non-Persistent Handle " + o,
                               c + "handleReleased - Deallocating Non-Persistent Handle " + o,
                               c + "handleReleased - Releasing Persistent Handle " + p + " to the pool",
                               c + "getFileHandle - Retaining Persistent Handle " + p,
                               c + "handleReleased - Releasing Persistent Handle " + p + " to the pool",
                               c + "_checkPersConnTimeouts - Handle " + p + " timed out",
                           }));
}

TEST_F(KSHandlePoolLogTest, BelowLevelTwoThePoolLogsNothing)
{
    KSLog::setLevel(1);
    QString error;
    const HandlePtr handle = m_fs->getFileHandle(error);
    ASSERT_TRUE(handle);
    m_fs->handleReleased(handle);
    EXPECT_TRUE(poolLines().isEmpty());
}

// --- Failing connections --------------------------------------------------------------------

class KSHandlePoolRefusedTest : public KSHandlePoolTest {
protected:
    void SetUp() override
    {
        KSHandlePoolTest::SetUp();
        // A bound port that does not listen refuses every connection.
        m_closedPort = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The socket stays bound until TearDown(), which keeps the port from being given to a
        // listener elsewhere during the test.
        sockaddr_in address = loopback(0);
        ASSERT_EQ(::bind(m_closedPort, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(m_closedPort, reinterpret_cast<sockaddr*>(&address), &length), 0);
        // Only the file system is redirected. The fixture's listener keeps running, so a test can
        // switch back to its port.
        m_fs->setPort(ntohs(address.sin_port));
    }
    void TearDown() override { ::close(m_closedPort); }

    int m_closedPort = -1;
};

TEST_F(KSHandlePoolRefusedTest, ARefusedConnectionLeavesTheRefusedTextWithTheHost)
{
    QString error;
    // The same failure is checked twice: directly on the pool, and through an operation, which has
    // to turn it into a result code.
    EXPECT_FALSE(m_fs->getFileHandle(error));
    EXPECT_EQ(error, QStringLiteral("Connection to 127.0.0.1 refused"));
    EXPECT_EQ(m_fs->numberOfHandles(), 0);

    PoolOperation operation(*m_fs);
    EXPECT_EQ(operation.allocateHandle(), KSResultCode::ConnectionFailed);
    EXPECT_EQ(operation.errorString(), QStringLiteral("Connection to 127.0.0.1 refused"));
    // One report means one try: a refused connection is answered at once and not retried like a
    // full pool.
    EXPECT_EQ(operation.countReports(kAllocating), 1);
    EXPECT_FALSE(operation.targetHandle());
}

TEST_F(KSHandlePoolRefusedTest, TheBackEndsOwnReasonIsKeptAndEarlierErrorsDoNotCountAsAFailedConnection)
{
    m_fs->setConnectFailureText(QStringLiteral("Login incorrect."));
    PoolOperation operation(*m_fs);
    operation.setErrorString(QStringLiteral("earlier: x failed\n"));
    EXPECT_EQ(operation.allocateHandle(), KSResultCode::ConnectionFailed);
    // The back-end's reason follows the earlier text, and the pool's own refused text is not added
    // to it.
    EXPECT_EQ(operation.errorString(), QStringLiteral("earlier: x failed\nLogin incorrect."));

    // With the pool full, an operation whose text already holds an earlier failure waits
    // instead of answering a failed connection.
    m_fs->setPort(m_listener.port());
    m_fs->setMaxConnections(1);
    m_fs->setHandleWaitInterval(20ms);
    QString error;
    const HandlePtr busy = m_fs->getFileHandle(error);
    ASSERT_TRUE(busy);
    PoolOperation waiting(*m_fs);
    waiting.setErrorString(QStringLiteral("earlier: y failed\n"));
    AllocatingWorker worker(waiting, *m_fs);
    // A second waiting report shows that the worker went through a wait step and tried again,
    // instead of taking the earlier text for a failure of its own.
    ASSERT_TRUE(ksSpinUntil([&] { return waiting.countReports(waitingText(1)) >= 2; }, kBound));
    EXPECT_FALSE(worker.done());
    m_fs->handleReleased(busy);
    ASSERT_TRUE(worker.finishes());
    EXPECT_EQ(worker.result(), KSResultCode::Done);
    EXPECT_EQ(waiting.targetHandle(), busy);
}

// --- The maximum and waiting ----------------------------------------------------------------

TEST_F(KSHandlePoolTest, AtTheMaximumASecondOperationWaitsAndGetsTheHandleGivenBack)
{
    m_fs->setMaxConnections(1);
    const auto interval = 30ms;
    m_fs->setHandleWaitInterval(interval);
    PoolOperation first(*m_fs);
    ASSERT_EQ(first.allocateHandle(), KSResultCode::Done);
    const HandlePtr held = first.targetHandle();
    ASSERT_TRUE(held);
    QString error;
    // No handle and no error text together mean that the pool is full. A refused connection also
    // gives no handle, but leaves a text.
    EXPECT_FALSE(m_fs->getFileHandle(error)); // the caller is to wait
    EXPECT_TRUE(error.isEmpty());

    PoolOperation second(*m_fs);
    const auto waitStarted = std::chrono::steady_clock::now();
    AllocatingWorker worker(second, *m_fs);
    ASSERT_TRUE(ksSpinUntil([&] { return second.countReports(waitingText(1)) >= 3; }, kBound));
    const auto waited = std::chrono::steady_clock::now() - waitStarted;
    EXPECT_FALSE(worker.done());
    EXPECT_EQ(m_fs->connectCalls(), 1);

    // Every try reports the allocating text at index 11, then the waiting text.
    const auto reports = second.reports();
    ASSERT_GE(reports.size(), 6u);
    // Walks the reports in pairs. The bound leaves out an odd last entry, which appears when the
    // worker has begun a try and not yet reported the wait.
    for (size_t i = 0; i + 1 < reports.size(); i += 2) {
        EXPECT_EQ(reports[i], std::make_pair(11, kAllocating)) << i;
        EXPECT_EQ(reports[i + 1], std::make_pair(11, waitingText(1))) << i + 1;
    }
    // The wait sleeps between tries: never more tries than intervals passed.
    const int tries = second.countReports(waitingText(1));
    // The allowance of 2 covers the first try, which comes before any sleep, and one that falls
    // between the measurements. Tries at 0, 30 and 60 ms give 60 / 30 + 2 = 4 as the limit,
    // against 3 counted.
    EXPECT_LE(tries, int(waited / interval) + 2);

    first.releaseHandle();
    ASSERT_TRUE(worker.finishes());
    EXPECT_EQ(worker.result(), KSResultCode::Done);
    EXPECT_EQ(second.targetHandle(), held);
    EXPECT_EQ(held->handleStatus(), KSFileHandle::InUse);
    EXPECT_EQ(m_fs->connectCalls(), 1);
}

TEST_F(KSHandlePoolTest, AWaitingOperationWakesWhenAHandleComesBackNotAtTheEndOfItsWait)
{
    m_fs->setMaxConnections(1);
    m_fs->setMaxPersistentConnections(0); // the handle given back is closed: the waiter connects
    // Far longer than kBound, so the worker can finish in time only by being woken.
    m_fs->setHandleWaitInterval(10min);
    PoolOperation first(*m_fs);
    ASSERT_EQ(first.allocateHandle(), KSResultCode::Done);
    PoolOperation second(*m_fs);
    AllocatingWorker worker(second, *m_fs);
    ASSERT_TRUE(ksSpinUntil([&] { return second.countReports(waitingText(1)) == 1; }, kBound));
    first.releaseHandle();
    ASSERT_TRUE(worker.finishes());
    EXPECT_EQ(worker.result(), KSResultCode::Done);
    // The released handle was not persistent and was closed, so the waiter had to open a second
    // connection.
    EXPECT_EQ(m_fs->connectCalls(), 2);
    EXPECT_TRUE(echoes(second.targetHandle()));
}

TEST_F(KSHandlePoolTest, TheWaitIsTwoSecondsUnlessSet)
{
    EXPECT_EQ(m_fs->handleWaitInterval(), 2000ms);
}

TEST_F(KSHandlePoolTest, AnOperationThatHasAValidHandleKeepsIt)
{
    PoolOperation operation(*m_fs);
    ASSERT_EQ(operation.allocateHandle(), KSResultCode::Done);
    const HandlePtr handle = operation.targetHandle();
    ASSERT_EQ(operation.allocateHandle(), KSResultCode::Done);
    EXPECT_EQ(operation.targetHandle(), handle);
    EXPECT_EQ(m_fs->connectCalls(), 1);
    // The second call answered from the handle already held, without starting a try and so without
    // reporting one.
    EXPECT_EQ(operation.countReports(kAllocating), 1);
}

TEST_F(KSHandlePoolTest, TheMaximumHoldsWhileManyOperationsConnectAtOnce)
{
    m_fs->setMaxConnections(2);
    m_fs->setMaxPersistentConnections(1);
    m_fs->setHandleWaitInterval(20ms);
    m_fs->setConnectDelay(5ms); // widens the moment between the check and the new handle
    std::atomic<int> poolTooLarge{0};
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    // Six workers with five rounds each make 30 operations competing for two places, so waiting,
    // connecting, reuse and closing overlap.
    for (int w = 0; w < 6; ++w) {
        workers.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                PoolOperation operation(*m_fs);
                // The echo runs only after a successful allocation, so a missing handle is counted
                // as a failure and not dereferenced.
                if (operation.allocateHandle() != KSResultCode::Done || !echoes(operation.targetHandle()))
                    ++failures;
                if (m_fs->numberOfHandles() > 2)
                    ++poolTooLarge;
                operation.releaseHandle();
            }
            ++finished;
        });
    }
    const bool allFinished = ksSpinUntil([&] { return finished.load() == 6; }, 4 * kBound);
    if (!allFinished)
        m_fs->closeConnection(); // waiting workers answer and end
    // All threads are joined before the fatal assertion below: it returns from the test, and
    // destroying a joinable std::thread would terminate the program.
    for (std::thread& worker : workers)
        worker.join();
    ASSERT_TRUE(allFinished);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(poolTooLarge.load(), 0);
    // Connections still being opened count towards the maximum too, so no more than two threads
    // may be in the connect step together.
    EXPECT_LE(m_fs->mostConnectingAtOnce(), 2);
    EXPECT_LE(m_fs->numberOfHandles(), 1); // only the persistent one stays
}

TEST_F(KSHandlePoolTest, AConnectStepThatThrowsGivesItsPlaceUnderTheMaximumBack)
{
    m_fs->setMaxConnections(1);
    m_fs->throwOnNextConnect();
    QString error;
    EXPECT_THROW(m_fs->getFileHandle(error), std::runtime_error);
    EXPECT_EQ(m_fs->numberOfHandles(), 0);
    // If the failed connect had kept its place, the pool with a maximum of 1 would look full and
    // this call would return no handle.
    const HandlePtr handle = m_fs->getFileHandle(error);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(echoes(handle));
}

// --- Killing --------------------------------------------------------------------------------

// Whether the kill wakes the waiter, and how long a wait step is: without the wake-up the
// waiter stops at the end of its current step.
struct KillCase {
    bool wakes;
    std::chrono::milliseconds interval;
};

class KSHandlePoolKillTest : public KSHandlePoolTest, public ::testing::WithParamInterface<KillCase> {
};

TEST_P(KSHandlePoolKillTest, AnOperationKilledWhileWaitingAnswersKilled)
{
    m_fs->setMaxConnections(1);
    m_fs->setHandleWaitInterval(GetParam().interval);
    QString error;
    const HandlePtr busy = m_fs->getFileHandle(error);
    ASSERT_TRUE(busy);
    PoolOperation waiting(*m_fs);
    waiting.setWakesWaiters(GetParam().wakes);
    AllocatingWorker worker(waiting, *m_fs);
    ASSERT_TRUE(ksSpinUntil([&] { return waiting.countReports(waitingText(1)) >= 1; }, kBound));
    // The operation holds no handle yet, so this changes its status and, depending on the case,
    // wakes the waiter.
    waiting.kill();
    ASSERT_TRUE(worker.finishes());
    EXPECT_EQ(worker.result(), KSResultCode::Killed);
    EXPECT_FALSE(waiting.targetHandle());
    // The handle in use is not touched, and a killed operation takes none later.
    EXPECT_TRUE(busy->isValidHandle());
    // Makes an idle handle available. The next call must still answer killed, which shows that the
    // status decides even when no waiting would be needed.
    m_fs->handleReleased(busy);
    EXPECT_EQ(waiting.allocateHandle(), KSResultCode::Killed);
    EXPECT_FALSE(waiting.targetHandle());
    EXPECT_EQ(m_fs->connectCalls(), 1);
}

// The ten-minute step can pass only through the wake-up, since the test waits just 10 seconds. The
// 30 ms step has no wake-up and relies on the status being looked at after each step.
INSTANTIATE_TEST_SUITE_P(KSHandlePool, KSHandlePoolKillTest,
                         ::testing::Values(KillCase{true, std::chrono::minutes(10)}, KillCase{false, 30ms}));

TEST_F(KSHandlePoolSilentTest, AWorkerBlockedInAReceiveReturnsWhenTheMainThreadKillsTheOperation)
{
    PoolOperation operation(*m_fs);
    ASSERT_EQ(operation.allocateHandle(), KSResultCode::Done);
    const HandlePtr handle = operation.targetHandle();
    {
        // The inner block joins the worker before the handle is examined, so no receive is still
        // running on it.
        ReceivingWorker worker(handle, m_listener);
        ASSERT_TRUE(worker.isBlockedInReceive());
        operation.kill();
        ASSERT_TRUE(worker.returns());
        EXPECT_TRUE(worker.receiveFailed());
    }
    EXPECT_FALSE(handle->isValidHandle());
    // The operation gives the dead handle back: it leaves the pool, and the next one is new.
    operation.releaseHandle();
    EXPECT_EQ(m_fs->numberOfHandles(), 0);
    PoolOperation next(*m_fs);
    ASSERT_EQ(next.allocateHandle(), KSResultCode::Done);
    // The test still holds the old handle, so a new object cannot share its address and the
    // comparison is reliable.
    EXPECT_NE(next.targetHandle(), handle);
    EXPECT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 1; }, kBound));
}

TEST_F(KSHandlePoolSilentTest, KillingTheStartUpClosesTheStartUpConnection)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(m_listener.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Built directly, not through getFileHandle(), so it does not come from the pool's own
    // allocation. The file system has to be told about it before its kill can reach it.
    const HandlePtr startUp = m_fs->newFileHandle(fd, fd);
    m_fs->setInitSocketHandle(startUp);
    EXPECT_EQ(m_fs->initSocket(), fd);
    {
        ReceivingWorker worker(startUp, m_listener);
        ASSERT_TRUE(worker.isBlockedInReceive());
        m_fs->deallocateHandle();
        ASSERT_TRUE(worker.returns());
        EXPECT_TRUE(worker.receiveFailed());
    }
    EXPECT_EQ(m_fs->loadStatus(), 0);
    // The kill leaves no descriptor to report, so initSocket() goes from the socket's number to
    // -1.
    EXPECT_EQ(m_fs->initSocket(), -1);
    m_fs->setInitSocketHandle(nullptr);
    m_fs->reallyDeallocateHandle(); // nothing left to close
    EXPECT_EQ(m_fs->loadStatus(), 0);
}

// The operation class itself on the pool: its kill (from the main thread, under the progress
// lock, as the process panel does it) ends a wait for a handle and a blocked receive.
TEST_F(KSHandlePoolSilentTest, AnOperationObjectsKillEndsItsWaitAndItsBlockedReceive)
{
    m_fs->setMaxConnections(1);
    m_fs->setHandleWaitInterval(10min);
    // Takes the only place in the pool, so the second operation has to wait, and supplies the
    // handle for the receive test further down.
    KSConnection holder(QString(), m_fs.get());
    ASSERT_EQ(holder.allocateHandle(), KSResultCode::Done);
    const HandlePtr handle = holder.targetHandle();
    ASSERT_TRUE(handle);

    KSConnection waiting(QString(), m_fs.get());
    // 0 stands for no answer yet; the loop below waits for it to change.
    std::atomic<int> waitResult{0};
    std::thread waiter([&] { waitResult.store(waiting.allocateHandle()); });
    const bool sawWaiting = ksSpinUntil(
        [&] {
            // The worker updates the message index and its argument while this thread polls, so
            // both are read together under the progress lock.
            QMutexLocker lock(&KSProgressLock::mutex());
            return waiting.opMSGInd() == 11 && waiting.stringArg() == waitingText(1);
        },
        kBound);
    if (sawWaiting) {
        QMutexLocker lock(&KSProgressLock::mutex());
        waiting.deallocateHandle();
    }
    const bool waitEnded = sawWaiting && ksSpinUntil([&] { return waitResult.load() != 0; }, kBound);
    // Also reached when the waiting text was not seen. Closing the pool lets the join below
    // return, and the failure is asserted only after it.
    if (!waitEnded)
        m_fs->closeConnection(); // ends the wait of a faulty kill
    waiter.join();
    ASSERT_TRUE(waitEnded);
    EXPECT_EQ(waitResult.load(), KSResultCode::Killed);
    EXPECT_FALSE(waiting.targetHandle());

    {
        ReceivingWorker worker(handle, m_listener);
        ASSERT_TRUE(worker.isBlockedInReceive());
        {
            QMutexLocker lock(&KSProgressLock::mutex());
            holder.deallocateHandle();
        }
        ASSERT_TRUE(worker.returns());
        EXPECT_TRUE(worker.receiveFailed());
    }
    holder.releaseHandle();
    EXPECT_EQ(m_fs->numberOfHandles(), 0);
    EXPECT_FALSE(handle->isValidHandle());
}

// --- Idle time-out --------------------------------------------------------------------------

TEST_F(KSHandlePoolTest, TheTimeOutCheckClosesOnlyIdlePersistentHandlesThatTimedOut)
{
    // Raised to three so that all the handles taken below are persistent and only their age and
    // state tell them apart.
    m_fs->setMaxPersistentConnections(3);
    m_fs->setPersistentConnTimeout(1);
    QString error;
    const HandlePtr oldIdle = m_fs->getFileHandle(error);
    const HandlePtr oldInUse = m_fs->getFileHandle(error);
    const HandlePtr freshIdle = m_fs->getFileHandle(error);
    ASSERT_TRUE(oldIdle && oldInUse && freshIdle);
    m_fs->handleReleased(oldIdle);
    m_fs->handleReleased(freshIdle);
    const qint64 now = KSFileHandle::currentTime();
    // With a time-out of 1, an age of 61 is too old and 30 is not. The handle in use is by far the
    // oldest, at 3600, to show that use protects it whatever its age.
    oldIdle->setLastTouched(now - 61);
    oldInUse->setLastTouched(now - 3600);
    freshIdle->setLastTouched(now - 30);

    // Not while an operation runs against the file system.
    const auto cell = std::make_shared<KSProcessEntry>();
    m_fs->addOpCell(cell);
    m_fs->_checkPersConnTimeouts();
    EXPECT_EQ(m_fs->numberOfHandles(), 3);
    EXPECT_TRUE(oldIdle->isValidHandle());
    m_fs->removeOpCell(cell);

    m_fs->_checkPersConnTimeouts();
    EXPECT_FALSE(oldIdle->isValidHandle());
    EXPECT_TRUE(oldInUse->isValidHandle());
    EXPECT_TRUE(freshIdle->isValidHandle());
    // The one that timed out is gone and the other two keep their order in the pool.
    EXPECT_EQ(m_fs->fileHandles(), (QList<HandlePtr>{oldInUse, freshIdle}));
    EXPECT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 2; }, kBound));
}

TEST_F(KSHandlePoolTest, TheTimerRunsTheCheckEveryTimeOutSeconds)
{
    KSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("KSPersistentConnTimeout"), 1}});
    // A second file system is needed: the fixture's one was constructed with a time-out of 600,
    // and its timer was set up from that.
    LoopbackFileSystem fs(m_listener.port());
    ASSERT_TRUE(fs.persConnTimer());
    EXPECT_TRUE(fs.persConnTimer()->isActive());
    EXPECT_EQ(fs.persConnTimer()->interval(), 1000);
    EXPECT_EQ(fs.persistentConnTimeout(), 1);
    QString error;
    const HandlePtr handle = fs.getFileHandle(error);
    ASSERT_TRUE(handle && handle->isPersistent());
    fs.handleReleased(handle);
    handle->setLastTouched(KSFileHandle::currentTime() - 120);
    // The check is not called by hand here. Spinning the event loop lets the timer fire, and the
    // handle, aged by 120, is closed on one of its runs.
    EXPECT_TRUE(ksSpinUntil([&] { return !handle->isValidHandle(); }, kBound));
    EXPECT_EQ(fs.numberOfHandles(), 0);
}

// --- Limits from the user defaults ----------------------------------------------------------

struct LimitCase {
    int maxConnections;
    int maxPersistent;
    // What the file system should make of the two settings: at least one connection, and
    // persistent handles between none and that maximum.
    int expectedMax;
    int expectedPersistent;
};

class KSHandlePoolLimitTest : public KSHandlePoolTest, public ::testing::WithParamInterface<LimitCase> {
};

TEST_P(KSHandlePoolLimitTest, TheLimitsComeFromTheUserDefaults)
{
    const LimitCase& c = GetParam();
    KSUserDefaults::standardUserDefaults().registerDefaults(
        {{QStringLiteral("KSMaxConnections"), c.maxConnections},
         {QStringLiteral("KSMaxPersistentConnections"), c.maxPersistent},
         {QStringLiteral("KSPersistentConnTimeout"), 7}});
    const LoopbackFileSystem fs(m_listener.port());
    EXPECT_EQ(fs.maxConnections(), c.expectedMax);
    EXPECT_EQ(fs.maxPersistentConnections(), c.expectedPersistent);
    EXPECT_EQ(fs.persistentConnTimeout(), 7);
    EXPECT_EQ(fs.separatorString(), QStringLiteral("/"));
}

// The cases are values taken as they are, a maximum of 0 raised to 1 with the persistent 3 cut to
// match, a persistent -1 raised to 0, and a persistent 9 cut to the maximum of 2.
INSTANTIATE_TEST_SUITE_P(KSHandlePool, KSHandlePoolLimitTest,
                         ::testing::Values(LimitCase{5, 2, 5, 2}, LimitCase{0, 3, 1, 1}, LimitCase{3, -1, 3, 0},
                                           LimitCase{2, 9, 2, 2}));

TEST_F(KSHandlePoolTest, AMaximumBelowOneBecomesOne)
{
    m_fs->setMaxConnections(0);
    EXPECT_EQ(m_fs->maxConnections(), 1);
    QString error;
    EXPECT_TRUE(m_fs->getFileHandle(error));
}

// --- Closing the connection -----------------------------------------------------------------

TEST_F(KSHandlePoolSilentTest, ClosingTheConnectionClosesEveryHandleAndStopsTheTimer)
{
    // Two persistent handles are allowed so that the released one stays open and idle. The close
    // then meets one idle handle and one in the middle of a receive.
    m_fs->setMaxPersistentConnections(2);
    PoolOperation running(*m_fs);
    ASSERT_EQ(running.allocateHandle(), KSResultCode::Done);
    const HandlePtr inUse = running.targetHandle();
    QString error;
    const HandlePtr idle = m_fs->getFileHandle(error);
    ASSERT_TRUE(idle);
    m_fs->handleReleased(idle);
    ASSERT_NE(inUse, idle);
    ASSERT_TRUE(idle->isValidHandle());
    // Both connections must have been accepted first, or the later wait for 0 open peers could
    // succeed too early.
    ASSERT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 2; }, kBound));

    {
        ReceivingWorker worker(inUse, m_listener);
        ASSERT_TRUE(worker.isBlockedInReceive());
        m_fs->closeConnection();
        ASSERT_TRUE(worker.returns());
        EXPECT_TRUE(worker.receiveFailed());
    }
    EXPECT_FALSE(idle->isValidHandle());
    EXPECT_FALSE(inUse->isValidHandle());
    EXPECT_EQ(m_fs->numberOfHandles(), 0);
    EXPECT_EQ(m_fs->persConnTimer(), nullptr);
    EXPECT_TRUE(m_fs->poolIsClosed());
    EXPECT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 0; }, kBound));

    // The operation still running gives its handle back and gets no new one.
    running.releaseHandle();
    EXPECT_FALSE(m_fs->getFileHandle(error));
    // The operation itself was not killed and its status is still 1; the closed pool alone makes
    // it answer killed, so its worker can end.
    EXPECT_EQ(running.allocateHandle(), KSResultCode::Killed);
    // Only the two connections from the start were made: neither request after the close reached
    // the connect step.
    EXPECT_EQ(m_fs->connectCalls(), 2);
}

TEST_F(KSHandlePoolTest, ClosingTheConnectionEndsTheWaitOfAnOperation)
{
    m_fs->setMaxConnections(1);
    m_fs->setHandleWaitInterval(10min);
    QString error;
    const HandlePtr busy = m_fs->getFileHandle(error);
    ASSERT_TRUE(busy);
    PoolOperation waiting(*m_fs);
    AllocatingWorker worker(waiting, *m_fs);
    ASSERT_TRUE(ksSpinUntil([&] { return waiting.countReports(waitingText(1)) == 1; }, kBound));
    m_fs->closeConnection();
    ASSERT_TRUE(worker.finishes());
    // The waiter ends well before its ten-minute step is over, so closing has to wake it. The
    // handle held by the test is closed too, although it is in use.
    EXPECT_EQ(worker.result(), KSResultCode::Killed);
    EXPECT_FALSE(busy->isValidHandle());
}

TEST_F(KSHandlePoolTest, DestroyingTheFileSystemClosesItsHandles)
{
    QString error;
    // This reference keeps the handle object alive past the file system, so its state can still be
    // checked after the reset.
    const HandlePtr idle = m_fs->getFileHandle(error);
    ASSERT_TRUE(idle);
    m_fs->handleReleased(idle);
    ASSERT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 1; }, kBound));
    m_fs.reset();
    EXPECT_FALSE(idle->isValidHandle());
    EXPECT_TRUE(ksSpinUntil([&] { return m_listener.openPeers() == 0; }, kBound));
}

} // namespace
