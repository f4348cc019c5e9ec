/*
 * Builds the login form from plain Qt widgets and connects it both ways with a logic object. User
 * actions travel from widget signals through small lambdas to m_logic, and the logic answers
 * through the view methods, which change the widgets. Every report tests m_logic first, so the
 * window also works before a logic is set and while it is being destroyed. The two password fields
 * share one place in a stack, and the page on top decides which of them text, focus and tab order
 * refer to.
 */
#include "ui/KSLoginPanelWindow.h"

#include "ui/KSLoginPanel.h"
#include "ui/KSSSHClientPanel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace {

// A pop-up list that runs a call just before its list opens.
class KSPopupBeforeShowing final : public QComboBox {
public:
    KSPopupBeforeShowing(QWidget* parent, std::function<void()> beforeShowing)
        : QComboBox(parent)
        , m_beforeShowing(std::move(beforeShowing))
    {
    }
    void showPopup() override
    {
        // The call runs before the base class opens the list, so entries it replaces are already
        // the new ones when the list appears. An empty function is skipped, because calling it
        // would throw.
        if (m_beforeShowing)
            m_beforeShowing();
        QComboBox::showPopup();
    }

private:
    std::function<void()> m_beforeShowing;
};

} // namespace

KSLoginPanelWindow::KSLoginPanelWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Login"));
    setObjectName(QStringLiteral("loginPanel"));

    m_protocol = new QComboBox(this);
    m_host = new QLineEdit(this);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_visiblePassword = new QLineEdit(this);
    // Both password fields stay alive in the stack, each with its own text. The page added first
    // becomes the current one, so the panel starts with the hidden field.
    m_passwordStack = new QStackedWidget(this);
    m_passwordStack->addWidget(m_password);
    m_passwordStack->addWidget(m_visiblePassword);
    // The stack takes over the size policy and height of a single line edit, so the password row
    // lines up with the other rows of the form.
    m_passwordStack->setSizePolicy(m_password->sizePolicy());
    m_passwordStack->setFixedHeight(m_password->sizeHint().height());
    m_account = new QLineEdit(this);
    m_directory = new QLineEdit(this);
    m_directory->setPlaceholderText(QStringLiteral("the home folder"));
    for (QLineEdit* edit : {m_host, m_user, m_password, m_visiblePassword, m_account, m_directory})
        edit->setMinimumWidth(260);

    m_passive = new QCheckBox(QStringLiteral("Passive connection"), this);
    m_homeOnly = new QCheckBox(QStringLiteral("Home folder only"), this);
    m_savePassword = new QCheckBox(QStringLiteral("Save password"), this);
    // The list of known connections is read again each time it opens.
    m_known = new KSPopupBeforeShowing(this, [this] {
        if (m_logic)
            m_logic->reloadKnownConnections();
    });
    m_editPrefs = new QPushButton(QStringLiteral("Preferences\u2026"), this);
    m_login = new QPushButton(QStringLiteral("Log In"), this);
    // Outside a QDialog, Qt does not pass Return from other widgets to a default button. These
    // flags make Return press the button while it has the focus; the fields connect returnPressed
    // themselves further down.
    m_login->setDefault(true);
    m_login->setAutoDefault(true);

    m_autoBox = new QGroupBox(QStringLiteral("Automatic login"), this);
    m_skipAuto = new QPushButton(QStringLiteral("Skip"), m_autoBox);
    m_cancelAuto = new QPushButton(QStringLiteral("Cancel All"), m_autoBox);
    auto* autoLayout = new QHBoxLayout(m_autoBox);
    autoLayout->addWidget(m_skipAuto);
    autoLayout->addWidget(m_cancelAuto);
    autoLayout->addStretch();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Protocol:"), m_protocol);
    form->addRow(QStringLiteral("Host:"), m_host);
    form->addRow(QStringLiteral("User:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_passwordStack);
    form->addRow(QStringLiteral("Account:"), m_account);
    form->addRow(QStringLiteral("Directory:"), m_directory);

    auto* switches = new QVBoxLayout;
    switches->addWidget(m_passive);
    switches->addWidget(m_homeOnly);
    switches->addWidget(m_savePassword);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_known, 1);
    buttons->addWidget(m_editPrefs);
    buttons->addWidget(m_login);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_autoBox);
    layout->addLayout(form);
    layout->addLayout(switches);
    layout->addLayout(buttons);
    // The window always takes the size its layout asks for, so it grows and shrinks when the
    // automatic-login box is shown or hidden, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(m_protocol, m_host);
    setTabOrder(m_host, m_user);
    setTabOrderForPassword();

    // Builds a slot for one field role. The role is captured by value, because the slot outlives
    // the loop that connects it.
    const auto fieldChanged = [this](Field which) {
        return [this, which](const QString&) {
            if (m_logic)
                m_logic->controlTextDidChange(which);
        };
    };
    const auto fieldLeft = [this](Field which) {
        return [this, which] {
            if (m_logic)
                m_logic->controlTextDidEndEditing(which);
        };
    };
    // Both password fields report as Field::Password, so the logic need not know which one is
    // being typed in.
    const struct {
        QLineEdit* edit;
        Field role;
    } roles[] = {{m_host, Field::Host},         {m_user, Field::User},
                 {m_password, Field::Password}, {m_visiblePassword, Field::Password},
                 {m_account, Field::Account},   {m_directory, Field::Directory}};
    for (const auto& role : roles) {
        // textEdited is sent for the user's typing only, not for setText(). The logic can
        // therefore fill fields without being called back for its own changes.
        connect(role.edit, &QLineEdit::textEdited, this, fieldChanged(role.role));
        connect(role.edit, &QLineEdit::editingFinished, this, fieldLeft(role.role));
    }
    // Return in the host or user field goes on to the next field (which ends its editing
    // and fills the panel from a saved document); in the others it logs in, as the button
    // does, also when the button is not enabled (SSH needs no user name).
    for (QLineEdit* edit : {m_host, m_user})
        connect(edit, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    for (QLineEdit* edit : {m_password, m_visiblePassword, m_account, m_directory})
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (m_logic)
                m_logic->login();
        });
    // activated is sent only when the user picks an entry. A protocol set through selectProtocol()
    // does not come back to the logic as a change.
    connect(m_protocol, &QComboBox::activated, this, [this](int) {
        if (m_logic)
            m_logic->protocolChanged();
    });
    connect(m_known, &QComboBox::activated, this, [this](int index) {
        // The list returns to its title entry at once, so it works as a menu and keeps no
        // selection. The chosen number survives in index: picking the third entry resets the list
        // to 0 and still reports 2.
        m_known->setCurrentIndex(0);
        if (m_logic)
            m_logic->knownConnectionChosen(index);
    });
    connect(m_login, &QPushButton::clicked, this, [this] {
        if (m_logic)
            m_logic->login();
    });
    connect(m_editPrefs, &QPushButton::clicked, this, [this] {
        if (m_logic)
            m_logic->openLoginConnectionPrefs();
    });
    connect(m_skipAuto, &QPushButton::clicked, this, [this] {
        if (m_logic)
            m_logic->skipAutoLogin();
    });
    connect(m_cancelAuto, &QPushButton::clicked, this, [this] {
        if (m_logic)
            m_logic->cancelAutoLogin();
    });
}

KSLoginPanelWindow::~KSLoginPanelWindow()
{
    // Closing the window moves the focus and ends the editing of a field: nothing reports
    // to a logic that may be gone already.
    m_logic = nullptr;
}

QLineEdit* KSLoginPanelWindow::field(Field which) const
{
    switch (which) {
    case Field::Host:
        return m_host;
    case Field::User:
        return m_user;
    case Field::Password:
        // The answer depends on the page shown at the moment of the call. Text set for Password
        // goes into that field alone, so a caller that wants the other field must call
        // setPasswordVisible() first.
        return isPasswordVisible() ? m_visiblePassword : m_password;
    case Field::Account:
        return m_account;
    case Field::Directory:
        return m_directory;
    }
    // Reached only with a value outside the enumeration; it keeps the result from ever being null,
    // which the callers rely on.
    return m_host;
}

QCheckBox* KSLoginPanelWindow::switchButton(Switch which) const
{
    switch (which) {
    case Switch::Passive:
        return m_passive;
    case Switch::HomeOnly:
        return m_homeOnly;
    case Switch::SavePassword:
        return m_savePassword;
    }
    return m_passive;
}

QString KSLoginPanelWindow::text(Field which) const { return field(which)->text(); }

void KSLoginPanelWindow::setText(Field which, const QString& text) { field(which)->setText(text); }

bool KSLoginPanelWindow::isOn(Switch which) const { return switchButton(which)->isChecked(); }

void KSLoginPanelWindow::setOn(Switch which, bool on) { switchButton(which)->setChecked(on); }

void KSLoginPanelWindow::setSwitchEnabled(Switch which, bool enabled) { switchButton(which)->setEnabled(enabled); }

void KSLoginPanelWindow::setAccountEnabled(bool enabled)
{
    m_account->setEnabled(enabled);
    QPalette palette = m_account->palette();
    // The background is set for both states, since a colour put into the palette stays there until
    // it is replaced. Enabling the field must therefore write white back over the grey.
    palette.setColor(QPalette::Base, enabled ? QColor(Qt::white) : QColor(0xd8, 0xd8, 0xd8));
    m_account->setPalette(palette);
}

void KSLoginPanelWindow::setLoginButtonsEnabled(bool enabled)
{
    m_login->setEnabled(enabled);
    m_editPrefs->setEnabled(enabled);
}

void KSLoginPanelWindow::setProtocols(const QStringList& protocols)
{
    // clear() loses the choice, so it is remembered and selected again by name. If the new list
    // lacks it, the first entry stays current, as Qt selects that one when an empty list is
    // filled.
    const QString chosen = m_protocol->currentText();
    m_protocol->clear();
    m_protocol->addItems(protocols);
    selectProtocol(chosen);
}

QString KSLoginPanelWindow::protocol() const { return m_protocol->currentText(); }

void KSLoginPanelWindow::selectProtocol(const QString& protocol)
{
    const int index = m_protocol->findText(protocol);
    // findText() answers -1 for an unknown name, and the present choice then stays. Without this
    // test, setCurrentIndex(-1) would leave the list with nothing selected.
    if (index >= 0)
        m_protocol->setCurrentIndex(index);
}

bool KSLoginPanelWindow::isPasswordVisible() const { return m_passwordStack->currentWidget() == m_visiblePassword; }

void KSLoginPanelWindow::setPasswordVisible(bool visible)
{
    if (visible == isPasswordVisible())
        return;
    // Read before the switch, because a page that gets hidden cannot keep the keyboard focus. It
    // is then handed to the new page, so the user can go on typing; the text is not copied across.
    const bool hadFocus = m_passwordStack->currentWidget()->hasFocus();
    m_passwordStack->setCurrentWidget(visible ? m_visiblePassword : m_password);
    setTabOrderForPassword();
    if (hadFocus)
        m_passwordStack->currentWidget()->setFocus();
}

void KSLoginPanelWindow::setTabOrderForPassword()
{
    // Links user, password, account and directory again around the field now in the panel. After a
    // swap this must run once the stack has changed, since field() looks at its current page.
    QLineEdit* current = field(Field::Password);
    setTabOrder(m_user, current);
    setTabOrder(current, m_account);
    setTabOrder(m_account, m_directory);
}

void KSLoginPanelWindow::setAutoLoginBoxShown(bool shown)
{
    m_autoBox->setVisible(shown);
    // Without the box the protocol choice is followed by the host field.
    setTabOrder(m_protocol, m_host);
}

void KSLoginPanelWindow::setKnownConnections(const QStringList& titles)
{
    m_known->clear();
    m_known->addItems(titles);
    m_known->setCurrentIndex(0);
}

void KSLoginPanelWindow::showInFront()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void KSLoginPanelWindow::miniaturize()
{
    // showMinimized() would also bring up a hidden window, so it is left alone. The state change
    // reaches changeEvent(), so the logic hears windowWillMiniaturize() for its own calls too.
    if (isVisible())
        showMinimized();
}

void KSLoginPanelWindow::focus(Field which)
{
    QLineEdit* edit = field(which);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void KSLoginPanelWindow::focusLoginButton() { m_login->setFocus(Qt::OtherFocusReason); }

int KSLoginPanelWindow::runSSHClientPanel(QString* path)
{
    // Kept in a member, so that sshClientPanel() can hand the panel out while exec() runs its own
    // event loop.
    m_sshPanel = std::make_unique<KSSSHClientPanel>(this);
    connect(m_sshPanel.get(), &KSSSHClientPanel::helpRequested, this, [this] {
        if (m_logic)
            m_logic->getSSHHelp();
    });
    const int code = m_sshPanel->exec();
    // The text is copied whatever button ended the panel, so the caller has to look at the code
    // before using the path. It must be read before the reset below destroys the field.
    if (path)
        *path = m_sshPanel->pathField()->text();
    m_sshPanel.reset();
    return code;
}

void KSLoginPanelWindow::openHelpPage(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void KSLoginPanelWindow::closeEvent(QCloseEvent* event)
{
    // Without a logic the window simply closes. With one, the question also serves as the notice
    // that the window is closing, and the answer false keeps it open.
    if (m_logic && !m_logic->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void KSLoginPanelWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // This event comes for every change of state, also for restoring or maximizing. isMinimized()
    // lets only the step into the minimized state through, whether the user or miniaturize()
    // caused it.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_logic)
        m_logic->windowWillMiniaturize();
}
