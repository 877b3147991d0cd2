#!/usr/bin/env bash
# Usage: dry_run_test.sh PROGRAM FAST-CLOCK
# timed_test1a --dry-run: status 0 for arguments a run would take and 2, or 3 for a FILE, with the
# run's own message, for those it would refuse; either way nothing on standard output and nothing
# written.
# The program runs under the fast clock, so that one that measures after all ends soon, with a
# table.
source "$(dirname "$0")/sandbox.sh"
program=$1
fast_clock=$2

failures=0

# Each case: the status wanted, the start of the message wanted on stderr ("" for none), then the
# arguments, in the caller's folder.
while IFS='|' read -r want message arguments; do
    read -ra words <<<"$arguments"
    rm -rf "$work/caller" && mkdir "$work/caller"
    ln -s "$work/elsewhere.json" "$work/caller/link.json"
    status=0
    (cd "$work/caller" && env LD_PRELOAD="$fast_clock" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
        "$program" "${words[@]}" >"$work/stdout" 2>"$work/stderr") || status=$?
    if [ "$status" != "$want" ] || [ -s "$work/stdout" ] ||
        [ "$(cd "$work/caller" && echo *)" != "link.json" ] || [ -e "$work/elsewhere.json" ] ||
        { [ -z "$message" ] && [ -s "$work/stderr" ]; } ||
        [[ "$(head -n 1 "$work/stderr")" != "$message"* ]]; then
        failures=$((failures + 1))
        printf 'FAIL %s: want status %s, no output, nothing written and stderr "%s..."\n' \
            "$arguments" "$want" "$message"
        printf 'status %s\nstdout:\n%s\nstderr:\n%s\nfiles: %s\n\n' "$status" \
            "$(head -c 2000 "$work/stdout")" "$(head -c 2000 "$work/stderr")" \
            "$(cd "$work/caller" && echo *)"
    else
        echo "ok   $arguments"
    fi
done <<'CASES'
0||--dry-run
0||--dry-run --interleave --json run.json
0||--json run.json --dry-run
2|timed_test1a: unexpected argument '--bogus'|--dry-run --bogus
2|timed_test1a: option '--dry-run' given twice|--dry-run --dry-run
2|timed_test1a: option '--json' needs a FILE|--dry-run --json
3|timed_test1a: cannot write 'missing/run.json': No such file|--dry-run --json missing/run.json
3|timed_test1a: cannot write 'link.json': a symbolic link|--dry-run --json link.json
CASES

exit $((failures > 0))
