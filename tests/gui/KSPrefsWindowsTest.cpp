// The preference windows on the offscreen platform: each page opened, values typed, clicked
// and chosen in its widgets, saved with its Set button, and photographed.
#include "KSScriptedAlertPanel.h"
#include "KSViewerTestSupport.h"

#include "engine/KSConnPrefManager.h"
#include "engine/KSConnPrefPanel.h"
#include "ftp/KSFTPConnPrefManager.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "local/KSLocalConnPrefManager.h"
#include "model/KSGlobalPrefManager.h"
#include "model/KSModelTestSupport.h"
#include "net/KSFirewallManager.h"
#include "shell/KSRexecConnPrefManager.h"
#include "ui/KSMainMenu.h"
#include "ui/KSPrefPage.h"
#include "ui/KSPrefsWindows.h"
#include "ui/KSWidgetAppWindows.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace {

using M = KSConnPrefManager;
using F = KSFTPConnPrefManager;
using G = KSGlobalPrefManager;
using W = KSFirewallManager;

// The folder is created first because saving an image does not create it. The name prefs-global,
// for example, is written as prefs-global.png.
void snap(QWidget& window, const QString& name)
{
    QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
    ASSERT_TRUE(window.grab().save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/%1.png").arg(name)));
}

// Looks a widget up by type and object name, the name being the preference key. The checks are
// non-fatal because a fatal one cannot be used in a function that returns a value; a failure names
// the key and null is returned.
template <typename T> T* control(KSPrefPage* page, const QString& key)
{
    EXPECT_TRUE(page);
    T* widget = page ? page->findChild<T*>(key) : nullptr;
    EXPECT_TRUE(widget) << key.toStdString();
    return widget;
}

// Replaces a field's text as typing does.
void type(QLineEdit* field, const QString& text)
{
    ASSERT_TRUE(field);
    field->setFocus();
    // With everything selected, the first typed character replaces the old text: typing 240 over
    // 180 gives 240, not 180240.
    field->selectAll();
    // Typing an empty string would send no key at all and leave the old text in place, so the
    // selection is deleted with a key press instead.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
}

// Chooses the next item of a list with the keyboard.
void chooseNext(QComboBox* list)
{
    ASSERT_TRUE(list);
    // A key press counts as a choice by the user, which setting the index from code does not. The
    // list moves one entry down, for example from index 0 to 1.
    QTest::keyClick(list, Qt::Key_Down);
}

// Gives each test a temporary folder, its own defaults file and scripted alerts, and lends those
// defaults to the FTP and local managers. The managers are shared by the whole process, so
// whatever SetUp attaches to them TearDown has to detach.
class PrefsWindows : public KSViewerTest {
protected:
    void SetUp() override
    {
        KSViewerTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // folder.
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<KSUserDefaults>(folder.filePath(QStringLiteral("kestrel.conf")));
        // Registered values answer for keys that have nothing stored. They are the starting point
        // the tests count from, and a registered key still has no persistent value until something
        // is saved.
        defaults->registerDefaults({{QStringLiteral("AutoOpen"), QStringLiteral("NO")},
                                    {M::MaxConnectionsKey, 4},
                                    {M::MaxPersistentConnectionsKey, 2},
                                    {M::PersistentConnTimeoutKey, 5},
                                    {M::InvalidationTimeKey, 10},
                                    {G::ColumnWidthKey, 180},
                                    {G::SortTagKey, 0},
                                    {G::AnimateAppIconKey, 0},
                                    {G::LoggingLevelKey, 0},
                                    {G::DefaultOpenAppKey, QStringLiteral("xdg-open")},
                                    {G::AnonymousPasswordKey, QStringLiteral("alice@")},
                                    {G::AppForHiddenFilesKey, QStringLiteral("xdg-open")},
                                    {G::DisplayLoginAtStartupKey, QStringLiteral("NO")},
                                    {G::ReturnOpensFilesKey, QStringLiteral("NO")},
                                    {G::BeepAfterFileOpKey, QStringLiteral("NO")},
                                    {G::ShowLocalBrowserKey, QStringLiteral("YES")},
                                    {G::UseHighTCPPortKey, QStringLiteral("NO")},
                                    {W::UseSocksKey, QStringLiteral("NO")},
                                    {W::SocksPortKey, 1080},
                                    {W::SocksUserIdKey, QStringLiteral("alice")},
                                    {W::NameResolutionKey, 0},
                                    {W::NoSocksOnLocalNetworkKey, QStringLiteral("YES")},
                                    {W::UseFirewallKey, QStringLiteral("NO")},
                                    {W::FirewallPortKey, 21}});
        // Documents saved by the managers land in the temporary folder, which the last test checks
        // through the path of the local viewer's document.
        app.documentFolder = folder.path();
        // The managers receive a plain pointer while the fixture keeps ownership, so the pointer
        // has to be taken back before the defaults are destroyed.
        ftp.setUserDefaults(defaults.get());
        local.setUserDefaults(defaults.get());
        KSConnPrefManager::registerManager(QStringLiteral("FTP"), &ftp);
        // Saving the global preferences can change the log level of the whole process, so the old
        // level is kept for TearDown.
        level = KSLog::level();
    }
    void TearDown() override
    {
        // The manager is unregistered first and told that its window closes while it still has its
        // defaults; after that the pointers are cleared. The defaults object itself is destroyed
        // later, with the fixture.
        KSConnPrefManager::unregisterManager(QStringLiteral("FTP"));
        ftp.windowWillClose();
        local.windowWillClose();
        ftp.setUserDefaults(nullptr);
        local.setUserDefaults(nullptr);
        // The shared preference windows outlive a single test, so they are reset before the next
        // one uses them.
        KSPrefsWindows::shared().reset();
        KSLog::setLevel(level);
        KSViewerTest::TearDown();
    }

    // Builds an FTP connection from a user dictionary and one directory that serves as both root
    // and home. The host and user given here appear later in the window title. An empty string
    // from setUserDict means that the dictionary was accepted.
    std::unique_ptr<KSFTPFileSystemRep> openFTPConnection()
    {
        auto connection = std::make_unique<KSFTPFileSystemRep>();
        EXPECT_EQ(connection->setUserDict({{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                                           {QStringLiteral("Username"), QStringLiteral("bob")}}),
                  QString());
        auto root =
            KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("127.0.0.1"), connection.get());
        // The root holds a plain pointer to the connection, so the caller must keep the returned
        // connection alive while the root is in use.
        connection->setRootRep(root);
        connection->setHomeDirectoryRep(root);
        return connection;
    }

    QString writeDocument()
    {
        // Starting from the manager's new dictionary gives the document the manager's usual
        // settings; the entries below add the host, user and protocol that identify the
        // connection. The file name repeats those three in the order host, user, protocol.
        QVariantMap dict = ftp.newPrefDict();
        dict.insert(QStringLiteral("RemoteHostName"), QStringLiteral("ftp.example.org"));
        dict.insert(QStringLiteral("Username"), QStringLiteral("alice"));
        dict.insert(QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP"));
        dict.insert(QStringLiteral("MonitoresDocs"), QStringLiteral("YES"));
        const QString path = folder.filePath(QStringLiteral("ftp.example.org@alice@FTP.ksd"));
        EXPECT_TRUE(KSPropertyList::writeFile(path, dict));
        return path;
    }

    // Members are destroyed in reverse order, so the defaults go before the folder that holds
    // their file.
    QTemporaryDir folder;
    std::unique_ptr<KSUserDefaults> defaults;
    KSScriptedAppController app;
    KSScriptedAlertPanel alerts;
    // References to the process-wide managers, not copies: a change made through them is seen by
    // the windows under test and by later tests.
    KSFTPConnPrefManager& ftp = KSFTPConnPrefManager::connPrefManager();
    KSLocalConnPrefManager& local = KSLocalConnPrefManager::connPrefManager();
    int level = 0;
};

TEST_F(PrefsWindows, TheGlobalPanelShowsEveryKeyAndSavesWhatIsTypedClickedAndChosen)
{
    KSGlobalPrefManager manager(defaults.get());
    KSFirewallManager firewall(defaults.get());
    KSGlobalPrefsWindow window(manager, firewall);
    window.getGlobalPrefsPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    KSPrefPage* page = window.page();
    // Each key the manager lists must have a widget of that name on the page, so a new key without
    // a control fails here.
    for (const QString& key : G::keys())
        EXPECT_TRUE(page->findChild<QWidget*>(key)) << key.toStdString();
    EXPECT_EQ(control<QLineEdit>(page, G::ColumnWidthKey)->text(), QStringLiteral("180"));
    EXPECT_EQ(control<QLineEdit>(page, G::AnonymousPasswordKey)->echoMode(), QLineEdit::Normal)
        << "an e-mail address, shown as such";
    EXPECT_FALSE(control<QComboBox>(page, G::AnimateAppIconKey)->isEnabled());
    EXPECT_FALSE(control<QCheckBox>(page, G::UseHighTCPPortKey)->isEnabled());
    EXPECT_FALSE(window.setButton()->isEnabled());
    snap(window, QStringLiteral("prefs-global"));

    type(control<QLineEdit>(page, G::ColumnWidthKey), QStringLiteral("240"));
    // One typed field is enough to mark the panel as edited, enable Set and flag the window as
    // modified.
    EXPECT_EQ(manager.isUpdated(), 2);
    EXPECT_TRUE(window.setButton()->isEnabled());
    EXPECT_TRUE(window.isWindowModified());
    control<QCheckBox>(page, G::BeepAfterFileOpKey)->click();
    // Both lists start at the registered 0, so one step down makes the stored value 1.
    chooseNext(control<QComboBox>(page, G::SortTagKey));
    chooseNext(control<QComboBox>(page, G::LoggingLevelKey));
    type(control<QLineEdit>(page, G::DefaultOpenAppKey), QStringLiteral("/usr/bin/kate"));
    snap(window, QStringLiteral("prefs-global-edited"));
    QTest::mouseClick(window.setButton(), Qt::LeftButton);
    // Set raises exactly one message, the restart notice, and still saves: the button is disabled
    // again and the modified mark is gone.
    EXPECT_EQ(alerts.messages(), QStringList{G::RestartText});
    EXPECT_FALSE(window.setButton()->isEnabled());
    EXPECT_FALSE(window.isWindowModified());

    // A second defaults object on the same file shows what was really written, not what the first
    // one holds in memory. The column width typed as 240 must come back as the string 240.
    KSUserDefaults reread(defaults->fileName());
    EXPECT_EQ(reread.value(G::ColumnWidthKey).toString(), QStringLiteral("240"));
    EXPECT_EQ(reread.value(G::BeepAfterFileOpKey).toString(), QStringLiteral("YES"));
    EXPECT_EQ(reread.value(G::SortTagKey).toString(), QStringLiteral("1"));
    EXPECT_EQ(reread.value(G::LoggingLevelKey).toString(), QStringLiteral("1"));
    EXPECT_EQ(reread.value(G::DefaultOpenAppKey).toString(), QStringLiteral("/usr/bin/kate"));
    // The new log level also takes effect at once, without a restart.
    EXPECT_EQ(KSLog::level(), 1);

    // Defaults shows the registered values again.
    QTest::mouseClick(window.defaultsButton(), Qt::LeftButton);
    // The stored 240 gives way to the registered 180 in the field. Set is enabled again, so these
    // values still wait to be saved.
    EXPECT_EQ(control<QLineEdit>(page, G::ColumnWidthKey)->text(), QStringLiteral("180"));
    EXPECT_FALSE(control<QCheckBox>(page, G::BeepAfterFileOpKey)->isChecked());
    EXPECT_TRUE(window.setButton()->isEnabled());
}

TEST_F(PrefsWindows, TheProxyPanelRefusesAnIncompleteSocksSettingAndSavesAComplete)
{
    KSGlobalPrefManager manager(defaults.get());
    KSFirewallManager firewall(defaults.get());
    firewall.setLocalNetworks({KSNetworkAddress(0x00ffffffu, 0x0001a8c0u, QStringLiteral("192.168.1.0"))});
    KSGlobalPrefsWindow window(manager, firewall);
    KSFirewallDialog* dialog = window.firewallDialog();
    firewall.refreshPrefsPanel();
    // Shown without running it modally, so the test can go on working with the dialog in a
    // straight line.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    KSPrefPage* page = dialog->page();
    EXPECT_EQ(control<QLineEdit>(page, W::LocalNetworksControl)->text(), QStringLiteral("192.168.1.0"));
    // Fields that belong to a switched-off feature are disabled; the check box clicked below
    // enables the SOCKS server field.
    EXPECT_FALSE(control<QLineEdit>(page, W::SocksServerKey)->isEnabled());
    EXPECT_FALSE(control<QLineEdit>(page, W::FirewallPortKey)->isEnabled());
    snap(*dialog, QStringLiteral("prefs-firewall"));

    control<QCheckBox>(page, W::UseSocksKey)->click();
    EXPECT_TRUE(control<QLineEdit>(page, W::SocksServerKey)->isEnabled());
    // SOCKS is now on but has no port. Set must refuse with a message and put the stored 1080
    // back, while the check box stays on for the second attempt.
    type(control<QLineEdit>(page, W::SocksPortKey), QString());
    QTest::mouseClick(dialog->setButton(), Qt::LeftButton);
    EXPECT_EQ(alerts.messages(), QStringList{W::SocksPortMissingText});
    EXPECT_EQ(control<QLineEdit>(page, W::SocksPortKey)->text(), QStringLiteral("1080")) << "the stored port is back";
    type(control<QLineEdit>(page, W::SocksServerKey), QStringLiteral("socks.example.org"));
    // Domains are entered one per line, so this text is stored as a list of two entries.
    control<QPlainTextEdit>(page, W::NoSocksDomainsKey)->setPlainText(QStringLiteral(".example.org\nintra.net"));
    chooseNext(control<QComboBox>(page, W::NameResolutionKey));
    snap(*dialog, QStringLiteral("prefs-firewall-socks"));
    QTest::mouseClick(dialog->setButton(), Qt::LeftButton);
    // The count is still the one alert from the refused attempt, so the second Set raised none.
    EXPECT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(defaults->stringForKey(W::UseSocksKey), QStringLiteral("YES"));
    EXPECT_EQ(defaults->stringForKey(W::SocksServerKey), QStringLiteral("socks.example.org"));
    EXPECT_EQ(defaults->stringForKey(W::NameResolutionKey), QStringLiteral("1"));
    EXPECT_EQ(firewall.storedNoSocksDomains(), (QStringList{QStringLiteral(".example.org"), QStringLiteral("intra.net")}));
}

TEST_F(PrefsWindows, TheProxyPanelRunsModallyFromTheGlobalPanelUntilItIsCancelled)
{
    KSGlobalPrefManager manager(defaults.get());
    KSFirewallManager firewall(defaults.get());
    KSGlobalPrefsWindow window(manager, firewall);
    window.getGlobalPrefsPanel();
    bool wasShownModal = false;
    // The timer is queued before the click because the click does not return while the dialog
    // runs. It fires inside the dialog's own event loop, notes the state and presses Cancel;
    // without it the test would wait forever. The captured locals remain valid because the click
    // is still on the stack.
    QTimer::singleShot(0, &window, [&] {
        wasShownModal = window.firewallDialog()->isVisible() && window.firewallDialog()->isModal();
        QTest::mouseClick(window.firewallDialog()->cancelButton(), Qt::LeftButton);
    });
    QTest::mouseClick(window.firewallButton(), Qt::LeftButton);
    EXPECT_TRUE(wasShownModal);
    EXPECT_FALSE(window.firewallDialog()->isVisible());
    EXPECT_FALSE(window.firewallDialog()->isRunning());
    // The registered value would answer an ordinary read, so the check asks for a persistent one:
    // cancelling must have stored nothing.
    EXPECT_FALSE(defaults->hasPersistentValue(W::UseSocksKey));
}

TEST_F(PrefsWindows, TheFTPPageOfAnOpenConnectionSavesIntoTheConnection)
{
    // Declared before the panel and the window, so the connection is destroyed after both of them.
    auto connection = openFTPConnection();
    KSConnPrefPanel panel;
    KSConnPrefsWindow window(panel);
    window.showConnPrefs(connection.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The [*] is Qt's placeholder for the modified mark, and windowTitle returns it unexpanded.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("FTP Connection Preferences for 127.0.0.1 - bob[*]"));
    KSPrefPage* page = window.page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), QStringLiteral("FTPPrefs"));
    EXPECT_EQ(control<QLineEdit>(page, F::PortKey)->text(), QStringLiteral("21"));
    EXPECT_EQ(control<QComboBox>(page, F::MacBinaryModeKey)->currentText(), QStringLiteral("Ask"));
    // An open connection offers no Delete button; the page of an unopened document does.
    EXPECT_FALSE(window.deleteButton()->isVisible());
    EXPECT_FALSE(window.setButton()->isEnabled());
    snap(window, QStringLiteral("prefs-connection-ftp"));

    // The value typed is above the limit. Set lowers 15 to 10 without a message, both in the
    // connection and in the field, as checked below.
    type(control<QLineEdit>(page, M::MaxConnectionsKey), QStringLiteral("15"));
    control<QCheckBox>(page, M::PassiveKey)->click();
    control<QCheckBox>(page, M::AutoOpenKey)->click();
    chooseNext(control<QComboBox>(page, F::MacBinaryModeKey));
    EXPECT_TRUE(window.setButton()->isEnabled());
    EXPECT_TRUE(window.isWindowModified());
    QTest::mouseClick(window.setButton(), Qt::LeftButton);
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(connection->maxConnections(), 10);
    EXPECT_TRUE(connection->isPassive());
    EXPECT_TRUE(connection->autoOpen());
    EXPECT_EQ(connection->macBinaryMode(), 2);
    EXPECT_EQ(control<QLineEdit>(page, M::MaxConnectionsKey)->text(), QStringLiteral("10"));
    EXPECT_FALSE(window.setButton()->isEnabled());
    // Set also writes the connection's document, so the file is read back apart from the live
    // object.
    const QVariantMap saved = KSPropertyList::readFile(connection->documentFilePath()).value.toMap();
    EXPECT_EQ(saved.value(M::PassiveKey), QStringLiteral("YES"));

    // An edit left behind is asked about when the window closes.
    control<QCheckBox>(page, M::AutoOpenKey)->click();
    // The answer must be in place before the window closes, since the question is asked during
    // that call. AutoOpen was saved as on and has just been clicked off, so discarding the edit
    // leaves it on in the connection.
    alerts.answer = QStringLiteral("Discard Changes");
    window.close();
    EXPECT_EQ(alerts.messages(), QStringList{M::EditedText});
    EXPECT_TRUE(connection->autoOpen());
    EXPECT_EQ(panel.manager()->currentFsRep(), nullptr) << "the closed panel forgets the connection";
}

TEST_F(PrefsWindows, TheFTPPageOfAnUnopenedDocumentWritesTheFileAndDeletesIt)
{
    const QString path = writeDocument();
    KSConnPrefPanel panel;
    KSConnPrefsWindow window(panel);
    window.showDocument(path);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Connection Preferences (unopened) for ftp.example.org - alice[*]"));
    KSPrefPage* page = window.page();
    ASSERT_TRUE(page);
    EXPECT_TRUE(window.deleteButton()->isVisible());
    // Zero persistent connections is accepted after a confirmation, which is why the answer Yes is
    // set before Set is clicked.
    type(control<QLineEdit>(page, M::MaxPersistentConnectionsKey), QStringLiteral("0"));
    type(control<QLineEdit>(page, F::PortKey), QStringLiteral("2121"));
    chooseNext(control<QComboBox>(page, M::CharacterEncodingKey));
    snap(window, QStringLiteral("prefs-connection-ftp-unopened"));
    alerts.answer = QStringLiteral("Yes");
    QTest::mouseClick(window.setButton(), Qt::LeftButton);
    EXPECT_EQ(alerts.messages(), QStringList{M::ZeroPersistentText});
    // No connection object exists here, so the document on disk is the place where the result can
    // be seen.
    const QVariantMap saved = KSPropertyList::readFile(path).value.toMap();
    EXPECT_EQ(saved.value(M::MaxPersistentConnectionsKey), QStringLiteral("0"));
    EXPECT_EQ(saved.value(F::PortKey), QStringLiteral("2121"));
    EXPECT_NE(saved.value(M::CharacterEncodingKey).toInt(), 5);
    EXPECT_FALSE(window.setButton()->isEnabled());

    // Delete removes the file and also closes the window, as nothing is left for it to edit.
    QTest::mouseClick(window.deleteButton(), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(PrefsWindows, TheShellPageOfAnUnopenedDocumentShowsAndWritesTheShellSettings)
{
    using R = KSRexecConnPrefManager;
    R& shell = R::connPrefManager();
    // The shell back-end registered as the program registers it, for this test only.
    struct Registration {
        // Registration and cleanup are tied to one local object, so the destructor also runs when
        // a fatal check leaves the test early. It runs before TearDown, while the fixture's
        // defaults still exist.
        R& shell;
        Registration(R& manager, KSUserDefaults* settings) : shell(manager)
        {
            shell.setUserDefaults(settings);
            R::registerForProtocols();
        }
        ~Registration()
        {
            // Registering covers several protocols in one call, so the cleanup walks the same
            // protocol list and removes each entry.
            for (const QString& protocol : R::Protocols)
                KSConnPrefManager::unregisterManager(protocol);
            shell.windowWillClose();
            shell.setUserDefaults(nullptr);
        }
    } registration(shell, defaults.get());
    // Shell hosts and ssh hosts share the page; each protocol's document comes first in its
    // own window, which makes the page for it.
    const struct {
        const char* protocol;
        const char* host;
    } cases[] = {{"UNIX", "shell.example.org"}, {"SSH", "ssh.example.org"}};
    for (const auto& c : cases) {
        // Adds the protocol to any failure message, because both rounds run through the same
        // checks.
        SCOPED_TRACE(c.protocol);
        const QString protocol = QString::fromLatin1(c.protocol);
        const QString host = QString::fromLatin1(c.host);
        QVariantMap dict = shell.newPrefDict();
        dict.insert(QStringLiteral("RemoteHostName"), host);
        dict.insert(QStringLiteral("Username"), QStringLiteral("carol"));
        dict.insert(QStringLiteral("FSRepProtocolName"), protocol);
        // The three shell settings get known values, so the page can be checked against the
        // document. ChaseLinks starts at NO, and the single click further down must therefore save
        // YES.
        dict.insert(R::RemoteShellKey, QStringLiteral("/bin/ksh"));
        dict.insert(R::SearchPathKey, QStringLiteral("/usr/bin:/bin"));
        dict.insert(R::ChaseLinksKey, QStringLiteral("NO"));
        const QString path = folder.filePath(QStringLiteral("%1@carol@%2.ksd").arg(host, protocol));
        ASSERT_TRUE(KSPropertyList::writeFile(path, dict));

        // Each round creates a new panel and window, so nothing shown for the first protocol can
        // pass for the second one's page.
        KSConnPrefPanel panel;
        KSConnPrefsWindow window(panel);
        window.showDocument(path);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Connection Preferences (unopened) for %1 - carol[*]").arg(host));
        KSPrefPage* page = window.page();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->objectName(), QStringLiteral("RexecPrefs"));
        EXPECT_EQ(control<QLineEdit>(page, R::RemoteShellKey)->text(), QStringLiteral("/bin/ksh"));
        EXPECT_EQ(control<QLineEdit>(page, R::SearchPathKey)->text(), QStringLiteral("/usr/bin:/bin"));
        EXPECT_FALSE(control<QCheckBox>(page, R::ChaseLinksKey)->isChecked());
        // The settings every connection has are there too.
        EXPECT_TRUE(control<QLineEdit>(page, M::MaxConnectionsKey));
        EXPECT_FALSE(window.setButton()->isEnabled());

        type(control<QLineEdit>(page, R::RemoteShellKey), QStringLiteral("/bin/bash"));
        type(control<QLineEdit>(page, R::SearchPathKey), QStringLiteral("/opt/bin:/usr/bin:/bin"));
        control<QCheckBox>(page, R::ChaseLinksKey)->click();
        EXPECT_TRUE(window.setButton()->isEnabled());
        snap(window, QStringLiteral("prefs-connection-shell-unopened-%1").arg(protocol.toLower()));
        QTest::mouseClick(window.setButton(), Qt::LeftButton);
        // The alert list is shared by both rounds, so this also shows that closing the window in
        // the first round asked nothing.
        EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('|')).toStdString();
        const QVariantMap saved = KSPropertyList::readFile(path).value.toMap();
        EXPECT_EQ(saved.value(R::RemoteShellKey), QStringLiteral("/bin/bash"));
        EXPECT_EQ(saved.value(R::SearchPathKey), QStringLiteral("/opt/bin:/usr/bin:/bin"));
        EXPECT_EQ(saved.value(R::ChaseLinksKey), QStringLiteral("YES"));
        // Saving edited settings must leave the protocol entry as it was, since the document is
        // identified by it.
        EXPECT_EQ(saved.value(QStringLiteral("FSRepProtocolName")), protocol);
        EXPECT_FALSE(window.setButton()->isEnabled());

        window.close();
    }
}

TEST_F(PrefsWindows, TheMenuOpensTheGlobalPanelAndTheProgramOpensTheLocalPage)
{
    QMenuBar bar;
    KSMainMenu menu;
    menu.installInto(&bar);
    QAction* preferences = menu.actionForTag(KSMainMenu::Preferences);
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->text(), QStringLiteral("Preferences…"));
    EXPECT_EQ(preferences->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    // Preferences has to stay enabled without a viewer, so the current viewer is cleared before
    // validating.
    KSDisplayManager::setCurrentViewer(nullptr);
    EXPECT_TRUE(KSMainMenu::validateMenuItem(preferences)) << "with or without a viewer";
    preferences->trigger();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&KSPrefsWindows::shared().globalPrefsWindow()));
    KSPrefsWindows::shared().globalPrefsWindow().close();

    // The connection menus' "Current Connection…" and "Local File Viewer…" reach the panel
    // through the program's windows.
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    KSWidgetAppWindows windows;
    // An open connection is passed with an empty path; a document that is not open is passed as a
    // null connection with its path, as further down.
    windows.showConnectionPrefs(fs.get(), QString());
    KSConnPrefsWindow& window = KSPrefsWindows::shared().connPrefsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    KSPrefPage* page = window.page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), QStringLiteral("LocalPrefs"));
    EXPECT_FALSE(page->findChild<QWidget*>(M::MaxConnectionsKey)) << "the local page has no connection limits";
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Local File Viewer Connection Preferences for Local File Viewer - [*]"));
    control<QCheckBox>(page, M::MemorySaveKey)->click();
    type(control<QLineEdit>(page, M::InvalidationTimeKey), QStringLiteral("3"));
    snap(window, QStringLiteral("prefs-connection-local"));
    QTest::mouseClick(window.setButton(), Qt::LeftButton);
    // Set changes the open file system itself and also writes its document into the fixture's
    // folder.
    EXPECT_TRUE(fs->memorySave());
    EXPECT_EQ(fs->invalidationTime(), 3);
    EXPECT_TRUE(QFile::exists(fs->documentFilePath())) << "the local viewer's document is saved";
    EXPECT_TRUE(fs->documentFilePath().startsWith(folder.path()));

    // A document that is not open, from its menu item.
    const QString path = writeDocument();
    // The same shared window switches from the local page to the FTP page, and the FTP manager now
    // works on this path.
    windows.showConnectionPrefs(nullptr, path);
    EXPECT_EQ(window.page()->objectName(), QStringLiteral("FTPPrefs"));
    EXPECT_EQ(ftp.dictPath(), path);

    // The viewer goes: the panel shows the empty box.
    windows.showConnectionPrefs(fs.get(), QString());
    // Going back to the local connection must show the very same page object as before, not a new
    // one.
    ASSERT_EQ(window.page(), page);
    viewer.reset();
    KSDisplayManager::setCurrentViewer(nullptr);
    // With the viewer gone there is no page left; the label for an empty selection and the general
    // window title take its place.
    EXPECT_EQ(window.page(), nullptr);
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("emptySelection"))->isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Connection Preferences Panel[*]"));
    snap(window, QStringLiteral("prefs-connection-empty"));
    window.close();
}

} // namespace
