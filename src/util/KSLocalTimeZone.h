#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

// Conversions between local wall time and instants without asking the C library for every
// date. A local QDateTime costs an mktime() or a localtime() with tzset() on each
// construction and each comparison, and with TZ unset glibc then looks at /etc/localtime
// again every time: reading a large listing or folder did that once per entry.
//
// The zone's offset is learnt once per day of wall time (or of UTC time) and kept per
// thread. A day near a change of offset (the daylight-saving changes, a change of the
// zone's rules) is never cached: those dates take Qt's own conversion, so every result is
// exactly what a local QDateTime gives. The cache starts again when the zone itself changes
// (TZ, or what /etc/localtime is), which is looked at no more than every few seconds.
//
// Instants come back as UTC QDateTimes: compact, and compared without any conversion.
class KSLocalTimeZone
{
public:
    // The instant QDateTime(date, time) (local time) stands for, as a UTC date; invalid for
    // an invalid date or time. A wall time inside the gap of a daylight-saving change is
    // moved past the gap, as Qt moves it.
    static QDateTime instantForLocal(QDate date, QTime time);

    // The local date and time of that instant: the same, except inside such a gap.
    static void normalizeLocal(QDate* date, QTime* time);

    // The local zone's offset from UTC, in seconds, at an instant.
    static int offsetFromUtc(qint64 msecsSinceEpoch);

    // The instant as a local date and time for showing it (an OffsetFromUTC QDateTime with
    // the local offset of that moment); invalid stays invalid.
    static QDateTime toLocal(const QDateTime& instant);

    // Look at the zone now instead of at the next periodic look (every few seconds): after a
    // change of TZ or of /etc/localtime what was learnt is forgotten.
    static void noticeZoneChange();

    // What this thread learnt: (wall-time days cached, conversions that took Qt's path).
    // For benchmarks and tests.
    static std::pair<int, qint64> statistics();

private:
    static std::optional<int> cachedLocalOffset(qint64 wallDay);
};
