#!/usr/bin/env bash
# tools/summarize-runs runs $OVEL_SUMMARIZE_RUNS when it is set, else build/benchmark's
# summarize_runs, which it builds first when it is missing or older than a source, and not when it
# is not; a build that fails shows its messages and ends with status 4. Runs a copy of the script
# in a tree of its own against a stand-in for cmake whose build writes a stand-in program when it
# is missing, and else leaves it as it is, as a build with nothing to do does.
source "$(dirname "$0")/sandbox.sh"

repo="$work/repo"
mkdir -p "$repo/tools" "$repo/bench" "$work/stubs"
cp "$root/tools/summarize-runs" "$repo/tools/"
echo source >"$repo/bench/summary.cpp"
program="$repo/build/benchmark/bench/summarize_runs"
cat >"$work/stubs/cmake" <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >>"$work/cmake.log"
[ -z "\${STUB_BUILD_FAILS:-}" ] || { echo "a compiler error"; exit 1; }
if [ "\$1" = --build ]; then
    mkdir -p "$repo/build/benchmark/bench"
    [ -e "$program" ] || cp "$work/built" "$program" # else nothing to do, as a build up to date
fi
STUB
chmod +x "$work/stubs/cmake"
printf '#!/usr/bin/env bash\necho "given $*"\n' >"$work/given"
printf '#!/usr/bin/env bash\necho "built $*"\n' >"$work/built"
chmod +x "$work/given" "$work/built"

failures=0
# check NAME WANT_STATUS WANT_STDOUT WANT_BUILDS [NAME=VALUE...]: runs the script with RUN.json,
# wanting its status, its standard output and whether cmake was run.
check() {
    local name=$1 want_status=$2 want_out=$3 want_builds=$4
    shift 4
    rm -f "$work/cmake.log"
    local status=0
    env -i PATH="$work/stubs:/usr/bin:/bin" "$@" bash "$repo/tools/summarize-runs" RUN.json \
        >"$work/stdout" 2>"$work/stderr" || status=$?
    local builds=no
    [ -e "$work/cmake.log" ] && builds=yes
    if [ "$status" != "$want_status" ] || [ "$(cat "$work/stdout")" != "$want_out" ] ||
        [ "$builds" != "$want_builds" ]; then
        failures=$((failures + 1))
        printf 'FAIL %s: status %s, stdout %s, built %s (want %s, %s, %s)\nstderr:\n%s\n\n' \
            "$name" "$status" "$(cat "$work/stdout")" "$builds" "$want_status" "$want_out" \
            "$want_builds" "$(cat "$work/stderr")"
    else
        echo "ok   $name"
    fi
}

check missing_is_built 0 "built RUN.json" yes
check fresh_is_run_as_it_is 0 "built RUN.json" no
touch -d "-1 hour" "$program"
check older_than_a_source_is_built_again 0 "built RUN.json" yes
check built_again_is_fresh 0 "built RUN.json" no
check the_one_the_environment_names 0 "given RUN.json" no OVEL_SUMMARIZE_RUNS="$work/given"
rm "$program"
check a_failed_build_is_status_4 4 "" yes STUB_BUILD_FAILS=1
said="summarize-runs: cannot build $program (the build's messages are above)"
if ! grep -q "a compiler error" "$work/stderr" || [ "$(tail -n 1 "$work/stderr")" != "$said" ]; then
    failures=$((failures + 1))
    printf 'FAIL a_failed_build_says_why: stderr:\n%s\n' "$(cat "$work/stderr")"
fi

exit $((failures > 0))
