/*
 * Checks the default settings that KSGlobalDefaults builds from a dictionary file and from values
 * computed for the user, and how they lie beneath the user's own settings. Each test gets a
 * temporary config folder and its own KSUserDefaults. load() returns the merged map,
 * registerDefaults() also makes it the registered layer, and the tests read it back through the
 * typed getters. A stored value wins over a registered one, and a dictionary that cannot be used
 * leaves the registered layer empty.
 */
#include "KSAppTestSupport.h"

#include "app/KSGlobalDefaults.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The parts are joined by the compiler, so KESTREL_RESOURCE_DIR must be defined as a string
// literal.
const QString kResourceFile = QStringLiteral(KESTREL_RESOURCE_DIR "/GlobalDefaults.dict");

// The user's defaults in a private XDG_CONFIG_HOME, so that nothing a test sets reaches the
// real settings or is seen by another test.
class KSGlobalDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test meets a null
        // m_defaults.
        ASSERT_TRUE(m_dir.isValid());
        // The variable is set before the defaults object is made, so a look-up of the config
        // folder from then on finds the temporary one.
        m_config = std::make_unique<KSScopedEnvironment>("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
        m_defaults = std::make_unique<KSUserDefaults>(settingsFile());
    }

    QString settingsFile() const { return m_dir.path() + QStringLiteral("/kestrel/kestrel.conf"); }

    QString writeFile(const QString& name, const QByteArray& text) const
    {
        // Opening for writing truncates, so one name can be used for several texts in turn. The
        // file is closed when this function returns, which puts the text on disk before the caller
        // reads the path.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // Members are destroyed in reverse order: the defaults first, then the environment scope, and
    // the folder they depend on last.
    QTemporaryDir m_dir;
    std::unique_ptr<KSScopedEnvironment> m_config;
    std::unique_ptr<KSUserDefaults> m_defaults;
};

// Compares both ways: a key the program knows but the file lacks fails in the first loop, a key
// only the file has fails in the second.
TEST_F(KSGlobalDefaultsTest, ResourceFileHoldsExactlyTheKeysTheProgramReads)
{
    const KSPropertyListResult read = KSPropertyList::readFile(kResourceFile);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    const QVariantMap file = read.value.toMap();
    for (const QString& key : KSGlobalDefaults::keys())
        EXPECT_TRUE(file.contains(key)) << "missing " << key.toStdString();
    // A misspelt key in the file would register a value nobody reads.
    for (auto it = file.cbegin(); it != file.cend(); ++it)
        EXPECT_TRUE(KSGlobalDefaults::keys().contains(it.key())) << "unknown " << it.key().toStdString();
}

TEST_F(KSGlobalDefaultsTest, EveryKeyReadsItsLinuxValueThroughTheUserDefaults)
{
    // The user name given here comes back in two of the values below: KSSocksUserId is "tester"
    // and KSAnonymousPasswd is "tester@".
    const KSGlobalDefaults::LoadResult result =
        KSGlobalDefaults::registerDefaults(*m_defaults, kResourceFile, QStringLiteral("tester"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    // The kind picks the getter that a case is read with.
    enum Kind { Text, Flag, Number };
    struct Case {
        const char* key;
        Kind kind;
        QString value; // text, "YES"/"NO", or a number's text
    };
    // Asked of the code under test because the path depends on the machine; the last check of this
    // test pins how it ends.
    const QString openApp = KSGlobalDefaults::defaultOpenApplication();
    const Case cases[] = {
        {"AutoOpen", Flag, "NO"},
        {"BeepAfterFileOp", Flag, "NO"},
        {"DefaultSortTag", Number, "0"},
        {"FTPIdleTimeout", Number, "60"},
        {"InvalidationTime", Number, "10"},
        {"NSFont", Text, ""},
        {"NSFontSize", Number, "0"},
        {"KSFont", Text, "Sans Serif"},
        {"KSFontSize", Number, "10"},
        {"KSAnimateAppIcon", Number, "0"},
        {"KSAnonymousPasswd", Text, "tester@"},
        {"KSAppForHiddenFiles", Text, openApp},
        {"KSBrowserColumnWidth", Number, "180"},
        {"KSCompressedExtensions", Text, "Z,gz"},
        {"KSDefaultFTPFirewallPort", Number, "21"},
        {"KSDefaultOpenApp", Text, openApp},
        {"KSDefaultProtocol", Text, "FTP"},
        {"KSDefaultSocksPort", Number, "1080"},
        {"KSDirectoryImageName", Text, ".directory.png"},
        {"KSDisplayLoginAtStartup", Flag, "NO"},
        {"KSFMFix1", Flag, "YES"},
        {"KSFTPProxyServer", Text, ""},
        {"KSImageSize", Number, "32"},
        {"KSLoggingLevel", Number, "0"},
        {"KSMaxConnections", Number, "4"},
        {"KSMaxPersistentConnections", Number, "2"},
        {"KSPersistentConnTimeout", Number, "5"},
        {"KSNameResolution", Number, "0"},
        {"KSNoSocksDomains", Text, ""},
        {"KSNoSocksOnLocalNetwork", Flag, "YES"},
        {"KSNumVisibleCols", Number, "3"},
        {"KSReturnOpensFiles", Flag, "NO"},
        {"KSSocksProxyServer", Text, ""},
        {"KSSocksUserId", Text, "tester"},
        {"KSUseFirewallToolkit", Flag, "NO"},
        {"KSUseHighTCPPort", Flag, "NO"},
        {"KSUseSocksProxy", Flag, "NO"},
        {"SeenIntlOpenWarning", Flag, "NO"},
        {"SSHClientPath", Text, "/usr/bin/ssh"},
        {"ShowLocalBrowser", Flag, "YES"},
        {"UsesThreads", Flag, "YES"},
    };
    QStringList covered;
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        covered.append(key);
        SCOPED_TRACE(c.key);
        // Several keys are expected to be empty, NO or 0, so the key must be shown to exist before
        // its value says anything.
        ASSERT_TRUE(m_defaults->value(key).isValid());
        switch (c.kind) {
        case Text:
            EXPECT_EQ(m_defaults->stringForKey(key), c.value);
            break;
        case Flag:
            // Read as a flag and as text, so the entry must be spelt exactly YES or NO and not in
            // another way that gives the same flag.
            EXPECT_EQ(m_defaults->boolForKey(key), c.value == QStringLiteral("YES"));
            EXPECT_EQ(m_defaults->stringForKey(key), c.value);
            break;
        case Number:
            // Compared as numbers: for FTPIdleTimeout the text "60" becomes 60.
            EXPECT_EQ(m_defaults->integerForKey(key), c.value.toLongLong());
            break;
        }
    }
    covered.sort();
    QStringList all = KSGlobalDefaults::keys();
    all.sort();
    // Fails when a key is added without a case in the table, and also when a case is listed twice,
    // since the lists must match entry for entry.
    EXPECT_EQ(covered, all);
    EXPECT_TRUE(openApp.endsWith(QStringLiteral("xdg-open")));
}

TEST_F(KSGlobalDefaultsTest, ComputedEntriesReplaceTheFilesValues)
{
    // The first seven entries differ on purpose from the computed values, so a value left over
    // from the file shows up: 64 must come out as 32, NO as YES, "someone" as "ann".
    // KSNumVisibleCols is the counterexample that has to stay 5.
    const QString path = writeFile(QStringLiteral("GlobalDefaults.dict"),
                                   "{ KSImageSize = 64; UsesThreads = NO; KSFMFix1 = NO; SeenIntlOpenWarning = YES;"
                                   "  KSCompressedExtensions = bz2; KSSocksUserId = someone;"
                                   "  KSAnonymousPasswd = guest; KSNumVisibleCols = 5; }");
    const KSGlobalDefaults::LoadResult result = KSGlobalDefaults::load(path, QStringLiteral("ann"));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.defaults.value(QStringLiteral("KSImageSize")).toString(), QStringLiteral("32"));
    EXPECT_EQ(result.defaults.value(QStringLiteral("UsesThreads")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(result.defaults.value(QStringLiteral("KSFMFix1")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(result.defaults.value(QStringLiteral("SeenIntlOpenWarning")).toString(), QStringLiteral("NO"));
    EXPECT_EQ(result.defaults.value(QStringLiteral("KSCompressedExtensions")).toString(), QStringLiteral("Z,gz"));
    EXPECT_EQ(result.defaults.value(QStringLiteral("KSSocksUserId")).toString(), QStringLiteral("ann"));
    EXPECT_EQ(result.defaults.value(QStringLiteral("KSAnonymousPasswd")).toString(), QStringLiteral("ann@"));
    // This file names neither key. They are compared with each other because both stand for the
    // same application, whose path varies by system.
    EXPECT_EQ(result.defaults.value(QStringLiteral("KSDefaultOpenApp")),
              result.defaults.value(QStringLiteral("KSAppForHiddenFiles")));
    // Values that are not computed are the file's.
    EXPECT_EQ(result.defaults.value(QStringLiteral("KSNumVisibleCols")).toString(), QStringLiteral("5"));
}

TEST_F(KSGlobalDefaultsTest, TheUsersValueWinsOverTheRegisteredOne)
{
    ASSERT_TRUE(KSGlobalDefaults::registerDefaults(*m_defaults, kResourceFile, QStringLiteral("tester")).ok);
    ASSERT_TRUE(m_defaults->writePersistentDefaults(QStringLiteral("KSNumVisibleCols"), QStringLiteral("7")));
    ASSERT_TRUE(m_defaults->writePersistentDefaults(QStringLiteral("UsesThreads"), QStringLiteral("NO")));

    // A later run reads the stored values from the settings file over the registered layer.
    KSUserDefaults nextRun(settingsFile());
    // Registering comes after the user's values were stored, so this also shows that it does not
    // overwrite them: KSNumVisibleCols stays 7 although the resource file says 3.
    ASSERT_TRUE(KSGlobalDefaults::registerDefaults(nextRun, kResourceFile, QStringLiteral("tester")).ok);
    EXPECT_EQ(nextRun.integerForKey(QStringLiteral("KSNumVisibleCols")), 7);
    EXPECT_FALSE(nextRun.boolForKey(QStringLiteral("UsesThreads")));
    // The user stored nothing for this key, so the registered value shows through.
    EXPECT_EQ(nextRun.integerForKey(QStringLiteral("KSBrowserColumnWidth")), 180);
    EXPECT_TRUE(QFile::exists(settingsFile()));

    // Taking the user's value away uncovers the registered 3 again, without registering anew.
    nextRun.removeValue(QStringLiteral("KSNumVisibleCols"));
    EXPECT_EQ(nextRun.integerForKey(QStringLiteral("KSNumVisibleCols")), 3);
}

TEST_F(KSGlobalDefaultsTest, AFileThatCannotBeUsedRegistersNothing)
{
    struct Case {
        const char* name;
        QByteArray text; // empty: no file at all
    };
    // Three ways to fail: no file, a syntax error (the semicolon after 32 is missing), and a
    // well-formed list, which can be parsed but holds no keys.
    const Case cases[] = {
        {"missing", QByteArray()},
        {"malformed", "{ KSImageSize = 32 KSFont = Sans; }"},
        {"not a dictionary", "( KSImageSize, KSFont )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a settings file of its own, such as malformed.conf, so no case sees what
        // another left.
        KSUserDefaults defaults(m_dir.filePath(QStringLiteral("%1.conf").arg(QString::fromLatin1(c.name))));
        const QString path = c.text.isEmpty() ? m_dir.filePath(QStringLiteral("none.dict"))
                                              : writeFile(QStringLiteral("bad.dict"), c.text);
        const KSGlobalDefaults::LoadResult result =
            KSGlobalDefaults::registerDefaults(defaults, path, QStringLiteral("tester"));
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(result.defaults.isEmpty());
        EXPECT_TRUE(defaults.registeredDefaults().isEmpty());
        // KSSocksUserId is computed from the user name and not taken from the file, yet it too
        // must be withheld when the file fails: the defaults are registered as a whole or not at
        // all.
        EXPECT_FALSE(defaults.value(QStringLiteral("KSSocksUserId")).isValid());
    }
}

} // namespace
