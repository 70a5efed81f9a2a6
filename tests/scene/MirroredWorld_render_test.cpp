// The mirrored world on the shadow lab, the floor's top (y = 0) as the mirror, marked in the stencil as the frame's
// mirror pass marks it, with the plane's mirror matrix loaded: where the reflected cube lands and that nothing
// outside the mark changes, which world and added objects are taken, the scene script's place among the draws,
// the glows of the mirrored lights, and the quick lights made from the added objects' own lights.
#include "ShadowLab.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "scene/Skeleton.h"
#include "script/Program.h"
// after the lab
#include "LabObjects.h"

namespace {

// One colour, "Ambient", through the world, the mirror, the view and the projection: the ambient effect of the
// lab's passes.
const char* WORLD_TINT = "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX REFLEC;\nMATRIX VIEWPROJ;\n"
                         "VECTOR Ambient;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n"
                         "\trPos = wPos *4 REFLEC;\n\toPos = rPos *4 VIEWPROJ;\n[DIFFUSE]\n\toDiffuse = Ambient;\n"
                         "[SHADER]\n\tOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n";
// The mirror's surface for the stencil mark.
const char* FLAT = "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\n[TECHNIQUE]\n[PASS0]\n"
                   "[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = 1.0;\n"
                   "[RENDER_STATE]\nCULL NONE\n[END]\n";

// What each element draw saw: the buffer, the world matrix's translation, the winding, the effect, and for the
// quad batch its quads.
struct Drawn {
	CVertexBuffer* vb;
	CVector world;
	GLint frontFace;
	CVertexBuffer* effect;
	int quads;
	int stencilPass; // render state "h"
};

struct DrawLog {
	static inline std::vector<Drawn> draws;
	static inline C3DAPIBASE* r = nullptr;
	static inline void(APIENTRY* next)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static inline void(APIENTRY* nextRange)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void Record(GLsizei count) {
		GLint face = 0;
		glGetIntegerv(GL_FRONT_FACE, &face);
		CVertexBuffer* vb = r->CurrentVertexBuffer;
		draws.push_back({vb, r->WorldMatrix.Translation(), face, r->CurrentEffect,
		                 vb == &r->QuadBatch ? (int)count / 6 : 0, r->States.getState("h")});
	}
	static void APIENTRY Shim(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
		Record(count);
		next(mode, count, type, indices);
	}
	static void APIENTRY ShimRange(GLenum mode, GLuint lo, GLuint hi, GLsizei count, GLenum type, const GLvoid* i) {
		Record(count);
		nextRange(mode, lo, hi, count, type, i);
	}
	static void Install(C3DAPIBASE* api) {
		r = api;
		draws.clear();
		if (next) return;
		next = GLTable.DrawElements;
		GLTable.DrawElements = Shim;
		nextRange = GLTable.DrawRangeElements;
		GLTable.DrawRangeElements = ShimRange;
	}
	// Draws of buffer vb.
	static int Of(const CVertexBuffer* vb) {
		return (int)std::count_if(draws.begin(), draws.end(), [vb](const Drawn& d) { return d.vb == vb; });
	}
	static int Quads() {
		int n = 0;
		for (const Drawn& d : draws) n += d.quads;
		return n;
	}
};

// The scene script: counts its runs and the draws before it.
int scriptRuns = 0;
size_t drawsAtScript = 0;
int CountRun(Variable*) {
	scriptRuns++;
	drawsAtScript = DrawLog::draws.size();
	return 0;
}

constexpr float CUBE_RADIUS = 0.866f;
constexpr int ROOM = 1; // a world object without geometry around the lab, on the mirror's side

// Whether pixel centre (x, y) lies inside the convex hull of pts (any order).
bool InsideHull(const std::vector<std::pair<float, float>>& pts, float x, float y) {
	// hull by gift wrapping, then the side of every edge
	std::vector<std::pair<float, float>> h;
	size_t start = 0;
	for (size_t i = 1; i < pts.size(); i++)
		if (pts[i].first < pts[start].first) start = i;
	size_t p = start;
	do {
		h.push_back(pts[p]);
		size_t q = (p + 1) % pts.size();
		for (size_t i = 0; i < pts.size(); i++) {
			const float cross = (pts[q].first - pts[p].first) * (pts[i].second - pts[p].second) -
			                    (pts[q].second - pts[p].second) * (pts[i].first - pts[p].first);
			if (cross < 0.0f) q = i;
		}
		p = q;
	} while (p != start && h.size() <= pts.size());
	for (size_t i = 0; i < h.size(); i++) {
		const auto& a = h[i];
		const auto& b = h[(i + 1) % h.size()];
		if ((b.first - a.first) * (y - a.second) - (b.second - a.second) * (x - a.first) < 0.0f) return false;
	}
	return true;
}

} // namespace

class MirroredWorldLab : public ShadowLab {
protected:
	MirroredWorldLab() : ShadowLab(LAB_NO_EFFECTS) {}

	CVertexBuffer tint, flat;
	CObject3D* cube = nullptr;
	CObject3D* floor = nullptr;
	CObject3D* room = nullptr;
	CMatrix R; // the floor's mirror matrix
	refl mirror;
	float cubeRadius = 0.0f;
	int cubeHome = -1;
	CMatrix floorM;
	int viewport2D[4] = {};
	CLightRecord light0;
	std::vector<CObject3D*> extra; // world objects a test adds after the room

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(r->StencilOn) << "the lab's frame has no stencil buffer";
		tint.API = flat.API = r;
		ASSERT_EQ(tint.SetVertexProgram(WORLD_TINT), nullptr);
		ASSERT_EQ(flat.SetVertexProgram(FLAT), nullptr);
		// the mirrored world draws with this effect alone, whatever set an earlier test of the process built (the
		// lab puts the slots back after the test)
		std::fill(std::begin(s->Effects), std::end(s->Effects), nullptr);
		s->Effects[FX_AMBIENT] = &tint;
		s->ShadowColor = CRGBA{1.0f, 0.0f, 0.0f, 1.0f};
		cube = s->AddedObjects[LAB_CUBE];
		floor = s->WorldObjects[LAB_FLOOR];
		cubeRadius = cube->Radius;
		cubeHome = cube->HomeWorldObject;
		cube->Radius = CUBE_RADIUS;
		cube->HomeWorldObject = -1;
		floorM = floor->M;
		floor->M.Id();
		floor->M.Translation(floor->Coo);
		floor->SeenMark = 1;
		light0 = r->Lights[LAB_LIGHT];
		room = new CObject3D;
		const float box[6] = {-4.0f, 4.0f, -4.0f, 1.0f, -4.0f, 4.0f};
		for (int k = 0; k < 6; k++) room->LinkBox[k] = box[k];
		room->Radius = 5.0f;
		room->SeenMark = 1;
		room->M.Id();
		s->WorldObjects[ROOM] = room;
		s->WorldSwitch[ROOM] = 1;
		s->nWorldObjects = 2;
		s->quickLightsOn = 0;
		R.Reflection(0.0f, 1.0f, 0.0f, 0.0f);
		mirror.plane.Init(0.0f, -1.0f, 0.0f, 0.0f); // the camera's side, above the floor, is the positive one
		for (int k = 0; k < 4; k++) viewport2D[k] = r->Viewport2D[k];
		r->SetViewport(0, 0, LAB_SIZE, LAB_SIZE);
		scriptRuns = 0;
		DrawLog::Install(r);
	}

	void TearDown() override {
		if (s && room) {
			for (int w = ROOM; w < s->nWorldObjects; w++) {
				s->WorldObjects[w] = nullptr;
				s->WorldSwitch[w] = 0;
				s->WorldVB[w] = nullptr;
				s->Trees[w] = nullptr;
			}
			delete room;
			for (CObject3D* o : extra) delete o;
			s->nWorldObjects = 1;
			s->Effects[FX_AMBIENT] = nullptr;
			s->ShadowColor = CRGBA{};
			s->quickLightsOn = 1;
			s->sceneScript = nullptr;
			cube->Radius = cubeRadius;
			cube->HomeWorldObject = cubeHome;
			cube->visible = 1;
			cube->Status = 0;
			floor->M = floorM;
			floor->SeenMark = 0;
			floor->Status = 0;
			s->WorldSwitch[LAB_FLOOR] = 0;
			r->Lights[LAB_LIGHT] = light0;
			r->NbLights = 1;
			r->LoadReflectionMatrix(CMatrix());
			r->SetParams(4, 5);
			r->SetParams(6, 0);
			r->SetParams(1, 1);
			r->SetParams(11, 0);
			r->SetViewport(viewport2D[0], viewport2D[1], viewport2D[2], viewport2D[3]);
		}
		tint.Release();
		flat.Release();
		ShadowLab::TearDown();
	}

	// The mirror marked as the frame's mirror pass marks it: the floor's surface, within the columns below
	// markColumns, into the stencil; then the lit pass where it holds 1.
	void MarkMirror(int markColumns = LAB_SIZE) {
		r->SetParams(9, 19);
		glEnable(GL_SCISSOR_TEST);
		glScissor(0, 0, markColumns, LAB_SIZE);
		r->LoadWorldMatrix(floor->M);
		flat.setMatrix("WORLD", floor->M);
		flat.setMatrixViewProj("VIEWPROJ");
		r->SetEffect(&flat);
		r->SetVertexBuffer(s->WorldVB[LAB_FLOOR]);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
		glDisable(GL_SCISSOR_TEST);
		r->SetParams(9, 21);
		r->SetParams(12, 26);
	}

	// The mirror pass's hand-over: "VIEWPROJ" and "REFLEC" on the effects, the mirror matrix loaded.
	void Draw() {
		tint.setMatrixViewProj("VIEWPROJ");
		tint.setMatrix("REFLEC", R);
		r->LoadReflectionMatrix(R);
		DrawLog::draws.clear();
		s->DrawMirroredWorld(&mirror, floor, R, 0.0f, 0.0f);
	}

	std::vector<unsigned char> Stencil() {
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

	// A world object sharing the floor's buffer, at x along the lab, box from top to bottom in y.
	int AddWorld(float x, float top, float bottom, int status = 0, int bufferKind = 1) {
		CObject3D* o = new CObject3D;
		extra.push_back(o);
		const float box[6] = {x - 1.0f, x + 1.0f, top, bottom, -1.0f, 1.0f};
		for (int k = 0; k < 6; k++) o->LinkBox[k] = box[k];
		o->M.Id();
		o->M.Translation(CVector{x, 0.0f, 0.0f});
		o->Radius = 1.0f;
		o->SeenMark = 1;
		o->Status = status;
		const int w = s->nWorldObjects++;
		s->WorldObjects[w] = o;
		s->WorldSwitch[w] = (unsigned char)bufferKind;
		s->WorldVB[w] = s->WorldVB[LAB_FLOOR];
		return w;
	}

	// Draws whose world matrix stands at x (the floor buffer's world objects).
	static int DrawsAt(float x, GLint* face = nullptr) {
		int n = 0;
		for (const Drawn& d : DrawLog::draws)
			if (d.quads == 0 && std::fabs(d.world.x - x) < 1e-4f && std::fabs(d.world.y) < 1e-4f) {
				n++;
				if (face) *face = d.frontFace;
			}
		return n;
	}
};

TEST_F(MirroredWorldLab, TheReflectedCubeLandsWhereTheMirrorShowsItAndNowhereElse) {
	r->NbLights = 0; // no glow in this picture
	// a backdrop the pass must leave alone outside the mark
	glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	constexpr int half = LAB_SIZE / 2; // the mark stops part way across the reflected cube
	MarkMirror(half);
	const std::vector<unsigned char> before = ReadFrame();
	const std::vector<unsigned char> mark = Stencil();
	Draw();
	const std::vector<unsigned char> after = ReadFrame();

	// the reflected cube: the lab cube's corners with y negated, projected
	std::vector<std::pair<float, float>> corners;
	for (float x : {-0.5f, 0.5f})
		for (float y : {1.5f, 2.5f})
			for (float z : {-0.5f, 0.5f}) {
				float px = 0, py = 0;
				ASSERT_TRUE(Pixel(CVector{x, y, z}, &px, &py));
				corners.push_back({px, py});
			}
	int both = 0, either = 0, outsideChanged = 0, markedCube = 0, clipped = 0;
	for (int py = 0; py < LAB_SIZE; py++)
		for (int px = 0; px < LAB_SIZE; px++) {
			const int i = py * LAB_SIZE + px;
			const unsigned char* p = &after[4 * i];
			const bool red = p[0] > 200 && p[1] < 40 && p[2] < 40;
			const bool cubeHere = InsideHull(corners, px + 0.5f, py + 0.5f);
			const bool expected = cubeHere && mark[i] == 1;
			markedCube += expected;
			clipped += cubeHere && mark[i] != 1;
			both += red && expected;
			either += red || expected;
			if (mark[i] != 1)
				for (int c = 0; c < 4; c++) outsideChanged += after[4 * i + c] != before[4 * i + c];
		}
	ASSERT_GT(markedCube, 100) << "the reflected cube falls outside the mark";
	ASSERT_GT(clipped, 100) << "the mark does not cut the cube";
	EXPECT_GE((float)both / (float)either, 0.95f) << both << " of " << either;
	EXPECT_EQ(outsideChanged, 0);
	EXPECT_EQ(DrawLog::Of(s->AddedVB[LAB_CUBE]), 1);
	// the state the pass leaves: the mirror matrix, depth test without writes, blending 18, clockwise fronts
	for (int k = 0; k < 16; k++) EXPECT_EQ(r->ReflectionMatrix.m[k], R.m[k]) << k;
	GLboolean depthWrites = GL_TRUE;
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
	EXPECT_EQ(depthWrites, GL_FALSE);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_EQ(r->States.getState("N"), 2);
	GLint face = 0;
	glGetIntegerv(GL_FRONT_FACE, &face);
	EXPECT_EQ(face, GL_CW);
	EXPECT_EQ(r->CurrentEffect, nullptr);
}

TEST_F(MirroredWorldLab, WorldObjectsAreTakenByTheirLowPointTheirKindTheirBufferAndTheirSkeleton) {
	struct Case {
		const char* name;
		float top, bottom; // box in y; the plane is y = 0, the mirror's side y < 0
		int status, bufferKind, seen;
		bool skeleton;
		bool drawn;
		GLint face; // of the draw, when drawn
	};
	const Case cases[] = {
	    // across the plane, three quarters down decides
	    {"low point above the plane", -5.0f, 1.0f, 0, 1, 1, false, 1, GL_CCW},
	    {"low point below the plane", -1.0f, 1.0f, 0, 1, 1, false, 0, 0},
	    {"low point on the plane", -3.0f, 1.0f, 0, 1, 1, false, 0, 0},
	    {"wholly above, light-mapped, ordinary", -3.0f, -1.0f, 0, 0, 1, false, 1, GL_CCW},
	    {"light-mapped, zone kind 1", -3.0f, -1.0f, 1, 0, 1, false, 1, GL_CW},
	    {"per pixel, zone kind 1", -3.0f, -1.0f, 1, 1, 1, false, 1, GL_CCW},
	    {"exterior", -3.0f, -1.0f, 2, 1, 1, false, 0, 0},
	    {"exterior, light-mapped", -3.0f, -1.0f, 2, 0, 1, false, 0, 0},
	    {"skinned", -3.0f, -1.0f, 0, 1, 1, true, 0, 0},
	    {"skinned, light-mapped", -3.0f, -1.0f, 0, 0, 1, true, 0, 0},
	    {"buffer kind 2", -3.0f, -1.0f, 0, 2, 1, false, 0, 0},
	    {"not marked", -3.0f, -1.0f, 0, 1, 0, false, 0, 0},
	};
	r->NbLights = 0;
	std::vector<std::unique_ptr<CTree>> trees;
	std::vector<float> at;
	for (const Case& k : cases) {
		const float x = 10.0f + 3.0f * (float)at.size();
		const int w = AddWorld(x, k.top, k.bottom, k.status, k.bufferKind);
		s->WorldObjects[w]->SeenMark = k.seen;
		if (k.skeleton) {
			trees.push_back(std::make_unique<CTree>());
			s->Trees[w] = trees.back().get();
		}
		at.push_back(x);
	}
	Draw();
	for (size_t i = 0; i < std::size(cases); i++) {
		GLint face = 0;
		EXPECT_EQ(DrawsAt(at[i], &face) > 0, cases[i].drawn) << cases[i].name;
		if (cases[i].drawn) {
			EXPECT_EQ(face, cases[i].face) << cases[i].name;
		}
	}
	for (int w = ROOM; w < s->nWorldObjects; w++) s->Trees[w] = nullptr;
}

TEST_F(MirroredWorldLab, AddedObjectsComeOnlyNearAMirroredWorldObjectOnTheMirrorsSide) {
	struct Case {
		const char* name;
		int roomKind, farKind; // buffer kinds: 2 leaves the object out of the mirror
		float radius;          // the cube's; the room's radius is 5, so the reach is 6.5
		int home;              // the cube's world object
		int roomStatus, roomSeen;
		int cubeSeen; // its view test
		float cubeY;
		int draws;
	};
	const Case cases[] = {
	    {"in the room", 1, 1, CUBE_RADIUS, -1, 0, 1, 1, -2.0f, 1},
	    {"no world object in front", 2, 2, CUBE_RADIUS, -1, 0, 1, 1, -2.0f, 0},
	    {"radius past the reach", 1, 1, 6.6f, -1, 0, 1, 1, -2.0f, 0},
	    {"radius within the reach", 1, 1, 6.4f, -1, 0, 1, 1, -2.0f, 1},
	    {"reach of the far object alone", 2, 1, CUBE_RADIUS, -1, 0, 1, 1, -2.0f, 1},
	    {"out of view", 1, 1, CUBE_RADIUS, -1, 0, 1, 0, -2.0f, 0},
	    {"behind the plane", 1, 1, CUBE_RADIUS, -1, 0, 1, 1, 0.5f, 0},
	    // the room's box grown by 1.2 radius (1.04) must hold it: from y = -5.04
	    {"above the room, within the margin", 1, 1, CUBE_RADIUS, -1, 0, 1, 1, -5.0f, 1},
	    {"above the room, past the margin", 1, 1, CUBE_RADIUS, -1, 0, 1, 1, -5.1f, 0},
	    {"in no zone, the room exterior", 1, 1, CUBE_RADIUS, -1, 2, 1, 1, -2.0f, 0},
	    {"in no zone, the room not marked", 1, 1, CUBE_RADIUS, -1, 0, 0, 1, -2.0f, 0},
	    {"the room its zone", 1, 1, CUBE_RADIUS, ROOM, 1, 1, 1, -2.0f, 1},
	    {"its zone not marked", 1, 1, CUBE_RADIUS, ROOM, 1, 0, 1, -2.0f, 0},
	    {"its zone exterior", 1, 1, CUBE_RADIUS, ROOM, 2, 1, 1, -2.0f, 0},
	    {"its zone not holding it", 1, 1, CUBE_RADIUS, ROOM, 0, 1, 1, -5.1f, 0},
	};
	r->NbLights = 0;
	// a world object on the mirror's side away from the cube, radius 1: a reach of 1.3 of its own
	const int far = AddWorld(10.0f, -3.0f, -1.0f);
	const CMatrix cubeM = cube->M;
	const CVector cubeCoo = cube->Coo;
	for (const Case& k : cases) {
		s->WorldSwitch[ROOM] = (unsigned char)k.roomKind;
		s->WorldSwitch[far] = (unsigned char)k.farKind;
		room->Status = k.roomStatus;
		room->SeenMark = k.roomSeen;
		cube->Radius = k.radius;
		cube->HomeWorldObject = k.home;
		cube->visible = k.cubeSeen;
		cube->Coo.y = k.cubeY;
		cube->M.m[13] = k.cubeY;
		Draw();
		EXPECT_EQ(DrawLog::Of(s->AddedVB[LAB_CUBE]), k.draws) << k.name;
	}
	cube->M = cubeM;
	cube->Coo = cubeCoo;
}

TEST_F(MirroredWorldLab, TheSceneScriptRunsOnceAfterTheObjectsAndTheGlowsFollowTheMirroredLights) {
	Fonction script;
	script.hostKind = 1;
	script.hostIntFunction = CountRun;
	s->sceneScript = &script;
	// lights: 0 in front, its image beside the cube's; 1 behind the plane; 2 in front but its image behind the eye
	const CVector glow{2.0f, -6.0f, 2.0f};
	r->SetLightPoint(0, glow, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
	r->SetLightPoint(1, CVector{0.0f, 3.0f, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
	r->SetLightPoint(2, CVector{0.0f, -1.0f, -60.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
	r->NbLights = 3;
	AddWorld(10.0f, -3.0f, -1.0f);
	MarkMirror();
	Draw();
	EXPECT_EQ(scriptRuns, 1);
	// every object drawn before it, the glows after
	EXPECT_GT(DrawsAt(10.0f), 0);
	EXPECT_EQ(DrawLog::Of(s->AddedVB[LAB_CUBE]), 1);
	size_t objects = 0;
	for (size_t i = 0; i < DrawLog::draws.size(); i++)
		if (DrawLog::draws[i].quads == 0) objects = i + 1;
	EXPECT_EQ(drawsAtScript, objects);
	ASSERT_GT(DrawLog::draws.size(), objects);
	EXPECT_EQ(DrawLog::Quads(), 1);

	// the glow of light 0 where its mirror image projects, white over the mark
	float gx = 0, gy = 0;
	ASSERT_TRUE(Pixel(CVector{glow.x, -glow.y, glow.z}, &gx, &gy));
	const std::vector<unsigned char> px = ReadFrame();
	const unsigned char* centre = &px[4 * ((int)gy * LAB_SIZE + (int)gx)];
	EXPECT_GT(centre[1], 200);
	EXPECT_GT(centre[2], 200);

	// without the script nothing runs; a light count of 0 gives no glow
	s->sceneScript = nullptr;
	r->NbLights = 0;
	Draw();
	EXPECT_EQ(scriptRuns, 1);
	EXPECT_EQ(DrawLog::Quads(), 0);
}

// [SECTION] The quick lights: the added objects' own lights near the camera

// The lit effect of the quick lights: one colour, TINT, through the world, the mirror, the view and the projection.
const char* LIT = "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX REFLEC;\nMATRIX VIEWPROJ;\n"
                  "PSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n"
                  "\trPos = wPos *4 REFLEC;\n\toPos = rPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n"
                  "[RENDER_STATE]\nCULL NONE\n[END]\n";

class QuickLightsLab : public MirroredWorldLab {
protected:
	std::vector<CObject3D*> lamps;
	CVertexBuffer lit;
	static constexpr int SPOT_MAP_BUMPWO = SLOT_SPOT_MAP + 5;

	void SetUp() override {
		MirroredWorldLab::SetUp();
		if (HasFatalFailure()) return;
		lit.API = r;
		ASSERT_EQ(lit.SetVertexProgram(LIT), nullptr);
		lit.setVector4("TINT", CVector4{0.0f, 1.0f, 0.0f, 1.0f});
		// the lit slot, its unshadowed effect and the projected spots' member: all the lab's lit effect
		for (int k : {(int)SLOT_CURRENT_BUMPWO, (int)FX_BUMPWO_BASIC, SPOT_MAP_BUMPWO}) s->Effects[k] = &lit;
		cube->inViewForLights = 1;
		s->AddedShown[LAB_CUBE] = 1;
		floor->SeenMark = 0;
	}

	void TearDown() override {
		if (s) {
			for (int k : {(int)SLOT_CURRENT_BUMPWO, (int)FX_BUMPWO_BASIC, SPOT_MAP_BUMPWO}) s->Effects[k] = nullptr;
			s->AddedShown[LAB_CUBE] = 0;
			cube->inViewForLights = 0;
			cube->BoxCenter = CVector{};
			s->nAddedObjects = 1;
			for (size_t k = 0; k < lamps.size(); k++) s->AddedObjects[1 + k] = nullptr;
		}
		for (CObject3D* o : lamps) delete o;
		MirroredWorldLab::TearDown();
		lit.Release();
	}

	// Lit draws of the floor's buffer, which the world objects a test adds share.
	int WorldLitDraws() {
		int n = 0;
		for (const Drawn& d : DrawLog::draws) n += d.effect == &lit && d.vb == s->WorldVB[LAB_FLOOR];
		return n;
	}

	// The lit draws of the lab's lit effect.
	static std::vector<Drawn> LitDraws(const CVertexBuffer* effect) {
		std::vector<Drawn> out;
		for (const Drawn& d : DrawLog::draws)
			if (d.effect == effect) out.push_back(d);
		return out;
	}

	// A lamp beside the camera (within a thirtieth of the focal distance) in the room, its first light at world
	// point light; the second slot is left off unless second is set.
	CObject3D* Lamp(const CVector& light, bool second = false, unsigned char flags = 0) {
		CObject3D* o = new CObject3D;
		lamps.push_back(o);
		o->M.Id();
		o->M.Translation(CVector{0.0f, -7.0f, -3.0f});
		o->HomeWorldObject = ROOM;
		o->inViewForLights = 1;
		for (int k = 0; k < (second ? 2 : 1); k++) {
			CLightSlot& L = o->lights[k];
			L.position = light - CVector{0.0f, -7.0f, -3.0f};
			L.color[0] = L.color[1] = L.color[2] = 1.0f;
			L.attenuation = 1.0f;
			L.range = 2.0f;
		}
		o->lights[0].flags = flags;
		s->AddedObjects[s->nAddedObjects++] = o;
		return o;
	}
};

TEST_F(QuickLightsLab, TheCountNamesTheCreatedLightsAndEachGetsAGlowInFrontOfPlaneAndViewer) {
	ASSERT_LT((CVector{0.0f, -7.0f, -3.0f} - LAB_EYE).Norme(), r->Focal / 30.0f);
	s->quickLightsOn = 1;
	MarkMirror();
	struct Case {
		const char* name;
		std::vector<CVector> lights;
		unsigned char flags; // of the first slots
		int created, glows;  // glows of the lamps; light 0 of the lab adds one
	};
	const Case cases[] = {
	    {"none", {}, 0, 0, 0},
	    {"three in front", {{1.0f, -1.0f, 0.0f}, {-1.0f, -1.0f, 0.5f}, {0.0f, -2.0f, -1.0f}}, 0, 3, 3},
	    {"one behind the plane", {{1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, 0, 2, 1},
	    // out of view, made by the always-on bit; its image lies behind the eye
	    {"one mirrored behind the viewer", {{1.0f, -1.0f, 0.0f}, {0.0f, -1.0f, -60.0f}}, 8, 2, 1},
	    {"out of view, not always on", {{0.0f, -1.0f, -60.0f}}, 0, 0, 0},
	};
	for (const Case& k : cases) {
		for (CVector p : k.lights) Lamp(p, false, k.flags);
		r->NbLights = 1;
		EXPECT_EQ(s->DrawQuickDynamicLighting(0, 0, 0.0f, 0.0f), 1 + k.created) << k.name;
		EXPECT_EQ(r->NbLights, 1) << k.name;
		Draw();
		EXPECT_EQ(DrawLog::Quads(), 1 + k.glows) << k.name;
		EXPECT_EQ(r->NbLights, 1) << k.name;
		s->nAddedObjects = 1;
	}
}

TEST_F(QuickLightsLab, CreationStopsShortOfTheTablesEndAndKeepsTheEarlierLights) {
	// 1,000 lights of the scene, all behind the plane (no glow), and 30 lamps of two always-on lights each
	constexpr int N0 = 1000;
	for (int k = 0; k < N0; k++) r->SetLightPoint(k, CVector{0.0f, 5.0f, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
	for (int k = 0; k < 30; k++) Lamp(CVector{0.1f * (float)k, -1.0f, 0.0f}, true, 8);
	r->NbLights = N0;
	const int count = s->DrawQuickDynamicLighting(0, 0, 0.0f, 0.0f);
	EXPECT_EQ(count, MAX_LIGHTS - 1);
	EXPECT_EQ(r->NbLights, N0);
	// the lights kept are the first ones made, in order: lamp j's two lights at records N0 + 2j and N0 + 2j + 1
	for (int n = N0; n < count; n++) {
		const int lamp = (n - N0) / 2;
		EXPECT_NEAR(r->Lights[n].position.x, 0.1f * (float)lamp, 1e-5f) << n;
	}
	s->quickLightsOn = 1;
	MarkMirror();
	Draw();
	EXPECT_EQ(DrawLog::Quads(), count - N0);
}

TEST_F(QuickLightsLab, APointLightDrawsMirroredInsideTheMaskWithCounterClockwiseFronts) {
	// a lamp beside the camera with a point light just above the cube
	Lamp(CVector{0.0f, -1.0f, 0.0f});
	// the mirrored world without its lights and glows, then the quick lights over it
	r->NbLights = 0;
	MarkMirror();
	Draw();
	r->NbLights = 1;
	DrawLog::draws.clear();
	EXPECT_EQ(s->DrawQuickDynamicLighting(0, 0, 0.0f, 0.0f), 2);
	auto check = [&](const char* what, GLint after) {
		const std::vector<Drawn> drawn = LitDraws(&lit);
		ASSERT_FALSE(drawn.empty()) << what;
		int cubeDraws = 0;
		for (const Drawn& d : drawn) {
			EXPECT_EQ(d.frontFace, GL_CCW) << what;
			EXPECT_EQ(d.stencilPass, 21) << what << ": the lit draw left the mirror's mask";
			cubeDraws += d.vb == s->AddedVB[LAB_CUBE];
		}
		EXPECT_EQ(cubeDraws, 1) << what; // one draw, no material parts
		// the quick lights leave the mirrored fronts, the mirrored world puts the clockwise ones back
		GLint face = 0;
		glGetIntegerv(GL_FRONT_FACE, &face);
		EXPECT_EQ(face, after) << what;
		EXPECT_EQ(r->NbLights, 1) << what;
	};
	check("the cube alone", GL_CCW);
	// "REFLEC" on the lit effect is the mirror's: the light lands on the reflected cube and nowhere else
	std::vector<std::pair<float, float>> corners;
	for (float x : {-0.5f, 0.5f})
		for (float y : {1.5f, 2.5f})
			for (float z : {-0.5f, 0.5f}) {
				float px = 0, py = 0;
				ASSERT_TRUE(Pixel(CVector{x, y, z}, &px, &py));
				corners.push_back({px, py});
			}
	const std::vector<unsigned char> px = ReadFrame();
	int inside = 0, outside = 0;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			const unsigned char* p = &px[4 * (y * LAB_SIZE + x)];
			// the light is green, the ambient red, the glows white
			if (!(p[1] > 200 && p[2] < 100)) continue;
			(InsideHull(corners, x + 0.5f, y + 0.5f) ? inside : outside)++;
		}
	EXPECT_GT(inside, 100) << "no light on the mirrored cube";
	EXPECT_LE(outside, 8);

	// world objects: one marked, one not; then both marked
	AddWorld(10.0f, -3.0f, -1.0f);
	const int unmarked = AddWorld(13.0f, -3.0f, -1.0f);
	s->WorldObjects[unmarked]->SeenMark = 0;
	s->quickLightsOn = 1;
	MarkMirror();
	Draw();
	check("with world objects", GL_CW);
	const int one = WorldLitDraws(); // the marked world object's
	EXPECT_GT(one, 0);
	s->WorldObjects[unmarked]->SeenMark = 1;
	MarkMirror();
	Draw();
	EXPECT_EQ(WorldLitDraws(), 2 * one);
}

TEST_F(QuickLightsLab, AProjectedSpotReachesByTranslationAloneAndLightsOnlyMarkedWorldObjects) {
	// a light 1 above the cube, range 0.5: 0.8 x 0.5 + 0.866 reaches the cube's translation; the cube's box centre
	// is moved far off, so that a test by centre and range would leave it out
	r->SetLightPoint(1, CVector{0.0f, -1.0f, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f);
	r->NbLights = 2;
	cube->BoxCenter = CVector{0.0f, -5.0f, 0.0f};
	AddWorld(10.0f, -3.0f, -1.0f);
	const int unmarked = AddWorld(13.0f, -3.0f, -1.0f);
	s->WorldObjects[unmarked]->SeenMark = 0;
	MarkMirror();
	tint.setMatrixViewProj("VIEWPROJ");
	lit.setMatrixViewProj("VIEWPROJ");
	r->LoadReflectionMatrix(R);
	DrawLog::draws.clear();
	s->DrawQuickSpotLightMap(1, CVector{0.0f, 1.0f, 0.0f}, LAB_GLOW, 0, 0);
	const std::vector<Drawn> drawn = LitDraws(&lit);
	int cubeDraws = 0;
	for (const Drawn& d : drawn) {
		EXPECT_EQ(d.frontFace, GL_CCW);
		EXPECT_EQ(d.stencilPass, 21);
		cubeDraws += d.vb == s->AddedVB[LAB_CUBE];
	}
	EXPECT_EQ(cubeDraws, 1);
	const int one = WorldLitDraws(); // the marked world object's
	EXPECT_GT(one, 0);
	EXPECT_EQ(s->WorldObjects[unmarked]->SeenMark, 0); // world marks are inputs, left as they were
	// out of reach by its translation too: not drawn
	cube->M.m[13] = -4.0f;
	DrawLog::draws.clear();
	s->DrawQuickSpotLightMap(1, CVector{0.0f, 1.0f, 0.0f}, LAB_GLOW, 0, 0);
	for (const Drawn& d : LitDraws(&lit)) EXPECT_NE(d.vb, s->AddedVB[LAB_CUBE]);
	cube->M.m[13] = -2.0f;
	GLint face = 0;
	glGetIntegerv(GL_FRONT_FACE, &face);
	EXPECT_EQ(face, GL_CW);
	EXPECT_EQ(s->Effects[SLOT_CURRENT_BUMPWO], s->Effects[FX_BUMPWO_BASIC]);
	// the mask is left for the lights and glows that follow
	EXPECT_EQ(r->States.getState("h"), 21);
	// marked, the other is lit too
	s->WorldObjects[unmarked]->SeenMark = 1;
	DrawLog::draws.clear();
	s->DrawQuickSpotLightMap(1, CVector{0.0f, 1.0f, 0.0f}, LAB_GLOW, 0, 0);
	EXPECT_EQ(WorldLitDraws(), 2 * one);
}

// The projected spot's lit effect: the map through "REF" at the world point before the mirror, scaled by "Radius"
// as the scene's spot effects take it, added over the frame.
const char* SPOT_LIT = "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX REFLEC;\nMATRIX VIEWPROJ;\n"
                       "MATRIX REF;\nVECTOR Radius;\nTEXTURE Spot;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
                       "\twPos = iPos *4 WORLD;\n\trPos = wPos *4 REFLEC;\n\toPos = rPos *4 VIEWPROJ;\n"
                       "[MAPPING3]\n\toTexture3 = wPos *4 REF;\n[MAPPING4]\n\toTexture4 = Radius;\n[SHADER]\n"
                       "\tsp = coord(Tex3);\n\trad = coord(Tex4);\n\tq.x = rcp(sp.w);\n\tuv.xy = sp.xy * q.xx;\n"
                       "\tuv.xy = uv.xy * rad.xy;\n\tuv.xy = uv.xy + vector2(0.5,0.5);\n\tOut = sample(3,uv.xy);\n"
                       "[RENDER_STATE]\n\tTexture[3] Spot\n\tCULL NONE\n\tBlend True\n\tSrcBlend One\n\tDstBlend One\n"
                       "\tZBufferWrite False\n[END]\n";
constexpr int CHECKER = 1021; // the lamp's spot map: 2 x 2 cells, green and blue

// A lamp's projected spot from (0, -6, -6) at the cube's centre, its map a checker centred on the spot's axis: a
// cube point q lies in the cell of the sides of the two planes through the axis, x = 0 and (q - p) . n = 0 with n
// across the axis. In the mirror each point of the reflected cube shows the cell of the point it mirrors, so the
// cells nearest the plane match on both sides and the checker's parity flips across it; a spot mirrored with the
// world would keep it. The real side, the parity's reference, is the same spot drawn by the frame's projected-spot
// pass.
TEST_F(QuickLightsLab, TheProjectedSpotsPatternIsMirroredInTheReflection) {
	static bool made = false;
	if (!made) {
		constexpr int n = 64;
		std::vector<char> px(4 * n * n);
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++) {
				const bool green = (x < n / 2) != (y < n / 2);
				char* p = &px[4 * (y * n + x)];
				p[0] = 0;
				p[1] = green ? (char)255 : 0;
				p[2] = green ? 0 : (char)255;
				p[3] = (char)255;
			}
		ASSERT_TRUE(r->CreateTexture(CHECKER, n, n, px.data(), n, n, 1));
		made = true;
	}
	CVertexBuffer spot;
	spot.API = r;
	ASSERT_EQ(spot.SetVertexProgram(SPOT_LIT), nullptr);
	spot.setTextureAssociation("Spot", 7); // the second stage, where the lit draws put the spot's map
	s->Effects[SPOT_MAP_BUMPWO] = &spot;
	struct Restore {
		ZEB* s;
		CVertexBuffer* spot;
		~Restore() {
			s->Effects[SPOT_MAP_BUMPWO] = nullptr;
			spot->Release();
		}
	} restore{s, &spot};
	auto dot = [](const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
	const CVector P{0.0f, -6.0f, -6.0f};
	CVector D = CVector{0.0f, -2.0f, 0.0f} - P;
	D.Normalise();
	const CVector N{0.0f, D.z, -D.y}; // D x (1, 0, 0)
	// the lamp turned so that its y row, the spot's axis, is D, its light at P
	CObject3D* lamp = Lamp(P, false, 8);
	const CVector rows[3] = {{1.0f, 0.0f, 0.0f}, D, {0.0f, -D.z, D.y}};
	for (int i = 0; i < 3; i++) {
		lamp->M.m[4 * i] = rows[i].x;
		lamp->M.m[4 * i + 1] = rows[i].y;
		lamp->M.m[4 * i + 2] = rows[i].z;
	}
	const CVector q = P - lamp->M.Translation();
	CLightSlot& L = lamp->lights[0];
	L.position = CVector{dot(q, rows[0]), dot(q, rows[1]), dot(q, rows[2])};
	L.range = 10.0f;
	L.spot = 666;
	L.spotRadius = 0.1f;
	lamp->spotMaps[0] = CHECKER;
	ASSERT_LT((Placed(L.position, lamp->M) - P).Norme(), 1e-4f);
	spot.setMatrixViewProj("VIEWPROJ");

	// Where pixel (x, y) enters the cube whose top is at top, false when it misses it or lands within a margin of
	// a face's border or of a cell's.
	auto entry = [&](int x, int y, float top, CVector* at) {
		CMatrix vp;
		r->CalcViewProj(&vp);
		CVector ends[2];
		PixelRay(vp.Inverse4x4(), x, y, ends);
		const CVector d = ends[1] - ends[0];
		const float lo[3] = {-0.5f, top, -0.5f}, hi[3] = {0.5f, top + 1.0f, 0.5f};
		const float o[3] = {ends[0].x, ends[0].y, ends[0].z}, v[3] = {d.x, d.y, d.z};
		float t0 = 0.0f, t1 = 1.0f;
		for (int k = 0; k < 3; k++) {
			float a = (lo[k] - o[k]) / v[k], b = (hi[k] - o[k]) / v[k];
			if (a > b) std::swap(a, b);
			t0 = std::max(t0, a);
			t1 = std::min(t1, b);
		}
		if (t0 >= t1) return false;
		*at = ends[0] + d * t0;
		const float p[3] = {at->x, at->y, at->z};
		constexpr float margin = 0.06f;
		int inside = 0; // coordinates clear of the box's borders: two of three on a face's inner part
		for (int k = 0; k < 3; k++) inside += p[k] > lo[k] + margin && p[k] < hi[k] - margin;
		return inside >= 2 && std::fabs(at->x) > margin;
	};
	// The two sides of a real cube point q: x > 0, and across the axis.
	auto odd = [&](const CVector& c) { return (c.x > 0.0f) != (dot(c - P, N) > 0.0f); };
	auto clearOfTheAxis = [&](const CVector& c) { return std::fabs(dot(c - P, N)) > 0.06f; };
	// The cells seen on the cube: 1 green, 0 blue, -1 neither, for each counted pixel with its cube point.
	struct Seen {
		CVector at;
		int green;
	};
	auto cells = [&](float top, const std::vector<unsigned char>* mark) {
		const std::vector<unsigned char> px = ReadFrame();
		std::vector<Seen> out;
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector at;
				const size_t i = (size_t)y * LAB_SIZE + x;
				if (!entry(x, y, top, &at) || (mark && (*mark)[i] != 1)) continue;
				const CVector real{at.x, top < 0.0f ? at.y : -at.y, at.z};
				if (!clearOfTheAxis(real)) continue;
				const unsigned char* c = &px[4 * i];
				out.push_back({at, c[1] > 160 && c[2] < 60 ? 1 : c[2] > 160 && c[1] < 60 ? 0 : -1});
			}
		return out;
	};

	// the real cube: its ambient through the mirrored world's steps with the identity for mirror, then the
	// frame's own pass of the same spot
	r->NbLights = 0;
	CMatrix identity;
	r->ClearStencilBuffer();
	r->SetParams(9, 20);
	tint.setMatrixViewProj("VIEWPROJ");
	tint.setMatrix("REFLEC", identity);
	r->LoadReflectionMatrix(identity);
	s->DrawMirroredWorld(&mirror, floor, identity, 0.0f, 0.0f);
	r->SetLightPoint(1, P, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
	r->NbLights = 2;
	spot.setVector("Radius", CVector{10.0f, -10.0f, 0.0f}); // as the dynamic lights send it for radius 0.1
	s->DrawSpotLightMap(1, D, 0, CHECKER);
	const std::vector<Seen> real = cells(-2.5f, nullptr);
	ASSERT_GT(real.size(), 150u) << "the real cube in view";
	int agree[2] = {}, classified = 0;
	for (const Seen& k : real) {
		if (k.green < 0) continue;
		classified++;
		agree[odd(k.at) == (k.green == 1) ? 0 : 1]++;
	}
	EXPECT_GE(classified, (int)real.size() * 95 / 100) << "the checker on the real cube";
	// one of the two parities the map's orientation allows
	const int parity = agree[0] >= agree[1] ? 0 : 1;
	EXPECT_GE(agree[parity], classified * 95 / 100);

	// then the mirror: marked, drawn with its matrix, lit by the quick lights from the lamp's slot; the world
	// objects' reach marks the frame's pass left are taken off, so that only the cube is lit
	for (int w = 0; w < s->nWorldObjects; w++) s->WorldObjects[w]->SeenMark = 0;
	r->NbLights = 0;
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
	MarkMirror();
	const std::vector<unsigned char> mark = Stencil();
	// the reflected cube's depth, which the lab's mark does not give the mirrored draws: without it the lit
	// draws add up the faces behind
	r->SetParams(9, 20);
	glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
	tint.setMatrixViewProj("VIEWPROJ");
	tint.setMatrix("REFLEC", R);
	tint.setMatrix("WORLD", cube->M);
	r->LoadWorldMatrix(cube->M);
	r->SetEffect(&tint);
	r->SetVertexBuffer(s->AddedVB[LAB_CUBE]);
	r->DrawVertexBuffer();
	r->SetEffect(nullptr);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	r->SetParams(9, 21);
	r->SetParams(12, 26);
	Draw();
	EXPECT_EQ(s->DrawQuickDynamicLighting(0, 0, 0.0f, 0.0f), 1);
	const std::vector<Seen> mirrored = cells(1.5f, &mark);
	ASSERT_GT(mirrored.size(), 150u) << "the mirrored cube in the mark";
	int right = 0, kept = 0;
	for (const Seen& k : mirrored) {
		if (k.green < 0) continue;
		const bool green = (k.green == 1) == (parity == 0);
		const bool mirroredOdd = odd(CVector{k.at.x, -k.at.y, k.at.z}); // the cell of the point it mirrors
		right += mirroredOdd == green;
		kept += mirroredOdd != green;
	}
	EXPECT_GE(right, (int)mirrored.size() * 95 / 100) << right << " of " << mirrored.size();
	EXPECT_LE(kept, (int)mirrored.size() / 20);
	r->SetParams(9, 20);
}

// [SECTION] Skinned world objects, environment-mapped added objects, and what the quick lights' flags let in

// The skinned bar comes through its own step, posed (the identity palette: its world vertices), with its ambient
// term: taken by its translation on the mirror's side and by the world that holds it (the radius itself as the
// margin), whether or not any world object was drawn in front, and seen reflected inside the mark.
TEST_F(MirroredWorldLab, SkinnedWorldObjectsComeByTheirPlaceAndTheWorldHoldingThem) {
	r->NbLights = 0;
	s->Effects[38] = &tint; // the skinned objects' ambient effect
	LabSkinnedBar bar(s);
	ASSERT_NE(bar.Drawn(), nullptr);
	struct Case {
		const char* name;
		int shown, home, roomSeen, roomStatus, roomKind;
		float y; // of its translation
		int draws, cubeDraws;
	};
	const Case cases[] = {
	    {"in the room", 1, -1, 1, 0, 1, -1.0f, 1, 1},
	    {"not shown", 0, -1, 1, 0, 1, -1.0f, 0, 1},
	    {"behind the plane", 1, -1, 1, 0, 1, 0.5f, 0, 1},
	    {"in no zone, the room not marked", 1, -1, 0, 0, 1, -1.0f, 0, 0},
	    {"the room its zone", 1, ROOM, 1, 1, 1, -1.0f, 1, 1},
	    {"its zone exterior", 1, ROOM, 1, 2, 1, -1.0f, 0, 0},
	    // past the room's top by more than its radius 0.6
	    {"above the room", 1, -1, 1, 0, 1, -4.7f, 0, 1},
	    // the room not drawn: no world object in front, so no added object, yet the bar is held by the room
	    {"no world object in front", 1, -1, 1, 0, 2, -1.0f, 1, 0},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		s->WorldShown[bar.w] = (unsigned char)k.shown;
		bar.bar->HomeWorldObject = k.home;
		bar.bar->M.m[13] = k.y;
		bar.bar->Coo.y = k.y; // the inclusion tests take the object's own place
		room->SeenMark = k.roomSeen;
		room->Status = k.roomStatus;
		s->WorldSwitch[ROOM] = (unsigned char)k.roomKind;
		s->lightPass = 3;
		Draw();
		EXPECT_EQ(DrawLog::Of(bar.Drawn()), k.draws);
		EXPECT_EQ(DrawLog::Of(s->AddedVB[LAB_CUBE]), k.cubeDraws);
		EXPECT_EQ(s->lightPass, -1);
	}
	room->SeenMark = 1;
	room->Status = 0;
	s->WorldSwitch[ROOM] = 1;
	s->WorldShown[bar.w] = 1;
	bar.bar->HomeWorldObject = -1;
	bar.bar->M.m[13] = bar.bar->Coo.y = -1.0f;
	// the reflected bar, red inside the mark (the whole floor)
	glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	MarkMirror();
	Draw();
	const std::vector<unsigned char> after = ReadFrame();
	std::vector<std::pair<float, float>> corners;
	for (float x : {LabSkinnedBar::LO.x, LabSkinnedBar::HI.x})
		for (float y : {LabSkinnedBar::LO.y, LabSkinnedBar::HI.y})
			for (float z : {LabSkinnedBar::LO.z, LabSkinnedBar::HI.z}) {
				float px = 0, py = 0;
				ASSERT_TRUE(Pixel(CVector{x, -y, z}, &px, &py));
				corners.push_back({px, py});
			}
	int inside = 0, red = 0;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			if (!InsideHull(corners, x + 0.5f, y + 0.5f)) continue;
			const unsigned char* p = &after[4 * (y * LAB_SIZE + x)];
			inside++;
			red += p[0] > 200 && p[1] < 40 && p[2] < 40;
		}
	ASSERT_GT(inside, 30);
	EXPECT_GE(red, inside * 9 / 10) << "the reflected bar";
	s->Effects[38] = nullptr;
}

// The environment-mapped added objects come after the others: in no zone the world
// must hold them by their radius itself (not 1.2 x radius); in a zone, the zone marked and not exterior is enough.
TEST_F(MirroredWorldLab, EnvironmentMappedAddedObjectsComeLastByTheirOwnInclusion) {
	r->NbLights = 0;
	struct Case {
		const char* name;
		int status; // zone bits: 4 environment-mapped
		int home, roomSeen, roomStatus;
		float y;
		bool drawn;
	};
	// the room's top is y = -4: grown by 0.866 it holds the object down to -4.866, by 1.2 x 0.866 to -5.04
	const Case cases[] = {
	    {"environment-mapped, within its radius", 4, -1, 1, 0, -4.8f, true},
	    {"environment-mapped, within 1.2 x radius only", 4, -1, 1, 0, -5.0f, false},
	    {"plain, within 1.2 x radius", 0, -1, 1, 0, -5.0f, true},
	    {"environment-mapped, its zone not holding it", 4, ROOM, 1, 0, -5.1f, true},
	    {"plain, its zone not holding it", 0, ROOM, 1, 0, -5.1f, false},
	    {"environment-mapped, its zone not marked", 4, ROOM, 0, 0, -2.0f, false},
	    {"environment-mapped, its zone exterior", 4, ROOM, 1, 2, -2.0f, false},
	    {"environment-mapped, behind the plane", 4, -1, 1, 0, 0.5f, false},
	};
	// a second added object beside the lab's cube, with the lab's colour program as its own (the environment
	// mapping draws an object with its buffer's program)
	CObject3D* env = MakeBox(CVector{1.0f, -0.5f, -0.5f}, CVector{2.0f, 0.5f, 0.5f});
	env->M.Id();
	env->Radius = CUBE_RADIUS;
	env->visible = 1;
	s->AddedObjects[1] = env;
	s->nAddedObjects = 2;
	s->CreateVertexBufferAdded(1);
	ASSERT_NE(s->AddedVB[1], nullptr);
	s->AddedVB[1]->CloneVertexProgram(&tint);
	const CVector at = env->Coo;
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		env->Status = k.status;
		env->HomeWorldObject = k.home;
		room->SeenMark = k.roomSeen;
		room->Status = k.roomStatus;
		env->Coo = CVector{at.x, k.y, at.z};
		env->M.Id();
		env->M.Translation(env->Coo);
		Draw();
		size_t first = 0, cubeAt = 0;
		int draws = 0;
		for (size_t i = 0; i < DrawLog::draws.size(); i++) {
			const Drawn& d = DrawLog::draws[i];
			if (d.vb == s->AddedVB[LAB_CUBE] && !cubeAt) cubeAt = i + 1;
			if (d.vb != s->AddedVB[1]) continue;
			draws++;
			if (!first) first = i + 1;
		}
		EXPECT_EQ(draws > 0, k.drawn);
		// the environment-mapped ones after the others (the room holds the lab's cube in every case but these)
		if (k.drawn && k.status == 4 && k.roomSeen && k.roomStatus != 2) {
			EXPECT_GT(cubeAt, 0u);
			EXPECT_GT(first, cubeAt);
		}
	}
	s->AddedObjects[1] = nullptr;
	s->AddedVB[1]->Release();
	delete s->AddedVB[1];
	s->AddedVB[1] = nullptr;
	s->nAddedObjects = 1;
	env->Free();
	delete env;
	room->SeenMark = 1;
	room->Status = 0;
}

// The quick lights' two flags: the secondary scenes' added objects come with the first, the skinned world objects
// (and clones) with the second; with both 0 nothing but the scene's own world and added objects is drawn.
TEST_F(QuickLightsLab, TheFlagsLetInTheSecondaryScenesAndTheTrees) {
	// the skinned lit slots: the basic one and the projected spots' member
	for (int k : {(int)FX_BUMP2_BASIC, SLOT_SPOT_MAP + 2}) s->Effects[k] = &lit;
	LabSkinnedBar bar(s);
	LabSecondaryCube second(s);
	second.record.addedInLightRange[0] = 1; // as the frame's volume step left it
	ASSERT_NE(second.T->AddedVB[0], nullptr);
	r->SetLightPoint(1, CVector{0.0f, -1.0f, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 4.0f);
	r->NbLights = 2;
	AddWorld(10.0f, -3.0f, -1.0f);
	cube->lights[0].shadows = 1;
	const struct Light {
		const char* name;
		void (*draw)(ZEB*, int, int);
	} LIGHTS[] = {
	    {"point", [](ZEB* z, int a, int b) { z->DrawQuickDynamicLight(1, a, b); }},
	    {"projected spot",
	     [](ZEB* z, int a, int b) { z->DrawQuickSpotLightMap(1, CVector{0.0f, 1.0f, 0.0f}, LAB_GLOW, a, b); }},
	};
	for (const Light& L : LIGHTS)
		for (int secondary : {0, 1})
			for (int trees : {0, 1}) {
				SCOPED_TRACE(std::string(L.name) + " secondary " + std::to_string(secondary) + " trees " +
				             std::to_string(trees));
				MarkMirror();
				tint.setMatrixViewProj("VIEWPROJ");
				lit.setMatrixViewProj("VIEWPROJ");
				r->LoadReflectionMatrix(R);
				DrawLog::draws.clear();
				L.draw(s, secondary, trees);
				EXPECT_EQ(DrawLog::Of(s->AddedVB[LAB_CUBE]), 1);
				EXPECT_GT(WorldLitDraws(), 0);
				EXPECT_EQ(DrawLog::Of(second.T->AddedVB[0]), secondary) << "the secondary scene's cube";
				EXPECT_EQ(DrawLog::Of(bar.Drawn()), trees) << "the skinned bar";
				// nothing else
				for (const Drawn& d : DrawLog::draws)
					EXPECT_TRUE(d.vb == s->AddedVB[LAB_CUBE] || d.vb == s->WorldVB[LAB_FLOOR] ||
					            (secondary && d.vb == second.T->AddedVB[0]) || (trees && d.vb == bar.Drawn()));
				for (const Drawn& d : DrawLog::draws) {
					if (d.vb == bar.Drawn()) {
						EXPECT_EQ(d.stencilPass, 21) << "inside the mirror's mask";
					}
				}
			}
	cube->lights[0].shadows = 0;
	for (int k : {(int)FX_BUMP2_BASIC, SLOT_SPOT_MAP + 2}) s->Effects[k] = nullptr;
}
