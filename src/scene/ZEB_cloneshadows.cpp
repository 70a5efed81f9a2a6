// Clone shadows: the stencil volumes of the clones for one light of the stencil technique (each clone casting
// for the lights it is lit by) and for one dynamic light (every clone within its reach). They walk the clone
// state ClonesDrawing left in the frame and build no matrix; the skinned and morphing clones cast through the
// tree and key-morph passes, the added-object clones through the cone-tested volume.
// Main thread only, inside the drawing of a frame.
#include "ZEBClonesLocal.h"
#include "scene/ZEBPasses.h"

using namespace clones;

namespace {

// The day light as a point light for a day-lit added object (range 50, 100 units towards the sun).
constexpr float DAY_VOLUME_ATTENUATION = 0.1f;
constexpr float DAY_VOLUME_RANGE = 50.0f;

// The three lights of an added-object clone at V: its container's slots (or the object's fixed ones when it
// stands in none) while main takes the slots as they stand, else the sorted lights.
void CloneLights(ZEB* z, ZEB* main, const ZEBClone& c, const CObject3D* o, const CVector& V, int l[3]) {
	l[0] = l[1] = l[2] = NO_LIGHT;
	if (main->useLightSlots) {
		const CObject3D* home = c.home >= 0 && c.home < main->nWorldObjects && c.home < MAX_WORLD_OBJECTS
		                            ? main->WorldObjects[c.home]
		                            : nullptr;
		const int* slots = c.home >= 0 ? (home ? home->lightSlots : nullptr) : o->distanceLightSlots;
		if (slots)
			for (int k = 0; k < 3; k++) l[k] = slots[k];
		return;
	}
	z->LightSort(nullptr, V, c.home, &l[0], &l[1], &l[2], main);
}

} // namespace

// [SECTION] One light of the stencil technique

bool ZEB::ClonesStencilBufferShadowing(int light, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	C3DAPIBASE* r = Renderer;
	if (!clonesEnabled || !r || !r->StencilOn) return false;
	int count = 0;
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(11, 1);
	const int n = Count(this);
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clones[i];
		CObject3D* o = InView(this, c);
		if (!o) continue;
		CloneDrawing = c.drawOption;
		Expose(this, i);
		r->LoadWorldMatrix(c.matrix);
		const CVector V = c.matrix.Translation();
		if (Vetoed(this, c)) continue;
		if (c.sourceKind != KIND_ADDED) {
			count += DrawPosed(this, main, i, light, 1);
			// the object passes put depth writes back on
			r->SetParams(1, 17);
			continue;
		}
		int l[3];
		CloneLights(this, main, c, o, V, l);
		const int lights = r->NbLights;
		int L = light;
		if (l[0] == DAY_LIGHT && (o->Flags & 3) == 2)
			L = SetDayLightRecord(V, DAY_VOLUME_ATTENUATION, DAY_VOLUME_RANGE, main) ? r->NbLights : NO_LIGHT;
		// the sun of an object that is not day-lit, or with no record to hold it, casts nothing
		const bool record = light == DAY_LIGHT ? L >= 0 && L < MAX_LIGHTS : light >= 0 && light < MAX_LIGHTS;
		if (c.shadow == 1 && record) {
			if (l[0] == light) {
				DrawAddedShadowVolumeConic(c.source, light == DAY_LIGHT ? L : light, o, c.matrix, main);
				count++;
			} else if (l[1] == light && main->useLightSlots > 0) {
				DrawAddedShadowVolumeConic(c.source, light, o, c.matrix, main);
				count++;
			}
		}
		r->NbLights = lights;
	}
	currentClone = -1;
	r->SetParams(11, 0);
	return count > 0;
}

// [SECTION] One dynamic light

bool ZEB::ClonesStencilBufferShadowingSingleLight(int light, float reach, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	C3DAPIBASE* r = Renderer;
	if (!clonesEnabled || !r || !r->StencilOn || light < 0 || light >= MAX_LIGHTS) return false;
	const unsigned char environment = CloneDrawing;
	lightPass = -1;
	r->SetParams(1, 1);
	r->SetParams(11, 0);
	const CVector at = r->Lights[light].position;
	int count = 0;
	const int n = Count(this);
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clones[i];
		CObject3D* o = InView(this, c);
		if (!o) continue;
		CloneDrawing = c.drawOption;
		Expose(this, i);
		r->LoadWorldMatrix(c.matrix);
		const CVector V = c.matrix.Translation();
		if (Vetoed(this, c)) continue;
		if (!(reach > 0.0f) || !(Sq(V, at) < reach * reach)) continue;
		if (c.sourceKind != KIND_ADDED) {
			count += DrawPosed(this, main, i, light, 2);
		} else if (c.shadow == 1) {
			DrawAddedShadowVolumeConic(c.source, light, o, c.matrix, main);
			count++;
		}
	}
	CloneDrawing = environment;
	r->SetParams(11, 0);
	currentClone = -1;
	return count > 0;
}

