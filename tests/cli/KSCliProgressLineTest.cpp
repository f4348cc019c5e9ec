/*
 * Checks the text and timing of a command-line progress display, from the bottom up: sizes and
 * percentages, the assembled line, the transfer rate, and then the bytes the display writes to a
 * file. The tests pass every time in as a millisecond argument, so none of them waits for a clock.
 * Output goes to a temporary file that is read back once the display object is gone, which lets
 * carriage returns and line feeds be counted exactly.
 */
#include "cli/KSCliProgressLine.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdio>
#include <string>

TEST(CliProgressFormatterTest, SizesTakeTheLargestUnitBelow1024)
{
    // 12 * 1048576 + 314573 bytes are 12.3000002 MiB and show one decimal. Plain bytes have no
    // decimal, and a negative count is shown as 0 B.
    const struct {
        qint64 bytes;
        const char* shown;
    } cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1.0 MiB"}, // 1023.999 KiB rounds up into the next unit, not to "1024.0 KiB"
        {1048576, "1.0 MiB"},
        {12 * 1048576 + 314573, "12.3 MiB"},
        {1073741824, "1.0 GiB"},
        {qint64(5) << 40, "5.0 TiB"},
        {std::numeric_limits<qint64>::max(), "8.0 EiB"},
        {-5, "0 B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSCliProgressFormatter::size(c.bytes).toStdString(), c.shown) << c.bytes;
}

TEST(CliProgressFormatterTest, PercentIsRoundedDownAndReaches100OnlyWithTheLastByte)
{
    // Rounding down keeps 999 of 1000, which is 99.9, at 99. Values outside the range are held at
    // 0 and 100.
    const struct {
        qint64 done, total;
        int percent;
    } cases[] = {
        {0, 100, 0},
        {1, 100, 1},
        {999, 1000, 99},
        {9999, 10000, 99},
        {10000, 10000, 100},
        {12000, 10000, 100}, // a file that grew while it was sent
        {0, 0, 100},         // nothing to do is all done
        {-1, 10, 0},
        {(qint64(1) << 60) / 2, qint64(1) << 60, 50}, // no overflow of done * 100
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSCliProgressFormatter::percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(CliProgressFormatterTest, TheLineShowsPercentBarBytesTotalAndRate)
{
    using Figures = KSCliProgressFormatter::Figures;
    // The bar has 24 cells. At 50% there are 12 equals signs, the arrow head and 11 blanks; at
    // 99%, 23.76 rounds down to 23 signs and the head fills the last cell. The bytes done and the
    // rate are padded to a fixed width so that the columns stay put between redraws.
    const struct {
        Figures figures;
        const char* line;
    } cases[] = {
        {{0, 1048576, std::nullopt}, "  0% [                        ]        0 B / 1.0 MiB"},
        {{524288, 1048576, 262144.0}, " 50% [============>           ]  512.0 KiB / 1.0 MiB   256.0 KiB/s"},
        {{1048575, 1048576, 1048576.0}, " 99% [=======================>]    1.0 MiB / 1.0 MiB     1.0 MiB/s"},
        {{1048576, 1048576, 3.5 * 1048576}, "100% [========================]    1.0 MiB / 1.0 MiB     3.5 MiB/s"},
        // Without a total: the bytes and the rate alone.
        {{12 * 1048576 + 314573, std::nullopt, 4.5 * 1048576}, "  12.3 MiB     4.5 MiB/s"},
        {{100, std::nullopt, std::nullopt}, "     100 B"},
        {{0, 0, 0.0}, "100% [========================]        0 B / 0 B         0 B/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSCliProgressFormatter::line(c.figures).toStdString(), c.line);
    // Every line fits an 80-column terminal, also at the widest figures.
    const QString widest = KSCliProgressFormatter::line({1023LL << 30, 1023LL << 30, 1023.0 * 1048576 * 1024});
    EXPECT_LT(widest.size(), 80) << widest.toStdString();
}

TEST(CliRateMeterTest, TheRateIsTakenOverTheLastSecondsAndTheAverageOverAll)
{
    KSCliRateMeter meter;
    EXPECT_EQ(meter.bytesPerSecond(), std::nullopt);
    meter.sample(0, 0);
    meter.sample(1000, 100);
    EXPECT_EQ(meter.bytesPerSecond(), std::nullopt) << "a tenth of a second tells nothing yet";
    // 1 MB a second for 10 seconds, then 100 KB a second for 4 seconds.
    for (qint64 t = 1000; t <= 10000; t += 1000)
        meter.sample(t * 1000, t);
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 1000000.0);
    // 400 bytes more than expected would show if a sample from the fast stretch still counted, so
    // the window may reach back no further than these 4 seconds.
    for (qint64 t = 11000; t <= 14000; t += 1000)
        meter.sample(10000000 + (t - 10000) * 100, t);
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 100000.0);
    // 10,000,000 bytes in the first 10 seconds and 400,000 in the next 4, measured from the very
    // first sample.
    EXPECT_DOUBLE_EQ(*meter.averageBytesPerSecond(), 10400000.0 / 14.0);
}

namespace {
// What a progress line wrote to its file.
std::string written(std::FILE* file)
{
    // C streams need a flush or a reposition between writing and reading.
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    return bytes;
}
} // namespace

TEST(CliProgressLineTest, RedrawsInPlaceAtMostFourTimesASecondAndEndsWithALineFeed)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // The inner scope destroys the display before its file is read, so anything written on
        // destruction is counted too.
        KSCliProgressLine line(file);
        // An update every 10 ms for 1.2 seconds: drawn at 0, 250, 500, 750 and 1000 ms.
        for (qint64 t = 0; t <= 1200; t += 10)
            line.update(t * 1000, 1200000, t);
        EXPECT_EQ(line.redrawCount(), 5);
        // The final figures are drawn although only 200 ms have passed since the redraw at 1000
        // ms.
        line.finish(1200);
        EXPECT_EQ(line.redrawCount(), 6);
        line.finish(1300);
        line.update(1, 1, 1400);
        EXPECT_EQ(line.redrawCount(), 6) << "nothing after the end";
    }
    const std::string bytes = written(file);
    std::fclose(file);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 6) << bytes;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1) << bytes;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n');
    const std::string last = bytes.substr(bytes.rfind('\r') + 1);
    // 1,200,000 bytes are 1.14 MiB, and in 1.2 seconds they make 1,000,000 bytes a second, which
    // is 976.6 KiB/s.
    EXPECT_EQ(last, "100% [========================]    1.1 MiB / 1.1 MiB   976.6 KiB/s\n");
}

TEST(CliProgressLineTest, WithoutAnOutputOrAnUpdateNothingIsWritten)
{
    KSCliProgressLine silent(nullptr);
    silent.update(10, 100, 0);
    silent.finish(10);
    EXPECT_EQ(silent.redrawCount(), 0);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        KSCliProgressLine unused(file);
        // Ending a display that never drew must not leave a lone line feed.
        unused.finish(100);
    }
    EXPECT_EQ(written(file), "");
    std::fclose(file);
}
