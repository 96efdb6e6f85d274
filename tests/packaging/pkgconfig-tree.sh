#!/bin/sh
# pkgconfig-tree.sh BUILD CC [CFLAGS...]
# Installs the build into a temporary prefix, moves the tree elsewhere (its
# pkg-config files must follow it), then builds the C client with nothing
# but what pkg-config says, once against the shared libraries and once
# against the static archives, and runs both against a store that the
# installed kvadm makes.
set -eu
build=$1
cc=$2
shift 2
cflags="$*" # the caller's flags: plain words
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
	echo "pkgconfig-tree: $*" >&2
	exit 1
}
# client OUT OPTIONS...: the C client built with what pkg-config OPTIONS
# says. pkg-config writes its flags as shell words ("\ " for a blank in a
# path), which eval reads back.
client() {
	target=$1
	shift
	eval "set -- $(pkg-config "$@" keyvault libnvpair)"
	# shellcheck disable=SC2086
	"$cc" $cflags -o "$target" "$here/kvclient.c" "$@"
}

cmake --install "$build" --prefix "$tmp/first" >"$tmp/install.log" 2>&1 ||
	{ cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
mkdir "$tmp/moved"
mv "$tmp/first" "$tmp/moved/tree"
P=$tmp/moved/tree
pcdir=$(find "$P" -type d -name pkgconfig -path '*/lib*')
[ -n "$pcdir" ] || fail "no pkgconfig folder under $P"
export PKG_CONFIG_PATH=$pcdir
unset PKG_CONFIG_LIBDIR

libdir=$(pkg-config --variable=libdir keyvault | sed 's/\\ / /g') # "\ " back to a blank
[ "$(cd "$libdir" && pwd -P)" = "$(cd "$pcdir/.." && pwd -P)" ] ||
	fail "keyvault.pc libdir $libdir is not the folder holding it ($pcdir/..)"

export KEYVAULT_STORE=$tmp/store.db KEYVAULT_KDF=scrypt:1024:1:1
kvadm=$(find "$P" -path '*bin/kvadm' -type f) # not its completion
"$kvadm" init >/dev/null
"$kvadm" realm-add --default example >/dev/null
"$kvadm" realm-add other >/dev/null
printf 'pw-1234\n' | "$kvadm" user-add --password-stdin example alice >/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/k.pem" 2>/dev/null
printf 'pw-1234\n' | "$kvadm" key-import --password-stdin --label k example alice "$tmp/k.pem" >/dev/null

expected="realm example
realm other
key ec"

# Shared: the run finds the libraries through the libdir that pkg-config names.
client "$tmp/shared" --cflags --libs
out=$(LD_LIBRARY_PATH=$libdir "$tmp/shared" example alice pw-1234) || fail "shared client failed"
[ "$out" = "$expected" ] || fail "shared client printed: $out"

# Static: with the .so links gone the linker takes the archives, and
# --static must bring what they need (OpenSSL, SQLite, the C++ run time).
rm "$libdir/libkeyvault.so" "$libdir/libnvpair.so"
client "$tmp/static" --static --cflags --libs
if readelf -d "$tmp/static" | grep -q 'NEEDED.*lib\(keyvault\|nvpair\)'; then
	fail "static client still needs a shared libkeyvault or libnvpair"
fi
out=$(env -u LD_LIBRARY_PATH "$tmp/static" example alice pw-1234) || fail "static client failed"
[ "$out" = "$expected" ] || fail "static client printed: $out"
echo "pkgconfig-tree: shared and static clients built from $P and ran"
