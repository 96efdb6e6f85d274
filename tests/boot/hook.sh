#!/bin/sh
# hook.sh BIN HOOK: what the deploy hook refuses before it changes
# anything, each with one line and status 1, and the lineage that is none
# of ours, which it leaves alone (status 0, silent).
# The programs come from the configuration's "programs" folder (else the
# hook's own), never from the environment.
set -eu
bin=$1
hook=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
cd "$tmp"
mkdir -p live/www nss
mkdir -m 700 state
: >live/www/privkey.pem
: >live/www/fullchain.pem
: >store.db
: >pw
chmod 600 pw
# case CONF-LINES WANT-STATUS WANT-STDERR
case_() {
	printf '%b' "$1" >renew.conf
	chmod 600 renew.conf
	rc=0
	env -i RENEWED_LINEAGE="$tmp/live/www" PATH=/usr/bin:/bin "$hook" -c "$tmp/renew.conf" --state-dir "$tmp/state" >out 2>err || rc=$?
	want=$(printf '%b' "$3")
	if [ "$rc" != "$2" ] || [ "$(cat err)" != "$want" ] || [ -s out ]; then
		echo "hook: config $(printf '%b' "$1" | tr '\n' '|'): status $rc, stderr: $(cat err) stdout: $(cat out); want $2, $want" >&2
		status=1
	fi
}
mkdir -m 755 empty
progs="programs $bin\n"
ok="identity a@r\nnss-dir $tmp/nss\nstore $tmp/store.db\nstore-password-file $tmp/pw\n"
case_ "lineage other\n$ok" 0 ""
case_ "# comment\n\nlineage $tmp/live/www\nfrobnicate 1\n" 1 "zel-renew: $tmp/renew.conf:4: unknown key \"frobnicate\""
case_ "lineage www\nidentity\n" 1 "zel-renew: $tmp/renew.conf:2: \"identity\" has no value"
case_ "identity a@r\nlineage www\n" 1 "zel-renew: $tmp/renew.conf:1: \"identity\" outside a lineage stanza"
case_ "lineage www\n$progs" 1 "zel-renew: $tmp/renew.conf:2: \"programs\" belongs before the first lineage"
case_ "lineage www\nnss-dir $tmp/nss\n" 1 "zel-renew: www: no identity in $tmp/renew.conf"
case_ "lineage www\nidentity a@r\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (a@r): no nss-dir in $tmp/renew.conf"
case_ "lineage www\nidentity ar\nnss-dir $tmp/nss\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (ar): identity is not USER@REALM"
case_ "lineage www\nidentity a@b@r\nnss-dir $tmp/nss\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (a@b@r): identity is not USER@REALM"
case_ "programs $tmp/empty\nlineage www\n$ok" 1 "zel-renew: www (a@r): no program $tmp/empty/zel-load"
case_ "${progs}lineage www\n${ok}token-password-file $tmp/none\n" 1 "zel-renew: www (a@r): cannot read $tmp/none"
case_ "${progs}lineage www\nidentity a@r\nnss-dir $tmp/nss\nstore $tmp/none.db\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (a@r): no key store $tmp/none.db"
chmod 644 pw
case_ "${progs}lineage www\n${ok}" 1 "zel-renew: www (a@r): $tmp/pw: others may read the password"
chmod 600 pw
case_ "${progs}lineage www\n${ok}" 1 "zel-renew: www (a@r): no certificate in $tmp/live/www/fullchain.pem"
# The password's line: a carriage return inside is part of it, one at its
# end is a CRLF file; a NUL or more than 1023 bytes is no password. A
# password that passes gets as far as the certificate.
long=$(printf '%01023d' 0)
pwcase() {
	printf %b "$1" >pw
	case_ "${progs}lineage www\n${ok}" 1 "zel-renew: www (a@r): $2"
}
nocert="no certificate in $tmp/live/www/fullchain.pem"
pwcase 'a\rb\n' "$nocert"
pwcase "${long}\n" "$nocert"
pwcase 'abc\r\n' "store password file $tmp/pw: its line ends in CR"
pwcase "${long}\r\n" "store password file $tmp/pw: its line ends in CR"
pwcase 'a\000b\n' "store password file $tmp/pw: its first line is no password"
pwcase "${long}0\n" "store password file $tmp/pw: its first line is no password"
: >pw

# A configuration or a programs folder that someone else could change
# would let them choose what root runs: refused.
printf 'lineage www\n%b' "$ok" >renew.conf
for m in 620 602; do
	chmod "$m" renew.conf
	rc=0
	env -i RENEWED_LINEAGE="$tmp/live/www" "$hook" -c "$tmp/renew.conf" --state-dir "$tmp/state" 2>err || rc=$?
	[ "$rc" = 1 ] && [ "$(cat err)" = "zel-renew: $tmp/renew.conf: others may change it" ] ||
		{ echo "hook: a configuration of mode $m: $rc $(cat err)" >&2; status=1; }
done
chmod 600 renew.conf
mkdir -m 777 open
cp "$bin/zel-load" "$bin/kvadm" open/
printf 'programs %s/open\nlineage www\n%b' "$tmp" "$ok" >renew.conf
rc=0
env -i RENEWED_LINEAGE="$tmp/live/www" "$hook" -c "$tmp/renew.conf" --state-dir "$tmp/state" 2>err || rc=$?
[ "$rc" = 1 ] && [ "$(cat err)" = "zel-renew: $tmp/open: others may change it" ] ||
	{ echo "hook: a programs folder that anyone may write: $rc $(cat err)" >&2; status=1; }

# The command line: nothing, or -c CONFIG.
for args in "-x" "-c" "-c $tmp/renew.conf extra"; do
	rc=0
	# shellcheck disable=SC2086
	env -i RENEWED_LINEAGE="$tmp/live/www" "$hook" $args 2>err || rc=$?
	[ "$rc" = 1 ] && [ "$(cat err)" = "zel-renew: usage: zel-renew [-c CONFIG] [--state-dir DIR]" ] ||
		{ echo "hook: arguments $args: $rc $(cat err)" >&2; status=1; }
done
rc=0
env -i "$hook" --help >out 2>err || rc=$?
[ "$rc" = 0 ] && [ "$(head -n 1 out)" = "usage: zel-renew [-c CONFIG] [--state-dir DIR]" ] && [ ! -s err ] ||
	{ echo "hook: --help: $rc $(cat out err)" >&2; status=1; }
rc=0
env -i "$hook" -c "$tmp/renew.conf" --state-dir "$tmp/state" 2>err || rc=$?
[ "$rc" = 1 ] && [ "$(cat err)" = "zel-renew: RENEWED_LINEAGE is not set (run me as certbot's deploy hook)" ] ||
	{ echo "hook: without RENEWED_LINEAGE: $rc $(cat err)" >&2; status=1; }
exit "$status"
