# shellcheck shell=bash
# Gathers Windows programs of a mingw-w64 build with everything they load into one folder
# that runs on its own, sourced by tools/package and the package test:
#   windows_bundle TOOLCHAIN DEST EXE...
# TOOLCHAIN is tools/setup-windows's toolchain.cmake (for where Qt and the mingw runtime
# are). DEST gets the programs, the DLLs they import (Qt's and the mingw runtime's, found by
# walking the imports; the system's own are left out), and Qt's windows platform plugin
# and styles; all stripped of their symbols (the runtime's libstdc++ alone has 20 MB). Beside
# them: Monitor's LICENSE.txt, and THIRD-PARTY-NOTICES.txt with the licences in licenses/, for
# Qt and the mingw-w64 runtime DLLs that come with it (windows_notices).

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
  windows_notices "$dest" "$(basename "$qt_prefix")"
}


# windows_notices DEST QT: the licences of what DEST holds, QT naming the Qt build (qt-6.4.2).
# tools/setup-windows builds that Qt from the Debian source package qt6-base of the host's
# Qt, the same version, whose binary packages carry the same copyright file; the mingw-w64
# runtime DLLs are those of Debian's packages, whose copyright files give the exact terms and
# are shipped whole.
windows_notices() {
  local dest=$1 qt_version=${2#qt-} top qt_source gcc_version mingw_version qt_dlls runtime=() dll
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  qt_source=$(dpkg-query -W -f='${source:Package} ${source:Version}' libqt6core6 2>/dev/null) ||
    { echo "windows bundle: no Debian Qt (libqt6core6) to name the source of" >&2; return 1; }
  gcc_version=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime)
  mingw_version=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)
  mkdir -p "$dest/licenses"
  cp "$top/LICENSE" "$dest/LICENSE.txt"
  cp /usr/share/common-licenses/LGPL-3 "$dest/licenses/LGPL-3.0.txt"
  cp /usr/share/common-licenses/GPL-3 "$dest/licenses/GPL-3.0.txt"
  cp /usr/share/doc/libqt6core6/copyright "$dest/licenses/qt6-base.copyright.txt"
  cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright \
    "$dest/licenses/gcc-mingw-w64.copyright.txt"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$dest/licenses/mingw-w64.copyright.txt"
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [[ -f $dest/$dll ]] && runtime+=("$dll")
  done
  qt_dlls=$(cd "$dest" && find . -name 'Qt6*.dll' -o -name 'q*.dll' | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
  cat >"$dest/THIRD-PARTY-NOTICES.txt" <<EOF
Monitor comes with parts made by others, each under its own licence. Monitor itself is
released under the MIT licence: see LICENSE.txt.

Qt $qt_version
  Files:   ${qt_dlls% }
  Licence: the GNU Lesser General Public License version 3 (LGPL-3.0), licenses/LGPL-3.0.txt,
           which adds to the GNU General Public License version 3, licenses/GPL-3.0.txt.
  Source:  built unchanged for Windows with mingw-w64 from the Debian source package
           $qt_source ("apt-get source qt6-base" on Debian 12, or
           https://sources.debian.org/src/qt6-base/${qt_source#* }/). Its copyright file,
           licenses/qt6-base.copyright.txt, names Qt's copyright holders and the licences of
           the code Qt carries from other projects (FreeType, HarfBuzz, libpng, libjpeg,
           PCRE2, md4c, double-conversion and others), which these DLLs hold too.
  Monitor loads Qt's DLLs from its own folder when it starts: you may replace them with
  another build of Qt $qt_version, your own or a modified one, of the same names.

The mingw-w64 runtime (Debian's gcc-mingw-w64-x86-64-posix-runtime $gcc_version and
mingw-w64-x86-64-dev $mingw_version)
  Files:   ${runtime[*]}
  libstdc++-6.dll and libgcc_s_seh-1.dll are GCC's runtime libraries: the GNU General Public
  License version 3 (licenses/GPL-3.0.txt) with the GCC Runtime Library Exception version
  3.1, whose text and the full terms are in licenses/gcc-mingw-w64.copyright.txt (the
  copyright file of Debian's package gcc-mingw-w64-x86-64-posix-runtime).
  libwinpthread-1.dll is mingw-w64's winpthreads: the MIT (Expat) licence, with parts under
  BSD-style terms and in the public domain, as licenses/mingw-w64.copyright.txt (the
  copyright file of Debian's package mingw-w64-x86-64-dev) gives for
  mingw-w64-libraries/winpthreads.
EOF
}
