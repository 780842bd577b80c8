#!/bin/sh
# Builds the Debian package of a configured and built tree with CPack,
# unpacks it into a scratch root and checks what an author gets: every
# program with its libraries found, the studio's page, the examples, and
# glimra-check accepting the installed showcase.
#
#   tests/tools/package_test.sh BUILD_DIRECTORY
set -u
build="$1"
work="$(mktemp -d /tmp/glimra-package.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not build the package"
  exit 1
fi
package="$(ls "$work"/out/glimra_*.deb 2>/dev/null | head -n 1)"
[ -n "$package" ] || { echo "FAIL: no glimra_*.deb in $work/out"; ls -R "$work/out"; exit 1; }

depends="$(dpkg-deb -f "$package" Depends)"
for library in libsdl1.2debian libglew libvorbisfile3 libmpg123-0 libcivetweb; do
  case "$depends" in *"$library"*) ;; *) fail "Depends lacks $library: $depends" ;; esac
done

root="$work/root"
dpkg-deb -x "$package" "$root"
for program in glimra glimra-check glimra-record glimra-farm glimra-studio glimra-remote; do
  binary="$root/usr/bin/$program"
  [ -x "$binary" ] || { fail "$program is not installed"; continue; }
  missing="$(ldd "$binary" | grep 'not found')"
  [ -z "$missing" ] || fail "$program misses libraries: $missing"
done
[ -f "$root/usr/share/glimra/studio/index.html" ] || fail "the studio's page is not installed"
[ -f "$root/usr/share/doc/glimra/README.md" ] || fail "the README is not installed"
showcase="$root/usr/share/glimra/examples/showcase"
[ -d "$showcase/data" ] || fail "the showcase is not installed"

if ! "$root/usr/bin/glimra-check" "$showcase" >"$work/check.json" 2>"$work/check.txt"; then
  cat "$work/check.txt"
  fail "the installed glimra-check rejects the installed showcase"
fi
grep -q '"sections"' "$work/check.json" || fail "glimra-check described no sections"

[ "$failures" -eq 0 ] || exit 1
echo "package: $(basename "$package") installs and checks its showcase"
