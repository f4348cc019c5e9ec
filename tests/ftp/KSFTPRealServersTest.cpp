// Opening and listing real FTP servers (pyftpdlib, vsftpd, pure-ftpd) in passive and active
// mode: the probe chooses a command and a UNIX style that read their listings, and a listing
// of a folder with files, a subfolder and a name with spaces comes back whole.
#include "KSFTPCoreTestSupport.h"

#include "KSFixtureGTest.h"
#include "KSPureFTPServer.h"
#include "KSPyFTPServer.h"
#include "KSVsftpdServer.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSFileRep.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the server matrix: a label for the test name, a factory and the data connection mode.
// A row holds a factory and not a server, so registering the rows starts nothing; a server object
// exists only once the test body calls make().
struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<KSTestFTPServer>()> make;
    bool passive;
};

// Googletest wants the names within a suite to be unique. Each label occurs twice in the list, so
// the mode is added: "vsftpd" with passive false becomes "vsftpd_active".
std::string caseName(const testing::TestParamInfo<ServerCase>& info)
{
    return std::string(info.param.name) + (info.param.passive ? "_passive" : "_active");
}

class RealServers : public testing::TestWithParam<ServerCase> {};

TEST_P(RealServers, ProbeAndListAFolder)
{
    const ServerCase& c = GetParam();
    std::unique_ptr<KSTestFTPServer> server = c.make();
    KS_REQUIRE_SERVER(*server);
    const QString root = server->rootPath();
    // mkpath() also creates the missing parent "shared", which the files below need before they
    // can be opened.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("shared/Sub folder")));
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("with space.txt")}) {
        // The file closes at the end of each pass, so its content is on disk before the server is
        // asked for a listing.
        QFile file(root + QStringLiteral("/shared/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    server->handOver(root + QStringLiteral("/shared"));

    KSFTPTestLogin login;
    login.port = server->port();
    login.user = server->user();
    login.password = server->password();
    login.passive = c.passive;
    auto fs = ksMakeFTPFileSystem(login);
    QString error;
    // The style, home path and owner name length used below are read from the file system after
    // this start-up, so a failure here ends the test.
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString() << server->log().toStdString();
    EXPECT_TRUE(fs->ftpStyle() == KSFTPListingStyle::UnixWithTotal
                || fs->ftpStyle() == KSFTPListingStyle::UnixWithoutTotal)
        << fs->ftpStyle();

    auto op = ksMakeFTPOperation(*fs);
    // A home of "/" is handled apart, as appending to it would give "//shared"; a home of
    // "/home/u" gives "/home/u/shared".
    op->setSrcDir(fs->homePath() == QLatin1String("/") ? QStringLiteral("/shared")
                                                        : fs->homePath() + QStringLiteral("/shared"));
    op->setNoRetry(true);
    KSFTPWorkerRun run(op, KSOperationCode::LoadDirectory);
    // join() has to return before the result, the answer and the error text are read.
    run.join();
    ASSERT_EQ(run.result(), KSResultCode::Done) << op->errorString().toStdString() << server->log().toStdString();

    QByteArray listing = run.answer().toByteArray();
    auto dir = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("shared"), fs.get());
    KSFTPListingOptions options;
    options.style = fs->ftpStyle();
    options.ownerNameLength = fs->ownerNameLength();
    KSFTPFileRep::parseData(*dir, listing, KSOperationCode::LoadDirectory, fs.get(), QString(), true, options);
    QStringList names = dir->fileDict().keys();
    // Sorted so that the comparison does not depend on the order of the keys. Capitals sort before
    // small letters, hence "Sub folder" first. The whole list is compared, so a stray "." or
    // "total" entry would fail too.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Sub folder"), QStringLiteral("a.txt"), QStringLiteral("with space.txt")}))
        << listing.constData();
    const KSFileRepPtr sub = dir->fileWithName(QStringLiteral("Sub folder"));
    ASSERT_TRUE(sub);
    EXPECT_TRUE(KSFileType::isDirectory(sub->fileType()));
    fs->closeConnection();
}

// Each call builds a new server, so the passive and active rows that share a factory do not share
// a server.
const std::function<std::unique_ptr<KSTestFTPServer>()> kPyftpdlib = [] { return std::make_unique<KSPyFTPServer>(); };
const std::function<std::unique_ptr<KSTestFTPServer>()> kVsftpd = [] { return std::make_unique<KSVsftpdServer>(); };
const std::function<std::unique_ptr<KSTestFTPServer>()> kPureFTPd = [] { return std::make_unique<KSPureFTPServer>(); };

INSTANTIATE_TEST_SUITE_P(Servers, RealServers,
                         testing::Values(ServerCase{"pyftpdlib", kPyftpdlib, true}, ServerCase{"pyftpdlib", kPyftpdlib, false},
                                         ServerCase{"vsftpd", kVsftpd, true}, ServerCase{"vsftpd", kVsftpd, false},
                                         ServerCase{"pureftpd", kPureFTPd, true}, ServerCase{"pureftpd", kPureFTPd, false}),
                         caseName);

} // namespace
