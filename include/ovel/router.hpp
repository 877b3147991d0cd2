#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "ovel/destination.hpp"

namespace ovel {

/// Offers each item to its destinations in turn until one claims it; unclaimed items go to the
/// default destination, if one is set. Owns copies of the destinations it is given.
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
        explicit destination_handle(destination<T>* target, std::uint32_t priority)
            : target(target), use_count(new_count(target)), priority(priority) {}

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
        static std::int32_t* new_count(destination<T>* target) {
            try {
                return new std::int32_t(1);
            } catch (...) {
                delete target;
                throw;
            }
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
    router(router&&) noexcept = default;

    router& operator=(router&& other) noexcept {
        if (this != &other) {
            router released(std::move(*this));
            handles = std::move(other.handles);
            default_handle = std::move(other.default_handle);
        }
        return *this;
    }

    /// Releases the default first, then the destinations in the order they are walked.
    ~router() {
        default_handle.reset();
        handles.clear();
    }

    /// Adds a copy of `prototype` (a class derived from destination<T>) after those already added.
    /// If the copy cannot be stored, the router is left as it was and the copy is deleted.
    template <class D>
    void add_destination(const D& prototype) {
        const destination_handle added = make_handle(prototype);
        handles.push_back(added);
        std::push_heap(handles.begin(), handles.end());
    }

    /// Replaces the default destination by a copy of `prototype`, deleting the previous one first.
    /// If the copy cannot be made, the router is left with no default.
    template <class D>
    void set_default(const D& prototype) {
        default_handle.reset();
        default_handle = std::make_unique<destination_handle>(make_handle(prototype));
    }

    /// Offers `*position` to each destination in turn until one claims it; an item nobody claims
    /// goes to the default, or is dropped when there is none.
    template <class It>
    void distribute(It position) {
        const T& item = *position;
        for (const destination_handle& handle : handles) {
            if (handle.target->distribute(item)) return;
        }
        if (default_handle != nullptr) default_handle->target->distribute(item);
    }

private:
    template <class D>
    static destination_handle make_handle(const D& prototype) {
        static_assert(std::is_base_of_v<destination<T>, D>,
                      "a router<T> takes copies of classes derived from destination<T>");
        return destination_handle(new D(prototype), 1);
    }

    std::vector<destination_handle> handles;
    std::unique_ptr<destination_handle> default_handle;
};

}  // namespace ovel
