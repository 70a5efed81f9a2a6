// Coplanar-region re-meshing: the four variants on cubes, flat squares with and without holes, tagged regions,
// a long boundary, a pinched region, and a 20,000-triangle plane with a hole.
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "MeshTestUtil.h"
#include "mesh/Triangulation.h"

using namespace meshtest;

namespace {

// A flat mesh in the x-z plane (normal +y) from (x, z) points and corner triples.
MeshPtr Flat(const std::vector<std::array<float, 2>>& pts, const std::vector<std::array<int, 3>>& tris) {
	MeshPtr m(new CObject3D());
	m->Init(static_cast<int>(pts.size()), static_cast<int>(tris.size()));
	for (size_t i = 0; i < pts.size(); i++) m->Vertices[i].Stok = Vec(pts[i][0], 0.0f, pts[i][1]);
	for (size_t i = 0; i < tris.size(); i++) m->Faces[i].Init(tris[i][0], tris[i][1], tris[i][2]);
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

// Fan of faces (centre, B_k, B_k+1) over a boundary running +x first, then +z: normals along +y.
MeshPtr Fan(const std::vector<std::array<float, 2>>& boundary, std::array<float, 2> centre) {
	std::vector<std::array<float, 2>> pts = boundary;
	pts.push_back(centre);
	const int c = static_cast<int>(boundary.size());
	std::vector<std::array<int, 3>> tris;
	for (int k = 0; k < c; k++) tris.push_back({c, k, (k + 1) % c});
	return Flat(pts, tris);
}

// n x n quads of the x-z plane, without the quads whose cell (i, j) the filter refuses.
MeshPtr GridWhere(int n, const std::function<bool(int, int)>& keep) {
	auto g = Grid(n);
	std::vector<CFace> faces;
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++)
			if (keep(i, j)) {
				faces.push_back(g->Faces[2 * (j * n + i)]);
				faces.push_back(g->Faces[2 * (j * n + i) + 1]);
			}
	delete[] g->Faces;
	g->Faces = new CFace[faces.size()]();
	for (size_t i = 0; i < faces.size(); i++) g->Faces[i] = faces[i];
	g->nFaces = static_cast<int>(faces.size());
	g->SetFaces();
	g->CalculateNormals(-1);
	return g;
}

MeshPtr Cube8() {
	auto c = Cube24(0.5f);
	MeshPtr m(new CObject3D());
	m->Init(8, 12);
	auto corner = [&](int v) {
		const CVector& p = c->Vertices[v].Stok;
		return (p.x > 0 ? 1 : 0) + (p.y > 0 ? 2 : 0) + (p.z > 0 ? 4 : 0);
	};
	for (int k = 0; k < 8; k++)
		m->Vertices[k].Stok = Vec(k & 1 ? 0.5f : -0.5f, k & 2 ? 0.5f : -0.5f, k & 4 ? 0.5f : -0.5f);
	for (int i = 0; i < 12; i++)
		m->Faces[i].Init(corner(c->Faces[i].i0), corner(c->Faces[i].i1), corner(c->Faces[i].i2));
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

// Area of the faces along their own normals' direction d: positive for faces facing d, negative against it.
double AreaAlong(CObject3D* m, CVector d) {
	double s = 0.0;
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		const CVector a = m->Vertices[f.i0].Stok, b = m->Vertices[f.i1].Stok, c = m->Vertices[f.i2].Stok;
		CVector n;
		n.cross(c - a, b - a); // the engine's face normal direction
		s += 0.5 * static_cast<double>(n.dot(d));
	}
	return s;
}

double TotalArea(CObject3D* m) {
	double s = 0.0;
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		const CVector a = m->Vertices[f.i0].Stok, b = m->Vertices[f.i1].Stok, c = m->Vertices[f.i2].Stok;
		CVector n;
		n.cross(c - a, b - a);
		s += 0.5 * static_cast<double>(n.Norme());
	}
	return s;
}

// Faces whose normal runs against d (beyond rounding); faces without area do not count.
int AgainstCount(CObject3D* m, CVector d) {
	int k = 0;
	for (int i = 0; i < m->nFaces; i++) {
		const CFace& f = m->Faces[i];
		const CVector a = m->Vertices[f.i0].Stok, b = m->Vertices[f.i1].Stok, c = m->Vertices[f.i2].Stok;
		CVector n;
		n.cross(c - a, b - a);
		if (n.dot(d) < -1e-6f) k++;
	}
	return k;
}

enum class Variant { Plain, Welded, Tag, Preserve };
const Variant kRuns[] = {Variant::Plain, Variant::Welded, Variant::Tag, Variant::Preserve};
const char* Name(Variant r) {
	return r == Variant::Plain ? "plain" : r == Variant::Welded ? "welded" : r == Variant::Tag ? "tag" : "preserve";
}

MeshPtr Remesh(CObject3D* m, Variant r) {
	switch (r) {
		case Variant::Plain:
			return MeshPtr(m->OptimizeMeshBoolean_simple());
		case Variant::Welded:
			return MeshPtr(m->OptimizeMeshBoolean());
		case Variant::Tag:
			return MeshPtr(m->OptimizeMeshBooleanTag(1));
		case Variant::Preserve:
			return MeshPtr(m->OptimizeMeshBooleanPreserveTag2());
	}
	return nullptr;
}

const CVector kUp = Vec(0, 1, 0);

} // namespace

TEST(Remesh, CubeKeepsTwelveTrianglesWithCornersPerSide) {
	for (Variant r : kRuns) {
		auto m = Cube8();
		auto out = Remesh(m.get(), r);
		ASSERT_NE(out, nullptr) << Name(r);
		EXPECT_EQ(out->nFaces, 12) << Name(r);
		EXPECT_EQ(out->nVertices, 24) << Name(r);
		EXPECT_NEAR(TotalArea(out.get()), 6.0, 1e-5) << Name(r);
		// Each face keeps the outward normal of its side.
		for (int i = 0; i < out->nFaces; i++) {
			const CVector& n = out->Faces[i].Norm;
			const CFace& f = out->Faces[i];
			const CVector c = (f.p0->Stok + f.p1->Stok + f.p2->Stok) * (1.0f / 3.0f);
			EXPECT_NEAR(n.dot(c), 0.5f, 1e-5f) << Name(r) << " face " << i;
		}
	}
}

TEST(Remesh, FlatSquareOfFourLosesItsCentre) {
	for (Variant r : kRuns) {
		auto m = Fan({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0.5f, 0.5f});
		m->Coo = Vec(1, 2, 3);
		m->Rot = Vec(10, 20, 30);
		m->SceneIntB = 5;
		m->Option = 3;
		auto out = Remesh(m.get(), r);
		ASSERT_NE(out, nullptr) << Name(r);
		EXPECT_EQ(out->nFaces, 2) << Name(r);
		EXPECT_EQ(out->nVertices, 4) << Name(r);
		for (int i = 0; i < out->nVertices; i++) {
			const CVector& p = out->Vertices[i].Stok;
			EXPECT_FALSE(p.x == 0.5f && p.z == 0.5f) << Name(r);
		}
		EXPECT_NEAR(AreaAlong(out.get(), kUp), 1.0, 1e-6) << Name(r);
		EXPECT_EQ(out->Coo, m->Coo);
		EXPECT_EQ(out->Rot, m->Rot);
		EXPECT_EQ(out->SceneIntB, 5);
		EXPECT_EQ(out->Option, 3);
	}
}

TEST(Remesh, SideMidpointsStayInThePlainVariantOnly) {
	const std::vector<std::array<float, 2>> ring = {{0, 0}, {0.5f, 0}, {1, 0}, {1, 0.5f},
	                                                {1, 1}, {0.5f, 1}, {0, 1}, {0, 0.5f}};
	struct Case {
		Variant run;
		int faces;
	} cases[] = {{Variant::Plain, 6}, {Variant::Tag, 2}, {Variant::Preserve, 2}};
	for (const Case& c : cases) {
		auto m = Fan(ring, {0.5f, 0.5f});
		auto out = Remesh(m.get(), c.run);
		ASSERT_NE(out, nullptr) << Name(c.run);
		EXPECT_EQ(out->nFaces, c.faces) << Name(c.run);
		EXPECT_NEAR(AreaAlong(out.get(), kUp), 1.0, 1e-6) << Name(c.run);
		EXPECT_EQ(AgainstCount(out.get(), kUp), 0) << Name(c.run);
	}
	// The preserve variant keeps a midpoint whose tag2 differs from a neighbour's.
	auto m = Fan(ring, {0.5f, 0.5f});
	m->Vertices[1].tag2 = 1; // the midpoint of the first side
	auto out = Remesh(m.get(), Variant::Preserve);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out->nFaces, 3);
	int tagged = 0;
	for (int i = 0; i < out->nVertices; i++) tagged += out->Vertices[i].tag2 == 1 ? 1 : 0;
	EXPECT_EQ(tagged, 1);
}

TEST(Remesh, SquareWithHoleBecomesOneOutlinePair) {
	for (Variant r : kRuns) {
		auto m = GridWhere(6, [](int i, int j) { return !(i >= 2 && i < 4 && j >= 2 && j < 4); });
		auto out = Remesh(m.get(), r);
		ASSERT_NE(out, nullptr) << Name(r);
		// The tag variants clean the straight points away and keep the two squares (8 triangles); the plain ones
		// triangulate the outlines as walked: 24 + 8 points and a bridge of 2 give 32 triangles.
		const bool plain = r == Variant::Plain || r == Variant::Welded;
		EXPECT_EQ(out->nFaces, plain ? 32 : 8) << Name(r);
		EXPECT_NEAR(AreaAlong(out.get(), kUp), 32.0, 1e-4) << Name(r);
		EXPECT_EQ(AgainstCount(out.get(), kUp), 0) << Name(r);
	}
}

TEST(Remesh, SingleTriangleIsCopied) {
	auto m = Flat({{0, 0}, {1, 0}, {1, 1}}, {{0, 1, 2}});
	m->Faces[0].nT = 4;
	m->Faces[0].nL = 9;
	m->Vertices[2].Map.Init(0.25f, 0.75f);
	auto out = Remesh(m.get(), Variant::Plain);
	ASSERT_EQ(out->nFaces, 1);
	ASSERT_EQ(out->nVertices, 3);
	for (int k = 0; k < 3; k++) EXPECT_EQ(out->Vertices[k].Stok, m->Vertices[k].Stok);
	EXPECT_EQ(out->Vertices[2].Map, m->Vertices[2].Map);
	EXPECT_EQ(out->Faces[0].nT, 4);
	EXPECT_EQ(out->Faces[0].nL, 9);
	EXPECT_EQ(out->Faces[0].tag, 0);
}

TEST(Remesh, TagsKeepCoplanarRegionsApart) {
	// Three quads in a row: tag 0, tag 1, tag 2 (the last one outside nTags).
	auto m = GridWhere(3, [](int, int j) { return j == 0; });
	for (int i = 0; i < m->nFaces; i++) {
		m->Faces[i].tag = i / 2;
		m->Faces[i].nL2 = 10 + i / 2;
	}
	auto out = MeshPtr(m->OptimizeMeshBooleanTag(2));
	ASSERT_NE(out, nullptr);
	ASSERT_EQ(out->nFaces, 4);
	int perTag[2] = {0, 0};
	for (int i = 0; i < out->nFaces; i++) {
		const CFace& f = out->Faces[i];
		ASSERT_TRUE(f.tag == 0 || f.tag == 1);
		perTag[f.tag]++;
		EXPECT_EQ(f.nL2, 10 + f.tag);
		// Each face lies in the x range of its own quad.
		for (const CVertex* v : {f.p0, f.p1, f.p2}) {
			EXPECT_GE(v->Stok.x, static_cast<float>(f.tag));
			EXPECT_LE(v->Stok.x, static_cast<float>(f.tag + 1));
		}
	}
	EXPECT_EQ(perTag[0], 2);
	EXPECT_EQ(perTag[1], 2);
	EXPECT_NEAR(AreaAlong(out.get(), kUp), 2.0, 1e-6);

	// No tag values: an empty mesh that still carries the settings.
	m->Coo = Vec(4, 5, 6);
	m->Planes[2].a = 0.5f;
	m->nPlanes = 3;
	auto none = MeshPtr(m->OptimizeMeshBooleanTag(0));
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(none->nFaces, 0);
	EXPECT_EQ(none->nVertices, 0);
	EXPECT_EQ(none->Coo, m->Coo);
	EXPECT_EQ(none->Planes[2].a, 0.5f);
	EXPECT_EQ(none->nPlanes, 3);
}

TEST(Remesh, WeldedVariantJoinsATriangleSoup) {
	// Four triangles around a centre, each with corners of its own: only the weld makes them one region.
	MeshPtr m(new CObject3D());
	const float b[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
	m->Init(12, 4);
	for (int k = 0; k < 4; k++) {
		m->Vertices[3 * k].Stok = Vec(0.5f, 0, 0.5f);
		m->Vertices[3 * k + 1].Stok = Vec(b[k][0], 0, b[k][1]);
		m->Vertices[3 * k + 2].Stok = Vec(b[k + 1][0], 0, b[k + 1][1]);
		m->Faces[k].Init(3 * k, 3 * k + 1, 3 * k + 2);
	}
	m->SetFaces();
	m->CalculateNormals(-1);
	MeshPtr copy(m->Duplicate2());
	auto plain = Remesh(copy.get(), Variant::Plain);
	EXPECT_EQ(plain->nFaces, 4); // four one-face regions
	auto welded = Remesh(m.get(), Variant::Welded);
	EXPECT_EQ(welded->nFaces, 2);
	EXPECT_NEAR(AreaAlong(welded.get(), kUp), 1.0, 1e-6);
}

TEST(Remesh, LongBoundaryLoopIsWalkedToTheEnd) {
	// A strip of 130 quads: its boundary loop has 262 edges, more than a capped walk would follow.
	auto m = GridWhere(130, [](int, int j) { return j == 0; });
	auto out = Remesh(m.get(), Variant::Plain);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(REMESH_KEPT_REGIONS, 0);
	EXPECT_EQ(out->nFaces, 260); // the collinear points stay in the plain variant: one fan over all of them
	EXPECT_NEAR(AreaAlong(out.get(), kUp), 130.0, 1e-3);
	EXPECT_NEAR(TotalArea(out.get()), 130.0, 1e-3);
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 0; // the plain run left its region numbers
	auto tag = Remesh(m.get(), Variant::Tag);
	ASSERT_NE(tag, nullptr);
	EXPECT_EQ(tag->nFaces, 2);
	EXPECT_NEAR(AreaAlong(tag.get(), kUp), 130.0, 1e-3);
}

TEST(Remesh, PinchedRegionIsWalkedAsTwoLoops) {
	// A 3 x 3 block without its centre quad and without the corner quad (0, 0): the hole and the notch touch at
	// the point (1, 1), where the boundary walk meets two ways on.
	for (Variant r : {Variant::Tag, Variant::Preserve}) {
		auto m = GridWhere(3, [](int i, int j) { return !(i == 1 && j == 1) && !(i == 0 && j == 0); });
		auto out = Remesh(m.get(), r);
		ASSERT_NE(out, nullptr) << Name(r);
		// Outer outline (6 points) and hole (4 points) walked apart and joined by a bridge of 2 points: 10
		// triangles. One loop through the pinch twice would give 8.
		EXPECT_EQ(out->nFaces, 10) << Name(r);
		EXPECT_NEAR(AreaAlong(out.get(), kUp), 7.0, 1e-5) << Name(r);
		EXPECT_NEAR(TotalArea(out.get()), 7.0, 1e-5) << Name(r);
		EXPECT_EQ(AgainstCount(out.get(), kUp), 0) << Name(r);
	}
	auto m = GridWhere(3, [](int i, int j) { return !(i == 1 && j == 1) && !(i == 0 && j == 0); });
	auto out = Remesh(m.get(), Variant::Plain);
	ASSERT_NE(out, nullptr);
	EXPECT_NEAR(TotalArea(out.get()), 7.0, 1e-5);
	EXPECT_EQ(AgainstCount(out.get(), kUp), 0);
}

TEST(Remesh, LargePlaneWithHoleCollapsesToItsOutlines) {
	// 102 x 102 quads less a 20 x 20 hole: 20,008 triangles in one region.
	auto m = GridWhere(102, [](int i, int j) { return !(i >= 41 && i < 61 && j >= 41 && j < 61); });
	ASSERT_EQ(m->nFaces, 20008);
	for (Variant r : {Variant::Tag, Variant::Preserve}) {
		auto out = Remesh(m.get(), r);
		ASSERT_NE(out, nullptr) << Name(r);
		EXPECT_EQ(out->nFaces, 8) << Name(r);
		EXPECT_NEAR(AreaAlong(out.get(), kUp), 102.0 * 102.0 - 400.0, 1e-2) << Name(r);
		EXPECT_NEAR(TotalArea(out.get()), 102.0 * 102.0 - 400.0, 1e-2) << Name(r);
	}
}

TEST(Remesh, RegionThatCannotBeTriangulatedKeepsItsFaces) {
	// Stale face normals that point against the faces' winding: the region's outline then runs the wrong way
	// about its normal and the closing fan fails. The plain variant keeps the region's own faces instead.
	const std::vector<std::array<float, 2>> pentagon = {{0, 0}, {1, 0}, {1.5f, 0.8f}, {0.5f, 1.5f}, {-0.5f, 0.8f}};
	auto m = Fan(pentagon, {0.5f, 0.6f});
	const double area = AreaAlong(m.get(), kUp);
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].Norm = m->Faces[i].Norm * -1.0f;
	m->Faces[0].nT = 3;
	auto out = Remesh(m.get(), Variant::Plain);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(REMESH_KEPT_REGIONS, 1);
	ASSERT_EQ(out->nFaces, 5);
	EXPECT_EQ(out->nVertices, 6); // the region's vertices, once each
	EXPECT_NEAR(AreaAlong(out.get(), kUp), area, 1e-6);
	for (int i = 0; i < out->nFaces; i++) EXPECT_EQ(out->Faces[i].nT, m->Faces[i].nT);
	// The tag variants report the failure as null.
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 0;
	EXPECT_EQ(m->OptimizeMeshBooleanTag(1), nullptr);
	// A sound region afterwards is re-meshed again and the count starts over.
	auto good = Fan(pentagon, {0.5f, 0.6f});
	auto ok = Remesh(good.get(), Variant::Plain);
	EXPECT_EQ(REMESH_KEPT_REGIONS, 0);
	EXPECT_EQ(ok->nFaces, 3);
	EXPECT_NEAR(AreaAlong(ok.get(), kUp), area, 1e-5);
}

namespace {

// Test meshes for the region partition, each built anew on every call.
MeshPtr Bumpy(int n) {
	// a grid whose vertices rise in a pattern: flat patches of several sizes between tilted faces
	auto g = Grid(n);
	const int row = n + 1;
	for (int j = 0; j < row; j++)
		for (int i = 0; i < row; i++)
			if ((i / 3 + j / 2) % 3 == 1) g->Vertices[j * row + i].Stok.y = 0.4f;
	g->CalculateNormals(-1);
	return g;
}

MeshPtr LatLongSphere(int rings, int segments) {
	std::vector<CVector> pts;
	for (int r = 0; r <= rings; r++)
		for (int s = 0; s < segments; s++) {
			const float t = 3.14159265f * static_cast<float>(r) / static_cast<float>(rings);
			const float p = 6.28318531f * static_cast<float>(s) / static_cast<float>(segments);
			pts.push_back(Vec(std::sin(t) * std::cos(p), std::cos(t), std::sin(t) * std::sin(p)));
		}
	MeshPtr m(new CObject3D());
	m->Init(static_cast<int>(pts.size()), 2 * rings * segments);
	for (size_t i = 0; i < pts.size(); i++) m->Vertices[i].Stok = pts[i];
	int f = 0;
	for (int r = 0; r < rings; r++)
		for (int s = 0; s < segments; s++) {
			const int a = r * segments + s, b = r * segments + (s + 1) % segments, c = a + segments, d = b + segments;
			m->Faces[f++].Init(a, c, d); // the pole rows hold faces without area
			m->Faces[f++].Init(a, d, b);
		}
	m->SetFaces();
	m->CalculateNormals(-1);
	return m;
}

MeshPtr NonManifoldSoup() {
	// a flat grid with some faces twice (each of their directed edges then has two faces across), a few turned
	// over, one folded up and one without area
	auto g = Grid(5);
	const int n = g->nFaces, extra = 6;
	CFace* faces = new CFace[static_cast<size_t>(n + extra)]();
	for (int i = 0; i < n; i++) faces[i] = g->Faces[i];
	for (int k = 0; k < 4; k++) faces[n + k] = g->Faces[3 + 7 * k];
	faces[n + 4].Init(g->Faces[10].i0, g->Faces[10].i2, g->Faces[10].i1);
	faces[n + 5].Init(g->Faces[20].i0, g->Faces[20].i0, g->Faces[20].i1);
	std::swap(faces[5].i1, faces[5].i2);
	delete[] g->Faces;
	g->Faces = faces;
	g->nFaces = n + extra;
	g->Vertices[14].Stok.y = 0.7f;
	g->SetFaces();
	g->CalculateNormals(-1);
	return g;
}

} // namespace

// The plain variant finds its coplanar regions from a table of the faces across every edge, made once per call;
// its regions (the source's face tags it leaves) are the floods of TagCoplanarFaces over the face lookups, seed
// by seed, as the loop would make them one lookup at a time.
TEST(Remesh, RegionsAreTheFloodsOfTheFaceLookups) {
	struct Case {
		const char* name;
		std::function<MeshPtr()> make;
	} cases[] = {
	    {"cube", [] { return Cube8(); }},
	    {"bumpy grid", [] { return Bumpy(14); }},
	    {"sphere", [] { return LatLongSphere(9, 14); }},
	    {"non-manifold soup", [] { return NonManifoldSoup(); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto m = c.make();
		auto out = Remesh(m.get(), Variant::Plain);
		ASSERT_NE(out, nullptr);
		auto ref = c.make();
		ref->Calculate();
		for (int i = 0; i < ref->nFaces; i++) ref->Faces[i].tag = 0;
		int regions = 0, search = 0;
		for (int j = 1;; j++) {
			int seed = -1;
			for (; search < ref->nFaces; search++)
				if (ref->Faces[search].tag == 0 && ref->Faces[search].Norm.Norme() > 0.5f) {
					seed = search;
					break;
				}
			if (seed < 0) break;
			ref->TagCoplanarFaces(seed, seed, j);
			ref->Faces[seed].tag = j;
			regions = j;
		}
		ASSERT_EQ(m->nFaces, ref->nFaces);
		int larger = 0;
		std::vector<int> size(static_cast<size_t>(regions) + 1, 0);
		for (int i = 0; i < ref->nFaces; i++) {
			EXPECT_EQ(m->Faces[i].tag, ref->Faces[i].tag) << "face " << i;
			if (ref->Faces[i].tag > 0 && ++size[static_cast<size_t>(ref->Faces[i].tag)] == 2) larger++;
		}
		// the meshes have regions of more than one face, so the floods are walked
		EXPECT_GT(larger, 0);
	}
}
