#pragma once

#include "model/KSAppWindows.h"

#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class KSLoginPanel;
class KSLoginPanelWindow;
class KSProcessPanelManager;
class KSProcessPanelWindow;
class QWidget;

// The program's windows as the start-up asks for them: the information panel with the
// version, the process panel window over the process registry, the icon server, the fonts,
// the browser font and the animated application icon. Viewer windows are found through the
// viewer itself (a viewer that is a QWidget, or one inside a QWidget) or through a hook the
// viewer layer installs. Main thread only.
class KSWidgetAppWindows : public KSAppWindows {
public:
    KSWidgetAppWindows();
    ~KSWidgetAppWindows() override;

    // --- STAppWindows -----------------------------------------------------------------
    void orderFrontDocument(STDocumentClass& document) override;
    void updateWindows(const QList<std::shared_ptr<STDocumentClass>>& documents) override;
    void showInfoPanel(const QString& appVersion) override;

    // --- KSAppWindows -----------------------------------------------------------------
    void hideInfoPanel() override;
    // Makes the process panel window over the process registry (the shared one unless a
    // manager was given with setProcessPanelManager); it stays hidden until shown.
    void loadProcessPanel() override;
    void setupIconServer() override;
    bool hasFont(const QString& name, double size) const override;
    QString userFontName() const override;
    double userFontSize() const override;
    void setBrowserFont(const QString& name, double size) override;
    void orderFrontViewer(KSViewerInterface& viewer) override;
    // The connection preferences panel (KSPrefsWindows) for an open connection, or for the
    // document at docPath when fsRep is null.
    void showConnectionPrefs(KSFileSystemRep* fsRep, const QString& docPath) override;
    void animateAppIcon(int runningTransfers) override;
    void appIconAnimationEnded() override;
    // The login panel: its fields, its protocol choice, on screen or put away.
    void resetLoginPanel() override;
    void setProtocolChoices(const QStringList& protocols) override;
    void selectProtocol(const QString& protocol) override;
    bool isLoginPanelOnScreen() const override;
    void showLoginPanel() override;
    void miniaturizeLoginPanel() override;
    void runLoginPanel(const QVariantMap& login) override;
    void runAutomaticLogins(const QList<QVariantMap>& documents) override;
    void finishAutoLogin(bool miniaturize) override;
    void reRunLoginPanelFor(KSFileSystemRep* fsRep) override;
    void prefsChangedFor(const QString& host, const QString& user, const QString& protocol, bool isPassive,
                         bool homeOnly) override;

    // --- Configuration and hooks ------------------------------------------------------
    // The registry the process panel window shows (not owned); default: the shared one.
    void setProcessPanelManager(KSProcessPanelManager* manager) { m_manager = manager; }
    // The icon size the icon server is prepared with (the start-up's "KSImageSize").
    void setIconSize(int size) { m_iconSize = size; }
    // Called with the browser font whenever it is set.
    void setBrowserFontHook(std::function<void(const QFont&)> hook) { m_browserFontHook = std::move(hook); }
    // Finds the window of a viewer that is no QWidget itself.
    void setViewerWindowLookup(std::function<QWidget*(KSViewerInterface&)> lookup)
    {
        m_viewerLookup = std::move(lookup);
    }
    // Called with the open documents whenever the window menu should change.
    void setWindowsMenuHook(std::function<void(const QList<std::shared_ptr<STDocumentClass>>&)> hook)
    {
        m_windowsMenuHook = std::move(hook);
    }

    // --- What the menus and tests reach -----------------------------------------------
    KSProcessPanelWindow* processPanelWindow() const { return m_processPanel.get(); }
    // The menu command: shows the process panel and brings it to the front.
    void showProcessPanel();
    QWidget* infoPanel() const { return m_infoPanel.data(); }
    const QFont& browserFont() const { return m_browserFont; }
    QWidget* windowOfViewer(KSViewerInterface& viewer) const;
    // The application icon without animation, and the frame shown now.
    QIcon appIcon() const;
    int appIconFrame() const { return m_iconFrame; }
    bool isAnimatingAppIcon() const { return m_iconTimer.isActive(); }
    const QStringList& protocolChoices() const { return m_protocols; }
    // The login panel's logic and window, made on first use.
    KSLoginPanel& loginPanel();
    KSLoginPanelWindow& loginPanelWindow();
    const QString& selectedProtocol() const { return m_selectedProtocol; }

private:
    void showNextIconFrame();

    KSProcessPanelManager* m_manager = nullptr;
    std::unique_ptr<KSProcessPanelWindow> m_processPanel;
    QPointer<QWidget> m_infoPanel;
    // 0: read "KSImageSize" from the user defaults.
    int m_iconSize = 0;
    QFont m_browserFont;
    std::function<void(const QFont&)> m_browserFontHook;
    std::function<QWidget*(KSViewerInterface&)> m_viewerLookup;
    std::function<void(const QList<std::shared_ptr<STDocumentClass>>&)> m_windowsMenuHook;
    QTimer m_iconTimer;
    int m_iconFrame = 0;
    int m_runningTransfers = 0;
    QStringList m_protocols;
    QString m_selectedProtocol;
    std::unique_ptr<KSLoginPanelWindow> m_loginWindow;
    std::unique_ptr<KSLoginPanel> m_login;
};
