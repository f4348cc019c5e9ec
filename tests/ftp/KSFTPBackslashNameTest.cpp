// A backslash is an ordinary character of a name on a UNIX FTP host: a folder listed as "a\b"
// is that folder, never the folder "b" inside "a". The file system is opened on pyftpdlib the
// way the program opens a connection (the start-up probe finds the home folder and the listing
// style), and folders are entered through the model as a window enters them.
#include "../support/KSEventLoop.h"
#include "../support/KSRecordingProcessPanel.h"
#include "../support/KSScriptedAlertPanel.h"
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"

#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "model/KSCodes.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList namesIn(const KSFileRepPtr& folder)
{
    QStringList names = folder ? folder->fileDict().keys() : QStringList();
    names.sort();
    return names;
}

class KSFTPBackslashNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KS_REQUIRE_SERVER(server);
        // The decoy: the folder the backslash would name if it were taken for a separator.
        const QString root = server.rootPath();
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a/b")));
        writeFile(root + QStringLiteral("/a/b/decoy.txt"), "decoy");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a\\b/c\\d")));
        writeFile(root + QStringLiteral("/a\\b/own.txt"), "own");
        writeFile(root + QStringLiteral("/a\\b/c\\d/deeper.txt"), "deeper");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a\\b/c/d")));
        writeFile(root + QStringLiteral("/a\\b/c/d/decoy.txt"), "decoy");

        ASSERT_EQ(fs.setUserDict({{QStringLiteral("RemoteHostName"), server.host()},
                                  {QStringLiteral("Username"), server.user()},
                                  {QStringLiteral("remotePassword"), server.password()},
                                  {QStringLiteral("FTPPort"), QString::number(server.port())},
                                  {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}}),
                  QString());
        QString error;
        ASSERT_EQ(fs.loadHomeDirectory(error), KSResultCode::Done) << error.toStdString() << server.log().toStdString();
    }

    // Lists the folder through the model and waits until its listing is in.
    void open(const KSFileRepPtr& folder)
    {
        ASSERT_TRUE(folder);
        folder->validate();
        ASSERT_TRUE(ksSpinUntil([&] { return panel.entryCount() == 0; }, 30000));
        ASSERT_EQ(folder->repStatus(), KSRepStatus::Known) << folder->fullPath().toStdString();
    }

    KSPyFTPServer server;
    KSFTPFileSystemRep fs;
    KSRecordingProcessPanel panel{1};
    KSScriptedAlertPanel alerts;
};

TEST_F(KSFTPBackslashNameTest, AFolderNamedWithABackslashOpensAsItself)
{
    const KSFileRepPtr root = fs.rootRep();
    open(root);
    ASSERT_EQ(namesIn(root), (QStringList{QStringLiteral("a"), QStringLiteral("a\\b")}));

    const KSFileRepPtr folder = root->fileWithName(QStringLiteral("a\\b"));
    ASSERT_TRUE(folder && folder->isDirectory());
    EXPECT_EQ(folder->fullPath(), QStringLiteral("/a\\b"));
    open(folder);
    EXPECT_EQ(namesIn(folder), (QStringList{QStringLiteral("c"), QStringLiteral("c\\d"), QStringLiteral("own.txt")}));

    // One level further down the joined path holds two backslashes.
    const KSFileRepPtr deeper = folder->fileWithName(QStringLiteral("c\\d"));
    ASSERT_TRUE(deeper && deeper->isDirectory());
    EXPECT_EQ(deeper->parent(), folder.get());
    EXPECT_EQ(deeper->fullPath(), QStringLiteral("/a\\b/c\\d"));
    EXPECT_EQ(fs.directoryForPath(QStringLiteral("/a\\b/c\\d")), deeper);
    open(deeper);
    EXPECT_EQ(namesIn(deeper), QStringList{QStringLiteral("deeper.txt")});

    // The decoys kept their own entries, and no folder was made up beside them.
    const KSFileRepPtr decoyParent = root->fileWithName(QStringLiteral("a"));
    ASSERT_TRUE(decoyParent);
    EXPECT_TRUE(namesIn(decoyParent).isEmpty()) << namesIn(decoyParent).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('\n')).toStdString();
}

// The same rule where the listed folder's path comes without its leading separator (a path
// relative to the root, as the listing reader accepts it): the child is found by the path
// joined as listed, so it is the entry "c\d" of "a\b", not the folder "d" of "/a/b/c".
TEST(KSFTPBackslashNameListingTest, AChildOfAFolderIsFoundByThePathJoinedAsListed)
{
    KSFTPFileSystemRep fs;
    fs.setRootRep(KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("host"), &fs));
    const KSFileRepPtr folder = fs.directoryForPath(QStringLiteral("/a\\b"));
    ASSERT_TRUE(folder);
    KSFTPListingOptions options;
    options.style = KSFTPListingStyle::UnixWithoutTotal;
    QByteArray listing = "drwxr-xr-x   2 owner    group        4096 Oct 12  2025 c\\d\r\n"
                         "-rw-r--r--   1 owner    group           3 Oct 12  2025 own.txt\r\n";
    ASSERT_EQ(KSFTPFileRep::parseData(*folder, listing, KSOperationCode::LoadDirectory, &fs, QStringLiteral("a\\b"),
                                      false, options),
              KSFTPFileRep::Replaced);

    EXPECT_EQ(namesIn(folder), (QStringList{QStringLiteral("c\\d"), QStringLiteral("own.txt")}));
    const KSFileRepPtr child = folder->fileWithName(QStringLiteral("c\\d"));
    ASSERT_TRUE(child && child->isDirectory());
    EXPECT_EQ(child->parent(), folder.get());
    EXPECT_EQ(child->fullPath(), QStringLiteral("/a\\b/c\\d"));
    EXPECT_EQ(fs._directoryForPath(QStringLiteral("/a\\b/c\\d")), child);
    EXPECT_EQ(namesIn(fs.rootRep()), QStringList{QStringLiteral("a\\b")}) << "no folder made up beside it";
}

} // namespace
