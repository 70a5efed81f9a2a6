// Solid trees of closed meshes that are not convex (star prisms, a star-shaped sphere, an L block), judged from
// the geometry alone: every point sampled away from the surface must be classified as ray parity and the
// winding number, computed here in double, say. And the booleans of a non-convex mesh B (intersection and
// difference, which build B's tree with sign -1) must enclose the exact volume of the shapes' intersection or
// difference, from an independent polygon clipper.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "SolidScenes.h"
#include "spatial/BSPVolumic.h"

using namespace solidscenes;

namespace {

struct D3 {
	double x, y, z;
};
D3 Sub(D3 a, D3 b) {
	return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(D3 a, D3 b) {
	return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 X(D3 a, D3 b) {
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Len(D3 a) {
	return std::sqrt(Dot(a, a));
}
D3 ToD(const CVector& v) {
	return {v.x, v.y, v.z};
}

// The mesh's triangles from its calculated positions, each turned counter-clockwise seen from outside.
std::vector<std::array<D3, 3>> Outward(const CObject3D* o) {
	std::vector<std::array<D3, 3>> t;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		t.push_back({ToD(P(o, f.i0)), ToD(P(o, f.i2)), ToD(P(o, f.i1))});
	}
	return t;
}

double PointTriangleDistance(D3 p, const std::array<D3, 3>& t) {
	const D3 n = X(Sub(t[1], t[0]), Sub(t[2], t[0]));
	const double nn = Dot(n, n);
	// inside the prism over the triangle: the distance to its plane
	bool in = nn > 0.0;
	for (int k = 0; k < 3 && in; k++)
		if (Dot(X(Sub(t[(k + 1) % 3], t[k]), Sub(p, t[k])), n) < 0.0) in = false;
	if (in) return std::fabs(Dot(Sub(p, t[0]), n)) / std::sqrt(nn);
	double best = 1e300;
	for (int k = 0; k < 3; k++) {
		const D3 a = t[k], ab = Sub(t[(k + 1) % 3], a);
		const double l2 = Dot(ab, ab);
		const double s = l2 > 0.0 ? std::clamp(Dot(Sub(p, a), ab) / l2, 0.0, 1.0) : 0.0;
		best = std::min(best, Len(Sub(p, {a.x + ab.x * s, a.y + ab.y * s, a.z + ab.z * s})));
	}
	return best;
}

// Crossings of the ray p + s dir (s > 0) with the triangles, odd for a point inside; -1 when the ray passes
// too near an edge or a corner to tell.
int RayParity(D3 p, D3 dir, const std::vector<std::array<D3, 3>>& tris) {
	int n = 0;
	for (const auto& t : tris) {
		const D3 e1 = Sub(t[1], t[0]), e2 = Sub(t[2], t[0]);
		const D3 h = X(dir, e2);
		const double det = Dot(e1, h);
		if (std::fabs(det) < 1e-14) continue;
		const D3 s = Sub(p, t[0]);
		const double u = Dot(s, h) / det;
		const D3 q = X(s, e1);
		const double v = Dot(dir, q) / det;
		const double w = Dot(e2, q) / det;
		const double m = 1e-9;
		if (u < -m || v < -m || u + v > 1 + m || w < -m) continue;
		if (u < m || v < m || u + v > 1 - m || w < m) return -1;
		n++;
	}
	return n & 1;
}

// The winding number of the closed surface about p (sum of the triangles' signed solid angles over 4 pi).
double Winding(D3 p, const std::vector<std::array<D3, 3>>& tris) {
	double sum = 0.0;
	for (const auto& t : tris) {
		const D3 a = Sub(t[0], p), b = Sub(t[1], p), c = Sub(t[2], p);
		const double la = Len(a), lb = Len(b), lc = Len(c);
		const double num = Dot(a, X(b, c));
		const double den = la * lb * lc + Dot(a, b) * lc + Dot(a, c) * lb + Dot(b, c) * la;
		sum += 2.0 * std::atan2(num, den);
	}
	return sum / (4.0 * M_PI);
}

// [SECTION] Shapes

// Ear clipping of a simple counter-clockwise polygon: the first ear each time.
std::vector<std::array<int, 3>> EarClip(const std::vector<std::array<double, 2>>& poly) {
	std::vector<int> left(poly.size());
	for (size_t i = 0; i < poly.size(); i++) left[i] = static_cast<int>(i);
	auto cross = [&](int a, int b, int c) {
		return (poly[b][0] - poly[a][0]) * (poly[c][1] - poly[a][1]) -
		       (poly[b][1] - poly[a][1]) * (poly[c][0] - poly[a][0]);
	};
	std::vector<std::array<int, 3>> out;
	for (bool clipped = true; left.size() > 3 && clipped;) {
		clipped = false;
		const size_t n = left.size();
		for (size_t k = 0; k < n; k++) {
			const int a = left[(k + n - 1) % n], b = left[k], c = left[(k + 1) % n];
			if (cross(a, b, c) <= 1e-12) continue;
			// no other corner inside the ear, nor on the diagonal that cuts it off
			bool empty = true;
			for (int q : left) {
				if (q == a || q == b || q == c) continue;
				const double ab = cross(a, b, q), bc = cross(b, c, q), ca = cross(c, a, q);
				if (ab > 1e-12 && bc > 1e-12 && ca >= -1e-12) empty = false;
			}
			if (!empty) continue;
			out.push_back({a, b, c});
			left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
			clipped = true;
			break;
		}
	}
	out.push_back({left[0], left[1], left[2]});
	return out;
}

// The triangles of a prism's cap (counter-clockwise), by corner number; 2 n stands for the centre point.
std::vector<std::array<int, 3>> CapTriangles(const std::vector<std::array<double, 2>>& poly, int fan) {
	const int n = static_cast<int>(poly.size());
	if (fan == -2) return EarClip(poly);
	std::vector<std::array<int, 3>> tris;
	for (int i = 0; i < n; i++) {
		const int j = (i + 1) % n;
		if (fan == -1) tris.push_back({2 * n, i, j});
		if (fan >= 0 && i != fan && j != fan) tris.push_back({fan, i, j});
	}
	return tris;
}

// A prism over the simple polygon `poly` (counter-clockwise in x, y) from z0 to z1. Its caps are fans from the
// polygon's corner `fan` (the polygon must be star-shaped about it), from an added centre point `centre` when fan
// is -1, or ear-clipped when fan is -2. The side faces come before the caps or after them: the trees follow the
// face order, and the wrong regions of the side-first order were the wide ones.
CObject3D* Prism(const std::vector<std::array<double, 2>>& poly, float z0, float z1, int fan, bool sidesFirst,
                 std::array<double, 2> centre = {0, 0}) {
	const int n = static_cast<int>(poly.size());
	std::vector<CVector> v;
	for (float z : {z0, z1})
		for (const auto& q : poly) v.push_back(CVector{float(q[0]), float(q[1]), z});
	// the mesh winding turns clockwise seen from outside
	std::vector<Tri> caps, sides;
	if (fan == -1) {
		v.push_back(CVector{float(centre[0]), float(centre[1]), z0});
		v.push_back(CVector{float(centre[0]), float(centre[1]), z1});
	}
	for (const auto& t : CapTriangles(poly, fan)) {
		caps.push_back(Tri{t[0], t[1], t[2]}); // bottom, seen from below
		auto up = [&](int k) { return k == 2 * n ? 2 * n + 1 : n + k; };
		caps.push_back(Tri{up(t[0]), up(t[2]), up(t[1])}); // top, seen from above
	}
	for (int i = 0; i < n; i++) {
		const int j = (i + 1) % n;
		sides.push_back(Tri{i, n + i, n + j});
		sides.push_back(Tri{i, n + j, j});
	}
	std::vector<Tri> f = sidesFirst ? sides : caps;
	for (const Tri& t : sidesFirst ? caps : sides) f.push_back(t);
	return MakeMesh(v, f);
}

std::vector<std::array<double, 2>> StarPolygon(int points, double outer, double inner, double turn) {
	std::vector<std::array<double, 2>> p;
	for (int k = 0; k < 2 * points; k++) {
		const double r = k % 2 ? inner : outer, a = turn + M_PI * k / points;
		p.push_back({r * std::cos(a), r * std::sin(a)});
	}
	return p;
}

const std::vector<std::array<double, 2>> kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// A latitude-longitude sphere whose corners lie at radii from 0.85 to 1.15 of r, seen whole from its centre.
CObject3D* StarSphere(CVector c, float r, int slices, int stacks, uint32_t seed) {
	CObject3D* s = Sphere(CVector{0, 0, 0}, r, slices, stacks);
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> u(0.85f, 1.15f);
	for (int i = 0; i < s->nVertices; i++) s->Vertices[i].Stok = s->Vertices[i].Stok * u(rng) + c;
	s->CalculateNormals(-1);
	s->Calculate();
	return s;
}

struct Owned {
	CObject3D* mesh;
	~Owned() { DeleteMesh(mesh); }
};

struct Shape {
	std::string name;
	std::function<CObject3D*()> make;
	CVector centre;
	uint32_t poses = 3;
};

// Poses whose points are sampled and judged afresh. The further poses take the first pose's points turned along
// with the mesh: judging a point costs far more than the four trees of a pose.
constexpr uint32_t kJudgedPoses = 3;

std::vector<Shape> NonConvexShapes() {
	return {
	    {"star prism of 40 faces, sides first",
	     [] { return Prism(StarPolygon(5, 1.0, 0.45, 0.1), -0.5f, 0.5f, -1, true); },
	     {0, 0, 0}},
	    {"slender star prism, caps first",
	     [] { return Prism(StarPolygon(5, 1.2, 0.35, 0.4), -0.8f, 0.8f, -1, false); },
	     {0, 0, 0}},
	    {"pentagram prism with ear-clipped caps, sides first",
	     [] { return Prism(StarPolygon(5, 1.0, 0.381966, 0.1), -0.5f, 0.5f, -2, true); },
	     {0, 0, 0}},
	    {"star-shaped sphere",
	     [] {
		     return StarSphere(CVector{0.1f, -0.2f, 0.3f}, 1.0f, 20, 12, 7u);
	     },
	     {0.1f, -0.2f, 0.3f},
	     // a cut point snapped onto a corner once misled its trees only in some poses, so it takes many
	     12},
	    {"L block, sides first", [] { return Prism(kL, -0.4f, 0.5f, 0, true); }, {1.0f, 1.0f, 0.05f}},
	    {"L block fanned from its reflex corner, caps first",
	     [] { return Prism(kL, -0.4f, 0.5f, 3, false); },
	     {1.0f, 1.0f, 0.05f}},
	};
}

// [SECTION] Points judged from the geometry

using Judged = std::vector<std::pair<CVector, bool>>;

// 300 points about the posed mesh and what the geometry says of each (true inside): a third in the mesh's box, a
// third near its corners, where the wrong regions were thin, and a third in a box twice as wide, where they
// reached far from the surface. Only points away from the surface on which the winding number and three ray
// parities agree are kept.
void JudgePoints(const CObject3D* mesh, std::mt19937& rng, const std::string& name, Judged* points) {
	const D3 dirs[3] = {{0.5773, 0.5774, 0.5775}, {-0.8017, 0.2673, 0.5345}, {0.1, -0.9, 0.4243}};
	const auto tris = Outward(mesh);
	CVector mn = P(mesh, 0), mx = mn;
	for (int i = 1; i < mesh->nVertices; i++) {
		const CVector p = P(mesh, i);
		mn.Init(std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z));
		mx.Init(std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z));
	}
	const CVector mid = (mn + mx) * 0.5f, half = (mx - mn) * 0.5f;
	std::uniform_real_distribution<float> unit(-1.0f, 1.0f), near(-0.3f, 0.3f);
	std::uniform_int_distribution<int> corner(0, mesh->nVertices - 1);
	int inside = 0;
	for (int tries = 0; points->size() < 300; tries++) {
		// the judges agree nearly everywhere on a closed surface
		ASSERT_LT(tries, 20000) << name << ": the judges disagree";
		const int kind = static_cast<int>(points->size() % 3);
		CVector p;
		if (kind == 1) {
			p = P(mesh, corner(rng)) + CVector{near(rng), near(rng), near(rng)};
		} else {
			const float k = kind == 0 ? 1.1f : 2.0f;
			p = mid + CVector{half.x * unit(rng), half.y * unit(rng), half.z * unit(rng)} * k;
		}
		const D3 q = ToD(p);
		double dist = 1e300;
		for (const auto& t : tris) dist = std::min(dist, PointTriangleDistance(q, t));
		if (dist < 0.002) continue;
		const double w = Winding(q, tris);
		const bool in = w > 0.5;
		if (std::fabs(w - (in ? 1.0 : 0.0)) > 1e-6) continue;
		bool agree = true;
		for (const D3& d : dirs) agree = agree && RayParity(q, d, tris) == (in ? 1 : 0);
		if (!agree) continue;
		points->push_back({p, in});
		inside += in;
	}
	ASSERT_GT(inside, 20) << name;
	ASSERT_LT(inside, 275) << name;
}

TEST(BSPVolumicSolid, NonConvexTreesClassifyEveryPointAwayFromTheSurfaceAsTheGeometryDoes) {
	for (const Shape& shape : NonConvexShapes()) {
		Judged first;
		Rotation firstTurn{};
		for (uint32_t pose = 0; pose < shape.poses; pose++) {
			const Owned owned{shape.make()};
			CObject3D* mesh = owned.mesh;
			std::mt19937 rng(1000u * pose + 17u);
			const Rotation turn = RandomRotation(rng);
			Rotate(mesh, turn, shape.centre);
			Judged points;
			if (pose < kJudgedPoses) {
				ASSERT_NO_FATAL_FAILURE(JudgePoints(mesh, rng, shape.name, &points));
				if (pose == 0) {
					first = points;
					firstTurn = turn;
				}
			} else {
				// turned with the mesh, the first pose's points keep their distances to it and their sides
				for (const auto& [p, in] : first)
					points.push_back({Turn(turn, Turn(firstTurn, p, shape.centre, true), shape.centre), in});
			}
			const auto tris = Outward(mesh);
			for (int grouped : {0, 1})
				for (float sign : {1.0f, -1.0f}) {
					for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].tag = 0;
					CBSPVolumic v;
					v.groupCoplanar = static_cast<uint8_t>(grouped);
					v.Build(mesh, sign, 1.0f);
					int wrong = 0;
					double worst = 0.0;
					for (auto& [p, in] : points) {
						const bool solid = in == (sign > 0.0f);
						if (v.Inside(p) != solid || v.Outside(p) == solid) {
							wrong++;
							double dist = 1e300;
							for (const auto& t : tris) dist = std::min(dist, PointTriangleDistance(ToD(p), t));
							worst = std::max(worst, dist);
						}
					}
					EXPECT_EQ(wrong, 0) << shape.name << ", pose " << pose << ", sign " << sign
					                    << (grouped ? ", coplanar groups" : ", a group a face")
					                    << ": farthest wrong point " << worst << " from the surface";
					v.Free();
				}
		}
	}
}

// [SECTION] Booleans against exact volumes

using Polygon = std::vector<std::array<double, 2>>;

double SignedArea(const Polygon& p) {
	double s = 0.0;
	for (size_t i = 0; i < p.size(); i++) {
		const auto& a = p[i];
		const auto& b = p[(i + 1) % p.size()];
		s += a[0] * b[1] - a[1] * b[0];
	}
	return 0.5 * s;
}

// The part of the polygon on the left of a -> b (Sutherland-Hodgman, one edge).
Polygon ClipLeft(const Polygon& p, std::array<double, 2> a, std::array<double, 2> b) {
	Polygon out;
	auto side = [&](const std::array<double, 2>& q) {
		return (b[0] - a[0]) * (q[1] - a[1]) - (b[1] - a[1]) * (q[0] - a[0]);
	};
	for (size_t i = 0; i < p.size(); i++) {
		const auto& s = p[i];
		const auto& e = p[(i + 1) % p.size()];
		const double ds = side(s), de = side(e);
		if (ds >= 0.0) out.push_back(s);
		if ((ds >= 0.0) != (de >= 0.0)) {
			const double t = ds / (ds - de);
			out.push_back({s[0] + (e[0] - s[0]) * t, s[1] + (e[1] - s[1]) * t});
		}
	}
	return out;
}

// One prism over a polygon that its own cap triangles (counter-clockwise) cover.
struct PolygonPrism {
	Polygon poly;
	float z0, z1;
	int fan;
	std::vector<Polygon> Triangles() const {
		std::vector<Polygon> t;
		const auto at = [&](int k) {
			return k == int(poly.size()) * 2 ? std::array<double, 2>{0, 0} : poly[size_t(k)];
		};
		for (const auto& c : CapTriangles(poly, fan)) t.push_back({at(c[0]), at(c[1]), at(c[2])});
		return t;
	}
	double Volume() const { return SignedArea(poly) * (double(z1) - z0); }
};

// The area common to two polygons: the sum over the pairs of their cap triangles of the convex clip of one by
// the other.
double CommonArea(const PolygonPrism& a, const PolygonPrism& b) {
	double s = 0.0;
	for (const Polygon& ta : a.Triangles())
		for (const Polygon& tb : b.Triangles()) {
			Polygon c = ta;
			for (size_t k = 0; k < 3 && !c.empty(); k++) c = ClipLeft(c, tb[k], tb[(k + 1) % 3]);
			if (c.size() >= 3) s += SignedArea(c);
		}
	return s;
}

Polygon Moved(Polygon p, double dx, double dy) {
	for (auto& q : p) {
		q[0] += dx;
		q[1] += dy;
	}
	return p;
}

double PartVolume(CObject3D* m) {
	if (!m) return 0.0;
	const double v = solidscenes::Volume(m);
	DeleteMesh(m);
	return v;
}

// Intersection A n B: the part of A inside B and the part of B inside A (sign -1, each kept where the other
// mesh's exterior solid does not reach). Difference A - B: the part of A outside B (kept where B's exterior
// solid is, op 1) and the part of B inside A turned over. Either way B's tree is built with sign -1.
TEST(BSPVolumicSolid, BooleansOfANonConvexMeshEncloseTheExactVolume) {
	const Polygon box = {{-0.6, -0.3}, {0.9, -0.3}, {0.9, 0.5}, {-0.6, 0.5}};
	struct Crossing {
		std::string name;
		PolygonPrism a, b;
	} crossings[] = {
	    {"box through a star prism", {box, -0.2f, 0.7f, 0}, {StarPolygon(5, 1.0, 0.45, 0.3), -0.5f, 0.5f, -1}},
	    {"L block over a star prism",
	     {Moved(kL, -0.7, -0.4), -0.35f, 0.45f, 3},
	     {StarPolygon(5, 1.1, 0.4, 0.2), -0.6f, 0.3f, -2}},
	    {"star prism across an L block",
	     {StarPolygon(5, 0.9, 0.35, 0.5), -0.3f, 0.6f, -1},
	     {Moved(kL, -1.2, -0.8), -0.45f, 0.4f, 0}},
	};
	for (const Crossing& c : crossings)
		for (uint32_t pose = 0; pose < 2; pose++) {
			SCOPED_TRACE(c.name + ", pose " + std::to_string(pose));
			const Owned A{Prism(c.a.poly, c.a.z0, c.a.z1, c.a.fan, true)},
			    B{Prism(c.b.poly, c.b.z0, c.b.z1, c.b.fan, true)};
			// the same turn for both
			std::mt19937 ra(500u + pose), rb(500u + pose);
			Rotate(A.mesh, ra, CVector{0.1f, 0.0f, 0.0f});
			Rotate(B.mesh, rb, CVector{0.1f, 0.0f, 0.0f});
			const double total = c.a.Volume() + c.b.Volume();
			ASSERT_NEAR(solidscenes::Volume(A.mesh), c.a.Volume(), 1e-5 * total);
			ASSERT_NEAR(solidscenes::Volume(B.mesh), c.b.Volume(), 1e-5 * total);
			const double overlap = std::min(c.a.z1, c.b.z1) - double(std::max(c.a.z0, c.b.z0));
			const double common = CommonArea(c.a, c.b) * overlap;
			ASSERT_GT(common, 0.05 * total);
			CBSPVolumic v;
			const double bInA = PartVolume(v.Boolean(B.mesh, A.mesh, 2, -1.0f, -1.0f));
			EXPECT_NEAR(PartVolume(v.Boolean(A.mesh, B.mesh, 2, -1.0f, 1.0f)) + bInA, common, 1e-4 * total)
			    << "intersection";
			EXPECT_NEAR(PartVolume(v.Boolean(A.mesh, B.mesh, 1, -1.0f, 1.0f)) - bInA, c.a.Volume() - common,
			            1e-4 * total)
			    << "difference";
		}
}

} // namespace
