#!/usr/bin/env bash
# Signs a Windows program in place with an Authenticode signature (osslsigncode, SHA-256) when
# a certificate is given: KOLRA_SIGN_PFX names a PKCS#12 file, KOLRA_SIGN_PASSWORD holds its
# password and KOLRA_SIGN_TIMESTAMP_URL, when set, an RFC 3161 time-stamping server. The
# password reaches osslsigncode through a file only this user can read, never a command line.
# Without KOLRA_SIGN_PFX the file stays as it is.
# Usage: sign.sh FILE
set -euo pipefail
file=$1
[[ -n ${KOLRA_SIGN_PFX:-} ]] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s' "${KOLRA_SIGN_PASSWORD:-}" >"$work/password"
args=(sign -pkcs12 "$KOLRA_SIGN_PFX" -readpass "$work/password" -h sha256 -n Kolra
  -in "$file" -out "$work/signed")
if [[ -n ${KOLRA_SIGN_TIMESTAMP_URL:-} ]]; then args+=(-ts "$KOLRA_SIGN_TIMESTAMP_URL"); fi
osslsigncode "${args[@]}" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
cp "$work/signed" "$file"
