# Configures, builds and runs the routing tests of libcxx/ with `compiler` and libc++ in `work`;
# a later run rebuilds only what changed.
include("${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake")

run("${CMAKE_COMMAND}" -S "${source}" -B "${work}" -G "${generator}"
    "-DCMAKE_CXX_COMPILER=${compiler}" "-DGTEST_SOURCE=${gtest_source}"
    -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run("${CMAKE_COMMAND}" --build "${work}" -j 2)
run("${ctest}" --test-dir "${work}" --output-on-failure)
string(REGEX MATCH "[0-9]+% tests passed[^\n]*" summary "${output}")
message("libc++: ${summary}")
