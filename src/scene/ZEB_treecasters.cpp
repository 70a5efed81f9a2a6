// The skinned world objects as shadow-map casters: one object posed by its palette into the map being drawn
// (marking it drawn), or with the map-comparing effect of the stencil marking.
// Globals: none. Reads the renderer's world matrix. Main thread only, inside the drawing of a frame.
#include "ZEBAddedLocal.h"
#include "ZEBSkinnedLocal.h"
#include "scene/Skeleton.h"

using namespace added;

namespace {

constexpr int PALETTE_ENTRIES = 192; // the skinned programs' PALETTE[192]

enum class Pass { Depth, Stencil };

void CastTree(ZEB* z, int w, int paletteMode, Pass pass) {
	C3DAPIBASE* r = z->Renderer;
	if (!r || w < 0 || w >= z->nWorldObjects || w >= MAX_WORLD_OBJECTS) return;
	CObject3D* o = z->WorldObjects[w];
	CTree* tree = z->Trees[w];
	CVertexBuffer* vb = z->WorldVB[w];
	if (!o || !tree || !vb) return;
	int bones = 0;
	const CMatrix base = skinned::PaletteBase(r, tree, paletteMode, &bones);
	r->SetParams(4, o->Status > 0 ? 4 : 5);
	CVertexBuffer* own = static_cast<CVertexBuffer*>(o->SceneShadowPtr[pass == Pass::Depth ? 0 : 1]);
	CVertexBuffer* e = own;
	if (!e) e = z->Effects[pass == Pass::Depth ? (int)FX_SHADOWZBUFFER_TREE : (int)SLOT_CURRENT_SHADOWMAPPING_TREE];
	if (e) {
		if (pass == Pass::Stencil && own) e->setMatrixViewProj("VIEWPROJ");
		// the palette already places the vertices in the world
		e->setMatrix("WORLD", CMatrix());
		ParameterVectors(e, o, z);
		int n = bones < tree->nPalette ? bones : tree->nPalette;
		if (n > PALETTE_ENTRIES) n = PALETTE_ENTRIES;
		if (tree->palette)
			for (int i = 0; i < n; i++) e->setMatrixArrayElement("PALETTE", i, tree->palette[i] * base);
		r->SetEffect(e);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
	}
	r->SetParams(4, z->InverseCulling == 0 ? 5 : 4);
	if (pass == Pass::Depth) z->shadowMapDirty = 1;
}

} // namespace

int ZEB::WorldObjectTreeDrawingShadowMapping(int, int w, int, CVector, int paletteMode, ZEB*) {
	CastTree(this, w, paletteMode, Pass::Depth);
	return 1;
}

int ZEB::WorldObjectTreeDrawingShadowMappingStencil(int, int w, int, CVector, int paletteMode, ZEB*) {
	CastTree(this, w, paletteMode, Pass::Stencil);
	return 1;
}
