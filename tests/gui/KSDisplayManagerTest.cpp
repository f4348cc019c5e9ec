/*
 * Opens viewer windows on a file system and checks the geometry, saved state, closing and status
 * texts they end up with. The local tests make folders on disk, open a viewer on one of them,
 * change its window or path, and compare the columns and entries it then reports. The closing test
 * works on a small remote tree built in memory, so a connection can be closed without a network. A
 * resize or move is followed by settle() before its result is read. The width sums assume columns
 * of 180 pixels, the default that the first test registers last.
 */
#include "KSScriptedAlertPanel.h"
#include "KSViewerTestSupport.h"

#include "model/KSProcessEntry.h"
#include "ui/KSDisplayManagerFactory.h"
#include "ui/KSLocalDisplayManager.h"
#include "ui/KSViewerAccessories.h"

#include <QLabel>
#include <QScrollArea>

namespace {

class KSDisplayManagerTest : public KSViewerTest {};

// A file system of a remote host whose tree the test builds: "/", "/home", "/home/user".
class KSTestRemoteFileSystem final : public KSFileSystemRep {
public:
    KSTestRemoteFileSystem()
    {
        setSeparatorChar(QLatin1Char('/'));
        setSeparatorString(QStringLiteral("/"));
        setRemoteHostName(QStringLiteral("files.example.org"));
        setRemoteUserName(QStringLiteral("user"));
        auto root = KSFileRep::make<KSFileRep>(KSFileType::Directory, QStringLiteral("/"), this);
        // The root is its own parent, so a climb through the parents ends at an entry that repeats
        // itself and not at null.
        root->setParent(root.get());
        setRootRep(root);
        auto home = KSFileRep::make<KSFileRep>(KSFileType::Directory, QStringLiteral("home"), this);
        root->addFileRep(home);
        auto user = KSFileRep::make<KSFileRep>(KSFileType::Directory, QStringLiteral("user"), this);
        home->addFileRep(user);
        user->addFileRep(KSFileRep::make<KSFileRep>(KSFileType::PlainFile, QStringLiteral("notes"), this));
        // The directories are marked Known only once they are filled. Their contents exist nowhere
        // but in this tree, so there is no host they could be listed from.
        for (const KSFileRepPtr& dir : {root, home, user})
            dir->setRepStatus(KSRepStatus::Known, false);
        setHomeDirectoryRep(user);
    }
    QString protocolName() const override { return QStringLiteral("FTP"); }
    bool isLocal() const override { return false; }
};

TEST_F(KSDisplayManagerTest, TheWindowIsAsWideAsItsColumnsAndColumnsAreNeverNarrowerThan100)
{
    struct Case {
        int columnWidth;
        int columns;
        int width;
    };
    // The extra beyond the columns is not one constant: 4 columns of 150 give 600 + 8, but 6 give
    // 900 + 4. A width of 60 is raised to 100, hence 408 for 4 columns. For 2 columns of 150 the
    // calculated width is 308 while the window itself is 310.
    const Case cases[] = {{150, 4, 608}, {150, 6, 904}, {150, 2, 308}, {60, 4, 408}, {180, 3, 548}};
    for (const Case& c : cases) {
        KSLocalDisplayManager viewer(fs.get());
        viewer.setupWindowWithHeight(300, 4.0, 4.0, 1, c.columnWidth, 1, c.columns, fs.get());
        EXPECT_EQ(viewer.columnWidth(), std::max(100, c.columnWidth));
        EXPECT_EQ(viewer.calculateWindowWidthWithColumns(c.columns), c.width) << c.columnWidth << " " << c.columns;
        // Never narrower than two columns and the window's own 2 pixels.
        EXPECT_EQ(viewer.window()->width(), std::max(c.width, viewer.calculateWindowWidthWithColumns(2) + 2));
    }
    // The minimum of 100 also holds for a width that comes from the defaults, not just for one
    // passed in by a caller.
    KSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("KSBrowserColumnWidth"), QStringLiteral("60")}});
    EXPECT_EQ(KSDisplayManager::defaultColumnWidth(), 100);
    // The defaults object is shared, so 60 must not stay registered: the resizing test reckons
    // with 180. The check above is an EXPECT, which lets this line run even when it fails.
    KSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("KSBrowserColumnWidth"), QStringLiteral("180")}});
}

TEST_F(KSDisplayManagerTest, ResizingSnapsTheWidthToWholeColumnsAndKeepsTheVisibleRange)
{
    // Five folders below the root make six columns, 0 to 5, because column 0 lists the root
    // itself. With three visible, the window shows 3 to 5.
    mkdir(QStringLiteral("a/b/c/d/e"));
    auto viewer = openViewer(dirRep(QStringLiteral("a/b/c/d/e")));
    ASSERT_EQ(viewer->numVisibleCols(), 3);
    // A path deeper than the window shows its last column, current.
    EXPECT_EQ(viewer->currentCol(), 5);
    EXPECT_EQ(viewer->lastVisibleCol(), 5);
    EXPECT_EQ(viewer->firstVisibleCol(), 3);

    // The widths probe the rounding. 549 gives int(519 / 180.0 + 1) = 3 columns, while 570 gives
    // int(540 / 180.0 + 1) = 4, exactly on the step. 260 comes to the minimum of 2, and 1000 to
    // all 6.
    for (const int wanted : {700, 1000, 260, 549, 95 * 6}) {
        viewer->window()->resize(wanted, viewer->window()->height());
        settle();
        const int width = viewer->window()->width();
        const int columns = std::max(2, int((wanted - 30) / 180.0 + 1));
        EXPECT_EQ(width, viewer->calculateWindowWidthWithColumns(columns) + 2) << wanted;
        // This goes by the width the window really took, not the one asked for. Three columns come
        // to 548 in the table of the first test, so the window is 550 wide and 570 / 180 gives 3
        // again.
        EXPECT_EQ(viewer->numVisibleCols(), (width + 20) / 180) << wanted;
        EXPECT_EQ(viewer->lastVisibleCol() - viewer->firstVisibleCol() + 1, viewer->numVisibleCols()) << wanted;
        EXPECT_GE(viewer->firstVisibleCol(), 0);
        // Narrowing to two columns must drop columns away from the current one, which has to stay
        // in view.
        EXPECT_TRUE(viewer->isColumnVisible(viewer->currentCol())) << wanted;
        EXPECT_GE(viewer->numCols(), viewer->lastVisibleCol() + 1);
    }
    // Every column fills the height of the browser's visible part.
    QWidget* visiblePart = viewer->browserView()->boundingScroll()->viewport();
    for (int c = 0; c < viewer->numCols(); ++c)
        EXPECT_EQ(column(*viewer, c)->height(), visiblePart->height()) << c;
    EXPECT_GT(visiblePart->height(), 200);

    // Wide enough for the whole path: all of it is shown.
    viewer->window()->resize(1100, viewer->window()->height());
    settle();
    // 1100 gives int(1070 / 180.0 + 1) = 6, the same number as the path has columns, so nothing is
    // left to scroll.
    EXPECT_EQ(viewer->numVisibleCols(), 6);
    EXPECT_EQ(viewer->firstVisibleCol(), 0);
    EXPECT_EQ(viewer->lastVisibleCol(), 5);
    screenshot(*viewer, QStringLiteral("viewer_deep_path_wide"));
}

TEST_F(KSDisplayManagerTest, TheLayoutIsSavedAsTextAndRestoredIntoANewViewer)
{
    mkdir(QStringLiteral("projects/kestrel"));
    auto viewer = openViewer(dirRep(QStringLiteral("projects/kestrel")));
    viewer->window()->move(140, 160);
    settle();
    const QVariantMap state = viewer->stateDict();

    EXPECT_EQ(state.value(QStringLiteral("ViewerPath")).toMap().value(QStringLiteral("RepFullPath")).toString(),
              path(QStringLiteral("projects/kestrel")));
    EXPECT_EQ(state.value(QStringLiteral("ViewerRoot")).toMap().value(QStringLiteral("RepFullPath")).toString(), root);
    EXPECT_EQ(state.value(QStringLiteral("ViewerVisibleColumns")).toString(), QStringLiteral("3"));
    EXPECT_EQ(state.value(QStringLiteral("ViewerShelfRows")).toString(), QStringLiteral("1"));
    // toString() would turn a stored number into text as well, so the stored type is checked
    // separately.
    for (const char* key : {"ViewerHeight", "ViewerOriginX", "ViewerOriginY", "ViewerShelfMaxCols"})
        EXPECT_EQ(state.value(QString::fromLatin1(key)).typeId(), QMetaType::QString) << key;
    EXPECT_GT(state.value(QStringLiteral("ViewerHeight")).toString().toDouble(), 0.0);

    KSDisplayManagerFactory factory;
    const KSViewerPtr restored = factory.newViewer(fs.get());
    ASSERT_TRUE(restored);
    auto* manager = dynamic_cast<KSLocalDisplayManager*>(restored.get());
    ASSERT_TRUE(manager) << "the local disks get the local viewer";
    fs->addViewer(restored);
    // Read after the viewer is made but before it loads. The tag matching this value below shows
    // that a viewer gets its number while loading, and that asking for the next number does not
    // use it up.
    const int tagBefore = KSDisplayManager::nextViewerTag();
    ASSERT_TRUE(restored->loadFromDict(state));
    settle();
    EXPECT_EQ(manager->tag(), tagBefore);
    EXPECT_EQ(manager->currentFileRep(), dirRep(QStringLiteral("projects/kestrel")));
    EXPECT_EQ(manager->viewerRoot(), dirRep());
    EXPECT_EQ(manager->numVisibleCols(), 3);
    EXPECT_EQ(manager->window()->pos(), viewer->window()->pos());
    // Column 0 lists the root, so column 1 holds the contents of "projects".
    EXPECT_EQ(names(column(*manager, 1)), QStringList({"kestrel"}));

    EXPECT_FALSE(factory.newViewer(fs.get())->loadFromDict({{QStringLiteral("ViewerPath"), QVariantMap()}}));
}

TEST_F(KSDisplayManagerTest, ALocalViewerWhoseSavedFolderIsGoneOpensOnTheNearestParentOrHome)
{
    mkdir(QStringLiteral("kept/removed/deeper"));
    auto viewer = openViewer(dirRep(QStringLiteral("kept/removed/deeper")));
    const QVariantMap state = viewer->stateDict();
    // The folder goes after the state was saved, so the saved path now lacks its last two levels
    // and "kept" is the deepest one left.
    ASSERT_TRUE(QDir(path(QStringLiteral("kept/removed"))).removeRecursively());

    auto restored = std::make_shared<KSLocalDisplayManager>(fs.get());
    fs->addViewer(restored);
    ASSERT_TRUE(restored->loadFromDict(state));
    EXPECT_EQ(restored->currentFileRep()->fullPath(), path(QStringLiteral("kept")));

    // The climb goes on through "/no/such" and "/no" up to "/", which exists, so the home folder
    // is not used. Only the empty path below falls back to it.
    EXPECT_EQ(KSLocalDisplayManager::readablePathFor(QStringLiteral("/no/such/place"), QStringLiteral("/home/x")),
              QStringLiteral("/"));
    EXPECT_EQ(KSLocalDisplayManager::readablePathFor(QString(), QStringLiteral("/home/x")), QStringLiteral("/home/x"));
}

TEST_F(KSDisplayManagerTest, ADuplicateViewerShowsTheSamePlaceWithItsOwnNumber)
{
    mkdir(QStringLiteral("one/two"));
    auto viewer = openViewer(dirRep(QStringLiteral("one/two")));
    // Two rows differ from the single row that an untouched viewer saves in the layout test, so a
    // copy that ignored the setting would be noticed.
    viewer->accessories().setShelfRows(2);
    auto copy = KSDisplayManager::duplicateViewer(viewer.get());
    ASSERT_TRUE(copy);
    settle();
    EXPECT_NE(copy->tag(), viewer->tag());
    EXPECT_EQ(copy->viewerRoot(), viewer->viewerRoot());
    EXPECT_EQ(copy->currentFileRep(), viewer->currentFileRep());
    EXPECT_EQ(copy->numVisibleCols(), viewer->numVisibleCols());
    EXPECT_EQ(copy->accessories().shelfRows(), 2);
    EXPECT_EQ(fs->displayList().size(), 2);

    // A root that is not a directory makes no viewer.
    ksTouch(path(QStringLiteral("plain")));
    KSFileRepPtr top = dirRep();
    // The top folder was read before "plain" was created. Marking it Stale makes validate() read
    // it again, and without that the new file would not be found.
    top->setRepStatus(KSRepStatus::Stale, false);
    top->validate();
    ASSERT_TRUE(top->fileWithName(QStringLiteral("plain")));
    EXPECT_FALSE(KSDisplayManager::getNewViewerRootedAt(top->fileWithName(QStringLiteral("plain")), fs.get(), nullptr,
                                                        2, top));
    // A directory as root is not enough when the last argument is null. The reverse works: the
    // closing test passes a null root with a starting directory and gets its viewers.
    EXPECT_FALSE(KSDisplayManager::getNewViewerRootedAt(top, fs.get(), nullptr, 2, nullptr));
}

TEST_F(KSDisplayManagerTest, ClosingTheLastViewerOfAHostAsksAndCountsTheRunningOperations)
{
    KSScriptedAlertPanel alerts;
    auto remote = std::make_shared<KSTestRemoteFileSystem>();
    auto first = KSDisplayManager::getNewViewerRootedAt(nullptr, remote.get(), nullptr, 2, remote->homeDirectoryRep());
    auto second = KSDisplayManager::getNewViewerRootedAt(nullptr, remote.get(), nullptr, 2, remote->homeDirectoryRep());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->window()->windowTitle(), QStringLiteral("FTP     files.example.org - user"));
    // Columns 0, 1 and 2 list "/", "/home" and "/home/user", so the only file appears in column 2.
    EXPECT_EQ(names(column(*first, 2)), QStringList({"notes"}));

    // One of two: closes without a question.
    EXPECT_TRUE(second->window()->close());
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_EQ(remote->displayList().size(), 1);
    second.reset();

    // One registered operation is what puts the count of 1 into the message checked below.
    auto running = std::make_shared<KSProcessEntry>();
    remote->addOpCell(running);
    alerts.answer = QStringLiteral("Cancel");
    EXPECT_FALSE(first->window()->close());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("Alert"));
    EXPECT_EQ(alerts.alerts.first().message,
              QStringLiteral("Closing this Viewer will Close the Connection to files.example.org"
                             "(including 1 background processes)"));
    EXPECT_EQ(alerts.alerts.first().buttons, QStringList({"Close Connection", "Cancel"}));
    // Cancel must leave both the window and the connection as they were, so that the same window
    // can be closed again below.
    EXPECT_FALSE(remote->isClosing());

    alerts.answer = QStringLiteral("Close Connection");
    // The test gives up its own pointer so that the file system is the one keeping the viewer
    // alive. Were it not, lock() would return null on the next lines. After the close the watch
    // shows whether that last owner let go.
    const std::weak_ptr<KSDisplayManager> watch = first;
    first.reset();
    KSViewerWindow* window = watch.lock()->window();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(remote->isClosing());
    EXPECT_TRUE(remote->displayList().isEmpty());
    EXPECT_TRUE(watch.expired()) << "the connection let its viewer go";
    remote->removeOpCell(running);
    remote.reset();
    // Objects handed to deleteLater() wait for an event loop, and none is running here, so their
    // deletion is carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(KSDisplayManagerTest, TheLowerPaneShowsTheFreeSpaceAndShortensALongMessage)
{
    auto viewer = openViewer();
    viewer->window()->resize(900, viewer->window()->height());
    settle();
    viewer->displayAvailSpace();
    const QString space = viewer->currentFileRep()->availSpace();
    // The free space may be unknown, in which case the field holds three blanks instead of being
    // empty.
    if (!space.isEmpty())
        EXPECT_EQ(viewer->availSpaceText()->text(), space);
    else
        EXPECT_EQ(viewer->availSpaceText()->text(), QStringLiteral("   "));

    viewer->resetAvailSpaceTextFor(QString(400, QLatin1Char('m')));
    // The free space text may take at most half of the window's content less 10 pixels: a content
    // width of 900 would allow 440.
    const int limit = viewer->window()->centralWidget()->width() / 2 - 10;
    EXPECT_EQ(viewer->availSpaceText()->width(), limit);
    EXPECT_TRUE(viewer->availSpaceText()->text().endsWith(QChar(0x2026)));

    const QString message = QStringLiteral("Loading Directory ") + QString(300, QLatin1Char('x'));
    viewer->displayMessage(message);
    EXPECT_TRUE(viewer->messageText()->text().startsWith(QStringLiteral("Loading Directory")));
    EXPECT_LE(viewer->messageText()->fontMetrics().horizontalAdvance(viewer->messageText()->text()),
              viewer->messageText()->width());
    // A short message after a long one must appear whole, so the shortening is worked out afresh
    // for each text.
    viewer->displayMessage(QStringLiteral("3 background processes"));
    EXPECT_EQ(viewer->messageText()->text(), QStringLiteral("3 background processes"));
    screenshot(*viewer, QStringLiteral("viewer_status_line"));
}

TEST_F(KSDisplayManagerTest, ATypedPathIsShownAndAMissingOneIsReported)
{
    KSScriptedAlertPanel alerts;
    mkdir(QStringLiteral("x/y"));
    auto viewer = openViewer();
    viewer->selectPathWithString(path(QStringLiteral("x/y")));
    EXPECT_EQ(viewer->currentFileRep(), dirRep(QStringLiteral("x/y")));
    // ".." is resolved against the folder now shown, so x/y becomes x. The check after next makes
    // sure that no entry of that name was left behind in the folder.
    viewer->selectPathWithString(QStringLiteral(".."));
    EXPECT_EQ(viewer->currentFileRep(), dirRep(QStringLiteral("x")));
    EXPECT_FALSE(dirRep(QStringLiteral("x"))->fileWithName(QStringLiteral("..")));
    viewer->selectPathWithString(path(QStringLiteral("nothing/here")));
    ASSERT_FALSE(alerts.alerts.isEmpty());
    EXPECT_EQ(alerts.alerts.last().message, path(QStringLiteral("nothing/here")) + QStringLiteral(" does not exist"));
    // A path that fails is reported and the viewer stays where it was.
    EXPECT_EQ(viewer->currentFileRep(), dirRep(QStringLiteral("x")));
}

} // namespace
