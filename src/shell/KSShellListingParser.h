#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One entry of a shell host's long listing.
struct KSShellListingEntry {
    enum Type : int { Directory = 1, File = 100, Executable = 107, Link = -1, Device = -8 };

    QString name;
    QString owner;
    QString group;
    QString linkTarget;  // for a symbolic link ("lib -> /usr/lib")
    QString extension;   // after the name's last "."
    int type = File;
    int permissions = 0; // UNIX mode bits
    double size = -1;    // bytes; -1 for a directory, 0 for a device
    QDateTime date;      // invalid when the date could not be read
    bool isUpperAscii = false;
    bool isPackage = false;
};

// What the listing is read with: the owner column width measured by probing (for owner
// names that run into the group column), the host's encoding, whether the folder is the
// root, the cut-off that places dates without a year, and the known-extension test.
struct KSShellListingOptions {
    int ownerNameLength = 0;
    unsigned encoding = 4; // UTF-8
    bool isRoot = false;
    QDateTime cutoff; // invalid: the class-wide cut-off (the program's start plus one day)
    // Names (and link targets) are written with backslash escapes, as ls -b writes them:
    // "\\" a backslash, "\ " a space, "\n" and the other C letters, "\303" a byte by its
    // octal number. Every byte of a name then survives the listing exactly, a line feed
    // included, whatever the host's locale thinks printable.
    bool escapedNames = false;
    // ls shows the bytes it cannot print as "?" (busybox ls always, other ls with -q or in a
    // locale that does not know them): a name holding "?" may stand for other bytes, and
    // would address a file that does not exist or another one, so it is left out with a
    // message.
    bool ambiguousQuestionMarks = false;
    std::function<bool(const QString& extension)> isKnownExtension;
};

// The answer of the "filelist" template read: the text ls wrote in front of the encoded
// block, then the uuencoded long listing.
struct KSShellListing {
    enum class Outcome {
        NoAnswer,    // no bytes at all
        Error,       // no encoded block: errorText is the whole answer
        NotAListing, // the decoded text does not begin with "total": errorText is its first line
        Listing,     // entries (possibly none) and, when the "." line was there, self
    };
    Outcome outcome = Outcome::NoAnswer;
    QString errorText; // printable; for Listing, the text in front of the block
    QList<KSShellListingEntry> entries;
    std::optional<KSShellListingEntry> self; // the "." line of a folder that is not the root
    QStringList skipped; // one message per line that named no single entry of the folder
};

// Reads the long listings of shell hosts (GNU ls, busybox ls and the classic UNIX forms:
// permissions with or without an access-list "+", a link count glued to them, devices with
// "major, minor" or a hexadecimal minor, dates with a year or a time). Each line is cut in
// place; no scan reads past the line's end or the buffer's end.
class KSShellListingParser {
public:
    explicit KSShellListingParser(const KSShellListingOptions& options);

    // The whole answer: separates the error text, decodes the block, checks the total line
    // and reads every line.
    KSShellListing parseData(QByteArray answer) const;
    // A decoded listing (beginning with its "total" line). A line that is no listing line
    // right after an entry is the rest of that entry's name, which held a line feed: the entry
    // is left out with it. Two entries of one name (ls shows every control character of a
    // name as "?", so "a?b" may stand for several files) are both left out: neither name
    // would address its own file.
    KSShellListing tokenize(char* start, char* end) const;

    // Result of one line: an entry, the folder itself, a line left out on purpose ("..", a
    // name that is no single entry), a line that is no listing line at all, or the end.
    enum class LineOutcome { Entry, Self, Skip, Foreign, Stop };
    // Reads the line at `line` (up to its line feed or `end`), writing NULs at the ends of its
    // fields. `next` is set after the line's end.
    LineOutcome tokenizeLine(char* line, char* end, char** next, KSShellListingEntry* entry, QString* skipped) const;

    // Decodes uuencoded body lines in place from `start`; answers the decoded length. Stops
    // at a line whose length character says 0, or at `end`.
    static qsizetype uudecodeInPlace(char* start, char* end);
    // "-rwsr-xr-x" → 04755: s/S set-user-id, s/S/l set-group-id, t/T sticky.
    static int modeBitsForPermissionText(const char* text);
    static const QDateTime& classCutoffDate();
    // Undoes ls -b's escapes of the bytes from start to end in place; answers the new end.
    static char* unescapeInPlace(char* start, char* end);

private:
    QDateTime dateFor(const char* text) const;

    KSShellListingOptions m_options;
    QDateTime m_cutoff; // UTC
    int m_cutoffYear = 0;
};
