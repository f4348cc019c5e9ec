// Reading one FTP reply.
#include "ftp/KSFTPReply.h"

#include <utility>

namespace {

enum TelnetByte : int {
    IAC = 255,
    DONT = 254,
    DO = 253,
    WONT = 252,
    WILL = 251,
};

bool isDigit(int c) { return c >= '0' && c <= '9'; }

} // namespace

KSFTPReply KSFTPReply::notSent(const QByteArray& reason)
{
    KSFTPReply reply;
    reply.read = Read::NotSent;
    reply.line = reason;
    return reply;
}

KSFTPReplyReader::KSFTPReplyReader(ByteSource source, AnswerSink answers, LineSink lines)
    : m_source(std::move(source))
    , m_answers(std::move(answers))
    , m_lines(std::move(lines))
{
}

KSFTPReply KSFTPReplyReader::read(bool expectEnd, const std::atomic<int>* status)
{
    KSFTPReply reply;
    // The code of the reply's first line once it announced continuation lines: the reply ends
    // at the first later line that starts with this code and no "-".
    int firstCode = -1;
    bool continued = false;

    for (;;) {
        int code = 0;
        int position = 0; // bytes of this line counted (Telnet commands and CRs aside)
        int firstChar = -1;
        bool dashAfterCode = false;
        QByteArray line;

        for (;;) {
            if (status && status->load() != 1) {
                reply.read = KSFTPReply::Read::Stopped;
                reply.line = line;
                return reply;
            }
            int c = m_source();
            if (c == IAC) {
                const int command = m_source();
                if (command == WILL || command == WONT || command == DO || command == DONT) {
                    const int option = m_source();
                    if (option >= 0 && m_answers) {
                        const char refusal = char(command == WILL || command == WONT ? DONT : WONT);
                        const char answer[3] = {char(IAC), refusal, char(option)};
                        m_answers(QByteArray(answer, 3));
                    }
                    if (option >= 0)
                        continue;
                    c = -1;
                } else if (command == IAC) {
                    c = IAC; // an escaped data byte 0xFF
                } else if (command >= 0) {
                    continue; // other Telnet commands carry nothing
                } else {
                    c = -1;
                }
            }
            if (c < 0) {
                reply.line = line;
                reply.read = KSFTPReply::Read::Closed;
                reply.cls = expectEnd ? KSFTPReplyClass::Completion : KSFTPReplyClass::Transient;
                reply.code = expectEnd ? 221 : 421;
                return reply;
            }
            if (c != '\r' && line.size() < KSFTPReply::kLineRoom)
                line.append(char(c));
            if (c == '\r')
                continue;
            if (position < 3 && isDigit(c))
                code = code * 10 + (c - '0');
            if (position == 3 && c == '-')
                dashAfterCode = true;
            if (position == 0)
                firstChar = c;
            ++position;
            if (c == '\n')
                break;
        }

        const bool threeDigits = line.size() >= 3 && isDigit(uchar(line[0])) && isDigit(uchar(line[1]))
            && isDigit(uchar(line[2]));
        if (!threeDigits)
            code = 0;
        if (m_lines)
            m_lines(line);
        if (dashAfterCode && firstCode < 0 && threeDigits) {
            firstCode = code;
            continued = true;
            continue;
        }
        if (continued && (code != firstCode || dashAfterCode))
            continue; // a line inside the reply
        reply.line = line;
        // A line without a three-digit code of class 1 to 5 is no reply the protocol knows: it
        // counts as a refusal, never as a success.
        reply.read = KSFTPReply::Read::Answered;
        if (threeDigits && firstChar >= '1' && firstChar <= '5') {
            reply.code = code;
            reply.cls = KSFTPReplyClass(firstChar - '0');
        } else {
            reply.code = 0;
            reply.cls = KSFTPReplyClass::Permanent;
        }
        return reply;
    }
}
