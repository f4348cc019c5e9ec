#pragma once

#include <QVariantMap>

#include <algorithm>
#include <concepts>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>

// Helpers on collections of objects and on property-list dictionaries.
namespace KSCollectionAdditions {

// An element that stands for an object by its address: a raw pointer or a smart pointer.
template <typename T>
concept ObjectReference = std::is_pointer_v<T> || requires(const T& reference) {
    { reference.get() } -> std::convertible_to<const void*>;
};

// The address of the object an element refers to; two elements are the same object when
// their addresses are equal, whatever the objects' own equality says.
template <ObjectReference T>
const void* objectIdentity(const T& reference)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<const void*>(reference);
    else
        return static_cast<const void*>(reference.get());
}

// Sends the operation with the object to every element, in order. The operation is a
// member-function pointer or any callable taking the element first. The elements are
// taken from a copy of the collection, so an operation may change the collection (an
// object that removes itself, say) and every element that was there is still reached.
template <typename Container, typename Operation, typename Object>
void makeObjectsPerform(const Container& objects, Operation operation, const Object& object)
{
    const Container snapshot = objects;
    for (const auto& element : snapshot)
        std::invoke(operation, element, object);
}

// The same with two objects.
template <typename Container, typename Operation, typename First, typename Second>
void makeObjectsPerform(const Container& objects, Operation operation, const First& first, const Second& second)
{
    const Container snapshot = objects;
    for (const auto& element : snapshot)
        std::invoke(operation, element, first, second);
}

// Appends the element unless that very object is already in the array (identity, not
// equality: an equal but distinct text is appended). Answers whether it appended.
template <typename Container>
    requires ObjectReference<typename Container::value_type>
bool addObjectIfAbsent(Container& array, const typename Container::value_type& element)
{
    const void* identity = objectIdentity(element);
    const bool present = std::any_of(std::begin(array), std::end(array),
                                     [identity](const auto& held) { return objectIdentity(held) == identity; });
    if (present)
        return false;
    array.push_back(element);
    return true;
}

// addObjectIfAbsent for each element of the other array, in order; answers how many were
// appended. The other array may be the array itself.
template <typename Container, typename Other>
    requires ObjectReference<typename Container::value_type>
int addObjectsFromArrayIfAbsent(Container& array, const Other& others)
{
    const Other snapshot = others; // appending may move the elements of the array itself
    int appended = 0;
    for (const auto& element : snapshot)
        appended += addObjectIfAbsent(array, element) ? 1 : 0;
    return appended;
}

// A copy of the receiver with the other dictionary's values set over it: where both hold a
// dictionary under a key, the two are merged the same way, key by key, at every depth;
// otherwise the other's value replaces the receiver's. A key whose value in the other
// dictionary is missing (an invalid variant) keeps the receiver's value. The receiver and
// the other dictionary are not changed.
QVariantMap mergeDataFromDict(const QVariantMap& receiver, const QVariantMap& other);

} // namespace KSCollectionAdditions
