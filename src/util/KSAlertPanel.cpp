#include "util/KSAlertPanel.h"

#include "util/KSLog.h"
#include "util/KSPrintableText.h"

namespace {

class KSConsoleAlertPanel final : public KSAlertPanel {
public:
    int runAlert(const QString& title, const QString& message, const QStringList& buttons) override
    {
        KSLog::error("KSAlertPanel", "runAlert",
                     QStringLiteral("%1: %2 [%3]").arg(title, message, buttons.isEmpty() ? QStringLiteral("OK")
                                                                                         : buttons.first()));
        return 0;
    }
};

KSConsoleAlertPanel gConsolePanel;
KSAlertPanel* gInstalled = nullptr;

} // namespace

KSAlertPanel& KSAlertPanel::shared() { return gInstalled ? *gInstalled : gConsolePanel; }

void KSAlertPanel::install(KSAlertPanel* panel) { gInstalled = panel; }

QString KSAlertPanel::run(const QString& title, const QString& message, const QStringList& buttons)
{
    const QStringList named = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    // Messages carry the server's words (replies, names): every panel gets them printable and
    // without the user's secrets. Titles and buttons stay on one line. The answer is the
    // button as the caller named it.
    QStringList shown;
    for (const QString& button : named)
        shown.append(printable(button, KSPrintableText::LineBreaks::Escaped));
    const int index = shared().runAlert(printable(title, KSPrintableText::LineBreaks::Escaped),
                                        printable(message, KSPrintableText::LineBreaks::Kept), shown);
    return (index >= 0 && index < named.size()) ? named.at(index) : named.first();
}

QString KSAlertPanel::printable(const QString& text, KSPrintableText::LineBreaks lineBreaks)
{
    return KSPrintableText::from(KSLog::redact(text), lineBreaks);
}
