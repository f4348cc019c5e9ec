#pragma once

#include "engine/KSFileTransfer.h"
#include "model/KSCodes.h"
#include "model/KSModelTypes.h"
#include "model/OpObjectProtocol.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class KSFileHandle;
class KSFileRep;
class KSFileSystemRep;
class KSRemoteFileSystemRep;

// One running operation: the operation object a process entry runs on a worker thread. The
// back-ends subclass it (one subclass per protocol) and implement the primitives, the
// file-level steps of their protocol; this class carries what is common to all of them:
//
//  - the progress record the process panel reads (message index, total bytes, percent and
//    the current file name, written under the global progress lock);
//  - the accumulated error text, and the judgement of a remote command's reply;
//  - the recursive walk over a directory tree for deleting, copying within one host,
//    sizing and setting permissions, and the checking walk of a transfer;
//  - the planning of a transfer between file systems (the questions about existing names,
//    unreadable files and links, with their remembered answers) and its transfer phase,
//    which protects a replaced local entry with a backup and puts it back when the item
//    fails.
//
// Threads: the walks, the transfer phase and the primitives run on the operation's worker
// thread; preTransferFinished() and assembleFinalTransferObjects() (with its questions) run on
// the main thread between the two phases and touch no connection: every connection is taken
// (allocateHandle()) on the worker, where waiting for the network blocks no window. connStatus is the one field both threads write: a
// kill clears it from the main thread, and every step of a walk checks it.
class KSConnection : public OpObjectProtocol {
public:
    KSConnection(const QString& connectionKey, KSFileSystemRep* connectionObject);
    ~KSConnection() override;

    KSConnection(const KSConnection&) = delete;
    KSConnection& operator=(const KSConnection&) = delete;

    // A new operation object of class T for the process entry of key, stored at once as the
    // entry's operation object. The two steps run under a class-wide lock so that an entry
    // never sees a half-made operation.
    template <class T, class... Args>
    static std::shared_ptr<T> newConnectionForKey(const QString& key, KSFileSystemRep* connObject, Args&&... args)
    {
        std::lock_guard<std::mutex> lock(constructionMutex());
        auto connection = std::make_shared<T>(key, connObject, std::forward<Args>(args)...);
        attachToProcessEntry(key, connection);
        return connection;
    }
    static std::shared_ptr<KSConnection> newConnectionForKey(const QString& key, KSFileSystemRep* connObject)
    {
        return newConnectionForKey<KSConnection>(key, connObject);
    }

    // --- OpObjectProtocol ----------------------------------------------------------------
    // Does nothing and answers 1; the back-ends run their work here.
    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override;
    std::atomic<int>* statusAddress() override { return &m_connStatus; }
    // The kill: closes the operation's connection so that a blocked call returns, shows
    // progress index 7 and clears connStatus. The caller (the process panel) holds the
    // global progress lock.
    void deallocateHandle() override;
    void reportProgress(int messageIndex, const QString& message) override;
    void addresses(int** messageIndex, double** totalBytes, int** percent, QString** fileName) override;
    // The file system's prompt sequence.
    QString promptSequence() const override;
    // 0: not a link (the back-ends ask the host).
    int checkLinkFor(KSFileRep* rep) override;
    int op() const override { return m_op; }
    // Settles per-transfer choices once the checking phase is over; nothing here.
    void preTransferFinished() override {}
    // Plans the transfer phase: the questions about existing top-level names, then the
    // checks of every item, from what the reps know. 7 when the user stopped or nothing is
    // left, else 1. It runs on the main thread and never takes a connection (the transfer
    // phase does, on its worker), so that a window never waits for the network.
    int assembleFinalTransferObjects(int op) override;

    // Does nothing; the back-ends stop their own helpers here.
    virtual void kill() {}

    // --- Progress record ---------------------------------------------------------------
    // Under the global progress lock: the index always; total and percent when not negative;
    // the text when given (the field itself stays the same object).
    void reportProgress(int messageIndex, double total, int percent, const QString* text);

    // --- Error text --------------------------------------------------------------------
    // Whether a remote command's reply reports an error: it has more than one character,
    // does not begin with "0\n" or "1\n" and holds a line break.
    static bool isErrorReply(const QString& reply);
    // Judges a reply: 1 for a success, else appends the reply up to its last line break
    // (after a line break) to the error text and answers 2.
    int appendErrorStringWithString(const QString& reply);
    // The reply bytes read in the file system's encoding; no bytes answer 1.
    int appendErrorStringWithData(const QByteArray& reply);
    // Appends one text as it is (never used as a format).
    void appendErrorText(const QString& text);
    const QString& errorString() const { return m_errorString; }
    void setErrorString(const QString& text) { m_errorString = text; }

    // --- Handles (the connection pool) ----------------------------------------------------
    // Makes sure targetHandle is a valid handle of the file system's pool, waiting while the
    // pool is full: 1 got one, 4 killed while waiting, 6 the connection failed (also without
    // a pool and without a valid handle).
    virtual int allocateHandle();
    // Gives both handles back to their pools and clears them.
    virtual void releaseHandle();
    // Closes targetHandle again (the panel's second kill step).
    void reallyDeallocateHandle() override;
    std::shared_ptr<KSFileHandle> srcHandle() const;
    void setSrcHandle(std::shared_ptr<KSFileHandle> handle);
    std::shared_ptr<KSFileHandle> targetHandle() const;
    void setTargetHandle(std::shared_ptr<KSFileHandle> handle);

    // --- The walks (worker thread) ----------------------------------------------------------
    // The walk over srcRep (every selected rep of a selection) with the operation code.
    int recursiveOp(int op, KSFileHandle* handle);
    // One item and its subtree; newName (when not empty) names the copy of the top item.
    int recursiveOp(int op, KSFileRep* rep, const QString& newName, KSFileHandle* handle);

    // --- The transfer (checks on the main thread, transfer on the worker) -----------------
    int checkFileAttribs(KSFileTransfer* item);
    int executeFileTransfer();
    int recursiveFileTransfer(KSFileTransfer* item);
    // The backup of the local entry a top-level item replaces; empty without one.
    virtual QString backupFileTransfer(KSFileTransfer* item);
    virtual int removeBackupFile(const QString& backupPath);
    virtual int restoreBackup(const QString& backupPath, KSFileRep* rep);
    virtual int createSymbolicLinkFor(KSFileRep* rep);

    // --- Primitives: one file-level step each; the base versions fail (2, with a reason) ---
    virtual int synchronousValidate(KSFileRep* directory, bool chaseLinks, bool needCD);
    // Appends the reason of the last failed step; nothing here.
    virtual void updateErrorString() {}
    virtual int cdToDir(const QString& path, KSFileHandle* handle);
    virtual int setPremissions(int permissions, KSFileRep* rep);
    virtual int transferLocalToRemote(KSFileRep* rep, double size, bool isNewEmpty);
    virtual int transferRemoteToLocal(KSFileRep* rep);
    virtual int transferRemoteToRemote(KSFileRep* rep);
    virtual int copyRep(KSFileRep* rep, const QString& newName);
    virtual int removeRep(KSFileRep* rep, KSFileHandle* handle);
    virtual int makeRemoteDirectory(const QString& path);

    // --- Operation codes ------------------------------------------------------------------
    // The checking phases of the transfers (39, 41, 44, 46, 48).
    static bool isCheckingCode(int op);
    // The transfer phases (40, 42, 45, 47, 49).
    static bool isTransferCode(int op);
    // Copies within one host (13, 14, 18, 26).
    static bool isWithinHostCopyCode(int op);
    // The transfer phases whose target is the local disk (40, 45).
    static bool isLocalTargetCode(int op);

    // --- Local-path safety, shared with the back-ends --------------------------------------
    // The permission bits a downloaded file or directory may get: without set-user-id,
    // set-group-id and world-write.
    static int safeLocalPermissions(int permissions) { return permissions & 01775; }
    // The first of path.ext, path.ext_, path.ext__ ... that names no entry (links included).
    static QString freeBackupPath(const QString& path, const QString& extension);

    // --- Fields --------------------------------------------------------------------------
    const QString& connectionKey() const { return m_connectionKey; }
    int connStatus() const { return m_connStatus.load(); }
    void setConnStatus(int status) { m_connStatus.store(status); }
    void setOp(int op) { m_op = op; }
    int perms() const { return m_perms; }
    void setPerms(int perms) { m_perms = perms; }
    int mode() const { return m_mode; }
    int changedFlag() const { return m_changedFlag; }
    void setChangedFlag(int flag) { m_changedFlag = flag; }
    int errorCount() const { return m_errorCount; }
    int recursiveFlag() const { return m_recursiveFlag; }
    void setRecursiveFlag(int flag) { m_recursiveFlag = flag; }
    int directoryFlag() const { return m_directoryFlag; }
    void setDirectoryFlag(int flag) { m_directoryFlag = flag; }
    int fileFlag() const { return m_fileFlag; }
    void setFileFlag(int flag) { m_fileFlag = flag; }
    int needsCloseOnCancel() const { return m_needsCloseOnCancel; }
    const KSFileRepPtr& srcRep() const { return m_srcRep; }
    void setSrcRep(KSFileRepPtr rep) { m_srcRep = std::move(rep); }
    const KSFileRepPtr& targetRep() const { return m_targetRep; }
    void setTargetRep(KSFileRepPtr rep) { m_targetRep = std::move(rep); }
    const QString& groupName() const { return m_groupName; }
    void setGroupName(const QString& name) { m_groupName = name; }
    const QString& targetDir() const { return m_targetDir; }
    void setTargetDir(const QString& path) { m_targetDir = path; }
    const QString& srcDir() const { return m_srcDir; }
    void setSrcDir(const QString& path) { m_srcDir = path; }
    double totalTransferSize() const { return m_totalTransferSize; }
    // The bytes of file content moved so far in the transfer phase, over all its items: the
    // worker adds, any thread reads (a progress display).
    qint64 transferredBytes() const { return m_transferredBytes.load(std::memory_order_relaxed); }
    void addTransferredBytes(qint64 count) { m_transferredBytes.fetch_add(count, std::memory_order_relaxed); }
    double transferSize() const { return m_transferSize; }
    void setTransferSize(double size) { m_transferSize = size; }
    KSFileSystemRep* connectionObject() const { return m_connectionObject; }
    KSFileSystemRep* srcConnectionObject() const { return m_srcConnectionObject; }
    void setSrcConnectionObject(KSFileSystemRep* fs) { m_srcConnectionObject = fs; }
    const KSFileTransferList& transferObjects() const { return m_transferObjects; }
    void setTransferObjects(const KSFileTransferList& items) { m_transferObjects = items; }
    int repeatLinkOp() const { return m_repeatLinkOp; }
    int repeatUnrOp() const { return m_repeatUnrOp; }
    const KSFileRepList& srcFileReps() const { return m_srcFileReps; }
    void setSrcFileReps(const KSFileRepList& reps) { m_srcFileReps = reps; }
    const QString& srcList() const { return m_srcList; }
    void setSrcList(const QString& list) { m_srcList = list; }

    // Progress fields, for tests and the back-ends (read them under the progress lock).
    int opMSGInd() const { return m_opMSGInd; }
    double totalArg() const { return m_totalArg; }
    int percentArg() const { return m_percentArg; }
    const QString& stringArg() const { return m_stringArg; }

protected:
    // The pool of the operation's file system, when it is a remote one.
    KSRemoteFileSystemRep* handlePool() const;
    // Reloads a directory of the local disks before a walk descends into it; the local
    // back-end reads the disk here. The base keeps the entries the rep has.
    virtual int rereadLocalDirectory(KSFileRep* directory);
    // Adds the refusal of a name that is not a single path component to the error text; 2.
    int refuseUnsafeName(const QString& name, const QString& where);
    // The path of a name in the local target folder, joined with "/".
    QString localTargetPath(const QString& name) const;

    std::atomic<int> m_connStatus{1};
    int m_op = 0;
    int m_errorCount = 0;

private:
    static std::mutex& constructionMutex();
    static void attachToProcessEntry(const QString& key, const std::shared_ptr<OpObjectProtocol>& connection);

    // The walk helpers.
    // Whether the rep is a local link to a folder in a transfer from the local disks: the walk
    // neither enters it nor makes a folder of it.
    bool isLocalFolderLink(int op, const KSFileRep* rep) const;
    bool isLocalRep(const KSFileRep* rep) const;
    QChar operationSeparator() const;
    int loadEntries(int op, KSFileRep* rep);
    int enterDirectory(int op, KSFileRep* rep, const QString& newName, const QString& previousTargetDir);
    int leaveDirectory(int op, const QString& previousTargetDir);
    void addTransferItem(const KSFileTransferPtr& item);
    int ownStep(int op, KSFileRep* rep, const QString& newName, KSFileHandle* handle);

    // The transfer helpers.
    enum class NameAnswer { None, Replace, Skip };
    int askAboutExistingName(KSFileTransfer* item, NameAnswer* remembered, bool* skip);
    int askUnreadable(KSFileTransfer* item, bool* goOn);
    int askLink(KSFileTransfer* item);
    int warn(const QString& message, const QString& b1, const QString& b2, const QString& b3, const QString& b4,
             bool* repeat);
    int enterTransferDirectory(KSFileTransfer* item);
    void finishLocalDirectory(KSFileRep* rep);
    int leaveTransferDirectory();
    int transferFile(KSFileTransfer* item);

    QString m_connectionKey;
    int m_perms = 0;
    int m_mode = 0;
    int m_changedFlag = 0;
    int m_opMSGInd = -1;
    int m_percentArg = -1;
    double m_totalArg = -1.0;
    QString m_stringArg;
    int m_recursiveFlag = 0;
    int m_directoryFlag = 0;
    int m_fileFlag = 0;
    int m_needsCloseOnCancel = 1;
    mutable std::mutex m_handleMutex; // the main thread's kill reads the handles
    std::shared_ptr<KSFileHandle> m_srcHandle;
    std::shared_ptr<KSFileHandle> m_targetHandle;
    KSFileRepPtr m_srcRep;
    KSFileRepPtr m_targetRep;
    QString m_errorString;
    QString m_groupName;
    QString m_targetDir;
    QString m_srcDir;
    double m_totalTransferSize = 0;
    std::atomic<qint64> m_transferredBytes{0};
    double m_transferSize = 0;
    KSFileSystemRep* m_connectionObject; // outlives its operations: closing waits for them
    KSFileSystemRep* m_srcConnectionObject = nullptr;
    KSFileTransferList m_transferObjects;
    KSFileTransfer* m_currentTransfer = nullptr;
    int m_repeatLinkOp = 0;
    int m_repeatUnrOp = 0;
    KSFileRepList m_srcFileReps;
    QString m_srcList;
};
