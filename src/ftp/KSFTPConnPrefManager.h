#pragma once

#include "engine/KSConnPrefManager.h"

// The connection preferences of FTP documents: the settings of every connection plus a switch
// for FTPCopiesLinks, a switch for FTPPassiveConnection, a field for FTPPort (disabled while
// the FTP firewall proxy is in use: the port is then the proxy's) and the MacBinary list
// (FTPMacBinaryMode, item tag = mode: Ask 1, Always 2, Never 3; N/A 0 for a server that is
// not a Macintosh, shown disabled). Main thread only.
class KSFTPConnPrefManager final : public KSConnPrefManager {
public:
    static inline const QString CopiesLinksKey = QStringLiteral("FTPCopiesLinks");
    static inline const QString PortKey = QStringLiteral("FTPPort");
    static inline const QString MacBinaryModeKey = QStringLiteral("FTPMacBinaryMode");
    static inline const QString PortRangeText = QStringLiteral("The FTP port must be a number between 1 and 65535");

    // The MacBinary list's items: title and tag.
    static QList<QPair<int, QString>> macBinaryItems();

    // The manager every FTP file system answers with prefManager().
    static KSFTPConnPrefManager& connPrefManager();

    KSFTPConnPrefManager();

    // The port of a new connection: the firewall proxy's when it is used, else the "ftp"
    // service's.
    quint16 defaultPort() const;
    // Whether the FTP firewall proxy is used (the port field is disabled).
    bool usesFirewallProxy() const;

    // The base's defaults with links copied, active data connections and MacBinary "Ask".
    QVariantMap newPrefDict() const override;
    void writePrefsToDict(QVariantMap& dict) const override;
    bool setPreferences() override;
    void refreshPrefsPanel() override;

protected:
    void refreshFromFileSystem(KSFileSystemRep& fsRep) override;
    void applyToFileSystem(KSFileSystemRep& fsRep, int maxConnections, int maxPersistent) override;
    bool fileSystemDiffers(KSFileSystemRep& fsRep) override;
    void refreshFromDocument(const QVariantMap& dict) override;
    bool documentDiffers(const QVariantMap& dict) const override;
    void showDefaults() override;

private:
    void showMacBinaryMode(int mode);
    void showPortState();
};
