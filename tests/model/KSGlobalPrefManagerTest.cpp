// The global preferences without widgets: every key shown from the defaults, the two kinds of
// edit (one needing a restart), what is written, and the levels taking effect at once.
#include "model/KSGlobalPrefManager.h"

#include "support/KSScriptedAlertPanel.h"
#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using G = KSGlobalPrefManager;

// Gives each test its own settings file in a temporary folder, a store with a registered default
// for the keys, and a manager already refreshed from it. GoogleTest builds a fresh fixture object
// per test, so an edit or a save in one test can't reach the next through the file. The log level
// and the applied hook are process-wide, so TearDown has to put those back.
class GlobalPrefs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed fatal assertion ends SetUp and GoogleTest then skips the test body, so no test
        // dereferences the null defaults or manager.
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<KSUserDefaults>(folder.filePath(QStringLiteral("kestrel.conf")));
        // Registered values are a fallback layer, not stored ones: a value set in the store wins
        // over them, and saving has to write them out. Switches are registered as the texts YES
        // and NO, the form in which they are also expected back after a save.
        defaults->registerDefaults({{G::ColumnWidthKey, 180},
                                    {G::SortTagKey, 0},
                                    {G::AnimateAppIconKey, 0},
                                    {G::LoggingLevelKey, 0},
                                    {G::DefaultOpenAppKey, QStringLiteral("xdg-open")},
                                    {G::AnonymousPasswordKey, QStringLiteral("alice@")},
                                    {G::AppForHiddenFilesKey, QStringLiteral("xdg-open")},
                                    {G::DisplayLoginAtStartupKey, QStringLiteral("NO")},
                                    {G::ReturnOpensFilesKey, QStringLiteral("NO")},
                                    {G::BeepAfterFileOpKey, QStringLiteral("NO")},
                                    {G::ShowLocalBrowserKey, QStringLiteral("YES")},
                                    {G::UseHighTCPPortKey, QStringLiteral("NO")}});
        manager = std::make_unique<KSGlobalPrefManager>(defaults.get());
        manager->refreshPrefsPanel();
        // Taken before the test body runs, because a save with an edited logging level changes
        // KSLog for the whole process.
        level = KSLog::level();
    }
    void TearDown() override
    {
        KSLog::setLevel(level);
        // The saving test installs a hook that refers to one of its local variables. Left in
        // place, the hook would write to a dead variable at a later save.
        KSGlobalPrefManager::setAppliedHook(nullptr);
    }

    // Members are destroyed in reverse order, so the manager goes before the store it points to,
    // and the folder is removed after both. Keep this order when adding members.
    QTemporaryDir folder;
    std::unique_ptr<KSUserDefaults> defaults;
    std::unique_ptr<KSGlobalPrefManager> manager;
    KSScriptedAlertPanel alerts;
    int level = 0;
};

TEST_F(GlobalPrefs, ShowsEveryKeyWithTwoControlsDisabled)
{
    EXPECT_EQ(G::keys().size(), 12);
    // The comparison covers order as well as content: the controls must be named in the same
    // sequence as the keys.
    EXPECT_EQ(manager->controlNames(), G::keys());
    EXPECT_EQ(manager->textControl(G::ColumnWidthKey), QStringLiteral("180"));
    EXPECT_EQ(manager->intControl(G::SortTagKey), 0);
    EXPECT_EQ(manager->textControl(G::AnonymousPasswordKey), QStringLiteral("alice@"));
    EXPECT_TRUE(manager->boolControl(G::ShowLocalBrowserKey));
    EXPECT_FALSE(manager->boolControl(G::BeepAfterFileOpKey));
    EXPECT_FALSE(manager->isControlEnabled(G::AnimateAppIconKey));
    EXPECT_FALSE(manager->isControlEnabled(G::UseHighTCPPortKey));
    EXPECT_TRUE(manager->isControlEnabled(G::LoggingLevelKey));
    EXPECT_EQ(manager->isUpdated(), 0);
    EXPECT_EQ(G::loggingItems().size(), 7) << "levels 0 to 6";
    EXPECT_EQ(G::sortItems(), (QStringList{QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Size")}));

    // A text the user never set shows empty.
    KSUserDefaults empty(folder.filePath(QStringLiteral("empty.conf")));
    // Nothing is registered in this store and its file is new, so the control has neither a stored
    // value nor a fallback to show.
    KSGlobalPrefManager bare(&empty);
    bare.refreshPrefsPanel();
    EXPECT_EQ(bare.textControl(G::DefaultOpenAppKey), QString());
}

TEST_F(GlobalPrefs, TheColumnWidthAndTheLoginSwitchNeedARestart)
{
    // The expected isUpdated value is 2 for an edit that needs a restart and 1 for one that
    // doesn't; 0 means there is nothing to save.
    struct Case {
        QString key;
        QVariant value;
        int updated;
    };
    // Ten of the twelve keys are listed; the other two belong to the disabled controls and are
    // tried after the loop. The column width is given as text because its control is a text field,
    // while the two levels chosen from lists are given as numbers.
    const QList<Case> cases{{G::ColumnWidthKey, QStringLiteral("220"), 2},
                            {G::DisplayLoginAtStartupKey, true, 2},
                            {G::SortTagKey, 2, 1},
                            {G::LoggingLevelKey, 3, 1},
                            {G::DefaultOpenAppKey, QStringLiteral("/usr/bin/kate"), 1},
                            {G::AnonymousPasswordKey, QStringLiteral("guest@example.org"), 1},
                            {G::AppForHiddenFilesKey, QStringLiteral("/usr/bin/less"), 1},
                            {G::ReturnOpensFilesKey, true, 1},
                            {G::BeepAfterFileOpKey, true, 1},
                            {G::ShowLocalBrowserKey, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // Refreshing drops the previous edit and sets isUpdated back to 0. Without it the 2 left
        // by the column width could hide the 1 expected for the sort tag.
        manager->refreshPrefsPanel();
        manager->controlChanged(c.key, c.value);
        EXPECT_EQ(manager->isUpdated(), c.updated);
        EXPECT_TRUE(manager->isSetButtonEnabled());
    }
    // The disabled controls take no edit.
    manager->refreshPrefsPanel();
    manager->controlChanged(G::AnimateAppIconKey, 1);
    manager->controlChanged(G::UseHighTCPPortKey, true);
    EXPECT_EQ(manager->isUpdated(), 0);
}

TEST_F(GlobalPrefs, SavingWritesEveryKeyAndSaysWhenARestartIsNeeded)
{
    // Starts at -1, which differs from the registered animation value 0, so reading 0 after the
    // save proves that the hook ran.
    int applied = -1;
    KSGlobalPrefManager::setAppliedHook([&applied](int animate) { applied = animate; });
    manager->controlChanged(G::SortTagKey, 1);
    manager->controlChanged(G::BeepAfterFileOpKey, true);
    ASSERT_TRUE(manager->setPreferences());
    EXPECT_TRUE(alerts.alerts.isEmpty()) << "no restart needed";
    EXPECT_EQ(applied, 0);

    // The width edit alone gives 2 and the logging edit alone gives 1. Making them in this order
    // checks that the later, lesser edit doesn't cancel the restart message.
    manager->controlChanged(G::ColumnWidthKey, QStringLiteral("240"));
    manager->controlChanged(G::LoggingLevelKey, 2);
    ASSERT_TRUE(manager->setPreferences());
    // The list holds exactly one message, so the first save added none and the second asked once,
    // although two settings were edited.
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("These changes will take effect next time you start Kestrel")});
    EXPECT_EQ(KSLog::level(), 2) << "the logging level takes effect at once";
    EXPECT_FALSE(manager->isSetButtonEnabled());
    EXPECT_EQ(manager->isUpdated(), 0);

    // A second store on the same file with nothing registered, so a value found here can't have
    // come from the defaults.
    KSUserDefaults reread(defaults->fileName());
    // Four keys were edited over the two saves: sort tag and beep in the first, column width and
    // logging level in the second. The other eight must appear with their default values, which
    // shows that a save isn't limited to edited keys.
    const QList<QPair<QString, QString>> expected{{G::ColumnWidthKey, QStringLiteral("240")},
                                                  {G::SortTagKey, QStringLiteral("1")},
                                                  {G::AnimateAppIconKey, QStringLiteral("0")},
                                                  {G::LoggingLevelKey, QStringLiteral("2")},
                                                  {G::DefaultOpenAppKey, QStringLiteral("xdg-open")},
                                                  {G::AnonymousPasswordKey, QStringLiteral("alice@")},
                                                  {G::AppForHiddenFilesKey, QStringLiteral("xdg-open")},
                                                  {G::DisplayLoginAtStartupKey, QStringLiteral("NO")},
                                                  {G::ReturnOpensFilesKey, QStringLiteral("NO")},
                                                  {G::BeepAfterFileOpKey, QStringLiteral("YES")},
                                                  {G::ShowLocalBrowserKey, QStringLiteral("YES")},
                                                  {G::UseHighTCPPortKey, QStringLiteral("NO")}};
    for (const auto& [key, value] : expected) {
        EXPECT_TRUE(reread.hasPersistentValue(key)) << key.toStdString();
        EXPECT_EQ(reread.value(key).toString(), value) << key.toStdString();
    }
}

TEST_F(GlobalPrefs, ResetShowsTheRegisteredDefaults)
{
    // Stored values that differ from the registered 0 and NO, so the reset has something visible
    // to undo.
    defaults->setValue(G::SortTagKey, QStringLiteral("2"));
    defaults->setValue(G::BeepAfterFileOpKey, QStringLiteral("YES"));
    manager->refreshPrefsPanel();
    EXPECT_EQ(manager->intControl(G::SortTagKey), 2);
    manager->resetDefaults();
    EXPECT_EQ(manager->intControl(G::SortTagKey), 0);
    EXPECT_FALSE(manager->boolControl(G::BeepAfterFileOpKey));
    // A reset counts as an unsaved edit: the controls show 0 and NO again, but the store keeps 2
    // until setPreferences is called.
    EXPECT_EQ(manager->isUpdated(), 1);
    EXPECT_EQ(defaults->stringForKey(G::SortTagKey), QStringLiteral("2")) << "nothing stored yet";
}

} // namespace
