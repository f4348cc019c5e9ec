#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// Runs the kestrel-cli program built with the tests, with a home folder of its own (so that
// no ~/.netrc of the machine's user is read) and the password in KESTREL_PASSWORD.
class KSCliRun {
public:
    struct Result {
        int status = -1;
        QByteArray output;
        QByteArray errors;
        long peakResidentKilobytes = 0; // the program's largest resident set
        // The objects of "ls --json" output, one per line; a line that is not a JSON object
        // is kept as an empty object so that a test sees it.
        QList<QJsonObject> objects() const;
        QStringList names() const;
        QString describe() const; // status, output and errors, for failure messages
    };

    KSCliRun();
    QString home() const { return m_home.path(); }

    // password: KESTREL_PASSWORD, or nullopt to leave it unset.
    Result run(const QStringList& arguments, const std::optional<QString>& password) const;

    // The same with standard error on a terminal (a pseudo-terminal in raw mode, so that its
    // bytes arrive as written) instead of a file; errors holds what it showed.
    Result runOnTerminal(const QStringList& arguments, const std::optional<QString>& password) const;
    // The same with standard error on a pipe.
    Result runOnPipe(const QStringList& arguments, const std::optional<QString>& password) const;

    static QString programPath();

private:
    QStringList environment(const std::optional<QString>& password) const;
    // Runs the program with standard error opened at errorsPath, read through errorsReader.
    Result runWithErrorsOn(const QString& errorsPath, int errorsReader, const QStringList& arguments,
                           const std::optional<QString>& password) const;

    QTemporaryDir m_home;
};
