// The shell host's connection preferences without widgets: a new document's settings, the
// page for a document that is not open, and for an open connection the check of a new shell
// on the host (it must exist and answer as a Bourne shell), run against local shells.
#include "shell/KSRexecConnPrefManager.h"
#include "shell/KSRexecFileRep.h"
#include "shell/KSRexecFileSystemRep.h"
#include "model/KSFileRep.h"

#include "KSFixtureGTest.h"
#include "KSLocalShellPeer.h"
#include "model/KSModelTestSupport.h"
#include "support/KSEventLoop.h"
#include "support/KSScriptedAlertPanel.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <list>
#include <mutex>

namespace {

using M = KSConnPrefManager;
using R = KSRexecConnPrefManager;

// A shell file system whose connections are local shells: dash, or a program that never
// prompts.
class LocalShellFileSystem final : public KSRexecFileSystemRep {
public:
    // Read each time a shell is started, so setting it changes later connections and leaves
    // running ones alone.
    bool stalls = false;

protected:
    std::shared_ptr<KSRexecFileHandle> openShellStream(QString& errorString) override
    {
        // Held for the whole start, so connections opened from several threads start one after
        // another.
        std::lock_guard lock(m_lock);
        // A list keeps its elements in place as it grows, so the reference, and the peers of
        // earlier connections, stay valid.
        KSLocalShellPeer& peer = m_peers.emplace_back();
        // exec replaces sh with sleep, which leaves a process that prints nothing and reads
        // nothing. Whoever waits for a prompt from it keeps waiting.
        const bool started = stalls ? peer.startProgram(QStringLiteral("/bin/sh"),
                                                        {QStringLiteral("sh"), QStringLiteral("-c"),
                                                         QStringLiteral("exec sleep 600")})
                                    : peer.start(QStringLiteral("dash"));
        if (!started) {
            errorString += peer.error();
            return nullptr;
        }
        publishConnectingHandle(peer.handle());
        return peer.handle();
    }

private:
    std::mutex m_lock;
    std::list<KSLocalShellPeer> m_peers;
};

// Each test gets its own folder, defaults file and manager, so nothing saved by one test can be
// seen by the next.
class RexecPrefs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<KSUserDefaults>(folder.filePath(QStringLiteral("kestrel.conf")));
        // Known values for the base settings; the limit of 2 registered here is what a new
        // document is later expected to carry.
        defaults->registerDefaults({{M::MaxConnectionsKey, 2},
                                    {M::MaxPersistentConnectionsKey, 1},
                                    {M::PersistentConnTimeoutKey, 5},
                                    {M::InvalidationTimeKey, 0}});
        manager.setUserDefaults(defaults.get());
        app.documentFolder = folder.path();
    }

    // Reads the file from disk again, so the checks see what was really written and not the
    // manager's own copy.
    QVariantMap readBack(const QString& path) { return KSPropertyList::readFile(path).value.toMap(); }

    // Shows dict as the page of a document that is not open. Calling it again starts over from
    // dict and drops edits not yet saved, which the tests use to try one control at a time.
    void editDocument(const QVariantMap& dict)
    {
        const QString path = folder.filePath(QStringLiteral("host@alice@UNIX.ksd"));
        ASSERT_TRUE(KSPropertyList::writeFile(path, dict));
        // No current file system makes the manager edit the document at the path instead of a
        // connection.
        manager.setCurrentFsRep(nullptr);
        manager.setDictPath(path);
        manager.setUnopenedConnDict(dict);
        manager.refreshPrefsPanel();
    }

    // An open connection to local shells, with a home folder so that it saves its state.
    std::shared_ptr<LocalShellFileSystem> openConnection()
    {
        auto fs = std::make_shared<LocalShellFileSystem>();
        // setUserDict returns an error text, so an empty string means that the settings were
        // accepted.
        EXPECT_EQ(fs->setUserDict({{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("Username"), QStringLiteral("bob")}}),
                  QString());
        auto root = KSFileRep::make<KSRexecFileRep>(KSFileType::Directory, QStringLiteral("/"), fs.get());
        fs->setRootRep(root);
        fs->setHomeDirectoryRep(root);
        // The shell in use before any edit, and the one that must still be in use after a new
        // shell has been refused.
        fs->setRemoteShell(QStringLiteral("/bin/dash"));
        fs->setShellSearchPath(QStringLiteral("/usr/bin:/bin"));
        fs->setLsFlags(QStringLiteral("-la"));
        manager.setDictPath(QString());
        // The manager gets a plain pointer, and the caller holds the returned shared pointer. The
        // tests therefore call connectionAboutToClose before they let the file system go.
        manager.setCurrentFsRep(fs.get());
        manager.refreshPrefsPanel();
        return fs;
    }

    QTemporaryDir folder;
    std::unique_ptr<KSUserDefaults> defaults;
    KSScriptedAppController app;
    KSScriptedAlertPanel alerts;
    // Declared last and so destroyed first, while the defaults it points to still exist.
    KSRexecConnPrefManager manager;
};

TEST_F(RexecPrefs, ANewDocumentCarriesTheTemplateFilesDefaultsButNotItsCommands)
{
    const QVariantMap dict = manager.newPrefDict();
    EXPECT_EQ(dict.value(QStringLiteral("DefaultShell")).toString().toStdString(), "/bin/sh");
    EXPECT_FALSE(dict.value(R::SearchPathKey).toString().isEmpty());
    EXPECT_EQ(dict.value(R::ChaseLinksKey).toString().toStdString(), "NO");
    EXPECT_TRUE(dict.contains(QStringLiteral("LSFlags")));
    // The command templates stay in the template file, so a change there also reaches documents
    // that were saved earlier.
    EXPECT_FALSE(dict.contains(QStringLiteral("Commands")));
    // The base settings are there too.
    EXPECT_EQ(dict.value(M::MaxConnectionsKey).toString().toStdString(), "2");
    EXPECT_EQ(dict.value(M::CharacterEncodingKey).toInt(), 5);
}

TEST_F(RexecPrefs, ADocumentShowsItsShellOrTheDefaultOneAndWritesWhatWasEdited)
{
    const struct {
        const char* name;
        QVariantMap extra;
        bool chase;
        QString shell;
        // Empty means that the case sets no path and expects the one from newPrefDict.
        QString path;
    } cases[] = {
        {"its own settings",
         {{R::ChaseLinksKey, QStringLiteral("YES")},
          {R::RemoteShellKey, QStringLiteral("/bin/zsh")},
          {R::SearchPathKey, QStringLiteral("/opt/bin")}},
         true, QStringLiteral("/bin/zsh"), QStringLiteral("/opt/bin")},
        {"no shell of its own", {{R::RemoteShellKey, QString()}, {QStringLiteral("DefaultShell"), QStringLiteral("/bin/ksh")}},
         false, QStringLiteral("/bin/ksh"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap dict = manager.newPrefDict();
        dict.insert(QStringLiteral("RemoteHostName"), QStringLiteral("host"));
        dict.insert(QStringLiteral("Username"), QStringLiteral("alice"));
        // Overwrites keys that newPrefDict has already set. The second case depends on this: its
        // empty remote shell has to replace any value there, so that the page falls back to
        // DefaultShell, /bin/ksh.
        for (auto it = c.extra.cbegin(); it != c.extra.cend(); ++it)
            dict.insert(it.key(), it.value());
        editDocument(dict);
        EXPECT_EQ(manager.boolControl(R::ChaseLinksKey), c.chase);
        EXPECT_EQ(manager.textControl(R::RemoteShellKey).toStdString(), c.shell.toStdString());
        const QString path = c.path.isEmpty() ? dict.value(R::SearchPathKey).toString() : c.path;
        EXPECT_EQ(manager.textControl(R::SearchPathKey).toStdString(), path.toStdString());
        EXPECT_EQ(manager.isUpdated(), 0) << "a document as it was shown is not edited";

        // Each control is changed on a freshly shown document, which proves that every one of them
        // marks it as edited without help from the others.
        for (const auto& [control, value] : {std::pair{R::RemoteShellKey, QVariant(QStringLiteral("/bin/mksh"))},
                                             std::pair{R::SearchPathKey, QVariant(QStringLiteral("/x:/y"))},
                                             std::pair{R::ChaseLinksKey, QVariant(!c.chase)}}) {
            SCOPED_TRACE(control.toStdString());
            editDocument(dict);
            manager.controlChanged(control, value);
            EXPECT_EQ(manager.isUpdated(), 1);
        }
        // Only the last edit, the inverted link switch, is still pending, because editDocument
        // dropped the two before it. The saved file must therefore have the new switch but the
        // shell and path that were shown at first.
        ASSERT_TRUE(manager.setPreferences());
        const QVariantMap saved = readBack(manager.dictPath());
        EXPECT_EQ(saved.value(R::ChaseLinksKey).toString().toStdString(), c.chase ? "NO" : "YES");
        // In the second case this is /bin/ksh: the default that was shown is written out as the
        // document's own shell.
        EXPECT_EQ(saved.value(R::RemoteShellKey).toString().toStdString(), c.shell.toStdString());
        EXPECT_EQ(saved.value(R::SearchPathKey).toString().toStdString(), path.toStdString());
    }
}

// Starts from a document that differs from the defaults in three settings, so each check after the
// reset can fail if its control was left alone.
TEST_F(RexecPrefs, ResetShowsTheTemplateFilesDefaults)
{
    auto dict = manager.newPrefDict();
    dict.insert(R::RemoteShellKey, QStringLiteral("/bin/zsh"));
    dict.insert(R::ChaseLinksKey, QStringLiteral("YES"));
    dict.insert(M::CharacterEncodingKey, 4);
    editDocument(dict);
    manager.resetDefaults();
    EXPECT_FALSE(manager.boolControl(R::ChaseLinksKey));
    EXPECT_EQ(manager.textControl(R::RemoteShellKey).toStdString(), "/bin/sh");
    EXPECT_EQ(manager.textControl(R::SearchPathKey).toStdString(),
              manager.newPrefDict().value(R::SearchPathKey).toString().toStdString());
    EXPECT_EQ(manager.intControl(M::CharacterEncodingKey), 5);
    // A reset counts as an edit like any other.
    EXPECT_EQ(manager.isUpdated(), 1);
}

TEST_F(RexecPrefs, AnOpenConnectionTakesOnlyAShellTheHostHasAndThatIsABourneShell)
{
    KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(QStringLiteral("dash")), "dash is not installed");
    const struct {
        const char* name;
        QString shell;
        // The one alert expected, or empty for none.
        QString alert;
        // The shell in use after the check: the new one if it was accepted, otherwise still
        // /bin/dash.
        QString usedShell;
    } cases[] = {
        {"a Bourne shell", QStringLiteral("/bin/bash"), QString(), QStringLiteral("/bin/bash")},
        {"missing", QStringLiteral("/no/such/shell"),
         QStringLiteral("/no/such/shell Does Not Exist, Cannot Reset Remote Shell"), QStringLiteral("/bin/dash")},
        {"no shell", QStringLiteral("/bin/cat"), QStringLiteral("/bin/cat is not sh compatible, Cannot Reset Remote Shell"),
         QStringLiteral("/bin/dash")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all cases of this loop, so alerts of the case before must go.
        alerts.alerts.clear();
        auto fs = openConnection();
        EXPECT_EQ(manager.textControl(R::RemoteShellKey).toStdString(), "/bin/dash");
        manager.controlChanged(R::RemoteShellKey, c.shell);
        manager.controlChanged(R::SearchPathKey, QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
        manager.controlChanged(R::ChaseLinksKey, true);
        ASSERT_EQ(manager.isUpdated(), 1);
        ASSERT_TRUE(manager.setPreferences());
        // The switch applies at once; the shell waits for the host.
        EXPECT_TRUE(fs->chaseLinks());
        manager.waitForHostCheck();
        // The search path is taken over in all three cases, even when the shell is refused, so its
        // arrival shows that the outcome has been applied.
        ASSERT_TRUE(ksSpinUntil([&] { return fs->shellSearchPath() == QStringLiteral("/usr/local/bin:/usr/bin:/bin"); }));
        EXPECT_EQ(fs->remoteShell().toStdString(), c.usedShell.toStdString());
        // Joining all messages makes a second, unexpected alert fail the comparison too.
        EXPECT_EQ(alerts.messages().join(QLatin1Char('|')).toStdString(), c.alert.toStdString());
        EXPECT_EQ(fs->lsFlags().toStdString(), "-la");
        EXPECT_EQ(fs->handle(), nullptr) << "the borrowed connection is given back";
        const QVariantMap saved = readBack(fs->documentFilePath());
        // The document records the shell in use and not the one asked for, so a refused shell does
        // not come back with the next connection.
        EXPECT_EQ(saved.value(R::RemoteShellKey).toString().toStdString(), c.usedShell.toStdString());
        EXPECT_EQ(saved.value(QStringLiteral("ShellSearchPath")).toString().toStdString(),
                  "/usr/local/bin:/usr/bin:/bin");
        // The manager has to let go of the file system before it closes, since the next round
        // replaces fs and destroys this one.
        manager.connectionAboutToClose(fs.get());
        fs->closeConnection();
    }
}

TEST_F(RexecPrefs, AConnectionClosingDuringTheCheckEndsIt)
{
    auto fs = openConnection();
    // Has to be set before setPreferences, whose check opens the shell that is meant to hang.
    fs->stalls = true;
    manager.controlChanged(R::RemoteShellKey, QStringLiteral("/bin/bash"));
    ASSERT_TRUE(manager.setPreferences());
    EXPECT_TRUE(manager.isCheckingHost());
    // A second save while the host is still being checked is refused with a reason.
    manager.controlChanged(R::SearchPathKey, QStringLiteral("/elsewhere"));
    EXPECT_FALSE(manager.setPreferences());
    // value(0) gives an empty string when there was no alert, so the test then fails instead of
    // reading past the end.
    EXPECT_EQ(alerts.messages().value(0).toStdString(), R::StillCheckingText.toStdString());
    // The shell never prompts: only the closing connection ends the check.
    manager.connectionAboutToClose(fs.get());
    EXPECT_FALSE(manager.isCheckingHost());
    // Gives results still waiting in the event loop time to arrive; a late one would change the
    // shell checked next.
    ksSpinFor(50);
    EXPECT_EQ(fs->remoteShell().toStdString(), "/bin/dash");
    fs->closeConnection();
}

} // namespace
