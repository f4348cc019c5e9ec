/*
 * Turns the answer of a host's long listing into typed entries. parseData cuts the answer at its
 * first NUL, finds the uuencoded block and decodes it in place; tokenize then walks the decoded
 * text line by line through tokenizeLine and finally drops names that occur more than once. All of
 * this works in one writable buffer, where NULs are written over the ends of fields, so a line can
 * be read only once. The options and the cut-off are set by the constructor and only read
 * afterwards.
 */
#include "shell/KSShellListingParser.h"

#include "util/KSCharacterEncoding.h"
#include "util/KSEntryName.h"
#include "util/KSListingTotalLine.h"
#include "util/KSLocalTimeZone.h"
#include "util/KSPrintableText.h"

#include <QHash>

#include <algorithm>
#include <cstring>

namespace {

// Range checks on plain char: negative bytes simply fail them, whereas std::isdigit is undefined
// for such values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// May return `limit` itself, so callers compare with it before they look at the character. Tabs
// are not skipped.
char* skipSpaces(char* p, char* limit)
{
    while (p < limit && *p == ' ')
        ++p;
    return p;
}

char* skipWord(char* p, char* limit)
{
    while (p < limit && *p != ' ')
        ++p;
    return p;
}

// strchr also finds the NUL that ends its string, so a NUL byte has to be ruled out separately.
bool isTypeLetter(char c) { return std::strchr("-dlbcpsDn", c) != nullptr && c != '\0'; }
bool isModeLetter(char c) { return std::strchr("-rwxsStTlLt", c) != nullptr && c != '\0'; }

// Matches the English abbreviations with exact case and answers 1 to 12. Any other text gives 0,
// which dateFor turns into an invalid date.
int monthForName(const char* p)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(p, months[i], 3) == 0)
            return i + 1;
    return 0;
}

// Answers -1 when the two characters are no number. A blank is accepted only in the first place,
// so a caller that needs two real digits must check for it itself.
int twoDigits(const char* p)
{
    // " 5" or "05" or "12"
    if (p[0] == ' ' && isDigit(p[1]))
        return p[1] - '0';
    if (isDigit(p[0]) && isDigit(p[1]))
        return (p[0] - '0') * 10 + (p[1] - '0');
    return -1;
}

bool isAscii(const char* start, const char* end)
{
    // The cast matters where char is signed: byte 0xC3 would be negative there and pass as ASCII.
    for (const char* p = start; p < end; ++p)
        if (quint8(*p) > 127)
            return false;
    return true;
}

// Whether a run of bytes below 128 is plain ASCII text in the encoding: not in those that
// spell other characters with ASCII bytes (escape sequences, "\\u" forms, two-byte units),
// nor in Shift-JIS and Symbol, where some ASCII bytes stand for other characters.
bool asciiIsItself(unsigned encoding)
{
    using E = KSCharacterEncoding;
    return encoding != E::ISO2022JP && encoding != E::NonLossyASCII && encoding != E::Unicode
        && encoding != E::ShiftJIS && encoding != E::Symbol && encoding < 0x100;
}

// Plain ASCII in an encoding that keeps it is the same text: only other bytes go through the
// converter.
QString textOf(const char* start, const char* end, unsigned encoding)
{
    if (asciiIsItself(encoding) && isAscii(start, end))
        return QString::fromLatin1(start, end - start);
    return KSCharacterEncoding::decodeLossy(QByteArray(start, end - start), encoding);
}

} // namespace

KSShellListingParser::KSShellListingParser(const KSShellListingOptions& options)
    : m_options(options)
    , m_cutoff(options.cutoff.isValid() ? options.cutoff : classCutoffDate())
{
    // Compared with every date: as UTC it needs no conversion each time. Its year (for dates
    // without one) stays the local year.
    m_cutoffYear = m_cutoff.date().year();
    // Must come after the year is taken. A cut-off of 1 January 00:30 two hours east of UTC is 31
    // December 22:30 in UTC, and its year would be one too low.
    m_cutoff = m_cutoff.toUTC();
}

const QDateTime& KSShellListingParser::classCutoffDate()
{
    // Computed at the first call and then kept, so parsers without a cut-off of their own share
    // the same one. The extra day leaves room for file times slightly ahead of this machine's
    // clock.
    static const QDateTime cutoff = QDateTime::currentDateTime().addDays(1);
    return cutoff;
}

// Reads t[1] to t[9] without a length check, so the caller must have made sure of ten characters;
// the type letter t[0] is ignored. For "drwxrwxrwt" the bits add up as 0700, 070, 06 and 01001,
// which is 01777.
int KSShellListingParser::modeBitsForPermissionText(const char* t)
{
    int mode = 0;
    if (t[1] != '-') mode |= 0400;
    if (t[2] != '-') mode |= 0200;
    // The execute place carries two facts: a small 's' is set-user-id with execute (04000 + 0100),
    // a capital 'S' is set-user-id without it. The group and other places work the same way.
    switch (t[3]) {
    case '-': break;
    case 's': mode |= 04100; break;
    case 'S': mode |= 04000; break;
    default: mode |= 0100; break;
    }
    if (t[4] != '-') mode |= 040;
    if (t[5] != '-') mode |= 020;
    switch (t[6]) {
    case '-': break;
    case 's': mode |= 02010; break;
    case 'S':
    case 'l': mode |= 02000; break;
    default: mode |= 010; break;
    }
    if (t[7] != '-') mode |= 04;
    if (t[8] != '-') mode |= 02;
    switch (t[9]) {
    case '-': break;
    case 't': mode |= 01001; break;
    case 'T': mode |= 01000; break;
    default: mode |= 01; break;
    }
    return mode;
}

// Each line starts with its byte count plus 32, then four characters carry three bytes, six bits
// apiece. "#0V%T" has the count 3 and the values 16, 54, 5 and 52, which give 67, 97 and 116:
// "Cat". The output is shorter than the input, so it can overwrite it.
qsizetype KSShellListingParser::uudecodeInPlace(char* start, char* end)
{
    char* out = start;
    char* p = start;
    while (p < end) {
        char* lineEnd = static_cast<char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        // The mask makes a backquote (96 - 32 = 64) count as 0 just like a space, as encoders use
        // either. An empty line yields some count too, but has no characters to read, so it adds
        // nothing and decoding goes on.
        const int count = (quint8(*p) - 32) & 63;
        if (count == 0)
            break;
        const char* in = p + 1;
        int left = count;
        // A group of n characters (2 to 4) gives n - 1 bytes, so the output stays behind the
        // characters still to be read even on a line shorter than its length character says:
        // such a line gives only the bytes its characters hold.
        while (left > 0 && lineEnd - in >= 2) {
            const int available = int(std::min<qsizetype>(4, lineEnd - in));
            quint8 c[4] = {0, 0, 0, 0};
            for (int i = 0; i < available; ++i)
                c[i] = quint8((quint8(in[i]) - 32) & 63);
            const quint8 bytes[3] = {quint8(c[0] << 2 | c[1] >> 4), quint8(c[1] << 4 | c[2] >> 2),
                                     quint8(c[2] << 6 | c[3])};
            // `left` cuts off the padding of the last group: a count of 1 followed by four
            // characters gives one byte.
            for (int i = 0; i < available - 1 && left > 0; ++i, --left)
                *out++ = char(bytes[i]);
            in += available;
        }
        p = lineEnd < end ? lineEnd + 1 : end;
    }
    if (out < end)
        *out = '\0';
    return out - start;
}

// Takes the answer by value because decoding writes into it: data() detaches the copy, so the
// caller's bytes stay as they are. An empty answer, or one that starts with NUL, returns the
// default outcome NoAnswer.
KSShellListing KSShellListingParser::parseData(QByteArray answer) const
{
    KSShellListing result;
    if (answer.isEmpty() || answer.at(0) == '\0')
        return result;
    // The template runner ends the answer with a NUL; the listing ends there.
    const qsizetype nul = answer.indexOf('\0');
    if (nul >= 0)
        answer.truncate(nul);
    // Taken only after the truncation, since both pointers must describe the final buffer.
    char* const base = answer.data();
    char* const end = base + answer.size();
    qsizetype blockAt = -1;
    if (answer.startsWith("begin"))
        blockAt = 0;
    else {
        // Past the first byte the header needs a line feed in front and a space behind, so the
        // word "begin" inside an error message is not taken for the block. The + 1 below steps
        // over that line feed.
        const qsizetype at = answer.indexOf("\nbegin ", 1);
        if (at >= 0)
            blockAt = at + 1;
    }
    if (blockAt < 0) {
        result.outcome = KSShellListing::Outcome::Error;
        result.errorText = KSPrintableText::from(textOf(base, end, m_options.encoding), KSPrintableText::LineBreaks::Kept);
        return result;
    }
    const QString errorText =
        blockAt > 0 ? KSPrintableText::from(textOf(base, base + blockAt - 1, m_options.encoding), KSPrintableText::LineBreaks::Kept)
                    : QString();
    // Skips the whole "begin" line. Without a line feed after it the body is empty.
    char* body = static_cast<char*>(std::memchr(base + blockAt, '\n', size_t(end - base - blockAt)));
    body = body ? body + 1 : end;
    const qsizetype length = uudecodeInPlace(body, end);
    // Replaces the whole result, so the text in front of the block can be filled in only after
    // this call.
    result = tokenize(body, body + length);
    // A listing takes the text even when it is empty. Otherwise an empty text must not replace the
    // first line that tokenize has stored as the error.
    if (result.outcome == KSShellListing::Outcome::Listing)
        result.errorText = errorText;
    else if (!errorText.isEmpty())
        result.errorText = errorText; // the error in front says more than the missing total line
    return result;
}

// Makes one pass over the lines, remembering only whether the previous one gave an entry, then one
// over the names to find duplicates. The buffer must be writable and is cut up by the call.
KSShellListing KSShellListingParser::tokenize(char* start, char* end) const
{
    KSShellListing result;
    if (!KSListingTotalLine::beginsWithTotal(start, end)) {
        result.outcome = KSShellListing::Outcome::NotAListing;
        const char* lineEnd = static_cast<const char*>(std::memchr(start, '\n', size_t(end - start)));
        result.errorText = KSPrintableText::from(textOf(start, lineEnd ? lineEnd : end, m_options.encoding));
        return result;
    }
    result.outcome = KSShellListing::Outcome::Listing;
    // The total line itself is skipped. If nothing follows it, the outcome is still Listing, with
    // no entries.
    char* p = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
    p = p ? p + 1 : end;
    bool lastWasEntry = false;
    while (p < end) {
        char* next = end;
        KSShellListingEntry entry;
        QString skipped;
        const LineOutcome outcome = tokenizeLine(p, end, &next, &entry, &skipped);
        // The entries read so far are kept; only the rest of the text is ignored.
        if (outcome == LineOutcome::Stop)
            break;
        // A file named "a", line feed, "b" arrives as a good line naming "a" and then a line "b".
        // The second is Foreign, so the entry "a" is taken back. A further Foreign line finds
        // lastWasEntry false and removes nothing more.
        if (outcome == LineOutcome::Entry)
            result.entries.append(entry);
        else if (outcome == LineOutcome::Self)
            result.self = entry;
        else if (outcome == LineOutcome::Foreign && lastWasEntry) {
            const QString cut = result.entries.takeLast().name;
            result.skipped.append(
                QStringLiteral("The listing names “%1” followed by a line feed; the whole name is unknown, it is left out.")
                    .arg(KSPrintableText::from(cut)));
        }
        if (!skipped.isEmpty())
            result.skipped.append(skipped);
        lastWasEntry = outcome == LineOutcome::Entry;
        p = next;
    }
    QHash<QString, int> counts;
    counts.reserve(result.entries.size());
    for (const KSShellListingEntry& entry : std::as_const(result.entries))
        ++counts[entry.name];
    // Fewer distinct names than entries means that some name repeats: "a?b", "a?b" and "c" are
    // three entries but two counts. Each repeated name gets one message, in the hash's arbitrary
    // order, and then all its entries go.
    if (counts.size() < result.entries.size()) {
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > 1)
                result.skipped.append(QStringLiteral("The listing names “%1” %2 times (a name with control characters "
                                                     "is shown as \"?\"); none of them is taken.")
                                          .arg(KSPrintableText::from(it.key()), QString::number(it.value())));
        result.entries.removeIf([&counts](const KSShellListingEntry& entry) { return counts.value(entry.name) > 1; });
    }
    return result;
}

// Reads the fields from left to right: permissions, link count, owner, group, size or device
// numbers, date, name and link target. `entry` is meaningful only with Entry or Self, since a line
// may be skipped after part of it was filled. Stop ends the whole listing, while Skip and Foreign
// let the caller go on at `next`.
KSShellListingParser::LineOutcome KSShellListingParser::tokenizeLine(char* line, char* end, char** next,
                                                                      KSShellListingEntry* entry, QString* skipped) const
{
    if (!line || line >= end || *line == '\0' || *line == '\n')
        return LineOutcome::Stop;
    char* lineEnd = static_cast<char*>(std::memchr(line, '\n', size_t(end - line)));
    if (!lineEnd)
        lineEnd = end;
    *next = lineEnd < end ? lineEnd + 1 : end;
    // A NUL shortens this line only: `next` has already been set from the real line feed.
    if (char* nul = static_cast<char*>(std::memchr(line, '\0', size_t(lineEnd - line))))
        lineEnd = nul;
    if (lineEnd < end)
        *lineEnd = '\0';
    // A line too short for permissions, a link count, owner, group, size, date and name, or
    // whose permissions are no permissions (the rest of a name that held a line feed, say).
    if (lineEnd - line < 10 || !isTypeLetter(line[0]))
        return LineOutcome::Foreign;
    // Once this loop has passed, modeBitsForPermissionText has its nine letters to read.
    for (int i = 1; i < 10; ++i)
        if (!isModeLetter(line[i]))
            return LineOutcome::Foreign;
    const char type = line[0];
    const bool mayLink = type == 'l';
    const int mode = modeBitsForPermissionText(line);
    char* p = line + 10;
    // One mark after the permissions is stepped over, with the spaces behind it. In "drwxr-xr-x12
    // root" a digit follows at once, so the link count starts right here. The mode was taken
    // before, as the mark is overwritten.
    if (p < lineEnd && (*p == ' ' || *p == '+' || *p == '.' || *p == '@')) {
        *p++ = '\0';
        p = skipSpaces(p, lineEnd);
    }
    // Link count.
    char* count = p;
    while (p < lineEnd && isDigit(*p))
        ++p;
    // The count must be a number followed by a space; its value is not kept.
    if (p == count || p >= lineEnd || *p != ' ')
        return LineOutcome::Foreign;
    *p++ = '\0';
    p = skipSpaces(p, lineEnd);
    char* owner = p;
    p = skipWord(p, lineEnd);
    char* ownerEnd = p;
    p = skipSpaces(p, lineEnd);
    char* group = p;
    p = skipWord(p, lineEnd);
    char* groupEnd = p;
    p = skipSpaces(p, lineEnd);
    double size = 0;
    // The device numbers are only stepped over to reach the date, and the size stays 0.
    if (type == 'b' || type == 'c') {
        // "major, minor", "major minor" or a hexadecimal minor "0x1f".
        if (p < lineEnd && *p == '-')
            ++p;
        const char* major = p;
        while (p < lineEnd && isDigit(*p))
            ++p;
        if (p == major || p >= lineEnd || (*p != ',' && *p != ' '))
            return LineOutcome::Stop;
        ++p;
        p = skipSpaces(p, lineEnd);
        if (p >= lineEnd || !isDigit(*p))
            return LineOutcome::Stop;
        // The first digit is passed before the 'x' is looked for: in "8, 0x1f" this steps over the
        // '0', then come the 'x' and the hexadecimal digits.
        ++p;
        if (p < lineEnd && *p == 'x') {
            ++p;
            while (p < lineEnd && *p != ' ') {
                if (!isHexDigit(*p))
                    return LineOutcome::Stop;
                ++p;
            }
        } else {
            while (p < lineEnd && isDigit(*p))
                ++p;
        }
    } else {
        if (p >= lineEnd || !isDigit(*p)) {
            // The owner ran into the group: "longownernamestaff 1234". Take the owner's
            // measured width from the glued word, the rest of it is the group.
            const int width = m_options.ownerNameLength;
            // With a width of 13, "longownernamestaff" was read as the owner and "1234" as the
            // group, leaving p at the date. So p goes back to "1234", the owner keeps 13 bytes and
            // the group becomes "staff". Without a measured width, or if the supposed group does
            // not start with a digit, the line is Foreign.
            if (width <= 0 || ownerEnd - owner <= width || groupEnd == group || !isDigit(*group))
                return LineOutcome::Foreign;
            p = group;
            group = owner + width;
            // Has to be set before ownerEnd moves, as it takes the end of the glued word from it.
            groupEnd = ownerEnd;
            ownerEnd = group;
        }
        const char* digits = p;
        while (p < lineEnd && isDigit(*p))
            ++p;
        if (p >= lineEnd || *p != ' ')
            return LineOutcome::Foreign;
        // Beyond 15 digits a double no longer holds every whole number: the size is unknown.
        size = p - digits <= 15 ? QByteArray(digits, p - digits).toDouble() : -1;
    }
    // Both texts are copied before the NULs are written: after a glued owner and group were split,
    // ownerEnd is the group's first letter and the NUL would erase it.
    const QString ownerText = textOf(owner, ownerEnd, m_options.encoding);
    const QString groupText = textOf(group, groupEnd, m_options.encoding);
    *ownerEnd = '\0';
    if (groupEnd < lineEnd)
        *groupEnd = '\0';
    // Date: exactly 12 characters, then one space and the name.
    p = skipSpaces(p, lineEnd);
    // 14 is the date, its space and at least one byte of name. Only that one space is passed, so a
    // name that begins with spaces keeps them.
    if (lineEnd - p < 14 || p[12] != ' ')
        return LineOutcome::Foreign;
    char* date = p;
    p[12] = '\0';
    char* name = p + 13;
    char* nameEnd = lineEnd;
    char* target = nullptr;
    // Only a link is split at " -> "; a plain file may have the arrow in its name. The first arrow
    // counts.
    if (mayLink) {
        for (char* s = name; s + 3 < lineEnd; ++s) {
            if (s[0] == ' ' && s[1] == '-' && s[2] == '>' && s[3] == ' ') {
                *s = '\0';
                nameEnd = s;
                target = s + 4;
                break;
            }
        }
    }
    if (m_options.escapedNames) {
        nameEnd = unescapeInPlace(name, nameEnd);
        if (target)
            lineEnd = unescapeInPlace(target, lineEnd);
    }
    // The checks below see the unescaped bytes, so with escaped names "\056\056" is already ".."
    // here.
    const QByteArray nameBytes(name, nameEnd - name);
    if (nameBytes == "..")
        return LineOutcome::Skip;
    if (nameBytes.isEmpty())
        return LineOutcome::Stop;
    const bool isSelf = nameBytes == ".";
    if (isSelf && m_options.isRoot)
        return LineOutcome::Skip;
    if (!isSelf && !KSEntryName::isSingle(nameBytes)) {
        *skipped = QStringLiteral("The listing names “%1”, which is not a single entry of the folder; it is left out.")
                       .arg(KSPrintableText::from(textOf(name, nameEnd, m_options.encoding)));
        return LineOutcome::Skip;
    }
    if (!isSelf && m_options.ambiguousQuestionMarks && nameBytes.contains('?')) {
        *skipped = QStringLiteral("The listing names “%1”, whose \"?\" may stand for characters ls does not show; it "
                                  "is left out.")
                       .arg(KSPrintableText::from(textOf(name, nameEnd, m_options.encoding)));
        return LineOutcome::Skip;
    }
    entry->isUpperAscii = false;
    for (const char c : nameBytes)
        entry->isUpperAscii = entry->isUpperAscii || quint8(c) > 127;
    // The "." line passes both branches, so its entry keeps an empty name and gets no extension.
    if (!isSelf && !entry->isUpperAscii && asciiIsItself(m_options.encoding)) {
        entry->name = QString::fromLatin1(nameBytes);
    } else if (!isSelf) {
        QString error;
        // Names use the decoder that can fail, while owner, group and link target use the lossy
        // one: a name changed by decoding would no longer address its file.
        if (!KSCharacterEncoding::decode(nameBytes, m_options.encoding, &entry->name, &error)) {
            *skipped = QStringLiteral("The listing names “%1”, which the connection's encoding cannot read (%2); it is left out.")
                           .arg(KSPrintableText::fromUtf8(nameBytes), error);
            return LineOutcome::Skip;
        }
    }
    entry->permissions = mode;
    switch (type) {
    case 'b':
    case 'c': entry->type = KSShellListingEntry::Device; break;
    case 'd': entry->type = KSShellListingEntry::Directory; break;
    case 'l': entry->type = KSShellListingEntry::Link; break;
    // Any one of the three execute bits is enough: 0755 & 0111 is not 0, 0644 & 0111 is. Sockets
    // and pipes end up here too.
    default: entry->type = (mode & 0111) ? KSShellListingEntry::Executable : KSShellListingEntry::File; break;
    }
    entry->size = entry->type == KSShellListingEntry::Directory || isSelf ? -1 : size;
    entry->owner = ownerText;
    entry->group = groupText;
    if (target)
        entry->linkTarget = textOf(target, lineEnd, m_options.encoding);
    entry->date = dateFor(date);
    const qsizetype dot = entry->name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "gz", ".profile" gives "profile", and a name ending in a dot gives an empty
    // extension.
    if (dot >= 0)
        entry->extension = entry->name.mid(dot + 1);
    // The limit of 99 leaves out File (100) and Executable (107). The test for a set function is
    // needed, as calling an empty std::function throws.
    if (!isSelf && !entry->extension.isEmpty() && entry->type <= 99 && m_options.isKnownExtension)
        entry->isPackage = m_options.isKnownExtension(entry->extension);
    return isSelf ? LineOutcome::Self : LineOutcome::Entry;
}

// Each escape is at least two characters and gives one byte, so writing never overtakes reading.
// "\303\251" shrinks from eight characters to the bytes 0xC3 and 0xA9. A lone backslash at the end
// is kept.
char* KSShellListingParser::unescapeInPlace(char* start, char* end)
{
    char* out = start;
    for (char* p = start; p < end; ++p) {
        if (*p != '\\' || p + 1 >= end) {
            *out++ = *p;
            continue;
        }
        const char c = *++p;
        if (c >= '0' && c <= '7') {
            int value = 0;
            // Takes at most three octal digits, so "\1018" is "A" (octal 101) followed by "8". The
            // loop leaves p behind the last digit; the step back below makes up for the outer
            // loop's ++p.
            for (int digits = 0; digits < 3 && p < end && *p >= '0' && *p <= '7'; ++digits, ++p)
                value = value * 8 + (*p - '0');
            --p;
            *out++ = char(value & 0xff);
            continue;
        }
        switch (c) {
        case 'n': *out++ = '\n'; break;
        case 't': *out++ = '\t'; break;
        case 'r': *out++ = '\r'; break;
        case 'a': *out++ = '\a'; break;
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'v': *out++ = '\v'; break;
        default: *out++ = c; break; // "\\", "\ " and any other escaped character
        }
    }
    if (out < end)
        *out = '\0';
    return out;
}

// Works by fixed places in 12 characters: month at 0, day at 4, and a time or year at 7 to 11.
// Whatever does not fit gives an invalid date, and the entry is kept without one.
QDateTime KSShellListingParser::dateFor(const char* t) const
{
    // "Oct 12 10:30" (within the last year) or "Oct 12  1997".
    const int month = monthForName(t);
    if (!month || t[3] != ' ')
        return QDateTime();
    const int day = twoDigits(t + 4);
    if (day < 1 || t[6] != ' ')
        return QDateTime();
    if (std::memchr(t + 7, ':', 5)) {
        const int hour = twoDigits(t + 7);
        const int minute = twoDigits(t + 10);
        // twoDigits accepts a leading blank, which is right for an hour such as " 9:05" but not
        // for a minute, hence the extra test.
        if (hour < 0 || t[9] != ':' || minute < 0 || t[10] == ' ')
            return QDateTime();
        const int year = m_cutoffYear;
        const QTime time(hour, minute);
        if (!time.isValid())
            return QDateTime();
        QDateTime date = KSLocalTimeZone::instantForLocal(QDate(year, month, day), time);
        // A date without a year is put in the cut-off's year, or one year earlier if that lies
        // past the cut-off. With a cut-off of 11 March 2024, "Mar 10 08:00" stays in 2024 and "Oct
        // 12 10:30" becomes 2023. "Feb 29" does not exist in 2025, so a cut-off in that year tries
        // 2024.
        if ((!date.isValid() && month == 2 && day == 29) || (date.isValid() && date > m_cutoff))
            date = KSLocalTimeZone::instantForLocal(QDate(year - 1, month, day), time);
        return date.isValid() ? date : QDateTime();
    }
    // The year form has two spaces after the day, so its four digits stand at 8 to 11.
    if (t[7] != ' ')
        return QDateTime();
    int year = 0;
    for (int i = 8; i < 12; ++i) {
        if (!isDigit(t[i]))
            return QDateTime();
        year = year * 10 + (t[i] - '0');
    }
    // Rejects days the month does not have, such as "Feb 30". The listing gives no time here, so
    // local midnight is used.
    const QDate day0(year, month, day);
    if (!day0.isValid())
        return QDateTime();
    const QDateTime date = KSLocalTimeZone::instantForLocal(day0, QTime(0, 0));
    return date.isValid() ? date : QDateTime();
}
