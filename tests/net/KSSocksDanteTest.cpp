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

bool canConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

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

// Runs the server in the foreground as a child with its output in the log file. A plain
// fork and exec, which the thread sanitizer follows (it loses track after a vfork-style spawn).
pid_t startServer(const QString& program, const QString& config, const QString& pidFile, const QString& logFile)
{
    const QByteArray programBytes = program.toLocal8Bit();
    const QByteArray configBytes = config.toLocal8Bit();
    const QByteArray pidBytes = pidFile.toLocal8Bit();
    const int log = ::open(logFile.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        const char* argv[] = {programBytes.constData(), "-f", configBytes.constData(), "-p", pidBytes.constData(),
                              "-N", "1", nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(log);
    return pid;
}

bool runningInCI()
{
    const char* ci = std::getenv("CI");
    return ci && QByteArray(ci) == "true";
}

// A real Dante SOCKS server on a free loopback port, run in the foreground as a child of the
// test program for the whole suite.
class DanteServer {
public:
    DanteServer()
    {
        const QString program = QStringLiteral("/usr/sbin/danted");
        if (!QFile::exists(program)) {
            m_why = QStringLiteral("%1 is not installed (Debian package dante-server)").arg(program);
            return;
        }
        if (!m_dir.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        m_port = ksUnusedPort("127.0.0.1");
        const bool root = ::geteuid() == 0;
        QByteArray config = QByteArray("logoutput: stderr\n")
                            + "internal: 127.0.0.1 port = " + QByteArray::number(m_port) + "\n"
                            + "external: lo\n"
                              "socksmethod: none\n"
                              "clientmethod: none\n";
        if (root)
            config += "user.privileged: root\nuser.unprivileged: nobody\n";
        config += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                  "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect bind\n}\n"
                  "socks pass {\n  from: 0.0.0.0/0 to: 127.0.0.0/8\n  command: bindreply\n}\n";
        QFile file(m_dir.filePath(QStringLiteral("danted.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
            m_why = QStringLiteral("cannot write danted.conf");
            return;
        }
        file.close();
        m_pid = startServer(program, file.fileName(), m_dir.filePath(QStringLiteral("danted.pid")),
                            m_dir.filePath(QStringLiteral("danted.log")));
        if (m_pid < 0) {
            m_why = QStringLiteral("danted could not be started: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Wait until it accepts connections, or until it has ended.
        for (int attempt = 0; attempt < 200; ++attempt) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_why = QStringLiteral("danted ended at once (status %1): %2").arg(QString::number(status), log());
                return;
            }
            if (canConnect(m_port)) {
                m_running = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_why = QStringLiteral("danted is not accepting connections on port %1: %2").arg(QString::number(m_port), log());
    }

    ~DanteServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("danted.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    bool isRunning() const { return m_running; }
    QString whyNotRunning() const { return m_why; }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_why;
};

class SocksThroughDanteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dante = new DanteServer; }
    static void TearDownTestSuite()
    {
        delete s_dante;
        s_dante = nullptr;
    }

    void SetUp() override
    {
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

    static DanteServer* s_dante;
    QTemporaryDir m_dir;
    std::unique_ptr<KSUserDefaults> m_defaults;
    std::unique_ptr<KSHostAddressing> m_addressing;
};

DanteServer* SocksThroughDanteTest::s_dante = nullptr;
} // namespace

TEST_F(SocksThroughDanteTest, ConnectRelaysBytesToTheDestination)
{
    KSTestListener echo("127.0.0.1");
    ASSERT_TRUE(echo.isListening());
    m_addressing->setRemoteHostName(QStringLiteral("127.0.0.1"));
    ASSERT_EQ(m_addressing->setAddressInfo(echo.port()), QString());
    ASSERT_TRUE(m_addressing->usesSocks());
    ASSERT_EQ(ntohs(m_addressing->addressStruct().sin_port), s_dante->port());

    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    ASSERT_TRUE(handle) << qPrintable(error);
    const KSSocksClient::Outcome outcome = connectThroughProxy(*handle, KSSocksRequest::Exchange::ControlConnect);
    ASSERT_TRUE(outcome.ok) << qPrintable(outcome.error) << " code " << int(outcome.reply.code);
    EXPECT_EQ(outcome.reply.code, KSSocksRequest::Granted);
    expectEcho(*handle);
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
            char request[64];
            (void)::recv(client, request, sizeof request, 0);
            for (const QByteArray& piece : m_pieces) {
                (void)::send(client, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!m_closeAfter) {
                pollfd wait{client, POLLIN, 0};
                (void)::poll(&wait, 1, 30000); // until the client goes
            }
            ::close(client);
        });
    }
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
    ScriptedPeer peer({QByteArray::fromHex("005a"), QByteArray::fromHex("0015"), QByteArray::fromHex("0a000001")}, false);
    QString error;
    auto handle = KSSocksClient::newSocketHandle(error);
    const KSSocksClient::Outcome outcome = exchangeWith(peer, KSSocksRequest::Exchange::ControlConnect, *handle, 10);
    EXPECT_TRUE(outcome.ok) << qPrintable(outcome.error);
    EXPECT_EQ(outcome.reply.address, inet_addr("10.0.0.1"));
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
    EXPECT_EQ(outcome.result, 6);
    EXPECT_FALSE(outcome.error.isEmpty()) << "the system's reason";
}
