// Light-map charts: the worked rectangle, a closed box, random planar polygons rebuilt from their records,
// skipped charts, the averaged variant on a curved strip, and the face reference resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "MeshTestUtil.h"
#include "mesh/LightmapSize.h"

using namespace meshtest;

namespace {

struct Records {
	CVector* r = nullptr;
	~Records() { delete[] r; }
};

void ExpectVec(const CVector& v, float x, float y, float z, float eps = 1e-5f) {
	EXPECT_NEAR(v.x, x, eps);
	EXPECT_NEAR(v.y, y, eps);
	EXPECT_NEAR(v.z, z, eps);
}

bool IsZero(const CVector& v) {
	return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

MeshPtr Rectangle() {
	auto m = Make({Vec(0, 0, 0), Vec(2, 0, 0), Vec(2, 0, 1), Vec(0, 0, 1)}, {{0, 1, 2}, {0, 2, 3}});
	m->Vertices[0].Map.Init(0.1f, 0.2f);
	m->Vertices[1].Map.Init(0.5f, 0.25f);
	m->Vertices[2].Map.Init(0.75f, 1.0f);
	return m;
}

} // namespace

TEST(Lightmap, RectangleRecordAndCoordinates) {
	for (bool avg : {false, true}) {
		SCOPED_TRACE(avg ? "averaged" : "flat");
		auto m = Rectangle();
		Records rec;
		rec.r = avg ? m->CalculateLightmapCoordinatesAvg(1) : m->CalculateLightmapCoordinates(1);
		EXPECT_EQ(m->Faces[0].tag, 1);
		EXPECT_EQ(m->Faces[1].tag, 1);
		const CVector* r = rec.r + 6;
		ExpectVec(r[0], 2, 0, 0);
		ExpectVec(r[1], 0, 0, 0);
		ExpectVec(r[2], 2, 0, 1);
		ExpectVec(r[3], 0, 1, 0);
		// corner A = 0, B = 1, C = 2: Map differences A - B and C - B
		ExpectVec(r[4], 0.1f - 0.5f, 0.2f - 0.25f, 0);
		ExpectVec(r[5], 0.75f - 0.5f, 1.0f - 0.25f, 0);
		for (int k = 0; k < 6; k++) {
			EXPECT_TRUE(IsZero(rec.r[k]));
			EXPECT_TRUE(IsZero(rec.r[12 + k]));
		}
		const float want[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
		for (int v = 0; v < 4; v++) {
			EXPECT_NEAR(m->Vertices[v].Map2.x, want[v][0], 1e-6f) << v;
			EXPECT_NEAR(m->Vertices[v].Map2.y, want[v][1], 1e-6f) << v;
		}
	}
}

TEST(Lightmap, InsetFollowsTileSize) {
	struct Case {
		int size;
		float lo, hi;
	} cases[] = {{16, 1.0f / 32, 31.0f / 32}, {8, 1.0f / 16, 15.0f / 16}};
	for (const Case& c : cases) {
		SetLightMapSize(c.size);
		auto m = Rectangle();
		Records rec;
		rec.r = m->CalculateLightmapCoordinates();
		// four-vector records: chart 1 at element 4
		ExpectVec(rec.r[4], 2, 0, 0);
		ExpectVec(rec.r[7], 0, 1, 0);
		const float want[4][2] = {{c.hi, c.lo}, {c.lo, c.lo}, {c.lo, c.hi}, {c.hi, c.hi}};
		for (int v = 0; v < 4; v++) {
			EXPECT_NEAR(m->Vertices[v].Map2.x, want[v][0], 1e-6f) << c.size << " " << v;
			EXPECT_NEAR(m->Vertices[v].Map2.y, want[v][1], 1e-6f) << c.size << " " << v;
		}
	}
	SetLightMapSize(16);
}

TEST(Lightmap, ClosedBoxGivesSixChartsInFaceOrder) {
	auto m = Cube24(0.5f);
	Records rec;
	rec.r = m->CalculateLightmapCoordinates(1);
	for (int f = 0; f < 12; f++) EXPECT_EQ(m->Faces[f].tag, f / 2 + 1) << f;
	for (int k = 0; k < 6; k++) {
		EXPECT_TRUE(IsZero(rec.r[k]));
		EXPECT_TRUE(IsZero(rec.r[7 * 6 + k]));
	}
	for (int g = 1; g <= 6; g++) {
		const CVector* r = rec.r + 6 * g;
		const CVector eu = r[1] - r[0], ev = r[2] - r[0];
		// a unit square in the side's own plane, with the side's normal
		EXPECT_NEAR(eu.Norme(), 1.0f, 1e-5f);
		EXPECT_NEAR(ev.Norme(), 1.0f, 1e-5f);
		EXPECT_NEAR(eu.dot(ev), 0.0f, 1e-5f);
		EXPECT_NEAR(r[3].Norme(), 1.0f, 1e-5f);
		EXPECT_NEAR(eu.dot(r[3]), 0.0f, 1e-5f);
		EXPECT_NEAR(r[0].dot(r[3]), 0.5f, 1e-5f); // outward normal, plane at distance 0.5
	}
	// the last chart processed keeps its marks
	for (int v = 0; v < 24; v++) EXPECT_EQ(m->Vertices[v].tag, v >= 20 ? 1 : 0) << v;
}

// Star-shaped polygons (some concave) fanned from an inner point, turned to a random orientation: every chart
// coordinate lies in [0, 1] and the record rebuilds every position.
TEST(Lightmap, RandomPlanarPolygonsRebuildFromRecord) {
	std::mt19937 rng(1234);
	std::uniform_real_distribution<float> u01(0.0f, 1.0f);
	for (int trial = 0; trial < 40; trial++) {
		// wedge angles of 1 to 2 parts of a full turn shared by n >= 4 wedges: each under 144 degrees, so the
		// fan has no flat or reflex wedge, while the rim itself may still be concave
		const int n = 4 + static_cast<int>(u01(rng) * 12);
		std::vector<float> ang(n);
		float total = 0.0f;
		for (float& a : ang) {
			a = total;
			total += 1.0f + u01(rng);
		}
		for (float& a : ang) a *= 6.2831853f / total;
		// random orthonormal frame
		CVector a = Vec(u01(rng) - 0.5f, u01(rng) - 0.5f, u01(rng) - 0.5f), b, c;
		a.Normalise();
		b.Base(a, 0);
		c.cross(a, b);
		const CVector off = Vec(u01(rng) * 10 - 5, u01(rng) * 10 - 5, u01(rng) * 10 - 5);
		MeshPtr m(new CObject3D());
		m->Init(n + 1, n);
		m->Vertices[0].Stok = off;
		for (int i = 0; i < n; i++) {
			const float r = 0.5f + 2.0f * u01(rng);
			m->Vertices[i + 1].Stok = off + b * (r * std::cos(ang[i])) + c * (r * std::sin(ang[i]));
		}
		const int nf = n;
		for (int i = 0; i < n; i++) m->Faces[i].Init(0, 1 + (i + 1) % n, 1 + i);
		m->SetFaces();
		Records rec;
		rec.r = m->CalculateLightmapCoordinates(1);
		int G = 0;
		for (int f = 0; f < nf; f++) G = std::max(G, m->Faces[f].tag);
		for (int f = 0; f < nf; f++) {
			SCOPED_TRACE(trial);
			const CVector* r = rec.r + 6 * m->Faces[f].tag;
			ASSERT_FALSE(IsZero(r[3])) << "chart skipped";
			for (const CVertex* v : {m->Faces[f].p0, m->Faces[f].p1, m->Faces[f].p2}) {
				EXPECT_GE(v->Map2.x, -1e-5f);
				EXPECT_LE(v->Map2.x, 1 + 1e-5f);
				EXPECT_GE(v->Map2.y, -1e-5f);
				EXPECT_LE(v->Map2.y, 1 + 1e-5f);
				const CVector p = r[0] + (r[1] - r[0]) * v->Map2.x + (r[2] - r[0]) * v->Map2.y;
				EXPECT_LT((p - v->Stok).Norme(), 1e-4f);
			}
		}
		EXPECT_EQ(G, 1) << trial;
	}
}

TEST(Lightmap, SkippedChartsKeepTheirCoordinates) {
	// A face with two equal corners leaves one outline edge; a face of three collinear points has a
	// rectangle without area. Both are numbered, neither gets a record or coordinates.
	auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(2, 0, 0), Vec(5, 5, 5), Vec(6, 5, 5)}, {{3, 4, 4}, {0, 1, 2}});
	for (int v = 0; v < 5; v++) m->Vertices[v].Map2.Init(7.0f, 8.0f);
	Records rec;
	rec.r = m->CalculateLightmapCoordinates(1);
	EXPECT_EQ(m->Faces[0].tag, 1);
	EXPECT_EQ(m->Faces[1].tag, 2);
	for (int k = 0; k < 6 * 4; k++) EXPECT_TRUE(IsZero(rec.r[k])) << k;
	for (int v = 0; v < 5; v++) {
		EXPECT_EQ(m->Vertices[v].Map2.x, 7.0f);
		EXPECT_EQ(m->Vertices[v].Map2.y, 8.0f);
	}

	CObject3D empty;
	Records none;
	none.r = empty.CalculateLightmapCoordinates(0);
	ASSERT_NE(none.r, nullptr);
	for (int k = 0; k < 8; k++) EXPECT_TRUE(IsZero(none.r[k]));
}

// A faceted half cylinder about z: the flat form gives one chart per facet (normals 22.5 degrees apart), the
// averaged form one chart for the whole strip, framed by world up.
TEST(Lightmap, AveragedChartsFollowGentleCurves) {
	const int seg = 8;
	MeshPtr m(new CObject3D());
	m->Init(2 * (seg + 1), 2 * seg);
	for (int i = 0; i <= seg; i++) {
		const float t = 3.14159265f * i / seg;
		m->Vertices[2 * i].Stok = Vec(std::cos(t), std::sin(t), 0);
		m->Vertices[2 * i + 1].Stok = Vec(std::cos(t), std::sin(t), 3);
	}
	for (int i = 0; i < seg; i++) {
		const int a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
		m->Faces[2 * i].Init(a, b, d);
		m->Faces[2 * i + 1].Init(a, d, c);
	}
	m->SetFaces();
	Records flat;
	flat.r = m->CalculateLightmapCoordinates(1);
	for (int f = 0; f < 2 * seg; f++) EXPECT_EQ(m->Faces[f].tag, f / 2 + 1) << f;
	Records avg;
	avg.r = m->CalculateLightmapCoordinatesAvg(1);
	for (int f = 0; f < 2 * seg; f++) EXPECT_EQ(m->Faces[f].tag, 1) << f;
	const CVector* r = avg.r + 6;
	CVector n = r[3];
	EXPECT_NEAR(n.Norme(), 1.0f, 1e-5f);
	CVector up;
	up.Base(n, 0);
	CVector eu = r[1] - r[0];
	eu.Normalise();
	EXPECT_NEAR(eu.dot(up), 1.0f, 1e-5f);
	// every vertex projects into the unit square
	for (int v = 0; v < m->nVertices; v++) {
		EXPECT_GE(m->Vertices[v].Map2.x, -1e-5f);
		EXPECT_LE(m->Vertices[v].Map2.x, 1 + 1e-5f);
		EXPECT_GE(m->Vertices[v].Map2.y, -1e-5f);
		EXPECT_LE(m->Vertices[v].Map2.y, 1 + 1e-5f);
	}
}

TEST(Lightmap, TextureReferences) {
	auto m = Rectangle();
	m->SetTexture(70000);
	m->SetTexture2(-3);
	for (int f = 0; f < 2; f++) {
		EXPECT_EQ(m->Faces[f].nT, 4464);
		EXPECT_EQ(m->Faces[f].nT2, -3);
		m->Faces[f].tag = 5;
		m->Faces[f].sel = 1;
		m->Faces[f].nL = 9;
		m->Faces[f].nL2 = 9;
		m->Faces[f].tag2 = 2;
	}
	m->Vertices[1].tag = 4;
	m->SetRefTexture();
	for (int f = 0; f < 2; f++) {
		const CFace& c = m->Faces[f];
		EXPECT_EQ(c.tag | c.nT | c.nT2 | c.sel | c.nL | c.nL2 | c.tag2, 0);
	}
	EXPECT_EQ(m->Vertices[1].tag, 0);
}
