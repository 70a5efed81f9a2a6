// The 2D quad batch (up to 128 rectangles a draw, written straight into the batch's arrays), the immediate
// quads Quad2 and Glow, the 2D and 3D lines, and MiscFree, which gives back what video start made.
// Globals: the built-in effect buffers (effect_hll_quads*, effect_hll_quad2, effect_hll_quadglow,
// effect_hll_diffuse_nomap) and the GL table. Main thread only.

#include <cmath>
#include <initializer_list>

#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"

namespace {
constexpr int BATCH_QUADS = 128;
// one float step above the float nearest to pi / 180, as the callers' angles were tuned against
constexpr float DEGREE = 0.017453294f;
} // namespace

// [SECTION] Queuing

void C3DAPIBASE::Quad(float x, float y, float w, float h, float u0, float v0, float u1, float v1, float r, float g,
                      float b, float a) {
	QuadTaper(x, y, 0.0f, w, h, u0, v0, u1, v1, r, g, b, a);
}

void C3DAPIBASE::QuadTaper(float x, float y, float t, float w, float h, float u0, float v0, float u1, float v1, float r,
                           float g, float b, float a) {
	if (!DrawingSwitch) return;
	if (!(x + w >= (float)Viewport2D[0] + t && y + h >= (float)Viewport2D[1] && x <= (float)Viewport2D[2] &&
	      y <= (float)Viewport2D[3]))
		return;
	if (QuadsDepth || QuadCount >= BATCH_QUADS) Flush();
	// an unstarted renderer has no batch arrays: nothing can be queued
	if (!QuadBatch.Vertices || !QuadBatch.Colors || !QuadBatch.TexCoo || QuadCount >= BATCH_QUADS) return;
	const int q = QuadCount;
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13], hy = ViewportMatrix.m[5];
	const float X = QuadDecal[0] - ox + x;
	float top, bottom;
	if (SurfaceActive == -1) {
		top = QuadDecal[1] - oy + y;
		bottom = top + h;
	} else {
		// a surface is read back upside down: mirror the rectangle in it
		const float M = 2.0f * hy + QuadDecal[1] - oy;
		top = M - y;
		bottom = M - y - h;
	}
	if (StageTexture[0] < 0) {
		v0 = 1.0f - v0;
		v1 = 1.0f - v1;
	}
	const float pos[12] = {X + t, top, 0.5f, X + t + w, top, 0.5f, X + w, bottom, 0.5f, X, bottom, 0.5f};
	const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
	PutBatchQuad(q, pos, r, g, b, a, uv);
	QuadCount = q + 1;
	QuadsDepth = 0;
}

void C3DAPIBASE::PutBatchQuad(int q, const float pos[12], float r, float g, float b, float a, const float uv[8]) {
	float* P = QuadBatch.Vertices + 12 * q;
	for (int i = 0; i < 12; i++) P[i] = pos[i];
	float* C = QuadBatch.Colors + 16 * q;
	for (int i = 0; i < 4; i++) {
		C[4 * i] = r;
		C[4 * i + 1] = g;
		C[4 * i + 2] = b;
		C[4 * i + 3] = a;
	}
	float* T = QuadBatch.TexCoo + 8 * q;
	for (int i = 0; i < 8; i++) T[i] = uv[i];
}

void C3DAPIBASE::QuadRot(float x, float y, float hw, float hh, float angle, float u0, float v0, float u1, float v1,
                         float r, float g, float b, float a) {
	if (QuadsDepth || QuadCount > BATCH_QUADS - 1) Flush();
	if (!QuadBatch.Vertices || QuadCount >= BATCH_QUADS) return;
	const float rad = angle * DEGREE;
	const float s = std::sin(rad), c = std::cos(rad);
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13], hy = ViewportMatrix.m[5];
	if (StageTexture[0] < 0) {
		v0 = 1.0f - v0;
		v1 = 1.0f - v1;
	}
	const float ex[4] = {-hw, hw, hw, -hw}, ey[4] = {-hh, -hh, hh, hh};
	const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
	const int base = 4 * QuadCount;
	for (int i = 0; i < 4; i++) {
		const float px = x + ex[i] * c + ey[i] * s;
		const float py = y - ex[i] * s + ey[i] * c;
		const float Y = SurfaceActive == -1 ? QuadDecal[1] - oy + py : 2.0f * hy + QuadDecal[1] - oy - py;
		QuadBatch.SetColor(base + i, r, g, b, a);
		QuadBatch.SetVertex(base + i, px + QuadDecal[0] - ox, Y, 0.5f);
		QuadBatch.SetTexCoo(base + i, uv[2 * i], uv[2 * i + 1]);
	}
	QuadCount++;
	QuadsDepth = 0;
}

// [SECTION] Flush

void C3DAPIBASE::Flush() {
	// with drawing switched off the batch waits, as nothing could draw it
	if (InFlush || QuadCount < 1 || !DrawingSwitch) return;
	// before video start there is no batch to draw: the count is all there is to empty
	if (!QuadBatch.Vertices) {
		QuadCount = 0;
		QuadsDepth = 0;
		return;
	}
	QuadBatch.nVerticesDrawn = 4 * QuadCount;
	QuadBatch.nIndicesDrawn = 6 * QuadCount;
	QuadBatch.UnlockVertices();
	InFlush = true;
	CVertexBuffer* const keptBuffer = CurrentVertexBuffer;
	CVertexBuffer* const keptEffect = CurrentEffect;

	CVertexBuffer* E;
	if (OverClassQuadEffect)
		E = OverClassQuadEffect;
	else if (AlphaTest)
		E = &effect_hll_quads_alphatest;
	else if (StageTexture[0] < 0)
		E = &effect_hll_quads_snd;
	else
		E = States.getState("i") != 0 ? &effect_hll_quads_blend : &effect_hll_quads;
	if (E != OverClassQuadEffect) SetBUILTINVertexBuffer(E);
	// a surface on stage 0 goes to its own effect as the surface, never as a bound light map
	const bool surface = !OverClassQuadEffect && !AlphaTest && StageTexture[0] < 0;
	if (!surface && BoundTexture[0] >= 0)
		E->setLightmap("Tex", BoundTexture[0]);
	else if (!surface && StageTexture[0] >= 0 && !IsActiveTexture(StageTexture[0]) && WhiteTexture)
		// A slot that holds no texture draws the quads in their own colour (a full-surface quad then fills the
		// target with it) instead of the black of an unbound sampler. A surface is no slot: an effect of its
		// own (a blur over a reflection) samples the surface.
		E->setTextureObject("Tex", WhiteTexture);
	else
		E->setTexture("Tex", StageTexture[0]);
	if (OverClassQuadEffect || AlphaTest) E->setFloat("ALPHA", AlphaRef);
	E->setMatrix("PROJ", Matrix2D);
	CurrentEffect = E;

	const bool flat = !OverClassQuadEffect && !QuadsDepth;
	if (flat) {
		States["Q"] = 0;
		if (DepthTest) {
			GLD::DepthMask(0);
			GLD::Disable(GL_DEPTH_TEST);
			DepthTest = DepthWrite = 0;
		}
	}
	CurrentVertexBuffer = LOD && QuadBatch.LOD ? QuadBatch.LOD : &QuadBatch;
	DrawVertexBuffer();
	if (flat) {
		States["Q"] = 1;
		if (!(DepthTest && DepthWrite)) {
			GLD::Enable(GL_DEPTH_TEST);
			GLD::DepthMask(1);
			DepthTest = DepthWrite = 1;
		}
	}
	CurrentVertexBuffer = keptBuffer;
	CurrentEffect = keptEffect;
	QuadBatch.LockVertices();
	QuadCount = 0;
	QuadsDepth = 0;
	InFlush = false;
}

// [SECTION] Immediate quads

void C3DAPIBASE::DrawImmediate(CVertexBuffer* vb, CVertexBuffer* E) {
	InFlush = true;
	CVertexBuffer* const keptBuffer = CurrentVertexBuffer;
	CVertexBuffer* const keptEffect = CurrentEffect;
	CurrentEffect = E;
	CurrentVertexBuffer = LOD && vb->LOD ? vb->LOD : vb;
	if (E) DrawVertexBuffer();
	CurrentVertexBuffer = keptBuffer;
	CurrentEffect = keptEffect;
	InFlush = false;
}

void C3DAPIBASE::Quad2(float x, float y, float w, float h, float u0, float v0, float u1, float v1, float s0, float t0,
                       float s1, float t1, float r, float g, float b, float a) {
	CVertexBuffer& vb = QuadBuffer3;
	if (!vb.Vertices) return;
	const float X = QuadDecal[0] - ViewportMatrix.m[12] + x;
	const float Y = QuadDecal[1] - ViewportMatrix.m[13] + y;
	const float px[4] = {X, X + w, X + w, X}, py[4] = {Y, Y, Y + h, Y + h};
	const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
	const float st[8] = {s0, t0, s1, t0, s1, t1, s0, t1};
	vb.LockVertices();
	for (int i = 0; i < 4; i++) {
		vb.SetColor(i, r, g, b, a);
		vb.SetVertex(i, px[i], py[i], 0.5f);
		vb.SetTexCoo(i, uv[2 * i], uv[2 * i + 1]);
		vb.SetTexCoo2(i, st[2 * i], st[2 * i + 1]);
	}
	vb.UnlockVertices();
	CVertexBuffer* E = &effect_hll_quad2;
	SetBUILTINVertexBuffer(E);
	E->setTexture("Tex", StageTexture[0]);
	E->setTexture("Tex2", StageTexture[1]);
	E->setMatrix("PROJ", Matrix2D);
	DrawImmediate(&vb, E);
}

void C3DAPIBASE::Glow(float x, float y, float w, float h, float p0, int n, float p2, float p3) {
	CVertexBuffer* const kept = OverClassQuadEffect;
	Flush();
	CVertexBuffer* E = &effect_hll_quadglow;
	SetBUILTINVertexBuffer(E);
	// n counts the glow's steps; none is taken as one rather than dividing by zero
	E->setVector4("PARAM", CVector4{p0, 1.0f / (float)(n != 0 ? n : 1), p2, p3});
	OverClassQuadEffect = E;
	Quad(x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
	Flush();
	OverClassQuadEffect = kept;
}

// [SECTION] Lines

void C3DAPIBASE::DrawLine(float x1, float y1, float z1, float x2, float y2, float z2, const float c1[4],
                          const float c2[4], bool world) {
	CVertexBuffer& vb = LineBuffer;
	if (!vb.Vertices) return;
	vb.LockVertices();
	vb.SetColor(0, c1[0], c1[1], c1[2], c1[3]);
	vb.SetColor(1, c2[0], c2[1], c2[2], c2[3]);
	vb.SetVertex(0, x1, y1, z1);
	vb.SetVertex(1, x2, y2, z2);
	vb.UnlockVertices();
	CVertexBuffer* E = &effect_hll_diffuse_nomap;
	SetBUILTINVertexBuffer(E);
	if (world)
		E->setMatrixWorldViewProj("MODEL");
	else
		E->setMatrix("MODEL", Matrix2D);
	LinesMode = 1;
	vb.nVerticesDrawn = 2;
	DrawImmediate(&vb, E);
	LinesMode = 0;
}

void C3DAPIBASE::Line(float x1, float y1, float x2, float y2, float r, float g, float b) {
	Line(x1, y1, x2, y2, r, g, b, 1.0f);
}

void C3DAPIBASE::Line(float x1, float y1, float x2, float y2, float r, float g, float b, float a) {
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13];
	const float c[4] = {r, g, b, a};
	DrawLine(x1 - ox, y1 - oy, 0.1f, x2 - ox, y2 - oy, 0.1f, c, c, false);
}

void C3DAPIBASE::Line(float x1, float y1, float z1, float, float x2, float y2, float z2, float, float r, float g,
                      float b) {
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13];
	const float c[4] = {r, g, b, 1.0f};
	DrawLine(x1 - ox, y1 - oy, 0.5f - 0.5f * z1, x2 - ox, y2 - oy, 0.5f - 0.5f * z2, c, c, false);
}

void C3DAPIBASE::Line(float x1, float y1, float x2, float y2, float r1, float g1, float b1, float r2, float g2,
                      float b2) {
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13];
	const float c1[4] = {r1, g1, b1, 1.0f}, c2[4] = {r2, g2, b2, 1.0f};
	DrawLine(x1 - ox, y1 - oy, 0.5f, x2 - ox, y2 - oy, 0.5f, c1, c2, false);
}

void C3DAPIBASE::Line(const CVector& p1, const CVector& p2, float r, float g, float b) {
	const float c[4] = {r, g, b, 1.0f};
	DrawLine(p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, c, c, true);
}

void C3DAPIBASE::Line(const CVector& p1, const CVector& p2, float r1, float g1, float b1, float r2, float g2,
                      float b2) {
	const float c1[4] = {r1, g1, b1, 1.0f}, c2[4] = {r2, g2, b2, 1.0f};
	DrawLine(p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, c1, c2, true);
}

// [SECTION] Release

void C3DAPIBASE::MiscFree() {
	for (CVertexBuffer& vb : LargeBuffers) vb.Release();
	LargeBuffer3 = nullptr;
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->Release();
	LastProgramBuffer = nullptr;
	QuadBatch.UnlockVertices();
	QuadCount = 0;
	QuadsDepth = 0;
	QuadBatch.Release();
	for (CVertexBuffer* vb : {&QuadBuffer1, &QuadBuffer2, &QuadBuffer3, &LineBuffer, &ScreenPassBuffer}) vb->Release();
	if (BlackTexture) GLD::DeleteTextures(1, &BlackTexture);
	if (WhiteTexture) GLD::DeleteTextures(1, &WhiteTexture);
	BlackTexture = WhiteTexture = 0;
}
