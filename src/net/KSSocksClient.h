#pragma once

#include "engine/KSFileHandle.h"
#include "net/KSSocksRequest.h"

#include <QByteArray>
#include <QString>

#include <memory>

#include <netinet/in.h>

// The socket side of the SOCKS exchanges. Every call works through a KSFileHandle and its
// descriptor uses, so that a kill (closeFile() from the main thread) makes a worker blocked in
// connect, send or receive return at once and the descriptor is closed only when it is free.
class KSSocksClient {
public:
    using HandlePtr = std::shared_ptr<KSFileHandle>;

    // A new TCP socket wrapped in a handle (not yet connected); null with the system's reason.
    // The caller may publish it (as the start-up connection, say) before connecting.
    static HandlePtr newSocketHandle(QString& error);

    // Connects the handle's socket to the address; on failure error gets the system's text.
    // Gives up after timeoutSeconds (0: the system's own limit).
    static bool connectHandle(KSFileHandle& handle, const sockaddr_in& address, int timeoutSeconds, QString& error);

    // Sends the whole request; false when not all of it went out.
    static bool sendRequest(KSFileHandle& handle, const QByteArray& request);

    // Reads exactly the 8-byte reply: several receives when the proxy sends it in pieces. An
    // end of stream, a failed receive, a closed handle or no byte for timeoutSeconds gives an
    // incomplete reply. Nothing beyond the 8 bytes is read.
    static KSSocksRequest::Reply readReply(KSFileHandle& handle, int timeoutSeconds);

    struct Outcome {
        bool ok = false;
        KSSocksRequest::Reply reply;
        int result = 1;   // 1 done; 6 the proxy could not be reached; else the exchange's code
        QString error;    // the system's text or the exchange's failure text
    };

    // Connects to the proxy, sends the request and reads the reply. On success the handle
    // carries the relayed connection; on failure it is closed.
    static Outcome exchange(KSFileHandle& handle, const sockaddr_in& proxy, const QByteArray& request,
                            KSSocksRequest::Exchange kind, const QString& hostName, const QString& proxyServer,
                            int timeoutSeconds);
};
