#include "util/KSLocalTimeZone.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

// Runs a test in a zone given by TZ and puts the old TZ back afterwards.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = QByteArray(old);
        ::setenv("TZ", zone, 1);
        tzset();
        KSLocalTimeZone::noticeZoneChange();
    }
    ~ZoneScope()
    {
        if (m_old)
            ::setenv("TZ", m_old->constData(), 1);
        else
            ::unsetenv("TZ");
        tzset();
        KSLocalTimeZone::noticeZoneChange();
    }

private:
    std::optional<QByteArray> m_old;
};

struct ZoneCase
{
    const char* zone;
    QDate first; // a span holding both of the year's changes of offset
    QDate last;
};

// Berlin changes by an hour at 02:00/03:00, New York at 02:00 local, Lord Howe by half an
// hour; Sao Paulo changed at midnight (the start of a day missing) until 2019.
const ZoneCase kZones[] = {
    {"Europe/Berlin", QDate(2023, 1, 1), QDate(2024, 12, 31)},
    {"America/New_York", QDate(2023, 1, 1), QDate(2024, 12, 31)},
    {"Australia/Lord_Howe", QDate(2023, 1, 1), QDate(2023, 12, 31)},
    {"America/Sao_Paulo", QDate(2017, 1, 1), QDate(2018, 12, 31)},
};

class LocalTimeZoneTest : public ::testing::TestWithParam<ZoneCase>
{
};

// Every quarter of an hour (and a few odd minutes and seconds) of the span converts to the
// instant a local QDateTime stands for, repeated hours included. Inside a gap Qt's local
// date is invalid but still knows its instant (moved past the gap): that instant is the
// date, where an invalid date would lose it.
TEST_P(LocalTimeZoneTest, WallTimesGiveTheInstantsOfLocalDates)
{
    const ZoneCase zone = GetParam();
    ZoneScope scope(zone.zone);
    int gapTimes = 0;
    for (QDate day = zone.first; day <= zone.last; day = day.addDays(1)) {
        for (int minute = 0; minute < 24 * 60; minute += 15) {
            const QTime time = QTime(minute / 60, minute % 60).addSecs(minute % 7 == 0 ? 37 : 0);
            const QDateTime local(day, time);
            gapTimes += local.isValid() ? 0 : 1;
            const qint64 expected = local.toMSecsSinceEpoch();
            const QDateTime actual = KSLocalTimeZone::instantForLocal(day, time);
            ASSERT_TRUE(actual.isValid());
            ASSERT_EQ(actual.toMSecsSinceEpoch(), expected)
                << zone.zone << ' ' << day.toString(Qt::ISODate).toStdString() << ' '
                << time.toString().toStdString();
            const QDateTime shown = QDateTime::fromMSecsSinceEpoch(expected, Qt::LocalTime);
            QDate normalDay = day;
            QTime normalTime = time;
            KSLocalTimeZone::normalizeLocal(&normalDay, &normalTime);
            ASSERT_EQ(normalDay, shown.date());
            ASSERT_EQ(normalTime, shown.time()) << zone.zone << ' ' << day.toString(Qt::ISODate).toStdString();
        }
    }
    EXPECT_GT(gapTimes, 0) << "the span holds a gap";
}

// Instants shown in local time read as the local QDateTime of that instant reads.
TEST_P(LocalTimeZoneTest, InstantsShowTheirLocalWallTime)
{
    const ZoneCase zone = GetParam();
    ZoneScope scope(zone.zone);
    const qint64 start = QDateTime(zone.first, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 end = QDateTime(zone.last, QTime(23, 59), Qt::UTC).toMSecsSinceEpoch();
    for (qint64 msecs = start; msecs <= end; msecs += 7 * 60 * 1000) {
        const QDateTime expected = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        const QDateTime shown = KSLocalTimeZone::toLocal(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
        ASSERT_EQ(shown.offsetFromUtc(), expected.offsetFromUtc()) << zone.zone << ' ' << msecs;
        ASSERT_EQ(shown.date(), expected.date());
        ASSERT_EQ(shown.time(), expected.time());
        ASSERT_EQ(shown.toMSecsSinceEpoch(), msecs);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeZoneTest, ::testing::ValuesIn(kZones),
                         [](const auto& info) {
                             std::string name = info.param.zone;
                             for (char& c : name)
                                 if (c == '/')
                                     c = '_';
                             return name;
                         });

// Far from any change the learnt offset serves every date of the day: Qt's own conversion is
// taken only for the days around the changes.
TEST(LocalTimeZone, OnlyDaysNearAChangeTakeTheSlowPath)
{
    ZoneScope scope("Europe/Berlin");
    const qint64 slowBefore = KSLocalTimeZone::statistics().second;
    for (QDate day(2023, 6, 1); day <= QDate(2023, 6, 30); day = day.addDays(1))
        for (int hour = 0; hour < 24; ++hour)
            KSLocalTimeZone::instantForLocal(day, QTime(hour, 30));
    EXPECT_EQ(KSLocalTimeZone::statistics().second, slowBefore);
    KSLocalTimeZone::instantForLocal(QDate(2023, 3, 26), QTime(2, 30)); // the spring gap
    EXPECT_EQ(KSLocalTimeZone::statistics().second, slowBefore + 1);
}

// A change of zone while the program runs is followed: what was learnt for the old zone is
// not used for the new one.
TEST(LocalTimeZone, FollowsAChangeOfZone)
{
    const QDate day(2023, 7, 14);
    const QTime noon(12, 0);
    qint64 berlin = 0;
    {
        ZoneScope scope("Europe/Berlin");
        berlin = KSLocalTimeZone::instantForLocal(day, noon).toMSecsSinceEpoch();
        EXPECT_EQ(berlin, QDateTime(day, noon, Qt::OffsetFromUTC, 2 * 3600).toMSecsSinceEpoch());
        ::setenv("TZ", "America/New_York", 1);
        KSLocalTimeZone::noticeZoneChange();
        EXPECT_EQ(KSLocalTimeZone::instantForLocal(day, noon).toMSecsSinceEpoch(),
                  QDateTime(day, noon, Qt::OffsetFromUTC, -4 * 3600).toMSecsSinceEpoch());
        EXPECT_EQ(KSLocalTimeZone::offsetFromUtc(berlin), -4 * 3600);
    }
}

TEST(LocalTimeZone, InvalidDatesStayInvalid)
{
    EXPECT_FALSE(KSLocalTimeZone::instantForLocal(QDate(2023, 2, 29), QTime(1, 0)).isValid());
    EXPECT_FALSE(KSLocalTimeZone::instantForLocal(QDate(2023, 2, 1), QTime(25, 0)).isValid());
    EXPECT_FALSE(KSLocalTimeZone::toLocal(QDateTime()).isValid());
    // Outside the learnt years dates still convert, the way Qt converts them.
    ZoneScope scope("Europe/Berlin");
    EXPECT_EQ(KSLocalTimeZone::instantForLocal(QDate(1965, 8, 1), QTime(9, 0)).toMSecsSinceEpoch(),
              QDateTime(QDate(1965, 8, 1), QTime(9, 0)).toMSecsSinceEpoch());
    EXPECT_EQ(KSLocalTimeZone::instantForLocal(QDate(2100, 8, 1), QTime(9, 0)).toMSecsSinceEpoch(),
              QDateTime(QDate(2100, 8, 1), QTime(9, 0)).toMSecsSinceEpoch());
}

} // namespace
