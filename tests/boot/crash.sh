#!/bin/sh
# crash.sh BIN SUPPORT [KILLS TERMS]
# A renewal's whole process group stopped at a random moment, KILLS times
# by SIGKILL and TERMS times by SIGTERM, each followed by one run of
# zel-load as the boot unit runs it. After each: zel-load exits 0, the
# token holds one Server-Cert, the store's first private key is its pair
# (kvadm verify), the accelerator's newest pair is that certificate and a
# key that zelemu show says belongs to it, and no file is left in TMPDIR,
# state/work or state/journal (but the lock). The seed is printed first;
# Every fourth stop is followed by a whole renewal before the boot, which
# must recover the one cut short itself; every fifth by a boot killed at a
# random moment too. ZELTEST_SEED replays a run. KILLS and TERMS are 30 and 30, or 200 and
# 80 with ZELTEST_LONG=1, or "KILLS TERMS" from ZELTEST_CRASH_CASES. Exit 77 (skipped) without what it needs.
set -eu
bin=$1
support=$2
if [ "${ZELTEST_LONG:-0}" = 1 ]; then long="200 80"; else long=${ZELTEST_CRASH_CASES:-"30 30"}; fi
kills=${3:-${long% *}}
terms=${4:-${long#* }}
for p in openssl certutil modutil softhsm2-util setsid; do
	command -v "$p" >/dev/null || { echo "skipped: needs $p (scripts/install-deps)"; exit 77; }
done
[ -x "$bin/zel-renew" ] || { echo "skipped: needs zel-renew"; exit 77; }
seed=${ZELTEST_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
echo "crash: seed $seed (ZELTEST_SEED=$seed replays it)"
tmp=$(mktemp -d)
chmod 700 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() {
	echo "crash (seed $seed, case $n: $sig after ${delay}s): $*" >&2
	exit 1
}
n=0 sig=none delay=0
. "$(dirname "$0")/renewhost.sh"
mkdir -m 700 "$tmp/tmpdir"
# Three pairs take turns in the lineage, so that each renewal changes it.
for p in p0 p1 p2; do mkpair "$p"; done
mkdir -p "$tmp/live/www"

# A renewal left alone: how long one takes, which bounds the delays.
cp "$tmp/live/p0/privkey.pem" "$tmp/live/p0/fullchain.pem" "$tmp/live/www/"
start=$(date +%s%N)
TMPDIR=$tmp/tmpdir renew www >/dev/null 2>"$tmp/renew.err" || fail "a renewal left alone failed: $(cat "$tmp/renew.err")"
span=$((($(date +%s%N) - start) / 1000000))
echo "crash: one renewal takes ${span} ms"

# The random delays, in milliseconds: from 0 to a little past a whole
# renewal, so that every step of it, and its end, are hit.
awk -v seed="$seed" -v n=$((kills + terms)) -v span="$span" \
	'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%d\n", rand() * span * 1.1 }' >"$tmp/delays"

check() {
	bootload || fail "zel-load at boot failed: $(cat "$tmp/boot.err")"
	token_cert >"$tmp/token.pem" || fail "the token holds no Server-Cert"
	count=$(grep -c 'BEGIN CERTIFICATE' "$tmp/token.pem" || true)
	[ "$count" = 1 ] || fail "the token holds $count Server-Cert objects"
	"$bin/kvadm" verify --password-stdin "$realm" "$user" "$tmp/token.pem" <"$tmp/etc/store-password" \
		>"$tmp/verify.out" 2>&1 || fail "the store's key is not the token's certificate's: $(tail -n 1 "$tmp/verify.out")"
	"$bin/zelemu" show "$tmp/host/device" >"$tmp/show.out" 2>&1 || true
	verdict=$(tail -n 1 "$tmp/show.out")
	case $verdict in
	"key "*": yes") ;;
	*) fail "zelemu show of the accelerator: $verdict" ;;
	esac
	loaded=$(sed -n 's/^    SHA-256: //p' "$tmp/show.out" | awk 'NR % 2 == 1' | tail -n 1)
	want=$(openssl x509 -in "$tmp/token.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')
	[ "$loaded" = "$want" ] || fail "the accelerator holds $loaded, the token $want"
	[ -z "$(ls -A "$tmp/tmpdir")" ] || fail "left in TMPDIR: $(ls -A "$tmp/tmpdir")"
	# zel-load's own rehearsal spool may stay, empty.
	left=$(ls -A "$tmp/state/work" | grep -vx zel-load-spool || true)
	[ -z "$left" ] || fail "left in the state folder's work/: $left"
	keys=$( (find "$tmp/state" "$tmp/tmpdir" -name '*-17.bin' -o -name '*.pem'; grep -rl 'PRIVATE KEY' "$tmp/state" "$tmp/tmpdir") | head -n 3)
	[ -z "$keys" ] || fail "key material left in the state folder or TMPDIR: $keys"
	count=$("$bin/kvadm" list | grep -c ' %type=4 ' || true)
	[ "$count" = 1 ] || fail "the store holds $count private keys"
	left=$(ls -A "$tmp/state/journal" | grep -v '\.lock$' || true)
	[ -z "$left" ] || fail "left in the state folder's journal/: $left"
}

undone=0 finished=0
i=0
while read -r ms; do
	n=$((n + 1))
	if [ "$n" -le "$kills" ]; then sig=KILL; else sig=TERM; fi
	p=p$((n % 3))
	cp "$tmp/live/$p/privkey.pem" "$tmp/live/$p/fullchain.pem" "$tmp/live/www/"
	delay=$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))
	# A session of its own: its id is the renewal's process group.
	TMPDIR=$tmp/tmpdir setsid sh -c 'exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin RENEWED_LINEAGE="$1/live/www" \
		TMPDIR="$1/tmpdir" "$1/host/sbin/zel-renew" -c "$1/renew.conf"' sh "$tmp" >/dev/null 2>"$tmp/renew.err" &
	pid=$!
	sleep "$delay"
	kill -s "$sig" -- "-$pid" 2>/dev/null || true
	wait "$pid" 2>/dev/null || true
	# Whatever of the group still runs (a SIGTERM is the group's to obey)
	# ends before the boot comes.
	i=0
	while kill -0 -- "-$pid" 2>/dev/null; do
		i=$((i + 1))
		[ "$i" -lt 300 ] || { kill -KILL -- "-$pid" 2>/dev/null || true; }
		sleep 0.02
	done
	# What the stop left in the state folder is the owner's alone.
	open=$(find "$tmp/state/journal" "$tmp/state/work" -path "$tmp/state/work/zel-load-spool" -prune -o \
		\( -type f ! -perm 600 -o -type d ! -perm 700 \) -print | head -n 3)
	[ -z "$open" ] || fail "not the owner's alone in the state folder: $open"
	# Every fifth stop is followed by a boot that is itself killed, at a
	# moment of its recovery or its load, before the boot that is checked.
	if [ $((n % 5)) = 2 ]; then
		setsid sh -c 'cd "$1/nss" && exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin SOFTHSM2_CONF="$2" \
			CREDENTIALS_DIRECTORY="$1/creds" "$1/host/sbin/zel-load" --state-dir "$1/state" --store "$3" \
			--ca-file "$1/ca.pem" --spool "$1/host/device" alice@example' sh "$tmp" "$SOFTHSM2_CONF" "$KEYVAULT_STORE" \
			>/dev/null 2>&1 &
		boot=$!
		sleep "0.$(printf '%03d' $(((ms * 7) % 400)))"
		kill -s KILL -- "-$boot" 2>/dev/null || true
		wait "$boot" 2>/dev/null || true
		while kill -0 -- "-$boot" 2>/dev/null; do sleep 0.02; done
	fi
	# Every fourth stop is followed by the next renewal first, which
	# recovers the one cut short itself, and then by the boot.
	if [ $((n % 4)) = 0 ]; then
		p=p$(((n + 1) % 3))
		cp "$tmp/live/$p/privkey.pem" "$tmp/live/$p/fullchain.pem" "$tmp/live/www/"
		TMPDIR=$tmp/tmpdir renew www >/dev/null 2>"$tmp/renew.err" ||
			fail "the next renewal failed: $(cat "$tmp/renew.err")"
		lines=$(grep -c . "$tmp/renew.err" || true)
		[ "$lines" = 0 ] || grep -q '^zel-renew: recovery: alice@example: a renewal cut short ' "$tmp/renew.err" ||
			fail "the next renewal said: $(cat "$tmp/renew.err")"
	fi
	check
	if grep -q 'recovery: .* was undone' "$tmp/boot.err" "$tmp/renew.err"; then undone=$((undone + 1)); fi
	if grep -q 'recovery: .* was finished' "$tmp/boot.err" "$tmp/renew.err"; then finished=$((finished + 1)); fi
done <"$tmp/delays"
echo "crash: $kills SIGKILLs and $terms SIGTERMs, each followed by the boot's zel-load: the invariant held every time ($undone renewals cut short were undone, $finished finished)"
