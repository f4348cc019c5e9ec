#pragma once

#include "engine/KSProcessPanelView.h"
#include "util/KSAlertPanel.h"

#include <QList>
#include <QStringList>

// The process panel's view on a command line: a question an operation asks (a name that
// exists, a host key ssh does not know) goes to the alert panel, which answers it from --yes
// or --no.
class KSCliProcessView : public KSProcessPanelView {
public:
    void showSelected(const Selection& selection) override { m_selection = selection; }
    int runQuestion(bool* repeatState) override
    {
        if (repeatState)
            *repeatState = false;
        QStringList shown;
        QList<int> numbers;
        for (int i = 0; i < m_selection.buttons.size(); ++i) {
            if (!m_selection.buttons.at(i).isEmpty()) {
                shown.append(m_selection.buttons.at(i));
                numbers.append(i + 1);
            }
        }
        const QString answer = KSAlertPanel::run(QStringLiteral("Question"), m_selection.infoText, shown);
        const qsizetype index = shown.indexOf(answer);
        return index >= 0 ? numbers.at(index) : 0;
    }

private:
    Selection m_selection;
};
