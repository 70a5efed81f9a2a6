// C3DAPI immediate primitives: single triangles and quads drawn at once through the two 4-vertex immediate
// buffers (mesh faces, points, 2D pixels), the depth quads of the batch (Quad0, QuadZ, QuadRotZ) and the
// normal-shaded colours of SetVertexBufferAlpha.
// Globals: the built-in effects effect_hll_diffuse_model, effect_hll_diffuse_nomap, effect_hll_quads_alphatest.
// Main thread only, with video started (before it the buffers have no arrays and nothing is drawn).

#include <cmath>

#include "base/Color.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"

namespace {
// Matches how Misc makes QuadBatch: 128 quads take 4 * 128 = 512 vertices and 6 * 128 = 768
// indices. A larger number here would write past those arrays, so the two change together.
constexpr int BATCH_QUADS = 128;
// one float step above the float nearest to pi / 180, as the callers' angles were tuned against
constexpr float DEGREE = 0.017453294f;
// Quad0 writes this depth directly. QuadZ and QuadRotZ derive theirs as 0.5 - 0.5 * z, so it is
// the depth they would give for z = -0.998.
constexpr float QUAD0_DEPTH = 0.999f;
} // namespace

// [SECTION] The immediate draw

void C3DAPI::Immediate(int corners, const ImmediateCorner* c, bool textured, ImmediateKind kind) {
	if (!DrawingSwitch) return;
	// QuadBuffer2 takes the untextured draws, so texture coordinates are required and written only
	// for QuadBuffer1.
	CVertexBuffer& vb = textured ? QuadBuffer1 : QuadBuffer2;
	if (!vb.Vertices || !vb.Colors || (textured && !vb.TexCoo)) return;
	vb.LockVertices();
	for (int i = 0; i < corners; i++) {
		vb.SetColor(i, c[i].c[0], c[i].c[1], c[i].c[2], c[i].c[3]);
		vb.SetVertex(i, c[i].p);
		if (textured) vb.SetTexCoo(i, c[i].uv[0], c[i].uv[1]);
	}
	// Misc indexed the buffer as 0, 1, 2 then 0, 2, 3. Three indices therefore draw just the first
	// triangle, and the fourth vertex, left over from an earlier quad, is not reached.
	vb.nIndicesDrawn = corners == 3 ? 3 : 6;
	vb.UnlockVertices();

	CVertexBuffer* E;
	if (kind == IMMEDIATE_2D_ALPHATEST) {
		E = &effect_hll_quads_alphatest;
		SetBUILTINVertexBuffer(E);
		E->setTexture("Tex", StageTexture[0]);
		E->setFloat("ALPHA", AlphaRef);
		E->setMatrix("PROJ", Matrix2D);
	} else {
		// Pixel corners go through Matrix2D alone, while mesh and point corners take the current
		// world, view and projection.
		E = textured ? &effect_hll_diffuse_model : &effect_hll_diffuse_nomap;
		SetBUILTINVertexBuffer(E);
		if (textured) E->setTexture("Tex", StageTexture[0]);
		if (kind == IMMEDIATE_2D)
			E->setMatrix("MODEL", Matrix2D);
		else
			E->setMatrixWorldViewProj("MODEL");
	}
	DrawImmediate(&vb, E);
	// between operations the textured buffer draws its two triangles
	if (textured) vb.nIndicesDrawn = vb.nIndices;
}

// [SECTION] Triangles of mesh faces

void C3DAPI::FaceTriangle(CFace* f, bool textured, bool rest, bool vertexColour, bool opaque, bool faceMapping,
                          bool mirrorY) {
	if (!DrawingSwitch || !f || !f->p0 || !f->p1 || !f->p2) return;
	const CVertex* v[3] = {f->p0, f->p1, f->p2};
	// A negative stage 0 texture number means v is mirrored: 0.25 becomes 0.75. The number is read
	// at the call, so the texture must be set before the triangle is drawn.
	const bool flip = StageTexture[0] < 0;
	ImmediateCorner c[3];
	for (int i = 0; i < 3; i++) {
		// Vertex colours blend across the triangle; the face colour gives all three corners the
		// same value.
		const CRGBA& colour = vertexColour ? v[i]->Diffuse : f->Diffuse;
		c[i].c[0] = colour.r;
		c[i].c[1] = colour.g;
		c[i].c[2] = colour.b;
		c[i].c[3] = opaque ? 1.0f : colour.a;
		c[i].p = rest ? v[i]->Stok : v[i]->Calc;
		// Only the corner's copy is mirrored; the mesh keeps its position.
		if (mirrorY) c[i].p.y = -c[i].p.y;
		// Coordinates held by the face let two faces share a vertex and still map it differently.
		const CVector2& uv = faceMapping ? f->Map[i] : v[i]->Map;
		c[i].uv[0] = uv.x;
		c[i].uv[1] = flip ? 1.0f - uv.y : uv.y;
	}
	Immediate(3, c, textured, IMMEDIATE_3D);
}

// The one face variant that mirrors y. It takes Calc positions, vertex colours with alpha forced
// to 1, and the face's own mapping.
void C3DAPI::Tri_GouraudMapping(CFace* f) {
	FaceTriangle(f, true, false, true, true, true, true);
}
void C3DAPI::Tri_Mapping(CFace* f) {
	FaceTriangle(f, true, false, false, true, true, false);
}
// Differs from Tri_MappingStok in more than the mapping source: colours come from the vertices
// instead of the face, and alpha is forced to 1.
void C3DAPI::Tri_MappingStokF(CFace* f) {
	FaceTriangle(f, true, true, true, true, true, false);
}
void C3DAPI::Tri_MappingStok(CFace* f) {
	FaceTriangle(f, true, true, false, false, false, false);
}
// The Triv variants map by the vertices' coordinates and keep the colour's alpha, where
// Tri_Mapping uses the face's coordinates and draws opaque.
void C3DAPI::Triv_Mapping(CFace* f) {
	FaceTriangle(f, true, false, false, false, false, false);
}
void C3DAPI::Triv_GouraudMapping(CFace* f) {
	FaceTriangle(f, true, false, true, false, false, false);
}
void C3DAPI::Triv_GouraudMappingStok(CFace* f) {
	FaceTriangle(f, true, true, true, false, false, false);
}
void C3DAPI::Tri_Gouraud(CFace* f) {
	FaceTriangle(f, false, false, true, false, false, false);
}
void C3DAPI::Tri_GouraudStok(CFace* f) {
	FaceTriangle(f, false, true, true, false, false, false);
}
void C3DAPI::Tri_Flat(CFace* f) {
	FaceTriangle(f, false, false, false, false, false, false);
}

// [SECTION] Triangles and quads of points

void C3DAPI::Tri_Flat(CVector p1, CVector p2, CVector p3, float r, float g, float b, float alpha) {
	const ImmediateCorner c[3] = {{p1, {r, g, b, alpha}, {}}, {p2, {r, g, b, alpha}, {}}, {p3, {r, g, b, alpha}, {}}};
	Immediate(3, c, false, IMMEDIATE_3D);
}

// The corners must follow the outline, since the two triangles are p1 p2 p3 and p1 p3 p4; a
// crossed order would fold the quad.
void C3DAPI::Quad_Flat(CVector p1, CVector p2, CVector p3, CVector p4, float r, float g, float b) {
	const ImmediateCorner c[4] = {
	    {p1, {r, g, b, 1.0f}, {}}, {p2, {r, g, b, 1.0f}, {}}, {p3, {r, g, b, 1.0f}, {}}, {p4, {r, g, b, 1.0f}, {}}};
	Immediate(4, c, false, IMMEDIATE_3D);
}

void C3DAPI::Quad_MappingStok(CVertex* c1, CVertex* c2, CVertex* c3, CVertex* c4, float r, float g, float b,
                              float alpha) {
	if (!DrawingSwitch || !c1 || !c2 || !c3 || !c4) return;
	const CVertex* v[4] = {c1, c2, c3, c4};
	const bool flip = StageTexture[0] < 0;
	ImmediateCorner c[4];
	for (int i = 0; i < 4; i++) {
		c[i] = {v[i]->Stok, {r, g, b, alpha}, {v[i]->Map.x, flip ? 1.0f - v[i]->Map.y : v[i]->Map.y}};
	}
	Immediate(4, c, true, IMMEDIATE_3D);
}

void C3DAPI::Tri_Gouraud2D(float x1, float y1, float x2, float y2, float x3, float y3, CRGBA c1, CRGBA c2, CRGBA c3) {
	// Pixels become offsets from the viewport centre, which SetViewport keeps in m[12] and m[13].
	// In an 800 by 600 viewport at the origin, pixel (500, 100) becomes (100, -200).
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13];
	// The alpha of the three colours is ignored: the triangle is drawn with alpha 1.
	const ImmediateCorner c[3] = {{CVector{x1 - ox, y1 - oy, 0.5f}, {c1.r, c1.g, c1.b, 1.0f}, {}},
	                              {CVector{x2 - ox, y2 - oy, 0.5f}, {c2.r, c2.g, c2.b, 1.0f}, {}},
	                              {CVector{x3 - ox, y3 - oy, 0.5f}, {c3.r, c3.g, c3.b, 1.0f}, {}}};
	Immediate(3, c, false, IMMEDIATE_2D);
}

void C3DAPI::TriMC(float x1, float y1, float x2, float y2, float x3, float y3, float tu1, float tv1, float tu2,
                   float tv2, float tu3, float tv3, float r, float g, float b, float alpha) {
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13];
	// The v coordinates go through as given, with no mirroring for a negative texture number as
	// the face triangles have.
	const ImmediateCorner c[3] = {{CVector{x1 - ox, y1 - oy, 0.5f}, {r, g, b, alpha}, {tu1, tv1}},
	                              {CVector{x2 - ox, y2 - oy, 0.5f}, {r, g, b, alpha}, {tu2, tv2}},
	                              {CVector{x3 - ox, y3 - oy, 0.5f}, {r, g, b, alpha}, {tu3, tv3}}};
	Immediate(3, c, true, IMMEDIATE_2D_ALPHATEST);
}

// [SECTION] Depth quads of the batch

void C3DAPI::BatchDepthQuad(float X0, float Y0, float X1, float Y1, float D, float tu1, float tv1, float tu2, float tv2,
                            float r, float g, float b, float alpha, bool flip) {
	// A full batch drops the quad, so callers flush before they come here.
	if (!QuadBatch.Vertices || !QuadBatch.Colors || !QuadBatch.TexCoo || QuadCount >= BATCH_QUADS) return;
	if (flip) {
		tv1 = 1.0f - tv1;
		tv2 = 1.0f - tv2;
	}
	// Corners run round the outline to suit the batch's indices, and uv follows the same order.
	const float pos[12] = {X0, Y0, D, X1, Y0, D, X1, Y1, D, X0, Y1, D};
	const float uv[8] = {tu1, tv1, tu2, tv1, tu2, tv2, tu1, tv2};
	PutBatchQuad(QuadCount, pos, r, g, b, alpha, uv);
	QuadCount++;
	// One flag covers the whole batch, so plain quads queued earlier are marked along with this
	// one.
	QuadsDepth = 1;
}

void C3DAPI::Quad0(int x, int y, float w, float h, float tu1, float tv1, float tu2, float tv2, float r, float g,
                   float b) {
	if (!DrawingSwitch) return;
	if (!((SurfaceActive == -1 && StageTexture[0] >= 0) || UseSecondary)) return;
	// plain quads still waiting are drawn with this one, as depth quads
	if (QuadCount >= BATCH_QUADS) Flush();
	const float X = (float)x + QuadDecal[0] - ViewportMatrix.m[12];
	const float Y = (float)y + QuadDecal[1] - ViewportMatrix.m[13];
	BatchDepthQuad(X, Y, X + w, Y + h, QUAD0_DEPTH, tu1, tv1, tu2, tv2, r, g, b, 1.0f, StageTexture[0] < 0);
	// Drawn at once, so the quad does not wait for later ones or for a change of texture.
	Flush();
}

// Touching an edge counts as visible: with a left bound of 0, x = -50 and w = 50 passes. QuadDecal
// is not taken into account.
bool C3DAPI::QuadZVisible(float x, float y, float w, float h) const {
	return x + w >= (float)Viewport2D[0] && y + h >= (float)Viewport2D[1] && x <= (float)Viewport2D[2] &&
	       y <= (float)Viewport2D[3];
}

// The unnamed second argument is ignored. Only an exact zero size is refused, so a width of 0.5 is
// queued here but not by the overload with alpha.
void C3DAPI::QuadZ(float z, float, float x, float y, float w, float h, float tu1, float tv1, float tu2, float tv2,
                   float r, float g, float b) {
	if (!DrawingSwitch || w == 0.0f || h == 0.0f || !QuadZVisible(x, y, w, h)) return;
	QueueQuadZ(z, x, y, w, h, tu1, tv1, tu2, tv2, r, g, b, 1.0f);
}

void C3DAPI::QuadZ(float z, float, float x, float y, float w, float h, float tu1, float tv1, float tu2, float tv2,
                   float r, float g, float b, float alpha) {
	// sizes that truncate to no pixel are no size here
	if (!DrawingSwitch || (int)w == 0 || (int)h == 0 || !QuadZVisible(x, y, w, h)) return;
	QueueQuadZ(z, x, y, w, h, tu1, tv1, tu2, tv2, r, g, b, alpha);
}

void C3DAPI::QueueQuadZ(float z, float x, float y, float w, float h, float tu1, float tv1, float tu2, float tv2,
                        float r, float g, float b, float alpha) {
	// Plain quads waiting in the batch are drawn first so that they are not turned into depth
	// quads, unlike in Quad0.
	if (!QuadsDepth || QuadCount >= BATCH_QUADS) Flush();
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13], hy = ViewportMatrix.m[5];
	const float X0 = x + QuadDecal[0] - ox;
	float Y0, Y1;
	if (SurfaceActive == -1) {
		Y0 = y + QuadDecal[1] - oy;
		Y1 = Y0 + h;
	} else {
		// a surface is read back upside down: its rows run from the bottom
		const float T = 2.0f * hy + QuadDecal[1] - oy;
		// In a 256 by 256 viewport at the origin without decal, T is 128: y = 10 and h = 20 give
		// 118 and 98, where the screen branch gives -118 and -98.
		Y0 = T - y;
		Y1 = T - (y + h);
	}
	// Depth runs against z: z = 1 gives 0, z = 0 gives 0.5 and z = -1 gives 1.
	BatchDepthQuad(X0, Y0, X0 + w, Y1, 0.5f - 0.5f * z, tu1, tv1, tu2, tv2, r, g, b, alpha, StageTexture[0] < 0);
}

void C3DAPI::QuadRotZ(float z, float, float cx, float cy, float a, float b, float degrees, float tu1, float tv1,
                      float tu2, float tv2, float r, float g, float bl, float alpha) {
	if (!DrawingSwitch) return;
	const float theta = degrees * DEGREE;
	const float s = std::sin(theta), c = std::cos(theta);
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13], hy = ViewportMatrix.m[5];
	if (!QuadsDepth || QuadCount >= BATCH_QUADS) Flush();
	if (!QuadBatch.Vertices || QuadCount >= BATCH_QUADS) return;
	// The arguments a and b are half sizes around the centre (cx, cy), so the quad measures 2a by
	// 2b.
	const float ex[4] = {-a, a, a, -a}, ey[4] = {-b, -b, b, b};
	const float uv[8] = {tu1, tv1, tu2, tv1, tu2, tv2, tu1, tv2};
	const float D = 0.5f - 0.5f * z;
	const int base = 4 * QuadCount;
	for (int i = 0; i < 4; i++) {
		// At 90 degrees with a = 10 and b = 5, the first corner (-10, -5) lands at cx - 5, cy +
		// 10.
		const float X = cx + ex[i] * c + ey[i] * s + QuadDecal[0] - ox;
		float Y = cy + ey[i] * c - ex[i] * s;
		// The flip for a surface comes after the rotation, so it mirrors the finished shape and
		// the turn appears reversed in the surface's rows.
		Y = SurfaceActive == -1 ? Y + QuadDecal[1] - oy : 2.0f * hy + QuadDecal[1] - oy - Y;
		QuadBatch.SetColor(base + i, r, g, bl, alpha);
		QuadBatch.SetVertex(base + i, X, Y, D);
		QuadBatch.SetTexCoo(base + i, uv[2 * i], uv[2 * i + 1]);
	}
	QuadCount++;
	QuadsDepth = 1;
}

// [SECTION] Colours from normals

void C3DAPI::SetVertexBufferAlpha(float alpha, CObject3D* mesh, CMatrix m) {
	CVertexBuffer* vb = CurrentVertexBuffer;
	if (!DrawingSwitch || !vb || !mesh || !mesh->Vertices || !vb->Colors) return;
	// a buffer and a mesh that differ in size are shaded over the vertices both have
	const int n = vb->nVertices < mesh->nVertices ? vb->nVertices : mesh->nVertices;
	vb->LockVertices();
	for (int i = 0; i < n; i++) {
		CVertex& v = mesh->Vertices[i];
		// The result stays in the mesh, replacing the NormCalc it held.
		v.NormCalc = TransformPoint(v.Norm, m);
		// Brightness is the transformed normal's z held between 0.4 and 1: -0.3 gives 0.4, 0.7
		// stays, and 1.2 gives 1. Vertices turned away thus keep some light.
		float k = v.NormCalc.z < 0.4f ? 0.4f : v.NormCalc.z;
		if (k > 1.0f) k = 1.0f;
		vb->SetColor(i, k, k, k, alpha);
	}
	vb->UnlockVertices();
}
