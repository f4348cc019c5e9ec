// The program's windows as the start-up asks for them: the information panel with the
// version, the process panel window over the registry, fonts from the font database, the
// browser-font hook, bringing a viewer's window to the front and the animated icon.
#include "ui/KSWidgetAppWindows.h"

#include "engine/KSProcessPanelManager.h"
#include "engine/KSTestBackEnd.h"
#include "model/KSAppControllerInterface.h"
#include "model/KSCodes.h"
#include "model/KSProcessEntry.h"
#include "model/KSViewerInterface.h"
#include "ui/KSIconServer.h"
#include "ui/KSLoginPanel.h"
#include "ui/KSLoginPanelWindow.h"
#include "ui/KSProcessPanelWindow.h"

#include "support/KSEventLoop.h"
#include "support/KSInertViewer.h"
#include "support/KSProjectVersion.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

namespace {

// A viewer that is a window, as the viewer layer's are.
class WindowViewer final : public QWidget, public KSInertViewer {};

// A viewer that is no widget: its window is found through the lookup hook.
using PlainViewer = KSInertViewer;

// The panel shows the program's own version: the project's version number after "Version ".
TEST(KSWidgetAppWindows, TheInformationPanelShowsTheVersionUntilItIsTakenAway)
{
    // With an empty version the comparison below would be satisfied by the bare word Version.
    ASSERT_FALSE(ksProjectVersion().isEmpty());
    KSWidgetAppWindows windows;
    windows.showInfoPanel(KSAppControllerInterface::versionText());
    ASSERT_TRUE(windows.infoPanel());
    EXPECT_TRUE(windows.infoPanel()->isVisible());
    // The label is found by its object name, so renaming it in the panel breaks this lookup.
    const QLabel* version = windows.infoPanel()->findChild<QLabel*>(QStringLiteral("version"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), QStringLiteral("Version ") + ksProjectVersion());
    QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
    windows.infoPanel()->grab().save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/info-panel.png"));
    windows.hideInfoPanel();
    // Hiding drops the panel altogether: the pointer is null, not merely a hidden window.
    EXPECT_FALSE(windows.infoPanel());
    windows.hideInfoPanel(); // twice is harmless
}

TEST(KSWidgetAppWindows, TheProcessPanelWindowShowsTheGivenRegistry)
{
    // Declared before the windows, so the registry is destroyed after the panel that shows it.
    KSProcessPanelManager manager;
    KSWidgetAppWindows windows;
    windows.setProcessPanelManager(&manager);
    windows.loadProcessPanel();
    KSProcessPanelWindow* panel = windows.processPanelWindow();
    ASSERT_TRUE(panel);
    // Loading ties the two together: the registry now has the panel as its view, which is how the
    // entry added below reaches the list.
    EXPECT_EQ(manager.view(), panel);
    EXPECT_FALSE(panel->isVisible()) << "loaded, not shown";
    windows.loadProcessPanel();
    EXPECT_EQ(windows.processPanelWindow(), panel) << "loaded once";

    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::Rename;
    const QString key = manager.addOp(entry, true, false);
    // The list follows the registry even while the window has not been shown.
    EXPECT_EQ(panel->list()->count(), 1);
    windows.showProcessPanel();
    EXPECT_TRUE(panel->isVisible());
    manager.removeProcessCell(key);
}

TEST(KSWidgetAppWindows, FontsAreThoseTheFontDatabaseHas)
{
    KSWidgetAppWindows windows;
    // Taken from the database itself, so the test does not depend on which fonts a machine has.
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_TRUE(windows.hasFont(families.first(), 12.0));
    // The family name is matched without regard to case.
    EXPECT_TRUE(windows.hasFont(families.first().toUpper(), 12.0));
    // A known family is still refused at size 0.
    EXPECT_FALSE(windows.hasFont(families.first(), 0.0));
    EXPECT_FALSE(windows.hasFont(QStringLiteral("No Such Font Family 8472"), 12.0));
    EXPECT_FALSE(windows.hasFont(QString(), 12.0));
    // The desktop's own font is one the database has, at a real size.
    EXPECT_TRUE(windows.hasFont(windows.userFontName(), windows.userFontSize()));

    QFont received;
    windows.setBrowserFontHook([&received](const QFont& font) { received = font; });
    windows.setBrowserFont(families.first(), 13.0);
    EXPECT_EQ(received.family(), families.first());
    EXPECT_EQ(received.pointSizeF(), 13.0);
    // The font is remembered as well as handed to the hook, so it can be asked for later.
    EXPECT_EQ(windows.browserFont(), received);
}

TEST(KSWidgetAppWindows, AViewersWindowIsBroughtToTheFront)
{
    KSWidgetAppWindows windows;
    WindowViewer viewer;
    // This viewer is itself a QWidget, so its window is found without a lookup hook.
    EXPECT_EQ(windows.windowOfViewer(viewer), &viewer);
    windows.orderFrontViewer(viewer);
    EXPECT_TRUE(viewer.isVisible());

    PlainViewer plain;
    EXPECT_EQ(windows.windowOfViewer(plain), nullptr);
    QWidget itsWindow;
    // The hook is asked with the viewer and compares addresses; for any other viewer it answers
    // null, as having no window.
    windows.setViewerWindowLookup([&](KSViewerInterface& asked) { return &asked == &plain ? &itsWindow : nullptr; });
    windows.orderFrontViewer(plain);
    EXPECT_TRUE(itsWindow.isVisible());
}

TEST(KSWidgetAppWindows, ADocumentIsBroughtToTheFrontThroughItsMainViewer)
{
    KSWidgetAppWindows windows;
    KSTestDiskFileSystem document(true);
    windows.orderFrontDocument(document); // no viewer yet: nothing to show
    auto viewer = std::make_shared<WindowViewer>();
    document.addViewer(viewer);
    // Adding a viewer to the document does not show it; only the order to the front does.
    EXPECT_FALSE(viewer->isVisible());
    windows.orderFrontDocument(document);
    EXPECT_TRUE(viewer->isVisible());
    // Taken out again before the viewer and the document go out of scope.
    document.removeViewer(viewer.get());
}

TEST(KSWidgetAppWindows, TheIconAnimatesWhileTransfersRunAndRestsAfterwards)
{
    KSWidgetAppWindows windows;
    // Icons cannot be compared directly, so each is drawn at 64 pixels and the images are
    // compared.
    const QImage resting = windows.appIcon().pixmap(64).toImage();
    windows.animateAppIcon(2);
    EXPECT_TRUE(windows.isAnimatingAppIcon());
    // Read from the application and not from windows, to show that the animation reaches the icon
    // the whole program uses.
    const QImage first = QApplication::windowIcon().pixmap(64).toImage();
    EXPECT_NE(first, resting);
    // The frames change while the event loop runs, so the test spins until frame 0 has been left,
    // for at most 5 seconds.
    ASSERT_TRUE(ksSpinUntil([&] { return windows.appIconFrame() != 0; }, 5000));
    EXPECT_NE(QApplication::windowIcon().pixmap(64).toImage(), first) << "the frames move";
    // A further call while the icon moves keeps it moving; it rests only after
    // appIconAnimationEnded.
    windows.animateAppIcon(1);
    EXPECT_TRUE(windows.isAnimatingAppIcon());
    windows.appIconAnimationEnded();
    EXPECT_FALSE(windows.isAnimatingAppIcon());
    EXPECT_EQ(QApplication::windowIcon().pixmap(64).toImage(), resting);
}

TEST(KSWidgetAppWindows, TheIconServerIsPreparedAtTheConfiguredSize)
{
    KSWidgetAppWindows windows;
    windows.setIconSize(48);
    windows.setupIconServer();
    EXPECT_EQ(KSIconServer::iconSize(), 48);
    EXPECT_EQ(KSIconServer::namedPixmap(QStringLiteral("folderimage")).size(), QSize(48, 48));
    // The size is held statically by KSIconServer, so without this second setup 48 would remain
    // for tests run later in the same process.
    windows.setIconSize(32);
    windows.setupIconServer();
    EXPECT_EQ(KSIconServer::iconSize(), 32);
}

} // namespace

// The start-up and the controller reach the login panel through the windows.
TEST(KSWidgetAppWindows, TheLoginPanelIsShownFilledAndPutAwayThroughTheWindows)
{
    KSWidgetAppWindows windows;
    windows.setProtocolChoices({QStringLiteral("FTP"), QStringLiteral("UNIX")});
    windows.selectProtocol(QStringLiteral("UNIX"));
    windows.loginPanel().setLocalLoginName(QStringLiteral("alice"));
    // Choosing a protocol and a login name prepares the panel without putting it on the screen.
    EXPECT_FALSE(windows.isLoginPanelOnScreen());

    windows.showLoginPanel();
    KSLoginPanelWindow& window = windows.loginPanelWindow();
    EXPECT_TRUE(windows.isLoginPanelOnScreen());
    EXPECT_EQ(window.protocol(), QStringLiteral("UNIX"));
    EXPECT_EQ(window.text(KSLoginPanelView::Field::User), QStringLiteral("alice"));
    windows.miniaturizeLoginPanel();
    EXPECT_TRUE(window.isMinimized());

    windows.runLoginPanel({{QStringLiteral("RemoteHostName"), QStringLiteral("srv1")},
                           {QStringLiteral("Username"), QStringLiteral("bob")},
                           {QStringLiteral("FSRepProtocolName"), QStringLiteral("FTP")},
                           {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}});
    // Running the panel with given values brings the minimized window back, and the values replace
    // the earlier ones: FTP takes the place of UNIX, and the text YES turns the passive switch on.
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.text(KSLoginPanelView::Field::Host), QStringLiteral("srv1"));
    EXPECT_EQ(window.protocol(), QStringLiteral("FTP"));
    EXPECT_TRUE(window.isOn(KSLoginPanelView::Switch::Passive));

    windows.runAutomaticLogins({{{QStringLiteral("RemoteHostName"), QStringLiteral("auto1")},
                                 {QStringLiteral("Username"), QStringLiteral("ann")}}});
    // The login stays marked as running, with its host in the window, until finishAutoLogin is
    // called; being told of success also puts the window away.
    EXPECT_TRUE(windows.loginPanel().isAutomaticLoginRunning());
    EXPECT_EQ(window.text(KSLoginPanelView::Field::Host), QStringLiteral("auto1"));
    windows.finishAutoLogin(true);
    EXPECT_FALSE(windows.loginPanel().isAutomaticLoginRunning());
    EXPECT_TRUE(window.isMinimized());

    windows.resetLoginPanel();
    EXPECT_EQ(window.text(KSLoginPanelView::Field::Host), QString());
    // The reset leaves the user empty too; the local name alice given at the start does not come
    // back.
    EXPECT_EQ(window.text(KSLoginPanelView::Field::User), QString());
}
