// The quick lights of the mirrored world: the added objects' own lights near the camera, made temporary render
// lights after the scene's and drawn without shadows over the world seen in a mirror.
// Globals: SC_VR_SCALINGFACTOR (read). Writes the renderer's light records past its count (the count is raised
// while the lights are drawn and put back after) and dynamicLightEntries. Main thread only, inside the drawing
// of a frame.
#include "ZEBAddedLocal.h"
#include "base/Tolerances.h" // SC_VR_SCALINGFACTOR

using namespace added;

namespace {

// The added objects that may carry mirrored lights lie within this part of the focal distance of the camera.
constexpr float QUICK_REACH = 0.033333335f;
// The last record a light is made in: the record after it stays free for the day light of the passes.
constexpr int LAST_QUICK_LIGHT = MAX_LIGHTS - 2;
constexpr unsigned char ALWAYS_ON = 8;

CVector RowPoint(const CVector& p, const CMatrix& m) {
	return CVector{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
	               p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
	               p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

float Distance(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return PassDistance(d.x * d.x + d.y * d.y + d.z * d.z);
}

} // namespace

int ZEB::DrawQuickDynamicLighting(int, int, float, float) {
	C3DAPIBASE* r = Renderer;
	if (!r) return 0;
	const int first = r->NbLights;
	const int nAdded = nAddedObjects < MAX_WORLD_OBJECTS ? nAddedObjects : MAX_WORLD_OBJECTS;
	const int nWorld = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	const float near = r->Focal * QUICK_REACH;
	const float far = SC_VR_SCALINGFACTOR * ViewLimits[2];
	int n = first;
	for (int i = 0; i < nAdded && n <= LAST_QUICK_LIGHT; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o || !(Distance(o->M.Translation(), Eye) < near)) continue;
		const int w = o->HomeWorldObject;
		const bool zone = w >= 0 && w < nWorld && WorldObjects[w] && WorldObjects[w]->SeenMark;
		for (int k = 0; k < 2 && n <= LAST_QUICK_LIGHT; k++) {
			const CLightSlot& L = o->lights[k];
			if (!(L.attenuation > 0.0f)) continue;
			if (k == 1 && !o->inViewForLights) continue;
			CVector p = RowPoint(L.position, o->M);
			const bool always = k == 0 && (L.flags & ALWAYS_ON);
			const bool seen = Occlusion(p, L.range);
			const bool reached = zone && Distance(p, Eye) < far;
			if (!((seen || always) && (reached || always))) continue;
			r->SetLightPoint(n, p, L.color[0], L.color[1], L.color[2], L.attenuation, L.range);
			DynamicLightEntry& e = dynamicLightEntries[n];
			e = DynamicLightEntry{};
			e.fallOff = L.fallOff;
			e.spotAxis = L.spot == 0 ? 0 : L.spot >= 1 ? i + 1 : -(i + 1);
			e.projected = L.spot == 666 || L.spot == -666;
			if (L.spot != 0) e.spotRadius = L.spotRadius;
			n++;
		}
	}
	if (n == first) return first;
	// the lights are drawn with the count raised over them, so that every pass sees them as lights in use
	r->NbLights = n;
	r->NbLights = first;
	return n;
}
