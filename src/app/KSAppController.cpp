/*
 * Runs the application from launch to quitting and keeps track of which connection document
 * belongs to which open file system. Launching reads the defaults, the protocol mappings, the
 * temporary folder and the font, then scans the connection documents and opens the local viewer
 * and the login panel. A fatal step records an exit status through terminate(), and the start-up
 * steps test it before going on. Host, user and protocol together name a connection: the name
 * leads to its document's path, and the path to its open file system. The same name is the key for
 * its password in the credential store.
 */
#include "app/KSAppController.h"

#include "app/KSConnectionDocuments.h"
#include "app/KSErrorReporter.h"
#include "app/KSGlobalDefaults.h"
#include "app/KSLogFile.h"
#include "app/KSTemporaryDirectory.h"
#include "engine/KSThreadArgument.h"
#include "model/KSCodes.h"
#include "model/KSCredentialStore.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSProgressLock.h"
#include "model/KSViewerInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSCollectionAdditions.h"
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

namespace {

const QString kAlert = QStringLiteral("Alert");
const QString kGlobalDefaultsFile = QStringLiteral("GlobalDefaults.dict");
const QString kProtocolMappingsFile = QStringLiteral("ProtocolClassMappings.dict");
const QString kMissingMappings = QStringLiteral("Cannot find ProtocolClassMappings.dict in the AppWrapper, exiting...");


// Stands in while no windows are set, so callers of appWindows() need no null check. The one
// object is built on first use and shared by all controllers.
KSAppWindows& headlessAppWindows()
{
    static KSAppWindows windows;
    return windows;
}

const QString kRemoteHostName = QStringLiteral("RemoteHostName");
const QString kUsername = QStringLiteral("Username");
const QString kProtocol = QStringLiteral("FSRepProtocolName");
const QString kRemotePassword = QStringLiteral("remotePassword");
const QString kSavesPassword = QStringLiteral("SavesPassword");
const QString kLoadHomeOnly = QStringLiteral("LoadHomeOnly");
const QString kViewerDisplayList = QStringLiteral("ViewerDisplayList");

// Anonymous FTP keeps its password (by convention an e-mail address) in the document.
bool isAnonymousFTP(const QString& user, const QString& protocol)
{
    // Both comparisons are exact: "Anonymous" or "ftp" counts as an ordinary login, whose password
    // does not stay in the document.
    return user == QStringLiteral("anonymous") && protocol == QStringLiteral("FTP");
}

// The folder the first saved viewer showed last, or nothing.
QString lastViewerPath(const QVariantMap& dict)
{
    // A missing or wrongly typed value converts to an empty list, map or string, so a document
    // without a saved viewer simply gives an empty path.
    const QVariantList viewers = dict.value(kViewerDisplayList).toList();
    if (viewers.isEmpty())
        return QString();
    return viewers.first().toMap().value(QStringLiteral("ViewerPath")).toMap().value(QStringLiteral("RepFullPath")).toString();
}

// What a document gives the windows: everything but a stored password, which only the
// anonymous login keeps there (the others are asked for through savedPassword()).
QVariantMap withoutStoredPassword(QVariantMap dict)
{
    if (!isAnonymousFTP(dict.value(kUsername).toString(), dict.value(kProtocol).toString()))
        dict.remove(kRemotePassword);
    return dict;
}

} // namespace

// Null arguments select the process-wide defaults and registry. Apart from the login name nothing
// is looked up here; loading and installing wait for initializeClass() and initGlobals().
KSAppController::KSAppController(KSUserDefaults* defaults, KSProtocolRegistry* registry)
    : m_defaults(defaults ? defaults : &KSUserDefaults::standardUserDefaults())
    , m_registry(registry ? registry : &KSProtocolRegistry::shared())
    , m_loginUserName(KSGlobalDefaults::loginUserName())
{
}

// The controller withdraws only where it is still the installed one. If another controller was
// installed in the meantime, that one keeps its place.
KSAppController::~KSAppController()
{
    if (&KSAppControllerInterface::shared() == this)
        KSAppControllerInterface::install(nullptr);
    if (&KSKnownConnections::shared() == this)
        KSKnownConnections::install(nullptr);
}

// A resource directory that has been set wins without a check that the file exists there; a
// missing file shows up when the caller reads it.
QString KSAppController::resourcePath(const QString& name) const
{
    if (!m_resourceDirectory.isEmpty())
        return m_resourceDirectory + QLatin1Char('/') + name;
    return KSResourceLocation::pathFor(name);
}

// Only the pointer is kept and the destructor does not delete it, so the windows must stay alive
// while they are set here. With null, appWindows() falls back to the headless ones.
void KSAppController::setAppWindows(KSAppWindows* windows)
{
    m_appWindows = windows;
    setWindows(windows);
}

KSAppWindows& KSAppController::appWindows() const { return m_appWindows ? *m_appWindows : headlessAppWindows(); }

// Only records the status and returns, so a caller must stop its own work afterwards. A failure
// recorded earlier, such as 1 for missing mappings, is not replaced by a later one.
void KSAppController::terminate(int status)
{
    if (!m_exitStatus)
        m_exitStatus = status;
}

// --- Start-up ------------------------------------------------------------------------------

void KSAppController::initializeClass()
{
    // Both openFile() and applicationDidFinishLaunching() call this, in either order. The flag
    // keeps a second call from clearing the path table and registering the defaults again.
    if (m_classInitialized)
        return;
    m_classInitialized = true;
    // The registry of the controller is the protocol class cache; the table of document paths
    // starts empty.
    m_documentPathTable.clear();
    const KSGlobalDefaults::LoadResult loaded =
        KSGlobalDefaults::registerDefaults(defaults(), resourcePath(kGlobalDefaultsFile), m_loginUserName);
    // A failure is only logged and remembered here. applicationDidFinishLaunching() shows the
    // alert and ends the start-up once the shared start-up has run.
    m_defaultsRead = loaded.ok;
    if (!loaded.ok)
        KSLog::error("KSAppController", "initialize", loaded.error);
    KSProgressLock::mutex();
}

// Returns false only when the protocol mappings cannot be loaded, and has then already recorded
// exit status 1. A missing temporary folder or font does not stop it; those are reported later in
// the launch.
bool KSAppController::initGlobals()
{
    // Set before the work and not after it, so a run that failed is not repeated when the launch
    // finishes. The recorded exit status stops the launch instead.
    m_globalsReady = true;
    const QString mappingsPath = resourcePath(kProtocolMappingsFile);

    m_animateAppIcon = int(defaults().integerForKey(QStringLiteral("KSAnimateAppIcon")));
    // A real number in the defaults; the icon size is its integer part.
    m_imageSize = int(defaults().value(QStringLiteral("KSImageSize")).toString().toDouble());
    m_sshClientPath = defaults().stringForKey(QStringLiteral("SSHClientPath"));

    KSErrorReporter::shared().install();
    // From here on other code reaches this object through the two shared() accessors, until the
    // destructor takes it out again.
    KSAppControllerInterface::install(this);
    KSKnownConnections::install(this);
    KSNotificationCenter::privateCenter();
    m_connectionTable.clear();
    KSMainThread::isCurrent();

    KSAppWindows& windows = appWindows();
    windows.takeDragMenuItems();
    windows.loadProcessPanel();
    windows.resetLoginPanel();

    QString mappingsError;
    // Nothing can be connected without the mappings, so this is the one fatal step here. The log
    // gets the exact reason, the user a fixed text.
    if (!m_registry->loadMappings(mappingsPath, &mappingsError)) {
        KSLog::error("KSAppController", "initGlobals", mappingsError);
        KSAlertPanel::run(kAlert, kMissingMappings);
        terminate(1);
        return false;
    }
    // The list of protocols is filled before the default one is selected in it.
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

// Failure is not fatal: the empty path and the reason are kept, and
// applicationDidFinishLaunching() turns them into an alert.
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

// Tries three fonts in order: NSFont and KSFont from the defaults, then the user's font of the
// window system. The first one the windows have is taken and handed to the browser. If none fits,
// m_fontFound stays false and the launch falls back to Helvetica 12.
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
        // An unset default gives an empty name and is passed over without asking the windows.
        if (!choice.name.isEmpty() && windows.hasFont(choice.name, choice.size)) {
            m_fontName = choice.name;
            m_fontSize = choice.size;
            m_fontFound = true;
            appWindows().setBrowserFont(m_fontName, m_fontSize);
            return;
        }
    }
}

// The order matters: the defaults come before the globals that read them, and the document scan
// comes before the local viewer. Every early return follows a recorded exit status, so nothing
// more is opened once the application is to end.
void KSAppController::applicationDidFinishLaunching()
{
    initializeClass();
    setAppVersion(versionText());
    STAppController::applicationDidFinishLaunching();

    if (!QDateTime::currentDateTime().isValid())
        KSAlertPanel::run(kAlert,
                          QStringLiteral("Could not determine current date, something is wrong with the runtime "
                                         "installation!!"));

    // When a document was opened at launch, openFile() has already run this, and running it again
    // would repeat the alerts and installations.
    if (!m_globalsReady)
        initGlobals();
    if (m_exitStatus)
        return;

    // Kept in a local so that the panel is hidden at the end exactly when it was shown here.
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
        // Any other answer, including a panel closed without a choice that gives another text,
        // lets the start-up go on.
        if (answer == QStringLiteral("Quit")) {
            terminate(0);
            return;
        }
    }

    KSAppWindows& windows = appWindows();
    windows.selectProtocol(defaults().stringForKey(QStringLiteral("KSDefaultProtocol")));

    // An empty path means prepareTemporaryDirectory() failed. The path for the message is worked
    // out again from the first parent: for a parent "/var/work" the alert names "/var/work/tmp".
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

    // Reached when chooseFont() found none of its three candidates. Helvetica 12 is then set
    // without asking hasFont(), so the browser always gets some font.
    if (!m_fontFound) {
        KSAlertPanel::run(kAlert, QStringLiteral("Font \"%1\" not found, defaulting to Helvetica 12.0")
                                      .arg(defaults().stringForKey(QStringLiteral("KSFont"))));
        m_fontName = QStringLiteral("Helvetica");
        m_fontSize = 12.0;
        m_fontFound = true;
        windows.setBrowserFont(m_fontName, m_fontSize);
    }

    // The scan fills the table of document paths, and getLocalViewer() looks its own document up
    // there. In the other order, a local viewer document kept in a sub-folder would not be found.
    loadConnections();
    getLocalViewer(defaults().boolForKey(QStringLiteral("ShowLocalBrowser")) ? 1 : 0);

    // The automatic logins started by loadConnections() may have brought the panel up already; it
    // is then left as it is. Otherwise it is shown, and shrunk unless the defaults ask for it at
    // start-up.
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
    // The user is told here, once, so callers only have to test for a null factory and return.
    KSProtocolRegistry::Factory factory = m_registry->classObjectForProtocol(protocol);
    if (!factory)
        KSAlertPanel::run(kAlert, QStringLiteral("Cannot find class object for %1").arg(protocol));
    return factory;
}

// --- The local file viewer -------------------------------------------------------------------

QVariantMap KSAppController::localViewerDictionary()
{
    // The local viewer's document is named with the same constant as host and as protocol, and
    // with an empty user.
    const QString path = docPathForHost(KSKnownConnection::LocalFileViewerName, QString(), KSKnownConnection::LocalFileViewerName);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const KSPropertyListResult saved = KSPropertyList::readFile(path);
        if (saved.ok && saved.value.typeId() == QMetaType::QVariantMap && !saved.value.toMap().isEmpty())
            return saved.value.toMap();
        // Reached for a file that cannot be read, for a value that is not a dictionary and for an
        // empty dictionary. The viewer then starts from the built-in values below, and the file is
        // not touched.
        KSLog::error("KSAppController", "getLocalViewer",
                     saved.ok ? QStringLiteral("%1 is not a dictionary").arg(path) : saved.error);
    }
    // The minimal login of the local machine, with an empty password since none is needed.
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
    // Unlike launchNewConnection(), this uses no worker thread and no process panel entry. The
    // call returns only when the start-up is over, and its outcome is passed on directly.
    const int result = fsRep.executeThreadCommand(QString(), KSOperationCode::InitFileSystem, QVariant(), &message);
    // A start-up that failed says why; a finished one has no message to show.
    if (result == KSResultCode::Done)
        fsRep.operationFinished(QString(), QVariant(), KSResultCode::Done);
    else
        fsRep.operationFinished(QString(), message, result);
}

// Creates the local file system on the first call and returns the same one later. A non-zero flag
// also wants its viewer shown with the saved layout; with 0 the file system is only started. The
// result is null when the class is missing or of the wrong type, or when the start-up closed it
// again.
KSFileSystemRep* KSAppController::getLocalViewer(int flag)
{
    if (!m_localViewer) {
        // Looked up by class name, not by protocol, so a missing class is logged without an alert.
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
            // The object was never stored in m_localViewer or in the connection table, so the base
            // class's part of freeDoc() is enough to drop it.
            STAppController::freeDoc(document.get());
            return nullptr;
        }
        // Stored before the start-up runs, because a start-up that closes the file system resets
        // this member through localViewerDidRelease() or freeDoc(). The local fsRep keeps the
        // object alive until the call has returned.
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
    // An existing viewer is just brought to the front. Without one the saved dictionary is read
    // anew, so changes written since the last viewer are taken up.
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

// Gives up this controller's reference only; the object lives on while the document list or a
// caller still holds one.
void KSAppController::localViewerDidRelease() { m_localViewer.reset(); }

// --- What the model asks -----------------------------------------------------------------------

void KSAppController::freeDoc(const STDocumentClass* doc)
{
    if (!doc)
        return;
    // Both references go before the document may be destroyed.
    std::shared_ptr<KSFileSystemRep> local;
    // Swapping moves the reference into a local, which lives until this method returns. The
    // document therefore still exists when the base class gets its pointer below, while
    // m_localViewer is already empty for any code that runs meanwhile.
    if (m_localViewer && m_localViewer.get() == doc)
        local.swap(m_localViewer);
    // The table never keeps a pointer to a file system that is gone.
    for (auto it = m_connectionTable.begin(); it != m_connectionTable.end();) {
        // The search goes on after a match, since one file system may be entered under several
        // paths. Both sides are compared as base class pointers.
        if (static_cast<const STDocumentClass*>(it.value()) == doc)
            it = m_connectionTable.erase(it);
        else
            ++it;
    }
    STAppController::freeDoc(doc);
}

void KSAppController::reRunLoginPanelFor(KSFileSystemRep* fsRep) { appWindows().reRunLoginPanelFor(fsRep); }

// Forwards to the other overload, so a file system freed through either leaves the connection
// table too.
void KSAppController::freeDoc(KSFileSystemRep* fsRep) { freeDoc(static_cast<const STDocumentClass*>(fsRep)); }

// A null file system removes the entry. The table holds plain pointers that do not own anything,
// which is why freeDoc() has to clear them.
void KSAppController::setConnectionForPath(const QString& docPath, KSFileSystemRep* fsRep)
{
    if (fsRep)
        m_connectionTable.insert(docPath, fsRep);
    else
        m_connectionTable.remove(docPath);
}

void KSAppController::transferStarted(int op)
{
    // With the animation off nothing is counted. transferEnded() makes the same test, so starts
    // and ends stay paired.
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
    // An end without a counted start is ignored, which keeps the counter from going below zero.
    if (m_animateAppIcon <= 0 || m_runningTransfers == 0)
        return;
    --m_runningTransfers;
    if (KSLog::above(3))
        KSLog::line(3, "KSAppController", "transferEnded",
                    QStringLiteral("op %1, %2 running").arg(QString::number(op), QString::number(m_runningTransfers)));
    // With two transfers running, the first end calls animateAppIcon(1) and the second
    // appIconAnimationEnded().
    if (m_runningTransfers > 0)
        appWindows().animateAppIcon(m_runningTransfers);
    else
        appWindows().appIconAnimationEnded();
}

// A directory that has been set takes precedence over the platform's data folder. The result is
// empty if the platform names none, and docPathForHost() then fails.
QString KSAppController::documentDirectory() const
{
    if (!m_documentDirectory.isEmpty())
        return m_documentDirectory;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/kestrel");
}

QString KSAppController::docName(const QString& host, const QString& user, const QString& protocol) const
{
    return KSConnectionDocuments::docNameForHost(host, user, protocol);
}

// Gives the path where the document is or would be written, so callers must test for the file
// themselves. It is empty when the three parts make no valid name or the folder cannot be made.
// For a name not yet in the table it creates the folder as a side effect.
QString KSAppController::docPathForHost(const QString& host, const QString& user, const QString& protocol)
{
    const QString name = docName(host, user, protocol);
    if (name.isEmpty()) {
        KSLog::error("KSAppController", "docPathForHost", QStringLiteral("no document name for host %1").arg(host));
        return QString();
    }
    // A document found under another file name, or in a sub-folder, is used where it is.
    if (const QString found = m_documentPathTable.value(name).toString(); !found.isEmpty())
        return found;
    const QString folder = documentDirectory();
    QString error;
    if (folder.isEmpty() || !KSFileManagerAdditions::createRecursiveDirPath(folder, &error)) {
        KSLog::error("KSAppController", "docPathForHost", error);
        return QString();
    }
    // The documents hold logins: the folder is the user's alone.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + QLatin1Char('/') + name;
}

// --- Connection documents and menus -------------------------------------------------------

void KSAppController::reloadConnectionMenus()
{
    // Reads the whole document folder again and rebuilds the menus and the list of automatic
    // logins from it. Called at start-up and after openConnectionPrefs() has written a new
    // document.
    const QString folder = documentDirectory();
    const KSConnectionDocuments::Scan scan = KSConnectionDocuments::scan(folder, m_autoOpenAllowed);
    // A fatal scan result ends the application; the path table and the menus keep what they had.
    if (!scan.fatal.isEmpty()) {
        KSAlertPanel::run(kAlert, scan.fatal);
        terminate(1);
        return;
    }
    for (const QString& problem : scan.problems)
        KSLog::error("KSAppController", "recurseMenus", problem);
    // Paths are added to the table without emptying it first. A connection that
    // initiateConnectionWithDict() entered before its document was written thus keeps its path.
    for (auto it = scan.paths.constBegin(); it != scan.paths.constEnd(); ++it)
        m_documentPathTable.insert(it.key(), it.value());
    for (const auto& [path, dict] : scan.documents)
        migrateSavedPassword(path, dict);
    m_connectionFolder = scan.folder;
    m_autoLoginArray.clear();
    // These dictionaries were read before the migration above, so they may still hold an old
    // password and are stripped here.
    for (const QVariantMap& dict : scan.autoOpen)
        m_autoLoginArray.append(withoutStoredPassword(dict));
    // Comes last, so that observers asking for the menus see the new folder.
    notifyObservers();
}

// Moves a password from an older document into the credential store, under the document's name.
// Documents without a password, or with one for anonymous FTP, are left alone. Each failure leaves
// the file unchanged, so the next scan tries again.
void KSAppController::migrateSavedPassword(const QString& path, const QVariantMap& dict)
{
    const QString stored = dict.value(kRemotePassword).toString();
    const QString user = dict.value(kUsername).toString();
    const QString protocol = dict.value(kProtocol).toString();
    if (stored.isEmpty() || isAnonymousFTP(user, protocol))
        return;
    const QString name = docName(dict.value(kRemoteHostName).toString(), user, protocol);
    if (name.isEmpty())
        return;
    const std::optional<QString> password = KSConnectionDocuments::decPass(stored);
    if (!password) {
        KSLog::error("KSAppController", "migrateSavedPassword",
                     QStringLiteral("%1: the saved password is not in the stored form; the document is left as it is")
                         .arg(path));
        return;
    }
    // The secret is made known to the log before the store is called and before a failure of it is
    // written there.
    KSLog::registerSecret(*password);
    QString error;
    if (!KSCredentialStore::shared().storePassword(name, *password, &error)) {
        // The document keeps its old form until a keyring takes the password; this run uses it.
        m_runPasswords.insert(name, *password);
        KSLog::error("KSAppController", "migrateSavedPassword",
                     QStringLiteral("The saved password of %1 could not be moved to the desktop keyring: %2")
                         .arg(name, error));
        return;
    }
    // The password leaves the document only after the store has taken it, so it is never lost in
    // between. If the write fails, both places hold it and the next scan repeats the move.
    QVariantMap rewritten = dict;
    rewritten.remove(kRemotePassword);
    // With the password gone from the document, this flag is what still tells
    // openKnownConnectionFor() that it is saved.
    rewritten.insert(kSavesPassword, KSBoolText::text(true));
    if (!KSPropertyList::writeFile(path, rewritten, &error))
        KSLog::error("KSAppController", "migrateSavedPassword", error);
}

// Collects the logins to run without asking: the AutoOpen documents of the scan, or the one
// document the application was launched with. The windows hear about the end of this phase either
// way, through the logins or directly when there are none.
void KSAppController::loadConnections()
{
    m_autoLoginArray.clear();
    reloadConnectionMenus();
    // A fatal scan has already recorded the exit status, so no login may start.
    if (m_exitStatus)
        return;
    // openFile() switched the AutoOpen documents off before setting this path, so normally the
    // document is the only entry. It is cleared afterwards and not opened a second time.
    if (!m_pendingLaunchDocument.isEmpty()) {
        const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(m_pendingLaunchDocument);
        if (read.ok && !read.dict.isEmpty())
            m_autoLoginArray.append(withoutStoredPassword(read.dict));
        else
            KSLog::error("KSAppController", "loadConnections", read.error);
        m_pendingLaunchDocument.clear();
    }
    if (!m_autoLoginArray.isEmpty())
        appWindows().runAutomaticLogins(m_autoLoginArray);
    else
        appWindows().finishAutoLogin(true);
}

void KSAppController::openFile(const QString& path)
{
    const QString base = QFileInfo(path).completeBaseName();
    const qsizetype first = base.indexOf(QLatin1Char('@'));
    const qsizetype second = first < 0 ? -1 : base.indexOf(QLatin1Char('@'), first + 1);
    const QString host = first < 0 ? base : base.left(first);
    const QString user = first < 0 ? QString() : second < 0 ? base.mid(first + 1) : base.mid(first + 1, second - first - 1);
    const QString protocol = second < 0 ? QString() : base.mid(second + 1);
    m_autoOpenAllowed = false;
    // Before the globals are ready no login can be run, so the document is only noted and
    // loadConnections() opens it later.
    if (!m_globalsReady) {
        // The start-up opens this document instead of the AutoOpen ones.
        initializeClass();
        initGlobals();
        // An existing file is used itself, made absolute so that a later change of the working
        // directory does not matter. Otherwise the path comes from the names; whether a document
        // is there shows when loadConnections() reads it.
        m_pendingLaunchDocument = QFileInfo(path).isFile() ? QFileInfo(path).absoluteFilePath()
                                                           : docPathForHost(host, user, protocol);
        if (m_pendingLaunchDocument.isEmpty()) {
            KSLog::line(0, "KSAppController", "openFile", QStringLiteral("Cannot find config path for %1").arg(host));
            m_autoOpenAllowed = true;
        }
        return;
    }
    openKnownConnectionFor(host, user, protocol);
}

void KSAppController::openKnownConnection(const KSKnownConnection& connection)
{
    // The local file viewer appears among the connections but has no login; it is opened by
    // getLocalViewer().
    if (connection.host.isEmpty() || connection.host == KSKnownConnection::LocalFileViewerName)
        return;
    openKnownConnectionFor(connection.host, connection.user, connection.protocol);
}

// Prepares a login for a known document and shows it in the login panel; the connection itself is
// made later, by initiateConnectionWithDict(). Nothing happens beyond a log line when there is no
// usable path.
void KSAppController::openKnownConnectionFor(const QString& host, const QString& user, const QString& protocol)
{
    const QString path = docPathForHost(host, user, protocol);
    if (path.isEmpty()) {
        KSLog::line(0, "KSAppController", "openKnownConnection", QStringLiteral("Cannot find config path for %1").arg(host));
        return;
    }
    // A document is connected at most once from here. If the open file system has no viewer yet,
    // as during its start-up, the request ends without a second connection.
    if (KSFileSystemRep* open = connectionForPath(path)) {
        if (const KSViewerPtr viewer = open->mainViewer())
            appWindows().orderFrontViewer(*viewer);
        return;
    }
    const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(path);
    // An unreadable document raises an alert with the reason, while one that reads as empty is
    // only logged.
    if (!read.ok || read.dict.isEmpty()) {
        KSLog::line(0, "KSAppController", "openKnownConnection",
                    QStringLiteral("Config file %1 damaged or missing").arg(path));
        if (!read.ok)
            KSAlertPanel::run(kAlert, QStringLiteral("The connection document cannot be used and was left as it is:\n%1")
                                          .arg(read.error));
        return;
    }
    appWindows().finishAutoLogin(false);
    const QVariantMap& dict = read.dict;
    const bool savesPassword = KSBoolText::isTrue(dict.value(kSavesPassword));
    // Host, user and protocol are those asked for, not those in the document, so the panel's login
    // leads back to the same path and password. Yes/no values go through KSBoolText, so a missing
    // key becomes an explicit "no".
    QVariantMap login{
        {kRemoteHostName, host},
        {kUsername, user},
        {kProtocol, protocol},
        {kSavesPassword, KSBoolText::text(savesPassword)},
        {QStringLiteral("FTPPassiveConnection"), KSBoolText::text(KSBoolText::isTrue(dict.value(QStringLiteral("FTPPassiveConnection"))))},
        {kLoadHomeOnly, KSBoolText::text(KSBoolText::isTrue(dict.value(kLoadHomeOnly)))},
        {QStringLiteral("FTPAccount"), dict.value(QStringLiteral("FTPAccount")).toString()},
        {QStringLiteral("KSInitialDirectory"), lastViewerPath(dict)},
        {kRemotePassword, savedPassword(host, user, protocol)},
    };
    appWindows().runLoginPanel(login);
}

// A document that does not exist gives an empty map and leaves error untouched, since a new
// connection is no failure. An unreadable one also gives an empty map but sets error, and only
// that tells the two apart.
QVariantMap KSAppController::savedDocument(const QString& host, const QString& user, const QString& protocol,
                                           QString* error)
{
    const QString path = docPathForHost(host, user, protocol);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(path);
    if (!read.ok) {
        KSLog::error("KSAppController", "savedDocument", read.error);
        if (error)
            *error = read.error;
        return {};
    }
    return withoutStoredPassword(read.dict);
}

// Looks in the document for anonymous FTP and in the credential store for other logins. The last
// resort is the passwords of this run, which migrateSavedPassword() keeps when the store refused
// them. Empty means that none is known.
QString KSAppController::savedPassword(const QString& host, const QString& user, const QString& protocol)
{
    if (isAnonymousFTP(user, protocol))
        return savedDocument(host, user, protocol).value(kRemotePassword).toString();
    const QString name = docName(host, user, protocol);
    if (name.isEmpty())
        return QString();
    QString error;
    // An empty stored password counts as none, so the password kept for this run still gets its
    // turn.
    if (const std::optional<QString> stored = KSCredentialStore::shared().readPassword(name, &error);
        stored && !stored->isEmpty())
        return *stored;
    return m_runPasswords.value(name);
}

// Merges the login with its saved document, enters a new connection in the menus and starts it.
// Null does not always mean failure: it is also returned when the connection was already open and
// its viewer was brought forward.
KSFileSystemRep* KSAppController::initiateConnectionWithDict(const QVariantMap& login, bool homeOnly)
{
    if (login.isEmpty())
        return nullptr;
    const QString host = login.value(kRemoteHostName).toString();
    const QString user = login.value(kUsername).toString();
    const QString protocol = login.value(kProtocol).toString();
    const QString name = docName(host, user, protocol);
    if (name.isEmpty()) {
        KSAlertPanel::run(kAlert, QStringLiteral("The host name, user name and protocol cannot name a connection "
                                                 "document: none of them may hold \"/\" or control characters, or "
                                                 "be \".\" or \"..\""));
        return nullptr;
    }
    const QString path = docPathForHost(host, user, protocol);
    if (!path.isEmpty()) {
        if (KSFileSystemRep* open = connectionForPath(path)) {
            if (const KSViewerPtr viewer = open->mainViewer()) {
                appWindows().orderFrontViewer(*viewer);
                return nullptr;
            }
        }
    }

    QVariantMap work = login;
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(path);
        if (!read.ok) {
            // The connection would save its state over the document: it is not opened.
            KSAlertPanel::run(kAlert, QStringLiteral("The connection document cannot be used and was left as it "
                                                     "is:\n%1")
                                          .arg(read.error));
            return nullptr;
        }
        // The saved password is taken out before the merge, so the only one that can reach the
        // connection is the one in the login.
        QVariantMap saved = read.dict;
        saved.remove(kRemotePassword);
        if (!saved.isEmpty())
            work = KSCollectionAdditions::mergeDataFromDict(saved, login);
    } else if (!path.isEmpty() && !m_documentPathTable.contains(name)) {
        // A first connection has no document yet. Entering its name now puts it in the menus at
        // once, and connecting again before the document is written does not add it twice.
        m_documentPathTable.insert(name, path);
        m_connectionFolder.connections.append({host, user, protocol, path});
        notifyObservers();
    }

    // If the document says home only and this login does not, or the other way round, the saved
    // viewers are dropped. A document without the setting keeps them.
    if (work.contains(kLoadHomeOnly) && KSBoolText::isTrue(work.value(kLoadHomeOnly)) != homeOnly)
        work.remove(kViewerDisplayList); // a layout saved under the other setting
    work.insert(kLoadHomeOnly, KSBoolText::text(homeOnly));

    KSFileSystemRep* fsRep = loadConnectionWithDict(work);
    // Entered only after a successful load; from then on openKnownConnectionFor() and
    // openConnectionPrefs() find the open connection by its path.
    if (fsRep && !path.isEmpty())
        setConnectionForPath(path, fsRep);
    return fsRep;
}

// Creates the file system for the login's protocol and starts it in the background. A non-null
// result means that the start-up was handed over, not that the connection stands.
KSFileSystemRep* KSAppController::loadConnectionWithDict(const QVariantMap& dict)
{
    if (dict.value(kRemoteHostName).toString() == KSKnownConnection::LocalFileViewerName)
        return nullptr;
    const KSProtocolRegistry::Factory factory = classObjectForProtocol(dict.value(kProtocol).toString());
    if (!factory)
        return nullptr;
    const std::shared_ptr<STDocumentClass> document =
        createDocumentObjectOfClass([factory]() -> std::shared_ptr<STDocumentClass> { return factory(); });
    KSFileSystemRep* fsRep = dynamic_cast<KSFileSystemRep*>(document.get());
    if (!fsRep) {
        STAppController::freeDoc(document.get());
        return nullptr;
    }
    // The document was made but refuses the login. It is closed again before a thread is started,
    // and the local shared pointer keeps it alive during closeConnection().
    if (const QString problem = fsRep->setUserDict(dict); !problem.isEmpty()) {
        KSAlertPanel::run(kAlert, problem);
        fsRep->closeConnection();
        return nullptr;
    }
    launchNewConnection(fsRep);
    return fsRep;
}

// Starts the connection on a worker thread. The raw pointer is first matched to its shared pointer
// in the document list, so that the thread shares ownership; a file system not in the list is not
// started.
void KSAppController::launchNewConnection(KSFileSystemRep* fsRep)
{
    std::shared_ptr<KSFileSystemRep> target;
    for (const std::shared_ptr<STDocumentClass>& open : docArray())
        if (open.get() == static_cast<STDocumentClass*>(fsRep))
            target = std::dynamic_pointer_cast<KSFileSystemRep>(open);
    if (!target)
        return;
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::InitFileSystem;
    entry->targetFileSystem = fsRep;
    KSProcessPanelInterface& panel = KSProcessPanelInterface::shared();
    const QString key = panel.addOp(entry, true, true);
    // Without a key the operation cannot be followed or completed in the process panel, so no
    // thread is started.
    if (key.isEmpty())
        return;
    // The start-up counts among the connection's running operations until its completion
    // removes it, so that quitting and closing see it.
    if (KSProcessEntryPtr cell = panel.processCellWithKey(key))
        target->addOpCell(cell);
    // The key is attached before the thread begins, so the start-up finds its operation already in
    // place.
    target->attachAsOperationObject(key);
    KSThreadArgument::newThreadForOp(KSOperationCode::InitFileSystem, target, QVariant(), key);
}

// Gives the starting content of a new document, without host, user or protocol, which
// openConnectionPrefs() adds. A function that has been set replaces all of this, and no value
// means that the protocol is unknown.
std::optional<QVariantMap> KSAppController::newPrefDict(const QString& protocol) const
{
    if (m_newPrefDict)
        return m_newPrefDict(protocol);
    if (protocol != KSKnownConnection::LocalFileViewerName && !m_registry->classObjectForProtocol(protocol))
        return std::nullopt;
    // The connection settings every new document starts with: the global values of the same
    // keys, and ISO Latin-1 names.
    QVariantMap dict{
        {kLoadHomeOnly, KSBoolText::text(false)},
        {QStringLiteral("AutoOpen"), KSBoolText::text(false)},
        {QStringLiteral("KSCharacterEncoding"), QStringLiteral("5")},
    };
    // Only values that are set are copied. An unset one leaves its key out of the document instead
    // of storing an empty text.
    for (const char* key : {"KSMaxConnections", "KSMaxPersistentConnections", "KSPersistentConnTimeout", "InvalidationTime"}) {
        const QString name = QString::fromLatin1(key);
        const QString value = defaults().stringForKey(name);
        if (!value.isEmpty())
            dict.insert(name, value);
    }
    if (protocol == QStringLiteral("FTP"))
        dict.insert(QStringLiteral("FTPPassiveConnection"),
                    KSBoolText::text(defaults().boolForKey(QStringLiteral("FTPPassiveConnection"))));
    return dict;
}

// Shows the preferences of a connection, open or not. An open one with a viewer is edited together
// with its file system; otherwise the document on disk is edited, and written first if there is
// none.
void KSAppController::openConnectionPrefs(const QString& host, const QString& user, const QString& protocol)
{
    if (host == KSKnownConnection::LocalFileViewerName && m_localViewer) {
        if (const KSViewerPtr viewer = m_localViewer->mainViewer()) {
            appWindows().orderFrontViewer(*viewer);
            appWindows().showConnectionPrefs(m_localViewer.get(), QString());
            return;
        }
    }
    const QString path = docPathForHost(host, user, protocol);
    if (path.isEmpty())
        return;
    if (KSFileSystemRep* open = connectionForPath(path)) {
        if (const KSViewerPtr viewer = open->mainViewer()) {
            appWindows().orderFrontViewer(*viewer);
            appWindows().showConnectionPrefs(open, path);
            return;
        }
    }
    if (QFileInfo::exists(path)) {
        // Read only to make sure that it can be used; the panel gets the path, and a damaged
        // document is not offered for editing or replaced.
        const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(path);
        if (!read.ok) {
            KSAlertPanel::run(kAlert, QStringLiteral("The connection document cannot be used and was left as it "
                                                     "is:\n%1")
                                          .arg(read.error));
            return;
        }
    } else {
        if (protocol != KSKnownConnection::LocalFileViewerName && !m_registry->classObjectForProtocol(protocol)) {
            KSAlertPanel::run(kAlert, QStringLiteral("Cannot find preference manager for %1 protocol").arg(protocol));
            return;
        }
        std::optional<QVariantMap> dict = newPrefDict(protocol);
        if (!dict) {
            KSAlertPanel::run(kAlert, QStringLiteral("Cannot create new preference file for %1 protocol").arg(protocol));
            return;
        }
        // Added after newPrefDict(), so these values win over the same keys in what it returned.
        dict->insert(kRemoteHostName, host);
        dict->insert(kUsername, user);
        // "Yes" for every user but "anonymous".
        dict->insert(QStringLiteral("MonitoresDocs"), KSBoolText::text(user != QStringLiteral("anonymous")));
        dict->insert(kProtocol, protocol);
        QString error;
        if (!KSPropertyList::writeFile(path, *dict, &error)) {
            KSLog::error("KSAppController", "openConnectionPrefs", error);
            KSAlertPanel::run(kAlert, QStringLiteral("Cannot save new preference file %1").arg(path));
            return;
        }
        // The new file is scanned at once, so the menus and the path table know it before the
        // panel opens.
        reloadConnectionMenus();
    }
    // The null file system marks preferences of a document that has no open connection with a
    // viewer.
    appWindows().showConnectionPrefs(nullptr, path);
}

// Returns false only when connections are open and the answer is not "Quit". With none open it
// does not ask at all.
bool KSAppController::applicationShouldTerminate()
{
    QString message = QStringLiteral("Are you sure you want to quit Kestrel ?\n\nYou have the following connections "
                                     "open:\n\n");
    // Holds its own references, so closing a connection can take it out of the document list
    // without disturbing the loop below or destroying an object still in use.
    QList<std::shared_ptr<KSFileSystemRep>> open;
    for (const std::shared_ptr<STDocumentClass>& document : docArray()) {
        std::shared_ptr<KSFileSystemRep> fsRep = std::dynamic_pointer_cast<KSFileSystemRep>(document);
        // The local viewer is neither listed nor closed as a connection; only its state is saved
        // further down.
        if (!fsRep || fsRep == m_localViewer)
            continue;
        open.append(fsRep);
        const int running = fsRep->numOps();
        message += running > 0 ? QStringLiteral("Host:  %1  (%2 Active Processes)\n").arg(fsRep->remoteHostName(), QString::number(running))
                               : QStringLiteral("Host:  %1\n").arg(fsRep->remoteHostName());
    }
    if (!open.isEmpty() &&
        KSAlertPanel::run(QString(), message, {QStringLiteral("Quit"), QStringLiteral("Cancel")}) != QStringLiteral("Quit"))
        return false;
    for (const std::shared_ptr<KSFileSystemRep>& fsRep : std::as_const(open))
        fsRep->closeConnection();
    if (m_localViewer)
        m_localViewer->saveState();
    // The log is closed last, so that messages from closing the connections and saving the state
    // still reach it.
    KSLogFile::shared().closeLogFile();
    return true;
}
