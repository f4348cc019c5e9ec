#pragma once

#include "model/KSGenericRep.h"

#include <QString>

#include <cstdint>

// The volume information of one volume (a local drive or mount point, a shell host's mount,
// an FTP server): free blocks and block size, loaded in the background (operation 9) and
// shown as the status-line text. Status -1 stale, 9 a query runs, 1 current. The back-ends
// subclass it for their way of asking.
class KSFSInfo : public KSGenericRep {
public:
    explicit KSFSInfo(KSFileRep* srcRep);
    ~KSFSInfo() override;

    // A new object with status -1 for the volume's top directory.
    static KSFSInfoPtr newWithSourceRep(KSFileRep* srcRep);

    void setBlockSize(uint32_t blockSize, uint32_t availBlocks, uint32_t fileSystemID);

    // Starts a query when stale; answers 0 only when the process panel refused one.
    virtual int validate();
    // "%.2f KB available on %@" / "%.2f MB available on %@"; empty while a query runs or
    // after one could not start; null without a block size. A stale volume starts its
    // query first (the back-ends decide whether it runs in the background).
    virtual QString availSpace();
    QString fullPath() const override { return QString(); }

    uint32_t blockSize() const { return m_blockSize; }
    void setBlockSize(uint32_t size) { m_blockSize = size; }
    uint32_t availBlocks() const { return m_availBlocks; }
    void setAvailBlocks(uint32_t blocks) { m_availBlocks = blocks; }
    uint32_t fileSystemID() const { return m_fileSystemID; }
    void setFileSystemID(uint32_t id) { m_fileSystemID = id; }
    // Not owned; cleared when the rep goes away.
    KSFileRep* srcRep() const { return m_srcRep; }
    void setSrcRep(KSFileRep* rep) { m_srcRep = rep; }
    const QString& fsName() const { return m_fsName; }
    void setFsName(const QString& name) { m_fsName = name; }

    // "KS_%d_%d" with 9 and the file system's identity number: the volume-information
    // notification a file system observes.
    static QString volumeNotificationName(const KSFileSystemRep* fsRep);

private:
    uint32_t m_blockSize = 1024;
    uint32_t m_availBlocks = 0;
    uint32_t m_fileSystemID = 0;
    KSFileRep* m_srcRep;
    QString m_fsName;
};
