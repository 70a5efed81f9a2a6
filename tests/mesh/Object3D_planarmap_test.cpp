// Planar mappings by bounds: the fixed planes, the caller's box with its thinnest-side rule, the per-vertex
// normal rule, front and back halves across the thinnest axis, and the oriented-box frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// Two separate triangles with vertices of their own, spread so that every axis has its own range.
MeshPtr TwoTriangles() {
	return Make({Vec(1, 2, 3), Vec(3, 2, 4), Vec(2, 6, 5), Vec(5, 3, 7), Vec(4, 7, 8), Vec(0, 5, 6)},
	            {{0, 1, 2}, {3, 4, 5}});
}

float Scaled(float q, float lo, float hi) {
	return (q - lo) / (hi - lo);
}

} // namespace

TEST(PlanarMapBounds, FixedPlanesScaleTheMarkedRangeAndOtherPlanesWriteNothing) {
	struct Case {
		int plane;
		int a, b; // axes of u and v (0 x, 1 y, 2 z)
	};
	for (const Case c : {Case{0, 0, 2}, Case{1, 1, 2}, Case{2, 0, 1}}) {
		MeshPtr m = TwoTriangles();
		m->MappingBoundsFixed(c.plane);
		float lo[3] = {0, 2, 3}, hi[3] = {5, 7, 8};
		for (int i = 0; i < m->nVertices; i++) {
			const CVector& p = m->Vertices[i].Stok;
			const float q[3] = {p.x, p.y, p.z};
			EXPECT_NEAR(m->Vertices[i].Map.x, Scaled(q[c.a], lo[c.a], hi[c.a]), 1e-6f) << c.plane << " " << i;
			EXPECT_NEAR(m->Vertices[i].Map.y, Scaled(q[c.b], lo[c.b], hi[c.b]), 1e-6f) << c.plane << " " << i;
			EXPECT_EQ(m->Vertices[i].tag, 1);
		}
	}
	MeshPtr m = TwoTriangles();
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Map.Init(0.25f, 0.75f);
	m->MappingBoundsFixed(3);
	for (int i = 0; i < m->nVertices; i++) {
		EXPECT_EQ(m->Vertices[i].Map.x, 0.25f);
		EXPECT_EQ(m->Vertices[i].Map.y, 0.75f);
		EXPECT_EQ(m->Vertices[i].tag, 1) << "the marks stay set";
	}
	EXPECT_EQ(m->Faces[0].tag, 1);
}

TEST(PlanarMapBounds, FixedPlaneRangeComesFromTheSelectionOnly) {
	MeshPtr m = TwoTriangles();
	m->Faces[1].tag2 = 5;
	for (int i = 0; i < 3; i++) m->Vertices[i].Map.Init(-1, -1);
	m->MappingBoundsFixed(2);
	for (int i = 0; i < 3; i++) EXPECT_EQ(m->Vertices[i].Map.x, -1.0f) << "unselected vertex " << i;
	// x of the selected triangle runs 0..5, y runs 3..7
	EXPECT_NEAR(m->Vertices[3].Map.x, 1.0f, 1e-6f);
	EXPECT_NEAR(m->Vertices[3].Map.y, 0.0f, 1e-6f);
	EXPECT_NEAR(m->Vertices[4].Map.x, 0.8f, 1e-6f);
	EXPECT_NEAR(m->Vertices[4].Map.y, 1.0f, 1e-6f);
	EXPECT_NEAR(m->Vertices[5].Map.x, 0.0f, 1e-6f);
	EXPECT_NEAR(m->Vertices[5].Map.y, 0.5f, 1e-6f);
}

TEST(PlanarMapBounds, CallerBoxPicksThePlaneAcrossItsThinnestSide) {
	struct Case {
		CVector lo, hi, calc;
		float u, v;
	};
	const Case cases[] = {
	    {Vec(0, 0, 0), Vec(1, 2, 0.5f), Vec(0.5f, 1, 0.25f), 0.5f, 0.5f},       // z thinnest: (x', y')
	    {Vec(0, 0, 0), Vec(2, 0.5f, 1), Vec(1, 0.25f, 0.25f), 0.5f, 0.75f},     // y thinnest: (x', 1 - z')
	    {Vec(0, 0, 0), Vec(0.5f, 2, 1), Vec(0.25f, 0.5f, 0.75f), 0.75f, 0.25f}, // x thinnest: (z', y')
	    {Vec(0, 0, 0), Vec(1, 1, 2), Vec(0.25f, 0.5f, 0.5f), 0.25f, 0.25f},     // x and y tie: (x', z') unmirrored
	    {Vec(1, 0, 0), Vec(0, 2, 0.5f), Vec(1, 1, 0), 0.0f, 0.5f},              // hi below lo: lo still maps to 0
	    {Vec(1, 0, 0), Vec(0, 2, 0.5f), Vec(0, 1, 0), 1.0f, 0.5f},              // ... and hi to 1
	};
	for (const Case& c : cases) {
		MeshPtr m = Make({c.calc, c.calc, c.calc}, {{0, 1, 2}});
		for (int i = 0; i < 3; i++) {
			m->Vertices[i].Calc = c.calc;
			m->Vertices[i].Stok = Vec(100, 100, 100); // the rest position must not be read
			m->Vertices[i].tag2 = 7;
		}
		m->Faces[0].tag2 = 4;
		m->PlanarMappingBoundXYZ(c.lo, c.hi);
		EXPECT_NEAR(m->Vertices[0].Map.x, c.u, 1e-6f);
		EXPECT_NEAR(m->Vertices[0].Map.y, c.v, 1e-6f);
		EXPECT_EQ(m->Faces[0].tag, 0);
		EXPECT_EQ(m->Faces[0].tag2, 0) << "the selection is consumed";
		EXPECT_EQ(m->Vertices[0].tag, 0);
		EXPECT_EQ(m->Vertices[0].tag2, 0);
	}
}

TEST(PlanarMapBounds, NormalRuleFollowsEachVertexsLargestNormalComponent) {
	// A box corner set whose normals are set by hand: each vertex gets the pair of its own dominant axis.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 4, 0), Vec(0, 4, 8), Vec(2, 4, 8), Vec(0, 0, 8)},
	                 {{0, 1, 2}, {3, 4, 5}});
	const CVector normals[6] = {Vec(0.9f, 0.3f, 0.3f),  Vec(-0.2f, 0.95f, 0.1f), Vec(0.1f, -0.2f, -0.97f),
	                            Vec(-0.8f, 0.5f, 0.3f), Vec(0.3f, 0.3f, 0.9f),   Vec(0.7071f, 0.7071f, 0)};
	for (int i = 0; i < 6; i++) m->Vertices[i].Norm = normals[i];
	m->PlanarMappingBound();
	for (int i = 0; i < 6; i++) {
		const CVector& p = m->Vertices[i].Stok;
		const float x = p.x / 2, y = p.y / 4, z = p.z / 8;
		const CVector& n = normals[i];
		const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
		float u, v;
		if (ax >= ay && ax >= az) { // a tie of x with y takes the x pair
			u = z;
			v = y;
		} else if (ay >= az) {
			u = z;
			v = x;
		} else {
			u = x;
			v = y;
		}
		EXPECT_NEAR(m->Vertices[i].Map.x, u, 1e-6f) << i;
		EXPECT_NEAR(m->Vertices[i].Map.y, v, 1e-6f) << i;
		EXPECT_EQ(m->Vertices[i].tag, 0);
	}
	EXPECT_EQ(m->Faces[1].tag, 0);
}

TEST(PlanarMapBounds, ThinnestAxisPutsFrontFacesLeftAndBackFacesRight) {
	// A flat plate in the x-z plane (y extent 0, so y is the thinnest axis): three triangles with their own
	// vertices; normals are read as stored.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(4, 0, 0), Vec(4, 0, 2), Vec(0, 0, 0), Vec(4, 0, 2), Vec(0, 0, 2), Vec(1, 0, 1),
	                  Vec(2, 0, 1), Vec(2, 0, 2)},
	                 {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
	m->Faces[0].Norm = Vec(0, 1, 0);
	m->Faces[1].Norm = Vec(0, -1, 0);
	m->Faces[2].Norm = Vec(0, 0.1f, 0.99498744f); // exactly 0.1 along the axis counts as turned towards it
	m->Faces[0].tag2 = m->Faces[1].tag2 = m->Faces[2].tag2 = 1;
	m->PlanarMappingBound2();
	for (int i = 0; i < 9; i++) {
		const CVector& p = m->Vertices[i].Stok;
		const float c1 = p.z / 2, c2 = p.x / 4;
		const bool back = i >= 3 && i < 6;
		EXPECT_NEAR(m->Vertices[i].Map.x, (c1 + (back ? 1.0f : 0.0f)) * 0.5f, 1e-6f) << i;
		EXPECT_NEAR(m->Vertices[i].Map.y, c2, 1e-6f) << i;
	}
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(m->Faces[i].tag2, 0);
		EXPECT_EQ(m->Faces[i].tag, 0);
	}
}

TEST(PlanarMapBounds, OrientedBoxFrameOfAnAxisAlignedBlock) {
	// A block 4 x 2 x 1: its covariance is diagonal, so the fitted axes are the world axes in order, the second
	// axis (y) has the larger y component and the pair is (s1', s2').
	MeshPtr m(new CObject3D());
	m->Cube2(4, 2, 1);
	m->PlanarMappingBoundOrtho();
	for (int i = 0; i < m->nVertices; i++) {
		const CVector& p = m->Vertices[i].Stok;
		EXPECT_NEAR(m->Vertices[i].Map.x, (p.x + 2) / 4, 1e-5f) << i;
		EXPECT_NEAR(m->Vertices[i].Map.y, (p.y + 1) / 2, 1e-5f) << i;
		EXPECT_EQ(m->Vertices[i].tag, 0);
	}
}

TEST(PlanarMapBounds, OrientedBoxWritesNothingWhenTheSelectionIsNotTagOne) {
	MeshPtr m(new CObject3D());
	m->Cube2(4, 2, 1);
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Map.Init(0.5f, 0.25f);
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag2 = 2;
	m->PlanarMappingBoundOrtho();
	for (int i = 0; i < m->nVertices; i++) {
		EXPECT_EQ(m->Vertices[i].Map.x, 0.5f);
		EXPECT_EQ(m->Vertices[i].Map.y, 0.25f);
	}
}

TEST(PlanarMapBounds, EmptySelectionsAndDegenerateRangesStayFinite) {
	MeshPtr empty(new CObject3D());
	empty->MappingBoundsFixed(0);
	empty->PlanarMappingBound();
	empty->PlanarMappingBound2();
	empty->PlanarMappingBoundOrtho();
	empty->PlanarMappingBoundXYZ(Vec(0, 0, 0), Vec(1, 1, 1));
	// A flat triangle in z = 0: the z range has no width and maps to 0 instead of dividing by zero.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	m->MappingBoundsFixed(0);
	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(std::isfinite(m->Vertices[i].Map.x));
		EXPECT_EQ(m->Vertices[i].Map.y, 0.0f);
	}
}
