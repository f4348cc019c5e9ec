#pragma once

#include "model/STAppWindows.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class KSFileSystemRep;
class KSViewerInterface;

// What the start-up asks of the program's windows beyond the document windows: the
// information panel, the process panel, the login panel, the main menu and the fonts. The GUI
// implements it; the headless program and the tests run with these defaults, which have no
// windows: nothing is on screen and every font with a name exists.
class KSAppWindows : public STAppWindows {
public:
    // Takes the information panel off screen and releases it.
    virtual void hideInfoPanel() {}
    // Takes the drag menu items out of the main menu and keeps them.
    virtual void takeDragMenuItems() {}
    // Loads the process panel window; its owner becomes the process panel manager.
    virtual void loadProcessPanel() {}
    // Empties the login panel's fields.
    virtual void resetLoginPanel() {}
    // The protocols the login panel's protocol choice offers.
    virtual void setProtocolChoices(const QStringList& protocols) {}
    // Selects the protocol in the login panel's protocol choice.
    virtual void selectProtocol(const QString& protocol) {}
    // Prepares the file icons.
    virtual void setupIconServer() {}
    // Whether a font of the name exists at the size.
    virtual bool hasFont(const QString& name, double size) const { return !name.isEmpty(); }
    // The desktop's font for user text, empty when there is none.
    virtual QString userFontName() const { return QStringLiteral("Sans Serif"); }
    virtual double userFontSize() const { return 10.0; }
    // The font of the browser columns.
    virtual void setBrowserFont(const QString& name, double size) {}
    // Whether the login panel is on screen.
    virtual bool isLoginPanelOnScreen() const { return false; }
    // Shows the login panel for a new connection.
    virtual void showLoginPanel() {}
    virtual void miniaturizeLoginPanel() {}
    // Fills the login panel from a login dictionary (RemoteHostName, Username, remotePassword,
    // FTPAccount, FSRepProtocolName, KSInitialDirectory, FTPPassiveConnection, LoadHomeOnly,
    // SavesPassword; a missing key leaves its field as it is) and shows it in front.
    virtual void runLoginPanel(const QVariantMap& login) {}
    // The automatic logins of the start-up: the login panel offers the documents one after
    // the other, in this order.
    virtual void runAutomaticLogins(const QList<QVariantMap>& documents) {}
    // Ends a running automatic run; with miniaturize also puts the visible login panel away.
    virtual void finishAutoLogin(bool miniaturize) {}
    // A connection whose start-up failed: the login panel again, with the host, user,
    // password, account, protocol, directory and switches it was opened with.
    virtual void reRunLoginPanelFor(KSFileSystemRep* fsRep) {}
    // The preference panel saved the document of host, user and protocol: the login panel's
    // passive and home-only switches follow when it shows that connection.
    virtual void prefsChangedFor(const QString& host, const QString& user, const QString& protocol, bool isPassive,
                                 bool homeOnly)
    {
    }
    // Shows the connection preferences of an open connection (fsRep) or of the document at
    // docPath that is not open (fsRep null).
    virtual void showConnectionPrefs(KSFileSystemRep* fsRep, const QString& docPath) {}
    // Brings the viewer's window to the front.
    virtual void orderFrontViewer(KSViewerInterface& viewer) {}
    // The application icon's animation: called whenever the number of running transfers
    // changes and is above 0, and once when the last one has ended. No icon is animated here.
    virtual void animateAppIcon(int runningTransfers) {}
    virtual void appIconAnimationEnded() {}
};
