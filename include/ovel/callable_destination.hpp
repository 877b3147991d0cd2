// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <type_traits>

#include "ovel/destination.hpp"

namespace ovel {

/// A destination that calls its own copy of a callable: what a router stores when
/// `add_destination` or `set_default` is given a callable instead of a destination class.
/// `F` is any copyable callable that `std::invoke` can call with a `const T&` (a lambda, a
/// function object, a function pointer, a pointer to a member of T). A result that converts to
/// bool claims the item when it is true; any other result, void included, claims every item,
/// which suits a default, whose result the router ignores.
template <class T, class F>
class callable_destination final : public destination<T> {
    static_assert(std::is_same_v<F, std::decay_t<F>>,
                  "callable_destination holds the callable by value: F must not be a reference, "
                  "an array, a function type or const");
    static_assert(std::is_invocable_v<F&, const T&>,
                  "callable_destination<T, F> needs an F that can be called with a const T&");
    static_assert(std::is_copy_constructible_v<F>,
                  "callable_destination<T, F> stores a copy of the callable, and F cannot be "
                  "copied");

public:
    /// True when a call's result decides the claim; false when every call claims.
    static constexpr bool result_claims = std::is_invocable_r_v<bool, F&, const T&>;

    explicit callable_destination(const F& wrapped) : function(wrapped) {}

    /// Calls the callable with `item`; see the class comment for what claims the item.
    bool distribute(const T& item) override {
        if constexpr (result_claims) {
            return static_cast<bool>(std::invoke(function, item));
        } else {
            std::invoke(function, item);
            return true;
        }
    }

    /// The callable this destination calls, to read or change its state between walks.
    F& callable() noexcept { return function; }
    /// The callable this destination calls.
    const F& callable() const noexcept { return function; }

private:
    F function;
};

}  // namespace ovel
