#pragma once

#include <QList>
#include <QString>

#include <functional>

// One mounted file system: where it is mounted, what it was mounted from and its kind.
struct KSMountEntry {
    QString device;     // "/dev/sdb1", "server:/export", "tmpfs"
    QString mountPoint; // "/run/media/user/STICK"
    QString fsType;     // "vfat", "nfs4", "fuse.sshfs"

    bool operator==(const KSMountEntry& other) const = default;
};

using KSMountEntryList = QList<KSMountEntry>;
// Where the mount table comes from: the kernel's table by default, a test's own list.
using KSMountTableSource = std::function<KSMountEntryList()>;

// The mount table of this process as the kernel reports it, read from
// /proc/self/mountinfo (or /proc/mounts where that is missing).
namespace KSMountTable {

KSMountEntryList read();
// Parses the text of a mountinfo file; lines it cannot read are skipped.
KSMountEntryList parseMountInfo(const QByteArray& text);
// Undoes the octal escapes the kernel writes for blanks, tabs, line feeds and backslashes.
QByteArray unescape(const QByteArray& field);

} // namespace KSMountTable
