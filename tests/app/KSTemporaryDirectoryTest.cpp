/*
 * Checks how a private temporary folder is chosen, using real folders, links and modes on disk.
 * Preparing in one parent gives its "tmp" folder if that is new or private to the user, a new
 * folder with another name beside it if something else is there, and an error if the parent itself
 * will not do. Preparing with a list goes through the parents in order and ends at the system's
 * temporary folder. The helpers read the mode without following links, so a link cannot pass for
 * the folder it points to.
 */
#include "KSAppTestSupport.h"

#include "app/KSTemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the type and permission bits of what is at the path itself; lstat reports a link as a
// link. The answer is 0 when nothing can be read there, and 0 matches no file type, so the checks
// on the type then fail.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// The folder is a real directory of the user with mode 0700.
void expectPrivateDirectory(const QString& path)
{
    const mode_t mode = modeOf(path);
    EXPECT_TRUE(S_ISDIR(mode)) << path.toStdString();
    // The mask also covers the set-user, set-group and sticky bits, so these must be clear too.
    EXPECT_EQ(mode & 07777, mode_t(0700)) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).ownerId(), ::geteuid());
}

class KSTemporaryDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Neither "cache" nor "kestrel" exists yet, so preparing has to make the folders on the
        // way as well, unless a test makes them first.
        m_parent = m_dir.path() + QStringLiteral("/cache/kestrel");
        m_wanted = m_parent + QStringLiteral("/tmp");
    }

    QTemporaryDir m_dir;
    QString m_parent;
    QString m_wanted;
};

TEST_F(KSTemporaryDirectoryTest, AFreshFolderIsMadePrivate)
{
    const KSTemporaryDirectory::Result result = KSTemporaryDirectory::prepareIn(m_parent);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.path, m_wanted);
    expectPrivateDirectory(result.path);
}

TEST_F(KSTemporaryDirectoryTest, APrivateFolderIsKeptWithItsFiles)
{
    ASSERT_TRUE(QDir().mkpath(m_wanted));
    // Set outright because mkpath follows the umask: with 022 the folder would get 0755, which
    // others may read, and the test would meet a different case.
    ASSERT_EQ(::chmod(QFile::encodeName(m_wanted).constData(), 0700), 0);
    QFile kept(m_wanted + QStringLiteral("/document.txt"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();

    const KSTemporaryDirectory::Result result = KSTemporaryDirectory::prepareIn(m_parent);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.path, m_wanted);
    // The file is still there, so the folder was taken over as it stood and not made anew.
    EXPECT_TRUE(QFile::exists(kept.fileName()));
}

TEST_F(KSTemporaryDirectoryTest, AFolderOfNarrowerModeIsRepaired)
{
    ASSERT_TRUE(QDir().mkpath(m_wanted));
    // Mode 0500 lacks only the owner's write permission. Nobody else had access, so the folder can
    // be widened to 0700 and used at the same path, unlike the 0750 folder in the next test.
    ASSERT_EQ(::chmod(QFile::encodeName(m_wanted).constData(), 0500), 0);
    const KSTemporaryDirectory::Result result = KSTemporaryDirectory::prepareIn(m_parent);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.path, m_wanted);
    expectPrivateDirectory(result.path);
}

// Whatever was found at the wanted path, the answer is a new private folder beside it and
// the thing found is left as it was.
TEST_F(KSTemporaryDirectoryTest, WhatIsNotPrivateAtThePathIsNotUsed)
{
    const QString elsewhere = m_dir.path() + QStringLiteral("/elsewhere");
    // The function puts something at the wanted path, and the type is what lstat must then find
    // there.
    struct Case {
        const char* name;
        std::function<void()> plant;
        mode_t foundType;
    };
    // The first link leads to a folder that would pass every check by itself, so it is the link as
    // such that is turned down.
    const Case cases[] = {
        {"symbolic link to a private folder",
         [&] {
             QDir().mkpath(elsewhere);
             ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
             QFile::link(elsewhere, m_wanted);
         },
         S_IFLNK},
        {"dangling symbolic link", [&] { QFile::link(m_dir.path() + QStringLiteral("/nothing"), m_wanted); },
         S_IFLNK},
        {"folder anyone may use",
         [&] {
             QDir().mkpath(m_wanted);
             ::chmod(QFile::encodeName(m_wanted).constData(), 0777);
         },
         S_IFDIR},
        {"folder the group may read",
         [&] {
             QDir().mkpath(m_wanted);
             ::chmod(QFile::encodeName(m_wanted).constData(), 0750);
         },
         S_IFDIR},
        {"regular file",
         [&] {
             QFile file(m_wanted);
             file.open(QIODevice::WriteOnly);
         },
         S_IFREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, in both places, so that each case starts with an empty
        // parent.
        QDir(m_dir.path() + QStringLiteral("/cache")).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_parent));
        c.plant();
        // The functions above do not check their own calls; this makes sure the case is really set
        // up before it is judged.
        ASSERT_EQ(modeOf(m_wanted) & S_IFMT, c.foundType);
        const mode_t plantedMode = modeOf(m_wanted);

        const KSTemporaryDirectory::Result result = KSTemporaryDirectory::prepareIn(m_parent);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        // The answer is a folder directly in the parent whose name begins with "tmp-", not the
        // wanted path.
        EXPECT_NE(result.path, m_wanted);
        EXPECT_EQ(QFileInfo(result.path).absolutePath(), m_parent);
        EXPECT_TRUE(QFileInfo(result.path).fileName().startsWith(QStringLiteral("tmp-")));
        expectPrivateDirectory(result.path);
        // Type and permission bits are the same as before, so the thing found was neither repaired
        // nor replaced.
        EXPECT_EQ(modeOf(m_wanted), plantedMode);
    }
}

TEST_F(KSTemporaryDirectoryTest, AParentOthersCanWriteToIsPassedOver)
{
    ASSERT_TRUE(QDir().mkpath(m_parent));
    // Who can write to the parent can rename or replace what is in it, so a private folder inside
    // would not stay under the user's control.
    ASSERT_EQ(::chmod(QFile::encodeName(m_parent).constData(), 0777), 0);
    const QString second = m_dir.path() + QStringLiteral("/runtime/kestrel");

    const KSTemporaryDirectory::Result refused = KSTemporaryDirectory::prepareIn(m_parent);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error.contains(m_parent));
    // The refusal comes before anything is made in the parent.
    EXPECT_FALSE(QFileInfo::exists(m_wanted));

    // The first parent is refused again and the second one, which does not exist yet, is made and
    // used.
    const KSTemporaryDirectory::Result result = KSTemporaryDirectory::prepare({m_parent, second});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.path, second + QStringLiteral("/tmp"));
    expectPrivateDirectory(result.path);
}

TEST_F(KSTemporaryDirectoryTest, WithoutAUsableParentAFreshFolderInTheSystemsTemporaryFolderIsUsed)
{
    // A file where the parent should be: nothing can be made under it.
    QFile blocker(m_dir.path() + QStringLiteral("/cache"));
    // A path that goes through a regular file fails even for root, whereas a folder without write
    // permission would not stop root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const KSTemporaryDirectory::Result first = KSTemporaryDirectory::prepare({m_parent});
    const KSTemporaryDirectory::Result second = KSTemporaryDirectory::prepare({m_parent});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(QFileInfo(first.path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(first.path).fileName().startsWith(QStringLiteral("kestrel-")));
    // The name is not predictable: each start gets its own.
    EXPECT_NE(first.path, second.path);
    expectPrivateDirectory(first.path);
    // These folders lie outside the test's own folder and would stay behind if not removed here.
    QDir(first.path).removeRecursively();
    QDir(second.path).removeRecursively();
}

TEST_F(KSTemporaryDirectoryTest, AFolderOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder that belongs to another user";
    ASSERT_TRUE(QDir().mkpath(m_wanted));
    // The mode is the right one, so the owner is the only thing left that can rule the folder out.
    ASSERT_EQ(::chmod(QFile::encodeName(m_wanted).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(m_wanted).constData(), 65534, 65534), 0);

    const KSTemporaryDirectory::Result result = KSTemporaryDirectory::prepareIn(m_parent);
    ASSERT_TRUE(result.ok());
    EXPECT_NE(result.path, m_wanted);
    expectPrivateDirectory(result.path);
}

// The order matters, since preparing takes the first parent that will do.
TEST_F(KSTemporaryDirectoryTest, DefaultParentsAreTheUsersCacheThenTheRuntimeFolder)
{
    const QString cache = m_dir.path() + QStringLiteral("/xdg-cache");
    const QString runtime = m_dir.path() + QStringLiteral("/xdg-runtime");
    KSScopedEnvironment cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
    struct Case {
        const char* name;
        std::optional<QByteArray> runtimeDir;
        QStringList parents;
    };
    // A missing runtime folder and a relative one give the same list: only an absolute path
    // counts, as the XDG rules say, and the cache is then the single parent.
    const Case cases[] = {
        {"with a runtime folder", QFile::encodeName(runtime),
         {cache + QStringLiteral("/kestrel"), runtime + QStringLiteral("/kestrel")}},
        {"without one", std::nullopt, {cache + QStringLiteral("/kestrel")}},
        {"with a relative one", QByteArray("relative/run"), {cache + QStringLiteral("/kestrel")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so that each case has its own value while the cache folder stays
        // the same.
        KSScopedEnvironment runtimeHome("XDG_RUNTIME_DIR", c.runtimeDir);
        EXPECT_EQ(KSTemporaryDirectory::defaultParents(), c.parents);
    }
}

} // namespace
