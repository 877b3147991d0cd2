#pragma once

// A case of a value-parameterised suite that carries its own name: derive the case from
// `named_case`, keep `name` its first field, and instantiate with `case_name`. Each test is then
// named after its case, and a failure prints the case's name rather than its bytes.

#include <ostream>
#include <string>

struct named_case {
    const char* name;
};

inline std::ostream& operator<<(std::ostream& out, const named_case& c) {
    return out << c.name;
}

/// The name generator of INSTANTIATE_TEST_SUITE_P for cases derived from `named_case`.
constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };
