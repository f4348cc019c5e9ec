#pragma once

#include "net/KSNetworkAddress.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <netinet/in.h>

class KSUserDefaults;

// Where a remote file system connects: the ordered candidate addresses of its host, the
// proxy decision for each, the chosen destination (or the SOCKS proxy) and the SOCKS requests
// the connectors send. Filled on the main thread when a connection's settings are loaded;
// the connectors on worker threads only read it, and a retry changes it only after the
// failed operation has finished.
class KSHostAddressing {
public:
    // Who resolves host names ("KSNameResolution").
    enum NameResolution : int {
        ResolveHereOrByProxy = 0,
        ResolveHereOnly = 1,
        ResolveByProxy = 2,
    };

    // The defaults are read at each setAddressInfo(); the local networks and the machine's
    // own name are given so that tests can choose them.
    KSHostAddressing(KSUserDefaults& defaults, QList<KSNetworkAddress> localNetworks, QString machineHostName);
    // Over the program's defaults, the machine's networks and its host name.
    KSHostAddressing();

    // --- Pure tests on texts -----------------------------------------------------------
    // Made of digits and dots up to the end or the first white space; false when empty.
    static bool isIPMask(const QString& text);
    // Splits a ":port" suffix off the host name (a positive port becomes customPort()) and
    // answers whether what remains is a dotted IPv4 address.
    bool isIPAddress();
    // Whether the address (or, when 0, the text as a dotted address) lies on a local network.
    bool isLocalAddress(const QString& host, quint32 address) const;
    // Whether this host name or dotted address needs the proxy.
    bool needProxyForAddress(const QString& host, bool isIP) const;

    // --- Resolution and selection ------------------------------------------------------
    // Builds the candidates for the host name (or sets needHostNameResolution()); appends to
    // error when the name cannot be resolved in mode 1.
    void getRemoteAddresses(int mode, QString& error);
    // The first candidate not yet tried, or null.
    KSNetworkAddress* nextAddress();
    // Reads the proxy settings, resolves, selects the first candidate and fills the
    // destination and the SOCKS requests. Answers an error text, empty when the connection
    // can be attempted.
    QString setAddressInfo(quint16 protocolPort);
    // The selection alone, on the candidates as they stand and the proxy settings last read:
    // marks the next untried candidate tried and fills the destination (the customPort()
    // when set, else the protocol's port) and the requests. An error text, or empty.
    QString selectAddress(quint16 protocolPort);
    // After an operation finished with this result: with 6 (the connection failed), a host
    // resolved here and an untried candidate left, selects it and answers true (connect
    // again); error gets a text when the selection itself failed. Otherwise false.
    bool retryAfterResult(int resultCode, QString& error);

    // Orders candidates by class, keeping the lookup's order within one: direct and local,
    // direct, proxied and local, proxied.
    static void sortCandidates(QList<KSNetworkAddress>& candidates);

    // The IPv4 addresses of a name by getaddrinfo, in the order given, without duplicates;
    // nullopt when the lookup fails.
    static std::optional<QList<quint32>> lookUp(const QString& hostName);

    // --- State -------------------------------------------------------------------------
    QString remoteHostName() const { return m_hostName; }
    void setRemoteHostName(const QString& name) { m_hostName = name; }
    quint16 customPort() const { return m_customPort; }
    void setCustomPort(quint16 port) { m_customPort = port; }
    const QList<KSNetworkAddress>& networkAddresses() const { return m_networkAddresses; }
    void setNetworkAddresses(const QList<KSNetworkAddress>& addresses) { m_networkAddresses = addresses; }
    bool needHostNameResolution() const { return m_needHostNameResolution; }
    bool usesSocks() const { return m_usesSocks; }
    // The chosen destination, or the proxy when usesSocks().
    const sockaddr_in& addressStruct() const { return m_addressStruct; }
    // The destination port (network byte order) and address of the selection.
    quint16 destinationPort() const { return m_destinationPort; }
    quint32 destinationAddress() const { return m_destinationAddress; }
    // The requests for the destination (version 4A with the host name when the proxy
    // resolves it); empty without the proxy.
    QByteArray socksLoginBuffer() const { return m_socksLoginBuffer; }
    QByteArray socksBindBuffer() const { return m_socksBindBuffer; }
    int socksBufferLength() const { return int(m_socksLoginBuffer.size()); }
    // A version-4 CONNECT for another destination (a passive data connection), never 4A.
    QByteArray connectRequestFor(quint16 port, quint32 address) const;
    QString socksProxyServer() const { return m_proxyServer; }

private:
    void addCandidates(const QList<quint32>& addresses, bool nothingUsesProxy, bool alwaysLocal);
    QString selectNextAndFill();
    bool isProxyExempt(const QString& host, bool isIP) const;

    KSUserDefaults& m_defaults;
    QList<KSNetworkAddress> m_localNetworks;
    QString m_machineHostName;

    QString m_hostName;
    quint16 m_customPort = 0;
    quint16 m_protocolPort = 0;
    QList<KSNetworkAddress> m_networkAddresses;
    bool m_needHostNameResolution = false;
    bool m_usesSocks = false;
    sockaddr_in m_addressStruct{};
    quint16 m_destinationPort = 0;
    quint32 m_destinationAddress = 0;
    QByteArray m_socksLoginBuffer;
    QByteArray m_socksBindBuffer;
    QString m_proxyServer;
    QString m_socksUserId;
    quint16 m_socksPort = 0;
};
