#!/usr/bin/env bash
# check-package.sh PACKAGE_DIR VERSION SOURCE_DIR APP_ID: unpacks monitor_VERSION_ARCH.deb
# into a scratch root, checks that it holds exactly the expected files, that the entries and
# the documents agree with it, and runs the installed programs.
set -euo pipefail
dir=$1 version=$2 source=$3 id=$4
deb=$dir/monitor_${version}_$(dpkg --print-architecture).deb
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -f $deb ]] || fail "no package $deb (found: $(ls "$dir"))"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

expected="usr/bin/led-emulator
usr/bin/monitor
usr/share/applications/$id.desktop
usr/share/applications/$id.emulator.desktop
usr/share/dbus-1/interfaces/$id.xml
usr/share/doc/monitor/changelog.gz
usr/share/doc/monitor/copyright
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/led-emulator.1.gz
usr/share/man/man1/monitor.1.gz
usr/share/metainfo/$id.metainfo.xml"
actual=$(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the package's files differ from the expected ones (< expected, > in the package)"
fi

# Each desktop entry starts a program of the package and names an icon it installs.
for entry in "$root"/usr/share/applications/*.desktop; do
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -x $root/usr/bin/$exec_name ]] || fail "$(basename "$entry"): Exec=$exec_name is not in usr/bin"
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] ||
    fail "$(basename "$entry"): Icon=$icon is not installed"
done

# The metainfo's launchable is one of the installed desktop entries.
appstreamcli validate-tree --strict --no-net "$root" >&2 ||
  fail "appstreamcli validate-tree on the installed files"
grep -q "<id>$id</id>" "$root/usr/share/metainfo/$id.metainfo.xml" || fail "the metainfo's ID is not $id"

# Who may copy it: the licence of the source, in the machine-readable copyright format.
copyright=$root/usr/share/doc/monitor/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: MIT' "$copyright" || fail "the copyright file names no MIT licence"
diff <(sed -n '/^Permission/,$p' "$source/LICENSE") \
     <(sed -n '/^ Permission/,$p' "$copyright" | sed 's/^ //; s/^\.$//') >&2 ||
  fail "the licence text of the copyright file differs from LICENSE"

# Dependencies come from dpkg-shlibdeps, so the Qt libraries are named.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6serialport6 libxcb-shm0; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# The documents follow the version.
zcat "$root/usr/share/doc/monitor/changelog.gz" | head -1 | grep -q "^monitor ($version)" ||
  fail "the changelog's newest entry is not $version"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo has no release $version"
for page in monitor led-emulator; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"Monitor $version\"" ||
    fail "$page.1 is not the manual of $version"
done
cmp -s "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" "$source/app/data/monitor.svg" ||
  fail "the installed icon differs from app/data/monitor.svg"

# The installed programs run on the system's libraries alone.
# Nor do they need a display for these.
run() { env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY "$@"; }
out=$(run "$root/usr/bin/monitor" --version) || fail "monitor --version exited $?"
[[ $out == "monitor $version"$'\n'*"Released under the MIT licence." ]] ||
  fail "monitor --version printed '$out'"
run "$root/usr/bin/monitor" --list-ports || fail "monitor --list-ports exited $?"
run "$root/usr/bin/led-emulator" --help >/dev/null || fail "led-emulator --help exited $?"
echo "package $(basename "$deb") holds the $(echo "$expected" | wc -l) expected files and runs"
