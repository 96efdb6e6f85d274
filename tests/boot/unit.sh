#!/bin/sh
# unit.sh BIN UNIT SUPPORT SBINDIR
# The boot unit's command line run as systemd runs it for the instance
# alice@example: its WorkingDirectory, its credentials copied into a
# private $CREDENTIALS_DIRECTORY (0400 files), an environment with no
# password, a private /tmp, and the real zel-load of an emulated host
# (SUPPORT/zelhost.sh), whose accelerator is a zelemu spool. A good pair
# loads; then a renewal that went wrong (the token holds a new
# certificate, the store still the old key) is refused in one line and
# what the accelerator holds stays. Exit 77 (skipped) without zel-load.
set -eu
bin=$1
unit=$2
support=$3
sbindir=$4
[ -x "$bin/zel-load" ] || { echo "skipped: needs zel-load"; exit 77; }
# ExecStart= is split at blanks below, as systemd splits it: the folder
# that stands in for /usr/sbin must have none, wherever TMPDIR is.
case ${TMPDIR:-/tmp} in
*[[:space:]]*) tmp=$(mktemp -d /tmp/zel-unit.XXXXXX) ;;
*) tmp=$(mktemp -d) ;;
esac
chmod 700 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() {
	echo "unit: $*" >&2
	exit 1
}
cd "$tmp"
identity=alice@example

# The unit's lines for the instance, with the package's folders moved into
# this one: /etc/zel -> $tmp/etc/zel, SBINDIR -> the host's, and the
# state folder of StateDirectory= -> $tmp/state.
sh "$support/zelhost.sh" "$bin" "$tmp/host"
device=$tmp/host/device
inst() {
	sed -n "s/^$1=//p" "$unit" | sed "s|%i|$identity|g; s|/etc/zel/|$tmp/etc/zel/|g; s|$sbindir/|$tmp/host/sbin/|g"
}
workdir=$(inst WorkingDirectory)
exec_start=$(inst ExecStart)
[ "$(inst Type)" = oneshot ] || fail "Type is not oneshot"
[ "$(inst RemainAfterExit)" = yes ] || fail "RemainAfterExit is not yes"
grep -Eiq '^(Environment|ExecStart|ExecStartPre)=.*(pass|-P)' "$unit" && fail "a password on a unit line"

# Certificates: a CA, the server certificate and key, and a second
# certificate with its own key (the renewal).
cat >ext.cnf <<'EOF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign
[srv]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:www.example.test
EOF
q() { "$@" >/dev/null 2>&1 || fail "failed: $*"; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA -addext basicConstraints=critical,CA:TRUE
for n in old new; do
	q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$n.key" -out "$n.csr" -subj /CN=www.example.test
	q openssl x509 -req -in "$n.csr" -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" -days 2 \
		-extfile ext.cnf -extensions srv -out "$n.pem"
done

# The identity's folder as the unit expects it: the databases, the
# certificate on a SoftHSM2 token named after the identity, and the two
# password files that LoadCredential= names.
etc=$tmp/etc/zel/$identity
mkdir -p "$workdir" keys hsm/tokens
mkdir -m 700 state
chmod 700 keys
printf 'store-pass-1234\n' >"$etc/store-password"
printf 'token-pin-1234\n' >"$etc/token-password"
printf 'directories.tokendir = %s/hsm/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$tmp" >hsm/softhsm2.conf
export SOFTHSM2_CONF=$tmp/hsm/softhsm2.conf
q softhsm2-util --init-token --free --label "$identity" --so-pin so-1234 --pin token-pin-1234
q certutil -N -d "$workdir" --empty-password
q modutil -dbdir "$workdir" -add softhsm -libfile /usr/lib/softhsm/libsofthsm2.so -force </dev/null
q certutil -A -d "$workdir" -n Test-CA -t C,, -i ca.pem
q certutil -A -d "$workdir" -h "$identity" -n Server-Cert -t ,, -i old.pem -f "$etc/token-password"
export KEYVAULT_STORE=$tmp/keys/keyvault.db KEYVAULT_KDF=scrypt:1024:1:1
q "$bin/kvadm" init
q "$bin/kvadm" realm-add --default example
"$bin/kvadm" user-add --password-stdin example alice <"$etc/store-password" >/dev/null
"$bin/kvadm" key-import --password-stdin example alice old.key old.pem <"$etc/store-password" >/dev/null

# start: what systemd does for ExecStart=. The credentials folder holds
# copies that only we can read; the environment holds no password
# (ZEL_LOAD_OPTIONS from load.conf gives the store and the CA); the
# service's /tmp is a folder of its own, empty again when it ends.
start() {
	rm -rf creds private-tmp
	mkdir -m 700 creds private-tmp
	for c in $(sed -n 's/^LoadCredential=\([^:]*\):.*/\1/p' "$unit"); do
		src=$(sed -n "s/^LoadCredential=$c://p" "$unit" | sed "s|%i|$identity|g; s|/etc/zel/|$tmp/etc/zel/|g")
		cp "$src" "creds/$c"
		chmod 400 "creds/$c"
	done
	# ExecStart's $ZEL_LOAD_OPTIONS, split into words as systemd splits it.
	opts="--store $KEYVAULT_STORE --ca-file $tmp/ca.pem --spool $device --state-dir $tmp/state"
	# shellcheck disable=SC2046
	set -- $(printf '%s\n' "$exec_start" | sed "s|\$ZEL_LOAD_OPTIONS|$opts|")
	(cd "$workdir" && env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		SOFTHSM2_CONF="$SOFTHSM2_CONF" CREDENTIALS_DIRECTORY="$tmp/creds" INVOCATION_ID=test \
		ZEL_LOAD_OPTIONS="$opts" TMPDIR="$tmp/private-tmp" "$@") >start.out 2>start.err
	rc=$?
	[ -z "$(ls -A private-tmp)" ] || fail "the service left files in its /tmp: $(ls -A private-tmp)"
	return "$rc"
}

start || fail "the good pair did not load: $(cat start.err)"
[ "$(sed 's/:.*//' host/log | tr '\n' ,)" = "rehearsal chainpush,rehearsal privpush,load chainpush,load privpush," ] ||
	fail "not a rehearsal and then the load: $(cat host/log)"
"$bin/zelemu" show "$device" | grep -q 'belongs to the first certificate of .*: yes$' ||
	fail "zelemu show does not say yes for the loaded pair"
ls -l "$device" >device.before
cp host/log log.before

# A renewal half done: the token has the new certificate, the store the old key.
q certutil -D -d "$workdir" -n "$identity:Server-Cert" -f "$etc/token-password"
q certutil -A -d "$workdir" -h "$identity" -n Server-Cert -t ,, -i new.pem -f "$etc/token-password"
if start; then
	fail "a pair that does not match was loaded"
fi
[ "$(cat start.err)" = "zel-load: rehearsal: zelemu show: key 0002-17.bin belongs to the first certificate of 0001-16.bin: no" ] ||
	fail "the refusal is not zelemu show's one line: $(cat start.err)"
ls -l "$device" >device.after
cmp -s device.before device.after || fail "the refused start reached the device"
[ "$(sed 's/:.*//' host/log | sed 1,4d | tr '\n' ,)" = "rehearsal chainpush,rehearsal privpush," ] ||
	fail "the refused start ran a loader for real: $(cat host/log)"
"$bin/zelemu" show "$device" | grep -q 'belongs to the first certificate of .*: yes$' ||
	fail "the old pair is no longer what the device holds"
echo "unit: the instance loads a good pair and refuses a bad renewal"
