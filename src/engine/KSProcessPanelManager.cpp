/*
 * Keeps the list of running operations for a panel, puts their questions to the user and kills
 * them in two stages. Running cells sit in m_rows; one killed from the panel moves to
 * m_abortedCells until removeProcessCell() takes it out. A worker's question is queued under
 * m_questionsLock and announced through an event descriptor; the main loop then runs it through
 * ask() while the worker sleeps on a condition variable. updateDisplay() pushes the titles and the
 * shown cell to the view. The lock covers the question queue and the doorbell, not the rows, the
 * selection or the view.
 */
#include "engine/KSProcessPanelManager.h"

#include "model/KSAppControllerInterface.h"
#include "model/KSGenericRep.h"
#include "model/KSIdentityNumber.h"
#include "util/KSDelayedCall.h"
#include "util/KSExceptionGuard.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QDateTime>

#include <algorithm>
#include <exception>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr const char* ClassName = "KSProcessPanelManager";
const QString KillCall = QStringLiteral("killProcess:");

// Transfers between hosts, and a document fetched for opening or saved back: the
// application controller counts them.
bool isTransfer(int op)
{
    // The same test guards transferStarted() in addOp() and transferEnded() in
    // removeProcessCell(), so a cell's op must not change between the two kinds in between, or the
    // calls no longer pair up.
    return op == 26 || op == 40 || op == 42 || op == 45 || op == 47;
}

QString hardKillCall(const KSProcessCell* cell)
{
    // The cell's address makes the name specific to one cell, so cancelling its hard kill leaves
    // those of other cells pending.
    return QStringLiteral("reallyKillprocess:%1").arg(quintptr(cell));
}

KSProcessPanelView& headlessView()
{
    // Used while no other view is set, so m_view is never null and its calls need no test.
    static KSProcessPanelView view;
    return view;
}

} // namespace

// One question from a worker thread; lives on the asking worker's stack until answered.
struct KSProcessPanelManager::PendingQuestion {
    QString key;
    QString message;
    QStringList buttons;
    // Whether the worker passed a repeat pointer; ask() shows the switch only when it gets one.
    bool wantsRepeat = false;
    int answer = 0;
    bool repeat = false;
    // Set under m_questionsLock after the answer: once the worker sees it, its stack frame and
    // this struct may be gone.
    bool done = false;
};

KSProcessPanelManager::KSProcessPanelManager()
    : m_view(&headlessView())
{
    // The delayed-call table must outlive this object when both are process-wide statics.
    KSDelayedCall::isPending(this, KillCall);
    installDoorbell();
}

KSProcessPanelManager::~KSProcessPanelManager()
{
    // Pending kill calls capture this, so they must not outlive the object.
    KSDelayedCall::cancelAll(this);
    // The notifier goes before its descriptor is closed below, so it never watches a number the
    // system may have given to something else.
    m_doorbellWatch.reset();
    // A worker still waiting gets "not confirmed" rather than waiting for ever.
    answerWaitingQuestionsWithZero();
    std::lock_guard lock(m_questionsLock);
    if (m_doorbell >= 0)
        ::close(m_doorbell);
    m_doorbell = -1;
}

void KSProcessPanelManager::installDoorbell()
{
    // The watch belongs to the main loop; a manager made elsewhere installs it on its
    // first call from the main thread.
    if (m_doorbellWatch || !QCoreApplication::instance() || !KSMainThread::isCurrent())
        return;
    // Non-blocking, so a read with nothing pending returns at once instead of stalling the main
    // loop.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        KSLog::error(ClassName, "installDoorbell",
                     QStringLiteral("questions from workers cannot be asked: %1").arg(qt_error_string(errno)));
        // The watch is still unset, so the next call tries again.
        return;
    }
    m_doorbellWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_doorbellWatch.get(), &QSocketNotifier::activated, m_doorbellWatch.get(), [this, fd] {
        // Reading resets the counter, without which the notifier would keep firing. Several rings
        // can merge into one wake-up, which is why serveQuestions() empties the queue rather than
        // taking one question per ring.
        eventfd_t rings = 0;
        ::eventfd_read(fd, &rings);
        serveQuestions();
    });
    // Published under the lock because requestServing() reads it on worker threads.
    std::lock_guard lock(m_questionsLock);
    m_doorbell = fd;
}

void KSProcessPanelManager::answerWaitingQuestionsWithZero()
{
    std::lock_guard lock(m_questionsLock);
    // Only done is set; answer and repeat keep their defaults, so the workers get 0 and false. The
    // list is cleared under the same lock, because its pointers dangle once the workers return.
    for (PendingQuestion* question : std::as_const(m_waitingQuestions))
        question->done = true;
    m_waitingQuestions.clear();
    m_questionAnswered.notify_all();
}

// --- The registry ---------------------------------------------------------------------

QString KSProcessPanelManager::addOp(const KSProcessEntryPtr& entry, bool needKillButton, bool needProgressBar)
{
    if (!entry)
        return QString();
    installDoorbell();
    // An aborted row does not block a new start: after fsRepWillClose() a killed cell stays listed
    // until its operation ends. A true duplicate is refused with an empty key.
    for (const KSProcessCellPtr& running : std::as_const(m_rows)) {
        if (!running->aborted && running->op == entry->op && running->srcRep == entry->srcRep
            && running->targetRep == entry->targetRep && running->targetFileSystem == entry->targetFileSystem) {
            KSLog::line(2, ClassName, "addOp",
                        QStringLiteral("Process %1 is already running").arg(KSGenericRep::opName(entry->op)));
            return QString();
        }
    }

    KSProcessCellPtr cell = std::dynamic_pointer_cast<KSProcessCell>(entry);
    if (!cell) {
        cell = std::make_shared<KSProcessCell>();
        cell->op = entry->op;
        cell->srcRep = entry->srcRep;
        cell->targetRep = entry->targetRep;
        cell->targetFileSystem = entry->targetFileSystem;
        cell->infoDict = entry->infoDict;
        // Goes through setOpObject() because that also learns the progress pointers.
        if (std::shared_ptr<OpObjectProtocol> object = entry->opObject())
            cell->setOpObject(std::move(object));
    }
    m_rows.append(cell);
    if (isTransfer(cell->op))
        KSAppControllerInterface::shared().transferStarted(cell->op);
    cell->needKillButton = needKillButton;
    cell->needProgressBar = needProgressBar;
    cell->panelManager = this;
    // The seconds alone would clash for two operations added within one second; number 17 in
    // second 5000 gives "17_5000" and number 18 gives "18_5000".
    cell->key = QStringLiteral("%1_%2").arg(QString::number(KSIdentityNumber::next()),
                                                QString::number(QDateTime::currentSecsSinceEpoch()));
    // An entry that was copied into a new cell learns its key here; for an entry that is the cell
    // itself this changes nothing.
    entry->key = cell->key;
    // updateDisplay() reads the stored title, so it has to be built first.
    cell->setDisplayString();
    if (m_selected < 0)
        m_selected = int(m_rows.size()) - 1;
    updateDisplay();
    return cell->key;
}

KSProcessCellPtr KSProcessPanelManager::cellWithKey(const QString& key) const
{
    if (key.isEmpty())
        return nullptr;
    for (const KSProcessCellPtr& cell : m_rows) {
        if (cell->key == key)
            return cell;
    }
    // A killed operation still reports its end, and may still ask a question, under its old key.
    for (const KSProcessCellPtr& cell : m_abortedCells) {
        if (cell->key == key)
            return cell;
    }
    return nullptr;
}

KSProcessEntryPtr KSProcessPanelManager::processCellWithKey(const QString& key)
{
    return cellWithKey(key);
}

KSProcessEntryPtr KSProcessPanelManager::processCellWithSource(const KSRepPtr& source, const KSRepPtr& target, int op)
{
    for (const KSProcessCellPtr& cell : std::as_const(m_rows)) {
        if (!cell->aborted && cell->op == op && cell->srcRep == source && cell->targetRep == target)
            return cell;
    }
    return nullptr;
}

void KSProcessPanelManager::removeProcessCell(const QString& key)
{
    const KSProcessCellPtr cell = cellWithKey(key);
    if (!cell) {
        KSLog::line(KSLog::Always, ClassName, "removeProcessCell", QStringLiteral("No Cell, cannot remove"));
        return;
    }
    // Must run before op is set to 0 below. A killed transfer is counted as ended here as well,
    // not at the moment of the kill.
    if (isTransfer(cell->op))
        KSAppControllerInterface::shared().transferEnded(cell->op);
    // The operation has ended: a hard kill still pending has nothing left to stop.
    KSDelayedCall::cancel(this, hardKillCall(cell.get()));
    // The entry no longer names a running operation. Its reps and its operation object stay
    // with it until whoever still holds it (a result on its way) lets it go: a worker that
    // has not delivered yet may still use them.
    cell->key.clear();
    cell->op = 0;
    cell->detachProgressValues();
    // A killed cell has already left m_rows, so neither the selection nor the display changes.
    if (m_abortedCells.removeAll(cell) > 0)
        return;
    m_rows.removeAll(cell);
    selectLastRow();
    updateDisplay();
}

void KSProcessPanelManager::fsRepWillClose(KSFileSystemRep* fsRep)
{
    if (!fsRep)
        return;
    // A copy: a kill must not change the list, but stay safe if an operation object does.
    const QList<KSProcessCellPtr> rows = m_rows;
    for (const KSProcessCellPtr& cell : rows) {
        // Matches on either end of the operation. The cell stays in m_rows, marked aborted, until
        // removeProcessCell() is called for it, and no hard kill is scheduled on this path.
        if (!cell->aborted && (cell->srcFSRep() == fsRep || cell->targetFSRep() == fsRep))
            cell->killProcess();
    }
}

// --- Questions ------------------------------------------------------------------------

int KSProcessPanelManager::warningForOpKey(const QString& key, const QString& message, const QString& b1,
                                           const QString& b2, const QString& b3, const QString& b4, bool* repeat)
{
    const QStringList buttons = {b1, b2, b3, b4};
    // A worker's question is queued and its thread sleeps until the answer comes. The main thread
    // must not wait that way, since it would stop the very loop that serves the queue.
    if (!KSMainThread::isCurrent())
        return askFromWorker(key, message, buttons, repeat);
    return ask(key, message, buttons, repeat);
}

int KSProcessPanelManager::ask(const QString& key, const QString& message, QStringList buttons, bool* repeat)
{
    const KSProcessCellPtr cell = cellWithKey(key);
    // An unknown key answers -1, which keeps a vanished operation apart from the 0 of a question
    // that got no answer.
    if (!cell)
        return -1;
    // With no titles at all there would be no button to answer with.
    if (std::all_of(buttons.cbegin(), buttons.cend(), [](const QString& title) { return title.isEmpty(); }))
        buttons[0] = QStringLiteral("OK");
    cell->warningMessage = message;
    cell->b1Mesg = buttons.at(0);
    cell->b2Mesg = buttons.at(1);
    cell->b3Mesg = buttons.at(2);
    cell->b4Mesg = buttons.at(3);
    cell->needRepeat = repeat != nullptr;

    // A killed cell is in no row, so the selection stays as it is; shownCell() still shows the
    // question because it looks at m_asking first.
    const qsizetype row = m_rows.indexOf(cell);
    if (row >= 0)
        m_selected = int(row);
    // Works as a stack: a question asked on the main thread while runQuestion() is still running
    // goes on top. It has to be added before updateDisplay(), which shows the last one.
    m_asking.append(cell);
    updateDisplay();

    bool switchState = false;
    int answer = 0;
    // An exception must not skip the clean-up below: a cell left in m_asking would keep the panel
    // ignoring clicks, kills and waiting questions.
    try {
        answer = m_view->runQuestion(&switchState);
    } catch (const std::exception& error) {
        KSLog::line(KSLog::Always, ClassName, "warningForOpKey", QString::fromLocal8Bit(error.what()));
        answer = 0;
    } catch (...) {
        KSLog::line(KSLog::Always, ClassName, "warningForOpKey", QStringLiteral("unknown exception"));
        answer = 0;
    }
    if (repeat)
        *repeat = switchState;

    cell->clearQuestion();
    m_asking.removeOne(cell);
    // An outer question (asked on the main thread) is shown again.
    if (!m_asking.isEmpty()) {
        const qsizetype outer = m_rows.indexOf(m_asking.last());
        if (outer >= 0)
            m_selected = int(outer);
    }
    updateDisplay();
    // Rings that arrived while this question was open were consumed without serving anything, so
    // the bell is rung again for whatever still waits.
    if (m_asking.isEmpty())
        requestServing();
    return answer;
}

int KSProcessPanelManager::askFromWorker(const QString& key, const QString& message, const QStringList& buttons,
                                         bool* repeat)
{
    PendingQuestion question;
    question.key = key;
    question.message = message;
    question.buttons = buttons;
    question.wantsRepeat = repeat != nullptr;
    {
        std::lock_guard lock(m_questionsLock);
        m_waitingQuestions.append(&question);
    }
    requestServing();
    std::unique_lock lock(m_questionsLock);
    // The condition also covers an answer given before the wait begins, as when requestServing()
    // finds no doorbell, and wake-ups meant for another worker.
    m_questionAnswered.wait(lock, [&question] { return question.done; });
    if (repeat)
        *repeat = question.repeat;
    return question.answer;
}

void KSProcessPanelManager::requestServing()
{
    std::lock_guard lock(m_questionsLock);
    if (m_waitingQuestions.isEmpty())
        return;
    // With no doorbell nothing would ever wake the workers, so the waiting questions end at once
    // with answer 0.
    if (m_doorbell < 0) {
        KSLog::error(ClassName, "warningForOpKey", QStringLiteral("no main loop: the question cannot be asked"));
        for (PendingQuestion* question : std::as_const(m_waitingQuestions))
            question->done = true;
        m_waitingQuestions.clear();
        m_questionAnswered.notify_all();
        return;
    }
    ::eventfd_write(m_doorbell, 1);
}

KSProcessPanelManager::PendingQuestion* KSProcessPanelManager::takeWaitingQuestion()
{
    std::lock_guard lock(m_questionsLock);
    // Once taken, a question is out of reach of answerWaitingQuestionsWithZero(), so the taker has
    // to set done itself.
    return m_waitingQuestions.isEmpty() ? nullptr : m_waitingQuestions.takeFirst();
}

void KSProcessPanelManager::serveQuestions()
{
    // While a question is open its end serves the others, one after the other.
    if (!m_asking.isEmpty())
        return;
    while (PendingQuestion* question = takeWaitingQuestion()) {
        bool switchState = false;
        // Runs without the lock: the user may take long to answer, and other workers must be able
        // to queue their questions meanwhile.
        const int answer = ask(question->key, question->message, question->buttons,
                               question->wantsRepeat ? &switchState : nullptr);
        // After this lock is released the question must not be touched again, because the worker
        // may already have returned.
        std::lock_guard lock(m_questionsLock);
        question->answer = answer;
        question->repeat = switchState;
        question->done = true;
        m_questionAnswered.notify_all();
    }
}

// --- The panel ------------------------------------------------------------------------

void KSProcessPanelManager::setView(KSProcessPanelView* view)
{
    m_view = view ? view : &headlessView();
    updateDisplay();
}

KSProcessCellPtr KSProcessPanelManager::selectedCell() const
{
    return m_selected >= 0 && m_selected < m_rows.size() ? m_rows.at(m_selected) : nullptr;
}

KSProcessCellPtr KSProcessPanelManager::shownCell() const
{
    return m_asking.isEmpty() ? selectedCell() : m_asking.last();
}

void KSProcessPanelManager::selectLastRow()
{
    // An empty list gives -1, which selectedCell() turns into null.
    m_selected = int(m_rows.size()) - 1;
}

void KSProcessPanelManager::entryChanged(KSProcessEntry& entry)
{
    if (auto* cell = dynamic_cast<KSProcessCell*>(&entry))
        cell->setDisplayString();
    updateDisplay();
}

void KSProcessPanelManager::updateDisplay()
{
    QStringList titles;
    titles.reserve(m_rows.size());
    for (const KSProcessCellPtr& cell : std::as_const(m_rows))
        titles.append(cell->title);
    m_view->showEntries(titles, m_selected);
    refreshSelected();
}

void KSProcessPanelManager::processCellClicked(int row)
{
    // A question holds the panel until it is answered.
    if (!m_asking.isEmpty())
        return;
    if (row >= 0 && row < m_rows.size())
        m_selected = row;
    updateDisplay();
}

void KSProcessPanelManager::refreshSelected()
{
    const KSProcessCellPtr cell = shownCell();
    KSProcessPanelView::Selection selection;
    if (cell) {
        selection.infoText = cell->warningMessage.isEmpty() ? cell->makeTitleString(true) : cell->warningMessage;
        selection.buttons = {cell->b1Mesg, cell->b2Mesg, cell->b3Mesg, cell->b4Mesg};
        selection.showRepeatSwitch = cell->needRepeat;
        // While a question is open, the kill button and the progress bar give way to the answer
        // buttons.
        const bool asking = cell->isAsking();
        selection.showKillButton = !asking && cell->needKillButton;
        selection.showProgress = !asking && cell->needProgressBar;
    }
    m_view->showSelected(selection);

    // A kill under way belongs to the entry it was started for.
    if (m_killTarget.lock() != cell) {
        KSDelayedCall::cancel(this, KillCall);
        m_killTarget.reset();
    }
    // Each refresh sets the kill countdown back. If the same cell is still shown, a queued step
    // stays pending and starts again from 0.
    m_killIndex = 0;
    m_view->setKillImage(QStringLiteral("Kill_1"));
    if (selection.showProgress)
        refreshProgress();
}

void KSProcessPanelManager::updateProgress()
{
    refreshProgress();
}

void KSProcessPanelManager::refreshProgress()
{
    const KSProcessCellPtr cell = shownCell();
    if (!cell || !cell->needProgressBar || cell->isAsking())
        return;
    KSExceptionGuard::run(ClassName, "updateProgress", [this, &cell] {
        // Read before the percentage: for an ending message (index 4 or 7) this call detaches the
        // values, so the percentage that follows is -1 and total stays 0.0.
        const std::optional<QString> message = cell->progressMessage();
        if (!message) {
            m_view->setProgress(-1, 0.0, QString());
            return;
        }
        double total = 0.0;
        const int percent = cell->percentOfProgress(&total);
        m_view->setProgress(percent, total, *message);
    });
}

void KSProcessPanelManager::killProcess()
{
    // The target is chosen at step 0 only; the later steps carry on with that cell.
    if (m_killIndex == 0) {
        const KSProcessCellPtr cell = shownCell();
        if (!cell || !m_asking.isEmpty())
            return;
        m_killTarget = cell;
    }
    // One press runs through here three times, with m_killIndex going 1, 2, 3 and the images
    // Kill_2, Kill_3, Kill_4; the fourth run finds 3 and performs the kill.
    if (m_killIndex < 3) {
        ++m_killIndex;
        m_view->setKillImage(QStringLiteral("Kill_%1").arg(m_killIndex + 1));
        KSDelayedCall::queue(this, KillCall, [this] { killProcess(); });
        return;
    }
    killButtonHit();
}

void KSProcessPanelManager::killButtonHit()
{
    KSProcessCellPtr cell = m_killTarget.lock();
    m_killTarget.reset();
    if (!cell)
        cell = selectedCell();
    // A cell that has left m_rows has ended or been killed already.
    if (!cell || !m_rows.contains(cell))
        return;

    cell->killProcess();
    if (cell->needProgressBar && !cell->isAsking())
        m_view->setProgress(-1, 0.0, QStringLiteral("ABORTED, please wait..."));
    cell->needProgressBar = false;
    // Keeps the cell findable by key after it leaves m_rows, both for the report of its end and
    // for the hard kill.
    m_abortedCells.append(cell);
    m_rows.removeAll(cell);
    selectLastRow();
    updateDisplay();

    // Weak, so that waiting for the hard kill does not keep a finished cell alive.
    std::weak_ptr<KSProcessCell> killed = cell;
    // Runs after m_hardKillDelay unless removeProcessCell() cancels it first under the same name.
    KSDelayedCall::perform(
        this, hardKillCall(cell.get()), m_hardKillDelay,
        [this, killed] {
            if (KSProcessCellPtr target = killed.lock())
                reallyKillprocess(target);
        },
        true);
}

// Does not take the cell out of m_abortedCells, so a late end report still finds it and a transfer
// is still counted as ended.
void KSProcessPanelManager::reallyKillprocess(const KSProcessCellPtr& cell)
{
    // Still waiting here means the operation never reported its end.
    if (cell && m_abortedCells.contains(cell))
        cell->reallyKillprocess();
}
