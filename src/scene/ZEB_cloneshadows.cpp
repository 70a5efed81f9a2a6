// Clone shadows: the stencil volumes of the clones for one light of the stencil technique (each clone casting
// for the lights it is lit by) and for one dynamic light (every clone within its reach), and the clones as
// casters into the shadow map being drawn and as receivers of its stencil marking. They walk the clone state
// ClonesDrawing left in the frame and build no matrix; the skinned and morphing clones go through the tree and
// key-morph passes, the added-object clones through the cone-tested volume and the object casters.
// Main thread only, inside the drawing of a frame; the map passes with the map's view and effects set.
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

// [SECTION] Casters into the shadow map and receivers of its stencil marking

namespace {

// The lights of an added-object clone name light: its first, or its second while main takes the slots as they
// stand.
bool Belongs(const int l[3], int light, const ZEB* main) {
	return l[0] == light || (l[1] == light && main->useLightSlots > 0);
}

} // namespace

bool ZEB::ClonesStencilBufferShadowMapping(int light, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	C3DAPIBASE* r = Renderer;
	if (!clonesEnabled || !r || !r->StencilOn) return false;
	cloneObjectOverride = -1;
	for (int k = 0; k < 5; k++) viewPyramid[k] = main->viewPyramid[k];
	int count = 0;
	const int n = Count(this);
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clones[i];
		CObject3D* o = SourceOf(this, c);
		if (!o || !c.shadowVisible) continue;
		CVector p = c.matrix.Translation();
		// the day light's map: the clone in the map and its shadow in the camera's view. The map's eye and the
		// view pyramid are main's, which draws the map
		if (light < 0) {
			CVector sun = main->SunDirection;
			if (!main->OcclusionShadowMap(p, o->Radius) || !main->BallShadowVisible(sun, p, o->Radius)) continue;
		}
		Expose(this, i);
		r->LoadWorldMatrix(c.matrix);
		if (c.home >= 0 && c.home < main->nWorldObjects && c.home < MAX_WORLD_OBJECTS && main->WorldObjects[c.home])
			main->WorldObjects[c.home]->visible = 1;
		inCloneScript = 1;
		const bool vetoed = Vetoed(this, c);
		inCloneScript = 0;
		if (vetoed) continue;
		switch (c.sourceKind) {
		case KIND_TREE:
			if (!PoseTree(this, i)) break;
			count += WorldObjectTreeDrawingShadowMapping(0, c.source, 0, p, c.ownPose, main);
			break;
		case KIND_MORPH_WORLD:
		case KIND_MORPH_ADDED: {
			CVertexBuffer* vb = c.sourceKind == KIND_MORPH_WORLD ? WorldVB[c.source] : AddedVB[c.source];
			count += DrawKeyMorphShadowMapping(vb, o, p, 0, c.keyFrom, c.keyTo, c.keyFraction);
			break;
		}
		default: {
			// the script may draw another added object at the clone's place
			const int a = cloneObjectOverride >= 0 ? cloneObjectOverride : c.source;
			if (a >= nAddedObjects || a >= MAX_WORLD_OBJECTS || !AddedObjects[a] || c.shadow != 1) break;
			DrawShadowMapping(AddedVB[a], AddedObjects[a], light);
			count++;
		}
		}
	}
	currentClone = -1;
	r->SetParams(11, 0);
	return count > 0;
}

bool ZEB::ClonesStencilBufferShadowMappingStencil(int light, ZEB* owner) {
	ZEB* main = owner ? owner : this;
	C3DAPIBASE* r = Renderer;
	if (!clonesEnabled || !r || !r->StencilOn) return false;
	const int n = Count(this);
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clones[i];
		CObject3D* o = InView(this, c);
		if (!o) continue;
		const CVector p = c.matrix.Translation();
		Expose(this, i);
		r->LoadWorldMatrix(c.matrix);
		cloneDrawFlag = 1;
		Run(Script(c, SCRIPT_VISIBILITY));
		if (cloneDrawFlag == 0) continue;
		switch (c.sourceKind) {
		case KIND_TREE:
			if (PoseTree(this, i)) WorldObjectTreeDrawingShadowMappingStencil(0, c.source, 0, p, c.ownPose, main);
			break;
		case KIND_MORPH_WORLD:
		case KIND_MORPH_ADDED: {
			CVertexBuffer* vb = c.sourceKind == KIND_MORPH_WORLD ? WorldVB[c.source] : AddedVB[c.source];
			DrawKeyMorphShadowMappingStencil(vb, o, p, 0, c.keyFrom, c.keyTo, c.keyFraction);
			break;
		}
		default: {
			if (c.shadow != 1) break;
			int l[3];
			CloneLights(this, main, c, o, p, l);
			if (!Belongs(l, light, main)) break;
			r->LoadWorldMatrix(c.matrix);
			DrawShadowMappingStencil(AddedVB[c.source], o, light);
		}
		}
	}
	currentClone = -1;
	return false;
}
