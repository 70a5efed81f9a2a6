// Stairs and tunnels: counts and the worked vertex positions and coordinates, closed solids (admesh) with the
// promised orientation and volume, the box profiles, the degenerate detail 0 and the name rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "ModelTestUtil.h"

using namespace meshtest;
using namespace modeltest;

namespace {

MeshPtr Build(const std::function<void(CObject3D*)>& f) {
	MeshPtr m(new CObject3D());
	f(m.get());
	return m;
}

void ExpectPos(const CObject3D* m, int v, float x, float y, float z, float eps = 1e-5f) {
	EXPECT_NEAR(m->Vertices[v].Stok.x, x, eps) << "vertex " << v;
	EXPECT_NEAR(m->Vertices[v].Stok.y, y, eps) << "vertex " << v;
	EXPECT_NEAR(m->Vertices[v].Stok.z, z, eps) << "vertex " << v;
}

// Area of the polygon through the vault points of a half circle of radius r sampled at m points.
double VaultArea(double r, int m) {
	return m < 2 ? 0 : 0.5 * r * r * (m - 1) * std::sin(M_PI / (m - 1));
}

} // namespace

TEST(Stairs, StraightFlightCountsAndPositions) {
	MeshPtr m = Build([](CObject3D* o) { o->Escalier(3, 0.2f, 1, 2, 3, 0, 0); });
	ASSERT_EQ(m->nVertices, 68);
	ASSERT_EQ(m->nFaces, 36);
	ExpectPos(m.get(), 22, 2, 1.9f, -0.5f);
	ExpectPos(m.get(), 44, 3, 2.9f, -0.5f);
	ExpectPos(m.get(), 0, 0, -0.1f, 0.5f); // A_0[L_0]
	ExpectPos(m.get(), 1, 0, 0.1f, 0.5f);  // A_0[T_0]
	// back face at boundary 3 from L_3 to T_2
	ExpectPos(m.get(), 64, 3, 2.9f, 0.5f);
	ExpectPos(m.get(), 65, 3, 2.1f, 0.5f);
	EXPECT_EQ(m->Vertices[0].Map.y, 1.0f);
	EXPECT_EQ(m->Vertices[9].Map.x, 1.0f);
	EXPECT_STREQ(m->Name, "OBJ");
	EXPECT_TRUE(IndicesValid(m.get()));
	EXPECT_TRUE(AllFinite(m.get()));
}

TEST(Stairs, WindingFlightCornersTurnAboutY) {
	MeshPtr m = Build([](CObject3D* o) { o->Escalier(0, 0.2f, 1, 2, 4, 2, 30); });
	ExpectPos(m.get(), 0, 0, -0.1f, 2.5f);         // A_0 on the outer radius
	ExpectPos(m.get(), 6, 0.75f, 0.1f, 1.299038f); // B_1 at 30 degrees on the inner radius
	MeshPtr n = Build([](CObject3D* o) { o->Escalier2(0, 0.2f, 1, 2, 4, 2, 30); });
	ExpectPos(n.get(), 6, 0.75f, 0.1f, 1.299038f);
}

TEST(Stairs, StripLayoutCountsAndUnusedVertices) {
	MeshPtr m = Build([](CObject3D* o) { o->Escalier2(3, 0.2f, 1, 2, 3, 0, 0); });
	ASSERT_EQ(m->nVertices, 64);
	ASSERT_EQ(m->nFaces, 36);
	std::vector<int> used(64, 0);
	for (int i = 0; i < m->nFaces; i++)
		for (int v : {m->Faces[i].i0, m->Faces[i].i1, m->Faces[i].i2}) used[static_cast<size_t>(v)] = 1;
	std::set<int> unused;
	for (int v = 0; v < 64; v++)
		if (!used[static_cast<size_t>(v)]) unused.insert(v);
	EXPECT_EQ(unused, (std::set<int>{26, 27, 31, 32, 46, 47, 51, 52}));
	// the strips keep v along the flight and change it across the last step only
	EXPECT_EQ(m->Vertices[14].Map.y, 0.0f);
	EXPECT_EQ(m->Vertices[20].Map.y, 0.0f); // step 1 underside far end
	EXPECT_EQ(m->Vertices[40].Map.y, 1.0f); // last step underside far end
	EXPECT_EQ(m->Vertices[54].Map.y, 0.0f); // last step outer side far end, the other value
	ExpectPos(m.get(), 40, 3, 2.9f, -0.5f);
}

TEST(Stairs, ClosedSolidsFacingOutwardWhenTheFlightRisesTowardUp) {
	// thickness 2 > step height 1 keeps every tread above the underside: cross-section area run (t - h/2)
	struct Case {
		const char* name;
		std::function<void(CObject3D*)> build;
		double volume;
	};
	const Case cases[] = {
	    {"Escalier up", [](CObject3D* o) { o->Escalier(3, -2, 1, -2, 3, 0, 0); }, 3 * 1.5},
	    {"Escalier down", [](CObject3D* o) { o->Escalier(3, 2, 1, 2, 3, 0, 0); }, -3 * 1.5},
	    {"Escalier2 up", [](CObject3D* o) { o->Escalier2(3, -2, 1, -2, 3, 0, 0); }, 3 * 1.5},
	    {"Escalier2 down", [](CObject3D* o) { o->Escalier2(4, 2, 0.5f, 3, 4, 0, 0); }, -4 * 1.5 * 0.5},
	    {"winding", [](CObject3D* o) { o->Escalier(0, -2, 1, -3, 4, 3, 20); }, 0},
	};
	for (const Case& c : cases) {
		MeshPtr m = Build(c.build);
		if (c.volume != 0)
			EXPECT_NEAR(SignedVolume(m.get()), c.volume, 1e-4) << c.name;
		else
			EXPECT_GT(SignedVolume(m.get()), 0) << c.name;
		const AdmeshVerdict a = Admesh(m.get(), "stairs");
		ASSERT_TRUE(a.ran) << a.text;
		EXPECT_EQ(a.disconnected, 0) << c.name << "\n" << a.text;
		EXPECT_EQ(a.parts, 1) << c.name << "\n" << a.text;
		EXPECT_EQ(a.reversed, SignedVolume(m.get()) < 0 ? m->nFaces : 0) << c.name << "\n" << a.text;
	}
}

TEST(Stairs, FewerThanTwoStepsBuildNothing) {
	MeshPtr m = Build([](CObject3D* o) { o->Escalier(3, 1, 1, 1, 1, 0, 0); });
	EXPECT_EQ(m->nVertices, 0);
	EXPECT_EQ(m->nFaces, 0);
	MeshPtr n = Build([](CObject3D* o) { o->Escalier2(3, 1, 1, 1, -4, 0, 0); });
	EXPECT_EQ(n->nFaces, 0);
}

TEST(Tunnel, ProfileValuesOfTheWorkedExample) {
	MeshPtr m = Build([](CObject3D* o) { o->Tunnel(2, 3, 4, 2); });
	ASSERT_EQ(m->nVertices, 36);
	ASSERT_EQ(m->nFaces, 20);
	ExpectPos(m.get(), 0, 1, 1.5f, -2);
	ExpectPos(m.get(), 1, 1, -0.3f, -2);
	ExpectPos(m.get(), 2, 0.5f, -1.1660254f, -2);
	ExpectPos(m.get(), 3, -0.5f, -1.1660254f, -2);
	ExpectPos(m.get(), 4, -1, -0.3f, -2);
	ExpectPos(m.get(), 5, -1, 1.5f, -2);
	ExpectPos(m.get(), 6, 1, 1.5f, 2);
	EXPECT_NEAR(m->Vertices[0].Map.x, 1.0f, 1e-6f);
	EXPECT_NEAR(m->Vertices[0].Map.y, 3.4f / 3, 1e-5f);
	// the end faces come first with their corner coordinates; then quads from vertex 12 on
	EXPECT_EQ(m->Faces[0].i0, 0);
	EXPECT_EQ(m->Faces[0].i1, 1);
	EXPECT_EQ(m->Faces[0].i2, 4);
	EXPECT_EQ(m->Faces[1].Map[2].x, 0.0f);
	EXPECT_EQ(m->Faces[1].Map[2].y, 1.0f);
	EXPECT_EQ(m->Faces[2].i0, 11);
	EXPECT_EQ(m->Faces[8].i0, 15);
	EXPECT_STREQ(m->Name, "OBJ");
}

TEST(Tunnel, ClosedBlocksSeenFromInside) {
	struct Case {
		const char* name;
		std::function<void(CObject3D*)> build;
		int vault; // points of the vault
	};
	const Case cases[] = {
	    {"Tunnel 2", [](CObject3D* o) { o->Tunnel(2, 3, 4, 2); }, 4},
	    {"Tunnel 5", [](CObject3D* o) { o->Tunnel(2, 3, 4, 5); }, 10},
	    {"Tunnel 1 (box)", [](CObject3D* o) { o->Tunnel(2, 3, 4, 1); }, 2},
	    {"Tunnel2 3 (box)", [](CObject3D* o) { o->Tunnel2(2, 3, 4, 3); }, 2},
	    {"Tunnel2 8", [](CObject3D* o) { o->Tunnel2(2, 3, 4, 8); }, 7},
	};
	// walls from the floor at 1.5 up to the springing line at -0.3, 2 wide, 4 long
	for (const Case& c : cases) {
		MeshPtr m = Build(c.build);
		const double volume = (2 * 1.8 + VaultArea(1, c.vault)) * 4;
		EXPECT_NEAR(SignedVolume(m.get()), -volume, 1e-4) << c.name;
		const AdmeshVerdict a = Admesh(m.get(), "tunnel");
		ASSERT_TRUE(a.ran) << a.text;
		EXPECT_EQ(a.disconnected, 0) << c.name << "\n" << a.text;
		EXPECT_EQ(a.parts, 1) << c.name << "\n" << a.text;
		// every face points into the block: admesh turns all of them
		EXPECT_EQ(a.reversed, m->nFaces - a.degenerate) << c.name << "\n" << a.text;
	}
	MeshPtr t2 = Build([](CObject3D* o) { o->Tunnel2(2, 3, 4, 6); });
	EXPECT_EQ(t2->nVertices, 42);
	EXPECT_EQ(t2->nFaces, 24);
}

TEST(Tunnel, DetailZeroAndTheNameRule) {
	MeshPtr m = Build([](CObject3D* o) { o->Tunnel(2, 3, 4, 0); });
	ASSERT_EQ(m->nVertices, 12);
	ASSERT_EQ(m->nFaces, 4);
	// two coincident floor quads
	for (int v = 4; v < 12; v++) EXPECT_EQ(m->Vertices[v].Stok.y, 1.5f);
	MeshPtr n(new CObject3D());
	std::strcpy(n->Name, "vault");
	n->Tunnel2(2, 3, 4, 4);
	EXPECT_STREQ(n->Name, "vault");
	EXPECT_EQ(n->nFaces, 16);
	n->Free();
	n->Tunnel2(2, 3, 4, 2); // the angle step would divide by zero: nothing is built
	EXPECT_EQ(n->nFaces, 0);
	EXPECT_STREQ(n->Name, "vault");
}
