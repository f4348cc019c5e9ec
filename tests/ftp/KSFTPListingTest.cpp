// The FTP listing parser: every listing style's fields, the placing of dates without a
// year, the "." and ".." lines, the reuse of known entries, the in-place cutting server
// probing measures, and hostile listings.
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSFileSystemRep.h"
#include "support/KSScriptedAlertPanel.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSEntryName.h"
#include "util/KSLog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

namespace {

using Style = KSFTPListingStyle;

// A bare file system with "/" as separator and a single directory as its root, enough for the
// parser to look up and make reps by path. Several tests build a new one for each case, so that
// entries left by one listing cannot stand in for entries the next should have made.
class KSFTPTestFileSystem : public KSFileSystemRep {
public:
    KSFTPTestFileSystem()
    {
        setSeparatorString(QStringLiteral("/"));
        setSeparatorChar(QLatin1Char('/'));
        // The root rep is given a pointer to this file system, just as the parseData calls below
        // pass the file system the entries belong to.
        setRootRep(KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("/"), this));
    }
};

// "Now" is 14 March 2026, noon: the cut-off lies one day later.
const QDateTime kCutoff(QDate(2026, 3, 15), QTime(12, 0));

// GoogleTest builds a new fixture for each test, so changed options, a moved cut-off and the
// entries in fs do not reach the next test. Within one test they do persist: a second parse()
// reads into a directory that still holds what the first one left there.
class KSFTPListingTest : public ::testing::Test {
protected:
    // Lists text into dir (the root by default) in the given style.
    int parse(int style, const QByteArray& text, KSFileRep* dir = nullptr, const QString& path = QStringLiteral("/"),
              int opcode = KSOperationCode::LoadDirectory)
    {
        // Style and cut-off are overwritten on each call, so a test that wants another "now" must
        // set the cutoff member, not options.cutoff. Other options, such as ownerNameLength and
        // isKnownExtension, stay as the test last set them.
        options.style = style;
        options.cutoff = cutoff;
        // parseData takes its text by non-const reference and the line splitter writes NULs into
        // it, so it gets a copy. That lets a test pass the same listing twice.
        QByteArray data = text;
        return KSFTPFileRep::parseData(dir ? *dir : *fs.rootRep(), data, opcode, &fs, path, false, options);
    }
    // Gives a null pointer when the directory holds no such name, which is why tests assert the
    // result before they use its fields.
    KSFileRepPtr child(const QString& name, KSFileRep* dir = nullptr) const
    {
        return (dir ? dir : fs.rootRep().get())->fileWithName(name);
    }
    QStringList names(KSFileRep* dir = nullptr) const
    {
        QStringList list = (dir ? dir : fs.rootRep().get())->fileDict().keys();
        // Sorting makes the comparison independent of the table's key order. The sort is
        // case-sensitive, so capitals come first: "Stuff" stands before "a.txt" in the expected
        // lists.
        list.sort();
        return list;
    }
    // A subdirectory of the root with a parent, so that it is not the root.
    KSFileRepPtr subdirectory(const QString& name)
    {
        KSFileRepPtr dir = fs.directoryForPath(QStringLiteral("/") + name);
        // EXPECT, not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(dir);
        return dir;
    }

    // Being declared before fs, it is constructed first and destroyed last, so it is there for as
    // long as the file system is. It records the alerts, which the test of missing listings reads
    // back.
    KSScriptedAlertPanel alerts;
    KSFTPListingOptions options;
    // Copied into the options by parse(). Tests that place dates around New Year assign another
    // value here before they parse.
    QDateTime cutoff = kCutoff;
    KSFTPTestFileSystem fs;
};

// One line of ls -l output and the fields it must give. The types are the raw numbers fileType()
// returns: in the table below 1 is a directory, 100 a plain file, 107 an executable one, -1 a link
// and -8 a device. A size of -1 means that no size is known, as for directories, whose listed size
// is not taken over.
struct UnixCase {
    const char* line;
    const char* name;
    int type;
    double size;
    // Written in octal with the three special bits in front, so 07755 is 0755 with set-user,
    // set-group and sticky.
    int mode;
    const char* owner;
    const char* group;
    const char* linkTo;
    QDateTime date;
};

// Seconds are zero, since the ls -l and DOS dates carry none. Tests of styles that list seconds
// build their QDateTime themselves.
QDateTime at(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

// Checks the whole set of fields for one line at a time, in a style that expects no total line.
// The table covers the variants of single columns: glued link counts, a missing group or link
// count, device numbers in place of a size, and suffixes such as "/", "*" and "+".
TEST_F(KSFTPListingTest, UnixLinesGiveEveryField)
{
    // How some values come about: a small "s" or "t" means special bit plus execute, a capital one
    // the special bit alone, so "rwSr-Sr-T" is 07644 and the file is no executable. "drwxrwx"
    // lacks its last triplet, which counts as 0, giving 0770. "Oct 12 10:30" would lie after the
    // cut-off of 15 March 2026 if put in 2026 and so becomes 2025, while "Mar 10 10:30" stays in
    // 2026.
    const UnixCase cases[] = {
        {"-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt", "notes.txt", 100, 1234, 0644, "owner",
         "staff", "", at(2025, 10, 12, 10, 30)},
        {"drwxr-xr-x   2 owner    staff         512 Oct 12  1997 Docs/", "Docs", 1, -1, 0755, "owner", "staff", "",
         at(1997, 10, 12)},
        {"lrwxrwxrwx   1 owner    staff          11 Mar 10 10:30 lib -> /usr/lib/", "lib", -1, 11, 0777, "owner",
         "staff", "/usr/lib", at(2026, 3, 10, 10, 30)},
        {"crw-rw-rw-   1 root     sys       11, 42 Oct 12 10:30 tty", "tty", -8, 0, 0666, "root", "sys", "",
         at(2025, 10, 12, 10, 30)},
        {"brw-rw----   1 root     disk       8,   0 Jan  1  2020 sda", "sda", -8, 0, 0660, "root", "disk", "",
         at(2020, 1, 1)},
        {"crw-------   1 root     root       1, 0x1f Jan  1  2020 hex", "hex", -8, 0, 0600, "root", "root", "",
         at(2020, 1, 1)},
        {"-rwxr-x--x   1 owner    staff          99 Feb  3 09:05 run.sh*", "run.sh", 107, 99, 0751, "owner", "staff",
         "", at(2026, 2, 3, 9, 5)},
        {"-rw-r--r--   1 owner    staff        2048 Feb  3 09:05 name with  spaces.txt", "name with  spaces.txt", 100,
         2048, 0644, "owner", "staff", "", at(2026, 2, 3, 9, 5)},
        {"-rw-r--r--   1 owner          77 Jan  5  2024 nogroup.txt", "nogroup.txt", 100, 77, 0644, "owner", "", "",
         at(2024, 1, 5)},
        {"-rw-r--r--+  1 owner    staff           5 Jan  5  2024 acl.txt", "acl.txt", 100, 5, 0644, "owner", "staff", "",
         at(2024, 1, 5)},
        {"-rwsr-sr-t   1 root     root           10 Jan  5  2024 suid", "suid", 107, 10, 07755, "root", "root", "",
         at(2024, 1, 5)},
        {"-rwSr-Sr-T   1 root     root           10 Jan  5  2024 suid2", "suid2", 100, 10, 07644, "root", "root", "",
         at(2024, 1, 5)},
        {"drwxr-xr-x123 owner    staff        4096 Jan  5  2024 many", "many", 1, -1, 0755, "owner", "staff", "",
         at(2024, 1, 5)},
        {"-rw-r--r--   1 owner    staff           0 Feb 29  2024 leap", "leap", 100, 0, 0644, "owner", "staff", "",
         at(2024, 2, 29)},
        {"drwxrwx   2 owner    staff        4096 Jul 28 02:41 seven", "seven", 1, -1, 0770, "owner", "staff", "",
         at(2025, 7, 28, 2, 41)},
        // No link count: the owner is read whole.
        {"-rw-r--r-- ftp ftp 528 Nov 01  2007 nolinks", "nolinks", 100, 528, 0644, "ftp", "ftp", "", at(2007, 11, 1)},
    };
    for (const UnixCase& c : cases) {
        // Adds the listing line to the message of a failure below, which otherwise would not tell
        // which case of the loop it came from.
        SCOPED_TRACE(c.line);
        KSFTPTestFileSystem local;
        options.style = Style::UnixWithoutTotal;
        options.cutoff = cutoff;
        QByteArray data = QByteArray(c.line) + "\r\n";
        // The result 1 means that the listing was read. It does not say that the line gave an
        // entry, so the child count is checked next.
        ASSERT_EQ(KSFTPFileRep::parseData(*local.rootRep(), data, 3, &local, QStringLiteral("/"), false, options), 1);
        ASSERT_EQ(local.rootRep()->childCount(), 1);
        const KSFileRepPtr rep = local.rootRep()->fileWithName(QString::fromUtf8(c.name));
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->filename(), QString::fromUtf8(c.name));
        EXPECT_EQ(rep->fileType(), c.type);
        EXPECT_EQ(rep->fSize(), c.size);
        EXPECT_EQ(rep->permissions(), c.mode);
        EXPECT_EQ(rep->fileOwner(), QString::fromUtf8(c.owner));
        EXPECT_EQ(rep->fileGroup(), QString::fromUtf8(c.group));
        // The target is stored without a slash at its end: "/usr/lib/" in the listing becomes
        // "/usr/lib".
        EXPECT_EQ(rep->linkTo(), QString::fromUtf8(c.linkTo));
        EXPECT_EQ(rep->modifyDate(), c.date);
        EXPECT_EQ(rep->parent(), local.rootRep().get());
    }
}

TEST_F(KSFTPListingTest, NoPermissionLettersGiveNoModeBitsInEveryUnixStyle)
{
    // "----------" is a file nobody may read: it is shown so, not as readable and writable.
    ASSERT_EQ(parse(Style::UnixWithoutTotal, "----------   1 owner    staff          10 Jan  5  2024 bare\r\n"), 1);
    ASSERT_TRUE(child("bare"));
    EXPECT_EQ(child("bare")->permissions(), 0);
    // This reads into the root that already holds "bare" from the call above, now in the style
    // that needs a total line. The mode must come out as 0 from this path as well.
    ASSERT_EQ(parse(Style::UnixWithTotal, "total 1\r\n----------   1 owner    staff          10 Jan  5  2024 bare\r\n"), 1);
    ASSERT_TRUE(child("bare"));
    EXPECT_EQ(child("bare")->permissions(), 0);
}

// In the styles that expect a "total" line, its absence is how a failed listing is told from a
// good one: parseData then returns 2 instead of 1 and leaves the directory's entries as they were.
TEST_F(KSFTPListingTest, TotalLineIsSkippedAndAReplyWithoutOneIsTheServersComplaint)
{
    const QByteArray lines = "drwxr-xr-x   2 owner    staff         512 Oct 12  1997 Docs\r\n"
                             "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n";
    // Both styles follow the same rule, so both are run through the same two listings.
    for (int style : {int(Style::UnixWithTotal), int(Style::MacWebTen)}) {
        ASSERT_EQ(parse(style, "total 12\r\n" + lines), 1);
        EXPECT_EQ(names(), QStringList({"Docs", "notes.txt"}));
        // A banner before the total line is passed over.
        ASSERT_EQ(parse(style, "220-Welcome\r\ntotal 12\r\n" + lines), 1);
        EXPECT_EQ(names(), QStringList({"Docs", "notes.txt"}));
    }
    // The server's error text: the children stay, the status records the failure.
    const KSFileRepPtr pub = subdirectory("pub");
    // Fills the directory first, so that the failing listing below has children it could wrongly
    // remove.
    ASSERT_EQ(parse(Style::UnixWithTotal, "total 12\r\n" + lines, pub.get(), QStringLiteral("/pub")), 1);
    // Set to a state other than Unreadable, so that the later check can only pass if the failing
    // parse changed it.
    pub->setRepStatus(KSRepStatus::Known, false);
    // Readable entry lines follow the complaint, yet without a total line the result is still 2.
    EXPECT_EQ(parse(Style::UnixWithTotal, "/pub: Permission denied\r\n" + lines, pub.get(), QStringLiteral("/pub")), 2);
    EXPECT_EQ(names(pub.get()), QStringList({"Docs", "notes.txt"}));
    EXPECT_EQ(pub->repStatus(), KSRepStatus::Unreadable);
}

// A date without a year goes into the latest year that does not carry it past the cut-off. With
// the cut-off at 1 January 2027, 10:00, "Jan  1 09:00" still fits into 2027, but "Jan  2 00:00"
// would lie 14 hours beyond it and so falls in 2026.
TEST_F(KSFTPListingTest, DatesWithoutAYearFallInTheTwelveMonthsBeforeTheCutOff)
{
    struct Case {
        QDateTime cutoff;
        const char* date;
        QDateTime expected;
    };
    // The cut-off lies one day after the moment of listing, so a server whose clock runs a few
    // hours ahead does not get its newest files dated a year back. The last case lies years beyond
    // the cut-off and must stay there, because the rule applies to dates without a year.
    const Case cases[] = {
        // Listed on 31 December 2026 at 10:00.
        {at(2027, 1, 1, 10), "Dec 31 23:59", at(2026, 12, 31, 23, 59)},
        {at(2027, 1, 1, 10), "Jan  1 09:00", at(2027, 1, 1, 9, 0)}, // a clock a few hours ahead
        {at(2027, 1, 1, 10), "Jan  2 00:00", at(2026, 1, 2, 0, 0)},
        // Listed on 1 January 2027 at 10:00.
        {at(2027, 1, 2, 10), "Dec 31 23:59", at(2026, 12, 31, 23, 59)},
        {at(2027, 1, 2, 10), "Jan  1 08:00", at(2027, 1, 1, 8, 0)},
        {at(2027, 1, 2, 10), "Dec 31  2030", at(2030, 12, 31)}, // a year given is taken as it stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // Goes through the fixture member because parse() copies it into the options.
        cutoff = c.cutoff;
        const QByteArray line = QByteArray("-rw-r--r--   1 owner    staff           1 ") + c.date + " f\r\n";
        ASSERT_EQ(parse(Style::UnixWithoutTotal, line), 1);
        // From the second case on, "f" is already known from the case before, so this also shows
        // that a new listing replaces an entry's old date.
        ASSERT_TRUE(child("f"));
        EXPECT_EQ(child("f")->modifyDate(), c.expected);
    }
}

// The "." line carries the mode, owner and group of the directory being listed, and these are
// copied to its rep. Name and type are left alone, and neither "." nor ".." becomes an entry.
TEST_F(KSFTPListingTest, DotLineDescribesTheListedDirectoryAndDotDotIsSkipped)
{
    const KSFileRepPtr pub = subdirectory("pub");
    const QByteArray listing = "drwxr-x---   5 ftpadmin ftpgroup      4096 Jan  5  2024 .\r\n"
                               "drwxr-xr-x  20 root     root          4096 Jan  5  2024 ..\r\n"
                               "-rw-r--r--   1 owner    staff           7 Jan  5  2024 file\r\n";
    ASSERT_EQ(parse(Style::UnixWithoutTotal, listing, pub.get(), QStringLiteral("/pub")), 1);
    EXPECT_EQ(names(pub.get()), QStringList({"file"}));
    // From "drwxr-x---": 7 for the owner, 5 for the group, 0 for the rest.
    EXPECT_EQ(pub->permissions(), 0750);
    EXPECT_EQ(pub->fileOwner(), QStringLiteral("ftpadmin"));
    EXPECT_EQ(pub->fileGroup(), QStringLiteral("ftpgroup"));
    // The rep must not be renamed to "." by the line that describes it.
    EXPECT_EQ(pub->filename(), QStringLiteral("pub"));
    EXPECT_EQ(pub->fileType(), KSFileType::Directory);

    // In the root the line "." changes nothing.
    const KSFileRepPtr root = fs.rootRep();
    // Mode and owner are set to values the listing does not contain (it says 0750 and ftpadmin),
    // so a change by the "." line would show.
    root->setPermissions(0711);
    root->setFileOwner(QStringLiteral("before"));
    ASSERT_EQ(parse(Style::UnixWithoutTotal, listing), 1);
    EXPECT_EQ(root->permissions(), 0711);
    EXPECT_EQ(root->fileOwner(), QStringLiteral("before"));
    EXPECT_EQ(names(), QStringList({"file"}));
}

// Follows three entries through two listings. Comparing the pointers, not just the names, shows
// that an entry listed again is updated in place, which matters to code that holds on to a rep
// across a reload.
TEST_F(KSFTPListingTest, KnownEntriesKeepTheirObjectsAndNewDirectoriesAreStale)
{
    const QByteArray first = "drwxr-xr-x   2 owner    staff         512 Oct 12  1997 Docs/\r\n"
                             "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n"
                             "-rw-r--r--   1 owner    staff           1 Oct 12 10:30 gone.txt\r\n";
    ASSERT_EQ(parse(Style::UnixWithoutTotal, first), 1);
    // These pointers keep the reps alive after the second listing, so that even the dropped one
    // can be asked for its status.
    const KSFileRepPtr docs = child("Docs");
    const KSFileRepPtr notes = child("notes.txt");
    const KSFileRepPtr gone = child("gone.txt");
    ASSERT_TRUE(docs && notes && gone);
    // A directory found in a listing is Stale because its own contents have not been read yet. A
    // file has no contents to list and is Known at once.
    EXPECT_EQ(docs->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(notes->repStatus(), KSRepStatus::Known);
    // The directory is the file system's rep of its path.
    EXPECT_EQ(fs._directoryForPath(QStringLiteral("/Docs")), docs);

    // Stands for a folder whose contents have been loaded in the meantime. The second listing must
    // not set it back to Stale.
    docs->setRepStatus(KSRepStatus::Known, false);
    const QByteArray second = "drwxr-xr-x   3 owner    staff         512 Oct 12  1997 Docs/\r\n"
                              "-rw-r--r--   1 owner    staff        4321 Oct 12 10:30 notes.txt\r\n";
    ASSERT_EQ(parse(Style::UnixWithoutTotal, second), 1);
    EXPECT_EQ(child("Docs"), docs);
    EXPECT_EQ(docs->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(child("notes.txt"), notes);
    // The same object now has the new size, 4321 in place of 1234.
    EXPECT_EQ(notes->fSize(), 4321);
    EXPECT_FALSE(child("gone.txt"));
    // Absent from the new listing means deleted on the server: the entry leaves the table and its
    // rep is marked, so that other holders can tell.
    EXPECT_EQ(gone->repStatus(), KSRepStatus::Deleted);
}

// A folder line whose name the directory did not hold gets the rep the file system's tree
// has (or makes) for its path: a new folder where the listed path leads to the directory,
// the home folder's own rep, and the tree's rep where the path leads elsewhere.
TEST_F(KSFTPListingTest, NewFolderLinesGetTheTreesRepOfTheirPath)
{
    struct Case {
        const char* label;
        const char* dirPath;    // where the listed directory is in the tree
        const char* listedPath; // the path the listing is read as
        const char* home;       // the file system's home folder, or empty
        const char* name;       // the folder line's name
        const char* treePath;   // where the tree keeps the rep the entry must be
        bool isHome;
    };
    // In the "/mirror" case the listing is read into the rep of "/pub" but under another path. The
    // entry must then be the tree's rep of "/mirror/incoming", although it stands in the table of
    // "/pub" and has that directory as its parent.
    const Case cases[] = {
        {"a folder below a subdirectory", "/pub", "/pub", "", "incoming", "/pub/incoming", false},
        {"a folder below the root", "/", "/", "", "pub", "/pub", false},
        {"the home folder below its parent", "/home", "/home", "/home/ann", "ann", "/home/ann", true},
        {"the home folder below the root", "/", "/", "/ann", "ann", "/ann", true},
        {"a neighbour of the home folder", "/home", "/home", "/home/ann", "bob", "/home/bob", false},
        {"a listed path that leads elsewhere", "/pub", "/mirror", "", "incoming", "/mirror/incoming", false},
        {"a listed path with a separator at its end", "/pub", "/pub/", "", "incoming", "/pub/incoming", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KSFTPTestFileSystem tree;
        // Stays null in the cases without a home folder, so that the comparison with the entry
        // further down gives false for them.
        KSFileRepPtr home;
        if (*c.home) {
            // Looking up the path makes the rep and places it below its parent. The first listing
            // then has to take it out of the parent's table again.
            home = tree.directoryForPath(QString::fromLatin1(c.home));
            tree.setHomePath(QString::fromLatin1(c.home));
            tree.setHomeDirectoryRep(home);
        }
        const KSFileRepPtr dir = tree.directoryForPath(QString::fromLatin1(c.dirPath));
        ASSERT_TRUE(dir);
        options.style = Style::UnixWithoutTotal;
        options.cutoff = cutoff;
        // A first listing without the folder: the directory's table no longer holds it (the
        // home folder then lives on in the file system alone).
        QByteArray data = "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n";
        // Its purpose is the state it leaves behind: a directory table without the folder. The
        // next line asserts that state, since otherwise the second listing would find the entry in
        // the table and the lookup by path would not be tested.
        ASSERT_EQ(KSFTPFileRep::parseData(*dir, data, KSOperationCode::LoadDirectory, &tree,
                                          QString::fromLatin1(c.listedPath), false, options),
                  1);
        ASSERT_FALSE(dir->fileWithName(QString::fromLatin1(c.name)));
        // The buffer is filled anew because the first parse was free to cut it up in place.
        data = "drwxr-xr-x   2 owner    staff         512 Oct 12  1997 " + QByteArray(c.name)
            + "\r\n-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n";
        ASSERT_EQ(KSFTPFileRep::parseData(*dir, data, KSOperationCode::LoadDirectory, &tree,
                                          QString::fromLatin1(c.listedPath), false, options),
                  1);
        const KSFileRepPtr entry = dir->fileWithName(QString::fromLatin1(c.name));
        ASSERT_TRUE(entry);
        // The entry must be the very rep the tree gives for the path. Were it a second rep of the
        // same folder, a change made through one would not be seen through the other.
        EXPECT_EQ(entry, tree._directoryForPath(QString::fromLatin1(c.treePath)));
        EXPECT_EQ(entry == home, c.isHome);
        // The listing says just "d" for the home folder too, so its special type must come from
        // the rep that is reused. The casts give both branches the same type.
        EXPECT_EQ(entry->fileType(), c.isHome ? int(KSFileType::HomeDirectory) : int(KSFileType::Directory));
        // Every entry points back at the listed directory.
        for (const KSFileRepPtr& rep : dir->fileDict())
            EXPECT_EQ(rep->parent(), dir.get()) << rep->filename().toStdString();
        tree.setRootRep(nullptr);
    }
}

// A listing read again keeps the entries it lists pointing at their directory, and the ones
// it drops point nowhere.
TEST_F(KSFTPListingTest, EntriesOfANewTablePointAtTheirDirectoryAndDroppedOnesAtNone)
{
    const KSFileRepPtr dir = subdirectory(QStringLiteral("pub"));
    const QByteArray first = "drwxr-xr-x   2 owner    staff         512 Oct 12  1997 incoming\r\n"
                             "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n"
                             "-rw-r--r--   1 owner    staff           1 Oct 12 10:30 gone.txt\r\n";
    ASSERT_EQ(parse(Style::UnixWithoutTotal, first, dir.get(), QStringLiteral("/pub")), 1);
    // Held here so that the rep outlives its removal from the table and its parent can still be
    // checked.
    const KSFileRepPtr gone = child(QStringLiteral("gone.txt"), dir.get());
    ASSERT_TRUE(gone);
    for (const KSFileRepPtr& rep : dir->fileDict())
        EXPECT_EQ(rep->parent(), dir.get());
    // One listing with the three possible fates: incoming and notes.txt are kept, gone.txt is
    // dropped, new.txt is added.
    const QByteArray second = "drwxr-xr-x   2 owner    staff         512 Oct 12  1997 incoming\r\n"
                              "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n"
                              "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 new.txt\r\n";
    ASSERT_EQ(parse(Style::UnixWithoutTotal, second, dir.get(), QStringLiteral("/pub")), 1);
    EXPECT_EQ(names(dir.get()), QStringList({"incoming", "new.txt", "notes.txt"}));
    for (const KSFileRepPtr& rep : dir->fileDict())
        EXPECT_EQ(rep->parent(), dir.get());
    // The parent is a plain pointer. A dropped rep that kept it would go on pointing at a
    // directory that no longer lists it, and that may go away before the rep does.
    EXPECT_EQ(gone->parent(), nullptr);
}

// An owner with a blank in it makes one word too many before the size, so splitting at blanks
// cannot tell owner from group. A known column width settles it: the first 8 characters are "John
// Doe" and the group begins after them.
TEST_F(KSFTPListingTest, FixedWidthOwnerIsReadWhenTheOwnerRunsIntoTheGroup)
{
    const QByteArray line = "-rw-r--r--   1 John Doe staff        1234 Oct 12  1998 f.txt\r\n";
    // Stays in force for later calls, as parse() does not reset it, hence the explicit 0 further
    // down.
    options.ownerNameLength = 8;
    ASSERT_EQ(parse(Style::UnixWithoutTotal, line), 1);
    ASSERT_TRUE(child("f.txt"));
    EXPECT_EQ(child("f.txt")->fileOwner(), QStringLiteral("John Doe"));
    EXPECT_EQ(child("f.txt")->fileGroup(), QStringLiteral("staff"));
    EXPECT_EQ(child("f.txt")->fSize(), 1234);
    // Without a known column width the line cannot be read and is passed over.
    options.ownerNameLength = 0;
    // The second line shows that an unreadable line does not end the parse. "f.txt" from the first
    // listing is gone as well, since the line naming it was not read this time.
    ASSERT_EQ(parse(Style::UnixWithoutTotal, line + "-rw-r--r--   1 owner    staff           1 Oct 12  1998 ok\r\n"), 1);
    EXPECT_EQ(names(), QStringList({"ok"}));
}

// Works on the tokenizer directly, without parseData, because the positions of the cut fields in
// the buffer are what counts here: they give the column widths. The pointer steps below rely on
// each field being ended by one NUL that replaces the character after it.
TEST_F(KSFTPListingTest, ProbingFindsTheFieldsCutInPlace)
{
    QByteArray data = "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n";
    options.style = Style::UnixWithoutTotal;
    const KSFTPListingParser parser(options);
    KSFTPListingLine line;
    // data() gives writable memory that tokenizeLine changes, so the buffer holds the cut fields
    // after the call, not the original line.
    char* start = data.data();
    char* next = parser.tokenizeLine(start, start + data.size(), line);
    // Points at the line feed itself and not past it, so a caller that goes on to the next line
    // has to step over it.
    ASSERT_EQ(next, start + data.size() - 1); // the line feed
    // Permissions, link count, owner, group, size and date each end in a NUL.
    EXPECT_STREQ(start, "-rw-r--r--");
    // The permissions take 10 characters and their NUL one more, so the search for the next field
    // starts at offset 11. Blanks beyond the first one after a field are left in place and must be
    // skipped.
    const char* linkCount = start + 11;
    while (*linkCount == ' ')
        ++linkCount;
    EXPECT_STREQ(linkCount, "1");
    // One digit and its NUL.
    const char* owner = linkCount + 2;
    EXPECT_STREQ(owner, "owner");
    const char* group = owner + std::strlen(owner) + 1;
    while (*group == ' ')
        ++group;
    EXPECT_STREQ(group, "staff");
    // "owner" has 5 characters and 4 blanks follow, one of them now the NUL, so the group starts 9
    // characters on. This difference works as a column width because cutting in place moves
    // nothing.
    EXPECT_EQ(group - owner, 9); // the owner column's width
    // "staff" and its NUL take 6 characters. The size is right-aligned, so blanks still stand
    // before it.
    const char* size = group + 6;
    while (*size == ' ')
        ++size;
    EXPECT_STREQ(size, "1234");
    // Four digits and a NUL lead to the date, which stays one field with its inner blanks.
    EXPECT_STREQ(size + 5, "Oct 12 10:30");
    // The date starts at 5 and takes 12 characters and a NUL, so the name starts at 18. That it
    // compares equal shows that the carriage return has been cut off too.
    EXPECT_STREQ(size + 18, "notes.txt");
}

// The date is month first, and the name is the whole rest of the line, blanks included. Two-digit
// years are spread over two centuries: 98 gives 1998, while 00 and 69 give 2000 and 2069.
TEST_F(KSFTPListingTest, DosLinesGiveFoldersFilesAndTwoDigitYears)
{
    const QByteArray listing = "10-12-98  10:30AM       <DIR>          Stuff\r\n"
                               "10-12-98  10:30PM                 1234 a.txt\r\n"
                               "01-02-00  12:05AM                    0 y2k.txt\r\n"
                               "03-04-2019  09:00AM       <DIR>          Four digit year\r\n"
                               "07-04-69  12:00PM                   17 Program Files (x86).ini\r\n";
    ASSERT_EQ(parse(Style::DOS, listing), 1);
    EXPECT_EQ(names(), QStringList({"Four digit year", "Program Files (x86).ini", "Stuff", "a.txt", "y2k.txt"}));
    EXPECT_EQ(child("Stuff")->fileType(), 1);
    EXPECT_EQ(child("Stuff")->fSize(), -1);
    EXPECT_EQ(child("Stuff")->modifyDate(), at(1998, 10, 12, 10, 30));
    EXPECT_EQ(child("a.txt")->fileType(), 100);
    EXPECT_EQ(child("a.txt")->fSize(), 1234);
    // DOS lines carry no permissions, so files get read and write for everyone.
    EXPECT_EQ(child("a.txt")->permissions(), 0666);
    EXPECT_EQ(child("a.txt")->modifyDate(), at(1998, 10, 12, 22, 30));
    // On the 12-hour clock 12:05AM is five past midnight, hour 0, whereas 12:00PM in the last line
    // of the listing stays at hour 12.
    EXPECT_EQ(child("y2k.txt")->modifyDate(), at(2000, 1, 2, 0, 5));
    EXPECT_EQ(child("Four digit year")->modifyDate(), at(2019, 3, 4, 9, 0));
    EXPECT_EQ(child("Program Files (x86).ini")->modifyDate(), at(2069, 7, 4, 12, 0));
}

// Name and extension stand in columns of their own and are trimmed and joined with a dot. When the
// extension column is blank the dot is left out too, so "NOEXT" stays as it is.
TEST_F(KSFTPListingTest, FixedColumnLinesJoinNameAndExtension)
{
    //        base(9)  ext(10)    from column 20
    const QByteArray listing = "README   TXT        VOL1 RW 12 10/12/98  10:30:15\r\n"
                               "NOEXT               VOL1 RW 1 01/02/03  23:59:59\r\n";
    ASSERT_EQ(parse(Style::FixedColumns, listing), 1);
    EXPECT_EQ(names(), QStringList({"NOEXT", "README.TXT"}));
    const KSFileRepPtr readme = child("README.TXT");
    // The number before the date counts blocks of 512 bytes: 12 blocks are 6144 bytes.
    EXPECT_EQ(readme->fSize(), 12 * 512);
    EXPECT_EQ(readme->fileType(), 100);
    EXPECT_EQ(readme->permissions(), 0666);
    EXPECT_EQ(readme->modifyDate(), QDateTime(QDate(1998, 10, 12), QTime(10, 30, 15)));
    EXPECT_EQ(child("NOEXT")->modifyDate(), QDateTime(QDate(2003, 1, 2), QTime(23, 59, 59)));
}

// An entry starts with a name and a version after ";", and its fields may follow on the next line
// when the name is long. The version is cut off, and a ".DIR" ending is cut off as well and makes
// the entry a folder. Header, total line and the entry that has an error message in place of its
// fields give nothing.
TEST_F(KSFTPListingTest, VmsEntriesBecomeFilesAndFoldersWithOwnerAndProtections)
{
    const QByteArray listing = "\r\nDirectory DISK$USER:[JOE]\r\n\r\n"
                               "LOGIN.COM;3            2/3      12-OCT-1998 10:30:15  [STAFF,JOE]  (RWED,RWED,RE,)\r\n"
                               "PROJECTS.DIR;1         1/3       5-JAN-2001 09:00  [JOE]  (RWE,RWE,RE,E)\r\n"
                               "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;12\r\n"
                               "                      14/15      1-FEB-1999 23:59  [JOE]  (RWED,RWED,,)\r\n"
                               "SECRET.DAT;1   %RMS-E-PRV, insufficient privilege or file protection violation\r\n"
                               "\r\nTotal of 4 files, 17/21 blocks.\r\n";
    ASSERT_EQ(parse(Style::VMS, listing), 1);
    EXPECT_EQ(names(), QStringList({"A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT", "LOGIN.COM", "PROJECTS"}));
    const KSFileRepPtr login = child("LOGIN.COM");
    EXPECT_EQ(login->fileType(), 100);
    // Of "2/3" the first number counts: 2 blocks of 512 bytes.
    EXPECT_EQ(login->fSize(), 1024);
    EXPECT_EQ(login->fileOwner(), QStringLiteral("STAFF,JOE"));
    // The protections come in four groups, and the mode matches the last three: RWED gives 7, RE
    // gives 5 and the empty group 0. D adds no bit, as RWED and RWE both give 7.
    EXPECT_EQ(login->permissions(), 0750);
    EXPECT_EQ(login->modifyDate(), QDateTime(QDate(1998, 10, 12), QTime(10, 30, 15)));
    const KSFileRepPtr projects = child("PROJECTS");
    EXPECT_EQ(projects->fileType(), 1);
    EXPECT_EQ(projects->permissions(), 0751);
    EXPECT_EQ(projects->repStatus(), KSRepStatus::Stale);
    const KSFileRepPtr wrapped = child("A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT");
    // The size stands on the line after the name, so this also proves that the two lines were
    // joined into one entry.
    EXPECT_EQ(wrapped->fSize(), 14 * 512);
    EXPECT_EQ(wrapped->modifyDate(), at(1999, 2, 1, 23, 59));
    EXPECT_EQ(wrapped->permissions(), 0700);
}

// Here the lines are laid out as in UNIX, with a header before them and versions on the names. The
// version is cut off, but unlike in the plain VMS style "SUB.DIR" keeps its ending.
TEST_F(KSFTPListingTest, VmsServerWithUnixLinesDropsHeaderAndVersions)
{
    const QByteArray listing = "\r\nDISK$USER:[JOE]\r\n"
                               "-rw-r--r--   1 owner    staff        1234 Oct 12  1998 FILE.TXT;3\r\n"
                               "drwxr-xr-x   1 owner    staff         512 Oct 12  1998 SUB.DIR;1\r\n";
    ASSERT_EQ(parse(Style::VMSUnixLike, listing), 1);
    EXPECT_EQ(names(), QStringList({"FILE.TXT", "SUB.DIR"}));
    EXPECT_EQ(child("FILE.TXT")->fSize(), 1234);
}

TEST_F(KSFTPListingTest, MacintoshNamesOnlyAndFolderColumnStyles)
{
    // The last line, "x" with a bare line feed, is just two bytes long and lacks the carriage
    // return. It checks that neither keeps a line from being read.
    ASSERT_EQ(parse(Style::MacNamesOnly, "Folder A/\r\nfile.txt\r\nx\n"), 1);
    EXPECT_EQ(names(), QStringList({"Folder A", "file.txt", "x"})); // the short last line too
    EXPECT_EQ(child("Folder A")->fileType(), 1);
    EXPECT_EQ(child("file.txt")->fileType(), 100);
    // A list of names tells no size and no date, so the entry reports both as unknown instead of 0
    // and some default day.
    EXPECT_EQ(child("file.txt")->fSize(), -1);
    EXPECT_FALSE(child("file.txt")->modifyDate().isValid());

    // In this style the word "folder" takes the place of columns that a file line fills with
    // numbers, so the two kinds of line have to be read differently.
    const QByteArray folders = "drwxrwxrwx               folder         12 Oct 12 10:30 Projects\r\n"
                               "-rw-r--r--      0     1234     1234 Oct 12  1998 Read Me\r\n";
    ASSERT_EQ(parse(Style::MacFolderColumn, folders), 1);
    EXPECT_EQ(names(), QStringList({"Projects", "Read Me"}));
    EXPECT_EQ(child("Projects")->fileType(), 1);
    EXPECT_EQ(child("Projects")->modifyDate(), at(2025, 10, 12, 10, 30));
    EXPECT_EQ(child("Read Me")->fSize(), 1234);
    EXPECT_EQ(child("Read Me")->permissions(), 0644);
}

TEST_F(KSFTPListingTest, NamesAboveAsciiAreDecodedWithTheHostsEncoding)
{
    fs.setCharacterEncoding(KSCharacterEncoding::MacOSRoman);
    ASSERT_EQ(fs.characterEncoding(), unsigned(KSCharacterEncoding::MacOSRoman));
    // Byte 0x8E is an e with an acute accent in Mac OS Roman. Read as Latin-1 it would be a
    // control code, so the lookup below succeeds only with the right encoding.
    ASSERT_EQ(parse(Style::MacNamesOnly, "caf\x8e.txt\r\nplain\r\n"), 1);
    const KSFileRepPtr cafe = child(QStringLiteral("caf\u00e9.txt"));
    ASSERT_TRUE(cafe);
    // The flag follows the name as the server sent it: set for a name with a byte above 127, clear
    // for pure ASCII.
    EXPECT_TRUE(cafe->isUpperAscii());
    EXPECT_FALSE(child("plain")->isUpperAscii());
}

// Tells an empty listing from one that never came. An empty one is a valid answer and clears the
// directory, while a missing one returns 0, raises an alert and leaves the entries alone.
TEST_F(KSFTPListingTest, ShortAndMissingListings)
{
    ASSERT_EQ(parse(Style::MacNamesOnly, "a\r\nb\r\n"), 1);
    ASSERT_EQ(fs.rootRep()->childCount(), 2);
    // The style expects a total line, but a text this short is taken as an empty directory before
    // that rule applies, so the result is 1 and not 2.
    EXPECT_EQ(parse(Style::UnixWithTotal, "\r\n\r\n"), 1); // four bytes or fewer: empty
    EXPECT_EQ(fs.rootRep()->childCount(), 0);

    ASSERT_EQ(parse(Style::MacNamesOnly, "a\r\nb\r\n"), 1);
    // A null QByteArray, which stands for a listing that could not be had.
    QByteArray none;
    EXPECT_EQ(KSFTPFileRep::parseData(*fs.rootRep(), none, 3, &fs, QStringLiteral("/"), false, options), 0);
    EXPECT_EQ(fs.rootRep()->childCount(), 2);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Internal Error"));
    EXPECT_TRUE(alerts.alerts[0].message.startsWith(QStringLiteral("Failed to load ")));
}

// Listing a link is how its kind is found out. A server that lists a single file answers with that
// file's line and no total line, so the link leads to a file and the result is 0. A total line
// shows a directory.
TEST_F(KSFTPListingTest, ListingALinkTellsWhetherItLeadsToAFolder)
{
    const KSFileRepPtr link = subdirectory("lib");
    // Starts from a link of unknown kind, as the answer is what decides it.
    link->setFileType(KSFileType::UnknownLink);
    EXPECT_EQ(parse(Style::UnixWithTotal, "-rw-r--r--   1 o  g  1 Oct 12  1998 /lib\r\n", link.get(),
                    QStringLiteral("/lib"), KSOperationCode::LoadLinkTarget),
              0);
    EXPECT_EQ(link->fileType(), KSFileType::FileLink);
    // Run on the same rep, which by now is a FileLink, so a later answer must be able to overrule
    // an earlier one.
    EXPECT_EQ(parse(Style::UnixWithTotal, "total 0\r\n-rw-r--r--   1 o g 1 Oct 12  1998 x\r\n", link.get(),
                    QStringLiteral("/lib"), KSOperationCode::LoadLinkTarget),
              1);
    EXPECT_EQ(link->fileType(), KSFileType::Directory);
}

TEST_F(KSFTPListingTest, PackagesAreMarkedFromTheExtensionOnTheMainThreadOnly)
{
    QStringList asked;
    // The callback records what it is asked, so the test can check which names reach it as well as
    // what comes of the answer. It refers to the local list, which has to exist for as long as the
    // options are used for parsing.
    options.isKnownExtension = [&asked](const QString& ext) {
        asked.append(ext);
        return ext == QLatin1String("app");
    };
    const QByteArray listing = "drwxr-xr-x   2 o  g  512 Oct 12  1998 Tool.app\r\n"
                               "-rw-r--r--   1 o  g  512 Oct 12  1998 notes.app\r\n";
    ASSERT_EQ(parse(Style::UnixWithoutTotal, listing), 1);
    EXPECT_EQ(asked, QStringList({"app"})); // only the directory is asked about
    // The extension was confirmed for the directory. The file has the same extension and stays
    // unmarked because packages are directories.
    EXPECT_EQ(child("Tool.app")->filePackage(), 1);
    EXPECT_EQ(child("notes.app")->filePackage(), 0);

    // A listing read inside a background operation leaves the table alone.
    asked.clear();
    QByteArray data = listing;
    KSFTPTestFileSystem other;
    // Calls parseData itself because parse() passes false for the background flag. Style and
    // cut-off are still in the options from the call above.
    ASSERT_EQ(KSFTPFileRep::parseData(*other.rootRep(), data, 3, &other, QStringLiteral("/"), true, options), 1);
    EXPECT_TRUE(asked.isEmpty());
    // The very name that was marked in the first listing stays unmarked here.
    EXPECT_EQ(other.rootRep()->fileWithName("Tool.app")->filePackage(), 0);
}

// The cut-off is taken once and kept, so a listing read again later in the same run has its dates
// placed in the same years.
TEST(KSFTPListingCutoffTest, ClassCutOffIsOneDayAfterTheStartAndStaysFixed)
{
    const QDateTime first = KSFTPListingParser::classCutoffDate();
    const QDateTime now = QDateTime::currentDateTime();
    // "now" is read after the cut-off was fixed, so the cut-off can be at most one day ahead of
    // it.
    EXPECT_LE(first, now.addDays(1));
    // Leaves an hour for the time between the fixing of the cut-off and this test.
    EXPECT_GT(first, now.addDays(1).addSecs(-3600));
    EXPECT_EQ(KSFTPListingParser::classCutoffDate(), first);
}

// Lines no server should send, in every style: none may crash, read out of its line or
// give an entry whose name could address another path.
TEST_F(KSFTPListingTest, HostileListingsGiveOnlySafeEntries)
{
    // Used both as a name and in the place of the size, to run past any buffer of a fixed length.
    const QByteArray longName(10000, 'n');
    QByteArray nul = "-rw-r--r--   1 o        g               1 Oct 12  1998 a";
    // The NUL is added as a single character, because a string literal given as a C string would
    // end at it.
    nul += '\0';
    nul += "b\r\n";
    // Paths in place of names, numbers too large for an integer, impossible dates, half device
    // numbers and lines that stop in the middle of a field, with one proper line at the end to
    // show whether the parse got through.
    const QByteArray unixLines =
        "-rw-r--r--   1 o        g               1 Oct 12  1998 ../x\r\n"
        "-rw-r--r--   1 o        g               1 Oct 12  1998 a/b\r\n"
        "drwxr-xr-x   1 o        g               1 Oct 12  1998 ../../etc/\r\n"
        "lrwxrwxrwx   1 o        g               1 Oct 12  1998 x/y -> /etc/passwd\r\n"
        "-rw-r--r--   1 o        g      99999999999999999999999999 Oct 12  1998 huge\r\n"
        "-rw-r--r--   1 o        g   " + longName + " Oct 12  1998 long1\r\n"
        "-rw-r--r--   1 o        g               1 Oct 12  1998 " + longName + "\r\n"
        "crw-rw-rw-   1 root     sys       11, Oct 12 10:30 baddev\r\n"
        "crw-rw-rw-   1 root     sys       , 42 Oct 12 10:30 baddev2\r\n"
        "-rw-r--r--   1 o        g               1 Oct 99 99:99 baddate\r\n"
        "garbage\r\n\x01\x02\xff\xfe\r\n-\r\nd\r\nl\r\n-rw-r--r--\r\n-rw-r--r-- \r\n"
        "-rw-r--r--   1 o        g               1 Oct 12  1998 \r\n" + nul +
        "-rw-r--r--   1 o        g               1 Oct 12  1998 good\r\n";
    const QByteArray otherLines = "../x\r\na/b\r\n..\r\n./\r\n../\r\n" + longName + "\r\n" + nul +
                                  "10-12-98  10:30AM  <DIR>  ../up\r\n10-12-98  10:30AM  99999999999999999999999999 big\r\n"
                                  "X.DIR;1 1 1-JAN-2000 [a] (R,R,R,R)\r\n/;1 1 1-JAN-2000\r\n..;1 1 1-JAN-2000\r\n"
                                  "drwxrwxrwx folder 1 Oct 12 10:30 a/b\r\n\xff\xfe\xfd\r\n;;;\r\ngood\r\n";
    // Runs the style numbers 1 to 10 over both sets, so lines meant for one layout are also read
    // by parsers that expect another.
    for (int style = 1; style <= 10; ++style) {
        SCOPED_TRACE(style);
        for (const QByteArray& listing : {unixLines, otherLines, QByteArray("total 1\r\n") + unixLines}) {
            KSFTPTestFileSystem local;
            options.style = style;
            options.cutoff = cutoff;
            QByteArray data = listing;
            const int result =
                KSFTPFileRep::parseData(*local.rootRep(), data, 3, &local, QStringLiteral("/"), false, options);
            // 2 is allowed because two of the three listings have no total line, which some styles
            // take as the server's complaint.
            EXPECT_TRUE(result == 1 || result == 2);
            for (const KSFileRepPtr& rep : local.rootRep()->fileDict()) {
                // The name must be a single path component: a separator or ".." in it would make a
                // later path point outside the directory.
                EXPECT_TRUE(KSEntryName::isSingle(rep->filename())) << qPrintable(rep->filename());
                // The table's key and the entry's own name must agree, otherwise the entry could
                // not be found by the name it shows.
                EXPECT_EQ(local.rootRep()->fileWithName(rep->filename()), rep);
                // -1 stands for unknown. Anything below it would come from a number that
                // overflowed.
                EXPECT_GE(rep->fSize(), -1);
            }
            // Nothing outside the listed directory was made.
            for (const KSFileRepPtr& rep : local.rootRep()->fileDict())
                EXPECT_EQ(rep->parent(), local.rootRep().get());
        }
    }
    // In the UNIX styles the good line after all of it is still read, the huge size is unknown.
    KSFTPTestFileSystem local;
    options.style = Style::UnixWithoutTotal;
    QByteArray data = unixLines;
    ASSERT_EQ(KSFTPFileRep::parseData(*local.rootRep(), data, 3, &local, QStringLiteral("/"), false, options), 1);
    EXPECT_TRUE(local.rootRep()->fileWithName("good"));
    ASSERT_TRUE(local.rootRep()->fileWithName("huge"));
    // The line is kept and just its size is given up, since all of it is digits and the columns
    // are where they should be.
    EXPECT_EQ(local.rootRep()->fileWithName("huge")->fSize(), -1);
    // Ten thousand characters are accepted whole, so the name is neither cut nor dropped for its
    // length.
    EXPECT_TRUE(local.rootRep()->fileWithName(QString::fromLatin1(longName)));
    // A device needs two numbers. With the second one missing the columns cannot be told apart and
    // the line is dropped.
    EXPECT_FALSE(local.rootRep()->fileWithName("baddev"));
    ASSERT_TRUE(local.rootRep()->fileWithName("baddate"));
    // "Oct 99 99:99" has the shape of a date, so it is clear where the name begins. The entry is
    // kept without a date.
    EXPECT_FALSE(local.rootRep()->fileWithName("baddate")->modifyDate().isValid());
}

// One listing line read alone in a style: what came of it.
struct LineCase {
    int style;
    const char* line;
    const char* name; // nullptr: the line gives no entry
    // Compared for entries that are not directories. Folder cases may hold whatever value reads
    // well there.
    double size;
    QDateTime date;  // invalid: no date
    const char* linkTo = "";
};

// Reads each case into its own file system with its own options, so fixture settings such as
// ownerNameLength play no part; just the cut-off is handed in. A case passes when the line gives
// exactly the one entry described, or none if its name is null.
void expectLineCases(KSFTPListingTest* test, const std::vector<LineCase>& cases, const QDateTime& cutoff)
{
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        KSFTPTestFileSystem local;
        KSFTPListingOptions options;
        options.style = c.style;
        options.cutoff = cutoff;
        QByteArray data = QByteArray(c.line) + "\r\n";
        // This style takes a reply without a total line as an error, so the single line would
        // otherwise not be read.
        if (c.style == Style::UnixWithTotal)
            data.prepend("total 1\r\n");
        // Expected for dropped lines too: a line that cannot be read is passed over and does not
        // make the listing fail.
        EXPECT_EQ(KSFTPFileRep::parseData(*local.rootRep(), data, 3, &local, QStringLiteral("/"), false, options), 1);
        const KSFileTable& entries = local.rootRep()->fileDict();
        const QString found = QStringList(entries.keys()).join(QLatin1Char('|'));
        if (!c.name) {
            EXPECT_TRUE(entries.isEmpty()) << qPrintable(found);
            continue;
        }
        const KSFileRepPtr rep = local.rootRep()->fileWithName(QString::fromLatin1(c.name));
        // Reports the names found and goes on with the next case. An ASSERT would end the function
        // and leave the remaining cases unchecked.
        if (entries.size() != 1 || !rep) {
            ADD_FAILURE() << "entries: " << qPrintable(found);
            continue;
        }
        if (!KSFileType::isDirectory(rep->fileType())) {
            EXPECT_EQ(rep->fSize(), c.size);
        }
        EXPECT_EQ(rep->modifyDate(), c.date);
        EXPECT_EQ(rep->linkTo(), QString::fromLatin1(c.linkTo));
    }
    (void)test;
}

// Dates of other shapes than the two of ls -l: the common ones are read, every other line is
// not, for where its name begins cannot be known.
TEST_F(KSFTPListingTest, UnixDatesOfOtherFormsAreReadOrTheLineIsDropped)
{
    const int u = Style::UnixWithoutTotal;
    // Three cases need a second look. "Apr   4 24:00" is the midnight that ends the day, so it
    // becomes 5 April, 0:00. In "10:30  leading blank" the first blank ends the date and the
    // second belongs to the name. "Mar 25 0:23" falls in 2025, since 25 March 2026 lies after the
    // cut-off.
    const std::vector<LineCase> cases = {
        {u, "-rw-r--r--   1 owner    staff         531 2005-06-07 21:22 iso file", "iso file", 531, at(2005, 6, 7, 21, 22)},
        {u, "-rw-r--r--   1 owner    staff         531 2005-06-07 iso day", "iso day", 531, at(2005, 6, 7)},
        {Style::UnixWithTotal, "lrwxrwxrwx 1 owner staff 26 Sep 18 2008 pub -> vol/pub", "pub", 26, at(2008, 9, 18),
         "vol/pub"},
        {u, "drwxr-xr-x   2 owner    staff        4096 Mar  2 2014 one space", "one space", -1, at(2014, 3, 2)},
        {u, "-rw-r--r--   1 owner    staff           0 Mar 25 0:23 short hour", "short hour", 0, at(2025, 3, 25, 0, 23)},
        {u, "-rw-------   1 owner    staff           3 Apr   4 24:00 midnight", "midnight", 3, at(2025, 4, 5)},
        {u, "-rw-r--r--   1 owner    staff           7 Oct 12 10:30  leading blank", " leading blank", 7,
         at(2025, 10, 12, 10, 30)},
        // The shape of a date with impossible numbers: the name is where it seems, the date unknown.
        {u, "-rw-r--r--   1 owner    staff           7 2012-30-07 00:31 no month 30", "no month 30", 7, QDateTime()},
        {u, "-rw-r--r--   1 owner    staff         531 3 29 03:26 month as number", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 09-26 13:45 month first", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 26.09.2000 dotted", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 12 Okt 2011 localised", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 Sept 12 2011 long month", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 Xyz 01  2007 no month", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 Oct 08, 2002 09:47 comma", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 Jan  1 00:0 short minute", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 Aug 22  no year", nullptr, 0, {}},
        {u, "drwxr-xr-x   3 owner    staff         512 a dateless folder name", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff         531 /some/path/Feb  8  2007 glued", nullptr, 0, {}},
    };
    expectLineCases(this, cases, cutoff);
}

// A line whose size, permissions or link count are no such fields is not read: its
// columns are not where they seem.
TEST_F(KSFTPListingTest, UnixFieldsThatAreNotWhatTheySeemDropTheLine)
{
    const int u = Style::UnixWithoutTotal;
    // The damage is in one field at a time, with the rest of the line in good order, so the field
    // named in the entry text is the reason the line is refused. A comma in the size is refused
    // here, though the DOS style accepts it as grouping.
    const std::vector<LineCase> cases = {
        {u, "-rw-r--r--   1 owner    staff         51x May  4  2000 letter after", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff       9,730 May  4  2000 comma", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff      119:26 May  4  2000 colon", nullptr, 0, {}},
        {u, "-rw-r--r--   1 owner    staff       33.5k May  4  2000 rounded", nullptr, 0, {}},
        {u, "drwxr-xr-x   2 owner    staff        4096May  4 10:00 glued month", nullptr, 0, {}},
        {u, "xrwxr-sr-x   2 owner    staff          51 May  4  2000 bad type", nullptr, 0, {}},
        {u, "-rwqr--r--   2 owner    staff          51 May  4  2000 bad mode", nullptr, 0, {}},
        {u, "-rw-r--r--   2x owner    staff         51 May  4  2000 bad count", nullptr, 0, {}},
        // Other systems' layouts read as UNIX lines.
        {u, "PUBLIC 3390   2020/01/01  1    1  FB      80  3120  PS  MY.DATA.SET", nullptr, 0, {}},
        {u, "     0           DIR   01-02-03   10:00  My Maintenance Folder", nullptr, 0, {}},
        {u, "0100644   100  200   4321    1600000000      a numerically moded file", nullptr, 0, {}},
        {u, "12.04 20/01/02 0930 d-ewrewr 512 9 os nine", nullptr, 0, {}},
    };
    expectLineCases(this, cases, cutoff);
}

TEST_F(KSFTPListingTest, DosLinesAreReadOnlyWithADateATimeAndASize)
{
    const int d = Style::DOS;
    // Commas in a size must split it into groups of three: "9,730" is 9730, but "12,34" and
    // "1,2345" drop the line. A line that ends after the size or "<DIR>" has no name and is
    // dropped as well. A date with the year first is read alongside the month-first form.
    const std::vector<LineCase> cases = {
        {d, "2002-09-02  19:06                9,730 grouped", "grouped", 9730, at(2002, 9, 2, 19, 6)},
        {d, "10-12-98  10:30AM            1,234,567 millions", "millions", 1234567, at(1998, 10, 12, 10, 30)},
        {d, "10-12-98  10:30AM             1226672x letter after", nullptr, 0, {}},
        {d, "10-12-98  10:30AM                12,34 short group", nullptr, 0, {}},
        {d, "10-12-98  10:30AM               1,2345 long group", nullptr, 0, {}},
        {d, "10-12-98  10:30AM                 1234", nullptr, 0, {}},
        {d, "10-12-98  10:30AM       <DIR>", nullptr, 0, {}},
        {d, "DATAFILE       1014196  06/03/04  Thu.   10:20:03", nullptr, 0, {}},
        {d, "OBJECT 101 528 6-Apr-07 14:21:18 255, 0 \"rwxd\"", nullptr, 0, {}},
        {d, "10-12-98  10:30XM                   12 bad clock", nullptr, 0, {}},
    };
    expectLineCases(this, cases, cutoff);
}

TEST_F(KSFTPListingTest, VmsSizesInOtherFormsAndFieldOrders)
{
    const int v = Style::VMS;
    // Fields are recognised by their form and not by their place, so "6308/13" after the date is
    // still the size: 6308 blocks of 512 bytes, 3229696 bytes. A fraction of a second is cut off.
    // A number with something else glued to it, "17x" or "17/", is no size and drops the line.
    const std::vector<LineCase> cases = {
        // A size with a unit is rounded: the entry is read, its size is unknown.
        {v, "ROUNDED.TXT;1 2KB 23-SEP-2005 14:57:07.27", "ROUNDED.TXT", -1,
         QDateTime(QDate(2005, 9, 23), QTime(14, 57, 7))},
        {v, "ORDER.TXT;1       17-JUN-1994 17:25:37     6308/13     (RWED,RWED,R,)", "ORDER.TXT", 6308.0 * 512,
         QDateTime(QDate(1994, 6, 17), QTime(17, 25, 37))},
        {v, "GLUED.TXT;1  17x  1-JAN-2000 10:00", nullptr, 0, {}},
        {v, "HALF.TXT;1  17/  1-JAN-2000 10:00", nullptr, 0, {}},
    };
    expectLineCases(this, cases, cutoff);
}

// A size a double cannot hold exactly would be shown wrong: it is unknown, in every style.
TEST_F(KSFTPListingTest, SizesBeyondTwoToTheFiftyThirdAreUnknown)
{
    struct Case {
        const char* digits;
        double size;
    };
    // The limit is 2^53, up to which a double holds each whole number. One more would be rounded
    // back to 2^53 without notice. Leading zeros do not count towards the size, so 27 digits can
    // still mean 42.
    const Case cases[] = {
        {"9007199254740991", 9007199254740991.0}, // 2^53 - 1
        {"9007199254740992", 9007199254740992.0}, // 2^53
        {"9007199254740993", -1},                 // 2^53 + 1: a double would hold 2^53
        {"9223372036854775807", -1},              // 2^63 - 1
        {"9223372036854775808", -1},              // 2^63
        {"18446744073709551615", -1},             // 2^64 - 1
        {"18446744073709551616", -1},             // 2^64
        {"000000000000000000000000042", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        // Tests the conversion by itself first. The two lines below then show that the UNIX and
        // DOS styles give the same answer.
        EXPECT_EQ(KSFTPListingParser::numberForDigits(c.digits, qsizetype(std::strlen(c.digits))), c.size);
        const QByteArray digits(c.digits);
        // The cases hold plain pointers into these byte arrays, so the arrays have to stay in
        // scope until expectLineCases returns.
        const QByteArray unix = "-rw-r--r--   1 owner    staff   " + digits + " Jan  5  2024 big";
        const QByteArray dos = "01-05-24  10:00AM   " + digits + " big";
        const std::vector<LineCase> lines = {
            {Style::UnixWithoutTotal, unix.constData(), "big", c.size, at(2024, 1, 5)},
            {Style::DOS, dos.constData(), "big", c.size, at(2024, 1, 5, 10, 0)},
        };
        expectLineCases(this, lines, cutoff);
    }
    // Blocks of 512 bytes: up to 2^44 blocks make 2^53 bytes.
    const Case blocks[] = {
        {"17592186044416", 9007199254740992.0}, // 2^44
        {"17592186044417", -1},
        {"18014398509481984", -1}, // 2^54: 2^63 bytes
        {"9223372036854775807", -1},
        {"99999999999999999999999", -1},
    };
    for (const Case& c : blocks) {
        SCOPED_TRACE(c.digits);
        const QByteArray digits(c.digits);
        const QByteArray vms = "BIG.DAT;1  " + digits + "  5-JAN-2024 10:00";
        // The form with used and allocated blocks, which must obey the same limit as a single
        // number.
        const QByteArray used = "BIG.DAT;1  " + digits + "/" + digits + "  5-JAN-2024 10:00";
        const QByteArray fixed = "BIG      DAT        VOL1 RW " + digits + " 01/05/24  10:00:00";
        const std::vector<LineCase> lines = {
            {Style::VMS, vms.constData(), "BIG.DAT", c.size, at(2024, 1, 5, 10, 0)},
            {Style::VMS, used.constData(), "BIG.DAT", c.size, at(2024, 1, 5, 10, 0)},
            {Style::FixedColumns, fixed.constData(), "BIG.DAT", c.size, at(2024, 1, 5, 10, 0)},
        };
        expectLineCases(this, lines, cutoff);
    }
}

// A line without a name, or whose name holds a control character, gives no entry in any style.
TEST_F(KSFTPListingTest, NamesThatAreBlankOrHoldControlCharactersGiveNoEntry)
{
    // Where a byte is written as "\x0b" before "feed" the literal is split in two, because the
    // compiler would otherwise take the letters after it as further hex digits.
    const std::vector<LineCase> cases = {
        {Style::UnixWithoutTotal, "drwxr-xr-x 2 0 0 4096 Mar 18  2007  ", nullptr, 0, {}},
        {Style::UnixWithoutTotal, "drwxr-xr-x 2 0 0 4096 Mar 18  2007    ", nullptr, 0, {}},
        {Style::UnixWithoutTotal, "-rw-r--r-- 1 o g 1 Mar 18  2007 bell\arings", nullptr, 0, {}},
        {Style::UnixWithoutTotal, "-rw-r--r-- 1 o g 1 Mar 18  2007 tab\tbed", nullptr, 0, {}},
        {Style::UnixWithoutTotal, "lrwxrwxrwx 1 o g 1 Mar 18  2007 clear\x1b[2J -> x", nullptr, 0, {}},
        {Style::UnixWithoutTotal, "-rw-r--r-- 1 o g 1 Mar 18  2007 del\x7f", nullptr, 0, {}},
        {Style::DOS, "10-12-98  10:30AM       <DIR>          esc\x1b]52;c;eA==\a", nullptr, 0, {}},
        {Style::DOS, "10-12-98  10:30AM       <DIR>          ", nullptr, 0, {}},
        {Style::MacNamesOnly, "      ", nullptr, 0, {}},
        {Style::MacNamesOnly, "line\x0b" "feed", nullptr, 0, {}},
        {Style::VMS, "CTL\x01.TXT;1  1  5-JAN-2024 10:00", nullptr, 0, {}},
        {Style::MacFolderColumn, "drwxrwxrwx               folder         12 Oct 12 10:30 esc\x1b", nullptr, 0, {}},
        // Bytes above 127 are no control characters: they are decoded with the host's encoding.
        {Style::MacNamesOnly, "caf\xe9", "caf\xe9", -1, {}},
    };
    expectLineCases(this, cases, cutoff);
}

TEST_F(KSFTPListingTest, DroppedNamesAreLoggedWithoutTheirControlCharacters)
{
    // Static so that the sink's lambda can use it without a capture. It therefore outlives the
    // test and is cleared before use, in case the test is run more than once in a process.
    static QStringList lines;
    lines.clear();
    const int oldLevel = KSLog::level();
    // At level 1 the message about the dropped name reaches the console sink, while the trace of
    // parsed lines needs level 2, so a single line is expected.
    KSLog::setLevel(1);
    KSLog::setConsoleSink([](const QString& line) { lines.append(line); });
    // The name is refused, yet it is still to be logged. Sent raw, the escape sequence in it would
    // act on the terminal that shows the log.
    ASSERT_EQ(parse(Style::MacNamesOnly, "evil/\x1b[2Jname\r\nok\r\n"), 1);
    // Sink and level belong to the whole process, so both are put back before the checks.
    KSLog::setConsoleSink(nullptr);
    KSLog::setLevel(oldLevel);
    EXPECT_EQ(names(), QStringList({"ok"}));
    ASSERT_EQ(lines.size(), 1);
    // The escape byte appears as the four printable characters \x1b, and the rest of the name
    // stays readable.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("evil/\\x1b[2Jname"))) << qPrintable(lines[0]);
}

TEST_F(KSFTPListingTest, TraceLinesGoToTheLogFileAboveLevelOneWithServerTextAsData)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("trace.ksl");
    ASSERT_TRUE(KSLog::openFile(path));
    const int oldLevel = KSLog::level();
    // The name consists of printf conversions. If server text were used as a format string they
    // would be expanded, or read arguments that are not there.
    const QByteArray unixLine = "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 %s%n%d.txt\r\n";
    // The first parse runs at level 1 and must write nothing. The expected text below holds the
    // UNIX line once, although it is parsed twice.
    KSLog::setLevel(1);
    ASSERT_EQ(parse(Style::UnixWithoutTotal, unixLine), 1);
    KSLog::setLevel(2);
    ASSERT_EQ(parse(Style::UnixWithoutTotal, unixLine), 1);
    ASSERT_EQ(parse(Style::DOS, "10-12-98  10:30AM       <DIR>          Stuff\r\n"), 1);
    ASSERT_EQ(parse(Style::FixedColumns, "README   TXT        VOL1 RW 12 10/12/98  10:30:15\r\n"), 1);
    KSLog::setLevel(oldLevel);
    // Closed before it is read back, so that buffered lines are in the file.
    KSLog::closeFile();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The fields are written between bars in the order the line gives them. The fixed-column line
    // shows the values after conversion: the joined name and 12 blocks as 6144 bytes.
    EXPECT_EQ(text.toStdString(), std::string("|-rw-r--r--||1||owner||staff||1234||Oct 12 10:30||%s%n%d.txt|||\n"
                               "|DIR||10-12-98  10:30AM||Stuff|\n"
                               "|README.TXT||6144||10/12/98  10:30:15|\n"));
}

} // namespace
