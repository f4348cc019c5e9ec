// File packages on the local disk: only directories whose extension the program lists are
// shown as one document; a known document extension on a folder is not enough.
#include "KSLocalTestSupport.h"

#include "local/KSPackageExtensions.h"

#include <sys/stat.h>

namespace {

// Pins down how a name is matched. Case is ignored, only the text after the last dot counts, and
// it has to match a listed extension as a whole.
TEST(KSPackageExtensionsTest, OnlyListedExtensionsMakeAPackageWhateverTheirCase)
{
    struct Row {
        const char* name;
        bool package;
    };
    // "my.app.backup" is judged by "backup" and "x.appx" does not pass as "app". ".app" has
    // nothing before its dot and "trailing." nothing after it, so both are plain names.
    const Row rows[] = {
        {"Notes.rtfd", true},     {"Editor.app", true},  {"Editor.APP", true}, {"Kit.Framework", true},
        {"Filter.bundle", true},  {"Setup.pkg", true},   {"photos.jpg", false}, {"report.pdf", false},
        {"archive.tar.gz", false}, {"plain", false},     {".app", false},       {"trailing.", false},
        {"my.app.backup", false},  {"x.appx", false},    {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(KSPackageExtensions::isPackageName(QString::fromUtf8(row.name)), row.package) << row.name;
}

class KSLocalPackageTest : public ::testing::Test {
protected:
    // The installed test is shared by the whole program, so it is removed after each test. One
    // test installs a lambda that refers to its own local list, which must not be called once that
    // test has returned.
    void TearDown() override { KSPackageExtensions::setTest({}); }

    // A fatal assertion in a helper ends only the helper, so after a failed mkdir the calling test
    // still runs on.
    void makeDir(const char* name) { ASSERT_EQ(::mkdir(tree.path(name).constData(), 0755), 0) << name; }

    KSFileRepPtr entry(const std::shared_ptr<KSLocalDirRep>& dir, const char* name)
    {
        return dir->fileWithName(QString::fromUtf8(name));
    }

    std::shared_ptr<KSLocalDirRep> readTree() { return local.readDir(KSLocalFileName::decode(tree.root)); }

    KSLocalTree tree;
    KSLocalFileSystemFixture local;
};

TEST_F(KSLocalPackageTest, TheReaderMarksOnlyDirectoriesWithAListedExtension)
{
    makeDir("Notes.rtfd");
    makeDir("Tool.App");
    makeDir("photos.jpg");
    makeDir("plain");
    // A regular file with a listed extension shows that the name alone does not make a package.
    ksWriteFile(tree.path("x.app"), "not a directory");
    auto dir = readTree();
    ASSERT_TRUE(dir);
    struct Row {
        const char* name;
        int package;
    };
    const Row rows[] = {{"Notes.rtfd", 1}, {"Tool.App", 1}, {"photos.jpg", 0}, {"plain", 0}, {"x.app", 0}};
    for (const Row& row : rows) {
        KSFileRepPtr rep = entry(dir, row.name);
        ASSERT_TRUE(rep) << row.name;
        EXPECT_EQ(rep->filePackage(), row.package) << row.name;
        EXPECT_EQ(rep->isFilePackage(), row.package == 1) << row.name;
    }
    // A package is opened as a document; its contents are not a place to go into.
    EXPECT_TRUE(entry(dir, "Notes.rtfd")->isOpenable());
    EXPECT_FALSE(entry(dir, "plain")->isOpenable());
}

TEST_F(KSLocalPackageTest, AReadKeepsAPackageOpenedAsADirectoryAndFollowsRenames)
{
    makeDir("Notes.rtfd");
    makeDir("Other.rtfd");
    auto dir = readTree();
    ASSERT_TRUE(dir);
    // The value 2 stands for a package opened as a directory. A reload that judged the extension
    // afresh would put it back to 1.
    entry(dir, "Notes.rtfd")->setFilePackage(2);
    ASSERT_EQ(::rename(tree.path("Other.rtfd").constData(), tree.path("Other").constData()), 0);
    // The same directory object is read again, so what it already knows about its entries meets
    // the new names on disk.
    dir->reloadSelf(false);
    EXPECT_EQ(entry(dir, "Notes.rtfd")->filePackage(), 2);
    ASSERT_TRUE(entry(dir, "Other"));
    EXPECT_EQ(entry(dir, "Other")->filePackage(), 0);
}

TEST_F(KSLocalPackageTest, AnInstalledTestReplacesTheList)
{
    makeDir("Notes.rtfd");
    makeDir("Album.photos");
    QStringList asked;
    // The function receives the extension without its dot, "photos" for Album.photos, and its
    // answer replaces the list: Notes.rtfd loses its mark while it is installed.
    KSPackageExtensions::setTest([&asked](const QString& extension) {
        asked.append(extension);
        return extension == QStringLiteral("photos");
    });
    auto dir = readTree();
    ASSERT_TRUE(dir);
    EXPECT_EQ(entry(dir, "Album.photos")->filePackage(), 1);
    EXPECT_EQ(entry(dir, "Notes.rtfd")->filePackage(), 0);
    EXPECT_TRUE(asked.contains(QStringLiteral("photos")));
    // Removing it brings the list back.
    KSPackageExtensions::setTest({});
    // Marks are set while reading, so the change shows after a reload: Notes.rtfd goes from 0 to 1
    // and Album.photos from 1 to 0. Only the value 2, as the test above shows, outlives a reload.
    dir->reloadSelf(false);
    EXPECT_EQ(entry(dir, "Notes.rtfd")->filePackage(), 1);
    EXPECT_EQ(entry(dir, "Album.photos")->filePackage(), 0);
}

} // namespace
