// Reads arbitrary bytes as a "213" reply to SIZE and to MDTM. A size is only ever the digits
// after the code, read exactly; a modification time only ever a real date and time in UTC
// whose fourteen digits are those the reply began with.
#include "ftp/KSFTPFactsReply.h"

#include <QByteArray>
#include <QTimeZone>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray argument = input.mid(4).trimmed();
    if (const std::optional<qint64> count = KSFTPFactsReply::size(input)) {
        if (*count < 0)
            fail("a negative size");
        if (QByteArray::number(*count) != QByteArray::number(argument.toLongLong()) || argument.isEmpty())
            fail("the size is not the reply's number");
        for (const char c : argument)
            if (c < '0' || c > '9')
                fail("a size from text that is not all digits");
    }
    if (const std::optional<QDateTime> date = KSFTPFactsReply::modificationTime(input)) {
        if (!date->isValid())
            fail("an invalid date");
        if (date->timeSpec() != Qt::UTC && date->timeZone() != QTimeZone::utc())
            fail("a date that is not in UTC");
        if (date->toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() != argument.left(14))
            fail("the date is not the reply's digits");
    }
    return 0;
}
