#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class KSDisplayManager;
struct KSConnectionFolder;

// The main menu of a viewer window and the commands behind it. Every command works on the
// current viewer (the key viewer) and its current rep; whether an item is enabled is
// decided by its tag each time its menu opens (validateMenuItem), and again just before a
// command runs, so that a key equivalent never runs a command that is not allowed.
class KSMainMenu : public QObject {
    Q_OBJECT
public:
    // The tags the validation tests (the numbers the program has always used).
    enum Tag {
        SelectAll = 34,
        SortByName = 43,
        SortByDate = 44,
        SortBySize = 45,
        MinimizeWindow = 82,
        CloseWindow = 83,
        NewViewer = 101,
        OpenAsFolder = 200,
        Open = 210,
        NewFolder = 230,
        NewEmptyFile = 235,
        Duplicate = 240,
        Compress = 250,
        Destroy = 260,
        UpdateDirectory = 270,
        EjectMedia = 280,
        NewConnection = 311,
        CloseConnection = 350,
        CurrentConnectionPrefs = 351,
        KnownConnection = 1001,
        KnownConnectionPrefs = 1002,
        LocalViewerPrefs = 1003,
        ProcessPanel = 400,
        Quit = 401,
        Preferences = 402,
    };

    // How the windows show the process panel; installed by the program.
    static void setProcessPanelHook(std::function<void()> hook);
    // Asked before the program quits; false keeps it running. Without one it quits.
    static void setQuitHook(std::function<bool()> hook);

    explicit KSMainMenu(QObject* parent = nullptr);

    // Fills a menu bar with the File, View and Window menus.
    void installInto(QMenuBar* bar);
    QAction* actionForTag(int tag) const;
    // The two connection submenus: one item per saved connection (KSKnownConnections), in
    // the folders of the document folder, rebuilt each time the submenu opens.
    QMenu* openConnectionMenu() const { return m_openConnectionMenu; }
    QMenu* connectionPrefsMenu() const { return m_connectionPrefsMenu; }
    // Rebuilds both from the saved connections.
    void reloadConnectionMenus();

    // Whether the item may be used now; the compress item also changes its title.
    static bool validateMenuItem(QAction* item);
    // The compress item's answer for the current rep: enabled with "Compress" or
    // "Decompress" as title, or disabled when the selection mixes both kinds.
    static bool updateCompressMenu(QAction* item);
    // Runs the command of a tag on the current viewer (after validating it).
    static void perform(QAction* item);

private:
    QAction* add(QMenu* menu, const QString& title, int tag, const QKeySequence& shortcut);
    void fillConnections(QMenu* menu, const KSConnectionFolder& folder, int tag);
    QList<QAction*> m_actions;
    QMenu* m_openConnectionMenu = nullptr;
    QMenu* m_connectionPrefsMenu = nullptr;
};
