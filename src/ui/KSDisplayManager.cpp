/*
 * Runs one viewer: its window, the row of browser columns, the slider and shelf, and the current
 * item. A load turns a rep into the list of reps from the viewer's root down, has the browser show
 * it, then updates the slider, the current column, the visible range and the current rep. If the
 * browser shows less than the whole path, the target is remembered and the walk resumes from
 * columnDidLoad. The window has to be built before a rep can be loaded, and viewers must be owned
 * by a shared pointer, since delayed calls and closing rely on it.
 */
#include "ui/KSDisplayManager.h"

#include "engine/KSConnPrefPanel.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSInspectorInterface.h"
#include "ui/KSBrowserMatrix.h"
#include "ui/KSBrowserView.h"
#include "ui/KSLocalDisplayManager.h"
#include "ui/KSViewerAccessories.h"
#include "ui/KSViewerWindow.h"
#include "util/KSAlertPanel.h"
#include "util/KSDelayedCall.h"
#include "util/KSLog.h"
#include "util/KSStringAdditions.h"
#include "util/KSUserDefaults.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// The tag the next viewer will get. It only counts up, so a tag is not given out twice in one run.
int gViewerCounter = 0;
// Not an owner: the destructor clears it when the current viewer goes away, so that it never
// dangles.
KSDisplayManager* gCurrentViewer = nullptr;
KSDisplayManager::CurrentViewerHook gCurrentViewerHook;

// These keys name the entries of a saved viewer. stateDict writes them and loadFromDict reads them
// back, so a changed string makes viewers saved earlier lose that entry.
const QString kViewerPath = QStringLiteral("ViewerPath");
const QString kViewerRoot = QStringLiteral("ViewerRoot");
const QString kViewerHeight = QStringLiteral("ViewerHeight");
const QString kViewerShelf = QStringLiteral("ViewerShelf");
const QString kViewerShelfRows = QStringLiteral("ViewerShelfRows");
const QString kViewerShelfMaxCols = QStringLiteral("ViewerShelfMaxCols");
const QString kViewerVisibleColumns = QStringLiteral("ViewerVisibleColumns");
const QString kViewerOriginX = QStringLiteral("ViewerOriginX");
const QString kViewerOriginY = QStringLiteral("ViewerOriginY");
const QString kRepFullPath = QStringLiteral("RepFullPath");

KSUserDefaults& defaults() { return KSUserDefaults::standardUserDefaults(); }

// Whether path lies within root: equal to it, or below it at a separator. (A plain prefix
// test would let "/home/al2" pass for "/home/al".)
bool liesWithin(const QString& path, const QString& root, QChar separator)
{
    // Nothing lies within an empty root; without this test the prefix test below would accept any
    // path.
    if (root.isEmpty())
        return false;
    if (path == root)
        return true;
    if (!path.startsWith(root))
        return false;
    // The path is longer than the root here, so at() stays in range. For the root "/home/al",
    // "/home/al/x" has a separator at index 8 and passes, while "/home/al2" has "2" there and
    // fails. A root such as "/" already ends with the separator, so the prefix alone is enough.
    return root.endsWith(separator) || path.at(root.size()) == separator;
}

// The path with "." and ".." steps resolved, so that a typed "../x" never becomes a rep named
// "..". Steps above the top stay at the top.
QString resolvedPath(const QString& path, QChar separator)
{
    // Works on the text alone, without asking the file system. "/a/b/../c" keeps a and b, drops b
    // at "..", then adds c and gives "/a/c"; "/.." gives "/". Doubled and trailing separators
    // vanish because empty steps are skipped.
    QStringList kept;
    for (const QString& step : path.split(separator, Qt::SkipEmptyParts)) {
        if (step == QStringLiteral("."))
            continue;
        if (step == QStringLiteral("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(step);
    }
    return QString(separator) + kept.join(separator);
}

} // namespace

// Makes no window and no columns. Those come with setupWindowWithHeight, and until then most
// display methods return at once because m_browserView or m_window is null.
KSDisplayManager::KSDisplayManager(KSFileSystemRep* fsRep)
    : m_fileSystemRep(fsRep), m_accessories(std::make_unique<KSViewerAccessories>())
{
}

KSDisplayManager::~KSDisplayManager()
{
    // Calls queued for this viewer go first, so that none runs while the parts below are taken
    // down.
    KSDelayedCall::cancelAll(this);
    if (gCurrentViewer == this)
        setCurrentViewer(nullptr);
    if (m_browserView)
        m_browserView->releaseColumns();
    if (m_window) {
        // The window was made with a pointer to this manager and outlives it until the event loop
        // deletes it, so the link is cut before hide() can send events.
        m_window->detachManager();
        m_window->hide();
        // The window may be inside one of its own event handlers (a menu command, a close).
        m_window->deleteLater();
    }
    // Hiding the window may have moved the focus and queued calls again.
    KSDelayedCall::cancelAll(this);
}

KSViewerWindow* KSDisplayManager::window() const { return m_window.data(); }

// --- Making viewers ---------------------------------------------------------------------------

int KSDisplayManager::nextViewerTag() { return gViewerCounter; }

// Takes the tag and moves the counter on, whereas nextViewerTag only tells the number without
// using it up.
void KSDisplayManager::takeNextTag() { m_tag = gViewerCounter++; }

int KSDisplayManager::defaultColumnWidth()
{
    // A stored width below the minimum, 0 included, gives the minimum.
    return std::max<int>(kMinColumnWidth, int(defaults().integerForKey(QStringLiteral("KSBrowserColumnWidth"))));
}

// Picks the class of the viewer by file system. The object is made with make_shared because
// shared_from_this and weak_from_this are used on it later.
std::shared_ptr<KSDisplayManager> KSDisplayManager::newForFileSystem(KSFileSystemRep* fsRep)
{
    if (fsRep && fsRep->isLocal())
        return std::make_shared<KSLocalDisplayManager>(fsRep);
    return std::make_shared<KSDisplayManager>(fsRep);
}

// Makes, fills and shows a viewer, or returns null when there is no file system, no rep to load or
// no directory to serve as root. Type 1 together with forViewer takes over that viewer's column
// count, content height and shelf rows; otherwise the defaults are used.
std::shared_ptr<KSDisplayManager> KSDisplayManager::getNewViewerRootedAt(const KSFileRepPtr& rootRep,
                                                                         KSFileSystemRep* fsRep,
                                                                         KSDisplayManager* forViewer, int type,
                                                                         const KSFileRepPtr& loadRep)
{
    int visible = int(defaults().integerForKey(QStringLiteral("KSNumVisibleCols")));
    if (visible < 1)
        visible = 3;
    int shelfRows = 1;
    double height = 0;
    if (!fsRep || !loadRep)
        return nullptr;
    const KSFileRepPtr root = rootRep ? rootRep : fsRep->viewerRootRep();
    if (!root || !root->isDirectory()) {
        KSLog::error("KSDisplayManager", "getNewViewerRootedAt",
                     QStringLiteral("%1 not a directory!").arg(root ? root->description() : QStringLiteral("(none)")));
        return nullptr;
    }
    std::shared_ptr<KSDisplayManager> viewer = newForFileSystem(fsRep);
    // The tag is taken after the checks above, so a refused request does not use one up.
    viewer->takeNextTag();
    if (type == 1 && forViewer) {
        visible = forViewer->numVisibleCols();
        if (forViewer->window() && forViewer->window()->centralWidget())
            height = forViewer->window()->centralWidget()->height();
        shelfRows = forViewer->accessories().shelfRows();
    }
    // The root has to be set before loadRep, because repArrayFor climbs from the rep until it
    // meets this very object.
    viewer->m_viewerRoot = root;
    viewer->setupWindowWithHeight(height > 0 ? height : kDefaultHeight, 4.0, 4.0, 1, defaultColumnWidth(), shelfRows,
                                  visible, fsRep);
    viewer->loadRep(loadRep);
    viewer->orderFront();
    fsRep->addViewer(viewer);
    return viewer;
}

std::shared_ptr<KSDisplayManager> KSDisplayManager::duplicateViewer(KSDisplayManager* old)
{
    if (!old || !old->fileSystemRep())
        return nullptr;
    // Type 1 copies the geometry of the old viewer. A viewer without a current rep cannot be
    // duplicated: the call then returns null.
    std::shared_ptr<KSDisplayManager> viewer =
        getNewViewerRootedAt(old->viewerRoot(), old->fileSystemRep(), old, 1, old->currentFileRep());
    if (viewer)
        viewer->accessories().copyShelfFrom(old->accessories());
    return viewer;
}

KSDisplayManager* KSDisplayManager::currentViewer() { return gCurrentViewer; }

void KSDisplayManager::setCurrentViewer(KSDisplayManager* viewer)
{
    // Returning early keeps the preferences panel and the hook from being told again when a window
    // regains focus without a change of viewer.
    if (gCurrentViewer == viewer)
        return;
    // Stored before the panel and the hook are told, so that currentViewer() already answers the
    // new one inside them. The viewer is null when the current one is being destroyed.
    gCurrentViewer = viewer;
    // The connection preferences panel follows the key viewer while it is shown.
    KSConnPrefPanel::shared().setCurrentDoc(viewer ? viewer->fileSystemRep() : nullptr);
    if (gCurrentViewerHook)
        gCurrentViewerHook(viewer);
}

// There is one hook: a new one replaces the old, and an empty one turns the notice off.
void KSDisplayManager::setCurrentViewerHook(CurrentViewerHook hook) { gCurrentViewerHook = std::move(hook); }

// --- Window -------------------------------------------------------------------------------------

int KSDisplayManager::calculateWindowWidthWithColumns(int columns) const
{
    // Beyond four columns, two pixels are taken off for each further one. With columns of 200 and
    // offsets of 4 and 4, four columns give 808, and six give 1200 + 8 − 4 = 1204.
    return columns * m_columnWidth + m_leftOffset + m_rightOffset - (columns > 4 ? 2 * (columns - 4) : 0);
}

QSize KSDisplayManager::windowWillResize(int width, int height) const
{
    // Snaps the width to whole columns, rounding up once a further column is begun by 30 pixels.
    // With columns of 200, a width of 629 gives 3.995, cut to 3, and 630 gives 4. The lower limit
    // of two columns also answers a width of 0, which buildWindow uses to find the minimum width.
    const int columns = std::max(2, int(std::trunc(double(width - 30) / double(m_columnWidth) + 1.0)));
    return QSize(calculateWindowWidthWithColumns(columns) + 2, height);
}

void KSDisplayManager::windowDidResize()
{
    if (!m_window)
        return;
    // Integer division with 20 pixels of slack, so a window slightly narrower than its columns
    // still counts the last one: 590 at a column width of 200 gives 610 / 200 = 3.
    const int columns = std::max(1, (m_window->width() + 20) / m_columnWidth);
    const int delta = columns - m_numVisibleCols;
    if (delta == 0)
        return;
    // The count and the last column move by the same amount, so the first visible column stays:
    // columns 2 to 5 become 2 to 4 when one is lost.
    m_numVisibleCols += delta;
    m_lastVisibleCol += delta;
    if (m_lastVisibleCol < m_numVisibleCols - 1) {
        // A shrinking window keeps the columns from the first visible one on.
        m_lastVisibleCol = m_numVisibleCols - 1;
    }
    m_firstVisibleCol = m_lastVisibleCol - m_numVisibleCols + 1;
    if (delta > 0)
        makeColumns(m_numCols + delta);
    // The strip gets its new width before the scrolling below, which can only move within that
    // width.
    m_browserView->readjustWidthFor(std::max(m_lastVisibleCol, m_currentCol) + 1);
    // A narrower window keeps the current column in view; a wider one shows more of the path
    // to the left of it rather than empty columns to the right.
    if (m_currentCol > m_lastVisibleCol || delta > 0)
        setLastColumn(std::max(m_currentCol, m_numVisibleCols - 1));
    else
        scrollIntoFirstVisibleCol(m_firstVisibleCol);
}

QString KSDisplayManager::windowTitle() const
{
    if (!m_fileSystemRep)
        return QString();
    if (m_fileSystemRep->isLocal())
        return m_fileSystemRep->remoteHostName();
    // The three-argument form of arg() fills all places in one pass, so a "%" and digit inside a
    // host or user name is not taken for a place.
    return QStringLiteral("%1     %2 - %3")
        .arg(m_fileSystemRep->protocolName(), m_fileSystemRep->remoteHostName(), m_fileSystemRep->remoteUserName());
}

void KSDisplayManager::setupWindowWithHeight(double height, double leftOffset, double rightOffset, int viewerType,
                                             int columnWidth, int shelfRows, int visible, KSFileSystemRep* fsRep)
{
    if (fsRep)
        m_fileSystemRep = fsRep;
    // The fields are set before buildWindow, which reads them for margins, column width and window
    // size. From here on the last visible column minus the first plus one equals m_numVisibleCols,
    // and the methods that scroll or resize keep it so.
    m_leftOffset = int(leftOffset);
    m_rightOffset = int(rightOffset);
    m_numVisibleCols = std::max(1, visible);
    m_firstVisibleCol = 0;
    m_lastVisibleCol = m_numVisibleCols - 1;
    m_columnWidth = std::max(kMinColumnWidth, columnWidth);
    buildWindow(height, viewerType, shelfRows);
}

void KSDisplayManager::buildWindow(double height, int /*viewerType*/, int shelfRows)
{
    // The window is made once; a second call puts new content into the same window.
    if (!m_window)
        m_window = new KSViewerWindow(this);
    m_window->setWindowTitle(windowTitle());

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Upper part: the shelf's place; lower part: the path slider's place and the columns.
    m_splitView = new QSplitter(Qt::Vertical);
    m_splitView->setChildrenCollapsible(false);
    m_shelfPlace = new QWidget;
    m_shelfPlace->setObjectName(QStringLiteral("shelfPlace"));
    m_shelfPlace->setMinimumHeight(10);
    // Set before the splitter sizes below, which read the row count back from the accessories.
    m_accessories->setShelfRows(shelfRows);

    auto* lower = new QWidget;
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(m_leftOffset, 0, m_rightOffset, 0);
    lowerLayout->setSpacing(2);
    m_sliderPlace = new QWidget;
    m_sliderPlace->setObjectName(QStringLiteral("sliderPlace"));
    m_sliderPlace->setFixedHeight(4);
    m_browserView = new KSBrowserView(this, m_fileSystemRep, m_columnWidth, lower);
    lowerLayout->addWidget(m_sliderPlace);
    lowerLayout->addWidget(m_browserView, 1);
    m_splitView->addWidget(m_shelfPlace);
    m_splitView->addWidget(lower);
    // When the window grows, the extra height goes to the columns, not to the shelf.
    m_splitView->setStretchFactor(1, 1);
    connect(m_splitView, &QSplitter::splitterMoved, this, [this](int position, int) {
        // The divider stays between 10 and the content height minus 150.
        const int maximum = std::max(10, m_splitView->height() - 150);
        // The limit above is at least 10, as std::clamp needs an upper bound not below the lower
        // one. A splitter 400 high allows 10 to 250; one 140 high leaves only 10.
        const int wanted = std::clamp(position, 10, maximum);
        if (wanted != position)
            m_splitView->setSizes({wanted, m_splitView->height() - wanted});
    });

    m_bottomSplit = new QWidget;
    m_bottomSplit->setObjectName(QStringLiteral("bottomSplit"));
    m_bottomSplit->setFixedHeight(kLowerPaneHeight);
    m_availSpaceText = new QLabel(m_bottomSplit);
    m_availSpaceText->setObjectName(QStringLiteral("availSpaceText"));
    m_messageText = new QLabel(m_bottomSplit);
    m_messageText->setObjectName(QStringLiteral("messageText"));
    m_messageText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* paneLayout = new QHBoxLayout(m_bottomSplit);
    paneLayout->setContentsMargins(m_leftOffset, 2, m_rightOffset + 4, 2);
    paneLayout->addWidget(m_availSpaceText);
    paneLayout->addStretch(1);
    paneLayout->addWidget(m_messageText, 1);

    column->addWidget(m_splitView, 1);
    column->addWidget(m_bottomSplit);
    m_window->setCentralWidget(central);
    // One shelf row gives 10 pixels and each further row adds 40, so three rows give 90. The lower
    // part is given the whole content height.
    m_splitView->setSizes({10 + 40 * (m_accessories->shelfRows() - 1), int(height)});

    const int width = calculateWindowWidthWithColumns(m_numVisibleCols);
    // The minimum width is that of two columns, the least windowWillResize answers.
    m_window->setMinimumWidth(windowWillResize(0, 0).width());
    m_window->move(100, 100);
    // The height is that of the content, as stateDict saves it, so the menu bar's height is added
    // to get the window's.
    m_window->resize(width, int(height) + m_window->menuBar()->sizeHint().height());
    makeColumns(std::max(m_numCols, m_numVisibleCols));
}

// Answers whether the window may close, and does the work of closing before it says yes. The last
// viewer of a file system closes the connection, after a question if the host is remote; another
// viewer merely leaves the file system's list.
bool KSDisplayManager::windowShouldClose()
{
    // The flag is set before the connection is closed or the viewer removed, so a second request
    // arriving meanwhile passes without a second alert or a second removal.
    if (m_closing)
        return true;
    KSFileSystemRep* fs = m_fileSystemRep;
    if (!fs)
        return true;
    // Closing the connection or leaving the list may drop the last other owner of this viewer.
    // This reference keeps it alive to the end of the method.
    const std::shared_ptr<KSDisplayManager> keep = shared_from_this();
    const bool onlyViewer = fs->displayList().size() <= 1;
    if (onlyViewer) {
        if (!fs->isLocal()) {
            QString message = QStringLiteral("Closing this Viewer will Close the Connection to %1").arg(fs->remoteHostName());
            if (fs->numOps() > 0)
                message += QStringLiteral("(including %1 background processes)").arg(fs->numOps());
            const QString answer = KSAlertPanel::run(QStringLiteral("Alert"), message,
                                                     {QStringLiteral("Close Connection"), QStringLiteral("Cancel")});
            // Only this answer keeps the viewer open. The text must stay the same as the button's
            // title above.
            if (answer == QStringLiteral("Cancel"))
                return false;
        }
        m_closing = true;
        fs->closeConnection();
        return true;
    }
    m_closing = true;
    fs->removeViewer(this);
    KSInspectorInterface::queueUpdate();
    return true;
}

void KSDisplayManager::windowDidBecomeKey()
{
    if (KSLog::above(5))
        KSLog::line(5, "KSDisplayManager", "windowDidBecomeKey",
                    m_fileSystemRep ? m_fileSystemRep->remoteHostName() : QString());
    setCurrentViewer(this);
    if (m_browserView)
        m_browserView->setResponderForColumn(responderColumn());
}

void KSDisplayManager::orderFront()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    // The window takes the focus only if the program has no active window, so opening a viewer
    // does not pull it away from another one.
    if (!QApplication::activeWindow())
        m_window->activateWindow();
    // The first viewer becomes current at once, without waiting for its window to become key.
    if (!gCurrentViewer)
        setCurrentViewer(this);
}

// --- Saving and restoring -------------------------------------------------------------------------

QVariantMap KSDisplayManager::stateDict() const
{
    QVariantMap dict;
    // Without a current rep the path entry is missing, and loadFromDict refuses such a dictionary.
    if (m_currentFileRep)
        dict.insert(kViewerPath, m_currentFileRep->stateDict());
    if (m_viewerRoot)
        dict.insert(kViewerRoot, m_viewerRoot->stateDict());
    const int height = m_window && m_window->centralWidget() ? m_window->centralWidget()->height() : int(kDefaultHeight);
    dict.insert(kViewerHeight, QString::number(double(height), 'f', 6));
    dict.insert(kViewerShelf, m_accessories->shelfStateDict());
    dict.insert(kViewerShelfRows, QString::number(m_accessories->shelfRows()));
    dict.insert(kViewerShelfMaxCols, QString::number(m_accessories->shelfMaxCols()));
    dict.insert(kViewerVisibleColumns, QString::number(m_numVisibleCols));
    if (m_window) {
        // x() and move() both count the window frame, so saving and restoring does not shift the
        // window.
        dict.insert(kViewerOriginX, QString::asprintf("%d", m_window->x()));
        dict.insert(kViewerOriginY, QString::asprintf("%d", m_window->y()));
    }
    return dict;
}

// Rebuilds a viewer from what stateDict saved. False means that no path, file system, rep or root
// could be found; no window has been built then.
bool KSDisplayManager::loadFromDict(const QVariantMap& dict)
{
    QVariantMap pathDict = dict.value(kViewerPath).toMap();
    if (!pathDict.contains(kRepFullPath)) {
        KSLog::error("KSDisplayManager", "loadFromDict", QStringLiteral("No Path, cannot load Viewer"));
        return false;
    }
    if (!m_fileSystemRep)
        return false;
    pathDict = correctedPathDict(pathDict);
    // A rep set beforehand wins over the saved path. It is cleared at the end, so it serves for
    // one restore.
    KSFileRepPtr rep = m_initRep ? m_initRep : m_fileSystemRep->repFromDict(pathDict);
    if (!rep) {
        KSLog::error("KSDisplayManager", "loadFromDict", QStringLiteral("No Rep, cannot load Viewer"));
        return false;
    }
    takeNextTag();
    const QChar separator = m_fileSystemRep->separatorChar();
    // With home-only access the saved root is ignored and the home directory takes its place. A
    // saved path outside it, such as "/etc" for the home "/home/al", is replaced by the home
    // directory itself.
    if (m_fileSystemRep->homeOnly()) {
        m_viewerRoot = m_fileSystemRep->homeDirectoryRep();
        if (m_viewerRoot && !liesWithin(rep->fullPath(), m_viewerRoot->fullPath(), separator))
            rep = m_fileSystemRep->directoryForPath(m_viewerRoot->fullPath());
    } else {
        m_viewerRoot = m_fileSystemRep->repFromDict(dict.value(kViewerRoot).toMap());
    }
    // The saved root may be gone or no longer a directory; the file system's default root then
    // stands in.
    if (!m_viewerRoot || !m_viewerRoot->isDirectory())
        m_viewerRoot = m_fileSystemRep->viewerRootRep();
    if (!m_viewerRoot)
        return false;

    const double height = dict.value(kViewerHeight).toString().toDouble();
    const int rows = dict.value(kViewerShelfRows).toString().toInt();
    int visible = dict.value(kViewerVisibleColumns).toString().toInt();
    if (visible < 1)
        visible = std::max<int>(1, int(defaults().integerForKey(QStringLiteral("KSNumVisibleCols"))));
    setupWindowWithHeight(height > 0 ? height : kDefaultHeight, 4.0, 4.0, 1, defaultColumnWidth(), rows, visible,
                          m_fileSystemRep);
    // The shelf is filled after the setup, which sets its row count, and the move below has to
    // follow it too, since buildWindow puts the window at 100, 100.
    m_accessories->shelfLoadFromDict(dict.value(kViewerShelf).toMap());
    if (dict.contains(kViewerOriginX))
        m_window->move(dict.value(kViewerOriginX).toString().toInt(), dict.value(kViewerOriginY).toString().toInt());

    loadRep(rep);
    // loadRep may leave one empty column after the current one; this makes the current column the
    // last visible one, unless that would scroll past the first column.
    setLastColumn(m_currentCol);
    orderFront();
    m_initRep.reset();
    return true;
}

// --- Column model -----------------------------------------------------------------------------------

KSFileRepList KSDisplayManager::repArrayFor(const KSFileRepPtr& rep) const
{
    // Climbs from the rep, or from the current one if null, to the viewer's root and answers the
    // path from the root down. With the root "/home", the rep "/home/al/docs" gives the three reps
    // of "/home", "/home/al" and "/home/al/docs". A rep outside the root gives the root alone, and
    // the list is empty only without a root.
    KSFileRepList path;
    KSFileRep* walk = rep ? rep.get() : m_currentFileRep.get();
    if (!walk)
        return m_viewerRoot ? KSFileRepList{m_viewerRoot} : KSFileRepList{};
    // Parents are plain pointers; each is owned by its own parent, so a shared pointer to it
    // comes from the rep itself.
    KSFileRepPtr current = rep ? rep : m_currentFileRep;
    while (current) {
        path.prepend(current);
        // Compared as objects, not by path text: a different rep with the root's path does not end
        // the climb here.
        if (current == m_viewerRoot)
            return path;
        KSFileRep* up = current->parent();
        // A top directory may be without a parent or be its own; either ends the climb, which
        // would otherwise not stop.
        if (!up || up == current.get())
            break;
        current = up->sharedAs<KSFileRep>();
    }
    // The rep does not lie below the viewer's root.
    return m_viewerRoot ? KSFileRepList{m_viewerRoot} : KSFileRepList{};
}

void KSDisplayManager::repArrayFor(KSFileSystemRep* fsRep, KSFileRepList& reps) const
{
    // Adds this viewer's path to a list shared by several viewers, leaving out reps already there.
    // A null file system takes in any viewer.
    if (fsRep && fsRep != m_fileSystemRep)
        return;
    for (const KSFileRepPtr& rep : repArrayFor(KSFileRepPtr()))
        if (!reps.contains(rep))
            reps.append(rep);
}

QStringList KSDisplayManager::pathComponentsOfRep(const KSFileRep& rep) const
{
    const QChar separator = m_fileSystemRep ? m_fileSystemRep->separatorChar() : QLatin1Char('/');
    const QString path = rep.fullPath();
    // Handled apart because splitting "/" would give two empty parts rather than one component.
    if (path == QString(separator))
        return {QString(separator)};
    QStringList components = path.split(separator);
    if (components.isEmpty()) {
        KSLog::error("KSDisplayManager", "pathComponentsOfRep", QStringLiteral("Bad Path:%1").arg(path));
        return {};
    }
    // "/a/b" splits into "", "a" and "b"; the empty first part stands for the top and becomes "/".
    // A path that does not start with the separator keeps its first part.
    if (components.first().isEmpty())
        components.first() = QString(separator);
    return components;
}

void KSDisplayManager::loadRep(const KSFileRepPtr& rep) { walkTo(rep, 0); }

// Shows the path to a rep, leaving the columns before fromColumn untouched if they already list
// the path's directories.
void KSDisplayManager::walkTo(const KSFileRepPtr& rep, int fromColumn)
{
    if (!m_browserView)
        return;
    const KSFileRepList path = repArrayFor(rep);
    // The columns kept must show the path's beginning; otherwise the walk starts at the top.
    for (int column = 0; column < fromColumn; ++column) {
        KSBrowserMatrix* matrix = m_browserView->matrixAt(column);
        if (column >= path.size() || !matrix || matrix->directoryRep() != path.at(column)) {
            fromColumn = 0;
            break;
        }
    }
    // The columns must exist before loadPath fills them. At least a window's worth is made, so a
    // short path is followed by empty columns.
    makeColumns(std::max(int(path.size()), m_numVisibleCols));
    const KSFileRepList shown = m_browserView->loadPath(path, fromColumn);
    // A walk that stopped short waits for a listing; it goes on from columnDidLoad.
    m_pendingRep = shown.size() < path.size() ? path.last() : nullptr;
    if (shown.isEmpty())
        return;
    m_accessories->sliderLoadReps(shown);
    // Column k stands for the k-th rep of the path, so the last rep shown gives the current
    // column.
    m_currentCol = int(shown.size()) - 1;
    scrollToCurrentColumn();
    setCurrentFileRep(shown.last());
}

void KSDisplayManager::scrollToCurrentColumn()
{
    // A current column right of the window comes in as its last column; a shorter path than
    // the window showed brings the window back, so that one empty column at most follows the
    // current one.
    if (m_currentCol > m_lastVisibleCol) {
        setLastColumn(m_currentCol);
        return;
    }
    // With three columns visible as 4 to 6 and column 3 now current, wanted is 4 and the window
    // moves to 2 to 4. With column 5 current, wanted is 6 and nothing moves.
    const int wanted = std::max(m_currentCol + 1, m_numVisibleCols - 1);
    if (m_lastVisibleCol > wanted || m_currentCol < m_firstVisibleCol)
        setLastColumn(std::min(wanted, m_lastVisibleCol));
}

void KSDisplayManager::loadRep(const KSFileRepPtr& rep, int column)
{
    if (!m_browserView || !rep)
        return;
    makeColumns(column + 1);
    // A walk still waiting for a listing is given up; otherwise columnDidLoad could later carry
    // the viewer off to the old target.
    m_pendingRep.reset();
    m_currentFileRep = rep;
    m_browserView->loadRep(rep, column);
    m_accessories->sliderLoadRep(rep, column);
    m_currentCol = column;
    scrollToCurrentColumn();
    setCurrentFileRep(rep);
    displayAvailSpace();
}

void KSDisplayManager::makeColumns(int columns)
{
    // Columns are only added, never removed here. The slider and the browser are extended
    // together, and m_numCols counts what has been made so far.
    if (m_numCols >= columns || !m_browserView)
        return;
    m_accessories->sliderMakeColumns(columns);
    for (int column = m_numCols; column < columns; ++column)
        m_browserView->makeColumnFor(column);
    m_numCols = columns;
}

bool KSDisplayManager::isColumnVisible(int column) const
{
    return m_firstVisibleCol <= column && column <= m_lastVisibleCol;
}

void KSDisplayManager::setLastColumn(int column)
{
    int delta = column - m_lastVisibleCol;
    // The visible range moves as a whole and stops at the first column: with 0 to 2 visible,
    // asking for last column 1 leaves it in place.
    if (m_firstVisibleCol + delta < 0)
        delta = -m_firstVisibleCol;
    m_firstVisibleCol += delta;
    m_lastVisibleCol += delta;
    const int wide = std::max(m_lastVisibleCol, m_currentCol) + 1;
    m_accessories->sliderReadjustWidthFor(wide);
    // The strip holds the columns up to the window's last or the current one, whichever is
    // further right; columns made for a deeper path earlier stay, unseen, past its end.
    if (m_browserView)
        m_browserView->readjustWidthFor(wide);
    scrollIntoFirstVisibleCol(m_firstVisibleCol);
}

void KSDisplayManager::scrollIntoFirstVisibleCol(int column)
{
    if (m_browserView)
        m_browserView->scrollToColumn(column);
}

// Makes the directory listed in a column the current item. A column that lists nothing becomes
// current too, but the current rep then stays as it was.
void KSDisplayManager::makeColumnCurrent(int column)
{
    column = std::max(column, 0);
    KSBrowserMatrix* matrix = m_browserView ? m_browserView->matrixAt(column) : nullptr;
    const KSFileRepPtr rep = matrix ? matrix->directoryRep() : nullptr;
    if (m_firstVisibleCol > column)
        setLastColumn(column);
    m_accessories->sliderMakeColumnCurrent(column);
    if (m_browserView)
        m_browserView->makeColumnCurrent(column);
    m_currentCol = column;
    if (rep)
        setCurrentFileRep(rep);
}

// Shortens the path so that it ends at the directory of this column: its selection is dropped and
// the columns to the right are emptied.
void KSDisplayManager::closeColumnsAfter(int column)
{
    column = std::max(column, 0);
    m_pendingRep.reset();
    if (m_browserView) {
        if (KSBrowserMatrix* matrix = m_browserView->matrixAt(column)) {
            // What was chosen here is no longer the path; a reload must not choose it again.
            matrix->setRepToBeSelected(nullptr);
            matrix->clearSelectionQuietly();
        }
        m_browserView->unloadStartingAt(column + 1);
    }
    makeColumnCurrent(column);
    scrollToCurrentColumn();
    // Called last because the path is taken from the current rep, which makeColumnCurrent has just
    // changed.
    m_accessories->sliderLoadReps(repArrayFor(KSFileRepPtr()));
}

// Called when the listing of a column has been filled or reloaded; hasSelection tells whether an
// entry is chosen in it. Columns right of the current one do not matter to the path and are
// ignored.
void KSDisplayManager::columnDidLoad(int column, bool hasSelection)
{
    if (column > m_currentCol)
        return;
    if (column == m_currentCol) {
        if (hasSelection) {
            // The listing a walk waited for has come and chose the next step: go on to where
            // the walk was going. Without a walk, the current column chooses nothing.
            // The columns up to this one are right and this one has just been filled.
            if (const KSFileRepPtr target = std::exchange(m_pendingRep, nullptr)) {
                // The pending rep was taken out before this call, so walkTo can set it again if
                // the next listing is missing too. A deep path is thus followed one listing at a
                // time.
                walkTo(target, column + 1);
                return;
            }
            if (KSBrowserMatrix* matrix = m_browserView ? m_browserView->matrixAt(column) : nullptr)
                matrix->clearSelectionQuietly();
        }
        makeColumnCurrent(column);
        return;
    }
    // A column before the current one lost what it had chosen (it vanished): it becomes the
    // current one and what followed from the vanished choice closes.
    if (!hasSelection)
        closeColumnsAfter(column);
}

// --- Navigation ---------------------------------------------------------------------------------------

void KSDisplayManager::leftArrowKeyHit()
{
    if (KSLog::above(4))
        KSLog::line(4, "KSDisplayManager", "leftArrowKeyHit");
    if (m_currentCol <= 0)
        return;
    // Back to the folder of the column before: it is the current item now, nothing in its
    // column is chosen, and the column that listed the old current item closes.
    const int column = m_currentCol - 1;
    closeColumnsAfter(column);
    // The column left of the new current one keeps the keys; its selection is the path.
    if (m_browserView)
        m_browserView->setResponderForColumn(responderColumn());
}

void KSDisplayManager::rightArrowKeyHit()
{
    if (KSLog::above(4))
        KSLog::line(4, "KSDisplayManager", "rightArrowKeyHit");
    if (!m_browserView)
        return;
    // The current column lists the current directory, so its top cell holds the next step down. An
    // empty column gives null and the key does nothing.
    if (const KSFileRepPtr rep = m_browserView->repInTopCellInColumn(m_currentCol)) {
        loadRep(rep);
        if (!isColumnVisible(m_currentCol))
            setLastColumn(m_currentCol);
        m_browserView->setResponderForColumn(responderColumn());
    }
}

void KSDisplayManager::loadRepWithNameApprox(const QString& name)
{
    if (!m_browserView)
        return;
    int column;
    // A directory is searched in its own column. For a file, or a package shown as one
    // (filePackage 1), the column before lists it among its siblings: with a file current in
    // column 3, column 2 is searched.
    if (m_currentFileRep && m_currentFileRep->isDirectory() && m_currentFileRep->filePackage() != 1)
        column = std::max(m_currentCol, 0);
    else
        column = std::max(m_currentCol - 1, 0);
    if (const KSFileRepPtr rep = m_browserView->repWithNameApprox(name, column)) {
        loadRep(rep);
        m_browserView->setResponderForColumn(responderColumn());
    }
}

void KSDisplayManager::selectPathWithString(const QString& text)
{
    if (text.isEmpty() || !m_fileSystemRep)
        return;
    const QChar separator = m_fileSystemRep->separatorChar();
    QString path = text;
    const bool absolute = text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
    if (absolute) {
        if (m_fileSystemRep->homeOnly() && m_viewerRoot && !liesWithin(path, m_viewerRoot->fullPath(), separator))
            path = m_viewerRoot->fullPath();
    } else {
        // Other text is taken relative to the current item: "../c" typed at "/a/b" becomes
        // "/a/b/../c" and then "/a/c".
        const QString base = m_currentFileRep ? m_currentFileRep->fullPath() : QString(separator);
        path = KSStringAdditions::stringByAppendingPathComponent(base, text, separator);
    }
    path = resolvedPath(path, separator);
    // If no rep is found for the path, the viewer stays where it is.
    if (const KSFileRepPtr rep = m_fileSystemRep->directoryForPath(path))
        loadRep(rep);
}

void KSDisplayManager::setCurrentFileRep(const KSFileRepPtr& rep)
{
    // The inspector is told only of a real change, while the space text below is refreshed in
    // either case.
    if (rep != m_currentFileRep) {
        m_currentFileRep = rep;
        KSInspectorInterface::queueUpdate();
    }
    displayAvailSpace();
    const int column = responderColumn();
    // The call may outlive the viewer: it holds it weakly.
    KSDelayedCall::queue(this, QStringLiteral("setResponderForColumn"),
                         [weak = weak_from_this(), column] {
                             // When the call runs, the viewer may be gone or its window in the
                             // background. Then nothing is done, so that a viewer loading behind
                             // another does not take the keys.
                             const std::shared_ptr<KSDisplayManager> viewer = weak.lock();
                             if (viewer && viewer->m_browserView && viewer->m_window &&
                                 viewer->m_window->isActiveWindow())
                                 viewer->m_browserView->setResponderForColumn(column);
                         });
}

void KSDisplayManager::operationFinished(const QVariantMap& infoDict)
{
    const KSFileRepPtr target = infoDict.value(QStringLiteral("TargetRep")).value<KSFileRepPtr>();
    // A missing entry gives a null pointer, and a multiple rep stands for several items, so
    // neither has one path to show.
    if (!target || target->isMultiple())
        return;
    loadRep(target);
    const QString needsSelect = infoDict.value(QStringLiteral("TargetNeedsSelect")).toString();
    if (needsSelect.startsWith(QLatin1Char('Y')) || needsSelect.startsWith(QLatin1Char('y'))) {
        KSDelayedCall::perform(
            this, QStringLiteral("selectCurrentNameForEditing"), 1.0,
            [weak = weak_from_this()] {
                if (const std::shared_ptr<KSDisplayManager> viewer = weak.lock())
                    viewer->m_accessories->sliderSelectCurrentNameForEditing();
            },
            true);
    }
}

void KSDisplayManager::updateCurrentDirectory()
{
    if (!m_currentFileRep)
        return;
    // The directory is marked stale before the path is loaded again, in contrast to updateViewer,
    // which reloads without marking anything.
    if (KSFileRep* dir = m_currentFileRep->directoryAncestor())
        dir->recursiveStatus(KSRepStatus::Stale, false, true);
    loadRep(m_currentFileRep);
}

void KSDisplayManager::openAsDirectory()
{
    const KSFileRepPtr rep = m_currentFileRep;
    // Only a directory shown as a file passes. The 2 set below is no longer the 1 that the package
    // tests look for, so the columns then treat it as an ordinary directory.
    if (!rep || !rep->isDirectory() || rep->filePackage() != 1)
        return;
    rep->invalidateStatus();
    rep->setFilePackage(2);
    loadRep(rep);
    setLastColumn(m_currentCol);
}

bool KSDisplayManager::fileOp(int op)
{
    if (!m_currentFileRep)
        return false;
    // The local pointer keeps the rep alive during the operation, which may change the viewer's
    // current rep.
    const KSFileRepPtr rep = m_currentFileRep;
    return rep->fileOp(op, nullptr, shared_from_this());
}

void KSDisplayManager::updateViewer()
{
    if (m_currentFileRep)
        loadRep(m_currentFileRep);
}

void KSDisplayManager::updateDisplayFor(KSFileRep* rep)
{
    if (!rep)
        return;
    // The viewer reloads only if the rep is on its path or used by the slider. What is loaded is
    // the current rep, not the one passed in, so the viewer stays where it is.
    const KSFileRepList path = repArrayFor(KSFileRepPtr());
    const bool shown = m_accessories->sliderUsesRep(rep) ||
                       std::any_of(path.cbegin(), path.cend(), [rep](const KSFileRepPtr& r) { return r.get() == rep; });
    if (shown)
        loadRep(m_currentFileRep);
}

void KSDisplayManager::dragMenuCallBack(const QVariant& argument) { m_accessories->dragMenuCallBack(argument); }

void KSDisplayManager::dropRepInAvailableCell(const KSFileRepPtr& rep) { m_accessories->dropRepInAvailableCell(rep); }

// --- Lower pane ----------------------------------------------------------------------------------------

QString KSDisplayManager::shortened(const QString& text, int width) const
{
    // Messages are measured with the space text's font as well; before the label exists the
    // application's font serves.
    const QFontMetrics metrics(m_availSpaceText ? m_availSpaceText->font() : QApplication::font());
    return KSStringAdditions::reduceToLength(text, width,
                                             [&metrics](const QString& t) { return metrics.horizontalAdvance(t); });
}

void KSDisplayManager::displayAvailSpace()
{
    resetAvailSpaceTextFor(m_currentFileRep ? m_currentFileRep->availSpace() : QString());
}

void KSDisplayManager::resetAvailSpaceTextFor(const QString& text)
{
    if (!m_availSpaceText || !m_bottomSplit)
        return;
    // The text may take half the pane less 10 pixels, leaving room for messages: a pane of 600
    // gives 290. Below 10 the pane is too narrow and the old text stays.
    const int limit = m_bottomSplit->width() / 2 - 10;
    if (limit < 10)
        return;
    const QString shown = text.isEmpty() ? QStringLiteral("   ") : text;
    const QFontMetrics metrics(m_availSpaceText->font());
    if (metrics.horizontalAdvance(shown) > limit) {
        m_availSpaceText->setText(shortened(shown, limit));
        m_availSpaceText->setFixedWidth(limit);
    } else {
        m_availSpaceText->setText(shown);
        // The label is made as wide as its text plus 10, so a short text leaves more of the pane
        // to the message.
        m_availSpaceText->setFixedWidth(metrics.horizontalAdvance(shown) + 10);
    }
    // The tooltip carries the full text, which the label may show shortened.
    m_availSpaceText->setToolTip(text);
}

void KSDisplayManager::displayMessage(const QString& message)
{
    if (!m_messageText)
        return;
    // The width the layout has given the label decides how much of the message fits.
    const int width = m_messageText->width();
    if (width < 10) {
        // Not laid out yet: show it whole; the next message is shortened.
        m_messageText->setText(message);
        return;
    }
    m_messageText->setText(shortened(message, width));
    m_messageText->setToolTip(message);
}
