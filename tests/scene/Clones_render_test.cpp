// The clone passes on the shadow lab, with clones of the lab's cube: the distance gate and view test against a
// count of their own, the visibility modes as one table, the scripts' veto and the material effects, records
// that name nothing, the container kept by a stationary clone, the per-light and dynamic-light passes, two
// placed instances of one scene with their own clone tables, the clones' stencil volumes for the lights they are
// lit by and for a dynamic light, skinned and morphing clones drawn and casting through their object passes, and
// the clones in the spot light's volume step.
#include "ShadowLab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/Tolerances.h"
#include "scene/LitPass.h"
#include "scene/SceneLocal.h"
#include "scene/Skeleton.h"
#include "script/Program.h"

namespace {

// The scene the scripts of a test act on, and what the scripts saw.
ZEB* scripted = nullptr;
int drawScriptRuns = 0;

// A visibility script: vetoes the odd clones.
int VetoOdd(Variable*) {
	if (scripted->currentClone % 2) scripted->cloneDrawFlag = 0;
	return 0;
}

// A draw script that places the material effect of its clone, as a scene's script does.
int PlaceMaterial(Variable*) {
	drawScriptRuns++;
	const ZEBClone& c = scripted->Clones[scripted->currentClone];
	if (c.scriptSelector < 0 || c.scriptSelector >= MAX_SCENE_EFFECTS) return 0;
	CVertexBuffer* e = scripted->SceneEffects[c.scriptSelector];
	if (e) e->setMatrix("WORLD", c.matrix);
	return 0;
}

// A script function bound to a host callback.
struct HostScript {
	Fonction f;
	explicit HostScript(HostIntFunction callback) {
		f.hostKind = 1;
		f.hostIntFunction = callback;
	}
	uint64_t bits() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&f)); }
};

const char* CLONE_FLAT_TINT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
    "[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

bool Lit(const unsigned char* p) {
	return p[0] || p[1] || p[2];
}

float Sq(const CVector& a, const CVector& b) {
	const CVector d = a - b;
	return d.x * d.x + d.y * d.y + d.z * d.z;
}

constexpr float CUBE_RADIUS = 0.866f;

// Stencil values of the lab's frame surface, bottom row first.
std::vector<unsigned char> ReadCloneStencil(C3DAPIBASE* r) {
	GLint previous = 0;
	glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
	auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
	bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[LAB_FRAME_SURFACE]);
	std::vector<unsigned char> st((size_t)LAB_SIZE * LAB_SIZE);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, LAB_SIZE, LAB_SIZE, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
	bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
	return st;
}

// Every call through the dispatch table since the last reset.
unsigned AllCalls() {
	unsigned n = 0;
	for (unsigned k : GLCallCount) n += k;
	return n;
}

} // namespace

class CloneLab : public ShadowLab {
protected:
	CloneLab() : ShadowLab(0) {}

	CObject3D* cube = nullptr;
	float radius = 0.0f;
	int flags = 0;
	int floorStatus = 0;
	CLightRecord light0;
	CRGBA sun;
	CVector sunDirection;
	int slots[3] = {};
	int conic = 0, firstWorld = 0, lights = 0;
	CLightRecord light5;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		radius = cube->Radius;
		flags = cube->Flags;
		floorStatus = s->WorldObjects[LAB_FLOOR]->Status;
		light0 = r->Lights[LAB_LIGHT];
		sun = s->SunColor;
		sunDirection = s->SunDirection;
		cube->Radius = CUBE_RADIUS;
		cube->Flags = 0; // drawn by its point lights over the grey ambient, wherever it is
		const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		ASSERT_TRUE(r->CreateTexture(0, 2, 2, white, 2, 2, 1));
		ASSERT_TRUE(r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1));
		for (CVertexBuffer* e : s->Effects)
			if (e && e->Program) {
				e->setMatrixViewProj("VIEWPROJ");
				e->setMatrix("REFLEC", r->ReflectionMatrix);
			}
		scripted = s;
		drawScriptRuns = 0;
		conic = s->DynamicLights;
		firstWorld = s->nWorldObjects;
		lights = r->NbLights;
		light5 = r->Lights[5];
		for (int k = 0; k < 3; k++) slots[k] = cube->distanceLightSlots[k];
		s->ShadowColor = CRGBA{0.25f, 0.25f, 0.25f, 1.0f};
	}

	void TearDown() override {
		if (s) {
			s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
			s->DynamicLights = conic;
			for (int i = firstWorld; i < s->nWorldObjects; i++) {
				if (s->WorldEdgeVB[i] == s->WorldVB[i]) s->WorldEdgeVB[i] = nullptr;
				for (CVertexBuffer** vb : {&s->WorldVB[i], &s->WorldEdgeVB[i]})
					if (*vb) {
						(*vb)->Release();
						delete *vb;
						*vb = nullptr;
					}
				if (s->Trees[i]) {
					s->Trees[i]->Free();
					delete s->Trees[i];
					s->Trees[i] = nullptr;
				}
				s->WorldObjects[i]->Free();
				delete s->WorldObjects[i];
				s->WorldObjects[i] = nullptr;
			}
			if (s->nWorldObjects > firstWorld) s->nWorldObjects = firstWorld;
			s->resetClones();
			s->clonesEnabled = 1;
			s->ViewLimits[1] = 1000.0f;
			s->CloneOffset = s->CloneRotation = CVector{};
			s->CloneMatrix.Id();
			s->FrameWords[1] = 0;
			s->Ambient = s->ShadowColor = CRGBA{};
			s->SunColor = sun;
			s->SunDirection = sunDirection;
			s->WorldObjects[LAB_FLOOR]->Status = floorStatus;
			FreeShadowTree(s->SunTree);
			for (CVertexBuffer*& e : s->SceneEffects) e = nullptr;
			s->addedDrawKinds[LAB_CUBE] = 0;
		}
		if (cube) {
			cube->Radius = radius;
			cube->Flags = flags;
			cube->lateLit = 0;
			for (int k = 0; k < 3; k++) cube->distanceLightSlots[k] = slots[k];
		}
		if (r) {
			r->Lights[LAB_LIGHT] = light0;
			r->Lights[5] = light5;
			r->NbLights = lights;
			r->LoadWorldMatrixId();
			r->States["F"] = 0;
			r->FreeTexture(0);
			r->FreeTexture(BUMP_TEXTURE_OFFSET);
			r->SetParams(1, 1);
		}
		scripted = nullptr;
		ShadowLab::TearDown();
	}

	// Clone i of the cube at position p, in mode mode.
	ZEBClone& Clone(int i, const CVector& p, int mode = 0) {
		ZEBClone& c = s->Clones[i];
		c.source = LAB_CUBE;
		c.sourceKind = 2;
		c.position = p;
		c.mode = mode;
		if (s->nClones <= i) s->nClones = i + 1;
		return c;
	}

	std::vector<unsigned char> Frame() {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		GLDispatchResetCounts();
		s->ClonesDrawing(s);
		return ReadFrame();
	}

	// The colour at the frame pixel where a world point lands.
	const unsigned char* At(const std::vector<unsigned char>& px, const CVector& p) {
		float x = 0.0f, y = 0.0f;
		if (!Pixel(p, &x, &y)) return nullptr;
		const int ix = static_cast<int>(x), iy = static_cast<int>(y);
		if (ix < 0 || iy < 0 || ix >= LAB_SIZE || iy >= LAB_SIZE) return nullptr;
		return &px[4 * (iy * LAB_SIZE + ix)];
	}

	// Pixel (x, y) of the frame onto the floor's top (y = 0); false when the ray misses the floor.
	bool FloorPoint(int x, int y, CVector* p) const {
		CMatrix vp;
		r->CalcViewProj(&vp);
		CVector ends[2];
		PixelRay(vp.Inverse4x4(), x, y, ends);
		const CVector d = ends[1] - ends[0];
		if (std::fabs(d.y) < 1e-6f) return false;
		const float t = -ends[0].y / d.y;
		if (t < 0.0f || t > 1.0f) return false;
		*p = ends[0] + d * t;
		return std::fabs(p->x) < 3.9f && std::fabs(p->z) < 3.9f;
	}

	// The frame cleared to the floor alone in depth, the stencil cleared and in its volume-counting state
	// (depth-fail), ready for the volumes of the clones ClonesDrawing has placed.
	void VolumeFrame(CVertexBuffer* tint) {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		tint->setMatrixViewProj("VIEWPROJ");
		CMatrix place;
		const CVector at = s->WorldObjects[LAB_FLOOR]->Coo;
		place.Translation(at.x, at.y, at.z);
		tint->setMatrix("WORLD", place);
		tint->setVector4("TINT", CVector4{0.25f, 0.25f, 0.25f, 1.0f});
		r->LoadWorldMatrixId();
		r->SetEffect(tint);
		r->SetVertexBuffer(s->WorldVB[LAB_FLOOR]);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		r->ClearStencilBuffer();
		r->SetParams(9, 19);
		r->States["F"] = 1;
		GLDispatchResetCounts();
	}

	// The stencil after the volumes, the counting state left.
	std::vector<unsigned char> Counted() {
		r->SetParams(9, 20);
		r->States["F"] = 0;
		r->SetParams(1, 1);
		return ReadCloneStencil(r);
	}

	// Floor pixels away from the border of the square |x|, |z| <= half (by margin) whose stencil mark agrees
	// with that square, out of those counted; marked counts the marks outside it.
	double Agreement(const std::vector<unsigned char>& stencil, float half, float margin, int* outside) const {
		int right = 0, counted = 0;
		*outside = 0;
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (!FloorPoint(x, y, &p)) continue;
				const float edge = std::fmax(std::fabs(p.x), std::fabs(p.z)) - half;
				const bool got = stencil[(size_t)y * LAB_SIZE + x] != 0;
				if (got && edge > margin) (*outside)++;
				if (std::fabs(edge) < margin) continue;
				counted++;
				right += got == (edge < 0.0f) ? 1 : 0;
			}
		return counted ? double(right) / counted : 0.0;
	}

	// A world object of the lab: its light slots, then its index.
	int World(CObject3D* o, std::initializer_list<int> lightSlots) {
		o->Status = 0;
		int k = 0;
		for (int l : lightSlots) o->lightSlots[k++] = l;
		for (; k < 3; k++) o->lightSlots[k] = -1;
		s->WorldObjects[s->nWorldObjects] = o;
		return s->nWorldObjects++;
	}

	// The two-bone bar: two halves of the box lo..hi split at x = 0, each vertex bound to its half's bone (the
	// vertices on the split half and half to both). The vertices are in the world (Coo 0).
	int SkinnedBar(CVector lo, CVector hi, std::initializer_list<int> lightSlots) {
		CObject3D* o = TwoBoneBar(lo, hi);
		const int w = World(o, lightSlots);
		CTree* tree = new CTree;
		tree->root = new CNode(nullptr, 0);
		CNode* second = new CNode(tree->root, 1);
		EXPECT_TRUE(tree->root->Add(second));
		second->parent = tree->root;
		tree->nPalette = 2;
		tree->palette = new CMatrix[2];
		tree->skinned = 1;
		tree->paletteStamp = 0;
		s->Trees[w] = tree;
		s->CalculateBonesDrawingVertexBuffer(w);
		return w;
	}

	static double IoU(const std::vector<unsigned char>& px, const std::vector<unsigned char>& mask) {
		int both = 0, either = 0;
		for (size_t i = 0; i < mask.size(); i++) {
			const bool a = Lit(&px[4 * i]), b = mask[i] != 0;
			both += a && b;
			either += a || b;
		}
		return either ? double(both) / either : 0.0;
	}

	// Columns from the first to the last lit one.
	static int Width(const std::vector<unsigned char>& px) {
		int lo = LAB_SIZE, hi = -1;
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++)
				if (Lit(&px[4 * (y * LAB_SIZE + x)])) {
					lo = std::min(lo, x);
					hi = std::max(hi, x);
				}
		return hi < lo ? 0 : hi - lo + 1;
	}

	// A point a distance d from the eye, along the view's centre line turned part of the way to its first
	// corner (turn 0: the centre line).
	CVector Along(float d, float turn) {
		CVector centre = LAB_TARGET - LAB_EYE;
		centre.Normalise();
		CVector corner = s->viewPyramid[1] - s->Eye;
		corner.Normalise();
		CVector dir = centre * (1.0f - turn) + corner * turn;
		dir.Normalise();
		return s->Eye + dir * d;
	}
};

// The lab cube's buffer holds it about its centre: a clone draws it centred on its placed position.
const CVector CUBE_AT{0.0f, 0.0f, 0.0f};

TEST_F(CloneLab, TheGateAndTheViewTestDecideWhichOfAGridAreDrawnAndGatedOutClonesBuildNoMatrix) {
	s->ViewLimits[1] = 15.0f;
	s->lightPass = 0; // the ambient draw alone: one draw per drawn clone
	CMatrix marker;
	marker.m[0] = 7.0f;
	for (int i = 0; i < 32 * 32; i++) {
		ZEBClone& c = Clone(i, CVector{2.0f * (i % 32 - 16), 0.0f, 2.0f * (i / 32 - 16)});
		c.matrix = marker;
	}
	Frame();
	const float F = SC_VR_SCALINGFACTOR * 15.0f;
	unsigned expected = 0;
	int gated = 0;
	for (int i = 0; i < 32 * 32; i++) {
		ZEBClone& c = s->Clones[i];
		const bool kept = Sq(c.position, s->Eye) < (F + 1.5f * CUBE_RADIUS) * (F + 1.5f * CUBE_RADIUS);
		if (!kept) {
			gated++;
			EXPECT_EQ(c.matrix.m[0], 7.0f) << "clone " << i << " was gated out but got a matrix";
			EXPECT_EQ(c.visible, 0) << i;
			continue;
		}
		CVector V = c.position;
		const bool seen = s->Occlusion(V, CUBE_RADIUS);
		EXPECT_EQ(c.visible, seen ? 1 : 0) << i;
		expected += seen ? 1 : 0;
	}
	EXPECT_GT(gated, 300);
	EXPECT_GT(expected, 20u);
	EXPECT_EQ(Draws(), expected);
	EXPECT_EQ(s->currentClone, -1);
}

TEST_F(CloneLab, EachVisibilityModeDecidesAsItsRowSays) {
	s->ViewLimits[1] = 15.0f;
	const float F = 15.0f, edge = F + 1.5f * CUBE_RADIUS;
	const CVector near = Along(edge - 1.0f, 0.9f), far = Along(edge + 0.5f, 0.9f);
	const CVector twice = Along(2.5f * F, 0.0f), centre = Along(10.0f, 0.0f);
	// the far point is in the view's sides and within the far limit by the view's depth, so that only the gate
	// decides
	CVector probe = far;
	ASSERT_TRUE(s->Occlusion(probe, CUBE_RADIUS));
	struct Row {
		int mode;
		CVector at;
		int visible, wide;
	};
	const Row rows[] = {
	    {0, near, 1, 1},    {0, far, 0, 0},     {-666, near, 0, 0}, {-666, far, 1, 1}, {-5, near, 1, 1},
	    {11, centre, 0, 1}, {12, far, 0, 0},    {1, twice, 1, 1},   {3, twice, 1, 1},  {0, twice, 0, 0},
	    {2, twice, 0, 0},   {666, twice, 1, 1}, {-1, centre, 0, 0},
	};
	const int n = sizeof rows / sizeof rows[0];
	for (int i = 0; i < n; i++) {
		ZEBClone& c = Clone(i, rows[i].at, rows[i].mode);
		c.home = 5;
		c.relocate = 0;
		c.located = c.position;
	}
	s->lightPass = 0;
	Frame();
	unsigned drawn = 0;
	for (int i = 0; i < n; i++) {
		const ZEBClone& c = s->Clones[i];
		EXPECT_EQ(c.visible, rows[i].visible) << "row " << i << " mode " << rows[i].mode;
		EXPECT_EQ(c.shadowVisible, rows[i].wide) << "row " << i << " mode " << rows[i].mode;
		drawn += c.visible;
	}
	EXPECT_EQ(Draws(), drawn);
	EXPECT_EQ(s->ViewLimits[1], 15.0f) << "the multiplied far limit is put back";
	EXPECT_EQ(s->Clones[n - 1].home, -1) << "mode -1 stands in no world object";
	EXPECT_EQ(s->Clones[1].home, -1) << "gated out";

	// switched off: no draw and no byte of the table changes
	std::unique_ptr<unsigned char[]> before(new unsigned char[sizeof s->Clones]);
	for (int i = 0; i < n; i++) s->Clones[i].matrix.m[0] = 3.0f;
	std::memcpy(before.get(), s->Clones, sizeof s->Clones);
	s->clonesEnabled = 0;
	Frame();
	EXPECT_EQ(Draws(), 0u);
	EXPECT_EQ(std::memcmp(before.get(), s->Clones, sizeof s->Clones), 0);
}

TEST_F(CloneLab, ScriptsVetoAndMaterialsDrawAndRecordsThatNameNothingAreSkipped) {
	HostScript veto(VetoOdd), place(PlaceMaterial);
	s->lightPass = 0;
	for (int i = 0; i < 8; i++) Clone(i, CVector{0.3f * i - 1.0f, 0.0f, 0.0f}).scripts[2] = veto.bits();
	Frame();
	EXPECT_EQ(Draws(), 4u);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(s->Clones[i].visible, 1) << i;
		EXPECT_EQ(s->Clones[i].scriptOk, i % 2 ? 0 : 1) << i;
	}
	s->resetClones();

	// material effect 5, a flat red: the draw script places it and the cube comes out red
	CVertexBuffer red;
	red.API = r;
	ASSERT_EQ(red.SetVertexProgram(CLONE_FLAT_TINT), nullptr);
	red.setMatrixViewProj("VIEWPROJ");
	red.setVector4("TINT", CVector4{1.0f, 0.0f, 0.0f, 1.0f});
	s->SceneEffects[5] = &red;
	ZEBClone& c = Clone(0, CVector{});
	c.scriptSelector = 5;
	c.scripts[0] = place.bits();
	std::vector<unsigned char> px = Frame();
	EXPECT_EQ(drawScriptRuns, 1);
	EXPECT_EQ(Draws(), 1u);
	EXPECT_EQ(r->LastProgramBuffer, &red);
	int redPixels = 0, other = 0;
	for (size_t i = 0; i < px.size(); i += 4) {
		if (!Lit(&px[i])) continue;
		if (px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 0)
			redPixels++;
		else
			other++;
	}
	EXPECT_GT(redPixels, 200);
	EXPECT_EQ(other, 0);

	// past the effect table: the draw script does not run and the cube is drawn normally
	c.scriptSelector = 200;
	drawScriptRuns = 0;
	px = Frame();
	EXPECT_EQ(drawScriptRuns, 0);
	EXPECT_EQ(Draws(), 1u);
	EXPECT_NE(r->LastProgramBuffer, &red);
	// -666: the script, then the normal drawing
	c.scriptSelector = -666;
	Frame();
	EXPECT_EQ(drawScriptRuns, 1);
	EXPECT_EQ(Draws(), 1u);
	EXPECT_NE(r->LastProgramBuffer, &red);

	// a kind past the four and objects past their tables name nothing: skipped, their state untouched
	c.scriptSelector = -1;
	struct Bad {
		int kind, source;
	};
	for (const Bad& b : {Bad{7, 0}, Bad{255, 0}, Bad{2, 1}, Bad{3, 9000}, Bad{0, 1}, Bad{1, 32767}}) {
		c.sourceKind = static_cast<unsigned char>(b.kind);
		c.source = static_cast<int16_t>(b.source);
		c.visible = 9;
		Frame();
		EXPECT_EQ(Draws(), 0u) << b.kind << " " << b.source;
		EXPECT_EQ(c.visible, 9) << b.kind << " " << b.source;
	}
	s->SceneEffects[5] = nullptr;
	red.Release();
}

TEST_F(CloneLab, AStationaryCloneKeepsItsContainerAndItsLight) {
	// an outdoor floor and a day-lit cube: in the floor the clone is drawn by the day light (red sun, green
	// ambient); outside any world object, where the sun does not reach, by its point lights (blue ambient)
	CObject3D* floor = s->WorldObjects[LAB_FLOOR];
	floor->Status = 2;
	cube->Flags = 2;
	s->SunColor = CRGBA{1.0f, 0.0f, 0.0f, 1.0f};
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	s->Ambient = CRGBA{0.0f, 0.25f, 0.0f, 1.0f};
	s->ShadowColor = CRGBA{0.0f, 0.0f, 0.25f, 1.0f};
	r->Lights[LAB_LIGHT].color[0] = r->Lights[LAB_LIGHT].color[1] = r->Lights[LAB_LIGHT].color[2] = 0.0f;
	s->CalculeBSPDayLight();
	ASSERT_TRUE(s->SunTree);
	s->lightPass = -1;
	// placed inside the floor slab, drawn above it
	const CVector p{0.0f, 0.9f, 0.0f};
	CVector probe{p.x, p.y - 0.5f, p.z};
	ASSERT_FALSE(s->ExteriorLighted(probe)) << "the sun must not reach the clone outside its container";
	ZEBClone& c = Clone(0, p);
	c.relocate = 1;
	const CVector seen = p + CUBE_AT + CVector{0.0f, -0.5f, 0.0f};
	std::vector<unsigned char> px = Frame();
	ASSERT_EQ(c.home, LAB_FLOOR);
	const unsigned char* first = At(px, seen);
	ASSERT_TRUE(first);
	const unsigned char colour[3] = {first[0], first[1], first[2]};
	EXPECT_GT(colour[1], 40) << "the day light's ambient";
	EXPECT_LT(colour[2], 10);
	for (int frame = 2; frame <= 10; frame++) {
		BeginFrame();
		s->lightPass = -1;
		px = Frame();
		if (frame != 2 && frame != 10) continue;
		const unsigned char* now = At(px, seen);
		ASSERT_TRUE(now);
		for (int k = 0; k < 3; k++) EXPECT_EQ(now[k], colour[k]) << "frame " << frame << " channel " << k;
		EXPECT_EQ(c.home, LAB_FLOOR) << frame;
	}
	// moved out of the slab it is looked up again (the floor an indoor zone again: a water zone would reach it)
	floor->Status = floorStatus;
	c.position = CVector{0.0f, -4.0f, 0.0f};
	BeginFrame();
	s->lightPass = -1;
	Frame();
	EXPECT_EQ(c.home, -1);
}

TEST_F(CloneLab, ThePerLightPassDrawsTheClonesThatLightReaches) {
	s->lightPass = 0;
	// in the floor slab, whose first light is the lab's; drawn above it
	Clone(0, CVector{0.0f, 0.5f, 0.0f});
	Clone(1, CVector{1.5f, 0.5f, 0.0f}).hidden = 1;
	Frame();
	ASSERT_EQ(s->Clones[0].home, LAB_FLOOR);
	ASSERT_EQ(s->Clones[0].visible, 1);
	ASSERT_EQ(s->Clones[1].visible, 1);
	// drawn with all its lights in one call: the ambient term and the lab's light
	cube->Flags = 0;
	cube->distanceLightSlots[0] = LAB_LIGHT;
	cube->distanceLightSlots[1] = cube->distanceLightSlots[2] = -1;
	// the lab's light is the clone's first: one draw, the hidden clone not drawn
	struct Row {
		int light;
		int kind; // the buffer kind
		unsigned draws;
		int pass; // main's light pass afterwards
	};
	for (const Row& row : {Row{LAB_LIGHT, 0, 1u, 1}, Row{3, 0, 0u, -1}, Row{LAB_LIGHT, -1, 2u, 1}}) {
		s->addedDrawKinds[LAB_CUBE] = static_cast<int16_t>(row.kind);
		s->drawingClones = 0;
		GLDispatchResetCounts();
		s->ClonesDrawingSelfShadows(row.light, false, s);
		EXPECT_EQ(Draws(), row.draws) << row.light << " kind " << row.kind;
		EXPECT_EQ(s->lightPass, row.pass) << row.light << " kind " << row.kind;
		EXPECT_EQ(s->currentClone, -1);
		EXPECT_EQ(s->drawingClones, row.draws ? 1 : 0);
	}
	// masked by the stencil: nothing where it is not 0
	s->addedDrawKinds[LAB_CUBE] = 0;
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	glClearStencil(1);
	glClear(GL_STENCIL_BUFFER_BIT);
	glClearStencil(0);
	r->SetParams(9, 21);
	s->ClonesDrawingSelfShadows(LAB_LIGHT, true, s);
	r->SetParams(9, 20);
	int lit = 0;
	const std::vector<unsigned char> masked = ReadFrame();
	for (size_t i = 0; i < masked.size(); i += 4) lit += Lit(&masked[i]) ? 1 : 0;
	EXPECT_EQ(lit, 0);
	// and drawn where it is 0
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	r->ClearStencilBuffer();
	r->SetParams(9, 21);
	s->ClonesDrawingSelfShadows(LAB_LIGHT, true, s);
	r->SetParams(9, 20);
	const std::vector<unsigned char> open = ReadFrame();
	lit = 0;
	for (size_t i = 0; i < open.size(); i += 4) lit += Lit(&open[i]) ? 1 : 0;
	EXPECT_GT(lit, 200);
}

TEST_F(CloneLab, TheDynamicLightDrawsOnlyClonesWithinTheRadiusAndReach) {
	s->lightPass = 0;
	const CVector at = LAB_LIGHT_POSITION;
	// clone placed positions at the distance from the light each row names
	struct Row {
		float distance;
		unsigned draws;
	};
	const float reach = 2.0f, limit = CUBE_RADIUS + reach;
	for (const Row& row : {Row{limit - 0.01f, 1u}, Row{limit, 0u}, Row{limit + 0.5f, 0u}}) {
		s->resetClones();
		Clone(0, CVector{at.x, at.y + row.distance, at.z});
		Frame();
		ASSERT_EQ(s->Clones[0].visible, 1);
		GLDispatchResetCounts();
		s->ClonesDrawingSingleLight(LAB_LIGHT, reach, s);
		EXPECT_EQ(Draws(), row.draws) << row.distance;
		EXPECT_EQ(s->lightPass, -1);
		EXPECT_EQ(s->currentClone, -1);
	}
	// a material clone is left to its effect
	s->Clones[0].position = at;
	s->Clones[0].scriptSelector = 5;
	Frame();
	GLDispatchResetCounts();
	s->ClonesDrawingSingleLight(LAB_LIGHT, reach, s);
	EXPECT_EQ(Draws(), 0u);
	GLDispatchResetCounts();
	s->ClonesDrawingSingleLight(-1, reach, s);
	s->ClonesDrawingSingleLight(MAX_LIGHTS, reach, s);
	EXPECT_EQ(Draws(), 0u);
}

TEST_F(CloneLab, TwoInstancesOfOneSceneDrawAtTheirOwnPlacementsWithTheirOwnClones) {
	s->lightPass = 0;
	Clone(0, CVector{});
	SecondaryScene a, b;
	a.scene = b.scene = s;
	a.position = CVector{-2.0f, 0.0f, 0.0f};
	b.position = CVector{2.0f, 0.0f, 0.0f};
	const CVector left = CUBE_AT + a.position, right = CUBE_AT + b.position;
	auto frame = [&](bool editA) {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		GLDispatchResetCounts();
		popDataClones(&a);
		if (editA) s->Clones[0].position.z = 1.0f;
		s->ClonesDrawing(s);
		pushDataClones(&a);
		popDataClones(&b);
		s->ClonesDrawing(s);
		pushDataClones(&b);
		return ReadFrame();
	};
	std::vector<unsigned char> px = frame(false);
	EXPECT_EQ(Draws(), 2u);
	ASSERT_TRUE(At(px, left) && At(px, right));
	EXPECT_TRUE(Lit(At(px, left)));
	EXPECT_TRUE(Lit(At(px, right)));
	EXPECT_FALSE(Lit(At(px, CUBE_AT))) << "the scene's own placement is not drawn";
	// clone 0 moved in the first instance's record only
	frame(true);
	px = frame(false);
	EXPECT_FALSE(Lit(At(px, left)));
	EXPECT_TRUE(Lit(At(px, left + CVector{0.0f, 0.0f, 1.0f})));
	EXPECT_TRUE(Lit(At(px, right)));
	ASSERT_TRUE(a.savedClones[0] && b.savedClones[0]);
	EXPECT_EQ(a.savedClones[0]->position.z, 1.0f);
	EXPECT_EQ(b.savedClones[0]->position.z, 0.0f);
}

// [SECTION] Clone shadows

// About 2 px of the frame at the floor: the shadow's 1.714 units span some 30 pixels.
constexpr float BORDER = 2.5f * 2.0f * LAB_SHADOW_HALF / LAB_SHADOW_PIXELS;

TEST_F(CloneLab, TheCloneVolumesMarkTheShadowsOfTheCastingClonesForTheirLights) {
	s->stencilShadows = 1;
	s->InitEdgesVertexBuffers(s);
	ASSERT_NE(s->AddedEdgeVB[LAB_CUBE], nullptr);
	CVertexBuffer tint;
	tint.API = r;
	ASSERT_EQ(tint.SetVertexProgram(CLONE_FLAT_TINT), nullptr);
	s->DynamicLights = 0; // the count as it is: the eye lies above the light, outside the cone the caps need
	s->useLightSlots = 1;
	auto slotsOf = [&](int a, int b, int c) {
		cube->distanceLightSlots[0] = a;
		cube->distanceLightSlots[1] = b;
		cube->distanceLightSlots[2] = c;
	};
	slotsOf(LAB_LIGHT, -1, -1);
	s->lightPass = 0;
	// the first where the lab's cube stands (its shadow the lab's oracle), the second beside it, its shadow
	// on the floor apart from the first's
	Clone(0, CVector{0.0f, -2.0f, 0.0f}).shadow = 1;
	Clone(1, CVector{1.5f, -2.0f, 0.0f}).shadow = 0;
	Frame();
	ASSERT_EQ(s->Clones[0].visible, 1);
	ASSERT_EQ(s->Clones[1].visible, 1);
	ASSERT_EQ(s->Clones[0].home, -1) << "the clone stands in no world object: its lights are its own slots";
	int outside = 0;
	VolumeFrame(&tint);
	EXPECT_TRUE(s->ClonesStencilBufferShadowing(LAB_LIGHT, s));
	EXPECT_EQ(s->currentClone, -1);
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL)) << "polygon offset left off";
	std::vector<unsigned char> stencil = Counted();
	EXPECT_GE(Agreement(stencil, LAB_SHADOW_HALF, BORDER, &outside), 0.97);
	EXPECT_EQ(outside, 0) << "the clone that casts no shadow marked the stencil";
	// the second's shadow lies in the frame: casting, it marks outside the first's
	s->Clones[1].shadow = 1;
	VolumeFrame(&tint);
	EXPECT_TRUE(s->ClonesStencilBufferShadowing(LAB_LIGHT, s));
	Counted();
	Agreement(ReadCloneStencil(r), LAB_SHADOW_HALF, BORDER, &outside);
	EXPECT_GT(outside, 100);
	s->Clones[1].shadow = 0;

	// which lights a clone casts for, by the slots it stands with
	const struct Choice {
		const char* what;
		int slots[3];
		int useSlots, light, home;
		bool casts;
	} choices[] = {
	    {"its first light", {LAB_LIGHT, -1, -1}, 1, LAB_LIGHT, -1, true},
	    {"its second light while the slots stand", {3, LAB_LIGHT, -1}, 1, LAB_LIGHT, -1, true},
	    {"its third light", {3, 4, LAB_LIGHT}, 1, LAB_LIGHT, -1, false},
	    {"a light it is not lit by", {LAB_LIGHT, -1, -1}, 1, 3, -1, false},
	    {"the slots of its container, not its own", {3, -1, -1}, 1, LAB_LIGHT, LAB_FLOOR, true},
	    // sorted without a container the sun comes first and the lab's light second
	    {"the sorted lights' second", {LAB_LIGHT, -1, -1}, 0, LAB_LIGHT, -1, false},
	    {"the sorted lights of its container, the lab's first", {3, -1, -1}, 0, LAB_LIGHT, LAB_FLOOR, true},
	};
	ASSERT_EQ(s->WorldObjects[LAB_FLOOR]->lightSlots[0], LAB_LIGHT);
	for (const Choice& c : choices) {
		SCOPED_TRACE(c.what);
		slotsOf(c.slots[0], c.slots[1], c.slots[2]);
		s->useLightSlots = c.useSlots;
		s->Clones[0].home = static_cast<int16_t>(c.home);
		VolumeFrame(&tint);
		EXPECT_EQ(s->ClonesStencilBufferShadowing(c.light, s), c.casts);
		EXPECT_EQ(Draws() > 0, c.casts);
		Counted();
	}
	s->Clones[0].home = -1;

	// the day light as the first light of a day-lit cube: its record 100 units towards the sun, the light count
	// unchanged; nearly parallel rays, so the mark is the cube's own footprint
	s->useLightSlots = 1;
	slotsOf(DAY_LIGHT, -1, -1);
	s->SunDirection = CVector{0.0f, 1.0f, 0.0f};
	const int count = r->NbLights;
	const struct Day {
		int flags;
		bool casts;
	} days[] = {{2, true}, {0, false}};
	for (const Day& d : days) {
		SCOPED_TRACE(d.flags);
		cube->Flags = d.flags;
		VolumeFrame(&tint);
		EXPECT_EQ(s->ClonesStencilBufferShadowing(DAY_LIGHT, s), d.casts);
		stencil = Counted();
		EXPECT_EQ(r->NbLights, count);
		if (!d.casts) {
			EXPECT_EQ(Draws(), 0u);
			continue;
		}
		const CLightRecord& sun = r->Lights[count];
		EXPECT_NEAR(sun.position.y, -102.0f, 1e-3f);
		EXPECT_NEAR(sun.range, 50.0f, 1e-4f);
		// the top face 99.5 from the record, the floor 102
		EXPECT_GE(Agreement(stencil, 0.5f * 102.0f / 99.5f, BORDER, &outside), 0.97);
		EXPECT_EQ(outside, 0);
	}
	cube->Flags = 0;
	slotsOf(-1, -1, -1);

	// a dynamic light: every clone nearer than the reach casts, whatever its slots; the first is 4 from the
	// light, the second 4.27, and the second casts no shadow
	const struct Reach {
		float reach;
		bool casts;
	} reaches[] = {{4.0f, false}, {4.01f, true}, {5.0f, true}};
	for (const Reach& q : reaches) {
		SCOPED_TRACE(q.reach);
		VolumeFrame(&tint);
		EXPECT_EQ(s->ClonesStencilBufferShadowingSingleLight(LAB_LIGHT, q.reach, s), q.casts);
		EXPECT_EQ(s->lightPass, -1);
		stencil = Counted();
		if (!q.casts) {
			EXPECT_EQ(Draws(), 0u);
			continue;
		}
		EXPECT_GE(Agreement(stencil, LAB_SHADOW_HALF, BORDER, &outside), 0.97);
		EXPECT_EQ(outside, 0);
	}

	// no stencil buffer, or the clones switched off: false, and not one GL call
	for (int off = 0; off < 2; off++) {
		SCOPED_TRACE(off ? "clones off" : "no stencil");
		r->StencilOn = off != 0;
		s->clonesEnabled = off ? 0 : 1;
		GLDispatchResetCounts();
		EXPECT_FALSE(s->ClonesStencilBufferShadowing(LAB_LIGHT, s));
		EXPECT_FALSE(s->ClonesStencilBufferShadowingSingleLight(LAB_LIGHT, 10.0f, s));
		EXPECT_EQ(AllCalls(), 0u);
	}
	r->StencilOn = true;
	s->clonesEnabled = 1;
	tint.Release();
}

TEST_F(CloneLab, SkinnedAndMorphingClonesDrawAndCastThroughTheirObjectPasses) {
	// the bar the size and place of the lab's cube, lit by a light other than the lab's
	const int w = SkinnedBar(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f}, {5});
	r->SetLightPoint(5, LAB_LIGHT_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
	CObject3D* o = s->WorldObjects[w];
	CTree* tree = s->Trees[w];
	ASSERT_NE(s->WorldVB[w], nullptr);
	s->lightPass = 0; // the ambient draw alone
	// the bar turned into an L at its split: the second bone turned 90 degrees about the vertical
	CMatrix pose[2];
	pose[0].Translation(0.4f, 0.0f, 0.2f);
	pose[1] = pose[0];
	pose[1].m[0] = 0.0f, pose[1].m[2] = 1.0f, pose[1].m[8] = -1.0f, pose[1].m[10] = 0.0f;
	const CVector lift{0.0f, 0.0f, 0.6f};
	CMatrix lifted;
	lifted.Translation(lift.x, lift.y, lift.z);
	auto skinnedClone = [&](int ownPose, const CVector& at, const CMatrix* palette) {
		s->resetClones();
		ZEBClone& c = Clone(0, at);
		c.sourceKind = 0;
		c.source = static_cast<int16_t>(w);
		c.ownPose = static_cast<unsigned char>(ownPose);
		c.palette = new CMatrix[2];
		for (int b = 0; b < 2; b++) c.palette[b] = palette[b];
		// its container is the bar itself, whose lights are its slots
		c.home = static_cast<int16_t>(w);
		c.relocate = 0;
		c.located = at;
		// the tree holds another pose before the clone's is copied in
		tree->palette[0].Id();
		tree->palette[1].Id();
		return &c;
	};
	// own palette in the world (drawn with the identity world matrix) or placed by the clone's matrix
	const struct Row {
		int ownPose;
		CMatrix base, other;
	} rows[] = {{1, CMatrix(), lifted}, {2, lifted, CMatrix()}};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.ownPose);
		skinnedClone(row.ownPose, lift, pose);
		const std::vector<unsigned char> px = Frame();
		ASSERT_EQ(s->Clones[0].visible, 1);
		EXPECT_EQ(Draws(), 1u);
		EXPECT_GE(IoU(px, Covered(o, Skinned(o, pose, row.base))), 0.95);
		EXPECT_LT(IoU(px, Covered(o, Skinned(o, pose, row.other))), 0.8) << "placed as the other palette mode";
		if (row.ownPose == 1) {
			EXPECT_EQ(r->WorldMatrix.Translation().z, 0.0f) << "the identity world matrix, not the clone's";
		}
		EXPECT_EQ(s->currentClone, -1);
	}

	// the later passes draw it too: for its own light in the per-light pass (its first light), not for another,
	// and for a dynamic light within its radius and the reach
	const struct Pass {
		const char* what;
		int light;
		bool single;
		unsigned draws;
	} passes[] = {
	    {"the per-light pass of its light", 5, false, 1u},
	    {"the per-light pass of a light that reaches it not", 3, false, 0u},
	    {"a dynamic light", LAB_LIGHT, true, 1u},
	};
	for (const Pass& p : passes) {
		SCOPED_TRACE(p.what);
		GLDispatchResetCounts();
		if (p.single)
			s->ClonesDrawingSingleLight(p.light, 10.0f, s);
		else
			s->ClonesDrawingSelfShadows(p.light, false, s);
		EXPECT_EQ(Draws(), p.draws);
		EXPECT_EQ(s->currentClone, -1);
	}

	// the volume of the bar at rest (the lab's shadow): not for a light it is not lit by, and for the dynamic
	// light whatever its lights
	s->stencilShadows = 1;
	s->InitEdgesVertexBuffers(s);
	ASSERT_NE(s->WorldEdgeVB[w], nullptr);
	CVertexBuffer tint;
	tint.API = r;
	ASSERT_EQ(tint.SetVertexProgram(CLONE_FLAT_TINT), nullptr);
	s->DynamicLights = 0;
	const CMatrix rest[2];
	skinnedClone(1, CVector{}, rest);
	Frame();
	ASSERT_EQ(s->Clones[0].visible, 1);
	int outside = 0;
	VolumeFrame(&tint);
	EXPECT_FALSE(s->ClonesStencilBufferShadowing(LAB_LIGHT, s));
	EXPECT_EQ(Draws(), 0u);
	Counted();
	EXPECT_TRUE(s->ClonesStencilBufferShadowing(5, s)) << "its own light";
	VolumeFrame(&tint);
	EXPECT_TRUE(s->ClonesStencilBufferShadowingSingleLight(LAB_LIGHT, 10.0f, s));
	EXPECT_GE(Agreement(Counted(), LAB_SHADOW_HALF, BORDER, &outside), 0.97);
	EXPECT_EQ(outside, 0);
	tint.Release();

	// a morphing world object: the clone's keys and blend (not its two-animation fraction) reach the buffer
	CObject3D* m = FlatBox(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f});
	m->nKeys = 2;
	for (int k = 0; k < 2; k++) {
		m->Keys[k] = new CShortVertex[m->nVertices];
		for (int v = 0; v < m->nVertices; v++) {
			m->Keys[k][v].Stok = m->Vertices[v].Stok * (k ? 2.0f : 1.0f);
			m->Keys[k][v].Norm = m->Vertices[v].Norm;
		}
	}
	const int morph = World(m, {-1});
	m->Status = 1;
	s->CalculateVertexBufferWorldClones(morph);
	CVertexBuffer* vb = s->WorldVB[morph];
	ASSERT_NE(vb, nullptr);
	int widths[2] = {};
	for (int k = 0; k < 2; k++) {
		s->resetClones();
		ZEBClone& c = Clone(0, m->Coo);
		c.sourceKind = 1;
		c.source = static_cast<int16_t>(morph);
		c.keyFrom = 0;
		c.keyTo = 1;
		c.keyFraction = k ? 1.0f : 0.0f;
		c.weight = 0.5f;
		widths[k] = Width(Frame());
		EXPECT_EQ(vb->MorphKeyA, 0);
		EXPECT_EQ(vb->MorphKeyB, 1);
		EXPECT_FLOAT_EQ(vb->MorphBlend, c.keyFraction);
	}
	EXPECT_GT(widths[0], 10);
	EXPECT_NEAR(widths[1], 2 * widths[0], 4);
}

TEST_F(CloneLab, TheSpotLightsVolumeStepCastsTheClonesNearTheLight) {
	s->stencilShadows = 1;
	s->InitEdgesVertexBuffers(s);
	ASSERT_NE(s->AddedEdgeVB[LAB_CUBE], nullptr);
	s->dynamicShadowMode = 0;
	s->lightPass = 0;
	// the lab's cube is not among the added objects drawn: only its clone can cast
	const unsigned char shown = s->AddedShown[LAB_CUBE];
	s->AddedShown[LAB_CUBE] = 0;
	// away from the light along the view's axis, which keeps the clone in view
	CVector axis = LAB_TARGET - LAB_EYE;
	axis.Normalise();
	const struct Row {
		const char* what;
		CVector at;
		int only; // onlyAddedObject
		bool shadowed;
	} rows[] = {
	    {"a clone 4 from the light", CVector{0.0f, -2.0f, 0.0f}, -1, true},
	    {"a clone 11.5 from the light", LAB_LIGHT_POSITION + axis * 11.5f, -1, true},
	    {"a clone 12.5 from the light, within its range", LAB_LIGHT_POSITION + axis * 12.5f, -1, false},
	    {"one added object alone casts", CVector{0.0f, -2.0f, 0.0f}, LAB_CUBE, false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		s->resetClones();
		Clone(0, row.at);
		Frame();
		ASSERT_EQ(s->Clones[0].visible, 1);
		s->onlyAddedObject = row.only;
		s->stencilCleared = 0;
		const int shadows = DRAWDYNAMICLIGHTSSHADOWS_NB;
		GLDispatchResetCounts();
		s->DrawSpotLight(LAB_LIGHT, CVector{0.0f, 1.0f, 0.0f}, 1);
		EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, shadows + (row.shadowed ? 1 : 0));
		EXPECT_EQ(s->currentClone, -1);
		s->onlyAddedObject = -1;
	}
	s->AddedShown[LAB_CUBE] = shown;
	r->SetParams(9, 20);
}
