#include "util/KSLocalTimeZone.h"

#include <QMutex>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kJulianDayOfEpoch = 2440588; // 1 January 1970
// Days whose offsets are learnt. Outside these years Qt maps dates onto equivalent years of
// its own choosing; those dates keep Qt's path.
constexpr qint64 kFirstCachedDay = 366;       // 1971-01-02
constexpr qint64 kLastCachedDay = 24836;      // 2037-12-31
constexpr int kIrregular = INT_MIN;
constexpr int kZoneCheckSeconds = 5;
constexpr std::size_t kMaxCachedDays = 1 << 16;
constexpr std::size_t kRecentDays = 512;

qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// What names the local zone: TZ, and the file /etc/localtime is (or points to).
struct ZoneIdentity
{
    QByteArray tz;
    bool tzSet = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 modified = 0;
    off_t size = 0;
    QByteArray linkTarget;

    static ZoneIdentity current()
    {
        ZoneIdentity identity;
        if (const char* tz = std::getenv("TZ")) {
            identity.tzSet = true;
            identity.tz = tz;
        }
        struct stat st {};
        if (::stat("/etc/localtime", &st) == 0) {
            identity.device = st.st_dev;
            identity.inode = st.st_ino;
            identity.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            identity.size = st.st_size;
        }
        char target[512];
        const ssize_t length = ::readlink("/etc/localtime", target, sizeof target);
        if (length > 0)
            identity.linkTarget = QByteArray(target, int(length));
        return identity;
    }

    bool operator==(const ZoneIdentity&) const = default;
};

// The process-wide zone: its identity, a generation number that moves when it changes, and
// when it was last looked at.
class ZoneWatch
{
public:
    static ZoneWatch& shared()
    {
        static ZoneWatch watch;
        return watch;
    }

    quint64 generation()
    {
        // Asked for every date: the coarse clock is read without a system call and is far
        // finer than the seconds between two looks at the zone.
        timespec coarse {};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
        if (qint64(coarse.tv_sec) - m_lastCoarseCheck.load(std::memory_order_relaxed) >= kZoneCheckSeconds) {
            m_lastCoarseCheck.store(qint64(coarse.tv_sec), std::memory_order_relaxed);
            check(now());
        }
        return m_generation.load(std::memory_order_acquire);
    }

    void checkNow()
    {
        m_lastCheck.store(0, std::memory_order_relaxed);
        m_lastCoarseCheck.store(0, std::memory_order_relaxed);
        check(now());
    }

private:
    ZoneWatch()
        : m_identity(ZoneIdentity::current())
    {
        tzset();
        m_lastCheck.store(now(), std::memory_order_relaxed);
    }

    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void check(qint64 now)
    {
        QMutexLocker lock(&m_mutex);
        if (now - m_lastCheck.load(std::memory_order_relaxed) < kZoneCheckSeconds)
            return;
        ZoneIdentity identity = ZoneIdentity::current();
        if (!(identity == m_identity)) {
            m_identity = std::move(identity);
            tzset();
            m_generation.fetch_add(1, std::memory_order_acq_rel);
        }
        m_lastCheck.store(now, std::memory_order_relaxed);
    }

    QMutex m_mutex;
    ZoneIdentity m_identity;
    std::atomic<qint64> m_lastCheck{0};
    std::atomic<qint64> m_lastCoarseCheck{0};
    std::atomic<quint64> m_generation{1};
};

// The C library's offset at an instant. localtime_r() does not look at the zone again (the
// watch calls tzset() when the zone changes).
bool libraryOffset(qint64 secondsSinceEpoch, int* offset)
{
    const time_t seconds = time_t(secondsSinceEpoch);
    struct tm local {};
    if (!localtime_r(&seconds, &local))
        return false;
    *offset = int(local.tm_gmtoff);
    return true;
}

// One offset for every instant in [first, last], sampled each hour; kIrregular when the
// offset changes (or cannot be known) anywhere in it.
int steadyOffset(qint64 first, qint64 last)
{
    int offset = 0;
    if (!libraryOffset(first, &offset))
        return kIrregular;
    for (qint64 seconds = first + 3600; seconds < last + 3600; seconds += 3600) {
        int sample = 0;
        if (!libraryOffset(std::min(seconds, last), &sample) || sample != offset)
            return kIrregular;
    }
    return offset;
}

// Learnt offsets of one thread, by day of wall time and by day of UTC time.
struct ThreadCache
{
    quint64 generation = 0;
    std::unordered_map<qint64, int> wallDays;
    std::unordered_map<qint64, int> utcDays;
    qint64 lastWallDay = LLONG_MIN;
    int lastWallOffset = kIrregular;
    qint64 slowConversions = 0;
    struct RecentDay {
        qint64 day = LLONG_MIN;
        int offset = kIrregular;
    };
    std::array<RecentDay, kRecentDays> recentWallDays {};

    void bringUpToDate()
    {
        const quint64 current = ZoneWatch::shared().generation();
        if (current == generation && wallDays.size() < kMaxCachedDays && utcDays.size() < kMaxCachedDays)
            return;
        generation = current;
        wallDays.clear();
        utcDays.clear();
        recentWallDays.fill(RecentDay());
        lastWallDay = LLONG_MIN;
        lastWallOffset = kIrregular;
    }

    int offsetForWallDay(qint64 day)
    {
        bringUpToDate();
        if (day == lastWallDay)
            return lastWallOffset;
        int offset = kIrregular;
        if (day >= kFirstCachedDay && day <= kLastCachedDay) {
            // The days of one listing are few and repeat: most are found in a small table by
            // the day's low bits before the map is searched.
            RecentDay& recent = recentWallDays[std::size_t(day) % kRecentDays];
            const auto found = recent.day == day ? wallDays.end() : wallDays.find(day);
            if (recent.day == day) {
                offset = recent.offset;
            } else if (found != wallDays.end()) {
                offset = found->second;
                recent = {day, offset};
            } else {
                // Wall times of this day are instants between 15 hours before its start and
                // 15 hours after its end, whatever the zone's offset.
                const qint64 start = day * kSecondsPerDay;
                offset = steadyOffset(start - 15 * 3600, start + kSecondsPerDay + 15 * 3600);
                wallDays.emplace(day, offset);
                recent = {day, offset};
            }
        }
        lastWallDay = day;
        lastWallOffset = offset;
        return offset;
    }

    int offsetForUtcDay(qint64 day)
    {
        bringUpToDate();
        if (day < kFirstCachedDay || day > kLastCachedDay)
            return kIrregular;
        const auto found = utcDays.find(day);
        if (found != utcDays.end())
            return found->second;
        const qint64 start = day * kSecondsPerDay;
        const int offset = steadyOffset(start, start + kSecondsPerDay - 1);
        utcDays.emplace(day, offset);
        return offset;
    }
};

ThreadCache& threadCache()
{
    thread_local ThreadCache cache;
    return cache;
}

} // namespace

std::optional<int> KSLocalTimeZone::cachedLocalOffset(qint64 wallDay)
{
    const int offset = threadCache().offsetForWallDay(wallDay);
    if (offset == kIrregular)
        return std::nullopt;
    return offset;
}

QDateTime KSLocalTimeZone::instantForLocal(QDate date, QTime time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const qint64 day = date.toJulianDay() - kJulianDayOfEpoch;
    if (const std::optional<int> offset = cachedLocalOffset(day)) {
        const qint64 wallMsecs = day * kSecondsPerDay * 1000 + time.msecsSinceStartOfDay();
        return QDateTime::fromMSecsSinceEpoch(wallMsecs - qint64(*offset) * 1000, Qt::UTC);
    }
    ++threadCache().slowConversions;
    // A wall time inside the gap of a daylight-saving change makes Qt's local date invalid,
    // though it still knows the instant (the wall time moved past the gap). A listed file
    // dated 02:30 on that night has a date all the same: the instant is kept.
    const QDateTime local(date, time);
    return QDateTime::fromMSecsSinceEpoch(local.toMSecsSinceEpoch(), Qt::UTC);
}

void KSLocalTimeZone::normalizeLocal(QDate* date, QTime* time)
{
    if (!date->isValid() || !time->isValid())
        return;
    if (cachedLocalOffset(date->toJulianDay() - kJulianDayOfEpoch))
        return; // no change of offset near this day: every wall time exists once
    ++threadCache().slowConversions;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(QDateTime(*date, *time).toMSecsSinceEpoch(), Qt::LocalTime);
    *date = local.date();
    *time = local.time();
}

int KSLocalTimeZone::offsetFromUtc(qint64 msecsSinceEpoch)
{
    const int offset = threadCache().offsetForUtcDay(floorDivide(msecsSinceEpoch, kSecondsPerDay * 1000));
    if (offset != kIrregular)
        return offset;
    ++threadCache().slowConversions;
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime).offsetFromUtc();
}

QDateTime KSLocalTimeZone::toLocal(const QDateTime& instant)
{
    if (!instant.isValid())
        return QDateTime();
    const qint64 msecs = instant.toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offsetFromUtc(msecs));
}

void KSLocalTimeZone::noticeZoneChange()
{
    ZoneWatch::shared().checkNow();
}

std::pair<int, qint64> KSLocalTimeZone::statistics()
{
    const ThreadCache& cache = threadCache();
    return {int(cache.wallDays.size()), cache.slowConversions};
}
