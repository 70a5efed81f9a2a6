# Checks triangulations written by Triangulation_test against Shapely: for each case, the union of the triangles
# must equal the outer ring minus its holes, the triangles must not overlap, and every triangle must turn
# clockwise seen from +z (the winding of the engine's faces about the outline's normal).
import sys

from shapely.geometry import Polygon
from shapely.ops import unary_union


def main(path):
    lines = open(path).read().split("\n")
    i = 0
    bad = []
    count = 0
    while i < len(lines):
        if not lines[i].startswith("case"):
            i += 1
            continue
        _, name, nrings, nfaces = lines[i].split()
        i += 1
        rings = []
        for _ in range(int(nrings)):
            v = [float(x) for x in lines[i].split()[1:]]
            rings.append(list(zip(v[0::2], v[1::2])))
            i += 1
        tris = []
        for _ in range(int(nfaces)):
            v = [float(x) for x in lines[i].split()]
            tris.append([(v[0], v[1]), (v[2], v[3]), (v[4], v[5])])
            i += 1
        count += 1
        region = Polygon(rings[0], rings[1:])
        if not region.is_valid:
            bad.append("%s: invalid input polygon" % name)
            continue
        polys = []
        for t in tris:
            (ax, ay), (bx, by), (cx, cy) = t
            turn = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
            if turn > 1e-6:
                bad.append("%s: triangle wound the wrong way %r" % (name, t))
            polys.append(Polygon(t))
        union = unary_union([p for p in polys if p.area > 0])
        total = sum(p.area for p in polys)
        tol = 1e-4 * region.area
        if union.symmetric_difference(region).area > tol:
            bad.append("%s: union differs from the region by %g (area %g)" %
                       (name, union.symmetric_difference(region).area, region.area))
        if abs(total - union.area) > tol:
            bad.append("%s: triangles overlap (sum %g, union %g)" % (name, total, union.area))
    for b in bad[:20]:
        print(b)
    print("checked %d cases, %d problems" % (count, len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
