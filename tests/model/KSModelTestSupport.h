#pragma once

// Scripted stand-ins for the GUI-side interfaces of the file model, and a small scripted
// file system. Each stand-in records what it was asked and answers as the test scripted it.

#include "support/KSScriptedAlertPanel.h"
#include "engine/KSProcessPanelManager.h"
#include "model/KSAppControllerInterface.h"
#include "model/KSCredentialStore.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSPreferenceManagerInterface.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSViewerFactory.h"
#include "model/KSViewerInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSLog.h"
#include "util/KSNotificationCenter.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// --- Log lines --------------------------------------------------------------------------

// Captures console lines at the given level while it lives.
class KSLogCapture {
public:
    // The old level is saved in the initializer, before the body changes it. The line list is
    // static and outlives each capture, so it is emptied here to keep lines of an earlier test out
    // of the counts.
    explicit KSLogCapture(int level = 0)
        : m_oldLevel(KSLog::level())
    {
        lines().clear();
        KSLog::setLevel(level);
        KSLog::setConsoleSink([](const QString& line) { lines().append(line); });
    }
    ~KSLogCapture()
    {
        // The sink is set to null rather than to a previous one, so an outer capture stops
        // receiving lines once an inner one ends. Captured lines stay readable until the next
        // capture starts.
        KSLog::setConsoleSink(nullptr);
        KSLog::setLevel(m_oldLevel);
    }
    // A copy would run the destructor a second time and end the capture while the original is
    // still in use.
    KSLogCapture(const KSLogCapture&) = delete;
    KSLogCapture& operator=(const KSLogCapture&) = delete;

    // A function-local static lets the sink work without capturing the object, so the sink never
    // refers to a destroyed capture. It also means that all captures share one list.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }
    // Counts lines, not occurrences: a line holding the text twice adds 1. The match is
    // case-sensitive.
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    int m_oldLevel;
};

// --- Notifications ----------------------------------------------------------------------

// Counts deliveries of the notifications it observes.
class KSNotificationRecorder {
public:
    // The registered callbacks hold this object's address, so they must be gone before the lists
    // they append to are destroyed. One removal by observer covers however many names were
    // observed.
    ~KSNotificationRecorder() { KSNotificationCenter::privateCenter().removeObserver(this); }

    // May be called several times on one recorder. Since the address is both the observer's
    // identity and the callback's target, the recorder must stay where it is after the first call.
    void observe(const QString& name, const void* object = nullptr)
    {
        KSNotificationCenter::privateCenter().addObserver(this, name, object, [this](const KSNotification& note) {
            // Both lists grow together, so entry i of delivered and entry i of objects describe
            // the same delivery, in order of arrival.
            delivered.append(note.name);
            objects.append(note.object);
        });
    }
    int count(const QString& name) const { return int(delivered.count(name)); }

    QStringList delivered;
    // Senders are kept as bare addresses for comparison; one may already be destroyed when the
    // test looks.
    QList<const void*> objects;
};

// --- Viewers ----------------------------------------------------------------------------

class KSScriptedViewer final : public KSViewerInterface {
public:
    void updateViewer() override { ++updateViewerCount; }
    void updateDisplayFor(KSFileRep* rep) override { updatedReps.append(rep); }
    void displayMessage(const QString& message) override { messages.append(message); }
    void displayAvailSpace() override { ++availSpaceCount; }
    QVariantMap stateDict() const override { return state; }
    // Accepts whatever it is given and leaves state unchanged, so a loaded dictionary doesn't come
    // back from stateDict unless the test sets it.
    bool loadFromDict(const QVariantMap& dict) override
    {
        loadedDicts.append(dict);
        return true;
    }
    void initRep(const KSFileRepPtr& rep) override { initialRep = rep; }
    void setFileSystemRep(KSFileSystemRep* fs) override { fsRep = fs; }
    // Appends to the caller's list instead of replacing it, so entries already there remain. The
    // file system argument plays no part.
    void repArrayFor(KSFileSystemRep*, KSFileRepList& reps) const override { reps += shownReps; }
    void dragMenuCallBack(const QVariant&) override {}
    void operationFinished(const QVariantMap& info) override { finishedInfos.append(info); }
    void dropRepInAvailableCell(const KSFileRepPtr& rep) override { shelfOffers.append(rep); }

    int updateViewerCount = 0;
    int availSpaceCount = 0;
    // Raw pointers that keep nothing alive: compare them with a rep the test still holds.
    QList<KSFileRep*> updatedReps;
    QStringList messages;
    QVariantMap state;
    QList<QVariantMap> loadedDicts;
    KSFileRepPtr initialRep;
    KSFileSystemRep* fsRep = nullptr;
    KSFileRepList shownReps;
    QList<QVariantMap> finishedInfos;
    KSFileRepList shelfOffers;
};

class KSScriptedViewerFactory final : public KSViewerFactory {
public:
    KSScriptedViewerFactory() { KSViewerFactory::install(this); }
    ~KSScriptedViewerFactory() override { KSViewerFactory::install(nullptr); }

    // The factory shares ownership through made, so a test can still inspect a viewer after the
    // model has let go of it. Both creating methods append there, which gives the order of
    // creation.
    KSViewerPtr newViewer(KSFileSystemRep*) override
    {
        auto viewer = std::make_shared<KSScriptedViewer>();
        made.append(viewer);
        return viewer;
    }
    KSViewerPtr getNewViewerRootedAt(const KSFileRepPtr& root, KSFileSystemRep*, KSViewerInterface*, int type,
                                     const KSFileRepPtr& loadRep) override
    {
        // These three fields describe the latest call alone; an earlier rooted viewer is still
        // found in made, but its arguments are overwritten.
        rootedAt = root;
        rootedType = type;
        rootedLoadRep = loadRep;
        auto viewer = std::make_shared<KSScriptedViewer>();
        made.append(viewer);
        return viewer;
    }
    void duplicateCurrentViewer() override {}

    QList<std::shared_ptr<KSScriptedViewer>> made;
    KSFileRepPtr rootedAt;
    int rootedType = 0;
    KSFileRepPtr rootedLoadRep;
};

// --- Application, documents, passwords, preferences --------------------------------------

class KSScriptedAppController final : public KSAppControllerInterface {
public:
    KSScriptedAppController() { KSAppControllerInterface::install(this); }
    ~KSScriptedAppController() override { KSAppControllerInterface::install(nullptr); }

    // Records the request and destroys nothing, so the file system still belongs to the test.
    void freeDoc(KSFileSystemRep* fs) override { freed.append(fs); }
    KSFileSystemRep* getLocalViewer(int) override { return localViewer; }
    QString docPathForHost(const QString& host, const QString& user, const QString& protocol) override
    {
        if (documentFolder.isEmpty())
            return QString();
        // The three-argument form of arg fills all places in one pass, so a percent sign in the
        // host or user isn't taken for another placeholder.
        const QString name = user.isEmpty() ? host + QStringLiteral(".ksd")
                                            : QStringLiteral("%1@%2@%3.ksd").arg(host, user, protocol);
        return documentFolder + QLatin1Char('/') + name;
    }
    void reRunLoginPanelFor(KSFileSystemRep* fs) override { loginPanelFor.append(fs); }
    QString appVersion() const override { return QStringLiteral("9.9-test"); }

    QString documentFolder;
    KSFileSystemRep* localViewer = nullptr;
    QList<KSFileSystemRep*> freed;
    QList<KSFileSystemRep*> loginPanelFor;
};

// Keeps passwords in a map in memory that tests can fill or read directly. The methods don't
// report failure and leave the error text argument untouched.
class KSScriptedCredentialStore final : public KSCredentialStore {
public:
    KSScriptedCredentialStore() { KSCredentialStore::install(this); }
    ~KSScriptedCredentialStore() override { KSCredentialStore::install(nullptr); }

    bool storePassword(const QString& name, const QString& password, QString*) override
    {
        passwords.insert(name, password);
        return true;
    }
    std::optional<QString> readPassword(const QString& name, QString*) override
    {
        // Asking contains first keeps two cases apart: a stored empty password comes back as a
        // present, empty string, while an unknown name gives no value.
        if (!passwords.contains(name))
            return std::nullopt;
        return passwords.value(name);
    }
    // Succeeds for an unknown name too, since removing a missing map entry does nothing.
    bool removePassword(const QString& name, QString*) override
    {
        passwords.remove(name);
        return true;
    }

    QMap<QString, QString> passwords;
};

class KSScriptedDocumentMonitor final : public KSDocumentMonitorInterface {
public:
    KSScriptedDocumentMonitor() { KSDocumentMonitorInterface::install(this); }
    ~KSScriptedDocumentMonitor() override { KSDocumentMonitorInterface::install(nullptr); }

    bool openNewDocument(const KSFileRepPtr& rep, bool monitor) override
    {
        opened.append(rep);
        // Holds the flag of the latest call, whereas opened collects the reps of all calls.
        monitored = monitor;
        return true;
    }
    void closeDocumentsForFsRep(KSFileSystemRep* fs) override { closedFor.append(fs); }

    KSFileRepList opened;
    bool monitored = false;
    QList<KSFileSystemRep*> closedFor;
};

// Unlike its neighbours this one doesn't install itself. A test hands it to a file system through
// KSTestFileSystem::preferences and must keep it alive as long as that pointer is used.
class KSScriptedPreferences final : public KSPreferenceManagerInterface {
public:
    void connectionAboutToClose(KSFileSystemRep* fs) override { closing.append(fs); }
    // The model asks only the closing call of a manager.
    QVariantMap newPrefDict() const override { return {}; }
    int isUpdated() override { return 0; }
    void writePrefsToDict(QVariantMap&) const override {}
    bool setPreferences() override { return true; }
    void resetDefaults() override {}
    QList<KSFileSystemRep*> closing;
};

// A process panel that refuses every operation.
class KSRefusingProcessPanel final : public KSProcessPanelInterface {
public:
    KSRefusingProcessPanel() { KSProcessPanelInterface::install(this); }
    ~KSRefusingProcessPanel() override { KSProcessPanelInterface::install(nullptr); }
    // The empty key stands for the refusal, and the lookup below answers null to match, as no
    // entry was ever accepted.
    QString addOp(const KSProcessEntryPtr&, bool, bool) override { return QString(); }
    KSProcessEntryPtr processCellWithKey(const QString&) override { return nullptr; }
    void removeProcessCell(const QString&) override {}
    void fsRepWillClose(KSFileSystemRep*) override {}
};

// A real registry installed for one test, so that entries of other tests do not count.
class KSTestProcessPanel {
public:
    // The member is fully constructed before this body runs, so the installed pointer is valid
    // from the start. In the destructor the body runs before the member is destroyed, so the
    // pointer is withdrawn first.
    KSTestProcessPanel() { KSProcessPanelInterface::install(&panel); }
    ~KSTestProcessPanel() { KSProcessPanelInterface::install(nullptr); }
    KSProcessPanelManager panel;
};

// --- A scripted file system -------------------------------------------------------------

// A remote-style file system ("/" separator) whose launchers answer as scripted and record
// their calls. The tree starts with only the root.
class KSTestFileSystem : public KSFileSystemRep {
public:
    KSTestFileSystem()
    {
        setSeparatorString(QStringLiteral("/"));
        setSeparatorChar(QLatin1Char('/'));
        setRootRep(KSFileRep::newWithType(KSFileType::Machine, QStringLiteral("host"), this));
    }

    QString protocolName() const override { return QStringLiteral("FTP"); }
    // This and the next few answers are read from public fields at each call, so a test can change
    // the kind of file system after constructing it.
    bool isLocal() const override { return local; }
    int transferStyle() const override { return style; }
    bool hasPermissions() const override { return permissionModel; }
    KSPreferenceManagerInterface* prefManager() const override { return preferences; }
    // An id missing from the table gives an empty name.
    QString groupNameForID(int id) const override { return groupNames.value(id); }

    // Notes the request and returns the scripted answer at once, without adding children. A test
    // that needs a listing has to supply it, for example with ksAddChild, and can use the recorded
    // key to refer to the request.
    int validateDirectory(KSFileRep* rep, const QString& key, int op) override
    {
        loadRequests.append({rep, key});
        return validateAnswer;
    }
    int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString&) override
    {
        // The operation number goes into the text, so an op of 3 is logged as "fileOp 3"; the reps
        // aren't recorded. All launchers write to the same list, which therefore also shows the
        // order between different kinds of launch.
        launched.append(QStringLiteral("fileOp %1").arg(op));
        return 1;
    }
    int localToRemote(KSFileRep*, KSFileRep*, int op, const QString&) override
    {
        launched.append(QStringLiteral("localToRemote %1").arg(op));
        return 1;
    }
    int remoteToLocal(KSFileRep*, KSFileRep*, int op, const QString&) override
    {
        launched.append(QStringLiteral("remoteToLocal %1").arg(op));
        return 1;
    }
    int remoteToRemoteStart(KSFileRep*, KSFileRep*, const QString&) override
    {
        launched.append(QStringLiteral("remoteToRemoteStart"));
        return 1;
    }
    // Plays a back-end's start-up: it hands over the message, reports progress, then sets up the
    // home directory if asked to. The result is independent of makeHome, so a test can script a
    // successful start that leaves no home directory.
    int loadHomeDirectory(QString& message) override
    {
        message = startUpMessage;
        reportProgress(11, QStringLiteral("connecting"));
        if (makeHome) {
            KSFileRepPtr home = directoryForPath(QStringLiteral("/home/user"));
            setHomePath(QStringLiteral("/home/user"));
            setHomeDirectoryRep(home);
        }
        return startUpResult;
    }
    void reinitFileSystem() override { ++reinitCount; }

    // Makes the home directory /home/user the way a back-end's start-up does.
    void makeHomeDirectory()
    {
        // The same two home settings as in loadHomeDirectory, but with no message, progress report
        // or result, for tests that need a home directory without going through a start-up.
        setHomePath(QStringLiteral("/home/user"));
        setHomeDirectoryRep(directoryForPath(QStringLiteral("/home/user")));
    }

    struct LoadRequest {
        // A raw pointer that doesn't keep the rep alive, so it is usable only while the tree or
        // the test still holds the rep.
        KSFileRep* rep;
        QString key;
    };
    QList<LoadRequest> loadRequests;
    QStringList launched;
    int validateAnswer = 1;
    bool local = false;
    int style = 1;
    bool permissionModel = true;
    // Not owned, and null until a test sets it, in which case prefManager answers null.
    KSPreferenceManagerInterface* preferences = nullptr;
    QHash<int, QString> groupNames;
    QString startUpMessage;
    int startUpResult = 1;
    bool makeHome = true;
    int reinitCount = 0;
};

// A rep made as a listing makes it, attached to its parent.
inline KSFileRepPtr ksAddChild(const KSFileRepPtr& parent, int type, const QString& name)
{
    // The child takes its file system from the parent, so the two can't end up in different ones;
    // the parent must not be null. The returned rep can serve as the parent of a further call to
    // build a deeper tree.
    KSFileRepPtr rep = KSFileRep::newWithType(type, name, parent->fsRep());
    parent->addFileRep(rep);
    return rep;
}
