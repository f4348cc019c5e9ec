/*
 * Locates the total line in raw listing bytes; the pointer searches are bounded by the end.
 */
#include "util/KSListingTotalLine.h"

#include <algorithm>
#include <cstring>

bool KSListingTotalLine::beginsWithTotal(const char* start, const char* end)
{
    // The length is tested first, so memcmp never reads past the end.
    return end - start >= 5 && std::memcmp(start, "total", 5) == 0;
}

bool KSListingTotalLine::beginsWithTotal(const QByteArray& text)
{
    return beginsWithTotal(text.constData(), text.constData() + text.size());
}

const char* KSListingTotalLine::entriesStart(const char* start, const char* end)
{
    const char* line = start;
    if (!beginsWithTotal(start, end)) {
        static const char word[] = "total ";
        // The size less one leaves out the terminating NUL.
        line = std::search(start, end, word, word + sizeof(word) - 1);
        if (line == end)
            return nullptr;
    }
    // Searched from the match, so lines before it are skipped too.
    const auto* lf = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
    return lf ? lf + 1 : end;
}

bool KSListingTotalLine::holdsOnlyTheTotalLine(const QByteArray& text)
{
    const qsizetype lineEnd = text.indexOf('\n');
    return lineEnd < 0 || text.mid(lineEnd + 1).trimmed().isEmpty();
}
