// Projected shadows and shadow volumes of the render extensions: planar shadows (mapping, colours, mirrored
// positions, dropped faces, the summed area against the analytic shadow of a box), mesh-on-mesh and
// collision-mesh shadows (index groups, in-front tests, polygon offsets, dropped pieces, the light-mapped
// batch with its slot table and cached volumes), and the stencil shadow volumes (silhouettes of a shared-vertex
// box, the two wrapping draws, a sphere's shadow on a floor read back from the stencil buffer, and the
// face-edge form's passes), with GL calls counted through the dispatch table. A renderer of its own is started.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "mesh/Object3D.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "ExtensionTestUtil.h"
#include "GLTestContext.h"
#include "base/Tolerances.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"
#include "render/Lightmap.h"
#include "spatial/CollisionMesh.h"

using namespace glrec;

namespace {

C3DAPI* Api() {
	C3DAPI* r = ExtensionRenderer();
	if (!r) return nullptr;
	r->LargeBuffer3 = &r->LargeBuffers[2];
	r->SetParams(17, 66);
	r->SetAmbient(0.25f, 0.5f, 0.75f);
	return r;
}

// A square of two faces centred on c spanned by the half sides e1, e2, normal along e1 x e2, mapping
// (0.1 x, 0.1 z) of the position and second mapping of the corners (0, 0) .. (1, 1).
void AddSquare(CObject3D* m, int* vi, int* fi, const CVector& c, const CVector& e1, const CVector& e2, short tex) {
	CVector n = Cross(e1, e2);
	n.Normalise();
	const CVector p[4] = {c - e1 - e2, c + e1 - e2, c + e1 + e2, c - e1 + e2};
	const float l2[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	const int v = *vi;
	for (int k = 0; k < 4; k++) {
		m->Vertices[v + k].Stok = p[k];
		m->Vertices[v + k].Norm = n;
		m->Vertices[v + k].Map.Init(0.1f * p[k].x, 0.1f * p[k].z);
		m->Vertices[v + k].Map2.Init(l2[k][0], l2[k][1]);
	}
	m->Faces[*fi].Init(v, v + 2, v + 1);
	m->Faces[*fi + 1].Init(v, v + 3, v + 2);
	for (int f = *fi; f < *fi + 2; f++) {
		m->Faces[f].Norm = n;
		m->Faces[f].nT = tex;
	}
	*vi += 4;
	*fi += 2;
}

// Squares on planes y = const, normal -y (toward a light above, y being down).
CObject3D* Floors(const std::vector<std::pair<CVector, short>>& squares, float half) {
	CObject3D* m = new CObject3D;
	m->Init(4 * int(squares.size()), 2 * int(squares.size()));
	int v = 0, f = 0;
	for (const auto& s : squares) AddSquare(m, &v, &f, s.first, CVector{half, 0, 0}, CVector{0, 0, half}, s.second);
	m->SetFaces();
	return m;
}

// A small box caster (8 shared vertices) placed at c.
CObject3D* Box(const CVector& c, float side) {
	CObject3D* m = new CObject3D;
	m->Cube(side, side, side);
	m->Coo = c;
	return m;
}

// Area of the triangles of a buffer.
float Area(const CVertexBuffer& vb) {
	float a = 0.0f;
	for (int t = 0; t < vb.nIndicesDrawn / 3; t++) {
		const int* i = vb.IndexMemory + 3 * t;
		a += 0.5f *
		     Cross(BufferVertex(vb, i[1]) - BufferVertex(vb, i[0]), BufferVertex(vb, i[2]) - BufferVertex(vb, i[0]))
		         .Norme();
	}
	return a;
}

} // namespace

// [SECTION] Planar shadows

TEST(PlanarShadows, MappingFrameGivesHalfAndQuarterAtTheProjectedPoint) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	// one triangle straight under the light projects onto the plane y = 0 (a = 0, b = 1, c = 0, d = 0)
	r->Lights[0].position = CVector{1.0f, -4.0f, 1.0f};
	CObject3D m;
	m.Init(3, 1);
	const CVector O{0.0f, 0.0f, 0.0f};
	// the vertex at (1, -2, 1) lies on the ray from the light to O + (1, 0, 1)
	m.Vertices[0].Stok = CVector{1.0f, -2.0f, 1.0f};
	m.Vertices[1].Stok = CVector{1.5f, -2.0f, 1.0f};
	m.Vertices[2].Stok = CVector{1.0f, -2.0f, 1.5f};
	m.Faces[0].Init(0, 1, 2);
	m.Faces[0].Norm = CVector{0, 1, 0}; // away from the light above
	m.SetFaces();
	r->LightShadowsPlaneMapping(0, &m, 0, 1, 0, 0, O, O + CVector{2, 0, 0}, O + CVector{0, 0, 4}, 1.0f, 1.0f);
	CVertexBuffer& vb = *r->LargeBuffer3;
	ASSERT_EQ(vb.nIndicesDrawn, 3);
	EXPECT_NEAR(vb.TexCoo[0], 0.5f, 1e-5f);
	EXPECT_NEAR(vb.TexCoo[1], 0.25f, 1e-5f);
	EXPECT_NEAR(BufferVertex(vb, 0).x, 1.0f, 1e-5f);
	EXPECT_NEAR(BufferVertex(vb, 0).y, 0.0f, 1e-5f);
	EXPECT_FLOAT_EQ(vb.Colors[0], 0.25f);
	EXPECT_FLOAT_EQ(vb.Colors[2], 0.75f);
	EXPECT_EQ(vb.IndexMemory[1], 2); // reversed
	m.Free();
}

TEST(PlanarShadows, FlatShadowIsTranslucentBlackMirroredAndDropsUnprojectableFaces) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0.0f, -5.0f, 0.0f};
	CObject3D m;
	m.Init(6, 2);
	const CVector p[6] = {{0, -2, 0}, {1, -2, 0}, {0, -2, 1}, {3, -2, 3}, {4, -2, 3}, {3, -6, 4}};
	for (int i = 0; i < 6; i++) m.Vertices[i].Stok = p[i];
	m.Faces[0].Init(0, 1, 2);
	m.Faces[1].Init(3, 4, 5); // vertex 5 lies above the light: its ray never meets the plane y = 0
	for (int f = 0; f < 2; f++) m.Faces[f].Norm = CVector{0, 1, 0};
	m.SetFaces();
	ASSERT_TRUE(r->BEGIN());
	{
		Recording rec;
		r->LightShadowsPlaneFlat(0, &m, 0, 1, 0, 0);
		EXPECT_EQ(Recording::Count("draw"), 1);
	}
	CVertexBuffer& vb = r->LargeBuffers[0];
	EXPECT_EQ(vb.nIndicesDrawn, 3);
	EXPECT_EQ(vb.nVerticesDrawn, 6);
	EXPECT_EQ(m.Vertices[5].tag, 1);
	for (int i = 0; i < 3; i++) {
		// y mirrored: the point on y = 0 stays 0; x and z scaled by 5 / 3 from the light's foot
		EXPECT_NEAR(BufferVertex(vb, i).x, p[i].x * 5.0f / 3.0f, 1e-5f);
		EXPECT_NEAR(BufferVertex(vb, i).z, p[i].z * 5.0f / 3.0f, 1e-5f);
		EXPECT_FLOAT_EQ(vb.Colors[4 * i + 3], 0.6f);
		EXPECT_FLOAT_EQ(vb.Colors[4 * i], 0.0f);
	}
	EXPECT_EQ(r->States.getState("N"), 0); // blending off again
	// positions mirrored in y: a plane y = 1 gives buffer y = -1
	r->LightShadowsPlaneFlat(0, &m, 0, 1, 0, -1);
	EXPECT_NEAR(BufferVertex(vb, 0).y, -1.0f, 1e-5f);
	// no triangle: still one draw
	for (int f = 0; f < 2; f++) m.Faces[f].Norm = CVector{0, -1, 0};
	{
		Recording rec;
		r->LightShadowsPlaneFlat(0, &m, 0, 1, 0, 0);
		EXPECT_EQ(vb.nIndicesDrawn, 0);
		EXPECT_EQ(Recording::Count("draw"), 1);
	}
	r->END();
	m.Free();
}

TEST(PlanarShadows, ShadowAreaOfABoxIsTheAnalyticProjectionOfItsAvertedFaces) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	// a unit box spanning y -3 to -2 over the floor y = 0; its six sides by their corners and outward normals
	CObject3D* box = Box(CVector{0.0f, -2.5f, 0.0f}, 1.0f);
	const float lo = -0.5f, hi = 0.5f;
	struct Side {
		CVector n;
		CVector c[4];
	};
	const Side sides[6] = {
	    {{0, -1, 0}, {{lo, -3, lo}, {hi, -3, lo}, {hi, -3, hi}, {lo, -3, hi}}},
	    {{0, 1, 0}, {{lo, -2, lo}, {hi, -2, lo}, {hi, -2, hi}, {lo, -2, hi}}},
	    {{1, 0, 0}, {{hi, -3, lo}, {hi, -2, lo}, {hi, -2, hi}, {hi, -3, hi}}},
	    {{-1, 0, 0}, {{lo, -3, lo}, {lo, -2, lo}, {lo, -2, hi}, {lo, -3, hi}}},
	    {{0, 0, 1}, {{lo, -3, hi}, {hi, -3, hi}, {hi, -2, hi}, {lo, -2, hi}}},
	    {{0, 0, -1}, {{lo, -3, lo}, {hi, -3, lo}, {hi, -2, lo}, {lo, -2, lo}}},
	};
	for (const CVector L : {CVector{0.0f, -6.0f, 0.0f}, CVector{-4.0f, -6.0f, 1.0f}}) {
		r->Lights[0].position = L;
		r->LightShadowsPlaneMapping(0, box, 0, 1, 0, 0, CVector{}, CVector{1, 0, 0}, CVector{0, 0, 1}, 1, 1);
		// the analytic area: every side turned from the light, its corners carried along the rays to the floor
		float expect = 0.0f;
		for (const Side& sd : sides) {
			const CVector centre = (sd.c[0] + sd.c[2]) * 0.5f;
			if ((centre - L).dot(sd.n) < 0.0f) continue;
			CVector q[4];
			for (int k = 0; k < 4; k++) q[k] = L + (sd.c[k] - L) * (L.y / (L.y - sd.c[k].y));
			expect += 0.5f * std::fabs((q[2].x - q[0].x) * (q[3].z - q[1].z) - (q[3].x - q[1].x) * (q[2].z - q[0].z));
		}
		EXPECT_NEAR(Area(*r->LargeBuffer3), expect, 1e-4f);
	}
	DeleteMesh(box);
}

TEST(PlanarShadows, MappedShadowsFillTheBufferButDrawNothingWithEOff) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0.0f, -6.0f, 0.0f};
	CObject3D* box = Box(CVector{0.0f, -2.5f, 0.0f}, 1.0f);
	CObject3D* floor = Floors({{CVector{0, 0, 0}, 3}}, 10.0f);
	ASSERT_TRUE(r->BEGIN());
	{
		Recording rec;
		r->LightShadowsPlaneMapping(0, box, 0, 1, 0, 0, CVector{}, CVector{1, 0, 0}, CVector{0, 0, 1}, 1, 1);
		r->LightShadowsObjectMapping(0, box, floor);
		EXPECT_EQ(Recording::Count("draw"), 0);
	}
	EXPECT_GT(r->LargeBuffer3->nIndicesDrawn, 0);
	r->SetParams(17, 65);
	{
		Recording rec;
		r->LightShadowsObjectMapping(0, box, floor);
		EXPECT_EQ(Recording::Count("draw"), 1);
	}
	r->SetParams(17, 66);
	r->END();
	DeleteMesh(box);
	DeleteMesh(floor);
}

// [SECTION] Mesh on mesh

TEST(MeshShadows, ObjectMappingLiesOnTheFaceWithItsMappingAndGroupsByTexture) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0.2f, -6.0f, 0.1f};
	CObject3D* box = Box(CVector{0.0f, -2.5f, 0.0f}, 1.0f);
	// three squares of textures 3, 1, 3 side by side under the box (six faces)
	CObject3D* floor = Floors({{CVector{-1, 0, 0}, 3}, {CVector{1, 0, 0}, 1}, {CVector{3, 0, 0}, 3}}, 1.0f);
	r->LightShadowsObjectMapping(0, box, floor);
	CVertexBuffer& vb = *r->LargeBuffer3;
	ASSERT_GT(vb.nIndicesDrawn, 0);
	EXPECT_TRUE(Groups(vb).empty());
	EXPECT_EQ(vb.DrawSwitch, 0);
	for (int k = 0; k < vb.nVerticesDrawn; k++) {
		const CVector Q = BufferVertex(vb, k);
		// lifted off the plane along its normal (-y) by SMALLF2 / 5
		EXPECT_NEAR(Q.y, -SMALLF2 * 0.2f, 1e-6f);
		EXPECT_NEAR(vb.TexCoo[2 * k], 0.1f * Q.x, 1e-4f);
		EXPECT_NEAR(vb.TexCoo[2 * k + 1], 0.1f * Q.z, 1e-4f);
	}
	// the shadow is the box's top (3 below the light, 6 above the floor) carried to the floor: the square
	// [-1.2, 0.8] x [-1.1, 0.9], which the squares (z from -1 to 1) clip to 2 x 1.9
	EXPECT_NEAR(Area(vb), 2.0f * 1.9f, 2e-3f);
	// drawn texture by texture, the same shadow lies on the floor's own plane
	r->LightShadowsObjectMapping_nT(0, box, floor);
	ASSERT_GT(vb.nIndicesDrawn, 0);
	for (int k = 0; k < vb.nVerticesDrawn; k++) {
		const CVector Q = BufferVertex(vb, k);
		EXPECT_NEAR(Q.y, 0.0f, 1e-6f);
		EXPECT_NEAR(vb.TexCoo[2 * k], 0.1f * Q.x, 1e-4f);
		EXPECT_NEAR(vb.TexCoo[2 * k + 1], 0.1f * Q.z, 1e-4f);
	}
	EXPECT_NEAR(Area(vb), 2.0f * 1.9f, 2e-3f);
	// textures 3, 1, 3: the first and third squares' triangles in one group, before texture 1; the bottom,
	// 2 below the light and 6 above the floor, casts a square of side 3 over all three
	r->Lights[0].position = CVector{1.0f, -6.0f, 0.0f};
	box->Coo = CVector{1.0f, -4.5f, 0.0f};
	r->LightShadowsObjectMapping_nT(0, box, floor);
	std::vector<CIndicesSE> g = Groups(vb);
	ASSERT_EQ(g.size(), 2u);
	EXPECT_EQ(g[0].texture, 3);
	EXPECT_EQ(g[1].texture, 1);
	EXPECT_EQ(g[0].firstIndex, 0);
	EXPECT_EQ(g[0].endIndex, g[1].firstIndex);
	EXPECT_EQ(g[1].endIndex, vb.nIndicesDrawn);
	EXPECT_EQ(vb.DrawSwitch, 1);
	// a caster below the floor (no vertex between the light and the plane) casts nothing
	box->Coo = CVector{1.0f, 2.0f, 0.0f};
	r->LightShadowsObjectMapping(0, box, floor);
	EXPECT_EQ(vb.nIndicesDrawn, 0);
	DeleteMesh(box);
	DeleteMesh(floor);
}

// [SECTION] Collision meshes

namespace {
struct Receiver {
	CObject3D* m;
	CCollisionMesh cm;
	explicit Receiver(const std::vector<std::pair<CVector, short>>& squares, float half = 1.0f)
	    : m(Floors(squares, half)) {
		m->Calculate();
		cm.Init2(m, 1.0f, 0.0f, 4);
	}
	~Receiver() {
		cm.bsp.Free();
		DeleteMesh(m);
	}
};
} // namespace

TEST(MeshShadows, GroupsDrawByTextureSetsWithTheirOffsetsAndTheFaceFormWithItsOwn) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{1.0f, -6.0f, 0.0f};
	CObject3D* box = Box(CVector{1.0f, -4.5f, 0.0f}, 1.0f);
	Receiver rc({{CVector{0.6f, 0, 0}, 5}, {CVector{1, 0, 0}, 2}, {CVector{1.4f, 0, 0}, 5}}, 0.2f);
	r->LightShadowsMeshMapping2(0, box, &rc.cm);
	CVertexBuffer& vb = *r->LargeBuffer3;
	std::vector<CIndicesSE> g = Groups(vb);
	ASSERT_EQ(g.size(), 3u);
	EXPECT_EQ(g[0].texture, 5);
	EXPECT_EQ(g[1].texture, 5);
	EXPECT_EQ(g[2].texture, 2);
	EXPECT_EQ(vb.DrawSwitch, 1);
	for (int k = 0; k < vb.nVerticesDrawn; k++) EXPECT_NEAR(BufferVertex(vb, k).y, 0.0f, 1e-4f);
	// the offsets while drawing
	r->SetParams(17, 65);
	ASSERT_TRUE(r->BEGIN());
	for (int form = 0; form < 3; form++) {
		Recording rec;
		if (form == 0) r->LightShadowsMeshMapping(0, box, &rc.cm);
		if (form == 1) r->LightShadowsMeshMapping2(0, box, &rc.cm);
		if (form == 2) r->LightShadowsMeshMapping2b(0, box, &rc.cm);
		ASSERT_GE(events.size(), 3u) << form;
		EXPECT_EQ(events.front().kind, "offset");
		EXPECT_FLOAT_EQ(events.front().a, form == 0 ? -0.2f : -0.8f);
		EXPECT_EQ(events.back().kind, "nooffset");
		EXPECT_GE(Recording::Count("draw"), 1);
	}
	r->END();
	r->SetParams(17, 66);
	EXPECT_EQ(r->PolygonOffset, 0);
	// the face form leaves the buffer ungrouped
	r->LightShadowsMeshMapping(0, box, &rc.cm);
	EXPECT_EQ(vb.DrawSwitch, 0);
	EXPECT_TRUE(Groups(vb).empty());
	DeleteMesh(box);
}

TEST(MeshShadows, SecondSubMeshCastsAndTheRadiusIsComputedOnce) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0.0f, -6.0f, 0.0f};
	Receiver rc({{CVector{0, 0, 0}, 5}}, 4.0f);
	CObject3D* caster = Box(CVector{0.0f, -3.0f, 0.0f}, 0.2f); // its own shadow is small
	caster->ObjShadow = new CObject3D;
	caster->ObjShadow->Cube(1.0f, 1.0f, 1.0f);
	caster->Radius = -1.0f;
	r->LightShadowsMeshMapping2(0, caster, &rc.cm);
	// the sub-mesh's top, 2.5 below the light and 6 above the floor: a square of side 2.4
	EXPECT_NEAR(Area(*r->LargeBuffer3), 2.4f * 2.4f, 2e-3f);
	EXPECT_EQ(caster->Radius, -1.0f); // the caster's own radius is not used
	EXPECT_NEAR(caster->ObjShadow->Radius, std::sqrt(0.75f), 1e-4f);
	caster->ObjShadow->Radius = 123.0f; // kept once computed
	r->LightShadowsMeshMapping2(0, caster, &rc.cm);
	EXPECT_EQ(caster->ObjShadow->Radius, 123.0f);
	DeleteMesh(caster->ObjShadow);
	caster->ObjShadow = nullptr;
	DeleteMesh(caster);
}

TEST(MeshShadows, PiecesBehindTheReceiverAreDroppedByMapping2AndKeptBy2b) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0.0f, -6.0f, 0.0f};
	Receiver rc({{CVector{0, 0, 0}, 5}}, 6.0f);
	// a box through the floor: its bottom lies below the plane
	CObject3D* box = Box(CVector{0.0f, -0.25f, 0.0f}, 1.0f);
	r->LightShadowsMeshMapping2(0, box, &rc.cm);
	const int dropped = r->LargeBuffer3->nIndicesDrawn;
	r->LightShadowsMeshMapping2b(0, box, &rc.cm);
	const int kept = r->LargeBuffer3->nIndicesDrawn;
	EXPECT_GT(kept, dropped);
	// in 2b a whole caster face inside one group is not taken by the next: two coincident floors, one shadow
	Receiver twice({{CVector{0, 0, 0}, 5}, {CVector{0, 0, 0}, 6}}, 6.0f);
	CObject3D* high = Box(CVector{0.0f, -3.0f, 0.0f}, 1.0f);
	r->LightShadowsMeshMapping2b(0, high, &twice.cm);
	const std::vector<CIndicesSE> g = Groups(*r->LargeBuffer3);
	ASSERT_EQ(g.size(), 1u);
	r->LightShadowsMeshMapping2(0, high, &twice.cm);
	EXPECT_EQ(Groups(*r->LargeBuffer3).size(), 2u);
	DeleteMesh(box);
	DeleteMesh(high);
}

// [SECTION] The light-mapped batch

namespace {
struct LightMapped {
	CVertexBuffer own;
	C3DAPI* r;
	explicit LightMapped(C3DAPI* api, int vertices = 2000, int indices = 6000) : r(api) {
		own.Flags = 0x607; // positions, colours and three mappings
		own.Init(vertices, indices);
		r->LargeBuffer3 = &own;
		// eight records on one page: record i at tile column i, row 3
		r->ReleaseLightmaps();
		r->LightmapList->Free();
		for (int i = 0; i < 8; i++) {
			CLightmap* l = r->LightmapList->InsertLast();
			l->page = 40 + i;
			l->x = i;
			l->y = 3;
		}
	}
	~LightMapped() {
		r->LightmapList->Free();
		r->LargeBuffer3 = &r->LargeBuffers[2];
		own.Release();
	}
};
// Light slots: slot 0 and 1 in the second tag's bytes, active bits in the tag.
void Slots(CObject3D* m, int tag, int slot0, int slot1, short lightmap) {
	for (int f = 0; f < m->nFaces; f++) {
		m->Faces[f].tag = tag;
		m->Faces[f].tag2 = short(slot0 | (slot1 << 8));
		m->Faces[f].nL2 = lightmap + 1;
		m->Faces[f].mark2 = 4;
	}
}
} // namespace

TEST(LightMappedShadows, SlotTablePicksTheOtherRecordAndTheTileCoordinates) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	const int saved = SIZE_LIGHTMAPS;
	SIZE_LIGHTMAPS = 16;
	r->Lights[2].position = CVector{0.0f, -6.0f, 0.0f};
	LightMapped lm(r);
	CObject3D* box = Box(CVector{0.0f, -3.0f, 0.0f}, 1.0f);
	struct Case {
		int tag, slot0, slot1, record;
	} cases[] = {{3, 2, 2, 0}, {3, 2, 9, 2 + 2}, {3, 9, 2, 2 + 0}}; // lm = 2: own record 3
	for (const Case& c : cases) {
		SCOPED_TRACE(c.record);
		CObject3D* floor = Floors({{CVector{0, 0, 0}, 5}}, 6.0f);
		Slots(floor, c.tag, c.slot0, c.slot1, 2); // lm = 2 after the group's minus one
		floor->Calculate();
		CCollisionMesh cm;
		cm.Init2(floor, 1.0f, 0.0f, 4);
		ASSERT_EQ(cm.bsp.GetGroupList()->First->value->nL, 2); // the faces' light map minus one
		r->LightShadowsMeshMappingBL(2, box, &cm, 0x10);
		const std::vector<CIndicesSE> g = Groups(lm.own);
		ASSERT_EQ(g.size(), 1u);
		EXPECT_EQ(g[0].lightmapPage, 40 + c.record);
		EXPECT_EQ(g[0].lightmapPage2, 40 + 3); // own record lm + 1
		EXPECT_EQ(g[0].texture, 5);
		// second pair: tile column, row (record, 3) x 1/8 plus the face's second mapping x 4 x 1/8 x 1/4
		for (int k = 0; k < lm.own.nVerticesDrawn; k++) {
			const CVector Q = BufferVertex(lm.own, k);
			const float LU = (Q.x + 6.0f) / 12.0f, LV = (Q.z + 6.0f) / 12.0f; // the corners' (0,0)..(1,1)
			EXPECT_NEAR(lm.own.TexCoo2[2 * k], c.record * 0.125f + LU * 0.125f, 1e-4f);
			EXPECT_NEAR(lm.own.TexCoo2[2 * k + 1], 3 * 0.125f + LV * 0.125f, 1e-4f);
			EXPECT_NEAR(lm.own.TexCoo3[2 * k], 3 * 0.125f + LU * 0.125f, 1e-4f);
		}
		cm.bsp.Free();
		DeleteMesh(floor);
	}
	SIZE_LIGHTMAPS = saved;
	DeleteMesh(box);
}

TEST(LightMappedShadows, BatchesAppendCachedVolumesStayAndAFullBufferDropsCleanly) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[1].position = CVector{0.0f, -6.0f, 0.0f};
	LightMapped lm(r);
	CObject3D* box = Box(CVector{0.0f, -3.0f, 0.0f}, 1.0f);
	// two squares apart, under the box's shadow ([-1.2, 1.2]) and inside its frustum, their groups differing
	// in the third tag only
	CObject3D* floor = Floors({{CVector{-0.15f, 0, 0}, 5}, {CVector{0.15f, 0, 0}, 5}}, 0.12f);
	Slots(floor, 1, 1, 0, 0);
	floor->Calculate();
	CCollisionMesh cm;
	cm.Init2(floor, 1.0f, 0.0f, 4);
	// the groups in the leaves, which the frustum query hands out
	auto leafGroups = [&cm]() {
		std::vector<CFaceGROUP*> out;
		std::vector<CBSPOrthoNode*> stack{cm.bsp.root};
		while (!stack.empty()) {
			CBSPOrthoNode* node = stack.back();
			stack.pop_back();
			if (!node) continue;
			stack.push_back(node->front);
			stack.push_back(node->back);
			for (CElement<CFaceGROUP>* e = node->groups ? node->groups->First : nullptr; e; e = e->next)
				out.push_back(&e->value);
		}
		return out;
	};
	// the third tag of each group: group i gets i
	for (CFaceGROUP* g : leafGroups()) g->tag = g->id;
	for (CElement<CFaceGROUP>* e = cm.bsp.groups->First; e; e = e->next) e->value.tag = e->value.id;
	ASSERT_EQ(cm.bsp.groups->nb, 2);
	// appending after 100 vertices and 300 indices
	lm.own.nVerticesDrawn = 100;
	lm.own.nIndicesDrawn = 300;
	r->LightShadowsMeshMappingBL(1, box, &cm, 0);
	ASSERT_GT(lm.own.nIndicesDrawn, 300);
	EXPECT_GE(lm.own.IndexMemory[300], 100);
	std::vector<CIndicesSE> g = Groups(lm.own);
	ASSERT_EQ(g.size(), 2u);
	EXPECT_EQ(g[0].firstIndex, 300);
	EXPECT_EQ(g[0].minVertex, 100);
	EXPECT_EQ(g[1].minVertex, g[0].maxVertex);
	EXPECT_EQ(g[1].firstIndex, g[0].endIndex);
	EXPECT_EQ(g[1].endIndex, lm.own.nIndicesDrawn);
	EXPECT_EQ(lm.own.DrawSwitch, 1);
	// every vertex on one of the two squares
	auto outside = [&](int from) {
		int n = 0;
		for (int k = from; k < lm.own.nVerticesDrawn; k++) {
			const float x = BufferVertex(lm.own, k).x;
			n += !((x > -0.27f - 1e-3f && x < -0.03f + 1e-3f) || (x > 0.03f - 1e-3f && x < 0.27f + 1e-3f));
		}
		return n;
	};
	EXPECT_EQ(outside(100), 0);
	// the light moves: a new batch still cuts with the volumes built at the first place, so pieces kept by the
	// old cones land off the squares; after clean they are rebuilt and everything lands on them again
	r->Lights[1].position = CVector{0.4f, -6.0f, 0.0f};
	r->LightShadowsMeshMappingBL(1, box, &cm, 0x10);
	EXPECT_GT(outside(0), 0);
	int volumes = 0;
	for (CFaceGROUP* g : leafGroups()) {
		if (!g->volumes) continue;
		EXPECT_EQ(g->volumes->nb, 1); // one per light, built once
		volumes += g->volumes->nb;
	}
	EXPECT_GT(volumes, 0);
	for (CFaceGROUP* g : leafGroups()) g->clean();
	r->LightShadowsMeshMappingBL(1, box, &cm, 0x10);
	EXPECT_GT(lm.own.nIndicesDrawn, 0);
	EXPECT_EQ(outside(0), 0);
	cm.bsp.Free();
	DeleteMesh(floor);
	// an over-full batch: every index names a written vertex
	{
		LightMapped tiny(r, 5, 9);
		CObject3D* f2 = Floors({{CVector{0, 0, 0}, 5}}, 6.0f);
		Slots(f2, 1, 1, 0, 0);
		f2->Calculate();
		CCollisionMesh c2;
		c2.Init2(f2, 1.0f, 0.0f, 4);
		r->LightShadowsMeshMappingBL(1, box, &c2, 0x10);
		EXPECT_LE(tiny.own.nVerticesDrawn, 5);
		EXPECT_LE(tiny.own.nIndicesDrawn, 9);
		for (int i = 0; i < tiny.own.nIndicesDrawn; i++) EXPECT_LT(tiny.own.IndexMemory[i], tiny.own.nVerticesDrawn);
		c2.bsp.Free();
		DeleteMesh(f2);
	}
	DeleteMesh(box);
}

// [SECTION] Shadow volumes

TEST(ShadowVolumes, SilhouettesOfTheSharedVertexBoxAndTheirTwoWrappingDraws) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	CObject3D box;
	box.Cube(2.0f, 2.0f, 2.0f);
	CVertexBuffer& vb = r->LargeBuffers[1];
	ASSERT_TRUE(r->BEGIN());
	r->SetParams(4, 1);
	struct Case {
		CVector L;
		int edges;
	} cases[] = {{{0, 0, 10}, 4}, {{10, 10, 10}, 6}};
	for (const Case& c : cases) {
		r->Lights[0].position = c.L;
		r->States["C"] = 1;
		Recording rec;
		r->DrawShadowVolume(0, &box);
		EXPECT_EQ(vb.nVerticesDrawn, 4 * c.edges);
		EXPECT_EQ(vb.nIndicesDrawn, 6 * c.edges);
		EXPECT_EQ(Recording::Count("draw"), 2);
		// incrementing before the first draw, decrementing before the second, clockwise last ("C" = 1)
		std::string order;
		for (const Event& e : events)
			order += e.kind == "incr" ? "+" : e.kind == "decr" ? "-" : e.kind == "draw" ? "D" : "";
		EXPECT_EQ(order, "+D-D");
		EXPECT_EQ(events.back().kind, "cw");
		// every edge turns the same way about the box's centre seen from the light: each runs in the
		// direction of its lit face, and the lit faces of a closed box wind alike
		int positive = 0;
		for (int k = 0; k < c.edges; k++) {
			const CVector A = BufferVertex(vb, 4 * k), B = BufferVertex(vb, 4 * k + 1);
			positive += Cross(A, B - A).dot(c.L) > 0.0f;
		}
		EXPECT_TRUE(positive == 0 || positive == c.edges) << positive;
		for (int k = 0; k < c.edges; k++) {
			const CVector A = BufferVertex(vb, 4 * k), B = BufferVertex(vb, 4 * k + 1);
			const CVector Bf = BufferVertex(vb, 4 * k + 2), Af = BufferVertex(vb, 4 * k + 3);
			EXPECT_NEAR((Af - c.L).Norme(), 6.0f * (A - c.L).Norme(), 1e-3f);
			EXPECT_NEAR((Bf - c.L).Norme(), 6.0f * (B - c.L).Norme(), 1e-3f);
		}
	}
	// a vertex 2 units from the light: far corner 12 units away
	r->Lights[0].position = CVector{0, 0, 3};
	r->DrawShadowVolume(0, &box);
	EXPECT_NEAR((BufferVertex(vb, 3) - CVector{0, 0, 3}).Norme(),
	            6.0f * (BufferVertex(vb, 0) - CVector{0, 0, 3}).Norme(), 1e-3f);
	// Cube2's sides share no vertex: no edge, nothing drawn, yet "C" exists and the world matrix is reset
	CObject3D open;
	open.Cube2(2.0f, 2.0f, 2.0f);
	for (CStateNode* n = r->States.head; n; n = n->next)
		if (std::string(n->state.name) == "C") {
			(n->prev ? n->prev->next : r->States.head) = n->next;
			(n->next ? n->next->prev : r->States.tail) = n->prev;
			r->States.count--;
			r->States.cursor = nullptr;
			r->States.position = -1;
			delete n;
			break;
		}
	ASSERT_FALSE(r->States.get("C"));
	CMatrix moved;
	moved.m[12] = 3.0f;
	r->LoadWorldMatrix(moved);
	{
		Recording rec;
		r->DrawShadowVolume(0, &open);
		EXPECT_EQ(Recording::Count("draw"), 0);
		EXPECT_EQ(vb.nIndicesDrawn, 0);
	}
	EXPECT_TRUE(r->States.get("C"));
	EXPECT_EQ(r->WorldMatrix, CMatrix());
	// back to plain drawing, as a frame goes on after its volumes: the volumes' masks and stencil test are the
	// context's, which later tests and other renderers draw in
	r->SetParams(9, 20);
	r->END();
	box.Free();
	open.Free();
}

namespace {
// A sphere of radius R at C over the floor z = 0.8, lit from L, seen along +z in clip space: after a depth
// pass and DrawShadowVolume, the share of floor pixels whose stencil count agrees with the analytic shadow
// (pixels within a band of the sphere's outline or the shadow's edge are left out). *draws gets the draws.
float StencilAgreement(C3DAPI* r, int n, int* draws, int* shadowPixels) {
	const CVector C{0.0f, 0.0f, 0.3f}, L{-0.6f, -0.3f, -1.0f};
	const float R = 0.2f, floorZ = 0.8f;
	CObject3D sphere;
	sphere.Sphere(R, n);
	sphere.Coo = C;
	r->Lights[0].position = L;
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
	if (!r->BEGIN()) return 0.0f;
	// the depth pass, in plain GL with identity matrices
	GLD::UseProgramObjectARB(0);
	r->LastProgramBuffer = nullptr;
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glDisable(GL_CULL_FACE);
	glDisable(GL_STENCIL_TEST);
	glColorMask(1, 1, 1, 1);
	glDepthMask(1);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	glClearStencil(0);
	glClearDepth(1.0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	glBegin(GL_TRIANGLES);
	glVertex3f(-1, -1, floorZ);
	glVertex3f(1, -1, floorZ);
	glVertex3f(1, 1, floorZ);
	glVertex3f(-1, -1, floorZ);
	glVertex3f(1, 1, floorZ);
	glVertex3f(-1, 1, floorZ);
	for (int f = 0; f < sphere.nFaces; f++)
		for (int i : {sphere.Faces[f].i0, sphere.Faces[f].i1, sphere.Faces[f].i2}) {
			const CVector p = sphere.Vertices[i].Stok + C;
			glVertex3f(p.x, p.y, p.z);
		}
	glEnd();
	r->DepthTest = r->DepthWrite = 1;
	r->SetParams(4, 1);
	{
		Recording rec;
		r->DrawShadowVolume(0, &sphere);
		*draws = Recording::Count("draw");
	}
	std::vector<unsigned char> stencil(64 * 64);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, 64, 64, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
	r->SetParams(9, 20);
	r->SetParams(4, 0);
	r->END();
	sphere.Free();
	// whether the segment from L to X meets the sphere of radius rr
	auto meets = [&](const CVector& X, float rr) {
		const CVector d = X - L, m = L - C;
		const float a = d.dot(d), b = 2.0f * m.dot(d), c = m.dot(m) - rr * rr;
		const float disc = b * b - 4 * a * c;
		if (disc < 0) return false;
		const float t = (-b - std::sqrt(disc)) / (2 * a);
		return t > 0 && t < 1;
	};
	int agree = 0, checked = 0;
	*shadowPixels = 0;
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			const float px = (x + 0.5f) / 32.0f - 1.0f, py = (y + 0.5f) / 32.0f - 1.0f;
			// the sphere's own pixels are not the floor's
			if ((px - C.x) * (px - C.x) + (py - C.y) * (py - C.y) < 0.23f * 0.23f) continue;
			const CVector X{px, py, floorZ};
			const bool in = meets(X, 0.18f), out = meets(X, 0.21f);
			if (in != out) continue; // the edge band: the tessellation lies between the two radii
			checked++;
			*shadowPixels += in;
			agree += (stencil[size_t(x + 64 * y)] != 0) == in;
		}
	return checked ? float(agree) / float(checked) : 0.0f;
}
} // namespace

TEST(ShadowVolumes, StencilCountsMarkTheSphereShadowOnTheFloorInOneFillOrInMany) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	ASSERT_TRUE(r->StencilOn);
	int draws = 0, shadow = 0;
	EXPECT_GE(StencilAgreement(r, 24, &draws, &shadow), 0.98f);
	EXPECT_EQ(draws, 2);
	EXPECT_GT(shadow, 100);
	// a buffer that holds ten edges: the same silhouette in several fills per pass gives the same counts
	CVertexBuffer& vb = r->LargeBuffers[1];
	const uint32_t flags = vb.Flags;
	vb.Release();
	vb.Flags = flags;
	vb.Init(40, 60);
	EXPECT_GE(StencilAgreement(r, 24, &draws, &shadow), 0.98f);
	EXPECT_GT(draws, 4);
	EXPECT_EQ(draws % 2, 0);
	vb.Release();
	vb.Flags = flags;
	vb.Init(20000, 20000);
}

TEST(ShadowVolumes, FaceEdgeFormDrawsItsPassesAndNothingWithoutStencil) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	CObject3D box;
	box.Cube(2.0f, 2.0f, 2.0f);
	box.CalculateNormals(-1);
	r->Lights[0].position = CVector{0.0f, 0.0f, -10.0f};
	CMatrix id;
	// the segment from the light to v = (0, 0, 10) crosses the two faces of the far side (z = 1): tag 1
	const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
	ASSERT_TRUE(r->CreateTexture(9, 2, 2, reinterpret_cast<const char*>(white), 2, 2, 1));
	r->SetTexture(9);
	ASSERT_TRUE(r->BEGIN());
	std::vector<GLsizei> sizes;
	{
		Recording rec;
		r->DrawShadowVolumeExotic(0, &box, id, id, CVector{0.2f, 0.1f, 10.0f}, -3.0f);
		int tagged = 0;
		for (int f = 0; f < box.nFaces; f++) tagged += box.Faces[f].tag;
		EXPECT_EQ(tagged, 1);
		// three quads per face and pass: tag-1 faces in passes 1 and 2, the others in 3 and 4, and the
		// full-target quad of the batch drawn by the flush of pass 3's first state change
		const int draws = Recording::Count("draw");
		EXPECT_EQ(draws, 3 * tagged * 2 + 3 * (box.nFaces - tagged) * 2 + 1);
		std::string order;
		for (const Event& e : events) order += e.kind == "incr" ? "+" : e.kind == "decr" ? "-" : "";
		EXPECT_EQ(order.substr(0, 2), "+-");
	}
	// the quads of a light-averted face reach |f| from its corners: the far face's quads were drawn through
	// the flat immediate buffer, whose last corners are the last quad's
	const CVertexBuffer& q = r->QuadBuffer2;
	const CVector A = BufferVertex(q, 0), Af = BufferVertex(q, 3);
	EXPECT_NEAR((Af - A).Norme(), 0.0f, 1e-5f); // the last face drawn looks at the light: no area
	r->StencilOn = false;
	{
		Recording rec;
		r->DrawShadowVolumeExotic(0, &box, id, id, CVector{0.2f, 0.1f, 10.0f}, -3.0f);
		r->DrawShadowVolume(0, &box);
		EXPECT_TRUE(events.empty());
	}
	r->StencilOn = true;
	r->SetParams(9, 20);
	r->END();
	box.Free();
}
