#pragma once

#include <streambuf>

/// A stream buffer that takes nothing, as a full disk does.
struct refusing_buffer : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
};
