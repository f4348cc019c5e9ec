// A directory of 100,000 entries: built, invalidated, replaced by new listings and torn
// down. Run under the address sanitizer this also proves that nothing leaks and that no
// back reference is used after what it points to is gone.
#include "KSModelTestSupport.h"

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "util/KSNotificationCenter.h"
#include "util/KSProcessEnd.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kEntries = 100000;

QString entryName(const char* prefix, int i)
{
    return QString::asprintf("%s%06d", prefix, i);
}

TEST(KSOwnershipTest, HundredThousandEntriesAreReplacedAndFreed)
{
    KSTestProcessPanel processes;
    std::vector<std::weak_ptr<KSFileRep>> firstListing;
    std::weak_ptr<KSFileRep> bigDirectory;
    {
        KSFileRepPtr heldByAViewer;
        KSTestFileSystem fs;
        KSFileRepPtr dir = fs.directoryForPath("/big");
        bigDirectory = dir;

        KSFileTable listing;
        listing.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            const int type = i % 100 == 0 ? KSFileType::Directory : KSFileType::PlainFile;
            KSFileRepPtr rep = KSFileRep::newWithType(type, entryName("f", i), &fs);
            rep->setFSize(i);
            listing.insert(rep->filename(), rep);
            firstListing.push_back(rep);
        }
        dir->setFileDict(std::move(listing));
        dir->setRepStatus(KSRepStatus::Known, false);
        ASSERT_EQ(dir->childCount(), kEntries);
        EXPECT_EQ(firstListing[42].lock()->parent(), dir.get());
        EXPECT_EQ(firstListing[500].lock()->fullPath(), "/big/f000500");
        heldByAViewer = firstListing[1].lock();

        dir->invalidateStatus();
        EXPECT_EQ(dir->repStatus(), KSRepStatus::Stale);
        EXPECT_EQ(firstListing[100].lock()->repStatus(), KSRepStatus::Stale); // a directory entry
        EXPECT_EQ(firstListing[101].lock()->repStatus(), KSRepStatus::Known); // a file entry

        // A listing of the same size: even entries kept, odd ones replaced by new names.
        KSFileTable second;
        second.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            if (i % 2 == 0) {
                KSFileRepPtr kept = firstListing[size_t(i)].lock();
                second.insert(kept->filename(), kept);
            } else {
                second.insert(entryName("n", i), KSFileRep::newWithType(KSFileType::PlainFile, entryName("n", i), &fs));
            }
        }
        dir->setFileDict(std::move(second));
        EXPECT_EQ(dir->childCount(), kEntries);
        EXPECT_TRUE(firstListing[3].expired());
        EXPECT_FALSE(firstListing[2].expired());
        // The one a viewer holds lives on, detached and as it was.
        EXPECT_EQ(heldByAViewer->parent(), nullptr);
        EXPECT_EQ(heldByAViewer->repStatus(), KSRepStatus::Known);

        // A smaller listing: the vanished half is deleted.
        KSFileTable third;
        for (int i = 0; i < kEntries / 2; ++i) {
            KSFileRepPtr kept = dir->fileWithName(entryName("f", 2 * i));
            ASSERT_TRUE(kept);
            third.insert(kept->filename(), kept);
        }
        KSFileRepPtr vanished = dir->fileWithName(entryName("n", 7));
        dir->setFileDict(std::move(third));
        EXPECT_EQ(dir->childCount(), kEntries / 2);
        EXPECT_EQ(vanished->repStatus(), KSRepStatus::Deleted);
        EXPECT_EQ(vanished->parent(), nullptr);
        // Viewers let go before their file system is freed.
        heldByAViewer.reset();
        vanished.reset();
    }
    EXPECT_TRUE(bigDirectory.expired());
    for (size_t i = 0; i < firstListing.size(); ++i)
        ASSERT_TRUE(firstListing[i].expired()) << i;
}

// A folder that goes away, as the last reference to it is dropped or as a new listing of
// its parent leaves it out, tells only those who observe: a child held and observed
// elsewhere learns it is deleted, the others go without a notification each.
TEST(KSOwnershipTest, AFolderGoingAwayPostsOnlyForObservedEntries)
{
    constexpr int kChildren = 10000;
    KSTestProcessPanel processes;
    KSNotificationCenter& center = KSNotificationCenter::privateCenter();
    for (const bool dropsTheLastReference : {true, false}) {
        SCOPED_TRACE(dropsTheLastReference ? "last reference dropped" : "left out of a new listing");
        KSTestFileSystem fs;
        KSFileRepPtr parent = fs.directoryForPath("/top");
        KSFileRepPtr dir = KSFileRep::newWithType(KSFileType::Directory, "big", &fs);
        KSFileTable children;
        children.reserve(kChildren);
        for (int i = 0; i < kChildren; ++i) {
            const int type = i % 10 == 0 ? KSFileType::Directory : KSFileType::PlainFile;
            KSFileRepPtr rep = KSFileRep::newWithType(type, entryName("c", i), &fs);
            children.insert(rep->filename(), rep);
        }
        dir->setFileDict(std::move(children));
        dir->setRepStatus(KSRepStatus::Known, false);
        if (!dropsTheLastReference) {
            KSFileTable top;
            top.insert(dir->filename(), dir);
            parent->setFileDict(std::move(top));
        }

        KSFileRepPtr shown = dir->fileWithName(entryName("c", 5));
        int told = 0;
        center.addObserver(&told, shown->changeNotificationName(), shown.get(),
                           [&](const KSNotification&) { ++told; });
        std::weak_ptr<KSFileRep> gone = dir;
        std::weak_ptr<KSFileRep> unshown = dir->fileWithName(entryName("c", 6));

        const quint64 before = center.postCount();
        dir.reset();
        if (!dropsTheLastReference)
            parent->setFileDict(KSFileTable()); // nobody observes the folder itself
        EXPECT_TRUE(gone.expired());
        EXPECT_TRUE(unshown.expired());
        EXPECT_EQ(told, 1);
        EXPECT_EQ(shown->repStatus(), KSRepStatus::Deleted);
        EXPECT_EQ(shown->parent(), nullptr);
        EXPECT_EQ(center.postCount() - before, 1u);
        center.removeObserver(&told);
        EXPECT_FALSE(center.isObserved(shown.get()));
        shown.reset();
    }
}

// A file system destroyed while the process ends leaves its tree to the end of the process
// (kestrel-cli after its command): no entry is freed or visited. At any other time the tree
// goes with it, and an entry held elsewhere no longer points at the gone file system.
TEST(KSOwnershipTest, AFileSystemDestroyedAsTheProcessEndsLeavesItsTreeToTheEnd)
{
    KSTestProcessPanel processes;
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "while the process ends" : "while it runs");
        std::weak_ptr<KSFileRep> directory;
        std::weak_ptr<KSFileRep> entry;
        KSFileRepPtr held;
        {
            KSTestFileSystem fs;
            KSFileRepPtr dir = fs.directoryForPath("/big");
            KSFileTable listing;
            for (int i = 0; i < 1000; ++i) {
                KSFileRepPtr rep = KSFileRep::newWithType(KSFileType::PlainFile, entryName("f", i), &fs);
                listing.insert(rep->filename(), rep);
                if (i == 7)
                    entry = rep;
                if (i == 8)
                    held = rep;
            }
            dir->setFileDict(std::move(listing));
            directory = dir;
            KSProcessEnd::setEnding(ending);
        }
        KSProcessEnd::setEnding(false);
        EXPECT_EQ(!directory.expired(), ending);
        EXPECT_EQ(!entry.expired(), ending);
        if (!ending)
            EXPECT_EQ(held->fsRep(), nullptr);
    }
}

} // namespace
