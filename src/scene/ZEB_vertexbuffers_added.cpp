// Added-object vertex buffers: the containing world object, re-centring, smoothing by texture, second texture
// slots, the render buffer with the program of the built-in effect of its kind, and the stencil method's edge
// buffer (shared by clones). Writes AddedVB, AddedEdgeVB and addedDrawKinds. Main thread only (the renderer).
#include <cstring>
#include <initializer_list>
#include <utility>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/LightingLocal.h"
#include "scene/SceneEffectSet.h"
#include "scene/ShadowVolumes.h" // MakeEdgeBuffer: the stencil method's edge buffer

namespace {

// Prepares one added object for drawing. CreateVertexBufferAdded settles position, normals and
// second texture slots on the mesh first, because the render buffer is then made from those faces,
// and finally decides on the edge buffer. Status, key frames and a second texture select the flags
// and the effect. The smoothing state is remembered on the mesh, so repeated calls recompute
// normals only when the flag changes.
constexpr unsigned FLAGS_REF = 0xA0008D, FLAGS_REF_MORPH = 0x1A8008D, FLAGS_PLAIN = 0xA1008D, FLAGS_ALT = 0xA1808D,
                   FLAGS_MORPH = 0x1A9008D, FLAGS_EDGES = 0x20100D, FLAGS_MORPH_EDGES = 0x128000D;
constexpr short NO_TEXTURE = 1023;

CVertexBuffer* EffectNamed(ZEB* z, const char* name) {
	for (const SceneEffectRow& r : SCENE_EFFECTS)
		if (std::strcmp(r.name, name) == 0) return r.slot >= 0 && r.slot < ZEB_EFFECTS ? z->Effects[r.slot] : nullptr;
	return nullptr;
}

// Shares the effect's program and binds the samplers; without the effect set the buffer keeps no program.
void Program(CVertexBuffer* vb, CVertexBuffer* effect, std::initializer_list<std::pair<const char*, int>> samplers) {
	// A null buffer or effect is accepted, so callers can pass a companion that was not created.
	if (!vb || !effect) return;
	vb->CloneVertexProgram(effect);
	for (const auto& s : samplers) vb->setTextureAssociation(s.first, s.second);
}

void SmoothByTexture(CObject3D* m, bool on) {
	if (!m) return;
	// Uses the texture number as smoothing group and clears the tags afterwards. smoothedByTexture
	// records the state, so a second call with the same setting does nothing.
	if (on && !m->smoothedByTexture) {
		for (int f = 0; f < m->nFaces; f++) m->Faces[f].tag = m->Faces[f].nT;
		m->CalculateNormalsSmoothingGroups2();
		for (int f = 0; f < m->nFaces; f++) m->Faces[f].tag = 0;
		m->smoothedByTexture = 1;
	} else if (!on && m->smoothedByTexture) {
		m->CalculateNormals(-1);
		m->smoothedByTexture = 0;
	}
}

} // namespace

void ZEB::CreateVertexBufferAdded(int i, int mode) {
	if (i < 0 || i >= MAX_WORLD_OBJECTS || !AddedObjects[i] || !Renderer) return;
	CObject3D* A = AddedObjects[i];
	CObject3D* second = A->ObjAdded;
	// The containing object is looked up from the position before any re-centring below.
	A->lightMark = WO_w_added(A->Coo);
	A->SceneAddedByte = 0;
	A->SceneAddedFloat = -1.0f;
	// The local centre is rotated into world axes and added to the position before Centered()
	// runs. An unrotated object at x 10 with its centre at x 2 moves to x 12.
	if (mode == -1) {
		CMatrix R;
		R.Id();
		R.RotationDegre(A->Rot.x, A->Rot.y, A->Rot.z);
		A->Coo = A->Coo + TransformDirection(A->Center(), R);
		A->Centered();
	}
	const bool smooth = (A->Flags & 0x10) != 0;
	SmoothByTexture(A, smooth);
	SmoothByTexture(second, smooth);
	if (A->Status == 4) {
		for (CObject3D* m : {A, second})
			if (m)
				for (int f = 0; f < m->nFaces; f++) m->Faces[f].nT2 = static_cast<short>(phongTextureSlot);
	} else if (!A->hasSecondTexture) {
		for (int f = 0; f < A->nFaces; f++) A->Faces[f].nT2 = mode == 1 ? NO_TEXTURE : static_cast<short>(A->Faces[f].nT + TEX_NORMAL);
		if (second)
			for (int f = 0; f < second->nFaces; f++) second->Faces[f].nT2 = NO_TEXTURE;
	}
	// Runs after the slot assignment so that it overrides it. The name must equal TAG exactly,
	// whereas NAV may appear anywhere in it.
	if (std::strcmp(A->Name, "TAG") == 0 || std::strstr(A->Name, "NAV"))
		for (int f = 0; f < A->nFaces; f++) A->Faces[f].nT = A->Faces[f].nT2 = NO_TEXTURE;
	for (int f = 0; f < A->nFaces; f++) A->Faces[f].tag = 0;
	addedDrawKinds[i] = 0;
	const bool keys = A->nKeys > 0;
	CVertexBuffer* vb = nullptr;
	if (A->Status == 4) {
		addedDrawKinds[i] = -1;
		vb = Renderer->CreateMultiGroupFrom(A, keys ? FLAGS_REF_MORPH : FLAGS_REF);
		Program(vb, EffectNamed(this, keys ? "EFFECT_SCRIPT_REF_MORPH" : "EFFECT_SCRIPT_REF"), {{"Tex", 1}, {"Phong", 6}});
	} else {
		for (int f = 0; f < A->nFaces; f++) A->Faces[f].tag = A->Faces[f].auxIndex = 0;
		CVertexBuffer* companion = nullptr;
		if (!keys) {
			vb = Renderer->CreateMultiGroupFrom(A, mode == 666 ? FLAGS_ALT : FLAGS_PLAIN);
			// Only an object without keys gets a buffer for its second mesh, attached as Child.
			// Otherwise companion stays null and Program skips it.
			if (second && vb) {
				companion = Renderer->CreateMultiGroupFrom(second, FLAGS_PLAIN);
				vb->Child = companion;
			}
		} else {
			vb = Renderer->CreateMultiGroupFrom(A, FLAGS_MORPH);
		}
		if (A->hasSecondTexture) {
			addedDrawKinds[i] = -1;
			Program(vb, EffectNamed(this, keys ? "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC" : "EFFECT_SCRIPT_BUMP_ENVMAP_BASIC"),
			        {{"Tex", 1}, {"Bump", 5}, {"Env", 2}});
			Program(companion, EffectNamed(this, "EFFECT_SCRIPT_BUMP_ENVMAP_BASIC"), {{"Tex", 1}, {"Bump", 5}, {"Env", 2}});
		} else {
			// One face with a nonzero drawMode is enough to set the kind to 1. The other branches
			// use -1, and 0 remains when no face qualifies.
			for (int f = 0; f < A->nFaces; f++)
				if (A->Faces[f].drawMode != 0) addedDrawKinds[i] = 1;
			CVertexBuffer* bump = EffectNamed(this, "EFFECT_SCRIPT_BUMP");
			// Status 4 itself was handled above, so this bit test concerns other values that
			// contain it: 6 binds Bump to unit 2, while 1 binds it to 5.
			Program(vb, bump, {{"Tex", 1}, {"Bump", (A->Status & 4) ? 2 : 5}});
			Program(companion, bump, {{"Tex", 1}, {"Bump", 5}});
		}
	}
	AddedVB[i] = vb;
	A->interiorSign = 0.0f;
	// The sign turns negative only for a status 2 object whose containing world object exists and
	// has status 0.
	if (A->Status == 2 && nWorldObjects > 0 && A->lightMark >= 0 && WorldObjects[A->lightMark] &&
	    WorldObjects[A->lightMark]->Status == 0)
		A->interiorSign = -1.0f;
	if (TAG_VERTEXBUFFER_SHADOWS_MERGED != 1 || ShadowMode != 0) {
		AddedEdgeVB[i] = nullptr;
		return;
	}
	const int s = A->SharedMesh;
	// A clone takes the pointer its source holds at this moment, so the source has to be built
	// first. Two slots then refer to one buffer, which matters when releasing them.
	if (s >= 0) {
		A->edgeSource = nullptr;
		AddedEdgeVB[i] = s < MAX_WORLD_OBJECTS ? AddedEdgeVB[s] : nullptr;
		return;
	}
	if (A->Flags & 0x08) {
		A->edgeSource = nullptr;
		AddedEdgeVB[i] = nullptr;
		return;
	}
	// Returns without touching edgeSource or the edge slot, unlike the cases above that set them
	// to null.
	if (Renderer->VideoState == 0) return;
	A->edgeSource = A;
	AddedEdgeVB[i] = MakeEdgeBuffer(Renderer, A, keys ? FLAGS_MORPH_EDGES : FLAGS_EDGES, true,
	                                keys ? EffectNamed(this, "EFFECT_SCRIPT_SHADOW_MORPH") : nullptr);
}
