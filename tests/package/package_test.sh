#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION
# Builds the tools from the release preset, packs them with `cpack -G DEB`, unpacks the package
# and checks the programs, the desktop entry, the icon and the man pages as installed.
set -euo pipefail
src=$1 own_build=$2 work=$3 version=$4

missing=()
for program in cmake cpack ninja dpkg-deb dpkg-shlibdeps desktop-file-validate man readelf; do
  command -v "$program" >/dev/null || missing+=("$program")
done
if ((${#missing[@]})); then
  echo "SKIPPED: missing ${missing[*]} (scripts/install-deps installs them)"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

build=${ORV_PACKAGE_BUILD_DIR:-$own_build}
configure=(-S "$src" -B "$build" --preset release -DORV_SANITIZE=OFF
           -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
# Sanitizer runtimes never go into the package; a folder of its own needs no benchmarks.
[[ -z ${ORV_PACKAGE_BUILD_DIR:-} ]] && configure+=(-DORV_BUILD_BENCH=OFF)
cmake "${configure[@]}" >/dev/null
targets=(orvdb orvfs)
# Read whole: grep -q leaving early would break the pipe, and pipefail then says "no scalora".
target_list=$(cmake --build "$build" --target help)
grep -q '^scalora:' <<<"$target_list" && targets+=(scalora)
cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null

out=$work/out
rm -rf "$out"
mkdir -p "$out/root"
(cd "$build" && cpack -G DEB -B "$out/deb" >"$out/cpack.log") || {
  cat "$out/cpack.log"
  exit 1
}
debs=("$out"/deb/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || {
  echo "FAIL: expected one .deb, found: ${debs[*]}"
  exit 1
}
deb=${debs[0]}

info=$(dpkg-deb --info "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: '$depends'"
[[ $depends == *libstdc++6* ]] || fail "Depends lacks libstdc++6: '$depends'"
[[ $depends =~ libasan|libubsan ]] && fail "Depends names a sanitizer runtime: '$depends'"
grep -q '^ Maintainer: .' <<<"$info" || fail "no Maintainer"
grep -q '^ Section: .' <<<"$info" || fail "no Section"
grep -q '^ Description: .' <<<"$info" || fail "no Description"

root=$out/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin

for tool in orvdb orvfs; do
  exe=$bin/$tool
  if [[ ! -x $exe ]]; then
    fail "$tool is not installed in usr/bin"
    continue
  fi
  readelf -d "$exe" | grep -Eq 'NEEDED.*lib(a|ub)san' && fail "$tool links a sanitizer runtime"

  status=0
  help=$("$exe" --help 2>"$out/err") || status=$?
  [[ $status -eq 0 ]] || fail "$tool --help exits $status"
  [[ -s $out/err ]] && fail "$tool --help writes to stderr: $(cat "$out/err")"
  grep -q -- '--version  output version information and exit' <<<"$help" ||
    fail "$tool --help does not describe --version"

  status=0
  ver=$("$exe" --version) || status=$?
  [[ $status -eq 0 ]] || fail "$tool --version exits $status"
  [[ $(head -n1 <<<"$ver") == "$tool (Orvabase) $version" ]] ||
    fail "$tool --version first line: '$(head -n1 <<<"$ver")'"
  grep -q '^Copyright (C) [0-9]\{4\} ' <<<"$ver" || fail "$tool --version has no copyright line"

  status=0
  usage_out=$("$exe" no-such-command 2>"$out/err") || status=$?
  [[ $status -eq 2 ]] || fail "$tool with an unknown command exits $status, not 2"
  [[ -z $usage_out ]] || fail "$tool writes a usage error to stdout"
  grep -qF "Try '$tool --help' for more information." "$out/err" ||
    fail "$tool's usage error does not point to --help: $(cat "$out/err")"

  page=$root/usr/share/man/man1/$tool.1
  if [[ ! -f $page ]]; then
    fail "no man page for $tool"
    continue
  fi
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man $tool warns: $warnings"
  # Wide enough that no synopsis line wraps; formatting and runs of spaces taken out.
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/.\x08//g' | tr -s ' ')
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$tool --help names $option, its man page does not"
  done
  for command in $(sed -n "s/^ *$tool \([a-z][a-z-]*\).*/\1/p" <<<"$help" | sort -u); do
    grep -qF -- "$tool $command " <<<"$text" ||
      fail "$tool --help has the command $command, the man page's synopsis does not"
  done
done

entry=$root/usr/share/applications/scalora.desktop
if [[ -f $entry ]]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
  grep -qx 'Categories=Office;Database;' "$entry" || fail "entry categories"
  grep -qx 'Name=Коллекция моделей' "$entry" || fail "entry name"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] ||
    fail "the icon '$icon' of the entry is not installed"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [[ -n $exec_name ]] || fail "entry has no Exec"
  if [[ -x $bin/$exec_name ]]; then
    status=0
    ver=$(QT_QPA_PLATFORM=offscreen "$bin/$exec_name" --version) || status=$?
    [[ $status -eq 0 && $ver == "$exec_name "* ]] ||
      fail "$exec_name --version exits $status and prints '$ver'"
  else
    echo "NOTE: $exec_name is not built yet; its --version is not checked"
  fi
else
  fail "no desktop entry in usr/share/applications"
fi

if ((failures)); then
  echo "$failures check(s) failed; package: $deb"
  exit 1
fi
echo "package $(basename "$deb") checked (Depends: $depends)"
