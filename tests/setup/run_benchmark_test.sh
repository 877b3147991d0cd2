#!/usr/bin/env bash
# Runs tools/run-benchmark from a copy of the tools, in a folder of its own, against stand-ins for
# cmake and for the built program that record their arguments and the folder they ran in: the
# count check of --runs, the R runs and their files, the closing line, and paths taken from the
# caller's folder rather than the source tree's.
source "$(dirname "$0")/sandbox.sh"

repo="$work/repo"
mkdir -p "$repo/tools" "$repo/build/benchmark/bench" "$work/stubs" "$work/caller"
cp "$root/tools/run-benchmark" "$root/tools/install-packages" "$root/tools/debian-packages" \
    "$repo/tools/"
printf '#!/usr/bin/env bash\necho "cmake $* (in $PWD)" >>"$STUB_LOG"\n' >"$work/stubs/cmake"
# The built program, as if cmake had built it: prints a table and writes its --json FILE.
cat >"$repo/build/benchmark/bench/timed_test1a" <<'STUB'
#!/usr/bin/env bash
echo "timed_test1a $* (in $PWD)" >>"$STUB_LOG"
[ "${1:-}" = --json ] && echo '{"measurements": []}' >"$2"
echo "table of $*"
STUB
chmod +x "$work/stubs/cmake" "$repo/build/benchmark/bench/timed_test1a"

failures=0
fail() {
    failures=$((failures + 1))
    printf 'FAIL %s: %s\nstatus %s\ncalls:\n%s\nstderr:\n%s\n\n' "$1" "$2" "$status" \
        "$(cat "$work/log" 2>/dev/null)" "$(cat "$work/stderr")"
}

# run ARGUMENTS...: tools/run-benchmark, named by a path relative to the caller's folder.
run() {
    : >"$work/log"
    status=0
    (cd "$work/caller" && env -i PATH="$work/stubs:$basics" STUB_LOG="$work/log" \
        OVEL_NO_INSTALL=1 bash ../repo/tools/run-benchmark "$@" >"$work/stdout" \
        2>"$work/stderr") || status=$?
}

build="cmake --preset benchmark (in $repo)
cmake --build --preset benchmark (in $repo)"

# R runs into a DIR of the caller's folder, the program's own arguments passed on to each.
for count in 1 3; do
    name="runs_$count"
    run --runs "$count" "out$count" --interleave
    calls=$build
    for ((k = 1; k <= count; k++)); do
        calls+=$'\n'"timed_test1a --json out$count/run-$k.json --interleave (in $work/caller)"
    done
    closing="tools/run-benchmark: $count runs in out$count; ../repo/tools/summarize-runs"
    closing+=" out$count/run-*.json makes one steady table of them"
    if [ "$status" != 0 ] || [ "$(cat "$work/log")" != "$calls" ]; then
        fail "$name" "want status 0 and the calls:"$'\n'"$calls"
    elif [ "$(tail -n 1 "$work/stderr")" != "$closing" ]; then
        fail "$name" "want the closing line: $closing"
    elif [ -e "$repo/out$count" ] || [ -e "$work/caller/out$count/run-$((count + 1)).txt" ]; then
        fail "$name" "files beyond the runs, or in the source tree"
    else
        for ((k = 1; k <= count; k++)); do
            if [ "$(cat "$work/caller/out$count/run-$k.txt" 2>/dev/null)" != \
                "table of --json out$count/run-$k.json --interleave" ] ||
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
