#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>

// The class of an FTP reply: the first digit of its code, with the numbers of the protocol.
enum class KSFTPReplyClass : int {
    Preliminary = 1,  // 1xx: the command goes on (a transfer begins)
    Completion = 2,   // 2xx: done
    Intermediate = 3, // 3xx: the server waits for the next command (PASS, RNTO)
    Transient = 4,    // 4xx: not done, may work later (421: the connection is closing)
    Permanent = 5,    // 5xx: refused
};

// One reply of an FTP server as the control connection reads it: how the read ended, the
// reply class and three-digit code, and the last line itself (with its line feed, without
// carriage returns). Only an answered read has a class of the server's: a stopped read, a
// closed connection and a command that was never sent are kinds of their own, so that none
// of them can pass for a completion.
struct KSFTPReply {
    enum class Read {
        Answered, // the server answered: cls and code are its reply's
        Stopped,  // the caller's status word left 1 while reading
        Closed,   // end of stream: code 421 in the middle of a reply, 221 after QUIT
        NotSent,  // nothing went out (no stream record, or the command could not be sent: the
                  // reason is in line)
    };

    Read read = Read::NotSent;
    // For an answered read the reply's class; a closed connection has the class of its code
    // (421 Transient, 221 after QUIT Completion), a stopped or unsent read Permanent. Ask is() rather than
    // comparing it, so that the kind of read is looked at too.
    KSFTPReplyClass cls = KSFTPReplyClass::Permanent;
    int code = 0;
    QByteArray line;

    bool answered() const { return read == Read::Answered; }
    // Whether the server answered with a reply of this class.
    bool is(KSFTPReplyClass replyClass) const { return answered() && cls == replyClass; }
    // The server accepted the command (class 1 or 2).
    bool isPositive() const { return is(KSFTPReplyClass::Preliminary) || is(KSFTPReplyClass::Completion); }
    // A connection the server closes, or one that says so with a class-4 reply: dead.
    bool isTransientOrClosed() const { return read == Read::Closed || is(KSFTPReplyClass::Transient); }

    // A reply that was never sent, with the reason as its line.
    static KSFTPReply notSent(const QByteArray& reason = QByteArray());

    // The stored room of a line: one memory page minus the carriage return and the NUL; the
    // rest of a longer line is read and dropped.
    static constexpr int kLineRoom = 4096 - 2;
};

// Reads one reply from a byte source, byte by byte: Telnet option requests inside it are
// refused through the answer sink, continuation lines are read until the line that ends the
// reply, and every line is bounded to KSFTPReply::kLineRoom bytes. The reader owns no socket:
// the control connection gives it its buffered reader, the fuzzer a byte array.
class KSFTPReplyReader {
public:
    // The next byte (0 to 255), or -1 at the end of the stream (or a failed receive).
    using ByteSource = std::function<int()>;
    // Sends the bytes of a Telnet refusal.
    using AnswerSink = std::function<void(const QByteArray&)>;
    // Receives every complete line (for the protocol trace).
    using LineSink = std::function<void(const QByteArray&)>;

    KSFTPReplyReader(ByteSource source, AnswerSink answers, LineSink lines = {});

    // Reads one reply. expectEnd: the command was QUIT, so an end of stream is the normal
    // ending. status (may be null): read before every byte; a value other than 1 stops.
    KSFTPReply read(bool expectEnd, const std::atomic<int>* status);

private:
    ByteSource m_source;
    AnswerSink m_answers;
    LineSink m_lines;
};
