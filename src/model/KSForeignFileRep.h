#pragma once

#include "model/KSFileRep.h"

// A file named by a bare local path from outside any browsed file system (dropped from
// another application). It is its own parent, is never loaded and is always readable.
class KSForeignFileRep : public KSFileRep {
public:
    KSForeignFileRep(int fileType, const QString& filename, KSFileSystemRep* fsRep);

    // Named by the path's last component.
    static std::shared_ptr<KSForeignFileRep> newWithPath(const QString& path);

    QString fullPath() const override { return m_fullPath; }
    void setFullPath(const QString& path) { m_fullPath = path; }
    bool isReadable() const override { return true; }
    int validate() override { return 1; }

private:
    QString m_fullPath;
};
