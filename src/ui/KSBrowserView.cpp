/*
 * Lays out the columns side by side on a strip inside a scroll area and fills them from a path or
 * from a click. loadPath walks a path from left to right, one column per element, and stops where
 * a listing is pending, fails or ends. cellClicked takes the selection of one column and has the
 * display manager show it in the next one. Columns are created on demand and emptied for reuse
 * rather than deleted. The display manager holds the current column and the visible range, and is
 * told whenever either should change.
 */
#include "ui/KSBrowserView.h"

#include "local/KSPackageExtensions.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSMultipleRep.h"
#include "ui/KSBrowserCell.h"
#include "ui/KSBrowserMatrix.h"
#include "ui/KSDirectoryModel.h"
#include "ui/KSDisplayManager.h"
#include "util/KSLog.h"

#include <QApplication>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <optional>

namespace {

std::optional<QFont>& chosenFont()
{
    static std::optional<QFont> font;
    return font;
}

} // namespace

// makeColumnFor reads the font when it creates a column, so this call by itself does not change
// columns that exist.
void KSBrowserView::setColumnFont(const QFont& font) { chosenFont() = font; }

QFont KSBrowserView::columnFont() { return chosenFont() ? *chosenFont() : QApplication::font(); }

// The display manager and the file system rep are kept as plain pointers and are not deleted here.
// The strip has no parent at first; setWidget hands it to the scroll area.
KSBrowserView::KSBrowserView(KSDisplayManager* displayManager, KSFileSystemRep* fsRep, int columnWidth, QWidget* parent)
    : QWidget(parent)
    , m_displayManager(displayManager)
    , m_fileSystemRep(fsRep)
    , m_matrixWidth(columnWidth)
    , m_scroll(new QScrollArea(this))
    , m_strip(new QWidget)
{
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // layoutColumns sets the size of the strip, which may be wider than the viewport; a resizable
    // widget would be fitted to it instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(m_strip);
    // The columns are as tall as the visible part of the scroll area, which changes when the
    // horizontal scroll bar comes or goes and when the window is first shown.
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Scrolling by hand moves the visible range with it.
        if (m_displayManager && m_matrixWidth > 1) {
            // Rounds to the nearest column. With a width of 201 the step is 200: a value of 250
            // gives column 1, and 310 gives column 2.
            const int first = (value + (m_matrixWidth - 1) / 2) / (m_matrixWidth - 1);
            // When the display manager already has this first column, as after a scroll it asked
            // for itself, it is not called again. Otherwise it gets the last visible column: first
            // 2 with three visible gives 4.
            if (first != m_displayManager->firstVisibleCol())
                m_displayManager->setLastColumn(first + m_displayManager->numVisibleCols() - 1);
        }
    });
}

// The columns are child widgets and are deleted after this view's own members are gone. Releasing
// them first stops notifications whose handlers would call back into the view.
KSBrowserView::~KSBrowserView() { releaseColumns(); }

void KSBrowserView::releaseColumns()
{
    for (KSBrowserMatrix* matrix : std::as_const(m_matrixArray))
        matrix->release();
}

// Answers null for a column out of range, including -1. Callers count on this when they ask for
// the neighbour of the first or last column.
KSBrowserMatrix* KSBrowserView::matrixAt(int column) const
{
    return column >= 0 && column < m_matrixArray.size() ? m_matrixArray.at(column) : nullptr;
}

void KSBrowserView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_scroll->setGeometry(rect());
    layoutColumns();
}

bool KSBrowserView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutColumns();
    // The event is passed on after the layout, so the viewport still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Neighbours overlap by one pixel, so their borders fall together. Three columns of width 201
// start at 0, 200 and 400, and the strip is 3 * 200 + 1 = 601 wide. The strip follows
// m_stripColumns, which may differ from the number of columns created.
void KSBrowserView::layoutColumns()
{
    const int height = std::max(0, m_scroll->viewport()->height());
    const int columns = std::max<int>(m_stripColumns, 1);
    m_strip->resize(columns * (m_matrixWidth - 1) + 1, height);
    for (int column = 0; column < m_matrixArray.size(); ++column)
        m_matrixArray.at(column)->setGeometry(column * (m_matrixWidth - 1), 0, m_matrixWidth, height);
}

// Changes the room for columns, not the columns: none is created or removed here.
void KSBrowserView::readjustWidthFor(int columns)
{
    m_stripColumns = columns;
    layoutColumns();
}

void KSBrowserView::scrollToColumn(int column)
{
    // The scroll bar limits the value to its range, so the strip must be wide enough for the
    // column before this call.
    m_scroll->horizontalScrollBar()->setValue((m_matrixWidth - 1) * column);
}

// Creates every missing column up to this one, so that a column's index in m_matrixArray equals
// the number it was given.
void KSBrowserView::makeColumnFor(int column)
{
    while (m_matrixArray.size() <= column) {
        auto* matrix = new KSBrowserMatrix(int(m_matrixArray.size()), this, m_strip);
        matrix->setFont(columnFont());
        matrix->verticalScrollBar()->setSingleStep(KSBrowserCell::cellHeight(matrix->fontMetrics()));
        m_matrixArray.append(matrix);
        // A child added to a window that is already on screen stays hidden until it is shown.
        matrix->show();
    }
    layoutColumns();
}

// The columns stay in the array for later use. Dropping the directory stops its notifications, so
// a late one cannot fill a column that was closed.
void KSBrowserView::unloadStartingAt(int column)
{
    for (int c = std::max(column, 0); c < m_matrixArray.size(); ++c) {
        KSBrowserMatrix* matrix = m_matrixArray.at(c);
        matrix->setDirectoryRep(nullptr);
        matrix->setRepToBeSelected(nullptr);
        matrix->unload();
    }
}

// Decides whether a path may go on below a directory that could not be listed, by asking about the
// next element itself. An answer of 1 keeps it, 100 keeps a directory and sets its type, and
// anything else ends the path.
KSFileRepPtr KSBrowserView::validatedNext(const KSFileRepPtr& next)
{
    if (!next)
        return nullptr;
    const int existence = next->validateExistence();
    if (existence == 1)
        return next;
    if (existence == 100 && next->isDirectory()) {
        next->setFileType(100);
        return next;
    }
    return nullptr;
}

// Each step gives its column a directory and loads it with the next element selected. The answer
// holds the elements before fromColumn and those reached, so it can be shorter than the path when
// the walk stops early.
KSFileRepList KSBrowserView::loadPath(const KSFileRepList& path, int fromColumn)
{
    KSFileRepList shown;
    // The second element must be a child of the first, or column 0 would have no row to select for
    // it.
    if (fromColumn <= 0 && path.size() >= 2 && path.at(0) && path.at(1) &&
        !path.at(0)->fileWithName(path.at(1)->filename()))
        path.at(0)->addFileRep(path.at(1));

    // Starts one before the first column to fill, for a walk that has nothing to do. With
    // fromColumn 2 and a path of two, the loop does not run: column 1 loses its selection and the
    // columns from 2 on are emptied.
    int lastWorked = std::max(fromColumn, 0) - 1;
    for (int i = 0; i < std::min<int>(fromColumn, int(path.size())); ++i)
        shown.append(path.at(i));
    for (int i = std::max(fromColumn, 0); i < path.size(); ++i) {
        makeColumnFor(i);
        KSBrowserMatrix* matrix = m_matrixArray.at(i);
        const KSFileRepPtr& cur = path.at(i);
        KSFileRepPtr next = i + 1 < path.size() ? path.at(i + 1) : nullptr;
        lastWorked = i;
        if (!cur) {
            matrix->setDirectoryRep(nullptr);
            matrix->unload();
            break;
        }
        // The name decides again on each walk whether a directory is a package. The first element
        // and those marked 2 keep their value.
        if (i > 0 && cur->isDirectory() && cur->filePackage() != 2)
            cur->setFilePackage(KSPackageExtensions::isPackageName(cur->filename()) ? 1 : 0);
        shown.append(cur);

        int status = cur->repStatus();
        // This directory has no listing to find the next element in, so that element is checked by
        // itself. If it exists, the walk goes on with the next column; if not, it ends here.
        if (status == KSRepStatus::FailedFatally) {
            matrix->setDirectoryRep(cur);
            matrix->unload();
            next = validatedNext(next);
            matrix->loadDirectoryFrom(cur, next, -1);
            if (!next) {
                m_displayManager->makeColumnCurrent(i);
                break;
            }
            continue;
        }
        // The next element is stored so that loadDir can select it once the listing arrives. The
        // rest of the path is not walked now.
        if (status == KSRepStatus::Loading) {
            // The column fills when the directory's notification arrives.
            matrix->setRepToBeSelected(next);
            matrix->setDirectoryRep(cur);
            break;
        }
        if (status != KSRepStatus::Known) {
            const int answer = cur->validate();
            // A negative answer ends the walk before this column is given the new directory.
            if (answer < 0)
                break;
            matrix->setRepToBeSelected(next);
            matrix->setDirectoryRep(cur);
            // The status is read again because validate may have changed it. An answer of 1 or a
            // known status goes on below as loaded; otherwise the walk ends at this column.
            if (answer != 1 && cur->repStatus() != KSRepStatus::Known) {
                matrix->loadDirectoryFrom(cur, next, -1);
                if (cur->repStatus() <= KSRepStatus::Unreadable)
                    m_displayManager->makeColumnCurrent(i);
                break;
            }
        }
        // Loaded.
        const bool lastElement = i == path.size() - 1;
        // A file has no rows to list. A package at the end of the path is shown as one item, but
        // one in the middle is listed, because the path leads into it.
        if (!cur->isDirectory() || (lastElement && cur->filePackage() == 1)) {
            matrix->setDirectoryRep(cur);
            matrix->unload();
            m_displayManager->makeColumnCurrent(i);
            break;
        }
        // Overrides the mark taken from the name for elements the path passes through. In a path
        // of four these are elements 0 and 1.
        if (path.size() > 2 && i < path.size() - 2)
            cur->setFilePackage(0);
        matrix->setDirectoryRep(cur);
        // The next element is not in the listing, so this directory becomes the current item and
        // the walk ends.
        if (!matrix->loadDirectoryFrom(cur, next, -1)) {
            m_displayManager->makeColumnCurrent(i);
            m_displayManager->setCurrentFileRep(cur);
            break;
        }
        if (!next) {
            m_displayManager->makeColumnCurrent(i);
            break;
        }
    }

    // The last column worked on is the current one: nothing in it continues the path, and
    // nothing to its right is left over from another path (a walk that waits for a listing
    // stops before the end of the path).
    if (KSBrowserMatrix* last = matrixAt(lastWorked))
        last->clearSelectionQuietly();
    unloadStartingAt(lastWorked + 1);
    // The strip has room for the whole path even if the walk stopped early, and fills the window
    // when the path is short: two elements with four visible columns give four.
    readjustWidthFor(std::max(int(path.size()), m_displayManager->numVisibleCols()));
    update();
    return shown;
}

// Shows one rep in a column that must already exist; none is created here. Files and packages
// leave the column empty but are still followed, so that a change to them is noticed.
void KSBrowserView::loadRep(const KSFileRepPtr& rep, int column)
{
    KSBrowserMatrix* matrix = matrixAt(column);
    if (!rep || !matrix) {
        KSLog::error("KSBrowserView", "loadRep", QStringLiteral("Bad column, cannot load!"));
        return;
    }
    if (!rep->isDirectory() || rep->filePackage() == 1) {
        matrix->setDirectoryRep(rep);
        matrix->unload();
    } else {
        // An earlier choice belonged to another directory and must not be looked for in this one.
        matrix->setRepToBeSelected(nullptr);
        const int status = rep->repStatus();
        if (status != KSRepStatus::Known && status != KSRepStatus::FailedFatally) {
            if (KSLog::above(2))
                KSLog::line(2, "KSBrowserView", "loadRep", QStringLiteral("Initiating load for:%1").arg(rep->description()));
            rep->validate();
        }
        matrix->setDirectoryRep(rep);
        // validate may have changed the status. In the cases named here the column is filled now;
        // in others it waits for the directory's notification, which calls loadDir.
        const int now = rep->repStatus();
        if (now == KSRepStatus::Known || now == KSRepStatus::FailedFatally || now <= KSRepStatus::Unreadable)
            matrix->loadDirectoryFrom(rep, -1);
    }
    if (m_displayManager && !m_displayManager->isColumnVisible(column))
        readjustWidthFor(std::max(column + 1, m_stripColumns));
}

// Shows the selection of this column in the next one and answers the rep shown, or null when there
// is none. A single row is shown as itself, several as one multiple rep.
KSFileRepPtr KSBrowserView::cellClicked(KSBrowserMatrix* matrix)
{
    const int column = matrix->column();
    const KSFileRepList selected = matrix->selectedReps();
    if (selected.isEmpty()) {
        // Nothing is chosen in this column any more: it lists the current item, and the
        // columns that followed the old choice close.
        matrix->setRepToBeSelected(nullptr);
        m_displayManager->closeColumnsAfter(column);
        return nullptr;
    }
    if (KSBrowserMatrix* nextMatrix = matrixAt(column + 1))
        nextMatrix->clearSelectionQuietly();
    // The next column is about to be filled again, so emptying starts one further on. After a
    // click in column 1, column 2 shows the choice and the columns from 3 on are emptied.
    unloadStartingAt(column + 2);

    KSFileRepPtr rep;
    if (selected.size() > 1) {
        std::shared_ptr<KSMultipleRep> multiple = m_fileSystemRep ? m_fileSystemRep->newMultipleRep(selected)
                                                                  : KSMultipleRep::newWithReps(selected, nullptr);
        if (multiple && matrix->directoryRep())
            multiple->setParent(matrix->directoryRep().get());
        rep = multiple;
    } else {
        rep = selected.first();
        // Alt-click reads a remote directory again from the host (Ctrl-click belongs to the
        // selection on this desktop).
        if (rep->isDirectory() && m_fileSystemRep && !m_fileSystemRep->isLocal() &&
            (matrix->lastModifiers() & Qt::AltModifier))
            rep->recursiveStatus(KSRepStatus::Stale, false, true);
    }
    if (!rep)
        return nullptr;
    // The columns come first because loadRep refuses one that does not exist. A click in column 1
    // needs columns 0 to 2, so three are asked for.
    m_displayManager->makeColumns(column + 2);
    m_displayManager->loadRep(rep, column + 1);
    // Remembered so that this column selects the same rows again when its directory is reloaded; a
    // multiple rep is taken apart into its members then.
    matrix->setRepToBeSelected(rep);
    return rep;
}

// Moves the focus only while the view is visible, unlike setResponderForColumn, which does so in
// either case.
void KSBrowserView::makeColumnCurrent(int column)
{
    if (KSBrowserMatrix* matrix = matrixAt(column))
        if (isVisible())
            matrix->setFocus(Qt::OtherFocusReason);
}

void KSBrowserView::setResponderForColumn(int column)
{
    if (KSBrowserMatrix* matrix = matrixAt(column))
        matrix->setFocus(Qt::OtherFocusReason);
}

KSFileRepPtr KSBrowserView::repInTopCellInColumn(int column) const
{
    KSBrowserMatrix* matrix = matrixAt(column);
    return matrix ? matrix->directoryModel()->repAt(0) : nullptr;
}

KSFileRepPtr KSBrowserView::repWithNameApprox(const QString& text, int column)
{
    KSBrowserMatrix* matrix = matrixAt(column);
    return matrix ? matrix->repWithNameApprox(text) : nullptr;
}

// Finds the column whose rows the sort and select-all commands act on. A listed directory has its
// children in the current column, while a file or package is itself a row in the column before: a
// file shown in column 3 gives 2. The result is at least 0.
int KSBrowserView::selectedDirectoryColumn() const
{
    const KSFileRepPtr& current = m_displayManager->currentFileRep();
    const int column = m_displayManager->currentCol();
    if (current && current->isDirectory() && current->filePackage() != 1)
        return std::max(column, 0);
    return std::max(column - 1, 0);
}

void KSBrowserView::sortSelectedDirectory(int sortTag)
{
    if (KSBrowserMatrix* matrix = matrixAt(selectedDirectoryColumn()))
        matrix->sortSelectedDirectory(sortTag);
}

// Answers -1 when there is no such column, and also when the column has not chosen a sort yet.
int KSBrowserView::currentSortTag() const
{
    KSBrowserMatrix* matrix = matrixAt(selectedDirectoryColumn());
    return matrix ? matrix->currentSortTag() : -1;
}

// ksSelectAll also sends the column's action, so the next column changes to show the whole
// selection.
void KSBrowserView::selectAll()
{
    if (KSBrowserMatrix* matrix = matrixAt(selectedDirectoryColumn()))
        matrix->ksSelectAll();
}
