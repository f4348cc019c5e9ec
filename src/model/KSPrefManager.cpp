/*
 * Keeps the shown values, their order and the disabled names in step, and tells the observer after
 * an edit. An edit passes through controlChanged() to dataChanged(), which asks isUpdated() before
 * the redraw.
 */
#include "model/KSPrefManager.h"

void KSPrefManager::controlChanged(const QString& name, const QVariant& value)
{
    if (!isControlEnabled(name))
        return;
    m_controls.insert(name, value);
    dataChanged();
}

void KSPrefManager::dataChanged()
{
    m_setButtonEnabled = isUpdated() != 0;
    controlsChanged();
}

bool KSPrefManager::setPreferences()
{
    m_setButtonEnabled = false;
    controlsChanged();
    return true;
}

void KSPrefManager::resetDefaults() { dataChanged(); }

void KSPrefManager::setControl(const QString& name, const QVariant& value)
{
    // The name is appended only the first time, so setting a value again keeps the control's place
    // in the order.
    if (!m_controls.contains(name))
        m_order.append(name);
    m_controls.insert(name, value);
}

void KSPrefManager::setControlEnabled(const QString& name, bool enabled)
{
    if (enabled)
        m_disabled.remove(name);
    else
        m_disabled.insert(name);
}

void KSPrefManager::removeControl(const QString& name)
{
    m_controls.remove(name);
    m_order.removeAll(name);
    m_disabled.remove(name);
}

void KSPrefManager::controlsChanged()
{
    if (m_observer)
        m_observer();
}
