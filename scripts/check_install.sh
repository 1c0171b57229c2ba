#!/bin/sh
# `make install` and `make uninstall` on a staging tree: every program, the
# mail event beside the programs it finds ($here/../../bin), its systemd units
# naming it, the man pages; then the uninstall leaves no file behind.
# Usage: check_install.sh SOURCE BUILD
src=$1 build=$2
dest=$(mktemp -d) || exit 1
trap 'rm -rf "$dest"' EXIT
# The prefix the build was configured with: the units and pages name it.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || { echo "no CMAKE_INSTALL_PREFIX in $build/CMakeCache.txt"; exit 1; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$dest" "$work"' EXIT
if ! DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
status=0
fail() { echo "$*"; status=1; }
root=$dest$prefix
for prog in kestrix kxposter kxharvest kxanswer kxrelay kxsent kxufodat; do
  [ -x "$root/bin/$prog" ] || fail "bin/$prog is not installed"
  [ -f "$root/share/man/man1/$prog.1" ] || fail "share/man/man1/$prog.1 is not installed"
done
[ -f "$root/share/man/man5/kestrix-files.5" ] || fail "share/man/man5/kestrix-files.5 is not installed"
event=$root/share/kestrix/mail-event
[ -x "$event" ] || fail "share/kestrix/mail-event is not installed"
[ -x "$(dirname "$event")/../../bin/kxposter" ] || fail "the mail event does not lie two levels below bin/"
[ -f "$root/share/kestrix/demo/ufo.dat" ] || fail "the demo board's ufo.dat is not installed"
unit=$root/share/kestrix/systemd/kestrix-mail-event@.service
if [ -f "$unit" ]; then
  grep -q -x "ExecStart=$prefix/share/kestrix/mail-event" "$unit" || fail "the unit does not run the installed mail event"
else
  fail "the systemd unit is not installed"
fi
[ -f "$root/share/kestrix/systemd/kestrix-mail-event@.timer" ] || fail "the systemd timer is not installed"
cp "$build/install_manifest.txt" "$work/manifest" || exit 1
if ! sh "$src/scripts/uninstall.sh" "$work/manifest" "$dest" >"$work/uninstall.log" 2>&1; then
  cat "$work/uninstall.log"
  fail "uninstall.sh failed"
fi
left=$(find "$dest" ! -type d)
[ -z "$left" ] || fail "left after the uninstall: $left"
[ ! -d "$root/share/kestrix" ] || fail "share/kestrix is left after the uninstall"
[ ! -d "$root/share/doc/kestrix" ] || fail "share/doc/kestrix is left after the uninstall"
[ $status -eq 0 ] && echo "installed and uninstalled cleanly"
exit $status
