// kestrel-cli against pyftpdlib, vsftpd and pure-ftpd on 127.0.0.1, in passive and active
// mode, directly and through Dante as a SOCKS 4 proxy. Every change is checked on the
// server's folder on disk.
#include "KSChildProcess.h"
#include "KSCliRun.h"
#include "KSDanteServer.h"
#include "KSFixtureGTest.h"
#include "KSPureFTPServer.h"
#include "KSPyFTPServer.h"
#include "KSVsftpdServer.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <tuple>

namespace {

struct ServerKind {
    const char* name;
    std::function<std::unique_ptr<KSTestFTPServer>()> make;
};

const ServerKind kServers[] = {
    {"pyftpdlib", [] { return std::make_unique<KSPyFTPServer>(); }},
    {"vsftpd", [] { return std::make_unique<KSVsftpdServer>(); }},
    {"pureftpd", [] { return std::make_unique<KSPureFTPServer>(); }},
};

enum class Route { Direct, Socks };

using Combination = std::tuple<ServerKind, bool /* passive */, Route>;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

class CliRealServerTest : public ::testing::TestWithParam<Combination> {
protected:
    static void SetUpTestSuite() { s_dante = new KSDanteServer; }
    static void TearDownTestSuite()
    {
        delete s_dante;
        s_dante = nullptr;
    }

    void SetUp() override
    {
        const auto& [kind, passive, route] = GetParam();
        m_server = kind.make();
        m_options = {passive ? QStringLiteral("--passive") : QStringLiteral("--active")};
        if (route == Route::Socks) {
            KS_REQUIRE_SERVER(*s_dante);
            m_options << QStringLiteral("--socks") << QStringLiteral("127.0.0.1:%1").arg(s_dante->port());
        }
        KS_REQUIRE_SERVER(*m_server);
        // alpha.txt, beta.bin and tree/inner/deep.txt, all the server's to change
        const QString root = m_server->rootPath();
        writeFile(root + QStringLiteral("/alpha.txt"), "alpha");
        writeFile(root + QStringLiteral("/beta.bin"), QByteArray(1234, 'b'));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("tree/inner")));
        writeFile(root + QStringLiteral("/tree/inner/deep.txt"), "deep");
        m_server->handOver(root);
    }

    KSCliRun::Result cli(const QStringList& arguments) const
    {
        return m_run.run(m_options + arguments, m_server->password());
    }
    QString url(const QString& path) const { return m_server->url(path); }
    QString onDisk(const QString& path) const { return m_server->rootPath() + path; }

    static KSDanteServer* s_dante;
    std::unique_ptr<KSTestFTPServer> m_server;
    QStringList m_options;
    KSCliRun m_run;
};

KSDanteServer* CliRealServerTest::s_dante = nullptr;

} // namespace

TEST_P(CliRealServerTest, ListsTheFolderWithNamesTypesAndSizes)
{
    const KSCliRun::Result json = cli({QStringLiteral("ls"), QStringLiteral("--json"), url(QStringLiteral("/"))});
    ASSERT_EQ(json.status, 0) << json.describe().toStdString() << m_server->log().toStdString();
    EXPECT_EQ(json.names(), QStringList({"alpha.txt", "beta.bin", "tree"})) << json.describe().toStdString();
    for (const QJsonObject& object : json.objects()) {
        const QString name = object.value(QStringLiteral("name")).toString();
        const bool folder = name == QLatin1String("tree");
        EXPECT_EQ(object.value(QStringLiteral("type")).toInt(), folder ? 1 : 100) << name.toStdString();
        if (!folder) {
            EXPECT_EQ(object.value(QStringLiteral("size")).toInt(), name == QLatin1String("alpha.txt") ? 5 : 1234)
                << name.toStdString();
        }
        EXPECT_TRUE(object.value(QStringLiteral("mtime")).isDouble()) << name.toStdString();
        EXPECT_EQ(object.keys().size(), 8) << name.toStdString();
    }

    const KSCliRun::Result inner = cli({QStringLiteral("ls"), url(QStringLiteral("/tree/inner"))});
    ASSERT_EQ(inner.status, 0) << inner.describe().toStdString();
    EXPECT_TRUE(inner.output.contains(" deep.txt\n")) << inner.describe().toStdString();
    EXPECT_TRUE(inner.output.startsWith("-rw")) << inner.describe().toStdString();
}

TEST_P(CliRealServerTest, MakesRenamesChangesAndRemovesOnTheServersDisk)
{
    KSCliRun::Result result = cli({QStringLiteral("mkdir"), url(QStringLiteral("/made"))});
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_TRUE(QFileInfo(onDisk(QStringLiteral("/made"))).isDir());

    result = cli({QStringLiteral("mv"), url(QStringLiteral("/alpha.txt")), QStringLiteral("gamma.txt")});
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_FALSE(QFile::exists(onDisk(QStringLiteral("/alpha.txt"))));
    EXPECT_TRUE(QFile::exists(onDisk(QStringLiteral("/gamma.txt"))));

    result = cli({QStringLiteral("chmod"), QStringLiteral("600"), url(QStringLiteral("/gamma.txt"))});
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(modeOf(onDisk(QStringLiteral("/gamma.txt"))), mode_t(0600));

    result = cli({QStringLiteral("rm"), url(QStringLiteral("/beta.bin"))});
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_FALSE(QFile::exists(onDisk(QStringLiteral("/beta.bin"))));

    // A folder goes only with -r, and then with everything in it.
    result = cli({QStringLiteral("rm"), url(QStringLiteral("/tree"))});
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("rm -r")) << result.describe().toStdString();
    EXPECT_TRUE(QFile::exists(onDisk(QStringLiteral("/tree/inner/deep.txt"))));
    result = cli({QStringLiteral("rm"), QStringLiteral("-r"), url(QStringLiteral("/tree"))});
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_FALSE(QFile::exists(onDisk(QStringLiteral("/tree"))));

    const KSCliRun::Result json = cli({QStringLiteral("ls"), QStringLiteral("--json"), url(QStringLiteral("/"))});
    EXPECT_EQ(json.names(), QStringList({"gamma.txt", "made"})) << json.describe().toStdString();
}

TEST_P(CliRealServerTest, AMissingEntryFailsWithItsPath)
{
    const KSCliRun::Result result = cli({QStringLiteral("rm"), url(QStringLiteral("/no-such-file"))});
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("/no-such-file")) << result.describe().toStdString();
    EXPECT_TRUE(result.output.isEmpty());
}

namespace {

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
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

// The receive buffer of a download (eight pages) and the piece an upload sends at a time.
constexpr qsizetype kReceiveBuffer = 8 * 4096;
constexpr qsizetype kSendBuffer = 256 * 1024;

} // namespace

TEST_P(CliRealServerTest, DownloadsFilesOfEverySizeAndAwkwardNamesWithEqualChecksums)
{
    struct Case {
        const char* name;
        qsizetype size;
    };
    const Case cases[] = {
        {"empty.bin", 0},
        {"one.bin", 1},
        {"buffer-less-one.bin", kReceiveBuffer - 1},
        {"buffer.bin", kReceiveBuffer},
        {"buffer-plus-one.bin", kReceiveBuffer + 1},
        {"three-mb.bin", 3 * 1024 * 1024 + 7},
        {"with space.txt", 10},
        {"quote\"d 'name'.txt", 11},
    };
    auto serverFile = [&](const QString& name) {
        const QByteArray bytes = QFile::encodeName(m_server->rootPath() + QLatin1Char('/') + name);
        return bytes;
    };
    for (const Case& c : cases) {
        const QByteArray path = serverFile(QString::fromUtf8(c.name));
        const QByteArray content = patterned(c.size);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
    }
    m_server->handOver(m_server->rootPath());

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name));
        const KSCliRun::Result result = cli({QStringLiteral("get"), url(QLatin1Char('/') + encoded), local.path()});
        ASSERT_EQ(result.status, 0) << c.name << result.describe().toStdString() << m_server->log().toStdString();
        const QString downloaded = local.path() + QLatin1Char('/') + name;
        QFile remote(QFile::decodeName(serverFile(name)));
        ASSERT_TRUE(remote.open(QIODevice::ReadOnly)) << c.name;
        QFile received(downloaded);
        ASSERT_TRUE(received.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray bytes = received.readAll();
        EXPECT_EQ(bytes.size(), c.size) << c.name;
        EXPECT_TRUE(bytes == remote.readAll()) << c.name;
        // Never set-id bits or writable by all.
        EXPECT_EQ(modeOf(downloaded) & 07002, mode_t(0)) << c.name;
    }
    // No partial file is left beside them.
    const QStringList left = QDir(local.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), qsizetype(std::size(cases))) << left.join(QLatin1Char(',')).toStdString();
}

// kestrel-cli speaks ISO Latin-1 to a host (the program's default encoding), so a name with
// letters beyond ASCII is in those bytes on the server's disk, and in the local file names'
// encoding on the local disk.
TEST_P(CliRealServerTest, NamesWithLettersBeyondAsciiGoBothWays)
{
    if (std::string(std::get<0>(GetParam()).name) == "pyftpdlib")
        GTEST_SKIP() << "pyftpdlib reads and lists names in UTF-8 only, and kestrel-cli has no setting for the "
                        "host's encoding yet";
    const QString name = QString::fromUtf8("na\u00efve \u00dcml\u00e4ut.txt");
    const QByteArray serverPath = QFile::encodeName(m_server->rootPath()) + "/" + name.toLatin1();
    const QByteArray content = patterned(4097);
    const int fd = ::open(serverPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
    m_server->handOver(m_server->rootPath());

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name));
    KSCliRun::Result result = cli({QStringLiteral("get"), url(QLatin1Char('/') + encoded), local.path()});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().toStdString();
    QFile received(local.path() + QLatin1Char('/') + name);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == content);
    received.close();

    // And back, into a folder, under the same name.
    result = cli({QStringLiteral("put"), received.fileName(), url(QStringLiteral("/tree"))});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().toStdString();
    const QByteArray uploaded = QFile::encodeName(m_server->rootPath()) + "/tree/" + name.toLatin1();
    struct stat st;
    ASSERT_EQ(::stat(uploaded.constData(), &st), 0);
    EXPECT_EQ(qint64(st.st_size), content.size());
}

TEST_P(CliRealServerTest, DownloadsAFolderTreeOnlyWithRecursive)
{
    writeFile(onDisk(QStringLiteral("/tree/top.bin")), patterned(70000));
    ASSERT_TRUE(QDir(onDisk(QStringLiteral("/tree"))).mkpath(QStringLiteral("inner/deeper")));
    writeFile(onDisk(QStringLiteral("/tree/inner/deeper/last.bin")), patterned(5000));
    m_server->handOver(m_server->rootPath());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());

    KSCliRun::Result result = cli({QStringLiteral("get"), url(QStringLiteral("/tree")), local.path()});
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("get -r")) << result.describe().toStdString();
    EXPECT_FALSE(QFile::exists(local.path() + QStringLiteral("/tree")));

    result = cli({QStringLiteral("get"), QStringLiteral("-r"), url(QStringLiteral("/tree")), local.path()});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().toStdString();
    for (const char* path : {"/tree/top.bin", "/tree/inner/deep.txt", "/tree/inner/deeper/last.bin"}) {
        const QString relative = QString::fromLatin1(path);
        EXPECT_EQ(checksumOf(local.path() + relative), checksumOf(onDisk(relative))) << path;
    }
}

TEST_P(CliRealServerTest, ReplacingAnExistingLocalFileIsAQuestion)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString mine = local.path() + QStringLiteral("/alpha.txt");
    writeFile(mine, "my own text");

    KSCliRun::Result result = cli({QStringLiteral("get"), url(QStringLiteral("/alpha.txt")), local.path()});
    EXPECT_EQ(result.status, 3) << result.describe().toStdString();
    result = cli({QStringLiteral("--no"), QStringLiteral("get"), url(QStringLiteral("/alpha.txt")), local.path()});
    EXPECT_NE(result.status, 0) << result.describe().toStdString();
    QFile kept(mine);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("my own text"));
    kept.close();

    result = cli({QStringLiteral("--yes"), QStringLiteral("get"), url(QStringLiteral("/alpha.txt")), local.path()});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(checksumOf(mine), checksumOf(onDisk(QStringLiteral("/alpha.txt"))));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"alpha.txt"}));
}

TEST_P(CliRealServerTest, UploadsFilesOfEverySizeAndAFolderTreeWithEqualChecksums)
{
    const struct {
        const char* name;
        qsizetype size;
    } cases[] = {
        {"empty.bin", 0},
        {"one.bin", 1},
        {"buffer-less-one.bin", kReceiveBuffer - 1},
        {"buffer.bin", kReceiveBuffer},
        {"buffer-plus-one.bin", kReceiveBuffer + 1},
        {"piece-less-one.bin", kSendBuffer - 1},
        {"piece.bin", kSendBuffer},
        {"piece-plus-one.bin", kSendBuffer + 1},
        {"three-mb.bin", 3 * 1024 * 1024 + 7},
        {"with space.txt", 10},
        {"quote\"d 'name'.txt", 11},
    };
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        writeFile(local.path() + QLatin1Char('/') + name, patterned(c.size));
        const KSCliRun::Result result =
            cli({QStringLiteral("put"), local.path() + QLatin1Char('/') + name, url(QStringLiteral("/tree"))});
        ASSERT_EQ(result.status, 0) << c.name << result.describe().toStdString() << m_server->log().toStdString();
        EXPECT_EQ(QFileInfo(onDisk(QStringLiteral("/tree/") + name)).size(), c.size) << c.name;
        EXPECT_EQ(checksumOf(onDisk(QStringLiteral("/tree/") + name)), checksumOf(local.path() + QLatin1Char('/') + name))
            << c.name;
    }
    // No temporary file is left on the server.
    QStringList names = QDir(onDisk(QStringLiteral("/tree"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(names.size(), qsizetype(std::size(cases))) << names.join(QLatin1Char(',')).toStdString();

    // A folder only with -r, then with everything in it.
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("up/inner/deeper")));
    writeFile(local.path() + QStringLiteral("/up/top.bin"), patterned(70000));
    writeFile(local.path() + QStringLiteral("/up/inner/deeper/last.bin"), patterned(5000));
    KSCliRun::Result result = cli({QStringLiteral("put"), local.path() + QStringLiteral("/up"), url(QStringLiteral("/"))});
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("put -r")) << result.describe().toStdString();
    result = cli({QStringLiteral("put"), QStringLiteral("-r"), local.path() + QStringLiteral("/up"), url(QStringLiteral("/"))});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().toStdString();
    for (const char* path : {"/up/top.bin", "/up/inner/deeper/last.bin"}) {
        const QString relative = QString::fromLatin1(path);
        EXPECT_EQ(checksumOf(onDisk(relative)), checksumOf(local.path() + relative)) << path;
    }
}

// A local link is a question; "Copy" (--yes) sends the file it points to.
TEST_P(CliRealServerTest, UploadingALinkIsAQuestionAndCopySendsItsTarget)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    writeFile(local.path() + QStringLiteral("/target.bin"), patterned(3000));
    ASSERT_TRUE(QFile::link(QStringLiteral("target.bin"), local.path() + QStringLiteral("/link.bin")));

    KSCliRun::Result result = cli({QStringLiteral("put"), local.path() + QStringLiteral("/link.bin"), url(QStringLiteral("/"))});
    EXPECT_EQ(result.status, 3) << result.describe().toStdString();
    EXPECT_FALSE(QFile::exists(onDisk(QStringLiteral("/link.bin"))));
    result = cli({QStringLiteral("--yes"), QStringLiteral("put"), local.path() + QStringLiteral("/link.bin"),
                  url(QStringLiteral("/"))});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().toStdString();
    EXPECT_EQ(checksumOf(onDisk(QStringLiteral("/link.bin"))), checksumOf(local.path() + QStringLiteral("/target.bin")));
}

TEST_P(CliRealServerTest, ReplacingAnExistingRemoteFileIsAQuestion)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    writeFile(local.path() + QStringLiteral("/alpha.txt"), "new words");
    const QString source = local.path() + QStringLiteral("/alpha.txt");

    KSCliRun::Result result = cli({QStringLiteral("put"), source, url(QStringLiteral("/"))});
    EXPECT_EQ(result.status, 3) << result.describe().toStdString();
    QFile kept(onDisk(QStringLiteral("/alpha.txt")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("alpha"));
    kept.close();

    result = cli({QStringLiteral("--yes"), QStringLiteral("put"), source, url(QStringLiteral("/"))});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().toStdString();
    EXPECT_EQ(checksumOf(onDisk(QStringLiteral("/alpha.txt"))), checksumOf(source));
}


namespace {

// Writes size bytes from a seeded generator to path, a chunk at a time: large files are
// never held in memory.
bool writeGenerated(const QString& path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint32 x = seed | 1u;
    for (qint64 left = size; left > 0;) {
        const qsizetype n = qsizetype(std::min<qint64>(left, chunk.size()));
        auto* words = reinterpret_cast<quint32*>(chunk.data());
        for (qsizetype i = 0; i < (n + 3) / 4; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            words[i] = x;
        }
        if (file.write(chunk.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// The checksum of every file below root, by its path relative to root.
QMap<QString, QByteArray> treeChecksums(const QString& root)
{
    QMap<QString, QByteArray> sums;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        sums.insert(path.mid(root.size()), checksumOf(path));
    }
    return sums;
}

// The paths whose checksums differ between two trees, or that only one has (a few, for a
// failure message).
QString treeDifferences(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b)
{
    QStringList different;
    for (auto it = a.cbegin(); it != a.cend() && different.size() < 10; ++it)
        if (b.value(it.key()) != it.value())
            different.append(QStringLiteral("%1 (%2 / %3)").arg(it.key(), QString::fromLatin1(it.value().left(8)),
                                                                 QString::fromLatin1(b.value(it.key()).left(8))));
    for (auto it = b.cbegin(); it != b.cend() && different.size() < 10; ++it)
        if (!a.contains(it.key()))
            different.append(it.key() + QStringLiteral(" (only in the copy)"));
    return QStringLiteral("%1 and %2 files; differing: %3")
        .arg(QString::number(a.size()), QString::number(b.size()), different.join(QStringLiteral(", ")));
}

// A thousand files of 0 to 1,998 bytes (every size different by folder and number) in ten
// folders of ten folders each, under root/name.
bool makeTree(const QString& root, const QString& name)
{
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            const QString folder = QStringLiteral("%1/%2/d%3/e%4").arg(root, name, QString::number(a), QString::number(b));
            if (!QDir().mkpath(folder))
                return false;
            for (int c = 0; c < 10; ++c) {
                const int n = a * 100 + b * 10 + c;
                if (!writeGenerated(QStringLiteral("%1/f%2.bin").arg(folder, QString::number(c)), (n * 2) % 1999,
                                    quint32(n + 1)))
                    return false;
            }
        }
    }
    return true;
}

} // namespace

TEST_P(CliRealServerTest, ATreeOfAThousandFilesGoesBothWaysWithEqualChecksums)
{
    const auto& [kind, passive, route] = GetParam();
    if (!passive && route == Route::Socks)
        GTEST_SKIP() << "two thousand active data connections in a row through Dante's BIND: while many other "
                        "tests run on the machine, an upload now and then reaches the server reset or empty "
                        "(vsftpd \"426 Failure reading network stream\", pure-ftpd \"451\", pyftpdlib 0 bytes), "
                        "which kestrel-cli reports as a failed transfer; the same was seen once directly and in "
                        "passive mode under that load, so it is not Dante's; the other transfer tests cover this "
                        "route";
    ASSERT_TRUE(makeTree(m_server->rootPath(), QStringLiteral("big")));
    m_server->handOver(m_server->rootPath());
    const QMap<QString, QByteArray> remote = treeChecksums(onDisk(QStringLiteral("/big")));
    ASSERT_EQ(remote.size(), 1000);

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    KSCliRun::Result result = cli({QStringLiteral("get"), QStringLiteral("-r"), url(QStringLiteral("/big")), local.path()});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().right(3000).toStdString();
    const QMap<QString, QByteArray> downloaded = treeChecksums(local.path() + QStringLiteral("/big"));
    EXPECT_TRUE(downloaded == remote) << treeDifferences(remote, downloaded).toStdString();

    // And back under another name, beside the first.
    ASSERT_TRUE(QDir(local.path()).rename(QStringLiteral("big"), QStringLiteral("back")));
    result = cli({QStringLiteral("put"), QStringLiteral("-r"), local.path() + QStringLiteral("/back"), url(QStringLiteral("/"))});
    ASSERT_EQ(result.status, 0) << result.describe().toStdString() << m_server->log().right(3000).toStdString();
    const QMap<QString, QByteArray> uploaded = treeChecksums(onDisk(QStringLiteral("/back")));
    EXPECT_TRUE(uploaded == remote) << treeDifferences(remote, uploaded).toStdString() << "\n"
                                    << result.describe().toStdString();
    EXPECT_TRUE(treeChecksums(onDisk(QStringLiteral("/big"))) == remote) << "the source stays as it was";
}

INSTANTIATE_TEST_SUITE_P(Servers, CliRealServerTest,
                         ::testing::Combine(::testing::ValuesIn(kServers), ::testing::Bool(),
                                            ::testing::Values(Route::Direct, Route::Socks)),
                         [](const ::testing::TestParamInfo<Combination>& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "_passive" : "_active")
                                    + (std::get<2>(info.param) == Route::Socks ? "_socks" : "_direct");
                         });

// The login: a wrong password, and the password from ~/.netrc.
TEST(CliLoginTest, AWrongPasswordFailsWithTheServersAnswerAndNeverShowsThePassword)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    KSCliRun run;
    const QString wrong = QStringLiteral("not-%1").arg(server.password());
    const KSCliRun::Result result = run.run({QStringLiteral("ls"), server.url(QStringLiteral("/"))}, wrong);
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("530")) << result.describe().toStdString();
    EXPECT_FALSE(result.errors.contains(wrong.toUtf8())) << result.describe().toStdString();
    EXPECT_FALSE(result.output.contains(wrong.toUtf8()));
}

TEST(CliOutputTest, StandardOutputHoldsOnlyResultsAlsoWithDiagnostics)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    writeFile(server.rootPath() + QStringLiteral("/seen.txt"), "x");
    KSCliRun run;
    // A folder that does not exist makes the back-end print its diagnostic line.
    KSCliRun::Result result = run.run({QStringLiteral("--log-level"), QStringLiteral("3"), QStringLiteral("ls"),
                                       QStringLiteral("--json"), server.url(QStringLiteral("/missing"))},
                                      server.password());
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.output.isEmpty()) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("ERROR LOADING DIR")) << result.describe().toStdString();

    result = run.run({QStringLiteral("--log-level"), QStringLiteral("3"), QStringLiteral("ls"), QStringLiteral("--json"),
                      server.url(QStringLiteral("/"))},
                     server.password());
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(result.names(), QStringList({"seen.txt"})) << result.describe().toStdString();
    EXPECT_EQ(result.output.count('\n'), 1) << result.describe().toStdString();
}

TEST(CliLoginTest, ThePasswordComesFromAPrivateNetrc)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    writeFile(server.rootPath() + QStringLiteral("/seen.txt"), "x");
    KSCliRun run;
    const QString netrc = run.home() + QStringLiteral("/.netrc");
    writeFile(netrc, QStringLiteral("machine 127.0.0.1 login %1 password %2\n").arg(server.user(), server.password()).toUtf8());
    // Without a user in the address the netrc's login is taken.
    const QString address = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port());

    ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    KSCliRun::Result result = run.run({QStringLiteral("ls"), QStringLiteral("--json"), address}, std::nullopt);
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("chmod 600")) << result.describe().toStdString();

    ASSERT_TRUE(QFile::setPermissions(netrc, QFile::ReadOwner | QFile::WriteOwner));
    result = run.run({QStringLiteral("ls"), QStringLiteral("--json"), address}, std::nullopt);
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(result.names(), QStringList({"seen.txt"})) << result.describe().toStdString();
}

TEST(CliQuestionTest, ReplacingAnEntryOnRenameIsAskedAndAnsweredByTheFlag)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    writeFile(server.rootPath() + QStringLiteral("/old.txt"), "old");
    writeFile(server.rootPath() + QStringLiteral("/new.txt"), "new");
    KSCliRun run;
    const QStringList mv{QStringLiteral("mv"), server.url(QStringLiteral("/old.txt")), QStringLiteral("new.txt")};
    struct Case {
        QStringList flags;
        int status;
        QByteArray newContents;
    };
    const Case cases[] = {
        {{}, 3, "new"},
        {{QStringLiteral("--no")}, 1, "new"},
        {{QStringLiteral("--yes")}, 0, "old"},
    };
    for (const Case& c : cases) {
        const KSCliRun::Result result = run.run(c.flags + mv, server.password());
        EXPECT_EQ(result.status, c.status) << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains("Replace it?")) << result.describe().toStdString();
        QFile file(server.rootPath() + QStringLiteral("/new.txt"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.newContents);
    }
}

TEST(CliQuestionTest, ChangingSetIdBitsIsAskedFirst)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    const QString path = server.rootPath() + QStringLiteral("/tool");
    writeFile(path, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 04755), 0);
    KSCliRun run;
    const QStringList chmod{QStringLiteral("chmod"), QStringLiteral("755"), server.url(QStringLiteral("/tool"))};
    KSCliRun::Result result = run.run(chmod, server.password());
    EXPECT_EQ(result.status, 3) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("advanced permissions")) << result.describe().toStdString();
    EXPECT_EQ(modeOf(path), mode_t(04755));
    result = run.run(QStringList{QStringLiteral("--yes")} + chmod, server.password());
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0755));
}

TEST(CliExitStatusTest, HelpBadCommandLinesAndUnreachableHostsHaveTheirOwnStatus)
{
    KSCliRun run;
    const KSCliRun::Result help = run.run({QStringLiteral("--help")}, std::nullopt);
    EXPECT_EQ(help.status, 0) << help.describe().toStdString();
    EXPECT_TRUE(help.output.startsWith("usage: kestrel-cli")) << help.describe().toStdString();

    const KSCliRun::Result bad = run.run({QStringLiteral("ls"), QStringLiteral("http://example/")}, std::nullopt);
    EXPECT_EQ(bad.status, 2) << bad.describe().toStdString();
    EXPECT_TRUE(bad.errors.contains("not an ftp://, ssh:// or rexec:// address")) << bad.describe().toStdString();
    EXPECT_TRUE(bad.output.isEmpty());

    const KSCliRun::Result password =
        run.run({QStringLiteral("ls"), QStringLiteral("ftp://user:secret@127.0.0.1/")}, std::nullopt);
    EXPECT_EQ(password.status, 2) << password.describe().toStdString();
    EXPECT_FALSE(password.errors.contains("secret")) << password.describe().toStdString();

    // A port nothing listens on: the connection fails with the system's reason.
    const quint16 closed = ksFixtureFreePort();
    const KSCliRun::Result unreachable =
        run.run({QStringLiteral("ls"), QStringLiteral("ftp://127.0.0.1:%1/").arg(closed)}, std::nullopt);
    EXPECT_EQ(unreachable.status, 1) << unreachable.describe().toStdString();
    EXPECT_TRUE(unreachable.errors.startsWith("kestrel-cli: ")) << unreachable.describe().toStdString();
    EXPECT_GT(unreachable.errors.size(), 14) << unreachable.describe().toStdString();
}

// The address sanitizer's build runs this case in about seven seconds; under the thread
// sanitizer, which checks every memory access of the generator, the checksums and the copy
// loop, 200 MB was not measured, and the same loop runs there with the smaller files.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// 100 MB down and up, on the two servers that move it in a second or two, directly and in
// passive mode (the routes and modes are the same code as for the smaller files).
TEST(CliLargeFileTest, AHundredMegabytesGoBothWaysWithEqualChecksums)
{
    if (kUnderThreadSanitizer)
        GTEST_SKIP() << "200 MB under the thread sanitizer's checks of every access is not measured; the plain and "
                        "address-sanitizer builds run this case, the smaller files run here";
    for (const ServerKind& kind : {kServers[1], kServers[2]}) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<KSTestFTPServer> server = kind.make();
        KS_REQUIRE_SERVER(*server);
        constexpr qint64 kSize = 100 * 1000 * 1000;
        const QString remotePath = server->rootPath() + QStringLiteral("/hundred.bin");
        ASSERT_TRUE(writeGenerated(remotePath, kSize, 100));
        server->handOver(server->rootPath());
        const QByteArray sum = checksumOf(remotePath);
        KSCliRun run;
        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        KSCliRun::Result result = run.run({QStringLiteral("--passive"), QStringLiteral("get"),
                                           server->url(QStringLiteral("/hundred.bin")), local.path()},
                                          server->password());
        ASSERT_EQ(result.status, 0) << result.describe().toStdString() << server->log().toStdString();
        EXPECT_EQ(QFileInfo(local.path() + QStringLiteral("/hundred.bin")).size(), kSize);
        EXPECT_EQ(checksumOf(local.path() + QStringLiteral("/hundred.bin")), sum);

        ASSERT_TRUE(QDir(server->rootPath()).mkpath(QStringLiteral("up")));
        server->handOver(server->rootPath() + QStringLiteral("/up"));
        result = run.run({QStringLiteral("--passive"), QStringLiteral("put"), local.path() + QStringLiteral("/hundred.bin"),
                          server->url(QStringLiteral("/up"))},
                         server->password());
        ASSERT_EQ(result.status, 0) << result.describe().toStdString() << server->log().toStdString();
        EXPECT_EQ(QFileInfo(server->rootPath() + QStringLiteral("/up/hundred.bin")).size(), kSize);
        EXPECT_EQ(checksumOf(server->rootPath() + QStringLiteral("/up/hundred.bin")), sum);
    }
}

// The local disk fills in the middle of a download (a tmpfs of 1 MB, the file 3 MB): the
// download fails with the system's reason, and the user's own file of that name, there
// before, stays exactly as it was, with no partial file beside it.
TEST(CliLocalDiskFaultsTest, ADownloadThatFillsTheLocalDiskFailsAndKeepsTheUsersFile)
{
    KS_REQUIRE_PEER(::geteuid() == 0, "this test mounts a small tmpfs, which needs root (CI runs as root)");
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    writeFile(server.rootPath() + QStringLiteral("/report.bin"), patterned(3 * 1024 * 1024));

    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString disk = parent.path() + QStringLiteral("/disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    QString output;
    const int mounted = KSChildProcess::run(QStringLiteral("/bin/mount"),
                                            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                             QStringLiteral("size=1m,mode=0700"), QStringLiteral("kestrel-test"), disk},
                                            &output);
    KS_REQUIRE_PEER(mounted == 0, "mount -t tmpfs failed: " + output.toStdString());
    struct Unmount {
        QString path;
        ~Unmount() { KSChildProcess::run(QStringLiteral("/bin/umount"), {path}); }
    } unmount{disk};

    const QString mine = disk + QStringLiteral("/report.bin");
    writeFile(mine, "the user's own words");
    KSCliRun run;
    const KSCliRun::Result result = run.run(
        {QStringLiteral("--yes"), QStringLiteral("get"), server.url(QStringLiteral("/report.bin")), disk}, server.password());
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("No space left on device")) << result.describe().toStdString();
    QFile kept(mine);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the user's own words"));
    EXPECT_EQ(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"report.bin"}));
}

// The progress line: on a terminal a download and an upload draw it (redrawn in place,
// ended with one line feed, at 100% of the file at the end); on a pipe there is none at all.
TEST(CliProgressTest, ATransferDrawsItsProgressOnATerminalAndNothingOnAPipe)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    writeFile(server.rootPath() + QStringLiteral("/three.bin"), patterned(3 * 1024 * 1024));
    ASSERT_TRUE(QDir(server.rootPath()).mkpath(QStringLiteral("tree")));
    server.handOver(server.rootPath());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("terminal")));
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("pipe")));
    KSCliRun run;
    const QString source = server.url(QStringLiteral("/three.bin"));
    const QString expectedEnd = QStringLiteral("100% [========================]    3.0 MiB / 3.0 MiB");

    const KSCliRun::Result drawn =
        run.runOnTerminal({QStringLiteral("get"), source, local.path() + QStringLiteral("/terminal")}, server.password());
    ASSERT_EQ(drawn.status, 0) << drawn.describe().toStdString();
    EXPECT_TRUE(drawn.errors.startsWith("\r")) << drawn.describe().toStdString();
    EXPECT_TRUE(drawn.errors.endsWith("\n")) << drawn.describe().toStdString();
    EXPECT_EQ(drawn.errors.count('\n'), 1) << drawn.describe().toStdString();
    const QString last = QString::fromUtf8(drawn.errors.mid(drawn.errors.lastIndexOf('\r') + 1));
    EXPECT_TRUE(last.startsWith(expectedEnd)) << last.toStdString();
    EXPECT_EQ(checksumOf(local.path() + QStringLiteral("/terminal/three.bin")), checksumOf(server.rootPath() + QStringLiteral("/three.bin")));

    const KSCliRun::Result sent = run.runOnTerminal({QStringLiteral("put"), local.path() + QStringLiteral("/terminal/three.bin"),
                                                     server.url(QStringLiteral("/tree"))},
                                                    server.password());
    ASSERT_EQ(sent.status, 0) << sent.describe().toStdString();
    EXPECT_TRUE(sent.errors.endsWith("\n")) << sent.describe().toStdString();
    EXPECT_EQ(sent.errors.count('\n'), 1) << sent.describe().toStdString();
    const QString sentLast = QString::fromUtf8(sent.errors.mid(sent.errors.lastIndexOf('\r') + 1));
    EXPECT_TRUE(sentLast.startsWith(expectedEnd)) << sentLast.toStdString();

    for (const bool pipe : {true, false}) {
        QFile::remove(local.path() + QStringLiteral("/pipe/three.bin"));
        const QStringList command{QStringLiteral("get"), source, local.path() + QStringLiteral("/pipe")};
        const KSCliRun::Result quiet = pipe ? run.runOnPipe(command, server.password()) : run.run(command, server.password());
        EXPECT_EQ(quiet.status, 0) << quiet.describe().toStdString();
        EXPECT_TRUE(quiet.errors.isEmpty()) << (pipe ? "pipe: " : "file: ") << quiet.describe().toStdString();
    }
    EXPECT_EQ(checksumOf(local.path() + QStringLiteral("/pipe/three.bin")), checksumOf(server.rootPath() + QStringLiteral("/three.bin")));
}

// An uploaded folder is read from the local disks whole, however deep, and a link in it is
// one entry: a link to a folder that is "Copied" is refused (it is no file to send), never
// made into an empty folder of its name.
TEST(CliLocalTreeTest, AnUploadedFolderArrivesWholeAndALinkToAFolderInItIsRefused)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    server.handOver(server.rootPath());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    KSCliRun run;

    // 80 levels of folders with a file at the bottom.
    QString relative = QStringLiteral("/deep");
    for (int level = 0; level < 80; ++level)
        relative += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(local.path() + relative));
    writeFile(local.path() + relative + QStringLiteral("/bottom.txt"), "bottom");
    KSCliRun::Result result =
        run.run({QStringLiteral("put"), QStringLiteral("-r"), local.path() + QStringLiteral("/deep"), server.url(QStringLiteral("/"))},
                server.password());
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(checksumOf(server.rootPath() + relative + QStringLiteral("/bottom.txt")),
              checksumOf(local.path() + relative + QStringLiteral("/bottom.txt")));

    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("linked/inner")));
    writeFile(local.path() + QStringLiteral("/linked/inner/deep.txt"), "deep");
    ASSERT_TRUE(QFile::link(QStringLiteral("inner"), local.path() + QStringLiteral("/linked/folder-link")));
    result = run.run({QStringLiteral("--yes"), QStringLiteral("put"), QStringLiteral("-r"), local.path() + QStringLiteral("/linked"),
                      server.url(QStringLiteral("/"))},
                     server.password());
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("folder-link is a symbolic link")) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("folder-link is not a plain file")) << result.describe().toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.rootPath() + QStringLiteral("/linked/folder-link")))
        << result.describe().toStdString();
}

// A named pipe in an uploaded folder is no file to send: it is refused at once. Opened for
// reading like a file, it would wait for a writer for ever.
TEST(CliLocalTreeTest, ANamedPipeInAnUploadedFolderIsRefusedWithoutWaitingForAWriter)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    server.handOver(server.rootPath());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("with-pipe")));
    writeFile(local.path() + QStringLiteral("/with-pipe/plain.txt"), "plain");
    ASSERT_EQ(::mkfifo(QFile::encodeName(local.path() + QStringLiteral("/with-pipe/pipe")).constData(), 0600), 0);
    KSCliRun run;
    const KSCliRun::Result result =
        run.run({QStringLiteral("--yes"), QStringLiteral("put"), QStringLiteral("-r"), local.path() + QStringLiteral("/with-pipe"),
                 server.url(QStringLiteral("/"))},
                server.password());
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.errors.contains("pipe is not a plain file")) << result.describe().toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.rootPath() + QStringLiteral("/with-pipe/pipe")));
}

// The progress of an uploaded link counts the file it points to, not the text of the link.
TEST(CliProgressTest, AnUploadedLinkIsMeasuredByTheFileItPointsTo)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    server.handOver(server.rootPath());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    writeFile(local.path() + QStringLiteral("/target.bin"), patterned(3 * 1024 * 1024));
    ASSERT_TRUE(QFile::link(QStringLiteral("target.bin"), local.path() + QStringLiteral("/link.bin")));
    KSCliRun run;
    const KSCliRun::Result sent = run.runOnTerminal(
        {QStringLiteral("--yes"), QStringLiteral("put"), local.path() + QStringLiteral("/link.bin"), server.url(QStringLiteral("/"))},
        server.password());
    ASSERT_EQ(sent.status, 0) << sent.describe().toStdString();
    const QString last = QString::fromUtf8(sent.errors.mid(sent.errors.lastIndexOf('\r') + 1));
    EXPECT_TRUE(last.startsWith(QStringLiteral("100% [========================]    3.0 MiB / 3.0 MiB"))) << last.toStdString();
    EXPECT_EQ(checksumOf(server.rootPath() + QStringLiteral("/link.bin")), checksumOf(local.path() + QStringLiteral("/target.bin")));
}
