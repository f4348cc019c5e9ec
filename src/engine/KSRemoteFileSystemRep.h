#pragma once

#include "engine/KSFileHandle.h"
#include "model/KSFileSystemRep.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

// The network base of the remote file systems (FTP and shell hosts). Besides the file-system
// core it keeps the pool of open connections to the host: operations take a handle, use it
// for one command and give it back; a bounded number of handles stays open between
// operations ("persistent" handles) so that the next operation needs no new login, and a
// persistent handle that stayed idle too long is closed by a check on the main loop.
//
// The back-ends open connections: newHandle() is where a back-end connects and logs in, and
// testHandle() is where it makes sure an idle connection still answers. The host addresses
// and the proxy decision are added to this class by the network layer.
//
// Threads. getFileHandle(), handleReleased() and allocateHandle() run on operation worker
// threads; the time-out check, the kill and closing run on the main thread. Every change of
// the pool and of the handles' status, persistence and delegate happens under one lock shared
// by all remote file systems, held only for bookkeeping: connecting, testing and closing a
// connection happen outside it, so the main thread never waits for the network.
class KSRemoteFileSystemRep : public KSFileSystemRep {
public:
    using HandlePtr = std::shared_ptr<KSFileHandle>;

    enum AllocationProgress : int {
        // The progress message index shown while an operation gets its connection.
        AllocatingMessageIndex = 11,
    };

    // The pool starts empty; the limits come from the user defaults "KSMaxConnections",
    // "KSMaxPersistentConnections" and "KSPersistentConnTimeout". Main thread only (the
    // time-out timer lives on the main loop).
    KSRemoteFileSystemRep();
    ~KSRemoteFileSystemRep() override;

    // --- Taking and giving back handles ------------------------------------------------
    // An idle handle that passes testHandle(), else a new one from newHandle() while the pool
    // is below maxConnections(); the answer is marked in use. Null when the limit is reached
    // (the caller waits and asks again), when the connection failed (errorString then holds
    // the reason, "Connection to <host> refused" when the back-end left none), or when the
    // connection has been closed.
    HandlePtr getFileHandle(QString& errorString);
    // Takes a handle back: a persistent valid one stays idle in the pool, any other one is
    // closed and leaves it. Its delegate is cleared. Null is ignored.
    void handleReleased(const HandlePtr& handle);

    // The waiting part of an operation's allocateHandle(), run on the operation's worker: makes
    // sure targetHandle is a valid handle of this pool. Reports progress index 11 with
    // "Allocating connection to remote host" on every try and "Waiting for connection, (max
    // connections:<n>) " whenever it has to wait, and waits handleWaitInterval() (2 s) between
    // tries, woken at once when a handle comes back or wakeHandleWaiters() is called.
    // targetHandle is assigned under the global progress lock, where the kill reads it.
    // Answers 1 got one, 4 the operation was killed (its status word is no longer 1) or the
    // connection closed, 6 the connection failed (the reason was appended to errorString).
    int allocateHandle(OpObjectProtocol& op, HandlePtr& targetHandle, QString& errorString);
    // Wakes every operation waiting in allocateHandle() for this file system, so that a killed
    // one stops at once instead of at the end of its wait. A kill calls it after clearing the
    // operation's status word. Any thread.
    void wakeHandleWaiters();

    // --- What the back-ends replace ----------------------------------------------------
    // Opens a new connection to the host and answers its handle (made with newFileHandle()),
    // or null with the reason appended to errorString. Runs on a worker thread, outside the
    // pool lock. None in this class.
    virtual HandlePtr newHandle(QString& errorString);
    // Whether an idle handle can still be used: 1 usable, 2 not. Runs on a worker thread,
    // outside the pool lock, while the handle is reserved for the caller. This class answers 2
    // for an invalid handle and for a socket whose peer has closed or reset the connection,
    // and 1 otherwise; a back-end may ask the server.
    virtual int testHandle(KSFileHandle& handle);
    // A handle of the back-end's handle class over the two descriptors (owned by it).
    virtual HandlePtr newFileHandle(int readFD, int writeFD) const;

    // --- The time-out check (main thread) ----------------------------------------------
    // Closes every idle persistent handle that has not moved data for persistentConnTimeout()
    // minutes. Does nothing while an operation runs against this file system.
    void _checkPersConnTimeouts();
    // The repeating timer of the check; its period, in seconds, is persistentConnTimeout() as
    // it was at construction (1 s when that was 0 or less). Null once the connection closed.
    const QTimer* persConnTimer() const { return m_persConnTimer.get(); }

    // --- Killing and closing (main thread) ---------------------------------------------
    // The kill of the start-up: closes the start-up connection (initSocket() above 2), so that
    // a worker blocked on it returns, then clears the load status.
    void deallocateHandle() override;
    // The hard kill some seconds later: the same again.
    void reallyDeallocateHandle() override;
    // Ends every connection of the pool (idle ones with shutdownConnection(), those in use with
    // closeFile(), which makes a worker blocked on them return), drops the time-out timer,
    // then closes the file system. Afterwards the pool hands out no handle.
    void closeConnection() override;

    // The connection being opened during start-up, wrapped in a handle so that the kill can
    // close it while the worker is blocked on it. The start-up code talks to it through the
    // handle's descriptor uses. Null when there is none.
    HandlePtr initSocketHandle() const;
    void setInitSocketHandle(HandlePtr handle);
    // Its descriptor, -1 when there is none.
    int initSocket() const;

    // --- Limits ------------------------------------------------------------------------
    int maxConnections() const { return m_maxConnections.load(); }
    // Below 1 becomes 1: with no connection allowed every operation would wait for ever.
    void setMaxConnections(int count);
    int maxPersistentConnections() const { return m_maxPersistentConnections.load(); }
    // Below 0 becomes 0.
    void setMaxPersistentConnections(int count);
    // Minutes of idleness after which a persistent handle is closed. The timer keeps its period.
    int persistentConnTimeout() const { return m_persistentConnTimeout.load(); }
    void setPersistentConnTimeout(int minutes) { m_persistentConnTimeout.store(minutes); }

    // How long allocateHandle() waits between tries (2 s); tests make it shorter.
    std::chrono::milliseconds handleWaitInterval() const { return m_handleWaitInterval.load(); }
    void setHandleWaitInterval(std::chrono::milliseconds interval) { m_handleWaitInterval.store(interval); }

    // --- Inspection --------------------------------------------------------------------
    // The pool as it is now, in creation order.
    QList<HandlePtr> fileHandles() const;
    int numberOfHandles() const;
    // Whether closeConnection() has closed the pool.
    bool poolIsClosed() const;

    // The lock of every pool.
    static std::mutex& poolLock();

private:
    // Reserves and answers the first idle handle that passes testHandle(); drops the invalid
    // and unusable ones it meets. Null when there is none.
    HandlePtr takeIdleHandle();
    // getFileHandle(); when the answer is null because the pool is full, *generation receives
    // the pool's change count at that moment, so that a waiter misses no release.
    HandlePtr obtainHandle(QString& errorString, quint64* generation, bool* closed);
    // Waits until the pool changed after generation, the operation was killed, the pool closed
    // or the interval passed.
    void waitForPoolChange(quint64 generation, const std::atomic<int>* status);
    // Called with the pool lock held.
    void poolChanged();
    int persistentCountLocked() const;
    void closePool();
    void logHandle(const char* method, const QString& format, const KSFileHandle& handle) const;

    // Guarded by poolLock().
    std::vector<HandlePtr> m_fileHandles;
    int m_connecting = 0;      // newHandle() calls under way; they count against the maximum
    quint64 m_poolGeneration = 0;
    bool m_poolClosed = false;
    std::condition_variable m_poolChange;

    std::atomic<int> m_maxConnections;
    std::atomic<int> m_maxPersistentConnections;
    std::atomic<int> m_persistentConnTimeout;
    std::atomic<std::chrono::milliseconds> m_handleWaitInterval{std::chrono::seconds(2)};
    std::unique_ptr<QTimer> m_persConnTimer;

    mutable std::mutex m_initSocketLock;
    HandlePtr m_initSocketHandle;
};
