#pragma once

#include "cli/KSCliEntry.h"
#include "model/KSModelTypes.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class KSFileRep;
class KSFileSystemRep;
class KSProcessPanelManager;
class KSProcessPanelView;

// What kestrel-cli does alike on every remote host, FTP or UNIX shell: a process registry
// (its own, or a companion session's), each operation started through the file system's
// launchers with an entry of that registry and waited for on the main loop, and the file
// operations, which find their entry in a fresh listing of its folder. A session adds how
// its host opens and how its folders are listed, and answers the few questions on which the
// back-ends' launchers differ.
//
// Every method answers a result code (1 done); on failure *error holds the operation's text.
class KSCliRemoteSession {
public:
    virtual ~KSCliRemoteSession();
    KSCliRemoteSession(const KSCliRemoteSession&) = delete;
    KSCliRemoteSession& operator=(const KSCliRemoteSession&) = delete;

    // The entries of the folder at path; for a path naming a file, that file alone.
    virtual int list(const QString& path, KSCliEntryList* entries, QString* error) = 0;
    int makeDirectory(const QString& path, QString* error);
    // A folder only with recursive set.
    int remove(const QString& path, bool recursive, QString* error);
    // Renames within the same folder; an existing entry of the new name is replaced only when
    // the question about it is answered yes.
    int rename(const QString& path, const QString& newName, QString* error);
    int changeMode(const QString& path, int mode, QString* error);

    static KSCliEntry entryFor(const KSFileRep& rep);

protected:
    // A session with a process registry of its own, installed as the engine's.
    KSCliRemoteSession();
    // A session beside companion, sharing its process registry.
    explicit KSCliRemoteSession(KSCliRemoteSession& companion);

    virtual KSFileSystemRep* fileSystem() const = 0;
    // Lists the folder into its rep (code 3): 1 or the failure.
    virtual int loadDirectory(const KSFileRepPtr& directory, QString* error) = 0;
    // Starts the making of folder, a new rep below parent, through the host's launcher.
    virtual int startNewFolder(KSFileRep* folder, KSFileRep* parent, const QString& key) = 0;
    // Whether the host's rename replaces an entry of the new name; where it does not, rename
    // removes that entry first.
    virtual bool renameReplaces() const = 0;
    // The result of a chmod whose launcher started nothing: a declined question where the
    // launcher asks, a failure where it does not.
    virtual int unstartedChangeModeResult() const = 0;

    // Starts an operation with a new process entry (whose source rep is source) and turns the
    // main loop until its delivery. *started is false when the launcher answered 0, having
    // started nothing (a refusal or a declined question); else the delivered result, with
    // *data the delivered data, when data is given.
    int waitForOperation(int op, const KSFileRepPtr& source, const std::function<int(const QString& key)>& launcher,
                         QVariant* data, bool* started);
    // The same without a source rep, with *error on failure the operation's text or, when it
    // sent none, one naming the operation and its result.
    int runOperation(int op, const std::function<int(const QString& key)>& launcher, QVariant* data, bool* started,
                     QString* error);
    // The rep of an existing entry, from a fresh listing of its folder; null with *error set.
    KSFileRepPtr existingEntry(const QString& path, int* result, QString* error);
    // The existing entry below the root that a command works on, a folder (not a link to one)
    // only with recursive; null with *error set: rootRefusal for the root, recursiveHint after
    // the name of a folder.
    KSFileRepPtr operandEntry(const QString& path, bool recursive, const QString& rootRefusal,
                              const QString& recursiveHint, int* result, QString* error);
    // Runs op on the existing entry at path through launcher; when the launcher starts
    // nothing, the command ends with unstarted and unstartedResult.
    int runOnEntry(const QString& path, int op, const std::function<int(KSFileRep* rep, const QString& key)>& launcher,
                   const QString& unstarted, int unstartedResult, QString* error);
    // The end of a listing of path that listed no folder (result, listError): a path that is
    // not a folder may name a file, which its folder's listing shows; else that failure.
    int listFileOrFail(const QString& path, int result, const QString& listError, KSCliEntryList* entries,
                       QString* error);

    KSProcessPanelManager& processPanel() const { return *m_processPanel; }

    // tick runs after each turn of the loop (a progress display).
    static void runMainLoopUntil(const std::function<bool()>& done, const std::function<void()>& tick = {});
    // An operation's delivered text, or fallback when it holds none.
    static QString failureText(const QVariant& data, const QString& fallback);
    static QString nameOf(const QString& path);
    static QString parentOf(const QString& path);

private:
    std::unique_ptr<KSProcessPanelManager> m_ownPanel; // null for a companion's session
    std::unique_ptr<KSProcessPanelView> m_processView; // asks the alert panel
    KSProcessPanelManager* m_processPanel;
};
