// Reads arbitrary bytes as a reply to PWD. A path is found only between two double quotes,
// it is never longer than the text between the first and the last quote, it ends in "/"
// only when it is "/", it holds no ":[", and the absolute flag says whether it began with "/".
#include "ftp/KSFTPPathReply.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    bool absolute = false;
    const std::optional<QByteArray> path = KSFTPPathReply::parse(input, &absolute);
    const qsizetype first = input.indexOf('"');
    const qsizetype last = input.lastIndexOf('"');
    if (!path) {
        if (first >= 0 && last > first)
            fail("a reply with two quotes gave no path");
        return 0;
    }
    if (first < 0 || last <= first)
        fail("a path without two quotes");
    if (path->size() > last - first - 1)
        fail("the path is longer than the quoted text");
    if (path->size() > 1 && path->endsWith('/'))
        fail("a trailing slash was kept");
    if (path->contains(":["))
        fail("a VMS directory part was kept");
    if (absolute != input.mid(first + 1).startsWith('/'))
        fail("the absolute flag is wrong");
    return 0;
}
