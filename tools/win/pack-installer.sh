#!/usr/bin/env bash
# Packs Kolra's installer (packaging/windows/kolra.nsi) from the staged payload that FILES_NSH
# names. The uninstaller inside it and the installer are signed by sign.sh when a certificate
# is given (KOLRA_SIGN_PFX); warnings of makensis are errors.
# Usage: pack-installer.sh VERSION FILES_NSH ICON OUT_FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1 files=$2 icon=$3 out=$4
makensis -V2 -WX -DVERSION="$version" -DFILES="$files" -DICON="$icon" -DOUT_FILE="$out" \
  -DSIGN="$here/sign.sh" "$here/../../packaging/windows/kolra.nsi"
