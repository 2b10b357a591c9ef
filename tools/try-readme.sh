#!/bin/bash
# Follows the README on a bare Debian 12 and a bare Debian 13: makes a
# minimal root of each with mmdebstrap and runs there, on a clone of this
# tree, every indented line that the README has above its usage section,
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
# It needs root, mmdebstrap and a reachable Debian mirror ($TRY_README_MIRROR,
# by default http://deb.debian.org/debian); without them, or inside a chroot
# or a container, it says why and skips itself with status 0.
set -euo pipefail

tree=$(cd "$(dirname "$0")/.." && pwd)
mirror=${TRY_README_MIRROR:-http://deb.debian.org/debian}

say() {
	printf 'try-readme.sh: %s\n' "$*"
}

skip() {
	say "skipped: $*"
	exit 0
}

fail() {
	say "$*" >&2
	exit 1
}

# The root of a chroot is not PID 1's.  Where PID 1's root cannot be read,
# as here under some sandboxes, a root that the mount table does not list
# is a chroot's: a whole system, or a container, mounts its root.
in_chroot() {
	local ours init
	# Every system mounts /proc; a chroot may not.
	[ -e /proc/self/mountinfo ] || return 0
	ours=$(stat -c %d:%i /)
	if init=$(stat -c %d:%i /proc/1/root/ 2>/dev/null); then
		[ "$ours" != "$init" ]
	else
		# Status 0, a chroot, when no mount is at /.
		awk '$5 == "/" { mounted = 1 } END { exit mounted }' /proc/self/mountinfo
	fi
}

# A container is a process in namespaces of its own.  The first PID and
# user namespaces, the host's, have inode numbers that the kernel fixes
# (0xeffffffc and 0xeffffffd).  Marker files such as /.dockerenv prove
# nothing: a virtual machine made from a container image keeps them.
in_container() {
	[ "$(readlink /proc/self/ns/pid)" != "pid:[4026531836]" ] ||
		[ "$(readlink /proc/self/ns/user)" != "user:[4026531837]" ]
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

# The part that mounts, in a mount namespace of its own (see below), for
# one suite, named as Debian 12 or 13 in what it says.
inside() {
	local work=$1 suite=$2 release=$3 root=$1/root line words url commit
	# Every indented line above the usage section, in order.
	mapfile -t lines < <(awk '/^## Usage/ { exit } sub(/^    /, "")' "$tree/README.md")
	for line in "${lines[@]}"; do
		read -ra words <<<"$line"
		if [ "${words[0]-}" = git ] && [ "${words[1]-}" = clone ]; then
			url=${words[2]-}
		fi
	done
	[ -n "${url-}" ] || fail "README.md has no git clone line above its usage section"

	SECONDS=0
	if ! mmdebstrap --variant=minbase "$suite" "$root" "$mirror" \
		</dev/null >"$work/mmdebstrap.log" 2>&1; then
		cat "$work/mmdebstrap.log" >&2
		fail "mmdebstrap could not make the root"
	fi
	say "made a minimal $release root in $SECONDS s"

	# The tree as it is: a commit of the working tree when it has changes.
	# Root may read a tree that another user owns.
	commit=$(git -C "$tree" -c safe.directory="$tree" -c user.name=try-readme.sh \
		-c user.email=try-readme@factorial.invalid stash create)
	[ -n "$commit" ] || commit=$(git -C "$tree" -c safe.directory="$tree" rev-parse HEAD)
	git init -q --bare --initial-branch=main "$root/srv/factorial.git"
	git -C "$tree" -c safe.directory="$tree" push -q "$root/srv/factorial.git" \
		"$commit:refs/heads/main"

	mount -t proc proc "$root/proc"
	mount --rbind /sys "$root/sys"
	mount --rbind /dev "$root/dev"
	# A new system's environment, and git told that the README's address
	# is this tree.  No one is at a terminal to answer debconf, which
	# would otherwise say so for every package it configures.
	SECONDS=0
	chroot "$root" /usr/bin/env -i HOME=/root \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		DEBIAN_FRONTEND=noninteractive \
		GIT_CONFIG_COUNT=1 \
		GIT_CONFIG_KEY_0=url./srv/factorial.git.insteadOf \
		GIT_CONFIG_VALUE_0="$url" \
		/bin/bash -c "$(declare -f follow); follow \"\$@\"" follow "${lines[@]}" ||
		fail "a line of the README failed on a bare $release"
	say "the README's ${#lines[@]} lines passed on $release in $SECONDS s"
}

if [ "${1-}" = --inside ]; then
	inside "$2" "$3" "$4"
	exit
fi

[ $# -gt 0 ] || set -- bookworm trixie

[ "$(id -u)" -eq 0 ] || skip "it needs root, to make a root file system and enter it"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"
in_chroot && skip "this is a chroot, in which it makes no root of its own"
in_container && skip "this is a container, in which it makes no root of its own"
unshare --mount true 2>/dev/null || skip "it cannot make a mount namespace"
work=$(mktemp -d "${TMPDIR:-/tmp}/try-readme.XXXXXX")
# Once the namespace is gone so are its mounts, so that removing the root
# reaches no file system but its own; --one-file-system makes sure.
trap 'rm -rf --one-file-system "$work"' EXIT
for suite; do
	timeout 60 /usr/lib/apt/apt-helper download-file \
		"$mirror/dists/$suite/InRelease" "$work/InRelease" >/dev/null 2>&1 ||
		skip "the mirror $mirror cannot be reached for $suite"
done

# Every mount is made in a mount namespace of its own, which the kernel
# takes down with all its mounts when its last process ends, however it
# ends: a killed run leaves no mount behind.  Each suite's root is removed
# before the next is made.
for suite; do
	case $suite in
	bookworm) release="Debian 12" ;;
	trixie) release="Debian 13" ;;
	*) release="Debian $suite" ;;
	esac
	mkdir "$work/$suite"
	unshare --mount -- "$BASH" "$0" --inside "$work/$suite" "$suite" "$release"
	rm -rf --one-file-system "${work:?}/$suite"
done
