#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// The listing styles an FTP server may answer LIST with; server probing chooses one per
// connection and stores its number.
struct KSFTPListingStyle {
    enum Value : int {
        DOS = 1,             // "MM-DD-YY  HH:MMAM  <DIR>|size  name"
        UnixWithTotal = 2,   // ls -l, the listing begins with a "total" line
        UnixWithoutTotal = 3,
        FixedColumns = 4,    // base name, extension, two fields, 512-byte blocks, date, time
        VMS = 5,             // "NAME.EXT;1  blocks  date time  [owner]  (protections)"
        VMSUnixLike = 6,     // ls -l lines under a header line, names carry ";version"
        MacNamesOnly = 7,    // one name per line, a trailing "/" marks a folder
        MacFolderColumn = 8, // permissions, "folder" and a count or three numbers, date, name
        MacWebTen = 9,       // as UnixWithTotal
    };
};

// What a listing is read with: the style, the owner column width used when an owner name
// runs into the group column, the cut-off date that places dates without a year, and the
// known-extension test that marks packages (consulted on the main thread only).
struct KSFTPListingOptions {
    int style = KSFTPListingStyle::UnixWithTotal;
    int ownerNameLength = 0;
    QDateTime cutoff; // invalid: the class-wide cut-off (the program's start plus one day)
    std::function<bool(const QString& extension)> isKnownExtension;
};

// A field of a line: a view into the listing buffer.
struct KSFTPField {
    const char* data = nullptr;
    qsizetype length = 0;

    bool isEmpty() const { return length <= 0; }
    QByteArray bytes() const { return data && length > 0 ? QByteArray(data, length) : QByteArray(); }
    bool equals(const char* text) const;
};

// The fields of one listing line after it was cut up.
struct KSFTPListingLine {
    enum class Outcome {
        Skip,  // nothing to store (malformed, "..", blank)
        Entry, // an entry of the directory
        Self,  // the line "." : it describes the directory being listed
    };
    Outcome outcome = Outcome::Skip;
    KSFTPField permText, linkCount, owner, group, sizeText, dateText, name, linkTarget, extension;
    QByteArray builtName; // the name when it is put together from two columns
    int type = 100;
    int permissions = 0;
    double size = -1;
    QDateTime date;
    bool hasLinkTarget = false;

    KSFTPField nameField() const;
    // Back to the state of a fresh line, field by field (cheaper than assigning a new one,
    // which zeroes the whole object and then moves it over this one).
    void reset();
};

// Reads FTP listing lines. Each line is cut up in place: the end of every field it reads
// is overwritten with a NUL byte (server probing measures the owner column from the fields
// left in the buffer this way). No scan reads past the line's end or the buffer's end.
class KSFTPListingParser {
public:
    explicit KSFTPListingParser(const KSFTPListingOptions& options);

    // Reads the line at `line`; `end` is the end of the buffer. Answers where the line ends
    // (its line feed, or the NUL that ended it), or null when the listing ends here: a UNIX
    // line without a line feed after it is not read.
    char* tokenizeLine(char* line, char* end, KSFTPListingLine& out) const;

    // The cut-off date fixed once for the life of the program: its start plus one day.
    static const QDateTime& classCutoffDate();
    // "-rwxr-x--x" → 0751; s/S set-user/group-id, t/T sticky.
    static int modeBitsForPermissionText(const char* text, qsizetype length);
    // A run of decimal digits as a number; -1 (unknown) when it is empty, holds anything but
    // digits, or lies above 2^53, beyond which a double does not hold every whole number.
    static double numberForDigits(const char* text, qsizetype length);
    // The date of a UNIX line at p: "Oct 12 10:30" (placed in the twelve months before the
    // cut-off), "Oct 12  1998" with any spacing between the fields, or "2005-04-08 11:22" /
    // "2005-04-08". Answers where the date ends (the limit, or the space after it), or null
    // when the text is of no such form; the date is set (invalid when its numbers are
    // impossible) when `date` is given. Writes nothing.
    const char* readUnixDate(const char* p, const char* limit, QDateTime* date) const;

private:
    char* tokenizeUnixLine(char* line, char* lineEnd, KSFTPListingLine& out) const;
    char* tokenizeMacFolderLine(char* line, char* lineEnd, char* end, KSFTPListingLine& out) const;
    char* tokenizeDOSLine(char* line, char* lineEnd, KSFTPListingLine& out) const;
    char* tokenizeFixedColumnsLine(char* line, char* lineEnd, KSFTPListingLine& out) const;
    char* tokenizeNamesOnlyLine(char* line, char* lineEnd, KSFTPListingLine& out) const;
    char* tokenizeVMSEntry(char* line, char* lineEnd, char* end, KSFTPListingLine& out) const;
    // Date, name and the "." / ".." rules shared by the UNIX and "folder" column styles;
    // p is at the spaces before the date.
    // nameLimit ends the name; a NUL is written at the name's end only before writeLimit.
    void readDateAndName(char* p, char* nameLimit, char* writeLimit, bool mayLink, KSFTPListingLine& out) const;
    void finishUnixType(KSFTPListingLine& out) const;
    QDateTime dateWithoutYear(int month, int day, int hour, int minute) const;
    void trace(const KSFTPListingLine& out) const;

    KSFTPListingOptions m_options;
    QDateTime m_cutoff;
    int m_cutoffYear;       // the cut-off's year, as the cut-off shows it
    qint64 m_cutoffMSecs;   // compared with every year-less date
};
