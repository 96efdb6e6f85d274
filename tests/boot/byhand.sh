#!/bin/sh
# byhand.sh BIN SUPPORT PAGE
# kvadm(8)'s "By hand" recipe run as the page writes it: every line of its
# example blocks, in order, on a copy of /etc/zel/alice@example, with
# kvadm and zel-load the built ones (the store and the emulated host
# given by wrappers of those names). Afterwards the token holds one
# Server-Cert, the new one, the store's key is its pair, and the
# accelerator holds it. Exit 77 (skipped) without what it needs.
set -eu
bin=$(cd "$1" && pwd)
support=$2
page=$3
for p in openssl certutil modutil softhsm2-util; do
	command -v "$p" >/dev/null || { echo "skipped: needs $p (scripts/install-deps)"; exit 77; }
done
tmp=$(mktemp -d)
chmod 700 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() {
	echo "byhand: $*" >&2
	exit 1
}
. "$(dirname "$0")/renewhost.sh"
mkpair new
# /etc/zel/alice@example as the page has it.
etc=$tmp/etc/zel/$identity
mkdir -p "$etc"
mv "$tmp/nss" "$etc/nss"
sed -i "s|$tmp/nss|$etc/nss|" "$tmp/renew.conf"
cp "$tmp/etc/token-password" "$tmp/etc/store-password" "$etc/"
cp "$tmp/live/new/privkey.pem" "$etc/new.key"
cp "$tmp/live/new/fullchain.pem" "$etc/new.pem"
mkdir "$tmp/wrap"
printf '#!/bin/sh\nexec "%s" -s "%s" "$@"\n' "$bin/kvadm" "$KEYVAULT_STORE" >"$tmp/wrap/kvadm"
printf '#!/bin/sh\nexec "%s" --store "%s" --ca-file "%s" --state-dir "%s" --spool "%s" "$@"\n' \
	"$tmp/host/sbin/zel-load" "$KEYVAULT_STORE" "$tmp/ca.pem" "$tmp/state" "$tmp/host/device" >"$tmp/wrap/zel-load"
chmod 755 "$tmp/wrap/kvadm" "$tmp/wrap/zel-load"

# The section's example lines, as a reader types them: groff's \- is -.
sed -n '/^\.SS By hand/,/^\.SS /p' "$page" | sed -n '/^\.nf/,/^\.fi/p' | grep -v '^\.[nf][fi]$' |
	sed 's/\\-/-/g; s|/etc/zel/|'"$etc/../"'|' >"$tmp/recipe"
[ "$(grep -c . "$tmp/recipe")" -ge 7 ] || fail "the recipe has $(grep -c . "$tmp/recipe") lines: $(cat "$tmp/recipe")"
grep -q -- '-h alice@example -f ../token-password' "$tmp/recipe" || fail "certutil is not given the token and its password"
(PATH=$tmp/wrap:$PATH && export PATH && set -e && . "$tmp/recipe") >"$tmp/out" 2>&1 ||
	fail "the recipe failed: $(tail -n 3 "$tmp/out")"
grep -q "^load: privpush .*: ok$" "$tmp/out" || fail "zel-load did not load: $(tail -n 3 "$tmp/out")"
[ -s "$etc/old.pem" ] || fail "old.pem is empty"
[ "$(openssl x509 -in "$etc/old.pem" -noout -fingerprint -sha256)" = "$(openssl x509 -in "$tmp/live/old/cert.pem" -noout -fingerprint -sha256)" ] ||
	fail "old.pem is not the old certificate"
(cd "$etc/nss" && certutil -L -d . -h "$identity" -f ../token-password -n "$identity:Server-Cert" -a) >"$tmp/token.pem"
[ "$(grep -c 'BEGIN CERTIFICATE' "$tmp/token.pem")" = 1 ] || fail "the token holds $(grep -c 'BEGIN CERTIFICATE' "$tmp/token.pem") Server-Cert objects"
want=$(openssl x509 -in "$tmp/live/new/cert.pem" -noout -fingerprint -sha256)
[ "$(openssl x509 -in "$tmp/token.pem" -noout -fingerprint -sha256)" = "$want" ] || fail "the token does not hold the new certificate"
"$bin/zelemu" show "$tmp/host/device" | tail -n 1 | grep -q ': yes$' || fail "the accelerator does not hold a pair"
echo "byhand: kvadm(8)'s recipe renews and loads alice@example as it is written"
