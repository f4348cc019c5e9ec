#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

// The diagnostic line of a failed system call on an FTP connection: the step's word, a colon,
// a space and the system's text for errno, on standard error at every logging level.
inline void ksFTPLogSystemError(const char* word)
{
    const int saved = errno;
    std::fprintf(stderr, "%s: %s\n", word, std::strerror(saved));
    errno = saved;
}
