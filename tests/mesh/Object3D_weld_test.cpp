// Welding family: tolerances, weld groups, selection, collapsed faces, the search window, and the relatives
// Dedouble2, Regroupe2 and Minimal.
#include <cstring>
#include <functional>
#include <string>

#include "MeshTestUtil.h"
#include "base/Tolerances.h"

using namespace meshtest;

namespace {

// Two triangles sharing the edge (1,0,0)-(0,0,1), each holding its own copies of that edge's corners; the copy
// of (1,0,0) in the second face is moved by dx along x.
MeshPtr SplitPair(float dx) {
	return Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1), Vec(0, 0, 1), Vec(1 + dx, 0, 0), Vec(1, 0, 1)},
	            {{0, 1, 2}, {3, 4, 5}});
}

struct Tolerances {
	Tolerances() { SetNormalTolerances(); }
	~Tolerances() { SetNormalTolerances(); }
};

} // namespace

TEST(Weld, DistanceTolerancesAtDefaultPrecision) {
	Tolerances t;
	const struct {
		float dx;
		int vertices;
	} cases[] = {{0.0f, 4}, {0.003f, 4}, {0.004f, 5}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.dx);
		auto m = SplitPair(c.dx);
		MeshPtr w(m->ConvertLinear(1));
		EXPECT_EQ(w->nVertices, c.vertices);
		ASSERT_EQ(w->nFaces, 2);
		if (c.vertices == 4) {
			// The two faces now share the corners of their common edge.
			EXPECT_EQ(w->Faces[1].i0, w->Faces[0].i2);
			EXPECT_EQ(w->Faces[1].i1, w->Faces[0].i1);
		}
		EXPECT_EQ(w->Faces[0].p0, &w->Vertices[w->Faces[0].i0]);
		// Normals are computed on the result.
		EXPECT_NEAR(std::fabs(w->Faces[0].Norm.y), 1.0f, 1e-6f);
	}
}

TEST(Weld, GroupsAndTextureCoordinatesKeepCopiesApart) {
	Tolerances t;
	{
		auto m = SplitPair(0);
		m->Faces[0].tag = 1;
		m->Faces[1].tag = 2;
		MeshPtr w(m->ConvertLinear(1));
		EXPECT_EQ(w->nVertices, 6);
	}
	{
		auto m = SplitPair(0);
		m->Faces[0].tag = 1;
		m->Faces[1].tag = 2;
		MeshPtr w(m->ConvertLinearSimple(1));
		EXPECT_EQ(w->nVertices, 4);
		EXPECT_EQ(w->Faces[0].Map[0].x, 0.0f);
	}
	{
		auto m = SplitPair(0);
		m->Vertices[3].Map2.x = 0.1f;
		m->Vertices[4].Map2.x = 0.1f;
		MeshPtr w(m->ConvertLinear(1));
		EXPECT_EQ(w->nVertices, 6);
	}
	{
		auto m = SplitPair(0);
		m->Vertices[3].Map2.x = 0.1f;
		m->Vertices[4].Map2.x = 0.1f;
		m->Vertices[3].Map.x = 0.3f; // b < 0 ignores texture coordinates altogether
		MeshPtr w(m->ConvertLinearFull(SMALLF, -1));
		EXPECT_EQ(w->nVertices, 4);
		EXPECT_FLOAT_EQ(m->Vertices[3].Map2.x, 0.1f);
	}
	{
		// b >= 0 clears the light-map coordinates of source and result.
		auto m = SplitPair(0);
		m->Vertices[2].Map2.x = 0.7f;
		MeshPtr w(m->ConvertLinearFull(SMALLF, 1));
		for (int i = 0; i < m->nVertices; i++) EXPECT_EQ(m->Vertices[i].Map2.x, 0.0f);
		for (int i = 0; i < w->nVertices; i++) EXPECT_EQ(w->Vertices[i].Map2.x, 0.0f);
	}
}

TEST(Weld, CollapsedFacesKeptOrDroppedByMember) {
	Tolerances t;
	using Member = std::function<CObject3D*(CObject3D*)>;
	const struct {
		const char* name;
		Member run;
		bool keeps;
	} members[] = {
	    {"ConvertLinear", [](CObject3D* m) { return m->ConvertLinear(1); }, false},
	    {"ConvertLinearNTLV", [](CObject3D* m) { return m->ConvertLinearNTLV(1); }, false},
	    {"ConvertLinearSimple", [](CObject3D* m) { return m->ConvertLinearSimple(1); }, false},
	    {"ConvertLinearSimple_m", [](CObject3D* m) { return m->ConvertLinearSimple_m(0.001f, 0.001f); }, false},
	    {"ConvertLinearFull", [](CObject3D* m) { return m->ConvertLinearFull(0.001f, 0.001f); }, true},
	    {"ConvertLinearFullNorm", [](CObject3D* m) { return m->ConvertLinearFullNorm(0.001f, 0.001f); }, true},
	    {"ConvertConnerie", [](CObject3D* m) { return ConvertConnerie(m); }, true},
	    {"Regroupe2", [](CObject3D* m) { return m->Regroupe2(); }, true},
	};
	for (const auto& mb : members) {
		SCOPED_TRACE(mb.name);
		// Face 1's corners 0 and 1 are distinct records at one position.
		auto m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1), Vec(3, 0, 0), Vec(3, 0, 0), Vec(3, 0, 1)},
		              {{0, 1, 2}, {3, 4, 5}});
		for (int i = 0; i < 6; i++) m->Vertices[i].Norm = Vec(0, 1, 0);
		MeshPtr w(mb.run(m.get()));
		ASSERT_TRUE(w);
		EXPECT_EQ(w->nVertices, 5);
		ASSERT_EQ(w->nFaces, mb.keeps ? 2 : 1);
		if (mb.keeps) {
			EXPECT_EQ(w->Faces[1].i0, w->Faces[1].i1);
		}
	}
}

TEST(Weld, OnlyTheWindowAfterReorderingIsSearched) {
	Tolerances t;
	// n vertices along x, 0.001 apart, each with texture coordinates of its own so that none merges; two pairs
	// share coordinates: (100, 120), 0.02 apart, and (n/2, n/2 + 1), 0.001 apart. ConvertLinear(100) accepts
	// squared distances below 1e-3, so both pairs pass the distance test.
	auto build = [](int n) {
		MeshPtr m(new CObject3D());
		m->Init(n, n - 2);
		for (int i = 0; i < n; i++) {
			m->Vertices[i].Stok = Vec(i * 0.001f, (i % 2) * 0.0002f, 0);
			m->Vertices[i].Map.x = static_cast<float>(i);
		}
		m->Vertices[120].Map.x = 100;
		m->Vertices[n / 2 + 1].Map.x = static_cast<float>(n / 2);
		for (int i = 0; i + 2 < n; i++) m->Faces[i].Init(i, i + 1, i + 2);
		m->SetFaces();
		return m;
	};
	{
		// Below 256 vertices every earlier vertex is a candidate: both pairs merge.
		auto m = build(200);
		MeshPtr w(m->ConvertLinear(100));
		EXPECT_EQ(w->nVertices, 198);
	}
	{
		// 600 vertices over 0.6 give slices of one or two vertices: the window is 4 and only the close pair
		// merges; the pair 20 indices apart stays separate.
		auto m = build(600);
		MeshPtr w(m->ConvertLinear(100));
		EXPECT_EQ(w->nVertices, 599);
	}
}

TEST(Weld, SelectionByTaggedFaces) {
	Tolerances t;
	const struct {
		int taggedFace;
		int vertices;
	} cases[] = {{-1, 4}, {1, 4}, {0, 6}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.taggedFace);
		auto m = SplitPair(0);
		if (c.taggedFace >= 0) m->Faces[c.taggedFace].tag = 5;
		MeshPtr w(m->ConvertLinearFull(0.001f, 0.001f));
		EXPECT_EQ(w->nVertices, c.vertices);
		EXPECT_EQ(w->nFaces, 2);
	}
	CObject3D empty;
	EXPECT_EQ(empty.ConvertLinearFull(1, 1), nullptr);
}

TEST(Weld, NormalsMustAgreeForFullNorm) {
	Tolerances t;
	auto m = SplitPair(0);
	for (int i = 0; i < 6; i++) m->Vertices[i].Norm = Vec(0, 1, 0);
	// 60 degrees apart: dot 0.5.
	m->Vertices[4].Norm = Vec(std::sqrt(3.0f) / 2, 0.5f, 0);
	MeshPtr w(m->ConvertLinearFullNorm(0.001f, 0.001f));
	EXPECT_EQ(w->nVertices, 5);
}

TEST(Weld, MorphKeysFollowKeptVertices) {
	Tolerances t;
	auto m = SplitPair(0);
	m->nKeys = 1;
	m->Keys[0] = new CShortVertex[6]();
	for (int i = 0; i < 6; i++) m->Keys[0][i].Stok = m->Vertices[i].Stok;
	m->Keys[0][5].Stok = Vec(1, 0, 2); // the last corner is moved in the key
	const char names[] = "open\0";
	m->KeyNames = new char[sizeof(names)];
	std::memcpy(m->KeyNames, names, sizeof(names));
	MeshPtr w(m->ConvertLinearSimple(1));
	ASSERT_EQ(w->nKeys, 1);
	ASSERT_EQ(w->nVertices, 4);
	EXPECT_FLOAT_EQ(w->Keys[0][3].Stok.z, 2.0f);
	EXPECT_EQ(m->KeyNames, nullptr);
	EXPECT_STREQ(w->KeyNames, "open");
	// The rest shape is key 0's.
	EXPECT_FLOAT_EQ(w->Vertices[3].Stok.z, 2.0f);
}

TEST(Weld, RelativesDedoubleRegroupeMinimal) {
	Tolerances t;
	auto tri = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1)}, {{0, 1, 2}});
	MeshPtr d(tri->Dedouble2());
	EXPECT_EQ(d->nVertices, 6);
	ASSERT_EQ(d->nFaces, 2);
	EXPECT_EQ(d->Faces[1].i0, 3);
	EXPECT_EQ(d->Faces[1].i1, 5);
	EXPECT_EQ(d->Faces[1].i2, 4);
	EXPECT_NEAR(d->Faces[0].Norm.y, -d->Faces[1].Norm.y, 1e-6f);

	// Scale 999 at the default tolerance: both points fall into cell (0, 0, 0); 0.0011 does not.
	auto g = Make({Vec(0.0005f, 0, 0), Vec(-0.0005f, 0, 0), Vec(0.0011f, 0, 0), Vec(0, 0, 1)},
	              {{0, 1, 3}, {0, 2, 3}, {0, 1, 1}});
	MeshPtr r(g->Regroupe2());
	EXPECT_EQ(r->nVertices, 3);
	ASSERT_EQ(r->nFaces, 2);
	EXPECT_EQ(r->Faces[0].tag2, 0);
	EXPECT_EQ(r->Faces[1].tag2, 1);

	auto u = Make({Vec(9, 9, 9), Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 0, 1)}, {{1, 2, 3}});
	u->Modified = 0;
	u->Minimal();
	EXPECT_EQ(u->nVertices, 3);
	EXPECT_EQ(u->Faces[0].i0, 0);
	EXPECT_EQ(u->Faces[0].i2, 2);
	EXPECT_FLOAT_EQ(u->Faces[0].p1->Stok.x, 1.0f);
	EXPECT_EQ(u->Modified, 1);
}

TEST(Weld, NamesCopiedAsNamingDoes) {
	auto m = SplitPair(0);
	std::memset(m->Name, 'x', sizeof(m->Name));
	MeshPtr w(m->ConvertLinear(1));
	EXPECT_STREQ(w->Name, "OBJ");
	std::strcpy(m->Name, "door");
	MeshPtr w2(m->ConvertLinear(1));
	EXPECT_STREQ(w2->Name, "door");
}

TEST(Weld, ConnerieRefusesSourcesBeyondItsRoom) {
	auto g = Grid(230); // 53,361 vertices
	EXPECT_EQ(ConvertConnerie(g.get()), nullptr);
}

namespace {

// A triangle soup over a bumpy sheet: every face owns its three corners, whose copies lie within a few
// tolerances of each other (some inside, some just outside), with two face tags, texture coordinates that
// mostly agree and a few vertices far from the rest.
MeshPtr Soup(int side, uint32_t seed) {
	auto rnd = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		return static_cast<float>(seed >> 8) / 16777216.0f;
	};
	const int faces = 2 * side * side;
	MeshPtr m(new CObject3D());
	m->Init(3 * faces, faces);
	int v = 0, f = 0;
	for (int y = 0; y < side; y++)
		for (int x = 0; x < side; x++) {
			const int corner[2][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {1, 1}, {0, 1}}};
			for (int t = 0; t < 2; t++) {
				for (int k = 0; k < 3; k++) {
					const float gx = static_cast<float>(x + corner[t][k][0]),
					            gy = static_cast<float>(y + corner[t][k][1]);
					CVertex& c = m->Vertices[v];
					const float jitter = rnd() < 0.2f ? 0.004f * (rnd() - 0.5f) : 0.0f;
					const int bump = (static_cast<int>(gx) * static_cast<int>(gx) * 3 + static_cast<int>(gy) * 5) % 17;
					c.Stok = Vec(gx * 0.05f + jitter, 0.0005f * static_cast<float>(bump), gy * 0.05f);
					if (rnd() < 0.01f) c.Stok.y += 10.0f;
					c.Map.x = gx / static_cast<float>(side) + (rnd() < 0.05f ? 0.1f : 0.0f);
					c.Map.y = gy / static_cast<float>(side);
					c.Norm = Vec(0, 1, 0);
					if (rnd() < 0.05f) c.Norm = Vec(0, -1, 0);
					v++;
				}
				m->Faces[f].Init(v - 3, v - 2, v - 1);
				m->Faces[f].tag = (x * 7 + y * 3) % 11 == 0 ? 1 : 0;
				m->Faces[f].nL = (x / 4 + y / 4) % 3;
				f++;
			}
		}
	m->SetFaces();
	return m;
}

// FNV-1a over the result's topology: its vertex positions (copied bit for bit from the kept source vertices)
// and face corners. Normals are left out: they are computed, not chosen.
uint64_t Digest(const CObject3D* w) {
	uint64_t h = 1469598103934665603ull;
	auto mix = [&h](const void* p, size_t n) {
		const unsigned char* b = static_cast<const unsigned char*>(p);
		for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
	};
	if (!w) return 0;
	mix(&w->nVertices, sizeof(int));
	mix(&w->nFaces, sizeof(int));
	for (int i = 0; i < w->nVertices; i++) mix(&w->Vertices[i].Stok, sizeof(float) * 3);
	for (int i = 0; i < w->nFaces; i++) {
		const int c[3] = {w->Faces[i].i0, w->Faces[i].i1, w->Faces[i].i2};
		mix(c, sizeof c);
	}
	return h;
}

} // namespace

// The results of the welding members on soups of 300 to 19,200 vertices, kept as digests made with the plain
// scan of the search window: a faster search must pick the same representative for every vertex.
TEST(Weld, ResultsMatchTheDigestsOfTheWindowScan) {
	Tolerances t;
	const std::function<CObject3D*(CObject3D*)> members[] = {
	    [](CObject3D* m) { return m->ConvertLinear(1); },
	    [](CObject3D* m) { return m->ConvertLinear(40); },
	    [](CObject3D* m) { return m->ConvertLinearFull(0.001f, 0.01f); },
	    [](CObject3D* m) { return m->ConvertLinearFullNorm(0.002f, -1.0f); },
	    [](CObject3D* m) { return m->ConvertLinearNTLV(100); },
	    [](CObject3D* m) { return m->ConvertLinearSimple(150); },
	    [](CObject3D* m) { return m->ConvertLinearSimple_m(0.0015f, 0.05f); },
	    [](CObject3D* m) { return ConvertConnerie(m); },
	};
	const struct {
		int side;
		size_t member;
		uint64_t digest;
	} expected[] = {
	    {7, 0, 0xf710156bc3756955ull},  {7, 1, 0xf710156bc3756955ull},  {7, 2, 0x46762359f61e270cull},
	    {7, 3, 0xf8821c7d25d8fb98ull},  {7, 4, 0x59bf97c37cdbcfdcull},  {7, 5, 0x1a704a3845c8cb94ull},
	    {7, 6, 0xee3a348fe216783full},  {7, 7, 0xcd8e7f74554cd816ull},  {20, 0, 0x2e9732cbb12d0c92ull},
	    {20, 1, 0x2e9732cbb12d0c92ull}, {20, 2, 0x7b203f23bc4ea641ull}, {20, 3, 0xb842783cc5d393f7ull},
	    {20, 4, 0xb91b6918235de2b6ull}, {20, 5, 0x2abf5e044e55f2fdull}, {20, 6, 0x42dc9b9919a23a33ull},
	    {20, 7, 0x133468e79d7db2feull}, {40, 0, 0xf3a46bc35bc6abc3ull}, {40, 1, 0x545d35fbb57b94a4ull},
	    {40, 2, 0x82c4685a82b2723eull}, {40, 3, 0x2566962bbdef4334ull}, {40, 4, 0x4fa28f152bec351aull},
	    {40, 5, 0x065891080be11f60ull}, {40, 6, 0xecf9ff2be84b7cbcull}, {40, 7, 0x7f547c4214818a6cull},
	};
	for (const auto& e : expected) {
		SCOPED_TRACE("side " + std::to_string(e.side) + ", member " + std::to_string(e.member));
		// each size has a seed of its own
		auto m = Soup(e.side, e.side == 7 ? 1u : e.side == 20 ? 2u : 3u);
		MeshPtr w(members[e.member](m.get()));
		EXPECT_EQ(Digest(w.get()), e.digest);
	}
}
