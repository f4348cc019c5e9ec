#pragma once

#include "model/KSCodes.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

// One file or directory of a file system. A directory owns its children in a table keyed
// by name; each child points back to its parent without owning it (the pointer is cleared
// whenever the child leaves the table, so it never outlives the parent). A directory of
// 100,000 entries is ordinary, so a rep keeps only what every entry needs inline; the
// fields few reps use (link target, creation date, volume information, cached icons) live
// in a block made on first use.
//
// Operations are started from a rep (KSFileRep_operations.cpp) and end in its
// operationFinished() (KSFileRep_completion.cpp): warnings for failures, refreshing the
// directories and volumes concerned, the two phases of transfers, then the generic
// completion of KSGenericRep.
class KSFileRep : public KSGenericRep {
public:
    // A rep of the given type and name with status 1 (initWithFileType:).
    KSFileRep(int fileType, const QString& filename, KSFileSystemRep* fsRep);
    ~KSFileRep() override;

    // A new rep as listings and file systems make them: size unknown, status -1 without
    // notification (so a file rep, which is never stale, stays at 1).
    static KSFileRepPtr newWithType(int fileType, const QString& filename, KSFileSystemRep* fsRep);
    template <class T, class... Args>
    static std::shared_ptr<T> make(int fileType, const QString& filename, KSFileSystemRep* fsRep, Args&&... args)
    {
        auto rep = std::make_shared<T>(fileType, filename, fsRep, std::forward<Args>(args)...);
        rep->setRepStatus(KSRepStatus::Stale, false);
        return rep;
    }
    // A new rep of this rep's own class (used where a missing child must be made).
    virtual KSFileRepPtr newRepOfSameClass(int fileType, const QString& filename) const;

    // --- The tree ---------------------------------------------------------------------
    virtual KSFileRep* parent() const { return m_parent; }
    void setParent(KSFileRep* parent) { m_parent = parent; }
    // Stores the child under its name (replacing and detaching a previous child of that
    // name) and makes this rep its parent. A child without a name is refused.
    bool addFileRep(const KSFileRepPtr& child);
    // Removes the child from the table (when it is the entry under its name) and detaches it.
    void removeRep(const KSFileRep* child);
    KSFileRepPtr fileWithName(const QString& name) const;
    bool hasFileRep(const KSFileRep* rep) const;
    // The children (for a selection: the selected reps).
    virtual KSFileRepList fileEnumerator() const;
    KSFileRepList fileArray() const;
    const KSFileTable& fileDict() const { return m_fileDict; }
    qsizetype childCount() const { return m_fileDict.size(); }
    // Replaces the child table. When the new table is smaller, every old entry whose name is
    // missing from it is marked deleted over its subtree (announced only on the main thread).
    // May be called from a listing's worker thread. entriesPointHere: every entry's parent
    // is this rep already (a listing sets it as it makes each entry).
    void setFileDict(KSFileTable table, bool entriesPointHere = false);
    // Marks the subtree deleted and drops its volume information from the file system.
    virtual void deleteSelf();
    // This rep when it is a directory that is not shown as a package, else its parent.
    KSFileRep* directoryAncestor();
    QString fullPath() const override;
    // The link target resolved against the directory path ("./x", "../x"); null without one.
    QString fullLinkPath(const QString& directoryPath) const;
    bool isRoot() const;
    virtual bool isLocal() const { return false; }

    // --- Predicates ---------------------------------------------------------------------
    bool isFile() const { return KSFileType::isFile(m_fileType); }
    virtual bool isDirectory() const { return KSFileType::isDirectory(m_fileType); }
    bool isSpecial() const { return KSFileType::isSpecial(m_fileType); }
    virtual bool isMultiple() const { return false; }
    bool isFilePackage() const { return m_filePackage > 0; }
    bool isUnknownLink() const { return m_fileType == KSFileType::UnknownLink; }
    bool isLink() const;
    virtual bool isReadable() const;
    virtual bool isWritable() const;
    bool isExecutable() const { return m_fileType == KSFileType::Executable; }
    virtual bool isOpenable() const;
    bool isRemovable() const { return KSFileType::isRemovable(m_fileType); }
    virtual bool isLoadable() const;
    bool isValid() const { return repStatus() > KSRepStatus::Unreadable; }
    bool isDeleted() const { return repStatus() == KSRepStatus::Deleted; }
    // 0; the back-ends check on the host.
    virtual int validateExistence() { return 0; }

    // --- Status -------------------------------------------------------------------------
    void setRepStatus(int status) override { setRepStatus(status, true); }
    // Sets the status; a rep that is not a directory is never stale or loading (such a
    // status becomes 1). With shouldNotify set, 1, 2 and values below -1 are announced.
    virtual void setRepStatus(int status, bool shouldNotify);
    // Sets a status over the subtree, entries before their directory. Files are changed only
    // by -5. needPruning is accepted for the callers' sake and has no effect.
    virtual void recursiveStatus(int status, bool needPruning, bool shouldNotify);
    // Marks a known, failed or unreadable rep stale over its subtree; stale, loading,
    // deleted and new reps are left alone.
    virtual void invalidateStatus();
    // Marks the rep and its parent stale and redraws the viewers showing it.
    void reloadSelf();
    // Sets the status a failed listing's error text calls for. May run on a worker thread.
    void setFailureStatus(const QString& errorText);
    // The same with the status already decided (-2, -4 or -5): for a back-end that knows
    // better than the text's words what went wrong.
    void setFailureStatusTo(int status);
    // -2 for an "unreadable" text, -5 for a "does not exist" text, else 0.
    int errorStatusForString(const QString& errorText) const;
    // Starts loading a stale directory: 1 for files, 0 when nothing was to be done or the
    // load runs, -1 when the load could not be started.
    virtual int validate();
    // One step of the loading animation (while the status is 17).
    void animateIcon();
    void resetFlags();
    QString errorMessage() const { return QString(); }
    const QStringList& unreadableStrings() const override;
    const QStringList& nonexistStrings() const override;
    // "KS_ANIMATE_%d" with the identity number.
    QString animationNotificationName() const;

    // --- Operations (each answers at once; the result arrives in operationFinished) -----
    // Whether the work was started: false when the process panel refused the operation,
    // the user declined, or nothing was to be done. A launcher that starts nothing closes
    // the process entry at once with result 1.
    bool changeNameTo(const QString& newName);
    bool setPerms(int permissions, bool recursive, int changedFlag, bool directories, bool files);
    bool setGroup(const QString& group);
    virtual bool getSizeInfo();
    // A file operation (copy, move, link, delete, compress, duplicate, new folder or file,
    // ...) with this rep as target and source as what it works on (this rep without one).
    // Deleting asks first. A source viewer is told of the finished operation.
    bool fileOp(int op, const KSFileRepPtr& source);
    bool fileOp(int op, const KSFileRepPtr& source, const KSViewerPtr& sourceViewer);
    // A rep of another viewer dropped on this directory: copy within the local disks (14),
    // upload (41), download (39) or a copy between two hosts (48).
    bool remoteFileDropped(const KSFileRepPtr& source, int mode);
    // The transfer code a drop of source on this rep starts.
    int dropOperationFor(const KSFileRep& source) const;
    // Local paths dropped from outside on this rep, or (code 46) a monitored document's
    // local copy saved back onto this remote rep.
    bool copyLocalPath(const QStringList& paths, int op);
    // Hands the document to the document monitor after the checks; answers whether it was
    // opened.
    virtual bool openDocument();

    // The completion: the per-operation handling, then the generic completion.
    void operationFinished(const QString& key, const QVariant& data, int retCode) override;

    // The placeholder a new folder (19), new file (36) or duplicate (18) shows until the
    // directory is listed again: status 1, already in its directory. Null for other codes.
    KSFileRepPtr setupForFileOp(int op, const KSFileRepPtr& source, QVariantMap& infoDict);
    // A rename ended: the rep takes the new name under its parent.
    void changeNameFinished(const KSProcessEntry& cell);
    // The reps of this rep (the selection, or the rep itself) that operation op may copy,
    // move or link into target after asking about names that exist there; nullopt when the
    // user stopped the operation or could not be asked.
    std::optional<KSFileRepList> assembleFilesForOp(int op, const KSFileRep* target, const QString& key);
    // The command-line names of those reps, or a null text when none remain.
    QString assembleFileNamesForOp(int op, const KSFileRep* target, const QString& key);

    // --- Sizes --------------------------------------------------------------------------
    virtual QString sizeString();
    virtual QString directorySizeString(double size) const;
    static QString stringForSize(double size, double divisor);
    static QString stringForSize(double size) { return stringForSize(size, 1024.0); }
    // -1 unless the rep is known; else the sum of the entries' sizes, -1 if any stays unknown.
    double _recursiveSize() const;
    virtual int fileCount() const { return 1; }

    // --- Names --------------------------------------------------------------------------
    // "CopyOf" + name, whether or not that name exists.
    QString duplicateName() const;
    // (name, duplicate name); a selection answers the pairs of all selected reps.
    virtual QStringList duplicateNameList() const;
    // base, else base1, base2, ... : the first that names no child of dir.
    static QString newNameForBase(const QString& base, const KSFileRep* dir);
    // The name as the host spells it (lossy where the host's encoding lacks a character).
    QString filenameInExternalEncoding() const;
    // The name used on a command line.
    virtual QString opfilename() const { return m_filename; }
    virtual QStringList fileNameArray() const;
    virtual KSFileRepList assembleFiles();
    QString assembleFileNames();
    // The reps' command-line names, each preceded by one space.
    static QString assembleFileNames(const KSFileRepList& reps);

    // "RepFullPath" and "RepType" ("YES" for a directory): how a viewer remembers a rep.
    virtual QVariantMap stateDict() const;

    // --- Volume information -------------------------------------------------------------
    // The free-space text of this rep's volume (its own, else its parent's); null at the top.
    QString availSpace() const;
    void invalidateFSInfo();

    // --- Icon names (the GUI turns them into images) -----------------------------------
    static QString iconNameForType(int fileType);
    static QString openIconNameForType(int fileType);

    // --- Fields -------------------------------------------------------------------------
    const QString& filename() const { return m_filename; }
    void setFilename(const QString& name) { m_filename = name; }
    const QString& fileOwner() const { return m_fileOwner; }
    void setFileOwner(const QString& owner) { m_fileOwner = owner; }
    void setFileOwner(QString&& owner) { m_fileOwner = std::move(owner); }
    const QString& fileGroup() const { return m_fileGroup; }
    void setFileGroup(const QString& group) { m_fileGroup = group; }
    void setFileGroup(QString&& group) { m_fileGroup = std::move(group); }
    const QString& linkTo() const;
    void setLinkTo(const QString& target);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime& date);
    const QDateTime& modifyDate() const { return m_modifyDate; }
    void setModifyDate(const QDateTime& date) { m_modifyDate = date; }
    KSFSInfoPtr fsInfo() const;
    void setFsInfo(const KSFSInfoPtr& info);
    KSImagePtr fileIcon() const;
    void setFileIcon(const KSImagePtr& icon);
    KSImagePtr altFileIcon() const;
    void setAltFileIcon(const KSImagePtr& icon);
    int fileType() const { return m_fileType; }
    void setFileType(int type) { m_fileType = type; }
    int filePackage() const { return m_filePackage; }
    void setFilePackage(int package) { m_filePackage = qint8(package); }
    int permissions() const { return m_permissions; }
    void setPermissions(int permissions) { m_permissions = quint16(permissions & 07777); }
    int animationState() const { return m_animationState; }
    void setAnimationState(int state) { m_animationState = quint8(state & 3); }
    bool isUpperAscii() const { return m_isUpperAscii; }
    void setIsUpperAscii(bool flag) { m_isUpperAscii = flag; }
    bool isForeign() const { return m_isForeign; }
    // Whether the last load of this folder was killed before its listing came (its status is
    // then FailedFatally): a viewer says so rather than showing an empty folder. Any later
    // status clears it.
    bool loadWasStopped() const { return m_loadStopped; }
    void setIsForeign(bool flag) { m_isForeign = flag; }
    double fSize() const { return m_fSize; }
    void setFSize(double size) { m_fSize = size; }

protected:
    // Starts the load operation op (a directory or a link's target): status 17 (announced
    // when notifyLoading), a process entry, the loading animation and the file system's
    // launcher. 0 when the load runs or already ran; -1 when the launcher started nothing,
    // which closes the entry and leaves the rep stale.
    int startLoad(int op, bool notifyLoading);
    // The table key of a child's name (exact names here).
    virtual QString tableKey(const QString& name) const { return name; }
    QChar separatorChar() const;
    QString separatorString() const;
    // The ancestors, nearest first; stops at a rep that is its own parent.
    template <class F> void forEachAncestor(F f) const
    {
        const KSFileRep* previous = this;
        for (KSFileRep* p = parent(); p && p != previous; previous = p, p = p->parent())
            f(p);
    }

private:
    // How the completion goes on after the handling of one operation code.
    enum class CompletionStep { FollowUp, EndEntry, TransferContinues };
    // What the handling of one operation code asks of the end of the completion.
    struct FollowUp {
        KSFileRepPtr refreshRep;
        bool refreshVolume = false;
        bool beep = false;
    };
    CompletionStep handleCompletion(KSProcessEntry& cell, const QVariant& data, int retCode, FollowUp& followUp);
    CompletionStep checkingPhaseFinished(KSProcessEntry& cell, int retCode);
    bool prepareSaveBack(KSProcessEntry& cell);
    void warnAboutFailure(const QString& key, int code, const QVariant& data) const;
    QString failureText(const QVariant& data) const;
    // Closes the entry at once when the launcher started nothing; answers whether it did.
    bool startedOrClosed(const QString& key, int launcherAnswer);
    bool confirmDestroy(const KSFileRep& doomed) const;
    // The question asked before doomed is destroyed.
    static QString destroyQuestion(const KSFileRep& doomed);

    struct Extras;
    Extras& extras();
    void dropFileIcon();
    void detachChild(const KSFileRepPtr& child);
    void scheduleAnimation();

    KSFileRep* m_parent = nullptr;
    KSFileTable m_fileDict;
    QString m_filename;
    QString m_fileOwner;
    QString m_fileGroup;
    QDateTime m_modifyDate;
    double m_fSize = -1;
    std::unique_ptr<Extras> m_extras;
    int m_fileType;
    quint16 m_permissions = 0;
    qint8 m_filePackage = 0;
    quint8 m_animationState = 0;
};
