#!/bin/sh
# verify.sh UNIT SBINDIR: systemd-analyze verify accepts the unit, as the
# instance alice@example. The program it starts need not be installed
# here: the copy names an executable of this folder in its place, and man
# pages are not looked up. Exit 77 (skipped) without systemd-analyze.
set -eu
command -v systemd-analyze >/dev/null || { echo "skipped: needs systemd-analyze (package systemd)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#!/bin/sh\n' >"$tmp/zel-load"
chmod 755 "$tmp/zel-load"
# The unit names the zel-load of the build's install folder SBINDIR.
# Quoted, as systemd takes a path with a blank (TMPDIR may hold one).
sbindir=$2
sed "s|^ExecStart=$sbindir/zel-load |ExecStart=\"$tmp/zel-load\" |" "$1" >"$tmp/zel-load@alice@example.service"
grep -qF "ExecStart=\"$tmp/zel-load\" " "$tmp/zel-load@alice@example.service" || { echo "verify: no ExecStart=$sbindir/zel-load" >&2; exit 1; }
grep -qx 'StateDirectory=zel' "$1" && grep -qx 'StateDirectoryMode=0700' "$1" ||
	{ echo "verify: no StateDirectory=zel of mode 0700" >&2; exit 1; }
out=$(systemd-analyze verify --man=no "$tmp/zel-load@alice@example.service" 2>&1) || { echo "$out" >&2; exit 1; }
[ -z "$out" ] || { echo "$out" >&2; exit 1; }
