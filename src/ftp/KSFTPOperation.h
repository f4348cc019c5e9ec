#pragma once

#include "engine/KSConnection.h"
#include "ftp/KSFTPReply.h"
#include "ftp/KSFTPStreamRecord.h"
#include "model/KSCodes.h"
#include "model/KSModelTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class KSFTPFileSystemRep;
class KSFTPFileHandle;
class KSRemoteFileSystemRep;

// One operation on an FTP host, run on a worker thread: it borrows a control connection from
// the host's pool, sends commands and reads their replies on it, opens data connections
// (active or passive, directly or through SOCKS), lists directories, and probes the server
// when the connection opens.
//
// Commands and replies. command() sends one command on a control connection and reads the
// reply into lastReply() (replyString() the last line, code() its code) and answers it: how
// the read ended and the reply's class (KSFTPReply). A read the operation's stop broke off is
// Read::Stopped, never a class of the server's; a closed connection is Read::Closed with code
// 421; a command that could not be sent (a CR, LF or NUL in it, a name the host's encoding
// cannot write, a command too long) is Read::NotSent: nothing goes out, and replyString()
// holds the reason, which updateErrorString() adds to the error text. The command text is
// converted to the host's encoding here. Results of the operation's steps are
// KSResultCode::Value, a kind apart from reply classes: inside the FTP sources neither a reply
// class nor a bare number passes for one (KSFTPResult.h). Only the engine's interface (the
// virtual functions overridden here and executeThreadCommand()) still passes them as ints.
//
// A directory load (codes 3 and 35) hands the whole listing back as its result; the directory
// rep parses it into its children when the result reaches it on the main thread, so that no
// worker changes a rep that viewers show.
class KSFTPOperation : public KSConnection {
public:
    KSFTPOperation(const QString& key, KSFileSystemRep* connectionObject);
    ~KSFTPOperation() override;

    // --- Running ------------------------------------------------------------------------
    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override;
    // Runs the operation code: takes a control connection, does the code's work, answers its
    // result; the returned object (the error text, a listing, the probe's dictionary) goes into
    // *returnObject.
    KSResultCode::Value _runCommand(int op, QVariant* returnObject);
    // The kill: closes the data connection and the control connections.
    void deallocateHandle() override;
    void reallyDeallocateHandle() override;
    void releaseHandle() override;
    // Takes a control connection from the pool; a connection opened for this operation can be
    // closed by its kill while it is still greeting or logging in.
    int allocateHandle() override;
    // A further connection of the pool (getFileHandle()), opened so that the kill can close it
    // while it logs in; null with the reason when none can be had.
    std::shared_ptr<KSFileHandle> handleFromPool(KSRemoteFileSystemRep* pool, QString& reason);
    // The connection being opened for this operation (null when none).
    void setConnectingHandle(std::shared_ptr<KSFileHandle> handle);

    // --- Control connection -------------------------------------------------------------
    // The command on targetHandle().
    const KSFTPReply& command(const QString& text);
    const KSFTPReply& command(const QString& text, KSFileHandle* handle);
    // Bytes already in the host's encoding.
    const KSFTPReply& commandBytes(const QByteArray& bytes, KSFileHandle* handle);
    // Reads one more reply (a completion reply after a data transfer, say).
    const KSFTPReply& getReply(bool expectEnd, KSFileHandle* handle);
    // The Telnet synch: IAC IP, IAC as urgent data, DM, then the command ("ABOR"); with
    // needReply the reply is read into replyString() and code().
    void abortCommand(const QString& text, KSFileHandle* handle, bool needReply);
    // The last reply line (with its line feed) and its code.
    const QByteArray& replyString() const { return m_reply.line; }
    int code() const { return m_reply.code; }
    const KSFTPReply& lastReply() const { return m_reply; }
    // The last reply line decoded with the host's encoding, without its line end.
    QString replyText() const;
    // Appends a line feed and the last reply line to the error text, when there is one.
    void updateErrorString() override;

    // --- Directories --------------------------------------------------------------------
    // CWD to the path (one component at a time when the server needs stepping): Done or Failed.
    // The override answers the engine's plain number; this file's own callers use the typed one.
    int cdToDir(const QString& path, KSFileHandle* handle) override;
    KSResultCode::Value cdToDir(const QString& path, KSFileHandle* handle, bool needsStep);
    // Lists the directory (the current one when path is empty) with the listing command into
    // *data (the listing and a NUL byte). Done when complete (the completion reply was 226 or
    // 250 and the data connection ended cleanly), Failed, Fatal when not worth retrying
    // (permission denied, a listing longer than kMaxListingBytes, a server that stopped
    // answering), Killed when stopped, or the result of initConn().
    KSResultCode::Value loadDir(const QString& path, const QString& listCommand, QByteArray* data);
    KSResultCode::Value loadDir(const QString& path, const QString& listCommand, QByteArray* data,
                                KSFileHandle* handle);
    // The same reading at most sampleBytes of the listing (0: the whole listing): the data
    // connection is closed once the sample is in, whatever the server would still send, and
    // a sample cut short that way counts as complete.
    KSResultCode::Value loadDir(const QString& path, const QString& listCommand, QByteArray* data, KSFileHandle* handle,
                                qsizetype sampleBytes);
    // The most a listing may hold (64 MiB, about a million entries): a longer one ends the
    // load with a message instead of filling the memory.
    static constexpr qsizetype kMaxListingBytes = qsizetype(64) * 1024 * 1024;
    // How much of a listing probing reads: enough lines to tell the style.
    static constexpr qsizetype kProbeSampleBytes = qsizetype(16) * 1024;
    // Lists a directory during a walk and installs the entries (the walk runs while the
    // main thread waits for the operation's end, so the directory is not shown meanwhile).
    int synchronousValidate(KSFileRep* directory, bool chaseLinks, bool needCD) override;

    // --- Data connections ---------------------------------------------------------------
    // Active mode: a listening socket (or a SOCKS BIND) and PORT: Done, Failed or ConnectionFailed.
    KSResultCode::Value initConn(KSFileHandle* control);
    // Active mode after the transfer command: the accepted connection (one from the control
    // connection's peer), or null.
    std::unique_ptr<KSFTPStreamRecord> dataConn(const char* mode);
    // Passive mode: PASV and a connection to the control connection's peer at the port named.
    std::unique_ptr<KSFTPStreamRecord> getPassivedataConn(KSFileHandle* control);
    // Closes the data socket.
    void closeData();
    // Reads a data stream up to limit bytes: the bytes and a NUL byte, and how the reading
    // ended (an orderly end of stream; a failed receive or a kill; a stop of the status word;
    // more bytes beyond the limit, which are not read; no byte for the idle time-out).
    struct ListingRead {
        enum class End { Complete, Broken, Stopped, Limit, TimedOut };
        QByteArray data;
        End end = End::Broken;
    };
    static ListingRead readListing(KSFTPStreamRecord& stream, const std::atomic<int>* status, qsizetype limit);
    // Reads a whole data stream (up to kMaxListingBytes): the bytes and a NUL byte. *complete
    // tells whether the stream ended with an orderly end of stream (not a failed receive, not
    // a stop, not the limit).
    static QByteArray readAll(KSFTPStreamRecord& stream, const std::atomic<int>* status, bool* complete = nullptr);
    // Receives a file into the open local descriptor, counting the bytes into *received: Done
    // when the data connection ended in an orderly way, Failed when it broke, timed out or the
    // local write failed (the error text says which), Killed when the operation was stopped.
    KSResultCode::Value receiveBinary(KSFTPStreamRecord& stream, int localFD, const QString& localPath,
                                      qint64* received);
    // A download (code 40): the file of the rep, in the current folder of the control
    // connection, goes to a new private file in the local target folder, renamed over the
    // destination only once the transfer is known complete (KSFTPOperation_transfer.cpp).
    // MDTM gives the file's date (else the listed one), SIZE the size it must have; a server
    // answering 500/502 to either is not asked it again. Progress 8 carries the file's
    // expected size and name. A link is fetched by its own name (the server resolves it) when
    // the connection copies links, else left out with a note.
    int transferRemoteToLocal(KSFileRep* rep) override;
    // An upload (code 42): the local file of the rep is stored under a temporary name in the
    // current folder of the control connection and renamed to its own name only once the
    // server confirmed it complete.
    int transferLocalToRemote(KSFileRep* rep, double size, bool isNewEmpty) override;
    // A transfer between two FTP file systems (code 49): copyRep() with the file's own name.
    int transferRemoteToRemote(KSFileRep* rep) override;
    // FTP has no command that makes a symbolic link: a link to be made anew on another FTP
    // server (code 49) fails with a message instead of counting as done. Other codes: the
    // engine's.
    int createSymbolicLinkFor(KSFileRep* rep) override;
    // The server-to-server copy of one file (KSFTPOperation_copy.cpp): srcHandle() is a control
    // connection to the sending server, in the folder of the file; targetHandle() one to the
    // receiving server (the same server over a second connection, or another one), in the
    // target folder. The receiving server is asked for a passive address (PASV), which only the
    // sending server is given (PORT); RETR on the sender, STOR on the receiver under a
    // temporary name, and the copy takes its name (newName, or the file's own) only when both
    // servers confirmed the transfer with 226 or 250 and, where both answer SIZE, the sizes
    // agree. A failed copy removes its temporary file and leaves any file of that name as it
    // was. 1, 2 or 4.
    int copyRep(KSFileRep* rep, const QString& newName) override;
    // Move (13), copy (14) and duplicate (18) on an FTP host: the entries of srcFileReps() go
    // from srcDir() on the sending connection to targetDir() on this operation's one, folders
    // with the engine's recursive copy; a move deletes what it copied only once the copy of
    // its entry was confirmed complete.
    KSResultCode::Value servToServCopy(int op);
    // The FTP file system a control connection of this operation belongs to: the source's for
    // srcHandle() when the source is another FTP host, else the operation's own.
    KSFTPFileSystemRep* fileSystemFor(const KSFileHandle* handle) const;

    // --- MacBinary ----------------------------------------------------------------------
    // On the main thread once the checking phase is over: whether the transfer uses MacBinary.
    // Checking a download (39), an upload (41) or a host-to-host transfer (48): by the file
    // system's macBinaryMode, asking the user in mode 1 ("Always" also sets mode 2); checking
    // before a document is opened or saved back (44, 46): never.
    void preTransferFinished() override;
    bool useMacBinary() const { return m_useMacBinary; }
    void setUseMacBinary(bool flag) { m_useMacBinary = flag; }
    // Whether the open file's first 128 bytes are a MacBinary header of a file of size bytes.
    static bool isMacBinaryOpenFile(int fd, qint64 size);

    // --- Backups before overwriting (KSFTPOperation_backup.cpp) ----------------------------
    // For the transfer phases that write into this host (42, 47 and 49, whose receiving
    // connection is targetHandle()); other codes keep the local backups of the base.
    static bool writesToThisHost(int op);
    // The planning of the base, then, on the main thread, what the backups need to know of
    // the target folder's listing for each top-level name.
    int assembleFinalTransferObjects(int op) override;
    // The file a top-level item replaces is renamed to a free backup name: "name_", else
    // "name__", "name___" ... (a name the listing or the server knows is never taken, and no
    // backup is made when nothing can tell whether a name is free). Answers the backup's
    // name, empty without a backup: nothing there, a folder (a folder is merged into its
    // namesake), a VMS server (it keeps earlier versions itself), or a refusal (the error
    // text then says "Could not make backup").
    QString backupFileTransfer(KSFileTransfer* item) override;
    // DELE of the backup once its item arrived: 1, or 2 with "Could not remove backup file".
    int removeBackupFile(const QString& backupName) override;
    // After a failed or killed item: the backup takes its own name again (after a kill over
    // a fresh connection, since the kill closed the operation's own), and what a killed
    // upload left under its temporary name is deleted. 1, or 2 with the name the original is
    // kept under.
    int restoreBackup(const QString& backupName, KSFileRep* rep) override;
    // What the listing said of a top-level name of the target folder.
    struct ReplacedEntry {
        bool exists = false;
        bool isDirectory = false;
        QString firstFreeBackup; // the first of name_, name__ ... the listing does not hold
    };
    // The backup step for one name in the host's encoding on the control connection (the
    // receiving one of a copy): the backup's name in the host's encoding, or none. listed is
    // what the listing said of the name, or null when no listing was planned.
    std::optional<QByteArray> backupRemoteEntry(const QByteArray& hostName, const ReplacedEntry* listed,
                                                KSFileHandle* control);
    // Whether a plain file of that name is there, by SIZE and MDTM; none when the server
    // cannot tell (it has neither command) or the operation stopped.
    std::optional<bool> plainFileExists(const QByteArray& hostName, KSFileHandle* control);
    // The remote file's modification time from MDTM (UTC), or none. A server that answers
    // 500 or 502 is not asked again on this file system (hasMDTMCommand() becomes -1).
    std::optional<QDateTime> remoteModificationDate(const QByteArray& hostName, KSFileHandle* control);

    // --- Probing (operation 37) -----------------------------------------------------------
    // The keys of the probe's result dictionary: the error text, the home directory, the
    // listing style, the listing command and the owner column's width.
    static inline const QString ProbeErrorKey = QStringLiteral("FTPERROR");
    static inline const QString ProbeHomedirKey = QStringLiteral("FTPHomedir");
    static inline const QString ProbeStyleKey = QStringLiteral("FTPStyle");
    static inline const QString ProbeDirCommandKey = QStringLiteral("FTPDirCommand");
    static inline const QString ProbeNamelenKey = QStringLiteral("FTPNamelen");
    // The probe's result dictionary; an empty map when it gives up without a reason.
    QVariantMap remoteTest();
    // PWD (and CWD when the answer is not absolute); empty when no path was found.
    QString findHomeDir();
    // The count of listing lines that begin with "l" (when data is null, in the text after the
    // first line of a sample of the path's listing read here).
    int _hasLinksForPath(const QString& path, const QString& listCommand, const char* data);

    // --- Fields -------------------------------------------------------------------------
    KSFTPFileSystemRep* ftpFileSystem() const;
    bool noRetry() const { return m_noRetry; }
    void setNoRetry(bool flag) { m_noRetry = flag; }
    int ftpFD() const;
    // How long a failed listing waits before its retry (3 s); tests make it shorter.
    int retryMilliseconds() const { return m_retryMilliseconds; }
    void setRetryMilliseconds(int ms) { m_retryMilliseconds = ms; }
    // Whether a connection of this operation waited longer than the file system's idle
    // time-out; the error text then says so (once), and the control connection was closed.
    bool idleTimedOut() const { return m_idleTimedOut; }

    // File operations
    // Runs the codes of the file operations (permissions, rename, delete, new folder, new
    // file, sizing, copies, transfers) after the connection was taken; answers the result and
    // stores the returned object. Defined with the file operations; a fallback here answers
    // "Unknown operation!!!" for a build without them.
    KSResultCode::Value runFileOperation(int op, QVariant* returnObject);
    // Renaming, deleting (whole trees), new folders and empty files and SITE CHMOD, in
    // KSFTPOperation_files.cpp. The launchers run on the main thread: they check the request,
    // copy what the worker needs out of the reps (names in the host's encoding, paths), and
    // start the operation on a worker; 1 when it was started, 0 when nothing was (the caller
    // then ends the process entry). The worker never reads or changes a rep: the model
    // learns the outcome from the completion on the main thread.
    static int changeName(KSFTPFileSystemRep* fs, KSFileRep* rep, const QString& newName, const QString& key);
    static int setPerms(KSFTPFileSystemRep* fs, int mode, KSFileRep* rep, bool recursive, int changedFlag,
                        const QString& key);
    static int setGroup(KSFTPFileSystemRep* fs, const QString& group, KSFileRep* rep, const QString& key);
    static int getFileSystemInfoFor(KSFTPFileSystemRep* fs, KSFileRep* rep, const QString& key);
    // Codes 13, 14, 15, 16, 17, 18, 19, 29 and 36. Copies and moves need two connections (an
    // alert says so); linking is refused with an alert; other codes are an internal error.
    static int fileOp(KSFTPFileSystemRep* fs, int op, KSFileRep* target, KSFileRep* source, const QString& key);
    // Sets the code and starts the operation on a worker (through the background layer, with
    // the operation's key); answers 1.
    static int runCommand(int op, const std::shared_ptr<KSFTPOperation>& operation, bool detach);

    // The engine's primitives: RMD for a directory, DELE for anything else (a link is removed
    // itself, never its target); 1 without sending anything once stopped.
    int removeRep(KSFileRep* rep, KSFileHandle* handle) override;
    // MKD with the path in the host's encoding: 1 or 2.
    int makeRemoteDirectory(const QString& path) override;
    // Permissions are not set on uploaded files: 2.
    int setPremissions(int permissions, KSFileRep* rep) override;

    // "<verb> <argument>" with the argument in the host's encoding, or empty bytes with the
    // reason in *error when the argument holds CR, LF or NUL or the host's encoding lacks one
    // of its characters.
    static QByteArray commandWithArgument(const char* verb, const QString& argument, const KSFileSystemRep* fs,
                                          QString* error);
    // The same with an argument already in the host's encoding.
    static QByteArray commandWithArgument(const char* verb, const QByteArray& argument, QString* error);
    // Whether a name from a listing names one entry of the folder listed (a single name,
    // KSEntryName, that is no dot name either once a server trims its blanks) and can be sent
    // back in a command (no CR, LF or NUL).
    static bool isSingleEntryName(const QByteArray& name);
    // How many folders deep a delete goes (128): a server that lists a folder inside itself
    // for ever cannot keep it going. Tests make it smaller.
    static int maxDeleteDepth();
    static void setMaxDeleteDepth(int depth);

    // What the launchers copy out of the reps for the worker (opaque outside the source).
    struct FileOperationPlan;
    struct PlannedEntry;

private:
    // Starts the operation of the plan; answers what runCommand() answers.
    static int startPlanned(KSFTPFileSystemRep* fs, int op, const QString& key, FileOperationPlan plan);
    // The codes the launchers planned (8, 10, 16, 19, 36); failures go into the error text.
    void runPlannedOperation(int op);
    // A second control connection as srcHandle(), from the pool of the source's file system
    // (the source's own host, or this one): 1, or 4 or 6 with the reason in the error text.
    KSResultCode::Value takeSourceConnection(QVariant* returnObject);
    // The checking phase of a transfer (39, 41, 44, 46, 48).
    KSResultCode::Value runCheckingPhase(int op, QVariant* returnObject);
    KSResultCode::Value renameEntry();
    KSResultCode::Value changeMode();
    KSResultCode::Value makeFolder();
    KSResultCode::Value makeEmptyFile();
    // The recursive delete. trail holds the folders the walk is in, as the server's PWD
    // spells them: the folder the delete was given first, the current one last.
    KSResultCode::Value deleteEntries();
    KSResultCode::Value deleteEntry(const PlannedEntry& entry, QList<QByteArray>& trail);
    KSResultCode::Value deleteFolderContents(const QByteArray& folderName, QList<QByteArray>& trail);
    // PWD on the control connection: the folder the server says it is in, or none.
    std::optional<QByteArray> serverFolder();
    KSResultCode::Value storeEmptyFile(const QByteArray& name);
    // Sends "<verb> <name>" on the control connection; true when the server answered with a
    // reply of the expected class, else the reply line goes into the error text.
    bool sendNameCommand(const char* verb, const QByteArray& name, KSFTPReplyClass expected);
    // The error text for a name or path that cannot be sent; answers 2.
    KSResultCode::Value refuse(const QString& reason);
    // A name in the host's encoding as a message shows it (KSPrintableText).
    QString shownName(const QByteArray& name) const;
    bool stopped() const { return m_connStatus.load() != 1; }
    // Shared, not unique: the plan's type is known only to the file operations' source.
    std::shared_ptr<const FileOperationPlan> m_filePlan;

protected:
    // The dispatch of one code after the connection was taken; see _runCommand().
    KSResultCode::Value runCode(int op, QVariant* returnObject);
    KSResultCode::Value loadDirectoryWithRetries(int op, QVariant* returnObject);
    KSResultCode::Value connectionTest();
    // The ending shared by most codes: 4 when stopped, 1 without error text, else 2 with the
    // text as the returned object.
    KSResultCode::Value commonEnding(QVariant* returnObject);

private:
    // The control connection as the FTP handle class; null when it is not one.
    static KSFTPFileHandle* ftpHandle(KSFileHandle* handle);
    std::shared_ptr<KSFileHandle> dataHandle() const;
    void setDataHandle(std::shared_ptr<KSFileHandle> handle);
    // Sends QUIT on the control connection, closes it and gives it back to the pool, which
    // drops it: the next allocateHandle() opens a fresh one.
    void dropControlConnection();
    // The data connection's parts (see KSFTPOperation_data.cpp).
    const KSFTPReply& sendListCommand(const QString& listCommand, KSFileHandle* control);
    std::unique_ptr<KSFTPStreamRecord> acceptDataConnection(KSFTPFileHandle* control);
    KSResultCode::Value listDirectory(const QString& path, const QString& listCommand, QByteArray* data,
                                      KSFileHandle* control, qsizetype sampleBytes);
    KSResultCode::Value finishListing(KSFTPStreamRecord& stream, KSFileHandle* control, QByteArray* data,
                                      const QString& path, qsizetype sampleBytes);
    // Marks the operation timed out: the message goes into the error text once, and the
    // control connection (when given) is closed, since its state is unknown.
    void noteIdleTimeout(KSFileHandle* control);
    // A new data socket with the idle time-out, under the global progress lock; null on failure.
    std::shared_ptr<KSFileHandle> newDataSocket() const;
    KSResultCode::Value finishedWithoutData(QByteArray* data);
    // The parts of a download (KSFTPOperation_transfer.cpp).
    std::optional<qint64> remoteSize(const QByteArray& name, KSFileHandle* control);
    // What a symbolic link in srcDir points to, found in its folder's listing, with the
    // control connection changed to that folder; a failure's reason is in the error text.
    struct LinkTarget {
        KSResultCode::Value result = KSResultCode::Failed;
        QString folder;
        KSFileRepPtr entry;
    };
    LinkTarget findLinkTarget(const KSFileRep& link, KSFileHandle* control);
    // The parts of a server-to-server copy (KSFTPOperation_copy.cpp).
    KSResultCode::Value sendBetweenServers(const QByteArray& sourceName, const QByteArray& partName, const QString& shown,
                           std::optional<qint64> expected);
    // The sending (or receiving) control connection is closed and replaced by a fresh one of
    // its pool, in the folder it was in: after a failure its state is not known.
    bool replaceControlConnection(bool sending);
    // DELE of a temporary name on the receiving server, its answer not examined.
    void removeQuietly(const QByteArray& name);
    // Deletes, on the sending connection, what the copy of rep copied (a move's second half).
    KSResultCode::Value deleteCopiedSource(KSFileRep* rep);
    KSResultCode::Value retrieveInto(const QByteArray& name, int localFD, const QString& shownPath,
                                     std::optional<qint64> expected, KSFileHandle* control);
    KSResultCode::Value storeFrom(const QByteArray& partName, int localFD, const QString& localPath, qint64 size,
                                  KSFileHandle* control);
    // Opens the data connection for a RETR or STOR (passive or active, mode "r" or "w"), sends
    // the command and waits for its preliminary reply; null with the result in *result when the
    // transfer cannot start. shown names the file in messages; unansweredText is the error text
    // when a refusal came without the server's own words.
    std::unique_ptr<KSFTPStreamRecord> openTransferStream(const QByteArray& transferCommand, const char* mode,
                                                          const QString& shown, const QString& unansweredText,
                                                          KSFileHandle* control, KSResultCode::Value* result);
    // Reads the completion reply after the data: Done only for 226 or 250, else the server's
    // words (or a note that it did not confirm) and incompleteText go into the error text.
    KSResultCode::Value confirmTransfer(KSFileHandle* control, const QString& incompleteText);

    // A connection for putting a backup back after a kill, and the commands on it, which the
    // operation's own status word (0 after the kill) would stop.
    std::shared_ptr<KSFileHandle> handleForRepairs();
    const KSFTPReply& repairCommand(const QByteArray& bytes, KSFileHandle* handle);

    struct Backup {
        QByteArray backupName;   // in the host's encoding
        QByteArray originalName; // the same
    };
    QHash<QString, ReplacedEntry> m_replacedEntries; // written on the main thread before the transfer phase
    QHash<QString, Backup> m_backups;                // the worker's
    QByteArray m_leftoverPart; // the temporary name a killed upload may have left, in the host's encoding
    std::atomic<int> m_repairStatus{1};
    bool m_useMacBinary = false; // decided on the main thread before the transfer phase starts
    double m_fileExpectedSize = -1.0; // the download's size for its progress (SIZE, else the listing), -1 unknown

    KSFTPReply m_reply;
    bool m_noRetry = false;
    int m_retryMilliseconds = 3000;
    int m_sendport = -1;
    mutable std::mutex m_dataLock; // the kill closes the data connection from the main thread
    std::shared_ptr<KSFileHandle> m_dataHandle; // ftp_fd: listening, then connected
    std::shared_ptr<KSFileHandle> m_connectingHandle;
    KSFileHandle* m_dataControl = nullptr; // the control connection the active data connection belongs to
    bool m_dataThroughSocks = false;
    bool m_idleTimedOut = false; // the worker's
};
