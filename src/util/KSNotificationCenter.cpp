/*
 * Keeps registrations in lists by notification name and calls the matching callbacks directly, in
 * the order they were added, before post() returns. Counts per object run beside the lists, and
 * isObserved() answers from those counts alone, so adding and removing must change both together.
 * The tables carry no lock: adding and removing belong on the main thread, as posting does.
 */
#include "util/KSNotificationCenter.h"

#include "util/KSLog.h"
#include "util/KSMainThread.h"

#include <algorithm>

KSNotificationCenter& KSNotificationCenter::privateCenter()
{
    static KSNotificationCenter center;
    return center;
}

void KSNotificationCenter::addObserver(const void* observer, const QString& name, const void* object,
                                       Callback callback)
{
    m_byName[name].append(Registration{observer, object, std::move(callback), m_nextSerial++});
    if (object)
        ++m_byObject[object];
    else
        ++m_anyObjectCount;
}

void KSNotificationCenter::forget(const Registration& r)
{
    if (!r.object) {
        --m_anyObjectCount;
        return;
    }
    auto it = m_byObject.find(r.object);
    // The entry goes with its last registration, because isObserved() only tests whether the key
    // exists.
    if (it != m_byObject.end() && --*it <= 0)
        m_byObject.erase(it);
}

void KSNotificationCenter::removeObserver(const void* observer, const QString& name, const void* object)
{
    // The predicate also takes the match out of the counts, so it must run once per registration
    // and only where a match is really removed.
    auto matches = [&](const Registration& r) {
        if (r.observer != observer || (object != nullptr && r.object != object))
            return false;
        forget(r);
        return true;
    };
    if (!name.isEmpty()) {
        auto it = m_byName.find(name);
        if (it == m_byName.end())
            return;
        it->removeIf(matches);
        if (it->isEmpty())
            m_byName.erase(it);
        return;
    }
    for (auto it = m_byName.begin(); it != m_byName.end();) {
        it->removeIf(matches);
        it = it->isEmpty() ? m_byName.erase(it) : std::next(it);
    }
}

bool KSNotificationCenter::post(const QString& name, const void* object)
{
    if (!KSMainThread::isCurrent()) {
        KSLog::error("KSNotificationCenter", "post", QStringLiteral("refused off the main thread: %1").arg(name));
        return false;
    }
    ++m_postCount;
    auto it = m_byName.constFind(name);
    if (it == m_byName.constEnd())
        return true;
    // Observers may add or remove registrations while being told, so deliver from a copy
    // and skip any registration that was removed in the meantime.
    const QList<Registration> snapshot = *it;
    const KSNotification note{name, object};
    for (const Registration& r : snapshot) {
        if (r.object != nullptr && r.object != object)
            continue;
        auto live = m_byName.constFind(name);
        if (live == m_byName.constEnd())
            break;
        // The serial tells apart two registrations of the same observer: one removed and added
        // again by a callback has a new serial, so its old copy is skipped and the new one waits
        // for the next post.
        const bool stillRegistered =
            std::any_of(live->cbegin(), live->cend(), [&](const Registration& x) { return x.serial == r.serial; });
        if (stillRegistered)
            r.callback(note);
    }
    return true;
}

int KSNotificationCenter::observerCount(const QString& name) const
{
    auto it = m_byName.constFind(name);
    return it == m_byName.constEnd() ? 0 : int(it->size());
}
