#pragma once

#include "util/KSPrintableText.h"

#include <QString>
#include <QStringList>

// Modal alerts, as the core sees them: a title ("Alert", "Error", "Internal Error", ...),
// a message and up to three buttons, the first being the default. The GUI installs a
// QMessageBox implementation; tests install a scripted one; without either, alerts are
// written to the console and answered with the default button.
class KSAlertPanel {
public:
    virtual ~KSAlertPanel() = default;

    // Answers the index of the pressed button; 0 is the first (default) button. An empty
    // button list shows a single "OK".
    virtual int runAlert(const QString& title, const QString& message, const QStringList& buttons) = 0;
    virtual void beep() {}

    static KSAlertPanel& shared();
    // The panel is not owned; nullptr restores the console panel.
    static void install(KSAlertPanel* panel);

    // Shorthand: the text of the pressed button. The panel is given the texts without
    // registered secrets (KSLog::redact) and through KSPrintableText: the message keeps its
    // line breaks, title and buttons are one line each.
    static QString run(const QString& title, const QString& message, const QStringList& buttons = {});
    static QString printable(const QString& text, KSPrintableText::LineBreaks lineBreaks);
};
