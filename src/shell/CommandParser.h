#pragma once

#include "shell/KSCommandTemplate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class KSFileHandle;
class KSFileSystemRep;

// One argument of a command template. A name or a path (anything that comes from a listing,
// from the user or from a file name) is always quoted for the Bourne shell, and so is a
// program's path, whether probing found it or a setting gave it (a folder of programs may
// hold a space); only a word the program itself or the connection's settings supply as
// shell words (a flag set, a df command with its flags, a count) goes in as it is.
class KSShellArgument {
public:
    enum class Kind { Name, Names, Word };

    // A name or path: quoted.
    static KSShellArgument name(const QString& text);
    // Several names, each quoted, separated by one space.
    static KSShellArgument names(const QStringList& texts);
    // A program's path: quoted, as a name is.
    static KSShellArgument program(const QString& path) { return name(path); }
    // A word of the program's own (flags, "4095", "df -kP"): as it is.
    static KSShellArgument word(const QString& text);

    Kind kind() const { return m_kind; }
    const QStringList& texts() const { return m_texts; }

private:
    Kind m_kind = Kind::Word;
    QStringList m_texts;
};

// Scans an answer text the way the field patterns of the templates read it: white space
// (space, tab, carriage return, line feed) is skipped before every token.
class KSAnswerScanner {
public:
    explicit KSAnswerScanner(const QString& text) : m_text(text) {}

    bool isAtEnd();
    bool scanInt(int* value);
    bool scanFloat(float* value);
    bool scanWord(QString* word);
    bool scanLiteral(const QString& literal);
    // Past the run of non-separator characters at the position.
    void skipWord();
    qsizetype position() const { return m_position; }

    static bool isSeparator(QChar c);

private:
    void skipSeparators();

    QString m_text;
    qsizetype m_position = 0;
};

// Runs the command templates of the shell back-end: makes command lines from a template's
// format and its arguments, takes the echoed command off an answer and shapes the answer as
// the template says.
class CommandParser {
public:
    enum Result : int { Success = 1, Failure = 2 };

    // The most an answer may hold before the read gives up on it (a host that writes for
    // ever would otherwise fill the memory): 256 MB, or the configuration's MaxAnswerBytes.
    static constexpr qsizetype kDefaultAnswerLimit = qsizetype(256) * 1024 * 1024;
    static qsizetype answerLimit(const KSFileSystemRep& fs);

    // Runs the named template of the file system's configuration on the shell connection:
    // formats the command line from the arguments, writes it, reads the output up to the
    // prompt (when the template reads an answer), takes the echoed command off it when the
    // shell echoes (commandEcho()) and shapes the answer (bytes, text, one field or an array
    // of fields). The prompt is the template's command_prompt, else the connection's own
    // (KSRexecFileHandle::prompt()), else the configuration's PromptSequence. Success or
    // Failure; on failure a caller's answer receives the error text. A template that reads
    // no answer writes its command and answers Failure, as the stream code after it expects.
    // An answer longer than answerLimit() ends the read with a message, and the connection is
    // closed: the rest of the answer is still on its way, so it can answer nothing else.
    static Result runWithConnection(const KSFileSystemRep& fs, KSFileHandle& handle, QVariant* answer,
                                    const QString& command, const QList<KSShellArgument>& args = {});

    // Formats and writes one command line, then, when needReturn, reads the answer up to the
    // prompt: bytes when needData, else text. With echo, the command line's length is taken
    // off the start of the answer. Failure when the command cannot be made or written, or
    // when no answer is to be read; otherwise Success, with *retObj invalid when the read
    // failed (the reason in *errorString).
    static Result executeCommand(const QString& format, KSFileHandle& handle, const QString& prompt, unsigned encoding,
                                 const QList<KSShellArgument>& args, bool needData, bool needReturn, bool needStdout,
                                 bool encoded, bool echo, QVariant* retObj, QString* errorString,
                                 qsizetype limit = kDefaultAnswerLimit);

    // Reads until the text holds the prompt; the whole text, prompt included, goes to *buf.
    // A failed or empty read appends "Network Error:<reason>" and answers Failure; a handle
    // that is no longer valid answers Failure with no message.
    static Result readTillPrompt(KSFileHandle& handle, const QString& prompt, unsigned encoding, QString* buf,
                                 bool needStdout, bool encoded, QString* errorString,
                                 qsizetype limit = kDefaultAnswerLimit);
    // Reads bytes until they hold the end sequence; the answer is terminateAtEndSequence() of
    // them. An empty end sequence answers Failure at once.
    static Result readDataTilEndSequence(const QByteArray& endSequence, QByteArray* retObj, KSFileHandle& handle,
                                         bool needStdout, bool encoded, QString* errorString,
                                         qsizetype limit = kDefaultAnswerLimit);

    // The prompt that ends the template's answer on this connection (see runWithConnection()).
    static QString promptFor(const KSFileSystemRep& fs, const KSFileHandle& handle, const KSCommandTemplate& command);

    // The command line as bytes in the host's encoding: every "%@" of the format takes the
    // next argument. Names are converted to the host's encoding first and quoted after, so
    // that a two-byte character whose second byte is a backslash or a quote (Shift-JIS)
    // reaches the shell as exactly its bytes. Nothing, with a message, when the arguments do
    // not match the format's "%@" count, or a name cannot be written in the encoding or cannot
    // be quoted (a NUL in it).
    static std::optional<QByteArray> formatCommand(const QString& format, const QList<KSShellArgument>& args,
                                                    unsigned encoding, QString* error = nullptr);

    // The answer with the echoed command line taken off its start: only when the answer is
    // longer than the command line.
    static QString stripEcho(const QString& answer, qsizetype commandLength);
    static QByteArray stripEcho(const QByteArray& answer, qsizetype commandLength);

    // The bytes read up to the end sequence made into a NUL-terminated answer: a NUL over the
    // first byte of the end sequence, or a single NUL when the answer was the end sequence
    // alone. Nothing when the end sequence is empty or not there.
    static std::optional<QByteArray> terminateAtEndSequence(const QByteArray& bytes, const QByteArray& endSequence);

    // Shapes a text answer (read up to and including the prompt) as the template says.
    static Result shapeAnswer(const KSCommandTemplate& command, const QString& text, const QString& prompt,
                              QVariant* answer);

    // Matches one field pattern at the scanner's position; the field of the conversion
    // counted `index` (from 0) goes to `field`.
    static Result parseReturnLineWithFormat(const QString& format, KSAnswerScanner& scanner, int index,
                                            QVariant* field, QString* error = nullptr);
};
