#!/usr/bin/env bash
# check-man-page.sh PROGRAM PAGE VERSION: the manual page formats without a warning, parses
# as one for the manual's index, carries the version, and names every option of the
# program's --help as an entry of its OPTIONS section, and no other.
set -euo pipefail
program=$1 page=$2 version=$3
name=$(basename "$page")
fail() { echo "FAIL: $name: $*" >&2; exit 1; }

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  fail "man exited $?: $warnings"
[[ -z $warnings ]] || fail "man --warnings: $warnings"
lexgrog "$page" >/dev/null || fail "lexgrog finds no NAME section: $(lexgrog "$page" 2>&1)"
grep -q "^\.TH .* \"Monitor $version\"" "$page" || fail "the .TH line is not of Monitor $version"

# The options the program shows, one a line: "  -h, --help  ..." and "  --port <PATH>  ...".
help=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$program" --help)
shown=$(grep -E '^  +-' <<<"$help" | grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)
# The options the page describes: the first words of the entries (.TP) of OPTIONS.
described=$(awk '/^\.SH /{options = ($2 == "OPTIONS")} options && tp {print; tp = 0} /^\.TP/{tp = 1}' "$page" |
  sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)
[[ -n $shown ]] || fail "no options found in $program --help"
if [[ $shown != "$described" ]]; then
  diff <(echo "$shown") <(echo "$described") >&2 || true
  fail "the options of --help (<) and of the page's OPTIONS (>) differ"
fi
echo "$name: $(wc -l <<<"$shown") options, as in --help; no warnings"
