/*
 * Ties a manager's controls to Qt widgets in both directions. The add methods create a widget,
 * connect its edit signal to the manager's controlChanged and bind it to its key; refresh walks
 * those bindings and copies values and enabled states back. The flag m_refreshing separates the
 * two directions, so a value written by refresh is not handed back as an edit. Rows appear in the
 * order of the calls, and finish comes last because it adds the stretch and fills the widgets.
 */
#include "ui/KSPrefPage.h"

#include "model/KSPrefManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

KSPrefPage::KSPrefPage(KSPrefManager& manager, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_layout(new QVBoxLayout(this))
{
    // The widgets are updated before the signal goes out, so a slot of managerChanged finds a page
    // that already matches the manager.
    m_manager.setObserver([this] {
        refresh();
        Q_EMIT managerChanged();
    });
}

// The observer captures this page, so it must not outlast it. The manager has to be alive still
// for this call.
KSPrefPage::~KSPrefPage() { m_manager.setObserver(nullptr); }

QGroupBox* KSPrefPage::addGroup(const QString& title)
{
    auto* group = new QGroupBox(title, this);
    m_form = new QFormLayout(group);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_layout->addWidget(group);
    return group;
}

QFormLayout* KSPrefPage::form()
{
    if (!m_form) {
        m_form = new QFormLayout;
        m_layout->addLayout(m_form);
    }
    return m_form;
}

QCheckBox* KSPrefPage::addSwitch(const QString& key, const QString& title)
{
    if (!m_manager.hasControl(key))
        return nullptr;
    auto* box = new QCheckBox(title, this);
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
        if (!m_refreshing)
            m_manager.controlChanged(key, on);
    });
    form()->addRow(box);
    bind(key, box);
    return box;
}

QLineEdit* KSPrefPage::addField(const QString& key, const QString& title, bool numeric)
{
    if (!m_manager.hasControl(key))
        return nullptr;
    auto* field = new QLineEdit(this);
    if (numeric) {
        // Accepts an empty text or up to nine digits, so the largest entry, 999999999, still fits
        // a 32-bit int.
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), field));
        field->setMaximumWidth(90);
    }
    connect(field, &QLineEdit::textEdited, this, [this, key](const QString& text) {
        if (!m_refreshing)
            m_manager.controlChanged(key, text);
    });
    form()->addRow(title, field);
    bind(key, field);
    return field;
}

QPlainTextEdit* KSPrefPage::addTextArea(const QString& key, const QString& title)
{
    if (!m_manager.hasControl(key))
        return nullptr;
    auto* area = new QPlainTextEdit(this);
    area->setTabChangesFocus(true);
    area->setFixedHeight(area->fontMetrics().lineSpacing() * 4 + 12);
    connect(area, &QPlainTextEdit::textChanged, this, [this, key, area] {
        if (!m_refreshing)
            m_manager.controlChanged(key, area->toPlainText());
    });
    form()->addRow(title, area);
    bind(key, area);
    return area;
}

QComboBox* KSPrefPage::addList(const QString& key, const QString& title, const QList<QPair<int, QString>>& items)
{
    if (!m_manager.hasControl(key))
        return nullptr;
    auto* list = new QComboBox(this);
    for (const auto& [tag, text] : items)
        list->addItem(text, tag);
    connect(list, &QComboBox::activated, this, [this, key, list](int index) {
        if (!m_refreshing && index >= 0)
            m_manager.controlChanged(key, list->itemData(index).toInt());
    });
    form()->addRow(title, list);
    bind(key, list);
    return list;
}

QComboBox* KSPrefPage::addList(const QString& key, const QString& title, const QStringList& items)
{
    QList<QPair<int, QString>> tagged;
    for (int i = 0; i < items.size(); ++i)
        tagged.append({i, items[i]});
    return addList(key, title, tagged);
}

void KSPrefPage::finish()
{
    m_layout->addStretch(1);
    refresh();
}

void KSPrefPage::bind(const QString& key, QWidget* widget)
{
    widget->setObjectName(key);
    m_bindings.append({key, widget});
}

void KSPrefPage::refresh()
{
    // setChecked and setPlainText emit the same signals as a user's edit; the flag makes the
    // handlers ignore them.
    m_refreshing = true;
    for (const auto& [key, widget] : std::as_const(m_bindings)) {
        const QVariant value = m_manager.control(key);
        widget->setEnabled(m_manager.isControlEnabled(key));
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            box->setChecked(value.toBool());
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // setText moves the cursor to the end, so equal text is left alone; otherwise a
            // refresh while the user types in mid-text would make the cursor jump.
            if (field->text() != value.toString())
                field->setText(value.toString());
        } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
            if (area->toPlainText() != value.toString())
                area->setPlainText(value.toString());
        } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
            // Looks up the tag, not the index: with tags 10 and 20, the value 20 selects index 1.
            // An unknown tag gives -1, which leaves nothing chosen.
            list->setCurrentIndex(list->findData(value.toInt()));
        }
    }
    m_refreshing = false;
}
