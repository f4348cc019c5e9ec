#include "ui/KSDirectoryModel.h"

#include "model/KSFileRep.h"

#include <algorithm>
#include <limits>
#include <vector>

KSDirectoryModel::KSDirectoryModel(QObject* parent) : QAbstractListModel(parent) {}

int KSDirectoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_reps.size());
}

QVariant KSDirectoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_reps.size())
        return {};
    const KSFileRepPtr& rep = m_reps.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return rep->filename();
    case RepRole:
        return QVariant::fromValue(rep);
    case LeafRole:
        return isLeaf(*rep);
    default:
        return {};
    }
}

Qt::ItemFlags KSDirectoryModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void KSDirectoryModel::loadChildren(const KSFileRep& dir, int sortTag)
{
    KSFileRepList reps;
    reps.reserve(dir.childCount());
    for (auto it = dir.fileDict().cbegin(); it != dir.fileDict().cend(); ++it)
        if (it.value() && !it.value()->filename().isEmpty())
            reps.append(it.value());
    sortReps(reps, sortTag);
    beginResetModel();
    m_reps = std::move(reps);
    m_rowIndex.clear();
    endResetModel();
}

void KSDirectoryModel::clear()
{
    if (m_reps.isEmpty())
        return;
    beginResetModel();
    m_reps.clear();
    m_rowIndex.clear();
    endResetModel();
}

const KSFileRepPtr& KSDirectoryModel::repAt(int row) const
{
    static const KSFileRepPtr none;
    return row >= 0 && row < m_reps.size() ? m_reps.at(row) : none;
}

int KSDirectoryModel::rowOfRep(const KSFileRep* rep) const
{
    if (!rep)
        return -1;
    if (m_rowIndex.isEmpty() && m_reps.size() <= kScanLimit) {
        for (int row = 0; row < m_reps.size(); ++row)
            if (m_reps.at(row).get() == rep)
                return row;
        return -1;
    }
    if (m_rowIndex.isEmpty()) {
        m_rowIndex.reserve(m_reps.size());
        for (int row = 0; row < m_reps.size(); ++row)
            m_rowIndex.insert(m_reps.at(row).get(), row);
    }
    return m_rowIndex.value(rep, -1);
}

int KSDirectoryModel::scanForRep(const KSFileRep* rep) const
{
    for (int row = 0; row < m_reps.size(); ++row)
        if (m_reps.at(row).get() == rep)
            return row;
    return -1;
}

bool KSDirectoryModel::isLeaf(const KSFileRep& rep)
{
    if (rep.filePackage() == 1)
        return true;
    return !rep.isDirectory();
}

namespace {

// One row's sort key, computed once per row rather than once per comparison.
struct SortKey {
    const KSFileRep* rep;
    qsizetype index;
    bool hidden;
    bool directory;
    double size;
    qint64 date;
    // The name folded to one case, made once, so that comparisons are plain ones (every
    // order falls back to the name).
    QString folded;
};

} // namespace

void KSDirectoryModel::sortReps(KSFileRepList& reps, int sortTag)
{
    if (sortTag != ByName && sortTag != ByDate && sortTag != BySize)
        return;
    std::vector<SortKey> keys;
    keys.reserve(size_t(reps.size()));
    for (qsizetype i = 0; i < reps.size(); ++i) {
        const KSFileRep* rep = reps.at(i).get();
        const QString& name = rep->filename();
        // A date's number costs a time-zone lookup: it is only made for the date order.
        const qint64 date = sortTag != ByDate               ? 0
                            : rep->modifyDate().isValid() ? rep->modifyDate().toMSecsSinceEpoch()
                                                          : std::numeric_limits<qint64>::min();
        keys.push_back({rep, i, !name.isEmpty() && name.at(0) == QLatin1Char('.'), rep->isDirectory(), rep->fSize(),
                        date, name.toCaseFolded()});
    }
    // Names equal but for case (two local files may differ only in case) keep one fixed
    // order, so that a sort is the same every time.
    const auto byName = [](const SortKey& a, const SortKey& b) {
        const int order = a.folded.compare(b.folded);
        return order != 0 ? order < 0 : a.rep->filename() < b.rep->filename();
    };
    switch (sortTag) {
    case ByName:
        std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
            if (a.hidden != b.hidden)
                return b.hidden;
            return byName(a, b);
        });
        break;
    case ByDate:
        // The newest first; entries of one date by name, not in the table's hash order.
        std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
            return a.date != b.date ? a.date > b.date : byName(a, b);
        });
        break;
    case BySize:
        // Directories after files; among files the largest first; directories and files of
        // one size by name, not in the table's hash order.
        std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
            if (a.directory != b.directory)
                return b.directory;
            if (!a.directory && a.size != b.size)
                return a.size > b.size;
            return byName(a, b);
        });
        break;
    }
    KSFileRepList sorted;
    sorted.reserve(reps.size());
    for (const SortKey& key : keys)
        sorted.append(std::move(reps[key.index]));
    reps = std::move(sorted);
}
