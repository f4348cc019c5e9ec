#pragma once

#include "engine/KSProcessPanelView.h"

#include <QList>
#include <QWidget>

class KSProcessPanelManager;
class KSProgressView;
class QCheckBox;
class QEventLoop;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

// The process panel window: the list of running operations, and for the selected one its
// long title, progress bar and text and kill button, or the question it asks with up to four
// answer buttons and the apply-to-all switch. The registry drives it (it is the registry's
// view) and the window hands the user's clicks back to the registry.
//
// A question runs the window modally in a local event loop, so the main loop keeps serving
// deliveries and worker threads go on while the user thinks. A second question asked on the
// main thread while one is open runs in a loop inside the first; the answer buttons always
// answer the innermost question. Closing the window answers every open question with 1.
class KSProcessPanelWindow final : public QWidget, public KSProcessPanelView {
    Q_OBJECT

public:
    // Becomes the manager's view; the manager must outlive the window.
    explicit KSProcessPanelWindow(KSProcessPanelManager& manager, QWidget* parent = nullptr);
    ~KSProcessPanelWindow() override;

    // --- KSProcessPanelView -----------------------------------------------------------
    void showEntries(const QStringList& titles, int selectedRow) override;
    void showSelected(const Selection& selection) override;
    void setProgress(int percent, double total, const QString& text) override;
    void setKillImage(const QString& name) override;
    int runQuestion(bool* repeatState) override;

    // --- What tests and the menus look at ---------------------------------------------
    QListWidget* list() const { return m_list; }
    QLabel* infoText() const { return m_infoText; }
    QPushButton* answerButton(int number) const; // 1 to 4
    QCheckBox* repeatButton() const { return m_repeatButton; }
    QToolButton* killButton() const { return m_killButton; }
    KSProgressView* progressView() const { return m_progressView; }
    QLabel* progressText() const { return m_progressText; }
    QWidget* progressBox() const { return m_progressBox; }
    const QString& killImageName() const { return m_killImageName; }
    // How many questions are open (nested).
    int openQuestions() const { return int(m_questions.size()); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Question;

    void buildWindow();
    void answerButtonClicked(int number);
    void rowClicked();
    void endQuestions(int answer);
    void setModalWhileAsking(bool modal);
    void fitProgressText();

    KSProcessPanelManager& m_manager;
    QListWidget* m_list = nullptr;
    QLabel* m_infoText = nullptr;
    QWidget* m_buttonBox = nullptr;
    QList<QPushButton*> m_buttons;
    QCheckBox* m_repeatButton = nullptr;
    QToolButton* m_killButton = nullptr;
    QWidget* m_progressBox = nullptr;
    KSProgressView* m_progressView = nullptr;
    QLabel* m_progressText = nullptr;
    QString m_killImageName;
    bool m_fillingList = false;
    // The open questions, innermost last.
    QList<Question*> m_questions;
};
