// The local disks against the system's own tools, in the same run, on the same disk:
//
// - folder: a folder of 100,000 entries (files, folders and links) read into the model
//   (KSLocalDirRep::reloadSelf: every entry examined, owner, group, date and mode set) against
//   `ls -l` of the same folder. Both a first read (every file object new) and a read again
//   (the file objects of the last read kept, as the periodic refresh does) are timed.
// - copy: a 1 GiB file copied by the local back-end's copy operation (KSLocalConnection's
//   worker, through KSLocalFileManager) against `cp` of the same file.
//
// Prints the best of three runs of each and the ratios. The work folder is made in the
// directory given by --dir (the system's temporary folder when not given).
//
// usage: KSLocalDiskBench [folder|copy|all] [--entries N] [--mib M] [--dir PATH]
#include "local/KSLocalConnection.h"
#include "local/KSLocalDirRep.h"
#include "local/KSLocalFileName.h"
#include "local/KSLocalFileRep.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSCodes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& path)
{
    std::fprintf(stderr, "%s %s: %s\n", what, path.constData(), std::strerror(errno));
    std::exit(1);
}

// Runs the command with its standard output on /dev/null; seconds from fork to exit.
double runTool(const std::vector<QByteArray>& command)
{
    std::vector<char*> argv;
    for (const QByteArray& word : command)
        argv.push_back(const_cast<char*>(word.constData()));
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open("/dev/null", O_WRONLY);
        ::dup2(out, STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        std::exit(1);
    }
    return seconds;
}

double bestOf(int runs, const std::function<double()>& measure)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, measure());
    return best;
}

void removeTree(const QByteArray& path)
{
    ::nftw(path.constData(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 64,
           FTW_DEPTH | FTW_PHYS);
}

// A local file system whose mount table names only the root.
struct LocalDisks {
    LocalDisks()
    {
        fs.setMountTableSource([] { return KSMountEntryList{{QStringLiteral("/dev/root"), QStringLiteral("/"),
                                                             QStringLiteral("ext4")}}; });
        fs.setRemovableProbe([](const QString&) { return false; });
        QString message;
        fs.loadHomeDirectory(message);
    }
    std::shared_ptr<KSLocalDirRep> dirFor(const QByteArray& path)
    {
        return std::dynamic_pointer_cast<KSLocalDirRep>(fs.directoryForPath(KSLocalFileName::decode(path)));
    }
    KSLocalFileSystemRep fs;
};

// ---- folder ---------------------------------------------------------------------------------

// Files of a few sizes, every tenth entry a folder and every twentieth a link.
void makeFolder(const QByteArray& folder, int entries)
{
    if (::mkdir(folder.constData(), 0755) != 0)
        fail("cannot make", folder);
    char name[64];
    for (int i = 0; i < entries; ++i) {
        const QByteArray path = folder + '/';
        if (i % 10 == 0) {
            std::snprintf(name, sizeof name, "folder%06d", i);
            if (::mkdir((path + name).constData(), 0755) != 0)
                fail("cannot make", path + name);
        } else if (i % 20 == 1) {
            std::snprintf(name, sizeof name, "link%06d", i);
            if (::symlink("file000002.txt", (path + name).constData()) != 0)
                fail("cannot link", path + name);
        } else {
            std::snprintf(name, sizeof name, "file%06d.txt", i);
            const int fd = ::open((path + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                fail("cannot make", path + name);
            if (i % 3 == 0 && ::ftruncate(fd, off_t(i) * 7) != 0)
                fail("cannot size", path + name);
            ::close(fd);
        }
    }
}

void benchFolder(const QByteArray& work, int entries, int runs)
{
    const QByteArray folder = work + "/folder";
    makeFolder(folder, entries);

    int readEntries = 0;
    const double ls = bestOf(runs, [&] { return runTool({"ls", "-l", folder}); });
    const double first = bestOf(runs, [&] {
        LocalDisks disks;
        auto dir = disks.dirFor(folder);
        QElapsedTimer timer;
        timer.start();
        dir->reloadSelf(false);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        readEntries = int(dir->childCount());
        return seconds;
    });
    LocalDisks disks;
    auto dir = disks.dirFor(folder);
    dir->reloadSelf(false);
    const double again = bestOf(runs, [&] {
        QElapsedTimer timer;
        timer.start();
        dir->reloadSelf(false);
        return double(timer.nsecsElapsed()) / 1e9;
    });

    std::printf("folder of %d entries (best of %d runs each)\n", entries, runs);
    std::printf("  ls -l                          %8.3f s\n", ls);
    std::printf("  into the model, first read     %8.3f s  (%d entries)  ratio to ls -l %.2f\n", first, readEntries,
                first / ls);
    std::printf("  into the model, read again     %8.3f s  (%d entries)  ratio to ls -l %.2f\n", again,
                int(dir->childCount()), again / ls);
    removeTree(folder);
}

// ---- copy -----------------------------------------------------------------------------------

void makeFile(const QByteArray& path, qint64 mib)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        fail("cannot make", path);
    // Bytes that change from block to block, so that nothing can skip them.
    std::vector<char> block(1 << 20);
    for (qint64 m = 0; m < mib; ++m) {
        for (size_t i = 0; i < block.size(); i += 64)
            std::memcpy(&block[i], &m, sizeof m);
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size()))
            fail("cannot write", path);
    }
    ::close(fd);
}

qint64 sizeOf(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

void benchCopy(const QByteArray& work, qint64 mib, int runs)
{
    const QByteArray source = work + "/source.dat";
    const QByteArray byCp = work + "/by-cp";
    const QByteArray byUs = work + "/by-kestrel";
    makeFile(source, mib);
    for (const QByteArray& folder : {byCp, byUs}) {
        if (::mkdir(folder.constData(), 0755) != 0)
            fail("cannot make", folder);
    }

    LocalDisks disks;
    auto sourceDir = disks.dirFor(work);
    sourceDir->reloadSelf(false);
    const KSFileRepPtr sourceRep = sourceDir->fileWithName(QStringLiteral("source.dat"));
    auto into = disks.dirFor(byUs);
    if (!sourceRep || !into) {
        std::fprintf(stderr, "the source is not in the model\n");
        std::exit(1);
    }

    auto cp = [&] {
        const double seconds = runTool({"cp", source, byCp + "/source.dat"});
        if (sizeOf(byCp + "/source.dat") != mib << 20)
            fail("cp made a short copy", byCp);
        ::unlink((byCp + "/source.dat").constData());
        return seconds;
    };
    auto ours = [&] {
        // The worker of a copy operation, as the launcher starts it on its own thread.
        auto connection = std::make_shared<KSLocalConnection>(QStringLiteral("bench"), &disks.fs);
        connection->setOp(KSOperationCode::Copy);
        connection->setSrcFileReps({sourceRep});
        connection->setSrcRep(sourceRep);
        connection->setTargetRep(into);
        connection->capturePaths();
        QVariant errors;
        QElapsedTimer timer;
        timer.start();
        const int result = connection->executeThreadCommand(QStringLiteral("bench"), KSOperationCode::Copy,
                                                            QVariant(), &errors);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (result != KSResultCode::Done || sizeOf(byUs + "/source.dat") != mib << 20) {
            std::fprintf(stderr, "the copy failed (%d): %s\n", result, errors.toByteArray().constData());
            std::exit(1);
        }
        ::unlink((byUs + "/source.dat").constData());
        return seconds;
    };
    // Taken in turns, so that the state of the page cache favours neither.
    double bestCp = 1e30, bestUs = 1e30;
    for (int i = 0; i < runs; ++i) {
        bestCp = std::min(bestCp, cp());
        bestUs = std::min(bestUs, ours());
    }
    std::printf("copy of a %lld MiB file (best of %d runs each)\n", static_cast<long long>(mib), runs);
    std::printf("  cp                             %8.3f s  (%.0f MiB/s)\n", bestCp, double(mib) / bestCp);
    std::printf("  local copy operation           %8.3f s  (%.0f MiB/s)  ratio to cp %.2f\n", bestUs,
                double(mib) / bestUs, bestUs / bestCp);
    removeTree(byCp);
    removeTree(byUs);
    ::unlink(source.constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString what = QStringLiteral("all");
    int entries = 100000;
    qint64 mib = 1024;
    QString base = QDir::tempPath();
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--entries") && i + 1 < args.size())
            entries = args[++i].toInt();
        else if (args[i] == QLatin1String("--mib") && i + 1 < args.size())
            mib = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            base = args[++i];
        else if (args[i] == QLatin1String("folder") || args[i] == QLatin1String("copy") ||
                 args[i] == QLatin1String("all"))
            what = args[i];
        else {
            std::fprintf(stderr, "usage: KSLocalDiskBench [folder|copy|all] [--entries N] [--mib M] [--dir PATH]\n");
            return 2;
        }
    }
    QTemporaryDir work(base + QStringLiteral("/KSLocalDiskBench-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a work folder in %s\n", qPrintable(base));
        return 1;
    }
    const QByteArray workPath = QFile::encodeName(work.path());
    const int runs = 3;
    if (what != QLatin1String("copy"))
        benchFolder(workPath, entries, runs);
    if (what != QLatin1String("folder"))
        benchCopy(workPath, mib, runs);
    return 0;
}
