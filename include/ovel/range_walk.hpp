// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <forward_list>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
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

/// Up to chunk_size items of a range on their way through the destinations. While `in_place`,
/// the items left are `items[0..count)`, read where they lie; from the first claim on, they are
/// `*unclaimed[0..count)`. A contiguous chunk that every destination declines is never copied.
template <class T>
struct chunk {
    const T* items = nullptr;
    std::size_t count = 0;
    bool in_place = false;
    const T* unclaimed[chunk_size];  // left uninitialised: written only as far as `count`
};

/// Offers a chunk's items to `target` in order and leaves in the chunk those it declines. The
/// router keeps one such function beside each destination, made for its exact type.
template <class T>
using chunk_offer = void (*)(destination<T>& target, chunk<T>& items);

/// True when `M`, the type of `&D::distribute`, is the override of destination<T>::distribute
/// that the virtual call reaches: a single function `bool (const T&)` of D or of one of its bases.
template <class T, class M>
struct override_of : std::false_type {};
template <class T, class C>
struct override_of<T, bool (C::*)(const T&)> : std::is_base_of<destination<T>, C> {};
template <class T, class C>
struct override_of<T, bool (C::*)(const T&) noexcept> : std::is_base_of<destination<T>, C> {};

/// True when the chunk loop can call `D::distribute` by its qualified name, so that no call is
/// virtual and the compiler may inline it. False for an abstract class; for an override not
/// accessible here (a private one); where `D::distribute` names a template or an overload set,
/// which may hide the override; or when `D` derives from destination<T> virtually (no cast down
/// to it). The loop then makes the virtual call.
template <class T, class D, class = void>
struct direct_call : std::false_type {};

template <class T, class D>
struct direct_call<T, D,
                   std::void_t<decltype(static_cast<D&>(std::declval<destination<T>&>())),
                               decltype(&D::distribute)>>
    : std::bool_constant<!std::is_abstract_v<D> &&
                         override_of<T, decltype(&D::distribute)>::value> {};

/// The chunk loop for destinations of exact type `D` (see chunk_offer). The router makes `D`
/// itself, so with direct_call the qualified call reaches the function the virtual one would.
template <class T, class D>
void offer_chunk(destination<T>& target, chunk<T>& c) {
    const auto offer = [&target](const T& item) -> bool {
        if constexpr (direct_call<T, D>::value) {
            return static_cast<D&>(target).D::distribute(item);
        } else {
            return target.distribute(item);  // through the base: the override may be private
        }
    };
    const std::size_t count = c.count;
    const T** const out = c.unclaimed;
    std::size_t k = 0;
    std::size_t kept = 0;
    if (c.in_place) {
        const T* const items = c.items;
        while (k != count && !offer(items[k])) ++k;
        if (k == count) return;  // all declined: the next destination reads them in place too
        for (; kept != k; ++kept) out[kept] = items + kept;
        c.in_place = false;
        for (++k; k != count; ++k) {
            if (!offer(items[k])) out[kept++] = items + k;
        }
    } else {
        for (; k != count; ++k) {
            const T* const item = out[k];
            if (!offer(*item)) out[kept++] = item;
        }
    }
    c.count = kept;
}

/// The destinations a range walk goes through: [first, last), then `fallback` if it is not null.
/// `Entry` has the destination's `handle.target` and its `offer_chunk`.
template <class Entry>
struct route {
    const Entry* first;
    const Entry* last;
    const Entry* fallback;

    /// One chunk through them all: each destination sees what those before it declined.
    template <class T>
    void offer(chunk<T>& c) const {
        for (const Entry* at = first; at != last && c.count != 0; ++at) {
            at->offer_chunk(*at->handle.target, c);
        }
        if (fallback != nullptr && c.count != 0) fallback->offer_chunk(*fallback->handle.target, c);
    }
};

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

/// True when `It` is `C<A...>`'s iterator or const_iterator.
template <class It, template <class...> class C, class... A>
inline constexpr bool iterator_of = std::is_same_v<It, typename C<A...>::iterator> ||
                                    std::is_same_v<It, typename C<A...>::const_iterator>;

/// True when `It` is a standard container's own iterator over items of type `V`, or a
/// reverse_iterator of one: its items are the container's, which outlive the iterator. Only the
/// containers with the standard allocator, comparison and hash are recognised; naming each one
/// is safe only for a `V` it can hold.
template <class It, class V>
constexpr bool container_iterator() noexcept {
    if constexpr (!std::is_object_v<V> || std::is_array_v<V> || std::is_abstract_v<V> ||
                  !std::is_same_v<std::remove_cv_t<V>, V> || !std::is_destructible_v<V>) {
        return false;
    } else {
        bool known = iterator_of<It, std::vector, V> || iterator_of<It, std::deque, V> ||
                     iterator_of<It, std::list, V> || iterator_of<It, std::forward_list, V> ||
                     iterator_of<It, std::set, V> || iterator_of<It, std::multiset, V>;
        if constexpr (std::is_default_constructible_v<std::hash<V>>) {
            known = known || iterator_of<It, std::unordered_set, V> ||
                    iterator_of<It, std::unordered_multiset, V>;
        }
        if constexpr (std::is_same_v<V, char> || std::is_same_v<V, wchar_t> ||
                      std::is_same_v<V, char16_t> || std::is_same_v<V, char32_t>) {
            known = known || iterator_of<It, std::basic_string, V>;
        }
        return known;
    }
}

/// The same for the map family, whose items are `std::pair<const K, M>`.
template <class It, class K, class M>
constexpr bool map_iterator() noexcept {
    if constexpr (!std::is_object_v<K> || !std::is_object_v<M> || std::is_array_v<K> ||
                  std::is_abstract_v<M> || !std::is_destructible_v<K> ||
                  !std::is_destructible_v<M>) {
        return false;
    } else {
        bool known = iterator_of<It, std::map, K, M> || iterator_of<It, std::multimap, K, M>;
        if constexpr (std::is_default_constructible_v<std::hash<K>>) {
            known = known || iterator_of<It, std::unordered_map, K, M> ||
                    iterator_of<It, std::unordered_multimap, K, M>;
        }
        return known;
    }
}

template <class It, class V>
struct lasting_items_of : std::bool_constant<container_iterator<It, V>()> {};
template <class It, class K, class M>
struct lasting_items_of<It, std::pair<const K, M>> : std::bool_constant<map_iterator<It, K, M>()> {
};
template <class Base, class V>
struct lasting_items_of<std::reverse_iterator<Base>, V> : lasting_items_of<Base, V> {};

/// True when `It` is at least a forward iterator whose `*it` is an lvalue that a `const T*` can
/// point to and that outlives the iterator: a pointer, or a standard container's iterator. Its
/// items can then be walked in chunks of their addresses. A forward iterator may hand out an item
/// that lives inside itself (std::regex_iterator does), which `++it` overwrites, so any other
/// iterator goes one position at a time, as do input iterators and those that yield values.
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
        std::is_convertible_v<std::remove_reference_t<typename traits::reference>*, const T*> &&
        (std::is_pointer_v<It> ||
         lasting_items_of<It, std::remove_cv_t<typename traits::value_type>>::value);
};

/// True when distribute(first, last) can walk [first, last) in chunks.
template <class It, class T>
inline constexpr bool chunked_range = contiguous_items<It, T>() || addressable_items<It, T>::value;

/// Routes [first, last), a chunked_range, one chunk at a time through `to`.
template <class T, class Entry, class It>
void walk_range(const route<Entry>& to, It first, It last) {
    chunk<T> c;
    if constexpr (contiguous_items<It, T>()) {
        auto left = static_cast<std::size_t>(last - first);
        c.items = left != 0 ? std::addressof(*first) : nullptr;
        while (left != 0) {
            const std::size_t count = left < chunk_size ? left : chunk_size;
            c.count = count;
            c.in_place = true;
            to.offer(c);
            c.items += count;
            left -= count;
        }
    } else {
        while (first != last) {
            std::size_t count = 0;
            do {
                c.unclaimed[count++] = std::addressof(*first);
                ++first;
            } while (count != chunk_size && first != last);
            c.count = count;
            to.offer(c);
        }
    }
}

}  // namespace ovel::detail
