#include "ftp/KSFTPListingParser.h"

#include "util/KSLog.h"

#include <QList>

#include <charconv>
#include <cstring>

// Every scan below works between a position and a limit it never passes; the limit is the
// end of the line, which lies inside the buffer.
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

char* skipSpaces(char* p, char* limit)
{
    while (p < limit && isSpace(*p))
        ++p;
    return p;
}

// The word at p: up to a space or the limit. Its end is cut when it lies before the limit.
KSFTPField takeWord(char*& p, char* limit)
{
    char* start = p;
    while (p < limit && !isSpace(*p) && !isLineEnd(*p))
        ++p;
    KSFTPField field{start, p - start};
    if (p < limit) {
        *p = '\0';
        ++p;
    }
    return field;
}

KSFTPField takeDigits(char*& p, char* limit)
{
    char* start = p;
    while (p < limit && isDigit(*p))
        ++p;
    return KSFTPField{start, p - start};
}

bool hasPrefix(const char* p, const char* limit, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return limit - p >= qsizetype(n) && std::memcmp(p, prefix, n) == 0;
}

int monthForName(const char* p)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int i = 0; i < 3 && same; ++i)
            same = (p[i] | 0x20) == names[m][i];
        if (same)
            return m + 1;
    }
    return 0;
}

// Reads 1 to maxDigits digits at p (after optional spaces when allowed); -1 on failure.
int readNumber(const char*& p, const char* limit, int maxDigits, bool leadingSpaces = false)
{
    if (leadingSpaces)
        while (p < limit && *p == ' ')
            ++p;
    int value = 0;
    int digits = 0;
    while (p < limit && isDigit(*p) && digits < maxDigits) {
        value = value * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    return digits ? value : -1;
}

bool expect(const char*& p, const char* limit, char c)
{
    if (p < limit && *p == c) {
        ++p;
        return true;
    }
    return false;
}

QDateTime makeDate(int year, int month, int day, int hour, int minute, int second = 0)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

// Two-digit years count from 1970: 69 is 2069, 70 is 1970.
int yearForTwoDigits(int year, int digits)
{
    if (digits > 2)
        return year;
    year += 1900;
    return year <= 1969 ? year + 100 : year;
}

// "MM<sep>DD<sep>YY" or "MM<sep>DD<sep>YYYY", leaving p after the year; a two-digit year is
// widened by yearForTwoDigits.
bool readMonthDayYear(const char*& p, const char* limit, char separator, int* month, int* day, int* year)
{
    *month = readNumber(p, limit, 2);
    if (*month < 0 || !expect(p, limit, separator))
        return false;
    *day = readNumber(p, limit, 2);
    if (*day < 0 || !expect(p, limit, separator))
        return false;
    const char* yearStart = p;
    const int digits = readNumber(p, limit, 4);
    if (digits < 0)
        return false;
    *year = yearForTwoDigits(digits, int(p - yearStart));
    return true;
}

// "10-12-98  10:30AM" (the year may have four digits, the hour 24-hour form without AM/PM).
QDateTime dosDate(const KSFTPField& text)
{
    const char* p = text.data;
    const char* limit = text.data + text.length;
    int month = 0, day = 0, year = 0;
    if (!readMonthDayYear(p, limit, '-', &month, &day, &year))
        return QDateTime();
    int hour = readNumber(p, limit, 2, true);
    if (hour < 0 || !expect(p, limit, ':'))
        return QDateTime();
    const int minute = readNumber(p, limit, 2);
    if (minute < 0)
        return QDateTime();
    if (p + 1 < limit && (p[1] | 0x20) == 'm' && ((p[0] | 0x20) == 'a' || (p[0] | 0x20) == 'p')) {
        if (hour < 1 || hour > 12)
            return QDateTime();
        hour = hour % 12 + ((p[0] | 0x20) == 'p' ? 12 : 0);
    }
    return makeDate(year, month, day, hour, minute);
}

// "10/12/98  10:30:15".
QDateTime fixedColumnsDate(const KSFTPField& text)
{
    const char* p = text.data;
    const char* limit = text.data + text.length;
    int month = 0, day = 0, year = 0;
    if (!readMonthDayYear(p, limit, '/', &month, &day, &year))
        return QDateTime();
    const int hour = readNumber(p, limit, 2, true);
    if (hour < 0 || !expect(p, limit, ':'))
        return QDateTime();
    const int minute = readNumber(p, limit, 2);
    int second = 0;
    if (minute < 0)
        return QDateTime();
    if (expect(p, limit, ':'))
        second = qMax(0, readNumber(p, limit, 2));
    return makeDate(year, month, day, hour, minute, second);
}

// "12-OCT-1998  10:30" or with seconds and hundredths.
QDateTime vmsDate(const KSFTPField& text)
{
    const char* p = text.data;
    const char* limit = text.data + text.length;
    const int day = readNumber(p, limit, 2);
    if (day < 0 || !expect(p, limit, '-') || limit - p < 4)
        return QDateTime();
    const int month = monthForName(p);
    p += 3;
    if (!month || !expect(p, limit, '-'))
        return QDateTime();
    const char* yearStart = p;
    const int year = readNumber(p, limit, 4);
    if (year < 0)
        return QDateTime();
    const int yearDigits = int(p - yearStart);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (p < limit) {
        hour = readNumber(p, limit, 2, true);
        if (hour < 0 || !expect(p, limit, ':'))
            return QDateTime();
        minute = readNumber(p, limit, 2);
        if (minute < 0)
            return QDateTime();
        if (expect(p, limit, ':'))
            second = qMax(0, readNumber(p, limit, 2));
    }
    return makeDate(yearForTwoDigits(year, yearDigits), month, day, hour, minute, second);
}

int vmsProtectionBits(const char* p, const char* limit)
{
    int bits = 0;
    for (; p < limit; ++p) {
        switch (*p) {
        case 'R': bits |= 4; break;
        case 'W': bits |= 2; break;
        case 'E': bits |= 1; break;
        default: break; // D (delete) has no mode bit
        }
    }
    return bits;
}

QByteArray fieldText(const KSFTPField& field) { return field.bytes(); }

} // namespace

bool KSFTPField::equals(const char* text) const
{
    const size_t n = std::strlen(text);
    return length == qsizetype(n) && std::memcmp(data, text, n) == 0;
}

KSFTPField KSFTPListingLine::nameField() const
{
    if (!builtName.isEmpty())
        return KSFTPField{builtName.constData(), builtName.size()};
    return name;
}

KSFTPListingParser::KSFTPListingParser(const KSFTPListingOptions& options)
    : m_options(options)
    , m_cutoff(options.cutoff.isValid() ? options.cutoff : classCutoffDate())
{
}

const QDateTime& KSFTPListingParser::classCutoffDate()
{
    static const QDateTime cutoff = QDateTime::currentDateTime().addDays(1);
    return cutoff;
}

int KSFTPListingParser::modeBitsForPermissionText(const char* text, qsizetype length)
{
    // Characters 1-9 after the type character: rwx for user, group and others.
    int mode = 0;
    static const int readBits[3] = {0400, 040, 04};
    static const int writeBits[3] = {0200, 020, 02};
    static const int execBits[3] = {0100, 010, 01};
    static const int specialBits[3] = {04000, 02000, 01000};
    for (int cls = 0; cls < 3; ++cls) {
        const int base = 1 + cls * 3;
        if (base + 2 >= length)
            break;
        if (text[base] == 'r')
            mode |= readBits[cls];
        if (text[base + 1] == 'w')
            mode |= writeBits[cls];
        switch (text[base + 2]) {
        case 'x': mode |= execBits[cls]; break;
        case 's':
        case 't': mode |= execBits[cls] | specialBits[cls]; break;
        case 'S':
        case 'T': mode |= specialBits[cls]; break;
        default: break;
        }
    }
    return mode;
}

double KSFTPListingParser::numberForDigits(const char* text, qsizetype length)
{
    if (!text || length <= 0)
        return -1;
    unsigned long long value = 0;
    const auto result = std::from_chars(text, text + length, value);
    if (result.ec != std::errc() || result.ptr == text)
        return -1;
    return double(value);
}

QDateTime KSFTPListingParser::unixDate(const char* text, qsizetype length) const
{
    // "Oct 12 10:30" or "Oct 12  1998"; the day may be padded with a space.
    if (length < 12)
        return QDateTime();
    const int month = monthForName(text);
    if (!month || text[3] != ' ')
        return QDateTime();
    const char* p = text + 4;
    const char* limit = text + 12;
    const int day = readNumber(p, limit, 2, true);
    if (day < 0)
        return QDateTime();
    if (std::memchr(text, ':', 12)) {
        const int hour = readNumber(p, limit, 2, true);
        if (hour < 0 || !expect(p, limit, ':'))
            return QDateTime();
        const int minute = readNumber(p, limit, 2);
        if (minute < 0)
            return QDateTime();
        // Without a year the date lies in the last twelve months: this year, or last year
        // when this year's date would lie beyond the cut-off.
        const int year = m_cutoff.date().year();
        QDateTime date = makeDate(year, month, day, hour, minute);
        if (!date.isValid() && month == 2 && day == 29)
            date = makeDate(year - 1, month, day, hour, minute); // 29 February of a leap year
        else if (date.isValid() && date > m_cutoff)
            date = date.addYears(-1);
        return date;
    }
    const int year = readNumber(p, limit, 4, true);
    if (year < 0)
        return QDateTime();
    return makeDate(year, month, day, 0, 0);
}

char* KSFTPListingParser::tokenizeLine(char* line, char* end, KSFTPListingLine& out) const
{
    out = KSFTPListingLine();
    if (!line || line >= end)
        return nullptr;
    char* lineEnd = line;
    while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\0')
        ++lineEnd;
    if (*line == '\0')
        return line; // an embedded NUL: step over it
    char* next = nullptr;
    switch (m_options.style) {
    case KSFTPListingStyle::DOS: next = tokenizeDOSLine(line, lineEnd, out); break;
    case KSFTPListingStyle::FixedColumns: next = tokenizeFixedColumnsLine(line, lineEnd, out); break;
    case KSFTPListingStyle::VMS: next = tokenizeVMSEntry(line, lineEnd, end, out); break;
    case KSFTPListingStyle::MacNamesOnly: next = tokenizeNamesOnlyLine(line, lineEnd, out); break;
    case KSFTPListingStyle::MacFolderColumn: next = tokenizeMacFolderLine(line, lineEnd, end, out); break;
    default:
        // A UNIX line is read only when a line feed (or a NUL inside the data) follows it:
        // the last line of a cut-off listing is not read.
        if (lineEnd >= end || (*lineEnd != '\n' && lineEnd + 1 >= end))
            return nullptr;
        next = tokenizeUnixLine(line, lineEnd, out);
        break;
    }
    if (out.outcome != KSFTPListingLine::Outcome::Skip && KSLog::above(1))
        trace(out);
    return next;
}

char* KSFTPListingParser::tokenizeUnixLine(char* line, char* lineEnd, KSFTPListingLine& out) const
{
    const qsizetype available = lineEnd - line;
    const bool mayLink = line[0] == 'l';
    bool executable = false;
    if (line[0] == '-')
        executable = std::memchr(line, 'x', size_t(qMin<qsizetype>(10, available))) != nullptr;

    // The line's last character before its CR / LF.
    char* last = lineEnd - 1;
    while (last >= line && *last == '\r')
        --last;
    if (last - line + 1 <= 2)
        return lineEnd;
    // "LIST -F" marks folders with "/" and executables with "*".
    if (*last == '/' || (*last == '*' && executable))
        --last;
    char* nameLimit = last + 1;
    if (available < 11)
        return lineEnd;

    // The permission field: ten characters, sometimes nine, sometimes followed by an
    // access-list mark or glued to the link count.
    char* p;
    if (line[10] == ' ') {
        out.permText = KSFTPField{line, 10};
        line[10] = '\0';
        p = line + 11;
    } else if (line[9] == ' ') {
        out.permText = KSFTPField{line, 9};
        line[9] = '\0';
        p = line + 10;
    } else if (line[10] == '+' || line[10] == '@' || line[10] == '.') {
        out.permText = KSFTPField{line, 10};
        line[10] = '\0';
        p = line + 11;
    } else if (isDigit(line[10])) {
        out.permText = KSFTPField{line, 10};
        p = line + 10;
    } else {
        return lineEnd;
    }
    p = skipSpaces(p, nameLimit);
    if (p >= nameLimit)
        return lineEnd;

    out.linkCount = takeDigits(p, nameLimit);
    if (p < nameLimit) {
        *p = '\0';
        ++p;
    }
    p = skipSpaces(p, nameLimit);
    char* ownerColumn = p;
    out.owner = takeWord(p, nameLimit);
    p = skipSpaces(p, nameLimit);
    out.group = takeWord(p, nameLimit);
    p = skipSpaces(p, nameLimit);

    const char kind = line[0];
    if (kind == 'b' || kind == 'c') {
        // "major, minor" or "major minor"; the minor may be hexadecimal ("0x1f").
        if (p < nameLimit && *p == '-')
            ++p;
        if (takeDigits(p, nameLimit).isEmpty() || p >= nameLimit || (*p != ',' && *p != ' '))
            return lineEnd;
        ++p;
        p = skipSpaces(p, nameLimit);
        if (p >= nameLimit || !isDigit(*p))
            return lineEnd;
        ++p;
        if (p < nameLimit && *p == 'x') {
            while (p < nameLimit && !isSpace(*p))
                ++p;
        } else {
            takeDigits(p, nameLimit);
        }
    } else if (p < nameLimit && isDigit(*p)) {
        out.sizeText = takeWord(p, nameLimit);
    } else if (!out.group.isEmpty() && isDigit(out.group.data[0]) && p + 12 <= nameLimit
               && unixDate(p, 12).isValid()) {
        // No group column ("ls -lG", many embedded servers): the second word is the size.
        out.sizeText = out.group;
        out.group = KSFTPField();
    } else if (m_options.ownerNameLength > 0) {
        // The owner name filled its column and ran into the group: read the owner as a
        // fixed-width column, then the group and the size once more.
        char* ownerEnd = ownerColumn;
        while (ownerEnd < nameLimit && ownerEnd - ownerColumn < m_options.ownerNameLength)
            ++ownerEnd;
        // Undo the cuts of the first reading: the words are read again from the owner column.
        for (char* q = ownerColumn; q < p; ++q)
            if (*q == '\0')
                *q = ' ';
        out.owner = KSFTPField{ownerColumn, ownerEnd - ownerColumn};
        while (out.owner.length > 0 && isSpace(out.owner.data[out.owner.length - 1]))
            --out.owner.length;
        p = skipSpaces(ownerEnd, nameLimit);
        out.group = takeWord(p, nameLimit);
        p = skipSpaces(p, nameLimit);
        if (p >= nameLimit || !isDigit(*p))
            return lineEnd;
        out.sizeText = takeWord(p, nameLimit);
    } else {
        return lineEnd;
    }
    // The size must be digits only.
    if (!out.sizeText.isEmpty()) {
        qsizetype n = 0;
        while (n < out.sizeText.length && isDigit(out.sizeText.data[n]))
            ++n;
        out.sizeText.length = n;
    }
    readDateAndName(p, nameLimit, lineEnd + 1, mayLink, out);
    if (out.outcome == KSFTPListingLine::Outcome::Skip)
        return lineEnd;
    out.permissions = modeBitsForPermissionText(out.permText.data, out.permText.length);
    if (m_options.style == KSFTPListingStyle::UnixWithoutTotal && out.permissions == 0)
        out.permissions = 0666;
    finishUnixType(out);
    out.size = out.type == 1 ? -1 : (out.sizeText.isEmpty() ? 0 : numberForDigits(out.sizeText.data, out.sizeText.length));
    return lineEnd;
}

void KSFTPListingParser::readDateAndName(char* p, char* nameLimit, char* writeLimit, bool mayLink,
                                         KSFTPListingLine& out) const
{
    p = skipSpaces(p, nameLimit);
    if (nameLimit - p < 14)
        return; // no date, or no name after it
    out.dateText = KSFTPField{p, 12};
    out.date = unixDate(p, 12);
    p[12] = '\0';
    char* name = p + 13;
    char* nameEnd = name;
    while (nameEnd < nameLimit && *nameEnd != '\r' && *nameEnd != '\0'
           && !(m_options.style == KSFTPListingStyle::VMSUnixLike && *nameEnd == ';'))
        ++nameEnd;
    out.name = KSFTPField{name, nameEnd - name};
    if (mayLink) {
        for (char* q = name; q + 4 <= nameEnd; ++q) {
            if (std::memcmp(q, " -> ", 4) == 0) {
                out.linkTarget = KSFTPField{q + 4, nameEnd - (q + 4)};
                out.hasLinkTarget = true;
                out.name.length = q - name;
                *q = '\0';
                break;
            }
        }
    }
    if (nameEnd < writeLimit)
        *nameEnd = '\0';
    for (qsizetype i = 0; i < out.name.length; ++i)
        if (out.name.data[i] == '.')
            out.extension = KSFTPField{out.name.data + i + 1, out.name.length - i - 1};

    if (out.name.isEmpty() || out.name.equals(".."))
        return;
    out.outcome = out.name.equals(".") ? KSFTPListingLine::Outcome::Self : KSFTPListingLine::Outcome::Entry;
}

void KSFTPListingParser::finishUnixType(KSFTPListingLine& out) const
{
    switch (out.permText.isEmpty() ? '-' : out.permText.data[0]) {
    case 'd':
    case 'D': out.type = 1; break;
    case 'b':
    case 'c': out.type = -8; break;
    case 'l': out.type = -1; break;
    default: out.type = (out.permissions & 0111) ? 107 : 100; break;
    }
}

char* KSFTPListingParser::tokenizeMacFolderLine(char* line, char* lineEnd, char* end, KSFTPListingLine& out) const
{
    char* limit = lineEnd;
    while (limit > line && limit[-1] == '\r')
        --limit;
    char* p = line;
    out.permText = takeWord(p, limit);
    if (out.permText.isEmpty())
        return lineEnd;
    p = skipSpaces(p, limit);
    if (hasPrefix(p, limit, "folder")) {
        p += 6;
        p = skipSpaces(p, limit);
        takeDigits(p, limit);
    } else {
        if (takeDigits(p, limit).isEmpty())
            return lineEnd;
        p = skipSpaces(p, limit);
        if (takeDigits(p, limit).isEmpty())
            return lineEnd;
        p = skipSpaces(p, limit);
        if (p >= limit || !isDigit(*p))
            return lineEnd;
        out.sizeText = takeDigits(p, limit);
        if (p < limit && isSpace(*p))
            *p++ = '\0';
    }
    readDateAndName(p, limit, lineEnd < end ? lineEnd + 1 : end, false, out);
    if (out.outcome == KSFTPListingLine::Outcome::Skip)
        return lineEnd;
    out.permissions = modeBitsForPermissionText(out.permText.data, out.permText.length);
    finishUnixType(out);
    out.size = out.type == 1 ? -1 : (out.sizeText.isEmpty() ? 0 : numberForDigits(out.sizeText.data, out.sizeText.length));
    return lineEnd;
}

char* KSFTPListingParser::tokenizeDOSLine(char* line, char* lineEnd, KSFTPListingLine& out) const
{
    char* limit = lineEnd;
    while (limit > line && limit[-1] == '\r')
        --limit;
    char* p = line;
    char* dateStart = p;
    while (p < limit && !isSpace(*p))
        ++p;
    p = skipSpaces(p, limit);
    while (p < limit && !isSpace(*p))
        ++p;
    if (p >= limit || p == dateStart)
        return lineEnd;
    out.dateText = KSFTPField{dateStart, p - dateStart};
    out.date = dosDate(out.dateText);
    *p++ = '\0';
    p = skipSpaces(p, limit);
    if (hasPrefix(p, limit, "<DIR>")) {
        out.type = 1;
        p += 5;
    } else {
        out.type = 100;
        if (p >= limit || !isDigit(*p))
            return lineEnd;
        out.sizeText = takeDigits(p, limit);
        while (p < limit && !isSpace(*p))
            ++p;
    }
    if (p < limit)
        *p++ = '\0';
    p = skipSpaces(p, limit);
    char* name = p;
    char* nameEnd = limit;
    if (nameEnd > name && nameEnd[-1] == '/')
        --nameEnd;
    out.name = KSFTPField{name, nameEnd - name};
    if (nameEnd < lineEnd)
        *nameEnd = '\0';
    for (qsizetype i = 0; i < out.name.length; ++i)
        if (out.name.data[i] == '.')
            out.extension = KSFTPField{out.name.data + i + 1, out.name.length - i - 1};
    out.permissions = 0666;
    out.size = out.type == 1 ? -1 : numberForDigits(out.sizeText.data, out.sizeText.length);
    if (out.name.isEmpty() || out.name.equals(".."))
        return lineEnd;
    out.outcome = out.name.equals(".") ? KSFTPListingLine::Outcome::Self : KSFTPListingLine::Outcome::Entry;
    return lineEnd;
}

char* KSFTPListingParser::tokenizeFixedColumnsLine(char* line, char* lineEnd, KSFTPListingLine& out) const
{
    char* limit = lineEnd;
    while (limit > line && limit[-1] == '\r')
        --limit;
    if (limit - line < 20)
        return lineEnd;
    char* baseEnd = line;
    while (baseEnd < line + 9 && !isSpace(*baseEnd))
        ++baseEnd;
    char* ext = line + 9;
    char* extEnd = ext;
    while (extEnd < line + 18 && extEnd < limit && !isSpace(*extEnd))
        ++extEnd;
    if (baseEnd == line)
        return lineEnd;
    out.builtName = QByteArray(line, baseEnd - line);
    if (extEnd > ext) {
        out.builtName += '.';
        out.builtName += QByteArray(ext, extEnd - ext);
        out.extension = KSFTPField{ext, extEnd - ext};
    }
    if (baseEnd < line + 9)
        *baseEnd = '\0';
    if (extEnd < limit && isSpace(*extEnd))
        *extEnd = '\0';

    char* p = skipSpaces(line + 19, limit);
    takeWord(p, limit);
    p = skipSpaces(p, limit);
    takeWord(p, limit);
    p = skipSpaces(p, limit);
    if (p >= limit || !isDigit(*p))
        return lineEnd;
    out.sizeText = takeWord(p, limit);
    const double blocks = numberForDigits(out.sizeText.data, out.sizeText.length);
    out.size = blocks < 0 ? -1 : blocks * 512;
    p = skipSpaces(p, limit);
    char* dateStart = p;
    while (p < limit && !isSpace(*p))
        ++p;
    p = skipSpaces(p, limit);
    while (p < limit && !isSpace(*p))
        ++p;
    out.dateText = KSFTPField{dateStart, p - dateStart};
    out.date = fixedColumnsDate(out.dateText);
    if (p < limit)
        *p = '\0';
    out.type = 100;
    out.permissions = 0666;
    const KSFTPField name = out.nameField();
    if (name.equals(".") || name.equals(".."))
        return lineEnd;
    out.outcome = KSFTPListingLine::Outcome::Entry;
    return lineEnd;
}

char* KSFTPListingParser::tokenizeNamesOnlyLine(char* line, char* lineEnd, KSFTPListingLine& out) const
{
    char* limit = lineEnd;
    while (limit > line && limit[-1] == '\r')
        --limit;
    out.type = 100;
    if (limit > line && limit[-1] == '/') {
        --limit;
        out.type = 1;
    }
    out.name = KSFTPField{line, limit - line};
    if (limit < lineEnd)
        *limit = '\0';
    for (qsizetype i = 0; i < out.name.length; ++i)
        if (out.name.data[i] == '.')
            out.extension = KSFTPField{out.name.data + i + 1, out.name.length - i - 1};
    out.permissions = 0666;
    out.size = -1;
    if (out.name.isEmpty() || out.name.equals(".."))
        return lineEnd;
    out.outcome = out.name.equals(".") ? KSFTPListingLine::Outcome::Self : KSFTPListingLine::Outcome::Entry;
    return lineEnd;
}

char* KSFTPListingParser::tokenizeVMSEntry(char* line, char* lineEnd, char* end, KSFTPListingLine& out) const
{
    char* limit = lineEnd;
    char* p = skipSpaces(line, limit);
    char* name = p;
    while (p < limit && *p != ';' && !isSpace(*p) && *p != '\r')
        ++p;
    if (p >= limit || *p != ';')
        return lineEnd; // a header, a blank or a "Total of" line
    out.name = KSFTPField{name, p - name};
    *p++ = '\0';
    takeDigits(p, limit);
    // A long name stands alone on its line; the rest of the entry follows on the next,
    // which begins (after spaces) with the size.
    char* q = p;
    while (q < limit && (isSpace(*q) || *q == '\r'))
        ++q;
    if (q >= limit && lineEnd < end && *lineEnd == '\n') {
        char* nextLine = lineEnd + 1;
        char* nextEnd = nextLine;
        while (nextEnd < end && *nextEnd != '\n' && *nextEnd != '\0')
            ++nextEnd;
        char* first = skipSpaces(nextLine, nextEnd);
        if (first >= nextEnd || !isDigit(*first))
            return lineEnd; // the next line is an entry of its own
        lineEnd = nextEnd;
        limit = nextEnd;
        q = first;
    }
    if (p < q)
        *p = '\0';
    while (limit > q && limit[-1] == '\r')
        --limit;
    p = skipSpaces(q, limit);
    if (p >= limit || !isDigit(*p))
        return lineEnd; // "%RMS-E-PRV, insufficient privilege" and the like
    out.sizeText = takeDigits(p, limit);
    while (p < limit && !isSpace(*p))
        ++p; // "used/allocated"
    if (p < limit)
        *p++ = '\0';
    const double blocks = numberForDigits(out.sizeText.data, out.sizeText.length);
    out.size = blocks < 0 ? -1 : blocks * 512;
    p = skipSpaces(p, limit);
    char* dateStart = p;
    while (p < limit && !isSpace(*p))
        ++p;
    char* afterDay = p;
    p = skipSpaces(p, limit);
    if (p < limit && isDigit(*p)) {
        while (p < limit && !isSpace(*p))
            ++p;
    } else {
        p = afterDay;
    }
    out.dateText = KSFTPField{dateStart, p - dateStart};
    out.date = vmsDate(out.dateText);
    if (p < limit)
        *p++ = '\0';
    char* open = static_cast<char*>(std::memchr(p, '[', size_t(limit - p)));
    if (open) {
        char* close = static_cast<char*>(std::memchr(open, ']', size_t(limit - open)));
        if (close) {
            out.owner = KSFTPField{open + 1, close - open - 1};
            *close = '\0';
            p = close + 1;
        }
    }
    char* paren = static_cast<char*>(std::memchr(p, '(', size_t(limit - p)));
    if (paren) {
        // (system,owner,group,world): the last three give the mode bits.
        char* word = static_cast<char*>(std::memchr(paren, ',', size_t(limit - paren)));
        int shift = 6;
        while (word && shift >= 0) {
            char* start = word + 1;
            char* stop = start;
            while (stop < limit && *stop != ',' && *stop != ')')
                ++stop;
            out.permissions |= vmsProtectionBits(start, stop) << shift;
            shift -= 3;
            word = (stop < limit && *stop == ',') ? stop : nullptr;
        }
        out.permText = KSFTPField{paren, 0};
    }
    // Folders are files named NAME.DIR; their entry is NAME, the name used to enter them.
    if (out.name.length > 4 && qstrnicmp(out.name.data + out.name.length - 4, ".DIR", 4) == 0) {
        out.type = 1;
        out.name.length -= 4;
        name[out.name.length] = '\0';
        out.size = -1;
    } else {
        out.type = 100;
    }
    for (qsizetype i = 0; i < out.name.length; ++i)
        if (out.name.data[i] == '.')
            out.extension = KSFTPField{out.name.data + i + 1, out.name.length - i - 1};
    if (out.name.isEmpty() || out.name.equals(".") || out.name.equals(".."))
        return lineEnd;
    out.outcome = KSFTPListingLine::Outcome::Entry;
    return lineEnd;
}

void KSFTPListingParser::trace(const KSFTPListingLine& out) const
{
    // Each field between bars: "|%s||%s|...\n"; the fields are data, never a format.
    QList<QByteArray> fields;
    const QByteArray name = fieldText(out.nameField());
    switch (m_options.style) {
    case KSFTPListingStyle::DOS:
        fields = {out.type == 1 ? QByteArray("DIR") : fieldText(out.sizeText), fieldText(out.dateText), name};
        break;
    case KSFTPListingStyle::FixedColumns:
        fields = {name, QByteArray::number(qint64(qBound(-1.0, out.size, 9.0e18))), fieldText(out.dateText)};
        break;
    default:
        fields = {fieldText(out.permText), fieldText(out.linkCount), fieldText(out.owner), fieldText(out.group),
                  fieldText(out.sizeText), fieldText(out.dateText), name,
                  out.hasLinkTarget ? fieldText(out.linkTarget) : QByteArray()};
        break;
    }
    QByteArray text;
    for (const QByteArray& field : std::as_const(fields))
        text += '|' + field + '|';
    text += '\n';
    KSLog::writeToFile(text);
}
