#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// One IPv4 address: a candidate to connect to, or one local network (address and mask).
// Addresses and masks are kept in network byte order, as the socket calls want them.
class KSNetworkAddress {
public:
    KSNetworkAddress() = default;
    KSNetworkAddress(quint32 netMask, quint32 netAddress, const QString& ipAddress);

    // A new address with the three fields set and every flag cleared.
    static KSNetworkAddress newWithNetMask(quint32 netMask, quint32 netAddress, const QString& ipAddress);

    // Whether (address AND mask) equals (our address AND mask). A host candidate (mask 0)
    // therefore matches every address: only local networks are meant to be asked.
    bool isSameNetworkAddress(quint32 address) const;
    // The same test on a dotted text; false when the text is no dotted IPv4 address.
    bool isSameNetworkIP(const QString& dotted) const;

    // Exactly four decimal numbers of one to three digits, each 0 to 255, separated by ".".
    static std::optional<quint32> addressFromText(const QString& dotted);
    static QString textFromAddress(quint32 address);

    quint32 netMask() const { return m_netMask; }
    void setNetMask(quint32 mask) { m_netMask = mask; }
    quint32 netAddress() const { return m_netAddress; }
    void setNetAddress(quint32 address) { m_netAddress = address; }
    QString ipAddress() const { return m_ipAddress; }
    void setIpAddress(const QString& text) { m_ipAddress = text; }
    bool hasBeenTried() const { return m_hasBeenTried; }
    void setHasBeenTried(bool tried) { m_hasBeenTried = tried; }
    bool isLocal() const { return m_isLocal; }
    void setIsLocal(bool local) { m_isLocal = local; }
    bool needProxy() const { return m_needProxy; }
    void setNeedProxy(bool proxy) { m_needProxy = proxy; }

private:
    quint32 m_netMask = 0;
    quint32 m_netAddress = 0;
    QString m_ipAddress;
    bool m_hasBeenTried = false;
    bool m_isLocal = false;
    bool m_needProxy = false;
};
