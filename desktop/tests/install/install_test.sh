#!/usr/bin/env bash
# The build's install step, into a fresh prefix and staged under DESTDIR as a package builds
# it: the command (a link to the launcher, which starts the installed program), the desktop
# entry named by the bundle identifier with a comment for a driver, valid to the platform's
# validator and naming the window's class, and the icon in the sizes a desktop shows (32, 128,
# 256 and 512 pixels, and the scalable drawing).
#   install_test.sh <build folder> <work folder> <bundle id> <product name> <command> <program folder>
# (the program folder relative to the prefix, named by the package: libexec/velmora-desktop)
set -euo pipefail
build=$1
work=$2
bundle=$3
product=$4
command=$5
folder=$6
rm -rf "$work"
mkdir -p "$work/home"
fail() { echo "install: $*"; exit 1; }

check_tree() {  # <root of the installed files> <prefix the entry names>
  local root=$1 prefix=$2
  local link=$root/bin/$command
  [[ -L $link ]] || fail "$link is not a link"
  [[ $(readlink "$link") != /* ]] || fail "$link points to an absolute path: $(readlink "$link")"
  [[ -x $root/$folder/velmora && -x $root/$folder/libexec/velmora ]] || fail "the launcher and the program are not in $root/$folder"
  [[ $(realpath "$link") == "$(realpath "$root/$folder/velmora")" ]] || fail "$link does not lead to the launcher"

  local entry=$root/share/applications/$bundle.desktop
  [[ -f $entry ]] || fail "no desktop entry $entry"
  local want
  # Comment= is what menus show under the name, for a driver in both languages; one window only,
  # so that the docks that read it offer no "New Window".
  for want in "[Desktop Entry]" "Type=Application" "Name=$product" "Exec=$prefix/bin/$command" "Icon=$bundle" \
    "Comment=Analyse and compare your laps from karting data loggers, with on-board video" \
    "Comment[es]=Analiza y compara tus vueltas de los registradores de datos de karting, con vídeo a bordo" \
    "Terminal=false" "X-GNOME-SingleWindow=true"; do
    grep -qxF -- "$want" "$entry" || fail "the desktop entry lacks the line $want"
  done
  # The platform's own validator (desktop-file-utils, which scripts/setup installs) must take it.
  command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing: install desktop-file-utils (scripts/setup does)"
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
  # A dock joins the window to the entry by its class, which the program sets to the bundle identifier.
  local class
  class=$(sed -n 's/^StartupWMClass=//p' "$entry")
  [[ $class == "$bundle" ]] || fail "the desktop entry's StartupWMClass is \"$class\", not the window's class $bundle"

  local size png
  for size in 32 128 256 512; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/$bundle.png
    [[ -f $png ]] || fail "no icon $png"
    [[ $(identify -format '%m %wx%h' "$png") == "PNG ${size}x${size}" ]] || fail "$png is $(identify -format '%m %wx%h' "$png")"
  done
  grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/$bundle.svg" || fail "no scalable icon"
}

# As the README installs it: stripped of the debugging symbols, a few MiB in place of hundreds.
cmake --install "$build" --strip --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "the install step failed"; }
check_tree "$work/prefix" "$work/prefix"
for binary in "$work/prefix/$folder/velmora" "$work/prefix/$folder/libexec/velmora"; do
  ! readelf -S "$binary" | grep -q '\.debug_info' || fail "--strip left the debugging symbols in $binary"
done
# The installed command starts the installed program: without a display it ends as a failed run, in its own words.
status=0
HOME=$work/home env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$work/prefix/bin/$command" >"$work/run.out" 2>"$work/run.err" || status=$?
[[ $status == 101 ]] && grep -q 'GTK cannot start: no display could be opened' "$work/run.err" ||
  fail "the installed command ended with status $status: $(cat "$work/run.err")"

DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/stage.log" || { cat "$work/stage.log"; fail "the staged install failed"; }
check_tree "$work/stage/usr" /usr
echo "install: passed"
