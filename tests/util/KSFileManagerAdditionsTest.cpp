/*
 * Runs the recursive folder creation against a real file system, inside a temporary folder that
 * each test gets anew and that is removed with the fixture. The tests cover missing and existing
 * levels, files and links in the way, relative paths and the empty path. Failures must return
 * false and fill in the error text. Umask and current folder belong to the whole process, so the
 * tests that change them put them back.
 */
#include "util/KSFileManagerAdditions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using KSFileManagerAdditions::createRecursiveDirPath;

namespace {

class KSFileManagerAdditionsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with paths of a
    // folder that was not made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    void makeFile(const QString& relative) const
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    static bool isDir(const QString& p) { return QFileInfo(p).isDir(); }

    QTemporaryDir m_dir;
};

// Sets the process's umask for one test and puts the old one back.
class UmaskScope {
public:
    // umask returns the mask it replaces, so setting the new one and saving the old one is a
    // single call.
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST_F(KSFileManagerAdditionsTest, CreatesEveryMissingLevelWithTheDefaultMode)
{
    // Fixes the expected mode whatever mask the test run was started with: 0777 without the bits
    // of 022 is 0755.
    UmaskScope mask(022);
    const QString target = path("a/b/c");
    QString error;
    EXPECT_TRUE(createRecursiveDirPath(target, &error)) << error.toStdString();
    EXPECT_TRUE(isDir(path("a")));
    EXPECT_TRUE(isDir(path("a/b")));
    EXPECT_TRUE(isDir(target));
    // The word struct is needed because stat is also the name of a function. The mask 07777 below
    // strips the file type from st_mode and leaves the permission bits.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0755));
}

TEST_F(KSFileManagerAdditionsTest, ExistingLevelsAndOddSpellingsAreFine)
{
    ASSERT_TRUE(QDir().mkpath(path("have/this")));
    EXPECT_TRUE(createRecursiveDirPath(path("have/this")));             // nothing missing
    EXPECT_TRUE(createRecursiveDirPath(path("have/this/and/more")));    // below an existing level
    EXPECT_TRUE(isDir(path("have/this/and/more")));
    EXPECT_TRUE(createRecursiveDirPath(path("x//y///z/")));             // repeated and trailing separators
    EXPECT_TRUE(isDir(path("x/y/z")));
    // The root always exists, so there is nothing to create and the call succeeds.
    EXPECT_TRUE(createRecursiveDirPath(QStringLiteral("/")));
}

TEST_F(KSFileManagerAdditionsTest, ARegularFileInTheWayIsAFailure)
{
    makeFile(QStringLiteral("file"));
    struct Case { const char* relative; };
    // The last case has the file as the target itself: an existing path that is not a folder is a
    // failure too.
    const Case cases[] = {{"file/sub"}, {"file/sub/deeper"}, {"file"}};
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(createRecursiveDirPath(path(QString::fromLatin1(c.relative)), &error)) << c.relative;
        EXPECT_TRUE(error.contains(path(QStringLiteral("file")))) << error.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path("file/sub")));
    EXPECT_TRUE(QFileInfo(path("file")).isFile()); // left as it was
}

TEST_F(KSFileManagerAdditionsTest, StopsAtADanglingLinkAndFollowsALinkToAFolder)
{
    // QFile::link takes the target first and the link's name second. The target does not exist,
    // and the call must not create it through the link.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    QString error;
    EXPECT_FALSE(createRecursiveDirPath(path("dangling/sub"), &error));
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(QDir().mkpath(path("real")));
    ASSERT_TRUE(QFile::link(path("real"), path("linked")));
    EXPECT_TRUE(createRecursiveDirPath(path("linked/sub")));
    EXPECT_TRUE(isDir(path("real/sub")));
}

TEST_F(KSFileManagerAdditionsTest, ARelativePathIsCreatedUnderTheCurrentFolder)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const bool created = createRecursiveDirPath(QStringLiteral("rel/one/two"));
    // Going back comes before the checks, and the folder is then looked up by its full path.
    // Otherwise the process would stay in a folder that is deleted with the fixture.
    QDir::setCurrent(before);
    EXPECT_TRUE(created);
    EXPECT_TRUE(isDir(path("rel/one/two")));
}

TEST_F(KSFileManagerAdditionsTest, AnEmptyPathIsRefused)
{
    QString error;
    EXPECT_FALSE(createRecursiveDirPath(QString(), &error));
    EXPECT_FALSE(error.isEmpty());
}
