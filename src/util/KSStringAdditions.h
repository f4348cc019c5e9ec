#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Operations on texts and paths shared by the whole system. Paths are plain texts with an
// explicit separator, because local and remote paths are handled side by side.
namespace KSStringAdditions {

// --- Paths -------------------------------------------------------------------------------

// "/a/b" → "/", "a", "b"; "a/b/" → "a", "b"; "a//b" → "a", "b"; "" → nothing.
QStringList pathComponentsWithSeparator(const QString& path, QChar separator);
// "" + x → ""; base + "" → base; "/" + "a" → "/a"; "a" + "b" → "a/b".
QString stringByAppendingPathComponent(const QString& base, const QString& component, QChar separator);
// "/a/b" → "/a"; "/a" → "/"; "a" → "/"; "" and "/" → nothing.
std::optional<QString> stringByDeletingLastPathComponent(const QString& path, QChar separator);
// The part after the last separator, where "/" and "\" always count as separators besides
// the given one; "/" → "/" for the separator "/".
QString lastPathComponent(const QString& path, QChar separator);
// A plain prefix test: "/usr/local" includes "/usr/lo". A missing prefix is not included.
bool includesPath(const QString& text, const std::optional<QString>& prefix);

// A text beginning with "/" (and the empty text) unchanged; otherwise every backslash
// becomes "/": "dir\sub\f" → "dir/sub/f". Only for a path written in a platform's form that
// separates with backslashes, by the caller that knows it has one. Never for a name or path
// from a UNIX host, local or remote: there a backslash is an ordinary character of a name.
QString unixString(const QString& text);

// The text quoted as one word for a Bourne-compatible shell, so that the shell hands the
// command exactly this text, every character kept: a backslash is a character of the name,
// not a separator (a caller with a path in another platform's form converts it itself, before
// quoting). Letters and digits of any script and the characters of "_-=+:/.,@%" stay bare;
// every other character gets a backslash, except the line feed, which is written inside single
// quotes ('<LF>'), because a backslash before a line feed is a line continuation that the
// shell removes. "~" and "#" are always escaped: an unquoted "~" is expanded after "=" or ":"
// by bash even inside an argument, and a word that begins with "#" starts a comment. The
// empty text is answered unchanged (command templates use it for an absent optional
// argument). Nothing is answered for a text that no command line can carry exactly: one
// holding a NUL character (it would end the argument) or half of a surrogate pair (no
// encoding writes it, so the shell would be handed another name). A leading "-" is the
// command's business (use "--" or "./"), not the shell's.
std::optional<QString> bourneString(const QString& text);

// --- Searching and comparing ---------------------------------------------------------------

// Whether the text holds the part. ignoreCase compares case-insensitively; isASCII makes
// it a literal comparison of code units, otherwise canonically equivalent forms match
// (a precomposed "é" matches "e" + combining acute). An empty part is never found.
bool containsString(const QString& text, const QString& part, bool ignoreCase, bool isASCII);
// The literal, case-sensitive form.
bool containsString(const QString& text, const QString& part);
// Whether the lower-case forms are equal.
bool isEqualToStringIgnoreCase(const QString& text, const QString& other);

// The position of the first occurrence of the character at or after start, counted from
// start (0 when the character is at start); -1 when absent or start is out of range.
qsizetype indexOfCharacter(const QString& text, QChar character, qsizetype start);
qsizetype indexOfCharacter(const QString& text, QChar character);
// The same with "not found" as nothing.
std::optional<qsizetype> findCharacter(const QString& text, QChar character, qsizetype start = 0);

// --- Splitting -----------------------------------------------------------------------------

using CharacterPredicate = std::function<bool(QChar)>;

// Tokens between runs of delimiters. White space and line ends before a token are skipped
// (they stay inside and at the end of a token), also between the delimiters of one run;
// tokenizing stops at a leading delimiter (",a" with ",") and when only white space
// remains. When no token was found the answer is the whole text as its only element
// ("" → ""). "a,b,,c" → "a", "b", "c"; "x, ,y" → "x", "y"; ",a" → ",a".
QStringList tokenizeStringWithDelimiters(const QString& text, const QString& delimiters);
QStringList tokenizeStringWithDelimiters(const QString& text, const CharacterPredicate& isDelimiter);
// The tokens between line feeds (so blank lines and leading white space are dropped).
QStringList lineArray(const QString& text);

// --- Display -------------------------------------------------------------------------------

// Measures the display width of a text in some font.
using TextWidth = std::function<qreal(const QString&)>;

// The text shortened to fit a display width: below 10 the empty text; otherwise the text
// itself when it fits, else as many leading characters as fit followed by "…" (U+2026),
// down to "…" alone. A character outside the Basic Multilingual Plane is never cut in half.
QString reduceToLength(const QString& text, qreal width, const TextWidth& widthOf);

} // namespace KSStringAdditions
