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

void KSCliListingFormatter::sortByName(KSCliEntryList& entries)
{
    std::sort(entries.begin(), entries.end(), [](const KSCliEntry& a, const KSCliEntry& b) { return a.name < b.name; });
}

QByteArray KSCliListingFormatter::jsonString(const QString& text)
{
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

QByteArray KSCliListingFormatter::longListing(KSCliEntryList entries, const QDateTime& now)
{
    sortByName(entries);
    struct Row {
        QString mode, owner, group, size, date, name;
    };
    QList<Row> rows;
    int ownerWidth = 0, groupWidth = 0, sizeWidth = 0;
    const QLocale c = QLocale::c();
    for (const KSCliEntry& entry : entries) {
        Row row;
        row.mode = modeText(entry.type, entry.mode);
        // Every text from the server is shown on one line and cannot reach the terminal as a
        // control sequence.
        row.owner = entry.owner.isEmpty() ? QStringLiteral("-") : KSPrintableText::from(entry.owner);
        row.group = entry.group.isEmpty() ? QStringLiteral("-") : KSPrintableText::from(entry.group);
        const std::optional<qint64> size = knownSize(entry.size);
        row.size = size ? QString::number(*size) : QStringLiteral("-");
        // Dates are instants; they are shown in the local time of their moment.
        if (!entry.mtime.isValid())
            row.date = QStringLiteral("-");
        else if (qAbs(entry.mtime.secsTo(now)) < 183LL * 24 * 3600)
            row.date = c.toString(KSLocalTimeZone::toLocal(entry.mtime), QStringLiteral("MMM dd HH:mm"));
        else
            row.date = c.toString(KSLocalTimeZone::toLocal(entry.mtime), QStringLiteral("MMM dd  yyyy"));
        row.name = KSPrintableText::from(entry.name);
        if (!entry.link.isEmpty())
            row.name += QStringLiteral(" -> ") + KSPrintableText::from(entry.link);
        ownerWidth = std::max(ownerWidth, int(row.owner.size()));
        groupWidth = std::max(groupWidth, int(row.group.size()));
        sizeWidth = std::max(sizeWidth, int(row.size.size()));
        rows.append(row);
    }
    int dateWidth = 12;
    QByteArray out;
    for (const Row& row : rows) {
        const QString line = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                                 .arg(row.mode, row.owner.leftJustified(ownerWidth), row.group.leftJustified(groupWidth),
                                      row.size.rightJustified(sizeWidth), row.date.leftJustified(dateWidth), row.name);
        out += line.toUtf8();
    }
    return out;
}
