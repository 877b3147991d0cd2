#pragma once

/// `destination` copied into a lambda that any router or peer can store as a callable: the copy's
/// concrete type is known there, so its `distribute` is a direct call.
template <class D>
auto as_callable(D destination) {
    return [destination](const int& item) mutable { return destination.distribute(item); };
}
