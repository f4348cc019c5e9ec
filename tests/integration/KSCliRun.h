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

    static QString programPath();

private:
    QTemporaryDir m_home;
};
