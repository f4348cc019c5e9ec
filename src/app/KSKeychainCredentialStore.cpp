/*
 * Stores, reads and deletes passwords through QtKeychain, turning its asynchronous jobs into calls
 * that return a result. Each operation creates a job, sets its key to the document name and gives
 * it to runJob, which waits in a local event loop. Passwords the keyring refuses go into
 * m_thisRunOnly, which readPassword consults when the keyring gives no answer.
 */
#include "app/KSKeychainCredentialStore.h"

#include "util/KSLog.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

// What one keychain job ended with.
struct JobResult {
    // Starts as a failure, so a job that never reports is not taken for a success.
    QKeychain::Error error = QKeychain::OtherError;
    QString message;
    QString text;
};

// Runs one keychain job to its end. The job deletes itself after it finished: the keychain's
// queue still holds it while it reports.
JobResult runJob(QKeychain::Job* job)
{
    job->setAutoDelete(true);
    // A keyring that is missing must never turn into a file of passwords.
    job->setInsecureFallback(false);
    JobResult result;
    bool done = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
        result.error = finished->error();
        result.message = finished->errorString();
        // Only a read job carries text; for writing and deleting, the text stays empty.
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            result.text = read->textData();
        done = true;
        loop.quit();
    });
    job->start();
    // The job may finish inside start(). The quit() would then come before exec() and have no
    // effect, leaving the loop waiting for a signal already past.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

QString refusal(const QString& documentName, const QString& reason)
{
    return QStringLiteral("The password of %1 was not saved: the desktop keyring did not take it (%2). It is kept "
                          "until Kestrel quits; start a keyring (such as GNOME Keyring) to save it for good.")
        .arg(documentName, reason.isEmpty() ? QStringLiteral("no keyring answers") : reason);
}

} // namespace

KSKeychainCredentialStore::KSKeychainCredentialStore(const QString& service)
    : m_service(service)
{
}

bool KSKeychainCredentialStore::storePassword(const QString& documentName, const QString& password, QString* error)
{
    KSLog::registerSecret(password);
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(documentName);
    job->setTextData(password);
    const JobResult result = runJob(job);
    if (result.error != QKeychain::NoError) {
        // The password is kept even though the call returns false, so false means "not saved for
        // good", not "lost".
        m_thisRunOnly.insert(documentName, password);
        if (error)
            *error = refusal(documentName, result.message);
        return false;
    }
    // The keyring now holds the password, so the memory copy goes and keepsForThisRunOnly() turns
    // false.
    m_thisRunOnly.remove(documentName);
    return true;
}

std::optional<QString> KSKeychainCredentialStore::readPassword(const QString& documentName, QString* error)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(documentName);
    const JobResult result = runJob(job);
    if (result.error == QKeychain::NoError) {
        KSLog::registerSecret(result.text);
        return result.text;
    }
    // Any failed read leads here, a missing entry as well as a keyring that does not answer.
    if (const auto kept = m_thisRunOnly.constFind(documentName); kept != m_thisRunOnly.constEnd())
        return *kept;
    if (error)
        *error = result.error == QKeychain::EntryNotFound
                     ? QStringLiteral("No password of %1 is in the desktop keyring").arg(documentName)
                     : QStringLiteral("The desktop keyring could not be read: %1").arg(result.message);
    return std::nullopt;
}

bool KSKeychainCredentialStore::removePassword(const QString& documentName, QString* error)
{
    // The memory copy is dropped first, whatever the keyring then answers.
    m_thisRunOnly.remove(documentName);
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(documentName);
    const JobResult result = runJob(job);
    // A missing entry counts as success, since the password is gone either way; this covers one
    // that was only ever kept in memory.
    if (result.error == QKeychain::NoError || result.error == QKeychain::EntryNotFound)
        return true;
    if (error)
        *error = QStringLiteral("The desktop keyring could not remove the password of %1: %2")
                     .arg(documentName, result.message);
    return false;
}
