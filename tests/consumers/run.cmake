# One consumer test, chosen by `mode`:
#   install           configures ovel's `source` as on a machine with only CMake and a compiler,
#                     then installs it into work/prefix for the other consumers
#   find_package      a CMake project that finds the installed package
#   pkg_config        a bare compiler run with the flags of the installed ovel.pc
#   add_subdirectory  a CMake project that adds the source tree
#   fetchcontent      a CMake project that fetches the source tree, offline
# Each consumer is built with `strict_flags` by `compiler` and must print what the README says.
cmake_minimum_required(VERSION 3.25)

set(prefix "${work}/prefix")
set(dir "${work}/${mode}")
file(REMOVE_RECURSE "${dir}")

include("${CMAKE_CURRENT_LIST_DIR}/../run_checked.cmake")

# Writes the consumer's sources into dir/source: its CMakeLists.txt, if it has one, the shared
# version check, and the README's first C++ example as main.cpp.
function(write_sources)
    file(READ "${source}/README.md" text)
    if(NOT text MATCHES "```cpp\n([^`]*)```")
        message(FATAL_ERROR "no C++ example in ${source}/README.md")
    endif()
    file(WRITE "${dir}/source/main.cpp" "${CMAKE_MATCH_1}")
    file(COPY "${consumers}/version_check.cpp" DESTINATION "${dir}/source")
    if(EXISTS "${consumers}/${mode}/CMakeLists.txt")
        file(COPY "${consumers}/${mode}/CMakeLists.txt" DESTINATION "${dir}/source")
    endif()
endfunction()

# Runs the built consumer and compares its output with the README example's.
function(check_consumer_output program)
    run("${program}")
    if(NOT output STREQUAL "other 1\neven 2\nother 3\n")
        message(FATAL_ERROR "the consumer printed\n${output}\ninstead of the README's output")
    endif()
endfunction()

# Configures the consumer project in dir/source (asking CMake's file API for its code model),
# builds it, runs it, and checks the code model: the target `consumer` is compiled with exactly
# one include directory, `include`, marked system or not as `system` says; the build has no
# targets but the consumer, the library and CTest's own.
function(build_consumer include system)
    set(build "${dir}/build")
    file(WRITE "${build}/.cmake/api/v1/query/codemodel-v2" "")
    run("${CMAKE_COMMAND}" -S "${dir}/source" -B "${build}" -G "${generator}"
        "-DCMAKE_CXX_COMPILER=${compiler}" "-DCMAKE_CXX_FLAGS=${strict_flags}"
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${ARGN})
    run("${CMAKE_COMMAND}" --build "${build}")
    check_consumer_output("${build}/consumer")

    file(GLOB index "${build}/.cmake/api/v1/reply/index-*.json")
    file(READ "${index}" json)
    string(JSON model_file GET "${json}" reply codemodel-v2 jsonFile)
    file(READ "${build}/.cmake/api/v1/reply/${model_file}" model)
    string(JSON count LENGTH "${model}" configurations 0 targets)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON name GET "${model}" configurations 0 targets ${i} name)
        if(NOT name MATCHES "^(consumer|ovel|Experimental.*|Nightly.*|Continuous.*)$")
            message(FATAL_ERROR "the consumer's build has ovel's target ${name}")
        endif()
        if(name STREQUAL "consumer")
            string(JSON target_file GET "${model}" configurations 0 targets ${i} jsonFile)
        endif()
    endforeach()

    file(READ "${build}/.cmake/api/v1/reply/${target_file}" target)
    string(JSON includes GET "${target}" compileGroups 0 includes)
    string(JSON count LENGTH "${includes}")
    string(JSON path GET "${includes}" 0 path)
    string(JSON is_system ERROR_VARIABLE no_system GET "${includes}" 0 isSystem)
    if(no_system)
        set(is_system OFF)
    endif()
    file(REAL_PATH "${path}" path)
    file(REAL_PATH "${include}" include)
    if(NOT count EQUAL 1 OR NOT path STREQUAL include OR NOT is_system STREQUAL system)
        message(FATAL_ERROR "the consumer is compiled with the include directories ${includes}, "
                            "not only ${include} (system: ${system})")
    endif()
endfunction()

# A project that brings ovel in as a subproject turns its own tests on, yet gets none of ovel's,
# makes ovel look for none of their libraries, and installs none of ovel.
function(check_subproject_stays_out)
    set(build "${dir}/build")
    run("${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N)
    if(NOT output MATCHES "Total Tests: 0")
        message(FATAL_ERROR "the consumer's build has ovel's tests:\n${output}")
    endif()
    file(STRINGS "${build}/CMakeCache.txt" lookups REGEX "^(GTest|benchmark|Boost)_DIR")
    if(lookups)
        message(FATAL_ERROR "the consumer's build looked for ovel's test libraries: ${lookups}")
    endif()
    run("${CMAKE_COMMAND}" --install "${build}" --prefix "${dir}/installed")
    file(GLOB_RECURSE installed "${dir}/installed/*")
    if(installed)
        message(FATAL_ERROR "installing the consumer installed ovel's files: ${installed}")
    endif()
endfunction()

if(mode STREQUAL "install")
    file(REMOVE_RECURSE "${prefix}")
    set(configure_time_prefix "/nonexistent/ovel-configure-time-prefix")
    set(ovel_build "${dir}/build")
    set(configure "${CMAKE_COMMAND}" -S "${source}" -B "${ovel_build}" -G "${generator}"
        "-DCMAKE_CXX_COMPILER=${compiler}" "-DCMAKE_INSTALL_PREFIX=${configure_time_prefix}"
        # A machine with only CMake and a compiler: every package, library and header lookup
        # searches an empty root, so none of them can succeed.
        "-DCMAKE_FIND_ROOT_PATH=${dir}/empty-root" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY)

    # With the tests on by default, configuring stops and says what to do.
    execute_process(COMMAND ${configure} RESULT_VARIABLE status OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(status EQUAL 0 OR NOT output MATCHES "install it, or configure with -DBUILD_TESTING=OFF")
        message(FATAL_ERROR "configuring without GoogleTest did not stop with the advice to "
                            "install it or turn BUILD_TESTING off (${status}):\n${output}")
    endif()

    run(${configure} -DBUILD_TESTING=OFF)
    run("${CMAKE_COMMAND}" --install "${ovel_build}" --prefix "${prefix}")

    foreach(file include/ovel/router.hpp include/ovel/destination.hpp include/ovel/version.hpp
                 share/cmake/ovel/ovel-config.cmake share/cmake/ovel/ovel-config-version.cmake
                 share/pkgconfig/ovel.pc share/doc/ovel/LICENSE)
        if(NOT EXISTS "${prefix}/${file}")
            message(FATAL_ERROR "the install has no ${file}")
        endif()
    endforeach()
    file(READ "${source}/LICENSE" license)
    file(READ "${prefix}/share/doc/ovel/LICENSE" installed_license)
    if(NOT license STREQUAL installed_license)
        message(FATAL_ERROR "the installed LICENSE is not the source tree's")
    endif()

    # Installed files find each other by relative paths, so the tree works wherever it is put.
    file(GLOB_RECURSE installed "${prefix}/*")
    foreach(file ${installed})
        file(READ "${file}" text)
        foreach(path "${configure_time_prefix}" "${prefix}" "${source}" "${work}")
            string(FIND "${text}" "${path}" at)
            if(at GREATER_EQUAL 0)
                message(FATAL_ERROR "the installed ${file} names the path ${path}")
            endif()
        endforeach()
    endforeach()

elseif(mode STREQUAL "find_package")
    write_sources()
    build_consumer("${prefix}/include" ON "-DCMAKE_PREFIX_PATH=${prefix}")
    file(STRINGS "${dir}/build/CMakeCache.txt" found REGEX "^ovel_DIR:")
    file(REAL_PATH "${prefix}/share/cmake/ovel" expected)
    if(NOT found STREQUAL "ovel_DIR:PATH=${expected}")
        message(FATAL_ERROR "the consumer found ${found}, not the package in ${expected}")
    endif()

elseif(mode STREQUAL "pkg_config")
    find_program(pkg_config NAMES pkgconf pkg-config)
    if(NOT pkg_config)
        message("pkg-config was not found: nothing to test")
        return()
    endif()
    write_sources()
    # Only the fresh install's ovel.pc is visible.
    set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/share/pkgconfig")
    unset(ENV{PKG_CONFIG_PATH})
    run("${pkg_config}" --modversion ovel)
    if(NOT output MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\n$")
        message(FATAL_ERROR "ovel.pc gives the version '${output}'")
    endif()
    set(expected_version -DEXPECTED_VERSION_MAJOR=${CMAKE_MATCH_1}
        -DEXPECTED_VERSION_MINOR=${CMAKE_MATCH_2} -DEXPECTED_VERSION_PATCH=${CMAKE_MATCH_3})
    run("${pkg_config}" --cflags ovel)
    separate_arguments(cflags UNIX_COMMAND "${output}")
    file(REAL_PATH "${prefix}/include" expected)
    if(NOT cflags MATCHES "^-I([^;]*)$")
        message(FATAL_ERROR "ovel.pc gives the flags '${output}', not one include directory")
    endif()
    file(REAL_PATH "${CMAKE_MATCH_1}" include)
    if(NOT include STREQUAL expected)
        message(FATAL_ERROR "ovel.pc points at ${include}, not at the install's ${expected}")
    endif()
    separate_arguments(strict_flags UNIX_COMMAND "${strict_flags}")
    run("${compiler}" -std=c++17 ${strict_flags} ${cflags} ${expected_version}
        "${dir}/source/main.cpp" "${dir}/source/version_check.cpp" -o "${dir}/consumer")
    check_consumer_output("${dir}/consumer")

elseif(mode STREQUAL "add_subdirectory")
    write_sources()
    build_consumer("${source}/include" OFF "-Dovel_source=${source}")
    check_subproject_stays_out()

elseif(mode STREQUAL "fetchcontent")
    write_sources()
    build_consumer("${source}/include" ON "-DFETCHCONTENT_SOURCE_DIR_OVEL=${source}"
                   -DFETCHCONTENT_FULLY_DISCONNECTED=ON)
    check_subproject_stays_out()

else()
    message(FATAL_ERROR "unknown mode '${mode}'")
endif()
