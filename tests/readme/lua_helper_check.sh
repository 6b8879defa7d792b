#!/usr/bin/env bash
# README.md's Lua helper module, set up from the README alone: its files
# are written from the section's own code blocks into a fresh directory,
# its shell lines build both layouts there and copy what they say to copy,
# then the output is moved to another directory, the program's directory
# is deleted, and the run lines start the output where it now is. The
# output must print what the section says, and no file of it may name the
# directory it was built in. Then the project file's keys, as the README
# lists them, must be read by kezc without an error.
#
#   lua_helper_check.sh <built kezc> <source directory>
set -uo pipefail
kezc=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
readme=$src/README.md

work=$(mktemp -d "${TMPDIR:-/tmp}/kez-readme-helper.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$kezc" "$work/bin/kezc"
export PATH="$work/bin:$PATH"
export KEZ=$src
# Lua's own search path, as a newcomer's shell leaves it.
unset LUA_PATH LUA_PATH_5_4 LUA_INIT LUA_INIT_5_4

failures=0
fail() {
  printf 'readme (Lua helper): %s\n' "$1" >&2
  failures=$((failures + 1))
}

# The text of the section under the heading $1, up to the next heading.
section() {
  awk -v heading="$1" '
    /^## / { inside = ($0 == "## " heading); next }
    inside { print }
  ' "$readme"
}

# Lua under a hang guard, as long as the client tests': a program that
# never ends fails by its name instead of stalling the run.
run_lua_line() {
  timeout --kill-after=10 300 bash -o pipefail -c "$1"
  local status=$?
  [ "$status" -eq 124 ] || [ "$status" -eq 137 ] && printf 'readme (Lua helper): `%s` did not end within 300 s\n' "$1" >&2
  return "$status"
}

helper=$(section "A Lua helper module")
[ -n "$helper" ] || { fail 'README.md has no section "A Lua helper module"'; exit 1; }

# Each code block that is not shell is a file of the program, named by the
# last file name in backquotes in the prose before it.
program=$work/build-here/program
mkdir -p "$program"
files=$(printf '%s\n' "$helper" | awk -v dir="$program" '
  /^```/ && !inside {
    inside = 1; lang = substr($0, 4); body = ""
    next
  }
  /^```/ && inside {
    inside = 0
    if (lang != "sh") {
      if (name == "") { print "!no file name before a " lang " block"; next }
      printf "%s", body > (dir "/" name); close(dir "/" name)
      print name
    }
    name = ""
    next
  }
  inside { body = body $0 "\n"; next }
  {
    line = $0
    while (match(line, /`[A-Za-z0-9_.\/-]+\.(kezi|kez|lua)`/)) {
      name = substr(line, RSTART + 1, RLENGTH - 2)
      line = substr(line, RSTART + RLENGTH)
    }
  }
')
case $files in *'!'*) fail "$(printf '%s\n' "$files" | grep '^!' | head -n 1 | cut -c2-)";; esac
for wanted in main.kez; do
  printf '%s\n' "$files" | grep -qx "$wanted" || fail "the section gives no $wanted: $(printf '%s ' $files)"
done
printf '%s\n' "$files" | grep -q '\.kezi$' || fail "the section gives no declaration file"
printf '%s\n' "$files" | grep -q '\.lua$' || fail "the section gives no Lua file"
# A list and a map are what a helper most easily gets wrong: a plain Lua
# table passes the check and fails at run time. The example returns both.
for kind in Vec HashMap; do
  cat "$program"/*.kezi 2>/dev/null | grep -q -- "-> $kind<" || fail "the section's declarations return no $kind"
done

# The shell lines: those that start Lua run after the move, the others in
# the program's directory.
shell_lines=$(printf '%s\n' "$helper" | awk '
  /^```sh[[:space:]]*$/ { inside = 1; next }
  inside && /^```/ { inside = 0; next }
  inside && !/^[[:space:]]*(#|$)/ { print }
')
build_lines=$(printf '%s\n' "$shell_lines" | grep -v 'lua5\.4')
run_lines=$(printf '%s\n' "$shell_lines" | grep 'lua5\.4')
printf '%s\n' "$build_lines" | grep -q 'kezc build .*--emit modules' || fail "no shell line builds the modules layout"
printf '%s\n' "$build_lines" | grep 'kezc build' | grep -vq -- '--emit modules' || fail "no shell line builds a bundle"
[ "$(printf '%s\n' "$run_lines" | grep -c .)" -ge 2 ] || fail "fewer than two lines run the output: $run_lines"

# What the section says the program prints: the quoted texts after "prints".
expected=$(printf '%s\n' "$helper" | tr '\n' ' ' | sed -n 's/.*prints *\(.*\)/\1/p' | sed 's/).*//' |
           grep -o '"[^"]*"' | tr -d '"')
[ -n "$expected" ] || fail 'the section does not say what the program prints'

while IFS= read -r line; do
  [ -n "$line" ] || continue
  if ! (cd "$program" && bash -o pipefail -c "$line") >"$work/out" 2>"$work/err"; then
    fail "\`$line\` failed: $(head -c 2000 "$work/err")"
  elif [ -s "$work/err" ]; then
    fail "\`$line\` wrote on standard error: $(head -c 2000 "$work/err")"
  fi
done <<<"$build_lines"

# The output moves to another directory and the program's directory goes,
# so nothing can be found where it was built.
[ -d "$program/out" ] || fail "the build lines left no out directory"
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
mv "$program/out" "$elsewhere/out"
built_in=$work/build-here
rm -rf "$built_in"

for place in $(printf '%s\n' "$built_in" "$(cd "$work" && pwd -P)/build-here" "$src" | sort -u); do
  named=$(grep -rlF -- "$place" "$elsewhere/out")
  [ -z "$named" ] || fail "the output names $place: $named"
done

while IFS= read -r line; do
  [ -n "$line" ] || continue
  (cd "$elsewhere" && run_lua_line "$line") >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 0 ]; then
    fail "\`$line\` in the moved directory exited with $status: $(head -c 2000 "$work/err")"
  elif [ "$(cat "$work/out")" != "$expected" ]; then
    fail "\`$line\` in the moved directory printed $(head -c 2000 "$work/out"), not $expected"
  fi
done <<<"$run_lines"

# The project file's keys as the README lists them, every one of them,
# read by kezc with the paths they name in place.
keys=$(section "The project file" | awk '
  /^```toml[[:space:]]*$/ { inside = 1; next }
  inside && /^```/ { inside = 0; next }
  inside { print }
')
if [ -z "$keys" ]; then
  fail 'the section "The project file" has no TOML block'
else
  for key in '\[workspace\]' '\[runtime\]' '\[build\]' library library_mounts lua_library std_path lua_path features cfg; do
    printf '%s\n' "$keys" | grep -Eq "^$key([[:space:]=]|\$)" || fail "the project file's key list leaves out ${key//\\/}"
  done
  project=$work/project
  mkdir -p "$project"
  printf '%s\n' "$keys" >"$project/.kezrc.toml"
  # Every path the list names, made: a declaration file, the standard
  # library, or a directory.
  printf '%s\n' "$keys" | grep -E '^(library|library_mounts|lua_library|std_path|lua_path)\b' |
    sed 's/#.*//' | grep -o '"[^"]*"' | tr -d '"' | while IFS= read -r path; do
      case $path in
        *.kezi) mkdir -p "$project/$(dirname "$path")"; printf 'pub fn f() -> i64 {}\n' >"$project/$path" ;;
        *) mkdir -p "$project/$path" ;;
      esac
    done
  std=$(printf '%s\n' "$keys" | sed -n 's/^std_path *= *"\([^"]*\)".*/\1/p')
  [ -n "$std" ] && rm -rf "${project:?}/$std" && cp -R "$src/common/resources/std" "$project/$std"
  printf 'print("read");\n' >"$project/main.kez"
  (cd "$project" && kezc check main.kez) >"$work/out" 2>"$work/err" ||
    fail "kezc does not read the README's project file: $(head -c 2000 "$work/err")"
fi

[ "$failures" -eq 0 ]
