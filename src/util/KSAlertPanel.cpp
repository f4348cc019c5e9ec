#include "util/KSAlertPanel.h"

#include "util/KSLog.h"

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
    const QStringList shown = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    const int index = shared().runAlert(title, message, shown);
    return (index >= 0 && index < shown.size()) ? shown.at(index) : shown.first();
}
