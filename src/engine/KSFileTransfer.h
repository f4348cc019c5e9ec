#pragma once

#include "model/KSModelTypes.h"

#include <QList>
#include <QString>

#include <memory>

class KSFileTransfer;
using KSFileTransferPtr = std::shared_ptr<KSFileTransfer>;
using KSFileTransferList = QList<KSFileTransferPtr>;

// One item of a planned transfer: a file or directory to move, what has to be done with it
// (copy it, recreate it as a symbolic link, or skip it) and, for a directory, the items of
// its entries. The checking phase of a transfer builds a tree of these; the questions about
// existing names, unreadable files and links set opNeeded; the transfer phase walks the tree.
//
// The item keeps its rep alive: a listing loaded while the transfer runs may replace the
// directory's entries, and the item must not point at a freed rep then.
class KSFileTransfer {
public:
    // The action of one item; the numbers are operation codes.
    enum Action : int {
        CopyItem = 14,
        RecreateLink = 15,
        SkipItem = 43,
    };

    explicit KSFileTransfer(KSFileRepPtr rep);

    // A new item for a rep, to be copied.
    static KSFileTransferPtr newWithRep(KSFileRepPtr rep);

    KSFileRep* fileRep() const { return m_fileRep.get(); }
    const KSFileRepPtr& sharedFileRep() const { return m_fileRep; }
    int opNeeded() const { return m_opNeeded; }
    void setOpNeeded(int action) { m_opNeeded = action; }

    // Adds or removes a child item. A null item is logged ("NO TRANSFER ERROR") and changes
    // nothing.
    void addTransferObject(const KSFileTransferPtr& item);
    void removeTransferObject(const KSFileTransfer* item);
    // The child items (empty when there are none).
    const KSFileTransferList& transferObjects() const { return m_transferObjects; }
    bool hasTransferObjects() const { return !m_transferObjects.isEmpty(); }

    // The rep's description.
    QString description() const;

private:
    KSFileRepPtr m_fileRep;
    int m_opNeeded = CopyItem;
    KSFileTransferList m_transferObjects;
};
