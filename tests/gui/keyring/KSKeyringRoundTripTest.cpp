// A saved password from the user's side, in windows on Qt's offscreen platform, against a real
// FTP server and a real desktop keyring (a gnome-keyring in a private D-Bus session, started
// by run_with_keyring.sh, which also makes HOME and the XDG folders a private temporary folder):
// log in with "Save Password" on, quit, start again, choose the connection from the File menu's
// Open Connection list and log in without typing the password. The password is in the keyring
// and in no file under the home folder (the document and the log file among them), nor on the
// console.
#include "KSFixtureGTest.h"
#include "KSProgramRun.h"
#include "KSPyFTPServer.h"
#include "KSScriptedAlertPanel.h"
#include "KSViewerTestSupport.h"

#include "app/KSKeychainCredentialStore.h"
#include "app/KSLogFile.h"
#include "engine/KSThreadArgument.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "model/KSCredentialStore.h"
#include "model/KSKnownConnections.h"
#include "ui/KSMainMenu.h"
#include "util/KSLog.h"
#include "util/KSPropertyList.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QMenu>
#include <QMutex>
#include <QPushButton>

namespace {

using Field = KSLoginPanelView::Field;
using Switch = KSLoginPanelView::Switch;

QString keyringStatus() { return qEnvironmentVariable("KESTREL_KEYRING_STATUS"); }
QString privateHome() { return qEnvironmentVariable("KESTREL_KEYRING_HOME"); }

// The files under the private home that hold the text, as UTF-8 or as UTF-16.
QStringList filesHolding(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QStringList found;
    QDirIterator it(privateHome(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (bytes.contains(utf8) || bytes.contains(utf16))
                found.append(path);
        }
    }
    return found;
}

// What the program writes to the console, as seen through the log's console sink.
QMutex gConsoleLock;
QString gConsole;
void captureConsole(const QString& line)
{
    QMutexLocker lock(&gConsoleLock);
    gConsole += line;
    gConsole += QLatin1Char('\n');
}
QString console()
{
    QMutexLocker lock(&gConsoleLock);
    return gConsole;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class KSKeyringRoundTripTest : public KSViewerTest {
protected:
    void SetUp() override
    {
        if (privateHome().isEmpty())
            GTEST_SKIP() << "run through run_with_keyring.sh, which makes the private home and keyring";
        if (keyringStatus() != QStringLiteral("ready")) {
            const std::string why = "the test keyring could not be started: " + keyringStatus().toStdString();
            if (qEnvironmentVariable("CI") == QStringLiteral("true"))
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        home = privateHome();
        // The log file goes to TMP: under the home folder, where the search for the password
        // looks.
        m_environment.emplace_back(std::make_unique<KSEnvironmentValue>("TMP", home));
        KSViewerTest::SetUp();
        KSCredentialStore::install(&keyring);
        KSLog::setConsoleSink(&captureConsole);
        registry.registerClass(KSAppController::LocalFileSystemClassName,
                               [] { return std::make_shared<KSLocalFileSystemRep>(); });
        registry.registerClass(KSFTPFileSystemRep::className(), &KSFTPFileSystemRep::newFileSystem);
        // Every line the protocol layers write goes to the log file.
        KSUserDefaults settings(home + QStringLiteral("/.config/kestrel/kestrel.conf"));
        settings.setValue(QStringLiteral("KSLoggingLevel"), QStringLiteral("5"));
        settings.synchronize();
    }

    void TearDown() override
    {
        run.reset();
        ksSpinUntil([] { return KSThreadArgument::undeliveredCount() == 0 && !KSThreadArgument::pollIsPending(); });
        KSCredentialStore::install(nullptr);
        KSLog::setConsoleSink(nullptr);
        if (fs)
            KSViewerTest::TearDown();
        m_environment.clear();
    }

    void quit(const QString& user)
    {
        ASSERT_TRUE(run);
        KSFileSystemRep* open = run->connectionFor(user);
        ASSERT_TRUE(run->controller.applicationShouldTerminate());
        if (open)
            ASSERT_TRUE(ksSpinUntil([&] { return !run->connectionFor(user); }, 30000)) << "the connection never closed";
        ksSpinUntil([] { return KSThreadArgument::undeliveredCount() == 0 && !KSThreadArgument::pollIsPending(); });
        run.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    static std::shared_ptr<KSDisplayManager> viewerOf(KSFileSystemRep* fileSystem)
    {
        return fileSystem ? std::dynamic_pointer_cast<KSDisplayManager>(fileSystem->mainViewer()) : nullptr;
    }

    static bool listed(KSDisplayManager& viewer, int c, const QString& path)
    {
        return ksSpinUntil(
            [&] {
                KSBrowserMatrix* matrix = column(viewer, c);
                return matrix && matrix->directoryRep() && matrix->directoryRep()->fullPath() == path &&
                       matrix->directoryRep()->repStatus() == KSRepStatus::Known;
            },
            30000);
    }

    static void screenshotOf(QWidget* window, const QString& name)
    {
        QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
        window->grab().save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/%1.png").arg(name));
    }

    QString home;
    std::vector<std::unique_ptr<KSEnvironmentValue>> m_environment;
    KSKeychainCredentialStore keyring;
    KSProtocolRegistry registry;
    KSScriptedAlertPanel alerts;
    std::unique_ptr<KSProgramRun> run;
};

TEST_F(KSKeyringRoundTripTest, APasswordSavedInTheKeyringLogsInFromTheMenuAfterARestartWithoutRetyping)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    QDir(server.rootPath()).mkpath(QStringLiteral("docs"));
    {
        QFile file(server.rootPath() + QStringLiteral("/docs/readme.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString documentName = QStringLiteral("127.0.0.1@%1@FTP.ksd").arg(server.user());

    // First run: the login panel with host, user and password typed and Save Password on. The
    // server listens on a port of its own, which a document holding only the port gives.
    run = std::make_unique<KSProgramRun>(home, registry);
    ASSERT_FALSE(run->controller.exitStatus()) << alerts.messages().join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(KSLogFile::shared().path().isEmpty()) << "the logging level opened the log file";
    const QString document =
        run->controller.docPathForHost(QStringLiteral("127.0.0.1"), server.user(), QStringLiteral("FTP"));
    {
        QDir().mkpath(QFileInfo(document).path());
        const QVariantMap portOnly{{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("Username"), server.user()},
                                   {QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP")},
                                   {QStringLiteral("FTPPort"), QString::number(server.port())},
                                   {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}};
        ASSERT_TRUE(KSPropertyList::writeFile(document, portOnly));
    }
    run->controller.reloadConnectionMenus();
    run->windows.showLoginPanel();
    run->panel().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&run->panel()));
    run->type(Field::Host, QStringLiteral("127.0.0.1"));
    run->type(Field::User, server.user());
    run->type(Field::Password, server.password(), false);
    QCheckBox* savePassword = run->panel().switchButton(Switch::SavePassword);
    ASSERT_TRUE(savePassword);
    if (!savePassword->isChecked())
        QTest::mouseClick(savePassword, Qt::LeftButton, Qt::NoModifier, QPoint(4, savePassword->height() / 2));
    ASSERT_TRUE(savePassword->isChecked());
    QTest::mouseClick(run->panel().loginButton(), Qt::LeftButton);
    ASSERT_TRUE(ksSpinUntil([&] { return viewerOf(run->connectionFor(server.user())) != nullptr; }, 30000))
        << alerts.messages().join(QLatin1Char('\n')).toStdString();
    {
        const std::shared_ptr<KSDisplayManager> viewer = viewerOf(run->connectionFor(server.user()));
        ASSERT_TRUE(listed(*viewer, 0, QStringLiteral("/")));
    }
    quit(server.user());

    // The keyring holds the password under the document's name; the document says only that
    // it is saved.
    {
        KSKeychainCredentialStore another;
        QString error;
        EXPECT_EQ(another.readPassword(documentName, &error), server.password()) << error.toStdString();
        const KSPropertyListResult saved = KSPropertyList::readFile(document);
        ASSERT_TRUE(saved.ok) << saved.error.toStdString();
        EXPECT_EQ(saved.value.toMap().value(QStringLiteral("SavesPassword")).toString(), QStringLiteral("YES"));
        EXPECT_FALSE(saved.value.toMap().contains(QStringLiteral("remotePassword")));
    }
    alerts.alerts.clear();

    // Second run: File > Open Connection in the local viewer's window lists the connection;
    // choosing it fills the login panel with the saved password.
    run = std::make_unique<KSProgramRun>(home, registry);
    ASSERT_FALSE(run->controller.exitStatus());
    KSFileSystemRep* local = run->controller.localFileSystem().get();
    ASSERT_TRUE(local);
    const std::shared_ptr<KSDisplayManager> localViewer = viewerOf(local);
    ASSERT_TRUE(localViewer) << "ShowLocalBrowser opens the local viewer at start-up";
    KSMainMenu* menu = localViewer->window()->mainMenu();
    ASSERT_TRUE(menu);
    menu->reloadConnectionMenus();
    const QString title = QStringLiteral("127.0.0.1 %1 FTP").arg(server.user());
    QAction* item = nullptr;
    for (QAction* action : menu->openConnectionMenu()->actions())
        if (action->text() == title)
            item = action;
    ASSERT_TRUE(item) << "the connection is listed under Open Connection";
    item->trigger();
    ASSERT_TRUE(ksSpinUntil([&] { return run->panel().isVisible(); }, 5000));
    EXPECT_EQ(run->panel().field(Field::Host)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(run->panel().field(Field::User)->text(), server.user());
    EXPECT_EQ(run->panel().field(Field::Password)->text(), server.password()) << "filled from the keyring";
    EXPECT_EQ(run->panel().field(Field::Password)->echoMode(), QLineEdit::Password) << "and not shown";
    EXPECT_TRUE(run->panel().switchButton(Switch::SavePassword)->isChecked());
    screenshotOf(&run->panel(), QStringLiteral("keyring_login_panel_filled_from_the_keyring"));

    // Login, without typing anything.
    QTest::mouseClick(run->panel().loginButton(), Qt::LeftButton);
    ASSERT_TRUE(ksSpinUntil([&] { return viewerOf(run->connectionFor(server.user())) != nullptr; }, 30000))
        << alerts.messages().join(QLatin1Char('\n')).toStdString();
    {
        const std::shared_ptr<KSDisplayManager> viewer = viewerOf(run->connectionFor(server.user()));
        KSDisplayManager& v = *viewer;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window()));
        ASSERT_TRUE(listed(v, 0, QStringLiteral("/")));
        EXPECT_EQ(names(column(v, 0)), QStringList({"docs"}));
        clickName(column(v, 0), QStringLiteral("docs"));
        ASSERT_TRUE(listed(v, 1, QStringLiteral("/docs")));
        EXPECT_EQ(names(column(v, 1)), QStringList({"readme.txt"}));
        settle();
        screenshot(v, QStringLiteral("keyring_remote_viewer_after_saved_login"));
    }
    for (const KSScriptedAlertPanel::Alert& alert : std::as_const(alerts.alerts))
        EXPECT_FALSE(alert.message.contains(QStringLiteral("Password"))) << alert.message.toStdString();
    quit(server.user());

    // The log file was written (the logins are in it) and holds no password; no file under
    // the home folder does.
    const QByteArray log = contents(KSLogFile::shared().path());
    EXPECT_TRUE(log.contains(("USER " + server.user()).toUtf8())) << KSLogFile::shared().path().toStdString()
                                                                   << ":\n" << log.left(3000).toStdString();
    EXPECT_TRUE(log.contains("PASS")) << "the password command is logged, without the password";
    EXPECT_FALSE(console().isEmpty()) << "the console had the run's lines too";
    EXPECT_FALSE(console().contains(server.password())) << "nor does the console";
    EXPECT_GT(QDir(home + QStringLiteral("/.local/share/keyrings")).entryList(QDir::Files).size(), 0)
        << "the keyring's own file is among the files searched";
    EXPECT_EQ(filesHolding(server.password()), QStringList());

    QString error;
    EXPECT_TRUE(keyring.removePassword(documentName, &error)) << error.toStdString();
}
