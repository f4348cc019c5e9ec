#pragma once

#include "util/KSAlertPanel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// An alert panel for tests, installed for the lifetime of the object. It records every
// alert and beep and presses a button chosen, in this order, by `chooser` (a function of the
// alert), by `script` (button names pressed one alert after the other) or by `answer` (the
// button name pressed whenever the script is empty). A name that the alert does not offer,
// or no choice at all, presses the default (first) button.
class KSScriptedAlertPanel final : public KSAlertPanel {
public:
    struct Alert {
        QString title;
        QString message;
        QStringList buttons;
    };

    KSScriptedAlertPanel() { KSAlertPanel::install(this); }
    ~KSScriptedAlertPanel() override { KSAlertPanel::install(nullptr); }
    KSScriptedAlertPanel(const KSScriptedAlertPanel&) = delete;
    KSScriptedAlertPanel& operator=(const KSScriptedAlertPanel&) = delete;

    int runAlert(const QString& title, const QString& message, const QStringList& buttons) override
    {
        alerts.append({title, message, buttons});
        if (chooser)
            return chooser(alerts.last());
        const QString press = script.isEmpty() ? answer : script.takeFirst();
        const qsizetype index = buttons.indexOf(press);
        return index < 0 ? 0 : int(index);
    }
    void beep() override { ++beeps; }

    QStringList messages() const
    {
        QStringList texts;
        for (const Alert& alert : alerts)
            texts.append(alert.message);
        return texts;
    }

    QList<Alert> alerts;
    std::function<int(const Alert&)> chooser;
    QStringList script;
    QString answer;
    int beeps = 0;
};
