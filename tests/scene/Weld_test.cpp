// Welding meshes for the projected lighting and the plant boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "LightingTestUtil.h"
#include "SceneTestUtil.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"

namespace {

// Two triangles side by side; vertex 3 duplicates vertex 1's position with u moved by du.
CObject3D* Pair(float du) {
	CObject3D* o = new CObject3D;
	o->Init(5, 2);
	const CVector p[5] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}};
	for (int i = 0; i < 5; i++) {
		o->Vertices[i].Stok = p[i];
		o->Vertices[i].Map.Init(p[i].x, p[i].z);
		o->Vertices[i].Map2.Init(0.3f, 0.7f);
	}
	o->Vertices[3].Map.x += du;
	o->Faces[0].Init(0, 2, 1);
	o->Faces[1].Init(3, 2, 4);
	for (int f = 0; f < 2; f++) o->Faces[f].auxIndex = 9;
	o->SetFaces();
	o->CalculateNormals(-1);
	return o;
}

TEST(Weld, TextureCoordinatesDecideTheWeld) {
	struct Case {
		float du;
		int vertices;
	} cases[] = {{0.05f, 5}, {0.02f, 4}, {0.0f, 4}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.du);
		CObject3D* o = Pair(c.du);
		CObject3D* w = _ConvertLinear(o);
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(w->nVertices, c.vertices);
		EXPECT_EQ(w->nFaces, 2);
		// the source loses its face marks and second coordinates
		for (int f = 0; f < o->nFaces; f++) EXPECT_EQ(o->Faces[f].auxIndex, 0);
		for (int v = 0; v < o->nVertices; v++) EXPECT_EQ(o->Vertices[v].Map2.x, 0.0f);
		DeleteMesh(w);
		DeleteMesh(o);
	}
}

TEST(Weld, CollapsedTrianglesGoAndTheFirstRepresentativeTakesAVertex) {
	CObject3D* o = new CObject3D;
	o->Init(5, 2);
	// vertices 1 and 2 coincide: face 0 collapses; vertex 4 is nearer to 3 than to 1
	const CVector p[5] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1.000008f, 0, 0}, {1.0000045f, 0, 0}};
	for (int i = 0; i < 5; i++) o->Vertices[i].Stok = p[i];
	o->Faces[0].Init(0, 1, 2);
	o->Faces[1].Init(0, 4, 3);
	o->SetFaces();
	CObject3D* w = _ConvertLinear(o, 1e-5f, 0.001f);
	// within 1e-5 every vertex but 0 joins 1: both faces collapse
	EXPECT_EQ(w->nVertices, 2);
	EXPECT_EQ(w->nFaces, 0);
	DeleteMesh(w);
	// within 5e-6: 3 stays; 4 is within reach of 1 (4.5e-6) and of 3 (3.5e-6) and joins 1, the first, so face
	// (0, 4, 3) survives as (0, 1, 2); joined to the nearer 3 it would collapse
	w = _ConvertLinear(o, 5e-6f, 0.001f);
	EXPECT_EQ(w->nVertices, 3);
	EXPECT_EQ(w->nFaces, 1);
	DeleteMesh(w);
	DeleteMesh(o);
}

TEST(Weld, OptimizeMergesACoplanarGridAndLeavesItsArgument) {
	// a 10 x 10 grid of quads in y = 0, unwelded (every quad its own four vertices)
	CObject3D* g = new CObject3D;
	g->Init(400, 200);
	for (int q = 0; q < 100; q++) {
		const float x = static_cast<float>(q % 10), z = static_cast<float>(q / 10);
		const CVector c[4] = {{x, 0, z}, {x + 1, 0, z}, {x + 1, 0, z + 1}, {x, 0, z + 1}};
		for (int k = 0; k < 4; k++) g->Vertices[4 * q + k].Stok = c[k];
		g->Faces[2 * q].Init(4 * q, 4 * q + 2, 4 * q + 1);
		g->Faces[2 * q + 1].Init(4 * q, 4 * q + 3, 4 * q + 2);
	}
	g->SetFaces();
	g->CalculateNormals(-1);
	std::vector<unsigned char> vBefore(reinterpret_cast<unsigned char*>(g->Vertices),
	                                   reinterpret_cast<unsigned char*>(g->Vertices + g->nVertices));
	std::vector<unsigned char> fBefore(reinterpret_cast<unsigned char*>(g->Faces),
	                                   reinterpret_cast<unsigned char*>(g->Faces + g->nFaces));
	CObject3D* o = _Optimize(g);
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(std::memcmp(vBefore.data(), g->Vertices, vBefore.size()), 0);
	EXPECT_EQ(std::memcmp(fBefore.data(), g->Faces, fBefore.size()), 0);
	EXPECT_LT(o->nFaces, 50);
	double area = 0;
	for (int f = 0; f < o->nFaces; f++) {
		CVector n;
		const CFace& F = o->Faces[f];
		n.cross(o->Vertices[F.i1].Stok - o->Vertices[F.i0].Stok, o->Vertices[F.i2].Stok - o->Vertices[F.i0].Stok);
		area += 0.5 * n.Norme();
	}
	EXPECT_NEAR(area, 100.0, 1e-4);
	DeleteMesh(o);
	DeleteMesh(g);
}

TEST(Weld, MorphKeyedMeshesWeldThroughTheirOwnWeld) {
	CObject3D* o = Pair(0.0f);
	o->nKeys = 1;
	o->Keys[0] = new CShortVertex[o->nVertices];
	for (int v = 0; v < o->nVertices; v++) o->Keys[0][v].Stok = o->Vertices[v].Stok;
	CObject3D* expect = o->ConvertLinearSimple_m(1e-5f, 0.001f);
	CObject3D* w = _ConvertLinear(o);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->nVertices, expect->nVertices);
	EXPECT_EQ(w->nKeys, expect->nKeys);
	DeleteMesh(expect);
	DeleteMesh(w);
	DeleteMesh(o);
}

TEST(PlantBoxes, BoxAndCube) {
	ScenePtr s{NewScene()};
	CVegetalParams params;
	params.levels = 1;
	CVegetal plant;
	plant.params = &params;
	plant.position.Init(10, 0, 0);
	plant.objects[0] = MakeSquare(0.0f, 1.0f, CVector{0, 1, 0});
	plant.objects[1] = MakeSquare(2.0f, 0.5f, CVector{0, 1, 0});
	plant.objects[2] = MakeSquare(9.0f, 9.0f, CVector{0, 1, 0}); // past the top level: left out
	s->BoxVegetal(&plant);
	const float want[9] = {8.5f, 0, -1.5f, 11.5f, 3.0f, 1.5f, 10, 1.5f, 0};
	for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ(plant.box[k], want[k]) << k;
	EXPECT_EQ(plant.boxValid, 1);
	plant.boxValid = 0;
	CObject3D* cube = s->CubeVegetal(&plant);
	EXPECT_FLOAT_EQ(plant.box[0], 10 - 1.05f);
	EXPECT_FLOAT_EQ(plant.box[4], 2.1f);
	EXPECT_EQ(plant.boxValid, 0);
	ASSERT_NE(cube, nullptr);
	EXPECT_FLOAT_EQ(cube->Coo.y, 1.05f);
	DeleteMesh(cube);
	for (CObject3D*& m : plant.objects)
		if (m) DeleteMesh(m), m = nullptr;
}

} // namespace
