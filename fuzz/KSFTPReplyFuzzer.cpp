// Reads arbitrary bytes as FTP control-connection replies, one after the other, until the
// bytes run out. Every reply ends within the bytes given, its stored line is bounded, it is
// either answered with a class 1 to 5 or the end of the stream (which never passes for an
// answer), a class other than 5 carries its line's three-digit code, and every Telnet answer
// sent back is a three-byte refusal.
#include "ftp/KSFTPReply.h"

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

void checkAnswers(const QByteArray& answers)
{
    if (answers.size() % 3 != 0)
        fail("a Telnet answer is not three bytes");
    for (qsizetype i = 0; i < answers.size(); i += 3) {
        const auto verb = static_cast<unsigned char>(answers[i + 1]);
        if (static_cast<unsigned char>(answers[i]) != 255 || (verb != 252 && verb != 254))
            fail("a Telnet answer is not a refusal");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype position = 0;
    QByteArray answers;
    KSFTPReplyReader reader(
        [&] { return position < input.size() ? static_cast<unsigned char>(input[position++]) : -1; },
        [&](const QByteArray& answer) { answers += answer; });
    const bool expectEnd = size > 0 && (data[0] & 1);
    for (int replies = 0; replies <= int(size) + 1; ++replies) {
        const qsizetype before = position;
        const KSFTPReply reply = reader.read(expectEnd, nullptr);
        if (reply.line.size() > KSFTPReply::kLineRoom)
            fail("a stored line is longer than its room");
        if (reply.line.contains('\r'))
            fail("a carriage return was stored");
        // The end of the stream is a read of its own kind, never a reply of the server's.
        if (reply.read == KSFTPReply::Read::Closed) {
            if (position != input.size())
                fail("the end of the stream was reported before the bytes ran out");
            if (reply.code != (expectEnd ? 221 : 421))
                fail("an end of stream carries the wrong code");
            if (reply.isPositive() || reply.is(KSFTPReplyClass::Transient))
                fail("an end of stream passes for an answer");
            checkAnswers(answers);
            return 0;
        }
        if (reply.read != KSFTPReply::Read::Answered)
            fail("a read without a status word ended other than answered or closed");
        const int digit = static_cast<int>(reply.cls);
        if (digit < 1 || digit > 5)
            fail("a reply class outside 1 to 5");
        if (position == before)
            fail("a reply consumed no bytes");
        if (!reply.line.endsWith('\n'))
            fail("a complete reply line lacks its line feed");
        if (reply.cls != KSFTPReplyClass::Permanent || reply.code != 0) {
            if (reply.code < 100 || reply.code > 599 || reply.code / 100 != digit)
                fail("the code does not match the class");
        }
    }
    fail("more replies than bytes");
    return 0;
}
