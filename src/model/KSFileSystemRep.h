#pragma once

#include "model/KSModelTypes.h"
#include "model/KSOperationTarget.h"
#include "model/KSProcessEntry.h"
#include "model/OpObjectProtocol.h"
#include "model/STDocumentClass.h"
#include "util/KSNotificationCenter.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

class QTimer;
class KSPreferenceManagerInterface;
class KSViewerFactory;

// One open file system: the local disks or one remote host. It is the document of one
// connection: it owns the tree of reps from rootRep down, knows the login and the
// connection's settings, maps paths to reps, keeps the connection document, tracks the
// operations running against it, invalidates its caches periodically, converts names
// between the host's encoding and ours, and removes its temporary files. Back-ends
// subclass it and replace the launchers and the class-level answers.
//
// Lives on the main thread; only executeThreadCommand() (and loadHomeDirectory() through
// it) and reportProgress() run on a worker thread.
class KSFileSystemRep : public STDocumentClass, public OpObjectProtocol, public KSOperationTarget {
public:
    KSFileSystemRep();
    ~KSFileSystemRep() override;

    int identityNumber() const { return m_identity; }

    // --- Class-level answers the back-ends replace -------------------------------------
    // Two remote file systems transfer directly only when their styles are equal.
    virtual int transferStyle() const { return 1; }
    virtual QString protocolName() const { return QString(); }
    virtual bool hasPermissions() const { return true; }
    virtual bool isLocal() const { return false; }
    virtual bool shouldReleaseIfClosed() const { return true; }
    QString nibName() const override { return QString(); }
    virtual QString titlePrefix() const { return QString(); }
    virtual QString titlePostfix() const { return QString(); }
    virtual KSPreferenceManagerInterface* prefManager() const { return nullptr; }
    // Where this file system's viewers come from.
    virtual KSViewerFactory& viewerFactory() const;
    // A new directory rep of the back-end's directory class (type 1, status -1).
    virtual KSFileRepPtr newDirectoryRep(const QString& name);
    // A new selection of the back-end's selection class.
    virtual std::shared_ptr<KSMultipleRep> newMultipleRep(const KSFileRepList& reps);
    virtual QString userNameForID(int id) const { return QString(); }
    virtual QString groupNameForID(int id) const { return QString(); }
    int checkLinkFor(KSFileRep* rep) override { return 0; }
    // The start-up work: connect, test the host, find the home directory and make rootRep
    // and homeDirectoryRep. Progress and failure text go into message. Runs on a worker.
    virtual int loadHomeDirectory(QString& message) { return 0; }
    // Empty here; a back-end drops what it knows of the host.
    virtual void reinitFileSystem() {}
    // Re-checks modification dates (the local file system); nothing here.
    virtual void invalidateModifiedReps(const KSFileRepList& reps) {}

    // --- Launchers: non-zero when the work started and its completion will reach the
    // rep's operationFinished(), zero when nothing was started -------------------------
    virtual int validateDirectory(KSFileRep* rep, const QString& key, int op) { return 0; }
    virtual int changeName(KSFileRep* rep, const QString& newName, const QString& key) { return 0; }
    virtual int setPerms(int permissions, KSFileRep* rep, bool recursive, int changedFlag, bool directories,
                         bool files, const QString& key)
    {
        return 0;
    }
    virtual int getSizeInfoFor(KSFileRep* rep, const QString& key) { return 0; }
    virtual int setGroup(const QString& group, KSFileRep* rep, const QString& key) { return 0; }
    virtual int getFileSystemInfoFor(KSFileRep* rep, const QString& key) { return 0; }
    virtual int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key) { return 0; }
    virtual int localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key) { return 0; }
    virtual int remoteToLocal(KSFileRep* source, KSFileRep* targetRep, int op, const QString& key) { return 2; }
    virtual int remoteToRemoteStart(KSFileRep* source, KSFileRep* into, const QString& key) { return 0; }
    virtual int concludeRemoteToLocal(OpObjectProtocol* opObject, int op) { return 2; }
    virtual int concludeLocalToRemote(OpObjectProtocol* opObject, int op) { return 2; }
    virtual int concludeRemoteToRemote(OpObjectProtocol* opObject, int op) { return 2; }

    // The launcher for a drop of source on the target directory of this file system.
    int remoteCopyRep(KSFileRep* source, KSFileRep* target, int mode, int op, const QString& key);
    // Fetches a remote document into the local path for opening (code 44).
    int openRemoteDocument(KSFileRep* rep, const QString& localPath, const QString& key);

    // --- Paths and reps ----------------------------------------------------------------
    // The directory rep of a path; missing directories (and their missing ancestors) are
    // made as stale reps. Never a file rep; null for an empty path or without a root.
    KSFileRepPtr directoryForPath(const QString& path);
    // The rep reached from the root by name, or null.
    KSFileRepPtr _directoryForPath(const QString& path) const;
    // The rep of a viewer's saved state ("RepFullPath", "RepType").
    KSFileRepPtr repFromDict(const QVariantMap& dict);
    virtual bool isRootPath(const QString& path) const { return path == m_separatorString; }
    const KSFileRepPtr& rootRep() const { return m_rootRep; }
    void setRootRep(const KSFileRepPtr& rep) { m_rootRep = rep; }
    const KSFileRepPtr& homeDirectoryRep() const { return m_homeDirectoryRep; }
    // Also marks the rep as the home directory (type 2).
    void setHomeDirectoryRep(const KSFileRepPtr& rep);
    // The home directory in home-only mode, else the root.
    KSFileRepPtr viewerRootRep() const;
    // Every ancestor of the home directory gets status 4 (shown, never loaded).
    void validateParentsOfHome();
    QChar separatorChar() const { return m_separatorChar; }
    void setSeparatorChar(QChar c) { m_separatorChar = c; }
    const QString& separatorString() const { return m_separatorString; }
    void setSeparatorString(const QString& s) { m_separatorString = s; }

    // --- Persistence -------------------------------------------------------------------
    const QVariantMap& userDict() const { return m_userDict; }
    // Takes the login dictionary; answers an error message ("No Host Name!", "No User
    // Name!") or an empty text.
    // Back-ends with settings of their own extend it.
    virtual QString setUserDict(const QVariantMap& dict);
    // The settings the connection document stores; empty without a home directory.
    virtual QVariantMap stateDict() const;
    // The whole document: the settings and, under "ViewerDisplayList", each viewer's layout
    // (its path, root, height, visible columns, origin and shelf), as saveState() writes it
    // and loadFromDict() restores it. Empty without a home directory.
    QVariantMap documentDict() const;
    // The document keys this file system writes only sometimes (a password, a port that may
    // be unset): saving drops these from the document on disk along with every key
    // documentDict() writes. Back-ends with optional keys of their own add them.
    virtual QStringList optionalDocumentKeys() const;
    // Writes the connection document; false when nothing was written. Keys of the document
    // on disk that this file system does not know (a newer release's, another page's) are
    // kept as they were.
    bool saveState();
    void loadDictValues(const QVariantMap& dict);
    // Applies the document's settings and restores (or makes) the viewers; false without a
    // home directory.
    virtual bool loadFromDict(const QVariantMap& dict);
    QString documentFilePath() const;

    // --- Start-up (operation 30) -------------------------------------------------------
    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override;
    // The start-up's completion (main thread).
    void operationFinished(const QString& key, const QVariant& data, int retCode) override;
    std::atomic<int>* statusAddress() override { return &m_loadStatus; }
    void deallocateHandle() override { m_loadStatus.store(0); }
    void reportProgress(int messageIndex, const QString& message) override;
    void addresses(int** messageIndex, double** totalBytes, int** percent, QString** fileName) override;
    QString promptSequence() const override { return m_promptSequence; }
    void setPromptSequence(const QString& s) { m_promptSequence = s; }
    int op() const override { return m_runningOp; }
    int loadStatus() const { return m_loadStatus.load(); }
    void setLoadStatus(int status) { m_loadStatus.store(status); }
    // The start-up's progress (read under the progress lock).
    int opMSGInd() const;
    QString progressString() const;

    // --- Viewers -----------------------------------------------------------------------
    void addViewer(const KSViewerPtr& viewer);
    // Closes the connection when the last viewer goes.
    void removeViewer(const KSViewerInterface* viewer);
    KSViewerPtr mainViewer() const;
    const QList<KSViewerPtr>& displayList() const { return m_displayList; }
    void updateViewers();
    void updateDisplaysFor(KSFileRep* rep);
    void duplicateCurrentViewer();
    void displayAvailSpace();
    void dragMenuCallBack(const QVariant& argument);
    KSFileRepList repsToCheckModified() const;

    // --- Running operations ------------------------------------------------------------
    void addOpCell(const KSProcessEntryPtr& cell);
    void removeOpCell(const KSProcessEntryPtr& cell);
    int numOps() const { return int(m_currentOps.size()); }
    const QList<KSProcessEntryPtr>& currentOps() const { return m_currentOps; }
    // Tells every viewer what runs: nothing, one operation's name, or a count.
    void displayMessage();
    QString operationsMessage() const;

    // --- Invalidation ------------------------------------------------------------------
    int invalidationTime() const { return m_invalidationTime; }
    // Minutes between invalidations (0 or less: none); restarts the timer when idle.
    void setInvalidationTime(int minutes);
    void restartTimer();
    void invalidateCaches();
    const QTimer* invalidationTimer() const { return m_invalidationTimer.get(); }
    bool canInvalidate() const { return m_canInvalidate; }
    // The value new file systems start with: the user default "InvalidationTime".
    static int defaultInvalidationTime();
    // Makes the rep's observer follow a new rep (G): stops observing oldRep's change
    // notification and starts observing rep's.
    void registerObserver(const void* observer, const KSGenericRep* rep, KSNotificationCenter::Callback callback,
                          const KSGenericRep* oldRep);

    // --- Volume information ------------------------------------------------------------
    void addFSInfo(const KSFSInfoPtr& info);
    void removeFSInfo(const KSFSInfoPtr& info);
    void invalidateFSInfo();
    void loadFsInfo();
    const QList<KSFSInfoPtr>& fsInfoObjects() const { return m_fsInfoObjects; }

    // --- Encodings ---------------------------------------------------------------------
    unsigned characterEncoding() const { return m_characterEncoding; }
    // 0 and numbers this build cannot convert become ISO Latin-1 (5).
    void setCharacterEncoding(unsigned encoding);
    // Lossy forms, for display: a character the host's encoding lacks becomes "?".
    QByteArray convertStringToExternalEncoding(const QString& text) const;
    QString convertStringFromExternalEncodingCString(const char* bytes, qsizetype length) const;
    QString externalStringFor(const QString& text) const;
    // Strict forms, for names that go to the host or come back: false with a message when a
    // name cannot be converted.
    bool convertStringToExternalEncoding(const QString& text, QByteArray* bytes, QString* error) const;
    bool convertStringFromExternalEncodingCString(const char* bytes, qsizetype length, QString* text,
                                                  QString* error) const;
    bool externalStringFor(const QString& text, QString* result, QString* error) const;

    // --- Temporary files ---------------------------------------------------------------
    // Queues a temporary file for removal (remote file systems; swept every 30 s).
    void removeTempFile(const QString& path);
    void _removeTempFiles();
    const QStringList& tempFiles() const { return m_tempFiles; }
    const QTimer* removeFileTimer() const { return m_removeFileTimer.get(); }

    // --- Closing -----------------------------------------------------------------------
    // Remote file systems also close their connection handles first.
    virtual void closeConnection();
    // Waits (2 s steps) until no operation runs, then has the application free the
    // document 2 s later.
    void closeLoop();
    bool isClosing() const { return m_closing; }

    // --- Users and groups --------------------------------------------------------------
    // The names of groups(), built once on first use.
    const QStringList& namedGroups() const;
    const QList<int>& groups() const { return m_groups; }
    void setGroups(const QList<int>& groups);

    // --- Local tools (class defaults found on PATH) -----------------------------------
    static QString defaultLocalCompressPath();
    static QString defaultLocalUncompressPath();
    static QString defaultLocalArchiverPath();

    // --- Plain fields ------------------------------------------------------------------
    const QVariantMap& configDict() const { return m_configDict; }
    void setConfigDict(const QVariantMap& d) { m_configDict = d; }
    QVariantMap& fsDict() { return m_fsDict; }
    void setFsDict(const QVariantMap& d) { m_fsDict = d; }
    QHash<int, QString>& resolvedUserNames() { return m_resolvedUserNames; }
    QHash<int, QString>& resolvedGroupNames() { return m_resolvedGroupNames; }

    const QString& localArchiverPath() const { return m_localArchiverPath; }
    void setLocalArchiverPath(const QString& s) { m_localArchiverPath = s; }
    const QString& localArchiveFlags() const { return m_localArchiveFlags; }
    void setLocalArchiveFlags(const QString& s) { m_localArchiveFlags = s; }
    const QString& localArchiveCopyLinkFlags() const { return m_localArchiveCopyLinkFlags; }
    void setLocalArchiveCopyLinkFlags(const QString& s) { m_localArchiveCopyLinkFlags = s; }
    const QString& localUnarchiveFlags() const { return m_localUnarchiveFlags; }
    void setLocalUnarchiveFlags(const QString& s) { m_localUnarchiveFlags = s; }
    const QString& localCompressPath() const { return m_localCompressPath; }
    void setLocalCompressPath(const QString& s) { m_localCompressPath = s; }
    const QString& localUncompressPath() const { return m_localUncompressPath; }
    void setLocalUncompressPath(const QString& s) { m_localUncompressPath = s; }
    const QString& localCatPath() const { return m_localCatPath; }
    void setLocalCatPath(const QString& s) { m_localCatPath = s; }

    bool isAnonymous() const { return m_isAnonymous; }
    void setIsAnonymous(bool f) { m_isAnonymous = f; }
    unsigned blockSize() const { return m_blockSize; }
    void setBlockSize(unsigned s) { m_blockSize = s; }
    unsigned dirBlockSize() const { return m_dirBlockSize; }
    void setDirBlockSize(unsigned s) { m_dirBlockSize = s; }
    const QString& homePath() const { return m_homePath; }
    void setHomePath(const QString& s) { m_homePath = s; }
    const QString& tmpDir() const { return m_tmpDir; }
    void setTmpDir(const QString& s) { m_tmpDir = s; }

    const QString& archiverPath() const { return m_archiverPath; }
    void setArchiverPath(const QString& s) { m_archiverPath = s; }
    const QString& archiveFlags() const { return m_archiveFlags; }
    void setArchiveFlags(const QString& s) { m_archiveFlags = s; }
    const QString& archiveCopyLinkFlags() const { return m_archiveCopyLinkFlags; }
    void setArchiveCopyLinkFlags(const QString& s) { m_archiveCopyLinkFlags = s; }
    const QString& unarchiveFlags() const { return m_unarchiveFlags; }
    void setUnarchiveFlags(const QString& s) { m_unarchiveFlags = s; }
    virtual QString compressPath() const { return m_compressPath; }
    void setCompressPath(const QString& s) { m_compressPath = s; }
    virtual QString uncompressPath() const { return m_uncompressPath; }
    void setUncompressPath(const QString& s) { m_uncompressPath = s; }

    const QString& KSDocumentID() const { return m_documentID; }
    void setKSDocumentID(const QString& s) { m_documentID = s; }
    virtual QString remoteHostName() const { return m_remoteHostName; }
    void setRemoteHostName(const QString& s) { m_remoteHostName = s; }
    virtual QString remoteUserName() const { return m_remoteUserName; }
    void setRemoteUserName(const QString& s) { m_remoteUserName = s; }
    virtual QString remotePassword() const { return m_remotePassword; }
    // The password is registered with the log so that it never appears in a line.
    void setRemotePassword(const QString& s);

    bool autoOpen() const { return m_autoOpen; }
    void setAutoOpen(bool f) { m_autoOpen = f; }
    bool invalidatesAllFiles() const { return m_invalidatesAllFiles; }
    void setInvalidatesAllFiles(bool f) { m_invalidatesAllFiles = f; }
    bool memorySave() const { return m_memorySave; }
    void setMemorySave(bool f) { m_memorySave = f; }
    bool homeOnly() const { return m_homeOnly; }
    void setHomeOnly(bool f) { m_homeOnly = f; }
    bool monitoresDocs() const { return m_monitoresDocs; }
    void setMonitoresDocs(bool f) { m_monitoresDocs = f; }
    bool isEditing() const { return m_isEditing; }
    void setIsEditing(bool f) { m_isEditing = f; }
    bool chaseLinks() const { return m_chaseLinks; }
    void setChaseLinks(bool f) { m_chaseLinks = f; }
    bool savesPassword() const { return m_savesPassword; }
    void setSavesPassword(bool f) { m_savesPassword = f; }
    // Set while a shell connection is set up on a worker, read by the runs on others.
    bool commandEcho() const { return m_commandEcho.load(); }
    void setCommandEcho(bool f) { m_commandEcho.store(f); }
    const QString& protocolClassName() const { return m_protocolClassName; }
    void setProtocolClassName(const QString& s) { m_protocolClassName = s; }

    // Main thread: makes this file system the object of the start-up's process entry, so that
    // its kill button reaches it. Called by whoever registers the start-up, before it runs.
    void attachAsOperationObject(const QString& key);

private:
    void startTempFileTimer();
    void stopTimers();
    void failStartUp();
    void storeSavedPassword(const QString& documentPath) const;
    // dict over the document saved at path: the keys this file system owns are replaced or
    // dropped, the others stay.
    QVariantMap withUnknownKeysOf(const QString& path, const QVariantMap& dict) const;

    const int m_identity;
    // Queued main-thread calls hold it weakly, to learn whether the file system still lives.
    std::shared_ptr<int> m_lifeToken = std::make_shared<int>(0);

    QVariantMap m_configDict;
    QVariantMap m_fsDict;
    QHash<int, QString> m_resolvedUserNames;
    QHash<int, QString> m_resolvedGroupNames;
    QString m_separatorString = QStringLiteral("\\");
    QString m_localArchiverPath;
    QString m_localArchiveFlags = QStringLiteral("cpf");
    QString m_localArchiveCopyLinkFlags = QStringLiteral("chpf");
    QString m_localUnarchiveFlags = QStringLiteral("xpf");
    QString m_localCompressPath;
    QString m_localUncompressPath;
    QString m_localCatPath;
    QList<KSViewerPtr> m_displayList;
    QList<KSFSInfoPtr> m_fsInfoObjects;
    KSFileRepPtr m_homeDirectoryRep;
    KSFileRepPtr m_rootRep;
    QList<int> m_groups;
    mutable QStringList m_namedGroups;
    mutable bool m_namedGroupsBuilt = false;
    bool m_isAnonymous = false;
    unsigned m_blockSize = 1024;
    unsigned m_dirBlockSize = 1024;
    QList<KSProcessEntryPtr> m_currentOps;
    QString m_homePath;
    QString m_tmpDir;
    QString m_archiverPath;
    QString m_archiveFlags;
    QString m_archiveCopyLinkFlags;
    QString m_unarchiveFlags;
    QString m_compressPath;
    QString m_uncompressPath;
    QString m_documentID;
    QString m_remoteHostName;
    QString m_remoteUserName;
    QString m_remotePassword;
    bool m_autoOpen = false;
    bool m_invalidatesAllFiles = false;
    bool m_memorySave = false;
    bool m_homeOnly = false;
    bool m_canInvalidate = false;
    bool m_monitoresDocs = true;
    bool m_isEditing = false;
    bool m_chaseLinks = false;
    std::atomic<int> m_loadStatus{1};
    int m_invalidationTime;
    bool m_savesPassword = false;
    std::atomic<bool> m_commandEcho{false};
    std::unique_ptr<QTimer> m_invalidationTimer;
    QVariantMap m_userDict;
    unsigned m_characterEncoding = 5;
    QStringList m_tempFiles;
    std::unique_ptr<QTimer> m_removeFileTimer;
    QString m_promptSequence;
    QString m_stringArg;
    int m_opMSGInd = -1;
    QString m_protocolClassName;
    QChar m_separatorChar = QLatin1Char('\\');
    int m_runningOp = 0;
    bool m_closing = false;
    // The user was told that the keyring refused this connection's password.
    mutable bool m_passwordRefusalShown = false;
};
