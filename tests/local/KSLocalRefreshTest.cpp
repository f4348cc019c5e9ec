// The 30-second refresh of the local disks, driven tick by tick: only the shown directories
// whose modification date changed are read again.
#include "KSLocalTestSupport.h"

#include "model/KSModelTestSupport.h"

#include <QTimer>

namespace {

class KSLocalRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"a", "b", "c"}) {
            ASSERT_EQ(::mkdir(tree.path(name).constData(), 0755), 0);
            ksSetModified(tree.path(name), 1'500'000'000);
        }
        local.fs.addViewer(viewer);
        top = local.readDir(KSLocalFileName::decode(tree.root));
        a = local.readDir(tree.textPath("a"));
        b = local.readDir(tree.textPath("b"));
        c = local.readDir(tree.textPath("c"));
        viewer->shownReps = {a, b};
    }

    // Reads, the way the viewers do, every shown rep that the tick left stale; answers the
    // paths read.
    QStringList readWhatIsStale()
    {
        KSLogCapture log(3);
        for (const KSFileRepPtr& rep : {KSFileRepPtr(top), KSFileRepPtr(a), KSFileRepPtr(b), KSFileRepPtr(c)})
            rep->validate();
        QStringList read;
        for (const QString& line : KSLogCapture::lines()) {
            const qsizetype at = line.indexOf(QStringLiteral("RELOADING "));
            if (at >= 0 && !line.contains(QStringLiteral("FSINFO")))
                read.append(line.mid(at + 10).trimmed());
        }
        return read;
    }

    KSLocalTree tree;
    KSLocalFileSystemFixture local;
    std::shared_ptr<KSScriptedViewer> viewer = std::make_shared<KSScriptedViewer>();
    std::shared_ptr<KSLocalDirRep> top, a, b, c;
};

TEST_F(KSLocalRefreshTest, TheTimerRepeatsEveryThirtySeconds)
{
    const QTimer* timer = local.fs.refreshTimer();
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 30000);
    EXPECT_FALSE(timer->isSingleShot());
    // The remote hosts' invalidation timer does not run for the local disks.
    EXPECT_TRUE(!local.fs.invalidationTimer() || !local.fs.invalidationTimer()->isActive());
}

TEST_F(KSLocalRefreshTest, OnlyChangedShownDirectoriesAreReadAgain)
{
    ksWriteFile(tree.path("a/new.txt"), "n");
    ksSetModified(tree.path("a"), 1'500'000'100);
    // c changes too, but no viewer shows it.
    ksWriteFile(tree.path("c/new.txt"), "n");
    ksSetModified(tree.path("c"), 1'500'000'100);

    local.fs.checkForChanges();
    EXPECT_EQ(a->repStatus(), int(KSRepStatus::Stale));
    EXPECT_EQ(b->repStatus(), int(KSRepStatus::Known));
    EXPECT_EQ(c->repStatus(), int(KSRepStatus::Known));
    EXPECT_TRUE(viewer->updatedReps.contains(a.get()));
    EXPECT_FALSE(viewer->updatedReps.contains(b.get()));

    // a and its parent (which shows a's new date) are read again, nothing else.
    const QStringList read = readWhatIsStale();
    EXPECT_EQ(read, (QStringList{KSLocalFileName::decode(tree.root), tree.textPath("a")}));
    EXPECT_TRUE(a->fileWithName(QStringLiteral("new.txt")));
    EXPECT_FALSE(c->fileWithName(QStringLiteral("new.txt")));

    // Nothing changed since: the next tick reads nothing.
    local.fs.checkForChanges();
    EXPECT_TRUE(readWhatIsStale().isEmpty());
}

TEST_F(KSLocalRefreshTest, AChangeIsFoundEvenAfterTheParentListedTheNewDate)
{
    ksWriteFile(tree.path("b/new.txt"), "n");
    ksSetModified(tree.path("b"), 1'500'000'200);
    // The parent is read first and lists b with its new date; b itself has not been read.
    top->reloadSelf(false);
    ASSERT_EQ(b->modifyDate().toSecsSinceEpoch(), 1'500'000'200);
    local.fs.checkForChanges();
    EXPECT_EQ(b->repStatus(), int(KSRepStatus::Stale));
    readWhatIsStale();
    EXPECT_TRUE(b->fileWithName(QStringLiteral("new.txt")));
}

TEST_F(KSLocalRefreshTest, AShownDirectoryThatVanishedIsReadAndFoundGone)
{
    ASSERT_EQ(::rmdir(tree.path("b").constData()), 0);
    local.fs.checkForChanges();
    EXPECT_EQ(b->repStatus(), int(KSRepStatus::Stale));
    readWhatIsStale();
    EXPECT_EQ(b->repStatus(), int(KSRepStatus::Deleted));
    EXPECT_FALSE(top->fileWithName(QStringLiteral("b")));
}

TEST_F(KSLocalRefreshTest, NoRefreshWhileANameIsEditedOrOperationsRun)
{
    ksSetModified(tree.path("a"), 1'500'000'300);
    local.fs.setIsEditing(true);
    local.fs.checkForChanges();
    EXPECT_EQ(a->repStatus(), int(KSRepStatus::Known));
    local.fs.setIsEditing(false);

    KSTestProcessPanel panel;
    const QString key = a->startOperation(KSOperationCode::Sizing, nullptr, {});
    ASSERT_FALSE(key.isEmpty());
    local.fs.checkForChanges();
    EXPECT_EQ(a->repStatus(), int(KSRepStatus::Known));
    a->KSGenericRep::operationFinished(key, QVariant(), KSResultCode::Done);
    local.fs.checkForChanges();
    EXPECT_EQ(a->repStatus(), int(KSRepStatus::Stale));
}

TEST_F(KSLocalRefreshTest, ClosingStopsTheTimer)
{
    KSScriptedAppController app;
    KSScriptedDocumentMonitor monitor;
    KSTestProcessPanel panel;
    local.fs.closeConnection();
    EXPECT_FALSE(local.fs.refreshTimer()->isActive());
}

} // namespace
