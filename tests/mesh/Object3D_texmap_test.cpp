// Texture-coordinate transforms: the face selection, round trips, the rectangle forms and the point query.
#include <gtest/gtest.h>

#include <cmath>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// Two unit squares side by side (x 0..2), faces 0-1 on the left square and 2-3 on the right one, sharing the
// vertices 1 and 4; Map = (x / 2 + 0.1, y + 0.2) with a fixed irregular offset per vertex.
MeshPtr Strip() {
	auto m = Make({Vec(0, 0, 1), Vec(1, 0, 1), Vec(2, 0, 1), Vec(0, 1, 1), Vec(1, 1, 1), Vec(2, 1, 1)},
	              {{0, 4, 1}, {0, 3, 4}, {1, 5, 2}, {1, 4, 5}});
	const float mu[6] = {0.1f, 0.35f, 0.6f, 0.15f, 0.4f, 0.55f};
	const float mv[6] = {0.2f, 0.25f, 0.3f, 0.7f, 0.8f, 0.9f};
	for (int v = 0; v < 6; v++) {
		m->Vertices[v].Map.Init(mu[v], mv[v]);
		m->Vertices[v].Calc = m->Vertices[v].Stok;
	}
	return m;
}

} // namespace

TEST(TexMap, RoundTripsRestoreCoordinates) {
	using Op = void (CObject3D::*)();
	struct Case {
		const char* name;
		Op first, second;
	} cases[] = {{"invert x twice", &CObject3D::InvertXMap, &CObject3D::InvertXMap},
	             {"invert y twice", &CObject3D::InvertYMap, &CObject3D::InvertYMap},
	             {"left then right", &CObject3D::RotateLeftMap, &CObject3D::RotateRightMap},
	             {"right then left", &CObject3D::RotateRightMap, &CObject3D::RotateLeftMap},
	             {"L left then right", &CObject3D::RotateLeftMapL, &CObject3D::RotateRightMapL}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto m = Strip();
		auto ref = Strip();
		((*m).*(c.first))();
		// the first step really moves something
		EXPECT_FALSE(m->Vertices[0].Map.x == ref->Vertices[0].Map.x && m->Vertices[0].Map.y == ref->Vertices[0].Map.y);
		((*m).*(c.second))();
		for (int v = 0; v < 6; v++) {
			EXPECT_NEAR(m->Vertices[v].Map.x, ref->Vertices[v].Map.x, 1e-6f) << v;
			EXPECT_NEAR(m->Vertices[v].Map.y, ref->Vertices[v].Map.y, 1e-6f) << v;
		}
	}
}

TEST(TexMap, UnitSquareFormulas) {
	auto m = Strip();
	m->RotateLeftMap(); // (v, 1 - u)
	EXPECT_NEAR(m->Vertices[2].Map.x, 0.3f, 1e-6f);
	EXPECT_NEAR(m->Vertices[2].Map.y, 0.4f, 1e-6f);
	m->RotateRightMap();
	m->RotateRightMap(); // net one right turn of the original (0.6, 0.3): (1 - v, u)
	EXPECT_NEAR(m->Vertices[2].Map.x, 0.7f, 1e-6f);
	EXPECT_NEAR(m->Vertices[2].Map.y, 0.6f, 1e-6f);
	m->MappingScale(2.0f, -1.0f);
	EXPECT_NEAR(m->Vertices[2].Map.x, 1.4f, 1e-6f);
	EXPECT_NEAR(m->Vertices[2].Map.y, -0.6f, 1e-6f);
}

TEST(TexMap, SelectionByTag2) {
	// no tag2: every face selected with tag 1
	{
		auto m = Strip();
		m->InvertXMap();
		for (int f = 0; f < 4; f++) EXPECT_EQ(m->Faces[f].tag, 1);
		for (int v = 0; v < 6; v++) EXPECT_EQ(m->Vertices[v].tag, 1);
		EXPECT_NEAR(m->Vertices[0].Map.x, 0.9f, 1e-6f);
	}
	// a negative tag2 on the right square: only its vertices move, the shared ones included
	{
		auto m = Strip();
		m->Faces[2].tag2 = -2;
		m->Faces[3].tag2 = -2;
		m->InvertYMap();
		EXPECT_EQ(m->Faces[0].tag, 0);
		EXPECT_EQ(m->Faces[2].tag, -2);
		const bool moved[6] = {false, true, true, false, true, true};
		const float mv[6] = {0.2f, 0.25f, 0.3f, 0.7f, 0.8f, 0.9f};
		for (int v = 0; v < 6; v++) {
			EXPECT_EQ(m->Vertices[v].tag, moved[v] ? 1 : 0) << v;
			EXPECT_NEAR(m->Vertices[v].Map.y, moved[v] ? 1.0f - mv[v] : mv[v], 1e-6f) << v;
		}
	}
}

TEST(TexMap, RectangleForms) {
	// u of the selection 0.25..0.75: the mirror about umax moves it to 0..0.5
	{
		auto m = Strip();
		for (int v = 0; v < 6; v++) m->Vertices[v].Map.x = 0.25f + 0.1f * v;
		m->InvertXMapL();
		for (int v = 0; v < 6; v++) EXPECT_NEAR(m->Vertices[v].Map.x, 0.75f - (0.25f + 0.1f * v), 1e-6f) << v;
		EXPECT_NEAR(m->Vertices[5].Map.x, 0.0f, 1e-6f);
		m->InvertYMapL();
		EXPECT_NEAR(m->Vertices[5].Map.y, 0.0f, 1e-6f);
		EXPECT_NEAR(m->Vertices[0].Map.y, 0.7f, 1e-6f);
	}
	// a quarter turn keeps the rectangle: the corner (umin, vmin) goes to (umin, vmax)
	{
		auto m = Strip();
		const float u[6] = {1, 2, 3, 1, 2, 3}, v[6] = {5, 5, 5, 6, 6, 6};
		for (int k = 0; k < 6; k++) m->Vertices[k].Map.Init(u[k], v[k]);
		m->RotateLeftMapL();
		EXPECT_NEAR(m->Vertices[0].Map.x, 1.0f, 1e-6f);
		EXPECT_NEAR(m->Vertices[0].Map.y, 6.0f, 1e-6f);
		EXPECT_NEAR(m->Vertices[5].Map.x, 3.0f, 1e-6f); // (1, 1) -> (1, 0)
		EXPECT_NEAR(m->Vertices[5].Map.y, 5.0f, 1e-6f);
	}
	// angle 0: the centred copy scaled by 1/sqrt(2); 90 degrees: a turn within that copy
	{
		auto m = Strip();
		const float u[6] = {0, 1, 2, 0, 1, 2}, v[6] = {0, 0, 0, 4, 4, 4};
		for (int k = 0; k < 6; k++) m->Vertices[k].Map.Init(u[k], v[k]);
		m->RotateMapL(0.0f);
		for (int k = 0; k < 6; k++) {
			EXPECT_NEAR(m->Vertices[k].Map.x, 1.0f + (u[k] - 1.0f) * 0.70710677f, 1e-5f) << k;
			EXPECT_NEAR(m->Vertices[k].Map.y, 2.0f + (v[k] - 2.0f) * 0.70710677f, 1e-5f) << k;
		}
	}
	// a selection without width changes nothing
	{
		auto m = Strip();
		for (int k = 0; k < 6; k++) m->Vertices[k].Map.Init(0.5f, 0.1f * k);
		m->RotateMapL(30.0f);
		m->RotateLeftMapL();
		for (int k = 0; k < 6; k++) {
			EXPECT_EQ(m->Vertices[k].Map.x, 0.5f);
			EXPECT_FLOAT_EQ(m->Vertices[k].Map.y, 0.1f * k);
		}
	}
}

TEST(TexMap, ScaleEveryVertexWithoutTags) {
	auto m = Strip();
	m->Faces[0].tag2 = 3;
	for (int v = 0; v < 6; v++) m->Vertices[v].tag = 7;
	m->ScaleMappingCoordinate(0.1f, 0.1f);
	EXPECT_NEAR(m->Vertices[5].Map.x, 0.055f, 1e-6f);
	EXPECT_NEAR(m->Vertices[5].Map.y, 0.09f, 1e-6f);
	for (int v = 0; v < 6; v++) EXPECT_EQ(m->Vertices[v].tag, 7);
	EXPECT_EQ(m->Faces[0].tag, 0);
}

TEST(TexMap, PointQuery) {
	auto m = Strip();
	// corners give their own Map; the centroid the mean; a point off the plane its projection from the origin
	for (int k = 0; k < 3; k++) {
		CVector p = (&m->Faces[2].p0)[k]->Calc;
		const CVector2 t = m->CalculateMappingFromPointAndFace(2, p);
		EXPECT_NEAR(t.x, (&m->Faces[2].p0)[k]->Map.x, 1e-5f);
		EXPECT_NEAR(t.y, (&m->Faces[2].p0)[k]->Map.y, 1e-5f);
	}
	const CVertex *a = m->Faces[2].p0, *b = m->Faces[2].p1, *c = m->Faces[2].p2;
	CVector g = (a->Calc + b->Calc + c->Calc) * (1.0f / 3.0f);
	CVector2 t = m->CalculateMappingFromPointAndFace(2, g);
	EXPECT_NEAR(t.x, (a->Map.x + b->Map.x + c->Map.x) / 3, 1e-5f);
	EXPECT_NEAR(t.y, (a->Map.y + b->Map.y + c->Map.y) / 3, 1e-5f);
	CVector far = g * 2.5f;
	t = m->CalculateMappingFromPointAndFace(2, far);
	EXPECT_NEAR(t.x, (a->Map.x + b->Map.x + c->Map.x) / 3, 1e-5f);
	// a face through the origin has no weights: corner 0's Map
	auto o = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	for (int v = 0; v < 3; v++) o->Vertices[v].Calc = o->Vertices[v].Stok;
	o->Vertices[0].Map.Init(0.3f, 0.4f);
	CVector q = Vec(0.2f, 0.2f, 0);
	t = o->CalculateMappingFromPointAndFace(0, q);
	EXPECT_EQ(t.x, 0.3f);
	EXPECT_EQ(t.y, 0.4f);
}
