/*
 * Turns the kernel's mount tables into KSMountEntry lists, preferring mountinfo. Lines are split
 * at blanks first and the fields unescaped afterwards, so an escaped blank in a path cannot split
 * it.
 */
#include "local/KSMountTable.h"

#include "local/KSLocalFileName.h"

#include <QFile>

namespace KSMountTable {

QByteArray unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // "My\040Disk" becomes "My Disk": octal 040 is 32, a blank. Skipping 3 leaves the loop's
        // own step to pass the last digit. Anything but three octal digits stays as written.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out += char(digits.toInt(nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

KSMountEntryList parseMountInfo(const QByteArray& text)
{
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    KSMountEntryList entries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Optional fields vary in number, so the dash is searched for. In the sample it is field
        // 7, with type 8 and device 9; without "master:1" it is 6, the lowest accepted.
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size())
            continue;
        KSMountEntry entry;
        entry.mountPoint = KSLocalFileName::decode(unescape(fields.at(4)));
        entry.fsType = QString::fromUtf8(unescape(fields.at(dash + 1)));
        entry.device = KSLocalFileName::decode(unescape(fields.at(dash + 2)));
        entries.append(entry);
    }
    return entries;
}

namespace {

// The older format of /proc/mounts: "device mountpoint fstype options 0 0".
KSMountEntryList parseMounts(const QByteArray& text)
{
    KSMountEntryList entries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Also drops the empty piece after the last line feed.
        if (fields.size() < 3)
            continue;
        entries.append({KSLocalFileName::decode(unescape(fields.at(0))), KSLocalFileName::decode(unescape(fields.at(1))),
                        QString::fromUtf8(unescape(fields.at(2)))});
    }
    return entries;
}

} // namespace

KSMountEntryList read()
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (info.open(QIODevice::ReadOnly))
        return parseMountInfo(info.readAll());
    QFile mounts(QStringLiteral("/proc/mounts"));
    if (mounts.open(QIODevice::ReadOnly))
        return parseMounts(mounts.readAll());
    // setMountPaths takes an empty list as everything unmounted.
    return {};
}

} // namespace KSMountTable
