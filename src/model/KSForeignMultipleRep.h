#pragma once

#include "model/KSMultipleRep.h"

// Several dropped local paths, one foreign rep each. Named "ForeignFiles", its own parent,
// with the directory of the first path as its path.
class KSForeignMultipleRep : public KSMultipleRep {
public:
    explicit KSForeignMultipleRep(KSFileSystemRep* fsRep);

    static std::shared_ptr<KSForeignMultipleRep> newWithPaths(const QStringList& paths);

    KSFileRep* parent() const override { return const_cast<KSForeignMultipleRep*>(this); }
    QString fullPath() const override { return m_fullPath; }
    void setFullPath(const QString& path) { m_fullPath = path; }

private:
    QString m_fullPath;
};
