#!/bin/sh
# End-to-end benchmark of selvane: a unit sphere at 1 V in air, curved
# (order-2) meshes made by tools/make_sphere_mesh, or the coated sphere (a
# conductor of radius 1 at 1 V inside a dielectric shell of eps_r 4 that
# reaches to radius 2, air outside). Prints per size the elements, the
# unknowns, the wall time of every phase with the BEM preparation beside the
# solve and their ratio, the GMRES iterations, the peak memory and the
# relative error of the total charge against the exact value (4 pi, or
# 4 pi / ((1 - 1/2) / 4 + 1/2) for the coated sphere).
#
#   bench/bench_selvane.sh [BUILD_DIR] [SIZES]     e.g. bench/bench_selvane.sh build "1000 4000"
#
# Settings from the environment:
#   SELVANE_BENCH_THREADS   pool workers, one number or a list ("1 16"); default 6
#   SELVANE_BENCH_FEM       fem order(s) of the density, e.g. "0 1"; default 0
#   SELVANE_BENCH_CASE      sphere (default) or coated: SIZES then count the
#                           elements per sphere, and the table shows the
#                           "Potential" phase of the dielectric problem
#   SELVANE_BENCH_REPEAT    runs per setting (each printed); default 1
#
# The gates of the near-field preparation, for example:
#   SELVANE_BENCH_THREADS="1 16" bench/bench_selvane.sh build 8192
#   SELVANE_BENCH_THREADS=1 SELVANE_BENCH_FEM=1 bench/bench_selvane.sh build 2048
#   SELVANE_BENCH_THREADS=16 SELVANE_BENCH_CASE=coated bench/bench_selvane.sh build 8192
# Run the same line with the build of the previous main for the "before".
set -eu

build=${1:-build}
sizes=${2:-"1000 4000 16000 64000"}
threadList=${SELVANE_BENCH_THREADS:-6}
femList=${SELVANE_BENCH_FEM:-0}
case=${SELVANE_BENCH_CASE:-sphere}
repeat=${SELVANE_BENCH_REPEAT:-1}
selvane="$build/apps/selvane/selvane"
mesher="$build/tools/make_sphere_mesh"
for tool in "$selvane" "$mesher"; do
  [ -x "$tool" ] || { echo "missing $tool: run 'make build' first" >&2; exit 1; }
done
case $case in
  sphere | coated) ;;
  *) echo "SELVANE_BENCH_CASE must be sphere or coated, got: $case" >&2; exit 1 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

. "$(dirname "$0")/settings.sh"

# settings THREADS FEM: the problem's settings file on stdout.
settings() { benchSettings "$case" "$1" "$2"; }

if [ "$case" = coated ]; then
  exact='4 * atan2(0, -1) / ((1 - 1 / 2) / 4 + 1 / 2)'
  electrode=conductor
else
  exact='4 * atan2(0, -1)'
  electrode=sphere
fi

printf '# selvane, %s case, threads %s, fem order %s; times in seconds\n' "$case" "$threadList" "$femList"
printf '%8s %3s %3s %8s %8s %8s %8s %6s %8s %8s %8s %8s %8s %6s %9s %10s\n' \
  elements fem thr unknowns input bem_prep solve prep/s rhs normal potent tangent post iters peak_MiB charge_err
for n in $sizes; do
  if [ "$case" = coated ]; then
    "$mesher" --elements "$n" --order 2 --radius 1 --second-radius 2 -o "$work/s.mesh" > /dev/null
  else
    "$mesher" --elements "$n" --order 2 -o "$work/s.mesh" > /dev/null
  fi
  for fem in $femList; do
    for threads in $threadList; do
      settings "$threads" "$fem" > "$work/problem.yaml"
      r=0
      while [ "$r" -lt "$repeat" ]; do
        r=$((r + 1))
        if ! "$selvane" -i "$work/s.mesh" -s "$work/problem.yaml" -o "$work/s" > "$work/log" 2>&1; then
          echo "selvane failed on $n elements:" >&2
          tail -5 "$work/log" >&2
          exit 1
        fi
        awk -v fem="$fem" -v threads="$threads" -v electrode="$electrode" '
          function phase(name,   v) { v = t[name]; return v == "" ? "-" : v }
          /^# Grid with / { elements = $4 }
          /^# [A-Za-z -]+: +[0-9.]+s$/ {
            line = $0; sub(/^# /, "", line); split(line, part, ":"); v = part[2]; gsub(/[ s]/, "", v); t[part[1]] = v
          }
          /^# System solver stopped/ { getline; iters = $3 }
          /Peak memory per rank:/ { mem = $NF; sub(/MiB/, "", mem) }
          /^# Electrodes/ { inE = 1 }
          inE && $1 == electrode { q = $3; inE = 0 }
          END {
            exact = '"$exact"'
            err = (q - exact) / exact
            # unknowns: one coefficient per element at fem order 0, three (the
            # element-wise linear density) at order 1
            unknowns = elements * (fem == 0 ? 1 : 3)
            ratio = t["Solving"] > 0 ? sprintf("%.2f", t["BEM preparation"] / t["Solving"]) : "-"
            printf "%8d %3d %3d %8d %8s %8s %8s %6s %8s %8s %8s %8s %8s %6s %9s %10.2e\n", elements, fem, threads,
                   unknowns, phase("Input"), phase("BEM preparation"), phase("Solving"), ratio,
                   phase("RHS computation"), phase("Normal E-field"), phase("Potential"),
                   phase("Tangential E-field"), phase("Post processing"), iters, mem, err
          }' "$work/log"
      done
    done
  done
done
