#pragma once

#include "engine/KSConnection.h"
#include "model/KSCodes.h"
#include "model/KSModelTypes.h"
#include "shell/CommandParser.h"
#include "shell/KSRexecHostPrograms.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>

class KSFileHandle;
class KSFileSystemRep;

// One operation on a shell host, run on a worker thread: it borrows a shell connection from
// the host's pool and runs command templates on it (CommandParser formats them, every name
// and path quoted for the Bourne shell). Every change (delete, copy, move, rename, link, new
// folder, new file, duplicate, compress, decompress, permissions, group) and every query
// (listing, link test, free space, size) is one template run, or one per entry.
//
// Launchers (main thread) copy everything the worker needs into the operation: the folder
// the command runs in, the names (as the listing spelled them, quoted only when the command
// line is made), the host's programs (KSRexecHostPrograms). The worker never reads a rep a
// viewer shows, except through the recursive walks of the engine, which own their reps.
//
// A name that is not a single path component (empty, ".", "..", holding "/" or NUL) never
// reaches a command: the launcher refuses the operation, and the worker reports the refusal
// before anything is sent. Whatever the shell answers in place of the expected empty answer
// is the operation's error text.
class KSRexecOperation : public KSConnection {
public:
    KSRexecOperation(const QString& key, KSFileSystemRep* connectionObject);
    ~KSRexecOperation() override;

    // --- Launchers (main thread): 1 when started, 0 when nothing was -------------------
    // Move (13), copy (14), link (15), delete (16), compress (17), duplicate (18), new folder
    // (19), decompress (29), new file (36). Any other code: the alert "Illegal rexec op".
    static int fileOp(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, int op, KSFileRep* target,
                      KSFileRep* source, const QString& key);
    // Loads a directory (3), or through a link (35, also when links are not chased and the
    // directory is a link).
    static int loadDirectory(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* directory,
                             const QString& key, int op);
    // The free space of the rep's volume (9).
    static int getFileSystemInfoFor(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* rep,
                                    const QString& key);
    // The disk usage of the rep (11).
    static int getSizeInfoFor(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* rep,
                              const QString& key);
    // The group of the path (20).
    static int setGroup(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, const QString& group,
                        const QString& path, const QString& key);
    // The mode of the rep (a selection: every selected entry), recursively when asked (8);
    // changedFlag holds the bits each file keeps as it is (getPermString()).
    static int setPerms(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, int permissions, KSFileRep* rep,
                        bool recursive, int changedFlag, const QString& key);
    // One symbolic link at linkPath pointing at target (15): what "ln -s target linkPath" does;
    // an entry at linkPath is never replaced.
    static int makeSymbolicLink(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, const QString& target,
                                const QString& linkPath, const QString& key);
    // A new name for the rep in its folder (10).
    static int changeName(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* rep,
                          const QString& newName, const QString& key);
    // Stores the code in the operation and, when detaching, starts it in the background.
    static int runCommand(int op, const std::shared_ptr<KSRexecOperation>& operation, bool detach);

    // --- Running (worker) ---------------------------------------------------------------
    // Codes 31 and 32 are the transfer's encoder and copy loop; everything else runs
    // _runCommand() and gives the shell connections back.
    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override;
    int _runCommand(int op, QVariant* returnObject);

    // Runs one template on the handle (CommandParser::runWithConnection()), the operation's
    // file system supplying the settings and the encoding, the connection its prompt. 1 with
    // the shaped answer, 2 with the reason in *answer (the error text of the run, possibly
    // empty), 4 when the operation was stopped during the run.
    int runTemplate(KSFileHandle* handle, const QString& command, const QList<KSShellArgument>& args,
                    QVariant* answer);

    // --- The chmod mode text ------------------------------------------------------------
    // With an empty mask the mode in octal ("755", "4755"); otherwise symbolic groups that
    // set and clear only the bits outside the mask ("u=rw,g=r,o-t", "a+rw,a-x"). Empty when
    // every bit is in the mask.
    static QString getPermString(int mode, int unchangedMask);

    // --- The engine's primitives (worker) -------------------------------------------------
    // "cdtodir": 1 when the shell is now in the path, 2 when not, 4 when stopped.
    int cdToDir(const QString& path, KSFileHandle* handle) override;
    // "checklink": 1 when the rep is a symbolic link on the host, else 0.
    int checkLinkFor(KSFileRep* rep) override;
    // Lists the directory at once inside a walk and installs its entries in the rep.
    int synchronousValidate(KSFileRep* directory, bool chaseLinks, bool needCD) override;
    // The link of a transfer item made on this host (42, 47, 49); the engine's otherwise.
    int createSymbolicLinkFor(KSFileRep* rep) override;
    // "newfolder" with the path: 1 or 2.
    int makeRemoteDirectory(const QString& path) override;
    // The shell sets modes with chmod and copies with cp in one command: not one by one.
    int setPremissions(int permissions, KSFileRep* rep) override;
    int copyRep(KSFileRep* rep, const QString& newName) override;
    int removeRep(KSFileRep* rep, KSFileHandle* handle) override;
    void updateErrorString() override {}

    // The kill: the status word, progress index 7, and the shell connection closed so that a
    // blocked read returns.
    void deallocateHandle() override;
    void reallyDeallocateHandle() override;

    // --- The listing a load answers ---------------------------------------------------------
    // Fetches the listing of path with "filelist" (or "filelist_cd" after changing into it)
    // on the handle with the file system's settings: 1 with the bytes, 2, or 4 when stopped.
    int fetchListing(KSFileHandle* handle, KSFileSystemRep* fs, const KSRexecHostPrograms& programs,
                     const QString& path, bool chase, bool needCD, QByteArray* listing);

    // --- Fields ---------------------------------------------------------------------------
    const KSRexecHostPrograms& programs() const { return m_programs; }
    void setPrograms(const KSRexecHostPrograms& programs) { m_programs = programs; }
    // The entry names the command works on, unquoted, as the listing spelled them (a rep's
    // filename(); its opfilename() is quoted already).
    const QStringList& names() const { return m_names; }
    void setNames(const QStringList& names) { m_names = names; }
    // The full paths of those entries, for messages and for link sources.
    const QStringList& entryPaths() const { return m_entryPaths; }
    void setEntryPaths(const QStringList& paths) { m_entryPaths = paths; }
    // The link operation makes one link at targetDir() itself instead of links in that folder.
    bool linksAtExactPath() const { return m_linksAtExactPath; }
    void setLinksAtExactPath(bool exact) { m_linksAtExactPath = exact; }
    // Why nothing may be sent; set by a launcher.
    const QString& refusal() const { return m_refusal; }
    void setRefusal(const QString& text) { m_refusal = text; }
    // The transfer's temporary and error files (shell transfers).
    const QString& tmpFile() const { return m_tmpFile; }
    void setTmpFile(const QString& name) { m_tmpFile = name; }
    const QString& srcErrorFile() const { return m_srcErrorFile; }
    void setSrcErrorFile(const QString& name) { m_srcErrorFile = name; }
    const QString& targetErrorFile() const { return m_targetErrorFile; }
    void setTargetErrorFile(const QString& name) { m_targetErrorFile = name; }
    const QString& localCompressErrorFile() const { return m_localCompressErrorFile; }
    void setLocalCompressErrorFile(const QString& path) { m_localCompressErrorFile = path; }
    double fudgeFactor() const { return m_fudgeFactor; }
    void setFudgeFactor(double factor) { m_fudgeFactor = factor; }
    int modifyDateIndex() const { return m_programs.modifyDateIndex; }

protected:
    // The empty-answer rule: a byte answer that is empty (its first byte NUL) gives 1;
    // anything else is error text (appended) and gives 2.
    int judgeEmptyAnswer(int runResult, const QVariant& answer);
    // Appends a line feed and the text (without its trailing line ends) to the error text.
    void appendErrorLine(const QString& text);
    // The text of a byte answer up to its NUL, in the file system's encoding.
    QString answerText(const QVariant& answer) const;
    bool stopped() const { return m_connStatus.load() == 0; }

private:
    int runEmptyAnswerTemplate(const QString& command, const QList<KSShellArgument>& args);
    int runDelete();
    int runArchive(bool compress);
    int runWalk(int op, QVariant* returnObject);

    KSRexecHostPrograms m_programs;
    QStringList m_names;
    QStringList m_entryPaths;
    QString m_refusal;
    bool m_linksAtExactPath = false;
    QString m_tmpFile;
    QString m_srcErrorFile;
    QString m_targetErrorFile;
    QString m_localCompressErrorFile;
    double m_fudgeFactor = 1.6;
    std::atomic<double> m_bytesSent{0};
    std::atomic<int> m_encoding{0};
    std::atomic<int> m_writeLoop{0};
};
