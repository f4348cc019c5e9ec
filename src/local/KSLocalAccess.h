#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <vector>

// Whether the user may read a local entry, as faccessat(R_OK, AT_EACCESS) answers it, without
// asking the kernel for every entry of a large folder where the mode bits and the user's ids
// decide it the same way:
//
// - a user who reads everything (CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH, as root has) may;
// - the owner gets the owner's bits, and only those (an access list's owner entry is them);
// - anyone else may not when neither the group's nor the others' bits allow it (with an
//   access list the group bits are its mask, which bounds every named entry).
//
// Everything else asks faccessat: a reader other than the owner whom the bits would let in
// may be shut out by an access list, and the bits say nothing on file systems that decide
// for themselves (network and FUSE file systems, overlays), under a security module that
// checks each access (SELinux, Smack), for an entry on another file system than its folder
// (a mount point), or for ids without a mapping in this user namespace.
class KSLocalAccess
{
public:
    // The user's ids and privileges now, and whether the folder's file system checks access
    // from the mode bits and access lists alone.
    static KSLocalAccess forDirectory(int dirFd);

    // Whether the entry `name` of the folder, whose own attributes (not a link's target's)
    // are st, may be read.
    bool isReadable(int dirFd, const char* name, const struct stat& st) const;

    // The answer of the bits alone; nullopt where only the kernel can tell.
    std::optional<bool> readableFromMode(const struct stat& st) const;

private:
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<gid_t> m_groups;
    bool m_readsEverything = false;
    bool m_bitsDecide = false; // the folder's file system, and no module checking each access
    dev_t m_device = 0;        // the folder's file system
    uid_t m_unmappedUid = 65534;
    gid_t m_unmappedGid = 65534;
};
