# Sourced by the set-up tests: `root`, the source tree; `work`, a folder removed on exit; and
# `basics`, a folder of links to the few real tools the scripts under test may use, to put on a
# PATH beside the stand-ins so that the machine's own sudo, apt-get or cmake can never be reached.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

basics="$work/basics"
mkdir -p "$basics"
for tool in bash env dirname cat mkdir mv rm; do ln -s "$(command -v "$tool")" "$basics/$tool"; done

# dpkg_query_stub FILE: writes to FILE a stand-in for dpkg-query that knows exactly the packages
# listed in $STUB_INSTALLED, each as PACKAGE (installed) or PACKAGE:STATE (known in that state:
# removed with its configuration files kept, say), and reports that state as
# `dpkg-query -W -f='${db:Status-Status}'` does.
dpkg_query_stub() {
    cat >"$1" <<'STUB'
#!/usr/bin/env bash
for known in $STUB_INSTALLED; do
    [ "${known%%:*}" = "${!#}" ] || continue
    [ "$known" = "${!#}" ] && printf installed || printf %s "${known#*:}"
    exit 0
done
exit 1
STUB
    chmod +x "$1"
}
