#!/usr/bin/env bash
# Compiles every Windows-only source with the MinGW cross compiler and links the objects with
# an empty program (standing in for the debug log), so that each Windows call must resolve
# against the system libraries.
# Usage: cross_compile.sh COMPILER SOURCE_DIR WERROR(ON/OFF) [-DNAME=VALUE ...] -- SOURCE...
# Exits 77 (skipped) when no cross compiler is installed.
set -euo pipefail

compiler=$1 source_dir=$2 werror=$3
shift 3
defines=()
while (($# > 0)) && [[ $1 != -- ]]; do
  defines+=("$1")
  shift
done
shift || true
sources=("$@")

if [[ -z $compiler || ! -x $compiler ]]; then
  echo "no MinGW cross compiler installed; skipping"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags=(-std=c++20 -Wall -Wextra "-I$source_dir")
if [[ $werror == ON ]]; then flags+=(-Werror); fi

objects=()
for src in "${sources[@]}"; do
  obj="$work/$(basename "${src%.cpp}").o"
  echo "compiling ${src#"$source_dir"/}"
  "$compiler" "${flags[@]}" "${defines[@]}" -c "$src" -o "$obj"
  objects+=("$obj")
done

# The debug log is Qt code and is not cross-compiled; the check program stands in for it, so
# that only the system's own calls are left for the link to resolve.
cat >"$work/main.cpp" <<'EOF'
#include "base/debug_log.h"
void log_debug(std::string_view) {}
void log_error(std::string_view) {}
int main() { return 0; }
EOF
"$compiler" "${flags[@]}" -o "$work/check.exe" "$work/main.cpp" "${objects[@]}" \
  -lshell32 -lwintrust -lcrypt32 -ladvapi32 -lole32 -luuid -luser32 -lbcrypt
echo "linked ${#objects[@]} Windows source file(s)"
