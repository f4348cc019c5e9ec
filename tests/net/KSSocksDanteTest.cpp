/*
 * Runs the SOCKS client over real sockets, against a Dante server for the normal exchanges and
 * against a scripted peer for replies that are split, cut short or missing. The Dante tests share
 * one server for the suite, while each test gets its own defaults and addressing and sets a
 * destination before it sends a request. The scripted tests give the peer a list of byte pieces
 * and check how the client assembles them or gives up. A failed exchange closes its handle, so
 * each exchange starts with a new one.
 */
#include "KSDanteServer.h"
#include "KSFixtureSupport.h"
#include "KSTestListener.h"

#include "engine/KSFileHandle.h"
#include "net/KSHostAddressing.h"
#include "net/KSSocksClient.h"
#include "util/KSUserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {
sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    return address;
}

// One read on a stream may return fewer bytes than asked for, so this asks for the remainder until
// n bytes are in. It stops at a failed or empty read and returns what it has; the caller's
// comparison then fails on the short result.
QByteArray readExactly(KSFileHandle& handle, qsizetype n)
{
    QByteArray bytes;
    while (bytes.size() < n) {
        const std::optional<QByteArray> part = handle.readWithBufLength(n - bytes.size(), false, false);
        if (!part || part->isEmpty())
            break;
        bytes.append(*part);
    }
    return bytes;
}

bool runningInCI()
{
    return ksFixtureRunningInCI();
}

class SocksThroughDanteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dante = new KSDanteServer; }
    static void TearDownTestSuite()
    {
        delete s_dante;
        s_dante = nullptr;
    }

    void SetUp() override
    {
        // The test body runs in neither case, since FAIL and GTEST_SKIP both return from SetUp. In
        // CI a missing server is a failure, so the suite cannot pass there just by skipping.
        if (!s_dante->isRunning()) {
            const std::string why = s_dante->whyNotRunning().toStdString();
            std::fprintf(stderr, "The Dante SOCKS server could not be started: %s\n", why.c_str());
            if (runningInCI())
                FAIL() << "The Dante SOCKS server could not be started: " << why;
            GTEST_SKIP() << "The Dante SOCKS server could not be started: " << why;
        }
        ASSERT_TRUE(m_dir.isValid());
        m_defaults = std::make_unique<KSUserDefaults>(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_defaults->registerDefaults({
            {QStringLiteral("KSUseSocksProxy"), QStringLiteral("YES")},
            {QStringLiteral("KSSocksProxyServer"), QStringLiteral("localhost")},
            {QStringLiteral("KSDefaultSocksPort"), QString::number(s_dante->port())},
            {QStringLiteral("KSSocksUserId"), QStringLiteral("tester")},
            {QStringLiteral("KSNameResolution"), QStringLiteral("1")},
            {QStringLiteral("KSNoSocksDomains"), QStringLiteral("")},
            {QStringLiteral("KSNoSocksOnLocalNetwork"), QStringLiteral("NO")},
        });
        m_addressing = std::make_unique<KSHostAddressing>(*m_defaults, QList<KSNetworkAddress>{},
                                                          QStringLiteral("not-this-machine.invalid"));
    }

    // The socket goes to addressStruct(), which holds the proxy's port, while the real destination
    // travels inside the request from socksLoginBuffer(). Call setRemoteHostName and
    // setAddressInfo first, because both are read from m_addressing here.
    KSSocksClient::Outcome connectThroughProxy(KSFileHandle& handle, KSSocksRequest::Exchange kind)
    {
        return KSSocksClient::exchange(handle, m_addressing->addressStruct(), m_addressing->socksLoginBuffer(), kind,
                                       m_addressing->remoteHostName(), m_addressing->socksProxyServer(), 10);
    }

    static void expectEcho(KSFileHandle& handle)
    {
        const QByteArray message("through the proxy\r\n");
        ASSERT_EQ(handle.writeData(message), message.size());
        EXPECT_EQ(readExactly(handle, message.size()), message);
    }

    static KSDanteServer* s_dante;
    QTemporaryDir m_dir;
    std::unique_ptr<KSUserDefaults> m_defaults;
    std::unique_ptr<KSHostAddressing> m_addressing;
};

KSDanteServer* SocksThroughDanteTest::s_dante = nullptr;
} // namespace

TEST_F(SocksThroughDanteTest, ConnectRelaysBytesToTheDestination)
{
    KSTestListener echo("127.0.0.1");
    ASSERT_TRUE(echo.isListening());
    m_addressing->setRemoteHostName(QStringLiteral("127.0.0.1"));
    ASSERT_EQ(m_addressing->setAddressInfo(echo.port()), QString());
    ASSERT_TRUE(m_addressing->usesSocks());
    // The socket address must be the proxy's; with the echo listener's port here the bytes would
    // come back without any proxy involved and the test would prove nothing.
    ASSERT_EQ(ntohs(m_addressing->addressStruct().sin_port), s_dante->port());

    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    ASSERT_TRUE(handle) << qPrintable(error);
    const KSSocksClient::Outcome outcome = connectThroughProxy(*handle, KSSocksRequest::Exchange::ControlConnect);
    ASSERT_TRUE(outcome.ok) << qPrintable(outcome.error) << " code " << int(outcome.reply.code);
    EXPECT_EQ(outcome.reply.code, KSSocksRequest::Granted);
    expectEcho(*handle);
    // The listener counts a connection before it echoes, so the count is settled once the echoed
    // bytes have arrived.
    EXPECT_EQ(echo.acceptedCount(), 1);
}

TEST_F(SocksThroughDanteTest, ARefusedDestinationFailsWithTheExchangesText)
{
    const KSRefusingPort refusing("127.0.0.1");
    const quint16 closed = refusing.port();
    m_addressing->setRemoteHostName(QStringLiteral("127.0.0.1"));
    ASSERT_EQ(m_addressing->setAddressInfo(closed), QString());
    struct Case {
        KSSocksRequest::Exchange kind;
        QString text;
        int result;
    };
    // Both kinds get the same reply code from the proxy; the kind alone decides the text and the
    // result, 6 for the control connection and 2 for the shell.
    const Case cases[] = {
        {KSSocksRequest::Exchange::ControlConnect, QStringLiteral("SOCKS CONNECT ERROR"), 6},
        {KSSocksRequest::Exchange::ShellConnect,
         QStringLiteral("SOCKS ERROR: request to connect to 127.0.0.1 rejected by SOCKS server localhost"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        auto handle = KSSocksClient::newSocketHandle(error);
        ASSERT_TRUE(handle);
        const KSSocksClient::Outcome outcome = connectThroughProxy(*handle, c.kind);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.reply.complete);
        EXPECT_EQ(outcome.reply.code, KSSocksRequest::RejectedOrFailed);
        EXPECT_EQ(outcome.error, c.text);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_FALSE(handle->isValidHandle()) << "the socket is closed after a failure";
    }
}

// A SOCKS bind is answered twice on the same connection. The first reply announces where the proxy
// listens, and the second comes only after a peer has connected there; from then on the handle
// carries the peer's bytes. Reading the second reply before the connect would therefore just wait
// for the time-out.
TEST_F(SocksThroughDanteTest, BindAcceptsTheServersConnection)
{
    m_addressing->setRemoteHostName(QStringLiteral("127.0.0.1"));
    ASSERT_EQ(m_addressing->setAddressInfo(21), QString());
    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(KSSocksClient::connectHandle(*handle, m_addressing->addressStruct(), 10, error)) << qPrintable(error);
    ASSERT_TRUE(KSSocksClient::sendRequest(*handle, m_addressing->socksBindBuffer()));
    const KSSocksRequest::Reply listening = KSSocksClient::readReply(*handle, 10);
    ASSERT_TRUE(listening.isGranted()) << "code " << int(listening.code);
    ASSERT_NE(listening.port, 0);
    const QString portCommand = KSSocksRequest::portCommand(listening);
    EXPECT_TRUE(portCommand.startsWith(QStringLiteral("PORT "))) << qPrintable(portCommand);

    // The "server" connects to the address the proxy announced, as an FTP server would.
    sockaddr_in announced{};
    announced.sin_family = AF_INET;
    // The reply keeps port and address in network byte order, so they go into the sockaddr_in
    // without htons.
    announced.sin_port = listening.port;
    announced.sin_addr.s_addr = listening.address != 0 ? listening.address : inet_addr("127.0.0.1");
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(server, reinterpret_cast<const sockaddr*>(&announced), sizeof announced), 0);

    const KSSocksRequest::Reply connected = KSSocksClient::readReply(*handle, 10);
    EXPECT_TRUE(connected.isGranted()) << "code " << int(connected.code);
    const QByteArray data("data connection bytes");
    ASSERT_EQ(::send(server, data.constData(), size_t(data.size()), MSG_NOSIGNAL), data.size());
    EXPECT_EQ(readExactly(*handle, data.size()), data);
    ::close(server);
}

// A peer that plays a broken proxy: sends the given bytes, in the given pieces, then closes
// or keeps the connection open. Only a broken server can produce these replies.
namespace {
class ScriptedPeer {
public:
    // Binding and listening finish before the thread starts, so port() is valid when the
    // constructor returns and a client can connect even if the thread has not reached accept yet.
    ScriptedPeer(std::vector<QByteArray> pieces, bool closeAfter) : m_pieces(std::move(pieces)), m_closeAfter(closeAfter)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 1);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            // The request is read before replying: on Linux, closing a socket with unread input
            // sends a reset, which could destroy the reply before the client reads it. The
            // requests used here are 10 bytes long.
            char request[64];
            (void)::recv(client, request, sizeof request, 0);
            for (const QByteArray& piece : m_pieces) {
                (void)::send(client, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
                // TCP keeps no message borders; the pause makes it likely that the client sees
                // each piece as a separate read.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!m_closeAfter) {
                pollfd wait{client, POLLIN, 0};
                (void)::poll(&wait, 1, 30000); // until the client goes
            }
            ::close(client);
        });
    }
    // The thread first waits in accept, so a test must connect to its peer before the peer goes
    // out of scope. The listening socket is closed after the join, because the thread still uses
    // m_fd.
    ~ScriptedPeer()
    {
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    std::vector<QByteArray> m_pieces;
    bool m_closeAfter;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

KSSocksClient::Outcome exchangeWith(ScriptedPeer& peer, KSSocksRequest::Exchange kind, KSFileHandle& handle, int timeout)
{
    const QByteArray request = KSSocksRequest::build(KSSocksRequest::Connect, htons(21), inet_addr("10.0.0.5"),
                                                     QStringLiteral("u")).bytes;
    return KSSocksClient::exchange(handle, loopback(peer.port()), request, kind, QStringLiteral("files"),
                                   QStringLiteral("proxy"), timeout);
}
} // namespace

TEST(KSSocksClient, ReadsAReplyThatArrivesInPieces)
{
    // Together the pieces form one 8-byte reply: a zero byte, code 0x5a which is 90 for granted,
    // port 0x0015 which is 21, and address 10.0.0.1. The client must keep reading until it has all
    // eight.
    ScriptedPeer peer({QByteArray::fromHex("005a"), QByteArray::fromHex("0015"), QByteArray::fromHex("0a000001")}, false);
    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    const KSSocksClient::Outcome outcome = exchangeWith(peer, KSSocksRequest::Exchange::ControlConnect, *handle, 10);
    EXPECT_TRUE(outcome.ok) << qPrintable(outcome.error);
    EXPECT_EQ(outcome.reply.address, inet_addr("10.0.0.1"));
    // The peer waits in poll until the client closes; closing here lets its destructor join
    // without running into the 30 second limit.
    handle->closeFile();
}

TEST(KSSocksClient, AReplyCutShortByTheProxyFails)
{
    struct Case {
        KSSocksRequest::Exchange kind;
        QString text;
    };
    const Case cases[] = {
        {KSSocksRequest::Exchange::ControlConnect, QStringLiteral("SOCKS CONNECT ERROR")},
        {KSSocksRequest::Exchange::ShellConnect, QStringLiteral("SOCKS ERROR: Server failed to respond")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The second byte already says granted, yet the reply must not count while it is
        // incomplete.
        ScriptedPeer peer({QByteArray::fromHex("005a00")}, true); // three bytes, then the end
        QString error;
        auto handle = KSSocksClient::newSocketHandle(error);
        const KSSocksClient::Outcome outcome = exchangeWith(peer, c.kind, *handle, 10);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.reply.complete);
        EXPECT_EQ(outcome.error, c.text);
        EXPECT_FALSE(handle->isValidHandle());
    }
}

TEST(KSSocksClient, AProxyThatNeverAnswersTimesOut)
{
    // One byte arrives and the connection stays open, so only the time-out of 1 can end the wait.
    // The error is the same as for a reply cut short.
    ScriptedPeer peer({QByteArray::fromHex("00")}, false);
    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    const KSSocksClient::Outcome outcome = exchangeWith(peer, KSSocksRequest::Exchange::ShellConnect, *handle, 1);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, QStringLiteral("SOCKS ERROR: Server failed to respond"));
}

TEST(KSSocksClient, AKillEndsAWaitForTheReply)
{
    ScriptedPeer peer({}, false); // accepts, reads the request, never answers
    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    ASSERT_TRUE(KSSocksClient::connectHandle(*handle, loopback(peer.port()), 10, error)) << qPrintable(error);
    ASSERT_TRUE(KSSocksClient::sendRequest(*handle, QByteArray::fromHex("0401001501020304 7500")));
    std::atomic<bool> returned{false};
    KSSocksRequest::Reply reply;
    std::thread worker([&] {
        reply = KSSocksClient::readReply(*handle, 0); // no time-out: only the kill ends it
        returned = true;
    });
    // Closing before the worker is inside the read would miss the case under test, so this waits
    // until a call is in flight. The returned flag ends the loop if readReply comes back early.
    while (handle->callsInFlight() == 0 && !returned)
        std::this_thread::yield();
    handle->closeFile();
    worker.join();
    EXPECT_FALSE(reply.complete);
    EXPECT_FALSE(handle->isValidHandle());
}

TEST(KSSocksClient, AnUnreachableProxyIsAFailedConnection)
{
    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    const KSRefusingPort refusing("127.0.0.1");
    const KSSocksClient::Outcome outcome =
        KSSocksClient::exchange(*handle, loopback(refusing.port()), QByteArray::fromHex("0401001501020304 7500"),
                                KSSocksRequest::Exchange::ControlConnect, QStringLiteral("files"), QStringLiteral("proxy"), 5);
    EXPECT_FALSE(outcome.ok);
    // 6 is also the result of a control connection that the proxy rejects.
    EXPECT_EQ(outcome.result, 6);
    EXPECT_FALSE(outcome.error.isEmpty()) << "the system's reason";
}
