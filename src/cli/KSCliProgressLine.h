#pragma once

#include <QString>

#include <QtGlobal>

#include <cstdio>
#include <deque>
#include <optional>
#include <utility>

// The progress of a transfer as kestrel-cli shows it on a terminal, in one line:
//    42% [=========>              ]   12.3 MiB / 29.1 MiB   4.5 MiB/s
// or, when the total is not known, the bytes and the rate alone:
//   12.3 MiB   4.5 MiB/s
class KSCliProgressFormatter {
public:
    struct Figures {
        qint64 done = 0;
        std::optional<qint64> total;          // bytes; unknown when absent
        std::optional<double> bytesPerSecond; // unknown when absent (too early to tell)
    };
    static constexpr int kBarWidth = 24;

    static QString line(const Figures& figures);
    // "0 B", "1023 B", "1.0 KiB", "12.3 MiB", "1.0 GiB": a unit each 1024 times larger.
    static QString size(qint64 bytes);
    static QString rate(double bytesPerSecond);
    // 0..100, rounded down, so that 100% means every byte; a total of 0 is 100% done.
    static int percent(qint64 done, qint64 total);
};

// The rate over the last few seconds of a transfer, from samples of its byte count.
class KSCliRateMeter {
public:
    static constexpr qint64 kWindowMilliseconds = 3000;
    void sample(qint64 done, qint64 milliseconds);
    // Unknown until two samples lie at least a fifth of a second apart.
    std::optional<double> bytesPerSecond() const;
    // Over all samples since the first: the figure for the line that ends the transfer.
    std::optional<double> averageBytesPerSecond() const;

private:
    std::deque<std::pair<qint64, qint64>> m_samples; // milliseconds, bytes
    std::optional<std::pair<qint64, qint64>> m_first;
};

// The line on a terminal: redrawn in place ("\r") at most every kRedrawMilliseconds, ended
// with a line feed by finish(). With no output file it writes nothing at all: kestrel-cli
// gives it one only when standard error is a terminal.
class KSCliProgressLine {
public:
    static constexpr qint64 kRedrawMilliseconds = 250;

    explicit KSCliProgressLine(std::FILE* out) : m_out(out) {}
    ~KSCliProgressLine() { finish(m_lastMilliseconds); }
    KSCliProgressLine(const KSCliProgressLine&) = delete;
    KSCliProgressLine& operator=(const KSCliProgressLine&) = delete;

    // The figures at a moment (milliseconds from any fixed start, never decreasing).
    void update(qint64 done, std::optional<qint64> total, qint64 milliseconds);
    // Draws the last figures with the average rate and ends the line, when update() started
    // one; later calls do nothing.
    void finish(qint64 milliseconds);

    int redrawCount() const { return m_redraws; }

private:
    void draw(const QString& text);

    std::FILE* m_out;
    KSCliRateMeter m_meter;
    qint64 m_done = 0;
    std::optional<qint64> m_total;
    qint64 m_lastMilliseconds = 0;
    std::optional<qint64> m_lastDraw;
    int m_redraws = 0;
    bool m_finished = false;
};
