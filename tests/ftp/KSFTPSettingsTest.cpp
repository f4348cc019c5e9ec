// The FTP keys of a connection document: reading them, writing them back, the anonymous
// login's rules, the port with and without the firewall proxy, and a start-up that applies
// a document handed to the base class.
#include "KSFTPCoreTestSupport.h"

#include "KSFakeFTPServer.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSFileRep.h"
#include "net/KSNetworkAddress.h"
#include "util/KSUserDefaults.h"

#include <gtest/gtest.h>

namespace {

// The smallest document these tests use. It names no port, so a test that needs one adds it, and
// it holds a password so that the tests can see whether stateDict() keeps or drops it.
QVariantMap login(const QString& user)
{
    return {{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("Username"), user},
            {QStringLiteral("remotePassword"), QStringLiteral("guest@example.org")}};
}

TEST(FTPSettings, ReadsTheDocumentsKeysAndWritesThemBack)
{
    KSFTPFileSystemRep fs;
    // These three are the values before any document is read. The dictionary below sets each of
    // them to something else, so a key that was ignored would show.
    EXPECT_EQ(fs.shouldCopyLinks(), 1);
    EXPECT_FALSE(fs.isPassive());
    EXPECT_EQ(fs.macBinaryMode(), int(KSFTPFileSystemRep::AskMacBinary));
    QVariantMap dict = login(QStringLiteral("guest"));
    dict.insert(QStringLiteral("FTPPort"), QStringLiteral("2121"));
    dict.insert(QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES"));
    dict.insert(QStringLiteral("FTPCopiesLinks"), QStringLiteral("NO"));
    dict.insert(QStringLiteral("FTPAccount"), QStringLiteral("dept-7"));
    dict.insert(QStringLiteral("FTPMacBinaryMode"), QStringLiteral("3"));
    // Documents reach a file system through the base class.
    KSFileSystemRep& document = fs;
    // setUserDict() returns the problem as text; an empty string means the document was accepted.
    ASSERT_EQ(document.setUserDict(dict), QString());
    EXPECT_EQ(fs.ftpPort(), 2121);
    EXPECT_EQ(fs.protocolPort(), 2121);
    EXPECT_TRUE(fs.isPassive());
    EXPECT_EQ(fs.shouldCopyLinks(), 0);
    EXPECT_EQ(fs.ftpAccountName(), QStringLiteral("dept-7"));
    EXPECT_EQ(fs.macBinaryMode(), int(KSFTPFileSystemRep::NeverMacBinary));
    EXPECT_FALSE(fs.isAnonymous());
    // sin_port is in network byte order, so it has to be turned back before it is compared with
    // 2121.
    EXPECT_EQ(ntohs(fs.hostAddressing().addressStruct().sin_port), 2121);

    // The base writes nothing before there is a home directory.
    auto root = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("127.0.0.1"), &fs);
    fs.setRootRep(root);
    fs.setHomeDirectoryRep(root);
    // The values come back as the same texts that were read, "YES" and "2121" and not a bool or a
    // number, so a written document can be read again.
    const QVariantMap state = document.stateDict();
    EXPECT_EQ(state.value(QStringLiteral("FTPPort")), QStringLiteral("2121"));
    EXPECT_EQ(state.value(QStringLiteral("FTPPassiveConnection")), QStringLiteral("YES"));
    EXPECT_EQ(state.value(QStringLiteral("FTPCopiesLinks")), QStringLiteral("NO"));
    EXPECT_EQ(state.value(QStringLiteral("FTPAccount")), QStringLiteral("dept-7"));
    EXPECT_EQ(state.value(QStringLiteral("FTPMacBinaryMode")), QStringLiteral("3"));
    // A password is written only for anonymous logins.
    EXPECT_FALSE(state.contains(QStringLiteral("remotePassword")));
}

TEST(FTPSettings, AnonymousLoginsKeepThePasswordAndStopMonitoring)
{
    KSFTPFileSystemRep fs;
    ASSERT_EQ(fs.setUserDict(login(QStringLiteral("anonymous"))), QString());
    EXPECT_TRUE(fs.isAnonymous());
    // The document has no MonitoresDocs key, so the anonymous login alone decides here; the second
    // half of the test shows that an explicit key wins.
    EXPECT_FALSE(fs.monitoresDocs());
    auto root = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("127.0.0.1"), &fs);
    fs.setRootRep(root);
    fs.setHomeDirectoryRep(root);
    EXPECT_EQ(fs.stateDict().value(QStringLiteral("remotePassword")), QStringLiteral("guest@example.org"));

    // A document that says so keeps monitoring on.
    KSFTPFileSystemRep monitored;
    QVariantMap dict = login(QStringLiteral("anonymous"));
    dict.insert(QStringLiteral("MonitoresDocs"), QStringLiteral("YES"));
    ASSERT_EQ(monitored.setUserDict(dict), QString());
    EXPECT_TRUE(monitored.monitoresDocs());
}

TEST(FTPSettings, ClassAnswers)
{
    KSFTPFileSystemRep fs;
    EXPECT_EQ(fs.protocolName(), QStringLiteral("FTP"));
    EXPECT_EQ(fs.transferStyle(), 2);
    EXPECT_EQ(fs.separatorString(), QStringLiteral("/"));
    EXPECT_EQ(fs.invalidationTime(), 0);
    EXPECT_EQ(fs.dirBlockSize(), 1u);
    // Holds only while the firewall setting is off. The setting lives in defaults shared by the
    // whole process, which is why the proxy test below switches it back.
    EXPECT_EQ(KSFTPFileSystemRep::defaultProtocolPort(), 21);
    EXPECT_TRUE(fs.hasPermissions()); // style 2 until probing says otherwise
    fs.setFtpStyle(KSFTPListingStyle::DOS);
    // The answer follows the current listing style, so it changes as soon as another style is set.
    EXPECT_FALSE(fs.hasPermissions());
    // The call returns a base pointer; the cast checks that an FTP file system makes file reps of
    // its own kind.
    EXPECT_TRUE(std::dynamic_pointer_cast<KSFTPFileRep>(fs.newDirectoryRep(QStringLiteral("d"))));
    EXPECT_EQ(KSFTPFileSystemRep::className(), QStringLiteral("KSFTPFileSystemRep"));
    EXPECT_TRUE(std::dynamic_pointer_cast<KSFTPFileSystemRep>(KSFTPFileSystemRep::newFileSystem()));
}

TEST(FTPSettings, TheFirewallProxyNeedsItsHostAndGivesItsPort)
{
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    // These defaults are shared with the other tests in the process, so they must not stay in
    // force after this one.
    defaults.registerDefaults({{QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("YES")},
                               {QStringLiteral("KSFTPProxyServer"), QString()},
                               {QStringLiteral("KSDefaultFTPFirewallPort"), 2100}});
    // The static function looks up the defaults when it is called, so it has to run before they
    // are put back.
    const quint16 port = KSFTPFileSystemRep::defaultProtocolPort();
    KSFTPFileSystemRep fs;
    const QString problem = fs.setUserDict(login(QStringLiteral("guest")));
    // Put back before the first check, with both results already held in locals, so that a failed
    // check cannot leave the proxy switched on for later tests.
    defaults.registerDefaults({{QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("NO")},
                               {QStringLiteral("KSDefaultFTPFirewallPort"), 21}});
    EXPECT_EQ(port, 2100);
    EXPECT_TRUE(problem.contains(QLatin1String("no proxy server"))) << problem.toStdString();
}

TEST(FTPSettings, ADocumentGivenToTheBaseClassTakesItsFTPKeysBeforeTheStartUp)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("dos_nt.txt"))));
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    auto fs = std::make_shared<KSFTPFileSystemRep>();
    QVariantMap dict = login(QStringLiteral("guest"));
    // The fake server's port is known only at run time. If the document's port were not taken
    // over, the start-up would not reach this server.
    dict.insert(QStringLiteral("FTPPort"), QString::number(server.port()));
    dict.insert(QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES"));
    KSFileSystemRep& base = *fs;
    ASSERT_EQ(base.setUserDict(dict), QString());
    EXPECT_TRUE(fs->isPassive());
    EXPECT_EQ(fs->ftpPort(), server.port());
    QString error;
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString();
    // Asked again after the start-up, which must not put the mode or the port back to their
    // defaults.
    EXPECT_TRUE(fs->isPassive());
    EXPECT_EQ(fs->ftpPort(), server.port());
    fs->closeConnection();
}

TEST(FTPSettings, TheStartUpTriesTheHostsNextAddressAfterAFailedConnection)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("dos_nt.txt"))));
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    // This local hides the login() function above for the rest of the test.
    KSFTPTestLogin login;
    login.port = server.port();
    // No document is involved here; the address list is replaced by hand before the start-up.
    auto fs = ksMakeFTPFileSystem(login);
    // Two addresses for the host: nothing listens on the first one.
    KSHostAddressing& addressing = fs->hostAddressing();
    const auto candidate = [](const char* dotted) {
        const QString text = QString::fromLatin1(dotted);
        return KSNetworkAddress::newWithNetMask(0, *KSNetworkAddress::addressFromText(text), text);
    };
    addressing.setNetworkAddresses({candidate("127.0.0.2"), candidate("127.0.0.1")});
    ASSERT_EQ(addressing.selectAddress(server.port()), QString());
    ASSERT_EQ(addressing.addressStruct().sin_addr.s_addr, *KSNetworkAddress::addressFromText(QStringLiteral("127.0.0.2")));

    QString error;
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString();
    // The retry moves the file system's own addressing on, which is visible here because the
    // variable is a reference. The host therefore stays on the address that worked.
    EXPECT_EQ(addressing.addressStruct().sin_addr.s_addr, *KSNetworkAddress::addressFromText(QStringLiteral("127.0.0.1")));
    // The DOS style differs from the UNIX default, so it shows that the dialogue with the fake
    // server was really played through.
    EXPECT_EQ(fs->ftpStyle(), KSFTPListingStyle::DOS);
    fs->closeConnection();

    // With no address left, the failed connection is the answer.
    KSFTPTestLogin nowhere;
    // The same port, on which the fake server does listen, so only the address can be the cause of
    // the failure.
    nowhere.port = server.port();
    auto lost = ksMakeFTPFileSystem(nowhere);
    lost->hostAddressing().setNetworkAddresses({candidate("127.0.0.2")});
    ASSERT_EQ(lost->hostAddressing().selectAddress(server.port()), QString());
    // Emptied so that the last check proves this attempt wrote its own message.
    error.clear();
    EXPECT_EQ(lost->loadHomeDirectory(error), KSResultCode::ConnectionFailed);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
