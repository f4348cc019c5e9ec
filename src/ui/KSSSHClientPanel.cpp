/*
 * Lays out a modal dialog with a path field and three buttons, and ends it with a result code of
 * its own for Set and for Cancel. The path is not checked here; the caller reads it from the
 * field.
 */
#include "ui/KSSSHClientPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

KSSSHClientPanel::KSSSHClientPanel(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("SSH Client"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("No SSH client program was found. Where is it?"), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    m_path = new QLineEdit(this);
    m_path->setPlaceholderText(QStringLiteral("/usr/bin/ssh"));
    layout->addWidget(m_path);
    auto* buttons = new QHBoxLayout;
    m_help = new QPushButton(QStringLiteral("Help"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_set = new QPushButton(QStringLiteral("Set"), this);
    m_set->setDefault(true);
    buttons->addWidget(m_help);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_set);
    layout->addLayout(buttons);
    // Escape or closing the window gives QDialog's result 0 instead, so a caller should compare
    // with SetCode. Help leaves the dialog open.
    connect(m_set, &QPushButton::clicked, this, [this] { done(SetCode); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(CancelCode); });
    connect(m_help, &QPushButton::clicked, this, &KSSSHClientPanel::helpRequested);
}
