#!/bin/sh
# The rows that start zelemu (label "zelemu") once more, on a kernel without
# SECCOMP_IOCTL_NOTIF_SET_FLAGS: LAUNCHER runs ctest, and with it every
# program of those rows, under a seccomp filter that refuses that request
# as such a kernel does, so that zelemu's path for an older kernel stays
# tested. It runs from a folder of its own, so that its records do not mix
# with those of the ctest that runs it, and leaves out its own row.
#   oldkernel.sh BUILD-DIR LAUNCHER JOBS
set -eu
build=$1
launcher=$2
jobs=$3
if [ -n "${ZELTEST_OLD_KERNEL:-}" ]; then
	echo "oldkernel.sh: already under the launcher" >&2
	exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-oldkernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'subdirs("%s")\n' "$build" >"$work/CTestTestfile.cmake"
cd "$work"
# The outer run's costs, so that the longest rows start first here too.
mkdir -p Testing/Temporary
cp "$build/Testing/Temporary/CTestCostData.txt" Testing/Temporary/ 2>/dev/null || :
export ZELTEST_OLD_KERNEL=1
"$launcher" ctest -j "$jobs" --output-on-failure --no-tests=error --timeout 600 -L '^zelemu$' -E '^OldKernel\.'
