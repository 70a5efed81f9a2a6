// The screen-space glows drawn over a finished view: the sun glow where the day light comes from and a glow in
// the direction of a point. Both go through the current mirror matrix, so a mirrored view gets its own glow, and
// fade with the angle between the viewing axis and the glow's direction.
// Reads Eye, SunDirection, SunColor, InverseCulling, dayLightGlowSize and the renderer's matrices and Focal;
// binds texture 1022 (the glow sprite, made by the application) and queues depth quads. Main thread only.
#include <algorithm>

#include "base/Matrix.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

namespace {

constexpr int GLOW_TEXTURE = 1022;
constexpr float FAR_GLOW = 100.0f, NEAR_GLOW = 5.0f;
constexpr float FAR_SIZE = 64.0f, NEAR_SIZE = 16.0f;
// the far sprite's depth is taken this much nearer the eye, so that it is not cut by what lies at the glow point
constexpr float FAR_DEPTH_PULL = 0.4f;

// The render extensions add methods and no members to the renderer.
static_assert(sizeof(C3DAPI) == sizeof(C3DAPIBASE), "C3DAPI adds no members to the renderer");
C3DAPI* Extensions(C3DAPIBASE* r) {
	return static_cast<C3DAPI*>(r);
}

// (v, w) times M, divided by the product's w.
CVector4 Times(const CVector4& v, const CMatrix& M) {
	float o[4];
	for (int j = 0; j < 4; j++) o[j] = v.x * M.m[j] + v.y * M.m[4 + j] + v.z * M.m[8 + j] + v.w * M.m[12 + j];
	return CVector4{o[0] / o[3], o[1] / o[3], o[2] / o[3], 1.0f};
}

struct Glow {
	float viewDepth = 0.0f;   // > 0: in front of the eye
	float x = 0.0f, y = 0.0f; // centre, window pixels of the target
	float depth = 0.0f;       // screen depth of the sprite
};

// p through the mirror, the view, the projection and the target's pixels; the sprite depth with the view depth
// reduced by pull. Nothing past the view depth is worked out for a point behind the eye.
Glow Project(const C3DAPIBASE* r, const CVector& p, float pull) {
	Glow g;
	const CVector4 q = Times(CVector4{p.x, p.y, p.z, 1.0f}, r->ReflectionMatrix);
	const CVector4 v = Times(q, r->ViewMatrix);
	g.viewDepth = v.z;
	if (!(v.z > 0.0f)) return g;
	const CVector4 s = Times(Times(v, r->ProjMatrix), r->ViewportMatrix);
	g.x = s.x;
	g.y = s.y;
	const CVector4 d = Times(Times(CVector4{v.x, v.y, v.z - pull, 1.0f}, r->ProjMatrix), r->ViewportMatrix);
	g.depth = d.z;
	return g;
}

void Sprite(C3DAPIBASE* r, const Glow& g, float s, float red, float green, float blue, float alpha) {
	Extensions(r)->QuadZ(g.depth, 0.0f, g.x - s, g.y - s, 2.0f * s, 2.0f * s, 0.0f, 0.0f, 1.0f, 1.0f, red, green, blue,
	                     alpha);
}

// The normalised viewing axis: the view matrix's third column.
CVector Forward(const C3DAPIBASE* r) {
	CVector f = r->ViewMatrix.column(2);
	f.Normalise();
	return f;
}

} // namespace

// The far sprite (and the two white ones of double size while the culling is inverted), flushed.
static void FarGlow(ZEB* z, const Glow& g, float alpha) {
	C3DAPIBASE* r = z->Renderer;
	const float s = z->dayLightGlowSize * FAR_SIZE * r->Focal / g.viewDepth;
	r->SetTexture(GLOW_TEXTURE);
	r->SetParams(4, 5);
	r->SetParams(6, 18);
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	Sprite(r, g, s, z->SunColor.r, z->SunColor.g, z->SunColor.b, alpha);
	if (z->InverseCulling) Sprite(r, g, 2.0f * s, 1.0f, 1.0f, 1.0f, alpha);
	if (z->InverseCulling) Sprite(r, g, 2.0f * s, 1.0f, 1.0f, 1.0f, alpha);
	r->Flush();
}

void ZEB::DrawDayLight() {
	C3DAPIBASE* r = Renderer;
	if (!r) return;
	CVector toSun = SunDirection * -1.0f;
	toSun.Normalise();
	const float alpha = std::max(0.0f, Forward(r).dot(toSun));
	r->SetParams(9, 20);
	r->SetParams(21, 265);
	r->SetParams(5, 0);
	r->SetParams(14, 0);
	r->SetParams(5, 1);
	const Glow far = Project(r, Eye - SunDirection * FAR_GLOW, FAR_DEPTH_PULL);
	if (far.viewDepth > 0.0f) FarGlow(this, far, alpha);
	if (InverseCulling == 0) {
		const Glow nearGlow = Project(r, Eye - SunDirection * NEAR_GLOW, 0.0f);
		if (nearGlow.viewDepth > 0.0f) {
			const float s = dayLightGlowSize * NEAR_SIZE * r->Focal / nearGlow.viewDepth;
			r->SetTexture(GLOW_TEXTURE);
			r->SetParams(4, 5);
			r->SetParams(6, 18);
			r->SetParams(1, 0);
			Sprite(r, nearGlow, s, SunColor.r, SunColor.g, SunColor.b, alpha);
			r->Flush();
		}
	}
	r->SetParams(1, 1);
}

void ZEB::DrawLightVector(CVector point) {
	C3DAPIBASE* r = Renderer;
	if (!r) return;
	CVector dir = point - Eye;
	dir.Normalise();
	r->SetParams(9, 20);
	r->SetParams(5, 0);
	r->SetParams(14, 0);
	r->SetParams(5, 1);
	const Glow g = Project(r, Eye + dir * FAR_GLOW, FAR_DEPTH_PULL);
	if (g.viewDepth > 0.0f) FarGlow(this, g, std::max(0.0f, Forward(r).dot(dir)));
	r->SetParams(1, 1);
}
