/*
 * Drives the column browser with clicks and keys, and checks both what the columns list and what
 * the viewer holds as current. The tests put their files on disk before they open a viewer; a
 * later change on disk is brought in by a refresh or a notification that the test sets off itself.
 * Column 0 lists the root folder, and choosing a folder in column n lists it in column n+1, so a
 * current folder two levels down goes with current column 2. Tests keep a pointer to column 0
 * across clicks, so a column has to be refilled in place and not replaced.
 */
#include "KSViewerTestSupport.h"

#include "model/KSMultipleRep.h"
#include "ui/KSBrowserCell.h"
#include "ui/KSMainMenu.h"
#include "util/KSNotificationCenter.h"

#include <QAction>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>

#include <fcntl.h>
#include <sys/fsuid.h>

namespace {

class KSBrowserViewTest : public KSViewerTest {};

TEST_F(KSBrowserViewTest, AColumnSortsByNameDateAndSizeAndANewDirectoryStartsInTheDefaultOrder)
{
    // The second argument is the size and the third the modification time. The values are chosen
    // so that name, date and size each give a different order, and no sort can pass by leaving the
    // rows as they were.
    ksTouch(path(QStringLiteral(".profile")), 30, 1000000);
    ksTouch(path(QStringLiteral("Zeta")), 10, 3000000);
    ksTouch(path(QStringLiteral("alpha")), 20, 2000000);
    mkdir(QStringLiteral("beta"));
    ksTouch(path(QStringLiteral("beta/inner")));
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);

    // Names compare without regard to case and dot files go last. A plain byte comparison would
    // give .profile, Zeta, alpha, beta instead.
    EXPECT_EQ(names(first), QStringList({"alpha", "beta", "Zeta", ".profile"}));
    EXPECT_EQ(first->currentSortTag(), 0);

    struct Case {
        int tag;
        QStringList order;
    };
    // Dates run newest first: beta was made just now, the others carry times 3000000, 2000000 and
    // 1000000. Sizes run largest first, 30, 20, 10, with the folder after the files. Name comes
    // last in the list so that the column has to return to it from another order.
    const Case cases[] = {
        {KSMainMenu::SortByDate, {"beta", "Zeta", "alpha", ".profile"}},
        {KSMainMenu::SortBySize, {".profile", "alpha", "Zeta", "beta"}},
        {KSMainMenu::SortByName, {"alpha", "beta", "Zeta", ".profile"}},
    };
    KSMainMenu menu;
    QMenuBar bar;
    menu.installInto(&bar);
    for (const Case& c : cases) {
        QAction* sort = menu.actionForTag(c.tag);
        ASSERT_TRUE(sort);
        sort->trigger();
        EXPECT_EQ(names(first), c.order) << c.tag;
        // The column counts its sort tags from 0 while the menu's tags start at SortByName, hence
        // the subtraction. By size the column's tag is 2, which is also checked further down.
        EXPECT_EQ(first->currentSortTag(), c.tag - KSMainMenu::SortByName);
    }

    // A listing read again keeps its order; another directory in the column starts afresh.
    menu.actionForTag(KSMainMenu::SortBySize)->trigger();
    // With 100 bytes this is the largest file, so it must come first if the size order survived
    // the refresh. In name order alpha would be first.
    ksTouch(path(QStringLiteral("big")), 100);
    viewer->updateCurrentDirectory();
    EXPECT_EQ(names(first).first(), QStringLiteral("big"));
    EXPECT_EQ(first->currentSortTag(), 2);
    clickName(first, QStringLiteral("beta"));
    EXPECT_EQ(column(*viewer, 1)->currentSortTag(), 0);
    screenshot(*viewer, QStringLiteral("browser_sorted_by_size"));
}

TEST_F(KSBrowserViewTest, ClicksOpenFoldersInTheNextColumnAndCtrlClickSelectsSeveral)
{
    // Creates docs on the way to letters, so docs needs no call of its own.
    mkdir(QStringLiteral("docs/letters"));
    ksTouch(path(QStringLiteral("docs/letters/one.txt")));
    ksTouch(path(QStringLiteral("docs/readme.txt")));
    ksTouch(path(QStringLiteral("notes.txt")));
    auto viewer = openViewer();
    // A new window's columns fill the browser's height.
    const int visibleHeight = viewer->browserView()->boundingScroll()->viewport()->height();
    // Guards the comparison that follows: a collapsed viewport would make the two heights agree at
    // a useless value.
    EXPECT_GT(visibleHeight, 200);
    EXPECT_EQ(column(*viewer, 0)->height(), visibleHeight);

    clickName(column(*viewer, 0), QStringLiteral("docs"));
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("docs"));
    // The current column is the one that lists the chosen folder, not the one that was clicked.
    EXPECT_EQ(viewer->currentCol(), 1);
    EXPECT_EQ(names(column(*viewer, 1)), QStringList({"letters", "readme.txt"}));

    clickName(column(*viewer, 1), QStringLiteral("letters"));
    EXPECT_EQ(names(column(*viewer, 2)), QStringList({"one.txt"}));
    EXPECT_EQ(viewer->currentCol(), 2);

    // Another folder higher up empties the columns past it.
    clickName(column(*viewer, 0), QStringLiteral("notes.txt"));
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("notes.txt"));
    EXPECT_TRUE(names(column(*viewer, 2)).isEmpty());

    // The plain click before left notes.txt selected, so the Ctrl-click adds docs to it. The
    // viewer then holds one multiple rep that stands for both.
    clickName(column(*viewer, 0), QStringLiteral("docs"), Qt::ControlModifier);
    const KSFileRepPtr current = viewer->currentFileRep();
    ASSERT_TRUE(current);
    ASSERT_TRUE(current->isMultiple());
    QStringList selected;
    for (const KSFileRepPtr& rep : current->fileEnumerator())
        selected.append(rep->filename());
    // The parts come in the order of the column's rows and not of the clicks: notes.txt was chosen
    // first but is listed second.
    EXPECT_EQ(selected, QStringList({"docs", "notes.txt"}));
    // Compares pointers, so the parent has to be the very object the file system keeps for the
    // root, not another one with the same path.
    EXPECT_EQ(current->parent(), dirRep().get());
    screenshot(*viewer, QStringLiteral("browser_multiple_selection"));
}

TEST_F(KSBrowserViewTest, TheStripOfColumnsShrinksBackToTheColumnsShownAfterGoingDeep)
{
    mkdir(QStringLiteral("a/b/c/d/e/f"));
    ksTouch(path(QStringLiteral("top.txt")));
    auto viewer = openViewer();
    QScrollArea* scroll = viewer->browserView()->boundingScroll();
    QWidget* strip = scroll->widget();
    // Measured before any click; both ways back are compared with these two values.
    const int freshWidth = strip->width();
    const int freshScroll = scroll->horizontalScrollBar()->maximum();

    // Six folders deep by clicks: more columns than the window shows, so the strip is wider.
    const auto goDeep = [&] {
        const char* const steps[] = {"a", "b", "c", "d", "e", "f"};
        // The click on step c in column c opens column c+1, so the six clicks end in column 6,
        // which lists the empty folder f. The next click needs the new column in place, so the
        // loop settles after each one.
        for (int c = 0; c < 6; ++c) {
            clickName(column(*viewer, c), QString::fromLatin1(steps[c]));
            settle();
        }
        ASSERT_EQ(viewer->currentCol(), 6);
        EXPECT_GT(strip->width(), freshWidth);
        EXPECT_GT(scroll->horizontalScrollBar()->maximum(), freshScroll);
    };

    // Back at the top the strip is as wide as a fresh window's, with nothing to scroll to.
    struct Case {
        const char* how;
        std::function<void()> goBack;
    };
    // The first way goes through a selection in a column, the second replaces the path without a
    // click. The second case also goes deep again from the shrunken strip, which shows that it can
    // still grow.
    const Case cases[] = {
        {"a click in the first column", [&] { clickName(column(*viewer, 0), QStringLiteral("top.txt")); }},
        {"a shallow path shown anew", [&] { viewer->loadRep(dirRep(QStringLiteral("a"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        goDeep();
        c.goBack();
        settle();
        // Up to 1 is allowed because the two ways end differently: one on a file in the root, the
        // other on the folder a, whose listing is in column 1.
        EXPECT_LE(viewer->currentCol(), 1);
        EXPECT_EQ(strip->width(), freshWidth);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), freshScroll);
        // A narrower strip is not enough: a scroll position left over from the deep path would
        // keep the first column out of sight.
        EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
    }
    screenshot(*viewer, QStringLiteral("browser_strip_after_going_deep"));
}

TEST_F(KSBrowserViewTest, AHeldArrowKeyLoadsOnlyWhereItIsReleasedAndTheLastRowAtOnce)
{
    // Three digits with leading zeros make name order equal number order, so row i holds the
    // folder numbered i. The row arithmetic below depends on it.
    for (int i = 0; i < 500; ++i)
        mkdir(QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0')));
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);
    clickName(first, QStringLiteral("d000"));
    ASSERT_EQ(column(*viewer, 1)->directoryRep()->filename(), QStringLiteral("d000"));

    // Held down: the first press, then the repeats, each a release and a press.
    key(first, Qt::Key_Down, QString(), false, false);
    // Each turn moves the selection one row down, but column 1 must go on showing d000. The
    // releases here carry the auto-repeat flag, so the column has to tell them from the real one;
    // otherwise it would read a folder on each repeat.
    for (int i = 0; i < 40; ++i) {
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(first, &up);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(first, &press);
        EXPECT_EQ(column(*viewer, 1)->directoryRep()->filename(), QStringLiteral("d000")) << i;
    }
    // The same event without the auto-repeat flag: the key is really let go, and the folder
    // reached by then is loaded.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(first, &release);
    // One first press and 40 repeats from d000 lead to row 41.
    EXPECT_EQ(column(*viewer, 1)->directoryRep()->filename(), QStringLiteral("d041"));
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("d041"));

    // The last row loads as soon as it is reached, before the key is released.
    first->selectRow(498);
    // Goes from row 498 to 499, the last of the 500 rows. No release is sent, so the folder can
    // only have been loaded by the press.
    key(first, Qt::Key_Down, QString(), false, false);
    EXPECT_EQ(column(*viewer, 1)->directoryRep()->filename(), QStringLiteral("d499"));
    key(first, Qt::Key_Up);
    EXPECT_EQ(column(*viewer, 1)->directoryRep()->filename(), QStringLiteral("d498"));
}

TEST_F(KSBrowserViewTest, LeftAndRightArrowsMoveBetweenColumns)
{
    mkdir(QStringLiteral("a/b"));
    mkdir(QStringLiteral("c"));
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);

    // At column 0 the left arrow does nothing.
    key(first, Qt::Key_Left);
    EXPECT_EQ(viewer->currentCol(), 0);
    // The root itself is still current, the same object as before the key.
    EXPECT_EQ(viewer->currentFileRep(), dirRep());

    // Right: the top entry of the current column.
    key(first, Qt::Key_Right);
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("a"));
    EXPECT_EQ(viewer->currentCol(), 1);
    // Sent to column 0 again although column 1 is now current. The selection still moves on to b,
    // so the key acts on the viewer's current column and not on the widget that receives it.
    key(first, Qt::Key_Right);
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("b"));
    EXPECT_EQ(viewer->currentCol(), 2);

    // Column 2 is current here, so one step left gives column 1 with a, the folder it lists, as
    // the current entry.
    key(column(*viewer, 1), Qt::Key_Left);
    EXPECT_EQ(viewer->currentCol(), 1);
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("a"));
}

TEST_F(KSBrowserViewTest, TypingSelectsTheFirstNameBeginningWithTheTextAndAPauseStartsAfresh)
{
    for (const char* name : {"alpha", "Report.pdf", "readme", "echo", "zulu"})
        ksTouch(path(QString::fromLatin1(name)));
    qint64 clock = 1000;
    // Replaces the time source of the type-ahead, so the test makes a pause by adding to a
    // variable instead of waiting.
    KSBrowserMatrix::setClock([&clock] { return clock; });
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);

    // Case is ignored and the first match in the column's order wins: readme stands before
    // Report.pdf.
    typeText(first, QStringLiteral("re"));
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("readme"));
    // The clock has not moved, so the letter is added to the text: "rep" now fits only Report.pdf.
    typeText(first, QStringLiteral("p"));
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("Report.pdf"));
    // Type-ahead replaces the selection; readme must not stay selected beside the new match.
    EXPECT_EQ(first->selectedReps().size(), 1);
    EXPECT_EQ(first->selectedReps().first()->filename(), QStringLiteral("Report.pdf"));

    // Longer than the pause, so the r starts a new text, and after the second pause so does the e.
    // Had the two been joined, the text would be "re" and readme would be selected, not echo.
    clock += KSBrowserMatrix::kTypeAheadPauseMs + 100;
    typeText(first, QStringLiteral("r"));
    clock += KSBrowserMatrix::kTypeAheadPauseMs + 100;
    typeText(first, QStringLiteral("e"));
    EXPECT_EQ(first->searchString(), QStringLiteral("e"));
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("echo"));

    // Nothing begins with the text: the selection stays.
    clock += 10;
    // Whether it is added to the earlier e or taken alone, this text begins none of the five
    // names.
    typeText(first, QStringLiteral("qq"));
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("echo"));
}

TEST_F(KSBrowserViewTest, ReturnOpensOnlyWhenTheDefaultSaysSoAndADoubleClickOpens)
{
    ksTouch(path(QStringLiteral("letter.txt")));
    // Takes the requests to open files and records their paths. It is handed to nobody: creating
    // it is enough to put it in place.
    KSRecordingOpener opener;
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);
    clickName(first, QStringLiteral("letter.txt"));

    key(first, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(opener.opened.isEmpty());

    KSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("KSReturnOpensFiles"), QStringLiteral("YES")}});
    key(first, Qt::Key_Return, QStringLiteral("\r"));
    // The standard defaults are shared by the whole process, so the setting is put back before
    // anything else can depend on it. The double click below then runs with Return switched off.
    KSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("KSReturnOpensFiles"), QStringLiteral("NO")}});
    EXPECT_EQ(opener.opened, QStringList({path(QStringLiteral("letter.txt"))}));

    // Empties the record so that the next check sees the double click's entry alone, and sees it
    // once.
    opener.opened.clear();
    doubleClickName(first, QStringLiteral("letter.txt"));
    EXPECT_EQ(opener.opened, QStringList({path(QStringLiteral("letter.txt"))}));
}

// Folder permissions as an ordinary user meets them. Run as root, the main thread checks
// them as the user "nobody" (the file-system user id is per thread), so the test means the
// same in every environment.
class KSOrdinaryUserAccess {
public:
    // Does nothing for an ordinary user, who meets the permissions anyway. For root the tree's top
    // folder is first opened to others, or the switched thread could not reach the files below it.
    // The chmod has to come before the switch, because afterwards the thread no longer has root's
    // right to change the mode.
    explicit KSOrdinaryUserAccess(const QString& tree) : m_tree(QFile::encodeName(tree))
    {
        if (::geteuid() != 0)
            return;
        struct stat info {};
        ::stat(m_tree.constData(), &info);
        // Keeps the permission bits and drops the file type, so a folder's 040700 is remembered as
        // 0700 and can be given to chmod later.
        m_mode = info.st_mode & 07777;
        ::chmod(m_tree.constData(), 0755);
        ::setfsuid(65534);
        m_switched = true;
    }
    // Undoes the two steps in reverse: the user id goes back to root first, since the chmod needs
    // it.
    ~KSOrdinaryUserAccess()
    {
        if (!m_switched)
            return;
        ::setfsuid(0);
        ::chmod(m_tree.constData(), m_mode);
    }

private:
    QByteArray m_tree;
    mode_t m_mode = 0700;
    // Tells the destructor whether there is anything to undo; it stays false when the test is not
    // run as root.
    bool m_switched = false;
};

TEST_F(KSBrowserViewTest, AnUnreadableFolderShowsAnEmptyColumnAndStaysCurrent)
{
    mkdir(QStringLiteral("locked"));
    // With a file inside, an empty column means that the folder could not be read, not that it had
    // nothing to show.
    ksTouch(path(QStringLiteral("locked/secret")));
    ksTouch(path(QStringLiteral("open.txt")));
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("locked"))).constData(), 0), 0);
    auto viewer = openViewer();
    {
        // The block ends the switch before the chmod that follows it, which needs the owner or
        // root. That chmod makes the folder accessible again, so that an ordinary user can delete
        // the tree.
        KSOrdinaryUserAccess access(root);
        clickName(column(*viewer, 0), QStringLiteral("locked"));
        EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("locked"));
        EXPECT_EQ(viewer->currentFileRep()->repStatus(), KSRepStatus::Unreadable);
        EXPECT_TRUE(names(column(*viewer, 1)).isEmpty());
        screenshot(*viewer, QStringLiteral("browser_unreadable_folder"));

        // The browser goes on working.
        clickName(column(*viewer, 0), QStringLiteral("open.txt"));
        EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("open.txt"));
    }
    ::chmod(QFile::encodeName(path(QStringLiteral("locked"))).constData(), 0755);
}

TEST_F(KSBrowserViewTest, AFolderDeletedWhileShownLeavesItsColumnAndTheParentBecomesCurrent)
{
    mkdir(QStringLiteral("gone/deeper"));
    ksTouch(path(QStringLiteral("gone/file")));
    ksTouch(path(QStringLiteral("stays")));
    auto viewer = openViewer();
    clickName(column(*viewer, 0), QStringLiteral("gone"));
    clickName(column(*viewer, 1), QStringLiteral("deeper"));
    ASSERT_EQ(viewer->currentCol(), 2);

    // Removes the folder behind the viewer's back, together with deeper, which is the current
    // entry at this point.
    ASSERT_TRUE(QDir(path(QStringLiteral("gone"))).removeRecursively());
    // What the 30-second refresh does when it finds the changed folder.
    fs->invalidateModifiedReps(fs->repsToCheckModified());
    viewer->updateViewer();
    settle();

    EXPECT_EQ(names(column(*viewer, 0)), QStringList({"stays"}));
    EXPECT_TRUE(names(column(*viewer, 1)).isEmpty());
    // Neither deeper nor gone exists any more, so the viewer goes up two levels to the nearest
    // folder that is left.
    EXPECT_EQ(viewer->currentFileRep(), dirRep());
    EXPECT_EQ(viewer->currentCol(), 0);
    screenshot(*viewer, QStringLiteral("browser_folder_deleted"));
}

TEST_F(KSBrowserViewTest, AColumnFollowsOnlyItsOwnDirectorysNotificationsAndLetsGoOfTheOldOnes)
{
    mkdir(QStringLiteral("first"));
    mkdir(QStringLiteral("second"));
    auto viewer = openViewer();
    clickName(column(*viewer, 0), QStringLiteral("first"));
    const KSFileRepPtr first = dirRep(QStringLiteral("first"));
    const KSFileRepPtr second = dirRep(QStringLiteral("second"));
    KSNotificationCenter& center = KSNotificationCenter::privateCenter();
    // Others besides the column may observe this name, so the count is compared later with this
    // value less one and not with zero.
    const int changeBefore = center.observerCount(first->changeNotificationName());
    EXPECT_GE(changeBefore, 1);
    EXPECT_EQ(center.observerCount(first->animationNotificationName()), 1) << "the loading arc is redrawn";

    clickName(column(*viewer, 0), QStringLiteral("second"));
    EXPECT_EQ(center.observerCount(first->changeNotificationName()), changeBefore - 1);
    EXPECT_EQ(center.observerCount(first->animationNotificationName()), 0);
    EXPECT_EQ(center.observerCount(second->animationNotificationName()), 1);

    // A file appears: the notification of the shown folder refills its column at once.
    ksTouch(path(QStringLiteral("second/new.txt")));
    // Marks the listing as out of date by hand and then has it read again. Neither a click nor a
    // viewer update follows, so the new row can only have come through the notification.
    second->setRepStatus(KSRepStatus::Stale, false);
    second->validate();
    EXPECT_EQ(names(column(*viewer, 1)), QStringList({"new.txt"}));
    // Another folder's notification leaves the column alone.
    first->postChangeNotification();
    EXPECT_EQ(names(column(*viewer, 1)), QStringList({"new.txt"}));

    // Letting go of the test's pointer does not end the viewer, because the file system's display
    // list holds it as well. It has to be taken off that list before its observers can go.
    viewer.reset();
    fs->removeViewer(fs->displayList().first().get());
    EXPECT_EQ(center.observerCount(second->changeNotificationName()), 0) << "a closed viewer observes nothing";
}

TEST_F(KSBrowserViewTest, ANameTooLongForTheColumnIsShortenedWithAnEllipsisAndKeptWhole)
{
    const QString longName = QStringLiteral("a very long file name that cannot fit into one browser column.txt");
    ksTouch(path(longName));
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);
    const QFontMetrics metrics(first->font());

    const QString title = KSBrowserCell::titleFor(longName, viewer->columnWidth(), metrics);
    EXPECT_TRUE(title.endsWith(QChar(0x2026))) << title.toStdString();
    // The ellipsis is a single character. Without it the title must be a beginning of the name, so
    // the cut is at the end and not in the middle.
    EXPECT_TRUE(longName.startsWith(title.chopped(1)));
    // At least 20 pixels of the column's width stay free of text.
    EXPECT_LE(metrics.horizontalAdvance(title), viewer->columnWidth() - 20);
    EXPECT_EQ(KSBrowserCell::titleFor(QStringLiteral("short"), viewer->columnWidth(), metrics), QStringLiteral("short"));
    const QModelIndex index = first->directoryModel()->index(0);
    EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), longName);
    screenshot(*viewer, QStringLiteral("browser_long_name"));
}

TEST_F(KSBrowserViewTest, AFolderOfAHundredThousandEntriesFillsSortsScrollsAndSearches)
{
    mkdir(QStringLiteral("many"));
    constexpr int kCount = 100000;
    // Six digits make row i hold the file numbered i. O_EXCL lets a name used twice fail, and each
    // descriptor is closed at once, since a process may not hold this many open.
    for (int i = 0; i < kCount; ++i) {
        const QByteArray name = QFile::encodeName(path(QStringLiteral("many/f%1").arg(i, 6, 10, QLatin1Char('0'))));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto viewer = openViewer();
    clickName(column(*viewer, 0), QStringLiteral("many"));
    KSBrowserMatrix* many = column(*viewer, 1);
    ASSERT_EQ(many->directoryModel()->rowCount(), kCount);
    EXPECT_EQ(many->directoryModel()->repAt(0)->filename(), QStringLiteral("f000000"));
    EXPECT_EQ(many->directoryModel()->repAt(kCount - 1)->filename(), QStringLiteral("f099999"));

    // End goes to the last row and loads it; the list scrolled there.
    many->setFocus();
    key(many, Qt::Key_End);
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("f099999"));
    EXPECT_EQ(many->verticalScrollBar()->value(), many->verticalScrollBar()->maximum());

    // Type-ahead finds a name in the middle and brings it into view.
    typeText(many, QStringLiteral("f0543"));
    // The names f054300 to f054399 all begin with the text; the first of them is in row 54300.
    EXPECT_EQ(viewer->currentFileRep()->filename(), QStringLiteral("f054300"));
    const QRect shown = many->visualRect(many->directoryModel()->index(54300));
    // The centre is enough: a row at the edge of the view may be partly cut off.
    EXPECT_TRUE(many->viewport()->rect().contains(shown.center()));

    // Sorting by size keeps every row; files of one size stay in name order, not in the
    // order of the directory's table.
    viewer->browserView()->sortSelectedDirectory(2);
    EXPECT_EQ(many->directoryModel()->rowCount(), kCount);
    for (int row : {0, 1, 54300, kCount - 1})
        EXPECT_EQ(many->directoryModel()->index(row).data().toString(), QStringLiteral("f%1").arg(row, 6, 10, QLatin1Char('0')))
            << row;
    screenshot(*viewer, QStringLiteral("browser_hundred_thousand"));
}

} // namespace
