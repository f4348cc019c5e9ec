// Shell connections over the rexec service: the request bytes and the server's answers
// (scripted peers), SOCKS 4 through Dante and a refusing proxy, requests refused before they
// are sent, and logins to a real in.rexecd for every shell of the matrix.
#include "shell/CommandParser.h"
#include "shell/KSRexecFileHandle.h"
#include "shell/KSRexecFileSystemRep.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSUserDefaults.h"

#include "KSDanteServer.h"
#include "KSFixtureGTest.h"
#include "KSLocalShellPeer.h"
#include "KSRexecServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// A scripted peer on 127.0.0.1: accepts one connection and plays its steps, each reading one
// message (a fixed number of bytes, then up to a number of NUL bytes) and answering it with
// the step's bytes. After the last step it closes the connection, or keeps it open until the
// client closes. For what a real server will not do on demand (exact request bytes, a
// refusing proxy, a reply cut short).
class ScriptedPeer {
public:
    // Both counts apply to one message, in this order. {8, 1} takes a SOCKS 4 request: eight
    // header bytes, then the user id up to its NUL. {0, 4} takes a whole rexec request, whose four
    // strings each end in a NUL.
    struct Step {
        int fixedBytes = 0;   // read this many bytes first
        int nulTerminated = 0; // then this many NUL-terminated strings
        QByteArray answer;
        bool reset = false; // after the answer, close with a reset instead of an orderly end
    };

    // listen() is done before the thread starts, so a client may connect as soon as the
    // constructor returns: the kernel queues the connection until serve() accepts it. If a call
    // fails, the port stays 0 and no thread runs.
    ScriptedPeer(QList<Step> steps, bool closeAfter) : m_steps(std::move(steps)), m_closeAfter(closeAfter)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, which makes bind() pick a free one; getsockname() then reads back
        // which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // The thread works on this object's members, so it starts in the body, once the members
        // declared after m_thread are initialised too.
        m_thread = std::thread([this] { serve(); });
    }

    // On Linux, shutdown() makes an accept4() that still waits return with an error, so a peer no
    // client reached can be joined. The listener is closed after the join; closed earlier, its
    // number could go to another descriptor while serve() still uses it.
    ~ScriptedPeer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        // Not joinable after received() has joined it, or when the setup failed and no thread was
        // started.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // Every message read, in order (once the peer is done: after the client closed).
    QList<QByteArray> received()
    {
        // The join makes the list complete and spares it a lock, since serve() has stopped
        // writing. It waits for serve() to return, so a client must have connected and, for a peer
        // that does not close by itself, must have closed its end. A test that expects no
        // connection asks connections() instead.
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }
    // At most 1, as serve() accepts once. Atomic because it may be read without a join, while the
    // thread is still running.
    int connections() const { return m_connections.load(); }

private:
    void serve()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ++m_connections;
        for (const Step& step : std::as_const(m_steps)) {
            QByteArray message;
            char byte = 0;
            bool ended = false;
            // One byte per read(), so nothing of the next message is taken. If read() gives no
            // byte, the || stops there and nothing is appended; otherwise the comma expression
            // appends the byte and yields false, and the loop goes on.
            while (message.size() < step.fixedBytes && !ended)
                ended = ::read(fd, &byte, 1) != 1 || (message.append(byte), false);
            for (int nuls = 0; nuls < step.nulTerminated && !ended;) {
                ended = ::read(fd, &byte, 1) != 1;
                if (!ended) {
                    // NUL bytes stay in the message, the last one included, so a test can compare
                    // the exact bytes sent.
                    message.append(byte);
                    nuls += byte == '\0';
                }
            }
            // A message cut short by the client's close is recorded too, with the bytes that came.
            m_received.append(message);
            if (ended)
                break;
            // An empty answer sends nothing. In the last step of a peer with closeAfter set, it
            // makes the connection end without a status byte.
            if (!step.answer.isEmpty())
                (void)::write(fd, step.answer.constData(), size_t(step.answer.size()));
            if (step.reset) {
                // Lingering switched on with a time of 0 makes close() drop the connection with a
                // reset, so the client's read fails with an error instead of reporting the end of
                // the stream.
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
                ::close(fd);
                // The descriptor is closed already; going on would close its number a second time
                // at the end.
                return;
            }
        }
        if (!m_closeAfter) {
            // Drops whatever the client still sends until it closes. With such a peer, received()
            // therefore returns after the client's end is closed, not before.
            char buffer[256];
            while (::read(fd, buffer, sizeof(buffer)) > 0) {
            }
        }
        ::close(fd);
    }

    QList<Step> m_steps;
    bool m_closeAfter;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    QList<QByteArray> m_received;
    std::atomic<int> m_connections{0};
};

// A shell file system for 127.0.0.1 on a port, with its addressing over defaults of its own
// (no proxy unless the test sets one).
struct RexecClient {
    // Members are destroyed in reverse order: fs goes before the defaults its addressing was made
    // with, and those go before the folder that holds their file.
    QTemporaryDir dir;
    std::unique_ptr<KSUserDefaults> defaults;
    std::shared_ptr<KSRexecFileSystemRep> fs;

    // With problemOut null, a refused user dictionary fails the test; a test that expects the
    // refusal passes a pointer and checks the text itself.
    RexecClient(quint16 port, const QString& user, const QString& password, const QString& shell,
                const QVariantMap& proxyDefaults = {}, QString* problemOut = nullptr,
                const QString& host = QStringLiteral("127.0.0.1"))
    {
        defaults = std::make_unique<KSUserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        // The proxy is off to begin with. insert() replaces the value of an existing key, so a
        // test's YES for KSUseSocksProxy wins over the NO here.
        QVariantMap registered{{QStringLiteral("KSUseSocksProxy"), QStringLiteral("NO")}};
        for (auto it = proxyDefaults.begin(); it != proxyDefaults.end(); ++it)
            registered.insert(it.key(), it.value());
        defaults->registerDefaults(registered);
        fs = std::make_shared<KSRexecFileSystemRep>();
        // The address list is empty and the host name fixed, so neither depends on the machine the
        // test runs on. This comes before the user dictionary, because setUserDict() already
        // reports a SOCKS user id and host name that do not fit a request.
        fs->setHostAddressing(std::make_unique<KSHostAddressing>(*defaults, QList<KSNetworkAddress>{},
                                                                 QStringLiteral("not-this-machine.invalid")));
        const QString problem = fs->setUserDict({{QStringLiteral("RemoteHostName"), host},
                                                 {QStringLiteral("Username"), user},
                                                 {QStringLiteral("remotePassword"), password},
                                                 {QStringLiteral("KSCustomPort"), int(port)}});
        // GoogleTest's ASSERT macros return from the function and do not compile in a constructor,
        // so the check is an EXPECT, which records the failure and goes on.
        if (problemOut)
            *problemOut = problem;
        else
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        fs->setRemoteShell(shell);
    }
};

// The bytes a rexec client sends: four NUL-terminated strings, the first one empty, which asks for
// no separate error connection. request("alice", "pw", "exec /bin/sh -i") is 1 + 6 + 3 + 16 = 26
// bytes.
QByteArray request(const QByteArray& user, const QByteArray& password, const QByteArray& command)
{
    // Each '\0' is appended as a char, which adds one byte; a string literal "\0" would add none.
    return QByteArray(1, '\0') + user + '\0' + password + '\0' + command + '\0';
}

TEST(RexecRequest, CarriesUserPasswordAndTheShellCommand)
{
    // A path with "zsh" anywhere in it gets -if instead of -i. The 0x80 rows show that the rule is
    // about encoded bytes: U+0080 is the byte 80 in Latin-1 and is dropped when it comes first,
    // but c2 80 in UTF-8, where the first byte is c2 and both are sent.
    const struct {
        const char* name;
        QString password;
        QString shell;
        unsigned encoding;
        QByteArray expected;
    } cases[] = {
        {"plain", QStringLiteral("secret"), QStringLiteral("/bin/sh"), KSCharacterEncoding::ISOLatin1,
         request("alice", "secret", "exec /bin/sh -i")},
        {"empty password", QString(), QStringLiteral("/bin/sh"), KSCharacterEncoding::ISOLatin1,
         request("alice", "", "exec /bin/sh -i")},
        {"zsh", QStringLiteral("pw"), QStringLiteral("/bin/zsh"), KSCharacterEncoding::ISOLatin1,
         request("alice", "pw", "exec /bin/zsh -if")},
        {"zsh anywhere in the path", QStringLiteral("pw"), QStringLiteral("/usr/local/bin/zsh5"),
         KSCharacterEncoding::ISOLatin1, request("alice", "pw", "exec /usr/local/bin/zsh5 -if")},
        {"first byte 0x80 dropped", QString(QChar(0x80)) + QStringLiteral("rest"), QStringLiteral("/bin/sh"),
         KSCharacterEncoding::ISOLatin1, request("alice", "rest", "exec /bin/sh -i")},
        {"0x80 elsewhere kept", QStringLiteral("a") + QChar(0x80), QStringLiteral("/bin/sh"),
         KSCharacterEncoding::ISOLatin1, request("alice", "a\x80", "exec /bin/sh -i")},
        {"0x80 in UTF-8 is no first byte 0x80", QString(QChar(0x80)), QStringLiteral("/bin/sh"),
         KSCharacterEncoding::UTF8, request("alice", "\xc2\x80", "exec /bin/sh -i")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status byte 1 refuses the login, so no handle is expected and the peer closes by
        // itself. That is enough here, as the request has been read by then.
        ScriptedPeer peer({{0, 4, QByteArray(1, '\x01')}}, true);
        ASSERT_NE(peer.port(), 0);
        RexecClient client(peer.port(), QStringLiteral("alice"), c.password, c.shell);
        // Set before the request is built, as the password is sent in this encoding.
        client.fs->setCharacterEncoding(c.encoding);
        QString error;
        EXPECT_EQ(client.fs->getRexecSocket(error), nullptr);
        const QList<QByteArray> received = peer.received();
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.first(), c.expected);
    }
}

TEST(RexecRequest, TooLongIsRefusedBeforeAnythingIsSent)
{
    // Four NUL bytes and the three strings fill the 2048-byte request: 2044 bytes of strings
    // go out, one more is refused without a connection.
    const QString command = QStringLiteral("exec /bin/sh -i");
    for (const int total : {2044, 2045}) {
        SCOPED_TRACE(total);
        ScriptedPeer peer({{0, 4, QByteArray(1, '\x01')}}, true);
        // 5 is the length of "alice" and 15 that of the command. For 2044 the password has 2024
        // characters and the request 1 + 6 + 2025 + 16 = 2048 bytes; for 2045 it would be 2049.
        const QString password(total - 5 - int(command.size()), QLatin1Char('p'));
        RexecClient client(peer.port(), QStringLiteral("alice"), password, QStringLiteral("/bin/sh"));
        QString error;
        EXPECT_EQ(client.fs->getRexecSocket(error), nullptr);
        // Just this size reaches the peer. With 2045 nothing connects and received() would wait
        // without end; the peer's destructor ends that wait with its shutdown().
        if (total == 2044) {
            const QList<QByteArray> received = peer.received();
            ASSERT_EQ(received.size(), 1);
            EXPECT_EQ(received.first().size(), 2048);
            EXPECT_EQ(error, QStringLiteral("UNIX Protocol Error"));
        } else {
            EXPECT_EQ(peer.connections(), 0);
            EXPECT_TRUE(error.contains(QLatin1String("too long"))) << error.toStdString();
            EXPECT_FALSE(error.contains(password)) << "the refusal must not show the password";
        }
    }
}

TEST(RexecAnswer, EachOutcomeHasItsMessage)
{
    // The first byte decides: 0 gives a handle, 1 or 0x7f a refusal, whose text does not appear in
    // the error. A connection closed with no byte counts as a refusal too, while a reset gets the
    // message with the host name.
    const struct {
        const char* name;
        QList<ScriptedPeer::Step> steps;
        bool closeAfter;
        bool connects;
        QString error;
    } cases[] = {
        {"status 0", {{0, 4, QByteArray(1, '\0')}}, false, true, QString()},
        {"refused", {{0, 4, QByteArray("\x01Login incorrect.\n")}}, true, false, QStringLiteral("UNIX Protocol Error")},
        {"refused with another byte", {{0, 4, QByteArray("\x7f")}}, true, false, QStringLiteral("UNIX Protocol Error")},
        // in.rexecd's answer to a wrong password.
        {"closed without a status byte", {{0, 4, QByteArray()}}, true, false, QStringLiteral("UNIX Protocol Error")},
        {"reset without a status byte", {{0, 4, QByteArray(), true}}, true, false,
         QStringLiteral("Protocol error, cannot connect to \"127.0.0.1\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.steps, c.closeAfter);
        RexecClient client(peer.port(), QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("/bin/sh"));
        QString error;
        const std::shared_ptr<KSRexecFileHandle> handle = client.fs->getRexecSocket(error);
        EXPECT_EQ(handle != nullptr, c.connects);
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
        if (handle) {
            // One socket carries both directions.
            EXPECT_EQ(handle->readFD(), handle->writeFD());
            // The status 0 peer reads until the client closes. Closing here lets its thread end,
            // so that the destructor's join does not wait.
            handle->closeFile();
        }
    }
}

TEST(RexecAnswer, NobodyListeningCannotConnect)
{
    quint16 port = 0;
    {
        // No client connects, so the destructor at the end of this block stops the accept and
        // closes the listener, after which a connect to the port is refused.
        ScriptedPeer closed({}, true); // takes a port and gives it back
        port = closed.port();
    }
    RexecClient client(port, QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("/bin/sh"));
    QString error;
    EXPECT_EQ(client.fs->getRexecSocket(error), nullptr);
    EXPECT_EQ(error.toStdString(), "Cannot connect to \"127.0.0.1\" using UNIX protocol");
}

TEST(RexecPort, TheExecServiceOr512)
{
    // s_port is an int holding the port in network byte order, so it is cut to 16 bits and
    // converted: 512 is stored as 0x0002 on a little-endian machine.
    const servent* entry = ::getservbyname("exec", "tcp");
    EXPECT_EQ(KSRexecFileSystemRep::protocolPort(), entry ? ntohs(quint16(entry->s_port)) : 512);
    EXPECT_EQ(KSRexecFileSystemRep::servicePort("no-such-service-of-kestrel", 512), 512);
}

// --- Through a SOCKS 4 proxy ---------------------------------------------------------------

QVariantMap socksDefaults(quint16 proxyPort)
{
    return {{QStringLiteral("KSUseSocksProxy"), QStringLiteral("YES")},
            {QStringLiteral("KSSocksProxyServer"), QStringLiteral("localhost")},
            {QStringLiteral("KSDefaultSocksPort"), QString::number(proxyPort)},
            {QStringLiteral("KSSocksUserId"), QStringLiteral("tester")},
            {QStringLiteral("KSNameResolution"), QStringLiteral("1")},
            {QStringLiteral("KSNoSocksDomains"), QStringLiteral("")},
            {QStringLiteral("KSNoSocksOnLocalNetwork"), QStringLiteral("NO")}};
}

TEST(RexecThroughSocks, ARefusingProxyIsReportedWithItsCode)
{
    auto reply = [](quint8 code) {
        // A SOCKS 4 reply has eight bytes: a zero, the result code, then a port and an address,
        // left at zero here.
        QByteArray bytes(8, '\0');
        bytes[1] = char(code);
        return bytes;
    };
    // The SOCKS text and the protocol error form one string with nothing between them, hence
    // "localhostUNIX". 91, 92 and 93 have texts of their own and 95 a general one; 0 and 200 add
    // no SOCKS text. The last reply has three of the eight bytes and counts as no answer, although
    // its code is the 0x5a (90) of a grant.
    const struct {
        const char* name;
        QByteArray reply;
        QString error;
    } cases[] = {
        {"91", reply(91),
         QStringLiteral("SOCKS ERROR: request to connect to 127.0.0.1 rejected by SOCKS server localhostUNIX Protocol Error")},
        {"92", reply(92),
         QStringLiteral("SOCKS ERROR: request rejected because SOCKS server localhost cannot connect to identd on the "
                        "clientUNIX Protocol Error")},
        {"93", reply(93),
         QStringLiteral("SOCKS ERROR: request rejected because the client program and identd report different "
                        "user-idsUNIX Protocol Error")},
        {"95", reply(95), QStringLiteral("SOCKS ERROR: Login procedure failedUNIX Protocol Error")},
        {"0 is no socket", reply(0), QStringLiteral("UNIX Protocol Error")},
        {"above 127 is no socket", reply(200), QStringLiteral("UNIX Protocol Error")},
        {"cut short", QByteArray("\0\x5a\0", 3), QStringLiteral("SOCKS ERROR: Server failed to respondUNIX Protocol Error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy answers and closes without connecting anywhere, so no server is needed on port
        // 512.
        ScriptedPeer proxy({{8, 1, c.reply}}, true);
        RexecClient client(512, QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("/bin/sh"),
                           socksDefaults(proxy.port()));
        // Stops the test if the client would go straight to the target: the proxy would get no
        // connection and received() below would not return.
        ASSERT_TRUE(client.fs->usesSocks());
        QString error;
        EXPECT_EQ(client.fs->getRexecSocket(error), nullptr);
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
        const QList<QByteArray> received = proxy.received();
        // The 15 bytes are the 8 of the header and "tester" with its NUL. Port 512 goes out as 02
        // 00, high byte first. The length is given because a literal without it would end at its
        // first NUL.
        ASSERT_EQ(received.size(), 1);
        // SOCKS 4 CONNECT to 127.0.0.1:512 for user "tester".
        EXPECT_EQ(received.first(), QByteArray("\x04\x01\x02\x00\x7f\x00\x00\x01tester\0", 15));
    }
}

TEST(RexecThroughSocks, AGrantedRequestGoesOnWithTheLoginOnTheSameSocket)
{
    QByteArray granted(8, '\0');
    // 90 is the SOCKS 4 code for a granted request.
    granted[1] = char(90);
    // serve() accepts one connection, so the second step can be played only if the login comes
    // over the socket that carried the SOCKS request.
    ScriptedPeer proxy({{8, 1, granted}, {0, 4, QByteArray(1, '\0')}}, false);
    RexecClient client(512, QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("/bin/sh"),
                       socksDefaults(proxy.port()));
    QString error;
    const std::shared_ptr<KSRexecFileHandle> handle = client.fs->getRexecSocket(error);
    ASSERT_NE(handle, nullptr) << error.toStdString();
    // The proxy reads until the client closes, so this has to come before received(), which would
    // otherwise go on waiting.
    handle->closeFile();
    const QList<QByteArray> received = proxy.received();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(1), request("alice", "pw", "exec /bin/sh -i"));
}

TEST(RexecThroughSocks, AHostNameTooLongForTheRequestIsRefusedBeforeConnecting)
{
    // The script would take a request with two strings, user id and host name. It is not expected
    // to be played, so the test looks at connections() and does not call received().
    ScriptedPeer proxy({{8, 2, QByteArray(8, '\0')}}, true);
    QVariantMap defaults = socksDefaults(proxy.port());
    // The proxy resolves the name, so it goes into the request with the user id.
    defaults.insert(QStringLiteral("KSNameResolution"), QStringLiteral("2"));
    // 900 characters here and 208 in the host name (200 and ".example") are together more than the
    // request takes.
    defaults.insert(QStringLiteral("KSSocksUserId"), QString(900, QLatin1Char('u')));
    QString problem;
    const QString host = QString(200, QLatin1Char('h')) + QStringLiteral(".example");
    // The constructor's setUserDict() reports the problem, but the client object exists all the
    // same, so getRexecSocket() has to refuse on its own as well.
    RexecClient client(512, QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("/bin/sh"), defaults,
                       &problem, host);
    EXPECT_EQ(problem.toStdString(), "The SOCKS user id and the host name are too long for a SOCKS request");
    QString error;
    EXPECT_EQ(client.fs->getRexecSocket(error), nullptr);
    EXPECT_TRUE(error.contains(QLatin1String("too long"))) << error.toStdString();
    EXPECT_EQ(proxy.connections(), 0);
}

// --- A real in.rexecd --------------------------------------------------------------------------

// The shell setting is a path, started as one word: busybox's sh is a link named "sh" to
// busybox (the applet is chosen by the name), in the fixture's folder of the test account.
QString shellPathFor(const QString& shell, const KSRexecServer& server)
{
    if (shell != QLatin1String("busybox sh"))
        return KSLocalShellPeer::program(shell);
    const QString link = server.scratchFolder() + QStringLiteral("/sh");
    QFile::link(QStringLiteral("/bin/busybox"), link);
    return link;
}

// GoogleTest makes a new fixture object for each test, so each shell logs in to a server object of
// its own.
class RexecLogin : public ::testing::TestWithParam<const char*> {
protected:
    KSRexecServer server;
};

TEST_P(RexecLogin, OpensAShellThatAnswersTemplates)
{
    KS_REQUIRE_SERVER(server);
    const QString shell = q(GetParam());
    KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(shell),
                    QStringLiteral("%1 is not installed (scripts/packages.txt)").arg(shell).toStdString());
    RexecClient client(server.port(), server.user(), server.password(), shellPathFor(shell, server));
    QString error;
    // newHandle() goes further than getRexecSocket(): it also waits for the shell's first prompt,
    // so a handle means that the shell takes commands.
    const KSRemoteFileSystemRep::HandlePtr handle = client.fs->newHandle(error);
    ASSERT_NE(handle, nullptr) << error.toStdString() << "\n" << server.log().toStdString();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // The shell reads from a socket, not a terminal, so nothing repeats the commands in its
    // output.
    EXPECT_FALSE(client.fs->commandEcho());
    QVariant answer;
    ASSERT_EQ(CommandParser::runWithConnection(*client.fs, *handle, &answer, QStringLiteral("findhomedir")),
              CommandParser::Success);
    EXPECT_EQ(answer.toString().toStdString(), (server.home() + QLatin1Char('\n')).toStdString());
    // The shell that runs is the one asked for.
    const QString probe = shell == QLatin1String("zsh") ? QStringLiteral("echo $ZSH_NAME")
                          : shell == QLatin1String("bash") ? QStringLiteral("echo $BASH")
                                                           : QStringLiteral("echo ok");
    QString text;
    QString readError;
    // newHandle() returns the base type, while prompt() is called on the derived one, so the cast
    // relies on this file system having made a KSRexecFileHandle.
    ASSERT_EQ(CommandParser::executeCommand(probe + QLatin1Char('\n'), *handle,
                                            std::dynamic_pointer_cast<KSRexecFileHandle>(handle)->prompt(),
                                            client.fs->characterEncoding(), {}, false, true, true, false, false,
                                            &answer, &readError),
              CommandParser::Success);
    text = answer.toString();
    if (shell == QLatin1String("zsh")) {
        // Just the start is compared: four characters for "zsh" and its line feed, ten for
        // "/bin/bash" and its own.
        EXPECT_EQ(text.left(4).toStdString(), "zsh\n");
    } else if (shell == QLatin1String("bash")) {
        EXPECT_EQ(text.left(10).toStdString(), "/bin/bash\n");
    }
    EXPECT_EQ(client.fs->testHandle(*handle), 1);
    handle->shutdownConnection();
}

INSTANTIATE_TEST_SUITE_P(Shells, RexecLogin, ::testing::Values("dash", "bash", "busybox sh", "mksh", "zsh"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest accepts no space in a test name, so "busybox sh" becomes
                             // "busybox_sh".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

TEST(RexecLoginFailure, AWrongPasswordIsAProtocolError)
{
    KSRexecServer server;
    KS_REQUIRE_SERVER(server);
    RexecClient client(server.port(), server.user(), server.password() + QStringLiteral("x"), QStringLiteral("/bin/sh"));
    QString error;
    EXPECT_EQ(client.fs->newHandle(error), nullptr);
    EXPECT_EQ(error.toStdString(), "UNIX Protocol Error");
}

TEST(RexecLoginFailure, AShellThatNeverPromptsFailsWithTheLoginText)
{
    KSRexecServer server;
    KS_REQUIRE_SERVER(server);
    // A "shell" that writes a line and ends: the first prompt never comes.
    const QString script = server.scratchFolder() + QStringLiteral("/no-prompt");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho 'no shell here'\n");
    // close() also flushes what QFile still buffers, so the script is complete before the server
    // runs it.
    file.close();
    // The interpreter opens the script itself, so the account that runs it needs the read
    // permission as well as the execute one.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther |
                        QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(server.handOver(script));
    RexecClient client(server.port(), server.user(), server.password(), script);
    QString error;
    EXPECT_EQ(client.fs->newHandle(error), nullptr);
    EXPECT_EQ(error.toStdString(), "Login to 127.0.0.1 - kestrelrexec Failed:\nThe connection ended before the "
                                   "shell's first prompt. The host wrote: no shell here");
}

TEST(RexecLoginFailure, AShellThatStallsIsEndedByTheKill)
{
    KSRexecServer server;
    KS_REQUIRE_SERVER(server);
    // A "shell" that says it started and then reads for ever without prompting.
    const QString marker = server.scratchFolder() + QStringLiteral("/started");
    const QString script = server.scratchFolder() + QStringLiteral("/stall");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // cat keeps the input open and writes to /dev/null, so the client sees neither a prompt nor an
    // end of the connection. The marker is touched first and tells the test that the server has
    // started the script.
    file.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nexec cat >/dev/null\n").arg(marker).toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther |
                        QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(server.handOver(script));
    RexecClient client(server.port(), server.user(), server.password(), script);
    QString error;
    KSRemoteFileSystemRep::HandlePtr handle;
    // newHandle() blocks while it waits for the prompt, so it runs in a thread of its own. error
    // and handle are shared by reference and must not be read before the join.
    std::thread opener([&] { handle = client.fs->newHandle(error); });
    // The result is kept and asserted after the join: an ASSERT that returned here would destroy a
    // thread not yet joined, which ends the whole program.
    const bool started = ksFixtureWaitUntil([&] { return QFile::exists(marker); }, 20000);
    // The start-up's kill.
    client.fs->deallocateHandle();
    opener.join();
    ASSERT_TRUE(started) << server.log().toStdString();
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Login to 127.0.0.1 - kestrelrexec Failed:\n"))) << error.toStdString();
    EXPECT_EQ(client.fs->initSocketHandle(), nullptr);
}

TEST(RexecThroughDante, LogsInThroughTheProxy)
{
    KSRexecServer server;
    KS_REQUIRE_SERVER(server);
    KSDanteServer dante;
    KS_REQUIRE_SERVER(dante);
    // Here the proxy forwards to a real server, which the scripted ones do not do, so the
    // template's command and its answer both pass through it.
    RexecClient client(server.port(), server.user(), server.password(), QStringLiteral("/bin/dash"),
                       socksDefaults(dante.port()));
    ASSERT_TRUE(client.fs->usesSocks());
    QString error;
    const KSRemoteFileSystemRep::HandlePtr handle = client.fs->newHandle(error);
    ASSERT_NE(handle, nullptr) << error.toStdString() << "\n" << dante.log().toStdString();
    QVariant answer;
    ASSERT_EQ(CommandParser::runWithConnection(*client.fs, *handle, &answer, QStringLiteral("findhomedir")),
              CommandParser::Success);
    EXPECT_EQ(answer.toString().toStdString(), (server.home() + QLatin1Char('\n')).toStdString());
    handle->shutdownConnection();
}

// A login shell that stalls before its first prompt holds the connection until the user's kill
// closes it; the wait then ends with the login text, not a hang.
TEST(ShellLogin, AStalledShellEndsWithTheLoginTextWhenClosed)
{
    // No rexec server is involved: initializeNewHandle() is given the handle of a local sh that
    // writes one line and then sleeps.
    KSLocalShellPeer peer;
    ASSERT_TRUE(peer.startProgram(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("echo 'Welcome, please wait'; exec sleep 600")}));
    auto fs = std::make_shared<KSRexecFileSystemRep>();
    // No host is set, so the error says "the remote host" where the other login errors have the
    // address.
    fs->setRemoteUserName(QStringLiteral("kestrel"));
    QString error;
    int result = 0;
    // result and error belong to this thread until the join; the checks come after it.
    std::thread opener([&] { result = fs->initializeNewHandle(*peer.handle(), error); });
    // The kill: the handle is closed while the opener waits on it.
    peer.handle()->closeFile();
    opener.join();
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Login to the remote host - kestrel Failed:\n"))) << error.toStdString();
}

} // namespace
