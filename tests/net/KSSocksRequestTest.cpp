/*
 * Checks the SOCKS 4 and 4A message code without opening a socket: building requests, parsing
 * replies, and turning a reply into an error text or a PORT command. Ports and addresses go in and
 * come out in network byte order, so the request table holds host-order ports that are swapped at
 * the call. The reply tests feed raw bytes to parseReply, and the failure texts are then derived
 * from the parsed reply.
 */
#include "net/KSSocksRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

namespace {
// Takes ints, so that a table can mix numbers and characters; the cast keeps the low eight bits,
// so 192 becomes the byte 0xc0, which a list of signed chars would refuse as narrowing.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

quint32 ip(const char* dotted)
{
    return inet_addr(dotted);
}

struct RequestCase {
    const char* name;
    KSSocksRequest::Command command;
    quint16 port;
    const char* address;
    const char* userId;
    const char* hostName;
    QByteArray expected;
};
} // namespace

TEST(KSSocksRequest, BuildsVersion4And4ARequestsByteForByte)
{
    const std::vector<RequestCase> cases = {
        {"v4 connect", KSSocksRequest::Connect, 21, "10.0.0.5", "u", "", bytesOf({4, 1, 0, 21, 10, 0, 0, 5, 'u', 0})},
        {"v4 bind", KSSocksRequest::Bind, 21, "10.0.0.5", "u", "", bytesOf({4, 2, 0, 21, 10, 0, 0, 5, 'u', 0})},
        {"v4 high port", KSSocksRequest::Connect, 2121, "192.168.1.7", "ab", "",
         bytesOf({4, 1, 0x08, 0x49, 192, 168, 1, 7, 'a', 'b', 0})},
        {"v4 empty user id", KSSocksRequest::Connect, 80, "1.2.3.4", "", "", bytesOf({4, 1, 0, 80, 1, 2, 3, 4, 0})},
        {"v4A connect", KSSocksRequest::Connect, 21, "10.0.0.5", "u", "files",
         bytesOf({4, 1, 0, 21, 0, 0, 0, 1, 'u', 0, 'f', 'i', 'l', 'e', 's', 0})},
        {"v4A bind", KSSocksRequest::Bind, 21, "0.0.0.0", "me", "h",
         bytesOf({4, 2, 0, 21, 0, 0, 0, 1, 'm', 'e', 0, 'h', 0})},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const KSSocksRequest::Request request = KSSocksRequest::build(
            c.command, htons(c.port), ip(c.address), QString::fromUtf8(c.userId), QString::fromUtf8(c.hostName));
        ASSERT_TRUE(request.ok) << qPrintable(request.error);
        EXPECT_EQ(request.bytes.toHex(' ').toStdString(), c.expected.toHex(' ').toStdString());
    }
}

TEST(KSSocksRequest, RefusesTextsThatWouldCutOrOverflowTheRequest)
{
    const quint16 port = htons(21);
    struct Refusal {
        const char* name;
        QString userId;
        QString hostName;
    };
    // User id and host name end at a NUL, so one inside would cut the field short. The whole
    // request may have 1024 bytes: a user id of 1016 gives 8 + 1016 + 1 = 1025, and 800 with 250
    // gives 8 + 801 + 251 = 1060. A host name may have at most 255 characters.
    const std::vector<Refusal> refusals = {
        {"NUL in user id", QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"), QString()},
        {"NUL in host name", QStringLiteral("u"), QStringLiteral("files") + QChar(0) + QStringLiteral("evil")},
        {"host name of 256", QStringLiteral("u"), QString(256, QLatin1Char('h'))},
        {"user id too long", QString(1016, QLatin1Char('u')), QString()},
        {"user id and host name too long", QString(800, QLatin1Char('u')), QString(250, QLatin1Char('h'))},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const KSSocksRequest::Request request = KSSocksRequest::build(KSSocksRequest::Connect, port, 0, r.userId, r.hostName);
        EXPECT_FALSE(request.ok);
        EXPECT_TRUE(request.bytes.isEmpty());
        EXPECT_FALSE(request.error.isEmpty());
    }
}

TEST(KSSocksRequest, AcceptsTheLongestRequestsThatFit)
{
    // 8 + 1015 + 1 = 1024 bytes exactly.
    const KSSocksRequest::Request longUser =
        KSSocksRequest::build(KSSocksRequest::Connect, htons(21), ip("1.2.3.4"), QString(1015, QLatin1Char('u')));
    ASSERT_TRUE(longUser.ok);
    EXPECT_EQ(longUser.bytes.size(), 1024);
    // 255 is the longest host name accepted. The size below is 8 bytes of header, the user id with
    // its NUL, and the name with its NUL, 266 in total.
    const KSSocksRequest::Request longHost =
        KSSocksRequest::build(KSSocksRequest::Connect, htons(21), 0, QStringLiteral("u"), QString(255, QLatin1Char('h')));
    ASSERT_TRUE(longHost.ok);
    EXPECT_EQ(longHost.bytes.size(), 8 + 2 + 256);
    EXPECT_EQ(longHost.bytes.back(), '\0');
}

TEST(KSSocksRequest, ParsesRepliesAndIgnoresTheVersionByte)
{
    struct ReplyCase {
        const char* name;
        QByteArray bytes;
        bool complete;
        bool granted;
        int code;
    };
    // An incomplete reply reports code 0 even when the byte for the code has arrived, as with 0,
    // 90, 0. Bytes after the eighth do not change the result, since they belong to the connection
    // behind the proxy.
    const std::vector<ReplyCase> cases = {
        {"granted", bytesOf({0, 90, 4, 1, 10, 0, 0, 1}), true, true, 90},
        {"rejected", bytesOf({0, 91, 0, 0, 0, 0, 0, 0}), true, false, 91},
        {"no identd", bytesOf({0, 92, 0, 0, 0, 0, 0, 0}), true, false, 92},
        {"identd mismatch", bytesOf({0, 93, 0, 0, 0, 0, 0, 0}), true, false, 93},
        {"version 4 granted", bytesOf({4, 90, 0, 0, 0, 0, 0, 0}), true, true, 90},
        {"odd version granted", bytesOf({0x7f, 90, 0, 0, 0, 0, 0, 0}), true, true, 90},
        {"bytes after the reply", bytesOf({0, 90, 0, 21, 1, 2, 3, 4, '2', '2', '0'}), true, true, 90},
        {"three bytes", bytesOf({0, 90, 0}), false, false, 0},
        {"seven bytes", bytesOf({0, 90, 0, 0, 0, 0, 0}), false, false, 0},
        {"nothing", QByteArray(), false, false, 0},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const KSSocksRequest::Reply reply = KSSocksRequest::parseReply(c.bytes);
        EXPECT_EQ(reply.complete, c.complete);
        EXPECT_EQ(reply.isGranted(), c.granted);
        EXPECT_EQ(reply.code, c.code);
    }
    // The port bytes 4 and 1 make 4 * 256 + 1 = 1025; the PORT command lists them separately after
    // the four address bytes, as FTP requires.
    const KSSocksRequest::Reply bind = KSSocksRequest::parseReply(bytesOf({0, 90, 4, 1, 10, 0, 0, 1}));
    EXPECT_EQ(ntohs(bind.port), 0x0401);
    EXPECT_EQ(bind.address, ip("10.0.0.1"));
    EXPECT_EQ(KSSocksRequest::portCommand(bind), QStringLiteral("PORT 10,0,0,1,4,1"));
}

TEST(KSSocksRequest, NamesEveryFailureWithItsText)
{
    using E = KSSocksRequest::Exchange;
    const auto reply = [](const QByteArray& bytes) { return KSSocksRequest::parseReply(bytes); };
    const QString host = QStringLiteral("files.example.org");
    const QString proxy = QStringLiteral("socks.example.org");
    const KSSocksRequest::Reply shortReply = reply(bytesOf({0, 90, 0}));
    const KSSocksRequest::Reply rejected = reply(bytesOf({0, 91, 0, 0, 0, 0, 0, 0}));

    struct TextCase {
        const char* name;
        E exchange;
        KSSocksRequest::Reply reply;
        QString text;
    };
    // The shell exchange has a text of its own for codes 91, 92, 93 and 95, while the control
    // connection gives the same text for a short and a rejected reply. Code 99 gives an empty
    // string, so an empty text does not mean success.
    const std::vector<TextCase> cases = {
        {"control short", E::ControlConnect, shortReply, QStringLiteral("SOCKS CONNECT ERROR")},
        {"control rejected", E::ControlConnect, rejected, QStringLiteral("SOCKS CONNECT ERROR")},
        {"passive", E::PassiveConnect, rejected, QStringLiteral("SOCKS CONNECT ERROR")},
        {"bind first", E::BindRequest, shortReply, QStringLiteral("SOCKS BIND ERROR")},
        {"bind second", E::BindConnect, rejected, QStringLiteral("SOCKS BIND CONNECT ERROR")},
        {"shell 91", E::ShellConnect, rejected,
         QStringLiteral("SOCKS ERROR: request to connect to files.example.org rejected by SOCKS server socks.example.org")},
        {"shell 92", E::ShellConnect, reply(bytesOf({0, 92, 0, 0, 0, 0, 0, 0})),
         QStringLiteral("SOCKS ERROR: request rejected because SOCKS server socks.example.org cannot connect to identd on the client")},
        {"shell 93", E::ShellConnect, reply(bytesOf({0, 93, 0, 0, 0, 0, 0, 0})),
         QStringLiteral("SOCKS ERROR: request rejected because the client program and identd report different user-ids")},
        {"shell 95", E::ShellConnect, reply(bytesOf({0, 95, 0, 0, 0, 0, 0, 0})),
         QStringLiteral("SOCKS ERROR: Login procedure failed")},
        {"shell short", E::ShellConnect, shortReply, QStringLiteral("SOCKS ERROR: Server failed to respond")},
        {"shell other code", E::ShellConnect, reply(bytesOf({0, 99, 0, 0, 0, 0, 0, 0})), QString()},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KSSocksRequest::failureText(c.exchange, c.reply, host, proxy), c.text);
    }
    EXPECT_EQ(KSSocksRequest::failureResult(E::ControlConnect), 6);
    EXPECT_EQ(KSSocksRequest::failureResult(E::BindRequest), 2);
}

TEST(KSSocksRequest, ServerTextIsNeverReadAsAFormat)
{
    const KSSocksRequest::Reply rejected = KSSocksRequest::parseReply(bytesOf({0, 91, 0, 0, 0, 0, 0, 0}));
    // With chained QString::arg calls, a host name of %2%1 put in first would have its %2 replaced
    // by the proxy name in the next step. Both names must appear in the text unchanged.
    EXPECT_EQ(KSSocksRequest::failureText(KSSocksRequest::Exchange::ShellConnect, rejected, QStringLiteral("%2%1"),
                                          QStringLiteral("p%1")),
              QStringLiteral("SOCKS ERROR: request to connect to %2%1 rejected by SOCKS server p%1"));
}
