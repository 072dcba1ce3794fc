#!/usr/bin/env bash
# The Debian package as a user installs it: built with CPack from this build, unpacked, and its
# tavro-updater command started (under Xvfb) until the main window is up. The launcher must find
# the program wherever the package put it, and make the user's own copy to run.
#   tests/package_launcher.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { tail -20 "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/*.deb)
echo "package_launcher: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
dpkg-deb -x "$deb" "$work/root"
launcher=$work/root/usr/bin/tavro-updater
[ -x "$launcher" ] || { echo "package_launcher: the package has no /usr/bin/tavro-updater"; dpkg-deb -c "$deb"; exit 1; }
[ -x "$work/root/usr/lib/tavro-updater/tavro-updater" ] || { echo "package_launcher: the program is not in /usr/lib/tavro-updater"; exit 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")
export QT_QPA_PLATFORM=xcb HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
# A message box about a missing COM1 comes first on a PC without one: OK takes it away.
"$launcher" > "$work/updater.log" 2>&1 &
updater=$!
pids+=($updater)
main=""
for _ in $(seq 150); do
  kill -0 "$updater" 2>/dev/null || { echo "package_launcher: tavro-updater ended at once:"; cat "$work/updater.log"; exit 1; }
  box=$(xdotool search --name "^Corvane VHF transceiver\$" 2>/dev/null | head -n 1 || true)
  [ -n "$box" ] && xdotool key --window "$box" Return 2>/dev/null || true
  main=$(xdotool search --name "^Corvane Tavro VHF transceiver firmware updater\$" 2>/dev/null | head -n 1 || true)
  [ -n "$main" ] && break
  sleep 0.2
done
[ -n "$main" ] || { echo "package_launcher: the main window did not come up:"; cat "$work/updater.log"; exit 1; }
echo "package_launcher: the main window is up"
cmp "$work/root/usr/lib/tavro-updater/tavro-updater" "$XDG_DATA_HOME/tavro-updater/tavro-updater" \
  || { echo "package_launcher: the user's copy is not the installed program"; exit 1; }
"$source/scripts/x11-close-window" "$main"
for _ in $(seq 50); do kill -0 "$updater" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$updater" 2>/dev/null; then echo "package_launcher: the program did not end when its window closed"; exit 1; fi
[ -f "$XDG_DATA_HOME/tavro-updater/RADIO.INI" ] || { echo "package_launcher: no RADIO.INI beside the user's copy"; exit 1; }
echo "package_launcher: the program ran from the user's copy and kept RADIO.INI beside it"
