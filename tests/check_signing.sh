#!/usr/bin/env bash
# Signs copies of the given Windows files with a throwaway code-signing certificate made here with
# openssl, as scripts/sign signs a release: each signature verifies against that certificate, a copy
# with one byte changed does not, and the password is nowhere in what was printed or signed.
#   tests/check_signing.sh FILE.exe [FILE.dll ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_signing: FAILED: $*" >&2; exit 1; }

# A CA and a code-signing certificate below it, as a maker's would be, with a password.
. "$root/tests/throwaway_certificate.sh"
make_throwaway_certificate "$work"

copies=()
for f in "$@"; do
  [ -f "$f" ] || fail "no file $f"
  cp "$f" "$work/$(basename "$f")"
  copies+=("$work/$(basename "$f")")
done
"$root/scripts/sign" --pkcs12 "$work/signer.p12" --pass-env TAVRO_THROWAWAY_PASS "${copies[@]}" > "$work/sign.out" 2>&1 \
  || { cat "$work/sign.out" >&2; fail "scripts/sign failed"; }
grep -q "$TAVRO_THROWAWAY_PASS" "$work/sign.out" && fail "the password was printed"

for f in "${copies[@]}"; do
  osslsigncode verify -CAfile "$work/ca.pem" -in "$f" > "$work/verify.out" 2>&1 \
    || { cat "$work/verify.out" >&2; fail "$(basename "$f"): the signature does not verify"; }
  grep -q "$TAVRO_THROWAWAY_PASS" "$f" && fail "$(basename "$f") holds the password"
  # One byte of the signed program changed: the signature no longer holds.
  cp "$f" "$f.changed"
  size=$(stat -c %s "$f.changed")
  at=$(( size / 3 ))
  byte=$(od -An -tu1 -j "$at" -N1 "$f.changed" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of="$f.changed" bs=1 seek="$at" conv=notrunc status=none
  if osslsigncode verify -CAfile "$work/ca.pem" -in "$f.changed" > "$work/verify.out" 2>&1; then
    fail "$(basename "$f") with one byte changed still verifies"
  fi
  echo "check_signing: $(basename "$f") signed and verified; with one byte changed it is refused"
done
