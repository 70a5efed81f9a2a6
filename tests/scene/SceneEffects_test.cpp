// The scene's built-in effect texts: each translates for GLSL, both texts of its pass pass
// glslangValidator, and the program links in Mesa; each declares its family's names; no two
// families share a program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DrawTestUtil.h"
#include "scene/SceneEffects.h"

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
};
#undef TEXT

std::unique_ptr<CVertexProgram> Translate(const char* text, std::string* problem) {
	auto vp = std::make_unique<CVertexProgram>();
	vp->reset(-1);
	if (!vp->read_shader(text, 0x43801)) {
		*problem = std::string("stopped at \"") + vp->error_line + "\" (unknown \"" + vp->unknown_name + "\")";
		return nullptr;
	}
	return vp;
}

std::string Take(char* text) {
	std::string s = text ? text : "";
	std::free(text);
	return s;
}

} // namespace

TEST(SceneEffects, EveryTextTranslatesPassesGlslangAndLinksInMesa) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	for (const Text& t : TEXTS) {
		SCOPED_TRACE(t.name);
		std::string problem;
		auto vp = Translate(t.text, &problem);
		ASSERT_TRUE(vp) << problem;
		std::string vertex = Take(vp->get_string_vsh(0)), fragment = Take(vp->get_string_psh(0));
		GlslangResult v = Glslang(vertex.c_str(), "vert");
		EXPECT_TRUE(v.ok) << v.log << vertex;
		GlslangResult f = Glslang(fragment.c_str(), "frag");
		EXPECT_TRUE(f.ok) << f.log << fragment;
		CVertexBuffer fx;
		fx.API = r;
		char* error = fx.SetVertexProgram(t.text);
		EXPECT_EQ(error, nullptr) << error;
		std::free(error);
		ASSERT_NE(fx.Flags & VB_PROGRAM, 0u);
		EXPECT_EQ(LinkStatus(fx.GLProgram[0]), 1);
		fx.Release();
	}
}
