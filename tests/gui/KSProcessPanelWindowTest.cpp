// The process panel window driven as a person would, over the real registry and operations
// of the test back-end on real folders: the list and the selected entry, a worker's progress,
// questions answered by clicking (with the apply-to-all switch, nested, and arriving while
// another is open), closing the panel during a question, and the kill button.
#include "ui/KSProcessPanelWindow.h"

#include "engine/KSProcessPanelManager.h"
#include "engine/KSTestBackEnd.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSMultipleRep.h"
#include "model/KSProgressLock.h"
#include "ui/KSIconServer.h"
#include "ui/KSProgressView.h"
#include "util/KSDelayedCall.h"

#include "support/KSEventLoop.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMutexLocker>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <semaphore>
#include <thread>

namespace {

// The limit in milliseconds for the waits in these tests. The kill test also uses it as a loop
// count with a one millisecond sleep per turn, so the worker held there gives up after roughly ten
// seconds.
constexpr int WaitMs = 10000;

// KESTREL_SCREENSHOT_DIR must be a string literal, because it is joined to the file pattern at
// compile time. Neither mkpath nor save is checked, so a picture that can't be written doesn't
// fail a test.
void saveScreenshot(QWidget& window, const QString& name)
{
    QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/%1.png").arg(name));
}

// Asks isHidden rather than isVisible, so a button counts by its own state even if the window
// around it is not on screen. Buttons are numbered from 1, the same numbers that warningForOpKey
// returns as answers.
QStringList visibleButtonTitles(const KSProcessPanelWindow& window)
{
    QStringList titles;
    for (int number = 1; number <= 4; ++number) {
        if (!window.answerButton(number)->isHidden())
            titles.append(window.answerButton(number)->text());
    }
    return titles;
}

QStringList listTitles(const KSProcessPanelWindow& window)
{
    QStringList titles;
    for (int row = 0; row < window.list()->count(); ++row)
        titles.append(window.list()->item(row)->text());
    return titles;
}

// What a person does while questions are open: each step waits until the window shows the
// question it expects (at the nesting depth it expects), then acts on it.
class QuestionScript {
public:
    // The text must match exactly and depth is the number of questions open at once, so the same
    // text can be expected twice, before and after a nested question.
    struct Step {
        int depth;
        QString question;
        std::function<void()> act;
    };

    // Keeps only a reference, so the window must outlive the script. The poll runs on timer
    // events, which also arrive in the event loop that runs while a question is open; that is how
    // a step can act although the test body is still blocked in warningForOpKey.
    explicit QuestionScript(const KSProcessPanelWindow& window)
        : m_window(window)
    {
        // The lambda holds this. The connection ends with its sender m_poll, which is a member, so
        // it can't fire after the script is destroyed.
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start(5);
    }

    // Steps are taken strictly in the order they were added. One whose question never appears
    // holds back those behind it, so they must be queued in the order the questions will open.
    void add(int depth, const QString& question, std::function<void()> act)
    {
        m_steps.append({depth, question, std::move(act)});
    }
    // Becomes true when the last step is taken off the list, which happens just before its action
    // runs.
    bool done() const { return m_steps.isEmpty(); }
    int deepest() const { return m_deepest; }

private:
    void poll()
    {
        // Sampled before the early return, so the depth is also recorded while an action is
        // running and after the last step is used up.
        m_deepest = std::max(m_deepest, m_window.openQuestions());
        // While an action spins the event loop the timer still fires, but no further step starts
        // until that action returns.
        if (m_steps.isEmpty() || m_running)
            return;
        const Step& next = m_steps.first();
        if (m_window.openQuestions() != next.depth || m_window.infoText()->text() != next.question)
            return;
        // The step is moved out and removed before it acts: next refers into the list and dangles
        // once the entry is taken.
        const std::function<void()> act = m_steps.takeFirst().act;
        // An action may open a question of its own: the poll goes on inside it.
        m_running = true;
        act();
        m_running = false;
    }

    const KSProcessPanelWindow& m_window;
    QTimer m_poll;
    QList<Step> m_steps;
    int m_deepest = 0;
    bool m_running = false;
};

class KSProcessPanelWindowTest : public ::testing::Test {
protected:
    // The installed pointer refers to a member of this fixture, so TearDown installs nullptr
    // before the manager is destroyed.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        KSProcessPanelInterface::install(&manager);
        manager.setHardKillDelay(0.05);
        remoteDir = m_tmp.path() + QStringLiteral("/remote");
        localDir = m_tmp.path() + QStringLiteral("/local");
        ASSERT_TRUE(QDir().mkpath(remoteDir));
        ASSERT_TRUE(QDir().mkpath(localDir));
        // The host name becomes part of the titles, as in "Loading Directory ftp.example.org:"
        // followed by the path.
        remote.setRemoteHostName(QStringLiteral("ftp.example.org"));
        window.show();
    }
    void TearDown() override
    {
        // Loops over a copy, because removeProcessCell changes the list being walked. Aborted
        // cells need a second loop: a killed entry leaves processCells but stays in abortedCells
        // until it is removed by its key.
        for (const KSProcessCellPtr& cell : QList<KSProcessCellPtr>(manager.processCells()))
            manager.removeProcessCell(cell->key);
        for (const KSProcessCellPtr& cell : QList<KSProcessCellPtr>(manager.abortedCells()))
            manager.removeProcessCell(cell->key);
        // Calls still pending for the manager are dropped here, so none is left to reach it after
        // it is gone.
        KSDelayedCall::cancelAll(&manager);
        KSProcessPanelInterface::install(nullptr);
    }

    // A failed ASSERT_TRUE returns from this helper only; the test that called it carries on,
    // though it is marked as failed. The macro needs a function returning void, which is why
    // nothing is handed back.
    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // A file that can't be opened gives "<missing>", so a comparison can tell it from an empty
    // file, which gives an empty array.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Returns the key under which the manager knows the entry; connections and questions are tied
    // to the entry through it. The kill and progress flags decide whether the window shows the
    // kill button and the progress box when the entry is selected.
    QString add(int op, const KSRepPtr& target, const KSRepPtr& source = nullptr, bool kill = true,
                bool progress = true)
    {
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = op;
        entry->targetRep = target;
        entry->srcRep = source;
        return manager.addOp(entry, kill, progress);
    }

    // The listing is read from disk at this call, so the tests put their existing local files in
    // place before they call newDownload.
    KSFileRepPtr localTarget()
    {
        KSFileRepPtr dir = local.directoryForPath(localDir);
        local.loadFromDisk(dir.get());
        return dir;
    }

    // A download of remote files into the local folder, registered in the panel, with its
    // operation object attached to the entry.
    std::shared_ptr<KSTestConnection> newDownload(const QStringList& names)
    {
        KSFileRepList reps;
        for (const QString& name : names)
            reps.append(remote.repForPath(remoteDir + QLatin1Char('/') + name));
        // A single name is passed as its own rep, and several are wrapped in one KSMultipleRep, so
        // an operation has one source either way.
        const KSFileRepPtr source = reps.size() == 1 ? reps.first() : KSMultipleRep::newWithReps(reps, &remote);
        const KSFileRepPtr target = localTarget();
        const QString key = add(KSOperationCode::RemoteToLocalCheck, target, source);
        // The entry has to be registered first, since the connection is made for the key that add
        // returned. Source, target and operation are then given to the connection as well as to
        // the entry.
        auto connection = KSConnection::newConnectionForKey<KSTestConnection>(key, &remote);
        connection->setOp(KSOperationCode::RemoteToLocalCheck);
        connection->setSrcRep(source);
        connection->setTargetRep(target);
        return connection;
    }

    static int runOnWorker(const std::shared_ptr<KSTestConnection>& connection, int op)
    {
        // A plain int is enough here, because join orders the worker's write before the read that
        // follows. The flag is atomic because the main thread polls it while the worker is still
        // running.
        int result = 0;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = connection->executeThreadCommand(connection->connectionKey(), op, {}, nullptr);
            done = true;
        });
        // The main loop keeps running, as it does while the program's workers run.
        ksSpinUntil([&] { return done.load(); }, 60000);
        worker.join();
        return result;
    }

    // The planning between the two phases of a download: on the main thread, where its
    // questions are asked.
    int checkAndPlan(const std::shared_ptr<KSTestConnection>& connection)
    {
        // The result 1 means the phase went through; anything else is handed back unchanged and no
        // planning takes place.
        const int checked = runOnWorker(connection, KSOperationCode::RemoteToLocalCheck);
        if (checked != 1)
            return checked;
        connection->preTransferFinished();
        connection->setOp(KSOperationCode::RemoteToLocalTransfer);
        // The entry has its own copy of the operation code, so it must be changed along with the
        // connection's. entryChanged then makes the panel show the new title, which the progress
        // test checks by looking for " -> " in the list.
        if (KSProcessCellPtr cell = manager.cellWithKey(connection->connectionKey())) {
            cell->op = KSOperationCode::RemoteToLocalTransfer;
            manager.entryChanged(*cell);
        }
        // Questions about existing names are asked inside this call, so it returns only when they
        // are answered. It gives 1 when something is left to transfer and StoppedByUser when every
        // item was skipped.
        return connection->assembleFinalTransferObjects(KSOperationCode::RemoteToLocalTransfer);
    }

    QTemporaryDir m_tmp;
    QString remoteDir;
    QString localDir;
    KSTestDiskFileSystem remote{false};
    KSTestDiskFileSystem local{true};
    // After the file systems: its entries hold reps and operations.
    KSProcessPanelManager manager;
    // Declared last and so destroyed first, while the manager it refers to still exists.
    KSProcessPanelWindow window{manager};
};

// --- The list -------------------------------------------------------------------------------

TEST_F(KSProcessPanelWindowTest, TheListShowsEveryOperationAndAClickShowsThatEntrysPart)
{
    write(remoteDir + "/docs/readme.txt", "r");
    const KSFileRepPtr docs = remote.repForPath(remoteDir + "/docs");
    const KSFileRepPtr file = remote.repForPath(remoteDir + "/docs/readme.txt");
    // The three entries cover three flag combinations: kill button with progress, kill button
    // alone, and neither.
    add(KSOperationCode::LoadDirectory, docs);
    add(KSOperationCode::Destroy, file, nullptr, true, false);
    add(KSOperationCode::Rename, file, nullptr, false, false);

    ASSERT_EQ(window.list()->count(), 3);
    EXPECT_EQ(listTitles(window), QStringList({manager.processCells()[0]->title, manager.processCells()[1]->title,
                                                manager.processCells()[2]->title}));
    // Adding further entries leaves the first one selected.
    EXPECT_EQ(window.list()->currentRow(), 0);
    EXPECT_EQ(window.infoText()->text(), "Loading Directory ftp.example.org:" + remoteDir + "/docs");
    EXPECT_FALSE(window.killButton()->isHidden());
    EXPECT_FALSE(window.progressBox()->isHidden());
    EXPECT_TRUE(visibleButtonTitles(window).isEmpty());
    EXPECT_TRUE(window.repeatButton()->isHidden());
    saveScreenshot(window, QStringLiteral("process-panel-idle"));

    // A click on the last row selects its entry: no kill button, no progress.
    const QRect lastRow = window.list()->visualItemRect(window.list()->item(2));
    // visualItemRect gives viewport coordinates, so the click has to be sent to the viewport and
    // not to the list itself.
    QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {}, lastRow.center());
    EXPECT_EQ(manager.selectedRow(), 2);
    EXPECT_EQ(window.infoText()->text(), manager.processCells()[2]->makeTitleString(true));
    EXPECT_TRUE(window.killButton()->isHidden());
    EXPECT_TRUE(window.progressBox()->isHidden());

    // The middle one has a kill button but no progress bar.
    const QRect middleRow = window.list()->visualItemRect(window.list()->item(1));
    QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {}, middleRow.center());
    EXPECT_EQ(manager.selectedRow(), 1);
    EXPECT_FALSE(window.killButton()->isHidden());
    EXPECT_TRUE(window.progressBox()->isHidden());

    // An entry that ends leaves the list; the last row is selected.
    manager.removeProcessCell(manager.processCells()[1]->key);
    EXPECT_EQ(window.list()->count(), 2);
    EXPECT_EQ(window.list()->currentRow(), 1);
    // Index 0 is used twice because the remaining entry moves up after the first removal.
    manager.removeProcessCell(manager.processCells()[0]->key);
    manager.removeProcessCell(manager.processCells()[0]->key);
    EXPECT_EQ(window.list()->count(), 0);
    EXPECT_TRUE(window.infoText()->text().isEmpty());
    EXPECT_TRUE(window.killButton()->isHidden());
}

TEST_F(KSProcessPanelWindowTest, NamesAreShownAsTheyAreAndNeverAsMarkup)
{
    // The slash in the closing tag is a path separator, so this makes a folder "<b>bold<" holding
    // a file "b>". The full path still ends in the complete markup, which is what the check below
    // relies on.
    write(remoteDir + "/<b>bold</b>", "x");
    add(KSOperationCode::Destroy, remote.repForPath(remoteDir + "/<b>bold</b>"));
    EXPECT_EQ(window.infoText()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window.infoText()->text().endsWith("<b>bold</b>"));
    // File names reach this label too, in the "Copying" text, so it needs the plain format as
    // well.
    EXPECT_EQ(window.progressText()->textFormat(), Qt::PlainText);
}

TEST_F(KSProcessPanelWindowTest, ServerTextsAreShownWithTheirControlCharactersEscaped)
{
    const QString hostile = QStringLiteral("name\x1b]52;c;aGk=\x07\u009b2J\u202etxt");
    const QString escaped = QStringLiteral("name\\x1b]52;c;aGk=\\x07\\x9b2J\\u202etxt");
    // The window is called directly, without the manager, so the escaping checked below has to be
    // done by the window itself.
    window.showEntries({QStringLiteral("Deleting srv:/") + hostile}, 0);
    KSProcessPanelView::Selection selection;
    // The line break between question and server reply is expected to survive, although other
    // control characters are escaped.
    selection.infoText = QStringLiteral("Replace ") + hostile + QStringLiteral("?\n550 \x1b[2Jrefused");
    // An empty title means the button is not shown, so only two of the four are visible.
    selection.buttons = {QStringLiteral("Replace"), QStringLiteral("Skip\x1b[1m"), QString(), QString()};
    selection.showProgress = true;
    window.showSelected(selection);
    window.setProgress(50, 100.0, QStringLiteral("Copying ") + hostile);
    saveScreenshot(window, QStringLiteral("process_panel_escaped_texts"));
    EXPECT_EQ(listTitles(window), QStringList({QStringLiteral("Deleting srv:/") + escaped}));
    EXPECT_EQ(window.infoText()->text(), QStringLiteral("Replace ") + escaped + QStringLiteral("?\n550 \\x1b[2Jrefused"));
    EXPECT_EQ(visibleButtonTitles(window), QStringList({QStringLiteral("Replace"), QStringLiteral("Skip\\x1b[1m")}));
    EXPECT_EQ(window.progressText()->toolTip(), QStringLiteral("Copying ") + escaped);
}

// --- Progress --------------------------------------------------------------------------------

TEST_F(KSProcessPanelWindowTest, AWorkersProgressFillsTheBarWithBytesDoneAndRemaining)
{
    write(remoteDir + "/big.iso", QByteArray(4096, 'b'));
    write(remoteDir + "/empty.txt", QByteArray());
    auto connection = newDownload({"big.iso", "empty.txt"});
    ASSERT_EQ(checkAndPlan(connection), 1);
    // The entry moved to its transfer phase and shows its new title.
    ASSERT_EQ(window.list()->count(), 1);
    EXPECT_TRUE(listTitles(window).first().contains(" -> ")) << listTitles(window).first().toStdString();
    EXPECT_TRUE(listTitles(window).first().endsWith(localDir)) << listTitles(window).first().toStdString();

    // The worker reports as a back-end does while it copies, and waits at each file until
    // the panel has been looked at.
    std::binary_semaphore reached(0);
    std::binary_semaphore proceed(0);
    // Runs on the worker thread, so acquire holds up the copy and not the main loop. Both
    // semaphores start at 0: the worker signals that it has reported, then waits until the main
    // thread has checked the panel.
    connection->onPrimitive = [&](const QString& line) {
        if (!line.startsWith("get"))
            return;
        // Takes everything after the first space, so a name that contains spaces would stay whole.
        const QString name = line.section(' ', 1);
        if (name == "big.iso")
            connection->reportProgress(6, 4096.0, 25, &name);
        else
            connection->reportProgress(8, 0.0, 0, &name);
        reached.release();
        proceed.acquire();
    };
    int result = 0;
    // Started by hand instead of through runOnWorker, because the main thread has to step along
    // with the worker, file by file.
    std::thread worker([&] {
        result = connection->executeThreadCommand(connection->connectionKey(),
                                                  KSOperationCode::RemoteToLocalTransfer, {}, nullptr);
    });

    QStringList texts;
    for (int file = 0; file < 2; ++file) {
        // This blocks without running the event loop, so updateProgress is called by hand to bring
        // the reported values to the window. The loop count must match the number of files
        // fetched, since each turn waits for one report.
        reached.acquire();
        manager.updateProgress();
        texts.append(window.progressText()->text());
        // The branch goes by the text shown, so the test does not depend on which file is copied
        // first.
        if (texts.last().contains("big.iso")) {
            // 25 percent of 4096 bytes is 1024 done, which leaves 3072.
            EXPECT_DOUBLE_EQ(window.progressView()->ratio(), 0.25);
            EXPECT_EQ(window.progressView()->total(), 4096.0);
            EXPECT_EQ(window.progressView()->bytesDone(), 1024);
            EXPECT_EQ(window.progressView()->bytesRemaining(), 3072);
            EXPECT_TRUE(window.progressView()->showsProgress());
            saveScreenshot(window, QStringLiteral("process-panel-progress"));
        } else {
            // No byte count: the text names the file alone and the bar draws no numbers.
            EXPECT_EQ(window.progressView()->total(), 0.0);
            EXPECT_EQ(window.progressView()->bytesDone(), 0);
        }
        proceed.release();
    }
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(texts.contains("Copying big.iso (4096 bytes)")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Copying empty.txt")) << texts.join('|').toStdString();
    EXPECT_EQ(read(localDir + "/big.iso"), QByteArray(4096, 'b'));

    // A name too long for the box shrinks the text's font; a wider window gives it back.
    const QString longName = QString(120, QLatin1Char('n')) + QStringLiteral(".iso");
    connection->reportProgress(9, 10.0, 5, &longName);
    manager.updateProgress();
    ASSERT_EQ(window.progressText()->text(), "Copying " + longName);
    EXPECT_LT(window.progressText()->font().pointSizeF(), window.font().pointSizeF());
    // Only a prefix with 20 of the 120 letters is required to fit, so the test does not demand
    // that the whole name fits at the reduced size.
    EXPECT_LE(QFontMetrics(window.progressText()->font()).horizontalAdvance("Copying " + QString(20, 'n')),
              window.progressText()->width());
    const QString shortName = QStringLiteral("a.iso");
    connection->reportProgress(9, 10.0, 5, &shortName);
    manager.updateProgress();
    EXPECT_EQ(window.progressText()->font().pointSizeF(), window.font().pointSizeF());

    // No progress values: the bar shows nothing.
    manager.cellWithKey(connection->connectionKey())->detachProgressValues();
    // The window learns that the values are gone only through this update, which then clears both
    // bar and text.
    manager.updateProgress();
    EXPECT_FALSE(window.progressView()->showsProgress());
    EXPECT_TRUE(window.progressText()->text().isEmpty());
}

// A table of percentages and totals with the expected result of setPercentage. Percentages are
// divided by 100, but the negative markers pass through unscaled: -1 gives the ratio -1.0, not
// -0.01, and shows nothing.
TEST(KSProgressView, PercentagesBecomeRatiosAndTheMarkersDrawNothing)
{
    struct Case {
        int percent;
        double total;
        double ratio;
        bool shows;
        qint64 done;
        qint64 remaining;
    };
    // For 50 percent of 1000.6 the exact half is 500.3, and both counts are expected as the whole
    // number 500. With a total of 0 the bar still shows the ratio 0.3, but there are no bytes to
    // count.
    const Case cases[] = {
        {50, 1000.6, 0.5, true, 500, 500},   {100, 10.0, 1.0, true, 10, 0}, {0, 10.0, 0.0, true, 0, 10},
        {-1, 10.0, -1.0, false, 0, 0},      {-2, 10.0, -2.0, false, 0, 0}, {30, 0.0, 0.3, true, 0, 0},
    };
    KSProgressView view;
    view.resize(300, 24);
    for (const Case& c : cases) {
        view.setPercentage(c.percent, c.total);
        EXPECT_DOUBLE_EQ(view.ratio(), c.ratio) << c.percent;
        EXPECT_EQ(view.showsProgress(), c.shows) << c.percent;
        EXPECT_EQ(view.bytesDone(), c.done) << c.percent;
        EXPECT_EQ(view.bytesRemaining(), c.remaining) << c.percent;
        // Drawing any state must work (and draws nothing for the markers).
        const QImage picture = view.grab().toImage();
        EXPECT_FALSE(picture.isNull());
    }
}

// --- Questions ----------------------------------------------------------------------------

TEST_F(KSProcessPanelWindowTest, AnExistingNameIsAskedOnceWhenTheUserAppliesTheAnswerToAll)
{
    for (const char* name : {"x1", "x2", "x3"}) {
        write(remoteDir + "/" + name, "new");
        write(localDir + "/" + name, "old");
    }
    auto connection = newDownload({"x1", "x2", "x3"});
    QuestionScript person(window);
    int asked = 0;
    // One step is enough: the walk starts at the last item, x3, and with the switch on its answer
    // also covers x2 and x1. A second question would find no step to answer it.
    person.add(1, localDir + "/x3 already exist", [&] {
        ++asked;
        EXPECT_EQ(visibleButtonTitles(window), QStringList({"Replace", "Skip this file", "Abort all"}));
        EXPECT_FALSE(window.repeatButton()->isHidden());
        EXPECT_FALSE(window.repeatButton()->isChecked()) << "the switch starts off";
        EXPECT_TRUE(window.killButton()->isHidden());
        EXPECT_TRUE(window.progressBox()->isHidden());
        EXPECT_TRUE(window.answerButton(1)->isDefault());
        EXPECT_TRUE(window.isModal());
        saveScreenshot(window, QStringLiteral("process-panel-question"));
        // The switch has to be clicked first, because the answer button ends the question.
        QTest::mouseClick(window.repeatButton(), Qt::LeftButton);
        QTest::mouseClick(window.answerButton(2), Qt::LeftButton);
    });
    EXPECT_EQ(checkAndPlan(connection), KSResultCode::StoppedByUser) << "every item was skipped";
    EXPECT_TRUE(person.done());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window.openQuestions(), 0);
    for (const char* name : {"x1", "x2", "x3"})
        EXPECT_EQ(read(localDir + "/" + name), "old");
    // The question is gone; the entry shows its title, its kill button and progress again.
    EXPECT_TRUE(visibleButtonTitles(window).isEmpty());
    EXPECT_TRUE(window.repeatButton()->isHidden());
    EXPECT_FALSE(window.killButton()->isHidden());
    EXPECT_FALSE(window.isModal());
    EXPECT_TRUE(window.list()->isEnabled());
}

TEST_F(KSProcessPanelWindowTest, EachAnswerReplacesOnlyItsItemWithoutTheSwitch)
{
    for (const char* name : {"x1", "x2"}) {
        write(remoteDir + "/" + name, "new");
        write(localDir + "/" + name, "old");
    }
    auto connection = newDownload({"x1", "x2"});
    QuestionScript person(window);
    // The walk asks from the last item to the first.
    person.add(1, localDir + "/x2 already exist", [&] { QTest::mouseClick(window.answerButton(1), Qt::LeftButton); });
    person.add(1, localDir + "/x1 already exist", [&] { QTest::mouseClick(window.answerButton(2), Qt::LeftButton); });
    // One item was skipped but x2 remains, so planning reports 1 and not StoppedByUser.
    ASSERT_EQ(checkAndPlan(connection), 1);
    EXPECT_TRUE(person.done());
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalTransfer), 1);
    EXPECT_EQ(read(localDir + "/x1"), "old");
    EXPECT_EQ(read(localDir + "/x2"), "new");
}

TEST_F(KSProcessPanelWindowTest, AQuestionWithoutTitlesShowsOKAndReturnPressesIt)
{
    const QString key = add(KSOperationCode::Destroy, remote.repForPath(remoteDir));
    QuestionScript person(window);
    person.add(1, "Proceed?", [&] {
        // With all four titles empty the window still offers a button, so the question can be
        // answered, and it counts as answer 1. The switch stays hidden because the caller passed
        // no repeat pointer.
        EXPECT_EQ(visibleButtonTitles(window), QStringList({"OK"}));
        EXPECT_TRUE(window.repeatButton()->isHidden());
        // The key goes to the window and not to the button, so the test covers Return working
        // without a click on "OK" first.
        QTest::keyClick(&window, Qt::Key_Return);
    });
    EXPECT_EQ(manager.warningForOpKey(key, "Proceed?", "", "", "", "", nullptr), 1);
    EXPECT_TRUE(person.done());
}

TEST_F(KSProcessPanelWindowTest, ClosingThePanelAnswersTheQuestionWithTheFirstButton)
{
    const QString key = add(KSOperationCode::Destroy, remote.repForPath(remoteDir));
    QuestionScript person(window);
    // Closing counts as button 1, which here is "Cancel". Callers that want closing to be harmless
    // therefore need to put the harmless answer first.
    person.add(1, "Delete everything?", [&] { window.close(); });
    // Starts as true so that the check below proves warningForOpKey wrote false, and did not just
    // leave the variable alone.
    bool repeat = true;
    EXPECT_EQ(manager.warningForOpKey(key, "Delete everything?", "Cancel", "Delete", "", "", &repeat), 1);
    EXPECT_FALSE(repeat) << "the switch was never turned on";
    EXPECT_TRUE(person.done());
    EXPECT_FALSE(manager.cellWithKey(key)->isAsking());
}

TEST_F(KSProcessPanelWindowTest, AQuestionInsideAQuestionIsAnsweredFirstAndTheOuterOneComesBack)
{
    const QString outerKey = add(KSOperationCode::Destroy, remote.repForPath(remoteDir));
    const QString innerKey = add(KSOperationCode::Rename, remote.repForPath(remoteDir), nullptr, false, false);
    // A value that is none of the button numbers, so it would show if the inner question was never
    // answered.
    int innerAnswer = -9;
    bool innerRepeat = false;
    QuestionScript person(window);
    // A delivery during the open question asks a question of its own on the main thread.
    person.add(1, "Outer?", [&] {
        // Deferred so that this action returns first. Asked directly, the inner question would
        // wait for the next step, which can't start while this one is still running.
        QTimer::singleShot(0, [&] {
            innerAnswer = manager.warningForOpKey(innerKey, "Inner?", "A", "B", "C", "D", &innerRepeat);
        });
        // Sets the outer switch and leaves the question unanswered. The inner question must then
        // start with its own switch off, and the third step checks that the outer one has come
        // back on.
        QTest::mouseClick(window.repeatButton(), Qt::LeftButton);
    });
    person.add(2, "Inner?", [&] {
        EXPECT_EQ(visibleButtonTitles(window), QStringList({"A", "B", "C", "D"}));
        EXPECT_FALSE(window.repeatButton()->isChecked()) << "the inner question's switch starts off";
        saveScreenshot(window, QStringLiteral("process-panel-four-buttons"));
        QTest::mouseClick(window.answerButton(4), Qt::LeftButton);
    });
    person.add(1, "Outer?", [&] {
        EXPECT_EQ(visibleButtonTitles(window), QStringList({"Keep", "Drop"}));
        EXPECT_TRUE(window.repeatButton()->isChecked()) << "the outer question keeps its switch";
        QTest::mouseClick(window.answerButton(2), Qt::LeftButton);
    });
    bool outerRepeat = false;
    EXPECT_EQ(manager.warningForOpKey(outerKey, "Outer?", "Keep", "Drop", "", "", &outerRepeat), 2);
    EXPECT_TRUE(outerRepeat);
    EXPECT_EQ(innerAnswer, 4);
    EXPECT_FALSE(innerRepeat);
    EXPECT_TRUE(person.done());
    EXPECT_EQ(person.deepest(), 2);
}

TEST_F(KSProcessPanelWindowTest, AWorkersQuestionArrivingDuringAnotherWaitsForItsTurn)
{
    const QString first = add(KSOperationCode::Destroy, remote.repForPath(remoteDir));
    const QString second = add(KSOperationCode::Copy, local.directoryForPath(localDir));
    std::atomic<int> workerAnswer{-9};
    std::atomic<bool> workerRepeat{false};
    std::atomic<bool> workerAsking{false};
    // Declared outside the step because the thread is started inside it and has to outlive it, to
    // be joined after both questions.
    std::thread worker;
    QuestionScript person(window);
    person.add(1, "First?", [&] {
        worker = std::thread([&] {
            // Set before the call, so it says only that the worker is about to ask. The short spin
            // that follows gives the request time to reach the main thread.
            workerAsking = true;
            bool repeat = false;
            workerAnswer = manager.warningForOpKey(second, "Second?", "Replace", "Skip", "", "", &repeat);
            workerRepeat = repeat;
        });
        ksSpinUntil([&] { return workerAsking.load(); }, WaitMs);
        // Let the worker's question reach the main loop while this one is open.
        ksSpinFor(50);
        EXPECT_EQ(window.infoText()->text(), "First?");
        EXPECT_EQ(window.openQuestions(), 1);
        QTest::mouseClick(window.answerButton(2), Qt::LeftButton);
    });
    // Expected at depth 1 and not 2: the worker's question may open only after the first has been
    // closed.
    person.add(1, "Second?", [&] {
        EXPECT_EQ(window.list()->currentRow(), 1) << "the asking entry is selected";
        QTest::mouseClick(window.repeatButton(), Qt::LeftButton);
        QTest::mouseClick(window.answerButton(2), Qt::LeftButton);
    });
    EXPECT_EQ(manager.warningForOpKey(first, "First?", "Yes", "No", "", "", nullptr), 2);
    // The worker's question is shown by the main thread, so the event loop has to keep running
    // here. Joining straight away would leave the worker waiting for an answer that nobody could
    // give.
    const bool answered = ksSpinUntil([&] { return workerAnswer.load() != -9; }, WaitMs);
    // The thread is not joinable if the first step never ran. After a timeout it is detached,
    // because join would block and destroying a joinable std::thread ends the program.
    if (worker.joinable()) {
        if (answered)
            worker.join();
        else
            worker.detach();
    }
    // Asserted only after the thread is joined or detached, since a failure returns from the test
    // at once. The worker stores its repeat flag after its answer, so the flag is certain only
    // after the join.
    ASSERT_TRUE(answered);
    EXPECT_EQ(workerAnswer.load(), 2);
    EXPECT_TRUE(workerRepeat.load());
    EXPECT_TRUE(person.done());
    EXPECT_EQ(person.deepest(), 1) << "the worker's question never opened inside the first";
}

// --- Killing ------------------------------------------------------------------------------

TEST_F(KSProcessPanelWindowTest, TheKillButtonAnimatesThenStopsTheRunningWalk)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
        write(remoteDir + "/dir/" + name, "x");
    const KSFileRepPtr dir = remote.repForPath(remoteDir + "/dir");
    const QString key = add(KSOperationCode::Destroy, dir);
    // A second entry that is not killed, so the list can be seen to shrink from two to one and not
    // to become empty.
    add(KSOperationCode::LoadDirectory, remote.repForPath(remoteDir), nullptr, false, false);
    auto connection = KSConnection::newConnectionForKey<KSTestConnection>(key, &remote);
    connection->setOp(KSOperationCode::Destroy);
    connection->setSrcRep(dir);
    connection->setSrcDir(remoteDir);
    ASSERT_EQ(connection->allocateHandle(), 1);
    ASSERT_EQ(connection->cdToDir(remoteDir, connection->targetHandle().get()), 1);

    // The walk stops at its second file until it has been killed.
    std::binary_semaphore reached(0);
    int removals = 0;
    connection->onPrimitive = [&](const QString& line) {
        // The counter goes up only for lines that start with "remove", because the first test
        // short-circuits. The first removal passes, and the second is held below.
        if (!line.startsWith("remove") || ++removals != 2)
            return;
        reached.release();
        // Waits for the status to become 0, which is how the kill reaches the worker. The limit
        // lets the thread end even if the kill never arrives.
        for (int i = 0; i < WaitMs && connection->statusAddress()->load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::atomic<int> result{0};
    std::thread worker([&] {
        result = connection->executeThreadCommand(key, KSOperationCode::Destroy, {}, nullptr);
    });
    reached.acquire();

    ASSERT_EQ(manager.selectedRow(), 0);
    EXPECT_EQ(window.killImageName(), "Kill_1");
    // Kept before the click, so that the comparison below proves the picture itself changed and
    // not only the image name.
    const QImage restingFrame = window.killButton()->icon().pixmap(32).toImage();
    QTest::mouseClick(window.killButton(), Qt::LeftButton);
    EXPECT_EQ(window.killImageName(), "Kill_2");
    EXPECT_NE(window.killButton()->icon().pixmap(32).toImage(), restingFrame);
    // The status is 1 while the operation may run and 0 once it is killed, so the click alone has
    // not stopped anything yet.
    EXPECT_EQ(connection->statusAddress()->load(), 1) << "the kill waits for its animation";
    saveScreenshot(window, QStringLiteral("process-panel-kill"));

    // Starts with the frame the click produced. The wait below adds a name whenever it changes and
    // ends when the killed entry has left processCells.
    QStringList frames{window.killImageName()};
    ASSERT_TRUE(ksSpinUntil(
        [&] {
            if (frames.last() != window.killImageName())
                frames.append(window.killImageName());
            return manager.processCells().size() == 1;
        },
        WaitMs));
    worker.join();
    // The second removal, already under way when the kill came, is still carried out and the third
    // never starts: of five files, three remain.
    EXPECT_EQ(result.load(), 4);
    EXPECT_EQ(removals, 2);
    EXPECT_EQ(QDir(remoteDir + "/dir").entryList(QDir::Files).size(), 3);
    EXPECT_EQ(frames.first(), "Kill_2");
    EXPECT_EQ(frames.last(), "Kill_1") << "the refreshed panel starts over";
    // Gone from the list at once, known by its key until its end is reported.
    EXPECT_EQ(window.list()->count(), 1);
    EXPECT_EQ(manager.processCellWithKey(key), manager.abortedCells().value(0));
    // The same call that ends a running entry also clears a killed one out of abortedCells.
    manager.removeProcessCell(key);
    EXPECT_TRUE(manager.abortedCells().isEmpty());
}

TEST_F(KSProcessPanelWindowTest, TheKillButtonDoesNothingWhileAQuestionIsOpen)
{
    const QString key = add(KSOperationCode::Destroy, remote.repForPath(remoteDir));
    QuestionScript person(window);
    person.add(1, "Sure?", [&] {
        EXPECT_TRUE(window.killButton()->isHidden());
        // Called directly because the button is hidden during a question and can't be clicked. An
        // index still at 0 shows that the kill animation did not start.
        manager.killProcess(); // as a stray click that was queued would
        EXPECT_EQ(manager.killIndex(), 0);
        QTest::mouseClick(window.answerButton(1), Qt::LeftButton);
    });
    EXPECT_EQ(manager.warningForOpKey(key, "Sure?", "Yes", "No", "", "", nullptr), 1);
    EXPECT_FALSE(manager.cellWithKey(key)->isAborted());
}

} // namespace

namespace {

// Does without the fixture, because the window has to be on the heap to be deleted while its
// question is open. Deleting it differs from closing it: a close answers 1, the first button,
// while here the answer is 0, which belongs to no button.
TEST(KSProcessPanelWindowLife, AWindowClosedForGoodDuringAQuestionAnswersZeroAndLeavesTheRegistryHeadless)
{
    KSProcessPanelManager manager;
    auto* window = new KSProcessPanelWindow(manager);
    // Taken while the window is alive, as window is null later on. It serves only for comparing
    // addresses and is never dereferenced.
    const KSProcessPanelView* asView = window;
    window->show();
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::Rename;
    const QString key = manager.addOp(entry, true, false);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window && window->openQuestions() == 1) {
            // Runs from the timer inside the question's own event loop, so warningForOpKey is
            // still on the stack when the window goes. Setting the pointer to null keeps later
            // polls from touching it.
            delete window;
            window = nullptr;
        }
    });
    poll.start(5);
    EXPECT_EQ(manager.warningForOpKey(key, "Still there?", "Yes", "No", "", "", nullptr), 0);
    EXPECT_EQ(window, nullptr);
    EXPECT_NE(manager.view(), asView) << "the registry no longer shows a window that is gone";
    EXPECT_FALSE(manager.cellWithKey(key)->isAsking());
    // The headless registry answers the next question at once.
    EXPECT_EQ(manager.warningForOpKey(key, "Anyone?", "Yes", "", "", "", nullptr), 0);
    manager.removeProcessCell(key);
}

} // namespace
