/*
 * Turns a host name and the stored proxy settings into a socket address to connect to and, for a
 * proxied connection, the SOCKS requests to send. setAddressInfo() reads the settings,
 * getRemoteAddresses() builds the sorted candidates, and selectNextAndFill() takes the first
 * untried one and fills the destination. When the proxy is to resolve the name there are no
 * candidates, only the m_needHostNameResolution flag. retryAfterResult() moves on to the next
 * candidate, relying on the tried marks and the settings kept from the first selection.
 */
#include "net/KSHostAddressing.h"

#include "net/KSLocalNetwork.h"
#include "net/KSSocksRequest.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QSysInfo>
#include <QVariantList>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {
// The same key strings as in KSFirewallManager, which writes these settings; a key changed on one
// side only would cut the panel off from this code.
const QString kUseSocksProxy = QStringLiteral("KSUseSocksProxy");
const QString kSocksProxyServer = QStringLiteral("KSSocksProxyServer");
const QString kDefaultSocksPort = QStringLiteral("KSDefaultSocksPort");
const QString kSocksUserId = QStringLiteral("KSSocksUserId");
const QString kNameResolution = QStringLiteral("KSNameResolution");
const QString kNoSocksDomains = QStringLiteral("KSNoSocksDomains");
const QString kNoSocksOnLocalNetwork = QStringLiteral("KSNoSocksOnLocalNetwork");

// The no-proxy list: stored as the property-list text of an array; an unreadable list is empty.
QStringList noProxyEntries(const KSUserDefaults& defaults)
{
    QVariant value = defaults.value(kNoSocksDomains);
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const KSPropertyListResult parsed = KSPropertyList::read(value.toString().toUtf8());
        value = parsed.ok ? parsed.value : QVariant();
    }
    QStringList entries;
    if (value.typeId() != QMetaType::QVariantList)
        return entries;
    for (const QVariant& item : value.toList()) {
        const QString entry = item.toString().trimmed();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

// A suffix that begins at a label boundary: "example.com" matches "ftp.example.com" and
// "example.com" itself, but not "badexample.com"; ".example.com" matches any host below it.
bool matchesSuffix(const QString& host, const QString& entry)
{
    if (!host.endsWith(entry, Qt::CaseInsensitive))
        return false;
    if (host.size() == entry.size() || entry.startsWith(QLatin1Char('.')))
        return true;
    // The host is longer than the entry here, so the index is valid. "ftp.example.com" (15) and
    // "example.com" (11) give index 3, a dot; "badexample.com" (14) gives index 2, a "d", and is
    // refused.
    return host.at(host.size() - entry.size() - 1) == QLatin1Char('.');
}

// Direct and local first, then direct, then proxied and local, then proxied.
int candidateRank(const KSNetworkAddress& address)
{
    // The proxy weighs 2 and a non-local address 1, so a direct remote address (1) still comes
    // before a proxied local one (2).
    return (address.needProxy() ? 2 : 0) + (address.isLocal() ? 0 : 1);
}
} // namespace

KSHostAddressing::KSHostAddressing(KSUserDefaults& defaults, QList<KSNetworkAddress> localNetworks,
                                   QString machineHostName)
    : m_defaults(defaults), m_localNetworks(std::move(localNetworks)), m_machineHostName(std::move(machineHostName))
{
}

KSHostAddressing::KSHostAddressing()
    : KSHostAddressing(KSUserDefaults::standardUserDefaults(), KSLocalNetwork::localAddressMasks(),
                       QSysInfo::machineHostName())
{
}

bool KSHostAddressing::isIPMask(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c.isSpace())
            return true;
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// Changes the object as well as answering: "ftp.example.com:2121" leaves "ftp.example.com" as the
// host name and 2121 as the custom port. A suffix that is no port from 1 to 65535 is cut off too,
// but leaves the custom port alone. Without a colon an earlier custom port stays, so a repeated
// call does not lose it.
bool KSHostAddressing::isIPAddress()
{
    const qsizetype colon = m_hostName.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const uint port = m_hostName.mid(colon + 1).toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            m_customPort = quint16(port);
        m_hostName = m_hostName.left(colon);
    }
    return KSNetworkAddress::addressFromText(m_hostName).has_value();
}

bool KSHostAddressing::isLocalAddress(const QString& host, quint32 address) const
{
    if (address == 0) {
        const std::optional<quint32> converted = KSNetworkAddress::addressFromText(host);
        if (!converted)
            return false;
        address = *converted;
    }
    return std::any_of(m_localNetworks.begin(), m_localNetworks.end(),
                       [address](const KSNetworkAddress& network) { return network.isSameNetworkAddress(address); });
}

// Answers true unless an exemption applies. The local-network switch counts for dotted addresses
// only, and the no-proxy list is read from the defaults again at each call.
bool KSHostAddressing::needProxyForAddress(const QString& host, bool isIP) const
{
    if (isIP && m_defaults.boolForKey(kNoSocksOnLocalNetwork) && isLocalAddress(host, 0))
        return false;
    for (const QString& entry : noProxyEntries(m_defaults)) {
        if (isIPMask(entry) != isIP)
            continue; // address patterns for addresses, domain suffixes for names
        if (matchesSuffix(host, entry))
            return false;
    }
    return true;
}

// Names the hosts reached directly even with the proxy on, among them the proxy itself, so
// m_proxyServer has to be set before this runs. For a dotted address the no-proxy list is not
// consulted here; getRemoteAddresses() does that when it marks the candidate.
bool KSHostAddressing::isProxyExempt(const QString& host, bool isIP) const
{
    const auto same = [&host](const QString& other) {
        return !other.isEmpty() && host.compare(other, Qt::CaseInsensitive) == 0;
    };
    return same(QStringLiteral("localhost")) || same(m_machineHostName) || same(m_proxyServer)
           || (!isIP && !needProxyForAddress(host, false));
}

std::optional<QList<quint32>> KSHostAddressing::lookUp(const QString& hostName)
{
    const QByteArray name = hostName.toUtf8();
    // getaddrinfo() reads up to the first zero byte, so a name containing one would be looked up
    // in shortened form.
    if (name.isEmpty() || name.contains('\0'))
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo() may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    QList<quint32> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr)
            continue;
        sockaddr_in address;
        std::memcpy(&address, entry->ai_addr, sizeof address);
        if (!addresses.contains(address.sin_addr.s_addr))
            addresses.append(address.sin_addr.s_addr);
    }
    ::freeaddrinfo(found);
    if (addresses.isEmpty())
        return std::nullopt;
    return addresses;
}

void KSHostAddressing::addCandidates(const QList<quint32>& addresses, bool nothingUsesProxy, bool alwaysLocal)
{
    for (quint32 address : addresses) {
        KSNetworkAddress candidate = KSNetworkAddress::newWithNetMask(0, address, KSNetworkAddress::textFromAddress(address));
        candidate.setIsLocal(alwaysLocal || isLocalAddress(candidate.ipAddress(), address));
        candidate.setNeedProxy(!nothingUsesProxy && needProxyForAddress(candidate.ipAddress(), true));
        m_networkAddresses.append(candidate);
    }
}

void KSHostAddressing::getRemoteAddresses(int mode, QString& error)
{
    m_networkAddresses.clear();
    m_needHostNameResolution = false;
    // Has to come first: it strips a ":port" suffix from m_hostName, which the conversions,
    // comparisons and lookup below use.
    const bool isIP = isIPAddress();
    const bool proxyOn = m_defaults.boolForKey(kUseSocksProxy);
    bool nothingUsesProxy = !proxyOn;

    if (!proxyOn) {
        const std::optional<quint32> address = KSNetworkAddress::addressFromText(m_hostName);
        if (isIPMask(m_hostName) && address) {
            m_networkAddresses.append(KSNetworkAddress::newWithNetMask(0, *address, m_hostName));
            m_networkAddresses.first().setIsLocal(isLocalAddress(m_hostName, *address));
            return;
        }
        // With the proxy off nobody else can resolve the name, so the stored mode is overridden
        // and a failed lookup becomes an error.
        mode = ResolveHereOnly;
    } else if (isProxyExempt(m_hostName, isIP)) {
        nothingUsesProxy = true;
        mode = ResolveHereOnly;
    } else if (isIP) {
        // The optional holds a value, because isIP came from the same conversion of the same text.
        const quint32 address = *KSNetworkAddress::addressFromText(m_hostName);
        KSNetworkAddress candidate = KSNetworkAddress::newWithNetMask(0, address, m_hostName);
        candidate.setIsLocal(isLocalAddress(m_hostName, address));
        candidate.setNeedProxy(needProxyForAddress(m_hostName, true));
        m_networkAddresses.append(candidate);
        return;
    }

    if (mode == ResolveByProxy) {
        m_needHostNameResolution = true;
        return;
    }
    const std::optional<QList<quint32>> addresses = lookUp(m_hostName);
    // A failed lookup is final only in mode 1. In mode 0 the name is handed to the proxy instead
    // and no error is reported.
    if (!addresses) {
        if (mode == ResolveHereOnly)
            error.append(QStringLiteral("%1 unreachable").arg(m_hostName));
        else
            m_needHostNameResolution = true;
        return;
    }
    const bool alwaysLocal = m_hostName.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
                             || (proxyOn && !m_machineHostName.isEmpty()
                                 && m_hostName.compare(m_machineHostName, Qt::CaseInsensitive) == 0);
    addCandidates(*addresses, nothingUsesProxy, alwaysLocal);
    sortCandidates(m_networkAddresses);
}

void KSHostAddressing::sortCandidates(QList<KSNetworkAddress>& candidates)
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const KSNetworkAddress& a, const KSNetworkAddress& b) { return candidateRank(a) < candidateRank(b); });
}

KSNetworkAddress* KSHostAddressing::nextAddress()
{
    for (KSNetworkAddress& candidate : m_networkAddresses) {
        if (!candidate.hasBeenTried())
            return &candidate;
    }
    return nullptr;
}

QString KSHostAddressing::setAddressInfo(quint16 protocolPort)
{
    // Read before getRemoteAddresses(), whose exemption test compares the host with the proxy's
    // name. The other SOCKS values are kept in members for later retries.
    m_proxyServer = m_defaults.stringForKey(kSocksProxyServer).trimmed();
    m_socksPort = quint16(m_defaults.integerForKey(kDefaultSocksPort));
    m_socksUserId = m_defaults.stringForKey(kSocksUserId);
    const int mode = int(m_defaults.integerForKey(kNameResolution));
    m_addressStruct = sockaddr_in{};
    m_usesSocks = false;
    m_socksLoginBuffer.clear();
    m_socksBindBuffer.clear();

    QString error;
    getRemoteAddresses(mode, error);
    if (!error.isEmpty())
        return error;
    return selectAddress(protocolPort);
}

QString KSHostAddressing::selectAddress(quint16 protocolPort)
{
    m_protocolPort = protocolPort;
    return selectNextAndFill();
}

QString KSHostAddressing::selectNextAndFill()
{
    const quint16 port = m_customPort != 0 ? m_customPort : m_protocolPort;
    m_destinationPort = htons(port);
    // Cleared here as well as in setAddressInfo(), since a retry enters here directly and must not
    // keep the previous candidate's address or requests.
    m_addressStruct = sockaddr_in{};
    m_socksLoginBuffer.clear();
    m_socksBindBuffer.clear();
    if (m_needHostNameResolution) {
        m_usesSocks = true;
        m_destinationAddress = 0;
    } else {
        KSNetworkAddress* next = nextAddress();
        if (!next)
            return QStringLiteral("%1 unreachable").arg(m_hostName);
        // Marked when selected, not when the connection fails, so the next call moves on to the
        // following candidate.
        next->setHasBeenTried(true);
        m_usesSocks = next->needProxy();
        m_destinationAddress = next->netAddress();
    }

    if (!m_usesSocks) {
        m_addressStruct.sin_family = AF_INET;
        m_addressStruct.sin_port = m_destinationPort;
        m_addressStruct.sin_addr.s_addr = m_destinationAddress;
        return QString();
    }
    if (m_proxyServer.isEmpty())
        return QStringLiteral("In order to use SOCKS you have to enter the address of the proxy on the Global Preferences panel");
    if (m_socksUserId.isEmpty())
        return QStringLiteral("No SOCKS User id, cannot connect");
    // The proxy's own name is looked up here even when the proxy resolves the destination, and
    // only its first address is used.
    const std::optional<QList<quint32>> proxy = lookUp(m_proxyServer);
    if (!proxy)
        return QStringLiteral("%1 unreachable").arg(m_proxyServer);
    m_addressStruct.sin_family = AF_INET;
    m_addressStruct.sin_port = htons(m_socksPort);
    m_addressStruct.sin_addr.s_addr = proxy->first();

    const QString proxiedName = m_needHostNameResolution ? m_hostName : QString();
    const KSSocksRequest::Request login =
        KSSocksRequest::build(KSSocksRequest::Connect, m_destinationPort, m_destinationAddress, m_socksUserId, proxiedName);
    if (!login.ok)
        return login.error;
    m_socksLoginBuffer = login.bytes;
    m_socksBindBuffer = login.bytes;
    // In a SOCKS version 4 request byte 0 is the version and byte 1 the command, so changing that
    // one byte turns the CONNECT copy into a BIND for the same destination.
    m_socksBindBuffer[1] = char(KSSocksRequest::Bind);
    return QString();
}

// With two candidates, the first result 6 selects the second one and answers true; another 6 finds
// none untried and answers false with error untouched. A name left to the proxy has no candidates
// to go through.
bool KSHostAddressing::retryAfterResult(int resultCode, QString& error)
{
    if (resultCode != 6 || m_needHostNameResolution || !nextAddress())
        return false;
    error = selectNextAndFill();
    return error.isEmpty();
}

QByteArray KSHostAddressing::connectRequestFor(quint16 port, quint32 address) const
{
    const KSSocksRequest::Request request = KSSocksRequest::build(KSSocksRequest::Connect, port, address, m_socksUserId);
    return request.bytes;
}
