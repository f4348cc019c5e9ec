// Viewer windows on FTP hosts: a connection that comes up opens its viewer through the viewer
// factory, on the home folder; each folder is listed by a background operation of the process
// panel while the window goes on answering clicks, keys and type-ahead; a listing that takes
// long can be stopped from the process panel, and the column says it was stopped; the
// viewer's layout goes into the connection document and comes back from it.
#include "KSScriptedAlertPanel.h"
#include "KSViewerTestSupport.h"

#include "KSFakeFTPServer.h"
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"
#include "engine/KSProcessPanelManager.h"
#include "engine/KSThreadArgument.h"
#include "ftp/KSFTPCoreTestSupport.h"
#include "model/KSAppControllerInterface.h"
#include "model/KSCodes.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSViewerFactory.h"
#include "ui/KSDisplayManagerFactory.h"
#include "ui/KSProcessPanelWindow.h"
#include "util/KSAlertPanel.h"
#include "util/KSPropertyList.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QToolButton>

#include <algorithm>

namespace {

// Upper bound for the waits on the network and on background work. A wait that runs out fails its
// check, so this bounds how long a broken run hangs before it reports.
constexpr int WaitMs = 30000;

// The program's part the model asks for: documents in a temporary folder, and the closed
// connections it was told to free.
class KSDocumentFolderController final : public KSAppControllerInterface {
public:
    // Only records the pointer and deletes nothing: the fixture's shared pointer keeps the
    // connection alive until closeRemote() has seen it in this list. Entries stay after the
    // connection is gone, so compare them and never dereference them.
    void freeDoc(KSFileSystemRep* fs) override { freed.append(fs); }
    KSFileSystemRep* getLocalViewer(int) override { return nullptr; }
    QString docPathForHost(const QString& host, const QString& user, const QString& protocol) override
    {
        return QStringLiteral("%1/%2@%3@%4").arg(folder, user, host, protocol);
    }
    void reRunLoginPanelFor(KSFileSystemRep* fs) override { loginAgain.append(fs); }
    QString appVersion() const override { return versionText(); }

    QString folder;
    QList<KSFileSystemRep*> freed;
    QList<KSFileSystemRep*> loginAgain;
};

} // namespace

// Fixture that stands in for the program around one FTP connection. SetUp() installs the
// controller, process panel and viewer factory as the interfaces the model looks up, connect()
// starts a connection and returns its viewer, and closeRemote() ends it and waits for the
// controller to be told. A test may connect, close and connect again. The connection is declared
// last, so it is destroyed before the interfaces it works with.
class KSRemoteViewerTest : public KSViewerTest {
protected:
    void SetUp() override
    {
        KSViewerTest::SetUp();
        // A failure here leaves SetUp() before anything is installed. GoogleTest then skips the
        // test body but still runs TearDown(), which copes because closeRemote() returns at once
        // without a connection.
        ASSERT_TRUE(m_documents.isValid());
        controller.folder = m_documents.path();
        // The interfaces are installed as pointers to members of this fixture, and they must be in
        // place before connect() starts anything. TearDown() has to take them out again, or they
        // would point into a destroyed fixture when the next test runs.
        KSAppControllerInterface::install(&controller);
        KSProcessPanelInterface::install(&manager);
        manager.setHardKillDelay(0.2);
        KSViewerFactory::install(&factory);
    }

    void TearDown() override
    {
        // Must come first: closing is reported through the controller's freeDoc(), and running
        // operations end in the process panel, so both have to be installed until the connection
        // is gone.
        closeRemote();
        KSViewerFactory::install(nullptr);
        KSProcessPanelInterface::install(nullptr);
        KSAppControllerInterface::install(nullptr);
        KSViewerTest::TearDown();
    }

    // Brings a connection up as the program does: its start-up runs as a background operation
    // of the process panel, and its end opens the viewers through the viewer factory.
    std::shared_ptr<KSDisplayManager> connect(const KSFTPTestLogin& login, const QVariantMap& document = {})
    {
        remote = ksMakeFTPFileSystem(login);
        if (!document.isEmpty()) {
            // The document supplies the layout, while the password and port come from the login.
            // insert() replaces a value already stored under the same key, so an older port in the
            // document cannot win over that of the running server.
            QVariantMap dict = document;
            dict.insert(QStringLiteral("remotePassword"), login.password);
            dict.insert(QStringLiteral("FTPPort"), QString::number(login.port));
            EXPECT_EQ(remote->setUserDict(dict), QString());
        }
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = KSOperationCode::InitFileSystem;
        entry->targetFileSystem = remote.get();
        // The order matters: addOp() returns the key under which the panel keeps the cell, the
        // connection is given that cell, and only then does the thread start, with the same key to
        // find its entry by.
        const QString key = manager.addOp(entry, true, true);
        EXPECT_FALSE(key.isEmpty());
        remote->addOpCell(manager.processCellWithKey(key));
        KSThreadArgument::newThreadForOp(KSOperationCode::InitFileSystem, remote, QVariant(), key);
        // An alert ends the wait too. A failed login then shows up at once with the alert's text
        // in the next check, instead of using up the whole timeout.
        EXPECT_TRUE(ksSpinUntil([this] { return remote->mainViewer() != nullptr || !alerts.alerts.isEmpty(); }, WaitMs))
            << "the connection never came up";
        EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('\n')).toStdString();
        auto viewer = std::dynamic_pointer_cast<KSDisplayManager>(remote->mainViewer());
        // The checks here are EXPECT and not ASSERT, because a fatal GoogleTest assertion returns
        // without a value and cannot be used in a function that has a result. The function may
        // therefore return null, and callers must assert on the viewer before using it.
        EXPECT_TRUE(viewer);
        if (viewer) {
            KSDisplayManager::setCurrentViewer(viewer.get());
            // The tests send clicks and keys to this window right after connect() returns, so it
            // has to be on screen by then.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer->window()));
        }
        return viewer;
    }

    // Waits until the column lists its folder (its load has ended).
    static bool listed(KSDisplayManager& viewer, int c, const QString& path)
    {
        return ksSpinUntil(
            [&] {
                // The column is looked up afresh on each pass, since it may not exist or may have
                // no folder yet. The path is compared as well as the status: just after a click
                // the column can still show the previous folder, whose status is already Known.
                KSBrowserMatrix* matrix = column(viewer, c);
                return matrix && matrix->directoryRep() && matrix->directoryRep()->fullPath() == path &&
                       matrix->directoryRep()->repStatus() == KSRepStatus::Known;
            },
            WaitMs);
    }

    static QStringList entryTitles(const KSProcessPanelManager& panel)
    {
        QStringList titles;
        for (const KSProcessCellPtr& cell : panel.processCells())
            titles.append(cell->makeTitleString(true));
        return titles;
    }

    void closeRemote()
    {
        // Makes a second call harmless: tests close the connection themselves to connect again,
        // and TearDown() calls this once more.
        if (!remote)
            return;
        remote->closeConnection();
        // closeConnection() does not wait for running operations, so the end is taken from the
        // controller's freed list. Dropping the reference before that would pull the connection
        // from under them.
        EXPECT_TRUE(ksSpinUntil([this] { return controller.freed.contains(remote.get()); }, WaitMs))
            << "the connection's operations never ended";
        remote.reset();
        // Objects given to deleteLater() are destroyed only when their DeferredDelete event is
        // delivered. Sending these events explicitly gets rid of them now, before the interfaces
        // are uninstalled or another connection starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_documents;
    KSDocumentFolderController controller;
    KSScriptedAlertPanel alerts;
    KSProcessPanelManager manager;
    KSDisplayManagerFactory factory;
    std::shared_ptr<KSFTPFileSystemRep> remote;
};

namespace {

// A name ending in a slash makes an empty folder, such as "small/"; other names make a one-byte
// file along with the folders above it. Folders that exist are kept, so a test can call this again
// later to add entries to a tree already being served.
void makeTree(const QString& root, const QStringList& files)
{
    for (const QString& name : files) {
        const QString path = root + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
    }
}

KSFTPTestLogin loginFor(const KSPyFTPServer& server)
{
    // The host is left at the login's default; only what differs from one server run to the next
    // is filled in.
    KSFTPTestLogin login;
    login.port = server.port();
    login.user = server.user();
    login.password = server.password();
    return login;
}

} // namespace

TEST_F(KSRemoteViewerTest, ALoginOpensTheHomeFolderAndTwoLevelsAreBrowsedByClicksKeysAndTypeAhead)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    makeTree(server.rootPath(), {"docs/letters/one.txt", "docs/letters/two.txt", "docs/readme.txt", "music/a.mp3",
                                 "music/b.mp3", "notes.txt"});

    const std::shared_ptr<KSDisplayManager> viewer = connect(loginFor(server));
    ASSERT_TRUE(viewer);
    KSDisplayManager& v = *viewer;
    EXPECT_EQ(v.window()->windowTitle(), QStringLiteral("FTP     127.0.0.1 - %1").arg(server.user()));
    EXPECT_EQ(v.viewerRoot(), remote->viewerRootRep());
    ASSERT_TRUE(listed(v, 0, QStringLiteral("/")));
    EXPECT_EQ(names(column(v, 0)), QStringList({"docs", "music", "notes.txt"}));

    // A click opens a folder; its column fills when its listing has come.
    clickName(column(v, 0), QStringLiteral("docs"));
    // Waiting is needed before the next click: the click on letters looks for a row that is not
    // there until the listing of docs has come.
    ASSERT_TRUE(listed(v, 1, QStringLiteral("/docs")));
    EXPECT_EQ(names(column(v, 1)), QStringList({"letters", "readme.txt"}));
    clickName(column(v, 1), QStringLiteral("letters"));
    ASSERT_TRUE(listed(v, 2, QStringLiteral("/docs/letters")));
    EXPECT_EQ(names(column(v, 2)), QStringList({"one.txt", "two.txt"}));
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs/letters"));

    // The keys: right into the top entry of letters, down to the next one, left back up.
    key(column(v, 1), Qt::Key_Right);
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs/letters/one.txt"));
    key(column(v, 2), Qt::Key_Down);
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs/letters/two.txt"));
    key(column(v, 2), Qt::Key_Left);
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs/letters"));
    key(column(v, 1), Qt::Key_Left);
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs"));
    // A folder's own column counts as the current one: with /docs current that is column 1, which
    // lists it, not column 0, where docs is the chosen entry. This is why the type-ahead below is
    // sent to column 1.
    EXPECT_EQ(v.currentCol(), 1);

    // Type-ahead searches the current folder's column; in the top column it opens music,
    // listed in the background.
    typeText(column(v, 1), QStringLiteral("re"));
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs/readme.txt"));
    // Two steps up: from readme.txt to /docs, then from /docs to the root, so that the next
    // type-ahead searches the top column.
    key(column(v, 1), Qt::Key_Left);
    key(column(v, 0), Qt::Key_Left);
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/"));
    typeText(column(v, 0), QStringLiteral("mu"));
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/music"));
    ASSERT_TRUE(listed(v, 1, QStringLiteral("/music")));
    EXPECT_EQ(names(column(v, 1)), QStringList({"a.mp3", "b.mp3"}));
    key(column(v, 0), Qt::Key_Right);
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/music/a.mp3"));

    // A folder changed on the host: an Alt-click reads it again, and Update the current one.
    makeTree(server.rootPath(), {"docs/added.txt"});
    clickName(column(v, 0), QStringLiteral("docs"));
    ASSERT_TRUE(listed(v, 1, QStringLiteral("/docs")));
    EXPECT_EQ(names(column(v, 1)), QStringList({"letters", "readme.txt"})) << "listed once, kept";
    clickName(column(v, 0), QStringLiteral("docs"), Qt::AltModifier);
    // listed() would not do here: the folder is Known from its first listing, so it could return
    // before the new one has come. The new name appearing is the sign that the folder was read
    // again. The wait after updateCurrentDirectory() has the same reason.
    ASSERT_TRUE(ksSpinUntil([&] { return names(column(v, 1)).contains(QStringLiteral("added.txt")); }, WaitMs))
        << names(column(v, 1)).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(names(column(v, 1)), QStringList({"added.txt", "letters", "readme.txt"}));
    makeTree(server.rootPath(), {"docs/later.txt"});
    v.updateCurrentDirectory();
    ASSERT_TRUE(ksSpinUntil([&] { return names(column(v, 1)).contains(QStringLiteral("later.txt")); }, WaitMs))
        << names(column(v, 1)).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/docs"));
    screenshot(v, QStringLiteral("remote_viewer_browsed"));
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('\n')).toStdString();
}

TEST_F(KSRemoteViewerTest, AFolderOfTenThousandEntriesFillsItsColumnOnceInOrder)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    const QString big = server.rootPath() + QStringLiteral("/big");
    ASSERT_TRUE(QDir().mkpath(big));
    QStringList expected;
    // 7919 shares no factor with 10000, so the products modulo 10000 hit each number from 0 to
    // 9999 exactly once: 0, 7919, 5838 and so on. That gives 10000 distinct names in scrambled
    // order, and the largest product, 79182081, fits an int.
    for (int i = 0; i < 10000; ++i) {
        // Created out of order: the column sorts what the host lists.
        const QString name = QStringLiteral("f%1.dat").arg((i * 7919) % 10000, 5, 10, QLatin1Char('0'));
        QFile file(big + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        expected.append(name);
    }
    // The numbers are padded to five digits, so sorting the names as text also sorts them by
    // number; unpadded, f10 would come before f2.
    std::sort(expected.begin(), expected.end());
    makeTree(server.rootPath(), {"small/"});

    const std::shared_ptr<KSDisplayManager> viewer = connect(loginFor(server));
    ASSERT_TRUE(viewer);
    KSDisplayManager& v = *viewer;
    ASSERT_TRUE(listed(v, 0, QStringLiteral("/")));
    ASSERT_EQ(names(column(v, 0)), QStringList({"big", "small"}));

    // The spy must be attached before the click, and to the model column 1 already has while
    // empty. The count below therefore also relies on the column keeping that model when it is
    // given a folder.
    QSignalSpy resets(column(v, 1)->directoryModel(), &QAbstractItemModel::modelReset);
    clickName(column(v, 0), QStringLiteral("big"));
    ASSERT_TRUE(listed(v, 1, QStringLiteral("/big")));
    // Lets pending events run, so that a second reset arriving late would still be counted.
    settle();
    EXPECT_EQ(names(column(v, 1)), expected);
    // The column was empty; it is filled once, when the listing has come.
    EXPECT_EQ(resets.count(), 1);

    typeText(column(v, 1), QStringLiteral("f09999"));
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/big/f09999.dat"));
    const int row = rowNamed(column(v, 1), QStringLiteral("f09999.dat"));
    // f09999.dat is the last of the 10000 rows, far below the first screenful. Its rectangle meets
    // the viewport only if type-ahead scrolled to the row as well as choosing it.
    EXPECT_TRUE(column(v, 1)->viewport()->rect().intersects(
        column(v, 1)->visualRect(column(v, 1)->directoryModel()->index(row))));
    screenshot(v, QStringLiteral("remote_viewer_ten_thousand"));
}

TEST_F(KSRemoteViewerTest, ALayoutSavedInTheDocumentComesBackAndItsWalkWaitsAtEachFolder)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    makeTree(server.rootPath(), {"a/b/c/deep.txt", "a/b/other.txt", "a/top.txt", "z/"});

    QVariantMap saved;
    {
        // The viewer is held only inside this block, so the test has let go of it before
        // closeRemote() tears the connection down.
        const std::shared_ptr<KSDisplayManager> viewer = connect(loginFor(server));
        ASSERT_TRUE(viewer);
        KSDisplayManager& v = *viewer;
        ASSERT_TRUE(listed(v, 0, QStringLiteral("/")));
        clickName(column(v, 0), QStringLiteral("a"));
        ASSERT_TRUE(listed(v, 1, QStringLiteral("/a")));
        clickName(column(v, 1), QStringLiteral("b"));
        ASSERT_TRUE(listed(v, 2, QStringLiteral("/a/b")));
        clickName(column(v, 2), QStringLiteral("c"));
        ASSERT_TRUE(listed(v, 3, QStringLiteral("/a/b/c")));
        // Four columns wide.
        v.window()->resize(v.calculateWindowWidthWithColumns(4), v.window()->height());
        settle();
        ASSERT_EQ(v.numVisibleCols(), 4);
        // An arbitrary position that the restored window is compared with at the end of the test.
        v.window()->move(140, 120);
        settle();
    }
    // The live connection's dictionary already holds the current layout before anything is closed;
    // the file is checked separately after closeRemote().
    const QVariantList live = remote->documentDict().value(QStringLiteral("ViewerDisplayList")).toList();
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live.first().toMap().value(QStringLiteral("ViewerPath")).toMap().value(QStringLiteral("RepFullPath")),
              QStringLiteral("/a/b/c"));
    const QString document = controller.docPathForHost(QStringLiteral("127.0.0.1"), server.user(), QStringLiteral("FTP"));
    closeRemote();

    const KSPropertyListResult read = KSPropertyList::readFile(document);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    saved = read.value.toMap();
    const QVariantList viewers = saved.value(QStringLiteral("ViewerDisplayList")).toList();
    ASSERT_EQ(viewers.size(), 1);
    const QVariantMap layout = viewers.first().toMap();
    EXPECT_EQ(layout.value(QStringLiteral("ViewerPath")).toMap().value(QStringLiteral("RepFullPath")).toString(),
              QStringLiteral("/a/b/c"));
    // The column count is stored as text in the document, hence the comparison with "4" and not a
    // number.
    EXPECT_EQ(layout.value(QStringLiteral("ViewerVisibleColumns")).toString(), QStringLiteral("4"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the file, so the password would be found under whatever key it
        // had been stored.
        EXPECT_FALSE(file.readAll().contains(server.password().toUtf8())) << "no password in the document";
    }

    // Opened again: the viewer comes back four columns wide at a/b/c; each folder on the way
    // is listed in turn and the walk goes on from each one when its listing has come.
    const std::shared_ptr<KSDisplayManager> viewer = connect(loginFor(server), saved);
    ASSERT_TRUE(viewer);
    KSDisplayManager& v = *viewer;
    // Checked before waiting for the folders: the width comes from the saved layout and does not
    // depend on how far the walk has got.
    EXPECT_EQ(v.numVisibleCols(), 4);
    // Waiting for the deepest folder is enough, because the walk reaches /a/b/c only through the
    // root, /a and /a/b, each listed before the next is opened.
    ASSERT_TRUE(listed(v, 3, QStringLiteral("/a/b/c")));
    settle();
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/a/b/c"));
    EXPECT_EQ(names(column(v, 0)), QStringList({"a", "z"}));
    EXPECT_EQ(names(column(v, 1)), QStringList({"b", "top.txt"}));
    EXPECT_EQ(names(column(v, 2)), QStringList({"c", "other.txt"}));
    EXPECT_EQ(names(column(v, 3)), QStringList({"deep.txt"}));
    // Stops at column 2, since each pass compares a column with the one to its right and column 3
    // is the last. For c = 0 the chosen entry a must be the folder that column 1 shows.
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const KSFileRepList chosen = column(v, c)->selectedReps();
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(chosen.first(), column(v, c + 1)->directoryRep()) << "each column chooses the next one's folder";
    }
    EXPECT_EQ(v.window()->pos(), QPoint(140, 120));
    screenshot(v, QStringLiteral("remote_viewer_restored"));
}

TEST_F(KSRemoteViewerTest, AStalledListingLoadsInTheBackgroundUntilItsKillStopsItAndTheColumnSaysSo)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("stall_folder.txt"))));
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    KSFTPTestLogin login;
    login.port = server.port();
    // A real panel window is needed because the load is stopped below by clicking its kill button.
    KSProcessPanelWindow panel(manager);
    panel.show();

    const std::shared_ptr<KSDisplayManager> viewer = connect(login);
    ASSERT_TRUE(viewer);
    KSDisplayManager& v = *viewer;
    ASSERT_TRUE(listed(v, 0, QStringLiteral("/")));
    EXPECT_EQ(names(column(v, 0)), QStringList({"fast", "readme.txt", "slow"}));

    clickName(column(v, 0), QStringLiteral("slow"));
    // Held for the whole test, so that later checks can tell that the column and the current entry
    // are still this very folder.
    const KSFileRepPtr slow = remote->directoryForPath(QStringLiteral("/slow"));
    ASSERT_TRUE(slow);
    // Read with no wait in between: the click itself puts the folder into Loading. The checks
    // after the later clicks on slow rely on this.
    EXPECT_EQ(slow->repStatus(), KSRepStatus::Loading);
    EXPECT_EQ(column(v, 1)->directoryRep(), slow);
    EXPECT_EQ(column(v, 1)->placeholderText(), QStringLiteral("Loading\u2026"));
    EXPECT_EQ(v.currentFileRep(), slow);
    // The process panel lists the load.
    ASSERT_TRUE(ksSpinUntil([&] { return panel.list()->count() == 1; }, WaitMs));
    EXPECT_EQ(entryTitles(manager), QStringList({QStringLiteral("Loading Directory 127.0.0.1:/slow")}));

    // The window answers while the host says nothing: the arc turns, other folders open and
    // type-ahead finds entries.
    const int arc = slow->animationState();
    ASSERT_TRUE(ksSpinUntil([&] { return slow->animationState() != arc; }, WaitMs)) << "the loading arc stands still";
    screenshot(v, QStringLiteral("remote_viewer_during_load"));
    clickName(column(v, 0), QStringLiteral("fast"));
    ASSERT_TRUE(listed(v, 1, QStringLiteral("/fast")));
    EXPECT_EQ(names(column(v, 1)), QStringList({"inside.txt"}));
    key(column(v, 1), Qt::Key_Left);
    EXPECT_EQ(v.currentFileRep(), remote->rootRep());
    typeText(column(v, 0), QStringLiteral("sl"));
    // Choosing slow again while it loads must join the running load; a second one would show up as
    // another process cell.
    EXPECT_EQ(v.currentFileRep(), slow);
    EXPECT_EQ(slow->repStatus(), KSRepStatus::Loading) << "the same load goes on";
    EXPECT_EQ(manager.processCells().size(), 1);
    v.window()->resize(v.calculateWindowWidthWithColumns(4), v.window()->height());
    ASSERT_TRUE(ksSpinUntil([&] { return v.numVisibleCols() == 4; }, WaitMs));

    // The kill button stops the load: the entry goes, and the column says the load stopped.
    ASSERT_EQ(manager.selectedRow(), 0);
    QTest::mouseClick(panel.killButton(), Qt::LeftButton);
    ASSERT_TRUE(ksSpinUntil([&] { return manager.count() == 0; }, WaitMs)) << "the load never ended";
    // A stopped load ends with the same status as a fatal failure, and loadWasStopped() carries
    // the difference.
    EXPECT_EQ(slow->repStatus(), KSRepStatus::FailedFatally);
    EXPECT_TRUE(slow->loadWasStopped());
    EXPECT_EQ(column(v, 1)->directoryRep(), slow);
    EXPECT_TRUE(names(column(v, 1)).isEmpty());
    EXPECT_EQ(column(v, 1)->placeholderText(), QStringLiteral("Loading stopped"));
    EXPECT_EQ(v.currentFileRep(), slow);
    settle();
    screenshot(v, QStringLiteral("remote_viewer_load_stopped"));

    // Another click does not start the stalled load over; an Alt-click does.
    clickName(column(v, 0), QStringLiteral("slow"));
    // No wait is needed to see that nothing started: a new load would have set Loading during the
    // click, as the first one did.
    EXPECT_EQ(slow->repStatus(), KSRepStatus::FailedFatally);
    EXPECT_EQ(manager.count(), 0);
    // Clears the stopped mark and starts a fresh load. It stalls again, which gives the closing
    // step below a running process to name and to kill.
    clickName(column(v, 0), QStringLiteral("slow"), Qt::AltModifier);
    EXPECT_EQ(slow->repStatus(), KSRepStatus::Loading);
    EXPECT_FALSE(slow->loadWasStopped());
    EXPECT_EQ(column(v, 1)->placeholderText(), QStringLiteral("Loading\u2026"));
    EXPECT_EQ(manager.processCells().size(), 1);

    // Closing the window asks first, naming the running load, and closing the connection
    // kills it.
    v.window()->close();
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().message,
              QStringLiteral("Closing this Viewer will Close the Connection to 127.0.0.1(including 1 background processes)"));
    EXPECT_EQ(alerts.alerts.first().buttons, QStringList({QStringLiteral("Close Connection"), QStringLiteral("Cancel")}));
    // The connection is reported free only after its operations have ended, so this also shows
    // that the stalled load was killed. The fixture still holds the connection, and closeRemote()
    // in TearDown() then finds it already in the freed list.
    ASSERT_TRUE(ksSpinUntil([&] { return controller.freed.contains(remote.get()); }, WaitMs))
        << "the stalled load kept the connection open";
    EXPECT_EQ(manager.count(), 0);
}

TEST_F(KSRemoteViewerTest, ASavedPathThatIsGoneOnTheHostStopsTheWalkAtTheLastFolderThatIsThere)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    makeTree(server.rootPath(), {"a/b/c/deep.txt", "a/top.txt"});
    QVariantMap saved;
    {
        const std::shared_ptr<KSDisplayManager> viewer = connect(loginFor(server));
        ASSERT_TRUE(viewer);
        KSDisplayManager& v = *viewer;
        ASSERT_TRUE(listed(v, 0, QStringLiteral("/")));
        // One call walks down three folders, none of them listed yet except the root, so the wait
        // is for the column of the last one.
        v.selectPathWithString(QStringLiteral("/a/b/c"));
        ASSERT_TRUE(listed(v, 3, QStringLiteral("/a/b/c")));
        EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/a/b/c"));
        // Taken from the live connection, not from the file, while the viewer stands at /a/b/c;
        // that path is what the second connection tries to restore.
        saved = remote->documentDict();
    }
    closeRemote();
    // Removes b with everything below it and leaves a, so the saved path breaks off at its second
    // step.
    ASSERT_TRUE(QDir(server.rootPath() + QStringLiteral("/a/b")).removeRecursively());

    const std::shared_ptr<KSDisplayManager> viewer = connect(loginFor(server), saved);
    ASSERT_TRUE(viewer);
    KSDisplayManager& v = *viewer;
    ASSERT_TRUE(listed(v, 1, QStringLiteral("/a")));
    // The checks below are mostly for things that must not happen, such as another load or an
    // alert, so pending events get a chance to cause them first.
    settle();
    EXPECT_EQ(names(column(v, 1)), QStringList({"top.txt"}));
    EXPECT_EQ(v.currentFileRep()->fullPath(), QStringLiteral("/a"));
    // /a is current but nothing in its column is chosen: top.txt must not be picked in place of
    // the missing b.
    EXPECT_TRUE(column(v, 1)->selectedReps().isEmpty());
    EXPECT_FALSE(column(v, 2)->directoryRep()) << "nothing is left of the path that is gone";
    EXPECT_EQ(manager.count(), 0) << "no load of a folder that is gone";
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('\n')).toStdString();
}
