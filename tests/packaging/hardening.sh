#!/bin/sh
# hardening.sh READELF FORTIFY(0|1) FILE|FOLDER...
# Every program: PIE, RELRO, BIND_NOW and the stack protector (a reference
# to __stack_chk_fail). Every shared library: RELRO and BIND_NOW. With
# FORTIFY=1, every program also calls fortified functions (__printf_chk and
# the like): one built without _FORTIFY_SOURCE calls none. A static PIE
# (marked PIE, with no interpreter) has the C library linked in, so these
# are found defined in its own symbol table, which it must keep; there the
# C library's own code can bring in __stack_chk_fail, so for such a
# program that check is the weaker one.
set -eu
readelf=$1
fortify=$2
shift 2
# A folder stands for every file in it.
for arg in "$@"; do
	shift
	if [ -d "$arg" ]; then
		for f in "$arg"/*; do
			[ -f "$f" ] && set -- "$@" "$f"
		done
	else
		set -- "$@" "$arg"
	fi
done
[ "$#" -gt 0 ] || { echo "hardening: nothing to check" >&2; exit 1; }
status=0
bad() {
	echo "$1: $2" >&2
	status=1
}
# called FILE: the names of the functions FILE calls, one a line. A
# program that loads the C library calls what its dynamic symbols leave
# undefined; a static PIE has it linked in, defined in its symbol table.
called() {
	if [ "$kind" = static ]; then
		"$readelf" -sW "$1" | awk '$4 == "FUNC" && $7 != "UND" { sub(/@.*/, "", $8); print $8 }'
	else
		"$readelf" --dyn-syms -W "$1" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }'
	fi
}
for f in "$@"; do
	header=$("$readelf" -h "$f")
	dynamic=$("$readelf" -d "$f")
	segments=$("$readelf" -lW "$f")
	echo "$segments" | grep -q GNU_RELRO || bad "$f" "no RELRO segment"
	echo "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || bad "$f" "no BIND_NOW"
	case $(echo "$header" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p') in
	DYN)
		if echo "$segments" | grep -q 'INTERP'; then
			kind=dynamic
			echo "$dynamic" | grep -Eq '\(FLAGS_1\).*PIE' || bad "$f" "not marked PIE"
		elif echo "$dynamic" | grep -Eq '\(FLAGS_1\).*PIE'; then
			kind=static
		else
			continue # a shared library: the rest is for programs
		fi
		;;
	*) bad "$f" "not a position-independent executable"; continue ;;
	esac
	calls=$(called "$f")
	if [ -z "$calls" ]; then
		bad "$f" "no symbols to check its calls by (a static PIE keeps its symbol table)"
		continue
	fi
	echo "$calls" | grep -qx __stack_chk_fail || bad "$f" "no stack protector (__stack_chk_fail)"
	if [ "$fortify" = 1 ] && ! echo "$calls" | grep -E '^__[a-z_]+_chk$' | grep -vqx __stack_chk_fail; then
		bad "$f" "no fortified calls (_FORTIFY_SOURCE)"
	fi
done
[ "$status" -eq 0 ] && echo "hardening: $# files checked"
exit "$status"
