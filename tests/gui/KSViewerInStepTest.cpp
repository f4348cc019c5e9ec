// What a viewer window shows is what a command acts on: after every click, click on a
// column's empty space, arrow key and type-ahead, the last column shown is the current item's,
// each column before it chooses the folder the next one lists, and nothing is left over to its
// right. The folders of a remote host arrive later than they are asked for; each listing that
// arrives fills its column once, and a walk that waited for one goes on where it was going.
#include "KSScriptedAlertPanel.h"
#include "KSViewerTestSupport.h"

#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSMultipleRep.h"
#include "model/KSProcessEntry.h"
#include "model/KSProcessPanelInterface.h"
#include "ui/KSMainMenu.h"
#include "util/KSNotificationCenter.h"

#include <QMenuBar>
#include <QSignalSpy>

#include <functional>

namespace {

// The item as the steps name it: its path below the viewer's root ("" for the root itself),
// or the names of a selection in brackets.
QString itemName(const KSFileRepPtr& rep, const QString& root)
{
    // A missing item needs a text of its own, because the empty string already stands for the
    // root.
    if (!rep)
        return QStringLiteral("(none)");
    if (rep->isMultiple()) {
        QStringList names;
        for (const KSFileRepPtr& member : rep->fileEnumerator())
            names.append(member->filename());
        return QStringLiteral("[%1]").arg(names.join(QStringLiteral(", ")));
    }
    const QString path = rep->fullPath();
    if (path == root)
        return QString();
    // The slash is added before comparing so that a sibling does not count as lying below the
    // root: with root /tmp/x the prefix is /tmp/x/, which /tmp/xy does not start with. The root /
    // already ends in a slash and is taken as it is, so /docs/letters becomes docs/letters. A path
    // outside the root comes back whole.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

// Empty when the window and the current item agree; otherwise what disagrees.
QString outOfStep(KSDisplayManager& viewer, const QString& root)
{
    // The checks run from the current column outwards and stop at the first disagreement. The
    // tests compare the answer with an empty string, so a failure prints the sentence that
    // explains it.
    KSBrowserView* browser = viewer.browserView();
    const KSFileRepPtr current = viewer.currentFileRep();
    const int c = viewer.currentCol();
    if (!current)
        return QStringLiteral("no current item");
    // The current column stands for the current item even when that is a file or a selection:
    // after a click on one.txt in column 2, column 3 is current and its directoryRep is one.txt.
    // The later checks use own and rely on it not being null from here on.
    KSBrowserMatrix* own = browser->matrixAt(c);
    if (!own || own->directoryRep() != current)
        return QStringLiteral("column %1 stands for %2, the current item is %3")
            .arg(QString::number(c), own ? itemName(own->directoryRep(), root) : QStringLiteral("(no column)"),
                 itemName(current, root));
    if (!viewer.isColumnVisible(c))
        return QStringLiteral("the current column %1 is not visible").arg(c);
    // One empty column may follow the current one, and a window is never expected to show fewer
    // columns than it has room for. With three visible columns, current column 0 allows a last
    // column of max(1, 2) = 2, and current column 3 allows max(4, 2) = 4.
    if (viewer.lastVisibleCol() > std::max(c + 1, viewer.numVisibleCols() - 1))
        return QStringLiteral("the window shows columns up to %1 after the current column %2")
            .arg(QString::number(viewer.lastVisibleCol()), QString::number(c));
    // A choice in the current column would mean that the current item ought to be that entry, one
    // column further right.
    if (!own->selectedReps().isEmpty())
        return QStringLiteral("the current column %1 chooses %2").arg(QString::number(c), itemName(own->selectedReps().first(), root));
    // Columns to the right may still exist as widgets, but they must have neither a folder nor
    // rows. Both are tested, since rows left behind by a cleared folder would still be on show.
    for (int k = c + 1; k < browser->columnCount(); ++k) {
        KSBrowserMatrix* after = browser->matrixAt(k);
        if (after->directoryRep() || after->directoryModel()->rowCount() > 0)
            return QStringLiteral("column %1, right of the current column %2, still shows %3")
                .arg(QString::number(k), QString::number(c), itemName(after->directoryRep(), root));
    }
    for (int k = 0; k < c; ++k) {
        const KSFileRepPtr next = browser->matrixAt(k + 1)->directoryRep();
        // A selection of several entries is listed by the next column as one rep, so it is taken
        // apart into its members before comparing. The lists must agree in order too. If the next
        // column has no rep, the expected list holds one null entry, which an empty choice does
        // not equal, so the gap is reported.
        const KSFileRepList expected = next && next->isMultiple() ? next->fileEnumerator() : KSFileRepList{next};
        if (browser->matrixAt(k)->selectedReps() != expected)
            return QStringLiteral("column %1 does not choose %2, which column %3 lists")
                .arg(QString::number(k), itemName(next, root), QString::number(k + 1));
    }
    return QString();
}

// Adds to the viewer fixture the two things these walks need besides clicks on names: a click that
// hits no row, and the column that has the keys at the moment.
class KSViewerInStepTest : public KSViewerTest {
protected:
    // A click on a column below its last row.
    static void clickEmptySpace(KSBrowserMatrix* matrix)
    {
        // The point lies 4 pixels above the lower edge, so a folder listed here must have few
        // enough rows to leave that strip free.
        const QPoint point(matrix->viewport()->width() / 2, matrix->viewport()->height() - 4);
        // A failed assertion returns from this helper only; the calling test carries on without
        // the click having been made.
        ASSERT_FALSE(matrix->indexAt(point).isValid()) << "the column has no empty space";
        QTest::mouseClick(matrix->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCoreApplication::processEvents();
    }

    // The column that takes the keys.
    static KSBrowserMatrix* responder(KSDisplayManager& viewer)
    {
        // Which column this is changes with the steps, so callers ask again before each key
        // instead of keeping the pointer.
        return column(viewer, viewer.responderColumn());
    }
};

} // namespace

TEST_F(KSViewerInStepTest, AfterEveryClickKeyAndTypedNameTheLastColumnShownIsTheCurrentItems)
{
    // mkdir makes the parents as well, so docs comes into being here. Its column will list drafts,
    // letters and readme.txt in that order, which the arrow, Home and End steps depend on.
    mkdir(QStringLiteral("docs/letters"));
    mkdir(QStringLiteral("docs/drafts"));
    ksTouch(path(QStringLiteral("docs/letters/one.txt")));
    ksTouch(path(QStringLiteral("docs/letters/two.txt")));
    ksTouch(path(QStringLiteral("docs/readme.txt")));
    mkdir(QStringLiteral("music"));
    ksTouch(path(QStringLiteral("music/a.mp3")));
    ksTouch(path(QStringLiteral("notes.txt")));
    mkdir(QStringLiteral("photos"));
    // Time stands still unless typeAfterPause moves it, so the letters of one text always fall
    // into the same search however slowly the test runs. The hook reads this local by reference,
    // and TearDown takes the hook away before anything else.
    qint64 clock = 1000000;
    KSBrowserMatrix::setClock([&clock] { return clock; });
    auto viewer = openViewer();
    KSDisplayManager& v = *viewer;
    // Typing after a pause longer than the type-ahead's: a new search.
    auto typeAfterPause = [&](const QString& text) {
        // The jump must be longer than the pause; otherwise the a typed after mu would carry on
        // the earlier search instead of starting one of its own.
        clock += 2 * KSBrowserMatrix::kTypeAheadPauseMs;
        typeText(responder(v), text);
    };

    // One action and the state expected after it. The steps share one viewer and each starts where
    // the one before it ended, so inserting or moving a step changes what the following ones must
    // expect.
    struct Step {
        const char* what;
        std::function<void()> act;
        // Written as itemName gives it: empty for the root, names in brackets for a selection.
        QString current;
        // The expected current column is the depth of the item: 0 for the root, 1 for docs, 3 for
        // docs/letters/one.txt. A selection counts like a single entry, so two entries chosen in
        // column 0 make column 1 current.
        int column;
        const char* screenshot;
    };
    // The actions look up their column when they run, not when the table is built, because the
    // earlier steps are what fills it. The right arrow after the left one must land on drafts, the
    // first row, and not on letters, which was chosen before.
    const Step steps[] = {
        {"the opened window", [] {}, "", 0, nullptr},
        {"click docs", [&] { clickName(column(v, 0), "docs"); }, "docs", 1, nullptr},
        {"click letters", [&] { clickName(column(v, 1), "letters"); }, "docs/letters", 2, nullptr},
        {"click one.txt", [&] { clickName(column(v, 2), "one.txt"); }, "docs/letters/one.txt", 3, nullptr},
        {"click the empty space of docs' column", [&] { clickEmptySpace(column(v, 1)); }, "docs", 1,
         "in_step_after_empty_click"},
        {"click letters again", [&] { clickName(column(v, 1), "letters"); }, "docs/letters", 2, nullptr},
        {"left arrow", [&] { key(responder(v), Qt::Key_Left); }, "docs", 1, "in_step_after_left_arrow"},
        {"right arrow", [&] { key(responder(v), Qt::Key_Right); }, "docs/drafts", 2, nullptr},
        {"down arrow", [&] { key(responder(v), Qt::Key_Down); }, "docs/letters", 2, nullptr},
        {"type tw", [&] { typeAfterPause("tw"); }, "docs/letters/two.txt", 3, nullptr},
        {"up arrow to the first row", [&] { key(responder(v), Qt::Key_Up); }, "docs/letters/one.txt", 3, nullptr},
        {"click the empty space of letters' column", [&] { clickEmptySpace(column(v, 2)); }, "docs/letters", 2,
         nullptr},
        {"left arrow twice",
         [&] {
             // The first press goes from docs/letters to docs, the second from docs to the root.
             // The responder is asked for again in between because the first press moves it.
             key(responder(v), Qt::Key_Left);
             key(responder(v), Qt::Key_Left);
         },
         "", 0, nullptr},
        {"type mu", [&] { typeAfterPause("mu"); }, "music", 1, nullptr},
        {"type a", [&] { typeAfterPause("a"); }, "music/a.mp3", 2, nullptr},
        {"click notes.txt", [&] { clickName(column(v, 0), "notes.txt"); }, "notes.txt", 1, nullptr},
        {"ctrl-click photos", [&] { clickName(column(v, 0), "photos", Qt::ControlModifier); },
         "[notes.txt, photos]", 1, "in_step_two_chosen"},
        {"click the empty space of the first column", [&] { clickEmptySpace(column(v, 0)); }, "", 0, nullptr},
        {"right arrow from the top", [&] { key(responder(v), Qt::Key_Right); }, "docs", 1, nullptr},
        {"select all", [&] { v.browserView()->selectAll(); }, "[drafts, letters, readme.txt]", 2, nullptr},
        {"the End key", [&] { key(responder(v), Qt::Key_End); }, "docs/readme.txt", 2, nullptr},
        {"the Home key", [&] { key(responder(v), Qt::Key_Home); }, "docs/drafts", 2, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Focus changes and width snapping are queued calls, so the state is read only after the
        // event loop has run for a while.
        settle();
        // Expectations rather than assertions, so a step that fails still lets the rest of the
        // walk run. Comparing standard strings makes a failure print as readable text.
        EXPECT_EQ(itemName(v.currentFileRep(), root).toStdString(), step.current.toStdString());
        EXPECT_EQ(v.currentCol(), step.column);
        EXPECT_EQ(outOfStep(v, root).toStdString(), "");
        if (step.screenshot)
            screenshot(v, QString::fromLatin1(step.screenshot));
    }
}

TEST_F(KSViewerInStepTest, AFolderReadAgainWithoutTheChosenEntryClosesWhatFollowedIt)
{
    mkdir(QStringLiteral("keep/inner"));
    ksTouch(path(QStringLiteral("keep/inner/deep.txt")));
    ksTouch(path(QStringLiteral("keep/other.txt")));
    auto viewer = openViewer();
    clickName(column(*viewer, 0), QStringLiteral("keep"));
    clickName(column(*viewer, 1), QStringLiteral("inner"));
    clickName(column(*viewer, 2), QStringLiteral("deep.txt"));
    // Checked before the folder is removed, so a disagreement found at the end can only come from
    // reading the folder again.
    ASSERT_EQ(outOfStep(*viewer, root).toStdString(), "");

    // The chosen folder goes while the folder before it is shown; reading that folder again
    // leaves nothing chosen in its column.
    ASSERT_TRUE(QDir(path(QStringLiteral("keep/inner"))).removeRecursively());
    // The removal went past the viewer, so the folder is marked stale by hand before validate is
    // called on it.
    dirRep(QStringLiteral("keep"))->recursiveStatus(KSRepStatus::Stale, false, true);
    dirRep(QStringLiteral("keep"))->validate();
    settle();
    // Columns 2 and 3 stood for inner and deep.txt. With inner gone the current item falls back to
    // keep in column 1, and outOfStep then checks that both later columns were emptied.
    EXPECT_EQ(itemName(viewer->currentFileRep(), root).toStdString(), "keep");
    EXPECT_EQ(outOfStep(*viewer, root).toStdString(), "");
}

TEST_F(KSViewerInStepTest, AfterAClickOnEmptySpaceCommandsActOnTheFolderTheWindowShowsAndDestroyAsksFirst)
{
    // Takes the place of the real alert panel: it records each question and answers it, so no
    // message box waits for a person.
    KSScriptedAlertPanel alerts;
    mkdir(QStringLiteral("work/sub"));
    ksTouch(path(QStringLiteral("work/sub/a.txt")));
    ksTouch(path(QStringLiteral("work/sub/b.txt")));
    ksTouch(path(QStringLiteral("work/sub/c.txt")));
    auto viewer = openViewer();
    KSDisplayManager::setCurrentViewer(viewer.get());
    // The bar is declared before the menu that is installed into it, so it is destroyed after the
    // menu.
    QMenuBar bar;
    KSMainMenu menu;
    menu.installInto(&bar);

    clickName(column(*viewer, 0), QStringLiteral("work"));
    clickName(column(*viewer, 1), QStringLiteral("sub"));
    clickName(column(*viewer, 2), QStringLiteral("a.txt"));
    // Until this click a.txt is the current item, three columns deep. The click on the free space
    // of the column listing work makes work current again, so a command that still acted on a.txt
    // would show up below.
    clickEmptySpace(column(*viewer, 1));
    settle();
    ASSERT_EQ(outOfStep(*viewer, root).toStdString(), "");
    ASSERT_EQ(itemName(viewer->currentFileRep(), root).toStdString(), "work");

    // Destroy names the folder the window shows last and the folder it is in; the default
    // button cancels.
    menu.actionForTag(KSMainMenu::Destroy)->trigger();
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].message,
              QStringLiteral("Do you really want to destroy the folder \"work\" in %1, with everything in it?").arg(root));
    // Cancel comes first, and the first button is the default one.
    EXPECT_EQ(alerts.alerts[0].buttons, QStringList({"Cancel", "Destroy"}));
    // A destroy started by mistake would need the event loop to do its work, so it gets time to
    // show before the file is looked for.
    settle();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("work/sub/a.txt"))).exists()) << "the default button destroys nothing";

    // New Folder goes into the folder the window shows last.
    menu.actionForTag(KSMainMenu::NewFolder)->trigger();
    ASSERT_TRUE(ksSpinUntil([&] { return QFileInfo(path(QStringLiteral("work/NewFolder"))).isDir(); }));
    // The folder appears on disk before its operation has ended; the viewer is looked at only once
    // no operation is left.
    ASSERT_TRUE(ksSpinUntil([&] { return fs->numOps() == 0; }));
    settle();
    EXPECT_EQ(itemName(viewer->currentFileRep(), root).toStdString(), "work/NewFolder");
    EXPECT_EQ(outOfStep(*viewer, root).toStdString(), "");

    // Three chosen entries: the question counts them.
    clickName(column(*viewer, 1), QStringLiteral("sub"));
    clickName(column(*viewer, 2), QStringLiteral("a.txt"));
    // The plain click on a.txt starts the choice afresh, and the control clicks add to it, which
    // gives the 3 in the question.
    clickName(column(*viewer, 2), QStringLiteral("b.txt"), Qt::ControlModifier);
    clickName(column(*viewer, 2), QStringLiteral("c.txt"), Qt::ControlModifier);
    // Emptied so that the count of 1 and index 0 below refer to this question and not to the one
    // about work.
    alerts.alerts.clear();
    menu.actionForTag(KSMainMenu::Destroy)->trigger();
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].message,
              QStringLiteral("Do you really want to destroy 3 items in %1?").arg(path(QStringLiteral("work/sub"))));
    screenshot(*viewer, QStringLiteral("in_step_three_chosen"));
    settle();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("work/sub/c.txt"))).exists());
}

// --- Folders that arrive later ------------------------------------------------------------

namespace {

// An FTP file system whose listings the test hands over when it chooses: a load asked for
// is held, and the test ends it as the operation would, with the listing of the folder.
class KSHeldFTPFileSystem final : public KSFTPFileSystemRep {
public:
    KSHeldFTPFileSystem()
    {
        setRemoteHostName(QStringLiteral("files.example.org"));
        setRemoteUserName(QStringLiteral("user"));
        // Has to fit the text listingOf builds, which opens with a total line.
        setFtpStyle(KSFTPListingStyle::UnixWithTotal);
        auto top = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("/"), this);
        // The top folder is its own parent, as / is on a UNIX system.
        top->setParent(top.get());
        setRootRep(top);
        setHomeDirectoryRep(top);
    }

    int validateDirectory(KSFileRep* rep, const QString& key, int) override
    {
        // Nothing is sent to a server. The shared pointer keeps the folder alive while its load is
        // held, and the key is kept because operationFinished must get it back. A folder asked for
        // twice is held twice.
        held.append({rep->sharedAs<KSFileRep>(), key});
        return 1;
    }

    // Ends the load of the folder at path with its listing; answers whether one was held.
    bool serve(const QString& path)
    {
        for (qsizetype i = 0; i < held.size(); ++i) {
            if (held.at(i).rep->fullPath() != path)
                continue;
            // Taken out of the list before it is finished, because the listing can make a waiting
            // walk ask for the next folder, which appends to held while operationFinished is still
            // running. Serving /docs does this with /docs/letters.
            const Held load = held.takeAt(i);
            // A path without an entry in listings is answered with an empty byte array.
            load.rep->operationFinished(load.key, listings.value(path), KSResultCode::Done);
            return true;
        }
        return false;
    }

    struct Held {
        KSFileRepPtr rep;
        QString key;
    };
    // In the order of asking, so serve ends the oldest load of a path first.
    QList<Held> held;
    QHash<QString, QByteArray> listings;
};

QByteArray listingOf(const QStringList& folders, const QStringList& files)
{
    // Lines end in CR LF, as text sent over FTP does. Only the names and the folder or file mark
    // vary; two empty lists give the total line alone.
    QByteArray listing("total 8\r\n");
    for (const QString& name : folders)
        listing += "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 " + name.toUtf8() + "\r\n";
    for (const QString& name : files)
        listing += "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 " + name.toUtf8() + "\r\n";
    return listing;
}

} // namespace

TEST_F(KSViewerInStepTest, EachListingThatArrivesFillsItsColumnOnceAndAWaitingWalkGoesOn)
{
    auto remote = std::make_shared<KSHeldFTPFileSystem>();
    remote->listings = {
        {QStringLiteral("/"), listingOf({"docs", "music"}, {"notes.txt"})},
        {QStringLiteral("/docs"), listingOf({"letters"}, {"readme.txt"})},
        {QStringLiteral("/docs/letters"), listingOf({}, {"one.txt", "two.txt"})},
        {QStringLiteral("/music"), listingOf({}, {"a.mp3"})},
    };
    // Opened directly, because openViewer is tied to the fixture's local file system. The window
    // comes up with its first listing still outstanding: the load of / stays held until it is
    // served.
    auto viewer = KSDisplayManager::getNewViewerRootedAt(remote->rootRep(), remote.get(), nullptr, 2, remote->rootRep());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer->window()));
    settle();
    KSDisplayManager& v = *viewer;

    // Each load ends with one reset of the column that lists the folder.
    auto serveCounting = [&](const QString& folder, int columnIndex) {
        SCOPED_TRACE(folder.toStdString());
        // The spy is set on the model before the listing is served, and it goes on counting
        // through settle, so a second fill that comes late is caught as well.
        QSignalSpy resets(column(v, columnIndex)->directoryModel(), &QAbstractItemModel::modelReset);
        int notifications = 0;
        const KSFileRepPtr rep = remote->directoryForPath(folder);
        ASSERT_TRUE(rep);
        KSNotificationCenter::privateCenter().addObserver(&notifications, rep->changeNotificationName(), rep.get(),
                                                          [&notifications](const KSNotification&) { ++notifications; });
        ASSERT_TRUE(remote->serve(folder)) << "no load of it was asked for";
        // The address of the counter identifies the observer. It is removed before settle, so the
        // count covers the announcements made while serve runs.
        KSNotificationCenter::privateCenter().removeObserver(&notifications);
        settle();
        EXPECT_EQ(notifications, 1) << "one announcement per load";
        EXPECT_EQ(resets.count(), 1) << "one fill per load";
        EXPECT_EQ(column(v, columnIndex)->directoryRep(), rep);
    };

    const QString top = QStringLiteral("/");
    serveCounting(top, 0);
    EXPECT_EQ(names(column(v, 0)), QStringList({"docs", "music", "notes.txt"}));
    EXPECT_EQ(outOfStep(v, top).toStdString(), "");

    // A typed path through a folder not listed yet: the walk waits at docs, then goes on.
    v.selectPathWithString(QStringLiteral("/docs/letters"));
    settle();
    // The listing of / makes docs known, but letters is still unknown, so the walk can get no
    // further than column 1.
    EXPECT_EQ(itemName(v.currentFileRep(), top).toStdString(), "docs");
    EXPECT_EQ(outOfStep(v, top).toStdString(), "");
    serveCounting(QStringLiteral("/docs"), 1);
    EXPECT_EQ(names(column(v, 1)), QStringList({"letters", "readme.txt"}));
    // Nobody selected the path again: the arrival of the listing of docs alone took the walk on to
    // letters.
    EXPECT_EQ(itemName(v.currentFileRep(), top).toStdString(), "docs/letters");
    EXPECT_EQ(outOfStep(v, top).toStdString(), "");
    serveCounting(QStringLiteral("/docs/letters"), 2);
    EXPECT_EQ(names(column(v, 2)), QStringList({"one.txt", "two.txt"}));
    // Filling the last column chooses nothing in it, so the current item stays the folder.
    EXPECT_EQ(itemName(v.currentFileRep(), top).toStdString(), "docs/letters");
    EXPECT_EQ(outOfStep(v, top).toStdString(), "");

    clickName(column(v, 2), QStringLiteral("two.txt"));
    EXPECT_EQ(itemName(v.currentFileRep(), top).toStdString(), "docs/letters/two.txt");
    EXPECT_EQ(outOfStep(v, top).toStdString(), "");

    // Another folder while its listing is on its way: what followed docs has closed.
    clickName(column(v, 0), QStringLiteral("music"));
    // Column 1 now stands for music although no row of it has come, and the columns that showed
    // letters and two.txt must be empty already, not only once the listing arrives.
    EXPECT_EQ(itemName(v.currentFileRep(), top).toStdString(), "music");
    EXPECT_EQ(outOfStep(v, top).toStdString(), "");
    serveCounting(QStringLiteral("/music"), 1);
    EXPECT_EQ(names(column(v, 1)), QStringList({"a.mp3"}));
    EXPECT_EQ(outOfStep(v, top).toStdString(), "");
    screenshot(v, QStringLiteral("in_step_remote_listing_arrived"));

    // TearDown looks after the local file system only, so this one is wound down here: first the
    // viewer is let go, then the loads still held are ended as killed, and only then is the
    // connection closed and the file system released.
    viewer.reset();
    for (const auto& load : remote->held)
        load.rep->operationFinished(load.key, QVariant(), KSResultCode::Killed);
    remote->held.clear();
    remote->closeConnection();
    remote.reset();
    // Objects handed to deleteLater go now instead of waiting for a later return to the event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
