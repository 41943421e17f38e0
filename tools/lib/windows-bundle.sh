# shellcheck shell=bash
# Gathers Windows programs of a mingw-w64 build with everything they load into one folder
# that runs on its own, sourced by tools/package and the package test:
#   windows_bundle TOOLCHAIN DEST EXE...
# TOOLCHAIN is tools/setup-windows's toolchain.cmake (for where Qt and the mingw runtime
# are). DEST gets the programs, the DLLs they import (Qt's and the mingw runtime's, found by
# walking the imports; the system's own are left out), and Qt's windows platform plugin
# and styles; all stripped of their symbols (the runtime's libstdc++ alone has 20 MB).

windows_bundle() {
  local toolchain=$1 dest=$2
  shift 2
  local qt_prefix runtime_dirs objdump
  qt_prefix=$(sed -n 's/^set(MONITOR_WINDOWS_QT_PREFIX "\(.*\)")$/\1/p' "$toolchain")
  runtime_dirs=$(sed -n 's/^set(MONITOR_WINDOWS_RUNTIME_DIRS "\(.*\)")$/\1/p' "$toolchain")
  [[ -d $qt_prefix ]] || { echo "windows bundle: no Qt in $toolchain" >&2; return 1; }
  objdump=x86_64-w64-mingw32-objdump
  mkdir -p "$dest/platforms" "$dest/styles"

  local exe
  for exe in "$@"; do cp "$exe" "$dest/"; done
  cp "$qt_prefix/plugins/platforms/qwindows.dll" "$dest/platforms/"
  if compgen -G "$qt_prefix/plugins/styles/*.dll" >/dev/null; then
    cp "$qt_prefix"/plugins/styles/*.dll "$dest/styles/"
  fi

  # Each DLL a file of the folder imports, looked for where Qt and the runtime keep theirs;
  # a name found nowhere there is the system's.
  local pending=("$dest"/*.exe "$dest"/platforms/*.dll "$dest"/styles/*.dll) file dll dir
  while [[ ${#pending[@]} -gt 0 ]]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    while read -r dll; do
      [[ -e $dest/$dll ]] && continue
      for dir in "$qt_prefix/bin" $runtime_dirs; do
        if [[ -f $dir/$dll ]]; then
          cp "$dir/$dll" "$dest/"
          pending+=("$dest/$dll")
          break
        fi
      done
    done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done
  x86_64-w64-mingw32-strip --strip-unneeded "$dest"/*.exe "$dest"/*.dll "$dest"/*/*.dll
}
