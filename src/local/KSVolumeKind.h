#pragma once

#include "local/KSMountTable.h"

#include <QString>

#include <functional>

// What kind of volume a mount is: the drive-type code its top directory carries (13 hard
// disk, 11 CD-ROM, 12 removable, 14 remote, 15 floppy) and the name the status line uses
// ("%@ disk"). Mounts of kernel interfaces (proc, sysfs, cgroup, ...) are no volumes.
struct KSVolumeKind {
    int typeCode = 0;
    QString name;

    bool isVolume() const { return typeCode != 0; }
    bool operator==(const KSVolumeKind& other) const = default;

    // Whether a block device ("sdb1", "sr0") is removable by the kernel's account.
    using RemovableProbe = std::function<bool(const QString& blockDeviceName)>;

    static KSVolumeKind forMount(const KSMountEntry& entry, const RemovableProbe& isRemovable);
    static KSVolumeKind forMount(const KSMountEntry& entry);
    // The kernel's answer: /sys/class/block/<dev>/removable, or that of the disk a partition
    // belongs to.
    static bool blockDeviceIsRemovable(const QString& blockDeviceName);
    // The status-line name of a drive-type code.
    static QString nameForType(int typeCode);
};
