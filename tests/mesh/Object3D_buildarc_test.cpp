// Arch builders: the shared and the sharp layouts, their end faces and the lift onto the feet.
#include <gtest/gtest.h>

#include "ModelTestUtil.h"
#include "mesh/Object3D.h"

using namespace modeltest;
using meshtest::Vec;

TEST(ArchBuilders, SharedLayoutStandsOnItsFeet) {
	CObject3D o;
	o.Arc0(1, 1, 1);
	ASSERT_EQ(o.nVertices, 8);
	ASSERT_EQ(o.nFaces, 12);
	EXPECT_VEC_NEAR(o.Vertices[0].Stok, Vec(-1, 8.742278e-08f + 1.5f, -1), 1e-6);
	EXPECT_VEC_NEAR(o.Vertices[3].Stok, Vec(-2, 1.5f, 1), 1e-6);
	EXPECT_EQ(o.Faces[8].i0, 0);
	EXPECT_EQ(o.Faces[8].i1, 1);
	EXPECT_EQ(o.Faces[8].i2, 3);
	EXPECT_VEC_NEAR(o.Faces[8].Norm, Vec(0, 1, 0), 1e-6);
	EXPECT_VEC_NEAR(o.Faces[10].Norm, Vec(0, 1, 0), 1e-6);
	// the crown: the inner point of the middle... with one step there is none; v runs 0.5, 0, 0.5, 1
	EXPECT_EQ(o.Vertices[0].Map.y, 0.5f);
	EXPECT_EQ(o.Vertices[1].Map.y, 0.0f);
	EXPECT_EQ(o.Vertices[3].Map.y, 1.0f);
	EXPECT_EQ(o.Vertices[4].Map.x, 1.0f);
	o.Free();
}

TEST(ArchBuilders, SharpLayoutRepeatsTheEndCorners) {
	CObject3D o;
	o.Arc(2, 1, 4);
	ASSERT_EQ(o.nVertices, 48);
	ASSERT_EQ(o.nFaces, 36);
	for (int k = 0; k < 4; k++) {
		EXPECT_VEC_NEAR(o.Vertices[40 + k].Stok, o.Vertices[k].Stok, 0);
		EXPECT_VEC_NEAR(o.Vertices[44 + k].Stok, o.Vertices[32 + k].Stok, 0);
		EXPECT_EQ(o.Vertices[40 + k].Map.x, 0.0f);
		EXPECT_EQ(o.Vertices[40 + k].Map.y, 0.0f);
	}
	// the sides use the second copy: no vertex is shared between side and inner surface
	EXPECT_EQ(o.Faces[4].i0, 5);
	EXPECT_EQ(o.Faces[6].i0, 6);
	// sharp edges: the inner surface at the crown leans on the radial direction only (its normal sums one face
	// of one side and two of the other), the side at +w keeps the z normal
	EXPECT_NEAR(o.Vertices[16].Norm.z, 0.0f, 1e-6);
	EXPECT_GT(o.Vertices[16].Norm.y, 0.95f);
	EXPECT_VEC_NEAR(o.Vertices[21].Norm, Vec(0, 0, 1), 1e-5);
	EXPECT_NEAR(o.Vertices[16].Stok.y, -2 + 2.5f, 1e-6);	// crown inner point at y = -R + lift
	o.Free();
}

TEST(ArchBuilders, FreeOuterRadiusKeepsTheLiftOfTheThickness) {
	CObject3D o;
	o.Arc1(2, 5, 1, 6);
	EXPECT_VEC_NEAR(o.Vertices[2].Stok, Vec(-5, 5 * 8.742278e-08f + 2.5f, -1), 1e-5);
	EXPECT_VEC_NEAR(o.Vertices[8 * 6 + 3].Stok, Vec(5, 2.5f, 1), 1e-5);
	float ymin = 1e9f;
	for (int i = 0; i < o.nVertices; i++) ymin = std::min(ymin, o.Vertices[i].Stok.y);
	EXPECT_NEAR(ymin, -5 + 2.5f, 1e-5);	// depth 2 along z, crown 2.5 above the origin
	o.Free();
}
