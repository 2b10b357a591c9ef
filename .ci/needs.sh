# shellcheck shell=bash
# What each step needs, and how a bare machine gets it; sourced by .ci/run.

# What each step uses, as a function needs_STEP of `need WHAT PACKAGE`
# lines: WHAT is a command looked up on PATH, or a path (a glob) that must
# exist, and PACKAGE the Debian package that provides it, as NAME, or as
# NAME:ARCH for another architecture's.  The machine normally has all of
# these; a bare one gets, from Debian, just what the chosen steps use.
packages=()
architectures=()
need() {
	case $1 in
	/*) compgen -G "$1" >/dev/null && return ;;
	*) command -v "$1" >/dev/null && return ;;
	esac
	[[ " ${packages[*]} " == *" $2 "* ]] || packages+=("$2")
	if [[ $2 == *:* && " ${architectures[*]} " != *" ${2##*:} "* ]]; then
		architectures+=("${2##*:}")
	fi
}

# Adds the architectures, then installs the packages that the steps' needs
# named, with one look at the archive.
install_needs() {
	local arch
	[ "${#packages[@]}" -gt 0 ] || return 0
	for arch in "${architectures[@]}"; do
		if [ "$arch" != "$(dpkg --print-architecture)" ] &&
			! dpkg --print-foreign-architectures | grep -qx -- "$arch"; then
			dpkg --add-architecture "$arch"
		fi
	done
	apt-get update
	DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
}

# What a build for this machine takes, and what its unit tests take.
needs_compile() { need cmake cmake; need ninja ninja-build; need g++ g++; }
# The backtrace row runs gdb, and is skipped without it.
needs_native() {
	needs_compile
	need /usr/include/gtest/gtest.h libgtest-dev
	need gdb gdb
}

# needs_cross TRIPLET QEMU: a cross preset's compiler, TRIPLET-g++; the
# emulator that runs its tests, qemu-QEMU-static; and GoogleTest's sources,
# which the build compiles for the target.  A cross step is needs_ARCH
# here, calling this and `need` for what else it takes (such as a C
# library, NAME:ARCH), step_ARCH in .ci/steps.sh, calling `cross ARCH`, and
# its name in the list of steps in .ci/run.  The backtrace row debugs the target with
# gdb-multiarch.
needs_cross() {
	need cmake cmake
	need ninja ninja-build
	need "$1-g++" "g++-$1"
	need "qemu-$2-static" qemu-user-static
	need /usr/src/googletest/CMakeLists.txt googletest
	need gdb-multiarch gdb-multiarch
	# The end-to-end rows tell a native i386 binary by its headers.
	need readelf binutils
}

needs_format() { need git git; need clang-format clang-format; }
needs_shell() { need git git; need shellcheck shellcheck; }
# The release links the program statically against musl, and its tests
# against glibc's static C library; nm and readelf check which it took.
needs_static() {
	need musl-gcc musl-tools
	need /usr/lib/x86_64-linux-gnu/libc.a libc6-dev
}
needs_release() { needs_native; needs_static; need readelf binutils; }
needs_sanitize() { needs_native; }
needs_clang() { needs_native; need clang++ clang; }
needs_bench() { needs_native; needs_static; need /usr/include/benchmark/benchmark.h libbenchmark-dev; }
needs_fuzz() {
	needs_native
	need clang++ clang
	need '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' libclang-rt-dev
}
# The lint reads the build trees of clang, bench, fuzz and windows.
needs_tidy() {
	need git git
	need clang-tidy clang-tidy
	needs_clang
	needs_bench
	needs_fuzz
	needs_windows
}
# The manual page's cross references, which mandoc checks.
needs_manual() {
	needs_compile
	need groff groff-base
	need mandoc mandoc
	need /usr/share/man/man3/scanf.3.gz manpages-dev
	need /usr/share/man/man5/proc.5.gz manpages
}
needs_package() { needs_compile; needs_static; need dpkg-deb dpkg; need lintian lintian; }
# Each cross build links the program against the target's musl where
# Debian has it, as a release made there does, and its tests against the
# cross glibc that g++-TRIPLET brings (for i686 through
# libstdc++-12-dev-i386-cross).
needs_aarch64() {
	needs_cross aarch64-linux-gnu aarch64
	need /usr/lib/aarch64-linux-musl/libc.a musl-dev:arm64
}
needs_i686() {
	needs_cross i686-linux-gnu i386
	need /usr/lib/i386-linux-musl/libc.a musl-dev:i386
}
needs_armhf() {
	needs_cross arm-linux-gnueabihf arm
	need /usr/lib/arm-linux-musleabihf/libc.a musl-dev:armhf
}
needs_armel() {
	needs_cross arm-linux-gnueabi arm
	need /usr/lib/arm-linux-musleabi/libc.a musl-dev:armel
}
needs_ppc64el() {
	needs_cross powerpc64le-linux-gnu ppc64le
	need /usr/lib/powerpc64le-linux-musl/libc.a musl-dev:ppc64el
}
needs_s390x() {
	needs_cross s390x-linux-gnu s390x
	need /usr/lib/s390x-linux-musl/libc.a musl-dev:s390x
}
needs_mips64el() {
	needs_cross mips64el-linux-gnuabi64 mips64el
	need /usr/lib/mips64el-linux-musl/libc.a musl-dev:mips64el
}
# Debian 12 has no musl for riscv64, and its release links glibc; from
# Debian 13 on, whose release links musl, the step checks that.
riscv64_musl=riscv64-linux-musl
case $(cat /etc/debian_version 2>/dev/null) in
12.* | bookworm*) riscv64_musl= ;;
esac
needs_riscv64() {
	needs_cross riscv64-linux-gnu riscv64
	[ -z "$riscv64_musl" ] || need "/usr/lib/$riscv64_musl/libc.a" musl-dev:riscv64
}
# The Windows build and wine, which puts nothing on PATH.
needs_windows() {
	need cmake cmake
	need ninja ninja-build
	need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
	need /usr/lib/wine/wine64 wine64
	need /usr/src/googletest/CMakeLists.txt googletest
	need readelf binutils
}
needs_builds() { needs_compile; need clang++ clang; need dpkg-buildflags dpkg-dev; }
needs_readme() { need git git; need mmdebstrap mmdebstrap; }
needs_riscv64-trixie() { needs_readme; }
# The releases of amd64, arm64 and ppc64el, the emulators that boot
# Debian's kernels for them, the tools that make and pack their roots, and
# the cross compilers of the system-call denier.
needs_kernels() {
	needs_release
	needs_aarch64
	needs_ppc64el
	need qemu-system-x86_64 qemu-system-x86
	need qemu-system-aarch64 qemu-system-arm
	need qemu-system-ppc64 qemu-system-ppc
	need mmdebstrap mmdebstrap
	need cpio cpio
}
