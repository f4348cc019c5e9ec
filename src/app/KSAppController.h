#pragma once

#include "model/KSAppWindows.h"
#include "app/KSProtocolRegistry.h"
#include "app/STAppController.h"
#include "model/KSAppControllerInterface.h"
#include "model/KSKnownConnections.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class KSFileSystemRep;
class KSUserDefaults;

// The application controller of the program: brings the program up (registered defaults,
// process-wide objects, the protocol registry, the temporary folder, the log file, the local
// file viewer), answers the model's questions about documents, and owns the open documents
// through its base. Main thread only.
//
// Nothing here ends the process: where the start-up has to stop, it records an exit status
// (exitStatus()) and returns, and the caller ends the program.
class KSAppController : public STAppController, public KSAppControllerInterface, public KSKnownConnections {
public:
    // The class name the local file system registers under.
    static const QString LocalFileSystemClassName;

    // Defaults and registry are not owned; they default to the program's own.
    explicit KSAppController(KSUserDefaults* defaults = nullptr, KSProtocolRegistry* registry = nullptr);
    ~KSAppController() override;

    // --- Configuration before the start-up ---------------------------------------------
    // The folder of the resource files (by default the installation's resources).
    void setResourceDirectory(const QString& path) { m_resourceDirectory = path; }
    QString resourcePath(const QString& name) const;
    // The windows of the GUI (not owned); nullptr restores the headless defaults.
    void setAppWindows(KSAppWindows* windows);
    KSAppWindows& appWindows() const;
    // The user the program runs as; set by tests, read from the system otherwise.
    void setLoginUserName(const QString& name) { m_loginUserName = name; }
    const QString& loginUserName() const { return m_loginUserName; }
    // Set when the program was started to open a connection document: no information panel.
    void setLaunchedWithDocument(bool flag) { m_launchedWithDocument = flag; }
    // Where the private temporary folder may be made, in order (tests); empty: the defaults.
    void setTemporaryDirectoryParents(const QStringList& parents) { m_temporaryParents = parents; }
    // The folder of the connection documents (tests); empty: $XDG_DATA_HOME/kestrel.
    void setDocumentDirectory(const QString& path) { m_documentDirectory = path; }

    // --- Start-up ----------------------------------------------------------------------
    // Registers the defaults from "GlobalDefaults.dict", creates the document path table and
    // the progress lock. Runs once; later calls do nothing.
    void initializeClass();
    bool defaultsWereRead() const { return m_defaultsRead; }
    // Sets up the process-wide objects; false when the start-up had to stop.
    bool initGlobals();
    bool globalsReady() const { return m_globalsReady; }
    // The start-up sequence.
    void applicationDidFinishLaunching() override;
    // The status the program should exit with, once the start-up decided to stop.
    const std::optional<int>& exitStatus() const { return m_exitStatus; }

    // --- Protocol registry -------------------------------------------------------------
    // The factory of the protocol's file-system class; an alert and an empty factory when
    // there is none.
    KSProtocolRegistry::Factory classObjectForProtocol(const QString& protocol);
    KSProtocolRegistry& protocolRegistry() const { return *m_registry; }

    // --- The local file viewer ---------------------------------------------------------
    KSFileSystemRep* getLocalViewer(int flag) override;
    // Menu action: the local file viewer with its window.
    void localViewer() { getLocalViewer(1); }
    // Forgets the local file viewer (its document was freed).
    void localViewerDidRelease();
    const std::shared_ptr<KSFileSystemRep>& localFileSystem() const { return m_localViewer; }

    // --- What the model asks -----------------------------------------------------------
    using STAppController::freeDoc;
    void freeDoc(const STDocumentClass* doc) override;
    void freeDoc(KSFileSystemRep* fsRep) override;
    // "<document folder>/host@user@protocol.ksd", or "<document folder>/host.ksd" for an
    // empty user; the folder is made when missing. Empty when it cannot be made.
    QString docPathForHost(const QString& host, const QString& user, const QString& protocol) override;
    // The login panel again with the values of the failed login (through the windows:
    // nothing is shown without them).
    void reRunLoginPanelFor(KSFileSystemRep* fsRep) override;
    QString appVersion() const override { return STAppController::appVersion(); }
    // The folder of the connection documents (not made here).
    QString documentDirectory() const;

    // --- Connection documents and menus ------------------------------------------------
    // The saved connections found by the last reload of the document folder.
    KSConnectionFolder connectionFolder() const override { return m_connectionFolder; }
    // Reads the document folder again: the connection menus and the login panel's list, the
    // table of document paths (which only grows), the AutoOpen documents; documents of an
    // earlier release are converted, and their saved passwords moved to the keyring.
    void reloadConnectionMenus() override;
    void openKnownConnection(const KSKnownConnection& connection) override;
    void newConnection() override { appWindows().showLoginPanel(); }
    // An open connection comes to the front; otherwise the login panel is filled from the
    // document (its saved password, account, switches and last folder) and shown.
    void openKnownConnectionFor(const QString& host, const QString& user, const QString& protocol);
    QVariantMap savedDocument(const QString& host, const QString& user, const QString& protocol,
                              QString* error = nullptr) override;
    QString savedPassword(const QString& host, const QString& user, const QString& protocol) override;
    // The login panel's login: the saved document merged with the login dictionary, the
    // home-only switch's state applied, and the connection opened. Null when nothing was
    // opened (an open connection only came to the front, or the file system refused).
    KSFileSystemRep* initiateConnectionWithDict(const QVariantMap& login, bool homeOnly);
    // Makes the protocol's file system for the dictionary and starts it in the background.
    KSFileSystemRep* loadConnectionWithDict(const QVariantMap& dict);
    // Registers the start-up (operation 30) in the process panel and runs it on a worker: the
    // window never waits for the host.
    void launchNewConnection(KSFileSystemRep* fsRep);
    // The preferences of a saved connection; a document that does not exist yet is made with
    // the protocol's default settings first.
    void openConnectionPrefs(const QString& host, const QString& user, const QString& protocol) override;
    // The settings of a new document of the protocol; nullopt when the protocol has none.
    // By default the connection settings of the global defaults; the preference panels
    // install the protocols' own.
    using NewPrefDictProvider = std::function<std::optional<QVariantMap>(const QString& protocol)>;
    void setNewPrefDictProvider(NewPrefDictProvider provider) { m_newPrefDict = std::move(provider); }
    std::optional<QVariantMap> newPrefDict(const QString& protocol) const;
    // A document file opened from the desktop or named on the command line: before the
    // start-up it replaces the AutoOpen documents; later its login panel opens.
    void openFile(const QString& path);
    // The AutoOpen documents the last start-up offered, in order.
    const QList<QVariantMap>& autoLoginArray() const { return m_autoLoginArray; }
    // Whether the program may quit: with connections open the user is asked, listing them
    // with their running operations. When it may, every connection is closed, the local
    // viewer's document saved and the log file closed.
    bool applicationShouldTerminate();

    // --- Running transfers -------------------------------------------------------------
    // Counted only when "KSAnimateAppIcon" was above 0 at the start-up; while the count is
    // above 0 the windows animate the application icon. An end without a counted start
    // (the count is 0) changes nothing.
    void transferStarted(int op) override;
    void transferEnded(int op) override;
    int runningTransfers() const { return m_runningTransfers; }

    // --- Open connections --------------------------------------------------------------
    // Document path → the open file system of that connection document (not owned: the
    // documents are owned by the controller's base). Made empty by initGlobals().
    using ConnectionTable = QHash<QString, KSFileSystemRep*>;
    const ConnectionTable& connectionTable() const { return m_connectionTable; }
    KSFileSystemRep* connectionForPath(const QString& docPath) const { return m_connectionTable.value(docPath); }
    void setConnectionForPath(const QString& docPath, KSFileSystemRep* fsRep);
    void removeConnectionForPath(const QString& docPath) { m_connectionTable.remove(docPath); }

    // --- Process-wide values set by the start-up ---------------------------------------
    const QString& temporaryDirectory() const { return m_temporaryDirectory; }
    int imageSize() const { return m_imageSize; }
    int animateAppIcon() const { return m_animateAppIcon; }
    // The global preferences changed it: counted transfers follow the new value.
    void setAnimateAppIcon(int value) { m_animateAppIcon = value; }
    const QString& sshClientPath() const { return m_sshClientPath; }
    const QString& fontName() const { return m_fontName; }
    double fontSize() const { return m_fontSize; }
    const QVariantMap& documentPathTable() const { return m_documentPathTable; }
    QVariantMap& documentPathTable() { return m_documentPathTable; }

protected:
    // Builds the connection menus from the document folder and hands the AutoOpen documents
    // (or the document the program was launched with) to the login panel.
    virtual void loadConnections();

private:
    KSUserDefaults& defaults() const { return *m_defaults; }
    void terminate(int status);
    void prepareTemporaryDirectory();
    void chooseFont();
    QVariantMap localViewerDictionary();
    void startLocalFileSystem(KSFileSystemRep& fsRep);

    KSUserDefaults* m_defaults;
    KSProtocolRegistry* m_registry;
    KSAppWindows* m_appWindows = nullptr;
    QString m_resourceDirectory;
    QString m_loginUserName;
    QString m_documentDirectory;
    QStringList m_temporaryParents;
    bool m_launchedWithDocument = false;

    bool m_classInitialized = false;
    bool m_defaultsRead = false;
    bool m_globalsReady = false;
    std::optional<int> m_exitStatus;

    QVariantMap m_documentPathTable;
    QString m_temporaryDirectory;
    QString m_temporaryDirectoryError;
    int m_imageSize = 0;
    int m_animateAppIcon = 0;
    int m_runningTransfers = 0;
    ConnectionTable m_connectionTable;
    QString m_sshClientPath;
    QString m_fontName;
    double m_fontSize = 0.0;
    bool m_fontFound = false;

    std::shared_ptr<KSFileSystemRep> m_localViewer;

    KSConnectionFolder m_connectionFolder;
    QList<QVariantMap> m_autoLoginArray;
    bool m_autoOpenAllowed = true;
    QString m_pendingLaunchDocument;
    NewPrefDictProvider m_newPrefDict;
    // Passwords a keyring would not take, kept for this run only (document name → password).
    QHash<QString, QString> m_runPasswords;

    void migrateSavedPassword(const QString& path, const QVariantMap& dict);
    QString docName(const QString& host, const QString& user, const QString& protocol) const;
};
