/*
 * Merges nested maps by recursion, building the result in a copy of the receiver.
 */
#include "util/KSCollectionAdditions.h"

namespace KSCollectionAdditions {

namespace {

// Only a QVariantMap counts; a value of another type is replaced whole.
bool isDictionary(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

} // namespace

QVariantMap mergeDataFromDict(const QVariantMap& receiver, const QVariantMap& other)
{
    QVariantMap merged = receiver;
    for (auto entry = other.constBegin(); entry != other.constEnd(); ++entry) {
        const QVariant& value = entry.value();
        if (!value.isValid())
            continue;
        const auto held = merged.constFind(entry.key());
        // {a: {x: 1}} with {a: {y: 2}} gives {a: {x: 1, y: 2}}; with {a: 5} it gives {a: 5}.
        if (isDictionary(value) && held != merged.constEnd() && isDictionary(held.value()))
            merged.insert(entry.key(), mergeDataFromDict(held.value().toMap(), value.toMap()));
        else
            merged.insert(entry.key(), value);
    }
    return merged;
}

} // namespace KSCollectionAdditions
