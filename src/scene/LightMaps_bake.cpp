// Light-map baking of one world object: per chart, the sun and the light slots evaluated over an S x S grid
// into seven combination pages and one direction page, reduced to the chart's size class, then the chart's
// light-map coordinates and indices. The reservation (main thread), the worker bake (pending pages only) and the
// single-threaded twin (atlas tiles at once) share one evaluation. Also the decimation family, the foliage grid,
// the emitter colour of the shadowed mode and the plant boxes.
// The worker bake reads shared scene data that nothing writes during a bake (light records, sun, colours,
// slots, textures, the world objects' transformed positions, faces and texture coordinates) and writes only its
// own object; the shadowed mode reads the worker's own tree copies. The main thread's reservation of later
// objects, which runs meanwhile, writes only their charts, tags and light-map coordinates, which no other bake
// reads. Everything else here runs on the main thread.
//
// Index of this file:
// [SECTION] Helpers
// [SECTION] Texels of one chart
// [SECTION] Entry points
// [SECTION] Decimation, foliage grid, emitters, plant boxes
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/Matrix.h"
#include "generators/Vegetal.h"
#include "mesh/LightmapSize.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/LightingLocal.h"
#include "scene/ZEB.h"
#include "spatial/BSPLight.h"

// [SECTION] Helpers

int modulo(int a, int b) {
	if (b == 0) return 0;
	const int r = a % b;
	return r < 0 ? r + b : r;
}

namespace {

constexpr int PAGES = 8;

unsigned char ToByte(float v) {
	if (!(v > 0.0f)) return 0; // NaN too
	if (v > 1.0f) v = 1.0f;
	return static_cast<unsigned char>(v * 255.0f);
}

int SizeClass(const ZEB* z, const CObject3D* o, float area) {
	if (z->BakeStep == 1 && o->Status == 2) return 4;
	return area < 6.25f ? 1 : (area < 36.0f ? 2 : 4);
}

// Segment a-b against the triangle of corners p (transformed positions); the crossing point in *hit.
bool SegmentTriangle(const CVector& a, const CVector& b, const CVector& p0, const CVector& p1, const CVector& p2,
                     CVector* hit) {
	const CVector d = b - a, e1 = p1 - p0, e2 = p2 - p0;
	CVector h;
	h.cross(d, e2);
	const float det = e1.dot(h);
	if (det == 0.0f || !std::isfinite(det)) return false;
	const float inv = 1.0f / det;
	const CVector s = a - p0;
	const float u = s.dot(h) * inv;
	if (u < 0.0f || u > 1.0f) return false;
	CVector q;
	q.cross(s, e1);
	const float v = d.dot(q) * inv;
	if (v < 0.0f || u + v > 1.0f) return false;
	const float t = e2.dot(q) * inv;
	if (!(t > 0.0f && t <= 1.0f)) return false;
	*hit = a + d * t;
	return true;
}

// The first face in index order that the segment crosses beyond its start: IntersectObjet without writing
// into the object, which other workers read at the same time.
bool FirstHit(const CObject3D* o, const CVector& a, const CVector& b, CVector* hit) {
	for (int f = 0; f < o->nFaces; f++) {
		const CFace& F = o->Faces[f];
		CVector h;
		if (SegmentTriangle(a, b, o->Vertices[F.i0].Calc, o->Vertices[F.i1].Calc, o->Vertices[F.i2].Calc, &h) &&
		    (h - a).Norme() > 0.0f) {
			*hit = h;
			return true;
		}
	}
	return false;
}

bool EmittingSlot(const ZEB* z, int t) {
	return t >= 0 && t < MAX_TEXTURES && z->Textures[t].used == 1 && z->Textures[t].kind == 2;
}

struct Emission {
	float rgb[3] = {0, 0, 0};
};

Emission EmitterColour(const ZEB* z, const CObject3D* e, const CVector& point) {
	Emission out;
	CVector a = point;
	const CVector b = e->Coo - z->SunDirection * 100.0f;
	for (int f = 0; f < e->nFaces; f++) {
		const CFace& F = e->Faces[f];
		if (!EmittingSlot(z, F.nT)) continue;
		CVector hit;
		if (!FirstHit(e, a, b, &hit)) continue;
		a = hit; // the hit point becomes the segment's start, as the object query leaves it
		const CVector& p0 = e->Vertices[F.i0].Calc;
		const CVector& p1 = e->Vertices[F.i1].Calc;
		const CVector& p2 = e->Vertices[F.i2].Calc;
		// hit = w0 p0 + w1 p1 + w2 p2, by Cramer's rule on the matrix of the three positions
		CVector c12, c20, c01;
		c12.cross(p1, p2);
		c20.cross(p2, p0);
		c01.cross(p0, p1);
		const float det = p0.dot(c12);
		if (det == 0.0f || !std::isfinite(det)) continue;
		float w[3] = {hit.dot(c12) / det, hit.dot(c20) / det, hit.dot(c01) / det};
		const float sum = w[0] + w[1] + w[2];
		if (sum == 0.0f || !std::isfinite(sum)) continue;
		const CVector2* uv[3] = {&e->Vertices[F.i0].Map, &e->Vertices[F.i1].Map, &e->Vertices[F.i2].Map};
		float u = 0.0f, v = 0.0f;
		for (int k = 0; k < 3; k++) {
			u += uv[k]->x * w[k] / sum;
			v += uv[k]->y * w[k] / sum;
		}
		const InfoTexture& t = z->Textures[F.nT];
		if (!t.pixels || t.width <= 0 || t.height <= 0) continue;
		const int col = modulo(static_cast<int>(t.width * u), t.width);
		const int row = modulo(static_cast<int>(t.height * v), t.height);
		const unsigned char* px = t.pixels + (static_cast<size_t>(row) * t.width + col) * 4;
		for (int k = 0; k < 3; k++) out.rgb[k] = px[k] / 255.0f;
	}
	return out;
}

// The trees a bake reads: a worker's own copies, or the scene's for the twin (-1).
CBSPLight* SunTrees(ZEB* z, int worker) {
	return worker >= 0 ? z->WorkerSunTrees[worker] : z->SunTree;
}
CBSPLight* LightTreesOf(ZEB* z, int worker, int light) {
	// lights past the shadow tables have no trees: unshadowed
	if (light < 0 || light >= MAX_LIGHT_TREES) return nullptr;
	return worker >= 0 ? z->WorkerLightTrees[worker][light] : z->LightTrees[light];
}

// [SECTION] Texels of one chart

struct ChartPages {
	int S = 0;
	int sizeClass = 4;
	std::vector<unsigned char> page[PAGES]; // S x S x 4: combinations 1 .. 7, then the direction page
};

void BakeChart(ZEB* z, CObject3D* o, const CVector* rec, int worker, ChartPages* out) {
	const int S = z->LightmapSize;
	out->S = S;
	for (auto& p : out->page) p.assign(static_cast<size_t>(S) * S * 4, 0);
	const bool underwater = std::strstr(o->Name, "UNDERWATER") != nullptr;
	const CRGBA sun = underwater ? z->FirstColor : z->SunColor;
	CMatrix R;
	R.Id();
	R.RotationDegre(o->Rot.x, o->Rot.y, o->Rot.z);
	CMatrix M = R;
	M.Translation(o->Coo.x, o->Coo.y, o->Coo.z);
	const CVector P0 = rec[0], U = rec[1] - rec[0], V = rec[2] - rec[0], N = rec[3], A = rec[4], B = rec[5];
	CVector Nw = TransformDirection(N, R);
	if (o->Status != 0) Nw = Nw * -1.0f;
	const float h = A.x * B.y - A.y * B.x > 0.0f ? 1.0f : -1.0f;
	const float lu = U.Norme(), lv = V.Norme();
	CVector Ls = z->SunDirection;
	Ls.Normalise();
	const float lit = -(Ls.dot(Nw));
	const float su = lu > 0.0f ? h * (-(Ls.dot(U))) / lu : 0.0f;
	const float sv = lv > 0.0f ? (-(Ls.dot(V))) / lv : 0.0f;
	const int K = z->FastLighting ? 1 : 6;
	const float F = z->LightReach;
	const bool shadowed = z->lightMapShadows != 0;
	const int lights = SceneLightCount(z);

	// The shadowed mode's masks: 2S x 2S samples per slot, 255 lit.
	std::vector<unsigned char> masks[6];
	if (shadowed)
		for (int k = 0; k < K; k++) {
			const int J = o->lightSlots[k];
			CBSPLight* t = J == SUN_SLOT ? SunTrees(z, worker) : (J >= 0 ? LightTreesOf(z, worker, J) : nullptr);
			masks[k].assign(static_cast<size_t>(4) * S * S, 255);
			if (!t || (J >= 0 && J >= lights)) continue;
			for (int b = 0; b < 2 * S; b++)
				for (int a = 0; a < 2 * S; a++) {
					CVector p = TransformPoint(P0 + U * (a / (2.0f * S)) + V * (b / (2.0f * S)), M);
					masks[k][a + 2 * S * b] = t->Lighted(p) ? 255 : 0;
				}
		}

	CRGBA base;
	if (shadowed)
		base = underwater ? CRGBA{0, 0, 0, 1} : (o->Status != 0 ? z->Ambient : z->ShadowColor);
	else if (o->Status == 2)
		base = underwater ? CRGBA{0, 0, 0, 1} : z->Ambient;
	else
		base = z->ShadowColor;

	const float den = S > 1 ? static_cast<float>(S - 1) : 1.0f;
	for (int i = 0; i < S; i++)
		for (int j = 0; j < S; j++) {
			const CVector w = TransformPoint(P0 + V * (i / den) + U * (j / den), M);
			CVector D{0.0f, 0.0f, 1.0f};
			float c[6][3] = {};
			for (int k = 0; k < K; k++) {
				const int J = o->lightSlots[k];
				float s = 1.0f;
				if (shadowed) {
					const std::vector<unsigned char>& m = masks[k];
					const int x = 2 * j, y = 2 * i, W = 2 * S;
					s = (m[x + W * y] + m[x + 1 + W * y] + m[x + W * (y + 1)] + m[x + 1 + W * (y + 1)]) / 1020.0f;
				}
				if (J == SUN_SLOT) {
					if (!shadowed) {
						D = D + CVector{su, sv, lit};
						const float l = lit > 0.0f ? lit : 0.0f;
						c[k][0] = sun.r * l, c[k][1] = sun.g * l, c[k][2] = sun.b * l;
					} else if (lit >= 0.0f) {
						D = D + CVector{su, sv, lit} * s;
						c[k][0] = sun.r * s * lit, c[k][1] = sun.g * s * lit, c[k][2] = sun.b * s * lit;
						for (int e = 0; e < z->nWorldObjects && e < MAX_WORLD_OBJECTS; e++)
							if (z->WorldObjects[e] && z->WorldObjects[e]->emitting) {
								const Emission em = EmitterColour(z, z->WorldObjects[e], w);
								for (int q = 0; q < 3; q++) c[k][q] = em.rgb[q];
							}
					}
				} else if (J >= 0 && J < MAX_LIGHTS && z->Renderer) {
					const CLightRecord& rl = z->Renderer->Lights[J];
					const CVector d = rl.position - w;
					const float dist = d.Norme();
					const CVector dn = dist > 0.0f ? d / dist : CVector{0.0f, 0.0f, 0.0f};
					const float cosT = dn.dot(Nw);
					float att = 0.0f;
					if (!(dist > rl.range)) att = cosT > 0.0f ? 1.0f / (rl.attenuation * dist) : 0.0f;
					if (dist > 0.7f * F)
						att = dist >= F ? 0.0f : att * (1.0f - std::sqrt((dist - 0.7f * F) / (0.3f * F)));
					CVector t{lu > 0.0f ? h * (dn.dot(U)) / lu : 0.0f, lv > 0.0f ? (dn.dot(V)) / lv : 0.0f, cosT};
					t.Normalise();
					if (t.z >= 0.0f) {
						if (!shadowed)
							D = D + t;
						else if (dist > 0.0f)
							D = D + t * (5.0f * s / std::sqrt(dist));
					}
					const float l = (cosT > 0.0f ? cosT : 0.0f) * att * s;
					c[k][0] = rl.color[0] * l, c[k][1] = rl.color[1] * l, c[k][2] = rl.color[2] * l;
				}
			}
			const size_t at = (static_cast<size_t>(i) * S + j) * 4;
			for (int m = 1; m <= 7; m++) {
				unsigned char* px = &out->page[m - 1][at];
				for (int q = 0; q < 3; q++) {
					float v = (&base.r)[q];
					for (int k = 0; k < 3; k++)
						if ((m >> k) & 1 && (k == 0 || !z->FastLighting)) v += c[k][q];
					v += c[3][q] + c[4][q] + c[5][q];
					px[q] = ToByte(v);
				}
				px[3] = 255;
			}
			D.Normalise();
			unsigned char* dp = &out->page[7][at];
			dp[0] = static_cast<unsigned char>(128.0f - 127.0f * D.x);
			dp[1] = static_cast<unsigned char>(128.0f - 127.0f * D.y);
			dp[2] = static_cast<unsigned char>(128.0f + 127.0f * D.z);
			dp[3] = 128;
		}
	out->sizeClass = SizeClass(z, o, lu * lv);
}

// The chart's vertices take their coordinates inside a tile of its class, its faces the chart's indices.
void ChartCoordinates(CObject3D* o, int t, int sizeClass, int base) {
	for (int v = 0; v < o->nVertices; v++) o->Vertices[v].tag = 0;
	for (int f = 0; f < o->nFaces; f++) {
		CFace& F = o->Faces[f];
		if (F.tag != t) continue;
		o->Vertices[F.i0].tag = o->Vertices[F.i1].tag = o->Vertices[F.i2].tag = 1;
		F.nL = base;
		F.nL2 = base + 1;
	}
	const int side = (sizeClass * SIZE_LIGHTMAPS) / 4;
	if (side <= 0) return;
	const float od = static_cast<float>(side);
	const float scale = (od - 0.5f) / od - 0.5f / od, shift = 0.5f / od;
	for (int v = 0; v < o->nVertices; v++) {
		CVertex& x = o->Vertices[v];
		if (!x.tag) continue;
		x.Map2.x = x.Map2.x * scale + shift;
		x.Map2.y = x.Map2.y * scale + shift;
		x.mass = static_cast<float>(sizeClass);
	}
}

int ChartCount(const CObject3D* o) {
	int n = 0;
	for (int f = 0; f < o->nFaces; f++)
		if (o->Faces[f].tag > n) n = o->Faces[f].tag;
	return n;
}

// Page k of a chart in atlas order: combination 1, the direction page, combinations 2 .. 7.
int AtlasPage(int k) {
	return k == 0 ? 0 : (k == 1 ? 7 : k - 1);
}

} // namespace

// [SECTION] Entry points

bool ZEB::Bakeable(int i) const {
	return i >= 0 && i < MAX_WORLD_OBJECTS && WorldObjects[i] && !Trees[i] && nNodes[i] == 0 &&
	       WorldObjects[i]->nKeys == 0;
}

void ZEB::CreateLightmapWorldObject1(int index) {
	if (index < 0 || index >= MAX_WORLD_OBJECTS || !WorldObjects[index]) return;
	CObject3D* o = WorldObjects[index];
	o->lightSlots[10] = o->lightSlots[11] = o->lightSlots[12] = 0;
	if (WorldSwitch[index] == 1) return;
	delete[] o->lightmapCharts;
	o->lightmapCharts = o->CalculateLightmapCoordinates(1);
	o->lightmapBase = NextLightmap;
	o->lightmapChartCount = ChartCount(o);
	NextLightmap += 8 * o->lightmapChartCount;
}

void ZEB::CreateLightmapWorldObject2(int worker, int index) {
	if (index < 0 || index >= MAX_WORLD_OBJECTS || !WorldObjects[index]) return;
	CObject3D* o = WorldObjects[index];
	o->lightSlots[10] = o->lightSlots[11] = o->lightSlots[12] = 0;
	if (WorldSwitch[index] == 1 || !o->lightmapCharts) return;
	const int n = ChartCount(o);
	int base = o->lightmapBase;
	const int S = LightmapSize;
	ChartPages pages;
	for (int t = 1; t <= n && S > 1; t++) {
		BakeChart(this, o, o->lightmapCharts + 6 * t, worker, &pages);
		const int f = pages.sizeClass == 4 ? 1 : (pages.sizeClass == 2 ? 2 : 4);
		if (!o->PendingLightmaps) o->PendingLightmaps = new CList<CPendingLightmap>;
		for (int k = 0; k < PAGES; k++) {
			CPendingLightmap* p = o->PendingLightmaps->InsertLast();
			p->Class = pages.sizeClass;
			p->Texels = Decimate(pages.page[k].data(), f, true);
		}
		ChartCoordinates(o, t, pages.sizeClass, base);
		base += 8;
	}
	o->lightmapBase = base;
	delete[] o->lightmapCharts;
	o->lightmapCharts = nullptr;
}

void ZEB::CreateLightmapWorldObject(int index) {
	if (index < 0 || index >= MAX_WORLD_OBJECTS || !WorldObjects[index] || !Renderer) return;
	CObject3D* o = WorldObjects[index];
	o->lightSlots[10] = o->lightSlots[11] = o->lightSlots[12] = 0;
	if (WorldSwitch[index] == 1) return;
	if (RandomShadow) RandomShadows();
	for (int k = 0; k < nVegetals && k < MAX_WORLD_OBJECTS; k++)
		if (vegetals[k].first && !vegetals[k].first->boxValid) BoxVegetal(vegetals[k].first);
	CVector* charts = o->CalculateLightmapCoordinates(1);
	const int n = ChartCount(o);
	const int S = LightmapSize;
	ChartPages pages;
	for (int t = 1; t <= n && S > 1; t++) {
		BakeChart(this, o, charts + 6 * t, -1, &pages);
		const char* group = Renderer->GetTextureGroup();
		Renderer->SetTextureGroup(nullptr);
		int base = -1;
		for (int k = 0; k < PAGES; k++) {
			const int m =
			    pages.sizeClass == 4 ? Renderer->CreateNewLightmap() : Renderer->CreateNewLightmap(pages.sizeClass);
			if (k == 0) base = m;
		}
		const int f = pages.sizeClass == 4 ? 1 : (pages.sizeClass == 2 ? 2 : 4);
		for (int k = 0; k < PAGES; k++) {
			unsigned char* texels = Decimate(pages.page[AtlasPage(k)].data(), f, false);
			if (texels && base >= 0) Renderer->PatchLightmap(base + k, reinterpret_cast<const char*>(texels));
		}
		Renderer->SetTextureGroup(group);
		ChartCoordinates(o, t, pages.sizeClass, base);
	}
	delete[] charts;
}

int ZEB::CreateLightmapWorldObject_precalc(int base, int index) {
	if (index < 0 || index >= MAX_WORLD_OBJECTS || !WorldObjects[index]) return base;
	CObject3D* o = WorldObjects[index];
	CVector* charts = o->CalculateLightmapCoordinates(1);
	const int n = ChartCount(o);
	for (int t = 1; t <= n; t++) {
		const CVector* rec = charts + 6 * t;
		const float area = (rec[1] - rec[0]).Norme() * (rec[2] - rec[0]).Norme();
		const int sizeClass = area < 3.0625f ? 1 : (area < 25.0f ? 2 : 4);
		ChartCoordinates(o, t, sizeClass, base);
		base += 8;
	}
	delete[] charts;
	return base;
}

// [SECTION] Decimation, foliage grid, emitters, plant boxes

unsigned char* ZEB::Decimate(unsigned char* src, int f, bool own) {
	const int S = LightmapSize;
	if (!src || S <= 0 || f <= 0) return nullptr;
	const int side = S / f;
	const size_t bytes = static_cast<size_t>(side) * side * 4;
	unsigned char* out = own ? new (std::nothrow) unsigned char[bytes ? bytes : 1] : LightmapBuffer;
	if (!out || (!own && bytes > static_cast<size_t>(LIGHTMAP_BUFFER_BYTES))) return own ? out : nullptr;
	for (int y = 0; y < side; y++)
		for (int x = 0; x < side; x++)
			std::memcpy(out + (static_cast<size_t>(y) * side + x) * 4,
			            src + (static_cast<size_t>(f * y) * S + f * x) * 4, 4);
	return out;
}

void ZEB::RandomShadows() {
	if (foliageGrid) return;
	int* g = new (std::nothrow) int[128 * 128];
	if (!g) return;
	for (int r = 0; r < 128; r++)
		for (int q = 0; q < 128; q++) {
			const bool dense = rand() % 1000 > 380;
			g[r * 128 + q] = ((r + q) & 1) || dense ? 700 : 0;
		}
	for (int pass = 0; pass < 8; pass++) {
		for (int r = 0; r < 128; r++)
			for (int q = 0; q < 128; q++)
				for (int x = 0; x < 128; x++)
					if (rand() % 1000 > 500) std::swap(g[r * 128 + q], g[r * 128 + x]);
		for (int q = 0; q < 128; q++)
			for (int r = 0; r < 128; r++)
				for (int y = 0; y < 128; y++)
					if (rand() % 1000 > 500) std::swap(g[r * 128 + q], g[y * 128 + q]);
	}
	foliageGrid = g;
}

void ZEB::CalcLightingEmitance(CObject3D* emitter, CVector point, float* r, float* g, float* b) {
	*r = *g = *b = 0.0f;
	if (!emitter) return;
	const Emission e = EmitterColour(this, emitter, point);
	*r = e.rgb[0];
	*g = e.rgb[1];
	*b = e.rgb[2];
}

namespace {
// The box of levels 0 .. n of a plant, its rest positions scaled by k about the plant's position.
void PlantBox(CVegetal* plant, float k) {
	CVector lo{LIGHTING_EMPTY_BOX, LIGHTING_EMPTY_BOX, LIGHTING_EMPTY_BOX};
	CVector hi{-LIGHTING_EMPTY_BOX, -LIGHTING_EMPTY_BOX, -LIGHTING_EMPTY_BOX};
	const int top = plant->params ? plant->params->levels : 0;
	for (int l = 0; l <= top && l < VEGETAL_LEVELS; l++) {
		const CObject3D* m = plant->objects[l];
		if (!m) continue;
		for (int v = 0; v < m->nVertices; v++) {
			const CVector q = m->Vertices[v].Stok * k + plant->position;
			lo.Init(std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z));
			hi.Init(std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z));
		}
	}
	const CVector c = (lo + hi) * 0.5f;
	const float box[9] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z, c.x, c.y, c.z};
	std::memcpy(plant->box, box, sizeof(box));
}
} // namespace

void ZEB::BoxVegetal(CVegetal* plant) {
	if (!plant) return;
	PlantBox(plant, 1.5f);
	plant->boxValid = 1;
}

CObject3D* ZEB::CubeVegetal(CVegetal* plant) {
	if (!plant) return nullptr;
	PlantBox(plant, 1.05f);
	CObject3D* cube = new CObject3D;
	cube->Cube(plant->box[3] - plant->box[0], plant->box[4] - plant->box[1], plant->box[5] - plant->box[2]);
	cube->Coo.Init(plant->box[6], plant->box[7], plant->box[8]);
	cube->Rot.Init(0.0f, 0.0f, 0.0f);
	return cube;
}
