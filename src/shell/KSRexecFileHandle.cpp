#include "shell/KSRexecFileHandle.h"

#include <QRandomGenerator>

QString KSRexecFileHandle::prompt() const
{
    std::lock_guard lock(m_promptLock);
    return m_prompt;
}

void KSRexecFileHandle::setPrompt(const QString& prompt)
{
    std::lock_guard lock(m_promptLock);
    m_prompt = prompt;
}

QString KSRexecFileHandle::newPrompt()
{
    const quint64 token = QRandomGenerator::system()->generate64();
    return QStringLiteral("\nKS_%1> ").arg(token, 16, 16, QLatin1Char('0'));
}

void KSRexecFileHandle::shutdownConnection()
{
    if (writeFD() > 0) {
        static const char kExit[] = "exit\n";
        // A shell that has gone already makes the write fail; the stream is closed anyway.
        (void)sendAll(kExit, qsizetype(sizeof(kExit) - 1));
    }
    KSFileHandle::shutdownConnection();
}
