#include "util/KSResourceLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString KSResourceLocation::pathFor(const QString& name)
{
    // The installed place needs the program's own folder, which only an application object knows.
    if (QCoreApplication::instance()) {
        const QString installed =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kestrel/") + name;
        if (QFileInfo::exists(installed))
            return QDir::cleanPath(installed);
    }
    return QStringLiteral(KESTREL_RESOURCE_DIR) + QLatin1Char('/') + name;
}
