// The process registry behind the process panel, with a scripted panel view: keys and
// duplicates, titles, progress texts, questions from the main thread and from workers, the
// kill with its animation and its hard kill, and closing a file system.
#include "engine/KSProcessPanelManager.h"

#include "engine/KSProcessCell.h"
#include "engine/KSProcessPanelView.h"
#include "model/KSCodes.h"
#include "model/KSProgressLock.h"
#include "model/OpObjectProtocol.h"
#include "util/KSDelayedCall.h"

#include "model/KSModelTestSupport.h"
#include "support/KSEventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Ceiling handed to ksSpinUntil. The tests assert on its result, so an event that does not come
// ends in a failed check rather than an endless wait.
constexpr int WaitMs = 10000;

QThread* mainThread() { return QCoreApplication::instance()->thread(); }

// Records what the panel was shown and answers questions as scripted.
class ScriptedView final : public KSProcessPanelView {
public:
    struct Progress {
        int percent;
        double total;
        QString text;
    };
    // A copy of the selection taken at the moment the question opened. The manager shows the
    // entry's title again once the question is answered, so the live selection can no longer tell
    // what was asked.
    struct Question {
        QString infoText;
        QStringList buttons;
        bool repeatSwitch;
        bool onMainThread;
    };

    // Keeps just the latest list, so a test compares against what the panel would display now.
    // Progress, kill images and questions are appended instead, because their order and number
    // matter.
    void showEntries(const QStringList& shownTitles, int selectedRow) override
    {
        titles = shownTitles;
        selected = selectedRow;
    }
    void showSelected(const Selection& shown) override { selection = shown; }
    void setProgress(int percent, double total, const QString& text) override
    {
        progress.append({percent, total, text});
    }
    void setKillImage(const QString& name) override { killImages.append(name); }
    // Plays a modal question in a fixed order: record it, run whileOpen while it counts as open,
    // then either throw or report the switch and the answer. Tests change the members beforehand
    // to choose the outcome.
    int runQuestion(bool* repeatState) override
    {
        // depth is the number of questions open at once. If a second one were run from the event
        // loop of the first, maxDepth would reach 2 and stay there after both have closed.
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        questions.append({selection.infoText, selection.buttons, selection.showRepeatSwitch,
                          QThread::currentThread() == mainThread()});
        // Runs after the question was recorded, so the callback can tell from questions.size()
        // which question it is being called for.
        if (whileOpen)
            whileOpen();
        // The throw skips the decrement further down, so depth is taken back here. Otherwise the
        // next question would be counted as nested.
        if (fail) {
            --depth;
            throw std::runtime_error("the panel broke");
        }
        // Written whether the switch is on or off, so a true left over from an earlier question is
        // overwritten. With a null pointer there is nowhere to report it.
        if (repeatState)
            *repeatState = switchOn;
        --depth;
        // A set answerFor takes precedence over the fixed answer. It looks at the last recorded
        // question, which is this one as long as whileOpen did not open another.
        return answerFor ? answerFor(questions.last().infoText) : answer;
    }

    QStringList titles;
    // Starts at -2, a value apart from the -1 the manager reports for no selection, so a view that
    // was not yet told anything can be recognised.
    int selected = -2;
    Selection selection;
    QList<Progress> progress;
    QStringList killImages;
    QList<Question> questions;
    int answer = 1;
    std::function<int(const QString&)> answerFor;
    std::function<void()> whileOpen;
    bool switchOn = false;
    bool fail = false;
    int depth = 0;
    int maxDepth = 0;
};

// An operation object with the progress fields a back-end's operation has.
class ScriptedOperation final : public OpObjectProtocol {
public:
    int executeThreadCommand(const QString&, int, const QVariant&, QVariant*) override { return 1; }
    std::atomic<int>* statusAddress() override { return &status; }
    void deallocateHandle() override
    {
        // The panel calls this under the progress lock: it must be held here.
        if (KSProgressLock::mutex().tryLock()) {
            // A successful tryLock proves that nobody held the mutex. It is given back at once so
            // that the probe itself does not block the next reader of the progress values.
            KSProgressLock::mutex().unlock();
            lockHeld = false;
        }
        ++deallocated;
        status = 0;
    }
    // Counted apart from deallocateHandle, so a test can tell the hard kill from the ordinary one
    // and check that each came exactly once.
    void reallyDeallocateHandle() override { ++reallyDeallocated; }
    // Hands out pointers to the object's own fields. A cell that was given this operation once
    // therefore sees every later setProgress without being given it again, and the pointers are
    // good just as long as the operation lives.
    void addresses(int** messageIndex, double** totalBytes, int** percent, QString** fileName) override
    {
        *messageIndex = &index;
        *totalBytes = &total;
        *percent = &percentDone;
        *fileName = &name;
    }
    int op() const override { return 14; }

    // All four values change under one lock, so a reader holding the same lock cannot combine the
    // index of one step with the file name of another.
    void setProgress(int newIndex, double newTotal, int newPercent, const QString& newName)
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        index = newIndex;
        total = newTotal;
        percentDone = newPercent;
        name = newName;
    }

    std::atomic<int> status{1};
    int deallocated = 0;
    int reallyDeallocated = 0;
    // Starts true and can only be cleared, so it says something just when deallocated is above 0.
    // One call without the lock is enough to leave it false for good.
    bool lockHeld = true;
    int index = 0;
    double total = 0;
    int percentDone = 0;
    QString name;
};

// Installs itself as the application controller for as long as it lives and notes the operation
// codes of started and ended transfers in order. The destructor installs null, so later tests
// cannot reach an object that is gone.
class TransferCountingController final : public KSAppControllerInterface {
public:
    TransferCountingController() { KSAppControllerInterface::install(this); }
    ~TransferCountingController() override { KSAppControllerInterface::install(nullptr); }
    void freeDoc(KSFileSystemRep*) override {}
    KSFileSystemRep* getLocalViewer(int) override { return nullptr; }
    QString docPathForHost(const QString&, const QString&, const QString&) override { return QString(); }
    void reRunLoginPanelFor(KSFileSystemRep*) override {}
    QString appVersion() const override { return QString(); }
    void transferStarted(int op) override { started.append(op); }
    void transferEnded(int op) override { ended.append(op); }
    QList<int> started;
    QList<int> ended;
};

// Gives each test a fresh manager, two file systems and one directory on each. docs lies on the
// first file system and usually serves as target; file lies on the second and usually serves as
// source. Despite its name, file is a directory, /tmp.
class KSProcessPanelManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.setView(&view);
        // Short, so that the hard kill can be awaited quickly, yet well below the 0.3 after which
        // NoHardKillWhenTheOperationEndsInTime checks that none came.
        manager.setHardKillDelay(0.05);
        // The two host names differ so that a title shows which side it was taken from: a transfer
        // from file to docs reads src1:/tmp -> srv1:/home/user/docs.
        fs.setRemoteHostName(QStringLiteral("srv1"));
        other.setRemoteHostName(QStringLiteral("src1"));
        docs = fs.directoryForPath(QStringLiteral("/home/user/docs"));
        file = other.directoryForPath(QStringLiteral("/tmp"));
    }
    // Delayed calls such as killProcess: are registered under the manager's address. One still
    // waiting when a test ends would otherwise run in a later event loop, after the manager has
    // been destroyed.
    void TearDown() override { KSDelayedCall::cancelAll(&manager); }

    // Builds a request without registering it. Its key stays unset until addOp fills it in, which
    // is why tests that look at the key or set further fields call this rather than add.
    KSProcessEntryPtr entry(int op, const KSRepPtr& target, const KSRepPtr& source = nullptr)
    {
        auto made = std::make_shared<KSProcessEntry>();
        made->op = op;
        made->targetRep = target;
        made->srcRep = source;
        return made;
    }
    // Returns the key by which the entry is found again, or an empty string when the manager
    // refuses it as a duplicate. By default the entry has both a kill button and a progress bar.
    QString add(int op, const KSRepPtr& target, const KSRepPtr& source = nullptr, bool kill = true,
                bool progress = true)
    {
        return manager.addOp(entry(op, target, source), kill, progress);
    }
    KSProcessCellPtr cell(const QString& key) { return manager.cellWithKey(key); }

    KSTestFileSystem fs;
    KSTestFileSystem other;
    KSFileRepPtr docs;
    KSFileRepPtr file;
    ScriptedView view;
    // Declared last and so destroyed first, while the view and the file systems whose addresses it
    // was given still exist. Moving it up would reverse that.
    KSProcessPanelManager manager;
};

// ---- the registry -------------------------------------------------------------------

TEST_F(KSProcessPanelManagerTest, TheSameOperationTwiceIsRefusedWithAnEmptyKey)
{
    KSLogCapture log(3);
    const QString first = add(KSOperationCode::LoadDirectory, docs);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(add(KSOperationCode::LoadDirectory, docs).isEmpty());
    EXPECT_EQ(log.count("Process Loading Directory is already running"), 1);
    EXPECT_EQ(manager.processCells().size(), 1);

    // Another code, another source or another target is another operation.
    EXPECT_FALSE(add(KSOperationCode::Rename, docs).isEmpty());
    EXPECT_FALSE(add(KSOperationCode::LoadDirectory, docs, file).isEmpty());
    EXPECT_FALSE(add(KSOperationCode::LoadDirectory, file).isEmpty());
    // Rows keep the order of adding: 0 loads docs, 1 renames docs, 2 loads docs with file as
    // source, 3 loads file. The lookup takes the source before the target, so it has to find row
    // 2.
    EXPECT_EQ(manager.processCellWithSource(file, docs, KSOperationCode::LoadDirectory), cell(manager.processCells()[2]->key));

    // A killed operation no longer runs: it may start again.
    manager.fsRepWillClose(&fs);
    // The killed entry is still listed at this point, since closing a file system leaves the rows
    // alone. The duplicate check therefore has to pass over aborted entries and not merely search
    // the list.
    EXPECT_FALSE(add(KSOperationCode::LoadDirectory, docs).isEmpty());
}

// Each round uses another directory, because a repeated one would be refused with an empty key.
// The keys go into a set, so two equal ones would leave it with fewer than 50.
TEST_F(KSProcessPanelManagerTest, KeysAreUniqueAndTheGivenEntryLearnsItsKey)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]+_[0-9]+$"));
    QSet<QString> keys;
    for (int i = 0; i < 50; ++i) {
        KSFileRepPtr rep = fs.directoryForPath(QStringLiteral("/d%1").arg(i));
        // The test keeps its own pointer to the entry, as addOp reports the key in two ways: as
        // its result and in the entry's key field.
        KSProcessEntryPtr made = entry(KSOperationCode::LoadDirectory, rep);
        const QString key = manager.addOp(made, false, false);
        EXPECT_TRUE(form.match(key).hasMatch()) << key.toStdString();
        EXPECT_EQ(made->key, key);
        ASSERT_TRUE(cell(key));
        EXPECT_EQ(cell(key)->targetRep, rep);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 50);
    // The first row was selected when it came; later ones do not take the selection.
    EXPECT_EQ(manager.selectedRow(), 0);
    EXPECT_EQ(view.titles.size(), 50);
}

TEST_F(KSProcessPanelManagerTest, RemovingAMissingCellIsLoggedAndChangesNothing)
{
    const QString key = add(KSOperationCode::LoadDirectory, docs);
    KSLogCapture log(0);
    manager.removeProcessCell(QStringLiteral("1_1"));
    // An empty key is what a refused addOp returns. A caller that passes such a result on to the
    // removal ends up here and must not disturb the other rows.
    manager.removeProcessCell(QString());
    EXPECT_EQ(log.count("No Cell, cannot remove"), 2);
    EXPECT_EQ(manager.processCells().size(), 1);

    // Holding a pointer of its own lets the test inspect the cell after the manager has dropped it
    // from the list.
    KSProcessCellPtr removed = cell(key);
    auto operation = std::make_shared<ScriptedOperation>();
    removed->setOpObject(operation);
    manager.removeProcessCell(key);
    EXPECT_TRUE(manager.processCells().isEmpty());
    EXPECT_EQ(manager.selectedRow(), -1);
    EXPECT_FALSE(cell(key));
    EXPECT_TRUE(view.titles.isEmpty());
    // The entry names no operation any more and its progress is no longer read.
    EXPECT_TRUE(removed->key.isEmpty());
    EXPECT_EQ(removed->op, 0);
    EXPECT_FALSE(removed->hasProgressValues());
}

// The directory load sits between two transfers and must leave no trace in either list. It is also
// removed first, so ended holds just 40 and 47, in the order in which the transfers were removed.
TEST_F(KSProcessPanelManagerTest, TransfersAreCountedByTheApplication)
{
    TransferCountingController controller;
    const QString transfer = add(KSOperationCode::RemoteToLocalTransfer, docs, file);
    const QString load = add(KSOperationCode::LoadDirectory, docs);
    const QString saveBack = add(KSOperationCode::SaveBackTransfer, docs);
    EXPECT_EQ(controller.started, QList<int>({40, 47}));
    manager.removeProcessCell(load);
    manager.removeProcessCell(transfer);
    manager.removeProcessCell(saveBack);
    EXPECT_EQ(controller.ended, QList<int>({40, 47}));
}

// ---- titles -------------------------------------------------------------------------

struct TitleCase {
    const char* name;
    int op;
    // Chooses which field of the cell is filled: targetRep, targetFileSystem or neither. A title
    // needing a host has to find it through whichever one is set.
    enum Target { Rep, FileSystem, None } target;
    // SourceWithoutFS makes a file that belongs to no file system. With no host to put in front,
    // the source side of the title is the bare name, as in "loose -> srv1:/home/user/docs".
    enum Source { SourceRep, SourceWithoutFS, NoSource } source;
    const char* title;
};

// Joins the parameter interface to the existing fixture, so the title cases can use its docs, file
// and fs.
class KSProcessCellTitleTest : public KSProcessPanelManagerTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(KSProcessCellTitleTest, TitleByOperationCode)
{
    const TitleCase& c = GetParam();
    // A bare cell, filled by hand and not registered with the manager, so that nothing but the
    // operation code and the target and source fields can influence the title.
    KSProcessCell titled;
    titled.op = c.op;
    if (c.target == TitleCase::Rep)
        titled.targetRep = docs;
    else if (c.target == TitleCase::FileSystem)
        titled.targetFileSystem = &fs;
    if (c.source == TitleCase::SourceRep)
        titled.srcRep = file;
    else if (c.source == TitleCase::SourceWithoutFS)
        titled.srcRep = KSFileRep::newWithType(KSFileType::PlainFile, QStringLiteral("loose"), nullptr);
    // Asks for the long title, with the full path. setDisplayString must then store the same text
    // in the cell's title field.
    EXPECT_EQ(titled.makeTitleString(true), QString::fromUtf8(c.title));
    titled.setDisplayString();
    EXPECT_EQ(titled.title, QString::fromUtf8(c.title));
}

// Several codes share a wording: 7 and 9 both name the host, and the five checks give the same
// sentence without any path. NoTarget shows what remains when host and path are both empty: the
// colon between them, as in "Deleting :". The closing lambda turns the name field into the test's
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Titles, KSProcessCellTitleTest,
    ::testing::Values(
        TitleCase{"FileSystemInfo", 9, TitleCase::Rep, TitleCase::NoSource, "Loading Filesystem Info srv1"},
        TitleCase{"Code7", 7, TitleCase::Rep, TitleCase::NoSource, "Loading Filesystem Info srv1"},
        TitleCase{"Connect", 30, TitleCase::FileSystem, TitleCase::NoSource, "Initializing connection to srv1"},
        TitleCase{"Check39", 39, TitleCase::Rep, TitleCase::SourceRep, "Preparing for file transfer"},
        TitleCase{"Check41", 41, TitleCase::Rep, TitleCase::SourceRep, "Preparing for file transfer"},
        TitleCase{"Check44", 44, TitleCase::Rep, TitleCase::SourceRep, "Preparing for file transfer"},
        TitleCase{"Check46", 46, TitleCase::Rep, TitleCase::SourceRep, "Preparing for file transfer"},
        TitleCase{"Check48", 48, TitleCase::Rep, TitleCase::SourceRep, "Preparing for file transfer"},
        TitleCase{"Download", 40, TitleCase::Rep, TitleCase::SourceRep, "src1:/tmp -> srv1:/home/user/docs"},
        TitleCase{"UploadOfALooseFile", 42, TitleCase::Rep, TitleCase::SourceWithoutFS,
                  "loose -> srv1:/home/user/docs"},
        TitleCase{"Open", 45, TitleCase::Rep, TitleCase::SourceRep, "Opening /home/user/docs"},
        TitleCase{"SaveBack", 47, TitleCase::Rep, TitleCase::SourceRep, "Saving Back /home/user/docs"},
        TitleCase{"Load", 3, TitleCase::Rep, TitleCase::NoSource, "Loading Directory srv1:/home/user/docs"},
        TitleCase{"RemoteToRemote", 49, TitleCase::Rep, TitleCase::SourceRep, "File Operation srv1:/home/user/docs"},
        TitleCase{"NoTarget", 16, TitleCase::None, TitleCase::NoSource, "Deleting :"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST_F(KSProcessPanelManagerTest, ShortAndLongTitlesInTheListAndThePanel)
{
    // One entry yields two titles. The list shows the directory's description after the host,
    // while the panel spells out the full path. Four empty buttons mean that no question is open.
    add(KSOperationCode::LoadDirectory, docs);
    EXPECT_EQ(view.titles, QStringList({"Loading Directory srv1:" + docs->description()}));
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(view.selection.infoText, "Loading Directory srv1:/home/user/docs");
    EXPECT_TRUE(view.selection.showKillButton);
    EXPECT_TRUE(view.selection.showProgress);
    EXPECT_EQ(view.selection.buttons, QStringList({"", "", "", ""}));
}

TEST_F(KSProcessPanelManagerTest, ATransferMovingToItsSecondPhaseIsShownUnderItsNewTitle)
{
    const QString key = add(KSOperationCode::RemoteToLocalCheck, docs, file);
    EXPECT_EQ(view.titles, QStringList({"Preparing for file transfer"}));
    KSProcessCellPtr shown = cell(key);
    // Writing the field tells nobody. The row keeps its old title until entryChanged makes the
    // manager compute it again, so both steps are needed when an operation enters its next phase.
    shown->op = KSOperationCode::RemoteToLocalTransfer;
    manager.entryChanged(*shown);
    EXPECT_EQ(view.titles, QStringList({"src1:/tmp -> srv1:/home/user/docs"}));
}

// ---- progress -----------------------------------------------------------------------

struct ProgressCase {
    // The message index selects the text and also decides how the operation's own percent is
    // treated. percentShown is the value expected after that treatment.
    int index;
    double total;
    int percent;
    const char* message;
    int percentShown;
};

TEST_F(KSProcessPanelManagerTest, ProgressTextAndPercentByMessageIndex)
{
    // Indexes 1 and 2 force 0 percent and 3 forces 100. The others but -1 and 10 pass on the
    // operation's percent within limits, so 150 becomes 100 and -7 becomes -1. Index 10 yields -2.
    // The byte count loses its fraction, 2048.7 becoming 2048, and is left out at 0.0 and 0.05;
    // index 9 omits it even for a large total. The indexes 4 and 7 are missing because reading
    // them ends the progress, which the next test covers.
    const ProgressCase cases[] = {
        {-1, 2048.7, 42, "", -1},
        {0, 2048.7, 42, "", 42},
        {1, 2048.7, 42, "Copying started...", 0},
        {2, 2048.7, 42, "Copying f.txt (2048 bytes)", 0},
        {2, 0.0, 42, "Copying f.txt", 0},
        {2, 0.05, 42, "Copying f.txt", 0},
        {3, 2048.7, 42, "Copying complete, expanding...", 100},
        {5, 2048.7, 42, "Cleaning up...", 42},
        {5, 2048.7, 150, "Cleaning up...", 100},
        {5, 2048.7, -7, "Cleaning up...", -1},
        {6, 2048.7, 42, "Copying f.txt (2048 bytes)", 42},
        {8, 0.0, 42, "Copying f.txt", 42},
        {9, 2048.7, 42, "Copying f.txt", 42},
        {10, 2048.7, 42, "Copying f.txt (2048 bytes)", -2},
        {11, 2048.7, 42, "f.txt", 42},
        {12, 2048.7, 42, "f.txt ...Done", 42},
        {13, 2048.7, 42, "", 42},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.index << " total " << c.total);
        // A new operation and cell for each row, so that no value or detached state carries over
        // from the previous one.
        auto operation = std::make_shared<ScriptedOperation>();
        operation->setProgress(c.index, c.total, c.percent, QStringLiteral("f.txt"));
        KSProcessCell progressCell;
        progressCell.setOpObject(operation);
        EXPECT_EQ(progressCell.progressMessage().value_or(QStringLiteral("<none>")), QString::fromUtf8(c.message));
        // A start value no case uses as its total. If it is still there afterwards,
        // percentOfProgress did not write it, which is expected for index 10 alone.
        double total = -99;
        EXPECT_EQ(progressCell.percentOfProgress(&total), c.percentShown);
        EXPECT_EQ(total, c.index == 10 ? -99 : c.total);
        EXPECT_TRUE(progressCell.hasProgressValues()) << "only an ending operation lets its values go";
    }
}

TEST_F(KSProcessPanelManagerTest, DoneAndAbortedDetachTheProgressValues)
{
    for (int index : {4, 7}) {
        auto operation = std::make_shared<ScriptedOperation>();
        operation->setProgress(index, 10.0, 50, QStringLiteral("f.txt"));
        KSProcessCell ending;
        // Before an operation is attached the cell gives no message and -1 percent. The same pair
        // after the final message proves that the values have been let go.
        EXPECT_FALSE(ending.progressMessage().has_value());
        EXPECT_EQ(ending.percentOfProgress(), -1);
        ending.setOpObject(operation);
        // The comparisons act as 0 or 1: index 4 gives 100 * 1 + 50 * 0 = 100, index 7 gives 0 +
        // 50 = 50. So the first forces a full bar and the second keeps the operation's own
        // percent.
        EXPECT_EQ(ending.percentOfProgress(), 100 * (index == 4) + 50 * (index == 7));
        // Reading the message is the step that detaches. The percent asked for before it still
        // works, the final text is delivered once, and the second read finds nothing. A caller
        // that wants both has to ask for the percent first.
        EXPECT_EQ(ending.progressMessage(), KSProcessCell::progressMessages().at(index));
        EXPECT_FALSE(ending.progressMessage().has_value());
        EXPECT_EQ(ending.percentOfProgress(), -1);
    }
}

TEST_F(KSProcessPanelManagerTest, AFileNameIsShownLiterallyAndNeverUsedAsAFormat)
{
    // These names hold the placeholders of QString::arg and of printf-like formatting. Used as
    // part of a format they would be replaced or would swallow the byte count.
    for (const QString& name : {QStringLiteral("a%1b%2"), QStringLiteral("%s%n%d"), QStringLiteral("%@ %%")}) {
        auto operation = std::make_shared<ScriptedOperation>();
        KSProcessCell shown;
        shown.setOpObject(operation);
        // The indexes whose text contains the file name; the others would fail the search for it
        // without saying anything about formatting.
        for (int index : {2, 6, 8, 9, 11, 12}) {
            operation->setProgress(index, 3000.0, 10, name);
            const QString message = shown.progressMessage().value_or(QString());
            EXPECT_TRUE(message.contains(name)) << index << " " << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("3000 bytes") + name));
        }
        operation->setProgress(8, 3000.0, 10, name);
        // A single arg call inserts the name and does not look for placeholders inside it, so the
        // expected text keeps a name such as a%1b%2 whole.
        EXPECT_EQ(shown.progressMessage(), QStringLiteral("Copying %1 (3000 bytes)").arg(name));
    }
}

TEST_F(KSProcessPanelManagerTest, ServerTextsInTitlesAndProgressAreShownEscaped)
{
    // A name with an OSC 52 clipboard write and a C1 CSI, as a hostile listing may carry it.
    const QString hostile = QStringLiteral("x\x1b]52;c;aGk=\x07\u009b2J");
    // Each control character becomes visible text, a backslash, x and two hex digits, while the
    // printable rest such as ]52;c; stays as it was.
    const QString escaped = QStringLiteral("x\\x1b]52;c;aGk=\\x07\\x9b2J");
    auto operation = std::make_shared<ScriptedOperation>();
    KSProcessCell shown;
    shown.setOpObject(operation);
    operation->setProgress(9, 0.0, 0, hostile);
    EXPECT_EQ(shown.progressMessage(), QStringLiteral("Copying ") + escaped);
    operation->setProgress(11, 0.0, 0, hostile);
    EXPECT_EQ(shown.progressMessage(), escaped);
    // A byte count no integer holds is left out rather than shown as a made-up number.
    operation->setProgress(8, 1e20, 10, QStringLiteral("big.iso"));
    // 1e20 lies beyond the signed 64-bit range, which ends near 9.2e18, and C++ leaves converting
    // such a double to an integer undefined. The size must therefore be tested before it is
    // converted.
    EXPECT_EQ(shown.progressMessage(), QStringLiteral("Copying big.iso"));

    KSProcessCell titled;
    titled.op = KSOperationCode::OpenDocumentTransfer;
    titled.targetRep = KSFileRep::newWithType(KSFileType::PlainFile, hostile, nullptr);
    EXPECT_EQ(titled.makeTitleString(true), QStringLiteral("Opening ") + escaped);
}

// The first entry took the selection when it came and the second left it there, so updateProgress
// reads the Copy entry. Without an operation attached that gives -1 and an empty text, still
// handed to the view.
TEST_F(KSProcessPanelManagerTest, UpdateProgressHandsTheSelectedEntrysProgressToTheView)
{
    const QString key = add(KSOperationCode::Copy, docs, file);
    add(KSOperationCode::Move, docs, file);
    view.progress.clear();
    manager.updateProgress();
    ASSERT_EQ(view.progress.size(), 1);
    EXPECT_EQ(view.progress.last().percent, -1);
    EXPECT_EQ(view.progress.last().text, "");

    auto operation = std::make_shared<ScriptedOperation>();
    operation->setProgress(6, 4096.0, 25, QStringLiteral("big.iso"));
    cell(key)->setOpObject(operation);
    manager.updateProgress();
    EXPECT_EQ(view.progress.last().percent, 25);
    EXPECT_EQ(view.progress.last().total, 4096.0);
    EXPECT_EQ(view.progress.last().text, "Copying big.iso (4096 bytes)");

    // Only an entry that shows a progress bar is refreshed.
    const QString quiet = add(KSOperationCode::Rename, file, nullptr, false, false);
    manager.removeProcessCell(key);
    // A click names a row by its position, and removing the first entry has shifted the rows. The
    // position is therefore looked up by key right before the click.
    manager.processCellClicked(manager.processCells().indexOf(cell(quiet)));
    view.progress.clear();
    manager.updateProgress();
    EXPECT_TRUE(view.progress.isEmpty());
    EXPECT_FALSE(view.selection.showProgress);
    EXPECT_FALSE(view.selection.showKillButton);
}

// ---- questions ----------------------------------------------------------------------

TEST_F(KSProcessPanelManagerTest, AQuestionWithoutTitlesShowsOneOKAndIsClearedAfterwards)
{
    const QString key = add(KSOperationCode::Copy, docs, file);
    add(KSOperationCode::Move, docs, file);
    // Moves the selection to the other entry first. Row 0 being selected afterwards is then the
    // doing of the question and not a leftover from adding.
    manager.processCellClicked(1);
    view.answer = 1;
    EXPECT_EQ(manager.warningForOpKey(key, "Replace it?", "", "", "", "", nullptr), 1);
    ASSERT_EQ(view.questions.size(), 1);
    EXPECT_EQ(view.questions[0].infoText, "Replace it?");
    EXPECT_EQ(view.questions[0].buttons, QStringList({"OK", "", "", ""}));
    EXPECT_FALSE(view.questions[0].repeatSwitch);
    EXPECT_EQ(manager.selectedRow(), 0) << "the asking entry is selected";
    // The question is gone from the entry and the panel shows its title again.
    EXPECT_TRUE(cell(key)->warningMessage.isEmpty());
    EXPECT_FALSE(cell(key)->isAsking());
    EXPECT_EQ(view.selection.buttons, QStringList({"", "", "", ""}));
    EXPECT_TRUE(view.selection.showKillButton);
}

TEST_F(KSProcessPanelManagerTest, AnswersAndTheRepeatSwitchComeBack)
{
    const QString key = add(KSOperationCode::Copy, docs, file);
    // An unknown key gives -1 without opening a question. That differs from the 0 of a failed
    // panel, so a caller can tell the two apart.
    EXPECT_EQ(manager.warningForOpKey(QStringLiteral("9_9"), "?", "Yes", "", "", "", nullptr), -1);
    EXPECT_TRUE(view.questions.isEmpty());

    view.answer = 3;
    view.switchOn = true;
    bool repeat = false;
    // The non-null repeat pointer is what makes the switch appear; the previous test passes null
    // and expects no switch. The view's answer comes back as the same number.
    EXPECT_EQ(manager.warningForOpKey(key, "Replace?", "Replace", "Skip", "Stop", "", &repeat), 3);
    EXPECT_TRUE(repeat);
    ASSERT_EQ(view.questions.size(), 1);
    EXPECT_TRUE(view.questions[0].repeatSwitch);
    EXPECT_EQ(view.questions[0].buttons, QStringList({"Replace", "Skip", "Stop", ""}));

    // Now the caller's flag starts out true while the switch is off, so the test notices a manager
    // that writes the flag only for a switch that is on.
    view.switchOn = false;
    repeat = true;
    EXPECT_EQ(manager.warningForOpKey(key, "Again?", "Replace", "Skip", "", "", &repeat), 3);
    EXPECT_FALSE(repeat);

    // A panel that fails during the question answers 0.
    KSLogCapture log(0);
    view.fail = true;
    // The exception thrown in runQuestion must end inside the manager: its text goes to the log,
    // the answer is 0, and the question is cleared as after a normal answer, so the entry does not
    // remain asking.
    EXPECT_EQ(manager.warningForOpKey(key, "Broken?", "Yes", "", "", "", &repeat), 0);
    EXPECT_EQ(log.count("the panel broke"), 1);
    EXPECT_FALSE(cell(key)->isAsking());
}

TEST_F(KSProcessPanelManagerTest, AWorkersQuestionIsAskedOnTheMainThread)
{
    const QString key = add(KSOperationCode::Copy, docs, file);
    view.answer = 2;
    view.switchOn = true;
    // -9 is none of the results a question can give here, so a value that was not assigned stays
    // recognisable.
    std::atomic<int> answer{-9};
    std::atomic<bool> repeat{false};
    std::atomic<bool> done{false};
    // The answer and the repeat state are stored before done, so once the main thread sees done,
    // both are complete. The local flag is needed because the call takes a plain bool pointer, not
    // an atomic.
    std::thread worker([&] {
        bool flag = false;
        answer = manager.warningForOpKey(key, "From a worker", "A", "B", "", "", &flag);
        repeat = flag;
        done = true;
    });
    // The main thread has to keep its event loop running, because the worker's question is asked
    // there while the worker waits. Joining straight away would leave each thread waiting for the
    // other.
    const bool answered = ksSpinUntil([&] { return done.load(); }, WaitMs);
    // Destroying a std::thread that is still joinable terminates the whole program, so even the
    // failing path must let go of it before the assertion leaves the test.
    if (!answered)
        worker.detach(); // still waiting: the failure is reported below
    else
        worker.join();
    ASSERT_TRUE(answered);
    ASSERT_EQ(view.questions.size(), 1);
    EXPECT_TRUE(view.questions[0].onMainThread);
    EXPECT_EQ(view.questions[0].infoText, "From a worker");
    EXPECT_EQ(answer.load(), 2);
    EXPECT_TRUE(repeat.load());
}

TEST_F(KSProcessPanelManagerTest, QuestionsFromTwoWorkersAreAskedOneAfterTheOther)
{
    const QString first = add(KSOperationCode::Copy, docs, file);
    const QString second = add(KSOperationCode::Move, docs, file);
    // Different answers for the two texts, so that replies delivered to the wrong worker would
    // show up.
    view.answerFor = [](const QString& text) { return text == "first" ? 2 : 4; };
    std::atomic<int> asked{0};
    std::atomic<bool> firstOpen{false};
    // The open question runs the main loop the way a modal panel does, while the other
    // worker's question arrives.
    view.whileOpen = [&] {
        // The callback also runs for the second question, where there is nothing left to wait for.
        if (view.questions.size() != 1)
            return;
        firstOpen = true;
        // asked is raised just before a worker calls the manager, so 2 means that the second
        // request is imminent, not that it has arrived. The extra 100 ms of event loop give it
        // time to arrive while the first question is still open.
        ksSpinUntil([&] { return asked.load() == 2; }, WaitMs);
        ksSpinFor(100);
    };
    std::atomic<int> answers[2] = {-9, -9};
    auto ask = [&](int slot, const QString& key, const QString& text) {
        // slot, key and text are copied because the parameters of ask are gone by the time the
        // thread uses them. The counters and the manager outlive the call and are captured by
        // reference.
        return std::thread([&, slot, key, text] {
            // Holds back the second worker until the first question is open. That fixes the order
            // of the questions and makes sure the second one really meets an open one.
            if (slot == 1) {
                while (!firstOpen.load())
                    std::this_thread::yield();
            }
            ++asked;
            answers[slot] = manager.warningForOpKey(key, text, "1", "2", "3", "4", nullptr);
        });
    };
    std::thread a = ask(0, first, QStringLiteral("first"));
    std::thread b = ask(1, second, QStringLiteral("second"));
    const bool answered = ksSpinUntil([&] { return answers[0] != -9 && answers[1] != -9; }, WaitMs);
    for (std::thread* worker : {&a, &b}) {
        if (answered)
            worker->join();
        else
            worker->detach();
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(answers[0].load(), 2);
    EXPECT_EQ(answers[1].load(), 4);
    ASSERT_EQ(view.questions.size(), 2);
    EXPECT_EQ(view.maxDepth, 1) << "the second question waited for the first";
    EXPECT_TRUE(view.questions[0].onMainThread && view.questions[1].onMainThread);
}

TEST_F(KSProcessPanelManagerTest, DeliveriesDuringAQuestionKeepTheQuestionShown)
{
    const QString asking = add(KSOperationCode::Copy, docs, file);
    const QString ending = add(KSOperationCode::Move, docs, file);
    // Removing one entry and adding another both change the rows while the question is open. The
    // panel must go on showing the question, without a kill button, instead of an ordinary title.
    view.whileOpen = [&] {
        manager.removeProcessCell(ending);
        add(KSOperationCode::Rename, docs);
        EXPECT_EQ(view.selection.infoText, "Overwrite?");
        EXPECT_FALSE(view.selection.showKillButton);
    };
    EXPECT_EQ(manager.warningForOpKey(asking, "Overwrite?", "Yes", "No", "", "", nullptr), 1);
    // Two entries at the start, less the removed Move, plus the added Rename.
    EXPECT_EQ(manager.processCells().size(), 2);
    EXPECT_FALSE(cell(asking)->isAsking());
}

// ---- killing ------------------------------------------------------------------------

TEST_F(KSProcessPanelManagerTest, KillAnimatesThenKillsAndHardKillsAnOperationThatNeverEnds)
{
    // killProcess takes no key but acts on the selected row. This entry came first and so holds
    // the selection; the second one is there to show what remains after the kill.
    const QString key = add(KSOperationCode::Copy, docs, file);
    add(KSOperationCode::Move, docs, file);
    auto operation = std::make_shared<ScriptedOperation>();
    operation->setProgress(6, 100.0, 10, QStringLiteral("f"));
    KSProcessCellPtr killed = cell(key);
    killed->setOpObject(operation);
    view.killImages.clear();

    // The first image is set within the call itself. The later images and the kill are delayed
    // calls, so they can run only when ksSpinUntil lets the event loop turn, and deallocated is
    // still 0 right after this line.
    manager.killProcess();
    EXPECT_EQ(view.killImages, QStringList({"Kill_2"}));
    EXPECT_EQ(operation->deallocated, 0) << "the kill waits for its animation";
    ASSERT_TRUE(ksSpinUntil([&] { return operation->deallocated > 0; }, WaitMs));
    EXPECT_EQ(view.killImages.mid(0, 3), QStringList({"Kill_2", "Kill_3", "Kill_4"}));
    EXPECT_EQ(view.killImages.last(), "Kill_1") << "the refreshed panel starts over";
    EXPECT_EQ(operation->deallocated, 1);
    EXPECT_TRUE(operation->lockHeld);
    EXPECT_TRUE(killed->isAborted());
    EXPECT_FALSE(killed->hasProgressValues());
    // Gone from the list at once, still known by its key.
    EXPECT_EQ(manager.processCells().size(), 1);
    EXPECT_EQ(view.titles.size(), 1);
    EXPECT_EQ(manager.selectedRow(), 0);
    EXPECT_EQ(manager.abortedCells(), QList<KSProcessCellPtr>({killed}));
    EXPECT_EQ(manager.processCellWithKey(key), killed);
    // The aborted text may be followed by further progress once another row is selected, so the
    // whole record is searched and not just its last item.
    bool sawAborted = false;
    for (const ScriptedView::Progress& p : view.progress)
        sawAborted = sawAborted || p.text == "ABORTED, please wait...";
    EXPECT_TRUE(sawAborted);

    // Nobody has removed the killed entry, so the hard kill follows when its delay is over. It
    // comes although the operation has set its status to 0: what counts here is the missing
    // removal.
    ASSERT_TRUE(ksSpinUntil([&] { return operation->reallyDeallocated > 0; }, WaitMs));
    EXPECT_EQ(operation->reallyDeallocated, 1);
    EXPECT_EQ(operation->deallocated, 1);

    // The end reported afterwards only takes it out of the killed entries.
    manager.removeProcessCell(key);
    EXPECT_TRUE(manager.abortedCells().isEmpty());
    EXPECT_EQ(manager.processCells().size(), 1);
}

TEST_F(KSProcessPanelManagerTest, NoHardKillWhenTheOperationEndsInTime)
{
    const QString key = add(KSOperationCode::Copy, docs, file);
    auto operation = std::make_shared<ScriptedOperation>();
    cell(key)->setOpObject(operation);
    manager.killProcess();
    ASSERT_TRUE(ksSpinUntil([&] { return operation->deallocated > 0; }, WaitMs));
    // No event loop runs between the wait above and this removal, so it comes ahead of a hard kill
    // that is still pending and must make it void.
    manager.removeProcessCell(key);

    // A later call on the same loop runs after the hard kill would have.
    bool later = false;
    int marker = 0;
    // The call is registered under the address of marker, apart from the manager's own delayed
    // calls. 0.3 against a hard kill delay of 0.05 leaves enough room for an unwanted hard kill to
    // show itself.
    KSDelayedCall::perform(&marker, QStringLiteral("later"), 0.3, [&] { later = true; }, false);
    ASSERT_TRUE(ksSpinUntil([&] { return later; }, WaitMs));
    EXPECT_EQ(operation->reallyDeallocated, 0);
}

TEST_F(KSProcessPanelManagerTest, AKillBelongsToTheEntryItWasPressedFor)
{
    const QString pressed = add(KSOperationCode::Copy, docs, file);
    const QString bystander = add(KSOperationCode::Move, docs, file);
    auto bystanderOperation = std::make_shared<ScriptedOperation>();
    cell(bystander)->setOpObject(bystanderOperation);
    // Pressed while the first row is selected. A delayed kill that looked up the selection again
    // at its end would hit the bystander.
    manager.killProcess();
    // The operation ends during the animation; the last row becomes the selection.
    manager.removeProcessCell(pressed);
    ASSERT_TRUE(ksSpinUntil([&] { return !KSDelayedCall::isPending(&manager, QStringLiteral("killProcess:")); },
                            WaitMs));
    // Also covers a kill that comes shortly after the animation's call is gone, and exceeds the
    // hard kill delay of 50 ms.
    ksSpinFor(150);
    EXPECT_EQ(bystanderOperation->deallocated, 0);
    EXPECT_FALSE(cell(bystander)->isAborted());
    EXPECT_EQ(manager.processCells().size(), 1);
}

// Four entries cover the ways of belonging to fs: a has it on the target side, b on the source
// side, c not at all, and d through the targetFileSystem pointer with no file object. Closing must
// find a, b and d and spare c.
TEST_F(KSProcessPanelManagerTest, ClosingAFileSystemKillsItsEntriesOnly)
{
    KSTestFileSystem third;
    KSFileRepPtr elsewhere = third.directoryForPath(QStringLiteral("/x"));
    auto asTarget = std::make_shared<ScriptedOperation>();
    auto asSource = std::make_shared<ScriptedOperation>();
    auto unrelated = std::make_shared<ScriptedOperation>();
    const QString a = add(KSOperationCode::Copy, docs, elsewhere);
    const QString b = add(KSOperationCode::Copy, elsewhere, docs);
    const QString c = add(KSOperationCode::Copy, elsewhere, file);
    // add can set just the two file objects, so an entry that names a whole file system is built
    // by hand.
    auto start = std::make_shared<KSProcessEntry>();
    start->op = KSOperationCode::InitFileSystem;
    start->targetFileSystem = &fs;
    const QString d = manager.addOp(start, true, false);
    cell(a)->setOpObject(asTarget);
    cell(b)->setOpObject(asSource);
    cell(c)->setOpObject(unrelated);

    manager.fsRepWillClose(&fs);
    // Checked without running the event loop: unlike the button, closing a file system must have
    // released the operations by the time it returns, as the file system may be gone afterwards.
    EXPECT_EQ(asTarget->deallocated, 1);
    EXPECT_EQ(asSource->deallocated, 1);
    EXPECT_EQ(unrelated->deallocated, 0);
    EXPECT_TRUE(cell(a)->isAborted() && cell(b)->isAborted() && cell(d)->isAborted());
    EXPECT_FALSE(cell(c)->isAborted());
    // No animation and no change of rows.
    EXPECT_EQ(manager.processCells().size(), 4);
    EXPECT_TRUE(manager.abortedCells().isEmpty());
    EXPECT_FALSE(KSDelayedCall::isPending(&manager, QStringLiteral("killProcess:")));
}

} // namespace
