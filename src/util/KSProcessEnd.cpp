#include "util/KSProcessEnd.h"

#include <QMutex>

#include <atomic>
#include <vector>

namespace {

std::atomic<bool> gEnding{false};

struct Kept {
    QMutex mutex;
    std::vector<std::shared_ptr<const void>> objects;
};

// Made once and never destroyed: the static destructors at exit must not free what it holds.
Kept& kept()
{
    static Kept* const list = new Kept;
    return *list;
}

} // namespace

bool KSProcessEnd::isEnding()
{
    return gEnding.load(std::memory_order_acquire);
}

void KSProcessEnd::setEnding(bool ending)
{
    gEnding.store(ending, std::memory_order_release);
}

void KSProcessEnd::keep(std::shared_ptr<const void> object)
{
    if (!object)
        return;
    Kept& list = kept();
    QMutexLocker lock(&list.mutex);
    list.objects.push_back(std::move(object));
}
