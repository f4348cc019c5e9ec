// File reps: codes, the child table, paths, names, size texts, permission tests and the
// state dictionary.
#include "KSModelTestSupport.h"

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSGenericRep.h"

#include <gtest/gtest.h>

namespace {

// Checks both the codes that have a text of their own and the fallback. Codes at the end of the
// table, such as 0, 50 and -3, must give "File Operation" instead of an empty name or a failure.
TEST(KSGenericRepTest, OperationNamesFollowTheCodeTable)
{
    // Several codes share one text, for example 7 and 9, or 39, 41, 44, 46 and 48, so a name can't
    // be turned back into its code.
    const QList<QPair<int, QString>> table = {
        {3, "Loading Directory"},        {7, "Loading Filesystem Info"}, {8, "Setting Permissions"},
        {9, "Loading Filesystem Info"},  {10, "Renaming"},               {11, "Sizing"},
        {13, "Moving"},                  {14, "Copying"},                {15, "Linking"},
        {16, "Deleting"},                {17, "Compressing"},            {18, "Duplicating"},
        {19, "File Operation"},          {20, "Setting File Group"},     {29, "Decompressing"},
        {30, "Initializing File System"}, {31, "File Operation"},        {32, "File Operation"},
        {35, "Loading Link Target"},     {36, "File Operation"},         {37, "File Operation"},
        {39, "Checking Source Files"},   {40, "Transferring Files"},     {41, "Checking Source Files"},
        {42, "Transferring Files"},      {44, "Checking Source Files"},  {45, "Opening Document"},
        {46, "Checking Source Files"},   {47, "Saving back"},            {48, "Checking Source Files"},
        {49, "File Operation"},          {4, "File Operation"},          {12, "File Operation"},
        {43, "File Operation"},          {0, "File Operation"},          {50, "File Operation"},
        {-3, "File Operation"},
    };
    // The code is streamed into the message because a failed EXPECT does not stop the loop, and
    // the text alone would not tell which row failed.
    for (const auto& [code, name] : table)
        EXPECT_EQ(KSGenericRep::opName(code), name) << code;
}

TEST(KSGenericRepTest, IdentityNumbersAreUniqueAndNameTheNotifications)
{
    KSTestFileSystem fs;
    KSFileRepPtr a = KSFileRep::newWithType(KSFileType::PlainFile, "a", &fs);
    // The number is copied out first, since the rep can't be asked once its pointer has been
    // reset.
    const int first = a->identityNumber();
    a.reset();
    // A new rep that may reuse the freed memory still gets a new number.
    KSFileRepPtr b = KSFileRep::newWithType(KSFileType::PlainFile, "b", &fs);
    EXPECT_NE(b->identityNumber(), first);
    EXPECT_GT(b->identityNumber(), 9);
    // The name joins the rep's number and the file system's number in that order, so a rep
    // numbered 12 on a file system numbered 11 would give "KS_12_11". The animation name below
    // carries the rep's number alone.
    EXPECT_EQ(b->changeNotificationName(),
              QStringLiteral("KS_%1_%2")
                  .arg(QString::number(b->identityNumber()), QString::number(fs.identityNumber())));
    EXPECT_EQ(b->animationNotificationName(), QStringLiteral("KS_ANIMATE_%1").arg(b->identityNumber()));
}

TEST(KSFileRepTest, NewRepsAreStaleDirectoriesOrKnownFilesOfUnknownSize)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = KSFileRep::newWithType(KSFileType::Directory, "d", &fs);
    KSFileRepPtr file = KSFileRep::newWithType(KSFileType::PlainFile, "f", &fs);
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(file->repStatus(), KSRepStatus::Known);
    // -1 means the size is unknown. It has to stay distinct from 0, which is a valid size for an
    // empty file.
    EXPECT_EQ(dir->fSize(), -1);
    EXPECT_EQ(file->fSize(), -1);
}

TEST(KSFileRepTest, ChildTableStoresByNameAndRefusesNamelessChildren)
{
    // The capture is created before the refused add below, so that the logged message can be
    // counted afterwards.
    KSLogCapture log;
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    KSFileRepPtr child = ksAddChild(dir, KSFileType::PlainFile, "x");
    EXPECT_EQ(dir->fileWithName("x"), child);
    EXPECT_EQ(child->parent(), dir.get());
    EXPECT_TRUE(dir->hasFileRep(child.get()));
    EXPECT_EQ(dir->fileWithName(""), nullptr);

    KSFileRepPtr nameless = KSFileRep::newWithType(KSFileType::PlainFile, "", &fs);
    // The refusal shows in three ways: a false result, an unchanged child count and exactly one
    // log message.
    EXPECT_FALSE(dir->addFileRep(nameless));
    EXPECT_EQ(dir->childCount(), 1);
    EXPECT_EQ(log.count("Trying to add file without a name!"), 1);

    // A second rep of the same name replaces the first, which loses its parent link.
    KSFileRepPtr replacement = ksAddChild(dir, KSFileType::PlainFile, "x");
    EXPECT_EQ(dir->fileWithName("x"), replacement);
    // The local pointer keeps the displaced rep alive, so its cleared parent link can still be
    // read. The next check shows that hasFileRep compares the rep itself: a child called "x" is
    // present, but it isn't this one.
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_FALSE(dir->hasFileRep(child.get()));

    // Removal must clear the parent link as well as the table entry. The shared pointer held here
    // keeps the rep valid for the check after it.
    dir->removeRep(replacement.get());
    EXPECT_EQ(dir->childCount(), 0);
    EXPECT_EQ(replacement->parent(), nullptr);
}

TEST(KSFileRepTest, NewNamesCountUpFromTheBase)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    // The base name is returned without a number while no child uses it.
    EXPECT_EQ(KSFileRep::newNameForBase("NewFolder", dir.get()), "NewFolder");
    for (const char* name : {"NewFolder", "NewFolder1", "NewFolder2"})
        ksAddChild(dir, KSFileType::Directory, name);
    // Numbering starts at 1 directly after the bare name. NewFolder, NewFolder1 and NewFolder2 are
    // taken, so 3 is the first free number.
    EXPECT_EQ(KSFileRep::newNameForBase("NewFolder", dir.get()), "NewFolder3");
    // A gap is filled.
    dir->removeRep(dir->fileWithName("NewFolder1").get());
    // NewFolder2 still exists, so the result is the lowest free number, not one past the highest
    // and not the number of children.
    EXPECT_EQ(KSFileRep::newNameForBase("NewFolder", dir.get()), "NewFolder1");
}

TEST(KSFileRepTest, DuplicateNameIsCopyOfEvenWhenItExists)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    KSFileRepPtr file = ksAddChild(dir, KSFileType::PlainFile, "a.txt");
    ksAddChild(dir, KSFileType::PlainFile, "CopyOfa.txt");
    // Unlike newNameForBase, this does not look at the siblings: "CopyOfa.txt" is already in the
    // directory and is still returned. A caller has to deal with the clash itself.
    EXPECT_EQ(file->duplicateName(), "CopyOfa.txt");
    EXPECT_EQ(file->duplicateNameList(), QStringList({"a.txt", "CopyOfa.txt"}));
}

TEST(KSFileRepTest, SizeTextsFollowTheThresholds)
{
    struct Case {
        double size;
        const char* text;
    };
    // With a divisor of 1024, sizes up to 10 * 1024 = 10240 are shown in bytes, sizes up to 100 *
    // 1024 = 102400 in KB, and larger ones in MB. Both limits are inclusive, so 102401 already
    // becomes 102401 / 1048576 = 0.098MB. The number is padded on the left to five characters,
    // which gives "  512 bytes" and " 10.0KB".
    const Case cases[] = {
        {10240, "10240 bytes"}, {512, "  512 bytes"}, {0, "    0 bytes"},   {10241, " 10.0KB"},
        {102400, "100.0KB"},    {102401, "0.098MB"},  {1048576 * 5.5, "5.500MB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSFileRep::stringForSize(c.size, 1024), QString::fromLatin1(c.text)) << c.size;
    // Another divisor scales the thresholds and the bytes.
    EXPECT_EQ(KSFileRep::stringForSize(100, 512), "  200 bytes");
    // The limit for bytes is now 10 * 512 = 5120, so 5121 is shown as 5121 / 512 = 10.0KB. In the
    // check before, 100 units of 512 to the KB come to 100 * 1024 / 512 = 200 bytes.
    EXPECT_EQ(KSFileRep::stringForSize(5121, 512), " 10.0KB");
}

TEST(KSFileRepTest, DirectorySizeComesFromKnownEntriesOnly)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    KSFileRepPtr sub = ksAddChild(dir, KSFileType::Directory, "sub");
    KSFileRepPtr a = ksAddChild(dir, KSFileType::PlainFile, "a");
    KSFileRepPtr b = ksAddChild(sub, KSFileType::PlainFile, "b");
    // The sizes sit at two levels, 1000 in the directory itself and 24 in its subdirectory, so the
    // sum of 1024 is reached only by descending.
    a->setFSize(1000);
    b->setFSize(24);

    // Not loaded: nothing is known.
    EXPECT_EQ(dir->_recursiveSize(), -1);
    // An unknown size gives an empty text, so -1 never shows up as a number.
    EXPECT_EQ(dir->sizeString(), "");

    dir->setRepStatus(KSRepStatus::Known, false);
    // The subdirectory is still stale, so its size is unknown, and so is the whole.
    EXPECT_EQ(dir->_recursiveSize(), -1);
    sub->setRepStatus(KSRepStatus::Known, false);
    EXPECT_EQ(dir->_recursiveSize(), 1024);
    EXPECT_EQ(dir->sizeString(), " 1024 bytes");

    // One file of unknown size makes the whole unknown.
    ksAddChild(sub, KSFileType::PlainFile, "c");
    // The new file "c" was never given a size, so its -1 spreads through the subdirectory to the
    // top instead of being added as a number or skipped.
    EXPECT_EQ(dir->_recursiveSize(), -1);
    // A directory whose own size is known shows it.
    sub->setFSize(20480);
    // The subdirectory's own 20480 is used in place of its entries, so the unknown size of "c" no
    // longer matters: 20480 + 1000 = 21480.
    EXPECT_EQ(dir->_recursiveSize(), 21480);
    EXPECT_EQ(a->sizeString(), " 1000 bytes");
}

// The parameter is the path separator as a C string. Each TEST_P on this fixture runs once for
// every value given to the suite below.
class KSFileRepPathTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KSFileRepPathTest, FullPathsJoinWithTheFileSystemsSeparator)
{
    const QString sep = QString::fromLatin1(GetParam());
    KSTestFileSystem fs;
    fs.setSeparatorString(sep);
    // The file system holds the separator both as a string and as a character, and the two must be
    // set to agree. Taking the first character requires a separator that is not empty.
    fs.setSeparatorChar(sep.at(0));
    KSFileRepPtr a = ksAddChild(fs.rootRep(), KSFileType::Directory, "a");
    KSFileRepPtr b = ksAddChild(a, KSFileType::Directory, "b");
    KSFileRepPtr c = ksAddChild(b, KSFileType::PlainFile, "c");
    // The root's path is the separator alone, and its children must not double it: the next check
    // expects "/a", not "//a".
    EXPECT_EQ(fs.rootRep()->fullPath(), sep);
    EXPECT_EQ(a->fullPath(), sep + "a");
    EXPECT_EQ(c->fullPath(), sep + "a" + sep + "b" + sep + "c");
    KSFileRepPtr detached = KSFileRep::newWithType(KSFileType::PlainFile, "loose", &fs);
    // A rep without a parent has no path to join, so it yields its bare name with no leading
    // separator.
    EXPECT_EQ(detached->fullPath(), "loose");
}

TEST_P(KSFileRepPathTest, LinkTargetsResolveAgainstTheDirectory)
{
    const QString sep = QString::fromLatin1(GetParam());
    KSTestFileSystem fs;
    fs.setSeparatorString(sep);
    fs.setSeparatorChar(sep.at(0));
    KSFileRepPtr link = KSFileRep::newWithType(KSFileType::UnknownLink, "l", &fs);
    // Expected paths are written with slashes and translated here, so the same cases serve both
    // separators. With a backslash, "/a/b" turns into "\a\b".
    auto p = [&sep](const char* text) { return QString::fromLatin1(text).replace('/', sep); };

    // A rep with no link target gives a null string. isNull is used because QString treats a null
    // and an empty string as equal in a comparison.
    EXPECT_TRUE(link->fullLinkPath(p("/a/b")).isNull());
    link->setLinkTo(p("./x"));
    EXPECT_EQ(link->fullLinkPath(p("/a/b")), p("/a/b/x"));
    link->setLinkTo(p("../x"));
    // "../" removes the last component of the directory, so "/a/b" becomes "/a" before "x" is
    // added. From "/a" it reaches the root, where the result must keep exactly one separator.
    EXPECT_EQ(link->fullLinkPath(p("/a/b")), p("/a/x"));
    EXPECT_EQ(link->fullLinkPath(p("/a")), p("/x"));
    link->setLinkTo(p("/etc/x"));
    // A target that starts with the separator is already absolute, so the directory passed in has
    // no influence.
    EXPECT_EQ(link->fullLinkPath(p("/a/b")), p("/etc/x"));
    link->setLinkTo("x");
    // A bare name is returned as it stands and is not joined to the directory. Only the "./" and
    // "../" forms are resolved.
    EXPECT_EQ(link->fullLinkPath(p("/a/b")), "x");
}

INSTANTIATE_TEST_SUITE_P(Separators, KSFileRepPathTest, ::testing::Values("/", "\\"));

TEST(KSFileRepTest, LinkTargetWithTheOtherSeparatorIsNotResolved)
{
    KSTestFileSystem fs; // separator "/"
    KSFileRepPtr link = KSFileRep::newWithType(KSFileType::UnknownLink, "l", &fs);
    link->setLinkTo(".\\x");
    // The target begins with a dot and a backslash. With "/" as separator that is not a relative
    // prefix, so the text comes back unchanged.
    EXPECT_EQ(link->fullLinkPath("/a/b"), ".\\x");
}

TEST(KSFileRepTest, TypePredicatesFollowTheRanges)
{
    struct Case {
        int type;
        bool directory, file, special, removable;
    };
    // The rows probe the edges of the ranges: 1 to 99 count as directories, 100 and above as
    // files, negative numbers as special, and 0 as none of these. Among the directory rows only
    // 11, 12 and 15 are removable.
    const Case cases[] = {
        {1, true, false, false, false},    {2, true, false, false, false},   {4, true, false, false, false},
        {11, true, false, false, true},    {12, true, false, false, true},   {13, true, false, false, false},
        {14, true, false, false, false},   {15, true, false, false, true},   {16, true, false, false, false},
        {99, true, false, false, false},   {100, false, true, false, false}, {107, false, true, false, false},
        {111, false, true, false, false},  {200, false, true, false, false}, {-1, false, false, true, false},
        {-8, false, false, true, false},   {0, false, false, false, false},
    };
    KSTestFileSystem fs;
    for (const Case& c : cases) {
        KSFileRepPtr rep = KSFileRep::newWithType(c.type, "r", &fs);
        EXPECT_EQ(rep->isDirectory(), c.directory) << c.type;
        EXPECT_EQ(rep->isFile(), c.file) << c.type;
        EXPECT_EQ(rep->isSpecial(), c.special) << c.type;
        EXPECT_EQ(rep->isRemovable(), c.removable) << c.type;
        // For these reps being openable coincides with being a file. The package checked after the
        // loop is the exception: its type is a directory, yet it can be opened.
        EXPECT_EQ(rep->isOpenable(), c.file) << c.type;
    }
    KSFileRepPtr package = KSFileRep::newWithType(KSFileType::Directory, "p.app", &fs);
    package->setFilePackage(1);
    EXPECT_TRUE(package->isFilePackage());
    EXPECT_TRUE(package->isOpenable());
    KSFileRepPtr exe = KSFileRep::newWithType(KSFileType::Executable, "run", &fs);
    EXPECT_TRUE(exe->isExecutable());
    KSFileRepPtr link = KSFileRep::newWithType(KSFileType::PlainFile, "l", &fs);
    // Being a link does not depend on the type alone. A plain file becomes one as soon as it has a
    // target, while the unknown link type counts as one without any target.
    EXPECT_FALSE(link->isLink());
    link->setLinkTo("target");
    EXPECT_TRUE(link->isLink());
    EXPECT_TRUE(KSFileRep::newWithType(KSFileType::UnknownLink, "u", &fs)->isLink());
}

TEST(KSFileRepTest, DirectoryAncestorSkipsPackagesShownAsDocuments)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    KSFileRepPtr package = ksAddChild(dir, KSFileType::Directory, "p.app");
    KSFileRepPtr file = ksAddChild(dir, KSFileType::PlainFile, "f");
    // The search starts at the rep itself, so an ordinary directory is its own answer and a file
    // yields its parent.
    EXPECT_EQ(dir->directoryAncestor(), dir.get());
    EXPECT_EQ(file->directoryAncestor(), dir.get());
    package->setFilePackage(1);
    // With the value 1 the package is treated like a document, so the search moves on to the
    // directory that contains it.
    EXPECT_EQ(package->directoryAncestor(), dir.get());
    package->setFilePackage(2); // opened as a directory
    EXPECT_EQ(package->directoryAncestor(), package.get());
}

TEST(KSFileRepTest, PermissionTestsUseOtherGroupAndOwnerBits)
{
    KSTestFileSystem fs;
    fs.setRemoteUserName("alice");
    // Groups are set as numbers but files carry group names, so this map links the two. It makes
    // the login a member of "staff" and "web", and not of "wheel".
    fs.groupNames = {{10, "staff"}, {20, "web"}};
    fs.setGroups({10, 20});
    KSFileRepPtr file = KSFileRep::newWithType(KSFileType::PlainFile, "f", &fs);
    file->setFileOwner("bob");
    file->setFileGroup("wheel");

    struct Case {
        int mode;
        const char* owner;
        const char* group;
        bool readable, writable;
    };
    // The modes are octal, with one digit each for owner, group and others, where 4 grants reading
    // and 2 writing. A bit counts only if the login fits its class: 0040 helps with group "staff"
    // but not "wheel", and 0400 on bob's file gives alice nothing, even though she belongs to its
    // group.
    const Case cases[] = {
        {0000, "bob", "wheel", false, false}, {0004, "bob", "wheel", true, false},
        {0002, "bob", "wheel", false, true},  {0040, "bob", "wheel", false, false},
        {0040, "bob", "staff", true, false},  {0020, "bob", "web", false, true},
        {0400, "bob", "staff", false, false}, {0400, "alice", "wheel", true, false},
        {0200, "alice", "wheel", false, true}, {0600, "alice", "staff", true, true},
    };
    for (const Case& c : cases) {
        // One rep is reused for all rows, so mode, owner and group are all set anew before each
        // check.
        file->setPermissions(c.mode);
        file->setFileOwner(c.owner);
        file->setFileGroup(c.group);
        // The mode is printed in octal so that a failure message reads like the table row.
        EXPECT_EQ(file->isReadable(), c.readable) << std::oct << c.mode << " " << c.owner << " " << c.group;
        EXPECT_EQ(file->isWritable(), c.writable) << std::oct << c.mode << " " << c.owner << " " << c.group;
    }
    // An owner the listing did not name matches no login, not even an empty one.
    fs.setRemoteUserName("");
    file->setFileOwner("");
    // The group is still "staff" from the last row, but 0600 has no group bits, so only the owner
    // rule can decide the two checks below.
    file->setPermissions(0600);
    EXPECT_FALSE(file->isReadable());
    EXPECT_FALSE(file->isWritable());

    // Without a permission model everything is allowed.
    fs.permissionModel = false;
    // Mode 0 grants nothing to anyone, so a true result can only come from the missing permission
    // model.
    file->setPermissions(0);
    EXPECT_TRUE(file->isReadable());
    EXPECT_TRUE(file->isWritable());
}

TEST(KSFileRepTest, NamedGroupsAreBuiltOnceAndSkipUnknownIds)
{
    KSTestFileSystem fs;
    fs.groupNames = {{10, "staff"}};
    fs.setGroups({10, 30});
    // Number 30 has no name yet and is left out, rather than appearing as an empty entry.
    EXPECT_EQ(fs.namedGroups(), QStringList({"staff"}));
    // Adding a name to the map does not refresh the list built by the first call. Setting the
    // groups again is what discards it.
    fs.groupNames.insert(30, "late");
    EXPECT_EQ(fs.namedGroups(), QStringList({"staff"})); // kept
    fs.setGroups({30});
    EXPECT_EQ(fs.namedGroups(), QStringList({"late"})); // new groups, new names
}

TEST(KSFileRepTest, LoadableUnlessAnAncestorIsUnreadable)
{
    KSTestFileSystem fs;
    KSFileRepPtr a = ksAddChild(fs.rootRep(), KSFileType::Directory, "a");
    KSFileRepPtr b = ksAddChild(a, KSFileType::Directory, "b");
    KSFileRepPtr c = ksAddChild(b, KSFileType::Directory, "c");
    EXPECT_TRUE(c->isLoadable());
    // The status is set two levels above the tested directory, which shows that the whole chain of
    // parents is examined and not just the nearest one.
    a->setRepStatus(KSRepStatus::Unreadable, false);
    EXPECT_FALSE(c->isLoadable());
    // A rep's own status is not considered, so an unreadable directory can itself be loaded again.
    EXPECT_TRUE(a->isLoadable());
    // The first ancestor is restored so that the deleted one below it is the only cause of the
    // next refusal.
    a->setRepStatus(KSRepStatus::Known, false);
    b->setRepStatus(KSRepStatus::Deleted, false);
    EXPECT_FALSE(c->isLoadable());
    EXPECT_TRUE(KSFileRep::newWithType(KSFileType::Directory, "loose", &fs)->isLoadable());
}

TEST(KSFileRepTest, StateDictNamesPathAndKind)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "d");
    KSFileRepPtr file = ksAddChild(dir, KSFileType::PlainFile, "f");
    // The kind is stored as the text "YES" for a directory and "NO" for a file, not as a boolean,
    // so code reading the dictionary has to compare strings.
    EXPECT_EQ(dir->stateDict(), QVariantMap({{"RepFullPath", "/d"}, {"RepType", "YES"}}));
    EXPECT_EQ(file->stateDict(), QVariantMap({{"RepFullPath", "/d/f"}, {"RepType", "NO"}}));
}

TEST(KSFileRepTest, CommandLineNamesArePrecededBySpaces)
{
    KSTestFileSystem fs;
    KSFileRepPtr a = KSFileRep::newWithType(KSFileType::PlainFile, "a b", &fs);
    KSFileRepPtr c = KSFileRep::newWithType(KSFileType::PlainFile, "c", &fs);
    // Every name brings its own leading space, the first included: " a b" followed by " c".
    EXPECT_EQ(KSFileRep::assembleFileNames({a, c}), " a b c");
    EXPECT_EQ(a->assembleFileNames(), " a b");
    EXPECT_EQ(a->fileNameArray(), QStringList({"a b"}));
    EXPECT_EQ(a->fileCount(), 1);
}

TEST(KSFileRepTest, IconNamesFollowTheTypeTable)
{
    EXPECT_EQ(KSFileRep::iconNameForType(KSFileType::Directory), "folderimage");
    EXPECT_EQ(KSFileRep::openIconNameForType(KSFileType::Directory), "openFolder");
    EXPECT_EQ(KSFileRep::openIconNameForType(KSFileType::HomeDirectory), "openHomeFolder");
    EXPECT_EQ(KSFileRep::openIconNameForType(KSFileType::FATDisk), "openWinchester");
    EXPECT_EQ(KSFileRep::iconNameForType(KSFileType::Device), "defaultUnknownIcon");
    EXPECT_EQ(KSFileRep::iconNameForType(KSFileType::MultipleSelection), "multiple");
    // A type passed as the bare number 42 gets the document icon, unlike Device above, which gets
    // the unknown icon.
    EXPECT_EQ(KSFileRep::iconNameForType(42), "doc");
}

TEST(KSFileRepTest, StatusChangeDropsTheCachedIconAndResetFlagsBoth)
{
    KSTestFileSystem fs;
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "d");
    // The model never looks inside an icon: any shared object stands for one here.
    auto icon = std::static_pointer_cast<const KSImage>(std::shared_ptr<const void>(std::make_shared<int>(1)));
    // Both slots receive the same object, so the checks below compare which slot was emptied, not
    // which icon it held.
    dir->setFileIcon(icon);
    dir->setAltFileIcon(icon);
    dir->setUpdated(true);
    // A status change clears the main icon and the updated flag but leaves the alternative icon in
    // place.
    dir->setRepStatus(KSRepStatus::Known, false);
    EXPECT_EQ(dir->fileIcon(), nullptr);
    EXPECT_EQ(dir->altFileIcon(), icon);
    EXPECT_FALSE(dir->updated());
    // The status change has cleared these two values, so they are set again. The alternative icon
    // is still set from before, which lets resetFlags prove that it clears all three.
    dir->setFileIcon(icon);
    dir->setUpdated(true);
    dir->resetFlags();
    EXPECT_EQ(dir->fileIcon(), nullptr);
    EXPECT_EQ(dir->altFileIcon(), nullptr);
    EXPECT_FALSE(dir->updated());
}

} // namespace
