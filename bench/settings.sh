# The bench scripts' shared pieces, sourced by them.
#
# The settings file of the benchmarks' spheres, on stdout:
#   benchSettings CASE THREADS FEM [POST_DEGREE]
# CASE sphere (the unit sphere at 1 V in air) or coated (a conductor of
# radius 1 at 1 V inside a dielectric shell of eps_r 4 that reaches to radius
# 2, air outside); the sphere example's numerics, postEval.fmm.degree
# POST_DEGREE (default 8).
benchSettings() {
  if [ "$1" = coated ]; then
    cat <<YAML
esProblem:
  domain:
    parts:
      - {name: conductor, id: 1, regionIds: [1]}
      - {name: shell, id: 2, regionIds: [1, 2]}
      - {name: air, id: 3, regionIds: [2]}
  dielectrics:
    - {partId: 2, epsR: 4.0, orientations: [-1, 1]}
    - {partId: 3, epsR: 1.0, orientations: [-1]}
  electrodes:
    - {partId: 1, voltage: 1.0}
YAML
  else
    cat <<YAML
esProblem:
  domain:
    parts:
      - {name: sphere, id: 1, regionIds: [1]}
      - {name: air, id: 2, regionIds: [1]}
  dielectrics:
    - {partId: 2, epsR: 1.0, orientations: [-1]}
  electrodes:
    - {partId: 1, voltage: 1.0}
YAML
  fi
  cat <<YAML
  floatings: []
  fem: {order: $3, quadOrder: 5}
  bem:
    quad: {regular: 5, singularXi: 8, singularEta: 8, quasiOrder: 5, quasiAdm: 1.0, quasiMaxLevel: 3}
    fmm: {degree: 8, leafQuadratureOrder: 8}
    tree: {adaptive: true, leafSize: 60}
  postEval:
    quad: {order: 5, minRelDist: 1.0, maxLevel: 5}
    fmm: {degree: ${4:-8}, leafQuadratureOrder: 8}
    tree: {adaptive: true, leafSize: 60}
  postProc:
    vtk: false
    vtkhdf: {active: true}
  systemSolver: {type: GMRES, rtol: 1e-8, atol: 1e-20, maxIter: 500, restart: 100}
  postSolver: {type: CG, rtol: 1e-10, atol: 1e-20, maxIter: 1000}
  numThreads: $2
YAML
}

# benchPoints N SEED: N random points, radii uniform in [1.1, 10], as a points file.
benchPoints() {
  awk -v n="$1" -v seed="$2" 'BEGIN {
    srand(seed); print n; pi = 3.141592653589793
    for (i = 0; i < n; ++i) {
      z = 2 * rand() - 1; phi = 2 * pi * rand(); r = 1.1 + 8.9 * rand(); s = sqrt(1 - z * z)
      printf "%.17g %.17g %.17g\n", r * s * cos(phi), r * s * sin(phi), r * z
    }
  }'
}
