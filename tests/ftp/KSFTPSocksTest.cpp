// The control connection and both kinds of data connection through a real SOCKS 4 proxy
// (Dante) to a real FTP server (pyftpdlib): CONNECT for the control and passive data
// connections, BIND for active ones.
#include "KSFTPCoreTestSupport.h"

#include "KSDanteServer.h"
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"
#include "ftp/KSFTPFileRep.h"
#include "model/KSFileRep.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs one listing through a live proxy, once per data connection mode. SetUp points a private
// settings file at the proxy and puts a file in the FTP server's root; fileSystem() then builds a
// connection from those settings, with the test's bool parameter choosing passive or active. The
// test first loads the home directory, then lists "/" on a worker and looks for the file's name in
// the answer.
class FTPThroughSocks : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        KS_REQUIRE_SERVER(m_dante);
        KS_REQUIRE_SERVER(m_ftp);
        // A fatal failure here ends SetUp, and gtest then skips the test body, so m_defaults is
        // not dereferenced while still null.
        ASSERT_TRUE(m_dir.isValid());
        m_defaults = std::make_unique<KSUserDefaults>(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_defaults->registerDefaults({
            {QStringLiteral("KSUseSocksProxy"), QStringLiteral("YES")},
            {QStringLiteral("KSSocksProxyServer"), QStringLiteral("localhost")},
            {QStringLiteral("KSDefaultSocksPort"), QString::number(m_dante.port())},
            {QStringLiteral("KSSocksUserId"), QStringLiteral("tester")},
            {QStringLiteral("KSNameResolution"), QStringLiteral("1")},
            {QStringLiteral("KSNoSocksDomains"), QStringLiteral("")},
            {QStringLiteral("KSNoSocksOnLocalNetwork"), QStringLiteral("NO")},
        });
        QFile file(m_ftp.rootPath() + QStringLiteral("/through-the-proxy.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes reach the disk at the latest when the QFile is destroyed at the end of SetUp,
        // before the test body lists the folder.
        file.write("hello");
    }

    std::shared_ptr<KSFTPFileSystemRep> fileSystem(bool passive)
    {
        auto fs = std::make_shared<KSFTPFileSystemRep>();
        // Neither the empty address list nor the name, which is in the reserved .invalid domain,
        // identifies the machine running the test.
        fs->setHostAddressing(std::make_unique<KSHostAddressing>(*m_defaults, QList<KSNetworkAddress>{},
                                                                 QStringLiteral("not-this-machine.invalid")));
        const QString problem = fs->setUserDict(
            {{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
             {QStringLiteral("Username"), m_ftp.user()},
             {QStringLiteral("remotePassword"), m_ftp.password()},
             {QStringLiteral("FTPPort"), QString::number(m_ftp.port())},
             {QStringLiteral("FTPPassiveConnection"), passive ? QStringLiteral("YES") : QStringLiteral("NO")},
             {QStringLiteral("KSMaxConnections"), 2}});
        // EXPECT, because gtest's ASSERT macros return without a value and don't compile in a
        // function that returns one.
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        return fs;
    }

    KSDanteServer m_dante;
    KSPyFTPServer m_ftp;
    QTemporaryDir m_dir;
    std::unique_ptr<KSUserDefaults> m_defaults;
};

TEST_P(FTPThroughSocks, OpensAndListsThroughTheProxy)
{
    auto fs = fileSystem(GetParam());
    ASSERT_TRUE(fs->usesSocks());
    // sin_port is in network byte order, hence ntohs; the port must be the proxy's, not the FTP
    // server's.
    EXPECT_EQ(ntohs(fs->hostAddressing().addressStruct().sin_port), m_dante.port());
    QString error;
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done)
        << error.toStdString() << "\n" << m_dante.log().toStdString();

    auto op = ksMakeFTPOperation(*fs);
    op->setSrcDir(QStringLiteral("/"));
    op->setNoRetry(true);
    KSFTPWorkerRun run(op, KSOperationCode::LoadDirectory);
    // The worker must have ended before its result, answer and error text are read.
    run.join();
    ASSERT_EQ(run.result(), KSResultCode::Done) << op->errorString().toStdString() << "\n"
                                                << m_dante.log().toStdString();
    EXPECT_TRUE(run.answer().toByteArray().contains("through-the-proxy.txt"));
    fs->closeConnection();
}

INSTANTIATE_TEST_SUITE_P(Modes, FTPThroughSocks, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Names the cases ".../passive" and ".../active" instead of gtest's
                             // default "/0" and "/1".
                             return std::string(info.param ? "passive" : "active");
                         });

} // namespace
