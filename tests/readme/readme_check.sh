#!/usr/bin/env bash
# The README's command lines, run as a newcomer types them on a fresh build:
# every line of a shell block that names kezc, in a scratch copy of the
# files it names, with `kezc` on PATH. Each must exit 0 and write nothing on
# standard error; a line whose comment says it prints "..." must print
# that, and a line that runs the output under Lua must print the example's
# expected output. `make` lines are left to CI, which runs them anyway.
# Then the README's sentences on what a program runs and prints, on a
# program of their own.
#
#   readme_check.sh <built kezc> <source directory>
set -uo pipefail
kezc=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
readme=$src/README.md

work=$(mktemp -d "${TMPDIR:-/tmp}/kez-readme.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$kezc" "$work/bin/kezc"
export PATH="$work/bin:$PATH"

# A line still running after this many seconds is taken for hung: it is
# killed and fails by its text.
guard=120

failures=0
fail() {
  printf 'readme: %s\n' "$1" >&2
  failures=$((failures + 1))
}

# The command lines of every ```sh block that names kezc, as
# "<block number> <line>", a line continued with a backslash joined to the
# next. Comment lines, blank lines and `make` lines are left out, and so is
# the Lua helper's section, whose lines lua_helper_check.sh runs in a
# program of their own.
commands() {
  awk '
    /^## / { helper = ($0 == "## A Lua helper module") }
    helper { next }
    /^```sh[[:space:]]*$/ { inside = 1; block++; n = 0; names = 0; next }
    inside && /^```/ {
      inside = 0
      if (names) for (i = 1; i <= n; i++) print block " " lines[i]
      next
    }
    !inside { next }
    {
      line = $0
      if (pending != "") { sub(/^[[:space:]]+/, "", line); line = pending " " line; pending = "" }
      if (line ~ /\\$/) { sub(/[[:space:]]*\\$/, "", line); pending = line; next }
      if (line ~ /^[[:space:]]*(#|$)/ || line ~ /^[[:space:]]*make([[:space:]]|$)/) next
      if (line ~ /(^|[^[:alnum:]_])kezc([^[:alnum:]_]|$)/) names = 1
      lines[++n] = line
    }
  ' "$readme"
}

# A fresh scratch copy of what the README's lines name from the
# repository's root: the examples, the standard library's runtime, and the
# compiler where a build leaves it.
scratch_root() {
  local root=$work/root$1
  mkdir -p "$root/common/resources" "$root/build/compiler/driver"
  cp -R "$src/examples" "$root/examples"
  cp -R "$src/common/resources/std" "$root/common/resources/std"
  ln -s "$kezc" "$root/build/compiler/driver/kezc"
  printf '%s\n' "$root"
}

listed=$(commands)
[ -n "$listed" ] || fail "no shell block of README.md names kezc"

blocks=$(printf '%s\n' "$listed" | cut -d' ' -f1 | uniq)
for block in $blocks; do
  root=$(scratch_root "$block")
  lines=$(printf '%s\n' "$listed" | awk -v b="$block" '$1 == b { sub(/^[0-9]+ /, ""); print }')
  # Lines that name an example run from the repository's root; the others
  # are typed inside a program's own directory, here a copy of an example
  # with a second module file.
  example=$(printf '%s\n' "$lines" | grep -o 'examples/[A-Za-z0-9_]*/main\.kez' | head -n 1)
  if [ -n "$example" ]; then
    dir=$root
    expected=$root/$(dirname "$example")/expected.stdout
  else
    dir=$root/examples/modules
    expected=$dir/expected.stdout
  fi
  while IFS= read -r line; do
    out=$work/out
    err=$work/err
    (cd "$dir" && timeout -k 10 "$guard" bash -o pipefail -c "$line") >"$out" 2>"$err"
    status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      fail "block $block: \`$line\` still ran after $guard s and was killed"
      continue
    fi
    if [ "$status" -ne 0 ]; then
      fail "block $block: \`$line\` exited with $status: $(head -c 2000 "$err")"
      continue
    fi
    [ -s "$err" ] && fail "block $block: \`$line\` wrote on standard error: $(head -c 2000 "$err")"
    # A comment that quotes what the line prints is held to it.
    said=$(printf '%s\n' "$line" | sed -n 's/.*#.*prints "\([^"]*\)".*/\1/p')
    if [ -n "$said" ] && [ "$(cat "$out")" != "$said" ]; then
      fail "block $block: \`$line\` printed $(head -c 2000 "$out"), not \"$said\""
    fi
    case $line in
      *lua5.4*|*'| lua'*)
        if ! cmp -s "$out" "$expected"; then
          fail "block $block: \`$line\` printed, instead of $(basename "$(dirname "$expected")")'s expected output:
$(head -c 2000 "$out")$(head -c 2000 "$err")"
        fi
        ;;
    esac
  done <<<"$lines"
done

# What runs and what prints: only top-level statements run (a `fn main` is
# not called), every file below the root file's directory is compiled and
# its top-level statements run though nothing imports it, and a table
# value prints as its address.
program=$work/program
mkdir -p "$program/old"
cat >"$program/main.kez" <<'KEZ'
fn main() {
    print("main was called");
}

let v = [1, 2];
print("{}", v);
let m = #{"a": 1};
print("{}", m);
KEZ
printf 'print("the stray file ran");\n' >"$program/old/attempt.kez"
if ! (cd "$program" && kezc build main.kez -o /dev/stdout |
      LUA_PATH="$src/common/resources/std/?.lua;;" timeout -k 10 "$guard" lua5.4 \
        -e 'table.create = table.create or function() return {} end' -) >"$work/out" 2>"$work/err"; then
  fail "the program of the sentences does not run: $(head -c 2000 "$work/err")"
fi
grep -q '^the stray file ran$' "$work/out" || fail "a file nothing imports did not run: $(cat "$work/out")"
grep -q 'main was called' "$work/out" && fail "fn main was called"
[ "$(grep -c '^table: 0x' "$work/out")" -eq 2 ] || fail "a Vec and a map do not print as addresses: $(cat "$work/out")"
printf 'let = ;\n' >"$program/old/attempt.kez"
if (cd "$program" && kezc check main.kez) >"$work/out" 2>"$work/err"; then
  fail "a syntax error in a file nothing imports did not fail the build"
elif ! grep -q 'old/attempt.kez' "$work/err"; then
  fail "the failed build does not name the stray file: $(head -c 2000 "$work/err")"
fi

# The Lua helper module, built, moved and run as its section says.
bash "$(dirname "${BASH_SOURCE[0]}")/lua_helper_check.sh" "$kezc" "$src" || failures=$((failures + 1))

[ "$failures" -eq 0 ] || exit 1
