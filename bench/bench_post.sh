#!/bin/sh
# End-to-end benchmark of selvane.post: the unit sphere at 1 V in air, 2,048
# curved (order-2) elements, fem order 1, the sphere example's numerics,
# solved once; then selvane.post at random points 1.1 to 10 radii out. Prints
# per point count the wall time of the three evaluation phases and of the
# whole run, the peak memory, the peak memory per point beyond a one-point
# run, and the largest relative errors of the potential and of its gradient
# against the exact 1/r and -x/r^3, for r >= 3 and for r < 3.
#
#   bench/bench_post.sh [BUILD_DIR] [COUNTS]     e.g. bench/bench_post.sh build "10000 200000"
#
# Settings from the environment:
#   SELVANE_BENCH_THREADS   pool workers; default 16
#   SELVANE_BENCH_DEGREE    postEval.fmm.degree, one number or a list ("8 16"); default 8
# Run the same line with the build of the previous main for the "before".
set -eu

build=$(cd "${1:-build}" && pwd)
counts=${2:-"10000 200000 1000000"}
threads=${SELVANE_BENCH_THREADS:-16}
degrees=${SELVANE_BENCH_DEGREE:-8}
selvane="$build/apps/selvane/selvane"
post="$build/apps/selvane.post/selvane.post"
mesher="$build/tools/make_sphere_mesh"
for tool in "$selvane" "$post" "$mesher"; do
  [ -x "$tool" ] || { echo "missing $tool: run 'make build' first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-bench-post.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

. "$(dirname "$0")/settings.sh"

# settings DEGREE: the sphere's settings file on stdout (fem order 1).
settings() { benchSettings sphere "$threads" 1 "$1"; }

# errors CSV: the largest relative errors for r >= 3 and r < 3.
errors() {
  awk -F, 'NR > 1 {
    r = sqrt($1 * $1 + $2 * $2 + $3 * $3); g = 1 / (r * r)
    ep = ($4 - 1 / r) * r; if (ep < 0) ep = -ep
    dx = $5 + $1 / (r * r * r); dy = $6 + $2 / (r * r * r); dz = $7 + $3 / (r * r * r)
    eg = sqrt(dx * dx + dy * dy + dz * dz) / g
    k = r >= 3 ? 1 : 2
    if (ep > p[k]) p[k] = ep
    if (eg > q[k]) q[k] = eg
  } END { printf "%.1e %.1e %.1e %.1e", p[1], q[1], p[2], q[2] }' "$1"
}

phase() { sed -n "s/^# $1: *\([0-9.]*\)s$/\1/p" "$2"; }

"$mesher" --k 16 -o "$work/sphere.mesh" > /dev/null
settings 8 > "$work/solve.yaml"
(cd "$work" && "$selvane" -i sphere.mesh -s solve.yaml -o sphere > solve.log 2>&1) || {
  cat "$work/solve.log" >&2; exit 1
}

for degree in $degrees; do
  settings "$degree" > "$work/s.yaml"
  benchPoints 1 7 > "$work/one.xyz"
  /usr/bin/time -f "%M" -o "$work/one.mem" "$post" -i "$work/sphere.vtkhdf" -p "$work/one.xyz" -s "$work/s.yaml" \
    -o "$work/one" > /dev/null 2>&1
  base=$(cat "$work/one.mem")
  echo "selvane.post, 2,048-element sphere, fem 1, degree $degree, $threads workers (one-point run: $base KB)"
  echo "| points | preparation s | FMM setup s | FMM apply s | total s | peak MB | KB per point | pot r>=3 | grad r>=3 | pot r<3 | grad r<3 |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for n in $counts; do
    benchPoints "$n" 11 > "$work/p.xyz"
    /usr/bin/time -f "%e %M" -o "$work/p.time" "$post" -i "$work/sphere.vtkhdf" -p "$work/p.xyz" -s "$work/s.yaml" \
      -o "$work/p" > "$work/p.log" 2>&1 || { cat "$work/p.log" >&2; exit 1; }
    read -r wall mem < "$work/p.time"
    perPoint=$(awk -v m="$mem" -v b="$base" -v n="$n" 'BEGIN { printf "%.2f", (m - b) / n }')
    echo "| $n | $(phase Preparation "$work/p.log") | $(phase "FMM setup" "$work/p.log") | $(phase "FMM apply" "$work/p.log") | $wall | $((mem / 1024)) | $perPoint | $(errors "$work/p.csv" | sed 's/ / | /g') |"
  done
done
