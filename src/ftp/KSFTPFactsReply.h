#pragma once

#include <QByteArray>
#include <QDateTime>

#include <optional>

// The facts a server tells of one file in a "213" reply line (the reply's code already
// checked by the caller): SIZE's byte count and MDTM's modification time.
class KSFTPFactsReply {
public:
    // "213 <digits>": the count; none for anything else (a sign, a fraction, trailing text, a
    // number beyond 63 bits).
    static std::optional<qint64> size(const QByteArray& line);
    // "213 YYYYMMDDHHMMSS", perhaps with ".sss" after the seconds: that moment in UTC (MDTM
    // always answers in UTC); none when the fourteen digits are no date and time.
    static std::optional<QDateTime> modificationTime(const QByteArray& line);
};
