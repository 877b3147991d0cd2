// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>
#if __has_include(<version>)
#include <version>
#endif

#include "ovel/destination.hpp"

namespace ovel::detail {

/// How many items a range walk takes at a time. The addresses of a chunk's unclaimed items live
/// on the stack (2 KiB with 8-byte pointers), so the walk allocates nothing and a chunk stays in
/// cache while each destination in turn loops over it.
inline constexpr std::size_t chunk_size = 256;

/// Offers `count` items to `target`, in order: `items[0]`, `items[1]`, ... when `in` is null, else
/// `*in[0]`, `*in[1]`, .... Writes the addresses of the items it declines to `out`, in order, and
/// returns how many; `out` may be `in`. The router keeps one such function beside each
/// destination, made for its exact type.
template <class T>
using chunk_offer = std::size_t (*)(destination<T>& target, const T* items, const T* const* in,
                                    std::size_t count, const T** out);

/// True when the chunk loop can call `D::distribute(const T&)` by its qualified name, so that no
/// call is virtual and the compiler may inline it. False for an abstract class, for an override
/// that is not accessible here (a private one), for a `distribute` that does not take a
/// `const T&`, or when `D` derives from destination<T> virtually (no cast down to it); the loop
/// then makes the virtual call.
template <class T, class D, class = void>
struct direct_call : std::false_type {};

template <class T, class D>
struct direct_call<
    T, D,
    std::void_t<decltype(static_cast<D&>(std::declval<destination<T>&>())),
                decltype(static_cast<bool (D::*)(const T&)>(&D::distribute)),
                decltype(std::declval<D&>().D::distribute(std::declval<const T&>()))>>
    : std::bool_constant<!std::is_abstract_v<D>> {};

/// The chunk loop for destinations of exact type `D` (see chunk_offer), which the router keeps
/// beside each destination it stores as a `D`. The router makes `D` itself, so the qualified
/// call reaches the same function as the virtual one would.
template <class T, class D>
std::size_t offer_chunk(destination<T>& target, const T* items, const T* const* in,
                        std::size_t count, const T** out) {
    const auto offer = [&target](const T& item) -> bool {
        if constexpr (direct_call<T, D>::value) {
            return static_cast<D&>(target).D::distribute(item);
        } else {
            return target.distribute(item);  // through the base: the override may be private
        }
    };
    std::size_t kept = 0;
    if (in == nullptr) {
        for (std::size_t k = 0; k < count; ++k) {
            if (!offer(items[k])) out[kept++] = items + k;
        }
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            const T* const item = in[k];
            if (!offer(*item)) out[kept++] = item;
        }
    }
    return kept;
}

/// True when [first, last) with iterators of type `It` is an array of `T` in memory: a pointer,
/// a std::vector's iterator, or (from C++20) any contiguous iterator over `T`.
template <class It, class T>
constexpr bool contiguous_items() noexcept {
    if constexpr (std::is_pointer_v<It>) {
        return std::is_same_v<std::remove_cv_t<std::remove_pointer_t<It>>, T>;
    }
#if defined(__cpp_lib_concepts) && __cpp_lib_concepts >= 202002L
    else if constexpr (std::contiguous_iterator<It>) {
        return std::is_same_v<std::iter_value_t<It>, T> &&
               std::is_lvalue_reference_v<std::iter_reference_t<It>>;
    }
#endif
    // Naming std::vector<T> is safe only for a T that a vector can hold; vector<bool>'s iterators
    // yield proxies, not items in memory.
    else if constexpr (std::is_object_v<T> && !std::is_array_v<T> && !std::is_abstract_v<T> &&
                       std::is_same_v<std::remove_cv_t<T>, T> && !std::is_same_v<T, bool>) {
        return std::is_same_v<It, typename std::vector<T>::iterator> ||
               std::is_same_v<It, typename std::vector<T>::const_iterator>;
    } else {
        return false;
    }
}

/// True when `It` is at least a forward iterator whose `*it` is an lvalue that a `const T*` can
/// point to: its items can then be walked in chunks of their addresses, which stay valid as the
/// iterator moves on. Input iterators and iterators that yield values or proxies cannot.
template <class It, class T, class = void>
struct addressable_items : std::false_type {};

template <class It, class T>
struct addressable_items<It, T,
                         std::void_t<typename std::iterator_traits<It>::iterator_category,
                                     typename std::iterator_traits<It>::reference>> {
    using traits = std::iterator_traits<It>;
    static constexpr bool value =
        std::is_base_of_v<std::forward_iterator_tag, typename traits::iterator_category> &&
        std::is_lvalue_reference_v<typename traits::reference> &&
        std::is_convertible_v<std::remove_reference_t<typename traits::reference>*, const T*>;
};

/// True when distribute(first, last) can walk [first, last) in chunks.
template <class It, class T>
inline constexpr bool chunked_range = contiguous_items<It, T>() || addressable_items<It, T>::value;

/// One chunk through the whole router: the first destination sees every item of the chunk
/// (`items[0..count)`, or `*unclaimed[0..count)` when `items` is null), each next one the items
/// that those before it declined, the default what is left. `Entry` has the destination's
/// `handle.target` and its `offer_chunk`.
template <class T, class Entry>
void offer_to_all(const Entry* entry, const Entry* end, destination<T>* fallback,
                  chunk_offer<T> fallback_offer, const T* items, const T** unclaimed,
                  std::size_t count) {
    const T* const* in = items != nullptr ? nullptr : unclaimed;
    for (; entry != end && count != 0; ++entry) {
        count = entry->offer_chunk(*entry->handle.target, items, in, count, unclaimed);
        in = unclaimed;
    }
    if (fallback != nullptr && count != 0) fallback_offer(*fallback, items, in, count, unclaimed);
}

/// Routes [first, last), a chunked_range, one chunk at a time through the destinations
/// [entries, end) and then `fallback` (null when there is none).
template <class T, class Entry, class It>
void walk_range(const Entry* entries, const Entry* end, destination<T>* fallback,
                chunk_offer<T> fallback_offer, It first, It last) {
    const T* unclaimed[chunk_size];
    if constexpr (contiguous_items<It, T>()) {
        auto left = static_cast<std::size_t>(last - first);
        const T* items = left != 0 ? std::addressof(*first) : nullptr;
        while (left != 0) {
            const std::size_t count = left < chunk_size ? left : chunk_size;
            offer_to_all(entries, end, fallback, fallback_offer, items, unclaimed, count);
            items += count;
            left -= count;
        }
    } else {
        while (first != last) {
            std::size_t count = 0;
            do {
                unclaimed[count++] = std::addressof(*first);
                ++first;
            } while (count != chunk_size && first != last);
            offer_to_all<T>(entries, end, fallback, fallback_offer, nullptr, unclaimed, count);
        }
    }
}

}  // namespace ovel::detail
