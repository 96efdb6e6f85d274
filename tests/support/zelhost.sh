#!/bin/sh
# zelhost.sh BIN HOST [--without-zelemu]
# A host whose accelerator is an emulated one, for zel-load and for what
# runs it. The kernel gives a process at most one seccomp listener in its
# filter chain, so no zelemu can sit around zel-load, whose rehearsal runs
# a zelemu of its own. The outer zelemu sits around each real loader
# instead, put there by wrappers that stand where the loaders are
# installed:
#   HOST/sbin/zel-load    a copy (zel-load runs the programs beside itself)
#   HOST/sbin/zelemu      a link to BIN's, left out with --without-zelemu
#   HOST/sbin/kvadm       a link to BIN's
#   HOST/sbin/chainpush, HOST/sbin/privpush
#                         run by zelemu (the rehearsal; its command line
#                         says so, which even a process without
#                         privileges may read), the loader as it
#                         is; run by anything else (the real load), the
#                         loader under an outer zelemu whose spool,
#                         HOST/device, stands for the accelerator
# A zel-load run with --spool HOST/device runs the real loader under a
# zelemu of its own, on that spool: its wrapper logs "load" and runs the
# loader as it is.
# Each wrapper call adds a line to HOST/log: "rehearsal" or "load", the
# loader, and the names in its environment.
set -eu
bin=$(cd "$1" && pwd -P)
host=$2
sbin=$host/sbin
mkdir -p "$sbin"
cp "$bin/zel-load" "$sbin/zel-load"
chmod 755 "$sbin/zel-load"
zelemu=$(readlink -f "$bin/zelemu")
[ "${3:-}" = --without-zelemu ] || ln -s "$zelemu" "$sbin/zelemu"
ln -s "$(readlink -f "$bin/kvadm")" "$sbin/kvadm"
for name in chainpush privpush; do
	real=$(readlink -f "$bin/$name")
	cat >"$sbin/$name" <<EOF
#!/bin/sh
names=\$(env | sed 's/=.*//' | sort | tr '\\n' ' ')
if tr '\\000' '\\n' </proc/\$PPID/cmdline | head -n 1 | grep -q '/zelemu\$'; then
	phase=rehearsal
	tr '\\000' '\\n' </proc/\$PPID/cmdline | grep -qx '$host/device' && phase=load
	echo "\$phase $name: \$names" >>'$host/log'
	exec '$real' "\$@"
fi
echo "load $name: \$names" >>'$host/log'
exec '$zelemu' -q --spool '$host/device' -- '$real' "\$@"
EOF
	chmod 755 "$sbin/$name"
done
