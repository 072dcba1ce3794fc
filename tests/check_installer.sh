#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own, as a shop and its IT would use it:
# a silent install, its Start-menu shortcut and uninstall entry, the installed updater up to its
# main window, an upgrade refused while the updater runs and then done with the shop's RADIO.INI and
# record kept, the installer run twice, a silent uninstall that keeps them, one that is asked to
# remove the settings, and an install into a folder of the user's choice.
#   tests/check_installer.sh WINE RELEASES LINUX_BUILD WORK
# WINE is Wine's wine64; RELEASES is what check_release.sh left: unsigned/ (the older firmware),
# signed/ (the newer) and ca.pem. DISPLAY must be set. No WINEPATH: the installed program must find
# every DLL it needs in its own folder, as on a shop's PC.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine=$1 releases=$2 linux_build=$3 work=$4
fail() { echo "check_installer: FAILED: $*" >&2; exit 1; }
say() { echo "check_installer: $*"; }
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
wine_run() { "$wine" "$@"; }
settle() { "$wineserver" -w 2>/dev/null || true; }
wine_run wineboot --init >/dev/null 2>&1 || true
settle

installer_of() { ls "$releases/$1"/tavro-updater-*-setup.exe; }
older=$(installer_of unsigned)
newer=$(installer_of signed)
version_of() { sed -n 's/^Firmware version: //p' "$releases/$1/RELEASE.txt"; }
sha_of() { sed -n 's/^Firmware SHA-256: //p' "$releases/$1/RELEASE.txt"; }

windows_path() { wine_run cmd /c echo "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { wine_run winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(windows_path '%LOCALAPPDATA%')
appdata=$(windows_path '%APPDATA%')
[ -n "$local_appdata" ] && [ -n "$appdata" ] || fail "Wine names no user folders"
dir_win="$local_appdata\\Programs\\Tavro updater"
dir=$(unix_path "$dir_win")
shortcut=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Tavro updater.lnk")
record_dir=$(unix_path "$appdata\\Corvane VHF transceiver")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavroUpdater'

run_installer() { # file [args]: its exit status
  local status=0
  wine_run "$@" >/dev/null 2>&1 || status=$?
  return $status
}
run_uninstaller() { # file [args]: it runs a copy of itself from the temporary folder, which ends later
  run_installer "$@" || return $?
  settle
}
entry() { wine_run reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
program_files() { (cd "$1" && find . -type f ! -name RADIO.INI | sort); }
carries() { # version: the installed programs carry that release's firmware
  local f
  for f in tavro-updater.exe tavro-flash.exe; do
    "$linux_build/tavro-flash" --from "$dir/$f" --show --expect-sha256 "$(sha_of "$1")" >/dev/null \
      || fail "the installed $f does not carry the $1 release's firmware"
  done
}
check_installed() { # release
  local release=$1
  [ -f "$dir/tavro-updater.exe" ] && [ -f "$dir/tavro-flash.exe" ] && [ -f "$dir/uninstall.exe" ] \
    && [ -f "$dir/Qt6Widgets.dll" ] && [ -f "$dir/platforms/qwindows.dll" ] || fail "$dir lacks files: $(ls "$dir")"
  [ ! -e "$dir/tavro-pack.exe" ] || fail "the installer ships the packer"
  carries "$release"
  [ -f "$shortcut" ] || fail "no Start-menu shortcut"
  # A shortcut holds its target's path; Wine writes it in UTF-16 or in the ANSI code page.
  python3 - "$shortcut" "$dir_win\\tavro-updater.exe" <<'PY' || fail "the shortcut does not point at the installed updater"
import sys
data = open(sys.argv[1], "rb").read().lower()
target = sys.argv[2].lower()
sys.exit(0 if target.encode("utf-16-le") in data or target.encode("cp1252") in data else 1)
PY
  [ "$(entry DisplayName)" = "Tavro updater (firmware $(version_of "$release"))" ] || fail "the entry's name is '$(entry DisplayName)'"
  [ "$(entry DisplayVersion)" = "$(version_of "$release")" ] || fail "the entry's version is '$(entry DisplayVersion)'"
  [ "$(entry UninstallString)" = "\"$dir_win\\uninstall.exe\"" ] || fail "the entry's uninstaller is '$(entry UninstallString)'"
  [ "$(entry InstallLocation)" = "$dir_win" ] || fail "the entry's folder is '$(entry InstallLocation)'"
  [ -n "$(entry Publisher)" ] && [ -n "$(entry DisplayIcon)" ] && [ -n "$(entry EstimatedSize)" ] || fail "the entry lacks publisher, icon or size"
}

# --- A silent install, as IT runs it --------------------------------------------------------------
run_installer "$older" /S || fail "the silent install ended with $?"
check_installed unsigned
[ ! -e "$dir/RADIO.INI" ] || fail "the installer wrote a RADIO.INI"
say "silent install of $(version_of unsigned): files, Start-menu shortcut and uninstall entry in place"

# --- The installed updater starts; an upgrade meanwhile is refused ---------------------------------
title="^Corvane Tavro VHF transceiver firmware updater\$"
"$wine" "$dir_win\\tavro-updater.exe" > "$work/updater.log" 2>&1 &
updater=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --name "$title" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { kill $updater 2>/dev/null; fail "the installed updater showed no main window"; }
say "the installed updater opened its main window"
before=$(sha256sum < "$dir/tavro-updater.exe")
status=0
run_installer "$newer" /S || status=$?
[ $status -eq 3 ] || fail "an upgrade while the updater runs ended with $status, not 3"
[ "$(sha256sum < "$dir/tavro-updater.exe")" = "$before" ] || fail "an upgrade refused still replaced the updater"
say "an upgrade while the updater runs is refused with exit 3, nothing replaced"
"$root/scripts/x11-close-window" "$window"
for _ in $(seq 100); do kill -0 $updater 2>/dev/null || break; sleep 0.1; done
kill -0 $updater 2>/dev/null && { kill $updater; fail "the updater did not close"; }
settle
[ -f "$dir/RADIO.INI" ] || fail "the updater made no RADIO.INI beside itself"

# --- The shop's settings and record survive an upgrade ----------------------------------------------
printf '[Record]\r\nShop=Hangar #2\r\n' >> "$dir/RADIO.INI"
mkdir -p "$record_dir"
printf '{"event":"result","shop":"kept"}\n' > "$record_dir/history.jsonl"
settings=$(sha256sum < "$dir/RADIO.INI")
record=$(sha256sum < "$record_dir/history.jsonl")
run_installer "$newer" /S || fail "the upgrade ended with $?"
check_installed signed
for f in tavro-updater.exe tavro-flash.exe uninstall.exe; do
  osslsigncode verify -CAfile "$releases/ca.pem" -in "$dir/$f" >/dev/null 2>&1 || fail "the installed $f is not signed"
done
[ "$(sha256sum < "$dir/RADIO.INI")" = "$settings" ] || fail "the upgrade changed RADIO.INI"
[ "$(sha256sum < "$record_dir/history.jsonl")" = "$record" ] || fail "the upgrade changed the record"
say "upgraded to $(version_of signed) in place: RADIO.INI and history.jsonl as they were; programs and uninstaller signed"

# --- Run twice: harmless ----------------------------------------------------------------------------
files=$(program_files "$dir")
run_installer "$newer" /S || fail "the installer run again ended with $?"
check_installed signed
[ "$(program_files "$dir")" = "$files" ] || fail "the installer run twice left other files"
[ "$(sha256sum < "$dir/RADIO.INI")" = "$settings" ] || fail "the installer run twice changed RADIO.INI"
say "the installer run twice: the same files, the same entry"

# --- Uninstall: the program goes, the shop's files stay ------------------------------------------
run_uninstaller "$dir_win\\uninstall.exe" /S || fail "the silent uninstall ended with $?"
[ "$(program_files "$dir")" = "" ] || fail "the uninstall left $(program_files "$dir")"
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut"
wine_run reg query "$key" >/dev/null 2>&1 && fail "the uninstall left its entry"
[ "$(sha256sum < "$dir/RADIO.INI")" = "$settings" ] || fail "the uninstall removed or changed RADIO.INI"
[ "$(sha256sum < "$record_dir/history.jsonl")" = "$record" ] || fail "the uninstall touched the record"
say "silent uninstall: no program file, shortcut or entry left; RADIO.INI and the record kept"

# --- Asked to remove the settings; a folder of the user's choice ---------------------------------
run_installer "$older" /S || fail "the install after the uninstall ended with $?"
[ "$(sha256sum < "$dir/RADIO.INI")" = "$settings" ] || fail "a new install changed the kept RADIO.INI"
run_uninstaller "$dir_win\\uninstall.exe" /S /REMOVESETTINGS || fail "the uninstall with /REMOVESETTINGS ended with $?"
[ ! -e "$dir" ] || fail "the uninstall with /REMOVESETTINGS left $(ls -A "$dir")"
[ -f "$record_dir/history.jsonl" ] || fail "removing the settings removed the record"
say "uninstall with /REMOVESETTINGS: the folder gone, the record kept"

# As an IT script's command line has it: /D= last, unquoted, with its spaces.
run_installer cmd /c "$(wine_run winepath -w "$older" | tr -d '\r') /S /D=C:\Tavro bench" || fail "the install with /D= ended with $?"
bench=$(unix_path 'C:\Tavro bench')
[ -f "$bench/tavro-updater.exe" ] && [ ! -e "$dir" ] || fail "/D= did not choose the folder"
[ "$(entry InstallLocation)" = 'C:\Tavro bench' ] || fail "the entry names '$(entry InstallLocation)' after /D="
run_uninstaller 'C:\Tavro bench\uninstall.exe' /S || fail "the uninstall from the chosen folder ended with $?"
[ ! -e "$bench" ] || fail "the uninstall left $(ls -A "$bench")"
say "/D= installs where asked, and the uninstall takes it all away"
