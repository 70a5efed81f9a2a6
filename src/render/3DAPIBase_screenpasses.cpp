// Screen passes: one rectangle of the target drawn at once with a built-in effect that samples its textures
// at several coordinate sets (the four-tap blur, the bump and specular combinations). They do not go through
// the quad batch, so they land before whatever quads are still queued.
// Globals: effect_hll_quadblur, effect_hll_quadbump, effect_hll_quadspec and the GL table. Main thread only.

#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"

namespace {
void SetUV(CVertexBuffer* vb, int set, int v, float u, float w) {
	switch (set) {
		case 0:
			vb->SetTexCoo(v, u, w);
			break;
		case 1:
			vb->SetTexCoo2(v, u, w);
			break;
		case 2:
			vb->SetTexCoo3(v, u, w);
			break;
		default:
			vb->SetTexCoo4(v, u, w);
			break;
	}
}

void SetRect(CVertexBuffer* vb, int set, float us, float vs, float ue, float ve) {
	SetUV(vb, set, 0, us, vs);
	SetUV(vb, set, 1, ue, vs);
	SetUV(vb, set, 2, ue, ve);
	SetUV(vb, set, 3, us, ve);
}

void SetCorners(CVertexBuffer* vb, const float px[4], const float py[4], float r, float g, float b, float a) {
	for (int i = 0; i < 4; i++) {
		vb->SetVertex(i, px[i], py[i], 0.5f);
		vb->SetColor(i, r, g, b, a);
	}
}
} // namespace

void C3DAPIBASE::Blur(float x, float y, float w, float h, float du, float dv, float r, float g, float b, float a) {
	CVertexBuffer* vb = &ScreenPassBuffer;
	if (!vb->Vertices) return;
	const float ox = ViewportMatrix.m[12], oy = ViewportMatrix.m[13], hy = ViewportMatrix.m[5];
	const float X = x - ox;
	float top, bottom;
	if (SurfaceActive == -1) {
		top = y - oy;
		bottom = y + h - oy;
	} else {
		top = 2.0f * hy - y - oy;
		bottom = 2.0f * hy - y - h - oy;
	}
	const float px[4] = {X, X + w, X + w, X}, py[4] = {top, top, bottom, bottom};
	vb->LockVertices();
	SetCorners(vb, px, py, r, g, b, a);
	// the four taps: the texture shifted by (du, dv) towards each corner
	const float ranges[4][4] = {{du, 1.0f, dv, 1.0f},
	                            {0.0f, 1.0f - du, dv, 1.0f},
	                            {du, 1.0f, 0.0f, 1.0f - dv},
	                            {0.0f, 1.0f - du, 0.0f, 1.0f - dv}};
	const bool surface = StageTexture[0] < 0;
	for (int set = 0; set < 4; set++) {
		float vs = ranges[set][2], ve = ranges[set][3];
		if (surface) vs = 1.0f - vs, ve = 1.0f - ve;
		SetRect(vb, set, ranges[set][0], vs, ranges[set][1], ve);
	}
	vb->UnlockVertices();
	CVertexBuffer* E = &effect_hll_quadblur;
	SetBUILTINVertexBuffer(E);
	E->setTexture("Tex", StageTexture[0]);
	E->setMatrix("PROJ", Matrix2D);
	DrawImmediate(vb, E);
}

void C3DAPIBASE::SetPassUV(CVertexBuffer* vb, int set, int texture, bool screenPart) {
	float ur = 1.0f, vt = 0.0f, vb_ = 1.0f;
	if (texture < 0) {
		const int i = -(texture + 1);
		// A number past the surface table, or a surface never sized, has no screen part to sample: it is taken
		// whole, rather than reading outside the table or dividing by zero.
		const bool sized = i < MAX_SECONDARY && WidthSecondary[i] > 0 && HeightSecondary[i] > 0;
		if (screenPart && sized) {
			ur = (float)ScreenWidth / (float)HeightSecondary[i];
			vt = (float)ScreenHeight / (float)WidthSecondary[i];
			vb_ = 0.0f;
		} else {
			ur = 1.0f;
			vt = 1.0f;
			vb_ = 0.0f;
		}
	}
	SetRect(vb, set, 0.0f, vt, ur, vb_);
}

void C3DAPIBASE::DoBump(float x, float y, float w, float h, int tex, int colors, int bump, int vectors, float r,
                        float g, float b, float a) {
	CVertexBuffer* vb = &ScreenPassBuffer;
	if (!vb->Vertices) return;
	const float X = x - ViewportMatrix.m[12], Y = y - ViewportMatrix.m[13];
	const float px[4] = {X, X + w, X + w, X}, py[4] = {Y, Y, Y + h, Y + h};
	const bool screenPart = States.getState("I") != 0;
	vb->LockVertices();
	SetCorners(vb, px, py, r, g, b, a);
	SetPassUV(vb, 0, colors, screenPart);
	SetPassUV(vb, 1, bump, screenPart);
	SetPassUV(vb, 2, vectors, screenPart);
	SetPassUV(vb, 3, tex, screenPart);
	vb->UnlockVertices();
	CVertexBuffer* E = &effect_hll_quadbump;
	SetBUILTINVertexBuffer(E);
	E->setTexture("Colors", colors);
	E->setTexture("Bump", bump);
	E->setTexture("Vectors", vectors);
	E->setTexture("Tex", tex);
	E->setMatrix("PROJ", Matrix2D);
	DrawImmediate(vb, E);
}

void C3DAPIBASE::DoSpecular(float x, float y, float w, float h, int bump, int vectors, float r, float g, float b,
                            float a) {
	CVertexBuffer* vb = &QuadBuffer3;
	if (!vb->Vertices) return;
	const float X = x - ViewportMatrix.m[12], Y = y - ViewportMatrix.m[13];
	const float px[4] = {X, X + w, X + w, X}, py[4] = {Y, Y, Y + h, Y + h};
	const bool screenPart = States.getState("I") != 0;
	vb->LockVertices();
	SetCorners(vb, px, py, r, g, b, a);
	SetPassUV(vb, 0, bump, screenPart);
	SetPassUV(vb, 1, vectors, screenPart);
	vb->UnlockVertices();
	CVertexBuffer* E = &effect_hll_quadspec;
	SetBUILTINVertexBuffer(E);
	E->setTexture("Bump", bump);
	E->setTexture("Vectors", vectors);
	E->setMatrix("PROJ", Matrix2D);
	DrawImmediate(vb, E);
}
