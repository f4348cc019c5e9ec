/*
 * Adds link chasing, a remote shell and a search path to the connection preferences, and tests a
 * new shell on the host before using it. setPreferences() stores the base settings at once, then a
 * worker thread borrows a connection and fills a HostCheck; finishHostCheck() applies the result
 * on the application object's thread. m_checkLock guards m_check, and HostCheck::lock guards the
 * borrowed connection. One check runs at a time, and closing its file system cancels it and waits
 * for the thread to end.
 */
#include "shell/KSRexecConnPrefManager.h"

#include "shell/KSCommandTemplate.h"
#include "shell/KSRexecFileSystemRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSCollectionAdditions.h"
#include "util/KSLog.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

QStringList rexecControls()
{
    QStringList controls = KSConnPrefManager::baseControls();
    controls << KSRexecConnPrefManager::ChaseLinksKey << KSRexecConnPrefManager::RemoteShellKey
             << KSRexecConnPrefManager::SearchPathKey;
    return controls;
}

QVariantMap templateDefaults()
{
    return KSCommandTemplates::dictForOS(QStringLiteral("DEFAULT")).value_or(QVariantMap());
}

} // namespace

// One check of a new shell on the host: what it needs, what it found, and the connection it
// borrowed (so that a closing connection can end the check at once).
struct KSRexecConnPrefManager::HostCheck {
    // Not owned. It stays valid for the worker because connectionAboutToClose() joins the thread
    // before returning.
    KSRexecFileSystemRep* fs = nullptr;
    QString shellText;
    QString pathText;
    bool switchChanged = false;
    std::atomic<bool> cancelled{false};

    // Guards borrowed alone. The results need no lock: the worker writes them before it queues
    // finishHostCheck(), which reads them after.
    std::mutex lock;
    std::shared_ptr<KSFileHandle> borrowed;

    // Results.
    QString logError;
    bool gotConnection = false;
    bool shellVerified = false;
    QString alert;
    // Stays unset when the check ends before the flags are tested; the file system then keeps its
    // own.
    std::optional<QString> lsFlags;
};

KSRexecConnPrefManager& KSRexecConnPrefManager::connPrefManager()
{
    // Made once and never destroyed: file systems and panels may still name it while the
    // program's static objects go.
    static auto* manager = new KSRexecConnPrefManager;
    return *manager;
}

void KSRexecConnPrefManager::registerForProtocols()
{
    // The protocols share one manager, so a check started for one also holds up saving a rexec
    // connection of another.
    for (const QString& protocol : Protocols)
        registerManager(protocol, &connPrefManager());
}

KSRexecConnPrefManager::KSRexecConnPrefManager() : KSConnPrefManager(rexecControls())
{
    setControl(ChaseLinksKey, false);
    setControl(RemoteShellKey, QString());
    setControl(SearchPathKey, QString());
}

KSRexecConnPrefManager::~KSRexecConnPrefManager()
{
    if (std::shared_ptr<HostCheck> check = m_check) {
        check->cancelled.store(true);
        std::lock_guard lock(check->lock);
        if (check->borrowed)
            check->borrowed->closeFile();
    }
    // Destroying a std::thread that is still joinable terminates the program, so it is joined even
    // if the check is long over.
    waitForHostCheck();
}

QString KSRexecConnPrefManager::templateText(const QString& key)
{
    const QVariant value = templateDefaults().value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// --- Defaults --------------------------------------------------------------------------------

QVariantMap KSRexecConnPrefManager::newPrefDict() const
{
    QVariantMap defaults = templateDefaults();
    // The command templates always come from the file.
    defaults.remove(QStringLiteral("Commands"));
    return KSCollectionAdditions::mergeDataFromDict(KSConnPrefManager::newPrefDict(), defaults);
}

void KSRexecConnPrefManager::showDefaults()
{
    KSConnPrefManager::showDefaults();
    setControl(ChaseLinksKey, KSBoolText::isTrue(templateDefaults().value(ChaseLinksKey)));
    setControl(RemoteShellKey, templateText(QStringLiteral("DefaultShell")));
    setControl(SearchPathKey, templateText(SearchPathKey));
}

// --- Showing ---------------------------------------------------------------------------------

void KSRexecConnPrefManager::refreshPrefsPanel()
{
    if (!currentFsRep() && dictPath().isEmpty()) {
        KSLog::line(0, "KSRexecConnPrefManager", "refreshPrefsPanel", QStringLiteral("ERROR: no current FSRep!!"));
        return;
    }
    KSConnPrefManager::refreshPrefsPanel();
}

void KSRexecConnPrefManager::refreshFromDocument(const QVariantMap& dict)
{
    KSConnPrefManager::refreshFromDocument(dict);
    setControl(ChaseLinksKey, KSBoolText::isTrue(dict.value(ChaseLinksKey)));
    // Without a shell of its own a document shows its default shell, as isUpdated() compares
    // it, and the template file's when it has none either.
    QString shell = dict.value(RemoteShellKey).toString();
    if (shell.isEmpty())
        shell = dict.value(QStringLiteral("DefaultShell")).toString();
    setControl(RemoteShellKey, shell.isEmpty() ? templateText(QStringLiteral("DefaultShell")) : shell);
    const QString path = dict.value(SearchPathKey).toString();
    setControl(SearchPathKey, path.isEmpty() ? templateText(SearchPathKey) : path);
}

void KSRexecConnPrefManager::refreshFromFileSystem(KSFileSystemRep& fsRep)
{
    KSConnPrefManager::refreshFromFileSystem(fsRep);
    setControl(ChaseLinksKey, fsRep.chaseLinks());
    auto* shell = dynamic_cast<KSRexecFileSystemRep*>(&fsRep);
    setControl(RemoteShellKey, shell ? shell->remoteShell() : QString());
    setControl(SearchPathKey, shell ? shell->shellSearchPath() : QString());
}

// --- Comparing -------------------------------------------------------------------------------

int KSRexecConnPrefManager::isUpdated()
{
    if (!currentFsRep() && !dictPath().isEmpty()) {
        // A document without a shell of its own shows its default one: that is no edit.
        QVariantMap dict = unopenedConnDict();
        // dict is a copy, so the filled-in shell has to be set back before the base class
        // compares. For a document with no shell and the DefaultShell "/bin/sh", the stored value
        // becomes "/bin/sh", the text refreshFromDocument() put in the control.
        if (dict.value(RemoteShellKey).toString().isEmpty() && dict.contains(QStringLiteral("DefaultShell"))) {
            dict.insert(RemoteShellKey, dict.value(QStringLiteral("DefaultShell")));
            setUnopenedConnDict(dict);
        }
    }
    return KSConnPrefManager::isUpdated();
}

bool KSRexecConnPrefManager::documentDiffers(const QVariantMap& dict) const
{
    if (KSConnPrefManager::documentDiffers(dict))
        return true;
    if (switchDiffers(dict, ChaseLinksKey))
        return true;
    // A key the document lacks is no difference: the control then shows a fallback the user did
    // not type.
    if (dict.contains(RemoteShellKey) && textControl(RemoteShellKey) != dict.value(RemoteShellKey).toString())
        return true;
    return dict.contains(SearchPathKey) && textControl(SearchPathKey) != dict.value(SearchPathKey).toString();
}

bool KSRexecConnPrefManager::fileSystemDiffers(KSFileSystemRep& fsRep)
{
    bool differs = KSConnPrefManager::fileSystemDiffers(fsRep);
    differs = differs || boolControl(ChaseLinksKey) != fsRep.chaseLinks();
    // Runs even when a difference is already known, since a changed shell must also reach
    // markNeedReload().
    if (auto* shell = dynamic_cast<KSRexecFileSystemRep*>(&fsRep)) {
        if (textControl(RemoteShellKey) != shell->remoteShell()) {
            // Viewers are redrawn after a new shell is saved.
            markNeedReload();
            differs = true;
        }
        differs = differs || textControl(SearchPathKey) != shell->shellSearchPath();
    }
    return differs;
}

// --- Storing ---------------------------------------------------------------------------------

void KSRexecConnPrefManager::writePrefsToDict(QVariantMap& dict) const
{
    KSConnPrefManager::writePrefsToDict(dict);
    dict.insert(ChaseLinksKey, KSBoolText::text(boolControl(ChaseLinksKey)));
    dict.insert(RemoteShellKey, textControl(RemoteShellKey));
    dict.insert(SearchPathKey, textControl(SearchPathKey));
}

void KSRexecConnPrefManager::applyToFileSystem(KSFileSystemRep& fsRep, int maxConnections, int maxPersistent)
{
    KSConnPrefManager::applyToFileSystem(fsRep, maxConnections, maxPersistent);
    // The shell and the search path wait for the check on the host.
    fsRep.setChaseLinks(boolControl(ChaseLinksKey));
}

// For a rexec file system, true means the settings were stored and the check started, not that the
// shell passed; the outcome arrives later in finishHostCheck().
bool KSRexecConnPrefManager::setPreferences()
{
    auto* shellFs = dynamic_cast<KSRexecFileSystemRep*>(currentFsRep());
    if (!shellFs)
        return KSConnPrefManager::setPreferences();
    if (isCheckingHost()) {
        KSAlertPanel::run(QStringLiteral("Alert"), StillCheckingText);
        return false;
    }
    // The worker clears m_check while its thread is still joinable, and assigning a new
    // std::thread over a joinable one would terminate the program.
    waitForHostCheck(); // a finished check's thread is joined
    auto check = std::make_shared<HostCheck>();
    check->fs = shellFs;
    check->shellText = textControl(RemoteShellKey).trimmed();
    check->pathText = textControl(SearchPathKey).trimmed();
    // Taken before the base class saves: applyToFileSystem() sets the switch on the file system,
    // and the difference would be gone.
    check->switchChanged = boolControl(ChaseLinksKey) != shellFs->chaseLinks();
    if (!KSConnPrefManager::setPreferences())
        return false;

    {
        // Published before the thread starts. Set afterwards, it could follow the worker's own
        // reset, and isCheckingHost() would stay true for good.
        std::lock_guard lock(m_checkLock);
        m_check = check;
    }
    m_checkThread = std::thread([this, check] {
        KSRexecFileSystemRep& fs = *check->fs;
        // A connection the pool opens for the check can be closed while it logs in.
        const KSRexecFileSystemRep::ConnectingHandleSink sink = [check](const KSRemoteFileSystemRep::HandlePtr& h) {
            // connectionAboutToClose() sets cancelled before it takes this lock. So either it
            // finds the handle here and closes it, or it came first and the test below sees the
            // flag.
            std::lock_guard lock(check->lock);
            check->borrowed = h;
            if (h && check->cancelled.load())
                h->closeFile();
        };
        // sink is a local object and only its address is handed over, so it is taken back as soon
        // as getFileHandle() returns.
        KSRexecFileSystemRep::setConnectingHandleSink(&sink);
        QString error;
        const KSRemoteFileSystemRep::HandlePtr handle = fs.getFileHandle(error);
        KSRexecFileSystemRep::setConnectingHandleSink(nullptr);
        {
            // A handle that did not go through the sink is recorded here. If the closing side came
            // before this, the cancelled test below skips the work on the host.
            std::lock_guard lock(check->lock);
            check->borrowed = handle;
        }
        if (!error.isEmpty()) {
            check->logError = error;
        } else if (handle && !check->cancelled.load()) {
            check->gotConnection = true;
            // The tests are given the file system, not a connection, so the borrowed one is set on
            // it for their duration and taken off before it is released.
            fs.setHandle(std::dynamic_pointer_cast<KSRexecFileHandle>(handle));
            check->shellVerified = verifyProgramPath(fs, check->shellText, RemoteShellName, true, &check->alert);
            // The ls flags in use, tested again on this shell.
            if (!check->cancelled.load())
                check->lsFlags = fs.getLsFlags({fs.lsFlags()});
            fs.setHandle(nullptr);
        }
        if (handle)
            fs.handleReleased(handle);
        {
            std::lock_guard lock(check->lock);
            check->borrowed.reset();
        }
        // Queued, not blocking: the application's thread may itself be waiting in
        // waitForHostCheck() for this one to end, and waiting for it in turn would deadlock.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, check] { finishHostCheck(check); }, Qt::QueuedConnection);
        std::lock_guard lock(m_checkLock);
        if (m_check == check)
            m_check.reset();
    });
    return true;
}

void KSRexecConnPrefManager::finishHostCheck(const std::shared_ptr<HostCheck>& check)
{
    // The event can arrive after the file system was freed. cancelled is tested first, and the
    // pointer is only compared, not followed, until both tests pass.
    if (check->cancelled.load() || currentFsRep() != check->fs)
        return;
    KSRexecFileSystemRep& fs = *check->fs;
    if (!check->logError.isEmpty()) {
        KSLog::line(0, "KSRexecConnPrefManager", "setPreferences", check->logError);
        return;
    }
    if (!check->gotConnection) {
        dataChanged();
        return;
    }
    // A refused shell leaves the old one in place, but the flags and the search path are still
    // saved, and the refresh puts the old shell back in the panel.
    if (check->shellVerified)
        fs.setRemoteShell(check->shellText);
    else if (!check->alert.isEmpty())
        KSAlertPanel::run(QStringLiteral("Alert"), check->alert);
    if (check->lsFlags)
        fs.setLsFlags(*check->lsFlags);
    fs.setShellSearchPath(check->pathText);
    refreshPrefsPanel();
    dataChanged();
    fs.saveState();
    if (check->switchChanged)
        fs.updateViewers();
}

bool KSRexecConnPrefManager::verifyProgramPath(KSRexecFileSystemRep& fs, const QString& path, const QString& name,
                                               bool isShell, QString* alert)
{
    // The host is asked only about a non-empty path, and about sh compatibility only once the
    // program is found, so alert names the first failure. With "/bin/xsh" and the name "Shell" it
    // reads "/bin/xsh Does Not Exist, Cannot Reset Shell".
    if (path.isEmpty() || !fs.programPath(path, QString())) {
        if (alert)
            *alert = QStringLiteral("%1 Does Not Exist, Cannot Reset %2").arg(path, name);
        return false;
    }
    if (isShell && !fs.isSHCompatible(path)) {
        if (alert)
            *alert = QStringLiteral("%1 is not sh compatible, Cannot Reset %2").arg(path, name);
        return false;
    }
    return true;
}

// --- The check's life ------------------------------------------------------------------------

bool KSRexecConnPrefManager::isCheckingHost() const
{
    std::lock_guard lock(m_checkLock);
    return m_check != nullptr;
}

void KSRexecConnPrefManager::waitForHostCheck()
{
    // Callers must hold neither m_checkLock nor the check's own lock, because the worker takes
    // both before it ends and the join would never return.
    if (m_checkThread.joinable())
        m_checkThread.join();
}

void KSRexecConnPrefManager::connectionAboutToClose(KSFileSystemRep* fsRep)
{
    std::shared_ptr<HostCheck> check;
    {
        std::lock_guard lock(m_checkLock);
        check = m_check;
    }
    if (check && check->fs == fsRep) {
        // The borrowed connection is closed, which ends the check's wait on the host; the
        // file system may be freed once this returns.
        check->cancelled.store(true);
        {
            std::lock_guard lock(check->lock);
            if (check->borrowed)
                check->borrowed->closeFile();
        }
        waitForHostCheck();
    }
    KSConnPrefManager::connectionAboutToClose(fsRep);
}
