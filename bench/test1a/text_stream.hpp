#pragma once

#include <ios>
#include <sstream>

namespace test1a {

/// A string stream for building a text that lets a failure through: an ostringstream that runs
/// out of memory keeps what it has and says nothing, which would cut a line short and still end
/// the program with status 0.
class text_stream : public std::ostringstream {
public:
    text_stream() { exceptions(std::ios_base::badbit); }
};

}  // namespace test1a
