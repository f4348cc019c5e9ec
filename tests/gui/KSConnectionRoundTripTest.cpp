// The whole program's way with a connection, in windows on Qt's offscreen platform, against a
// real FTP server, with a private home folder: start the program, log in from the login panel,
// browse the host in its viewer, save the connection to open at start-up, quit, start again,
// find it in the connection menus and in the automatic logins, and have it reopen where the
// viewer was.
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"
#include "KSScriptedAlertPanel.h"
#include "KSProgramRun.h"
#include "KSViewerTestSupport.h"

#include "app/KSAppController.h"
#include "app/KSLoginConnector.h"
#include "app/KSProtocolRegistry.h"
#include "engine/KSThreadArgument.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "model/KSAppControllerInterface.h"
#include "model/KSKnownConnections.h"
#include "model/KSViewerFactory.h"
#include "ui/KSDisplayManagerFactory.h"
#include "ui/KSLoginPanel.h"
#include "ui/KSLoginPanelWindow.h"
#include "ui/KSMainMenu.h"
#include "ui/KSWidgetAppWindows.h"
#include "util/KSPropertyList.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <cstdlib>
#include <optional>

namespace {

using Field = KSLoginPanelView::Field;
using Switch = KSLoginPanelView::Switch;

} // namespace

class KSConnectionRoundTripTest : public KSViewerTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        home = m_home.path();
        m_environment.emplace_back(std::make_unique<KSEnvironmentValue>("HOME", home));
        m_environment.emplace_back(std::make_unique<KSEnvironmentValue>("XDG_CONFIG_HOME", home + "/.config"));
        m_environment.emplace_back(std::make_unique<KSEnvironmentValue>("XDG_DATA_HOME", home + "/.local/share"));
        m_environment.emplace_back(std::make_unique<KSEnvironmentValue>("XDG_CACHE_HOME", home + "/.cache"));
        m_environment.emplace_back(std::make_unique<KSEnvironmentValue>("TMP", home));
        KSViewerTest::SetUp();
        registry.registerClass(KSAppController::LocalFileSystemClassName,
                               [] { return std::make_shared<KSLocalFileSystemRep>(); });
        registry.registerClass(KSFTPFileSystemRep::className(), &KSFTPFileSystemRep::newFileSystem);
    }

    void TearDown() override
    {
        run.reset();
        ksSpinUntil([] { return KSThreadArgument::undeliveredCount() == 0 && !KSThreadArgument::pollIsPending(); });
        KSViewerTest::TearDown();
        m_environment.clear();
    }

    // Quits as the Quit command does: the question listing the open connections, then each
    // closes (saving its document) and the program's objects go once their work has ended.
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

    static std::shared_ptr<KSDisplayManager> viewerOf(KSFileSystemRep* fs)
    {
        return fs ? std::dynamic_pointer_cast<KSDisplayManager>(fs->mainViewer()) : nullptr;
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

    QTemporaryDir m_home;
    QString home;
    std::vector<std::unique_ptr<KSEnvironmentValue>> m_environment;
    KSProtocolRegistry registry;
    KSScriptedAlertPanel alerts;
    std::unique_ptr<KSProgramRun> run;
};

TEST_F(KSConnectionRoundTripTest, ALoginBrowsedAndSavedIsInTheMenusAfterARestartAndReopensWhereItWas)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    QDir(server.rootPath()).mkpath(QStringLiteral("docs/letters"));
    for (const char* name : {"docs/letters/one.txt", "docs/readme.txt", "notes.txt"}) {
        QFile file(server.rootPath() + QLatin1Char('/') + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(ksSpinUntil([] { return KSThreadArgument::undeliveredCount() == 0; }, 5000));

    // First run. The server listens on a port of its own: the login panel has no port field,
    // so a document holding only the port stands for a connection set up for that port.
    run = std::make_unique<KSProgramRun>(home, registry);
    ASSERT_FALSE(run->controller.exitStatus()) << alerts.messages().join(QLatin1Char('\n')).toStdString();
    const QString document =
        run->controller.docPathForHost(QStringLiteral("127.0.0.1"), server.user(), QStringLiteral("FTP"));
    ASSERT_TRUE(document.startsWith(home + QStringLiteral("/.local/share/kestrel/"))) << document.toStdString();
    {
        QDir().mkpath(QFileInfo(document).path());
        QString error;
        const QVariantMap portOnly{{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("Username"), server.user()},
                                   {QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP")},
                                   {QStringLiteral("FTPPort"), QString::number(server.port())},
                                   {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}};
        ASSERT_TRUE(KSPropertyList::writeFile(document, portOnly, &error))
            << error.toStdString();
    }
    run->controller.reloadConnectionMenus();

    // The login panel: host, user and password typed, Login pressed.
    run->windows.showLoginPanel();
    run->panel().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&run->panel()));
    run->type(Field::Host, QStringLiteral("127.0.0.1"));
    run->type(Field::User, server.user());
    run->type(Field::Password, server.password(), false);
    QTest::mouseClick(run->panel().loginButton(), Qt::LeftButton);
    ASSERT_TRUE(ksSpinUntil([&] { return viewerOf(run->connectionFor(server.user())) != nullptr; }, 30000))
        << alerts.messages().join(QLatin1Char('\n')).toStdString();
    {
        KSFileSystemRep* fs = run->connectionFor(server.user());
        const std::shared_ptr<KSDisplayManager> viewer = viewerOf(fs);
        KSDisplayManager& v = *viewer;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.window()));
        ASSERT_TRUE(listed(v, 0, QStringLiteral("/")));
        EXPECT_EQ(names(column(v, 0)), QStringList({"docs", "notes.txt"}));
        clickName(column(v, 0), QStringLiteral("docs"));
        ASSERT_TRUE(listed(v, 1, QStringLiteral("/docs")));
        clickName(column(v, 1), QStringLiteral("letters"));
        ASSERT_TRUE(listed(v, 2, QStringLiteral("/docs/letters")));
        EXPECT_EQ(names(column(v, 2)), QStringList({"one.txt"}));
        screenshot(v, QStringLiteral("round_trip_first_run"));

        // Saved to open at start-up (the connection's AutoOpen setting, as its preference
        // panel sets it).
        fs->setAutoOpen(true);
        ASSERT_TRUE(fs->saveState());
    }
    quit(server.user());
    ASSERT_EQ(alerts.alerts.size(), 1) << alerts.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(alerts.alerts.first().message.contains(QStringLiteral("Host:  127.0.0.1")));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        EXPECT_FALSE(saved.contains(server.password().toUtf8())) << "the password is never written to the document";
        EXPECT_TRUE(saved.contains("/docs/letters"));
    }
    alerts.alerts.clear();

    // Second run: the connection is in the menus and its automatic login comes up filled in.
    run = std::make_unique<KSProgramRun>(home, registry);
    ASSERT_FALSE(run->controller.exitStatus());
    const QList<KSKnownConnection> known = KSKnownConnections::shared().knownConnections();
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known.first().host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(known.first().user, server.user());
    EXPECT_EQ(known.first().protocol, QStringLiteral("FTP"));
    ASSERT_TRUE(ksSpinUntil([&] { return run->windows.loginPanel().isAutomaticLoginRunning(); }, 5000));
    EXPECT_TRUE(run->panel().autoLoginBox()->isVisible());
    EXPECT_EQ(run->panel().field(Field::Host)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(run->panel().field(Field::User)->text(), server.user());

    // Without a saved password the user types it; the viewer reopens where it was.
    run->panel().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&run->panel()));
    run->type(Field::Password, server.password(), false);
    QTest::mouseClick(run->panel().loginButton(), Qt::LeftButton);
    ASSERT_TRUE(ksSpinUntil([&] { return viewerOf(run->connectionFor(server.user())) != nullptr; }, 30000))
        << alerts.messages().join(QLatin1Char('\n')).toStdString();
    {
        const std::shared_ptr<KSDisplayManager> viewer = viewerOf(run->connectionFor(server.user()));
        KSDisplayManager& v = *viewer;
        ASSERT_TRUE(listed(v, 2, QStringLiteral("/docs/letters")));
        settle();
        EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs/letters"));
        EXPECT_EQ(names(column(v, 2)), QStringList({"one.txt"}));
        screenshot(v, QStringLiteral("round_trip_second_run"));

        // The window's File menu lists it under Open Connection.
        KSMainMenu* menu = v.window()->mainMenu();
        ASSERT_TRUE(menu);
        menu->reloadConnectionMenus();
        QStringList titles;
        for (QAction* item : menu->openConnectionMenu()->actions())
            titles.append(item->text());
        EXPECT_TRUE(titles.contains(known.first().title())) << titles.join(QLatin1Char('|')).toStdString();
    }
    quit(server.user());
}
