/*
 * Builds the tree of planned transfer items by adding and removing shared child pointers, and
 * describes an item through the rep it holds.
 */
#include "engine/KSFileTransfer.h"

#include "model/KSFileRep.h"
#include "util/KSLog.h"

KSFileTransfer::KSFileTransfer(KSFileRepPtr rep) : m_fileRep(std::move(rep)) {}

KSFileTransferPtr KSFileTransfer::newWithRep(KSFileRepPtr rep) { return std::make_shared<KSFileTransfer>(std::move(rep)); }

void KSFileTransfer::addTransferObject(const KSFileTransferPtr& item)
{
    if (!item) {
        KSLog::line(KSLog::Always, "KSFileTransfer", "addTransferObject", QStringLiteral("NO TRANSFER ERROR"));
        return;
    }
    m_transferObjects.append(item);
}

void KSFileTransfer::removeTransferObject(const KSFileTransfer* item)
{
    if (!item) {
        KSLog::line(KSLog::Always, "KSFileTransfer", "removeTransferObject", QStringLiteral("NO TRANSFER ERROR"));
        return;
    }
    // Matches by address, and each entry holding that item goes. The list may own the last
    // reference, so the item can be destroyed here.
    m_transferObjects.removeIf([item](const KSFileTransferPtr& child) { return child.get() == item; });
}

QString KSFileTransfer::description() const { return m_fileRep ? m_fileRep->description() : QString(); }
