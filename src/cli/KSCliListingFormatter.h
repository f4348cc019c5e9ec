#pragma once

#include "cli/KSCliEntry.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdio>

// The two outputs of "kestrel-cli ls": one JSON object per line (keys name, type, size,
// mtime, mode, owner, group, link in that order; unknown values null), or a long listing
// with aligned columns, both sorted by name.
//
// The JSON carries the texts exactly as the host's encoding decoded them (a byte that the
// encoding cannot decode arrives here as "?" already): quote, backslash and every control
// character (C0, DEL, C1), U+2028, U+2029 and unpaired surrogates are escaped, everything
// else is UTF-8. The long listing is for a terminal: names, owners, groups and link targets
// are shown through KSPrintableText. A size that is negative or that no 64-bit integer
// holds is unknown: null in JSON, "-" in the long listing.
class KSCliListingFormatter {
public:
    static QByteArray jsonLine(const KSCliEntry& entry);
    static QByteArray jsonLines(KSCliEntryList entries);
    // The same lines written to out as they are made, so that the whole output is never held
    // at once; the entries are sorted in place.
    static void writeJsonLines(KSCliEntryList& entries, std::FILE* out);
    // now decides between "Mon DD HH:MM" (within half a year) and "Mon DD  YYYY".
    static QByteArray longListing(KSCliEntryList entries, const QDateTime& now = QDateTime::currentDateTime());
    // The same lines written to out one by one (the column widths are measured first); the
    // entries are sorted in place.
    static void writeLongListing(KSCliEntryList& entries, std::FILE* out,
                                 const QDateTime& now = QDateTime::currentDateTime());

    // Sorts the entries from `from` on by name (UTF-16 order, as QString compares) and keeps
    // one entry of each name: a folder holds a name once, and a listing that names it twice
    // describes it last.
    static void sortByName(KSCliEntryList& entries, qsizetype from = 0);

    // "drwxr-xr-x" from the type code and the mode bits.
    static QString modeText(int type, int mode);
    static QByteArray jsonString(const QString& text);
};
