// Sun-lit queries: whether the sun reaches a point (the sun-lit grid when there is one, else the sun's shadow
// BSP and the plants near the point), the grid itself, and the plants' two sun tests.
#include <cmath>
#include <cstdlib>

#include "base/Tolerances.h"
#include "generators/Vegetal.h"
#include "mesh/Object3D.h"
#include "scene/ZEB.h"
#include "spatial/BSPLight.h"

namespace {
// Truncated toward zero and clamped to the border cells; a value that is no number takes the first cell.
int Cell(float v, float lo, float scale, int n) {
	// Position measured in cells from the low edge: with lo 10, scale 0.5 and n 4, v = 15 gives
	// 2.5 and cell 2, v = 17 gives 3.5 and the last cell 3, v = 2 gives -4 and cell 0.
	const float f = (v - lo) * scale;
	// Both range tests come before the cast, because converting a float that does not fit an int
	// is undefined.
	if (!(f >= 1.0f)) return 0;
	if (f >= static_cast<float>(n - 1)) return n - 1;
	return static_cast<int>(f);
}

// Needs a grid: callers test SunGrid first. A point outside the box reads the nearest border cell.
unsigned char* ZEBSunCell(ZEB* s, const CVector& p) {
	const int ix = Cell(p.x, s->SunGridMin.x, s->SunGridScale[0], s->SunGridN[0]);
	const int iy = Cell(p.y, s->SunGridMin.y, s->SunGridScale[1], s->SunGridN[1]);
	const int iz = Cell(p.z, s->SunGridMin.z, s->SunGridScale[2], s->SunGridN[2]);
	// x runs fastest, then y, then z, the order in which CreateArrayForShadowing stores. With 10
	// cells in x and 5 in y, cell (2, 3, 1) is at 2 + 10 * (3 + 5 * 1) = 82.
	return &s->SunGrid[ix + s->SunGridN[0] * (iy + s->SunGridN[1] * iz)];
}

// The first plant object of record k when it casts a shadow (its leaf size, the fifth parameter, positive).
const CVegetal* Caster(const ZEB* s, int k) {
	if (k < 0 || k >= MAX_WORLD_OBJECTS) return nullptr;
	const CVegetal* P = s->vegetals[k].first;
	return P && P->params && P->params->leafSize > 0.0f ? P : nullptr;
}
} // namespace

bool ZEB::ExteriorLighted(CVector& p) {
	if (nWorldObjects <= 0 || !SunTree) return true;
	// Bit 0 already includes the plants, because the grid is filled through this same function.
	if (SunGrid) return (*ZEBSunCell(this, p) & 1) != 0;
	if (nVegetals <= 0) return SunTree->Lighted(p);
	if (SunTree->trees.Length() == 0) return true;
	if (!SunTree->Lighted(p)) return false;
	const int n = nVegetals < MAX_WORLD_OBJECTS ? nVegetals : MAX_WORLD_OBJECTS;
	for (int i = 0; i < n; i++) {
		// The distance is taken from the plant's position to the point, so a plant 20 units away
		// or more casts nothing here.
		if (!vegetals[i].first || (vegetals[i].first->position - p).Norme() >= 20.0f) continue;
		// With SunLit set the leaf box alone decides; otherwise its shadow image is asked too. The
		// 3 is half the side of the square that image covers.
		if (SunLit ? ShadowedByVegetalsGruge(i, p, 3.0f) : ShadowedByVegetals(i, p, 3.0f)) return false;
	}
	return true;
}

void ZEB::CreateArrayForShadowing() {
	const int count = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	// Inverted bounds, so the first vertex replaces them. With no vertex at all the extents stay
	// negative and the size test below returns.
	CVector lo{10000000.0f, 10000000.0f, 10000000.0f}, hi{-10000000.0f, -10000000.0f, -10000000.0f};
	for (int i = 0; i < count; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o) continue;
		o->Calculate();
		for (int v = 0; v < o->nVertices; v++) {
			const CVector& c = o->Vertices[v].Calc;
			lo.Init(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
			hi.Init(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
		}
	}
	lo = lo.integer();
	hi = hi.integer();
	const int dx = static_cast<int>(hi.x - lo.x), dy = static_cast<int>(hi.y - lo.y),
	          dz = static_cast<int>(hi.z - lo.z);
	// Whole cells of at least 3 x 4 x 3 units: an extent of 10 in x gives 3 cells of 3.33 units
	// each. Less than 3 in x or z, or less than 4 in y, gives none.
	const int nx = dx / 3, ny = dy / 4, nz = dz / 3;
	// No cell along an axis: no grid, and the queries keep asking the trees.
	if (dx < 3 || nx < 1 || ny < 1 || nz < 1) return;
	// Allocated with calloc because FreeArrayForShadowing releases it with free.
	unsigned char* cells = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(nx) * ny * nz, 1));
	if (!cells) return;
	const CVector span = hi - lo;
	for (int ix = 0; ix < nx; ix++)
		for (int iy = 0; iy < ny; iy++)
			for (int iz = 0; iz < nz; iz++) {
				// Samples sit on the cell's low side in x and z but at mid-height in y: a span of
				// 8 in two cells is sampled at 2 and 6 above the bottom.
				CVector sample{lo.x + span.x * ix / nx, lo.y + span.y * (iy + 0.5f) / ny, lo.z + span.z * iz / nz};
				unsigned char bits = ExteriorLighted(sample) ? 1 : 0;
				const int w = WO_w(sample);
				if (w >= 0 && WorldObjects[w])
					for (int k = 0; k < 3; k++) {
						const int light = WorldObjects[w]->LightIndices[k];
						// Lights past the shadow tables, and lights without a tree, leave their bit clear.
						if (light < 0 || light >= MAX_LIGHT_TREES || !LightTrees[light]) continue;
						// Bits 1 to 3 stand for the three light slots of the object that WO_w
						// gives for the sample, so slot 2 sets the value 8.
						if (LightTrees[light]->Lighted(sample)) bits |= static_cast<unsigned char>(2 << k);
					}
				cells[ix + nx * (iy + ny * iz)] = bits;
			}
	// Must come before the assignments below, since it also resets the pointer, bounds and counts.
	FreeArrayForShadowing();
	SunGrid = cells;
	SunGridN[0] = nx;
	SunGridN[1] = ny;
	SunGridN[2] = nz;
	SunGridMin = lo;
	SunGridMax = hi;
	// Cells per unit, as Cell expects. The size test above has ruled out a zero span on each axis.
	SunGridScale[0] = static_cast<float>(nx) / span.x;
	SunGridScale[1] = static_cast<float>(ny) / span.y;
	SunGridScale[2] = static_cast<float>(nz) / span.z;
}

// Can be called repeatedly, as free accepts null. The scales keep their old values, which are not
// read while SunGrid is null.
void ZEB::FreeArrayForShadowing() {
	std::free(SunGrid);
	SunGrid = nullptr;
	SunGridMin.Init(0, 0, 0);
	SunGridMax.Init(0, 0, 0);
	SunGridN[0] = SunGridN[1] = SunGridN[2] = -1;
}

// Without a grid the answer is false, whereas ExteriorLighted falls back to the trees.
bool ZEB::ArrayBoxesLighted(CVector p) {
	return SunGrid && (*ZEBSunCell(this, p) & 1) != 0;
}

// The bit is found by the light's slot in object i, so i has to be the object the cell was built
// for, with its LightIndices in the same order as then.
bool ZEB::ArrayBoxesLightedLightWO(int i, CVector p, int light) {
	if (!SunGrid || i < 0 || i >= MAX_WORLD_OBJECTS || !WorldObjects[i]) return false;
	for (int k = 0; k < 3; k++)
		if (WorldObjects[i]->LightIndices[k] == light) return (*ZEBSunCell(this, p) & (2 << k)) != 0;
	return false;
}

bool ZEB::ShadowedByVegetalsGruge(int k, CVector Q, float) {
	const CVegetal* P = Caster(this, k);
	if (!P) return false;
	const CVector m = P->leafMin + P->position, M = P->leafMax + P->position;
	const CVector c[8] = {{m.x, M.y, M.z}, {M.x, M.y, M.z}, {M.x, m.y, M.z}, {m.x, m.y, M.z},
	                      {m.x, M.y, m.z}, {M.x, M.y, m.z}, {M.x, m.y, m.z}, {m.x, m.y, m.z}};
	const int faces[6][4] = {{0, 1, 2, 3}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {4, 7, 6, 5}};
	const CVector normals[6] = {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
	// SunDirection points away from the sun, so the segment starts on the sun's side and ends at
	// Q; crossing one face of the leaf box is enough.
	const CVector a = Q - SunDirection * 1000.0f;
	for (int f = 0; f < 6; f++) {
		const CVector quad[4] = {c[faces[f][0]], c[faces[f][1]], c[faces[f][2]], c[faces[f][3]]};
		if (IntersectQuad(a, Q, quad[0], quad[1], quad[2], quad[3], normals[f])) return true;
	}
	return false;
}

// The box test goes first as a cheap rejection. Then the ray to Q is cut by the plane through the
// plant's middle, perpendicular to the sun, and the image is read at that spot.
bool ZEB::ShadowedByVegetals(int k, CVector Q, float r) {
	if (!ShadowedByVegetalsGruge(k, Q, r)) return false;
	const int s = PlantShadowSides[k];
	const unsigned char* image = PlantShadowBlocks[k];
	// Without its shadow image the plant shades nothing.
	if (!image || s <= 0 || r <= 0.0f) return false;
	const CVegetal* plant = vegetals[k].first;
	const CVector& P = plant->position;
	const CVector K{P.x, P.y + (plant->leafMin.y + plant->leafMax.y) * 0.5f, P.z};
	const CVector D = SunDirection;
	if (D.Norme() == 0.0f) return false;
	const CVector n = D / D.Norme();
	CVector U, V;
	U.Base(n, 0);
	V.Base(n, 1);
	const CVector S = K - D * 1000.0f;
	const float den = n.dot(Q) - n.dot(S);
	if (den == 0.0f) return false;
	// Fraction of the way from S to Q at which the plane is crossed. With a unit SunDirection and
	// Q 10 units behind the plane it is 1000 / 1010 = 0.99; at 1 or more, Q is not behind the
	// plant.
	const float t = (n.dot(K) - n.dot(S)) / den;
	if (!(t > 0.0f && t < 1.0f)) return false;
	const CVector R = S + (Q - S) * t - K;
	// Maps -r..r onto the image's columns: with r = 3 and s = 64, an offset of 1.5 gives (0.25 +
	// 0.5) * 64 = 48.
	const int u = static_cast<int>((U.dot(R) / (2.0f * r) + 0.5f) * s);
	if (u < 0) return false;
	const int v = static_cast<int>((V.dot(R) / (2.0f * r) + 0.5f) * s);
	if (!(v < s && u < s && v >= 0)) return false;
	return image[u + s * v] > 128;
}
