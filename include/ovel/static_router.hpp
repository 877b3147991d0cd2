// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ovel/checks.hpp"
#include "ovel/destination.hpp"
#include "ovel/range_walk.hpp"

// clang++ makes a call per item on the static router's path unless told to inline it, 13 to 20
// instructions an item more than the same loop written by hand; g++ inlines it unasked, and told
// to, spends its inlining budget there and leaves the destinations' own calls out of line.
#if defined(__clang__)
#define OVEL_STATIC_ROUTER_INLINE [[gnu::always_inline]]
#else
#define OVEL_STATIC_ROUTER_INLINE
#endif

namespace ovel {

namespace detail {

/// How a static_router offers an item of type T to its destination of type D, and whether it can:
/// as a router does, a class derived from destination<T> through `distribute`, anything else by
/// a call.
template <class T, class D>
struct static_offer {
    static constexpr bool as_destination = std::is_base_of_v<destination<T>, D>;
    static constexpr bool by_name = as_destination && own_distribute<T, D>::value;
    static constexpr bool accepted = as_destination || std::is_invocable_v<D&, const T&>;
    static constexpr bool claims_by_result =
        as_destination || std::is_invocable_r_v<bool, D&, const T&>;

    static constexpr bool nothrow = [] {
        if constexpr (by_name) {
            return noexcept(std::declval<D&>().D::distribute(std::declval<const T&>()));
        } else {
            return !as_destination && std::is_nothrow_invocable_r_v<bool, D&, const T&>;
        }
    }();

    /// Offers `item` to `d`: by D's qualified name when D declares `distribute` itself, so that
    /// the call is direct; through destination<T> when the override may be another class's (one
    /// that D inherits, or names by a using-declaration), which reaches what a virtual call does.
    OVEL_STATIC_ROUTER_INLINE static bool call(D& d, const T& item) noexcept(nothrow) {
        if constexpr (by_name) {
            return d.D::distribute(item);
        } else if constexpr (as_destination) {
            return static_cast<destination<T>&>(d).distribute(item);
        } else {
            return static_cast<bool>(std::invoke(d, item));
        }
    }
};

}  // namespace detail

// As router's: the name says whether the checks are on (see router.hpp).
#if OVEL_CHECKS
inline namespace checked {
#else
inline namespace unchecked {
#endif

/// Offers each item to a fixed list of destinations, held by value in the order of `Ds...`,
/// until one claims it; an item that none claims is dropped, so a catch-all default is a last
/// destination that claims every item. This comment is its whole contract.
///
/// - What it holds: each `D` is a destination class or a callable whose result converts to
///   bool, by router's rule (router.hpp, What it takes), held by value: movable is enough. A
///   class's `distribute` is called by its qualified name when the class declares it itself, and
///   otherwise as a virtual call would reach it. Anything else, a reference, const, abstract or
///   non-movable `D` and a callable returning anything else do not compile, saying why.
/// - How it differs from router: the destinations are fixed by the type; none is added, removed
///   or replaced at run time, and there is no default apart from the last destination. There are
///   no handles, no sharing and no allocation: a copy holds copies of the destinations, and a
///   copy of a destination that writes through a pointer writes where the original does.
/// - Copying and moving: as its destinations allow. `get<I>()` is its own copy of the I-th.
/// - Calls: `distribute` is noexcept when every destination's call, `*position` and the
///   conversion of `*position` to a `const T&` are (a call through destination<T> never is).
/// - Ranges: `distribute(first, last)` offers each position in turn, exactly as `distribute`
///   on each would, so a destination may change the range it walks and later positions see it.
///   A random-access range must not be reversed (`last` before `first`); checks stop one, with
///   one line on stderr, like assert (OVEL_CHECKS, see router.hpp).
template <class T, class... Ds>
class static_router {
    static_assert((std::is_same_v<Ds, std::decay_t<Ds>> && ...),
                  "a static_router holds each destination by value: a destination type must not "
                  "be a reference, const, an array or a function type");
    static_assert((!std::is_abstract_v<Ds> && ...),
                  "a static_router holds a copy of each destination, and an abstract class cannot "
                  "be copied: name the derived destination itself");
    static_assert((std::is_move_constructible_v<Ds> && ...),
                  "a static_router moves each destination into place, and this type cannot be "
                  "moved");
    static_assert((detail::static_offer<T, Ds>::accepted && ...),
                  "a static_router<T, Ds...> destination is a class derived from destination<T> "
                  "or a callable invocable with a const T&, and this is neither");
    static_assert((detail::static_offer<T, Ds>::claims_by_result && ...),
                  "a static_router destination must return something that converts to bool (true "
                  "claims the item); a catch-all default is a last destination returning true");

    /// True when reading `*position`, binding it to a `const T&` and every call are noexcept
    /// (and for what is not a position, which `distribute` refuses).
    template <class It>
    static constexpr bool nothrow_walk_of() noexcept {
        if constexpr (detail::position_of<It, T>) {
            return noexcept(std::declval<static_router&>().offer(
                *std::declval<It&>(), std::index_sequence_for<Ds...>{}));
        } else {
            return true;
        }
    }
    template <class It>
    static constexpr bool nothrow_walk = nothrow_walk_of<It>();
    template <class It>
    static constexpr bool nothrow_range =
        noexcept(++std::declval<It&>()) && noexcept(std::declval<It&>() != std::declval<It&>()) &&
        nothrow_walk<It>;
    static constexpr bool nothrow_made = (std::is_nothrow_move_constructible_v<Ds> && ...);

public:
    /// Holds `destinations`, in this order.
    explicit static_router(Ds... destinations) noexcept(nothrow_made)
        : held(std::move(destinations)...) {}

    /// Offers `*position` to each destination in order until one claims it.
    template <class It>
    OVEL_STATIC_ROUTER_INLINE void distribute(It position) noexcept(nothrow_walk<It>) {
        static_assert(detail::require_position<It, T>::value);
        offer(*position, std::index_sequence_for<Ds...>{});
    }

    /// Offers each item of [first, last) in turn, as `distribute` on each position would.
    template <class It>
    void distribute(It first, It last) noexcept(nothrow_range<It>) {
        static_assert(detail::require_position<It, T>::value);
#if OVEL_CHECKS
        if (detail::reversed(first, last)) {
            std::fprintf(stderr,
                         "ovel::static_router: distribute(first, last) called with last before "
                         "first\n");
            std::abort();
        }
#endif
        for (; first != last; ++first) offer(*first, std::index_sequence_for<Ds...>{});
    }

    /// This router's copy of its I-th destination.
    template <std::size_t I>
    auto& get() noexcept {
        static_assert(I < sizeof...(Ds), "static_router::get<I>: I must name a destination");
        return std::get<I>(held);
    }
    template <std::size_t I>
    const auto& get() const noexcept {
        static_assert(I < sizeof...(Ds), "static_router::get<I>: I must name a destination");
        return std::get<I>(held);
    }

private:
    /// Offers `item` to the destinations in order; `||` stops at the first claim.
    template <std::size_t... I>
    OVEL_STATIC_ROUTER_INLINE void offer(const T& item, std::index_sequence<I...>) noexcept(
        (detail::static_offer<T, Ds>::nothrow && ...)) {
        static_cast<void>((detail::static_offer<T, Ds>::call(std::get<I>(held), item) || ...));
    }

    std::tuple<Ds...> held;
};

}  // namespace checked / unchecked
}  // namespace ovel

#undef OVEL_STATIC_ROUTER_INLINE
