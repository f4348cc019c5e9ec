#include "ui/KSWidgetAlertPanel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Presses the button of the given title in the next message box that opens.
void pressWhenShown(const QString& title, QString* shownText)
{
    QTimer::singleShot(0, [title, shownText] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            *shownText = box->informativeText();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == title)
                    button->click();
            return;
        }
        pressWhenShown(title, shownText);
    });
}

} // namespace

TEST(KSWidgetAlertPanel, AnswersThePressedButtonsIndexAndShowsTheMessageAsPlainText)
{
    struct Case {
        QStringList buttons;
        QString press;
        int expected;
    };
    const Case cases[] = {
        {{}, QStringLiteral("OK"), 0},
        {{QStringLiteral("Replace"), QStringLiteral("Cancel")}, QStringLiteral("Cancel"), 1},
        {{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Stop")}, QStringLiteral("No"), 1},
    };
    KSWidgetAlertPanel panel;
    for (const Case& c : cases) {
        QString shown;
        pressWhenShown(c.press, &shown);
        const QString message = QStringLiteral("<b>%1</b> is in use").arg(c.press);
        EXPECT_EQ(panel.runAlert(QStringLiteral("Alert"), message, c.buttons), c.expected) << c.press.toStdString();
        EXPECT_EQ(shown, message);
    }
}
