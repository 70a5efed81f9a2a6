// The one-box fit: axes of a turned block, its half extents and centre, the vertex marks, and the world axes
// when no face carries the tag.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/POBGenerator.h"

namespace {

CVector Vec(float x, float y, float z) {
	CVector v;
	v.Init(x, y, z);
	return v;
}

} // namespace

TEST(POBGenerator, FitsTheAxesExtentsAndCentreOfATurnedBlock) {
	CObject3D* m = new CObject3D();
	m->Cube2(6, 2, 1);
	// turn the block by 30 degrees about z and move it, written out here rather than through the mesh transforms
	const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
	for (int i = 0; i < m->nVertices; i++) {
		CVector& p = m->Vertices[i].Stok;
		p.Init(c * p.x - s * p.y + 3, s * p.x + c * p.y - 1, p.z + 2);
	}
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 1;
	CPOBGenerator gen;
	CPOB* box = gen.POBFrom2(m, 1, 0);
	ASSERT_NE(box, nullptr);
	const CVector expected[3] = {Vec(c, s, 0), Vec(-s, c, 0), Vec(0, 0, 1)};
	const float halves[3] = {3, 1, 0.5f};
	const float got[3] = {box->SizeX, box->SizeY, box->SizeZ};
	// every expected axis is one of the fitted axes (up to sign), with its half extent
	for (int k = 0; k < 3; k++) {
		int match = -1;
		for (int j = 0; j < 3; j++)
			if (std::fabs(std::fabs(box->axis[j].dot(expected[k])) - 1.0f) < 1e-4f) match = j;
		ASSERT_GE(match, 0) << "axis " << k;
		EXPECT_NEAR(got[match], halves[k], 1e-4f);
		EXPECT_NEAR(box->axis[match].Norme(), 1.0f, 1e-5f);
	}
	EXPECT_NEAR(box->centre.x, 3, 1e-4f);
	EXPECT_NEAR(box->centre.y, -1, 1e-4f);
	EXPECT_NEAR(box->centre.z, 2, 1e-4f);
	EXPECT_EQ(box->Child[0], nullptr);
	for (int i = 0; i < m->nVertices; i++) EXPECT_EQ(m->Vertices[i].tag, 1) << i;
	delete box;
	DeleteMesh(m);
}

TEST(POBGenerator, WithoutTaggedFacesTheAxesAreTheWorldAxesAndNothingIsMarked) {
	CObject3D* m = new CObject3D();
	m->Cube2(1, 1, 1);
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].tag = 5;
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 2;
	CPOBGenerator gen;
	CPOB* box = gen.POBFrom2(m, 1, 0);
	EXPECT_EQ(box->axis[0].x, 1.0f);
	EXPECT_EQ(box->axis[1].y, 1.0f);
	EXPECT_EQ(box->axis[2].z, 1.0f);
	for (int i = 0; i < m->nVertices; i++) EXPECT_EQ(m->Vertices[i].tag, 0);
	delete box;
	DeleteMesh(m);
}
