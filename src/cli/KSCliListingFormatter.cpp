#include "KSCliListingFormatter.h"

#include "model/KSCodes.h"
#include "util/KSCheckedInteger.h"
#include "util/KSLocalTimeZone.h"
#include "util/KSPrintableText.h"

#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// A size the entry may show: negative sizes mean unknown, and so does one no integer holds.
std::optional<qint64> knownSize(double size)
{
    if (size < 0)
        return std::nullopt;
    return KSCheckedInteger::fromDouble(size);
}

// Whether the UTF-16 unit at i is written as "\u" and four hex digits: every control character (C0, DEL
// and C1, so that a reader that prints a value does not get a terminal escape), the line and
// paragraph separators (line breaks to a JavaScript reader), and a surrogate without its
// partner (it has no UTF-8 form; the escape keeps it exactly).
bool needsUnicodeEscape(const QString& text, qsizetype i)
{
    const QChar c = text.at(i);
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
        return true;
    if (c.isHighSurrogate())
        return !(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
    if (c.isLowSurrogate())
        return !(i > 0 && text.at(i - 1).isHighSurrogate());
    return false;
}

} // namespace

void KSCliListingFormatter::sortByName(KSCliEntryList& entries, qsizetype from)
{
    const auto byName = [](const KSCliEntry& a, const KSCliEntry& b) { return a.name < b.name; };
    const auto begin = entries.begin() + from;
    // A server that lists in name order already (most do) costs one pass.
    if (!std::is_sorted(begin, entries.end(), byName))
        std::stable_sort(begin, entries.end(), byName);
    // A name listed twice is one entry of the folder: the one listed last.
    const auto last = std::unique(std::make_reverse_iterator(entries.end()), std::make_reverse_iterator(begin),
                                  [](const KSCliEntry& a, const KSCliEntry& b) { return a.name == b.name; });
    entries.erase(begin, last.base());
}

QByteArray KSCliListingFormatter::jsonString(const QString& text)
{
    // Most names need no escape at all: they go out as their UTF-8 between quotes.
    bool plain = true;
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        plain = u != '"' && u != '\\' && !needsUnicodeEscape(text, i);
    }
    if (plain) {
        QByteArray out = text.toUtf8();
        out.prepend('"');
        out.append('"');
        return out;
    }
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (needsUnicodeEscape(text, i))
                out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            else
                out += c; // surrogate pairs stay together and become one UTF-8 sequence
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

QByteArray KSCliListingFormatter::jsonLine(const KSCliEntry& entry)
{
    auto textOrNull = [](const QString& text) { return text.isEmpty() ? QByteArray("null") : jsonString(text); };
    QByteArray line = "{\"name\":" + jsonString(entry.name);
    line += ",\"type\":" + QByteArray::number(entry.type);
    const std::optional<qint64> size = knownSize(entry.size);
    line += ",\"size\":" + (size ? QByteArray::number(*size) : QByteArray("null"));
    line += ",\"mtime\":" + (entry.mtime.isValid() ? QByteArray::number(entry.mtime.toSecsSinceEpoch()) : QByteArray("null"));
    line += ",\"mode\":\"" + QByteArray::number(entry.mode & 07777, 8) + '"';
    line += ",\"owner\":" + textOrNull(entry.owner);
    line += ",\"group\":" + textOrNull(entry.group);
    line += ",\"link\":" + textOrNull(entry.link);
    line += "}\n";
    return line;
}

QByteArray KSCliListingFormatter::jsonLines(KSCliEntryList entries)
{
    sortByName(entries);
    QByteArray out;
    for (const KSCliEntry& entry : entries)
        out += jsonLine(entry);
    return out;
}

void KSCliListingFormatter::writeJsonLines(KSCliEntryList& entries, std::FILE* out)
{
    sortByName(entries);
    for (const KSCliEntry& entry : entries) {
        const QByteArray line = jsonLine(entry);
        std::fwrite(line.constData(), 1, size_t(line.size()), out);
    }
    std::fflush(out);
}

QString KSCliListingFormatter::modeText(int type, int mode)
{
    QChar kind = QLatin1Char('-');
    if (type == KSFileType::UnknownLink || type == KSFileType::FileLink || type == KSFileType::DirectoryLink)
        kind = QLatin1Char('l');
    else if (KSFileType::isDirectory(type))
        kind = QLatin1Char('d');
    else if (type == KSFileType::Device)
        kind = QLatin1Char('c');
    else if (type == KSFileType::Socket)
        kind = QLatin1Char('s');
    else if (KSFileType::isSpecial(type))
        kind = QLatin1Char('?');
    QString text(kind);
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    // set-user-id, set-group-id and sticky bits share the execute places
    auto special = [&](int flag, int place, char withExecute, char without) {
        if (mode & flag)
            text[place] = QLatin1Char(text[place] == QLatin1Char('-') ? without : withExecute);
    };
    special(04000, 3, 's', 'S');
    special(02000, 6, 's', 'S');
    special(01000, 9, 't', 'T');
    return text;
}

namespace {

// The columns of a long listing whose widths depend on every entry.
struct Widths {
    int owner = 0;
    int group = 0;
    int size = 0;
};

QString ownerText(const QString& owner)
{
    // Every text from the server is shown on one line and cannot reach the terminal as a
    // control sequence.
    return owner.isEmpty() ? QStringLiteral("-") : KSPrintableText::from(owner);
}

QString sizeText(double size)
{
    const std::optional<qint64> known = knownSize(size);
    return known ? QString::number(*known) : QStringLiteral("-");
}

// The widths over all entries; an owner or group is measured again only when it differs
// from the one before (a folder's entries mostly share them).
Widths widthsOf(const KSCliEntryList& entries)
{
    Widths widths;
    const QString* lastOwner = nullptr;
    const QString* lastGroup = nullptr;
    for (const KSCliEntry& entry : entries) {
        if (!lastOwner || entry.owner != *lastOwner) {
            widths.owner = std::max(widths.owner, int(ownerText(entry.owner).size()));
            lastOwner = &entry.owner;
        }
        if (!lastGroup || entry.group != *lastGroup) {
            widths.group = std::max(widths.group, int(ownerText(entry.group).size()));
            lastGroup = &entry.group;
        }
        const std::optional<qint64> size = knownSize(entry.size);
        int digits = 1;
        if (size)
            for (qint64 n = *size; n >= 10; n /= 10)
                ++digits;
        widths.size = std::max(widths.size, digits);
    }
    return widths;
}

// nowSecs: the moment of the listing, in seconds since the epoch (a local QDateTime would ask
// the C library for the zone on every comparison).
QByteArray longLine(const KSCliEntry& entry, const Widths& widths, qint64 nowSecs)
{
    static const QLocale c = QLocale::c();
    QString date;
    // Dates are instants; they are shown in the local time of their moment.
    if (!entry.mtime.isValid())
        date = QStringLiteral("-");
    else if (qAbs(nowSecs - entry.mtime.toSecsSinceEpoch()) < 183LL * 24 * 3600)
        date = c.toString(KSLocalTimeZone::toLocal(entry.mtime), QStringLiteral("MMM dd HH:mm"));
    else
        date = c.toString(KSLocalTimeZone::toLocal(entry.mtime), QStringLiteral("MMM dd  yyyy"));
    QString name = KSPrintableText::from(entry.name);
    if (!entry.link.isEmpty())
        name += QStringLiteral(" -> ") + KSPrintableText::from(entry.link);
    constexpr int dateWidth = 12;
    const QString line = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                             .arg(KSCliListingFormatter::modeText(entry.type, entry.mode),
                                  ownerText(entry.owner).leftJustified(widths.owner),
                                  ownerText(entry.group).leftJustified(widths.group),
                                  sizeText(entry.size).rightJustified(widths.size), date.leftJustified(dateWidth), name);
    return line.toUtf8();
}

} // namespace

QByteArray KSCliListingFormatter::longListing(KSCliEntryList entries, const QDateTime& now)
{
    sortByName(entries);
    const Widths widths = widthsOf(entries);
    const qint64 nowSecs = now.toSecsSinceEpoch();
    QByteArray out;
    for (const KSCliEntry& entry : entries)
        out += longLine(entry, widths, nowSecs);
    return out;
}

void KSCliListingFormatter::writeLongListing(KSCliEntryList& entries, std::FILE* out, const QDateTime& now)
{
    sortByName(entries);
    const Widths widths = widthsOf(entries);
    const qint64 nowSecs = now.toSecsSinceEpoch();
    for (const KSCliEntry& entry : entries) {
        const QByteArray line = longLine(entry, widths, nowSecs);
        std::fwrite(line.constData(), 1, size_t(line.size()), out);
    }
    std::fflush(out);
}
