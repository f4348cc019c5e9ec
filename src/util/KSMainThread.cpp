/*
 * Compares the calling thread with the application object's thread or, while no application
 * exists, with the first caller, which one atomic exchange records.
 */
#include "util/KSMainThread.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {
std::atomic<QThread*> gFirstAsker{nullptr};
}

bool KSMainThread::isCurrent()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    QThread* expected = nullptr;
    gFirstAsker.compare_exchange_strong(expected, QThread::currentThread());
    return gFirstAsker.load() == QThread::currentThread();
}
