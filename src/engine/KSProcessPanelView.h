#pragma once

#include <QString>
#include <QStringList>

// What the process panel's window shows, as the registry drives it. The GUI implements it
// with the panel window; this base class is the headless panel: it shows nothing and cannot
// ask, so every question answers 0 ("not confirmed"). Main thread only.
class KSProcessPanelView {
public:
    // The panel's part for the selected entry.
    struct Selection {
        // The question when one is asked, else the entry's long title.
        QString infoText;
        // The four answer buttons' titles; an empty title hides its button.
        QStringList buttons = {QString(), QString(), QString(), QString()};
        bool showRepeatSwitch = false;
        bool showKillButton = false;
        bool showProgress = false;
    };

    virtual ~KSProcessPanelView() = default;

    // The list: one short title per entry, and the selected row (-1: none).
    virtual void showEntries(const QStringList& titles, int selectedRow) {}
    virtual void showSelected(const Selection& selection) {}
    // The progress bar and text: percent -1 no progress, -2 indeterminate; total in bytes.
    virtual void setProgress(int percent, double total, const QString& text) {}
    // The kill button's image: "Kill_1" to "Kill_4".
    virtual void setKillImage(const QString& name) {}
    // Runs the panel modally for the question just shown (showSelected) and answers the
    // pressed button's number (1 to 4); closing the panel answers 1. repeatState starts
    // off and receives the apply-to-all switch's state when the switch is shown.
    virtual int runQuestion(bool* repeatState) { return 0; }
};
