/*
 * Checks that connection settings survive the trip from a document's key-value map into the object
 * and back, with the limits forced into a usable range on the way in. A table runs single reads
 * over preset values. A second test chains a read, two writes into one map and another read.
 */
#include "net/KSConnectionSettings.h"

#include <gtest/gtest.h>

#include <vector>

TEST(KSConnectionSettings, ReadsTheDocumentsKeysAndKeepsTheLimitsSound)
{
    struct Case {
        const char* name;
        QVariantMap document;
        int port, max, persistent, timeout;
    };
    // Each row gives a map and the four values expected after reading it over the presets 4, 2 and
    // 10. The row with zero connections shows two rules at once: the maximum is raised to 1, and
    // the persistent count 3 is cut down to it.
    const std::vector<Case> cases = {
        {"nothing present keeps the values", {}, 0, 4, 2, 10},
        {"texts as documents keep them",
         {{"KSCustomPort", "2121"}, {"KSMaxConnections", "6"}, {"KSMaxPersistentConnections", "3"},
          {"KSPersistentConnTimeout", "15"}},
         2121, 6, 3, 15},
        {"no connection allowed becomes one", {{"KSMaxConnections", 0}, {"KSMaxPersistentConnections", 3}}, 0, 1, 1, 10},
        {"persistent above the maximum", {{"KSMaxConnections", 2}, {"KSMaxPersistentConnections", 5}}, 0, 2, 2, 10},
        {"the port keeps its low 16 bits", {{"KSCustomPort", 65536 + 21}}, 21, 4, 2, 10},
        {"negative maximum", {{"KSMaxConnections", -3}}, 0, 1, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSConnectionSettings settings;
        // Preset by hand so that an absent key shows up as an untouched value, whatever the type's
        // own initial values are.
        settings.maxConnections = 4;
        settings.maxPersistentConnections = 2;
        settings.persistentConnTimeout = 10;
        settings.readFrom(c.document);
        EXPECT_EQ(settings.customPort, c.port);
        EXPECT_EQ(settings.maxConnections, c.max);
        EXPECT_EQ(settings.maxPersistentConnections, c.persistent);
        EXPECT_EQ(settings.persistentConnTimeout, c.timeout);
    }
}

TEST(KSConnectionSettings, WritesThePortOnlyWhenSetAndReadsHomeOnly)
{
    KSConnectionSettings settings;
    settings.readFrom({{"LoadHomeOnly", "YES"}, {"KSMaxConnections", 3}});
    ASSERT_TRUE(settings.loadHomeOnly.has_value());
    EXPECT_TRUE(*settings.loadHomeOnly);
    QVariantMap document;
    settings.writeTo(document);
    EXPECT_FALSE(document.contains(QStringLiteral("KSCustomPort")));
    // The flag was read and is still set here, yet writing leaves it out.
    EXPECT_FALSE(document.contains(QStringLiteral("LoadHomeOnly")));
    EXPECT_EQ(document.value(QStringLiteral("KSMaxConnections")).toInt(), 3);

    settings.customPort = 2121;
    settings.writeTo(document);
    KSConnectionSettings again;
    again.readFrom(document);
    EXPECT_EQ(again.customPort, 2121);
    EXPECT_EQ(again.maxConnections, 3);
    EXPECT_EQ(again.maxPersistentConnections, settings.maxPersistentConnections);
}
