#pragma once

#include "model/KSFileRep.h"

// A multiple selection treated as one rep: the parent and path base are those of the first
// selected rep, its status is always 1, and most operations go to every selected rep.
class KSMultipleRep : public KSFileRep {
public:
    // Named "Multiple Selection", type 200, nothing selected.
    explicit KSMultipleRep(KSFileSystemRep* fsRep);
    KSMultipleRep(int fileType, const QString& filename, KSFileSystemRep* fsRep);

    // A selection named "%d items".
    static std::shared_ptr<KSMultipleRep> newWithReps(const KSFileRepList& reps, KSFileSystemRep* fsRep);

    const KSFileRepList& selectedArray() const { return m_selectedArray; }
    void setSelectedArray(const KSFileRepList& reps) { m_selectedArray = reps; }
    const KSFileRepList& filesToOpen() const { return m_filesToOpen; }
    void setFilesToOpen(const KSFileRepList& reps) { m_filesToOpen = reps; }

    KSFileRep* parent() const override;
    QString fullPath() const override;
    bool isMultiple() const override { return true; }
    bool isDirectory() const override;
    bool isReadable() const override;
    bool isWritable() const override;
    bool isOpenable() const override;

    int repStatus() const override { return KSRepStatus::Known; }
    void setRepStatus(int) override {}
    void setRepStatus(int, bool) override {}
    void recursiveStatus(int, bool, bool) override {}
    void setUpdated(bool) override {}

    int validate() override;
    // Sizes every selected rep; answers whether any sizing started.
    bool getSizeInfo() override;
    void deleteSelf() override;
    void invalidateStatus() override;

    KSFileRepList fileEnumerator() const override { return m_selectedArray; }
    KSFileRepList assembleFiles() override { return m_selectedArray; }
    QStringList fileNameArray() const override;
    QStringList duplicateNameList() const override;
    int fileCount() const override { return int(m_selectedArray.size()); }

    // The sum of the selected sizes, stored as the selection's size (empty when one is
    // unknown), shown by the base rule.
    QString sizeString() override;
    // The size as a count of the file system's directory blocks.
    QString directorySizeString(double size) const override;

    // The state of the first selected rep, or of the parent when nothing is selected.
    QVariantMap stateDict() const override;

    // Opens the openable selected reps through the document monitor, after asking when
    // some cannot be opened; answers whether the monitor opened them.
    bool openDocument() override;

private:
    KSFileRepList m_selectedArray;
    KSFileRepList m_filesToOpen;
};
