/*
 * Backs a preferences page for one connection, which is either an open file system
 * (m_currentFsRep) or a saved document (m_dictPath, with its values in m_unopenedConnDict);
 * showing, comparing and saving prefer the open file system. The refresh methods bring the
 * target's values into the controls, isUpdated() compares the two, and setPreferences() carries
 * the edits back and calls the login panel's hook. Keys without a control on the page are passed
 * over throughout. Tables shared by the whole program hold the managers by protocol and the two
 * hooks. Closing the window or the connection detaches the page from its file system.
 */
#include "engine/KSConnPrefManager.h"

#include "engine/KSConnPrefPanel.h"
#include "engine/KSRemoteFileSystemRep.h"
#include "model/KSFileSystemRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSDelayedCall.h"
#include "util/KSLog.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QHash>

#include <algorithm>

namespace {

const QString kRemoteHostName = QStringLiteral("RemoteHostName");
const QString kUsername = QStringLiteral("Username");
const QString kProtocolName = QStringLiteral("FSRepProtocolName");
const QString kViewerDisplayList = QStringLiteral("ViewerDisplayList");

// KSAlertPanel::run() gives back the title of the chosen button, and windowShouldClose() compares
// it with this text, so the title shown and the title compared have to stay the same string.
const QString kSaveChanges = QStringLiteral("Save Changes");
const QString kDiscardChanges = QStringLiteral("Discard Changes");

QHash<QString, KSConnPrefManager*>& managers()
{
    // Built on first use, so that a manager registered during static initialisation finds a ready
    // table. It holds plain pointers and owns none of the managers; each takes itself out in its
    // destructor.
    static QHash<QString, KSConnPrefManager*> table;
    return table;
}

KSConnPrefManager::LoginPanelHook& loginPanelHook()
{
    static KSConnPrefManager::LoginPanelHook hook;
    return hook;
}

std::function<void()>& connectionMenusHook()
{
    static std::function<void()> hook;
    return hook;
}

// The number fields the page shows as texts.
const QStringList& numberFields()
{
    // The list decides more than the display: the constructor gives these keys a text control, and
    // documents are shown, compared and written by walking it. The file system side names each key
    // by hand, so a new field needs its lines there as well.
    static const QStringList fields{KSConnPrefManager::MaxConnectionsKey,
                                    KSConnPrefManager::MaxPersistentConnectionsKey,
                                    KSConnPrefManager::PersistentConnTimeoutKey, KSConnPrefManager::InvalidationTimeKey};
    return fields;
}

const QStringList& switches()
{
    // A switch left out of this list still gets its control from the constructor, but
    // refreshFromDocument(), documentDiffers() and writePrefsToDict() would pass it by.
    static const QStringList keys{KSConnPrefManager::MonitoresDocsKey, KSConnPrefManager::AutoOpenKey,
                                  KSConnPrefManager::InvalidatesAllFilesKey, KSConnPrefManager::MemorySaveKey,
                                  KSConnPrefManager::LoadHomeOnlyKey};
    return keys;
}

} // namespace

QStringList KSConnPrefManager::baseControls()
{
    return {LoadHomeOnlyKey,    AutoOpenKey,        MonitoresDocsKey,      InvalidatesAllFilesKey,
            MemorySaveKey,      InvalidationTimeKey, MaxConnectionsKey,    MaxPersistentConnectionsKey,
            PersistentConnTimeoutKey, CharacterEncodingKey};
}

KSConnPrefManager::KSConnPrefManager(const QStringList& controls)
{
    // The first value settles the kind of the control: a number for the encoding, a text for the
    // number fields and a switch for every other name, including names that this class does not
    // know.
    for (const QString& name : controls) {
        if (name == CharacterEncodingKey)
            setControl(name, int(KSCharacterEncoding::Default));
        else if (numberFields().contains(name))
            setControl(name, QString());
        else
            setControl(name, false);
    }
}

KSConnPrefManager::~KSConnPrefManager()
{
    // Pending delayed calls and the panel may still refer to this object, so both are told before
    // the table is cleared of it.
    KSDelayedCall::cancelAll(this);
    KSConnPrefPanel::targetClosed(this);
    for (auto it = managers().begin(); it != managers().end();) {
        // One manager may be registered for several protocols, so the walk goes on after a match.
        // erase() returns the next position; the erased iterator itself must not be advanced.
        if (it.value() == this)
            it = managers().erase(it);
        else
            ++it;
    }
}

KSUserDefaults& KSConnPrefManager::userDefaults() const
{
    return m_defaults ? *m_defaults : KSUserDefaults::standardUserDefaults();
}

void KSConnPrefManager::setCurrentFsRep(KSFileSystemRep* fsRep)
{
    // A new target starts with clean flags, so neither a closing connection nor a pending redraw
    // of the previous one carries over.
    m_currentFsRep = fsRep;
    m_aboutToClose = false;
    m_needReload = false;
    // The page shows and compares this copy of the home-only choice from here on and does not ask
    // the file system again; applyToFileSystem() is what changes the copy.
    if (fsRep)
        m_savedHomeOnly = fsRep->homeOnly();
}

QString KSConnPrefManager::remoteHostName() const
{
    // An open connection answers for itself; otherwise the document's value counts, and a key
    // missing there gives an empty text. The user and protocol names follow the same rule.
    if (m_currentFsRep)
        return m_currentFsRep->remoteHostName();
    return m_unopenedConnDict.value(kRemoteHostName).toString();
}

QString KSConnPrefManager::remoteUserName() const
{
    if (m_currentFsRep)
        return m_currentFsRep->remoteUserName();
    return m_unopenedConnDict.value(kUsername).toString();
}

QString KSConnPrefManager::protocolName() const
{
    if (m_currentFsRep)
        return m_currentFsRep->protocolName();
    return m_unopenedConnDict.value(kProtocolName).toString();
}

// --- Defaults ---------------------------------------------------------------------------

QVariantMap KSConnPrefManager::newPrefDict() const
{
    // The values take the forms that writePrefsToDict() also stores: switches as KSBoolText texts,
    // numbers as decimal texts and the encoding as an int. Both switches start off, whatever the
    // global defaults say.
    const KSUserDefaults& defaults = userDefaults();
    QVariantMap dict;
    dict.insert(LoadHomeOnlyKey, KSBoolText::text(false));
    dict.insert(AutoOpenKey, KSBoolText::text(false));
    for (const QString& key : {MaxConnectionsKey, MaxPersistentConnectionsKey, PersistentConnTimeoutKey,
                               InvalidationTimeKey})
        dict.insert(key, QString::number(defaults.integerForKey(key)));
    dict.insert(CharacterEncodingKey, int(KSCharacterEncoding::Default));
    return dict;
}

void KSConnPrefManager::showDefaults()
{
    // Only the controls change here; the file system or document keeps its values until
    // setPreferences() runs.
    const KSUserDefaults& defaults = userDefaults();
    if (hasControl(LoadHomeOnlyKey))
        setControl(LoadHomeOnlyKey, false);
    if (hasControl(AutoOpenKey))
        setControl(AutoOpenKey, defaults.boolForKey(AutoOpenKey));
    for (const QString& key : numberFields())
        if (hasControl(key))
            setControl(key, QString::number(defaults.integerForKey(key)));
    if (hasControl(CharacterEncodingKey))
        setControl(CharacterEncodingKey, int(KSCharacterEncoding::Default));
}

void KSConnPrefManager::resetDefaults()
{
    showDefaults();
    KSPrefManager::resetDefaults();
}

QList<QPair<unsigned, QString>> KSConnPrefManager::encodings()
{
    QList<QPair<unsigned, QString>> list;
    for (const unsigned encoding : KSCharacterEncoding::supportedEncodings())
        list.append({encoding, KSCharacterEncoding::displayName(encoding)});
    return list;
}

// --- Showing ----------------------------------------------------------------------------

void KSConnPrefManager::refreshFromDocument(const QVariantMap& dict)
{
    const KSUserDefaults& defaults = userDefaults();
    for (const QString& key : switches())
        if (hasControl(key))
            setControl(key, KSBoolText::isTrue(dict.value(key)));
    for (const QString& key : numberFields()) {
        if (!hasControl(key))
            continue;
        // A missing value shows the global default of the same key.
        const QVariant value = dict.value(key);
        setControl(key, value.isValid() ? value.toString() : QString::number(defaults.integerForKey(key)));
    }
    if (hasControl(CharacterEncodingKey)) {
        const QVariant value = dict.value(CharacterEncodingKey);
        // A missing or unreadable encoding becomes 0 at this point. The check below then replaces
        // a number that is not supported with the default, so a document cannot put an unsupported
        // one into the control.
        const unsigned encoding = value.isValid() ? unsigned(integerOf(value.toString())) : 0;
        setControl(CharacterEncodingKey,
                   int(KSCharacterEncoding::isSupported(encoding) ? encoding : KSCharacterEncoding::Default));
    }
}

void KSConnPrefManager::refreshFromFileSystem(KSFileSystemRep& fs)
{
    // Null for a file system that is not a remote one; the three connection fields then keep what
    // they show.
    auto* remote = dynamic_cast<KSRemoteFileSystemRep*>(&fs);
    const auto show = [this](const QString& key, const QVariant& value) {
        if (hasControl(key))
            setControl(key, value);
    };
    show(MonitoresDocsKey, fs.monitoresDocs());
    show(AutoOpenKey, fs.autoOpen());
    show(InvalidatesAllFilesKey, fs.invalidatesAllFiles());
    show(MemorySaveKey, fs.memorySave());
    show(LoadHomeOnlyKey, m_savedHomeOnly);
    show(InvalidationTimeKey, QString::number(fs.invalidationTime()));
    if (remote) {
        show(MaxConnectionsKey, QString::number(remote->maxConnections()));
        show(MaxPersistentConnectionsKey, QString::number(remote->maxPersistentConnections()));
        show(PersistentConnTimeoutKey, QString::number(remote->persistentConnTimeout()));
    }
    show(CharacterEncodingKey, int(fs.characterEncoding()));
}

void KSConnPrefManager::refreshPrefsPanel()
{
    // With neither target the controls stay as they are. dataChanged() comes last, so that it
    // works on the fresh values and not on those of the previous target.
    if (m_currentFsRep)
        refreshFromFileSystem(*m_currentFsRep);
    else if (!m_dictPath.isEmpty())
        refreshFromDocument(m_unopenedConnDict);
    m_needReload = false;
    dataChanged();
}

// --- Comparing --------------------------------------------------------------------------

int KSConnPrefManager::integerOf(const QString& text)
{
    // The leading integer of the text, as the defaults read numbers ("12 px" is 12).
    const QString trimmed = text.trimmed();
    // A sign is accepted only in front, and only ASCII digits count, since isDigit() is also true
    // for the digits of other scripts. "-5s" is read as -5, and "px 12" has no leading number.
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+')))
        ++end;
    while (end < trimmed.size() && trimmed[end].isDigit() && trimmed[end].unicode() < 128)
        ++end;
    bool ok = false;
    const qint64 value = trimmed.left(end).toLongLong(&ok);
    // toLongLong() fails on an empty text, a lone sign and a number beyond 64 bits, and all of
    // these count as 0. 3000000000 does fit 64 bits and is cut to 2147483647 below.
    if (!ok)
        return 0;
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool KSConnPrefManager::switchDiffers(const QVariantMap& dict, const QString& key) const
{
    // A key that the document lacks is never a difference, because the page then shows a
    // substitute and there is no stored value to compare it with.
    if (!hasControl(key) || !dict.contains(key))
        return false;
    return boolControl(key) != KSBoolText::isTrue(dict.value(key));
}

bool KSConnPrefManager::numberDiffers(const QVariantMap& dict, const QString& key) const
{
    if (!hasControl(key) || !dict.contains(key))
        return false;
    const QVariant control = this->control(key);
    // Both sides are compared as integers, so "5" and " 5 s" are equal and a mere change of
    // spelling does not mark the page as edited.
    return integerOf(control.toString()) != integerOf(dict.value(key).toString());
}

bool KSConnPrefManager::documentDiffers(const QVariantMap& dict) const
{
    for (const QString& key : switches())
        if (switchDiffers(dict, key))
            return true;
    for (const QString& key : numberFields())
        if (numberDiffers(dict, key))
            return true;
    if (hasControl(CharacterEncodingKey) && dict.contains(CharacterEncodingKey) &&
        intControl(CharacterEncodingKey) != integerOf(dict.value(CharacterEncodingKey).toString()))
        return true;
    return false;
}

bool KSConnPrefManager::fileSystemDiffers(KSFileSystemRep& fs)
{
    // Unlike the document's comparison, these need no test for a missing key: the file system has
    // a value for each setting.
    const auto switchDiffersFrom = [this](const QString& key, bool value) {
        return hasControl(key) && boolControl(key) != value;
    };
    const auto numberDiffersFrom = [this](const QString& key, int value) {
        return hasControl(key) && integerOf(textControl(key)) != value;
    };
    bool differs = switchDiffersFrom(MonitoresDocsKey, fs.monitoresDocs()) ||
                   switchDiffersFrom(AutoOpenKey, fs.autoOpen()) ||
                   switchDiffersFrom(InvalidatesAllFilesKey, fs.invalidatesAllFiles()) ||
                   switchDiffersFrom(MemorySaveKey, fs.memorySave()) ||
                   switchDiffersFrom(LoadHomeOnlyKey, m_savedHomeOnly) ||
                   numberDiffersFrom(InvalidationTimeKey, fs.invalidationTime());
    // The connection counts and the timeout exist only on a remote file system; for another kind
    // the result so far stands.
    if (auto* remote = dynamic_cast<KSRemoteFileSystemRep*>(&fs))
        differs = differs || numberDiffersFrom(MaxConnectionsKey, remote->maxConnections()) ||
                  numberDiffersFrom(MaxPersistentConnectionsKey, remote->maxPersistentConnections()) ||
                  numberDiffersFrom(PersistentConnTimeoutKey, remote->persistentConnTimeout());
    // A different encoding also redraws the viewers once saved.
    m_needReload = hasControl(CharacterEncodingKey) && unsigned(intControl(CharacterEncodingKey)) != fs.characterEncoding();
    // m_needReload is decided afresh on each call, so isUpdated() changes it too. It is kept apart
    // from the other differences because only a new encoding makes setPreferences() redraw the
    // viewers.
    return differs || m_needReload;
}

int KSConnPrefManager::isUpdated()
{
    // An open file system is compared even when a document path is set as well; with neither
    // target there is nothing to edit and the answer is 0.
    if (m_currentFsRep)
        return fileSystemDiffers(*m_currentFsRep) ? 1 : 0;
    if (!m_dictPath.isEmpty())
        return documentDiffers(m_unopenedConnDict) ? 1 : 0;
    return 0;
}

// Only the dictionary in memory loses the layout here; the file follows when setPreferences() next
// writes the document.
void KSConnPrefManager::dataChanged()
{
    // A saved viewer layout no longer fits a document whose home-only choice changed.
    if (!m_currentFsRep && !m_dictPath.isEmpty() && hasControl(LoadHomeOnlyKey) &&
        m_unopenedConnDict.contains(LoadHomeOnlyKey) &&
        KSBoolText::isTrue(m_unopenedConnDict.value(LoadHomeOnlyKey)) != boolControl(LoadHomeOnlyKey))
        m_unopenedConnDict.remove(kViewerDisplayList);
    KSPrefManager::dataChanged();
}

// --- Storing ----------------------------------------------------------------------------

void KSConnPrefManager::writePrefsToDict(QVariantMap& dict) const
{
    // Entries without a control, such as the host and user names, pass through untouched, which is
    // why the caller hands in a full copy of the document and not an empty dictionary.
    for (const QString& key : switches())
        if (hasControl(key))
            dict.insert(key, KSBoolText::text(boolControl(key)));
    if (hasControl(CharacterEncodingKey))
        dict.insert(CharacterEncodingKey, intControl(CharacterEncodingKey));
    for (const QString& key : numberFields())
        if (hasControl(key))
            dict.insert(key, textControl(key));
}

void KSConnPrefManager::applyToFileSystem(KSFileSystemRep& fs, int maxConnections, int maxPersistent)
{
    // The two counts arrive already limited by setPreferences(), while the other numbers are read
    // from their fields here. A setting without a control keeps the file system's present value.
    if (hasControl(MonitoresDocsKey))
        fs.setMonitoresDocs(boolControl(MonitoresDocsKey));
    if (hasControl(AutoOpenKey))
        fs.setAutoOpen(boolControl(AutoOpenKey));
    // The two switches are stored with the connection's state; without applying them the
    // page would show them edited for ever.
    if (hasControl(InvalidatesAllFilesKey))
        fs.setInvalidatesAllFiles(boolControl(InvalidatesAllFilesKey));
    if (hasControl(MemorySaveKey))
        fs.setMemorySave(boolControl(MemorySaveKey));
    if (hasControl(InvalidationTimeKey))
        fs.setInvalidationTime(integerOf(textControl(InvalidationTimeKey)));
    if (auto* remote = dynamic_cast<KSRemoteFileSystemRep*>(&fs)) {
        if (hasControl(MaxConnectionsKey))
            remote->setMaxConnections(maxConnections);
        if (hasControl(MaxPersistentConnectionsKey))
            remote->setMaxPersistentConnections(maxPersistent);
        if (hasControl(PersistentConnTimeoutKey))
            remote->setPersistentConnTimeout(integerOf(textControl(PersistentConnTimeoutKey)));
    }
    // The lower bound comes before the cast: -1 would turn into 4294967295 as an unsigned number.
    if (hasControl(CharacterEncodingKey))
        fs.setCharacterEncoding(unsigned(std::max(0, intControl(CharacterEncodingKey))));
    // This choice is not set on the file system here. Updating the copy is what makes the page
    // count as saved, since fileSystemDiffers() compares the switch with it.
    if (hasControl(LoadHomeOnlyKey))
        m_savedHomeOnly = boolControl(LoadHomeOnlyKey);
}

bool KSConnPrefManager::setPreferences()
{
    if (!m_currentFsRep && m_dictPath.isEmpty())
        return false;
    // Connections 1 … 10; persistent ones 0 … 10 and never more than the connections.
    const int max = std::clamp(integerOf(textControl(MaxConnectionsKey)), 1, 10);
    // Limited twice: "12" persistent connections become 10, and then 3 when only 3 connections are
    // allowed. The connections themselves never fall below 1, so "0" or an unreadable text gives
    // 1.
    const int pers = std::min(std::clamp(integerOf(textControl(MaxPersistentConnectionsKey)), 0, 10), max);
    // Asked before anything is written or applied, so that Cancel leaves the target and the edited
    // controls as they were.
    if (hasControl(MaxPersistentConnectionsKey) && pers == 0 &&
        KSAlertPanel::run(QStringLiteral("Alert"), ZeroPersistentText,
                          {QStringLiteral("Yes"), QStringLiteral("Cancel")}) == QStringLiteral("Cancel"))
        return false;

    if (!m_currentFsRep) {
        // Edits go into a copy, which replaces m_unopenedConnDict only after the file has been
        // written. If the write fails, the page still differs from the stored values and stays
        // edited.
        QVariantMap dict = m_unopenedConnDict;
        writePrefsToDict(dict);
        QString error;
        if (!KSPropertyList::writeFile(m_dictPath, dict, &error)) {
            KSLog::error("KSConnPrefManager", "setPreferences", error);
            KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Saving to %1 Failed").arg(m_dictPath));
            return false;
        }
        m_unopenedConnDict = dict;
        // The values come from the dictionary and not from the controls: writePrefsToDict() does
        // not write PassiveKey, so the panel is told what the document already held.
        notifyLoginPanel(dict.value(kRemoteHostName).toString(), dict.value(kUsername).toString(),
                         dict.value(kProtocolName).toString(), KSBoolText::isTrue(dict.value(PassiveKey)),
                         KSBoolText::isTrue(dict.value(LoadHomeOnlyKey)));
        KSPrefManager::setPreferences();
        return true;
    }

    KSFileSystemRep& fs = *m_currentFsRep;
    fileSystemDiffers(fs); // decides needReload
    // Taken before applyToFileSystem() gives the file system the new encoding; compared
    // afterwards, the two would be equal and the viewers would keep the old text.
    const bool reload = m_needReload;
    applyToFileSystem(fs, max, pers);
    notifyLoginPanel(fs.remoteHostName(), fs.remoteUserName(), fs.protocolName(),
                     hasControl(PassiveKey) && boolControl(PassiveKey),
                     hasControl(LoadHomeOnlyKey) && boolControl(LoadHomeOnlyKey));
    // The fields show what the connection now uses (15 connections are 10).
    refreshFromFileSystem(fs);
    KSPrefManager::setPreferences();
    // The state is saved after all the setters have run, so that it contains the new values, and
    // the viewers are redrawn last, with the new encoding in force.
    fs.saveState();
    if (reload)
        fs.updateViewers();
    m_needReload = false;
    return true;
}

void KSConnPrefManager::notifyLoginPanel(const QString& host, const QString& user, const QString& protocol,
                                         bool passive, bool homeOnly) const
{
    // Calling an empty std::function throws, so without a hook the news is dropped.
    if (loginPanelHook())
        loginPanelHook()(host, user, protocol, passive, homeOnly);
}

// --- Closing and removing ---------------------------------------------------------------

bool KSConnPrefManager::windowShouldClose()
{
    // The tests run from left to right, so the question appears only for an edited page whose
    // connection is not closing. The window closes whatever is answered; any title but "Save
    // Changes" drops the edits.
    if (!m_aboutToClose && isUpdated() &&
        KSAlertPanel::run(QStringLiteral("Alert"), EditedText, {kSaveChanges, kDiscardChanges}) == kSaveChanges)
        setPreferences();
    return true;
}

void KSConnPrefManager::windowWillClose()
{
    // Both kinds of target are forgotten. Until a new one is set, isUpdated() gives 0 and
    // setPreferences() returns false without saving.
    m_currentFsRep = nullptr;
    m_dictPath.clear();
    m_unopenedConnDict.clear();
    m_needReload = false;
    m_aboutToClose = false;
    KSPrefManager::setPreferences(); // the edited mark goes with the set button
}

void KSConnPrefManager::connectionAboutToClose(KSFileSystemRep* fsRep)
{
    // Other connections may close while this page shows its own; their closing must not touch it.
    if (!fsRep || fsRep != m_currentFsRep)
        return;
    // Set before the panel is told, so that a windowShouldClose() call on the way asks no question
    // about a connection that is going away.
    m_aboutToClose = true;
    m_currentFsRep = nullptr;
    // Named with its class so that the base method runs; the override here would try to save the
    // page.
    KSPrefManager::setPreferences();
    KSConnPrefPanel::targetClosed(this);
}

bool KSConnPrefManager::removePreferences()
{
    if (!canRemovePreferences())
        return false;
    QFile file(m_dictPath);
    // A document that cannot be deleted stays on the page with its path and values, and the menus
    // are not rebuilt.
    if (!file.remove()) {
        KSAlertPanel::run(QStringLiteral("Alert"),
                          QStringLiteral("File operation error:\n%1\nwith file: %2").arg(file.errorString(), m_dictPath));
        return false;
    }
    // The menus are rebuilt once, a second later, however often documents go.
    KSDelayedCall::perform(&connectionMenusHook(), QStringLiteral("reloadConnectionMenus"), 1.0,
                           [] {
                               // The hook is looked up when the call fires and no manager is
                               // captured, so the call still works if this manager is gone by
                               // then. It is scheduled under the hook's address and not under this
                               // object, which the destructor cancels.
                               if (connectionMenusHook())
                                   connectionMenusHook()();
                           },
                           true);
    // Runs only after the file is gone; the page then no longer refers to the deleted document and
    // cannot write it anew.
    windowWillClose();
    return true;
}

// --- Wiring -----------------------------------------------------------------------------

void KSConnPrefManager::registerManager(const QString& protocol, KSConnPrefManager* manager)
{
    // A second manager for the same protocol replaces the first in the table but does not delete
    // it.
    managers().insert(protocol, manager);
}

void KSConnPrefManager::unregisterManager(const QString& protocol) { managers().remove(protocol); }

KSConnPrefManager* KSConnPrefManager::managerForProtocol(const QString& protocol)
{
    // An unknown protocol gives a null pointer, which callers have to expect.
    return managers().value(protocol);
}

// A later hook replaces the earlier one, and an empty function switches the notice off.
void KSConnPrefManager::setLoginPanelHook(LoginPanelHook hook) { loginPanelHook() = std::move(hook); }

void KSConnPrefManager::setConnectionMenusHook(std::function<void()> hook) { connectionMenusHook() = std::move(hook); }
