#!/bin/sh
# refusals.sh BIN SUPPORT
# Renewals that zel-renew must refuse before it changes anything: a wrong
# token password, a wrong store password, a key of another certificate,
# a certificate that has ended, an NSS folder that others can write (with
# a module planted in its pkcs11.txt). Each ends with one line and status
# 1; the token, the key store and the accelerator are as they were, the
# planted module never ran, and the state folder keeps nothing but the
# lock. Exit 77 (skipped) without what it needs.
set -eu
bin=$1
support=$2
for p in openssl certutil modutil softhsm2-util cc; do
	command -v "$p" >/dev/null || { echo "skipped: needs $p (scripts/install-deps)"; exit 77; }
done
[ -x "$bin/zel-renew" ] || { echo "skipped: needs zel-renew"; exit 77; }
tmp=$(mktemp -d)
chmod 700 "$tmp"
trap 'rm -rf "$tmp"' EXIT
status=0
. "$(dirname "$0")/renewhost.sh"
mkpair new
mkpair other
mkpair ended -1
mkdir -p "$tmp/live/www"

# A module that says it was loaded: whoever could plant it runs code as root.
cat >"$tmp/planted.c" <<EOF2
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void)
{
	int fd = open("$tmp/planted-ran", O_WRONLY | O_CREAT, 0600);
	if (fd >= 0)
		close(fd);
}
EOF2
cc -shared -fPIC -o "$tmp/planted.so" "$tmp/planted.c"

# The token's files are compared byte for byte, and no login may come
# between the two looks: SoftHSM2 rewrites them at every login.
snapshot() {
	cp "$KEYVAULT_STORE" "$tmp/store.$1"
	ls -l "$tmp/host/device" >"$tmp/device.$1"
	sha256sum "$tmp"/hsm/tokens/*/* | sed "s|$tmp/||" >"$tmp/tokenfiles.$1"
}
oldprint=$(openssl x509 -in "$tmp/live/old/cert.pem" -noout -fingerprint -sha256)
# plant HOW: the planted module in the NSS folder's module list, which
# HOW (folder, file or none) leaves others able to change.
plant() {
	cp -p "$tmp/nss/pkcs11.txt" "$tmp/pkcs11.saved"
	printf 'library=%s\nname=planted\n' "$tmp/planted.so" >>"$tmp/nss/pkcs11.txt"
	case $1 in
	folder) chmod 777 "$tmp/nss" ;;
	file) chmod 666 "$tmp/nss/pkcs11.txt" ;;
	esac
}
unplant() {
	chmod 755 "$tmp/nss"
	cp -p "$tmp/pkcs11.saved" "$tmp/nss/pkcs11.txt"
	chmod 600 "$tmp/nss/pkcs11.txt"
}
# row WHAT KEY-OF CHAIN-OF WANT-LINE [PLANT]: the lineage holds KEY-OF's
# key and CHAIN-OF's chain.
row() {
	what=$1
	cp "$tmp/live/$2/privkey.pem" "$tmp/live/www/privkey.pem"
	cp "$tmp/live/$3/fullchain.pem" "$tmp/live/www/fullchain.pem"
	[ -z "${5:-}" ] || plant "$5"
	snapshot before
	rc=0
	renew www >"$tmp/out" 2>"$tmp/err" || rc=$?
	snapshot after
	[ -z "${5:-}" ] || unplant
	bad=""
	[ "$rc" = 1 ] || bad="status $rc"
	[ "$(cat "$tmp/err")" = "$4" ] || bad="$bad; said: $(cat "$tmp/err"); want: $4"
	[ ! -s "$tmp/out" ] || bad="$bad; printed $(cat "$tmp/out")"
	cmp -s "$tmp/tokenfiles.before" "$tmp/tokenfiles.after" || bad="$bad; the token's files changed"
	cmp -s "$tmp/store.before" "$tmp/store.after" || bad="$bad; the key store changed"
	cmp -s "$tmp/device.before" "$tmp/device.after" || bad="$bad; the accelerator was loaded"
	[ ! -e "$tmp/planted-ran" ] || bad="$bad; the planted module ran"
	[ -z "$(ls -A "$tmp/state/work" | grep -vx zel-load-spool)" ] || bad="$bad; left in work/"
	[ -z "$(ls -A "$tmp/state/journal" | grep -v '\.lock$')" ] || bad="$bad; left in journal/"
	token_cert >"$tmp/token.pem" || true
	[ "$(grep -c 'BEGIN CERTIFICATE' "$tmp/token.pem")" = 1 ] &&
		[ "$(openssl x509 -in "$tmp/token.pem" -noout -fingerprint -sha256)" = "$oldprint" ] ||
		bad="$bad; the token no longer holds the old certificate alone"
	[ -z "$bad" ] || { echo "refusals: $what: $bad" >&2; status=1; }
}
where="zel-renew: www ($identity)"
# A wrong password: the configuration names another file.
wrongpw() {
	printf '%s\n' "$2" >"$tmp/etc/wrong-$1"
	chmod 600 "$tmp/etc/wrong-$1"
	cp "$tmp/renew.conf" "$tmp/renew.conf.saved"
	sed -i "s|$tmp/etc/$1|$tmp/etc/wrong-$1|" "$tmp/renew.conf"
}
wrongpw token-password wrong-pin-9999
row "a wrong token password" new new "$where: the token refused the password of $tmp/etc/wrong-token-password; nothing changed"
cp "$tmp/renew.conf.saved" "$tmp/renew.conf"
wrongpw store-password wrong-pass-9999
row "a wrong store password" new new \
	"$where: the key store refused the password of $tmp/etc/wrong-store-password: kvadm: wrong password for \"$user\" in realm 1 \"$realm\"; nothing changed"
cp "$tmp/renew.conf.saved" "$tmp/renew.conf"
row "a key of another certificate" other new \
	"$where: the key of $tmp/live/www/privkey.pem does not belong to the certificate of $tmp/live/www/fullchain.pem"
row "a certificate that has ended" ended ended "$where: the certificate of $tmp/live/www/fullchain.pem has ended"
row "an NSS folder others can write" new new "$where: $tmp/nss: others may change it" folder
row "a module list others can write" new new "$where: $tmp/nss/pkcs11.txt: others may change it" file
row "a module zel-renew cannot take back" new new \
	"$where: $tmp/nss/pkcs11.txt: the module $tmp/planted.so keeps a token whose files a renewal cannot take back; renew by hand (kvadm(8))" none
# A real load that fails (its spool cannot be made) after the token and
# the store changed: both go back, the old pair's load is tried again,
# and the line says what the accelerator may hold and what to run.
cp "$tmp/renew.conf" "$tmp/renew.conf.saved"
sed -i "s|^spool .*|spool $tmp/none/spool|" "$tmp/renew.conf"
cp "$tmp/live/new/privkey.pem" "$tmp/live/new/fullchain.pem" "$tmp/live/www/"
snapshot before
rc=0
renew www >"$tmp/out" 2>"$tmp/err" || rc=$?
snapshot after
cp "$tmp/renew.conf.saved" "$tmp/renew.conf"
said=$(cat "$tmp/err")
tail="; the old certificate and key are back, but loading them failed the same way: the accelerator may hold a mismatched pair; run systemctl restart zel-load@$identity"
case $said in
"$where: the load failed: zel-load: load: chainpush "*"$tail") ;;
*) echo "refusals: a failed load: said: $said" >&2; status=1 ;;
esac
# The old pair's load logged into the token, which rewrites its own
# record (token.object, generation): the objects are compared.
objects() { grep -v -e '/token\.object$' -e '/generation$' "$1"; }
objects "$tmp/tokenfiles.before" >"$tmp/objects.before"
objects "$tmp/tokenfiles.after" >"$tmp/objects.after"
[ "$rc" = 1 ] && cmp -s "$tmp/objects.before" "$tmp/objects.after" && cmp -s "$tmp/store.before" "$tmp/store.after" &&
	cmp -s "$tmp/device.before" "$tmp/device.after" ||
	{ echo "refusals: a failed load: status $rc, or the token, store or accelerator changed" >&2; status=1; }
token_cert >"$tmp/token.pem" || true
[ "$(openssl x509 -in "$tmp/token.pem" -noout -fingerprint -sha256)" = "$oldprint" ] ||
	{ echo "refusals: a failed load: the token does not hold the old certificate" >&2; status=1; }
# A journal that cannot be read: the boot's zel-load says where it is,
# loads nothing and keeps it.
mkdir -m 700 "$tmp/state/journal/$identity"
printf 'garbage\n' >"$tmp/state/journal/$identity/intent.json"
ls -l "$tmp/host/device" >"$tmp/device.before"
rc=0
bootload || rc=$?
ls -l "$tmp/host/device" >"$tmp/device.after"
want="zel-load: recovery: $identity: intent.json: not a journal of this program; nothing else was done, and the journal stays in $tmp/state/journal/$identity (zel-renew(8), RECOVERY)"
[ "$rc" = 1 ] && [ "$(cat "$tmp/boot.err")" = "$want" ] && [ -f "$tmp/state/journal/$identity/intent.json" ] &&
	cmp -s "$tmp/device.before" "$tmp/device.after" ||
	{ echo "refusals: a journal that cannot be read: status $rc, said: $(cat "$tmp/boot.err")" >&2; status=1; }
[ "$status" = 0 ] && echo "refusals: every refusal left the token, the store and the accelerator as they were"
exit "$status"
