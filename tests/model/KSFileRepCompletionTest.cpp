// The completion of operations started from file reps: what each operation code loads
// again, the volume information and the beep, the warnings of failed operations, and the
// two phases of transfers with their switch of the process entry's code.
#include "KSFileRepOperationsSupport.h"

#include "engine/KSProcessPanelManager.h"
#include "engine/KSProcessPanelView.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// /dir holding the file f and the directory sub, and the directory /dest; all loaded.
class KSCompletionTest : public ::testing::Test {
protected:
    // The viewer is registered with the file system, so each test can count how often a completion
    // tells it about the available space.
    KSCompletionTest()
    {
        dir = fs.knownDirectory("/dir");
        sub = fs.knownDirectory("/dir/sub");
        dest = fs.knownDirectory("/dest");
        f = ksAddChild(dir, KSFileType::PlainFile, "f");
        volume = fs.currentVolume();
        viewer = std::make_shared<KSScriptedViewer>();
        fs.addViewer(viewer);
    }

    // Any name other than "f" and "sub" gives dest, so a mistyped name in a table is not noticed
    // here.
    KSFileRepPtr repNamed(const QString& name) const
    {
        if (name == "f")
            return f;
        if (name == "sub")
            return sub;
        return dest;
    }

    // Registers an operation on rep as the rep's own methods do and answers its entry.
    KSProcessEntryPtr start(const KSFileRepPtr& rep, int code, const KSRepPtr& source = nullptr,
                            const QVariantMap& info = {})
    {
        // The key is the only link between a running operation and its completion:
        // operationFinished() looks the entry up by it. The entry is returned as a shared pointer,
        // so a test can still read it after the panel has dropped it.
        const QString key = rep->startOperation(code, source, info);
        EXPECT_FALSE(key.isEmpty());
        return panel.entries.value(key);
    }

    // The panels come before the file system, so they still exist while it and its reps are being
    // destroyed.
    KSScriptedProcessPanel panel;
    KSScriptedAlertPanel alerts;
    KSOpsFileSystem fs;
    KSFileRepPtr dir, sub, dest, f;
    KSFSInfoPtr volume;
    std::shared_ptr<KSScriptedViewer> viewer;
};

// One operation started on a rep and completed with retCode, together with the traces it has to
// leave.
struct CodeRow {
    int code;
    const char* rep;
    int retCode;
    QStringList loads;  // directories loaded again, in order
    bool volumeStale;   // the volume information was invalidated
    bool beeps;         // with "BeepAfterFileOp" on
};

} // namespace

TEST_F(KSCompletionTest, EachOperationCodeReloadsWhatItChanged)
{
    // A directory whose permissions changed is loaded again before its parent, a file only has its
    // parent loaded. Failed operations reload as well, since part of the work may have been done:
    // a failed Link still loads /dest and makes the volume stale. NewFolder is the reverse,
    // loading on result 2 and not on 1. Remote transfers load and beep on success only and leave
    // the volume information alone.
    const QList<CodeRow> table = {
        {KSOperationCode::SetPermissions, "sub", 1, {"/dir/sub", "/dir"}, false, false},
        {KSOperationCode::SetPermissions, "f", 2, {"/dir"}, false, false},
        {KSOperationCode::Rename, "f", 2, {"/dir"}, false, false},
        {KSOperationCode::Sizing, "f", 1, {}, false, false},
        {KSOperationCode::Copy, "dest", 1, {"/dest"}, true, false},
        {KSOperationCode::Copy, "f", 1, {"/dir"}, true, false}, // a file's directory ancestor is its parent
        {KSOperationCode::Link, "dest", 2, {"/dest"}, true, false},
        {KSOperationCode::Destroy, "f", 2, {"/dir"}, true, false},
        {KSOperationCode::Compress, "f", 1, {"/dir"}, true, false},
        {KSOperationCode::Duplicate, "f", 1, {"/dir"}, true, false},
        {KSOperationCode::Decompress, "f", 1, {"/dir"}, true, false},
        {KSOperationCode::NewFolder, "sub", 1, {}, false, false},
        {KSOperationCode::NewFolder, "sub", 2, {"/dir/sub"}, false, false},
        {KSOperationCode::NewFile, "f", 4, {"/dir"}, false, false},
        {KSOperationCode::SetGroup, "f", 1, {"/dir"}, false, false},
        {KSOperationCode::LoadDirectory, "sub", 1, {}, false, false},
        {KSOperationCode::RemoteToLocalTransfer, "dest", 1, {"/dest"}, false, true},
        {KSOperationCode::RemoteToLocalTransfer, "dest", 4, {}, false, false},
        {KSOperationCode::LocalToRemoteTransfer, "dest", 1, {"/dest"}, false, true},
        {KSOperationCode::RemoteToRemoteTransfer, "dest", 1, {"/dest"}, false, true},
        {KSOperationCode::RemoteToRemoteTransfer, "dest", 2, {}, false, false},
        {KSOperationCode::OpenDocumentTransfer, "f", 1, {}, false, false},
        {KSOperationCode::SaveBackTransfer, "f", 1, {}, false, false},
        {KSOperationCode::InitFileSystem, "sub", 1, {}, false, false},
    };
    KSCountingInspector inspector;
    for (const bool beepDefault : {true, false}) {
        // Lives for one pass of the outer loop, so the whole table runs once with the default on
        // and once with it off.
        KSDefaultFlag beepFlag("BeepAfterFileOp", beepDefault);
        for (const CodeRow& row : table) {
            SCOPED_TRACE(QStringLiteral("code %1 on %2, result %3, beep default %4")
                             .arg(QString::number(row.code), QString::fromUtf8(row.rep), QString::number(row.retCode),
                                  QString::number(int(beepDefault)))
                             .toStdString());
            // Every directory known again, nothing loading, the volume current.
            panel.entries.clear();
            // The previous row may have left a directory loading or stale and the volume stale.
            // Without this reset a row would be judged by what the one before it did.
            for (const KSFileRepPtr& d : {dir, sub, dest})
                d->setRepStatus(KSRepStatus::Known, false);
            volume->setRepStatus(KSRepStatus::Known);
            fs.loads.clear();
            alerts.beeps = 0;
            // These two counters run on through the whole table, so a row is measured by its
            // difference. The loads and beeps above start from zero instead.
            const int availBefore = viewer->availSpaceCount;
            const int inspectorBefore = inspector.updates;

            const KSFileRepPtr rep = repNamed(row.rep);
            const KSProcessEntryPtr entry = start(rep, row.code);
            ASSERT_TRUE(entry);
            rep->operationFinished(entry->key, QVariant(), row.retCode);

            // Comparing whole lists also checks the order and that nothing is loaded twice.
            EXPECT_EQ(fs.loads, row.loads);
            EXPECT_EQ(volume->repStatus(), row.volumeStale ? KSRepStatus::Stale : KSRepStatus::Known);
            EXPECT_EQ(alerts.beeps, row.beeps && beepDefault ? 1 : 0);
            EXPECT_FALSE(panel.entries.contains(entry->key)); // the entry ended
            EXPECT_EQ(panel.countOf(row.code), 0);
            // The viewer is told once for each completion, whatever the code and the result, even
            // when nothing was loaded.
            EXPECT_EQ(viewer->availSpaceCount, availBefore + 1);
            if (row.code == KSOperationCode::Sizing) {
                EXPECT_GT(inspector.updates, inspectorBefore);
            }
        }
    }
}

TEST_F(KSCompletionTest, PermissionsOnASelectionReloadTheSelectedDirectoriesButDoNotLoadTheSelection)
{
    KSFileRepPtr other = fs.knownDirectory("/dir/other");
    // Both directories lie in /dir, so the list of loads also shows that a shared parent is loaded
    // once and not once for each selected rep.
    auto selection = KSMultipleRep::newWithReps({sub, other}, &fs);
    const KSProcessEntryPtr entry = start(selection, KSOperationCode::SetPermissions);
    selection->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    // Both selected directories were made stale; only their parent is loaded again.
    EXPECT_EQ(sub->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(other->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(fs.loads, QStringList({"/dir"}));
}

TEST_F(KSCompletionTest, MoveReloadsTheSourcesDirectoryAndTheTarget)
{
    // The moved file is given both as the operation's source and under the key "13" of the info
    // dictionary. Its directory has to be loaded too, because a move takes the file away from
    // there.
    const KSProcessEntryPtr entry = start(dest, KSOperationCode::Move, f, {{"13", QVariant::fromValue(f)}});
    dest->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(fs.loads, QStringList({"/dir", "/dest"}));
    EXPECT_EQ(volume->repStatus(), KSRepStatus::Stale);
}

TEST_F(KSCompletionTest, DeletionMarksTheDeletedRepOnlyWhenItSucceeded)
{
    KSNotificationRecorder notes;
    // The recorder watches both deletions, so the single notification counted at the end also
    // proves that the failed one announced nothing.
    notes.observe(f->changeNotificationName(), f.get());
    KSProcessEntryPtr entry = start(f, KSOperationCode::Destroy, f, {{"16", QVariant::fromValue(f)}});
    f->operationFinished(entry->key, QByteArray("rm: cannot remove"), KSResultCode::Failed);
    EXPECT_EQ(f->repStatus(), KSRepStatus::Known);
    // The failed deletion has already loaded /dir again. Setting it back to Known lets the second
    // deletion load it once more, hence "/dir" twice in the final list.
    dir->setRepStatus(KSRepStatus::Known, false); // as if the load had ended
    panel.entries.clear();

    entry = start(f, KSOperationCode::Destroy, f, {{"16", QVariant::fromValue(f)}});
    f->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(f->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(notes.count(f->changeNotificationName()), 1);
    EXPECT_EQ(fs.loads, QStringList({"/dir", "/dir"}));
}

TEST_F(KSCompletionTest, SizeInformationGoesToTheVolumeObject)
{
    auto info = KSFSInfo::newWithSourceRep(dest.get());
    dest->setFsInfo(info);
    // Raised beforehand so that its fall shows that the volume object's own completion ran.
    info->setUpdated(true);
    const KSProcessEntryPtr entry = start(dest, KSOperationCode::LoadFileSystemInfo);
    dest->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_FALSE(info->updated()); // the volume object's completion ran
    EXPECT_TRUE(panel.entries.isEmpty());
    // The rep passes the completion on and must leave the ending of the entry to the volume
    // object. Otherwise the same key would be removed twice.
    EXPECT_EQ(panel.removed.count(entry->key), 1); // ended once, by the volume object
}

TEST_F(KSCompletionTest, FailuresWarnWithTheirTextOrTheOperationsName)
{
    struct FailureRow {
        int code;
        int retCode;
        QVariant data;
        QString warning; // empty: no warning
    };
    // Text sent along wins over the operation's name, unless nothing readable is in it. The first
    // row is 9 characters, a zero byte and 14 more, 24 in all, and the warning stops at the zero.
    // A failed LoadDirectory stays silent on result 2 but warns on 6. Results 1, 4 and 7 do not
    // warn, and a text sent with result 1 is ignored.
    const QList<FailureRow> table = {
        {KSOperationCode::Copy, 2, QByteArray("disk full\0trailing bytes", 24), "disk full"},
        {KSOperationCode::Copy, 2, QVariant(), "Copying Failed"},
        {KSOperationCode::Rename, 2, QStringLiteral("Permission denied"), "Permission denied"},
        {KSOperationCode::Destroy, 2, QByteArray("\n"), "Deleting Failed"}, // no usable text
        {KSOperationCode::SetGroup, 6, QVariant(), "Setting File Group Failed"},
        {KSOperationCode::LoadDirectory, 6, QByteArray("no route to host"), "no route to host"},
        {KSOperationCode::LoadDirectory, 2, QByteArray("denied"), ""}, // the load set its status
        {KSOperationCode::LoadDirectory, 2, QVariant(), ""},
        {KSOperationCode::Copy, 1, QStringLiteral("ignored"), ""},
        {KSOperationCode::Copy, 4, QVariant(), ""},
        {KSOperationCode::Copy, 7, QVariant(), ""},
    };
    for (const FailureRow& row : table) {
        SCOPED_TRACE(QStringLiteral("code %1 result %2")
                         .arg(QString::number(row.code), QString::number(row.retCode))
                         .toStdString());
        // Each row expects at most one question, so those of the row before have to go.
        panel.questions.clear();
        panel.entries.clear();
        const KSProcessEntryPtr entry = start(sub, row.code);
        sub->operationFinished(entry->key, row.data, row.retCode);
        if (row.warning.isEmpty()) {
            EXPECT_TRUE(panel.questions.isEmpty());
        } else {
            ASSERT_EQ(panel.questions.size(), 1);
            EXPECT_EQ(panel.questions[0].message, row.warning);
            // The warning carries the key of the operation it belongs to, although that entry has
            // ended by the time the completion returns.
            EXPECT_EQ(panel.questions[0].key, entry->key);
            EXPECT_TRUE(panel.questions[0].buttons.isEmpty());
        }
        EXPECT_FALSE(panel.entries.contains(entry->key));
        // The LoadDirectory rows change the status of sub, and the next row has to start from a
        // known directory.
        sub->setRepStatus(KSRepStatus::Known, false);
    }
}

TEST_F(KSCompletionTest, EveryFinishedLoadIsAnnouncedOnceWhateverItsResult)
{
    for (const int code : {int(KSOperationCode::LoadDirectory), int(KSOperationCode::LoadLinkTarget)}) {
        for (const int retCode : {1, 2, 4, 5, 6, 7}) {
            SCOPED_TRACE(QStringLiteral("code %1 result %2")
                             .arg(QString::number(code), QString::number(retCode))
                             .toStdString());
            // A new recorder in each pass starts its count at zero, so each of the twelve pairs of
            // code and result is held to exactly one notification.
            KSNotificationRecorder notes;
            notes.observe(sub->changeNotificationName(), sub.get());
            const KSProcessEntryPtr entry = start(sub, code);
            sub->operationFinished(entry->key, QVariant(), retCode);
            EXPECT_EQ(notes.count(sub->changeNotificationName()), 1);
            EXPECT_FALSE(panel.entries.contains(entry->key));
            sub->setRepStatus(KSRepStatus::Known, false);
        }
    }
    // A connection that failed during a load is a fatal failure of the folder.
    const KSProcessEntryPtr entry = start(sub, KSOperationCode::LoadDirectory);
    // The loop looks at notifications only. Here the status is checked too: the folder must not
    // stay in its loading state when the connection is lost.
    sub->operationFinished(entry->key, QVariant(), KSResultCode::ConnectionFailed);
    EXPECT_EQ(sub->repStatus(), KSRepStatus::FailedFatally);
}

TEST_F(KSCompletionTest, ConnectionFailureMarksTheRepFatallyFailedAndReloadsNothing)
{
    KSNotificationRecorder notes;
    notes.observe(sub->changeNotificationName(), sub.get());
    // The same operation that reloads the parent after an ordinary failure. With the connection
    // gone a reload could not succeed, so the rep is marked instead, the volume keeps its status,
    // and the warning and the viewer's update still come once.
    const KSProcessEntryPtr entry = start(sub, KSOperationCode::Destroy, sub, {{"16", QVariant::fromValue(sub)}});
    sub->operationFinished(entry->key, QVariant(), KSResultCode::ConnectionFailed);
    EXPECT_EQ(sub->repStatus(), KSRepStatus::FailedFatally);
    EXPECT_EQ(notes.count(sub->changeNotificationName()), 1);
    EXPECT_TRUE(fs.loads.isEmpty());
    EXPECT_EQ(volume->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(panel.messages(), QStringList({"Deleting Failed"}));
    EXPECT_TRUE(panel.entries.isEmpty());
    EXPECT_EQ(viewer->availSpaceCount, 1);
}

TEST_F(KSCompletionTest, AFinishedTransferSetsTheCheckingCodeBackBeforeTheEntryEnds)
{
    // Each pair is the transfer code and the checking code it came from, which is one lower. The
    // code is set back for every result tried, not only for success.
    const QList<QPair<int, int>> table = {{40, 39}, {42, 41}, {45, 44}, {49, 48}};
    for (const auto& [transfer, checking] : table) {
        for (const int retCode : {1, 2, 7}) {
            SCOPED_TRACE(QStringLiteral("%1 result %2")
                             .arg(QString::number(transfer), QString::number(retCode))
                             .toStdString());
            const KSProcessEntryPtr entry = start(dest, transfer);
            dest->operationFinished(entry->key, QVariant(), retCode);
            // The entry has already left the panel here, but the shared pointer keeps it readable.
            EXPECT_EQ(entry->op, checking);
            EXPECT_FALSE(panel.entries.contains(entry->key));
        }
    }
}

TEST_F(KSCompletionTest, AFetchedDocumentIsAnnouncedOnlyWhenItArrived)
{
    KSNotificationRecorder notes;
    // The name contains the rep's identity number, so it concerns this one document only.
    const QString name = QStringLiteral("KS_INIT_%1").arg(f->identityNumber());
    notes.observe(name, f.get());
    // Success is one of four results tried, so a count of 1 means that the other three announced
    // nothing.
    for (const int retCode : {2, 4, 7, 1}) {
        const KSProcessEntryPtr entry = start(f, KSOperationCode::OpenDocumentTransfer);
        f->operationFinished(entry->key, QVariant(), retCode);
    }
    EXPECT_EQ(notes.count(name), 1);
}

TEST_F(KSCompletionTest, ASavedBackDocumentTakesTheSizeReadAtSaveBack)
{
    f->setFSize(10);
    // The new size waits in the entry's dictionary until the transfer has ended. On failure the
    // remote file was not replaced, so the old size of 10 has to stay.
    KSProcessEntryPtr entry = start(f, KSOperationCode::SaveBackTransfer);
    entry->infoDict.insert("saveBackNewSize", 1234.0);
    f->operationFinished(entry->key, QVariant(), KSResultCode::Failed);
    EXPECT_EQ(f->fSize(), 10);
    // The failed completion ended the first entry, so the second attempt needs an entry and a
    // dictionary value of its own.
    entry = start(f, KSOperationCode::SaveBackTransfer);
    entry->infoDict.insert("saveBackNewSize", 1234.0);
    f->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(f->fSize(), 1234);
}

TEST_F(KSCompletionTest, ACompletionWithoutAnEntryChangesNothing)
{
    // With an entry this call would warn with "boom" and mark the directory as fatally failed. An
    // unknown key must stop it before any of that.
    dir->operationFinished("no_such_key", QByteArray("boom"), KSResultCode::ConnectionFailed);
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Known);
    EXPECT_TRUE(panel.questions.isEmpty());
    EXPECT_TRUE(fs.loads.isEmpty());
}

TEST_F(KSCompletionTest, TheSourceViewerHearsOfSuccessOnly)
{
    auto sourceViewer = std::make_shared<KSScriptedViewer>();
    // The viewer travels as a weak pointer, so an operation that is still running does not keep a
    // closed viewer alive.
    const QVariantMap info{{"SourceViewer", QVariant::fromValue(std::weak_ptr<KSViewerInterface>(sourceViewer))}};
    KSProcessEntryPtr entry = start(dir, KSOperationCode::NewFolder, nullptr, info);
    dir->operationFinished(entry->key, QVariant(), KSResultCode::Failed);
    EXPECT_TRUE(sourceViewer->finishedInfos.isEmpty());
    entry = start(dir, KSOperationCode::NewFolder, nullptr, info);
    dir->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    // The list was empty after the failure, so this one call comes from the success.
    ASSERT_EQ(sourceViewer->finishedInfos.size(), 1);
}

// --- Two-phase transfers ------------------------------------------------------------------

namespace {

// A remote host and the local disks, a transfer's operation object, and the entry of a
// checking phase started as a drop or a document transfer starts it.
class KSTwoPhaseTest : public ::testing::Test {
protected:
    // Both sides hold a file of the same name, so a test can use either one as the source of a
    // transfer without further setup.
    KSTwoPhaseTest()
    {
        localDir = local.knownDirectory("/home/me");
        remoteDir = remote.knownDirectory("/srv");
        otherDir = other.knownDirectory("/pub");
        remoteFile = ksAddChild(remoteDir, KSFileType::PlainFile, "notes.txt");
        localFile = ksAddChild(localDir, KSFileType::PlainFile, "notes.txt");
    }

    // Starts a check and gives its entry the scripted transfer. This has to happen before the
    // check is completed, because the completion takes the object from the entry to prepare the
    // transfer phase.
    KSProcessEntryPtr startChecking(const KSFileRepPtr& target, int code, const KSFileRepPtr& source)
    {
        const QString key = target->startOperation(code, source, {}, true, true);
        EXPECT_FALSE(key.isEmpty());
        KSProcessEntryPtr entry = panel.entries.value(key);
        // A failed expectation above does not stop the helper, so the entry may be null here.
        // Callers get the null pointer back.
        if (entry)
            entry->setOpObject(transfer);
        return entry;
    }

    KSScriptedProcessPanel panel;
    KSScriptedAlertPanel alerts;
    KSRecordingDocumentMonitor monitor;
    KSOpsFileSystem local{true};
    KSOpsFileSystem remote;
    KSOpsFileSystem other;
    KSFileRepPtr localDir, remoteDir, otherDir, remoteFile, localFile;
    // One object serves all entries of a test, so its list of calls grows until the test clears
    // it.
    std::shared_ptr<KSScriptedTransfer> transfer = std::make_shared<KSScriptedTransfer>();
};

// One checking phase and what has to follow it: the code the entry changes to, the file system
// that runs the transfer and the call it receives.
struct PhaseRow {
    int checking;
    int transferCode;
    const char* target; // "local", "remote", "other", "remoteFile"
    const char* source; // the same, or "" for none
    const char* concludedBy;
    QString conclusion;
    bool assembles;
};

} // namespace

TEST_F(KSTwoPhaseTest, AFinishedCheckHandsTheTransferPhaseToTheFarSide)
{
    // A remote host runs the transfer, be it the source, as for 39, or the target, as for 41.
    // Between two hosts the target's side runs it, so 48 goes to "other". Code 44 has no source
    // and fetches the target rep itself, with no list of files to assemble.
    const QList<PhaseRow> table = {
        {39, 40, "local", "remote", "remote", "concludeRemoteToLocal 40 -", true},
        {41, 42, "remote", "local", "remote", "concludeLocalToRemote 42 -", true},
        {48, 49, "other", "remote", "other", "concludeRemoteToRemote 49 -", true},
        {44, 45, "remoteFile", "", "remote", "concludeRemoteToLocal 45 -", false},
    };
    auto repFor = [this](const QString& name) -> KSFileRepPtr {
        if (name == "local")
            return localDir;
        if (name == "remote")
            return remoteDir;
        if (name == "other")
            return otherDir;
        if (name == "remoteFile")
            return remoteFile;
        // Reached by the empty source name of code 44, which starts its check with no source rep.
        return nullptr;
    };
    // Returns a reference because the calls are recorded in the fixture's own objects. Names other
    // than "local" and "other" lead to the remote host, which also covers "remoteFile".
    auto fsFor = [this](const QString& name) -> KSOpsFileSystem& {
        return name == "local" ? local : name == "other" ? other : remote;
    };
    for (const PhaseRow& row : table) {
        SCOPED_TRACE(QStringLiteral("checking code %1").arg(row.checking).toStdString());
        for (KSOpsFileSystem* each : {&local, &remote, &other})
            each->calls.clear();
        transfer->calls.clear();
        const KSFileRepPtr target = repFor(row.target);
        const KSProcessEntryPtr entry = startChecking(target, row.checking, repFor(row.source));
        ASSERT_TRUE(entry);

        target->operationFinished(entry->key, QVariant(), KSResultCode::Done);

        // The entry stays, now with the transfer code, and the far side runs it.
        EXPECT_EQ(entry->op, row.transferCode);
        EXPECT_TRUE(panel.entries.contains(entry->key));
        // The check is closed before the list of files is assembled, and the assembly already gets
        // the new transfer code.
        QStringList expectedCalls{"preTransferFinished"};
        if (row.assembles)
            expectedCalls.append(QStringLiteral("assemble %1").arg(row.transferCode));
        EXPECT_EQ(transfer->calls, expectedCalls);
        KSOpsFileSystem& farSide = fsFor(row.concludedBy);
        EXPECT_EQ(farSide.calls, QStringList({row.conclusion}));
        ASSERT_EQ(farSide.concluded.size(), 1);
        EXPECT_EQ(farSide.concluded.last(), transfer.get());
        // Three of the four rows end at the same remote host, and the start of a row clears the
        // calls but not this list. Left as it is, the next row would find two objects.
        farSide.concluded.clear();
        for (KSOpsFileSystem* each : {&local, &remote, &other}) {
            // The filter matches any direction, so no second file system may start a transfer of
            // whatever kind.
            if (each != &farSide) {
                EXPECT_TRUE(each->calls.filter("conclude").isEmpty());
            }
        }

        // The final completion ends the entry with the checking code set back.
        target->operationFinished(entry->key, QVariant(), KSResultCode::Done);
        EXPECT_FALSE(panel.entries.contains(entry->key));
        EXPECT_EQ(entry->op, row.checking);
    }
}

TEST_F(KSTwoPhaseTest, ADownloadLoadsItsTargetAgainAndBeepsWhenAskedTo)
{
    KSDefaultFlag beep("BeepAfterFileOp", true);
    const KSProcessEntryPtr entry = startChecking(localDir, 39, remoteFile);
    localDir->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    // The default is on during both completions, so the silence here comes from the phase and not
    // from the setting.
    EXPECT_EQ(alerts.beeps, 0); // not after the check
    EXPECT_EQ(panel.changedCodes, QList<int>({40})); // the panel shows the transfer phase
    // Only now have files arrived, so this second completion is the one that beeps and lists the
    // target again.
    localDir->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(alerts.beeps, 1);
    EXPECT_EQ(local.loads, QStringList({"/home/me"}));
}

TEST_F(KSTwoPhaseTest, NothingLeftToTransferEndsTheEntry)
{
    for (const int checking : {39, 41, 48}) {
        SCOPED_TRACE(checking);
        // The check itself succeeds, but the assembly answers that no transfer is to follow. Code
        // 44 is left out because it assembles nothing.
        transfer->assembleAnswer = KSResultCode::StoppedByUser;
        // Target and source follow the direction of the code: 39 downloads into the local
        // directory, 41 uploads the local file, 48 goes from one host to the other.
        const KSFileRepPtr target = checking == 39 ? localDir : checking == 41 ? remoteDir : otherDir;
        const KSFileRepPtr source = checking == 41 ? localFile : remoteFile;
        const KSProcessEntryPtr entry = startChecking(target, checking, source);
        target->operationFinished(entry->key, QVariant(), KSResultCode::Done);
        EXPECT_FALSE(panel.entries.contains(entry->key));
        // Calls are not cleared between the passes, so a transfer started by an earlier code would
        // still show up here.
        for (KSOpsFileSystem* each : {&local, &remote, &other})
            EXPECT_TRUE(each->calls.filter("conclude").isEmpty());
    }
}

TEST_F(KSTwoPhaseTest, AFailedKilledOrStoppedCheckTransfersNothing)
{
    for (const int retCode : {2, 4, 7}) {
        SCOPED_TRACE(retCode);
        panel.questions.clear();
        const KSProcessEntryPtr entry = startChecking(localDir, 39, remoteFile);
        localDir->operationFinished(entry->key, QByteArray("listing failed"), retCode);
        EXPECT_FALSE(panel.entries.contains(entry->key));
        // Not even preTransferFinished is called, so the operation object is untouched when the
        // check does not succeed.
        EXPECT_TRUE(transfer->calls.isEmpty());
        EXPECT_TRUE(remote.calls.filter("conclude").isEmpty());
        // The same text comes with each result, yet only 2 shows it. Results 4 and 7 end the entry
        // without a word.
        EXPECT_EQ(panel.questions.size(), retCode == 2 ? 1 : 0);
    }
}

TEST_F(KSTwoPhaseTest, ATransferPhaseThatCannotStartEndsTheEntryWithAWarning)
{
    // Makes the remote host refuse the transfer phase after a successful check. No completion
    // would ever come for it, so the entry has to be ended at once.
    remote.answers.insert("concludeRemoteToLocal", 0);
    const KSProcessEntryPtr entry = startChecking(localDir, 39, remoteFile);
    localDir->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_FALSE(panel.entries.contains(entry->key));
    // By then the entry already carries code 40, so the warning uses the name of the transfer and
    // not that of the check.
    EXPECT_EQ(panel.messages(), QStringList({"Transferring Files Failed"}));
}

TEST_F(KSTwoPhaseTest, ACheckWithoutAnOperationObjectEndsTheEntry)
{
    // Starts the operation directly and not through startChecking(), which would attach the
    // scripted transfer. With no object there is nothing to hand to the far side.
    const QString key = localDir->startOperation(39, remoteFile, {}, true, true);
    localDir->operationFinished(key, QVariant(), KSResultCode::Done);
    EXPECT_FALSE(panel.entries.contains(key));
    EXPECT_TRUE(remote.calls.filter("conclude").isEmpty());
}

namespace {

// The save-back of a document: the remote rep's entry for code 46 with the local copy, a
// real file in a temporary folder, reached through a link.
class KSSaveBackTest : public KSTwoPhaseTest {
protected:
    // The file gets 5000 bytes so that its size cannot be mistaken for that of the link, which is
    // only as long as a path. A fatal failure in here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile file(folder.filePath("notes.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'x'));
        file.close();
        linkPath = folder.filePath("copy-link");
        ASSERT_TRUE(QFile::link(file.fileName(), linkPath));
        localCopy = std::make_shared<KSForeignPathRep>(linkPath);
    }

    // A local rep whose path is the link in the temporary folder.
    class KSForeignPathRep final : public KSFileRep {
    public:
        // The rep has no parent to build a path from, so it keeps the path itself and answers it
        // from fullPath().
        explicit KSForeignPathRep(const QString& path)
            : KSFileRep(KSFileType::PlainFile, QFileInfo(path).fileName(), nullptr)
            , m_path(path)
        {
        }
        QString fullPath() const override { return m_path; }

    private:
        QString m_path;
    };

    // The remote file is both the target and the source of the entry, and the local copy travels
    // in the dictionary under "46". As in startChecking(), the transfer is attached before the
    // completion.
    KSProcessEntryPtr startSaveBack()
    {
        const QString key = remoteFile->startOperation(46, remoteFile,
                                                       {{"46", QVariant::fromValue<KSFileRepPtr>(localCopy)}}, true, true);
        KSProcessEntryPtr entry = panel.entries.value(key);
        if (entry)
            entry->setOpObject(transfer);
        return entry;
    }

    QTemporaryDir folder;
    QString linkPath;
    KSFileRepPtr localCopy;
};

} // namespace

TEST_F(KSSaveBackTest, ADocumentThatIsNoLinkIsSavedBackWithTheSizeOfTheLocalFileItself)
{
    const KSProcessEntryPtr entry = startSaveBack();
    remoteFile->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    // The remote rep has no link target, so the save-back goes ahead without asking.
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_EQ(entry->op, 47);
    // A save-back moves one known document, so the step that assembles a list of files is left
    // out.
    EXPECT_EQ(transfer->calls, QStringList({"preTransferFinished"})); // no assembly
    EXPECT_EQ(remote.calls.filter("conclude"), QStringList({"concludeLocalToRemote 47 -"}));
    // lstat of the link: its own size (the length of the target's path), not the 5000 bytes.
    const double expected = double(QFile::encodeName(folder.filePath("notes.txt")).size());
    // A folder /tmp/ab would give the path /tmp/ab/notes.txt and the size 17. The name is encoded
    // first because the file system counts bytes and not characters.
    EXPECT_EQ(entry->infoDict.value("saveBackNewSize").toDouble(), expected);

    // The size was only noted in the entry so far. The end of the transfer writes it to the remote
    // rep.
    remoteFile->operationFinished(entry->key, QVariant(), KSResultCode::Done);
    EXPECT_EQ(remoteFile->fSize(), expected);
    EXPECT_FALSE(panel.entries.contains(entry->key));
}

TEST_F(KSSaveBackTest, SavingBackALinkAsksFirst)
{
    struct Row {
        QString press;
        bool transfers;
        bool stopsMonitoring;
    };
    // Only "Save Back Anyway" goes on to the transfer. The other answers end the entry, and just
    // the last button also closes the monitored document, so after "Cancel" it is still watched.
    const QList<Row> table = {
        {"Cancel", false, false},
        {"Save Back Anyway", true, false},
        {"Stop monitoring this document", false, true},
        {"", false, false}, // the default button is "Cancel"
    };
    // What counts is that the remote rep is a link. The link on the local side raised no question
    // in the test above.
    remoteFile->setLinkTo("/elsewhere/notes.txt");
    for (const Row& row : table) {
        SCOPED_TRACE(row.press.toStdString());
        alerts.alerts.clear();
        alerts.script = QStringList{row.press};
        remote.calls.clear();
        monitor.closed.clear();
        const KSProcessEntryPtr entry = startSaveBack();
        remoteFile->operationFinished(entry->key, QVariant(), KSResultCode::Done);

        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Alert"));
        EXPECT_TRUE(alerts.alerts[0].message.startsWith("The document you are trying to save is a link."));
        EXPECT_EQ(alerts.alerts[0].buttons,
                  QStringList({"Cancel", "Save Back Anyway", "Stop monitoring this document"}));
        EXPECT_EQ(!remote.calls.filter("concludeLocalToRemote 47").isEmpty(), row.transfers);
        // An entry is left only where a transfer is now running. In the other rows no completion
        // would come to end it.
        EXPECT_EQ(panel.entries.contains(entry->key), row.transfers);
        ASSERT_EQ(monitor.closed.size(), row.stopsMonitoring ? 1 : 0);
        if (row.stopsMonitoring) {
            EXPECT_EQ(monitor.closed[0], remoteFile);
        }
        // "Save Back Anyway" leaves its entry in the panel because this test does not complete the
        // transfer.
        panel.entries.clear();
    }
}

// --- The process panel's view of the phases ---------------------------------------------------

namespace {

// Keeps only the latest titles and info text, so a test sees what the panel shows at that moment
// and not how it got there.
class KSRecordingPanelView final : public KSProcessPanelView {
public:
    void showEntries(const QStringList& shown, int) override { titles = shown; }
    void showSelected(const Selection& selection) override { infoText = selection.infoText; }
    QStringList titles;
    QString infoText;
};

} // namespace

// Runs both phases through the real panel manager, from the drop to the end of the entry, to check
// that a changed code also reaches the view.
TEST(KSTransferPhaseDisplayTest, TheEntryOfADownloadShowsTheCheckThenTheTransfer)
{
    KSProcessPanelManager manager;
    KSRecordingPanelView view;
    manager.setView(&view);
    // The installed panel is a local object of this test, so it has to be taken out again before
    // the test returns.
    KSProcessPanelInterface::install(&manager);
    {
        // The inner block destroys the file systems and their reps while the manager is still
        // installed.
        KSOpsFileSystem local(true);
        KSOpsFileSystem remote;
        remote.setRemoteHostName("srv1");
        auto localDir = local.knownDirectory("/home/me");
        auto remoteFile = ksAddChild(remote.knownDirectory("/srv"), KSFileType::PlainFile, "notes.txt");

        // The drop starts the checking phase itself, which is why the entry is already there with
        // code 39 and its title.
        ASSERT_TRUE(localDir->remoteFileDropped(remoteFile, 0));
        ASSERT_EQ(manager.processCells().size(), 1);
        const KSProcessCellPtr cell = manager.processCells().first();
        EXPECT_EQ(cell->op, 39);
        EXPECT_EQ(view.titles, QStringList({"Preparing for file transfer"}));
        // The completion below takes its transfer from the entry, so the scripted one has to be in
        // place first. It only records its calls.
        cell->setOpObject(std::make_shared<KSScriptedTransfer>());

        localDir->operationFinished(cell->key, QVariant(), KSResultCode::Done);
        EXPECT_EQ(cell->op, 40);
        EXPECT_EQ(KSGenericRep::opName(cell->op), QStringLiteral("Transferring Files"));
        ASSERT_EQ(view.titles.size(), 1);
        // The list shows the short form of the title and the info area the long one. Both must
        // have been drawn again after the change from 39 to 40.
        EXPECT_EQ(view.titles[0], cell->makeTitleString(false));
        EXPECT_TRUE(view.titles[0].contains("->")) << view.titles[0].toStdString();
        EXPECT_EQ(view.infoText, cell->makeTitleString(true));
        EXPECT_EQ(remote.calls.filter("conclude"), QStringList({"concludeRemoteToLocal 40 -"}));

        localDir->operationFinished(cell->key, QVariant(), KSResultCode::Done);
        // The cell pointer still holds the ended entry, so its key can be used to show that the
        // manager no longer knows it.
        EXPECT_FALSE(manager.cellWithKey(cell->key));
        EXPECT_EQ(local.loads, QStringList({"/home/me"})); // the target is listed again
    }
    KSProcessPanelInterface::install(nullptr);
    // The view is declared after the manager and destroyed before it, so the manager must let go
    // of its pointer first.
    manager.setView(nullptr);
}
