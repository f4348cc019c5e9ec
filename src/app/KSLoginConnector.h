#pragma once

#include "ui/KSLoginConnections.h"

class KSAppController;

// The login panel's way into the application controller: a login becomes an open
// connection document whose start-up runs in the background (initiateConnectionWithDict);
// when it ends the file system opens its viewer on the home folder. Main thread only.
class KSLoginConnector : public KSLoginConnections {
public:
    explicit KSLoginConnector(KSAppController& controller) : m_controller(controller) {}

    void initiateConnectionWithDict(const QVariantMap& login, bool homeOnly) override;
    void openLocalViewer() override;

private:
    KSAppController& m_controller;
};
