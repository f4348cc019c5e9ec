#pragma once

#include "engine/KSConnection.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <unordered_map>

class KSFileRep;
class KSLocalFileManager;
class KSLocalFileSystemRep;

// The operation object of the local disks. Its launchers make one operation for a key and
// start it in the background; the worker copies, moves, links, deletes, renames, creates,
// re-permissions, re-groups, sizes, duplicates, compresses and decompresses local entries
// and collects the texts of the failures.
//
// Paths are always the bytes the disk holds, never QFile::encodeName() of the text (that
// would turn bytes that are not UTF-8 into "?" and reach another file). An existing entry a
// copy, move or link replaces is first renamed to a free backup name ("name.ksbackup",
// then "_" appended) without ever replacing anything, and renamed back when the item fails,
// so a failed overwrite loses no data.
//
// The worker checks connStatus before each item (and between the entries of a recursive
// permission change or size count): a kill from the process panel ends the operation there
// with result 4.
class KSLocalConnection : public KSConnection {
public:
    KSLocalConnection(const QString& key, KSFileSystemRep* connectionObject);
    ~KSLocalConnection() override;

    // --- Launchers (main thread): 1 when the operation was started, 0 when nothing was ---
    static std::shared_ptr<KSLocalConnection> newConnectionForKey(const QString& key, int op, KSFileRep* target,
                                                                   KSFileRep* source, KSFileSystemRep* fs);
    static int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key, KSFileSystemRep* fs);
    static int localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key, KSFileSystemRep* fs);
    static int changeName(KSFileRep* rep, const QString& newName, const QString& key, KSFileSystemRep* fs);
    static int setGroup(const QString& group, KSFileRep* rep, const QString& key, KSFileSystemRep* fs);
    static int setPerms(int mode, KSFileRep* rep, bool recursive, int changedFlag, bool directories, bool files,
                        const QString& key, KSFileSystemRep* fs);
    static int getSizeInfoFor(KSFileRep* rep, const QString& key, KSFileSystemRep* fs);

    // --- The worker ---------------------------------------------------------------------
    // Runs the operation; when errors were collected, hands back their text (UTF-8 bytes).
    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override;
    int executeFileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key);
    void execPerms(KSFileRep* rep);
    void getSize();
    // Hands the size measured by getSize() to its rep, on the main thread.
    void threadCommandFinished() override;
    // The first of path.ksbackup, path.ksbackup_, path.ksbackup__ ... that names no entry.
    static QByteArray backupPathForPath(const QByteArray& path);
    // The error handler of the file operations: appends "<what> <path>\n<system text>\n"
    // to the error text and marks the current item failed. Answers true: carry on.
    bool shouldProceedAfterError(const QString& what, const QByteArray& path, int error);

    // Creates an empty file that must not exist yet (O_CREAT|O_EXCL): of two creations of
    // the same name at once exactly one succeeds. errno tells why on failure.
    static bool createEmptyFileAtPath(const QByteArray& path);

    // The bytes of a rep's full path.
    static QByteArray nativePathOf(const KSFileRep* rep);
    // The path of a rep the operation works on, as it was when the operation started: the
    // main thread may replace a directory's children (and so clear their parent pointers)
    // while the worker runs, so the worker never walks the tree itself.
    QByteArray pathOf(const KSFileRep* rep) const;
    // Records the paths of the target, the source and every item; main thread, before start.
    void capturePaths();

    int opTag() const { return m_opTag; }
    void setOpTag(int tag) { m_opTag = tag; }
    int returnValue() const { return m_returnValue; }
    void setReturnValue(int value) { m_returnValue = value; }
    const QString& newName() const { return m_newName; }
    void setNewName(const QString& name) { m_newName = name; }

private:
    // The total getSize() measured, kept until the main thread hands it to the rep; a rep
    // is never changed from the worker.
    double m_measuredSize = -1;

    static int start(const std::shared_ptr<KSLocalConnection>& connection, const QString& key);
    void appendSystemError(int error);
    void renameItem(KSFileRep* item);
    void transferItem(int op, KSFileRep* item, KSFileRep* target);
    void changeGroup(KSFileRep* item);
    void duplicateItem(KSFileRep* item);
    void compressItem(KSFileRep* item);
    void decompressItem(KSFileRep* item);
    bool stopped() const { return m_connStatus.load() == 0; }

    int m_opTag = 1;
    int m_returnValue = 1;
    int m_needExec = 0;
    QString m_newName;
    std::unique_ptr<KSLocalFileManager> m_fileManager;
    std::unordered_map<const KSFileRep*, QByteArray> m_capturedPaths;
};
