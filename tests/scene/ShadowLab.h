#pragma once
// The shadow lab of the scene-pass tests: a small lit scene on its own started renderer, drawn into a 128 x 128
// render-target surface, with the frame set-up the frame techniques make before they call the passes.
//
// - Renderer: the render tests' pbuffer context, 22 surfaces of 128 x 128 but surface 0 (the environment
//   views') of 256 x 256; the frame is surface 21 (LAB_FRAME); texture 1022 a circular glow sprite.
// - Scene: world object 0 a floor slab 8 x 8 with its top at y = 0 (world up is (0, -1, 0): the slab lies
//   from y = 0 down to y = 1); added object 0 a unit cube at (0, -2, 0); render light 0 a point light at
//   (0, -6, 0), range 30, casting shadows. Both objects have their vertex buffers (WorldVB[0], AddedVB[0]).
// - Camera: above the floor, framing it so that the cube's shadow spans about 30 pixels of the frame.
// - Effects: the real effect set that shaders_init builds for the shadow mode the test names (LAB_NO_EFFECTS
//   builds none: the largest fixed cost of a test, so a test that draws with its own effect skips it).
// - Oracle: the cube's shadow on the floor is |x|, |z| <= LAB_SHADOW_HALF (the cube's top face, 2.5 below the
//   light's 6, projected onto y = 0: 0.5 x 6 / 3.5).
//
// The renderer, the scene and its effect set are made once per test process and kept; SetUp and TearDown put
// back every renderer and scene state a test may change, so tests may share one process or each have their
// own. Beside what each fixture's TearDown puts back, the lab's TearDown puts back the members of the scene, its
// two objects and the renderer's lights as the lab made them (LabBaseline), after every derived TearDown: a
// fixture that forgets one, or puts back a value the lab never had, then leaves nothing to the next test. Draws and
// framebuffer binds are counted by the dispatch table's own counters; clears go through a shim on GLTable.Clear that
// tells stencil clears apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/Object3D.h"
#include "render/GLDispatch.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/ZEB.h"
#include "DrawTestUtil.h"

constexpr int LAB_SURFACES = 22;
constexpr int LAB_SIZE = 128;
constexpr int LAB_FRAME_SURFACE = 21;
constexpr int LAB_FRAME = SURFACE_CODE + LAB_FRAME_SURFACE;
constexpr int LAB_NO_EFFECTS = -1;
constexpr float LAB_SHADOW_HALF = 0.857f;
constexpr int LAB_FLOOR = 0; // world object
constexpr int LAB_CUBE = 0;  // added object
constexpr int LAB_LIGHT = 0; // render light
const CVector LAB_LIGHT_POSITION{0.0f, -6.0f, 0.0f};
constexpr float LAB_LIGHT_RANGE = 30.0f;
const CVector LAB_EYE{0.0f, -9.0f, -4.0f};
const CVector LAB_TARGET{0.0f, 0.0f, 0.0f};
constexpr float LAB_SHADOW_PIXELS = 30.0f; // the span the camera gives the shadow
constexpr int LAB_ENVIRO_SIZE = 256;       // surface 0, where the environment views are drawn
constexpr int LAB_GLOW = 1022;             // the glow sprite's texture

// Where a floor point lies in the cube's shadow.
inline bool LabInShadow(float x, float z) {
	return std::fabs(x) <= LAB_SHADOW_HALF && std::fabs(z) <= LAB_SHADOW_HALF;
}

// p x m, p a point (w 1), m as the renderer takes it: translation in elements 12 to 14.
inline CVector Placed(const CVector& p, const CMatrix& m) {
	const float in[4] = {p.x, p.y, p.z, 1.0f};
	float out[3];
	for (int j = 0; j < 3; j++) out[j] = in[0] * m.m[j] + in[1] * m.m[4 + j] + in[2] * m.m[8 + j] + in[3] * m.m[12 + j];
	return CVector{out[0], out[1], out[2]};
}

// A box from lo to hi about its centre (Coo), each side with four vertices of its own so that
// it is lit flat.
inline CObject3D* FlatBox(CVector lo, CVector hi) {
	CObject3D* o = new CObject3D;
	const CVector c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
	o->Init(24, 12);
	const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
	for (int f = 0; f < 6; f++) {
		for (int j = 0; j < 4; j++) {
			const int i = quads[f][j];
			CVertex& v = o->Vertices[4 * f + j];
			v.Stok.Init(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z);
			v.SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		}
		o->Faces[2 * f].Init(4 * f, 4 * f + 2, 4 * f + 1);
		o->Faces[2 * f + 1].Init(4 * f, 4 * f + 3, 4 * f + 2);
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	o->Coo = c;
	o->Calculate();
	return o;
}

// The two-bone bar: two flat halves of the box lo..hi split at x = 0 in one object, each outer vertex bound to its
// half's bone and each vertex on the split shared half and half by both. The vertices are in the world (Coo 0).
inline CObject3D* TwoBoneBar(CVector lo, CVector hi) {
	CObject3D* halves[2] = {FlatBox(lo, CVector{0.0f, hi.y, hi.z}), FlatBox(CVector{0.0f, lo.y, lo.z}, hi)};
	CObject3D* o = new CObject3D;
	o->Init(48, 24);
	for (int b = 0; b < 2; b++) {
		for (int v = 0; v < 24; v++) {
			CVertex& to = o->Vertices[24 * b + v];
			to = halves[b]->Vertices[v];
			to.Stok = halves[b]->Vertices[v].Stok + halves[b]->Coo;
			const bool split = std::fabs(to.Stok.x) < 1e-4f;
			to.Index[0] = uint16_t(b);
			to.Index[1] = uint16_t(1 - b);
			to.Weight[0] = split ? 0.5f : 1.0f;
			to.Weight[1] = split ? 0.5f : 0.0f;
		}
		for (int f = 0; f < 12; f++) {
			const CFace& from = halves[b]->Faces[f];
			o->Faces[12 * b + f].Init(from.i0 + 24 * b, from.i1 + 24 * b, from.i2 + 24 * b);
		}
		halves[b]->Free();
		delete halves[b];
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	o->Calculate();
	o->Radius = o->CalculateRadius();
	return o;
}

// The ray under pixel (x, y) of a LAB_SIZE frame: its points on the near (ends[0]) and far (ends[1]) planes, from
// the inverse of the view-projection the frame was drawn with.
inline void PixelRay(const CMatrix& inverseViewProj, int x, int y, CVector ends[2]) {
	const float nx = (x + 0.5f) / LAB_SIZE * 2.0f - 1.0f, ny = (y + 0.5f) / LAB_SIZE * 2.0f - 1.0f;
	const CMatrix& inv = inverseViewProj;
	for (int k = 0; k < 2; k++) {
		const float in[4] = {nx, ny, k == 0 ? -1.0f : 1.0f, 1.0f};
		float out[4];
		for (int j = 0; j < 4; j++)
			out[j] = in[0] * inv.m[j] + in[1] * inv.m[4 + j] + in[2] * inv.m[8 + j] + in[3] * inv.m[12 + j];
		ends[k] = CVector{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
	}
}

// The floor in the lit effects' layout: white (texture `texture` on every face), every normal up (the box's corners
// share their vertices, whose normals lean out sideways), every group reached by the floor's three lights so that the
// lit draws take each one. The floor itself is left as it was.
inline CVertexBuffer* LitFloorBuffer(C3DAPIBASE* r, CObject3D* floor, int texture) {
	std::vector<int> nT((size_t)floor->nFaces);
	std::vector<CRGBA> diffuse((size_t)floor->nVertices);
	std::vector<CVector> normals((size_t)floor->nVertices);
	for (int f = 0; f < floor->nFaces; f++) nT[(size_t)f] = floor->Faces[f].nT, floor->Faces[f].nT = texture;
	for (int v = 0; v < floor->nVertices; v++) {
		diffuse[(size_t)v] = floor->Vertices[v].Diffuse;
		normals[(size_t)v] = floor->Vertices[v].Norm;
		floor->Vertices[v].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		floor->Vertices[v].Norm = CVector{0.0f, -1.0f, 0.0f};
	}
	CVertexBuffer* lit = r->CreateMultiGroupFrom(floor, 0xA1008D);
	for (int v = 0; v < floor->nVertices; v++) floor->Vertices[v].Norm = normals[(size_t)v];
	if (lit)
		for (CElement<CIndicesSE>* e = lit->Groups.First; e; e = e->next) e->value.level = 7;
	for (int f = 0; f < floor->nFaces; f++) floor->Faces[f].nT = nT[(size_t)f];
	for (int v = 0; v < floor->nVertices; v++) floor->Vertices[v].Diffuse = diffuse[(size_t)v];
	return lit;
}

// Clears seen through the dispatch table since the last LabClears::Reset.
struct LabClears {
	static inline int all = 0, stencil = 0;
	static inline void(APIENTRY* next)(GLbitfield) = nullptr;
	static void APIENTRY Shim(GLbitfield mask) {
		all++;
		if (mask & GL_STENCIL_BUFFER_BIT) stencil++;
		next(mask);
	}
	static void Reset() { all = stencil = 0; }
};

// The members of the lab's scene, of its two objects and of the renderer's lights that tests change, as the lab
// made them. The objects' owned arrays (vertices, keys, buffers) are the fixtures' own business: a test that
// replaces them puts them back itself.
struct LabBaseline {
	// one object's placement, view and pass members
	struct Object {
		CMatrix M;
		CVector Coo, Rot;
		float Radius = 0.0f, lodDistance = 0.0f;
		int statusWord = 0, status = 0, Flags = 0, SeenMark = 0, HomeWorldObject = 0, visible = 0, shadowVisible = 0;
		int closestWorldObject = 0, inViewForLights = 0;
		int lightSlots[16] = {}, distanceLightSlots[16] = {};
		CLightSlot lights[2]; // the object's own lights: a test that gives it a second one leaves it otherwise
		short flatAtEnd = 0, forceShown = 0, drawOrder = 0, flat = 0;
		unsigned char treeFlag = 0;

		void Keep(const CObject3D* o) {
			M = o->M, Coo = o->Coo, Rot = o->Rot, Radius = o->Radius, lodDistance = o->lodDistance;
			statusWord = o->StatusWord, status = o->Status, Flags = o->Flags, SeenMark = o->SeenMark;
			HomeWorldObject = o->HomeWorldObject, visible = o->visible, shadowVisible = o->shadowVisible;
			closestWorldObject = o->closestWorldObject, inViewForLights = o->inViewForLights;
			std::copy(std::begin(o->lightSlots), std::end(o->lightSlots), lightSlots);
			std::copy(std::begin(o->distanceLightSlots), std::end(o->distanceLightSlots), distanceLightSlots);
			std::copy(std::begin(o->lights), std::end(o->lights), lights);
			flatAtEnd = o->flatAtEnd, forceShown = o->forceShown, drawOrder = o->drawOrder, flat = o->flat;
			treeFlag = o->treeFlag;
		}
		void PutBack(CObject3D* o) const {
			o->M = M, o->Coo = Coo, o->Rot = Rot, o->Radius = Radius, o->lodDistance = lodDistance;
			o->StatusWord = statusWord, o->Status = status, o->Flags = Flags, o->SeenMark = SeenMark;
			o->HomeWorldObject = HomeWorldObject, o->visible = visible, o->shadowVisible = shadowVisible;
			o->closestWorldObject = closestWorldObject, o->inViewForLights = inViewForLights;
			std::copy(std::begin(lightSlots), std::end(lightSlots), o->lightSlots);
			std::copy(std::begin(distanceLightSlots), std::end(distanceLightSlots), o->distanceLightSlots);
			std::copy(std::begin(lights), std::end(lights), o->lights);
			o->flatAtEnd = flatAtEnd, o->forceShown = forceShown, o->drawOrder = drawOrder, o->flat = flat;
			o->treeFlag = treeFlag;
		}
	} cube, floor;
	// of every slot: a test that adds objects and takes them away leaves its slots' switches behind
	std::vector<unsigned char> addedShown, worldShown, worldSwitch;
	float viewLimits[4] = {}, shadowAngle[3] = {};
	CVector sun;
	CRGBA ambient, shadowColor;
	int32_t nWorld = 0, nAdded = 0, nLights = 0, nVisibleLights = 0, dynamicLights = 0, stencilCleared = 0;
	int32_t shadowMapQuality = 0, quickLightsOn = 0, nClones = 0, shadowMode = 0;
	CLightRecord lights[8];
	int32_t nbLights = 0;
	decltype(C3DAPIBASE::StencilOn) stencilOn{};
	CMatrix reflection;

	void Keep(const ZEB* z, const C3DAPIBASE* api) {
		cube.Keep(z->AddedObjects[LAB_CUBE]);
		floor.Keep(z->WorldObjects[LAB_FLOOR]);
		addedShown.assign(std::begin(z->AddedShown), std::end(z->AddedShown));
		worldShown.assign(std::begin(z->WorldShown), std::end(z->WorldShown));
		worldSwitch.assign(std::begin(z->WorldSwitch), std::end(z->WorldSwitch));
		std::copy(std::begin(z->ViewLimits), std::end(z->ViewLimits), viewLimits);
		std::copy(std::begin(z->ShadowAngle), std::end(z->ShadowAngle), shadowAngle);
		sun = z->SunDirection, ambient = z->Ambient, shadowColor = z->ShadowColor;
		nWorld = z->nWorldObjects, nAdded = z->nAddedObjects, nLights = z->nLights;
		nVisibleLights = z->nVisibleLights, dynamicLights = z->DynamicLights, stencilCleared = z->stencilCleared;
		shadowMapQuality = z->shadowMapQuality, quickLightsOn = z->quickLightsOn, nClones = z->nClones;
		shadowMode = z->ShadowMode;
		std::copy(api->Lights, api->Lights + 8, lights);
		nbLights = api->NbLights;
		stencilOn = api->StencilOn;
		reflection = api->ReflectionMatrix;
	}
	void PutBack(ZEB* z, C3DAPIBASE* api) const {
		cube.PutBack(z->AddedObjects[LAB_CUBE]);
		floor.PutBack(z->WorldObjects[LAB_FLOOR]);
		std::copy(addedShown.begin(), addedShown.end(), z->AddedShown);
		std::copy(worldShown.begin(), worldShown.end(), z->WorldShown);
		std::copy(worldSwitch.begin(), worldSwitch.end(), z->WorldSwitch);
		std::copy(std::begin(viewLimits), std::end(viewLimits), z->ViewLimits);
		std::copy(std::begin(shadowAngle), std::end(shadowAngle), z->ShadowAngle);
		z->SunDirection = sun, z->Ambient = ambient, z->ShadowColor = shadowColor;
		z->nWorldObjects = nWorld, z->nAddedObjects = nAdded, z->nLights = nLights;
		z->nVisibleLights = nVisibleLights, z->DynamicLights = dynamicLights, z->stencilCleared = stencilCleared;
		z->shadowMapQuality = shadowMapQuality, z->quickLightsOn = quickLightsOn, z->nClones = nClones;
		z->ShadowMode = shadowMode;
		std::copy(lights, lights + 8, api->Lights);
		api->NbLights = nbLights;
		api->StencilOn = stencilOn;
		api->LoadReflectionMatrix(reflection);
		api->LoadWorldMatrixId();
	}
};

class ShadowLab : public testing::Test {
public:
	// The lab's renderer, started once per process; null without a GL context.
	static C3DAPIBASE* Renderer() {
		static C3DAPIBASE* r = nullptr;
		static bool tried = false;
		if (!tried && GLTestContext()) {
			tried = true;
			r = new C3DAPIBASE;
			r->NbSecondary = LAB_SURFACES;
			r->SetTileSecondary(LAB_SIZE);
			// the environment views' surface takes the view's own size
			r->SetTileSecondary(SURFACE_CODE, LAB_ENVIRO_SIZE);
			if (r->InitVideoWindowed(64, 64, 0) != 1) r = nullptr;
			if (r && !MakeGlow(r)) r = nullptr;
		}
		return r;
	}

	// The glow sprite the application gives the renderer as texture LAB_GLOW: white, its alpha falling from 1 at
	// the centre to 0 at the rim.
	static bool MakeGlow(C3DAPIBASE* api) {
		constexpr int n = 32;
		std::vector<char> px(4 * n * n);
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++) {
				const float dx = x + 0.5f - n / 2, dy = y + 0.5f - n / 2;
				const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy) / (n / 2));
				char* p = &px[4 * (y * n + x)];
				p[0] = p[1] = p[2] = (char)255;
				p[3] = (char)(unsigned char)std::lround(255.0f * a);
			}
		return api->CreateTexture(LAB_GLOW, n, n, px.data(), n, n, 1);
	}

protected:
	explicit ShadowLab(int shadowMode = LAB_NO_EFFECTS) : mode(shadowMode) {}

	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;
	const int mode;
	float fov = 0.0f; // vertical field of view of the frame, degrees
	std::vector<CVertexBuffer*> effects = std::vector<CVertexBuffer*>(ZEB_EFFECTS);
	CVector savedMulti;
	C3DAPIBASE* fallback = nullptr; // the first started renderer, as the lab found it

	void SetUp() override {
		r = Renderer();
		ASSERT_TRUE(r) << "no GLX context or no renderer: run under xvfb-run";
		// another renderer of the same process may have pointed the built-in effects at itself
		for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
		// and started first: the buffers made with no renderer of their own (the edge and plant buffers, those
		// the renderer's creators make) take the first started one, whose matrices and texture names their
		// parameters then read. The lab's tests see their own renderer there, as when they run alone.
		fallback = TheClass3DAPI;
		TheClass3DAPI = r;
		// and drawn in the same context since the lab's last test: the lab's renderer forgets the program and
		// arrays it bound last and sends every render state again, as on its first draw
		r->LastProgramBuffer = nullptr;
		GLint attributes = 0;
		glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
		auto disable = GLProc<PFNGLDISABLEVERTEXATTRIBARRAYPROC>("glDisableVertexAttribArray");
		for (GLint a = 0; a < attributes; a++) disable((GLuint)a);
		ForgetAttribArrays(); // turned off behind the renderer's back
		for (int32_t& state : r->AppliedStates) state = 500;
		// and the winding it last sent: the other renderer's front face would otherwise stay, culling the faces
		// the lab's draws face the camera with
		r->States["P"] = -1;
		s = Scene();
		ASSERT_TRUE(s);
		if (mode != LAB_NO_EFFECTS) {
			s->ShadowMode = mode;
			s->shaders_init();
			ASSERT_EQ(s->EffectCompileFailures, 0);
		}
		// the slots as the set left them: a test that lends a slot an effect of its own, or points an alias
		// elsewhere, gets them back after it, and the set's own effect is neither lost nor leaked
		std::copy(std::begin(s->Effects), std::end(s->Effects), effects.begin());
		if (!LabClears::next) {
			LabClears::next = GLTable.Clear;
			GLTable.Clear = LabClears::Shim;
		}
		savedMulti = VECTOR_MULTI;
		BeginFrame();
	}

	void TearDown() override {
		if (fallback) TheClass3DAPI = fallback;
		if (!r || !s) return;
		Baseline().PutBack(s, r);
		std::copy(effects.begin(), effects.end(), s->Effects);
		VECTOR_MULTI = savedMulti;
		r->SceneDrawing = 0;
		r->SetEffect(nullptr);
		r->SetEffectContext(nullptr);
		r->SetFlag(-1);
		r->SetTextureTranslate(0);
		r->SetLOD(false);
		for (int slot = -1; slot <= 5; slot++) r->SetFixedContextParameters(slot, nullptr);
		r->SetTextureContainer(r->DefaultTextureContainer);
		r->SetLightmapContainer(r->DefaultLightmapContainer);
		r->LightmapList = &r->DefaultLightmapList;
		r->SetParams(11, 0);
		// a test's own effect may turn culling off (CULL NONE), and under the scene-drawing mark no draw turns it
		// back on: on again with the start's winding, as the lab's first test found it, and the cache told
		r->SetParams(4, 1);
		r->SetParams(4, 5);
		r->AppliedStates[AS_CULL] = 500;
		r->SetParams(9, 20);
		r->SetParams(9, SCREEN_CODE);
		r->SetProjection();
		TAG_SMOOTH_DECALNT = 0;
		s->textureTranslate = 0;
		// the pass switches of the added-object drawing, as the scene is constructed
		s->lightPass = s->envmapPass = s->useLightSlots = s->cloneLightMode = s->dayLightOn = 0;
		s->addedDayLit = s->drawingClones = 0;
		s->lodAddedObject = s->currentClone = -1;
		s->lodDistance = -1.0f;
		r->lodLocked = 0;
		for (CContextEffectParameters& h : s->Hooks) h.reset();
	}

	// The frame set-up of the frame techniques: the frame surface cleared, the camera and projection, the visible
	// lights and the view pyramid, the texture translation, the six effect contexts with their callbacks, the
	// added objects' lights, and the renderer's scene-drawing mark (without it every draw turns culling back on).
	// Every further pass switch the techniques set before they draw is set here as well, once the scene has it.
	void BeginFrame() {
		r->SceneDrawing = 1;
		// the shadow's width over its distance from the eye, spread over LAB_SHADOW_PIXELS of the frame; the
		// projection is the sized one the screen remembers, so that BackToDrawingSurface(LAB_FRAME) restores it
		const float distance = (LAB_TARGET - LAB_EYE).Norme();
		const float half = std::atan(LAB_SHADOW_HALF * LAB_SIZE / (LAB_SHADOW_PIXELS * distance));
		fov = 2.0f * half * 57.2957795f;
		r->Focal = LAB_SIZE / (2.0f * std::tan(half));
		r->SetParams(9, 20);
		r->SetParams(9, SCREEN_CODE);
		r->SetProjection(LAB_SIZE, LAB_SIZE);
		r->SetParams(9, LAB_FRAME);
		r->SetParams(8, 36);
		r->SetProjection(LAB_SIZE, LAB_SIZE);
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		s->SetCamera(LAB_EYE, LAB_TARGET);
		r->LoadViewMatrix(s->View);
		s->CalcVisibleLights();
		s->viewPyramid[0] = s->Eye;
		const float corners[4][2] = {{0, 0}, {LAB_SIZE, 0}, {LAB_SIZE, LAB_SIZE}, {0, LAB_SIZE}};
		for (int k = 0; k < 4; k++) {
			CVector d = r->PickVecteur(corners[k][0], corners[k][1], LAB_SIZE, LAB_SIZE) - s->Eye;
			d.Normalise();
			s->viewPyramid[1 + k] = s->Eye + d * s->ViewLimits[1];
		}
		VECTOR_MULTI.y = savedMulti.y * 2048.0f;
		TAG_SMOOTH_DECALNT = s->textureTranslate;
		r->SetTextureTranslate(s->textureTranslate);
		static bool (*const CALLBACKS[6])(CVertexBuffer*, int, int, int) = {
		    smoothing_set1, smoothing_set2, smoothing_set4, smoothing_set00, smoothing_settex, smoothing_set_ambient};
		for (int k = 0; k < 6; k++) {
			s->Hooks[k].reset();
			s->Hooks[k].setContextFunction(CALLBACKS[k]);
		}
		for (int i = 0; i < s->nAddedObjects; i++) {
			CObject3D* a = s->AddedObjects[i];
			const int w = a->HomeWorldObject;
			if (w >= 0)
				for (int k = 0; k < 3; k++) a->lightSlots[k] = s->WorldObjects[w]->lightSlots[k];
			else
				s->LightSort(a, a->Coo, -1, &a->lightSlots[0], &a->lightSlots[1], &a->lightSlots[2], s);
		}
		GLDispatchResetCounts();
		LabClears::Reset();
	}

	// Draw calls and framebuffer binds since the frame began (or the last reset).
	static unsigned Draws() { return GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawRangeElements]; }
	static unsigned FramebufferBinds() { return GLCallCount[GLF_BindFramebufferEXT]; }

	// The frame surface's pixels, RGBA, bottom row first; the current target is left as it was.
	std::vector<unsigned char> ReadFrame() {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[LAB_FRAME_SURFACE]);
		std::vector<unsigned char> px = ReadRGBA(LAB_SIZE, LAB_SIZE);
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return px;
	}

	// A 128 x 128 secondary surface's pixels, RGBA, bottom row first; the current target is left as it was.
	std::vector<unsigned char> ReadSurface(int surface) {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[surface]);
		std::vector<unsigned char> px = ReadRGBA(LAB_SIZE, LAB_SIZE);
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return px;
	}

	// The frame surface's stencil values, bottom row first; the current target is left as it was.
	std::vector<unsigned char> ReadFrameStencil() {
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[LAB_FRAME_SURFACE]);
		std::vector<unsigned char> st(LAB_SIZE * LAB_SIZE);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(0, 0, LAB_SIZE, LAB_SIZE, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		return st;
	}

	// Where a world point lands in the frame: pixel column and row counted from the bottom, as ReadFrame gives
	// them; false behind the eye.
	bool Pixel(const CVector& p, float* x, float* y) const {
		CMatrix vp;
		r->CalcViewProj(&vp);
		const float in[4] = {p.x, p.y, p.z, 1.0f};
		float out[4];
		for (int j = 0; j < 4; j++)
			out[j] = in[0] * vp.m[j] + in[1] * vp.m[4 + j] + in[2] * vp.m[8 + j] + in[3] * vp.m[12 + j];
		if (out[3] <= 0.0f) return false;
		*x = (out[0] / out[3] * 0.5f + 0.5f) * LAB_SIZE;
		*y = (out[1] / out[3] * 0.5f + 0.5f) * LAB_SIZE;
		return true;
	}

	// The mesh's vertices skinned on the CPU by pose (two bones a vertex), then placed by base.
	static std::vector<CVector> Skinned(const CObject3D* o, const CMatrix pose[2], const CMatrix& base) {
		std::vector<CVector> out((size_t)o->nVertices);
		for (int v = 0; v < o->nVertices; v++) {
			const CVertex& x = o->Vertices[v];
			const CVector a = Placed(x.Stok, pose[x.Index[0]] * base), b = Placed(x.Stok, pose[x.Index[1]] * base);
			out[(size_t)v] = a * x.Weight[0] + b * x.Weight[1];
		}
		return out;
	}

	// The pixels of the frame whose centre a face of the mesh at those positions covers.
	std::vector<unsigned char> Covered(const CObject3D* o, const std::vector<CVector>& at) const {
		std::vector<unsigned char> mask((size_t)LAB_SIZE * LAB_SIZE, 0);
		for (int f = 0; f < o->nFaces; f++) {
			const CFace& F = o->Faces[f];
			float x[3], y[3];
			const int idx[3] = {F.i0, F.i1, F.i2};
			bool ok = true;
			for (int k = 0; k < 3; k++) ok = ok && Pixel(at[(size_t)idx[k]], &x[k], &y[k]);
			if (!ok) continue;
			for (int py = 0; py < LAB_SIZE; py++)
				for (int px = 0; px < LAB_SIZE; px++) {
					const float cx = px + 0.5f, cy = py + 0.5f;
					float e[3];
					for (int k = 0; k < 3; k++) {
						const int n = (k + 1) % 3;
						e[k] = (x[n] - x[k]) * (cy - y[k]) - (y[n] - y[k]) * (cx - x[k]);
					}
					if ((e[0] >= 0 && e[1] >= 0 && e[2] >= 0) || (e[0] <= 0 && e[1] <= 0 && e[2] <= 0))
						mask[(size_t)py * LAB_SIZE + px] = 1;
				}
		}
		return mask;
	}

	// Frame pixels a light added to (by more than 8 levels of red over the frame before it).
	static std::vector<int> LitMask(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after) {
		std::vector<int> m((size_t)LAB_SIZE * LAB_SIZE);
		for (size_t i = 0; i < m.size(); i++) m[i] = after[4 * i] > before[4 * i] + 8 ? 1 : 0;
		return m;
	}

	// The share of counted oracle pixels (those not negative) the mask gets right.
	static double Agreement(const std::vector<int>& oracle, const std::vector<int>& mask, int* counted) {
		int right = 0;
		*counted = 0;
		for (size_t i = 0; i < oracle.size(); i++) {
			if (oracle[i] < 0) continue;
			(*counted)++;
			right += oracle[i] == mask[i] ? 1 : 0;
		}
		return *counted ? (double)right / *counted : 0.0;
	}

	// Intersection over union of the unlit (shadowed) pixels of two masks over the oracle's counted pixels.
	static double ShadowIoU(const std::vector<int>& oracle, const std::vector<int>& a, const std::vector<int>& b) {
		int both = 0, either = 0;
		for (size_t i = 0; i < oracle.size(); i++) {
			if (oracle[i] < 0) continue;
			const bool sa = a[i] == 0, sb = b[i] == 0;
			both += sa && sb ? 1 : 0;
			either += sa || sb ? 1 : 0;
		}
		return either ? (double)both / either : 0.0;
	}

private:
	// What the lab made, kept when the scene is made.
	static LabBaseline& Baseline() {
		static LabBaseline b;
		return b;
	}

	// The lab scene, made once per process on the lab renderer.
	static ZEB* Scene() {
		static ZEB* z = nullptr;
		if (z) return z;
		z = NewScene();
		if (!z) return nullptr;
		C3DAPIBASE* api = Renderer();
		z->Renderer = api;
		z->ViewLimits[1] = 1000.0f;
		api->SetLightPoint(LAB_LIGHT, LAB_LIGHT_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
		api->EnableLight(LAB_LIGHT);
		api->Lights[LAB_LIGHT].castShadow = 1;
		api->NbLights = 1;
		z->nLights = 1;
		CObject3D* floor = MakeBox(CVector{-4.0f, 0.0f, -4.0f}, CVector{4.0f, 1.0f, 4.0f});
		floor->lightSlots[0] = LAB_LIGHT;
		floor->lightSlots[1] = floor->lightSlots[2] = -1;
		z->WorldObjects[LAB_FLOOR] = floor;
		z->nWorldObjects = 1;
		z->CalcLinks();
		z->CreateVertexBuffer(LAB_FLOOR, 0);
		CObject3D* cube = MakeBox(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f});
		for (int i = 0; i < cube->nVertices; i++) cube->Vertices[i].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		cube->M.Id();
		cube->M.m[13] = cube->Coo.y;
		z->AddedObjects[LAB_CUBE] = cube;
		z->nAddedObjects = 1;
		z->CreateVertexBufferAdded(LAB_CUBE);
		cube->HomeWorldObject = z->WO_w_added(cube->Coo);
		Baseline().Keep(z, api);
		return z;
	}
};
