// The added objects' own lights on the shadow lab: the lab's cube carries a point light 2 above its centre (at
// (0, -3, 0), 3 above the floor), drawn over a black frame by DrawDynamicLighting. Which slots become lights and
// what the light script sees, the slot kinds by where they light the floor, each shadow method against the
// ray-cast shadow of the cube, the four maps' coverage, the owner as the only caster, the depth scale and the
// families during and after the pass, the lazy clears, the bound on the light records, and the probe copy. Then
// the stand-alone shadowing, the shadow stage alone for the application's own lit pass: what it marks without
// shadows, its stencil by method against the same oracle, its clears, the state and maps it leaves, and the far
// point light its directional form makes.
#include "ShadowLab.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/EngineLog.h"
#include "render/EffectParameter.h"
#include "scene/LitPass.h"
#include "script/Program.h"

namespace {

// The frame before the lights: the objects in depth, black.
const char* FLAT_TINT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
    "[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

const CVector LIGHT{0.0f, -3.0f, 0.0f};
constexpr float CUBE_Y = -1.0f; // the cube from y = -1.5 to -0.5: its shadow |x|, |z| <= 1
constexpr float RANGE = 30.0f;
constexpr int WHITE_TEXTURE = 8, HALF_TEXTURE = 9; // white; white on one half, black on the other
// added objects besides the cube: a second cube, a small cube, the lamps without a mesh
constexpr int CUBE_B = 1, SMALL = 2, LAMP = 3, LAMPS = 30;
constexpr float SMALL_HALF = 0.12f;
// effect slots: bumpwo BASIC, bumpwo of the direct and soft four-map families
constexpr int FX_BUMPWO_FOURTY = 82, FX_BUMPWO_FOURTY_SOFT = 97;

// Per element draw since the last Reset: the effect, the vertex buffer, whether the stencil test was on.
struct DrawLog {
	struct Entry {
		CVertexBuffer* effect;
		CVertexBuffer* vb;
		bool stencil;
		int texture2; // stage 1, where the projected spots' map goes
	};
	static inline std::vector<Entry> entries;
	static inline C3DAPIBASE* api = nullptr;
	static inline void(APIENTRY* elements)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static inline void(APIENTRY* range)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void Record() {
		if (api)
			entries.push_back({api->CurrentEffect, api->CurrentVertexBuffer, glIsEnabled(GL_STENCIL_TEST) != 0,
			                   api->StageTexture[1]});
	}
	static void APIENTRY Elements(GLenum m, GLsizei c, GLenum t, const GLvoid* i) {
		Record();
		elements(m, c, t, i);
	}
	static void APIENTRY Range(GLenum m, GLuint a, GLuint b, GLsizei c, GLenum t, const GLvoid* i) {
		Record();
		range(m, a, b, c, t, i);
	}
	static void Install(C3DAPIBASE* r) {
		api = r;
		entries.clear();
		if (elements) return;
		elements = GLTable.DrawElements;
		GLTable.DrawElements = Elements;
		range = GLTable.DrawRangeElements;
		GLTable.DrawRangeElements = Range;
	}
	static int Count(CVertexBuffer* vb) {
		int n = 0;
		for (const Entry& e : entries) n += e.vb == vb ? 1 : 0;
		return n;
	}
};

// Clears by the surface they hit: stencil clears of the frame, colour clears of the four-map set 9..12.
struct SurfaceClears {
	static inline int frameStencil = 0, maps = 0;
	static inline C3DAPIBASE* api = nullptr;
	static inline void(APIENTRY* next)(GLbitfield) = nullptr;
	static void APIENTRY Shim(GLbitfield mask) {
		GLint fbo = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &fbo);
		if (api && (GLuint)fbo == api->SecondaryFBO[LAB_FRAME_SURFACE] && (mask & GL_STENCIL_BUFFER_BIT))
			frameStencil++;
		for (int k = 9; k <= 12; k++)
			if (api && (GLuint)fbo == api->SecondaryFBO[k] && (mask & GL_COLOR_BUFFER_BIT)) maps++;
		next(mask);
	}
	static void Install(C3DAPIBASE* r) {
		api = r;
		Reset();
		if (next) return;
		next = GLTable.Clear;
		GLTable.Clear = Shim;
	}
	static void Reset() { frameStencil = maps = 0; }
};

// What the light script saw at each run.
struct ScriptSeen {
	int light, owner, quality, kind;
	CVector multi;
	bool basic; // the bumpwo slot held its BASIC effect
};
struct Script {
	static inline std::vector<ScriptSeen> runs;
	static inline ZEB* scene = nullptr;
	static int Run(Variable*) {
		ZEB* z = scene;
		runs.push_back({z->scriptLight[0], z->scriptLight[1], z->scriptLight[2], z->scriptLight[3], VECTOR_MULTI,
		                z->Effects[SLOT_CURRENT_BUMPWO] == z->Effects[FX_BUMPWO_BASIC]});
		return 0;
	}
};

// Whether the segment from p to light passes through the box lo..hi.
bool BoxHides(const CVector& p, const CVector& light, const CVector& lo, const CVector& hi) {
	const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
	const float a[3] = {p.x, p.y, p.z}, b[3] = {light.x, light.y, light.z};
	float t0 = 0.0f, t1 = 1.0f;
	for (int k = 0; k < 3; k++) {
		const float d = b[k] - a[k];
		if (std::fabs(d) < 1e-9f) {
			if (a[k] < l[k] || a[k] > h[k]) return false;
			continue;
		}
		float ta = (l[k] - a[k]) / d, tb = (h[k] - a[k]) / d;
		if (ta > tb) std::swap(ta, tb);
		t0 = std::max(t0, ta);
		t1 = std::min(t1, tb);
	}
	return t0 <= t1;
}

const CVector CUBE_LO{-0.5f, CUBE_Y - 0.5f, -0.5f}, CUBE_HI{0.5f, CUBE_Y + 0.5f, 0.5f};
// the second cube: its shadow from x = 1.2 to 4, clear of the first one's
const CVector B_CENTRE{1.5f, CUBE_Y, 0.0f};
const CVector B_LO = B_CENTRE - CVector{0.5f, 0.5f, 0.5f}, B_HI = B_CENTRE + CVector{0.5f, 0.5f, 0.5f};

CLightSlot PointSlot(const CVector& position, float range = RANGE) {
	CLightSlot L;
	L.position = position;
	L.color[0] = L.color[1] = L.color[2] = 1.0f;
	L.attenuation = 1.0f;
	L.range = range;
	L.shadows = 1;
	return L;
}

} // namespace

class DynamicLightLab : public ShadowLab {
protected:
	// the soft method's effect set holds the four-map and spot families; the volumes get edge buffers on top
	DynamicLightLab() : ShadowLab(3) {}

	CVertexBuffer tint;
	CVertexBuffer* floorLit = nullptr;
	CVertexBuffer* savedFloorVB = nullptr;
	unsigned char savedSwitch = 0;
	CObject3D* cube = nullptr;
	CObject3D* floor = nullptr;
	CMatrix cubeM, floorM;
	float savedLimit2 = 0.0f;
	static inline CObject3D* extra[LAMP + LAMPS] = {};

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		floor = s->WorldObjects[LAB_FLOOR];
		cubeM = cube->M;
		floorM = floor->M;
		savedLimit2 = s->ViewLimits[2];
		s->ViewLimits[2] = 1000.0f;
		cube->M.m[13] = CUBE_Y;
		cube->Radius = cube->CalculateRadius();
		cube->lights[0] = PointSlot(LIGHT - CVector{0.0f, CUBE_Y, 0.0f});
		floor->M.Id();
		floor->M.Translation(floor->Coo);
		floor->Radius = 6.0f;
		s->WorldShown[LAB_FLOOR] = 1;
		// the second cube, the small cube and the lamps are made once; a test shows those it needs
		if (!extra[CUBE_B]) {
			extra[CUBE_B] = MakeBox(B_LO, B_HI);
			extra[SMALL] =
			    MakeBox(CVector{-SMALL_HALF, -SMALL_HALF, -SMALL_HALF}, CVector{SMALL_HALF, SMALL_HALF, SMALL_HALF});
			for (int k = LAMP; k < LAMP + LAMPS; k++) extra[k] = new CObject3D;
		}
		for (int k = CUBE_B; k < LAMP + LAMPS; k++) {
			CObject3D* o = extra[k];
			o->M.Id();
			o->M.Translation(o->Coo);
			o->lights[0] = o->lights[1] = CLightSlot{};
			o->Flags = 0;
			o->HomeWorldObject = -1;
			o->visible = 1;
			s->AddedObjects[k] = o;
			s->AddedShown[k] = 0;
		}
		extra[CUBE_B]->Radius = extra[CUBE_B]->CalculateRadius();
		extra[SMALL]->Radius = extra[SMALL]->CalculateRadius();
		s->nAddedObjects = LAMP;
		if (!s->AddedVB[CUBE_B]) s->CreateVertexBufferAdded(CUBE_B);
		if (!s->AddedVB[SMALL]) s->CreateVertexBufferAdded(SMALL);
		s->AddedShown[LAB_CUBE] = 1;
		s->stencilCleared = 0;
		for (int& d : s->shadowMapDirtyFourty) d = 1;
		s->dynamicShadowMode = 0;
		s->dynamicShadowModeOverride = -1;
		s->onlyAddedObject = -1;
		s->dynamicLightsOn = 1;
		s->dynamicLightScript = nullptr;
		s->customMulti = 0;
		s->stencilShadows = 1;
		s->InitEdgesVertexBuffers(s);
		ASSERT_NE(s->AddedEdgeVB[LAB_CUBE], nullptr);
		ASSERT_NE(s->AddedEdgeVB[CUBE_B], nullptr);
		tint.API = r;
		ASSERT_EQ(tint.SetVertexProgram(FLAT_TINT), nullptr);
		ASSERT_TRUE(MakeTextures());
		// the floor in the plain layout of the added objects' buffers, white, texture 0
		std::vector<int> nT(floor->nFaces);
		std::vector<CRGBA> diffuse(floor->nVertices);
		for (int f = 0; f < floor->nFaces; f++) nT[f] = floor->Faces[f].nT, floor->Faces[f].nT = 0;
		for (int v = 0; v < floor->nVertices; v++) {
			diffuse[v] = floor->Vertices[v].Diffuse;
			floor->Vertices[v].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
		}
		floorLit = r->CreateMultiGroupFrom(floor, 0xA1008D);
		for (int f = 0; f < floor->nFaces; f++) floor->Faces[f].nT = nT[f];
		for (int v = 0; v < floor->nVertices; v++) floor->Vertices[v].Diffuse = diffuse[v];
		ASSERT_TRUE(floorLit);
		savedFloorVB = s->WorldEdgeVB[LAB_FLOOR];
		savedSwitch = s->WorldSwitch[LAB_FLOOR];
		s->WorldEdgeVB[LAB_FLOOR] = floorLit;
		s->WorldSwitch[LAB_FLOOR] = 0;
		Script::scene = s;
		Script::runs.clear();
		DrawLog::Install(r);
		SurfaceClears::Install(r);
	}

	void TearDown() override {
		DrawLog::api = nullptr;
		tint.Release();
		if (floorLit) {
			s->WorldEdgeVB[LAB_FLOOR] = savedFloorVB;
			s->WorldSwitch[LAB_FLOOR] = savedSwitch;
			floorLit->Release();
			delete floorLit;
			floorLit = nullptr;
		}
		if (cube) {
			r->FreeTexture(0);
			r->FreeTexture(BUMP_TEXTURE_OFFSET);
			r->FreeTexture(WHITE_TEXTURE);
			r->FreeTexture(HALF_TEXTURE);
			s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
			// the extra objects' slots are the lab scene's, which other suites fill with objects and buffers of their
			// own: the buffers made here go with the test, and the objects (kept for the next test) leave the slots
			for (int k : {CUBE_B, SMALL}) s->KillAddedVB(k);
			for (int k = CUBE_B; k < LAMP + LAMPS; k++) {
				s->AddedShown[k] = 0;
				s->AddedObjects[k] = nullptr;
			}
			s->nAddedObjects = 1;
			cube->M = cubeM;
			cube->Radius = -1.0f;
			cube->lights[0] = CLightSlot{};
			cube->Flags = 0;
			cube->inViewForLights = cube->SeenMark = 0;
			floor->M = floorM;
			floor->Radius = -1.0f;
			floor->visible = 1;
			floor->SeenMark = 0;
			s->AddedShown[LAB_CUBE] = 0;
			s->ViewLimits[2] = savedLimit2;
			s->dynamicShadowMode = 0;
			s->dynamicLightScript = nullptr;
			s->probeSurface = 0;
			s->probeEffect = nullptr;
			for (CVertexBuffer*& q : s->probeQuads) q = nullptr;
			s->ShadowAngle[0] = 135.0f;
			s->ShadowAngle[1] = 1.0f;
			r->NbLights = 1;
			litpass::RestoreBasicEffects(s);
			// the stand-alone shadowing leaves the four-map or one-map comparers current
			litpass::SetShadowMappingSlots(s, FX_SHADOWMAPPING1);
			s->ShadowMode = 3;
		}
		ShadowLab::TearDown();
	}

	bool MakeTextures() {
		constexpr int n = 8;
		std::vector<char> white(4 * n * n, (char)255);
		const char plain[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		std::vector<char> half(4 * n * n, (char)255);
		for (int y = 0; y < n; y++)
			for (int x = n / 2; x < n; x++)
				half[4 * (y * n + x)] = half[4 * (y * n + x) + 1] = half[4 * (y * n + x) + 2] = 0;
		return r->CreateTexture(HALF_TEXTURE, n, n, half.data(), n, n, 1) &&
		       r->CreateTexture(0, 2, 2, plain, 2, 2, 1) &&
		       r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1) &&
		       r->CreateTexture(WHITE_TEXTURE, n, n, white.data(), n, n, 1);
	}

	void DrawFlat(CObject3D* o, CVertexBuffer* vb) {
		tint.setMatrixViewProj("VIEWPROJ");
		tint.setMatrix("WORLD", o->M);
		tint.setVector4("TINT", CVector4{0.0f, 0.0f, 0.0f, 1.0f});
		r->LoadWorldMatrixId();
		r->SetEffect(&tint);
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
	}

	// The frame the lights go over: the floor and the shown cubes in depth, black; the frame's surface current.
	std::vector<unsigned char> DrawFrame() {
		BeginFrame();
		r->SetParams(9, 20);
		r->SetParams(1, 1);
		r->SetParams(1, 259);
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		DrawFlat(floor, floorLit);
		for (int k : {LAB_CUBE, CUBE_B, SMALL})
			if (k < s->nAddedObjects && s->AddedShown[k]) DrawFlat(s->AddedObjects[k], s->AddedVB[k]);
		r->States["J"] = LAB_FRAME;
		DrawLog::entries.clear();
		LabClears::Reset();
		SurfaceClears::Reset();
		return ReadFrame();
	}

	// Pixel (x, y) of the frame onto the floor's top (y = 0); false off the floor's middle (|x|, |z| < half).
	bool FloorPoint(int x, int y, CVector* p, float half) const {
		CMatrix vp;
		r->CalcViewProj(&vp);
		CVector ends[2];
		PixelRay(vp.Inverse4x4(), x, y, ends);
		const CVector d = ends[1] - ends[0];
		if (std::fabs(d.y) < 1e-6f) return false;
		const float t = -ends[0].y / d.y;
		if (t < 0.0f || t > 1.0f) return false;
		*p = ends[0] + d * t;
		return std::fabs(p->x) < half && std::fabs(p->z) < half;
	}

	// The box's image in the frame, widened by 2 px: its pixels are not floor pixels.
	void Image(const CVector& lo, const CVector& hi, float* x0, float* y0, float* x1, float* y1) const {
		*x0 = *y0 = 1e9f, *x1 = *y1 = -1e9f;
		for (int i = 0; i < 8; i++) {
			const CVector c{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
			float px, py;
			if (!Pixel(c, &px, &py)) continue;
			*x0 = std::min(*x0, px - 2), *x1 = std::max(*x1, px + 2);
			*y0 = std::min(*y0, py - 2), *y1 = std::max(*y1, py + 2);
		}
	}

	// Floor pixels (|x|, |z| < 2.5) clear of the cube's image and of the shadow's border by margin: 1 lit, 0 in
	// the cube's shadow, -1 not counted.
	std::vector<int> ShadowOracle(float margin) const {
		std::vector<int> cls((size_t)LAB_SIZE * LAB_SIZE, -1);
		float x0, y0, x1, y1;
		Image(CUBE_LO, CUBE_HI, &x0, &y0, &x1, &y1);
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (!FloorPoint(x, y, &p, 2.5f)) continue;
				if (x >= x0 && x <= x1 && y >= y0 && y <= y1) continue;
				const float edge = std::max(std::fabs(p.x), std::fabs(p.z)) - 1.0f;
				if (std::fabs(edge) < margin) continue;
				cls[(size_t)y * LAB_SIZE + x] = BoxHides(p, LIGHT, CUBE_LO, CUBE_HI) ? 0 : 1;
			}
		return cls;
	}

	// Floor pixels where the box shadows the floor from the light (away from the boxes' images) that the light
	// reaches unshadowed, and how many of them mask has lit.
	void InShadowOf(const std::vector<int>& mask, const std::vector<int>& reach, const CVector& lo, const CVector& hi,
	                int* inside, int* lit) const {
		*inside = *lit = 0;
		float x0, y0, x1, y1;
		Image(lo, hi, &x0, &y0, &x1, &y1);
		float c0, d0, c1, d1;
		Image(CUBE_LO, CUBE_HI, &c0, &d0, &c1, &d1);
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (!FloorPoint(x, y, &p, 3.9f)) continue;
				if ((x >= x0 && x <= x1 && y >= y0 && y <= y1) || (x >= c0 && x <= c1 && y >= d0 && y <= d1)) continue;
				if (!reach[(size_t)y * LAB_SIZE + x]) continue;
				// well inside: the shadow shrunk by 0.15 on every side still hides the point
				bool hidden = true;
				for (float dx : {-0.15f, 0.15f})
					for (float dz : {-0.15f, 0.15f})
						hidden = hidden && BoxHides(p + CVector{dx, 0.0f, dz}, LIGHT, lo, hi);
				if (!hidden) continue;
				(*inside)++;
				*lit += mask[(size_t)y * LAB_SIZE + x];
			}
	}

	// One of the map casters and map comparers.
	bool MapEffect(const CVertexBuffer* e) const {
		for (int k = SLOT_CURRENT_SHADOWMAPPING; k <= FX_SHADOWZBUFFER_TREE; k++)
			if (e == s->Effects[k]) return true;
		return false;
	}

	// The effect of the floor's lit draws (not the frame's tint nor a map caster), and how many there were.
	CVertexBuffer* FloorEffect(int* draws) const {
		CVertexBuffer* e = nullptr;
		*draws = 0;
		for (const DrawLog::Entry& d : DrawLog::entries)
			if (d.vb == floorLit && d.effect && d.effect != &tint && !MapEffect(d.effect)) {
				e = d.effect;
				(*draws)++;
			}
		return e;
	}

	// A lamp without a mesh at world position p, its first slot a light at its centre.
	CObject3D* Lamp(int k, const CVector& p, float range = RANGE) {
		CObject3D* o = s->AddedObjects[k];
		o->M.Id();
		o->M.Translation(p);
		o->lights[0] = PointSlot(CVector{}, range);
		s->nAddedObjects = std::max(s->nAddedObjects, k + 1);
		return o;
	}

	void Method(int mode, float margin, CVertexBuffer* family, int inShadow);

	// Floor pixels (|x|, |z| < 3.5) clear of the box lo..hi's image: 0 inside the shadow minX < x < maxX,
	// minZ < z < maxZ by more than margin, 1 outside it by more than margin, -1 not counted.
	std::vector<int> RectOracle(float minX, float maxX, float minZ, float maxZ, float margin, const CVector& lo,
	                            const CVector& hi) const {
		std::vector<int> cls((size_t)LAB_SIZE * LAB_SIZE, -1);
		float x0, y0, x1, y1;
		Image(lo, hi, &x0, &y0, &x1, &y1);
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (!FloorPoint(x, y, &p, 3.5f)) continue;
				if (x >= x0 && x <= x1 && y >= y0 && y <= y1) continue;
				auto within = [&](float m) {
					return p.x > minX - m && p.x < maxX + m && p.z > minZ - m && p.z < maxZ + m;
				};
				if (within(-margin))
					cls[(size_t)y * LAB_SIZE + x] = 0;
				else if (!within(margin))
					cls[(size_t)y * LAB_SIZE + x] = 1;
			}
		return cls;
	}

	// The oracle's shadowed (0) and lit (1) pixels, and the share of them all whose stencil agrees (marked:
	// non-zero).
	static void Score(const std::vector<int>& oracle, const std::vector<unsigned char>& st, int* in, int* out,
	                  double* share) {
		int right = 0, counted = 0;
		*in = *out = 0;
		for (size_t i = 0; i < oracle.size(); i++) {
			if (oracle[i] < 0) continue;
			counted++;
			(oracle[i] == 0 ? *in : *out) += 1;
			right += (st[i] != 0) == (oracle[i] == 0) ? 1 : 0;
		}
		*share = counted ? (double)right / counted : 0.0;
	}

	bool SlotsAre(int plainSlot) const {
		return s->Effects[SLOT_CURRENT_SHADOWMAPPING] == s->Effects[plainSlot] &&
		       s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] == s->Effects[plainSlot + 5] &&
		       s->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE] == s->Effects[plainSlot + 10];
	}
};

namespace {

struct MethodMasks {
	static inline std::vector<int> masks[4], reach[4];
};

// 1.5 px of the frame clear of the shadow's border (its 2 units span some 35 px); the map methods three texels
// of a 135-degree map 3 from the floor; the soft one 4 px of penumbra more
constexpr float HARD_MARGIN = 1.5f * 2.0f / 35.0f;
constexpr float MAP_MARGIN = 3.0f * 6.0f * 2.4142136f / 128.0f / 2.0f * 2.0f;
constexpr float SOFT_MARGIN = MAP_MARGIN + 4.0f * 2.0f / 35.0f;

} // namespace

// Which slots become lights: A's first slot in view; B's first slot always on behind the camera and its second in
// view; C's second slot behind the camera (not made). The script sees each light with its owner, quality and
// kind; the light records past the scene's are dropped after; switched off or without a light slot nothing is
// drawn.
TEST_F(DynamicLightLab, TheSlotsThatBecomeLightsAndWhatTheScriptSees) {
	Fonction script;
	script.hostKind = 1;
	script.hostIntFunction = Script::Run;
	s->dynamicLightScript = &script;
	cube->lights[0].attenuation = -1.0f;
	const CVector behind{0.0f, -12.0f, -30.0f}; // behind the eye, which looks along +z and down
	CObject3D* A = Lamp(LAMP, CVector{1.0f, -3.0f, 0.0f}, 4.0f);
	CObject3D* B = Lamp(LAMP + 1, behind, 1.0f);
	B->lights[0].flags = 8 | 2;                                 // always on, quality 2
	B->lights[1] = PointSlot(CVector{0.0f, 9.0f, 30.0f}, 4.0f); // at (0, -3, 0)
	B->lights[1].flags = 1;
	CObject3D* C = Lamp(LAMP + 2, behind, 1.0f);
	C->lights[1] = C->lights[0];
	C->lights[0] = CLightSlot{};
	A->lights[0].detached = 1;
	A->Flags = 8;
	s->AddedShown[LAMP] = s->AddedShown[LAMP + 1] = s->AddedShown[LAMP + 2] = 1;
	const int N0 = r->NbLights;
	DrawFrame();
	s->DrawDynamicLighting(false);
	EXPECT_EQ(DRAWDYNAMICLIGHTS_NB, 3);
	EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, 0);
	EXPECT_EQ(r->NbLights, N0);
	EXPECT_EQ(r->dynamicLightPass, 0);
	EXPECT_EQ(s->drawingDynamicLights, 0);
	ASSERT_EQ(Script::runs.size(), 3u);
	// in creation order: A's first slot (detached from an object of flag 8), B's first, B's second
	const int expected[3][4] = {{N0, -666, 0, 2}, {N0 + 1, LAMP + 1, 2, 2}, {N0 + 2, LAMP + 1, 1, 2}};
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(Script::runs[k].light, expected[k][0]) << k;
		EXPECT_EQ(Script::runs[k].owner, expected[k][1]) << k;
		EXPECT_EQ(Script::runs[k].quality, expected[k][2]) << k;
		EXPECT_EQ(Script::runs[k].kind, expected[k][3]) << k;
	}
	EXPECT_NEAR(r->Lights[N0 + 2].position.y, -3.0f, 1e-4f) << "the slot placed by its object's matrix";
	EXPECT_GT(DrawLog::Count(floorLit), 0);

	// switched off, or no slot of positive attenuation: nothing drawn, the script not run, the count unchanged
	for (int off : {0, 1}) {
		Script::runs.clear();
		s->dynamicLightsOn = off ? 0 : 1;
		if (!off)
			for (CObject3D* o : {A, B, C}) o->lights[0].attenuation = o->lights[1].attenuation = 0.0f;
		DrawFrame();
		const unsigned draws = Draws();
		s->DrawDynamicLighting(true);
		EXPECT_EQ(Draws(), draws) << off;
		EXPECT_TRUE(Script::runs.empty()) << off;
		EXPECT_EQ(r->NbLights, N0) << off;
		EXPECT_EQ(DRAWDYNAMICLIGHTS_NB, 0) << off;
	}
}

// The slot kinds by where they light the floor: a lamp 3 above the floor turned 90 degrees about z, so that its
// y axis lies along x. A point light (either slot) lights both sides; a spot along +y the side of the object's
// +y, along -y the other; the projected spots likewise. Drawn with shadows in the direct method (the spot's map
// cuts its light), the lamp casting nothing.
TEST_F(DynamicLightLab, EachSlotKindLightsItsSideOfTheFloor) {
	Fonction script;
	script.hostKind = 1;
	script.hostIntFunction = Script::Run;
	s->dynamicLightScript = &script;
	cube->lights[0].attenuation = -1.0f;
	CObject3D* lamp = Lamp(LAMP, LIGHT);
	lamp->M.Id();
	lamp->M.RotationDegre(0.0f, 0.0f, 90.0f);
	lamp->M.Translation(LIGHT);
	lamp->spotMaps[0] = lamp->spotMaps[1] = WHITE_TEXTURE;
	s->AddedShown[LAMP] = 1;
	const float plusY = lamp->M.m[4]; // the x of the object's y row
	ASSERT_NEAR(std::fabs(plusY), 1.0f, 1e-4f);
	s->dynamicShadowMode = 2;
	struct Row {
		int slot, spot, kind;
		int side; // 0 both, 1 the +y side, -1 the other
	};
	const Row rows[] = {{0, 0, 2, 0}, {1, 0, 2, 0}, {0, 5, 3, 1}, {0, -5, 3, -1}, {0, 666, 4, 1}, {0, -666, 4, -1}};
	// where the lit effects reach the floor at all: a point light drawn with the same effects and no shadow
	lamp->lights[0] = PointSlot(CVector{});
	const std::vector<unsigned char> dark = DrawFrame();
	s->dynamicLightScript = nullptr;
	s->DrawDynamicLighting(false);
	const std::vector<int> reach = LitMask(dark, ReadFrame());
	s->dynamicLightScript = &script;
	for (const Row& row : rows) {
		lamp->lights[0] = lamp->lights[1] = CLightSlot{};
		lamp->lights[row.slot] = PointSlot(CVector{});
		lamp->lights[row.slot].spot = row.spot;
		lamp->lights[row.slot].spotRadius = 1.0f;
		Script::runs.clear();
		const std::vector<unsigned char> before = DrawFrame();
		s->DrawDynamicLighting(true);
		const std::vector<int> mask = LitMask(before, ReadFrame());
		ASSERT_EQ(Script::runs.size(), 1u) << row.spot;
		EXPECT_EQ(Script::runs[0].kind, row.kind) << row.spot;
		EXPECT_EQ(Script::runs[0].owner, LAMP);
		// floor points 1.5 to 3.5 to either side along x (beyond the spot's 67.5-degree cut at 3 / tan 67.5)
		int plus = 0, plusLit = 0, minus = 0, minusLit = 0;
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (!FloorPoint(x, y, &p, 3.5f) || std::fabs(p.z) > 1.0f) continue;
				const float along = p.x * (plusY > 0.0f ? 1.0f : -1.0f);
				const size_t i = (size_t)y * LAB_SIZE + x;
				if (!reach[i]) continue;
				const int lit = mask[i];
				if (along > 1.5f) plus++, plusLit += lit;
				if (along < -1.5f) minus++, minusLit += lit;
			}
		ASSERT_GT(plus, 300);
		ASSERT_GT(minus, 300);
		const bool plusExpected = row.side >= 0, minusExpected = row.side <= 0;
		EXPECT_EQ(plusLit > plus * 9 / 10, plusExpected)
		    << "spot " << row.spot << " slot " << row.slot << ": " << plusLit << " of " << plus << ", " << minusLit
		    << " of " << minus;
		EXPECT_EQ(minusLit > minus * 9 / 10, minusExpected) << "spot " << row.spot << " slot " << row.slot;
		EXPECT_EQ(plusLit == 0, !plusExpected) << "spot " << row.spot;
		EXPECT_EQ(minusLit == 0, !minusExpected) << "spot " << row.spot;
	}
}

// One case per dynamic shadow method: the cube's own light, the cube's shadow against the ray-cast oracle, the
// shadow counted, the floor lit once with the method's family.
void DynamicLightLab::Method(int mode, float margin, CVertexBuffer* family, int inShadow) {
	s->dynamicShadowMode = mode;
	const std::vector<unsigned char> unlit = DrawFrame();
	s->DrawDynamicLighting(false);
	const std::vector<int> reach = LitMask(unlit, ReadFrame());
	const std::vector<unsigned char> before = DrawFrame();
	s->DrawDynamicLighting(true);
	const std::vector<unsigned char> after = ReadFrame();
	EXPECT_EQ(DRAWDYNAMICLIGHTS_NB, 1);
	EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, 1);
	const std::vector<int> mask = LitMask(before, after);
	std::vector<int> oracle = ShadowOracle(margin);
	int shadowed = 0;
	for (size_t i = 0; i < oracle.size(); i++) {
		if (!reach[i]) oracle[i] = -1;
		shadowed += oracle[i] == 0 ? 1 : 0;
	}
	int counted = 0;
	const double agreement = Agreement(oracle, mask, &counted);
	EXPECT_GT(counted, 2000);
	EXPECT_GT(shadowed, inShadow) << "the shadow square is in reach";
	EXPECT_GE(agreement, 0.95) << "method " << mode << " over " << counted;
	// and the shadow on its own: its pixels are a small part of those counted
	int dark = 0;
	for (size_t i = 0; i < oracle.size(); i++) dark += oracle[i] == 0 && mask[i] == 0 ? 1 : 0;
	EXPECT_GE(dark, shadowed * 95 / 100) << "method " << mode << ": the shadow left unlit";
	MethodMasks::masks[mode] = mask;
	MethodMasks::reach[mode] = reach;
	int draws = 0;
	EXPECT_EQ(FloorEffect(&draws), family) << "method " << mode;
	EXPECT_EQ(draws, 1);
}

TEST_F(DynamicLightLab, Method0VolumesLeaveTheOracleShadowUnlit) {
	Method(0, HARD_MARGIN, s->Effects[FX_BUMPWO_BASIC], 300);
	EXPECT_GE(DrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), 1) << "the cube's volume";
}

// The map renders give the stencil marking's comparers their references by the scene's own shadow method, not
// the dynamic one: the marking needs a scene of method 1 (the lab's effect set, built for method 3, holds its
// effects).
TEST_F(DynamicLightLab, Method1FourMapsMarkTheStencil) {
	s->ShadowMode = 1;
	Method(1, MAP_MARGIN, s->Effects[FX_BUMPWO_BASIC], 100);
	s->ShadowMode = 3;
}

TEST_F(DynamicLightLab, Method2FourMapsInTheLitEffects) {
	Method(2, MAP_MARGIN, s->Effects[FX_BUMPWO_FOURTY], 100);
	EXPECT_EQ(s->Effects[SLOT_CURRENT_BUMPWO], s->Effects[FX_BUMPWO_BASIC]) << "BASIC after the direct method";
}

TEST_F(DynamicLightLab, Method3SoftFourMapsInTheLitEffects) {
	Method(3, SOFT_MARGIN, s->Effects[FX_BUMPWO_FOURTY_SOFT], 10);
	EXPECT_EQ(s->Effects[SLOT_CURRENT_BUMPWO], s->Effects[FX_BUMPWO_FOURTY_SOFT]) << "the soft family stays";
}

// The methods' shadows are one shadow: pairwise intersection over union of the unlit pixels the light reaches.
// A method whose own test has not run before this one is run here first.
TEST_F(DynamicLightLab, TheMethodsAgree) {
	for (int m = 0; m < 4; m++) {
		if (!MethodMasks::masks[m].empty()) continue;
		SCOPED_TRACE("method " + std::to_string(m) + " run here");
		const float margins[4] = {HARD_MARGIN, MAP_MARGIN, MAP_MARGIN, SOFT_MARGIN};
		const int families[4] = {FX_BUMPWO_BASIC, FX_BUMPWO_BASIC, FX_BUMPWO_FOURTY, FX_BUMPWO_FOURTY_SOFT};
		const int inShadow[4] = {300, 100, 100, 10};
		if (m == 1) s->ShadowMode = 1;
		Method(m, margins[m], s->Effects[families[m]], inShadow[m]);
		s->ShadowMode = 3;
		litpass::RestoreBasicEffects(s);
	}
	std::vector<int> oracle = ShadowOracle(SOFT_MARGIN);
	for (int m = 0; m < 4; m++) {
		ASSERT_FALSE(MethodMasks::reach[m].empty()) << "run the methods first";
		for (size_t i = 0; i < oracle.size(); i++)
			if (!MethodMasks::reach[m][i]) oracle[i] = -1;
	}
	for (int a : {0, 1, 2, 3})
		for (int b : {0, 1, 2, 3}) {
			if (b <= a) continue;
			ASSERT_FALSE(MethodMasks::masks[a].empty() || MethodMasks::masks[b].empty()) << "run the methods first";
			EXPECT_GE(ShadowIoU(oracle, MethodMasks::masks[a], MethodMasks::masks[b]), 0.9) << a << " " << b;
		}
}

namespace {

// The map directions as the maps look (normalised), and the one straight along -y none of them covers.
CVector Unit(CVector v) {
	v.Normalise();
	return v;
}

// Texels of a map surface nearer than its white clear.
int MapTexels(C3DAPIBASE* r, int surface) {
	GLint previous = 0;
	glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
	auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
	bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[surface]);
	const std::vector<unsigned char> px = ReadRGBA(LAB_SIZE, LAB_SIZE);
	bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
	int n = 0;
	for (size_t i = 0; i < px.size(); i += 4) n += px[i] < 250 || px[i + 1] < 250 || px[i + 2] < 250 ? 1 : 0;
	return n;
}

} // namespace

// A small cube 2 from the light along each map direction is in that direction's map. Around -y, between the three
// upper maps, the caster test admits a sphere as far as each map's frustum reaches (67.5 degrees off its axis in
// view-space x/z and y/z), so a cube straight along -y is in all three upper maps, at their top edges, and one 15
// or 30 degrees off it towards D2 is in D2's map; none of them is in the downward one.
TEST_F(DynamicLightLab, EveryMapDirectionAndTheConeAroundMinusYCastIntoTheMaps) {
	cube->lights[0].attenuation = -1.0f;
	CObject3D* small = s->AddedObjects[SMALL];
	s->AddedShown[SMALL] = 1;
	s->nAddedObjects = SMALL + 1;
	s->dynamicShadowMode = 2;
	auto off = [](float degrees) {
		const float a = degrees / 57.2957795f;
		return CVector{std::sin(a), -std::cos(a), 0.0f};
	};
	struct Row {
		const char* name;
		CVector direction;
		unsigned holds, empty; // maps (bit k: map k) that must hold the cube, and that must not
	};
	const Row rows[] = {
	    {"D0", Unit(CVector{-1.0f / 6.0f, -1.0f / 8.0f, 0.28867513f}), 1u, 0u},
	    {"D1", Unit(CVector{-1.0f / 6.0f, -1.0f / 8.0f, -0.28867513f}), 2u, 0u},
	    {"D2", Unit(CVector{1.0f / 3.0f, -1.0f / 8.0f, 0.0f}), 4u, 0u},
	    {"D3", CVector{0.0f, 1.0f, 0.0f}, 8u, 0u},
	    {"-y", CVector{0.0f, -1.0f, 0.0f}, 7u, 8u},
	    {"15 degrees off -y towards D2", off(15.0f), 4u, 8u},
	    {"30 degrees off -y towards D2", off(30.0f), 4u, 8u},
	};
	for (const Row& row : rows) {
		const CVector at = LIGHT + row.direction * 2.0f;
		small->M.Id();
		small->M.Translation(at);
		small->Coo = at;
		small->lights[0] = PointSlot(row.direction * -2.0f);
		DrawFrame();
		s->DrawDynamicLighting(true);
		int texels[4];
		for (int k = 0; k < 4; k++) texels[k] = MapTexels(r, 9 + k);
		for (int k = 0; k < 4; k++) {
			if (row.holds & (1u << k)) {
				EXPECT_GT(texels[k], 10) << row.name << " map " << k;
			}
			if (row.empty & (1u << k)) {
				EXPECT_EQ(texels[k], 0) << row.name << " map " << k;
			}
		}
		EXPECT_EQ(s->ShadowAngle[0], 135.0f) << row.name;
	}
}

// The owner is the only caster: the cube's light drawn with shadows in the volume method leaves the cube's
// shadow and not the second cube's, whose volume is not drawn; a slot detached from an object of flag 8 draws
// without shadows, the stencil cleared once; a light beyond the scene's shadow distance from the camera too.
TEST_F(DynamicLightLab, OnlyTheOwnerCastsAndTheUnshadowedCases) {
	s->nAddedObjects = CUBE_B + 1;
	s->AddedShown[CUBE_B] = 1;
	extra[CUBE_B]->lights[0] = PointSlot(CVector{}, 0.0f); // casts volumes, carries no light
	extra[CUBE_B]->lights[0].attenuation = -1.0f;
	s->dynamicShadowMode = 0;
	struct Row {
		const char* name;
		bool detachedHidden;
		float shadowDistance;
		bool ownShadow;
	};
	const Row rows[] = {{"owned", false, 1000.0f, true},
	                    {"detached, flag 8", true, 1000.0f, false},
	                    {"beyond the shadow distance", false, 5.0f, false}};
	for (const Row& row : rows) {
		cube->lights[0].detached = row.detachedHidden ? 1 : 0;
		cube->Flags = row.detachedHidden ? 8 : 0;
		s->ViewLimits[2] = row.shadowDistance;
		const std::vector<unsigned char> unlit = DrawFrame();
		s->DrawDynamicLighting(false);
		const std::vector<int> reach = LitMask(unlit, ReadFrame());
		const std::vector<unsigned char> before = DrawFrame();
		s->DrawDynamicLighting(true);
		const std::vector<int> mask = LitMask(before, ReadFrame());
		int inA, litA, inB, litB;
		InShadowOf(mask, reach, CUBE_LO, CUBE_HI, &inA, &litA);
		InShadowOf(mask, reach, B_LO, B_HI, &inB, &litB);
		ASSERT_GT(inA, 200) << row.name;
		ASSERT_GT(inB, 100) << row.name;
		EXPECT_GE(litB, inB * 95 / 100) << row.name << ": the second cube casts nothing";
		EXPECT_EQ(DrawLog::Count(s->AddedEdgeVB[CUBE_B]), 0) << row.name;
		if (row.ownShadow) {
			EXPECT_LE(litA, inA / 50) << row.name;
			EXPECT_GE(DrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), 1);
			EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, 1);
		} else {
			EXPECT_GE(litA, inA * 95 / 100) << row.name;
			EXPECT_EQ(DrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), 0) << row.name;
			EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, 0) << row.name;
			EXPECT_EQ(SurfaceClears::frameStencil, 1) << row.name << ": the volume method's lazy clear";
		}
		EXPECT_EQ(s->onlyAddedObject, -1) << row.name;
	}
}

// The depth scale of the maps during the pass, the scene's own when it has one, and put back after; BASIC made
// current before every light; after a soft light its family stays, after a direct one BASIC is back.
TEST_F(DynamicLightLab, TheDepthScaleAndTheFamiliesAroundEachLight) {
	Fonction script;
	script.hostKind = 1;
	script.hostIntFunction = Script::Run;
	s->dynamicLightScript = &script;
	cube->lights[1] = cube->lights[0];
	cube->lights[1].position.x += 0.01f;
	const CVector outside = VECTOR_MULTI;
	struct Row {
		int custom, mode;
		float x, z;
		int after;
	};
	const Row rows[] = {{0, 3, 0.00125f, 0.00025f, FX_BUMPWO_FOURTY_SOFT},
	                    {1, 3, 0.0031f, 0.0007f, FX_BUMPWO_FOURTY_SOFT},
	                    {0, 2, 0.00125f, 0.00025f, FX_BUMPWO_BASIC}};
	for (const Row& row : rows) {
		Script::runs.clear();
		s->customMulti = (unsigned char)row.custom;
		s->customMultiVector = CVector{row.x, 77.0f, row.z};
		s->dynamicShadowMode = row.mode;
		DrawFrame();
		s->DrawDynamicLighting(true);
		ASSERT_EQ(Script::runs.size(), 2u);
		for (const ScriptSeen& seen : Script::runs) {
			EXPECT_FLOAT_EQ(seen.multi.x, row.x) << row.custom;
			EXPECT_FLOAT_EQ(seen.multi.y, outside.y) << "y kept";
			EXPECT_FLOAT_EQ(seen.multi.z, row.z) << row.custom;
			EXPECT_TRUE(seen.basic) << "BASIC before each light, mode " << row.mode;
		}
		EXPECT_EQ(VECTOR_MULTI.x, outside.x);
		EXPECT_EQ(VECTOR_MULTI.z, outside.z);
		EXPECT_EQ(s->Effects[SLOT_CURRENT_BUMPWO], s->Effects[row.after]) << "mode " << row.mode;
	}
	s->customMulti = 0;
}

// One stencil clear per shadowed light in the stencil methods (two lights: two clears), and the four map
// surfaces marked dirty on every call: maps known clear are cleared again by the next call's lights.
TEST_F(DynamicLightLab, LazyStencilClearsAndTheMapsMarkedDirty) {
	cube->lights[1] = cube->lights[0];
	cube->lights[1].position.x += 0.01f;
	for (int mode : {0, 1}) {
		s->dynamicShadowMode = mode;
		DrawFrame();
		s->DrawDynamicLighting(true);
		EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, 2) << mode;
		EXPECT_EQ(SurfaceClears::frameStencil, 2) << mode;
	}
	// no light at all: the flags are set all the same
	for (int& d : s->shadowMapDirtyFourty) d = 0;
	cube->lights[0].attenuation = cube->lights[1].attenuation = -1.0f;
	s->DrawDynamicLighting(true);
	for (int k = 0; k < 4; k++) EXPECT_EQ(s->shadowMapDirtyFourty[k], 1) << k;
	// one light in the direct method with every map known clear: each of the four maps is cleared
	cube->lights[0].attenuation = 1.0f;
	s->dynamicShadowMode = 2;
	DrawFrame();
	for (int& d : s->shadowMapDirtyFourty) d = 0;
	SurfaceClears::Reset();
	s->DrawDynamicLighting(true);
	EXPECT_EQ(SurfaceClears::maps, 4);
}

// 1,000 lights of the scene's own and 30 lamps with always-on first slots of small range: lights are made in
// records 1,000 to 1,022, earliest lamps first, record 1,023 stays as it was for the passes' day light, one log
// line tells of the others, and the count is 1,000 again after.
TEST_F(DynamicLightLab, LightsStopBeforeTheLastRecord) {
	constexpr int N0 = 1000;
	cube->lights[0].attenuation = -1.0f;
	for (int k = 0; k < LAMPS; k++) {
		CObject3D* o = Lamp(LAMP + k, CVector{-2.0f + 0.1f * k, -0.5f, 2.0f}, 0.5f);
		o->lights[0].flags = 8;
		o->lights[0].shadows = 0;
	}
	const CLightRecord last = r->Lights[MAX_LIGHTS - 1];
	r->Lights[MAX_LIGHTS - 1].position = CVector{123.0f, 456.0f, 789.0f};
	r->NbLights = N0;
	char folder[] = "/tmp/dynamic_lights_log_XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	char here[4096];
	ASSERT_NE(getcwd(here, sizeof here), nullptr);
	ASSERT_EQ(chdir(folder), 0);
	const unsigned char saved = LOGING;
	LOGING = 1;
	EngineLogFirst = true;
	DrawFrame();
	s->DrawDynamicLighting(false);
	LOGING = saved;
	int lines = 0;
	if (FILE* f = fopen("engine_log.txt", "r")) {
		char line[1024];
		while (fgets(line, sizeof line, f)) lines++;
		fclose(f);
	}
	std::remove("engine_log.txt");
	ASSERT_EQ(chdir(here), 0);
	rmdir(folder);
	EXPECT_EQ(DRAWDYNAMICLIGHTS_NB, 23);
	EXPECT_EQ(r->NbLights, N0);
	EXPECT_EQ(lines, 1);
	for (int k = 0; k < 23; k++)
		EXPECT_NEAR(r->Lights[N0 + k].position.x, -2.0f + 0.1f * k, 1e-4f) << "the earliest lamps, in order";
	EXPECT_EQ(r->Lights[MAX_LIGHTS - 1].position.x, 123.0f);
	r->Lights[MAX_LIGHTS - 1] = last;
}

// The stencil method with no caster in any map draws without the stencil test; the direct method with a probe
// surface copies the four maps through the probe quads, binds that surface, and puts the maps' angle back.
TEST_F(DynamicLightLab, NoCasterAndTheProbeCopy) {
	cube->lights[0].attenuation = -1.0f;
	CObject3D* lamp = Lamp(LAMP, LIGHT);
	s->AddedShown[LAMP] = 1;
	s->dynamicShadowMode = 1;
	DrawFrame();
	s->DrawDynamicLighting(true);
	int lit = 0, stencilOn = 0;
	for (const DrawLog::Entry& e : DrawLog::entries)
		if (e.vb == floorLit && e.effect && e.effect != &tint && !MapEffect(e.effect))
			lit++, stencilOn += e.stencil ? 1 : 0;
	EXPECT_EQ(lit, 1);
	EXPECT_EQ(stencilOn, 0) << "nothing cast a shadow";
	EXPECT_EQ(DRAWDYNAMICLIGHTSSHADOWS_NB, 0);

	s->dynamicShadowMode = 2;
	s->probeSurface = SURFACE_CODE + 5;
	s->probeEffect = &tint;
	for (CVertexBuffer*& q : s->probeQuads) q = floorLit; // one element draw each
	lamp->lights[0].attenuation = -1.0f;
	cube->lights[0].attenuation = 1.0f; // the cube's own light, with its shadow
	DrawFrame();
	s->DrawDynamicLighting(true);
	int copies = 0;
	for (const DrawLog::Entry& e : DrawLog::entries) copies += e.effect == &tint && e.vb == floorLit ? 1 : 0;
	// the element draws of one quad drawn with that effect
	DrawLog::entries.clear();
	DrawFlat(floor, floorLit);
	const int one = (int)DrawLog::entries.size();
	ASSERT_GE(one, 1);
	EXPECT_EQ(copies, 4 * one);
	EXPECT_EQ(s->ShadowAngle[0], 135.0f);
	EXPECT_EQ(s->ShadowAngle[1], 1.0f);
}

// A projected spot casts its slot's own map: a lamp 3 above the floor looking down with a map white on one half
// lights one half-plane of the floor through the origin and not the other; the quick lights of a mirrored
// world bind the slot's map too, for either slot.
TEST_F(DynamicLightLab, AProjectedSpotCastsItsSlotsMap) {
	cube->lights[0].attenuation = -1.0f;
	CObject3D* lamp = Lamp(LAMP, LIGHT);
	lamp->lights[0].spot = 666; // along the lamp's +y: down
	lamp->lights[0].spotRadius = 1.0f;
	lamp->spotMaps[0] = WHITE_TEXTURE;
	const std::vector<unsigned char> dark = DrawFrame();
	s->DrawDynamicLighting(false);
	const std::vector<int> reach = LitMask(dark, ReadFrame());
	lamp->spotMaps[0] = HALF_TEXTURE;
	const std::vector<unsigned char> before = DrawFrame();
	s->DrawDynamicLighting(false);
	const std::vector<int> mask = LitMask(before, ReadFrame());
	int floorDraws = 0, halfBound = 0;
	for (const DrawLog::Entry& e : DrawLog::entries)
		if (e.vb == floorLit && e.effect && e.effect != &tint) floorDraws++, halfBound += e.texture2 == HALF_TEXTURE;
	EXPECT_EQ(floorDraws, 1);
	EXPECT_EQ(halfBound, 1);
	// the four half-planes 0.3 off the origin: +x, -x, +z, -z
	int in[4] = {}, lit[4] = {};
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			CVector p;
			const size_t i = (size_t)y * LAB_SIZE + x;
			if (!reach[i] || !FloorPoint(x, y, &p, 2.5f)) continue;
			const bool side[4] = {p.x > 0.3f, p.x<-0.3f, p.z> 0.3f, p.z < -0.3f};
			for (int k = 0; k < 4; k++)
				if (side[k]) in[k]++, lit[k] += mask[i];
		}
	int halves = 0;
	for (int k = 0; k < 4; k++) {
		ASSERT_GT(in[k], 200) << k;
		const int other = k ^ 1;
		if (lit[k] >= in[k] * 9 / 10 && lit[other] <= in[other] / 10) halves++;
	}
	EXPECT_EQ(halves, 1) << lit[0] << "/" << in[0] << " " << lit[1] << "/" << in[1] << " " << lit[2] << "/" << in[2]
	                     << " " << lit[3] << "/" << in[3];

	// the quick lights: the lamp beside the eye in a marked zone, its light where it was, each slot's map on the
	// floor's draws
	const CVector nearEye{0.0f, -8.0f, -3.0f}; // within a thirtieth of the focal distance of the eye
	lamp->M.Translation(nearEye);
	lamp->lights[0].position = LIGHT - nearEye;
	lamp->HomeWorldObject = LAB_FLOOR;
	floor->SeenMark = 1;
	lamp->spotMaps[1] = WHITE_TEXTURE;
	for (int slot : {0, 1}) {
		lamp->lights[slot] = lamp->lights[0];
		if (slot == 1) lamp->lights[0] = CLightSlot{};
		lamp->inViewForLights = 1;
		DrawFrame();
		s->DrawQuickDynamicLighting(0, 0, 0.0f, 0.0f);
		int draws = 0, bound = 0;
		for (const DrawLog::Entry& e : DrawLog::entries)
			if (e.vb == floorLit && e.effect && e.effect != &tint) draws++, bound += e.texture2 == lamp->spotMaps[slot];
		EXPECT_EQ(draws, 1) << slot;
		EXPECT_EQ(bound, 1) << slot;
	}
}

// [SECTION] The stand-alone shadowing

namespace {

constexpr int STANDALONE_LIGHT = 2; // the render light the stand-alone tests place

// An effect that declares the per-light variables, to read back what a light sends.
const char* LIGHT_VARIABLES =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nVECTOR Light;\nVECTOR Color;\n"
    "VECTOR Attenuation;\nVECTOR Range;\nPSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n"
    "\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n[RENDER_STATE]\nCULL NONE\n[END]\n";

// The pass mode render parameter 9 last selected (20 normal drawing, 21 the stencil test).
int PassMode(C3DAPIBASE* r) {
	return r->States.getState("h");
}

// The frame's stencil filled with v, as an earlier pass may leave it (not counted as a clear).
void FillStencil(C3DAPIBASE* r, int v) {
	GLint previous = 0;
	glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
	auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
	bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[LAB_FRAME_SURFACE]);
	GLint mask = 0;
	glGetIntegerv(GL_STENCIL_WRITEMASK, &mask);
	glStencilMask(~0u);
	glClearStencil(v);
	SurfaceClears::next(GL_STENCIL_BUFFER_BIT);
	glClearStencil(0);
	glStencilMask((GLuint)mask);
	bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
}

// The lab's cube in view for the lights, as the dynamic lights' walk marks it.
void InViewForLights(CObject3D* cube) {
	cube->visible = cube->inViewForLights = cube->enabled = 1;
}

} // namespace

// The one-call override of the dynamic shadow method: every light that casts shadows casts them by the override
// while it is set (volumes for 0, direct maps for 2), by the scene's own method while it is not, and leaves the
// scene's method and the override as they stood.
TEST_F(DynamicLightLab, EveryShadowedLightCastsByTheOneCallOverride) {
	InViewForLights(cube);
	r->SetLightPoint(STANDALONE_LIGHT, LIGHT, 1.0f, 1.0f, 1.0f, 1.0f, RANGE);
	CVector down{0.0f, 1.0f, 0.0f};
	// the projected spot's override has its own test (SpotLab)
	const struct Entry {
		const char* what;
		void (*draw)(ZEB*, CVector&);
	} ENTRIES[] = {
	    {"point light", [](ZEB* z, CVector&) { z->DrawDynamicLight(STANDALONE_LIGHT, 1); }},
	    {"spot light", [](ZEB* z, CVector& d) { z->DrawSpotLight(STANDALONE_LIGHT, d, 1); }},
	};
	// without the override each method holds (the tests of the methods)
	const struct Row { int scene, override, method; } ROWS[] = {{0, 2, 2}, {2, 0, 0}};
	for (const Entry& e : ENTRIES)
		for (const Row& row : ROWS) {
			SCOPED_TRACE(e.what);
			SCOPED_TRACE("method " + std::to_string(row.scene) + ", override " + std::to_string(row.override));
			s->dynamicShadowMode = row.scene;
			s->dynamicShadowModeOverride = row.override;
			s->stencilCleared = 0;
			DrawFrame();
			e.draw(s, down);
			int maps = 0;
			for (const DrawLog::Entry& d : DrawLog::entries) maps += d.effect == s->Effects[FX_SHADOWZBUFFER] ? 1 : 0;
			EXPECT_EQ(DrawLog::Count(s->AddedEdgeVB[LAB_CUBE]) > 0, row.method == 0) << "the cube's volume";
			EXPECT_EQ(maps > 0, row.method != 0) << "the cube in the maps";
			EXPECT_EQ(s->dynamicShadowMode, row.scene);
			EXPECT_EQ(s->dynamicShadowModeOverride, row.override);
		}
	s->dynamicShadowModeOverride = -1;
	s->dynamicShadowMode = 0;
}

// Without shadows nothing is drawn nor cleared, in the volume method too: the added objects in view within their
// radius + 4, or 6, of the light are marked, and the closing marks those within half the light's reach whatever
// their view flags; the light's zone is marked, render parameter 9 is left at 20, and nothing is counted.
TEST_F(DynamicLightLab, ShadowingWithoutShadowsOnlyMarksTheNearObjects) {
	InViewForLights(cube);
	cube->Radius = 1.0f;
	const CVector at = cube->M.Translation();
	// the light's range 9: the closing marks within 5, half of 9 + 1
	struct Row {
		float distance;
		int shown;
		int marked;
	} const rows[] = {
	    {5.5f, 1, 1}, // 5.5 < 6
	    {6.5f, 1, 0}, // past 6 and 1 + 4
	    {4.5f, 0, 1}, // not shown, but 2 x 4.5 < 9 + 1
	    {5.5f, 0, 0}, // not shown, and past 5
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.distance);
		SCOPED_TRACE(row.shown);
		r->SetLightPoint(STANDALONE_LIGHT, at - CVector{0.0f, row.distance, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 9.0f);
		s->AddedShown[LAB_CUBE] = (unsigned char)row.shown;
		DrawFrame();
		r->SetParams(9, 21);
		cube->SeenMark = 1 - row.marked;
		floor->SeenMark = 0;
		const int counted = DRAWDYNAMICLIGHTS_NB;
		EXPECT_EQ(s->DrawDynamicLightShadowing(STANDALONE_LIGHT, false, 0), 0);
		EXPECT_EQ(cube->SeenMark, row.marked);
		EXPECT_EQ(floor->SeenMark, 1) << "the light stands in the floor's zone";
		EXPECT_TRUE(DrawLog::entries.empty());
		EXPECT_EQ(SurfaceClears::frameStencil, 0);
		EXPECT_EQ(s->stencilCleared, 0);
		EXPECT_EQ(PassMode(r), 20);
		EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
		EXPECT_EQ(DRAWDYNAMICLIGHTS_NB, counted);
	}
}

// Stencil volumes: the cube's volume marks the ray-cast shadow, the stencil cleared first even when it is known
// clear, and the lit pass's stencil test left on; the scene's method holds, not the dynamic lights' one-call
// override. With no caster in reach the clear still happens: the point light's form then knows the stencil
// clear, the directional form leaves stencilCleared alone.
TEST_F(DynamicLightLab, ShadowingVolumesMarkTheShadowAfterOneClear) {
	InViewForLights(cube);
	r->SetLightPoint(STANDALONE_LIGHT, LIGHT, 1.0f, 1.0f, 1.0f, 1.0f, RANGE);
	s->dynamicShadowMode = 0;
	s->dynamicShadowModeOverride = 2;
	DrawFrame();
	FillStencil(r, 1);
	s->stencilCleared = 1;
	cube->SeenMark = 0;
	EXPECT_EQ(s->DrawDynamicLightShadowing(STANDALONE_LIGHT, true, 0), 1);
	s->dynamicShadowModeOverride = -1;
	EXPECT_EQ(SurfaceClears::frameStencil, 1);
	EXPECT_EQ(s->stencilCleared, 0);
	EXPECT_EQ(cube->SeenMark, 1) << "the caster";
	EXPECT_GE(DrawLog::Count(s->AddedEdgeVB[LAB_CUBE]), 1) << "the cube's volume";
	EXPECT_EQ(r->PolygonOffset, 0) << "the volumes' offset taken off";
	EXPECT_EQ(s->dynamicShadowMode, 0);
	EXPECT_EQ(PassMode(r), 21);
	EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
	GLint func = 0, ref = -1;
	glGetIntegerv(GL_STENCIL_FUNC, &func);
	glGetIntegerv(GL_STENCIL_REF, &ref);
	EXPECT_EQ(func, GL_EQUAL);
	EXPECT_EQ(ref, 0);
	int in = 0, out = 0;
	double share = 0.0;
	Score(ShadowOracle(HARD_MARGIN), ReadFrameStencil(), &in, &out, &share);
	EXPECT_GT(in, 300);
	EXPECT_GT(out, 2000);
	EXPECT_GE(share, 0.98);

	struct Row {
		const char* name;
		bool one;
		int known; // stencilCleared after
	} const rows[] = {{"point light", false, 1}, {"directional light", true, 0}};
	r->SetLightPoint(STANDALONE_LIGHT, CVector{100.0f, -6.0f, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// the directional light reaches everything: the cube out of view casts nothing
		s->AddedShown[LAB_CUBE] = row.one ? 0 : 1;
		DrawFrame();
		FillStencil(r, 1);
		s->stencilCleared = 0;
		const int got = row.one ? s->DrawDynamicLightShadowingOne(CVector{0.0f, 1.0f, 0.0f}, CVector{1, 1, 1}, true, 0)
		                        : s->DrawDynamicLightShadowing(STANDALONE_LIGHT, true, 0);
		EXPECT_EQ(got, 0);
		EXPECT_EQ(SurfaceClears::frameStencil, 1);
		EXPECT_EQ(s->stencilCleared, row.known);
		EXPECT_EQ(PassMode(r), 20);
		EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
		const std::vector<unsigned char> st = ReadFrameStencil();
		EXPECT_EQ(std::count(st.begin(), st.end(), 0), (long)st.size());
	}
}

// The map methods: four maps around the light into the caller's surface set. With the stencil marking the marks
// match the ray-cast shadow and the stencil test is left on; in the direct method the four maps (not the probe
// surface that holds their copy) stay bound on stages 0 to 3, no lit family is installed and the maps' angle is
// back. Either way the four-map comparers stay current.
TEST_F(DynamicLightLab, ShadowingFourMapsIntoTheCallersSurfacesMarkOrStayBound) {
	InViewForLights(cube);
	r->SetLightPoint(STANDALONE_LIGHT, LIGHT, 1.0f, 1.0f, 1.0f, 1.0f, RANGE);
	VECTOR_MULTI.x = 0.02f;
	VECTOR_MULTI.z = 0.004f;
	s->ShadowMode = 1; // the marking's comparers take their references by the scene's method
	s->dynamicShadowMode = 1;
	DrawFrame();
	FillStencil(r, 1);
	s->stencilCleared = 0;
	EXPECT_EQ(s->DrawDynamicLightShadowing(STANDALONE_LIGHT, true, 1), 1);
	EXPECT_EQ(s->shadowMapTarget, SURFACE_CODE + 13) << "surface set 1";
	EXPECT_TRUE(SlotsAre(FX_SHADOWMAPPING4));
	EXPECT_EQ(s->stencilCleared, 0);
	EXPECT_EQ(SurfaceClears::frameStencil, 1) << "the marking's lazy clear";
	EXPECT_EQ(PassMode(r), 21);
	EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
	int in = 0, out = 0;
	double share = 0.0;
	Score(ShadowOracle(MAP_MARGIN), ReadFrameStencil(), &in, &out, &share);
	EXPECT_GT(in, 100);
	EXPECT_GT(out, 2000);
	EXPECT_GE(share, 0.95);

	s->ShadowMode = 3;
	s->dynamicShadowMode = 2;
	s->probeSurface = SURFACE_CODE + 5;
	CVertexBuffer* lit = s->Effects[SLOT_CURRENT_BUMPWO];
	s->ShadowAngle[0] = 90.0f;
	DrawFrame();
	EXPECT_EQ(s->DrawDynamicLightShadowing(STANDALONE_LIGHT, true, 2), 1);
	EXPECT_EQ(s->shadowMapTarget, SURFACE_CODE + 9) << "surface set 2";
	for (int k = 0; k < 4; k++) EXPECT_EQ(r->StageTexture[k], s->shadowMapTexture - k) << k;
	EXPECT_EQ(s->Effects[SLOT_CURRENT_BUMPWO], lit);
	EXPECT_TRUE(SlotsAre(FX_SHADOWMAPPING4));
	EXPECT_EQ(s->ShadowAngle[0], ANGLE_FOURTY);
	EXPECT_EQ(s->ShadowAngle[1], 1.0f);
	EXPECT_EQ(PassMode(r), 20);
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

// The directional form: a point light in the record past those in use, 160 back from the target along the
// direction (320 for a direction of length 2), range 1000 and attenuation 0, which the per-light variables send
// as 0; the light count unchanged. Its one orthographic map (or, in the volume method, its volumes) marks the
// cube's footprint along the direction, over a stencil an earlier pass left full.
TEST_F(DynamicLightLab, ShadowingOnePlacesItsLightAndMarksItsFootprint) {
	InViewForLights(cube);
	// the cube twice its size, from y = -3 to -1, for a footprint of many map texels
	cube->M.Id();
	cube->M.m[0] = cube->M.m[5] = cube->M.m[10] = 2.0f;
	cube->M.m[13] = -2.0f;
	cube->Radius = 2.0f * 0.8660254f;
	const CVector lo{-1.0f, -3.0f, -1.0f}, hi{1.0f, -1.0f, 1.0f};
	// down and towards the eye, so that the footprint falls in front of the cube: a point at height y lands
	// 0.75 |y| nearer the eye, the box's footprint from z = -1 - 2.25 to 1 - 0.75
	const CVector direction{0.0f, 1.6f, -1.2f};
	const CVector colour{0.25f, 0.5f, 0.75f};
	// the cube stands in the floor's zone: the map's receivers are the zones that hold its casters
	const int home = cube->HomeWorldObject;
	cube->HomeWorldObject = LAB_FLOOR;
	// the map's range of 1000 within the packed depth
	VECTOR_MULTI.x = 0.001f;
	VECTOR_MULTI.z = 0.0002f;
	struct Row {
		int mode;
		float margin;
	} const rows[] = {
	    // the map at least 32 wide over 128 texels: a texel and a half around the border
	    {1, 1.5f * 0.25f},
	    // the volumes of a light some 320 away: a footprint a hundredth wider, and 2 px
	    {0, 2.0f * 2.0f / 35.0f + 0.03f},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.mode);
		s->ShadowMode = row.mode == 1 ? 1 : 3;
		s->dynamicShadowMode = row.mode;
		r->NbLights = 1;
		DrawFrame();
		FillStencil(r, 1);
		s->stencilCleared = 0;
		EXPECT_EQ(s->DrawDynamicLightShadowingOne(direction, colour, true, 0), 1);
		EXPECT_EQ(r->NbLights, 1);
		const CLightRecord& L = r->Lights[1];
		EXPECT_NEAR(L.position.x, 0.0f, 1e-4f);
		EXPECT_NEAR(L.position.y, -256.0f, 1e-3f);
		EXPECT_NEAR(L.position.z, 192.0f, 1e-3f);
		EXPECT_NEAR((L.position - LAB_TARGET).Norme(), 320.0f, 1e-3f);
		EXPECT_EQ(L.range, 1000.0f);
		EXPECT_EQ(L.attenuation, 0.0f);
		EXPECT_EQ(L.color[1], 0.5f);
		EXPECT_EQ(PassMode(r), 21);
		EXPECT_EQ(s->stencilCleared, 0);
		EXPECT_EQ(SurfaceClears::frameStencil, 1);
		if (row.mode == 1) {
			EXPECT_TRUE(SlotsAre(FX_SHADOWMAPPING1));
			EXPECT_EQ(r->StageTexture[0], s->shadowMapTexture);
			EXPECT_EQ(s->shadowMapTarget, SURFACE_CODE + 17) << "surface set 0";
		}
		int in = 0, out = 0;
		double share = 0.0;
		Score(RectOracle(-1.0f, 1.0f, -3.25f, 0.25f, row.margin, lo, hi), ReadFrameStencil(), &in, &out, &share);
		EXPECT_GT(in, 200);
		EXPECT_GT(out, 2000);
		EXPECT_GE(share, 0.95);
	}
	cube->HomeWorldObject = home;

	// what the light's per-light variables send: attenuation 0, not an infinity
	CVertexBuffer fx;
	fx.API = r;
	ASSERT_EQ(fx.SetVertexProgram(LIGHT_VARIABLES), nullptr);
	ASSERT_TRUE(s->SetLightVariables(&fx, 1));
	bool seen = false;
	for (CElement<CEffectParameter>* e = fx.Program->parameters->First; e; e = e->next) {
		if (strcmp(e->value.Name, "Attenuation") != 0) continue;
		seen = true;
		for (int k = 0; k < 3; k++) EXPECT_EQ(e->value.Vector[k], 0.0f) << k;
	}
	EXPECT_TRUE(seen);
	fx.Release();
}
