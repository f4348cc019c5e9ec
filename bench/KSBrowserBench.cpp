// Opening a viewer on a folder of 100,000 files: the time until its column is filled and
// sorted (the folder is read from the disk, as the local viewer always reads what it shows),
// and the memory the window adds on top of the folder's reps.
#include "local/KSLocalFileSystemRep.h"
#include "model/KSFileRep.h"
#include "ui/KSBrowserMatrix.h"
#include "ui/KSBrowserView.h"
#include "ui/KSDirectoryModel.h"
#include "ui/KSDisplayManager.h"
#include "util/KSUserDefaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int kEntries = 100000;

QTemporaryDir& tree()
{
    static QTemporaryDir dir;
    static const bool filled = [] {
        const QString many = dir.path() + QStringLiteral("/many");
        QDir().mkpath(many);
        for (int i = 0; i < kEntries; ++i) {
            const QByteArray name = QFile::encodeName(many + QStringLiteral("/file%1.txt").arg((i * 7919) % kEntries));
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        return true;
    }();
    (void)filled;
    return dir;
}

std::shared_ptr<KSLocalFileSystemRep> startFileSystem()
{
    auto fs = std::make_shared<KSLocalFileSystemRep>();
    fs->setMountTableSource(
        [] { return KSMountEntryList{{QStringLiteral("/dev/vda"), QStringLiteral("/"), QStringLiteral("ext4")}}; });
    fs->setRemovableProbe([](const QString&) { return false; });
    QString message;
    fs->loadHomeDirectory(message);
    return fs;
}

size_t heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_OpenViewerOnHundredThousandFiles(benchmark::State& state)
{
    const QString top = QDir(tree().path()).canonicalPath();
    const QString many = top + QStringLiteral("/many");
    double windowBytes = 0;
    double folderBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fs = startFileSystem();
        const KSFileRepPtr root = fs->directoryForPath(top);
        const KSFileRepPtr folder = fs->directoryForPath(many);
        // The folder's reps alone, read once, for the memory comparison.
        folder->validate();
        const size_t before = heapBytes();
        state.ResumeTiming();

        auto viewer = KSDisplayManager::getNewViewerRootedAt(root, fs.get(), nullptr, 2, folder);
        KSBrowserMatrix* column = viewer->browserView()->matrixAt(1);
        benchmark::DoNotOptimize(column->directoryModel()->rowCount());
        QCoreApplication::processEvents();

        state.PauseTiming();
        if (column->directoryModel()->rowCount() != kEntries)
            state.SkipWithError("the column is not filled");
        windowBytes = double(heapBytes()) - double(before);
        // The listing read again by the viewer stays with the folder after the window goes.
        fs->removeViewer(viewer.get());
        viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        folderBytes = double(heapBytes()) - double(before);
        fs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    // What the window adds: the heap growth while it is open, less what the folder's fresh
    // listing keeps after the window has gone.
    state.counters["window_heap_bytes"] = windowBytes - folderBytes;
    state.counters["window_bytes_per_row"] = (windowBytes - folderBytes) / kEntries;
    state.counters["relisting_heap_bytes"] = folderBytes;
}
BENCHMARK(BM_OpenViewerOnHundredThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// The disk read alone (the local back-end's part of opening the folder), for comparison.
void BM_ReadFolderOfHundredThousand(benchmark::State& state)
{
    auto fs = startFileSystem();
    const KSFileRepPtr folder = fs->directoryForPath(QDir(tree().path()).canonicalPath() + QStringLiteral("/many"));
    for (auto _ : state) {
        folder->setRepStatus(KSRepStatus::Stale, false);
        folder->validate();
        benchmark::DoNotOptimize(folder->childCount());
    }
}
BENCHMARK(BM_ReadFolderOfHundredThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortColumnOfHundredThousand(benchmark::State& state)
{
    auto fs = startFileSystem();
    const KSFileRepPtr folder = fs->directoryForPath(QDir(tree().path()).canonicalPath() + QStringLiteral("/many"));
    folder->validate();
    KSDirectoryModel model;
    const int tag = int(state.range(0));
    for (auto _ : state) {
        model.loadChildren(*folder, tag);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
// 0 by name, 1 by date, 2 by size.
BENCHMARK(BM_SortColumnOfHundredThousand)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KSUserDefaults::standardUserDefaults().registerDefaults({
        {QStringLiteral("KSBrowserColumnWidth"), QStringLiteral("180")},
        {QStringLiteral("KSNumVisibleCols"), QStringLiteral("3")},
        {QStringLiteral("DefaultSortTag"), QStringLiteral("0")},
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
