#include "app/KSAppController.h"

#include "app/KSErrorReporter.h"
#include "app/KSGlobalDefaults.h"
#include "app/KSLogFile.h"
#include "app/KSTemporaryDirectory.h"
#include "model/KSCodes.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProgressLock.h"
#include "model/KSViewerInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSFileManagerAdditions.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSNotificationCenter.h"
#include "util/KSPropertyList.h"
#include "util/KSResourceLocation.h"
#include "util/KSUserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

const QString KSAppController::LocalFileSystemClassName = QStringLiteral("KSLocalFileSystemRep");
const QString KSAppController::LocalFileViewerName = QStringLiteral("Local File Viewer");

namespace {

const QString kAlert = QStringLiteral("Alert");
const QString kGlobalDefaultsFile = QStringLiteral("GlobalDefaults.dict");
const QString kProtocolMappingsFile = QStringLiteral("ProtocolClassMappings.dict");
const QString kMissingMappings = QStringLiteral("Cannot find ProtocolClassMappings.dict in the AppWrapper, exiting...");


KSAppWindows& headlessAppWindows()
{
    static KSAppWindows windows;
    return windows;
}

// A document name is one path component: a host or user holding a separator or a NUL would
// put the document somewhere else than the document folder.
bool isSafeNamePart(const QString& text)
{
    return !text.contains(QLatin1Char('/')) && !text.contains(QChar(0));
}

} // namespace

KSAppController::KSAppController(KSUserDefaults* defaults, KSProtocolRegistry* registry)
    : m_defaults(defaults ? defaults : &KSUserDefaults::standardUserDefaults())
    , m_registry(registry ? registry : &KSProtocolRegistry::shared())
    , m_loginUserName(KSGlobalDefaults::loginUserName())
{
}

KSAppController::~KSAppController()
{
    if (&KSAppControllerInterface::shared() == this)
        KSAppControllerInterface::install(nullptr);
}

QString KSAppController::resourcePath(const QString& name) const
{
    if (!m_resourceDirectory.isEmpty())
        return m_resourceDirectory + QLatin1Char('/') + name;
    return KSResourceLocation::pathFor(name);
}

void KSAppController::setAppWindows(KSAppWindows* windows)
{
    m_appWindows = windows;
    setWindows(windows);
}

KSAppWindows& KSAppController::appWindows() const { return m_appWindows ? *m_appWindows : headlessAppWindows(); }

void KSAppController::terminate(int status)
{
    if (!m_exitStatus)
        m_exitStatus = status;
}

// --- Start-up ------------------------------------------------------------------------------

void KSAppController::initializeClass()
{
    if (m_classInitialized)
        return;
    m_classInitialized = true;
    // The registry of the controller is the protocol class cache; the table of document paths
    // starts empty.
    m_documentPathTable.clear();
    const KSGlobalDefaults::LoadResult loaded =
        KSGlobalDefaults::registerDefaults(defaults(), resourcePath(kGlobalDefaultsFile), m_loginUserName);
    m_defaultsRead = loaded.ok;
    if (!loaded.ok)
        KSLog::error("KSAppController", "initialize", loaded.error);
    KSProgressLock::mutex();
}

bool KSAppController::initGlobals()
{
    m_globalsReady = true;
    const QString mappingsPath = resourcePath(kProtocolMappingsFile);

    m_animateAppIcon = int(defaults().integerForKey(QStringLiteral("KSAnimateAppIcon")));
    // A real number in the defaults; the icon size is its integer part.
    m_imageSize = int(defaults().value(QStringLiteral("KSImageSize")).toString().toDouble());
    m_sshClientPath = defaults().stringForKey(QStringLiteral("SSHClientPath"));

    KSErrorReporter::shared().install();
    KSAppControllerInterface::install(this);
    KSNotificationCenter::privateCenter();
    m_connectionTable.clear();
    KSMainThread::isCurrent();

    KSAppWindows& windows = appWindows();
    windows.takeDragMenuItems();
    windows.loadProcessPanel();
    windows.resetLoginPanel();

    QString mappingsError;
    if (!m_registry->loadMappings(mappingsPath, &mappingsError)) {
        KSLog::error("KSAppController", "initGlobals", mappingsError);
        KSAlertPanel::run(kAlert, kMissingMappings);
        terminate(1);
        return false;
    }
    windows.setProtocolChoices(m_registry->protocolNames());
    windows.selectProtocol(defaults().stringForKey(QStringLiteral("KSDefaultProtocol")));
    windows.setupIconServer();

    prepareTemporaryDirectory();
    chooseFont();

    // The level first, so that a level above 0 in the defaults opens the log file at once.
    KSLog::setLevel(int(defaults().integerForKey(QStringLiteral("KSLoggingLevel"))));
    KSLogFile::shared().checkLogFile();
    return true;
}

void KSAppController::prepareTemporaryDirectory()
{
    const QStringList parents =
        m_temporaryParents.isEmpty() ? KSTemporaryDirectory::defaultParents() : m_temporaryParents;
    const KSTemporaryDirectory::Result result = KSTemporaryDirectory::prepare(parents);
    m_temporaryDirectory = result.path;
    m_temporaryDirectoryError = result.error;
    if (!result.ok())
        KSLog::error("KSAppController", "initGlobals", result.error);
}

void KSAppController::chooseFont()
{
    const KSAppWindows& windows = appWindows();
    const struct {
        QString name;
        double size;
    } choices[] = {
        {defaults().stringForKey(QStringLiteral("NSFont")),
         double(defaults().integerForKey(QStringLiteral("NSFontSize")))},
        {defaults().stringForKey(QStringLiteral("KSFont")),
         double(defaults().integerForKey(QStringLiteral("KSFontSize")))},
        {windows.userFontName(), windows.userFontSize()},
    };
    m_fontFound = false;
    for (const auto& choice : choices) {
        if (!choice.name.isEmpty() && windows.hasFont(choice.name, choice.size)) {
            m_fontName = choice.name;
            m_fontSize = choice.size;
            m_fontFound = true;
            appWindows().setBrowserFont(m_fontName, m_fontSize);
            return;
        }
    }
}

void KSAppController::applicationDidFinishLaunching()
{
    initializeClass();
    setAppVersion(versionText());
    STAppController::applicationDidFinishLaunching();

    if (!QDateTime::currentDateTime().isValid())
        KSAlertPanel::run(kAlert,
                          QStringLiteral("Could not determine current date, something is wrong with the runtime "
                                         "installation!!"));

    if (!m_globalsReady)
        initGlobals();
    if (m_exitStatus)
        return;

    const bool showsInfoPanel = !m_launchedWithDocument;
    if (showsInfoPanel)
        getInfoPanel();

    if (!m_defaultsRead) {
        KSAlertPanel::run(kAlert, QStringLiteral("Cannot find GlobalDefaults.dict, exiting..."));
        terminate(1);
        return;
    }

    if (m_loginUserName == QStringLiteral("root")) {
        const QString answer = KSAlertPanel::run(
            kAlert, QStringLiteral("You are running as root!\n\n(I hope you have a recent system backup\u2026)"),
            {QStringLiteral("Quit"), QStringLiteral("Continue")});
        if (answer == QStringLiteral("Quit")) {
            terminate(0);
            return;
        }
    }

    KSAppWindows& windows = appWindows();
    windows.selectProtocol(defaults().stringForKey(QStringLiteral("KSDefaultProtocol")));

    if (m_temporaryDirectory.isEmpty()) {
        const QStringList parents =
            m_temporaryParents.isEmpty() ? KSTemporaryDirectory::defaultParents() : m_temporaryParents;
        const QString wanted = parents.isEmpty() ? QDir::tempPath() : parents.first() + QStringLiteral("/tmp");
        KSAlertPanel::run(kAlert, QStringLiteral("%1 already exist and cannot be removed for the following reason:\n"
                                                 "%2.\nOpening documents may fail for this reason. Please try to "
                                                 "remove it manually")
                                      .arg(wanted, m_temporaryDirectoryError));
    }

    // Documents left over from an earlier run are removed; one that cannot be would be in
    // the way of opening a document of the same name.
    KSDocumentMonitorInterface& monitor = KSDocumentMonitorInterface::shared();
    if (const QString reason = monitor.cleanTempDirectoryForFSRep(nullptr); !reason.isEmpty())
        KSAlertPanel::run(kAlert, QStringLiteral("%1 already exist and cannot be removed for the following reason:\n"
                                                 "%2.\nOpening documents may fail for this reason. Please try to "
                                                 "remove it manually")
                                      .arg(monitor.documentRootDirectory(), reason));

    if (!m_fontFound) {
        KSAlertPanel::run(kAlert, QStringLiteral("Font \"%1\" not found, defaulting to Helvetica 12.0")
                                      .arg(defaults().stringForKey(QStringLiteral("KSFont"))));
        m_fontName = QStringLiteral("Helvetica");
        m_fontSize = 12.0;
        m_fontFound = true;
        windows.setBrowserFont(m_fontName, m_fontSize);
    }

    loadConnections();
    getLocalViewer(defaults().boolForKey(QStringLiteral("ShowLocalBrowser")) ? 1 : 0);

    if (!windows.isLoginPanelOnScreen()) {
        windows.showLoginPanel();
        if (!defaults().boolForKey(QStringLiteral("KSDisplayLoginAtStartup")))
            windows.miniaturizeLoginPanel();
    }

    if (showsInfoPanel)
        windows.hideInfoPanel();
}

// --- Protocol registry -----------------------------------------------------------------------

KSProtocolRegistry::Factory KSAppController::classObjectForProtocol(const QString& protocol)
{
    KSProtocolRegistry::Factory factory = m_registry->classObjectForProtocol(protocol);
    if (!factory)
        KSAlertPanel::run(kAlert, QStringLiteral("Cannot find class object for %1").arg(protocol));
    return factory;
}

// --- The local file viewer -------------------------------------------------------------------

QVariantMap KSAppController::localViewerDictionary()
{
    const QString path = docPathForHost(LocalFileViewerName, QString(), LocalFileViewerName);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const KSPropertyListResult saved = KSPropertyList::readFile(path);
        if (saved.ok && saved.value.typeId() == QMetaType::QVariantMap && !saved.value.toMap().isEmpty())
            return saved.value.toMap();
        KSLog::error("KSAppController", "getLocalViewer",
                     saved.ok ? QStringLiteral("%1 is not a dictionary").arg(path) : saved.error);
    }
    return {
        {QStringLiteral("RemoteHostName"), QSysInfo::machineHostName()},
        {QStringLiteral("Username"), m_loginUserName},
        {QStringLiteral("remotePassword"), QString()},
    };
}

void KSAppController::startLocalFileSystem(KSFileSystemRep& fsRep)
{
    // The local disks are read on the main thread, so the start-up runs here, at once.
    QVariant message;
    const int result = fsRep.executeThreadCommand(QString(), KSOperationCode::InitFileSystem, QVariant(), &message);
    // A start-up that failed says why; a finished one has no message to show.
    if (result == KSResultCode::Done)
        fsRep.operationFinished(QString(), QVariant(), KSResultCode::Done);
    else
        fsRep.operationFinished(QString(), message, result);
}

KSFileSystemRep* KSAppController::getLocalViewer(int flag)
{
    if (!m_localViewer) {
        const KSProtocolRegistry::Factory factory = m_registry->classNamed(LocalFileSystemClassName);
        if (!factory) {
            KSLog::error("KSAppController", "getLocalViewer",
                         QStringLiteral("no class %1 is registered").arg(LocalFileSystemClassName));
            return nullptr;
        }
        const QVariantMap dict = localViewerDictionary();
        const std::shared_ptr<STDocumentClass> document =
            newDocumentOfClass([factory]() -> std::shared_ptr<STDocumentClass> { return factory(); });
        std::shared_ptr<KSFileSystemRep> fsRep = std::dynamic_pointer_cast<KSFileSystemRep>(document);
        if (!fsRep) {
            STAppController::freeDoc(document.get());
            return nullptr;
        }
        m_localViewer = fsRep;
        if (flag) {
            const QString problem = fsRep->setUserDict(dict);
            if (!problem.isEmpty())
                KSLog::error("KSAppController", "getLocalViewer", problem);
        }
        startLocalFileSystem(*fsRep);
        // The start-up may have closed the file system again.
        return m_localViewer.get();
    }
    if (flag) {
        if (const KSViewerPtr viewer = m_localViewer->mainViewer()) {
            appWindows().orderFrontViewer(*viewer);
        } else {
            const QVariantMap dict = localViewerDictionary();
            m_localViewer->setUserDict(dict);
            m_localViewer->loadFromDict(dict);
        }
    }
    return m_localViewer.get();
}

void KSAppController::localViewerDidRelease() { m_localViewer.reset(); }

// --- What the model asks -----------------------------------------------------------------------

void KSAppController::freeDoc(const STDocumentClass* doc)
{
    if (!doc)
        return;
    // Both references go before the document may be destroyed.
    std::shared_ptr<KSFileSystemRep> local;
    if (m_localViewer && m_localViewer.get() == doc)
        local.swap(m_localViewer);
    // The table never keeps a pointer to a file system that is gone.
    for (auto it = m_connectionTable.begin(); it != m_connectionTable.end();) {
        if (static_cast<const STDocumentClass*>(it.value()) == doc)
            it = m_connectionTable.erase(it);
        else
            ++it;
    }
    STAppController::freeDoc(doc);
}

void KSAppController::freeDoc(KSFileSystemRep* fsRep) { freeDoc(static_cast<const STDocumentClass*>(fsRep)); }

void KSAppController::setConnectionForPath(const QString& docPath, KSFileSystemRep* fsRep)
{
    if (fsRep)
        m_connectionTable.insert(docPath, fsRep);
    else
        m_connectionTable.remove(docPath);
}

void KSAppController::transferStarted(int op)
{
    if (m_animateAppIcon <= 0)
        return;
    ++m_runningTransfers;
    if (KSLog::above(3))
        KSLog::line(3, "KSAppController", "transferStarted",
                    QStringLiteral("op %1, %2 running").arg(QString::number(op), QString::number(m_runningTransfers)));
    appWindows().animateAppIcon(m_runningTransfers);
}

void KSAppController::transferEnded(int op)
{
    if (m_animateAppIcon <= 0 || m_runningTransfers == 0)
        return;
    --m_runningTransfers;
    if (KSLog::above(3))
        KSLog::line(3, "KSAppController", "transferEnded",
                    QStringLiteral("op %1, %2 running").arg(QString::number(op), QString::number(m_runningTransfers)));
    if (m_runningTransfers > 0)
        appWindows().animateAppIcon(m_runningTransfers);
    else
        appWindows().appIconAnimationEnded();
}

QString KSAppController::documentDirectory() const
{
    if (!m_documentDirectory.isEmpty())
        return m_documentDirectory;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/kestrel");
}

QString KSAppController::docPathForHost(const QString& host, const QString& user, const QString& protocol)
{
    if (host.isEmpty() || !isSafeNamePart(host) || !isSafeNamePart(user) || !isSafeNamePart(protocol)) {
        KSLog::error("KSAppController", "docPathForHost", QStringLiteral("no document name for host %1").arg(host));
        return QString();
    }
    const QString folder = documentDirectory();
    QString error;
    if (folder.isEmpty() || !KSFileManagerAdditions::createRecursiveDirPath(folder, &error)) {
        KSLog::error("KSAppController", "docPathForHost", error);
        return QString();
    }
    // The documents hold logins: the folder is the user's alone.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString name = user.isEmpty() ? host + QStringLiteral(".ksd")
                                        : QStringLiteral("%1@%2@%3.ksd").arg(host, user, protocol);
    return folder + QLatin1Char('/') + name;
}
