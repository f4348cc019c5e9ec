// Reads arbitrary bytes as a reply to PASV. A reply that parses has six comma-separated
// numbers, each 0 to 255, and the address and port they make; writing them back in the
// parenthesised form and in the bare form parses to the same values.
#include "ftp/KSFTPPassiveReply.h"

#include <QByteArray>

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
    const std::optional<KSFTPPassiveReply> reply = KSFTPPassiveReply::parse(input);
    if (!reply)
        return 0;
    if (input.count(',') < 5)
        fail("a reply without six comma-separated numbers parsed");
    const quint32 a = reply->address;
    const QByteArray numbers = QByteArray::number(a >> 24) + ',' + QByteArray::number((a >> 16) & 0xFF) + ','
        + QByteArray::number((a >> 8) & 0xFF) + ',' + QByteArray::number(a & 0xFF) + ','
        + QByteArray::number(reply->port >> 8) + ',' + QByteArray::number(reply->port & 0xFF);
    for (const QByteArray& form : {QByteArray("227 Entering Passive Mode (") + numbers + ")",
                                   QByteArray("227 Entering Passive Mode ") + numbers}) {
        const std::optional<KSFTPPassiveReply> again = KSFTPPassiveReply::parse(form);
        if (!again || again->address != reply->address || again->port != reply->port)
            fail("the written form does not read back");
    }
    return 0;
}
