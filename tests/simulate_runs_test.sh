#!/usr/bin/env bash
# Usage: simulate_runs_test.sh SIMULATE_RUNS
# The simulation of rounds in fresh processes: an offset of each process's exponent, which one
# process's rounds cannot see, is held by the program's runs and the intervals over processes once
# each round has a process of its own; wild rounds pull the mean of the processes' slopes and barely move their
# median; and options it cannot use are refused. The runs are seeded, so the figures repeat.
sim=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# field LINE-START N: the Nth comma-separated field (1: coverage, 2: bias, 3: runs settled) of an
# interval's line.
field() { sed -n "s/^$1: //p" | cut -d, -f"$2" | tr -d ' %+'; }
holds() { awk "BEGIN { exit !($1) }"; }

# The program's own runs, a fresh process to a round, hold what a process's offset does; three
# rounds to a process, counted as if independent, do not.
program=$("$sim" --runs 60 --tilt 0.004 | sed -n 's/^stopped: coverage \([0-9.]*\)%.*/\1/p')
holds "$program >= 90" || fail "the program's runs should cover: $program%"
three=$(field "today's (rounds)" 1 <<<"$("$sim" --runs 60 --tilt 0.004 --per-process 3)")
holds "$three < 90" || fail "three rounds to a process should miss their offsets: $three%"
fresh=$("$sim" --runs 60 --tilt 0.004 --per-process 1)
t=$(field "t over processes" 1 <<<"$fresh")
boot=$(field "bootstrap of processes" 1 <<<"$fresh")
holds "$t >= 90 && $boot >= 90" || fail "fresh processes should cover: t $t%, bootstrap $boot%"

# Without an offset, intervals as wide as their spread allows: most quiet runs settle.
plain=$("$sim" --runs 60 --per-process 1)
for name in "t over processes" "bootstrap of processes"; do
    settled=$(field "$name" 3 <<<"$plain" | cut -d';' -f1)
    holds "$settled >= 30" || fail "$name: $settled of 60 runs settled"
done

wild=$("$sim" --runs 60 --wild 0.3 --per-process 1)
t_bias=$(field "t over processes" 2 <<<"$wild")
boot_bias=$(field "bootstrap of processes" 2 <<<"$wild")
holds "$t_bias > 0.007 && $boot_bias < $t_bias / 2" ||
    fail "wild rounds: bias of the mean $t_bias, of the median $boot_bias"

# One run on a loaded machine (seed 2) has no quiet runs to describe, and says so.
"$sim" --runs 1 --seed 2 --per-process 1 | grep -q "; quiet none$" ||
    fail "a run on a loaded machine: no line that says it had no quiet runs"

for arguments in "--per-process 0" "--per-process 2 --least-processes 1" \
    "--per-process 2 --least-processes 6 --most-processes 5" "--wild 1.5" "--least-processes 3" "--least-processes"; do
    # shellcheck disable=SC2086
    "$sim" $arguments >/dev/null 2>&1
    status=$?
    [ "$status" -eq 2 ] || fail "$arguments: status $status, not 2"
done

[ "$failures" -eq 0 ] && echo "simulate_runs: all checks passed"
[ "$failures" -eq 0 ]
