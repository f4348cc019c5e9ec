#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>

// One reply of an FTP server as the control connection reads it: the reply class (the first
// digit of the last line: 1 to 5), the three-digit code and the last line itself (with its
// line feed, without carriage returns).
struct KSFTPReply {
    // What reading a reply may answer besides a class 1 to 5.
    enum Result : int {
        NoStream = -1,      // the handle has no stream record
        ClosedAfterQuit = 0, // end of stream after QUIT: code 221
        Stopped = 2,        // the caller's status word left 1 while reading
        ConnectionClosed = 4, // end of stream in the middle of a reply: code 421
    };

    int result = NoStream;
    int code = 0;
    QByteArray line;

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
