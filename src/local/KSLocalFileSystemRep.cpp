/*
 * Keeps the tree of local directories in step with the disks and the mount table.
 * loadHomeDirectory builds the root and the home directory, then starts a timer whose ticks run
 * checkForChanges: first the mounts are read again, then reps whose date on disk differs are
 * reloaded. setMountPaths compares a fresh table with m_mountDict, and attachVolume and
 * detachVolume carry the difference over to the reps in the tree. A root must exist before a path
 * can be looked up, so loadHomeDirectory and readFolder see to it first. File operations are
 * handed on to KSLocalConnection.
 */
#include "local/KSLocalFileSystemRep.h"

#include "local/KSLocalConnPrefManager.h"
#include "local/KSLocalConnection.h"
#include "local/KSLocalDirRep.h"
#include "local/KSLocalFSInfo.h"
#include "local/KSLocalMultipleRep.h"
#include "model/KSViewerInterface.h"
#include "model/KSCodes.h"
#include "model/KSFSInfo.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool isDriveType(int type)
{
    // The drive codes form one run of numbers between these two ends. A drive code outside the run
    // would not be turned back into a plain directory by detachVolume.
    return type >= KSFileType::CDROM && type <= KSFileType::FATDisk;
}

} // namespace

KSLocalFileSystemRep::KSLocalFileSystemRep()
    : m_mountSource(&KSMountTable::read)
    , m_removableProbe(&KSVolumeKind::blockDeviceIsRemovable)
{
    setSeparatorString(QStringLiteral("/"));
    setSeparatorChar(QLatin1Char('/'));
    setInvalidatesAllFiles(false);
    setMemorySave(false);
    // The local disks have their own refresh; the cache invalidation time of remote hosts
    // does not apply. Setting it to none also lets the refresh run while no operation does.
    setInvalidationTime(0);
}

KSLocalFileSystemRep::~KSLocalFileSystemRep()
{
    // The timer's callback holds a bare this, so no tick may come once destruction has begun.
    if (m_refreshTimer)
        m_refreshTimer->stop();
}

KSPreferenceManagerInterface* KSLocalFileSystemRep::prefManager() const
{
    return &KSLocalConnPrefManager::connPrefManager();
}

KSFileRepPtr KSLocalFileSystemRep::newDirectoryRep(const QString& name)
{
    return KSLocalFileRep::newLocalRep(KSFileType::Directory, name, this);
}

std::shared_ptr<KSMultipleRep> KSLocalFileSystemRep::newMultipleRep(const KSFileRepList& reps)
{
    return KSLocalMultipleRep::newWithReps(reps, this);
}

QString KSLocalFileSystemRep::userNameForID(int id) const { return m_accountNames.userName(uid_t(id)); }

QString KSLocalFileSystemRep::groupNameForID(int id) const { return m_accountNames.groupName(gid_t(id)); }

// --- Start-up ---------------------------------------------------------------------------

void KSLocalFileSystemRep::allocateRootRep()
{
    QString host = QSysInfo::machineHostName();
    // The root is shown under this name, so an empty host name needs a substitute.
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    setRootRep(KSLocalFileRep::newLocalRep(KSFileType::Directory, host, this));
    // Comes after setRootRep, because setMountPaths looks mount points up in the tree and gives
    // the root the volume mounted on "/".
    setMountPaths();
}

QList<int> KSLocalFileSystemRep::groupsForCurrentUser()
{
    QList<int> ids;
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        // The first call, with size 0, only counts. Should this second one fail it gives -1, and
        // the loop then adds nothing.
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            ids.append(int(groups[size_t(i)]));
    }
    // POSIX leaves it open whether getgroups reports the effective group, so it is put in front
    // when the list lacks it.
    const int own = int(getegid());
    if (!ids.contains(own))
        ids.prepend(own);
    return ids;
}

int KSLocalFileSystemRep::loadHomeDirectory(QString& message)
{
    allocateRootRep();
    const QString home = QDir::cleanPath(QDir::homePath());
    setHomePath(home);
    setHomeDirectoryRep(directoryForPath(home));
    setGroups(groupsForCurrentUser());
    restartRefreshTimer();
    message.clear();
    return 1;
}

// --- Loading ----------------------------------------------------------------------------

int KSLocalFileSystemRep::validateDirectory(KSFileRep* rep, const QString& key, int op)
{
    // The read folder is announced by the completion below, once.
    if (auto* directory = dynamic_cast<KSLocalDirRep*>(rep))
        directory->reloadSelf(false);
    else if (auto* parent = rep ? dynamic_cast<KSLocalDirRep*>(rep->parent()) : nullptr)
        parent->reloadSelf(true);
    // The read is over: end its process entry with the rep's own completion.
    if (rep)
        rep->operationFinished(key, QVariant(), KSResultCode::Done);
    return 1;
}

KSFileRepPtr KSLocalFileSystemRep::readFolder(const QString& path)
{
    // A folder may be asked for before loadHomeDirectory has run. The root and the mount table are
    // then made here, but the refresh timer is not started.
    if (!rootRep())
        allocateRootRep();
    const KSFileRepPtr folder = directoryForPath(path);
    auto* directory = dynamic_cast<KSLocalDirRep*>(folder.get());
    if (!directory)
        return nullptr;
    directory->reloadSelf(false);
    return folder;
}

// For "/a/b" the folder "/a" is read and "b" is looked up in it. The path must not end in a slash,
// since QFileInfo then gives an empty file name.
KSFileRepPtr KSLocalFileSystemRep::readEntryWithTree(const QString& path)
{
    const QFileInfo info(path);
    const KSFileRepPtr parent = readFolder(info.absolutePath());
    const KSFileRepPtr entry = parent ? parent->fileWithName(info.fileName()) : nullptr;
    if (!entry || !entry->isDirectory() || entry->isLink())
        return entry;
    // The folders still to be read; links are never followed, so the walk ends.
    std::vector<KSFileRepPtr> pending{entry};
    while (!pending.empty()) {
        // Copied rather than referenced: pop_back destroys the stack's element, and the copy keeps
        // the rep alive while its children are walked.
        const KSFileRepPtr next = pending.back();
        pending.pop_back();
        auto* directory = dynamic_cast<KSLocalDirRep*>(next.get());
        if (!directory)
            continue;
        // The folder is read before its fileArray is walked, so the children pushed below are
        // those on disk now.
        directory->reloadSelf(false);
        for (const KSFileRepPtr& child : next->fileArray())
            if (child->isDirectory() && !child->isLink())
                pending.push_back(child);
    }
    return entry;
}

// --- Volumes ----------------------------------------------------------------------------

void KSLocalFileSystemRep::setMountTableSource(KSMountTableSource source)
{
    // An empty source falls back to the kernel's table, because setMountPaths calls m_mountSource
    // untested and calling an empty std::function throws.
    m_mountSource = source ? std::move(source) : KSMountTableSource(&KSMountTable::read);
}

void KSLocalFileSystemRep::setRemovableProbe(KSVolumeKind::RemovableProbe probe)
{
    // Takes effect at the next setMountPaths; kinds already in m_mountDict stay as they were
    // judged.
    m_removableProbe = std::move(probe);
}

KSVolumeKind KSLocalFileSystemRep::volumeKindForPath(const QString& path) const
{
    // The path must be spelled like the keys, which went through QDir::cleanPath: "/mnt/usb" is
    // found, "/mnt/usb/" is not. An unknown path gives a default kind.
    return m_mountDict.value(path);
}

// Tells which reps keep their type code when a volume comes or goes. A home directory that is
// itself a mount point still gets volume information, but its type stays.
bool KSLocalFileSystemRep::keepsOwnType(const KSFileRep* rep) const
{
    return rep->isRoot() || rep == homeDirectoryRep().get() || rep->fileType() == KSFileType::DirectoryLink;
}

void KSLocalFileSystemRep::attachVolume(KSFileRep* rep, const KSVolumeKind& kind)
{
    if (!keepsOwnType(rep))
        rep->setFileType(kind.typeCode);
    // Information already present is reused, so a volume that changes its kind on the same point
    // keeps one object. addFSInfo is therefore called again for an object it was given before.
    KSFSInfoPtr info = rep->fsInfo();
    if (!info) {
        info = KSLocalFSInfo::newWithSourceRep(rep);
        rep->setFsInfo(info);
    }
    info->setFsRep(this);
    info->setFsName(kind.name);
    addFSInfo(info);
}

void KSLocalFileSystemRep::detachVolume(KSFileRep* rep)
{
    // The local pointer keeps the information alive through these steps. Its source is cleared
    // because another holder may outlast the rep's own reference.
    if (KSFSInfoPtr info = rep->fsInfo()) {
        removeFSInfo(info);
        info->setSrcRep(nullptr);
        rep->setFsInfo(nullptr);
    }
    // Just the drive codes are reset, so the call changes no other directory type and may be made
    // for a directory that never carried a volume.
    if (!keepsOwnType(rep) && isDriveType(rep->fileType()))
        rep->setFileType(KSFileType::Directory);
}

bool KSLocalFileSystemRep::hasMountPointsIn(const QString& directoryPath) const
{
    // The added slash keeps "/mnt2" from matching "/mnt". For "/mnt", the point "/mnt/usb" counts,
    // while "/mnt/a/b" does not because another slash follows the prefix. For "/", the point "/"
    // itself is left out by the size test.
    const QString prefix = directoryPath.endsWith(QLatin1Char('/')) ? directoryPath : directoryPath + QLatin1Char('/');
    for (auto it = m_mountDict.cbegin(); it != m_mountDict.cend(); ++it) {
        const QString& point = it.key();
        if (point.size() > prefix.size() && point.startsWith(prefix) && point.indexOf(QLatin1Char('/'), prefix.size()) < 0)
            return true;
    }
    return false;
}

void KSLocalFileSystemRep::applyVolumeState(KSFileRep* rep)
{
    if (rep)
        applyVolumeState(rep, rep->fullPath());
}

void KSLocalFileSystemRep::applyVolumeState(KSFileRep* rep, const QString& path)
{
    if (!rep || !rep->isDirectory())
        return;
    if (rep->fileType() == KSFileType::DirectoryLink) {
        // A link is not the mount point, even when it leads to one.
        detachVolume(rep);
        return;
    }
    const KSVolumeKind kind = volumeKindForPath(path);
    if (kind.isVolume())
        attachVolume(rep, kind);
    else
        detachVolume(rep);
}

// Works in passes: build the new table, sort the differences into gone and added, store the table,
// then update the reps. A point whose kind changed counts as added and not as gone.
bool KSLocalFileSystemRep::setMountPaths()
{
    QHash<QString, KSVolumeKind> table;
    const KSMountEntryList entries = m_mountSource();
    for (const KSMountEntry& entry : entries) {
        // Cleaned so that the keys compare equal to the paths looked up later.
        const QString point = QDir::cleanPath(entry.mountPoint);
        const KSVolumeKind kind = KSVolumeKind::forMount({entry.device, point, entry.fsType}, m_removableProbe);
        if (kind.isVolume())
            table.insert(point, kind); // a later mount on the same point hides the earlier
        else
            table.remove(point);
    }

    QStringList gone;
    QStringList added;
    for (auto it = m_mountDict.cbegin(); it != m_mountDict.cend(); ++it) {
        if (!table.contains(it.key()))
            gone.append(it.key());
    }
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // An unknown point gives a default kind, which is no volume and so differs from what the
        // table holds. One comparison thus finds both new and changed mounts.
        if (m_mountDict.value(it.key()) != it.value())
            added.append(it.key());
    }
    const QHash<QString, KSVolumeKind> previous = m_mountDict;
    // Stored before any rep is touched, since applyVolumeState reads the kinds from m_mountDict.
    // The old table is kept for the free space pass below.
    m_mountDict = table;

    for (const QString& point : std::as_const(gone)) {
        if (KSLog::above(2))
            KSLog::line(2, "KSLocalFileSystemRep", "setMountPaths", QStringLiteral("unmounted %1").arg(point));
        if (KSFileRepPtr rep = _directoryForPath(point)) {
            detachVolume(rep.get());
            rep->invalidateStatus();
        }
    }
    for (const QString& point : std::as_const(added)) {
        if (KSLog::above(2))
            KSLog::line(2, "KSLocalFileSystemRep", "setMountPaths", QStringLiteral("mounted %1").arg(point));
        const KSVolumeKind kind = table.value(point);
        const bool removable = KSFileType::isRemovable(kind.typeCode);
        // Removable media are offered to the shelf, so their rep is made; other mount points
        // get their volume when their directory is reached.
        KSFileRepPtr rep = _directoryForPath(point);
        // On the first pass no rep is made and nothing is offered; loadFromDict offers the media
        // that are already mounted.
        if (!rep && removable && m_mountsRead && rootRep())
            rep = directoryForPath(point);
        // On Linux a mount point can also be a plain file, through a bind mount; such a point gets
        // no volume.
        if (!rep || !rep->isDirectory())
            continue;
        applyVolumeState(rep.get());
        rep->invalidateStatus();
        if (removable && m_mountsRead) {
            if (auto* directory = dynamic_cast<KSLocalDirRep*>(rep.get()))
                directory->validate(true);
            offerToShelf(rep);
        }
    }
    // The volumes that stay mounted query their free space again, on a worker: a hung
    // network server must not freeze the window.
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        // Leaves the points present before and now with an unchanged kind. The added ones were
        // dealt with above.
        if (!table.contains(it.key()) || added.contains(it.key()))
            continue;
        if (KSFileRepPtr rep = _directoryForPath(it.key())) {
            if (auto info = std::dynamic_pointer_cast<KSLocalFSInfo>(rep->fsInfo()))
                KSLocalFSInfo::startQuery(info);
            else if (KSFSInfoPtr other = rep->fsInfo())
                other->validate();
        }
    }
    // Done on every pass, not just when "/" is new: a root made after the table was first read
    // would otherwise stay without its volume.
    if (KSFileRepPtr root = rootRep(); root && table.contains(separatorString()))
        applyVolumeState(root.get());

    const bool changed = !gone.isEmpty() || !added.isEmpty();
    // Must be taken before m_mountsRead is set, or the first pass would redraw the viewers too.
    const bool firstPass = !m_mountsRead;
    m_mountsRead = true;
    if (changed && !firstPass)
        updateViewers();
    return changed;
}

// The order is that of the hash, so callers must not rely on it.
KSFileRepList KSLocalFileSystemRep::removableMediaReps()
{
    KSFileRepList reps;
    for (auto it = m_mountDict.cbegin(); it != m_mountDict.cend(); ++it) {
        if (!KSFileType::isRemovable(it.value().typeCode))
            continue;
        if (KSFileRepPtr rep = directoryForPath(it.key())) {
            // directoryForPath may have just made the rep, so its volume is applied before it is
            // handed out.
            applyVolumeState(rep.get());
            reps.append(rep);
        }
    }
    return reps;
}

void KSLocalFileSystemRep::offerToShelf(const KSFileRepPtr& rep)
{
    // Without a main viewer the offer is dropped.
    if (const KSViewerPtr viewer = mainViewer())
        viewer->dropRepInAvailableCell(rep);
}

// --- Restoring a saved document -----------------------------------------------------------------

bool KSLocalFileSystemRep::loadFromDict(const QVariantMap& dict)
{
    setMountPaths();
    const bool loaded = KSFileSystemRep::loadFromDict(dict);
    displayAvailSpace();
    // Comes after the viewers are restored, because offerToShelf needs the main viewer. It also
    // runs when loading failed; the result is passed on unchanged.
    for (const KSFileRepPtr& rep : removableMediaReps())
        offerToShelf(rep);
    return loaded;
}

// --- Refresh ----------------------------------------------------------------------------

void KSLocalFileSystemRep::restartRefreshTimer()
{
    if (isClosing())
        return;
    if (!KSMainThread::isCurrent()) {
        // The start-up may run on a worker; the timer belongs to the main loop.
        std::weak_ptr<int> alive = m_lifeToken;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive] {
                if (alive.lock())
                    restartRefreshTimer();
            },
            Qt::QueuedConnection);
        return;
    }
    // Made once, and on the main thread, since a QTimer fires in the event loop of the thread it
    // belongs to.
    if (!m_refreshTimer) {
        m_refreshTimer = std::make_unique<QTimer>();
        QObject::connect(m_refreshTimer.get(), &QTimer::timeout, [this] { checkForChanges(); });
    }
    if (KSLog::above(2))
        KSLog::line(2, "KSLocalFileSystemRep", "restartTimer", QStringLiteral("Restarting timer"));
    // Starting a running QTimer begins its interval anew, so the next tick comes a full 30 seconds
    // after this call.
    m_refreshTimer->start(kRefreshIntervalMs);
}

void KSLocalFileSystemRep::checkForChanges()
{
    // A name being edited would lose its edit to a redisplay; running operations refresh
    // what they change when they end.
    if (isEditing() || !canInvalidate() || isClosing())
        return;
    // The mounts go first, so that the dates are compared in a tree that already knows its
    // volumes.
    setMountPaths();
    invalidateModifiedReps(repsToCheckModified());
}

void KSLocalFileSystemRep::invalidateModifiedReps(const KSFileRepList& reps)
{
    for (const KSFileRepPtr& rep : reps) {
        const auto* local = dynamic_cast<const KSLocalFileRep*>(rep.get());
        // Reps of another file system are skipped, as their paths mean nothing to stat here.
        if (!local || rep->fsRep() != this)
            continue;
        QDateTime onDisk;
        struct stat st {};
        // stat follows links, so a link is judged by its target's date. 5 s and 250000000 ns give
        // 5 * 1000 + 250 = 5250 ms; finer parts are dropped, as QDateTime holds milliseconds. On
        // failure onDisk stays invalid.
        if (stat(local->nativePath().constData(), &st) == 0)
            onDisk = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                                    Qt::UTC);
        const auto* directory = dynamic_cast<const KSLocalDirRep*>(local);
        // A folder that has not noted a date at its reading falls back on the rep's own
        // modification date.
        const QDateTime known =
            directory && directory->readModifyDate().isValid() ? directory->readModifyDate() : rep->modifyDate();
        // Tests for equality, not for newer, so a date set back counts as a change. An invalid
        // date on either side leads to a reload, which is how a vanished folder is noticed.
        if (onDisk.isValid() && known.isValid() && onDisk == known)
            continue;
        if (KSLog::above(2))
            KSLog::line(2, "KSLocalFileSystemRep", "invalidateModifiedReps",
                        QStringLiteral("modified dir:%1").arg(rep->fullPath()));
        rep->reloadSelf();
    }
}

void KSLocalFileSystemRep::closeConnection()
{
    // Stopped before the base class closes, so that no tick works on a connection being taken
    // down.
    if (m_refreshTimer)
        m_refreshTimer->stop();
    KSFileSystemRep::closeConnection();
}

// --- File operations ------------------------------------------------------------------------

int KSLocalFileSystemRep::fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key)
{
    // This and the five operations below pass the caller's key on untouched and return
    // KSLocalConnection's answer as it is. The argument order differs between them: op comes first
    // here, but after the reps in localToRemote.
    return KSLocalConnection::fileOp(op, target, source, key, this);
}

int KSLocalFileSystemRep::localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key)
{
    return KSLocalConnection::localToRemote(source, into, op, key, this);
}

int KSLocalFileSystemRep::changeName(KSFileRep* rep, const QString& newName, const QString& key)
{
    return KSLocalConnection::changeName(rep, newName, key, this);
}

int KSLocalFileSystemRep::setGroup(const QString& group, KSFileRep* rep, const QString& key)
{
    return KSLocalConnection::setGroup(group, rep, key, this);
}

int KSLocalFileSystemRep::setPerms(int permissions, KSFileRep* rep, bool recursive, int changedFlag,
                                   bool directories, bool files, const QString& key)
{
    return KSLocalConnection::setPerms(permissions, rep, recursive, changedFlag, directories, files, key, this);
}

int KSLocalFileSystemRep::getSizeInfoFor(KSFileRep* rep, const QString& key)
{
    return KSLocalConnection::getSizeInfoFor(rep, key, this);
}
