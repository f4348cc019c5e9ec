#pragma once

// A back-end for the engine's tests: a file system and an operation object over real folders
// of a temporary directory. The primitives do their work with real files (copy, mkdir,
// remove, chmod); what a real host will not do on demand (a failing copy, a name like ".."
// in a listing, an operation that hangs until it is killed) is injected by the test.

#include "engine/KSConnection.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProcessEntry.h"
#include "model/KSProcessPanelInterface.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A file system whose tree mirrors the disk: "/" is its root and a rep's full path is the real
// path of its file. Local or remote by a flag.
class KSTestDiskFileSystem : public KSFileSystemRep {
public:
    explicit KSTestDiskFileSystem(bool local);

    bool isLocal() const override { return m_local; }
    bool hasPermissions() const override { return true; }

    // The rep of a real path, with the listing of its directory read from the disk.
    KSFileRepPtr repForPath(const QString& path);
    // Reads the directory's entries from the disk into the rep (plus any injected names) and
    // marks it known.
    bool loadFromDisk(KSFileRep* directory);

    // Names a listing of the directory at path reports besides the real entries (plain files
    // of one byte): what a broken or hostile server might send.
    void injectNames(const QString& directoryPath, const QStringList& names);

private:
    bool m_local;
    QMutex m_injectedLock;
    QHash<QString, QStringList> m_injected;
};

// The operation object over a KSTestDiskFileSystem. Every primitive is recorded ("cd <path>",
// "copy <name>", ...) and fails when its name (or path, for cd) is in the fault set.
class KSTestConnection : public KSConnection {
public:
    KSTestConnection(const QString& key, KSFileSystemRep* fs);
    ~KSTestConnection() override;

    // Runs the command like a back-end: takes the handles, plans (checking codes), transfers
    // (transfer codes) or walks (every other code), hands back the error text.
    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override;
    int allocateHandle() override;
    void releaseHandle() override;

    int synchronousValidate(KSFileRep* directory, bool chaseLinks, bool needCD) override;
    int cdToDir(const QString& path, KSFileHandle* handle) override;
    int setPremissions(int permissions, KSFileRep* rep) override;
    int transferLocalToRemote(KSFileRep* rep, double size, bool isNewEmpty) override;
    int transferRemoteToLocal(KSFileRep* rep) override;
    int transferRemoteToRemote(KSFileRep* rep) override;
    int copyRep(KSFileRep* rep, const QString& newName) override;
    int removeRep(KSFileRep* rep, KSFileHandle* handle) override;
    int makeRemoteDirectory(const QString& path) override;
    void updateErrorString() override { appendErrorText(QStringLiteral("(last step failed)\n")); }

    // Names (or cd paths) whose primitive fails. A failing transfer leaves a partial file.
    QSet<QString> faults;
    // Called on the worker at the start of every primitive with its record line.
    std::function<void(const QString&)> onPrimitive;
    // The primitives run, in order. Read it after the worker has ended.
    QStringList calls;
    // The source file system of a remote-to-remote copy (the operation's own is the target).
    KSTestDiskFileSystem* sourceFileSystem = nullptr;

protected:
    int rereadLocalDirectory(KSFileRep* directory) override;

private:
    int record(const QString& line, const QString& faultKey);
    QString currentDirectory(KSFileHandle* handle) const;
    int copyFile(const QString& from, const QString& to, const QString& faultKey, int permissions);

    QHash<const KSFileHandle*, QString> m_cwd;
};

// A process panel that answers questions from a script and records them. Registration is a
// plain table of entries.
class KSScriptedPanel : public KSProcessPanelInterface {
public:
    struct Answer {
        int button;
        bool repeat;
    };
    struct Question {
        QString key;
        QString message;
        QStringList buttons;
    };

    KSScriptedPanel() { KSProcessPanelInterface::install(this); }
    ~KSScriptedPanel() override { KSProcessPanelInterface::install(nullptr); }

    QString addOp(const KSProcessEntryPtr& entry, bool, bool) override;
    KSProcessEntryPtr processCellWithKey(const QString& key) override { return m_entries.value(key); }
    void removeProcessCell(const QString& key) override { m_entries.remove(key); }
    void fsRepWillClose(KSFileSystemRep*) override {}
    // The next scripted answer; 0 (could not ask) once the script is used up.
    int warningForOpKey(const QString& key, const QString& message, const QString& b1, const QString& b2,
                        const QString& b3, const QString& b4, bool* repeat) override;

    QList<Answer> script;
    QList<Question> questions;

private:
    QHash<QString, KSProcessEntryPtr> m_entries;
    int m_serial = 0;
};
