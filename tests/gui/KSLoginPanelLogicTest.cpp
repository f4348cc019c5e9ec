// The login panel's logic without any widget: a plain stand-in view shows what it is told,
// which is all the logic needs.
#include "ui/KSLoginPanel.h"

#include "ui/KSLoginPanelView.h"
#include "util/KSResourceLocation.h"
#include "util/KSUserDefaults.h"

#include "support/KSScriptedAlertPanel.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Field = KSLoginPanelView::Field;
using Switch = KSLoginPanelView::Switch;

// Keeps what the panel sets in public members, so a test reads the outcome straight from them.
// Nothing here reacts by itself: a change shows up only because the panel called a setter.
class PlainView final : public KSLoginPanelView {
public:
    QString text(Field field) const override
    {
        // The password has two stores, picked by passwordVisible, and is not kept in texts. After
        // setText(Password, "pw") while hidden, setPasswordVisible(true) makes text(Password)
        // return the other, still empty store, so the panel has to move the value itself if it
        // wants to keep it.
        if (field == Field::Password)
            return passwordVisible ? visiblePassword : hiddenPassword;
        return texts.value(int(field));
    }
    void setText(Field field, const QString& text) override
    {
        if (field == Field::Password)
            (passwordVisible ? visiblePassword : hiddenPassword) = text;
        else
            texts.insert(int(field), text);
    }
    bool isOn(Switch which) const override { return switches.value(int(which)); }
    void setOn(Switch which, bool on) override { switches.insert(int(which), on); }
    void setSwitchEnabled(Switch, bool) override {}
    void setAccountEnabled(bool enabled) override { accountEnabled = enabled; }
    void setLoginButtonsEnabled(bool enabled) override { buttonsEnabled = enabled; }
    void setProtocols(const QStringList& list) override { protocols = list; }
    QString protocol() const override { return chosen; }
    void selectProtocol(const QString& protocol) override
    {
        // A protocol outside the list is ignored and the former choice stays, so setProtocols has
        // to come before selectProtocol for a choice to take effect.
        if (protocols.contains(protocol))
            chosen = protocol;
    }
    void setPasswordVisible(bool visible) override { passwordVisible = visible; }
    void setAutoLoginBoxShown(bool shown) override { autoBox = shown; }
    void setKnownConnections(const QStringList& titles) override { known = titles; }
    void showInFront() override
    {
        // Coming to the front also undoes miniaturizing, whereas hide() leaves the miniaturized
        // flag as it was.
        visible = true;
        miniaturized = false;
    }
    void miniaturize() override { miniaturized = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    void endEditing() override {}
    void focus(Field field) override { focused = field; }
    // An empty optional stands for the button, which has no Field value of its own.
    void focusLoginButton() override { focused.reset(); }
    int runSSHClientPanel(QString*) override { return 2; }
    void openHelpPage(const QString& path) override { helpPages.append(path); }

    QHash<int, QString> texts;
    QHash<int, bool> switches;
    QString hiddenPassword;
    QString visiblePassword;
    bool passwordVisible = false;
    bool accountEnabled = false;
    bool buttonsEnabled = false;
    QStringList protocols;
    QString chosen;
    bool autoBox = false;
    QStringList known;
    bool visible = false;
    bool miniaturized = false;
    std::optional<Field> focused; // empty: the login button
    QStringList helpPages;
};

TEST(KSLoginPanelLogic, TheFocusGoesToTheFirstEmptyFieldElseToTheLoginButton)
{
    QTemporaryDir dir;
    // The defaults live in a file inside the temporary directory, so no stored setting of the
    // person running the test gets in. The directory is declared first and therefore outlives
    // them.
    KSUserDefaults defaults(dir.filePath("kestrel.conf"));
    defaults.registerDefaults({{"KSAnonymousPasswd", "guest@example.org"}});
    struct Case {
        const char* name;
        KSLoginValues values;
        std::optional<Field> focus;
    };
    const Case cases[] = {
        {"nothing but the protocol", {{}, {}, "pw", {}, "UNIX"}, Field::Host},
        {"a host: the local user is offered", {"srv1", {}, {}, {}, "UNIX"}, Field::Password},
        {"host and user", {"srv1", "bob", {}, {}, "UNIX"}, Field::Password},
        {"everything", {"srv1", "bob", "pw", {}, "UNIX"}, std::nullopt},
        {"anonymous FTP has its password", {"srv1", "anonymous", {}, {}, "FTP"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view and panel for each row, since both keep values that would otherwise leak into
        // the next one.
        PlainView view;
        KSLoginPanel panel(view, &defaults);
        // Set before runLoginPanel, because the view refuses a protocol that is not in its list.
        panel.setProtocols({"FTP", "UNIX"});
        panel.setLocalLoginName("alice");
        panel.runLoginPanel(c.values);
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(view.focused, c.focus);
        EXPECT_EQ(view.known, QStringList{"Connection List"});
        EXPECT_EQ(view.accountEnabled, c.values.protocol == "FTP");
        // The expectation reads the view and not c.values: in row two the user is empty in the
        // values, yet the offered "alice" counts and the buttons are enabled.
        EXPECT_EQ(view.buttonsEnabled, !view.text(Field::Host).isEmpty() && !view.text(Field::User).isEmpty());
        if (c.values.user.isEmpty())
            EXPECT_EQ(view.text(Field::User), "alice");
    }
}

TEST(KSLoginPanelLogic, ALoginWithoutAConnectionHandlerChecksAndPutsThePanelAway)
{
    QTemporaryDir dir;
    KSUserDefaults defaults(dir.filePath("kestrel.conf"));
    PlainView view;
    KSLoginPanel panel(view, &defaults);
    panel.setProtocols({"FTP"});
    panel.setLocalHostName("workstation");
    panel.runLoginPanel(KSLoginValues{"srv1", "bob", "pw", {}, "FTP"});
    // Created before login(), so that an alert raised by one of the checks would be caught here.
    KSScriptedAlertPanel alerts;
    panel.login();
    EXPECT_TRUE(alerts.alerts.isEmpty());
    // setConnections was not called in this test, and the panel still finishes the login by
    // miniaturizing.
    EXPECT_TRUE(view.isMiniaturized());
    // The password reached the login dictionary as typed.
    EXPECT_EQ(panel.loginDictionary().value("remotePassword").toString(), "pw");
}

} // namespace

TEST(KSLoginPanelLogic, TheSSHHelpOpensTheProgramsSecureShellPage)
{
    QTemporaryDir dir;
    KSUserDefaults defaults(dir.filePath("kestrel.conf"));
    PlainView view;
    KSLoginPanel panel(view, &defaults);
    panel.getSSHHelp();
    EXPECT_TRUE(view.helpPages.isEmpty()) << "no help folder, no page";

    // The folder the program hands the panel: its resources' "HTMLDocs".
    panel.setHelpDirectory(KSResourceLocation::pathFor(QStringLiteral("HTMLDocs")));
    panel.getSSHHelp();
    // An assertion and not an expectation, because first() on an empty list is invalid. The count
    // of one also shows that the earlier call without a folder added nothing.
    ASSERT_EQ(view.helpPages.size(), 1);
    QFile page(view.helpPages.first());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << view.helpPages.first().toStdString();
    const QString text = QString::fromUtf8(page.readAll());
    // What an SSH connection needs: the client and where it is looked for, keys and the agent,
    // the host keys.
    for (const char* topic : {"/usr/bin/ssh", "SSHClientPath", "ssh-agent", "ssh-keygen", "known_hosts"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(topic))) << topic;
}
