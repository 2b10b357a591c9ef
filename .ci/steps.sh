# shellcheck shell=bash
# The steps, step_NAME each, and what they share; sourced by .ci/run after
# the needs, which say where riscv64's musl is.
: "${work:?}" "${riscv64_musl?}"

# Here every warning is an error, asked for on the command line; a user's or
# a packager's newer compiler only warns.  A workflow keeps the cache that
# the first configure left, flag included.
werror=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON

# Passes its input on but for the lines that match the extended regular
# expression, notes known to mean nothing; the command before it in the
# pipe still decides the status, through pipefail.
drop() {
	grep -v -E -e "$1" || [ $? -eq 1 ]
}

# A preset's build tree, for the steps that only read it: the one that an
# earlier step made, or a new one when the step runs alone.
configured() {
	[ -f "build/$1/CMakeCache.txt" ] || cmake --preset "$1" "$werror" >/dev/null
}

# A preset's workflow: configured afresh and built outside the memory
# cgroup, then run again in it, where it finds the build done and runs the
# tests.
suite() {
	cmake --preset "$1" --fresh "$werror" >/dev/null
	cmake --build --preset "$1"
	in_memory_cgroup cmake --workflow --preset "$1"
}

step_format() {
	# shellcheck disable=SC2046
	clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.hpp')
}

step_shell() {
	# Every tracked file named *.sh or starting with a shell's #! line.
	local scripts=() f
	while IFS= read -r -d '' f; do
		if [[ $f == *.sh ]] || head -n 1 -- "$f" | grep -Eq '^#!.*[/ ](ba|da|k)?sh( |$)'; then
			scripts+=("$f")
		fi
	done < <(git ls-files -z)
	printf '%s\n' "${scripts[@]}"
	shellcheck "${scripts[@]}"
}

step_release() {
	# The README's test command.
	suite release

	# What users install starts on musl; a silent fall back to glibc would
	# cost every run a third more.
	# (Read whole first: grep -q would end the pipe early, and pipefail with it.)
	local symbols notes
	symbols=$(nm build/release/factorial)
	notes=$(readelf -n build/release/factorial)
	if ! grep -q ' __init_libc$' <<<"$symbols" || grep -q NT_GNU_ABI_TAG <<<"$notes"; then
		echo "the release binary is linked against glibc, not musl"
		return 1
	fi
	linked_as build/release/factorial pie
}

step_sanitize() {
	suite sanitize
}

step_clang() {
	suite clang
}

step_bench() {
	cmake --preset bench --fresh "$werror" >/dev/null
	cmake --build --preset bench
}

step_fuzz() {
	cmake --preset fuzz --fresh "$werror" >/dev/null
	cmake --build --preset fuzz
	mkdir -p "$work/corpus"
	build/fuzz/tests/fuzz/integer_reader_fuzz -max_total_time=30 \
		-artifact_prefix="$work/corpus/" -print_final_stats=1 "$work/corpus" tests/fuzz/corpus
}

# For each file clang-tidy counts the warnings in headers it was told to
# leave alone, "N warnings generated."; the findings themselves show and
# fail the step.
tidy() {
	clang-tidy --quiet "$@" 2>&1 | drop '^[0-9]+ warnings? generated\.$'
}

step_tidy() {
	# Against clang's own compile commands, which carry no g++-only options.
	local preset mingw_include
	for preset in clang bench fuzz windows; do
		configured "$preset"
	done
	# shellcheck disable=SC2046
	tidy -p build/clang $(git ls-files ':(glob)src/**/*.cpp' ':(glob)tests/*.cpp' \
		':(exclude)src/windows/*' ':(exclude)*_windows*')
	# The Windows files against the mingw build's commands, with the
	# C++ headers that clang does not find beside that compiler itself.
	mingw_include=$(x86_64-w64-mingw32-g++-posix -print-file-name=include)
	# shellcheck disable=SC2046
	tidy -p build/windows --extra-arg=-isystem"$mingw_include/c++" \
		--extra-arg=-isystem"$mingw_include/c++/x86_64-w64-mingw32" \
		$(git ls-files ':(glob)src/windows/*.cpp' ':(glob)tests/*_windows*.cpp')
	# shellcheck disable=SC2046
	tidy -p build/bench $(git ls-files 'bench/*.cpp')
	# shellcheck disable=SC2046
	tidy -p build/fuzz $(git ls-files 'tests/fuzz/*.cpp')
}

step_manual() {
	configured release
	groff -man -ww -z build/release/factorial.1 2>&1 | tee "$work/groff"
	[ ! -s "$work/groff" ]
	# mandoc's note on a named .Os is for a system's own pages, which leave
	# it empty; other software names its package and version there.  Debian
	# indexes manual pages with man-db, so mandoc finds no database of its
	# own to look the cross references up in, and says so for each.
	mandoc -Tlint build/release/factorial.1 >"$work/mandoc" 2>&1 || true
	drop 'STYLE: operating system explicitly specified: Os factorial|outdated mandoc.db lacks' \
		<"$work/mandoc" >"$work/mandoc.kept"
	cat "$work/mandoc.kept"
	[ ! -s "$work/mandoc.kept" ]
}

step_package() {
	configured release
	cmake --build --preset release
	rm -rf "$work/prefix"
	# The install rewrites the uninstall list of build/release, which a
	# developer's own install there may still need: it is put back.
	local manifest=build/release/install_manifest.txt
	rm -f "$work/manifest.kept"
	[ ! -f "$manifest" ] || cp "$manifest" "$work/manifest.kept"
	cmake --install build/release --prefix "$work/prefix" --strip >/dev/null
	if [ -f "$work/manifest.kept" ]; then
		cp "$work/manifest.kept" "$manifest"
	else
		rm -f "$manifest"
	fi
	[ "$(echo 5 | "$work/prefix/bin/factorial")" = 120 ]
	test -f "$work/prefix/share/man/man1/factorial.1.gz"
	test -f "$work/prefix/share/doc/factorial/copyright"
	rm -f build/release/factorial_*.deb
	(cd build/release && cpack -G DEB >/dev/null)
	dpkg-deb -c build/release/factorial_*.deb >"$work/contents"
	grep -q './usr/bin/factorial$' "$work/contents"
	grep -q './usr/share/man/man1/factorial.1.gz$' "$work/contents"
	# Errors and warnings fail; pedantic and informational notes are shown.
	# The package is this build's own, which lintian may read as root.
	lintian --allow-root --fail-on error,warning --pedantic --display-info \
		build/release/factorial_*.deb
}

# The unit tests link GoogleTest statically, and with it a way to stream
# results to a socket that looks the host up with glibc's getaddrinfo; the
# linker says that this needs glibc's shared libraries at run time.  The
# tests never stream, and GoogleTest offers no switch to leave it out, so
# exactly that note, and the line naming the function, are dropped.
gtest_link_notes="^/usr/lib/gcc-cross/[^ ]+/ld: lib/libgtest\.a\(gtest-all\.cc\.o\): in function \
\`testing::internal::StreamingListener::SocketWriter::MakeConnection\(\)':$"
gtest_link_notes+="|^gtest-all\.cc:\(\.text\+0x[0-9a-f]+\): warning: Using 'getaddrinfo' in statically \
linked applications requires at runtime the shared libraries from the glibc version used for linking$"

# usage: cross PRESET MUSL LINK: MUSL names the directory of the target's
# musl, with which the program must then be linked, or is empty; LINK is
# pie or static, what the README's table of platforms says of it.
cross() {
	cmake --preset "$1" --fresh "$werror" >/dev/null
	cmake --build --preset "$1" 2>&1 |
		drop "$gtest_link_notes"
	in_memory_cgroup cmake --workflow --preset "$1"
	if [ -n "${2-}" ] && ! grep -q __init_libc "build/$1/factorial"; then
		echo "build/$1/factorial is linked against glibc, not the musl of /usr/lib/$2"
		return 1
	fi
	linked_as "build/$1/factorial" "$3"
}

# linked_as FILE pie|static: whether FILE is a static PIE, or a static
# program that is not position-independent, as the README says it is.
linked_as() {
	local headers
	headers=$(readelf -h -l "$1")
	if grep -q INTERP <<<"$headers"; then
		echo "$1 asks for a dynamic loader"
		return 1
	fi
	if [ "$2" = pie ] && ! grep -Eq 'Type: +DYN' <<<"$headers"; then
		echo "$1 is not a static PIE"
		return 1
	fi
	if [ "$2" = static ] && ! grep -Eq 'Type: +EXEC' <<<"$headers"; then
		echo "$1 is not a plain static program"
		return 1
	fi
}

step_aarch64() {
	cross aarch64 aarch64-linux-musl pie
}

step_i686() {
	cross i686 i386-linux-musl pie
}

step_armhf() {
	cross armhf arm-linux-musleabihf static
}

step_armel() {
	cross armel arm-linux-musleabi static
}

step_ppc64el() {
	cross ppc64el powerpc64le-linux-musl pie
}

step_s390x() {
	cross s390x s390x-linux-musl pie
}

step_mips64el() {
	cross mips64el mips64el-linux-musl static
}

step_riscv64() {
	if [ -n "$riscv64_musl" ]; then
		cross riscv64 "$riscv64_musl" pie
	else
		cross riscv64 '' static
	fi
}

step_riscv64-trixie() {
	# The riscv64 step in a bare Debian 13, on a clone of this tree, with
	# what it needs installed there; the script says why when it cannot
	# make the root here.
	local status=0
	bash tools/debian-root.sh trixie git /bin/bash -c \
		'cd && git clone -q /srv/factorial.git factorial && cd factorial && bash .ci/run riscv64' ||
		status=$?
	[ "$status" -eq 0 ] || [ "$status" -eq 77 ]
}

step_windows() {
	# Cross-built with mingw-w64, tested under wine in a prefix of the
	# build tree's own, and packaged as a ZIP archive of the program, its
	# licence and its README for Windows alone.
	suite windows
	local archive contents
	rm -f build/windows/factorial-*-win64.zip
	(cd build/windows && cpack -G ZIP >/dev/null)
	archive=$(echo build/windows/factorial-*-win64.zip)
	contents=$(cmake -E tar tf "$archive" | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
	if [ "$contents" != "LICENSE README.txt factorial.exe " ]; then
		echo "$archive holds $contents"
		return 1
	fi
	# The README for Windows has Windows' line ends, every one of them.
	rm -rf "$work/zip" && mkdir "$work/zip"
	(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$archive")
	if grep -qv $'\r$' "$work"/zip/*/README.txt; then
		echo "$archive: README.txt has a line that does not end in CR LF"
		return 1
	fi
	# Only the system's own DLLs: no runtime of the compiler's.
	x86_64-w64-mingw32-objdump -p build/windows/factorial.exe |
		sed -n 's/^\tDLL Name: //p' >"$work/dlls"
	cat "$work/dlls"
	! grep -qiv -e '^KERNEL32\.dll$' -e '^msvcrt\.dll$' "$work/dlls"
}

step_builds() {
	# The end-to-end rows on other builds of the program.  How much stack
	# a level takes is the compiler's choice; whatever it chooses, every
	# input gives the same answer or the same clean error.
	local debian_cxxflags debian_ldflags builds build options
	debian_cxxflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
	debian_ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
	builds=(
		"minsizerel|-DCMAKE_BUILD_TYPE=MinSizeRel"
		"relwithdebinfo|-DCMAKE_BUILD_TYPE=RelWithDebInfo"
		"debug|-DCMAKE_BUILD_TYPE=Debug"
		"clang-frames|-DCMAKE_BUILD_TYPE=Release|-DCMAKE_CXX_COMPILER=clang++|-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer -fstack-protector-all"
		"debian|-DCMAKE_BUILD_TYPE=None|-DCMAKE_CXX_FLAGS=$debian_cxxflags|-DCMAKE_EXE_LINKER_FLAGS=$debian_ldflags"
	)
	# The rows of a system call that fails need the tests' helper, which
	# these builds leave out.
	g++ -std=c++20 -O2 -o "$work/deny_syscall" tests/deny_syscall.cpp
	for build in "${builds[@]}"; do
		IFS='|' read -ra options <<<"$build"
		echo "-- ${options[0]}"
		cmake -S . -B "build/ci-${options[0]}" -G Ninja --fresh -DBUILD_TESTING=OFF \
			"$werror" "${options[@]:1}" >/dev/null
		cmake --build "build/ci-${options[0]}" --target factorial
		in_memory_cgroup env FACTORIAL_DENY="$work/deny_syscall" \
			bash tests/cli.sh "build/ci-${options[0]}/factorial"
	done
}

step_readme() {
	# The README's set-up and both commands on a bare Debian 12 and a
	# bare Debian 13; the script says why when it cannot run here.
	bash tools/try-readme.sh
}

step_kernels() {
	# The rows on Debian's own kernels, booted under qemu-system, outside
	# the steps' memory cgroup: each guest has memory of its own.  The
	# releases are built here when no step before has, the notes of
	# GoogleTest's link dropped as in cross().
	local preset
	for preset in release aarch64 ppc64el; do
		configured "$preset"
		cmake --build --preset "$preset" 2>&1 |
			drop "$gtest_link_notes"
	done
	bash .ci/kernels.sh
}
