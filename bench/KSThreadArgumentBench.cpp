// Background operations end to end: start up to 10,000 trivial operations on worker threads
// and wait until the main thread has delivered all of them.
//
// The first argument is the window: how many operations may be under way (started, not yet
// delivered) at once. With the window at 10,000 all operations start in one go; with a
// smaller one every delivery starts the next operation, as a rep that goes on with its work
// from operationFinished() does. With a window of 1 each operation runs alone: its latency
// is the delay from a worker's end to its delivery with nothing queued before it. The second
// argument is the number of operations (fewer for the small windows, which wait for every
// delivery in turn).
//
// Counters:
//   ops_per_s         operations started and delivered per second of wall time
//   latency_ms        mean time from the end of a worker's command to its delivery: what the
//                     hand-over to the main thread adds
//   latency_p99_ms    the 99th percentile of that time
//   start_us          mean time the main thread spends in one start (handing the operation to
//                     a parked worker, or making a thread when none is parked)
//   threads_made      worker threads made during the run (the rest reused parked workers)
//   max_under_way     the largest number of operations under way at once (this run)
//   max_running       the largest number of commands executing on workers at once (this run)
//   pool              records in the pool afterwards; never above the largest number of
//                     operations under way at once in any run so far
//
// BM_BareThreadPerOperation is the comparison in the same run: the same windows with a bare
// detached std::thread per operation handing its end time to the main thread through a
// mutex and a condition variable, without the engine, the event loop or the process panel:
// what making a thread for every operation costs, which the engine's parked workers avoid.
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
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int MaxOperations = 10000;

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
    int operations = 0;
    double latencyNsSum = 0;
    std::vector<qint64> latenciesNs;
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
        const qint64 latency = nowNs() - data.toLongLong();
        latencyNsSum += double(latency);
        latenciesNs.push_back(latency);
        ++delivered;
        --underWay;
        if (started < operations && underWay < window)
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
    rep->operations = int(state.range(1));
    panel.entry->targetRep = rep;
    KSProcessPanelInterface::install(&panel);
    gMaxRunning.store(0);
    const quint64 madeBefore = KSThreadArgument::workersMade();

    qint64 elapsedNs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        while (rep->started < std::min(rep->window, rep->operations))
            rep->start();
        // Sleeps until the next event: the timed form of processEvents() would spin and take a
        // core from the workers.
        while (rep->delivered < rep->operations)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        elapsedNs = clock.nsecsElapsed();
    }
    // Let the last poll run so that the pool is at rest.
    while (KSThreadArgument::pollIsPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    KSProcessPanelInterface::install(nullptr);

    gMaxUnderWayEver = std::max(gMaxUnderWayEver, rep->maxUnderWay);
    const int pool = KSThreadArgument::poolSize();
    state.counters["ops_per_s"] = double(rep->operations) / (double(elapsedNs) / 1e9);
    state.counters["latency_ms"] = rep->latencyNsSum / double(rep->delivered) / 1e6;
    std::sort(rep->latenciesNs.begin(), rep->latenciesNs.end());
    state.counters["latency_p99_ms"] =
        double(rep->latenciesNs[std::min(rep->latenciesNs.size() - 1, rep->latenciesNs.size() * 99 / 100)]) / 1e6;
    state.counters["start_us"] = rep->startNsSum / double(rep->started) / 1e3;
    state.counters["max_under_way"] = rep->maxUnderWay;
    state.counters["max_running"] = gMaxRunning.load();
    state.counters["pool"] = pool;
    state.counters["threads_made"] = double(KSThreadArgument::workersMade() - madeBefore);
    if (pool > gMaxUnderWayEver)
        state.SkipWithError("the pool grew past the largest number of operations under way at once");
}

BENCHMARK(BM_StartAndDeliver)
    ->Args({1, 200})
    ->Args({8, 1000})
    ->Args({100, MaxOperations})
    ->Args({1000, MaxOperations})
    ->Args({MaxOperations, MaxOperations})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_BareThreadPerOperation(benchmark::State& state)
{
    const int window = int(state.range(0));
    const int operations = int(state.range(1));
    std::mutex lock;
    std::condition_variable ended;
    std::deque<qint64> endTimes;
    int started = 0;
    int delivered = 0;
    double latencyNsSum = 0;
    std::vector<qint64> latenciesNs;
    auto start = [&] {
        ++started;
        std::thread([&] {
            const qint64 end = nowNs();
            std::lock_guard<std::mutex> guard(lock);
            endTimes.push_back(end);
            ended.notify_one();
        }).detach();
    };

    qint64 elapsedNs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        while (started < std::min(window, operations))
            start();
        while (delivered < operations) {
            std::unique_lock<std::mutex> guard(lock);
            ended.wait(guard, [&] { return !endTimes.empty(); });
            const qint64 end = endTimes.front();
            endTimes.pop_front();
            guard.unlock();
            const qint64 latency = nowNs() - end;
            latencyNsSum += double(latency);
            latenciesNs.push_back(latency);
            ++delivered;
            if (started < operations)
                start();
        }
        elapsedNs = clock.nsecsElapsed();
    }
    std::sort(latenciesNs.begin(), latenciesNs.end());
    state.counters["ops_per_s"] = double(operations) / (double(elapsedNs) / 1e9);
    state.counters["latency_ms"] = latencyNsSum / double(delivered) / 1e6;
    state.counters["latency_p99_ms"] =
        double(latenciesNs[std::min(latenciesNs.size() - 1, latenciesNs.size() * 99 / 100)]) / 1e6;
}

BENCHMARK(BM_BareThreadPerOperation)
    ->Args({1, 200})
    ->Args({8, 1000})
    ->Args({100, MaxOperations})
    ->Args({1000, MaxOperations})
    ->Args({MaxOperations, MaxOperations})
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
