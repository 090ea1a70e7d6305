#!/usr/bin/env bash
# Makes the test installers of the signature check from a Windows program: signed.exe carries an
# Authenticode signature by a self-made certificate whose subject is the expected signer,
# other-signer.exe one by another subject, unsigned.exe none, and tampered.exe is signed.exe with
# one byte of its code changed after signing.
# Usage: sign-test-installers.sh PROGRAM OUT_DIR SIGNER
set -euo pipefail
program=$1 out=$2 signer=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sign() {
  local subject=$1 dest=$2
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$subject" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  rm -f "$dest"
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
    -in "$program" -out "$dest" >/dev/null
}

cp "$program" "$out/unsigned.exe"
sign "$signer" "$out/signed.exe"
sign "Someone Else" "$out/other-signer.exe"
cp "$out/signed.exe" "$out/tampered.exe"
# The first section's data starts at 0x400 in a MinGW program: flip one byte there.
byte=$(od -An -tu1 -j 1024 -N1 "$out/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of="$out/tampered.exe" bs=1 seek=1024 conv=notrunc status=none
