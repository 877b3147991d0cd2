#!/usr/bin/env bash
# The program and four busy loops share CPUs 0 and 1: two loops per core beside it.
uptime > busy.uptime
pids=()
for i in 1 2 3 4; do taskset -c 0,1 bash -c 'while :; do :; done' & pids+=($!); done
echo "loops: ${pids[*]}" >> busy.uptime
sleep 5; uptime >> busy.uptime
taskset -c 0,1 /work/wt-eco/build/benchmark/bench/timed_test1a --interleave --rounds 7 --json /work/eco-runs/busy.json > busy.txt 2> busy.err
uptime >> busy.uptime
kill "${pids[@]}"
echo done >> busy.uptime
