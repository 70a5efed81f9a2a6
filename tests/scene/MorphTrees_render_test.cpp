// Morphing and skinned world objects on the shadow lab, with the real effect set: the drawn width follows the
// blend of the keys; the skinned draw covers what its palette poses on the CPU; the tree's volume modes and what
// they return; the day light's record as each pass sets it; the draws of a pass over every light and the range
// vector under "value_coef"; a morphing caster's packed distance; and the day-light shading of an
// environment-mapped morphing object.
#include "ShadowLab.h"

#include <cmath>
#include <cstring>
#include <cctype>
#include <string>

#include "base/Tolerances.h"
#include "scene/SceneEffects.h"
#include "scene/Skeleton.h"

namespace {

// n keys of the mesh: key k its vertices scaled by scales[k] about the centre.
void Keys(CObject3D* o, const std::vector<float>& scales) {
	o->nKeys = (int)scales.size();
	for (int k = 0; k < o->nKeys; k++) {
		o->Keys[k] = new CShortVertex[o->nVertices];
		for (int v = 0; v < o->nVertices; v++) {
			o->Keys[k][v].Stok = o->Vertices[v].Stok * scales[(size_t)k];
			o->Keys[k][v].Norm = o->Vertices[v].Norm;
		}
	}
}

CMatrix Moved(const CVector& p) {
	CMatrix m;
	m.Translation(p.x, p.y, p.z);
	return m;
}

bool Lit(const unsigned char* p) {
	return p[0] > 8 || p[1] > 8 || p[2] > 8;
}

// Columns from the first to the last lit one, over the whole frame.
int Width(const std::vector<unsigned char>& px) {
	int lo = LAB_SIZE, hi = -1;
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++)
			if (Lit(&px[4 * (y * LAB_SIZE + x)])) {
				lo = std::min(lo, x);
				hi = std::max(hi, x);
			}
	return hi < lo ? 0 : hi - lo + 1;
}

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

const char* FLAT_TINT =
    "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nPSVECTOR TINT;\n[TECHNIQUE]\n"
    "[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

// An effect text with its range vector declared and read as "value_coef": every Range that is a name of its own.
std::string ValueCoefText(const char* text) {
	std::string t = text;
	const std::string from = "Range", to = "value_coef";
	for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + 1)) {
		const bool inName = (at > 0 && std::isalnum((unsigned char)t[at - 1])) ||
		                    (at + from.size() < t.size() && std::isalnum((unsigned char)t[at + from.size()]));
		if (!inName) t.replace(at, from.size(), to);
	}
	return t;
}

const float* EffectVector(CVertexBuffer* e, const char* name) {
	CEffectParameter* p = e ? e->FindParameter(name) : nullptr;
	return p ? p->Vector : nullptr;
}

} // namespace

class MorphTreeLab : public ShadowLab {
protected:
	explicit MorphTreeLab(int shadowMode = 0) : ShadowLab(shadowMode) {}

	int firstAdded = 0, visibleLights = 0, conic = 0;
	CVertexBuffer tint;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		firstAdded = s->nWorldObjects;
		visibleLights = s->nVisibleLights;
		conic = s->DynamicLights;
		// the objects' lights are the slots the tests give them: no visible light fills an empty one
		s->nVisibleLights = 0;
		s->Ambient = CRGBA{1.0f, 1.0f, 1.0f, 1.0f};
		s->ShadowColor = CRGBA{1.0f, 1.0f, 1.0f, 1.0f};
		tint.API = r;
		ASSERT_EQ(tint.SetVertexProgram(FLAT_TINT), nullptr);
		// white texture 0 and a flat normal map: the effects then show their light terms alone
		const char white[4 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
		const unsigned char flat[4 * 4] = {128, 128, 255, 255, 128, 128, 255, 255,
		                                   128, 128, 255, 255, 128, 128, 255, 255};
		ASSERT_TRUE(r->CreateTexture(0, 2, 2, white, 2, 2, 1));
		ASSERT_TRUE(r->CreateTexture(BUMP_TEXTURE_OFFSET, 2, 2, reinterpret_cast<const char*>(flat), 2, 2, 1));
	}

	void TearDown() override {
		if (s) {
			for (int i = firstAdded; i < s->nWorldObjects; i++) {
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
			s->nWorldObjects = firstAdded;
			s->nVisibleLights = visibleLights;
			s->defaultOutdoor = 0;
			s->DynamicLights = conic;
			s->ViewLimits[1] = 1000.0f;
			s->keyMorphEffect = nullptr;
		}
		tint.Release();
		if (r) {
			r->NbLights = 1;
			r->LoadWorldMatrixId();
			r->FreeTexture(0);
			r->FreeTexture(BUMP_TEXTURE_OFFSET);
		}
		ShadowLab::TearDown();
	}

	int World(CObject3D* o, int status, std::initializer_list<int> slots) {
		o->Status = status;
		int k = 0;
		for (int l : slots) o->lightSlots[k++] = l;
		for (; k < 3; k++) o->lightSlots[k] = -1;
		s->WorldObjects[s->nWorldObjects] = o;
		return s->nWorldObjects++;
	}

	// The morphing cube: key 0 the unit cube at (0, -2, 0), key 1 the same doubled about its centre, then keys
	// 2 and 3 of the unit size.
	int MorphCube(int status, std::initializer_list<int> slots) {
		CObject3D* o = FlatBox(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f});
		Keys(o, {1.0f, 2.0f, 1.0f, 1.0f});
		const int w = World(o, status, slots);
		s->CalculateVertexBufferWorldClones(w);
		return w;
	}

	// The two-bone bar: two halves of the box lo..hi split at x = 0; each outer vertex bound to its half's bone,
	// each vertex on the split shared half and half by both bones. The vertices are in the world (Coo 0).
	int SkinnedBar(CVector lo, CVector hi, std::initializer_list<int> slots, int stamp) {
		CObject3D* o = TwoBoneBar(lo, hi);
		const int w = World(o, 0, slots);
		CTree* tree = new CTree;
		tree->root = new CNode(nullptr, 0);
		CNode* second = new CNode(tree->root, 1);
		EXPECT_TRUE(tree->root->Add(second));
		second->parent = tree->root;
		tree->nPalette = 2;
		tree->palette = new CMatrix[2];
		tree->skinned = 1;
		tree->paletteStamp = stamp;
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

	void Clear() {
		r->ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f);
		GLDispatchResetCounts();
	}

	// The floor's top in depth (and a dark colour) for the volumes to count against.
	void DrawFloor() {
		tint.setMatrixViewProj("VIEWPROJ");
		tint.setMatrix("WORLD", Moved(s->WorldObjects[LAB_FLOOR]->Coo));
		tint.setVector4("TINT", CVector4{0.25f, 0.25f, 0.25f, 1.0f});
		r->LoadWorldMatrixId();
		r->SetEffect(&tint);
		r->SetVertexBuffer(s->WorldVB[LAB_FLOOR]);
		r->DrawVertexBuffer();
		r->SetEffect(nullptr);
	}
};

// [SECTION] Morphing

TEST_F(MorphTreeLab, TheDrawnWidthFollowsTheBlendAndKeysOutOfRangeLeaveTheBuffer) {
	const int w = MorphCube(1, {-1});
	CObject3D* o = s->WorldObjects[w];
	CVertexBuffer* vb = s->WorldVB[w];
	ASSERT_NE(vb, nullptr);
	// the projected width of the cube of half side h: its corners through the lab's camera
	auto expected = [&](float h) {
		float lo = 1e9f, hi = -1e9f;
		for (int i = 0; i < 8; i++) {
			const CVector p = o->Coo + CVector{i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h};
			float x = 0.0f, y = 0.0f;
			EXPECT_TRUE(Pixel(p, &x, &y));
			lo = std::min(lo, x);
			hi = std::max(hi, x);
		}
		return hi - lo;
	};
	auto draw = [&](int key0, int key1, float blend) {
		Clear();
		r->LoadWorldMatrix(Moved(o->Coo));
		EXPECT_EQ(s->DrawKeyMorphObject(-1, w, w, o->Coo, key0, key1, blend, 0, s), 0);
		return ReadFrame();
	};
	const struct {
		float blend, half;
	} cases[] = {{0.0f, 0.5f}, {0.5f, 0.75f}, {1.0f, 1.0f}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.blend);
		const int width = Width(draw(0, 1, c.blend));
		EXPECT_NEAR(width, expected(c.half), 1.5f);
		EXPECT_EQ(vb->MorphKeyA, 0);
		EXPECT_EQ(vb->MorphKeyB, 1);
		EXPECT_FLOAT_EQ(vb->MorphBlend, c.blend);
	}
	EXPECT_GT(expected(0.75f) - expected(0.5f), 4.0f) << "the blend must show";

	const std::vector<unsigned char> half = draw(0, 1, 0.5f);
	const struct {
		int key0, key1;
	} outside[] = {{9, 1}, {0, 4}, {-1, 0}};
	for (const auto& c : outside) {
		SCOPED_TRACE(c.key0 * 10 + c.key1);
		const std::vector<unsigned char> px = draw(c.key0, c.key1, 0.9f);
		EXPECT_EQ(vb->MorphKeyA, 0);
		EXPECT_EQ(vb->MorphKeyB, 1);
		EXPECT_FLOAT_EQ(vb->MorphBlend, 0.5f);
		EXPECT_GT(Draws(), 0u) << "still drawn";
		EXPECT_EQ(px, half) << "with the keys it had";
	}
}

// [SECTION] Skinning

// The bar turned into an L at its split: the second bone turned 90 degrees about the vertical, the split's
// vertices half way between. The drawn coverage matches the CPU pose by the same palette, as each palette mode
// places it.
TEST_F(MorphTreeLab, TheSkinnedDrawCoversItsCpuPoseInEveryPaletteMode) {
	const int w = SkinnedBar(CVector{-1.0f, -2.3f, -0.3f}, CVector{1.0f, -1.7f, 0.3f}, {-1}, 0);
	CObject3D* o = s->WorldObjects[w];
	CTree* tree = s->Trees[w];
	ASSERT_NE(s->WorldVB[w], nullptr);
	s->lightPass = 0;
	CMatrix pose[2];
	pose[0].Translation(0.4f, 0.0f, 0.2f);
	pose[1] = pose[0];
	pose[1].m[0] = 0.0f, pose[1].m[2] = 1.0f, pose[1].m[8] = -1.0f, pose[1].m[10] = 0.0f;
	const CMatrix lift = Moved(CVector{0.0f, 0.0f, 0.6f});
	const struct Case {
		const char* what;
		int stamp, paletteMode;
		CMatrix world;
		bool relative; // the palette is stored relative to the object and placed by the world matrix
	} cases[] = {
	    {"a world palette, mode 0", 0, 0, CMatrix(), false},
	    {"a world palette, mode 2", 0, 2, CMatrix(), false},
	    {"a relative palette placed once by the world matrix, mode 2", -1, 2, lift, true},
	    {"a palette used as it stands, mode 1", -1, 1, lift, false},
	};
	std::vector<unsigned char> first;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		tree->paletteStamp = c.stamp;
		for (int b = 0; b < 2; b++) tree->palette[b] = pose[b];
		const std::vector<unsigned char> mask = Covered(o, Skinned(o, pose, c.relative ? c.world : CMatrix()));
		Clear();
		r->LoadWorldMatrix(c.world);
		EXPECT_EQ(s->WorldObjectTreeDrawing(-1, w, -1, CVector{}, 0, c.paletteMode, s), 0);
		const std::vector<unsigned char> px = ReadFrame();
		EXPECT_EQ(Draws(), 1u) << "the ambient draw";
		EXPECT_GE(IoU(px, mask), 0.97);
		if (first.empty()) {
			first = px;
		} else if (!c.relative) {
			EXPECT_EQ(px, first) << "drawn as the world palette in mode 0";
		}
	}
	// a rigid draw (the second bone's pose on the first) does not pass for the L
	for (int b = 0; b < 2; b++) tree->palette[b] = pose[0];
	tree->paletteStamp = 0;
	Clear();
	r->LoadWorldMatrixId();
	s->WorldObjectTreeDrawing(-1, w, -1, CVector{}, 0, 0, s);
	EXPECT_LT(IoU(ReadFrame(), Covered(o, Skinned(o, pose, CMatrix()))), 0.9);
}

// [SECTION] Volume modes

TEST_F(MorphTreeLab, TheTreeVolumeModesReturnWhatTheyDrew) {
	// the bar posed as the lab's cube: its shadow is the lab's oracle
	const int w = SkinnedBar(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f}, {LAB_LIGHT}, 0);
	const int other = 5; // a light with a record, not among the bar's
	r->SetLightPoint(other, LAB_LIGHT_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, LAB_LIGHT_RANGE);
	ASSERT_NE(s->WorldEdgeVB[w], nullptr);
	const CVector at{}; // the palette holds the world
	// the eye lies behind the light: with the cone test on, the volume would drop its caps, which the depth-fail
	// count needs; the test of the cone is the volume drawers' own
	s->DynamicLights = 0;
	const float eyeDistance = (at - s->Eye).Norme();
	const struct Case {
		const char* what;
		int mode, light, shadowMode;
		bool beyond;
		int result;
		bool shadow; // the stencil holds the oracle's shadow, else nothing
	} cases[] = {
	    {"mode 1, a light not among the object's", 1, other, 0, false, 0, false},
	    {"mode 2, the same light", 2, other, 0, false, 1, true},
	    {"mode 1, the object's first light", 1, LAB_LIGHT, 0, false, 1, true},
	    {"mode 2 without stencil volumes", 2, other, 1, false, 1, false},
	    {"mode 2 just beyond the far limit", 2, other, 0, true, 0, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		s->ShadowMode = c.shadowMode;
		s->ViewLimits[1] = c.beyond ? eyeDistance / SC_VR_SCALINGFACTOR * 0.995f : 1000.0f;
		r->SetParams(1, 1);
		Clear();
		DrawFloor();
		r->ClearStencilBuffer();
		r->States["F"] = 1;
		// a state the call would change when it draws
		r->SetParams(4, 5);
		r->SetParams(1, 0);
		GLint frontBefore = 0;
		glGetIntegerv(GL_FRONT_FACE, &frontBefore);
		r->LoadWorldMatrixId();
		EXPECT_EQ(s->WorldObjectTreeDrawing(c.light, w, w, at, c.mode, 0, s), c.result);
		GLint frontAfter = 0;
		glGetIntegerv(GL_FRONT_FACE, &frontAfter);
		const GLboolean depth = glIsEnabled(GL_DEPTH_TEST);
		r->SetParams(9, 20);
		r->States["F"] = 0;
		s->ShadowMode = 0;
		if (c.beyond) {
			EXPECT_EQ(frontAfter, frontBefore);
			EXPECT_EQ(depth, GL_FALSE);
		} else {
			EXPECT_EQ(depth, GL_TRUE);
		}
		const std::vector<unsigned char> stencil = ReadStencil(r);
		CMatrix vp;
		r->CalcViewProj(&vp);
		const CMatrix inv = vp.Inverse4x4();
		int right = 0, counted = 0, marked = 0, extra = 0, missed = 0;
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				marked += stencil[(size_t)y * LAB_SIZE + x] != 0;
				// the floor point under the pixel
				CVector ends[2];
				PixelRay(inv, x, y, ends);
				const CVector d = ends[1] - ends[0];
				const float t = -ends[0].y / d.y;
				const CVector p = ends[0] + d * t;
				if (std::fabs(p.x) > 3.9f || std::fabs(p.z) > 3.9f) continue;
				// a pixel astride the shadow's edge may go either way
				if (std::fabs(std::fabs(p.x) - LAB_SHADOW_HALF) < 0.08f || std::fabs(std::fabs(p.z) - LAB_SHADOW_HALF) < 0.08f)
					continue;
				counted++;
				const bool got = stencil[(size_t)y * LAB_SIZE + x] != 0, want = c.shadow && LabInShadow(p.x, p.z);
				right += got == want;
				extra += got && !want;
				missed += want && !got;
			}
		if (c.shadow)
			EXPECT_GE(double(right) / counted, 0.98) << right << " of " << counted << ", " << extra << " marked outside, "
			                                            << missed << " missed";
		else
			EXPECT_EQ(marked, 0);
	}
}

// [SECTION] The day light as a record

// Each pass places the sun's record at its own distance, attenuation and range, 100 units from the object against
// the normalised sun direction, without raising the light count, also where the call names another light while
// the sun is the object's first; the lit passes send the day light's range vector.
TEST_F(MorphTreeLab, EachPassSetsTheDayLightRecordItsOwnWay) {
	const int tree = SkinnedBar(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f}, {DAY_LIGHT, LAB_LIGHT}, 0);
	const int morph = MorphCube(2, {DAY_LIGHT, LAB_LIGHT});
	s->SunDirection = CVector{1.0f, 2.0f, -2.0f}; // length 3
	s->SunColor = CRGBA{0.5f, 0.25f, 0.75f, 1.0f};
	const CVector at{0.25f, -2.0f, 0.5f};
	const struct Case {
		const char* what;
		bool isTree;
		int status, lightPass, light, mode;
		float attenuation, range;
		bool dayRange; // the lit effect received the day light's range vector
	} cases[] = {
	    {"tree, lit, the sun named", true, 2, 1, DAY_LIGHT, 0, 0.01f, 5000.0f, true},
	    {"tree, its volume for the sun", true, 2, 0, DAY_LIGHT, 1, 0.0f, 5000.0f, false},
	    {"tree indoors, the second light named, the sun first", true, 0, 2, LAB_LIGHT, 0, 0.01f, 5000.0f, false},
	    {"key morph, lit, the sun named", false, 2, 1, DAY_LIGHT, 0, 0.0001f, 100.0f, true},
	    {"key morph, the second light named, the sun first", false, 0, 2, LAB_LIGHT, 0, 0.0001f, 100.0f, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const int w = c.isTree ? tree : morph;
		s->WorldObjects[w]->Status = c.status;
		s->lightPass = c.lightPass;
		const int n = r->NbLights;
		// a marker in the record: an earlier pass's leftovers
		r->SetLightPoint(n, CVector{99.0f, 99.0f, 99.0f}, 0.0f, 0.0f, 0.0f, 7.0f, 7.0f);
		CVertexBuffer* lit = c.isTree ? s->Effects[SLOT_CURRENT_BUMP2] : s->Effects[12];
		ASSERT_NE(lit, nullptr);
		lit->setVector("Range", CVector{-1.0f, -1.0f, -1.0f});
		Clear();
		if (c.isTree) {
			r->LoadWorldMatrixId();
			s->WorldObjectTreeDrawing(c.light, w, w, at, c.mode, 0, s);
		} else {
			r->LoadWorldMatrix(Moved(at));
			s->DrawKeyMorphObject(c.light, w, w, at, 0, 1, 0.0f, c.mode, s);
		}
		EXPECT_EQ(r->NbLights, n) << "the light count is not raised";
		const CLightRecord& L = r->Lights[n];
		EXPECT_NEAR(L.position.x, at.x - 100.0f / 3.0f, 1e-3f);
		EXPECT_NEAR(L.position.y, at.y - 200.0f / 3.0f, 1e-3f);
		EXPECT_NEAR(L.position.z, at.z + 200.0f / 3.0f, 1e-3f);
		EXPECT_FLOAT_EQ(L.color[0], 0.5f);
		EXPECT_FLOAT_EQ(L.color[1], 0.25f);
		EXPECT_FLOAT_EQ(L.color[2], 0.75f);
		EXPECT_FLOAT_EQ(L.attenuation, c.attenuation);
		EXPECT_FLOAT_EQ(L.range, c.range);
		const float* range = EffectVector(lit, "Range");
		ASSERT_NE(range, nullptr);
		if (c.dayRange) {
			EXPECT_FLOAT_EQ(range[0], 1000.0f);
			EXPECT_FLOAT_EQ(range[1], 992.4f);
			EXPECT_FLOAT_EQ(range[2], 0.27777699f);
			EXPECT_EQ(Draws(), 1u);
		}
	}
	s->SunDirection = CVector{};
}

// [SECTION] Draws of a pass and the range vector's name

TEST_F(MorphTreeLab, EveryLightPassDrawsTheAmbientAndEachLightAndValueCoefTakesTheRange) {
	const int tree = SkinnedBar(CVector{-0.5f, -2.5f, -0.5f}, CVector{0.5f, -1.5f, 0.5f}, {LAB_LIGHT}, 0);
	const int morph = MorphCube(1, {LAB_LIGHT});
	const std::string texts[2] = {ValueCoefText(script_bump2), ValueCoefText(script_morph_plain)};
	CVertexBuffer own[2];
	for (int k = 0; k < 2; k++) {
		own[k].API = r;
		const char* error = own[k].SetVertexProgram(texts[k].c_str());
		ASSERT_EQ(error, nullptr) << error;
		ASSERT_EQ(own[k].ValueCoef, 1);
	}
	s->lightPass = -1;
	const struct Case {
		const char* what;
		bool isTree;
		int light; // the object's only light, or none
		bool ownEffect;
		unsigned draws;
	} cases[] = {
	    {"tree, one light", true, LAB_LIGHT, false, 2},
	    {"tree, no light", true, -1, false, 1},
	    {"key morph, one light", false, LAB_LIGHT, false, 2},
	    {"key morph, no light", false, -1, false, 1},
	    {"tree, an effect of value_coef", true, LAB_LIGHT, true, 2},
	    {"key morph, an effect of value_coef", false, LAB_LIGHT, true, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const int w = c.isTree ? tree : morph;
		CObject3D* o = s->WorldObjects[w];
		o->lightSlots[0] = c.light;
		CVertexBuffer* effect = c.ownEffect ? &own[c.isTree ? 0 : 1] : nullptr;
		o->SceneEffects[MATERIAL_LIT] = effect;
		Clear();
		if (c.isTree) {
			r->LoadWorldMatrixId();
			s->WorldObjectTreeDrawing(-1, w, w, CVector{}, 0, 0, s);
		} else {
			r->LoadWorldMatrix(Moved(o->Coo));
			s->DrawKeyMorphObject(-1, w, w, o->Coo, 0, 1, 0.0f, 0, s);
		}
		EXPECT_EQ(Draws(), c.draws);
		o->SceneEffects[MATERIAL_LIT] = nullptr;
		if (effect) {
			const float* v = EffectVector(effect, "value_coef");
			ASSERT_NE(v, nullptr);
			EXPECT_FLOAT_EQ(v[0], LAB_LIGHT_RANGE);
			EXPECT_FLOAT_EQ(v[1], 0.7f * LAB_LIGHT_RANGE);
			EXPECT_FLOAT_EQ(v[2], 3.3333333f / LAB_LIGHT_RANGE);
			EXPECT_EQ(effect->FindParameter("Range"), nullptr) << "never Range";
		}
	}
	for (CVertexBuffer& e : own) e.Release();
}

// [SECTION] Environment-mapped day light

// The object's lit faces take the sun's colour by how they face it: each face's level over its level with the sun
// behind (the ambient term alone, whatever the texture and environment terms give the face) grows as the face
// turns to the sun, in the order and by the amount of N . L.
TEST_F(MorphTreeLab, AnEnvironmentMappedMorphIsLitBySunColourAlongItsDirection) {
	const int w = MorphCube(0, {-1});
	CObject3D* o = s->WorldObjects[w];
	o->lateLit = 1;
	o->Flags = 2;
	const float ambient = 0.1f, sun = 0.3f;
	s->Ambient = CRGBA{ambient, ambient, ambient, 1.0f};
	s->SunColor = CRGBA{sun, sun, sun, 1.0f};
	s->lightPass = 0;
	// the top face's normal is (0, -1, 0), the front face's (0, 0, -1), towards the camera
	const CVector faces[2] = {o->Coo + CVector{0.0f, -0.5f, 0.0f}, o->Coo + CVector{0.0f, 0.0f, -0.5f}};
	const CVector normals[2] = {{0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}};
	auto levels = [&](const CVector& towardsSun, int out[2]) {
		s->SunDirection = towardsSun * -1.0f;
		Clear();
		r->LoadWorldMatrix(Moved(o->Coo));
		s->DrawKeyMorphObject(-1, w, w, o->Coo, 0, 0, 0.0f, 0, s);
		EXPECT_EQ(Draws(), 1u);
		const std::vector<unsigned char> px = ReadFrame();
		for (int f = 0; f < 2; f++) {
			float x = 0.0f, y = 0.0f;
			EXPECT_TRUE(Pixel(faces[f], &x, &y));
			out[f] = (int)px[4 * ((int)y * LAB_SIZE + (int)x) + 1];
		}
	};
	int base[2];
	levels(CVector{0.0f, 0.9f, 0.4f}, base); // behind both faces
	ASSERT_GT(base[0], 10);
	ASSERT_GT(base[1], 10);
	const CVector cases[] = {{0.0f, -0.9f, -0.3f}, {0.0f, -0.3f, -0.9f}, {0.0f, -0.6f, -0.6f}};
	for (const CVector& c : cases) {
		SCOPED_TRACE(c.z);
		int lit[2];
		levels(c, lit);
		double ratio[2], k[2];
		for (int f = 0; f < 2; f++) {
			k[f] = std::max(0.0f, c.dot(normals[f]));
			ratio[f] = double(lit[f]) / base[f];
			EXPECT_NEAR(ratio[f], 1.0 + sun / ambient * k[f], 0.3) << f;
		}
		if (k[0] > k[1] + 0.1) {
			EXPECT_GT(ratio[0], ratio[1] + 0.5);
		} else if (k[1] > k[0] + 0.1) {
			EXPECT_GT(ratio[1], ratio[0] + 0.5);
		}
	}
	s->SunDirection = CVector{};
	s->SunColor = CRGBA{};
}

// [SECTION] A morphing caster

class MorphCasterLab : public MorphTreeLab {
protected:
	MorphCasterLab() : MorphTreeLab(1) {}
};

// Into a map seen from the light, straight down: the top face of the cube at the blend lies at the packed
// distance, and the caster marks the map drawn; the map-comparing form leaves that mark alone.
TEST_F(MorphCasterLab, AMorphingCasterPacksItsDistanceAtTheBlend) {
	const int w = MorphCube(1, {LAB_LIGHT});
	CObject3D* o = s->WorldObjects[w];
	// the map-comparing slot as the one-map technique points it
	CVertexBuffer* comparing = s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH];
	s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] = s->Effects[FX_SHADOWMAPPING1_MORPH];
	ASSERT_NE(s->Effects[FX_SHADOWMAPPING1_MORPH], nullptr);
	const int surface = 17;
	const float multi = 0.1f;
	for (float blend : {0.0f, 0.5f}) {
		SCOPED_TRACE(blend);
		r->SetParams(9, SURFACE_CODE + surface);
		r->SetParams(9, 20);
		r->SetParams(1, 1);
		r->ClearVideoAndZBuffer(1.0f, 1.0f, 1.0f, 1.0f);
		r->SetParams(4, 5);
		r->SetOrthoProjection(4.0f, 4.0f);
		CMatrix V;
		V.View(LAB_LIGHT_POSITION, CVector{0.0f, 1.0f, 0.0f}, 0.0f);
		r->LoadViewMatrix(V);
		CVertexBuffer* caster = s->Effects[FX_SHADOWZBUFFER_MORPH];
		ASSERT_NE(caster, nullptr);
		caster->setMatrixViewProj("VIEWPROJ");
		caster->setVector("LIGHTPOS", LAB_LIGHT_POSITION);
		caster->setVector("MULTI", CVector{multi, 0.0f, 0.0f});
		s->shadowMapDirty = 0;
		r->LoadWorldMatrix(Moved(o->Coo));
		EXPECT_EQ(s->DrawKeyMorphShadowMapping(s->WorldVB[w], o, CVector{}, 0, 0, 1, blend), 1);
		EXPECT_EQ(s->shadowMapDirty, 1);
		GLint previous = 0;
		glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
		auto bind = GLProc<PFNGLBINDFRAMEBUFFEREXTPROC>("glBindFramebufferEXT");
		bind(GL_FRAMEBUFFER_EXT, r->SecondaryFBO[surface]);
		const std::vector<unsigned char> px = ReadRGBA(LAB_SIZE, LAB_SIZE);
		bind(GL_FRAMEBUFFER_EXT, (GLuint)previous);
		const unsigned char* p = &px[4 * ((LAB_SIZE / 2) * LAB_SIZE + LAB_SIZE / 2)];
		const double value = p[0] / 255.0 / (256.0 * 256.0 * 256.0) + p[1] / 255.0 / (256.0 * 256.0) +
		                     p[2] / 255.0 / 256.0 + p[3] / 255.0;
		// the distance is taken at the vertices: the top face's four corners lie equally far from the light
		const float half = 0.5f * (1.0f + blend);
		const CVector corner = o->Coo + CVector{half, -half, half};
		EXPECT_NEAR(value, (corner - LAB_LIGHT_POSITION).Norme() * multi, 2.0 / 255.0);

		s->shadowMapDirty = 0;
		GLDispatchResetCounts();
		EXPECT_EQ(s->DrawKeyMorphShadowMappingStencil(s->WorldVB[w], o, CVector{}, 0, 0, 1, blend), 1);
		EXPECT_EQ(s->shadowMapDirty, 0);
		EXPECT_EQ(Draws(), 1u);
	}
	s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] = comparing;
	r->SetParams(9, LAB_FRAME);
}

// [SECTION] A skinned caster

namespace {

// A skinned caster of its own: the skinned position through "PALETTE" and "WORLD", flat white.
const char* SKINNED_WHITE =
    "[VERTEXFORMAT]\nXYZ NORMAL BLEND TEX0\n[DEFINES]\nVECTOR VSParams;\nPSVECTOR PSParams;\nMATRIX WORLD;\n"
    "MATRIX VIEWPROJ;\nMATRIX PALETTE[192];\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
    "\tsPos = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n"
    "\twPos = sPos *4 WORLD;\n\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = vector4(1.0,1.0,1.0,1.0);\n"
    "[RENDER_STATE]\nCULL NONE\n[END]\n";

} // namespace

// The L-posed bar drawn as a caster with its own effects: the palette relative to the object is placed once by
// the world matrix, as the CPU pose is; the depth form marks the map drawn, the map-comparing form gives its own
// effect the view and leaves the mark alone; both put the culling back.
TEST_F(MorphTreeLab, ASkinnedCasterDrawsItsPoseAndMarksOnlyTheDepthMap) {
	const int w = SkinnedBar(CVector{-1.0f, -2.3f, -0.3f}, CVector{1.0f, -1.7f, 0.3f}, {-1}, -1);
	CObject3D* o = s->WorldObjects[w];
	CTree* tree = s->Trees[w];
	CMatrix pose[2];
	pose[0].Translation(0.4f, 0.0f, 0.2f);
	pose[1] = pose[0];
	pose[1].m[0] = 0.0f, pose[1].m[2] = 1.0f, pose[1].m[8] = -1.0f, pose[1].m[10] = 0.0f;
	for (int b = 0; b < 2; b++) tree->palette[b] = pose[b];
	const CMatrix lift = Moved(CVector{0.0f, 0.0f, 0.6f});
	const std::vector<unsigned char> mask = Covered(o, Skinned(o, pose, lift));
	CVertexBuffer own[2];
	for (CVertexBuffer& e : own) {
		e.API = r;
		ASSERT_EQ(e.SetVertexProgram(SKINNED_WHITE), nullptr);
	}
	const struct Case {
		const char* what;
		int slot;
		int dirtyAfter;
	} cases[] = {{"into the map", 0, 1}, {"map-comparing", 1, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		o->SceneShadowPtr[0] = c.slot == 0 ? &own[0] : nullptr;
		o->SceneShadowPtr[1] = c.slot == 1 ? &own[1] : nullptr;
		// the caller's view for the depth pass; the map-comparing form sets its own effect's
		own[0].setMatrixViewProj("VIEWPROJ");
		own[1].setMatrix("VIEWPROJ", CMatrix());
		s->shadowMapDirty = 0;
		Clear();
		r->LoadWorldMatrix(lift);
		const int result = c.slot == 0 ? s->WorldObjectTreeDrawingShadowMapping(0, w, 0, CVector{}, 2, s)
		                               : s->WorldObjectTreeDrawingShadowMappingStencil(0, w, 0, CVector{}, 2, s);
		EXPECT_EQ(result, 1);
		EXPECT_EQ(s->shadowMapDirty, c.dirtyAfter);
		EXPECT_EQ(Draws(), 1u);
		GLint front = 0;
		glGetIntegerv(GL_FRONT_FACE, &front);
		EXPECT_EQ(front, GL_CW) << "culling back to the frame's";
		EXPECT_GE(IoU(ReadFrame(), mask), 0.97);
	}
	o->SceneShadowPtr[0] = o->SceneShadowPtr[1] = nullptr;
	// an index with no tree draws nothing and still returns 1
	GLDispatchResetCounts();
	EXPECT_EQ(s->WorldObjectTreeDrawingShadowMapping(0, LAB_FLOOR, 0, CVector{}, 0, s), 1);
	EXPECT_EQ(s->WorldObjectTreeDrawingShadowMapping(0, -3, 0, CVector{}, 0, s), 1);
	EXPECT_EQ(Draws(), 0u);
	for (CVertexBuffer& e : own) e.Release();
}
