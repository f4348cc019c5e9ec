/*
 * Turns a command, port, address, user id and optional host name into the bytes of a SOCKS 4 or 4A
 * request, and splits the proxy's answer into fields. build checks its input before it writes a
 * byte and reports a refusal through the request's error, with ok left false. The result of
 * parseReply feeds portCommand after a BIND, or failureText when the exchange failed. No state is
 * kept between calls.
 */
#include "net/KSSocksRequest.h"

#include <arpa/inet.h>

#include <cstring>

namespace {
void appendNetwork16(QByteArray& bytes, quint16 value)
{
    const quint16 n = value; // already network order
    bytes.append(reinterpret_cast<const char*>(&n), 2);
}

void appendNetwork32(QByteArray& bytes, quint32 value)
{
    bytes.append(reinterpret_cast<const char*>(&value), 4);
}

KSSocksRequest::Request refuse(const QString& why)
{
    KSSocksRequest::Request request;
    request.error = why;
    return request;
}
} // namespace

KSSocksRequest::Request KSSocksRequest::build(Command command, quint16 port, quint32 address,
                                              const QString& userId, const QString& hostName)
{
    const QByteArray user = userId.toUtf8();
    const QByteArray host = hostName.toUtf8();
    if (user.contains('\0'))
        return refuse(QStringLiteral("The SOCKS user id must not contain a NUL character"));
    if (host.contains('\0'))
        return refuse(QStringLiteral("The host name must not contain a NUL character"));
    // The limit counts UTF-8 bytes, not characters, so a name with letters beyond ASCII reaches it
    // sooner.
    if (host.size() > MaxHostNameLength)
        return refuse(QStringLiteral("The host name is longer than %1 characters, it cannot be sent to the SOCKS server")
                          .arg(MaxHostNameLength));
    const bool version4A = !host.isEmpty();
    // Eight fixed bytes, then each text with its NUL: user "joe" alone gives 8 + 3 + 1 = 12, and
    // with the host name "host" 12 + 5 = 17. Beside a 255-byte host name the user id may have at
    // most 759 bytes.
    const qsizetype length = 8 + user.size() + 1 + (version4A ? host.size() + 1 : 0);
    if (length > MaxRequestLength)
        return refuse(QStringLiteral("The SOCKS user id and the host name are too long for a SOCKS request"));

    Request request;
    request.bytes.reserve(length);
    request.bytes.append(char(4));
    request.bytes.append(char(command));
    appendNetwork16(request.bytes, port);
    // htonl(1) lies in memory as 0, 0, 0, 1, the mark that asks a 4A proxy to resolve the host
    // name itself; the address argument is then ignored.
    appendNetwork32(request.bytes, version4A ? htonl(1) : address);
    request.bytes.append(user);
    request.bytes.append('\0');
    if (version4A) {
        request.bytes.append(host);
        request.bytes.append('\0');
    }
    request.ok = true;
    return request;
}

KSSocksRequest::Reply KSSocksRequest::parseReply(const QByteArray& bytes)
{
    Reply reply;
    if (bytes.size() < ReplyLength)
        return reply;
    reply.complete = true;
    reply.version = quint8(bytes[0]);
    reply.code = quint8(bytes[1]);
    // memcpy avoids an unaligned read and keeps network order, which portCommand() relies on.
    std::memcpy(&reply.port, bytes.constData() + 2, 2);
    std::memcpy(&reply.address, bytes.constData() + 4, 4);
    return reply;
}

QString KSSocksRequest::portCommand(const Reply& reply)
{
    const auto* a = reinterpret_cast<const quint8*>(&reply.address);
    const auto* p = reinterpret_cast<const quint8*>(&reply.port);
    return QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
        .arg(QString::number(a[0]), QString::number(a[1]), QString::number(a[2]), QString::number(a[3]),
             QString::number(p[0]), QString::number(p[1]));
}

QString KSSocksRequest::failureText(Exchange exchange, const Reply& reply, const QString& hostName,
                                    const QString& proxyServer)
{
    // The FTP exchanges get one text whether the reply is missing or a refusal; the shell
    // connection alone goes on to look at the reply.
    switch (exchange) {
    case Exchange::ControlConnect:
    case Exchange::PassiveConnect:
        return QStringLiteral("SOCKS CONNECT ERROR");
    case Exchange::BindRequest:
        return QStringLiteral("SOCKS BIND ERROR");
    case Exchange::BindConnect:
        return QStringLiteral("SOCKS BIND CONNECT ERROR");
    case Exchange::ShellConnect:
        break;
    }
    if (!reply.complete)
        return QStringLiteral("SOCKS ERROR: Server failed to respond");
    switch (reply.code) {
    case RejectedOrFailed:
        return QStringLiteral("SOCKS ERROR: request to connect to %1 rejected by SOCKS server %2").arg(hostName, proxyServer);
    case NoIdentd:
        return QStringLiteral("SOCKS ERROR: request rejected because SOCKS server %1 cannot connect to identd on the client")
            .arg(proxyServer);
    case IdentdMismatch:
        return QStringLiteral("SOCKS ERROR: request rejected because the client program and identd report different user-ids");
    case LoginFailed:
        return QStringLiteral("SOCKS ERROR: Login procedure failed");
    default:
        return QString();
    }
}

int KSSocksRequest::failureResult(Exchange exchange)
{
    return exchange == Exchange::ControlConnect ? 6 : 2;
}
