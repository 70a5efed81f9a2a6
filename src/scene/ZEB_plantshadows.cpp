// Plant shadows: the density image of a plant drawn once on the CPU rasteriser (seen from the sun, or from
// above), the alpha extraction of a leaf texture, the image size rule, the quad test of the sun queries and the
// plants' shadow-effect callback. Main thread, except IntersectQuad, which reads nothing of the scene.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "base/Matrix.h"
#include "base/Tolerances.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "render/SoftwareRenderer.h"
#include "scene/LightingLocal.h"

namespace {

// (v - lo) / (hi - lo) x size; a flat axis gives the centre, so a single leaf card draws no NaN.
float Screen(float v, float lo, float hi, int size) {
	return hi > lo ? (v - lo) * static_cast<float>(size) / (hi - lo) : static_cast<float>(size / 2);
}
// Depth runs from 1 at lo to 2 at hi, and a flat axis gives 1, so a drawn point stays above the 0
// that the target is cleared with.
float Depth(float v, float lo, float hi) {
	return hi > lo ? (v - lo) / (hi - lo) + 1.0f : 1.0f;
}

// Starts inside out, so the first point added sets both ends. With no point added hi stays below
// lo, and Screen and Depth then take their flat-axis values.
struct Extent {
	CVector lo{LIGHTING_EMPTY_BOX, LIGHTING_EMPTY_BOX, LIGHTING_EMPTY_BOX};
	CVector hi{-LIGHTING_EMPTY_BOX, -LIGHTING_EMPTY_BOX, -LIGHTING_EMPTY_BOX};
	void Add(const CVector& p) {
		lo.Init(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
		hi.Init(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
	}
};

// One shared 16 x 16 coverage image of 255, filled by the initialiser of a static on the first
// call. Callers borrow it and must not free it.
const unsigned char* Opaque16() {
	static unsigned char white[16 * 16];
	static const bool made = (std::memset(white, 255, sizeof(white)), true);
	(void)made;
	return white;
}

} // namespace

// The size limit is strict: at quality 0 a plant of size 3.0 gets 32 and one of 3.1 gets 64. An
// unlisted quality returns previous, so a caller going through several plants must pass in the
// last side it used.
int PlantShadowSize(int quality, float size, int previous) {
	switch (quality) {
		case -1:
			return size > 3.0f ? 32 : 16;
		case 0:
			return size > 3.0f ? 64 : 32;
		case 1:
			return size > 3.0f ? 128 : 64;
		default:
			return previous;
	}
}

// Keeps the fourth byte of each RGBA texel. The caller owns the result and releases it with
// delete[]; on a null return the two output sizes are left untouched.
unsigned char* shadowmapalphatexture(int* outWidth, int* outHeight, char* rgba, int width, int height) {
	if (!rgba || width <= 0 || height <= 0) return nullptr;
	unsigned char* a = new (std::nothrow) unsigned char[static_cast<size_t>(width) * height];
	if (!a) return nullptr;
	for (size_t i = 0; i < static_cast<size_t>(width) * height; i++) a[i] = static_cast<unsigned char>(rgba[4 * i + 3]);
	*outWidth = width;
	*outHeight = height;
	return a;
}

// Tests the segment from a to b, not the endless line. The corners must go round the quad in the
// one sense that agrees with N: in the reverse order the edge test turns down points inside.
bool ZEB::IntersectQuad(CVector a, CVector b, CVector c0, CVector c1, CVector c2, CVector c3, CVector N) {
	const float d0 = N.dot(c0);
	const float da = N.dot(a) - d0, db = N.dot(b) - d0;
	// Both ends must lie strictly on opposite sides: an end on the plane, or a segment within it,
	// is no hit. This also keeps the divisor below from being zero. With da = 2 and db = -6, t is
	// 2 / 8 = 0.25.
	if (da * db >= 0.0f) return false;
	const float t = da / (N.dot(a) - N.dot(b));
	const CVector H = a + (b - a) * t;
	const CVector c[4] = {c0, c1, c2, c3};
	for (int i = 0; i < 4; i++) {
		const CVector& ci = c[i];
		const CVector& cj = c[(i + 1) % 4];
		CVector x;
		x.cross(H - ci, cj - ci);
		// The tolerance lets a hit on an edge, or a hair outside it, still count, so two quads
		// sharing an edge leave no gap between them.
		if (N.dot(x) < -SMALLF) return false;
	}
	return true;
}

// Returns W x H bytes that the caller releases with delete[], or null if the plant, its level
// count or the size is unusable. The alpha image is only borrowed. The sun view draws levels 0 to
// n, the view from above just level n.
unsigned char* ZEB::PrecalcShadowMapVegetal(int k, int W, int H, unsigned char* alpha, int aw, int ah) {
	if (k < 0 || k >= MAX_WORLD_OBJECTS || W <= 0 || H <= 0) return nullptr;
	CVegetal* P = vegetals[k].first;
	if (!P || !P->params) return nullptr;
	const int n = P->params->levels;
	if (n < 0 || n >= VEGETAL_LEVELS) return nullptr;
	const bool sunView = PlantShadowMode != 0;
	// the sun view turns the image a quarter: only a square one reads back whole
	if (sunView && W != H) return nullptr;
	unsigned char* image = new (std::nothrow) unsigned char[static_cast<size_t>(W) * H];
	if (!image) return nullptr;
	// Without a usable leaf alpha the leaves are drawn as solid cards.
	const unsigned char* leaf = alpha && aw > 0 && ah > 0 ? alpha : Opaque16();
	const int lw = alpha && aw > 0 && ah > 0 ? aw : 16, lh = alpha && aw > 0 && ah > 0 ? ah : 16;

	CSoftwareRenderer r;
	r.SetScreen(W, H);
	r.SetRenderTarget(r.AddSurface());
	r.Clear(0, 0.0f);
	r.SetParams(1, 2);
	Extent e;
	if (sunView) {
		CMatrix M;
		M.Id();
		M.View(CVector{0, 0, 0}, SunDirection, 0.0f);
		// The box must cover every level before any is drawn, since all of them are scaled by it.
		// Calc of each plant vertex is overwritten with its view position here and read again by
		// the drawing below.
		for (int l = 0; l <= n; l++)
			if (CObject3D* m = P->objects[l])
				for (int v = 0; v < m->nVertices; v++) {
					m->Vertices[v].Calc = TransformPoint(m->Vertices[v].Stok, M);
					e.Add(m->Vertices[v].Calc);
				}
		const int T = P->textures[n];
		float shift = 0.0f;
		for (int l = 0; l <= n; l++) {
			CObject3D* m = P->objects[l];
			if (!m) continue;
			// The leaf alpha goes to each level that uses the same texture as the last one, the
			// others are drawn solid.
			const bool leaves = P->textures[l] == T;
			r.coverage = leaves ? leaf : Opaque16();
			r.coverageWidth = leaves ? lw : 16;
			r.coverageHeight = leaves ? lh : 16;
			// Finds where the point of level 0 with the greatest screen y falls, and shifts the
			// whole plant so that this point lands on column W / 2. With W = 64 and the point at
			// 40, the shift is 8. Level 0 is drawn first, so the later levels get the same shift;
			// without a level 0 mesh it stays 0.
			if (l == 0) {
				CVector2 best{0.0f, 0.0f};
				for (int v = 0; v < m->nVertices; v++) {
					const CVector& c = m->Vertices[v].Calc;
					const float sy = Screen(c.y, e.lo.y, e.hi.y, H);
					if (sy > best.y) best.Init(Screen(c.x, e.lo.x, e.hi.x, W), sy);
				}
				shift = best.x - static_cast<float>(W / 2);
			}
			for (int f = 0; f < m->nFaces; f++) {
				const CFace& F = m->Faces[f];
				CVector s[3];
				const int idx[3] = {F.i0, F.i1, F.i2};
				for (int q = 0; q < 3; q++) {
					const CVector& c = m->Vertices[idx[q]].Calc;
					s[q].Init(Screen(c.x, e.lo.x, e.hi.x, W) - shift, Screen(c.y, e.lo.y, e.hi.y, H), Depth(c.z, e.lo.z, e.hi.z));
				}
				r.PrimitiveFlatMapping(s[0], s[1], s[2], m->Vertices[F.i0].Map, m->Vertices[F.i1].Map, m->Vertices[F.i2].Map, -1);
			}
		}
		// Pixel (x, y) goes to column H - 1 - y of row x: at 64 x 64, pixel (3, 0) lands at index
		// 63 + 3 * 64 = 255.
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++) image[(H - 1 - y) + x * W] = static_cast<unsigned char>(r.GetValue(x, y));
	} else {
		CObject3D* m = P->objects[n];
		if (m) {
			for (int v = 0; v < m->nVertices; v++) e.Add(m->Vertices[v].Stok);
			r.coverage = leaf;
			r.coverageWidth = lw;
			r.coverageHeight = lh;
			for (int f = 0; f < m->nFaces; f++) {
				const CFace& F = m->Faces[f];
				CVector s[3];
				const int idx[3] = {F.i0, F.i1, F.i2};
				for (int q = 0; q < 3; q++) {
					const CVector& c = m->Vertices[idx[q]].Stok;
					// Seen from above, x and z span the image and height becomes the depth, all in
					// the plant's own space, so its position plays no part.
					s[q].Init(Screen(c.x, e.lo.x, e.hi.x, W), Screen(c.z, e.lo.z, e.hi.z, H), Depth(c.y, e.lo.y, e.hi.y));
				}
				r.PrimitiveFlatMapping(s[0], s[1], s[2], m->Vertices[F.i0].Map, m->Vertices[F.i1].Map, m->Vertices[F.i2].Map, -1);
			}
		}
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++) image[x + y * W] = static_cast<unsigned char>(r.GetValue(x, y));
	}
	r.Free();
	return image;
}

// A null function only switches the shadows off and keeps the parameters. Otherwise the reset has
// to come before the new function is set, or it could wipe it.
void ZEB::SetDynamicShadowsForVegetals(bool (*function)(CVertexBuffer*, int, int, int)) {
	if (!function) {
		plantDynamicShadows = 0;
		return;
	}
	plantDynamicShadows = 1;
	plantShadowParameters.reset();
	plantShadowParameters.setContextFunction(function);
}
