#pragma once

#include "shell/KSCommandTemplate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// One argument of a command template. A name or a path (anything that comes from a listing,
// from the user or from a file name) is always quoted for the Bourne shell; only a word the
// program itself or the connection's settings supply (a program path, a flag set, a count)
// goes in as it is.
class KSShellArgument {
public:
    enum class Kind { Name, Names, Word };

    // A name or path: quoted.
    static KSShellArgument name(const QString& text);
    // Several names, each quoted, separated by one space.
    static KSShellArgument names(const QStringList& texts);
    // A word of the program's own (a program path, flags, "4095"): as it is.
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
