#include "app/KSSelfCheck.h"

#include "util/KSResourceLocation.h"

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
    // The help pages are found the way every resource is: installed beside the program, else
    // in the source tree.
    const QString help = KSResourceLocation::pathFor(QStringLiteral("HTMLDocs/SecureShell.html"));
    check(QStringLiteral("help pages"), QFileInfo(help).isFile(), help);
    const QString home = QDir::homePath();
    check(QStringLiteral("home directory"), QFileInfo(home).isDir(), home);
    return ok;
}
