/*
 * Tests the connection menus and the question asked on quitting with real Qt menus and a real
 * message box. The first fixture puts a scripted list of saved connections in place of the
 * program's own, lets the menus build themselves from it and reads back what their items asked
 * for. The second runs an application controller in a temporary folder, opens connections on a
 * test file system and leads the Quit command to the controller. Both hand pointers to their own
 * members to process-wide hooks, so TearDown has to take these out before the members are
 * destroyed.
 */
#include "app/KSAppTestFileSystem.h"
#include "support/KSEventLoop.h"

#include "app/KSAppController.h"
#include "app/KSProtocolRegistry.h"
#include "engine/KSThreadArgument.h"
#include "model/KSKnownConnections.h"
#include "model/KSProcessEntry.h"
#include "ui/KSMainMenu.h"
#include "ui/KSWidgetAlertPanel.h"
#include "util/KSUserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Saved connections as a folder tree, and a record of what the menus asked for.
class ScriptedConnections final : public KSKnownConnections {
public:
    // Returns the tree by value, so a test may change the folder member freely; a menu sees the
    // change when it next asks.
    KSConnectionFolder connectionFolder() const override { return folder; }
    void openKnownConnection(const KSKnownConnection& connection) override { opened.append(connection); }
    void openConnectionPrefs(const QString& host, const QString& user, const QString& protocol) override
    {
        prefs.append(QStringList{host, user, protocol});
    }
    void newConnection() override { ++newConnections; }

    KSConnectionFolder folder;
    QList<KSKnownConnection> opened;
    QList<QStringList> prefs;
    int newConnections = 0;
};

// A separator is written as "--" so that its place can be checked too. A submenu appears under its
// own title, because its action is in the list like any other item.
QStringList titlesOf(QMenu* menu)
{
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    return titles;
}

// Needs the exact text and returns null when no item has it. The callers use the result directly,
// so they ask for titles that were checked before.
QAction* actionTitled(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// Creates the folder if needed. The directory macro has to be a string literal, as it is joined to
// the rest of the path at compile time. An image that can't be written fails the test without
// stopping it.
void saveScreenshot(const QImage& image, const char* name)
{
    QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name))));
}

class KSConnectionMenusWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KSKnownConnections::install(&m_connections);
        KSConnectionFolder work;
        work.name = QStringLiteral("Work");
        work.connections = {{QStringLiteral("deep.example"), QStringLiteral("al"), QStringLiteral("UNIX"), QStringLiteral("/d/w.ksd")}};
        m_connections.folder.folders = {work};
        // The second entry has blanks in both host and user, so its title alone does not tell
        // where one ends and the other begins.
        m_connections.folder.connections = {
            {QStringLiteral("alpha.example"), QStringLiteral("anonymous"), QStringLiteral("FTP"), QStringLiteral("/d/a.ksd")},
            {QStringLiteral("my host"), QStringLiteral("a b"), QStringLiteral("FTP"), QStringLiteral("/d/m.ksd")},
        };
        m_menu.installInto(m_window.menuBar());
    }
    void TearDown() override { KSKnownConnections::install(nullptr); }

    ScriptedConnections m_connections;
    QMainWindow m_window;
    // Declared after the window, so it is destroyed while the menu bar it was installed into still
    // exists.
    KSMainMenu m_menu;
};

TEST_F(KSConnectionMenusWindowTest, BothSubmenusListTheSavedConnectionsInTheirFoldersAndCarryTheirNamesExactly)
{
    QMenu* open = m_menu.openConnectionMenu();
    QMenu* prefs = m_menu.connectionPrefsMenu();
    ASSERT_TRUE(open && prefs);
    // Sent by hand, the signal fills the submenus as opening them would, without showing a window.
    Q_EMIT open->aboutToShow();
    Q_EMIT prefs->aboutToShow();
    // Folders come before the connections beside them, and a title is made of host, user and
    // protocol with blanks between.
    EXPECT_EQ(titlesOf(open), (QStringList{QStringLiteral("New Connection\u2026"), "--", "Work", "alpha.example anonymous FTP",
                                           "my host a b FTP"}));
    EXPECT_EQ(titlesOf(prefs), (QStringList{QStringLiteral("Current Connection\u2026"), QStringLiteral("Local File Viewer\u2026"),
                                            "--", "Work", "alpha.example anonymous FTP", "my host a b FTP"}));
    QMenu* work = actionTitled(open, QStringLiteral("Work"))->menu();
    ASSERT_TRUE(work);
    EXPECT_EQ(titlesOf(work), QStringList{"deep.example al UNIX"});

    // Blanks in the names do not mix host and user up: the item carries all three.
    actionTitled(open, QStringLiteral("my host a b FTP"))->trigger();
    // Stops the test here if nothing was recorded, since first() must not be called on an empty
    // list.
    ASSERT_EQ(m_connections.opened.size(), 1);
    EXPECT_EQ(m_connections.opened.first(),
              (KSKnownConnection{QStringLiteral("my host"), QStringLiteral("a b"), QStringLiteral("FTP"), QStringLiteral("/d/m.ksd")}));
    actionTitled(work, QStringLiteral("deep.example al UNIX"))->trigger();
    EXPECT_EQ(m_connections.opened.last().host, QStringLiteral("deep.example"));
    actionTitled(prefs, QStringLiteral("alpha.example anonymous FTP"))->trigger();
    actionTitled(prefs, QStringLiteral("Local File Viewer\u2026"))->trigger();
    // The local viewer has no host or user of its own: its name is passed as host and as protocol,
    // with an empty user and without the ellipsis of the menu title.
    EXPECT_EQ(m_connections.prefs, (QList<QStringList>{{"alpha.example", "anonymous", "FTP"},
                                                       {"Local File Viewer", "", "Local File Viewer"}}));
    m_menu.actionForTag(KSMainMenu::NewConnection)->trigger();
    EXPECT_EQ(m_connections.newConnections, 1);
    // The current connection's preferences need a viewer.
    EXPECT_FALSE(KSMainMenu::validateMenuItem(m_menu.actionForTag(KSMainMenu::CurrentConnectionPrefs)));

    // A connection saved since is there the next time the menu opens, a removed one is gone.
    m_connections.folder.folders.clear();
    m_connections.folder.connections.append({QStringLiteral("zeta.example"), QStringLiteral("z"), QStringLiteral("FTP"), {}});
    // The menu must be built anew and not added to: the two older connections appear once, Work is
    // gone and zeta.example has joined them.
    Q_EMIT open->aboutToShow();
    EXPECT_EQ(titlesOf(open), (QStringList{QStringLiteral("New Connection\u2026"), "--", "alpha.example anonymous FTP",
                                           "my host a b FTP", "zeta.example z FTP"}));

    // What a user sees: the file menu with the open-connection submenu beside it.
    m_connections.folder.folders = {KSConnectionFolder{QStringLiteral("Work"), {}, {{QStringLiteral("deep.example"), QStringLiteral("al"), QStringLiteral("UNIX"), {}}}}};
    QMenu* file = m_window.menuBar()->actions().first()->menu();
    // popup() returns at once, unlike exec(), so the test can go on and wait for both menus. It
    // also sends aboutToShow, which brings the Work folder back without a signal by hand.
    file->popup(QPoint(0, 0));
    open->popup(QPoint(file->sizeHint().width(), 0));
    ASSERT_TRUE(ksSpinUntil([&] { return file->isVisible() && open->isVisible(); }));
    const QImage fileImage = file->grab().toImage();
    const QImage openImage = open->grab().toImage();
    // As wide as both menus together and as high as the taller one, so that neither is cut off.
    QImage both(fileImage.width() + openImage.width(), std::max(fileImage.height(), openImage.height()), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the area below the shorter menu is not painted
    // over.
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, fileImage);
    painter.drawImage(fileImage.width(), 0, openImage);
    painter.end();
    saveScreenshot(both, "connection_menus_open");
    prefs->popup(QPoint(0, 0));
    ASSERT_TRUE(ksSpinUntil([&] { return prefs->isVisible(); }));
    saveScreenshot(prefs->grab().toImage(), "connection_menus_preferences");
    // Leaves no popup open for the tests that follow.
    open->hide();
    prefs->hide();
    file->hide();
}

// The quit question through the program's own message box, with real connections open.
class KSQuitConfirmationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(m_dir.path() + QStringLiteral("/resources"));
        for (const char* name : {"GlobalDefaults.dict", "ProtocolClassMappings.dict"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(KESTREL_RESOURCE_DIR "/") + QString::fromLatin1(name),
                                    m_dir.path() + QStringLiteral("/resources/") + QString::fromLatin1(name)));
        // Registers the test file system under the FTP class name, so a login with protocol FTP
        // needs no server.
        m_registry.registerClass(QStringLiteral("KSFTPFileSystemRep"),
                                 [] { return std::make_shared<KSAppTestFileSystem>(nullptr, false); });
        // The folders have to be set before the two initialising calls below, which would
        // otherwise work without them. All lie in the temporary folder, away from the user's own
        // files.
        m_controller.setResourceDirectory(m_dir.path() + QStringLiteral("/resources"));
        m_controller.setDocumentDirectory(m_dir.path() + QStringLiteral("/documents"));
        m_controller.setTemporaryDirectoryParents({m_dir.path() + QStringLiteral("/cache")});
        m_controller.initializeClass();
        ASSERT_TRUE(m_controller.initGlobals());
        KSAlertPanel::install(&m_alerts);
        KSMainMenu::setQuitHook([this] { return m_controller.applicationShouldTerminate(); });
        m_menu.installInto(m_window.menuBar());
    }
    void TearDown() override
    {
        // The hook captures the fixture, so it must not outlive it.
        KSMainMenu::setQuitHook(nullptr);
        KSAlertPanel::install(nullptr);
        // Waits until results of background work have been delivered, while the objects they are
        // meant for still exist.
        ksSpinUntil([] { return KSThreadArgument::undeliveredCount() == 0; });
    }

    // Starts a connection and returns it once its start-up is over. It uses EXPECT throughout,
    // because ASSERT can't be used in a function that returns a value; the caller checks the
    // pointer.
    KSFileSystemRep* open(const char* host)
    {
        const QVariantMap login{{QStringLiteral("RemoteHostName"), QString::fromLatin1(host)},
                                {QStringLiteral("Username"), QStringLiteral("al")},
                                {QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP")}};
        KSFileSystemRep* fsRep = m_controller.initiateConnectionWithDict(login, false);
        EXPECT_TRUE(fsRep);
        // The home folder is set by the start-up's worker: it is read only once no worker runs
        // and the start-up was delivered.
        EXPECT_TRUE(ksSpinUntil([fsRep] {
            // The null test turns a failed start into a timeout instead of a crash. Workers that
            // are all parked mean that none is running, and the empty list of operations makes
            // sure that the quit question counts just the entries a test adds.
            return fsRep && KSThreadArgument::workerCount() == KSThreadArgument::parkedWorkerCount()
                && KSThreadArgument::undeliveredCount() == 0 && fsRep->homeDirectoryRep()
                && fsRep->currentOps().isEmpty();
        }));
        return fsRep;
    }

    // Declared first because the defaults build their path from it, and members are initialised in
    // the order of declaration.
    QTemporaryDir m_dir;
    KSUserDefaults m_defaults{m_dir.path() + QStringLiteral("/kestrel.conf")};
    KSProtocolRegistry m_registry;
    // Takes pointers to the defaults and the registry, so it stands after them and is destroyed
    // before them.
    KSAppController m_controller{&m_defaults, &m_registry};
    KSWidgetAlertPanel m_alerts;
    QMainWindow m_window;
    KSMainMenu m_menu;
};

TEST_F(KSQuitConfirmationTest, QuitAsksOnceWithTheOpenConnectionsAndCancelKeepsThemOpen)
{
    KSFileSystemRep* busy = open("busy.example");
    KSFileSystemRep* idle = open("idle.example");
    ASSERT_TRUE(busy && idle);
    // Two entries make the question say "2 Active Processes" for this host; the idle one gets none
    // and is listed without a count.
    busy->addOpCell(std::make_shared<KSProcessEntry>());
    busy->addOpCell(std::make_shared<KSProcessEntry>());

    int questions = 0;
    QString shown;
    QStringList buttons;
    // Declared apart from its value so that the lambda can name itself when it sets the timer
    // again.
    std::function<void()> answer;
    answer = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            ++questions;
            // The message may be in either of the box's two texts; the informative one is
            // preferred when it is set.
            shown = box->informativeText().isEmpty() ? box->text() : box->informativeText();
            for (QAbstractButton* button : box->buttons())
                buttons.append(button->text());
            saveScreenshot(box->grab().toImage(), "quit_confirmation");
            // The click closes the box, so its text, buttons and picture are taken before.
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QStringLiteral("Cancel"))
                    button->click();
            return;
        }
        // No box is visible yet, so it looks again in 10 ms. Once a box was answered the function
        // returns above and sets no further timer.
        QTimer::singleShot(10, answer);
    };
    // Has to be set before the trigger, which does not return until the box is answered. The timer
    // fires in the event loop that the box runs meanwhile.
    QTimer::singleShot(0, answer);
    m_menu.actionForTag(KSMainMenu::Quit)->trigger();
    EXPECT_EQ(questions, 1);
    // The hosts are listed in the order in which they were opened.
    EXPECT_EQ(shown, QStringLiteral("Are you sure you want to quit Kestrel ?\n\nYou have the following connections open:\n\n"
                                    "Host:  busy.example  (2 Active Processes)\nHost:  idle.example\n"));
    EXPECT_EQ(buttons, (QStringList{"Quit", "Cancel"}));
    EXPECT_FALSE(busy->isClosing());
    EXPECT_FALSE(idle->isClosing());
}

} // namespace
