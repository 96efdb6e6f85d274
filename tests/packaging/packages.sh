#!/bin/sh
# packages.sh BUILD VERSION MULTIARCH OWN_NVPAIR(0|1) SOURCE
# Builds the Debian packages of BUILD into a temporary folder, has lintian
# check them (no error, no warning: the ones we accept are overridden in
# the package, with the reason, and listed in docs/PACKAGING.md), and then
# checks what lintian cannot know: which files went into which package,
# the control fields, that the packaged programs run, and that postinst
# makes the key store's folder 0700.
set -eu
for tool in lintian dpkg-shlibdeps cpack; do
	if ! command -v "$tool" >/dev/null; then
		echo "packages: $tool is not installed (scripts/install-deps brings it)"
		exit 77
	fi
done
build=$1
version=$2
triplet=$3
own_nvpair=$4
src=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
bad() {
	echo "packages: $*" >&2
	status=1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
	cat "$tmp/cpack.log" >&2
	echo "packages: cpack failed" >&2
	exit 1
fi
arch=$(dpkg --print-architecture)
zel=$tmp/out/zel_${version}_$arch.deb
dev=$tmp/out/zel-dev_${version}_$arch.deb
emu=$tmp/out/zelemu_${version}_$arch.deb
for deb in "$zel" "$dev" "$emu"; do
	[ -f "$deb" ] || { echo "packages: no ${deb##*/} (made: $(ls "$tmp/out"))" >&2; exit 1; }
done

# lintian refuses nothing as root but says so on stderr; keep its report.
# The overrides are written for the lintian of the release the packages
# are for; another one names and adds tags of its own, so what it reports
# is shown, and the row skips unless something else fails.
target_lintian=2.116.
other_lintian=
if ! lintian --no-cfg --fail-on error,warning "$zel" "$dev" "$emu" >"$tmp/lintian.log" 2>&1 ||
	grep -Eq '^[EW]: ' "$tmp/lintian.log"; then
	cat "$tmp/lintian.log" >&2
	lintian_version=$(lintian --version | sed -n 's/^Lintian v//p')
	case "$lintian_version" in
	"$target_lintian"*) bad "lintian found errors or warnings" ;;
	*) other_lintian=$lintian_version ;;
	esac
fi

contents() { dpkg-deb --contents "$1" | awk '{print $6}' | sed 's,^\./,/,; s,/$,,'; }
# has DEB PATH... / lacks DEB REGEX...
has() {
	deb=$1
	shift
	for p in "$@"; do
		contents "$deb" | grep -qxF "$p" || bad "${deb##*/} lacks $p"
	done
}
lacks() {
	deb=$1
	shift
	for re in "$@"; do
		found=$(contents "$deb" | grep -E "$re" || true)
		[ -z "$found" ] || bad "${deb##*/} must not hold $(echo "$found" | tr '\n' ' ')"
	done
}
field() { dpkg-deb --field "$1" "$2"; }
lib=/usr/lib/$triplet

runtime_libs="$lib/libkeyvault.so.1"
dev_files="$lib/libkeyvault.so $lib/libkeyvault.a $lib/pkgconfig/keyvault.pc"
if [ "$own_nvpair" = 1 ]; then
	runtime_libs="$runtime_libs $lib/libnvpair.so.1"
	dev_files="$dev_files $lib/libnvpair.so $lib/libnvpair.a $lib/pkgconfig/libnvpair.pc /usr/include/libnvpair.h"
fi
# shellcheck disable=SC2086
has "$zel" /usr/sbin/chainpush /usr/sbin/privpush /usr/sbin/zel-load /usr/sbin/kvadm $runtime_libs \
	/usr/share/man/man8/kvadm.8.gz /usr/share/man/man8/zel-load.8.gz /usr/share/doc/zel/copyright /usr/share/doc/zel/changelog.gz \
	/usr/share/bash-completion/completions/kvadm \
	/usr/lib/systemd/system/zel-load@.service /usr/sbin/zel-renew /usr/share/doc/zel/examples/renew.conf \
	/usr/share/man/man8/zel-renew.8.gz \
	/usr/sbin/zel-status /usr/lib/nagios/plugins/check_zel /usr/share/man/man8/zel-status.8.gz \
	/usr/lib/systemd/system/zel-status-metrics.service /usr/lib/systemd/system/zel-status-metrics.timer \
	/usr/share/zel/schema/zel-status.schema.json /usr/share/zel/schema/kvadm-list.schema.json
lacks "$zel" zelemu '/usr/include' '\.(a|so|pc)$' '\.8$' '^/usr/lib/[^/]*\.so'
# shellcheck disable=SC2086
has "$dev" /usr/include/keyvault.h /usr/include/keyattr.h $dev_files /usr/share/doc/zel-dev/copyright
lacks "$dev" '/s?bin/' '\.so\.[0-9]'
has "$emu" /usr/sbin/zelemu /usr/share/man/man8/zelemu.8.gz /usr/share/doc/zelemu/copyright \
	/usr/share/bash-completion/completions/zelemu
lacks "$emu" 'chainpush|privpush|kvadm' '/lib/.*\.(so|a)'

[ "$(field "$zel" Recommends)" = "libnss3-tools, zelemu" ] || bad "zel: Recommends is not libnss3-tools, zelemu"
[ "$(field "$emu" Recommends)" = libnss3-tools ] || bad "zelemu: Recommends is not libnss3-tools"
for deb in "$zel" "$emu"; do
	[ "$(field "$deb" Suggests)" = softhsm2 ] || bad "${deb##*/}: Suggests is not softhsm2"
done
for deb in "$dev" "$emu"; do
	field "$deb" Depends | grep -qF "zel (= $version)" || bad "${deb##*/} does not depend on zel (= $version)"
done
field "$zel" Depends | grep -q 'libssl3' || bad "zel: Depends lacks the shared-library dependencies"

# The packaged programs: no run path, no symbols, and they run (the
# libraries come from the package's own multiarch folder).
dpkg-deb -x "$zel" "$tmp/root"
dpkg-deb -x "$dev" "$tmp/root"
dpkg-deb -x "$emu" "$tmp/root"
for f in "$tmp/root/usr/sbin/"* "$tmp/root$lib/"*.so.*.*; do
	readelf -d "$f" | grep -Eq '\((RPATH|RUNPATH)\)' && bad "${f#"$tmp/root"} has a run path"
	readelf -SW "$f" | grep -Eq ' \.(symtab|debug_[a-z]+) ' && bad "${f#"$tmp/root"} is not stripped"
done
# Each package's copyright names the ISC licence and carries exactly the
# terms of LICENSE, in the machine-readable format's indented form.
sed '1,2d' "$src/LICENSE" >"$tmp/license.want"
for pkg in zel zel-dev zelemu; do
	copyright=$tmp/root/usr/share/doc/$pkg/copyright
	head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
		bad "$pkg: copyright is not in the machine-readable format"
	grep -qx 'License: ISC' "$copyright" || bad "$pkg: copyright names no ISC licence"
	# The stand-alone License paragraph: its indented lines, " ." blank.
	awk '/^License: ISC$/ { text = 1; next } text && /^ / { sub(/^ \.?/, ""); print; next } { text = 0 }' \
		"$copyright" >"$tmp/license.got"
	cmp -s "$tmp/license.got" "$tmp/license.want" || bad "$pkg: the copyright's ISC terms are not those of LICENSE"
done
grep -qx "prefix=/usr" "$tmp/root$lib/pkgconfig/keyvault.pc" || bad "keyvault.pc: prefix is not /usr"
export KEYVAULT_STORE="$tmp/store.db"
if ! LD_LIBRARY_PATH=$tmp/root$lib "$tmp/root/usr/sbin/kvadm" init >"$tmp/kvadm.log" 2>&1 ||
	! LD_LIBRARY_PATH=$tmp/root$lib "$tmp/root/usr/sbin/kvadm" realm-add r >>"$tmp/kvadm.log" 2>&1 ||
	! LD_LIBRARY_PATH=$tmp/root$lib "$tmp/root/usr/sbin/kvadm" list >>"$tmp/kvadm.log" 2>&1; then
	cat "$tmp/kvadm.log" >&2
	bad "the packaged kvadm does not run"
fi

# postinst and postrm over a private /var/lib (a user and mount namespace,
# so no root is needed): configure makes the folder 0700, purge removes it
# only when empty.
dpkg-deb --control "$zel" "$tmp/control"
mkdir "$tmp/varlib"
if unshare -rm true 2>/dev/null; then
	unshare -rm sh -eu -c '
		mount --bind "$1" /var/lib
		sh "$2/postinst" configure
		stat -c "%a %U" /var/lib/keyvault
		touch /var/lib/keyvault/keyvault.db
		sh "$2/postrm" purge
		[ -e /var/lib/keyvault/keyvault.db ] && echo kept
		rm /var/lib/keyvault/keyvault.db
		sh "$2/postrm" purge
		[ -e /var/lib/keyvault ] || echo removed
	' sh "$tmp/varlib" "$tmp/control" >"$tmp/scripts.log" 2>&1 || true
	printf '700 root\nkept\nremoved\n' >"$tmp/scripts.want"
	cmp -s "$tmp/scripts.log" "$tmp/scripts.want" ||
		{ cat "$tmp/scripts.log" >&2; bad "postinst/postrm: not 0700 on configure, or wrong on purge"; }
else
	echo "packages: no user namespaces here; postinst and postrm not run"
fi

[ "$status" -eq 0 ] || exit "$status"
if [ -n "$other_lintian" ]; then
	echo "packages: lintian $other_lintian is not the ${target_lintian}x the overrides are written for;" \
		"its report is above, the layout checks pass"
	exit 77
fi
echo "packages: zel, zel-dev and zelemu built; lintian and the layout checks pass"
