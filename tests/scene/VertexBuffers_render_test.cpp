// World-object vertex buffers on the render tests' pbuffer context: the page each face of the lit copy takes,
// the flag words of the buffers, the water reflection part, tagNL and the steps of the stepwise lighting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

#include "LightingTestUtil.h"
#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/LightmapSize.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/Textures.h"
#include "spatial/BSPLight.h"

#include "GLTestContext.h"

namespace {

// Builds vertex buffers for world and added objects in small scenes on a live GL context, then
// checks their flag words, light pages, sharing and programs. VBWorld attaches the renderer in
// Start, which a test calls before any build, and AddedVBWorld adds the cleanup of added objects.
// The tests set object and light fields by hand, run a build step and inspect the scene's buffer
// arrays and companion meshes. FewEffects compiles the effects that a case needs and has to exist
// before the build that picks them up. The destructors release buffers while the renderer is still
// alive.
struct VBWorld : World {
	C3DAPIBASE* api = nullptr;
	bool Start() {
		// Returns false instead of failing, so each test can assert on it with its own message.
		// api then stays null and the destructor skips the renderer.
		if (!GLTestContext()) return false;
		api = new C3DAPIBASE;
		s->Renderer = api;
		s->LightmapSize = 8;
		s->RandomShadow = 0;
		s->LightReach = 20.0f;
		return true;
	}
	~VBWorld() {
		for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
			// A light-mapped object has one buffer in both arrays, so the second pointer is
			// dropped first; otherwise the loop below would delete it twice.
			if (s->WorldEdgeVB[i] == s->WorldVB[i]) s->WorldEdgeVB[i] = nullptr;
			for (CVertexBuffer** vb : {&s->WorldVB[i], &s->WorldEdgeVB[i], &s->WorldFlatVB[i]})
				if (*vb) {
					(*vb)->Release();
					delete *vb;
					*vb = nullptr;
				}
			// m is a reference into the list, so setting it to null makes walking the same list
			// again on the next pass of i harmless.
			for (CObject3D*& m : s->WorldCompanion[0]) m ? (DeleteMesh(m), m = nullptr) : nullptr;
			for (CObject3D*& m : s->WorldCompanion[1]) m ? (DeleteMesh(m), m = nullptr) : nullptr;
		}
		if (api) {
			api->ReleaseLightmaps();
			delete api;
		}
		// The base class is destroyed after this body, and its cleanup must not find the deleted
		// renderer in the scene.
		s->Renderer = nullptr;
		// This size is not part of the scene, so it is put back to 16 before another test starts.
		SIZE_LIGHTMAPS = 16;
	}
};

TEST(tagNL, SeparatePartsInTheOrderOfTheirFirstFaces) {
	// faces 0 and 2 share an edge; face 1 stands apart
	CObject3D* o = new CObject3D;
	o->Init(7, 3);
	const CVector p[7] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {5, 0, 0}, {6, 0, 0}, {5, 0, 1}, {1, 0, 1}};
	for (int i = 0; i < 7; i++) o->Vertices[i].Stok = p[i];
	// Faces 0 and 2 both use vertices 1 and 2, which makes that their shared edge; face 1 uses
	// none of the others' vertices.
	o->Faces[0].Init(0, 1, 2);
	o->Faces[1].Init(3, 4, 5);
	o->Faces[2].Init(2, 1, 6);
	o->SetFaces();
	tagNL(o);
	// Parts count from 1 in the order of their first face, so face 2 gets 1 although face 1 comes
	// before it in the list.
	EXPECT_EQ(o->Faces[0].nL, 1);
	EXPECT_EQ(o->Faces[1].nL, 2);
	EXPECT_EQ(o->Faces[2].nL, 1);
	// tagNL has to leave the faces' tag at 0.
	for (int f = 0; f < 3; f++) EXPECT_EQ(o->Faces[f].tag, 0);
	DeleteMesh(o);
}

TEST(WorldBuffers, PagesByTheLightsThatReachAFace) {
	// Slot k that reaches the face sets bit k: slots 0 and 2 give 1 + 4 = 5, and the page is 8 + 5
	// = 13. Slot 0 alone stays on page 8 itself, and no light at all gives page 0. nL2 is 9 in
	// each row.
	struct Case {
		const char* what;
		int slots[3];
		int flags[3];
		int nL, nL2;
	} cases[] = {
	    {"slots 0 and 2 reach: tag 5", {0, -1, 1}, {0, 0, 0}, 8 + 5, 9},
	    {"slot 0 only", {0, -1, -1}, {0, 0, 0}, 8, 9},
	    {"no light", {-1, -1, -1}, {0, 0, 0}, 0, 9},
	    {"a slot flag without a near light adds its bit", {-1, 5, -1}, {0, 1, 0}, 8 + 2, 9},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		VBWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		w.api->SetLightPoint(0, CVector{1, 3, 1}, 1, 1, 1, 0.1f, 50);
		w.api->SetLightPoint(1, CVector{2, 3, 2}, 1, 1, 1, 0.1f, 50);
		w.api->SetLightPoint(5, CVector{100, 3, 2}, 1, 1, 1, 0.1f, 50); // far: never near
		// Light 5 is some 99 units from the square and the reach is 20, so it is not near; the
		// count must still include it, as a case names it in a slot.
		w.api->NbLights = 6;
		const int i = w.Add(MakeSquare(0.0f, 1.0f, CVector{0, 1, 0}));
		w.s->WorldSwitch[i] = 0;
		CObject3D* o = w.s->WorldObjects[i];
		// Sets the base page by hand, the 8 in the expected values, since no light-map step runs
		// here.
		for (int f = 0; f < o->nFaces; f++) o->Faces[f].nL = 8;
		for (int k = 0; k < 3; k++) {
			o->lightSlots[k] = c.slots[k];
			// The flags of the three slots lie ten entries after the slots themselves.
			o->lightSlots[10 + k] = c.flags[k];
		}
		// empty tree lists: nothing shadows, every near light reaches every face
		for (int l : {0, 1}) w.s->LightTrees[l] = new CBSPLight;
		w.s->CreateVertexBuffer(i, 1);
		const CObject3D* P = w.s->WorldCompanion[0][i];
		ASSERT_NE(P, nullptr);
		for (int f = 0; f < P->nFaces; f++) {
			EXPECT_EQ(P->Faces[f].nL, c.nL);
			EXPECT_EQ(P->Faces[f].nL2, c.nL2);
		}
		ASSERT_NE(w.s->WorldVB[i], nullptr);
		// The mask leaves out the top eight bits of the word.
		EXPECT_EQ(w.s->WorldVB[i]->Flags & 0xFFFFFF, 0x200687u);
		// No separate edge buffer is made for this object: both arrays hold the same pointer,
		// which is the case that the destructor of VBWorld has to allow for.
		EXPECT_EQ(w.s->WorldEdgeVB[i], w.s->WorldVB[i]);
	}
}

TEST(WorldBuffers, AHalfShadowedQuadIsSplitAndItsLitHalfCarriesTheBit) {
	VBWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	w.s->SunDirection.Init(0, -1, 0);
	// the floor, exterior (lit by the sun), and an exterior occluder over its left half
	const int floor = w.Add(MakeFan({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}}, CVector{0, -1, 0}, 2));
	w.Add(MakeFan({{-1, 2, -1}, {2, 2, -1}, {2, 2, 5}, {-1, 2, 5}}, CVector{0, 1, 0}, 2));
	w.s->CalcLinks();
	w.s->Boxes(-1);
	// The sun's trees have to exist before the buffer is built, because the build uses them to
	// split the floor's faces.
	w.s->CalculeBSPDayLight(1);
	w.s->WorldSwitch[floor] = 0;
	CObject3D* o = w.s->WorldObjects[floor];
	// The scene has no lights, so slot 0 holds -666 in place of a light number, and the lit faces
	// get page 8 through slot 0 alone.
	ASSERT_EQ(o->lightSlots[0], -666);
	for (int f = 0; f < o->nFaces; f++) o->Faces[f].nL = 8;
	w.s->CreateVertexBuffer(floor, 1);
	const CObject3D* P = w.s->WorldCompanion[0][floor];
	ASSERT_NE(P, nullptr);
	// The floor starts as two triangles; more than two shows that the shadow's edge cut them.
	EXPECT_GT(P->nFaces, 2);
	std::set<int> pages;
	for (int f = 0; f < P->nFaces; f++) {
		const CFace& F = P->Faces[f];
		const float cx = (P->Vertices[F.i0].Stok.x + P->Vertices[F.i1].Stok.x + P->Vertices[F.i2].Stok.x) / 3.0f;
		// After the split no face crosses x = 2, so the centre of a face tells its side: shadowed
		// on the left with page 0, lit on the right with page 8.
		EXPECT_EQ(F.nL, cx < 2.0f ? 0 : 8) << f << " at " << cx;
		pages.insert(F.nL);
	}
	// Both pages have to occur, or the loop would also pass for a mesh whose faces all lie on one
	// side.
	EXPECT_EQ(pages.size(), 2u);
}

TEST(WorldBuffers, ReflectionPartOfWater) {
	for (float plane : {1.0f, 0.5f}) {
		SCOPED_TRACE(plane);
		VBWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		w.s->Reflections = 1;
		// two squares, at heights 0 and 1; the water plane y = plane (a x + b y + c z + d with b = 1, d = -plane)
		CObject3D* o = new CObject3D;
		o->Init(8, 4);
		// Bit 0 of k gives x, bit 1 gives z, and k from 4 on is the upper square, so the first two
		// faces lie at height 0 and the last two at height 1.
		for (int k = 0; k < 8; k++) o->Vertices[k].Stok.Init(static_cast<float>(k & 1), k < 4 ? 0.0f : 1.0f, static_cast<float>((k >> 1) & 1));
		o->Faces[0].Init(0, 1, 3);
		o->Faces[1].Init(0, 3, 2);
		o->Faces[2].Init(4, 5, 7);
		o->Faces[3].Init(4, 7, 6);
		o->SetFaces();
		o->CalculateNormals(-1);
		o->nPlanes = 1;
		o->Planes[0].Init(0, 1, 0, -plane);
		o->Calculate();
		CVertexBuffer main;
		CVertexBuffer* r = w.s->CreateReflectVB(o, &main);
		// The side of a point is y - plane. With the plane at 1 the squares give -1 and 0, nothing
		// lies above the water, and the main buffer itself is returned.
		if (plane == 1.0f) {
			EXPECT_EQ(r, &main);
			EXPECT_EQ(o->Reflection, 0);
		} else {
			// With the plane at 0.5 the upper square gives +0.5 and gets a buffer of its own: two
			// triangles, 6 indices. That buffer belongs to the caller, so release it only when it
			// is not the main one.
			ASSERT_NE(r, &main);
			EXPECT_EQ(o->Reflection, 1);
			EXPECT_EQ(r->nIndices, 6); // the upper square only
			r->Release();
			delete r;
		}
		w.s->Reflections = 0;
		// With reflections off the result is the main buffer for both planes, also where a
		// separate part was just built.
		EXPECT_EQ(w.s->CreateReflectVB(o, &main), &main);
		DeleteMesh(o);
	}
}

TEST(StepwiseLighting, StepsOfTwoLightsAndThreeObjects) {
	VBWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	for (int i = 0; i < 3; i++) {
		const int k = w.Add(MakeBox({3.0f * i, 0, 0}, {3.0f * i + 2, 2, 2}));
		w.s->WorldSwitch[k] = 0;
	}
	w.api->SetLightPoint(0, CVector{1, 1, 1}, 1, 1, 1, 0.1f, 50);
	w.api->SetLightPoint(1, CVector{4, 1, 1}, 1, 1, 1, 0.1f, 50);
	w.api->NbLights = 2;
	w.s->nNodes[2] = 1; // a node set: its buffer step does nothing, but counts
	w.s->lightingMode = 1;
	w.s->Init_CalculateLighting();
	EXPECT_EQ(w.s->NextLightmap, 8);
	std::vector<bool> results;
	// Calls 0 and 1 build the trees of the two lights, the first one the sun's as well; calls 2 to
	// 4 do the light maps of the three objects and calls 5 to 7 their buffers. Call 8 finds
	// nothing left and returns true: 2 + 3 + 3 + 1 = 9 calls.
	for (int k = 0; k < 9; k++) {
		results.push_back(w.s->Do_CalculateLighting());
		if (k == 0) {
			EXPECT_NE(w.s->SunTree, nullptr);
			EXPECT_NE(w.s->LightTrees[0], nullptr);
			EXPECT_EQ(w.s->LightTrees[1], nullptr);
		}
		if (k == 1) {
			EXPECT_NE(w.s->LightTrees[1], nullptr);
		}
		if (k == 2) {
			EXPECT_EQ(w.s->NextLightmap, 8);                    // the twin writes the atlas, not the index
		}
		if (k == 2) {
			// A box has six sides with one 8-wide chart each, so the atlas length goes from 8 to 8
			// + 48 = 56.
			EXPECT_EQ(w.api->LightmapList->Length(), 8 + 6 * 8); // object 0's six charts
		}
		if (k == 5) {
			EXPECT_NE(w.s->WorldVB[0], nullptr);
		}
		if (k == 7) {
			// Call 7 is the buffer step of object 2, which is a node set, so its entry stays null.
			EXPECT_EQ(w.s->WorldVB[2], nullptr);
		}
	}
	EXPECT_EQ(results, (std::vector<bool>{false, false, false, false, false, false, false, false, true}));
	EXPECT_EQ(w.s->lightingStep, 9);
	w.s->nNodes[2] = 0;
	// with another lighting mode, step 0 builds the sun's trees and ends
	w.s->lightingMode = 0;
	// The old tree is freed and set to null, so that a tree found after Step(0) must have been
	// built by it.
	w.s->SunTree->Free();
	delete w.s->SunTree;
	w.s->SunTree = nullptr;
	EXPECT_TRUE(w.s->Step(0));
	EXPECT_NE(w.s->SunTree, nullptr);
	EXPECT_TRUE(w.s->Step(1));
}

} // namespace

namespace {

struct AddedVBWorld : VBWorld {
	// Runs before the destructor of VBWorld, so the renderer is still there while these buffers
	// are released.
	~AddedVBWorld() {
		for (int i = 0; i < s->nAddedObjects; i++) {
			CVertexBuffer* vb = s->AddedVB[i];
			if (vb) {
				// The second mesh's buffer is reached only through Child, so it has to go before
				// its parent.
				if (vb->Child) {
					vb->Child->Release();
					delete vb->Child;
					vb->Child = nullptr;
				}
				vb->Release();
				delete vb;
			}
			s->AddedVB[i] = nullptr;
			CVertexBuffer* e = s->AddedEdgeVB[i];
			// A clone borrows the edge buffer of the object that SharedMesh names, so only an
			// object without a source deletes its own. The field is read here because the mesh is
			// deleted a few lines further down.
			const int src = s->AddedObjects[i] ? s->AddedObjects[i]->SharedMesh : -1;
			if (e && src < 0) {
				e->Release();
				delete e;
			}
			s->AddedEdgeVB[i] = nullptr;
			if (s->AddedObjects[i]) DeleteMesh(s->AddedObjects[i]);
			s->AddedObjects[i] = nullptr;
		}
		s->nAddedObjects = 0;
	}
	// Takes over the mesh, which the destructor deletes, and returns its index, the count before
	// the increment.
	int AddAdded(CObject3D* o) {
		s->AddedObjects[s->nAddedObjects] = o;
		return s->nAddedObjects++;
	}
};

TEST(AddedBuffers, SecondTexturesNamesKindsAndFlags) {
	AddedVBWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	w.s->ShadowMode = 2;
	w.s->phongTextureSlot = 77;
	// nT2 is the bump number 3 + 448 for a plain object, 1023 in mode 1 and the phong slot 77 for
	// kind 4. The names TAG and ANAVY turn both numbers into 1023. Mode 666 adds 0x8000 to the
	// flag word, and kind 4 lacks 0x10000 and gets draw kind -1.
	struct Case {
		const char* name;
		int kind, mode;
		int nT, nT2;
		unsigned flags;
		int drawKind;
	} cases[] = {
	    {"plain", 0, 0, 3, 3 + 448, 0xA1008D, 0},
	    {"plain", 0, 1, 3, 1023, 0xA1008D, 0},
	    {"plain", 0, 666, 3, 3 + 448, 0xA1808D, 0},
	    {"reflective", 4, 0, 3, 77, 0xA0008D, -1},
	    {"TAG", 0, 0, 1023, 1023, 0xA1008D, 0},
	    {"ANAVY", 4, 0, 1023, 1023, 0xA0008D, -1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.name << " kind " << c.kind << " mode " << c.mode);
		CObject3D* o = MakeBox({0, 0, 0}, {1, 1, 1}, ALL_SIDES, c.kind);
		// The name is set before the build, because the build reads it to choose the textures.
		std::snprintf(o->Name, 128, "%s", c.name);
		for (int f = 0; f < o->nFaces; f++) o->Faces[f].nT = 3;
		const int i = w.AddAdded(o);
		w.s->CreateVertexBufferAdded(i, c.mode);
		for (int f = 0; f < o->nFaces; f++) {
			EXPECT_EQ(o->Faces[f].nT, c.nT);
			EXPECT_EQ(o->Faces[f].nT2, c.nT2);
		}
		ASSERT_NE(w.s->AddedVB[i], nullptr);
		// the renderer takes the per-vertex bit 0x800000 as its build road and keeps the rest of the word
		EXPECT_EQ(w.s->AddedVB[i]->Flags, c.flags & ~0x800000u);
		EXPECT_EQ(w.s->addedDrawKinds[i], c.drawKind);
		EXPECT_EQ(w.s->AddedEdgeVB[i], nullptr); // shadow method 2: no edge buffers
	}
}

TEST(AddedBuffers, ClonesShareTheEdgeBufferAndInteriorSign) {
	AddedVBWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	w.s->ShadowMode = 0;
	w.api->VideoState = 1;
	const int room = w.Add(MakeBox({-5, -5, -5}, {5, 5, 5}));
	w.s->CalcLinks();
	const int a = w.AddAdded(MakeBox({0, 0, 0}, {1, 1, 1}, ALL_SIDES, 2));
	CObject3D* c = MakeBox({0, 0, 0}, {1, 1, 1}, ALL_SIDES, 2);
	// Makes c a clone of a, so it takes over a's edge buffer instead of building one.
	c->SharedMesh = a;
	c->Coo = CVector{20, 0, 0}; // outside every world object
	const int b = w.AddAdded(c);
	CObject3D* d = MakeBox({0, 0, 0}, {1, 1, 1});
	d->Flags |= 0x08;
	const int e = w.AddAdded(d);
	// The order matters: a is built first, as b can only share an edge buffer that exists. The
	// object with flag 0x08 gets none.
	for (int i : {a, b, e}) w.s->CreateVertexBufferAdded(i);
	ASSERT_NE(w.s->AddedEdgeVB[a], nullptr);
	EXPECT_EQ(w.s->AddedEdgeVB[b], w.s->AddedEdgeVB[a]);
	EXPECT_EQ(w.s->AddedEdgeVB[e], nullptr);
	// The first object sits inside the room, so it is marked with the room's index and gets sign
	// -1; the clone at x = 20 is in no world object and gets 0.
	EXPECT_EQ(w.s->AddedObjects[a]->lightMark, room);
	EXPECT_EQ(w.s->AddedObjects[a]->interiorSign, -1.0f);
	EXPECT_EQ(w.s->AddedObjects[b]->interiorSign, 0.0f);
	w.api->VideoState = 0;
}

TEST(AddedBuffers, ModeMinusOneRecentres) {
	AddedVBWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	w.s->ShadowMode = 2;
	CObject3D* o = MakeBox({0, 0, 0}, {2, 2, 2});
	for (int v = 0; v < o->nVertices; v++) o->Vertices[v].Stok = o->Vertices[v].Stok + CVector{3, 0, 0};
	o->Coo.Init(10, 0, 0);
	const int i = w.AddAdded(o);
	w.s->CreateVertexBufferAdded(i, -1);
	// The build moves the vertices' offset of 3 into the position, 10 + 3 = 13, and the mesh is
	// centred on 0 again, so the object stays where it was in the world.
	EXPECT_FLOAT_EQ(o->Coo.x, 13.0f);
	const CVector c = o->Center();
	EXPECT_NEAR(c.x, 0.0f, 1e-5f);
}

} // namespace

namespace {

TEST(LoadBuffers, FlagWordsOfTheLoadsBufferStep) {
	// The words differ only in bit 10, 0x400: 0x200287 with it is 0x200687. It is missing only for
	// plant mode 1 with the texture set off.
	struct Case {
		int plantMode, lightmapTextureSet;
		unsigned flags;
	} cases[] = {{1, 0, 0x200287u}, {1, 1, 0x200287u | (1u << 10)}, {0, 1, 0x200687u}, {-1, 0, 0x200687u}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "plant mode " << c.plantMode << " texture set " << c.lightmapTextureSet);
		VBWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		w.s->InitLightmaps();
		w.s->dayLightPlantMode = c.plantMode;
		w.s->PrelitTextures = c.lightmapTextureSet;
		const int i = w.Add(MakeSquare(0.0f, 1.0f, CVector{0, 1, 0}));
		w.s->WorldSwitch[i] = 0;
		w.s->WorldObjects[i]->nPlanes = 1;
		CObject3D* P = w.s->WorldObjects[i]->Duplicate2();
		// Cleared so that the 1 found after the build must have been copied from the world object.
		P->nPlanes = 0;
		for (int f = 0; f < P->nFaces; f++) P->Faces[f].nL = 3, P->Faces[f].nL2 = 2;
		// Stands in the place of the lit copy that a load leaves; VBWorld deletes it with the
		// other companions.
		w.s->WorldCompanion[0][i] = P;
		w.s->CreateLoadedWorldBuffers(0x400); // without the effect set, on purpose
		ASSERT_NE(w.s->WorldVB[i], nullptr);
		EXPECT_EQ(w.s->WorldVB[i]->Flags, c.flags);
		EXPECT_EQ(P->nPlanes, 1); // the planes come from the world object
		EXPECT_EQ(P->Vertices[0].Diffuse.a, 1.0f);
	}
}

} // namespace

namespace {

// The few built-in effects a test needs, compiled as the effect set compiles them (the whole set is costly).
struct FewEffects {
	ZEB* z;
	// Only slots filled here are listed, so the destructor leaves alone an effect that the scene
	// already had.
	std::vector<int> slots;
	FewEffects(ZEB* scene, std::initializer_list<const char*> names) : z(scene) {
		for (const char* name : names)
			for (const SceneEffectRow& row : SCENE_EFFECTS)
				if (std::strcmp(row.name, name) == 0 && !z->Effects[row.slot]) {
					CVertexBuffer* fx = new CVertexBuffer;
					fx->API = z->Renderer;
					fx->BasicEffect();
					// A failed compile returns a text that the caller has to release with free,
					// not delete.
					if (char* error = fx->SetVertexProgram(*row.text)) {
						ADD_FAILURE() << name << ": " << error;
						free(error);
					}
					// Entered even after a failed compile, so the destructor still deletes it;
					// tests therefore check Program before they compare it.
					z->Effects[row.slot] = fx;
					slots.push_back(row.slot);
				}
	}
	CVertexBuffer* operator[](const char* name) const {
		for (const SceneEffectRow& row : SCENE_EFFECTS)
			if (std::strcmp(row.name, name) == 0) return z->Effects[row.slot];
		// A name that is not in the table gives null, the same as an effect that was not compiled.
		return nullptr;
	}
	// Tests declare this object after the world, so it is destroyed first, while the renderer is
	// still alive.
	~FewEffects() {
		for (int s : slots) {
			z->Effects[s]->Release();
			delete z->Effects[s];
			z->Effects[s] = nullptr;
		}
	}
};

const char* StageName(const CVertexBuffer* vb, int stage) {
	// A stage without a name compares as empty text, so a missing sampler shows as a plain
	// mismatch.
	return vb->StageNames[stage] ? vb->StageNames[stage] : "";
}

TEST(WorldBuffers, MorphAndSkinnedObjectsWithTheirEdgeHolders) {
	// A null edgeEffect means that no edge buffer may be built, which holds for the rows with
	// shadow maps.
	struct Case {
		const char* what;
		bool morph;
		int shadowMode;
		unsigned flags, edgeFlags;
		const char* edgeEffect;
	} cases[] = {
	    {"morph, stencil shadows", true, 0, 0x1A9008D, 0x128000D, "EFFECT_SCRIPT_SHADOW_MORPH"},
	    {"morph, shadow maps", true, 2, 0x1A9008D, 0, nullptr},
	    {"skinned, stencil shadows", false, 0, 0x21808D, 0x900D, "EFFECT_SCRIPT_SHADOWOBJTREE"},
	    {"skinned, shadow maps", false, 1, 0x21808D, 0, nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		VBWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		FewEffects fx(w.s.get(), {"EFFECT_SCRIPT_SHADOW_MORPH", "EFFECT_SCRIPT_SHADOWOBJTREE", "EFFECT_SCRIPT_BUMP2_BASIC"});
		for (const char* n : {"EFFECT_SCRIPT_SHADOW_MORPH", "EFFECT_SCRIPT_SHADOWOBJTREE", "EFFECT_SCRIPT_BUMP2_BASIC"})
			ASSERT_NE(fx[n], nullptr) << n;
		w.s->ShadowMode = c.shadowMode;
		w.s->sceneEnabled = 1;
		CObject3D* o = MakeBox({0, 0, 0}, {1, 1, 1});
		for (int f = 0; f < o->nFaces; f++) o->Faces[f].nT = 3;
		if (c.morph) {
			o->nKeys = 1;
			// One key with each position doubled is enough to make the object a morph object.
			o->Keys[0] = new CShortVertex[o->nVertices];
			for (int v = 0; v < o->nVertices; v++) o->Keys[0][v].Stok = o->Vertices[v].Stok * 2.0f;
		} else {
			o->skinned = 1;
			o->boneTextureSlot = 41;
		}
		const int i = w.Add(o);
		if (c.morph)
			w.s->CreateVertexBuffer(i, 1);
		else
			w.s->CalculateBonesDrawingVertexBuffer(i);
		// The second number is the normal map of texture 3 for a morph object, but the bone
		// texture's slot for a skinned one.
		for (int f = 0; f < o->nFaces; f++) EXPECT_EQ(o->Faces[f].nT2, c.morph ? 3 + TEX_NORMAL : 41);
		CVertexBuffer* vb = w.s->WorldVB[i];
		ASSERT_NE(vb, nullptr);
		// The build-road bit and the program bit are masked on both sides, so only the rest of the
		// word is compared.
		EXPECT_EQ(vb->Flags & ~0x800000u & ~VB_PROGRAM, c.flags & ~0x800000u & ~VB_PROGRAM);
		if (!c.morph) {
			EXPECT_EQ(vb->Program, fx["EFFECT_SCRIPT_BUMP2_BASIC"]->Program);
			EXPECT_STREQ(StageName(vb, 1), "Tex");
			EXPECT_STREQ(StageName(vb, 5), "Bump");
			EXPECT_STREQ(StageName(vb, 2), "Env");
		}
		CVertexBuffer* edges = w.s->WorldEdgeVB[i];
		if (!c.edgeEffect) {
			EXPECT_EQ(edges, nullptr);
			continue;
		}
		ASSERT_NE(edges, nullptr);
		// Unlike the light-mapped square, these objects need an edge buffer of their own and may
		// not share the main one.
		ASSERT_NE(edges, vb);
		EXPECT_GT(edges->nVertices, 0);
		EXPECT_EQ(edges->Flags & ~VB_PROGRAM, c.edgeFlags & ~VB_PROGRAM);
		// The buffer uses the effect's own program, and FewEffects releases that effect before the
		// world releases this buffer, so the buffer has to be marked as sharing.
		EXPECT_EQ(edges->ProgramShared, 1);
		ASSERT_NE(fx[c.edgeEffect]->Program, nullptr);
		EXPECT_EQ(edges->Program, fx[c.edgeEffect]->Program);
	}
}

} // namespace

namespace {

TEST(AddedBuffers, MorphReflectiveAndSecondMeshBuffers) {
	// Keys add 0x1080000 to the flag word: 0xA0008D becomes 0x1A8008D, and 0xA1008D becomes
	// 0x1A9008D. Kind 4 has its second sampler at stage 6 and the plain kind at stage 5.
	struct Case {
		const char* what;
		int kind;
		bool keys, second;
		unsigned flags;
		const char* effect;
		int stage2;
		const char* sampler2;
	} cases[] = {
	    {"reflective", 4, false, false, 0xA0008D, "EFFECT_SCRIPT_REF", 6, "Phong"},
	    {"reflective with keys", 4, true, false, 0x1A8008D, "EFFECT_SCRIPT_REF_MORPH", 6, "Phong"},
	    {"plain with keys", 0, true, false, 0x1A9008D, "EFFECT_SCRIPT_BUMP", 5, "Bump"},
	    {"plain with a second mesh", 0, false, true, 0xA1008D, "EFFECT_SCRIPT_BUMP", 5, "Bump"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		AddedVBWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		FewEffects fx(w.s.get(), {"EFFECT_SCRIPT_REF", "EFFECT_SCRIPT_REF_MORPH", "EFFECT_SCRIPT_BUMP", "EFFECT_SCRIPT_SHADOW_MORPH"});
		w.s->ShadowMode = 0;
		w.api->VideoState = 1;
		CObject3D* o = MakeBox({0, 0, 0}, {1, 1, 1}, ALL_SIDES, c.kind);
		if (c.keys) {
			o->nKeys = 1;
			o->Keys[0] = new CShortVertex[o->nVertices];
			for (int v = 0; v < o->nVertices; v++) o->Keys[0][v].Stok = o->Vertices[v].Stok * 2.0f;
		}
		if (c.second) o->ObjAdded = MakeBox({0, 0, 0}, {0.5f, 0.5f, 0.5f});
		const int i = w.AddAdded(o);
		w.s->CreateVertexBufferAdded(i, 0);
		CVertexBuffer* vb = w.s->AddedVB[i];
		ASSERT_NE(vb, nullptr);
		EXPECT_EQ(vb->Flags & ~VB_PROGRAM, c.flags & ~0x800000u);
		ASSERT_NE(fx[c.effect]->Program, nullptr);
		EXPECT_EQ(vb->Program, fx[c.effect]->Program);
		EXPECT_STREQ(StageName(vb, 1), "Tex");
		EXPECT_STREQ(StageName(vb, c.stage2), c.sampler2);
		if (c.second) {
			ASSERT_NE(vb->Child, nullptr);
			EXPECT_EQ(vb->Child->Flags & ~VB_PROGRAM, 0xA1008Du & ~0x800000u);
			// A box has 12 triangles, so 36 indices: the child holds the whole second mesh and
			// nothing of the first.
			EXPECT_EQ(vb->Child->nIndices, 36);
			for (int f = 0; f < o->ObjAdded->nFaces; f++) EXPECT_EQ(o->ObjAdded->Faces[f].nT2, 1023);
		} else {
			EXPECT_EQ(vb->Child, nullptr);
		}
		CVertexBuffer* edges = w.s->AddedEdgeVB[i];
		ASSERT_NE(edges, nullptr);
		if (c.keys) {
			EXPECT_EQ(edges->Flags & ~VB_PROGRAM, 0x128000Du);
			EXPECT_EQ(edges->Program, fx["EFFECT_SCRIPT_SHADOW_MORPH"]->Program);
		} else {
			// Without keys the edge buffer runs no program, so the word is compared without
			// masking the program bit.
			EXPECT_EQ(edges->Flags, 0x20100Du);
			EXPECT_EQ(edges->Program, nullptr);
		}
		if (c.second) {
			// The second mesh is deleted by the test and its pointer cleared, so the world's
			// cleanup of the object does not meet it again.
			DeleteMesh(o->ObjAdded);
			o->ObjAdded = nullptr;
		}
		w.api->VideoState = 0;
	}
}

} // namespace

namespace {

TEST(WorldBuffers, MainAndFlatFlagWords) {
	// A flat copy needs the scene mode, dynamic lighting and light maps together; the last three
	// rows take away one of them each. Tessellation adds 0x40008: 0x200687 becomes 0x24068F.
	struct Case {
		const char* what;
		int noLightMap, tessellated, sceneMode, dynamic;
		unsigned flags;
		bool flat;
	} cases[] = {
	    {"light-mapped", 0, 0, 0, 0, 0x200687, false},
	    {"light-mapped, tessellated precalc", 0, 1, 0, 0, 0x24068F, false},
	    {"without light maps", 1, 0, 0, 0, 0x20008D, false},
	    {"flat copy: scene mode and dynamic lighting", 0, 0, 1, 1, 0x200687, true},
	    {"no flat copy without dynamic lighting", 0, 0, 1, 0, 0x200687, false},
	    {"no flat copy outside the scene mode", 0, 0, 0, 1, 0x200687, false},
	    {"no flat copy without light maps", 1, 0, 1, 1, 0x20008D, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		VBWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		const int i = w.Add(MakeBox({0, 0, 0}, {2, 2, 2}));
		w.s->WorldSwitch[i] = c.noLightMap;
		w.s->tessellatedPrecalc = c.tessellated;
		w.s->Mode = c.sceneMode;
		w.s->DynamicBuffers = c.dynamic;
		CObject3D* o = w.s->WorldObjects[i];
		// No light reaches the box, so no shadow edge cuts its faces.
		for (int k = 0; k < 3; k++) o->lightSlots[k] = -1;
		for (int f = 0; f < o->nFaces; f++) o->Faces[f].nL = 8;
		w.s->CreateVertexBuffer(i, 1);
		ASSERT_NE(w.s->WorldVB[i], nullptr);
		EXPECT_EQ(w.s->WorldVB[i]->Flags, c.flags & ~0x800000u);
		if (c.flat) {
			ASSERT_NE(w.s->WorldFlatVB[i], nullptr);
			// Without the masked bit this is 0x20008D, the same word as the main buffer of an
			// object without light maps.
			EXPECT_EQ(w.s->WorldFlatVB[i]->Flags, 0xA0008Du & ~0x800000u);
			EXPECT_EQ(w.s->WorldFlatVB[i]->nIndices, 36);
		} else {
			EXPECT_EQ(w.s->WorldFlatVB[i], nullptr);
		}
		w.s->tessellatedPrecalc = 0;
		w.s->Mode = 0;
		w.s->DynamicBuffers = 0;
	}
}

} // namespace
