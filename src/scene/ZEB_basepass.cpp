// The base (ambient) pass of everything that is not a static world object: the secondary scenes placed for
// the frame, the added objects in their base order and sub-passes, the water surfaces' ambient term, the
// clones, the skinned world objects and each secondary scene's added objects, clones and skinned objects; and
// the marks the lighting section reads after it (sunLit, the secondary scenes' visibility and light tables).
// Globals: TAG_SMOOTH_WORLDOBJECT (written), LOGING (read). Main thread only.
//
// Index of this file:
// [SECTION] Secondary-scene matrices
// [SECTION] Placement of the secondary scenes
// [SECTION] Added objects
// [SECTION] Secondary scenes
// [SECTION] The base pass
#include <vector>

#include "base/EngineLog.h"
#include "scene/FrameLocal.h"

using namespace frame;

// [SECTION] Secondary-scene matrices

void SecondaryScene::MakeFrameMatrices() {
	if (!treeMatrices) treeMatrices = new CMatrix*[SECONDARY_OBJECTS];
	if (!addedMatrices) addedMatrices = new CMatrix*[SECONDARY_OBJECTS];
	if (!treeMatrixStore) treeMatrixStore = new CMatrix[SECONDARY_OBJECTS];
	if (!addedMatrixStore) addedMatrixStore = new CMatrix[SECONDARY_OBJECTS];
	for (int i = 0; i < SECONDARY_OBJECTS; i++) treeMatrices[i] = addedMatrices[i] = nullptr;
}

void SecondaryScene::FreeFrameMatrices() {
	delete[] treeMatrices;
	delete[] addedMatrices;
	delete[] treeMatrixStore;
	delete[] addedMatrixStore;
	treeMatrices = addedMatrices = nullptr;
	treeMatrixStore = addedMatrixStore = nullptr;
}

namespace {

constexpr int PLACED_BY_MATRIX = 512;
constexpr float SUN_GROUP_RADIUS = 32.0f; // wider added objects always take part in the sun's group

// The records of the list, in order; the list's own cursor is left at null, as after a walk.
std::vector<SecondaryScene*> Records(ZEB* z) {
	std::vector<SecondaryScene*> out;
	z->SecondaryScenes.CacheIndex = -1;
	for (SecondaryScene** v = z->SecondaryScenes.GetFirst(); v; v = z->SecondaryScenes.GetNext())
		if (*v && (*v)->scene && (*v)->scene != z) out.push_back(*v);
	return out;
}

// A secondary scene's object count within its record's tables; more objects than the tables hold are left out
// of the frame, and said once.
int SecondaryCount(int n) {
	static bool reported = false;
	if (n > SECONDARY_OBJECTS) {
		if (!reported && LOGING) EngineLog("SCENE: secondary scene objects past the record's tables left out", n);
		reported = true;
		return SECONDARY_OBJECTS;
	}
	return n < 0 ? 0 : n;
}

void Place(SecondaryScene* R) {
	ZEB* S = R->scene;
	S->CloneRotation = R->rotation;
	S->CloneOffset = R->position;
	S->CloneMatrix = R->placement;
}

// The object's own matrix (unless it is placed by it), then the instance's placement on top.
CMatrix* PlacedMatrix(CObject3D* o, const CMatrix& P, const CMatrix& placement, CMatrix* store) {
	if (o->StatusWord != PLACED_BY_MATRIX) {
		o->M.Id();
		o->M.RotationDegre(o->Rot);
		o->M.Translation(o->Coo);
	}
	*store = o->M * P * placement;
	return store;
}

} // namespace

// [SECTION] Placement of the secondary scenes

void ZEB::PlaceSecondaryScenes(const FrameArgs& args) {
	const std::vector<SecondaryScene*> records = Records(this);
	for (SecondaryScene* R : records) {
		ZEB* S = R->scene;
		S->Eye = args.cameraPosition;
		S->Target = args.lookAt;
		S->View = View;
		S->ShadowScale = ShadowScale;
		R->MakeFrameMatrices();
	}
	for (SecondaryScene* R : records) {
		ZEB* S = R->scene;
		Place(R);
		CMatrix P;
		P.Id();
		P.RotationDegre(R->rotation);
		P.Translation(R->position);
		const int nw = SecondaryCount(Count(S->nWorldObjects));
		for (int b = 0; b < nw; b++) {
			CObject3D* o = S->WorldObjects[b];
			if (!o || !S->Trees[b] || !S->WorldShown[b]) continue;
			R->treeMatrices[b] = PlacedMatrix(o, P, R->placement, &R->treeMatrixStore[b]);
			// seen and housed where the instance puts it, not where its own scene has it
			o->M = *R->treeMatrices[b];
			o->visible = S->OcclusionM(o, 1) ? 1 : 0;
			o->HomeWorldObject = WO_w_added(o->M.Translation());
			R->treeWorldObject[b] = (int16_t)o->HomeWorldObject;
			R->treeVisible[b] = (uint8_t)o->visible;
		}
		const int na = SecondaryCount(Count(S->nAddedObjects));
		for (int a = 0; a < na; a++) {
			CObject3D* o = S->AddedObjects[a];
			if (!o) continue;
			R->addedMatrices[a] = PlacedMatrix(o, P, R->placement, &R->addedMatrixStore[a]);
			o->M = *R->addedMatrices[a];
			o->visible = S->OcclusionM(o, 1) ? 1 : 0;
			o->HomeWorldObject = WO_w_added(o->M.Translation());
			const int host = o->HomeWorldObject;
			R->addedWorldObject[a] = (int16_t)host;
			R->addedVisible[a] = (uint8_t)o->visible;
			CObject3D* h = host >= 0 && host < Count(nWorldObjects) ? WorldObjects[host] : nullptr;
			uint8_t& done = R->addedLightDone[a][0];
			done = baseWithoutSun ? 0 : (!h || h->Status == KIND_SUN_LIT ? 1 : 0);
			if (o->secondLightMaps) {
				const int v = h ? h->lightSlots[0] : o->distanceLightSlots[0];
				done = !(o->Flags & 2) && v < 0 ? 1 : 0;
			}
		}
	}
}

// [SECTION] Added objects

void ZEB::MarkSunLitAdded() {
	for (int i = 0; i < Count(nAddedObjects); i++) {
		CObject3D* o = AddedObjects[i];
		if (!o) continue;
		o->sunLit = 0;
		if (o->Radius > SUN_GROUP_RADIUS) {
			o->sunLit = 1;
			continue;
		}
		const int host = o->HomeWorldObject;
		CObject3D* h = host >= 0 && host < Count(nWorldObjects) ? WorldObjects[host] : nullptr;
		if (!o->visible || !sunGroupNeeded || (h && h->Status != KIND_SUN_LIT)) continue;
		CVector p = o->M.Translation() + o->BoxCenter;
		p.y -= 0.5f;
		if (ExteriorLighted(p) && ((o->Flags & 3) == 2 || o->SharedMesh >= 0)) o->sunLit = 1;
	}
}

namespace {

// The sub-pass of an added object: with morph keys, with second light maps, or both.
int Group(ZEB* z, int i) {
	return (z->HasKeys(i) > 0 ? 1 : 0) + (z->AddedObjects[i]->secondLightMaps ? 2 : 0);
}

bool Drawable(ZEB* S, int i) {
	CObject3D* o = S->AddedObjects[i];
	return o && !(o->Status & KIND_FINAL) && S->AddedShown[i] == 1 && o->visible;
}

// The main scene's added objects, one walk per sub-pass, for one pass selection.
void AddedWalks(ZEB* z, bool mirrored) {
	for (int g = 0; g < 4; g++)
		for (int k = 0; k < z->addedSortCount; k++) {
			const int i = z->addedSort[k].index;
			if (i < 0 || i >= Count(z->nAddedObjects) || !Drawable(z, i) || Group(z, i) != g) continue;
			CObject3D* o = z->AddedObjects[i];
			if (mirrored) {
				if (!HostVisible(z, o->HomeWorldObject)) continue;
				if (z->clipHeight > 0.0f && !(-z->clipPlaneOffset - z->clipHeight > o->LinkBox[2])) continue;
				z->currentObject = -1;
			} else {
				if (!HostShown(z, o->HomeWorldObject)) continue;
				z->currentObject = z->addedBox[i];
			}
			z->DrawAddedNormal(i, z);
		}
}

void AddedBase(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	r->SetParams(4, 5);
	r->SetParams(18, FIRST_PASS);
	z->MarkSunLitAdded();
	AddedWalks(z, false);
	r->SetParams(18, LATER_PASSES);
	AddedWalks(z, false);
	r->SetParams(18, ALL_PASSES);
}

void WaterAmbient(ZEB* z) {
	C3DAPIBASE* r = z->Renderer;
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o || !o->visible || o->Status != KIND_SUN_LIT || z->worldObjectUsesEffects[i] != 1 || z->Trees[i])
			continue;
		r->LoadWorldMatrix(o->M);
		TAG_SMOOTH_WORLDOBJECT = i;
		UsualCulling(z);
		CVertexBuffer* e = z->Effects[SLOT_CURRENT_WATER_AMB];
		if (!z->waterOn || o->nPlanes <= 0 || z->InverseCulling || !e) continue;
		r->SetTexture(z->waterTexture);
		r->SetEffect(e);
		e->setMatrix("WORLD", o->M);
		ObjectParameters(z, e, o);
		e->setRGB("Color", z->Ambient);
		DrawBuffer(r, z->WorldVB[i]);
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
	}
}

// The skinned world objects of the main scene: marked sun-lit and placed for their base draw.
void SkinnedBase(ZEB* z, bool mirrored) {
	C3DAPIBASE* r = z->Renderer;
	for (int i = 0; i < Count(z->nWorldObjects); i++) {
		CObject3D* o = z->WorldObjects[i];
		if (!o) continue;
		o->sunLit = 0;
		if (!z->Trees[i] || !z->WorldShown[i]) continue;
		if (!(mirrored ? HostVisible(z, o->HomeWorldObject) : HostShown(z, o->HomeWorldObject))) continue;
		o->sunLit = 1;
		r->LoadWorldMatrix(o->M);
		z->currentObject = mirrored ? -1 : 0;
		z->WorldObjectTreeDrawing(-1, i, o->HomeWorldObject, o->M.Translation(), 0, 0, z);
	}
}

// [SECTION] Secondary scenes

void SecondaryBase(ZEB* z, SecondaryScene* R, const FrameArgs& args) {
	C3DAPIBASE* r = z->Renderer;
	ZEB* S = R->scene;
	const bool mirrored = z->InverseCulling != 0;
	Place(R);
	z->secondarySortCount = 0;
	const int na = SecondaryCount(Count(S->nAddedObjects));
	for (int a = 0; a < na; a++) {
		CObject3D* o = S->AddedObjects[a];
		if (!o) continue;
		o->HomeWorldObject = R->addedWorldObject[a];
		o->visible = R->addedVisible[a];
		if (R->addedMatrices && R->addedMatrices[a]) o->M = *R->addedMatrices[a];
		const CVector d = o->M.Translation() - args.cameraPosition;
		z->secondarySort[z->secondarySortCount++] = sort_value{d.Norme(), (int16_t)a};
		const int host = o->HomeWorldObject;
		CObject3D* h = host >= 0 && host < Count(z->nWorldObjects) ? z->WorldObjects[host] : nullptr;
		for (int k = 0; k < 3; k++) o->lightSlots[k] = h ? h->lightSlots[k] : (k == 0 ? DAY_LIGHT : NO_LIGHT);
		o->sunLit = 0;
	}
	ZEB::QuickSort(z->secondarySort, 0, z->secondarySortCount - 1);

	if (R->textures) r->SetTextureContainer(R->textures);
	if (R->lightmapTextures) r->SetLightmapContainer(R->lightmapTextures);
	r->LightmapList = &R->lightmaps;
	UsualCulling(z);
	auto walk = [&](bool hostRule) {
		for (int k = 0; k < z->secondarySortCount; k++) {
			const int a = z->secondarySort[k].index;
			if (!Drawable(S, a)) continue;
			const int host = S->AddedObjects[a]->HomeWorldObject;
			if (!(hostRule ? HostShown(z, host) : HostVisible(z, host))) continue;
			z->currentObject = hostRule ? S->addedBox[a] : -1;
			S->DrawAddedNormal(a, z);
		}
	};
	if (z->drawAddedObjects && !mirrored) {
		r->SetParams(18, FIRST_PASS);
		walk(true);
		r->SetParams(18, LATER_PASSES);
		walk(true);
		r->SetParams(18, ALL_PASSES);
	}
	UsualTarget(z);
	if (z->drawAddedObjects && mirrored) {
		r->SetParams(18, ALL_PASSES);
		walk(false);
	}
	z->currentObject = mirrored ? -1 : 0;
	popDataClones(R);
	S->ClonesDrawing(z);
	pushDataClones(R);
	r->SetParams(11, 0);

	const int nw = SecondaryCount(Count(S->nWorldObjects));
	for (int b = 0; b < nw; b++) {
		if (R->treeVisible[b] != 1) continue;
		R->treeVisible[b] = 0;
		const int host = R->treeWorldObject[b];
		if (!S->Trees[b] || !S->WorldShown[b] || !(mirrored ? HostVisible(z, host) : HostShown(z, host))) continue;
		if (!R->treeMatrices || !R->treeMatrices[b]) continue;
		R->treeVisible[b] = 1;
		r->LoadWorldMatrix(*R->treeMatrices[b]);
		z->currentObject = mirrored ? -1 : 0;
		S->WorldObjectTreeDrawing(-1, b, host, R->treeMatrices[b]->Translation(), 0, 0, S);
	}

	r->SetTextureContainer(z->savedTextures.textures);
	r->SetLightmapContainer(z->savedTextures.lightmaps);
	if (z->savedTextures.lightmapList) r->LightmapList = z->savedTextures.lightmapList;
}

void SecondaryScenesBase(ZEB* z, const FrameArgs& args) {
	if (z->SecondaryFlag) return;
	for (SecondaryScene* R : Records(z)) SecondaryBase(z, R, args);
}

} // namespace

// [SECTION] The base pass

void ZEB::BasePassDynamic(const FrameArgs& args) {
	C3DAPIBASE* r = Renderer;
	if (!SecondaryFlag) PlaceSecondaryScenes(args);
	r->SetParams(6, 0);
	r->SetParams(18, ALL_PASSES);
	r->SetParams(4, 5);
	r->SetParams(11, 0);
	sunGroupNeeded = 0;
	for (int i = 0; i < Count(nWorldObjects); i++)
		if (WorldObjects[i] && WorldObjects[i]->Status == KIND_SUN_LIT) sunGroupNeeded = 1;
	for (int i = 0; i < Count(nAddedObjects); i++)
		if (AddedObjects[i] && AddedObjects[i]->Radius > SUN_GROUP_RADIUS) sunGroupNeeded = 1;

	if (drawAddedObjects && !InverseCulling) AddedBase(this);
	if (frameRow && frameRow->blendAfterAddedBase) r->SetParams(6, 1);
	if (!frameRow || frameRow->waterAmbientTerm) WaterAmbient(this);
	UsualTarget(this);
	UsualCulling(this);
	if (InverseCulling) {
		if (drawAddedObjects) {
			r->SetParams(18, ALL_PASSES);
			AddedWalks(this, true);
		}
		currentObject = -1;
		ClonesDrawing(this);
		SkinnedBase(this, true);
		SecondaryScenesBase(this, args);
		return;
	}
	SecondaryScenesBase(this, args);
	currentObject = 0;
	ClonesDrawing(this);
	r->SetParams(11, 0);
	SkinnedBase(this, false);
}
