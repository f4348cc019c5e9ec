#pragma once

// One run of the whole program in windows on Qt's offscreen platform, wired as main() wires
// it, for the tests that start the program, quit it and start it again.
#include "app/KSAppController.h"
#include "app/KSLoginConnector.h"
#include "app/KSProtocolRegistry.h"
#include "model/KSViewerFactory.h"
#include "ui/KSDisplayManager.h"
#include "ui/KSDisplayManagerFactory.h"
#include "ui/KSLoginPanel.h"
#include "ui/KSLoginPanelWindow.h"
#include "ui/KSViewerWindow.h"
#include "ui/KSWidgetAppWindows.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <optional>

// Sets an environment variable for the life of the object and puts the old value back.
class KSEnvironmentValue {
public:
    KSEnvironmentValue(const char* name, const QString& value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        qputenv(name, QFile::encodeName(value));
    }
    ~KSEnvironmentValue()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    KSEnvironmentValue(const KSEnvironmentValue&) = delete;
    KSEnvironmentValue& operator=(const KSEnvironmentValue&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

// One run of the program, wired as main() wires it: the windows with the login panel, the
// viewer factory, the controller with its settings file, and the login connector.
class KSProgramRun {
public:
    KSProgramRun(const QString& home, KSProtocolRegistry& registry)
        : defaults(home + QStringLiteral("/.config/kestrel/kestrel.conf")), controller(&defaults, &registry),
          connector(controller)
    {
        KSViewerFactory::install(&viewers);
        windows.setViewerWindowLookup([](KSViewerInterface& viewer) -> QWidget* {
            auto* manager = dynamic_cast<KSDisplayManager*>(&viewer);
            return manager ? manager->window() : nullptr;
        });
        controller.setResourceDirectory(QStringLiteral(KESTREL_RESOURCE_DIR));
        controller.setLoginUserName(QStringLiteral("tester"));
        controller.setTemporaryDirectoryParents({home + QStringLiteral("/.cache/kestrel")});
        controller.setAppWindows(&windows);
        KSLoginPanel& login = windows.loginPanel();
        login.setConnections(&connector);
        login.setLocalLoginName(controller.loginUserName());
        controller.applicationWillFinishLaunching();
        controller.applicationDidFinishLaunching();
    }
    ~KSProgramRun()
    {
        windows.loginPanel().setConnections(nullptr);
        controller.setAppWindows(nullptr);
        KSViewerFactory::install(nullptr);
    }

    KSLoginPanelWindow& panel() { return windows.loginPanelWindow(); }

    // Types into a field of the login panel as a user does, and moves on with Tab.
    void type(KSLoginPanelView::Field field, const QString& text, bool leave = true)
    {
        QLineEdit* edit = panel().field(field);
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        QTest::keyClicks(edit, text);
        if (leave)
            QTest::keyClick(edit, Qt::Key_Tab);
    }

    KSFileSystemRep* connectionFor(const QString& user)
    {
        return controller.connectionForPath(
            controller.docPathForHost(QStringLiteral("127.0.0.1"), user, QStringLiteral("FTP")));
    }

    KSUserDefaults defaults;
    KSDisplayManagerFactory viewers;
    KSWidgetAppWindows windows;
    KSAppController controller;
    KSLoginConnector connector;
};

