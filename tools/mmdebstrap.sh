# shellcheck shell=bash
# Sourced by tools/debian-root.sh and .ci/kernels.sh, which make minimal
# Debian roots.

# quiet_mmdebstrap LOG ARG...: runs mmdebstrap ARG... with no input and its
# output in LOG, which it shows on stderr only if mmdebstrap fails.
quiet_mmdebstrap() {
	local log=$1
	shift
	mmdebstrap "$@" </dev/null >"$log" 2>&1 && return
	cat "$log" >&2
	return 1
}
