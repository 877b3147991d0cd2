#!/usr/bin/env bash
# tools/run-benchmark --runs 2 DIR draws the runs and their summary into DIR/summary.png and says
# where; where Matplotlib cannot be imported it names the Debian package that draws it and still
# succeeds; on a machine with only the build's packages, without SciPy, it installs nothing and
# summarizes. Runs from a copy of the tools against stand-ins for cmake, the package tools and the
# built program, beside the built summarize_runs ($1); the program's stand-in writes the tools'
# fixture record of a real run, dated by its run number so that summarize-runs takes the runs as
# runs of their own.
source "$(dirname "$0")/sandbox.sh"

repo="$work/repo"
mkdir -p "$repo/tools" "$repo/build/benchmark/bench" "$work/stubs" "$work/caller" \
    "$work/no-matplotlib/matplotlib" "$work/no-scipy/scipy"
cp -r "$root/tools/run-benchmark" "$root/tools/install-packages" "$root/tools/debian-packages" \
    "$root/tools/summarize-runs" "$root/tools/plot-run" "$root/tools/ovel_tools" "$repo/tools/"
printf '#!/usr/bin/env bash\n' >"$work/stubs/cmake"
cat >"$repo/build/benchmark/bench/timed_test1a" <<STUB
#!/usr/bin/env bash
[ "\$1" = --dry-run ] && exit 0  # the arguments are fine
[ "\$1" = --json ] || exit 2
run=\$(( \$(cat "$work/count" 2>/dev/null || echo 0) + 1 ))
echo "\$run" >"$work/count"
/usr/bin/python3 -c 'import json, sys
run = json.load(open(sys.argv[1]))
run["context"]["date"] = "2026-12-14T16:3%s:00+00:00" % sys.argv[2]
json.dump(run, open(sys.argv[3], "w"))' "$root/tools/tests/fixtures/program_run.json" "\$run" "\$2"
echo "table of \$2"
STUB
# Shadow Debian's Matplotlib and SciPy, as if they were not installed; apt-get's stand-in logs what
# it is asked. The machine is one on which only the build's packages are installed, and the
# script runs as root.
for module in matplotlib scipy; do
    echo "raise ModuleNotFoundError('No module named $module', name='$module')" \
        >"$work/no-$module/$module/__init__.py"
done
dpkg_query_stub "$work/stubs/dpkg-query"
cat >"$work/stubs/apt-get" <<STUB
#!/usr/bin/env bash
echo "apt-get \$*" >>"$work/apt.log"
STUB
printf '#!/usr/bin/env bash\necho 0\n' >"$work/stubs/id"
chmod +x "$work/stubs/"* "$repo/build/benchmark/bench/timed_test1a"
cp "$1" "$repo/build/benchmark/bench/summarize_runs"

failures=0
fail() {
    failures=$((failures + 1))
    printf 'FAIL %s: %s\nstatus %s\nstderr:\n%s\n\n' "$1" "$2" "$status" "$(cat "$work/stderr")"
}

# run [NAME=VALUE...] -- ARGUMENT...: tools/run-benchmark ARGUMENT... from the caller's folder,
# with OVEL_NO_INSTALL=1 unless a NAME=VALUE says otherwise.
run() {
    local environment=()
    while [ "$1" != -- ]; do environment+=("$1") && shift; done
    shift
    rm -f "$work/count"
    status=0
    (cd "$work/caller" && env -i PATH="$work/stubs:$basics" OVEL_NO_INSTALL=1 \
        MPLCONFIGDIR="$work/matplotlib" "${environment[@]}" \
        bash ../repo/tools/run-benchmark "$@" >"$work/stdout" 2>"$work/stderr") || status=$?
}

closing="tools/run-benchmark: 2 runs in out, summarized in out/summary.txt and out/summary.json"
run -- --runs 2 out
if [ "$status" != 0 ] || [ "$(tail -n 1 "$work/stderr")" != "$closing" ]; then
    fail drawn "want status 0 and the closing line: $closing"
elif ! grep -qx "tools/run-benchmark: the runs and their summary are drawn in out/summary.png" \
    "$work/stderr"; then
    fail drawn "want the line that says where summary.png is"
elif [ "$(head -c 8 "$work/caller/out/summary.png" | od -An -tx1 | tr -d ' \n')" != \
    89504e470d0a1a0a ]; then
    fail drawn "want out/summary.png, a PNG"
else
    echo "ok   drawn"
fi

closing="tools/run-benchmark: 2 runs in bare, summarized in bare/summary.txt and bare/summary.json"
run PYTHONPATH="$work/no-matplotlib" -- --runs 2 bare
if [ "$status" != 0 ] || [ "$(tail -n 1 "$work/stderr")" != "$closing" ]; then
    fail without_matplotlib "want status 0 and the closing line: $closing"
elif ! grep -qx "tools/run-benchmark: no bare/summary.png: Debian's python3-matplotlib draws it" \
    "$work/stderr"; then
    fail without_matplotlib "want the line that names python3-matplotlib"
elif [ -e "$work/caller/bare/summary.png" ] || [ ! -s "$work/caller/bare/summary.json" ]; then
    fail without_matplotlib "want the summary and no summary.png"
else
    echo "ok   without_matplotlib"
fi

# A machine with the build's packages alone, without SciPy: the command installs nothing, and the
# summary, which needs no Python, is made.
closing="tools/run-benchmark: 3 runs in fresh, summarized in fresh/summary.txt and"
closing+=" fresh/summary.json"
run OVEL_NO_INSTALL= STUB_INSTALLED="cmake g++ make nlohmann-json3-dev" \
    PYTHONPATH="$work/no-scipy" -- --runs 3 fresh --interleave
if [ "$status" != 0 ] || [ "$(tail -n 1 "$work/stderr")" != "$closing" ]; then
    fail without_scipy "want status 0 and the closing line: $closing"
elif [ -e "$work/apt.log" ]; then
    fail without_scipy "want nothing installed, not: $(cat "$work/apt.log")"
elif ! grep -q "ms per pass" "$work/caller/fresh/summary.txt"; then
    fail without_scipy "want the summary's table in fresh/summary.txt"
else
    echo "ok   without_scipy"
fi

exit $((failures > 0))
