#include "util/KSEntryName.h"

bool KSEntryName::isSingle(const QString& name, QChar separator)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && !name.contains(separator);
}

bool KSEntryName::isSingle(const QByteArray& name, char separator)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    return !name.contains('/') && !name.contains('\0') && !name.contains(separator);
}
