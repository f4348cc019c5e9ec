/*
 * Counts up atomically; fetch_add answers the old value, so 10 comes first.
 */
#include "model/KSIdentityNumber.h"

#include <atomic>

int KSIdentityNumber::next()
{
    static std::atomic<int> counter{10};
    return counter.fetch_add(1, std::memory_order_relaxed);
}
