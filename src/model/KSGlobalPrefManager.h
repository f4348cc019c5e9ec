#pragma once

#include "model/KSPrefManager.h"

#include <QStringList>

#include <functional>

class KSUserDefaults;

// The global preferences: user defaults of the program, edited in the global panel and
// written to its persistent store. Controls are named after their keys: text fields for the
// column width and the three texts, lists for the sort order (0 name, 1 date, 2 size), the
// icon animation (shown disabled) and the logging level (item index = level), switches for
// the rest (the high-port switch shown disabled). Main thread only.
class KSGlobalPrefManager final : public KSPrefManager {
public:
    static inline const QString ColumnWidthKey = QStringLiteral("KSBrowserColumnWidth");
    static inline const QString SortTagKey = QStringLiteral("DefaultSortTag");
    static inline const QString AnimateAppIconKey = QStringLiteral("KSAnimateAppIcon");
    static inline const QString LoggingLevelKey = QStringLiteral("KSLoggingLevel");
    static inline const QString DefaultOpenAppKey = QStringLiteral("KSDefaultOpenApp");
    static inline const QString AnonymousPasswordKey = QStringLiteral("KSAnonymousPasswd");
    static inline const QString AppForHiddenFilesKey = QStringLiteral("KSAppForHiddenFiles");
    static inline const QString DisplayLoginAtStartupKey = QStringLiteral("KSDisplayLoginAtStartup");
    static inline const QString ReturnOpensFilesKey = QStringLiteral("KSReturnOpensFiles");
    static inline const QString BeepAfterFileOpKey = QStringLiteral("BeepAfterFileOp");
    static inline const QString ShowLocalBrowserKey = QStringLiteral("ShowLocalBrowser");
    static inline const QString UseHighTCPPortKey = QStringLiteral("KSUseHighTCPPort");

    static inline const QString RestartText = QStringLiteral("These changes will take effect next time you start Kestrel");

    // Every key of the panel, in the panel's order.
    static const QStringList& keys();
    // The titles of the three lists' items (index = stored value).
    static QStringList sortItems();
    static QStringList animationItems();
    static QStringList loggingItems();

    // Over the given defaults (not owned; the program's when null).
    explicit KSGlobalPrefManager(KSUserDefaults* defaults = nullptr);

    // 2 when the column width or the login-panel switch differs from its key (a restart is
    // needed), else 1 when any other key differs, else 0.
    int isUpdated() override;
    // Stores every key (after the restart note when isUpdated() is 2), applies the logging
    // and animation levels at once, writes the store and lets the program check its log file.
    bool setPreferences() override;
    // Shows the registered defaults.
    void resetDefaults() override;
    void refreshPrefsPanel() override;

    // Called after saving with the new animation level, so that the running program uses
    // it (the logging level is applied here) and opens or closes its log file.
    static void setAppliedHook(std::function<void(int animateAppIcon)> hook);

private:
    KSUserDefaults& defaults() const;
    bool differs(const QString& key) const;
    // The value a control stores.
    QVariant storedForm(const QString& key) const;

    KSUserDefaults* m_defaults;
};
