#!/bin/sh
# hardening.sh READELF FORTIFY(0|1) FILE|FOLDER...
# Every program: PIE, RELRO, BIND_NOW and the stack protector (a reference
# to __stack_chk_fail). Every shared library: RELRO and BIND_NOW. With
# FORTIFY=1, every program also calls fortified functions (__printf_chk and
# the like): one built without _FORTIFY_SOURCE calls none.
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
for f in "$@"; do
	header=$("$readelf" -h "$f")
	dynamic=$("$readelf" -d "$f")
	segments=$("$readelf" -lW "$f")
	symbols=$("$readelf" --dyn-syms -W "$f")
	echo "$segments" | grep -q GNU_RELRO || bad "$f" "no RELRO segment"
	echo "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || bad "$f" "no BIND_NOW"
	case $(echo "$header" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p') in
	DYN)
		if echo "$segments" | grep -q 'INTERP'; then
			echo "$dynamic" | grep -Eq '\(FLAGS_1\).*PIE' || bad "$f" "not marked PIE"
		else
			continue # a shared library: the rest is for programs
		fi
		;;
	*) bad "$f" "not a position-independent executable" ;;
	esac
	echo "$symbols" | grep -q ' UND __stack_chk_fail' || bad "$f" "no stack protector (__stack_chk_fail)"
	if [ "$fortify" = 1 ] &&
		! echo "$symbols" | grep -E ' UND __[a-z_]+_chk(@| |$)' | grep -vq __stack_chk_fail; then
		bad "$f" "no fortified calls (_FORTIFY_SOURCE)"
	fi
done
[ "$status" -eq 0 ] && echo "hardening: $# files checked"
exit "$status"
