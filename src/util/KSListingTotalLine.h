#pragma once

#include <QByteArray>

// The "total <blocks>" line with which "ls -l" begins a listing, in one place for every
// reader of such listings (the FTP listing reader, the server probe, the walks).
class KSListingTotalLine {
public:
    // Whether the text begins with the word "total".
    static bool beginsWithTotal(const char* start, const char* end);
    static bool beginsWithTotal(const QByteArray& text);
    // Where the entries begin: after the first line when the text begins with "total";
    // otherwise after the first line that holds "total " (a server may send lines of its own
    // before the listing). nullptr when there is no such line: the text is then no listing
    // of this kind (a server's complaint, say). A total line without a line feed leaves
    // nothing: the answer is end.
    static const char* entriesStart(const char* start, const char* end);
    // Whether a listing that begins with its total line holds nothing after it but blanks.
    static bool holdsOnlyTheTotalLine(const QByteArray& text);
};
