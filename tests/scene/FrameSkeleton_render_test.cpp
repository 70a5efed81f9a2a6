// The frame skeleton on the shadow lab, driven with the stencil technique's row: which effect and terms the
// world objects' base passes draw with (each probe effect shows its own variable as colour), which plain kinds
// are drawn, the added objects' pass selections and sub-passes, where objects land in the frame, the mirrored
// scene kept inside its stencil mask, and the secondary scenes' placement, lights and tables.
#include "ShadowLab.h"

#include <array>
#include <cstring>
#include <string>
#include <memory>

#include "base/EngineLog.h"

namespace {

// Effects that show one variable as their colour, with every variable the base passes set; two passes each, so
// that the later-passes selection draws too.
std::string Probe(const char* shown, int passes) {
	std::string t = "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nVECTOR VSParams;\nPSVECTOR PSParams;\n"
	                "MATRIX WORLD;\nMATRIX VIEWPROJ;\nMATRIX REFLEC;\nPSVECTOR LightDir;\nPSVECTOR Color;\n"
	                "PSVECTOR Ambient;\nPSVECTOR TINT;\n[TECHNIQUE]\n";
	for (int p = 0; p < passes; p++)
		t += "[PASS" + std::to_string(p) + "]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n" +
		     "[SHADER]\n\tOut = " + shown + ";\n[RENDER_STATE]\nCULL NONE\n";
	return t + "[END]\n";
}

struct Probes {
	CVertexBuffer tint, ambient, sun;
	bool made = false;
	bool Make(C3DAPIBASE* r) {
		for (CVertexBuffer* e : {&tint, &ambient, &sun}) e->API = r;
		if (tint.SetVertexProgram(Probe("TINT", 2).c_str()) || ambient.SetVertexProgram(Probe("Ambient", 2).c_str()) ||
		    sun.SetVertexProgram(Probe("LightDir", 2).c_str()))
			return false;
		tint.setRGB("TINT", 1.0f, 1.0f, 1.0f);
		return made = true;
	}
};

Probes& SkeletonProbes(C3DAPIBASE* r) {
	static Probes* p = nullptr;
	if (!p) {
		p = new Probes;
		if (!p->Make(r)) p->made = false;
	}
	return *p;
}

const CRGBA AMBIENT{0.8f, 0.1f, 0.1f, 1.0f};       // outdoor zones
const CRGBA WORLD_AMBIENT{0.1f, 0.1f, 0.8f, 1.0f}; // the others
const CVector SUN_DIRECTION{-0.2f, -0.6f, -0.4f};  // the sun probe shows its opposite

struct Colour {
	int r, g, b;
};

Colour Of(const CRGBA& c) {
	return Colour{(int)std::lround(c.r * 255), (int)std::lround(c.g * 255), (int)std::lround(c.b * 255)};
}

// The pass selection and vertex buffer of each buffer the renderer is asked to draw (it binds the buffer's
// vertices first, whatever the selection then lets through), through the dispatch table.
struct SkeletonDrawLog {
	struct Draw {
		int selection;
		CVertexBuffer* buffer;
	};
	static inline std::vector<Draw> draws;
	static inline C3DAPIBASE* api = nullptr;
	static inline bool on = false;
	static inline void(APIENTRY* next)(GLenum, GLuint) = nullptr;
	static void APIENTRY Bind(GLenum target, GLuint name) {
		if (on && target == GL_ARRAY_BUFFER_ARB && name)
			draws.push_back({api->States.getState("d"), api->CurrentVertexBuffer});
		next(target, name);
	}
	static void Install(C3DAPIBASE* r) {
		api = r;
		if (next) return;
		next = GLTable.BindBufferARB;
		GLTable.BindBufferARB = Bind;
	}
};

} // namespace

class FrameLab : public ShadowLab {
protected:
	FrameLab() : ShadowLab(LAB_NO_EFFECTS) {}

	CVertexBuffer* savedEffects[ZEB_EFFECTS] = {};
	CObject3D* floor = nullptr;
	CObject3D* cube = nullptr;
	struct Kept {
		CMatrix M;
		int visible, shadowVisible, closest, home, status, planes, flags, slots[16];
	} keptFloor{}, keptCube{};
	CRGBA ambient, worldAmbient, sunColor;
	CVector sunDirection;
	unsigned char shown = 0;

	static void Keep(const CObject3D* o, Kept* k) {
		k->M = o->M;
		k->visible = o->visible;
		k->shadowVisible = o->shadowVisible;
		k->closest = o->closestWorldObject;
		k->home = o->HomeWorldObject;
		k->status = o->Status;
		k->planes = o->nPlanes;
		k->flags = o->Flags;
		std::memcpy(k->slots, o->lightSlots, sizeof k->slots);
	}
	static void Put(const Kept& k, CObject3D* o) {
		o->M = k.M;
		o->visible = k.visible;
		o->shadowVisible = k.shadowVisible;
		o->closestWorldObject = k.closest;
		o->HomeWorldObject = k.home;
		o->Status = k.status;
		o->nPlanes = k.planes;
		o->Flags = k.flags;
		std::memcpy(o->lightSlots, k.slots, sizeof k.slots);
		o->sunLit = 0;
		o->secondLightMaps = 0;
	}

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		Probes& p = SkeletonProbes(r);
		ASSERT_TRUE(p.made) << "the probe effects do not compile";
		std::memcpy(savedEffects, s->Effects, sizeof savedEffects);
		for (CVertexBuffer*& e : s->Effects) e = &p.tint;
		s->Effects[FX_AMBIENT] = s->Effects[FX_AMBIENT_MORPH] = &p.ambient;
		s->Effects[FX_BUMPWO_D_AMB] = &p.sun;
		floor = s->WorldObjects[LAB_FLOOR];
		cube = s->AddedObjects[LAB_CUBE];
		Keep(floor, &keptFloor);
		Keep(cube, &keptCube);
		ambient = s->Ambient;
		worldAmbient = s->ShadowColor;
		sunColor = s->SunColor;
		sunDirection = s->SunDirection;
		shown = s->AddedShown[LAB_CUBE];
		s->Ambient = AMBIENT;
		s->ShadowColor = WORLD_AMBIENT;
		s->SunDirection = SUN_DIRECTION;
		s->SunColor = CRGBA{1.0f, 1.0f, 1.0f, 1.0f};
		s->AddedShown[LAB_CUBE] = 1;
		s->SaveFrameTextures();
	}

	void TearDown() override {
		if (s && floor) {
			std::memcpy(s->Effects, savedEffects, sizeof savedEffects);
			Put(keptFloor, floor);
			Put(keptCube, cube);
			s->Ambient = ambient;
			s->ShadowColor = worldAmbient;
			s->SunColor = sunColor;
			s->SunDirection = sunDirection;
			s->AddedShown[LAB_CUBE] = shown;
			s->worldObjectUsesEffects[LAB_FLOOR] = 0;
			s->drawAddedObjects = 0;
			s->InverseCulling = 0;
			s->waterOn = 0;
			s->sunLightOn = 1;
			s->baseWithoutSun = 0;
			s->currentObject = -1;
			r->EnableLight(LAB_LIGHT);
			r->SetParams(12, 0);
			SkeletonDrawLog::on = false;
		}
		ShadowLab::TearDown();
	}

	void Frame(bool stencilShadows) {
		FrameArgs a;
		a.cameraPosition = LAB_EYE;
		a.lookAt = LAB_TARGET;
		a.width = a.height = (float)LAB_SIZE;
		a.stencilShadows = stencilShadows;
		a.lightsPerObject = 3;
		// the skeleton's own passes: no mirrors, no lighting section after the base passes
		FrameTechnique row = STENCIL_TECHNIQUE;
		row.mirrorCollect = row.mirrorPasses = row.lightMarks = row.lighting = nullptr;
		s->RunFrame(row, a);
	}

	// The frame's colour where world point p lands.
	Colour At(const std::vector<unsigned char>& px, const CVector& p) {
		float x = -1, y = -1;
		EXPECT_TRUE(Pixel(p, &x, &y));
		const int ix = std::clamp((int)x, 0, LAB_SIZE - 1), iy = std::clamp((int)y, 0, LAB_SIZE - 1);
		const unsigned char* q = &px[4 * (iy * LAB_SIZE + ix)];
		return Colour{q[0], q[1], q[2]};
	}
};

namespace {

void ExpectColour(const Colour& got, const Colour& want, const char* what) {
	EXPECT_NEAR(got.r, want.r, 2) << what;
	EXPECT_NEAR(got.g, want.g, 2) << what;
	EXPECT_NEAR(got.b, want.b, 2) << what;
}

} // namespace

// A material world object's base term: the sun's direct light with the outdoor ambient only for a kind-2
// object whose sun the lighting section will not draw and which has no reflective plane; the outdoor ambient
// for other kind-2 objects; the indoor ambient for kinds 0 and 1.
TEST_F(FrameLab, MaterialObjectsBaseTerm) {
	const Colour sun{51, 153, 102}; // -SUN_DIRECTION
	struct Case {
		const char* name;
		int kind;
		bool stencilShadows;
		int sunLightOn;
		int planes;
		Colour want;
	};
	const Case cases[] = {
	    {"kind 2 with the sun", 2, false, 1, 0, sun},
	    {"kind 2, stencil shadows", 2, true, 1, 0, Of(AMBIENT)},
	    {"kind 2, sun off", 2, false, 0, 0, Of(AMBIENT)},
	    {"kind 2, reflective plane", 2, false, 1, 1, Of(AMBIENT)},
	    {"kind 1", 1, false, 1, 0, Of(WORLD_AMBIENT)},
	    {"kind 0", 0, false, 1, 0, Of(WORLD_AMBIENT)},
	};
	s->worldObjectUsesEffects[LAB_FLOOR] = 1;
	for (const Case& c : cases) {
		BeginFrame();
		floor->Status = c.kind;
		floor->nPlanes = c.planes;
		s->sunLightOn = (unsigned char)c.sunLightOn;
		Frame(c.stencilShadows);
		const std::vector<unsigned char> px = ReadFrame();
		ExpectColour(At(px, CVector{2.0f, 0.0f, 1.5f}), c.want, c.name);
		EXPECT_EQ(s->baseWithoutSun, c.stencilShadows || !c.sunLightOn ? 1 : 0) << c.name;
	}
}

// The plain passes: kind 0 once (the second pass), other kinds twice, kind 55 never.
TEST_F(FrameLab, PlainWorldObjectsByKind) {
	unsigned counts[3] = {};
	const int kinds[3] = {0, 1, 55};
	for (int k = 0; k < 3; k++) {
		BeginFrame();
		floor->Status = kinds[k];
		Frame(false);
		counts[k] = Draws();
	}
	EXPECT_GT(counts[0], 0u);
	EXPECT_EQ(counts[1], 2 * counts[0]);
	EXPECT_EQ(counts[2], 0u);
}

// A plain world object and an added object each show where their projections fall; the frame around them
// keeps the clear colour.
// The frame is cleared to grey: the unlit floor shows black where it lands.
TEST_F(FrameLab, ObjectsLandWhereTheyProject) {
	const Colour grey{128, 128, 128};
	s->drawAddedObjects = 1;
	floor->Status = 0;
	r->ClearVideoAndZBuffer(0.5f, 0.5f, 0.5f, 1.0f);
	Frame(false);
	const std::vector<unsigned char> px = ReadFrame();
	ExpectColour(At(px, CVector{2.0f, 0.0f, 1.5f}), Colour{0, 0, 0}, "the floor");
	const Colour cubeAt = At(px, CVector{0.0f, -2.5f, 0.0f}); // the cube's top face
	EXPECT_GT(cubeAt.r + cubeAt.g + cubeAt.b, 30) << "the cube is missing";
	EXPECT_FALSE(std::abs(cubeAt.r - grey.r) <= 2 && std::abs(cubeAt.g - grey.g) <= 2) << "the cube is missing";
	// beyond the floor's far edge only the clear colour
	ExpectColour(At(px, CVector{0.0f, 0.0f, 9.0f}), grey, "beyond the floor");
	// without the added objects the cube's place shows the floor; without the floor, the clear colour
	BeginFrame();
	s->drawAddedObjects = 0;
	r->ClearVideoAndZBuffer(0.5f, 0.5f, 0.5f, 1.0f);
	Frame(false);
	ExpectColour(At(ReadFrame(), CVector{0.0f, -2.5f, 0.0f}), Colour{0, 0, 0}, "the floor under the cube");
	BeginFrame();
	floor->Status = 55;
	r->ClearVideoAndZBuffer(0.5f, 0.5f, 0.5f, 1.0f);
	Frame(false);
	ExpectColour(At(ReadFrame(), CVector{2.0f, 0.0f, 1.5f}), grey, "no floor drawn");
}

// The mirrored scene without water draws only where the stencil holds 1: with the left half of the stencil at
// 1, the right half stays the clear colour to the bit.
TEST_F(FrameLab, MirroredSceneStaysInsideTheStencil) {
	s->drawAddedObjects = 1;
	s->InverseCulling = 1;
	floor->Status = 0;
	glEnable(GL_SCISSOR_TEST);
	glScissor(0, 0, LAB_SIZE / 2, LAB_SIZE);
	glClearStencil(1);
	glClear(GL_STENCIL_BUFFER_BIT);
	glClearStencil(0);
	glDisable(GL_SCISSOR_TEST);
	Frame(false);
	const std::vector<unsigned char> px = ReadFrame();
	int left = 0, right = 0;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			const unsigned char* q = &px[4 * (y * LAB_SIZE + x)];
			const bool lit = q[0] || q[1] || q[2] || q[3];
			(x < LAB_SIZE / 2 ? left : right) += lit ? 1 : 0;
		}
	EXPECT_GT(left, 200) << "nothing drawn inside the mask";
	EXPECT_EQ(right, 0);
}

// The added objects' base pass: every one drawn with pass selection 66 and then 67, each time walked in the
// sub-passes no keys, keys, second light maps, keys with second light maps.
TEST_F(FrameLab, AddedObjectsTwoSelectionsFourSubPasses) {
	// objects n0 to n0 + 3 with buffers of their own; object n0 + 4 (not shown) lends its keys
	CObject3D* keys = new CObject3D;
	keys->nKeys = 2;
	const int group[4] = {3, 0, 2, 1};
	const int n0 = s->nAddedObjects;
	for (int k = 0; k < 4; k++) {
		CObject3D* o = MakeBox(CVector{-0.2f, -2.2f, -0.2f}, CVector{0.2f, -1.8f, 0.2f});
		o->Coo = CVector{-1.5f + k, -2.0f, 0.0f};
		o->M.Id();
		o->M.Translation(o->Coo);
		o->SharedMesh = (group[k] & 1) ? n0 + 4 : -1;
		o->secondLightMaps = (group[k] & 2) ? 1 : 0;
		s->AddedObjects[n0 + k] = o;
		s->CreateVertexBufferAdded(n0 + k);
		s->AddedShown[n0 + k] = 1;
		ASSERT_TRUE(s->AddedVB[n0 + k]);
	}
	s->AddedObjects[n0 + 4] = keys;
	s->AddedShown[n0 + 4] = 0;
	s->nAddedObjects = n0 + 5;
	s->AddedShown[LAB_CUBE] = 0;
	s->drawAddedObjects = 1;
	floor->Status = 55; // the floor draws nothing
	SkeletonDrawLog::Install(r);
	SkeletonDrawLog::draws.clear();
	SkeletonDrawLog::on = true;
	Frame(false);
	SkeletonDrawLog::on = false;
	// each object's draws come in a row: read off the order of selections and objects
	std::vector<std::pair<int, int>> order; // (selection, object)
	for (const SkeletonDrawLog::Draw& d : SkeletonDrawLog::draws) {
		int k = 0;
		while (k < 4 && s->AddedVB[n0 + k] != d.buffer) k++;
		if (k == 4) continue;
		if (order.empty() || order.back() != std::make_pair(d.selection, k)) order.push_back({d.selection, k});
	}
	// the renderer keeps 66 as 0 and 67 as 2
	const std::vector<std::pair<int, int>> want = {{0, 1}, {0, 3}, {0, 2}, {0, 0}, {2, 1}, {2, 3}, {2, 2}, {2, 0}};
	EXPECT_EQ(order, want);
	for (int k = 0; k < 5; k++) {
		CObject3D*& o = s->AddedObjects[n0 + k];
		for (CVertexBuffer** b : {&s->AddedVB[n0 + k], &s->AddedEdgeVB[n0 + k]})
			if (*b) {
				(*b)->Release();
				delete *b;
				*b = nullptr;
			}
		if (o != keys) {
			o->Free();
			delete o;
		}
		o = nullptr;
		s->AddedShown[n0 + k] = 0;
	}
	s->nAddedObjects = n0;
	delete keys;
}

// A secondary scene of one added object, placed by its record and registered with the lab's scene; the main
// scene's effects and the cube's buffer are lent to it and taken back before it is deleted.
struct Secondary {
	ZEB* s;
	ZEB* S = nullptr;
	std::unique_ptr<SecondaryScene> R;
	CObject3D* o = nullptr;
	const CVector own{-8.5f, -2.0f, 0.0f}; // out of the main frame where its own scene has it

	explicit Secondary(ZEB* main) : s(main) {
		S = NewScene();
		S->Renderer = s->Renderer;
		S->SecondaryFlag = 1;
		MOVZEBSHADERS(S, s);
		o = new CObject3D;
		o->Coo = own;
		o->Radius = o->SphereRadius = 0.87f;
		o->BoxCenter = CVector{};
		S->AddedObjects[0] = o;
		S->AddedVB[0] = s->AddedVB[LAB_CUBE];
		S->nAddedObjects = 1;
		R = std::make_unique<SecondaryScene>();
		R->scene = S;
		R->position = CVector{10.0f, 0.0f, 0.0f};
		s->registerSecondaryScene(R.get());
		s->drawAddedObjects = 1;
		s->AddedShown[LAB_CUBE] = 0;
		s->WorldObjects[LAB_FLOOR]->Status = 55; // only the secondary scene draws
	}

	~Secondary() {
		s->deleteSecondaryScene(R.get());
		for (int i = 0; i < MAX_WORLD_OBJECTS; i++) S->AddedObjects[i] = nullptr, S->AddedVB[i] = nullptr;
		S->nAddedObjects = 0;
		std::memset(S->Effects, 0, sizeof S->Effects);
		std::memset(S->Registry, 0, sizeof S->Registry);
		R.reset();
		DeleteScene(S);
		delete o;
	}
};

// Placed at (10, 0, 0), the object is drawn 10 units to the side of where its own scene has it, with the
// sun alone for lights when no world object of the main scene holds it.
TEST_F(FrameLab, SecondaryScenePlacedAndLitAsTheRecordSays) {
	Secondary two(s);
	auto& R = two.R;
	const CVector own = two.own;
	CObject3D* o = two.o;
	Frame(false);
	const std::vector<unsigned char> px = ReadFrame();
	const CVector placed = own + R->position;
	ASSERT_TRUE(R->addedMatrices && R->addedMatrices[0]);
	const CVector t = R->addedMatrices[0]->Translation();
	EXPECT_NEAR(t.x, placed.x, 1e-5f);
	EXPECT_NEAR(t.y, placed.y, 1e-5f);
	EXPECT_NEAR(t.z, placed.z, 1e-5f);
	const Colour top = At(px, placed + CVector{0.0f, -0.5f, 0.0f});
	EXPECT_GT(top.r + top.g + top.b, 30) << "the placed object is missing";
	EXPECT_EQ(R->addedWorldObject[0], -1);
	EXPECT_EQ(o->lightSlots[0], -666);
	EXPECT_EQ(o->lightSlots[1], -1);
	EXPECT_EQ(o->lightSlots[2], -1);
	// without the placement the same frame leaves that place empty
	BeginFrame();
	R->position = CVector{};
	Frame(false);
	const Colour empty = At(ReadFrame(), placed + CVector{0.0f, -0.5f, 0.0f});
	EXPECT_EQ(empty.r + empty.g + empty.b, 0);
}

// A hundred frames reuse one store of placed matrices (the sanitizer's leak check sees the rest), and the
// textures the frame started with are back after each.
TEST_F(FrameLab, SecondaryHundredFramesKeepOneStore) {
	Secondary two(s);
	auto& R = two.R;
	Frame(false);
	const CMatrix* store = R->addedMatrixStore;
	ASSERT_NE(store, nullptr);
	for (int f = 0; f < 99; f++) Frame(false);
	EXPECT_EQ(R->addedMatrixStore, store);
	EXPECT_EQ(R->addedMatrices[0], &R->addedMatrixStore[0]);
	EXPECT_EQ(R->addedMatrices[1], nullptr);
	EXPECT_EQ(r->TextureContainer, s->savedTextures.textures);
	EXPECT_EQ(r->LightmapList, s->savedTextures.lightmapList);
}

// More added objects than the record's tables hold: the first 8,192 are placed and drawn, nothing written past.
TEST_F(FrameLab, SecondaryMoreObjectsThanTheTables) {
	Secondary two(s);
	auto& R = two.R;
	ZEB* S = two.S;
	CObject3D* o = two.o;
	for (int i = 0; i < MAX_WORLD_OBJECTS; i++) {
		S->AddedObjects[i] = o;
		S->AddedVB[i] = s->AddedVB[LAB_CUBE];
		S->AddedShown[i] = 0;
	}
	S->AddedShown[SECONDARY_OBJECTS - 1] = 1;
	S->nAddedObjects = SECONDARY_OBJECTS + 8;
	Frame(false);
	ASSERT_TRUE(R->addedMatrices);
	EXPECT_NE(R->addedMatrices[SECONDARY_OBJECTS - 1], nullptr);
	EXPECT_EQ(R->addedVisible[SECONDARY_OBJECTS - 1], 1);
	EXPECT_GT(Draws(), 0u);
}
