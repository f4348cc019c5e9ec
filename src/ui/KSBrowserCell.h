#pragma once

#include "model/KSModelTypes.h"

#include <QIcon>
#include <QStyledItemDelegate>

#include <functional>

// How one row of a browser column is drawn: the rep's icon, its name shortened to the
// column's width when it does not fit ("…" at the end; the full name stays in the tool
// tip), and a branch mark for rows that lead to another column.
class KSBrowserCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The picture of a rep. The icon server of the windows installs its own; until then a
    // folder or a file picture of the style is drawn.
    using IconProvider = std::function<QIcon(const KSFileRep&)>;
    static void setIconProvider(IconProvider provider);
    static QIcon iconFor(const KSFileRep& rep);

    explicit KSBrowserCell(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The title drawn for a name in a column of the given width: the name shortened to the
    // width minus 20 when it is wider.
    static QString titleFor(const QString& name, int columnWidth, const QFontMetrics& metrics);
    // The row height of a font: what "BBB" needs, and room for a small icon.
    static int cellHeight(const QFontMetrics& metrics);
};
