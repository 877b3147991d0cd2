# Installs ovel from the build tree `ovel_build` into a fresh prefix under `work`, then configures,
# builds and runs the project in `consumer_source` against that prefix alone. The project's
# main.cpp is the first C++ example of `readme`, so the README shows code that builds and works.
file(REMOVE_RECURSE "${work}")

file(READ "${readme}" text)
string(REGEX MATCH "```cpp\n([^`]*)```" found "${text}")
if(NOT found)
    message(FATAL_ERROR "no C++ example in ${readme}")
endif()
file(COPY "${consumer_source}/CMakeLists.txt" DESTINATION "${work}/source")
file(WRITE "${work}/source/main.cpp" "${CMAKE_MATCH_1}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" --install "${ovel_build}" --prefix "${work}/prefix")
run("${CMAKE_COMMAND}" -S "${work}/source" -B "${work}/build" -G "${generator}"
    "-DCMAKE_CXX_COMPILER=${compiler}" "-DCMAKE_PREFIX_PATH=${work}/prefix"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("${CMAKE_COMMAND}" --build "${work}/build")
run("${work}/build/consumer")

set(expected "other 1\neven 2\nother 3\n")
if(NOT output STREQUAL expected)
    message(FATAL_ERROR "the consumer printed\n${output}\ninstead of\n${expected}")
endif()
