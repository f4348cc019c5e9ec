// Reads a folder's entries as the local folder read does and prints, for each, what the mode
// bits answer to "may it be read" and what faccessat answers, as the user it runs as (the
// tests run it through setpriv with other ids, groups and capabilities):
//   <name> <bits: yes | no | ask> <faccessat: yes | no>
#include "local/KSLocalAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    DIR* dir = ::opendir(argv[1]);
    if (!dir) {
        std::perror(argv[1]);
        return 1;
    }
    const int dirFd = ::dirfd(dir);
    const KSLocalAccess access = KSLocalAccess::forDirectory(dirFd);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return 1;
        const std::optional<bool> bits = access.readableFromMode(st);
        const bool kernel = ::faccessat(dirFd, entry->d_name, R_OK, AT_EACCESS) == 0;
        const bool combined = access.isReadable(dirFd, entry->d_name, st);
        std::printf("%s %s %s %s\n", entry->d_name, !bits ? "ask" : (*bits ? "yes" : "no"), kernel ? "yes" : "no",
                    combined ? "yes" : "no");
    }
    ::closedir(dir);
    return 0;
}
