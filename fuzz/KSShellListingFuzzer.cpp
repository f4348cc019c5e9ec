// Reads arbitrary bytes as the answer of a shell host's listing command (text in front of a
// uuencoded block) and as an already decoded long listing. Whatever the bytes, every entry
// must be one plain name of the folder (not empty, no "/" or NUL, not "." or ".."), named once, with an
// unknown size or a whole non-negative one, and nothing may be read outside the buffer.
#include "shell/KSShellListingParser.h"
#include "util/KSEntryName.h"

#include <QByteArray>
#include <QSet>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "shell listing invariant broken: %s\n", what);
        std::abort();
    }
}

void checkListing(const KSShellListing& listing, bool escaped)
{
    QSet<QString> names;
    for (const KSShellListingEntry& entry : listing.entries) {
        check(!names.contains(entry.name), "two entries of one name");
        names.insert(entry.name);
        check(KSEntryName::isSingle(entry.name), "an entry that is no single name");
        check(entry.size == -1 || (entry.size >= 0 && std::floor(entry.size) == entry.size), "a size that is no count");
        check(!entry.name.contains(QLatin1Char('\n')) || escaped, "a line feed in a name");
        check(!entry.name.contains(QLatin1Char('?')) || escaped, "a name whose \"?\" may stand for other bytes");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const int ownerWidth : {0, 8}) {
        KSShellListingOptions options;
        options.ownerNameLength = ownerWidth;
        options.escapedNames = ownerWidth > 0; // names as ls -b writes them
        options.ambiguousQuestionMarks = !options.escapedNames;
        options.isKnownExtension = [](const QString& extension) { return extension == QLatin1String("app"); };
        const KSShellListingParser parser(options);
        checkListing(parser.parseData(bytes), options.escapedNames);
        // The same bytes as a decoded listing, in a buffer of exactly their size.
        QByteArray listing = "total 1\n" + bytes;
        checkListing(parser.tokenize(listing.data(), listing.data() + listing.size()), options.escapedNames);
        // And uudecoded in place, in a buffer of exactly their size.
        QByteArray encoded = bytes;
        const qsizetype length = KSShellListingParser::uudecodeInPlace(encoded.data(), encoded.data() + encoded.size());
        check(length >= 0 && length <= encoded.size(), "decoded past the buffer");
    }
    return 0;
}
