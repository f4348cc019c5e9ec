// Background operations with real worker threads and the real main loop: the record pool, the
// poll, delivery through process entries of the headless process panel, threads switched off,
// exceptions on workers and the lifetime of what an operation holds.
#include "engine/KSThreadArgument.h"

#include "engine/KSProcessPanelManager.h"
#include "model/KSCodes.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"
#include "model/KSProcessPanelInterface.h"
#include "model/OpObjectProtocol.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"

#include "support/KSEventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// A ceiling for waits, in milliseconds, and not a delay. A semaphore wait returns as soon as its
// permits are there, so the ten seconds are spent only when something hangs.
constexpr int WaitMs = 10000;

// Found through the application object's thread affinity, so a QCoreApplication has to exist
// before this is called.
QThread* mainThread() { return QCoreApplication::instance()->thread(); }

// A number for the calling thread that no other thread of the run gets (thread objects and
// ids are reused once a thread has ended).
int threadSerial()
{
    // The counter is shared by the whole process and the serial is initialised once per thread, at
    // that thread's first call. The first thread to ask gets 1, the next one 2, and the first
    // still gets 1 when it asks again. Zero is never handed out, which leaves it free to mean that
    // no call was recorded.
    static std::atomic<int> counter{0};
    thread_local const int serial = ++counter;
    return serial;
}

// ---- console capture (lines may come from worker threads) ----------------------------------

QMutex gLogLock;
// Guarded by gLogLock. Take the lock for reads as well, because a worker may append while the test
// searches.
QStringList gLogLines;

// Runs on whichever thread logs the line, so it does no more than append under the lock.
void captureLine(const QString& line)
{
    QMutexLocker lock(&gLogLock);
    gLogLines.append(line);
}

bool logContains(const QString& text)
{
    QMutexLocker lock(&gLogLock);
    // The search finishes while the lock is still held. An append from a worker in the middle of
    // it could reallocate the list under the iterators.
    return std::any_of(gLogLines.cbegin(), gLogLines.cend(), [&](const QString& l) { return l.contains(text); });
}

// ---- a command target --------------------------------------------------------------------

// What a target's worker tells the test, and the gate the test holds it at. Shared, so the
// test can still open the gate after dropping its reference to the target.
struct TargetProbe {
    // One invocation of the command as seen from inside it. It is filled in on the running thread
    // and handed to the test by value.
    struct Call {
        QString key;
        int op = 0;
        QVariant arg;
        QThread* thread = nullptr;
        int threadSerial = 0;
        QString currentKey; // what KSThreadArgument::currentOperationKey() said inside the command
        // Kept for its address, which a test compares with the target's statusAddress(). The word
        // belongs to the target, so do not read through this pointer once the target may be gone.
        const std::atomic<int>* currentStatus = nullptr; // and currentOperationStatus()
    };

    // Gains one permit per command that has started. Waiting consumes permits, so a second wait
    // counts only commands not yet waited for.
    QSemaphore entered;
    // One permit lets one gated command go on, so a target running three operations needs
    // release(3). Permits are stored: releasing before the worker has reached the gate works too.
    QSemaphore gate;
    // Stays null until the target's destructor has run, then holds the thread that dropped the
    // last reference.
    std::atomic<QThread*> destroyedOn{nullptr};

    void record(const Call& call)
    {
        QMutexLocker lock(&m_lock);
        m_calls.append(call);
    }
    // Returns a copy taken under the lock, so a test can iterate over it while other workers are
    // still recording.
    QList<Call> calls() const
    {
        QMutexLocker lock(&m_lock);
        return m_calls;
    }
    bool waitUntilEntered(int count) { return entered.tryAcquire(count, WaitMs); }

private:
    mutable QMutex m_lock;
    QList<Call> m_calls;
};

// A single target may be started several times and run on several workers at once. The result and
// hand-back are therefore const, recording is locked, and the public settings must be in place
// before the first start, since workers read them without a lock.
class TestTarget final : public OpObjectProtocol {
public:
    enum class Failure { None, StdException, OtherException };

    explicit TestTarget(int result = KSResultCode::Done, QVariant handBack = {})
        : m_result(result)
        , m_handBack(std::move(handBack))
    {
    }
    // The thread is stored in the probe, which the test may share, so it can still be read after
    // the target itself has been destroyed.
    ~TestTarget() override { m_probe->destroyedOn.store(QThread::currentThread()); }

    // Set before the target is started.
    bool gated = false;
    Failure failure = Failure::None;
    // Runs on the thread that executes the command, after the gate and before the command throws
    // or returns. Whatever it does therefore happens before the operation counts as finished.
    std::function<void()> whileRunning;
    // Runs when the main thread hands the results over, before the delivery.
    std::function<void()> onHandOver;

    const std::shared_ptr<TargetProbe>& probe() const { return m_probe; }

    void threadCommandFinished() override
    {
        if (onHandOver)
            onHandOver();
    }

    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override
    {
        // Recorded before the entered permit is released. Once waitUntilEntered() succeeds, the
        // matching entry is sure to be in calls(); the other order would let a test read an empty
        // list.
        m_probe->record({key, op, arg, QThread::currentThread(), threadSerial(), KSThreadArgument::currentOperationKey(),
                         KSThreadArgument::currentOperationStatus()});
        m_probe->entered.release();
        // Holds the operation in its running state until the test releases a permit. Without this
        // a quick worker could finish before the next operation starts, and tests that need
        // several at once would depend on timing.
        if (gated)
            m_probe->gate.acquire();
        if (whileRunning)
            whileRunning();
        // Both throws come before the hand-back is written, so a failing target leaves
        // returnObject untouched. The failure test relies on this when it checks that the prepared
        // text was not delivered.
        if (failure == Failure::StdException)
            throw std::runtime_error("the disk went away");
        // An int does not derive from std::exception, so a handler for that type alone would let
        // it escape. This case needs a catch-all on the worker.
        if (failure == Failure::OtherException)
            throw 42;
        // A caller that wants no result may pass null here; the return code is still reported.
        if (returnObject)
            *returnObject = m_handBack;
        return m_result;
    }

    // Every call answers the same address for the target's lifetime, which is what lets a test
    // recognise it in currentOperationStatus(). The word starts at 1 and deallocateHandle() sets
    // it to 0.
    std::atomic<int>* statusAddress() override { return &m_status; }
    void deallocateHandle() override { m_status.store(0); }
    int op() const override { return 0; }

private:
    const int m_result;
    const QVariant m_handBack;
    std::atomic<int> m_status{1};
    const std::shared_ptr<TargetProbe> m_probe = std::make_shared<TargetProbe>();
};

// ---- a rep stand-in that receives results ----------------------------------------------

struct Delivered {
    QString key;
    QVariant data;
    int retCode = 0;
    QThread* thread = nullptr;
    // The poll counter as read during the delivery. Comparing it with a later count tells how many
    // polls ran afterwards.
    quint64 poll = 0;
};

// What a rep received, kept apart from the rep so that a test can drop the rep.
struct DeliveryLog {
    // Appended to without a lock. The tests read it on the main thread, which is also where they
    // require deliveries to arrive.
    QList<Delivered> deliveries;
    std::function<void()> onFinished;
};

// Stands in for a real rep at the receiving end: it keeps what arrives and then lets the test
// react through onFinished.
class RecordingRep final : public KSGenericRep {
public:
    explicit RecordingRep(std::shared_ptr<DeliveryLog> log = std::make_shared<DeliveryLog>())
        : m_log(std::move(log))
    {
    }

    void operationFinished(const QString& key, const QVariant& data, int retCode) override
    {
        // The delivery is stored before the callback runs. The callback can then look at
        // deliveries().last(), and a callback that throws still leaves its delivery counted.
        m_log->deliveries.append({key, data, retCode, QThread::currentThread(), KSThreadArgument::pollCount()});
        if (m_log->onFinished)
            m_log->onFinished();
    }

    const QList<Delivered>& deliveries() const { return m_log->deliveries; }
    const std::shared_ptr<DeliveryLog>& log() const { return m_log; }

private:
    std::shared_ptr<DeliveryLog> m_log;
};

// A real registry, installed while it lives, that counts the poll's progress refreshes.
class CountingObserver final : public KSProcessPanelManager {
public:
    // Construct the observer before registering entries, because registerEntry() goes through the
    // shared panel. Its destructor uninstalls it, so TearDown runs with this registry already
    // gone.
    CountingObserver() { KSProcessPanelInterface::install(this); }
    ~CountingObserver() override { KSProcessPanelInterface::install(nullptr); }

    std::function<void()> onUpdate;
    int calls = 0;
    bool allOnMainThread = true;

    void updateProgress() override
    {
        // Counted before the callback, so a refresh whose callback throws is still included.
        ++calls;
        // Once false it stays false: a single refresh on another thread is remembered even if
        // later ones are on the main thread.
        allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread();
        if (onUpdate)
            onUpdate();
    }
};

// ---- fixture ----------------------------------------------------------------------------

class KSThreadArgumentTest : public ::testing::Test {
protected:
    // Order matters here. Threads are switched on and earlier operations drained first, then the
    // old log lines are cleared, and the sink goes in last. A line left by an earlier test can
    // therefore not satisfy logContains() in this one.
    void SetUp() override
    {
        KSThreadArgument::setUsesThreads(true);
        // A fatal failure here makes GoogleTest skip the test body, so a leftover operation cannot
        // distort the counts that the test goes on to check.
        ASSERT_TRUE(waitUntilQuiet());
        {
            QMutexLocker lock(&gLogLock);
            gLogLines.clear();
        }
        KSLog::setConsoleSink(&captureLine);
    }

    // Drains the operations while the sink and the entries are still in place. The check is an
    // EXPECT so that the clean-up below also happens when the wait times out and the next test is
    // not left with this one's settings.
    void TearDown() override
    {
        EXPECT_TRUE(waitUntilQuiet());
        KSLog::setConsoleSink(nullptr);
        KSThreadArgument::setUsesThreads(true);
        // The lookup is needed because a key may have left the panel already: a test can remove
        // its own cell, and entries made under a CountingObserver go with that observer.
        for (const QString& key : std::as_const(m_keys)) {
            if (panel().processCellWithKey(key))
                panel().removeProcessCell(key);
        }
    }

    static KSProcessPanelInterface& panel() { return KSProcessPanelInterface::shared(); }

    // The poll stops only when no record is running or waiting for delivery.
    static bool waitUntilQuiet() { return ksSpinUntil([] { return !KSThreadArgument::pollIsPending(); }, WaitMs); }

    // Waits for at least count deliveries. A test that must rule out a second delivery has to
    // check the exact size itself, preferably after waitUntilQuiet().
    static bool waitForDeliveries(const RecordingRep& rep, int count)
    {
        return ksSpinUntil([&] { return rep.deliveries().size() >= count; }, WaitMs);
    }

    // A process entry that delivers to rep; answers its key.
    QString registerEntry(const std::shared_ptr<RecordingRep>& rep, int op = KSOperationCode::LoadDirectory)
    {
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = op;
        entry->targetRep = rep;
        // The key ties the pieces together: the panel issues it, the operation is started with it,
        // and the result finds this entry's rep through it. It is checked with EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        const QString key = panel().addOp(entry, true, true);
        EXPECT_FALSE(key.isEmpty());
        m_keys.append(key);
        return key;
    }

    // Keys issued during the test, kept so that TearDown can remove what is still registered.
    QStringList m_keys;
};

// The two numbers of a key "<identity>_<seconds>"; false when the key has another form.
bool splitGeneratedKey(const QString& key, int* identity, qint64* seconds)
{
    // Anchored at both ends, so the whole key must fit. "12_1700000000" gives identity 12 and
    // seconds 1700000000, while "12_" or "a_1" is refused and leaves both outputs as they were.
    static const QRegularExpression form(QStringLiteral("^([0-9]+)_([0-9]+)$"));
    const QRegularExpressionMatch match = form.match(key);
    if (!match.hasMatch())
        return false;
    *identity = match.captured(1).toInt();
    *seconds = match.captured(2).toLongLong();
    return true;
}

// ---- the pool ---------------------------------------------------------------------------

TEST_F(KSThreadArgumentTest, PoolGrowsToTheOperationsUnderWayAndReusesTheFirstIdleRecord)
{
    // The pool belongs to the process and may already hold records from earlier tests. Three
    // simultaneous operations should bring it to max(before, 3): from 0 it grows to 3, from 5 it
    // stays at 5.
    const int before = KSThreadArgument::poolSize();
    auto target = std::make_shared<TestTarget>();
    target->gated = true;
    for (int i = 0; i < 3; ++i)
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(), QString());
    ASSERT_TRUE(target->probe()->waitUntilEntered(3)) << "three workers run at the same time";
    EXPECT_EQ(KSThreadArgument::poolSize(), std::max(before, 3));

    // An empty key names the record that runs the operation, so the keys tell records apart.
    QSet<int> identities;
    // One target serves all three operations, so its probe holds three calls. Three different
    // identities mean that no record was given to two running operations.
    for (const TargetProbe::Call& call : target->probe()->calls()) {
        int identity = 0;
        qint64 seconds = 0;
        ASSERT_TRUE(splitGeneratedKey(call.key, &identity, &seconds)) << call.key.toStdString();
        identities.insert(identity);
    }
    EXPECT_EQ(identities.size(), 3);

    // The three commands block on the same gate, so it takes three permits to let them all finish.
    target->probe()->gate.release(3);
    ASSERT_TRUE(waitUntilQuiet());

    auto fourth = std::make_shared<TestTarget>();
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, fourth, QVariant(), QString());
    ASSERT_TRUE(fourth->probe()->waitUntilEntered(1));
    int reused = 0;
    qint64 seconds = 0;
    ASSERT_TRUE(splitGeneratedKey(fourth->probe()->calls().value(0).key, &reused, &seconds));
    EXPECT_EQ(KSThreadArgument::poolSize(), std::max(before, 3));
    EXPECT_TRUE(identities.contains(reused)) << "the fourth operation runs in one of the three records";
    // With an empty pool at the start, the three records are the whole pool and the lowest
    // identity marks the first of them. With older records present that conclusion does not hold,
    // so only membership is checked.
    if (before == 0) {
        // Records are made in pool order, and identity numbers only grow.
        EXPECT_EQ(reused, *std::min_element(identities.cbegin(), identities.cend()));
    }
}

// ---- worker threads ---------------------------------------------------------------------

// Worker counts are process-wide: these tests begin with no worker parked and the idle time
// long enough that no worker ends on its own while they look.
class KSThreadArgumentWorkerTest : public KSThreadArgumentTest {
protected:
    // The base SetUp waits for quiet first. Ending parked workers earlier could miss one that is
    // still busy and parks later, which would upset the counts taken by the test.
    void SetUp() override
    {
        KSThreadArgumentTest::SetUp();
        KSThreadArgument::setWorkerIdleSeconds(600);
        KSThreadArgument::endParkedWorkers();
    }
    void TearDown() override
    {
        KSThreadArgumentTest::TearDown();
        KSThreadArgument::resetWorkerIdleSeconds();
    }

    // Runs one operation to its delivery; answers the serial of the thread it ran on.
    int runToDelivery()
    {
        auto rep = std::make_shared<RecordingRep>();
        auto target = std::make_shared<TestTarget>();
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(), registerEntry(rep));
        EXPECT_TRUE(waitForDeliveries(*rep, 1));
        // If no call was recorded, value(0) gives a default Call with serial 0. Real serials start
        // at 1, so this cannot pass for a thread.
        return target->probe()->calls().value(0).threadSerial;
    }
};

TEST_F(KSThreadArgumentWorkerTest, AWorkerWhoseOperationWasDeliveredRunsTheNextOneWithoutANewThread)
{
    // workersMade() is a running total for the process, so the tests compare differences and not
    // absolute values.
    const quint64 madeBefore = KSThreadArgument::workersMade();
    const int first = runToDelivery();
    EXPECT_EQ(KSThreadArgument::workersMade(), madeBefore + 1);
    // Parked before its result could be seen: the next start finds it, every time.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runToDelivery(), first);
    }
    // Six operations have run by now, one before the loop and five in it, and the total has still
    // risen by just one.
    EXPECT_EQ(KSThreadArgument::workersMade(), madeBefore + 1);
    EXPECT_EQ(KSThreadArgument::parkedWorkerCount(), 1);
    EXPECT_EQ(KSThreadArgument::workerCount(), 1);
}

TEST_F(KSThreadArgumentWorkerTest, OperationsUnderWayTogetherEachHaveAThreadOfTheirOwnParkedOrNew)
{
    // Two parked workers, then six operations that all block until the test lets them go:
    // each must be running at once, none waiting for another's thread.
    auto warm = std::make_shared<TestTarget>();
    // Both warm-up operations are held so that they overlap. Without the gate the first could be
    // done before the second starts, and one worker would serve both, leaving one parked where the
    // test needs two.
    warm->gated = true;
    for (int i = 0; i < 2; ++i)
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, warm, QVariant(), QString());
    ASSERT_TRUE(warm->probe()->waitUntilEntered(2));
    warm->probe()->gate.release(2);
    ASSERT_TRUE(waitUntilQuiet());
    // Fatal because the later count rests on it: six operations less two parked workers gives the
    // four new threads expected below.
    ASSERT_EQ(KSThreadArgument::parkedWorkerCount(), 2);
    QSet<int> parkedSerials;
    for (const TargetProbe::Call& call : warm->probe()->calls())
        parkedSerials.insert(call.threadSerial);

    const quint64 madeBefore = KSThreadArgument::workersMade();
    auto blocked = std::make_shared<TestTarget>();
    blocked->gated = true;
    for (int i = 0; i < 6; ++i)
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, blocked, QVariant(), QString());
    ASSERT_TRUE(blocked->probe()->waitUntilEntered(6)) << "all six run at the same time";
    QSet<int> serials;
    for (const TargetProbe::Call& call : blocked->probe()->calls())
        serials.insert(call.threadSerial);
    EXPECT_EQ(serials.size(), 6);
    // contains() with a set as argument is a subset test, so both parked serials must appear among
    // the six.
    EXPECT_TRUE(serials.contains(parkedSerials)) << "the parked workers were taken first";
    EXPECT_EQ(KSThreadArgument::workersMade(), madeBefore + 4);
    EXPECT_EQ(KSThreadArgument::parkedWorkerCount(), 0);
    EXPECT_EQ(KSThreadArgument::workerCount(), 6);

    blocked->probe()->gate.release(6);
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(KSThreadArgument::parkedWorkerCount(), 6);
}

TEST_F(KSThreadArgumentWorkerTest, ParkedWorkersEndAfterTheIdleTime)
{
    runToDelivery();
    ASSERT_EQ(KSThreadArgument::parkedWorkerCount(), 1);
    // Set while the worker is already parked. The new time has to reach that worker too, or the
    // wait below would run into its limit under the earlier 600 seconds.
    KSThreadArgument::setWorkerIdleSeconds(0.02);
    EXPECT_TRUE(ksSpinUntil([] { return KSThreadArgument::workerCount() == 0; }, WaitMs))
        << "the parked worker ended by itself";
    EXPECT_EQ(KSThreadArgument::parkedWorkerCount(), 0);
    // The next operation gets a new thread and is delivered as ever.
    KSThreadArgument::setWorkerIdleSeconds(600);
    // Read after the idle worker has ended, so the difference shows whether the next operation had
    // to make a thread.
    const quint64 madeBefore = KSThreadArgument::workersMade();
    runToDelivery();
    EXPECT_EQ(KSThreadArgument::workersMade(), madeBefore + 1);
}

TEST_F(KSThreadArgumentWorkerTest, EndingTheParkedWorkersLeavesARunningOperationAloneAndItParksAfter)
{
    // Two operations one after the other leave a single parked worker, because the second reuses
    // the first one's thread. The worker count of 1 asserted below depends on that.
    runToDelivery();
    runToDelivery();
    auto rep = std::make_shared<RecordingRep>();
    auto running = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("went on"));
    running->gated = true;
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, running, QVariant(), registerEntry(rep));
    ASSERT_TRUE(running->probe()->waitUntilEntered(1));
    ASSERT_EQ(KSThreadArgument::workerCount(), 1) << "the parked worker took the operation";

    // A second parked worker: the gated operation runs on the first one.
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, std::make_shared<TestTarget>(), QVariant(),
                                     QString());
    // This operation has an empty key and so no delivery to wait for. The parked count is watched
    // instead, which shows that its worker has finished and stayed.
    ASSERT_TRUE(ksSpinUntil([] { return KSThreadArgument::parkedWorkerCount() == 1; }, WaitMs));
    ASSERT_EQ(KSThreadArgument::workerCount(), 2);

    // At this point two workers exist, one parked and one held at the gate. The call should take
    // away the first and leave the second, so the count goes from 2 to 1.
    KSThreadArgument::endParkedWorkers();
    EXPECT_EQ(KSThreadArgument::parkedWorkerCount(), 0);
    EXPECT_EQ(KSThreadArgument::workerCount(), 1) << "the running operation keeps its thread";

    running->probe()->gate.release();
    ASSERT_TRUE(waitForDeliveries(*rep, 1));
    EXPECT_EQ(rep->deliveries().first().data.toString(), QStringLiteral("went on"));
    // Read straight after the delivery, without another wait: a worker is expected to be parked by
    // the time its result can be seen.
    EXPECT_EQ(KSThreadArgument::parkedWorkerCount(), 1);
    EXPECT_EQ(KSThreadArgument::workerCount(), 1);
}

// ---- keys and entries -------------------------------------------------------------------

struct UnregisteredKeyCase {
    const char* name;
    QString key;
};

// GoogleTest picks this up by argument-dependent lookup and shows the case name in failure
// messages in place of a dump of the struct's bytes.
void PrintTo(const UnregisteredKeyCase& c, std::ostream* os) { *os << c.name; }

class KSThreadArgumentKeyTest : public KSThreadArgumentTest, public ::testing::WithParamInterface<UnregisteredKeyCase> {};

TEST_P(KSThreadArgumentKeyTest, OperationRunsAndItsResultGoesToNobody)
{
    // Another rep waits for a result of its own and must not receive this one.
    auto bystander = std::make_shared<RecordingRep>();
    registerEntry(bystander);

    // Taken before the start and paired with endedAt after the end, this brackets the seconds part
    // of a generated key. Both comparisons include equality, since the whole run can fall within
    // one second.
    const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
    auto target = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("result"));
    KSThreadArgument::newThreadForOp(KSOperationCode::ShellEncoderStep, target, QStringLiteral("argument"),
                                     GetParam().key);
    ASSERT_TRUE(target->probe()->waitUntilEntered(1));
    ASSERT_TRUE(waitUntilQuiet()) << "the record was taken back";
    const qint64 endedAt = QDateTime::currentSecsSinceEpoch();

    const TargetProbe::Call call = target->probe()->calls().value(0);
    EXPECT_EQ(call.op, int(KSOperationCode::ShellEncoderStep));
    EXPECT_EQ(call.arg.toString(), QStringLiteral("argument"));
    // An empty key is replaced by a generated one, while a key that merely has no entry must reach
    // the command unchanged. Nobody receives the result in either case.
    if (GetParam().key.isEmpty()) {
        int identity = 0;
        qint64 seconds = 0;
        ASSERT_TRUE(splitGeneratedKey(call.key, &identity, &seconds)) << call.key.toStdString();
        EXPECT_GE(seconds, startedAt);
        EXPECT_LE(seconds, endedAt);
    } else {
        EXPECT_EQ(call.key, GetParam().key);
    }
    EXPECT_TRUE(bystander->deliveries().isEmpty());
}

// The second key has the generated form but no registered entry, so it is the lookup that has to
// fail and not the parsing.
INSTANTIATE_TEST_SUITE_P(Keys, KSThreadArgumentKeyTest,
                         ::testing::Values(UnregisteredKeyCase{"EmptyKey", QString()},
                                           UnregisteredKeyCase{"KeyWithoutEntry", QStringLiteral("999999_1")}),
                         [](const ::testing::TestParamInfo<UnregisteredKeyCase>& info) { return info.param.name; });

TEST_F(KSThreadArgumentTest, NullTargetIsLoggedAndStartsNothing)
{
    // A real entry is registered so that a delivery made by mistake would have somewhere to arrive
    // and be noticed.
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    const int before = KSThreadArgument::poolSize();

    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, nullptr, QVariant(), key);

    EXPECT_TRUE(logContains(QStringLiteral("nil target to newObjectWithArg:")));
    EXPECT_EQ(KSThreadArgument::poolSize(), before);
    EXPECT_FALSE(KSThreadArgument::pollIsPending());
    // An absence cannot be waited for, so the main loop gets 300 ms in which a stray delivery
    // could still turn up.
    ksSpinFor(300);
    EXPECT_TRUE(rep->deliveries().isEmpty());
}

// ---- delivery ---------------------------------------------------------------------------

struct ResultCase {
    int op;
    int retCode;
    QVariant data;
};

TEST_F(KSThreadArgumentTest, EachResultReachesItsOwnEntryOnTheMainThread)
{
    // The cases mix return codes with different payloads: text, an invalid variant, raw bytes and
    // a list. The byte array is given its length because it begins with a zero byte, at which a
    // plain C string would end: two bytes, a space and four letters make 7.
    const QList<ResultCase> cases = {
        {KSOperationCode::LoadDirectory, KSResultCode::Done, QStringLiteral("drwxr-xr-x 2 a b 0 Jan 1 00:00 x")},
        {KSOperationCode::Rename, KSResultCode::Failed, QStringLiteral("Permission denied")},
        {KSOperationCode::Destroy, KSResultCode::Killed, QVariant()},
        {KSOperationCode::Copy, KSResultCode::StoppedByUser, QByteArray("\x00\x01 data", 7)},
        {KSOperationCode::InitFileSystem, KSResultCode::ConnectionFailed, QStringList{"a", "b"}},
    };
    QList<std::shared_ptr<RecordingRep>> reps;
    QList<std::shared_ptr<TestTarget>> targets;
    QStringList keys;
    for (const ResultCase& c : cases) {
        reps.append(std::make_shared<RecordingRep>());
        keys.append(registerEntry(reps.last(), c.op));
        targets.append(std::make_shared<TestTarget>(c.retCode, c.data));
        targets.last()->gated = true;
    }
    // All running at once, so that a mix-up between records would show.
    for (int i = 0; i < cases.size(); ++i)
        KSThreadArgument::newThreadForOp(cases[i].op, targets[i], QVariant(i), keys[i]);
    // No gate is opened until every command has entered. Releasing them one by one as they arrive
    // would let some finish early and hide a mix-up between records.
    for (const auto& target : targets)
        ASSERT_TRUE(target->probe()->waitUntilEntered(1));
    for (const auto& target : targets)
        target->probe()->gate.release();

    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitForDeliveries(*reps[i], 1));
        // The argument given at the start was the index i, so call.arg ties this call to its case
        // independently of the key.
        const TargetProbe::Call call = targets[i]->probe()->calls().value(0);
        EXPECT_NE(call.thread, mainThread()) << "the command ran on a worker";
        EXPECT_EQ(call.key, keys[i]);
        EXPECT_EQ(call.currentKey, keys[i]) << "the worker knows the key of the operation it runs";
        EXPECT_EQ(call.currentStatus, targets[i]->statusAddress()) << "and its status word";
        EXPECT_EQ(call.op, cases[i].op);
        EXPECT_EQ(call.arg.toInt(), i);

        ASSERT_EQ(reps[i]->deliveries().size(), 1);
        const Delivered& got = reps[i]->deliveries().first();
        EXPECT_EQ(got.thread, mainThread());
        EXPECT_EQ(got.key, keys[i]);
        EXPECT_EQ(got.retCode, cases[i].retCode);
        EXPECT_EQ(got.data, cases[i].data);
    }
    ASSERT_TRUE(waitUntilQuiet());
    // Looked at again after quiet, because a repeated delivery could come from a later poll, after
    // the check inside the loop has passed.
    for (const auto& rep : reps)
        EXPECT_EQ(rep->deliveries().size(), 1) << "delivered once";
}

TEST_F(KSThreadArgumentTest, ResultsAreHandedOverOnTheMainThreadBeforeTheDelivery)
{
    // Both modes have to keep the same order. With threads off, hand-over and delivery happen
    // inside newThreadForOp itself.
    for (const bool threads : {true, false}) {
        SCOPED_TRACE(threads ? "threads on" : "threads off");
        KSThreadArgument::setUsesThreads(threads);
        auto rep = std::make_shared<RecordingRep>();
        const QString key = registerEntry(rep);
        auto target = std::make_shared<TestTarget>();
        QThread* handedOverOn = nullptr;
        // Starts at -1 so that a hand-over that did not happen can be told from one that saw no
        // deliveries, which is the expected 0.
        qsizetype deliveriesAtHandOver = -1;
        target->onHandOver = [&] {
            handedOverOn = QThread::currentThread();
            deliveriesAtHandOver = rep->deliveries().size();
        };
        KSThreadArgument::newThreadForOp(KSOperationCode::Sizing, target, QVariant(), key);
        ASSERT_TRUE(waitForDeliveries(*rep, 1));
        EXPECT_EQ(handedOverOn, mainThread());
        EXPECT_EQ(deliveriesAtHandOver, 0);
        // The callback above refers to locals of this loop pass. Waiting for quiet ensures that
        // the operation is over before they go out of scope.
        ASSERT_TRUE(waitUntilQuiet());
    }
}

TEST_F(KSThreadArgumentTest, ThreadsOffRunsOnTheCallerAndDeliversBeforeReturning)
{
    KSThreadArgument::setUsesThreads(false);
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    auto target = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("home is /u/a"));

    KSThreadArgument::newThreadForOp(KSOperationCode::InitFileSystem, target, QVariant(), key);

    // No event loop has run since the start, so a delivery present here must have been made within
    // the call itself.
    ASSERT_EQ(rep->deliveries().size(), 1) << "delivered before newThreadForOp returned";
    EXPECT_EQ(rep->deliveries().first().key, key);
    EXPECT_EQ(rep->deliveries().first().data.toString(), QStringLiteral("home is /u/a"));
    EXPECT_EQ(rep->deliveries().first().retCode, int(KSResultCode::Done));
    EXPECT_EQ(rep->deliveries().first().thread, mainThread());
    EXPECT_EQ(target->probe()->calls().value(0).thread, mainThread());
    EXPECT_EQ(target->probe()->calls().value(0).currentKey, key);
    EXPECT_TRUE(KSThreadArgument::currentOperationKey().isEmpty()) << "the caller's own thread runs no operation";
    EXPECT_EQ(KSThreadArgument::currentOperationStatus(), nullptr);

    // The record is idle again at once: running more operations one after the other does
    // not grow the pool.
    const int size = KSThreadArgument::poolSize();
    for (int i = 0; i < 5; ++i)
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, std::make_shared<TestTarget>(), QVariant(),
                                         QString());
    EXPECT_EQ(KSThreadArgument::poolSize(), size);
    EXPECT_FALSE(KSThreadArgument::pollIsPending());
}

TEST_F(KSThreadArgumentTest, DeliveryMayStartTheNextOperation)
{
    // A rep commonly starts its next operation from operationFinished(); the records of the
    // poll that delivers must not be disturbed by that.
    auto first = std::make_shared<RecordingRep>();
    auto second = std::make_shared<RecordingRep>();
    const QString firstKey = registerEntry(first);
    const QString secondKey = registerEntry(second);
    auto secondTarget = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("second"));
    // The callback starts the second operation from inside the first one's delivery. It captures
    // the target and the key by value, so it does not depend on the test's local variables.
    first->log()->onFinished = [secondTarget, secondKey] {
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, secondTarget, QVariant(), secondKey);
    };

    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory,
                                     std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("first")),
                                     QVariant(), firstKey);

    ASSERT_TRUE(waitForDeliveries(*second, 1));
    // Starting an operation in the middle of a delivery must not make the first result go out
    // again.
    EXPECT_EQ(first->deliveries().size(), 1);
    EXPECT_EQ(second->deliveries().first().data.toString(), QStringLiteral("second"));
    EXPECT_EQ(second->deliveries().first().thread, mainThread());
}

struct WorkerStartCase {
    const char* name;
    bool innerUsesThreads;
};

void PrintTo(const WorkerStartCase& c, std::ostream* os) { *os << c.name; }

class KSThreadArgumentWorkerStartTest : public KSThreadArgumentTest,
                                        public ::testing::WithParamInterface<WorkerStartCase> {};

TEST_P(KSThreadArgumentWorkerStartTest, OperationStartedByAWorkerIsDeliveredOnTheMainThread)
{
    auto outerRep = std::make_shared<RecordingRep>();
    auto innerRep = std::make_shared<RecordingRep>();
    const QString outerKey = registerEntry(outerRep);
    const QString innerKey = registerEntry(innerRep, KSOperationCode::ShellRemoteCopyStep);

    auto inner = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("inner"));
    auto outer = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("outer"));
    const bool innerUsesThreads = GetParam().innerUsesThreads;
    // The setting is process-wide, but the outer operation is already running, so the change
    // affects only the start of the inner one. It is switched back at once, so that the operations
    // that follow use threads again.
    outer->whileRunning = [inner, innerKey, innerUsesThreads] {
        KSThreadArgument::setUsesThreads(innerUsesThreads);
        KSThreadArgument::newThreadForOp(KSOperationCode::ShellRemoteCopyStep, inner, QVariant(), innerKey);
        KSThreadArgument::setUsesThreads(true);
    };

    KSThreadArgument::newThreadForOp(KSOperationCode::LocalToRemoteTransfer, outer, QVariant(), outerKey);

    ASSERT_TRUE(waitForDeliveries(*outerRep, 1));
    ASSERT_TRUE(waitForDeliveries(*innerRep, 1));
    EXPECT_EQ(outerRep->deliveries().first().thread, mainThread());
    EXPECT_EQ(innerRep->deliveries().first().thread, mainThread());
    EXPECT_EQ(innerRep->deliveries().first().key, innerKey);
    EXPECT_EQ(innerRep->deliveries().first().data.toString(), QStringLiteral("inner"));

    const TargetProbe::Call outerCall = outer->probe()->calls().value(0);
    const TargetProbe::Call innerCall = inner->probe()->calls().value(0);
    // Holds in both cases. With threads off the inner command runs on the outer's worker, yet its
    // result must still cross to the main thread.
    EXPECT_NE(innerCall.thread, mainThread());
    if (innerUsesThreads)
        EXPECT_NE(innerCall.threadSerial, outerCall.threadSerial) << "a worker of its own";
    else
        EXPECT_EQ(innerCall.threadSerial, outerCall.threadSerial) << "ran at once on the worker that started it";
}

INSTANTIATE_TEST_SUITE_P(Threads, KSThreadArgumentWorkerStartTest,
                         ::testing::Values(WorkerStartCase{"InnerOnItsOwnWorker", true},
                                           WorkerStartCase{"InnerOnTheCallingWorker", false}),
                         [](const ::testing::TestParamInfo<WorkerStartCase>& info) { return info.param.name; });

// ---- failures ---------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    TestTarget::Failure failure;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class KSThreadArgumentFailureTest : public KSThreadArgumentTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KSThreadArgumentFailureTest, ExceptionOnAWorkerFailsTheOperationAndTheProgramGoesOn)
{
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    // This text is what a normal return would hand back. The exception prevents that, so finding
    // it in the delivery would mean that the failure had been treated as a success.
    auto target = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("never handed back"));
    target->failure = GetParam().failure;

    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(), key);

    ASSERT_TRUE(waitForDeliveries(*rep, 1));
    EXPECT_EQ(rep->deliveries().first().retCode, int(KSResultCode::Failed));
    EXPECT_NE(rep->deliveries().first().data.toString(), QStringLiteral("never handed back"));
    EXPECT_FALSE(rep->deliveries().first().data.toString().isEmpty()) << "a failure carries a message";
    EXPECT_TRUE(logContains(QStringLiteral("uncaught exception")));

    // The program, the pool and the poll go on working.
    auto next = std::make_shared<RecordingRep>();
    const QString nextKey = registerEntry(next);
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory,
                                     std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("fine")),
                                     QVariant(), nextKey);
    ASSERT_TRUE(waitForDeliveries(*next, 1));
    EXPECT_EQ(next->deliveries().first().retCode, int(KSResultCode::Done));
}

INSTANTIATE_TEST_SUITE_P(Exceptions, KSThreadArgumentFailureTest,
                         ::testing::Values(FailureCase{"StdException", TestTarget::Failure::StdException},
                                           FailureCase{"OtherException", TestTarget::Failure::OtherException}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(KSThreadArgumentTest, FailingReceiverOrObserverHoldsBackNoOtherDelivery)
{
    // Declared first so that the entries below are registered with this panel, whose refresh then
    // throws each time it is called.
    CountingObserver observer;
    observer.onUpdate = [] { throw std::runtime_error("the panel is gone"); };

    auto failing = std::make_shared<RecordingRep>();
    auto other = std::make_shared<RecordingRep>();
    const QString failingKey = registerEntry(failing);
    const QString otherKey = registerEntry(other);
    failing->log()->onFinished = [] { throw std::logic_error("the receiver broke"); };

    // Held at the gate under an empty key. It keeps the poll needed after the two other results
    // are out, so the test can see whether polling survives the exceptions.
    auto slow = std::make_shared<TestTarget>();
    slow->gated = true;
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, std::make_shared<TestTarget>(), QVariant(),
                                     failingKey);
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, std::make_shared<TestTarget>(), QVariant(),
                                     otherKey);
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, slow, QVariant(), QString());

    ASSERT_TRUE(waitForDeliveries(*failing, 1));
    ASSERT_TRUE(waitForDeliveries(*other, 1));
    // The poll survives the throwing observer and keeps watching the running operation.
    const quint64 polls = KSThreadArgument::pollCount();
    // Two further polls are required and not one. The second shows that a poll was scheduled again
    // after an earlier one had met the throwing observer.
    ASSERT_TRUE(ksSpinUntil([&] { return KSThreadArgument::pollCount() >= polls + 2; }, WaitMs));
    EXPECT_TRUE(KSThreadArgument::pollIsPending());
    slow->probe()->gate.release();
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(failing->deliveries().size(), 1);
    EXPECT_EQ(other->deliveries().size(), 1);
}

// ---- the poll ---------------------------------------------------------------------------

TEST_F(KSThreadArgumentTest, PollRunsWhileAnOperationRunsAndStopsOnePollAfterTheLastDelivery)
{
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    auto target = std::make_shared<TestTarget>();
    target->gated = true;
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(), key);
    ASSERT_TRUE(target->probe()->waitUntilEntered(1));

    // Three more polls have to pass while the command is held, and none of them may deliver
    // anything.
    const quint64 whileRunning = KSThreadArgument::pollCount();
    ASSERT_TRUE(ksSpinUntil([&] { return KSThreadArgument::pollCount() >= whileRunning + 3; }, WaitMs));
    EXPECT_TRUE(rep->deliveries().isEmpty());
    EXPECT_TRUE(KSThreadArgument::pollIsPending());

    target->probe()->gate.release();
    ASSERT_TRUE(waitForDeliveries(*rep, 1));
    const quint64 deliveredBy = rep->deliveries().first().poll;
    EXPECT_TRUE(KSThreadArgument::pollIsPending()) << "one more poll after a delivery";
    ASSERT_TRUE(waitUntilQuiet());
    // If the delivery took place when the counter stood at 7, the count must end at 8: one further
    // poll finds nothing to do and stops the polling.
    EXPECT_EQ(KSThreadArgument::pollCount(), deliveredBy + 1);

    // Half a second of running main loop, in which a poll that was wrongly scheduled again would
    // raise the count.
    ksSpinFor(500);
    EXPECT_FALSE(KSThreadArgument::pollIsPending());
    EXPECT_EQ(KSThreadArgument::pollCount(), deliveredBy + 1) << "the poll has stopped";
}

TEST_F(KSThreadArgumentTest, SteadyStartsDoNotPutOffTheDeliveryOfFinishedOperations)
{
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, std::make_shared<TestTarget>(), QVariant(), key);

    // New operations keep starting faster than the first poll's delay.
    int starts = 0;
    // If each start pushed the pending poll back, the first result would stay undelivered for as
    // long as starts continue. The bound of 50 ends the loop after about two seconds in that case,
    // and the check below then fails.
    while (rep->deliveries().isEmpty() && starts < 50) {
        ksSpinFor(40);
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, std::make_shared<TestTarget>(), QVariant(),
                                         QString());
        ++starts;
    }
    EXPECT_EQ(rep->deliveries().size(), 1) << "delivered while " << starts << " further operations started";
}

TEST_F(KSThreadArgumentTest, ProgressObserverRefreshesAfterTheDeliveriesOfEachPoll)
{
    CountingObserver observer;
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    // Remains -1 if no refresh takes place, which keeps that case apart from a refresh that ran
    // before the delivery and saw 0.
    int deliveriesSeen = -1;
    observer.onUpdate = [&] { deliveriesSeen = int(rep->deliveries().size()); };

    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, std::make_shared<TestTarget>(), QVariant(), key);
    ASSERT_TRUE(waitForDeliveries(*rep, 1));
    EXPECT_EQ(deliveriesSeen, 1) << "the poll that delivered refreshed the progress afterwards";
    ASSERT_TRUE(waitUntilQuiet());
    // One refresh goes with the delivery and another with the closing poll that finds nothing
    // left, so at least two are expected. A slow run may add more.
    EXPECT_GE(observer.calls, 2);
    EXPECT_TRUE(observer.allOnMainThread);
}

// ---- the wake-up ------------------------------------------------------------------------

// Polls an hour apart: a delivery that arrives while the test waits (seconds at most) was not
// made by the poll.
class KSThreadArgumentWakeTest : public KSThreadArgumentTest {
protected:
    static constexpr double AnHour = 3600;

    // The base SetUp has to come first. It waits for a pending poll to end, and with the long
    // interval already in force that wait would time out.
    void SetUp() override
    {
        KSThreadArgumentTest::SetUp();
        KSThreadArgument::setPollIntervals(AnHour, AnHour);
    }
    void TearDown() override
    {
        // A pending poll is re-timed to its usual delay, so that the quiet wait sees it end.
        KSThreadArgument::resetPollIntervals();
        KSThreadArgumentTest::TearDown();
    }
};

using StartFunction = std::function<void(const std::shared_ptr<TestTarget>&, const QString&)>;

// A way of starting the target under a given key. The test body stays the same for each case and
// only the thread and the mode of the start differ.
struct WakeCase {
    const char* name;
    StartFunction start;
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class KSThreadArgumentWakeCaseTest : public KSThreadArgumentWakeTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(KSThreadArgumentWakeCaseTest, FinishedOperationIsDeliveredWithoutWaitingForThePoll)
{
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    auto target = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("woken"));
    // The count must be unchanged at delivery. That proves that the result arrived by the wake-up
    // and not by a poll that happened to run.
    const quint64 polls = KSThreadArgument::pollCount();

    GetParam().start(target, key);

    ASSERT_TRUE(waitForDeliveries(*rep, 1)) << "the next poll is an hour away";
    EXPECT_EQ(KSThreadArgument::pollCount(), polls) << "no poll ran";
    ASSERT_EQ(rep->deliveries().size(), 1);
    EXPECT_EQ(rep->deliveries().first().key, key);
    EXPECT_EQ(rep->deliveries().first().data.toString(), QStringLiteral("woken"));
    EXPECT_EQ(rep->deliveries().first().thread, mainThread());

    // The poll that follows finds nothing left to deliver.
    KSThreadArgument::resetPollIntervals();
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(rep->deliveries().size(), 1) << "delivered once";
}

INSTANTIATE_TEST_SUITE_P(
    Starts, KSThreadArgumentWakeCaseTest,
    ::testing::Values(
        WakeCase{"OnItsOwnWorker",
                 [](const std::shared_ptr<TestTarget>& target, const QString& key) {
                     KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(), key);
                 }},
        // Threads off, started by a thread that is not an operation's worker: it runs there
        // and is handed to the main thread.
        WakeCase{"ThreadsOffOnAnotherThread",
                 [](const std::shared_ptr<TestTarget>& target, const QString& key) {
                     // Threads stay off until the helper has been joined. Switching them on
                     // earlier could let the operation start on a worker, which is a different
                     // case.
                     KSThreadArgument::setUsesThreads(false);
                     // The lambda captures by reference, which is sound because join() returns
                     // before target and key go out of scope. By then the command has run, and the
                     // result waits for the main loop.
                     std::thread([&] {
                         KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(), key);
                     }).join();
                     KSThreadArgument::setUsesThreads(true);
                 }},
        // Threads off, started by an operation's worker (as a transfer starts its helpers).
        WakeCase{"ThreadsOffOnTheWorkerThatStartsIt",
                 [](const std::shared_ptr<TestTarget>& target, const QString& key) {
                     // The outer operation has an empty key, so its own result goes to nobody and
                     // the rep sees just the inner one.
                     auto outer = std::make_shared<TestTarget>();
                     // Captured by value, because the worker may run this after the start function
                     // has returned.
                     outer->whileRunning = [target, key] {
                         KSThreadArgument::setUsesThreads(false);
                         KSThreadArgument::newThreadForOp(KSOperationCode::ShellRemoteCopyStep, target, QVariant(),
                                                          key);
                         KSThreadArgument::setUsesThreads(true);
                     };
                     KSThreadArgument::newThreadForOp(KSOperationCode::LocalToRemoteTransfer, outer, QVariant(),
                                                      QString());
                 }}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return info.param.name; });

TEST_F(KSThreadArgumentWakeTest, WorkersFinishingTogetherTakeOneWakeUp)
{
    constexpr int Count = 40;
    // One rep, one key and one target serve all 40 operations, so a single list collects every
    // delivery. The index passed as argument tells the operations apart.
    auto rep = std::make_shared<RecordingRep>();
    const QString key = registerEntry(rep);
    auto target = std::make_shared<TestTarget>();
    target->gated = true;
    for (int i = 0; i < Count; ++i)
        KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(i), key);
    ASSERT_TRUE(target->probe()->waitUntilEntered(Count));
    // Both counters are read while all the workers are still held at the gate, so any wake-up or
    // poll caused by their finishing falls after this point.
    const quint64 wakes = KSThreadArgument::wakeCount();
    const quint64 polls = KSThreadArgument::pollCount();

    // All of them finish while the main loop does not run.
    target->probe()->gate.release(Count);
    QDeadlineTimer deadline(WaitMs);
    // Sleeps and does not spin the event loop. Running the loop here would let the first finished
    // workers be delivered on their own, and the expected single wake-up could become several.
    while (KSThreadArgument::undeliveredCount() < Count && !deadline.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(KSThreadArgument::undeliveredCount(), Count);

    ASSERT_TRUE(waitForDeliveries(*rep, Count));
    EXPECT_EQ(KSThreadArgument::wakeCount(), wakes + 1) << "one wake-up delivered them all";
    EXPECT_EQ(KSThreadArgument::pollCount(), polls);
    EXPECT_EQ(KSThreadArgument::undeliveredCount(), 0);
    // Forty deliveries alone would not show that forty different operations ran. Counting distinct
    // arguments rules out one running twice in place of another.
    QSet<int> arguments;
    for (const TargetProbe::Call& call : target->probe()->calls())
        arguments.insert(call.arg.toInt());
    EXPECT_EQ(arguments.size(), Count);
    KSThreadArgument::resetPollIntervals();
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(rep->deliveries().size(), Count) << "each delivered once";
}

TEST_F(KSThreadArgumentWakeTest, CallsAWorkerPostedBeforeItFinishedRunBeforeItsDelivery)
{
    // A start-up posts its attachment to the process entry to the main thread; the result
    // must not overtake it. Workers finishing one at a time, and many at once (one wake-up).
    constexpr int Count = 20;
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "finishing together" : "finishing one at a time");
        auto rep = std::make_shared<RecordingRep>();
        const QString key = registerEntry(rep);
        // Each flag is shared with the posted call that sets it. The posted call and the delivery
        // callback both run on the main thread, so a plain bool needs no lock.
        std::vector<std::shared_ptr<bool>> postedRan;
        std::vector<std::shared_ptr<TestTarget>> targets;
        for (int i = 0; i < Count; ++i) {
            postedRan.push_back(std::make_shared<bool>(false));
            // The result is the operation's index. The receiver uses it to find the flag that
            // belongs to this delivery, since operations finishing together may arrive in any
            // order.
            targets.push_back(std::make_shared<TestTarget>(KSResultCode::Done, QVariant(i)));
            targets.back()->gated = together;
            targets.back()->whileRunning = [ran = postedRan.back()] {
                // Qt's queue of posted calls is guarded by Qt's own lock, which the thread
                // sanitizer cannot see; the workers post one at a time under a lock it can.
                static std::mutex postLock;
                std::lock_guard<std::mutex> guard(postLock);
                // Queued explicitly, so the call waits in the main thread's event queue. It is
                // posted from whileRunning and is therefore in the queue before the operation can
                // be reported as finished.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
            };
        }
        QList<int> overtaken;
        rep->log()->onFinished = [&] {
            // last() is the delivery being made right now, because RecordingRep stores it before
            // calling back.
            const int i = rep->deliveries().last().data.toInt();
            if (!*postedRan[size_t(i)])
                overtaken.append(i);
        };
        for (int i = 0; i < Count; ++i) {
            KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, targets[size_t(i)], QVariant(), key);
            // Waiting after each start gives every operation a wake-up of its own. In the other
            // mode the starts run through and the gates make the workers overlap.
            if (!together)
                ASSERT_TRUE(waitForDeliveries(*rep, i + 1));
        }
        if (together) {
            for (const auto& target : targets)
                ASSERT_TRUE(target->probe()->waitUntilEntered(1));
            for (const auto& target : targets)
                target->probe()->gate.release();
            ASSERT_TRUE(waitForDeliveries(*rep, Count));
        }
        EXPECT_TRUE(overtaken.isEmpty()) << overtaken.size() << " deliveries came before their worker's call";
        // The callback refers to locals of this loop pass, so it is removed before they go out of
        // scope.
        rep->log()->onFinished = nullptr;
    }
}

// ---- lifetime ---------------------------------------------------------------------------

TEST_F(KSThreadArgumentTest, TargetAndEntryLiveUntilDeliveryAndAreReleasedOnTheMainThread)
{
    // The log is created apart from the rep because the test gives up its rep further down and
    // still has to read what was delivered.
    auto deliveryLog = std::make_shared<DeliveryLog>();
    auto rep = std::make_shared<RecordingRep>(deliveryLog);
    const std::weak_ptr<RecordingRep> weakRep = rep;
    const QString key = registerEntry(rep);

    auto target = std::make_shared<TestTarget>(KSResultCode::Done, QStringLiteral("still here"));
    target->gated = true;
    const std::weak_ptr<TestTarget> weakTarget = target;
    // A separate reference to the probe. The gate must still be opened, and the destroying thread
    // read, after the test has let go of the target.
    const std::shared_ptr<TargetProbe> probe = target->probe();
    auto targetAliveAtDelivery = std::make_shared<bool>(false);
    // Captures the target weakly. A strong reference here would keep the target alive and defeat
    // the checks on its release.
    deliveryLog->onFinished = [weakTarget, targetAliveAtDelivery] { *targetAliveAtDelivery = !weakTarget.expired(); };

    KSThreadArgument::newThreadForOp(KSOperationCode::LoadDirectory, target, QVariant(), key);
    ASSERT_TRUE(probe->waitUntilEntered(1));

    // Everyone else lets go while the worker runs: the test, and the panel (the entry was
    // killed and released).
    target.reset();
    rep.reset();
    panel().removeProcessCell(key);
    // The test's references and the panel's cell are gone, so whatever still keeps the target and
    // the rep alive must come from the operation under way.
    EXPECT_FALSE(weakTarget.expired());
    EXPECT_FALSE(weakRep.expired());

    probe->gate.release();
    // Watches the log directly, since waitForDeliveries() needs a rep and holding one would
    // prevent its release.
    ASSERT_TRUE(ksSpinUntil([&] { return deliveryLog->deliveries.size() == 1; }, WaitMs));
    EXPECT_TRUE(*targetAliveAtDelivery);
    EXPECT_EQ(deliveryLog->deliveries.first().data.toString(), QStringLiteral("still here"));
    EXPECT_TRUE(weakTarget.expired()) << "released once delivered";
    EXPECT_TRUE(weakRep.expired());
    // The worker must not be the one to drop the last reference, even though it was the last to
    // use the target.
    EXPECT_EQ(probe->destroyedOn.load(), mainThread());
}

} // namespace
