// Selection copies and inversions.
#include <cmath>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// Two faces sharing the edge 1-2, with tags 0 and 1, textures 0 and 1, and one vertex (4) no face uses.
MeshPtr TwoFaces() {
	// The second triangle lists its corners as 1, 3, 2, so the shared edge runs 1-2 in one face
	// and 2-1 in the other. Both faces then have the same winding and the same normal.
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 1, 0), Vec(9, 9, 9)}, {{0, 1, 2}, {1, 3, 2}});
	naming(m->Name, "pair");
	m->Coo = Vec(1, 2, 3);
	m->Rot = Vec(4, 5, 6);
	m->Flags = 8;
	m->SceneIntA = 11;
	m->SceneIntB = 12;
	m->nPlanes = 2;
	m->Link = 5;
	m->Faces[1].tag = 1;
	m->Faces[1].nT = 1;
	m->Faces[1].tag2 = 3;
	m->Faces[1].nL = 7;
	m->Faces[1].Map[2].Init(0.5f, 0.25f);
	for (int v = 0; v < 5; v++) {
		m->Vertices[v].Map.Init(v * 0.1f, 0);
		// Offset by one so that vertex 0 also holds a non-zero value, and a field left at zero can
		// be told from a copied one.
		m->Vertices[v].Index[1] = static_cast<uint16_t>(v + 1);
	}
	m->nKeys = 1;
	m->Keys[0] = new CShortVertex[5]();
	// Each key position spells out its vertex number, so a key entry found in a copy can be traced
	// back to its source vertex.
	for (int v = 0; v < 5; v++) m->Keys[0][v].InitStok(v, v, v);
	m->KeyNames = new char[4]{'k', 'e', 'y', 0};
	m->CalculateNormals(-1);
	for (int v = 0; v < 5; v++) m->Vertices[v].tag2 = 100 + v; // after the normals, which use it as work space
	return m;
}

} // namespace

TEST(Select, DuplicateSelectedKeepsTheFacesOfOneTag) {
	MeshPtr m = TwoFaces();
	MeshPtr c(m->DuplicateSelected2(1));
	ASSERT_EQ(c->nFaces, 1);
	ASSERT_EQ(c->nVertices, 3);
	// Vertices 1, 2, 3 numbered in source order.
	EXPECT_VEC_NEAR(c->Vertices[0].Stok, Vec(1, 0, 0), 0);
	EXPECT_VEC_NEAR(c->Vertices[2].Stok, Vec(1, 1, 0), 0);
	// Source vertices 1, 2, 3 become 0, 1, 2 in the copy, so the corners (1, 3, 2) of the source
	// face turn into (0, 2, 1).
	EXPECT_EQ(c->Faces[0].i0, 0);
	EXPECT_EQ(c->Faces[0].i1, 2);
	EXPECT_EQ(c->Faces[0].i2, 1);
	// Corner pointers must be rebuilt along with the indices; one copied as is would still point
	// into the source mesh.
	EXPECT_EQ(c->Faces[0].p1, &c->Vertices[2]);
	EXPECT_EQ(c->Faces[0].tag2, 3);
	EXPECT_EQ(c->Faces[0].nL, 7);
	EXPECT_FLOAT_EQ(c->Faces[0].Map[2].x, 0.5f);
	EXPECT_EQ(c->Vertices[1].Index[1], 3);
	EXPECT_EQ(c->Vertices[1].tag2, 102);
	EXPECT_FLOAT_EQ(c->Vertices[2].Map.x, 0.3f);
	ASSERT_EQ(c->nKeys, 1);
	EXPECT_VEC_NEAR(c->Keys[0][2].Stok, Vec(3, 3, 3), 0);
	EXPECT_STREQ(c->KeyNames, "key");
	EXPECT_STREQ(c->Name, "pair");
	EXPECT_VEC_NEAR(c->Coo, Vec(1, 2, 3), 0);
	EXPECT_EQ(c->Flags, 8);
	EXPECT_EQ(c->SceneIntA, 11);
	EXPECT_EQ(c->SceneIntB, 12);
	EXPECT_EQ(c->nPlanes, 2);
	EXPECT_EQ(c->Link, 5);
	// The marks stay in the source.
	EXPECT_EQ(m->Vertices[0].tag, 0);
	// Vertex 3 belongs to the selected face alone and vertex 0 to the other face alone. The calls
	// below run on the same mesh with these marks already set and must not be misled by them.
	EXPECT_EQ(m->Vertices[3].tag, 1);

	MeshPtr n(m->DuplicateSelectedNot2(1));
	ASSERT_EQ(n->nFaces, 1);
	ASSERT_EQ(n->nVertices, 3); // vertex 4 is used by no face and never copied
	EXPECT_EQ(n->Faces[0].i2, 2);
	EXPECT_VEC_NEAR(n->Vertices[2].Stok, Vec(0, 1, 0), 0);

	// No face has tag 42. The copy is empty but keeps its key count, so nKeys above zero does not
	// imply any vertices.
	MeshPtr none(m->DuplicateSelected2(42));
	EXPECT_EQ(none->nFaces, 0);
	EXPECT_EQ(none->nVertices, 0);
	EXPECT_EQ(none->nKeys, 1);

	CObject3D byValue = m->DuplicateSelected(0);
	EXPECT_EQ(byValue.nFaces, 1);
	EXPECT_EQ(byValue.Faces[0].p0, &byValue.Vertices[0]);
	byValue.Free();
}

TEST(Select, DuplicateSelectedByTexture) {
	MeshPtr m =
	    Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 1, 0), Vec(2, 1, 0)}, {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}});
	m->Faces[2].nT = 1;
	// A non-zero value here gives the tag2 check in the loop below something to catch when face 1
	// is copied.
	m->Faces[1].tag2 = 9;
	m->Coo = Vec(5, 5, 5);
	m->Rot = Vec(1, 1, 1);
	naming(m->Name, "tex");
	// Faces 0 and 1 have texture 0 and use vertices 0 to 3; face 2 has texture 1 and uses 1, 4, 3.
	// Here -1 selects the same face as 1, -2 gives the same counts as 0, -3 takes all three faces,
	// and an unused texture gives an empty mesh.
	struct Case {
		int value;
		int faces, vertices;
	} cases[] = {{-1, 1, 3}, {0, 2, 4}, {1, 1, 3}, {-2, 2, 4}, {-3, 3, 5}, {5, 0, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.value);
		MeshPtr d(m->DuplicateSelected_nT2(c.value));
		EXPECT_EQ(d->nFaces, c.faces);
		EXPECT_EQ(d->nVertices, c.vertices);
		// The copy keeps the constructor's position, rotation, name and keys.
		EXPECT_VEC_NEAR(d->Coo, Vec(0, 0, 0), 0);
		EXPECT_VEC_NEAR(d->Rot, Vec(0, 0, 0), 0);
		EXPECT_EQ(d->Name[0], 0);
		EXPECT_EQ(d->nKeys, 0);
		for (int f = 0; f < d->nFaces; f++) EXPECT_EQ(d->Faces[f].tag2, 0); // not carried
	}
	MeshPtr one(m->DuplicateSelected_nT2(-1));
	EXPECT_EQ(one->Faces[0].nT, 1);
	EXPECT_VEC_NEAR(one->Faces[0].p1->Stok, Vec(2, 1, 0), 0);
}

TEST(Select, InverseAndInverseOrientation) {
	MeshPtr m = TwoFaces();
	m->Keys[0][1].InitNorm(0, 0, 1);
	MeshPtr inv(m->Inverse2());
	ASSERT_EQ(inv->nFaces, 2);
	// Turning a face inside out swaps its second and third corners, (0, 1, 2) to (0, 2, 1), and
	// negates the stored normals.
	EXPECT_EQ(inv->Faces[0].i0, 0);
	EXPECT_EQ(inv->Faces[0].i1, 2);
	EXPECT_EQ(inv->Faces[0].i2, 1);
	EXPECT_EQ(inv->Faces[0].p1, &inv->Vertices[2]);
	EXPECT_VEC_NEAR(inv->Faces[0].Norm, Vec(0, 0, 1), 1e-7);
	EXPECT_VEC_NEAR(inv->Vertices[0].Norm, Vec(0, 0, 1), 1e-7);
	EXPECT_FLOAT_EQ(inv->Faces[1].Map[2].x, 0.5f);          // corner coordinates stay in their slots
	EXPECT_VEC_NEAR(inv->Keys[0][1].Norm, Vec(0, 0, 1), 0); // key normals unchanged
	EXPECT_STREQ(inv->KeyNames, "key");
	EXPECT_EQ(inv->Flags, 8);
	// The inside-out copy's geometry agrees with its flipped normals.
	inv->CalculateNormals(-1);
	EXPECT_VEC_NEAR(inv->Faces[1].Norm, Vec(0, 0, 1), 1e-7);

	MeshPtr r(m->Duplicate2());
	// With 0 only the corners are swapped: face 1 goes from (1, 3, 2) to (1, 2, 3) while its
	// normal stays at (0, 0, -1). Without an argument the face and vertex normals are negated too.
	// The second call with 0 restores the corners, so the next one starts from the original state.
	r->InverseOrientation(0);
	EXPECT_EQ(r->Faces[1].i1, 2);
	EXPECT_EQ(r->Faces[1].i2, 3);
	EXPECT_EQ(r->Faces[1].p2, &r->Vertices[3]);
	EXPECT_VEC_NEAR(r->Faces[1].Norm, Vec(0, 0, -1), 1e-7);
	r->InverseOrientation(0);
	r->InverseOrientation();
	EXPECT_VEC_NEAR(r->Faces[1].Norm, Vec(0, 0, 1), 1e-7);
	EXPECT_VEC_NEAR(r->Vertices[2].Norm, Vec(0, 0, 1), 1e-7);
	r->InverseOrientation();
	for (int f = 0; f < 2; f++) {
		EXPECT_EQ(r->Faces[f].i1, m->Faces[f].i1);
		EXPECT_EQ(r->Faces[f].i2, m->Faces[f].i2);
		EXPECT_VEC_NEAR(r->Faces[f].Norm, m->Faces[f].Norm, 0);
	}
	for (int v = 0; v < 5; v++) EXPECT_VEC_NEAR(r->Vertices[v].Norm, m->Vertices[v].Norm, 0);
}

TEST(Select, NormalizePushesVerticesOntoTheSphere) {
	MeshPtr m = Cube24(1.0f);
	m->CalculateNormals(-1);
	// A vertex halfway to a corner, and one at the origin.
	MeshPtr extra = Make({Vec(0.5f, 0.5f, 0.5f), Vec(0, 0, 0), Vec(0.5f, 0, 0)}, {{0, 1, 2}});
	// The cube fills vertices 0 to 23, so the three added ones become 24, 25 and 26.
	m->Add(extra.get());
	naming(m->Name, "ball");
	// The sphere's radius is the distance of a cube corner (1, 1, 1) from the origin, the largest
	// in this mesh. Vertex 24 at (0.5, 0.5, 0.5) is half as far out and is scaled by 2 to land on
	// that corner.
	const float r = std::sqrt(3.0f);
	MeshPtr n(m->Normalize2());
	ASSERT_EQ(n->nVertices, 27);
	for (int v = 0; v < 24; v++) EXPECT_VEC_NEAR(n->Vertices[v].Stok, m->Vertices[v].Stok, 1e-6);
	EXPECT_VEC_NEAR(n->Vertices[24].Stok, Vec(1, 1, 1), 1e-6);
	EXPECT_VEC_NEAR(n->Vertices[25].Stok, Vec(0, 0, 0), 0); // no direction: stays at the origin
	EXPECT_VEC_NEAR(n->Vertices[26].Stok, Vec(r, 0, 0), 1e-6);
	EXPECT_VEC_NEAR(n->Vertices[3].Norm, m->Vertices[3].Norm, 0); // normals not recomputed
	EXPECT_EQ(n->Faces[5].p0, &n->Vertices[n->Faces[5].i0]);
	EXPECT_STREQ(n->Name, "ball");
	EXPECT_EQ(n->nKeys, 0);

	CObject3D e;
	MeshPtr ne(e.Normalize2());
	EXPECT_EQ(ne->nVertices, 0);
	CObject3D byValue = m->Normalize();
	EXPECT_EQ(byValue.nVertices, 27);
	byValue.Free();
	CObject3D iv = m->Inverse();
	EXPECT_EQ(iv.nFaces, m->nFaces);
	iv.Free();
}
