#pragma once

#include "model/KSPrefManager.h"
#include "model/KSPreferenceManagerInterface.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>

class KSFileSystemRep;
class KSUserDefaults;

// The connection preferences of one connection document, for an open connection (the values
// go into its file system, which saves its state) or for a document that is not open (the
// values are written straight into the document file). This base edits the settings every
// connection has; each protocol's manager adds the controls of its own keys, and a page may
// lack any control (the local page has no connection limits).
//
// Controls are named after the document keys they edit: switches for LoadHomeOnly, AutoOpen,
// MonitoresDocs, InvalidatesAllFiles and MemorySave, text fields for InvalidationTime and the
// three connection limits, and the encodings list (KSCharacterEncoding, item tag = encoding
// number). Main thread only.
class KSConnPrefManager : public KSPrefManager, public KSPreferenceManagerInterface {
public:
    static inline const QString LoadHomeOnlyKey = QStringLiteral("LoadHomeOnly");
    static inline const QString AutoOpenKey = QStringLiteral("AutoOpen");
    static inline const QString MaxConnectionsKey = QStringLiteral("KSMaxConnections");
    static inline const QString MaxPersistentConnectionsKey = QStringLiteral("KSMaxPersistentConnections");
    static inline const QString PersistentConnTimeoutKey = QStringLiteral("KSPersistentConnTimeout");
    static inline const QString InvalidationTimeKey = QStringLiteral("InvalidationTime");
    static inline const QString CharacterEncodingKey = QStringLiteral("KSCharacterEncoding");
    static inline const QString MonitoresDocsKey = QStringLiteral("MonitoresDocs");
    static inline const QString InvalidatesAllFilesKey = QStringLiteral("InvalidatesAllFiles");
    static inline const QString MemorySaveKey = QStringLiteral("MemorySave");
    // The passive switch belongs to the FTP page, but the login panel hears of it from here.
    static inline const QString PassiveKey = QStringLiteral("FTPPassiveConnection");

    static inline const QString ZeroPersistentText = QStringLiteral(
        "You set Max Persistent Connections to 0.That means, Kestrel will log on every time you touch the "
        "browser and disconnect when the task is finished. This may slow operation down considerably. Are you "
        "sure you want this?");
    static inline const QString EditedText = QStringLiteral("Connection Preferences Have Been Edited");

    // The controls of every connection page; pass the ones this page has (all by default).
    static QStringList baseControls();
    explicit KSConnPrefManager(const QStringList& controls = baseControls());
    ~KSConnPrefManager() override;

    // The user defaults the defaults come from (not owned; the program's when null).
    void setUserDefaults(KSUserDefaults* defaults) { m_defaults = defaults; }
    KSUserDefaults& userDefaults() const;

    // --- What the page edits -----------------------------------------------------------
    // An open connection, or null.
    KSFileSystemRep* currentFsRep() const { return m_currentFsRep; }
    void setCurrentFsRep(KSFileSystemRep* fsRep);
    // A document that is not open: its path and its contents.
    const QString& dictPath() const { return m_dictPath; }
    void setDictPath(const QString& path) { m_dictPath = path; }
    const QVariantMap& unopenedConnDict() const { return m_unopenedConnDict; }
    void setUnopenedConnDict(const QVariantMap& dict) { m_unopenedConnDict = dict; }
    // The connection is closing: no question about unsaved edits.
    bool aboutToClose() const { return m_aboutToClose; }
    void setAboutToClose(bool flag) { m_aboutToClose = flag; }
    // The encoding changed: the viewers are redrawn after saving.
    bool needReload() const { return m_needReload; }
    // Host, user and protocol of the edited connection or document.
    QString remoteHostName() const;
    QString remoteUserName() const;
    QString protocolName() const;

    // --- KSPreferenceManagerInterface and the page -------------------------------------
    // LoadHomeOnly and AutoOpen "NO", the three limits and InvalidationTime from the global
    // defaults (as texts), KSCharacterEncoding 5.
    QVariantMap newPrefDict() const override;
    int isUpdated() override;
    void writePrefsToDict(QVariantMap& dict) const override;
    bool setPreferences() override;
    void resetDefaults() override;
    void refreshPrefsPanel() override;
    void dataChanged() override;
    // With unsaved edits (and the connection not closing): "Save Changes" or "Discard
    // Changes". Closing is always allowed.
    bool windowShouldClose() override;
    // The panel closed: the edited mark, the document and the connection are forgotten.
    void windowWillClose();
    void connectionAboutToClose(KSFileSystemRep* fsRep) override;
    // The delete button: removes the document file (an unopened document only), reloads the
    // connection menus a second later; false when nothing was removed.
    bool removePreferences();
    bool canRemovePreferences() const { return !m_dictPath.isEmpty() && !m_currentFsRep; }
    // The panel's edited mark.
    bool isEdited() const { return isSetButtonEnabled(); }

    // The encodings list: every encoding this build converts, with its name.
    static QList<QPair<unsigned, QString>> encodings();

    // --- Wiring ------------------------------------------------------------------------
    // The manager of a protocol's documents (not owned), as its file systems answer it with
    // prefManager(); null for an unknown protocol.
    static void registerManager(const QString& protocol, KSConnPrefManager* manager);
    static void unregisterManager(const QString& protocol);
    static KSConnPrefManager* managerForProtocol(const QString& protocol);
    // The login panel hears of saved switches: host, user, protocol, passive, home-only.
    using LoginPanelHook = std::function<void(const QString&, const QString&, const QString&, bool, bool)>;
    static void setLoginPanelHook(LoginPanelHook hook);
    // Rebuilds the connection menus (after a document was removed).
    static void setConnectionMenusHook(std::function<void()> hook);

protected:
    // The open connection's values into the controls, and the controls into it (each only
    // where the page has the control); a protocol's manager adds its own.
    virtual void refreshFromFileSystem(KSFileSystemRep& fsRep);
    virtual void applyToFileSystem(KSFileSystemRep& fsRep, int maxConnections, int maxPersistent);
    virtual bool fileSystemDiffers(KSFileSystemRep& fsRep);
    // A document's values into the controls, and whether they differ from the document.
    virtual void refreshFromDocument(const QVariantMap& dict);
    virtual bool documentDiffers(const QVariantMap& dict) const;
    // The controls' defaults.
    virtual void showDefaults();

    // Helpers for the pages' rules: a switch against a stored flag, a field against a stored
    // number; a missing key is not compared.
    bool switchDiffers(const QVariantMap& dict, const QString& key) const;
    bool numberDiffers(const QVariantMap& dict, const QString& key) const;
    static int integerOf(const QString& text);
    // A change a page of its own finds (a new shell) also redraws the viewers after saving.
    void markNeedReload() { m_needReload = true; }

private:
    void notifyLoginPanel(const QString& host, const QString& user, const QString& protocol, bool passive,
                          bool homeOnly) const;

    KSUserDefaults* m_defaults = nullptr;
    KSFileSystemRep* m_currentFsRep = nullptr;
    QString m_dictPath;
    QVariantMap m_unopenedConnDict;
    bool m_aboutToClose = false;
    bool m_needReload = false;
    // The home-only choice saved for an open connection: it reaches the login panel only and
    // takes effect at the next login, so the running connection keeps its own.
    bool m_savedHomeOnly = false;
};
