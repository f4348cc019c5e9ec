#pragma once

#include "util/KSAlertPanel.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <mutex>

// The alert panel of kestrel-cli. A notice (one button) is written to standard error. A
// question (several buttons) is answered from the command line: --yes takes the first
// button that does not decline, --no the first that declines ("Cancel", "No", "Skip",
// "Stop", "Abort", "Don't ..."). Without an answer, or when no button fits it, the question
// is written to standard error, the declining button (else the default) is taken so that
// nothing is done on a guess, and the question is kept so that the command can fail.
class KSCliAlertPanel : public KSAlertPanel {
public:
    enum class Answer { None, Yes, No };

    explicit KSCliAlertPanel(Answer answer, std::FILE* errors = stderr);

    int runAlert(const QString& title, const QString& message, const QStringList& buttons) override;

    // The questions that could not be answered from the flags, in order.
    QStringList unansweredQuestions() const;

    static bool declines(const QString& button);

private:
    void write(const QString& text);

    Answer m_answer;
    std::FILE* m_errors;
    mutable std::mutex m_lock;
    QStringList m_unanswered;
};
