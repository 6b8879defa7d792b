#!/usr/bin/env bash
# Runs every program of this directory compiled by kezc beside its
# hand-written Lua twin.
#
#   run.sh check KEZC   small sizes: each program must print what its twin
#                       prints, and its rewrite for shares must be Lua
#                       without a helper call left
#   run.sh profile KEZC bench sizes: the share of sampled Lua instructions
#                       per function of each generated program, then per
#                       line of it with the runtime calls it makes
#                       (sample.lua)
#   run.sh shares KEZC  bench sizes: the share of each generated program's
#                       time taken by its number.idiv and number.irem
#                       calls, timed as in bench against the same program
#                       with Lua's // and % in their place (native_ops.lua);
#                       only where that program prints the same bytes
#   run.sh bench KEZC   bench sizes: the outputs are compared, then PAIRS
#                       interleaved pairs of runs pinned to BENCH_CPUS are timed
#                       (user + system CPU time); prints the median of each
#                       side, their ratio per program and the geometric mean
#   run.sh instructions KEZC
#                       count sizes: as bench, but counts the machine
#                       instructions of each run under valgrind (median of
#                       three; Lua seeds its string hashes afresh each run),
#                       in millions. A loaded machine moves CPU times by
#                       tens of percent from one run to the next, and
#                       counts by a percent or two, so a change of a few
#                       percent shows here where bench cannot see it
#
# Environment: PAIRS (default 7), BENCH_CPUS (default 2,3), ONLY (a regex of
# program names), LUA (default lua5.4), KEZ_STD_DIR (the directory of the
# kez_std.lua to run with; default the one in this tree), HANG_GUARD (the
# seconds after which a run whose output is compared is taken for hung,
# killed, and fails by its program's name; default 120).
set -u
mode=${1:?usage: run.sh check|bench|instructions|profile|shares KEZC}
kezc=${2:?usage: run.sh check|bench|instructions|profile|shares KEZC}
here=$(cd "$(dirname "$0")" && pwd)
std=${KEZ_STD_DIR:-$(cd "$here/../../common/resources/std" && pwd)}
lua=${LUA:-lua5.4}
pairs=${PAIRS:-7}
cpus=${BENCH_CPUS:-2,3}
only=${ONLY:-.}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The generated code targets Lua 5.5; table.create is the one function of
# it that Lua 5.4 lacks. bench_size and bench_sqrt are the externs the
# programs bind.
prelude() {
  echo "table.create = table.create or function() return {} end; bench_sqrt = math.sqrt; function bench_size() return $1 end"
}

guard=${HANG_GUARD:-120}

# Status 124 (137 when it would not end on SIGTERM) once past the guard.
run_one() { # file size
  LUA_PATH="$std/?.lua;;" timeout -k 10 "$guard" "$lua" -e "$(prelude "$2")" "$1"
}

hung() { [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; }

# CPU seconds (user + system) of one pinned run, its output thrown away.
cpu_time() { # file size
  local TIMEFORMAT='%3U %3S' t
  t=$( { time taskset -c "$cpus" env LUA_PATH="$std/?.lua;;" "$lua" -e "$(prelude "$2")" "$1" >/dev/null 2>&1; } 2>&1 ) || return 1
  awk -v t="$t" 'BEGIN { split(t, f, " "); printf "%.3f\n", f[1] + f[2] }'
}

# The generated program with // and % for its helper calls (native_ops.lua);
# fails when the rewrite is not Lua or leaves a call behind, so that a
# fault of the rewriter is not taken for a program whose operands are
# negative.
native_ops() { # generated rewritten
  timeout -k 10 "$guard" "$lua" "$here/native_ops.lua" "$1" >"$2" || return 1
  timeout -k 10 "$guard" "$lua" -e "assert(loadfile([[$2]]))" || return 1
  ! grep -Eq '[.](idiv|irem)[(]' "$2"
}

# Machine instructions of one run, its output thrown away: the median of
# three runs.
instructions() { # file size
  for _ in 1 2 3; do
    LUA_PATH="$std/?.lua;;" valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
      "$lua" -e "$(prelude "$2")" "$1" 2>&1 >/dev/null | awk '/I +refs/ { gsub(",", "", $4); print $4 }'
  done | sort -n | sed -n 2p | grep . || return 1
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

failures=0
ratios=()
if [ "$mode" = instructions ] && ! command -v valgrind >/dev/null; then
  echo "run.sh instructions needs valgrind"; exit 1
fi
[ "$mode" = bench ] && printf '%-12s %9s %9s %7s\n' program kez lua ratio
[ "$mode" = instructions ] && printf '%-12s %9s %9s %7s\n' program kez/M lua/M ratio
[ "$mode" = shares ] && printf '%-12s %9s %9s %7s\n' program kez native share
while read -r name small large counted; do
  case "$name" in ''|'#'*) continue ;; esac
  [[ "$name" =~ $only ]] || continue
  size=$small
  [ "$mode" != check ] && size=$large
  [ "$mode" = instructions ] && size=$counted
  out="$work/$name.lua"
  if ! "$kezc" build "$here/$name/main.kez" -o "$out" >"$work/$name.build" 2>&1; then
    echo "$name: kezc failed"; cat "$work/$name.build"; failures=$((failures + 1)); continue
  fi
  run_one "$out" "$size" >"$work/$name.kez.out" 2>&1
  status=$?
  if hung "$status"; then
    echo "$name: the compiled program still ran after $guard s and was killed"; failures=$((failures + 1)); continue
  fi
  run_one "$here/$name/twin.lua" "$size" >"$work/$name.twin.out" 2>&1
  status=$?
  if hung "$status"; then
    echo "$name: its twin still ran after $guard s and was killed"; failures=$((failures + 1)); continue
  fi
  if ! cmp -s "$work/$name.kez.out" "$work/$name.twin.out"; then
    echo "$name: output differs from its twin's (size $size)"
    diff "$work/$name.kez.out" "$work/$name.twin.out" | head -n 10
    failures=$((failures + 1)); continue
  fi
  if [ "$mode" = profile ]; then
    echo "$name:"
    LUA_PATH="$std/?.lua;;" "$lua" -e "$(prelude "$size")" "$here/sample.lua" "$out" 2>&1 >/dev/null
    continue
  fi
  if [ "$mode" = shares ]; then
    native="$work/$name.native.lua"
    native_ops "$out" "$native" || { echo "$name: native_ops failed"; failures=$((failures + 1)); continue; }
    if cmp -s "$out" "$native"; then
      echo "$name: no integer division or remainder calls"; continue
    fi
    run_one "$native" "$size" >"$work/$name.native.out" 2>&1
    if hung $?; then
      echo "$name: its rewrite with // and % still ran after $guard s and was killed"; failures=$((failures + 1)); continue
    fi
    if ! cmp -s "$work/$name.kez.out" "$work/$name.native.out"; then
      echo "$name: // and % change its output (a negative operand); not measured"; continue
    fi
    : >"$work/k"; : >"$work/t"
    for _ in $(seq "$pairs"); do
      cpu_time "$out" "$size" >>"$work/k" && cpu_time "$native" "$size" >>"$work/t" || {
        echo "$name: a timed run failed"; failures=$((failures + 1)); continue 2; }
    done
    k=$(median <"$work/k"); t=$(median <"$work/t")
    printf '%-12s %9.3f %9.3f %6.0f%%\n' "$name" "$k" "$t" "$(awk -v k="$k" -v t="$t" 'BEGIN { print (k > 0 ? 100 * (k - t) / k : 0) }')"
    continue
  fi
  if [ "$mode" = instructions ]; then
    k=$(instructions "$out" "$size") && t=$(instructions "$here/$name/twin.lua" "$size") || {
      echo "$name: a counted run failed"; failures=$((failures + 1)); continue; }
    r=$(awk -v k="$k" -v t="$t" 'BEGIN { printf "%.2f", (t > 0 ? k / t : 0) }')
    ratios+=("$r")
    printf '%-12s %9.1f %9.1f %6sx\n' "$name" "$(awk -v k="$k" 'BEGIN { print k / 1e6 }')" \
      "$(awk -v t="$t" 'BEGIN { print t / 1e6 }')" "$r"
    continue
  fi
  if [ "$mode" != bench ]; then
    if ! native_ops "$out" "$work/$name.native.lua"; then
      echo "$name: native_ops failed"; failures=$((failures + 1)); continue
    fi
    echo "$name: same output"; continue
  fi
  : >"$work/k"; : >"$work/t"
  for _ in $(seq "$pairs"); do
    cpu_time "$out" "$size" >>"$work/k" && cpu_time "$here/$name/twin.lua" "$size" >>"$work/t" || {
      echo "$name: a timed run failed"; failures=$((failures + 1)); continue 2; }
  done
  k=$(median <"$work/k"); t=$(median <"$work/t")
  r=$(awk -v k="$k" -v t="$t" 'BEGIN { printf "%.2f", (t > 0 ? k / t : 0) }')
  ratios+=("$r")
  printf '%-12s %9.3f %9.3f %6sx\n' "$name" "$k" "$t" "$r"
done <"$here/programs.txt"
if { [ "$mode" = bench ] || [ "$mode" = instructions ]; } && [ "${#ratios[@]}" -gt 0 ]; then
  printf '%s\n' "${ratios[@]}" | awk '{ s += log($1); n++ } END { printf "geomean %.2fx over %d programs\n", exp(s / n), n }'
fi
[ "$failures" -eq 0 ]
