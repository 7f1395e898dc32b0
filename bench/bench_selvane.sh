#!/bin/sh
# End-to-end benchmark of selvane: a unit sphere at 1 V in air, curved
# (order-2) meshes of about 1k, 4k, 16k and 64k elements made by
# tools/make_sphere_mesh. Prints per size the elements, the unknowns (one
# charge-density coefficient per element at fem order 0), the wall time of
# every phase, the GMRES iterations, the peak memory and the relative error of
# the total charge against 4 pi.
#
#   bench/bench_selvane.sh [BUILD_DIR] [SIZES]     e.g. bench/bench_selvane.sh build "1000 4000"
set -eu

build=${1:-build}
sizes=${2:-"1000 4000 16000 64000"}
threads=${SELVANE_BENCH_THREADS:-6}
selvane="$build/apps/selvane/selvane"
mesher="$build/tools/make_sphere_mesh"
for tool in "$selvane" "$mesher"; do
  [ -x "$tool" ] || { echo "missing $tool: run 'make build' first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

cat > "$work/sphere.yaml" <<YAML
esProblem:
  domain:
    parts:
      - {name: sphere, id: 1, regionIds: [1]}
      - {name: air, id: 2, regionIds: [1]}
  dielectrics:
    - {partId: 2, epsR: 1.0, orientations: [-1]}
  electrodes:
    - {partId: 1, voltage: 1.0}
  floatings: []
  fem: {order: 0, quadOrder: 5}
  bem:
    quad: {regular: 5, singularXi: 8, singularEta: 8, quasiOrder: 5, quasiAdm: 1.0, quasiMaxLevel: 3}
    fmm: {degree: 8, leafQuadratureOrder: 8}
    tree: {adaptive: true, leafSize: 60}
  postEval:
    quad: {order: 5, minRelDist: 1.0, maxLevel: 5}
    fmm: {degree: 8, leafQuadratureOrder: 8}
    tree: {adaptive: true, leafSize: 60}
  postProc:
    vtk: false
    vtkhdf: {active: true}
  systemSolver: {type: GMRES, rtol: 1e-8, atol: 1e-20, maxIter: 500, restart: 100}
  postSolver: {type: CG, rtol: 1e-10, atol: 1e-20, maxIter: 1000}
  numThreads: $threads
YAML

printf '# selvane on a unit sphere at 1 V, %s threads; times in seconds\n' "$threads"
printf '%8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %6s %9s %10s\n' \
  elements unknowns input bem_prep rhs solve normal potent tangent post iters peak_MiB charge_err
for n in $sizes; do
  "$mesher" --elements "$n" --order 2 -o "$work/s.mesh" > /dev/null
  if ! "$selvane" -i "$work/s.mesh" -s "$work/sphere.yaml" -o "$work/s" > "$work/log" 2>&1; then
    echo "selvane failed on $n elements:" >&2
    tail -5 "$work/log" >&2
    exit 1
  fi
  awk '
    function phase(name,   v) { v = t[name]; return v == "" ? "-" : v }
    /^# Grid with / { elements = $4 }
    /^# [A-Za-z -]+: +[0-9.]+s$/ {
      line = $0; sub(/^# /, "", line); split(line, part, ":"); v = part[2]; gsub(/[ s]/, "", v); t[part[1]] = v
    }
    /^# System solver stopped/ { getline; iters = $3 }
    /Peak memory per rank:/ { mem = $NF; sub(/MiB/, "", mem) }
    /^# Electrodes/ { inE = 1 }
    inE && /^  sphere / { q = $3; inE = 0 }
    END {
      err = (q - 4 * atan2(0, -1)) / (4 * atan2(0, -1))
      printf "%8d %8d %8s %8s %8s %8s %8s %8s %8s %8s %6s %9s %10.2e\n", elements, elements, phase("Input"),
             phase("BEM preparation"), phase("RHS computation"), phase("Solving"), phase("Normal E-field"),
             phase("Potential"), phase("Tangential E-field"), phase("Post processing"), iters, mem, err
    }' "$work/log"
done
