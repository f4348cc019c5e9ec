/*
 * Lists the children of one directory as a column, and turns keys and clicks into calls to the
 * browser view. The column observes its directory rep, and each change notification refills the
 * rows through loadDirectoryFrom, which puts the selection and scroll position back. User input
 * goes the other way: once a key or mouse button is released, sendAction hands the column to
 * cellClicked, which reads the selection and fills the next column. m_prevSel and m_canLoad carry
 * state between press and release, so that holding an arrow key does not load each row passed.
 * Typed text is collected and searched for through the display manager.
 */
#include "ui/KSBrowserMatrix.h"

#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "ui/KSBrowserCell.h"
#include "ui/KSBrowserView.h"
#include "ui/KSDirectoryModel.h"
#include "ui/KSDisplayManager.h"
#include "util/KSDelayedCall.h"
#include "util/KSLog.h"
#include "util/KSNotificationCenter.h"
#include "util/KSUserDefaults.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cstdlib>

namespace {

// The clock lives inside the function, so it is constructed on first use and setClock works
// however early it is called. An empty clock means that now() uses its own timer.
KSBrowserMatrix::Clock& installedClock()
{
    static KSBrowserMatrix::Clock clock;
    return clock;
}

const QString kCallSearch = QStringLiteral("callSearch");

} // namespace

void KSBrowserMatrix::setClock(Clock clock) { installedClock() = std::move(clock); }

qint64 KSBrowserMatrix::now()
{
    if (const Clock& clock = installedClock())
        return clock();
    // The timer starts with the first call, so the first reading is about 0. That does not disturb
    // typeAhead, because the search text is still empty then.
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

KSBrowserMatrix::KSBrowserMatrix(int column, KSBrowserView* browserView, QWidget* parent)
    : QListView(parent), m_column(column), m_browserView(browserView), m_model(new KSDirectoryModel(this))
{
    setModel(m_model);
    setItemDelegate(new KSBrowserCell(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Double clicks open documents and typed text searches the rows, so no trigger may start an
    // editor.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoScroll(true);
    setTextElideMode(Qt::ElideNone);
    // Every row has the same height: the view lays out 100,000 rows without asking each.
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
}

// The delayed search and the observers capture this column, so both must be cancelled before it is
// destroyed.
KSBrowserMatrix::~KSBrowserMatrix()
{
    KSDelayedCall::cancelAll(this);
    KSNotificationCenter::privateCenter().removeObserver(this);
}

void KSBrowserMatrix::setDirectoryRep(const KSFileRepPtr& dir)
{
    // Setting the same directory again keeps the rows, the sort order and the observers.
    if (dir == m_directoryRep)
        return;
    // With -1 the next load takes the default sort again, unless it is given a tag of its own.
    m_currentSort = -1;
    m_model->clear();
    m_lastRow = -1;
    KSNotificationCenter& center = KSNotificationCenter::privateCenter();
    if (m_directoryRep) {
        // The notification names and the sender come from the old rep, so this must run while
        // m_directoryRep still holds it.
        center.removeObserver(this, m_directoryRep->changeNotificationName(), m_directoryRep.get());
        center.removeObserver(this, m_directoryRep->animationNotificationName(), m_directoryRep.get());
    }
    if (dir) {
        center.addObserver(this, dir->changeNotificationName(), dir.get(),
                           [this](const KSNotification& notification) { loadDir(notification); });
        // While the directory loads, its row in the column before this one turns its arc.
        center.addObserver(this, dir->animationNotificationName(), dir.get(), [this](const KSNotification&) {
            // The neighbour is looked up at each notification. For column 0 the lookup is
            // matrixAt(-1), which answers null, and nothing is repainted.
            if (KSBrowserMatrix* before = m_browserView->matrixAt(m_column - 1))
                before->viewport()->update();
        });
    }
    m_directoryRep = dir;
}

void KSBrowserMatrix::release()
{
    setDirectoryRep(nullptr);
    m_repToBeSelected.reset();
    // setDirectoryRep returns early when there was no directory, so the rows are emptied here for
    // that case too.
    m_model->clear();
}

// A null select clears an earlier wish, and the load then keeps the present selection. The wish
// stays stored after the load, so a later reload by notification selects the same rep again.
bool KSBrowserMatrix::loadDirectoryFrom(const KSFileRepPtr& dir, const KSFileRepPtr& select, int sortTag)
{
    m_repToBeSelected = select;
    return loadDirectoryFrom(dir, sortTag);
}

// The old selection and scroll position are read before the rows are replaced, then each wanted
// rep is looked up in the new rows. With three reps wanted and one gone, the other two are
// selected and the answer is false. With nothing wanted, a loaded directory answers true.
bool KSBrowserMatrix::loadDirectoryFrom(const KSFileRepPtr& dir, int sortTag)
{
    // A tag given here becomes the column's own. The default is read just once and then stored, so
    // a later change of the default does not reorder a column that already has a sort.
    if (sortTag >= 0)
        m_currentSort = sortTag;
    else if (m_currentSort < 0)
        m_currentSort = int(KSUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("DefaultSortTag")));
    if (KSLog::above(2))
        KSLog::line(2, "KSBrowserMatrix", "loadDirectoryFrom", dir ? dir->description() : QStringLiteral("(none)"));

    if (!dir || dir->repStatus() <= KSRepStatus::Stale) {
        unload();
        return false;
    }

    // What to select afterwards: the rep asked for, else what is selected now.
    KSFileRepList toSelect;
    // A multiple selection is not a row itself; its members are looked up one by one.
    if (m_repToBeSelected) {
        if (m_repToBeSelected->fileType() == KSFileType::MultipleSelection)
            toSelect = m_repToBeSelected->fileEnumerator();
        else
            toSelect.append(m_repToBeSelected);
    } else {
        toSelect = selectedReps();
    }
    const bool wasScrolledDown = verticalScrollBar()->value() > 0;
    const int keptScroll = verticalScrollBar()->value();

    m_model->loadChildren(*dir, m_currentSort);

    bool allFound = true;
    QItemSelection selection;
    int firstRow = -1;
    for (const KSFileRepPtr& rep : std::as_const(toSelect)) {
        // A few reps are searched for; many (a large selection) use the model's index.
        const int row = toSelect.size() <= 8 ? m_model->scanForRep(rep.get()) : m_model->rowOfRep(rep.get());
        if (row < 0) {
            allFound = false;
            continue;
        }
        const QModelIndex index = m_model->index(row);
        selection.select(index, index);
        if (firstRow < 0)
            firstRow = row;
    }
    // NoUpdate moves the current row without touching the selection, then the whole set is
    // selected in one step. The first row found becomes the current one, so arrow keys go on from
    // there.
    if (firstRow >= 0) {
        selectionModel()->setCurrentIndex(m_model->index(firstRow), QItemSelectionModel::NoUpdate);
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    // A column that was scrolled down stays where it was when its directory is read again. With
    // m_newSelection set, or when the column was at the top, the first selected row is brought
    // into view instead.
    if (!m_newSelection && wasScrolledDown)
        verticalScrollBar()->setValue(keptScroll);
    else if (firstRow >= 0)
        scrollVisible(firstRow);

    viewport()->update();
    m_newSelection = false;
    m_lastRow = m_model->rowCount() - 1;
    return toSelect.isEmpty() || allFound;
}

void KSBrowserMatrix::loadDir(const KSNotification& notification)
{
    // Only the directory followed now may refill the rows; a notification about another rep is
    // dropped.
    if (!m_directoryRep || notification.object != static_cast<const void*>(m_directoryRep.get()))
        return;
    // This copy keeps the rep alive and unchanged here, even if a call below gives the column
    // another directory.
    const KSFileRepPtr dir = m_directoryRep;
    if (KSLog::above(2))
        KSLog::line(2, "KSBrowserMatrix", "loadDir",
                    QStringLiteral("rep:%1, package:%2").arg(dir->description(), QString::number(dir->filePackage())));
    // A rep whose filePackage is 1 is shown as a single item, so its column stays empty like that
    // of a plain file.
    if (dir->repStatus() <= KSRepStatus::Stale || dir->filePackage() == 1 || !dir->isDirectory())
        unload();
    else
        loadDirectoryFrom(dir, -1);
    viewport()->update();
    // The display manager is told after an unload as well. The second argument says whether the
    // new rows have a selection.
    if (KSDisplayManager* viewer = m_browserView->displayManager())
        viewer->columnDidLoad(m_column, !selectionModel()->selectedIndexes().isEmpty());
}

// The sort order and the observers stay too, so the next change notification can fill the rows
// again.
void KSBrowserMatrix::unload()
{
    m_model->clear();
    m_lastRow = -1;
}

// The reload looks for m_repToBeSelected first and else keeps the selected rows, so the choice
// moves with its reps to their new places.
void KSBrowserMatrix::sortSelectedDirectory(int sortTag)
{
    if (m_directoryRep)
        loadDirectoryFrom(m_directoryRep, sortTag);
}

KSFileRepList KSBrowserMatrix::selectedReps() const
{
    KSFileRepList reps;
    QModelIndexList rows = selectionModel()->selectedRows();
    // The selection model returns rows in the order of its ranges, not from top to bottom. Sorting
    // makes the list independent of the order in which the rows were clicked.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    reps.reserve(rows.size());
    for (const QModelIndex& index : std::as_const(rows))
        if (const KSFileRepPtr& rep = m_model->repAt(index.row()))
            reps.append(rep);
    return reps;
}

// Prefers the current row, which is the one the keys moved to last. A Ctrl-click can leave the
// current row unselected; then some selected row is taken, and -1 means that none is.
int KSBrowserMatrix::selectedRow() const
{
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isSelected(current))
        return current.row();
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Selects without calling sendAction, so the next column is not changed. Rows out of range are
// ignored.
void KSBrowserMatrix::selectRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
}

// Leaves the current index in place and sends no action, so the arrow keys still start from the
// old row and no other column reacts.
void KSBrowserMatrix::clearSelectionQuietly()
{
    selectionModel()->clearSelection();
}

// Scans in row order, so the sort order decides between several matches. An empty text matches the
// first row. The row is scrolled to but not selected.
KSFileRepPtr KSBrowserMatrix::repWithNameApprox(const QString& text)
{
    const KSFileRepList& reps = m_model->reps();
    for (int row = 0; row < reps.size(); ++row) {
        const QString& name = reps.at(row)->filename();
        if (name.size() >= text.size() && name.startsWith(text, Qt::CaseInsensitive)) {
            scrollVisible(row);
            return reps.at(row);
        }
    }
    return nullptr;
}

// Scrolls to a row half a page beyond the wanted one, which leaves the wanted row near the middle.
// With 100 rows, rows 10 to 30 in view and row 50 wanted, half is 10 and the target is 60; the
// view then shows about 40 to 60. Within half a page of either end the target is the first or last
// row.
void KSBrowserMatrix::scrollVisible(int row)
{
    const int rows = m_model->rowCount();
    if (row < 0 || row >= rows)
        return;
    const QModelIndex top = indexAt(QPoint(1, 1));
    const QModelIndex bottom = indexAt(QPoint(1, viewport()->height() - 2));
    const int topRow = top.isValid() ? top.row() : 0;
    // No row lies at the bottom edge when the list ends above it, so the last row counts as the
    // bottom one.
    const int bottomRow = bottom.isValid() ? bottom.row() : rows - 1;
    const int half = std::abs((bottomRow - topRow) / 2);
    int target = row;
    // With so few rows in view a margin would push the wanted row out, so the row itself is the
    // target.
    if (half <= 2)
        target = row;
    else if (row <= half)
        target = 0;
    else if (rows - row <= half)
        target = rows - 1;
    else if (row >= bottomRow)
        target = row + half;
    else if (row <= topRow)
        target = row - half;
    scrollTo(m_model->index(std::clamp(target, 0, rows - 1)));
    // The row itself must be in view whatever the margin rule chose.
    scrollTo(m_model->index(row));
}

void KSBrowserMatrix::ksSelectAll()
{
    if (m_model->rowCount() == 0)
        return;
    // One range covers all rows, which stays cheap in a long list.
    QItemSelection all(m_model->index(0), m_model->index(m_model->rowCount() - 1));
    selectionModel()->select(all, QItemSelectionModel::ClearAndSelect);
    sendAction();
}

KSBrowserMatrix::KeyClass KSBrowserMatrix::eventType(const QKeyEvent& event)
{
    // Arrow keys carry the keypad modifier on macOS, so it must not count as a modifier here.
    // Shift with an arrow is OtherKey and is left to the list, which extends the selection.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    switch (event.key()) {
    case Qt::Key_Up:
        return modifiers ? OtherKey : UpKey;
    case Qt::Key_Down:
        return modifiers ? OtherKey : DownKey;
    case Qt::Key_Left:
        return modifiers ? OtherKey : LeftKey;
    case Qt::Key_Right:
        return modifiers ? OtherKey : RightKey;
    default:
        break;
    }
    // Shift is allowed because it types capitals, while Ctrl, Alt and Meta make a shortcut. Return
    // and Enter are named because their text is not printable.
    if ((event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier && !event.text().isEmpty() &&
        (event.text().at(0).isPrint() || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter))
        return TypingKey;
    return OtherKey;
}

void KSBrowserMatrix::sendAction()
{
    m_browserView->cellClicked(this);
}

void KSBrowserMatrix::keyPressEvent(QKeyEvent* event)
{
    const KeyClass type = eventType(*event);
    KSDisplayManager* viewer = m_browserView->displayManager();
    switch (type) {
    case UpKey:
    case DownKey: {
        // Keeps a mouse release from loading until the key is released or a mouse button is
        // pressed.
        m_canLoad = false;
        QListView::keyPressEvent(event);
        const int row = selectedRow();
        // In an empty list row is -1, which counts as the end in both directions; the test for row
        // >= 0 below then stops the action.
        const bool atEnd = type == UpKey ? row <= 0 : row >= m_model->rowCount() - 1;
        // At the end of the list the row is loaded at once (once: a held key does not load it
        // again); in between loading waits for the release, so holding a key runs quickly
        // through a long list.
        if (atEnd && row != m_prevSel && row >= 0)
            sendAction();
        m_prevSel = row;
        return;
    }
    // The press is only swallowed, so the list does not act on it. The column change comes with
    // the release.
    case LeftKey:
    case RightKey:
        event->accept();
        return;
    case TypingKey:
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (KSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("KSReturnOpensFiles")) && viewer &&
                viewer->currentFileRep())
                viewer->currentFileRep()->openDocument();
            event->accept();
            return;
        }
        typeAhead(event->text());
        event->accept();
        return;
    case OtherKey:
        break;
    }
    // Page and Home/End keys move the selection; the release loads the row reached.
    m_canLoad = false;
    QListView::keyPressEvent(event);
}

void KSBrowserMatrix::keyReleaseEvent(QKeyEvent* event)
{
    // A held key can send releases between its repeats. They are dropped, so loading waits for the
    // real release and a held Left or Right moves just one column.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    KSDisplayManager* viewer = m_browserView->displayManager();
    switch (eventType(*event)) {
    case UpKey:
    case DownKey:
        m_canLoad = true;
        // The press has already stored the new row in m_prevSel, so it is mostly the next column
        // that decides. After moving from row 6 to row 7 it still follows the rep of row 6, and
        // the action is sent. If the press loaded the end row already, nothing is loaded twice.
        if (selectedRow() != m_prevSel || !m_browserView->matrixAt(m_column + 1) ||
            m_browserView->matrixAt(m_column + 1)->directoryRep() != m_model->repAt(selectedRow()))
            sendAction();
        m_prevSel = selectedRow();
        event->accept();
        return;
    case LeftKey:
        if (viewer)
            viewer->leftArrowKeyHit();
        event->accept();
        return;
    case RightKey:
        if (viewer)
            viewer->rightArrowKeyHit();
        event->accept();
        return;
    default:
        break;
    }
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        m_canLoad = true;
        sendAction();
        m_prevSel = selectedRow();
        event->accept();
        return;
    default:
        QListView::keyReleaseEvent(event);
    }
}

// The pause is measured from the last key, not the first. Keys at 1000, 1400 and 1900 ms make one
// text, since 500 is not more than the limit; a key at 2401 starts a new one.
void KSBrowserMatrix::typeAhead(const QString& text)
{
    const qint64 time = now();
    if (time - m_timeStamp > kTypeAheadPauseMs)
        m_searchString.clear();
    m_searchString.append(text);
    // The call reads m_searchString when it runs, so keys that arrive before then are part of the
    // search.
    KSDelayedCall::perform(this, kCallSearch, 0.01, [this] { callSearch(); }, true);
    m_timeStamp = time;
}

void KSBrowserMatrix::callSearch()
{
    if (m_searchString.isEmpty())
        return;
    if (KSDisplayManager* viewer = m_browserView->displayManager())
        viewer->loadRepWithNameApprox(m_searchString);
}

void KSBrowserMatrix::mousePressEvent(QMouseEvent* event)
{
    m_canLoad = true;
    // cellClicked runs after the release and asks for these modifiers to recognise an Alt-click.
    m_lastModifiers = event->modifiers();
    m_shiftKey = event->modifiers() & Qt::ShiftModifier;
    // The right button does not reach the list, so it leaves the selection alone.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void KSBrowserMatrix::mouseReleaseEvent(QMouseEvent* event)
{
    // The list must finish its selection first, because the row stored below and cellClicked both
    // read it. Dragging over many rows therefore loads once, at the end.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !m_canLoad)
        return;
    m_prevSel = selectedRow();
    sendAction();
}

// Opens the rep under the pointer, whatever else is selected. The list's own double-click handling
// is not run.
void KSBrowserMatrix::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (const KSFileRepPtr rep = m_model->repAt(index.row()))
        rep->openDocument();
    event->accept();
}

void KSBrowserMatrix::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    viewport()->update();
}

QString KSBrowserMatrix::placeholderText() const
{
    // Rows already there win: while a filled column loads again, it keeps its rows and shows no
    // text.
    if (!m_directoryRep || m_model->rowCount() > 0 || !m_directoryRep->isDirectory() || m_directoryRep->filePackage() == 1)
        return QString();
    switch (m_directoryRep->repStatus()) {
    case KSRepStatus::Loading:
        return QStringLiteral("Loading\u2026");
    case KSRepStatus::FailedFatally:
        return m_directoryRep->loadWasStopped() ? QStringLiteral("Loading stopped") : QStringLiteral("Not loaded");
    case KSRepStatus::Unreadable:
        return QStringLiteral("Not readable");
    case KSRepStatus::Failed:
        return QStringLiteral("Not loaded");
    default:
        return QString();
    }
}

void KSBrowserMatrix::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    const QString text = placeholderText();
    if (text.isEmpty())
        return;
    // A scroll area shows its contents in the viewport, so the text is painted there, after the
    // list has drawn its empty background.
    QPainter painter(viewport());
    QColor colour = palette().color(QPalette::PlaceholderText);
    painter.setPen(colour);
    const int margin = 6;
    const QRect area = viewport()->rect().adjusted(margin, margin, -margin, -margin);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
}
