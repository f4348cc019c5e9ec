#pragma once

#include "engine/KSProcessCell.h"
#include "engine/KSProcessPanelView.h"
#include "model/KSProcessPanelInterface.h"

#include <QList>
#include <QString>

class QSocketNotifier;

#include <condition_variable>
#include <memory>
#include <mutex>

// The registry of running operations behind the process panel: one KSProcessCell per
// operation, listed in the order they started, with one selected entry whose title,
// question, kill button and progress the view shows. Killed entries leave the list at once
// and wait in abortedCells until their operation reports its end; a hard kill follows ten
// seconds after the kill when it has not.
//
// Everything runs on the main thread except warningForOpKey(), which a worker may call: its
// question is then asked on the main thread and the worker waits for the answer. Questions
// from workers are asked one after the other, never inside each other.
class KSProcessPanelManager : public KSProcessPanelInterface {
public:
    static constexpr double HardKillDelay = 10.0;

    KSProcessPanelManager();
    ~KSProcessPanelManager() override;
    KSProcessPanelManager(const KSProcessPanelManager&) = delete;
    KSProcessPanelManager& operator=(const KSProcessPanelManager&) = delete;

    // --- The registry ------------------------------------------------------------------
    // A KSProcessCell is registered as it is; any other entry is copied into a new cell.
    // Either way the entry given receives the key.
    QString addOp(const KSProcessEntryPtr& entry, bool needKillButton, bool needProgressBar) override;
    KSProcessEntryPtr processCellWithKey(const QString& key) override;
    KSProcessEntryPtr processCellWithSource(const KSRepPtr& source, const KSRepPtr& target, int op) override;
    void removeProcessCell(const QString& key) override;
    void fsRepWillClose(KSFileSystemRep* fsRep) override;
    int warningForOpKey(const QString& key, const QString& message, const QString& b1, const QString& b2,
                        const QString& b3, const QString& b4, bool* repeat) override;
    void updateProgress() override;
    void entryChanged(KSProcessEntry& entry) override;

    KSProcessCellPtr cellWithKey(const QString& key) const;
    // The running entries, one per row, and the killed ones not yet ended.
    const QList<KSProcessCellPtr>& processCells() const { return m_rows; }
    const QList<KSProcessCellPtr>& abortedCells() const { return m_abortedCells; }
    // Running and killed entries together.
    int count() const { return int(m_rows.size() + m_abortedCells.size()); }

    // --- The panel ---------------------------------------------------------------------
    // Not owned; nullptr restores the headless view.
    void setView(KSProcessPanelView* view);
    KSProcessPanelView* view() const { return m_view; }
    int selectedRow() const { return m_selected; }
    // Redraws the list and the selected entry's part.
    void updateDisplay();
    // The user selected a row.
    void processCellClicked(int row);
    // The kill button's action: three animation steps 0.1 s apart, then killButtonHit().
    void killProcess();
    int killIndex() const { return m_killIndex; }
    // Kills the entry the kill button was pressed for.
    void killButtonHit();
    // The hard kill of a killed entry whose operation has not ended.
    void reallyKillprocess(const KSProcessCellPtr& cell);
    // The time from a kill to its hard kill (tests shorten it).
    void setHardKillDelay(double seconds) { m_hardKillDelay = seconds; }

private:
    struct PendingQuestion;

    KSProcessCellPtr selectedCell() const;
    // The entry the panel shows: the one asking when a question is open, else the selection.
    KSProcessCellPtr shownCell() const;
    void selectLastRow();
    void refreshSelected();
    void refreshProgress();
    int ask(const QString& key, const QString& message, QStringList buttons, bool* repeat);
    int askFromWorker(const QString& key, const QString& message, const QStringList& buttons, bool* repeat);
    void serveQuestions();
    void requestServing();
    PendingQuestion* takeWaitingQuestion();
    void installDoorbell();
    void answerWaitingQuestionsWithZero();

    QList<KSProcessCellPtr> m_rows;
    QList<KSProcessCellPtr> m_abortedCells;
    int m_selected = -1;
    int m_killIndex = 0;
    std::weak_ptr<KSProcessCell> m_killTarget;
    double m_hardKillDelay = HardKillDelay;
    KSProcessPanelView* m_view;
    // The questions open on the main thread, innermost last.
    QList<KSProcessCellPtr> m_asking;

    // Questions from workers waiting for the main thread.
    std::mutex m_questionsLock;
    std::condition_variable m_questionAnswered;
    QList<PendingQuestion*> m_waitingQuestions;
    // The doorbell a worker rings after queueing a question: an event counter the main
    // loop watches. Workers hand nothing to Qt's event queue; all they share with the main
    // thread is the list above, under its lock.
    int m_doorbell = -1;
    std::unique_ptr<QSocketNotifier> m_doorbellWatch;
};
