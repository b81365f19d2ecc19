#!/usr/bin/env bash
# The installed copy and the Debian package, checked as a user and as Debian's tools see them.
#
# usage: package_test.sh BUILD_DIR CORPUS_DIR
# Installs the build into a temporary prefix, moves it elsewhere and runs both programs from
# another folder on corpus logs; checks the manual pages, desktop entries, MIME types and bash
# completion that were installed; builds the .deb with cpack, lists it with dpkg-deb and runs
# lintian on it (errors fail, warnings are printed). Exit 77 (skipped) when a tool is missing.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR CORPUS_DIR" >&2; exit 2; }
build=$(realpath "$1") corpus=$(realpath -m "$2")
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate update-mime-database man groff readelf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -f /usr/share/bash-completion/bash_completion ] || { echo "skipped: bash-completion is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

step "install into a temporary prefix, then move it: nothing may point back to the build"
cmake --install "$build" --prefix "$work/first" >"$work/install.log"
mv "$work/first" "$work/usr"
prefix=$work/usr
for program in voxlane pakturn; do
  [ -x "$prefix/bin/$program" ] || fail "no $prefix/bin/$program"
  if readelf -d "$prefix/bin/$program" | grep -E 'RPATH|RUNPATH'; then fail "$program keeps a run path"; fi
done
for file in share/man/man1/voxlane.1.gz share/man/man1/pakturn.1.gz \
            share/applications/voxlane.desktop share/applications/pakturn.desktop \
            share/icons/hicolor/48x48/apps/voxlane.png share/icons/hicolor/scalable/apps/voxlane.svg \
            share/icons/hicolor/48x48/apps/pakturn.png share/icons/hicolor/scalable/apps/pakturn.svg \
            share/mime/packages/voxlane.xml share/bash-completion/completions/voxlane \
            share/bash-completion/completions/pakturn share/doc/voxlane/README.md share/doc/voxlane/copyright; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done

step "the installed programs, run from another folder on corpus logs"
mkdir -p "$work/elsewhere" "$work/logs"
vgm=$corpus/mk3_fatality_small.vgm gym=$corpus/sf2_town.gym
if [ -f "$vgm" ] && [ -f "$gym" ]; then
  cp "$vgm" "$gym" "$work/logs/"
else
  # Without the corpus the bundled demo stands in for the GYM log; pakturn makes its own input.
  cp "$(dirname "$(realpath "$0")")/../../examples/demo.gym" "$work/logs/sf2_town.gym" || fail "no corpus and no demo log"
  printf 'Vgm ' >"$work/logs/mk3_fatality_small.vgm"
  head -c 60 /dev/zero >>"$work/logs/mk3_fatality_small.vgm"
  printf '\x50\x9f\x62\x50\x8f\x66' >>"$work/logs/mk3_fatality_small.vgm"
fi
cd "$work/elsewhere"
out=$(env -i PATH=/usr/bin:/bin HOME="$work" "$prefix/bin/pakturn" -o . ../logs/mk3_fatality_small.vgm)
[ "$out" = "../logs/mk3_fatality_small.vgm: Done" ] || fail "pakturn said: $out"
[ -s mk3_fatality_small.gym ] || fail "pakturn wrote no GYM log"
out=$(env -i PATH=/usr/bin:/bin HOME="$work" "$prefix/bin/voxlane" --dac-to-wave -o . ../logs/sf2_town.gym mk3_fatality_small.gym)
[ "$out" = $'../logs/sf2_town.gym: Done\nmk3_fatality_small.gym: Done' ] || fail "voxlane said: $out"
[ -s sf2_town.mid ] && [ -s mk3_fatality_small.mid ] || fail "voxlane wrote no MIDI file"
status=0
env -i PATH=/usr/bin:/bin "$prefix/bin/voxlane" --window x.gym 2>"$work/err" || status=$?
[ $status -eq 2 ] && grep -q "no display" "$work/err" || fail "--window without a display: status $status, $(cat "$work/err")"
# Moved away from the build, each program still finds its window module: with a display that
# does not answer, the window's own toolkit is what complains.
for program in voxlane pakturn; do
  [ -n "$(find "$prefix" -path "*/voxlane/$program-window.so")" ] || fail "no window module installed for $program"
  status=0
  env -i PATH=/usr/bin:/bin DISPLAY=:97 "$prefix/bin/$program" --window 2>"$work/err" || status=$?
  if [ $status -eq 0 ] || grep -q "could not be loaded" "$work/err" || ! grep -qi "display" "$work/err"; then
    fail "$program --window with an absent display: status $status, $(cat "$work/err")"
  fi
done
cd "$work"

step "manual pages: found through MANPATH, rendered without a warning"
for program in voxlane pakturn; do
  page=$(MANPATH="$prefix/share/man" man -w "$program") || fail "man finds no page for $program"
  [ "$page" = "$prefix/share/man/man1/$program.1.gz" ] || fail "man found $page for $program"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $program: $warnings"
done

step "desktop entries and MIME types"
desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop-file-validate"
for entry in voxlane pakturn; do
  grep -qx "Exec=$entry --window %F" "$prefix/share/applications/$entry.desktop" || fail "$entry.desktop: Exec"
  grep -qx "Icon=$entry" "$prefix/share/applications/$entry.desktop" || fail "$entry.desktop: Icon"
done
mkdir -p "$work/mime/packages"
cp "$prefix/share/mime/packages/voxlane.xml" "$work/mime/packages/"
mimeErrors=$(XDG_DATA_DIRS="$work" update-mime-database "$work/mime" 2>&1)
[ -z "$mimeErrors" ] || fail "update-mime-database: $mimeErrors"
for type in x-gym x-vgm x-vgz; do
  [ -f "$work/mime/audio/$type.xml" ] || fail "MIME type audio/$type is not defined"
  grep -q "audio/$type" "$prefix"/share/applications/*.desktop || fail "no entry opens audio/$type"
done
file "$prefix/share/icons/hicolor/48x48/apps/voxlane.png" | grep -q '48 x 48' || fail "the voxlane icon is not 48x48"
file "$prefix/share/icons/hicolor/48x48/apps/pakturn.png" | grep -q '48 x 48' || fail "the pakturn icon is not 48x48"

step "bash completion: every option of --help, and files of the right kind"
mkdir -p "$work/comp/out.d"
touch "$work/comp/a.gym" "$work/comp/b.vgm" "$work/comp/c.vgz" "$work/comp/d.txt"
complete_words() {  # PROGRAM WORD... -> the completions of the last word, one a line
  PATH="$prefix/bin:$PATH" bash --norc -c '
    source /usr/share/bash-completion/bash_completion
    source "$0"
    COMP_WORDS=("${@}"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _voxlane_pakturn "${COMP_WORDS[0]}" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    printf "%s\n" "${COMPREPLY[@]}"' "$prefix/share/bash-completion/completions/$1" "$@"
}
cd "$work/comp"
for program in voxlane pakturn; do
  offered=$(complete_words "$program" -)
  for option in $("$prefix/bin/$program" --help | grep -oE '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' | grep -oE -- '--?[[:alpha:]][[:alnum:]-]*' | sort -u); do
    grep -qx -- "$option" <<<"$offered" || fail "$program: completion does not offer $option (offers: $offered)"
  done
done
[ "$(complete_words voxlane '')" = "$(printf 'a.gym\nout.d')" ] || fail "voxlane files: $(complete_words voxlane '')"
[ "$(complete_words pakturn '' | sort | tr '\n' ' ')" = "b.vgm c.vgz out.d " ] || fail "pakturn files: $(complete_words pakturn '')"
[ "$(complete_words voxlane -o '')" = "out.d" ] || fail "-o completes: $(complete_words voxlane -o '')"
cd "$work"

step "the Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/deb/voxlane_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for file in ./usr/bin/voxlane ./usr/bin/pakturn ./usr/share/man/man1/voxlane.1.gz ./usr/share/man/man1/pakturn.1.gz \
            ./usr/share/applications/voxlane.desktop ./usr/share/applications/pakturn.desktop \
            ./usr/share/icons/hicolor/48x48/apps/voxlane.png ./usr/share/icons/hicolor/scalable/apps/pakturn.svg \
            ./usr/share/mime/packages/voxlane.xml ./usr/share/bash-completion/completions/voxlane \
            ./usr/share/doc/voxlane/copyright ./usr/share/doc/voxlane/changelog.gz; do
  grep -qx -- "$file" "$work/contents" || fail "the package lacks $file"
done
for module in voxlane-window.so pakturn-window.so; do
  grep -qE -- "^\./usr/lib/([a-z0-9_]+-linux-gnu[a-z0-9_]*/)?voxlane/$module\$" "$work/contents" || fail "the package lacks $module"
done
if grep -E 'build|/usr/local|/tmp' "$work/contents"; then fail "the package holds files from the build"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libfltk1.3 libstdc++6 zlib1g libgme0; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
echo "Depends: $depends"
lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian found errors"; }
grep -E '^(E|W):' "$work/lintian.log" | sed 's/^/lintian: /' || true
echo "all package checks passed"
