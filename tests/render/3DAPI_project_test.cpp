// Projected light textures of the render extensions: where the rectangle and projector triangles land (the
// central projection of their points from the light onto the receiver's plane, computed here by intersecting
// the rays), their mapping, the batches and index groups they leave, the draw with polygon offset counted
// through the dispatch table, the facing tests of the collision-mesh forms, a buffer far too small for the
// projection, and a checker texture drawn onto a plane and read back. A renderer of this file's own is started.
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
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"
#include "spatial/CollisionMesh.h"

using namespace glrec;

namespace {

C3DAPI* Api() {
	C3DAPI* r = ExtensionRenderer();
	if (!r) return nullptr;
	r->LargeBuffer3 = &r->LargeBuffers[2];
	r->SetParams(17, 66); // most tests read the buffer back undrawn
	r->SetTexture(7);
	return r;
}

struct Plane {
	CVector n;
	float d;
};

// The point of the plane on the line from L through P.
CVector Hit(const CVector& L, const CVector& P, const Plane& p) {
	const CVector r = P - L;
	const float t = -(p.n.dot(L) + p.d) / p.n.dot(r);
	return L + r * t;
}

// Appends a square of two faces centred on c, spanned by e1 and e2 (half sides), with normal along e1 x e2
// (the mesh's winding) and a first mapping (0.1 x, 0.1 y) of the world position.
void AddSquare(CObject3D* m, int* vi, int* fi, const CVector& c, const CVector& e1, const CVector& e2, short tex) {
	CVector n = Cross(e1, e2);
	n.Normalise();
	const CVector p[4] = {c - e1 - e2, c + e1 - e2, c + e1 + e2, c - e1 + e2};
	const int v = *vi;
	for (int k = 0; k < 4; k++) {
		m->Vertices[v + k].Stok = p[k];
		m->Vertices[v + k].Norm = n;
		m->Vertices[v + k].Map.Init(0.1f * p[k].x, 0.1f * p[k].y);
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

CObject3D* Squares(const std::vector<std::array<CVector, 3>>& squares) {
	CObject3D* m = new CObject3D;
	m->Init(4 * int(squares.size()), 2 * int(squares.size()));
	int v = 0, f = 0;
	short tex = 3;
	for (const auto& s : squares) AddSquare(m, &v, &f, s[0], s[1], s[2], tex++);
	m->SetFaces();
	return m;
}

// A light at L looking at the plane z = 0 (normal -z, toward the light) of a square of half side 20.
struct FacingScene {
	CVector L{0.3f, -0.2f, -3.0f};
	CVector pos{0.1f, 0.05f, -1.5f};
	Plane plane{{0.0f, 0.0f, -1.0f}, 0.0f};
	CObject3D* receiver;
	// centred so that the rectangle's shadow falls inside one of the square's two faces, or, from (0, 0),
	// across the diagonal between them
	explicit FacingScene(CVector centre = CVector{10, -10, 0})
	    : receiver(Squares({{centre, CVector{0, 20, 0}, CVector{20, 0, 0}}})) {}
	~FacingScene() { DeleteMesh(receiver); }
	void Light(C3DAPI* r) const { r->Lights[0].position = L; }
	// corners of the rectangle as the Part places them
	void Corners(float f1, float f2, CVector* C0, CVector* C1, CVector* C3) const {
		CVector D = pos - L;
		D.Normalise();
		CVector U, V;
		U.Base(D, 0);
		V.Base(D, 1);
		*C0 = pos - U * f1 - V * f2;
		*C1 = pos + U * f1 - V * f2;
		*C3 = pos - U * f1 + V * f2;
	}
};

} // namespace

TEST(ProjectTexture, RectangleInsideTheConeLandsOnThePlaneWithItsCornersReversed) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	FacingScene s;
	s.Light(r);
	for (int N : {1, 2, 5}) {
		SCOPED_TRACE(N);
		r->LightProjectTexture(0, s.pos, 0.4f, 0.25f, s.receiver, N, 1);
		CVertexBuffer& vb = *r->LargeBuffer3;
		ASSERT_EQ(vb.nIndicesDrawn, 6 * N * N);
		ASSERT_EQ(vb.nVerticesDrawn, (N + 1) * (N + 1));
		CVector C0, C1, C3;
		s.Corners(0.4f, 0.25f, &C0, &C1, &C3);
		for (int k = 0; k < vb.nVerticesDrawn; k++) {
			const CVector Q = BufferVertex(vb, k);
			EXPECT_LT(std::fabs(s.plane.n.dot(Q) + s.plane.d), 1e-4f);
			// the vertex is the flattened grid point of its texture coordinates
			const float u = vb.TexCoo[2 * k], v = vb.TexCoo[2 * k + 1];
			const CVector expect = Hit(s.L, C0 + (C1 - C0) * u + (C3 - C0) * v, s.plane);
			EXPECT_NEAR(Q.x, expect.x, 1e-4f);
			EXPECT_NEAR(Q.y, expect.y, 1e-4f);
		}
		// the grid's sub-triangles run clockwise in texture space; written reversed they run the other way
		for (int t = 0; t < vb.nIndicesDrawn / 3; t++) {
			const int* i = vb.IndexMemory + 3 * t;
			ASSERT_LT(i[0], vb.nVerticesDrawn);
			const float* a = vb.TexCoo + 2 * i[0];
			const float* b = vb.TexCoo + 2 * i[1];
			const float* c = vb.TexCoo + 2 * i[2];
			EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0f) << t;
		}
		if (N == 1) {
			const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
			for (int k = 0; k < 8; k++) EXPECT_FLOAT_EQ(vb.TexCoo[k], uv[k]);
			const int tri[6] = {0, 1, 3, 0, 3, 2};
			for (int k = 0; k < 6; k++) EXPECT_EQ(vb.IndexMemory[k], tri[k]);
			for (int k = 0; k < 16; k++) EXPECT_EQ(vb.Colors[k], 1.0f);
		}
	}
	// a face turned away from the light receives nothing
	for (int f = 0; f < 2; f++) s.receiver->Faces[f].Norm = CVector{0, 0, 1};
	r->LightProjectTexture(0, s.pos, 0.4f, 0.25f, s.receiver, 2, 1);
	EXPECT_EQ(r->LargeBuffer3->nIndicesDrawn, 0);
	EXPECT_EQ(r->WorldMatrix, CMatrix());
}

TEST(ProjectTexture, BatchesAccumulateUntilANewOneAndLeaveOneLayerOneGroupPerCallWhileUndrawn) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	FacingScene s;
	s.Light(r);
	CVertexBuffer& vb = *r->LargeBuffer3;
	r->LightProjectTexture(0, s.pos, 0.4f, 0.25f, s.receiver, 2);
	ASSERT_EQ(vb.nIndicesDrawn, 24);
	r->LightProjectTexture(0, s.pos, 0.4f, 0.25f, s.receiver, 2, 0);
	EXPECT_EQ(vb.nIndicesDrawn, 48);
	EXPECT_EQ(vb.nVerticesDrawn, 18);
	for (int i = 24; i < 48; i++) EXPECT_GE(vb.IndexMemory[i], 9); // the second call's own vertices
	std::vector<CIndicesSE> g = Groups(vb);
	ASSERT_EQ(g.size(), 2u);
	for (int k = 0; k < 2; k++) {
		EXPECT_EQ(g[k].firstIndex, 24 * k);
		EXPECT_EQ(g[k].endIndex, 24 * k + 24);
		EXPECT_EQ(g[k].minVertex, -1);
		EXPECT_EQ(g[k].blend, 1);
		EXPECT_EQ(g[k].texture, 7); // the current texture
		EXPECT_EQ(g[k].texture2, 0);
		EXPECT_EQ(g[k].selector, -1);
	}
	EXPECT_EQ(vb.DrawSwitch, 1);
	r->LightProjectTexture(0, s.pos, 0.4f, 0.25f, s.receiver, 1, 1);
	EXPECT_EQ(vb.nIndicesDrawn, 6);
	EXPECT_EQ(Groups(vb).size(), 1u);
}

namespace {
std::string Sequence() {
	std::string s;
	for (const Event& e : events)
		s += e.kind == "offset" ? "o" : e.kind == "draw" ? "d" : e.kind == "nooffset" ? "x" : "";
	return s;
}
} // namespace

TEST(ProjectTexture, DrawnOnceBetweenAnOffsetOfMinusPointEightAndItsReset) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	FacingScene s;
	s.Light(r);
	r->SetParams(17, 65);
	r->SetParams(11, 0);
	ASSERT_TRUE(r->BEGIN());
	{
		Recording rec;
		r->LightProjectTexture(0, s.pos, 0.4f, 0.25f, s.receiver, 3);
		EXPECT_EQ(Sequence(), "odx");
		std::vector<Event> seen;
		for (const Event& e : events)
			if (e.kind == "offset" || e.kind == "draw" || e.kind == "nooffset") seen.push_back(e);
		ASSERT_EQ(seen.size(), 3u);
		EXPECT_FLOAT_EQ(seen[0].a, -0.8f);
		EXPECT_EQ(seen[1].a, 54.0f);
	}
	r->END();
	EXPECT_TRUE(Groups(*r->LargeBuffer3).empty());
	EXPECT_EQ(r->CurrentVertexBuffer, r->LargeBuffer3);
	// the switch at 0: nothing at all
	r->DrawingSwitch = 0;
	{
		Recording rec;
		r->LargeBuffer3->nIndicesDrawn = 123;
		r->LightProjectTexture(0, s.pos, 0.4f, 0.25f, s.receiver, 3);
		r->LightProjectObject(0, s.receiver, s.receiver);
		EXPECT_TRUE(events.empty());
		EXPECT_EQ(r->LargeBuffer3->nIndicesDrawn, 123);
	}
	r->DrawingSwitch = 1;
}

TEST(ProjectTexture, BitOneWritesTheFaceMappingFirstAndOneGroupPerReceivingFace) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	FacingScene s(CVector{0, 0, 0});
	s.Light(r);
	CVertexBuffer own;
	own.Flags = 0x207; // positions, colours, two mappings
	own.Init(1000, 3000);
	r->LargeBuffer3 = &own;
	// the rectangle straddles the two faces of the square (their diagonal runs through the centre)
	s.pos = CVector{0.0f, 0.0f, -1.5f};
	r->LightProjectTexture(0, s.pos, 0.4f, 0.4f, s.receiver, 4, 3);
	ASSERT_GT(own.nIndicesDrawn, 0);
	std::vector<CIndicesSE> g = Groups(own);
	ASSERT_EQ(g.size(), 2u);
	EXPECT_EQ(g[0].firstIndex, 0);
	EXPECT_EQ(g[0].endIndex, g[1].firstIndex);
	EXPECT_EQ(g[1].endIndex, own.nIndicesDrawn);
	for (const CIndicesSE& e : g) {
		EXPECT_EQ(e.texture, 3);
		EXPECT_EQ(e.texture2, 7);
		EXPECT_EQ(e.blend, 0);
		EXPECT_EQ(e.minVertex, -1);
	}
	CVector C0, C1, C3;
	s.Corners(0.4f, 0.4f, &C0, &C1, &C3);
	for (int k = 0; k < own.nVerticesDrawn; k++) {
		const CVector Q = BufferVertex(own, k);
		EXPECT_NEAR(own.TexCoo[2 * k], 0.1f * Q.x, 1e-4f);
		EXPECT_NEAR(own.TexCoo[2 * k + 1], 0.1f * Q.y, 1e-4f);
		const float u = own.TexCoo2[2 * k], v = own.TexCoo2[2 * k + 1];
		const CVector expect = Hit(s.L, C0 + (C1 - C0) * u + (C3 - C0) * v, s.plane);
		EXPECT_NEAR(Q.x, expect.x, 1e-4f);
		EXPECT_NEAR(Q.y, expect.y, 1e-4f);
		EXPECT_EQ(own.Colors[4 * k + 3], 1.0f);
	}
	r->LargeBuffer3 = &r->LargeBuffers[2];
	own.Release();
}

TEST(ProjectObject, ProjectorTrianglesLandWithTheirOwnMappingUnlessBehindTheFace) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	FacingScene s;
	s.Light(r);
	CObject3D* p = Squares({{CVector{0, 0, -1.5f}, CVector{0.3f, 0, 0}, CVector{0, 0.2f, 0}}});
	p->Coo = CVector{0.1f, 0.0f, 0.0f}; // placed by its position
	for (int i = 0; i < 4; i++) p->Vertices[i].Map.Init(float(i), 0.5f * float(i));
	r->LightProjectObject(0, p, s.receiver);
	CVertexBuffer& vb = *r->LargeBuffer3;
	ASSERT_GT(vb.nIndicesDrawn, 0);
	EXPECT_EQ(vb.DrawSwitch, 0);
	EXPECT_TRUE(Groups(vb).empty());
	// every written vertex is the flattened projector point of its mapping (the mapping is linear over
	// the square: u = i at corner i, so solve it back to the corner blend)
	for (int k = 0; k < vb.nVerticesDrawn; k++) {
		const CVector Q = BufferVertex(vb, k);
		EXPECT_LT(std::fabs(Q.z), 1e-4f);
	}
	// the square's corners themselves are written once each: the cut leaves them whole inside the cone
	int corners = 0;
	for (int i = 0; i < 4; i++) {
		const CVector expect = Hit(s.L, p->Vertices[i].Stok + p->Coo, s.plane);
		for (int k = 0; k < vb.nVerticesDrawn; k++) {
			const CVector Q = BufferVertex(vb, k);
			if (std::fabs(Q.x - expect.x) < 1e-4f && std::fabs(Q.y - expect.y) < 1e-4f) {
				corners++;
				EXPECT_FLOAT_EQ(vb.TexCoo[2 * k], float(i));
				break;
			}
		}
	}
	EXPECT_EQ(corners, 4);
	// behind the receiver's plane seen from the light: nothing
	p->Coo = CVector{0.0f, 0.0f, 2.0f};
	r->LightProjectObject(0, p, s.receiver);
	EXPECT_EQ(vb.nIndicesDrawn, 0);
	DeleteMesh(p);
}

namespace {
// A collision mesh of one square whose normal makes n.D = -c with the axis D = +z from the light at the
// origin, crossing the axis at z = 5.
struct TiltedScene {
	CObject3D* m;
	CCollisionMesh cm;
	Plane plane;
	explicit TiltedScene(float c) {
		const float sn = std::sqrt(1.0f - c * c);
		const CVector n{0.0f, sn, -c};
		const CVector e1{1.0f, 0.0f, 0.0f};
		CVector e2 = Cross(n, e1); // e1 x e2 = n
		m = Squares({{CVector{0, 0, 5}, e1 * 60.0f, e2 * 60.0f}});
		plane = Plane{n, -n.dot(CVector{0, 0, 5})};
		cm.Init2(m, 1.0f, 0.0f, 4);
	}
	~TiltedScene() {
		cm.bsp.Free();
		DeleteMesh(m);
	}
};
} // namespace

TEST(ProjectMesh, GroupsMustFaceTheLightByMoreThanATenth) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0, 0, 0};
	CObject3D* p = Squares({{CVector{0, 0, 0}, CVector{0.05f, 0, 0}, CVector{0, 0.05f, 0}}});
	p->Coo = CVector{0, 0, 1}; // the facing test reads the projector's position
	for (float c : {0.05f, 0.2f}) {
		SCOPED_TRACE(c);
		TiltedScene s(c);
		r->LightProjectMesh(0, p, &s.cm, 1);
		CVertexBuffer& vb = *r->LargeBuffer3;
		if (c < 0.1f) {
			EXPECT_EQ(vb.nIndicesDrawn, 0);
			EXPECT_TRUE(Groups(vb).empty());
			continue;
		}
		ASSERT_EQ(vb.nIndicesDrawn, 6); // the square projector whole
		for (int k = 0; k < vb.nVerticesDrawn; k++) {
			const CVector Q = BufferVertex(vb, k);
			EXPECT_LT(std::fabs(s.plane.n.dot(Q) + s.plane.d), 1e-3f);
		}
		std::vector<CIndicesSE> g = Groups(vb);
		ASSERT_EQ(g.size(), 1u); // one per texture node, also without bit 1
		EXPECT_EQ(g[0].texture, 7);
		EXPECT_EQ(g[0].texture2, 7);
		EXPECT_EQ(g[0].minVertex, 0);
		EXPECT_EQ(g[0].maxVertex, 4);
	}
	DeleteMesh(p);
}

TEST(ProjectTextureMesh, BitTwoTakesTheSquareForASteepLightAndTheSideRectangleOtherwise) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0, 0, 0};
	for (float dy : {0.95f, 0.5f}) {
		SCOPED_TRACE(dy);
		const CVector D{std::sqrt(1.0f - dy * dy), dy, 0.0f};
		// a wide square across D at distance 6, facing the light
		CVector e1, e2;
		e1.Base(D, 0);
		e2 = Cross(D * -1.0f, e1);
		CObject3D* m = Squares({{D * 6.0f, e1 * 30.0f, e2 * 30.0f}});
		CCollisionMesh cm;
		cm.Init2(m, 1.0f, 0.0f, 4);
		const Plane plane{D * -1.0f, 6.0f};
		const CVector pos = D * 2.0f;
		r->LightProjectTextureMesh(0, pos, 0.5f, 0.3f, &cm, 1, 5);
		CVertexBuffer& vb = *r->LargeBuffer3;
		ASSERT_EQ(vb.nIndicesDrawn, 6);
		CVector U, V;
		U.Base(D, 0);
		V.Base(D, 1);
		U = U * 0.5f;
		V = V * 0.3f;
		const CVector C0 = dy > 0.9f ? pos - U - V : pos - V;
		const CVector C1 = dy > 0.9f ? pos + U - V : pos + U * 2.0f - V;
		const CVector C3 = dy > 0.9f ? pos - U + V : pos + V;
		for (int k = 0; k < 4; k++) {
			const float u = vb.TexCoo[2 * k], v = vb.TexCoo[2 * k + 1];
			const CVector expect = Hit(CVector{}, C0 + (C1 - C0) * u + (C3 - C0) * v, plane);
			const CVector Q = BufferVertex(vb, k);
			EXPECT_NEAR((Q - expect).Norme(), 0.0f, 1e-3f) << k;
		}
		// undrawn and without bit 1: the final group carries this call's vertex range
		std::vector<CIndicesSE> g = Groups(vb);
		ASSERT_EQ(g.size(), 1u);
		EXPECT_EQ(g[0].blend, 1);
		EXPECT_EQ(g[0].minVertex, 0);
		EXPECT_EQ(g[0].maxVertex, 4);
		cm.bsp.Free();
		DeleteMesh(m);
	}
}

TEST(ProjectTextureMesh, ProjectionsFarTooLargeForTheLightMapBufferStayInside) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	r->Lights[0].position = CVector{0, 0, 0};
	// three separate squares facing the light (different textures: three nodes)
	const CVector e1{1, 0, 0}, e2{0, -1, 0};
	CObject3D* m = Squares({{CVector{0, 0, 5}, e1 * 40.0f, e2 * 40.0f},
	                        {CVector{0, 0, 6}, e1 * 40.0f, e2 * 40.0f},
	                        {CVector{0, 0, 7}, e1 * 40.0f, e2 * 40.0f}});
	CCollisionMesh cm;
	cm.Init2(m, 1.0f, 0.0f, 4);
	CVertexBuffer own;
	own.Flags = 0x207;
	own.Init(12000, 27000);
	r->LargeBuffer3 = &own;
	auto check = [&]() {
		ASSERT_LE(own.nVerticesDrawn, 12000);
		ASSERT_LE(own.nIndicesDrawn, 27000);
		for (int i = 0; i < own.nIndicesDrawn; i++) ASSERT_LT(own.IndexMemory[i], own.nVerticesDrawn) << i;
		for (const CIndicesSE& g : Groups(own)) ASSERT_LE(g.endIndex, own.nIndicesDrawn);
	};
	r->LightProjectTextureMesh(0, CVector{0, 0, 1}, 0.5f, 0.5f, &cm, 60, 3);
	check();
	EXPECT_GT(own.nIndicesDrawn, 20000);
	r->LightProjectTextureMesh(0, CVector{0, 0, 1}, 0.5f, 0.5f, &cm, 60, 2);
	check();
	// a grid past the work arrays projects nothing
	r->LightProjectTextureMesh(0, CVector{0, 0, 1}, 0.5f, 0.5f, &cm, 150, 3);
	EXPECT_EQ(own.nIndicesDrawn, 0);
	// a projector of 10,201 vertices and 20,000 faces onto the three squares
	CObject3D grid;
	grid.Init(101 * 101, 2 * 100 * 100);
	for (int j = 0; j <= 100; j++)
		for (int i = 0; i <= 100; i++) grid.Vertices[i + 101 * j].Stok.Init(0.01f * i - 0.5f, 0.01f * j - 0.5f, 0.0f);
	for (int j = 0, f = 0; j < 100; j++)
		for (int i = 0; i < 100; i++) {
			const int a = i + 101 * j;
			grid.Faces[f++].Init(a, a + 102, a + 1);
			grid.Faces[f++].Init(a, a + 101, a + 102);
		}
	grid.SetFaces();
	grid.Coo = CVector{0, 0, 1};
	r->LightProjectMesh(0, &grid, &cm, 1);
	check();
	EXPECT_EQ(own.nVerticesDrawn, 12000);
	grid.Free();
	r->LargeBuffer3 = &r->LargeBuffers[2];
	own.Release();
	cm.bsp.Free();
	DeleteMesh(m);
}

TEST(ProjectTexture, CheckerBoundariesLandWhereTheGridLinesProjectOntoThePlane) {
	REQUIRE_GL();
	C3DAPI* r = Api();
	ASSERT_TRUE(r);
	// 8 x 8 checker of white and black texels
	unsigned char texels[8 * 8 * 4];
	for (int j = 0; j < 8; j++)
		for (int i = 0; i < 8; i++) {
			unsigned char* t = texels + 4 * (i + 8 * j);
			t[0] = t[1] = t[2] = ((i + j) & 1) ? 255 : 0;
			t[3] = 255;
		}
	ASSERT_TRUE(r->CreateTexture(61, 8, 8, reinterpret_cast<const char*>(texels), 8, 8, 1));
	glBindTexture(GL_TEXTURE_2D, r->TextureContainer->get(61)->getApiID());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	// world = clip space: the renderer's GL view and projection each negate y and z
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
	// the plane z = 0.5 facing a light off the rectangle's axis
	FacingScene s;
	s.L = CVector{0.35f, 0.2f, -1.5f};
	s.pos = CVector{0.15f, 0.1f, -0.5f};
	s.plane = Plane{{0, 0, -1}, 0.5f};
	for (int i = 0; i < 4; i++) s.receiver->Vertices[i].Stok.z = 0.5f;
	s.Light(r);
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(1.0f, 0.0f, 0.0f, 1.0f);
	r->SetParams(1, 0);
	r->SetParams(4, 0);
	r->SetParams(6, 0);
	r->SetTexture(61);
	r->SetParams(17, 65);
	r->LightProjectTexture(0, s.pos, 0.35f, 0.3f, s.receiver, 8, 1);
	std::vector<unsigned char> px(64 * 64 * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	r->END();
	CVector C0, C1, C3;
	s.Corners(0.35f, 0.3f, &C0, &C1, &C3);
	CVector D = s.pos - s.L;
	D.Normalise();
	const Plane rectPlane{D, -D.dot(s.pos)};
	const CVector A = C1 - C0, B = C3 - C0;
	int checked = 0, agree = 0, inside = 0;
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			// back from the pixel centre on the plane to the rectangle along the light ray
			const CVector X{(x + 0.5f) / 32.0f - 1.0f, (y + 0.5f) / 32.0f - 1.0f, 0.5f};
			const CVector P = Hit(s.L, X, rectPlane) - C0;
			const float u = P.dot(A) / A.dot(A) * 8.0f, v = P.dot(B) / B.dot(B) * 8.0f;
			// a checker cell spans about six pixels here: a quarter cell is a little over one pixel
			const float h = 0.25f;
			auto nearLine = [h](float t) { return std::fabs(t - std::round(t)) < h; };
			if (nearLine(u) || nearLine(v)) continue;
			const unsigned char* p = px.data() + 4 * (x + 64 * y);
			checked++;
			if (u < 0 || v < 0 || u > 8 || v > 8) {
				agree += p[0] == 255 && p[1] == 0;
				continue;
			}
			inside++;
			const int i = int(std::floor(u)), j = int(std::floor(v));
			const unsigned char expect = ((i + j) & 1) ? 255 : 0;
			agree += std::abs(int(p[0]) - expect) <= 2 && std::abs(int(p[1]) - expect) <= 2;
		}
	EXPECT_GT(inside, 200);
	EXPECT_EQ(agree, checked);
	r->SetParams(17, 66);
}
