#include "app/KSAppController.h"
#include "app/KSErrorReporter.h"
#include "app/KSInstanceChannel.h"
#include "app/KSKeychainCredentialStore.h"
#include "app/KSLogFile.h"
#include "app/KSLoginConnector.h"
#include "app/KSProtocolRegistry.h"
#include "app/KSSelfCheck.h"
#include "engine/KSConnPrefManager.h"
#include "ftp/KSFTPConnPrefManager.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "local/KSLocalConnPrefManager.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSCredentialStore.h"
#include "model/KSFileSystemRep.h"
#include "model/KSGlobalPrefManager.h"
#include "shell/KSRexecConnPrefManager.h"
#include "shell/KSRexecFileSystemRep.h"
#include "shell/KSSSHFileSystemRep.h"
#include "ui/KSBrowserView.h"
#include "ui/KSDisplayManager.h"
#include "ui/KSDisplayManagerFactory.h"
#include "ui/KSLoginPanel.h"
#include "ui/KSMainMenu.h"
#include "ui/KSPrefsWindows.h"
#include "ui/KSViewerWindow.h"
#include "ui/KSWidgetAlertPanel.h"
#include "ui/KSWidgetAppWindows.h"
#include "util/KSAlertPanel.h"
#include "util/KSLog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <optional>

namespace {

// The file-system classes of this build. A back-end adds its class here as it joins the
// program; a protocol whose class is missing answers "no class" at login.
void registerFileSystemClasses(KSProtocolRegistry& registry)
{
    registry.registerClass(KSAppController::LocalFileSystemClassName,
                           [] { return std::make_shared<KSLocalFileSystemRep>(); });
    registry.registerClass(KSFTPFileSystemRep::className(), &KSFTPFileSystemRep::newFileSystem);
    registry.registerClass(KSRexecFileSystemRep::className(), &KSRexecFileSystemRep::newFileSystem);
    registry.registerClass(KSSSHFileSystemRep::className(), &KSSSHFileSystemRep::newFileSystem);
    // The connection preferences of each protocol's documents, for documents that are not open.
    KSConnPrefManager::registerManager(KSKnownConnection::LocalFileViewerName, &KSLocalConnPrefManager::connPrefManager());
    KSConnPrefManager::registerManager(QStringLiteral("FTP"), &KSFTPConnPrefManager::connPrefManager());
    KSRexecConnPrefManager::registerForProtocols();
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

// Runs the start-up and says what came up; the exit status when the start-up stopped the
// program.
std::optional<int> runStartUp(QTextStream& out, KSAppController& controller)
{
    controller.applicationWillFinishLaunching();
    controller.applicationDidFinishLaunching();
    const std::optional<int> stopped = controller.exitStatus();
    if (stopped)
        out << "Start-up stopped (exit status " << *stopped << ").\n";
    describeStartUp(out, controller);
    return stopped;
}

// Whether windows can be shown: a display, or a Qt platform chosen by the caller (such as
// "offscreen" or "xcb" under Xvfb).
bool canShowWindows()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// What "kestrel --help" prints.
const char kUsage[] =
    "Usage: kestrel [--help | --version | --self-check]\n"
    "\n"
    "Kestrel is a file browser and file-transfer tool for the local disks and FTP servers.\n"
    "Started without options it opens the window of the local file viewer. Without a\n"
    "display (none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM set) it runs the\n"
    "start-up without windows and says what came up.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and exit\n"
    "  --version      show the version and exit\n"
    "  --self-check   check the program's resources and private folders, and exit\n"
    "                 (status 1 when a check fails)\n"
    "\n"
    "To see the windows without a desktop: xvfb-run kestrel, or\n"
    "QT_QPA_PLATFORM=offscreen kestrel.\n"
    "Files on FTP servers can also be listed and changed from a shell with kestrel-cli\n"
    "(kestrel-cli --help).\n";

bool hasArgument(int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], wanted) == 0)
            return true;
    return false;
}

// The arguments a launch hands on: everything after the program's name.
QStringList launchArguments(const QStringList& arguments) { return arguments.mid(1); }

// The connection documents among a launch's arguments, made absolute against its folder.
QStringList documentArguments(const QStringList& arguments, const QString& folder)
{
    QStringList documents;
    for (const QString& argument : arguments)
        if (argument.endsWith(QStringLiteral(".ksd")))
            documents.append(QDir(folder).absoluteFilePath(argument));
    return documents;
}

// The program with its windows: the start-up of the controller with the window layer
// installed, the local viewer on screen, then the main loop until the last window closes.
int runWithWindows(int argc, char** argv, QTextStream& out)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));
    out << "Kestrel " << KESTREL_VERSION << "\n";

    // A copy that already runs takes this launch's arguments and shows itself.
    KSInstanceChannel channel;
    QString channelError;
    if (channel.sendToRunningInstance(launchArguments(app.arguments()), QDir::currentPath(), 3000, &channelError)) {
        out << "Kestrel is already running: the arguments were handed to it.\n";
        out.flush();
        return 0;
    }

    // On a platform nobody sees (offscreen, minimal) a message box could never be answered:
    // alerts stay on the console and take their default button.
    KSWidgetAlertPanel alerts;
    const QString platform = QGuiApplication::platformName();
    const bool seen = platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
    if (seen)
        KSAlertPanel::install(&alerts);
    else
        out << "The " << platform << " platform shows no window: alerts are written to the console and answered "
            << "with their first button.\n";
    KSDisplayManagerFactory viewers;
    KSViewerFactory::install(&viewers);
    KSWidgetAppWindows windows;
    windows.setViewerWindowLookup([](KSViewerInterface& viewer) -> QWidget* {
        auto* manager = dynamic_cast<KSDisplayManager*>(&viewer);
        return manager ? manager->window() : nullptr;
    });
    windows.setBrowserFontHook([](const QFont& font) { KSBrowserView::setColumnFont(font); });
    KSMainMenu::setProcessPanelHook([&windows] { windows.showProcessPanel(); });

    registerFileSystemClasses(KSProtocolRegistry::shared());
    // Saved passwords live in the desktop keyring, nowhere else.
    KSKeychainCredentialStore keyring;
    KSCredentialStore::install(&keyring);
    int status = 0;
    {
        KSAppController controller;
        controller.setAppWindows(&windows);
        // The login panel opens connections through the controller, which reaches the panel
        // through the windows.
        KSLoginConnector connector(controller);
        KSLoginPanel& login = windows.loginPanel();
        login.setConnections(&connector);
        login.setLocalLoginName(controller.loginUserName());
        login.setHelpDirectory(controller.resourcePath(QStringLiteral("HTMLDocs")));
        // Saved global preferences take effect at once: the icon animation, and the log file
        // opened or closed to match the new logging level.
        KSGlobalPrefManager::setAppliedHook([&controller](int animateAppIcon) {
            controller.setAnimateAppIcon(animateAppIcon);
            KSLogFile::shared().checkLogFile();
        });
        // A new document starts with its protocol's connection settings (the settings every
        // connection has for a protocol without a page of its own); the connection menus are
        // rebuilt after the preferences panel deleted a document.
        controller.setNewPrefDictProvider([](const QString& protocol) -> std::optional<QVariantMap> {
            if (const KSConnPrefManager* manager = KSConnPrefManager::managerForProtocol(protocol))
                return manager->newPrefDict();
            return KSConnPrefManager().newPrefDict();
        });
        KSConnPrefManager::setConnectionMenusHook([&controller] { controller.reloadConnectionMenus(); });
        // The login panel's switches follow a saved connection's preferences.
        KSConnPrefManager::setLoginPanelHook([&windows](const QString& host, const QString& user,
                                                        const QString& protocol, bool isPassive, bool homeOnly) {
            windows.prefsChangedFor(host, user, protocol, isPassive, homeOnly);
        });
        KSDisplayManager::setCurrentViewerHook([&controller](KSDisplayManager* viewer) {
            std::shared_ptr<STDocumentClass> document;
            for (const std::shared_ptr<STDocumentClass>& open : controller.docArray())
                if (viewer && open.get() == static_cast<STDocumentClass*>(viewer->fileSystemRep()))
                    document = open;
            controller.setCurrentDoc(viewer, document);
        });
        KSMainMenu::setQuitHook([&controller] { return controller.applicationShouldTerminate(); });
        // A document named at launch is opened instead of the AutoOpen documents.
        for (const QString& document : documentArguments(launchArguments(app.arguments()), QDir::currentPath()))
            controller.openFile(document);
        if (!channel.listen(
                [&controller](const QStringList& arguments, const QString& folder) {
                    // A second launch: its documents open; otherwise the local viewer comes
                    // to the front (or opens again).
                    const QStringList documents = documentArguments(arguments, folder);
                    for (const QString& document : documents)
                        controller.openFile(document);
                    if (documents.isEmpty())
                        controller.getLocalViewer(1);
                },
                &channelError))
            KSLog::error("main", "runWithWindows", channelError);

        if (const std::optional<int> stopped = runStartUp(out, controller)) {
            status = *stopped;
        } else {
            const KSFileSystemRep* local = controller.localFileSystem().get();
            const bool shown = local && !local->displayList().isEmpty();
            out << "Local file viewer window: " << (shown ? "shown" : "not shown") << "\n";
            out.flush();
            status = app.exec();
        }
        out.flush();
        KSMainMenu::setQuitHook(nullptr);
        login.setConnections(nullptr);
        KSPrefsWindows::shared().reset();
        KSGlobalPrefManager::setAppliedHook(nullptr);
        KSConnPrefManager::setConnectionMenusHook(nullptr);
        KSConnPrefManager::setLoginPanelHook(nullptr);
        KSDisplayManager::setCurrentViewerHook(nullptr);
        channel.close();
    }
    KSMainMenu::setProcessPanelHook(nullptr);
    KSCredentialStore::install(nullptr);
    KSViewerFactory::install(nullptr);
    KSAlertPanel::install(nullptr);
    KSLogFile::shared().closeLogFile();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QTextStream out(stdout);
    // The answers that start nothing: no application object, no window, no start-up.
    if (hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h")) {
        out << kUsage;
        return 0;
    }
    if (hasArgument(argc, argv, "--version")) {
        out << "Kestrel " << KESTREL_VERSION << "\n";
        return 0;
    }
    const bool quickAnswer = hasArgument(argc, argv, "--self-check");
    if (!quickAnswer && canShowWindows())
        return runWithWindows(argc, argv, out);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));

    out << "Kestrel " << KESTREL_VERSION << "\n";
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--self-check"))) {
        const int status = runSelfCheck(out);
        out.flush();
        return status;
    }

    out << "No display: the start-up runs without windows. To see Kestrel, run it on a desktop, "
           "or without one under Xvfb (xvfb-run kestrel) or with QT_QPA_PLATFORM=offscreen.\n";
    registerFileSystemClasses(KSProtocolRegistry::shared());
    KSKeychainCredentialStore keyring;
    KSCredentialStore::install(&keyring);
    int status = 0;
    {
        KSAppController controller;
        status = runStartUp(out, controller).value_or(0);
        out.flush();
    }
    KSCredentialStore::install(nullptr);
    KSLogFile::shared().closeLogFile();
    return status;
}
