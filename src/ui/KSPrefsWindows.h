#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

#include <memory>

class KSConnPrefManager;
class KSConnPrefPanel;
class KSFileSystemRep;
class KSFirewallManager;
class KSGlobalPrefManager;
class KSPrefPage;
class QCloseEvent;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;

// The connection preferences panel: the page of the manager KSConnPrefPanel chose (the
// empty-selection box when none), its title, and the buttons Delete (an unopened document
// only), Defaults, Cancel and Set (enabled while the page shows edits). Closing asks about
// unsaved edits.
class KSConnPrefsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit KSConnPrefsWindow(KSConnPrefPanel& panel, QWidget* parent = nullptr);
    ~KSConnPrefsWindow() override;

    // showConnPrefs: the panel for the current viewer's connection.
    void showConnPrefs(KSFileSystemRep* fsRep);
    // The panel for a document that is not open.
    void showDocument(const QString& path);

    // The page shown now, or null with the empty-selection box.
    KSPrefPage* page() const;
    QPushButton* setButton() const { return m_set; }
    QPushButton* defaultsButton() const { return m_defaults; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void panelChanged();
    void updateButtons();

    KSConnPrefPanel& m_panel;
    QStackedWidget* m_stack;
    QLabel* m_empty;
    QHash<KSConnPrefManager*, KSPrefPage*> m_pages;
    QPushButton* m_delete;
    QPushButton* m_defaults;
    QPushButton* m_cancel;
    QPushButton* m_set;
};

// The proxy settings, a modal panel opened from the global preferences: its page with Cancel
// and Set; a successful Set closes it.
class KSFirewallDialog final : public QWidget {
    Q_OBJECT
public:
    explicit KSFirewallDialog(KSFirewallManager& manager, QWidget* parent = nullptr);
    KSPrefPage* page() const { return m_page; }
    QPushButton* setButton() const { return m_set; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Refreshes and runs the panel modally until Set succeeds or Cancel is pressed.
    void runModal();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void end();

    KSFirewallManager& m_manager;
    KSPrefPage* m_page;
    QPushButton* m_cancel;
    QPushButton* m_set;
    bool m_running = false;
};

// The global preferences panel: its page with Defaults, Set and the button that opens the
// proxy settings (configureFirewall).
class KSGlobalPrefsWindow final : public QWidget {
    Q_OBJECT
public:
    KSGlobalPrefsWindow(KSGlobalPrefManager& manager, KSFirewallManager& firewall, QWidget* parent = nullptr);
    ~KSGlobalPrefsWindow() override;

    // getGlobalPrefsPanel: refreshes and shows the panel.
    void getGlobalPrefsPanel();
    // Opens the proxy settings modally; returns when they are closed.
    void configureFirewall();

    KSPrefPage* page() const { return m_page; }
    KSFirewallDialog* firewallDialog() const { return m_firewall; }
    QPushButton* setButton() const { return m_set; }
    QPushButton* defaultsButton() const { return m_defaults; }
    QPushButton* firewallButton() const { return m_firewallButton; }

private:
    void updateButtons();

    KSGlobalPrefManager& m_manager;
    KSPrefPage* m_page;
    KSFirewallDialog* m_firewall;
    QPushButton* m_defaults;
    QPushButton* m_set;
    QPushButton* m_firewallButton;
};

// The program's preference windows, made on first use: the menu items and the connection
// menus open them here. Main thread only.
class KSPrefsWindows {
public:
    static KSPrefsWindows& shared();
    ~KSPrefsWindows();

    // Preferences… (the global panel).
    KSGlobalPrefsWindow& globalPrefsWindow();
    void getGlobalPrefsPanel();
    // Connection Preferences… for the current viewer's connection, and for a document that
    // is not open (the connection-preferences menu's items).
    KSConnPrefsWindow& connPrefsWindow();
    void showConnPrefs();
    void openConnectionPrefs(const QString& documentPath);

    // Closes and forgets the windows (the program ends; tests start afresh).
    void reset();

private:
    KSPrefsWindows();
    std::unique_ptr<KSGlobalPrefManager> m_globalManager;
    std::unique_ptr<KSFirewallManager> m_firewallManager;
    std::unique_ptr<KSGlobalPrefsWindow> m_global;
    std::unique_ptr<KSConnPrefsWindow> m_conn;
};
