/*
 * Keeps the tree of files and directories. A directory owns its entries through shared pointers in
 * a table keyed by name, and an entry points back to its parent without owning it, so code that
 * changes a table must keep both directions in step. Paths and available space are found by
 * walking up the parents, folder sizes by walking down the tables. Directory contents are not
 * loaded here: the methods work on what the tables already hold.
 */
#include "model/KSFileRep.h"

#include "model/KSFSInfo.h"
#include "model/KSFileSystemRep.h"
#include "util/KSBoolText.h"
#include "util/KSDelayedCall.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSStringAdditions.h"

// Fields that few entries use. The block is allocated by the first setter that has something to
// store, so a plain entry in a large folder costs one pointer.
struct KSFileRep::Extras {
    QString linkTo;
    QDateTime creationDate;
    KSFSInfoPtr fsInfo;
    KSImagePtr fileIcon;
    KSImagePtr altFileIcon;
};

KSFileRep::KSFileRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
    : KSGenericRep(fsRep)
    , m_filename(filename)
    , m_fileType(fileType)
{
    // A new entry counts as known at once, so a directory that still has to be listed needs its
    // status changed afterwards.
    KSGenericRep::setRepStatus(KSRepStatus::Known);
}

KSFileRep::~KSFileRep()
{
    if (KSLog::above(2))
        KSLog::line(2, "KSFileRep", "dealloc", QStringLiteral("dealloc %1").arg(m_filename));
    // A pending animation step holds only a weak reference; cancelling it is tidiness, and
    // the table of delayed calls belongs to the main thread.
    const bool onMainThread = KSMainThread::isCurrent();
    if (m_animationScheduled && onMainThread)
        KSDelayedCall::cancel(this, QStringLiteral("animateIcon"));
    if (m_extras && m_extras->fsInfo)
        m_extras->fsInfo->setSrcRep(nullptr);
    // Entries that live on elsewhere (a viewer shows them) learn that their directory is
    // gone and lose their back reference to it. An entry only this table holds goes with it
    // unannounced: nobody could see its last status, and a folder of 100,000 entries would
    // otherwise make as many status changes on its way out. One told already (its folder
    // left a new listing) is not told twice.
    const bool tableShared = !m_fileDict.isDetached();
    for (const KSFileRepPtr& child : std::as_const(m_fileDict)) {
        // While a copy of the table exists, it keeps the entries alive although their use counts
        // stay at 1, so the count alone would miss them.
        if ((tableShared || child.use_count() > 1) && child->repStatus() != KSRepStatus::Deleted)
            child->setRepStatus(KSRepStatus::Deleted, onMainThread);
        if (child->m_parent == this)
            child->m_parent = nullptr;
    }
}

KSFileRepPtr KSFileRep::newWithType(int fileType, const QString& filename, KSFileSystemRep* fsRep)
{
    return make<KSFileRep>(fileType, filename, fsRep);
}

KSFileRepPtr KSFileRep::newRepOfSameClass(int fileType, const QString& filename) const
{
    return newWithType(fileType, filename, fsRep());
}

// Creates the block on demand, so code that only reads must test m_extras instead of calling this.
KSFileRep::Extras& KSFileRep::extras()
{
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    return *m_extras;
}

// --- The tree -------------------------------------------------------------------------

void KSFileRep::detachChild(const KSFileRepPtr& child)
{
    // Clears the link only while it points here: an entry since added to another directory keeps
    // its new parent.
    if (child && child->m_parent == this)
        child->m_parent = nullptr;
}

bool KSFileRep::addFileRep(const KSFileRepPtr& child)
{
    // The name is the table key, so an entry without one could not be found again.
    if (!child || child->filename().isEmpty()) {
        KSLog::error("KSFileRep", "addFileRep", QStringLiteral("Trying to add file without a name!"));
        return false;
    }
    // operator[] creates an empty slot for a new name. A different entry already there loses its
    // parent before the assignment below, which may destroy it; adding the same entry twice leaves
    // one.
    KSFileRepPtr& slot = m_fileDict[tableKey(child->filename())];
    if (slot && slot != child)
        detachChild(slot);
    slot = child;
    child->m_parent = this;
    return true;
}

void KSFileRep::removeRep(const KSFileRep* child)
{
    if (!child)
        return;
    // Name and identity must both match: a newer entry that took over the name stays in the table.
    auto it = m_fileDict.find(tableKey(child->filename()));
    if (it == m_fileDict.end() || it->get() != child)
        return;
    // Keeps the entry alive past erase(), which may drop the last other reference, until it is
    // detached.
    const KSFileRepPtr removed = *it;
    m_fileDict.erase(it);
    detachChild(removed);
}

KSFileRepPtr KSFileRep::fileWithName(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    return m_fileDict.value(tableKey(name));
}

bool KSFileRep::hasFileRep(const KSFileRep* rep) const
{
    if (!rep)
        return false;
    auto it = m_fileDict.constFind(tableKey(rep->filename()));
    return it != m_fileDict.constEnd() && it->get() == rep;
}

KSFileRepList KSFileRep::fileEnumerator() const { return fileArray(); }

// A list of shared pointers of its own, so the caller can go through it while the table changes.
KSFileRepList KSFileRep::fileArray() const { return m_fileDict.values(); }

void KSFileRep::setFileDict(KSFileTable table, bool entriesPointHere)
{
    if (entriesPointHere && m_fileDict.isEmpty()) {
        // A first table whose entries were given this parent as they were made: nothing to
        // detach, nothing to attach (touching every entry again is a pass over cold memory).
        m_fileDict.swap(table);
        return;
    }
    // Entries marked deleted below change status on any thread; notification is asked for only on
    // the main one.
    const bool notify = KSMainThread::isCurrent();
    if (table.size() < m_fileDict.size()) {
        const KSFileTable old = m_fileDict; // observers may change the table while told
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            if (!table.contains(it.key()))
                it.value()->recursiveStatus(KSRepStatus::Deleted, false, notify);
        }
    }
    // Old entries that the new table does not keep lose their back reference (a viewer may
    // hold one after this directory is gone): every old entry is detached, then every new
    // one attached, which is cheaper than looking each old entry up in the new table.
    for (const KSFileRepPtr& child : std::as_const(m_fileDict))
        detachChild(child);
    // An entry in both tables is detached above and attached here; in the other order it would end
    // up without a parent.
    for (const KSFileRepPtr& child : std::as_const(table))
        child->m_parent = this;
    m_fileDict.swap(table);
    // The old table (now in `table`) is released here, with the entries nobody else holds.
}

KSFileRep* KSFileRep::directoryAncestor()
{
    // A package counts as one document, so its parent is the answer, as for a file; that is null
    // when there is no parent.
    if (isDirectory() && m_filePackage != 1)
        return this;
    return parent();
}

bool KSFileRep::isRoot() const
{
    return fsRep() && fsRep()->rootRep().get() == this;
}

QChar KSFileRep::separatorChar() const
{
    return fsRep() ? fsRep()->separatorChar() : QLatin1Char('/');
}

QString KSFileRep::separatorString() const
{
    return fsRep() ? fsRep()->separatorString() : QStringLiteral("/");
}

// Builds the path by recursion towards the root: "local" in "usr" asks "usr" for "/usr" and
// appends itself to give "/usr/local". A rep without a parent answers its bare name, which ends
// the recursion.
QString KSFileRep::fullPath() const
{
    if (isRoot())
        return separatorString();
    const KSFileRep* up = parent();
    if (!up || up == this)
        return m_filename;
    if (up->isRoot())
        return separatorString() + m_filename;
    const QString parentPath = up->fullPath();
    if (parentPath.isEmpty())
        return QString();
    return KSStringAdditions::stringByAppendingPathComponent(parentPath, m_filename, separatorChar());
}

// Resolves one leading step against the directory: in "/a/b", "./x" gives "/a/b/x" and "../x"
// gives "/a/x". Further ".." steps stay in the text, and a target with neither prefix comes back
// as stored.
QString KSFileRep::fullLinkPath(const QString& directoryPath) const
{
    const QString& target = linkTo();
    if (target.isEmpty())
        return QString();
    const QChar sep = separatorChar();
    if (target.size() >= 2 && target.at(0) == QLatin1Char('.') && target.at(1) == sep)
        return KSStringAdditions::stringByAppendingPathComponent(directoryPath, target.mid(2), sep);
    if (target.size() >= 3 && target.startsWith(QLatin1String("..")) && target.at(2) == sep) {
        // The parent of the top directory is the top directory itself.
        const QString up = KSStringAdditions::stringByDeletingLastPathComponent(directoryPath, sep)
                               .value_or(directoryPath);
        return KSStringAdditions::stringByAppendingPathComponent(up, target.mid(3), sep);
    }
    return target;
}

// --- Predicates -----------------------------------------------------------------------

bool KSFileRep::isLink() const
{
    // An unknown link counts even without a stored target.
    return m_fileType == KSFileType::UnknownLink || !linkTo().isEmpty();
}

namespace {

// The owner, group and other bits of one kind of access (read: 0400, 0040, 0004).
bool hasAccess(const KSFileRep& rep, int ownerBit, int groupBit, int otherBit)
{
    const KSFileSystemRep* fs = rep.fsRep();
    // Without permission data nothing is refused.
    if (!fs || !fs->hasPermissions())
        return true;
    // One bit that applies is enough. With mode 0640, reading passes for a member of the file's
    // group by 0040, and for anyone else only as the owner.
    const int mode = rep.permissions();
    if (mode & otherBit)
        return true;
    if ((mode & groupBit) && fs->namedGroups().contains(rep.fileGroup()))
        return true;
    // An owner that was not listed is nobody's: it does not match an empty login name.
    return (mode & ownerBit) && !rep.fileOwner().isEmpty() && rep.fileOwner() == fs->remoteUserName();
}

} // namespace

bool KSFileRep::isReadable() const { return hasAccess(*this, 0400, 0040, 0004); }

bool KSFileRep::isWritable() const { return hasAccess(*this, 0200, 0020, 0002); }

bool KSFileRep::isOpenable() const { return isFilePackage() || isFile(); }

bool KSFileRep::isLoadable() const
{
    if (isLocal())
        return true;
    bool loadable = true;
    forEachAncestor([&loadable](const KSFileRep* ancestor) {
        // Unreadable is -2, so gone, failed and deleted ancestors (-3 to -5) block loading too,
        // while a stale one (-1) does not.
        if (ancestor->repStatus() <= KSRepStatus::Unreadable)
            loadable = false;
    });
    return loadable;
}

// --- Sizes ----------------------------------------------------------------------------

QString KSFileRep::stringForSize(double size, double divisor)
{
    // The divisor is the number of size units in a KB, 1024 when the size counts bytes. Then 5000
    // gives " 5000 bytes", 20480 gives " 20.0KB" and 204800, being above 100 KB, gives "0.195MB".
    if (size > 100.0 * divisor)
        return QString::asprintf("%5.3fMB", size / (1024.0 * divisor));
    if (size > 10.0 * divisor)
        return QString::asprintf("%5.1fKB", size / divisor);
    return QString::asprintf("%5.0f bytes", size * 1024.0 / divisor);
}

QString KSFileRep::directorySizeString(double size) const { return stringForSize(size, 1024.0); }

// Adds up what is already loaded. One unknown part, be it a directory not in the known state or a
// file without a size, makes the whole sum -1, so a partial total is not passed off as the size.
// An empty known directory gives 0.
double KSFileRep::_recursiveSize() const
{
    if (repStatus() != KSRepStatus::Known)
        return -1;
    double total = 0;
    for (const KSFileRepPtr& child : m_fileDict) {
        double size = child->fSize();
        // A size stored on the subdirectory itself takes precedence; only without one are its
        // entries summed.
        if (size < 0 && child->isDirectory())
            size = child->_recursiveSize();
        if (size < 0)
            return -1;
        total += size;
    }
    return total;
}

QString KSFileRep::sizeString()
{
    // A negative size means unknown. The computed sum is not stored, so each call walks the tree
    // again.
    double size = m_fSize;
    if (isDirectory() && size < 0)
        size = _recursiveSize();
    if (size < 0)
        return QString();
    return isDirectory() ? directorySizeString(size) : stringForSize(size, 1024.0);
}

// --- Names ----------------------------------------------------------------------------

QString KSFileRep::duplicateName() const { return QStringLiteral("CopyOf%1").arg(m_filename); }

QStringList KSFileRep::duplicateNameList() const { return {m_filename, duplicateName()}; }

QString KSFileRep::newNameForBase(const QString& base, const KSFileRep* dir)
{
    if (!dir || !dir->fileWithName(base))
        return base;
    // Numbers are tried from 1 up: with "Folder" and "Folder1" taken the answer is "Folder2".
    // Nothing is reserved, so the name is free only until the table changes.
    for (int n = 1;; ++n) {
        const QString name = base + QString::number(n);
        if (!dir->fileWithName(name))
            return name;
    }
}

QString KSFileRep::filenameInExternalEncoding() const
{
    return fsRep() ? fsRep()->externalStringFor(m_filename) : m_filename;
}

QStringList KSFileRep::fileNameArray() const { return {opfilename()}; }

KSFileRepList KSFileRep::assembleFiles()
{
    if (KSFileRepPtr self = sharedAs<KSFileRep>())
        return {self};
    return {};
}

QString KSFileRep::assembleFileNames() { return assembleFileNames(assembleFiles()); }

QString KSFileRep::assembleFileNames(const KSFileRepList& reps)
{
    // Each name gets a blank in front, the first one too: "a" and "b" give " a b". No entries give
    // an empty text.
    QString names;
    for (const KSFileRepPtr& rep : reps)
        names += QLatin1Char(' ') + rep->opfilename();
    return names;
}

QVariantMap KSFileRep::stateDict() const
{
    return {{QStringLiteral("RepFullPath"), fullPath()},
            {QStringLiteral("RepType"), KSBoolText::text(isDirectory())}};
}

// --- Volume information ---------------------------------------------------------------

QString KSFileRep::availSpace() const
{
    // The nearest rep upwards that has volume information answers, so it need not be set on every
    // entry. The test against this below stops a rep that is its own parent from recursing
    // forever.
    if (KSFSInfoPtr info = fsInfo())
        return info->availSpace();
    const KSFileRep* up = parent();
    if (up && up != this)
        return up->availSpace();
    return QString();
}

void KSFileRep::invalidateFSInfo()
{
    // Only this rep's own information is marked, not one found further up. The query runs later,
    // when availSpace() or validate() meets the stale status.
    KSFSInfoPtr info = fsInfo();
    if (!info)
        return;
    if (KSLog::above(2))
        KSLog::line(2, "KSFileRep", "invalidateFSInfo", fullPath());
    info->setRepStatus(KSRepStatus::Stale);
}

// --- Icon names -----------------------------------------------------------------------

QString KSFileRep::iconNameForType(int fileType)
{
    switch (fileType) {
    case KSFileType::Directory: return QStringLiteral("folderimage");
    case KSFileType::HomeDirectory: return QStringLiteral("homeFolder");
    case KSFileType::Machine: return QStringLiteral("machine");
    case KSFileType::DirectoryLink: return QStringLiteral("linkfolder");
    case KSFileType::UnreadableDirectory: return QStringLiteral("badFolder");
    case KSFileType::CDROM: return QStringLiteral("CDROM");
    case KSFileType::SCSIDisk: return QStringLiteral("scsi");
    case KSFileType::HardDisk: return QStringLiteral("winchester");
    case KSFileType::RemoteMount: return QStringLiteral("nfsMount");
    case KSFileType::Floppy: return QStringLiteral("floppy");
    case KSFileType::NTFSDisk: return QStringLiteral("winchesterNTFS");
    case KSFileType::FATDisk: return QStringLiteral("winchesterFAT");
    case KSFileType::PlainFile: return QStringLiteral("doc");
    case KSFileType::Executable: return QStringLiteral("defaultUnixIcon");
    case KSFileType::Script: return QStringLiteral("scriptfile");
    case KSFileType::FileLink: return QStringLiteral("linkfile");
    case KSFileType::MultipleSelection: return QStringLiteral("multiple");
    case KSFileType::UnknownLink: return QStringLiteral("unknownlink");
    case KSFileType::OtherSpecial:
    case KSFileType::Socket:
    case KSFileType::UnknownKind:
    case KSFileType::Device: return QStringLiteral("defaultUnknownIcon");
    default: return QStringLiteral("doc");
    }
}

QString KSFileRep::openIconNameForType(int fileType)
{
    // Kinds without an open picture of their own, such as CDROM or DirectoryLink, share the open
    // folder.
    switch (fileType) {
    case KSFileType::HomeDirectory: return QStringLiteral("openHomeFolder");
    case KSFileType::Machine: return QStringLiteral("openMachine");
    case KSFileType::SCSIDisk: return QStringLiteral("openScsi");
    case KSFileType::HardDisk:
    case KSFileType::NTFSDisk:
    case KSFileType::FATDisk: return QStringLiteral("openWinchester");
    case KSFileType::RemoteMount: return QStringLiteral("openNfsMount");
    case KSFileType::Floppy: return QStringLiteral("openFloppy");
    default: return QStringLiteral("openFolder");
    }
}

// --- Fields kept in the extras block ---------------------------------------------------

const QString& KSFileRep::linkTo() const
{
    // A reference is returned, so the empty answer needs an object that outlives the call.
    static const QString none;
    return m_extras ? m_extras->linkTo : none;
}

void KSFileRep::setLinkTo(const QString& target)
{
    // Clearing a field allocates no block, but an existing block must be written so that the old
    // value goes. The other setters of this group follow the same rule.
    if (m_extras || !target.isEmpty())
        extras().linkTo = target;
}

QDateTime KSFileRep::creationDate() const { return m_extras ? m_extras->creationDate : QDateTime(); }

void KSFileRep::setCreationDate(const QDateTime& date)
{
    if (m_extras || date.isValid())
        extras().creationDate = date;
}

KSFSInfoPtr KSFileRep::fsInfo() const { return m_extras ? m_extras->fsInfo : nullptr; }

void KSFileRep::setFsInfo(const KSFSInfoPtr& info)
{
    if (m_extras || info)
        extras().fsInfo = info;
}

KSImagePtr KSFileRep::fileIcon() const { return m_extras ? m_extras->fileIcon : nullptr; }

void KSFileRep::setFileIcon(const KSImagePtr& icon)
{
    if (m_extras || icon)
        extras().fileIcon = icon;
}

KSImagePtr KSFileRep::altFileIcon() const { return m_extras ? m_extras->altFileIcon : nullptr; }

void KSFileRep::setAltFileIcon(const KSImagePtr& icon)
{
    if (m_extras || icon)
        extras().altFileIcon = icon;
}

void KSFileRep::dropFileIcon()
{
    // The alternate icon stays; resetFlags() drops both.
    if (m_extras)
        m_extras->fileIcon.reset();
}

void KSFileRep::resetFlags()
{
    // Only the icons go; the link target, creation date and volume information in the block are
    // kept.
    if (m_extras) {
        m_extras->fileIcon.reset();
        m_extras->altFileIcon.reset();
    }
    setUpdated(false);
}
