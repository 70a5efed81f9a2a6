// Grouped vertex buffers: the roads, the group keys and their emission order, tag levels, light-map
// placement, the mapping sign, the key-field bounds, and the strip walker.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"

namespace {

// A strip of n triangles over a row of quads: vertex 2k on top, 2k+1 below, faces in strip order.
void MakeStrip(CObject3D& m, int n) {
	// A strip of n triangles needs n + 2 vertices: two to start and one more for each face.
	m.Init(n + 2, n);
	for (int i = 0; i < n + 2; i++) {
		CVertex& v = m.Vertices[i];
		v.Stok.Init(float(i / 2), float(i & 1), 0.0f);
		// The calculated position is 100 or more away from the rest position, so a test can tell
		// which of the two was copied.
		v.Calc.Init(100.0f + i, 0.0f, 0.0f);
		v.Norm.Init(0, 0, 1);
		v.Map = CVector2{0.1f * i, 0.5f};
		v.Map2 = CVector2{0.25f * (i & 3), 0.5f * (i & 1)};
		v.Diffuse.Init(0.5f, 0.25f, 0.125f, 0.75f);
	}
	for (int f = 0; f < n; f++) {
		// Odd faces swap their first two corners, which keeps the winding the same along the
		// strip: (0,1,2), (2,1,3), (2,3,4).
		if (f & 1)
			m.Faces[f].Init(f + 1, f, f + 2);
		else
			m.Faces[f].Init(f, f + 1, f + 2);
		// One texture for all faces, so the mesh falls into one group unless a test changes a key
		// field.
		m.Faces[f].nT = 1;
	}
	m.SetFaces();
}

// Each test gets its own renderer, so the light-map list starts empty and GroupKeyErrors belongs
// to that test. The buffer returned by CreateMultiGroupFrom is owned by the caller, hence the
// release and the delete in TearDown. SIZE_LIGHTMAPS is a global and is put back for the tests
// that follow.
struct Grouped : ::testing::Test {
	std::unique_ptr<C3DAPIBASE> api = std::make_unique<C3DAPIBASE>();
	CObject3D mesh;
	CVertexBuffer* vb = nullptr;

	void TearDown() override {
		if (vb) {
			vb->Release();
			delete vb;
		}
		mesh.Free();
		SIZE_LIGHTMAPS = 16;
	}
	// Copies the linked list from its head, so an index in the result is the place in the emission
	// order.
	std::vector<CIndicesSE> Groups() {
		std::vector<CIndicesSE> out;
		for (CElement<CIndicesSE>* e = vb->Groups.First; e; e = e->next) out.push_back(e->value);
		return out;
	}
	std::vector<int> Indices() { return std::vector<int>(vb->IndexMemory, vb->IndexMemory + vb->nIndices); }
	// The place in the list is the number by which a face names a light map: the first one added
	// is 0, the next is 1.
	CLightmap* AddLightmap(int page, int x, int y, int cellX, int cellY, int cells) {
		CLightmap* lm = api->LightmapList->InsertLast();
		lm->page = page, lm->x = x, lm->y = y, lm->cellX = cellX, lm->cellY = cellY;
		lm->cells[0] = lm->cells[1] = cells;
		return lm;
	}
};

TEST_F(Grouped, NoFacesNoBuffer) {
	// Vertices without faces still give no buffer, and vb stays null, so TearDown has nothing to
	// release.
	mesh.Init(3, 0);
	EXPECT_EQ(api->CreateMultiGroupFrom(&mesh, 0x87), nullptr);
	EXPECT_EQ(api->CreateMultiGroupFrom(nullptr, 0x87), nullptr);
}

TEST_F(Grouped, UniformMeshVertexForVertexIsOneGroup) {
	MakeStrip(mesh, 6);
	for (int f = 0; f < 6; f++) mesh.Faces[f].sel = 0;
	vb = api->CreateMultiGroupFrom(&mesh, 0x800000 | 0x87);
	ASSERT_NE(vb, nullptr);
	// The bit 0x800000 belongs to the request and does not appear in the flags of the buffer.
	EXPECT_EQ(vb->Flags, 0x87u);
	EXPECT_EQ(vb->nVertices, 8);
	const auto g = Groups();
	ASSERT_EQ(g.size(), 1u);
	EXPECT_EQ(g[0].firstIndex, 0);
	// The end is exclusive: 6 faces x 3 corners = 18. The highest vertex is 7, and one more is 8,
	// the vertex count.
	EXPECT_EQ(g[0].endIndex, 18);
	EXPECT_EQ(g[0].minVertex, 0);
	EXPECT_EQ(g[0].maxVertex, 8);
	EXPECT_EQ(g[0].texture, 1);
	EXPECT_EQ(g[0].selector, -1);
	EXPECT_EQ(vb->DrawSwitch, 1);
	EXPECT_EQ(vb->DrawOption, 1) << "the single group keeps the initial draw option";
}

TEST_F(Grouped, KeysAreEmittedInTheMapsListOrder) {
	// keys 5, 5, 3, 4, 4: consecutive equal keys share a list; the map orders them 4, 5, 3
	MakeStrip(mesh, 5);
	// Equal neighbours are collected together, so five faces give three groups. The order 4, 5, 3
	// is neither the order of the faces nor that of the keys, and this test pins it.
	const int textures[5] = {5, 5, 3, 4, 4};
	for (int f = 0; f < 5; f++) mesh.Faces[f].nT = int16_t(textures[f]);
	vb = api->CreateMultiGroupFrom(&mesh, 0x800000 | 0x87);
	ASSERT_NE(vb, nullptr);
	const auto g = Groups();
	ASSERT_EQ(g.size(), 3u);
	EXPECT_EQ(g[0].texture, 4);
	EXPECT_EQ(g[1].texture, 5);
	EXPECT_EQ(g[2].texture, 3);
	// faces 3 and 4, then 0 and 1, then 2, each keeping its corner order
	EXPECT_EQ(Indices(), (std::vector<int>{4, 3, 5, 4, 5, 6, 0, 1, 2, 2, 1, 3, 2, 3, 4}));
	// First index, end index, lowest and highest vertex of each group. Texture 4 uses vertices 3
	// to 6, giving 2 and 7; texture 5 uses 0 to 3, where the lower bound stays at 0; texture 3
	// uses 2 to 4, giving 1 and 5.
	const int ranges[3][4] = {{0, 6, 2, 7}, {6, 12, 0, 4}, {12, 15, 1, 5}};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(g[i].firstIndex, ranges[i][0]) << i;
		EXPECT_EQ(g[i].endIndex, ranges[i][1]) << i;
		EXPECT_EQ(g[i].minVertex, ranges[i][2]) << "lowest vertex minus one, not below 0: " << i;
		EXPECT_EQ(g[i].maxVertex, ranges[i][3]) << "highest vertex plus one, at most the count: " << i;
		EXPECT_EQ(g[i].level, 0);
	}
	EXPECT_EQ(vb->DrawOption, 0) << "no face is blended";
}

TEST_F(Grouped, TagLevelsSplitSharedVertices) {
	MakeStrip(mesh, 2); // faces (0,1,2) and (2,1,3) share vertices 1 and 2
	mesh.Faces[0].tag = 0;
	mesh.Faces[1].tag = 2;
	vb = api->CreateMultiGroupFrom(&mesh, 0x2000 | 0x87);
	ASSERT_NE(vb, nullptr);
	ASSERT_EQ(vb->nVertices, 6) << "vertices 1 and 2 are used by two levels";
	// Work1 holds, for each vertex of the buffer, the mesh vertex it was copied from.
	const int32_t* origin = static_cast<const int32_t*>(vb->Work1);
	ASSERT_NE(origin, nullptr);
	// The copies come level by level: three for face 0, then three for face 1. Mesh vertices 1 and
	// 2 therefore become buffer vertices 1 and 2 for level 0, and 3 and 4 for level 2.
	EXPECT_EQ(std::vector<int>(origin, origin + 6), (std::vector<int>{0, 1, 2, 1, 2, 3}));
	const auto g = Groups();
	ASSERT_EQ(g.size(), 2u);
	EXPECT_EQ(g[0].level, 0);
	EXPECT_EQ(g[1].level, 2);
	// Face 1 was (2,1,3) in the mesh and is (4,3,5) with the copies of its own level, still in its
	// corner order.
	EXPECT_EQ(Indices(), (std::vector<int>{0, 1, 2, 4, 3, 5}));
	// Buffer vertex 5 is mesh vertex 3, whose alpha is 0.75.
	EXPECT_EQ(vb->Colors[4 * 5 + 3], 0.75f) << "the tag-level roads keep the vertex colour";
	for (int i = 0; i < 4; i++) EXPECT_LE(mesh.Vertices[i].tag, 1);
}

TEST_F(Grouped, LightmapPlacementAndPages) {
	SIZE_LIGHTMAPS = 16; // with pages of 128: blocks of 1/8, cells of 1/32
	AddLightmap(2, 0, 0, 0, 0, 4);
	CLightmap* second = AddLightmap(5, 1, 2, 1, 3, 2);
	// The array is indexed by light-map number, in the same order as the list.
	CLightmap* records[2] = {api->LightmapList->GetFirst(), second};
	MakeStrip(mesh, 3);
	// Light map 1, the second one, on page 5.
	mesh.Faces[0].nL = 1;
	mesh.Faces[1].nL = 2;  // past the list: the first light map
	mesh.Faces[2].nL = -4; // never an index: the first light map too
	vb = api->CreateMultiGroupFrom(&mesh, 0x800000 | 0x200 | 0x2 | 0x4 | 0x1, records);
	ASSERT_NE(vb, nullptr);
	ASSERT_NE(vb->TexCoo2, nullptr);
	// vertex 0 is only in face 0: s = 2/32, offset (1/32 + 1/8, 3/32 + 2/8)
	const CVector2 m0 = mesh.Vertices[0].Map2;
	// Map2 of vertex 0 is (0, 0), so what remains is the offset: 1/32 + 1/8 = 0.15625 across and
	// 3/32 + 2/8 = 0.34375 down.
	EXPECT_FLOAT_EQ(vb->TexCoo2[0], m0.x * 0.0625f + 0.15625f);
	EXPECT_FLOAT_EQ(vb->TexCoo2[1], m0.y * 0.0625f + 0.34375f);
	// vertex 4 is only in face 2: the first light map spans its whole block at the page origin
	const CVector2 m4 = mesh.Vertices[4].Map2;
	EXPECT_FLOAT_EQ(vb->TexCoo2[8], m4.x * 0.125f);
	EXPECT_FLOAT_EQ(vb->TexCoo2[9], m4.y * 0.125f);
	const auto g = Groups();
	// The page is part of the key: face 0 is alone on page 5, and faces 1 and 2, which both fell
	// back to the first light map, share page 2 with 6 indices.
	ASSERT_EQ(g.size(), 2u);
	EXPECT_EQ(g[0].lightmapPage, 5);
	EXPECT_EQ(g[1].lightmapPage, 2);
	EXPECT_EQ(g[1].endIndex - g[1].firstIndex, 6);
	EXPECT_EQ(vb->Colors[0], 1.0f) << "with records the colours are white";
	// A light-map number out of range is replaced before the key is built and does not count as a
	// key error.
	EXPECT_EQ(api->GroupKeyErrors, 0);
}

TEST_F(Grouped, NoLightmapsToPlaceIn) {
	MakeStrip(mesh, 2);
	vb = api->CreateMultiGroupFrom(&mesh, 0x800000 | 0x200 | 0x2 | 0x4 | 0x1);
	ASSERT_NE(vb, nullptr);
	// The second coordinates are allocated all the same and hold zeros for the four vertices.
	for (int i = 0; i < 8; i++) EXPECT_EQ(vb->TexCoo2[i], 0.0f);
	EXPECT_EQ(Groups().size(), 1u);
}

TEST_F(Grouped, MappingSignPerFace) {
	mesh.Init(9, 3);
	// Three corners for each face and none shared, so the sign of one face cannot overwrite that
	// of another.
	const float maps[9][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 1}, {1, 0}, {0, 0}, {1, 1}, {2, 2}};
	for (int i = 0; i < 9; i++) mesh.Vertices[i].Map = CVector2{maps[i][0], maps[i][1]};
	for (int f = 0; f < 3; f++) mesh.Faces[f].Init(3 * f, 3 * f + 1, 3 * f + 2);
	mesh.SetFaces();
	vb = api->CreateMultiGroupFrom(&mesh, 0x800000 | 0x40000 | 0x40 | 0x4 | 0x1);
	ASSERT_NE(vb, nullptr);
	ASSERT_NE(vb->TexCoo4, nullptr);
	// The sign is that of the area in mapping space. Face 0 gives 1 x 1 - 0 x 0 = 1, face 1 gives
	// 0 x 0 - 1 x 1 = -1. Face 2 gives 1 x 2 - 1 x 2 = 0, and zero counts as negative.
	const float expected[3] = {1.0f, -1.0f, -1.0f}; // counter-clockwise, clockwise, degenerate
	for (int f = 0; f < 3; f++)
		for (int k = 0; k < 3; k++) {
			EXPECT_EQ(vb->TexCoo4[2 * (3 * f + k)], expected[f]) << "face " << f;
			EXPECT_EQ(vb->TexCoo4[2 * (3 * f + k) + 1], 1.0f);
		}
}

TEST_F(Grouped, SecondLightmapWithoutSignWritesOnlyColourPositionAndCoordinates) {
	MakeStrip(mesh, 2);
	AddLightmap(1, 0, 0, 0, 0, 4);
	vb = api->CreateMultiGroupFrom(&mesh, 0x400 | 0x2000 | 0x100 | 0x8 | 0x4 | 0x2 | 0x1);
	ASSERT_NE(vb, nullptr);
	const int32_t* origin = static_cast<const int32_t*>(vb->Work1);
	for (int i = 0; i < vb->nVertices; i++) {
		EXPECT_EQ(origin[i], 0) << "no origin is recorded";
		EXPECT_EQ(vb->Normals[3 * i + 2], 0.0f) << "no normal";
		// White with full alpha, not the 0.75 of the mesh.
		EXPECT_EQ(vb->Colors[4 * i + 3], 1.0f);
	}
	// The x of vertex 3, which is 3 / 2 = 1 at rest; the calculated position would give 103.
	EXPECT_EQ(vb->Vertices[3 * 3], 1.0f) << "rest position, not the calculated one";
	EXPECT_FLOAT_EQ(vb->TexCoo[2 * 3], 0.3f);
	EXPECT_EQ(Groups()[0].lightmapPage2, 1);
}

TEST_F(Grouped, KeyFieldsOutOfRangeAreClampedAndCounted) {
	MakeStrip(mesh, 4);
	mesh.Faces[0].nT = 2000; // would wrap to 976 in a 10-bit field
	mesh.Faces[1].sel = 7;
	mesh.Faces[2].tag = 9;  // tag levels stop at 7
	mesh.Faces[3].tag = -3; // and start at 0
	vb = api->CreateMultiGroupFrom(&mesh, 0x87);
	ASSERT_NE(vb, nullptr);
	// Four fields are out of range, but the count is 2, so being limited to the range does not
	// always mean being counted.
	EXPECT_EQ(api->GroupKeyErrors, 2);
	bool big = false, level7 = false;
	for (const CIndicesSE& g : Groups()) {
		EXPECT_GE(g.level, 0);
		EXPECT_LE(g.level, 7);
		EXPECT_NE(g.texture, 976);
		big |= g.texture == 1023;
		level7 |= g.level == 7;
		EXPECT_LE(g.blend, 3);
	}
	EXPECT_TRUE(big);
	EXPECT_TRUE(level7);
	EXPECT_EQ(vb->DrawOption, 1) << "the blended face";
}

TEST_F(Grouped, StripWalkerFollowsAlternatingEdges) {
	MakeStrip(mesh, 6);
	mesh.SetF012();
	// The tag marks the visited faces for the walker, so it has to be 0 before a walk.
	for (int f = 0; f < 6; f++) mesh.Faces[f].tag = 0;
	// A strip of n faces writes n + 2 indices, here 8, so the buffer needs that room.
	std::vector<int> out(mesh.nFaces + 2, -1);
	EXPECT_EQ(GetListIndexGroupStrip(&mesh, out.data(), 0), 8);
	EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
	for (int f = 0; f < 6; f++) EXPECT_EQ(mesh.Faces[f].tag, 1);
	EXPECT_EQ(GetListIndexGroupStrip(&mesh, out.data(), 0), 0) << "a visited start face";

	// a face turned the other way breaks the strip there
	CObject3D broken;
	MakeStrip(broken, 4);
	// Face 2 would be (2,3,4) in an unbroken strip. With the corners swapped the walk ends after
	// faces 0 and 1, which is 2 + 2 = 4 indices.
	broken.Faces[2].Init(3, 2, 4);
	broken.SetFaces();
	broken.SetF012();
	for (int f = 0; f < 4; f++) broken.Faces[f].tag = 0;
	std::vector<int> out2(6, -1);
	EXPECT_EQ(GetListIndexGroupStrip(&broken, out2.data(), 0), 4);
	// A local mesh that TearDown does not know of.
	broken.Free();
}

} // namespace
