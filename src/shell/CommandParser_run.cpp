// The live half of CommandParser: writing a command line on a shell connection and reading
// its answer up to the prompt.
#include "shell/CommandParser.h"

#include "engine/KSFileHandle.h"
#include "model/KSFileSystemRep.h"
#include "shell/KSRexecFileHandle.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The size asked of appendData() for one piece. An answer may take many pieces, and only the limit
// passed to readUntil() bounds the whole.
constexpr qsizetype kReadPiece = 32767;

std::mutex& traceLock()
{
    // One lock for the whole process, made on first use, keeps the command traces of connections
    // on different threads from mixing.
    static std::mutex lock;
    return lock;
}

QString networkError(int error)
{
    return QStringLiteral("Network Error:%1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

// Reads until the bytes hold the end sequence; at is where it begins. Each piece is searched
// only from where a match could still begin, so a long answer is scanned once.
CommandParser::Result readUntil(KSFileHandle& handle, const QByteArray& end, QByteArray* bytes, qsizetype* at,
                                bool needStdout, bool encoded, QString* errorString, bool silentWhenInvalid,
                                qsizetype limit)
{
    bytes->clear();
    for (;;) {
        // Tested again before each piece, since a handle can be closed between two reads. With
        // silentWhenInvalid the failure comes back without any text.
        if (!handle.isValidHandle()) {
            if (!silentWhenInvalid && errorString)
                *errorString += networkError(EBADF);
            return CommandParser::Failure;
        }
        const qsizetype before = bytes->size();
        // Cleared so that an error left by an earlier call cannot be reported as the cause of this
        // read's failure.
        errno = 0;
        const qint64 got = handle.appendData(bytes, kReadPiece, needStdout, encoded);
        if (got <= 0) {
            // Zero bytes means the stream ended, told as ECONNRESET; a negative count is told as
            // EIO. Either gives way to errno when the read set it.
            const int error = got == 0 ? (errno ? errno : ECONNRESET) : (errno ? errno : EIO);
            if (errorString)
                *errorString += networkError(error);
            return CommandParser::Failure;
        }
        // The end sequence may straddle two pieces. With a 4-byte sequence and 100 bytes already
        // searched, the search starts at 97, as a match starting at 96 would have been found
        // before. The lower bound of 0 serves the first pieces.
        const qsizetype from = std::max<qsizetype>(0, before - end.size() + 1);
        const qsizetype found = bytes->indexOf(end, from);
        if (found >= 0) {
            *at = found;
            return CommandParser::Success;
        }
        // Tested only after the search, so an answer whose end arrives in the piece that crosses
        // the limit still succeeds. A limit of zero or less means no limit.
        if (limit > 0 && bytes->size() > limit) {
            // The rest of the answer is still coming: the connection can carry no other.
            handle.closeFile();
            bytes->clear();
            bytes->squeeze();
            if (errorString)
                *errorString += QStringLiteral("The host's answer passed %1 bytes without its end and was cut off; "
                                               "its connection was closed.")
                                    .arg(QString::number(limit));
            return CommandParser::Failure;
        }
    }
}

} // namespace

qsizetype CommandParser::answerLimit(const KSFileSystemRep& fs)
{
    bool ok = false;
    // An absent key or text that is no number leaves ok false, and zero or a negative number is
    // refused too; each case falls back to kDefaultAnswerLimit.
    const qlonglong configured =
        KSCommandTemplates::valueForConfigKey(fs.configDict(), QStringLiteral("MaxAnswerBytes")).toLongLong(&ok);
    return ok && configured > 0 ? qsizetype(configured) : kDefaultAnswerLimit;
}

// The most specific prompt wins: the template's own, then the one the rexec shell reports, then
// the configured one. The result can still be empty, and the read methods then refuse to wait for
// it.
QString CommandParser::promptFor(const KSFileSystemRep& fs, const KSFileHandle& handle,
                                 const KSCommandTemplate& command)
{
    if (!command.commandPrompt.isEmpty())
        return command.commandPrompt;
    if (const auto* shell = dynamic_cast<const KSRexecFileHandle*>(&handle)) {
        const QString own = shell->prompt();
        if (!own.isEmpty())
            return own;
    }
    return KSCommandTemplates::valueForConfigKey(fs.configDict(), QStringLiteral("PromptSequence")).toString();
}

CommandParser::Result CommandParser::runWithConnection(const KSFileSystemRep& fs, KSFileHandle& handle,
                                                       QVariant* answer, const QString& command,
                                                       const QList<KSShellArgument>& args)
{
    QString errorString;
    const std::optional<KSCommandTemplate> found = KSCommandTemplates::dictForCommand(fs.configDict(), command);
    if (!found) {
        if (answer)
            *answer = QStringLiteral("The command template \"%1\" is missing.").arg(command);
        return Failure;
    }
    const KSCommandTemplate& tmpl = *found;
    const QString prompt = promptFor(fs, handle, tmpl);
    QVariant raw;
    const Result result = executeCommand(tmpl.commandFormat, handle, prompt, fs.characterEncoding(), args,
                                         tmpl.wantsData(), tmpl.readsAnswer(), tmpl.needsStdout, tmpl.encoded,
                                         fs.commandEcho(), &raw, &errorString, answerLimit(fs));
    if (result != Success) {
        if (answer)
            *answer = errorString;
        return Failure;
    }
    // executeCommand() returns Success even when the command was sent but its answer could not be
    // read. An invalid raw is the sign of that, and errorString holds any reason given.
    if (!raw.isValid()) {
        if (answer)
            *answer = errorString;
        return Failure;
    }
    if (tmpl.wantsData()) {
        if (answer)
            *answer = raw;
        return Success;
    }
    QVariant shaped;
    const Result shapedResult = shapeAnswer(tmpl, raw.toString(), prompt, &shaped);
    if (answer)
        *answer = shaped;
    return shapedResult;
}

CommandParser::Result CommandParser::executeCommand(const QString& format, KSFileHandle& handle,
                                                    const QString& prompt, unsigned encoding,
                                                    const QList<KSShellArgument>& args, bool needData,
                                                    bool needReturn, bool needStdout, bool encoded, bool echo,
                                                    QVariant* retObj, QString* errorString, qsizetype limit)
{
    QString problem;
    const std::optional<QByteArray> line = formatCommand(format, args, encoding, &problem);
    // A command that cannot be formatted fails before anything is written, so no stray answer is
    // left on the connection.
    if (!line) {
        if (errorString)
            *errorString += problem;
        return Failure;
    }
    if (KSLog::above(0)) {
        std::lock_guard lock(traceLock());
        KSLog::command(*line, handle.writeFD());
    }
    // A short write fails like an error, and EPIPE stands in when errno holds nothing.
    if (handle.writeData(*line) != line->size()) {
        if (errorString)
            *errorString += networkError(errno ? errno : EPIPE);
        return Failure;
    }
    if (!needReturn)
        return Failure;

    // readUntil() compares bytes, so the prompt is looked for in the host's encoding.
    const QByteArray end = KSCharacterEncoding::encodeLossy(prompt, encoding);
    // The echo is the command line as the shell got it: its length in the answer's units.
    const qsizetype commandLength = needData ? line->size()
                                             : KSCharacterEncoding::decodeLossy(*line, encoding).size();
    if (needData) {
        QByteArray bytes;
        if (readDataTilEndSequence(end, &bytes, handle, needStdout, encoded, errorString, limit) == Success) {
            if (echo)
                bytes = stripEcho(bytes, commandLength);
            *retObj = bytes;
        } else {
            *retObj = QVariant();
        }
        return Success;
    }
    QString text;
    // The text still contains the prompt; runWithConnection() hands the same prompt to
    // shapeAnswer() along with it.
    if (readTillPrompt(handle, prompt, encoding, &text, needStdout, encoded, errorString, limit) == Success) {
        if (echo)
            text = stripEcho(text, commandLength);
        if (KSLog::above(1))
            KSLog::plain(QStringLiteral("RETURN:|%1|\n").arg(text));
        *retObj = text;
    } else {
        *retObj = QVariant();
    }
    return Success;
}

CommandParser::Result CommandParser::readTillPrompt(KSFileHandle& handle, const QString& prompt, unsigned encoding,
                                                    QString* buf, bool needStdout, bool encoded,
                                                    QString* errorString, qsizetype limit)
{
    const QByteArray end = KSCharacterEncoding::encodeLossy(prompt, encoding);
    // indexOf() finds an empty sequence at once, which would end the answer after its first piece,
    // so an empty prompt is refused before reading.
    if (end.isEmpty())
        return Failure;
    QByteArray bytes;
    qsizetype at = -1;
    if (readUntil(handle, end, &bytes, &at, needStdout, encoded, errorString, true, limit) != Success)
        return Failure;
    // Decoded whole: a piece may end inside a multi-byte character.
    *buf = KSCharacterEncoding::decodeLossy(bytes, encoding);
    return Success;
}

CommandParser::Result CommandParser::readDataTilEndSequence(const QByteArray& endSequence, QByteArray* retObj,
                                                            KSFileHandle& handle, bool needStdout, bool encoded,
                                                            QString* errorString, qsizetype limit)
{
    if (endSequence.isEmpty())
        return Failure;
    QByteArray bytes;
    qsizetype at = -1;
    if (readUntil(handle, endSequence, &bytes, &at, needStdout, encoded, errorString, false, limit) != Success)
        return Failure;
    // Equal sizes mean the end sequence came alone. An answer without content is given as one zero
    // byte, not as an empty array.
    if (bytes.size() == endSequence.size()) {
        *retObj = QByteArray(1, '\0');
    } else {
        // The zero byte replaces the first byte of the end sequence and the array keeps its
        // length: with the sequence "$ ", the bytes "abc$ " become "abc", a zero byte and a space.
        bytes[at] = '\0';
        *retObj = bytes;
    }
    return Success;
}
