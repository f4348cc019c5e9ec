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

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Set on the threads that run operations (and only there).
thread_local bool tOnOperationWorker = false;

const char* const ClassName = "KSThreadArgument";
const char* const PollCall = "loopCheck";

constexpr double FirstPollDelay = KSDelayedCall::QueueDelay;
constexpr double PollInterval = 0.2;
constexpr int InitialPoolCapacity = 20;

// -1 until the user default has been read.
std::atomic<int> gUsesThreads{-1};
std::atomic<quint64> gPollCount{0};

} // namespace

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
        std::thread([this] {
            tOnOperationWorker = true;
            fakeThreadSelector(true);
        }).detach();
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
}

void KSThreadArgument::fakeThreadSelector(bool publish)
{
    QVariant handedBack;
    int result = KSResultCode::Failed;
    // A worker thread is an edge: an exception leaving it would end the program.
    const bool returned = KSExceptionGuard::run(ClassName, "fakeThreadSelector", [&] {
        result = m_target->executeThreadCommand(m_connKey, m_op, m_arg, &handedBack);
    });
    if (!returned) {
        result = KSResultCode::Failed;
        handedBack = QStringLiteral("The operation stopped because of an internal error; the log has the details.");
    }

    QMutexLocker lock(&KSProgressLock::mutex());
    m_returnObject = std::move(handedBack);
    m_retCode = result;
    // The last touch of the record by this thread: once it reads finished, the main thread
    // may deliver and reuse it.
    if (publish)
        m_threadStatus.store(Finished, std::memory_order_release);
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
        if (!KSDelayedCall::isPending(pool, QString::fromLatin1(PollCall)))
            KSDelayedCall::perform(pool, QString::fromLatin1(PollCall), FirstPollDelay, &KSThreadArgument::loopCheck,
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

    Pool& pool = Pool::shared();
    bool pollAgain = false;
    const QList<KSThreadArgument*> finished = pool.finished(&pollAgain);
    for (KSThreadArgument* record : finished) {
        // A delivery may run a nested event loop, and a nested poll may already have
        // delivered the records after it.
        if (record->m_threadStatus.load(std::memory_order_acquire) != Finished)
            continue;
        deliver(record->takeDelivery());
    }

    KSExceptionGuard::run(ClassName, "loopCheck", [] { KSProcessPanelInterface::shared().updateProgress(); });

    if (pollAgain)
        KSDelayedCall::perform(&pool, QString::fromLatin1(PollCall), PollInterval, &KSThreadArgument::loopCheck, true);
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

bool KSThreadArgument::pollIsPending() { return KSDelayedCall::isPending(&Pool::shared(), QString::fromLatin1(PollCall)); }

quint64 KSThreadArgument::pollCount() { return gPollCount.load(std::memory_order_relaxed); }
