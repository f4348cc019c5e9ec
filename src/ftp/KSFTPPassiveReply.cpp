// The address of a PASV reply.
#include "ftp/KSFTPPassiveReply.h"

std::optional<KSFTPPassiveReply> KSFTPPassiveReply::parse(const QByteArray& line)
{
    const qsizetype open = line.indexOf('(');
    if (open < 1)
        return std::nullopt; // at least one character must come before the "("
    int numbers[6];
    qsizetype p = open + 1;
    for (int i = 0; i < 6; ++i) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p; // the numbers may carry leading white space, as a number scan allows
        bool negative = false;
        if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
            negative = line[p] == '-';
            ++p;
        }
        const qsizetype start = p;
        int value = 0;
        while (p < line.size() && line[p] >= '0' && line[p] <= '9' && p - start < 4) {
            value = value * 10 + (line[p] - '0');
            ++p;
        }
        if (p == start || (p < line.size() && line[p] >= '0' && line[p] <= '9'))
            return std::nullopt;
        if (negative || value > 255)
            return std::nullopt;
        numbers[i] = value;
        const char expected = i < 5 ? ',' : ')';
        if (p >= line.size() || line[p] != expected)
            return std::nullopt;
        ++p;
    }
    KSFTPPassiveReply reply;
    reply.address = (quint32(numbers[0]) << 24) | (quint32(numbers[1]) << 16) | (quint32(numbers[2]) << 8)
        | quint32(numbers[3]);
    reply.port = quint16(numbers[4] * 256 + numbers[5]);
    return reply;
}
