#pragma once

#include <QString>
#include <QVariant>

#include <atomic>

class KSFileRep;

// The interface of an object that a process entry can run: an operation object of the
// engine, or a file system for its start-up. executeThreadCommand() may run on a worker
// thread; it reports progress only through reportProgress() (under the global progress
// lock) and watches the word behind statusAddress(), which a kill clears.
class OpObjectProtocol {
public:
    virtual ~OpObjectProtocol() = default;

    // Runs one command; stores what it hands back in *returnObject (when given) and answers
    // a result code (KSResultCode).
    virtual int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) = 0;
    // 1 while the work may go on; 0 once it was killed.
    virtual std::atomic<int>* statusAddress() = 0;
    // Gives up the operation's connection: the kill.
    virtual void deallocateHandle() = 0;
    // The hard kill, some seconds after deallocateHandle() when the operation still has not
    // ended: gives the connection up for good (it may have taken a new one meanwhile).
    virtual void reallyDeallocateHandle() {}
    // Progress, the prompt sequence and the link test have answers that suit an object without
    // progress fields, prompts or links: only objects that have them override.
    virtual void reportProgress(int messageIndex, const QString& message) {}
    // The places of the progress fields that the process panel reads under the progress
    // lock: message index, total bytes, percent and current file name. Any out-place may be
    // null; an object that has no such field stores null.
    virtual void addresses(int** messageIndex, double** totalBytes, int** percent, QString** fileName)
    {
        if (messageIndex)
            *messageIndex = nullptr;
        if (percent)
            *percent = nullptr;
        if (totalBytes)
            *totalBytes = nullptr;
        if (fileName)
            *fileName = nullptr;
    }
    virtual QString promptSequence() const { return QString(); }
    // Non-zero when the rep is a link (the back-ends ask the host).
    virtual int checkLinkFor(KSFileRep* rep) { return 0; }
    // The operation code the object runs.
    virtual int op() const = 0;

    // Called on the main thread once executeThreadCommand() has returned, before the result is
    // delivered: the place to hand results over to reps, which live on the main thread and
    // must not be changed by a worker.
    virtual void threadCommandFinished() {}

    // The two-phase transfers: the checking phase has ended (on the main thread, before the
    // transfer phase is planned).
    virtual void preTransferFinished() {}
    // Builds the list of items the transfer phase of code op will move; answers 7 when
    // nothing is left to do (every item skipped), 1 otherwise.
    virtual int assembleFinalTransferObjects(int op) { return 1; }
};
