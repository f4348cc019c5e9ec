/*
 * Carries the FTP settings between the panel's controls and a document's dictionary or an open
 * file system, in both directions, and compares them. Each override lets the base class handle the
 * general settings and adds the FTP ones itself. The enabled state of the port field and the
 * MacBinary list is shared between the steps: the refresh methods set it, and comparing, storing
 * and applying skip a disabled control. The firewall proxy default disables the port field, and a
 * mode the user cannot choose disables the list.
 */
#include "ftp/KSFTPConnPrefManager.h"

#include "ftp/KSFTPFileSystemRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSUserDefaults.h"

namespace {

// Evaluated as the base constructor's argument, before this object's own part exists, so it must
// not depend on the object's state.
QStringList ftpControls()
{
    QStringList controls = KSConnPrefManager::baseControls();
    controls << KSFTPConnPrefManager::CopiesLinksKey << KSConnPrefManager::PassiveKey << KSFTPConnPrefManager::PortKey
             << KSFTPConnPrefManager::MacBinaryModeKey;
    return controls;
}

bool isChoosableMode(int mode)
{
    return mode == KSFTPFileSystemRep::AskMacBinary || mode == KSFTPFileSystemRep::AlwaysMacBinary ||
           mode == KSFTPFileSystemRep::NeverMacBinary;
}

} // namespace

QList<QPair<int, QString>> KSFTPConnPrefManager::macBinaryItems()
{
    return {{KSFTPFileSystemRep::AskMacBinary, QStringLiteral("Ask")},
            {KSFTPFileSystemRep::AlwaysMacBinary, QStringLiteral("Always Use MacBinary")},
            {KSFTPFileSystemRep::NeverMacBinary, QStringLiteral("Never Use MacBinary")},
            {KSFTPFileSystemRep::NotMacintosh, QStringLiteral("N/A")}};
}

KSFTPConnPrefManager& KSFTPConnPrefManager::connPrefManager()
{
    // Made once and never destroyed: file systems and panels may still name it while the
    // program's static objects go.
    static auto* manager = new KSFTPConnPrefManager;
    return *manager;
}

KSFTPConnPrefManager::KSFTPConnPrefManager() : KSConnPrefManager(ftpControls())
{
    // The passive switch and the port get no value here; a refresh or showDefaults() fills them.
    setControl(CopiesLinksKey, true);
    setControl(MacBinaryModeKey, int(KSFTPFileSystemRep::AskMacBinary));
}

bool KSFTPConnPrefManager::usesFirewallProxy() const
{
    return userDefaults().boolForKey(QStringLiteral("KSUseFirewallToolkit"));
}

quint16 KSFTPConnPrefManager::defaultPort() const
{
    // The range is checked on the 64-bit value before narrowing: 65557 cast straight to quint16
    // would become port 21. A port outside 1 to 65535 falls back to the protocol's default.
    if (usesFirewallProxy()) {
        const qint64 port = userDefaults().integerForKey(QStringLiteral("KSDefaultFTPFirewallPort"));
        if (port > 0 && port <= 65535)
            return quint16(port);
    }
    return KSFTPFileSystemRep::defaultProtocolPort();
}

QVariantMap KSFTPConnPrefManager::newPrefDict() const
{
    // No FTPPort: a new document uses the port that is right when it is opened (the firewall
    // proxy's or the service's).
    QVariantMap dict = KSConnPrefManager::newPrefDict();
    dict.insert(CopiesLinksKey, KSBoolText::text(true));
    dict.insert(PassiveKey, KSBoolText::text(false));
    dict.insert(MacBinaryModeKey, QString::number(KSFTPFileSystemRep::AskMacBinary));
    return dict;
}

void KSFTPConnPrefManager::showMacBinaryMode(int mode)
{
    // Modes outside the three choices, such as 0 or 7, show as "N/A" and disable the list. Since a
    // disabled list is neither stored nor applied, "N/A" never replaces the mode held by the
    // dictionary or the file system.
    const bool choosable = isChoosableMode(mode);
    setControl(MacBinaryModeKey, choosable ? mode : int(KSFTPFileSystemRep::NotMacintosh));
    setControlEnabled(MacBinaryModeKey, choosable);
}

void KSFTPConnPrefManager::showPortState() { setControlEnabled(PortKey, !usesFirewallProxy()); }

void KSFTPConnPrefManager::refreshPrefsPanel()
{
    // The proxy default is read again here, so a change to it reaches the field's enabled state at
    // the next refresh.
    showPortState();
    KSConnPrefManager::refreshPrefsPanel();
}

void KSFTPConnPrefManager::refreshFromDocument(const QVariantMap& dict)
{
    KSConnPrefManager::refreshFromDocument(dict);
    // A missing key counts as on, matching newPrefDict(); a missing port likewise shows the port a
    // new connection would use.
    setControl(CopiesLinksKey, dict.contains(CopiesLinksKey) ? KSBoolText::isTrue(dict.value(CopiesLinksKey)) : true);
    setControl(PassiveKey, KSBoolText::isTrue(dict.value(PassiveKey)));
    setControl(PortKey, dict.contains(PortKey) ? dict.value(PortKey).toString() : QString::number(defaultPort()));
    showMacBinaryMode(dict.contains(MacBinaryModeKey) ? integerOf(dict.value(MacBinaryModeKey).toString())
                                                      : int(KSFTPFileSystemRep::AskMacBinary));
}

void KSFTPConnPrefManager::refreshFromFileSystem(KSFileSystemRep& fsRep)
{
    KSConnPrefManager::refreshFromFileSystem(fsRep);
    // A file system of another type gets only the base settings.
    auto* ftp = dynamic_cast<KSFTPFileSystemRep*>(&fsRep);
    if (!ftp)
        return;
    setControl(CopiesLinksKey, ftp->shouldCopyLinks() != 0);
    setControl(PassiveKey, ftp->isPassive());
    setControl(PortKey, QString::number(ftp->ftpPort()));
    showMacBinaryMode(ftp->macBinaryMode());
}

bool KSFTPConnPrefManager::documentDiffers(const QVariantMap& dict) const
{
    if (KSConnPrefManager::documentDiffers(dict))
        return true;
    if (switchDiffers(dict, CopiesLinksKey) || switchDiffers(dict, PassiveKey) || numberDiffers(dict, PortKey))
        return true;
    return isControlEnabled(MacBinaryModeKey) && dict.contains(MacBinaryModeKey) &&
           intControl(MacBinaryModeKey) != integerOf(dict.value(MacBinaryModeKey).toString());
}

bool KSFTPConnPrefManager::fileSystemDiffers(KSFileSystemRep& fsRep)
{
    const bool base = KSConnPrefManager::fileSystemDiffers(fsRep);
    auto* ftp = dynamic_cast<KSFTPFileSystemRep*>(&fsRep);
    if (!ftp)
        return base;
    // The link setting is an integer in the file system, so both sides are compared as booleans: 1
    // and 2 both equal a switch that is on.
    return base || boolControl(CopiesLinksKey) != (ftp->shouldCopyLinks() != 0) ||
           boolControl(PassiveKey) != ftp->isPassive() ||
           (isControlEnabled(PortKey) && integerOf(textControl(PortKey)) != ftp->ftpPort()) ||
           (isControlEnabled(MacBinaryModeKey) && intControl(MacBinaryModeKey) != ftp->macBinaryMode());
}

void KSFTPConnPrefManager::writePrefsToDict(QVariantMap& dict) const
{
    KSConnPrefManager::writePrefsToDict(dict);
    dict.insert(CopiesLinksKey, KSBoolText::text(boolControl(CopiesLinksKey)));
    dict.insert(PassiveKey, KSBoolText::text(boolControl(PassiveKey)));
    // The port is the proxy's while the firewall proxy is used: the field is not stored then.
    if (isControlEnabled(PortKey))
        dict.insert(PortKey, textControl(PortKey).trimmed());
    // With the list disabled, a mode already in the dictionary is left as it was.
    if (isControlEnabled(MacBinaryModeKey))
        dict.insert(MacBinaryModeKey, QString::number(intControl(MacBinaryModeKey)));
}

void KSFTPConnPrefManager::applyToFileSystem(KSFileSystemRep& fsRep, int maxConnections, int maxPersistent)
{
    KSConnPrefManager::applyToFileSystem(fsRep, maxConnections, maxPersistent);
    auto* ftp = dynamic_cast<KSFTPFileSystemRep*>(&fsRep);
    if (!ftp)
        return;
    ftp->setShouldCopyLinks(boolControl(CopiesLinksKey) ? 1 : 0);
    ftp->setIsPassive(boolControl(PassiveKey));
    // The cast to quint16 keeps the number only within 0 to 65535, which is why setPreferences()
    // checks the text before handing over to the base.
    if (isControlEnabled(PortKey))
        ftp->setFtpPort(quint16(integerOf(textControl(PortKey))));
    if (isControlEnabled(MacBinaryModeKey))
        ftp->setMacBinaryMode(intControl(MacBinaryModeKey));
}

bool KSFTPConnPrefManager::setPreferences()
{
    // A port the connection could not use is refused before anything is stored.
    if (isControlEnabled(PortKey)) {
        const QString text = textControl(PortKey).trimmed();
        bool ok = false;
        const int port = text.toInt(&ok);
        // Empty or non-numeric text clears ok, while 0 and 70000 parse but fail the range. A
        // disabled field skips this check because its text is not used.
        if (!ok || port < 1 || port > 65535) {
            KSAlertPanel::run(QStringLiteral("Alert"), PortRangeText);
            return false;
        }
    }
    return KSConnPrefManager::setPreferences();
}

void KSFTPConnPrefManager::showDefaults()
{
    KSConnPrefManager::showDefaults();
    // These values repeat those of newPrefDict(), so a changed default has to be changed in both.
    setControl(CopiesLinksKey, true);
    setControl(PassiveKey, false);
    setControl(PortKey, QString::number(defaultPort()));
    // A server that is not a Macintosh keeps "N/A".
    if (isControlEnabled(MacBinaryModeKey))
        setControl(MacBinaryModeKey, int(KSFTPFileSystemRep::AskMacBinary));
    showPortState();
}
