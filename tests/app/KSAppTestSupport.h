/*
 * Lets a test change one environment variable for the length of a scope; guards on the same name
 * must be destroyed in reverse order of creation.
 */
#pragma once

#include "support/KSScriptedAlertPanel.h"
#include "util/KSAlertPanel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class KSScopedEnvironment {
public:
    // The old state is read in the initialisers, before the body changes it. Only the name's
    // pointer is kept, so its text must outlive the object.
    KSScopedEnvironment(const char* name, const std::optional<QByteArray>& value)
        : m_name(name)
        , m_hadValue(qEnvironmentVariableIsSet(name))
        , m_oldValue(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~KSScopedEnvironment()
    {
        if (m_hadValue)
            qputenv(m_name, m_oldValue);
        else
            qunsetenv(m_name);
    }
    KSScopedEnvironment(const KSScopedEnvironment&) = delete;
    KSScopedEnvironment& operator=(const KSScopedEnvironment&) = delete;

private:
    const char* m_name;
    // Tells an unset variable from an empty one, as qgetenv() gives an empty array for both.
    bool m_hadValue;
    QByteArray m_oldValue;
};
