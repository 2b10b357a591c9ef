#!/bin/bash
# Follows the README on a bare Debian 12 and a bare Debian 13: in a minimal
# root of each that tools/debian-root.sh makes, runs on a clone of this
# tree every indented line that the README has above its usage section,
# failing on the first error.
#
# usage: tools/try-readme.sh [SUITE...]
#
# The suites are Debian's code names, bookworm (12) and trixie (13) unless
# others are given; each gets a root of its own, made afresh.
#
# Those lines are the set-up and the two commands, read from README.md as it
# stands, so that the check cannot drift from what a reader types.  The
# README's `git clone` is sent to this tree, uncommitted changes to tracked
# files included, whatever address it names.
#
# Where tools/debian-root.sh cannot make a root (without root, mmdebstrap
# or a reachable mirror, or inside a chroot or a container), it says why
# and this skips itself with status 0.
set -euo pipefail

tree=$(cd "$(dirname "$0")/.." && pwd)

fail() {
	printf 'try-readme.sh: %s\n' "$*" >&2
	exit 1
}

# Runs in the chroot, as root in a new system would, each line in turn in
# one shell, so that a `cd` holds for the lines after it.  Each line's
# output is kept apart and shown in full only if the line fails.
follow() {
	local line n=0 start status
	set -o pipefail
	cd
	for line; do
		n=$((n + 1))
		printf '$ %s\n' "$line"
		start=$SECONDS
		eval "$line" </dev/null >"/tmp/try-readme.$n.log" 2>&1
		status=$?
		printf '  status %d after %d s\n' "$status" $((SECONDS - start))
		if [ "$status" -ne 0 ]; then
			cat "/tmp/try-readme.$n.log"
			return 1
		fi
	done
}

# Every indented line above the usage section, in order.
mapfile -t lines < <(awk '/^## Usage/ { exit } sub(/^    /, "")' "$tree/README.md")
for line in "${lines[@]}"; do
	read -ra words <<<"$line"
	if [ "${words[0]-}" = git ] && [ "${words[1]-}" = clone ]; then
		url=${words[2]-}
	fi
done
[ -n "${url-}" ] || fail "README.md has no git clone line above its usage section"

[ $# -gt 0 ] || set -- bookworm trixie
for suite; do
	# git is told that the README's address is the tree.
	status=0
	bash "$tree/tools/debian-root.sh" "$suite" "" \
		GIT_CONFIG_COUNT=1 \
		GIT_CONFIG_KEY_0=url./srv/factorial.git.insteadOf \
		GIT_CONFIG_VALUE_0="$url" \
		/bin/bash -c "$(declare -f follow); follow \"\$@\"" follow "${lines[@]}" ||
		status=$?
	case $status in
	0) ;;
	77) ;;
	*) fail "a line of the README failed on $suite" ;;
	esac
done
