// The lighter drawings of one added object, each a single pass: one light (the clone passes' dynamic lights),
// the ambient term alone, and flat (the techniques' flat pass and the objects kept for the end of the frame);
// the morph state the dynamic lights and the techniques copy into the buffers first; the quick sphere test.
// Globals: SC_VR_SCALINGFACTOR (read). Main thread only, inside the drawing of a frame.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ZEBAddedLocal.h"
#include "base/Tolerances.h"

using namespace added;

// [SECTION] Morph state

int ZEB::HasKeys(int added) {
	CObject3D* o = Object(this, added);
	return o ? Source(this, o)->nKeys : 0;
}

void ZEB::SetMorph(int added) {
	CObject3D* o = Object(this, added);
	CVertexBuffer* vb = Buffer(this, added);
	if (!o || !vb) return;
	const bool instance = Object(this, o->SharedMesh) != nullptr;
	const int n = Source(this, o)->nKeys;
	if (!instance && n <= 0) return;
	// keys past either end are clamped to it; an instance of a keyless source has none
	const int a = n > 0 ? std::clamp(o->KeyA, 0, n - 1) : -1;
	const int b = n > 0 ? std::clamp(o->KeyB, 0, n - 1) : -1;
	for (CVertexBuffer* target : {vb, AddedEdgeVB[added]}) {
		if (!target) continue;
		target->MorphKeyA = a;
		target->MorphKeyB = b;
		target->MorphBlend = o->KeyT;
	}
}

// [SECTION] Sphere in view

bool ZEB::OcclusionSimple(CVector& centre, float radius) {
	if (!Renderer) return true;
	const float r = radius * SC_VR_SCALINGFACTOR;
	const CMatrix& V = Renderer->ViewMatrix;
	const float x = centre.x * V.m[0] + centre.y * V.m[4] + centre.z * V.m[8] + V.m[12];
	const float y = centre.x * V.m[1] + centre.y * V.m[5] + centre.z * V.m[9] + V.m[13];
	const float z = centre.x * V.m[2] + centre.y * V.m[6] + centre.z * V.m[10] + V.m[14];
	if (!(z >= -r)) return false; // wholly behind the eye, or not a number
	if (z <= r) return true;
	float aspect = 1.0f;
	if (Renderer->RecordedScreen[1] > 0)
		aspect = std::max(
		    static_cast<float>(Renderer->RecordedScreen[0]) / static_cast<float>(Renderer->RecordedScreen[1]), 1.0f);
	const float s = 1.0f / z;
	return x * s + r * s >= -aspect && x * s - r * s <= aspect && y * s + r * s >= -1.0f && y * s - r * s <= 1.0f;
}

// [SECTION] One light

void ZEB::DrawAddedSingleLight(int added, CVector, CMatrix world, int light) {
	CObject3D* o = Object(this, added);
	CVertexBuffer* vb = Buffer(this, added);
	C3DAPIBASE* r = Renderer;
	if (!vb || !r) return;
	if (drawingClones && AddedCloneOnly[added] == 1) return;
	const uint8_t locked = r->lodLocked;
	const bool lod = r->LOD;
	LowDetail(this, r, added, o, world.Translation());
	r->SetParams(1, 1);
	r->SetParams(1, 17);
	r->SetParams(21, 264);
	r->SetParams(21, 16);
	r->SetParams(21, 257);
	if ((o->Status & 7) != 4 && light >= 0 && !o->lateLit) {
		const bool morph = Morphs(this, o);
		CVertexBuffer* slot = Effects[morph ? SLOT_CURRENT_BUMPWO_MORPH : SLOT_CURRENT_BUMPWO];
		const bool unshadowed = slot && slot == Effects[morph ? FX_BUMPWO_MORPH_BASIC : FX_BUMPWO_BASIC];
		std::vector<int> list(vb->Groups.nb + 1);
		const int n = GetMaterialRelatives(vb, list.data());
		for (int k = 0; k < n; k++) {
			CObject3D* M = GetMaterialObject(o, list[k]);
			r->SetFlag(k == 0 ? -1 : k);
			r->SetParams(11, 14);
			// the material's own effect by the kind of dynamic light and whether the slot is shadowed
			CVertexBuffer* e = CloneLitEffect(M, slot, unshadowed, cloneLightMode);
			if (e) {
				r->SetEffect(e);
				r->SetEffectContext(nullptr);
				Placement(e, world, o, vb, morph, this);
				e->setMatrix("REFLEC", CMatrix());
				if (SetLightVariables(e, light)) {
					r->SetVertexBuffer(vb);
					r->DrawVertexBuffer();
				}
			}
			r->SetParams(11, 0);
		}
	}
	r->SetFlag(-1);
	Resetnfo(vb);
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
	r->SetParams(21, 265);
	r->lodLocked = locked;
	r->SetLOD(lod);
}

// [SECTION] Ambient term

void ZEB::DrawAddedAmbient(int added, CVector, CMatrix world, int mode) {
	CObject3D* o = Object(this, added);
	CVertexBuffer* vb = Buffer(this, added);
	C3DAPIBASE* r = Renderer;
	if (!vb || !r) return;
	const uint8_t locked = r->lodLocked;
	const bool lod = r->LOD;
	LowDetail(this, r, added, o, world.Translation());
	r->SetParams(1, 1);
	r->SetParams(21, 264);
	r->SetParams(21, 16);
	r->SetParams(21, 257);
	if ((o->Status & 7) != 4) {
		const bool morph = Morphs(this, o);
		CVertexBuffer* E = Effects[morph ? FX_AMBIENT_MORPH : FX_AMBIENT];
		if (E) {
			if (morph) E->setFloat("Interpolant", vb->MorphBlend);
			if (mode >= 0)
				E->setRGB("Ambient", ShadowColor);
			else if (mode == DAY_LIGHT)
				E->setRGB("Ambient", Ambient);
		}
		CVertexBuffer* e = Either(Own(o, MATERIAL_AMBIENT), E);
		if (e) {
			r->SetEffect(e);
			r->SetEffectContext(&Hooks[HOOK_AMBIENT]);
			e->setMatrix("WORLD", world);
			ParameterVectors(e, o, this);
			r->SetVertexBuffer(vb);
			r->DrawVertexBuffer();
			r->SetEffect(nullptr);
			r->SetEffectContext(nullptr);
		}
	}
	r->SetParams(21, 265);
	r->lodLocked = locked;
	r->SetLOD(lod);
}

// [SECTION] Flat

int ZEB::DrawAddedFlat(int added, bool atEnd, ZEB*) {
	CObject3D* o = Object(this, added);
	CVertexBuffer* vb = Buffer(this, added);
	C3DAPIBASE* r = Renderer;
	if (!vb || !r || !AddedShown[added]) return 0;
	CVector p = (o->StatusWord & 512) ? o->M.Translation() : o->Coo;
	const uint8_t locked = r->lodLocked;
	const bool lod = r->LOD;
	LowDetail(this, r, added, o, p);
	if (OcclusionSimple(p, o->Radius) && atEnd == (o->drawOrder == 1)) {
		const bool morph = Morphs(this, o);
		CVertexBuffer* e = Effects[morph ? FX_FLAT_MORPH : FX_FLAT];
		if (e) {
			e->setMatrix("WORLD", o->M);
			ParameterVectors(e, o, this);
			if (morph) e->setFloat("Interpolant", vb->MorphBlend);
			r->SetParams(6, 1);
			r->SetParams(11, 8);
			r->SetEffect(e);
			r->SetVertexBuffer(vb);
			r->DrawVertexBuffer();
			r->SetFixedContextParameters(0, nullptr);
			r->SetEffect(nullptr);
			r->SetParams(11, 0);
		}
	}
	r->lodLocked = locked;
	r->SetLOD(lod);
	return 0;
}

void ZEB::DrawFlatAtEnd() {
	// a draw may add objects: the count is read again every turn
	for (int i = 0; i < nAddedObjects; i++)
		if (AddedObjects[i] && AddedObjects[i]->flatAtEnd) DrawAddedFlat(i, true, this);
}
