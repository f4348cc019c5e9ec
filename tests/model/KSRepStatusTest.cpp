// Rep status: setting it, over subtrees, invalidation, failed listings, replaced child
// tables, deletion, loading with its animation, and notifications on the main thread only.
#include "KSModelTestSupport.h"
#include "support/KSEventLoop.h"

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "util/KSMainThread.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs a function on a separate thread and waits for it.
void runOnWorker(const std::function<void()>& work)
{
    // The wait must come before the delete, because destroying a running QThread aborts the
    // program. It also blocks the calling thread, so work the function queues for the main thread
    // has not run when this returns, and the caller can read the results without a race.
    QThread* thread = QThread::create(work);
    thread->start();
    thread->wait();
    delete thread;
}

// /dir with the files f1, f2 and the directory sub holding the file g and the directory deep.
struct Tree {
    // Declared first so that it is destroyed last, after the reps that refer to it.
    KSTestFileSystem fs;
    KSFileRepPtr dir, f1, f2, sub, g, deep;
    Tree()
    {
        dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
        f1 = ksAddChild(dir, KSFileType::PlainFile, "f1");
        f2 = ksAddChild(dir, KSFileType::PlainFile, "f2");
        sub = ksAddChild(dir, KSFileType::Directory, "sub");
        g = ksAddChild(sub, KSFileType::PlainFile, "g");
        deep = ksAddChild(sub, KSFileType::Directory, "deep");
        // Directories start stale, so they are made Known here, without notifications; files are
        // Known from the start.
        for (const KSFileRepPtr& d : {fs.rootRep(), dir, sub, deep})
            d->setRepStatus(KSRepStatus::Known, false);
    }
};

TEST(KSRepStatusTest, FilesAreNeverStaleAndKeepUpdatedWhenNothingChanges)
{
    KSTestFileSystem fs;
    KSFileRepPtr file = KSFileRep::newWithType(KSFileType::PlainFile, "f", &fs);
    KSNotificationRecorder notes;
    notes.observe(file->changeNotificationName());

    // The flag serves as a marker: a real status change clears it, so finding it still set proves
    // that nothing was changed.
    file->setUpdated(true);
    file->setRepStatus(KSRepStatus::Stale);
    EXPECT_EQ(file->repStatus(), KSRepStatus::Known);
    EXPECT_TRUE(file->updated()); // already 1: nothing changed
    EXPECT_EQ(notes.delivered.size(), 0);

    // These statuses apply to directories only; a file turns them into Known, which it already
    // has.
    for (int status : {KSRepStatus::Loading, KSRepStatus::HomeAncestor, KSRepStatus::FailedFatally}) {
        file->setRepStatus(status);
        EXPECT_EQ(file->repStatus(), KSRepStatus::Known) << status;
    }
    file->setRepStatus(KSRepStatus::Unreadable);
    EXPECT_EQ(file->repStatus(), KSRepStatus::Unreadable);
    EXPECT_FALSE(file->updated());
    // Stale becomes Known again, but this time it differs from the current -2, so it counts as a
    // change and is announced.
    file->setRepStatus(KSRepStatus::Stale); // back to 1 from -2
    EXPECT_EQ(file->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(notes.delivered.size(), 2); // -2 and 1
}

TEST(KSRepStatusTest, OnlyKnownFatalAndFailureStatusesAreAnnounced)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "d");
    KSNotificationRecorder notes;
    notes.observe(dir->changeNotificationName(), dir.get());
    // Pairs of a status and whether setting it posts a notification. Neighbouring rows differ, so
    // the first call in a round is a real change.
    const QList<QPair<int, bool>> table = {{1, true},   {2, true},   {-2, true},  {-3, true}, {-4, true},
                                           {-5, true},  {-1, false}, {0, false},  {4, false}, {17, false}};
    for (const auto& [status, announced] : table) {
        const int before = int(notes.delivered.size());
        dir->setRepStatus(status);
        EXPECT_EQ(dir->repStatus(), status);
        EXPECT_EQ(notes.delivered.size() - before, announced ? 1 : 0) << status;
        // Without the flag nothing is announced.
        dir->setRepStatus(status, false);
        // The count is still taken from before the first call, so a post caused by the silent call
        // would show up as one too many.
        EXPECT_EQ(notes.delivered.size() - before, announced ? 1 : 0) << status;
    }
    EXPECT_EQ(notes.objects.first(), dir.get());
}

// A name that looks like a placeholder is text, not format: the status log lines name the
// folder as it is called.
TEST(KSRepStatusTest, StatusLogLinesNameAFolderCalledLikeAPlaceholderAsItIs)
{
    KSTestFileSystem fs;
    for (const QString& name : {QStringLiteral("%1x"), QStringLiteral("%2"), QStringLiteral("a%1%2b")}) {
        KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, name);
        KSLogCapture log(4); // status lines are written above level 3
        dir->setRepStatus(KSRepStatus::Known);
        const QString path = dir->fullPath();
        ASSERT_TRUE(path.endsWith(name)) << path.toStdString();
        // The two-argument arg() fills both places in one pass, so placeholders inside the path
        // stay as they are. With chained calls, a path ending in %2 would have that part replaced
        // by the status number, and the expected line would be wrong.
        EXPECT_EQ(log.count(QStringLiteral("in:%1 repStatus:%2").arg(path, QString::number(KSRepStatus::Known))), 1)
            << KSLogCapture::lines().join(u'\n').toStdString();
        EXPECT_EQ(log.count(QStringLiteral("NOTIFYING FOR:%1 repStatus:%2").arg(path, QString::number(KSRepStatus::Known))),
                  1)
            << KSLogCapture::lines().join(u'\n').toStdString();
    }
}

TEST(KSRepStatusTest, RecursiveStatusReachesFilesOnlyOnDeletion)
{
    Tree t;
    // A status other than Known on a file shows whether the walk below overwrites it.
    t.g->setRepStatus(KSRepStatus::Unreadable, false);
    t.dir->recursiveStatus(KSRepStatus::Failed, false, false);
    EXPECT_EQ(t.dir->repStatus(), KSRepStatus::Failed);
    EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Failed);
    EXPECT_EQ(t.deep->repStatus(), KSRepStatus::Failed);
    EXPECT_EQ(t.f1->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(t.g->repStatus(), KSRepStatus::Unreadable);

    // Deletion is the exception: it reaches files as well, including g with its Unreadable status.
    t.dir->recursiveStatus(KSRepStatus::Deleted, false, false);
    for (const KSFileRepPtr& rep : {t.dir, t.f1, t.f2, t.sub, t.g, t.deep})
        EXPECT_EQ(rep->repStatus(), KSRepStatus::Deleted) << rep->filename().toStdString();

    // Status 0 is never set over a subtree: no directory takes it.
    Tree u;
    u.dir->recursiveStatus(KSRepStatus::New, false, false);
    EXPECT_EQ(u.dir->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(u.sub->repStatus(), KSRepStatus::Known);
}

TEST(KSRepStatusTest, EntriesAreToldBeforeTheirDirectory)
{
    Tree t;
    KSNotificationRecorder notes;
    notes.observe(t.dir->changeNotificationName());
    notes.observe(t.sub->changeNotificationName());
    notes.observe(t.g->changeNotificationName());
    // The last argument turns notifications on. The walk finishes a directory's entries before the
    // directory itself, giving g, then sub, then dir; f1, f2 and deep are not observed, so three
    // posts are recorded.
    t.dir->recursiveStatus(KSRepStatus::Deleted, false, true);
    ASSERT_EQ(notes.delivered.size(), 3);
    EXPECT_EQ(notes.delivered.last(), t.dir->changeNotificationName());
    EXPECT_LT(notes.delivered.indexOf(t.g->changeNotificationName()),
              notes.delivered.indexOf(t.sub->changeNotificationName()));
}

TEST(KSRepStatusTest, InvalidationLeavesStaleLoadingDeletedAndNewRepsAlone)
{
    struct Case {
        int before;
        bool invalidated;
    };
    // The rows with false must keep the status they had, and the walk must then not descend to
    // deep either.
    const Case cases[] = {{1, true},   {2, true},   {4, true},   {-2, true}, {-3, true},
                          {-4, true},  {17, false}, {-5, false}, {-1, false}, {0, false}};
    for (const Case& c : cases) {
        // A fresh tree for each row keeps a stale deep from one case out of the next.
        Tree t;
        t.sub->setRepStatus(c.before, false);
        t.sub->invalidateStatus();
        EXPECT_EQ(t.sub->repStatus(), c.invalidated ? KSRepStatus::Stale : c.before) << c.before;
        // The entries go stale only with their directory.
        EXPECT_EQ(t.deep->repStatus(), c.invalidated ? KSRepStatus::Stale : KSRepStatus::Known) << c.before;
    }
}

TEST(KSRepStatusTest, InvalidationIsSilent)
{
    Tree t;
    KSNotificationRecorder notes;
    for (const KSFileRepPtr& rep : {t.dir, t.sub, t.deep, t.f1})
        notes.observe(rep->changeNotificationName());
    t.dir->invalidateStatus();
    EXPECT_EQ(t.dir->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(notes.delivered.size(), 0);
}

TEST(KSRepStatusTest, ReloadSelfMarksRepAndParentAndRedraws)
{
    Tree t;
    auto viewer = std::make_shared<KSScriptedViewer>();
    t.fs.addViewer(viewer);
    // Unlike invalidateStatus(), this goes one step up and not down: sub and dir become stale
    // while deep stays Known. The viewer is asked to redraw sub alone.
    t.sub->reloadSelf();
    EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(t.dir->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(t.deep->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(viewer->updatedReps, QList<KSFileRep*>({t.sub.get()}));
}

TEST(KSRepStatusTest, ErrorTextsAreClassifiedWithoutRegardToCase)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = KSFileRep::newWithType(KSFileType::Directory, "d", &fs);
    EXPECT_EQ(dir->errorStatusForString("550 Permission DENIED"), KSRepStatus::Unreadable);
    EXPECT_EQ(dir->errorStatusForString("ls: cannot open: Unreadable"), KSRepStatus::Unreadable);
    EXPECT_EQ(dir->errorStatusForString("550 No Such File or directory"), KSRepStatus::Deleted);
    EXPECT_EQ(dir->errorStatusForString("File NOT FOUND"), KSRepStatus::Deleted);
    // The text matches both groups; the permission words win over the missing-file words.
    EXPECT_EQ(dir->errorStatusForString("denied: no such file"), KSRepStatus::Unreadable);
    // New here means that the text was not recognised. setFailureStatus() turns that answer into
    // Failed, as the test of listing errors below shows.
    EXPECT_EQ(dir->errorStatusForString("421 Timeout"), KSRepStatus::New);
    EXPECT_EQ(dir->errorStatusForString(""), KSRepStatus::New);
}

TEST(KSRepStatusTest, ListingErrorsSetTheStatusTheTextCallsFor)
{
    {
        Tree t;
        // Unreadable stays on the directory itself and does not spread to its entries.
        t.sub->setFailureStatus("550 Permission denied");
        EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Unreadable);
        EXPECT_EQ(t.deep->repStatus(), KSRepStatus::Known); // entries left as they were
        EXPECT_EQ(t.g->repStatus(), KSRepStatus::Known);
    }
    {
        Tree t;
        // A missing directory takes its whole subtree with it, files included, but leaves its
        // parent alone.
        t.sub->setFailureStatus("550 /dir/sub: No such file or directory");
        for (const KSFileRepPtr& rep : {t.sub, t.g, t.deep})
            EXPECT_EQ(rep->repStatus(), KSRepStatus::Deleted) << rep->filename().toStdString();
        EXPECT_EQ(t.dir->repStatus(), KSRepStatus::Known);
    }
    {
        Tree t;
        // An unrecognised text marks the directories of the subtree as Failed.
        t.sub->setFailureStatus("421 Service not available");
        EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Failed);
        EXPECT_EQ(t.deep->repStatus(), KSRepStatus::Failed);
        EXPECT_EQ(t.g->repStatus(), KSRepStatus::Known); // files keep their status
    }
}

TEST(KSRepStatusTest, FailedListingReloadsAStaleParent)
{
    KSTestProcessPanel panel;
    Tree t;
    // The parent must be stale for this: with a Known parent, a failing child starts no load.
    t.dir->setRepStatus(KSRepStatus::Stale, false);
    t.sub->setFailureStatus("some other error");
    ASSERT_EQ(t.fs.loadRequests.size(), 1);
    EXPECT_EQ(t.fs.loadRequests.first().rep, t.dir.get());
    EXPECT_EQ(t.dir->repStatus(), KSRepStatus::Loading);
}

TEST(KSRepStatusTest, RootNeverShowsAFailure)
{
    Tree t;
    KSNotificationRecorder notes;
    notes.observe(t.fs.rootRep()->changeNotificationName());
    t.fs.rootRep()->setRepStatus(KSRepStatus::Loading, false);
    // For another directory this text means Deleted. The root instead goes from Loading back to
    // Known, its entries stay as they are and nothing is posted.
    t.fs.rootRep()->setFailureStatus("550 No such file");
    EXPECT_EQ(t.fs.rootRep()->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(t.dir->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(notes.delivered.size(), 0);
}

TEST(KSRepStatusTest, SmallerListingMarksVanishedEntriesDeletedRecursively)
{
    Tree t;
    KSNotificationRecorder notes;
    notes.observe(t.sub->changeNotificationName());
    KSFileTable listing;
    listing.insert("f1", t.f1);
    // Three entries shrink to one, so f2 and sub count as vanished, and the deletion continues
    // into sub down to g and deep.
    t.dir->setFileDict(listing);
    EXPECT_EQ(t.dir->childCount(), 1);
    EXPECT_EQ(t.f1->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(t.f2->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(t.g->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(t.deep->repStatus(), KSRepStatus::Deleted);
    // The recursion visits sub once, so its observers hear a single notification.
    EXPECT_EQ(notes.count(t.sub->changeNotificationName()), 1);
    // Dropped entries lose their back reference; the kept one keeps it.
    EXPECT_EQ(t.sub->parent(), nullptr);
    EXPECT_EQ(t.f1->parent(), t.dir.get());
}

TEST(KSRepStatusTest, ListingOfTheSameSizeWithAReplacedNameLeavesTheOldRepAsItWas)
{
    Tree t;
    KSFileTable listing;
    listing.insert("f1", t.f1);
    listing.insert("f2", t.f2);
    KSFileRepPtr renamed = KSFileRep::newWithType(KSFileType::Directory, "renamed", &t.fs);
    listing.insert("renamed", renamed);
    // Three entries are replaced by three. Although sub drops out of the table, it and its entries
    // keep their status, unlike with the smaller listing above; the new entry is given dir as its
    // parent.
    t.dir->setFileDict(listing);
    EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(t.g->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(t.dir->fileWithName("renamed"), renamed);
    EXPECT_EQ(renamed->parent(), t.dir.get());
    EXPECT_EQ(t.dir->fileWithName("sub"), nullptr);
}

TEST(KSRepStatusTest, ReplacedTableFromAWorkerThreadAnnouncesNothing)
{
    Tree t;
    KSLogCapture log;
    KSNotificationRecorder notes;
    for (const KSFileRepPtr& rep : {t.f1, t.f2, t.sub, t.g, t.deep, t.dir})
        notes.observe(rep->changeNotificationName());
    // Copies of the shared pointers are captured, so the reps stay alive for as long as the worker
    // uses them.
    KSFileRepPtr dir = t.dir;
    KSFileRepPtr f1 = t.f1;
    runOnWorker([dir, f1] {
        KSFileTable listing;
        listing.insert("f1", f1);
        dir->setFileDict(listing);
        // isCurrent() is false on the worker, which makes this a silent change; the same line run
        // on the main thread would announce it.
        dir->setRepStatus(KSRepStatus::Known, KSMainThread::isCurrent());
    });
    // Unreadable would be announced on the main thread. Here the status is set all the same, but
    // without a post.
    runOnWorker([f1] { f1->setFailureStatus("permission denied"); });
    EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(t.f2->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(t.f1->repStatus(), KSRepStatus::Unreadable);
    EXPECT_EQ(notes.delivered.size(), 0);
    // Nothing even tried to post from the worker.
    EXPECT_EQ(log.count("refused off the main thread"), 0);
}

TEST(KSRepStatusTest, FailedListingOnAWorkerThreadReloadsTheParentOnTheMainThread)
{
    KSTestProcessPanel panel;
    Tree t;
    t.dir->setRepStatus(KSRepStatus::Stale, false);
    KSFileRepPtr sub = t.sub;
    runOnWorker([sub] { sub->setFailureStatus("timeout"); });
    EXPECT_EQ(t.sub->repStatus(), KSRepStatus::Failed);
    // The reload was handed to the main thread, which was blocked inside runOnWorker() and has not
    // yet run its event loop.
    EXPECT_TRUE(t.fs.loadRequests.isEmpty());
    // Spinning the loop lets the queued reload run.
    ASSERT_TRUE(ksSpinUntil([&] { return !t.fs.loadRequests.isEmpty(); }));
    EXPECT_EQ(t.fs.loadRequests.first().rep, t.dir.get());
}

TEST(KSRepStatusTest, DeleteSelfAnnouncesTheWholeSubtree)
{
    Tree t;
    KSNotificationRecorder notes;
    for (const KSFileRepPtr& rep : {t.sub, t.g, t.deep})
        notes.observe(rep->changeNotificationName());
    t.sub->deleteSelf();
    for (const KSFileRepPtr& rep : {t.sub, t.g, t.deep})
        EXPECT_EQ(rep->repStatus(), KSRepStatus::Deleted);
    // One notification for each of the three reps in the subtree; the parent dir keeps its status.
    EXPECT_EQ(notes.delivered.size(), 3);
    EXPECT_EQ(t.dir->repStatus(), KSRepStatus::Known);
}

TEST(KSRepStatusTest, DestroyedDirectoryDetachesEntriesThatLiveOn)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    KSFileRepPtr kept = ksAddChild(dir, KSFileType::Directory, "kept");
    kept->setRepStatus(KSRepStatus::Known, false);
    KSNotificationRecorder notes;
    notes.observe(kept->changeNotificationName());
    // This gives up the root's reference, leaving the local pointer as the only owner, so that the
    // reset below really destroys the directory.
    fs.rootRep()->removeRep(dir.get());
    dir.reset(); // the last owner
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_EQ(kept->repStatus(), KSRepStatus::Deleted);
    // Without a parent there is nothing to put in front, and the path is the bare name.
    EXPECT_EQ(kept->fullPath(), "kept");
    EXPECT_EQ(notes.delivered.size(), 1);

    // On a worker thread the same happens silently.
    KSFileRepPtr dir2 = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir2");
    KSFileRepPtr kept2 = ksAddChild(dir2, KSFileType::Directory, "kept2");
    notes.observe(kept2->changeNotificationName());
    fs.rootRep()->removeRep(dir2.get());
    // The last reference is moved into a shared box. Capturing dir2 itself would copy it and leave
    // another owner on this thread; copying the lambda copies only the box, and the worker empties
    // it.
    auto lastOwner = std::make_shared<KSFileRepPtr>(std::move(dir2));
    runOnWorker([lastOwner] { lastOwner->reset(); });
    ASSERT_EQ(*lastOwner, nullptr);
    EXPECT_EQ(kept2->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(kept2->parent(), nullptr);
    // Still the one notification from the first half: kept2 was marked Deleted without a post.
    EXPECT_EQ(notes.delivered.size(), 1);
}

// --- Loading and the animation --------------------------------------------------------

class KSLoadTest : public ::testing::Test {
protected:
    KSTestProcessPanel processes;
    KSTestFileSystem fs;
    // The initializer uses fs, so fs has to be declared above it; processes comes before both and
    // outlives them.
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    KSNotificationRecorder notes;
};

TEST_F(KSLoadTest, ValidateStartsOneLoadOfAStaleDirectory)
{
    notes.observe(dir->changeNotificationName());
    // validate() answers 0 while a load is under way, 1 when there is nothing to load and -1 when
    // the load was refused.
    EXPECT_EQ(dir->validate(), 0);
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Loading);
    ASSERT_EQ(fs.loadRequests.size(), 1);
    // The key identifies this load; the completion has to be reported under it.
    const QString key = fs.loadRequests.first().key;
    EXPECT_FALSE(key.isEmpty());
    EXPECT_EQ(fs.numOps(), 1);
    EXPECT_EQ(processes.panel.count(), 1);

    // Not stale any more: nothing new starts.
    EXPECT_EQ(dir->validate(), 0);
    EXPECT_EQ(fs.loadRequests.size(), 1);

    // The listing arrives and the load completes: the viewers are told once more.
    dir->setRepStatus(KSRepStatus::Known, false);
    // The status was set silently just before, so the single notification comes from this
    // completion, which also removes the operation and its panel entry.
    dir->operationFinished(key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(notes.delivered.size(), 1);
    EXPECT_EQ(fs.numOps(), 0);
    EXPECT_EQ(processes.panel.count(), 0);
    // Files and selections need no load.
    EXPECT_EQ(ksAddChild(dir, KSFileType::PlainFile, "f")->validate(), 1);
}

TEST_F(KSLoadTest, LoadThatEndsWithAFailureResultAboveFourIsAnnouncedOnceByTheCompletion)
{
    notes.observe(dir->changeNotificationName());
    dir->validate();
    const QString key = fs.loadRequests.first().key;
    // The columns waiting for the folder hear that its load is over, whatever its result.
    dir->operationFinished(key, QVariant(), KSResultCode::Fatal);
    // No status is set in this test, so this post can only come from the completion.
    EXPECT_EQ(notes.delivered.size(), 1);
    EXPECT_EQ(fs.numOps(), 0);
    // A second completion for the same key finds no entry and does nothing.
    dir->operationFinished(key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(notes.delivered.size(), 1);
}

TEST_F(KSLoadTest, RefusedLoadStaysStaleWithoutAnimation)
{
    notes.observe(dir->animationNotificationName());
    // An answer of 0 makes the file system refuse the load; the directory must then fall back to
    // Stale, so that a later validate() can try again.
    fs.validateAnswer = 0;
    EXPECT_EQ(dir->validate(), -1);
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(fs.numOps(), 0);
    EXPECT_EQ(processes.panel.count(), 0);
    // Longer than the second that passes before the first animation step, so a step left pending
    // by mistake would be seen.
    ksSpinFor(1300);
    EXPECT_EQ(notes.delivered.size(), 0);
    EXPECT_EQ(dir->animationState(), 0);
}

TEST_F(KSLoadTest, SecondRequestForARunningLoadIsRefusedByTheProcessPanel)
{
    dir->validate();
    // An invalidation while the load runs makes the directory stale again.
    dir->setRepStatus(KSRepStatus::Stale, false);
    // The answer is 0 as for a new load, but the panel already has an entry for this one, so no
    // second request is made and the status returns to Loading.
    EXPECT_EQ(dir->validate(), 0);
    EXPECT_EQ(fs.loadRequests.size(), 1);
    EXPECT_EQ(processes.panel.count(), 1);
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Loading); // the running load will finish it
}

TEST_F(KSLoadTest, LoadThatEndsWithinASecondShowsNoAnimation)
{
    notes.observe(dir->animationNotificationName());
    dir->validate();
    dir->setRepStatus(KSRepStatus::Known, false);
    // The first step is still pending when the load ends; when it comes due it finds the directory
    // no longer loading and posts nothing.
    ksSpinFor(1300);
    EXPECT_EQ(notes.delivered.size(), 0);
}

TEST_F(KSLoadTest, AnimationCyclesFourFramesAndStopsAfterTheLoad)
{
    notes.observe(dir->animationNotificationName(), dir.get());
    QList<int> frames;
    // The frame is read during delivery, since the state moves on with the next step. The address
    // of frames serves as the observer's identity, and the callback refers to this local, so it
    // must be removed before the test returns.
    KSNotificationCenter::privateCenter().addObserver(&frames, dir->animationNotificationName(), dir.get(),
                                                      [&](const KSNotification&) {
                                                          frames.append(dir->animationState());
                                                      });
    dir->validate();
    ASSERT_TRUE(ksSpinUntil([&] { return frames.size() >= 5; }, 8000));
    // The state starts at 0 and is advanced before it is announced, so the first frame seen is 1;
    // after 3 it wraps to 0.
    EXPECT_EQ(frames.mid(0, 5), QList<int>({1, 2, 3, 0, 1}));
    dir->setRepStatus(KSRepStatus::Known, false);
    const qsizetype seen = frames.size();
    ksSpinFor(2300);
    // The count was taken right after the load ended, so any later step that still posted would
    // raise it.
    EXPECT_EQ(frames.size(), seen);
    KSNotificationCenter::privateCenter().removeObserver(&frames);
}

TEST_F(KSLoadTest, PendingAnimationOfADestroyedRepDoesNothing)
{
    dir->validate();
    std::weak_ptr<KSFileRep> watch = dir;
    const QString key = fs.loadRequests.first().key;
    // The running operation also holds a reference. It has to end, and the root has to let go,
    // before the reset below can free the rep.
    dir->operationFinished(key, QVariant(), KSResultCode::Killed); // the entry lets go of it
    fs.rootRep()->removeRep(dir.get());
    dir.reset();
    EXPECT_TRUE(watch.expired());
    ksSpinFor(1300); // the step that was pending must not touch freed memory (ASan)
}

TEST(KSObserverTest, RegisterObserverFollowsTheShownRep)
{
    KSTestFileSystem fs;
    KSFileRepPtr a = ksAddChild(fs.rootRep(), KSFileType::Directory, "a");
    KSFileRepPtr b = ksAddChild(fs.rootRep(), KSFileType::Directory, "b");
    int calls = 0;
    // Only the address matters, as the identity under which the registrations are kept.
    const void* observer = &calls;
    // The last argument is the rep observed so far; null means there was none.
    fs.registerObserver(observer, a.get(), [&](const KSNotification&) { ++calls; }, nullptr);
    a->setRepStatus(KSRepStatus::Known);
    EXPECT_EQ(calls, 1);
    // Moving to b also ends the registration on a, so the next change of a is not counted.
    fs.registerObserver(observer, b.get(), [&](const KSNotification&) { ++calls; }, a.get());
    a->setRepStatus(KSRepStatus::Failed);
    EXPECT_EQ(calls, 1);
    b->setRepStatus(KSRepStatus::Known);
    EXPECT_EQ(calls, 2);
    // With no new rep, the call only ends the registration on b, and the callback's reference to
    // calls is no longer used.
    fs.registerObserver(observer, nullptr, nullptr, b.get());
    b->setRepStatus(KSRepStatus::Failed);
    EXPECT_EQ(calls, 2);
}

} // namespace
