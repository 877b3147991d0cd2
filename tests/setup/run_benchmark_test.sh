#!/usr/bin/env bash
# Runs tools/run-benchmark from a copy of the tools, in a folder of its own, against stand-ins for
# cmake and for the built program that record their arguments and the folder they ran in: the
# count check of --runs, the R runs and their files, the summary of two runs or more (made by the
# real tools/summarize-runs), the closing line, paths taken from the caller's folder rather than
# the source tree's, arguments checked before anything is written (and only checked, once, with
# --dry-run), records that name the file they are kept under, earlier tables and records left
# whole by a run that fails or is stopped by a signal, and no summary left beside another set.
# $1 is the built summarize_runs, which tools/summarize-runs runs.
source "$(dirname "$0")/sandbox.sh"

repo="$work/repo"
mkdir -p "$repo/tools" "$repo/build/benchmark/bench" "$work/stubs" "$work/caller"
cp -r "$root/tools/run-benchmark" "$root/tools/install-packages" "$root/tools/debian-packages" \
    "$root/tools/summarize-runs" "$root/tools/plot-run" "$root/tools/ovel_tools" "$repo/tools/"
# The record the stand-in program writes, each run's dated by its FILE, so that no two are alike.
cp "$root/tools/tests/fixtures/run_base.json" "$repo/record.json"
cp "$1" "$repo/build/benchmark/bench/summarize_runs"
printf '#!/usr/bin/env bash\necho "cmake $* (in $PWD)" >>"$STUB_LOG"\n%s\n' \
    'exit "${STUB_BUILD_STATUS:-0}"' >"$work/stubs/cmake"
ln -s "$(command -v sleep)" "$work/stubs/sleep"
# The built program, as if cmake had built it: refuses an argument it does not know or an option
# given twice and prints its usage for --help, as the program does, and with --dry-run stops
# there; else prints a table, then writes its --json FILE whole (a temporary renamed onto it) as
# the program does once its run has succeeded: a record of four sizes, dated by FILE so that no
# two are alike, whose arguments are the stand-in's own. The run whose FILE names
# run-$STUB_FAIL_AT fails; the one whose FILE names run-$STUB_HANG_AT writes its process id to
# $STUB_HANG_AT.pid and waits until $STUB_HANG_AT.go exists, as a run still under way would; TERM
# then ends it, leaving $STUB_HANG_AT.ended. With STUB_TERM_AFTER_RECORD set, run 1 sends TERM to
# the script once its record is in, before its table is written.
cat >"$repo/build/benchmark/bench/timed_test1a" <<'STUB'
#!/usr/bin/env bash
echo "timed_test1a $* (in $PWD)" >>"$STUB_LOG"
arguments=$(printf ', "%s"' "$@")
json=
dry=
while [ $# -gt 0 ]; do
    case $1 in
    --json) json=$2; shift ;;
    --interleave) ;;
    --rounds) shift ;;
    --dry-run)
        [ -z "$dry" ] || { echo "timed_test1a: option '--dry-run' given twice" >&2; exit 2; }
        dry=1
        ;;
    --help) echo "Usage: timed_test1a [--json FILE] [--interleave] [-h | --help]"; exit 0 ;;
    *) echo "Test 1a"; echo "timed_test1a: unexpected argument '$1'" >&2; exit 2 ;;
    esac
    shift
done
[ -z "$dry" ] || exit 0
case $json in
*"run-${STUB_FAIL_AT:-}."*) echo "timed_test1a: a run that fails" >&2; exit 1 ;;
*"run-${STUB_HANG_AT:-}."*)
    trap ': >"$STUB_WORK/$STUB_HANG_AT.ended"; exit 143' TERM
    echo $$ >"$STUB_WORK/$STUB_HANG_AT.pid"
    until [ -e "$STUB_WORK/$STUB_HANG_AT.go" ]; do sleep 0.05; done
    ;;
esac
echo "table of $json"
if [ -n "$json" ]; then
    record=$(<"$(dirname "$0")/../../../record.json")
    record=${record/2026-12-14T15:10:00+00:00/$json}
    printf '%s\n' "${record/'"arguments": []'/"\"arguments\": [${arguments:2}]"}" >"$json.tmp"
    mv -f -- "$json.tmp" "$json"
fi
# The script is the parent of the writer that runs this program and keeps its table.
read -r _ _ _ script _ <"/proc/$PPID/stat"
case ${STUB_TERM_AFTER_RECORD:-}:$json in 1:*run-1.json) kill -TERM "$script" ;; esac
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
# $from set, run from that folder as tools/run-benchmark; $cdpath is exported as CDPATH, and cmake
# exits with $build_status (0 unset).
run() {
    : >"$work/log"
    status=0
    local where=${from:-$work/caller} script=../repo/tools/run-benchmark
    [ -n "${from:-}" ] && script=tools/run-benchmark
    (cd "$where" && env -i PATH="$work/stubs:$basics" STUB_LOG="$work/log" \
        ${cdpath+CDPATH="$cdpath"} ${build_status:+STUB_BUILD_STATUS="$build_status"} \
        OVEL_NO_INSTALL=1 bash "$script" "$@" >"$work/stdout" \
        2>"$work/stderr") || status=$?
}

# the_set FOLDER: an earlier set of two runs and its summary in FOLDER of the caller's.
the_set() {
    rm -rf "${work:?}/caller/$1" && mkdir -p "$work/caller/$1"
    for name in run-1.txt run-1.json run-2.txt run-2.json summary.txt summary.json; do
        echo "earlier $name" >"$work/caller/$1/$name"
    done
}

# earlier FOLDER NAME...: whether each NAME in FOLDER of the caller's is still the earlier set's.
earlier() {
    local folder=$1 name
    shift
    for name in "$@"; do
        [ "$(cat "$work/caller/$folder/$name" 2>/dev/null)" = "earlier $name" ] || return 1
    done
}

build="cmake --preset benchmark (in $repo)
cmake --build --preset benchmark (in $repo)"

# R runs into a DIR of the caller's folder, the program's own arguments passed on to each, --runs
# before or among them (after an option's value); from two runs up, their summary beside them.
for count in 1 3; do
    name="runs_$count"
    passed=--interleave
    if [ "$count" = 1 ]; then
        run --runs 1 out1 --interleave
    else
        passed="--interleave --rounds 7"
        run --interleave --rounds 7 --runs 3 out3
    fi
    calls=$build$'\n'"timed_test1a --dry-run $passed (in $work/caller)"
    for ((k = 1; k <= count; k++)); do
        calls+=$'\n'"timed_test1a --json out$count/run-$k.json $passed"
        calls+=" (in $work/caller)"
    done
    closing="tools/run-benchmark: 1 run in out1"
    [ "$count" = 3 ] && closing="tools/run-benchmark: 3 runs in out3, summarized in"
    [ "$count" = 3 ] && closing+=" out3/summary.txt and out3/summary.json"
    expected_files="run-1.json run-1.txt"
    [ "$count" = 3 ] && expected_files="run-1.json run-1.txt run-2.json run-2.txt run-3.json"
    [ "$count" = 3 ] && expected_files+=" run-3.txt summary.json summary.png summary.txt"
    if [ "$status" != 0 ] || [ "$(cat "$work/log")" != "$calls" ]; then
        fail "$name" "want status 0 and the calls:"$'\n'"$calls"
    elif [ "$(tail -n 1 "$work/stderr")" != "$closing" ]; then
        fail "$name" "want the closing line: $closing"
    elif [ -e "$repo/out$count" ] ||
        [ "$(listing "$work/caller/out$count")" != "$expected_files" ]; then
        fail "$name" "want exactly $expected_files in out$count, none in the source tree"
    elif [ "$count" = 3 ] && { ! head -n 1 "$work/caller/out3/summary.txt" | grep -q "ms per pass" ||
        ! grep -q '"summary_of": \[' "$work/caller/out3/summary.json"; }; then
        fail "$name" "want the summary's table and record in out3"
    else
        for ((k = 1; k <= count; k++)); do
            # The record names the file it is kept under, as the program was given it.
            if [ "$(cat "$work/caller/out$count/run-$k.txt" 2>/dev/null)" != \
                "table of out$count/run-$k.json" ] || ! grep -qF \
                "\"arguments\": [\"--json\", \"out$count/run-$k.json\", \"${passed// /\", \"}\"]" \
                "$work/caller/out$count/run-$k.json"; then
                fail "$name" "run $k's table or record is not in out$count, naming run-$k.json"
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

# Arguments refused, by the script before it builds or runs anything, or by the program's dry run
# after the build, before DIR is made or anything written: status 2, the earlier set as it was.
dry_run="timed_test1a --dry-run --json kept/run-1.json"
script_refusal="tools/run-benchmark: --runs makes runs; for the program's help run"
script_refusal+=" tools/run-benchmark --help"
json_refusal="tools/run-benchmark: --runs names each run's record DIR/run-K.json itself; give no"
json_refusal+=" --json"
while IFS='|' read -r arguments by message; do
    the_set kept
    read -ra words <<<"$arguments"
    run --runs 2 kept "${words[@]}"
    calls=""
    [ "$by" = program ] && calls="$build"$'\n'"$dry_run $arguments (in $work/caller)"
    if [ "$status" != 2 ] || [ "$(cat "$work/log")" != "$calls" ] ||
        ! earlier kept run-1.txt run-1.json run-2.txt run-2.json summary.txt summary.json ||
        [ "$(listing "$work/caller/kept")" != \
            "run-1.json run-1.txt run-2.json run-2.txt summary.json summary.txt" ] ||
        [ "$(head -n 1 "$work/stderr")" != "$message" ]; then
        fail "refused: $arguments" "want status 2, refused by the $by with '$message' and the
earlier set as it was"
    else
        echo "ok   refused: $arguments"
    fi
done <<CASES
--bogus|program|timed_test1a: unexpected argument '--bogus'
--help|script|$script_refusal
-h|script|$script_refusal
--interleave --help|script|$script_refusal
--json other.json|script|$json_refusal
--interleave --runs 3 other|script|tools/run-benchmark: --runs given twice
CASES

# A --dry-run among the arguments: the program checks them once, and nothing is made or written.
the_set kept
run --runs 2 kept --interleave --dry-run
if [ "$status" != 0 ] || [ "$(cat "$work/log")" != "$build"$'\n'"timed_test1a --json \
kept/run-1.json --interleave --dry-run (in $work/caller)" ] ||
    ! earlier kept run-1.txt run-1.json run-2.txt run-2.json summary.txt summary.json ||
    [ "$(listing "$work/caller/kept")" != \
        "run-1.json run-1.txt run-2.json run-2.txt summary.json summary.txt" ]; then
    fail "--dry-run" "want status 0, one dry run and the earlier set as it was"
else
    echo "ok   --dry-run"
fi

# A DIR that does not exist yet is not made for arguments the program refuses.
rm -rf "$work/caller/new"
run --runs 2 new --bogus
if [ "$status" != 2 ] || [ -e "$work/caller/new" ] || [ "$(cat "$work/log")" != \
    "$build"$'\n'"timed_test1a --dry-run --bogus (in $work/caller)" ]; then
    fail "refused into a new DIR" "want status 2, one dry run and no folder new"
else
    echo "ok   refused into a new DIR"
fi

# A set that ends early, by a failed run 2 or by a signal to the script during it, or between
# run 1's record coming in and its table: run 1 is the new set's, run 2's table and record are the
# earlier set's, and the earlier summary is gone, since it summarizes runs that are no longer
# there. The signal ends the run the script started.
for ending in fail TERM INT HUP TERM-after-record; do
    the_set ended
    rm -f "$work"/2.pid "$work"/2.go "$work"/2.ended
    : >"$work/log"
    status=0
    hang=2 fail_at='' after_record=''
    [ "$ending" = fail ] && hang='' fail_at=2
    [ "$ending" = TERM-after-record ] && hang='' after_record=1
    (cd "$work/caller" && exec env -i --default-signal=INT,TERM,HUP PATH="$work/stubs:$basics" \
        STUB_LOG="$work/log" STUB_WORK="$work" STUB_HANG_AT="$hang" STUB_FAIL_AT="$fail_at" \
        STUB_TERM_AFTER_RECORD="$after_record" \
        OVEL_NO_INSTALL=1 bash ../repo/tools/run-benchmark --runs 2 ended >"$work/stdout" \
        2>"$work/stderr") &
    script=$!
    want=1 program=
    [ "$ending" = TERM-after-record ] && want=143
    if [ -n "$hang" ]; then
        for ((i = 0; i < 2400; i++)); do [ -s "$work/2.pid" ] && break; sleep 0.05; done
        program=$(cat "$work/2.pid")
        kill -s "$ending" "$script"
        want=$((128 + $(kill -l "$ending")))
    fi
    # A script that does not end (one that waits for the program it ran) is let go by letting the
    # stand-in finish.
    for ((i = 0; i < 600; i++)); do kill -0 "$script" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$script" 2>/dev/null && touch "$work/2.go"
    wait "$script" || status=$?
    alive=0
    if [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then
        alive=1
        touch "$work/2.go"  # the stand-in runs on and ends as a forgotten run would
        for ((i = 0; i < 6000; i++)); do kill -0 "$program" 2>/dev/null || break; sleep 0.05; done
    fi
    ended_by_script=1
    [ -n "$hang" ] && [ ! -e "$work/2.ended" ] && ended_by_script=0
    if [ "$status" != "$want" ] || [ "$alive" = 1 ] || [ "$ended_by_script" = 0 ] ||
        ! earlier ended run-2.txt run-2.json ||
        [ ! -s "$work/caller/ended/run-1.json" ] || earlier ended run-1.json ||
        [ "$(cat "$work/caller/ended/run-1.txt")" != "table of ended/run-1.json" ] ||
        [ "$(listing "$work/caller/ended")" != "run-1.json run-1.txt run-2.json run-2.txt" ]; then
        fail "ended by $ending" "want status $want, the program ended, the new run 1, the earlier
run 2 and no summary; the program outlived the script: $alive, was ended by it: $ended_by_script;
files: $(listing "$work/caller/ended")"
    else
        echo "ok   ended by $ending"
    fi
done

# A build that fails: status 4 and nothing run.
build_status=1 run --json rel.json
if [ "$status" != 4 ] || [ "$(cat "$work/log")" != "cmake --preset benchmark (in $repo)" ] ||
    [ "$(tail -n 1 "$work/stderr")" != "tools/run-benchmark: the build failed; nothing was run" ]
then
    fail build_fails "want status 4, the build's first step alone and one line"
else
    echo "ok   build_fails"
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
