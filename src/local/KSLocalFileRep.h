#pragma once

#include "model/KSFileRep.h"

#include <QByteArray>
#include <QStringList>

// A file, link or special file of the local disks (and, through KSLocalDirRep, every local
// directory). Names are kept exactly as the disk spells them: two files may differ only in
// case. A name whose bytes are not UTF-8 is carried as described in KSLocalFileName, so
// nativeName() and nativePath() always give the bytes the system calls need.
class KSLocalFileRep : public KSFileRep {
public:
    KSLocalFileRep(int fileType, const QString& filename, KSFileSystemRep* fsRep);
    ~KSLocalFileRep() override;

    // A new stale rep of the local class for the type: a directory rep for directory kinds.
    static KSFileRepPtr newLocalRep(int fileType, const QString& filename, KSFileSystemRep* fsRep);
    KSFileRepPtr newRepOfSameClass(int fileType, const QString& filename) const override;

    bool isLocal() const override { return true; }
    bool isLoadable() const override { return true; }
    // The system's own access tests on the path (for the effective user), not the mode bits.
    bool isReadable() const override;
    bool isWritable() const override;

    // Hands the document to the desktop (KSDocumentOpener): a folder is opened, a program
    // (an executable ELF file or "#!" script) is started, any other document opens in the
    // desktop's application for it, else in the KSAppForHiddenFiles application. Answers
    // whether it was handed over.
    bool openDocument() override;

    // The name and the full path as the bytes the file system holds.
    QByteArray nativeName() const;
    QByteArray nativePath() const;

    using KSFileRep::duplicateName;
    // "CopyOf%@" applied again and again until the result is none of the names.
    QString duplicateName(const QStringList& existingNames) const;
};
