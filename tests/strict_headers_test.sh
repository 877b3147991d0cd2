#!/usr/bin/env bash
# Compiles and runs a small consumer of the public headers, included through a plain -I, under
# g++, clang++ and clang++ with libc++, C++17, 20 and 23, with every warning below turned into an
# error, and again with -fno-exceptions and -fno-rtti (and once with NDEBUG); then checks that a
# destination type the router cannot copy is refused with its message.
# Usage: strict_headers_test.sh SOURCE_DIR WORK_DIR. Exits 77 (skipped) when no compiler is found.
set -uo pipefail
source_dir=$1
work=$2
here=$source_dir/tests/strict_headers
rm -rf "$work" && mkdir -p "$work"

warnings="-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
          -Wnon-virtual-dtor -Wcast-qual -Wundef -Werror"
compilers=()
for cxx in g++ clang++; do
    if command -v "$cxx" >/dev/null; then
        compilers+=("$cxx")
    else
        echo "strict_headers_test: $cxx not found, skipping it" >&2
    fi
done
if command -v clang++ >/dev/null; then
    if echo 'int main() {}' | clang++ -stdlib=libc++ -x c++ - -o "$work/libcxx_probe" 2>/dev/null; then
        compilers+=("clang++ -stdlib=libc++")
    else
        echo "strict_headers_test: clang++ cannot build with libc++, skipping it" >&2
    fi
fi
if [ ${#compilers[@]} -eq 0 ]; then
    echo "strict_headers_test: no compiler found" >&2
    exit 77
fi

# One line per build: name, then the compiler and its options.
jobs=$work/jobs
: >"$jobs"
for cxx in "${compilers[@]}"; do
    for std in c++17 c++20 c++23; do
        # Older compilers know C++23 only by its draft name.
        if ! echo '' | $cxx -std=$std -fsyntax-only -x c++ - 2>/dev/null; then
            std=${std/23/2b}
        fi
        # Both off in one build: whatever fails with either alone fails there too, since the
        # headers test neither __cpp_exceptions nor __cpp_rtti.
        extras=("" "-fno-exceptions -fno-rtti")
        # With the checks off (NDEBUG) too, once per compiler.
        if [ "$std" = c++17 ]; then extras+=(-DNDEBUG); fi
        for extra in "${extras[@]}"; do
            name=$(echo "$cxx $std $extra" | tr -c 'A-Za-z0-9+\n' _)
            echo "$name $cxx -std=$std $extra" | sed 's/ *$//' >>"$jobs"
        done
    done
done

build_and_run() {
    local name=$1
    shift
    if ! "$@" $warnings -O2 -I "$source_dir/include" "$here/consumer.cpp" -o "$work/$name" \
        >"$work/$name.log" 2>&1; then
        echo "FAILED to compile cleanly: $*" >>"$work/$name.log"
        return 1
    fi
    "$work/$name" >>"$work/$name.log" 2>&1 || {
        echo "FAILED to run: $*" >>"$work/$name.log"
        return 1
    }
}
export -f build_and_run
export source_dir work here warnings

status=0
xargs -P 2 -L 1 bash -c 'build_and_run "$@"' _ <"$jobs" || status=1
for log in "$work"/*.log; do
    if grep -q '^FAILED' "$log"; then
        grep -v '^FAILED' "$log" | head -n 20 >&2
        grep '^FAILED' "$log" >&2
    fi
done

# The refusals, with the first compiler: each must fail, and say why.
refuse() {
    local macro=$1 message=$2
    if ${compilers[0]} -std=c++17 -fsyntax-only -D"$macro" -I "$source_dir/include" \
        "$here/refused.cpp" >"$work/$macro.log" 2>&1; then
        echo "FAILED: refused.cpp compiled with $macro" >&2
        status=1
    elif ! grep -q "$message" "$work/$macro.log"; then
        echo "FAILED: refused.cpp with $macro did not say \"$message\":" >&2
        cat "$work/$macro.log" >&2
        status=1
    fi
}
refuse REFUSE_ABSTRACT "copies the static type of its argument, and this one is abstract"
refuse REFUSE_NON_COPYABLE "stores a copy of its argument, and this type cannot be copied"

builds=$(wc -l <"$jobs")
if [ $status -eq 0 ]; then
    echo "strict_headers_test: $builds builds clean and working, 2 misuses refused"
fi
exit $status
