#pragma once

#include "model/KSProcessEntry.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>

class OpObjectProtocol;

// Background operations. A target executes one numbered command with one argument, on a
// worker thread of its own (or at once on the calling thread when the user default
// "UsesThreads" is off), and the result comes back on the main thread: the process entry of
// the operation's key hands it to its delivery target with operationFinished().
//
// Each running operation is one pooled record. Records are made when no idle one is left
// and are never freed, so the pool grows to the largest number of operations that were under
// way at once and starting an operation allocates nothing after that.
//
// Each running operation also has a worker thread of its own: none waits for another's
// thread. A worker whose operation has ended parks and runs the next operation started, so a
// start makes a new thread only when no worker is parked; a worker parked for the idle time
// (5 s) ends, and at program exit the parked workers end and are joined. Stopping an
// operation never ends its thread: the thread ends its operation and parks.
//
// The record owns what the operation needs until its result has been delivered: the target,
// the argument and the process entry. A rep that started an operation may be released while
// the worker runs; the worker never touches a freed object, and the last references are
// dropped on the main thread after delivery, where the model's objects live.
//
// A record goes 0 idle → 1 running → 2 finished → delivered → 0. The worker publishes the
// handed-back object and the result code under the global progress lock and then marks the
// record finished with a release store; the main thread reads the status with an acquire
// load (in the poll and in the wake-up alike), so a record it sees finished has its results
// visible. The main thread makes a delivered record idle with a release store after clearing
// it; a start takes an idle record under the pool's lock with an acquire load.
//
// Finished records are delivered by whichever comes first on the main thread:
// - the wake-up: the thread that marks a record finished then signals the main thread
//   (an eventfd watched by a socket notifier), which notes every finished record, runs the
//   calls queued for the main thread (so whatever those workers posted before finishing comes
//   first), delivers the records it noted and asks the process panel to refresh its
//   progress, as the poll does. Signals coalesce: while one is pending, further finishing
//   workers add none, so many workers finishing together cost one wake-up;
// - the poll (loopCheck): 0.1 s after a start when no poll is pending, then every 0.2 s
//   while any record is running or was just delivered. It stops one poll after the last
//   delivery; it refreshes the process panel's progress while operations run and is the
//   safety net for a wake-up that cannot be given (no main loop yet, no descriptor).
// Both run on the main thread and deliver only a record that is still finished when its turn
// comes, so a record is delivered once, on the main thread, whichever of them takes it.
// With threads off an operation started on the main thread is delivered before the start
// returns; one started on another thread is marked finished and woken for like a worker's.
//
// newThreadForOp() may be called from any thread: an operation's worker starts the helper
// operations of a transfer itself. Deliveries always happen on the main thread.
class KSThreadArgument {
public:
    enum ThreadStatus : int {
        Idle = 0,
        Running = 1,
        Finished = 2,
    };

    using Target = std::shared_ptr<OpObjectProtocol>;

    // Starts one operation: op is the operation code, arg the command's argument, connKey the
    // process-panel key that the result is delivered by. An empty key gets the form
    // "<record identity>_<seconds>", which names no process entry: such an operation runs and
    // its result goes to nobody. A null target is logged and starts nothing.
    static void newThreadForOp(int op, Target target, const QVariant& arg, const QString& connKey);

    // The key of the operation the calling thread is running (inside its
    // executeThreadCommand()), else the empty text. Code deep inside an operation (a
    // connection being opened for it, say) asks its questions in the operation's process
    // entry by this key.
    static QString currentOperationKey();
    // The status word of that operation (a kill clears it), else null.
    static const std::atomic<int>* currentOperationStatus();

    // The main-thread poll: delivers every finished operation, asks the process panel to
    // refresh and polls again while operations are under way.
    static void loopCheck();

    // The "UsesThreads" user default, read once on first use (on unless it says otherwise).
    static bool usesThreads();
    static void setUsesThreads(bool on);

    // The number of records ever made.
    static int poolSize();
    // The worker threads alive (running an operation or parked), and the parked ones.
    static int workerCount();
    static int parkedWorkerCount();
    // How many worker threads were made since the program started.
    static quint64 workersMade();
    // How long a parked worker waits for the next operation before it ends (5 s; tests make
    // it shorter or longer). Parked workers wait again with the new time.
    static void setWorkerIdleSeconds(double seconds);
    static void resetWorkerIdleSeconds();
    // Ends every parked worker and returns once they have ended (joined). Workers running an
    // operation are left alone and park again when it ends. At program exit the same happens
    // by itself, and the workers still running then end after their operation instead.
    static void endParkedWorkers();
    // Whether a poll is scheduled. Main thread only.
    static bool pollIsPending();
    // How many polls have run since the program started.
    static quint64 pollCount();
    // How many wake-ups the main thread has taken since the program started.
    static quint64 wakeCount();
    // Records finished and not yet delivered.
    static int undeliveredCount();
    // The delay of the first poll after a start and the interval of the following ones
    // (0.1 s and 0.2 s; tests lengthen them to show that a delivery does not wait for the
    // poll). A pending poll is re-timed to the new first delay. Main thread only.
    static void setPollIntervals(double firstDelay, double interval);
    static void resetPollIntervals();

private:
    class Pool;
    class Waker;
    class Workers;
    struct Delivery;
    // A record as it was seen finished, with the turn it was in (how many operations it had
    // been taken for), so that a record delivered and taken again since is told apart.
    struct Turn {
        KSThreadArgument* record = nullptr;
        quint64 turn = 0;
    };

    KSThreadArgument();
    // Records live as long as the program; destroying one is an error.
    ~KSThreadArgument();
    KSThreadArgument(const KSThreadArgument&) = delete;
    KSThreadArgument& operator=(const KSThreadArgument&) = delete;

    // The body of one operation: runs the command with the exceptions caught and stores the
    // result under the progress lock; when publish is set, also marks the record finished.
    void fakeThreadSelector(bool publish);
    // Marks the record finished (a release store under the progress lock) and wakes the main
    // thread; the thread that calls it touches the record no more.
    void markFinished();
    void startWorker();
    void failToStart(const QString& reason);
    // Main thread: moves the result and what the operation held out of the record and makes
    // the record idle again.
    Delivery takeDelivery();

    static void deliver(Delivery delivery);
    // Main thread: delivers every finished record and answers how many it delivered; busy
    // tells whether any record was running or finished when it looked.
    static int deliverFinished(bool* busy);
    // Main thread: the finished records with their turns, and the delivery of those of them
    // still finished in the same turn; answers how many it delivered.
    static QList<Turn> finishedTurns();
    static int deliverTurns(const QList<Turn>& turns);
    // Main thread: asks the process panel to refresh the progress it shows.
    static void refreshProgress();
    static void requestPoll();

    QString m_connKey;
    Target m_target;
    QVariant m_arg;
    QVariant m_returnObject;
    int m_op = 0;
    std::atomic<int> m_threadStatus{Running};
    int m_retCode = 0;
    KSProcessEntryPtr m_processCell;
    // Whether m_processCell is the looked-up entry for the key. A start on a worker thread
    // leaves the look-up to the delivery, because the process panel belongs to the main
    // thread.
    bool m_processCellKnown = false;
    const int m_identity;
    // Counts the takes of the record; written by the taker under the pool's lock while the
    // record is idle, read by the main thread only while the record is finished.
    quint64 m_turn = 0;
};
