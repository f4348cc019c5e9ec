// Background operations end to end: start 10,000 trivial operations on worker threads and
// wait until the main thread's poll has delivered all of them.
//
// The argument is the window: how many operations may be under way (started, not yet
// delivered) at once. With the window at 10,000 all operations start in one go; with a
// smaller one every delivery starts the next operation, as a rep that goes on with its work
// from operationFinished() does.
//
// Counters:
//   ops_per_s         operations started and delivered per second of wall time
//   latency_ms        mean time from the end of a worker's command to its delivery: what the
//                     poll adds
//   start_us          mean time the main thread spends in one start (mostly making the
//                     worker thread)
//   max_under_way     the largest number of operations under way at once (this run)
//   max_running       the largest number of commands executing on workers at once (this run)
//   pool              records in the pool afterwards; never above the largest number of
//                     operations under way at once in any run so far
#include "engine/KSThreadArgument.h"

#include "model/KSCodes.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"
#include "model/KSProcessPanelInterface.h"
#include "model/OpObjectProtocol.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace {

constexpr int Operations = 10000;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<int> gRunning{0};
std::atomic<int> gMaxRunning{0};
int gMaxUnderWayEver = 0;

// Hands back the time its command ended.
class TrivialTarget final : public OpObjectProtocol {
public:
    int executeThreadCommand(const QString&, int, const QVariant&, QVariant* returnObject) override
    {
        const int running = gRunning.fetch_add(1) + 1;
        int seen = gMaxRunning.load();
        while (running > seen && !gMaxRunning.compare_exchange_weak(seen, running)) {
        }
        gRunning.fetch_sub(1);
        *returnObject = QVariant::fromValue(nowNs());
        return KSResultCode::Done;
    }
    std::atomic<int>* statusAddress() override { return &m_status; }
    void deallocateHandle() override {}
    int op() const override { return 0; }

private:
    std::atomic<int> m_status{1};
};

// Receives every result; main thread only.
class CountingRep final : public KSGenericRep {
public:
    int started = 0;
    int delivered = 0;
    int underWay = 0;
    int maxUnderWay = 0;
    int window = 0;
    double latencyNsSum = 0;
    double startNsSum = 0;
    std::shared_ptr<OpObjectProtocol> target;

    void start()
    {
        ++started;
        ++underWay;
        maxUnderWay = std::max(maxUnderWay, underWay);
        const qint64 before = nowNs();
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(),
                                         QStringLiteral("bench_1"));
        startNsSum += double(nowNs() - before);
    }

    void operationFinished(const QString&, const QVariant& data, int) override
    {
        latencyNsSum += double(nowNs() - data.toLongLong());
        ++delivered;
        --underWay;
        if (started < Operations && underWay < window)
            start();
    }
};

// Every key names the one entry of the benchmark's rep: the engine is measured, not a
// registry's bookkeeping.
class BenchPanel final : public KSProcessPanelInterface {
public:
    KSProcessEntryPtr entry = std::make_shared<KSProcessEntry>();

    QString addOp(const KSProcessEntryPtr&, bool, bool) override { return QStringLiteral("bench_1"); }
    KSProcessEntryPtr processCellWithKey(const QString&) override { return entry; }
    void removeProcessCell(const QString&) override {}
    void fsRepWillClose(KSFileSystemRep*) override {}
};

void BM_StartAndDeliver(benchmark::State& state)
{
    KSThreadArgument::setUsesThreads(true);
    BenchPanel panel;
    auto rep = std::make_shared<CountingRep>();
    rep->target = std::make_shared<TrivialTarget>();
    rep->window = int(state.range(0));
    panel.entry->targetRep = rep;
    KSProcessPanelInterface::install(&panel);
    gMaxRunning.store(0);

    qint64 elapsedNs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        while (rep->started < std::min(rep->window, Operations))
            rep->start();
        while (rep->delivered < Operations)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        elapsedNs = clock.nsecsElapsed();
    }
    // Let the last poll run so that the pool is at rest.
    while (KSThreadArgument::pollIsPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    KSProcessPanelInterface::install(nullptr);

    gMaxUnderWayEver = std::max(gMaxUnderWayEver, rep->maxUnderWay);
    const int pool = KSThreadArgument::poolSize();
    state.counters["ops_per_s"] = double(Operations) / (double(elapsedNs) / 1e9);
    state.counters["latency_ms"] = rep->latencyNsSum / double(rep->delivered) / 1e6;
    state.counters["start_us"] = rep->startNsSum / double(rep->started) / 1e3;
    state.counters["max_under_way"] = rep->maxUnderWay;
    state.counters["max_running"] = gMaxRunning.load();
    state.counters["pool"] = pool;
    if (pool > gMaxUnderWayEver)
        state.SkipWithError("the pool grew past the largest number of operations under way at once");
}

BENCHMARK(BM_StartAndDeliver)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(Operations)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
