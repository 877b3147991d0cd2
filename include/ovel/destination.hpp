// SPDX-License-Identifier: MIT
#pragma once

namespace ovel {

/// Something a router can offer an item to.
template <class T>
class destination {
public:
    virtual ~destination() = default;

    /// Offered one item; returns true to claim it, false to let the next destination see it.
    virtual bool distribute(const T& item) = 0;

protected:
    destination() = default;
    destination(const destination&) = default;
    destination(destination&&) noexcept = default;
    destination& operator=(const destination&) = default;
    destination& operator=(destination&&) noexcept = default;
};

}  // namespace ovel
