#pragma once

#include <QVariantMap>

// What the login panel asks of the application beyond the saved connections (which it
// reads through KSKnownConnections): opening a connection and the local viewer. The program's
// application controller provides it (KSLoginConnector); these defaults open nothing.
// Main thread only.
class KSLoginConnections {
public:
    virtual ~KSLoginConnections() = default;

    // Opens the connection of a login dictionary (RemoteHostName, Username, remotePassword,
    // SavesPassword, FSRepProtocolName, LoadHomeOnly, for FTP FTPAccount and
    // FTPPassiveConnection, KSInitialDirectory when one was typed); homeOnly is the
    // home-only switch. The connection's start-up runs in the background; a viewer on its
    // home folder opens when it has ended.
    virtual void initiateConnectionWithDict(const QVariantMap& login, bool homeOnly) {}
    // Opens (or brings to the front) the local file viewer.
    virtual void openLocalViewer() {}
};
