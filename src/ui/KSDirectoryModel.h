#pragma once

#include "model/KSModelTypes.h"

#include <QAbstractListModel>
#include <QHash>

// The rows of one browser column: a directory's children in the column's sort order. The
// model holds the reps (so a row never outlives its rep) and answers them by row; the
// column's delegate draws them. Sorting is done here on a plain list, so a directory of
// 100,000 entries is ordered in one pass of std::sort and handed to the view in one reset.
class KSDirectoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RepRole = Qt::UserRole + 1, // the KSFileRepPtr of the row
        LeafRole,                   // true: no branch mark (a file, or a package shown as one)
    };

    // The sort orders of a column (the stored sort tags keep these numbers).
    enum SortTag { ByName = 0, ByDate = 1, BySize = 2 };

    explicit KSDirectoryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces every row with the children of dir in the order of the tag (any other tag:
    // the order of the directory's table). Entries without a name are left out.
    void loadChildren(const KSFileRep& dir, int sortTag);
    void clear();

    const KSFileRepPtr& repAt(int row) const;
    // The row showing the rep, or -1. Small lists are searched; a long one builds an index
    // on the first lookup after a load (re-selecting many rows of a long list).
    int rowOfRep(const KSFileRep* rep) const;
    // Rows searched one by one at most; also used by a caller that looks up few reps.
    static constexpr int kScanLimit = 2000;
    // Searches the rows for a rep without building the index.
    int scanForRep(const KSFileRep* rep) const;
    const KSFileRepList& reps() const { return m_reps; }

    // Orders reps by a sort tag: 0 by name (names beginning with "." after all others,
    // otherwise without regard to case), 1 newest first, 2 largest first with directories
    // after files. Other tags leave the order alone.
    static void sortReps(KSFileRepList& reps, int sortTag);
    // Whether a row of this rep shows no branch mark.
    static bool isLeaf(const KSFileRep& rep);

private:
    KSFileRepList m_reps;
    // Built on first lookup after a load; rows of reps re-selected after a reload.
    mutable QHash<const KSFileRep*, int> m_rowIndex;
};
