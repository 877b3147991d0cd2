#!/usr/bin/env bash
# Runs tools/run-benchmark from a copy of the tools, in a folder of its own, against stand-ins for
# cmake and for the built program that record their arguments and the folder they ran in: the
# count check of --runs, the R runs and their files, the summary of two runs or more (made by the
# real tools/summarize-runs), the closing line, paths taken from the caller's folder rather than
# the source tree's, and earlier tables left whole by a run that fails.
source "$(dirname "$0")/sandbox.sh"

repo="$work/repo"
mkdir -p "$repo/tools" "$repo/build/benchmark/bench" "$work/stubs" "$work/caller"
cp -r "$root/tools/run-benchmark" "$root/tools/install-packages" "$root/tools/debian-packages" \
    "$root/tools/summarize-runs" "$root/tools/ovel_tools" "$repo/tools/"
printf '#!/usr/bin/env bash\necho "cmake $* (in $PWD)" >>"$STUB_LOG"\n' >"$work/stubs/cmake"
# The built program, as if cmake had built it: refuses an argument it does not know and prints its
# usage for --help, as the program does; else prints a table and writes its --json FILE, a judged
# run of two sizes.
cat >"$repo/build/benchmark/bench/timed_test1a" <<'STUB'
#!/usr/bin/env bash
echo "timed_test1a $* (in $PWD)" >>"$STUB_LOG"
json=
while [ $# -gt 0 ]; do
    case $1 in
    --json) json=$2; shift ;;
    --interleave) ;;
    --help) echo "Usage: timed_test1a [--json FILE] [--interleave] [-h | --help]"; exit 0 ;;
    *) echo "Test 1a"; echo "timed_test1a: unexpected argument '$1'" >&2; exit 2 ;;
    esac
    shift
done
measurement() {
    printf '{"size": %s, "ms": %s, "baseline_ms": 0.001, "counts": [10], "ratio": %s, ' "${@:1:3}"
    printf '"flags": [], "speed": 1.0, "pass_speed": 1.0, "ratio_sound": %s}' "$4"
}
[ -n "$json" ] && cat >"$json" <<RUN
{"context": {"mode": "default", "host": "vm", "fastest_baseline_count": 100,
 "slow_speed_threshold": 0.85, "speed_difference_threshold": 0.15},
 "measurements": [$(measurement 32 0.1 null null), $(measurement 64 0.2 2.0 true)]}
RUN
echo "table of $json"
STUB
chmod +x "$work/stubs/cmake" "$repo/build/benchmark/bench/timed_test1a"

failures=0
fail() {
    failures=$((failures + 1))
    printf 'FAIL %s: %s\nstatus %s\ncalls:\n%s\nstderr:\n%s\n\n' "$1" "$2" "$status" \
        "$(cat "$work/log" 2>/dev/null)" "$(cat "$work/stderr")"
}

# listing FOLDER: the names in FOLDER, hidden ones among them, on one line.
listing() { (shopt -s dotglob nullglob && cd "$1" && echo *); }

# run ARGUMENTS...: tools/run-benchmark, named by a path relative to the caller's folder, or, with
# $from set, run from that folder as tools/run-benchmark; $cdpath is exported as CDPATH.
run() {
    : >"$work/log"
    status=0
    local where=${from:-$work/caller} script=../repo/tools/run-benchmark
    [ -n "${from:-}" ] && script=tools/run-benchmark
    (cd "$where" && env -i PATH="$work/stubs:$basics" STUB_LOG="$work/log" \
        ${cdpath+CDPATH="$cdpath"} OVEL_NO_INSTALL=1 bash "$script" "$@" >"$work/stdout" \
        2>"$work/stderr") || status=$?
}

build="cmake --preset benchmark (in $repo)
cmake --build --preset benchmark (in $repo)"

# R runs into a DIR of the caller's folder, the program's own arguments passed on to each; from
# two runs up, their summary beside them.
for count in 1 3; do
    name="runs_$count"
    run --runs "$count" "out$count" --interleave
    calls=$build
    for ((k = 1; k <= count; k++)); do
        calls+=$'\n'"timed_test1a --json out$count/run-$k.json --interleave (in $work/caller)"
    done
    closing="tools/run-benchmark: 1 run in out1"
    [ "$count" = 3 ] && closing="tools/run-benchmark: 3 runs in out3, summarized in"
    [ "$count" = 3 ] && closing+=" out3/summary.txt and out3/summary.json"
    expected_files="run-1.json run-1.txt"
    [ "$count" = 3 ] && expected_files="run-1.json run-1.txt run-2.json run-2.txt run-3.json"
    [ "$count" = 3 ] && expected_files+=" run-3.txt summary.json summary.txt"
    if [ "$status" != 0 ] || [ "$(cat "$work/log")" != "$calls" ]; then
        fail "$name" "want status 0 and the calls:"$'\n'"$calls"
    elif [ "$(tail -n 1 "$work/stderr")" != "$closing" ]; then
        fail "$name" "want the closing line: $closing"
    elif [ -e "$repo/out$count" ] ||
        [ "$(listing "$work/caller/out$count")" != "$expected_files" ]; then
        fail "$name" "want exactly $expected_files in out$count, none in the source tree"
    elif [ "$count" = 3 ] && { [ "$(head -n 1 "$work/caller/out3/summary.txt")" != "Test 1a" ] ||
        ! grep -q '"summary_of": \[' "$work/caller/out3/summary.json"; }; then
        fail "$name" "want the summary's table and record in out3"
    else
        for ((k = 1; k <= count; k++)); do
            if [ "$(cat "$work/caller/out$count/run-$k.txt" 2>/dev/null)" != \
                "table of out$count/run-$k.json" ] ||
                [ ! -s "$work/caller/out$count/run-$k.json" ]; then
                fail "$name" "run $k's table or record is not in out$count"
                continue 2
            fi
        done
        echo "ok   $name"
    fi
done

# One run: the program runs in the caller's folder, so its --json FILE lands there.
run --json rel.json
if [ "$status" != 0 ] || [ ! -s "$work/caller/rel.json" ] || [ -e "$repo/rel.json" ] ||
    [ "$(cat "$work/log")" != "$build"$'\n'"timed_test1a --json rel.json (in $work/caller)" ]; then
    fail one_run "want rel.json written in the caller's folder"
else
    echo "ok   one_run"
fi

# A DIR that begins with -, and a relative invocation with CDPATH=.: exported.
cdpath=.: run --runs 1 -d
if [ "$status" != 0 ] || [ "$(cat "$work/caller/-d/run-1.txt" 2>/dev/null)" != \
    "table of ./-d/run-1.json" ]; then
    fail dash_dir "want the run in the folder -d"
else
    echo "ok   dash_dir"
fi
from=$repo cdpath=.: run --runs 1 "$work/caller/from_root"
if [ "$status" != 0 ] || [ ! -s "$work/caller/from_root/run-1.txt" ]; then
    fail cdpath "want tools/run-benchmark to run from its tree with CDPATH=.: exported"
else
    echo "ok   cdpath"
fi

# A run that fails, or --help among the program's arguments: the earlier table and record stay.
for arguments in "--bogus" "--help" "-h" "--interleave --help"; do
    mkdir -p "$work/caller/kept"
    echo "earlier table" >"$work/caller/kept/run-1.txt"
    echo "earlier record" >"$work/caller/kept/run-1.json"
    read -ra words <<<"$arguments"
    run --runs 1 kept "${words[@]}"
    if [ "$status" != 2 ] || [ "$(cat "$work/caller/kept/run-1.txt")" != "earlier table" ] ||
        [ "$(cat "$work/caller/kept/run-1.json")" != "earlier record" ] ||
        [ "$(listing "$work/caller/kept")" != "run-1.json run-1.txt" ] ||
        grep -q "runs* in kept" "$work/stderr"; then
        fail "kept: $arguments" "want status 2 and the earlier run-1.txt and run-1.json as they were"
    else
        echo "ok   kept: $arguments"
    fi
done

# A count outside 1 to 999, or no DIR: status 2 and one line, before anything is built.
for arguments in "0 d" "1000 d" "01 d" "x d" "-1 d" "3"; do
    read -ra words <<<"$arguments"
    rm -rf "$work/caller/d"
    run --runs "${words[@]}"
    if [ "$status" != 2 ] || [ -s "$work/log" ] || [ -e "$work/caller/d" ] ||
        [ "$(cat "$work/stderr")" != \
            "tools/run-benchmark: --runs needs a count from 1 to 999 and a directory" ]; then
        fail "refused --runs $arguments" "want status 2, one line and nothing run"
    else
        echo "ok   refused --runs $arguments"
    fi
done

exit $((failures > 0))
