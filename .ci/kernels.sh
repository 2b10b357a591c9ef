#!/bin/bash
# Boots Debian's own kernels under qemu-system, without KVM, and runs the
# end-to-end rows and the unit rows that read the live system there, as
# root, on cgroup v2: amd64 (4 KiB pages), arm64 with 16 KiB pages and
# ppc64el with 64 KiB pages, each with a plain init, and amd64 once more
# with systemd as PID 1.
#
# usage: .ci/kernels.sh [GUEST...]
#
# KERNELS_APPEND adds to each guest's kernel command line, to try a guest
# without what it needs (cgroup_disable=memory fails it).
# The guests are amd64, arm64, ppc64el and systemd, all of them unless some
# are named.  Each needs the release of its architecture built first
# (build/release, build/aarch64, build/ppc64el), as .ci/run kernels does.
#
# The kernels come from Debian's packages, fetched with apt-get download
# and unpacked, never installed; each guest's root is a minimal Debian root
# of its architecture made with mmdebstrap and packed as its initramfs,
# with the rows in an archive of their own beside it.  Kernels and roots
# are kept under build/kernels, so a second run fetches and makes nothing.
# A guest says how its rows ended in a line on its console; one that never
# says fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=../tools/mmdebstrap.sh
. tools/mmdebstrap.sh

suite=bookworm
mirror=${KERNELS_MIRROR:-http://deb.debian.org/debian}
cache=build/kernels
# Each guest's whole run, boot included, with room for a slow machine:
# under TCG the slowest guest takes about two and a half minutes on an
# idle machine, and on two cores the guests run one at a time, so a hung
# one must not cost much more.
guest_time=${KERNELS_TIME:-300}
# How many times longer than natively a row may take: the emulated CPU
# runs the program ten to twenty times slower, and a row is given thirty
# seconds for what natively takes one.
time_factor=3
# The unit rows that read the machine itself rather than fixtures.
unit_rows='memory_budget.*:limit_table*:memory_budget_limits.*:recursion_stack*'

# What the rows use beside the release: bash, perl's POSIX module (in
# perl-base), util-linux and mount (unshare, prlimit, mount), readelf,
# getconf (libc-bin), awk, and the C++ runtime of the unit tests.
packages=bash,coreutils,dash,diffutils,findutils,grep,sed,gzip,mawk,perl-base,util-linux,mount,binutils,libc-bin,libstdc++6

# Passes its input on but for the lines that match the pattern.
drop() {
	grep -v -E -e "$1" || [ $? -eq 1 ]
}

say() {
	printf -- '-- kernels: %s\n' "$*"
}

# guest NAME: sets arch, preset, kernel (the metapackage), the qemu
# command line, the console and the C++ compiler for that guest.
guest() {
	case $1 in
	amd64 | systemd)
		arch=amd64 preset=release kernel=linux-image-amd64 console=ttyS0 compiler=g++
		qemu=(qemu-system-x86_64 -cpu max)
		;;
	arm64)
		arch=arm64 preset=aarch64 kernel=linux-image-6.12-arm64-16k console=ttyAMA0
		compiler=aarch64-linux-gnu-g++
		# The architected pointer authentication costs TCG dearly.
		qemu=(qemu-system-aarch64 -M virt -cpu 'max,pauth-impdef=on')
		;;
	ppc64el)
		arch=ppc64el preset=ppc64el kernel=linux-image-powerpc64le console=hvc0
		compiler=powerpc64le-linux-gnu-g++
		qemu=(qemu-system-ppc64 -M pseries)
		;;
	*)
		echo "kernels.sh: no guest $1; the guests are amd64, arm64, ppc64el and systemd" >&2
		exit 2
		;;
	esac
}

# fetch_kernel ARCH META: the kernel package that the metapackage META
# depends on now, downloaded and unpacked once; sets kernel_package,
# kernel_version and kernel_dir.
fetch_kernel() {
	local debs=$cache/debs deb
	kernel_package=$(apt-cache depends "$2:$1" 2>/dev/null | sed -n 's/^  Depends: //p' |
		head -n 1) || kernel_package=
	kernel_package=${kernel_package%:"$1"}
	[ -n "$kernel_package" ] || {
		echo "kernels.sh: apt knows no $2:$1; is the architecture added and apt-get update run?" >&2
		return 1
	}
	mkdir -p "$debs"
	deb=$(compgen -G "$debs/${kernel_package}_*_$1.deb" | head -n 1) || true
	if [ -z "$deb" ]; then
		# apt says that its own user cannot write to the build tree.
		(cd "$debs" && apt-get download -q "$kernel_package:$1" 2>&1) |
			drop '^W: Download is performed unsandboxed'
		deb=$(compgen -G "$debs/${kernel_package}_*_$1.deb" | head -n 1)
	fi
	kernel_version=$(dpkg-deb -f "$deb" Version)
	kernel_dir=$cache/$kernel_package-$kernel_version
	if [ ! -d "$kernel_dir" ]; then
		# The kernel alone: the guests load no module.
		dpkg-deb -x "$deb" "$kernel_dir.new"
		rm -rf "$kernel_dir.new/lib" "$kernel_dir.new/usr"
		mv "$kernel_dir.new" "$kernel_dir"
	fi
}

# make_root ARCH: a gzipped cpio archive of a minimal root for ARCH, made
# once for what it holds; sets root.  amd64's is a configured minbase with
# systemd, which the systemd guest boots and the plain one ignores; the
# others' are extracted without their maintainer scripts, which would have
# to run under the target's CPU: what those scripts would have made, the
# rows need only awk's link.
make_root() {
	local variant=extract include=$packages key dir
	if [ "$1" = amd64 ]; then
		variant=minbase include=$packages,systemd-sysv
	fi
	# What this function does to the root is part of what it holds.
	key=$(printf '%s\n' "$suite" "$mirror" "$1" "$variant" "$include" "$(declare -f make_root)" |
		sha256sum | cut -c1-12)
	root=$cache/root-$1-$key.cpio.gz
	[ -f "$root" ] && return
	dir=$(mktemp -d "$cache/root-$1.XXXXXX")
	if ! quiet_mmdebstrap "$dir.log" --variant="$variant" --architectures="$1" \
		--include="$include" "$suite" "$dir" "$mirror"; then
		rm -rf --one-file-system "$dir"
		echo "kernels.sh: mmdebstrap could not make the $1 root" >&2
		return 1
	fi
	[ -e "$dir/usr/bin/awk" ] || ln -s mawk "$dir/usr/bin/awk"
	rm -rf "$dir"/usr/share/{doc,info,locale,man}
	(cd "$dir" && find . -print0 | cpio --null -o -H newc -R 0:0 --quiet) | gzip -1 >"$root.new"
	mv "$root.new" "$root"
	rm -rf --one-file-system "$dir" "$dir.log"
}

# payload NAME DIR: the rows' archive for guest NAME, made in DIR: the
# release, the rows, the system-call denier, the unit tests and the
# guest's side of this script.
payload() {
	local name=$1 dir=$2 files=$2/files
	mkdir -p "$files/factorial"
	cp "build/$preset/factorial" tests/cli.sh tests/memory_cgroup.sh .ci/guest.sh "$files/factorial/"
	cp "build/$preset/tests/unit_tests" "$files/factorial/"
	"$compiler" -std=c++20 -O2 -static -o "$files/factorial/deny_syscall" tests/deny_syscall.cpp
	printf '%s\n' "FACTORIAL_TIME_FACTOR=$time_factor" "FACTORIAL_UNIT_ROWS='$unit_rows'" \
		"FACTORIAL_NONCE=$nonce" >"$files/factorial/settings"
	if [ "$name" = systemd ]; then
		mkdir -p "$files/etc/systemd/system"
		cat >"$files/etc/systemd/system/factorial-rows.service" <<-EOF
			[Unit]
			Description=The factorial rows under systemd
			[Service]
			Type=oneshot
			ExecStart=/factorial/guest.sh systemd
			StandardOutput=tty
			StandardError=tty
			TTYPath=/dev/console
			# A failed unit ends the guest at once, not at the timeout.
			FailureAction=poweroff-force
			MemoryMax=1536M
			MemorySwapMax=0
		EOF
	fi
	(cd "$files" && find . -print0 | cpio --null -o -H newc -R 0:0 --quiet) >"$dir/rows.cpio"
}

# boot NAME: boots guest NAME and writes what it said to its log; the
# status is the guest's.
boot() {
	local name=$1 dir=$cache/run/$1 kernel_image init append start status nonce
	# The word that marks this boot's status line, which nothing the rows
	# print can know.
	nonce=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
	guest "$name"
	rm -rf "$dir" && mkdir -p "$dir"
	payload "$name" "$dir"
	kernel_image=$(compgen -G "$kernel_dir/boot/vmlinu[xz]-*" | head -n 1)
	init=/factorial/guest.sh
	[ "$name" = systemd ] && init="/sbin/init systemd.unit=factorial-rows.service"
	append="console=$console rdinit=$init panic=1 quiet ${KERNELS_APPEND-}"
	# The kernel takes an uncompressed archive before a compressed one,
	# not after it.
	cat "$dir/rows.cpio" "$root" >"$dir/initrd"
	start=$SECONDS
	timeout -k 10 "$guest_time" "${qemu[@]}" -accel tcg -smp 2 -m 3G -nographic -no-reboot \
		-kernel "$kernel_image" -initrd "$dir/initrd" -append "$append" \
		</dev/null >"$dir/console" 2>&1 || true
	tr -d '\r' <"$dir/console" >"$dir/log"
	echo $((SECONDS - start)) >"$dir/seconds"
	status=$(sed -n "s/^FACTORIAL-GUEST-STATUS-$nonce=\\([0-9][0-9]*\\)\$/\\1/p" "$dir/log")
	# Exactly one line, or the guest never said.
	[ -n "$status" ] && [ "$(wc -l <<<"$status")" -eq 1 ] || status=none
	echo "$status" >"$dir/status"
}

[ $# -gt 0 ] || set -- amd64 arm64 ppc64el systemd
for name; do
	guest "$name"
	[ -x "build/$preset/factorial" ] || {
		echo "kernels.sh: no build/$preset/factorial; build the $preset preset first" >&2
		exit 1
	}
done

# The kernels and roots first, one at a time, since they share the cache;
# then the guests, as many at once as half the cores run two CPUs each.
mkdir -p "$cache/run"
declare -A kernel_of root_of
for name; do
	guest "$name"
	fetch_kernel "$arch" "$kernel"
	make_root "$arch"
	kernel_of[$name]="$kernel_package $kernel_version|$kernel_dir"
	root_of[$name]=$root
done
# Each guest runs two CPUs in 3 GiB: as many at once as half the cores and
# the free memory, at 3.5 GiB each with qemu's own, allow.
jobs=$(($(nproc) / 2))
memory_jobs=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) / (7 << 19)))
[ "$memory_jobs" -ge "$jobs" ] || jobs=$memory_jobs
[ "$jobs" -ge 1 ] || jobs=1

for name; do
	while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
		wait -n || true
	done
	kernel_dir=${kernel_of[$name]#*|} root=${root_of[$name]}
	boot "$name" &

done
wait

failed=0
for name; do
	dir=$cache/run/$name
	status=$(cat "$dir/status")
	# What the guest said after it started, its own lines.
	# (The firmware's screen codes may stand before the first.)
	sed -n '/FACTORIAL-GUEST-BEGIN$/,$p' "$dir/log" | sed '1d'
	if [ "$status" = none ]; then
		echo "kernels.sh: the $name guest never said how its rows ended; its console:"
		cat "$dir/log"
	fi
	say "$name: ${kernel_of[$name]%|*}, $(sed -n 's/^FACTORIAL-GUEST-KERNEL //p' "$dir/log"):" \
		"status $status after $(cat "$dir/seconds") s"
	[ "$status" = 0 ] || failed=$((failed + 1))
done
[ "$failed" -eq 0 ]
