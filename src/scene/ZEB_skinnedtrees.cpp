// Skinned world objects: one object with its bone palette in any pass the scene needs (one additive light, the
// normal pass the main scene's lightPass names, or its stencil volume for one light), and the pose of a clone's
// tree from the clone's keys.
// Globals: SC_VR_SCALINGFACTOR (read). Reads the renderer's world and reflection matrices and light records;
// writes the record past the lights in use for the day light. Main thread only, inside the drawing of a frame.
#include "ZEBAddedLocal.h"
#include "ZEBSkinnedLocal.h"
#include "base/Tolerances.h"
#include "scene/ShadowVolumes.h"
#include "scene/Skeleton.h"

using namespace added;

namespace {

// Effect slots of the skinned family (the BASIC one is named with the frame's slots).
enum {
	FX_BUMP2_AMB = 38,
	FX_BUMP2_ONE = 96,
	FX_BUMP2_FOURTY = 95,
	FX_BUMP2_ONE_SOFT = 110,
	FX_BUMP2_FOURTY_SOFT = 109,
	FX_BUMP2_SPOTM = 150,
	FX_BUMP2_SPOTM_SOFT = 159,
};

// The object's own effects tried, in order, for what the current skinned slot holds; any other effect (a
// dynamic-light or spot effect) tries the object's material effect.
const struct {
	int slot;
	int tried[2]; // -1: no further effect
} TREE_LIT_CHOICE[] = {
    {FX_BUMP2_BASIC, {MATERIAL_LIT, -1}},
    {FX_BUMP2_SPOTM, {MATERIAL_SPOT_MAP, -1}},
    {FX_BUMP2_SPOTM_SOFT, {MATERIAL_SPOT_MAP, -1}},
    {FX_BUMP2_ONE, {MATERIAL_ONE_MAP, MATERIAL_EFFECT}},
    {FX_BUMP2_ONE_SOFT, {MATERIAL_ONE_MAP, MATERIAL_EFFECT}},
    {FX_BUMP2_FOURTY, {MATERIAL_SHADOWED_LIT, MATERIAL_EFFECT}},
    {FX_BUMP2_FOURTY_SOFT, {MATERIAL_SHADOWED_LIT, MATERIAL_EFFECT}},
};

CVertexBuffer* TreeLit(ZEB* z, const CObject3D* o) {
	CVertexBuffer* E = z->Effects[SLOT_CURRENT_BUMP2];
	int tried[2] = {MATERIAL_EFFECT, -1};
	for (const auto& row : TREE_LIT_CHOICE)
		if (E && E == z->Effects[row.slot]) {
			tried[0] = row.tried[0];
			tried[1] = row.tried[1];
		}
	for (int k : tried)
		if (k >= 0 && Own(o, k)) return Own(o, k);
	return E;
}

// The day light's record in the tree passes: 100 units towards the sun, attenuation 0.01 when lit and 0 for a
// volume, range 5000; its range vector is every pass's day-light one.
constexpr float DAY_LIT_ATTENUATION = 0.01f;
constexpr float DAY_VOLUME_ATTENUATION = 0.0f;
constexpr float DAY_RANGE = 5000.0f;
const CVector DAY_RANGE_VECTOR{1000.0f, 992.4f, 0.27777699f};
constexpr float FACTOR_SCALE = 0.003921569f; // 1 / 255
constexpr int PALETTE_ENTRIES = 192;          // the skinned programs' PALETTE[192]

bool IsRecord(int light) {
	return light >= 0 && light < MAX_LIGHTS;
}

// What every skinned draw sends before its light: "PALETTE" placed by base, the view and world (the palette
// already places the vertices, so "WORLD" is the identity), the parameter vectors and the mirror.
void SkinnedPlacement(ZEB* z, CVertexBuffer* e, const CTree* tree, int bones, const CMatrix& base,
                      const CObject3D* o) {
	C3DAPIBASE* r = z->Renderer;
	r->SetEffect(e);
	int n = bones < tree->nPalette ? bones : tree->nPalette;
	if (n > PALETTE_ENTRIES) n = PALETTE_ENTRIES;
	if (tree->palette)
		for (int i = 0; i < n; i++) e->setMatrixArrayElement("PALETTE", i, tree->palette[i] * base);
	e->setMatrixViewProj("VIEWPROJ");
	e->setMatrix("WORLD", CMatrix());
	ParameterVectors(e, o, z);
	e->setMatrix("REFLEC", r->ReflectionMatrix);
}

void Draw(C3DAPIBASE* r, CVertexBuffer* vb) {
	r->SetVertexBuffer(vb);
	r->DrawVertexBuffer();
}

void Clear(C3DAPIBASE* r) {
	r->SetEffect(nullptr);
	r->SetEffectContext(nullptr);
}

} // namespace

// [SECTION] One skinned object

int ZEB::WorldObjectTreeDrawing(int light, int index, int worldObject, CVector position, int mode, int paletteMode,
                                ZEB* main) {
	C3DAPIBASE* r = Renderer;
	if (!r || index < 0 || index >= nWorldObjects || index >= MAX_WORLD_OBJECTS) return 0;
	CObject3D* o = WorldObjects[index];
	CTree* tree = Trees[index];
	if (!o || !tree) return 0;
	if (!main) main = this;
	const CVector toEye = position - Eye;
	const float far = SC_VR_SCALINGFACTOR * main->ViewLimits[1];
	if (PassDistance(toEye.x * toEye.x + toEye.y * toEye.y + toEye.z * toEye.z) > far) return 0;
	r->SetParams(4, InverseCulling == 0 ? 4 : 5);
	r->SetParams(1, 1);
	int result = 0;
	CVertexBuffer* vb = WorldVB[index];
	if (tree->skinned == 1 && vb) {
		int bones = 0;
		const CMatrix base = skinned::PaletteBase(r, tree, paletteMode, &bones);
		bool outdoor = defaultOutdoor != 0;
		if (worldObject >= 0)
			outdoor = worldObject < main->nWorldObjects && worldObject < MAX_WORLD_OBJECTS &&
			          main->WorldObjects[worldObject] && main->WorldObjects[worldObject]->Status == 2;
		int l[3] = {NO_LIGHT, NO_LIGHT, NO_LIGHT};
		LightSort(nullptr, position, worldObject, &l[0], &l[1], &l[2], main);
		CVertexBuffer* E = TreeLit(this, o);
		if (E) {
			E->setVector("Camera", Eye);
			E->setFloat("Factor", o->skeletonFactor * FACTOR_SCALE);
		}
		const int day = r->NbLights;
		const bool skipped = drawingClones && WorldCloneOnly[index] == 1;
		// one light's variables and draw; the sun's record gets the day-light range vector when asked
		auto lit = [&](int L, bool dayRange) {
			if (!E || !IsRecord(L) || !SetLightVariables(E, L)) return;
			if (dayRange) E->setVector(E->ValueCoef ? "value_coef" : "Range", DAY_RANGE_VECTOR);
			::Draw(r, vb);
		};
		if (mode == -1) {
			if (skipped) return 0;
			r->SetParams(11, 6);
			if (E) {
				SkinnedPlacement(this, E, tree, bones, base, o);
				lit(light, false);
			}
			Clear(r);
			r->SetParams(11, 0);
		} else if (mode == 0) {
			if (skipped) return 0;
			const int pass = main->lightPass;
			// the first light may be the sun even where the caller left its record to an earlier pass
			if (pass >= -1 && pass <= 3 && pass != 0 && (outdoor || l[0] == DAY_LIGHT))
				main->SetDayLightRecord(position, DAY_LIT_ATTENUATION, DAY_RANGE, main);
			if (pass == 0 || pass == -1) {
				r->SetParams(11, 0);
				CVertexBuffer* A = Either(Own(o, MATERIAL_AMBIENT), Effects[FX_BUMP2_AMB]);
				if (A) {
					SkinnedPlacement(this, A, tree, bones, base, o);
					A->setRGB("Ambient", outdoor ? main->Ambient : main->ShadowColor);
					::Draw(r, vb);
				}
				Clear(r);
			}
			if (pass == -1 && E) {
				r->SetParams(11, 6);
				SkinnedPlacement(this, E, tree, bones, base, o);
				for (int s = 0; s < 3; s++) {
					if (l[s] == DAY_LIGHT && s == 0)
						lit(day, outdoor && light == DAY_LIGHT);
					else if (l[s] >= 0)
						lit(l[s], false);
				}
				Clear(r);
				r->SetParams(11, 0);
			} else if (pass >= 1 && pass <= 3 && E) {
				r->SetParams(11, 6);
				SkinnedPlacement(this, E, tree, bones, base, o);
				if (light != NO_LIGHT && light == l[pass - 1]) {
					const bool sun = light == DAY_LIGHT;
					lit(sun ? day : light, sun && outdoor);
				}
				Clear(r);
				r->SetParams(11, 0);
			}
		} else if (mode == 1 || mode == 2) {
			int V = NO_LIGHT;
			if (light == DAY_LIGHT && outdoor) {
				if (main->SetDayLightRecord(position, DAY_VOLUME_ATTENUATION, DAY_RANGE, main)) V = day;
			} else if (mode == 2) {
				V = light;
			} else if (light == l[0] || (main->useLightSlots && (light == l[1] || light == l[2]))) {
				V = light;
			}
			// a light with no record (none, or the sun of an indoor object) casts no volume
			if (IsRecord(V)) {
				result = 1;
				CVertexBuffer* edges = WorldEdgeVB[index];
				if (ShadowMode == 0 && edges) {
					r->SetParams(1, 17);
					CVector L = r->Lights[V].position;
					if (main->DynamicLights) {
						CVector A = o->BoxCenter + position - L;
						CVector eye = Eye;
						if (!Conic(L, A, eye, o->optimalRadius)) edges->nIndicesDrawn = 3 * edges->edgeTriangles;
					}
					DrawObjTreeShadowVolume(index, position, L, o->Radius + ShadowScale);
					edges->nIndicesDrawn = edges->nIndices;
				}
			}
		}
	}
	r->SetParams(1, 1);
	return result;
}

// [SECTION] A clone's pose

void ZEB::CloneAnimWoInterpolateTree(int clone) {
	if (clone < 0 || clone >= MAX_CLONES) return;
	const ZEBClone& c = Clones[clone];
	if (c.source < 0 || c.source >= MAX_WORLD_OBJECTS || !Trees[c.source]) return;
	CTree* tree = Trees[c.source];
	if (c.blend)
		tree->InterpolateKeysTwoAnim(c.keyFrom, c.keyTo, c.weight, c.key2From, c.key2To, c.weight2, c.keyFraction);
	else
		tree->InterpolateKeys(c.keyFrom, c.keyTo, c.keyFraction);
}
