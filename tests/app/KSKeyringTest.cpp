// Saved passwords against a real desktop keyring: a gnome-keyring in a private D-Bus session
// (run_with_keyring.sh keyring), or no session bus at all (run_with_keyring.sh none). HOME
// and the XDG folders are a private temporary folder, so the tests can look at every file
// the program and the keyring wrote.
#include "KSAppTestFileSystem.h"
#include "KSAppTestSupport.h"

#include "app/KSAppController.h"
#include "app/KSConnectionDocuments.h"
#include "app/KSKeychainCredentialStore.h"
#include "app/KSProtocolRegistry.h"
#include "model/KSCredentialStore.h"
#include "util/KSBoolText.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// "ready" and "absent" select the two groups of tests below; other text is shown as the reason why
// the keyring did not start.
QString status() { return qEnvironmentVariable("KESTREL_KEYRING_STATUS"); }
QString privateHome() { return qEnvironmentVariable("KESTREL_KEYRING_HOME"); }

// A password no file could hold by chance.
QString freshPassword()
{
    // A 64-bit number has at most 13 digits in base 36, so the password has at most 3 + 13 + 1 + 2
    // + 1 + 13 = 33 characters. The two accented letters have different bytes in UTF-8 and
    // Latin-1, but exist in both.
    return QStringLiteral("Kp-%1-\u00e9\u00df-%2")
        .arg(QString::number(QRandomGenerator::global()->generate64(), 36),
             QString::number(QRandomGenerator::global()->generate64(), 36));
}

// The files under the private home that hold the password, as UTF-8 or as UTF-16.
QStringList filesHolding(const QString& password)
{
    const QByteArray utf8 = password.toUtf8();
    // Two bytes for each UTF-16 unit, in the byte order of this machine and without the ending
    // null.
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    QStringList found;
    // Hidden entries must be included, because the settings and documents lie under .config and
    // .local.
    QDirIterator it(privateHome(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // What cannot be opened, such as a socket, is passed over, so the result speaks for the
        // readable files.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (bytes.contains(utf8) || bytes.contains(utf16))
            found.append(path);
    }
    return found;
}

int filesUnderHome()
{
    // Walks the same entries as filesHolding(). A count above zero shows that an empty result
    // there did not come from an empty folder.
    int count = 0;
    QDirIterator it(privateHome(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// A connection whose start-up made its home folder, so that it can save its document.
std::shared_ptr<KSAppTestFileSystem> openConnection(const QString& host, const QString& user, const QString& password,
                                                    bool savesPassword)
{
    auto fsRep = std::make_shared<KSAppTestFileSystem>(nullptr, false);
    // An empty result means that the settings were accepted. The EXPECT forms are used because the
    // ASSERT forms cannot stand in a function that returns a value.
    EXPECT_TRUE(fsRep
                    ->setUserDict({{QStringLiteral("RemoteHostName"), host},
                                   {QStringLiteral("Username"), user},
                                   {QStringLiteral("remotePassword"), password},
                                   {QStringLiteral("SavesPassword"), KSBoolText::text(savesPassword)}})
                    .isEmpty());
    QString message;
    EXPECT_EQ(fsRep->loadHomeDirectory(message), KSResultCode::Done);
    return fsRep;
}

class KSKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves only this function, so a derived SetUp has to ask IsSkipped() before
        // it goes on.
        if (privateHome().isEmpty())
            GTEST_SKIP() << "run through run_with_keyring.sh, which makes the private home and keyring";
        KSCredentialStore::install(&m_store);
        // Set before the controller is installed, so that no connection can save a document
        // outside the private home.
        m_controller.setDocumentDirectory(privateHome() + QStringLiteral("/.local/share/kestrel"));
        KSAppControllerInterface::install(&m_controller);
    }
    // Runs after a skipped SetUp too. Both installed pointers refer to members of this fixture and
    // must be cleared before it is destroyed.
    void TearDown() override
    {
        KSAppControllerInterface::install(nullptr);
        KSCredentialStore::install(nullptr);
    }

    QString documentPath(const QString& name) const { return m_controller.documentDirectory() + QLatin1Char('/') + name; }

    // The controller is given pointers to the defaults and the registry, so both are declared
    // before it and destroyed after it.
    KSKeychainCredentialStore m_store;
    KSUserDefaults m_defaults{privateHome() + QStringLiteral("/.config/kestrel/kestrel.conf")};
    KSProtocolRegistry m_registry;
    KSAppController m_controller{&m_defaults, &m_registry};
    KSScriptedAlertPanel m_alerts;
};

class KSKeyringPresentTest : public KSKeyringTest {
protected:
    void SetUp() override
    {
        KSKeyringTest::SetUp();
        // Without this, a run outside the script would go on to the status check and could turn
        // the skip into a failure.
        if (IsSkipped())
            return;
        if (status() != QStringLiteral("ready")) {
            const std::string why = "the test keyring could not be started: " + status().toStdString();
            // On a CI machine a keyring that did not start fails the tests, where a skip could go
            // unnoticed; elsewhere they are skipped with the same reason.
            if (qEnvironmentVariable("CI") == QStringLiteral("true"))
                FAIL() << why;
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(KSKeyringPresentTest, APasswordIsStoredReadBackAndRemoved)
{
    const QString password = freshPassword();
    const QString name = QStringLiteral("store.example@al@FTP.ksd");
    QString error;
    ASSERT_TRUE(m_store.storePassword(name, password, &error)) << error.toStdString();
    EXPECT_FALSE(m_store.keepsForThisRunOnly(name));
    // Another store finds it: it is in the keyring, not in this object.
    KSKeychainCredentialStore other;
    EXPECT_EQ(other.readPassword(name, &error), password);
    // The service name is part of what identifies an entry: the same document name under another
    // service finds nothing.
    KSKeychainCredentialStore otherService(QStringLiteral("Another Program"));
    EXPECT_FALSE(otherService.readPassword(name, &error));
    ASSERT_TRUE(m_store.removePassword(name, &error)) << error.toStdString();
    EXPECT_FALSE(other.readPassword(name, &error));
    EXPECT_TRUE(m_store.removePassword(name, &error)) << "removing what is not there is no failure";
    EXPECT_TRUE(filesHolding(password).isEmpty());
}

TEST_F(KSKeyringPresentTest, ASavedConnectionKeepsItsPasswordInTheKeyringOnlyAndLosesItWhenSavesPasswordGoesOff)
{
    const QString password = freshPassword();
    auto fsRep = openConnection(QStringLiteral("ftp.example"), QStringLiteral("al"), password, true);
    ASSERT_TRUE(fsRep->saveState());
    // Host, user and protocol joined by @ name both the document file and the keyring entry, so
    // ftp.example, al and FTP give this text.
    const QString name = QStringLiteral("ftp.example@al@FTP.ksd");
    KSKeychainCredentialStore other;
    QString error;
    EXPECT_EQ(other.readPassword(name, &error), password) << error.toStdString();
    // Reads the file itself: it must record that a password is saved, but not hold the password.
    const KSConnectionDocuments::ReadResult saved = KSConnectionDocuments::readDocument(documentPath(name));
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(saved.dict.value(QStringLiteral("SavesPassword")).toString(), QStringLiteral("YES"));
    EXPECT_FALSE(saved.dict.contains(QStringLiteral("remotePassword")));
    // The controller finds it again for the login panel.
    EXPECT_EQ(m_controller.savedPassword(QStringLiteral("ftp.example"), QStringLiteral("al"), QStringLiteral("FTP")), password);

    fsRep->setSavesPassword(false);
    // The keyring is brought into line when the connection is saved, so the entry is looked for
    // after this call.
    ASSERT_TRUE(fsRep->saveState());
    EXPECT_FALSE(other.readPassword(name, &error));
    EXPECT_TRUE(m_alerts.alerts.isEmpty());
    EXPECT_GT(filesUnderHome(), 1) << "the document and the keyring's files are there to be searched";
    EXPECT_EQ(filesHolding(password), QStringList());
}

TEST_F(KSKeyringPresentTest, AStoredPasswordOfAnEarlierReleaseMovesToTheKeyringAndLeavesTheDocument)
{
    // The old form held 8-bit characters only.
    const QString password = QString::fromLatin1(freshPassword().left(40).toLatin1());
    // With at most 33 characters, the cut to 40 above removes nothing, and the accented letters
    // exist in Latin-1, so the password comes through that conversion unchanged.
    const std::optional<QString> stored = KSConnectionDocuments::encPass(password);
    ASSERT_TRUE(stored);
    const QString name = QStringLiteral("old.example@al@FTP.ksd");
    // There is no SavesPassword entry here; the YES found later has to be added when the password
    // is moved.
    QVariantMap old{{QStringLiteral("RemoteHostName"), QStringLiteral("old.example")},
                    {QStringLiteral("Username"), QStringLiteral("al")},
                    {QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP")},
                    {QStringLiteral("remotePassword"), *stored}};
    // No connection was opened in this test, so nothing has made the document folder yet.
    QDir().mkpath(m_controller.documentDirectory());
    ASSERT_TRUE(KSPropertyList::writeFile(documentPath(name), old));
    // Reading the documents for the menus is what moves the password, so the file must be in place
    // before this call.
    m_controller.reloadConnectionMenus();

    KSKeychainCredentialStore other;
    QString error;
    EXPECT_EQ(other.readPassword(name, &error), password) << error.toStdString();
    const KSConnectionDocuments::ReadResult now = KSConnectionDocuments::readDocument(documentPath(name));
    ASSERT_TRUE(now.ok);
    EXPECT_FALSE(now.dict.contains(QStringLiteral("remotePassword")));
    EXPECT_EQ(now.dict.value(QStringLiteral("SavesPassword")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(filesHolding(password), QStringList());
    // Neither the password nor its old stored form may be left in a file, so both are searched
    // for.
    EXPECT_EQ(filesHolding(*stored), QStringList());
    // The keyring outlives this fixture, so the entry is taken out before other tests use the same
    // session.
    ASSERT_TRUE(m_store.removePassword(name, &error));
}

class KSKeyringAbsentTest : public KSKeyringTest {
protected:
    void SetUp() override
    {
        KSKeyringTest::SetUp();
        // A test that the base class has already skipped keeps that reason and is not skipped a
        // second time.
        if (!IsSkipped() && status() != QStringLiteral("absent"))
            GTEST_SKIP() << "runs only without a session bus (run_with_keyring.sh none)";
    }
};

TEST_F(KSKeyringAbsentTest, WithoutAKeyringSavingIsRefusedClearlyAndThePasswordIsKeptForThisRunOnly)
{
    const QString password = freshPassword();
    const QString name = QStringLiteral("nokeyring.example@al@FTP.ksd");
    QString error;
    EXPECT_FALSE(m_store.storePassword(name, password, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("was not saved"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("kept until Kestrel quits"))) << error.toStdString();
    // The error is shown to the user, so it must not repeat the password.
    EXPECT_FALSE(error.contains(password));
    EXPECT_TRUE(m_store.keepsForThisRunOnly(name));
    EXPECT_EQ(m_store.readPassword(name, &error), password);
    // A new store object stands for the next start of the program: the password was held in memory
    // by m_store alone, so it is not found here.
    KSKeychainCredentialStore nextRun;
    EXPECT_FALSE(nextRun.readPassword(name, &error));

    // A connection saved now tells the user, once, and writes no password anywhere.
    auto fsRep = openConnection(QStringLiteral("nokeyring2.example"), QStringLiteral("al"), password, true);
    ASSERT_TRUE(fsRep->saveState());
    // Saving succeeds both times, as the document can be written without the password. The second
    // save meets the same refusal but must not add a second alert.
    ASSERT_TRUE(fsRep->saveState());
    ASSERT_EQ(m_alerts.alerts.size(), 1);
    EXPECT_TRUE(m_alerts.alerts.first().message.contains(QStringLiteral("was not saved")));
    EXPECT_FALSE(m_alerts.alerts.first().message.contains(password));
    // The controller still gets the password in this run, through the installed m_store that keeps
    // it in memory.
    EXPECT_EQ(m_controller.savedPassword(QStringLiteral("nokeyring2.example"), QStringLiteral("al"), QStringLiteral("FTP")),
              password);
    EXPECT_GT(filesUnderHome(), 0);
    EXPECT_EQ(filesHolding(password), QStringList());
}

} // namespace
