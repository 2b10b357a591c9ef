#!/bin/bash
# Installs into a prefix, packages, then uninstalls with the README's own
# line, in a build tree of its own, and checks that exactly the files the
# install wrote into the prefix are gone.
#
# usage: uninstall.sh SOURCE-DIR CMAKE CPACK [CMAKE-OPTION...]
#
# The options go to the configure step, such as the compiler to build with.
set -euo pipefail

source_dir=$1
cmake=$2
cpack=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A prefix with a space in it, and beside it a file named as its first
# word, which an uninstall that split the names at blanks would remove.
prefix="$work/pre fix"
echo other >"$work/pre"

fail() {
	printf 'uninstall.sh: %s\n' "$*" >&2
	exit 1
}

# Every file in the prefix, so that the other programs' files that were
# there before can be told from the ones the install wrote.
files() {
	find "$prefix" ! -type d | sort
}

# The line that the README gives for uninstalling; it reads the manifest in
# build/release, so it runs in $work, where this test's tree is build/release.
uninstall=$(sed -n 's/^    \(.*rm .*install_manifest\.txt.*\)$/\1/p' "$source_dir/README.md")
if [ -z "$uninstall" ] || [ "$(wc -l <<<"$uninstall")" -ne 1 ]; then
	fail "the README has no single uninstall line that reads install_manifest.txt"
fi

# A tree of its own, so that the user's build/release keeps its manifest;
# the program alone, which builds in about a second.
tree=$work/build/release
"$cmake" --preset release -S "$source_dir" -B "$tree" -DBUILD_TESTING=OFF "$@"
"$cmake" --build "$tree"

# The prefix already holds another program's files, beside and below those
# that the install writes.
mkdir -p "$prefix/bin" "$prefix/share/man/man1" "$prefix/share/doc"
echo other >"$prefix/bin/other"
echo other >"$prefix/share/man/man1/other.1.gz"
echo other >"$prefix/share/doc/other"
files >"$work/before"

"$cmake" --install "$tree" --prefix "$prefix" --strip
files >"$work/installed"
comm -13 "$work/before" "$work/installed" >"$work/written"
[ -s "$work/written" ] || fail "the install wrote nothing into the prefix"
sort "$tree/install_manifest.txt" >"$work/manifest"
if ! cmp -s "$work/written" "$work/manifest"; then
	diff -u "$work/written" "$work/manifest" >&2 || true
	fail "install_manifest.txt does not name exactly the files the install wrote"
fi

# Packaging installs the same files once more, into CPack's own tree; the
# list that the uninstall reads must still be the prefix's.
(cd "$tree" && "$cpack" -G DEB)
compgen -G "$tree/factorial_*.deb" >/dev/null || fail "cpack made no package"
sort "$tree/install_manifest.txt" >"$work/manifest.after"
if ! cmp -s "$work/manifest" "$work/manifest.after"; then
	diff -u "$work/manifest" "$work/manifest.after" >&2 || true
	fail "packaging rewrote install_manifest.txt; the uninstall would remove those files"
fi

(cd "$work" && bash -c "$uninstall")
[ -f "$work/pre" ] || fail "the uninstall removed a file beside the prefix"
files >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
	diff -u "$work/before" "$work/after" >&2 || true
	fail "the uninstall did not leave the prefix as it was before the install"
fi
