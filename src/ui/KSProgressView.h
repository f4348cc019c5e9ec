#pragma once

#include <QWidget>

// The process panel's progress bar: a bar filled to a ratio with tick marks and, when a byte
// total is known, the bytes done at the left and the bytes remaining at the right. A
// percentage of -1 (no progress) or -2 (indeterminate) draws nothing.
class KSProgressView final : public QWidget {
public:
    explicit KSProgressView(QWidget* parent = nullptr);

    // A percentage above 0 becomes the ratio p / 100; 0 or below is kept as the ratio itself
    // (so -1 and -2 stay markers).
    void setPercentage(int percent, double total);
    double ratio() const { return m_ratio; }
    double total() const { return m_total; }
    // Whether the bar draws anything at all.
    bool showsProgress() const { return m_ratio >= -0.5; }
    // The numbers drawn: the bytes done and the bytes remaining.
    qint64 bytesDone() const;
    qint64 bytesRemaining() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_ratio = -1.0;
    double m_total = 0.0;
};
