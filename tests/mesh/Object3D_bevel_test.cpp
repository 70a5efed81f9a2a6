// Bevel: a lone quad shrunk toward its centre, the cube with its regions, strips and corner fans, the width
// halved to fit, an unwelded input, a negative width and an empty mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ModelTestUtil.h"

using namespace meshtest;
using namespace modeltest;

namespace {

// Cube of side 2 about the origin where every triangle has three vertices of its own.
MeshPtr LooseCube() {
	MeshPtr c = Cube24(1.0f);
	MeshPtr m(new CObject3D());
	m->Init(36, 12);
	for (int i = 0; i < 12; i++) {
		const CFace& f = c->Faces[i];
		m->Vertices[3 * i].Stok = c->Vertices[f.i0].Stok;
		m->Vertices[3 * i + 1].Stok = c->Vertices[f.i1].Stok;
		m->Vertices[3 * i + 2].Stok = c->Vertices[f.i2].Stok;
		m->Faces[i].Init(3 * i, 3 * i + 1, 3 * i + 2);
	}
	m->SetFaces();
	return m;
}

// Counts of the three parts of a bevelled cube, found from the result alone: the first 24 vertices are the
// region copies (one coordinate at +-1, two at +-(1 - h / sqrt 2)).
void ExpectBevelledCube(CObject3D* r, float h, const char* what) {
	ASSERT_EQ(r->nFaces, 12 + 24 + 16) << what;
	ASSERT_EQ(r->nVertices, 24 + 48 + 48) << what;
	const float in = 1.0f - h / std::sqrt(2.0f);
	for (int v = 0; v < 24; v++) {
		const CVector& p = r->Vertices[v].Stok;
		float a[3] = {std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)};
		std::sort(a, a + 3);
		EXPECT_NEAR(a[0], in, 1e-5f) << what << " vertex " << v;
		EXPECT_NEAR(a[1], in, 1e-5f) << what << " vertex " << v;
		EXPECT_NEAR(a[2], 1.0f, 1e-5f) << what << " vertex " << v;
	}
	// every strip and fan vertex repeats a region vertex: the gaps are closed between the inset copies
	for (int v = 24; v < r->nVertices; v++) {
		bool found = false;
		for (int w = 0; w < 24 && !found; w++) found = Length(Minus(r->Vertices[v].Stok, r->Vertices[w].Stok)) < 1e-6f;
		EXPECT_TRUE(found) << what << " vertex " << v;
	}
	// one degenerate triangle per corner fan
	int degenerate = 0;
	for (int f = 0; f < r->nFaces; f++)
		if (Length(EngineNormal(r, f)) == 0) degenerate++;
	EXPECT_EQ(degenerate, 8) << what;
	EXPECT_TRUE(IndicesValid(r)) << what;
	for (int i = 0; i < r->nVertices; i++) {
		EXPECT_EQ(r->Vertices[i].tag, 0);
		EXPECT_EQ(r->Vertices[i].tag2, 0);
	}
}

} // namespace

TEST(Bevel, LoneQuadShrinksTowardItsCentreWithTheOtherWinding) {
	for (const float d : {0.1f, -0.1f}) {
		MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 0, 2), Vec(0, 0, 2)}, {{0, 1, 2}, {0, 2, 3}});
		CObject3D* r = m->ApplyBevel2(d);
		ASSERT_EQ(r->nVertices, 4) << "no partner edges, no strips";
		ASSERT_EQ(r->nFaces, 2);
		for (int v = 0; v < 4; v++) {
			const CVector& p = r->Vertices[v].Stok;
			EXPECT_NEAR(Length(Minus(p, Vec(1, 0, 1))), std::sqrt(2.0f) - d, 1e-5f) << d;
			EXPECT_NEAR(std::fabs(p.x - 1), std::fabs(p.z - 1), 1e-5f) << "along the diagonal";
		}
		for (int f = 0; f < 2; f++) {
			EXPECT_NEAR(r->Faces[f].Norm.y, -1.0f, 1e-5f) << "the input faces (0, 1, 0)";
			EXPECT_NEAR(EngineNormal(r, f).y, -1.0f, 1e-5f);
		}
		DeleteMesh(r);
	}
}

TEST(Bevel, CubeGetsRegionsStripsAndCornerFans) {
	MeshPtr m = Cube24(1.0f);
	m->Coo = Vec(1, 2, 3);
	m->Faces[0].nT = 5;
	CObject3D* r = m->ApplyBevel2(0.1f);
	ExpectBevelledCube(r, 0.1f, "d 0.1");
	// faces wind the other way: the bevelled solid faces inward, and it is closed
	EXPECT_LT(SignedVolume(r), 0);
	const AdmeshVerdict a = Admesh(r, "bevel");
	ASSERT_TRUE(a.ran) << a.text;
	EXPECT_EQ(a.parts, 1) << a.text;
	EXPECT_EQ(a.disconnected, 0) << a.text;
	EXPECT_EQ(r->Coo.z, 3.0f) << "settings are carried";
	for (int f = 12; f < r->nFaces; f++)
		EXPECT_EQ(r->Faces[f].nT, 5) << "strips and fans take the first face's texture";
	// the source now holds its regrouped form with region numbers in the face tags
	int regions = 0;
	for (int i = 0; i < m->nFaces; i++) regions = std::max(regions, m->Faces[i].tag);
	EXPECT_EQ(regions, 6);
	DeleteMesh(r);
}

TEST(Bevel, WidthIsHalvedUntilItFitsEveryEdge) {
	// side 2, diagonals 2.83: 5 -> 0.625 is the first halving with 2h <= 2
	MeshPtr m = Cube24(1.0f);
	CObject3D* r = m->ApplyBevel2(5.0f);
	ExpectBevelledCube(r, 0.625f, "d 5");
	DeleteMesh(r);
}

TEST(Bevel, UnweldedInputIsWeldedFirst) {
	MeshPtr m = LooseCube();
	CObject3D r = m->ApplyBevel(0.2f);
	ExpectBevelledCube(&r, 0.2f, "loose");
	r.Free();
}

TEST(Bevel, EmptyMeshGivesAnEmptyResult) {
	CObject3D* m = new CObject3D();
	CObject3D* r = m->ApplyBevel2(0.1f);
	EXPECT_EQ(r->nVertices, 0);
	EXPECT_EQ(r->nFaces, 0);
	DeleteMesh(r);
	DeleteMesh(m);
}

TEST(Bevel, WidthThatNeverFitsIsTakenAsZero) {
	// Halving an infinite or undefined width never fits an edge; it is taken as 0, so nothing moves. The strips
	// are still made between coincident copies; the corner chains close after one link and make no fan.
	for (const float d : {INFINITY, NAN}) {
		MeshPtr m = Cube24(1.0f);
		CObject3D* r = m->ApplyBevel2(d);
		ASSERT_EQ(r->nFaces, 12 + 24) << d;
		for (int v = 0; v < r->nVertices; v++) {
			const CVector& p = r->Vertices[v].Stok;
			EXPECT_EQ(std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z), 3.0f) << d << " vertex " << v;
		}
		EXPECT_TRUE(AllFinite(r));
		DeleteMesh(r);
	}
}

TEST(Bevel, OctahedronBevelsEveryFaceAsARegionAndStaysClosed) {
	// 8 regions of one face, 12 shared edges (two triangles each) and 6 corners of four regions, whose fans
	// have three triangles: 8 + 24 + 18 faces.
	MeshPtr m = Make({Vec(1, 0, 0), Vec(-1, 0, 0), Vec(0, 1, 0), Vec(0, -1, 0), Vec(0, 0, 1), Vec(0, 0, -1)},
	                 {{0, 4, 2}, {2, 4, 1}, {1, 4, 3}, {3, 4, 0}, {0, 2, 5}, {2, 1, 5}, {1, 3, 5}, {3, 0, 5}});
	CObject3D* r = m->ApplyBevel2(0.2f);
	ASSERT_EQ(r->nFaces, 50);
	EXPECT_EQ(r->nVertices, 24 + 48 + 54);
	EXPECT_TRUE(IndicesValid(r));
	EXPECT_TRUE(AllFinite(r));
	const AdmeshVerdict a = Admesh(r, "octahedron");
	ASSERT_TRUE(a.ran) << a.text;
	EXPECT_EQ(a.parts, 1) << a.text;
	EXPECT_EQ(a.disconnected, 0) << a.text;
	DeleteMesh(r);
}

TEST(Bevel, MorphKeysOfTheReplacedArraysAreDropped) {
	MeshPtr m = Cube24(1.0f);
	m->nKeys = 1;
	m->Keys[0] = new CShortVertex[24]();
	CObject3D* r = m->ApplyBevel2(0.1f);
	EXPECT_EQ(m->nKeys, 0) << "the keys were sized by the vertex array the bevel replaced";
	EXPECT_EQ(m->Keys[0], nullptr);
	DeleteMesh(r);
}
