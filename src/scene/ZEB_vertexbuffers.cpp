// World-object vertex buffers and the stepwise lighting: the lit copy of an object (faces split along the
// shadows of its three slot lights, each face's light-map page chosen by the lights that reach it), the render
// buffers made from it (main, water reflection part, flat copy, edge buffers of morph and skinned objects) and
// the step-by-step lighting of a whole scene.
// WorldCompanion[0] holds the precalc meshes and WorldCompanion[1] the planar copies; WorldVB the main buffers,
// WorldEdgeVB the reflection or edge buffers, WorldFlatVB the flat copies; DynamicBuffers is the dynamic world
// lighting switch, Mode the scene mode, Reflections the reflection switch. Main thread only (the renderer).
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/LightingLocal.h"
#include "scene/SceneEffectSet.h"
#include "scene/SceneLocal.h"
#include "scene/ShadowVolumes.h" // MakeEdgeBuffer: the edge buffers of morph and skinned objects
#include "spatial/BSPLight.h"

// Lights world meshes and turns them into render buffers. CreateVertexBuffer passes a copy of the
// object through its three light slots, converts the resulting face tags into light-map pages and
// hands the mesh to PrecalcFrom, which stores the companion that BuildWorldBuffers draws from.
// FinalizeVertexBuffer and CreateLoadedWorldBuffers start from companions that already exist. The
// face field tag is shared scratch space, in turn light set, part number and smoothing group, so
// its value matters between steps. Init_CalculateLighting has to run before the
// Do_CalculateLighting calls that walk the scene through Step.
constexpr unsigned FLAGS_LIGHTMAPPED = 0x200687, FLAGS_TESSELLATED_EXTRA = 0x40008, FLAGS_NO_LIGHTMAP = 0x20008D,
                   FLAGS_FLAT = 0xA0008D, FLAGS_MORPH = 0x1A9008D, FLAGS_MORPH_EDGES = 0x128000D, FLAGS_SKINNED = 0x21808D,
                   FLAGS_SKINNED_EDGES = 0x900D;

// CreateVertexBufferAdded reads this switch: with a value other than 1 it leaves the added
// object's edge buffer slot null.
int TAG_VERTEXBUFFER_SHADOWS_MERGED = 1;

namespace {

// Offset of a face's page in its chart by the set of lights that reach it (tag 1 .. 7).
constexpr int PAGE_OFFSET[8] = {0, 0, 2, 3, 4, 5, 6, 7};

int WorldCount(const ZEB* z) {
	return z->nWorldObjects < 0 ? 0 : (z->nWorldObjects > MAX_WORLD_OBJECTS ? MAX_WORLD_OBJECTS : z->nWorldObjects);
}

// The built-in effect of that name; null while the effect set is unbuilt.
CVertexBuffer* Effect(ZEB* z, const char* name) {
	// The first row with the name decides. A row whose slot is outside the Effects table gives
	// null too, so callers have to accept a missing effect.
	for (const SceneEffectRow& r : SCENE_EFFECTS)
		if (std::strcmp(r.name, name) == 0) return r.slot >= 0 && r.slot < ZEB_EFFECTS ? z->Effects[r.slot] : nullptr;
	return nullptr;
}

void White(CObject3D* m) {
	for (int v = 0; v < m->nVertices; v++) m->Vertices[v].Diffuse.Init(1, 1, 1, 1);
}

} // namespace

// [SECTION] Connected parts

void tagNL(CObject3D* mesh) {
	// Numbers the connected parts of the mesh from 1 and leaves the number in nL, overwriting what
	// was there. Corners are compared by vertex index, so faces that meet at duplicated vertices
	// count as separate parts.
	if (!mesh) return;
	const int n = mesh->nFaces;
	std::unordered_map<uint64_t, std::vector<int>> holders; // directed edge -> faces, in face order
	// Packs the directed edge into 64 bits with the start vertex in the upper half, so 3 to 7 and
	// 7 to 3 are different keys.
	auto key = [](int a, int b) { return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b); };
	for (int f = 0; f < n; f++) {
		CFace& F = mesh->Faces[f];
		F.tag = 0;
		F.auxIndex = 0;
		const int c[3] = {F.i0, F.i1, F.i2};
		for (int e = 0; e < 3; e++) holders[key(c[e], c[(e + 1) % 3])].push_back(f);
	}
	for (int f = 0; f < n; f++) {
		CFace& F = mesh->Faces[f];
		const int c[3] = {F.i0, F.i1, F.i2};
		int* nb[3] = {&F.f01, &F.f12, &F.f20};
		for (int e = 0; e < 3; e++) {
			*nb[e] = -1;
			// A neighbour with the same winding runs along the shared edge the other way, so the
			// search is for the reversed edge. The first other face in face order wins, and the
			// link stays -1 on an open border.
			const auto it = holders.find(key(c[(e + 1) % 3], c[e]));
			if (it == holders.end()) continue;
			for (int h : it->second)
				if (h != f) {
					*nb[e] = h;
					break;
				}
		}
	}
	// Flood fill with an explicit stack, so a large part does not deepen the call stack. A nonzero
	// tag means already numbered, and it is set at the push so that no face is stacked twice.
	std::vector<int> stack;
	int part = 0;
	for (int f = 0; f < n; f++) {
		if (mesh->Faces[f].tag != 0) continue;
		part++;
		stack.assign(1, f);
		mesh->Faces[f].tag = part;
		while (!stack.empty()) {
			const int g = stack.back();
			stack.pop_back();
			const CFace& G = mesh->Faces[g];
			for (int h : {G.f01, G.f12, G.f20})
				if (h >= 0 && h < n && mesh->Faces[h].tag == 0) {
					mesh->Faces[h].tag = part;
					stack.push_back(h);
				}
		}
	}
	// The part number moves to nL and tag returns to 0, because the lighting passes add their
	// light bits to tag afterwards.
	for (int f = 0; f < n; f++) {
		mesh->Faces[f].nL = mesh->Faces[f].tag;
		mesh->Faces[f].tag = 0;
	}
}

// [SECTION] Reflection parts

CVertexBuffer* ZEB::CreateReflectVB(CObject3D* mesh, CVertexBuffer* main) {
	return ReflectPart(mesh, main, false);
}

CVertexBuffer* ZEB::CreateReflectVBSM(CObject3D* mesh, CVertexBuffer* main) {
	return ReflectPart(mesh, main, true);
}

// Builds a buffer from the faces that reach above the object's first plane. With reflections off,
// no plane or no such face it returns main itself, so the caller's two slots may then hold the
// same buffer.
CVertexBuffer* ZEB::ReflectPart(CObject3D* mesh, CVertexBuffer* main, bool smoothByPage) {
	if (!mesh || !Reflections || mesh->nPlanes <= 0 || !Renderer) {
		if (mesh) mesh->Reflection = 0;
		return main;
	}
	mesh->Reflection = 1;
	// Calculate() has to run first, since the plane test below reads the Calc positions of the
	// vertices.
	mesh->Calculate();
	const CPlane& w = mesh->Planes[0];
	CObject3D* copy = new CObject3D;
	copy->Init(mesh->nVertices, mesh->nFaces);
	for (int v = 0; v < mesh->nVertices; v++) copy->Vertices[v] = mesh->Vertices[v];
	int m = 0;
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& F = mesh->Faces[f];
		// One corner strictly above the plane is enough, so a face that crosses it is kept whole.
		// A face lying exactly on the plane is left out.
		bool above = false;
		for (int c : {F.i0, F.i1, F.i2}) {
			const CVector& p = mesh->Vertices[c].Calc;
			above = above || w.a * p.x + w.b * p.y + w.c * p.z + w.d > 0.0f;
		}
		if (above) copy->Faces[m++] = F;
	}
	// The copy was sized for the full face list, so the count is cut to the kept faces before
	// SetFaces() and the normals use it.
	copy->nFaces = m;
	copy->SetFaces();
	CVertexBuffer* out = main;
	if (m > 0) {
		if (smoothByPage) {
			// Folds nL into the smoothing group above the three light bits, then masks it off
			// again. With tag 5 and nL 3 the group is 29, and 29 & 7 gives 5 back. This holds
			// while tag is within 0 to 7.
			for (int f = 0; f < m; f++) copy->Faces[f].tag += 8 * copy->Faces[f].nL;
			copy->CalculateNormals(-1);
			for (int f = 0; f < m; f++) copy->Faces[f].tag &= 7;
		}
		out = Renderer->CreateMultiGroupFrom(copy, smoothByPage ? FLAGS_NO_LIGHTMAP : FLAGS_LIGHTMAPPED + FLAGS_TESSELLATED_EXTRA * tessellatedPrecalc);
	} else {
		mesh->Reflection = 0;
	}
	DeleteMesh(copy);
	return out;
}

// [SECTION] Morph and skinned objects

void ZEB::CalculateVertexBufferWorldClones(int i) {
	// Builds straight from the world object, with no companion mesh. The second texture is the
	// slot TEX_NORMAL above the face's first one, and the edge buffer slot is written only in
	// shadow mode 0.
	CObject3D* O = WorldObjects[i];
	if (!O || !Renderer) return;
	for (int f = 0; f < O->nFaces; f++) {
		O->Faces[f].nT2 = static_cast<short>(O->Faces[f].nT + TEX_NORMAL);
		O->Faces[f].tag = 0;
	}
	WorldVB[i] = Renderer->CreateMultiGroupFrom(O, FLAGS_MORPH);
	if (ShadowMode == 0)
		WorldEdgeVB[i] = MakeEdgeBuffer(Renderer, O, FLAGS_MORPH_EDGES, true, Effect(this, "EFFECT_SCRIPT_SHADOW_MORPH"));
}

void ZEB::CalculateBonesDrawingVertexBuffer(int i) {
	CObject3D* O = WorldObjects[i];
	if (!O || !Renderer) return;
	// The texture number serves as smoothing group while the normals are computed. The tags are
	// cleared afterwards so that it does not stay behind as a light set.
	if (O->skinned) {
		for (int f = 0; f < O->nFaces; f++) O->Faces[f].tag = O->Faces[f].nT;
		O->CalculateNormalsSmoothingGroups2();
		for (int f = 0; f < O->nFaces; f++) O->Faces[f].tag = 0;
	}
	for (int f = 0; f < O->nFaces; f++) {
		O->Faces[f].nT2 = O->boneTextureSlot;
		O->Faces[f].tag = 0;
	}
	CVertexBuffer* vb = Renderer->CreateMultiGroupFrom(O, FLAGS_SKINNED);
	WorldVB[i] = vb;
	CVertexBuffer* effect = Effect(this, "EFFECT_SCRIPT_BUMP2_BASIC");
	// Without the effect the buffer stays in WorldVB with no program cloned and no samplers bound.
	if (vb && effect) {
		vb->CloneVertexProgram(effect);
		vb->setTextureAssociation("Tex", 1);
		vb->setTextureAssociation("Bump", 5);
		vb->setTextureAssociation("Env", 2);
	}
	if (ShadowMode == 0)
		WorldEdgeVB[i] = MakeEdgeBuffer(Renderer, O, FLAGS_SKINNED_EDGES, false, Effect(this, "EFFECT_SCRIPT_SHADOWOBJTREE"));
}

// [SECTION] Lit copies and their buffers

void ZEB::BuildWorldBuffers(int i) {
	// Needs a companion mesh in WorldCompanion[0] and returns without one. P is a reference into
	// that table, so replacing the mesh below also updates the scene.
	CObject3D* O = WorldObjects[i];
	CObject3D*& P = WorldCompanion[0][i];
	if (!O || !P || !Renderer) return;
	if (WorldSwitch[i] != 0) {
		// Puts nL above the light bits so that CalculateNormals treats each combination of nL and
		// light set as its own group. The mask after the normals restores the light bits.
		for (int f = 0; f < P->nFaces; f++) P->Faces[f].tag += 8 * P->Faces[f].nL;
		for (int v = 0; v < P->nVertices; v++) P->Vertices[v].Map2.Init(0, 0);
		// The result is a new mesh that takes the table slot, and the old one is deleted. On null
		// the companion stays as it was.
		CObject3D* welded = P->ConvertLinear(1.0f);
		if (welded) {
			DeleteMesh(P);
			P = welded;
		}
		P->CalculateNormals(-1);
		for (int f = 0; f < P->nFaces; f++) P->Faces[f].tag &= 7;
		if (O->Status > 0) P->InverseOrientation();
		WorldVB[i] = Renderer->CreateMultiGroupFrom(P, FLAGS_NO_LIGHTMAP);
		WorldEdgeVB[i] = CreateReflectVBSM(P, WorldVB[i]);
	} else {
		P->CalculateNormals(-1);
		WorldVB[i] = Renderer->CreateMultiGroupFrom(P, FLAGS_LIGHTMAPPED + FLAGS_TESSELLATED_EXTRA * tessellatedPrecalc);
		WorldEdgeVB[i] = CreateReflectVB(P, WorldVB[i]);
	}
	if (Mode != 0) {
		// The old flat copy is released even when the condition below fails, so switching
		// DynamicBuffers off also drops the buffer. The temporary mesh is deleted once the buffer
		// is made.
		ReleaseSceneVB(WorldFlatVB[i]);
		if (DynamicBuffers != 0 && WorldSwitch[i] == 0) {
			CObject3D* copy = O->Status != 0 ? O->Inverse2() : O->Duplicate2();
			White(copy);
			for (int f = 0; f < copy->nFaces; f++) {
				copy->Faces[f].drawMode = 0;
				copy->Faces[f].tag = 0;
			}
			WorldFlatVB[i] = Renderer->CreateMultiGroupFrom(copy, FLAGS_FLAT);
			DeleteMesh(copy);
		}
	}
}

void ZEB::CreateVertexBuffer(int i, int lit) {
	// Uses the scene's own trees and generator. Passing the address of Generator lets PrecalcFrom
	// store one there on first use, and later objects reuse it.
	CreateVertexBuffer(i, lit, LightTrees, SunTree, &Generator);
}

void ZEB::CreateVertexBuffer(int i, int lit, CBSPLight** lights, CBSPLight* sun, CGenerator** generator) {
	if (i < 0 || i >= MAX_WORLD_OBJECTS || !WorldObjects[i]) return;
	CObject3D* O = WorldObjects[i];
	// An object above either limit is left untouched: no companion is made, its tags are not
	// cleared and its buffer slots keep their contents.
	if (O->nVertices > 32768 || O->nFaces > 32768) return;
	for (int f = 0; f < O->nFaces; f++) O->Faces[f].tag = O->Faces[f].auxIndex = 0;
	if (O->nKeys > 0) {
		if (sceneEnabled) CalculateVertexBufferWorldClones(i);
		return;
	}
	if (lit != 1) {
		CObject3D*& P = WorldCompanion[0][i];
		FreeSceneMesh(P);
		P = O->Duplicate2();
		White(P);
		// Without lighting each face gets the page it would have with all three lights reaching
		// it. From a chart base nL of 10 it takes page 17, with 11 in nL2. The second value is
		// computed first because nL is changed in place.
		for (int f = 0; f < P->nFaces; f++) {
			CFace& F = P->Faces[f];
			F.nT2 = 0;
			F.nL2 = F.nL + 1;
			F.nL += 7;
			F.tag = 0;
		}
		if (Renderer) {
			WorldVB[i] = Renderer->CreateMultiGroupFrom(P, FLAGS_LIGHTMAPPED + FLAGS_TESSELLATED_EXTRA * tessellatedPrecalc);
			WorldEdgeVB[i] = CreateReflectVB(P, WorldVB[i]);
		}
		return;
	}
	// For this switch value nL is replaced by the part number, which BuildWorldBuffers later uses
	// to separate smoothing groups.
	if (WorldSwitch[i] == 1) tagNL(O);
	const float R = LightReach;
	CObject3D* M = O->Duplicate2();
	// Each pass replaces M with a new mesh and deletes the old one. Slots 0, 1 and 2 add 1, 2 and
	// 4, so a face reached by the first and third light ends with tag 5.
	for (int s = 0; s < 3; s++) {
		const int l = O->lightSlots[s];
		const int bit = 1 << s;
		CObject3D* next = nullptr;
		if (s == 0 && l == SUN_SLOT && sun) {
			CVector d = SunDirection;
			next = sun->BspDirectionnalApply(M, bit, d);
		} else if (l >= 0 && l < MAX_LIGHTS && Renderer) {
			CVector L = Renderer->Lights[l].position;
			const CVector d = O->Coo - L;
			// The height limit is tighter than the overall distance. With a reach of 20 the light
			// must be within 50 units in space and within 14 in height.
			const bool near = d.Norme() < 2.5f * R && std::fabs(d.y) < 0.7f * R;
			// a light past the shadow tables has no trees: it lights the faces it is near, as with an empty list
			CBSPLight* trees = l < MAX_LIGHT_TREES && lights ? lights[l] : nullptr;
			if (near && trees)
				next = trees->BspApply(M, bit, L);
			else if (near) {
				next = M->Duplicate2();
				for (int f = 0; f < next->nFaces; f++) next->Faces[f].tag += bit;
			}
		}
		// Reached when the slot has no usable light, the light is too far away or the tree
		// returned nothing. The entry ten places further in lightSlots then decides whether all
		// faces count as lit by this slot.
		if (!next) {
			next = M->Duplicate2();
			if (O->lightSlots[10 + s] == 1)
				for (int f = 0; f < next->nFaces; f++) next->Faces[f].tag += bit;
		}
		DeleteMesh(M);
		M = next;
	}
	if (WorldSwitch[i] == 0) {
		// Turns the light set into a page. With chart base 10, tag 1 gives page 10, tag 2 gives 12
		// and tag 7 gives 17, while an unlit face uses page 0. nL2 must be taken before nL is
		// overwritten.
		for (int f = 0; f < M->nFaces; f++) {
			CFace& F = M->Faces[f];
			F.nL2 = F.nL + 1;
			F.nL = F.tag == 0 ? 0 : F.nL + PAGE_OFFSET[F.tag & 7];
		}
		M->SetFaces();
	}
	PrecalcFrom(i, M, generator);
	DeleteMesh(M);
	if (Renderer && sceneEnabled) BuildWorldBuffers(i);
}

// Replaces both companion meshes of object i with ones built from M. M still belongs to the
// caller, and a generator made here is stored through the pointer when there is one.
void ZEB::PrecalcFrom(int i, CObject3D* M, CGenerator** generator) {
	CGenerator* g = generator && *generator ? *generator : EmptyLightGenerator(this);
	if (generator && !*generator) *generator = g;
	g->nVertices = g->nFaces = 0;
	CObject3D*& P = WorldCompanion[0][i];
	CObject3D*& Q = WorldCompanion[1][i];
	FreeSceneMesh(P);
	FreeSceneMesh(Q);
	if (tessellatedPrecalc == 0 || WorldSwitch[i] != 0) {
		g->AddPlanar(M);
		P = g->pResObjet();
	} else {
		g->AddPlanar(M);
		Q = g->pResObjet();
		// Three rounds of splitting, each working on the previous result. Intermediate meshes are
		// deleted, but M is spared because the caller still owns it.
		CObject3D* t = M;
		for (int k = 0; k < 3; k++) {
			CObject3D* u = t->TesselateLength2(4.0f);
			if (t != M) DeleteMesh(t);
			t = u;
		}
		// The generator has just collected the planar mesh, so its counts go back to zero before
		// the split mesh is added. Otherwise P would also contain the faces of Q.
		g->nVertices = g->nFaces = 0;
		g->AddPlanarMod(t);
		if (t != M) DeleteMesh(t);
		P = g->pResObjet();
	}
	// Placement, planes, light slots and status are carried over from M, since later steps read
	// them from the companion. ReflectPart, for example, needs its planes.
	for (CObject3D* m : {P, Q}) {
		if (!m) continue;
		m->Coo = M->Coo;
		m->Rot = M->Rot;
		m->nPlanes = M->nPlanes;
		for (int k = 0; k < 6; k++) m->Planes[k] = M->Planes[k];
		std::memcpy(m->lightSlots, M->lightSlots, sizeof(m->lightSlots));
		m->Status = M->Status;
		m->Reflection = M->Reflection;
		m->lightMark = M->lightMark;
		White(m);
		m->SetFaces();
	}
	// Only the planar copy gets its normals here. Those of P are computed by BuildWorldBuffers or
	// CreateVertexBufferc.
	if (Q) Q->CalculateNormals(-1);
}

// Makes the buffers from the companion already present, without lighting anything again. A
// light-mapped object that has no companion gets no buffers.
void ZEB::FinalizeVertexBuffer(int i) {
	if (i < 0 || i >= MAX_WORLD_OBJECTS || !WorldObjects[i]) return;
	CObject3D* O = WorldObjects[i];
	if (O->nKeys > 0) {
		CalculateVertexBufferWorldClones(i);
		return;
	}
	if (WorldSwitch[i] == 1) tagNL(O);
	if (WorldSwitch[i] != 0 && !WorldCompanion[0][i]) {
		CObject3D* P = O->Duplicate2();
		for (int f = 0; f < P->nFaces; f++) P->Faces[f].nL = P->Faces[f].tag = 0;
		WorldCompanion[0][i] = P;
	}
	BuildWorldBuffers(i);
}

// Takes a mesh whose tags already hold the light sets and makes companions from it, but no
// buffers. The pages are written into the caller's mesh, so passing it a second time would shift
// them again.
void ZEB::CreateVertexBufferc(int i, int lit, CObject3D* mesh) {
	if (lit != 1 || !mesh || i < 0 || i >= MAX_WORLD_OBJECTS) return;
	for (int f = 0; f < mesh->nFaces; f++) {
		CFace& F = mesh->Faces[f];
		F.nL2 = F.nL + 1;
		F.nL = F.tag == 0 ? 0 : F.nL + PAGE_OFFSET[F.tag & 7];
	}
	mesh->SetFaces();
	mesh->CalculateNormals(-1);
	PrecalcFrom(i, mesh, &Generator);
	if (WorldCompanion[0][i]) WorldCompanion[0][i]->CalculateNormals(-1);
}

// [SECTION] The load's buffer step

void ZEB::CreateLoadedWorldBuffers(unsigned loadFlags) {
	const int n = WorldCount(this);
	// Done before the early return below, so companions receive their planes even when no buffers
	// are to be built.
	for (int i = 0; i < n; i++) {
		CObject3D* W = WorldObjects[i];
		CObject3D* P = WorldCompanion[0][i];
		if (!W || !P || Trees[i]) continue;
		for (int k = 0; k < 6; k++) P->Planes[k] = W->Planes[k];
		P->nPlanes = W->nPlanes;
	}
	if (!(loadFlags & 0x400)) shaders_init();
	if (LoadBuffers == 0 || !Renderer) return;
	std::vector<CLightmap*> pages;
	if (Renderer->LightmapList)
		for (CElement<CLightmap>* e = Renderer->LightmapList->First; e; e = e->next) pages.push_back(&e->value);
	// The shifted bits equal FLAGS_TESSELLATED_EXTRA when tessellatedPrecalc is 1. With
	// PrelitTextures on, this word becomes the same as the unpaged one, because 0x200287 with bit
	// 10 is 0x200687.
	const unsigned lightmapped = 0x200287u | (static_cast<unsigned>(PrelitTextures != 0) << 10) |
	                             (static_cast<unsigned>(tessellatedPrecalc) << 18) | (static_cast<unsigned>(tessellatedPrecalc) << 3);
	const unsigned unpaged = 0x200687u | (static_cast<unsigned>(tessellatedPrecalc) << 18) | (static_cast<unsigned>(tessellatedPrecalc) << 3);
	auto colour = [&](CObject3D* m, float a) {
		for (int v = 0; v < m->nVertices; v++) m->Vertices[v].Diffuse.Init(1, 1, 1, a);
	};
	// X's buffers: without a light map smoothed by page; else by page array, or the plain word without one
	auto build = [&](int i, CObject3D* X, bool paged) {
		if (WorldSwitch[i] != 0) {
			for (int f = 0; f < X->nFaces; f++) X->Faces[f].tag += 8 * X->Faces[f].nL;
			X->CalculateNormals(-1);
			for (int f = 0; f < X->nFaces; f++) X->Faces[f].tag &= 7;
			WorldVB[i] = Renderer->CreateMultiGroupFrom(X, FLAGS_NO_LIGHTMAP);
			WorldEdgeVB[i] = CreateReflectVBSM(X, WorldVB[i]);
		} else {
			WorldVB[i] = paged ? Renderer->CreateMultiGroupFrom(X, lightmapped, pages.empty() ? nullptr : pages.data())
			                   : Renderer->CreateMultiGroupFrom(X, unpaged);
			WorldEdgeVB[i] = CreateReflectVB(X, WorldVB[i]);
		}
	};
	for (int i = 0; i < n; i++) {
		CObject3D* W = WorldObjects[i];
		CObject3D* P = WorldCompanion[0][i];
		if (!W) continue;
		if (P) {
			for (int k = 0; k < 6; k++) P->Planes[k] = W->Planes[k];
			P->nPlanes = W->nPlanes;
		}
		if (Trees[i]) {
			CalculateBonesDrawingVertexBuffer(i);
			continue;
		}
		if (dayLightPlantMode != 0 && Mode != 0 && DynamicBuffers != 0 && W->nKeys == 0) {
			ReleaseSceneVB(WorldFlatVB[i]);
			CObject3D* copy = W->Status != 0 ? W->Inverse2() : W->Duplicate2();
			White(copy);
			for (int f = 0; f < copy->nFaces; f++) copy->Faces[f].tag = copy->Faces[f].drawMode = 0;
			WorldFlatVB[i] = Renderer->CreateMultiGroupFrom(copy, FLAGS_FLAT);
			DeleteMesh(copy);
		}
		// Objects with keys are built from W itself. With dayLightPlantMode above 0 this also
		// waits for sceneEnabled.
		if (W->nKeys > 0) {
			if (dayLightPlantMode > 0) {
				if (sceneEnabled) CalculateVertexBufferWorldClones(i);
			} else {
				CalculateVertexBufferWorldClones(i);
				if (P) colour(P, precalcVertexAlpha);
			}
			continue;
		}
		if (!P) continue;
		if (dayLightPlantMode > 0) {
			// Finds the first drawMode 0 face whose texture is in use and of kind 1. Its slot is
			// passed below as -(t + 1), so slot 0 becomes -1 and stays distinct from zero.
			int t = -1;
			for (int f = 0; f < P->nFaces && t < 0; f++) {
				const int s = P->Faces[f].nT;
				if (s >= 0 && s < MAX_TEXTURES && Textures[s].used && Textures[s].kind == 1 && P->Faces[f].drawMode == 0) t = s;
			}
			if (t >= 0) {
				CObject3D* T = P->DuplicateSelected_nT2(-(t + 1));
				if (!T || T->nFaces == 0) {
					WorldVB[i] = WorldEdgeVB[i] = nullptr;
				} else {
					colour(T, 1.0f);
					build(i, T, true);
				}
				if (T) DeleteMesh(T);
			} else {
				// With no planes left, ReflectPart returns the main buffer, so no separate
				// reflection part is made in this mode.
				if (Mode == 0) W->nPlanes = P->nPlanes = 0;
				colour(P, precalcVertexAlpha);
				build(i, P, true);
			}
		} else {
			colour(P, precalcVertexAlpha);
			build(i, P, false);
		}
	}
	if (dayLightPlantMode != 1)
		for (int i = 0; i < n; i++) {
			if (!Trees[i]) continue;
			for (CObject3D* m : {WorldCompanion[0][i], WorldCompanion[1][i], WorldObjects[i]})
				if (m)
					for (int f = 0; f < m->nFaces; f++) m->Faces[f].nL = m->Faces[f].nL2 = 0;
		}
	// Comes after the world objects and is skipped by the early return above, so added objects get
	// no buffers here either when LoadBuffers is 0.
	for (int i = 0; i < nAddedObjects && i < MAX_WORLD_OBJECTS; i++) CreateVertexBufferAdded(i, 0);
}

// [SECTION] Stepwise lighting

void ZEB::Init_CalculateLighting() {
	// Restarts the step counter and clears the old light maps. World objects are recalculated
	// before CalcLinks() and Boxes() run.
	lightingStep = 0;
	if (Renderer) {
		Renderer->ReleaseLightmaps();
		InitLightmaps();
	}
	for (int i = 0; i < WorldCount(this); i++)
		if (WorldObjects[i]) WorldObjects[i]->Calculate();
	CalcLinks();
	Boxes(-1);
}

// Does one step per call and returns true once the work is finished, so a caller can repeat it
// until then.
bool ZEB::Do_CalculateLighting() {
	const bool done = Step(lightingStep);
	lightingStep++;
	return done;
}

// Maps the step number to lights, then light maps, then buffers. With 3 lights and 5 objects,
// steps 0 to 2 do lights, 3 to 7 light maps and 8 to 12 buffers, and step 13 reports the end.
bool ZEB::Step(int a) {
	// Runs before the mode test, so the daylight is computed even when lightingMode ends the work
	// at once.
	if (a == 0) CalculeBSPDayLight(dayLightPlantMode);
	if (lightingMode != 1) return true;
	const int L = SceneLightCount(this), W = WorldCount(this);
	if (a < L) {
		CalculeBSPLight(a, 1.0f, 1.0f);
		return false;
	}
	if (a < L + W) {
		CreateLightmapWorldObject(a - L);
		return false;
	}
	if (a >= L + 2 * W) return true;
	const int i = a - L - W;
	if (nNodes[i] != 0) return false;
	if (Trees[i])
		CalculateBonesDrawingVertexBuffer(i);
	else if (WorldObjects[i] && WorldObjects[i]->nKeys != 0)
		CalculateVertexBufferWorldClones(i);
	else
		CreateVertexBuffer(i, 1, LightTrees, SunTree, &Generator);
	return false;
}
