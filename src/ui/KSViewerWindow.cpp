#include "ui/KSViewerWindow.h"

#include "ui/KSDisplayManager.h"
#include "ui/KSMainMenu.h"

#include <QCloseEvent>
#include <QTimer>

#include <memory>

KSViewerWindow::KSViewerWindow(KSDisplayManager* manager)
    : QMainWindow(nullptr), m_manager(manager), m_menu(new KSMainMenu(this))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_menu->installInto(menuBar());
}

KSViewerWindow::~KSViewerWindow() = default;

void KSViewerWindow::closeEvent(QCloseEvent* event)
{
    if (!m_manager) {
        event->accept();
        return;
    }
    // Closing the last viewer may close the connection, which lets the viewer go: it stays
    // alive until the question is answered.
    const std::shared_ptr<KSDisplayManager> keep = m_manager->shared_from_this();
    if (m_manager->windowShouldClose())
        event->accept();
    else
        event->ignore();
}

void KSViewerWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!m_manager)
        return;
    // The width is corrected after the resize that the window system made, not inside it.
    if (!m_snapQueued) {
        m_snapQueued = true;
        QTimer::singleShot(0, this, [this] { snapWidth(); });
    }
}

void KSViewerWindow::snapWidth()
{
    m_snapQueued = false;
    if (!m_manager)
        return;
    const QSize wanted = m_manager->windowWillResize(width(), height());
    // The width the window was built with (the columns and margins alone) also fits.
    if (wanted.width() != width() && wanted.width() - 2 != width()) {
        resize(wanted.width(), height());
        return; // the next resize event comes back here and then updates the columns
    }
    m_manager->windowDidResize();
}

void KSViewerWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_manager)
        m_manager->windowDidBecomeKey();
}

bool KSViewerWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && m_manager)
        m_manager->windowDidBecomeKey();
    return QMainWindow::event(event);
}
