#pragma once

#include <QString>

#include <functional>

class KSConnPrefManager;
class KSPrefPage;
class QWidget;

// The pages of the connection preferences panel, one per protocol: the local page, the FTP
// page and the shell hosts' page (for "UNIX" and "SSH" documents) are built in; another
// back-end registers its page with the protocol name its documents carry (FSRepProtocolName)
// when it joins the program.
class KSConnPrefPages {
public:
    using Factory = std::function<KSPrefPage*(KSConnPrefManager&, QWidget* parent)>;

    static void registerPage(const QString& protocol, Factory factory);
    // A new page for the manager of a protocol; a protocol without a page of its own gets
    // the controls every connection has.
    static KSPrefPage* newPage(const QString& protocol, KSConnPrefManager& manager, QWidget* parent);

    // The rows of every connection page (each only where the manager has the control).
    static void addConnectionControls(KSPrefPage& page);
    static KSPrefPage* newLocalPage(KSConnPrefManager& manager, QWidget* parent);
    static KSPrefPage* newFTPPage(KSConnPrefManager& manager, QWidget* parent);
    // The shell hosts' page: the remote shell, the command search path, following links.
    static KSPrefPage* newShellPage(KSConnPrefManager& manager, QWidget* parent);
};
