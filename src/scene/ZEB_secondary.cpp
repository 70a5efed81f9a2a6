// Secondary scenes: the main scene's list of placed instances, the swap of an instance's placement and clone
// table in and out of the scene object it shares with other instances, and the return to the frame's drawing
// surface after a pass that drew elsewhere.
// Globals: none. Main thread only, inside the drawing of a frame.
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

// [SECTION] The list of instances

void ZEB::registerSecondaryScene(SecondaryScene* record) {
	SecondaryScenes.Add(record);
}

void ZEB::deleteSecondaryScene(SecondaryScene* record) {
	SecondaryScenes.CacheIndex = -1;
	if (SecondaryScenes.nb <= 0) return;
	for (SecondaryScene** v = SecondaryScenes.GetFirst(); v; v = SecondaryScenes.GetNext())
		if (*v == record) {
			SecondaryScenes.DeleteAndGetNext();
			return;
		}
}

// [SECTION] Placement and clone table of an instance

void SecondaryScene::FreeSavedClones() {
	if (!savedClones) return;
	for (int i = 0; i < MAX_CLONES; i++) delete savedClones[i];
	delete[] savedClones;
	savedClones = nullptr;
}

namespace {

// The saved table, made with every slot empty the first time it is needed.
bool MakeSavedTable(SecondaryScene* record) {
	if (record->savedClones) return false;
	record->savedClones = new ZEBClone*[MAX_CLONES]();
	return true;
}

int ClampCount(int n) {
	return n < 0 ? 0 : (n > MAX_CLONES ? MAX_CLONES : n);
}

} // namespace

void pushDataClones(SecondaryScene* record) {
	ZEB* Z = record->scene;
	if (!Z) return;
	record->rotation = Z->CloneRotation;
	record->position = Z->CloneOffset;
	record->placement = Z->CloneMatrix;
	record->nbClones = Z->nClones;
	// A record pushed before its first pop gets the table the pop would have made.
	MakeSavedTable(record);
	const int n = ClampCount(record->nbClones);
	for (int i = 0; i < n; i++) {
		delete record->savedClones[i];
		record->savedClones[i] = nullptr;
		if (Z->Clones[i].source >= 0) record->savedClones[i] = new ZEBClone(Z->Clones[i]);
	}
}

void popDataClones(SecondaryScene* record) {
	ZEB* Z = record->scene;
	if (!Z) return;
	Z->CloneRotation = record->rotation;
	Z->CloneOffset = record->position;
	Z->CloneMatrix = record->placement;
	// The first frame draws the scene's own clones; the push that follows saves them.
	if (MakeSavedTable(record)) return;
	Z->nClones = record->nbClones;
	if (record->nbClones <= 0) return;
	const int n = ClampCount(record->nbClones);
	for (int i = 0; i < n; i++) {
		const ZEBClone* saved = record->savedClones[i];
		if (!saved)
			Z->Clones[i].source = -1;
		else if (saved->source >= 0)
			Z->Clones[i] = *saved;
	}
}

// [SECTION] Back to the frame's surface

void ZEB::BackToDrawingSurface(int surface) {
	C3DAPIBASE* r = Renderer;
	if (!r) return;
	r->SetParams(9, surface);
	const int w = r->RecordedScreen[0], h = r->RecordedScreen[1];
	if (surface == SCREEN_CODE) {
		if (w > 0) {
			r->SetViewport(0, 0, w, h);
			r->SetProjection(w, h);
		} else {
			r->SetProjection();
		}
		return;
	}
	r->SetParams(8, 36);
	// With no size remembered there is none to restore: the surface's own projection stands in for it.
	if (w > 0)
		r->SetProjection(w, h);
	else
		r->SetProjection();
}
