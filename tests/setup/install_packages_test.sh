#!/usr/bin/env bash
# Runs tools/install-packages (and the two README commands that call it) against stand-ins for
# dpkg-query, apt-get, sudo, id and cmake that record their calls, on a PATH that holds nothing
# else but a few real basics, so that the machine's own sudo or apt-get can never be reached.
source "$(dirname "$0")/sandbox.sh"

# The stand-ins: dpkg-query (sandbox.sh's), and apt-get, sudo, id and cmake.
stubs="$work/stubs"
mkdir -p "$stubs"
dpkg_query_stub "$stubs/dpkg-query"
for tool in apt-get cmake; do
    printf '#!/usr/bin/env bash\necho "%s $*" >>"$STUB_LOG"\n' "$tool" >"$stubs/$tool"
done
for tool in apt-get cmake; do echo 'exit "${STUB_STATUS:-0}"' >>"$stubs/$tool"; done
printf '#!/usr/bin/env bash\necho "sudo $*" >>"$STUB_LOG"\nexec "$@"\n' >"$stubs/sudo"
printf '#!/usr/bin/env bash\necho "$STUB_UID"\n' >"$stubs/id"
chmod +x "$stubs"/*

benchmark_packages="cmake g++ make nlohmann-json3-dev"
apt="env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600"
failures=0

# run CASE COMMAND UID ABSENT_STUB INSTALLED OPT_OUT EXPECTED_STATUS EXPECTED_CALLS [STDERR_PATTERN]
# apt-get and cmake exit with $stub_status (0 unset).
run() {
    local name=$1 uid=$3 absent=$4 installed=$5 opt_out=$6 want_status=$7
    local want_calls=$8 want_stderr=${9:-}
    local -a command
    read -ra command <<<"$2"
    local bin="$work/bin-$name"
    mkdir -p "$bin"
    for stub in "$stubs"/*; do
        [ "$(basename "$stub")" = "$absent" ] && continue
        ln -sf "$stub" "$bin/"
    done
    : >"$work/log"
    local status=0
    env -i PATH="$bin:$basics" STUB_LOG="$work/log" STUB_UID="$uid" STUB_INSTALLED="$installed" \
        ${opt_out:+"OVEL_NO_INSTALL=$opt_out"} ${stub_status:+"STUB_STATUS=$stub_status"} \
        bash "$root/${command[0]}" "${command[@]:1}" >/dev/null 2>"$work/stderr" || status=$?
    local calls
    calls=$(cat "$work/log")
    if [ "$status" != "$want_status" ] || [ "$calls" != "$want_calls" ] ||
        { [ -n "$want_stderr" ] && ! grep -qE -- "$want_stderr" "$work/stderr"; }; then
        failures=$((failures + 1))
        printf 'FAIL %s: status %s (want %s)\ncalls:\n%s\nwant:\n%s\nstderr:\n%s\n\n' \
            "$name" "$status" "$want_status" "$calls" "$want_calls" "$(cat "$work/stderr")"
    else
        echo "ok   $name"
    fi
}

# Benchmark group as in tools/debian-packages; make and nlohmann-json3-dev are missing below.
some="cmake g++"
run nothing_missing "tools/install-packages benchmark" 0 "" "$benchmark_packages" "" 0 ""
run missing_as_root "tools/install-packages benchmark" 0 sudo "$some" "" 0 \
    "apt-get -o DPkg::Lock::Timeout=600 update
apt-get -o DPkg::Lock::Timeout=600 install -y make nlohmann-json3-dev" \
    "nlohmann-json3-dev +timed_test1a's --json record"
run missing_through_sudo "tools/install-packages benchmark" 1000 "" "$some" "" 0 \
    "sudo $apt update
apt-get -o DPkg::Lock::Timeout=600 update
sudo $apt install -y make nlohmann-json3-dev
apt-get -o DPkg::Lock::Timeout=600 install -y make nlohmann-json3-dev"
# Known to dpkg but not installed: removed with its configuration kept, half installed, purged.
run known_not_installed "tools/install-packages benchmark" 0 sudo \
    "cmake g++:half-installed make:config-files nlohmann-json3-dev:not-installed" \
    "" 0 \
    "apt-get -o DPkg::Lock::Timeout=600 update
apt-get -o DPkg::Lock::Timeout=600 install -y g++ make nlohmann-json3-dev"
run opted_out "tools/install-packages benchmark" 1000 sudo "" 1 0 ""
# 0 installs as unset does; any value but 1 and 0 is refused before anything is run.
run opted_in "tools/install-packages benchmark" 0 sudo "$some" 0 0 \
    "apt-get -o DPkg::Lock::Timeout=600 update
apt-get -o DPkg::Lock::Timeout=600 install -y make nlohmann-json3-dev"
for value in no false 00 yes true " 1"; do
    run "opt_out_value_${value// /_}" "tools/install-packages benchmark" 0 sudo "$some" "$value" 2 \
        "" "OVEL_NO_INSTALL is '$value': set it to 1 to skip"
done
# Neither root nor sudo: one message naming the packages and the command, and nothing is built.
for command in tools/run-benchmark tools/check; do
    run "no_sudo_${command#tools/}" "$command" 1000 sudo "$some" "" 5 "" \
        "apt-get install -y make nlohmann-json3-dev"
done
# Without dpkg nothing can be checked, so every package is named and nothing is run.
run no_dpkg "tools/install-packages benchmark" 0 dpkg-query "" "" 5 "" \
    "apt-get install -y cmake g\+\+ make nlohmann-json3-dev$"
# An apt-get that fails: the packages are named, with the status of a package missing.
stub_status=100 run apt_get_fails "tools/install-packages benchmark" 0 sudo "$some" "" 5 \
    "apt-get -o DPkg::Lock::Timeout=600 update" \
    "apt-get failed; install these packages by hand: make nlohmann-json3-dev$"
# tools/check whose tests fail: status 4, the sanitizer run made all the same.
all_packages=$(awk '$1 == "benchmark" || $1 == "tests" {printf "%s ", $2}' \
    "$root/tools/debian-packages")
stub_status=1 run tests_fail tools/check 0 sudo "$all_packages" "" 4 \
    "cmake --workflow --preset release
cmake --workflow --preset sanitize"

exit $((failures > 0))
