/*
 * Passes both login-panel requests straight to the controller, which must outlive this object.
 */
#include "app/KSLoginConnector.h"

#include "app/KSAppController.h"

void KSLoginConnector::initiateConnectionWithDict(const QVariantMap& login, bool homeOnly)
{
    m_controller.initiateConnectionWithDict(login, homeOnly);
}

void KSLoginConnector::openLocalViewer() { m_controller.getLocalViewer(1); }
