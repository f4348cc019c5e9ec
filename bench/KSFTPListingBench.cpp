// The FTP listing parser against awk: a UNIX listing of 1,000,000 lines is read by the
// parser (the line tokenizer alone, and the whole parse into a directory's file objects) and
// by `awk '{print $9}'` over the same text in the same run. Prints the times and the ratios.
//
// usage: KSFTPListingBench [lines]   (1000000 when not given)
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSCodes.h"
#include "model/KSFileSystemRep.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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
    QByteArray text = "total " + QByteArray::number(lines * 8) + "\r\n";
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
            n = std::snprintf(line, sizeof line, "drwxr-xr-x   2 owner    staff        4096 %s %2d  2019 folder%07d\r\n",
                              month, day, i);
            break;
        case 1:
            n = std::snprintf(line, sizeof line, "lrwxrwxrwx   1 owner    staff          11 %s %2d 10:30 link%07d -> target\r\n",
                              month, day, i);
            break;
        default:
            n = std::snprintf(line, sizeof line, "-rw-r--r--   1 owner    staff    %8d %s %2d %02d:%02d file%07d.txt\r\n",
                              i * 7 % 99999999, month, day, i % 24, i % 60, i);
        }
        text.append(line, n);
    }
    return text;
}

double tokenizeOnly(const QByteArray& listing, qint64* entries)
{
    QByteArray data = listing; // cut up in place: a fresh copy
    data.append('\0');
    KSFTPListingOptions options;
    options.style = KSFTPListingStyle::UnixWithTotal;
    const KSFTPListingParser parser(options);
    QElapsedTimer timer;
    timer.start();
    char* p = data.data();
    char* end = data.data() + data.size() - 1;
    // The first line is the "total" line.
    while (p < end && *p != '\n')
        ++p;
    qint64 count = 0;
    while (p && p < end) {
        ++p;
        KSFTPListingLine line;
        char* next = parser.tokenizeLine(p, end, line);
        if (line.outcome == KSFTPListingLine::Outcome::Entry)
            ++count;
        p = next;
    }
    *entries = count;
    return timer.nsecsElapsed() / 1e9;
}

double parseIntoReps(const QByteArray& listing, qint64* entries)
{
    KSBenchFileSystem fs;
    KSFileRepPtr dir = fs.directoryForPath(QStringLiteral("/big"));
    QByteArray data = listing;
    data.append('\0');
    KSFTPListingOptions options;
    options.style = KSFTPListingStyle::UnixWithTotal;
    QElapsedTimer timer;
    timer.start();
    KSFTPFileRep::parseData(*dir, data, KSOperationCode::LoadDirectory, &fs, QStringLiteral("/big"), false, options);
    const double seconds = timer.nsecsElapsed() / 1e9;
    *entries = dir->childCount();
    dir.reset();
    fs.setRootRep(nullptr);
    return seconds;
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

    qint64 tokenized = 0, parsed = 0;
    const int runs = 3;
    const double awk = bestOf(runs, [&] { return awkNinthField(path); });
    std::printf("listing: %d lines, %.1f MB (best of %d runs each)\n", lines, listing.size() / 1e6, runs);
    std::printf("awk '{print $9}'            %8.3f s\n", awk);

    // Dates are converted to local time line by line; with TZ unset the C library reads
    // /etc/localtime again for each conversion, so both settings are measured.
    const QByteArray zone = qgetenv("TZ");
    for (int round = 0; round < 2; ++round) {
        QByteArray label = zone.isEmpty() ? QByteArray("TZ unset") : "TZ=" + zone;
        if (round == 1) {
            if (!zone.isEmpty())
                break; // set already: the first round measured it
            qputenv("TZ", ":/etc/localtime");
            tzset();
            label = "TZ=:/etc/localtime";
        }
        const double tokenize = bestOf(runs, [&] { return tokenizeOnly(listing, &tokenized); });
        const double parse = bestOf(runs, [&] { return parseIntoReps(listing, &parsed); });
        std::printf("%s:\n", label.constData());
        std::printf("  parser, lines tokenized   %8.3f s  (%lld entries)  ratio to awk %.2f\n", tokenize,
                    static_cast<long long>(tokenized), tokenize / awk);
        std::printf("  parser, into file objects %8.3f s  (%lld entries)  ratio to awk %.2f\n", parse,
                    static_cast<long long>(parsed), parse / awk);
    }
    return 0;
}
