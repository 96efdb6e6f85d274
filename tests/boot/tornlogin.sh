#!/bin/sh
# tornlogin.sh BIN SUPPORT
# A renewal killed in its real load, just as the load's login has left
# the token's token.object empty: SoftHSM2 truncates the file and writes
# it again at every login, so a kill in between loses it. The next boot's
# zel-load finishes the renewal from the rehearsed copies and loads the
# new pair: one Server-Cert, the new certificate, the store's key its pair.
# Exit 77 (skipped) without what it needs.
set -eu
bin=$1
support=$2
for p in openssl certutil modutil softhsm2-util; do
	command -v "$p" >/dev/null || { echo "skipped: needs $p (scripts/install-deps)"; exit 77; }
done
[ -x "$bin/zel-renew" ] || { echo "skipped: needs zel-renew"; exit 77; }
tmp=$(mktemp -d)
chmod 700 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() {
	echo "tornlogin: $*" >&2
	exit 1
}
. "$(dirname "$0")/renewhost.sh"
mkpair new
mkdir -p "$tmp/live/www"
cp "$tmp/live/new/privkey.pem" "$tmp/live/new/fullchain.pem" "$tmp/live/www/"

# zel-load beside zel-renew: the rehearsal as it is; the real load
# empties token.object as a login cut short would, and the renewal dies.
mv "$tmp/host/sbin/zel-load" "$tmp/host/sbin/zel-load.real"
cat >"$tmp/host/sbin/zel-load" <<EOF2
#!/bin/sh
case " \$* " in
*" --rehearse-only "*) exec "$tmp/host/sbin/zel-load.real" "\$@" ;;
esac
for f in "$tmp"/hsm/tokens/*/token.object; do : >"\$f"; done
kill -KILL \$PPID
exit 1
EOF2
chmod 755 "$tmp/host/sbin/zel-load"
renew www >/dev/null 2>"$tmp/renew.err" && fail "the renewal was not stopped"
for f in "$tmp"/hsm/tokens/*/token.object; do
	[ ! -s "$f" ] || fail "the real load did not empty $f"
done
mv "$tmp/host/sbin/zel-load.real" "$tmp/host/sbin/zel-load"

bootload || fail "zel-load at boot failed: $(cat "$tmp/boot.err")"
want="zel-load: recovery: $identity: a renewal cut short after its new pair passed the rehearsal was finished; the new certificate and key are in place"
[ "$(cat "$tmp/boot.err")" = "$want" ] || fail "zel-load said: $(cat "$tmp/boot.err")"
token_cert >"$tmp/token.pem" || fail "the token holds no Server-Cert"
[ "$(grep -c 'BEGIN CERTIFICATE' "$tmp/token.pem")" = 1 ] || fail "the token holds more than one Server-Cert"
have=$(openssl x509 -in "$tmp/token.pem" -noout -fingerprint -sha256)
[ "$have" = "$(openssl x509 -in "$tmp/live/new/cert.pem" -noout -fingerprint -sha256)" ] ||
	fail "the token holds $have, not the new certificate"
"$bin/kvadm" verify --password-stdin "$realm" "$user" "$tmp/token.pem" <"$tmp/etc/store-password" >"$tmp/verify.out" 2>&1 ||
	fail "the store's key is not the token's certificate's: $(tail -n 1 "$tmp/verify.out")"
"$bin/zelemu" show "$tmp/host/device" >"$tmp/show.out" 2>&1 || true
case $(tail -n 1 "$tmp/show.out") in
"key "*": yes") ;;
*) fail "zelemu show of the accelerator: $(tail -n 1 "$tmp/show.out")" ;;
esac
echo "tornlogin: a renewal killed in its load's login was finished at boot from the rehearsed copies"
