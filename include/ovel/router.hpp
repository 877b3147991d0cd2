// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ovel/callable_destination.hpp"
#include "ovel/checks.hpp"
#include "ovel/destination.hpp"
#include "ovel/range_walk.hpp"

namespace ovel {

// The router's name says whether its checks are on, so that a function taking or returning a
// router (or a pointer, a reference or a container of them) fails to link between translation
// units built with and without them, instead of running half-checked. A variable's name and the
// name of a class that holds a router do not carry its type: a router shared through them (an
// `extern` router, a member of the program's own class) links, and each unit keeps its setting.
#if OVEL_CHECKS
inline namespace checked {
#else
inline namespace unchecked {
#endif

/// Offers each item to its destinations in turn until one claims it; unclaimed items go to the
/// default destination, if one is set. This comment is the router's whole contract.
///
/// - Threads: one thread uses a router at a time (its counters are plain integers). Concurrent
///   `distribute` calls are as safe as the destinations are, with nothing else running beside them.
/// - What it takes: an object of a class derived from destination<T>, or a copyable callable that
///   std::invoke can call with a `const T&` (a lambda, a function object, a function or a pointer
///   to one, a pointer to a member of T). A destination's callable returns something that converts
///   to bool (true claims the item); a default's result is ignored. Both routers offer items to
///   a class derived from destination<T> through `distribute`, even if it is callable, and to
///   any other type by calling it, whatever other members it has. What is neither does not
///   compile, saying why.
/// - Copies of the static type: the router stores a copy of the argument as its static type `D`,
///   so a derived destination passed through a reference to its base is copied as the base. An
///   abstract or non-copyable `D` does not compile. A callable is copied into a
///   callable_destination<T, F>, whose `callable()` is the copy.
/// - References: `add_destination` and `set_default` return the router's copy. It stays valid
///   until that destination is removed (for the default, cleared or replaced) or the router that
///   holds it is assigned to or destroyed; moving a router moves the copies, not copying them.
/// - Removal: `remove_destination` deletes a destination that `add_destination` returned, keeping
///   the others in order, and returns false, changing nothing, for anything else (the default
///   too). `clear_default` deletes the default. Neither allocates or throws.
/// - Replacing the default by itself: `set_default` copies its argument before deleting the
///   previous default, so the argument may be that default or anything it owns.
/// - No changes during a walk: while `distribute` runs, no destination may change that router
///   (add, set, remove, clear, assign to or from it, destroy it); it may call `distribute` again
///   and change other routers. Nor may a destructor change the router that is deleting it from
///   `~router` or `set_default`, nor walk a router that is being destroyed.
/// - Checks: with OVEL_CHECKS on (unless NDEBUG, like assert), each forbidden call above stops the
///   program with one line on stderr naming it; off, the walk's code is as without them, and the
///   layout is the same. Translation units built with and without checks must not share a router;
///   the router's name carries the setting, so functions taking or returning one fail to link.
/// - Ranges: `distribute(first, last)` gives every item the destination that `distribute` on each
///   position in turn would, each destination its items in order; only the interleaving between
///   destinations differs. It allocates nothing. Arrays (pointers to T, a vector's and any
///   contiguous iterators) and forward iterators whose `*it` is an lvalue T, or of a class
///   derived from T, go 256 items at a time, each destination's `distribute` called by its
///   qualified name when its class declares it itself (then it is the override the virtual call
///   reaches); input iterators, those that yield values and those that hold their item inside
///   themselves (std::regex_iterator) go one position at a time. An iterator that throws leaves
///   offered the items before its throw.
/// - A range stays as it is while it is walked: no destination may write, erase, insert or move
///   the items of [first, last) until `distribute(first, last)` returns. Going 256 items at a
///   time, the destinations before the one that changed an item may have read it already, and
///   a list node erased may still be offered. What lies outside the range is free to change.
///   With checks on, a change to an array of trivially copyable items stops the program once
///   the whole range has been walked: a digest of its bytes taken before the walk differs from
///   one taken after (always when the change lies within one of its 8-byte words, else almost
///   always). Other changes are not looked for.
/// - A random-access range must not be reversed (`last` before `first`); checks stop one.
/// - Failures: an exception from a destination leaves `distribute` and leaves the router as it
///   was; from a range, each destination has been offered, in order, a first part of its items
///   (which part is unspecified). A failed `add_destination` changes nothing; a failed
///   `set_default` leaves no default. Without exceptions, a failed allocation ends the program.
/// - Positions: `distribute(position)` needs only `*position` to yield a `const T&`; a range needs
///   `first != last` and `++first` as for an input iterator too. An item given where a position
///   belongs is refused at compile time, saying so.
/// - Destruction: the default is released first, then the destinations in the order walked.
///
/// Members:
/// - destination_handle: shared owner of one destination, with the key of the router's heap.
/// - stored_type<D>: `D` for a destination class, else callable_destination<T, decay_t<D>>.
/// - router(router&&), operator=(router&&): take the other's destinations, leaving it empty.
/// - add_destination(d): adds a copy after the others; returns it.
/// - set_default(d): replaces the default by a copy, then deletes the previous one; returns it.
/// - remove_destination(d): removes and deletes what add_destination returned; false if not held.
/// - clear_default(): removes and deletes the default; false if there was none.
/// - size(), empty(), has_default(): the destinations (default aside), and whether it has one.
/// - distribute(position): routes `*position`; the item nobody claims goes to the default.
/// - distribute(first, last): routes each item of the range (see Ranges).
template <class T>
class router {
public:
    /// Shared owner of one heap-allocated destination; copies share one plain counter and the last
    /// deletes it. A moved-from or released handle is empty and releases nothing more. The fields
    /// and the heap key stay public and as they are: they are the handle's published shape.
    class destination_handle {
    public:
        destination<T>* target;   ///< The destination; null only in an empty handle.
        std::int32_t* use_count;  ///< Live copies, shared; null only in an empty handle.
        std::uint32_t priority;   ///< The heap's key: the largest sits at index 0.

        /// Owns `owned` (may be null) with a count of 1; deletes it if the count cannot be made.
        explicit destination_handle(destination<T>* owned, std::uint32_t key)
            : target(owned), use_count(new_count(owned)), priority(key) {}

        destination_handle(const destination_handle& other) noexcept
            : target(other.target), use_count(other.use_count), priority(other.priority) {
            share();
        }

        /// Lets the router's array grow and its heap reorder without touching any counter.
        destination_handle(destination_handle&& other) noexcept
            : target(other.target), use_count(other.use_count), priority(other.priority) {
            other.forget();
        }

        /// Takes a share of `other` before giving up its own, so self-assignment is safe.
        destination_handle& operator=(const destination_handle& other) noexcept {
            other.share();
            release();
            target = other.target;
            use_count = other.use_count;
            priority = other.priority;
            return *this;
        }

        destination_handle& operator=(destination_handle&& other) noexcept {
            if (this != &other) {
                release();
                target = other.target;
                use_count = other.use_count;
                priority = other.priority;
                other.forget();
            }
            return *this;
        }

        ~destination_handle() { release(); }

        /// Releases this copy's share and leaves it empty.
        void destroy() noexcept {
            release();
            forget();
        }

        /// Orders by priority alone: handles of equal priority are equivalent.
        friend bool operator<(const destination_handle& a, const destination_handle& b) noexcept {
            return a.priority < b.priority;
        }

    private:
        static std::int32_t* new_count(destination<T>* owned) {
            std::unique_ptr<destination<T>> owner(owned);  // deletes it if `new` throws
            auto* count = new std::int32_t(1);
            static_cast<void>(owner.release());
            return count;
        }

        /// The last share frees the counter, then deletes the target.
        void release() noexcept {
            if (use_count != nullptr && --*use_count == 0) {
                delete use_count;
                delete target;
            }
        }

        void share() const noexcept {
            if (use_count != nullptr) ++*use_count;
        }

        void forget() noexcept {
            target = nullptr;
            use_count = nullptr;
        }

        /// Empty: what the router holds as its default while it has none.
        destination_handle() noexcept : target(nullptr), use_count(nullptr), priority(0) {}
        friend class router;
    };

    /// What the router stores for an argument of type `D`.
    template <class D>
    using stored_type = std::conditional_t<std::is_base_of_v<destination<T>, D>, D,
                                           callable_destination<T, std::decay_t<D>>>;

    router() = default;
    router(const router&) = delete;
    router& operator=(const router&) = delete;

    router(router&& other) noexcept {
        other.check_idle("router(router&&) (moving from it)");
        take(other);
    }

    /// Releases this router's destinations as its destructor would, then takes those of `other`.
    router& operator=(router&& other) noexcept {
        check_idle("operator= (assigning to it)");
        other.check_idle("operator= (moving from it)");
        if (this != &other) {
            router released(std::move(*this));
            router taken(std::move(other));
            take(taken);
        }
        return *this;
    }

    /// Releases the default, then the destinations in walk order, whatever the container's order.
    ~router() {
        check_idle("~router");
        set_state(destroying);
        fallback.handle.destroy();
        for (entry& held : handles) held.handle.destroy();
    }

    /// Adds a copy of `prototype` after the others; if it cannot be stored, changes nothing.
    template <class D>
    stored_type<D>& add_destination(const D& prototype) {
        check_idle("add_destination");
        check_argument<D, true>();
        auto* const copy = new stored_type<D>(prototype);
        handles.push_back(held_as(copy));  // a failed push_back deletes the copy
        std::push_heap(handles.begin(), handles.end());
        return *copy;
    }

    /// Copies `prototype`, deletes the previous default, then makes the copy the default.
    template <class D>
    stored_type<D>& set_default(const D& prototype) {
        check_idle("set_default");
        check_argument<D, false>();
        // Taken out first, so that the router has no default if the copy fails; the copy is made
        // while the previous default, which may own `prototype`, still lives.
        entry previous = std::move(fallback);
        auto* const copy = new stored_type<D>(prototype);
        entry made = held_as(copy);
        set_state(replacing);  // its destructor may not change the router (checks stop it)
        previous.handle.destroy();
        // Unchecked, that destructor may have set a default of its own: this call, the later one
        // to finish, replaces it, taking it out before deleting it in case its destructor does too.
        while (has_default()) {
            const entry dropped = std::move(fallback);
        }
        clear_state(replacing);
        fallback = std::move(made);
        return *copy;
    }

    /// Removes and deletes what add_destination returned; the others keep their order.
    bool remove_destination(const destination<T>& added) noexcept {
        check_idle("remove_destination");
        const auto found = std::find_if(handles.begin(), handles.end(), [&](const entry& held) {
            return held.handle.target == &added;
        });
        if (found == handles.end()) return false;
        // Taken out first, so that the router is whole again when `removed` goes and deletes the
        // destination. Erasing keeps the others in order, and they still form a heap only because
        // every stored priority is the same.
        const destination_handle removed(std::move(found->handle));
        handles.erase(found);
        return true;
    }

    /// Removes and deletes the default; false when there is none.
    bool clear_default() noexcept {
        check_idle("clear_default");
        if (!has_default()) return false;
        const entry dropped = std::move(fallback);  // out first: the router is whole when it goes
        return true;
    }

    /// The destinations added and not removed, the default not counted.
    std::size_t size() const noexcept { return handles.size(); }

    /// True when there are no destinations; there may still be a default.
    bool empty() const noexcept { return handles.empty(); }

    /// True when there is a default.
    bool has_default() const noexcept { return fallback.handle.target != nullptr; }

    /// Offers `*position` to each destination until one claims it, else to the default if any.
    template <class It>
    void distribute(It position) {
        static_assert(detail::require_position<It, T>::value);
        const walk_guard walking(walks);  // with OVEL_CHECKS off, no code at all
        const T& item = *position;
        for (const entry& held : handles) {
            if (held.handle.target->distribute(item)) return;
        }
        if (fallback.handle.target != nullptr) fallback.handle.target->distribute(item);
    }

    /// Routes each item of [first, last) as `distribute` on each position would (see Ranges).
    template <class It>
    void distribute(It first, It last) {
        static_assert(detail::require_position<It, T>::value);
        const walk_guard walking(walks);
#if OVEL_CHECKS
        if (detail::reversed(first, last))
            stop("distribute(first, last) called with last before first");
#endif
        if constexpr (detail::chunked_range<It, T>) {
            const entry* const held = handles.data();
            const detail::route<entry> to{held, held + handles.size(),
                                          has_default() ? &fallback : nullptr};
            const detail::walked how = detail::walk_range<T, OVEL_CHECKS != 0>(to, first, last);
#if OVEL_CHECKS
            if (how == detail::walked::changed) {
                stop("a destination changed the range that distribute(first, last) was walking");
            }
#endif
            if (how != detail::walked::one_at_a_time) return;
        }
        for (; first != last; ++first) distribute(first);
    }

private:
    /// Every destination is stored with this priority. The heap that add_destination keeps is
    /// therefore the array in the order of addition, which remove_destination relies on.
    static constexpr std::uint32_t priority = 1;

    /// Refuses, with a message saying why, an argument that the router cannot store.
    template <class D, bool claims>
    static constexpr void check_argument() {
        if constexpr (std::is_base_of_v<destination<T>, D>) {
            static_assert(!std::is_abstract_v<D>,
                          "a router<T> copies the static type of its argument, and this one is "
                          "abstract: pass the derived destination itself, not a reference to its "
                          "base");
            static_assert(std::is_copy_constructible_v<D>,
                          "a router<T> stores a copy of its argument, and this type cannot be "
                          "copied");
        } else {
            using callable = std::decay_t<D>;
            static_assert(std::is_invocable_v<callable&, const T&>,
                          "a router<T> takes a class derived from destination<T> or a callable "
                          "invocable with a const T&, and this type is neither");
            if constexpr (std::is_invocable_v<callable&, const T&>) {
                static_assert(!claims || callable_destination<T, callable>::result_claims,
                              "add_destination needs a callable whose result converts to bool "
                              "(true claims the item); only a default may return anything else");
            }
            static_assert(std::is_copy_constructible_v<callable>,
                          "a router<T> stores a copy of its argument, and this type cannot be "
                          "copied");
        }
    }

    /// A destination as the router holds it: its handle, and the loop that offers it a chunk of
    /// a range, made for its exact type. Moved as one, so heap order and removal keep them paired.
    struct entry {
        destination_handle handle;
        detail::chunk_offer<T> offer_chunk;

        friend bool operator<(const entry& a, const entry& b) noexcept {
            return a.handle < b.handle;
        }
    };

    /// The entry owning `copy`, with its chunk loop; deletes the copy if it cannot count.
    template <class S>
    static entry held_as(S* copy) {
        return entry{destination_handle(copy, priority), &detail::offer_chunk<T, S>};
    }

    /// Takes the destinations and the default of `other` into this router, which has none.
    void take(router& other) noexcept {
        handles.swap(other.handles);
        fallback = std::move(other.fallback);
    }

    /// Added to `walks` while ~router runs, and while set_default deletes the previous default:
    /// from then on, any change is a destructor's.
    static constexpr std::uint32_t destroying = 0x80000000u;
    static constexpr std::uint32_t replacing = 0x40000000u;

#if OVEL_CHECKS
    /// Stops the program, like a failed assert, naming the call and what the router was doing.
    [[noreturn]] static void stop(const char* call, std::uint32_t state) noexcept {
        std::fprintf(stderr, "ovel::router: %s called while the router is %s\n", call,
                     state >= destroying         ? "being destroyed"
                     : (state & replacing) != 0u ? "replacing its default"
                                                 : "distributing");
        std::abort();
    }

    /// Stops the program with `misuse` on stderr.
    [[noreturn]] static void stop(const char* misuse) noexcept {
        std::fprintf(stderr, "ovel::router: %s\n", misuse);
        std::abort();
    }

    /// Counts the walks in progress on one router, nested or concurrent, for as long as it lives.
    class walk_guard {
    public:
        explicit walk_guard(std::atomic<std::uint32_t>& counter) noexcept : walks(counter) {
            const std::uint32_t state = walks.fetch_add(1, std::memory_order_relaxed);
            if (state >= destroying) stop("distribute", state);
        }
        walk_guard(const walk_guard&) = delete;
        walk_guard& operator=(const walk_guard&) = delete;
        ~walk_guard() { walks.fetch_sub(1, std::memory_order_relaxed); }

    private:
        std::atomic<std::uint32_t>& walks;
    };

    /// Stops the program when `call` comes during a walk of this router or its destruction.
    void check_idle(const char* call) const noexcept {
        const std::uint32_t state = walks.load(std::memory_order_relaxed);
        if (state != 0) stop(call, state);
    }

    void set_state(std::uint32_t state) noexcept {
        walks.fetch_add(state, std::memory_order_relaxed);
    }
    void clear_state(std::uint32_t state) noexcept {
        walks.fetch_sub(state, std::memory_order_relaxed);
    }
#else
    struct walk_guard {
        explicit walk_guard(std::atomic<std::uint32_t>&) noexcept {}
    };

    void check_idle(const char*) const noexcept {}
    void set_state(std::uint32_t) noexcept {}
    void clear_state(std::uint32_t) noexcept {}
#endif

    std::vector<entry> handles;
    entry fallback{};  // the default, held in place (no allocation of its own); empty when none
    std::atomic<std::uint32_t> walks{0};  // walks in progress; read and written only by checks
};

}  // namespace checked / unchecked
}  // namespace ovel
