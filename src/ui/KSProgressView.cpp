/*
 * Keeps a ratio and a byte total and paints them as a filled bar with tick marks and two byte
 * counts. setPercentage stores the values and asks for a repaint; paintEvent then reads them,
 * taking its numbers from bytesDone and bytesRemaining.
 */
#include "ui/KSProgressView.h"

#include "util/KSCheckedInteger.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <cmath>

namespace {
// The numbers sit this far in from the left, right and bottom edges.
constexpr int NumberInset = 6;
// Ten parts need nine marks, at 10% to 90%; the ends get none.
constexpr int TickCount = 10;
} // namespace

KSProgressView::KSProgressView(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void KSProgressView::setPercentage(int percent, double total)
{
    // 25 becomes 0.25, while 0 and -1 become 0.0 and -1.0.
    const double ratio = percent > 0 ? percent / 100.0 : double(percent);
    // The same values again cause no repaint.
    if (ratio == m_ratio && total == m_total)
        return;
    m_ratio = ratio;
    m_total = total;
    update();
}

qint64 KSProgressView::bytesDone() const
{
    if (m_total <= 0 || !showsProgress())
        return 0;
    // With a total of 2000 and a ratio of 0.25 this gives 500, and bytesRemaining gives 1500. A
    // product that does not convert counts as 0.
    return KSCheckedInteger::fromDouble(m_total * std::max(0.0, m_ratio)).value_or(0);
}

qint64 KSProgressView::bytesRemaining() const
{
    if (m_total <= 0 || !showsProgress())
        return 0;
    const std::optional<qint64> total = KSCheckedInteger::fromDouble(m_total);
    return total ? *total - bytesDone() : 0;
}

QSize KSProgressView::sizeHint() const { return QSize(260, 24); }

void KSProgressView::paintEvent(QPaintEvent*)
{
    if (!showsProgress())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    painter.setPen(colours.color(QPalette::Mid));
    painter.setBrush(colours.color(QPalette::Base));
    painter.drawRoundedRect(frame, 3, 3);

    // Only the bar's width is limited to the frame; m_ratio itself stays unclamped.
    const double filled = std::clamp(m_ratio, 0.0, 1.0);
    if (filled > 0) {
        QRectF bar = frame.adjusted(1, 1, -1, -1);
        bar.setWidth(bar.width() * filled);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.color(QPalette::Highlight));
        painter.drawRoundedRect(bar, 2, 2);
    }

    painter.setPen(colours.color(QPalette::Mid));
    for (int tick = 1; tick < TickCount; ++tick) {
        const double x = frame.left() + frame.width() * tick / TickCount;
        painter.drawLine(QPointF(x, frame.bottom() - 4), QPointF(x, frame.bottom()));
    }

    if (m_total > 0) {
        painter.setPen(colours.color(QPalette::Text));
        const QFontMetrics metrics(font());
        const int baseline = height() - NumberInset;
        painter.drawText(QPoint(NumberInset, baseline), QString::number(bytesDone()));
        const QString remaining = QString::number(bytesRemaining());
        // The text's width is subtracted so that the number ends at the right inset.
        painter.drawText(QPoint(width() - NumberInset - metrics.horizontalAdvance(remaining), baseline), remaining);
    }
}
