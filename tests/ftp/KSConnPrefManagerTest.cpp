// The connection preferences without widgets: the FTP page and the settings every connection
// has, for a document that is not open (written straight into its file) and for an open FTP
// connection (applied to its file system, which saves its state); the panel that switches
// between connections; the local page.
#include "engine/KSConnPrefManager.h"
#include "engine/KSConnPrefPanel.h"
#include "ftp/KSFTPConnPrefManager.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "local/KSLocalConnPrefManager.h"
#include "model/KSFileRep.h"

#include "model/KSModelTestSupport.h"
#include "support/KSEventLoop.h"
#include "support/KSInertViewer.h"
#include "support/KSScriptedAlertPanel.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using M = KSConnPrefManager;
using F = KSFTPConnPrefManager;

// A viewer that counts how often it was told to redraw.
class CountingViewer final : public KSInertViewer {
public:
    // Only counts and draws nothing, so a test can tell no redraw (0) from exactly one (1) after a
    // save.
    void updateViewer() override { ++updates; }
    int updates = 0;
};

// A test's own defaults, documents and managers: nothing reaches the user's settings.
class ConnPrefs : public ::testing::Test {
protected:
    // GoogleTest skips the test body when a fatal assertion fails here, so no test runs without a
    // valid temporary folder. The order matters: the defaults file lies in that folder, and the
    // manager takes a pointer to the defaults.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<KSUserDefaults>(folder.filePath(QStringLiteral("kestrel.conf")));
        // The limits are registered as numbers, while the tests expect text such as "4" in the
        // fields and in new documents. AutoOpen is registered as YES on purpose: a new document
        // says NO, so a test can tell which of the two sources a control was filled from.
        defaults->registerDefaults({{QStringLiteral("AutoOpen"), QStringLiteral("YES")},
                                    {M::MaxConnectionsKey, 4},
                                    {M::MaxPersistentConnectionsKey, 2},
                                    {M::PersistentConnTimeoutKey, 5},
                                    {M::InvalidationTimeKey, 10}});
        manager.setUserDefaults(defaults.get());
        app.documentFolder = folder.path();
        // The hook belongs to the class, not to one manager, and this lambda captures the fixture.
        // Each call becomes one line of text, for example "ftp.example.org alice FTP passive=YES
        // home=YES", so a test can compare both the number of calls and their arguments.
        KSConnPrefManager::setLoginPanelHook([this](const QString& host, const QString& user,
                                                    const QString& protocol, bool passive, bool homeOnly) {
            loginPanel.append(QStringLiteral("%1 %2 %3 passive=%4 home=%5")
                                  .arg(host, user, protocol, passive ? QStringLiteral("YES") : QStringLiteral("NO"),
                                       homeOnly ? QStringLiteral("YES") : QStringLiteral("NO")));
        });
    }
    // The static hook outlives the fixture whose address it holds. Left in place, a later save
    // would write into a destroyed list.
    void TearDown() override { KSConnPrefManager::setLoginPanelHook(nullptr); }

    // A saved FTP document, as the connection menus list them.
    QString writeDocument(const QVariantMap& extra = {})
    {
        // Starts from what the manager gives a new document, so the file holds the texts "4", "2",
        // "5" and "10" for the limits and times, and no port. Tests that rely on a port or on
        // other missing keys have to pass them in extra.
        QVariantMap dict = manager.newPrefDict();
        dict.insert(QStringLiteral("RemoteHostName"), QStringLiteral("ftp.example.org"));
        dict.insert(QStringLiteral("Username"), QStringLiteral("alice"));
        dict.insert(QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP"));
        dict.insert(QStringLiteral("MonitoresDocs"), QStringLiteral("YES"));
        // The extra entries go in last because insert() replaces an existing value:
        // {MaxConnectionsKey, "7"} wins over the "4" from the new dictionary.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            dict.insert(it.key(), it.value());
        const QString path = folder.filePath(QStringLiteral("ftp.example.org@alice@FTP.ksd"));
        // EXPECT and not ASSERT, because the fatal macros return without a value and so can't be
        // used in a function that returns a QString.
        EXPECT_TRUE(KSPropertyList::writeFile(path, dict));
        return path;
    }

    // Puts the manager into its document mode. The open connection is cleared first, then come the
    // path that a save writes to and the values to show; the refresh has to be last because it
    // fills the controls from what was set before it.
    void editDocument(const QString& path)
    {
        manager.setCurrentFsRep(nullptr);
        manager.setDictPath(path);
        manager.setUnopenedConnDict(KSPropertyList::readFile(path).value.toMap());
        manager.refreshPrefsPanel();
    }

    // Reads the file again instead of asking the manager, so a test sees what was really stored
    // and not what is still only in the controls.
    QVariantMap readBack(const QString& path) { return KSPropertyList::readFile(path).value.toMap(); }

    // An open FTP connection with a home folder, so that it can save its state.
    std::unique_ptr<KSFTPFileSystemRep> openConnection(const QVariantMap& extra = {})
    {
        // Nothing is logged in here: for these tests, open means a file system object with a user
        // dictionary, a root and a home folder. The caller owns it, and the manager is only handed
        // the raw pointer.
        auto fs = std::make_unique<KSFTPFileSystemRep>();
        QVariantMap dict{{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("Username"), QStringLiteral("bob")}};
        // Extra entries replace the ones above, so {Username, "carol"} gives a second connection
        // to the same host under another user.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            dict.insert(it.key(), it.value());
        // An empty answer means the dictionary was accepted; a null and an empty QString compare
        // equal.
        EXPECT_EQ(fs->setUserDict(dict), QString());
        // One node serves as both root and home. It is given the raw pointer of the file system,
        // which stays valid when the unique_ptr is returned, since moving the pointer does not
        // move the object.
        auto root = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("127.0.0.1"), fs.get());
        fs->setRootRep(root);
        fs->setHomeDirectoryRep(root);
        return fs;
    }

    // The counterpart of editDocument() for an open connection. Path and dictionary are emptied
    // first so that no document from an earlier step remains as a second source, and the refresh
    // again comes last. The connection must live as long as the manager works with it.
    void edit(KSFileSystemRep* fs)
    {
        manager.setDictPath(QString());
        manager.setUnopenedConnDict({});
        manager.setCurrentFsRep(fs);
        manager.refreshPrefsPanel();
    }

    // Members are destroyed in reverse order, so the declaration order counts: the manager goes
    // before the defaults it points to, and the folder goes last and takes the files written
    // during the test with it.
    QTemporaryDir folder;
    std::unique_ptr<KSUserDefaults> defaults;
    KSScriptedAppController app;
    // Stands in for the user: it records each alert with title, message and buttons, and replies
    // with the button named in answer. The reply has to be set before the call that raises the
    // alert.
    KSScriptedAlertPanel alerts;
    KSFTPConnPrefManager manager;
    // One line for each call of the login panel hook; an empty list means that no save got as far
    // as telling the login panel.
    QStringList loginPanel;
};

// --- Defaults ------------------------------------------------------------------------------

TEST_F(ConnPrefs, ANewDocumentStartsFromTheGlobalDefaultsAndTheFTPDefaults)
{
    const QVariantMap dict = manager.newPrefDict();
    // The whole map is compared, so a surplus key fails as well as a missing one. The registered
    // numbers come out as text, the encoding stays the number 5, and AutoOpen is NO although the
    // global default is YES.
    const QVariantMap expected{{M::LoadHomeOnlyKey, QStringLiteral("NO")},
                               {M::AutoOpenKey, QStringLiteral("NO")},
                               {M::MaxConnectionsKey, QStringLiteral("4")},
                               {M::MaxPersistentConnectionsKey, QStringLiteral("2")},
                               {M::PersistentConnTimeoutKey, QStringLiteral("5")},
                               {M::InvalidationTimeKey, QStringLiteral("10")},
                               {M::CharacterEncodingKey, 5},
                               {F::CopiesLinksKey, QStringLiteral("YES")},
                               {M::PassiveKey, QStringLiteral("NO")},
                               {F::MacBinaryModeKey, QStringLiteral("1")}};
    EXPECT_EQ(dict, expected);
    // The port is not fixed in a new document: it is the one that is right when it opens.
    EXPECT_FALSE(dict.contains(F::PortKey));

    // The same defaults through the base class show where the entries come from: the limits are
    // filled in by the base, the link setting is added by the FTP manager.
    KSConnPrefManager base;
    base.setUserDefaults(defaults.get());
    EXPECT_FALSE(base.newPrefDict().contains(F::CopiesLinksKey));
    EXPECT_EQ(base.newPrefDict().value(M::MaxConnectionsKey), QStringLiteral("4"));
}

TEST_F(ConnPrefs, ResetShowsTheDefaultsWithoutStoringThem)
{
    // Each value passed here differs from its default, for instance 7 against 4 connections and
    // port 2121 against 21. A control that the reset forgot would therefore still show the
    // document's value and fail below.
    const QString path = writeDocument({{M::MaxConnectionsKey, QStringLiteral("7")},
                                        {M::LoadHomeOnlyKey, QStringLiteral("YES")},
                                        {M::CharacterEncodingKey, 4},
                                        {F::CopiesLinksKey, QStringLiteral("NO")},
                                        {M::PassiveKey, QStringLiteral("YES")},
                                        {F::PortKey, QStringLiteral("2121")},
                                        {F::MacBinaryModeKey, QStringLiteral("3")}});
    editDocument(path);
    manager.resetDefaults();
    EXPECT_FALSE(manager.boolControl(M::LoadHomeOnlyKey));
    // The document itself says NO, taken from newPrefDict(). The reset reads the registered
    // default instead, so the two ways of getting defaults differ for this one key.
    EXPECT_TRUE(manager.boolControl(M::AutoOpenKey)) << "the global default AutoOpen";
    EXPECT_EQ(manager.textControl(M::MaxConnectionsKey), QStringLiteral("4"));
    EXPECT_EQ(manager.textControl(M::MaxPersistentConnectionsKey), QStringLiteral("2"));
    EXPECT_EQ(manager.textControl(M::PersistentConnTimeoutKey), QStringLiteral("5"));
    EXPECT_EQ(manager.textControl(M::InvalidationTimeKey), QStringLiteral("10"));
    EXPECT_EQ(manager.intControl(M::CharacterEncodingKey), 5);
    EXPECT_TRUE(manager.boolControl(F::CopiesLinksKey));
    EXPECT_FALSE(manager.boolControl(M::PassiveKey));
    // No port is registered in the fixture's defaults; without a firewall proxy the reset falls
    // back to the standard FTP port.
    EXPECT_EQ(manager.textControl(F::PortKey), QStringLiteral("21"));
    EXPECT_EQ(manager.intControl(F::MacBinaryModeKey), 1);
    EXPECT_TRUE(manager.isSetButtonEnabled()) << "the defaults differ from the document";
    // The reset only moves the controls. The file keeps its 7 until setPreferences() is called, so
    // the user can still walk away from the reset.
    EXPECT_EQ(readBack(path).value(M::MaxConnectionsKey), QStringLiteral("7")) << "nothing stored yet";
}

// --- A document that is not open -------------------------------------------------------------

TEST_F(ConnPrefs, ADocumentShowsItsValuesAndMissingLimitsShowTheGlobalDefaults)
{
    // A sparse document: it has no limits, timeout, encoding, link setting or MacBinary mode, so
    // the controls for these must find a value elsewhere.
    QVariantMap dict{{QStringLiteral("RemoteHostName"), QStringLiteral("h")},
                     {QStringLiteral("Username"), QStringLiteral("u")},
                     {M::AutoOpenKey, QStringLiteral("YES")},
                     {M::InvalidationTimeKey, QStringLiteral("3")},
                     {F::PortKey, QStringLiteral("2121")}};
    const QString path = folder.filePath(QStringLiteral("bare.ksd"));
    ASSERT_TRUE(KSPropertyList::writeFile(path, dict));
    editDocument(path);
    EXPECT_TRUE(manager.boolControl(M::AutoOpenKey));
    EXPECT_EQ(manager.textControl(M::InvalidationTimeKey), QStringLiteral("3"));
    EXPECT_EQ(manager.textControl(M::MaxConnectionsKey), QStringLiteral("4"));
    EXPECT_EQ(manager.textControl(M::MaxPersistentConnectionsKey), QStringLiteral("2"));
    EXPECT_EQ(manager.textControl(M::PersistentConnTimeoutKey), QStringLiteral("5"));
    EXPECT_EQ(manager.intControl(M::CharacterEncodingKey), 5);
    EXPECT_EQ(manager.textControl(F::PortKey), QStringLiteral("2121"));
    EXPECT_TRUE(manager.boolControl(F::CopiesLinksKey)) << "links are copied unless the document says not";
    EXPECT_EQ(manager.intControl(F::MacBinaryModeKey), 1);
    // Values filled in for missing keys are no edits. The field shows 4 connections where the
    // document has nothing, yet the Set button must stay off until the user changes something.
    EXPECT_EQ(manager.isUpdated(), 0);
    EXPECT_FALSE(manager.isSetButtonEnabled());
    EXPECT_EQ(manager.remoteHostName(), QStringLiteral("h"));
    EXPECT_EQ(manager.remoteUserName(), QStringLiteral("u"));

    // A control whose key the document lacks is not compared: the limits show defaults.
    manager.controlChanged(M::MaxConnectionsKey, QStringLiteral("9"));
    EXPECT_EQ(manager.isUpdated(), 0);
    EXPECT_FALSE(manager.isSetButtonEnabled());
}

// Each control is changed alone and then set back to an equal value. The edited state must follow
// the comparison with the document in both directions, and not be a flag that stays raised once
// something was touched.
TEST_F(ConnPrefs, EveryControlOfADocumentCountsAsAnEdit)
{
    // These three keys are missing from what writeDocument() writes by itself. A control whose key
    // the document lacks is not compared, so without them their cases could never count as edited.
    const QString path = writeDocument({{M::InvalidatesAllFilesKey, QStringLiteral("NO")},
                                        {M::MemorySaveKey, QStringLiteral("NO")},
                                        {F::PortKey, QStringLiteral("21")}});
    struct Case {
        QString control;
        QVariant edited;
        QVariant same; // the document's value in another spelling: no edit
    };
    // Number fields are compared by value and not by spelling: the document holds "4", "2" and
    // "21", so " 4", "02" and "021" are no edits, while "6", "1" and "2121" are.
    const QList<Case> cases{
        {M::LoadHomeOnlyKey, true, false},
        {M::AutoOpenKey, true, false},
        {M::MonitoresDocsKey, false, true},
        {M::InvalidatesAllFilesKey, true, false},
        {M::MemorySaveKey, true, false},
        {M::MaxConnectionsKey, QStringLiteral("6"), QStringLiteral(" 4")},
        {M::MaxPersistentConnectionsKey, QStringLiteral("1"), QStringLiteral("02")},
        {M::PersistentConnTimeoutKey, QStringLiteral("9"), QStringLiteral("5")},
        {M::InvalidationTimeKey, QStringLiteral("0"), QStringLiteral("10")},
        {M::CharacterEncodingKey, 4, 5},
        {F::CopiesLinksKey, false, true},
        {M::PassiveKey, true, false},
        {F::PortKey, QStringLiteral("2121"), QStringLiteral("021")},
        {F::MacBinaryModeKey, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control.toStdString());
        // Loading the document again for each case means that a raised edit state can come only
        // from the one control under test.
        editDocument(path);
        ASSERT_EQ(manager.isUpdated(), 0);
        manager.controlChanged(c.control, c.edited);
        EXPECT_EQ(manager.isUpdated(), 1);
        EXPECT_TRUE(manager.isSetButtonEnabled());
        EXPECT_TRUE(manager.isEdited());
        manager.controlChanged(c.control, c.same);
        EXPECT_EQ(manager.isUpdated(), 0);
        EXPECT_FALSE(manager.isSetButtonEnabled());
    }
}

TEST_F(ConnPrefs, SavingADocumentWritesEveryControlAsTypedAndTellsTheLoginPanel)
{
    // A key that belongs to no control; saving must carry it through, not rebuild the file from
    // the controls alone.
    const QString path = writeDocument({{QStringLiteral("Custom"), QStringLiteral("kept")}});
    editDocument(path);
    manager.controlChanged(M::LoadHomeOnlyKey, true);
    manager.controlChanged(M::AutoOpenKey, true);
    manager.controlChanged(M::MonitoresDocsKey, false);
    manager.controlChanged(M::InvalidatesAllFilesKey, true);
    manager.controlChanged(M::MemorySaveKey, true);
    // 15 and 12 lie above the 10 that an open connection accepts. A document is stored without
    // that correction, so both must arrive in the file as typed.
    manager.controlChanged(M::MaxConnectionsKey, QStringLiteral("15"));
    manager.controlChanged(M::MaxPersistentConnectionsKey, QStringLiteral("12"));
    manager.controlChanged(M::PersistentConnTimeoutKey, QStringLiteral("30"));
    manager.controlChanged(M::InvalidationTimeKey, QStringLiteral("0"));
    manager.controlChanged(M::CharacterEncodingKey, 30);
    manager.controlChanged(F::CopiesLinksKey, false);
    manager.controlChanged(M::PassiveKey, true);
    manager.controlChanged(F::PortKey, QStringLiteral("2121"));
    manager.controlChanged(F::MacBinaryModeKey, 3);
    ASSERT_TRUE(manager.isSetButtonEnabled());
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(manager.isSetButtonEnabled());
    EXPECT_EQ(manager.isUpdated(), 0);

    const QVariantMap saved = readBack(path);
    const QVariantMap expected{{M::LoadHomeOnlyKey, QStringLiteral("YES")},
                               {M::AutoOpenKey, QStringLiteral("YES")},
                               {M::MonitoresDocsKey, QStringLiteral("NO")},
                               {M::InvalidatesAllFilesKey, QStringLiteral("YES")},
                               {M::MemorySaveKey, QStringLiteral("YES")},
                               // A document that is not open keeps the typed texts.
                               {M::MaxConnectionsKey, QStringLiteral("15")},
                               {M::MaxPersistentConnectionsKey, QStringLiteral("12")},
                               {M::PersistentConnTimeoutKey, QStringLiteral("30")},
                               {M::InvalidationTimeKey, QStringLiteral("0")},
                               {M::CharacterEncodingKey, QStringLiteral("30")},
                               {F::CopiesLinksKey, QStringLiteral("NO")},
                               {M::PassiveKey, QStringLiteral("YES")},
                               {F::PortKey, QStringLiteral("2121")},
                               {F::MacBinaryModeKey, QStringLiteral("3")}};
    // Compared as text, since a setting may be stored as text or as a number: 30 and "30" are
    // equal here.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(saved.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    EXPECT_EQ(saved.value(QStringLiteral("Custom")), QStringLiteral("kept")) << "other keys stay";
    EXPECT_EQ(saved.value(QStringLiteral("RemoteHostName")), QStringLiteral("ftp.example.org"));
    // Holds only the group and other bits, so the owner's own rights do not matter. A file with
    // mode 0640 would leave ReadGroup in the result and fail.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(path) & others, QFileDevice::Permissions()) << "readable by the user alone";
    // Exactly one call, carrying the newly saved passive and home-only values and not those the
    // document had before.
    EXPECT_EQ(loginPanel, QStringList{QStringLiteral("ftp.example.org alice FTP passive=YES home=YES")});
}

// The question comes before anything is written. Cancel makes setPreferences() return false with
// file and edits unchanged; Yes lets the same save go through.
TEST_F(ConnPrefs, ZeroPersistentConnectionsAskFirstAndCancelStoresNothing)
{
    const QString path = writeDocument();
    editDocument(path);
    manager.controlChanged(M::MaxPersistentConnectionsKey, QStringLiteral("0"));
    alerts.answer = QStringLiteral("Cancel");
    EXPECT_FALSE(manager.setPreferences());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Alert"));
    EXPECT_EQ(alerts.alerts[0].message,
              QStringLiteral("You set Max Persistent Connections to 0.That means, Kestrel will log on every time you "
                             "touch the browser and disconnect when the task is finished. This may slow operation "
                             "down considerably. Are you sure you want this?"));
    EXPECT_EQ(alerts.alerts[0].buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("Cancel")}));
    // The 2 comes from the new document's defaults; a 0 here would mean that the file was written
    // before the question was answered.
    EXPECT_EQ(readBack(path).value(M::MaxPersistentConnectionsKey), QStringLiteral("2"));
    EXPECT_TRUE(manager.isSetButtonEnabled()) << "the edit is still there";
    EXPECT_TRUE(loginPanel.isEmpty());

    // No control is changed again: the 0 typed earlier is still held after Cancel, so a second
    // attempt with the other answer is enough to store it.
    alerts.answer = QStringLiteral("Yes");
    EXPECT_TRUE(manager.setPreferences());
    EXPECT_EQ(readBack(path).value(M::MaxPersistentConnectionsKey), QStringLiteral("0"));
}

TEST_F(ConnPrefs, ChangingHomeOnlyOfADocumentDropsItsSavedViewerLayout)
{
    const QString path = writeDocument({{QStringLiteral("ViewerDisplayList"), QVariantList{QVariantMap{}}},
                                        {M::LoadHomeOnlyKey, QStringLiteral("NO")}});
    editDocument(path);
    // Another control is changed first to show that an ordinary edit leaves the saved layout
    // alone.
    manager.controlChanged(M::AutoOpenKey, true);
    EXPECT_TRUE(manager.unopenedConnDict().contains(QStringLiteral("ViewerDisplayList")));
    // The layout leaves the dictionary in memory as soon as the control changes, before any save.
    // The file loses it only when setPreferences() writes that dictionary out.
    manager.controlChanged(M::LoadHomeOnlyKey, true);
    EXPECT_FALSE(manager.unopenedConnDict().contains(QStringLiteral("ViewerDisplayList")));
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_FALSE(readBack(path).contains(QStringLiteral("ViewerDisplayList")));
}

TEST_F(ConnPrefs, ADocumentThatCannotBeWrittenSaysSoAndKeepsTheEdits)
{
    const QString path = writeDocument();
    editDocument(path);
    // The folders gone and nested are never created, so opening the file for writing has to fail.
    // Only the target path is replaced; the controls keep the values loaded from the good
    // document.
    const QString missing = folder.filePath(QStringLiteral("gone/nested/doc.ksd"));
    manager.setDictPath(missing);
    manager.controlChanged(M::AutoOpenKey, true);
    EXPECT_FALSE(manager.setPreferences());
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("Saving to %1 Failed").arg(missing)});
    EXPECT_TRUE(manager.isSetButtonEnabled());
    // A failed save must not reach the login panel, which would otherwise hold values that the
    // document does not have.
    EXPECT_TRUE(loginPanel.isEmpty());
}

TEST_F(ConnPrefs, ClosingWithEditsAsksToSaveThem)
{
    const QString path = writeDocument();
    // The order of the answers matters, as the file is written once before the loop. Discard
    // leaves 10 on disk for the second round. With Save first, the file would already hold 42,
    // typing 42 would be no edit and the question would not come.
    for (const QString& answer : {QStringLiteral("Discard Changes"), QStringLiteral("Save Changes")}) {
        SCOPED_TRACE(answer.toStdString());
        alerts.alerts.clear();
        editDocument(path);
        manager.controlChanged(M::InvalidationTimeKey, QStringLiteral("42"));
        alerts.answer = answer;
        EXPECT_TRUE(manager.windowShouldClose()) << "closing is always allowed";
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Connection Preferences Have Been Edited"));
        EXPECT_EQ(alerts.alerts[0].buttons,
                  (QStringList{QStringLiteral("Save Changes"), QStringLiteral("Discard Changes")}));
        EXPECT_EQ(readBack(path).value(M::InvalidationTimeKey),
                  answer == QStringLiteral("Save Changes") ? QStringLiteral("42") : QStringLiteral("10"));
        // The two calls split the work: windowShouldClose() asks and perhaps saves, while
        // windowWillClose() forgets path, dictionary and edits. The next round therefore has to
        // load the document again.
        manager.windowWillClose();
        EXPECT_TRUE(manager.dictPath().isEmpty());
        EXPECT_TRUE(manager.unopenedConnDict().isEmpty());
        EXPECT_FALSE(manager.isEdited());
    }
    // Without edits nothing is asked.
    alerts.alerts.clear();
    editDocument(path);
    EXPECT_TRUE(manager.windowShouldClose());
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(ConnPrefs, DeletingADocumentRemovesItsFileAndReloadsTheMenusOnceASecondLater)
{
    int reloads = 0;
    // The hook is static and refers to a local counter, so it must be taken out again before this
    // test returns.
    KSConnPrefManager::setConnectionMenusHook([&reloads] { ++reloads; });
    const QString path = writeDocument();
    editDocument(path);
    ASSERT_TRUE(manager.canRemovePreferences());
    EXPECT_TRUE(manager.removePreferences());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(manager.dictPath().isEmpty()) << "the panel closes";
    EXPECT_EQ(reloads, 0) << "not at once";
    // The reload is delayed, so the event loop has to run for it to happen. Three seconds is only
    // the upper bound; the wait ends as soon as the counter reaches 1.
    EXPECT_TRUE(ksSpinUntil([&] { return reloads == 1; }, 3000));
    // Runs the loop a little longer so that a second, unwanted reload would still be counted.
    ksSpinFor(50);
    EXPECT_EQ(reloads, 1);

    // A file that cannot be removed: the error with the path.
    manager.setDictPath(path);
    // The file went away with the first removal, so a second attempt on the same path is a simple
    // way to provoke the error.
    EXPECT_FALSE(manager.removePreferences());
    ASSERT_EQ(alerts.alerts.size(), 1);
    // Only the beginning and the end of the message are compared; the reason between them is left
    // open.
    EXPECT_TRUE(alerts.alerts[0].message.startsWith(QStringLiteral("File operation error:\n")));
    EXPECT_TRUE(alerts.alerts[0].message.endsWith(QStringLiteral("\nwith file: ") + path));
    KSConnPrefManager::setConnectionMenusHook(nullptr);
}

// --- An open connection ------------------------------------------------------------------------

TEST_F(ConnPrefs, AnOpenConnectionShowsItsOwnValues)
{
    // The values differ from the registered defaults, 3 against 4 connections and 7 against 5 for
    // the timeout, so a control filled from the defaults instead of the connection would show.
    auto fs = openConnection({{F::PortKey, QStringLiteral("2121")},
                              {M::PassiveKey, QStringLiteral("YES")},
                              {F::CopiesLinksKey, QStringLiteral("NO")},
                              {M::MaxConnectionsKey, QStringLiteral("3")},
                              {M::MaxPersistentConnectionsKey, QStringLiteral("1")},
                              {M::PersistentConnTimeoutKey, QStringLiteral("7")},
                              {F::MacBinaryModeKey, QStringLiteral("2")}});
    fs->setAutoOpen(true);
    fs->setCharacterEncoding(4);
    edit(fs.get());
    EXPECT_TRUE(manager.boolControl(M::AutoOpenKey));
    EXPECT_EQ(manager.textControl(M::MaxConnectionsKey), QStringLiteral("3"));
    EXPECT_EQ(manager.textControl(M::MaxPersistentConnectionsKey), QStringLiteral("1"));
    EXPECT_EQ(manager.textControl(M::PersistentConnTimeoutKey), QStringLiteral("7"));
    // The global default is 10, but an open connection shows its own value, which is 0 because
    // nothing was set on it. Only documents fall back to the defaults for a missing key.
    EXPECT_EQ(manager.textControl(M::InvalidationTimeKey), QStringLiteral("0"));
    EXPECT_EQ(manager.intControl(M::CharacterEncodingKey), 4);
    EXPECT_EQ(manager.textControl(F::PortKey), QStringLiteral("2121"));
    EXPECT_TRUE(manager.boolControl(M::PassiveKey));
    EXPECT_FALSE(manager.boolControl(F::CopiesLinksKey));
    EXPECT_EQ(manager.intControl(F::MacBinaryModeKey), 2);
    EXPECT_TRUE(manager.isControlEnabled(F::MacBinaryModeKey));
    EXPECT_EQ(manager.isUpdated(), 0);
    EXPECT_EQ(manager.remoteHostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(manager.protocolName(), QStringLiteral("FTP"));
    EXPECT_FALSE(manager.canRemovePreferences()) << "an open connection's document is not deleted here";
}

TEST_F(ConnPrefs, AnOpenConnectionTakesTheLimitsWithinTheirBounds)
{
    struct Case {
        QString max, persistent;
        int usedMax, usedPersistent;
    };
    // The maximum is brought into 1 to 10 first, then the persistent count is held to that
    // corrected maximum. Typed 0 and 3 become 1 and 1; 15 and 2 become 10 and 2; 3 and 8 become 3
    // and 3. No case types 0 persistent connections, as that would raise the question.
    const QList<Case> cases{{QStringLiteral("0"), QStringLiteral("3"), 1, 1},
                            {QStringLiteral("15"), QStringLiteral("2"), 10, 2},
                            {QStringLiteral("3"), QStringLiteral("8"), 3, 3},
                            {QStringLiteral("10"), QStringLiteral("11"), 10, 10},
                            {QStringLiteral("4"), QStringLiteral("1"), 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.max + QLatin1Char('/') + c.persistent).toStdString());
        // A new connection for each case, so that limits applied in one round can't pass for the
        // result of the next.
        auto fs = openConnection();
        edit(fs.get());
        manager.controlChanged(M::MaxConnectionsKey, c.max);
        manager.controlChanged(M::MaxPersistentConnectionsKey, c.persistent);
        ASSERT_TRUE(manager.setPreferences());
        EXPECT_EQ(fs->maxConnections(), c.usedMax);
        EXPECT_EQ(fs->maxPersistentConnections(), c.usedPersistent);
        // The fields show what the connection uses; nothing is left edited.
        EXPECT_EQ(manager.textControl(M::MaxConnectionsKey), QString::number(c.usedMax));
        // After typing 15 the field has been set back to 10, the value in use. If it still said
        // 15, the panel would count as edited right after saving.
        EXPECT_EQ(manager.isUpdated(), 0);
        // Here the document gets the corrected numbers, unlike a document that is not open, which
        // keeps the typed 15.
        const QVariantMap saved = readBack(fs->documentFilePath());
        EXPECT_EQ(saved.value(M::MaxConnectionsKey).toInt(), c.usedMax);
        EXPECT_EQ(saved.value(M::MaxPersistentConnectionsKey).toInt(), c.usedPersistent);
    }
}

// Follows each edited control through setPreferences() to three places: the running connection,
// the login panel and the document that the connection writes.
TEST_F(ConnPrefs, SavingAnOpenConnectionAppliesEveryControlAndSavesItsDocument)
{
    auto fs = openConnection();
    edit(fs.get());
    manager.controlChanged(M::AutoOpenKey, true);
    manager.controlChanged(M::MonitoresDocsKey, false);
    manager.controlChanged(M::InvalidatesAllFilesKey, true);
    manager.controlChanged(M::MemorySaveKey, true);
    manager.controlChanged(M::InvalidationTimeKey, QStringLiteral("12"));
    manager.controlChanged(M::PersistentConnTimeoutKey, QStringLiteral("9"));
    manager.controlChanged(F::CopiesLinksKey, false);
    manager.controlChanged(M::PassiveKey, true);
    manager.controlChanged(F::PortKey, QStringLiteral("2121"));
    manager.controlChanged(F::MacBinaryModeKey, 3);
    manager.controlChanged(M::LoadHomeOnlyKey, true);
    ASSERT_EQ(manager.isUpdated(), 1);
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_TRUE(fs->autoOpen());
    EXPECT_FALSE(fs->monitoresDocs());
    EXPECT_TRUE(fs->invalidatesAllFiles());
    EXPECT_TRUE(fs->memorySave());
    EXPECT_EQ(fs->invalidationTime(), 12);
    EXPECT_EQ(fs->persistentConnTimeout(), 9);
    EXPECT_EQ(fs->shouldCopyLinks(), 0);
    EXPECT_TRUE(fs->isPassive());
    EXPECT_EQ(fs->ftpPort(), 2121);
    EXPECT_EQ(fs->macBinaryMode(), 3);
    // Home-only takes effect at the next login: the running connection keeps its own.
    EXPECT_FALSE(fs->homeOnly());
    EXPECT_EQ(manager.isUpdated(), 0) << "saved edits are no edits";
    EXPECT_FALSE(manager.isSetButtonEnabled());
    // The login panel is told home=YES although the running connection still answers false,
    // because the typed value is meant for the next login.
    EXPECT_EQ(loginPanel, QStringList{QStringLiteral("127.0.0.1 bob FTP passive=YES home=YES")});

    const QVariantMap saved = readBack(fs->documentFilePath());
    EXPECT_EQ(saved.value(M::AutoOpenKey), QStringLiteral("YES"));
    EXPECT_EQ(saved.value(F::PortKey), QStringLiteral("2121"));
    EXPECT_EQ(saved.value(M::PassiveKey), QStringLiteral("YES"));
    EXPECT_EQ(saved.value(F::MacBinaryModeKey), QStringLiteral("3"));
    EXPECT_EQ(saved.value(M::InvalidationTimeKey).toInt(), 12);
    // The password must not end up in the document in plain sight of whoever opens the file.
    EXPECT_FALSE(saved.contains(QStringLiteral("remotePassword")));
}

// Saving an open connection merges its state into the file on disk. Keys the connection knows take
// its current values or vanish, while keys it does not know survive untouched.
TEST_F(ConnPrefs, SavingAnOpenConnectionKeepsTheDocumentsOtherKeysAndDropsAPortNoLongerSet)
{
    auto fs = openConnection();
    const QString path = fs->documentFilePath();
    QVariantMap onDisk{{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("Username"), QStringLiteral("bob")},
                       {QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP")},
                       {QStringLiteral("KSCustomPort"), 2121},
                       {QStringLiteral("FTPAccount"), QStringLiteral("old-account")},
                       {QStringLiteral("RexecRemoteShell"), QStringLiteral("/bin/ksh")},
                       {QStringLiteral("KSNewerReleaseSetting"), QVariantList{QStringLiteral("kept")}}};
    // Written after the connection was set up, so the connection knows nothing of the port, the
    // account or the additional keys. Whatever of them is found after the save was taken from the
    // file.
    ASSERT_TRUE(KSPropertyList::writeFile(path, onDisk));
    edit(fs.get());
    manager.controlChanged(M::AutoOpenKey, true);
    ASSERT_TRUE(manager.setPreferences());

    const QVariantMap saved = readBack(path);
    EXPECT_EQ(saved.value(M::AutoOpenKey), QStringLiteral("YES"));
    EXPECT_FALSE(saved.contains(QStringLiteral("KSCustomPort"))) << "the connection has no custom port";
    // The account is a key of the connection itself, which has none; the old text on disk must not
    // survive the merge.
    EXPECT_EQ(saved.value(QStringLiteral("FTPAccount")), QString());
    EXPECT_EQ(saved.value(QStringLiteral("RexecRemoteShell")), QStringLiteral("/bin/ksh"));
    EXPECT_TRUE(KSPropertyList::isSameValue(saved.value(QStringLiteral("KSNewerReleaseSetting")),
                                            QVariantList{QStringLiteral("kept")}));
}

// A save redraws the viewers only if the encoding changed. needReload() is raised by the edit, and
// setPreferences() acts on it once and clears it.
TEST_F(ConnPrefs, ANewEncodingRedrawsTheViewersAfterSaving)
{
    auto fs = openConnection();
    auto viewer = std::make_shared<CountingViewer>();
    fs->addViewer(viewer);
    edit(fs.get());
    // The first save changes an unrelated setting, which proves that the redraw depends on the
    // encoding and not on saving as such.
    manager.controlChanged(M::AutoOpenKey, true);
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_EQ(viewer->updates, 0) << "the same encoding needs no redraw";

    manager.controlChanged(M::CharacterEncodingKey, 4);
    EXPECT_EQ(manager.isUpdated(), 1);
    EXPECT_TRUE(manager.needReload());
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_EQ(fs->characterEncoding(), 4u);
    EXPECT_EQ(viewer->updates, 1);
    EXPECT_FALSE(manager.needReload());
    // The connection is local to this test while the manager belongs to the fixture and lives
    // longer, so the manager lets go of the pointer first.
    manager.setCurrentFsRep(nullptr);
}

TEST_F(ConnPrefs, AServerThatIsNoMacintoshShowsMacBinaryAsNotApplicable)
{
    auto fs = openConnection();
    // This mode is the value 0, as the last check shows. It is a state found for the server rather
    // than a choice, which is why the list is disabled and stays at 0.
    fs->setMacBinaryMode(KSFTPFileSystemRep::NotMacintosh);
    edit(fs.get());
    EXPECT_EQ(manager.intControl(F::MacBinaryModeKey), 0);
    EXPECT_FALSE(manager.isControlEnabled(F::MacBinaryModeKey));
    manager.controlChanged(F::MacBinaryModeKey, 2);
    EXPECT_EQ(manager.intControl(F::MacBinaryModeKey), 0) << "a disabled list takes no choice";
    // For another server the reset would select mode 1; here it has to respect the disabled
    // control.
    manager.resetDefaults();
    EXPECT_EQ(manager.intControl(F::MacBinaryModeKey), 0) << "reset keeps N/A";
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_EQ(fs->macBinaryMode(), 0);
}

TEST_F(ConnPrefs, ThePortFieldRefusesWhatNoConnectionCanUse)
{
    auto fs = openConnection();
    // An empty field, the value just below the range, the value just above it (65536 no longer
    // fits into 16 bits) and one far beyond it.
    for (const QString& port : {QStringLiteral(""), QStringLiteral("0"), QStringLiteral("65536"),
                                QStringLiteral("99999999")}) {
        SCOPED_TRACE(port.toStdString());
        alerts.alerts.clear();
        edit(fs.get());
        manager.controlChanged(F::PortKey, port);
        EXPECT_FALSE(manager.setPreferences());
        EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("The FTP port must be a number between 1 and 65535")});
        // The port is checked before it is applied, so after each refusal the connection still
        // uses 21.
        EXPECT_EQ(fs->ftpPort(), 21);
    }
    // Loads the connection's values again and tries the highest valid port, to show that the upper
    // bound itself is accepted.
    edit(fs.get());
    manager.controlChanged(F::PortKey, QStringLiteral("65535"));
    EXPECT_TRUE(manager.setPreferences());
    EXPECT_EQ(fs->ftpPort(), 65535);
}

TEST_F(ConnPrefs, TheFirewallProxyDisablesThePortField)
{
    // The control's state is worked out when the panel is refreshed, so the proxy settings have to
    // be in place before the document is loaded.
    defaults->setValue(QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("YES"));
    defaults->setValue(QStringLiteral("KSDefaultFTPFirewallPort"), QStringLiteral("8021"));
    const QString path = writeDocument({{F::PortKey, QStringLiteral("2121")}});
    editDocument(path);
    EXPECT_FALSE(manager.isControlEnabled(F::PortKey));
    // A disabled field ignores input, so the text stays at the document's 2121 and does not become
    // 99.
    manager.controlChanged(F::PortKey, QStringLiteral("99"));
    EXPECT_EQ(manager.textControl(F::PortKey), QStringLiteral("2121"));
    manager.resetDefaults();
    EXPECT_EQ(manager.textControl(F::PortKey), QStringLiteral("8021")) << "the proxy's port";
    // Another control is edited so that the save has something to write. The port field shows 8021
    // by then, and the file must still keep its 2121: the proxy's port is no property of this
    // document.
    manager.controlChanged(M::AutoOpenKey, true);
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_EQ(readBack(path).value(F::PortKey), QStringLiteral("2121")) << "the disabled field is not stored";

    defaults->setValue(QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("NO"));
    // Changing the default alone does not reach the control; the refresh reads the setting again
    // and enables the field.
    manager.refreshPrefsPanel();
    EXPECT_TRUE(manager.isControlEnabled(F::PortKey));
}

TEST_F(ConnPrefs, AClosingConnectionIsForgottenWithoutAQuestion)
{
    auto fs = openConnection();
    edit(fs.get());
    // Leaves an unsaved edit behind, which would normally raise the question when the window
    // closes.
    manager.controlChanged(M::AutoOpenKey, true);
    // Has to come while the connection still exists. It drops the manager's pointer and marks the
    // manager as closing, so the edit no longer has a target and there is nothing to ask about.
    manager.connectionAboutToClose(fs.get());
    EXPECT_EQ(manager.currentFsRep(), nullptr);
    EXPECT_TRUE(manager.aboutToClose());
    EXPECT_TRUE(manager.windowShouldClose());
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_FALSE(manager.setPreferences()) << "nothing to store into";
}

// --- The panel --------------------------------------------------------------------------------

class ConnPrefPanel : public ConnPrefs {
protected:
    // The manager every FTP file system answers, over the test's defaults.
    void SetUp() override
    {
        // The base fixture comes first because it creates the defaults that the next line hands
        // over.
        ConnPrefs::SetUp();
        ftp.setUserDefaults(defaults.get());
        KSConnPrefManager::registerManager(QStringLiteral("FTP"), &ftp);
    }
    // Undoes SetUp in reverse. The FTP manager is shared and outlives the test, so it must lose
    // its registration, its document or connection and its pointer to the defaults before the
    // fixture destroys them; otherwise the next test would start with stale state.
    void TearDown() override
    {
        KSConnPrefManager::unregisterManager(QStringLiteral("FTP"));
        ftp.windowWillClose();
        ftp.setUserDefaults(nullptr);
        ConnPrefs::TearDown();
    }
    // The shared instance and not the fixture's own manager member: file systems and documents are
    // matched to a manager through the registration under the protocol name, and these tests check
    // that path.
    KSFTPConnPrefManager& ftp = KSFTPConnPrefManager::connPrefManager();
    KSConnPrefPanel panel;
};

TEST_F(ConnPrefPanel, ShowsADocumentOrAConnectionWithItsTitle)
{
    const QString path = writeDocument();
    // A null file system with a path means an unopened document. The protocol name stored in the
    // file selects the manager, and its host and user make up the title.
    panel.resetConnPrefsPanel(nullptr, path);
    EXPECT_EQ(panel.manager(), &ftp);
    EXPECT_EQ(panel.title(), QStringLiteral("Connection Preferences (unopened) for ftp.example.org - alice"));
    EXPECT_TRUE(panel.wantsFront());
    EXPECT_EQ(ftp.dictPath(), path);
    EXPECT_EQ(ftp.currentFsRep(), nullptr);
    EXPECT_EQ(ftp.textControl(M::MaxConnectionsKey), QStringLiteral("4"));

    // Without a viewer, an unopened document stays.
    panel.resetConnPrefsPanel(nullptr, QString());
    EXPECT_EQ(ftp.dictPath(), path);

    // The key viewer's connection while the panel is shown.
    auto fs = openConnection();
    // The first call comes while the panel is hidden and must change nothing. It is repeated once
    // the panel is visible, and only then does the connection replace the document.
    panel.setCurrentDoc(fs.get());
    EXPECT_EQ(ftp.dictPath(), path) << "a hidden panel does not follow";
    panel.setVisible(true);
    panel.setCurrentDoc(fs.get());
    EXPECT_EQ(ftp.currentFsRep(), fs.get());
    // Showing a connection also clears the document path, so a later save can't write into the
    // file shown before.
    EXPECT_TRUE(ftp.dictPath().isEmpty());
    EXPECT_EQ(panel.title(), QStringLiteral("FTP Connection Preferences for 127.0.0.1 - bob"));

    // A file system without a manager shows the empty box.
    KSTestFileSystem plain;
    // No manager is registered for this file system, so the panel drops the FTP manager instead of
    // leaving the former connection's page in place.
    panel.setCurrentDoc(&plain);
    EXPECT_EQ(panel.manager(), nullptr);
    EXPECT_EQ(panel.title(), QStringLiteral("Connection Preferences Panel"));

    // A document that cannot be read has no protocol, hence no ftp.
    const QString broken = folder.filePath(QStringLiteral("broken.ksd"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The opening brace is never closed, so the property list can't be parsed and yields no
    // protocol name to find a manager with.
    file.write("{ unterminated");
    file.close();
    panel.resetConnPrefsPanel(nullptr, broken);
    EXPECT_EQ(panel.manager(), nullptr);
    EXPECT_EQ(panel.title(), QStringLiteral("Connection Preferences Panel"));
}

// Both connections share the one FTP manager, so switching replaces the values in its controls.
// Typed changes therefore have to be saved or discarded before the other connection is loaded.
TEST_F(ConnPrefPanel, LeavingEditsOfAnotherConnectionAsksToSaveThem)
{
    auto first = openConnection();
    auto second = openConnection({{QStringLiteral("Username"), QStringLiteral("carol")}});
    panel.setVisible(true);
    panel.setCurrentDoc(first.get());
    ftp.controlChanged(M::InvalidationTimeKey, QStringLiteral("33"));
    // Set before the switch, because the question is raised and answered inside setCurrentDoc().
    alerts.answer = QStringLiteral("Save Changes");
    panel.setCurrentDoc(second.get());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Connection Preferences for 127.0.0.1 - bob Have Been Edited"));
    EXPECT_EQ(alerts.alerts[0].buttons, (QStringList{QStringLiteral("Save Changes"), QStringLiteral("Discard Changes")}));
    // The 33 goes to the connection being left. The second one is shown afterwards with its own 0,
    // so neither value crosses over.
    EXPECT_EQ(first->invalidationTime(), 33);
    EXPECT_EQ(ftp.currentFsRep(), second.get());
    EXPECT_EQ(ftp.textControl(M::InvalidationTimeKey), QStringLiteral("0"));

    // Discarding leaves the connection as it was.
    ftp.controlChanged(M::InvalidationTimeKey, QStringLiteral("44"));
    alerts.answer = QStringLiteral("Discard Changes");
    panel.setCurrentDoc(first.get());
    // The recorded alerts are not cleared in this test, so the number is a running total: 2 means
    // one more question than before, and a total that stays at 2 further down means none.
    EXPECT_EQ(alerts.alerts.size(), 2);
    EXPECT_EQ(second->invalidationTime(), 0);

    // The same connection again keeps what is typed, without a question.
    ftp.controlChanged(M::InvalidationTimeKey, QStringLiteral("55"));
    panel.setCurrentDoc(first.get());
    EXPECT_EQ(alerts.alerts.size(), 2);
    EXPECT_EQ(ftp.textControl(M::InvalidationTimeKey), QStringLiteral("55"));

    // A connection that closes asks nothing and leaves the panel empty.
    ftp.connectionAboutToClose(first.get());
    EXPECT_EQ(panel.manager(), nullptr);
    panel.setCurrentDoc(second.get());
    // The 55 typed for the first connection was still unsaved when that connection closed. It is
    // dropped without a question, and moving on to the second one asks nothing either.
    EXPECT_EQ(alerts.alerts.size(), 2);
    panel.windowWillClose();
    EXPECT_FALSE(panel.isVisible());
}

// --- The local page ---------------------------------------------------------------------------

TEST_F(ConnPrefs, TheLocalPageHasNoConnectionLimitsAndStoresOnlyItsOwnKeys)
{
    KSLocalConnPrefManager local;
    local.setUserDefaults(defaults.get());
    // The exact list, in order. Storing and comparing follow these three controls, which is why
    // the other settings must stay out of the local document.
    EXPECT_EQ(local.controlNames(),
              (QStringList{M::InvalidationTimeKey, M::InvalidatesAllFilesKey, M::MemorySaveKey}));
    const QString path = folder.filePath(QStringLiteral("Local File Viewer.ksd"));
    // The document has no invalidation time, so that field must show the registered 10 although
    // the page belongs to another manager class.
    ASSERT_TRUE(KSPropertyList::writeFile(path, QVariantMap{{QStringLiteral("FSRepProtocolName"),
                                                            QStringLiteral("Local File Viewer")},
                                                           {M::MemorySaveKey, QStringLiteral("NO")}}));
    local.setDictPath(path);
    local.setUnopenedConnDict(readBack(path));
    local.refreshPrefsPanel();
    EXPECT_EQ(local.textControl(M::InvalidationTimeKey), QStringLiteral("10"));
    local.controlChanged(M::MemorySaveKey, true);
    // This page has no such control, so the call has no effect. On the FTP page a 0 here would
    // raise the question about persistent connections.
    local.controlChanged(M::MaxPersistentConnectionsKey, QStringLiteral("0"));
    // Caused by the memory setting alone, which the document holds as NO.
    EXPECT_EQ(local.isUpdated(), 1);
    ASSERT_TRUE(local.setPreferences());
    EXPECT_TRUE(alerts.alerts.isEmpty()) << "no limits, no question about them";
    const QVariantMap saved = readBack(path);
    EXPECT_EQ(saved.value(M::MemorySaveKey), QStringLiteral("YES"));
    // Limits, encoding and AutoOpen are absent from the file before the save and must still be
    // absent after it, not added with default values.
    EXPECT_FALSE(saved.contains(M::MaxConnectionsKey));
    EXPECT_FALSE(saved.contains(M::CharacterEncodingKey));
    EXPECT_FALSE(saved.contains(M::AutoOpenKey));
}

} // namespace
