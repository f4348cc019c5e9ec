#include "KSCliRun.h"

#include "KSChildProcess.h"

#include <QJsonDocument>

#ifndef KESTREL_CLI_PATH
#error "KESTREL_CLI_PATH must name the kestrel-cli program"
#endif

KSCliRun::KSCliRun() = default;

QString KSCliRun::programPath()
{
    return QStringLiteral(KESTREL_CLI_PATH);
}

KSCliRun::Result KSCliRun::run(const QStringList& arguments, const std::optional<QString>& password) const
{
    QStringList environment{QStringLiteral("HOME=") + m_home.path()};
    environment.append(password ? QStringLiteral("KESTREL_PASSWORD=") + *password : QStringLiteral("KESTREL_PASSWORD"));
    const KSChildProcess::Outcome outcome = KSChildProcess::runCapturing(programPath(), arguments, environment);
    Result result;
    result.status = outcome.status;
    result.output = outcome.output;
    result.errors = outcome.errors;
    result.peakResidentKilobytes = outcome.peakResidentKilobytes;
    return result;
}

QList<QJsonObject> KSCliRun::Result::objects() const
{
    QList<QJsonObject> list;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        list.append(document.isObject() ? document.object() : QJsonObject());
    }
    return list;
}

QStringList KSCliRun::Result::names() const
{
    QStringList list;
    for (const QJsonObject& object : objects())
        list.append(object.value(QStringLiteral("name")).toString());
    return list;
}

QString KSCliRun::Result::describe() const
{
    return QStringLiteral("exit status %1\n--- output:\n%2--- errors:\n%3")
        .arg(QString::number(status), QString::fromUtf8(output.left(4000)), QString::fromUtf8(errors.left(4000)));
}
