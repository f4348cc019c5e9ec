/*
 * Makes the application's login, process and information windows when they are first needed and
 * passes requests on to them. Login calls go through loginPanel(), which builds the window and its
 * logic as a pair and hands them the protocol choices stored so far. Viewer windows are not made
 * here but looked up and brought to the front. The application icon is animated by a timer that
 * runs from animateAppIcon until appIconAnimationEnded, sharing the frame number and transfer
 * count between ticks.
 */
#include "ui/KSWidgetAppWindows.h"

#include "engine/KSProcessPanelManager.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSViewerInterface.h"
#include "ui/KSIconPainter.h"
#include "ui/KSIconServer.h"
#include "ui/KSLoginPanel.h"
#include "ui/KSLoginPanelWindow.h"
#include "ui/KSPrefsWindows.h"
#include "ui/KSProcessPanelWindow.h"
#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace {

constexpr const char* ClassName = "KSAppWindows";
constexpr int AppIconSize = 64;
constexpr int AnimationFrames = 4;
// Four frames of 250 ms make one round a second.
constexpr int AnimationIntervalMs = 250;

QPixmap baseAppIcon() { return KSIconPainter::draw(QStringLiteral("KSMenuImage"), QSize(AppIconSize, AppIconSize)); }

// The application icon while transfers run: a dot circling the corner and the number of
// running transfers.
QPixmap animatedAppIcon(int frame, int runningTransfers)
{
    // Each frame starts from a fresh base icon, so no dot or number of the frame before shows
    // through.
    QPixmap picture = baseAppIcon();
    KSIconPainter::paintInBands(picture, AppIconSize, [frame, runningTransfers](QPainter& painter) {
        // With a radius of 15 the disc covers 33 to 63 in both directions, the bottom right corner
        // of the 64 pixel icon.
        const QPointF centre(48, 48);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 220));
        painter.drawEllipse(centre, 15, 15);
        painter.setBrush(QColor(40, 150, 70));
        // Frame 0 is at -90 degrees, the top, as y grows downwards: the dot sits at (48, 38).
        // Frame 1 puts it at the right, (58, 48), and so on clockwise.
        const double angle = qDegreesToRadians(-90.0 + 90.0 * frame);
        painter.drawEllipse(centre + QPointF(std::cos(angle), std::sin(angle)) * 10.0, 3.5, 3.5);
        QFont font;
        font.setBold(true);
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 30));
        // Counts above 99 are shortened to three characters to suit the 20 pixel box.
        painter.drawText(QRectF(centre - QPointF(10, 10), QSizeF(20, 20)), Qt::AlignCenter,
                         runningTransfers > 99 ? QStringLiteral("99+") : QString::number(runningTransfers));
    });
    return picture;
}

} // namespace

KSWidgetAppWindows::KSWidgetAppWindows()
{
    m_iconTimer.setInterval(AnimationIntervalMs);
    // The lambda captures this without a context object. The connection ends with the timer, which
    // is a member and so does not outlive this object.
    QObject::connect(&m_iconTimer, &QTimer::timeout, [this] { showNextIconFrame(); });
}

KSWidgetAppWindows::~KSWidgetAppWindows()
{
    m_iconTimer.stop();
    // The panel has no parent widget that would delete it.
    if (m_infoPanel)
        delete m_infoPanel.data();
    // The logic goes first: it refers to its window.
    m_login.reset();
    m_loginWindow.reset();
}

// --- The login panel ------------------------------------------------------------------------

KSLoginPanelWindow& KSWidgetAppWindows::loginPanelWindow()
{
    // Called for its side effect: it makes m_loginWindow, which would otherwise still be null on
    // first use.
    loginPanel();
    return *m_loginWindow;
}

KSLoginPanel& KSWidgetAppWindows::loginPanel()
{
    // The window comes first because the logic takes a reference to it, and only then can the
    // window be told of its logic. The choices are set before the selection, so that the selected
    // protocol is already among them.
    if (!m_login) {
        m_loginWindow = std::make_unique<KSLoginPanelWindow>();
        m_login = std::make_unique<KSLoginPanel>(*m_loginWindow);
        m_loginWindow->setLogic(m_login.get());
        m_login->setProtocols(m_protocols);
        if (!m_selectedProtocol.isEmpty())
            m_login->selectProtocol(m_selectedProtocol);
    }
    return *m_login;
}

void KSWidgetAppWindows::resetLoginPanel()
{
    KSLoginPanelWindow& window = loginPanelWindow();
    for (KSLoginPanelView::Field field : {KSLoginPanelView::Field::Host, KSLoginPanelView::Field::User,
                                          KSLoginPanelView::Field::Account, KSLoginPanelView::Field::Directory})
        window.setText(field, QString());
    // The password has two fields, one hidden and one readable, and both have to be emptied.
    window.hiddenPasswordField()->clear();
    window.visiblePasswordField()->clear();
}

void KSWidgetAppWindows::setProtocolChoices(const QStringList& protocols)
{
    // Stored as well as passed on, so that a panel made later gets the same list. If this call
    // makes the panel, the list is simply set twice.
    m_protocols = protocols;
    loginPanel().setProtocols(protocols);
}

void KSWidgetAppWindows::selectProtocol(const QString& protocol)
{
    m_selectedProtocol = protocol;
    loginPanel().selectProtocol(protocol);
    loginPanel().resetPassTextColor(false);
}

// Asks the pointer directly, since loginPanelWindow() would create the panel just to answer.
bool KSWidgetAppWindows::isLoginPanelOnScreen() const { return m_loginWindow && m_loginWindow->isVisible(); }

void KSWidgetAppWindows::showLoginPanel() { loginPanel().newDocument(); }

void KSWidgetAppWindows::miniaturizeLoginPanel() { loginPanelWindow().miniaturize(); }

void KSWidgetAppWindows::runLoginPanel(const QVariantMap& login) { loginPanel().runLoginPanel(login); }

void KSWidgetAppWindows::runAutomaticLogins(const QList<QVariantMap>& documents)
{
    loginPanel().startAutomaticLogins(documents);
}

void KSWidgetAppWindows::finishAutoLogin(bool miniaturize) { loginPanel().finishAutoLogin(miniaturize); }

void KSWidgetAppWindows::reRunLoginPanelFor(KSFileSystemRep* fsRep) { loginPanel().reRunLoginPanelFor(fsRep); }

void KSWidgetAppWindows::prefsChangedFor(const QString& host, const QString& user, const QString& protocol,
                                         bool isPassive, bool homeOnly)
{
    loginPanel().prefsChangedFor(host, user, protocol, isPassive, homeOnly);
}

// --- Documents and viewers ----------------------------------------------------------------

void KSWidgetAppWindows::orderFrontDocument(STDocumentClass& document)
{
    // Documents of another type, and file systems without a main viewer, are left alone.
    auto* fileSystem = dynamic_cast<KSFileSystemRep*>(&document);
    if (!fileSystem)
        return;
    if (const KSViewerPtr viewer = fileSystem->mainViewer())
        orderFrontViewer(*viewer);
}

void KSWidgetAppWindows::updateWindows(const QList<std::shared_ptr<STDocumentClass>>& documents)
{
    // The hook is optional; without it the list of documents goes nowhere.
    if (m_windowsMenuHook)
        m_windowsMenuHook(documents);
}

// Tries three ways in turn: the viewer is itself a widget, one of its QObject ancestors is a
// widget, or the lookup hook knows its window. Returns nullptr when all of them fail, which
// orderFrontViewer accepts.
QWidget* KSWidgetAppWindows::windowOfViewer(KSViewerInterface& viewer) const
{
    if (auto* widget = dynamic_cast<QWidget*>(&viewer))
        return widget->window();
    if (auto* object = dynamic_cast<QObject*>(&viewer)) {
        for (QObject* parent = object->parent(); parent; parent = parent->parent()) {
            if (auto* widget = qobject_cast<QWidget*>(parent))
                return widget->window();
        }
    }
    return m_viewerLookup ? m_viewerLookup(viewer) : nullptr;
}

void KSWidgetAppWindows::showConnectionPrefs(KSFileSystemRep* fsRep, const QString& docPath)
{
    // docPath is used only when there is no fsRep.
    if (fsRep)
        KSPrefsWindows::shared().connPrefsWindow().showConnPrefs(fsRep);
    else
        KSPrefsWindows::shared().openConnectionPrefs(docPath);
}

void KSWidgetAppWindows::orderFrontViewer(KSViewerInterface& viewer)
{
    QWidget* window = windowOfViewer(viewer);
    if (!window)
        return;
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// --- The information panel ----------------------------------------------------------------

void KSWidgetAppWindows::showInfoPanel(const QString& appVersion)
{
    if (!m_infoPanel) {
        auto* panel = new QWidget(nullptr, Qt::Dialog);
        panel->setObjectName(QStringLiteral("InfoPanel"));
        panel->setWindowTitle(QStringLiteral("Info"));
        // Closing the panel deletes it, and the next showInfoPanel builds a new one.
        panel->setAttribute(Qt::WA_DeleteOnClose);
        auto* icon = new QLabel(panel);
        icon->setPixmap(baseAppIcon());
        icon->setAlignment(Qt::AlignCenter);
        auto* name = new QLabel(QStringLiteral("Kestrel"), panel);
        QFont nameFont = name->font();
        nameFont.setBold(true);
        nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
        name->setFont(nameFont);
        name->setAlignment(Qt::AlignCenter);
        auto* version = new QLabel(panel);
        version->setObjectName(QStringLiteral("version"));
        version->setTextFormat(Qt::PlainText);
        version->setAlignment(Qt::AlignCenter);
        auto* about = new QLabel(QStringLiteral("File browser and file transfer"), panel);
        about->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(28, 20, 28, 20);
        layout->addWidget(icon);
        layout->addWidget(name);
        layout->addWidget(version);
        layout->addWidget(about);
        m_infoPanel = panel;
    }
    // The label is found by its object name because the panel may date from an earlier call. The
    // version is therefore set on every call, not only when the panel is built.
    if (auto* version = m_infoPanel->findChild<QLabel*>(QStringLiteral("version")))
        version->setText(appVersion);
    m_infoPanel->show();
    m_infoPanel->raise();
}

void KSWidgetAppWindows::hideInfoPanel()
{
    if (!m_infoPanel)
        return;
    m_infoPanel->hide();
    // Hiding is not closing, so WA_DeleteOnClose does not act and the panel is deleted by hand.
    delete m_infoPanel.data();
}

// --- The process panel and the icons ------------------------------------------------------

void KSWidgetAppWindows::loadProcessPanel()
{
    if (m_processPanel)
        return;
    // A manager set on this object comes first; otherwise the shared registry is used, provided it
    // is a KSProcessPanelManager.
    KSProcessPanelManager* manager = m_manager;
    if (!manager)
        manager = dynamic_cast<KSProcessPanelManager*>(&KSProcessPanelInterface::shared());
    if (!manager) {
        KSLog::error(ClassName, "loadProcessPanel",
                     QStringLiteral("the process registry in use has no window: the panel stays headless"));
        return;
    }
    // The constructor registers the window as the manager's view, so no further call is needed.
    m_processPanel = std::make_unique<KSProcessPanelWindow>(*manager);
}

void KSWidgetAppWindows::showProcessPanel()
{
    loadProcessPanel();
    // Still null when no suitable manager was found.
    if (!m_processPanel)
        return;
    m_processPanel->show();
    m_processPanel->raise();
    m_processPanel->activateWindow();
}

void KSWidgetAppWindows::setupIconServer()
{
    // A size set on this object wins over the defaults. From the defaults "48.7" gives 48; text
    // that is no number gives 0, and anything not above 0 falls back to DefaultIconSize.
    int size = m_iconSize;
    if (size <= 0) {
        // A real number in the defaults; the icon size is its integer part.
        size = int(KSUserDefaults::standardUserDefaults().value(QStringLiteral("KSImageSize")).toString().toDouble());
    }
    KSIconServer::setupWithTypes(size > 0 ? size : KSIconServer::DefaultIconSize);
}

// --- Fonts --------------------------------------------------------------------------------

bool KSWidgetAppWindows::hasFont(const QString& name, double size) const
{
    if (name.trimmed().isEmpty() || size <= 0)
        return false;
    // Only the family name is matched, ignoring case; the size merely has to be positive.
    return QFontDatabase::families().contains(name, Qt::CaseInsensitive);
}

QString KSWidgetAppWindows::userFontName() const
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

double KSWidgetAppWindows::userFontSize() const
{
    // pointSizeF() is -1 for a font given in pixels, hence the fallback.
    const double size = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    return size > 0 ? size : 10.0;
}

void KSWidgetAppWindows::setBrowserFont(const QString& name, double size)
{
    QFont font(name);
    font.setPointSizeF(size > 0 ? size : 12.0);
    // Stored before the hook runs, so the font is kept even when no hook is set.
    m_browserFont = font;
    if (m_browserFontHook)
        m_browserFontHook(m_browserFont);
}

// --- The application icon -----------------------------------------------------------------

QIcon KSWidgetAppWindows::appIcon() const { return QIcon(baseAppIcon()); }

void KSWidgetAppWindows::animateAppIcon(int runningTransfers)
{
    m_runningTransfers = runningTransfers;
    // While the animation runs, a further call only changes the number: the dot goes on from its
    // present frame instead of jumping back to the top.
    if (!m_iconTimer.isActive()) {
        m_iconFrame = 0;
        m_iconTimer.start();
    }
    // Drawn at once, so a new count does not wait up to 250 ms for the next tick.
    QApplication::setWindowIcon(QIcon(animatedAppIcon(m_iconFrame, m_runningTransfers)));
}

void KSWidgetAppWindows::showNextIconFrame()
{
    // Runs 0, 1, 2, 3 and back to 0.
    m_iconFrame = (m_iconFrame + 1) % AnimationFrames;
    QApplication::setWindowIcon(QIcon(animatedAppIcon(m_iconFrame, m_runningTransfers)));
}

void KSWidgetAppWindows::appIconAnimationEnded()
{
    // Stopped before the plain icon is set, so that no later tick draws the dot and number over
    // it.
    m_iconTimer.stop();
    m_runningTransfers = 0;
    m_iconFrame = 0;
    QApplication::setWindowIcon(appIcon());
}
