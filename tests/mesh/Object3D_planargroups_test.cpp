// Planar mappings by face groups: a rectangle worked by hand in the plain and radial frames, the six sides of a
// box, a closed mesh without outline, a flat grid in every variant, and the selection that survives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// The rectangle 2 x 1 in the plane y = 0, normal (0, 1, 0); its outline runs 0->1, 1->2, 2->3, 3->0.
MeshPtr Rectangle() {
	return Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 0, 1), Vec(0, 0, 1)}, {{0, 1, 2}, {0, 2, 3}});
}

void ExpectMap(const CObject3D* m, int v, float u, float w, const char* what) {
	EXPECT_NEAR(m->Vertices[v].Map.x, u, 1e-5f) << what << " vertex " << v;
	EXPECT_NEAR(m->Vertices[v].Map.y, w, 1e-5f) << what << " vertex " << v;
}

using Variant = std::pair<const char*, std::function<void(CObject3D*)>>;
std::vector<Variant> Variants() {
	return {{"PlanarMapping", [](CObject3D* o) { o->PlanarMapping(); }},
	        {"PlanarMappingRadial", [](CObject3D* o) { o->PlanarMappingRadial(); }},
	        {"PlanarMappingClose", [](CObject3D* o) { o->PlanarMappingClose(); }},
	        {"PlanarMappingCloseRadial", [](CObject3D* o) { o->PlanarMappingCloseRadial(); }}};
}

} // namespace

TEST(PlanarGroups, RectangleFrameFromItsFirstHullCorner) {
	// Corner edge 0->1 (A = 0, B = 1): U = A - B = (-1, 0, 0), V = N x U = (0, 0, 1), origin at B, extents 2
	// and 1; then v is mirrored.
	MeshPtr m = Rectangle();
	m->PlanarMapping();
	ExpectMap(m.get(), 0, 1, 1, "plain");
	ExpectMap(m.get(), 1, 0, 1, "plain");
	ExpectMap(m.get(), 2, 0, 0, "plain");
	ExpectMap(m.get(), 3, 1, 0, "plain");
	// The close variant forms the same group and frame.
	MeshPtr c = Rectangle();
	c->PlanarMappingClose();
	for (int v = 0; v < 4; v++) ExpectMap(c.get(), v, m->Vertices[v].Map.x, m->Vertices[v].Map.y, "close");
}

TEST(PlanarGroups, RadialFrameTurnsVOutwardFromTheVerticalAxis) {
	// R = normalise(4, 0, 2) is closer to U = (-1, 0, 0) than to V = (0, 0, 1), so the frame turns a quarter:
	// U = (0, 0, 1), V = (1, 0, 0), which already points outward. Origin (0, 0, 0), extents 1 along U and 2
	// along V; no mirror.
	for (const Variant& var : {Variants()[1], Variants()[3]}) {
		MeshPtr m = Rectangle();
		var.second(m.get());
		ExpectMap(m.get(), 0, 0, 0, var.first);
		ExpectMap(m.get(), 1, 0, 1, var.first);
		ExpectMap(m.get(), 2, 1, 1, var.first);
		ExpectMap(m.get(), 3, 1, 0, var.first);
	}
}

TEST(PlanarGroups, RadialFrameFlipsVWhenItPointsInward) {
	// The same rectangle moved to x in [-6, -4]: R = (-1, 0, ~0.1) runs along U already turned; V must end up
	// with V . R > 0, so the vertex farthest from the axis gets v = 1.
	MeshPtr m = Make({Vec(-6, 0, 0), Vec(-4, 0, 0), Vec(-4, 0, 1), Vec(-6, 0, 1)}, {{0, 1, 2}, {0, 2, 3}});
	m->PlanarMappingRadial();
	EXPECT_NEAR(m->Vertices[0].Map.y, 1.0f, 1e-5f);
	EXPECT_NEAR(m->Vertices[3].Map.y, 1.0f, 1e-5f);
	EXPECT_NEAR(m->Vertices[1].Map.y, 0.0f, 1e-5f);
	EXPECT_NEAR(m->Vertices[2].Map.y, 0.0f, 1e-5f);
}

TEST(PlanarGroups, EverySideOfABoxFillsTheUnitSquare) {
	MeshPtr m = Cube24();
	m->PlanarMapping();
	for (int s = 0; s < 6; s++) {
		std::set<std::pair<int, int>> corners;
		for (int k = 0; k < 4; k++) {
			const CVector2& t = m->Vertices[4 * s + k].Map;
			const int u = static_cast<int>(std::lround(t.x)), v = static_cast<int>(std::lround(t.y));
			EXPECT_NEAR(t.x, u, 1e-5f);
			EXPECT_NEAR(t.y, v, 1e-5f);
			corners.insert({u, v});
		}
		EXPECT_EQ(corners.size(), 4u) << "side " << s;
	}
	for (int i = 0; i < m->nFaces; i++) EXPECT_EQ(m->Faces[i].tag2, 0);
}

TEST(PlanarGroups, ClosedMeshHasNoOutlineButIsStillMirrored) {
	MeshPtr m(new CObject3D());
	m->Cube(2, 2, 2); // 8 shared corners: one closed, connected group
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Map.Init(0.1f * i, 0.05f * i);
	m->PlanarMappingClose();
	for (int i = 0; i < m->nVertices; i++) {
		EXPECT_NEAR(m->Vertices[i].Map.x, 0.1f * i, 1e-6f);
		EXPECT_NEAR(m->Vertices[i].Map.y, 1.0f - 0.05f * i, 1e-6f);
	}
}

TEST(PlanarGroups, FlatGridIsOneGroupFillingTheSquareInEveryVariant) {
	for (const Variant& var : Variants()) {
		MeshPtr m = Grid(6, 0.5f);
		var.second(m.get());
		float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
		for (int i = 0; i < m->nVertices; i++) {
			const CVector2& t = m->Vertices[i].Map;
			lo[0] = std::min(lo[0], t.x);
			hi[0] = std::max(hi[0], t.x);
			lo[1] = std::min(lo[1], t.y);
			hi[1] = std::max(hi[1], t.y);
		}
		for (int a = 0; a < 2; a++) {
			EXPECT_NEAR(lo[a], 0.0f, 1e-5f) << var.first;
			EXPECT_NEAR(hi[a], 1.0f, 1e-5f) << var.first;
		}
		// a grid vertex on a straight line stays on a grid line of the texture: 6 steps of 1/6
		for (int i = 0; i < m->nVertices; i++) {
			const float u = m->Vertices[i].Map.x * 6;
			EXPECT_NEAR(u, std::round(u), 1e-4f) << var.first;
		}
	}
}

TEST(PlanarGroups, OnlySelectedFacesAreGroupedAndTheSelectionSurvivesAsOne) {
	// Two separate rectangles; only the second is selected (tag2 3).
	MeshPtr m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 0, 1), Vec(0, 0, 1), Vec(0, 5, 0), Vec(2, 5, 0), Vec(2, 5, 1),
	                  Vec(0, 5, 1)},
	                 {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Map.Init(0.3f, 0.4f);
	m->Faces[2].tag2 = m->Faces[3].tag2 = 3;
	m->PlanarMapping();
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(m->Vertices[i].Map.x, 0.3f) << "unselected";
		EXPECT_EQ(m->Vertices[i].Map.y, 0.4f) << "unselected";
	}
	for (int v = 4; v < 8; v++) ExpectMap(m.get(), v, (v == 4 || v == 7) ? 1.0f : 0.0f, v < 6 ? 1.0f : 0.0f, "sel");
	EXPECT_EQ(m->Faces[0].tag2, 0);
	EXPECT_EQ(m->Faces[1].tag2, 0);
	EXPECT_EQ(m->Faces[2].tag2, 1);
	EXPECT_EQ(m->Faces[3].tag2, 1);
	for (int i = 0; i < m->nVertices; i++) EXPECT_EQ(m->Vertices[i].tag2, 0);
}

TEST(PlanarGroups, ConcaveOutlineIsAnchoredAtAConvexCorner) {
	// An L-shaped plate whose first outline edge, 3->4, lies in the notch: vertex 1 is on its outer side, so it
	// is rejected (accepted, it would give U = (0, 0, -1)). The next edge, 4->5, is on the hull: A = 4, B = 5,
	// U = (1, 0, 0), V = N x U = (0, 0, -1), origin B = (0, 0, 2), extents 2 and 2; then v is mirrored.
	MeshPtr p = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 0, 1), Vec(1, 0, 1), Vec(1, 0, 2), Vec(0, 0, 2)},
	                 {{3, 4, 0}, {4, 5, 0}, {0, 1, 2}, {0, 2, 3}});
	p->PlanarMapping();
	for (int i = 0; i < p->nVertices; i++) {
		const CVector& q = p->Vertices[i].Stok;
		EXPECT_NEAR(p->Vertices[i].Map.x, q.x / 2, 1e-5f) << i;
		EXPECT_NEAR(p->Vertices[i].Map.y, 1 - (2 - q.z) / 2, 1e-5f) << i;
	}
}
