#pragma once

#include "local/KSAccountNames.h"
#include "local/KSMountTable.h"
#include "local/KSVolumeKind.h"
#include "model/KSFileSystemRep.h"
#include "model/KSKnownConnections.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// The local disks: one tree from "/" whose root is named after the host. Mount points take
// the part of drives: each carries a drive-type code (13 hard disk, 11 CD-ROM, 12 removable,
// 14 remote, 15 floppy) and its own volume information. Directories are read synchronously
// on the main thread. A repeating 30-second refresh reads the mount table again (mounts and
// unmounts are noticed within one tick) and marks stale every shown directory whose
// modification date changed, so that the viewers read only those again.
class KSLocalFileSystemRep : public KSFileSystemRep {
public:
    static constexpr int kRefreshIntervalMs = 30 * 1000;

    KSLocalFileSystemRep();
    ~KSLocalFileSystemRep() override;

    // --- Class-level answers -----------------------------------------------------------
    QString protocolName() const override { return KSKnownConnection::LocalFileViewerName; }
    QString remoteHostName() const override { return KSKnownConnection::LocalFileViewerName; }
    QString remoteUserName() const override { return QString(); }
    QString remotePassword() const override { return QString(); }
    bool isLocal() const override { return true; }
    bool isRootPath(const QString&) const override { return false; }
    QString compressPath() const override { return localCompressPath(); }
    QString uncompressPath() const override { return localUncompressPath(); }
    KSFileRepPtr newDirectoryRep(const QString& name) override;
    std::shared_ptr<KSMultipleRep> newMultipleRep(const KSFileRepList& reps) override;
    // The shared local connection preferences (KSLocalConnPrefManager).
    KSPreferenceManagerInterface* prefManager() const override;
    QString userNameForID(int id) const override;
    QString groupNameForID(int id) const override;

    // --- Start-up ----------------------------------------------------------------------
    // Makes the root and the home directory and reads the mount table; always answers 1.
    // Runs synchronously (the local viewer is created and loaded at once).
    int loadHomeDirectory(QString& message) override;
    // The root: a directory rep named after the host, full path "/".
    void allocateRootRep();
    // The ids of the current user's groups (the process's supplementary groups and its own).
    static QList<int> groupsForCurrentUser();

    // --- Loading -------------------------------------------------------------------------
    // Reads the directory at once and ends its process entry; answers 1.
    int validateDirectory(KSFileRep* rep, const QString& key, int op) override;
    // The rep of the folder at the absolute path, read now; none when no rep can stand for
    // the path. A folder that cannot be read is answered with its status saying so.
    KSFileRepPtr readFolder(const QString& path);
    // The rep of the existing entry at the absolute path, read from its folder; a folder
    // (not a link to one) comes with every folder below it read as well, links not
    // followed, so that a walk over it finds all its entries. None when nothing is there.
    KSFileRepPtr readEntryWithTree(const QString& path);

    // --- File operations: each starts one KSLocalConnection in the background -----------
    int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key) override;
    int localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key) override;
    int changeName(KSFileRep* rep, const QString& newName, const QString& key) override;
    int setGroup(const QString& group, KSFileRep* rep, const QString& key) override;
    int setPerms(int permissions, KSFileRep* rep, bool recursive, int changedFlag, bool directories, bool files,
                 const QString& key) override;
    int getSizeInfoFor(KSFileRep* rep, const QString& key) override;

    // --- Volumes -------------------------------------------------------------------------
    // Reads the mount table again: new mount points get their type and volume information,
    // gone ones lose them, present ones query their free space again. After the first pass
    // a change makes the viewers show everything anew. Answers whether anything changed.
    bool setMountPaths();
    // The kind of the volume mounted at the path; not a volume when nothing is mounted there.
    KSVolumeKind volumeKindForPath(const QString& path) const;
    const QHash<QString, KSVolumeKind>& mountDict() const { return m_mountDict; }
    // Gives the directory the type and volume information its path calls for (a mount point
    // or not). The root and the home directory keep their own types.
    void applyVolumeState(KSFileRep* rep);
    // The same for a rep whose path is given (a new entry not yet in its directory).
    void applyVolumeState(KSFileRep* rep, const QString& path);
    // Whether a mount point lies directly in the directory at the path.
    bool hasMountPointsIn(const QString& directoryPath) const;
    // Where the mount table comes from (the kernel's by default).
    void setMountTableSource(KSMountTableSource source);
    void setRemovableProbe(KSVolumeKind::RemovableProbe probe);
    // The reps of the removable media mounted now.
    KSFileRepList removableMediaReps();
    // Removable media (CD-ROM, removable disk, floppy) are offered to the main viewer's
    // shelf as soon as they are mounted, and again when a saved document is restored.
    void offerToShelf(const KSFileRepPtr& rep);

    // --- Restoring a saved document -----------------------------------------------------
    // Reads the mount table first, restores the viewers, shows the free space and offers
    // every mounted removable medium to the main viewer's shelf.
    bool loadFromDict(const QVariantMap& dict) override;

    // --- Refresh -------------------------------------------------------------------------
    // (Re)starts the repeating 30-second refresh (on the main loop, also when asked from a
    // worker).
    void restartRefreshTimer();
    const QTimer* refreshTimer() const { return m_refreshTimer.get(); }
    // One tick of the refresh: nothing while a name is edited or operations run; else the
    // mount table, then the changed directories among those the viewers show.
    void checkForChanges();
    // Marks each rep whose modification date on disk differs from the one it was read with
    // stale (it and its parent), and redisplays it, so that the viewers read it again.
    void invalidateModifiedReps(const KSFileRepList& reps) override;

    void closeConnection() override;

    KSAccountNames& accountNames() const { return m_accountNames; }

private:
    void attachVolume(KSFileRep* rep, const KSVolumeKind& kind);
    void detachVolume(KSFileRep* rep);
    bool keepsOwnType(const KSFileRep* rep) const;

    QHash<QString, KSVolumeKind> m_mountDict;
    KSMountTableSource m_mountSource;
    KSVolumeKind::RemovableProbe m_removableProbe;
    std::unique_ptr<QTimer> m_refreshTimer;
    mutable KSAccountNames m_accountNames;
    bool m_mountsRead = false;
    // Calls queued to the main loop hold it weakly, to learn whether the file system lives.
    std::shared_ptr<int> m_lifeToken = std::make_shared<int>(0);
};
