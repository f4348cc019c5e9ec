#pragma once

#include <QByteArray>
#include <QString>

// The process-wide diagnostic switch and its outlets.
//
// The logging level is one integer: 0 means errors only, and each caller states the
// threshold its message needs (a line is written only when the level is above it).
// Console lines have the form "Class:method - message" and go to standard error with a
// time stamp; protocol traces go to the log file while it is open.
//
// Secrets never reach an outlet: every text is passed through redact() first, which
// blanks each secret registered with registerSecret() and the argument of a PASS or ACCT
// command, whether the text is the command itself or its "COMMAND:|...|" trace. Console
// lines may reach a terminal: their control characters are shown through KSPrintableText
// (line feeds kept). The log file gets the protocol's bytes as they came.
class KSLog {
public:
    static constexpr int Always = -1;

    static int level();
    static void setLevel(int level);
    // True when the level is above the threshold, i.e. a message of that threshold is written.
    static bool above(int threshold);

    // One console line for a method of a class, when the level is above the threshold.
    static void line(int threshold, const char* className, const char* method, const QString& message = {});
    // One console line, always (errors and inconsistencies).
    static void error(const char* className, const char* method, const QString& message = {});
    // One console line with the text as given, always (for lines that name no method).
    static void plain(const QString& text);
    // The console text of a line, without time stamp: "Class:method - message", or
    // "Class:method" when the message is empty.
    static QString formatLine(const char* className, const char* method, const QString& message);

    // The log file. writeToFile() does nothing while the file is closed; each call is one write.
    //
    // openFile() appends to the file at path, readable by the user alone and never reached
    // through a symbolic link. The first opening of a path in this run creates the file and
    // refuses anything already there (the name may be predictable in a shared folder); a later
    // opening appends to that same file and refuses when the name now leads elsewhere. On
    // failure error receives the system's reason.
    static bool openFile(const QString& path, QString* error = nullptr);
    static void closeFile();
    static bool fileIsOpen();
    static void writeToFile(const QByteArray& text);

    // A protocol command trace line ("COMMAND:|%s|, socket %d\n"), written above level 0.
    // PASS and ACCT commands are written without their argument.
    static void command(const QByteArray& command, int socket);
    // A protocol reply trace line ("GETREPLY:|%s|, socket %d\n"), written above level 0.
    static void reply(const QByteArray& reply, int socket);

    static void registerSecret(const QString& secret);
    static void forgetSecret(const QString& secret);
    static QByteArray redact(const QByteArray& text);
    static QString redact(const QString& text);

    // Where console lines go; tests capture them. nullptr restores standard error.
    using Sink = void (*)(const QString& line);
    static void setConsoleSink(Sink sink);
};
