#pragma once

#include "model/KSPrefManager.h"
#include "net/KSNetworkAddress.h"

#include <QList>
#include <QStringList>

class KSUserDefaults;

// The proxy settings, opened from the global preferences: the local networks (shown only),
// who resolves host names (KSNameResolution, item index 0 here or by the proxy, 1 here only,
// 2 by the proxy), the SOCKS switch, server, port and user id, the no-proxy list and the
// local-network exemption, and the FTP firewall proxy's switch, server and port. Controls are
// named after their keys; the SOCKS controls are enabled only while the SOCKS switch is on,
// the firewall proxy's only while its switch is on. Main thread only.
class KSFirewallManager final : public KSPrefManager {
public:
    static inline const QString LocalNetworksControl = QStringLiteral("LocalNetworks");
    static inline const QString NameResolutionKey = QStringLiteral("KSNameResolution");
    static inline const QString UseSocksKey = QStringLiteral("KSUseSocksProxy");
    static inline const QString SocksServerKey = QStringLiteral("KSSocksProxyServer");
    static inline const QString SocksPortKey = QStringLiteral("KSDefaultSocksPort");
    static inline const QString SocksUserIdKey = QStringLiteral("KSSocksUserId");
    static inline const QString NoSocksDomainsKey = QStringLiteral("KSNoSocksDomains");
    static inline const QString NoSocksOnLocalNetworkKey = QStringLiteral("KSNoSocksOnLocalNetwork");
    static inline const QString UseFirewallKey = QStringLiteral("KSUseFirewallToolkit");
    static inline const QString FirewallServerKey = QStringLiteral("KSFTPProxyServer");
    static inline const QString FirewallPortKey = QStringLiteral("KSDefaultFTPFirewallPort");

    static inline const QString SocksPortMissingText =
        QStringLiteral("If SOCKS is enabled, you must enter a port number");
    static inline const QString SocksServerMissingText =
        QStringLiteral("If SOCKS is enabled, you must enter the name of the proxy server");
    static inline const QString FirewallPortMissingText =
        QStringLiteral("If the FTP Firewall Toolkit is enabled, you must enter a port number");
    static inline const QString FirewallServerMissingText =
        QStringLiteral("If FTP Firewall Toolkit is enabled, you must enter the name of the proxy server");
    static inline const QString SocksPortRangeText =
        QStringLiteral("invalid SOCKS port: this value must be between 1 and 65535");
    static inline const QString FirewallPortRangeText =
        QStringLiteral("invalid FTP Firewall Toolkit port: this value must be between 1 and 65535");

    // The name-resolution list's titles (index = KSNameResolution).
    static QStringList nameResolutionItems();

    // Over the given defaults (not owned; the program's when null) and local networks.
    explicit KSFirewallManager(KSUserDefaults* defaults = nullptr);
    void setLocalNetworks(const QList<KSNetworkAddress>& networks) { m_localNetworks = networks; }

    // The no-proxy text split at white space, line feeds and commas; empty words dropped.
    QStringList noSocksDomains() const;
    // The stored list as the words it holds (an unreadable list is empty).
    QStringList storedNoSocksDomains() const;

    void refreshPrefsPanel() override;
    int isUpdated() override;
    void dataChanged() override;
    // Checks, in order, the SOCKS port and server, the firewall proxy's port and server and
    // the ports' ranges; the first failure is an alert, puts the stored value back into a
    // refused port field and stores nothing. Otherwise writes every setting and synchronises.
    bool setPreferences() override;
    void resetDefaults() override;

private:
    KSUserDefaults& defaults() const;
    void updateEnabledControls();
    bool refuse(const QString& text, const QString& portToReset);

    KSUserDefaults* m_defaults;
    QList<KSNetworkAddress> m_localNetworks;
};
