// kestrel-cli against curl and lftp on one vsftpd on 127.0.0.1, in the same run, passive mode:
//   - a 1 GiB file downloaded (get / curl -o) and uploaded (put / curl -T), best of three each,
//     throughput in MB/s and kestrel-cli's throughput as a share of curl's;
//   - a tree of 1,000 files in 100 folders downloaded (get -r / lftp mirror) and uploaded
//     (put -r / lftp mirror -R), best of three each, the time of each and their ratio.
// The server is the tests' vsftpd fixture (it needs root for its system account). The
// password reaches every client in its environment or a private netrc file, never on a
// command line.
//
// usage: KSFTPTransferBench path/to/kestrel-cli [megabytes, default 1024] [parts, default get,put,tree]
// (parts: a comma-separated choice of get, put and tree, to measure one direction alone)
#include "KSVsftpdServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Fills a file of exactly size bytes with pseudo-random data from a 32-bit xorshift generator. The
// same size and seed give the same bytes again, and a size of 0 leaves an empty file. Returns
// false when the file can't be opened or a write falls short.
bool writeGenerated(const QString& path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One buffer is refilled for each MiB, so memory stays at 1 MiB for a file of 1 GiB. It can
    // start uninitialized because the bytes written are filled first.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // Setting the low bit keeps the state from being zero, which xorshift would never leave: the
    // file would be all zeros. It also makes an even seed share its stream with the next odd one,
    // so 2 and 3 both start from 3.
    quint32 x = seed | 1u;
    for (qint64 left = size; left > 0;) {
        const qsizetype n = qsizetype(std::min<qint64>(left, chunk.size()));
        auto* words = reinterpret_cast<quint32*>(chunk.data());
        // Rounds up to whole words: 37 bytes take 10 words, 40 bytes in all, of which 37 are
        // written. The extra bytes stay inside the buffer, since its size is a multiple of 4.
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

// SHA-256 of the file as hex, read through the device rather than loaded whole. A file that can't
// be opened gives "missing", which no 64-digit digest can equal, so a copy that never arrived
// fails the comparison with a real checksum.
QByteArray checksumOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "missing";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// One short text for a whole tree: the number of files, a colon, and 16 hex digits of a hash over
// every file's path and checksum. Paths are taken relative to root, so two copies in different
// places compare equal; a file that is renamed, moved, lost or changed alters the result. Empty
// folders don't count, as only files are visited.
QByteArray treeChecksum(const QString& root)
{
    QStringList paths;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    // The iterator promises no order, and the hash depends on it; without the sort, equal trees
    // could differ.
    paths.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& path : paths)
        hash.addData(path.mid(root.size()).toUtf8() + checksumOf(path));
    return QByteArray::number(paths.size()) + ":" + hash.result().toHex().left(16);
}

// Seconds of one run of the program; exits the benchmark when it fails.
double timed(const QString& program, const QStringList& arguments, const QStringList& environment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each entry is NAME=value, split at the first equals sign only, so a password that contains
    // one stays whole: "P=a=b" sets P to "a=b".
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program's output is dropped, while its errors still reach the terminal through the
    // forwarded channel.
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // Started before the process, so the time includes launching the program, logging in and
    // exiting, for every contender alike.
    clock.start();
    process.start(program, arguments);
    // Also true when the program could not be started or is still running after ten minutes. The
    // exit code is looked at last, as it means something only after a normal exit.
    if (!process.waitForFinished(10 * 60 * 1000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(QStringLiteral("%1 failed (exit %2)").arg(program, QString::number(process.exitCode())).toStdString());
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

// One side of a comparison. run returns the seconds of the program alone: the closures built in
// measure check the copy after the clock has been read. They capture measure's locals by
// reference, so a Contender must not outlive that call.
struct Contender {
    const char* name;
    std::function<void()> prepare; // before each run, not timed
    std::function<double()> run;
};

// The best of three runs of each, taken in turn (a, b, a, b, a, b) so that both meet the
// same state of the machine.
std::pair<double, double> bestOfThree(const Contender& a, const Contender& b)
{
    // Larger than any real time, so the first run always replaces it.
    double bestA = 1e30, bestB = 1e30;
    for (int round = 0; round < 3; ++round) {
        for (const Contender* c : {&a, &b}) {
            // Takes away the copy from the run before, so that each run creates its own and the
            // check can't pass on an old one. Nothing is removed after the last run, so b's final
            // copy stays on disk; the upload parts use that.
            c->prepare();
            const double t = c->run();
            (c == &a ? bestA : bestB) = std::min(c == &a ? bestA : bestB, t);
        }
    }
    return {bestA, bestB};
}

// The measurements; a failed run or a copy that differs throws (the server is stopped then).
void measure(KSVsftpdServer& server, const QString& cli, qint64 megabytes, const QStringList& parts)
{
    const qint64 size = megabytes * 1024 * 1024;
    QTemporaryDir work;
    const QString root = server.rootPath();
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // curl's --netrc looks for this file in HOME, which both environments below point at the work
    // folder.
    QFile netrc(home + QStringLiteral("/.netrc"));
    netrc.open(QIODevice::WriteOnly);
    netrc.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n").arg(server.user(), server.password()).toUtf8());
    netrc.close();
    netrc.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QStringList cliEnvironment{QStringLiteral("HOME=") + home, QStringLiteral("KESTREL_PASSWORD=") + server.password()};
    // No password here: curl takes it from the netrc file and lftp from its script.
    const QStringList toolEnvironment{QStringLiteral("HOME=") + home};
    // Two forms of the address: kestrel-cli gets the user name in the URL and the password from
    // its environment, while curl and lftp get the bare host and find the login elsewhere.
    const QString base = QStringLiteral("ftp://%1@127.0.0.1:%2").arg(server.user(), QString::number(server.port()));
    const QString plain = QStringLiteral("ftp://127.0.0.1:%1").arg(server.port());
    const QString local = work.filePath(QStringLiteral("local"));
    QDir().mkpath(local);

    // --- One large file --------------------------------------------------------------------
    std::printf("generating %lld MiB on the server...\n", static_cast<long long>(megabytes));
    std::fflush(stdout);
    // Made whichever parts are chosen, because the put part copies it when no download has left a
    // local file.
    if (!writeGenerated(root + QStringLiteral("/big.bin"), size, 2026))
        throw std::runtime_error("cannot write the test file");
    QDir().mkpath(root + QStringLiteral("/up"));
    // Called once the big file and the up folder both exist under root; the tree, made later,
    // needs a second call.
    server.handOver(root);
    // The reference for both directions, taken once from the server's own file.
    const QByteArray sum = checksumOf(root + QStringLiteral("/big.bin"));
    const QString localBig = local + QStringLiteral("/big.bin");
    const QString uploaded = root + QStringLiteral("/up/big.bin");
    auto removeLocal = [&] { QFile::remove(localBig); };
    // A mismatch throws out of bestOfThree and measure, so no figure is printed for a copy that
    // differs.
    auto check = [&](const QString& path, const char* what) {
        if (checksumOf(path) != sum) {
            throw std::runtime_error(std::string(what) + ": the checksums differ");
        }
    };

    // kestrel-cli is given the folder to put the file in, curl the full file name; both must end
    // up at localBig, where check looks.
    const Contender cliGet{"kestrel-cli get", removeLocal, [&] {
                               const double t = timed(cli, {QStringLiteral("--passive"), QStringLiteral("get"),
                                                            base + QStringLiteral("/big.bin"), local},
                                                      cliEnvironment);
                               check(localBig, "kestrel-cli get");
                               return t;
                           }};
    const Contender curlGet{"curl -o", removeLocal, [&] {
                                const double t = timed(QStringLiteral("curl"),
                                                       {QStringLiteral("-s"), QStringLiteral("--netrc"),
                                                        QStringLiteral("-o"), localBig, plain + QStringLiteral("/big.bin")},
                                                       toolEnvironment);
                                check(localBig, "curl -o");
                                return t;
                            }};
    // Decimal megabytes, unlike the MiB of the argument: 1024 MiB is about 1073.7 MB, so 2 s
    // prints as 537 MB/s.
    const double mb = double(size) / 1e6;
    std::printf("vsftpd on 127.0.0.1, passive, best of 3 runs each, taken in turn\n");
    if (parts.contains(QStringLiteral("get"))) {
        // The size cancels out of the throughput ratio, leaving curl's time over kestrel-cli's:
        // 2.0 s against 1.5 s prints 0.75, and above 1 kestrel-cli is the faster.
        const auto [getCli, getCurl] = bestOfThree(cliGet, curlGet);
        std::printf("%lld MiB download: kestrel-cli %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s): kestrel-cli/curl throughput %.2f\n",
                    static_cast<long long>(megabytes), getCli, mb / getCli, getCurl, mb / getCurl, getCurl / getCli);
        std::fflush(stdout);
    }

    auto removeUploaded = [&] { QFile::remove(uploaded); };
    const Contender cliPut{"kestrel-cli put", removeUploaded, [&] {
                               const double t = timed(cli, {QStringLiteral("--passive"), QStringLiteral("put"), localBig,
                                                            base + QStringLiteral("/up")},
                                                      cliEnvironment);
                               check(uploaded, "kestrel-cli put");
                               return t;
                           }};
    // The slash at the end of /up/ matters: curl then adds the local file's name, so the upload
    // lands at /up/big.bin, where check reads it straight from the server's disk.
    const Contender curlPut{"curl -T", removeUploaded, [&] {
                                const double t = timed(QStringLiteral("curl"),
                                                       {QStringLiteral("-s"), QStringLiteral("--netrc"), QStringLiteral("-T"),
                                                        localBig, plain + QStringLiteral("/up/")},
                                                       toolEnvironment);
                                check(uploaded, "curl -T");
                                return t;
                            }};
    if (parts.contains(QStringLiteral("put"))) {
        // After the get part the last download, already checked, is still here and serves as the
        // source. With put alone it is missing and is copied from the server's folder.
        if (!QFile::exists(localBig) && !QFile::copy(root + QStringLiteral("/big.bin"), localBig))
            throw std::runtime_error("cannot copy the test file");
        const auto [putCli, putCurl] = bestOfThree(cliPut, curlPut);
        std::printf("%lld MiB upload:   kestrel-cli %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s): kestrel-cli/curl throughput %.2f\n",
                    static_cast<long long>(megabytes), putCli, mb / putCli, putCurl, mb / putCurl, putCurl / putCli);
        std::fflush(stdout);
    }
    // Up to three copies of the big file are on disk by now; they go before the tree is built.
    QFile::remove(root + QStringLiteral("/big.bin"));
    removeLocal();
    removeUploaded();

    if (!parts.contains(QStringLiteral("tree")))
        return;

    // --- A tree of 1,000 files ---------------------------------------------------------------
    for (int a = 0; a < 10; ++a) {
        // n runs from 0 to 999, one per file, and sets both size and seed. File 0 is empty; file
        // 541, at d5/e4/f1.bin, has 541 * 37 = 20017, less 20000, so 17 bytes.
        for (int b = 0; b < 10; ++b) {
            const QString folder = QStringLiteral("%1/tree/d%2/e%3").arg(root, QString::number(a), QString::number(b));
            QDir().mkpath(folder);
            for (int c = 0; c < 10; ++c) {
                const int n = a * 100 + b * 10 + c;
                writeGenerated(QStringLiteral("%1/f%2.bin").arg(folder, QString::number(c)), (n * 37) % 20000,
                               quint32(n + 1));
            }
        }
    }
    server.handOver(root);
    const QByteArray treeSum = treeChecksum(root + QStringLiteral("/tree"));
    auto checkTree = [&](const QString& path, const char* what) {
        if (treeChecksum(path) != treeSum) {
            throw std::runtime_error(std::string(what) + ": the trees differ");
        }
    };
    const QString localTree = local + QStringLiteral("/tree");
    auto removeLocalTree = [&] { QDir(localTree).removeRecursively(); };
    // lftp logs in from a private script file: its netrc reading takes no port into account.
    const QString lftpScript = work.filePath(QStringLiteral("mirror.lftp"));
    // Writes the script anew for each run, as the mirror command differs, and returns the time of
    // lftp alone. The file's permissions are narrowed before the password is written to it.
    auto lftp = [&](const QString& mirror) {
        QFile script(lftpScript);
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // cmd:fail-exit makes lftp stop with a failing exit code when a command fails, which timed
        // turns into an exception. The four values are filled in by one arg call, so a percent
        // sign in the password is not taken for a placeholder.
        script.write(QStringLiteral("set cmd:fail-exit yes\nset net:max-retries 1\nset ftp:passive-mode on\n"
                                    "open -u %1,%2 %3\n%4\n")
                         .arg(server.user(), server.password(), plain, mirror)
                         .toUtf8());
        script.close();
        return timed(QStringLiteral("lftp"), {QStringLiteral("-f"), lftpScript}, toolEnvironment);
    };
    // kestrel-cli is given the parent folder and lftp the target itself; both must produce
    // local/tree for checkTree.
    const Contender cliTreeGet{"kestrel-cli get -r", removeLocalTree, [&] {
                                   const double t = timed(cli, {QStringLiteral("--passive"), QStringLiteral("get"),
                                                                QStringLiteral("-r"), base + QStringLiteral("/tree"), local},
                                                          cliEnvironment);
                                   checkTree(localTree, "kestrel-cli get -r");
                                   return t;
                               }};
    const Contender lftpTreeGet{"lftp mirror", removeLocalTree, [&] {
                                    const double t = lftp(QStringLiteral("mirror /tree %1").arg(localTree));
                                    checkTree(localTree, "lftp mirror");
                                    return t;
                                }};
    const auto [treeGetCli, treeGetLftp] = bestOfThree(cliTreeGet, lftpTreeGet);
    // A ratio of times here, so it reads the other way from the big file's throughput: below 1
    // kestrel-cli is the faster.
    std::printf("1,000-file tree download: kestrel-cli get -r %.3f s, lftp mirror %.3f s: time ratio %.2f\n", treeGetCli,
                treeGetLftp, treeGetCli / treeGetLftp);
    std::fflush(stdout);

    const QString remoteBack = root + QStringLiteral("/up/tree");
    auto removeRemoteTree = [&] { QDir(remoteBack).removeRecursively(); };
    // Uploads the tree that the last lftp download left in localTree, so the download comparison
    // has to come first.
    const Contender cliTreePut{"kestrel-cli put -r", removeRemoteTree, [&] {
                                   const double t = timed(cli, {QStringLiteral("--passive"), QStringLiteral("put"),
                                                                QStringLiteral("-r"), localTree, base + QStringLiteral("/up")},
                                                          cliEnvironment);
                                   checkTree(remoteBack, "kestrel-cli put -r");
                                   return t;
                               }};
    const Contender lftpTreePut{"lftp mirror -R", removeRemoteTree, [&] {
                                    const double t = lftp(QStringLiteral("mirror -R %1 /up/tree").arg(localTree));
                                    checkTree(remoteBack, "lftp mirror -R");
                                    return t;
                                }};
    const auto [treePutCli, treePutLftp] = bestOfThree(cliTreePut, lftpTreePut);

    std::printf("1,000-file tree upload:   kestrel-cli put -r %.3f s, lftp mirror -R %.3f s: time ratio %.2f\n",
                treePutCli, treePutLftp, treePutCli / treePutLftp);
}

} // namespace

// Returns 2 for missing arguments, 1 when the server doesn't start or a measurement throws, and 0
// otherwise. Catching the exception here lets the stack unwind, so the work folder and the server
// object are destroyed in the normal way.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/kestrel-cli [megabytes] [get,put,tree]\n", argv[0]);
        return 2;
    }
    KSVsftpdServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "vsftpd did not start: %s\n", qPrintable(server.whyNotRunning()));
        return 1;
    }
    try {
        // The names are matched exactly and not trimmed, so the list must have no spaces after its
        // commas; a name that isn't known is ignored.
        const QStringList parts = QString::fromLocal8Bit(argc > 3 ? argv[3] : "get,put,tree").split(QLatin1Char(','));
        measure(server, QString::fromLocal8Bit(argv[1]), argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024, parts);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
