/*
 * Lets a group of selected reps stand in wherever one rep is expected. Questions about the group
 * are folded from the answers of the selected reps, while actions are passed on to each of them in
 * list order. The selection has no place of its own in the tree, so its parent and state come from
 * the first selected rep. Opening works in two steps: the openable reps are gathered into a second
 * list, then the selection itself is handed to the document monitor.
 */
#include "model/KSMultipleRep.h"

#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFileSystemRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSStringAdditions.h"

#include <algorithm>

KSMultipleRep::KSMultipleRep(KSFileSystemRep* fsRep)
    : KSMultipleRep(KSFileType::MultipleSelection, QStringLiteral("Multiple Selection"), fsRep)
{
}

KSMultipleRep::KSMultipleRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
    : KSFileRep(fileType, filename, fsRep)
{
}

std::shared_ptr<KSMultipleRep> KSMultipleRep::newWithReps(const KSFileRepList& reps, KSFileSystemRep* fsRep)
{
    auto selection = std::make_shared<KSMultipleRep>(fsRep);
    // The count is fixed here: a later setSelectedArray() does not rename the selection.
    selection->setFilename(QStringLiteral("%1 items").arg(reps.size()));
    selection->setSelectedArray(reps);
    return selection;
}

KSFileRep* KSMultipleRep::parent() const
{
    if (m_selectedArray.isEmpty())
        return KSFileRep::parent();
    return m_selectedArray.first()->parent();
}

QString KSMultipleRep::fullPath() const
{
    // The path ends in the selection's own name, not in that of a selected rep: three reps under
    // "/tmp" give "/tmp/3 items" with a "/" separator.
    const KSFileRep* up = parent();
    if (m_selectedArray.isEmpty() || !up)
        return filename();
    return KSStringAdditions::stringByAppendingPathComponent(up->fullPath(), filename(), separatorChar());
}

bool KSMultipleRep::isDirectory() const
{
    // One directory is enough here, while the three tests below need every rep to agree. With
    // nothing selected this answers false and those answer true.
    return std::any_of(m_selectedArray.cbegin(), m_selectedArray.cend(),
                       [](const KSFileRepPtr& rep) { return rep->isDirectory(); });
}

bool KSMultipleRep::isReadable() const
{
    return std::all_of(m_selectedArray.cbegin(), m_selectedArray.cend(),
                       [](const KSFileRepPtr& rep) { return rep->isReadable(); });
}

bool KSMultipleRep::isWritable() const
{
    return std::all_of(m_selectedArray.cbegin(), m_selectedArray.cend(),
                       [](const KSFileRepPtr& rep) { return rep->isWritable(); });
}

bool KSMultipleRep::isOpenable() const
{
    return std::all_of(m_selectedArray.cbegin(), m_selectedArray.cend(),
                       [](const KSFileRepPtr& rep) { return rep->isOpenable(); });
}

int KSMultipleRep::validate()
{
    // The loop runs over a copy of the list, so it stays valid if a call replaces m_selectedArray
    // meanwhile. The other loops that act on the reps do the same.
    const KSFileRepList selected = m_selectedArray;
    for (const KSFileRepPtr& rep : selected)
        rep->validate();
    return 1;
}

bool KSMultipleRep::getSizeInfo()
{
    bool started = false;
    const KSFileRepList selected = m_selectedArray;
    // The call stands before the "||" on purpose: the other way round, the first true answer would
    // keep the remaining reps from being sized.
    for (const KSFileRepPtr& rep : selected)
        started = rep->getSizeInfo() || started;
    return started;
}

void KSMultipleRep::deleteSelf()
{
    const KSFileRepList selected = m_selectedArray;
    for (const KSFileRepPtr& rep : selected)
        rep->deleteSelf();
}

void KSMultipleRep::invalidateStatus()
{
    const KSFileRepList selected = m_selectedArray;
    // The reps are marked directly because the selection's own recursiveStatus() does nothing.
    for (const KSFileRepPtr& rep : selected)
        rep->recursiveStatus(KSRepStatus::Stale, false, true);
}

QStringList KSMultipleRep::fileNameArray() const
{
    QStringList names;
    names.reserve(m_selectedArray.size());
    for (const KSFileRepPtr& rep : m_selectedArray)
        names.append(rep->opfilename());
    return names;
}

QStringList KSMultipleRep::duplicateNameList() const
{
    QStringList names;
    for (const KSFileRepPtr& rep : m_selectedArray)
        names += rep->duplicateNameList();
    return names;
}

QString KSMultipleRep::sizeString()
{
    double total = 0;
    for (const KSFileRepPtr& rep : std::as_const(m_selectedArray)) {
        // A negative size means unknown and spoils the whole sum: sizes 100, -1 and 50 stop at the
        // second rep and store -1, not 100.
        if (rep->fSize() < 0) {
            total = -1;
            break;
        }
        total += rep->fSize();
    }
    setFSize(total);
    if (total < 0)
        return QString();
    return KSFileRep::sizeString();
}

QString KSMultipleRep::directorySizeString(double size) const
{
    const unsigned blockSize = fsRep() ? fsRep()->dirBlockSize() : 1024u;
    // The limit is compared with the block count, not with bytes: 204800 blocks of 512 bytes
    // become 0.5 * 200 = "100.000MB", while 300 such blocks stay below it and give "150.0KB".
    if (size > 100000.0) {
        const float megabytes = (float(blockSize) / 1024.0f) * (float(size) / 1024.0f);
        return QString::asprintf("%5.3fMB", double(megabytes));
    }
    const double kilobytes = blockSize == 1024u ? size : size * double(blockSize) / 1024.0;
    return QString::asprintf("%5.1fKB", kilobytes);
}

QVariantMap KSMultipleRep::stateDict() const
{
    if (!m_selectedArray.isEmpty())
        return m_selectedArray.first()->stateDict();
    if (const KSFileRep* up = parent())
        return up->stateDict();
    return {};
}

bool KSMultipleRep::openDocument()
{
    KSFileRepList openable;
    for (const KSFileRepPtr& rep : std::as_const(m_selectedArray)) {
        if (rep->isOpenable())
            openable.append(rep);
    }
    // An empty selection ends here too, with the same alert.
    if (openable.isEmpty()) {
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("None of the selected documents can be opened"));
        return false;
    }
    if (openable.size() < m_selectedArray.size()) {
        const QString answer =
            KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Some of the selected documents cannot be opened"),
                              {QStringLiteral("Cancel"), QStringLiteral("Open the others")});
        // Any answer but this exact title counts as a cancel, and m_filesToOpen keeps its earlier
        // content.
        if (answer != QStringLiteral("Open the others"))
            return false;
    }
    // Set before the call, since the monitor is handed only this rep and not the list.
    m_filesToOpen = openable;
    const bool monitor = fsRep() ? fsRep()->monitoresDocs() : true;
    return KSDocumentMonitorInterface::shared().openNewDocument(sharedAs<KSFileRep>(), monitor);
}
