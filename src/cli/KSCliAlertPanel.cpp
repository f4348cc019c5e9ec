/*
 * Answers an operation's alerts with nobody at the keyboard: each alert goes as text to the error
 * stream, and the returned button index follows from the answer fixed at construction. Questions
 * which that answer cannot settle are collected under the lock, for unansweredQuestions to hand
 * out afterwards.
 */
#include "KSCliAlertPanel.h"

#include "util/KSLog.h"
#include "util/KSPrintableText.h"

KSCliAlertPanel::KSCliAlertPanel(Answer answer, std::FILE* errors)
    : m_answer(answer)
    , m_errors(errors)
{
}

bool KSCliAlertPanel::declines(const QString& button)
{
    static const char* const words[] = {"Cancel", "No", "Skip", "Stop", "Abort", "Don't", "Do Not", "Never", "Keep"};
    for (const char* word : words) {
        const QString w = QString::fromLatin1(word);
        // The word must be the whole label or be followed by a space: "no thanks" declines,
        // "Notify" does not, though it begins with "No".
        if (button.compare(w, Qt::CaseInsensitive) == 0 || button.startsWith(w + QLatin1Char(' '), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void KSCliAlertPanel::write(const QString& text)
{
    // The terminal gets no control sequence and no secret, whoever built the alert.
    const QByteArray bytes = KSPrintableText::from(KSLog::redact(text), KSPrintableText::LineBreaks::Kept).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_errors);
    std::fflush(m_errors);
}

int KSCliAlertPanel::runAlert(const QString& title, const QString& message, const QStringList& buttons)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (buttons.size() <= 1) {
        write(QStringLiteral("%1: %2\n").arg(title, message));
        return 0;
    }
    int declining = -1, accepting = -1;
    for (int i = 0; i < buttons.size(); ++i) {
        if (declines(buttons[i])) {
            if (declining < 0)
                declining = i;
        } else if (accepting < 0) {
            accepting = i;
        }
    }
    // Is -1 without an answer, and also when no button is of the wanted kind, as with --yes and
    // just "Skip" and "Cancel"; both cases end as unanswered below.
    const int chosen = m_answer == Answer::Yes ? accepting : m_answer == Answer::No ? declining : -1;
    const QString choices = buttons.join(QStringLiteral(" / "));
    if (chosen >= 0) {
        // One arg call fills all the places in a single pass, so a "%1" inside the message is not
        // replaced in turn.
        write(QStringLiteral("%1: %2 [%3] -> %4\n").arg(title, message, choices, buttons[chosen]));
        return chosen;
    }
    const int safe = declining >= 0 ? declining : 0;
    m_unanswered.append(message);
    write(QStringLiteral("%1: %2 [%3] -> %4 (%5)\n")
              .arg(title, message, choices, buttons[safe],
                   m_answer == Answer::None ? QStringLiteral("answer with --yes or --no")
                                            : QStringLiteral("no button fits the answer given")));
    return safe;
}

QStringList KSCliAlertPanel::unansweredQuestions() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_unanswered;
}
