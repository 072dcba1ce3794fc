#!/usr/bin/env bash
# scripts/release as a maker runs it: an unsigned release of one firmware and a signed one (a
# throwaway certificate) of a newer one, each whole with checksums that sha256sum -c accepts; a
# firmware that tavro-pack refuses and a release made twice leave nothing half-made.
#   tests/check_release.sh OLDER.bin NEWER.bin OUT LINUX_BUILD
# Leaves OUT/unsigned, OUT/signed and OUT/ca.pem for the installer's checks under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
older=$1 newer=$2 out=$3 linux_build=$4
fail() { echo "check_release: FAILED: $*" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/certificate"
version_of() { python3 -c "
import sys; b=open(sys.argv[1],'rb').read(); print(b[23:23+b[22]].decode())" "$1"; }

check_whole() { # dir version signed|unsigned
  local dir=$1 version=$2 how=$3 f
  local expected=(RELEASE.txt SHA256SUMS "tavro-flash-$version-linux-x64" "tavro-updater-$version-linux-x64"
                  "tavro-updater-$version-setup.exe" "tavro-updater-$version-windows-x64.zip")
  [ "$(cd "$dir" && ls | sort | tr '\n' ' ')" = "$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')" ] \
    || fail "$dir holds $(ls "$dir" | tr '\n' ' ')"
  (cd "$dir" && sha256sum -c --quiet SHA256SUMS) || fail "$dir: SHA256SUMS does not check"
  [ "$(wc -l < "$dir/SHA256SUMS")" -eq 5 ] || fail "$dir: SHA256SUMS names $(wc -l < "$dir/SHA256SUMS") files, not 5"
  grep -q "^Firmware version: $version\$" "$dir/RELEASE.txt" || fail "$dir/RELEASE.txt names another version"
  grep -q "^Firmware SHA-256: $(sha256sum < "$older" | cut -c1-64)\$\|^Firmware SHA-256: $(sha256sum < "$newer" | cut -c1-64)\$" "$dir/RELEASE.txt" \
    || fail "$dir/RELEASE.txt names another image"
  # Each program carries the firmware: the Linux ones, and the Windows ones in the zip, as signed.
  rm -rf "$out/zip" && mkdir "$out/zip" && (cd "$out/zip" && unzip -q "$dir/tavro-updater-$version-windows-x64.zip")
  local sha
  sha=$(sed -n 's/^Firmware SHA-256: //p' "$dir/RELEASE.txt")
  for f in "$dir/tavro-updater-$version-linux-x64" "$dir/tavro-flash-$version-linux-x64" \
           "$out/zip/tavro-updater-$version/tavro-updater.exe" "$out/zip/tavro-updater-$version/tavro-flash.exe"; do
    "$linux_build/tavro-flash" --from "$f" --show --expect-sha256 "$sha" >/dev/null \
      || fail "$(basename "$f") does not carry the released firmware"
  done
  [ ! -e "$out/zip/tavro-updater-$version/RADIO.INI" ] || fail "the zip ships a RADIO.INI"
  for f in "$dir/tavro-updater-$version-setup.exe" "$out/zip/tavro-updater-$version/tavro-updater.exe" \
           "$out/zip/tavro-updater-$version/tavro-flash.exe"; do
    if [ "$how" = signed ]; then
      osslsigncode verify -CAfile "$out/ca.pem" -in "$f" >/dev/null 2>&1 || fail "$(basename "$f") is not signed"
    elif osslsigncode verify -in "$f" >/dev/null 2>&1; then
      fail "$(basename "$f") of an unsigned release holds a signature"
    fi
  done
  echo "check_release: $(basename "$dir"): $version, $how, six files whole, SHA256SUMS checks, every program carries the image"
}

# Unsigned: said on the way and in RELEASE.txt.
old_version=$(version_of "$older")
"$root/scripts/release" "$older" --out "$out/unsigned" --linux-build "$linux_build" > "$out/unsigned.log" 2>&1 \
  || { cat "$out/unsigned.log" >&2; fail "the unsigned release failed"; }
grep -q "release: UNSIGNED" "$out/unsigned.log" || fail "the unsigned release did not say so"
grep -q "UNSIGNED" "$out/unsigned/RELEASE.txt" || fail "RELEASE.txt does not say unsigned"
check_whole "$out/unsigned" "$old_version" unsigned

# Made again under the same name: refused, the first one untouched.
before=$(cd "$out/unsigned" && sha256sum *)
if "$root/scripts/release" "$older" --out "$out/unsigned" --linux-build "$linux_build" > "$out/again.log" 2>&1; then
  fail "a release made twice was not refused"
fi
[ "$(cd "$out/unsigned" && sha256sum *)" = "$before" ] || fail "a refused release changed the one that was there"

# A firmware that no radio may get: refused, nothing under its name, nothing half-made beside it.
head -c 4096 /dev/zero | tr '\0' '\377' > "$out/empty.bin"
if "$root/scripts/release" "$out/empty.bin" --out "$out/refused" --linux-build "$linux_build" > "$out/refused.log" 2>&1; then
  fail "a firmware of only 0xFF was released"
fi
grep -q "refused" "$out/refused.log" || fail "the refusal does not say why: $(cat "$out/refused.log")"
[ ! -e "$out/refused" ] || fail "a refused release left $out/refused"
! ls -A "$out" | grep -q partial || fail "a refused release left $(ls -A "$out" | grep partial)"
echo "check_release: a release made twice and a firmware of only 0xFF are refused, nothing half-made left"

# Signed with a throwaway certificate: every program, the installer; the password nowhere.
. "$root/tests/throwaway_certificate.sh"
make_throwaway_certificate "$out/certificate"
cp "$out/certificate/ca.pem" "$out/ca.pem"
new_version=$(version_of "$newer")
"$root/scripts/release" "$newer" --out "$out/signed" --linux-build "$linux_build" \
  --pkcs12 "$out/certificate/signer.p12" --pass-env TAVRO_THROWAWAY_PASS > "$out/signed.log" 2>&1 \
  || { cat "$out/signed.log" >&2; fail "the signed release failed"; }
! grep -q "UNSIGNED" "$out/signed.log" "$out/signed/RELEASE.txt" || fail "a signed release says it is unsigned"
for f in "$out/signed.log" "$out/signed"/*; do
  ! grep -qa "$TAVRO_THROWAWAY_PASS" "$f" || fail "the password is in $(basename "$f")"
done
check_whole "$out/signed" "$new_version" signed
rm -rf "$out/certificate" "$out/zip"
