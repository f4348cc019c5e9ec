/*
 * Tests names by comparison and search alone, without looking at the file system.
 */
#include "util/KSEntryName.h"

bool KSEntryName::isSingle(const QString& name, QChar separator)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // The slash is refused whatever the separator: with ':' both "a/b" and "a:b" fail.
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.contains(separator);
}

bool KSEntryName::isDotNameWhenTrimmed(const QByteArray& name)
{
    // For " .." followed by a tab, first stops at 1 and last at 3, leaving "..".
    qsizetype first = 0;
    qsizetype last = name.size();
    while (first < last && (name[first] == ' ' || name[first] == '\t'))
        ++first;
    while (last > first && (name[last - 1] == ' ' || name[last - 1] == '\t'))
        --last;
    const QByteArrayView core(name.constData() + first, last - first);
    return core == "." || core == "..";
}

bool KSEntryName::isSingle(const QByteArray& name, char separator)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    return !name.contains('/') && !name.contains('\0') && !name.contains(separator);
}
