#!/bin/sh
# Measures what one item of each chunked loop costs, against the ItemCost
# the loop states. Builds selvane with its loops timed (SELVANE_TIME_LOOPS)
# in BUILD_DIR, runs it with one worker on the benchmarks' spheres, and
# selvane.post on the last of them, and prints per run and per place of a
# stated cost: the loops run, their items, the stated and the measured
# nanoseconds per item, and the ratio measured/stated. A place whose cost is
# a formula (per translation, per column, per entry) shows the formula's sum
# per item; its ratio scales the formula's constant.
#
#   bench/calibrate_item_costs.sh [BUILD_DIR]     default build-loops
#
# Run it on a quiet machine: the times are wall times on one core.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-loops}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVANE_TIME_LOOPS=ON -DSELVANE_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" > /dev/null
build=$(cd "$build" && pwd)
selvane="$build/apps/selvane/selvane"
post="$build/apps/selvane.post/selvane.post"
mesher="$build/tools/make_sphere_mesh"

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-loops.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

. "$root/bench/settings.sh"

# table TITLE LOG: the loop timing lines of LOG as a table.
table() {
  echo
  echo "$1"
  echo "| place | loops | items | stated ns/item | measured ns/item | measured/stated |"
  echo "|---|---|---|---|---|---|"
  awk -F'\t' -v root="$root/" '/^# loop timing/ { on = 1; next }
    on && NF == 6 {
      place = $1; sub(root, "", place)
      printf "| %s | %d | %d | %.3g | %.3g | %.2f |\n", place, $2, $3, $4 * 1e6 / $3, $5 * 1e6 / $3, $6
    }' "$2"
}

# solve CASE ELEMENTS FEM: selvane on one worker, its loop table.
solve() {
  if [ "$1" = coated ]; then
    "$mesher" --elements "$2" --order 2 --radius 1 --second-radius 2 -o "$work/s.mesh" > /dev/null
  else
    "$mesher" --elements "$2" --order 2 -o "$work/s.mesh" > /dev/null
  fi
  benchSettings "$1" 1 "$3" > "$work/s.yaml"
  (cd "$work" && "$selvane" -i s.mesh -s s.yaml -o s > log 2>&1) || { tail -5 "$work/log" >&2; exit 1; }
  table "selvane, $1, $2 elements per sphere, fem $3, 1 worker" "$work/log"
}

# evaluate N: selvane.post on one worker at N points 1.1 to 10 radii out.
evaluate() {
  benchPoints "$1" 11 > "$work/p.xyz"
  (cd "$work" && "$post" -i s.vtkhdf -p p.xyz -s s.yaml -o p > log 2>&1) || { tail -5 "$work/log" >&2; exit 1; }
  table "selvane.post, $1 points, on the last solve, 1 worker" "$work/log"
}

echo "# item costs, measured on $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(date +%Y-%m-%d)"
solve sphere 16000 0
solve coated 4000 1
solve sphere 2048 1
evaluate 100000
