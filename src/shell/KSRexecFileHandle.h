#pragma once

#include "engine/KSFileHandle.h"

#include <QString>

#include <memory>
#include <mutex>

// One shell connection of a UNIX host: an interactive Bourne-compatible shell whose standard
// input is written and whose standard output (standard error joined to it) is read. Over the
// rexec service both descriptors are the same socket; a shell reached through a local child
// process (an ssh client, a test's local shell) has two pipes, one each way.
//
// Each connection has a prompt of its own: initializeNewHandle() of the file system makes a
// random one and the shell prints it after every command, so that no file name, file content
// or command output can imitate the end of an answer on this connection. The prompt begins
// with a line feed, so the end of an answer is always found at the start of a line, whatever
// the command's output ended with.
class KSRexecFileHandle : public KSFileHandle {
public:
    KSRexecFileHandle() = default;
    KSRexecFileHandle(int readFD, int writeFD) : KSFileHandle(readFD, writeFD) {}

    static std::shared_ptr<KSRexecFileHandle> newWithReadFD(int readFD, int writeFD)
    {
        return std::make_shared<KSRexecFileHandle>(readFD, writeFD);
    }

    // The text that ends every answer on this connection; empty until the connection is set
    // up (the configuration's PromptSequence is used meanwhile). Any thread.
    QString prompt() const;
    void setPrompt(const QString& prompt);
    // A new prompt: a line feed, "KS_", 16 random hexadecimal digits and "> ".
    static QString newPrompt();

    // Ends the remote shell: writes "exit\n" to the write descriptor (when it is above 0,
    // ignoring any failure), then closes the stream.
    void shutdownConnection() override;

private:
    mutable std::mutex m_promptLock;
    QString m_prompt;
};
