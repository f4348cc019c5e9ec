// Reads arbitrary bytes as a SOCKS proxy's reply, and builds requests from arbitrary user ids
// and host names. A reply is complete exactly when it has 8 bytes and then carries them as
// they came; a request that is built has the exact layout and never holds a NUL inside its
// texts; a refused one carries a reason and no bytes.
#include "net/KSSocksRequest.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Aborting makes the fuzzer keep the current input as a crash. The message is printed first
// because nothing after abort() runs.
void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// An input of up to 7 bytes must give an empty result, and from 8 bytes on the fields are compared
// with the input itself.
void checkReply(const QByteArray& input)
{
    const KSSocksRequest::Reply reply = KSSocksRequest::parseReply(input);
    if (reply.complete != (input.size() >= KSSocksRequest::ReplyLength))
        fail("completeness does not follow the length");
    if (!reply.complete) {
        if (reply.isGranted() || reply.code != 0)
            fail("an incomplete reply carries a result");
        return;
    }
    if (reply.code != quint8(input[1]) || reply.version != quint8(input[0]))
        fail("code or version misread");
    // Port and address are compared as raw memory with bytes 2 to 3 and 4 to 7, so the reply must
    // hold them in the order they arrived, not converted to the host's byte order.
    if (std::memcmp(&reply.port, input.constData() + 2, 2) != 0 || std::memcmp(&reply.address, input.constData() + 4, 4) != 0)
        fail("port or address misread");
    if (reply.isGranted() != (reply.code == KSSocksRequest::Granted))
        fail("granted without code 90");
    // A PORT command lists four address numbers and two port numbers, and six numbers have five
    // commas between them.
    const QString port = KSSocksRequest::portCommand(reply);
    if (!port.startsWith(QLatin1String("PORT ")) || port.count(QLatin1Char(',')) != 5)
        fail("PORT command malformed");
    for (auto exchange : {KSSocksRequest::Exchange::ControlConnect, KSSocksRequest::Exchange::ShellConnect}) {
        const QString text = KSSocksRequest::failureText(exchange, reply, QStringLiteral("%1"), QStringLiteral("%2"));
        if (exchange == KSSocksRequest::Exchange::ControlConnect && text != QLatin1String("SOCKS CONNECT ERROR"))
            fail("control connection text changed");
    }
}

// The first four bytes steer the request: one bit for the command, two bytes for the port and one
// for the split between user id and host name.
void checkRequest(const QByteArray& input)
{
    if (input.size() < 4)
        return;
    const auto command = (input[0] & 1) ? KSSocksRequest::Bind : KSSocksRequest::Connect;
    quint16 port;
    std::memcpy(&port, input.constData() + 1, 2);
    // A split byte of 3 gives the user id the first 12 bytes of the rest. A split past the end
    // leaves the host name empty, which exercises the form without a host.
    const qsizetype split = qsizetype(quint8(input[3])) * 4;
    const QByteArray rest = input.mid(4);
    const QByteArray user = rest.left(split);
    const QByteArray host = rest.mid(split);
    const QString userId = QString::fromLatin1(user);
    const QString hostName = QString::fromLatin1(host);
    const KSSocksRequest::Request request = KSSocksRequest::build(command, port, 0x04030201, userId, hostName);
    if (!request.ok) {
        if (!request.bytes.isEmpty() || request.error.isEmpty())
            fail("a refused request carries bytes or no reason");
        return;
    }
    const QByteArray u = userId.toUtf8();
    const QByteArray h = hostName.toUtf8();
    if (u.contains('\0') || h.contains('\0') || h.size() > KSSocksRequest::MaxHostNameLength)
        fail("a text that would cut the request was accepted");
    // User "bob" and host "a.org" need 8 + 3 + 1 + 5 + 1 = 18 bytes. Without a host its
    // terminating NUL goes too, which leaves 12.
    const qsizetype expected = 8 + u.size() + 1 + (h.isEmpty() ? 0 : h.size() + 1);
    if (request.bytes.size() != expected || request.bytes.size() > KSSocksRequest::MaxRequestLength)
        fail("request length wrong");
    const QByteArray& b = request.bytes;
    if (b[0] != 4 || quint8(b[1]) != command || std::memcmp(b.constData() + 2, &port, 2) != 0)
        fail("request header wrong");
    if (b.mid(8, u.size()) != u || b[8 + u.size()] != '\0' || b.back() != '\0')
        fail("user id misplaced");
    if (!h.isEmpty() && (b.mid(4, 4) != QByteArray("\0\0\0\1", 4) || b.mid(9 + u.size(), h.size()) != h))
        fail("4A form wrong");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte only selects the check, so there has to be one.
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1)
        checkRequest(input);
    else
        checkReply(input);
    return 0;
}
