// The address of a PASV reply.
#include "ftp/KSFTPPassiveReply.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Six numbers 0..255 separated by commas from position p, each after optional blanks and an
// optional sign (as a number scan reads them), the last followed by `end` (or by anything that
// is not a digit when `end` is 0). Answers the position after the six.
std::optional<qsizetype> readSix(const QByteArray& line, qsizetype p, char end, int (&numbers)[6])
{
    for (int i = 0; i < 6; ++i) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        bool negative = false;
        if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
            negative = line[p] == '-';
            ++p;
        }
        const qsizetype start = p;
        int value = 0;
        while (p < line.size() && isDigit(line[p]) && p - start < 4) {
            value = value * 10 + (line[p] - '0');
            ++p;
        }
        if (p == start || (p < line.size() && isDigit(line[p])))
            return std::nullopt;
        if (negative || value > 255)
            return std::nullopt;
        numbers[i] = value;
        if (i < 5) {
            if (p >= line.size() || line[p] != ',')
                return std::nullopt;
            ++p;
        }
    }
    if (end != 0) {
        if (p >= line.size() || line[p] != end)
            return std::nullopt;
        ++p;
    }
    return p;
}

} // namespace

std::optional<KSFTPPassiveReply> KSFTPPassiveReply::parse(const QByteArray& line)
{
    int numbers[6];
    bool found = false;
    // The parenthesised form: at least one character before the "(".
    if (const qsizetype open = line.indexOf('('); open >= 1)
        found = readSix(line, open + 1, ')', numbers).has_value();
    if (!found) {
        // Bare numbers: the first run of six after the reply code, starting at a digit that
        // neither continues another number nor follows a sign.
        qsizetype p = 0;
        if (line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]))
            p = 3;
        for (; p < line.size() && !found; ++p) {
            if (!isDigit(line[p]))
                continue;
            if (p > 0 && (isDigit(line[p - 1]) || line[p - 1] == '-' || line[p - 1] == '+'))
                continue; // the middle of a number, or a signed one
            found = readSix(line, p, 0, numbers).has_value();
        }
    }
    if (!found)
        return std::nullopt;
    KSFTPPassiveReply reply;
    reply.address = (quint32(numbers[0]) << 24) | (quint32(numbers[1]) << 16) | (quint32(numbers[2]) << 8)
        | quint32(numbers[3]);
    reply.port = quint16(numbers[4] * 256 + numbers[5]);
    return reply;
}
