#include "engine/KSThreadArgument.h"

#include "model/KSCodes.h"
#include "model/KSIdentityNumber.h"
#include "model/KSOperationTarget.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSProgressLock.h"
#include "model/OpObjectProtocol.h"
#include "util/KSBoolText.h"
#include "util/KSDelayedCall.h"
#include "util/KSExceptionGuard.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSUserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Set on the threads that run operations (and only there).
thread_local bool tOnOperationWorker = false;
// The key of the command this thread runs; commands run inside each other when threads are off.
thread_local QString tCurrentOperationKey;
thread_local const std::atomic<int>* tCurrentOperationStatus = nullptr;

const char* const ClassName = "KSThreadArgument";
const char* const PollCall = "loopCheck";

constexpr double DefaultFirstPollDelay = KSDelayedCall::QueueDelay;
constexpr double DefaultPollInterval = 0.2;
constexpr int InitialPoolCapacity = 20;
// How long a parked worker waits for its next operation before it ends.
constexpr std::chrono::milliseconds DefaultWorkerIdle{5000};

// Main thread only.
double gFirstPollDelay = DefaultFirstPollDelay;
double gPollInterval = DefaultPollInterval;

// -1 until the user default has been read.
std::atomic<int> gUsesThreads{-1};
std::atomic<quint64> gPollCount{0};
std::atomic<quint64> gWakeCount{0};
std::atomic<quint64> gWorkersMade{0};

} // namespace

// The wake-up that delivers a finished operation at once instead of at the next poll. A
// thread that marks a record finished makes an eventfd readable; a socket notifier on the
// main thread then delivers every finished record. The eventfd lives as long as the program,
// so a worker that finishes while the program exits writes to a valid descriptor, whether or
// not a main loop still listens.
//
// Wake-ups coalesce twice: a worker writes only when no wake-up is pending (the flag), and
// the eventfd's counter makes any number of writes one readable event. The main thread reads
// the counter and clears the flag, both before it looks for finished records, so a record
// finished after the look began brings a new wake-up.
//
// A worker may have posted queued calls to the main thread before it finished (a start-up
// attaches itself to its process entry that way); its result must not overtake them. The
// socket notifier does not run in step with the queue of posted calls, and a worker that
// found a wake-up pending relies on one signalled before its own calls were posted. So the
// wake-up first notes the records finished so far, then runs the calls queued for the main
// thread (everything those workers posted before finishing is among them), and only then
// delivers the records it noted. It posts nothing itself: the queue is Qt's, guarded by a
// lock the thread sanitizer cannot see, and the main thread reading it is what every pass of
// the main loop does anyway.
class KSThreadArgument::Waker {
public:
    static Waker& shared()
    {
        static Waker* const waker = new Waker;
        return *waker;
    }

    // Any thread, after the record's release store of Finished. The flag's exchanges are a
    // read-modify-write chain: the main thread's clearing exchange reads this one or a later
    // one, so it synchronises with this worker and its look sees the record finished.
    void wake()
    {
        if (m_fd < 0 || m_pending.exchange(true, std::memory_order_acq_rel))
            return;
        const std::uint64_t one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Main thread: listens once a main loop exists. A wake-up written before that waits in the
    // eventfd and is taken as soon as the notifier is made.
    void listen()
    {
        if (m_notifier || m_fd < 0 || !QCoreApplication::instance())
            return;
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { awake(); });
    }

private:
    Waker()
        : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        if (m_fd < 0)
            KSLog::error(ClassName, "newThreadForOp",
                         QStringLiteral("no wake-up descriptor (%1): results are delivered by the poll alone")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~Waker() = delete;

    void awake()
    {
        std::uint64_t count = 0;
        while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        m_pending.exchange(false, std::memory_order_acq_rel);
        gWakeCount.fetch_add(1, std::memory_order_relaxed);
        const QList<Turn> finished = KSThreadArgument::finishedTurns();
        if (finished.isEmpty())
            return;
        // What these workers posted before finishing is queued by now: it runs first.
        QCoreApplication::sendPostedEvents();
        if (KSThreadArgument::deliverTurns(finished) > 0)
            KSThreadArgument::refreshProgress();
    }

    const int m_fd;
    std::atomic<bool> m_pending{false};
    // Main thread only; never destroyed, like the descriptor it watches.
    QSocketNotifier* m_notifier = nullptr;
};

// The worker threads. Every running operation has a thread of its own, since an operation
// blocks on the network and none may wait for another's thread; but a thread that finished its
// operation is kept, parked, and runs the next operation started, so that a start makes a new
// thread only when no parked one is left (making one costs 40-180 us, the hand-over a few).
//
// A worker parks before it marks its record finished: by the time the main thread can see the
// result, the worker is ready for the next operation, and a start from the delivery reuses it.
// The most recently parked worker is taken first, so that when fewer operations run the others
// stay unused and end after the idle time (5 s). An ending worker joins the one that ended
// before it and leaves its own thread to be joined by the next; the close at program exit ends
// the parked workers and joins the last of that chain, so that no worker thread is left over.
// A worker still running an operation then (blocked on a server, say) is detached: it is
// never killed, and ends after its operation instead of parking.
class KSThreadArgument::Workers {
public:
    static Workers& shared()
    {
        // Never destroyed: workers still running at exit use it after the close.
        static Workers* const workers = [] {
            auto* made = new Workers;
            std::atexit([] { Workers::shared().close(true); });
            return made;
        }();
        return *workers;
    }

    // Runs the record's operation on a parked worker, or on a new thread when none is parked.
    // Throws std::system_error when the system refuses a new thread.
    void run(KSThreadArgument* record)
    {
        std::unique_lock lock(m_lock);
        if (!m_parked.empty()) {
            Worker* worker = m_parked.back();
            m_parked.pop_back();
            // Running from here on, though it has not woken yet: a close at program exit must
            // detach it like any running worker, or nobody would join it.
            worker->parked = false;
            worker->record = record;
            lock.unlock();
            worker->wake.notify_one();
            return;
        }
        m_workers.emplace_back();
        const auto self = std::prev(m_workers.end());
        self->record = record;
        try {
            self->thread = std::thread([this, self] { loop(self); });
        } catch (...) {
            m_workers.erase(self);
            throw;
        }
        gWorkersMade.fetch_add(1, std::memory_order_relaxed);
        if (m_closed)
            self->thread.detach();
    }

    // Ends the parked workers and waits until they have; running workers park again
    // afterwards, unless final (the program exits), when they end after their operation.
    void close(bool final)
    {
        std::unique_lock lock(m_lock);
        if (final) {
            m_closed = true;
            // Not joined: they may be waiting for a server. Each ends after its operation.
            for (Worker& worker : m_workers) {
                if (!worker.parked && worker.thread.joinable())
                    worker.thread.detach();
            }
        }
        ++m_closing;
        for (Worker* worker : m_parked)
            worker->wake.notify_one();
        m_ended.wait(lock, [this] { return m_parked.empty(); });
        --m_closing;
        std::thread last = std::move(m_lastEnded);
        lock.unlock();
        // The last worker to end joined the one before it, and so on down the chain.
        if (last.joinable())
            last.join();
    }

    int count()
    {
        std::lock_guard lock(m_lock);
        return int(m_workers.size());
    }

    int parkedCount()
    {
        std::lock_guard lock(m_lock);
        return int(m_parked.size());
    }

    void setIdle(std::chrono::milliseconds idle)
    {
        std::lock_guard lock(m_lock);
        m_idle = idle;
        // The parked ones wait again with the new time.
        for (Worker* worker : m_parked)
            worker->wake.notify_one();
    }

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        // The next operation, handed over under the lock; null while parked and waiting.
        KSThreadArgument* record = nullptr;
        bool parked = false;
    };
    using WorkerPosition = std::list<Worker>::iterator;

    Workers() = default;
    ~Workers() = delete;

    void loop(WorkerPosition self)
    {
        tOnOperationWorker = true;
        std::unique_lock lock(m_lock);
        for (;;) {
            KSThreadArgument* record = std::exchange(self->record, nullptr);
            lock.unlock();
            record->fakeThreadSelector(false);
            lock.lock();
            const bool parks = !m_closed;
            if (parks) {
                self->parked = true;
                m_parked.push_back(&*self);
            }
            lock.unlock();
            // The last touch of the record: from here the main thread may deliver and reuse it.
            record->markFinished();
            lock.lock();
            if (!parks)
                break;
            std::chrono::milliseconds idle = m_idle;
            auto deadline = std::chrono::steady_clock::now() + idle;
            while (!self->record && m_closing == 0 && !m_closed) {
                if (idle != m_idle) {
                    // The idle time changed while this worker waited: it counts from now.
                    idle = m_idle;
                    deadline = std::chrono::steady_clock::now() + idle;
                }
                if (self->wake.wait_until(lock, deadline) == std::cv_status::timeout && idle == m_idle)
                    break;
            }
            if (self->record)
                continue; // taken by a start, which removed it from the parked ones
            // Idle too long, or closed: this worker ends.
            m_parked.erase(std::find(m_parked.begin(), m_parked.end(), &*self));
            self->parked = false;
            break;
        }
        std::thread previous = std::exchange(m_lastEnded, std::move(self->thread));
        m_workers.erase(self);
        m_ended.notify_all();
        lock.unlock();
        if (previous.joinable())
            previous.join();
    }

    std::mutex m_lock;
    std::condition_variable m_ended;
    std::list<Worker> m_workers;      // every worker, running or parked
    std::vector<Worker*> m_parked;    // the most recently parked last
    std::thread m_lastEnded;          // the worker that ended last, to be joined
    std::chrono::milliseconds m_idle = DefaultWorkerIdle;
    int m_closing = 0;                // closes under way: the parked workers end
    bool m_closed = false;            // the program exits: no worker parks any more
};

// What a delivery needs, moved out of its record so that the record is free for reuse before
// the delivery target runs (which may start new operations or run a nested event loop).
struct KSThreadArgument::Delivery {
    QString key;
    QVariant data;
    int retCode = 0;
    KSProcessEntryPtr processCell;
    bool processCellKnown = false;
    // Held until the delivery is over, then released on the main thread.
    Target target;
    QVariant arg;
};

// All records ever made, in the order they were made. The pool is never destroyed: detached
// workers may still be using records while the program exits.
class KSThreadArgument::Pool {
public:
    static Pool& shared()
    {
        static Pool* const pool = new Pool;
        return *pool;
    }

    // The first idle record, now running; a new record when none is idle.
    KSThreadArgument* take()
    {
        QMutexLocker lock(&m_lock);
        for (KSThreadArgument* record : m_records) {
            // Only the main thread makes a record idle (with a release store, after clearing
            // it); only a taker holding this lock makes it running again.
            if (record->m_threadStatus.load(std::memory_order_acquire) == Idle) {
                record->m_threadStatus.store(Running, std::memory_order_relaxed);
                ++record->m_turn;
                return record;
            }
        }
        auto* record = new KSThreadArgument;
        m_records.push_back(record);
        return record;
    }

    // The finished records; busy tells whether any record is running or finished.
    QList<KSThreadArgument*> finished(bool* busy)
    {
        QList<KSThreadArgument*> found;
        *busy = false;
        QMutexLocker lock(&m_lock);
        for (KSThreadArgument* record : m_records) {
            const int status = record->m_threadStatus.load(std::memory_order_acquire);
            if (status == Running || status == Finished)
                *busy = true;
            if (status == Finished)
                found.append(record);
        }
        return found;
    }

    // The finished records with the turn each is in.
    QList<Turn> finishedTurns()
    {
        QList<Turn> found;
        QMutexLocker lock(&m_lock);
        for (KSThreadArgument* record : m_records) {
            // Finished: only the main thread (this one) changes the record now, so its turn
            // stays as read.
            if (record->m_threadStatus.load(std::memory_order_acquire) == Finished)
                found.append({record, record->m_turn});
        }
        return found;
    }

    int size()
    {
        QMutexLocker lock(&m_lock);
        return int(m_records.size());
    }

private:
    Pool() { m_records.reserve(InitialPoolCapacity); }
    ~Pool() = delete;

    QMutex m_lock;
    std::vector<KSThreadArgument*> m_records;
};

KSThreadArgument::KSThreadArgument()
    : m_identity(KSIdentityNumber::next())
{
}

KSThreadArgument::~KSThreadArgument()
{
    KSLog::error(ClassName, "~KSThreadArgument", QStringLiteral("ERROR!!!!"));
}

void KSThreadArgument::newThreadForOp(int op, Target target, const QVariant& arg, const QString& connKey)
{
    if (!target) {
        KSLog::error(ClassName, "newThreadForOp", QStringLiteral("nil target to newObjectWithArg:"));
        return;
    }

    KSThreadArgument* record = Pool::shared().take();
    record->m_returnObject = QVariant();
    record->m_retCode = 0;
    record->m_op = op;
    record->m_target = std::move(target);
    record->m_arg = arg;

    const bool onMainThread = KSMainThread::isCurrent();
    if (onMainThread)
        Waker::shared().listen();
    if (connKey.isEmpty()) {
        // A key of our own making names no process entry: nothing to look up.
        record->m_connKey = QStringLiteral("%1_%2").arg(QString::number(record->m_identity),
                                                        QString::number(QDateTime::currentSecsSinceEpoch()));
        record->m_processCell.reset();
        record->m_processCellKnown = true;
    } else {
        record->m_connKey = connKey;
        record->m_processCell = onMainThread ? KSProcessPanelInterface::shared().processCellWithKey(connKey) : nullptr;
        record->m_processCellKnown = onMainThread;
    }

    if (usesThreads()) {
        record->startWorker();
        requestPoll();
        return;
    }

    record->fakeThreadSelector(!onMainThread);
    if (onMainThread) {
        deliver(record->takeDelivery());
    } else {
        // Results are delivered on the main thread only; the poll picks this one up.
        requestPoll();
    }
}

void KSThreadArgument::startWorker()
{
    try {
        Workers::shared().run(this);
    } catch (const std::system_error& e) {
        failToStart(QString::fromLocal8Bit(e.what()));
    }
}

void KSThreadArgument::failToStart(const QString& reason)
{
    KSLog::error(ClassName, "newThreadForOp", QStringLiteral("cannot start a worker thread: %1").arg(reason));
    QMutexLocker lock(&KSProgressLock::mutex());
    m_returnObject = QStringLiteral("The operation could not be started because the system refused a new thread "
                                    "(%1). Close some connections or wait for running operations to end, then try "
                                    "again.")
                         .arg(reason);
    m_retCode = KSResultCode::Failed;
    m_threadStatus.store(Finished, std::memory_order_release);
    lock.unlock();
    Waker::shared().wake();
}

QString KSThreadArgument::currentOperationKey() { return tCurrentOperationKey; }

const std::atomic<int>* KSThreadArgument::currentOperationStatus() { return tCurrentOperationStatus; }

void KSThreadArgument::fakeThreadSelector(bool publish)
{
    QVariant handedBack;
    int result = KSResultCode::Failed;
    // A worker thread is an edge: an exception leaving it would end the program.
    const QString outerKey = std::exchange(tCurrentOperationKey, m_connKey);
    const std::atomic<int>* outerStatus = std::exchange(tCurrentOperationStatus, m_target->statusAddress());
    const bool returned = KSExceptionGuard::run(ClassName, "fakeThreadSelector", [&] {
        result = m_target->executeThreadCommand(m_connKey, m_op, m_arg, &handedBack);
    });
    tCurrentOperationKey = outerKey;
    tCurrentOperationStatus = outerStatus;
    if (!returned) {
        result = KSResultCode::Failed;
        handedBack = QStringLiteral("The operation stopped because of an internal error; the log has the details.");
    }

    {
        QMutexLocker lock(&KSProgressLock::mutex());
        m_returnObject = std::move(handedBack);
        m_retCode = result;
    }
    if (publish)
        markFinished();
}

void KSThreadArgument::markFinished()
{
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        // The last touch of the record by this thread: once it reads finished, the main
        // thread may deliver and reuse it.
        m_threadStatus.store(Finished, std::memory_order_release);
    }
    Waker::shared().wake();
}

KSThreadArgument::Delivery KSThreadArgument::takeDelivery()
{
    Delivery delivery;
    delivery.key = std::exchange(m_connKey, QString());
    delivery.data = std::exchange(m_returnObject, QVariant());
    delivery.retCode = std::exchange(m_retCode, 0);
    delivery.processCell = std::exchange(m_processCell, nullptr);
    delivery.processCellKnown = std::exchange(m_processCellKnown, false);
    delivery.target = std::exchange(m_target, nullptr);
    delivery.arg = std::exchange(m_arg, QVariant());
    m_op = 0;
    m_threadStatus.store(Idle, std::memory_order_release);
    return delivery;
}

void KSThreadArgument::deliver(Delivery delivery)
{
    KSLog::line(5, ClassName, "loopCheck", QStringLiteral("messaging %1").arg(delivery.key));
    if (delivery.target)
        KSExceptionGuard::run(ClassName, "loopCheck", [&] { delivery.target->threadCommandFinished(); });
    KSProcessEntryPtr cell = delivery.processCellKnown
        ? delivery.processCell
        : KSProcessPanelInterface::shared().processCellWithKey(delivery.key);
    if (!cell)
        return;
    if (KSOperationTarget* receiver = cell->deliveryTarget()) {
        // Guarded one by one, so that a failing receiver cannot hold back the others.
        KSExceptionGuard::run(ClassName, "loopCheck",
                              [&] { receiver->operationFinished(delivery.key, delivery.data, delivery.retCode); });
    }
    // The target, the argument and the entry are released here, on the main thread.
}

void KSThreadArgument::requestPoll()
{
    // A poll already pending is due within one interval and keeps polling while anything
    // runs; putting it off again at every start would hold back every delivery for as long
    // as operations keep starting.
    auto schedule = [] {
        Pool* pool = &Pool::shared();
        Waker::shared().listen();
        if (!KSDelayedCall::isPending(pool, QString::fromLatin1(PollCall)))
            KSDelayedCall::perform(pool, QString::fromLatin1(PollCall), gFirstPollDelay, &KSThreadArgument::loopCheck,
                                   false);
    };
    if (KSMainThread::isCurrent()) {
        schedule();
        return;
    }
    // An operation's own worker needs no request: its record stays running until it returns,
    // and the poll goes on while any record runs, so the new one is collected too. (Posting to
    // Qt's event queue from here would also be invisible to the thread sanitizer.)
    if (tOnOperationWorker)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, schedule, Qt::QueuedConnection);
    else
        KSLog::error(ClassName, "newThreadForOp", QStringLiteral("no main loop: the result cannot be delivered"));
}

void KSThreadArgument::loopCheck()
{
    if (!KSMainThread::isCurrent()) {
        KSLog::error(ClassName, "loopCheck", QStringLiteral("called off the main thread; ignored"));
        return;
    }
    gPollCount.fetch_add(1, std::memory_order_relaxed);
    KSLog::line(4, ClassName, "loopCheck");

    bool pollAgain = false;
    deliverFinished(&pollAgain);
    refreshProgress();

    if (pollAgain)
        KSDelayedCall::perform(&Pool::shared(), QString::fromLatin1(PollCall), gPollInterval,
                               &KSThreadArgument::loopCheck, true);
}

int KSThreadArgument::deliverFinished(bool* busy)
{
    int delivered = 0;
    const QList<KSThreadArgument*> finished = Pool::shared().finished(busy);
    for (KSThreadArgument* record : finished) {
        // A delivery may run a nested event loop, and a nested poll or wake-up may already
        // have delivered the records after it: only a record still finished is delivered.
        if (record->m_threadStatus.load(std::memory_order_acquire) != Finished)
            continue;
        deliver(record->takeDelivery());
        ++delivered;
    }
    return delivered;
}

QList<KSThreadArgument::Turn> KSThreadArgument::finishedTurns() { return Pool::shared().finishedTurns(); }

int KSThreadArgument::deliverTurns(const QList<Turn>& turns)
{
    int delivered = 0;
    for (const Turn& turn : turns) {
        KSThreadArgument* record = turn.record;
        // Delivered meanwhile by the poll (and perhaps taken again for another operation):
        // that one is delivered in its own time.
        if (record->m_threadStatus.load(std::memory_order_acquire) != Finished || record->m_turn != turn.turn)
            continue;
        deliver(record->takeDelivery());
        ++delivered;
    }
    return delivered;
}

void KSThreadArgument::refreshProgress()
{
    KSExceptionGuard::run(ClassName, "loopCheck", [] { KSProcessPanelInterface::shared().updateProgress(); });
}

bool KSThreadArgument::usesThreads()
{
    int state = gUsesThreads.load(std::memory_order_acquire);
    if (state < 0) {
        const QString key = QStringLiteral("UsesThreads");
        const QVariant stored = KSUserDefaults::standardUserDefaults().value(key);
        const int read = (!stored.isValid() || KSBoolText::isTrue(stored)) ? 1 : 0;
        int unknown = -1;
        gUsesThreads.compare_exchange_strong(unknown, read, std::memory_order_acq_rel);
        state = gUsesThreads.load(std::memory_order_acquire);
    }
    return state == 1;
}

void KSThreadArgument::setUsesThreads(bool on) { gUsesThreads.store(on ? 1 : 0, std::memory_order_release); }

int KSThreadArgument::poolSize() { return Pool::shared().size(); }

int KSThreadArgument::workerCount() { return Workers::shared().count(); }

int KSThreadArgument::parkedWorkerCount() { return Workers::shared().parkedCount(); }

quint64 KSThreadArgument::workersMade() { return gWorkersMade.load(std::memory_order_relaxed); }

void KSThreadArgument::setWorkerIdleSeconds(double seconds)
{
    Workers::shared().setIdle(std::chrono::milliseconds(qint64(seconds * 1000.0)));
}

void KSThreadArgument::resetWorkerIdleSeconds() { Workers::shared().setIdle(DefaultWorkerIdle); }

void KSThreadArgument::endParkedWorkers() { Workers::shared().close(false); }

bool KSThreadArgument::pollIsPending() { return KSDelayedCall::isPending(&Pool::shared(), QString::fromLatin1(PollCall)); }

quint64 KSThreadArgument::pollCount() { return gPollCount.load(std::memory_order_relaxed); }

quint64 KSThreadArgument::wakeCount() { return gWakeCount.load(std::memory_order_relaxed); }

int KSThreadArgument::undeliveredCount()
{
    bool busy = false;
    return int(Pool::shared().finished(&busy).size());
}

void KSThreadArgument::setPollIntervals(double firstDelay, double interval)
{
    gFirstPollDelay = firstDelay;
    gPollInterval = interval;
    Pool* pool = &Pool::shared();
    if (KSDelayedCall::isPending(pool, QString::fromLatin1(PollCall)))
        KSDelayedCall::perform(pool, QString::fromLatin1(PollCall), firstDelay, &KSThreadArgument::loopCheck, true);
}

void KSThreadArgument::resetPollIntervals() { setPollIntervals(DefaultFirstPollDelay, DefaultPollInterval); }
