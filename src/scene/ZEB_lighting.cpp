// Bounds and light slots: every object's radii and world box, the world objects' emitting flag, and the two
// light lists per object (the lights within four link steps for world objects, the lights whose range reaches
// the box for added objects).
// Writes the objects' Radius, optimalRadius, LinkBox, emitting, lightSlots, distanceLightSlots, lightMark (and
// the older LightIndices, NearestLights and HomeWorldObject that the drawing passes read), and the scratch
// AddedLights, AddedLightKeys, nAddedLights. Main thread only.
#include "mesh/Object3D.h"
#include "scene/LightingLocal.h"
#include "scene/SceneLocal.h"

namespace {

int Clamp(int n) {
	return n < 0 ? 0 : (n > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : n);
}

void WorldBox(CObject3D* o) {
	float* b = o->LinkBox;
	b[0] = b[2] = b[4] = LIGHTING_EMPTY_BOX;
	b[1] = b[3] = b[5] = -LIGHTING_EMPTY_BOX;
	for (int v = 0; v < o->nVertices; v++) {
		const CVector& c = o->Vertices[v].Calc;
		const float xyz[3] = {c.x, c.y, c.z};
		for (int a = 0; a < 3; a++) {
			if (xyz[a] < b[2 * a]) b[2 * a] = xyz[a];
			if (xyz[a] > b[2 * a + 1]) b[2 * a + 1] = xyz[a];
		}
	}
}

// The exchange sort of the collected entries (-1 sorting as 100), then the first six into slots, after the
// sun when sun is set.
void WriteSlots(ZEB* z, int row, bool sun, int* slots) {
	int k = z->nAddedLights[row];
	if (k > ADDED_LIGHTS) k = ADDED_LIGHTS;
	int16_t* lights = z->AddedLights[row];
	int16_t* dist = z->AddedLightKeys[row];
	auto key = [](int16_t d) { return d == -1 ? 100 : d; };
	for (int p = 0; p < k; p++)
		for (int q = p + 1; q < k; q++)
			if (key(dist[q]) < key(dist[p])) {
				std::swap(dist[p], dist[q]);
				std::swap(lights[p], lights[q]);
			}
	int s = 0;
	if (sun) slots[s++] = SUN_SLOT;
	for (int i = 0; s < 6; i++, s++) slots[s] = i < k ? lights[i] : -1;
}

void Append(ZEB* z, int row, int light, int distance) {
	if (z->nAddedLights[row] >= ADDED_LIGHTS) return;
	const int k = z->nAddedLights[row]++;
	z->AddedLights[row][k] = static_cast<int16_t>(light);
	z->AddedLightKeys[row][k] = static_cast<int16_t>(distance);
}

void Radii(CObject3D* o) {
	o->Radius = o->CalculateRadius();
	o->optimalRadius = o->CalculateOptimalRadius();
}

} // namespace

void ZEB::Recurs_MergeObjectsLight(int object, CVector, float, int maxDepth) {
	const int n = Clamp(nWorldObjects);
	if (n == 0) return;
	for (int i = 0; i < n; i++)
		if (WorldObjects[i]) WorldObjects[i]->lightMark = 0;
	Recurs_CheckVisibility(-1, object, 0, maxDepth);
	for (int i = 0; i < n; i++)
		if (WorldObjects[i] && WorldObjects[i]->reachMark != 0) WorldObjects[i]->lightMark = 1;
}

void ZEB::Recurs_MergeObjectsLightAdded(int, CVector L, float radius, int) {
	const int n = Clamp(nAddedObjects);
	for (int i = 0; i < n; i++)
		if (CObject3D* a = AddedObjects[i]) a->lightMark = LightNearBox(a->LinkBox, L, radius, 0.65f * LightReach) ? 1 : 0;
}

namespace {

// The added-object half shared by Boxes and BoxesAdded: boxes from `from` on, the clone copy over [cloneFrom,
// end), the reaching lights, the sorted slots and the containing world object's first three slots.
void AddedHalf(ZEB* z, int from, int cloneFrom, bool sun) {
	const int n = Clamp(z->nAddedObjects);
	CObject3D** A = z->AddedObjects;
	for (int i = from; i < n; i++) {
		z->nAddedLights[i] = 0;
		if (A[i] && A[i]->SharedMesh < 0) {
			A[i]->Calculate();
			WorldBox(A[i]);
		}
	}
	for (int i = cloneFrom; i < n; i++) {
		CObject3D* c = A[i];
		const int s = c ? c->SharedMesh : -1;
		if (s < 0 || s >= n || !A[s]) continue;
		for (int k = 0; k < 6; k++) {
			const float shift = k < 2 ? c->Coo.x - A[s]->Coo.x : (k < 4 ? c->Coo.y - A[s]->Coo.y : c->Coo.z - A[s]->Coo.z);
			c->LinkBox[k] = A[s]->LinkBox[k] + shift;
		}
	}
	const int lights = SceneLightCount(z);
	for (int l = 0; l < lights; l++) {
		const CVector L = z->Renderer->Lights[l].position;
		z->Recurs_MergeObjectsLightAdded(-1, L, z->LightReach, 0);
		for (int j = from; j < n; j++)
			if (A[j] && A[j]->lightMark == 1) Append(z, j, l, static_cast<int>((L - A[j]->Coo).Norme()));
	}
	for (int j = from; j < n; j++) {
		CObject3D* o = A[j];
		if (!o) continue;
		WriteSlots(z, j, sun, o->distanceLightSlots);
		for (int k = 0; k < 6; k++) o->NearestLights[k] = o->distanceLightSlots[k];
	}
	for (int j = from; j < n; j++) {
		CObject3D* o = A[j];
		if (!o) continue;
		const int w = z->WO_w_added(o->Coo);
		o->lightMark = o->HomeWorldObject = w;
		if (w >= 0 && z->WorldObjects[w])
			for (int k = 0; k < 3; k++) o->lightSlots[k] = o->LightIndices[k] = z->WorldObjects[w]->lightSlots[k];
	}
}

// Clone radii and flags from their sources, and the source's buffers where the clone has none of its own.
void CloneRadii(ZEB* z, int from) {
	const int n = Clamp(z->nAddedObjects);
	for (int i = from; i < n; i++) {
		CObject3D* o = z->AddedObjects[i];
		if (!o) continue;
		const int s = o->SharedMesh;
		if (s < 0 || s >= n || !z->AddedObjects[s]) {
			Radii(o);
			continue;
		}
		const CObject3D* src = z->AddedObjects[s];
		o->Radius = src->Radius;
		o->optimalRadius = src->optimalRadius;
		o->BoxCenter = src->BoxCenter;
		o->shadowFlag = src->shadowFlag;
		o->Flags = src->Flags;
		if (!z->AddedVB[i]) z->AddedVB[i] = z->AddedVB[s];
		if (!z->AddedEdgeVB[i]) z->AddedEdgeVB[i] = z->AddedEdgeVB[s];
	}
}

bool AddedSunLowBits(ZEB* z) {
	for (int i = 0; i < Clamp(z->nAddedObjects); i++)
		if (z->AddedObjects[i] && (z->AddedObjects[i]->Flags & 3) == 2) return true;
	return false;
}

} // namespace

void ZEB::Boxes(int from) {
	const int nw = Clamp(nWorldObjects), na = Clamp(nAddedObjects);
	if (from < 0) from = -1;
	for (int i = 0; i < nw; i++)
		if (CObject3D* o = WorldObjects[i])
			for (int k = 0; k < 16; k++) o->lightSlots[k] = o->distanceLightSlots[k] = -1;
	for (int i = 0; i < na; i++)
		if (CObject3D* o = AddedObjects[i])
			for (int k = 0; k < 16; k++) o->lightSlots[k] = o->distanceLightSlots[k] = -1;
	FreeMeshGenerator(Generator);

	if (from == -1) {
		for (int i = 0; i < nw; i++)
			if (WorldObjects[i]) Radii(WorldObjects[i]);
		CloneRadii(this, 0);
	} else {
		for (int i = from; i < na; i++)
			if (AddedObjects[i]) Radii(AddedObjects[i]);
	}

	if (from == -1) {
		for (int i = 0; i < nw; i++) {
			CObject3D* o = WorldObjects[i];
			nAddedLights[i] = 0;
			if (!o) continue;
			o->Calculate();
			WorldBox(o);
			o->emitting = 0;
			for (int f = 0; f < o->nFaces; f++) {
				const int t = o->Faces[f].nT;
				if (t >= 0 && t < MAX_TEXTURES && Textures[t].used == 1 && Textures[t].kind == 2) {
					o->emitting = 1;
					break;
				}
			}
		}
		const int lights = SceneLightCount(this);
		for (int l = 0; l < lights; l++) {
			const CVector L = Renderer->Lights[l].position;
			const int o = LightWorldObject(L, true);
			if (o < 0) continue;
			Recurs_MergeObjectsLight(o, L, LightReach, 4);
			for (int j = 0; j < nw; j++)
				if (WorldObjects[j] && WorldObjects[j]->lightMark != 0) Append(this, j, l, DistanceLinkWO(-1, j, o, 0));
		}
		for (int i = 0; i < nw; i++) {
			CObject3D* o = WorldObjects[i];
			if (!o) continue;
			WriteSlots(this, i, o->Status == 2, o->lightSlots);
			for (int k = 0; k < 3; k++) o->LightIndices[k] = o->lightSlots[k];
			o->lightMark = 0;
		}
	}

	bool sun = false;
	if (nw == 0 && AddedSunLowBits(this)) sun = true;
	if (from == -1)
		for (int i = 0; i < nw && !sun; i++) sun = WorldObjects[i] && WorldObjects[i]->Status == 2;
	if (!sun && AddedSunLowBits(this))
		for (int i = 0; i < na && !sun; i++) sun = AddedObjects[i] && AddedObjects[i]->Radius > 32.0f;
	const int start = from < 0 ? 0 : from;
	AddedHalf(this, start, 0, sun);

	if (from == -1)
		for (int i = 0; i < nw; i++) {
			CObject3D* o = WorldObjects[i];
			if (!o || !Trees[i]) continue;
			const int w = WO_w_added(o->Coo);
			o->lightMark = w;
			if (w >= 0 && WorldObjects[w])
				for (int k = 0; k < 3; k++) o->lightSlots[k] = o->LightIndices[k] = WorldObjects[w]->lightSlots[k];
		}
}

void ZEB::BoxesAdded(int from) {
	const int na = Clamp(nAddedObjects);
	if (from < 0) from = 0;
	if (from >= na) return;
	CloneRadii(this, from);
	AddedHalf(this, from, from, Clamp(nWorldObjects) == 0);
}
