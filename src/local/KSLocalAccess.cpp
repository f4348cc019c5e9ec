#include "local/KSLocalAccess.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// File systems whose access check is the kernel's own one over the mode bits and POSIX
// access lists. Network, FUSE and overlay file systems decide for themselves.
bool checksModeBitsAlone(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool fileExists(const char* path)
{
    return ::access(path, F_OK) == 0;
}

// Whether a security module that checks each access to an inode may be active: then only the
// kernel can tell. The list of active modules is read where it can be; their file systems are
// looked for all the same.
bool moduleChecksEachAccess()
{
    if (fileExists("/sys/fs/selinux/enforce") || fileExists("/sys/fs/smackfs"))
        return true;
    if (FILE* file = std::fopen("/sys/kernel/security/lsm", "re")) {
        char modules[512] = {};
        const size_t n = std::fread(modules, 1, sizeof modules - 1, file);
        std::fclose(file);
        modules[n] = '\0';
        if (std::strstr(modules, "selinux") || std::strstr(modules, "smack"))
            return true;
    }
    return false;
}

// The id a file owned by an id without a mapping in this user namespace shows.
unsigned readOverflowId(const char* path)
{
    unsigned id = 65534;
    if (FILE* file = std::fopen(path, "re")) {
        if (std::fscanf(file, "%u", &id) != 1)
            id = 65534;
        std::fclose(file);
    }
    return id;
}

struct SystemFacts {
    bool moduleChecks;
    uid_t overflowUid;
    gid_t overflowGid;
};

const SystemFacts& systemFacts()
{
    static const SystemFacts facts{moduleChecksEachAccess(), uid_t(readOverflowId("/proc/sys/kernel/overflowuid")),
                                   gid_t(readOverflowId("/proc/sys/kernel/overflowgid"))};
    return facts;
}

// Whether the process's effective capabilities let it read any file and folder.
bool readsEverything()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    return (data[0].effective & mask) != 0;
}

} // namespace

KSLocalAccess KSLocalAccess::forDirectory(int dirFd)
{
    KSLocalAccess access;
    // faccessat with AT_EACCESS checks the effective ids (the file-system ids, which Kestrel
    // never sets apart from them).
    access.m_uid = ::geteuid();
    access.m_gid = ::getegid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        access.m_groups.resize(size_t(count));
        const int got = ::getgroups(count, access.m_groups.data());
        access.m_groups.resize(size_t(std::max(got, 0)));
    }
    access.m_readsEverything = readsEverything();
    const SystemFacts& facts = systemFacts();
    access.m_unmappedUid = facts.overflowUid;
    access.m_unmappedGid = facts.overflowGid;
    struct statfs fsInfo {};
    struct stat self {};
    access.m_bitsDecide = !facts.moduleChecks && ::fstatfs(dirFd, &fsInfo) == 0 && checksModeBitsAlone(fsInfo.f_type)
                          && ::fstat(dirFd, &self) == 0;
    access.m_device = self.st_dev;
    return access;
}

std::optional<bool> KSLocalAccess::readableFromMode(const struct stat& st) const
{
    // An entry of another file system (a mount point), or of ids this namespace cannot name.
    if (!m_bitsDecide || st.st_dev != m_device || st.st_uid == m_unmappedUid || st.st_gid == m_unmappedGid)
        return std::nullopt;
    if (m_readsEverything)
        return true;
    if (st.st_uid == m_uid)
        return (st.st_mode & S_IRUSR) != 0;
    if (st.st_mode & S_IRGRP)
        return std::nullopt; // an access list may still shut this reader out
    const bool inGroup =
        st.st_gid == m_gid || std::find(m_groups.begin(), m_groups.end(), st.st_gid) != m_groups.end();
    // A member of the group gets the group bits, or less under an access list; anyone else
    // gets the others' bits unless an access list names them (and then at most the group
    // bits).
    if (inGroup || !(st.st_mode & S_IROTH))
        return false;
    return std::nullopt;
}

bool KSLocalAccess::isReadable(int dirFd, const char* name, const struct stat& st) const
{
    if (const std::optional<bool> answer = readableFromMode(st))
        return *answer;
    return ::faccessat(dirFd, name, R_OK, AT_EACCESS) == 0;
}
