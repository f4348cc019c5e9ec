/*
 * Moves the proxy settings between the panel's controls and the user defaults. refreshPrefsPanel()
 * loads the controls from the store, isUpdated() compares the two, and setPreferences() checks the
 * controls, writes them and loads them again. resetDefaults() fills the controls from the
 * registered defaults instead. Shared key lists drive these passes, while the name-resolution
 * index and the no-proxy list are handled separately. The enabled state of the other controls is
 * derived from the two switches, so it has to be recomputed after a switch changes.
 */
#include "net/KSFirewallManager.h"

#include "net/KSLocalNetwork.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QRegularExpression>

namespace {

// Keys whose controls hold plain text. The loops that blank, load, reset, compare and save walk
// this list, so a text setting added here takes part in each; its enabled state has to be added to
// updateEnabledControls() separately.
const QStringList& textKeys()
{
    static const QStringList keys{KSFirewallManager::SocksServerKey, KSFirewallManager::SocksPortKey,
                                  KSFirewallManager::SocksUserIdKey, KSFirewallManager::FirewallServerKey,
                                  KSFirewallManager::FirewallPortKey};
    return keys;
}

// Keys stored as boolean texts. Loading, resetting, comparing and saving walk this list, but the
// constructor turns each switch off by name, so a new switch needs a line there too.
const QStringList& switchKeys()
{
    static const QStringList keys{KSFirewallManager::UseSocksKey, KSFirewallManager::NoSocksOnLocalNetworkKey,
                                  KSFirewallManager::UseFirewallKey};
    return keys;
}

// A port field's number, or 0 when it is not a number from 1 to 65535.
int portOf(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    // Numbers out of range share the 0 of unreadable text: "70000" and "-1" parse, yet give 0 just
    // as "ftp" does.
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// Turns a stored or registered list into trimmed, non-empty words. Text is parsed as a property
// list first, while an array is taken as it is. Text that fails to parse becomes an invalid
// variant, which the type test below turns into an empty list.
QStringList wordsOf(const QVariant& stored)
{
    QVariant value = stored;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const KSPropertyListResult parsed = KSPropertyList::read(value.toString().toUtf8());
        value = parsed.ok ? parsed.value : QVariant();
    }
    QStringList words;
    if (value.typeId() != QMetaType::QVariantList)
        return words;
    for (const QVariant& item : value.toList()) {
        const QString word = item.toString().trimmed();
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

} // namespace

QStringList KSFirewallManager::nameResolutionItems()
{
    return {QStringLiteral("Resolve here, else by the proxy"), QStringLiteral("Resolve here only"),
            QStringLiteral("Let the proxy resolve")};
}

KSFirewallManager::KSFirewallManager(KSUserDefaults* defaults)
    : m_defaults(defaults)
    , m_localNetworks(KSLocalNetwork::localAddressMasks())
{
    setControl(LocalNetworksControl, QString());
    setControlEnabled(LocalNetworksControl, false);
    setControl(UseSocksKey, false);
    setControl(NameResolutionKey, 0);
    for (const QString& key : textKeys())
        setControl(key, QString());
    setControl(NoSocksDomainsKey, QString());
    setControl(NoSocksOnLocalNetworkKey, false);
    setControl(UseFirewallKey, false);
    updateEnabledControls();
}

KSUserDefaults& KSFirewallManager::defaults() const
{
    return m_defaults ? *m_defaults : KSUserDefaults::standardUserDefaults();
}

QStringList KSFirewallManager::noSocksDomains() const
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    return textControl(NoSocksDomainsKey).split(separators, Qt::SkipEmptyParts);
}

QStringList KSFirewallManager::storedNoSocksDomains() const { return wordsOf(defaults().value(NoSocksDomainsKey)); }

void KSFirewallManager::updateEnabledControls()
{
    const bool socks = boolControl(UseSocksKey);
    for (const QString& key : {SocksServerKey, SocksPortKey, SocksUserIdKey, NameResolutionKey})
        setControlEnabled(key, socks);
    const bool firewall = boolControl(UseFirewallKey);
    for (const QString& key : {FirewallServerKey, FirewallPortKey})
        setControlEnabled(key, firewall);
}

void KSFirewallManager::refreshPrefsPanel()
{
    const KSUserDefaults& store = defaults();
    QStringList networks;
    for (const KSNetworkAddress& network : std::as_const(m_localNetworks))
        networks.append(network.ipAddress());
    setControl(LocalNetworksControl, networks.join(QLatin1Char(',')));
    setControl(NameResolutionKey, int(store.integerForKey(NameResolutionKey)));
    for (const QString& key : textKeys())
        setControl(key, store.stringForKey(key));
    for (const QString& key : switchKeys())
        setControl(key, store.boolForKey(key));
    // Joined with commas because noSocksDomains() splits at them; words without inner white space
    // or commas therefore come back unchanged, and isUpdated() sees no difference.
    setControl(NoSocksDomainsKey, storedNoSocksDomains().join(QLatin1Char(',')));
    updateEnabledControls();
    dataChanged();
}

void KSFirewallManager::resetDefaults()
{
    const QVariantMap registered = defaults().registeredDefaults();
    setControl(NameResolutionKey, int(registered.value(NameResolutionKey).toString().toInt()));
    for (const QString& key : textKeys())
        setControl(key, registered.value(key).toString());
    for (const QString& key : switchKeys())
        setControl(key, KSBoolText::isTrue(registered.value(key)));
    setControl(NoSocksDomainsKey, wordsOf(registered.value(NoSocksDomainsKey)).join(QLatin1Char(',')));
    updateEnabledControls();
    KSPrefManager::resetDefaults();
}

void KSFirewallManager::dataChanged()
{
    updateEnabledControls();
    KSPrefManager::dataChanged();
}

int KSFirewallManager::isUpdated()
{
    const KSUserDefaults& store = defaults();
    if (intControl(NameResolutionKey) != int(store.integerForKey(NameResolutionKey)))
        return 1;
    for (const QString& key : textKeys())
        if (textControl(key) != store.stringForKey(key))
            return 1;
    for (const QString& key : switchKeys())
        if (boolControl(key) != store.boolForKey(key))
            return 1;
    // Compares word lists, not raw text: retyping "a.com,b.com" as "a.com b.com" is no change, but
    // another order of the same words is.
    return noSocksDomains() != storedNoSocksDomains() ? 1 : 0;
}

// Shows the alert and answers false, so that a check can return this result directly. An empty
// portToReset leaves the fields as typed, as for a missing server name.
bool KSFirewallManager::refuse(const QString& text, const QString& portToReset)
{
    KSAlertPanel::run(QStringLiteral("Alert"), text);
    if (!portToReset.isEmpty())
        setControl(portToReset, defaults().stringForKey(portToReset));
    dataChanged();
    return false;
}

bool KSFirewallManager::setPreferences()
{
    const bool socks = boolControl(UseSocksKey);
    const bool firewall = boolControl(UseFirewallKey);
    if (socks && textControl(SocksPortKey).trimmed().isEmpty())
        return refuse(SocksPortMissingText, SocksPortKey);
    if (socks && textControl(SocksServerKey).trimmed().isEmpty())
        return refuse(SocksServerMissingText, QString());
    if (firewall && textControl(FirewallPortKey).trimmed().isEmpty())
        return refuse(FirewallPortMissingText, FirewallPortKey);
    if (firewall && textControl(FirewallServerKey).trimmed().isEmpty())
        return refuse(FirewallServerMissingText, QString());
    // Empty fields were refused above with their own texts, so 0 here means a non-number or a
    // number out of range. A port is checked only while its switch is on.
    if (socks && portOf(textControl(SocksPortKey)) == 0)
        return refuse(SocksPortRangeText, SocksPortKey);
    if (firewall && portOf(textControl(FirewallPortKey)) == 0)
        return refuse(FirewallPortRangeText, FirewallPortKey);

    KSUserDefaults& store = defaults();
    store.setValue(NameResolutionKey, QString::number(intControl(NameResolutionKey)));
    for (const QString& key : textKeys())
        store.setValue(key, textControl(key).trimmed());
    for (const QString& key : switchKeys())
        store.setValue(key, KSBoolText::text(boolControl(key)));
    QVariantList words;
    for (const QString& word : noSocksDomains())
        words.append(word);
    // Property-list text is the form wordsOf() reads back; when the writer yields nothing, "()" is
    // stored as an empty array.
    store.setValue(NoSocksDomainsKey, QString::fromUtf8(KSPropertyList::write(words).value_or(QByteArray("()"))));
    if (!store.synchronize()) {
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Saving to %1 Failed").arg(store.fileName()));
        return false;
    }
    // Loads the trimmed values back: " 1080" was stored as "1080", and the untrimmed control would
    // otherwise still count as changed in isUpdated().
    refreshPrefsPanel();
    return KSPrefManager::setPreferences();
}
