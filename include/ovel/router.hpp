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
#include "ovel/destination.hpp"
#include "ovel/range_walk.hpp"

/// 1: a router stops the program when it is changed while it is distributing or being destroyed;
/// 0: it does not look. On unless NDEBUG is defined, like assert. Any other value is an error.
/// The router's layout is the same either way.
#ifndef OVEL_CHECKS
#ifdef NDEBUG
#define OVEL_CHECKS 0
#else
#define OVEL_CHECKS 1
#endif
#endif

// Pasting the value onto a name tells 0 and 1 from anything else: in #if, a word such as ON
// would silently count as 0.
#define OVEL_CHECKS_VALUE_0 1
#define OVEL_CHECKS_VALUE_1 1
#define OVEL_CHECKS_PASTE(value) OVEL_CHECKS_VALUE_##value
#define OVEL_CHECKS_KNOWN(value) OVEL_CHECKS_PASTE(value)
#if !OVEL_CHECKS_KNOWN(OVEL_CHECKS)
#error "OVEL_CHECKS must be 0 or 1"
#endif

#if OVEL_CHECKS
#include <cstdio>
#include <cstdlib>
#endif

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
/// default destination, if one is set. Owns copies of the destinations it is given: objects of
/// classes derived from destination<T>, or callables, which it wraps in callable_destination.
///
/// Contract:
/// - One thread uses a router at a time (its counters are plain integers). Concurrent
///   `distribute` calls on one router are as safe as its destinations are, and nothing else may
///   run beside them.
/// - While `distribute` runs, no destination may change that router: no `add_destination`,
///   `set_default`, `remove_destination` or `clear_default`, no assignment to it or from it, no
///   destruction of it. While the router is being destroyed, no destination's destructor may
///   change it or walk it. With OVEL_CHECKS on, each of these stops the program with one line on
///   stderr naming the call.
/// - `distribute(first, last)` gives every item the destination, and every destination its items
///   in order, that `distribute` on each position in turn would; only the interleaving between
///   destinations differs. The outcomes are therefore the same whenever no destination's answer
///   depends on what the others have been offered.
/// - An exception thrown by a destination leaves `distribute` and leaves the router as it was;
///   from a range, each destination has then been offered, in order, a first part of its items,
///   and which part is unspecified. `add_destination` leaves the router unchanged when it fails;
///   `set_default` leaves no default.
/// - The router copies the argument's static type `D`: a derived destination passed through a
///   reference to its base is copied as the base. An abstract or non-copyable `D` does not compile.
/// - Translation units built with and without checks must not share a router.
template <class T>
class router {
public:
    /// Shared owner of one heap-allocated destination, with the key that orders the router's heap.
    /// Copies share one plain (non-atomic) counter; the last copy released deletes the destination.
    /// A handle that was moved from or released is empty (no target, no counter): copying,
    /// assigning, releasing or destroying it again does nothing.
    class destination_handle {
    public:
        /// The destination, owned jointly by all copies; null only in an empty handle.
        destination<T>* target;
        /// The number of live copies, shared by all of them; null only in an empty handle.
        std::int32_t* use_count;
        /// The key of the router's heap: the largest sits at index 0.
        std::uint32_t priority;

        /// Takes ownership of `target` (which may be null) with a fresh count of 1. Like a shared
        /// pointer, it deletes `target` if the counter itself cannot be allocated.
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

        /// Releases this copy's share and leaves it empty; the last share frees the counter, then
        /// deletes the target.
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
    };

    /// What the router stores for an argument of type `D`: a copy of `D` itself when it is a
    /// destination class, else a callable_destination holding a copy of the callable.
    template <class D>
    using stored_type = std::conditional_t<std::is_base_of_v<destination<T>, D>, D,
                                           callable_destination<T, std::decay_t<D>>>;

    router() = default;
    router(const router&) = delete;
    router& operator=(const router&) = delete;

    /// Takes the destinations and the default of `other`, which is left empty. References to
    /// them stay valid and now refer to this router's destinations.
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

    /// Releases the default first, then the destinations in the order they are walked, whatever
    /// order the container would destroy them in.
    ~router() {
        check_idle("~router");
        start_destruction();
        default_handle.reset();
        for (entry& held : handles) held.handle.destroy();
    }

    /// Adds a copy of `prototype` after the destinations already added, and returns it. The
    /// prototype is an object of a class derived from destination<T>, or a copyable callable
    /// invocable with a `const T&` whose result converts to bool (true claims the item), which
    /// the router wraps in a callable_destination (its `callable()` is the copy of the callable).
    /// The reference stays valid until the destination is removed, or its router (this one, or
    /// the one it was moved to) is assigned to or destroyed. If the copy cannot be stored, the
    /// router is left as it was and the copy is deleted.
    template <class D>
    stored_type<D>& add_destination(const D& prototype) {
        check_idle("add_destination");
        check_argument<D, true>();
        auto* const copy = new stored_type<D>(prototype);
        const destination_handle added(copy, priority);  // deletes the copy if it cannot count
        handles.push_back(entry{added, &detail::offer_chunk<T, stored_type<D>>});
        std::push_heap(handles.begin(), handles.end());
        return *copy;
    }

    /// Replaces the default destination by a copy of `prototype`, then deletes the previous one,
    /// and returns the copy. The prototype is an object of a class derived from destination<T>,
    /// or a copyable callable invocable with a `const T&`, whose result is ignored. It may be the
    /// current default or anything that default owns, since it is copied first. The reference
    /// stays valid until the default is cleared or replaced, or its router is assigned to or
    /// destroyed. If the copy cannot be made, the previous default is deleted all the same and
    /// the router is left with no default.
    template <class D>
    stored_type<D>& set_default(const D& prototype) {
        check_idle("set_default");
        check_argument<D, false>();
        // Taken out first, so that the router has no default if the copy fails, and deleted when
        // this call ends, whether it returns or throws.
        const std::unique_ptr<destination_handle> previous = std::move(default_handle);
        auto* const copy = new stored_type<D>(prototype);
        destination_handle made(copy, priority);  // deletes the copy if it cannot count
        default_handle = std::make_unique<destination_handle>(std::move(made));
        default_offer = &detail::offer_chunk<T, stored_type<D>>;
        return *copy;
    }

    /// Removes the destination that `added` refers to, a reference that `add_destination`
    /// returned, and deletes it once its last handle goes; the others keep their order. Returns
    /// false, changing nothing, when this router does not hold it (the default is not one of its
    /// destinations: see clear_default). Allocates nothing.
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

    /// Removes the default and deletes it; returns false when there is none. Allocates nothing.
    bool clear_default() noexcept {
        check_idle("clear_default");
        if (default_handle == nullptr) return false;
        default_handle.reset();
        return true;
    }

    /// The number of destinations added and not removed, the default not counted.
    std::size_t size() const noexcept { return handles.size(); }

    /// True when the router has no destinations; it may still have a default.
    bool empty() const noexcept { return handles.empty(); }

    /// True when the router has a default destination.
    bool has_default() const noexcept { return default_handle != nullptr; }

    /// Offers `*position` to each destination in turn until one claims it; an item nobody claims
    /// goes to the default, or is dropped when there is none. `position` is anything whose
    /// `*position` yields a `const T&`: an iterator, a pointer. Destinations may call `distribute`
    /// on this router again, but may not change it (see the class comment).
    template <class It>
    void distribute(It position) {
        const walk_guard walking(walks);  // with OVEL_CHECKS off, no code at all
        const T& item = *position;
        for (const entry& held : handles) {
            if (held.handle.target->distribute(item)) return;
        }
        if (default_handle != nullptr) default_handle->target->distribute(item);
    }

    /// Routes every item of [first, last) to the destination that `distribute` on each position
    /// in turn would give it: each destination is offered its items in their order in the range,
    /// and the default the unclaimed ones, in order. Only the interleaving between destinations
    /// differs: one destination may see many items before the next sees the first. Arrays, and
    /// forward ranges whose `*it` is an item in memory, go in chunks, each destination's own
    /// `distribute` called directly, with no virtual call per item; other iterators go one item at
    /// a time. Allocates nothing. Destinations may call `distribute` again, but may not change the
    /// router. If a destination throws, each destination has been offered, in order, a first part
    /// of its items (which part is unspecified), and the router is unchanged.
    template <class It>
    void distribute(It first, It last) {
        const walk_guard walking(walks);
        if constexpr (detail::chunked_range<It, T>) {
            detail::walk_range(handles.data(), handles.data() + handles.size(),
                               default_handle != nullptr ? default_handle->target : nullptr,
                               default_offer, first, last);
        } else {
            for (; first != last; ++first) distribute(first);
        }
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

    /// Takes the destinations and the default of `other`, whose own are swapped in.
    void take(router& other) noexcept {
        handles.swap(other.handles);
        default_handle.swap(other.default_handle);
        std::swap(default_offer, other.default_offer);
    }

#if OVEL_CHECKS
    /// Added to `walks` when ~router starts: from then on, any call is a destructor's.
    static constexpr std::uint32_t destroying = 0x80000000u;

    /// Stops the program, like a failed assert, naming the call and what the router was doing.
    [[noreturn]] static void stop(const char* call, std::uint32_t state) noexcept {
        std::fprintf(stderr, "ovel::router: %s called while the router is %s\n", call,
                     state >= destroying ? "being destroyed" : "distributing");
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

    void start_destruction() noexcept {
        walks.fetch_add(destroying, std::memory_order_relaxed);
    }
#else
    struct walk_guard {
        explicit walk_guard(std::atomic<std::uint32_t>&) noexcept {}
    };

    void check_idle(const char*) const noexcept {}
    void start_destruction() noexcept {}
#endif

    std::vector<entry> handles;
    std::unique_ptr<destination_handle> default_handle;
    detail::chunk_offer<T> default_offer = nullptr;  // the default's chunk loop
    std::atomic<std::uint32_t> walks{0};  // walks in progress; read and written only by checks
};

}  // namespace checked / unchecked
}  // namespace ovel
