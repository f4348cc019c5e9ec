/*
 * Checks the two steps from a protocol name to a file system: the mappings file turns the protocol
 * into a class name, and a registered factory stands behind that class name. The fixture loads the
 * shipped mappings and registers a counting test class for FTP, so a test can see which factory
 * ran and how often. Other tests write small mappings files of their own to see what a failed or
 * partial load leaves. One goes through the application controller, which turns a failed lookup
 * into an alert.
 */
#include "KSAppTestFileSystem.h"
#include "KSAppTestSupport.h"

#include "app/KSAppController.h"
#include "app/KSProtocolRegistry.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file the program ships, not a copy for tests, so a change to its entries shows up here.
const QString kMappingsFile = QStringLiteral(KESTREL_RESOURCE_DIR "/ProtocolClassMappings.dict");

class KSProtocolRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Writes the text to a file in the test's folder and gives its path; a file of the same name
    // is replaced. The QFile closes when the function returns, so the text is on disk before the
    // caller loads it.
    QString writeFile(const QString& name, const QByteArray& text) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // A registry with the shipped mappings and a test class for FTP.
    void loadShippedMappingsWithFTP()
    {
        ASSERT_TRUE(m_registry.loadMappings(kMappingsFile));
        // The count goes up when a file system is made, not when the protocol is looked up, which
        // lets the tests tell the two apart.
        m_registry.registerClass(QStringLiteral("KSFTPFileSystemRep"), [this] {
            ++m_made;
            return std::make_shared<KSAppTestFileSystem>(nullptr, false);
        });
    }

    QTemporaryDir m_dir;
    KSProtocolRegistry m_registry;
    int m_made = 0;
};

TEST_F(KSProtocolRegistryTest, ShippedMappingsNameTheProtocolsAndTheirClasses)
{
    QString error;
    ASSERT_TRUE(m_registry.loadMappings(kMappingsFile, &error)) << error.toStdString();
    // The comparison includes the order of the names.
    EXPECT_EQ(m_registry.protocolNames(), (QStringList{"FTP", "SSH", "UNIX"}));
    EXPECT_EQ(m_registry.mappings().value(QStringLiteral("FTP")).toString(), QStringLiteral("KSFTPFileSystemRep"));
    // The class name does not follow from the protocol name, so it has to come from the file.
    EXPECT_EQ(m_registry.mappings().value(QStringLiteral("UNIX")).toString(), QStringLiteral("KSRexecFileSystemRep"));
    // The local file viewer is never chosen by protocol.
    EXPECT_FALSE(m_registry.mappings().contains(QStringLiteral("Local File Viewer")));
}

TEST_F(KSProtocolRegistryTest, AKnownProtocolMakesFileSystemsOfItsClass)
{
    loadShippedMappingsWithFTP();
    const KSProtocolRegistry::Factory factory = m_registry.classObjectForProtocol(QStringLiteral("FTP"));
    ASSERT_TRUE(factory);
    const std::shared_ptr<KSFileSystemRep> first = factory();
    const std::shared_ptr<KSFileSystemRep> second = factory();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->protocolName(), QStringLiteral("FTP"));
    // Two calls of the factory and a count of two: the lookup itself made no file system.
    EXPECT_EQ(m_made, 2);
}

TEST_F(KSProtocolRegistryTest, AProtocolIsResolvedOnceAndAFailureIsNotKept)
{
    loadShippedMappingsWithFTP();
    // This first successful lookup fixes the factory for FTP.
    ASSERT_TRUE(m_registry.classObjectForProtocol(QStringLiteral("FTP")));
    // A class registered again after the protocol was resolved does not change the answer.
    bool replacementUsed = false;
    m_registry.registerClass(QStringLiteral("KSFTPFileSystemRep"), [&] {
        replacementUsed = true;
        return std::make_shared<KSAppTestFileSystem>();
    });
    // The old factory runs, so the count goes from 0 to 1 and the replacement's flag stays false.
    m_registry.classObjectForProtocol(QStringLiteral("FTP"))();
    EXPECT_FALSE(replacementUsed);
    EXPECT_EQ(m_made, 1);

    // UNIX is mapped but its class is not in this program yet; once it registers, it is found.
    EXPECT_FALSE(m_registry.classObjectForProtocol(QStringLiteral("UNIX")));
    // The lookup just before came back empty. Had that answer been kept, registering the class now
    // would not help and the next lookup would fail as well.
    m_registry.registerClass(QStringLiteral("KSRexecFileSystemRep"),
                             [] { return std::make_shared<KSAppTestFileSystem>(nullptr, false); });
    EXPECT_TRUE(m_registry.classObjectForProtocol(QStringLiteral("UNIX")));
}

TEST_F(KSProtocolRegistryTest, TheControllerAlertsWhenAProtocolHasNoClass)
{
    loadShippedMappingsWithFTP();
    KSUserDefaults defaults(m_dir.filePath(QStringLiteral("kestrel.conf")));
    KSAppController controller(&defaults, &m_registry);
    KSScriptedAlertPanel alerts;

    // Two kinds of failure with one message: UNIX and SSH have a mapping but no registered class,
    // while GOPHER and the empty name have no mapping at all.
    const char* const unknown[] = {"UNIX", "SSH", "GOPHER", ""};
    for (const char* name : unknown) {
        SCOPED_TRACE(name);
        // Emptied for each name, so that the count of one below belongs to this lookup alone.
        alerts.alerts.clear();
        EXPECT_FALSE(controller.classObjectForProtocol(QString::fromLatin1(name)));
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("Alert"));
        EXPECT_EQ(alerts.alerts.first().message, QStringLiteral("Cannot find class object for %1").arg(name));
    }
    alerts.alerts.clear();
    // The successful lookup must stay silent; an alert here would mean that the controller reports
    // before it knows the result.
    EXPECT_TRUE(controller.classObjectForProtocol(QStringLiteral("FTP")));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(KSProtocolRegistryTest, MappingsThatCannotBeUsedLeaveNoProtocols)
{
    struct Case {
        const char* name;
        QByteArray text; // empty: no file
    };
    // The malformed text lacks the semicolon between its two entries. The last text is a proper
    // dictionary, but a list and an empty string are no class names, so nothing usable remains and
    // the load fails.
    const Case cases[] = {
        {"missing", QByteArray()},
        {"malformed", "{ FTP = KSFTPFileSystemRep UNIX = KSRexecFileSystemRep; }"},
        {"not a dictionary", "( FTP, UNIX )"},
        {"empty", "{ }"},
        {"no class names", "{ FTP = ( a, b ); UNIX = \"\"; }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good load comes first in each round. The empty mappings afterwards therefore show that
        // a failed load drops the earlier ones, not merely that nothing was ever loaded.
        ASSERT_TRUE(m_registry.loadMappings(kMappingsFile));
        // The name none.dict is never written, so this path leads to no file.
        const QString path = c.text.isEmpty() ? m_dir.filePath(QStringLiteral("none.dict"))
                                              : writeFile(QStringLiteral("mappings.dict"), c.text);
        QString error;
        EXPECT_FALSE(m_registry.loadMappings(path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(m_registry.mappings().isEmpty());
        EXPECT_TRUE(m_registry.protocolNames().isEmpty());
    }
}

// One usable entry is enough for the load to succeed: UNIX has a list in place of a name and is
// dropped, FTP stays. Only when no entry is left does the load fail, as in the test above.
TEST_F(KSProtocolRegistryTest, EntriesWithoutAClassNameAreLeftOut)
{
    const QString path = writeFile(QStringLiteral("mappings.dict"), "{ FTP = KSFTPFileSystemRep; UNIX = ( x ); }");
    ASSERT_TRUE(m_registry.loadMappings(path));
    EXPECT_EQ(m_registry.protocolNames(), QStringList{QStringLiteral("FTP")});
}

} // namespace
