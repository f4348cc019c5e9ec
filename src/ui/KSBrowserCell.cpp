/*
 * Paints one row of a file browser column: the style's background, an icon, the file name
 * shortened to fit, and marks for a row that opens a further column or is being read. paint takes
 * the file from the index through RepRole and asks iconFor and titleFor for the parts, while
 * sizeHint relies on cellHeight. The icon provider is shared by all cells of the process.
 */
#include "ui/KSBrowserCell.h"

#include "model/KSFileRep.h"
#include "ui/KSDirectoryModel.h"
#include "ui/KSIconServer.h"
#include "util/KSStringAdditions.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

// A static inside a function is built at first use, so a provider can be installed at any point of
// the program's start.
KSBrowserCell::IconProvider& installedProvider()
{
    static KSBrowserCell::IconProvider provider;
    return provider;
}

constexpr int kIconSize = 16;
constexpr int kMargin = 3;
constexpr int kBranchWidth = 10;

} // namespace

void KSBrowserCell::setIconProvider(IconProvider provider) { installedProvider() = std::move(provider); }

QIcon KSBrowserCell::iconFor(const KSFileRep& rep)
{
    // An installed provider decides alone: even a null icon from it is returned as it is.
    if (const IconProvider& provider = installedProvider())
        return provider(rep);
    QStyle* style = QApplication::style();
    if (!style)
        return {};
    // Fetched from the style once, at the first call that gets this far, and reused for later
    // rows.
    static const QIcon folder = style->standardIcon(QStyle::SP_DirIcon);
    static const QIcon file = style->standardIcon(QStyle::SP_FileIcon);
    static const QIcon link = style->standardIcon(QStyle::SP_FileLinkIcon);
    // A directory marked as a package is treated like a file, so its extension can choose the
    // icon.
    const bool folderLike = rep.isDirectory() && rep.filePackage() != 1;
    if (!folderLike) {
        const QString name = rep.filename();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Leaves out ".profile" (dot at 0) and "name." (nothing after the dot).
        if (dot > 0 && dot < name.size() - 1) {
            const QIcon typed = KSIconServer::imageForExtension(name.mid(dot + 1));
            if (!typed.isNull())
                return typed;
        }
    }
    const QIcon named = KSIconServer::namedImage(KSFileRep::iconNameForType(rep.fileType()));
    if (!named.isNull())
        return named;
    if (folderLike)
        return folder;
    return rep.isLink() ? link : file;
}

KSBrowserCell::KSBrowserCell(QObject* parent) : QStyledItemDelegate(parent) {}

QString KSBrowserCell::titleFor(const QString& name, int columnWidth, const QFontMetrics& metrics)
{
    // In a column of 200 pixels this leaves 200 - 39 = 161, while the text rectangle in paint is
    // 164 wide. Change the two together, or names may be cut off at the edge.
    const qreal room = columnWidth - 20 - kIconSize - kMargin;
    if (metrics.horizontalAdvance(name) <= room)
        return name;
    return KSStringAdditions::reduceToLength(name, room,
                                             [&metrics](const QString& text) { return metrics.horizontalAdvance(text); });
}

int KSBrowserCell::cellHeight(const QFontMetrics& metrics)
{
    // The icon sets a minimum of 18 pixels: text 11 high needs only 15, so the row is still 18.
    return std::max(metrics.boundingRect(QStringLiteral("BBB")).height() + 4, kIconSize + 2);
}

QSize KSBrowserCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), cellHeight(option.fontMetrics));
}

void KSBrowserCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const KSFileRepPtr rep = index.data(KSDirectoryModel::RepRole).value<KSFileRepPtr>();
    if (!rep)
        return;
    QStyleOptionViewItem opt = option;
    // Fills in text and icon from the model, so both must be cleared after it, or the style would
    // draw them under ours.
    initStyleOption(&opt, index);
    // The row's background and selection as the style draws them, without its text.
    opt.text.clear();
    opt.icon = QIcon();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    // Paired with the restore at the end, so pen, font and antialiasing do not carry over to the
    // next row.
    painter->save();
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor textColor = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);

    const QRect iconRect(rect.left() + kMargin, rect.top() + (rect.height() - kIconSize) / 2, kIconSize, kIconSize);
    iconFor(*rep).paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

    // QRect::right() is the last pixel inside the rectangle, hence the + 1.
    const int textLeft = iconRect.right() + 1 + kMargin;
    const QRect textRect(textLeft, rect.top(), rect.right() - kBranchWidth - kMargin - textLeft, rect.height());
    painter->setPen(textColor);
    painter->setFont(option.font);
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      titleFor(rep->filename(), rect.width(), option.fontMetrics));

    if (!KSDirectoryModel::isLeaf(*rep)) {
        // The branch mark: a small triangle pointing to the next column.
        const int cx = rect.right() - kMargin - kBranchWidth / 2;
        const int cy = rect.center().y();
        QPainterPath mark;
        mark.moveTo(cx - 2, cy - 4);
        mark.lineTo(cx + 3, cy);
        mark.lineTo(cx - 2, cy + 4);
        mark.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(mark, textColor);
    }
    if (rep->repStatus() == 17) {
        // A directory being read: a quarter arc that turns with the rep's animation state.
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(textColor, 1.5));
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. State 0
        // starts at the top, state 1 at three o'clock, so each step turns the arc a quarter
        // clockwise.
        painter->drawArc(iconRect.adjusted(2, 2, -2, -2), 90 * 16 - rep->animationState() * 90 * 16, 270 * 16);
    }
    painter->restore();
}
