#pragma once

#include "local/KSLocalFileRep.h"

#include <QDateTime>

// A local directory. It reads itself straight from the disk on the main thread: there is no
// background operation and no process entry for a local listing.
class KSLocalDirRep : public KSLocalFileRep {
public:
    KSLocalDirRep(int fileType, const QString& filename, KSFileSystemRep* fsRep);
    ~KSLocalDirRep() override;

    // Reads the directory unless it is already loaded, deleted or an ancestor of the home
    // directory in home-only mode; answers 1 when it is loaded now.
    int validate() override;
    // The same, telling observers of the result when notify is set; answers whether the
    // status is 1 afterwards.
    bool validate(bool notify);

    using KSFileRep::reloadSelf;
    // Reads the directory: its entries with their attributes, its own attributes and its
    // volume. Status 1 when read, -3 when nothing is at the path any longer (then neither
    // the children nor observers are touched), -2 when it cannot be read, -4 on another
    // failure of the system.
    void reloadSelf(bool notify);

    // Loads the directory first when it is not loaded.
    bool getSizeInfo() override;

    // The modification date the directory had when it was last read; the refresh compares
    // the disk's date with this one (the date shown, modifyDate, is also written by the
    // parent's listing and may be newer than what this directory has read).
    const QDateTime& readModifyDate() const { return m_readModifyDate; }

    // The picture this directory shows as its icon: the path of its child named by the user
    // default "KSDirectoryImageName", or an empty text when it has none. Loading and scaling
    // the picture is the icon server's part.
    QString dirImagePath() const;

private:
    QDateTime m_readModifyDate;
};
