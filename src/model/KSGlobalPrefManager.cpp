/*
 * Moves the global preferences between the panel's controls and the user defaults. Each key has a
 * kind that decides its conversion: shownForm() turns a stored value into what the control shows,
 * and storedForm() turns it back into text. refreshPrefsPanel() fills the controls, isUpdated()
 * compares them with the store, and setPreferences() writes them and applies the levels to the
 * running program.
 */
#include "model/KSGlobalPrefManager.h"

#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

namespace {

enum class Kind { Text, List, Switch };

// A key not named here counts as a switch, so a new text or list key must be added or its value
// would be read as a boolean.
Kind kindOf(const QString& key)
{
    if (key == KSGlobalPrefManager::ColumnWidthKey || key == KSGlobalPrefManager::DefaultOpenAppKey ||
        key == KSGlobalPrefManager::AnonymousPasswordKey || key == KSGlobalPrefManager::AppForHiddenFilesKey)
        return Kind::Text;
    if (key == KSGlobalPrefManager::SortTagKey || key == KSGlobalPrefManager::AnimateAppIconKey ||
        key == KSGlobalPrefManager::LoggingLevelKey)
        return Kind::List;
    return Kind::Switch;
}

std::function<void(int)>& appliedHook()
{
    // Built on first use and shared by all managers, so the hook can be set before any manager
    // exists.
    static std::function<void(int)> hook;
    return hook;
}

// The shown form of a stored value.
QVariant shownForm(const QString& key, const QVariant& stored)
{
    switch (kindOf(key)) {
    case Kind::Text:
        return stored.isValid() ? stored.toString() : QString();
    case Kind::List: {
        bool ok = false;
        // Text that is no number selects item 0: " 3 " gives 3, "abc" gives 0.
        const int index = stored.toString().trimmed().toInt(&ok);
        return ok ? index : 0;
    }
    case Kind::Switch:
        return KSBoolText::isTrue(stored);
    }
    return {};
}

} // namespace

const QStringList& KSGlobalPrefManager::keys()
{
    static const QStringList list{ColumnWidthKey,         SortTagKey,          AnimateAppIconKey,
                                  LoggingLevelKey,        DefaultOpenAppKey,   AnonymousPasswordKey,
                                  AppForHiddenFilesKey,   DisplayLoginAtStartupKey, ReturnOpensFilesKey,
                                  BeepAfterFileOpKey,     ShowLocalBrowserKey, UseHighTCPPortKey};
    return list;
}

QStringList KSGlobalPrefManager::sortItems()
{
    return {QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Size")};
}

QStringList KSGlobalPrefManager::animationItems() { return {QStringLiteral("Off"), QStringLiteral("On")}; }

QStringList KSGlobalPrefManager::loggingItems()
{
    return {QStringLiteral("0: Errors only"),
            QStringLiteral("1: Protocol traffic"),
            QStringLiteral("2: Parser and connection pool"),
            QStringLiteral("3: Loading and caches"),
            QStringLiteral("4: Status changes"),
            QStringLiteral("5: Navigation"),
            QStringLiteral("6: Drawing")};
}

KSGlobalPrefManager::KSGlobalPrefManager(KSUserDefaults* defaults) : m_defaults(defaults)
{
    // The defaults are not read here; the controls show the form of a missing value (empty text,
    // item 0) until refreshPrefsPanel() runs.
    for (const QString& key : keys())
        setControl(key, shownForm(key, QVariant()));
    // The icon animation and the high-port switch cannot be changed here.
    setControlEnabled(AnimateAppIconKey, false);
    setControlEnabled(UseHighTCPPortKey, false);
}

void KSGlobalPrefManager::setAppliedHook(std::function<void(int)> hook) { appliedHook() = std::move(hook); }

KSUserDefaults& KSGlobalPrefManager::defaults() const
{
    return m_defaults ? *m_defaults : KSUserDefaults::standardUserDefaults();
}

void KSGlobalPrefManager::refreshPrefsPanel()
{
    for (const QString& key : keys())
        setControl(key, shownForm(key, defaults().value(key)));
    dataChanged();
}

void KSGlobalPrefManager::resetDefaults()
{
    const QVariantMap registered = defaults().registeredDefaults();
    // Disabled controls keep their value, since the user could not have changed them.
    for (const QString& key : keys())
        if (isControlEnabled(key))
            setControl(key, shownForm(key, registered.value(key)));
    KSPrefManager::resetDefaults();
}

bool KSGlobalPrefManager::differs(const QString& key) const
{
    // Both sides are compared in shown form, so a stored text "2" equals a list control at index 2
    // and mere differences of spelling are no change.
    return control(key) != shownForm(key, defaults().value(key));
}

int KSGlobalPrefManager::isUpdated()
{
    // Tested before the loop, which would otherwise answer 1 for these two keys as well.
    if (differs(ColumnWidthKey) || differs(DisplayLoginAtStartupKey))
        return 2;
    for (const QString& key : keys())
        if (differs(key))
            return 1;
    return 0;
}

QVariant KSGlobalPrefManager::storedForm(const QString& key) const
{
    switch (kindOf(key)) {
    case Kind::Text:
        return textControl(key);
    case Kind::List:
        // Index 2 is stored as "2", which shownForm() parses back to 2.
        return QString::number(intControl(key));
    case Kind::Switch:
        return KSBoolText::text(boolControl(key));
    }
    return {};
}

bool KSGlobalPrefManager::setPreferences()
{
    // Has to come before the values are stored, because isUpdated() compares the controls with the
    // store.
    if (isUpdated() == 2)
        KSAlertPanel::run(QStringLiteral("Alert"), RestartText);
    KSUserDefaults& store = defaults();
    // Disabled controls are stored too, so the panel should have been refreshed first; otherwise
    // the constructor's placeholder values would be written over the real ones.
    for (const QString& key : keys())
        store.setValue(key, storedForm(key));
    const bool written = store.synchronize();
    // The levels take effect at once; the program opens or closes its log file to match.
    KSLog::setLevel(intControl(LoggingLevelKey));
    // Runs even when the write failed: the new levels apply to this run, while the failure is
    // reported below and answered with false.
    if (appliedHook())
        appliedHook()(intControl(AnimateAppIconKey));
    if (!written) {
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Saving to %1 Failed").arg(store.fileName()));
        dataChanged();
        return false;
    }
    return KSPrefManager::setPreferences();
}
