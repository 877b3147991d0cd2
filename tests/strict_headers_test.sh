#!/usr/bin/env bash
# Compiles and runs a small consumer of the public headers, included through a plain -I, under
# g++, clang++ and clang++ with libc++, C++17, 20 and 23, with every warning below turned into an
# error, and again with -fno-exceptions and -fno-rtti (and once with NDEBUG); builds and runs the
# README's first example the same way once per compiler; checks that what the router cannot store,
# and a value of OVEL_CHECKS other than 0 or 1, are refused with their messages; and that units
# built with and without the checks cannot pass a router through a function.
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

# The README's first C++ example, which must print what the README says.
sed -n '/^```cpp$/,/^```$/{/^```/d;p}' "$source_dir/README.md" | sed '/^}$/q' >"$work/readme_example.cpp"
printf 'other 1\neven 2\nother 3\n' >"$work/readme_example.expected"

# One line per build: name, then the compiler and its options. Names starting with readme_ build
# the README's example, the others consumer.cpp.
jobs=$work/jobs
: >"$jobs"
for cxx in "${compilers[@]}"; do
    echo "readme_$(echo "$cxx" | tr -c 'A-Za-z0-9+\n' _) $cxx -std=c++17" >>"$jobs"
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
    local name=$1 source=$here/consumer.cpp
    shift
    if [[ $name == readme_* ]]; then source=$work/readme_example.cpp; fi
    if ! "$@" $warnings -O2 -I "$source_dir/include" "$source" -o "$work/$name" \
        >"$work/$name.log" 2>&1; then
        echo "FAILED to compile cleanly: $*" >>"$work/$name.log"
        return 1
    fi
    "$work/$name" >"$work/$name.out" 2>>"$work/$name.log" || {
        echo "FAILED to run: $*" >>"$work/$name.log"
        return 1
    }
    if [[ $name == readme_* ]] && ! cmp -s "$work/$name.out" "$work/readme_example.expected"; then
        cat "$work/$name.out" >>"$work/$name.log"
        echo "FAILED to print the README's output: $*" >>"$work/$name.log"
        return 1
    fi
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

# The refusals, with the first compiler, two at a time: each must fail, and say why. A bad
# OVEL_CHECKS is refused by the preprocessor alone. One line per refusal: mode|define|message.
refusals=$work/refusals
cat >"$refusals" <<'END'
-fsyntax-only|REFUSE_ABSTRACT|copies the static type of its argument, and this one is abstract
-fsyntax-only|REFUSE_NON_COPYABLE|stores a copy of its argument, and this type cannot be copied
-fsyntax-only|REFUSE_NEITHER|takes a class derived from destination<T> or a callable invocable
-fsyntax-only|REFUSE_RESULT|add_destination needs a callable whose result converts to bool
-fsyntax-only|REFUSE_NON_COPYABLE_CALLABLE|stores a copy of its argument, and this type cannot
-fsyntax-only|REFUSE_ITEM|distribute takes a position of the item
-fsyntax-only|REFUSE_STATIC_ITEM|distribute takes a position of the item
-fsyntax-only|REFUSE_STATIC_NEITHER|destination is a class derived from destination<T> or a callable
-fsyntax-only|REFUSE_STATIC_VOID_DISTRIBUTE|destination is a class derived from destination<T> or a callable
-fsyntax-only|REFUSE_STATIC_NON_MOVABLE|moves each destination into place, and this type cannot be moved
-fsyntax-only|REFUSE_STATIC_RESULT|must return something that converts to bool
-fsyntax-only|REFUSE_STATIC_REFERENCE|holds each destination by value
-fsyntax-only|REFUSE_STATIC_ABSTRACT|an abstract class cannot be copied
-fsyntax-only|REFUSE_STATIC_GET|I must name a destination
-E|OVEL_CHECKS=ON|OVEL_CHECKS must be 0 or 1
-E|OVEL_CHECKS=2|OVEL_CHECKS must be 0 or 1
-E|OVEL_CHECKS=|OVEL_CHECKS must be 0 or 1
END
refuse() {
    local mode define message log
    IFS='|' read -r mode define message <<<"$1"
    log=$work/refused_$(echo "$define" | tr -c 'A-Za-z0-9\n' _).log
    if $first_compiler -std=c++17 "$mode" -D"$define" -I "$source_dir/include" \
        "$here/refused.cpp" -o /dev/null >"$log" 2>&1; then
        echo "FAILED: refused.cpp compiled with -D$define"
    elif ! grep -q "$message" "$log"; then
        echo "FAILED: refused.cpp with -D$define did not say \"$message\":"
        cat "$log"
    fi
}
export -f refuse
export first_compiler=${compilers[0]}
xargs -P 2 -d '\n' -n 1 bash -c 'refuse "$1"' _ <"$refusals" >"$work/refusals.log" 2>&1 || status=1
if grep -q FAILED "$work/refusals.log"; then
    cat "$work/refusals.log" >&2
    status=1
fi

# Units built with and without the checks must not link together when a function between them
# takes a router; with the same setting they do. (A router shared through a variable or a class
# of the program's own links either way: their names do not carry its type.) The three units are
# compiled side by side.
for unit in wire_1 main_0 main_1; do
    define=-DDEFINE_WIRE
    if [[ $unit == main_* ]]; then define=-DCALL_WIRE; fi
    $first_compiler -std=c++17 -c -DOVEL_CHECKS="${unit#*_}" $define -I "$source_dir/include" \
        "$here/mixed_checks.cpp" -o "$work/$unit.o" >"$work/$unit.log" 2>&1 &
done
wait
if $first_compiler "$work/wire_1.o" "$work/main_0.o" -o "$work/mixed" >"$work/mixed.log" 2>&1; then
    echo "FAILED: units with OVEL_CHECKS 1 and 0 linked together" >&2
    status=1
elif ! grep -q "undefined reference\|undefined symbol" "$work/mixed.log"; then
    echo "FAILED: units with OVEL_CHECKS 1 and 0 did not fail for want of a symbol:" >&2
    cat "$work"/*_[01].log "$work/mixed.log" >&2
    status=1
fi
if ! $first_compiler "$work/wire_1.o" "$work/main_1.o" -o "$work/mixed" >"$work/mixed.log" 2>&1 ||
    ! "$work/mixed"; then
    echo "FAILED: units with the same OVEL_CHECKS did not link and run" >&2
    cat "$work"/*_[01].log "$work/mixed.log" >&2
    status=1
fi

builds=$(wc -l <"$jobs")
if [ $status -eq 0 ]; then
    echo "strict_headers_test: $builds builds clean and working, $(wc -l <"$refusals") misuses refused," \
        "mixed checks refused at link time"
fi
exit $status
