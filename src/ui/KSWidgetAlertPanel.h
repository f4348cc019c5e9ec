#pragma once

#include "util/KSAlertPanel.h"

class QWidget;

// The core's alerts as application-modal message boxes: the first button is the default
// and answers Return, the last of two or more answers Escape.
class KSWidgetAlertPanel final : public KSAlertPanel {
public:
    explicit KSWidgetAlertPanel(QWidget* parent = nullptr) : parent_(parent) {}

    int runAlert(const QString& title, const QString& message, const QStringList& buttons) override;
    void beep() override;

private:
    QWidget* parent_;
};
