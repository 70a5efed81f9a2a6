// The built-in effect table and texts: every text compiles and links in Mesa through the translator and
// passes glslangValidator; the table's shape and the compile-at-start records after video start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "DrawTestUtil.h"
#include "render/GLDispatch.h"

namespace {

// Translates a text afresh; on failure the message names the statement the translator stopped on.
::testing::AssertionResult Translates(const char* text) {
	auto vp = std::make_unique<CVertexProgram>();
	vp->reset(-1);
	if (vp->read_shader(text, 0x43801)) return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "does not translate: stopped at \"" << vp->error_line << "\" (unknown \""
	                                     << vp->unknown_name << "\")";
}

} // namespace

TEST(BuiltinEffects, TableShape) {
	int atStart = 0;
	for (int i = 0; i < BUILTIN_COUNT; i++) {
		ASSERT_NE(BUILTIN[i].Effect, nullptr) << i;
		ASSERT_NE(BUILTIN[i].Source, nullptr) << i;
		EXPECT_EQ(BUILTIN[i].CompileAtStart, i < 14 ? 1 : 0) << i;
		atStart += BUILTIN[i].CompileAtStart;
		for (int j = 0; j < i; j++) EXPECT_NE(BUILTIN[i].Effect, BUILTIN[j].Effect) << i << " " << j;
	}
	EXPECT_EQ(atStart, 14);
	EXPECT_EQ(BUILTIN[BUILTIN_COUNT].Effect, nullptr);
	EXPECT_EQ(BUILTIN[BUILTIN_COUNT].Source, nullptr);
	EXPECT_EQ(BUILTIN[0].Effect, &effect_hll_diffuse);
	EXPECT_STREQ(BUILTIN[18].Name, "MULTI10");
	EXPECT_EQ(BUILTIN[42].Effect, &effect_hll_bump_mapping_displacement_s);
	EXPECT_STREQ(shader_hll_quad_snd, shader_hll_quad);
	// one technique with one pass, in the section order every text keeps
	for (int i = 0; i < BUILTIN_COUNT; i++) {
		const std::string t = BUILTIN[i].Source;
		SCOPED_TRACE(BUILTIN[i].Name);
		const size_t vf = t.find("[VERTEXFORMAT]"), df = t.find("[DEFINES]"), te = t.find("[TECHNIQUE]"),
		             p0 = t.find("[PASS0]"), end = t.find("[END]");
		EXPECT_TRUE(vf == 0 && vf < df && df < te && te < p0 && p0 < end) << t;
		EXPECT_EQ(t.find("[PASS1]"), std::string::npos);
	}
}

TEST(BuiltinEffects, EveryTextLinksInMesaAndPassesGlslang) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	int linked = 0;
	for (int i = 0; i < BUILTIN_COUNT; i++) {
		SCOPED_TRACE(BUILTIN[i].Name);
		EXPECT_TRUE(Translates(BUILTIN[i].Source));
		CVertexBuffer fx;
		fx.API = r;
		char* error = fx.SetVertexProgram(BUILTIN[i].Source);
		EXPECT_EQ(error, nullptr) << error;
		std::free(error);
		if (!(fx.Flags & VB_PROGRAM)) continue;
		EXPECT_EQ(LinkStatus(fx.GLProgram[0]), 1);
		const GlslangResult v = Glslang(fx.VertexText[0], "vert");
		EXPECT_TRUE(v.ok) << v.log << fx.VertexText[0];
		if (fx.FragmentText[0]) {
			const GlslangResult f = Glslang(fx.FragmentText[0], "frag");
			EXPECT_TRUE(f.ok) << f.log << fx.FragmentText[0];
		}
		linked += LinkStatus(fx.GLProgram[0]) == 1;
		fx.Release();
	}
	EXPECT_EQ(linked, BUILTIN_COUNT);
}

TEST(BuiltinEffects, VideoStartCompilesTheStartRecords) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	for (int i = 0; i < BUILTIN_COUNT; i++) {
		SCOPED_TRACE(BUILTIN[i].Name);
		EXPECT_GT(BUILTIN[i].Effect->nVertices, 0); // every holder has its cube
		if (!BUILTIN[i].CompileAtStart) continue;
		EXPECT_NE(BUILTIN[i].Effect->Flags & VB_PROGRAM, 0u);
	}
	// compile on demand leaves a compiled effect alone
	GLDispatchResetCounts();
	for (int i = 0; i < 14; i++) SetBUILTINVertexBuffer(BUILTIN[i].Effect);
	EXPECT_EQ(GLCallCount[GLF_CreateProgramObjectARB], 0u);
}
