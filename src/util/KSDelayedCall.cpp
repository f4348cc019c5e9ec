/*
 * Runs functions later through single-shot timers, and keeps the waiting timers in one table under
 * the receiver's address and the call name. Scheduling adds a timer to the table; firing or
 * cancelling takes it out, and the queries count what is left. The receiver is only compared as an
 * address, never dereferenced.
 */
#include "util/KSDelayedCall.h"

#include "util/KSExceptionGuard.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace {

using Key = QPair<const void*, QString>;

QHash<Key, QList<QPointer<QTimer>>>& pending()
{
    static QHash<Key, QList<QPointer<QTimer>>> table;
    return table;
}

// Drops entries whose timer is already destroyed along with the given one, and removes a key left
// without timers.
void forget(const Key& key, QTimer* timer)
{
    auto it = pending().find(key);
    if (it == pending().end())
        return;
    it->removeIf([timer](const QPointer<QTimer>& t) { return t.isNull() || t.data() == timer; });
    if (it->isEmpty())
        pending().erase(it);
}

void stopAll(QList<QPointer<QTimer>>& timers)
{
    for (const QPointer<QTimer>& t : timers) {
        if (t) {
            // Stopped at once, because deleteLater frees the timer only when control is back in
            // the event loop and it could fire before that.
            t->stop();
            t->deleteLater();
        }
    }
    timers.clear();
}

} // namespace

void KSDelayedCall::perform(const void* receiver, const QString& call, double seconds, Function function,
                            bool cancelPrevious)
{
    if (cancelPrevious)
        cancel(receiver, call);
    const Key key(receiver, call);
    // Timers of the main thread belong to the application object, so that calls still
    // pending (or cancelled and not yet deleted) when the program ends are freed with it.
    QCoreApplication* app = QCoreApplication::instance();
    auto* timer = new QTimer(app && app->thread() == QThread::currentThread() ? app : nullptr);
    timer->setSingleShot(true);
    // Whole milliseconds: 0.1 s becomes 100, and a negative delay becomes 0.
    timer->setInterval(int(std::lround(std::max(0.0, seconds) * 1000.0)));
    QObject::connect(timer, &QTimer::timeout, timer, [key, timer, function = std::move(function)]() {
        // Taken out of the table before the function runs, so the function sees itself as no
        // longer pending and may schedule the same call again.
        forget(key, timer);
        timer->deleteLater();
        // A delayed call is an edge: control comes from the event loop, and an exception
        // that reached Qt would end the program.
        KSExceptionGuard::run("KSDelayedCall", "perform", function);
    });
    pending()[key].append(timer);
    timer->start();
}

void KSDelayedCall::queue(const void* receiver, const QString& call, Function function)
{
    perform(receiver, call, QueueDelay, std::move(function), true);
}

void KSDelayedCall::cancel(const void* receiver, const QString& call)
{
    auto it = pending().find(Key(receiver, call));
    if (it == pending().end())
        return;
    stopAll(*it);
    pending().erase(it);
}

void KSDelayedCall::cancelAll(const void* receiver)
{
    for (auto it = pending().begin(); it != pending().end();) {
        if (it.key().first == receiver) {
            stopAll(*it);
            // erase answers the next entry, so the iterator is advanced only in the other branch.
            it = pending().erase(it);
        } else {
            ++it;
        }
    }
}

bool KSDelayedCall::isPending(const void* receiver, const QString& call)
{
    return pendingCount(receiver, call) > 0;
}

int KSDelayedCall::pendingCount(const void* receiver, const QString& call)
{
    auto it = pending().constFind(Key(receiver, call));
    if (it == pending().constEnd())
        return 0;
    return int(std::count_if(it->cbegin(), it->cend(), [](const QPointer<QTimer>& t) { return !t.isNull(); }));
}
