#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR (prefix /usr, as the Debian package does) and checks that
# it holds every file of a desktop installation and that the installed programs work from there.
#   install-check.sh BUILD_DIR SOURCE_DIR WITH_PATCHWELL_PACK(0|1)
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
with_pack=$3

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
root=$dest/usr

programs=(seismara patchwell vdftool patchwell-unzip patchwell-sign)
[ "$with_pack" = 1 ] && programs+=(patchwell-pack)
icon_sizes=(16 22 24 32 48 64 128 256)

# Every expected file is there; the programs are executable and the icons have their size.
for p in "${programs[@]}"; do
  [ -x "$root/bin/$p" ] || fail "bin/$p missing or not executable"
  [ -f "$root/share/man/man1/$p.1.gz" ] || fail "share/man/man1/$p.1.gz missing"
done
for icon in seismara patchwell; do
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "scalable icon $icon.svg missing"
  for s in "${icon_sizes[@]}"; do
    png=$root/share/icons/hicolor/${s}x${s}/apps/$icon.png
    file -b "$png" 2>/dev/null | grep -q "^PNG image data, $s x $s," || fail "${s}x${s}/apps/$icon.png missing or not $s x $s"
  done
done
for f in share/applications/com.ondexa.Seismara.desktop share/applications/com.ondexa.Patchwell.desktop \
         share/metainfo/com.ondexa.Seismara.metainfo.xml share/mime/packages/com.ondexa.Seismara.xml; do
  [ -f "$root/$f" ] || fail "$f missing"
done

# Nothing installed points back at the build or the source folder.
for f in "$root"/bin/*; do
  for folder in "$build" "$source"; do
    if grep -qaF "$folder" "$f"; then fail "$(basename "$f") holds the path $folder"; fi
  done
done

# The desktop entries start installed programs and name installed icons.
for entry in "$root"/share/applications/*.desktop; do
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$root/bin/$program" ] || fail "$(basename "$entry"): Exec=$program is not installed"
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$(basename "$entry"): Icon=$icon is not installed"
done

# The manual pages format without a warning.
for page in "$root"/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  zcat "$page" | grep -q '@PROJECT_VERSION@' && fail "$(basename "$page") still holds @PROJECT_VERSION@"
done

# shared-mime-info accepts the data file type: .vdf by name and by its TPF0 signature.
if command -v update-mime-database >/dev/null; then
  cp -r "$root/share/mime" "$dest/mime"
  update-mime-database "$dest/mime" 2>"$dest/mime.log" || fail "update-mime-database: $(cat "$dest/mime.log")"
  grep -q ':application/x-ondexa-vdf:\*\.vdf' "$dest/mime/globs2" || fail "no *.vdf glob in the MIME database"
  grep -qa 'TPF0' "$dest/mime/magic" || fail "no TPF0 magic in the MIME database"
fi

# The installed programs run from there: away from the build, with a bare environment.
run() { (cd "$dest" && env -i HOME="$dest" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen "$@"); }
out=$(run "$root/bin/vdftool" --version) || fail "vdftool --version failed"
[[ "$out" =~ ^vdftool\ [0-9]+\.[0-9]+ ]] || fail "vdftool --version printed '$out'"
printf 'Sec,AccXg\n0,0.5\n1,-0.25\n' >"$dest/run.csv"
run "$root/bin/vdftool" from-csv run.csv run.vdf || fail "vdftool from-csv failed"
out=$(run "$root/bin/vdftool" info run.vdf) || fail "vdftool info failed"
grep -q '^Records: 2$' <<<"$out" || fail "vdftool info printed '$out'"
out=$(run timeout 20 "$root/bin/seismara" --version) || fail "seismara --version failed"
[[ "$out" =~ ^Seismara\ [0-9]+\.[0-9]+ ]] || fail "seismara --version printed '$out'"
out=$(run timeout 20 "$root/bin/seismara" --help) || fail "seismara --help failed"
grep -q -- '--exact-cursor' <<<"$out" || fail "seismara --help printed '$out'"
for p in patchwell-unzip patchwell-sign; do
  out=$(run "$root/bin/$p" --version) || fail "$p --version failed"
  [[ "$out" =~ ^$p\ [0-9]+\.[0-9]+ ]] || fail "$p --version printed '$out'"
done
# Patchwell keeps its rule: anything but four arguments ends at once, quietly, with status 0.
out=$(run timeout 20 "$root/bin/patchwell" --version 2>&1) || fail "patchwell --version did not end with 0"
[ -z "$out" ] || fail "patchwell --version printed '$out'"

[ "$failures" -eq 0 ] || exit 1
echo "install into DESTDIR: ${#programs[@]} programs, their manual pages, desktop files and icons in place"
