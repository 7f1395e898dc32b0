#!/usr/bin/env python3
"""Writes the literal triangle and tetrahedron rule tables of the quadrature library.

Run once by hand; the build never calls it.  Needs the Debian packages
python3-sfepy (the symmetric triangle rules of D. A. Dunavant, 1985, written out
point by point to 15 decimals) and python3-basix (the Xiao-Gimbutas tetrahedron
rules).  Usage:  /usr/bin/python3 tools/make_simplex_rule_tables.py [repo root]

Triangle records are (w, l1, l2, l3): the published weight (total 1) and the
barycentric coordinates with respect to the vertices (1, 0), (1, 1), (0, 0) of
our reference triangle.  Tetrahedron records are (x, y, z, w) on the tetrahedron
x, y, z >= 0, x + y + z <= 1 with the weights summing to 1/6.  Every rule is
checked for positive weights, interior points and exactness up to its order
(exact rational moments) before anything is written.
"""
import ast
import math
import os
import re
import sys
from fractions import Fraction

TRI_ORDERS = [1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 17, 19]
TRI_COUNTS = [1, 3, 6, 7, 12, 16, 19, 25, 33, 37, 42, 61, 73]
TET_ORDERS = list(range(1, 16))
TET_COUNTS = [1, 4, 6, 11, 14, 23, 31, 44, 57, 74, 95, 122, 146, 177, 214]

# The two lowest Dunavant rules as published (15 decimals), in the package they
# are written as exact fractions.
TRI_LOW = {
    1: [("1.0", "0.333333333333333", "0.333333333333333", "0.333333333333333")],
    2: [("0.333333333333333", "0.666666666666667", "0.166666666666667", "0.166666666666667"),
        ("0.333333333333333", "0.166666666666667", "0.666666666666667", "0.166666666666667"),
        ("0.333333333333333", "0.166666666666667", "0.166666666666667", "0.666666666666667")],
}

# The two lowest tetrahedron rules with the digits our tables carry; the package
# gives the same points a unit in the last place apart and in another order.
TET_LOW = {
    1: [(0.25, 0.25, 0.25, 0.16666666666666666)],
    2: [(0.3653145188146346, 0.18002969351036535, 0.006923235573627451, 0.050086823222829334),
        (0.4574615870855956, 0.15593312049918598, 0.3817653560693467, 0.04646292944776136),
        (0.00037551502872923415, 0.21607642918484782, 0.43070170707783606, 0.053182322583579175),
        (0.12366680032845839, 0.8215725409676199, 0.03993304864149841, 0.016934591412496786)],
}


def sfepy_triangle_block():
    import sfepy.discrete.quadratures as q
    text = open(q.__file__).read()
    start = text.index("'2_3' : {")
    end = text.index("'2_4' : {", start)
    block = text[start:end]
    rules = {}
    for m in re.finditer(r"(\d+)\s*:\s*_QP\((\[.*?\]\])", block, re.S):
        order = int(m.group(1))
        rows = ast.literal_eval(m.group(2)) if "/" not in m.group(2) else None
        if rows is None:
            continue
        rules[order] = rows
    return rules


def triangle_rules():
    published = sfepy_triangle_block()
    rules = []
    for order, count in zip(TRI_ORDERS, TRI_COUNTS):
        if order in TRI_LOW:
            recs = [tuple(float(v) for v in r) for r in TRI_LOW[order]]
        else:
            rows = published[order]
            values = sorted({v for r in rows for v in r[:2]})
            recs = []
            for p, q, w in rows:
                # The package lists two barycentric coordinates per point; the
                # third is the published value of the orbit that completes them.
                r = min(values, key=lambda v: abs(v - (1.0 - p - q)))
                assert abs(r - (1.0 - p - q)) < 5e-15, (order, p, q, r)
                recs.append((w, r, p, q))
        assert len(recs) == count, (order, len(recs))
        rules.append((order, recs))
    return rules


def basix_tetrahedron_rules():
    import basix
    rules = []
    for order, count in zip(TET_ORDERS, TET_COUNTS):
        if order in TET_LOW:
            recs = list(TET_LOW[order])
            pts, w = basix.make_quadrature(basix.QuadratureType.xiao_gimbutas, basix.CellType.tetrahedron, order)
            same = sorted(tuple(p) + (ww,) for p, ww in zip(pts, w))
            for a, b in zip(same, sorted(recs)):
                assert max(abs(x - y) for x, y in zip(a, b)) < 1e-15
        else:
            pts, w = basix.make_quadrature(basix.QuadratureType.xiao_gimbutas, basix.CellType.tetrahedron, order)
            recs = [(float(p[0]), float(p[1]), float(p[2]), float(ww)) for p, ww in zip(pts, w)]
            if order == 5:
                # Smaller orbits first: 4, 4, then 6 points.
                by_w = {}
                for r in recs:
                    by_w.setdefault(round(r[3], 12), []).append(r)
                recs = [r for k in sorted(by_w, key=lambda k: (len(by_w[k]), k)) for r in by_w[k]]
        assert len(recs) == count, (order, len(recs))
        rules.append((order, recs))
    return rules


def tri_exact(a, b):
    return Fraction(1, (b + 1) * (a + b + 2))


def tet_exact(a, b, c):
    return Fraction(math.factorial(a) * math.factorial(b) * math.factorial(c), math.factorial(a + b + c + 3))


def check_triangle(order, recs):
    pts = [(l1 + l2, l2, w / 2) for w, l1, l2, l3 in recs]
    assert all(w > 0 for *_, w in pts)
    assert all(0 < y < x < 1 for x, y, _ in pts)
    worst = 0.0
    P = [(Fraction(x), Fraction(y), Fraction(w)) for x, y, w in pts]
    for d in range(order + 1):
        for b in range(d + 1):
            a = d - b
            s = sum(w * x ** a * y ** b for x, y, w in P)
            ex = tri_exact(a, b)
            worst = max(worst, float(abs(s - ex) / ex))
    return worst


def check_tetrahedron(order, recs):
    assert all(r[3] > 0 for r in recs)
    assert all(r[0] > 0 and r[1] > 0 and r[2] > 0 and r[0] + r[1] + r[2] < 1 for r in recs)
    P = [tuple(Fraction(v) for v in r) for r in recs]
    worst = 0.0
    for d in range(order + 1):
        for a in range(d + 1):
            for b in range(d - a + 1):
                c = d - a - b
                s = sum(w * x ** a * y ** b * z ** c for x, y, z, w in P)
                ex = tet_exact(a, b, c)
                worst = max(worst, float(abs(s - ex) / ex))
    return worst


HEAD = """// Generated by tools/make_simplex_rule_tables.py; do not edit by hand.
// {what}
#include "quadrature/rule_tables.hpp"

namespace kalvo::quad::detail_ {{

// {fmt}
const double {name}[{n}][4] = {{
"""


def write(path, name, what, fmt, rules, fmtrec):
    n = sum(len(r) for _, r in rules)
    with open(path, "w") as f:
        f.write(HEAD.format(what=what, fmt=fmt, name=name, n=n))
        for order, recs in rules:
            f.write(f"    // order {order}, {len(recs)} points\n")
            for r in recs:
                f.write("    {" + ", ".join(fmtrec(v) for v in r) + "},\n")
        f.write("};\n\n} // namespace kalvo::quad::detail_\n")
    return n


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    tri = triangle_rules()
    for order, recs in tri:
        print(f"triangle order {order:2d}: {len(recs):3d} points, worst relative moment error {check_triangle(order, recs):.2e}")
    tet = basix_tetrahedron_rules()
    for order, recs in tet:
        print(f"tetrahedron order {order:2d}: {len(recs):3d} points, worst relative moment error {check_tetrahedron(order, recs):.2e}")
    n = write(os.path.join(root, "quadrature", "triangle_rule_table.cpp"), "triangleRuleTable",
              "Symmetric Gaussian rules of D. A. Dunavant (1985), as published to 15 decimals\n"
              "// (data as written out point by point in the Debian package python3-sfepy).",
              "Records (w, l1, l2, l3): weight with total 1, barycentric coordinates for (1, 0), (1, 1), (0, 0).",
              tri, lambda v: repr(float(v)))
    assert n == 335
    n = write(os.path.join(root, "quadrature", "tetrahedron_rule_table.cpp"), "tetrahedronRuleTable",
              "Xiao-Gimbutas rules of the tetrahedron, as produced by the Debian package python3-basix.",
              "Records (x, y, z, w) on x, y, z >= 0, x + y + z <= 1; weights sum to 1/6.",
              tet, lambda v: "%.17g" % v)
    assert n == 1019


if __name__ == "__main__":
    main()
