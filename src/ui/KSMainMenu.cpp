/*
 * Builds the menu bar and carries out its commands. Each command is a QAction with an integer tag
 * as its data, and every trigger ends in perform(), which validates the item again and then
 * switches on the tag. Opening a menu runs the same validation to enable or grey its items, and
 * for the compress command this also sets the title. The two connection menus keep their fixed
 * items and get the rest from the saved connection folder each time they open. What the program
 * does for the process panel and before quitting is supplied through two shared hooks.
 */
#include "ui/KSMainMenu.h"

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSKnownConnections.h"
#include "ui/KSBrowserView.h"
#include "ui/KSDisplayManager.h"
#include "ui/KSPrefsWindows.h"
#include "ui/KSViewerWindow.h"
#include "util/KSUserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

// The function is created on first use and returned by reference, so the setter and perform()
// share one object. It stays empty until a hook is set.
std::function<void()>& processPanelHook()
{
    static std::function<void()> hook;
    return hook;
}

// Works like the hook above, but its answer counts: false stops the quitting.
std::function<bool()>& quitHook()
{
    static std::function<bool()> hook;
    return hook;
}

// The property that carries a saved connection's host, user and protocol with its menu item,
// so that names with blanks are never parsed back out of the title.
const char kConnectionProperty[] = "ksConnection";
// Marks the items the connection submenus are rebuilt with (documents and folders).
const char kGeneratedProperty[] = "ksGenerated";
const QString kLocalFileViewer = KSKnownConnection::LocalFileViewerName;

// These two titles also carry state: updateCompressMenu() writes one of them into the item, and
// perform() compares the item's text with them to choose the operation.
const QString kCompressTitle = QStringLiteral("Compress");
const QString kDecompressTitle = QStringLiteral("Decompress");

// Tags for which a current viewer is the sole condition. validateMenuItem() asks here first, so a
// tag listed here never reaches the finer checks in its switch.
bool needsViewer(int tag)
{
    switch (tag) {
    case 14:
    case 15:
    case 16:
    case 17:
    case 19:
    case 34:
    case 35:
    case 43:
    case 44:
    case 45:
    case 101:
    case 210:
    case 230:
    case 235:
    case 240:
    case 260:
    case 270:
    case 350:
    case 351:
    case 360:
        return true;
    default:
        return false;
    }
}

// The window a window command acts on: the active window, else the current viewer's.
QWidget* targetWindow()
{
    // There is no active window while another program has the focus, so the current viewer's
    // window is the second choice. The result can still be null and callers test it.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    KSDisplayManager* viewer = KSDisplayManager::currentViewer();
    return viewer ? viewer->window() : nullptr;
}

// The extensions that mark compressed files ("Z,gz"), split at punctuation.
QStringList compressedExtensions()
{
    const QString text = KSUserDefaults::standardUserDefaults().stringForKey(QStringLiteral("KSCompressedExtensions"));
    QStringList words;
    QString word;
    for (const QChar c : text) {
        if (c.isPunct() || c.isSpace()) {
            // Skipping empty words lets separators stand side by side: "Z, gz" gives the same two
            // words as "Z,gz".
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        } else {
            word.append(c);
        }
    }
    // The last word has no separator behind it and is added here. For "Z,gz" the comma stored "Z"
    // and this line stores "gz".
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place marks a hidden file, not an extension: ".profile" gives nothing, as
    // does "README", where the position is -1. "a.tar.gz" gives "gz", the part after the last dot.
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

} // namespace

// The hook belongs to all menus together and replaces the one set before; an empty function makes
// the command do nothing.
void KSMainMenu::setProcessPanelHook(std::function<void()> hook) { processPanelHook() = std::move(hook); }

void KSMainMenu::setQuitHook(std::function<bool()> hook) { quitHook() = std::move(hook); }

KSMainMenu::KSMainMenu(QObject* parent) : QObject(parent) {}

QAction* KSMainMenu::add(QMenu* menu, const QString& title, int tag, const QKeySequence& shortcut)
{
    QAction* action = menu->addAction(title);
    action->setData(tag);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    // The action is also the context object, so the connection ends with it. The slot needs no
    // menu object, only the item.
    connect(action, &QAction::triggered, action, [action] { perform(action); });
    // Only fixed items are recorded. The generated connection items are deleted on each rebuild
    // and would leave dangling pointers in this list.
    m_actions.append(action);
    return action;
}

void KSMainMenu::installInto(QMenuBar* bar)
{
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("New Viewer"), NewViewer, QKeySequence(QStringLiteral("Ctrl+N")));
    m_openConnectionMenu = file->addMenu(QStringLiteral("Open Connection"));
    add(m_openConnectionMenu, QStringLiteral("New Connection\u2026"), NewConnection, QKeySequence(QStringLiteral("Ctrl+K")));
    m_openConnectionMenu->addSeparator();
    m_connectionPrefsMenu = file->addMenu(QStringLiteral("Connection Preferences"));
    add(m_connectionPrefsMenu, QStringLiteral("Current Connection\u2026"), CurrentConnectionPrefs, QKeySequence());
    add(m_connectionPrefsMenu, kLocalFileViewer + QStringLiteral("\u2026"), LocalViewerPrefs, QKeySequence());
    m_connectionPrefsMenu->addSeparator();
    for (QMenu* menu : {m_openConnectionMenu, m_connectionPrefsMenu})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            // Must come before the loop, because it replaces the generated items the loop goes
            // through. Entries that open a submenu are passed over, as they carry no tag of their
            // own.
            reloadConnectionMenus();
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && !action->menu())
                    action->setEnabled(validateMenuItem(action));
        });
    // Fills both menus once at the start, so they have their entries before they are first opened.
    reloadConnectionMenus();
    file->addSeparator();
    add(file, QStringLiteral("Open"), Open, QKeySequence(QStringLiteral("Ctrl+O")));
    add(file, QStringLiteral("Open as Folder"), OpenAsFolder, QKeySequence());
    file->addSeparator();
    add(file, QStringLiteral("New Folder"), NewFolder, QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    add(file, QStringLiteral("New Empty File"), NewEmptyFile, QKeySequence());
    add(file, QStringLiteral("Duplicate"), Duplicate, QKeySequence(QStringLiteral("Ctrl+D")));
    add(file, kCompressTitle, Compress, QKeySequence());
    add(file, QStringLiteral("Destroy"), Destroy, QKeySequence(QStringLiteral("Ctrl+Backspace")));
    file->addSeparator();
    add(file, QStringLiteral("Eject"), EjectMedia, QKeySequence(QStringLiteral("Ctrl+E")));
    add(file, QStringLiteral("Close Connection"), CloseConnection, QKeySequence());
    file->addSeparator();
    add(file, QStringLiteral("Preferences…"), Preferences, QKeySequence(QStringLiteral("Ctrl+,")));
    file->addSeparator();
    add(file, QStringLiteral("Quit"), Quit, QKeySequence(QKeySequence::Quit));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    add(view, QStringLiteral("Update"), UpdateDirectory, QKeySequence(QKeySequence::Refresh));
    add(view, QStringLiteral("Select All"), SelectAll, QKeySequence(QKeySequence::SelectAll));
    view->addSeparator();
    add(view, QStringLiteral("Sort by Name"), SortByName, QKeySequence(QStringLiteral("Ctrl+1")));
    add(view, QStringLiteral("Sort by Date"), SortByDate, QKeySequence(QStringLiteral("Ctrl+2")));
    add(view, QStringLiteral("Sort by Size"), SortBySize, QKeySequence(QStringLiteral("Ctrl+3")));

    QMenu* window = bar->addMenu(QStringLiteral("&Window"));
    add(window, QStringLiteral("Process Panel"), ProcessPanel, QKeySequence(QStringLiteral("Ctrl+P")));
    window->addSeparator();
    add(window, QStringLiteral("Minimize"), MinimizeWindow, QKeySequence(QStringLiteral("Ctrl+M")));
    add(window, QStringLiteral("Close Window"), CloseWindow, QKeySequence(QKeySequence::Close));

    for (QMenu* menu : {file, view, window})
        connect(menu, &QMenu::aboutToShow, menu, [menu] {
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    action->setEnabled(validateMenuItem(action));
        });
}

void KSMainMenu::reloadConnectionMenus()
{
    // The folder is fetched once, so both menus show the same connections. The tag paired with
    // each menu decides whether a chosen entry opens the connection or its preferences.
    const KSConnectionFolder folder = KSKnownConnections::shared().connectionFolder();
    for (auto [menu, tag] : {std::pair{m_openConnectionMenu, int(KnownConnection)},
                             std::pair{m_connectionPrefsMenu, int(KnownConnectionPrefs)}}) {
        // The menus exist only after installInto(); an earlier call has nothing to fill.
        if (!menu)
            continue;
        // The fixed items stay; the rest is made again from the folder.
        for (QAction* action : menu->actions())
            if (action->property(kGeneratedProperty).toBool()) {
                // actions() returns a copy of the list, so entries can be removed while the loop
                // runs. Removal takes effect at once, while deletion waits for the event loop,
                // because this can run inside the menu's own aboutToShow signal.
                menu->removeAction(action);
                if (QMenu* sub = action->menu())
                    sub->deleteLater();
                action->deleteLater();
            }
        fillConnections(menu, folder, tag);
    }
}

void KSMainMenu::fillConnections(QMenu* menu, const KSConnectionFolder& folder, int tag)
{
    for (const KSConnectionFolder& sub : folder.folders) {
        QMenu* submenu = new QMenu(sub.name, menu);
        // The mark goes on the action that stands for the submenu in its parent, where the rebuild
        // looks for it. Deeper levels need no search, as each submenu is a child of the menu above
        // and is deleted with it.
        submenu->menuAction()->setProperty(kGeneratedProperty, true);
        menu->addMenu(submenu);
        // Calls itself for each folder with the same tag, so a connection behaves alike at any
        // depth. Folders come before the connections of their level.
        fillConnections(submenu, sub, tag);
    }
    for (const KSKnownConnection& connection : folder.connections) {
        QAction* action = menu->addAction(connection.title());
        action->setData(tag);
        action->setProperty(kGeneratedProperty, true);
        // The order host, user, protocol, path is a contract with perform(), which reads the four
        // strings by position.
        action->setProperty(kConnectionProperty, QStringList{connection.host, connection.user, connection.protocol, connection.path});
        connect(action, &QAction::triggered, action, [action] { perform(action); });
    }
}

QAction* KSMainMenu::actionForTag(int tag) const
{
    // Searches the fixed items only and answers with the first match, or null when no item has the
    // tag.
    for (QAction* action : m_actions)
        if (action->data().toInt() == tag)
            return action;
    return nullptr;
}

// Runs when a menu opens and again in perform(), so it has to be cheap and repeatable. A tag
// without a rule of its own is always enabled.
bool KSMainMenu::validateMenuItem(QAction* item)
{
    const int tag = item->data().toInt();
    KSDisplayManager* viewer = KSDisplayManager::currentViewer();
    const KSFileRepPtr rep = viewer ? viewer->currentFileRep() : nullptr;
    if (needsViewer(tag))
        return viewer != nullptr;
    switch (tag) {
    case 18:
        return viewer && viewer->window() && viewer->window()->isWindowModified();
    case MinimizeWindow:
    case CloseWindow:
        return targetWindow() != nullptr;
    case OpenAsFolder:
    case 220:
        return rep && rep->isDirectory() && rep->filePackage() == 1;
    case Compress:
        // Besides answering, this call rewrites the item's title to suit the selected files.
        return updateCompressMenu(item);
    case EjectMedia:
        return rep && rep->isRemovable();
    default:
        return true;
    }
}

bool KSMainMenu::updateCompressMenu(QAction* item)
{
    KSDisplayManager* viewer = KSDisplayManager::currentViewer();
    const KSFileRepPtr rep = viewer ? viewer->currentFileRep() : nullptr;
    if (!rep)
        return false;
    const QStringList words = compressedExtensions();
    const KSFileRepList files = rep->assembleFiles();
    // An empty list has to leave here: with 0 matches out of 0 files the test for "all compressed"
    // below would hold and offer to decompress nothing.
    if (files.isEmpty())
        return false;
    qsizetype matches = 0;
    for (const KSFileRepPtr& file : files) {
        const QString extension = extensionOf(file->filename());
        // The comparison respects case, so with "Z,gz" a file "a.Z" counts and "a.z" does not.
        if (!extension.isEmpty() && words.contains(extension))
            ++matches;
    }
    // One title has to fit all files. With a.gz and b.Z both match and the item decompresses; with
    // two plain files none match and it compresses. With a.gz and c.txt the count is 1 of 2, so
    // the item is disabled and keeps its title.
    if (matches == files.size()) {
        item->setText(kDecompressTitle);
        return true;
    }
    if (matches == 0) {
        item->setText(kCompressTitle);
        return true;
    }
    return false;
}

void KSMainMenu::perform(QAction* item)
{
    // The state may have changed since the menu was opened, and a shortcut needs no open menu at
    // all. The cases below that use viewer without a test depend on this check, so the tag of a
    // new command of that kind must be refused without a viewer.
    if (!validateMenuItem(item))
        return;
    KSDisplayManager* viewer = KSDisplayManager::currentViewer();
    switch (item->data().toInt()) {
    case NewViewer:
        KSDisplayManager::duplicateViewer(viewer);
        return;
    case Open:
        // A viewer may have no current file, and then nothing is opened.
        if (const KSFileRepPtr rep = viewer->currentFileRep())
            rep->openDocument();
        return;
    case OpenAsFolder:
        viewer->openAsDirectory();
        return;
    case NewFolder:
        viewer->fileOp(KSOperationCode::NewFolder);
        return;
    case NewEmptyFile:
        viewer->fileOp(KSOperationCode::NewFile);
        return;
    case Duplicate:
        viewer->fileOp(KSOperationCode::Duplicate);
        return;
    case Compress:
        // The validation above has just set the title for the present selection, so the text tells
        // which operation fits.
        viewer->fileOp(item->text() == kDecompressTitle ? KSOperationCode::Decompress : KSOperationCode::Compress);
        return;
    case Destroy:
        viewer->fileOp(KSOperationCode::Destroy);
        return;
    case UpdateDirectory:
        viewer->updateCurrentDirectory();
        return;
    case EjectMedia:
        viewer->ejectMedia();
        return;
    case CloseConnection:
        if (KSFileSystemRep* fs = viewer->fileSystemRep())
            fs->closeConnection();
        return;
    case Preferences:
        KSPrefsWindows::shared().getGlobalPrefsPanel();
        return;
    case SelectAll:
        viewer->browserView()->selectAll();
        return;
    case SortByName:
    case SortByDate:
    case SortBySize:
        // The distance from SortByName is passed as the sort order, so sorting by name passes 0.
        // The order of these tags in their enumeration therefore matters.
        viewer->browserView()->sortSelectedDirectory(item->data().toInt() - SortByName);
        return;
    case ProcessPanel:
        if (processPanelHook())
            processPanelHook()();
        return;
    case MinimizeWindow:
        if (QWidget* window = targetWindow())
            window->showMinimized();
        return;
    case CloseWindow:
        if (QWidget* window = targetWindow())
            window->close();
        return;
    case NewConnection:
        KSKnownConnections::shared().newConnection();
        return;
    case KnownConnection:
    case KnownConnectionPrefs: {
        const QStringList parts = item->property(kConnectionProperty).toStringList();
        // An item without the property yields an empty list, so this also guards the access by
        // position below.
        if (parts.size() != 4)
            return;
        // Opening uses all four parts including the path; the preferences are found by host, user
        // and protocol alone.
        if (item->data().toInt() == KnownConnection)
            KSKnownConnections::shared().openKnownConnection({parts[0], parts[1], parts[2], parts[3]});
        else
            KSKnownConnections::shared().openConnectionPrefs(parts[0], parts[1], parts[2]);
        return;
    }
    case CurrentConnectionPrefs:
        if (KSFileSystemRep* fs = viewer->fileSystemRep()) {
            // Local files have no remote host or user. The viewer's name stands in for both host
            // and protocol with an empty user, the same key that LocalViewerPrefs uses.
            if (fs->isLocal())
                KSKnownConnections::shared().openConnectionPrefs(kLocalFileViewer, QString(), kLocalFileViewer);
            else
                KSKnownConnections::shared().openConnectionPrefs(fs->remoteHostName(), fs->remoteUserName(),
                                                                 fs->protocolName());
        }
        return;
    case LocalViewerPrefs:
        KSKnownConnections::shared().openConnectionPrefs(kLocalFileViewer, QString(), kLocalFileViewer);
        return;
    case Quit:
        // The hook is asked before any window is closed, so a refusal leaves everything as it was.
        // With no hook set, quitting goes ahead.
        if (quitHook() && !quitHook()())
            return;
        QApplication::closeAllWindows();
        QApplication::quit();
        return;
    default:
        return;
    }
}
