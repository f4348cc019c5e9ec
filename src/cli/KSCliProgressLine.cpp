/*
 * Turns byte counts and times into a one-line display that is redrawn in place. An update stores
 * its figures and feeds the rate meter, and draws only when enough time has passed since the last
 * drawing. The meter keeps a short sliding window for the current rate and the very first sample
 * for the average, which finish() shows in the closing line.
 */
#include "KSCliProgressLine.h"

#include <algorithm>

QString KSCliProgressFormatter::size(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(std::max<qint64>(bytes, 0));
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = double(bytes) / 1024.0;
    // For 1536 bytes the value is 1.5 and the unit stays 0: "1.5 KiB". The bound on unit keeps the
    // index inside the table, so the largest values stay in EiB.
    int unit = 0;
    // 1023.96 KiB would show as "1024.0 KiB": the next unit takes it.
    while (value >= 1023.95 && unit + 1 < int(std::size(units))) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 1), QString::fromLatin1(units[unit]));
}

QString KSCliProgressFormatter::rate(double bytesPerSecond)
{
    // Converting a double beyond the qint64 range is undefined; 9.0e18 lies just below 2^63.
    const double clamped = std::clamp(bytesPerSecond, 0.0, 9.0e18);
    return size(qint64(clamped)) + QStringLiteral("/s");
}

int KSCliProgressFormatter::percent(qint64 done, qint64 total)
{
    if (total <= 0)
        return 100;
    if (done <= 0)
        return 0;
    if (done >= total)
        return 100;
    // done * 100 overflows for totals beyond 2^56: divide first there.
    const qint64 whole = total > (qint64(1) << 56) ? done / (total / 100) : done * 100 / total;
    // Dividing first rounds total / 100 down, so the quotient can reach 100 before the last byte;
    // the cap keeps 100 for a complete transfer.
    return int(std::min<qint64>(whole, 99));
}

QString KSCliProgressFormatter::line(const Figures& figures)
{
    QString text;
    if (figures.total) {
        const int done = percent(figures.done, *figures.total);
        // At 50 percent, 50 * 24 / 100 gives 12 "=" and the ">" goes to index 12. At 100 percent
        // the bar is full and has no cell left for a head.
        const int filled = done * kBarWidth / 100;
        QString bar(kBarWidth, QLatin1Char(' '));
        for (int i = 0; i < filled; ++i)
            bar[i] = QLatin1Char('=');
        if (filled < kBarWidth && done > 0)
            bar[filled] = QLatin1Char('>');
        text = QStringLiteral("%1% [%2] %3 / %4")
                   .arg(QString::number(done).rightJustified(3), bar, size(figures.done).rightJustified(10),
                        size(*figures.total));
    } else {
        text = size(figures.done).rightJustified(10);
    }
    if (figures.bytesPerSecond)
        text += QStringLiteral("  ") + rate(*figures.bytesPerSecond).rightJustified(12);
    return text;
}

void KSCliRateMeter::sample(qint64 done, qint64 milliseconds)
{
    if (!m_first)
        m_first = std::make_pair(milliseconds, done);
    // With samples at 0, 1000, 3000 and 4000 ms the limit is 1000, so the one at 0 goes and the
    // rest span exactly 3000 ms. Two samples always remain, enough for a rate after a long pause.
    m_samples.emplace_back(milliseconds, done);
    // Keep one sample older than the window, so that the window is always spanned.
    while (m_samples.size() > 2 && m_samples[1].first <= milliseconds - kWindowMilliseconds)
        m_samples.pop_front();
}

namespace {
std::optional<double> rateBetween(const std::pair<qint64, qint64>& from, const std::pair<qint64, qint64>& to)
{
    const qint64 span = to.first - from.first;
    // This also keeps the division below away from a zero or negative span.
    if (span < 200)
        return std::nullopt;
    return double(std::max<qint64>(to.second - from.second, 0)) * 1000.0 / double(span);
}
} // namespace

std::optional<double> KSCliRateMeter::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return std::nullopt;
    return rateBetween(m_samples.front(), m_samples.back());
}

std::optional<double> KSCliRateMeter::averageBytesPerSecond() const
{
    if (!m_first || m_samples.empty())
        return std::nullopt;
    return rateBetween(*m_first, m_samples.back());
}

void KSCliProgressLine::update(qint64 done, std::optional<qint64> total, qint64 milliseconds)
{
    if (!m_out || m_finished)
        return;
    m_done = done;
    m_total = total;
    m_lastMilliseconds = milliseconds;
    m_meter.sample(done, milliseconds);
    if (m_lastDraw && milliseconds - *m_lastDraw < kRedrawMilliseconds)
        return;
    m_lastDraw = milliseconds;
    draw(KSCliProgressFormatter::line({done, total, m_meter.bytesPerSecond()}));
}

void KSCliProgressLine::finish(qint64 milliseconds)
{
    if (!m_out || m_finished)
        return;
    // Set before the early return, so that the destructor's call after an explicit finish() does
    // nothing.
    m_finished = true;
    if (!m_lastDraw)
        return; // no line was started
    // m_done may be newer than the last drawing, since update() stores it even when it skips the
    // redraw. The maximum keeps sample times from running backwards.
    m_meter.sample(m_done, std::max(milliseconds, m_lastMilliseconds));
    draw(KSCliProgressFormatter::line({m_done, m_total, m_meter.averageBytesPerSecond()}));
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void KSCliProgressLine::draw(const QString& text)
{
    // "\r" and the new text over the old: every field has a fixed width, and the rate, once
    // shown, stays, so a line never gets shorter than the one it covers.
    const QByteArray bytes = (QLatin1Char('\r') + text).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
    ++m_redraws;
}
