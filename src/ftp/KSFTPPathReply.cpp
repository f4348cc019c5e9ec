// The directory of a PWD reply.
#include "ftp/KSFTPPathReply.h"

std::optional<QByteArray> KSFTPPathReply::parse(const QByteArray& line, bool* isAbsolute)
{
    const qsizetype first = line.indexOf('"');
    const qsizetype last = line.lastIndexOf('"');
    if (first < 0 || last <= first)
        return std::nullopt;
    // A quote inside the name comes doubled.
    QByteArray path = line.mid(first + 1, last - first - 1).replace("\"\"", "\"");
    if (isAbsolute)
        *isAbsolute = path.startsWith('/');
    const qsizetype vms = path.indexOf(":[");
    if (vms >= 0)
        path.truncate(vms);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}
