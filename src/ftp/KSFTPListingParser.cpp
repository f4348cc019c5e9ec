#include "ftp/KSFTPListingParser.h"

#include "util/KSLocalTimeZone.h"

#include "util/KSLog.h"
#include "util/KSPrintableText.h"

#include <QList>

#include <charconv>
#include <cstring>

// Every scan below works between a position and a limit it never passes; the limit is the
// end of the line, which lies inside the buffer.
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

bool isDigits(const char* p, qsizetype length)
{
    if (length <= 0)
        return false;
    for (qsizetype i = 0; i < length; ++i)
        if (!isDigit(p[i]))
            return false;
    return true;
}

// A double holds every whole number up to 2^53; a larger size could be shown rounded, so it
// is unknown instead.
constexpr unsigned long long kLargestExactSize = 1ULL << 53;

// Blocks of 512 bytes as a size; unknown (-1) when unknown or too large to hold exactly.
double sizeForBlocks(double blocks)
{
    if (blocks < 0 || blocks > double(kLargestExactSize / 512))
        return -1;
    return blocks * 512;
}

// A UNIX type letter: file, folder, link, block and character device, pipe, socket, door.
bool isUnixTypeLetter(char c)
{
    switch (c) {
    case '-': case 'd': case 'l': case 'b': case 'c': case 'p': case 's': case 'D': return true;
    default: return false;
    }
}

// A letter of the nine mode positions: rwx, the set-id and sticky forms, mandatory locking.
bool isUnixModeLetter(char c)
{
    switch (c) {
    case '-': case 'r': case 'w': case 'x': case 's': case 'S': case 't': case 'T': case 'l': case 'L': return true;
    default: return false;
    }
}

// What keeps a name from being shown and stored: nothing, no name at all (only blanks), or a
// control character (a misread line, or text meant for a terminal, not a file name).
enum class NameFault { None, Blank, ControlCharacter };

NameFault nameFault(const KSFTPField& name)
{
    bool blank = true;
    for (qsizetype i = 0; i < name.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name.data[i]);
        if (c < 0x20 || c == 0x7f)
            return NameFault::ControlCharacter;
        blank = blank && c == ' ';
    }
    return blank ? NameFault::Blank : NameFault::None;
}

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

// Listing dates are local wall times; they become instants (UTC QDateTimes) through the
// zone learnt once, not an mktime() per line.
QDateTime makeDate(int year, int month, int day, int hour, int minute, int second = 0)
{
    return KSLocalTimeZone::instantForLocal(QDate(year, month, day), QTime(hour, minute, second));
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

// "10-12-98  10:30AM": the year may have four digits, the hour the 24-hour form without
// AM/PM, and some servers write the date year first ("2002-09-02  19:06"). False when the
// text is of no such form; the date is invalid when its numbers are impossible.
bool readDosDate(const KSFTPField& text, QDateTime* date)
{
    const char* p = text.data;
    const char* limit = text.data + text.length;
    int month = 0, day = 0, year = 0;
    if (limit - p >= 5 && isDigit(p[0]) && isDigit(p[1]) && isDigit(p[2]) && isDigit(p[3]) && p[4] == '-') {
        year = readNumber(p, limit, 4);
        ++p;
        month = readNumber(p, limit, 2);
        if (month < 0 || !expect(p, limit, '-'))
            return false;
        day = readNumber(p, limit, 2);
        if (day < 0)
            return false;
    } else if (!readMonthDayYear(p, limit, '-', &month, &day, &year)) {
        return false;
    }
    if (p >= limit || *p != ' ')
        return false;
    int hour = readNumber(p, limit, 2, true);
    if (hour < 0 || !expect(p, limit, ':'))
        return false;
    const int minute = readNumber(p, limit, 2);
    if (minute < 0)
        return false;
    if (limit - p == 2 && (p[1] | 0x20) == 'm' && ((p[0] | 0x20) == 'a' || (p[0] | 0x20) == 'p')) {
        hour = (hour >= 1 && hour <= 12) ? hour % 12 + ((p[0] | 0x20) == 'p' ? 12 : 0) : -1;
        p += 2;
    }
    if (p != limit)
        return false;
    *date = hour < 0 ? QDateTime() : makeDate(year, month, day, hour, minute);
    return true;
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

// "12-OCT-1998": one or two digits, a dash, three letters, a dash, two to four digits.
bool isVMSDateWord(const char* p, const char* limit)
{
    const char* q = p;
    if (readNumber(q, limit, 2) < 0 || !expect(q, limit, '-') || limit - q < 4)
        return false;
    for (int i = 0; i < 3; ++i)
        if (((q[i] | 0x20) < 'a') || ((q[i] | 0x20) > 'z'))
            return false;
    q += 3;
    const char* yearStart = q + 1;
    if (!expect(q, limit, '-') || readNumber(q, limit, 4) < 0 || q - yearStart < 2)
        return false;
    return q >= limit || isSpace(*q);
}

// The size word of a VMS entry: blocks, "used/allocated" blocks, or a rounded size with a
// unit ("2KB", which sets `rounded`). On success sizeText holds the blocks (or the number
// before the unit), the word's end is cut and p is after it; otherwise nothing changes.
bool readVMSSize(char*& p, char* limit, KSFTPField* sizeText, bool* rounded)
{
    char* q = p;
    while (q < limit && isDigit(*q))
        ++q;
    if (q == p)
        return false;
    const KSFTPField digits{p, q - p};
    bool unit = false;
    if (q < limit && *q == '/') {
        char* allocated = ++q;
        while (q < limit && isDigit(*q))
            ++q;
        if (q == allocated)
            return false;
    } else if (limit - q >= 2 && (q[1] == 'B' || q[1] == 'b')
               && (q[0] == 'K' || q[0] == 'M' || q[0] == 'G' || q[0] == 'k' || q[0] == 'm' || q[0] == 'g')) {
        q += 2;
        unit = true;
    }
    if (q < limit && !isSpace(*q) && *q != '\r')
        return false;
    *sizeText = digits;
    *rounded = unit;
    if (q < limit)
        *q++ = '\0';
    p = q;
    return true;
}

// The date word and, when one follows, the time word; the field's end is cut.
KSFTPField takeVMSDate(char*& p, char* limit)
{
    p = skipSpaces(p, limit);
    char* dateStart = p;
    while (p < limit && !isSpace(*p))
        ++p;
    char* afterDay = p;
    p = skipSpaces(p, limit);
    bool clock = false;
    if (p < limit && isDigit(*p)) {
        for (; p < limit && !isSpace(*p); ++p)
            clock = clock || *p == ':';
    }
    if (!clock)
        p = afterDay;
    const KSFTPField field{dateStart, p - dateStart};
    if (p < limit)
        *p++ = '\0';
    return field;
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

void KSFTPListingLine::reset()
{
    outcome = Outcome::Skip;
    permText = linkCount = owner = group = sizeText = dateText = name = linkTarget = extension = KSFTPField();
    if (!builtName.isNull())
        builtName = QByteArray();
    type = 100;
    permissions = 0;
    size = -1;
    if (!date.isNull())
        date = QDateTime();
    hasLinkTarget = false;
}

KSFTPListingParser::KSFTPListingParser(const KSFTPListingOptions& options)
    : m_options(options)
    , m_cutoff(options.cutoff.isValid() ? options.cutoff : classCutoffDate())
    , m_cutoffYear(m_cutoff.date().year())
    , m_cutoffMSecs(m_cutoff.toMSecsSinceEpoch())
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
    for (qsizetype i = 0; i < length; ++i) {
        if (!isDigit(text[i]))
            return -1;
        value = value * 10 + unsigned(text[i] - '0');
        if (value > kLargestExactSize)
            return -1;
    }
    return double(value);
}

namespace {

// Exactly `count` digits at p, then p is after them; -1 when they are not there.
int readFixedDigits(const char*& p, const char* limit, int count)
{
    if (limit - p < count)
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!isDigit(p[i]))
            return -1;
        value = value * 10 + (p[i] - '0');
    }
    p += count;
    return value;
}

bool endsWord(const char* p, const char* limit) { return p >= limit || *p == ' '; }

// "H:MM" or "HH:MM" ending its word; 24:00 is the midnight that ends the day.
bool readClockTime(const char*& p, const char* limit, int* hour, int* minute)
{
    const char* q = p;
    const int h = readNumber(q, limit, 2);
    if (h < 0 || !expect(q, limit, ':'))
        return false;
    const int m = readFixedDigits(q, limit, 2);
    if (m < 0 || !endsWord(q, limit))
        return false;
    *hour = h;
    *minute = m;
    p = q;
    return true;
}

// A wall date and time of a listing: "24:00" is the start of the next day.
struct WallTime
{
    QDate date;
    QTime time;

    QDateTime instant() const { return KSLocalTimeZone::instantForLocal(date, time); }
};

WallTime clockWallTime(int year, int month, int day, int hour, int minute)
{
    if (hour == 24 && minute == 0) {
        WallTime start{QDate(year, month, day), QTime(0, 0)};
        if (!start.date.isValid())
            return start;
        KSLocalTimeZone::normalizeLocal(&start.date, &start.time);
        return {start.date.addDays(1), start.time};
    }
    return {QDate(year, month, day), QTime(hour, minute)};
}

} // namespace

QDateTime KSFTPListingParser::dateWithoutYear(int month, int day, int hour, int minute) const
{
    // Without a year the date lies in the last twelve months: this year, or last year when
    // this year's date would lie beyond the cut-off.
    const int year = m_cutoffYear;
    WallTime wall = clockWallTime(year, month, day, hour, minute);
    QDateTime date = wall.instant();
    if (!date.isValid() && month == 2 && day == 29) {
        date = clockWallTime(year - 1, month, day, hour, minute).instant(); // 29 February of a leap year
    } else if (date.isValid() && date.toMSecsSinceEpoch() > m_cutoffMSecs) {
        // The same wall time a year earlier (28 February for the 29th).
        KSLocalTimeZone::normalizeLocal(&wall.date, &wall.time);
        date = WallTime{wall.date.addYears(-1), wall.time}.instant();
    }
    return date;
}

const char* KSFTPListingParser::readUnixDate(const char* p, const char* limit, QDateTime* date) const
{
    // "2005-04-08 11:22" or "2005-04-08" (ls --time-style=long-iso and the like).
    if (limit - p >= 10 && isDigit(p[0]) && p[4] == '-') {
        const char* q = p;
        const int year = readFixedDigits(q, limit, 4);
        if (year < 0 || !expect(q, limit, '-'))
            return nullptr;
        const int month = readFixedDigits(q, limit, 2);
        if (month < 0 || !expect(q, limit, '-'))
            return nullptr;
        const int day = readFixedDigits(q, limit, 2);
        if (day < 0 || !endsWord(q, limit))
            return nullptr;
        int hour = 0;
        int minute = 0;
        const char* clock = q + 1;
        if (q < limit && readClockTime(clock, limit, &hour, &minute))
            q = clock;
        if (date)
            *date = clockWallTime(year, month, day, hour, minute).instant();
        return q;
    }
    // "Oct 12 10:30" or "Oct 12  1998", the day padded with spaces; some servers put one
    // space before the year ("Sep 18 2008") or write the hour with one digit ("Mar 25 0:23").
    if (limit - p < 4 || p[3] != ' ')
        return nullptr;
    const int month = monthForName(p);
    if (!month)
        return nullptr;
    const char* q = p + 4;
    const int day = readNumber(q, limit, 2, true);
    if (day < 0 || q >= limit || *q != ' ')
        return nullptr;
    while (q < limit && *q == ' ')
        ++q;
    int hour = 0;
    int minute = 0;
    const char* clock = q;
    if (readClockTime(clock, limit, &hour, &minute)) {
        if (date)
            *date = dateWithoutYear(month, day, hour, minute);
        return clock;
    }
    const int year = readFixedDigits(q, limit, 4);
    if (year < 0 || !endsWord(q, limit))
        return nullptr;
    if (date)
        *date = makeDate(year, month, day, 0, 0);
    return q;
}

char* KSFTPListingParser::tokenizeLine(char* line, char* end, KSFTPListingLine& out) const
{
    out.reset();
    if (!line || line >= end)
        return nullptr;
    // The line ends at its line feed or at a NUL inside the data, whichever comes first.
    char* lineEnd = static_cast<char*>(std::memchr(line, '\n', size_t(end - line)));
    if (!lineEnd)
        lineEnd = end;
    if (char* nul = static_cast<char*>(std::memchr(line, '\0', size_t(lineEnd - line))))
        lineEnd = nul;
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
    if (out.outcome != KSFTPListingLine::Outcome::Skip) {
        const KSFTPField name = out.nameField();
        const NameFault fault = nameFault(name);
        if (fault == NameFault::Blank) {
            out.outcome = KSFTPListingLine::Outcome::Skip; // a line without a name
        } else if (fault == NameFault::ControlCharacter) {
            out.outcome = KSFTPListingLine::Outcome::Skip;
            KSLog::line(0, "KSFTPListingParser", "tokenizeLine",
                        QStringLiteral("Skipped an entry whose name holds a control character: \"%1\"")
                            .arg(KSPrintableText::from(QString::fromLatin1(name.bytes()))));
        }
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

    // The permission field: a type letter and nine mode letters, on some servers fewer,
    // sometimes followed by an access-list mark or glued to the link count.
    if (!isUnixTypeLetter(line[0]))
        return lineEnd;
    qsizetype letters = 1;
    while (letters < 10 && isUnixModeLetter(line[letters]))
        ++letters;
    char* p;
    if (letters >= 7 && line[letters] == ' ') {
        out.permText = KSFTPField{line, letters};
        line[letters] = '\0';
        p = line + letters + 1;
    } else if (letters == 10 && (line[10] == '+' || line[10] == '@' || line[10] == '.')) {
        out.permText = KSFTPField{line, 10};
        line[10] = '\0';
        p = line + 11;
    } else if (letters == 10 && isDigit(line[10])) {
        out.permText = KSFTPField{line, 10};
        p = line + 10;
    } else {
        return lineEnd;
    }
    p = skipSpaces(p, nameLimit);
    if (p >= nameLimit)
        return lineEnd;

    // The link count, when there is one, is a number ending at a space.
    out.linkCount = takeDigits(p, nameLimit);
    if (!out.linkCount.isEmpty()) {
        if (p >= nameLimit || !isSpace(*p))
            return lineEnd;
        *p++ = '\0';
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
    } else if (isDigits(out.group.data, out.group.length) && readUnixDate(p, nameLimit, nullptr)) {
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
    // The size is digits only: "1226672x", "9,730" or "119:26" are no sizes, and a line
    // whose size cannot be read is not read at all: its columns are not where they seem.
    if (!out.sizeText.isEmpty() && !isDigits(out.sizeText.data, out.sizeText.length))
        return lineEnd;
    readDateAndName(p, nameLimit, lineEnd + 1, mayLink, out);
    if (out.outcome == KSFTPListingLine::Outcome::Skip)
        return lineEnd;
    out.permissions = modeBitsForPermissionText(out.permText.data, out.permText.length);
    finishUnixType(out);
    out.size = out.type == 1 ? -1 : (out.sizeText.isEmpty() ? 0 : numberForDigits(out.sizeText.data, out.sizeText.length));
    return lineEnd;
}

void KSFTPListingParser::readDateAndName(char* p, char* nameLimit, char* writeLimit, bool mayLink,
                                         KSFTPListingLine& out) const
{
    p = skipSpaces(p, nameLimit);
    // The date, then one space, then the name: a line whose date is of no known form is
    // not read, for where its name begins is not known.
    char* dateEnd = const_cast<char*>(readUnixDate(p, nameLimit, &out.date));
    if (!dateEnd || nameLimit - dateEnd < 2)
        return; // no date, or no name after it
    out.dateText = KSFTPField{p, dateEnd - p};
    *dateEnd = '\0';
    char* name = dateEnd + 1;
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
    if (!readDosDate(out.dateText, &out.date))
        return lineEnd; // no DOS line: its columns are not where they seem
    *p++ = '\0';
    p = skipSpaces(p, limit);
    double size = -1;
    if (hasPrefix(p, limit, "<DIR>")) {
        out.type = 1;
        p += 5;
    } else {
        // The size: digits, in some listings grouped by thousands ("9,730").
        out.type = 100;
        char* sizeStart = p;
        unsigned long long value = 0;
        int group = -1; // digits since the last comma; -1 before the first comma
        while (p < limit && !isSpace(*p)) {
            if (isDigit(*p)) {
                if (value <= kLargestExactSize)
                    value = value * 10 + unsigned(*p - '0');
                if (group >= 0 && ++group > 3)
                    return lineEnd;
            } else if (*p == ',' && p > sizeStart && (group < 0 ? p - sizeStart <= 3 : group == 3)) {
                group = 0;
            } else {
                return lineEnd;
            }
            ++p;
        }
        if (p == sizeStart || group == 0 || (group > 0 && group != 3))
            return lineEnd;
        out.sizeText = KSFTPField{sizeStart, p - sizeStart};
        size = value > kLargestExactSize ? -1 : double(value);
    }
    if (p >= limit || !isSpace(*p))
        return lineEnd;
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
    out.size = out.type == 1 ? -1 : size;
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
    if (!isDigits(out.sizeText.data, out.sizeText.length))
        return lineEnd;
    out.size = sizeForBlocks(numberForDigits(out.sizeText.data, out.sizeText.length));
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
    // The size in blocks, then the date and time; some servers give the date and time first.
    p = skipSpaces(q, limit);
    bool rounded = false;
    if (readVMSSize(p, limit, &out.sizeText, &rounded)) {
        out.dateText = takeVMSDate(p, limit);
    } else if (isVMSDateWord(p, limit)) {
        out.dateText = takeVMSDate(p, limit);
        p = skipSpaces(p, limit);
        if (!readVMSSize(p, limit, &out.sizeText, &rounded))
            return lineEnd;
    } else {
        return lineEnd; // "%RMS-E-PRV, insufficient privilege" and the like
    }
    // A size with a unit ("2KB") is rounded: no byte count.
    out.size = rounded ? -1 : sizeForBlocks(numberForDigits(out.sizeText.data, out.sizeText.length));
    out.date = vmsDate(out.dateText);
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
