// Plane cuts: the kept side and its area, a mesh wholly inside, corners on the plane and within the tolerance,
// the values carried onto the cut vertices, the rectangle of PortionCarree with its texture shift, and
// FillTexture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MeshTestUtil.h"
#include "base/Tolerances.h"
#include "physics/POB.h"

using namespace meshtest;

namespace {

// A mesh returned by value owns its arrays: ended with Free.
struct Owned {
	CObject3D m;
	explicit Owned(CObject3D&& o) : m(o) {}
	~Owned() { m.Free(); }
	CObject3D* operator->() { return &m; }
};

double Area(const CObject3D* o) {
	double a = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		a += 0.5 * Length(Cross(Minus(o->Vertices[f.i1].Stok, o->Vertices[f.i0].Stok),
		                        Minus(o->Vertices[f.i2].Stok, o->Vertices[f.i0].Stok)));
	}
	return a;
}

// n x n quads over [0, size]^2 of the x-y plane, corner coordinates (x, y) / size on every face.
MeshPtr XYGrid(int n, float size) {
	MeshPtr m(new CObject3D());
	const int row = n + 1;
	m->Init(row * row, 2 * n * n);
	for (int j = 0; j < row; j++)
		for (int i = 0; i < row; i++) m->Vertices[j * row + i].Stok = Vec(size * i / n, size * j / n, 0.3f * i);
	int f = 0;
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			const int a = j * row + i, b = a + 1, c = a + row, d = c + 1;
			m->Faces[f++].Init(a, b, d);
			m->Faces[f++].Init(a, d, c);
		}
	for (int i = 0; i < m->nFaces; i++) {
		CFace& F = m->Faces[i];
		const int v[3] = {F.i0, F.i1, F.i2};
		for (int k = 0; k < 3; k++) F.Map[k].Init(m->Vertices[v[k]].Stok.x / size, m->Vertices[v[k]].Stok.y / size);
	}
	m->SetFaces();
	return m;
}

} // namespace

TEST(CutPlane, KeepsTheSideTheNormalPointsAwayFrom) {
	struct Case {
		float a, b, c, d;
		double area;
		int sign; // kept side: +1 x >= 0, -1 x <= 0
	};
	MeshPtr g = XYGrid(5, 2); // x in [0, 2], faces cut along x = 0.7
	for (const Case c :
	     {Case{1, 0, 0, -0.7f, 0.7 * 2, -1}, Case{-1, 0, 0, 0.7f, 1.3 * 2, +1}, Case{10, 0, 0, -7, 0.7 * 2, -1}}) {
		Owned out(CutPlane(*g, c.a, c.b, c.c, c.d));
		// the grid is sheared in z, so the area of the x-y shadow is what the cut must preserve
		double shadow = 0;
		for (int i = 0; i < out->nFaces; i++) {
			const CFace& f = out->Faces[i];
			const CVector p0 = out->Vertices[f.i0].Stok, p1 = out->Vertices[f.i1].Stok, p2 = out->Vertices[f.i2].Stok;
			shadow += 0.5 * std::fabs((p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x));
			for (const CVector& p : {p0, p1, p2}) EXPECT_GE(c.sign * (p.x - 0.7f), -1e-5f);
		}
		EXPECT_NEAR(shadow, c.area, 1e-4);
		EXPECT_EQ(out->Status, 0);
	}
}

TEST(CutPlane, WhollyInsideMeshKeepsItsFacesReindexedOverUsedVertices) {
	// vertex 0 is used by no face and is dropped; the corner coordinates are carried, the vertices get none
	MeshPtr m =
	    Make({Vec(9, 9, 9), Vec(-1, 0, 0), Vec(-2, 0, 0), Vec(-1, 1, 0), Vec(-3, 1, 0)}, {{1, 2, 3}, {3, 2, 4}});
	m->Vertices[2].Map.Init(0.5f, 0.5f);
	m->Vertices[3].Diffuse.Init(0.1f, 0.2f, 0.3f, 0.4f);
	m->Vertices[3].tag2 = 8;
	m->Faces[1].Map[2].Init(0.25f, 0.75f);
	m->Faces[1].nT = 4;
	m->Faces[1].tag2 = 2;
	Owned out(CutPlane(*m, 1, 0, 0, 0.5f)); // keeps x <= -0.5
	ASSERT_EQ(out->nFaces, 2);
	ASSERT_EQ(out->nVertices, 4);
	EXPECT_EQ(out->Faces[0].i0, 0);
	EXPECT_EQ(out->Faces[0].i1, 1);
	EXPECT_EQ(out->Faces[0].i2, 2);
	EXPECT_EQ(out->Faces[1].i0, 2);
	EXPECT_EQ(out->Faces[1].i1, 1);
	EXPECT_EQ(out->Faces[1].i2, 3);
	EXPECT_EQ(out->Faces[1].Map[2].y, 0.75f);
	EXPECT_EQ(out->Faces[1].nT, 4);
	EXPECT_EQ(out->Faces[1].tag2, 2);
	EXPECT_EQ(out->Vertices[1].Map.x, 0.0f) << "vertex coordinates are not carried";
	EXPECT_EQ(out->Vertices[2].Diffuse.b, 0.3f);
	EXPECT_EQ(out->Vertices[2].tag2, 8);
	EXPECT_EQ(out->Vertices[3].Stok.x, -3.0f);
}

TEST(CutPlane, CornersOnThePlane) {
	struct Case {
		const char* name;
		std::vector<CVector> pts;
		int faces, vertices;
	};
	const float e = 5e-6f; // within SMALLF of the plane x = 0
	const Case cases[] = {
	    {"one corner exactly on the plane stays whole", {Vec(0, 0, 0), Vec(-1, 0, 0), Vec(-1, 1, 0)}, 1, 3},
	    {"two corners on the plane, third outside: dropped", {Vec(0, 0, 0), Vec(1, 0, 0), Vec(-e, 1, 0)}, 0, 3},
	    {"two outside within the tolerance, third inside: dropped, corners kept",
	     {Vec(-1, 0, 0), Vec(e, 0, 0), Vec(e, 1, 0)},
	     0,
	     3},
	    {"two outside, the inside corner exactly on the plane: dropped",
	     {Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0)},
	     0,
	     0},
	};
	for (const Case& c : cases) {
		MeshPtr m = Make({c.pts[0], c.pts[1], c.pts[2]}, {{0, 1, 2}});
		Owned out(CutPlane(*m, 1, 0, 0, 0));
		EXPECT_EQ(out->nFaces, c.faces) << c.name;
		EXPECT_EQ(out->nVertices, c.vertices) << c.name;
	}
	// one corner outside and one exactly on the plane: the second piece (Q, I2, I1) has I1 at Q, so no area
	{
		MeshPtr q = Make({Vec(1, 0, 0), Vec(0, 1, 0), Vec(-1, 0, 0)}, {{0, 1, 2}});
		Owned cut(CutPlane(*q, 1, 0, 0, 0));
		ASSERT_EQ(cut->nFaces, 2);
		const CFace& f = cut->Faces[1];
		EXPECT_EQ(f.i0, 0);
		EXPECT_EQ(cut->Vertices[f.i2].Stok.x, 0.0f);
		EXPECT_EQ(cut->Vertices[f.i2].Stok.y, 1.0f);
	}
	// a plane scaled by 10 tightens the tolerance tenfold, and so does the high-precision set: the sliver is then
	// cut instead of dropped, and dropped again once the normal set is back
	MeshPtr m = Make({Vec(-1, 0, 0), Vec(e, 0, 0), Vec(e, 1, 0)}, {{0, 1, 2}});
	Owned out(CutPlane(*m, 10, 0, 0, 0));
	EXPECT_EQ(out->nFaces, 1);
	EXPECT_EQ(out->nVertices, 3);
	SetHighTolerances();
	Owned high(CutPlane(*m, 1, 0, 0, 0));
	SetNormalTolerances();
	EXPECT_EQ(high->nFaces, 1);
	EXPECT_EQ(high->nVertices, 3);
	Owned normal(CutPlane(*m, 1, 0, 0, 0));
	EXPECT_EQ(normal->nFaces, 0);
}

TEST(CutPlane, OneCornerOutsideGivesTwoFacesWithInterpolatedValues) {
	// O = vertex 0 outside at x = 1, Q and R inside at x = -1 and -3: I1 halfway O-Q, I2 a quarter of O-R.
	MeshPtr m = Make({Vec(1, 0, 0), Vec(-1, 2, 0), Vec(-3, 0, 4)}, {{0, 1, 2}});
	m->Vertices[0].Norm = Vec(1, 0, 0);
	m->Vertices[1].Norm = Vec(0, 1, 0);
	m->Vertices[2].Norm = Vec(0, 0, 1);
	m->Vertices[0].Diffuse.Init(1, 0, 0, 1);
	m->Vertices[1].Diffuse.Init(0, 1, 0, 1);
	m->Vertices[0].tag = 6;
	m->Faces[0].Map[0].Init(0, 0);
	m->Faces[0].Map[1].Init(1, 0);
	m->Faces[0].Map[2].Init(0, 1);
	m->Faces[0].nT = 3;
	Owned out(CutPlane(*m, 1, 0, 0, 0));
	ASSERT_EQ(out->nFaces, 2);
	ASSERT_EQ(out->nVertices, 4); // Q, R, I1, I2
	const CVertex& I1 = out->Vertices[2];
	const CVertex& I2 = out->Vertices[3];
	EXPECT_NEAR(I1.Stok.x, 0, 1e-6f);
	EXPECT_NEAR(I1.Stok.y, 1, 1e-6f);
	EXPECT_NEAR(I2.Stok.x, 0, 1e-6f);
	EXPECT_NEAR(I2.Stok.z, 1, 1e-6f);
	EXPECT_NEAR(I1.Norm.x, std::sqrt(0.5f), 1e-5f);
	EXPECT_NEAR(I1.Norm.y, std::sqrt(0.5f), 1e-5f);
	EXPECT_NEAR(I1.Diffuse.r, 0.5f, 1e-6f);
	EXPECT_NEAR(I1.Diffuse.g, 0.5f, 1e-6f);
	EXPECT_EQ(I1.tag, 6) << "marks of the outside corner";
	// faces (R, I2, Q) and (Q, I2, I1), both keeping the input's winding and texture
	EXPECT_EQ(out->Faces[0].i0, 1);
	EXPECT_EQ(out->Faces[0].i1, 3);
	EXPECT_EQ(out->Faces[0].i2, 0);
	EXPECT_EQ(out->Faces[1].i0, 0);
	EXPECT_EQ(out->Faces[1].i1, 3);
	EXPECT_EQ(out->Faces[1].i2, 2);
	EXPECT_NEAR(out->Faces[0].Map[1].y, 0.25f, 1e-6f);
	EXPECT_NEAR(out->Faces[1].Map[2].x, 0.5f, 1e-6f);
	EXPECT_EQ(out->Faces[1].nT, 3);
	// the two pieces cover the kept part: the triangle less the corner cut off at 1/2 and 1/4 of its sides
	const double kept = 0.5 *
	                    Length(Cross(Minus(m->Vertices[1].Stok, m->Vertices[0].Stok),
	                                 Minus(m->Vertices[2].Stok, m->Vertices[0].Stok))) *
	                    (1 - 0.5 * 0.25);
	EXPECT_NEAR(Area(&out.m), kept, 1e-4);
}

TEST(CutPlane, TwoCornersOutsideGiveOneFaceAndEachCutFaceHasItsOwnEdgeVertices) {
	MeshPtr m = Make({Vec(-1, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(-1, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
	Owned out(CutPlane(*m, 1, 0, 0, 0));
	// face 0: one inside corner -> one face; face 1: one outside corner -> two faces
	EXPECT_EQ(out->nFaces, 3);
	EXPECT_EQ(out->nVertices, 2 + 4) << "the shared cut edge gets two coincident vertices";
	EXPECT_NEAR(Area(&out.m), 1.0, 1e-5);
	Owned empty(CutPlane(*m, 1, 0, 0, 5)); // all outside
	EXPECT_EQ(empty->nFaces, 0);
	EXPECT_EQ(empty->nVertices, 0);
	CObject3D none;
	Owned e2(CutPlane(none, 0, 0, 1, 0));
	EXPECT_EQ(e2->nFaces, 0);
}

TEST(CutPlane, SourceKeepsItsPhysicalShapes) {
	// The source is only read: its box tree is neither shared with the result nor released by the cut.
	MeshPtr m = Make({Vec(-1, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	CPOB* box = new CPOB();
	m->Physic.Pob = box;
	Owned out(CutPlane(*m, 1, 0, 0, 0));
	EXPECT_EQ(m->Physic.Pob, box);
	EXPECT_EQ(out->Physic.Pob, nullptr);
	EXPECT_EQ(out->nFaces, 2);
}

TEST(PortionCarree, RectangleOfTheXYPlaneWithTextureAndShift) {
	MeshPtr g = XYGrid(8, 4);
	Owned out(g->PortionCarree(0.7f, 1.2f, 3.1f, 2.5f, 9, 0.5f, -0.25f));
	ASSERT_GT(out->nFaces, 0);
	double shadow = 0;
	for (int i = 0; i < out->nFaces; i++) {
		const CFace& f = out->Faces[i];
		EXPECT_EQ(f.nT, 9);
		const int v[3] = {f.i0, f.i1, f.i2};
		for (int k = 0; k < 3; k++) {
			const CVector& p = out->Vertices[v[k]].Stok;
			EXPECT_GE(p.x, 0.7f - 1e-5f);
			EXPECT_LE(p.x, 3.1f + 1e-5f);
			EXPECT_GE(p.y, 1.2f - 1e-5f);
			EXPECT_LE(p.y, 2.5f + 1e-5f);
			// corner coordinates were (x, y) / 4 on the source and follow the cut, less (du, dv)
			EXPECT_NEAR(f.Map[k].x, p.x / 4 - 0.5f, 1e-5f);
			EXPECT_NEAR(f.Map[k].y, p.y / 4 + 0.25f, 1e-5f);
		}
		const CVector p0 = out->Vertices[f.i0].Stok, p1 = out->Vertices[f.i1].Stok, p2 = out->Vertices[f.i2].Stok;
		shadow += 0.5 * std::fabs((p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x));
	}
	EXPECT_NEAR(shadow, 2.4 * 1.3, 1e-4);
	EXPECT_EQ(g->nFaces, 128) << "the source is unchanged";
	Owned none(g->PortionCarree(3, 1, 2, 2, 0, 0, 0));
	EXPECT_EQ(none->nFaces, 0);
	EXPECT_EQ(none->nVertices, 0);
}

TEST(FillTexture, EveryFaceKeepsTheLow16Bits) {
	MeshPtr m = Grid(2);
	m->FillTexture(70000);
	for (int i = 0; i < m->nFaces; i++) EXPECT_EQ(m->Faces[i].nT, 4464);
}
