/*
 * Drives the main menu through its actions and checks which commands are enabled, what their
 * titles say and what they do to files and viewer windows. Every test gets its own menu bar with
 * the menu installed, finds an action by its tag, then validates or triggers it. Commands work on
 * the display manager's current viewer, a static setting, so tests set or clear it before asking
 * the menu. File operations finish while events are processed, so the file test waits for the
 * result on disk or in the browser, and for zero running operations, before its next step.
 */
#include "KSScriptedAlertPanel.h"
#include "KSViewerTestSupport.h"

#include "ui/KSMainMenu.h"

#include <QAction>
#include <QMenuBar>
#include <QPointer>

namespace {

class KSMainMenuTest : public KSViewerTest {
protected:
    void SetUp() override
    {
        KSViewerTest::SetUp();
        m_menu.installInto(&m_bar);
    }
    void TearDown() override
    {
        // The current viewer is static and would carry over into the next test, so it is cleared
        // before the base class tears down.
        KSDisplayManager::setCurrentViewer(nullptr);
        KSViewerTest::TearDown();
    }
    QAction* item(int tag)
    {
        QAction* action = m_menu.actionForTag(tag);
        // The check is non-fatal because the method returns a value: an unknown tag is reported
        // with its number and the null pointer is still returned.
        EXPECT_TRUE(action) << tag;
        return action;
    }
    // Validation runs again on every call, so the answer reflects the viewer and selection at that
    // moment.
    bool enabled(int tag) { return KSMainMenu::validateMenuItem(item(tag)); }

    QMenuBar m_bar;
    KSMainMenu m_menu;
};

// Commands that need nothing beyond a viewer. Compress, OpenAsFolder and EjectMedia are left out
// because they stay disabled for some selections or disks even when a viewer is open.
const int kViewerCommands[] = {KSMainMenu::NewViewer, KSMainMenu::Open,         KSMainMenu::NewFolder,
                               KSMainMenu::NewEmptyFile, KSMainMenu::Duplicate, KSMainMenu::Destroy,
                               KSMainMenu::UpdateDirectory, KSMainMenu::CloseConnection, KSMainMenu::SelectAll,
                               KSMainMenu::SortByName, KSMainMenu::SortByDate, KSMainMenu::SortBySize};

TEST_F(KSMainMenuTest, WithoutAViewerTheFileCommandsAreDisabledAndTheOthersStayEnabled)
{
    KSDisplayManager::setCurrentViewer(nullptr);
    for (const int tag : kViewerCommands)
        EXPECT_FALSE(enabled(tag)) << tag;
    // The casts give the braced list the element type int, which the tag helpers take.
    for (const int tag : {int(KSMainMenu::Compress), int(KSMainMenu::OpenAsFolder), int(KSMainMenu::EjectMedia)})
        EXPECT_FALSE(enabled(tag)) << tag;
    EXPECT_TRUE(enabled(KSMainMenu::ProcessPanel));
    EXPECT_TRUE(enabled(KSMainMenu::Quit));

    auto viewer = openViewer();
    for (const int tag : kViewerCommands)
        EXPECT_TRUE(enabled(tag)) << tag;
    // The folder shown is a plain folder on a fixed disk.
    EXPECT_FALSE(enabled(KSMainMenu::OpenAsFolder));
    EXPECT_FALSE(enabled(KSMainMenu::EjectMedia));
}

TEST_F(KSMainMenuTest, TheCompressItemSaysWhatItWillDoOrIsDisabledForAMixedSelection)
{
    for (const char* name : {"a.gz", "b.Z", "c.txt", "d.txt", "e.gzip"})
        ksTouch(path(QString::fromLatin1(name)));
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);

    struct Case {
        QStringList select;
        bool enabled;
        QString title;
    };
    const Case cases[] = {
        {{"a.gz", "b.Z"}, true, "Decompress"},
        {{"a.gz", "c.txt"}, false, QString()},
        {{"c.txt", "d.txt"}, true, "Compress"},
        {{"a.gz"}, true, "Decompress"},
        {{"e.gzip"}, true, "Compress"},
    };
    for (const Case& c : cases) {
        // A plain click replaces the selection left by the previous case, and the Control clicks
        // add to it. For a.gz with c.txt that leaves one compressed and one plain file selected,
        // so the command is disabled.
        clickName(first, c.select.first());
        for (qsizetype i = 1; i < c.select.size(); ++i)
            clickName(first, c.select.at(i), Qt::ControlModifier);
        EXPECT_EQ(enabled(KSMainMenu::Compress), c.enabled) << c.select.join(',').toStdString();
        // The title is read after validation, and just for enabled cases; the empty title in the
        // mixed case is never compared.
        if (c.enabled) {
            EXPECT_EQ(item(KSMainMenu::Compress)->text(), c.title) << c.select.join(',').toStdString();
        }
    }
}

TEST_F(KSMainMenuTest, OpenAsFolderIsOfferedForAPackageOnlyAndShowsItsContents)
{
    mkdir(QStringLiteral("Notes.rtfd"));
    ksTouch(path(QStringLiteral("Notes.rtfd/TXT.rtf")));
    mkdir(QStringLiteral("plain"));
    auto viewer = openViewer();
    KSBrowserMatrix* first = column(*viewer, 0);

    clickName(first, QStringLiteral("plain"));
    EXPECT_FALSE(enabled(KSMainMenu::OpenAsFolder));

    clickName(first, QStringLiteral("Notes.rtfd"));
    // The value 1 goes with a package shown as a single document. Triggering the command turns it
    // into 2, its contents fill the next column, and the command is no longer offered.
    EXPECT_EQ(viewer->currentFileRep()->filePackage(), 1);
    EXPECT_TRUE(names(column(*viewer, 1)).isEmpty()) << "a package is shown as one document";
    ASSERT_TRUE(enabled(KSMainMenu::OpenAsFolder));
    item(KSMainMenu::OpenAsFolder)->trigger();
    EXPECT_EQ(viewer->currentFileRep()->filePackage(), 2);
    EXPECT_EQ(names(column(*viewer, 1)), QStringList({"TXT.rtf"}));
    EXPECT_FALSE(enabled(KSMainMenu::OpenAsFolder));
}

TEST_F(KSMainMenuTest, FileCommandsWorkOnTheCurrentFolderThroughTheMenu)
{
    KSScriptedAlertPanel alerts;
    mkdir(QStringLiteral("work"));
    ksTouch(path(QStringLiteral("work/report.txt")), 5);
    auto viewer = openViewer();
    clickName(column(*viewer, 0), QStringLiteral("work"));

    item(KSMainMenu::NewFolder)->trigger();
    ASSERT_TRUE(ksSpinUntil([&] { return QFileInfo(path(QStringLiteral("work/NewFolder"))).isDir(); }));
    // The viewer shows the new folder as soon as the operation has ended.
    ASSERT_TRUE(ksSpinUntil([&] { return viewer->currentFileRep()->filename() == QStringLiteral("NewFolder"); }));
    // The next command starts after the running operation has ended, so the two cannot overlap.
    ASSERT_TRUE(ksSpinUntil([&] { return fs->numOps() == 0; }));

    clickName(column(*viewer, 1), QStringLiteral("report.txt"));
    item(KSMainMenu::Duplicate)->trigger();
    ASSERT_TRUE(ksSpinUntil([&] { return QFileInfo::exists(path(QStringLiteral("work/CopyOfreport.txt"))); }));
    // The copy can exist on disk before the browser lists it. The click further down needs its
    // row, so that is waited for separately.
    ASSERT_TRUE(ksSpinUntil([&] { return rowNamed(column(*viewer, 1), QStringLiteral("CopyOfreport.txt")) >= 0; }));
    ASSERT_TRUE(ksSpinUntil([&] { return fs->numOps() == 0; }));

    clickName(column(*viewer, 1), QStringLiteral("CopyOfreport.txt"));
    // The default button cancels: nothing goes until Destroy is pressed.
    alerts.answer = QString();
    item(KSMainMenu::Destroy)->trigger();
    ASSERT_TRUE(ksSpinUntil([&] { return fs->numOps() == 0; }));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("work/CopyOfreport.txt"))));
    alerts.answer = QStringLiteral("Destroy");
    item(KSMainMenu::Destroy)->trigger();
    ASSERT_TRUE(ksSpinUntil([&] { return !QFileInfo::exists(path(QStringLiteral("work/CopyOfreport.txt"))); }));
    EXPECT_FALSE(alerts.alerts.isEmpty()) << "destroying asks first";
    ASSERT_TRUE(ksSpinUntil([&] { return fs->numOps() == 0; }));

    // A file made outside appears after Update.
    ksTouch(path(QStringLiteral("work/outside.txt")));
    item(KSMainMenu::UpdateDirectory)->trigger();
    ASSERT_TRUE(ksSpinUntil([&] { return rowNamed(column(*viewer, 1), QStringLiteral("outside.txt")) >= 0; }));
    // A negative row means the name is not listed, so the update also leaves the destroyed copy
    // out of the column.
    EXPECT_LT(rowNamed(column(*viewer, 1), QStringLiteral("CopyOfreport.txt")), 0);
    screenshot(*viewer, QStringLiteral("menu_after_file_commands"));

    // New Viewer opens a second window on the same place.
    item(KSMainMenu::NewViewer)->trigger();
    EXPECT_EQ(fs->displayList().size(), 2);
}

TEST_F(KSMainMenuTest, WindowCommandsShowTheProcessPanelAndCloseTheConnectionWithItsWindows)
{
    int panelShown = 0;
    KSMainMenu::setProcessPanelHook([&panelShown] { ++panelShown; });
    auto viewer = openViewer();
    auto second = KSDisplayManager::duplicateViewer(viewer.get());
    ASSERT_TRUE(second);
    settle();

    item(KSMainMenu::ProcessPanel)->trigger();
    EXPECT_EQ(panelShown, 1);
    // The hook holds a reference to a local counter, so it must be removed before this test
    // returns.
    KSMainMenu::setProcessPanelHook(nullptr);

    // Closing one window of two leaves the connection open.
    KSDisplayManager::setCurrentViewer(second.get());
    // A QPointer becomes null when its window is destroyed, so it can be checked after the viewer
    // has gone.
    QPointer<KSViewerWindow> secondWindow = second->window();
    second.reset();
    secondWindow->close();
    EXPECT_EQ(fs->displayList().size(), 1);
    EXPECT_FALSE(fs->isClosing());

    KSDisplayManager::setCurrentViewer(viewer.get());
    QPointer<KSViewerWindow> window = viewer->window();
    // A weak pointer observes the viewer without keeping it alive. It must be taken before the
    // reset below, which drops the test's own reference.
    const std::weak_ptr<KSDisplayManager> watch = viewer;
    viewer.reset();
    item(KSMainMenu::CloseConnection)->trigger();
    EXPECT_TRUE(fs->isClosing());
    EXPECT_TRUE(fs->displayList().isEmpty());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(KSDisplayManager::currentViewer(), nullptr);
    // Objects released with deleteLater are destroyed when their DeferredDelete event is
    // delivered. Sending those events here lets both windows be checked without returning to an
    // event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window went with its viewer";
    EXPECT_TRUE(secondWindow.isNull());
    // Without a viewer the file commands are off again.
    EXPECT_FALSE(enabled(KSMainMenu::NewFolder));
}

} // namespace
