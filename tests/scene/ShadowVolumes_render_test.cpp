// Stencil shadow volumes on the shadow lab: the cube's volume counted into the stencil where its shadow falls,
// also with the eye inside the shadow; the caps left out when the eye is outside the cone; the near-plane
// projection of the volume program; the edge buffers each kind of object gets; the edge buffers and effect slots
// as the shadow method changes; and a skinned object's volume posed by its palette.
#include "ShadowLab.h"

#include <cmath>
#include <cstring>
#include <random>

#include "render/3DAPIBase.h"
#include "scene/ShadowVolumes.h"

namespace {

// A flat-colour effect for the floor's depth and its lit and ambient passes.
const char* FLAT_TINT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
    "[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

// Index counts of the element draws since the last Reset.
struct DrawnIndices {
	static inline std::vector<int> counts;
	static inline void(APIENTRY* next)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
	static void APIENTRY Shim(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
		counts.push_back(count);
		next(mode, count, type, indices);
	}
	static void Install() {
		if (next) return;
		next = GLTable.DrawElements;
		GLTable.DrawElements = Shim;
	}
};

// Stencil values of the lab's frame surface, bottom row first.
std::vector<unsigned char> ReadStencil(C3DAPIBASE* r) {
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

} // namespace

class ShadowVolumeLab : public ShadowLab {
protected:
	ShadowVolumeLab() : ShadowLab(0) {}

	CVertexBuffer tint;
	CObject3D* cube = nullptr;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		cube->Radius = cube->CalculateRadius();
		s->stencilShadows = 1;
		s->InitEdgesVertexBuffers(s);
		ASSERT_NE(s->AddedEdgeVB[LAB_CUBE], nullptr);
		tint.API = r;
		ASSERT_EQ(tint.SetVertexProgram(FLAT_TINT), nullptr);
	}

	void TearDown() override {
		if (r) {
			r->States["F"] = 0;
		}
		tint.Release();
		if (s) {
			s->FreeEdgesVertexBuffers(s);
			s->stencilShadows = 0;
		}
		ShadowLab::TearDown();
	}

	// Pixel (x, y) of the frame onto the floor's top (y = 0); false when the ray misses it.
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
		return std::fabs(p->x) < 4.0f && std::fabs(p->z) < 4.0f;
	}

	// The floor in depth and colour with the tint's colour.
	void DrawFloor(float level) {
		tint.setMatrixViewProj("VIEWPROJ");
		// the floor's vertices are kept about its centre
		const CVector at = s->WorldObjects[LAB_FLOOR]->Coo;
		CMatrix place;
		place.Translation(at.x, at.y, at.z);
		tint.setMatrix("WORLD", place);
		tint.setVector4("TINT", CVector4{level, level, level, 1.0f});
		r->LoadWorldMatrixId();
		r->SetEffect(&tint);
		r->SetVertexBuffer(s->WorldVB[LAB_FLOOR]);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
	}

	// The frame with the floor, then the cube's volume counted into a cleared stencil (F: 1 depth-fail), with
	// its caps or its sides alone.
	std::vector<unsigned char> CountVolume(int depthFail, bool caps = true) {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		DrawFloor(0.25f);
		r->ClearStencilBuffer();
		r->SetParams(9, 19);
		r->States["F"] = depthFail;
		CVertexBuffer* edges = s->AddedEdgeVB[LAB_CUBE];
		if (!caps) edges->nIndicesDrawn = 3 * edges->edgeTriangles;
		s->DynamicLights = 0; // the count as it is: no cone test
		s->DrawAddedShadowVolumeConic(LAB_CUBE, LAB_LIGHT, cube, cube->M, s);
		s->DynamicLights = 1;
		edges->nIndicesDrawn = edges->nIndices;
		r->SetParams(9, 20);
		return ReadStencil(r);
	}

	// Floor pixels clear of the shadow's border by margin (world units) that the stencil gets right, and
	// their number.
	void Score(const std::vector<unsigned char>& stencil, float margin, int* right, int* counted) const {
		*right = *counted = 0;
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (!FloorPoint(x, y, &p)) continue;
				const float edge = std::fmax(std::fabs(p.x), std::fabs(p.z)) - LAB_SHADOW_HALF;
				if (std::fabs(edge) < margin) continue;
				(*counted)++;
				*right += (stencil[(size_t)y * LAB_SIZE + x] != 0) == (edge < 0.0f) ? 1 : 0;
			}
	}
};

// About 2 px of the frame at the floor: the shadow's 1.714 units span some 30 pixels.
constexpr float SCORE_BORDER = 2.5f * 2.0f * LAB_SHADOW_HALF / LAB_SHADOW_PIXELS;

TEST_F(ShadowVolumeLab, TheVolumeMarksTheShadowAndTheLitPassSkipsIt) {
	const std::vector<unsigned char> stencil = CountVolume(1);
	int right = 0, counted = 0, inside = 0;
	Score(stencil, SCORE_BORDER, &right, &counted);
	for (unsigned char v : stencil) inside += v != 0 ? 1 : 0;
	EXPECT_GT(counted, LAB_SIZE * LAB_SIZE / 4);
	EXPECT_GE(right, counted * 99 / 100) << "of " << counted;
	EXPECT_GT(inside, 400) << "the shadow covers some 30 x 30 pixels";
	// the lit pass where the stencil holds 0, over the ambient floor
	r->SetParams(9, 21);
	r->SetParams(12, 25);
	DrawFloor(1.0f);
	r->SetParams(9, 20);
	const std::vector<unsigned char> px = ReadFrame();
	int ambient = 0, lit = 0, wrong = 0;
	for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
		CVector p;
		if (!FloorPoint(i % LAB_SIZE, i / LAB_SIZE, &p)) continue;
		const unsigned char c = px[4 * (size_t)i];
		if (stencil[(size_t)i] != 0) {
			ambient += std::abs(c - 64) <= 1 ? 1 : 0;
			wrong += std::abs(c - 64) <= 1 ? 0 : 1;
		} else {
			lit += c == 255 ? 1 : 0;
			wrong += c == 255 ? 0 : 1;
		}
	}
	EXPECT_EQ(wrong, 0);
	EXPECT_GT(ambient, 400);
	EXPECT_GT(lit, LAB_SIZE * LAB_SIZE / 4);
}

TEST_F(ShadowVolumeLab, WithTheEyeInsideTheShadowDepthFailWithCapsStaysRight) {
	// under the cube, looking down at the floor: the eye is inside the volume
	s->SetCamera(CVector{0.0f, -1.2f, 0.0f}, CVector{0.0f, 0.0f, 0.01f});
	r->LoadViewMatrix(s->View);
	// 110 degrees: the floor around the shadow too; installed as the lab's frame set-up installs its own
	r->Focal = LAB_SIZE / (2.0f * std::tan(55.0f / 57.2957795f));
	r->SetParams(9, 20);
	r->SetParams(9, SCREEN_CODE);
	r->SetProjection(LAB_SIZE, LAB_SIZE);
	r->SetParams(9, LAB_FRAME);
	r->SetParams(8, 36);
	r->SetProjection(LAB_SIZE, LAB_SIZE);
	// the guard: the sides alone counted where they pass the depth test, as for an eye outside the shadow
	struct Case {
		int depthFail;
		bool caps, right;
	};
	for (const Case& c : {Case{1, true, true}, Case{0, false, false}}) {
		SCOPED_TRACE(c.depthFail ? "depth-fail with caps" : "depth-pass, sides only");
		const std::vector<unsigned char> stencil = CountVolume(c.depthFail, c.caps);
		int right = 0, counted = 0, shadowed = 0, clear = 0;
		Score(stencil, SCORE_BORDER, &right, &counted);
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				CVector p;
				if (FloorPoint(x, y, &p)) (LabInShadow(p.x, p.z) ? shadowed : clear)++;
			}
		ASSERT_GT(shadowed, 500) << "the view holds the shadow";
		ASSERT_GT(clear, 500) << "and floor outside it";
		if (c.right)
			EXPECT_GE(right, counted * 99 / 100) << "of " << counted;
		else
			EXPECT_LT(right, counted * 9 / 10) << "a sides-only depth-pass count misses the eye inside the volume";
	}
}

TEST_F(ShadowVolumeLab, OutsideTheConeOnlyTheSidesAreDrawnAndTheCountIsPutBack) {
	DrawnIndices::Install();
	CVertexBuffer* edges = s->AddedEdgeVB[LAB_CUBE];
	ASSERT_GT(edges->edgeTriangles, 0);
	ASSERT_EQ(edges->nIndicesDrawn, edges->nIndices);
	struct Case {
		const char* what;
		int dynamicLights;
		CVector eye;
		int indices;
	};
	const Case cases[] = {
	    {"eye outside the cone", 1, LAB_EYE, 3 * edges->edgeTriangles},
	    {"eye in the shadow under the cube", 1, CVector{0.0f, -1.0f, 0.1f}, edges->nIndices},
	    {"cone test off", 0, LAB_EYE, edges->nIndices},
	};
	r->SetParams(9, 19);
	r->States["F"] = 1;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		s->DynamicLights = c.dynamicLights;
		s->Eye = c.eye;
		DrawnIndices::counts.clear();
		s->DrawAddedShadowVolumeConic(LAB_CUBE, LAB_LIGHT, cube, cube->M, s);
		ASSERT_EQ(DrawnIndices::counts.size(), 1u);
		EXPECT_EQ(DrawnIndices::counts[0], c.indices);
		EXPECT_EQ(edges->nIndicesDrawn, edges->nIndices);
		EXPECT_EQ(edges->LightIndex, LAB_LIGHT);
	}
	s->DynamicLights = 1;
	s->Eye = LAB_EYE;
	r->SetParams(9, 20);
	// without an effect of the object's own the length argument gives way to radius x 1.4 + ShadowScale
	s->ShadowScale = 3.0f;
	s->DrawObjShadowVolume(edges, cube, CVector{}, LAB_LIGHT_POSITION, 100.0f);
	EXPECT_FLOAT_EQ(edges->ExtrudeLength, cube->Radius * 1.4f + 3.0f);
	s->SetShadowVolumeLength(0.0f);
	s->DrawAddedShadowVolume(LAB_CUBE, LAB_LIGHT, cube->M);
	EXPECT_FLOAT_EQ(edges->ExtrudeLength, cube->Radius * 1.4f);
	s->SetShadowVolumeLength(4.0f);
}

// [SECTION] Without a GL context

TEST(ShadowVolumeCone, TheEyeMayBeInTheShadowOnlyBeyondTheSpheresNearSide) {
	struct Case {
		CVector eye;
		bool shadowed;
	} cases[] = {
	    {{0, 0, -1}, false},  // behind the light
	    {{0, 0, 5}, false},   // in the cone, before the sphere
	    {{0, 0, 9}, true},    // in the cone, inside the sphere's depth
	    {{5, 0, 12}, true},   // outside the cone, past the centre
	    {{5, 0, 9.5f}, false} // outside the cone, before the centre
	};
	for (const Case& c : cases) {
		CVector L{0, 0, 0}, A{0, 0, 10}, E = c.eye;
		SCOPED_TRACE(testing::Message() << "eye z " << c.eye.z << " x " << c.eye.x);
		EXPECT_EQ(Conic(L, A, E, 2.0f), c.shadowed);
		if (c.eye.z >= 0.0f) {
			// the axis now holds t x A, t the eye's place along it
			EXPECT_NEAR(A.z, c.eye.z, 1e-3f);
			EXPECT_NEAR(A.x, 0.0f, 1e-6f);
		}
	}
	// an object centred on the light has no side to tell: the caps are kept rather than divided by zero
	CVector L{1, 2, 3}, A{0, 0, 0}, E{4, 5, 6};
	EXPECT_TRUE(Conic(L, A, E, 2.0f));
}

TEST(ShadowVolumeNearPlane, ThePlaneFacesTheLightAndTheMatrixProjectsOntoIt) {
	CMatrix view;
	view.View(CVector{1.0f, -2.0f, 3.0f}, CVector{0.3f, 0.2f, 1.0f}, 0.0f);
	const float nearPlane = 0.5f;
	const CPlane plane = ShadowVolumeNearPlane(view, nearPlane);
	const CMatrix inv = view.Inverse4x4();
	CVector eye{inv.m[12], inv.m[13], inv.m[14]};
	EXPECT_NEAR(plane.Distance(eye), -(nearPlane + 0.1f), 1e-4f);
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(-20.0f, 20.0f);
	struct Case {
		const char* what;
		CVector light;
	} cases[] = {{"light ahead", eye + CVector{0.3f, 0.2f, 1.0f} * 10.0f},
	             {"light behind the camera", eye - CVector{0.3f, 0.2f, 1.0f} * 10.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const CMatrix P = ShadowVolumeProjection(plane, c.light);
		CPlane facing = plane;
		if (plane.Distance(c.light) < 0.0f) facing.Init(-plane.a, -plane.b, -plane.c, -plane.d);
		EXPECT_GT(facing.Distance(c.light), 0.0f);
		for (int k = 0; k < 50; k++) {
			const float in[4] = {u(rng), u(rng), u(rng), 1.0f};
			float out[4];
			for (int j = 0; j < 4; j++)
				out[j] = in[0] * P.m[j] + in[1] * P.m[4 + j] + in[2] * P.m[8 + j] + in[3] * P.m[12 + j];
			if (std::fabs(out[3]) < 1e-3f) continue;
			const CVector q{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
			ASSERT_LT(std::fabs(plane.Distance(q)), 1e-4f * (1.0f + q.Norme())) << "point " << k;
			// and the sign of w follows the side of the point, the light on the positive side
			const float side = facing.Distance(CVector{in[0], in[1], in[2]});
			EXPECT_EQ(out[3] > 0.0f, side < facing.Distance(c.light)) << "point " << k;
		}
	}
	// the renderer's own "VAR"
	const CVector var = ShadowVolumeVAR(7.0f, nearPlane);
	EXPECT_FLOAT_EQ(var.x, 7.0f);
	EXPECT_FLOAT_EQ(var.y, 0.0f);
	EXPECT_FLOAT_EQ(var.z, nearPlane + 0.1f);
}

// [SECTION] Edge buffers and the change of shadow method

namespace {

CObject3D* Morphing(CObject3D* o) {
	o->nKeys = 1;
	o->Keys[0] = new CShortVertex[o->nVertices];
	for (int v = 0; v < o->nVertices; v++) o->Keys[0][v].Stok = o->Vertices[v].Stok * 2.0f;
	return o;
}

CVertexBuffer* EffectOf(ZEB* z, const char* name) {
	for (const SceneEffectRow& row : SCENE_EFFECTS)
		if (std::strcmp(row.name, name) == 0) return z->Effects[row.slot];
	return nullptr;
}

// A scene of its own on the lab's renderer, drawing with the lab scene's effects (never building any: the
// effect set counts as built), freed with its edge buffers.
struct EdgeScene {
	ZEB* z = NewScene();
	explicit EdgeScene(ZEB* lab) {
		z->Renderer = lab->Renderer;
		MOVZEBSHADERS(z, lab);
		z->BuiltEffects = 1;
		z->ShadowMode = z->vertexBufferShadowMode = z->dynamicShadowMode = 0;
		z->stencilShadows = 1;
	}
	int World(CObject3D* o) {
		z->WorldObjects[z->nWorldObjects] = o;
		return z->nWorldObjects++;
	}
	int Added(CObject3D* o) {
		z->AddedObjects[z->nAddedObjects] = o;
		return z->nAddedObjects++;
	}
	~EdgeScene() {
		z->stencilShadows = 1;
		z->FreeEdgesVertexBuffers(z);
		for (CVertexBuffer*& e : z->Effects) e = nullptr;
		DeleteScene(z);
	}
};

bool IsBuffer(unsigned name) {
	static auto is = GLProc<PFNGLISBUFFERPROC>("glIsBuffer");
	return is(name) == GL_TRUE;
}

bool NamesGone(unsigned vertices, unsigned indices) {
	return (vertices == 0 || !IsBuffer(vertices)) && (indices == 0 || !IsBuffer(indices));
}

} // namespace

TEST_F(ShadowVolumeLab, EachKindOfObjectGetsItsEdgeBuffer) {
	EdgeScene e(s);
	ZEB* z = e.z;
	const int morphWorld = e.World(Morphing(MakeBox({0, 0, 0}, {1, 1, 1})));
	const int skinned = e.World(MakeBox({0, 0, 0}, {1, 1, 1}));
	z->Trees[skinned] = new CTree;
	const int both = e.World(Morphing(MakeBox({0, 0, 0}, {1, 1, 1})));
	z->Trees[both] = new CTree;
	const int plainWorld = e.World(MakeBox({0, 0, 0}, {1, 1, 1}));
	const int morphAdded = e.Added(Morphing(MakeBox({0, 0, 0}, {1, 1, 1})));
	const int plainAdded = e.Added(MakeBox({0, 0, 0}, {1, 1, 1}));
	const int instance = e.Added(MakeBox({0, 0, 0}, {1, 1, 1}));
	z->AddedObjects[instance]->SharedMesh = plainAdded;
	const int noShadow = e.Added(MakeBox({0, 0, 0}, {1, 1, 1}));
	z->AddedObjects[noShadow]->Flags |= 0x08;
	// the templates are the main scene's: the lab's
	z->stencilShadows = 0;
	z->InitEdgesVertexBuffers(s);
	struct Case {
		const char* what;
		CVertexBuffer* edges;
		CObject3D* mesh;
		unsigned flags;
		const char* effect;
		bool reversed;
	} cases[] = {
	    {"morphing world object", z->WorldEdgeVB[morphWorld], z->WorldObjects[morphWorld], 0x128000D,
	     "EFFECT_SCRIPT_SHADOW_MORPH", true},
	    {"skinned world object", z->WorldEdgeVB[skinned], z->WorldObjects[skinned], 0x900D,
	     "EFFECT_SCRIPT_SHADOWOBJTREE", false},
	    {"morphing and skinned: the morph buffer", z->WorldEdgeVB[both], z->WorldObjects[both], 0x128000D,
	     "EFFECT_SCRIPT_SHADOW_MORPH", true},
	    {"morphing added object", z->AddedEdgeVB[morphAdded], z->AddedObjects[morphAdded], 0x128000D,
	     "EFFECT_SCRIPT_SHADOW_MORPH", true},
	    {"plain added object", z->AddedEdgeVB[plainAdded], z->AddedObjects[plainAdded], 0x300D, nullptr, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_NE(c.edges, nullptr);
		EXPECT_EQ(c.edges->Flags & ~VB_PROGRAM, c.flags & ~VB_PROGRAM);
		if (c.effect) {
			ASSERT_NE(EffectOf(s, c.effect)->Program, nullptr);
			EXPECT_EQ(c.edges->Program, EffectOf(s, c.effect)->Program);
			EXPECT_EQ(c.edges->ProgramShared, 1);
		} else {
			EXPECT_EQ(c.edges->Program, nullptr);
		}
		// the edge builder's counts for a welded box: 18 edges of 4 vertices and 6 indices, 12 cap triangles
		EXPECT_EQ(c.edges->edgeTriangles, 36);
		EXPECT_EQ(c.edges->nIndices, 6 * 18 + 3 * 12);
		EXPECT_EQ(c.edges->nVertices, 4 * 18 + 3 * 12);
		// the first cap triangle follows the first face, its winding reversed except for skinned objects; the
		// mesh is handed back as it was
		ASSERT_NE(c.edges->Vertices, nullptr);
		const CFace& f = c.mesh->Faces[0];
		const float* cap = c.edges->Vertices + 3 * (2 * c.edges->edgeTriangles);
		const CVector second = c.mesh->Vertices[c.reversed ? f.i2 : f.i1].Stok;
		EXPECT_EQ((CVector{cap[3], cap[4], cap[5]}), second);
		EXPECT_EQ((CVector{cap[0], cap[1], cap[2]}), c.mesh->Vertices[f.i0].Stok);
	}
	EXPECT_EQ(z->WorldEdgeVB[plainWorld], nullptr) << "a plain world object has no volume";
	EXPECT_EQ(z->AddedEdgeVB[instance], z->AddedEdgeVB[plainAdded]) << "an instance shows its source's";
	EXPECT_EQ(z->AddedEdgeVB[noShadow], nullptr);

	// a second build keeps every buffer; a later no-shadow flag releases that object's
	CVertexBuffer* before[4] = {z->WorldEdgeVB[morphWorld], z->WorldEdgeVB[skinned], z->AddedEdgeVB[morphAdded],
	                            z->AddedEdgeVB[plainAdded]};
	z->InitEdgesVertexBuffers(s);
	CVertexBuffer* after[4] = {z->WorldEdgeVB[morphWorld], z->WorldEdgeVB[skinned], z->AddedEdgeVB[morphAdded],
	                           z->AddedEdgeVB[plainAdded]};
	for (int k = 0; k < 4; k++) EXPECT_EQ(after[k], before[k]) << k;
	const unsigned names[2] = {z->AddedEdgeVB[morphAdded]->GLVertexBuffer, z->AddedEdgeVB[morphAdded]->GLIndexBuffer};
	ASSERT_TRUE(IsBuffer(names[0])) << "the morph edge buffer lives in GL buffers";
	z->AddedObjects[morphAdded]->Flags |= 0x08;
	z->InitEdgesVertexBuffers(s);
	EXPECT_EQ(z->AddedEdgeVB[morphAdded], nullptr);
	EXPECT_TRUE(NamesGone(names[0], names[1]));
	// the free: the instance's entry only cleared, its source's buffer released once
	z->stencilShadows = 1;
	z->FreeEdgesVertexBuffers(nullptr);
	for (int i = 0; i < z->nWorldObjects; i++) EXPECT_EQ(z->WorldEdgeVB[i], nullptr) << "world " << i;
	for (int i = 0; i < z->nAddedObjects; i++) EXPECT_EQ(z->AddedEdgeVB[i], nullptr) << "added " << i;
}

TEST_F(ShadowVolumeLab, TheShadowMethodFreesAndRebuildsEdgeBuffersAndHandsOnTheEffects) {
	EdgeScene main(s), second(s);
	ZEB* z = main.z;
	ZEB* y = second.z;
	y->SecondaryFlag = 1;
	SecondaryScene record;
	record.scene = y;
	z->registerSecondaryScene(&record);
	const int w = main.World(Morphing(MakeBox({0, 0, 0}, {1, 1, 1})));
	const int a = main.Added(MakeBox({0, 0, 0}, {1, 1, 1}));
	const int ya = second.Added(Morphing(MakeBox({0, 0, 0}, {1, 1, 1})));
	// the secondary scene's slots marked, to see which ones it receives
	CVertexBuffer mark;
	auto received = [&]() {
		int n = 0;
		for (CVertexBuffer*& e : y->Effects) {
			n += e != &mark ? 1 : 0;
			e = &mark;
		}
		return n;
	};
	received();
	auto all = [&](bool built) {
		return (z->WorldEdgeVB[w] != nullptr) == built && (z->AddedEdgeVB[a] != nullptr) == built &&
		       (y->AddedEdgeVB[ya] != nullptr) == built;
	};
	z->CreateFullEdgesBuffers();
	EXPECT_TRUE(all(true));
	EXPECT_EQ(received(), 113);
	const unsigned names[2] = {z->WorldEdgeVB[w]->GLVertexBuffer, y->AddedEdgeVB[ya]->GLVertexBuffer};
	ASSERT_TRUE(IsBuffer(names[0]) && IsBuffer(names[1]));

	z->UpdateVertexBufferInChangeOfShadowsMethod(2);
	EXPECT_TRUE(all(false)) << "0 -> 2 frees";
	EXPECT_TRUE(NamesGone(names[0], 0) && NamesGone(names[1], 0));
	EXPECT_EQ(y->ShadowMode, 2);
	EXPECT_EQ(y->vertexBufferShadowMode, 2);
	EXPECT_EQ(y->dynamicShadowMode, 2);
	EXPECT_EQ(z->modeEffectsBuilt[2], 1);
	EXPECT_EQ(received(), 164);
	for (int kept : {40, 111, 112, 166, 167}) EXPECT_EQ(y->Effects[kept], &mark) << kept;

	z->UpdateVertexBufferInChangeOfShadowsMethod(0);
	EXPECT_TRUE(all(true)) << "2 -> 0 rebuilds";
	z->UpdateVertexBufferInChangeOfShadowsMethod(0);
	EXPECT_EQ(received(), 164) << "the same method refreshes the slots only";

	z->UpdateVertexBufferInChangeOfShadowsMethod(2);
	z->CreateFullEdgesBuffers();
	CVertexBuffer* held[3] = {z->WorldEdgeVB[w], z->AddedEdgeVB[a], y->AddedEdgeVB[ya]};
	z->UpdateVertexBufferInChangeOfShadowsMethod(3);
	EXPECT_EQ(z->WorldEdgeVB[w], held[0]) << "2 -> 3 touches none";
	EXPECT_EQ(z->AddedEdgeVB[a], held[1]);
	EXPECT_EQ(y->AddedEdgeVB[ya], held[2]);
	z->DeleteFullEdgesBuffers();
	EXPECT_TRUE(all(false));

	// the dynamic and interior methods build their effects and leave the frame's method and the buffers
	z->UpdateVertexBufferInChangeOfShadowsMethod(0);
	z->UpdateVertexBufferInChangeOfShadowsMethodDynamic(1);
	z->UpdateVertexBufferInChangeOfShadowsMethodInterior(3);
	EXPECT_EQ(z->ShadowMode, 0);
	EXPECT_EQ(z->dynamicShadowMode, 1);
	EXPECT_EQ(z->vertexBufferShadowMode, 3);
	EXPECT_EQ(z->modeEffectsBuilt[1], 1);
	EXPECT_TRUE(all(true));
	z->UpdateVertexBufferInChangeOfShadowsMethodDynamic(0);
	EXPECT_EQ(z->dynamicShadowMode, 1) << "compared with the frame's method";

	// without stencil shadows nothing is built or freed, yet the modes change and the slots are handed on
	z->stencilShadows = y->stencilShadows = 0;
	held[0] = z->WorldEdgeVB[w];
	received();
	z->UpdateVertexBufferInChangeOfShadowsMethod(2);
	EXPECT_EQ(z->WorldEdgeVB[w], held[0]);
	EXPECT_EQ(z->ShadowMode, 2);
	EXPECT_EQ(received(), 164);
	z->UpdateVertexBufferInChangeOfShadowsMethod(0);
	z->deleteSecondaryScene(&record);
	record.scene = nullptr;
}

// [SECTION] A skinned object's volume

namespace {

CVector Cross(const CVector& a, const CVector& b) {
	CVector c;
	c.cross(a, b);
	return c;
}

// Whether the segment a -> b crosses the triangle (p, q, r) strictly between its ends.
bool Crosses(const CVector& a, const CVector& b, const CVector& p, const CVector& q, const CVector& r) {
	const CVector d = b - a, e1 = q - p, e2 = r - p;
	const CVector h = Cross(d, e2);
	const float det = e1.dot(h);
	if (std::fabs(det) < 1e-9f) return false;
	const CVector s = a - p;
	const float u = s.dot(h) / det;
	if (u < 0.0f || u > 1.0f) return false;
	const CVector k = Cross(s, e1);
	const float v = d.dot(k) / det;
	if (v < 0.0f || u + v > 1.0f) return false;
	const float t = e2.dot(k) / det;
	return t > 0.0f && t < 1.0f;
}

} // namespace

// A box of two halves, each bound to its own bone; the second bone turned 90 degrees about the vertical makes an
// L of the bar. The volume drawn from the skinned edge buffer marks the floor where the CPU-skinned mesh, posed by
// the same palette, stands between the floor and the light; once with the palette in the world, once relative
// to the object, placed by the world matrix.
TEST_F(ShadowVolumeLab, ASkinnedVolumeCastsTheShadowOfItsPose) {
	EdgeScene e(s);
	ZEB* z = e.z;
	CObject3D* halves[2] = {MakeBox({-1.0f, -2.3f, -0.3f}, {0.0f, -1.7f, 0.3f}),
	                        MakeBox({0.0f, -2.3f, -0.3f}, {1.0f, -1.7f, 0.3f})};
	CObject3D* o = new CObject3D;
	o->Init(16, 24);
	for (int b = 0; b < 2; b++) {
		for (int v = 0; v < 8; v++) {
			CVertex& to = o->Vertices[8 * b + v];
			to.Stok = halves[b]->Vertices[v].Stok + halves[b]->Coo;
			to.Index[0] = uint16_t(b);
			to.Weight[0] = 1.0f;
		}
		for (int f = 0; f < 12; f++) {
			const CFace& from = halves[b]->Faces[f];
			o->Faces[12 * b + f].Init(from.i0 + 8 * b, from.i1 + 8 * b, from.i2 + 8 * b);
		}
		halves[b]->Free();
		delete halves[b];
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	o->Calculate();
	const int w = e.World(o);
	CTree* tree = new CTree;
	tree->root = new CNode(nullptr, 0);
	CNode* second = new CNode(tree->root, 1);
	ASSERT_TRUE(tree->root->Add(second));
	second->parent = tree->root;
	tree->nPalette = 2;
	tree->palette = new CMatrix[2];
	z->Trees[w] = tree;
	z->InitEdgesVertexBuffers(s);
	ASSERT_NE(z->WorldEdgeVB[w], nullptr);

	// the pose in the world: both bones moved by (0.4, 0, 0.2), the second also turned (x -> z, z -> -x)
	CMatrix pose[2];
	pose[0].Translation(0.4f, 0.0f, 0.2f);
	pose[1] = pose[0];
	pose[1].m[0] = 0.0f, pose[1].m[2] = 1.0f, pose[1].m[8] = -1.0f, pose[1].m[10] = 0.0f;
	// the reference: the mesh skinned on the CPU, each vertex by its first bone
	std::vector<CVector> skinned((size_t)o->nVertices);
	for (int v = 0; v < o->nVertices; v++)
		skinned[(size_t)v] = Placed(o->Vertices[v].Stok, pose[o->Vertices[v].Index[0]]);
	std::vector<unsigned char> shadow((size_t)LAB_SIZE * LAB_SIZE, 0);
	int shadowed = 0;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			CVector p;
			if (!FloorPoint(x, y, &p)) continue;
			for (int f = 0; f < o->nFaces && !shadow[(size_t)y * LAB_SIZE + x]; f++) {
				const CFace& c = o->Faces[f];
				shadow[(size_t)y * LAB_SIZE + x] =
				    Crosses(LAB_LIGHT_POSITION, p, skinned[(size_t)c.i0], skinned[(size_t)c.i1], skinned[(size_t)c.i2]);
			}
			shadowed += shadow[(size_t)y * LAB_SIZE + x];
		}
	ASSERT_GT(shadowed, 400) << "the L's shadow lies in the frame";

	CMatrix lift; // the object's place when the palette is relative to it
	lift.Translation(0.0f, 0.0f, 0.5f);
	struct Case {
		const char* what;
		int paletteSpace;
		CMatrix world;
	} cases[] = {{"palette in the world", 0, CMatrix()}, {"palette relative to the object", -1, lift}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		tree->paletteStamp = c.paletteSpace;
		for (int b = 0; b < 2; b++) {
			tree->palette[b] = pose[b];
			tree->palette[b].m[14] -= c.world.m[14];
		}
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		DrawFloor(0.25f);
		r->ClearStencilBuffer();
		r->States["F"] = 1;
		r->LoadWorldMatrix(c.world);
		z->DrawObjTreeShadowVolume(w, CVector{}, LAB_LIGHT_POSITION, 10.0f);
		r->SetParams(9, 20);
		r->LoadWorldMatrixId();
		const std::vector<unsigned char> stencil = ReadStencil(r);
		int both = 0, either = 0;
		for (size_t i = 0; i < stencil.size(); i++) {
			both += stencil[i] != 0 && shadow[i] ? 1 : 0;
			either += stencil[i] != 0 || shadow[i] ? 1 : 0;
		}
		ASSERT_GT(either, 0);
		EXPECT_GE(double(both) / either, 0.97) << both << " of " << either;
	}
}
