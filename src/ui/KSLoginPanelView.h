#pragma once

#include <QString>
#include <QStringList>

// The login panel's window as its logic (KSLoginPanel) sees it: fields, switches, buttons and
// the protocol choice, named by their roles. The widget window implements it; the logic's
// tests use a plain stand-in. Main thread only.
class KSLoginPanelView {
public:
    enum class Field { Host, User, Password, Account, Directory };
    enum class Switch { Passive, HomeOnly, SavePassword };

    virtual ~KSLoginPanelView() = default;

    // The text of a field. Password names whichever password field is in the panel (the
    // hidden one, or the visible one for anonymous FTP); the other keeps its own text.
    virtual QString text(Field field) const = 0;
    virtual void setText(Field field, const QString& text) = 0;
    virtual bool isOn(Switch which) const = 0;
    virtual void setOn(Switch which, bool on) = 0;
    virtual void setSwitchEnabled(Switch which, bool enabled) = 0;
    // The account field: enabled with a white background, or disabled and grey.
    virtual void setAccountEnabled(bool enabled) = 0;
    // The login and edit-preferences buttons.
    virtual void setLoginButtonsEnabled(bool enabled) = 0;

    virtual void setProtocols(const QStringList& protocols) = 0;
    virtual QString protocol() const = 0;
    // Selects the protocol when the choice offers it.
    virtual void selectProtocol(const QString& protocol) = 0;

    // Puts the visible password field in place of the hidden one (true) or back.
    virtual void setPasswordVisible(bool visible) = 0;
    // The box with the skip and cancel buttons of the automatic logins.
    virtual void setAutoLoginBoxShown(bool shown) = 0;
    // The entries of the list of known connections: its title entry first, then one per
    // saved connection.
    virtual void setKnownConnections(const QStringList& titles) = 0;

    virtual void showInFront() = 0;
    virtual void miniaturize() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMiniaturized() const = 0;
    // Ends the editing of the field being typed in, so its text counts.
    virtual void endEditing() = 0;
    // Moves the keyboard focus to the field and selects its text.
    virtual void focus(Field field) = 0;
    virtual void focusLoginButton() = 0;

    // Runs the panel asking for the SSH client's path, modally: 1 when "Set" was pressed
    // (path holds the typed text), 2 for "Cancel".
    virtual int runSSHClientPanel(QString* path) = 0;
    // Opens a help page with the desktop's viewer.
    virtual void openHelpPage(const QString& path) {}
};
