#!/bin/sh
# same_outputs.sh KEZC_A KEZC_B: both compilers build every example, test
# program and end-to-end program (those that fail included), as one bundle
# and as modules; their files and messages must be byte for byte the same.
# Used to check the shipped compiler against the tested one.
# The programs are built JOBS at a time (default: the usable cores): a
# thousand short compiler runs one after the other left every core but one
# idle for minutes.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)

# --one KEZC OUT WORK FILE: one program's outputs under OUT/<name>/.
if [ "${1:-}" = --one ]; then
  kezc=$2 f=$5
  name=$(printf '%s' "${f#"$root"/}" | tr '/' '_')
  out=$3/$name
  mkdir -p "$out/modules"
  # A file that stands alone is built from a directory of its own: beside
  # its siblings every failing program would fail on the same sibling's
  # error, and nothing of its own would be compared.
  dir=$(dirname "$f")
  case "$f" in
    */main.kez) ;;
    *) dir=$4/alone/$name; mkdir -p "$dir"; cp "$f" "$dir/" ;;
  esac
  (cd "$dir" &&
    { "$kezc" build "$(basename "$f")" -o "$out/bundle.lua"; echo "status $?"; } >"$out/bundle.txt" 2>&1
    { "$kezc" build "$(basename "$f")" --emit modules --out-dir "$out/modules"; echo "status $?"; } >"$out/modules.txt" 2>&1)
  # Messages name the output directory, which differs between the two.
  sed -i "s#$3#OUT#g" "$out/bundle.txt" "$out/modules.txt"
  exit 0
fi

[ $# -eq 2 ] || { echo "usage: $0 KEZC_A KEZC_B" >&2; exit 2; }
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# outputs KEZC DIR: every program's outputs under DIR/<name>/.
outputs() {
  kezc=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  mkdir -p "$2"
  for f in "$root"/examples/*/main.kez "$root"/tests/programs/*.kez \
           "$root"/tests/e2e/run/*/main.kez "$root"/tests/e2e/fail/*.kez; do
    printf '%s\n' "$f"
  done | xargs -d '\n' -P "$jobs" -n 1 "$0" --one "$kezc" "$2" "$work"
}

outputs "$1" "$work/a" && outputs "$2" "$work/b" ||
  { echo "same outputs: a program's outputs could not be written" >&2; exit 1; }
if diff -r "$work/a" "$work/b" >"$work/diff" 2>&1; then
  echo "same outputs: $(ls "$work/a" | wc -l) programs"
else
  # Every file that differs, then the start of the differences.
  diff -rq "$work/a" "$work/b" | sed "s#$work/##g"
  head -40 "$work/diff"
  echo "$1 and $2 write different outputs" >&2
  exit 1
fi
