#pragma once

#include "ui/KSLoginPanelView.h"

#include <QWidget>

#include <memory>

class KSLoginPanel;
class KSSSHClientPanel;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The login panel's window, laid out by the program: protocol, host, user, password (a
// hidden field, or a visible one for anonymous FTP), account, initial directory, the passive,
// home-only and save-password switches, the known connections, the edit-preferences and
// login buttons, and the automatic-login box with its skip and cancel buttons. Every
// decision is its logic's (KSLoginPanel): the window shows and reports. Main thread only.
class KSLoginPanelWindow : public QWidget, public KSLoginPanelView {
    Q_OBJECT
public:
    explicit KSLoginPanelWindow(QWidget* parent = nullptr);
    ~KSLoginPanelWindow() override;

    // The logic the window reports to (not owned).
    void setLogic(KSLoginPanel* logic) { m_logic = logic; }

    // --- KSLoginPanelView ------------------------------------------------------------
    QString text(Field field) const override;
    void setText(Field field, const QString& text) override;
    bool isOn(Switch which) const override;
    void setOn(Switch which, bool on) override;
    void setSwitchEnabled(Switch which, bool enabled) override;
    void setAccountEnabled(bool enabled) override;
    void setLoginButtonsEnabled(bool enabled) override;
    void setProtocols(const QStringList& protocols) override;
    QString protocol() const override;
    void selectProtocol(const QString& protocol) override;
    void setPasswordVisible(bool visible) override;
    void setAutoLoginBoxShown(bool shown) override;
    void setKnownConnections(const QStringList& titles) override;
    void showInFront() override;
    void miniaturize() override;
    void hide() override { QWidget::hide(); }
    bool isVisible() const override { return QWidget::isVisible(); }
    bool isMiniaturized() const override { return isMinimized(); }
    void endEditing() override {}
    void focus(Field field) override;
    void focusLoginButton() override;
    int runSSHClientPanel(QString* path) override;
    void openHelpPage(const QString& path) override;

    // --- The controls, for the program's menus and the tests --------------------------
    QLineEdit* field(Field field) const;
    // The hidden and the visible password fields (one of them is in the panel).
    QLineEdit* hiddenPasswordField() const { return m_password; }
    QLineEdit* visiblePasswordField() const { return m_visiblePassword; }
    bool isPasswordVisible() const;
    QCheckBox* switchButton(Switch which) const;
    QComboBox* protocolPopup() const { return m_protocol; }
    QComboBox* knownConnectionsPopup() const { return m_known; }
    QPushButton* loginButton() const { return m_login; }
    QPushButton* editPrefsButton() const { return m_editPrefs; }
    QPushButton* skipAutoButton() const { return m_skipAuto; }
    QPushButton* cancelAutoButton() const { return m_cancelAuto; }
    QGroupBox* autoLoginBox() const { return m_autoBox; }
    // The SSH client panel while it runs (null otherwise).
    KSSSHClientPanel* sshClientPanel() const { return m_sshPanel.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setTabOrderForPassword();

    KSLoginPanel* m_logic = nullptr;
    QComboBox* m_protocol = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_user = nullptr;
    QStackedWidget* m_passwordStack = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_visiblePassword = nullptr;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_directory = nullptr;
    QCheckBox* m_passive = nullptr;
    QCheckBox* m_homeOnly = nullptr;
    QCheckBox* m_savePassword = nullptr;
    QComboBox* m_known = nullptr;
    QPushButton* m_editPrefs = nullptr;
    QPushButton* m_login = nullptr;
    QGroupBox* m_autoBox = nullptr;
    QPushButton* m_skipAuto = nullptr;
    QPushButton* m_cancelAuto = nullptr;
    std::unique_ptr<KSSSHClientPanel> m_sshPanel;
};
