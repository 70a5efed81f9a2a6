// Ring builders: counts of every builder at a few sizes, the demonstration's inside sphere, seams, the random
// flare of the horn, and the particular layouts the builders promise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "ModelTestUtil.h"
#include "mesh/Object3D.h"

using namespace modeltest;
using meshtest::Vec;

namespace {

// The unnamed namespace keeps this helper local, so another test file can define the same name
// without a clash at link time.
MeshPtr Build(const std::function<void(CObject3D*)>& fn) {
	MeshPtr m(new CObject3D());
	fn(m.get());
	return m;
}

}	// namespace

TEST(RingBuilders, CountsAtSeveralSizes) {
	struct Row {
		const char* name;
		std::function<void(CObject3D*, int)> build;
		std::function<int(int)> nv, nf;
		// The smallest segment count for which the builder produces a mesh; it is run as the first
		// size of each row.
		int minN;
	};
	// The formulas follow the layouts. OpenSphere has n - 1 rings of n + 1 vertices plus two
	// poles, and Sphere shares the closing vertex, so its rings have n. Two fans of n faces and n
	// - 2 bands of 2n make 2n(n - 1). In Tore, 3 * n / 2 is an integer division that must come
	// first: n = 3 gives 4 * 3 = 12 vertices.
	const Row rows[] = {
		{"OpenSphere2", [](CObject3D* o, int n) { o->OpenSphere2(1, n, 0); }, [](int n) { return (n - 1) * (n + 1) + 2; },
			[](int n) { return 2 * n * (n - 1); }, 3},
		{"Sphere", [](CObject3D* o, int n) { o->Sphere(1, n); }, [](int n) { return (n - 1) * n + 2; },
			[](int n) { return 2 * n * (n - 1); }, 2},
		{"OpenSphere", [](CObject3D* o, int n) { o->OpenSphere(1, n); }, [](int n) { return (n - 1) * (n + 1) + 2; },
			[](int n) { return 2 * n * (n - 1); }, 2},
		{"OpenSphereTri", [](CObject3D* o, int n) { o->OpenSphereTri(1, n); },
			[](int n) { return (n - 1) * (n + 1) + 2; }, [](int n) { return 2 * n * (n - 1); }, 2},
		{"Cylindre3", [](CObject3D* o, int n) { o->Cylindre3(2, 1, 0.5f, n); }, [](int n) { return 2 * (n + 1); },
			[](int n) { return 2 * n; }, 1},
		{"CorDeChasse", [](CObject3D* o, int n) { o->CorDeChasse(2, 1, 2, n); }, [](int n) { return 4 * (n + 1); },
			[](int n) { return 6 * n; }, 1},
		{"Cylindre", [](CObject3D* o, int n) { o->Cylindre(2, 1, n); }, [](int n) { return 4 * n + 6; },
			[](int n) { return 4 * n; }, 1},
		{"Cylindre2", [](CObject3D* o, int n) { o->Cylindre2(2, 1, n); }, [](int n) { return 6 * n; },
			[](int n) { return 4 * n - 4; }, 2},
		{"Cylindre2pair", [](CObject3D* o, int n) { o->Cylindre2pair(2, 1, n); }, [](int n) { return 6 * n + 2; },
			[](int n) { return 4 * n; }, 1},
		{"Cone", [](CObject3D* o, int n) { o->Cone(2, 1, n); }, [](int n) { return 2 * n + 2; },
			[](int n) { return 2 * n; }, 1},
		{"Arrow", [](CObject3D* o, int n) { o->Arrow(2, 0.2f, n); }, [](int n) { return 4 * n + 1; },
			[](int n) { return 8 * n - 2; }, 2},
		{"Tore", [](CObject3D* o, int n) { o->Tore(2, 0.5f, n); }, [](int n) { return (3 * n / 2) * n; },
			[](int n) { return 2 * (3 * n / 2) * n; }, 2},
		{"Arc0", [](CObject3D* o, int n) { o->Arc0(2, 1, n); }, [](int n) { return 4 * n + 4; },
			[](int n) { return 8 * n + 4; }, 1},
		{"Arc", [](CObject3D* o, int n) { o->Arc(2, 1, n); }, [](int n) { return 8 * n + 16; },
			[](int n) { return 8 * n + 4; }, 1},
		{"Arc1", [](CObject3D* o, int n) { o->Arc1(2, 4, 1, n); }, [](int n) { return 8 * n + 16; },
			[](int n) { return 8 * n + 4; }, 1},
	};
	for (const Row& r : rows)
		for (int n : {r.minN, 3, 4, 7, 16, 33}) {
			if (n < r.minN) continue;
			MeshPtr m(new CObject3D());
			r.build(m.get(), n);
			EXPECT_EQ(m->nVertices, r.nv(n)) << r.name << " n=" << n;
			EXPECT_EQ(m->nFaces, r.nf(n)) << r.name << " n=" << n;
			EXPECT_TRUE(IndicesValid(m.get())) << r.name << " n=" << n;
			EXPECT_TRUE(AllFinite(m.get())) << r.name << " n=" << n;
			EXPECT_STREQ(m->Name, "OBJ");
		}
	// Bone takes no segment count, so it is checked outside the table.
	MeshPtr b = Build([](CObject3D* o) { o->Bone(1); });
	EXPECT_EQ(b->nVertices, 6);
	EXPECT_EQ(b->nFaces, 8);
}

TEST(RingBuilders, CountsBelowTheUsableRangeBuildNothing) {
	// The round shapes are called with one segment less than their minN above. Such a call must
	// leave the mesh empty and not half built.
	const std::function<void(CObject3D*)> cases[] = {
		[](CObject3D* o) { o->OpenSphere2(1, 2, 0); }, [](CObject3D* o) { o->Sphere(1, 1); },
		[](CObject3D* o) { o->Cylindre2(1, 1, 1); }, [](CObject3D* o) { o->Arrow(1, 1, 1); },
		[](CObject3D* o) { o->Grid(1, 1, 0); }, [](CObject3D* o) { o->Arc(1, 1, 0); }};
	for (const auto& c : cases) {
		MeshPtr m = Build(c);
		EXPECT_EQ(m->nVertices, 0);
		EXPECT_EQ(m->nFaces, 0);
	}
}

TEST(RingBuilders, InsideSphereOfTheDemonstration) {
	MeshPtr s = Build([](CObject3D* o) { o->OpenSphere2(500, 32, 0); });
	ASSERT_EQ(s->nVertices, 1025);
	ASSERT_EQ(s->nFaces, 1984);
	// The first ring, 33 vertices after the two poles, collapses onto the -z pole. The last one
	// starts at 2 + 30 * 33 = 992 and collapses onto +z. The v coordinate runs from 0 to 1 between
	// them.
	for (int i = 2; i <= 34; i++) {
		EXPECT_VEC_NEAR(s->Vertices[i].Stok, Vec(0, 0, -500), 1e-3);
		EXPECT_NEAR(s->Vertices[i].Map.y, 0.0f, 1e-6) << i;
	}
	for (int i = 992; i <= 1024; i++) {
		EXPECT_VEC_NEAR(s->Vertices[i].Stok, Vec(0, 0, 500), 1e-3);
		EXPECT_NEAR(s->Vertices[i].Map.y, 1.0f, 1e-6) << i;
	}
	// ring 8 (vertices 266..298) lies on the equator: odd vertices are turned a quarter segment forward
	const int ring = 2 + 15 * 33;
	// Ring 15 is the middle one of 0 to 30, and starts at vertex 497. Its even vertices sit at
	// whole segments, so vertex 2 is at 2 * 2π/32.
	const float a0 = std::atan2(s->Vertices[ring + 2].Stok.y, s->Vertices[ring + 2].Stok.x);
	const float a1 = std::atan2(s->Vertices[ring + 1].Stok.y, s->Vertices[ring + 1].Stok.x);
	EXPECT_NEAR(a0, 2 * 6.2831855f / 32, 1e-5);
	EXPECT_NEAR(a1, 6.2831855f / 32 + 3.1415927f / 64, 1e-5);
	// Only the position is turned; u stays at the regular 1/32.
	EXPECT_NEAR(s->Vertices[ring + 1].Map.x, 1.0f / 32, 1e-7);
	// inward: every face with a real area faces the centre; the collapsed ones carry a zero normal, and the
	// faces with two corners on the +z ring (collapsed within rounding only) a normal of rounding noise
	int zero = 0;
	for (int f = 0; f < s->nFaces; f++) {
		const CVector n = s->Faces[f].Norm;
		const CFace& F = s->Faces[f];
		const CVector p = s->Vertices[F.i0].Stok;
		if (n.x == 0 && n.y == 0 && n.z == 0) zero++;
		const CVector c = meshtest::Cross(meshtest::Minus(s->Vertices[F.i2].Stok, p), meshtest::Minus(s->Vertices[F.i1].Stok, p));
		// The length of the cross product is twice the area. Slivers below this limit are skipped
		// because their normal has no reliable direction.
		if (meshtest::Length(c) < 1.0f) continue;
		EXPECT_LT(n.x * p.x + n.y * p.y + n.z * p.z, 0.0f) << f;
	}
	EXPECT_GE(zero, 64);	// at least the two pole fans
	// Vertex normals must be usable everywhere, even at the poles, where many of the adjoining
	// faces have none.
	for (int v = 0; v < s->nVertices; v++) {
		const CVector n = s->Vertices[v].Norm, p = s->Vertices[v].Stok;
		EXPECT_LT(n.x * p.x + n.y * p.y + n.z * p.z, 0.0f) << v;
	}
	EXPECT_EQ(s->Faces[0].Diffuse.r, 1.0f);
	EXPECT_EQ(s->Vertices[0].Diffuse.a, 1.0f);
}

TEST(RingBuilders, MirroredAndOddSphereSeams) {
	MeshPtr m = Build([](CObject3D* o) { o->OpenSphere2(3, 32, 1); });
	const int ring = 2 + 5 * 33;
	for (int j = 0; j <= 32; j++) {
		// With the last argument 1, u climbs by 1/16 to 1 at j = 16 and falls back to 0 at j = 32,
		// so both ends of the seam carry the same value.
		const float u = j <= 16 ? j * 0.0625f : 1.0f - (j - 16) * 0.0625f;
		EXPECT_NEAR(m->Vertices[ring + j].Map.x, u, 1e-6) << j;
	}
	// 33 segments: the closing vertex is odd and lies a quarter segment past the first
	MeshPtr o = Build([](CObject3D* x) { x->OpenSphere2(3, 33, 0); });
	const int r2 = 2 + 10 * 34;
	const CVector first = o->Vertices[r2].Stok, last = o->Vertices[r2 + 33].Stok;
	// The full turn drops out of atan2, leaving only the shift of the odd vertex: a quarter of
	// 2π/33 is π/66. With an even count the closing vertex would meet the first.
	const float angle = std::atan2(last.y, last.x) - std::atan2(first.y, first.x);
	EXPECT_NEAR(angle, 3.1415927f / 66, 1e-5);
}

TEST(RingBuilders, SmallSphereAndTubeSeams) {
	MeshPtr s = Build([](CObject3D* o) { o->Sphere(1, 2); });
	// Two segments give a single ring of two vertices on the equator plus the two poles, and two
	// fans of two faces.
	ASSERT_EQ(s->nVertices, 4);
	ASSERT_EQ(s->nFaces, 4);
	EXPECT_NEAR(s->Vertices[2].Stok.z, 0.0f, 1e-6);
	for (int f = 0; f < 4; f++) EXPECT_TRUE(s->Faces[f].i0 == 0 || s->Faces[f].i0 == 1);
	EXPECT_EQ(s->Vertices[0].Map.x, -1.5f);
	EXPECT_EQ(s->Vertices[1].Map.x, 2.5f);

	MeshPtr t = Build([](CObject3D* o) { o->Cylindre3(2, 1, 1, 6); });
	// Vertex 6 closes the ring of 6 segments at the position of vertex 0. Its own u goes back to
	// 0, so a face that needs u = 1 there has it in its corner coordinates.
	EXPECT_VEC_NEAR(t->Vertices[6].Stok, t->Vertices[0].Stok, 0);
	EXPECT_EQ(t->Vertices[6].Map.x, 0.0f);
	EXPECT_EQ(t->Vertices[6].Map.y, 0.0f);
	EXPECT_NEAR(t->Vertices[5].Map.x, 5.0f / 6, 1e-6);
	EXPECT_EQ(t->Faces[10].Map[1].x, 1.0f);	// corner coordinates still run to 1 on the last segment
	EXPECT_VEC_NEAR(t->Vertices[7].Stok, Vec(1, 0, -1), 1e-6);

	MeshPtr v = Build([](CObject3D* o) { o->Cylindre3void(2, 1, 1, 6); });
	EXPECT_EQ(v->Faces[0].p0, nullptr);	// left to the caller: no pointers, no normals
	EXPECT_EQ(v->Faces[0].Norm.x, 0.0f);
	EXPECT_EQ(v->Faces[0].Norm.y, 0.0f);
	EXPECT_EQ(v->Faces[0].Norm.z, 0.0f);
}

TEST(RingBuilders, HornFlareDrawsThreeRandomRadiiOnlyWithThreeSegments) {
	std::srand(1234);
	// The declarators are evaluated from left to right, so d0, d1 and d2 are the first three
	// numbers of the sequence and after is the fourth. The same seed then replays them for the
	// builder.
	const int d0 = std::rand() % 15, d1 = std::rand() % 15, d2 = std::rand() % 15, after = std::rand();
	std::srand(1234);
	MeshPtr h = Build([](CObject3D* o) { o->CorDeChasse(4, 1, 2, 3); });
	const int draws[3] = {d0, d1, d2};
	for (int k = 0; k < 3; k++) {
		const CVector p = h->Vertices[12 + k].Stok;
		// Each ring has four vertices, so the fourth ring starts at 12. A draw of 14, the largest,
		// gives a radius of (1 + 0.4667) * 2 = 2.933.
		EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), (1 + draws[k] * 0.033333335f) * 2, 1e-5) << k;
		EXPECT_FLOAT_EQ(p.z, -2.0f);
	}
	EXPECT_NEAR(h->Vertices[12].Stok.y, 0.0f, 0);
	// Getting the fourth number here proves that the builder took exactly three.
	EXPECT_EQ(std::rand(), after);

	std::srand(99);
	const int next = std::rand();
	std::srand(99);
	MeshPtr four = Build([](CObject3D* o) { o->CorDeChassevoid(4, 1, 2, 4); });
	// With four segments nothing is drawn: the first number after seeding is still to come, and
	// the flare has the fixed radius 1.5 * 2 = 3.
	EXPECT_EQ(std::rand(), next);
	for (int k = 0; k < 4; k++) {
		const CVector p = four->Vertices[15 + k].Stok;
		EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), 3.0f, 1e-5);
	}
	// Vertex 5 starts the second ring, whose radius blends the two given ones: 0.3 * 2 + 0.7 * 1 =
	// 1.3, at z = -0.4.
	EXPECT_VEC_NEAR(four->Vertices[5].Stok, Vec(0.3f * 2 + 0.7f * 1, 0, -0.100000024f * 4), 1e-6);
	EXPECT_NEAR(four->Vertices[10].Map.y, 0.8f, 0);
}

TEST(RingBuilders, CylindersConeArrowAndTorusLayouts) {
	MeshPtr c2 = Build([](CObject3D* o) { o->Cylindre2(2, 1, 2); });
	EXPECT_EQ(c2->nVertices, 12);
	// The 4n - 4 faces are 2n for the side and n - 2 for each end. At n = 2 the ends have none,
	// which leaves 4.
	EXPECT_EQ(c2->nFaces, 4);

	MeshPtr pair = Build([](CObject3D* o) { o->Cylindre2pair(2, 1, 4); });
	// (0, 0) of side vertex 2 mirrored both ways
	EXPECT_EQ(pair->Vertices[2].Map.x, 1.0f);
	EXPECT_EQ(pair->Vertices[2].Map.y, 1.0f);
	EXPECT_EQ(pair->Faces[0].tag, 1);

	MeshPtr cone = Build([](CObject3D* o) { o->Cone(2, 1, 8); });
	// The side faces come first and the base takes the last eight. The base looks toward +y,
	// opposite the tip at y = -1.
	for (int f = 8; f < 16; f++) EXPECT_VEC_NEAR(cone->Faces[f].Norm, Vec(0, 1, 0), 1e-6);
	EXPECT_VEC_NEAR(cone->Vertices[0].Stok, Vec(0, -1, 0), 0);

	MeshPtr a2 = Build([](CObject3D* o) { o->Arrow(2, 0.2f, 2); });
	EXPECT_EQ(a2->nVertices, 9);
	EXPECT_EQ(a2->nFaces, 14);
	MeshPtr a3 = Build([](CObject3D* o) { o->Arrow(2, 0.2f, 3); });
	ASSERT_EQ(a3->nFaces, 22);
	// The last face closes the tail. With three segments that end is a single triangle over ring
	// 0, which starts at vertex 1, and ring 3 starts at 1 + 3 * 3 = 10.
	EXPECT_EQ(a3->Faces[21].i0, 1);
	EXPECT_EQ(a3->Faces[21].i1, 2);
	EXPECT_EQ(a3->Faces[21].i2, 3);
	EXPECT_VEC_NEAR(a3->Faces[21].Norm, Vec(0, 0, -1), 1e-6);
	EXPECT_EQ(a3->Vertices[1].Map.y, 1.0f);	// vertex 0 of ring 0
	EXPECT_EQ(a3->Vertices[10].Map.x, 1.0f);	// vertex 0 of ring 3
	EXPECT_EQ(a3->Vertices[11].Diffuse.r, 0.75f);

	MeshPtr t = Build([](CObject3D* o) { o->Tore(2, 0.5f, 4); });
	EXPECT_EQ(t->nVertices, 24);
	EXPECT_EQ(t->nFaces, 48);
	// Vertex 0 is the outermost point, at 2 + 0.5 along x.
	EXPECT_VEC_NEAR(t->Vertices[0].Stok, Vec(2.5f, 0, 0), 1e-6);
	// inward: the normal at the outermost vertex points back toward the tube's centre line
	EXPECT_VEC_NEAR(t->Vertices[0].Norm, Vec(-1, 0, 0), 1e-5);
}
