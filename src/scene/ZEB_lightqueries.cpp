// Light queries through the links: the six lights that matter most for a world object (TabLight), whether a
// light is primary for an object, whether one object stands on another's footprint, and a recursive coplanar
// flood over an accumulator's faces.
// Writes lightCandidates, lightTaken and the world objects' lightMark and reachMark. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "scene/LightingLocal.h"
#include "spatial/BSPLight.h"

namespace {
int WorldCount(const ZEB* z) {
	return z->nWorldObjects < 0 ? 0 : (z->nWorldObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z->nWorldObjects);
}
} // namespace

void ZEB::Recurs_FindLights(int from, int k, int depth, int target) {
	const int n = WorldCount(this);
	if (n == 0 || k < 0 || k >= n || !WorldObjects[k] || target < 0 || target >= n || !WorldObjects[target]) return;
	if (depth == 0) {
		for (int i = 0; i < n; i++)
			if (WorldObjects[i]) WorldObjects[i]->lightMark = 0;
		std::memset(lightTaken, 0, sizeof(lightTaken));
	}
	if (depth > lightSearchDepth) return;
	// Only lights with shadow trees are known to stand in an object, so only they can be recorded.
	const int lights = std::min(SceneLightCount(this), MAX_LIGHT_TREES);
	auto record = [&](int object) {
		for (int j = 0; j < lights; j++) {
			if (!LightTrees[j] || LightTrees[j]->lightObject != object || lightTaken[j]) continue;
			const CVector v = WorldObjects[target]->Coo - Renderer->Lights[j].position;
			const float d = v.Norme();
			if (!(d < 2.5f * LightReach && std::fabs(v.y) < 0.7f * LightReach)) continue;
			ZEBLightCandidate c;
			c.light = j;
			c.depth = depth;
			c.distance = static_cast<int>(d);
			c.key = static_cast<uint32_t>(j) + (static_cast<uint32_t>(depth) << 24) +
			        static_cast<uint32_t>(c.distance) * 65536u;
			lightCandidates.Add(c);
			lightTaken[j] = 1;
		}
	};
	if (WorldObjects[k]->lightMark == 0) record(k);
	WorldObjects[k]->lightMark = 1;
	const ZEBNeighbours& nb = Neighbours[k];
	for (int l = 0; l < nb.count; l++)
		if (nb.list[l] != from && nb.list[l] >= 0 && nb.list[l] < n && WorldObjects[nb.list[l]]) record(nb.list[l]);
	for (int l = 0; l < nb.count; l++)
		if (nb.list[l] != from) Recurs_FindLights(k, nb.list[l], depth + 1, target);
}

void ZEB::TabLight(int object, int* out) {
	if (WorldCount(this) == 0) return;
	lightCandidates.Free();
	Recurs_FindLights(-1, object, 0, object);
	for (int s = 0; s < 6; s++) out[s] = -1;
	for (int s = 0; s < 6; s++) {
		const ZEBLightCandidate* best = nullptr;
		for (CElement<ZEBLightCandidate>* e = lightCandidates.First; e; e = e->next) {
			const ZEBLightCandidate& c = e->value;
			bool taken = false;
			for (int t = 0; t < s; t++) taken = taken || out[t] == c.light;
			if (taken) continue;
			// (depth, distance) pairs: the key's 8-bit distance field would let a far light pass deeper ones
			if (!best || c.depth < best->depth || (c.depth == best->depth && c.distance < best->distance)) best = &c;
		}
		if (!best) break;
		out[s] = best->light;
	}
	lightCandidates.Free();
}

bool ZEB::PrimaryLight(int object, int light) {
	if (light < 0) return true;
	if (light >= MAX_LIGHT_TREES || !LightTrees[light]) return false;
	const int n = WorldCount(this);
	const int w = LightTrees[light]->lightObject;
	if (w < 0) return false;
	if (n > 0) Recurs_CheckVisibility(-1, w, 0, 2);
	if (object == w) return true;
	if (n == 0 || object < 0 || object >= n || !WorldObjects[object]) return false;
	if (WorldObjects[object]->reachMark != 0) return true;
	const CVector& p = WorldObjects[object]->Coo;
	for (int i = 0; i < n; i++)
		if (i != object && WorldObjects[i] && WorldObjects[i]->reachMark != 0 && InsideBox(WorldObjects[i]->LinkBox, p, 0.1f))
			return true;
	return false;
}

bool ZEB::Inclusion(CObject3D* a, CObject3D* b) {
	if (!a || !b || a == b) return false;
	const float* m = b->LinkBox;
	return m[0] - 0.3f < a->Coo.x && a->Coo.x < m[1] + 0.3f && m[4] - 0.3f < a->Coo.z && a->Coo.z < m[5] + 0.3f;
}

void ZEB::RecursCoplanarFaces(int mark, int tag, int f, int r, CGenerator* g) {
	if (!g || r < 0 || r >= g->nFaces) return;
	const CVector nr = g->faces[r].Norm;
	while (f >= 0 && f < g->nFaces && g->faces[f].tag == tag && g->faces[f].auxIndex == 0) {
		CFace& F = g->faces[f];
		if (F.Norm.dot(nr) <= 1.0f - SMALLF2 && F.Norm.Norme() >= 0.5f) return;
		F.auxIndex = static_cast<short>(mark);
		const int a = g->Face_01(f);
		if (a >= 0) RecursCoplanarFaces(mark, tag, a, r, g);
		const int b = g->Face_12(f);
		if (b >= 0) RecursCoplanarFaces(mark, tag, b, r, g);
		f = g->Face_20(f);
	}
}
