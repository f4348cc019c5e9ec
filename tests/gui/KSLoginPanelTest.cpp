// The login panel driven through its window on the offscreen platform: every check and its
// alert, anonymous FTP, filling from saved documents as host and user are typed, the SSH
// client, the automatic logins with skip and cancel, and real logins to pyftpdlib and to a
// scripted server that refuses the password (the panel comes back with the old values).
#include "ui/KSLoginPanel.h"

#include "app/KSAppController.h"
#include "app/KSLoginConnector.h"
#include "app/KSProtocolRegistry.h"
#include "engine/KSProcessPanelManager.h"
#include "engine/KSThreadArgument.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "model/KSAppControllerInterface.h"
#include "model/KSCodes.h"
#include "model/KSCredentialStore.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSAppWindows.h"
#include "model/KSKnownConnections.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSViewerFactory.h"
#include "ui/KSLoginPanelWindow.h"
#include "ui/KSSSHClientPanel.h"
#include "ui/KSWidgetAlertPanel.h"
#include "util/KSLog.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include "KSFakeFTPServer.h"
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"
#include "support/KSEventLoop.h"
#include "support/KSInertViewer.h"
#include "support/KSScriptedAlertPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

using Field = KSLoginPanelView::Field;
using Switch = KSLoginPanelView::Switch;

// Saved passwords kept in memory, by document name.
class MemoryCredentialStore final : public KSCredentialStore {
public:
    // Saving succeeds in every case and replaces an earlier password of the same name; the error
    // argument is left untouched.
    bool storePassword(const QString& name, const QString& password, QString*) override
    {
        passwords[name] = password;
        return true;
    }
    std::optional<QString> readPassword(const QString& name, QString*) override
    {
        auto it = passwords.find(name);
        // No entry gives nullopt, which a caller can tell apart from a stored empty password.
        if (it == passwords.end())
            return std::nullopt;
        return it->second;
    }
    bool removePassword(const QString& name, QString*) override
    {
        // Erasing a name that is not there does nothing and still counts as success.
        passwords.erase(name);
        return true;
    }
    std::map<QString, QString> passwords;
};

// The program's connector, recording what the panel hands it; it opens real connections
// only when asked to.
class RecordingConnector final : public KSLoginConnector {
public:
    using KSLoginConnector::KSLoginConnector;
    void initiateConnectionWithDict(const QVariantMap& login, bool homeOnly) override
    {
        // Recorded before anything is opened, so the login is in the list even if the connection
        // fails later. Both lists grow together: entry i of one belongs to entry i of the other.
        logins.append(login);
        homeOnlySwitches.append(homeOnly);
        if (opens)
            KSLoginConnector::initiateConnectionWithDict(login, homeOnly);
    }
    // The inherited method is not called, so the request is counted and no viewer opens.
    void openLocalViewer() override { ++localViewers; }

    QList<QVariantMap> logins;
    QList<bool> homeOnlySwitches;
    int localViewers = 0;
    bool opens = false;
};

// The program's controller, recording the known connections chosen.
class RecordingController final : public KSAppController {
public:
    using KSAppController::KSAppController;
    void openKnownConnection(const KSKnownConnection& connection) override
    {
        // The call is passed on after it is recorded, because the inherited method is what leads
        // to the filled panel the tests look at.
        known.append(connection);
        KSAppController::openKnownConnection(connection);
    }
    QList<KSKnownConnection> known;
};

// The windows as the controller reaches the login panel: every call goes to the panel.
class LoginPanelWindows final : public KSAppWindows {
public:
    // Not owned. SetUp fills it last and TearDown clears it first; the methods below use it
    // without a check, so the controller may reach them only in between.
    KSLoginPanel* panel = nullptr;
    void runLoginPanel(const QVariantMap& login) override { panel->runLoginPanel(login); }
    void runAutomaticLogins(const QList<QVariantMap>& documents) override { panel->startAutomaticLogins(documents); }
    void finishAutoLogin(bool miniaturize) override { panel->finishAutoLogin(miniaturize); }
    void reRunLoginPanelFor(KSFileSystemRep* fsRep) override { panel->reRunLoginPanelFor(fsRep); }
};

// The viewers the file systems ask for, one inert viewer each.
class RecordingViewerFactory final : public KSViewerFactory {
public:
    // Paths are copied as strings, so a request stays readable without holding on to the file
    // objects. A missing root or load file becomes an empty string. The file system pointer is
    // only borrowed.
    struct Request {
        KSFileSystemRep* fsRep = nullptr;
        int type = 0;
        QString root;
        QString loadPath;
    };
    // Hands out a viewer without adding a request; the tests count only the viewers asked for with
    // a root.
    KSViewerPtr newViewer(KSFileSystemRep*) override { return std::make_shared<KSInertViewer>(); }
    KSViewerPtr getNewViewerRootedAt(const KSFileRepPtr& root, KSFileSystemRep* fsRep, KSViewerInterface*, int type,
                                     const KSFileRepPtr& loadRep) override
    {
        requests.append({fsRep, type, root ? root->fullPath() : QString(), loadRep ? loadRep->fullPath() : QString()});
        return std::make_shared<KSInertViewer>();
    }
    void duplicateCurrentViewer() override {}
    QList<Request> requests;
};

// The console lines written while a test listens.
QStringList gConsole;
// A plain function handed to KSLog by its address, which is why it writes to a global and not to a
// member of the fixture.
void recordConsoleLine(const QString& line) { gConsole.append(line); }

QString screenshotPath(const QString& name)
{
    // Creating a folder that already exists succeeds, so each caller may come here without
    // preparing anything.
    QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
    // The folder macro must be a string literal, since it is joined with the pattern at compile
    // time.
    return QStringLiteral(KESTREL_SCREENSHOT_DIR "/%1.png").arg(name);
}

// Builds the program around a real panel window: controller, connector and panel are connected as
// in use, while passwords, viewers and recorded logins stay in memory. The installed interfaces
// are global, so what SetUp installs TearDown has to take out again.
class KSLoginPanelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        defaults = std::make_unique<KSUserDefaults>(m_dir.filePath(QStringLiteral("kestrel.conf")));
        // The firewall switch starts as NO because with YES a numeric host is refused, and the
        // real logins below go to 127.0.0.1.
        defaults->registerDefaults({
            {QStringLiteral("KSAnonymousPasswd"), QStringLiteral("guest@example.org")},
            {QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("NO")},
        });
        ASSERT_TRUE(registry.loadMappings(QStringLiteral(KESTREL_RESOURCE_DIR "/ProtocolClassMappings.dict")));
        // FTP is the one class registered here, and the tests that really open a connection log in
        // by FTP.
        registry.registerClass(KSFTPFileSystemRep::className(), &KSFTPFileSystemRep::newFileSystem);
        controller = std::make_unique<RecordingController>(defaults.get(), &registry);
        controller->setDocumentDirectory(m_dir.filePath(QStringLiteral("documents")));
        controller->setLoginUserName(QStringLiteral("alice"));
        // From here on, the installed objects are reached through global pointers while the
        // fixture still owns them.
        KSAppControllerInterface::install(controller.get());
        KSKnownConnections::install(controller.get());
        controller->setAppWindows(&appWindows);
        KSCredentialStore::install(&store);
        KSViewerFactory::install(&viewers);
        KSProcessPanelInterface::install(&processes);
        connector = std::make_unique<RecordingConnector>(*controller);

        window = std::make_unique<KSLoginPanelWindow>();
        // Window and logic need each other: the window exists first because the panel takes it by
        // reference, and setLogic then closes the circle.
        panel = std::make_unique<KSLoginPanel>(*window, defaults.get());
        window->setLogic(panel.get());
        panel->setConnections(connector.get());
        panel->setProtocols({QStringLiteral("FTP"), QStringLiteral("UNIX"), QStringLiteral("SSH")});
        panel->setLocalLoginName(QStringLiteral("alice"));
        panel->setLocalHostName(QStringLiteral("workstation"));
        // No candidates and no stored path, so an ssh installed on the test machine is not picked
        // up and the SSH tests behave alike everywhere.
        panel->setSSHClientCandidates({});
        panel->setSSHClientPath(QString());
        appWindows.panel = panel.get();
    }

    void TearDown() override
    {
        // The controller is cut off from the panel before the panel goes, so that closing
        // connections further down cannot reach a destroyed one.
        appWindows.panel = nullptr;
        controller->setAppWindows(nullptr);
        // The panel holds a reference to the window and therefore goes first.
        panel.reset();
        window.reset();
        // Connections opened by a test close before the controller goes.
        for (const auto& document : controller->docArray())
            if (auto* fs = dynamic_cast<KSFileSystemRep*>(document.get()); fs && !fs->isLocal())
                fs->closeConnection();
        // Gives background results up to two seconds to arrive while the controller and the
        // installed interfaces they may use still exist. Running out of time is not a failure
        // here.
        ksSpinUntil([] { return KSThreadArgument::undeliveredCount() == 0; }, 2000);
        KSProcessPanelInterface::install(nullptr);
        KSViewerFactory::install(nullptr);
        KSCredentialStore::install(nullptr);
        KSKnownConnections::install(nullptr);
        KSAppControllerInterface::install(nullptr);
        // The connector was built on a reference to the controller, so it must go before it.
        connector.reset();
        controller.reset();
    }

    // The panel on screen and active, so that focus moves as a user's typing moves it.
    void showPanel()
    {
        // Starts the panel with fresh values: the local user "alice", no host and the protocol
        // FTP, as the tests below rely on.
        panel->newDocument();
        window->activateWindow();
        // Key presses and focusWidget() depend on an active window. A failed assertion leaves only
        // this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Types into a field as a user does (after clearing it); leave moves on with Tab, which
    // ends the field's editing.
    void type(Field field, const QString& text, bool leave = true)
    {
        QLineEdit* edit = window->field(field);
        edit->setFocus(Qt::TabFocusReason);
        // With everything selected the first key typed replaces the old text. Empty text has no
        // such key, so Backspace does the deleting.
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
        // Tab makes the panel act on the finished value, for instance by looking up a saved
        // document. With leave set to false the focus stays, so a Return that follows lands in
        // this field.
        if (leave)
            QTest::keyClick(edit, Qt::Key_Tab);
    }

    void chooseProtocol(const QString& protocol)
    {
        QComboBox* popup = window->protocolPopup();
        const int index = popup->findText(protocol);
        // The index is -1 for a protocol that is not offered; stopping here keeps the test from
        // choosing nothing.
        ASSERT_GE(index, 0);
        popup->setCurrentIndex(index);
        // Qt sends activated only for a choice by the user, not for setCurrentIndex, so the signal
        // is sent by hand.
        Q_EMIT popup->activated(index);
    }

    void clickLogin() { QTest::mouseClick(window->loginButton(), Qt::LeftButton); }

    // Writes a document to disk without going through the panel. The three identifying values
    // overwrite whatever dict holds under those keys, so the content cannot disagree with the file
    // name, which is made from the same values.
    void saveDocument(const QString& host, const QString& user, const QString& protocol, QVariantMap dict)
    {
        dict.insert(QStringLiteral("RemoteHostName"), host);
        dict.insert(QStringLiteral("Username"), user);
        dict.insert(QStringLiteral("FSRepProtocolName"), protocol);
        const QString path = controller->docPathForHost(host, user, protocol);
        ASSERT_FALSE(path.isEmpty());
        QString error;
        ASSERT_TRUE(KSPropertyList::writeFile(path, dict, &error)) << error.toStdString();
    }

    QString text(Field field) const { return window->field(field)->text(); }
    bool isOn(Switch which) const { return window->switchButton(which)->isChecked(); }

    // Declared first and so destroyed last: the defaults file and the documents lie in this
    // directory.
    QTemporaryDir m_dir;
    std::unique_ptr<KSUserDefaults> defaults;
    KSProtocolRegistry registry;
    std::unique_ptr<RecordingController> controller;
    LoginPanelWindows appWindows;
    MemoryCredentialStore store;
    RecordingViewerFactory viewers;
    KSProcessPanelManager processes;
    std::unique_ptr<RecordingConnector> connector;
    std::unique_ptr<KSLoginPanelWindow> window;
    std::unique_ptr<KSLoginPanel> panel;
};

// Both warnings are compared whole with the alert's message, so a change to the panel's wording,
// even to the dash, has to be made here too.
const QString kRootWarning =
    QStringLiteral("Root login may or may not work \u2014 and if it does work, the damage you can do is enormous!");
const QString kLocalWarning = QStringLiteral("You are connecting to the local host, you should use the Local Viewer");

// --- The checks and their alerts ------------------------------------------------------------

TEST_F(KSLoginPanelTest, EveryCheckShowsItsAlertAndStopsOrGoesOnAsItsButtonSays)
{
    // A click needs an enabled button, which the rows without host or user cannot have; these
    // start the login with Return.
    enum class Trigger { Button, ReturnInPassword };
    // One row is one login attempt. The field press names the button the scripted alert answers
    // with, and is empty where there is no alert or just an OK. The logins are counted against
    // connects, and check adds what is special to the row.
    struct Case {
        const char* name;
        QString protocol;
        QString host;
        QString user;
        QString password;
        bool firewall;
        Trigger trigger;
        QString press;
        QString title;   // empty: no alert
        QString message;
        QStringList buttons;
        bool connects;
        std::function<void(KSLoginPanelTest&)> check;
    };
    const QString ftp = QStringLiteral("FTP");
    const QString alert = QStringLiteral("Alert");
    const QStringList cancelOrLogIn{QStringLiteral("Cancel"), QStringLiteral("Log In Anyway")};
    const QStringList localButtons{QStringLiteral("Local Viewer"), QStringLiteral("Cancel"),
                                   QStringLiteral("Open Anyway")};
    // The local host counts whatever its case: "Workstation" in one row matches the "workstation"
    // set in SetUp. The warning needs both host and user to be local, so "bob" on the same host
    // logs in without an alert.
    const Case cases[] = {
        {"numeric host with the firewall toolkit", ftp, "10.1.2.3", "bob", "pw", true, Trigger::Button, {},
         "FTP Firewall Alert", "You must enter a textual name for the remote host", {"OK"}, false, nullptr},
        {"a name for the host with the firewall toolkit", ftp, "ftp.example.org", "bob", "pw", true,
         Trigger::Button, {}, {}, {}, {}, true, nullptr},
        {"no host", ftp, "", "bob", "pw", false, Trigger::ReturnInPassword, {}, alert,
         "You must enter a Remote Host Name", {"OK"}, false, nullptr},
        {"no user", ftp, "srv1", "", "pw", false, Trigger::ReturnInPassword, {}, alert,
         "You must enter a Remote User Name", {"OK"}, false, nullptr},
        {"root, cancelled", ftp, "srv1", "root", "pw", false, Trigger::Button, "Cancel", alert, kRootWarning,
         cancelOrLogIn, false, [](KSLoginPanelTest& t) { EXPECT_EQ(t.text(Field::User), QString()); }},
        {"root, logged in anyway", ftp, "srv1", "root", "pw", false, Trigger::Button, "Log In Anyway", alert,
         kRootWarning, cancelOrLogIn, true, nullptr},
        {"local host and user, to the local viewer", ftp, "Workstation", "alice", "pw", false, Trigger::Button,
         "Local Viewer", alert, kLocalWarning, localButtons, false,
         [](KSLoginPanelTest& t) {
             // Going to the local viewer puts the panel away although no login took place.
             EXPECT_EQ(t.connector->localViewers, 1);
             EXPECT_TRUE(t.window->isMinimized());
         }},
        {"local host and user, cancelled", ftp, "workstation", "alice", "pw", false, Trigger::Button, "Cancel",
         alert, kLocalWarning, localButtons, false,
         [](KSLoginPanelTest& t) {
             EXPECT_EQ(t.connector->localViewers, 0);
             EXPECT_FALSE(t.window->isMinimized());
         }},
        {"local host and user, opened anyway", ftp, "workstation", "alice", "pw", false, Trigger::Button,
         "Open Anyway", alert, kLocalWarning, localButtons, true, nullptr},
        {"local host, another user", ftp, "workstation", "bob", "pw", false, Trigger::Button, {}, {}, {}, {}, true,
         nullptr},
        {"empty password, cancelled", ftp, "srv1", "bob", "", false, Trigger::Button, "Cancel", alert,
         "Password Field is Empty!", cancelOrLogIn, false,
         [](KSLoginPanelTest& t) {
             // Cancelling brings the user back to the field that was missing, with the host still
             // in place.
             EXPECT_EQ(t.window->focusWidget(), t.window->hiddenPasswordField());
             EXPECT_EQ(t.text(Field::Host), "srv1");
         }},
        {"empty password, logged in anyway", ftp, "srv1", "bob", "", false, Trigger::Button, "Log In Anyway", alert,
         "Password Field is Empty!", cancelOrLogIn, true,
         [](KSLoginPanelTest& t) {
             // An empty password is passed on as it is once the user insists.
             EXPECT_EQ(t.connector->logins.last().value("remotePassword").toString(), QString());
         }},
        {"SSH without user and password", "SSH", "srv1", "", "", false, Trigger::ReturnInPassword, {}, {}, {}, {},
         true, nullptr},
        {"everything given", ftp, "srv1", "bob", "pw", false, Trigger::Button, {}, {}, {}, {}, true, nullptr},
    };
    showPanel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so the alerts counted below belong to this attempt alone.
        KSScriptedAlertPanel alerts;
        alerts.answer = c.press;
        defaults->setValue(QStringLiteral("KSUseFirewallToolkit"), c.firewall ? "YES" : "NO");
        // Without a path the SSH row would ask for a client and not go straight to the login it
        // expects.
        panel->setSSHClientPath(QStringLiteral("/usr/bin/ssh"));
        connector->logins.clear();
        connector->localViewers = 0;
        // The panel and its window serve all rows, so each row begins by dropping the values of
        // the one before.
        panel->newDocument();
        // A row that logged in left the window minimized; it has to be back before keys and clicks
        // are sent to it.
        window->showNormal();
        // Chosen before the fields are typed, since the protocol decides which saved document is
        // looked up and how the password is shown.
        chooseProtocol(c.protocol);
        type(Field::Host, c.host);
        type(Field::User, c.user);
        // The focus stays in the password field, where the Return of the other trigger is pressed.
        type(Field::Password, c.password, false);
        if (c.trigger == Trigger::Button) {
            // A disabled button would ignore the click, and the row would then fail further down
            // for a less obvious reason.
            ASSERT_TRUE(window->loginButton()->isEnabled());
            clickLogin();
        } else {
            // The button waits for host and user; Return in the password field logs in anyway.
            EXPECT_EQ(window->loginButton()->isEnabled(), !c.host.isEmpty() && !c.user.isEmpty());
            QTest::keyClick(window->field(Field::Password), Qt::Key_Return);
        }
        if (c.title.isEmpty()) {
            EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join("|").toStdString();
        } else {
            // Must hold before first() is used; the messages are printed because a wrong count
            // alone would not tell which check spoke up.
            ASSERT_EQ(alerts.alerts.size(), 1) << alerts.messages().join("|").toStdString();
            EXPECT_EQ(alerts.alerts.first().title, c.title);
            EXPECT_EQ(alerts.alerts.first().message, c.message);
            EXPECT_EQ(alerts.alerts.first().buttons, c.buttons);
        }
        EXPECT_EQ(connector->logins.size(), c.connects ? 1 : 0);
        // The count above is only an expectation, so the list is checked again before its first
        // entry is read.
        if (c.connects && !connector->logins.isEmpty()) {
            const QVariantMap& login = connector->logins.first();
            EXPECT_EQ(login.value("RemoteHostName").toString(), c.host);
            EXPECT_EQ(login.value("Username").toString(), c.user);
            EXPECT_EQ(login.value("FSRepProtocolName").toString(), c.protocol);
            // Without an automatic run the panel goes away after a login.
            EXPECT_TRUE(window->isMinimized());
        }
        // Rows with nullptr hold an empty function, and calling that would throw.
        if (c.check)
            c.check(*this);
    }
}

TEST_F(KSLoginPanelTest, TheLoginDictionaryCarriesTheFieldsAndTheFTPKeysOnlyForFTP)
{
    KSScriptedAlertPanel alerts;
    showPanel();
    type(Field::Host, "srv1");
    type(Field::User, "bob");
    type(Field::Password, "pw");
    type(Field::Account, "acct1");
    type(Field::Directory, "/pub/src");
    // The click toggles the switch, which is off in a new panel, so it ends as YES in the
    // dictionary.
    window->switchButton(Switch::Passive)->click();
    window->switchButton(Switch::SavePassword)->click();
    clickLogin();
    ASSERT_EQ(connector->logins.size(), 1);
    // Switches travel as the strings YES and NO. LoadHomeOnly is present as NO although it was not
    // touched, so an unset switch is written out and not left away.
    const QVariantMap expected{
        {"RemoteHostName", "srv1"},   {"Username", "bob"},         {"remotePassword", "pw"},
        {"SavesPassword", "YES"},     {"FSRepProtocolName", "FTP"}, {"LoadHomeOnly", "NO"},
        {"FTPAccount", "acct1"},      {"FTPPassiveConnection", "YES"}, {"KSInitialDirectory", "/pub/src"},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(connector->logins.first().value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    // The loop above finds missing or wrong values; this finds extra ones. Both maps keep their
    // keys sorted, so the order of insertion does not matter.
    EXPECT_EQ(connector->logins.first().keys(), expected.keys());

    // Another protocol: no FTP keys, the account field and the passive switch are off.
    panel->newDocument();
    // The first login minimized the window.
    window->showNormal();
    chooseProtocol("UNIX");
    EXPECT_FALSE(window->field(Field::Account)->isEnabled());
    EXPECT_FALSE(window->switchButton(Switch::Passive)->isEnabled());
    // The passive switch was on for the first login, so it must not stay on while it cannot be
    // changed.
    EXPECT_FALSE(isOn(Switch::Passive));
    type(Field::Host, "srv2");
    type(Field::User, "carol");
    type(Field::Password, "pw2", false);
    clickLogin();
    // The first login is still in the list, which makes this one the second and last().
    ASSERT_EQ(connector->logins.size(), 2);
    EXPECT_FALSE(connector->logins.last().contains("FTPAccount"));
    EXPECT_FALSE(connector->logins.last().contains("FTPPassiveConnection"));
    EXPECT_FALSE(connector->logins.last().contains("KSInitialDirectory"));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

// --- The SSH client ---------------------------------------------------------------------------

TEST_F(KSLoginPanelTest, AnSSHLoginWithoutAClientAsksForItsPathUntilItIsExecutableOrCancelled)
{
    // Both files get the same content and differ only in the permission set below, so a refusal of
    // this one can come only from its missing execute bit.
    const QString notExecutable = m_dir.filePath("ssh-text");
    const QString client = m_dir.filePath("ssh");
    for (const QString& path : {notExecutable, client}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The panel's answers, one for each time it is shown: a typed path and the button.
    QList<QPair<QString, bool>> answers;
    // The click on Log In does not return until the client panel is dismissed, so the answers have
    // to come from a timer running inside that wait. Until the panel is on screen the function
    // tries again every 5 ms.
    std::function<void()> answerPanel = [&] {
        KSSSHClientPanel* ssh = window->sshClientPanel();
        if (!ssh || !ssh->isVisible() || answers.isEmpty()) {
            QTimer::singleShot(5, answerPanel);
            return;
        }
        // Taken off the list before the click, because the click lets the waiting login go on and
        // the function must then see what is left.
        const auto [path, set] = answers.takeFirst();
        ssh->pathField()->setText(path);
        // Only the last accepted path is photographed, so the picture shows the panel with a
        // usable client.
        if (answers.isEmpty() && set)
            ssh->grab().save(screenshotPath("login-ssh-client-panel"));
        // The timer is started again only while answers remain; after the last one nothing is left
        // behind that could touch the local variables later.
        QTest::mouseClick(set ? ssh->setButton() : ssh->cancelButton(), Qt::LeftButton);
        if (!answers.isEmpty())
            QTimer::singleShot(5, answerPanel);
    };

    showPanel();
    chooseProtocol("SSH");
    type(Field::Host, "srv1");
    type(Field::User, "bob");

    {
        KSScriptedAlertPanel alerts;
        // One answer with false: the panel is cancelled the first time it appears.
        answers = {{QString(), false}};
        // Queued before the click, since nothing after the click runs until the panel is closed.
        QTimer::singleShot(0, answerPanel);
        clickLogin();
        EXPECT_EQ(alerts.messages(), QStringList{"Cannot find ssh client, connection aborted"});
        EXPECT_TRUE(connector->logins.isEmpty());
        // Cancelling leaves no path behind, so the next attempt asks again.
        EXPECT_TRUE(panel->sshClientPath().isEmpty());
    }
    {
        KSScriptedAlertPanel alerts;
        // The panel is shown three times: a path that does not exist, a file that is not
        // executable, then the client. The first two each cost one alert, and the third lets the
        // same login go through without another click.
        answers = {{"/nonexistent/ssh", true}, {notExecutable, true}, {client, true}};
        QTimer::singleShot(0, answerPanel);
        clickLogin();
        EXPECT_EQ(alerts.messages(), (QStringList{"No executable file found at /nonexistent/ssh",
                                                 QStringLiteral("No executable file found at %1").arg(notExecutable)}));
        EXPECT_EQ(connector->logins.size(), 1);
        // The accepted path is kept in the panel as well as in the defaults checked below.
        EXPECT_EQ(panel->sshClientPath(), client);
        // Stored for later runs.
        EXPECT_TRUE(defaults->hasPersistentValue("SSHClientPath"));
        EXPECT_EQ(defaults->stringForKey("SSHClientPath"), client);
    }

    // A client in one of the usual places is taken without asking.
    panel->setSSHClientCandidates({notExecutable, client});
    EXPECT_EQ(panel->validSSHClientPath(), client);
}

// --- Anonymous FTP and filling from saved documents ---------------------------------------------

TEST_F(KSLoginPanelTest, AnonymousFTPShowsThePasswordAndOffersTheDefaultAnonymousPassword)
{
    KSScriptedAlertPanel alerts;
    showPanel();
    // A new panel offers the user "alice", so the password starts hidden.
    EXPECT_FALSE(window->isPasswordVisible());
    type(Field::Host, "ftp.example.org");
    // No protocol was chosen, so the panel is on FTP; only together with that does this name count
    // as anonymous.
    type(Field::User, "anonymous");
    EXPECT_TRUE(window->isPasswordVisible());
    EXPECT_EQ(window->visiblePasswordField()->text(), "guest@example.org");
    EXPECT_EQ(window->visiblePasswordField()->echoMode(), QLineEdit::Normal);
    // The visible field follows the user field in keyboard order.
    EXPECT_EQ(window->field(Field::User)->nextInFocusChain(), window->visiblePasswordField());
    window->grab().save(screenshotPath("login-panel-anonymous"));
    clickLogin();
    ASSERT_EQ(connector->logins.size(), 1);
    // Nobody typed this password: the offered default is what the login sends.
    EXPECT_EQ(connector->logins.first().value("remotePassword").toString(), "guest@example.org");
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // Anonymous for FTP only: another protocol keeps the password hidden.
    panel->newDocument();
    // The login above minimized the window, and the typing below needs it back.
    window->showNormal();
    chooseProtocol("UNIX");
    type(Field::Host, "ftp.example.org");
    type(Field::User, "anonymous");
    EXPECT_FALSE(window->isPasswordVisible());
    // The default anonymous password is not offered either, so it cannot end up unseen in the
    // hidden field.
    EXPECT_EQ(text(Field::Password), QString());

    // A saved anonymous document keeps its own password, as plain text.
    saveDocument("mirror.example.org", "anonymous", "FTP", {{"remotePassword", "me@my.org"}});
    panel->newDocument();
    window->showNormal();
    chooseProtocol("FTP");
    type(Field::Host, "mirror.example.org");
    type(Field::User, "anonymous");
    EXPECT_EQ(window->visiblePasswordField()->text(), "me@my.org");
    // Back to a named user: the hidden field, which never held the anonymous password.
    type(Field::User, "bob");
    EXPECT_FALSE(window->isPasswordVisible());
    EXPECT_EQ(window->hiddenPasswordField()->text(), QString());
}

TEST_F(KSLoginPanelTest, TypingHostAndUserOfASavedDocumentFillsThePanelFromIt)
{
    // The directory shown in the panel comes from here: the path of the listed viewer, nested in
    // the same way as in a saved document.
    const QVariantList viewers{QVariantMap{{"ViewerPath", QVariantMap{{"RepFullPath", "/pub/last"}}}}};
    saveDocument("srv1", "bob", "FTP",
                 {{"SavesPassword", "YES"}, {"LoadHomeOnly", "YES"}, {"FTPPassiveConnection", "YES"},
                  {"ViewerDisplayList", viewers}});
    // The document says only that a password is saved; the password itself is read from the
    // credential store under the document's file name.
    store.passwords["srv1@bob@FTP.ksd"] = "s3cret";
    // Same host and user under another protocol is a document of its own. Its switches are the
    // opposite of the first one's, so each change of protocol shows in the panel.
    saveDocument("srv1", "bob", "UNIX",
                 {{"SavesPassword", "NO"}, {"LoadHomeOnly", "NO"},
                  {"ViewerDisplayList",
                   QVariantList{QVariantMap{{"ViewerPath", QVariantMap{{"RepFullPath", "/home/bob"}}}}}}});

    KSScriptedAlertPanel alerts;
    showPanel();
    type(Field::Host, "srv1");
    EXPECT_FALSE(isOn(Switch::SavePassword)); // the user is the local one: no document
    // With this name the three values srv1, bob and FTP are complete, and leaving the field fills
    // the panel.
    type(Field::User, "bob");
    EXPECT_EQ(window->hiddenPasswordField()->text(), "s3cret");
    EXPECT_TRUE(isOn(Switch::SavePassword));
    EXPECT_TRUE(isOn(Switch::HomeOnly));
    EXPECT_TRUE(isOn(Switch::Passive));
    EXPECT_EQ(text(Field::Directory), "/pub/last");
    window->grab().save(screenshotPath("login-panel-filled"));

    // Only the protocol changes: the document of that protocol fills the panel.
    chooseProtocol("UNIX");
    // The password of the FTP document must not stay behind: this document says NO to saving one.
    EXPECT_EQ(text(Field::Password), QString());
    EXPECT_FALSE(isOn(Switch::SavePassword));
    EXPECT_FALSE(isOn(Switch::HomeOnly));
    // The UNIX document has no passive entry, and the switch does not keep its old state.
    EXPECT_FALSE(isOn(Switch::Passive));
    EXPECT_EQ(text(Field::Directory), "/home/bob");

    // A user without a document: the switches go off, the directory is emptied.
    chooseProtocol("FTP");
    // Typed over "bob" while the FTP document fills the panel, so the checks below show values
    // being removed and not merely absent.
    type(Field::User, "nobody");
    EXPECT_FALSE(isOn(Switch::SavePassword));
    EXPECT_FALSE(isOn(Switch::Passive));
    EXPECT_EQ(text(Field::Directory), QString());

    // An emptied host field disables the buttons and clears the switches.
    type(Field::User, "bob");
    // Makes sure the switch is on first; otherwise finding it off below would prove nothing.
    EXPECT_TRUE(isOn(Switch::HomeOnly));
    type(Field::Host, "");
    EXPECT_FALSE(window->loginButton()->isEnabled());
    EXPECT_FALSE(window->editPrefsButton()->isEnabled());
    EXPECT_FALSE(isOn(Switch::HomeOnly));
    EXPECT_FALSE(isOn(Switch::Passive));
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // The preference panel saved the shown connection: the switches follow.
    type(Field::Host, "srv1");
    // Typing the host again matches the document, which says YES for the home folder. The switch
    // is off afterwards because of this call, as the file was not changed.
    panel->prefsChangedFor("srv1", "bob", "FTP", false, false);
    EXPECT_FALSE(isOn(Switch::HomeOnly));
    // Another host than the one shown: the values are ignored. Had they been taken, the switch
    // would be on again.
    panel->prefsChangedFor("srv2", "bob", "FTP", true, true);
    EXPECT_FALSE(isOn(Switch::HomeOnly));
}

TEST_F(KSLoginPanelTest, AKnownConnectionIsListedAndOpensThePanelFilledFromItsDocument)
{
    saveDocument("srv1", "bob", "FTP", {{"FTPAccount", "acct-b"}, {"SavesPassword", "YES"}});
    // Filled before the connection is chosen, because the panel reads the password when it is
    // filled.
    store.passwords["srv1@bob@FTP.ksd"] = "pw-b";
    // Blanks in host and user make the title "my host a b UNIX" impossible to split back into its
    // parts, so this entry works only if the values are kept beside the title.
    saveDocument("my host", "a b", "UNIX",
                 {{"LoadHomeOnly", "YES"},
                  {"ViewerDisplayList",
                   QVariantList{QVariantMap{{"ViewerPath", QVariantMap{{"RepFullPath", "/home/a b/src"}}}}}}});
    // The documents were written straight to disk, so the controller has to read the folder again
    // before it can list them.
    controller->reloadConnectionMenus();
    showPanel();
    QComboBox* known = window->knownConnectionsPopup();
    // The title entry and two documents. The order is not that of saving: "my host" was saved
    // second and comes first.
    ASSERT_EQ(known->count(), 3);
    EXPECT_EQ(known->itemText(0), "Connection List");
    EXPECT_EQ(known->itemText(1), "my host a b UNIX");
    EXPECT_EQ(known->itemText(2), "srv1 bob FTP");

    // The title entry does nothing; an entry opens by its three values, blanks and all.
    for (int index : {0, 1}) {
        known->setCurrentIndex(index);
        // Sent by hand because setting the index does not count as a choice by the user.
        Q_EMIT known->activated(index);
        // The popup returns to its title after a choice, so it works as a menu and does not show
        // the current connection.
        EXPECT_EQ(known->currentIndex(), 0);
    }
    // Two entries were activated, but the title does not reach the controller, which leaves one.
    ASSERT_EQ(controller->known.size(), 1);
    EXPECT_EQ(controller->known.first().host, "my host");
    EXPECT_EQ(controller->known.first().user, "a b");
    EXPECT_EQ(text(Field::Host), "my host");
    EXPECT_EQ(text(Field::User), "a b");
    EXPECT_EQ(window->protocol(), "UNIX");
    EXPECT_TRUE(isOn(Switch::HomeOnly));
    EXPECT_EQ(text(Field::Directory), "/home/a b/src");

    // Chosen while the panel still shows the other connection, so the values below have to replace
    // its host, protocol and directory.
    known->setCurrentIndex(2);
    Q_EMIT known->activated(2);
    EXPECT_EQ(text(Field::Host), "srv1");
    EXPECT_EQ(window->protocol(), "FTP");
    EXPECT_EQ(text(Field::Account), "acct-b");
    EXPECT_EQ(window->hiddenPasswordField()->text(), "pw-b");
    EXPECT_TRUE(isOn(Switch::SavePassword));
    // All fields the login needs are filled, so the focus is on the button and Return would be
    // enough.
    EXPECT_EQ(window->focusWidget(), window->loginButton());

    // A document saved meanwhile is in the list the next time it opens.
    saveDocument("srv3", "cid", "FTP", {});
    controller->reloadConnectionMenus();
    // Opening the popup is what refreshes it; the reload alone is not relied on here. It is closed
    // again at once, and the list keeps the title and three documents.
    known->showPopup();
    known->hidePopup();
    EXPECT_EQ(known->count(), 4);
}

// --- The automatic logins -----------------------------------------------------------------------

TEST_F(KSLoginPanelTest, TheAutomaticLoginsOfferEachDocumentWithSkipAndCancel)
{
    // Only the first and third documents say their password is saved. The second is anonymous and
    // carries its password in the document itself, so the run covers both sources.
    store.passwords["a.example.org@ann@FTP.ksd"] = "pw-a";
    store.passwords["c.example.org@cid@FTP.ksd"] = "pw-c";
    const QList<QVariantMap> documents{
        {{"RemoteHostName", "a.example.org"}, {"Username", "ann"}, {"FSRepProtocolName", "FTP"},
         {"SavesPassword", "YES"}, {"FTPAccount", "acc-a"}},
        {{"RemoteHostName", "b.example.org"}, {"Username", "anonymous"}, {"FSRepProtocolName", "FTP"},
         {"remotePassword", "me@b.org"}, {"FTPPassiveConnection", "YES"}},
        {{"RemoteHostName", "c.example.org"}, {"Username", "cid"}, {"FSRepProtocolName", "FTP"},
         {"SavesPassword", "YES"}, {"LoadHomeOnly", "YES"}},
    };
    KSScriptedAlertPanel alerts;

    // Skip, log in, and after the last one the panel is put away.
    panel->startAutomaticLogins(documents);
    // The run shows the window by itself, without showPanel(); the wait makes sure it is on screen
    // before it is checked and photographed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(panel->isAutomaticLoginRunning());
    EXPECT_TRUE(window->autoLoginBox()->isVisible());
    EXPECT_EQ(text(Field::Host), "a.example.org");
    EXPECT_EQ(text(Field::User), "ann");
    EXPECT_EQ(text(Field::Account), "acc-a");
    EXPECT_EQ(window->hiddenPasswordField()->text(), "pw-a");
    EXPECT_TRUE(isOn(Switch::SavePassword));
    window->grab().save(screenshotPath("login-panel-automatic"));

    // Skipping moves on to the next document without a login, as the empty list of logins below
    // confirms.
    QTest::mouseClick(window->skipAutoButton(), Qt::LeftButton);
    EXPECT_EQ(text(Field::Host), "b.example.org");
    EXPECT_TRUE(window->isPasswordVisible());
    EXPECT_EQ(window->visiblePasswordField()->text(), "me@b.org");
    EXPECT_TRUE(isOn(Switch::Passive));
    EXPECT_TRUE(connector->logins.isEmpty());

    clickLogin();
    ASSERT_EQ(connector->logins.size(), 1);
    EXPECT_EQ(connector->logins.first().value("RemoteHostName").toString(), "b.example.org");
    // The login does not end the run: as soon as the connector has taken it, the panel fills
    // itself from the next document.
    EXPECT_EQ(text(Field::Host), "c.example.org");
    EXPECT_EQ(window->hiddenPasswordField()->text(), "pw-c");
    EXPECT_TRUE(isOn(Switch::HomeOnly));
    // Unlike after a login by hand, the window stays up while documents remain.
    EXPECT_FALSE(window->isMinimized());

    // The third document is the last, so this login also ends the run, removes the box with the
    // automatic buttons and minimizes the panel.
    clickLogin();
    ASSERT_EQ(connector->logins.size(), 2);
    EXPECT_EQ(connector->logins.last().value("remotePassword").toString(), "pw-c");
    EXPECT_FALSE(panel->isAutomaticLoginRunning());
    EXPECT_FALSE(window->autoLoginBox()->isVisible());
    EXPECT_TRUE(window->isMinimized());

    // Cancel ends the run at once.
    window->showNormal();
    panel->startAutomaticLogins(documents);
    EXPECT_EQ(text(Field::Host), "a.example.org");
    // Cancelled at the first of three documents: the other two are dropped and the panel is
    // minimized.
    QTest::mouseClick(window->cancelAutoButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isAutomaticLoginRunning());
    EXPECT_FALSE(window->autoLoginBox()->isVisible());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(connector->logins.size(), 2);

    // Skipping past the last one hides the panel.
    window->showNormal();
    // mid(2) leaves just the third document, so a single skip runs past the end.
    panel->startAutomaticLogins(documents.mid(2));
    QTest::mouseClick(window->skipAutoButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isAutomaticLoginRunning());
    // Hidden and not minimized, which is how this ending differs from a cancel or a last login.
    EXPECT_FALSE(window->isVisible());

    // Closing the panel during the run ends it; closing is allowed.
    panel->startAutomaticLogins(documents);
    // close() returns whether the window agreed to close.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(panel->isAutomaticLoginRunning());
    // Still the two logins from the first run: cancelling, skipping and closing added none.
    EXPECT_EQ(connector->logins.size(), 2);
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

// --- Screenshots of the panel: empty and during an alert ------------------------------------------

TEST_F(KSLoginPanelTest, ThePanelEmptyAndDuringAnAlert)
{
    showPanel();
    EXPECT_EQ(text(Field::User), "alice");
    EXPECT_EQ(text(Field::Host), QString());
    // The user is already filled in, so the host is the first empty field and gets the focus.
    EXPECT_EQ(window->focusWidget(), window->field(Field::Host));
    EXPECT_FALSE(window->autoLoginBox()->isVisible());
    window->grab().save(screenshotPath("login-panel-empty"));

    // The real message box over the panel: both drawn side by side.
    KSWidgetAlertPanel alerts;
    // The real alert panel is installed by address and lives on this test's stack, so it has to be
    // taken out again before the test ends.
    KSAlertPanel::install(&alerts);
    QString shown;
    // The message box holds up clickLogin() until it is answered, so this runs from a timer inside
    // that wait, looks for the box among the top-level windows and tries again every 5 ms.
    std::function<void()> answer = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            // The message may be in either text of the box; the informative one is preferred when
            // it is there.
            shown = box->informativeText().isEmpty() ? box->text() : box->informativeText();
            const QPixmap panelPicture = window->grab();
            const QPixmap boxPicture = box->grab();
            // Wide enough for both pictures and a gap of 16, and as high as the higher one. With a
            // panel of 400 by 300 and a box of 200 by 150 this gives 616 by 300, and the box is
            // drawn from x = 416.
            QPixmap both(panelPicture.width() + boxPicture.width() + 16,
                         std::max(panelPicture.height(), boxPicture.height()));
            both.fill(Qt::darkGray);
            QPainter painter(&both);
            painter.drawPixmap(0, 0, panelPicture);
            painter.drawPixmap(panelPicture.width() + 16, 0, boxPicture);
            // The painter must be finished before the pixmap it draws on is saved.
            painter.end();
            both.save(screenshotPath("login-panel-alert"));
            // Cancel ends the login attempt; the box closes, and the function returns without
            // starting its timer again.
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Cancel")
                    button->click();
            return;
        }
        QTimer::singleShot(5, answer);
    };
    // Host and user enable the button, and the password is left empty to bring up the alert.
    type(Field::Host, "srv1");
    type(Field::User, "bob");
    QTimer::singleShot(0, answer);
    clickLogin();
    // Taken out as soon as the click has returned, because the installed object is a local one.
    KSAlertPanel::install(nullptr);
    EXPECT_EQ(shown, "Password Field is Empty!");
    // The cancelled alert stopped the login before it reached the connector.
    EXPECT_TRUE(connector->logins.isEmpty());
}

// --- Real logins -------------------------------------------------------------------------------

TEST_F(KSLoginPanelTest, ALoginToARealServerOpensInTheBackgroundAndAsksForAViewerOnTheHomeFolder)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    QDir(server.rootPath()).mkpath("sub");
    // The port comes from the saved document; the panel's login goes over it.
    saveDocument("127.0.0.1", server.user(), "FTP",
                 {{"FTPPort", QString::number(server.port())}, {"FTPPassiveConnection", "YES"}});

    // Everything written to the console while the login runs, at the highest level.
    gConsole.clear();
    KSLog::setConsoleSink(&recordConsoleLine);
    // The level is global and would carry over into later tests, so it is remembered and put back
    // after the login.
    const int level = KSLog::level();
    KSLog::setLevel(10);

    KSScriptedAlertPanel alerts;
    // Lets the recording connector go on to a real connection; without this the login would end in
    // the list.
    connector->opens = true;
    showPanel();
    type(Field::Host, "127.0.0.1");
    type(Field::User, server.user());
    // The passive switch was not touched, so its being on shows that the saved document was found,
    // and with it the port of the test server.
    EXPECT_TRUE(isOn(Switch::Passive));
    // The document holds no password, so it is typed here.
    type(Field::Password, server.password(), false);
    clickLogin();

    // The window did not wait: the start-up is a background operation still to be delivered.
    ASSERT_EQ(connector->logins.size(), 1);
    // No event loop has run since the click, so a result from the background cannot have been
    // delivered yet.
    EXPECT_TRUE(viewers.requests.isEmpty());
    EXPECT_EQ(processes.count(), 1);
    EXPECT_TRUE(window->isMinimized());

    // Runs the event loop until the file system asks for its viewer, for at most 20 seconds. If it
    // does not come, the alerts and the server's log are printed to tell why.
    ASSERT_TRUE(ksSpinUntil([&] { return !viewers.requests.isEmpty(); }, 20000))
        << alerts.messages().join("|").toStdString() << server.log().toStdString();
    // Logging goes back to normal once the viewer is requested; the lines to be searched are
    // already in gConsole.
    KSLog::setLevel(level);
    KSLog::setConsoleSink(nullptr);
    const RecordingViewerFactory::Request& request = viewers.requests.first();
    EXPECT_EQ(request.type, 2);
    EXPECT_EQ(request.loadPath, "/");
    // The lines below follow this pointer, so a null one has to stop the test.
    ASSERT_TRUE(request.fsRep);
    EXPECT_EQ(request.fsRep->remoteHostName(), "127.0.0.1");
    EXPECT_EQ(request.fsRep->protocolName(), "FTP");
    // The controller files an open connection under its document's path, and finds the same object
    // there that asked for the viewer.
    EXPECT_EQ(controller->connectionForPath(controller->docPathForHost("127.0.0.1", server.user(), "FTP")),
              request.fsRep);
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join("|").toStdString();
    // The start-up counted as one operation above and is gone from the list once it has been
    // delivered.
    EXPECT_EQ(processes.count(), 0);
    // The password reached no console line.
    EXPECT_FALSE(gConsole.isEmpty());
    // The check for a non-empty list matters: without any lines this loop would pass without
    // having looked at anything. as_const keeps the loop from detaching the shared list.
    for (const QString& line : std::as_const(gConsole))
        EXPECT_FALSE(line.contains(server.password())) << line.toStdString();
}

TEST_F(KSLoginPanelTest, AFailedLoginShowsTheServerTextPlainAndReopensThePanelWithTheOldValues)
{
    // The server refuses the password with a reply full of markup.
    const QByteArray refusal = "530 <a href=\"http://evil.example/\">Click</a> <b>denied</b>";
    // The dialogue is played in order: the S lines are the server's, the C lines are what it waits
    // for. The star takes whatever password is typed, and after the refusal the connection is
    // closed.
    KSFakeFTPServer server(KSFTPDialogue::parse("S: 220 Ready.\nC: USER guest\nS: 331 Password required.\n"
                                                "C: PASS *\nS: " + refusal + "\nCLOSE\n"));
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    // Only the port is saved, so the other values found in the reopened panel cannot come from
    // this document.
    saveDocument("127.0.0.1", "guest", "FTP", {{"FTPPort", QString::number(server.port())}});

    // The real message box: what it shows, and whether any of its labels reads markup.
    KSWidgetAlertPanel alertPanel;
    // A local object installed globally, taken out again below once the alert has been answered.
    KSAlertPanel::install(&alertPanel);
    QStringList shown;
    bool markup = false;
    // Polls for the message box from a timer, reads it, answers it and stops, so exactly one box
    // is handled.
    std::function<void()> answer = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            shown.append(box->informativeText().isEmpty() ? box->text() : box->informativeText());
            // A label left on Qt's automatic text format would render such text as markup, so a
            // label that shows an angle bracket has to be set to plain text.
            for (QLabel* label : box->findChildren<QLabel*>())
                if (label->text().contains('<') && label->textFormat() != Qt::PlainText)
                    markup = true;
            // Any answer will do to close the box; the panel's return does not depend on a choice
            // here.
            box->buttons().first()->click();
            return;
        }
        QTimer::singleShot(5, answer);
    };
    // Started before the login, since the box comes up at some point during the wait further down.
    QTimer::singleShot(0, answer);

    connector->opens = true;
    showPanel();
    type(Field::Host, "127.0.0.1");
    type(Field::User, "guest");
    // This and the next two fields are filled so that the old values can be recognised when the
    // panel comes back.
    type(Field::Password, "wrong-password");
    type(Field::Account, "acct1");
    type(Field::Directory, "/sub", false);
    clickLogin();
    // The panel is put away before the server has answered, so its return below is a real change.
    EXPECT_TRUE(window->isMinimized());

    // The failure comes back on the main thread, and the panel with it.
    ASSERT_TRUE(ksSpinUntil([&] { return !shown.isEmpty() && window->isVisible() && !window->isMinimized(); }, 20000));
    // By now the box has been answered and the panel is back, so the local alert panel is no
    // longer needed.
    KSAlertPanel::install(nullptr);
    ASSERT_EQ(shown.size(), 1);
    // mid(4) drops the reply code and its blank, so "530 " goes and the text from the first angle
    // bracket on is compared. It has to appear unchanged, with its tags still visible as
    // characters.
    EXPECT_TRUE(shown.first().contains(QString::fromLatin1(refusal.mid(4)))) << shown.first().toStdString();
    EXPECT_FALSE(markup);
    // A refused login must not ask for a viewer.
    EXPECT_TRUE(viewers.requests.isEmpty());
    EXPECT_EQ(text(Field::Host), "127.0.0.1");
    EXPECT_EQ(text(Field::User), "guest");
    // The refused password comes back too, so the user can correct it without typing everything
    // again.
    EXPECT_EQ(text(Field::Password), "wrong-password");
    EXPECT_EQ(text(Field::Account), "acct1");
    EXPECT_EQ(text(Field::Directory), "/sub");
    // No field that the login needs is empty, so the focus is on the button, as it is for a known
    // connection with a saved password.
    EXPECT_EQ(window->focusWidget(), window->loginButton());
    // The failed connection is no longer open.
    EXPECT_TRUE(ksSpinUntil([&] { return controller->connectionTable().isEmpty(); }));
}

} // namespace
