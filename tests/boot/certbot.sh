#!/bin/sh
# certbot.sh BIN SUPPORT
# The deploy hook zel-renew as certbot runs it, against a local ACME server
# (pebble, on loopback only), on an emulated host (SUPPORT/zelhost.sh)
# whose accelerator is a zelemu spool: a first issue, five forced
# renewals, and renewals that must be refused (a store folder others may
# change, and a new pair that would not serve: the lineage's name changed,
# so the host name check of the rehearsal fails). After each good step the
# accelerator holds the new pair: zelemu show says yes for it, and a
# verifying client that trusts pebble's root accepts zelemu serve of it;
# the token holds one Server-Cert, the key store one private key and each
# certificate once. After a refused one, the old certificate, key and
# load all stay. Exit 77 (skipped) without what it needs.
set -eu
bin=$1
support=$2
[ -x "$bin/zel-load" ] && [ -x "$bin/zel-renew" ] || { echo "skipped: needs zel-load and zel-renew"; exit 77; }
"$bin/kvadm" key-import --help 2>&1 | grep -q -- --replace ||
	{ echo "skipped: needs kvadm key-import --replace"; exit 77; }
for p in certbot pebble openssl certutil softhsm2-util python3; do
	command -v "$p" >/dev/null || { echo "skipped: needs $p (scripts/install-deps)"; exit 77; }
done

# certbot takes a hook's first word, split at blanks, as its program:
# neither this folder nor the hook's path may hold one.
case ${TMPDIR:-/tmp} in
*[[:space:]]*) tmp=$(mktemp -d /tmp/zel-certbot.XXXXXX) ;;
*) tmp=$(mktemp -d) ;;
esac
chmod 700 "$tmp"
pebble_pid=""
trap '[ -z "$pebble_pid" ] || kill "$pebble_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() {
	echo "certbot: $*" >&2
	[ ! -f "$tmp/certbot.log" ] || tail -n 20 "$tmp/certbot.log" >&2
	exit 1
}
cd "$tmp"
mkdir etc

# Free loopback ports, chosen by the kernel.
ports=$(python3 -c '
import socket
s = [socket.socket() for _ in range(4)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
set -- $ports
acme=$1 mgmt=$2 http=$3 tlsport=$4

# pebble's own TLS certificate, which certbot trusts through REQUESTS_CA_BUNDLE.
openssl req -x509 -newkey rsa:2048 -nodes -keyout pebble.key -out pebble.pem -days 2 \
	-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost >/dev/null 2>&1
cat >pebble.json <<EOF
{"pebble": {"listenAddress": "127.0.0.1:$acme", "managementListenAddress": "127.0.0.1:$mgmt",
  "certificate": "$tmp/pebble.pem", "privateKey": "$tmp/pebble.key",
  "httpPort": $http, "tlsPort": $tlsport, "ocspResponderURL": "", "externalAccountBindingRequired": false}}
EOF
PEBBLE_VA_ALWAYS_VALID=1 PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 \
	pebble -config pebble.json >pebble.log 2>&1 &
pebble_pid=$!
# Its root is made at start; fetching it also says that pebble is up.
i=0
until python3 - "$mgmt" >root.pem 2>/dev/null <<'EOF'
import ssl, sys, urllib.request
ctx = ssl.create_default_context(cafile="pebble.pem")
sys.stdout.write(urllib.request.urlopen("https://127.0.0.1:%s/roots/0" % sys.argv[1], context=ctx).read().decode())
EOF
do
	i=$((i + 1))
	[ "$i" -lt 100 ] && kill -0 "$pebble_pid" 2>/dev/null || { cat pebble.log >&2; fail "pebble did not start"; }
	sleep 0.1
done

# The identity alice@example: its certificate on a SoftHSM2 token of its
# own, pebble's root in the databases, and a key store with the user.
realm=example user=alice identity=alice@example
printf 'token-pin-1234\n' >token-password
printf 'store-pass-1234\n' >store-password
chmod 600 token-password store-password
mkdir -p nss hsm/tokens
printf 'directories.tokendir = %s/hsm/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$tmp" >hsm/softhsm2.conf
export SOFTHSM2_CONF=$tmp/hsm/softhsm2.conf
softhsm2-util --init-token --free --label "$identity" --so-pin so-1234 --pin token-pin-1234 >/dev/null
certutil -N -d nss --empty-password
modutil -dbdir nss -add softhsm -libfile /usr/lib/softhsm/libsofthsm2.so -force </dev/null >/dev/null
certutil -A -d nss -n "Pebble root" -t C,, -a -i root.pem
export KEYVAULT_STORE=$tmp/keys/keyvault.db KEYVAULT_KDF=scrypt:1024:1:1
mkdir -m 700 keys
"$bin/kvadm" init >/dev/null
"$bin/kvadm" realm-add --default "$realm" >/dev/null
"$bin/kvadm" user-add --password-stdin "$realm" "$user" <store-password >/dev/null

sh "$support/zelhost.sh" "$bin" "$tmp/host"
cp "$bin/zel-renew" "$tmp/host/sbin/zel-renew"
hook=$tmp/host/sbin/zel-renew
device=$tmp/host/device
mkdir -m 700 state
cat >renew.conf <<EOF
state-dir $tmp/state
# test lineage
lineage www
identity $identity
nss-dir $tmp/nss
store $KEYVAULT_STORE
token-password-file $tmp/token-password
store-password-file $tmp/store-password
ca-file $tmp/root.pem
host www.example.test
softhsm2-conf $SOFTHSM2_CONF
spool $device
EOF

export REQUESTS_CA_BUNDLE=$tmp/pebble.pem
# The hook's private folders, and zel-load's, go here and must go away.
mkdir -m 700 hooktmp
export TMPDIR=$tmp/hooktmp
deploy="$hook -c $tmp/renew.conf"
bot() {
	certbot --non-interactive --agree-tos --register-unsafely-without-email \
		--server "https://127.0.0.1:$acme/dir" \
		--config-dir "$tmp/le/config" --work-dir "$tmp/le/work" --logs-dir "$tmp/le/logs" \
		"$@" >>"$tmp/certbot.log" 2>&1
}
live=$tmp/le/config/live/www

# check STEP: the accelerator's newest pair is the lineage's: zelemu show
# says yes for it, and zelemu serve of it, with the lineage's certificate,
# passes a client that trusts pebble's root and checks the host name; the
# store holds one private key.
check() {
	step=$1
	[ -z "$(ls -A hooktmp)" ] || fail "$step: left in TMPDIR: $(ls -A hooktmp)"
	[ -d "$device" ] || fail "$step: nothing was loaded"
	show=$("$bin/zelemu" show "$device" 2>&1) || fail "$step: zelemu show failed: $show"
	newest=$(ls "$device" | grep -- '-17\.bin$' | tail -n 1)
	printf '%s\n' "$show" | grep -q "^key $newest belongs to the first certificate of .*: yes\$" ||
		fail "$step: zelemu show does not say yes for $newest: $show"
	: >serve.out # else the wait below may read the last step's address
	"$bin/zelemu" serve --listen 127.0.0.1:0 --count 1 "$device" >serve.out 2>&1 &
	server=$!
	i=0
	until grep -qs '^listening on ' serve.out; do
		i=$((i + 1))
		[ "$i" -lt 100 ] && kill -0 "$server" 2>/dev/null || fail "$step: zelemu serve did not start"
		sleep 0.1
	done
	addr=$(sed -n 's/^listening on //p' serve.out)
	openssl s_client -connect "$addr" -servername www.example.test -verify_hostname www.example.test \
		-CAfile root.pem -verify_return_error </dev/null >client.out 2>&1 ||
		{ kill "$server" 2>/dev/null; fail "$step: the client refused zelemu serve: $(tail -n 3 client.out)"; }
	wait "$server" || true
	served=$(openssl x509 -in client.out -noout -fingerprint -sha256)
	want=$(openssl x509 -in "$live/cert.pem" -noout -fingerprint -sha256)
	[ "$served" = "$want" ] || fail "$step: served $served, the lineage has $want"
	counts "$step"
}
# counts STEP [FINGERPRINT]: one Server-Cert on the token, the lineage's
# (or the one of FINGERPRINT); one private key in the store, and no
# certificate stored twice.
counts() {
	certutil -L -d nss -h "$identity" -f token-password -n "$identity:Server-Cert" -a >token.pem 2>/dev/null ||
		fail "$1: the token holds no Server-Cert"
	n=$(grep -c 'BEGIN CERTIFICATE' token.pem || true)
	[ "$n" = 1 ] || fail "$1: the token holds $n Server-Cert objects"
	[ "$(openssl x509 -in token.pem -noout -fingerprint -sha256)" = "${2:-$(openssl x509 -in "$live/cert.pem" -noout -fingerprint -sha256)}" ] ||
		fail "$1: the token's Server-Cert is not the lineage's"
	keys=$("$bin/kvadm" list | grep -c ' %type=4 ' || true)
	[ "$keys" = 1 ] || fail "$1: the store holds $keys private keys"
	"$bin/kvadm" list --json >list.json
	twice=$(python3 -c '
import collections, json
doc = json.load(open("list.json"))
seen = collections.Counter(k["sha256"] for r in doc["realms"] for u in r["users"] for k in u["keys"] if "sha256" in k)
print(sum(1 for n in seen.values() if n > 1))')
	[ "$twice" = 0 ] || fail "$1: the store holds $twice certificates more than once"
}

bot certonly --manual --manual-auth-hook true --preferred-challenges http \
	--cert-name www -d www.example.test --deploy-hook "$deploy" || fail "certonly failed"
check issue
first=$(openssl x509 -in "$live/cert.pem" -noout -fingerprint -sha256)

for round in 1 2 3 4 5; do
	bot renew --force-renewal --no-random-sleep-on-renew || fail "renewal $round failed"
	check "renewal $round"
	now=$(openssl x509 -in "$live/cert.pem" -noout -fingerprint -sha256)
	[ "$now" != "$first" ] || fail "renewal $round: the certificate did not change"
	first=$now
done

# refused WHAT WANT CERTBOT-ARGS...: a renewal that the hook refuses with
# its one line, which starts with WANT, after which the token's certificate, the
# key store and the accelerator are as they were, and nothing is left in
# TMPDIR.
refused() {
	what=$1 want=$2
	shift 2
	certutil -L -d nss -h "$identity" -f token-password -n "$identity:Server-Cert" -a >cert.before
	cp "$KEYVAULT_STORE" store.before
	ls -l "$device" >device.before
	: >certbot.log
	# certbot reports the hook's failure; its own status says that the
	# certificate came.
	bot "$@" --deploy-hook "$deploy" || true
	said=$(grep 'zel-renew: ' certbot.log | sed 's/^ *//')
	case $said in
	"$want"*) ;;
	*) fail "$what: the hook did not refuse it with \"$want...\": $said" ;;
	esac
	[ "$(printf '%s\n' "$said" | wc -l)" = 1 ] || fail "$what: more than one line: $said"
	certutil -L -d nss -h "$identity" -f token-password -n "$identity:Server-Cert" -a >cert.after
	cmp -s cert.before cert.after || fail "$what: the token's certificate changed"
	cmp -s store.before "$KEYVAULT_STORE" || fail "$what: the key store changed"
	ls -l "$device" >device.after
	cmp -s device.before device.after || fail "$what: the device was loaded"
	[ -z "$(ls -A hooktmp)" ] || fail "$what: left in TMPDIR: $(ls -A hooktmp)"
}

# A store folder open to the group is refused before anything changes.
chmod 770 keys
refused "a store folder others may change" "zel-renew: www (alice@example): $tmp/keys: others may change it" \
	renew --force-renewal --no-random-sleep-on-renew
chmod 700 keys

# The lineage now names another host, which the rehearsal's host check
# refuses.
refused "another host" \
	"zel-renew: www (alice@example): the new pair failed its rehearsal: zel-load: rehearsal: TLS handshake with zelemu serve, trusting $tmp/root.pem, host name www.example.test: " \
	certonly --manual --manual-auth-hook true --preferred-challenges http --cert-name www -d other.example.test
counts "after the refused renewals" "$first"
[ -z "$(ls -A state/work | grep -vx zel-load-spool)" ] && [ -z "$(ls -A state/journal | grep -v '\.lock$')" ] ||
	fail "left in the state folder: $(ls -AR state)"
echo "certbot: issue, five renewals and two refused renewals all as expected"
