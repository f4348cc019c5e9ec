/*
 * Sorts a mount into a drive type by a chain of tests in which the first match wins: file system
 * type, then device name, then mount point and removable flag. Kernel file systems drop out first
 * with code 0. The flag comes from a probe the caller may supply; the default one reads sysfs.
 */
#include "local/KSVolumeKind.h"

#include "model/KSCodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// Names must match exactly. "tmpfs" is not listed, so such a mount passes on and, outside the
// media folders, ends as a hard disk.
bool isPseudoFileSystem(const QString& fsType)
{
    static const QSet<QString> pseudo{
        QStringLiteral("proc"),       QStringLiteral("sysfs"),      QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"),     QStringLiteral("cgroup"),     QStringLiteral("cgroup2"),
        QStringLiteral("securityfs"), QStringLiteral("debugfs"),    QStringLiteral("tracefs"),
        QStringLiteral("pstore"),     QStringLiteral("bpf"),        QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"),  QStringLiteral("configfs"),   QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"), QStringLiteral("autofs"),    QStringLiteral("efivarfs"),
        QStringLiteral("selinuxfs"),  QStringLiteral("rpc_pipefs"), QStringLiteral("nsfs"),
        QStringLiteral("nfsd"),       QStringLiteral("ramfs"),      QStringLiteral("squashfs"),
    };
    return pseudo.contains(fsType);
}

bool isRemoteFileSystem(const QString& fsType)
{
    static const QSet<QString> remote{
        QStringLiteral("nfs"),   QStringLiteral("nfs4"),      QStringLiteral("cifs"),  QStringLiteral("smb3"),
        QStringLiteral("smbfs"), QStringLiteral("sshfs"),     QStringLiteral("9p"),    QStringLiteral("afs"),
        QStringLiteral("ceph"),  QStringLiteral("glusterfs"), QStringLiteral("davfs"), QStringLiteral("ncpfs"),
    };
    // Every FUSE file system with a named helper (fuse.sshfs, fuse.rclone, fuse.gvfsd-fuse)
    // is counted as remote; "fuseblk" (ntfs-3g, exfat on a local disk) is not.
    return remote.contains(fsType) || fsType.startsWith(QLatin1String("fuse."));
}

bool isOpticalFileSystem(const QString& fsType)
{
    return fsType == QLatin1String("iso9660") || fsType == QLatin1String("udf");
}

bool isUnderRemovableMediaFolder(const QString& mountPoint)
{
    // The closing slash keeps out "/media" itself and names such as "/mediastore".
    return mountPoint.startsWith(QLatin1String("/media/")) || mountPoint.startsWith(QLatin1String("/run/media/"));
}

// "/dev/sdb1" → "sdb1"; "/dev/disk/by-label/X" → the name of the device it leads to.
QString blockDeviceName(const QString& device)
{
    // Sources such as "tmpfs" or "host:/export" have no device node; the null name keeps
    // forMount() from probing them.
    if (!device.startsWith(QLatin1String("/dev/")))
        return QString();
    // canonicalFilePath() is empty when the node does not exist; the name then comes from the path
    // as given.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return QFileInfo(canonical.isEmpty() ? device : canonical).fileName();
}

bool isFloppyDevice(const QString& name)
{
    // "fd0" matches, "fd" and "fdisk" do not; the length test keeps at(2) in range.
    return name.size() >= 3 && name.startsWith(QLatin1String("fd")) && name.at(2).isDigit();
}

bool readFlag(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The kernel ends the value with a newline, which trimmed() drops. A file that cannot be
    // opened counts as not removable.
    return file.read(8).trimmed() == "1";
}

} // namespace

QString KSVolumeKind::nameForType(int typeCode)
{
    switch (typeCode) {
    case KSFileType::CDROM: return QStringLiteral("CDROM");
    case KSFileType::SCSIDisk: return QStringLiteral("removable");
    case KSFileType::RemoteMount: return QStringLiteral("remote");
    case KSFileType::Floppy: return QStringLiteral("floppy");
    default: return QStringLiteral("hard");
    }
}

bool KSVolumeKind::blockDeviceIsRemovable(const QString& name)
{
    // An empty name would address the class folder itself, and a slash would lead out of it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return false;
    const QString entry = QStringLiteral("/sys/class/block/") + name;
    if (QFile::exists(entry + QStringLiteral("/removable")))
        return readFlag(entry + QStringLiteral("/removable"));
    // A partition: the flag belongs to its disk, the folder above it in the device tree.
    const QString device = QFileInfo(entry).canonicalFilePath();
    if (device.isEmpty())
        return false;
    // For "sdb1" the link resolves to a path ending in "block/sdb/sdb1", so the flag is read from
    // "block/sdb/removable".
    return readFlag(QFileInfo(device).path() + QStringLiteral("/removable"));
}

KSVolumeKind KSVolumeKind::forMount(const KSMountEntry& entry)
{
    return forMount(entry, &KSVolumeKind::blockDeviceIsRemovable);
}

KSVolumeKind KSVolumeKind::forMount(const KSMountEntry& entry, const RemovableProbe& isRemovable)
{
    const auto kind = [](int code) { return KSVolumeKind{code, nameForType(code)}; };
    if (isPseudoFileSystem(entry.fsType))
        return {};
    if (isRemoteFileSystem(entry.fsType))
        return kind(KSFileType::RemoteMount);
    // Optical and floppy come before the removable test, or a disc mounted under /media/ would be
    // reported as removable.
    if (isOpticalFileSystem(entry.fsType))
        return kind(KSFileType::CDROM);
    const QString device = blockDeviceName(entry.device);
    if (isFloppyDevice(device))
        return kind(KSFileType::Floppy);
    // A match on the folder spares the probe. An empty std::function throws when called, so it is
    // checked first.
    if (isUnderRemovableMediaFolder(entry.mountPoint) || (!device.isEmpty() && isRemovable && isRemovable(device)))
        return kind(KSFileType::SCSIDisk);
    return kind(KSFileType::HardDisk);
}
