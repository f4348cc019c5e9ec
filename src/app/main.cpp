#include "app/KSSelfCheck.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));

    QTextStream out(stdout);
    out << "Kestrel " << KESTREL_VERSION << "\n";
    if (app.arguments().contains(QStringLiteral("--version")))
        return 0;
    // The windows come with the GUI; until then a start runs the headless self-check.
    QString report;
    const bool ok = KSSelfCheck::run(&report);
    out << report;
    out << (ok ? "Self-check passed.\n" : "Self-check failed.\n");
    return ok ? 0 : 1;
}
