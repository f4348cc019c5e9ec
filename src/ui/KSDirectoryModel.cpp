#include "ui/KSDirectoryModel.h"

#include "model/KSFileRep.h"

#include <algorithm>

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
    if (m_rowIndex.isEmpty() && !m_reps.isEmpty()) {
        m_rowIndex.reserve(m_reps.size());
        for (int row = 0; row < m_reps.size(); ++row)
            m_rowIndex.insert(m_reps.at(row).get(), row);
    }
    return m_rowIndex.value(rep, -1);
}

bool KSDirectoryModel::isLeaf(const KSFileRep& rep)
{
    if (rep.filePackage() == 1)
        return true;
    return !rep.isDirectory();
}

void KSDirectoryModel::sortReps(KSFileRepList& reps, int sortTag)
{
    switch (sortTag) {
    case ByName:
        std::sort(reps.begin(), reps.end(), [](const KSFileRepPtr& a, const KSFileRepPtr& b) {
            const bool aHidden = a->filename().startsWith(QLatin1Char('.'));
            const bool bHidden = b->filename().startsWith(QLatin1Char('.'));
            if (aHidden != bHidden)
                return bHidden;
            const int order = a->filename().compare(b->filename(), Qt::CaseInsensitive);
            // Names equal but for case (two local files may differ only in case) keep one
            // fixed order, so that a sort is the same every time.
            return order != 0 ? order < 0 : a->filename() < b->filename();
        });
        break;
    case ByDate:
        std::stable_sort(reps.begin(), reps.end(), [](const KSFileRepPtr& a, const KSFileRepPtr& b) {
            return a->modifyDate() > b->modifyDate();
        });
        break;
    case BySize:
        // Directories after files; among files the largest first. The comparison must be a
        // strict weak order for std::sort, so directories compare equal to each other and
        // keep their table order (stable sort).
        std::stable_sort(reps.begin(), reps.end(), [](const KSFileRepPtr& a, const KSFileRepPtr& b) {
            const bool aDir = a->isDirectory();
            const bool bDir = b->isDirectory();
            if (aDir != bDir)
                return bDir;
            if (aDir)
                return false;
            return a->fSize() > b->fSize();
        });
        break;
    default:
        break;
    }
}
