// The scene's built-in effect texts: each translates for GLSL, both texts of its pass pass
// glslangValidator, and the program links in Mesa; each declares its family's names; no two
// families share a program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "DrawTestUtil.h"
#include "SceneTestUtil.h"
#include "render/GLDispatch.h"
#include "scene/SceneEffectSet.h"
#include "scene/SceneEffects.h"
#include "scene/ZEB.h"

namespace {

struct Text {
	const char* name;
	const char* text;
};

#define TEXT(n)                                                                                                        \
	{ #n, n }
const Text TEXTS[] = {
    TEXT(script_dof),
    TEXT(script_flat),
    TEXT(script_flat_morph),
    TEXT(script_shadowmapping),
    TEXT(script_shadowmapping4),
    TEXT(script_shadowmappingspot),
    TEXT(script_shadowzbuffer),
    TEXT(script_shadowmapping_morph),
    TEXT(script_shadowmapping4_morph),
    TEXT(script_shadowmappingspot_morph),
    TEXT(script_shadowzbuffer_morph),
    TEXT(script_shadowmapping_tree),
    TEXT(script_shadowmapping4_tree),
    TEXT(script_shadowmappingspot_tree),
    TEXT(script_shadowzbuffer_tree),
    TEXT(script_shadowvegetals),
    TEXT(script_ref),
    TEXT(script_ref_morph),
    TEXT(script_water_amb),
    TEXT(script_water),
    TEXT(script_water_amb_bump),
    TEXT(script_water_bump),
    TEXT(script_bump),
    TEXT(script_morph),
    TEXT(script_morph_plain),
    TEXT(script_morph_shadow),
    TEXT(script_morph_ambient),
    TEXT(script_bump2),
    TEXT(script_bump2_ambient),
    TEXT(script_envmap_bump),
    TEXT(script_envmap_bump_morph),
    TEXT(script_bump_wo),
    TEXT(script_bump_wo_morph),
    TEXT(script_bump_wo_added),
    TEXT(script_bump_wo_added_morph),
    TEXT(script_bump_wo_d),
    TEXT(script_bump_wo_d_morph),
    TEXT(script_shadows_inside),
    TEXT(script_light_maps),
    TEXT(script_bump_wo_d_amb),
    TEXT(script_bump_wo_d_amb_morph),
    TEXT(script_ambient),
    TEXT(script_ambient_morph),
    TEXT(script_shadow_treeobj),
    TEXT(script_shadow_volum),
    TEXT(script_envmap_bump_amb),
    TEXT(script_envmap_bump_morph_amb),
    TEXT(script_morph_spm),
    TEXT(script_morph_plain_spm),
    TEXT(script_bump2_spm),
    TEXT(script_bump_wo_spm),
    TEXT(script_bump_wo_morph_spm),
    TEXT(script_water_sm1),
    TEXT(script_water_sm1_bump),
    TEXT(script_morph_sm1),
    TEXT(script_morph_plain_sm1),
    TEXT(script_morph_sm4),
    TEXT(script_morph_plain_sm4),
    TEXT(script_bump2_sm1),
    TEXT(script_bump2_sm4),
    TEXT(script_envmap_bump_sm1),
    TEXT(script_envmap_bump_morph_sm1),
    TEXT(script_envmap_bump_sm4),
    TEXT(script_envmap_bump_morph_sm4),
    TEXT(script_bump_wo_sm1),
    TEXT(script_bump_wo_morph_sm1),
    TEXT(script_bump_wo_sm4),
    TEXT(script_bump_wo_morph_sm4),
    TEXT(script_bump_wo_added_sm1),
    TEXT(script_bump_wo_added_morph_sm1),
    TEXT(script_bump_wo_added_sm4),
    TEXT(script_bump_wo_added_morph_sm4),
    TEXT(script_bump_wo_d_sm1),
    TEXT(script_bump_wo_d_morph_sm1),
    TEXT(script_bump_wo_d_mix_sm1),
    TEXT(script_bump_wo_d_mix_morph_sm1),
    TEXT(script_morph_spot),
    TEXT(script_morph_plain_spot),
    TEXT(script_bump2_spot),
    TEXT(script_bump_wo_spot),
    TEXT(script_bump_wo_morph_spot),
    TEXT(script_morph_spotm),
    TEXT(script_morph_plain_spotm),
    TEXT(script_bump2_spotm),
    TEXT(script_bump_wo_spotm),
    TEXT(script_bump_wo_morph_spotm),
    TEXT(script_water_sm1_soft),
    TEXT(script_water_sm1_soft_bump),
    TEXT(script_morph_sm1_soft),
    TEXT(script_morph_plain_sm1_soft),
    TEXT(script_morph_sm4_soft),
    TEXT(script_morph_plain_sm4_soft),
    TEXT(script_bump2_sm1_soft),
    TEXT(script_bump2_sm4_soft),
    TEXT(script_envmap_bump_sm1_soft),
    TEXT(script_envmap_bump_morph_sm1_soft),
    TEXT(script_envmap_bump_sm4_soft),
    TEXT(script_envmap_bump_morph_sm4_soft),
    TEXT(script_bump_wo_sm1_soft),
    TEXT(script_bump_wo_morph_sm1_soft),
    TEXT(script_bump_wo_sm4_soft),
    TEXT(script_bump_wo_morph_sm4_soft),
    TEXT(script_bump_wo_added_sm1_soft),
    TEXT(script_bump_wo_added_morph_sm1_soft),
    TEXT(script_bump_wo_added_sm4_soft),
    TEXT(script_bump_wo_added_morph_sm4_soft),
    TEXT(script_bump_wo_d_sm1_soft),
    TEXT(script_bump_wo_d_morph_sm1_soft),
    TEXT(script_bump_wo_d_mix_sm1_soft),
    TEXT(script_bump_wo_d_mix_morph_sm1_soft),
    TEXT(script_morph_spot_soft),
    TEXT(script_morph_plain_spot_soft),
    TEXT(script_bump2_spot_soft),
    TEXT(script_bump_wo_spot_soft),
    TEXT(script_bump_wo_morph_spot_soft),
    TEXT(script_morph_spotm_soft),
    TEXT(script_morph_plain_spotm_soft),
    TEXT(script_bump2_spotm_soft),
    TEXT(script_bump_wo_spotm_soft),
    TEXT(script_bump_wo_morph_spotm_soft),
    TEXT(script_ambient_sm1),
    TEXT(script_ambient_morph_sm1),
    TEXT(script_ambient_sm4),
    TEXT(script_ambient_morph_sm4),
};
#undef TEXT

// The whole set built once for the test process, by one scene's shaders_init in shadow methods 0, 1,
// 2, 3 and 0 again, counting the programs each call creates. The test that kills it lets it go, so that the
// next user builds it again rather than read an emptied set.
struct Compiled {
	ZEB* scene = nullptr;
	unsigned programs[5] = {};
	int built[5] = {};
};
const int MODES[5] = {0, 1, 2, 3, 0};

Compiled*& SetHeld() {
	static Compiled* set = nullptr;
	return set;
}

Compiled& Set() {
	Compiled*& set = SetHeld();
	if (set) return *set;
	set = new Compiled;
	set->scene = NewScene();
	set->scene->Renderer = DrawRenderer();
	if (!set->scene->Renderer) return *set;
	for (int i = 0; i < 5; i++) {
		set->scene->ShadowMode = MODES[i];
		const unsigned before = GLCallCount[GLF_CreateProgramObjectARB];
		set->scene->shaders_init();
		set->programs[i] = GLCallCount[GLF_CreateProgramObjectARB] - before;
		set->built[i] = set->scene->BuiltEffects;
	}
	return *set;
}

const SceneEffectRow* RowOf(const char* text) {
	for (const SceneEffectRow& row : SCENE_EFFECTS)
		if (*row.text == text) return &row;
	return nullptr;
}

CVertexBuffer* Effect(const char* name) {
	Compiled& set = Set();
	for (const Text& t : TEXTS)
		if (!strcmp(t.name, name)) {
			const SceneEffectRow* row = RowOf(t.text);
			return row && set.scene ? set.scene->Effects[row->slot] : nullptr;
		}
	return nullptr;
}

// A parameter through the render interface's query, a sampler through the program's texture table.
bool Declared(CVertexBuffer* fx, const char* name) {
	if (VertexProgramDefinedVar(fx, name)) return true;
	if (!fx || !fx->Program) return false;
	for (int i = 0; i < fx->Program->texture_count; i++)
		if (fx->Program->textures[i] && !strcmp(fx->Program->textures[i], name)) return true;
	return false;
}

} // namespace

// glslangValidator over many texts of one stage in one process: it names each file on a line of its
// own before that file's messages. The link errors between the files come last and are about none of
// them. Gives one log per text, empty when the text is accepted.
std::vector<std::string> GlslangBatch(const std::vector<std::string>& texts, const char* stage) {
	std::vector<std::string> logs(texts.size());
	char folder[] = "/tmp/scene_effects_XXXXXX";
	if (!mkdtemp(folder)) {
		logs.assign(texts.size(), "no temporary folder");
		return logs;
	}
	std::string command = std::string("cd ") + folder + " && glslangValidator -d -S " + stage;
	std::vector<std::string> names;
	for (size_t i = 0; i < texts.size(); i++) {
		names.push_back("t" + std::to_string(i) + "." + stage);
		FILE* f = fopen((std::string(folder) + "/" + names.back()).c_str(), "w");
		if (f) {
			fwrite(texts[i].data(), 1, texts[i].size(), f);
			fclose(f);
		}
		command += " " + names.back();
	}
	std::vector<bool> seen(texts.size(), false);
	FILE* pipe = popen((command + " 2>&1").c_str(), "r");
	if (pipe) {
		long current = -1;
		char line[4096];
		while (fgets(line, sizeof line, pipe)) {
			std::string l(line);
			while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
			bool header = false;
			for (size_t i = 0; i < names.size(); i++)
				if (l == names[i]) {
					current = long(i);
					seen[i] = header = true;
				}
			if (header) continue;
			if (l.rfind("ERROR: Linking", 0) == 0 || l.rfind("SPIR-V is not generated", 0) == 0)
				current = -1;
			else if (current >= 0 && l.find("ERROR") != std::string::npos)
				logs[size_t(current)] += l + "\n";
		}
		pclose(pipe);
	}
	for (size_t i = 0; i < names.size(); i++) {
		if (!seen[i]) logs[i] += "glslangValidator did not report this text\n";
		unlink((std::string(folder) + "/" + names[i]).c_str());
	}
	rmdir(folder);
	return logs;
}

TEST(SceneEffects, EveryTextTranslatesPassesGlslangAndLinksInMesa) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	// the texts the renderer compiled, as the translator wrote them
	std::vector<std::string> vertex, fragment;
	for (const Text& t : TEXTS) {
		CVertexBuffer* fx = Effect(t.name);
		vertex.push_back(fx->VertexText[0] ? fx->VertexText[0] : "");
		fragment.push_back(fx->FragmentText[0] ? fx->FragmentText[0] : "");
		EXPECT_FALSE(vertex.back().empty()) << t.name;
	}
	EXPECT_EQ(Set().scene->EffectCompileFailures, 0);
	const std::vector<std::string> vlogs = GlslangBatch(vertex, "vert"), flogs = GlslangBatch(fragment, "frag");
	for (size_t i = 0; i < vertex.size(); i++) {
		SCOPED_TRACE(TEXTS[i].name);
		EXPECT_EQ(vlogs[i], "") << vertex[i];
		EXPECT_EQ(flogs[i], "") << fragment[i];
		CVertexBuffer* fx = Effect(TEXTS[i].name);
		ASSERT_TRUE(fx);
		ASSERT_NE(fx->Flags & VB_PROGRAM, 0u);
		EXPECT_EQ(LinkStatus(fx->GLProgram[0]), 1);
	}
}

// The names each family declares, read back from the compiled programs.
TEST(SceneEffects, EachFamilyDeclaresItsNames) {
	const struct {
		std::vector<const char*> texts;
		std::vector<const char*> names;
	} rows[] = {
	    {{"script_shadowmapping", "script_shadowmapping_morph", "script_shadowmapping_tree", "script_shadowmappingspot",
	      "script_shadowmappingspot_morph", "script_shadowmappingspot_tree"},
	     {"REF", "LIGHTPOS", "MULTI", "Shd", "Tex"}},
	    {{"script_shadowmapping4", "script_shadowmapping4_morph", "script_shadowmapping4_tree"},
	     {"REF1", "REF2", "REF3", "REF4", "LIGHTPOS", "MULTI", "Shd1", "Shd2", "Shd3", "Shd4", "Tex"}},
	    {{"script_shadowzbuffer", "script_shadowzbuffer_morph", "script_shadowzbuffer_tree"}, {"LIGHTPOS", "MULTI"}},
	    {{"script_morph", "script_morph_plain", "script_morph_spm", "script_morph_plain_spm"},
	     {"Interpolant", "Light", "Color", "Attenuation", "Range"}},
	    {{"script_bump_wo_d", "script_bump_wo_d_morph"}, {"LightDir", "Color"}},
	    {{"script_bump_wo_d_amb", "script_bump_wo_d_amb_morph"}, {"LightDir", "Color", "Ambient"}},
	    {{"script_bump"}, {"Light", "Light2", "Color2", "Attenuation2", "Camera", "Specular", "Ambient"}},
	    {{"script_bump2", "script_bump2_spm"}, {"Factor", "PALETTE", "Camera", "Env", "Light", "Range"}},
	    {{"script_water", "script_water_bump", "script_water_amb", "script_water_amb_bump"},
	     {"SCALE", "PARAMS", "PARAMS2", "PARAMS3", "Color", "Env"}},
	    {{"script_ref", "script_ref_morph"}, {"LIGHT", "Camera"}},
	    {{"script_morph_spm", "script_bump2_spm", "script_bump_wo_spm", "script_bump_wo_morph_spm"},
	     {"Radius", "Spot", "REF"}},
	    {{"script_shadow_volum", "script_morph_shadow"}, {"VAR", "VIEW", "PROJNEARPLANE"}},
	    {{"script_shadow_treeobj"}, {"VAR", "PALETTE", "VIEW", "PROJNEARPLANE"}},
	    {{"script_shadows_inside"}, {"Len", "ZNear", "VIEW", "PROJNEARPLANE"}},
	    {{"script_dof"}, {"PROJ", "PARAMS", "ALPHA"}},
	    {{"script_light_maps"}, {"LightTex", "Decal"}},
	    {{"script_envmap_bump", "script_envmap_bump_morph", "script_envmap_bump_amb", "script_envmap_bump_morph_amb"},
	     {"VECLIGHT", "CAMERA", "Ambient", "Color", "Env"}},
	    {{"script_ambient", "script_ambient_morph", "script_morph_ambient", "script_bump2_ambient"}, {"Ambient"}},
	};
	for (const auto& row : rows)
		for (const char* text : row.texts) {
			CVertexBuffer* fx = Effect(text);
			ASSERT_TRUE(fx) << text;
			for (const char* name : row.names) EXPECT_TRUE(Declared(fx, name)) << text << " " << name;
		}
	// every text: the drawing code's two vectors, the setters' spelling, and its technique
	for (const Text& t : TEXTS) {
		CVertexBuffer* fx = Effect(t.name);
		for (const char* name : {"VSParams", "PSParams"}) EXPECT_TRUE(VertexProgramDefinedVar(fx, name)) << t.name;
		for (const char* name : {"AMBIENT", "COLOR"}) EXPECT_FALSE(Declared(fx, name)) << t.name;
		const std::string text = t.text;
		const bool cards = !strcmp(t.name, "script_light_maps") || !strcmp(t.name, "script_shadowvegetals") ||
		                   !strcmp(t.name, "script_shadows_inside");
		EXPECT_NE(text.find(cards ? "[TECHNIQUE]\nAll Cards\n" : "[TECHNIQUE]\nModel3\n"), std::string::npos) << t.name;
		EXPECT_EQ(text.find("[PASS1]"), std::string::npos) << t.name;
		EXPECT_EQ(text.find("[TECHNIQUE]"), text.rfind("[TECHNIQUE]")) << t.name;
	}
	// the depth pass measures distances only; the volumes take no texture
	EXPECT_FALSE(VertexProgramDefinedVar(Effect("script_shadowzbuffer"), "REF"));
	EXPECT_FALSE(Declared(Effect("script_shadow_volum"), "Tex"));
	// the skinned volume reads "VAR" like the others; the inside volume alone takes "Len" and "ZNear"
	EXPECT_FALSE(Declared(Effect("script_shadow_treeobj"), "Len"));
	EXPECT_FALSE(Declared(Effect("script_shadows_inside"), "VAR"));
}

// Texts of different rows of the family table never give the same program.
TEST(SceneEffects, DifferentFamiliesNeverShareAProgram) {
	// texts of one family row may share a program: the world and added objects' point-lit passes, and
	// the two ambient passes of morph objects
	auto row_of = [](std::string name) {
		const size_t added = name.find("_added");
		if (added != std::string::npos) name.erase(added, 6);
		return name == "script_morph_ambient" ? std::string("script_ambient_morph") : name;
	};
	auto same_row = [&](const std::string& a, const std::string& b) { return row_of(a) == row_of(b); };
	std::vector<std::string> programs;
	for (const Text& t : TEXTS) {
		CVertexBuffer* fx = Effect(t.name);
		ASSERT_TRUE(fx->VertexText[0] && fx->FragmentText[0]) << t.name;
		programs.push_back(std::string(fx->VertexText[0]) + "\n----\n" + fx->FragmentText[0]);
	}
	const size_t n = programs.size();
	for (size_t i = 0; i < n; i++) {
		for (size_t j = i + 1; j < n; j++) {
			if (same_row(TEXTS[i].name, TEXTS[j].name)) continue;
			EXPECT_NE(programs[i], programs[j]) << TEXTS[i].name << " and " << TEXTS[j].name;
		}
	}
}

namespace {

// A quad over clip space from -extent to extent with normals (0, 0, 1), white vertex colours when the format
// has them, and u running from u0 to u1 across it.
void Quad(CVertexBuffer* vb, C3DAPIBASE* r, bool colours, float u0, float u1, float extent = 0.5f) {
	vb->Flags = 0x1 | 0x4 | 0x8 | (colours ? 0x2 : 0);
	vb->API = r;
	vb->Init(4, 6);
	vb->LockVertices();
	const float e = extent;
	const float xs[4] = {-e, e, e, -e}, ys[4] = {-e, -e, e, e};
	const float us[4] = {u0, u1, u1, u0}, vs[4] = {0, 0, 1, 1};
	for (int i = 0; i < 4; i++) {
		vb->SetVertex(i, xs[i], ys[i], 0.0f);
		vb->SetNormal(i, 0.0f, 0.0f, 1.0f);
		if (colours) vb->SetColor(i, 1.0f, 1.0f, 1.0f, 1.0f);
		vb->SetTexCoo(i, us[i], vs[i]);
	}
	vb->UnlockVertices();
	vb->LockIndices();
	vb->SetIndices(0, 0, 1, 2);
	vb->SetIndices(1, 0, 2, 3);
	vb->UnlockIndices();
}

// A w x h texture in slot, sampled nearest and clamped at its edges.
bool Texture(C3DAPIBASE* r, int slot, int w, int h, const unsigned char* texels) {
	if (!r->CreateTexture(slot, w, h, reinterpret_cast<const char*>(texels), w, h, 1)) return false;
	glBindTexture(GL_TEXTURE_2D, r->TextureContainer->get(slot)->getApiID());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	return true;
}

// Draws the quad with the effect, the world and view-projection matrices the identity, the frame
// cleared to grey first.
std::vector<unsigned char> Draw(C3DAPIBASE* r, CVertexBuffer* fx, CVertexBuffer* quad, float grey) {
	std::vector<unsigned char> none;
	if (!r->BEGIN()) return none;
	r->ClearVideoAndZBuffer(grey, grey, grey, 0.0f);
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	r->ProjMatrixGL = CMatrix();
	r->SetParams(4, 0);
	fx->setMatrix("WORLD", CMatrix());
	fx->setMatrix("VIEWPROJ", CMatrix());
	fx->setMatrix("REFLEC", CMatrix());
	r->SetEffect(fx);
	r->SetVertexBuffer(quad);
	r->DrawVertexBuffer();
	r->END();
	r->SetEffect(nullptr);
	r->SetVertexBuffer(nullptr);
	return ReadRGBA(64, 64);
}

const unsigned char* At(const std::vector<unsigned char>& px, int x, int y) {
	return &px[size_t(y * 64 + x) * 4];
}

} // namespace

// The unlit pass samples at the fractional part of the coordinates and keeps texels above alpha 15.
TEST(SceneEffects, FlatSamplesTheFractionalCoordinateAndCutsAlphaFifteen) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer* fx = Effect("script_flat");
	ASSERT_NE(fx->Flags & VB_PROGRAM, 0u);
	// left column red with alpha 15, right column green with alpha 16
	const unsigned char texels[16] = {200, 0, 0, 15, 0, 200, 0, 16, 200, 0, 0, 15, 0, 200, 0, 16};
	ASSERT_TRUE(Texture(r, 80, 2, 2, texels));
	fx->setTexture("Tex", 80);
	CVertexBuffer quad;
	// u from 1 to 2: clamped without the fraction, every pixel would read the right column
	Quad(&quad, r, false, 1.0f, 2.0f);
	const std::vector<unsigned char> px = Draw(r, fx, &quad, 0.0f);
	ASSERT_FALSE(px.empty());
	const unsigned char* left = At(px, 24, 32);
	const unsigned char* right = At(px, 40, 32);
	EXPECT_EQ(left[0], 0) << "alpha 15 is cut";
	EXPECT_EQ(left[1], 0);
	EXPECT_EQ(right[0], 0);
	EXPECT_EQ(right[1], 200) << "alpha 16 is drawn, from the fraction of u";
	quad.Release();
	r->FreeTexture(80);
}

// The light-map pass multiplies the frame by twice the light map times the vertex colour.
TEST(SceneEffects, LightMapsDoubleTheProductOfFrameAndMap) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer* fx = Effect("script_light_maps");
	ASSERT_NE(fx->Flags & VB_PROGRAM, 0u);
	const unsigned char texels[16] = {128, 64, 192, 255, 128, 64, 192, 255, 128, 64, 192, 255, 128, 64, 192, 255};
	ASSERT_TRUE(Texture(r, 81, 2, 2, texels));
	fx->setTexture("LightTex", 81);
	fx->setVector("Decal", CVector{0, 0, 0});
	CVertexBuffer quad;
	Quad(&quad, r, true, 0.0f, 1.0f);
	const std::vector<unsigned char> px = Draw(r, fx, &quad, 128.0f / 255.0f);
	ASSERT_FALSE(px.empty());
	const unsigned char* p = At(px, 32, 32);
	// source s and frame d: s d + d s = 2 d s, clamped
	for (int c = 0; c < 3; c++) {
		const double s = texels[c] / 255.0, d = 128.0 / 255.0;
		const double expected = std::min(1.0, 2.0 * d * s) * 255.0;
		EXPECT_NEAR(p[c], expected, 1.5) << c;
	}
	EXPECT_EQ(At(px, 4, 4)[0], 128) << "the frame outside the quad is untouched";
	quad.Release();
	r->FreeTexture(81);
}

// Drawn by groups, as the projected light maps are, the light-map pass reads each group's own texture through
// "LightTex", which sits on the diffuse unit: the left group shows twice its texture, the right twice the other.
TEST(SceneEffects, GroupedLightMapsReadEachGroupsTexture) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer* fx = Effect("script_light_maps");
	ASSERT_NE(fx->Flags & VB_PROGRAM, 0u);
	ASSERT_NE(fx->StageParameters[1], nullptr);
	ASSERT_STREQ(fx->StageNames[1], "LightTex");
	const unsigned char warm[16] = {200, 100, 40, 255, 200, 100, 40, 255, 200, 100, 40, 255, 200, 100, 40, 255};
	const unsigned char cold[16] = {30, 90, 160, 255, 30, 90, 160, 255, 30, 90, 160, 255, 30, 90, 160, 255};
	ASSERT_TRUE(Texture(r, 83, 2, 2, warm));
	ASSERT_TRUE(Texture(r, 84, 2, 2, cold));
	fx->setVector("Decal", CVector{0, 0, 0});
	CVertexBuffer vb;
	vb.Flags = 0x87; // positions, colours, one coordinate set: the projected light maps' layout
	vb.API = r;
	vb.Init(8, 12);
	FillTwoQuads(&vb, [&vb](int i) { vb.SetTexCoo(i, 0.5f, 0.5f); });
	vb.DrawSwitch = 1;
	for (int q = 0; q < 2; q++) {
		CIndicesSE* g = vb.Groups.InsertLast();
		g->firstIndex = 6 * q;
		g->endIndex = 6 * q + 6;
		g->minVertex = 4 * q;
		g->maxVertex = 4 * q + 4;
		g->texture = (int16_t)(83 + q);
		g->lightmapPage = 0; // a page of the atlas would go to stage 3, which the pass does not use
		g->blend = 0;
		g->selector = -1;
	}
	r->SetFlag(-1);
	r->States["d"] = 0;
	const float grey = 128.0f / 255.0f;
	const std::vector<unsigned char> px = Draw(r, fx, &vb, grey);
	ASSERT_FALSE(px.empty());
	for (const auto& probe : {std::pair<int, const unsigned char*>{12, warm}, {51, cold}}) {
		const unsigned char* p = At(px, probe.first, 32);
		for (int c = 0; c < 3; c++) {
			const double expected = std::min(1.0, 2.0 * grey * probe.second[c] / 255.0) * 255.0;
			EXPECT_NEAR(p[c], expected, 1.5) << "x " << probe.first << " component " << c;
		}
	}
	vb.Release();
	r->FreeTexture(83);
	r->FreeTexture(84);
}

// The depth pass packs distance x MULTI.x into the colour; the language's unpacking gives it back.
// A light on the quad's axis is equally far from its four corners, so the interpolated distance is
// that of the corners everywhere.
TEST(SceneEffects, DepthPassPacksTheScaledLightDistance) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer* fx = Effect("script_shadowzbuffer");
	ASSERT_NE(fx->Flags & VB_PROGRAM, 0u);
	// left column transparent: cut; right column opaque
	const unsigned char texels[16] = {255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255};
	ASSERT_TRUE(Texture(r, 82, 2, 2, texels));
	fx->setTexture("Tex", 82);
	fx->setVector("LIGHTPOS", CVector{0.0f, 0.0f, -1.0f});
	fx->setVector("MULTI", CVector{0.5f, 0.0f, 0.0f});
	CVertexBuffer quad;
	Quad(&quad, r, false, 0.0f, 1.0f);
	const std::vector<unsigned char> px = Draw(r, fx, &quad, 0.0f);
	ASSERT_FALSE(px.empty());
	const double expected = std::sqrt(0.25 + 0.25 + 1.0) * 0.5;
	const unsigned char* p = At(px, 40, 32);
	const double value =
	    p[0] / 255.0 / (256.0 * 256.0 * 256.0) + p[1] / 255.0 / (256.0 * 256.0) + p[2] / 255.0 / 256.0 + p[3] / 255.0;
	EXPECT_NEAR(value, expected, 1.0 / 255.0) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
	const unsigned char* cut = At(px, 24, 32);
	EXPECT_EQ(cut[0] + cut[1] + cut[2] + cut[3], 0) << "a texel with alpha below 0.1 writes nothing";
	quad.Release();
	r->FreeTexture(82);
}

// The reflection pass: alpha 0.63 over the frame, and the diffuse term
// max(0, 1 - max(0, 0.5 n.z) - 0.075) of the view-space normal, at two normals.
TEST(SceneEffects, ReflectionBlendsAtAlphaSixtyThreeWithItsDiffuseTerm) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	CVertexBuffer* fx = Effect("script_ref");
	ASSERT_NE(fx->Flags & VB_PROGRAM, 0u);
	const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
	const unsigned char phong[16] = {64, 64, 64, 255, 64, 64, 64, 255, 64, 64, 64, 255, 64, 64, 64, 255};
	ASSERT_TRUE(Texture(r, 83, 2, 2, white));
	ASSERT_TRUE(Texture(r, 84, 2, 2, phong));
	fx->setTexture("Tex", 83);
	fx->setTexture("Phong", 84);
	fx->setMatrix("LIGHT", CMatrix());
	fx->setMatrix("VIEW", CMatrix());
	fx->setVector("Camera", CVector{0.0f, 0.0f, -5.0f});
	for (float nz : {1.0f, 0.0f}) {
		SCOPED_TRACE(nz);
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		quad.LockVertices();
		for (int i = 0; i < 4; i++) quad.SetNormal(i, 1.0f - nz, 0.0f, nz);
		quad.UnlockVertices();
		const std::vector<unsigned char> px = Draw(r, fx, &quad, 0.0f);
		ASSERT_FALSE(px.empty());
		const double diffuse = std::max(0.0, 1.0 - std::max(0.0, 0.5 * nz) - 0.075);
		const double ph = 64.0 / 255.0;
		const double colour = std::min(1.0, (1.0 * ph + ph) * diffuse);
		EXPECT_NEAR(At(px, 32, 32)[0], 0.63 * colour * 255.0, 2.0);
		quad.Release();
	}
	r->FreeTexture(83);
	r->FreeTexture(84);
}

// The shadowed texts: each variant's shadow names, and "FALLOFF" in exactly the soft texts of the
// four-map, spot and spot-texture families.
TEST(SceneEffects, ShadowedTextsDeclareTheirVariantsNames) {
	const std::vector<std::string> one = {"REF", "LIGHTPOS", "MULTI", "Shd"};
	const std::vector<std::string> four = {"REF1",  "REF2", "REF3", "REF4", "LIGHTPOS",
	                                       "MULTI", "Shd1", "Shd2", "Shd3", "Shd4"};
	int falloff = 0, shadowed = 0;
	for (const Text& t : TEXTS) {
		const std::string name = t.name;
		const bool soft = name.find("_soft") != std::string::npos;
		const bool sm1 = name.find("_sm1") != std::string::npos, sm4 = name.find("_sm4") != std::string::npos;
		const bool spotm = name.find("_spotm") != std::string::npos;
		const bool spot = !spotm && name.find("_spot") != std::string::npos;
		if (!sm1 && !sm4 && !spot && !spotm) continue;
		shadowed++;
		CVertexBuffer* fx = Effect(t.name);
		SCOPED_TRACE(name);
		for (const std::string& n : (sm4 ? four : one)) EXPECT_TRUE(Declared(fx, n.c_str())) << n;
		if (spotm) {
			for (const char* n : {"Spot", "Radius"}) EXPECT_TRUE(Declared(fx, n)) << n;
		}
		const bool wants_falloff = soft && (sm4 || spot || spotm);
		EXPECT_EQ(Declared(fx, "FALLOFF"), wants_falloff);
		falloff += Declared(fx, "FALLOFF");
		if (name.find("_d_mix") != std::string::npos) {
			for (const char* n : {"LightDir", "Color", "Ambient"}) EXPECT_TRUE(Declared(fx, n)) << n;
		}
		if (name.find("script_water") == 0) {
			for (const char* n : {"SCALE", "PARAMS", "PARAMS2", "PARAMS3", "Ambient", "Color"})
				EXPECT_TRUE(Declared(fx, n)) << n;
		}
	}
	EXPECT_EQ(shadowed, 72);
	EXPECT_EQ(falloff, 19);
	// no text outside the soft four-map, spot and spot-texture families has it
	for (const char* n : {"script_bump_wo_sm1_soft", "script_water_sm1_soft", "script_bump_wo_sm4", "script_bump_wo"})
		EXPECT_FALSE(Declared(Effect(n), "FALLOFF")) << n;
}

namespace {

// A shadow map whose every texel holds the depth value v in its top channel, which the language's
// unpacking reads back within 1/255.
bool DepthMap(C3DAPIBASE* r, int slot, double v) {
	std::vector<unsigned char> texels(8 * 8 * 4, 0);
	for (size_t i = 0; i < texels.size(); i += 4) texels[i + 3] = (unsigned char)std::lround(v * 255.0);
	return Texture(r, slot, 8, 8, texels.data());
}

// The directional light mixed with the ambient, through one shadow map: with a white texture, a flat
// normal map, the light straight on the normal, "Color" white and "Ambient" black, the pixel is the
// lit fraction of the map's test.
std::vector<unsigned char> DrawMixed(C3DAPIBASE* r, const char* name, double stored, float extent) {
	std::vector<unsigned char> none;
	CVertexBuffer* fx = Effect(name);
	if (!(fx->Flags & VB_PROGRAM)) return none;
	const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
	const unsigned char flat[16] = {128, 128, 255, 255, 128, 128, 255, 255, 128, 128, 255, 255, 128, 128, 255, 255};
	if (!Texture(r, 85, 2, 2, white) || !Texture(r, 86, 2, 2, flat) || !DepthMap(r, 87, stored)) return none;
	fx->setTexture("Tex", 85);
	fx->setTexture("Bump", 86);
	fx->setTexture("Shd", 87);
	fx->setVector("LightDir", CVector{0.0f, 0.0f, 1.0f}); // towards the light: straight onto the normal
	fx->setVector("Color", CVector{1.0f, 1.0f, 1.0f});
	fx->setVector("Ambient", CVector{0.0f, 0.0f, 0.0f});
	// the map's projection: the screen's, moved to z 0.5 in front of the map (z below 0.001 is outside)
	CMatrix ref;
	ref.m[14] = 0.5f;
	fx->setMatrix("REF", ref);
	fx->setVector("LIGHTPOS", CVector{0.0f, 0.0f, -1.0f});
	fx->setVector("MULTI", CVector{0.5f, 0.0f, 0.0f});
	// a small blur keeps every ring of the soft filter inside the map
	fx->setVector("VSParams", CVector{0.0f, 0.0001f, 0.0f});
	CVertexBuffer quad;
	Quad(&quad, r, false, 0.0f, 1.0f, extent);
	std::vector<unsigned char> px = Draw(r, fx, &quad, 0.0f);
	quad.Release();
	for (int slot : {85, 86, 87}) r->FreeTexture(slot);
	return px;
}

} // namespace

// One map: a lit pixel gets the full light, a shadowed one none; the soft filter gives 1 - 0.02857 x 35,
// about 0, over a shadowed region, 1 over a lit one, and near the map border only the centre term.
TEST(SceneEffects, ShadowMapTermsOfOneMapAndItsSoftFilter) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	// the pixel's light depth: 0.5 x the distance from (0, 0, -1) to the quad's corners
	const double depth = 0.5 * std::sqrt(0.5 + 1.0);
	ASSERT_GT(depth, 0.3);
	ASSERT_LT(depth, 0.9);
	for (const char* name : {"script_bump_wo_d_mix_sm1", "script_bump_wo_d_mix_sm1_soft"}) {
		SCOPED_TRACE(name);
		const std::vector<unsigned char> lit = DrawMixed(r, name, 0.9, 0.5f);
		const std::vector<unsigned char> shadowed = DrawMixed(r, name, 0.3, 0.5f);
		ASSERT_FALSE(lit.empty());
		ASSERT_FALSE(shadowed.empty());
		EXPECT_NEAR(At(lit, 32, 32)[0], 255, 2);
		// 1 - 0.02857 x 35 = 0.00005
		EXPECT_NEAR(At(shadowed, 32, 32)[0], 0, 3);
	}
	// a quad reaching within 0.05 of the map border: there the rings count nothing, the centre term 3
	const std::vector<unsigned char> border = DrawMixed(r, "script_bump_wo_d_mix_sm1_soft", 0.0, 0.96f);
	ASSERT_FALSE(border.empty());
	const double centre_only = (1.0 - 0.02857 * 3.0) * 255.0;
	EXPECT_NEAR(At(border, 1, 32)[0], centre_only, 3.0) << "map x within 0.05 of the border";
	EXPECT_NEAR(At(border, 32, 32)[0], 0.0, 3.0) << "inside, every ring counts";
}

// The build by shadow method: 40 programs in method 0 and the tetrahedron's, 12 more in 1, 38 more in
// 2, the 34 soft ones in 3 (which marks the set built), and nothing when the method goes back to 0.
TEST(SceneEffects, EachShadowMethodBuildsOnlyItsFamilies) {
	Compiled& set = Set();
	ASSERT_TRUE(set.scene->Renderer);
	const unsigned expected[5] = {41, 12, 38, 34, 0};
	const int built[5] = {0, 0, 0, 1, 1};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(set.programs[i], expected[i]) << "call " << i << " in method " << MODES[i];
		EXPECT_EQ(set.built[i], built[i]) << "call " << i;
	}
	int slots = 0;
	for (const SceneEffectRow& row : SCENE_EFFECTS) slots += set.scene->Effects[row.slot] != nullptr;
	EXPECT_EQ(slots, 124);
	EXPECT_EQ(set.scene->EffectCompileFailures, 0);
}

// The registry: each id 0..122 once, at the address of its owning slot; aliases hold their sources.
TEST(SceneEffects, RegistryHoldsSlotAddressesAndAliasesShareTheirSources) {
	ZEB* z = Set().scene;
	std::set<int> ids;
	for (const SceneEffectRow& row : SCENE_EFFECTS) {
		if (row.id < 0) {
			EXPECT_STREQ(row.name, "EFFECT_SCRIPT_SHADER_DOF");
			EXPECT_EQ(z->Effects[row.slot]->EffectId, -666);
			continue;
		}
		EXPECT_TRUE(ids.insert(row.id).second) << row.id;
		EXPECT_EQ(z->Registry[row.id], &z->Effects[row.slot]) << row.name;
		EXPECT_EQ(z->Effects[row.slot]->EffectId, row.id) << row.name;
	}
	EXPECT_EQ(ids.size(), 123u);
	EXPECT_EQ(*ids.begin(), 0);
	EXPECT_EQ(*ids.rbegin(), 122);
	for (int k = 123; k < 128; k++) EXPECT_EQ(z->Registry[k], nullptr);
	EXPECT_EQ(z->Registry[23], &z->Effects[76]) << "the owning slot, not alias slot 21";
	const int aliases[][2] = {{39, 41}, {43, 44}, {46, 47}, {49, 50}, {37, 94}, {21, 76}, {22, 77}, {27, 79}, {28, 80},
	                          {53, 55}, {54, 56}, {8, 11},  {9, 12},  {23, 78}, {24, 78}, {29, 81}, {30, 81}};
	for (const auto& a : aliases) {
		EXPECT_NE(z->Effects[a[1]], nullptr) << a[1];
		EXPECT_EQ(z->Effects[a[0]], z->Effects[a[1]]) << a[0];
	}
	// the backup was saved by the build: restoring changes nothing
	std::vector<CVertexBuffer*> before(z->Effects, z->Effects + ZEB_EFFECTS);
	z->RestoreShaders();
	EXPECT_TRUE(std::equal(before.begin(), before.end(), z->Effects));
	z->RegisterShaders();
	z->RestoreShaders();
	EXPECT_TRUE(std::equal(before.begin(), before.end(), z->Effects));
	// a slot replaced through the registry is what every user of the slot sees; restore puts it back
	CVertexBuffer other;
	*z->Registry[30] = &other;
	EXPECT_EQ(z->Effects[0], &other) << "light maps, id 30, slot 0";
	for (int k = 0; k < 512; k++) ASSERT_EQ(z->RenderStates[k], 0xFF);
	z->RestoreShaders();
	EXPECT_EQ(z->Effects[0], before[0]);
}

// The sampler units of each kind of effect, and the Bump unit following bumpUnitMode.
TEST(SceneEffects, SamplersAreBoundToTheirUnits) {
	ZEB* z = Set().scene;
	auto unit_of = [&](int slot, const char* sampler) {
		CVertexBuffer* fx = z->Effects[slot];
		for (int s = 0; s < VB_STAGES; s++)
			if (fx && fx->StageNames[s] && !strcmp(fx->StageNames[s], sampler)) return s;
		return -1;
	};
	const struct {
		int slot;
		const char* sampler;
		int unit;
	} rows[] = {
	    {166, "Tex", 1}, {0, "LightTex", 1}, {76, "Bump", 5}, {55, "Env", 2},  {94, "Env", 2},  {41, "Env", 6},
	    {44, "Shd", 7},  {44, "Env", 6},     {50, "Shd", 7},  {86, "Shd", 6},  {82, "Shd1", 6}, {82, "Shd2", 7},
	    {82, "Shd3", 8}, {82, "Shd4", 9},    {62, "Shd", 6},  {63, "Shd4", 9}, {65, "Tex", 1},  {153, "Spot", 7},
	    {153, "Shd", 6}, {144, "Spot", 7},   {126, "Shd", 6}, {33, "Shd", 6},  {35, "Shd1", 6}, {38, "Bump", 5},
	};
	for (const auto& r : rows) EXPECT_EQ(unit_of(r.slot, r.sampler), r.unit) << r.slot << " " << r.sampler;
	EXPECT_EQ(unit_of(38, "Env"), -1) << "the skinned ambient pass has no Env";
	EXPECT_EQ(unit_of(65, "Bump"), -1) << "the depth pass has only Tex";
	for (int slot : {168, 6, 2, 1}) {
		for (int s = 1; s < VB_STAGES; s++) EXPECT_EQ(z->Effects[slot]->StageNames[s], nullptr) << slot;
	}
	z->BumpUnitMode = 1;
	z->shaders_init();
	EXPECT_EQ(unit_of(76, "Bump"), 14);
	EXPECT_EQ(unit_of(76, "Tex"), 1);
	z->shaders_init();
	EXPECT_EQ(unit_of(86, "Bump"), 14) << "also after a later build";
	z->BumpUnitMode = 0;
	z->TextureNTplusONEorBump(0);
	EXPECT_EQ(unit_of(76, "Bump"), 5);
}

// The default vectors, read back from the effects' parameters after VECTOR_MULTI is set to a marker.
TEST(SceneEffects, DefaultVectorsGoToTheEffectsOfTheShadowMethod) {
	ZEB* z = Set().scene;
	const CVector saved = VECTOR_MULTI;
	auto count = [&](const char* name, float x, float y, float zc) {
		int n = 0;
		for (const SceneEffectRow& row : SCENE_EFFECTS) {
			CVertexBuffer* fx = z->Effects[row.slot];
			CEffectParameter* p = fx ? fx->FindParameter(name) : nullptr;
			if (p && p->Vector[0] == x && p->Vector[1] == y && p->Vector[2] == zc) n++;
		}
		return n;
	};
	const int mode = z->ShadowMode;
	for (int m : {3, 2, 1, 0}) {
		SCOPED_TRACE(m);
		// other values first, so that only this call's writes count
		for (const SceneEffectRow& row : SCENE_EFFECTS)
			for (const char* name : {"Radius", "FALLOFF"}) z->Effects[row.slot]->setVector(name, CVector{9, 9, 9});
		VECTOR_MULTI = {0.125f + float(m), 0.25f, 0.375f};
		z->ShadowMode = m;
		z->MultiShaders();
		const int multi[4] = {0, 0, 38, 72}, radius[4] = {5, 5, 10, 15}, falloff[4] = {0, 0, 0, 19};
		EXPECT_EQ(count("MULTI", VECTOR_MULTI.x, 0.25f, 0.375f), multi[m]);
		EXPECT_EQ(count("Radius", 0.5f, -0.5f, 0.0f), radius[m]);
		EXPECT_EQ(count("FALLOFF", 0.042f, 0.042f, 0.042f), falloff[m]);
	}
	for (const SceneEffectRow& row : SCENE_EFFECTS) {
		if (row.gate != GATE_MAPS) continue;
		CEffectParameter* p = z->Effects[row.slot]->FindParameter("MULTI");
		EXPECT_FALSE(p && p->Vector[0] == VECTOR_MULTI.x) << row.name;
	}
	VECTOR_MULTI = saved;
	z->ShadowMode = mode;
}

// The polar-mapping tetrahedron: four flat meshes of the faces of one tetrahedron face each, at z 0.5,
// whose union covers the polar rectangle apart from the pole bands. The south pole is a corner of the
// tetrahedron; the north pole falls inside a face of the tessellated base, whose polar image cannot
// cover the cap above its corners (latitude about 81 degrees, v 0.95): the band checked ends at 0.94.
TEST(SceneEffects, PolarMappingTetrahedronCoversThePolarRectangle) {
	ZEB* z = Set().scene;
	ASSERT_NE(z->TetraEffect, nullptr);
	ASSERT_NE(z->TetraEffect->Flags & VB_PROGRAM, 0u);
	int faces = 0;
	const int N = 256;
	std::vector<unsigned char> covered(size_t(N) * N, 0);
	for (int l = 0; l < 4; l++) {
		CObject3D* m = z->Tetra[l];
		ASSERT_TRUE(m && z->TetraBuffers[l]) << l;
		EXPECT_GT(z->TetraBuffers[l]->nVertices, 0);
		faces += m->nFaces;
		for (int f = 0; f < m->nFaces; f++) {
			const CFace& face = m->Faces[f];
			ASSERT_EQ(face.nT, l);
			const CVector* p[3] = {&m->Vertices[face.i0].Stok, &m->Vertices[face.i1].Stok, &m->Vertices[face.i2].Stok};
			bool seam = false;
			for (const CVector* c : p) {
				ASSERT_FLOAT_EQ(c->z, 0.5f);
				ASSERT_GE(c->y, 0.0f);
				ASSERT_LE(c->y, 1.0f);
				seam |= c->x < 0.0f || c->x >= 1.0f;
			}
			for (const CVector* c : p) {
				if (seam) {
					ASSERT_GT(c->x, -0.5f);
					ASSERT_LT(c->x, 1.5f);
				} else {
					ASSERT_GE(c->x, 0.0f);
					ASSERT_LT(c->x, 1.0f);
				}
			}
			// mark the grid points inside the triangle (edges included)
			const double x0 = std::min({p[0]->x, p[1]->x, p[2]->x}), x1 = std::max({p[0]->x, p[1]->x, p[2]->x});
			const double y0 = std::min({p[0]->y, p[1]->y, p[2]->y}), y1 = std::max({p[0]->y, p[1]->y, p[2]->y});
			for (int i = std::max(0, int(std::floor(x0 * (N - 1)))); i <= std::min(N - 1, int(std::ceil(x1 * (N - 1))));
			     i++)
				for (int j = std::max(0, int(std::floor((y0 - 0.02) / 0.92 * (N - 1))));
				     j <= std::min(N - 1, int(std::ceil((y1 - 0.02) / 0.92 * (N - 1)))); j++) {
					const double u = double(i) / (N - 1), v = 0.02 + 0.92 * double(j) / (N - 1);
					double d[3];
					for (int e = 0; e < 3; e++) {
						const CVector* a = p[e];
						const CVector* b = p[(e + 1) % 3];
						d[e] = (b->x - a->x) * (v - a->y) - (b->y - a->y) * (u - a->x);
					}
					const double eps = 1e-9;
					if ((d[0] >= -eps && d[1] >= -eps && d[2] >= -eps) || (d[0] <= eps && d[1] <= eps && d[2] <= eps))
						covered[size_t(j) * N + size_t(i)] = 1;
				}
		}
	}
	EXPECT_GE(faces, 1024);
	int holes = 0;
	for (unsigned char c : covered) holes += c == 0;
	EXPECT_EQ(holes, 0);
	// a second build changes nothing; after FreeTetra the next shaders_init builds it again
	CVertexBuffer* effect = z->TetraEffect;
	CObject3D* mesh = z->Tetra[0];
	z->CreatePolarMappingTetra();
	EXPECT_EQ(z->TetraEffect, effect);
	EXPECT_EQ(z->Tetra[0], mesh);
	z->FreeTetra();
	EXPECT_EQ(z->TetraEffect, nullptr);
	for (int l = 0; l < 4; l++) EXPECT_TRUE(!z->Tetra[l] && !z->TetraBuffers[l]);
	z->shaders_init();
	EXPECT_NE(z->TetraEffect, nullptr);
	EXPECT_NE(z->Tetra[3], nullptr);
}

// Kept last: it releases the shared set. A copied set is only nulled; the killed set leaves every
// slot, registry entry and backup entry null, each owning slot released once (ASan sees any second
// release), effectsBuilt 0 and the state area 0xFF; an empty set is killed the same way.
TEST(SceneEffects, KillReleasesEachOwningSlotOnceAndEmptiesTheSet) {
	{
		ScenePtr empty{NewScene()};
		empty->shaders_kill();
		for (CVertexBuffer* e : empty->Effects) ASSERT_EQ(e, nullptr);
		for (int k = 0; k < ZEB_REGISTRY; k++) ASSERT_TRUE(!empty->Registry[k] && !empty->RegistryBackup[k]);
		EXPECT_EQ(empty->BuiltEffects, 0);
		for (unsigned char b : empty->RenderStates) ASSERT_EQ(b, 0xFF);
	}
	ZEB* z = Set().scene;
	ASSERT_NE(z->Effects[76], nullptr);
	{
		ScenePtr copy{NewScene()};
		MOVZEBSHADERS(copy.get(), z);
		for (int i = 0; i < ZEB_EFFECTS; i++) ASSERT_EQ(copy->Effects[i], z->Effects[i]);
		copy->shaders_null();
	}
	z->shaders_kill();
	// the emptied set is no one's any more: the next test that asks for it gets it built again
	Compiled*& held = SetHeld();
	const ScenePtr killed{held->scene};
	delete held;
	held = nullptr;
	for (CVertexBuffer* e : z->Effects) ASSERT_EQ(e, nullptr);
	for (int k = 0; k < ZEB_REGISTRY; k++) ASSERT_TRUE(!z->Registry[k] && !z->RegistryBackup[k]);
	EXPECT_EQ(z->BuiltEffects, 0);
	for (unsigned char b : z->RenderStates) ASSERT_EQ(b, 0xFF);
}

namespace {

// One effect built for a test of its own, with the render interface's view and projection matrices
// the identity (the draws set WORLD, VIEWPROJ and REFLEC themselves).
struct OwnEffect {
	CVertexBuffer* fx = nullptr;
	std::string error;
	OwnEffect(C3DAPIBASE* r, const char* text) {
		fx = new CVertexBuffer;
		fx->API = r;
		fx->BasicEffect();
		if (char* e = fx->SetVertexProgram(text)) {
			error = e;
			free(e);
		}
	}
	~OwnEffect() {
		fx->Release();
		delete fx;
	}
};

// The projection of a shadow map: the screen's, moved to z 0.5 in front of the map and by dx in x.
CMatrix MapProjection(float dx) {
	CMatrix ref;
	ref.m[12] = dx;
	ref.m[14] = 0.5f;
	return ref;
}

// The lit families' parameters: a white texture, a flat normal map, a light on the quad's axis in front
// of it, strong enough to saturate, with a range far beyond the quad.
void LightTheQuad(C3DAPIBASE* r, CVertexBuffer* fx) {
	const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
	const unsigned char flat[16] = {128, 128, 255, 255, 128, 128, 255, 255, 128, 128, 255, 255, 128, 128, 255, 255};
	Texture(r, 90, 2, 2, white);
	Texture(r, 91, 2, 2, flat);
	fx->setTexture("Tex", 90);
	fx->setTexture("Bump", 91);
	fx->setVector("Light", CVector{0.0f, 0.0f, 1.0f});
	fx->setVector("Color", CVector{1.0f, 1.0f, 1.0f});
	fx->setVector("Attenuation", CVector{20.0f, 20.0f, 20.0f});
	fx->setVector("Range", CVector{100.0f, 70.0f, 1.0f / 30.0f});
	fx->setVector("LIGHTPOS", CVector{0.0f, 0.0f, -1.0f});
	fx->setVector("MULTI", CVector{0.5f, 0.0f, 0.0f});
}

} // namespace

// The receiver of one map keeps only the shadowed pixels: its fragments are counted, since it blends
// Zero/One and leaves the frame as it was. A lit pixel and one behind the map (z < 0) are discarded.
TEST(SceneEffects, ReceiverOfOneMapKeepsOnlyShadowedPixelsInFrontOfTheMap) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_shadowmapping);
	ASSERT_TRUE(e.error.empty()) << e.error;
	auto begin = GLProc<PFNGLBEGINQUERYARBPROC>("glBeginQueryARB");
	auto end = GLProc<PFNGLENDQUERYARBPROC>("glEndQueryARB");
	auto gen = GLProc<PFNGLGENQUERIESARBPROC>("glGenQueriesARB");
	auto result = GLProc<PFNGLGETQUERYOBJECTUIVARBPROC>("glGetQueryObjectuivARB");
	auto remove = GLProc<PFNGLDELETEQUERIESARBPROC>("glDeleteQueriesARB");
	ASSERT_TRUE(begin && end && gen && result && remove);
	const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
	ASSERT_TRUE(Texture(r, 92, 2, 2, white));
	e.fx->setTexture("Tex", 92);
	e.fx->setVector("LIGHTPOS", CVector{0.0f, 0.0f, -1.0f});
	e.fx->setVector("MULTI", CVector{0.5f, 0.0f, 0.0f});
	// the light depth of every pixel: 0.5 x the distance from (0, 0, -1), between 0.5 and 0.62
	const struct {
		double stored;
		float z; // the map's z offset
		bool kept;
	} rows[] = {{0.3, 0.5f, true}, {0.9, 0.5f, false}, {0.3, -0.5f, false}};
	for (const auto& row : rows) {
		SCOPED_TRACE(std::to_string(row.stored) + " z " + std::to_string(row.z));
		ASSERT_TRUE(DepthMap(r, 93, row.stored));
		e.fx->setTexture("Shd", 93);
		CMatrix ref = MapProjection(0.0f);
		ref.m[14] = row.z;
		e.fx->setMatrix("REF", ref);
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		unsigned query = 0;
		gen(1, &query);
		begin(GL_SAMPLES_PASSED_ARB, query);
		const std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
		end(GL_SAMPLES_PASSED_ARB);
		unsigned samples = 0;
		result(query, GL_QUERY_RESULT_ARB, &samples);
		remove(1, &query);
		quad.Release();
		ASSERT_FALSE(px.empty());
		// the quad covers 32 x 32 pixels
		if (row.kept)
			EXPECT_GE(samples, 32u * 32u - 64u);
		else
			EXPECT_EQ(samples, 0u);
		r->FreeTexture(93);
	}
	r->FreeTexture(92);
}

// A shadowed pass is its family's pass times the lit fraction: lit, the same pixel as the unshadowed
// text (within 2/255); shadowed, nothing added to the black frame.
TEST(SceneEffects, OneMapLightIsTheUnshadowedLightWhereLitAndNoneInShadow) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	auto draw = [&](const char* text, double stored) {
		OwnEffect e(r, text);
		EXPECT_TRUE(e.error.empty()) << e.error;
		LightTheQuad(r, e.fx);
		DepthMap(r, 94, stored);
		e.fx->setTexture("Shd", 94);
		e.fx->setMatrix("REF", MapProjection(0.0f));
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
		quad.Release();
		for (int slot : {90, 91, 94}) r->FreeTexture(slot);
		return px;
	};
	const std::vector<unsigned char> plain = draw(script_bump_wo, 0.9);
	ASSERT_FALSE(plain.empty());
	const int reference = At(plain, 32, 32)[0];
	ASSERT_GT(reference, 100) << "the light must reach the quad for the comparison to mean anything";
	for (const char* name : {"script_bump_wo_sm1", "script_bump_wo_sm1_soft"}) {
		SCOPED_TRACE(name);
		const char* text = nullptr;
		for (const Text& t : TEXTS)
			if (!strcmp(t.name, name)) text = t.text;
		ASSERT_NE(text, nullptr);
		const std::vector<unsigned char> lit = draw(text, 0.9);
		const std::vector<unsigned char> dark = draw(text, 0.3);
		ASSERT_FALSE(lit.empty());
		ASSERT_FALSE(dark.empty());
		for (int c = 0; c < 3; c++) EXPECT_NEAR(At(lit, 32, 32)[c], At(plain, 32, 32)[c], 2) << c;
		EXPECT_LE(At(dark, 32, 32)[0], 3);
	}
}

// Four maps of one light: each darkens only where its own projection finds shadow. Map k, shadowed
// everywhere, is moved by +1 in x: the quad's left half falls inside it (darkened), the right half
// outside (lit); the other three maps find the whole quad lit.
TEST(SceneEffects, EachOfFourMapsDarkensOnlyWhereItsOwnProjectionFindsShadow) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_bump_wo_sm4);
	ASSERT_TRUE(e.error.empty()) << e.error;
	LightTheQuad(r, e.fx);
	ASSERT_TRUE(DepthMap(r, 95, 0.9));
	ASSERT_TRUE(DepthMap(r, 96, 0.3));
	for (int k = 1; k <= 4; k++) {
		SCOPED_TRACE(k);
		for (int j = 1; j <= 4; j++) {
			const std::string n = std::to_string(j);
			e.fx->setTexture(("Shd" + n).c_str(), j == k ? 96 : 95);
			e.fx->setMatrix(("REF" + n).c_str(), MapProjection(j == k ? 1.0f : 0.0f));
		}
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		const std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
		quad.Release();
		ASSERT_FALSE(px.empty());
		EXPECT_LE(At(px, 22, 32)[0], 3) << "inside map " << k << ": shadowed";
		EXPECT_GT(At(px, 42, 32)[0], 100) << "outside map " << k << ": lit";
	}
	for (int slot : {90, 91, 95, 96}) r->FreeTexture(slot);
}

// One light on a normal-mapped surface, added on One/One: Tex x Color x clamp(2 (n.l) x att / d) x the
// fall-off (1 to 0.7 r, then falling to 0 at r), and nothing where the light lies beyond its range.
// The light sits on the quad's axis, so the four corners, and every value between them, are alike.
TEST(SceneEffects, LitPassAddsTheAttenuatedFalloffLightAndNothingBeyondTheRange) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_bump_wo);
	ASSERT_TRUE(e.error.empty()) << e.error;
	LightTheQuad(r, e.fx);
	const double attenuation = 0.3, colour[3] = {1.0, 0.5, 0.25}, grey = 0.2;
	e.fx->setVector("Color", CVector{1.0f, 0.5f, 0.25f});
	e.fx->setVector("Attenuation", CVector{0.3f, 0.3f, 0.3f});
	const double d = std::sqrt(0.25 + 0.25 + 1.0); // corner to light (0, 0, 1)
	for (double range : {1.5, 3.0, 1.0}) {
		SCOPED_TRACE(range);
		e.fx->setVector("Range", CVector{float(range), float(0.7 * range), float(3.3333333 / range)});
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		const std::vector<unsigned char> px = Draw(r, e.fx, &quad, float(grey));
		quad.Release();
		ASSERT_FALSE(px.empty());
		const double nl = 1.0 / d; // (0, 0, 1) . the unit light direction
		const double falloff = d < 0.7 * range ? 1.0 : d > range ? 0.0 : (range - d) * 3.3333333 / range;
		const double k = std::min(1.0, 2.0 * nl * attenuation / d) * falloff;
		for (int c = 0; c < 3; c++) {
			const double expected = d > range ? grey : std::min(1.0, grey + colour[c] * k);
			EXPECT_NEAR(At(px, 32, 32)[c], expected * 255.0, 2.5) << c;
		}
	}
	for (int slot : {90, 91}) r->FreeTexture(slot);
}

// A spot light: no light behind its map (z < 0) nor outside it; the spot-texture variant scales the
// light by the "Spot" texel at (0.5, 0.5) + (xy / w) x "Radius".xy. The light saturates on the quad,
// so a lit pixel is white and a spot-textured one the texel itself.
TEST(SceneEffects, SpotLightsOnlyInsideTheirMapAndThroughTheSpotTexture) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	auto draw = [&](CVertexBuffer* fx, float dx, float z) {
		LightTheQuad(r, fx);
		DepthMap(r, 97, 0.9); // lit everywhere
		fx->setTexture("Shd", 97);
		CMatrix ref = MapProjection(dx);
		ref.m[14] = z;
		fx->setMatrix("REF", ref);
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		std::vector<unsigned char> px = Draw(r, fx, &quad, 0.0f);
		quad.Release();
		return px;
	};
	{
		OwnEffect e(r, script_bump_wo_spot);
		ASSERT_TRUE(e.error.empty()) << e.error;
		std::vector<unsigned char> px = draw(e.fx, 0.0f, 0.5f);
		ASSERT_FALSE(px.empty());
		EXPECT_GE(At(px, 32, 32)[0], 252) << "inside the map";
		px = draw(e.fx, 1.0f, 0.5f);
		EXPECT_GE(At(px, 22, 32)[0], 252) << "the left half stays inside the moved map";
		EXPECT_LE(At(px, 42, 32)[0], 3) << "the right half lies outside it";
		px = draw(e.fx, 0.0f, -0.5f);
		EXPECT_LE(At(px, 32, 32)[0], 3) << "behind the map";
	}
	{
		OwnEffect e(r, script_bump_wo_spotm);
		ASSERT_TRUE(e.error.empty()) << e.error;
		// columns: left (255, 128, 0), right (64, 255, 255); both rows alike
		const unsigned char spot[16] = {255, 128, 0, 255, 64, 255, 255, 255, 255, 128, 0, 255, 64, 255, 255, 255};
		ASSERT_TRUE(Texture(r, 98, 2, 2, spot));
		e.fx->setTexture("Spot", 98);
		e.fx->setVector("Radius", CVector{0.5f, 0.5f, 0.0f});
		const std::vector<unsigned char> px = draw(e.fx, 0.0f, 0.5f);
		ASSERT_FALSE(px.empty());
		// pixel 22: x = -0.30, u = 0.35 (left texel); pixel 42: x = 0.33, u = 0.66 (right texel)
		for (int c = 0; c < 3; c++) {
			EXPECT_NEAR(At(px, 22, 32)[c], spot[c], 2) << c;
			EXPECT_NEAR(At(px, 42, 32)[c], spot[4 + c], 2) << c;
		}
		// a radius of 0 reads the centre texel, the right column, everywhere
		e.fx->setVector("Radius", CVector{0.0f, 0.0f, 0.0f});
		const std::vector<unsigned char> centre = draw(e.fx, 0.0f, 0.5f);
		EXPECT_NEAR(At(centre, 22, 32)[0], spot[4], 2);
		r->FreeTexture(98);
	}
	for (int slot : {90, 91, 97}) r->FreeTexture(slot);
}

namespace {

// The soft filter of one map, evaluated on the CPU as its rows say, at map position (x, y) for a
// pixel of light depth `depth` and blur `blur`; `stored` gives the map's value at a map position.
// Sets *ambiguous when a tap falls within `margin` of the column where the map changes.
template <class F>
double SoftLitFraction(double x, double y, double depth, double blur, F stored, double edge, double margin,
                       bool* ambiguous, double scale = 1.0) {
	auto near_edge = [&](double u) { return std::fabs(u - edge) < margin; };
	*ambiguous = near_edge(x);
	const double dd = depth - stored(x);
	double count = dd > 0.0 ? 3.0 : 0.0;
	double spread = dd * 2000.0;
	if (spread < 0.0) spread = 1.0;
	const double rr = depth * depth * blur * spread * scale;
	const bool border = x < 0.05 || y < 0.05 || x > 0.95 || y > 0.95;
	const struct {
		double offset, weight;
		bool diagonal;
	} rings[5] = {
	    {0.0005, 1.5, true}, {0.0009, 1.0, false}, {0.0013, 1.0, true}, {0.0017, 2.5, false}, {0.002, 2.0, true}};
	for (const auto& ring : rings) {
		const double o = rr * ring.offset;
		const double taps[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}},
		             axial[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
		double shadowed = 0.0;
		for (int t = 0; t < 4; t++) {
			const double tx = x + o * (ring.diagonal ? taps[t][0] : axial[t][0]);
			const double ty = y + o * (ring.diagonal ? taps[t][1] : axial[t][1]);
			if (near_edge(tx)) *ambiguous = true;
			const bool inside = tx >= 0.001 && ty >= 0.001 && tx <= 0.999 && ty <= 0.999;
			if (inside && depth >= stored(tx)) shadowed += 1.0;
		}
		if (!border) count += shadowed * ring.weight;
	}
	return 1.0 - 0.02857 * count;
}

} // namespace

// Across a shadow edge made in the test (the map's left half shadows the quad, its right half does
// not), the soft pass follows the CPU model of the five rings within 2/255 on every pixel whose taps
// all fall clearly on one side of the edge; the rings reach across it, so some pixels are partly lit.
TEST(SceneEffects, SoftFilterFollowsTheFiveRingsAcrossAShadowEdge) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_bump_wo_sm1_soft);
	ASSERT_TRUE(e.error.empty()) << e.error;
	LightTheQuad(r, e.fx);
	const int W = 64, H = 8;
	const unsigned char dark = 77, light = 230; // 0.302 and 0.902 once unpacked
	std::vector<unsigned char> texels(size_t(W * H * 4), 0);
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) texels[size_t((y * W + x) * 4 + 3)] = x < W / 2 ? dark : light;
	ASSERT_TRUE(Texture(r, 99, W, H, texels.data()));
	e.fx->setTexture("Shd", 99);
	e.fx->setMatrix("REF", MapProjection(0.0f));
	const double blur = 0.2;
	e.fx->setVector("VSParams", CVector{0.0f, float(blur), 0.0f});
	CVertexBuffer quad;
	Quad(&quad, r, false, 0.0f, 1.0f);
	const std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
	quad.Release();
	ASSERT_FALSE(px.empty());
	const double depth = 0.5 * std::sqrt(1.5); // alike at the four corners, so everywhere
	auto stored = [&](double u) {
		int column = std::clamp(int(std::floor(u * W)), 0, W - 1);
		return (column < W / 2 ? dark : light) / 255.0;
	};
	int compared = 0, partial = 0;
	for (int x = 17; x < 47; x++) {
		const double ndc = (x + 0.5) / 32.0 - 1.0;
		const double y = 0.5 + 0.5 * ((32 + 0.5) / 32.0 - 1.0);
		bool ambiguous = false;
		const double lit = SoftLitFraction(0.5 + 0.5 * ndc, y, depth, blur, stored, 0.5, 1e-3, &ambiguous);
		if (ambiguous) continue;
		compared++;
		const double expected = std::clamp(lit, 0.0, 1.0) * 255.0;
		if (expected > 20.0 && expected < 235.0) partial++;
		EXPECT_NEAR(At(px, x, 32)[0], expected, 2.0) << "pixel " << x << " lit fraction " << lit;
	}
	EXPECT_GE(compared, 20);
	EXPECT_GE(partial, 2) << "the rings must reach across the edge";
	for (int slot : {90, 91, 99}) r->FreeTexture(slot);
}

namespace {

// A 64 x 8 map whose left half holds 77 (0.302: it shadows the quad) and right half 230 (0.902).
bool EdgeMap(C3DAPIBASE* r, int slot) {
	std::vector<unsigned char> texels(64 * 8 * 4, 0);
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 64; x++) texels[size_t((y * 64 + x) * 4 + 3)] = x < 32 ? 77 : 230;
	return Texture(r, slot, 64, 8, texels.data());
}

} // namespace

// "FALLOFF" scales the spread of the four-map soft filter by FALLOFF.x over its default 0.042, as
// the model says, and leaves the single-map soft text as it was.
TEST(SceneEffects, FalloffWidensTheFourMapSoftFilterAndLeavesTheSingleMapOne) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	const double blur = 0.1, depth = 0.5 * std::sqrt(1.5);
	auto stored = [](double u) { return (std::clamp(int(std::floor(u * 64)), 0, 63) < 32 ? 77 : 230) / 255.0; };
	auto draw = [&](CVertexBuffer* fx, float falloff) {
		fx->setVector("FALLOFF", CVector{falloff, falloff, falloff});
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		std::vector<unsigned char> px = Draw(r, fx, &quad, 0.0f);
		quad.Release();
		return px;
	};
	ASSERT_TRUE(EdgeMap(r, 100));
	ASSERT_TRUE(DepthMap(r, 101, 0.9));
	{
		OwnEffect e(r, script_bump_wo_sm4_soft);
		ASSERT_TRUE(e.error.empty()) << e.error;
		LightTheQuad(r, e.fx);
		e.fx->setVector("VSParams", CVector{0.0f, float(blur), 0.0f});
		for (int j = 1; j <= 4; j++) {
			const std::string n = std::to_string(j);
			e.fx->setTexture(("Shd" + n).c_str(), j == 2 ? 100 : 101);
			e.fx->setMatrix(("REF" + n).c_str(), MapProjection(0.0f));
		}
		int partial[2] = {0, 0}, compared = 0;
		const float falloffs[2] = {0.042f, 0.126f};
		for (int f = 0; f < 2; f++) {
			SCOPED_TRACE(falloffs[f]);
			const std::vector<unsigned char> px = draw(e.fx, falloffs[f]);
			ASSERT_FALSE(px.empty());
			for (int x = 17; x < 47; x++) {
				const double ndc = (x + 0.5) / 32.0 - 1.0, y = 0.5 + 0.5 * (32.5 / 32.0 - 1.0);
				bool ambiguous = false;
				const double lit = SoftLitFraction(0.5 + 0.5 * ndc, y, depth, blur, stored, 0.5, 1e-3, &ambiguous,
				                                   double(falloffs[f]) * 23.8095238);
				if (ambiguous) continue;
				compared++;
				const double expected = std::clamp(lit, 0.0, 1.0) * 255.0;
				if (expected > 20.0 && expected < 235.0) partial[f]++;
				EXPECT_NEAR(At(px, x, 32)[0], expected, 2.0) << "pixel " << x;
			}
		}
		EXPECT_GE(compared, 30);
		EXPECT_GT(partial[1], partial[0]) << "a wider spread reaches across the edge from further away";
	}
	{
		OwnEffect e(r, script_bump_wo_sm1_soft);
		ASSERT_TRUE(e.error.empty()) << e.error;
		LightTheQuad(r, e.fx);
		e.fx->setVector("VSParams", CVector{0.0f, float(blur), 0.0f});
		e.fx->setTexture("Shd", 100);
		e.fx->setMatrix("REF", MapProjection(0.0f));
		const std::vector<unsigned char> a = draw(e.fx, 0.042f), b = draw(e.fx, 0.126f);
		ASSERT_FALSE(a.empty());
		EXPECT_EQ(a, b);
	}
	for (int slot : {90, 91, 100, 101}) r->FreeTexture(slot);
}

// The directional light mixed with the ambient: Tex x (Color x clamp(2 n.l) x the lit fraction +
// Ambient), the map darkening the light only.
TEST(SceneEffects, DirectionalMixDarkensTheLightAndAddsTheAmbient) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_bump_wo_d_mix_sm1);
	ASSERT_TRUE(e.error.empty()) << e.error;
	const unsigned char tex[16] = {255, 204, 102, 255, 255, 204, 102, 255, 255, 204, 102, 255, 255, 204, 102, 255};
	const unsigned char flat[16] = {128, 128, 255, 255, 128, 128, 255, 255, 128, 128, 255, 255, 128, 128, 255, 255};
	ASSERT_TRUE(Texture(r, 102, 2, 2, tex));
	ASSERT_TRUE(Texture(r, 103, 2, 2, flat));
	e.fx->setTexture("Tex", 102);
	e.fx->setTexture("Bump", 103);
	e.fx->setVector("LightDir", CVector{0.0f, 0.0f, 1.0f}); // towards the light, along the normal: n.l = 1
	e.fx->setVector("Color", CVector{0.5f, 0.5f, 0.5f});
	e.fx->setVector("Ambient", CVector{0.25f, 0.125f, 0.0f});
	e.fx->setMatrix("REF", MapProjection(0.0f));
	e.fx->setVector("LIGHTPOS", CVector{0.0f, 0.0f, -1.0f});
	e.fx->setVector("MULTI", CVector{0.5f, 0.0f, 0.0f});
	const double colour = std::min(1.0, 2.0 * 1.0) * 0.5, ambient[3] = {0.25, 0.125, 0.0};
	for (double stored : {0.9, 0.3}) {
		SCOPED_TRACE(stored);
		ASSERT_TRUE(DepthMap(r, 104, stored));
		e.fx->setTexture("Shd", 104);
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		const std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
		quad.Release();
		ASSERT_FALSE(px.empty());
		const double lit = stored > 0.6 ? 1.0 : 0.0; // the pixel's light depth is 0.61
		for (int c = 0; c < 3; c++) {
			const double expected = tex[c] / 255.0 * std::min(1.0, colour * lit + ambient[c]) * 255.0;
			EXPECT_NEAR(At(px, 32, 32)[c], expected, 2.0) << c;
		}
		r->FreeTexture(104);
	}
	for (int slot : {102, 103}) r->FreeTexture(slot);
}

// The shadowed ambient passes darken the ambient instead of removing a light: a lit pixel is the
// unshadowed ambient pass's, a shadowed one keeps half of it; with four maps, one shadowing map is
// enough.
TEST(SceneEffects, ShadowedAmbientKeepsHalfTheAmbientInShadow) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	const unsigned char tex[16] = {255, 255, 128, 255, 255, 255, 128, 255, 255, 255, 128, 255, 255, 255, 128, 255};
	ASSERT_TRUE(Texture(r, 105, 2, 2, tex));
	ASSERT_TRUE(DepthMap(r, 106, 0.9));
	ASSERT_TRUE(DepthMap(r, 107, 0.3));
	const double ambient[3] = {0.5, 0.25, 1.0};
	auto draw = [&](const char* text, int shadowing) {
		OwnEffect e(r, text);
		EXPECT_TRUE(e.error.empty()) << e.error;
		e.fx->setTexture("Tex", 105);
		e.fx->setVector("Ambient", CVector{0.5f, 0.25f, 1.0f});
		e.fx->setVector("LIGHTPOS", CVector{0.0f, 0.0f, -1.0f});
		e.fx->setVector("MULTI", CVector{0.5f, 0.0f, 0.0f});
		e.fx->setTexture("Shd", shadowing == 1 ? 107 : 106);
		e.fx->setMatrix("REF", MapProjection(0.0f));
		for (int j = 1; j <= 4; j++) {
			const std::string n = std::to_string(j);
			e.fx->setTexture(("Shd" + n).c_str(), shadowing == j ? 107 : 106);
			e.fx->setMatrix(("REF" + n).c_str(), MapProjection(0.0f));
		}
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
		quad.Release();
		return px;
	};
	const std::vector<unsigned char> plain = draw(script_ambient, 0);
	ASSERT_FALSE(plain.empty());
	for (int c = 0; c < 3; c++) EXPECT_NEAR(At(plain, 32, 32)[c], tex[c] * ambient[c], 2.0) << c;
	const struct {
		const char* text;
		int shadowing; // the map that shadows: 0 none
	} rows[] = {{script_ambient_sm1, 0}, {script_ambient_sm1, 1}, {script_ambient_sm4, 0}, {script_ambient_sm4, 3}};
	for (const auto& row : rows) {
		SCOPED_TRACE(std::string(row.text == script_ambient_sm1 ? "one map" : "four maps") + ", shadowing " +
		             std::to_string(row.shadowing));
		const std::vector<unsigned char> px = draw(row.text, row.shadowing);
		ASSERT_FALSE(px.empty());
		const double keep = row.shadowing ? 0.5 : 1.0;
		for (int c = 0; c < 3; c++) EXPECT_NEAR(At(px, 32, 32)[c], At(plain, 32, 32)[c] * keep, 2.0) << c;
	}
	for (int slot : {105, 106, 107}) r->FreeTexture(slot);
}

// A morph pass places each vertex between its two keys by "Interpolant": 0 on key A, 1 on key B, a
// half between. Key A lies left of the centre, key B right of it; the light saturates, so the quad
// shows white where it lands.
TEST(SceneEffects, MorphInterpolantPutsTheVerticesOnEitherKey) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_morph);
	ASSERT_TRUE(e.error.empty()) << e.error;
	CObject3D mesh;
	mesh.Init(4, 2);
	const float xs[4] = {-0.25f, 0.25f, 0.25f, -0.25f}, ys[4] = {-0.25f, -0.25f, 0.25f, 0.25f};
	mesh.nKeys = 2;
	for (int k = 0; k < 2; k++) {
		mesh.Keys[k] = new CShortVertex[4]();
		const float shift = k == 0 ? -0.5f : 0.5f;
		for (int i = 0; i < 4; i++) {
			mesh.Keys[k][i].InitStok(xs[i] + shift, ys[i], 0.0f);
			mesh.Keys[k][i].InitNorm(0.0f, 0.0f, 1.0f);
		}
	}
	for (int i = 0; i < 4; i++) {
		mesh.Vertices[i].Stok.Init(xs[i], ys[i], 0.0f);
		mesh.Vertices[i].Norm.Init(0.0f, 0.0f, 1.0f);
		mesh.Vertices[i].Map = CVector2{0.0f, 0.0f};
	}
	mesh.Faces[0].Init(0, 1, 2);
	mesh.Faces[1].Init(0, 2, 3);
	mesh.SetFaces();
	CVertexBuffer vb;
	vb.API = r;
	ASSERT_TRUE(vb.CreateFrom2(&mesh, 0x1000000 | 0x80000 | 0x8 | 0x4 | 0x1));
	vb.MorphKeyA = 0;
	vb.MorphKeyB = 1;
	e.fx->setVector("Light", CVector{0.0f, 0.0f, 1.0f});
	e.fx->setVector("Color", CVector{1.0f, 1.0f, 1.0f});
	e.fx->setVector("Attenuation", CVector{20.0f, 20.0f, 20.0f});
	e.fx->setVector("Range", CVector{100.0f, 70.0f, 1.0f / 30.0f});
	const struct {
		float t;
		bool left, centre, right; // pixels 16, 32 and 48 of row 32: x -0.48, 0.02, 0.52
	} rows[] = {{0.0f, true, false, false}, {1.0f, false, false, true}, {0.5f, false, true, false}};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.t);
		e.fx->setVector("Interpolant", CVector{row.t, row.t, row.t});
		const std::vector<unsigned char> px = Draw(r, e.fx, &vb, 0.0f);
		ASSERT_FALSE(px.empty());
		EXPECT_EQ(At(px, 16, 32)[0] > 200, row.left) << int(At(px, 16, 32)[0]);
		EXPECT_EQ(At(px, 32, 32)[0] > 200, row.centre) << int(At(px, 32, 32)[0]);
		EXPECT_EQ(At(px, 48, 32)[0] > 200, row.right) << int(At(px, 48, 32)[0]);
	}
	vb.Release();
	mesh.Free();
}

// A shadow volume moves the vertices that face away from "Light" along the light's direction, by their
// texture coordinate x "VAR".x, and leaves the others. The quad's right edge (u 1) faces away from a
// light in front of it and moves out to x 0.745 with VAR.x 0.6; fragments are counted in a box right
// of the quad's own edge (x 0.5), with a scissor.
TEST(SceneEffects, ShadowVolumeMovesTheVerticesFacingAwayAlongTheLight) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_shadow_volum);
	ASSERT_TRUE(e.error.empty()) << e.error;
	auto begin = GLProc<PFNGLBEGINQUERYARBPROC>("glBeginQueryARB");
	auto end = GLProc<PFNGLENDQUERYARBPROC>("glEndQueryARB");
	auto gen = GLProc<PFNGLGENQUERIESARBPROC>("glGenQueriesARB");
	auto result = GLProc<PFNGLGETQUERYOBJECTUIVARBPROC>("glGetQueryObjectuivARB");
	auto remove = GLProc<PFNGLDELETEQUERIESARBPROC>("glDeleteQueriesARB");
	ASSERT_TRUE(begin && end && gen && result && remove);
	e.fx->setMatrix("VIEW", CMatrix());
	e.fx->setMatrix("PROJNEARPLANE", CMatrix());
	const struct {
		float light_z, length;
		bool beyond; // fragments right of x 0.5
	} rows[] = {{1.0f, 0.6f, true}, {1.0f, 0.0f, false}, {-1.0f, 0.6f, false}};
	for (const auto& row : rows) {
		SCOPED_TRACE(std::to_string(row.light_z) + " length " + std::to_string(row.length));
		e.fx->setVector("Light", CVector{0.0f, 0.0f, row.light_z});
		// VAR: length, facing limit, near-plane limit (never reached here)
		e.fx->setVector("VAR", CVector{row.length, 0.0f, 100.0f});
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		unsigned query = 0;
		gen(1, &query);
		glEnable(GL_SCISSOR_TEST);
		glScissor(50, 28, 5, 8); // x 0.56 to 0.72
		begin(GL_SAMPLES_PASSED_ARB, query);
		const std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
		end(GL_SAMPLES_PASSED_ARB);
		glDisable(GL_SCISSOR_TEST);
		unsigned samples = 0;
		result(query, GL_QUERY_RESULT_ARB, &samples);
		remove(1, &query);
		quad.Release();
		ASSERT_FALSE(px.empty());
		if (row.beyond)
			EXPECT_EQ(samples, 40u) << "the whole box is covered";
		else
			EXPECT_EQ(samples, 0u);
	}
}

// The unshadowed spot-texture pass (SPM): the light times the "Spot" texel at (0.5, 0.5) + (xy / w) x
// "Radius".xy, and no light behind the spot (w < 0).
TEST(SceneEffects, SpotTexturePassScalesTheLightByTheSpotTexel) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_bump_wo_spm);
	ASSERT_TRUE(e.error.empty()) << e.error;
	LightTheQuad(r, e.fx);
	const unsigned char spot[16] = {255, 128, 0, 255, 64, 255, 255, 255, 255, 128, 0, 255, 64, 255, 255, 255};
	ASSERT_TRUE(Texture(r, 108, 2, 2, spot));
	e.fx->setTexture("Spot", 108);
	e.fx->setVector("Radius", CVector{0.5f, 0.5f, 0.0f});
	for (float w : {1.0f, -1.0f}) {
		SCOPED_TRACE(w);
		// the spot's projection: the screen's, with w = 1 or w = -1 (behind the spot)
		CMatrix ref;
		ref.m[15] = w;
		e.fx->setMatrix("REF", ref);
		CVertexBuffer quad;
		Quad(&quad, r, false, 0.0f, 1.0f);
		const std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
		quad.Release();
		ASSERT_FALSE(px.empty());
		for (int c = 0; c < 3; c++) {
			// behind the spot (w < 0) no light at all; in front the texel (left x < 0, right x > 0)
			EXPECT_NEAR(At(px, 22, 32)[c], w > 0 ? spot[c] : 0, 2) << c;
			EXPECT_NEAR(At(px, 42, 32)[c], w > 0 ? spot[4 + c] : 0, 2) << c;
		}
	}
	for (int slot : {90, 91, 108}) r->FreeTexture(slot);
}

// Depth of field: each pixel sums its texel and, per ring, the eight texels at the ring's radius in the
// four axial and four diagonal (0.7, 0.7) directions; the rings start at PARAMS.x + PARAMS.y and grow by
// PARAMS.y while PARAMS.z, less PARAMS.w per ring, stays above 0; the sum is weighted PARAMS.w x 0.125.
// A bright 2 x 2 block of a 16 x 16 texture spreads into the rings as a CPU evaluation says.
TEST(SceneEffects, DepthOfFieldSpreadsABrightBlockIntoItsRings) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	OwnEffect e(r, script_dof);
	ASSERT_TRUE(e.error.empty()) << e.error;
	const int W = 16;
	std::vector<unsigned char> texels(size_t(W * W * 4), 0);
	auto bright = [](int x, int y) { return (x == 7 || x == 8) && (y == 7 || y == 8); };
	for (int y = 0; y < W; y++)
		for (int x = 0; x < W; x++)
			if (bright(x, y)) texels[size_t((y * W + x) * 4)] = 255;
	ASSERT_TRUE(Texture(r, 109, W, W, texels.data()));
	e.fx->setTexture("Tex", 109);
	e.fx->setMatrix("PROJ", CMatrix());
	e.fx->setVector("ALPHA", CVector{1.0f, 0.0f, 0.0f});
	const double step = 1.0 / W, weight = 0.5, budget = 1.0; // two rings: radius 1 and 2 texels
	e.fx->setVector4("PARAMS", CVector4{0.0f, float(step), float(budget), float(weight)});
	CVertexBuffer quad;
	Quad(&quad, r, false, 0.0f, 1.0f, 1.0f);
	const std::vector<unsigned char> px = Draw(r, e.fx, &quad, 0.0f);
	quad.Release();
	ASSERT_FALSE(px.empty());
	auto texel = [&](double u, double v) {
		const int x = std::clamp(int(std::floor(u * W)), 0, W - 1), y = std::clamp(int(std::floor(v * W)), 0, W - 1);
		return bright(x, y) ? 1.0 : 0.0;
	};
	const double dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0.7, 0.7}, {-0.7, -0.7}, {0.7, -0.7}, {-0.7, 0.7}};
	int lit = 0;
	for (int y = 8; y < 56; y += 3)
		for (int x = 8; x < 56; x += 3) {
			const double u = (x + 0.5) / 64.0, v = (y + 0.5) / 64.0;
			double sum = texel(u, v);
			double radius = 0.0;
			for (double left = budget; left > 0.0; left -= weight) {
				radius += step;
				for (const auto& d : dirs) sum += texel(u + radius * d[0], v + radius * d[1]);
			}
			const double expected = std::min(1.0, sum * weight * 0.125) * 255.0;
			if (expected > 0.0) lit++;
			EXPECT_NEAR(At(px, x, y)[0], expected, 2.0) << x << "," << y << " sum " << sum;
		}
	EXPECT_GE(lit, 20) << "the block must reach pixels through the rings";
	r->FreeTexture(109);
}
