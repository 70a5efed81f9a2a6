// Bounds, centres and measures.
#include <cmath>

#include "MeshTestUtil.h"

using namespace meshtest;

TEST(Bounds, OneVertexAndEmptyMesh) {
	// The radius uses all three coordinates, √(9 + 16) = 5, while the planar radius leaves out y
	// and gives 3.
	MeshPtr one = Make({Vec(3, 4, 0)}, {});
	EXPECT_FLOAT_EQ(one->CalculateRadius(), 5);
	EXPECT_FLOAT_EQ(one->CalculatePlanarRadius(), 3);
	EXPECT_FLOAT_EQ(one->Bounding(0), 0);
	EXPECT_FLOAT_EQ(one->Bounding(5), -1);
	EXPECT_FLOAT_EQ(one->Bounding(-1), -1);

	MeshPtr e(new CObject3D());
	EXPECT_VEC_NEAR(e->BoundingCenter(), Vec(0, 0, 0), 0);
	// With no vertices the extent is -2e7 on an axis, and the volume is its cube, -8e21. Callers
	// must not expect zero.
	EXPECT_FLOAT_EQ(e->Bounding(1), -2e7f);
	EXPECT_FLOAT_EQ(e->CalculateVolum(), -8e21f);
	EXPECT_FLOAT_EQ(e->CalculateLargestFaceLength(), 0);
	EXPECT_FLOAT_EQ(e->CalculateShortestFaceLength(), std::sqrt(1e7f));
	EXPECT_FLOAT_EQ(e->CalculateAverageFaceLength(), 0);
	EXPECT_FLOAT_EQ(e->CalculateMinimalRadius(), 16777216.0f);
	EXPECT_TRUE(std::isnan(e->Center().x));
	e->Centered(); // NaN average: nothing moves
	EXPECT_EQ(e->nVertices, 0);
}

TEST(Bounds, BoxMeasures) {
	MeshPtr m = Cube24(1.0f);
	m->Scaling(1, 2, 3);
	m->Coo = Vec(0, 0, 0);
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Stok.x += 10; // box 9..11, -2..2, -3..3
	EXPECT_VEC_NEAR(m->BoundingCenter(), Vec(10, 0, 0), 1e-6);
	EXPECT_FLOAT_EQ(m->Bounding(0), 2);
	EXPECT_FLOAT_EQ(m->Bounding(1), 4);
	EXPECT_FLOAT_EQ(m->Bounding(2), 6);
	EXPECT_FLOAT_EQ(m->CalculateVolum(), 48);
	// Both radii are measured from the origin to the corner (11, ±2, ±3), and the planar one drops
	// y. The optimal radius is measured from the box centre.
	EXPECT_FLOAT_EQ(m->CalculateRadius(), std::sqrt(121.0f + 4 + 9));
	EXPECT_FLOAT_EQ(m->CalculatePlanarRadius(), std::sqrt(121.0f + 9));
	EXPECT_FLOAT_EQ(m->CalculateOptimalRadius(), std::sqrt(1.0f + 4 + 9));
	// The vertices were shifted by hand, so these fields are right only because the measuring
	// calls above refreshed them.
	EXPECT_VEC_NEAR(m->Min, Vec(9, -2, -3), 0);
	EXPECT_VEC_NEAR(m->Max, Vec(11, 2, 3), 0);
	EXPECT_VEC_NEAR(m->BoxCenter, Vec(10, 0, 0), 0);
	EXPECT_VEC_NEAR(m->Center(), Vec(10, 0, 0), 1e-5);
	m->Calculate();
	EXPECT_VEC_NEAR(m->CenterCalc(), Vec(10, 0, 0), 1e-5);
	// Nearest face plane: the x = 9 side, by |N . p0| with unit normals.
	m->CalculateNormals(-1);
	// The sides y = ±2 give 2, the smallest distance from the origin; z = ±3 gives 3 and x = 9
	// gives 9.
	EXPECT_NEAR(m->CalculateMinimalRadius(), 2.0f, 1e-5);
	// Edges of the 2 x 4 x 6 box: sides and diagonals of its faces.
	EXPECT_FLOAT_EQ(m->CalculateShortestFaceLength(), 2);
	// Only triangle edges count: the longest is the diagonal of a 4 x 6 side, √52, not the
	// diagonal through the box.
	EXPECT_FLOAT_EQ(m->CalculateLargestFaceLength(), std::sqrt(16.0f + 36));
}

TEST(Bounds, CenteringMovesVerticesAndKeys) {
	MeshPtr m = Cube24(1.0f);
	for (int i = 0; i < m->nVertices; i++)
		m->Vertices[i].Stok = Vec(m->Vertices[i].Stok.x + 1, m->Vertices[i].Stok.y + 1, m->Vertices[i].Stok.z + 1);
	m->nKeys = 1;
	// A key holds one entry per vertex. Only entry 0 is set, and it must move by the same offset
	// as the vertices.
	m->Keys[0] = new CShortVertex[24]();
	m->Keys[0][0].InitStok(1, 1, 1);
	MeshPtr c(m->Duplicate2());
	// A box from (0, 0, 0) to (2, 2, 2).
	m->Modified = 0;
	m->BoundingCenteredCoo();
	EXPECT_EQ(m->Modified, 1);
	EXPECT_VEC_NEAR(m->Coo, Vec(1, 1, 1), 0);
	EXPECT_FLOAT_EQ(m->Bounding(0), 2);
	EXPECT_VEC_NEAR(m->BoundingCenter(), Vec(0, 0, 0), 0);
	EXPECT_VEC_NEAR(m->Keys[0][0].Stok, Vec(0, 0, 0), 0);

	// The copy was taken before centring, so it starts from the same box. Here the offset is
	// returned and Coo stays untouched.
	const CVector moved = c->BoundingCentered();
	EXPECT_VEC_NEAR(moved, Vec(1, 1, 1), 0);
	EXPECT_VEC_NEAR(c->Coo, Vec(0, 0, 0), 0);

	// Centered subtracts the vertex average, (3/3, 6/3, 0) = (1, 2, 0), whereas the box centre
	// would be (1.5, 3, 0).
	MeshPtr t = Make({Vec(0, 0, 0), Vec(3, 0, 0), Vec(0, 6, 0)}, {{0, 1, 2}});
	const CVector avg = t->Centered();
	EXPECT_VEC_NEAR(avg, Vec(1, 2, 0), 1e-6);
	EXPECT_VEC_NEAR(t->Vertices[2].Stok, Vec(-1, 4, 0), 1e-6);
}

TEST(Bounds, MassesGravityCentreAndFaceCentres) {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	m->CalculateVertexMasses();
	// A vertex weighs the sum of the edge lengths meeting at it: 1 + 1 at the right angle, 1 + √2
	// at the other two.
	EXPECT_FLOAT_EQ(m->Vertices[0].mass, 2);
	EXPECT_FLOAT_EQ(m->Vertices[1].mass, 1 + std::sqrt(2.0f));
	EXPECT_FLOAT_EQ(m->Vertices[2].mass, 1 + std::sqrt(2.0f));
	EXPECT_VEC_NEAR(m->Faces[0].Norm, Vec(0, 0, -1), 1e-6); // normals recomputed
	const float w = 2 + 2 * (1 + std::sqrt(2.0f));
	const CVector g = Vec((1 + std::sqrt(2.0f)) / w, (1 + std::sqrt(2.0f)) / w, 0);
	m->GravityCenter();
	EXPECT_VEC_NEAR(m->Vertices[0].Stok, Vec(-g.x, -g.y, 0), 1e-6);
	m->CalculateFaceCenter();
	EXPECT_VEC_NEAR(m->Faces[0].Center, Vec(1.0f / 3 - g.x, 1.0f / 3 - g.y, 0), 1e-6);
	m->Coo = Vec(0, 0, 3);
	// CalculateFaceCenterCalc works on the transformed positions, so Calculate must run after Coo
	// changes.
	m->Calculate();
	m->CalculateFaceCenterCalc();
	EXPECT_NEAR(m->Faces[0].Center.z, 3, 1e-6);

	// Without weight the mesh stays where it is.
	MeshPtr n = Make({Vec(1, 2, 3)}, {});
	n->CalculateVertexMasses();
	n->GravityCenter();
	EXPECT_VEC_NEAR(n->Vertices[0].Stok, Vec(1, 2, 3), 0);

	// Average edge length of the unit right triangle.
	EXPECT_FLOAT_EQ(m->CalculateAverageFaceLength(), (2 + std::sqrt(2.0f)) / 3);
}
