// The proxy settings without widgets: what they show, when they count as edited, the checks
// in their order with their texts, and what is written to the defaults.
#include "net/KSFirewallManager.h"

#include "support/KSScriptedAlertPanel.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using F = KSFirewallManager;

// The manager gets a bare pointer to the defaults, and the defaults keep their file in the folder.
// Members are destroyed in reverse order of declaration, so the order folder, defaults, manager
// lets each one outlive its user.
class Firewall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on defaults
        // without a folder.
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<KSUserDefaults>(folder.filePath(QStringLiteral("kestrel.conf")));
        // Registered values are fallbacks for keys that have no stored value. They do not count as
        // persistent, which is how a later test can tell that a refused save wrote nothing.
        defaults->registerDefaults({{F::UseSocksKey, QStringLiteral("NO")},
                                    {F::SocksServerKey, QString()},
                                    {F::SocksPortKey, 1080},
                                    {F::SocksUserIdKey, QStringLiteral("alice")},
                                    {F::NameResolutionKey, 0},
                                    {F::NoSocksDomainsKey, QString()},
                                    {F::NoSocksOnLocalNetworkKey, QStringLiteral("YES")},
                                    {F::UseFirewallKey, QStringLiteral("NO")},
                                    {F::FirewallServerKey, QString()},
                                    {F::FirewallPortKey, 21}});
        manager = std::make_unique<KSFirewallManager>(defaults.get());
        manager->setLocalNetworks({KSNetworkAddress(0x00ffffffu, 0x0001a8c0u, QStringLiteral("192.168.1.0"))});
        // Loads the stored settings into the controls. The tests start from this state, with
        // nothing edited.
        manager->refreshPrefsPanel();
    }

    // Switches SOCKS and the firewall proxy on with complete settings.
    void fillIn()
    {
        // The ports are not touched here, because the registered 1080 and 21 already make them
        // complete. A test can then spoil a single value and know which check it hits.
        manager->controlChanged(F::UseSocksKey, true);
        manager->controlChanged(F::SocksServerKey, QStringLiteral("socks.example.org"));
        manager->controlChanged(F::UseFirewallKey, true);
        manager->controlChanged(F::FirewallServerKey, QStringLiteral("fw.example.org"));
    }

    QTemporaryDir folder;
    std::unique_ptr<KSUserDefaults> defaults;
    std::unique_ptr<KSFirewallManager> manager;
    // Collects the alerts that a refused save raises, so that tests can count them and compare
    // title and message.
    KSScriptedAlertPanel alerts;
};

TEST_F(Firewall, ShowsTheSettingsWithTheDependentControlsDisabled)
{
    EXPECT_EQ(manager->textControl(F::LocalNetworksControl), QStringLiteral("192.168.1.0"));
    // The list of local networks is for display, so it is disabled although no switch governs it
    // here.
    EXPECT_FALSE(manager->isControlEnabled(F::LocalNetworksControl));
    EXPECT_EQ(manager->textControl(F::SocksPortKey), QStringLiteral("1080"));
    EXPECT_EQ(manager->textControl(F::SocksUserIdKey), QStringLiteral("alice"));
    EXPECT_TRUE(manager->boolControl(F::NoSocksOnLocalNetworkKey));
    EXPECT_EQ(manager->textControl(F::FirewallPortKey), QStringLiteral("21"));
    EXPECT_EQ(manager->isUpdated(), 0);
    for (const QString& key : {F::SocksServerKey, F::SocksPortKey, F::SocksUserIdKey, F::NameResolutionKey,
                               F::FirewallServerKey, F::FirewallPortKey})
        EXPECT_FALSE(manager->isControlEnabled(key)) << key.toStdString();
    // Each switch governs its own group: SOCKS enables its four fields, while the firewall fields
    // stay disabled until their own switch is turned on.
    manager->controlChanged(F::UseSocksKey, true);
    for (const QString& key : {F::SocksServerKey, F::SocksPortKey, F::SocksUserIdKey, F::NameResolutionKey})
        EXPECT_TRUE(manager->isControlEnabled(key)) << key.toStdString();
    EXPECT_FALSE(manager->isControlEnabled(F::FirewallPortKey));
    manager->controlChanged(F::UseFirewallKey, true);
    EXPECT_TRUE(manager->isControlEnabled(F::FirewallServerKey));
    EXPECT_TRUE(manager->isControlEnabled(F::FirewallPortKey));
    // Two controls have been changed by now and the result is still 1, so this is a flag and not a
    // count of edits.
    EXPECT_EQ(manager->isUpdated(), 1);
}

TEST_F(Firewall, TheNoProxyListIsSplitAtBlanksLineFeedsAndCommas)
{
    // The text has a leading blank, a doubled comma, a line feed followed by a tab, and a trailing
    // comma. Neighbouring separators must not yield empty entries, so exactly three words remain.
    manager->controlChanged(F::NoSocksDomainsKey, QStringLiteral(" .example.org,,10.1.\n\tintra.net ,"));
    EXPECT_EQ(manager->noSocksDomains(),
              (QStringList{QStringLiteral(".example.org"), QStringLiteral("10.1."), QStringLiteral("intra.net")}));
    EXPECT_EQ(manager->isUpdated(), 1);
    ASSERT_TRUE(manager->setPreferences());
    // The list is stored as property list text inside a single string value, so it has to be
    // parsed again before it can be compared.
    const KSPropertyListResult stored = KSPropertyList::read(defaults->stringForKey(F::NoSocksDomainsKey).toUtf8());
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(stored.value.toList(),
              (QVariantList{QStringLiteral(".example.org"), QStringLiteral("10.1."), QStringLiteral("intra.net")}));
    // Saving also tidies the field: it now shows the split words joined by single commas, not the
    // text as it was typed.
    EXPECT_EQ(manager->textControl(F::NoSocksDomainsKey), QStringLiteral(".example.org,10.1.,intra.net"));
    EXPECT_EQ(manager->isUpdated(), 0);
    // The same words in another layout are no edit.
    manager->controlChanged(F::NoSocksDomainsKey, QStringLiteral(".example.org\n10.1. intra.net"));
    EXPECT_EQ(manager->isUpdated(), 0);
}

TEST_F(Firewall, ChecksStopAtTheFirstFailureAndPutTheStoredPortBack)
{
    struct Case {
        QString key;
        QString value;
        QString message;
        QString portShownAfter; // the refused port field afterwards, or empty
    };
    // An empty port and a port out of range give different texts. 65536 is the first value above
    // the range, and cut to 16 bits 70000 would become the plausible port 4464, so the check has
    // to see the full number.
    const QList<Case> cases{
        {F::SocksPortKey, QString(), F::SocksPortMissingText, QStringLiteral("1080")},
        {F::SocksServerKey, QString(), F::SocksServerMissingText, QString()},
        {F::FirewallPortKey, QString(), F::FirewallPortMissingText, QStringLiteral("21")},
        {F::FirewallServerKey, QString(), F::FirewallServerMissingText, QString()},
        {F::SocksPortKey, QStringLiteral("0"), F::SocksPortRangeText, QStringLiteral("1080")},
        {F::SocksPortKey, QStringLiteral("70000"), F::SocksPortRangeText, QStringLiteral("1080")},
        {F::SocksPortKey, QStringLiteral("65536"), F::SocksPortRangeText, QStringLiteral("1080")},
        {F::FirewallPortKey, QStringLiteral("0"), F::FirewallPortRangeText, QStringLiteral("21")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key + QLatin1Char('=') + c.value).toStdString());
        // Drops the edits of the case before. As a refused save stores nothing, the controls
        // return to the registered values.
        manager->refreshPrefsPanel();
        // The panel lives as long as the fixture, so alerts of earlier cases would spoil the count
        // below.
        alerts.alerts.clear();
        fillIn();
        manager->controlChanged(c.key, c.value);
        EXPECT_FALSE(manager->setPreferences());
        // Exactly one alert, as checking ends at the first failure. The assertion is fatal because
        // the next lines index into the list.
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Alert"));
        EXPECT_EQ(alerts.alerts[0].message, c.message);
        if (!c.portShownAfter.isEmpty())
            EXPECT_EQ(manager->textControl(c.key), c.portShownAfter);
        // The switch was turned on in the controls, so reading NO here shows that the checks run
        // before the first value is written.
        EXPECT_FALSE(defaults->boolForKey(F::UseSocksKey)) << "nothing stored";
        EXPECT_FALSE(defaults->hasPersistentValue(F::SocksServerKey));
    }
    // The cases compare against the manager's own constants and would follow a change of wording.
    // The literals here pin the words the user sees.
    EXPECT_EQ(F::SocksPortMissingText, QStringLiteral("If SOCKS is enabled, you must enter a port number"));
    EXPECT_EQ(F::SocksServerMissingText,
              QStringLiteral("If SOCKS is enabled, you must enter the name of the proxy server"));
    EXPECT_EQ(F::FirewallPortMissingText,
              QStringLiteral("If the FTP Firewall Toolkit is enabled, you must enter a port number"));
    EXPECT_EQ(F::FirewallServerMissingText,
              QStringLiteral("If FTP Firewall Toolkit is enabled, you must enter the name of the proxy server"));
}

TEST_F(Firewall, SwitchedOffProxiesNeedNoServer)
{
    // Both server names are still empty, which is accepted because neither proxy is switched on.
    manager->controlChanged(F::NoSocksOnLocalNetworkKey, false);
    EXPECT_TRUE(manager->setPreferences());
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_EQ(defaults->stringForKey(F::NoSocksOnLocalNetworkKey), QStringLiteral("NO"));
}

TEST_F(Firewall, SavingWritesEverySettingInItsStoredForm)
{
    fillIn();
    manager->controlChanged(F::SocksPortKey, QStringLiteral("1081"));
    manager->controlChanged(F::SocksUserIdKey, QStringLiteral("bob"));
    manager->controlChanged(F::NameResolutionKey, 2);
    manager->controlChanged(F::FirewallPortKey, QStringLiteral("8021"));
    manager->controlChanged(F::NoSocksOnLocalNetworkKey, false);
    ASSERT_TRUE(manager->setPreferences());
    EXPECT_TRUE(alerts.alerts.isEmpty());
    // A second object on the same file, given no registered values. What it returns must have been
    // written to the file and cannot be a fallback.
    KSUserDefaults reread(defaults->fileName());
    // Switches are stored as YES or NO, and numbers are compared as text, so the choice 2 is
    // expected as "2".
    const QList<QPair<QString, QString>> expected{{F::UseSocksKey, QStringLiteral("YES")},
                                                  {F::SocksServerKey, QStringLiteral("socks.example.org")},
                                                  {F::SocksPortKey, QStringLiteral("1081")},
                                                  {F::SocksUserIdKey, QStringLiteral("bob")},
                                                  {F::NameResolutionKey, QStringLiteral("2")},
                                                  {F::NoSocksOnLocalNetworkKey, QStringLiteral("NO")},
                                                  {F::UseFirewallKey, QStringLiteral("YES")},
                                                  {F::FirewallServerKey, QStringLiteral("fw.example.org")},
                                                  {F::FirewallPortKey, QStringLiteral("8021")}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(reread.value(key).toString(), value) << key.toStdString();
    EXPECT_EQ(manager->isUpdated(), 0);
    // With nothing left to save, the button is disabled again.
    EXPECT_FALSE(manager->isSetButtonEnabled());

    // Puts the registered values back into the controls without storing them. They now differ from
    // the saved YES and 1081, so the panel counts as edited.
    manager->resetDefaults();
    EXPECT_FALSE(manager->boolControl(F::UseSocksKey));
    EXPECT_EQ(manager->textControl(F::SocksPortKey), QStringLiteral("1080"));
    EXPECT_EQ(manager->isUpdated(), 1);
}

} // namespace
