/*
 * Checks the IPv4 text parser and the mask comparison on fixed addresses, then the reading of the
 * machine's real network configuration. Expected addresses and masks come from inet_addr, so they
 * are in network byte order. The configuration tests depend on the host they run on, so they check
 * how mask, address and text relate to each other instead of fixed values.
 */
#include "net/KSLocalNetwork.h"
#include "net/KSNetworkAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

TEST(KSNetworkAddress, ReadsOnlyFourDecimalNumbersUpTo255)
{
    struct Case {
        const char* text;
        bool dotted;
    };
    const std::vector<Case> cases = {
        {"10.1.2.3", true},   {"0.0.0.0", true},     {"255.255.255.255", true}, {"10.1.2.256", false},
        {"10.1.2", false},    {"10.1.2.3.4", false}, {"10..2.3", false},        {"10.1.2.3 ", false},
        {"a.b.c.d", false},   {"", false},           {"1.2.3.0004", false},     {"-1.2.3.4", false},
        {"10.1.2.+3", false}, {"localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<quint32> address = KSNetworkAddress::addressFromText(QString::fromLatin1(c.text));
        EXPECT_EQ(address.has_value(), c.dotted);
        if (address && c.dotted) {
            EXPECT_EQ(*address, inet_addr(c.text));
        }
    }
    EXPECT_EQ(KSNetworkAddress::textFromAddress(inet_addr("192.168.1.7")), QStringLiteral("192.168.1.7"));
}

TEST(KSNetworkAddress, MatchesAddressesOnItsNetwork)
{
    const KSNetworkAddress network =
        KSNetworkAddress::newWithNetMask(inet_addr("255.255.255.0"), inet_addr("192.168.1.0"), QStringLiteral("192.168.1.0"));
    EXPECT_FALSE(network.hasBeenTried());
    EXPECT_FALSE(network.isLocal());
    EXPECT_FALSE(network.needProxy());
    struct Case {
        const char* text;
        bool same;
    };
    const std::vector<Case> cases = {
        {"192.168.1.7", true}, {"192.168.1.255", true}, {"192.168.2.7", false}, {"10.0.0.1", false}, {"192.168.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(network.isSameNetworkIP(QString::fromLatin1(c.text)), c.same);
    }
    EXPECT_TRUE(network.isSameNetworkAddress(inet_addr("192.168.1.1")));
    // The address part beyond the mask does not matter on our side either.
    const KSNetworkAddress unmasked =
        KSNetworkAddress::newWithNetMask(inet_addr("255.0.0.0"), inet_addr("10.9.9.9"), QStringLiteral("10.0.0.0"));
    EXPECT_TRUE(unmasked.isSameNetworkIP(QStringLiteral("10.1.2.3")));
    EXPECT_FALSE(unmasked.isSameNetworkIP(QStringLiteral("11.1.2.3")));
}

TEST(KSLocalNetwork, FindsAConfiguredIPv4NetworkWithItsMask)
{
    // Every Linux machine has at least its loopback interface, which counts.
    QString error;
    const QList<KSNetworkAddress> networks = KSLocalNetwork::readLocalNetworks(&error);
    // Fatal, because first() below needs a non-empty list.
    ASSERT_EQ(networks.size(), 1) << qPrintable(error);
    const KSNetworkAddress& network = networks.first();
    EXPECT_NE(network.netMask(), 0u);
    EXPECT_EQ(network.netAddress() & ~network.netMask(), 0u) << "the stored address is the network, not the host";
    EXPECT_EQ(network.ipAddress(), KSNetworkAddress::textFromAddress(network.netAddress()));
    EXPECT_EQ(KSLocalNetwork::localAddressMasks().size(), 1);
    EXPECT_TRUE(KSLocalNetwork::errorText().isEmpty());
}

TEST(KSLocalNetworkDeathTest, ExitsWithStatus1WithoutANetwork)
{
    KSLocalNetwork::requireLocalNetworks(KSLocalNetwork::localAddressMasks()); // returns: a network is there
    // The exit happens in a child process, so the test run goes on; the pattern is matched against
    // what the child wrote to stderr.
    EXPECT_EXIT(KSLocalNetwork::requireLocalNetworks({}), ::testing::ExitedWithCode(1),
                "Could not find IP and network address, please check networking configuration\\.");
}
