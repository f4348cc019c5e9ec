/*
 * Answers message boxes from inside their own event loop to check which index runAlert returns.
 * runAlert does not return before the box is closed, so each test first queues a zero-delay timer
 * and then makes the call, whose loop runs the timer. The timer looks for a visible QMessageBox,
 * clicks a button or sends a key, and queues itself again while no box is up.
 */
#include "ui/KSWidgetAlertPanel.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Presses the button of the given title in the next message box that opens, after noting
// the message it shows and whether any of its labels reads markup.
void pressWhenShown(const QString& title, QString* shownText, bool* markupShown = nullptr)
{
    // The pointers are written to when the timer fires, so what they point to must live until
    // runAlert has returned.
    QTimer::singleShot(0, [title, shownText, markupShown] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            *shownText = box->informativeText();
            if (markupShown) {
                *markupShown = false;
                // A label counts as markup unless its format is explicitly plain text, because
                // Qt's automatic format would render the tags too.
                for (QLabel* label : box->findChildren<QLabel*>())
                    if (label->text().contains(QLatin1Char('<')) && label->textFormat() != Qt::PlainText)
                        *markupShown = true;
            }
            // The title must equal the button's text exactly; without a match nothing is pressed
            // and the box stays open.
            for (QAbstractButton* button : box->buttons())
                if (button->text() == title)
                    button->click();
            return;
        }
        pressWhenShown(title, shownText, markupShown);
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
    // Without any titles the panel offers a single OK, which answers 0.
    const Case cases[] = {
        {{}, QStringLiteral("OK"), 0},
        {{QStringLiteral("Replace"), QStringLiteral("Cancel")}, QStringLiteral("Cancel"), 1},
        {{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Stop")}, QStringLiteral("No"), 1},
    };
    KSWidgetAlertPanel panel;
    for (const Case& c : cases) {
        QString shown;
        // Starts as true, so the check below passes only if the timer found the box and cleared
        // it.
        bool markup = true;
        pressWhenShown(c.press, &shown, &markup);
        const QString message = QStringLiteral("<a href=\"http://x\"><b>%1</b></a> is in use").arg(c.press);
        EXPECT_EQ(panel.runAlert(QStringLiteral("Alert"), message, c.buttons), c.expected) << c.press.toStdString();
        EXPECT_EQ(shown, message);
        EXPECT_FALSE(markup) << "a message is shown as plain text, never as markup";
    }
}

namespace {

// Sends a key to the next message box that opens.
void keyWhenShown(Qt::Key key)
{
    QTimer::singleShot(0, [key] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                // The key goes to the box and not to a button, so the box itself decides which
                // button Return or Escape means.
                QTest::keyClick(box, key);
                return;
            }
        }
        keyWhenShown(key);
    });
}

} // namespace

TEST(KSWidgetAlertPanel, ReturnPressesTheFirstButtonAndEscapeCancelOrTheLast)
{
    KSWidgetAlertPanel panel;
    const QStringList buttons = {QStringLiteral("Quit"), QStringLiteral("Continue")};
    keyWhenShown(Qt::Key_Return);
    EXPECT_EQ(panel.runAlert(QStringLiteral("Alert"), QStringLiteral("You are running as root!"), buttons), 0);
    keyWhenShown(Qt::Key_Escape);
    EXPECT_EQ(panel.runAlert(QStringLiteral("Alert"), QStringLiteral("You are running as root!"), buttons), 1);
    const QStringList three = {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Stop")};
    keyWhenShown(Qt::Key_Escape);
    // With no Cancel among three buttons Escape answers the last, index 2.
    EXPECT_EQ(panel.runAlert(QStringLiteral("Alert"), QStringLiteral("Go on?"), three), 2);

    // A question whose default is Cancel: Return and Escape both cancel, never destroy.
    const QStringList cancelFirst = {QStringLiteral("Cancel"), QStringLiteral("Destroy")};
    // Escape must give 0 here although the last button is index 1: a button titled Cancel goes
    // before the last one.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        keyWhenShown(key);
        EXPECT_EQ(panel.runAlert(QStringLiteral("Kestrel"), QStringLiteral("Destroy it?"), cancelFirst), 0) << key;
    }
}
