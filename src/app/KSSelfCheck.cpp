#include "app/KSSelfCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool KSSelfCheck::run(QString* report)
{
    bool ok = true;
    auto check = [&](const QString& what, bool passed, const QString& detail) {
        report->append(QStringLiteral("%1: %2 (%3)\n").arg(what, passed ? QStringLiteral("ok") : QStringLiteral("FAILED"),
                                                           detail));
        ok = ok && passed;
    };
    const QString resources = QStringLiteral(KESTREL_RESOURCE_DIR);
    check(QStringLiteral("resources"), QFileInfo(resources).isDir(), resources);
    const QString home = QDir::homePath();
    check(QStringLiteral("home directory"), QFileInfo(home).isDir(), home);
    return ok;
}
