#pragma once

#include "model/KSKnownConnections.h"
#include "ui/KSLoginPanelView.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class KSFileSystemRep;
class KSLoginConnections;
class KSUserDefaults;

// The values the login panel is filled with (its fields and switches).
struct KSLoginValues {
    QString host;
    QString user;
    QString password;
    QString account;
    QString protocol;
    QString directory;
    bool isPassive = false;
    bool homeOnly = false;
    bool savesPassword = false;

    // From a login dictionary (RemoteHostName, Username, remotePassword, FTPAccount,
    // FSRepProtocolName, KSInitialDirectory, FTPPassiveConnection, LoadHomeOnly,
    // SavesPassword); missing keys stay empty or off.
    static KSLoginValues fromDict(const QVariantMap& login);
};

// The login panel's logic: the checks and alerts before a connection is attempted, the login
// dictionary, anonymous FTP, the automatic logins of the start-up with skip and cancel,
// showing the panel again after a failed login, filling the panel from a saved connection
// document as host and user are typed, and finding the SSH client. It drives a
// KSLoginPanelView and needs no widgets; the window calls the action methods below. The
// saved connections (their documents, passwords and the list of them) come from
// KSKnownConnections, opening a connection from KSLoginConnections.
//
// The password is never written to a log: it goes from the field into the login dictionary
// and nowhere else. Main thread only.
class KSLoginPanel {
public:
    using Field = KSLoginPanelView::Field;
    using Switch = KSLoginPanelView::Switch;

    // Neither is owned; defaults null: the program's own.
    explicit KSLoginPanel(KSLoginPanelView& view, KSUserDefaults* defaults = nullptr);
    ~KSLoginPanel();
    KSLoginPanel(const KSLoginPanel&) = delete;
    KSLoginPanel& operator=(const KSLoginPanel&) = delete;

    // --- Configuration -----------------------------------------------------------------
    // Not owned; null: the defaults of KSLoginConnections (open nothing).
    void setConnections(KSLoginConnections* connections);
    KSLoginConnections& connections() const;
    void setProtocols(const QStringList& protocols);
    void selectProtocol(const QString& protocol) { m_view.selectProtocol(protocol); }
    // The local user and this machine's host name (set from the system by default).
    void setLocalLoginName(const QString& name) { m_localLoginName = name; }
    const QString& localLoginName() const { return m_localLoginName; }
    void setLocalHostName(const QString& name) { m_localHostName = name; }
    // Where an SSH client is looked for, in order (the usual places by default).
    void setSSHClientCandidates(const QStringList& paths) { m_sshCandidates = paths; }
    // The SSH client's path for this run (from "SSHClientPath" at first).
    const QString& sshClientPath() const { return m_sshClientPath; }
    void setSSHClientPath(const QString& path) { m_sshClientPath = path; }
    // The folder of the help pages ("SecureShell.html").
    void setHelpDirectory(const QString& path) { m_helpDirectory = path; }

    // --- What the application asks ----------------------------------------------------
    // Fills the panel and shows it in front; with host, user and password all empty (and an
    // automatic run under way) it offers the run's next document instead.
    void runLoginPanel(const KSLoginValues& values);
    void runLoginPanel(const QVariantMap& login) { runLoginPanel(KSLoginValues::fromDict(login)); }
    // A connection whose start-up failed: the panel again with the values it was opened with.
    void reRunLoginPanelFor(KSFileSystemRep* fsRep);
    // The automatic logins of the start-up: each document in turn (host, user, protocol,
    // switches, saved password) with the skip and cancel buttons; an empty list ends at once.
    void startAutomaticLogins(const QList<QVariantMap>& documents);
    // Ends the automatic run; with miniaturize also puts the visible panel away.
    void finishAutoLogin(bool miniaturize);
    bool isAutomaticLoginRunning() const { return m_autoRunExists; }
    // The preference panel saved a document: the switches follow when the panel shows it.
    void prefsChangedFor(const QString& host, const QString& user, const QString& protocol, bool isPassive,
                         bool homeOnly);
    // The menu command for a new connection: an empty panel with the local user's name.
    void newDocument();
    // Enables the FTP-only controls for the chosen protocol; with refill also fills the
    // panel again from the saved document of host, user and protocol.
    void resetPassTextColor(bool refill);
    // The list of known connections, read again from KSKnownConnections.
    void reloadKnownConnections();

    // --- Actions of the window ---------------------------------------------------------
    // The login button: checks, builds the login dictionary and opens the connection.
    void login();
    // The text of a field changed (or, with no field, the buttons are brought up to date).
    void controlTextDidChange(std::optional<Field> field = std::nullopt);
    // A field was left: host and user fill the panel from their saved document.
    void controlTextDidEndEditing(std::optional<Field> field = std::nullopt);
    // Another protocol was chosen.
    void protocolChanged() { resetPassTextColor(true); }
    void skipAutoLogin();
    void cancelAutoLogin() { finishAutoLogin(true); }
    // An entry of the known connections (0 is the list's title, "Connection List").
    void knownConnectionChosen(int index);
    void openLoginConnectionPrefs();
    void getSSHHelp();
    // The window is put away or closed while the automatic run is on: the run ends. Closing
    // is always allowed.
    void windowWillMiniaturize();
    bool windowShouldClose();

    // --- Rules -------------------------------------------------------------------------
    // Anonymous FTP: protocol "FTP" and user "anonymous". Shows the visible password field
    // then, the hidden one otherwise; answers whether it is anonymous FTP.
    bool setPasswordVisible();
    void disableEverything();
    // The path of an executable SSH client: the first candidate that is one, else the
    // user's answer in the SSH client panel (stored under "SSHClientPath"); empty when the
    // user cancels.
    QString validSSHClientPath();

    // The login dictionary the panel's values make (what login() hands over).
    QVariantMap loginDictionary() const;
    const QList<KSKnownConnection>& knownConnections() const { return m_known; }
    // The automatic run's documents and how many were offered so far.
    const QList<QVariantMap>& autoLoginArray() const { return m_autoLoginArray; }
    int autoLoginPosition() const { return m_autoLoginPosition; }

    static const QString ConnectionListTitle;

private:
    KSUserDefaults& defaults() const { return *m_defaults; }
    bool isFTP() const;
    QString anonymousPassword() const;
    void setButtonsForFields();

    KSLoginPanelView& m_view;
    KSUserDefaults* m_defaults;
    KSLoginConnections* m_connections = nullptr;
    QString m_localLoginName;
    QString m_localHostName;
    QStringList m_sshCandidates;
    QString m_sshClientPath;
    QString m_helpDirectory;

    QList<QVariantMap> m_autoLoginArray;
    int m_autoLoginPosition = 0;
    bool m_autoRunExists = false;

    QList<KSKnownConnection> m_known;
};
