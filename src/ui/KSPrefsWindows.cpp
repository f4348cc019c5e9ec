/*
 * Builds the preference windows and the shared object that makes them on first use. A window lays
 * a KSPrefPage over a manager: edits go from the page to the manager, and the page's
 * managerChanged signal comes back to update the buttons. The connection window follows the
 * manager its panel has chosen and keeps one page per manager, while the global window has one
 * fixed page and owns the proxy dialog, which runs in a nested event loop. Windows and pages hold
 * plain references to their managers and detach from them when destroyed, so the managers must be
 * destroyed after the windows.
 */
#include "ui/KSPrefsWindows.h"

#include "engine/KSConnPrefManager.h"
#include "engine/KSConnPrefPanel.h"
#include "model/KSFileSystemRep.h"
#include "model/KSGlobalPrefManager.h"
#include "net/KSFirewallManager.h"
#include "ui/KSConnPrefPages.h"
#include "ui/KSDisplayManager.h"
#include "ui/KSPrefPage.h"
#include "util/KSLog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// The layout given owns the new row, so callers keep the pointer just to add buttons and
// stretches, whose order sets their places from left to right.
QHBoxLayout* buttonRow(QVBoxLayout* into)
{
    auto* row = new QHBoxLayout;
    into->addLayout(row);
    return row;
}

// The parent widget owns the button; the object name lets findChild reach it without depending on
// the title shown.
QPushButton* button(QWidget* parent, QHBoxLayout* row, const QString& title, const QString& name)
{
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

} // namespace

// --- The connection preferences panel ---------------------------------------------------

KSConnPrefsWindow::KSConnPrefsWindow(KSConnPrefPanel& panel, QWidget* parent)
    : QWidget(parent, Qt::Window), m_panel(panel)
{
    setObjectName(QStringLiteral("ConnPrefs"));
    auto* layout = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    // This label stays in the stack for the window's whole life and is shown whenever the panel
    // has no manager.
    m_empty = new QLabel(QStringLiteral("No connection is chosen.\nChoose a viewer, or a connection of the "
                                        "Connection Preferences menu."),
                         m_stack);
    m_empty->setObjectName(QStringLiteral("emptySelection"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumSize(360, 160);
    m_stack->addWidget(m_empty);
    layout->addWidget(m_stack, 1);
    QHBoxLayout* row = buttonRow(layout);
    m_delete = button(this, row, QStringLiteral("Delete"), QStringLiteral("delete"));
    row->addStretch(1);
    m_defaults = button(this, row, QStringLiteral("Defaults"), QStringLiteral("defaults"));
    m_cancel = button(this, row, QStringLiteral("Cancel"), QStringLiteral("cancel"));
    m_set = button(this, row, QStringLiteral("Set"), QStringLiteral("set"));
    m_set->setDefault(true);

    // The manager is asked for at each click rather than captured, because the panel may have
    // chosen another one since the window was built. Set leaves the window open.
    connect(m_set, &QPushButton::clicked, this, [this] {
        if (KSConnPrefManager* manager = m_panel.manager())
            manager->setPreferences();
        updateButtons();
    });
    connect(m_defaults, &QPushButton::clicked, this, [this] {
        if (KSConnPrefManager* manager = m_panel.manager())
            manager->resetDefaults();
        updateButtons();
    });
    // The window closes only if the preferences were really removed. Closing hides it without
    // deleting it, so updating the buttons afterwards still works.
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (KSConnPrefManager* manager = m_panel.manager(); manager && manager->removePreferences())
            close();
        updateButtons();
    });
    // Goes through close(), so Cancel takes the same path through closeEvent as the title bar's
    // close button.
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);

    // The observer reports later changes; the direct call below shows the state the panel already
    // has.
    m_panel.setObserver([this] { panelChanged(); });
    panelChanged();
}

// The panel is not owned here and may live on, so it must not keep an observer that captures this
// window. The pages are deleted after this body, as child widgets, and then still call their
// managers.
KSConnPrefsWindow::~KSConnPrefsWindow() { m_panel.setObserver(nullptr); }

void KSConnPrefsWindow::showConnPrefs(KSFileSystemRep* fsRep)
{
    m_panel.resetConnPrefsPanel(fsRep, QString());
    show();
    raise();
    activateWindow();
}

// Unlike showConnPrefs, this comes to the front only when the panel asks for it. The request is
// cleared once met, so it does not raise the window again on a later call.
void KSConnPrefsWindow::showDocument(const QString& path)
{
    m_panel.resetConnPrefsPanel(nullptr, path);
    show();
    if (m_panel.wantsFront()) {
        raise();
        activateWindow();
        m_panel.clearWantsFront();
    }
}

// The cast gives null for the label, which is how callers recognise the empty selection.
KSPrefPage* KSConnPrefsWindow::page() const { return qobject_cast<KSPrefPage*>(m_stack->currentWidget()); }

void KSConnPrefsWindow::panelChanged()
{
    KSConnPrefManager* manager = m_panel.manager();
    if (!manager) {
        m_stack->setCurrentWidget(m_empty);
    } else {
        // Pages are cached by the manager's address, so going back to a connection reuses its
        // widgets. This relies on a manager staying alive as long as its page.
        KSPrefPage* page = m_pages.value(manager);
        if (!page) {
            page = KSConnPrefPages::newPage(manager->protocolName(), *manager, m_stack);
            m_pages.insert(manager, page);
            m_stack->addWidget(page);
            connect(page, &KSPrefPage::managerChanged, this, &KSConnPrefsWindow::updateButtons);
        }
        page->refresh();
        m_stack->setCurrentWidget(page);
    }
    // Qt replaces [*] with its modified mark while setWindowModified is true; without the
    // placeholder, updateButtons could not show unsaved edits in the title.
    setWindowTitle(m_panel.title() + QStringLiteral("[*]"));
    updateButtons();
    adjustSize();
}

void KSConnPrefsWindow::updateButtons()
{
    KSConnPrefManager* manager = m_panel.manager();
    // A manager counts as editable when it has an open rep or a document path. With neither, Set
    // and Defaults are disabled, Delete is hidden and the modified mark is off.
    const bool editing = manager && (manager->currentFsRep() || !manager->dictPath().isEmpty());
    m_set->setEnabled(editing && manager->isSetButtonEnabled());
    m_defaults->setEnabled(editing);
    m_delete->setVisible(editing && manager->canRemovePreferences());
    setWindowModified(editing && manager->isEdited());
}

void KSConnPrefsWindow::showEvent(QShowEvent* event)
{
    m_panel.setVisible(true);
    QWidget::showEvent(event);
}

void KSConnPrefsWindow::closeEvent(QCloseEvent* event)
{
    // The panel hears of the closing in two steps, in this order, while the window is still there.
    // The event is then accepted in every case.
    m_panel.windowShouldClose();
    m_panel.windowWillClose();
    event->accept();
}

// --- The proxy settings -----------------------------------------------------------------

KSFirewallDialog::KSFirewallDialog(KSFirewallManager& manager, QWidget* parent)
    : QWidget(parent, Qt::Dialog), m_manager(manager)
{
    using F = KSFirewallManager;
    setObjectName(QStringLiteral("FirewallPrefs"));
    setWindowTitle(QStringLiteral("Firewall and SOCKS"));
    auto* layout = new QVBoxLayout(this);
    m_page = new KSPrefPage(manager, this);
    m_page->addGroup(QStringLiteral("This machine"));
    m_page->addField(F::LocalNetworksControl, QStringLiteral("Local networks:"));
    m_page->addGroup(QStringLiteral("SOCKS proxy"));
    m_page->addSwitch(F::UseSocksKey, QStringLiteral("Connect through a SOCKS proxy"));
    m_page->addField(F::SocksServerKey, QStringLiteral("SOCKS server:"));
    m_page->addField(F::SocksPortKey, QStringLiteral("SOCKS port:"), true);
    m_page->addField(F::SocksUserIdKey, QStringLiteral("SOCKS user id:"));
    m_page->addList(F::NameResolutionKey, QStringLiteral("Host names:"), F::nameResolutionItems());
    m_page->addSwitch(F::NoSocksOnLocalNetworkKey, QStringLiteral("No proxy on the local network"));
    m_page->addTextArea(F::NoSocksDomainsKey, QStringLiteral("No proxy for:"));
    m_page->addGroup(QStringLiteral("FTP firewall proxy"));
    m_page->addSwitch(F::UseFirewallKey, QStringLiteral("Log in through the FTP firewall proxy"));
    m_page->addField(F::FirewallServerKey, QStringLiteral("Proxy server:"));
    m_page->addField(F::FirewallPortKey, QStringLiteral("Proxy port:"), true);
    m_page->finish();
    layout->addWidget(m_page);
    QHBoxLayout* row = buttonRow(layout);
    row->addStretch(1);
    m_cancel = button(this, row, QStringLiteral("Cancel"), QStringLiteral("cancel"));
    m_set = button(this, row, QStringLiteral("Set"), QStringLiteral("set"));
    // finish() has already filled the page by now, and it emits no managerChanged, so Set gets its
    // first state from the explicit call at the end of this constructor.
    connect(m_page, &KSPrefPage::managerChanged, this,
            [this] { m_set->setEnabled(m_manager.isSetButtonEnabled()); });
    // When setPreferences returns false the dialog stays open, and the user can correct the
    // entries and try again.
    connect(m_set, &QPushButton::clicked, this, [this] {
        if (m_manager.setPreferences())
            end();
    });
    connect(m_cancel, &QPushButton::clicked, this, &KSFirewallDialog::end);
    m_set->setEnabled(false);
}

void KSFirewallDialog::runModal()
{
    m_manager.refreshPrefsPanel();
    // Qt applies a new modality when a window is shown, so this has to come before show().
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // end() emits finished only while this flag is set, and that signal is what makes the loop
    // below return.
    m_running = true;
    QEventLoop loop;
    connect(this, &KSFirewallDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Usually end() has hidden the dialog already; this also covers a loop that stops in another
    // way, such as the application quitting.
    hide();
}

// Shared by Set, Cancel and the title bar's close button. The flag is cleared before the signal,
// so one run emits finished once, and a call outside a run just hides the dialog.
void KSFirewallDialog::end()
{
    hide();
    if (m_running) {
        m_running = false;
        Q_EMIT finished();
    }
}

void KSFirewallDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
    end();
}

// --- The global preferences panel -------------------------------------------------------

KSGlobalPrefsWindow::KSGlobalPrefsWindow(KSGlobalPrefManager& manager, KSFirewallManager& firewall, QWidget* parent)
    : QWidget(parent, Qt::Window), m_manager(manager)
{
    using G = KSGlobalPrefManager;
    setObjectName(QStringLiteral("GlobalPrefs"));
    setWindowTitle(QStringLiteral("Preferences[*]"));
    auto* layout = new QVBoxLayout(this);
    m_page = new KSPrefPage(manager, this);
    m_page->addGroup(QStringLiteral("Viewers"));
    m_page->addField(G::ColumnWidthKey, QStringLiteral("Column width (next start):"), true);
    m_page->addList(G::SortTagKey, QStringLiteral("Sort folders by:"), G::sortItems());
    m_page->addSwitch(G::ReturnOpensFilesKey, QStringLiteral("Return opens the selected file"));
    m_page->addGroup(QStringLiteral("Start-up"));
    m_page->addSwitch(G::DisplayLoginAtStartupKey, QStringLiteral("Show the login panel (next start)"));
    m_page->addSwitch(G::ShowLocalBrowserKey, QStringLiteral("Open the local file viewer"));
    m_page->addGroup(QStringLiteral("Documents"));
    m_page->addField(G::DefaultOpenAppKey, QStringLiteral("Default application:"));
    m_page->addField(G::AppForHiddenFilesKey, QStringLiteral("Application for unknown types:"));
    m_page->addGroup(QStringLiteral("Logins"));
    m_page->addField(G::AnonymousPasswordKey, QStringLiteral("Anonymous FTP password (e-mail address):"));
    m_page->addSwitch(G::UseHighTCPPortKey, QStringLiteral("Use high TCP ports"));
    m_page->addGroup(QStringLiteral("Feedback"));
    m_page->addSwitch(G::BeepAfterFileOpKey, QStringLiteral("Beep when a file operation succeeds"));
    m_page->addList(G::AnimateAppIconKey, QStringLiteral("Icon animation:"), G::animationItems());
    m_page->addList(G::LoggingLevelKey, QStringLiteral("Logging level:"), G::loggingItems());
    m_page->finish();
    layout->addWidget(m_page);
    QHBoxLayout* row = buttonRow(layout);
    m_firewallButton = button(this, row, QStringLiteral("Firewall and SOCKS…"), QStringLiteral("firewall"));
    row->addStretch(1);
    m_defaults = button(this, row, QStringLiteral("Defaults"), QStringLiteral("defaults"));
    m_set = button(this, row, QStringLiteral("Set"), QStringLiteral("set"));
    m_set->setDefault(true);

    // As a child of this window the dialog is deleted with it, so the firewall manager must
    // outlive this window too.
    m_firewall = new KSFirewallDialog(firewall, this);
    connect(m_page, &KSPrefPage::managerChanged, this, &KSGlobalPrefsWindow::updateButtons);
    connect(m_set, &QPushButton::clicked, this, [this] {
        m_manager.setPreferences();
        updateButtons();
    });
    connect(m_defaults, &QPushButton::clicked, this, [this] { m_manager.resetDefaults(); });
    connect(m_firewallButton, &QPushButton::clicked, this, &KSGlobalPrefsWindow::configureFirewall);
    updateButtons();
}

KSGlobalPrefsWindow::~KSGlobalPrefsWindow() = default;

void KSGlobalPrefsWindow::getGlobalPrefsPanel()
{
    // Done on every request, even when the window is already open, and before it is shown.
    m_manager.refreshPrefsPanel();
    show();
    raise();
    activateWindow();
}

void KSGlobalPrefsWindow::configureFirewall()
{
    // This runs as a slot of the button, and Qt does not support exceptions leaving a slot, so a
    // failure is logged and the dialog hidden.
    try {
        m_firewall->runModal();
    } catch (const std::exception& e) {
        KSLog::error("KSGlobalPrefManager", "configureFirewall", QString::fromLocal8Bit(e.what()));
        m_firewall->hide();
    }
}

void KSGlobalPrefsWindow::updateButtons()
{
    // One answer drives both: the title shows the modified mark exactly while Set is enabled.
    m_set->setEnabled(m_manager.isSetButtonEnabled());
    setWindowModified(m_manager.isSetButtonEnabled());
}

// --- The program's windows --------------------------------------------------------------

KSPrefsWindows& KSPrefsWindows::shared()
{
    // Never destroyed: its windows go with reset(), before the application object.
    static auto* windows = new KSPrefsWindows;
    return *windows;
}

// Defined here, where the manager classes are complete; the header only declares them, and
// unique_ptr needs the full type to delete its object.
KSPrefsWindows::KSPrefsWindows() = default;
KSPrefsWindows::~KSPrefsWindows() = default;

KSGlobalPrefsWindow& KSPrefsWindows::globalPrefsWindow()
{
    // The window stands for all three objects, which are made and reset together. The managers
    // come first because the window keeps references to them. The reference returned is valid
    // until reset().
    if (!m_global) {
        m_globalManager = std::make_unique<KSGlobalPrefManager>();
        m_firewallManager = std::make_unique<KSFirewallManager>();
        m_global = std::make_unique<KSGlobalPrefsWindow>(*m_globalManager, *m_firewallManager);
    }
    return *m_global;
}

void KSPrefsWindows::getGlobalPrefsPanel() { globalPrefsWindow().getGlobalPrefsPanel(); }

KSConnPrefsWindow& KSPrefsWindows::connPrefsWindow()
{
    // The panel is a shared object that this class does not own, so reset() drops the window but
    // not the panel.
    if (!m_conn)
        m_conn = std::make_unique<KSConnPrefsWindow>(KSConnPrefPanel::shared());
    return *m_conn;
}

void KSPrefsWindows::showConnPrefs()
{
    KSDisplayManager* viewer = KSDisplayManager::currentViewer();
    // Without a current viewer the panel gets a null rep, and the window still opens.
    connPrefsWindow().showConnPrefs(viewer ? viewer->fileSystemRep() : nullptr);
}

void KSPrefsWindows::openConnectionPrefs(const QString& documentPath) { connPrefsWindow().showDocument(documentPath); }

void KSPrefsWindows::reset()
{
    // Windows go before managers, because the destructor of a page calls setObserver on its
    // manager. The members are declared so that plain destruction follows the same order. After
    // this, the next request makes new windows.
    m_conn.reset();
    m_global.reset();
    m_firewallManager.reset();
    m_globalManager.reset();
}
