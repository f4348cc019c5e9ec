// The connection document of a file system: the login dictionary, the stored settings, and
// restoring and saving the viewers.
#include "model/KSFileSystemRep.h"

#include "model/KSAppControllerInterface.h"
#include "model/KSCredentialStore.h"
#include "model/KSFileRep.h"
#include "model/KSKnownConnections.h"
#include "model/KSViewerFactory.h"
#include "model/KSViewerInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSLog.h"
#include "util/KSPropertyList.h"
#include "util/KSStringAdditions.h"

#include <QFileInfo>

namespace {

// Moves a connection's settings between the object's members, the login dictionary and a
// property-list document on disk. setUserDict takes the login's values and keeps the dictionary
// for later. saveState gathers the settings and viewer states, passes the password to the
// credential store, merges the result with the file already there and writes it. loadFromDict
// applies a dictionary and opens the viewers, and does nothing until the home directory is loaded.
// Reading and writing share the keys below, so a changed key text loses that setting from existing
// documents.
const QString kMonitoresDocs = QStringLiteral("MonitoresDocs");
const QString kChaseLinks = QStringLiteral("ChaseLinks");
const QString kLoadHomeOnly = QStringLiteral("LoadHomeOnly");
const QString kAutoOpen = QStringLiteral("AutoOpen");
const QString kSavesPassword = QStringLiteral("SavesPassword");
const QString kRemotePassword = QStringLiteral("remotePassword");
const QString kRemoteHostName = QStringLiteral("RemoteHostName");
const QString kUsername = QStringLiteral("Username");
const QString kInvalidationTime = QStringLiteral("InvalidationTime");
const QString kCharacterEncoding = QStringLiteral("KSCharacterEncoding");
const QString kInvalidatesAllFiles = QStringLiteral("InvalidatesAllFiles");
const QString kMemorySave = QStringLiteral("MemorySave");
const QString kViewerDisplayList = QStringLiteral("ViewerDisplayList");
const QString kInitialDirectory = QStringLiteral("KSInitialDirectory");

// A flag of the dictionary, applied only when the key is present.
void readFlag(const QVariantMap& dict, const QString& key, bool& flag)
{
    // A missing key keeps the flag's current value, so a partial dictionary resets nothing.
    auto it = dict.constFind(key);
    if (it != dict.constEnd())
        flag = KSBoolText::isTrue(*it);
}

// A value of another type, such as a number, counts as empty even if it could be turned into text.
bool isNonEmptyText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

} // namespace

// Returns an empty string on success and otherwise the message to show. Both checks come before
// the first setter, so a refused dictionary changes nothing. The local disks need neither host nor
// user.
QString KSFileSystemRep::setUserDict(const QVariantMap& dict)
{
    if (!isLocal()) {
        if (!isNonEmptyText(dict.value(kRemoteHostName)))
            return QStringLiteral("No Host Name!");
        if (!isNonEmptyText(dict.value(kUsername)))
            return QStringLiteral("No User Name!");
        setRemoteHostName(dict.value(kRemoteHostName).toString());
        setRemoteUserName(dict.value(kUsername).toString());
        setRemotePassword(dict.value(kRemotePassword).toString());
    }
    readFlag(dict, kMonitoresDocs, m_monitoresDocs);
    readFlag(dict, kSavesPassword, m_savesPassword);
    // The other settings wait here until operationFinished passes the dictionary to loadFromDict,
    // once the home directory is known.
    m_userDict = dict;
    return QString();
}

QVariantMap KSFileSystemRep::stateDict() const
{
    // The empty result tells documentDict and saveState that there is nothing to save, so a
    // connection that never found its home directory does not overwrite its document.
    if (!m_homeDirectoryRep)
        return {};
    QVariantMap dict;
    dict.insert(QStringLiteral("KSVersion"), KSAppControllerInterface::shared().appVersion());
    dict.insert(kMonitoresDocs, KSBoolText::text(m_monitoresDocs));
    dict.insert(kChaseLinks, KSBoolText::text(m_chaseLinks));
    dict.insert(kLoadHomeOnly, KSBoolText::text(m_homeOnly));
    dict.insert(kAutoOpen, KSBoolText::text(m_autoOpen));
    dict.insert(kSavesPassword, KSBoolText::text(m_savesPassword));
    // Only the anonymous password (by convention an e-mail address) is kept in the
    // document; any other goes to the credential store when the document is saved.
    if (m_isAnonymous)
        dict.insert(kRemotePassword, remotePassword());
    // The local disks' document is marked by its reserved host and protocol name.
    const bool local = isLocal();
    dict.insert(kRemoteHostName, local ? QString(KSKnownConnection::LocalFileViewerName) : remoteHostName());
    dict.insert(kUsername, local ? QString() : remoteUserName());
    dict.insert(QStringLiteral("HomeDirectoryPath"), m_homeDirectoryRep->fullPath());
    dict.insert(QStringLiteral("ROOTPath"), m_separatorString);
    dict.insert(QStringLiteral("FSRepProtocolName"), local ? QString(KSKnownConnection::LocalFileViewerName) : protocolName());
    dict.insert(kInvalidationTime, m_invalidationTime);
    dict.insert(kCharacterEncoding, int(m_characterEncoding));
    dict.insert(kInvalidatesAllFiles, KSBoolText::text(m_invalidatesAllFiles));
    dict.insert(kMemorySave, KSBoolText::text(m_memorySave));
    return dict;
}

QString KSFileSystemRep::documentFilePath() const
{
    // The local disks have one document, whatever host and login they were started with.
    if (isLocal())
        return KSAppControllerInterface::shared().docPathForHost(KSKnownConnection::LocalFileViewerName, QString(),
                                                                 KSKnownConnection::LocalFileViewerName);
    return KSAppControllerInterface::shared().docPathForHost(remoteHostName(), remoteUserName(), protocolName());
}

// Brings the credential store in line with m_savesPassword: the entry is removed when the flag is
// off and stored when it is on. Failures are reported here and not returned, so saveState goes on
// to write the document either way.
void KSFileSystemRep::storeSavedPassword(const QString& documentPath) const
{
    // The local disks have no password; an anonymous one stays in the document.
    if (m_isAnonymous || isLocal())
        return;
    // The keyring's entry is named after the document's contents, like the document itself,
    // whatever file the document was found in.
    QString documentName = KSKnownConnection::documentName(remoteHostName(), remoteUserName(), protocolName());
    // Without a name formed from host, user and protocol, the document's own file name serves as
    // the key.
    if (documentName.isEmpty())
        documentName = QFileInfo(documentPath).fileName();
    KSCredentialStore& store = KSCredentialStore::shared();
    QString error;
    if (!m_savesPassword) {
        // A password the user no longer wants kept does not stay in the keyring either.
        if (!store.removePassword(documentName, &error))
            KSLog::error("KSFileSystemRep", "saveState",
                         QStringLiteral("The saved password of %1 could not be removed: %2").arg(documentName, error));
        return;
    }
    // An empty password leaves an entry already in the store as it is, instead of replacing it
    // with nothing.
    const QString password = remotePassword();
    if (password.isEmpty())
        return;
    if (store.storePassword(documentName, password, &error)) {
        // A success arms the alert again, so a later refusal is shown once more.
        m_passwordRefusalShown = false;
        return;
    }
    KSLog::error("KSFileSystemRep", "saveState", QStringLiteral("The password of %1 was not saved: %2").arg(documentName, error));
    // Said once per connection: the document is saved again at every close and start-up.
    if (!m_passwordRefusalShown) {
        m_passwordRefusalShown = true;
        KSAlertPanel::run(QStringLiteral("Alert"), error);
    }
}

QVariantMap KSFileSystemRep::documentDict() const
{
    QVariantMap dict = stateDict();
    // Adding the viewer list to an empty dictionary would make it look worth saving to saveState.
    if (dict.isEmpty())
        return dict;
    QVariantList viewers;
    for (const KSViewerPtr& viewer : std::as_const(m_displayList))
        viewers.append(viewer->stateDict());
    // The list is written even when it is empty, and loadFromDict tests for the presence of this
    // key as well as for its contents. The order matters too, because the first viewer is treated
    // specially on loading.
    dict.insert(kViewerDisplayList, viewers);
    return dict;
}

// Keys that stateDict may leave out, or that it does not write at all. They must not survive from
// the old file: a password saved for an anonymous login would otherwise stay in the document after
// the login stopped being anonymous.
QStringList KSFileSystemRep::optionalDocumentKeys() const { return {kRemotePassword, kInitialDirectory}; }

// Starts from the saved file and lays the new values over it, so keys this class does not write
// are kept. A file with A=1, ChaseLinks=old and remotePassword=p, merged with ChaseLinks=new,
// gives A=1 and ChaseLinks=new.
QVariantMap KSFileSystemRep::withUnknownKeysOf(const QString& path, const QVariantMap& dict) const
{
    if (!QFileInfo::exists(path))
        return dict;
    const KSPropertyListResult saved = KSPropertyList::readFile(path);
    // A file that cannot be read, or does not hold a dictionary, contributes no keys, and the save
    // then goes ahead with the new values alone.
    if (!saved.ok || saved.value.typeId() != QMetaType::QVariantMap)
        return dict;
    QVariantMap merged = saved.value.toMap();
    for (const QString& key : optionalDocumentKeys())
        merged.remove(key);
    for (auto it = dict.constBegin(); it != dict.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

// Returns true only when the document was written. An empty dictionary, a missing host or a
// missing path ends the save before the credential store or the file is touched.
bool KSFileSystemRep::saveState()
{
    QVariantMap dict = documentDict();
    if (dict.isEmpty())
        return false;
    if (!isLocal() && remoteHostName().isEmpty())
        return false;

    const QString path = documentFilePath();
    if (path.isEmpty()) {
        KSLog::line(0, "KSFileSystemRep", "saveState",
                    QStringLiteral("No document folder: %1 is not saved").arg(remoteHostName()));
        return false;
    }
    storeSavedPassword(path);
    // Has to run before writeFile, since it reads the keys to keep from the file that is about to
    // be replaced.
    dict = withUnknownKeysOf(path, dict);
    QString error;
    if (!KSPropertyList::writeFile(path, dict, &error)) {
        KSLog::error("KSFileSystemRep", "saveState", error);
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Saving to %1 Failed").arg(path));
        return false;
    }
    return true;
}

void KSFileSystemRep::loadDictValues(const QVariantMap& dict)
{
    readFlag(dict, kMonitoresDocs, m_monitoresDocs);
    readFlag(dict, kChaseLinks, m_chaseLinks);
    // A document never turns home-only mode off once the login asked for it.
    if (!m_homeOnly)
        readFlag(dict, kLoadHomeOnly, m_homeOnly);
    readFlag(dict, kAutoOpen, m_autoOpen);
    readFlag(dict, kInvalidatesAllFiles, m_invalidatesAllFiles);
    readFlag(dict, kMemorySave, m_memorySave);
    // Goes through the setter so that the timer follows the new value. Text that is not a number
    // reads as 0, which leaves the timer off.
    if (dict.contains(kInvalidationTime))
        setInvalidationTime(dict.value(kInvalidationTime).toInt());
    // The setter replaces an encoding that is not supported, so a bad value in a document cannot
    // reach the conversions.
    if (dict.contains(kCharacterEncoding))
        setCharacterEncoding(dict.value(kCharacterEncoding).toUInt());
}

// Applies the settings first, because the choice of start directory depends on m_homeOnly, then
// recreates the saved viewers or opens a single new one. Returns false only without a home
// directory; true does not promise that a viewer was made.
bool KSFileSystemRep::loadFromDict(const QVariantMap& dict)
{
    if (!m_homeDirectoryRep)
        return false;
    loadDictValues(dict);

    const QVariantList savedViewers = dict.value(kViewerDisplayList).toList();
    KSFileRepPtr startRep = m_homeDirectoryRep;
    bool startsElsewhere = false;
    // In home-only mode the initial directory counts only if the dictionary also has a viewer
    // list, even an empty one.
    if ((!m_homeOnly || dict.contains(kViewerDisplayList)) && dict.contains(kInitialDirectory)) {
        QString initial = dict.value(kInitialDirectory).toString();
        const QString firstViewerPath = savedViewers.isEmpty() ? QString()
                                                               : savedViewers.first()
                                                                     .toMap()
                                                                     .value(QStringLiteral("ViewerPath"))
                                                                     .toMap()
                                                                     .value(QStringLiteral("RepFullPath"))
                                                                     .toString();
        // When the first saved viewer already shows this directory, its own saved state is enough
        // and no other start is needed.
        if (!initial.isEmpty() && initial != firstViewerPath) {
            // Either kind of slash marks a path as absolute, whatever separator the host uses.
            const bool relative = !initial.startsWith(QLatin1Char('/')) && !initial.startsWith(QLatin1Char('\\'));
            const bool outsideHome = m_homeOnly && !initial.startsWith(m_homePath);
            if (relative || outsideHome) {
                // Leading separators are dropped so that the path can be placed below the home
                // directory. In home-only mode with home /home/ann, the path /pub/docs becomes
                // pub/docs and then /home/ann/pub/docs.
                while (initial.startsWith(m_separatorChar))
                    initial.remove(0, 1);
                initial = KSStringAdditions::stringByAppendingPathComponent(m_homeDirectoryRep->fullPath(), initial,
                                                                            m_separatorChar);
            }
            // If no directory is found for the path, the start stays at the home directory and the
            // saved viewers open as they were.
            if (KSFileRepPtr rep = directoryForPath(initial)) {
                startRep = rep;
                startsElsewhere = true;
            }
        }
    }

    // Tested only now because loadDictValues above may have just turned the mode on.
    if (m_homeOnly)
        validateParentsOfHome();

    KSViewerFactory& factory = viewerFactory();
    if (!savedViewers.isEmpty()) {
        bool first = true;
        for (const QVariant& saved : savedViewers) {
            KSViewerPtr viewer = factory.newViewer(this);
            // A viewer that could not be made is skipped while first is still true, so the start
            // directory passes to the next one that is made.
            if (!viewer)
                continue;
            // The start directory is set before the viewer loads its saved state below. Only the
            // first viewer gets it.
            if (first && startsElsewhere)
                viewer->initRep(startRep);
            first = false;
            viewer->setFileSystemRep(this);
            addViewer(viewer);
            viewer->loadFromDict(saved.toMap());
        }
    } else if (KSViewerPtr viewer = factory.getNewViewerRootedAt(viewerRootRep(), this, nullptr, 2, startRep)) {
        // The factory's viewer may already be in the list, and adding it again would save and
        // restore it twice.
        if (!m_displayList.contains(viewer)) {
            viewer->setFileSystemRep(this);
            addViewer(viewer);
        }
    }
    return true;
}
