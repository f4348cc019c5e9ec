#pragma once

// Helpers for the tests of the FTP control and data connections: an FTP file system aimed at
// a test server, running an operation on a worker thread with a kill from the main thread,
// and capturing the console log.

#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPOperation.h"
#include "model/KSProgressLock.h"
#include "util/KSLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <thread>

struct KSFTPTestLogin {
    quint16 port = 0;
    QString user = QStringLiteral("guest");
    QString password = QStringLiteral("secret-word");
    bool passive = true;
    QVariantMap extra; // more document keys
};

// A file system with the login's settings applied; its start-up has not run.
inline std::shared_ptr<KSFTPFileSystemRep> ksMakeFTPFileSystem(const KSFTPTestLogin& login)
{
    auto fs = std::make_shared<KSFTPFileSystemRep>();
    QVariantMap dict{{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("Username"), login.user},
                     {QStringLiteral("remotePassword"), login.password},
                     {QStringLiteral("FTPPort"), QString::number(login.port)},
                     {QStringLiteral("FTPPassiveConnection"), login.passive ? QStringLiteral("YES") : QStringLiteral("NO")},
                     {QStringLiteral("KSMaxConnections"), 4}};
    for (auto it = login.extra.constBegin(); it != login.extra.constEnd(); ++it)
        dict.insert(it.key(), it.value());
    const QString problem = fs->setUserDict(dict);
    if (!problem.isEmpty())
        KSLog::error("test", "ksMakeFTPFileSystem", problem);
    fs->setGreetingRetryMilliseconds(10);
    fs->setHandleWaitInterval(std::chrono::milliseconds(20));
    return fs;
}

// An operation of the file system, with short retry waits.
inline std::shared_ptr<KSFTPOperation> ksMakeFTPOperation(KSFTPFileSystemRep& fs)
{
    auto op = std::make_shared<KSFTPOperation>(QString(), &fs);
    op->setRetryMilliseconds(10);
    return op;
}

// Runs one operation code on a worker thread, as the background layer does.
class KSFTPWorkerRun {
public:
    KSFTPWorkerRun(std::shared_ptr<KSFTPOperation> op, int code)
        : m_op(std::move(op))
    {
        m_thread = std::thread([this, code] {
            QVariant answer;
            const int result = m_op->executeThreadCommand(QString(), code, QVariant(), &answer);
            m_answer = answer;
            m_result.store(result);
            m_done.store(true);
        });
    }
    ~KSFTPWorkerRun() { join(); }

    bool done() const { return m_done.load(); }
    // The process panel's kill: under the progress lock.
    void kill()
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        m_op->deallocateHandle();
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int result() const { return m_result.load(); }
    QVariant answer() const { return m_answer; }

private:
    std::shared_ptr<KSFTPOperation> m_op;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_result{0};
    QVariant m_answer;
};

// Collects the console log lines while it lives.
class KSLogCapture {
public:
    KSLogCapture()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
        KSLog::setConsoleSink(&KSLogCapture::sink);
    }
    ~KSLogCapture() { KSLog::setConsoleSink(nullptr); }

    static QStringList captured()
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    static bool contains(const QString& text)
    {
        QMutexLocker lock(&mutex());
        for (const QString& line : lines())
            if (line.contains(text))
                return true;
        return false;
    }

private:
    static void sink(const QString& line)
    {
        QMutexLocker lock(&mutex());
        lines().append(line);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
};
