#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class KSPrefManager;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

// A preference page: the widgets of a KSPrefManager's controls, laid out by the program in
// groups of labelled rows. Each widget is named after its control (findChild by key); it
// shows the control's value and enabled state whenever the manager changes, and hands every
// edit back to the manager. A row is added only when the manager has the control.
class KSPrefPage : public QWidget {
    Q_OBJECT
public:
    explicit KSPrefPage(KSPrefManager& manager, QWidget* parent = nullptr);
    ~KSPrefPage() override;

    KSPrefManager& manager() const { return m_manager; }

    // Starts a titled group; the rows that follow go into it.
    QGroupBox* addGroup(const QString& title);
    QCheckBox* addSwitch(const QString& key, const QString& title);
    // A text field; a numeric one accepts digits only.
    QLineEdit* addField(const QString& key, const QString& title, bool numeric = false);
    // A field of several lines.
    QPlainTextEdit* addTextArea(const QString& key, const QString& title);
    // A list whose items carry tags; the control's value is the chosen item's tag.
    QComboBox* addList(const QString& key, const QString& title, const QList<QPair<int, QString>>& items);
    // A list whose items' tags are their indexes.
    QComboBox* addList(const QString& key, const QString& title, const QStringList& items);
    // Ends the page (a stretch below the last group).
    void finish();

    // Shows the manager's controls.
    void refresh();

Q_SIGNALS:
    // The manager changed (values, enabled states or the set button).
    void managerChanged();

private:
    QFormLayout* form();
    void bind(const QString& key, QWidget* widget);

    KSPrefManager& m_manager;
    QVBoxLayout* m_layout;
    QFormLayout* m_form = nullptr;
    QList<QPair<QString, QWidget*>> m_bindings;
    bool m_refreshing = false;
};
