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
