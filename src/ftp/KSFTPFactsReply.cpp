#include "ftp/KSFTPFactsReply.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <algorithm>

namespace {

bool allDigits(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text after "213 ", without the line end and surrounding blanks.
QByteArray argumentOf(const QByteArray& line) { return line.mid(4).trimmed(); }

} // namespace

std::optional<qint64> KSFTPFactsReply::size(const QByteArray& line)
{
    const QByteArray text = argumentOf(line);
    if (!allDigits(text))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

std::optional<QDateTime> KSFTPFactsReply::modificationTime(const QByteArray& line)
{
    const QByteArray text = argumentOf(line);
    const QByteArray whole = text.left(14);
    const QByteArray rest = text.mid(14);
    if (whole.size() != 14 || !allDigits(whole))
        return std::nullopt;
    if (!rest.isEmpty() && !(rest.startsWith('.') && (rest.size() == 1 || allDigits(rest.mid(1)))))
        return std::nullopt;
    // Date and time apart, so that no local clock (and no gap of its summer time) takes part.
    const QDate day(whole.left(4).toInt(), whole.mid(4, 2).toInt(), whole.mid(6, 2).toInt());
    const QTime time(whole.mid(8, 2).toInt(), whole.mid(10, 2).toInt(), whole.mid(12, 2).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, QTimeZone::utc());
}
