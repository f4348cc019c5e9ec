#pragma once

#include "util/KSAlertPanel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// An alert panel that records every alert and answers with its default button; installed
// for the lifetime of the object.
class KSScriptedAlertPanel final : public KSAlertPanel {
public:
    struct Alert {
        QString title;
        QString message;
        QStringList buttons;
    };

    KSScriptedAlertPanel() { KSAlertPanel::install(this); }
    ~KSScriptedAlertPanel() override { KSAlertPanel::install(nullptr); }

    int runAlert(const QString& title, const QString& message, const QStringList& buttons) override
    {
        alerts.append({title, message, buttons});
        return answer ? answer(alerts.last()) : 0;
    }

    QStringList messages() const
    {
        QStringList texts;
        for (const Alert& alert : alerts)
            texts.append(alert.message);
        return texts;
    }

    QList<Alert> alerts;
    // Chooses the button of an alert; without it the default (first) button is pressed.
    std::function<int(const Alert&)> answer;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class KSScopedEnvironment {
public:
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
    bool m_hadValue;
    QByteArray m_oldValue;
};
