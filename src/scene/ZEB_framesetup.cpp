// The frame set-up of the frame techniques: which world and added objects are drawn this frame and which may
// throw a shadow into the view, the three lights of each dynamic object (added objects and skinned world
// objects) and the world object that holds it, whether the sun reaches dynamic objects, the material effects in
// use, and the world matrices; the nearest-object searches; the depth scale of a point light's maps.
// Globals: SC_VR_SCALINGFACTOR (read), VECTOR_MULTI (written by SetupVarsShadowMapping), LOGING (read).
// Main thread only, inside the drawing of a frame: the tests read the renderer's current view and projection.
//
// Index of this file:
// [SECTION] Helpers
// [SECTION] Nearest objects
// [SECTION] Point-light depth scale
// [SECTION] One added object's visibility
// [SECTION] The whole frame
// [SECTION] One added object
#include <cmath>
#include <cstring>

#include "base/EngineLog.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

namespace {

// [SECTION] Helpers

constexpr int PLACED_BY_MATRIX = 512; // StatusWord: M is set from outside and used unchanged
constexpr int SUN_LIT_KIND = 2;       // Status of a world object the sun reaches
constexpr float CLOSE_FACTOR = 1.1f;  // the enlarged sphere of the nearest-object searches and own lights
constexpr float NO_CANDIDATE = 1000000.0f;

int Count(int n) {
	return n < 0 ? 0 : (n > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : n);
}

float Distance(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

bool SunLitObject(const CObject3D* o) {
	return (o->Flags & 3) == 2;
}

bool Nav(const CObject3D* o) {
	return std::strncmp(o->Name, "NAV", 3) == 0;
}

bool HasOwnLight(const CObject3D* o) {
	return o->lights[0].attenuation >= 0.0f || o->lights[1].attenuation >= 0.0f;
}

// The eye within reach of the object's first own light, measured from its matrix as it stands (the previous
// frame's until the matrices are rebuilt).
bool EyeInOwnLight(const ZEB* z, const CObject3D* o) {
	return HasOwnLight(o) && Distance(z->Eye, o->M.Translation()) < CLOSE_FACTOR * o->lights[0].range;
}

void SetSlots(CObject3D* o, int a, int b, int c) {
	o->lightSlots[0] = a;
	o->lightSlots[1] = b;
	o->lightSlots[2] = c;
}

void CopySlots(CObject3D* o, const CObject3D* from) {
	SetSlots(o, from->lightSlots[0], from->lightSlots[1], from->lightSlots[2]);
}

// The nearest object of the table whose enlarged sphere holds p; skinned world objects are left out by the caller.
template <typename Skip>
int Closest(CObject3D* const* table, int n, const CVector& p, Skip skip) {
	float best = NO_CANDIDATE;
	int found = -1;
	for (int i = 0; i < n; i++) {
		const CObject3D* o = table[i];
		if (!o || skip(i)) continue;
		const float d = Distance(p, o->Coo);
		// both strict: on a tie the lower index stays
		if (d < CLOSE_FACTOR * o->Radius && d < best) {
			found = i;
			best = d;
		}
	}
	return found;
}

} // namespace

CVector ZEB::PlacedPosition(const CObject3D* o) {
	return o->StatusWord == PLACED_BY_MATRIX ? o->M.Translation() : o->Coo;
}

void ZEB::SetFrameMatrix(CObject3D* o) {
	// each builder multiplies on the right: the object's rotation turns the point first
	CMatrix m;
	m.Id();
	m.RotationDegre(o->Rot);
	m.Translation(o->Coo);
	m.RotationDegre(CloneRotation);
	m.Translation(CloneOffset);
	o->M = m * CloneMatrix;
}

// [SECTION] Nearest objects

int ZEB::WO_Close(CVector p) {
	return Closest(WorldObjects, Count(nWorldObjects), p, [&](int i) { return Trees[i] != nullptr; });
}

int ZEB::ADD_Close(CVector p) {
	return Closest(AddedObjects, Count(nAddedObjects), p, [](int) { return false; });
}

// [SECTION] Point-light depth scale

void ZEB::SetupVarsShadowMapping(int) {
	VECTOR_MULTI.x = 0.00125f;
	VECTOR_MULTI.z = 0.00025f;
	if (customMulti) {
		VECTOR_MULTI.x = customMultiVector.x;
		VECTOR_MULTI.z = customMultiVector.z;
	}
	MultiShaders();
}

// [SECTION] One added object's visibility

namespace {

// The zone test of a NAV object: hidden when its zone's bit of the selected mask is clear, never shown by it.
// A selector outside the four masks selects none (and is reported once).
void NavZone(ZEB* z, int i, CObject3D* o) {
	static bool reported = false;
	const int selector = z->currentPreset;
	if (selector >= 0 && selector < 4) {
		const int mask = z->FrameFlags[selector];
		if (o->group >= 0 && o->group <= 3 && !(mask & (1 << o->group))) o->visible = 0;
	} else if (!reported) {
		reported = true;
		if (LOGING) EngineLog("SCENE: NAV mask selector outside 0..3, no mask applied", selector);
	}
	o->shadowVisible = 0;
	if (o->visible && !z->OcclusionADDED(i, 1)) o->visible = 0;
}

} // namespace

// [SECTION] The whole frame

void ZEB::SetFrame() {
	const int nWorld = Count(nWorldObjects), nAdded = Count(nAddedObjects);

	// 1. the material effects in use
	usedMaterialCount = 0;
	for (int slot = 0; slot < MAX_SCENE_EFFECTS; slot++)
		if (SceneEffects[slot] && SceneEffects[slot]->EffectId >= 0) usedMaterials[usedMaterialCount++] = slot;

	// 2. world objects: the view test only confirms or withdraws what loading and the cell walks gave
	for (int j = 0; j < nWorld; j++) {
		CObject3D* w = WorldObjects[j];
		if (w && w->visible) w->visible = WorldShown[j] && OcclusionWO(j, 1) ? 1 : 0;
	}

	// 3. added objects, visibility
	const float far = SC_VR_SCALINGFACTOR * ViewLimits[1];
	for (int i = 0; i < nAdded; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o) continue;
		if (AddedShown[i] != 1 && !o->forceShown) {
			o->visible = o->shadowVisible = 0;
		} else {
			CVector p = PlacedPosition(o);
			const float limit = far + 1.5f * o->Radius;
			const CVector d = p - Eye;
			if (d.x * d.x + d.y * d.y + d.z * d.z > limit * limit) {
				o->visible = o->shadowVisible = 0;
			} else {
				o->shadowVisible = 1;
				if (Nav(o)) {
					NavZone(this, i, o);
				} else {
					if (OcclusionSimple(p, o->Radius)) {
						if (OcclusionADDED(i, 1)) {
							o->visible = 1;
						} else {
							o->visible = o->shadowVisible = 0;
						}
					} else {
						o->visible = 0;
					}
					if (!OcclusionSimple(p, 2.0f * o->Radius)) o->shadowVisible = 0;
				}
			}
			if (EyeInOwnLight(this, o)) o->visible = o->shadowVisible = 1;
		}
		if (o->flat) o->visible = o->shadowVisible = 0;
		// the shadow-map passes take their added casters and receivers by this mark
		o->inViewForLights = o->shadowVisible;
	}

	// 4. static world objects: are there any, and does the sun reach one of them
	sunForDynamics = 0;
	bool staticWorld = false, sunReach = false;
	for (int j = 0; j < nWorld; j++) {
		if (!WorldObjects[j] || Trees[j]) continue;
		staticWorld = true;
		if (WorldObjects[j]->Status == SUN_LIT_KIND) sunReach = true;
	}

	// 5. added objects, lights
	if (nAdded > 0) {
		for (int i = 0; i < nAdded; i++) {
			CObject3D* o = AddedObjects[i];
			if (!o || !o->visible) continue;
			const CVector p = PlacedPosition(o);
			o->HomeWorldObject = WO_w_added(p);
			if (o->HomeWorldObject >= 0) {
				CopySlots(o, WorldObjects[o->HomeWorldObject]);
			} else {
				int l0, l1, l2;
				LightSort(nullptr, p, o->HomeWorldObject, &l0, &l1, &l2, this);
				if (SunLitObject(o)) {
					SetSlots(o, l0, l1, l2);
					o->closestWorldObject = WO_Close(p);
					const int w = o->closestWorldObject;
					if (w < 0 || WorldObjects[w]->Status >= SUN_LIT_KIND) sunReach = true;
				} else if (l0 == DAY_LIGHT) {
					SetSlots(o, l1, l2, NO_LIGHT);
				} else {
					SetSlots(o, l0, l1, l2);
				}
			}
			if (!staticWorld && SunLitObject(o)) sunForDynamics = 1;
		}
		for (int i = 0; i < nAdded; i++) {
			CObject3D* o = AddedObjects[i];
			if (!o || !o->visible || !SunLitObject(o)) continue;
			const bool unheld = o->HomeWorldObject < 0;
			const int w = o->closestWorldObject;
			if (sunReach) {
				if (!staticWorld || (unheld && w >= 0)) sunForDynamics = 1;
			} else {
				if (unheld && w >= 0) {
					if (o->lightSlots[0] == DAY_LIGHT && WorldObjects[w] && WorldObjects[w]->Status < SUN_LIT_KIND)
						SetSlots(o, o->lightSlots[1], o->lightSlots[2], NO_LIGHT);
					else
						sunForDynamics = 1;
				}
				if (!staticWorld) sunForDynamics = 1;
			}
		}
	}
	if (staticWorld && !sunReach) sunForDynamics = 0;

	// 6. world objects, lights: the skinned ones are dynamic objects
	for (int j = 0; j < nWorld; j++) {
		CObject3D* w = WorldObjects[j];
		if (!w) continue;
		if (!Trees[j]) {
			if (w->Status == SUN_LIT_KIND) sunForDynamics = 1;
			continue;
		}
		CVector p = w->Coo;
		w->HomeWorldObject = WO_w_added(p);
		w->visible = WorldShown[j] && Occlusion(p, w->Radius) ? 1 : 0;
		if (w->HomeWorldObject >= 0) {
			CopySlots(w, WorldObjects[w->HomeWorldObject]);
			continue;
		}
		int l0, l1, l2;
		LightSort(nullptr, p, w->HomeWorldObject, &l0, &l1, &l2, this);
		bool dropSun;
		const int c = WO_Close(p);
		if (c >= 0 && WorldObjects[c]->Status < SUN_LIT_KIND) {
			dropSun = true;
		} else {
			const int a = ADD_Close(p);
			dropSun = a >= 0 && !SunLitObject(AddedObjects[a]);
		}
		if (dropSun && l0 == DAY_LIGHT) {
			SetSlots(w, l1, l2, NO_LIGHT);
		} else {
			SetSlots(w, l0, l1, l2);
			sunForDynamics = 1;
		}
	}

	// 7. added objects, matrices: of every object that may be drawn, light the view or throw a shadow
	for (int i = 0; i < nAdded; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o || o->StatusWord == PLACED_BY_MATRIX) continue;
		if (o->visible || o->lights[0].attenuation > 0.0f || o->flat || o->forceShown) SetFrameMatrix(o);
	}

	// 8. world objects, matrices
	for (int j = 0; j < nWorld; j++)
		if (WorldObjects[j] && WorldObjects[j]->visible) SetFrameMatrix(WorldObjects[j]);
}

// [SECTION] One added object

void ZEB::SetFrame(int added) {
	// the index comes from the caller's own tables: one past the scene's is refused rather than read
	if (added < 0 || added >= Count(nAddedObjects) || !AddedObjects[added]) return;
	CObject3D* o = AddedObjects[added];
	if (AddedShown[added] != 1) {
		o->visible = o->shadowVisible = 0;
	} else {
		o->shadowVisible = 1;
		if (Nav(o)) {
			NavZone(this, added, o);
		} else {
			CVector t = o->M.Translation();
			if (OcclusionSimple(t, o->Radius) && OcclusionADDED(added, 1))
				o->visible = 1;
			else
				o->visible = o->shadowVisible = 0;
		}
		if (EyeInOwnLight(this, o)) o->visible = o->shadowVisible = 1;
	}
	o->inViewForLights = o->shadowVisible;
	if (o->visible) {
		o->HomeWorldObject = WO_w_added(PlacedPosition(o));
		if (o->HomeWorldObject >= 0)
			CopySlots(o, WorldObjects[o->HomeWorldObject]);
		else
			SetSlots(o, SunLitObject(o) ? DAY_LIGHT : NO_LIGHT, NO_LIGHT, NO_LIGHT);
	}
	if (o->StatusWord != PLACED_BY_MATRIX && (o->visible || o->lights[0].attenuation > 0.0f)) SetFrameMatrix(o);
}
