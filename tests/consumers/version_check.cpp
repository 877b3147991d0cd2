// Built by the consumers that learn the version from the package (EXPECTED_VERSION_*): the
// installed header must say the same, in #if as in C++.
#include <ovel/version.hpp>

#if OVEL_VERSION != \
    EXPECTED_VERSION_MAJOR * 10000 + EXPECTED_VERSION_MINOR * 100 + EXPECTED_VERSION_PATCH
#error "OVEL_VERSION disagrees with the package's version"
#endif

static_assert(OVEL_VERSION_MAJOR == EXPECTED_VERSION_MAJOR, "major version of header and package");
static_assert(OVEL_VERSION_MINOR == EXPECTED_VERSION_MINOR, "minor version of header and package");
static_assert(OVEL_VERSION_PATCH == EXPECTED_VERSION_PATCH, "patch version of header and package");
