// Spherical and cylindrical mappings: the azimuth table, the seam rule, the elevation, the selection and the
// choice of the cylinder axis.
#include <gtest/gtest.h>

#include <cmath>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// One face per point: corner 0 at the point, corners 1 and 2 on a second, fixed point (0, 0, 1) so that each
// face's u values are the point's and 0.
MeshPtr PointFaces(std::initializer_list<CVector> pts) {
	MeshPtr m(new CObject3D());
	const int n = static_cast<int>(pts.size());
	m->Init(n + 1, n);
	int i = 0;
	for (const CVector& p : pts) m->Vertices[i++].Stok = p;
	m->Vertices[n].Stok = Vec(0, 0, 1);
	for (int f = 0; f < n; f++) m->Faces[f].Init(f, n, n);
	m->SetFaces();
	return m;
}

} // namespace

TEST(Mapping, AzimuthTable) {
	struct Case {
		CVector p;
		float u;
	} cases[] = {{Vec(0, 0.3f, 2), 0.0f}, {Vec(0, -0.2f, -2), 0.5f}, {Vec(2, 0, 0), 0.25f},   {Vec(-2, 0.1f, 0), 0.75f},
	             {Vec(0, 1, 0), 0.75f},   {Vec(1, 0, 1), 0.125f},    {Vec(1, 0, -1), 0.375f}, {Vec(-1, 0, -1), 0.625f}};
	for (bool cyl : {false, true}) {
		for (const Case& c : cases) {
			auto m = PointFaces({c.p});
			if (cyl)
				m->CylindricalMapping();
			else
				m->SphericalMapping();
			// (-1, 0, 1) would be 0.875 and lifts the partner vertex at 0 to 1; these cases keep it below
			EXPECT_NEAR(m->Vertices[0].Map.x, c.u, 1e-6f) << c.p.x << " " << c.p.z << (cyl ? " cyl" : " sph");
		}
	}
}

TEST(Mapping, SeamAndLastWriter) {
	// corners at azimuth 0.95, 0.05, 0.10 (about y, radius 1) then 0.80, 0.05, 0.10
	auto at = [](float u) {
		const float t = u * 6.2831853f;
		return Vec(std::sin(t), 0, std::cos(t));
	};
	auto m = Make({at(0.95f), at(0.05f), at(0.10f), at(0.80f)}, {{0, 1, 2}, {3, 1, 2}});
	m->CylindricalMapping();
	// vertices 1 and 2 are shared: the later face, off the seam, wins
	EXPECT_NEAR(m->Vertices[0].Map.x, 0.95f, 1e-5f);
	EXPECT_NEAR(m->Vertices[1].Map.x, 0.05f, 1e-5f);
	EXPECT_NEAR(m->Vertices[2].Map.x, 0.10f, 1e-5f);
	EXPECT_NEAR(m->Vertices[3].Map.x, 0.80f, 1e-5f);
	// faces swapped: the seam face writes last
	auto s = Make({at(0.95f), at(0.05f), at(0.10f), at(0.80f)}, {{3, 1, 2}, {0, 1, 2}});
	s->SphericalMapping();
	EXPECT_NEAR(s->Vertices[1].Map.x, 1.05f, 1e-5f);
	EXPECT_NEAR(s->Vertices[2].Map.x, 1.10f, 1e-5f);
}

TEST(Mapping, ElevationAndRange) {
	auto m = Make({Vec(0, -3, 0.001f), Vec(0, 3, 0.001f), Vec(3, 0, 0), Vec(0, 1.5f, 0)}, {{0, 1, 2}, {2, 1, 3}});
	m->SphericalMapping();
	EXPECT_NEAR(m->Vertices[0].Map.y, 0.0f, 1e-3f);
	EXPECT_NEAR(m->Vertices[1].Map.y, 1.0f, 1e-3f);
	EXPECT_NEAR(m->Vertices[2].Map.y, 0.5f, 1e-6f);
	m->CylindricalMapping();
	const float want[4] = {0.0f, 1.0f, 0.5f, 0.75f};
	for (int v = 0; v < 4; v++) EXPECT_NEAR(m->Vertices[v].Map.y, want[v], 1e-6f) << v;
}

TEST(Mapping, SelectionOnlyWritesSelectedFacesAndClearsTags) {
	// face 1 selected; the v range still spans the unselected vertex at y = -10
	auto m = Make({Vec(1, -10, 0), Vec(1, 0, 0), Vec(0, 0, 1), Vec(-1, 10, 0), Vec(0, 5, -1)}, {{0, 1, 2}, {2, 3, 4}});
	m->Faces[1].tag2 = 4;
	for (int v = 0; v < 5; v++) {
		m->Vertices[v].Map.Init(9, 9);
		m->Vertices[v].tag = 3;
		m->Vertices[v].tag2 = 3;
	}
	m->CylindricalMapping();
	EXPECT_EQ(m->Vertices[0].Map.x, 9.0f);
	EXPECT_EQ(m->Vertices[1].Map.y, 9.0f);
	EXPECT_NEAR(m->Vertices[2].Map.y, 0.5f, 1e-6f);
	EXPECT_NEAR(m->Vertices[3].Map.y, 1.0f, 1e-6f);
	EXPECT_NEAR(m->Vertices[4].Map.y, 0.75f, 1e-6f);
	EXPECT_EQ(m->Faces[1].tag2, 4);
	for (int f = 0; f < 2; f++) EXPECT_EQ(m->Faces[f].tag, 0);
	for (int v = 0; v < 5; v++) EXPECT_EQ(m->Vertices[v].tag | m->Vertices[v].tag2, 0);
}

TEST(Mapping, OrthoAxisChoice) {
	struct Case {
		float ex, ey, ez;
		int axis;
	} cases[] = {{1, 5, 1, 1}, {1, 1, 5, 2}, {2, 2, 1, 0}, {3, 3, 3, 0}, {5, 1, 1, 0}};
	for (const Case& c : cases) {
		// a tetrahedron-like spread with those extents; the probe vertex sits at 3/4 along every axis
		auto m = Make({Vec(0, 0, 0), Vec(c.ex, 0, 0), Vec(0, c.ey, 0), Vec(0, 0, c.ez),
		               Vec(0.75f * c.ex, 0.75f * c.ey, 0.75f * c.ez)},
		              {{0, 1, 2}, {0, 3, 4}});
		m->CylindricalMappingOrtho();
		// v is the coordinate along the chosen axis over its range
		EXPECT_NEAR(m->Vertices[4].Map.y, 0.75f, 1e-6f) << c.axis;
		const int k = c.axis;
		const float* p1 = &m->Vertices[1].Stok.x;
		EXPECT_NEAR(m->Vertices[1].Map.y, p1[k] / (&c.ex)[k], 1e-6f) << k;
		const float* p3 = &m->Vertices[3].Stok.x;
		EXPECT_NEAR(m->Vertices[3].Map.y, p3[k] / (&c.ex)[k], 1e-6f) << k;
		// the probe's azimuth is taken from (p[k + 2], p[k + 1]) about that axis
		const float* q = &m->Vertices[4].Stok.x;
		float u = std::atan2(q[(k + 2) % 3], q[(k + 1) % 3]) / 6.2831853f;
		if (u < 0) u += 1.0f;
		EXPECT_NEAR(m->Vertices[4].Map.x, u, 1e-5f) << k;
	}
}
