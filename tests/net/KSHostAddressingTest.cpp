/*
 * Follows a host name through the choice of where to connect: splitting off a port, deciding
 * between a direct connection and the SOCKS proxy, collecting and ordering candidate addresses,
 * and building the proxy requests. The usual order of calls is setRemoteHostName, then
 * setAddressInfo, which returns an empty string on success or an error text. After that the socket
 * address and the request buffers can be read. When a connection fails, retryAfterResult moves on
 * to the next candidate. The fixture's tests steer all this through defaults kept in a temporary
 * folder.
 */
#include "KSTestListener.h"

#include "engine/KSFileHandle.h"
#include "net/KSHostAddressing.h"
#include "net/KSSocksClient.h"
#include "util/KSUserDefaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <arpa/inet.h>

#include <memory>
#include <vector>

namespace {
KSNetworkAddress network(const char* mask, const char* address)
{
    return KSNetworkAddress::newWithNetMask(inet_addr(mask), inet_addr(address) & inet_addr(mask),
                                            QString::fromLatin1(address));
}

// A single host to connect to, as opposed to a network: the mask is 0 and the address is kept
// whole.
KSNetworkAddress candidate(const char* address)
{
    return KSNetworkAddress::newWithNetMask(0, inet_addr(address), QString::fromLatin1(address));
}

// Defaults in a temporary INI file, a local network 192.168.1.0/24 and the machine "workstation".
class HostAddressingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal, so that a test body does not run without its folder.
        ASSERT_TRUE(m_dir.isValid());
        m_defaults = std::make_unique<KSUserDefaults>(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_defaults->registerDefaults({
            {QStringLiteral("KSUseSocksProxy"), QStringLiteral("NO")},
            {QStringLiteral("KSSocksProxyServer"), QStringLiteral("")},
            {QStringLiteral("KSDefaultSocksPort"), QStringLiteral("1080")},
            {QStringLiteral("KSSocksUserId"), QStringLiteral("u")},
            {QStringLiteral("KSNameResolution"), QStringLiteral("0")},
            {QStringLiteral("KSNoSocksDomains"), QStringLiteral("")},
            {QStringLiteral("KSNoSocksOnLocalNetwork"), QStringLiteral("YES")},
        });
        // The addressing object is built on the defaults by reference and is declared after them,
        // so it is destroyed first. Tests change settings after this point and expect them to
        // count, so the values must be looked up at the time of use.
        m_addressing = std::make_unique<KSHostAddressing>(
            *m_defaults, QList<KSNetworkAddress>{network("255.255.255.0", "192.168.1.0")}, QStringLiteral("workstation"));
    }

    void set(const char* key, const QString& value) { m_defaults->setValue(QString::fromLatin1(key), value); }
    void useProxy(const QString& server = QStringLiteral("localhost"))
    {
        set("KSUseSocksProxy", QStringLiteral("YES"));
        set("KSSocksProxyServer", server);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<KSUserDefaults> m_defaults;
    std::unique_ptr<KSHostAddressing> m_addressing;
};
} // namespace

TEST(KSHostAddressingText, TellsAddressPatternsFromNames)
{
    struct Case {
        const char* text;
        bool mask;
    };
    // Words after a blank do not spoil a pattern, but a letter within it does, as in 10.1.x. An
    // empty text is no pattern, and a lone number is one.
    const std::vector<Case> cases = {
        {"10.1.", true}, {"192.168.1.7", true}, {"10", true},          {"10.1 trailing words", true},
        {"", false},     {"example.com", false}, {".example.com", false}, {"10.1.x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KSHostAddressing::isIPMask(QString::fromLatin1(c.text)), c.mask);
    }
}

TEST_F(HostAddressingTest, SplitsAPortSuffixOffTheHostName)
{
    struct Case {
        const char* given;
        const char* host;
        int port;
        bool dotted;
    };
    // A dotted address needs four parts of at most 255 each. 10.1.2 is therefore treated as a
    // name, although inet_addr would accept it as 10.1.0.2. An unusable port is dropped together
    // with its colon and leaves 0; 70000 must not wrap round to 4464.
    const std::vector<Case> cases = {
        {"files.example.org:2121", "files.example.org", 2121, false},
        {"10.1.2.3:2121", "10.1.2.3", 2121, true},
        {"10.1.2.3", "10.1.2.3", 0, true},
        {"10.1.2.256", "10.1.2.256", 0, false},
        {"10.1.2", "10.1.2", 0, false},
        {"host:0", "host", 0, false},
        {"host:abc", "host", 0, false},
        {"host:70000", "host", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // One object serves all the cases. Without the reset, the 2121 of the second case could
        // still be there in the third, which expects 0.
        m_addressing->setCustomPort(0);
        m_addressing->setRemoteHostName(QString::fromLatin1(c.given));
        EXPECT_EQ(m_addressing->isIPAddress(), c.dotted);
        EXPECT_EQ(m_addressing->remoteHostName(), QString::fromLatin1(c.host));
        EXPECT_EQ(m_addressing->customPort(), c.port);
    }
}

// The caller's flag says whether the text is an address or a name, and that selects the rules.
// Addresses are held against the local networks and the address patterns, names against the domain
// entries at label boundaries. Whatever matches nothing needs the proxy.
TEST_F(HostAddressingTest, DecidesTheProxyByLocalNetworkAndNoProxyList)
{
    set("KSNoSocksDomains", QStringLiteral("(\".example.com\", intra.net, \"10.1.\", \"2.3\")"));
    struct Case {
        const char* host;
        bool isIP;
        bool proxy;
    };
    const std::vector<Case> cases = {
        {"192.168.1.7", true, false},        // on the local network
        {"192.168.2.7", true, true},         // not on it
        {"ftp.example.com", false, false},   // below a dotted suffix
        {"FTP.Example.COM", false, false},   // host names ignore case
        {"example.com.evil.org", false, true}, // the suffix only in the middle
        {"intra.net", false, false},         // the entry itself
        {"www.intra.net", false, false},     // below it
        {"extra.net", false, true},          // "tra.net"-like endings do not count
        {"badintra.net", false, true},       // not at a label boundary
        {"10.1.2.3", true, false},           // ends in the pattern "2.3"
        {"10.1.3.4", true, true},            // "10.1." is not a suffix of it
        {"10.1.2.3", false, true},           // as a name, address patterns are not consulted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // KSUseSocksProxy is still NO in this test, so the answer does not depend on the switch.
        // It tells what the host would need if a proxy were in use.
        EXPECT_EQ(m_addressing->needProxyForAddress(QString::fromLatin1(c.host), c.isIP), c.proxy);
    }

    set("KSNoSocksOnLocalNetwork", QStringLiteral("NO"));
    // The same address was exempt in the first case. With the local exemption off, only the list
    // could spare it, and none of its patterns match.
    EXPECT_TRUE(m_addressing->needProxyForAddress(QStringLiteral("192.168.1.7"), true));
    set("KSNoSocksDomains", QStringLiteral("( unterminated"));
    EXPECT_TRUE(m_addressing->needProxyForAddress(QStringLiteral("ftp.example.com"), false)) << "an unreadable list is empty";
}

TEST_F(HostAddressingTest, TellsLocalAddresses)
{
    // An address can be given as text or as a number in network byte order. With 0 as the number,
    // the text is what counts.
    EXPECT_TRUE(m_addressing->isLocalAddress(QStringLiteral("192.168.1.200"), 0));
    EXPECT_FALSE(m_addressing->isLocalAddress(QStringLiteral("192.168.3.1"), 0));
    // With neither a text nor a number there is nothing to compare, and the answer is no.
    EXPECT_FALSE(m_addressing->isLocalAddress(QString(), 0));
    // This is the machine name handed to the constructor, but a name alone is not taken for a
    // local address here.
    EXPECT_FALSE(m_addressing->isLocalAddress(QStringLiteral("workstation"), 0));
    EXPECT_TRUE(m_addressing->isLocalAddress(QString(), inet_addr("192.168.1.9")));
}

TEST_F(HostAddressingTest, ResolvesLocalhostAndDottedAddressesDirectly)
{
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        m_addressing->setRemoteHostName(QString::fromLatin1(host));
        ASSERT_EQ(m_addressing->setAddressInfo(21), QString());
        // Fatal, because first() must not be called on an empty list.
        ASSERT_FALSE(m_addressing->networkAddresses().isEmpty());
        const KSNetworkAddress& first = m_addressing->networkAddresses().first();
        EXPECT_EQ(first.netAddress(), inet_addr("127.0.0.1"));
        // setAddressInfo has already selected this candidate and marked it, so a retry will not
        // offer it a second time.
        EXPECT_TRUE(first.hasBeenTried());
        EXPECT_FALSE(first.needProxy());
        EXPECT_FALSE(m_addressing->usesSocks());
        EXPECT_EQ(m_addressing->addressStruct().sin_family, AF_INET);
        // The port passed in is in host byte order and is converted for the socket address.
        EXPECT_EQ(m_addressing->addressStruct().sin_port, htons(21));
        EXPECT_EQ(m_addressing->addressStruct().sin_addr.s_addr, inet_addr("127.0.0.1"));
        // A direct connection has no proxy request to send, so the buffer stays empty.
        EXPECT_TRUE(m_addressing->socksLoginBuffer().isEmpty());
    }
    m_addressing->setRemoteHostName(QStringLiteral("localhost"));
    ASSERT_EQ(m_addressing->setAddressInfo(21), QString());
    EXPECT_TRUE(m_addressing->networkAddresses().first().isLocal()) << "localhost is always local";
}

TEST_F(HostAddressingTest, ReportsAnUnresolvableHostAndAMissingProxy)
{
    // The top-level domain invalid is reserved and never resolves, which makes the lookup fail on
    // any machine.
    m_addressing->setRemoteHostName(QStringLiteral("no-such-host.invalid"));
    EXPECT_EQ(m_addressing->setAddressInfo(21), QStringLiteral("no-such-host.invalid unreachable"));

    // Mode 0 with the proxy on: the proxy is asked to resolve the name.
    useProxy(QString());
    m_addressing->setRemoteHostName(QStringLiteral("no-such-host.invalid"));
    EXPECT_EQ(m_addressing->setAddressInfo(21),
              QStringLiteral("In order to use SOCKS you have to enter the address of the proxy on the Global Preferences panel"));
    // The name that failed above is no error now, since its lookup is left to the proxy. What
    // stops the call is the empty server setting.
    EXPECT_TRUE(m_addressing->needHostNameResolution());

    useProxy(QStringLiteral("proxy.invalid"));
    // The message names the proxy and not the remote host, because the proxy's address is the one
    // looked up here.
    EXPECT_EQ(m_addressing->setAddressInfo(21), QStringLiteral("proxy.invalid unreachable"));

    useProxy();
    set("KSSocksUserId", QString());
    // The proxy resolves this time, so the call gets as far as the request, which needs a user id.
    EXPECT_EQ(m_addressing->setAddressInfo(21), QStringLiteral("No SOCKS User id, cannot connect"));

    set("KSSocksUserId", QStringLiteral("bad") + QChar(0) + QStringLiteral("id"));
    // SOCKS version 4 ends the user id with a NUL byte. An id that contains one has to be refused,
    // as the proxy would read the rest as something else.
    EXPECT_FALSE(m_addressing->setAddressInfo(21).isEmpty());
    EXPECT_TRUE(m_addressing->socksLoginBuffer().isEmpty()) << "no request that the NUL would cut";
}

TEST_F(HostAddressingTest, BuildsTheRequestsForAProxiedAddress)
{
    useProxy();
    set("KSNoSocksOnLocalNetwork", QStringLiteral("NO"));
    m_addressing->setRemoteHostName(QStringLiteral("10.0.0.5:2121"));
    // The 2121 from the host text takes precedence over the 21 passed here, as the port bytes of
    // the request below show.
    ASSERT_EQ(m_addressing->setAddressInfo(21), QString());
    EXPECT_TRUE(m_addressing->usesSocks());
    EXPECT_EQ(m_addressing->remoteHostName(), QStringLiteral("10.0.0.5"));
    // The socket address is the proxy's, while the real target travels inside the request.
    EXPECT_EQ(m_addressing->addressStruct().sin_addr.s_addr, inet_addr("127.0.0.1")) << "connect to the proxy";
    EXPECT_EQ(m_addressing->addressStruct().sin_port, htons(1080));
    const QByteArray expected = QByteArray::fromHex("04010849 0a000005 7500");
    EXPECT_EQ(m_addressing->socksLoginBuffer().toHex().toStdString(), expected.toHex().toStdString());
    // The bind request differs from the connect request in the command byte alone.
    QByteArray bind = expected;
    bind[1] = 2;
    EXPECT_EQ(m_addressing->socksBindBuffer().toHex().toStdString(), bind.toHex().toStdString());
    EXPECT_EQ(m_addressing->socksBufferLength(), 10);
    // A passive data connection's request is always version 4, for the server's address.
    EXPECT_EQ(m_addressing->connectRequestFor(htons(0x1234), inet_addr("10.9.8.7")).toHex().toStdString(),
              QByteArray::fromHex("04011234 0a090807 7500").toHex().toStdString());
}

TEST_F(HostAddressingTest, LetsTheProxyResolveInMode2)
{
    useProxy();
    set("KSNameResolution", QStringLiteral("2"));
    m_addressing->setRemoteHostName(QStringLiteral("files"));
    ASSERT_EQ(m_addressing->setAddressInfo(21), QString());
    EXPECT_TRUE(m_addressing->needHostNameResolution());
    // The name is not looked up on this side, so there are no candidates to choose from.
    EXPECT_TRUE(m_addressing->networkAddresses().isEmpty());
    EXPECT_TRUE(m_addressing->usesSocks());
    EXPECT_EQ(m_addressing->socksLoginBuffer().toHex().toStdString(),
              QByteArray::fromHex("04010015 00000001 7500 66696c657300").toHex().toStdString());
    QString error;
    // 6 is the result that normally moves on to the next address, so the refusal comes from the
    // mode.
    EXPECT_FALSE(m_addressing->retryAfterResult(6, error)) << "no retry when the proxy resolves the name";
}

TEST_F(HostAddressingTest, ExemptHostsAreReachedDirectlyEvenWithTheProxyOn)
{
    // The local network exemption is turned off next and the no-proxy list is empty, so the direct
    // route has to follow from the host itself.
    useProxy(QStringLiteral("127.0.0.1"));
    set("KSNoSocksOnLocalNetwork", QStringLiteral("NO"));
    for (const char* host : {"localhost", "127.0.0.1"}) { // localhost, and the proxy's own name
        SCOPED_TRACE(host);
        m_addressing->setRemoteHostName(QString::fromLatin1(host));
        ASSERT_EQ(m_addressing->setAddressInfo(21), QString());
        EXPECT_FALSE(m_addressing->usesSocks());
    }
    set("KSNoSocksDomains", QStringLiteral("(localdomain6, localhost)"));
    useProxy(QStringLiteral("proxy-elsewhere.invalid"));
    m_addressing->setRemoteHostName(QStringLiteral("localhost"));
    // If the proxy were resolved first, this call would fail with the unreachable message for the
    // invalid name.
    ASSERT_EQ(m_addressing->setAddressInfo(21), QString()) << "the proxy is not looked up for a direct host";
    EXPECT_FALSE(m_addressing->usesSocks());
}

TEST_F(HostAddressingTest, TriesTheNextAddressAfterAFailedConnection)
{
    // 127.0.0.2 is routed to the loopback interface on Linux: one listener there, and the
    // same port left unused on 127.0.0.1, give a first candidate that refuses and a second
    // that accepts.
    KSTestListener second("127.0.0.2");
    ASSERT_TRUE(second.isListening());
    KSTestListener probe("127.0.0.1");
    ASSERT_TRUE(probe.isListening());
    m_addressing->setRemoteHostName(QStringLiteral("twice"));
    // The candidates are put in by hand and selectAddress is called in place of setAddressInfo, so
    // the name "twice" is never looked up.
    m_addressing->setNetworkAddresses({candidate("127.0.0.1"), candidate("127.0.0.2")});
    ASSERT_EQ(m_addressing->selectAddress(second.port()), QString());
    EXPECT_EQ(m_addressing->addressStruct().sin_addr.s_addr, inet_addr("127.0.0.1"));

    QString error;
    auto first = KSSocksClient::newSocketHandle(error);
    ASSERT_TRUE(first);
    EXPECT_FALSE(KSSocksClient::connectHandle(*first, m_addressing->addressStruct(), 5, error));
    EXPECT_FALSE(error.isEmpty());

    EXPECT_FALSE(m_addressing->retryAfterResult(2, error)) << "only a failed connection moves on";
    // Result 6 stands for the failed connection. The first candidate is already marked as tried,
    // so the second one is selected.
    ASSERT_TRUE(m_addressing->retryAfterResult(6, error)) << qPrintable(error);
    EXPECT_EQ(m_addressing->addressStruct().sin_addr.s_addr, inet_addr("127.0.0.2"));
    // The port given to selectAddress is carried over to the new candidate.
    EXPECT_EQ(ntohs(m_addressing->addressStruct().sin_port), second.port());
    // A new socket is needed, because the state of one whose connect has failed is unspecified.
    auto retried = KSSocksClient::newSocketHandle(error);
    ASSERT_TRUE(retried);
    EXPECT_TRUE(KSSocksClient::connectHandle(*retried, m_addressing->addressStruct(), 5, error)) << qPrintable(error);

    // Both candidates are marked as tried by now. This ends a caller's retry loop.
    EXPECT_FALSE(m_addressing->retryAfterResult(6, error)) << "every candidate has been tried";
}

TEST(KSHostAddressingOrder, SortsDirectAndLocalCandidatesFirst)
{
    const auto make = [](const char* address, bool proxy, bool local) {
        KSNetworkAddress c = KSNetworkAddress::newWithNetMask(0, inet_addr(address), QString::fromLatin1(address));
        c.setNeedProxy(proxy);
        c.setIsLocal(local);
        return c;
    };
    // The groups are mixed on purpose, and two of them have two members each, so the result also
    // shows whether equal candidates keep their order.
    QList<KSNetworkAddress> candidates = {
        make("10.0.0.1", true, false), make("10.0.0.2", true, true),   make("10.0.0.3", false, false),
        make("10.0.0.4", false, true), make("10.0.0.5", true, false),  make("10.0.0.6", false, false),
    };
    KSHostAddressing::sortCandidates(candidates);
    QStringList order;
    for (const KSNetworkAddress& c : candidates)
        order.append(c.ipAddress());
    // Direct comes before proxied, and within each of these local comes before remote: 4 is direct
    // and local, 3 and 6 direct, 2 proxied and local, 1 and 5 proxied. Within a group the given
    // order stays, 3 before 6 and 1 before 5.
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("10.0.0.4 10.0.0.3 10.0.0.6 10.0.0.2 10.0.0.1 10.0.0.5"));
}
