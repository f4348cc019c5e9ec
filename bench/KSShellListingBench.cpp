// The shell listing parser against awk: a GNU ls -la listing of 1,000,000 lines is read by
// the parser (the decoded listing's lines alone; the whole "filelist" answer, uuencoded by
// the real uuencode, decoded in place and cut up; and that answer into a folder's file
// objects) and by `awk '{print $9}'` over the plain listing in the same run. Prints the times
// and the ratios.
//
// usage: KSShellListingBench [lines]   (1000000 when not given)
#include "shell/KSRexecFileRep.h"
#include "shell/KSShellListingParser.h"
#include "model/KSCodes.h"
#include "model/KSFileSystemRep.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// A remote-style file system holding only its root.
class KSBenchFileSystem : public KSFileSystemRep {
public:
    KSBenchFileSystem()
    {
        setSeparatorString(QStringLiteral("/"));
        setSeparatorChar(QLatin1Char('/'));
        setRootRep(KSFileRep::newWithType(KSFileType::Machine, QStringLiteral("host"), this));
    }
};

// "total", then files, folders and links in the shapes ls -l prints, dated with and without years.
QByteArray makeListing(int lines)
{
    QByteArray text = "total " + QByteArray::number(lines * 8) + "\n";
    text.reserve(qsizetype(lines) * 72);
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char line[160];
    for (int i = 0; i < lines; ++i) {
        const char* month = months[i % 12];
        const int day = 1 + i % 28;
        int n;
        switch (i % 10) {
        case 0:
            n = std::snprintf(line, sizeof line, "drwxr-xr-x  2 owner staff     4096 %s %2d  2019 folder%07d\n",
                              month, day, i);
            break;
        case 1:
            n = std::snprintf(line, sizeof line, "lrwxrwxrwx  1 owner staff       11 %s %2d 10:30 link%07d -> target\n",
                              month, day, i);
            break;
        default:
            n = std::snprintf(line, sizeof line, "-rw-r--r--  1 owner staff %8d %s %2d %02d:%02d file%07d.txt\n",
                              i * 7 % 99999999, month, day, i % 24, i % 60, i);
        }
        text.append(line, n);
    }
    return text;
}

double tokenizeOnly(const QByteArray& listing, qint64* entries)
{
    QByteArray data = listing; // cut up in place: a fresh copy
    const KSShellListingParser parser{KSShellListingOptions()};
    QElapsedTimer timer;
    timer.start();
    const KSShellListing result = parser.tokenize(data.data(), data.data() + data.size());
    *entries = result.entries.size();
    return timer.nsecsElapsed() / 1e9;
}

double parseAnswer(const QByteArray& answer, qint64* entries)
{
    const KSShellListingParser parser{KSShellListingOptions()};
    QElapsedTimer timer;
    timer.start();
    const KSShellListing result = parser.parseData(answer);
    *entries = result.entries.size();
    return timer.nsecsElapsed() / 1e9;
}

double parseIntoReps(const QByteArray& answer, qint64* entries)
{
    KSBenchFileSystem fs;
    KSFileRepPtr dir = fs.directoryForPath(QStringLiteral("/big"));
    QElapsedTimer timer;
    timer.start();
    KSRexecFileRep::parseData(*dir, answer, KSOperationCode::LoadDirectory, &fs, QStringLiteral("/big"), false);
    const double seconds = timer.nsecsElapsed() / 1e9;
    *entries = dir->childCount();
    dir.reset();
    fs.setRootRep(nullptr);
    return seconds;
}

// The listing as "filelist" answers it: through the real uuencode, with the runner's NUL.
QByteArray encodedAnswer(const QString& path)
{
    QProcess encoder;
    encoder.setStandardInputFile(path);
    encoder.start(QStringLiteral("uuencode"), {QStringLiteral("l")});
    if (!encoder.waitForFinished(120000) || encoder.exitCode() != 0) {
        std::fprintf(stderr, "uuencode (sharutils) failed or is missing\n");
        std::exit(1);
    }
    return encoder.readAllStandardOutput() + '\0';
}

// awk '{print $9}' < file > /dev/null, timed from fork to exit.
double awkNinthField(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::execlp("awk", "awk", "{print $9}", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "awk failed (status %d)\n", status);
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e9;
}

template <typename F>
double bestOf(int runs, F measure)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, measure());
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const QByteArray listing = makeListing(lines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("listing.txt"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(listing) != listing.size()) {
        std::fprintf(stderr, "cannot write the listing\n");
        return 1;
    }
    file.close();

    const QByteArray answer = encodedAnswer(path);
    qint64 tokenized = 0, decoded = 0, parsed = 0;
    const int runs = 3;
    const double awk = bestOf(runs, [&] { return awkNinthField(path); });
    std::printf("listing: %d lines, %.1f MB; encoded answer %.1f MB (best of %d runs each)\n", lines,
                listing.size() / 1e6, answer.size() / 1e6, runs);
    std::printf("awk '{print $9}'                       %8.3f s\n", awk);
    const double tokenize = bestOf(runs, [&] { return tokenizeOnly(listing, &tokenized); });
    const double decode = bestOf(runs, [&] { return parseAnswer(answer, &decoded); });
    const double parse = bestOf(runs, [&] { return parseIntoReps(answer, &parsed); });
    std::printf("parser, decoded listing's lines        %8.3f s  (%lld entries)  ratio to awk %.2f\n", tokenize,
                static_cast<long long>(tokenized), tokenize / awk);
    std::printf("parser, whole answer (uudecode + lines) %7.3f s  (%lld entries)  ratio to awk %.2f\n", decode,
                static_cast<long long>(decoded), decode / awk);
    std::printf("answer into file objects               %8.3f s  (%lld entries)  ratio to awk %.2f\n", parse,
                static_cast<long long>(parsed), parse / awk);
    return 0;
}
