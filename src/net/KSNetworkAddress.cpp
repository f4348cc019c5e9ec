/*
 * Holds an IPv4 address with its mask and tells whether another address lies in the same network.
 * Dotted text is parsed strictly in addressFromText, so isSameNetworkIP rejects malformed input
 * before any masking. Values stay in network byte order outside the two converters, which switch
 * to host order just for their shifts.
 */
#include "net/KSNetworkAddress.h"

#include <QStringList>

#include <arpa/inet.h>

KSNetworkAddress::KSNetworkAddress(quint32 netMask, quint32 netAddress, const QString& ipAddress)
    : m_netMask(netMask), m_netAddress(netAddress), m_ipAddress(ipAddress)
{
}

KSNetworkAddress KSNetworkAddress::newWithNetMask(quint32 netMask, quint32 netAddress, const QString& ipAddress)
{
    return KSNetworkAddress(netMask, netAddress, ipAddress);
}

bool KSNetworkAddress::isSameNetworkAddress(quint32 address) const
{
    return (address & m_netMask) == (m_netAddress & m_netMask);
}

bool KSNetworkAddress::isSameNetworkIP(const QString& dotted) const
{
    const std::optional<quint32> address = addressFromText(dotted);
    return address && isSameNetworkAddress(*address);
}

std::optional<quint32> KSNetworkAddress::addressFromText(const QString& dotted)
{
    const QStringList parts = dotted.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 hostOrder = 0;
    for (const QString& part : parts) {
        // The split keeps empty parts, so "1.2.3." gets this far with an empty fourth one. The
        // three-digit bound also keeps toUInt from overflowing.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        const uint value = part.toUInt();
        if (value > 255)
            return std::nullopt;
        hostOrder = (hostOrder << 8) | value;
    }
    return htonl(hostOrder);
}

QString KSNetworkAddress::textFromAddress(quint32 address)
{
    const quint32 h = ntohl(address);
    return QStringLiteral("%1.%2.%3.%4").arg(QString::number((h >> 24) & 0xff), QString::number((h >> 16) & 0xff),
                                              QString::number((h >> 8) & 0xff), QString::number(h & 0xff));
}
