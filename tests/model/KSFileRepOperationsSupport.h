#pragma once

// Stand-ins for the operations of file reps: a process panel that answers its questions
// from a script, alerts that press scripted buttons and count beeps, a file system whose
// launchers record their calls and answer as scripted, an operation object for the two
// phases of transfers, a document monitor, and user defaults kept in a temporary folder.

#include "support/KSScriptedAlertPanel.h"
#include "KSModelTestSupport.h"

#include "model/KSCodes.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFSInfo.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSInspectorInterface.h"
#include "model/KSMultipleRep.h"
#include "model/KSProcessPanelInterface.h"
#include "model/OpObjectProtocol.h"
#include "util/KSAlertPanel.h"
#include "util/KSUserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// --- The process panel ----------------------------------------------------------------

// Registers entries like the real registry (a second identical operation is refused),
// records every question and answers from the script; an empty script answers 0, as a
// panel that could not ask does.
class KSScriptedProcessPanel final : public KSProcessPanelInterface {
public:
    struct Question {
        QString key;
        QString message;
        QStringList buttons;
        bool offeredRepeat = false;
    };
    struct Answer {
        int button = 0;
        bool setRepeat = false;
    };

    KSScriptedProcessPanel() { KSProcessPanelInterface::install(this); }
    ~KSScriptedProcessPanel() override { KSProcessPanelInterface::install(nullptr); }

    QString addOp(const KSProcessEntryPtr& entry, bool needKillButton, bool needProgressBar) override
    {
        if (refuse)
            return QString();
        for (const KSProcessEntryPtr& running : std::as_const(entries)) {
            if (running->op == entry->op && running->srcRep == entry->srcRep && running->targetRep == entry->targetRep)
                return QString();
        }
        entry->key = QStringLiteral("%1_7").arg(++serial);
        entries.insert(entry->key, entry);
        killButton.insert(entry->key, needKillButton);
        progressBar.insert(entry->key, needProgressBar);
        return entry->key;
    }
    KSProcessEntryPtr processCellWithKey(const QString& key) override { return entries.value(key); }
    void removeProcessCell(const QString& key) override
    {
        entries.remove(key);
        removed.append(key);
    }
    void fsRepWillClose(KSFileSystemRep*) override {}
    int warningForOpKey(const QString& key, const QString& message, const QString& b1, const QString& b2,
                        const QString& b3, const QString& b4, bool* repeat) override
    {
        if (!entries.contains(key))
            return -1;
        QStringList buttons;
        for (const QString& b : {b1, b2, b3, b4}) {
            if (!b.isEmpty())
                buttons.append(b);
        }
        questions.append({key, message, buttons, repeat != nullptr});
        if (script.isEmpty())
            return 0;
        const Answer answer = script.takeFirst();
        if (repeat)
            *repeat = answer.setRepeat;
        return answer.button;
    }
    void updateProgress() override { ++progressUpdates; }
    void entryChanged(KSProcessEntry& entry) override { changedCodes.append(entry.op); }

    // The entries of one operation code.
    int countOf(int op) const
    {
        int n = 0;
        for (const KSProcessEntryPtr& entry : entries)
            n += entry->op == op ? 1 : 0;
        return n;
    }
    QStringList messages() const
    {
        QStringList texts;
        for (const Question& q : questions)
            texts.append(q.message);
        return texts;
    }

    QHash<QString, KSProcessEntryPtr> entries;
    QHash<QString, bool> killButton;
    QHash<QString, bool> progressBar;
    QStringList removed;
    QList<Question> questions;
    QList<Answer> script;
    bool refuse = false;
    int serial = 0;
    int progressUpdates = 0;
    QList<int> changedCodes;
};

// --- The inspector and the document monitor ---------------------------------------------

class KSCountingInspector final : public KSInspectorInterface {
public:
    KSCountingInspector() { KSInspectorInterface::install(this); }
    ~KSCountingInspector() override { KSInspectorInterface::install(nullptr); }
    void update() override { ++updates; }
    int updates = 0;
};

class KSRecordingDocumentMonitor final : public KSDocumentMonitorInterface {
public:
    KSRecordingDocumentMonitor() { KSDocumentMonitorInterface::install(this); }
    ~KSRecordingDocumentMonitor() override { KSDocumentMonitorInterface::install(nullptr); }

    bool openNewDocument(const KSFileRepPtr& rep, bool monitor) override
    {
        opened.append(rep);
        monitorFlags.append(monitor);
        return opens;
    }
    void documentClosed(const KSFileRepPtr& rep) override { closed.append(rep); }
    void closeDocumentsForFsRep(KSFileSystemRep*) override {}

    KSFileRepList opened;
    QList<bool> monitorFlags;
    KSFileRepList closed;
    bool opens = true;
};

// --- The operation object of a transfer ---------------------------------------------------

class KSScriptedTransfer final : public OpObjectProtocol {
public:
    int executeThreadCommand(const QString&, int, const QVariant&, QVariant*) override { return 1; }
    std::atomic<int>* statusAddress() override { return &status; }
    void deallocateHandle() override { status.store(0); }
    void addresses(int** a, double** b, int** c, QString** d) override
    {
        if (a)
            *a = nullptr;
        if (b)
            *b = nullptr;
        if (c)
            *c = nullptr;
        if (d)
            *d = nullptr;
    }
    int op() const override { return 0; }
    void preTransferFinished() override { calls.append(QStringLiteral("preTransferFinished")); }
    int assembleFinalTransferObjects(int op) override
    {
        calls.append(QStringLiteral("assemble %1").arg(op));
        return assembleAnswer;
    }

    std::atomic<int> status{1};
    QStringList calls;
    int assembleAnswer = 1;
};

// --- A file system with recording launchers -----------------------------------------------

// "/"-separated, rooted at a machine rep "host". Every launcher records "<name> <code>
// <rep path>" and answers what `answers` holds for its name (1 when nothing is scripted).
// No permission model, so that every rep is readable and writable unless a test says
// otherwise.
class KSOpsFileSystem : public KSFileSystemRep {
public:
    explicit KSOpsFileSystem(bool isLocalDisk = false)
        : local(isLocalDisk)
    {
        setSeparatorString(QStringLiteral("/"));
        setSeparatorChar(QLatin1Char('/'));
        setRootRep(KSFileRep::newWithType(KSFileType::Machine, QStringLiteral("host"), this));
        rootRep()->setRepStatus(KSRepStatus::Known, false);
    }

    bool isLocal() const override { return local; }
    bool hasPermissions() const override { return permissionModel; }

    int answer(const QString& name) const { return answers.value(name, 1); }
    static QString pathOf(const KSFileRep* rep) { return rep ? rep->fullPath() : QStringLiteral("-"); }
    int record(const QString& name, int code, const KSFileRep* rep, const QString& extra = QString())
    {
        QString call = QStringLiteral("%1 %2 %3").arg(name, QString::number(code), pathOf(rep));
        if (!extra.isEmpty())
            call += QLatin1Char(' ') + extra;
        calls.append(call);
        return answer(name);
    }

    int validateDirectory(KSFileRep* rep, const QString&, int op) override
    {
        loads.append(pathOf(rep));
        return record(QStringLiteral("validateDirectory"), op, rep);
    }
    int changeName(KSFileRep* rep, const QString& newName, const QString&) override
    {
        return record(QStringLiteral("changeName"), KSOperationCode::Rename, rep, newName);
    }
    int setPerms(int permissions, KSFileRep* rep, bool recursive, int, bool, bool, const QString&) override
    {
        return record(QStringLiteral("setPerms"), KSOperationCode::SetPermissions, rep,
                      QStringLiteral("%1%2").arg(QString::number(permissions, 8),
                                                 recursive ? QStringLiteral(" -R") : QString()));
    }
    int getSizeInfoFor(KSFileRep* rep, const QString&) override
    {
        return record(QStringLiteral("getSizeInfoFor"), KSOperationCode::Sizing, rep);
    }
    int setGroup(const QString& group, KSFileRep* rep, const QString&) override
    {
        return record(QStringLiteral("setGroup"), KSOperationCode::SetGroup, rep, group);
    }
    int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString&) override
    {
        fileOpSources.append(source);
        return record(QStringLiteral("fileOp"), op, target, pathOf(source));
    }
    int localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString&) override
    {
        transferSources.append(source);
        return record(QStringLiteral("localToRemote"), op, into, pathOf(source));
    }
    int remoteToLocal(KSFileRep* source, KSFileRep* targetRep, int op, const QString&) override
    {
        transferSources.append(source);
        return record(QStringLiteral("remoteToLocal"), op, targetRep, pathOf(source));
    }
    int remoteToRemoteStart(KSFileRep* source, KSFileRep* into, const QString&) override
    {
        transferSources.append(source);
        return record(QStringLiteral("remoteToRemoteStart"), KSOperationCode::RemoteToRemoteCheck, into,
                      pathOf(source));
    }
    int concludeRemoteToLocal(OpObjectProtocol* opObject, int op) override
    {
        concluded.append(opObject);
        return record(QStringLiteral("concludeRemoteToLocal"), op, nullptr);
    }
    int concludeLocalToRemote(OpObjectProtocol* opObject, int op) override
    {
        concluded.append(opObject);
        return record(QStringLiteral("concludeLocalToRemote"), op, nullptr);
    }
    int concludeRemoteToRemote(OpObjectProtocol* opObject, int op) override
    {
        concluded.append(opObject);
        return record(QStringLiteral("concludeRemoteToRemote"), op, nullptr);
    }

    // A directory rep at path, made and marked loaded (with its missing ancestors).
    KSFileRepPtr knownDirectory(const QString& path)
    {
        KSFileRepPtr dir = directoryForPath(path);
        for (KSFileRep* d = dir.get(); d && !d->isRoot(); d = d->parent())
            d->setRepStatus(KSRepStatus::Known, false);
        return dir;
    }
    // A volume-information object that is current, to see it made stale.
    KSFSInfoPtr currentVolume()
    {
        KSFSInfoPtr info = KSFSInfo::newWithSourceRep(rootRep().get());
        info->setRepStatus(KSRepStatus::Known);
        addFSInfo(info);
        return info;
    }

    bool local;
    bool permissionModel = false;
    QHash<QString, int> answers;
    QStringList calls;
    QStringList loads;
    QList<KSFileRep*> fileOpSources;
    QList<KSFileRep*> transferSources;
    QList<OpObjectProtocol*> concluded;
};

// A local file system that lists real directories at once, as the local back-end does:
// entries of the directory on disk become children, the directory becomes known and its
// load completes before the launcher returns.
class KSListingFileSystem final : public KSOpsFileSystem {
public:
    KSListingFileSystem()
        : KSOpsFileSystem(true)
    {
    }

    int validateDirectory(KSFileRep* rep, const QString& key, int op) override
    {
        loads.append(pathOf(rep));
        const QDir dir(rep->fullPath());
        KSFileTable table;
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& entry : entries) {
            KSFileRepPtr child = rep->fileWithName(entry.fileName());
            if (!child)
                child = KSFileRep::newWithType(entry.isDir() ? KSFileType::Directory : KSFileType::PlainFile,
                                               entry.fileName(), this);
            table.insert(entry.fileName(), child);
        }
        rep->setFileDict(table);
        rep->setRepStatus(KSRepStatus::Known);
        rep->operationFinished(key, QVariant(), KSResultCode::Done);
        (void)op;
        return 1;
    }
};

// --- User defaults ------------------------------------------------------------------------

// Flags of the program's user defaults set for one test and removed again afterwards. The
// defaults themselves live in a temporary folder for the whole test program (see the
// environment in KSFileRepOperationsTest.cpp).
class KSDefaultFlag {
public:
    KSDefaultFlag(const QString& key, bool on)
        : m_key(key)
    {
        KSUserDefaults::standardUserDefaults().setValue(key, on ? QStringLiteral("YES") : QStringLiteral("NO"));
    }
    ~KSDefaultFlag()
    {
        KSUserDefaults::standardUserDefaults().removeValue(m_key);
        KSUserDefaults::standardUserDefaults().synchronize();
    }
    KSDefaultFlag(const KSDefaultFlag&) = delete;
    KSDefaultFlag& operator=(const KSDefaultFlag&) = delete;

private:
    QString m_key;
};
