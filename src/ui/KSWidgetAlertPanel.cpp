#include "ui/KSWidgetAlertPanel.h"

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

int KSWidgetAlertPanel::runAlert(const QString& title, const QString& message, const QStringList& buttons)
{
    const QStringList shown = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    QMessageBox box(parent_);
    box.setWindowTitle(title);
    box.setText(title);
    // Message texts often carry server or file names: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(message);
    // The message box reads its informative text as markup when it looks like some, and
    // opens links in it: a name such as "<a href=...>" from a server would become one.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    box.setIcon(title.contains(QStringLiteral("Error")) ? QMessageBox::Warning : QMessageBox::Information);
    QList<QPushButton*> pushButtons;
    for (const QString& name : shown)
        pushButtons.append(box.addButton(name, QMessageBox::ActionRole));
    box.setDefaultButton(pushButtons.first());
    // Escape cancels: the button named so wherever it stands (a question whose default is
    // Cancel puts it first), else the last one.
    if (pushButtons.size() > 1) {
        const qsizetype cancel = shown.indexOf(QStringLiteral("Cancel"));
        box.setEscapeButton(pushButtons.at(cancel >= 0 ? cancel : pushButtons.size() - 1));
    }
    box.exec();
    const qsizetype index = pushButtons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    return index < 0 ? 0 : int(index);
}

void KSWidgetAlertPanel::beep() { QApplication::beep(); }
