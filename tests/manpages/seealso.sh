#!/bin/sh
# seealso.sh PAGE...: every page's SEE ALSO names each other page, in
# section 8, as its last section or before the next one.
set -eu
status=0
for page in "$@"; do
	refs=$(sed -n '/^\.SH "*SEE ALSO"*$/,/^\.SH/p' "$page")
	[ -n "$refs" ] || { echo "${page##*/}: no SEE ALSO"; status=1; continue; }
	for other in "$@"; do
		[ "$other" = "$page" ] && continue
		name=$(basename "$other" .8)
		# .BR name (8), with the dashes groff wants escaped
		ref=".BR $(printf '%s' "$name" | sed 's/-/\\-/g') (8)"
		printf '%s\n' "$refs" | grep -qF -e "$ref" ||
			{ echo "${page##*/}: SEE ALSO does not name $name(8)"; status=1; }
	done
done
exit "$status"
