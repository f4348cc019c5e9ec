// Builds kestrel-cli entries from arbitrary bytes (names, owners, groups and link targets of
// any characters, any size including NaN, infinities and 2^63 and above, any date and mode)
// and writes them as JSON lines and as a long listing. Every JSON line must be one object
// that reads back with the texts exactly as given and the size as an exact integer or null;
// neither output may hold a raw control character; each entry is one line of each.
#include "cli/KSCliListingFormatter.h"
#include "util/KSCheckedInteger.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition, const char* what, const QByteArray& output)
{
    if (!condition) {
        std::fprintf(stderr, "%s:\n%s\n", what, output.constData());
        std::abort();
    }
}

// The bytes in the order the entries take them.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    template <typename T> T value()
    {
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char& b : raw)
            b = byte();
        T out;
        std::memcpy(&out, raw, sizeof(T));
        return out;
    }
    // A text of up to 63 bytes, read as ISO Latin-1 (every byte a character, C1 included),
    // as UTF-8 (invalid bytes become U+FFFD) or as UTF-16 (unpaired surrogates included).
    QString text()
    {
        const uint8_t head = byte();
        const size_t length = std::min<size_t>(head & 0x3f, m_size - std::min(m_at, m_size));
        const QByteArray bytes(reinterpret_cast<const char*>(m_data + m_at), qsizetype(length));
        m_at += length;
        switch (head >> 6) {
        case 0: return QString::fromLatin1(bytes);
        case 1: return QString::fromUtf8(bytes);
        default: return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Whether Qt's JSON reader gives the text back as it is: not with unpaired surrogates, and
// not with a byte-order mark or noncharacters (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF), which the
// reader changes although the line carries them exactly in UTF-8.
bool isValidUtf16(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == 0xfeff || (u >= 0xfdd0 && u <= 0xfdef) || u == 0xfffe || u == 0xffff)
            return false;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            if ((c & 0xfffe) == 0xfffe)
                return false;
            ++i;
        } else if (text.at(i).isSurrogate()) {
            return false;
        }
    }
    return true;
}

qsizetype firstRawControl(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return i;
        if (c == 0xc2 && i + 1 < bytes.size() && uchar(bytes[i + 1]) >= 0x80 && uchar(bytes[i + 1]) <= 0x9f)
            return i;
    }
    return -1;
}

void checkText(const QJsonObject& object, const char* key, const QString& text, const QByteArray& line)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (text.isEmpty()) {
        check(value.isNull(), "an empty text is not null", line);
        return;
    }
    check(value.isString(), "a text is not a string", line);
    if (isValidUtf16(text))
        check(value.toString() == text, "a text did not read back as it was", line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader reader(data, size);
    KSCliEntryList entries;
    while (!reader.atEnd() && entries.size() < 64) {
        KSCliEntry entry;
        static const int types[] = {1, 2, 100, 101, -1, 111, 11, -5, -8, 0};
        entry.type = types[reader.byte() % 10];
        entry.mode = reader.value<uint16_t>();
        entry.size = reader.value<double>();
        const qint64 seconds = reader.value<qint32>() * qint64(reader.byte() % 4 + 1);
        if (seconds % 7 != 0)
            entry.mtime = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        entry.name = reader.text();
        entry.owner = reader.text();
        entry.group = reader.text();
        entry.link = reader.text();
        entries.append(entry);
    }

    // A name listed twice is one entry of the folder, the one listed last: its line alone is
    // written.
    QHash<QString, QByteArray> lastLineOfName;
    for (const KSCliEntry& entry : entries) {
        const QByteArray line = KSCliListingFormatter::jsonLine(entry);
        check(line.endsWith('\n') && line.count('\n') == 1, "a JSON line is not one line", line);
        check(firstRawControl(line) == -1, "a raw control character in JSON", line);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        check(error.error == QJsonParseError::NoError && document.isObject(), "a line that is no JSON object", line);
        const QJsonObject object = document.object();
        if (isValidUtf16(entry.name))
            check(object.value(QLatin1String("name")).toString() == entry.name, "the name did not read back", line);
        checkText(object, "owner", entry.owner, line);
        checkText(object, "group", entry.group, line);
        checkText(object, "link", entry.link, line);
        check(object.value(QLatin1String("type")).toInt() == entry.type, "another type", line);
        const std::optional<qint64> bytes = entry.size < 0 ? std::nullopt : KSCheckedInteger::fromDouble(entry.size);
        const QByteArray sizeField = ",\"size\":" + (bytes ? QByteArray::number(*bytes) : QByteArray("null")) + ",";
        check(line.contains(sizeField), "the size is not the exact integer or null", line);
        lastLineOfName.insert(entry.name, line);
    }
    QList<QByteArray> lines = lastLineOfName.values();
    const QByteArray json = KSCliListingFormatter::jsonLines(entries);
    QList<QByteArray> written = json.split('\n');
    check(written.takeLast().isEmpty(), "JSON output without a final line feed", json);
    std::sort(lines.begin(), lines.end());
    for (QByteArray& line : lines)
        line.chop(1);
    std::sort(written.begin(), written.end());
    check(written == lines, "the JSON lines are not the entries' lines", json);

    const QByteArray listing = KSCliListingFormatter::longListing(entries, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    check(firstRawControl(listing) == -1, "a raw control character in the long listing", listing);
    check(listing.count('\n') == lastLineOfName.size(), "an entry that is not one line of the long listing", listing);
    return 0;
}
