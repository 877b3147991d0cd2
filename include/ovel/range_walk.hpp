// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>
#if __has_include(<version>)
#include <version>
#endif

#include "ovel/destination.hpp"

namespace ovel::detail {

/// True when `It` is a position of a T: `*position` can be read as a `const T&`. Both routers'
/// `distribute` take positions (iterators, pointers), not items.
template <class It, class T, class = void>
inline constexpr bool position_of = false;
template <class It, class T>
inline constexpr bool position_of<It, T, std::void_t<decltype(*std::declval<It&>())>> =
    std::is_convertible_v<decltype(*std::declval<It&>()), const T&>;

/// Refuses, with a message saying why, a `distribute` given an item (or anything else) where a
/// position of a T belongs. Both routers name it first, so that its message comes first.
template <class It, class T>
struct require_position {
    static_assert(position_of<It, T>,
                  "distribute takes a position of the item (an iterator or a pointer, whose * "
                  "reads a const T&: distribute(&item), distribute(items.begin())) or a range of "
                  "them (distribute(first, last)), not the item itself");
    static constexpr bool value = true;
};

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

/// True when `M`, the type of `&D::distribute`, is `bool (D::*)(const T&)`: D declares that one
/// function itself. For an object of exact type D it is then what a virtual call reaches. A
/// function that D inherits or names by a using-declaration has its own class in `M`, and may
/// not be: a class between may override it.
template <class T, class D, class M>
struct declared_in : std::false_type {};
template <class T, class D>
struct declared_in<T, D, bool (D::*)(const T&)> : std::true_type {};
template <class T, class D>
struct declared_in<T, D, bool (D::*)(const T&) noexcept> : std::true_type {};

/// The type of `&D::distribute`, or void when it cannot be taken here (no such member, an
/// overload set or a template, or not public). Found through a function's return type: clang 14
/// makes a protected member named in a partial specialization's base a hard error.
template <class D>
auto distribute_of(int) -> decltype(&D::distribute);
template <class D>
void distribute_of(...);

/// True when `D::distribute` can be called by its qualified name on an object of exact type D
/// and reaches the function an ordinary call does: D itself declares one public
/// `bool distribute(const T&)`, neither a template nor an overload set.
template <class T, class D>
using own_distribute = declared_in<T, D, decltype(distribute_of<D>(0))>;

/// True when the chunk loop can reach `D::distribute` from a destination<T>& by its qualified
/// name, so that no call is virtual and the compiler may inline it: own_distribute, a class that
/// is not abstract, and one that destination<T> casts down to (not a virtual base).
template <class T, class D, class = void>
struct direct_call : std::false_type {};
template <class T, class D>
struct direct_call<T, D, std::void_t<decltype(static_cast<D&>(std::declval<destination<T>&>()))>>
    : std::bool_constant<!std::is_abstract_v<D> && own_distribute<T, D>::value> {};

/// The chunk loop for destinations of exact type `D` (see chunk_offer). The router makes `D`
/// itself, so with direct_call the qualified call reaches the function the virtual one would.
/// Each loop steps a pointer: an index would be one more register and add per item.
template <class T, class D>
void offer_chunk(destination<T>& target, chunk<T>& c) {
    const auto offer = [&target](const T& item) -> bool {
        if constexpr (direct_call<T, D>::value) {
            return static_cast<D&>(target).D::distribute(item);
        } else {
            return target.distribute(item);  // through the base: the override may be private
        }
    };
    const T** out = c.unclaimed;
    if (c.in_place) {
        const T* at = c.items;
        const T* const end = at + c.count;
        while (at != end && !offer(*at)) ++at;
        if (at == end) return;  // all declined: the next destination reads them in place too
        for (const T* kept = c.items; kept != at; ++kept) *out++ = kept;
        c.in_place = false;
        for (++at; at != end; ++at) {
            if (!offer(*at)) *out++ = at;
        }
    } else {
        const T* const* const end = out + c.count;
        for (const T* const* at = out; at != end; ++at) {
            const T* const item = *at;
            if (!offer(*item)) *out++ = item;
        }
    }
    c.count = static_cast<std::size_t>(out - c.unclaimed);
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

/// True when [first, last) with iterators of type `It` is an array of `T` in memory: a pointer
/// to T, a std::vector<T>'s iterator, or (from C++20) any contiguous iterator over T. A pointer
/// to a class derived from T is not: its items are farther apart than T's.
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

/// True when `It` is a forward iterator whose `*it` is an lvalue that a `const T*` can point to.
/// A forward iterator's items outlive it, and equal iterators yield the same object, so the
/// range can be walked in chunks of its items' addresses. Input iterators, and iterators that
/// yield values or proxies, go one position at a time.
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

/// True when `It` is a random-access iterator, whose `last < first` says that a range is reversed.
template <class It>
inline constexpr bool random_access =
    std::is_base_of_v<std::random_access_iterator_tag,
                      typename std::iterator_traits<It>::iterator_category>;

/// True when [first, last) is a random-access range whose `last` comes before `first`.
template <class It>
bool reversed(const It& first, const It& last) {
    if constexpr (random_access<It>) {
        return last < first;
    } else {
        static_cast<void>(first);
        static_cast<void>(last);
        return false;
    }
}

/// True when `item` lies inside the iterator `at` itself, as a std::regex_iterator's match does:
/// `++at` overwrites it. Such an iterator breaks the rule that a forward iterator's items outlive
/// it, so its range goes one position at a time.
template <class It, class V>
bool held_inside(const It& at, const V& item) noexcept {
    const auto from = reinterpret_cast<std::uintptr_t>(std::addressof(at));
    return reinterpret_cast<std::uintptr_t>(std::addressof(item)) - from < sizeof(It);
}

/// A digest of the bytes of `count` items at `items`, word by word. Each step is a bijection of
/// the digest so far, so a change within one 8-byte word always changes the result.
template <class T>
std::uint64_t digest(const T* items, std::size_t count) noexcept {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(items);
    const std::size_t size = count * sizeof(T);
    constexpr std::uint64_t prime = 0x100000001b3u;
    std::uint64_t sum = 0xcbf29ce484222325u;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        sum = (sum ^ word) * prime;
    }
    for (; at != size; ++at) sum = (sum ^ bytes[at]) * prime;
    return sum;
}

/// What walk_range did: walked the whole range, walked it and found it changed by a destination
/// (only when asked to watch), or left it to the caller to walk one position at a time.
enum class walked { whole, changed, one_at_a_time };

/// Routes [first, last), a chunked_range, one chunk at a time through `to`. With `watch`, an
/// array of trivially copyable items is digested before the walk and after it, which finds a
/// destination that changed any of its items, in the chunk being walked or another.
template <class T, bool watch, class Entry, class It>
walked walk_range(const route<Entry>& to, It first, It last) {
    chunk<T> c;
    if constexpr (contiguous_items<It, T>()) {
        const auto size = static_cast<std::size_t>(last - first);
        const T* const items = size != 0 ? std::addressof(*first) : nullptr;
        constexpr bool watched = watch && std::is_trivially_copyable_v<T>;
        const std::uint64_t before = watched ? digest(items, size) : 0;
        c.items = items;
        for (std::size_t left = size; left != 0;) {
            const std::size_t count = left < chunk_size ? left : chunk_size;
            c.count = count;
            c.in_place = true;
            to.offer(c);
            c.items += count;
            left -= count;
        }
        if constexpr (watched) {
            if (digest(items, size) != before) return walked::changed;
        }
    } else {
        if (first != last && held_inside(first, *first)) return walked::one_at_a_time;
        while (first != last) {
            std::size_t count = 0;
#if defined(__cpp_exceptions)
            try {
#endif
                do {
                    c.unclaimed[count++] = std::addressof(*first);
                    ++first;
                } while (count != chunk_size && first != last);
#if defined(__cpp_exceptions)
            } catch (...) {
                // The items read before the iterator threw are offered, as one position at a
                // time would have offered them, before the exception goes on.
                c.count = count;
                to.offer(c);
                throw;
            }
#endif
            c.count = count;
            to.offer(c);
        }
    }
    return walked::whole;
}

}  // namespace ovel::detail
