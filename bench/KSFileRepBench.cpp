// The cost of file reps: heap bytes per entry of a large directory, and the time to replace
// a directory's table of 100,000 entries with a new listing.
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <malloc.h>

#include <vector>

namespace {

constexpr int kEntries = 100000;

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

// A listing as a parser builds it: every entry named, owned, sized and dated; owner and
// group texts shared between entries, as a parser that reuses its column texts does.
KSFileTable makeListing(KSFileSystemRep* fs, KSFileRep* parent, const char* prefix)
{
    static const QString owner = QStringLiteral("alice");
    static const QString group = QStringLiteral("staff");
    const QDateTime date = QDateTime::currentDateTimeUtc();
    KSFileTable table;
    table.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        KSFileRepPtr rep =
            KSFileRep::newWithType(KSFileType::PlainFile, QString::asprintf("%s%06d.txt", prefix, i), fs);
        rep->setFileOwner(owner);
        rep->setFileGroup(group);
        rep->setPermissions(0644);
        rep->setFSize(i);
        rep->setModifyDate(date);
        rep->setParent(parent);
        table.insert(rep->filename(), rep);
    }
    return table;
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void BM_BytesPerFileRep(benchmark::State& state)
{
    double bytesPerRep = 0;
    for (auto _ : state) {
        KSBenchFileSystem fs;
        KSFileRepPtr dir = fs.directoryForPath(QStringLiteral("/big"));
        const size_t before = heapInUse();
        dir->setFileDict(makeListing(&fs, dir.get(), "file"));
        const size_t after = heapInUse();
        bytesPerRep = double(after - before) / kEntries;
        benchmark::DoNotOptimize(dir->childCount());
        state.PauseTiming();
        dir.reset();
        fs.setRootRep(nullptr);
        state.ResumeTiming();
    }
    state.counters["bytes_per_rep"] = bytesPerRep;
    state.counters["sizeof_KSFileRep"] = double(sizeof(KSFileRep));
}
BENCHMARK(BM_BytesPerFileRep)->Unit(benchmark::kMillisecond)->Iterations(3);

// Replacing the table: the new table is built outside the timing; the time covers the
// vanished-entry check, the back references and freeing the 100,000 old entries.
void BM_ReplaceChildTable(benchmark::State& state)
{
    KSBenchFileSystem fs;
    KSFileRepPtr dir = fs.directoryForPath(QStringLiteral("/big"));
    dir->setFileDict(makeListing(&fs, dir.get(), "old"));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KSFileTable next = makeListing(&fs, dir.get(), (round++ % 2) ? "old" : "new");
        state.ResumeTiming();
        dir->setFileDict(std::move(next));
        benchmark::DoNotOptimize(dir->childCount());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReplaceChildTable)->Unit(benchmark::kMillisecond);

// The same with a smaller new listing, where every vanished entry is marked deleted.
void BM_ReplaceWithSmallerListing(benchmark::State& state)
{
    KSBenchFileSystem fs;
    KSFileRepPtr dir = fs.directoryForPath(QStringLiteral("/big"));
    for (auto _ : state) {
        state.PauseTiming();
        dir->setFileDict(makeListing(&fs, dir.get(), "old"));
        KSFileTable smaller;
        state.ResumeTiming();
        dir->setFileDict(std::move(smaller));
        benchmark::DoNotOptimize(dir->childCount());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReplaceWithSmallerListing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
