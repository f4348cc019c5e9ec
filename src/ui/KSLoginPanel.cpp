/*
 * Drives the login panel: it fills the fields, checks them and hands a login dictionary to the
 * installed KSLoginConnections. Values come from the caller, from the saved document of a host,
 * user and protocol, or from a list of automatic logins. runLoginPanel() is the centre of this:
 * called with empty host, user and password while a list is running, it takes the next document,
 * and when none is left it ends the run. login(), skipAutoLogin() and startAutomaticLogins() all
 * advance the list that way. m_autoRunExists, m_autoLoginArray and m_autoLoginPosition hold the
 * state of the run and are cleared together by finishAutoLogin().
 */
#include "ui/KSLoginPanel.h"

#include "model/KSFileSystemRep.h"
#include "net/KSHostAddressing.h"
#include "ui/KSLoginConnections.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSUserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

const QString KSLoginPanel::ConnectionListTitle = QStringLiteral("Connection List");

namespace {

const QString kAlert = QStringLiteral("Alert");
const QString kFTP = QStringLiteral("FTP");
const QString kSSH = QStringLiteral("SSH");
const QString kAnonymous = QStringLiteral("anonymous");
const QString kCancel = QStringLiteral("Cancel");
const QString kLogInAnyway = QStringLiteral("Log In Anyway");

const QString kRemoteHostName = QStringLiteral("RemoteHostName");
const QString kUsername = QStringLiteral("Username");
const QString kRemotePassword = QStringLiteral("remotePassword");
const QString kSavesPassword = QStringLiteral("SavesPassword");
const QString kProtocolName = QStringLiteral("FSRepProtocolName");
const QString kFTPAccount = QStringLiteral("FTPAccount");
const QString kFTPPassive = QStringLiteral("FTPPassiveConnection");
const QString kLoadHomeOnly = QStringLiteral("LoadHomeOnly");
const QString kInitialDirectory = QStringLiteral("KSInitialDirectory");
const QString kViewerDisplayList = QStringLiteral("ViewerDisplayList");

// Stands in while no provider is installed, so login() can use connections() without a null test.
KSLoginConnections& defaultConnections()
{
    static KSLoginConnections connections;
    return connections;
}

// Uses the effective user id, and the USER variable only when the password database has no name.
// The result prefills the user field and also lets login() recognise a connection to the own
// account.
QString systemLoginName()
{
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// Directories usually carry the execute permission too, so isFile() is needed to turn them away.
bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// The directory the first saved viewer showed last; set says whether the document has a
// viewer list at all (an empty list leaves the field as it is).
QString firstViewerPath(const QVariantMap& document, bool* hasList, bool* listEmpty)
{
    *hasList = document.contains(kViewerDisplayList);
    const QVariantList viewers = document.value(kViewerDisplayList).toList();
    *listEmpty = viewers.isEmpty();
    if (viewers.isEmpty())
        return {};
    // A missing level becomes an empty map, so an incomplete viewer entry gives an empty path
    // instead of failing. first() relies on the test for an empty list above.
    return viewers.first().toMap().value(QStringLiteral("ViewerPath")).toMap().value(QStringLiteral("RepFullPath")).toString();
}

} // namespace

// The SSH path is read through m_defaults, so m_defaults has to be declared before m_sshClientPath
// in the class: members are initialised in the order of declaration, not of this list.
KSLoginPanel::KSLoginPanel(KSLoginPanelView& view, KSUserDefaults* defaults)
    : m_view(view)
    , m_defaults(defaults ? defaults : &KSUserDefaults::standardUserDefaults())
    , m_localLoginName(systemLoginName())
    , m_localHostName(QSysInfo::machineHostName())
    , m_sshCandidates{QStringLiteral("/usr/local/bin/ssh"), QStringLiteral("/usr/bin/ssh"), QStringLiteral("/bin/ssh")}
    , m_sshClientPath(m_defaults->stringForKey(QStringLiteral("SSHClientPath")))
{
    m_view.setAutoLoginBoxShown(false);
    reloadKnownConnections();
    controlTextDidChange();
}

KSLoginPanel::~KSLoginPanel() = default;

// Reads the same keys that loginDictionary() writes. A text key that is absent gives an empty
// text, which runLoginPanel() takes as not given.
KSLoginValues KSLoginValues::fromDict(const QVariantMap& login)
{
    KSLoginValues values;
    values.host = login.value(kRemoteHostName).toString();
    values.user = login.value(kUsername).toString();
    values.password = login.value(kRemotePassword).toString();
    values.account = login.value(kFTPAccount).toString();
    values.protocol = login.value(kProtocolName).toString();
    values.directory = login.value(kInitialDirectory).toString();
    values.isPassive = KSBoolText::isTrue(login.value(kFTPPassive));
    values.homeOnly = KSBoolText::isTrue(login.value(kLoadHomeOnly));
    values.savesPassword = KSBoolText::isTrue(login.value(kSavesPassword));
    return values;
}

// The pointer is kept but not owned, so the provider must outlive its use here; null goes back to
// the defaults that open nothing.
void KSLoginPanel::setConnections(KSLoginConnections* connections) { m_connections = connections; }

KSLoginConnections& KSLoginPanel::connections() const
{
    return m_connections ? *m_connections : defaultConnections();
}

void KSLoginPanel::setProtocols(const QStringList& protocols)
{
    m_view.setProtocols(protocols);
    resetPassTextColor(false);
}

bool KSLoginPanel::isFTP() const { return m_view.protocol() == kFTP; }

QString KSLoginPanel::anonymousPassword() const
{
    return defaults().stringForKey(QStringLiteral("KSAnonymousPasswd"));
}

// --- Anonymous FTP and the controls of the protocol -------------------------------------------

bool KSLoginPanel::setPasswordVisible()
{
    // The password is readable only for FTP with the user name exactly "anonymous"; "Anonymous"
    // keeps it hidden. Callers use the answer to decide where the password comes from.
    const bool anonymous = isFTP() && m_view.text(Field::User) == kAnonymous;
    m_view.setPasswordVisible(anonymous);
    return anonymous;
}

// Brings the controls in line with the protocol, so it has to run after each change of protocol or
// user. Outside FTP the account field is disabled but keeps its text, while the passive switch is
// also turned off. With refill set, the fields are then filled from the saved document.
void KSLoginPanel::resetPassTextColor(bool refill)
{
    setPasswordVisible();
    const bool ftp = isFTP();
    m_view.setAccountEnabled(ftp);
    m_view.setSwitchEnabled(Switch::Passive, ftp);
    if (!ftp)
        m_view.setOn(Switch::Passive, false);
    if (refill)
        controlTextDidEndEditing();
}

void KSLoginPanel::disableEverything()
{
    m_view.setLoginButtonsEnabled(false);
    m_view.setOn(Switch::Passive, false);
    m_view.setOn(Switch::HomeOnly, false);
}

void KSLoginPanel::setButtonsForFields()
{
    m_view.setLoginButtonsEnabled(!m_view.text(Field::Host).isEmpty() && !m_view.text(Field::User).isEmpty());
}

void KSLoginPanel::controlTextDidChange(std::optional<Field> field)
{
    // An absent field never equals Field::User, so a call without argument only updates the
    // buttons. The user name matters here because typing or leaving "anonymous" changes whether
    // the password is readable.
    if (field == Field::User)
        resetPassTextColor(false);
    setButtonsForFields();
}

// --- Filling from a saved document --------------------------------------------------------------

void KSLoginPanel::controlTextDidEndEditing(std::optional<Field> field)
{
    if (!m_view.isVisible())
        return;
    const QString host = m_view.text(Field::Host);
    const QString user = m_view.text(Field::User);
    if (host.isEmpty() || user.isEmpty()) {
        disableEverything();
        return;
    }
    // Only a new host or user selects another document. Refilling after an edit of the password or
    // directory would replace what was just typed; a call without a field always refills.
    if (field && *field != Field::Host && *field != Field::User)
        return;

    const QString protocol = m_view.protocol();
    // The protocol is part of the key: the same host and user may have one document for FTP and
    // another for SSH.
    const QVariantMap document = KSKnownConnections::shared().savedDocument(host, user, protocol);
    const bool hasDocument = !document.isEmpty();

    const bool anonymous = setPasswordVisible();
    if (anonymous) {
        // An anonymous password is taken from the document itself or from the preferences, not
        // through savedPassword(). When it is empty the field keeps its text.
        const QString password = hasDocument ? document.value(kRemotePassword).toString() : anonymousPassword();
        if (!password.isEmpty())
            m_view.setText(Field::Password, password);
    }

    // The switches treat a missing key differently: home-only keeps its state, while passive and
    // save-password go off. With no document at all a typed password therefore stays, unless the
    // login is anonymous.
    if (document.contains(kLoadHomeOnly))
        m_view.setOn(Switch::HomeOnly, KSBoolText::isTrue(document.value(kLoadHomeOnly)));
    m_view.setOn(Switch::Passive, document.contains(kFTPPassive) && KSBoolText::isTrue(document.value(kFTPPassive)));

    if (document.contains(kSavesPassword)) {
        const bool saves = KSBoolText::isTrue(document.value(kSavesPassword));
        m_view.setOn(Switch::SavePassword, saves);
        if (!anonymous) {
            // A document that says the password is not saved empties the field, so the password of
            // the connection shown before does not remain under this one.
            const QString saved = saves ? KSKnownConnections::shared().savedPassword(host, user, protocol) : QString();
            m_view.setText(Field::Password, saved);
        }
    } else {
        m_view.setOn(Switch::SavePassword, false);
    }

    bool hasList = false;
    bool listEmpty = true;
    const QString directory = firstViewerPath(document, &hasList, &listEmpty);
    // Without a viewer list the directory is cleared, with an empty list it stays, and otherwise
    // the first viewer's path replaces it, even when that path is empty.
    if (!hasList)
        m_view.setText(Field::Directory, QString());
    else if (!listEmpty)
        m_view.setText(Field::Directory, directory);
}

// --- Showing the panel --------------------------------------------------------------------------

void KSLoginPanel::runLoginPanel(const KSLoginValues& values)
{
    m_view.setOn(Switch::SavePassword, values.savesPassword);
    // Editing ends before the fields are written, so the home-only, passive and password values
    // set below win over anything filled in as the edit closes.
    if (m_view.isVisible())
        m_view.endEditing();
    m_view.setOn(Switch::HomeOnly, values.homeOnly);
    m_view.setOn(Switch::Passive, values.isPassive);
    m_view.setText(Field::Password, QString());

    // Only these three values decide; a protocol or directory alone still counts as automatic.
    // With two documents, the first call shows index 0 and leaves the position at 1, the second
    // shows index 1 and leaves it at 2, and the third finds 2 equal to the size and ends the run.
    const bool automatic = values.host.isEmpty() && values.user.isEmpty() && values.password.isEmpty();
    QString password = values.password;
    const QVariantMap* taken = nullptr;
    if (automatic && m_autoRunExists && m_autoLoginPosition < m_autoLoginArray.size()) {
        const QVariantMap& document = m_autoLoginArray.at(m_autoLoginPosition++);
        // Points into m_autoLoginArray, so it must not be read after finishAutoLogin() has cleared
        // the array.
        taken = &document;
        if (const QString account = document.value(kFTPAccount).toString(); !account.isEmpty())
            m_view.setText(Field::Account, account);
        if (document.contains(kRemoteHostName))
            m_view.setText(Field::Host, document.value(kRemoteHostName).toString());
        if (document.contains(kUsername))
            m_view.setText(Field::User, document.value(kUsername).toString());
        if (document.contains(kProtocolName))
            m_view.selectProtocol(document.value(kProtocolName).toString());
        if (document.contains(kLoadHomeOnly))
            m_view.setOn(Switch::HomeOnly, KSBoolText::isTrue(document.value(kLoadHomeOnly)));
        if (document.contains(kFTPPassive))
            m_view.setOn(Switch::Passive, KSBoolText::isTrue(document.value(kFTPPassive)));
        if (document.contains(kSavesPassword))
            m_view.setOn(Switch::SavePassword, KSBoolText::isTrue(document.value(kSavesPassword)));
        password = KSKnownConnections::shared().savedPassword(document.value(kRemoteHostName).toString(),
                                                              document.value(kUsername).toString(),
                                                              document.value(kProtocolName).toString());
    } else if (!automatic) {
        if (!values.protocol.isEmpty())
            m_view.selectProtocol(values.protocol);
        if (!values.host.isEmpty())
            m_view.setText(Field::Host, values.host);
        // A given user name wins, then the text already in the field, and the system login name is
        // used only when both are empty.
        if (!values.user.isEmpty())
            m_view.setText(Field::User, values.user);
        else if (m_view.text(Field::User).isEmpty())
            m_view.setText(Field::User, m_localLoginName);
        if (!values.account.isEmpty())
            m_view.setText(Field::Account, values.account);
        if (!values.directory.isEmpty())
            m_view.setText(Field::Directory, values.directory);
    }

    // An automatic run whose documents have all been offered ends here.
    if (automatic && !taken && m_autoRunExists) {
        finishAutoLogin(true);
        return;
    }

    reloadKnownConnections();
    m_view.showInFront();
    controlTextDidChange();
    resetPassTextColor(false);

    if (setPasswordVisible()) {
        // For an anonymous automatic login the document's own password replaces the one looked up
        // above; the preference fills in when that is empty.
        if (taken)
            password = taken->value(kRemotePassword).toString();
        if (password.isEmpty())
            password = anonymousPassword();
    }
    m_view.setText(Field::Password, password);

    // The focus goes to the first gap in this order, and to the login button only when host, user
    // and password are all filled.
    for (Field field : {Field::Host, Field::User, Field::Password}) {
        if (m_view.text(field).isEmpty()) {
            m_view.focus(field);
            return;
        }
    }
    m_view.focusLoginButton();
}

// Offers a connection's values again. Host, user and password come from the file system object,
// the FTP settings from its login dictionary, and home-only is on when either says so. As the
// values carry a host or user, a running list of automatic logins keeps its position.
void KSLoginPanel::reRunLoginPanelFor(KSFileSystemRep* fsRep)
{
    if (!fsRep)
        return;
    const QVariantMap& login = fsRep->userDict();
    KSLoginValues values;
    values.host = fsRep->remoteHostName();
    values.user = fsRep->remoteUserName();
    values.password = fsRep->remotePassword();
    values.account = login.value(kFTPAccount).toString();
    values.protocol = fsRep->protocolName();
    // A connection that never opened has no viewer: the directory it was asked to show.
    values.directory = login.value(kInitialDirectory).toString();
    values.isPassive = KSBoolText::isTrue(login.value(kFTPPassive));
    values.homeOnly = fsRep->homeOnly() || KSBoolText::isTrue(login.value(kLoadHomeOnly));
    values.savesPassword = fsRep->savesPassword();
    runLoginPanel(values);
}

void KSLoginPanel::prefsChangedFor(const QString& host, const QString& user, const QString& protocol, bool isPassive,
                                   bool homeOnly)
{
    // The switches change only while the panel shows this very connection; otherwise they belong
    // to another one.
    if (m_view.protocol() != protocol || m_view.text(Field::User) != user || m_view.text(Field::Host) != host)
        return;
    m_view.setOn(Switch::HomeOnly, homeOnly);
    m_view.setOn(Switch::Passive, isPassive);
}

void KSLoginPanel::newDocument()
{
    m_view.setText(Field::Host, QString());
    // The password is cleared in both the readable and the hidden state, so no old text is left in
    // either.
    m_view.setPasswordVisible(true);
    m_view.setText(Field::Password, QString());
    m_view.setPasswordVisible(false);
    m_view.setText(Field::Password, QString());
    m_view.setText(Field::Directory, QString());
    m_view.setText(Field::Account, QString());
    m_view.setText(Field::User, m_localLoginName);
    m_view.setOn(Switch::Passive, false);
    m_view.setOn(Switch::HomeOnly, false);
    if (!m_view.isVisible() || m_view.isMiniaturized()) {
        KSLoginValues values;
        // The user name keeps this call from counting as automatic; with all three values empty it
        // would take the next document of a running list.
        values.user = m_localLoginName;
        runLoginPanel(values);
    } else {
        finishAutoLogin(false);
        m_view.focus(Field::Host);
    }
    resetPassTextColor(false);
}

// --- The automatic logins -----------------------------------------------------------------------

void KSLoginPanel::startAutomaticLogins(const QList<QVariantMap>& documents)
{
    // With nothing to offer, the panel is put away as at the end of a finished run.
    if (documents.isEmpty()) {
        finishAutoLogin(true);
        return;
    }
    m_autoLoginArray = documents;
    m_autoLoginPosition = 0;
    m_autoRunExists = true;
    m_view.setAutoLoginBoxShown(true);
    runLoginPanel(KSLoginValues());
    resetPassTextColor(false);
}

// The state is cleared before the window is miniaturized, so that windowWillMiniaturize(), if it
// is called in turn, finds no run and does not come back here.
void KSLoginPanel::finishAutoLogin(bool miniaturize)
{
    m_autoLoginArray.clear();
    m_autoLoginPosition = 0;
    m_autoRunExists = false;
    m_view.setAutoLoginBoxShown(false);
    if (miniaturize && m_view.isVisible() && !m_view.isMiniaturized())
        m_view.miniaturize();
}

void KSLoginPanel::skipAutoLogin()
{
    runLoginPanel(KSLoginValues());
    // The flag is down when the call above found no further document, and the panel is then
    // hidden; otherwise the next login stays on show.
    if (!m_autoRunExists)
        m_view.hide();
}

void KSLoginPanel::windowWillMiniaturize()
{
    // Miniaturizing the panel by hand gives up the remaining automatic logins. The argument is
    // false because the window is already on its way down.
    if (m_autoRunExists)
        finishAutoLogin(false);
}

bool KSLoginPanel::windowShouldClose()
{
    if (m_autoRunExists)
        finishAutoLogin(false);
    return true;
}

// --- Known connections and preferences ----------------------------------------------------------

void KSLoginPanel::reloadKnownConnections()
{
    // m_known and the titles are renewed together, as knownConnectionChosen() relies on their
    // order: the heading is title 0, so title i belongs to m_known[i - 1].
    m_known = KSKnownConnections::shared().knownConnections();
    QStringList titles{ConnectionListTitle};
    for (const KSKnownConnection& known : std::as_const(m_known))
        titles.append(known.title());
    m_view.setKnownConnections(titles);
}

void KSLoginPanel::knownConnectionChosen(int index)
{
    // The entry carries its three values: a host or user holding a blank is not split.
    if (index < 1 || index > m_known.size())
        return;
    // Taken as a copy, so the entry stays valid even if m_known is reloaded while the connection
    // opens. With three known connections, index 3 reads m_known[2] and index 4 is refused above.
    const KSKnownConnection known = m_known.at(index - 1);
    if (known.host == KSKnownConnection::LocalFileViewerName)
        return;
    KSKnownConnections::shared().openKnownConnection(known);
}

void KSLoginPanel::openLoginConnectionPrefs()
{
    KSKnownConnections::shared().openConnectionPrefs(m_view.text(Field::Host), m_view.text(Field::User), m_view.protocol());
}

void KSLoginPanel::getSSHHelp()
{
    if (!m_helpDirectory.isEmpty())
        m_view.openHelpPage(QDir(m_helpDirectory).filePath(QStringLiteral("SecureShell.html")));
}

// --- The SSH client -----------------------------------------------------------------------------

QString KSLoginPanel::validSSHClientPath()
{
    // The first usual place holding an executable wins and is not written to the preferences; only
    // a path chosen by hand is stored.
    for (const QString& candidate : std::as_const(m_sshCandidates))
        if (isExecutableFile(candidate))
            return candidate;
    // Asks again after each unusable path; the loop ends with an executable file or when the panel
    // answers anything but 1, which gives an empty path.
    for (;;) {
        QString path;
        if (m_view.runSSHClientPanel(&path) != 1) {
            KSAlertPanel::run(kAlert, QStringLiteral("Cannot find ssh client, connection aborted"));
            return {};
        }
        if (isExecutableFile(path)) {
            defaults().writePersistentDefaults(QStringLiteral("SSHClientPath"), path);
            return path;
        }
        KSAlertPanel::run(kAlert, QStringLiteral("No executable file found at %1").arg(path));
    }
}

// --- Logging in ---------------------------------------------------------------------------------

QVariantMap KSLoginPanel::loginDictionary() const
{
    const bool ftp = isFTP();
    QVariantMap login{
        {kRemoteHostName, m_view.text(Field::Host)},
        {kUsername, m_view.text(Field::User)},
        {kRemotePassword, m_view.text(Field::Password)},
        {kSavesPassword, KSBoolText::text(m_view.isOn(Switch::SavePassword))},
        {kProtocolName, m_view.protocol()},
        {kLoadHomeOnly, KSBoolText::text(m_view.isOn(Switch::HomeOnly))},
    };
    // The FTP keys are left out for other protocols, so text remaining in the disabled account
    // field does not travel with an SSH login.
    if (ftp) {
        login.insert(kFTPAccount, m_view.text(Field::Account));
        login.insert(kFTPPassive, KSBoolText::text(m_view.isOn(Switch::Passive)));
    }
    if (const QString directory = m_view.text(Field::Directory); !directory.isEmpty())
        login.insert(kInitialDirectory, directory);
    return login;
}

// The checks run from the SSH client to the empty password, and a refusal at any of them returns
// before a connection is started. During an automatic run such a return does not advance the list,
// so the same login stays on show.
void KSLoginPanel::login()
{
    const bool ftp = isFTP();
    const bool ssh = m_view.protocol() == kSSH;
    if (ssh && m_sshClientPath.isEmpty()) {
        // The path found is kept in the member, so later logins do not search or ask again; an
        // empty answer means the user gave up.
        m_sshClientPath = validSSHClientPath();
        if (m_sshClientPath.isEmpty())
            return;
    }

    const QString host = m_view.text(Field::Host);
    if (ftp && defaults().boolForKey(QStringLiteral("KSUseFirewallToolkit")) && KSHostAddressing::isIPMask(host)) {
        KSAlertPanel::run(QStringLiteral("FTP Firewall Alert"),
                          QStringLiteral("You must enter a textual name for the remote host"));
        return;
    }

    controlTextDidChange();
    m_view.focus(Field::Host);

    if (host.isEmpty()) {
        KSAlertPanel::run(kAlert, QStringLiteral("You must enter a Remote Host Name"));
        return;
    }
    const QString user = m_view.text(Field::User);
    // SSH may go on without a user name here, and without a password further down; the other
    // protocols need a name and a confirmation for an empty password.
    if (user.isEmpty() && !ssh) {
        KSAlertPanel::run(kAlert, QStringLiteral("You must enter a Remote User Name"));
        return;
    }
    if (user == QStringLiteral("root")) {
        const QString answer = KSAlertPanel::run(
            kAlert,
            QStringLiteral("Root login may or may not work \u2014 and if it does work, the damage you can do is enormous!"),
            {kCancel, kLogInAnyway});
        // Any answer but the explicit one counts as a refusal. The name is then cleared, and
        // passing Field::User updates both the login buttons and the password's visibility.
        if (answer != kLogInAnyway) {
            m_view.setText(Field::User, QString());
            controlTextDidChange(Field::User);
            return;
        }
    }
    // Host names ignore case but user names do not. Only the machine's own name is compared, so an
    // alias or a numeric address of this computer is not recognised.
    if (host.compare(m_localHostName, Qt::CaseInsensitive) == 0 && user == m_localLoginName) {
        const QString answer =
            KSAlertPanel::run(kAlert, QStringLiteral("You are connecting to the local host, you should use the Local Viewer"),
                              {QStringLiteral("Local Viewer"), kCancel, QStringLiteral("Open Anyway")});
        if (answer == kCancel)
            return;
        // Cancel has already returned, so every answer other than "Open Anyway" leads to the local
        // viewer.
        if (answer != QStringLiteral("Open Anyway")) {
            connections().openLocalViewer();
            m_view.miniaturize();
            return;
        }
    }
    if (m_view.text(Field::Password).isEmpty() && !ssh) {
        // Read before the alert so that it can be put back with the host after a refusal: a refill
        // from the saved document may replace the directory in the meantime.
        const QString directory = m_view.text(Field::Directory);
        const QString answer = KSAlertPanel::run(kAlert, QStringLiteral("Password Field is Empty!"), {kCancel, kLogInAnyway});
        if (answer != kLogInAnyway) {
            m_view.showInFront();
            m_view.setText(Field::Host, host);
            m_view.setText(Field::Directory, directory);
            m_view.focus(Field::Password);
            return;
        }
    }

    if (!ftp)
        m_view.setOn(Switch::Passive, false);
    const QVariantMap login = loginDictionary();
    connections().initiateConnectionWithDict(login, m_view.isOn(Switch::HomeOnly));

    // In an automatic run the empty values bring up the next document, and after the last one
    // runLoginPanel() ends the run and miniaturizes the panel itself.
    if (m_autoRunExists)
        runLoginPanel(KSLoginValues());
    else
        m_view.miniaturize();
}
