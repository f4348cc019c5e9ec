#pragma once

#include "shell/KSRexecFileHandle.h"

#include <QString>

#include <memory>
#include <mutex>

#include <sys/types.h>

class KSSSHClientProcess;

// A shell connection through a local ssh client: the pipes to its standard input and from
// its standard output, and the client process itself, which the handle owns. The goodbye
// ("exit", then the stream closed) ends the remote shell and with it ssh; releasing the
// handle ends and reaps ssh in any case.
class KSSSHFileHandle : public KSRexecFileHandle {
public:
    KSSSHFileHandle(int readFD, int writeFD, std::unique_ptr<KSSSHClientProcess> client);
    ~KSSSHFileHandle() override;

    // The base goodbye, then ssh is ended and reaped.
    void shutdownConnection() override;

    // What ssh has written to its error output so far (read without waiting).
    QString clientErrors();
    // ssh's process id; 0 once it has ended.
    pid_t clientPid();

private:
    std::mutex m_clientLock;
    std::unique_ptr<KSSSHClientProcess> m_client;
};
