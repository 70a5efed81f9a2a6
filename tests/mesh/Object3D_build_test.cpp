// Primitive builders: exact vertices, faces, corner coordinates and normals of the boxes, prism and flat shapes;
// orientation and volume of every closed builder, and admesh's verdict on them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ModelTestUtil.h"
#include "mesh/Object3D.h"

using namespace modeltest;
using meshtest::Vec;

namespace {

// Runs one builder on a fresh mesh and hands the owning pointer to the test, so the arrays live as
// long as the returned MeshPtr.
MeshPtr Build(const std::function<void(CObject3D*)>& fn) {
	MeshPtr m(new CObject3D());
	fn(m.get());
	return m;
}

// Compares the corners in their stored order. A rotated triple such as (1, 2, 0) for (0, 1, 2)
// fails although its winding is the same, because the corner coordinates are tied to the position
// in the triple.
void ExpectFace(const CObject3D* o, int f, int a, int b, int c) {
	EXPECT_EQ(o->Faces[f].i0, a) << "face " << f;
	EXPECT_EQ(o->Faces[f].i1, b) << "face " << f;
	EXPECT_EQ(o->Faces[f].i2, c) << "face " << f;
}

// Checks the two faces f and f + 1 of one quad, split along the diagonal from (0, 0) to (1, 1).
// The index f must be the first face of a quad.
void ExpectUnitSquarePair(const CObject3D* o, int f) {
	const float first[3][2] = {{0, 0}, {1, 0}, {1, 1}}, second[3][2] = {{0, 0}, {1, 1}, {0, 1}};
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(o->Faces[f].Map[k].x, first[k][0]);
		EXPECT_EQ(o->Faces[f].Map[k].y, first[k][1]);
		EXPECT_EQ(o->Faces[f + 1].Map[k].x, second[k][0]);
		EXPECT_EQ(o->Faces[f + 1].Map[k].y, second[k][1]);
	}
}

}	// namespace

TEST(Builders, GridOfTheDemonstration) {
	MeshPtr g = Build([](CObject3D* o) { o->Grid(50, 50, 16); });
	// Sixteen steps give 17 x 17 = 289 vertices and 16 x 16 x 2 = 512 faces. Vertices run row by
	// row, so the last one is 16 * 17 + 16 = 288.
	ASSERT_EQ(g->nVertices, 289);
	ASSERT_EQ(g->nFaces, 512);
	EXPECT_STREQ(g->Name, "OBJ");
	EXPECT_VEC_NEAR(g->Vertices[0].Stok, Vec(-25, 0, -25), 0);
	EXPECT_EQ(g->Vertices[0].Map.x, 0.0f);
	EXPECT_EQ(g->Vertices[0].Map.y, 0.0f);
	EXPECT_VEC_NEAR(g->Vertices[288].Stok, Vec(25, 0, 25), 1e-5);
	EXPECT_NEAR(g->Vertices[288].Map.x, 1.0f, 1e-6);
	EXPECT_NEAR(g->Vertices[288].Map.y, 1.0f, 1e-6);
	// vertex 18 is row 1, column 1
	EXPECT_VEC_NEAR(g->Vertices[18].Stok, Vec(-21.875f, 0, -21.875f), 1e-5);
	ExpectFace(g.get(), 0, 0, 1, 18);
	ExpectFace(g.get(), 1, 0, 18, 17);
	// The last quad is row 15, column 15. Its first vertex is 15 * 17 + 15 = 270, and the row
	// above starts 17 further on, giving 287 and 288.
	ExpectFace(g.get(), 510, 270, 271, 288);
	ExpectFace(g.get(), 511, 270, 288, 287);
	ExpectUnitSquarePair(g.get(), 0);
	ExpectUnitSquarePair(g.get(), 300);
	for (int i = 0; i < g->nFaces; i++) EXPECT_VEC_NEAR(g->Faces[i].Norm, Vec(0, 1, 0), 1e-6);
	for (int i = 0; i < g->nVertices; i++) EXPECT_VEC_NEAR(g->Vertices[i].Norm, Vec(0, 1, 0), 1e-6);
	EXPECT_TRUE(IndicesValid(g.get()));
}

TEST(Builders, CubeCornersFacesAndClearedFields) {
	MeshPtr c = Build([](CObject3D* o) { o->Cube(1, 1, 1); });
	ASSERT_EQ(c->nVertices, 8);
	ASSERT_EQ(c->nFaces, 12);
	EXPECT_VEC_NEAR(c->Vertices[0].Stok, Vec(-0.5f, 0.5f, 0.5f), 0);
	EXPECT_VEC_NEAR(c->Vertices[6].Stok, Vec(0.5f, -0.5f, -0.5f), 0);
	ExpectFace(c.get(), 2, 3, 2, 6);
	ExpectFace(c.get(), 3, 3, 6, 7);
	EXPECT_VEC_NEAR(c->Faces[2].Norm, Vec(0, -1, 0), 1e-6);
	// corner 0 is a corner of two faces at z = z2, two at x = x1 and one at y = y2: the normalised sum
	EXPECT_VEC_NEAR(c->Vertices[0].Norm, Vec(-2.0f / 3, 1.0f / 3, 2.0f / 3), 1e-5);
	// The builder must leave the marks and texture numbers at zero, and the stored normal must
	// agree with one recomputed from the corner positions.
	for (int i = 0; i < c->nFaces; i++) {
		EXPECT_EQ(c->Faces[i].tag, 0);
		EXPECT_EQ(c->Faces[i].nT, 0);
		EXPECT_EQ(c->Faces[i].nL, 0);
		EXPECT_EQ(c->Faces[i].tag2, 0);
		EXPECT_VEC_NEAR(c->Faces[i].Norm, EngineNormal(c.get(), i), 1e-6);
	}
	for (int i = 0; i < c->nVertices; i++) EXPECT_EQ(c->Vertices[i].tag, 0);
	EXPECT_EQ(c->Status, 0);
	EXPECT_TRUE(IndicesValid(c.get()));
}

TEST(Builders, RebuildingReleasesTheFirstShape) {
	// ASan reports the first arrays if a second build leaks them.
	CObject3D o;
	o.Cube(1, 1, 1);
	// Three steps need 4 x 4 vertices and 3 x 3 x 2 faces, so both arrays change size against the
	// 8 and 12 of the cube.
	o.Grid(2, 2, 3);
	EXPECT_EQ(o.nVertices, 16);
	EXPECT_EQ(o.nFaces, 18);
	// This mesh is a plain local and not held by a MeshPtr, so the test releases its arrays
	// itself.
	o.Free();
}

TEST(Builders, CubeWorldWithACornerAboveTheOtherTurnsInward) {
	MeshPtr good = Build([](CObject3D* o) { o->CubeWorld(0, 0, 0, 1, 2, 3); });
	// Swapping the two x values mirrors the box while the index order stays the same. The winding
	// therefore reverses and the signed volume 1 * 2 * 3 becomes -6.
	MeshPtr flipped = Build([](CObject3D* o) { o->CubeWorld(1, 0, 0, 0, 2, 3); });
	EXPECT_NEAR(SignedVolume(good.get()), 6.0, 1e-5);
	EXPECT_NEAR(SignedVolume(flipped.get()), -6.0, 1e-5);
	// each face normal now points toward the box's centre
	const CVector centre = Vec(0.5f, 1, 1.5f);
	for (int i = 0; i < flipped->nFaces; i++) {
		const CVector p = flipped->Vertices[flipped->Faces[i].i0].Stok;
		const CVector n = flipped->Faces[i].Norm;
		// Corner i0 lies in the plane of its face, so a positive product with the vector to the
		// centre means that the normal points inward.
		EXPECT_GT(n.x * (centre.x - p.x) + n.y * (centre.y - p.y) + n.z * (centre.z - p.z), 0.0f) << i;
	}
}

TEST(Builders, Cube2HasFlatSidesAndCube2iMirrorsFromInside) {
	MeshPtr c = Build([](CObject3D* o) { o->Cube2(2, 2, 2); });
	// Each of the six sides has four vertices of its own. Nothing is averaged across an edge, so a
	// vertex normal equals that of its side.
	ASSERT_EQ(c->nVertices, 24);
	EXPECT_VEC_NEAR(c->Vertices[0].Stok, Vec(1, -1, -1), 0);
	EXPECT_VEC_NEAR(c->Vertices[0].Norm, Vec(0, -1, 0), 1e-6);	// top side, flat
	EXPECT_VEC_NEAR(c->Vertices[8].Norm, Vec(1, 0, 0), 1e-6);
	EXPECT_EQ(c->Vertices[0].Map.x, 0.0f);
	ExpectFace(c.get(), 0, 0, 1, 2);
	ExpectUnitSquarePair(c.get(), 0);

	MeshPtr i = Build([](CObject3D* o) { o->Cube2i(2, 2, 2); });
	// The quad is walked backwards, 3, 2, 1, 0, which turns the winding and with it the normal:
	// vertex 0 has +y here and -y in Cube2.
	ExpectFace(i.get(), 0, 3, 2, 1);
	ExpectFace(i.get(), 1, 3, 1, 0);
	// Only u is mirrored, as 1 - u: vertex 0 goes from (0, 0) to (1, 0), and vertex 2 from (1, 1)
	// to (0, 1).
	EXPECT_EQ(i->Vertices[0].Map.x, 1.0f);
	EXPECT_EQ(i->Vertices[0].Map.y, 0.0f);
	EXPECT_EQ(i->Vertices[2].Map.x, 0.0f);	// (1, 1) mirrored
	EXPECT_EQ(i->Vertices[2].Map.y, 1.0f);
	for (int f = 0; f < i->nFaces; f++) EXPECT_EQ(i->Faces[f].tag, 1);
	for (int v = 0; v < i->nVertices; v++) EXPECT_EQ(i->Vertices[v].tag, 1);
	ExpectUnitSquarePair(i.get(), 0);	// corner coordinates are not mirrored
	EXPECT_VEC_NEAR(i->Vertices[0].Norm, Vec(0, 1, 0), 1e-6);
}

TEST(Builders, PrismFacesInward) {
	MeshPtr p = Build([](CObject3D* o) { o->Prism(1, 2); });
	ASSERT_EQ(p->nVertices, 12);
	// Two end triangles come first, then three sides of two faces each, so the side quads start at
	// face 2.
	ASSERT_EQ(p->nFaces, 8);
	// The tolerance is zero, so these literals pin the single-precision result, rounding included.
	// Reordering the builder's arithmetic can break this line.
	EXPECT_VEC_NEAR(p->Vertices[1].Stok, Vec(-0.50000006f, -1, 0.8660254f), 0);
	EXPECT_VEC_NEAR(p->Vertices[11].Stok, Vec(-0.4999999f, 1, -0.86602545f), 0);
	EXPECT_NEAR(p->Vertices[7].Map.x, 0.33333334f, 0);
	EXPECT_EQ(p->Vertices[7].Map.y, 1.0f);
	ExpectFace(p.get(), 1, 9, 11, 10);
	ExpectFace(p.get(), 7, 8, 3, 5);
	EXPECT_EQ(p->Faces[0].Map[1].x, 0.0f);	// the ends carry no corner coordinates
	ExpectUnitSquarePair(p.get(), 2);
	for (int f = 0; f < p->nFaces; f++) {
		const CVector q = p->Vertices[p->Faces[f].i0].Stok;
		const CVector n = p->Faces[f].Norm;
		// The origin is inside the prism, so a normal with a negative product with its own corner
		// points inward.
		EXPECT_GT(-(n.x * q.x + n.y * q.y + n.z * q.z), 0.0f) << f;
	}
}

TEST(Builders, PlaneEquiTriangleAndQuad) {
	MeshPtr p = Build([](CObject3D* o) { o->Plane(1); });
	ExpectFace(p.get(), 0, 3, 2, 1);
	ExpectFace(p.get(), 1, 3, 1, 0);
	EXPECT_VEC_NEAR(p->Faces[0].Norm, Vec(0, -1, 0), 1e-6);
	EXPECT_VEC_NEAR(p->Faces[1].Norm, Vec(0, -1, 0), 1e-6);
	// The coordinates run to 10, so a repeating texture is laid ten times along each side.
	EXPECT_EQ(p->Vertices[2].Map.x, 10.0f);
	EXPECT_EQ(p->Vertices[2].Map.y, 10.0f);

	MeshPtr t = Build([](CObject3D* o) { o->EquiTriangle(2); });
	ASSERT_EQ(t->nFaces, 1);
	EXPECT_VEC_NEAR(t->Faces[0].Norm, Vec(0, 1, 0), 1e-6);
	// The argument is the distance from the centre to a corner, not the side length: (0.866 * 2,
	// 0.5 * 2) has length 2.
	EXPECT_VEC_NEAR(t->Vertices[1].Stok, Vec(-0.8660253f * 2, 0, -0.5000002f * 2), 0);
	EXPECT_NEAR(t->Vertices[2].Map.x, 0.9330127f, 0);

	const CVector q[4] = {Vec(0, 5, 0), Vec(1, 5, 0), Vec(1, 5, 1), Vec(0, 5, 1)};
	MeshPtr m = Build([&](CObject3D* o) { o->Quad(q[0], q[1], q[2], q[3]); });
	EXPECT_STREQ(m->Name, "QUAD");
	// Coo becomes the mean of the four corners and Stok holds the corners relative to it: (0, 5,
	// 0) - (0.5, 5, 0.5) = (-0.5, 0, -0.5). Calc already has the world positions.
	EXPECT_VEC_NEAR(m->Coo, Vec(0.5f, 5, 0.5f), 0);
	EXPECT_VEC_NEAR(m->Rot, Vec(0, 0, 0), 0);
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(-0.5f, 0, -0.5f), 0);
	EXPECT_VEC_NEAR(m->Vertices[0].Calc, q[0], 0);
	EXPECT_EQ(m->Vertices[3].Diffuse.a, 1.0f);
	ExpectFace(m.get(), 1, 0, 2, 3);
}

TEST(Builders, FaceWritersTouchOnlyTheirFaces) {
	MeshPtr m(new CObject3D());
	m->Init(14, 8);
	m->SetFaces();
	CVertex* before = m->Faces[4].p0;
	// Face 3 gets a recognisable value and face 6 stays zero, so a write on either side of the
	// pair 4 and 5 would show.
	m->Faces[3].Init(7, 7, 7);
	m->Carre(4, 10, 11, 12, 13);
	ExpectFace(m.get(), 4, 10, 11, 12);
	ExpectFace(m.get(), 5, 10, 12, 13);
	ExpectUnitSquarePair(m.get(), 4);
	ExpectFace(m.get(), 3, 7, 7, 7);
	ExpectFace(m.get(), 6, 0, 0, 0);
	// Carre changes the indices only. The pointer p0 keeps its old value although i0 is now 10.
	EXPECT_EQ(m->Faces[4].p0, before);

	m->Carrei(0, 1, 2, 3, 4);
	ExpectFace(m.get(), 0, 4, 3, 2);
	ExpectFace(m.get(), 1, 4, 2, 1);
	m->Carre2(6, 5, 6, 7, 8);
	ExpectFace(m.get(), 7, 5, 7, 8);
	// Carre2 also writes the coordinates of the vertices it is given, unlike the face corners
	// alone: vertex 7 gets (1, 1) and vertex 8 gets (0, 1).
	EXPECT_EQ(m->Vertices[7].Map.x, 1.0f);
	EXPECT_EQ(m->Vertices[8].Map.y, 1.0f);
	EXPECT_EQ(m->Vertices[8].Map.x, 0.0f);
}

// [SECTION] Closed builders: orientation, volume and admesh

namespace {

const float PI = 3.14159265f;

// Area of a regular n-gon of circumradius r.
double Ngon(double r, int n) {
	// The polygon is n triangles around its centre: for r = 1 and n = 12 the area is 6 * sin 30° =
	// 3, not π. Using the polygon lets the faceted shapes keep a tight tolerance.
	return 0.5 * n * r * r * std::sin(2 * M_PI / n);
}

struct ClosedCase {
	const char* name;
	std::function<void(CObject3D*)> build;
	double volume;		// analytic, signed by the orientation the builder promises (inward negative)
	// Flat-sided shapes are exact up to rounding. Spheres and the torus are compared with the
	// ideal curved volume, which their facets only approach, so they need 1 or 2 percent.
	double tolerance;	// relative
};

// Volumes are worked out by hand, not taken from the builders. Arrow(5, 0.5, 10) is a shaft of
// length 4 plus a cone of radius 1 and height 1. Arc0(2, 1, 16) is sixteen wedges between radii 2
// and 3, each spanning π/16, with depth 2.
std::vector<ClosedCase> ClosedCases() {
	return {
		{"Cube", [](CObject3D* o) { o->Cube(2, 3, 4); }, 24, 1e-6},
		{"Cube2", [](CObject3D* o) { o->Cube2(2, 3, 4); }, 24, 1e-6},
		{"Cube2i", [](CObject3D* o) { o->Cube2i(2, 3, 4); }, -24, 1e-6},
		{"Prism", [](CObject3D* o) { o->Prism(1, 2); }, -(3 * std::sqrt(3.0) / 4) * 2, 1e-5},
		{"Sphere", [](CObject3D* o) { o->Sphere(2, 48); }, 4.0 / 3 * PI * 8, 0.01},
		{"OpenSphere", [](CObject3D* o) { o->OpenSphere(2, 48); }, -4.0 / 3 * PI * 8, 0.01},
		{"OpenSphereTri", [](CObject3D* o) { o->OpenSphereTri(2, 48); }, -4.0 / 3 * PI * 8, 0.01},
		{"OpenSphere2", [](CObject3D* o) { o->OpenSphere2(2, 48); }, -4.0 / 3 * PI * 8, 0.02},
		{"Cylindre", [](CObject3D* o) { o->Cylindre(3, 1, 12); }, Ngon(1, 12) * 3, 1e-5},
		{"Cylindre2", [](CObject3D* o) { o->Cylindre2(3, 1, 12); }, -Ngon(1, 12) * 3, 1e-5},
		{"Cylindre2pair", [](CObject3D* o) { o->Cylindre2pair(3, 1, 12); }, -Ngon(1, 12) * 3, 1e-5},
		{"Cone", [](CObject3D* o) { o->Cone(3, 1, 12); }, Ngon(1, 12) * 3 / 3, 1e-5},
		{"Arrow", [](CObject3D* o) { o->Arrow(5, 0.5f, 10); }, Ngon(0.5, 10) * 4 + Ngon(1, 10) * 1 / 3, 1e-5},
		{"Tore", [](CObject3D* o) { o->Tore(3, 1, 32); }, -2 * PI * PI * 3, 0.01},
		{"Bone", [](CObject3D* o) { o->Bone(2); }, 2 * 2.0 * 2 * 2 / 3, 1e-6},
		{"Arc0", [](CObject3D* o) { o->Arc0(2, 1, 16); }, 16 * 0.5 * (9 - 4) * std::sin(M_PI / 16) * 2, 1e-5},
		{"Arc", [](CObject3D* o) { o->Arc(2, 1, 16); }, 16 * 0.5 * (9 - 4) * std::sin(M_PI / 16) * 2, 1e-5},
		{"Arc1", [](CObject3D* o) { o->Arc1(2, 5, 1, 16); }, 16 * 0.5 * (25 - 4) * std::sin(M_PI / 16) * 2, 1e-5},
	};
}

}	// namespace

TEST(Builders, ClosedShapesHaveTheirPromisedOrientationAndVolume) {
	for (const ClosedCase& c : ClosedCases()) {
		MeshPtr m = Build(c.build);
		// This has to stop the test, since the volume reads vertices through these indices.
		ASSERT_TRUE(IndicesValid(m.get())) << c.name;
		EXPECT_TRUE(AllFinite(m.get())) << c.name;
		const double v = SignedVolume(m.get());
		EXPECT_NEAR(v, c.volume, std::fabs(c.volume) * c.tolerance + 1e-5) << c.name;
	}
}

TEST(Builders, AdmeshFindsClosedConsistentSolids) {
	for (const ClosedCase& c : ClosedCases()) {
		MeshPtr m = Build(c.build);
		const AdmeshVerdict a = Admesh(m.get(), c.name);
		// When admesh did not run, its counts mean nothing, so the test fails here instead of
		// comparing them.
		ASSERT_TRUE(a.ran) << c.name << "\n" << a.text;
		EXPECT_EQ(a.disconnected, 0) << c.name << "\n" << a.text;
		// admesh turns an inside-out solid the right way round: all facets when the builder faces inward
		EXPECT_EQ(a.reversed, c.volume < 0 ? m->nFaces - a.degenerate : 0) << c.name << "\n" << a.text;
		EXPECT_EQ(a.parts, 1) << c.name << "\n" << a.text;
	}
}
