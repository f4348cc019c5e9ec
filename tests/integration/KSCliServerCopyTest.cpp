// kestrel-cli cp: copies from server to server between two real servers (one on 127.0.0.1,
// the other on 127.0.0.2, so that each sees the other's address as another host's) and within
// one server, checked on the servers' folders on disk; and the faults of a copy between
// servers, played by the scripted fake server on one side.
#include "KSCliRun.h"
#include "KSFakeFTPServer.h"
#include "KSFixtureGTest.h"
#include "KSPureFTPServer.h"
#include "KSPyFTPServer.h"
#include "KSVsftpdServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using ServerMaker = std::function<std::unique_ptr<KSTestFTPServer>(const KSTestFTPServerPlace&)>;

struct ServerKind {
    const char* name;
    ServerMaker make;
    bool latin1Names; // names beyond ASCII go out in ISO Latin-1 (the program's default); not pyftpdlib's
};

const ServerKind kPyftpdlib{"pyftpdlib", [](const KSTestFTPServerPlace& p) { return std::make_unique<KSPyFTPServer>(p); },
                            false};
const ServerKind kVsftpd{"vsftpd", [](const KSTestFTPServerPlace& p) { return std::make_unique<KSVsftpdServer>(p); },
                         true};
const ServerKind kPureftpd{"pureftpd",
                           [](const KSTestFTPServerPlace& p) { return std::make_unique<KSPureFTPServer>(p); }, true};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void writeRaw(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

QByteArray readRaw(const QByteArray& path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("missing");
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, qsizetype(n));
    ::close(fd);
    return bytes;
}

// The entries of a folder, whatever bytes their names hold ("." and ".." left out).
qsizetype rawEntryCount(const QByteArray& folder)
{
    qsizetype count = 0;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir))
            count += qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0;
        ::closedir(dir);
    }
    return count;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
}

QByteArray checksumOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Bytes that are not all the same, so that a shifted or repeated block shows.
QByteArray patterned(qsizetype size, quint32 seed = 2463534242u)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

// Every file below a folder, as relative paths (in the local file names' encoding) with
// their checksums; the temporary names of unfinished copies show up here too.
QMap<QString, QByteArray> treeOf(const QString& folder)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(path.mid(folder.size()), checksumOf(path));
    }
    return tree;
}

QString encoded(const QString& path)
{
    QString text;
    for (const QString& part : path.split(QLatin1Char('/')))
        text += (text.isEmpty() && part.isEmpty() ? QString() : QStringLiteral("/")) +
                QString::fromLatin1(QUrl::toPercentEncoding(part));
    return text;
}

// Two servers, each allowed to copy to and from the other, with a netrc holding both logins.
class CliServerCopyTest : public ::testing::TestWithParam<std::pair<ServerKind, ServerKind>> {
protected:
    void SetUp() override
    {
        const auto& [from, to] = GetParam();
        m_sender = from.make({"127.0.0.1", true});
        m_receiver = to.make({"127.0.0.2", true});
        KS_REQUIRE_SERVER(*m_sender);
        KS_REQUIRE_SERVER(*m_receiver);
        const QString netrc = m_run.home() + QStringLiteral("/.netrc");
        writeFile(netrc, QStringLiteral("machine 127.0.0.1 login %1 password %2\nmachine 127.0.0.2 login %3 password %4\n")
                             .arg(m_sender->user(), m_sender->password(), m_receiver->user(), m_receiver->password())
                             .toUtf8());
        ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));
    }

    KSCliRun::Result cli(const QStringList& arguments) const { return m_run.run(arguments, std::nullopt); }
    bool latin1Names() const { return GetParam().first.latin1Names && GetParam().second.latin1Names; }

    std::unique_ptr<KSTestFTPServer> m_sender;
    std::unique_ptr<KSTestFTPServer> m_receiver;
    KSCliRun m_run;
};

std::string pairName(const ::testing::TestParamInfo<std::pair<ServerKind, ServerKind>>& info)
{
    return std::string(info.param.first.name) + "To" + info.param.second.name;
}

} // namespace

TEST_P(CliServerCopyTest, FilesOfEverySizeAndAwkwardNamesGoFromServerToServerWithEqualChecksums)
{
    struct Case {
        QString name;
        qsizetype size;
    };
    QList<Case> cases{{QStringLiteral("empty.bin"), 0},
                      {QStringLiteral("one.bin"), 1},
                      {QStringLiteral("three-mb.bin"), 3 * 1024 * 1024 + 7},
                      {QStringLiteral("with space.txt"), 10}};
    if (latin1Names())
        cases.append({QString::fromUtf8("na\u00efve \u00dcml\u00e4ut.txt"), 4097});
    // The names on the disks are the bytes the servers were sent (ISO Latin-1).
    auto onDisk = [](const QString& root, const QString& name) {
        return QFile::encodeName(root) + '/' + name.toLatin1();
    };
    for (const Case& c : cases)
        writeRaw(onDisk(m_sender->rootPath(), c.name), patterned(c.size, quint32(c.size + 1)));
    m_sender->handOver(m_sender->rootPath());
    ASSERT_TRUE(QDir(m_receiver->rootPath()).mkpath(QStringLiteral("in")));
    m_receiver->handOver(m_receiver->rootPath());

    for (const Case& c : cases) {
        const KSCliRun::Result result = cli({QStringLiteral("cp"), m_sender->url(encoded(QLatin1Char('/') + c.name)),
                                             m_receiver->url(QStringLiteral("/in"))});
        ASSERT_EQ(result.status, 0) << c.name.toStdString() << result.describe().toStdString()
                                    << m_sender->log().toStdString() << m_receiver->log().toStdString();
        const QByteArray copied = onDisk(m_receiver->rootPath() + QStringLiteral("/in"), c.name);
        const QByteArray bytes = readRaw(copied);
        EXPECT_EQ(bytes.size(), c.size) << c.name.toStdString();
        EXPECT_TRUE(bytes == readRaw(onDisk(m_sender->rootPath(), c.name))) << c.name.toStdString();
    }
    // Nothing else arrived: no temporary file is left beside the copies.
    EXPECT_EQ(rawEntryCount(QFile::encodeName(m_receiver->rootPath() + QStringLiteral("/in"))), cases.size());
}

TEST_P(CliServerCopyTest, AFolderTreeIsCopiedOnlyWithRecursiveAndAnExistingNameIsAQuestion)
{
    const QString sendRoot = m_sender->rootPath();
    ASSERT_TRUE(QDir(sendRoot).mkpath(QStringLiteral("tree/inner/deeper")));
    ASSERT_TRUE(QDir(sendRoot).mkpath(QStringLiteral("tree/empty")));
    writeFile(sendRoot + QStringLiteral("/tree/top.bin"), patterned(70000, 1));
    writeFile(sendRoot + QStringLiteral("/tree/inner/a b.txt"), "inner text");
    writeFile(sendRoot + QStringLiteral("/tree/inner/deeper/last.bin"), patterned(5000, 2));
    writeFile(sendRoot + QStringLiteral("/tree/inner/deeper/zero"), QByteArray());
    m_sender->handOver(sendRoot);
    m_receiver->handOver(m_receiver->rootPath());

    KSCliRun::Result result = cli({QStringLiteral("cp"), m_sender->url(QStringLiteral("/tree")), m_receiver->url()});
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("cp -r")) << result.describe().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_receiver->rootPath() + QStringLiteral("/tree")));

    result = cli({QStringLiteral("cp"), QStringLiteral("-r"), m_sender->url(QStringLiteral("/tree")), m_receiver->url()});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_sender->log().toStdString()
                                << m_receiver->log().toStdString();
    const QMap<QString, QByteArray> original = treeOf(sendRoot + QStringLiteral("/tree"));
    EXPECT_EQ(original.size(), 4);
    EXPECT_EQ(treeOf(m_receiver->rootPath() + QStringLiteral("/tree")), original);
    EXPECT_TRUE(QFileInfo(m_receiver->rootPath() + QStringLiteral("/tree/empty")).isDir());

    // The tree is there now: replacing it is a question, unanswered without --yes or --no.
    writeFile(sendRoot + QStringLiteral("/tree/top.bin"), patterned(100, 3));
    m_sender->handOver(sendRoot);
    result = cli({QStringLiteral("cp"), QStringLiteral("-r"), m_sender->url(QStringLiteral("/tree")), m_receiver->url()});
    EXPECT_EQ(result.status, 3) << result.describe().toStdString();
    result = cli({QStringLiteral("--no"), QStringLiteral("cp"), QStringLiteral("-r"),
                  m_sender->url(QStringLiteral("/tree")), m_receiver->url()});
    EXPECT_NE(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(QFileInfo(m_receiver->rootPath() + QStringLiteral("/tree/top.bin")).size(), 70000);
    result = cli({QStringLiteral("--yes"), QStringLiteral("cp"), QStringLiteral("-r"),
                  m_sender->url(QStringLiteral("/tree")), m_receiver->url()});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(treeOf(m_receiver->rootPath() + QStringLiteral("/tree")), treeOf(sendRoot + QStringLiteral("/tree")));
}

INSTANTIATE_TEST_SUITE_P(Pairs, CliServerCopyTest,
                         ::testing::Values(std::make_pair(kVsftpd, kPureftpd), std::make_pair(kPureftpd, kPyftpdlib),
                                           std::make_pair(kPyftpdlib, kVsftpd)),
                         pairName);

// Within one server: a second control connection to the same server sends.
class CliSameServerCopyTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(CliSameServerCopyTest, AFileAndAFolderAreCopiedWithinTheServer)
{
    const std::unique_ptr<KSTestFTPServer> server = GetParam().make({});
    KS_REQUIRE_SERVER(*server);
    const QString root = server->rootPath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("src/sub")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("dest")));
    writeFile(root + QStringLiteral("/src/big file.bin"), patterned(2 * 1024 * 1024 + 3, 5));
    writeFile(root + QStringLiteral("/src/sub/small.txt"), "small");
    writeFile(root + QStringLiteral("/dest/big file.bin"), "an older copy");
    server->handOver(root);
    KSCliRun run;

    KSCliRun::Result result = run.run({QStringLiteral("--yes"), QStringLiteral("cp"),
                                       server->url(QStringLiteral("/src/big%20file.bin")), server->url(QStringLiteral("/dest"))},
                                      server->password());
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << server->log().toStdString();
    EXPECT_EQ(checksumOf(root + QStringLiteral("/dest/big file.bin")), checksumOf(root + QStringLiteral("/src/big file.bin")));

    result = run.run({QStringLiteral("cp"), QStringLiteral("-r"), server->url(QStringLiteral("/src")),
                      server->url(QStringLiteral("/dest"))},
                     server->password());
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << server->log().toStdString();
    EXPECT_EQ(treeOf(root + QStringLiteral("/dest/src")), treeOf(root + QStringLiteral("/src")));
    EXPECT_EQ(treeOf(root + QStringLiteral("/dest/src")).size(), 2);

    // A folder into itself is refused before anything is sent.
    result = run.run({QStringLiteral("cp"), QStringLiteral("-r"), server->url(QStringLiteral("/src")),
                      server->url(QStringLiteral("/src/sub"))},
                     server->password());
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("into itself")) << result.describe().toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/src/sub/src")));
}

INSTANTIATE_TEST_SUITE_P(Servers, CliSameServerCopyTest, ::testing::Values(kPyftpdlib, kVsftpd, kPureftpd),
                         [](const ::testing::TestParamInfo<ServerKind>& info) { return std::string(info.param.name); });

// A server that does not allow copies with another server's address: it refuses the PORT, and
// the other way round (the receiver connecting to it) it refuses the connection (pyftpdlib,
// vsftpd: 425) or waits for one from its client (pure-ftpd, until the time-out). The copy ends
// with a message saying so and what to do, and nothing arrives.
TEST(CliServerCopyRefusalTest, AServerThatWillNotSendToAnotherAddressEndsWithAClearMessage)
{
    for (const ServerKind& kind : {kPyftpdlib, kVsftpd, kPureftpd}) {
        const std::unique_ptr<KSTestFTPServer> sender = kind.make({"127.0.0.1", false});
        const std::unique_ptr<KSTestFTPServer> receiver = kPyftpdlib.make({"127.0.0.2", true});
        KS_REQUIRE_SERVER(*sender);
        KS_REQUIRE_SERVER(*receiver);
        writeFile(sender->rootPath() + QStringLiteral("/report.txt"), "report");
        sender->handOver(sender->rootPath());
        KSCliRun run;
        const QString netrc = run.home() + QStringLiteral("/.netrc");
        writeFile(netrc, QStringLiteral("machine 127.0.0.1 login %1 password %2\nmachine 127.0.0.2 login %3 password %4\n")
                             .arg(sender->user(), sender->password(), receiver->user(), receiver->password())
                             .toUtf8());
        ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));
        const KSCliRun::Result result =
            run.run({QStringLiteral("--timeout"), QStringLiteral("3"), QStringLiteral("cp"),
                     sender->url(QStringLiteral("/report.txt")), receiver->url()},
                    std::nullopt);
        EXPECT_EQ(result.status, 1) << kind.name << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains("refused to send")) << kind.name << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains("local folder")) << kind.name << result.describe().toStdString();
        EXPECT_TRUE(treeOf(receiver->rootPath()).isEmpty()) << kind.name;
    }
}

// A sending server that will not connect to another address (vsftpd without
// port_promiscuous refuses the PORT) but takes a connection from one (pasv_promiscuous): the
// copy goes the other way round, the sender listening and the receiver connecting, and a
// file and a folder arrive whole.
TEST(CliServerCopyRefusalTest, ASenderThatRefusesPortIsFetchedFromInstead)
{
    const std::unique_ptr<KSTestFTPServer> sender = kVsftpd.make({"127.0.0.1", true, true});
    const std::unique_ptr<KSTestFTPServer> receiver = kPyftpdlib.make({"127.0.0.2", true});
    KS_REQUIRE_SERVER(*sender);
    KS_REQUIRE_SERVER(*receiver);
    writeFile(sender->rootPath() + QStringLiteral("/report.bin"), patterned(300 * 1024 + 7));
    ASSERT_TRUE(QDir().mkpath(sender->rootPath() + QStringLiteral("/tree/sub")));
    writeFile(sender->rootPath() + QStringLiteral("/tree/a.txt"), "a");
    writeFile(sender->rootPath() + QStringLiteral("/tree/sub/b.bin"), patterned(5000, 7));
    sender->handOver(sender->rootPath());
    const QMap<QString, QByteArray> tree = treeOf(sender->rootPath() + QStringLiteral("/tree"));
    const QByteArray report = checksumOf(sender->rootPath() + QStringLiteral("/report.bin"));
    KSCliRun run;
    const QString netrc = run.home() + QStringLiteral("/.netrc");
    writeFile(netrc, QStringLiteral("machine 127.0.0.1 login %1 password %2\nmachine 127.0.0.2 login %3 password %4\n")
                         .arg(sender->user(), sender->password(), receiver->user(), receiver->password())
                         .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));

    struct Case {
        const char* what;
        QStringList arguments;
    };
    const Case cases[] = {
        {"a file", {QStringLiteral("cp"), sender->url(QStringLiteral("/report.bin")), receiver->url()}},
        {"a folder", {QStringLiteral("cp"), QStringLiteral("-r"), sender->url(QStringLiteral("/tree")), receiver->url()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KSCliRun::Result result = run.run(c.arguments, std::nullopt);
        ASSERT_EQ(result.status, 0) << result.describe().toStdString() << sender->log().right(2000).toStdString();
    }
    EXPECT_EQ(checksumOf(receiver->rootPath() + QStringLiteral("/report.bin")), report);
    EXPECT_EQ(treeOf(receiver->rootPath() + QStringLiteral("/tree")), tree);
    EXPECT_EQ(checksumOf(sender->rootPath() + QStringLiteral("/report.bin")), report);
    for (const QString& path : treeOf(receiver->rootPath()).keys())
        EXPECT_FALSE(path.contains(QStringLiteral(".part-"))) << path.toStdString();
}

// A receiving server that does not take data connections from another address refuses the
// sending server's connection (vsftpd: 425) or waits for one from its client (pure-ftpd, until
// the time-out): the copy ends saying so, the receiver keeps its own file of that
// name, and no temporary file is left.
TEST(CliServerCopyRefusalTest, AServerThatWillNotReceiveFromAnotherAddressEndsWithAClearMessage)
{
    for (const ServerKind& kind : {kVsftpd, kPureftpd}) {
        const std::unique_ptr<KSTestFTPServer> sender = kPyftpdlib.make({"127.0.0.2", true});
        const std::unique_ptr<KSTestFTPServer> receiver = kind.make({"127.0.0.1", false});
        KS_REQUIRE_SERVER(*sender);
        KS_REQUIRE_SERVER(*receiver);
        writeFile(sender->rootPath() + QStringLiteral("/report.txt"), "new report");
        writeFile(receiver->rootPath() + QStringLiteral("/report.txt"), "old report");
        sender->handOver(sender->rootPath());
        receiver->handOver(receiver->rootPath());
        KSCliRun run;
        const QString netrc = run.home() + QStringLiteral("/.netrc");
        writeFile(netrc, QStringLiteral("machine 127.0.0.2 login %1 password %2\nmachine 127.0.0.1 login %3 password %4\n")
                             .arg(sender->user(), sender->password(), receiver->user(), receiver->password())
                             .toUtf8());
        ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));
        const KSCliRun::Result result = run.run(
            {QStringLiteral("--yes"), QStringLiteral("--timeout"), QStringLiteral("3"), QStringLiteral("cp"),
             sender->url(QStringLiteral("/report.txt")), receiver->url()},
            std::nullopt);
        EXPECT_EQ(result.status, 1) << kind.name << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains("local folder")) << kind.name << result.describe().toStdString();
        EXPECT_EQ(readFile(receiver->rootPath() + QStringLiteral("/report.txt")), QByteArray("old report")) << kind.name;
        EXPECT_EQ(treeOf(receiver->rootPath()).size(), 1) << kind.name << receiver->log().toStdString();
    }
}

// --- Faults, with the scripted server on one side ---------------------------------------------

namespace {

// The lines every scripted side answers; the steps of a test follow.
QByteArray scriptedSide(const QByteArray& listing, const QByteArray& handlers)
{
    return "DEFAULT NOOP 200 NOOP ok.\n"
           "DEFAULT TYPE 200 Type set.\n"
           "DEFAULT PWD 257 \"/\" is current directory.\n"
           "DEFAULT SYST 215 UNIX Type: L8\n"
           "DEFAULT CWD 250 CWD ok.\n"
           "DEFAULT SIZE 550 No size here.\n"
           "DEFAULT DELE 250 Deleted.\n"
           "DEFAULT RNFR 350 Ready for RNTO.\n"
           "DEFAULT RNTO 250 Renamed.\n"
           "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
           "DEFAULT PORT 200 PORT ok.\n"
           "ON LIST*\nS: 150 Here.\nDATA\n" +
           listing + "END\nS: 226 Done.\nEND-ON\n" + handlers +
           "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n";
}

const QByteArray kReportListing = "-rw-r--r--   1 guest    staff          15 Oct 12  1998 report.txt\n";

QList<QByteArray> linesStartingWith(const KSFakeFTPServer& server, const QByteArray& verb)
{
    QList<QByteArray> found;
    for (const QByteArray& line : server.clientLines())
        if (line.startsWith(verb))
            found.append(line);
    return found;
}

} // namespace

// The sending side is scripted: it refuses the other server's address, or sends the data
// and then reports a failure. The receiver is pyftpdlib, whose folder shows what was left.
TEST(CliServerCopyFaultTest, ASenderThatRefusesOrFailsLeavesNothingOnTheReceiver)
{
    struct Case {
        const char* name;
        const char* handlers;
        const char* message;
    };
    const Case cases[] = {
        {"PORT to a foreign address refused", "DEFAULT PORT 500 Illegal PORT command.\n", "500 Illegal PORT command"},
        {"451 after the data",
         "ON RETR report.txt\nS: 150 Opening BINARY mode data connection.\nDATA\nreport contents\nEND\n"
         "S: 451 Local error in processing.\nEND-ON\n",
         "451 Local error"},
        {"no such file", "DEFAULT RETR 550 report.txt: No such file.\n", "550 report.txt"},
    };
    for (const Case& c : cases) {
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(scriptedSide(kReportListing, c.handlers));
        ASSERT_TRUE(dialogue.isValid()) << c.name << dialogue.error().toStdString();
        KSFakeFTPServer sender(dialogue);
        KSPyFTPServer receiver(KSTestFTPServerPlace{"127.0.0.1", true});
        KS_REQUIRE_SERVER(receiver);
        writeFile(receiver.rootPath() + QStringLiteral("/report.txt"), "the receiver's own report");
        KSCliRun run;
        const QString netrc = run.home() + QStringLiteral("/.netrc");
        writeFile(netrc, QStringLiteral("machine 127.0.0.1 login %1 password %2\nmachine 127.0.0.1 login guest password pw\n")
                             .arg(receiver.user(), receiver.password())
                             .toUtf8());
        ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));
        const KSCliRun::Result result =
            run.run({QStringLiteral("--yes"), QStringLiteral("cp"),
                     QStringLiteral("ftp://guest@127.0.0.1:%1/report.txt").arg(sender.port()), receiver.url()},
                    std::nullopt);
        EXPECT_EQ(result.status, 1) << c.name << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains(c.message)) << c.name << result.describe().toStdString();
        // The receiver's file of that name is as it was, and no temporary file is left.
        EXPECT_EQ(readFile(receiver.rootPath() + QStringLiteral("/report.txt")), QByteArray("the receiver's own report"))
            << c.name;
        EXPECT_EQ(treeOf(receiver.rootPath()).size(), 1) << c.name << receiver.log().toStdString();
        if (QByteArray(c.name).startsWith("PORT")) {
            EXPECT_TRUE(result.errors.contains("local folder")) << result.describe().toStdString();
            // The other way round was tried: the sender was asked to listen (PASV) after it
            // refused the PORT, and the RETR it could not serve ended the copy.
            const QList<QByteArray> lines = sender.clientLines();
            const qsizetype refusedPort = lines.indexOf(linesStartingWith(sender, "PORT").value(0));
            ASSERT_GE(refusedPort, 0) << QByteArray(lines.join('\n')).constData();
            EXPECT_TRUE(lines.mid(refusedPort).contains("PASV")) << QByteArray(lines.join('\n')).constData();
        }
    }
}

// Both sides scripted: the sender refuses PORT, so it listens and the receiver connects. The
// receiver must have its STOR before the sender is asked for the file: a receiver that
// connects at PORT (pyftpdlib) loses a short file the sender sends before STOR, and then waits
// for ever for data that already came.
TEST(CliServerCopyFaultTest, WhenTheReceiverConnectsItIsToldToStoreBeforeTheSenderSends)
{
    const KSFTPDialogue senderDialogue = KSFTPDialogue::parse(scriptedSide(
        kReportListing, "DEFAULT PORT 500 Illegal PORT command.\n"
                        "ON RETR report.txt\nS: 150 Opening BINARY mode data connection.\nDATA\nreport contents\nEND\n"
                        "S: 226 Transfer complete.\nEND-ON\n"));
    const KSFTPDialogue receiverDialogue = KSFTPDialogue::parse(scriptedSide(
        QByteArray(), "DEFAULT MDTM 502 Not implemented.\n"
                      "ON STOR *\nS: 150 Ok to send data.\nDATA-RECEIVE\nS: 226 Transfer complete.\nEND-ON\n"));
    ASSERT_TRUE(senderDialogue.isValid()) << senderDialogue.error().toStdString();
    ASSERT_TRUE(receiverDialogue.isValid()) << receiverDialogue.error().toStdString();
    // Declared before the servers, whose threads call the hooks until they are gone.
    std::mutex orderLock;
    std::condition_variable retrieveArrived;
    bool retrieveSeen = false;
    bool storeSeen = false;
    bool retrieveCameBeforeStoreWasAnswered = false;
    KSFakeFTPServer sender(senderDialogue);
    KSFakeFTPServer receiver(receiverDialogue);
    // The receiver, given its STOR, waits a moment for the sender's RETR: a client that asked
    // the sender first has its RETR arrive meanwhile, one that waits for the receiver's answer
    // cannot.
    sender.setLineHook([&](const QByteArray& line) {
        if (line != "RETR report.txt")
            return;
        const std::lock_guard<std::mutex> lock(orderLock);
        retrieveSeen = true;
        retrieveArrived.notify_all();
    });
    receiver.setLineHook([&](const QByteArray& line) {
        if (!line.startsWith("STOR "))
            return;
        std::unique_lock<std::mutex> lock(orderLock);
        storeSeen = true;
        retrieveCameBeforeStoreWasAnswered =
            retrieveArrived.wait_for(lock, std::chrono::milliseconds(500), [&] { return retrieveSeen; });
    });
    KSCliRun run;
    const QString netrc = run.home() + QStringLiteral("/.netrc");
    writeFile(netrc, QByteArray("machine 127.0.0.1 login guest password pw\n"));
    ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));
    const KSCliRun::Result result =
        run.run({QStringLiteral("cp"), QStringLiteral("ftp://guest@127.0.0.1:%1/report.txt").arg(sender.port()),
                 QStringLiteral("ftp://guest@127.0.0.1:%1/").arg(receiver.port())},
                std::nullopt);
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(receiver.receivedData(), QByteArray("report contents\r\n"));
    EXPECT_TRUE(sender.mismatches().isEmpty()) << sender.mismatches().join('\n').toStdString();
    EXPECT_TRUE(receiver.mismatches().isEmpty()) << receiver.mismatches().join('\n').toStdString();
    const std::lock_guard<std::mutex> lock(orderLock);
    EXPECT_TRUE(storeSeen);
    EXPECT_TRUE(retrieveSeen);
    EXPECT_FALSE(retrieveCameBeforeStoreWasAnswered) << "the sender was asked for the file before the receiver answered STOR";
}

// The receiving side is scripted: it refuses to store, or reports a failure after the data.
// The sender is pyftpdlib; the scripted receiver shows what the client asked of it.
TEST(CliServerCopyFaultTest, AReceiverThatRefusesOrFailsNeverGetsTheCopyRenamedIntoPlace)
{
    struct Case {
        const char* name;
        const char* handlers;
        const char* message;
    };
    const Case cases[] = {
        {"STOR refused", "ON STOR *\nS: 553 Could not create file.\nEND-ON\n", "553 Could not create file"},
        {"451 after the data", "ON STOR *\nS: 150 Ok to send data.\nDATA-RECEIVE\nS: 451 Disk full.\nEND-ON\n",
         "451 Disk full"},
        {"complete", "ON STOR *\nS: 150 Ok to send data.\nDATA-RECEIVE\nS: 226 Transfer complete.\nEND-ON\n", ""},
    };
    for (const Case& c : cases) {
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(scriptedSide(QByteArray(), c.handlers));
        ASSERT_TRUE(dialogue.isValid()) << c.name << dialogue.error().toStdString();
        KSFakeFTPServer receiver(dialogue);
        KSPyFTPServer sender(KSTestFTPServerPlace{"127.0.0.1", true});
        KS_REQUIRE_SERVER(sender);
        writeFile(sender.rootPath() + QStringLiteral("/report.txt"), "report contents");
        KSCliRun run;
        const QString netrc = run.home() + QStringLiteral("/.netrc");
        writeFile(netrc, QStringLiteral("machine 127.0.0.1 login %1 password %2\nmachine 127.0.0.1 login guest password pw\n")
                             .arg(sender.user(), sender.password())
                             .toUtf8());
        ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));
        const KSCliRun::Result result =
            run.run({QStringLiteral("cp"), sender.url(QStringLiteral("/report.txt")),
                     QStringLiteral("ftp://guest@127.0.0.1:%1/").arg(receiver.port())},
                    std::nullopt);
        const QList<QByteArray> stored = linesStartingWith(receiver, "STOR ");
        ASSERT_EQ(stored.size(), 1) << c.name << result.describe().toStdString();
        const QByteArray partName = stored.first().mid(5);
        EXPECT_TRUE(partName.startsWith(".report.txt.part-")) << c.name << partName.constData();
        if (QByteArray(c.message).isEmpty()) {
            EXPECT_EQ(result.status, 0) << c.name << result.describe().toStdString();
            EXPECT_EQ(linesStartingWith(receiver, "RNTO"), QList<QByteArray>({"RNTO report.txt"})) << c.name;
            EXPECT_EQ(receiver.receivedData(), QByteArray("report contents")) << c.name;
            continue;
        }
        EXPECT_EQ(result.status, 1) << c.name << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains(c.message)) << c.name << result.describe().toStdString();
        EXPECT_TRUE(linesStartingWith(receiver, "RNTO").isEmpty()) << c.name;
        EXPECT_EQ(linesStartingWith(receiver, "DELE "), QList<QByteArray>({"DELE " + partName})) << c.name;
    }
}
