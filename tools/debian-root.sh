#!/bin/bash
# Runs a command in a bare Debian: makes a minimal root of the suite with
# mmdebstrap, gives it this tree as the git repository /srv/factorial.git,
# runs the command there as root in a new system's environment, and
# removes the root.
#
# usage: tools/debian-root.sh SUITE PACKAGES COMMAND [ARG...]
#
# SUITE is Debian's code name, such as bookworm (12) or trixie (13).
# PACKAGES, comma-separated or empty, are installed as the root is made.
# COMMAND is run through env, so it may start with NAME=VALUE words.  The
# repository holds the tree as it is, uncommitted changes to tracked files
# included, as its branch main.
#
# It needs root, mmdebstrap and a reachable Debian mirror
# ($DEBIAN_ROOT_MIRROR, by default http://deb.debian.org/debian); without
# them, or inside a chroot or a container, it says why and skips itself
# with status 77.  Otherwise its status is the command's.
set -euo pipefail

tree=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=mmdebstrap.sh
. "$tree/tools/mmdebstrap.sh"
# The old name of the setting is still honoured.
mirror=${DEBIAN_ROOT_MIRROR:-${TRY_README_MIRROR:-http://deb.debian.org/debian}}

say() {
	printf 'debian-root.sh: %s\n' "$*"
}

skip() {
	say "skipped: $*"
	exit 77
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

# The part that mounts, in a mount namespace of its own (see below).
inside() {
	local work=$1 suite=$2 packages=$3 release=$4 root=$1/root commit status=0
	shift 4
	SECONDS=0
	quiet_mmdebstrap "$work/mmdebstrap.log" --variant=minbase ${packages:+--include="$packages"} \
		"$suite" "$root" "$mirror" || fail "mmdebstrap could not make the root"
	say "made a minimal $release root in $SECONDS s"

	# The tree as it is: a commit of the working tree when it has changes.
	# Root may read a tree that another user owns.
	commit=$(git -C "$tree" -c safe.directory="$tree" -c user.name=debian-root.sh \
		-c user.email=debian-root@factorial.invalid stash create)
	[ -n "$commit" ] || commit=$(git -C "$tree" -c safe.directory="$tree" rev-parse HEAD)
	git init -q --bare --initial-branch=main "$root/srv/factorial.git"
	git -C "$tree" -c safe.directory="$tree" push -q "$root/srv/factorial.git" \
		"$commit:refs/heads/main"

	mount -t proc proc "$root/proc"
	mount --rbind /sys "$root/sys"
	mount --rbind /dev "$root/dev"
	# A new system's environment.  No one is at a terminal to answer
	# debconf, which would otherwise say so for every package it
	# configures.
	SECONDS=0
	chroot "$root" /usr/bin/env -i HOME=/root \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		DEBIAN_FRONTEND=noninteractive "$@" </dev/null || status=$?
	if [ "$status" -ne 0 ]; then
		say "failed on a bare $release after $SECONDS s, status $status" >&2
		# 77 is this script's own skip: a command's 77 is a failure.
		[ "$status" -ne 77 ] || status=1
		exit "$status"
	fi
	say "passed on a bare $release in $SECONDS s"
}

[ $# -ge 3 ] || fail "usage: tools/debian-root.sh SUITE PACKAGES COMMAND [ARG...]"
if [ "$1" = --inside ]; then
	shift
	inside "$@"
	exit
fi

suite=$1
case $suite in
bookworm) release="Debian 12" ;;
trixie) release="Debian 13" ;;
*) release="Debian $suite" ;;
esac
[ "$(id -u)" -eq 0 ] || skip "it needs root, to make a root file system and enter it"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"
in_chroot && skip "this is a chroot, in which it makes no root of its own"
in_container && skip "this is a container, in which it makes no root of its own"
unshare --mount true 2>/dev/null || skip "it cannot make a mount namespace"
work=$(mktemp -d "${TMPDIR:-/tmp}/debian-root.XXXXXX")
# Once the namespace is gone so are its mounts, so that removing the root
# reaches no file system but its own; --one-file-system makes sure.
trap 'rm -rf --one-file-system "$work"' EXIT
timeout 60 /usr/lib/apt/apt-helper download-file \
	"$mirror/dists/$suite/InRelease" "$work/InRelease" >/dev/null 2>&1 ||
	skip "the mirror $mirror cannot be reached for $suite"

# Every mount is made in a mount namespace of its own, which the kernel
# takes down with all its mounts when its last process ends, however it
# ends: a killed run leaves no mount behind.  The namespace's processes
# form a process group of their own, so that a run told to stop stops
# them all before the root is removed.
shift
setsid unshare --mount -- "$BASH" "$0" --inside "$work" "$suite" "$1" "$release" "${@:2}" &
child=$!
stop() {
	kill -TERM -- "-$child" 2>/dev/null || true
	wait "$child" || true
	exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
wait "$child"
