// The documents of shell hosts ("UNIX") and ssh hosts ("SSH"): saving merges over the
// document already on disk, so a setting written only while it is set must leave the
// document when it is cleared, while keys the file system does not know stay.
#include "shell/KSRexecFileRep.h"
#include "shell/KSRexecFileSystemRep.h"
#include "shell/KSSSHFileSystemRep.h"
#include "model/KSFileRep.h"

#include "model/KSModelTestSupport.h"
#include "support/KSScriptedAlertPanel.h"
#include "util/KSPropertyList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Host and user stay the same through the cases, so that setting and clearing a key are saved to
// the same document.
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QStringLiteral("bob");

// Entries of extra are inserted last and so replace a host or user of the same key.
// login({{"KSCustomPort", 2222}}) gives three keys, login() the two that name the account.
QVariantMap login(const QVariantMap& extra = {})
{
    QVariantMap dict{{QStringLiteral("RemoteHostName"), kHost}, {QStringLiteral("Username"), kUser}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        dict.insert(it.key(), it.value());
    return dict;
}

class ShellDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Has to be set before the first save, so that the documents land in the temporary folder.
        app.documentFolder = folder.path();
    }

    QVariantMap readBack(const QString& path) { return KSPropertyList::readFile(path).value.toMap(); }

    // Declared first and so destroyed last: the folder with its documents is removed after the
    // controller that points to it.
    QTemporaryDir folder;
    KSScriptedAppController app;
    KSScriptedAlertPanel alerts;
};

TEST_F(ShellDocument, ASettingClearedSinceTheLastSaveLeavesTheDocument)
{
    using Apply = std::function<void(KSRexecFileSystemRep&, bool set)>;
    // Sets the key through the login's settings, or logs in without it.
    const auto byLogin = [](const QString& key, const QVariant& value) -> Apply {
        // key and value are captured by copy because the function returned here outlives the call
        // that made it. Clearing is a new login without the key, so setUserDict must drop what the
        // earlier login had set. It returns an error text, empty on success.
        return [key, value](KSRexecFileSystemRep& fs, bool set) {
            ASSERT_EQ(fs.setUserDict(set ? login({{key, value}}) : login()), QString());
        };
    };
    // The rows differ in how a setting is set and cleared: through its own setter with an empty
    // string, or through the login's dictionary. The values are compared as strings, so the port
    // given as the number 2222 is expected as "2222".
    const struct {
        const char* name;
        bool ssh;
        QString key;
        QString value; // as the document holds it
        Apply apply;
    } cases[] = {
        {"remote shell", false, QStringLiteral("RemoteShell"), QStringLiteral("/bin/ksh"),
         [](KSRexecFileSystemRep& fs, bool set) { fs.setRemoteShell(set ? QStringLiteral("/bin/ksh") : QString()); }},
        {"link flag", false, QStringLiteral("LinkFlag"), QStringLiteral("-L"),
         [](KSRexecFileSystemRep& fs, bool set) { fs.setLinkFlag(set ? QStringLiteral("-L") : QString()); }},
        {"search path", false, QStringLiteral("ShellSearchPath"), QStringLiteral("/opt/bin:/usr/bin"),
         [](KSRexecFileSystemRep& fs, bool set) {
             fs.setShellSearchPath(set ? QStringLiteral("/opt/bin:/usr/bin") : QString());
         }},
        {"custom port", false, QStringLiteral("KSCustomPort"), QStringLiteral("2222"), byLogin(QStringLiteral("KSCustomPort"), 2222)},
        {"ssh's remote shell", true, QStringLiteral("RemoteShell"), QStringLiteral("/bin/ksh"),
         [](KSRexecFileSystemRep& fs, bool set) { fs.setRemoteShell(set ? QStringLiteral("/bin/ksh") : QString()); }},
        {"ssh's custom port", true, QStringLiteral("KSCustomPort"), QStringLiteral("2222"), byLogin(QStringLiteral("KSCustomPort"), 2222)},
        {"identity file", true, QStringLiteral("SSHIdentityFile"), QStringLiteral("/home/bob/.ssh/work"),
         byLogin(QStringLiteral("SSHIdentityFile"), QStringLiteral("/home/bob/.ssh/work"))},
        {"known hosts file", true, QStringLiteral("SSHKnownHostsFile"), QStringLiteral("/home/bob/.ssh/known"),
         byLogin(QStringLiteral("SSHKnownHostsFile"), QStringLiteral("/home/bob/.ssh/known"))},
        {"config file", true, QStringLiteral("SSHConfigFile"), QStringLiteral("/home/bob/.ssh/config-work"),
         byLogin(QStringLiteral("SSHConfigFile"), QStringLiteral("/home/bob/.ssh/config-work"))},
        // A login without a user leaves the user to ssh's configuration; naming the same
        // user later (the same document) must hand it to ssh again.
        {"user from ssh's configuration", true, QStringLiteral("SSHUserFromConfiguration"), QStringLiteral("YES"),
         [](KSRexecFileSystemRep& fs, bool set) {
             // In the clearing call this is the name that the login without a user settled on.
             // Naming it outright keeps the document the same while the user no longer comes from
             // ssh's configuration. In the setting call it is read but not used.
             const QString localUser = fs.remoteUserName();
             ASSERT_EQ(fs.setUserDict({{QStringLiteral("RemoteHostName"), kHost},
                                       {QStringLiteral("Username"), set ? QString() : localUser}}),
                       QString());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<KSRexecFileSystemRep> fs;
        if (c.ssh)
            fs = std::make_shared<KSSSHFileSystemRep>();
        else
            fs = std::make_shared<KSRexecFileSystemRep>();
        // A first plain login gives the file system its host and user before the setting under
        // test is touched, so both calls of apply start from a known account.
        ASSERT_EQ(fs->setUserDict(login()), QString());
        auto root = KSFileRep::make<KSRexecFileRep>(KSFileType::Directory, QStringLiteral("/"), fs.get());
        fs->setRootRep(root);
        fs->setHomeDirectoryRep(root);

        c.apply(*fs, true);
        ASSERT_TRUE(fs->saveState());
        const QString path = fs->documentFilePath();
        QVariantMap onDisk = readBack(path);
        EXPECT_EQ(onDisk.value(c.key).toString().toStdString(), c.value.toStdString());
        // A key of a newer release, written meanwhile, is kept by the next save.
        onDisk.insert(QStringLiteral("KSNewerReleaseSetting"), QStringLiteral("kept"));
        // Written behind the file system's back, after its own save. The key can survive the next
        // save only if that save reads the document again instead of writing what it remembers.
        ASSERT_TRUE(KSPropertyList::writeFile(path, onDisk));

        c.apply(*fs, false);
        // If clearing the setting moved the document, the next save would go elsewhere and the old
        // file would still show the key, which would look like a failed merge.
        ASSERT_EQ(fs->documentFilePath(), path) << "the same document";
        // Separates two causes: once the state is known to lack the key, a key still in the saved
        // document can only have come from the merge with the old one.
        ASSERT_FALSE(fs->stateDict().contains(c.key));
        ASSERT_TRUE(fs->saveState());
        const QVariantMap saved = readBack(path);
        EXPECT_FALSE(saved.contains(c.key)) << saved.value(c.key).toString().toStdString();
        EXPECT_EQ(saved.value(QStringLiteral("KSNewerReleaseSetting")), QStringLiteral("kept"));
        // The panel is shared by the cases and not emptied between them, so an alert raised in one
        // also shows up in those after it.
        EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('|')).toStdString();
        // Later cases log in with the same host and user. Without the removal they could merge
        // over this file and find its keys.
        QFile::remove(path);
    }
}

} // namespace
