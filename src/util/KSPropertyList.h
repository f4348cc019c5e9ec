#pragma once

#include "util/KSPropertyListResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists in the OpenStep text format: connection documents and the *.dict resource
// files.
//
// Values read:
//   { key = value; ... }   → QVariantMap (keys are texts; the ';' after every entry is required;
//                            a key given twice is an error, so a document never silently means
//                            one of two values)
//   ( a, b, c )            → QVariantList (a trailing comma is accepted)
//   "quoted" or bare       → QString
//   <0fa1 b2>              → QByteArray (white space may stand between the hex digits)
// Bare strings are runs of [A-Za-z0-9_$+/:.-]; a bare string ends before "//" or "/*", which
// start a comment. Comments (// to the end of the line, /* ... */) may stand wherever white
// space may. A top-level "key = value; ..." without braces (the strings-file form) reads as a
// dictionary. Text is UTF-8 (a leading byte-order mark is skipped); invalid UTF-8 is an error.
//
// Escapes in quoted strings: \a \b \f \n \r \t \v \" \\, octal \N, \NN, \NNN (up to \377: the
// Unicode character of that number, as in Latin-1), \UXXXX and \uXXXX (a UTF-16 code unit; a
// character outside the BMP is a surrogate pair written as two such escapes). Any other
// escape, and a surrogate that is not part of a pair, is an error.
//
// Nesting deeper than MaxDepth containers is an error on read and on write, so hostile input
// cannot exhaust the stack and everything written can be read back.
//
// Writing: dictionaries in key order (QVariantMap sorts its keys; a QVariantHash is sorted the
// same way), indented by four spaces, one entry or item per line, so the same value always
// gives the same bytes. Strings are bare when they can be, otherwise quoted; printable
// non-ASCII characters are written as UTF-8, control, format and separator characters and
// non-characters as escapes. Anything written reads back as the same value.
// Property lists hold texts only: a bool is written "YES" / "NO", a number in its decimal text
// form (shortest text that reads back as the same double), a QStringList as an array; they read
// back as texts. A value of any other type, or an empty QVariant, is refused with an error.
class KSPropertyList {
public:
    static constexpr int MaxDepth = 256;
    // Larger files are refused unread: no document or resource comes near this.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    static KSPropertyListResult read(const QByteArray& utf8);
    // Missing or unreadable files, folders, devices and files over MaxFileSize answer an error
    // naming the path and the reason; errors in the text name the path, the line and the column.
    static KSPropertyListResult readFile(const QString& path);

    // The text of the value, ending with a newline; nothing and an error when the value has no
    // property-list form.
    static std::optional<QByteArray> write(const QVariant& value, QString* error = nullptr);
    // Writes atomically (a temporary file renamed over the target) and leaves the file readable
    // and writable by the user alone, whatever mode an earlier file at the path had. On failure
    // an existing file is left as it was.
    static bool writeFile(const QString& path, const QVariant& value, QString* error = nullptr);

    // True when both are the same property-list value: the same kinds all the way down and the
    // same texts, data, keys and items. (QVariant's own == converts, so "1" would equal 1.)
    static bool isSameValue(const QVariant& a, const QVariant& b);
};
