// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "ovel/destination.hpp"

/// 1: a router stops the program when it is changed while it is distributing; 0: it does not
/// look. On unless NDEBUG is defined, like assert. The router's layout is the same either way.
#ifndef OVEL_CHECKS
#ifdef NDEBUG
#define OVEL_CHECKS 0
#else
#define OVEL_CHECKS 1
#endif
#endif

#if OVEL_CHECKS
#include <cstdio>
#include <cstdlib>
#endif

namespace ovel {

/// Offers each item to its destinations in turn until one claims it; unclaimed items go to the
/// default destination, if one is set. Owns copies of the destinations it is given.
///
/// Contract:
/// - One thread uses a router at a time (its counters are plain integers). Concurrent
///   `distribute` calls on one router are as safe as its destinations are, and nothing else may
///   run beside them.
/// - While `distribute` runs, no destination may change that router: no `add_destination`, no
///   `set_default`, no assignment to it or from it, no destruction of it. With OVEL_CHECKS on,
///   each of these stops the program with one line on stderr naming the call.
/// - An exception thrown by a destination leaves `distribute` and leaves the router as it was.
///   `add_destination` leaves the router unchanged when it fails; `set_default` leaves no default.
/// - The router copies the argument's static type `D`: a derived destination passed through a
///   reference to its base is copied as the base. An abstract or non-copyable `D` does not compile.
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

    router() = default;
    router(const router&) = delete;
    router& operator=(const router&) = delete;

    /// Takes the destinations and the default of `other`, which is left empty.
    router(router&& other) noexcept {
        other.check_idle("router(router&&) (moving from it)");
        handles.swap(other.handles);
        default_handle.swap(other.default_handle);
    }

    /// Releases this router's destinations as its destructor would, then takes those of `other`.
    router& operator=(router&& other) noexcept {
        check_idle("operator= (assigning to it)");
        other.check_idle("operator= (moving from it)");
        if (this != &other) {
            router released(std::move(*this));
            router taken(std::move(other));
            handles.swap(taken.handles);
            default_handle.swap(taken.default_handle);
        }
        return *this;
    }

    /// Releases the default first, then the destinations in the order they are walked, whatever
    /// order the container would destroy them in.
    ~router() {
        check_idle("~router");
        default_handle.reset();
        for (destination_handle& handle : handles) handle.destroy();
    }

    /// Adds a copy of `prototype` (a class derived from destination<T>) after those already added.
    /// If the copy cannot be stored, the router is left as it was and the copy is deleted.
    template <class D>
    void add_destination(const D& prototype) {
        check_idle("add_destination");
        const destination_handle added = make_handle(prototype);
        handles.push_back(added);
        std::push_heap(handles.begin(), handles.end());
    }

    /// Replaces the default destination by a copy of `prototype`, deleting the previous one first.
    /// If the copy cannot be made, the router is left with no default.
    template <class D>
    void set_default(const D& prototype) {
        check_idle("set_default");
        default_handle.reset();
        default_handle = std::make_unique<destination_handle>(make_handle(prototype));
    }

    /// Offers `*position` to each destination in turn until one claims it; an item nobody claims
    /// goes to the default, or is dropped when there is none. `position` is anything whose
    /// `*position` yields a `const T&`: an iterator, a pointer. Destinations may call `distribute`
    /// on this router again, but may not change it (see the class comment).
    template <class It>
    void distribute(It position) {
        const walk_guard walking(walks);  // with OVEL_CHECKS off, no code at all
        const T& item = *position;
        for (const destination_handle& handle : handles) {
            if (handle.target->distribute(item)) return;
        }
        if (default_handle != nullptr) default_handle->target->distribute(item);
    }

private:
#if OVEL_CHECKS
    /// Counts the walks in progress on one router, nested or concurrent, for as long as it lives.
    class walk_guard {
    public:
        explicit walk_guard(std::atomic<std::uint32_t>& counter) noexcept : walks(counter) {
            walks.fetch_add(1, std::memory_order_relaxed);
        }
        walk_guard(const walk_guard&) = delete;
        walk_guard& operator=(const walk_guard&) = delete;
        ~walk_guard() { walks.fetch_sub(1, std::memory_order_relaxed); }

    private:
        std::atomic<std::uint32_t>& walks;
    };

    /// Stops the program, like a failed assert, when `call` comes during a walk of this router.
    void check_idle(const char* call) const noexcept {
        if (walks.load(std::memory_order_relaxed) != 0) {
            std::fprintf(stderr, "ovel::router: %s called while the router is distributing\n",
                         call);
            std::abort();
        }
    }
#else
    struct walk_guard {
        explicit walk_guard(std::atomic<std::uint32_t>&) noexcept {}
    };

    void check_idle(const char*) const noexcept {}
#endif

    template <class D>
    static destination_handle make_handle(const D& prototype) {
        static_assert(std::is_base_of_v<destination<T>, D>,
                      "a router<T> takes copies of classes derived from destination<T>");
        static_assert(!std::is_abstract_v<D>,
                      "a router<T> copies the static type of its argument, and this one is "
                      "abstract: pass the derived destination itself, not a reference to its base");
        static_assert(std::is_copy_constructible_v<D>,
                      "a router<T> stores a copy of its argument, and this type cannot be copied");
        return destination_handle(new D(prototype), 1);
    }

    std::vector<destination_handle> handles;
    std::unique_ptr<destination_handle> default_handle;
    std::atomic<std::uint32_t> walks{0};  // walks in progress; read and written only by checks
};

}  // namespace ovel
