#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// What every preference page has in common, without a widget: the values its controls show,
// which controls it has and which are enabled, and the "set" button that is enabled exactly
// while the shown values differ from the stored ones (isUpdated). A page of the window layer
// draws the controls from here and hands every edit back through controlChanged(); tests edit
// the controls the same way.
//
// A control is named after the key it edits. Its value is a bool for a switch, a QString for
// a text field and an int for a list (the chosen item's tag or index). Main thread only.
class KSPrefManager {
public:
    KSPrefManager() = default;
    virtual ~KSPrefManager() = default;
    KSPrefManager(const KSPrefManager&) = delete;
    KSPrefManager& operator=(const KSPrefManager&) = delete;

    // --- The controls ------------------------------------------------------------------
    bool hasControl(const QString& name) const { return m_controls.contains(name); }
    QStringList controlNames() const { return m_order; }
    QVariant control(const QString& name) const { return m_controls.value(name); }
    bool boolControl(const QString& name) const { return m_controls.value(name).toBool(); }
    QString textControl(const QString& name) const { return m_controls.value(name).toString(); }
    int intControl(const QString& name) const { return m_controls.value(name).toInt(); }
    bool isControlEnabled(const QString& name) const { return hasControl(name) && !m_disabled.contains(name); }

    // The user changed a control (a text typed, a switch clicked, an item chosen): the value
    // is shown, then dataChanged() (controlTextDidChange: for fields). A control the page
    // does not have, or a disabled one, is left alone.
    void controlChanged(const QString& name, const QVariant& value);

    // --- The set button and the edited mark --------------------------------------------
    bool isSetButtonEnabled() const { return m_setButtonEnabled; }
    // The set button follows isUpdated().
    virtual void dataChanged();
    // 0 when the controls show the stored values; the global page also answers 2 for a
    // change that needs a restart.
    virtual int isUpdated() { return 0; }

    // --- What the buttons do -----------------------------------------------------------
    // Reads the stored values into the controls.
    virtual void refreshPrefsPanel() {}
    // Stores the controls. Answers whether they were stored; false when a check refused them
    // (an alert said why) or the user cancelled. The base turns the set button off.
    virtual bool setPreferences();
    // Shows the default values (not stored until setPreferences()).
    virtual void resetDefaults();
    // Whether the window may close now (a page with unsaved edits may ask first).
    virtual bool windowShouldClose() { return true; }

    // Called whenever controls, their enabled state or the set button changed, so that a
    // page redraws; one observer (the page showing this manager).
    void setObserver(std::function<void()> observer) { m_observer = std::move(observer); }

protected:
    // For the logic: shows a value without counting it as an edit, adds the control when new.
    void setControl(const QString& name, const QVariant& value);
    void setControlEnabled(const QString& name, bool enabled);
    void removeControl(const QString& name);
    // Tells the observer to redraw.
    void controlsChanged();

private:
    QHash<QString, QVariant> m_controls;
    QStringList m_order;
    QSet<QString> m_disabled;
    bool m_setButtonEnabled = false;
    std::function<void()> m_observer;
};
