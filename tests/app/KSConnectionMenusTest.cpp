#include "KSAppTestFileSystem.h"
#include "KSAppTestSupport.h"
#include "support/KSEventLoop.h"
#include "support/KSInertViewer.h"

#include "app/KSAppController.h"
#include "app/KSConnectionDocuments.h"
#include "app/KSProtocolRegistry.h"
#include "engine/KSThreadArgument.h"
#include "model/KSProcessEntry.h"
#include "model/KSAppWindows.h"
#include "model/KSCredentialStore.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSViewerFactory.h"
#include "util/KSLog.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Every permission bit that does not belong to the owner. Tests mask a file's permissions with it
// and expect nothing to be left, which means that neither the group nor anyone else has access.
const QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// The windows, reduced to what the connection documents ask of them.
class DocumentWindows final : public KSAppWindows {
public:
    // Nothing is shown and no answer is given: the call returns at once, and the test looks at the
    // recorded login afterwards.
    void runLoginPanel(const QVariantMap& login) override { logins.append(login); }
    void runAutomaticLogins(const QList<QVariantMap>& documents) override { automatic.append(documents); }
    void finishAutoLogin(bool miniaturize) override { finished.append(miniaturize); }
    void showConnectionPrefs(KSFileSystemRep* fsRep, const QString& docPath) override
    {
        prefs.append({fsRep, docPath});
    }
    // The viewer itself is not kept, so a test can tell how often one was raised but not which.
    void orderFrontViewer(KSViewerInterface&) override { ++broughtToFront; }

    QList<QVariantMap> logins;
    // One outer entry per call, holding the documents of that call. A size of 1 therefore means
    // one run was started, however many documents it covers.
    QList<QList<QVariantMap>> automatic;
    // The miniaturize flag of each call in order, so comparing with a one-element list checks both
    // the flag and that there was a single call.
    QList<bool> finished;
    // The file system is recorded as a bare pointer and is null when preferences are asked for a
    // connection that is not open.
    QList<std::pair<KSFileSystemRep*, QString>> prefs;
    int broughtToFront = 0;
};

// A keyring in memory that can be made to refuse.
class MemoryCredentialStore final : public KSCredentialStore {
public:
    // A refusal writes the reason through error without testing the pointer, so the caller has to
    // pass a valid one. Storing under a name already present replaces the old password.
    bool storePassword(const QString& name, const QString& password, QString* error) override
    {
        if (!available) {
            *error = QStringLiteral("no keyring answers");
            return false;
        }
        entries.insert(name, password);
        return true;
    }
    // A refusing keyring and a missing entry give the same empty result, and error is left as it
    // was in both cases.
    std::optional<QString> readPassword(const QString& name, QString* error) override
    {
        if (!available || !entries.contains(name))
            return std::nullopt;
        return entries.value(name);
    }
    // Succeeds whether or not the entry exists, and does not look at available.
    bool removePassword(const QString& name, QString*) override
    {
        entries.remove(name);
        return true;
    }
    bool available = true;
    QHash<QString, QString> entries;
};

// A remote file system whose start-up may be held on its worker until the test lets it go.
class HeldFileSystem final : public KSAppTestFileSystem {
public:
    // Passes false where the local file system registered in SetUp() passes true; that argument
    // marks this one as remote.
    HeldFileSystem() : KSAppTestFileSystem(nullptr, false) {}
    // Blocks the thread it is called on until hold is dropped, then lets the base class do the
    // real work and returns its result. Whoever sets hold must clear it again, or the start-up
    // never ends.
    int loadHomeDirectory(QString& message) override
    {
        // Cleared on entry and set only after the loop, so a true value proves that this start-up
        // got past the hold. A false value does not prove that the worker has begun, since false
        // is also the initial value.
        workerSawRelease.store(false);
        while (hold.load())
            QThread::msleep(1);
        workerSawRelease.store(true);
        return KSAppTestFileSystem::loadHomeDirectory(message);
    }
    // Atomic because the test's thread writes it while the worker polls it.
    std::atomic<bool> hold{false};
    std::atomic<bool> workerSawRelease{false};
};

// Viewers that only exist, so that a started connection has a main viewer.
class InertViewerFactory final : public KSViewerFactory {
public:
    // A fresh viewer for each call, so two connections never share one and a non-null main viewer
    // can serve as the sign that a start-up was delivered.
    KSViewerPtr newViewer(KSFileSystemRep*) override { return std::make_shared<KSInertViewer>(); }
    KSViewerPtr getNewViewerRootedAt(const KSFileRepPtr&, KSFileSystemRep*, KSViewerInterface*, int,
                                     const KSFileRepPtr&) override
    {
        return std::make_shared<KSInertViewer>();
    }
    void duplicateCurrentViewer() override {}
};

// The order of the members matters, because they are destroyed in reverse. The controller is
// declared last and so goes before the defaults, registry and windows it was given pointers to,
// and the temporary directory, declared first, outlives everything that has paths in it.
class KSConnectionMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp() and makes the framework skip the test body, but
        // TearDown() still runs, with m_controller possibly null.
        ASSERT_TRUE(m_dir.isValid());
        // The environment is changed before the defaults and the controller are created, so that
        // whatever they look up through these variables lies below m_dir and not in the user's own
        // directories.
        m_config = std::make_unique<KSScopedEnvironment>("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
        m_data = std::make_unique<KSScopedEnvironment>("XDG_DATA_HOME", QFile::encodeName(path("data")));
        m_tmp = std::make_unique<KSScopedEnvironment>("TMP", QFile::encodeName(m_dir.path()));
        ASSERT_TRUE(QDir().mkpath(path("resources")));
        // The real resource files are copied, not imitated, so the tests run with the defaults and
        // protocol mappings that the program has. A missing resource stops the set-up here.
        for (const char* name : {"GlobalDefaults.dict", "ProtocolClassMappings.dict"}) {
            const QString file = QString::fromLatin1(name);
            ASSERT_TRUE(QFile::copy(QStringLiteral(KESTREL_RESOURCE_DIR "/") + file, path("resources/") + file));
        }
        // Made in advance because not every test goes through writeDocument(), which creates
        // folders itself; the damaged-document test opens its file directly.
        ASSERT_TRUE(QDir().mkpath(path("data/kestrel")));
        m_defaults = std::make_unique<KSUserDefaults>(path("config/kestrel/kestrel.conf"));
        m_registry.registerClass(KSAppController::LocalFileSystemClassName,
                                 [] { return std::make_shared<KSAppTestFileSystem>(nullptr, true); });
        // Reads m_holdStartUps at the moment a file system is made, so a test has to set the flag
        // before it opens the connection. Setting hold before the object is handed out means that
        // no start-up can slip past it.
        m_registry.registerClass(QStringLiteral("KSFTPFileSystemRep"), [this] {
            auto fsRep = std::make_shared<HeldFileSystem>();
            fsRep->hold.store(m_holdStartUps);
            // Kept without ownership. The count also tells a test how many remote file systems
            // were created.
            m_made.append(fsRep.get());
            return fsRep;
        });
        // Both installs hand over the address of a fixture member, which is why TearDown() puts
        // null back before the members are destroyed.
        KSCredentialStore::install(&m_store);
        KSViewerFactory::install(&m_viewers);
        m_controller = std::make_unique<KSAppController>(m_defaults.get(), &m_registry);
        m_controller->setResourceDirectory(path("resources"));
        m_controller->setLoginUserName(QStringLiteral("tester"));
        m_controller->setTemporaryDirectoryParents({path("cache/kestrel")});
        m_controller->setAppWindows(&m_windows);
        m_controller->initializeClass();
    }

    void TearDown() override
    {
        // Must come before the wait below: a worker still held would never finish, and its result
        // would stay undelivered.
        for (HeldFileSystem* fsRep : std::as_const(m_made))
            fsRep->hold.store(false);
        // Every start-up ends before its file system may go.
        ksSpinUntil([this] { return KSThreadArgument::undeliveredCount() == 0 && !KSThreadArgument::pollIsPending(); });
        // Dropped while the viewer factory and credential store are still installed, so anything
        // the controller does on its way out still finds them.
        m_controller.reset();
        KSViewerFactory::install(nullptr);
        KSCredentialStore::install(nullptr);
    }

    QString path(const char* relative) const { return m_dir.path() + QLatin1Char('/') + QString::fromLatin1(relative); }
    // The name may contain a folder, as in "Folder/s.ksd", and is then taken relative to the
    // document directory.
    QString docs(const QString& name) const { return path("data/kestrel/") + name; }

    void writeDocument(const QString& name, const QVariantMap& dict)
    {
        // Creates the parent folder too, so documents in subfolders need no preparation.
        QDir().mkpath(QFileInfo(docs(name)).path());
        QString error;
        // A fatal failure returns from this helper only; the calling test carries on, with the
        // failure recorded.
        ASSERT_TRUE(KSPropertyList::writeFile(docs(name), dict, &error)) << error.toStdString();
    }
    static QVariantMap login(const QString& host, const QString& user, const QString& protocol = QStringLiteral("FTP"))
    {
        return {{QStringLiteral("RemoteHostName"), host},
                {QStringLiteral("Username"), user},
                {QStringLiteral("FSRepProtocolName"), protocol}};
    }
    QByteArray contents(const QString& file) const
    {
        QFile f(file);
        // A file that cannot be opened reads as empty, so a missing file and an empty one look
        // alike to the caller.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Starts the program far enough for connections: the globals, the menus.
    void startUp()
    {
        // The globals come before the menus. Documents have to be on disk before this call to be
        // found by it; a test that adds one later calls it again, as the loops below do.
        ASSERT_TRUE(m_controller->initGlobals());
        m_controller->reloadConnectionMenus();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<KSScopedEnvironment> m_config;
    std::unique_ptr<KSScopedEnvironment> m_data;
    std::unique_ptr<KSScopedEnvironment> m_tmp;
    std::unique_ptr<KSUserDefaults> m_defaults;
    KSProtocolRegistry m_registry;
    DocumentWindows m_windows;
    MemoryCredentialStore m_store;
    InertViewerFactory m_viewers;
    KSScriptedAlertPanel m_alerts;
    // Bare pointers that TearDown() follows. A test whose file system dies earlier must take it
    // out of the list first.
    QList<HeldFileSystem*> m_made;
    // Looked at once for each file system made; changing it later does not affect those that
    // exist, which are released through their own hold.
    bool m_holdStartUps = false;
    std::unique_ptr<KSAppController> m_controller;
};

// The names are picked so that file order and menu order differ: "z-any-name.ksd" holds A-host and
// must come before b-host from "b.ksd", while the document in the folder comes first although its
// host would sort last.
TEST_F(KSConnectionMenusTest, TheStartUpOffersTheAutoOpenDocumentsInMenuOrderWithoutTheirPasswords)
{
    // The document gets the encoded form; the check near the end expects savedPassword() to return
    // the plain text.
    const QString stored = *KSConnectionDocuments::encPass(QStringLiteral("s3cret"));
    QVariantMap yes = {{QStringLiteral("AutoOpen"), QStringLiteral("YES")}};
    QVariantMap b = login(QStringLiteral("b-host"), QStringLiteral("u"));
    b.insert(yes);
    writeDocument(QStringLiteral("b.ksd"), b);
    QVariantMap a = login(QStringLiteral("A-host"), QStringLiteral("u"));
    a.insert(yes);
    a.insert(QStringLiteral("remotePassword"), stored);
    writeDocument(QStringLiteral("z-any-name.ksd"), a);
    QVariantMap sub = login(QStringLiteral("zz-in-folder"), QStringLiteral("u"));
    sub.insert(yes);
    writeDocument(QStringLiteral("Folder/s.ksd"), sub);
    // Has no AutoOpen entry, so it must be absent from the expected order.
    writeDocument(QStringLiteral("off.ksd"), login(QStringLiteral("off"), QStringLiteral("u")));

    startUp();
    m_controller->applicationDidFinishLaunching();
    ASSERT_EQ(m_windows.automatic.size(), 1);
    QStringList order;
    for (const QVariantMap& dict : m_windows.automatic.first()) {
        order.append(dict.value(QStringLiteral("RemoteHostName")).toString());
        // The windows are given the login without its password, which has to be asked for
        // separately through savedPassword().
        EXPECT_FALSE(dict.contains(QStringLiteral("remotePassword")));
    }
    EXPECT_EQ(order, (QStringList{"zz-in-folder", "A-host", "b-host"})) << order.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(m_controller->savedPassword(QStringLiteral("A-host"), QStringLiteral("u"), QStringLiteral("FTP")),
              QStringLiteral("s3cret"));
    // The document found under another file name is the one its connection uses.
    EXPECT_EQ(m_controller->docPathForHost(QStringLiteral("A-host"), QStringLiteral("u"), QStringLiteral("FTP")),
              docs(QStringLiteral("z-any-name.ksd")));
    EXPECT_EQ(m_controller->docPathForHost(QStringLiteral("zz-in-folder"), QStringLiteral("u"), QStringLiteral("FTP")),
              docs(QStringLiteral("Folder/s.ksd")));
}

TEST_F(KSConnectionMenusTest, ADocumentTheProgramWasLaunchedWithReplacesTheAutoOpenDocuments)
{
    QVariantMap a = login(QStringLiteral("auto"), QStringLiteral("u"));
    a.insert(QStringLiteral("AutoOpen"), QStringLiteral("YES"));
    writeDocument(QStringLiteral("auto@u@FTP.ksd"), a);
    writeDocument(QStringLiteral("given@me@FTP.ksd"), login(QStringLiteral("given"), QStringLiteral("me")));
    // The file is handed over before launching is reported as finished, and that order is what
    // makes it a launch document. The other document has AutoOpen set, yet only this one may reach
    // the windows.
    m_controller->openFile(docs(QStringLiteral("given@me@FTP.ksd")));
    m_controller->applicationDidFinishLaunching();
    ASSERT_EQ(m_windows.automatic.size(), 1);
    ASSERT_EQ(m_windows.automatic.first().size(), 1);
    EXPECT_EQ(m_windows.automatic.first().first().value(QStringLiteral("RemoteHostName")).toString(), QStringLiteral("given"));
}

TEST_F(KSConnectionMenusTest, WithoutAutoOpenDocumentsTheRunEndsAtOnce)
{
    writeDocument(QStringLiteral("x.ksd"), login(QStringLiteral("x"), QStringLiteral("u")));
    startUp();
    m_controller->applicationDidFinishLaunching();
    EXPECT_TRUE(m_windows.automatic.isEmpty());
    // With nothing to log in to, no automatic run is started and its end is reported directly,
    // once, with miniaturize true.
    EXPECT_EQ(m_windows.finished, (QList<bool>{true}));
    ASSERT_EQ(m_controller->knownConnections().size(), 1);
    // The title is built from the host, user and protocol inside the document, not from its file
    // name "x.ksd".
    EXPECT_EQ(m_controller->knownConnections().first().title(), QStringLiteral("x u FTP"));
}

TEST_F(KSConnectionMenusTest, AnOldStoredPasswordMovesToTheKeyringOnceAndLeavesTheDocument)
{
    QVariantMap old = login(QStringLiteral("h"), QStringLiteral("al"));
    // The space and the quotation mark check that a password survives encoding, the property-list
    // file and decoding unchanged.
    old.insert(QStringLiteral("remotePassword"), *KSConnectionDocuments::encPass(QStringLiteral("pa ss\"word")));
    old.insert(QStringLiteral("Other"), QStringLiteral("kept"));
    writeDocument(QStringLiteral("h@al@FTP.ksd"), old);
    QVariantMap anonymous = login(QStringLiteral("pub"), QStringLiteral("anonymous"));
    // Written as plain text, unlike the encoded password above, and expected back from
    // savedPassword() in the same form.
    anonymous.insert(QStringLiteral("remotePassword"), QStringLiteral("me@example.org"));
    writeDocument(QStringLiteral("pub@anonymous@FTP.ksd"), anonymous);
    // Taken before the start-up so that the later comparison is byte for byte; even a rewrite with
    // equal values but different formatting would show.
    const QByteArray anonymousBefore = contents(docs(QStringLiteral("pub@anonymous@FTP.ksd")));

    startUp();
    // The key in the keyring is the document's name, and the value is the decoded password.
    EXPECT_EQ(m_store.entries.value(QStringLiteral("h@al@FTP.ksd")), QStringLiteral("pa ss\"word"));
    const KSConnectionDocuments::ReadResult now = KSConnectionDocuments::readDocument(docs(QStringLiteral("h@al@FTP.ksd")));
    ASSERT_TRUE(now.ok);
    EXPECT_FALSE(now.dict.contains(QStringLiteral("remotePassword")));
    // The move replaces the password with this mark, while unrelated entries such as "Other" stay.
    EXPECT_EQ(now.dict.value(QStringLiteral("SavesPassword")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(now.dict.value(QStringLiteral("Other")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(QFileInfo(docs(QStringLiteral("h@al@FTP.ksd"))).permissions() & kOthers, QFileDevice::Permissions());
    // The anonymous password is no secret: it stays in its document.
    EXPECT_EQ(contents(docs(QStringLiteral("pub@anonymous@FTP.ksd"))), anonymousBefore);
    EXPECT_FALSE(m_store.entries.contains(QStringLiteral("pub@anonymous@FTP.ksd")));
    EXPECT_EQ(m_controller->savedPassword(QStringLiteral("pub"), QStringLiteral("anonymous"), QStringLiteral("FTP")),
              QStringLiteral("me@example.org"));

    // Read once: the next reload finds nothing more to move.
    m_store.entries.clear();
    m_controller->reloadConnectionMenus();
    EXPECT_TRUE(m_store.entries.isEmpty());
}

TEST_F(KSConnectionMenusTest, WithoutAKeyringAnOldPasswordIsKeptForThisRunAndTheDocumentIsNotTouched)
{
    // Set before startUp(), because the move to the keyring is tried while the documents are being
    // read.
    m_store.available = false;
    QVariantMap old = login(QStringLiteral("h"), QStringLiteral("al"));
    old.insert(QStringLiteral("remotePassword"), *KSConnectionDocuments::encPass(QStringLiteral("pw")));
    writeDocument(QStringLiteral("h@al@FTP.ksd"), old);
    QVariantMap garbage = login(QStringLiteral("g"), QStringLiteral("al"));
    // A stored value that yields no password. The document must still stay as it is, and the login
    // simply has none.
    garbage.insert(QStringLiteral("remotePassword"), QStringLiteral("XYZ"));
    writeDocument(QStringLiteral("g@al@FTP.ksd"), garbage);
    const QByteArray before = contents(docs(QStringLiteral("h@al@FTP.ksd")));
    const QByteArray garbageBefore = contents(docs(QStringLiteral("g@al@FTP.ksd")));
    startUp();
    EXPECT_EQ(contents(docs(QStringLiteral("h@al@FTP.ksd"))), before);
    EXPECT_EQ(contents(docs(QStringLiteral("g@al@FTP.ksd"))), garbageBefore);
    EXPECT_EQ(m_controller->savedPassword(QStringLiteral("h"), QStringLiteral("al"), QStringLiteral("FTP")), QStringLiteral("pw"));
    // A null and an empty QString compare equal, so this accepts either as "no password".
    EXPECT_EQ(m_controller->savedPassword(QStringLiteral("g"), QStringLiteral("al"), QStringLiteral("FTP")), QString());
}

TEST_F(KSConnectionMenusTest, AKnownConnectionFillsTheLoginPanelFromItsDocument)
{
    QVariantMap dict = login(QStringLiteral("srv"), QStringLiteral("al"));
    dict.insert(QStringLiteral("SavesPassword"), QStringLiteral("YES"));
    // Written in lower case on purpose: the panel is expected to get the normalised "YES".
    dict.insert(QStringLiteral("FTPPassiveConnection"), QStringLiteral("yes"));
    dict.insert(QStringLiteral("FTPAccount"), QStringLiteral("acct"));
    // The starting directory shown in the panel is taken from here: the RepFullPath inside the
    // ViewerPath of the saved viewer becomes KSInitialDirectory, "/pub/x".
    dict.insert(QStringLiteral("ViewerDisplayList"),
                QVariantList{QVariantMap{{QStringLiteral("ViewerPath"), QVariantMap{{QStringLiteral("RepFullPath"), QStringLiteral("/pub/x")}}}}});
    writeDocument(QStringLiteral("srv@al@FTP.ksd"), dict);
    m_store.entries.insert(QStringLiteral("srv@al@FTP.ksd"), QStringLiteral("kept-pw"));
    startUp();
    // value(0) gives a default-constructed entry if the menu is empty, so a missing document shows
    // up as a failed check below instead of an out-of-range access.
    m_controller->openKnownConnection(m_controller->knownConnections().value(0));
    ASSERT_EQ(m_windows.logins.size(), 1);
    const QVariantMap& shown = m_windows.logins.first();
    EXPECT_EQ(shown.value(QStringLiteral("RemoteHostName")).toString(), QStringLiteral("srv"));
    EXPECT_EQ(shown.value(QStringLiteral("remotePassword")).toString(), QStringLiteral("kept-pw"));
    EXPECT_EQ(shown.value(QStringLiteral("FTPPassiveConnection")).toString(), QStringLiteral("YES"));
    // The document has no LoadHomeOnly entry, so this is the default being filled in.
    EXPECT_EQ(shown.value(QStringLiteral("LoadHomeOnly")).toString(), QStringLiteral("NO"));
    EXPECT_EQ(shown.value(QStringLiteral("FTPAccount")).toString(), QStringLiteral("acct"));
    EXPECT_EQ(shown.value(QStringLiteral("KSInitialDirectory")).toString(), QStringLiteral("/pub/x"));
    // Choosing a connection by hand ends the automatic run too, but with miniaturize false, unlike
    // a start without documents to open.
    EXPECT_EQ(m_windows.finished, (QList<bool>{false}));
}

TEST_F(KSConnectionMenusTest, OpeningRunsTheStartUpInTheBackgroundAndASecondOpenOnlyBringsItToTheFront)
{
    // Has to precede the opening, since the factory copies the flag into the file system it makes.
    m_holdStartUps = true;
    startUp();
    QVariantMap typed = login(QStringLiteral("srv"), QStringLiteral("al"));
    typed.insert(QStringLiteral("remotePassword"), QStringLiteral("pw"));
    KSFileSystemRep* fsRep = m_controller->initiateConnectionWithDict(typed, false);
    ASSERT_NE(fsRep, nullptr);
    ASSERT_EQ(m_made.size(), 1);
    // The call came back while the host is still being reached.
    EXPECT_FALSE(m_made.first()->workerSawRelease.load());
    // The connection is already registered under its document and listed in the menu while the
    // worker is still held, which is how a second request can find it.
    EXPECT_EQ(m_controller->connectionForPath(docs(QStringLiteral("srv@al@FTP.ksd"))), fsRep);
    EXPECT_EQ(m_controller->knownConnections().value(0).title(), QStringLiteral("srv al FTP"));
    m_made.first()->hold.store(false);
    // The main viewer is made only once the start-up has been delivered on this thread, so the
    // event loop must run until then.
    ASSERT_TRUE(ksSpinUntil([&] { return fsRep->mainViewer() != nullptr; }));
    EXPECT_TRUE(QFileInfo::exists(docs(QStringLiteral("srv@al@FTP.ksd"))));

    // A null result here is not a failure: the same host, user and protocol are already open, so
    // the existing viewer is raised and no file system is made.
    EXPECT_EQ(m_controller->initiateConnectionWithDict(typed, false), nullptr);
    EXPECT_EQ(m_made.size(), 1) << "no second connection";
    EXPECT_EQ(m_windows.broughtToFront, 1);
}

TEST_F(KSConnectionMenusTest, AStartUpStillRunningCountsAmongTheConnectionsOperationsUntilItEnds)
{
    m_holdStartUps = true;
    startUp();
    KSFileSystemRep* fsRep =
        m_controller->initiateConnectionWithDict(login(QStringLiteral("slow.example"), QStringLiteral("u")), false);
    ASSERT_NE(fsRep, nullptr);
    // The start-up is entered in the operation list by the time the call returns, without waiting
    // for the worker.
    ASSERT_EQ(fsRep->numOps(), 1);
    EXPECT_EQ(fsRep->currentOps().first()->op, int(KSOperationCode::InitFileSystem));
    EXPECT_EQ(fsRep->operationsMessage(), KSGenericRep::opName(KSOperationCode::InitFileSystem) + QStringLiteral("..."));

    // The quit question counts it.
    m_alerts.answer = QStringLiteral("Cancel");
    EXPECT_FALSE(m_controller->applicationShouldTerminate());
    ASSERT_EQ(m_alerts.alerts.size(), 1);
    EXPECT_TRUE(m_alerts.alerts.first().message.endsWith(QStringLiteral("Host:  slow.example  (1 Active Processes)\n")))
        << m_alerts.alerts.first().message.toStdString();

    // Its completion takes it off again.
    m_made.first()->hold.store(false);
    // Waiting for the viewer is enough to know that the completion has run, so the operation must
    // be gone by the next check.
    ASSERT_TRUE(ksSpinUntil([&] { return fsRep->mainViewer() != nullptr; }));
    EXPECT_EQ(fsRep->numOps(), 0);
    EXPECT_TRUE(fsRep->canInvalidate());
}

TEST_F(KSConnectionMenusTest, AConnectionClosedDuringItsStartUpWaitsForItAndMakesNoViewerWhenItEnds)
{
    m_holdStartUps = true;
    startUp();
    const QString document = docs(QStringLiteral("closed.example@u@FTP.ksd"));
    KSFileSystemRep* fsRep =
        m_controller->initiateConnectionWithDict(login(QStringLiteral("closed.example"), QStringLiteral("u")), false);
    ASSERT_NE(fsRep, nullptr);
    // A second owner, so that fsRep and held stay valid after the controller drops the connection
    // and can still be inspected. It ends with the test body, before TearDown().
    std::shared_ptr<STDocumentClass> kept;
    // The array holds shared pointers to the base class, so the raw pointer is converted to the
    // base before comparing, and the owner is copied from the matching entry.
    for (const std::shared_ptr<STDocumentClass>& open : m_controller->docArray())
        if (open.get() == static_cast<STDocumentClass*>(fsRep))
            kept = open;
    ASSERT_TRUE(kept);
    HeldFileSystem* held = m_made.first();
    fsRep->closeConnection();
    // Closing waits for the start-up like any other running operation.
    EXPECT_EQ(fsRep->numOps(), 1);
    // Still registered: the connection leaves the controller only when its last operation has
    // ended.
    EXPECT_EQ(m_controller->connectionForPath(document), fsRep);
    held->hold.store(false);
    ASSERT_TRUE(ksSpinUntil([&] { return m_controller->connectionForPath(document) == nullptr; }, 20000));
    // Shows that the connection went because the worker finished, not while it was still blocked.
    EXPECT_TRUE(held->workerSawRelease.load());
    EXPECT_EQ(fsRep->numOps(), 0);
    EXPECT_EQ(fsRep->mainViewer(), nullptr) << "a closed connection opens no viewer";
    // It goes with the last reference, kept here: the tear-down must not reach it.
    m_made.removeAll(held);
}

TEST_F(KSConnectionMenusTest, ADamagedDocumentIsNotOpenedAndStaysAsItIs)
{
    QFile file(docs(QStringLiteral("srv@al@FTP.ksd")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray text = "{ RemoteHostName = srv; Username = al; FSRepProtocolName = FTP;\n  AutoOpen = (1); }\n";
    file.write(text);
    file.close();
    startUp();
    EXPECT_TRUE(m_controller->knownConnections().isEmpty());
    // Logging in by hand to the same connection is refused as well. Going ahead would mean saving
    // over a document that could not be read.
    EXPECT_EQ(m_controller->initiateConnectionWithDict(login(QStringLiteral("srv"), QStringLiteral("al")), false), nullptr);
    // The refusal comes before any file system is made.
    EXPECT_TRUE(m_made.isEmpty());
    ASSERT_FALSE(m_alerts.alerts.isEmpty());
    EXPECT_TRUE(m_alerts.alerts.last().message.contains(QStringLiteral("line 2, column 3"))) << m_alerts.alerts.last().message.toStdString();
    EXPECT_EQ(contents(docs(QStringLiteral("srv@al@FTP.ksd"))), text);
}

TEST_F(KSConnectionMenusTest, ALoginWithTheOtherHomeOnlySettingDropsTheSavedViewerLayout)
{
    struct Case {
        const char* saved;
        bool homeOnly;
        bool keepsLayout;
    };
    // The layout is kept exactly when the saved setting equals that of the login: "YES" with true
    // and "NO" with false keep it, the two mixed pairs drop it.
    const Case cases[] = {{"YES", true, true}, {"YES", false, false}, {"NO", true, false}, {"NO", false, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Each case gets its own host, h0 to h3, so that none meets a connection left open by an
        // earlier one. The trace above is taken before the increment and so shows the same number.
        const QString host = QStringLiteral("h%1").arg(n++);
        QVariantMap dict = login(host, QStringLiteral("u"));
        dict.insert(QStringLiteral("LoadHomeOnly"), QString::fromLatin1(c.saved));
        dict.insert(QStringLiteral("ViewerDisplayList"), QVariantList{QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}}});
        writeDocument(host + QStringLiteral("@u@FTP.ksd"), dict);
        // Runs again for each case, because the document just written has to be read in.
        startUp();
        KSFileSystemRep* fsRep = m_controller->initiateConnectionWithDict(login(host, QStringLiteral("u")), c.homeOnly);
        ASSERT_NE(fsRep, nullptr);
        EXPECT_EQ(fsRep->userDict().contains(QStringLiteral("ViewerDisplayList")), c.keepsLayout);
        // Whatever was saved, the setting of the current login wins.
        EXPECT_EQ(fsRep->userDict().value(QStringLiteral("LoadHomeOnly")).toString(), QString::fromLatin1(c.homeOnly ? "YES" : "NO"));
    }
}

TEST_F(KSConnectionMenusTest, QuittingAsksOnceListingTheOpenConnectionsAndTheirRunningOperations)
{
    startUp();
    m_controller->getLocalViewer(0);
    // Only the local viewer: nothing to ask.
    EXPECT_TRUE(m_controller->applicationShouldTerminate());
    EXPECT_TRUE(m_alerts.alerts.isEmpty());

    KSFileSystemRep* busy = m_controller->initiateConnectionWithDict(login(QStringLiteral("busy.example"), QStringLiteral("u")), false);
    KSFileSystemRep* idle = m_controller->initiateConnectionWithDict(login(QStringLiteral("idle.example"), QStringLiteral("u")), false);
    ASSERT_TRUE(busy && idle);
    // Both start-ups delivered; busy then runs an operation of its own.
    ASSERT_TRUE(ksSpinUntil([&] { return busy->mainViewer() != nullptr && idle->mainViewer() != nullptr; }));
    const KSProcessEntryPtr running = std::make_shared<KSProcessEntry>();
    // Added by hand, with no worker behind it, so it runs until the test removes it and the count
    // in the message is certain.
    busy->addOpCell(running);

    m_alerts.answer = QStringLiteral("Cancel");
    EXPECT_FALSE(m_controller->applicationShouldTerminate());
    ASSERT_EQ(m_alerts.alerts.size(), 1);
    EXPECT_EQ(m_alerts.alerts.first().title, QString());
    EXPECT_EQ(m_alerts.alerts.first().buttons, (QStringList{"Quit", "Cancel"}));
    // The count appears only for a connection with running operations; the idle one has just its
    // host. The local viewer is not listed at all.
    EXPECT_EQ(m_alerts.alerts.first().message,
              QStringLiteral("Are you sure you want to quit Kestrel ?\n\nYou have the following connections open:\n\n"
                             "Host:  busy.example  (1 Active Processes)\nHost:  idle.example\n"));
    // Cancelling must leave the connections untouched, since the program goes on.
    EXPECT_FALSE(idle->isClosing());

    // "Quit" closes every connection but leaves the local viewer to save its document.
    busy->removeOpCell(running);
    m_alerts.answer = QStringLiteral("Quit");
    EXPECT_TRUE(m_controller->applicationShouldTerminate());
    // One more than before: a single question for both connections, not one for each.
    EXPECT_EQ(m_alerts.alerts.size(), 2);
    EXPECT_TRUE(busy->isClosing());
    EXPECT_TRUE(idle->isClosing());
    EXPECT_FALSE(m_controller->localFileSystem()->isClosing());
}

TEST_F(KSConnectionMenusTest, TheLocalViewersDocumentIsNamedForTheLocalViewerAndReadableByTheUserAlone)
{
    // Both ways the local viewer's document is written: by the viewer when the program quits,
    // and by its preferences while it is not open.
    const struct {
        const char* way;
        std::function<void(KSAppController&)> write;
    } cases[] = {
        {"quit",
         [](KSAppController& controller) {
             // A fatal check inside the lambda returns from the lambda only, so the loop goes on
             // to its own checks.
             ASSERT_NE(controller.getLocalViewer(1), nullptr);
             // With only the local viewer open no question is asked, and the document is written
             // during this call.
             ASSERT_TRUE(controller.applicationShouldTerminate());
         }},
        {"preferences",
         [](KSAppController& controller) {
             controller.openConnectionPrefs(QStringLiteral("Local File Viewer"), QString(),
                                            QStringLiteral("Local File Viewer"));
         }},
    };
    const QString document = docs(QStringLiteral("Local File Viewer.ksd"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Removes what the previous case wrote; otherwise the second way would pass on the first
        // one's file.
        QFile::remove(document);
        startUp();
        c.write(*m_controller);
        ASSERT_TRUE(QFileInfo::exists(document));
        // Hidden files are included, so a temporary file left beside the document would be
        // noticed.
        EXPECT_EQ(QDir(path("data/kestrel")).entryList(QDir::Files | QDir::Hidden), QStringList{"Local File Viewer.ksd"});
        // The mask covers all the owner's bits as well, so the result must be exactly read and
        // write, without execute.
        EXPECT_EQ(QFileInfo(document).permissions() & (kOthers | QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(QFileInfo(path("data/kestrel")).permissions() & kOthers, 0);
        const KSPropertyListResult saved = KSPropertyList::readFile(document);
        ASSERT_TRUE(saved.ok);
        EXPECT_EQ(saved.value.toMap().value(QStringLiteral("RemoteHostName")), QStringLiteral("Local File Viewer"));
        EXPECT_EQ(saved.value.toMap().value(QStringLiteral("FSRepProtocolName")), QStringLiteral("Local File Viewer"));
        EXPECT_EQ(saved.value.toMap().value(QStringLiteral("Username")).toString(), QString());
        // It is never offered as a connection.
        m_controller->reloadConnectionMenus();
        EXPECT_TRUE(m_controller->knownConnections().isEmpty());
        // Lets go of the local file system, so that the next case starts with the local viewer not
        // open, as the preferences way requires.
        m_controller->freeDoc(m_controller->localFileSystem().get());
    }
}

TEST_F(KSConnectionMenusTest, PreferencesOfANewConnectionMakeItsDocumentWithTheDefaultSettings)
{
    startUp();
    struct Case {
        const char* user;
        const char* monitors;
    };
    // The two users differ in one default: documents are monitored for a named user and not for an
    // anonymous one.
    for (const Case& c : {Case{"al", "YES"}, Case{"anonymous", "NO"}}) {
        SCOPED_TRACE(c.user);
        const QString user = QString::fromLatin1(c.user);
        m_controller->openConnectionPrefs(QStringLiteral("new.example"), user, QStringLiteral("FTP"));
        const QString file = docs(QStringLiteral("new.example@%1@FTP.ksd").arg(user));
        ASSERT_FALSE(m_windows.prefs.isEmpty());
        // The file system is null because the connection is not open; the preferences work on the
        // document alone, which must exist by then.
        EXPECT_EQ(m_windows.prefs.last(), std::make_pair(static_cast<KSFileSystemRep*>(nullptr), file));
        const KSConnectionDocuments::ReadResult made = KSConnectionDocuments::readDocument(file);
        ASSERT_TRUE(made.ok) << made.error.toStdString();
        EXPECT_EQ(made.dict.value(QStringLiteral("MonitoresDocs")).toString(), QString::fromLatin1(c.monitors));
        EXPECT_EQ(made.dict.value(QStringLiteral("AutoOpen")).toString(), QStringLiteral("NO"));
        EXPECT_EQ(made.dict.value(QStringLiteral("LoadHomeOnly")).toString(), QStringLiteral("NO"));
        EXPECT_EQ(made.dict.value(QStringLiteral("KSCharacterEncoding")).toString(), QStringLiteral("5"));
        // Compared with the current defaults and not with a fixed number, so the test holds when
        // the shipped default changes.
        EXPECT_EQ(made.dict.value(QStringLiteral("KSMaxConnections")).toString(),
                  m_defaults->stringForKey(QStringLiteral("KSMaxConnections")));
        EXPECT_EQ(QFileInfo(file).permissions() & kOthers, QFileDevice::Permissions());
    }
    // Both new documents are in the menu although the test asked for no reload.
    EXPECT_EQ(m_controller->knownConnections().size(), 2);
    m_controller->openConnectionPrefs(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("NOPE"));
    ASSERT_FALSE(m_alerts.alerts.isEmpty());
    // A protocol that is not known leads to an alert instead of a document.
    EXPECT_EQ(m_alerts.alerts.last().message, QStringLiteral("Cannot find preference manager for NOPE protocol"));
}

} // namespace

namespace {

TEST_F(KSConnectionMenusTest, ASavedPasswordIsKeyedByTheDocumentsNameWhateverFileItWasFoundIn)
{
    // The file name has nothing in common with host, user or protocol, so the key expected below
    // can only come from the login values.
    writeDocument(QStringLiteral("Work/any-file.ksd"), login(QStringLiteral("h"), QStringLiteral("u")));
    startUp();
    // Made directly, without the controller opening a connection, so everything runs on this
    // thread and m_made is not involved.
    auto fsRep = std::make_shared<KSAppTestFileSystem>(nullptr, false);
    QVariantMap dict = login(QStringLiteral("h"), QStringLiteral("u"));
    dict.insert(QStringLiteral("remotePassword"), QStringLiteral("pw"));
    dict.insert(QStringLiteral("SavesPassword"), QStringLiteral("YES"));
    // An empty result means that the dictionary was accepted. It has to be set before loading and
    // saving, because it supplies the identity and the password that saveState() works from.
    ASSERT_TRUE(fsRep->setUserDict(dict).isEmpty());
    QString message;
    ASSERT_EQ(fsRep->loadHomeDirectory(message), KSResultCode::Done);
    ASSERT_TRUE(fsRep->saveState());
    // Comparing the whole table also shows that no second entry was stored under "any-file.ksd".
    EXPECT_EQ(m_store.entries, (QHash<QString, QString>{{QStringLiteral("h@u@FTP.ksd"), QStringLiteral("pw")}}));
    // The document was written where it was found, without the password.
    const KSConnectionDocuments::ReadResult saved = KSConnectionDocuments::readDocument(docs(QStringLiteral("Work/any-file.ksd")));
    ASSERT_TRUE(saved.ok);
    EXPECT_FALSE(saved.dict.contains(QStringLiteral("remotePassword")));
    EXPECT_EQ(m_controller->savedPassword(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("FTP")), QStringLiteral("pw"));
}

} // namespace
