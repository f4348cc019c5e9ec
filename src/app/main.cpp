#include "app/KSErrorReporter.h"
#include "app/KSLogFile.h"
#include "app/KSSelfCheck.h"
#include "app/STAppController.h"
#include "util/KSLog.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

// The logging level of this start: KESTREL_LOG_LEVEL when it is a number, else 0 (errors only).
int logLevelFromEnvironment()
{
    bool ok = false;
    const int level = qEnvironmentVariableIntValue("KESTREL_LOG_LEVEL", &ok);
    return ok ? level : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));

    QTextStream out(stdout);
    out << "Kestrel " << KESTREL_VERSION << "\n";
    if (app.arguments().contains(QStringLiteral("--version")))
        return 0;

    STAppController controller;
    controller.setAppVersion(QStringLiteral(KESTREL_VERSION));
    controller.applicationWillFinishLaunching();
    KSErrorReporter::shared().install();
    KSLog::setLevel(logLevelFromEnvironment());
    KSLogFile::shared().checkLogFile();
    controller.applicationDidFinishLaunching();

    // The windows come with the GUI; until then a start runs the headless self-check.
    QString report;
    const bool ok = KSSelfCheck::run(&report);
    out << report;
    out << (ok ? "Self-check passed.\n" : "Self-check failed.\n");
    out.flush();
    KSLogFile::shared().closeLogFile();
    return ok ? 0 : 1;
}
