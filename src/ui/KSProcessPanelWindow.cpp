/*
 * Builds the panel's widgets and keeps them in step with the manager, which pushes in titles, the
 * selected entry and progress while clicks go back to it. A question is a Question on the stack of
 * runQuestion, whose address stays in m_questions while its loop runs. An answer button or closing
 * the window only stores an answer and tells the loop to exit; runQuestion then takes the entry
 * off, restores the switch and modality, and returns the answer. Since questions nest, the last
 * entry is the one the buttons answer.
 */
#include "ui/KSProcessPanelWindow.h"

#include "engine/KSProcessPanelManager.h"
#include "ui/KSIconServer.h"
#include "ui/KSProgressView.h"
#include "util/KSPrintableText.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The buttons are numbered from 1 and stored from index 0, so number 4 is m_buttons.at(3).
// showSelected ignores titles beyond this count.
constexpr int AnswerButtons = 4;
// The progress text shrinks its font to fit, down to this size.
constexpr double SmallestTextSize = 6.0;

QString applyToAllTitle() { return QStringLiteral("Apply to all"); }

// Rows as wide as the list, so that a long title is shortened in its middle (the file name
// at its end stays visible) rather than pushed out of sight.
class FitToWidthDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize hint = QStyledItemDelegate::sizeHint(option, index);
        // parent() is the list handed over in buildWindow. A title 900 pixels wide in a viewport
        // of 300 gets a hint of 300, which leaves the shortening to the list's elide mode;
        // narrower titles keep their own width.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(parent()))
            hint.setWidth(std::min(hint.width(), view->viewport()->width()));
        return hint;
    }
};

} // namespace

// One open question: the loop it runs in, its answer, and its switch state while an inner
// question covers it.
struct KSProcessPanelWindow::Question {
    QEventLoop loop;
    // Returned as it stands when the loop ends without a button or endQuestions, as when the
    // application quits.
    int answer = 1;
    bool switchState = false;
};

KSProcessPanelWindow::KSProcessPanelWindow(KSProcessPanelManager& manager, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_manager(manager)
{
    // The widgets must exist before setView, because the view methods use them without null
    // checks.
    buildWindow();
    m_manager.setView(this);
}

KSProcessPanelWindow::~KSProcessPanelWindow()
{
    // Another view may have been set since; that one must stay registered.
    if (m_manager.view() == this)
        m_manager.setView(nullptr);
    // The window goes while questions are open: they could not be answered.
    endQuestions(0);
}

void KSProcessPanelWindow::buildWindow()
{
    setWindowTitle(QStringLiteral("Processes"));
    setObjectName(QStringLiteral("ProcessPanel"));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("processMatrix"));
    m_list->setFont(QFont(QStringLiteral("Helvetica")));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setItemDelegate(new FitToWidthDelegate(m_list));
    // This signal also fires when code changes the current row, so rowClicked relies on
    // m_fillingList to tell the two apart.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { rowClicked(); });

    m_infoText = new QLabel(this);
    m_infoText->setObjectName(QStringLiteral("infoText"));
    // Titles and questions carry file and host names: never read them as markup.
    m_infoText->setTextFormat(Qt::PlainText);
    m_infoText->setWordWrap(true);
    m_infoText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Two text lines stay reserved even for a shorter text.
    m_infoText->setMinimumHeight(m_infoText->fontMetrics().lineSpacing() * 2);
    m_infoText->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_progressBox = new QWidget(this);
    m_progressBox->setObjectName(QStringLiteral("progressBox"));
    m_progressView = new KSProgressView(m_progressBox);
    m_progressText = new QLabel(m_progressBox);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setTextFormat(Qt::PlainText);
    // The label's text must not dictate the width: with the width ignored, a long name cannot
    // widen the window, and fitProgressText adapts the font to the room there is.
    m_progressText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* progressLayout = new QVBoxLayout(m_progressBox);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(2);
    progressLayout->addWidget(m_progressView);
    progressLayout->addWidget(m_progressText);

    m_killButton = new QToolButton(this);
    m_killButton->setObjectName(QStringLiteral("killButton"));
    m_killButton->setToolTip(QStringLiteral("Stop this operation"));
    m_killButton->setAutoRaise(true);
    const int iconSize = KSIconServer::iconSize();
    m_killButton->setIconSize(QSize(iconSize, iconSize));
    connect(m_killButton, &QToolButton::clicked, this, [this] { m_manager.killProcess(); });
    setKillImage(QStringLiteral("Kill_1"));

    auto* runningRow = new QHBoxLayout;
    runningRow->addWidget(m_progressBox, 1);
    runningRow->addWidget(m_killButton, 0, Qt::AlignVCenter);

    m_buttonBox = new QWidget(this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto* buttonRow = new QHBoxLayout(m_buttonBox);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    m_repeatButton = new QCheckBox(applyToAllTitle(), m_buttonBox);
    m_repeatButton->setObjectName(QStringLiteral("repeatButton"));
    buttonRow->addWidget(m_repeatButton);
    buttonRow->addStretch(1);
    for (int number = 1; number <= AnswerButtons; ++number) {
        auto* button = new QPushButton(m_buttonBox);
        button->setObjectName(QStringLiteral("button%1").arg(number));
        button->setAutoDefault(false);
        // The number is captured by value, so each button keeps its own; it becomes the return
        // value of runQuestion.
        connect(button, &QPushButton::clicked, this, [this, number] { answerButtonClicked(number); });
        buttonRow->addWidget(button);
        button->hide();
        m_buttons.append(button);
    }
    m_repeatButton->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_infoText);
    layout->addLayout(runningRow);
    layout->addWidget(m_buttonBox);

    m_progressBox->hide();
    m_killButton->hide();
    resize(460, 300);
}

QPushButton* KSProcessPanelWindow::answerButton(int number) const
{
    return number >= 1 && number <= AnswerButtons ? m_buttons.at(number - 1) : nullptr;
}

// --- What the registry shows --------------------------------------------------------------

// Every text the panel shows may hold a server's words (names, paths, replies): shown
// through KSPrintableText, the titles on one line, the question with its line breaks.
void KSProcessPanelWindow::showEntries(const QStringList& shownTitles, int selectedRow)
{
    QStringList titles;
    titles.reserve(shownTitles.size());
    for (const QString& title : shownTitles)
        titles.append(KSPrintableText::from(title));
    // clear(), the insertions and setCurrentRow() can all change the current row. Without this
    // flag rowClicked would report those changes to the manager as clicks.
    m_fillingList = true;
    // The cleaned titles are compared with the rows, which hold cleaned titles too. If nothing
    // differs the items are kept, and only the selection is set again.
    bool same = m_list->count() == titles.size();
    for (int row = 0; same && row < titles.size(); ++row)
        same = m_list->item(row)->text() == titles.at(row);
    if (!same) {
        m_list->clear();
        for (const QString& title : titles) {
            auto* item = new QListWidgetItem(title, m_list);
            item->setToolTip(title);
        }
    }
    // A row outside the list, such as 3 in a list of three, clears the current row.
    if (selectedRow >= 0 && selectedRow < m_list->count())
        m_list->setCurrentRow(selectedRow);
    else
        m_list->setCurrentRow(-1);
    m_fillingList = false;
}

void KSProcessPanelWindow::showSelected(const Selection& selection)
{
    m_infoText->setText(KSPrintableText::from(selection.infoText, KSPrintableText::LineBreaks::Kept));
    QPushButton* firstShown = nullptr;
    for (int index = 0; index < AnswerButtons; ++index) {
        QPushButton* button = m_buttons.at(index);
        // Missing titles count as empty and hide their button. Positions are kept: "Yes", "", "No"
        // shows buttons 1 and 3, and "No" still answers 3.
        const QString title = index < selection.buttons.size() ? KSPrintableText::from(selection.buttons.at(index)) : QString();
        button->setText(title);
        button->setVisible(!title.isEmpty());
        button->setDefault(false);
        if (!title.isEmpty() && !firstShown)
            firstShown = button;
    }
    m_repeatButton->setVisible(selection.showRepeatSwitch);
    m_buttonBox->setVisible(firstShown || selection.showRepeatSwitch);
    m_killButton->setVisible(selection.showKillButton);
    m_progressBox->setVisible(selection.showProgress);
    // The first visible button becomes the default that keyPressEvent looks for. It also takes the
    // focus; without any answer button the focus goes to the kill button, if that is shown.
    if (firstShown) {
        firstShown->setDefault(true);
        firstShown->setFocus();
    } else if (selection.showKillButton) {
        m_killButton->setFocus();
    }
}

void KSProcessPanelWindow::setProgress(int percent, double total, const QString& shownText)
{
    const QString text = KSPrintableText::from(shownText);
    m_progressView->setPercentage(percent, total);
    m_progressText->setText(text);
    m_progressText->setToolTip(text);
    fitProgressText();
}

void KSProcessPanelWindow::fitProgressText()
{
    // The text shrinks its font until it fits the box, so that a long file name stays
    // readable in full as long as it can.
    const QString text = m_progressText->text();
    // Starts from the window's font, not the label's, which may already be shrunk; otherwise the
    // text could never grow back.
    QFont font = this->font();
    // Before the label has a width, the window's width less 80 serves as an estimate. The floor of
    // 40 keeps the limit positive in a tiny window.
    const int available = std::max(40, m_progressText->width() > 0 ? m_progressText->width() : width() - 80);
    double size = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(size);
    // Goes down in half points: from 10.0 at most eight steps to 6.0, where it stops even if the
    // text is still too wide. A base font of 6.0 or less is not shrunk.
    while (size > SmallestTextSize && QFontMetrics(font).horizontalAdvance(text) > available) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    m_progressText->setFont(font);
}

void KSProcessPanelWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The room for the text has changed, so a shrunk font can grow again or a fitting one must
    // shrink.
    fitProgressText();
}

void KSProcessPanelWindow::setKillImage(const QString& name)
{
    m_killImageName = name;
    m_killButton->setIcon(KSIconServer::namedImage(name));
    // Paints at once instead of waiting for the event loop to get round to an update.
    m_killButton->repaint();
}

// --- Questions ----------------------------------------------------------------------------

int KSProcessPanelWindow::runQuestion(bool* repeatState)
{
    // The window can be destroyed while the loop below runs, so its survival has to be checked
    // before a member is touched again.
    QPointer<KSProcessPanelWindow> alive(this);
    // All questions share one check box. The covered question's tick is saved here, and the new
    // question starts unticked.
    if (!m_questions.isEmpty())
        m_questions.last()->switchState = m_repeatButton->isChecked();
    Question question;
    m_questions.append(&question);
    m_repeatButton->setChecked(false);
    // Only the outermost question switches modality; an inner one finds the window modal already.
    if (m_questions.size() == 1)
        setModalWhileAsking(true);
    raise();
    activateWindow();

    // Blocks this call while events go on being handled, which is how a click, a close or a
    // further question gets through.
    question.loop.exec(QEventLoop::DialogExec);

    // The members are gone, but the question lives on this stack frame, so the answer set by the
    // destructor can still be read.
    if (!alive)
        return question.answer;
    m_questions.removeOne(&question);
    // Has to be read before the outer question's tick is put back below. A null repeatState means
    // the caller does not want it.
    if (repeatState)
        *repeatState = m_repeatButton->isChecked();
    if (m_questions.isEmpty())
        setModalWhileAsking(false);
    else
        m_repeatButton->setChecked(m_questions.last()->switchState);
    return question.answer;
}

void KSProcessPanelWindow::answerButtonClicked(int number)
{
    if (m_questions.isEmpty())
        return;
    // Only the innermost loop may end, because the outer calls of runQuestion are still waiting
    // beneath it on the stack.
    Question* innermost = m_questions.last();
    innermost->answer = number;
    innermost->loop.exit();
}

void KSProcessPanelWindow::endQuestions(int answer)
{
    // exit() only marks a loop to stop, so the list does not change during this pass. The entries
    // leave it later, as the runQuestion calls return from the innermost outwards.
    for (Question* question : std::as_const(m_questions)) {
        question->answer = answer;
        question->loop.exit();
    }
}

void KSProcessPanelWindow::setModalWhileAsking(bool modal)
{
    // While a question is open the rest of the program waits for it; the main loop runs on.
    const Qt::WindowModality wanted = modal ? Qt::ApplicationModal : Qt::NonModal;
    m_list->setEnabled(!modal);
    if (windowModality() != wanted) {
        // Modality can only change while the window is hidden.
        const bool wasVisible = isVisible();
        if (wasVisible)
            hide();
        setWindowModality(wanted);
        // A question brings up even a hidden panel. When the last one ends, a panel the user has
        // closed stays closed, since it was not visible and modal is false.
        if (wasVisible || modal)
            show();
    } else if (modal) {
        show();
    }
}

// --- The user -----------------------------------------------------------------------------

void KSProcessPanelWindow::rowClicked()
{
    if (m_fillingList)
        return;
    // The row is -1 when no row is current.
    m_manager.processCellClicked(m_list->currentRow());
    // A question holds its entry selected.
    if (!m_questions.isEmpty())
        m_manager.updateDisplay();
}

void KSProcessPanelWindow::closeEvent(QCloseEvent* event)
{
    // Closing the panel answers the open questions with the first button.
    endQuestions(1);
    event->accept();
}

void KSProcessPanelWindow::keyPressEvent(QKeyEvent* event)
{
    // A plain QWidget does not press its default button on Return, as a QDialog would, so it is
    // done here. Without a visible default button the key goes on to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (QPushButton* button : std::as_const(m_buttons)) {
            if (button->isVisible() && button->isDefault()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}
