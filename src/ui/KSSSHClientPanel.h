#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// The panel that asks for the path of the SSH client program when none is found in the
// usual places: a path field, "Set" (result 1), "Cancel" (result 2) and a help button.
class KSSSHClientPanel : public QDialog {
    Q_OBJECT
public:
    explicit KSSSHClientPanel(QWidget* parent = nullptr);

    QLineEdit* pathField() const { return m_path; }
    QPushButton* setButton() const { return m_set; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* helpButton() const { return m_help; }

    // The panel's result codes.
    static constexpr int SetCode = 1;
    static constexpr int CancelCode = 2;

Q_SIGNALS:
    void helpRequested();

private:
    QLineEdit* m_path = nullptr;
    QPushButton* m_set = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;
};
