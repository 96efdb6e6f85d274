#!/bin/sh
# hook.sh BIN HOOK: what the deploy hook refuses before it changes
# anything, each with one line and status 1, and the lineage that is none
# of ours, which it leaves alone (status 0, silent).
set -eu
bin=$1
hook=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
cd "$tmp"
mkdir -p live/www nss
: >live/www/privkey.pem
: >live/www/fullchain.pem
: >store.db
: >pw
# case CONF-LINES WANT-STATUS WANT-STDERR
case_() {
	printf '%b' "$1" >renew.conf
	rc=0
	env -i ZEL_RENEW_CONF="$tmp/renew.conf" RENEWED_LINEAGE="$tmp/live/www" ZEL_RENEW_PATH="$bin:/usr/bin:/bin" \
		sh "$hook" >out 2>err || rc=$?
	want=$(printf '%b' "$3")
	if [ "$rc" != "$2" ] || [ "$(cat err)" != "$want" ] || [ -s out ]; then
		echo "hook: config $(printf '%b' "$1" | tr '\n' '|'): status $rc, stderr: $(cat err) stdout: $(cat out); want $2, $want" >&2
		status=1
	fi
}
ok="identity a@r\nnss-dir $tmp/nss\nstore $tmp/store.db\nstore-password-file $tmp/pw\n"
case_ "lineage other\n$ok" 0 ""
case_ "# comment\n\nlineage $tmp/live/www\nfrobnicate 1\n" 1 "zel-renew: $tmp/renew.conf:4: unknown key \"frobnicate\""
case_ "lineage www\nidentity\n" 1 "zel-renew: $tmp/renew.conf:2: \"identity\" has no value"
case_ "lineage www\nnss-dir $tmp/nss\n" 1 "zel-renew: www: no identity in $tmp/renew.conf"
case_ "lineage www\nidentity a@r\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (a@r): no nss-dir in $tmp/renew.conf"
case_ "lineage www\nidentity ar\nnss-dir $tmp/nss\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (ar): identity is not USER@REALM"
case_ "lineage www\nidentity a@b@r\nnss-dir $tmp/nss\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (a@b@r): identity is not USER@REALM"
case_ "lineage www\n${ok}token-password-file $tmp/none\n" 1 "zel-renew: www (a@r): cannot read $tmp/none"
case_ "lineage www\nidentity a@r\nnss-dir $tmp/nss\nstore $tmp/none.db\nstore-password-file $tmp/pw\n" 1 "zel-renew: www (a@r): no key store $tmp/none.db"
case_ "lineage www\n${ok}" 1 "zel-renew: www (a@r): no certificate in $tmp/live/www/fullchain.pem"
rc=0
env -i ZEL_RENEW_CONF="$tmp/renew.conf" sh "$hook" 2>err || rc=$?
[ "$rc" = 1 ] && [ "$(cat err)" = "zel-renew: RENEWED_LINEAGE is not set (run me as certbot's deploy hook)" ] ||
	{ echo "hook: without RENEWED_LINEAGE: $rc $(cat err)" >&2; status=1; }
exit "$status"
