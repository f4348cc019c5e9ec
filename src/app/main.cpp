#include "app/KSAppController.h"
#include "app/KSErrorReporter.h"
#include "app/KSLogFile.h"
#include "app/KSProtocolRegistry.h"
#include "app/KSSelfCheck.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSFileSystemRep.h"
#include "util/KSLog.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

// The file-system classes of this build. A back-end adds its class here as it joins the
// program; a protocol whose class is missing answers "no class" at login.
void registerFileSystemClasses(KSProtocolRegistry& registry)
{
    registry.registerClass(KSAppController::LocalFileSystemClassName,
                           [] { return std::make_shared<KSLocalFileSystemRep>(); });
}

int runSelfCheck(QTextStream& out)
{
    QString report;
    const bool ok = KSSelfCheck::run(&report);
    out << report;
    out << (ok ? "Self-check passed.\n" : "Self-check failed.\n");
    return ok ? 0 : 1;
}

// The start-up without windows: what came up, one line each.
void describeStartUp(QTextStream& out, const KSAppController& controller)
{
    out << controller.appVersion() << "\n";
    out << "Registered defaults: " << (controller.defaultsWereRead() ? "read" : "missing") << "\n";
    const KSProtocolRegistry& registry = controller.protocolRegistry();
    QStringList protocols;
    for (const QString& protocol : registry.protocolNames()) {
        const QString className = registry.mappings().value(protocol).toString();
        protocols.append(QStringLiteral("%1 (%2%3)")
                             .arg(protocol, className,
                                  registry.hasClass(className) ? QString() : QStringLiteral(", not in this build")));
    }
    out << "Protocols: " << (protocols.isEmpty() ? QStringLiteral("none") : protocols.join(QStringLiteral(", ")))
        << "\n";
    out << "Temporary folder: "
        << (controller.temporaryDirectory().isEmpty() ? QStringLiteral("none") : controller.temporaryDirectory())
        << "\n";
    out << "Document folder: " << controller.documentDirectory() << "\n";
    const KSFileSystemRep* local = controller.localFileSystem().get();
    const QString localState = local ? QStringLiteral("loaded")
                               : registry.hasClass(KSAppController::LocalFileSystemClassName)
                                   ? QStringLiteral("not started")
                                   : QStringLiteral("not in this build");
    out << "Local file viewer: " << localState << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));

    QTextStream out(stdout);
    out << "Kestrel " << KESTREL_VERSION << "\n";
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--version")))
        return 0;
    if (arguments.contains(QStringLiteral("--self-check"))) {
        const int status = runSelfCheck(out);
        out.flush();
        return status;
    }

    registerFileSystemClasses(KSProtocolRegistry::shared());
    int status = 0;
    {
        KSAppController controller;
        controller.applicationWillFinishLaunching();
        controller.applicationDidFinishLaunching();
        if (controller.exitStatus()) {
            status = *controller.exitStatus();
            out << "Start-up stopped (exit status " << status << ").\n";
        }
        describeStartUp(out, controller);
        out.flush();
    }
    KSLogFile::shared().closeLogFile();
    return status;
}
