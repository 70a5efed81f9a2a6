// Light selection: the render lights that can touch the view (nearest the eye first), the three lights of an
// object, the nearest lights of an added object's world object, an added object's shadow test against one
// light, and the sort of sort_value entries.
// Globals: none. Main thread only: every lit pass calls LightSort while it draws.
#include "base/MathFast.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
#include "spatial/BSPLight.h"

namespace {

// A slot without a light counts as one at (0, 10,000,000, 0) from the point: farther than any real light.
constexpr float FAR_SQ = 1e14f;
// Visible lights this far (squared) or farther are never chosen, whatever their range.
constexpr float SEARCH_LIMIT_SQ = 10000000.0f;

float Sq(const CVector& a, float x, float y, float z) {
	const float dx = x - a.x, dy = y - a.y, dz = z - a.z;
	return dx * dx + dy * dy + dz * dz;
}

// Squared distance from p to render light n.
float LightDistanceSq(const C3DAPIBASE* r, int n, const CVector& p) {
	if (n < 0 || n >= MAX_LIGHTS || !r) return FAR_SQ;
	const CVector& L = r->Lights[n].position;
	return Sq(p, L.x, L.y, L.z);
}

float Distance(float d) {
	return PassDistance(d);
}

} // namespace

float PassDistance(float d) {
	if (d == 0.0f) return 0.0f;
	const float r = _M_invsqrtf(d);
	return d * r * (d * r * r - 3.0f) * -0.5f;
}

// [SECTION] Sort

void ZEB::QuickSort(sort_value* values, int first, int last) {
	while (first < last) {
		const float p = values[first].key;
		int i = first - 1, j = last + 1;
		for (;;) {
			do j--;
			while (values[j].key < p);
			do i++;
			while (values[i].key > p);
			if (i >= j) break;
			const sort_value t = values[i];
			values[i] = values[j];
			values[j] = t;
		}
		QuickSort(values, first, j);
		first = j + 1;
	}
}

// [SECTION] Visible lights

void ZEB::CalcVisibleLights() {
	nVisibleLights = 0;
	if (nLights <= 0 || !Renderer) return;
	const int n = nLights < MAX_LIGHTS ? nLights : MAX_LIGHTS;
	float distance[MAX_LIGHTS]; // squared, from the eye
	for (int i = 0; i < n; i++) {
		const CLightRecord& L = Renderer->Lights[i];
		CVector p = L.position;
		if (!Occlusion(p, 1.1f * L.range)) continue;
		const int k = nVisibleLights++;
		VisibleLights[k] = i;
		visibleLights[k] = ZEBVisibleLight{p.x, p.y, p.z, L.range * L.range * 1.2f};
		distance[k] = Sq(Eye, p.x, p.y, p.z);
	}
	for (int j = 0; j < nVisibleLights; j++)
		for (int k = j + 1; k < nVisibleLights; k++) {
			if (!(distance[j] > distance[k])) continue;
			const float d = distance[j];
			distance[j] = distance[k];
			distance[k] = d;
			const ZEBVisibleLight v = visibleLights[j];
			visibleLights[j] = visibleLights[k];
			visibleLights[k] = v;
			const int32_t l = VisibleLights[j];
			VisibleLights[j] = VisibleLights[k];
			VisibleLights[k] = l;
		}
}

// [SECTION] The three lights of an object

void ZEB::LightSort(CObject3D* object, CVector position, int worldObjectIndex, int* first, int* second, int* third,
                    ZEB* owner) {
	int c1 = DAY_LIGHT, c2 = NO_LIGHT, c3 = NO_LIGHT;
	CObject3D* W = nullptr;
	if (owner && worldObjectIndex >= 0 && worldObjectIndex < owner->nWorldObjects &&
	    worldObjectIndex < MAX_WORLD_OBJECTS)
		W = owner->WorldObjects[worldObjectIndex];
	auto d = [&](int light) { return LightDistanceSq(Renderer, light, position); };
	if (W) {
		const int s0 = W->lightSlots[0], s1 = W->lightSlots[1], s2 = W->lightSlots[2];
		const float d0 = d(s0), d1 = d(s1), d2 = d(s2);
		if (s0 == DAY_LIGHT) {
			c1 = DAY_LIGHT;
			c2 = d2 < d1 ? s2 : s1;
			c3 = d2 < d1 ? s1 : s2;
		} else if (d2 < d0 && d2 < d1) {
			c1 = s2;
			c2 = d1 <= d0 ? s1 : s0;
			c3 = d1 <= d0 ? s0 : s1;
		} else {
			const bool swap = d1 < d0;
			const int a = swap ? s1 : s0, b = swap ? s0 : s1;
			const float db = swap ? d0 : d1;
			c1 = a;
			c2 = d2 < db ? s2 : b;
			c3 = d2 < db ? b : s2;
		}
	} else if (object) {
		c1 = object->lightSlots[0];
		c2 = object->lightSlots[1];
		c3 = object->lightSlots[2];
	}
	// The nearest visible light in its own range that is neither a nor b; earlier entries win ties.
	auto search = [&](int a, int b) {
		int best = NO_LIGHT;
		float bestSq = 0.0f;
		for (int k = 0; k < nVisibleLights && k < MAX_LIGHTS; k++) {
			const int light = VisibleLights[k];
			if (light == a || light == b) continue;
			const ZEBVisibleLight& v = visibleLights[k];
			const float q = Sq(position, v.x, v.y, v.z);
			if (!(q < v.rangeSq && q < SEARCH_LIMIT_SQ)) continue;
			if (best == NO_LIGHT || q < bestSq) {
				best = light;
				bestSq = q;
			}
		}
		return best;
	};
	bool final = false;
	if (c2 == NO_LIGHT) {
		c2 = search(c1, c1);
		final = c2 == NO_LIGHT || c3 != NO_LIGHT;
	}
	if (!final && c3 == NO_LIGHT && c2 != NO_LIGHT) c3 = search(c1, c2);
	*first = c1;
	*second = c2;
	*third = c3;
}

// [SECTION] Nearest lights of an added object

namespace {

// The three lights an added object is lit by (its world object's, or its own when it stands in none) and their
// distances from p; false for an added object that does not exist.
bool HomeLightsOfAdded(ZEB* z, int added, const CVector& p, int light[3], float d[3]) {
	if (added < 0 || added >= MAX_WORLD_OBJECTS || added >= z->nAddedObjects || !z->AddedObjects[added]) return false;
	CObject3D* A = z->AddedObjects[added];
	const int w = A->HomeWorldObject;
	const bool home = w >= 0 && w < z->nWorldObjects && w < MAX_WORLD_OBJECTS && z->WorldObjects[w];
	const int* slots = home ? z->WorldObjects[w]->lightSlots : A->lightSlots;
	for (int k = 0; k < 3; k++) {
		light[k] = slots[k];
		d[k] = Distance(LightDistanceSq(z->Renderer, slots[k], p));
	}
	return true;
}

} // namespace

int ZEB::GetLightAdded(int added, CVector position) {
	int s[3];
	float d[3];
	if (!HomeLightsOfAdded(this, added, position, s, d)) return NO_LIGHT;
	if (d[2] < d[0] && d[2] < d[1]) return s[2];
	return d[1] < d[0] ? s[1] : s[0];
}

int ZEB::GetLightAddedSnd(int added, CVector position) {
	int s[3];
	float d[3];
	if (!HomeLightsOfAdded(this, added, position, s, d)) return NO_LIGHT;
	const bool swap = d[1] < d[0];
	const int nearer = swap ? s[1] : s[0], farther = swap ? s[0] : s[1];
	const float dn = swap ? d[1] : d[0], df = swap ? d[0] : d[1];
	if (d[2] < dn) return nearer;
	if (d[2] < df) return s[2];
	return farther;
}

bool ZEB::TrivialTestAddedLightWO(int added, int light) {
	if (light < 0) return false;
	if (added < 0 || added >= MAX_WORLD_OBJECTS || !AddedObjects[added]) return false;
	// lights past the shadow-tree table, and lights whose tree was never built, cast no recorded shadow
	if (light >= MAX_LIGHT_TREES || !LightTrees[light]) return true;
	CVector p = AddedObjects[added]->Coo;
	return LightTrees[light]->Lighted(p);
}
