/*
 * Checks how KSUserDefaults layers persistent values over registered ones, when writes reach the
 * disk, and how stored values read as flags, integers and texts. Tests that care about persistence
 * open a second object on the same file or read its bytes directly, so that the first object's
 * memory cannot stand in for the disk. The last test redirects the user configuration folder to
 * check the default location.
 */
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every test keeps its defaults in a fresh temporary folder, never in the user's own.
class KSUserDefaultsTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString iniFile() const { return m_dir.filePath(QStringLiteral("defaults.ini")); }

    QByteArray fileContents() const
    {
        QFile file(iniFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(KSUserDefaultsTest, PersistentValuesOverrideRegisteredOnes)
{
    KSUserDefaults defaults(iniFile());
    defaults.registerDefaults({{"Mode", "registered"}, {"Other", "fallback"}});
    EXPECT_EQ(defaults.value("Mode").toString(), QStringLiteral("registered"));
    EXPECT_FALSE(defaults.hasPersistentValue("Mode"));

    defaults.setValue("Mode", "chosen");
    EXPECT_EQ(defaults.stringForKey("Mode"), QStringLiteral("chosen"));
    EXPECT_TRUE(defaults.hasPersistentValue("Mode"));
    EXPECT_EQ(defaults.stringForKey("Other"), QStringLiteral("fallback"));

    // Removing the persistent value uncovers the registered one. It must go before the new
    // registration below, which it would otherwise hide.
    defaults.removeValue("Mode");
    EXPECT_EQ(defaults.stringForKey("Mode"), QStringLiteral("registered"));

    defaults.registerDefaults({{"Mode", "re-registered"}});
    EXPECT_EQ(defaults.stringForKey("Mode"), QStringLiteral("re-registered"));
    EXPECT_EQ(defaults.stringForKey("Other"), QStringLiteral("fallback")); // earlier registrations stay
    EXPECT_FALSE(defaults.value("Unknown").isValid());
}

TEST_F(KSUserDefaultsTest, WritePersistentDefaultsReachesTheDiskAtOnceAndRegisteredValuesNever)
{
    KSUserDefaults defaults(iniFile());
    defaults.registerDefaults({{"OnlyRegistered", "secret-default"}});
    // The bytes are read while defaults is still alive, so the write cannot be credited to its
    // destructor.
    ASSERT_TRUE(defaults.writePersistentDefaults("LastHost", "ftp.example.org"));
    // Still open, already written.
    EXPECT_TRUE(fileContents().contains("LastHost=ftp.example.org")) << fileContents().constData();
    EXPECT_FALSE(fileContents().contains("OnlyRegistered"));

    KSUserDefaults reopened(iniFile());
    EXPECT_EQ(reopened.stringForKey("LastHost"), QStringLiteral("ftp.example.org"));
    EXPECT_FALSE(reopened.value("OnlyRegistered").isValid());

    // Writing again replaces the value and keeps the others.
    ASSERT_TRUE(defaults.writePersistentDefaults("Count", 3));
    ASSERT_TRUE(defaults.writePersistentDefaults("LastHost", "other.example.org"));
    // This object was created before the last two writes, so it is synchronized with the file
    // before its values are checked.
    reopened.synchronize();
    EXPECT_EQ(reopened.stringForKey("LastHost"), QStringLiteral("other.example.org"));
    EXPECT_EQ(reopened.integerForKey("Count"), 3);
}

TEST_F(KSUserDefaultsTest, AWriteThatCannotReachTheDiskIsReported)
{
    // The defaults file's folder is a regular file: nothing can be written there.
    QFile blocker(m_dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Construction on an unusable path is expected to go through; the failure shows only in the
    // result of the write.
    KSUserDefaults defaults(m_dir.filePath(QStringLiteral("blocked/defaults.ini")));
    EXPECT_FALSE(defaults.writePersistentDefaults("Key", "value"));
}

TEST_F(KSUserDefaultsTest, FlagsFollowTheTextRule)
{
    KSUserDefaults defaults(iniFile());
    // Case does not matter, but a leading space does: "yes" is true and " YES" false. Real
    // booleans and numbers pass through the same call.
    struct Case { QVariant value; bool expected; };
    const Case cases[] = {
        {"YES", true}, {"yes", true}, {"True", true}, {"1", true}, {"always", true},
        {"NO", false}, {"0", false}, {"", false}, {"false", false}, {" YES", false},
        {true, true}, {false, false}, {1, true}, {0, false},
    };
    for (const Case& c : cases) {
        defaults.setValue("Flag", c.value);
        EXPECT_EQ(defaults.boolForKey("Flag"), c.expected) << c.value.toString().toStdString();
    }
    EXPECT_FALSE(defaults.boolForKey("Missing"));
    defaults.registerDefaults({{"RegisteredFlag", "Y"}});
    EXPECT_TRUE(defaults.boolForKey("RegisteredFlag"));
}

TEST_F(KSUserDefaultsTest, IntegersAndTextsReadFromEitherForm)
{
    KSUserDefaults defaults(iniFile());
    // Integers come from the leading number, after any white space: " 12 px" gives 12, while its
    // text stays unchanged. 3.7 is truncated to 3, not rounded, and a list reads as 0 with an
    // empty text.
    struct Case { QVariant value; qint64 integer; QString text; };
    const Case cases[] = {
        {"12", 12, "12"},
        {" 12 px", 12, " 12 px"},
        {"-3", -3, "-3"},
        {"+4", 4, "+4"},
        {"x", 0, "x"},
        {"", 0, ""},
        {7, 7, "7"},
        {3.7, 3, "3.7"},
        {QVariantList{"a"}, 0, QString()},
    };
    for (const Case& c : cases) {
        // Registering again replaces the value from the previous row. Nothing is persisted under
        // this key, which would hide the registered value.
        defaults.registerDefaults({{"Number", c.value}});
        EXPECT_EQ(defaults.integerForKey("Number"), c.integer) << c.value.toString().toStdString();
        EXPECT_EQ(defaults.stringForKey("Number"), c.text) << c.value.toString().toStdString();
    }
    EXPECT_EQ(defaults.integerForKey("Missing"), 0);
    EXPECT_TRUE(defaults.stringForKey("Missing").isNull());

    // A number written to disk comes back as its text, and still reads as the number.
    ASSERT_TRUE(defaults.writePersistentDefaults("Stored", 42));
    KSUserDefaults reopened(iniFile());
    EXPECT_EQ(reopened.integerForKey("Stored"), 42);
    EXPECT_EQ(reopened.stringForKey("Stored"), QStringLiteral("42"));
}

TEST_F(KSUserDefaultsTest, TheProgramsDefaultsLiveInItsOwnFileUnderTheConfigurationFolder)
{
    // Only this test's process sees the redirected folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    {
        KSUserDefaults defaults;
        EXPECT_EQ(QFileInfo(defaults.fileName()).absoluteFilePath(),
                  QFileInfo(m_dir.filePath(QStringLiteral("kestrel/kestrel.conf"))).absoluteFilePath());
        ASSERT_TRUE(defaults.writePersistentDefaults("KSLoggingLevel", "2"));
    }
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("kestrel/kestrel.conf"))));
    // The first object is gone by now, so the level must come from the file; written as the text
    // "2", it reads as the integer 2.
    KSUserDefaults again;
    EXPECT_EQ(again.integerForKey("KSLoggingLevel"), 2);
}
