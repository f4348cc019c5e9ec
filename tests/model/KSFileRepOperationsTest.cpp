// Operations started from file reps: the launchers and the entries they leave, renaming
// with its conflict question, deleting with its confirmation, the placeholders of new
// folders, files and duplicates, the transfer code of a drop, dropped local paths, name
// conflicts before copying, and opening documents.
#include "KSFileRepOperationsSupport.h"

#include "model/KSForeignMultipleRep.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The program's user defaults of this test program live in a temporary folder, never in
// the user's own: the folder is set before anything reads the defaults.
class KSTemporaryDefaultsEnvironment final : public ::testing::Environment {
public:
    // Google Test calls this once, before the first test body. QSettings::setPath does not reach
    // QSettings objects that already exist, so no code that runs earlier, such as a static
    // initializer, may open the defaults.
    void SetUp() override
    {
        // Made here and not in a constructor, because the environment object itself is built
        // during static initialization. If the folder cannot be created the path stays
        // unredirected and path() gives an empty string, which a test that writes defaults has to
        // check first.
        m_folder = std::make_unique<QTemporaryDir>();
        if (m_folder->isValid())
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder->path());
    }
    void TearDown() override
    {
        // Pending values are written while the folder still exists; resetting the pointer then
        // deletes the folder with its contents. The other order would write into a directory that
        // is gone.
        KSUserDefaults::standardUserDefaults().synchronize();
        m_folder.reset();
    }
    // Empty before SetUp and again after TearDown, so an empty result means that there is no
    // temporary folder to rely on.
    static QString path() { return s_instance && s_instance->m_folder ? s_instance->m_folder->path() : QString(); }

    static KSTemporaryDefaultsEnvironment* s_instance;

private:
    // Held by pointer so that the folder's lifetime runs from SetUp to TearDown and does not
    // depend on the order of static construction and destruction.
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Runs during static initialization, before main starts the tests, which is early enough for
// Google Test to pick the environment up without a main function of our own.
KSTemporaryDefaultsEnvironment* KSTemporaryDefaultsEnvironment::s_instance = [] {
    auto* environment = new KSTemporaryDefaultsEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    // Google Test owns a registered environment and deletes it itself, so s_instance is a plain
    // pointer that must not be deleted here.
    return environment;
}();

// /dir holding the file f and the directory sub; all loaded, on a remote host.
class KSOperationsTest : public ::testing::Test {
protected:
    KSOperationsTest()
    {
        // The directories come first because f is added to dir. They are marked Known, so the
        // tests start from loaded directories and a later entry in fs.loads stems from the
        // operation under test.
        dir = fs.knownDirectory("/dir");
        sub = fs.knownDirectory("/dir/sub");
        f = ksAddChild(dir, KSFileType::PlainFile, "f");
    }

    // The order of these members matters. Members are destroyed in reverse: the reps go first,
    // then the file system they were made with, and the panel, which uninstalls itself in its
    // destructor, goes last.
    KSScriptedProcessPanel panel;
    KSScriptedAlertPanel alerts;
    KSOpsFileSystem fs;
    KSFileRepPtr dir, sub, f;
};

} // namespace

// --- Launchers and their entries ----------------------------------------------------------

TEST_F(KSOperationsTest, EachOperationHandsItsKeyToItsLauncherAndLeavesTheEntryRunning)
{
    // One operation per row: run starts it, call is the whole line the recording file system must
    // note, and code is the operation code its entry must carry.
    struct Row {
        const char* name;
        std::function<bool()> run;
        QString call;
        int code;
    };
    // A recorded line names the launcher, the code and the target's path, then any extra. Copying
    // f into sub thus gives "fileOp 14 /dir/sub /dir/f", target before source. Permissions are
    // recorded in octal, so 0750 with the recursive flag becomes "750 -R"; the recorder drops the
    // other arguments of setPerms.
    const QList<Row> table = {
        {"rename", [&] { return f->changeNameTo("g"); }, "changeName 10 /dir/f g", 10},
        {"permissions", [&] { return sub->setPerms(0750, true, 7, true, true); }, "setPerms 8 /dir/sub 750 -R", 8},
        {"group", [&] { return f->setGroup("staff"); }, "setGroup 20 /dir/f staff", 20},
        {"sizes", [&] { return sub->getSizeInfo(); }, "getSizeInfoFor 11 /dir/sub", 11},
        {"copy", [&] { return sub->fileOp(14, f); }, "fileOp 14 /dir/sub /dir/f", 14},
        {"compress", [&] { return f->fileOp(17, f); }, "fileOp 17 /dir/f /dir/f", 17},
    };
    // No operation is finished in this loop, so the entries pile up in the panel. The codes differ
    // from row to row, which is why each code must still be counted exactly once.
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        fs.calls.clear();
        EXPECT_TRUE(row.run());
        EXPECT_EQ(fs.calls, QStringList({row.call}));
        EXPECT_EQ(panel.countOf(row.code), 1);
        EXPECT_TRUE(fs.currentOps().size() >= 1);
    }
}

TEST_F(KSOperationsTest, ALauncherThatStartsNothingClosesTheEntryAtOnce)
{
    struct Row {
        const char* launcher;
        std::function<bool()> run;
    };
    // Needed by the last row only: copyLocalPath takes the dropped file from the application's
    // local disk, and this one lists the temporary folder on the spot.
    KSListingFileSystem localDisk;
    KSScriptedAppController app;
    app.localViewer = &localDisk;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Opening for writing creates the file, and an empty one is enough, because the listing reads
    // directory entries and not contents.
    QFile copy(folder.filePath("doc.txt"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();

    auto remoteFile = ksAddChild(dir, KSFileType::PlainFile, "remote.txt");
    const QList<Row> table = {
        {"changeName", [&] { return f->changeNameTo("g"); }},
        {"setPerms", [&] { return f->setPerms(0644, false, 0, false, true); }},
        {"setGroup", [&] { return f->setGroup("staff"); }},
        {"getSizeInfoFor", [&] { return f->getSizeInfo(); }},
        {"fileOp", [&] { return dir->fileOp(14, f); }},
        {"remoteToRemoteStart", [&] {
             // This host exists only while the lambda runs. That works because the launch is
             // answered with 0 and the entry is dropped before remoteFileDropped returns, so no
             // running operation needs the host afterwards. Both hosts are remote, which leads to
             // remoteToRemoteStart.
             KSOpsFileSystem otherHost;
             auto source = ksAddChild(otherHost.knownDirectory("/x"), KSFileType::PlainFile, "y");
             return dir->remoteFileDropped(source, 0);
         }},
        {"localToRemote", [&] { return remoteFile->copyLocalPath({copy.fileName()}, 46); }},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.launcher);
        // Only the launcher of this row answers 0; names without a scripted answer keep answering
        // 1.
        fs.answers.insert(row.launcher, 0);
        fs.calls.clear();
        panel.removed.clear();
        EXPECT_FALSE(row.run());
        EXPECT_EQ(fs.calls.filter(row.launcher).size(), 1); // it was asked, with a key
        EXPECT_TRUE(panel.entries.isEmpty());               // and no entry is left
        // An empty entry list alone would also fit an operation the panel had refused. A removed
        // key shows that the entry was registered first and taken out after the launcher's answer.
        EXPECT_FALSE(panel.removed.isEmpty());
        EXPECT_TRUE(fs.currentOps().isEmpty());
        // Taken back so that the next row fails through its own launcher and not through this one.
        fs.answers.remove(row.launcher);
    }
}

TEST_F(KSOperationsTest, ARefusedOperationReachesNoLauncher)
{
    // The panel now returns an empty key for every entry. Each operation must take that as a
    // refusal and return false before it gets to a launcher.
    panel.refuse = true;
    EXPECT_FALSE(f->changeNameTo("g"));
    EXPECT_FALSE(f->setGroup("staff"));
    EXPECT_FALSE(sub->getSizeInfo());
    EXPECT_FALSE(dir->fileOp(14, f));
    EXPECT_FALSE(sub->remoteFileDropped(f, 0));
    EXPECT_TRUE(fs.calls.isEmpty());
    EXPECT_EQ(f->filename(), QStringLiteral("f"));
}

TEST_F(KSOperationsTest, SizingASelectionSizesEachSelectedRep)
{
    auto selection = KSMultipleRep::newWithReps({f, sub}, &fs);
    EXPECT_TRUE(selection->getSizeInfo());
    // Sorted because the order in which the selected reps are sized is not part of what is tested.
    fs.calls.sort();
    EXPECT_EQ(fs.calls, QStringList({"getSizeInfoFor 11 /dir/f", "getSizeInfoFor 11 /dir/sub"}));
}

// --- Renaming -----------------------------------------------------------------------------

TEST_F(KSOperationsTest, RenamingOntoAnExistingNameAsksOnceAndCancelLeavesEverythingAlone)
{
    // The conflict is found among the loaded children of dir, without asking the host. The
    // question is an alert and not a panel question, since no entry exists yet that a panel
    // question could belong to.
    auto existing = ksAddChild(dir, KSFileType::PlainFile, "g");
    alerts.script = {"Cancel"};
    EXPECT_FALSE(f->changeNameTo("g"));
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Alert"));
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("g already exist!"));
    EXPECT_EQ(alerts.alerts[0].buttons, QStringList({"Cancel", "Overwrite"}));
    EXPECT_TRUE(fs.calls.isEmpty());
    EXPECT_TRUE(panel.entries.isEmpty());
    // The serial goes up with each accepted entry and never down, so 0 also rules out an entry
    // that was added and removed again, which the empty list above would not show.
    EXPECT_EQ(panel.serial, 0); // nothing was even registered
    EXPECT_EQ(f->filename(), QStringLiteral("f"));
    EXPECT_EQ(dir->fileWithName("g"), existing);

    // The default button is "Cancel" too.
    alerts.script.clear();
    EXPECT_FALSE(f->changeNameTo("g"));
    EXPECT_TRUE(fs.calls.isEmpty());
}

TEST_F(KSOperationsTest, OverwriteRenamesAndTheFinishedRenameRekeysTheRep)
{
    auto existing = ksAddChild(dir, KSFileType::PlainFile, "g");
    alerts.script = {"Overwrite"};
    ASSERT_TRUE(f->changeNameTo("g"));
    EXPECT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(fs.calls, QStringList({"changeName 10 /dir/f g"}));
    ASSERT_EQ(panel.entries.size(), 1);
    // A copy of the shared pointer: the finished operation takes the entry out of the panel, yet
    // its key is still needed below.
    const KSProcessEntryPtr entry = panel.entries.begin().value();
    // Values of an operation are filed under its code written as text, here "10". The finishing
    // call passes an empty QVariant, so the new name has to be kept with the entry until then.
    EXPECT_EQ(entry->infoDict.value("10").toString(), QStringLiteral("g"));
    EXPECT_EQ(f->filename(), QStringLiteral("f")); // not before the host did it

    // Plays the host's report of success. Only now may the rep change its name and its place in
    // the parent's table; until here both names in /dir still belong to their old reps.
    f->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(f->filename(), QStringLiteral("g"));
    EXPECT_EQ(dir->fileWithName("g"), f);
    EXPECT_FALSE(dir->fileWithName("f"));
    EXPECT_EQ(f->parent(), dir.get());
    EXPECT_EQ(existing->repStatus(), KSRepStatus::Deleted); // the overwritten entry is gone
    EXPECT_FALSE(panel.entries.contains(entry->key));
    // The finished rename loads the directory again, once. Starting the rename loaded nothing.
    EXPECT_EQ(fs.loads, QStringList({"/dir"}));
}

TEST_F(KSOperationsTest, AFailedRenameKeepsTheOldName)
{
    // Nothing named "g" exists here, so the rename starts without an alert.
    ASSERT_TRUE(f->changeNameTo("g"));
    const KSProcessEntryPtr entry = panel.entries.begin().value();
    // The output of the failed command arrives as the result value and is put to the user word for
    // word as a panel question. The empty script answers it with 0.
    f->operationFinished(entry->key, QByteArray("mv: permission denied"), KSResultCode::Failed);
    EXPECT_EQ(f->filename(), QStringLiteral("f"));
    EXPECT_EQ(dir->fileWithName("f"), f);
    EXPECT_EQ(panel.messages(), QStringList({"mv: permission denied"}));
}

TEST_F(KSOperationsTest, RenamingMarksNamesBeyondAsciiAndRefusesNamesThatAreNoName)
{
    // The mark is set when the rename is launched, before any report from the host: the operation
    // is not finished here, and still isUpperAscii changes with each new name.
    ASSERT_TRUE(f->changeNameTo(QStringLiteral("Gr\u00fc\u00dfe")));
    EXPECT_TRUE(f->isUpperAscii());
    // The first rename is still registered, and the panel refuses a second entry with the same
    // code, source and target. Emptying the list makes room for the next one.
    panel.entries.clear();
    ASSERT_TRUE(f->changeNameTo("plain"));
    EXPECT_FALSE(f->isUpperAscii());
    panel.entries.clear();
    fs.calls.clear();

    // The same name would "overwrite" the entry with itself; the others name no single entry.
    EXPECT_FALSE(f->changeNameTo("f"));
    // An empty name, the two directory names "." and "..", and names holding the separator. The
    // last kind would point into another directory instead of renaming within this one.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("../escape")})
        EXPECT_FALSE(f->changeNameTo(bad)) << bad.toStdString();
    EXPECT_TRUE(fs.calls.isEmpty());
    EXPECT_TRUE(panel.entries.isEmpty());
}

// --- Deleting -----------------------------------------------------------------------------

TEST_F(KSOperationsTest, DeletingARepAsksOnceNamingItAndItsFolderWithCancelAsTheDefault)
{
    // No answer (the default button, as Return or an unattended panel gives): nothing goes.
    EXPECT_FALSE(f->fileOp(16, f));
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Kestrel"));
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Do you really want to destroy \"f\" in /dir?"));
    EXPECT_EQ(alerts.alerts[0].buttons, QStringList({"Cancel", "Destroy"}));
    EXPECT_TRUE(fs.calls.isEmpty());
    // The question comes before the entry is registered, so a declined deletion leaves no trace in
    // the panel.
    EXPECT_EQ(panel.serial, 0);

    alerts.script = {"Cancel"};
    EXPECT_FALSE(f->fileOp(16, f));
    EXPECT_TRUE(fs.calls.isEmpty());

    alerts.script = {"Destroy"};
    EXPECT_TRUE(f->fileOp(16, f));
    // The count runs over the whole test: the unanswered question, the cancelled one and the
    // confirmed one.
    EXPECT_EQ(alerts.alerts.size(), 3);
    EXPECT_EQ(fs.calls, QStringList({"fileOp 16 /dir/f /dir/f"}));
    const KSProcessEntryPtr entry = panel.entries.begin().value();
    // The source of a file operation is kept in the entry under the code as text, here "16". For a
    // deletion, target and source are the same rep.
    EXPECT_EQ(entry->infoDict.value("16").value<KSFileRepPtr>(), f);
    // A running deletion can be stopped but shows no progress, whereas drops ask for both the
    // button and the bar.
    EXPECT_TRUE(panel.killButton.value(entry->key));
    EXPECT_FALSE(panel.progressBar.value(entry->key));
}

TEST_F(KSOperationsTest, TheDestroyQuestionSaysWhatGoes)
{
    auto other = ksAddChild(dir, KSFileType::PlainFile, "other");
    auto third = ksAddChild(dir, KSFileType::PlainFile, "third");
    // Each case deletes one rep or selection and gives the exact wording expected. A single folder
    // is named together with its contents, while a selection is only counted.
    struct Case {
        const char* what;
        KSFileRepPtr doomed;
        QString question;
    };
    const Case cases[] = {
        {"a file", f, QStringLiteral("Do you really want to destroy \"f\" in /dir?")},
        {"a folder", sub, QStringLiteral("Do you really want to destroy the folder \"sub\" in /dir, with everything in it?")},
        {"two entries", KSMultipleRep::newWithReps({f, other}, &fs),
         QStringLiteral("Do you really want to destroy 2 items in /dir?")},
        {"three entries", KSMultipleRep::newWithReps({f, other, third}, &fs),
         QStringLiteral("Do you really want to destroy 3 items in /dir?")},
    };
    // The alert script stays empty, so every question gets its default, Cancel. Nothing is
    // deleted, which is why f can appear in several cases.
    for (const Case& c : cases) {
        alerts.alerts.clear();
        EXPECT_FALSE(c.doomed->fileOp(16, c.doomed)) << c.what;
        ASSERT_EQ(alerts.alerts.size(), 1) << c.what;
        EXPECT_EQ(alerts.alerts[0].message, c.question) << c.what;
        EXPECT_EQ(alerts.alerts[0].buttons, QStringList({"Cancel", "Destroy"})) << c.what;
    }
    EXPECT_TRUE(fs.calls.isEmpty());
}

TEST_F(KSOperationsTest, DeletingASelectionAsksOnceAndMarksEverySelectedRepDeleted)
{
    auto other = ksAddChild(dir, KSFileType::PlainFile, "other");
    auto selection = KSMultipleRep::newWithReps({f, other}, &fs);
    alerts.script = {"Destroy"};
    EXPECT_TRUE(selection->fileOp(16, selection));
    ASSERT_EQ(alerts.alerts.size(), 1);
    // The host gets one launch for the whole selection, with the selection itself as the source,
    // not one launch per selected rep.
    ASSERT_EQ(fs.fileOpSources.size(), 1);
    EXPECT_EQ(fs.fileOpSources[0], selection.get());

    // A deleted selection marks every selected rep deleted.
    const KSProcessEntryPtr entry = panel.entries.begin().value();
    // The report goes to the selection, as it started the operation; the selection has to pass the
    // deletion on to its reps.
    selection->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_TRUE(f->isDeleted());
    EXPECT_TRUE(other->isDeleted());
}

// --- Placeholders -------------------------------------------------------------------------

TEST_F(KSOperationsTest, NewFoldersAreNamedAfterTheFirstFreeNumber)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    // The first name carries no number and counting starts at 1. Each round leaves its folder in
    // sub, so the next round finds one more name taken.
    const QStringList expected = {"NewFolder", "NewFolder1", "NewFolder2"};
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        fs.calls.clear();
        ASSERT_TRUE(sub->fileOp(19, sub, viewer));
        const KSFileRepPtr folder = sub->fileWithName(name);
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->fileType(), KSFileType::Directory);
        EXPECT_EQ(folder->permissions(), 0777);
        EXPECT_EQ(folder->repStatus(), KSRepStatus::Known);
        // The placeholder becomes the target of the launch while sub stays the source, so the host
        // is told the full path of the folder to make.
        EXPECT_EQ(fs.calls, QStringList({QStringLiteral("fileOp 19 /dir/sub/%1 /dir/sub").arg(name)}));

        // The entry carries the viewer and the placeholder to select and edit.
        ASSERT_EQ(panel.entries.size(), 1);
        // There is exactly one entry in each round because the finishing call below removes it.
        // Without that, the second round would find two.
        const KSProcessEntryPtr entry = panel.entries.begin().value();
        EXPECT_EQ(entry->infoDict.value("TargetRep").value<KSFileRepPtr>(), folder);
        EXPECT_EQ(entry->infoDict.value("TargetNeedsSelect").toString(), QStringLiteral("YES"));
        EXPECT_EQ(entry->infoDict.value("19").value<KSFileRepPtr>(), sub);
        EXPECT_TRUE(panel.killButton.value(entry->key));
        EXPECT_FALSE(panel.progressBar.value(entry->key));
        // The operation is finished on sub, which started it, not on the placeholder. The viewer
        // then receives the entry's values, among them the folder to select.
        sub->operationFinished(entry->key, QVariant(), KSResultCode::Done);
        ASSERT_FALSE(viewer->finishedInfos.isEmpty());
        EXPECT_EQ(viewer->finishedInfos.last().value("TargetRep").value<KSFileRepPtr>(), folder);
        EXPECT_EQ(sub->fileWithName(name), folder); // a made folder stays
    }
    EXPECT_EQ(viewer->finishedInfos.size(), 3);
}

TEST_F(KSOperationsTest, APlaceholderIsMadeWithoutAnnouncingIt)
{
    KSNotificationRecorder notes;
    // Observed before the operation starts, so that a change posted for the parent while the
    // placeholder is being added would be recorded.
    notes.observe(sub->changeNotificationName());
    ASSERT_TRUE(sub->fileOp(19, sub));
    const KSFileRepPtr folder = sub->fileWithName("NewFolder");
    ASSERT_TRUE(folder);
    notes.observe(folder->changeNotificationName());
    EXPECT_TRUE(notes.delivered.isEmpty());
    // Without a viewer nothing is to be selected.
    const KSProcessEntryPtr entry = panel.entries.begin().value();
    // The keys must be missing altogether, not present with an empty value.
    EXPECT_FALSE(entry->infoDict.contains("SourceViewer"));
    EXPECT_FALSE(entry->infoDict.contains("TargetRep"));
}

TEST_F(KSOperationsTest, NewFilesGoIntoTheDirectoryOfTheCurrentRepAndDuplicatesBesideTheirOriginal)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    // f is a plain file and cannot hold the new one, so the placeholder goes into its parent /dir.
    // In the folder tests the rep is a directory and takes the placeholder itself.
    ASSERT_TRUE(f->fileOp(36, f, viewer));
    const KSFileRepPtr newFile = dir->fileWithName("NewFile");
    ASSERT_TRUE(newFile);
    EXPECT_EQ(newFile->fileType(), KSFileType::PlainFile);
    EXPECT_EQ(fs.calls.last(), QStringLiteral("fileOp 36 /dir/NewFile /dir/f"));

    // Changed from PlainFile so that the check below can tell a type copied from the original from
    // the type a new file gets.
    f->setFileType(KSFileType::Script);
    ASSERT_TRUE(f->fileOp(18, f, viewer));
    const KSFileRepPtr duplicate = dir->fileWithName("CopyOff");
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->fileType(), KSFileType::Script);
    EXPECT_EQ(fs.calls.last(), QStringLiteral("fileOp 18 /dir/CopyOff /dir/f"));
    // Fetched by key because the entry of the new file is still running. The panel forms keys from
    // its serial, 1_7 for the new file and 2_7 for the duplicate; taking the first element of the
    // hash could return either.
    const KSProcessEntryPtr entry = panel.entries.value("2_7");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->infoDict.value("TargetRep").value<KSFileRepPtr>(), duplicate);
    // The duplicate is handed to the viewer like a new folder, but with this value set to NO where
    // a new folder has YES.
    EXPECT_EQ(entry->infoDict.value("TargetNeedsSelect").toString(), QStringLiteral("NO"));
    EXPECT_TRUE(entry->infoDict.contains("SourceViewer"));
}

TEST_F(KSOperationsTest, ASelectionIsDuplicatedWithoutAPlaceholder)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    auto selection = KSMultipleRep::newWithReps({f, sub}, &fs);
    // Counted before the launch, since a placeholder would show up at once as one more child of
    // dir.
    const qsizetype before = dir->childCount();
    ASSERT_TRUE(selection->fileOp(18, selection, viewer));
    EXPECT_EQ(dir->childCount(), before);
    const KSProcessEntryPtr entry = panel.entries.begin().value();
    EXPECT_TRUE(entry->infoDict.contains("SourceViewer"));
    EXPECT_FALSE(entry->infoDict.contains("TargetRep"));
    EXPECT_EQ(fs.fileOpSources, QList<KSFileRep*>({selection.get()}));
}

TEST_F(KSOperationsTest, APlaceholderWhoseOperationNeverStartsIsRemovedAgain)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    // First way to fail: the entry is registered and the launcher then answers 0. The placeholder
    // is made before the launch, so it has to be taken out again together with the entry.
    fs.answers.insert("fileOp", 0);
    EXPECT_FALSE(sub->fileOp(19, sub, viewer));
    EXPECT_FALSE(sub->fileWithName("NewFolder"));
    EXPECT_TRUE(panel.entries.isEmpty());
    EXPECT_TRUE(viewer->finishedInfos.isEmpty()); // not sent to edit a folder that was never made

    fs.answers.remove("fileOp");
    // Second way to fail: the panel refuses the entry and no launcher is reached. The placeholder
    // must not stay behind on this path either.
    panel.refuse = true;
    EXPECT_FALSE(sub->fileOp(19, sub, viewer));
    EXPECT_FALSE(sub->fileWithName("NewFolder"));
}

// --- Drops --------------------------------------------------------------------------------

TEST(KSDropTest, TheTransferCodeOfADropFollowsWhereSourceAndTargetAre)
{
    // Where the two sides are decides the code, and the code decides the launcher. The recorded
    // line shows the target /t before the source /s/x.
    struct Row {
        bool sourceLocal;
        bool targetLocal;
        int code;
        QString launch;
    };
    const QList<Row> table = {
        {true, true, 14, "fileOp 14 /t /s/x"},
        {true, false, 41, "localToRemote 41 /t /s/x"},
        {false, true, 39, "remoteToLocal 39 /t /s/x"},
        {false, false, 48, "remoteToRemoteStart 48 /t /s/x"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.code);
        // Everything is built anew for each row, so one entry and one launch are all there can be.
        // The panel and the alerts come before the file systems and thus outlive them.
        KSScriptedProcessPanel panel;
        KSScriptedAlertPanel alerts;
        KSOpsFileSystem sourceFS(row.sourceLocal);
        KSOpsFileSystem targetFS(row.targetLocal);
        auto source = ksAddChild(sourceFS.knownDirectory("/s"), KSFileType::PlainFile, "x");
        auto target = targetFS.knownDirectory("/t");

        EXPECT_EQ(target->dropOperationFor(*source), row.code);
        // The 0 names no code of its own: the drop works the code out from the two file systems,
        // as the entry's op shows below.
        ASSERT_TRUE(target->remoteFileDropped(source, 0));
        ASSERT_EQ(panel.entries.size(), 1);
        const KSProcessEntryPtr entry = panel.entries.begin().value();
        EXPECT_EQ(entry->op, row.code);
        EXPECT_EQ(entry->srcRep, source);
        EXPECT_EQ(entry->targetRep, target);
        EXPECT_TRUE(panel.killButton.value(entry->key));
        EXPECT_TRUE(panel.progressBar.value(entry->key));
        // The launch goes to the file system that owns the source when it is remote and the
        // target local; to the target's otherwise.
        const QStringList calls = sourceFS.calls + targetFS.calls;
        // The calls of both sides are joined, so a second launch on either file system would fail
        // the comparison.
        EXPECT_EQ(calls, QStringList({row.launch}));
        EXPECT_TRUE(alerts.alerts.isEmpty());
    }
}

TEST(KSDropTest, AForeignRepWithoutFileSystemCountsAsLocal)
{
    KSScriptedProcessPanel panel;
    KSOpsFileSystem remote;
    auto target = remote.knownDirectory("/t");
    auto dropped = KSForeignMultipleRep::newWithPaths({"/home/me/a.txt"});
    // The dropped rep has no file system to ask whether it is local. The remote target then gives
    // 41, the same code as for a source on a local disk.
    EXPECT_EQ(target->dropOperationFor(*dropped), 41);
}

TEST(KSDropTest, DroppedLocalPathsBecomeForeignRepsOfTheLocalDisksDroppedAsOneSelection)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath("a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));

    KSScriptedProcessPanel panel;
    KSScriptedAlertPanel alerts;
    // Its directories are loaded before validateDirectory returns, so copyLocalPath can find the
    // reps of the paths within the same call.
    KSListingFileSystem localDisk;
    KSScriptedAppController app;
    app.localViewer = &localDisk;
    KSOpsFileSystem remote;
    auto target = remote.knownDirectory("/incoming");

    // Two paths exist and one was never created. The drop must go ahead with the two and not fail
    // because of the third.
    ASSERT_TRUE(target->copyLocalPath({folder.filePath("a.txt"), folder.filePath("sub"),
                                       folder.filePath("missing")},
                                      0));
    ASSERT_EQ(remote.transferSources.size(), 1);
    const KSFileRep* dropped = remote.transferSources[0];
    // This has to be an assertion that ends the test: the static_cast below is unchecked and would
    // be undefined for a rep that is not a multiple one.
    ASSERT_TRUE(dropped->isMultiple());
    EXPECT_TRUE(dropped->isForeign());
    EXPECT_EQ(dropped->fsRep(), &localDisk);
    const KSFileRepList reps = static_cast<const KSMultipleRep*>(dropped)->selectedArray();
    // The order of the given paths is kept, which the checks by index rely on.
    ASSERT_EQ(reps.size(), 2); // the missing path is left out
    EXPECT_EQ(reps[0]->fullPath(), folder.filePath("a.txt"));
    EXPECT_EQ(reps[0]->fileType(), KSFileType::PlainFile);
    EXPECT_EQ(reps[1]->fullPath(), folder.filePath("sub"));
    EXPECT_EQ(reps[1]->fileType(), KSFileType::Directory);
    for (const KSFileRepPtr& rep : reps) {
        EXPECT_TRUE(rep->isForeign());
        EXPECT_EQ(rep->fsRep(), &localDisk);
    }
    // The file's directory and the dropped directory were listed from the disk.
    EXPECT_TRUE(localDisk.loads.contains(folder.path()));
    // For a file it is enough to list the directory around it; a dropped directory is listed
    // itself as well.
    EXPECT_TRUE(localDisk.loads.contains(folder.filePath("sub")));
    EXPECT_EQ(remote.calls, QStringList({QStringLiteral("localToRemote 41 /incoming %1").arg(dropped->fullPath())}));
}

TEST(KSDropTest, ASavedBackDocumentGoesIntoTheRemoteRepsDirectoryAtOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    KSScriptedProcessPanel panel;
    KSListingFileSystem localDisk;
    KSScriptedAppController app;
    app.localViewer = &localDisk;
    KSOpsFileSystem remote;
    auto remoteFile = ksAddChild(remote.knownDirectory("/srv"), KSFileType::PlainFile, "notes.txt");

    // Called on a file and with an explicit code. The 46 is kept as it is, and the launch goes to
    // the file's directory /srv, because the copy replaces an entry in there.
    ASSERT_TRUE(remoteFile->copyLocalPath({file.fileName()}, 46));
    EXPECT_EQ(remote.calls, QStringList({QStringLiteral("localToRemote 46 /srv %1").arg(file.fileName())}));
    ASSERT_EQ(panel.entries.size(), 1);
    const KSProcessEntryPtr entry = panel.entries.begin().value();
    EXPECT_EQ(entry->op, 46);
    // Source and target are the remote rep, as the document monitor looks a save-back up.
    EXPECT_EQ(entry->srcRep, remoteFile);
    EXPECT_EQ(entry->targetRep, remoteFile);
    // Source and target are both taken by the remote rep, so the local file that is sent can only
    // be found in the entry under "46".
    EXPECT_EQ(entry->infoDict.value("46").value<KSFileRepPtr>()->fullPath(), file.fileName());
    EXPECT_TRUE(panel.killButton.value(entry->key));
    EXPECT_TRUE(panel.progressBar.value(entry->key));
    // The same save-back again is refused while the first runs.
    EXPECT_FALSE(remoteFile->copyLocalPath({file.fileName()}, 46));
}

TEST(KSDropTest, DroppedPathsNeedTheLocalDisks)
{
    KSScriptedProcessPanel panel;
    KSOpsFileSystem remote;
    auto target = remote.knownDirectory("/incoming");
    // No scripted application is set up in this test, so there is no local file system from which
    // a rep for the path could come.
    EXPECT_FALSE(target->copyLocalPath({"/tmp"}, 0)); // the headless application has no local disks
    EXPECT_TRUE(remote.calls.isEmpty());
    EXPECT_TRUE(panel.entries.isEmpty());
}

// --- Name conflicts before copying --------------------------------------------------------

namespace {

// The files a, b, c and d in /src; a, b and c also exist in /dest.
class KSConflictTest : public KSOperationsTest {
protected:
    KSConflictTest()
    {
        src = fs.knownDirectory("/src");
        dest = fs.knownDirectory("/dest");
        // The order of files is the order in which conflicts are asked about and in which the
        // remaining reps are returned. Only d has no counterpart in /dest.
        for (const char* name : {"a", "b", "c", "d"})
            files.append(ksAddChild(src, KSFileType::PlainFile, name));
        for (const char* name : {"a", "b", "c"})
            ksAddChild(dest, KSFileType::PlainFile, name);
        selection = KSMultipleRep::newWithReps(files, &fs);
        // A real entry is needed: for an unknown key the panel answers -1 and records no question.
        // The same key serves for the other codes too, since the panel looks at the key alone.
        key = dest->startOperation(14, selection, {});
    }

    // No result and an empty result both give an empty list here, so tests that must tell them
    // apart check has_value as well.
    static QStringList namesOf(const std::optional<KSFileRepList>& reps)
    {
        QStringList names;
        for (const KSFileRepPtr& rep : reps.value_or(KSFileRepList()))
            names.append(rep->filename());
        return names;
    }

    KSFileRepPtr src, dest;
    KSFileRepList files;
    std::shared_ptr<KSMultipleRep> selection;
    QString key;
};

} // namespace

TEST_F(KSConflictTest, ASingleRepThatExistsIsKeptOnlyOnReplace)
{
    // answer is the number of the pressed button, counted from 1: Replace is 1 and Stop is 2. 0
    // stands for a question that could not be asked and -1 for an unknown operation; only a clear
    // Replace may let the file through.
    struct Row {
        int answer;
        bool kept;
    };
    for (const Row& row : QList<Row>{{1, true}, {2, false}, {0, false}, {-1, false}}) {
        SCOPED_TRACE(row.answer);
        panel.questions.clear();
        panel.script = {{row.answer, false}};
        const std::optional<KSFileRepList> reps = files[0]->assembleFilesForOp(14, dest.get(), key);
        ASSERT_EQ(panel.questions.size(), 1);
        EXPECT_EQ(panel.questions[0].message, QStringLiteral("/dest/a already exist"));
        EXPECT_EQ(panel.questions[0].buttons, QStringList({"Replace", "Stop"}));
        // With a single rep there is nothing to repeat the answer for, so the panel is given no
        // switch to set.
        EXPECT_FALSE(panel.questions[0].offeredRepeat);
        EXPECT_EQ(reps.has_value(), row.kept);
        if (row.kept) {
            EXPECT_EQ(namesOf(reps), QStringList({"a"}));
        }
    }
    // No conflict, no question.
    panel.questions.clear();
    // d does not exist in /dest, so it passes without a question. The script is empty by now, and
    // a question would have been answered with 0 and lost the file.
    EXPECT_EQ(namesOf(files[3]->assembleFilesForOp(13, dest.get(), key)), QStringList({"d"}));
    EXPECT_TRUE(panel.questions.isEmpty());
}

TEST_F(KSConflictTest, ASelectionAsksForEachConflictUntilTheAnswerIsRepeated)
{
    // questions is how many are asked before the loop ends, and kept lists the names left over. No
    // value in kept means that the whole operation is given up, which differs from keeping an
    // empty list.
    struct Row {
        QList<KSScriptedProcessPanel::Answer> script;
        int questions;
        std::optional<QStringList> kept;
    };
    // In the first row a is replaced, b is skipped and c is replaced; d has no conflict. That
    // makes three questions and leaves a, c and d. With the switch set, the answer also covers
    // later conflicts: skipping at a drops b and c unasked.
    const QList<Row> table = {
        {{{1, false}, {2, false}, {1, false}}, 3, QStringList{"a", "c", "d"}},
        {{{2, true}}, 1, QStringList{"d"}},             // Skip for all
        {{{1, false}, {1, true}}, 2, QStringList{"a", "b", "c", "d"}}, // Replace for the rest
        {{{1, false}, {3, false}}, 2, std::nullopt},     // Stop
        {{{1, false}}, 2, std::nullopt},                 // the second could not be asked
        {{{3, true}}, 1, std::nullopt},                  // Stop with the switch set stops too
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.questions);
        panel.questions.clear();
        panel.script = row.script;
        const std::optional<KSFileRepList> reps = selection->assembleFilesForOp(14, dest.get(), key);
        // The panel records a question before it looks at the script. A question that finds no
        // answer left therefore counts too, which gives 2 for the row with a single answer.
        ASSERT_EQ(panel.questions.size(), row.questions);
        EXPECT_EQ(panel.questions[0].message, QStringLiteral("/dest/a already exist"));
        EXPECT_EQ(panel.questions[0].buttons, QStringList({"Replace", "Skip", "Stop"}));
        EXPECT_TRUE(panel.questions[0].offeredRepeat);
        EXPECT_EQ(reps.has_value(), row.kept.has_value());
        if (row.kept) {
            EXPECT_EQ(namesOf(reps), *row.kept);
        }
    }
}

// Into the root folder: the question names "/a", with one separator.
TEST_F(KSConflictTest, AConflictInTheRootFolderNamesThePathWithOneSeparator)
{
    // The root's path already ends in the separator, so joining it to a name in the ordinary way
    // would give "//a".
    const KSFileRepPtr root = fs.rootRep();
    ksAddChild(root, KSFileType::PlainFile, "a");
    const QString rootKey = root->startOperation(14, selection, {});
    struct Row {
        const char* what;
        KSFileRep* moved;
        QStringList buttons;
    };
    for (const Row& row : {Row{"one file", files[0].get(), {"Replace", "Stop"}},
                           Row{"a selection", selection.get(), {"Replace", "Skip", "Stop"}}}) {
        SCOPED_TRACE(row.what);
        panel.questions.clear();
        // Button 2 is Stop for the single file and Skip for the selection. Either way the question
        // is not asked again, and the returned list is of no interest here.
        panel.script = {{2, true}};
        row.moved->assembleFilesForOp(14, root.get(), rootKey);
        ASSERT_EQ(panel.questions.size(), 1);
        EXPECT_EQ(panel.questions[0].message, QStringLiteral("/a already exist"));
        EXPECT_EQ(panel.questions[0].buttons, row.buttons);
    }
}

TEST_F(KSConflictTest, OnlyCopiesMovesAndLinksAsk)
{
    // a, b and c exist in /dest, but these codes do not look for conflicts. The script is empty,
    // so a question would be answered with 0 and end in no list at all; four names show that none
    // was asked.
    for (const int op : {16, 17, 18, 8}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(namesOf(selection->assembleFilesForOp(op, dest.get(), key)), QStringList({"a", "b", "c", "d"}));
    }
    // Skipping with the switch set removes a, b and c after a single question, and only d is left
    // for each of these codes.
    for (const int op : {13, 15, 22, 23}) {
        panel.questions.clear();
        panel.script = {{2, true}};
        EXPECT_EQ(namesOf(selection->assembleFilesForOp(op, dest.get(), key)), QStringList({"d"})) << op;
        EXPECT_EQ(panel.questions.size(), 1);
    }
}

TEST_F(KSConflictTest, TheNamesOfWhatRemainsOrNothing)
{
    // a is replaced, b and c are skipped, and d is free. Every remaining name is preceded by a
    // space, including the first, which gives " a d".
    panel.script = {{1, false}, {2, false}, {2, false}};
    EXPECT_EQ(selection->assembleFileNamesForOp(14, dest.get(), key), QStringLiteral(" a d"));
    panel.script = {{2, true}};
    auto conflicting = KSMultipleRep::newWithReps({files[0], files[1]}, &fs);
    // With everything skipped the result is a null string, the same as after Stop below. A caller
    // thus sees in both cases that there is nothing to launch.
    EXPECT_TRUE(conflicting->assembleFileNamesForOp(14, dest.get(), key).isNull());
    panel.script = {{3, false}};
    EXPECT_TRUE(selection->assembleFileNamesForOp(14, dest.get(), key).isNull());
}

// --- Opening documents ----------------------------------------------------------------------

TEST_F(KSOperationsTest, ADocumentThatCannotBeOpenedSaysWhy)
{
    KSRecordingDocumentMonitor monitor;
    // Switches on the mode bits, which this file system otherwise ignores. User and owner get the
    // same name, so the owner's bits decide.
    fs.permissionModel = true;
    fs.setRemoteUserName("me");
    f->setFileOwner("me");
    f->setPermissions(0200); // not readable
    EXPECT_FALSE(f->openDocument());
    f->setPermissions(0600);
    EXPECT_FALSE(sub->openDocument()); // sub is not readable either: no mode bits
    // The folder becomes readable, so the next refusal is due to its type and not to its
    // permissions.
    sub->setFileOwner("me");
    sub->setPermissions(0700);
    EXPECT_FALSE(sub->openDocument()); // a directory
    ASSERT_EQ(alerts.alerts.size(), 3);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Alert"));
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Cannot open this file because it is not readable"));
    EXPECT_EQ(alerts.alerts[2].message, QStringLiteral("Cannot open this type of file"));
    EXPECT_TRUE(monitor.opened.isEmpty());

    EXPECT_TRUE(f->openDocument());
    ASSERT_EQ(monitor.opened.size(), 1);
    EXPECT_EQ(monitor.opened[0], f);
    EXPECT_TRUE(monitor.monitorFlags[0]);
    // The file system's setting is handed to the monitor as the second argument, so the next call
    // records false.
    fs.setMonitoresDocs(false);
    monitor.opens = false;
    EXPECT_FALSE(f->openDocument()); // the monitor's answer
    EXPECT_FALSE(monitor.monitorFlags[1]);
    // A refusal by the monitor is only passed on as the return value; no fourth alert is raised
    // for it.
    EXPECT_EQ(alerts.alerts.size(), 3);
}

TEST_F(KSOperationsTest, InternationalNamesWarnUntilTheUserSaysNeverAgain)
{
    // Never the user's own defaults.
    const QString folder = KSTemporaryDefaultsEnvironment::path();
    ASSERT_FALSE(folder.isEmpty());
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    // An assertion that ends the test before the first write if the defaults were opened outside
    // the temporary folder.
    ASSERT_TRUE(QFileInfo(defaults.fileName()).absoluteFilePath().startsWith(QFileInfo(folder).absoluteFilePath()));
    // The warning depends on this value being unset, whatever an earlier test may have left
    // behind.
    defaults.removeValue("SeenIntlOpenWarning");

    KSRecordingDocumentMonitor monitor;
    auto doc = ksAddChild(dir, KSFileType::PlainFile, QStringLiteral("r\u00e9sum\u00e9.txt"));
    const QString never = QStringLiteral("Abort and don't show me this message any more");

    alerts.script = {"Abort"};
    EXPECT_FALSE(doc->openDocument());
    alerts.script = {"Try anyway"};
    EXPECT_TRUE(doc->openDocument());
    ASSERT_EQ(alerts.alerts.size(), 2);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Alert"));
    EXPECT_TRUE(alerts.alerts[0].message.startsWith("This file contains international characters wich may not"));
    EXPECT_EQ(alerts.alerts[0].buttons, QStringList({"Try anyway", "Abort", never}));
    EXPECT_EQ(monitor.opened.size(), 1);
    // Neither "Abort" nor "Try anyway" is remembered, so the question came up on both attempts.
    // Only the third button stores something.
    EXPECT_FALSE(defaults.hasPersistentValue("SeenIntlOpenWarning"));

    alerts.script = {never};
    EXPECT_FALSE(doc->openDocument());
    EXPECT_EQ(monitor.opened.size(), 1);
    // Stored at once, on disk.
    KSUserDefaults reread(defaults.fileName());
    // Read through a second object opened on the same file, so a value held only in the first
    // object's memory would not be found.
    EXPECT_EQ(reread.stringForKey("SeenIntlOpenWarning"), QStringLiteral("YES"));

    // From now on the document opens without the question; plain names never asked.
    EXPECT_TRUE(doc->openDocument());
    EXPECT_TRUE(f->openDocument());
    EXPECT_EQ(alerts.alerts.size(), 3);
    // One document from "Try anyway" and two from the calls just above; the aborted attempts never
    // reached the monitor.
    EXPECT_EQ(monitor.opened.size(), 3);
    // Removed and written out, so that tests running later in this program meet the warning again.
    defaults.removeValue("SeenIntlOpenWarning");
    defaults.synchronize();
}

TEST_F(KSOperationsTest, ASelectionOpensItsOpenableDocumentsAfterAsking)
{
    KSRecordingDocumentMonitor monitor;
    auto g = ksAddChild(dir, KSFileType::PlainFile, "g");
    auto onlyFolders = KSMultipleRep::newWithReps({sub}, &fs);
    // Without a single openable rep there is nothing to choose, so the alert only informs and the
    // call fails whichever button is pressed.
    EXPECT_FALSE(onlyFolders->openDocument());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("None of the selected documents can be opened"));

    auto mixed = KSMultipleRep::newWithReps({f, sub, g}, &fs);
    alerts.script = {"Cancel"};
    EXPECT_FALSE(mixed->openDocument());
    ASSERT_EQ(alerts.alerts.size(), 2);
    EXPECT_EQ(alerts.alerts[1].message, QStringLiteral("Some of the selected documents cannot be opened"));
    EXPECT_EQ(alerts.alerts[1].buttons, QStringList({"Cancel", "Open the others"}));
    EXPECT_TRUE(monitor.opened.isEmpty());

    alerts.script = {"Open the others"};
    // Called through a reference to the base type, as code does that does not know it holds a
    // selection; the selection's own behaviour must still apply.
    KSFileRep& asRep = *mixed; // through the file rep's interface
    EXPECT_TRUE(asRep.openDocument());
    ASSERT_EQ(monitor.opened.size(), 1);
    // The monitor is given the selection once, not f and g one by one. Which documents it covers
    // is answered by filesToOpen, which leaves out the folder and keeps the order.
    EXPECT_EQ(monitor.opened[0], mixed);
    EXPECT_EQ(mixed->filesToOpen(), KSFileRepList({f, g}));
}
