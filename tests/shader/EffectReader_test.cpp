// Reading an effect up to the technique choice: flag words and targets, the pre-scan, the section
// loop with its headers, passes, vertex format, declarations and render states, and the errors.
#include <gtest/gtest.h>

#include <cstring>

#include "EffectTestUtil.h"

namespace {

// Runs the two front-end steps in their required order: read_effect fills the sections, then
// select_technique picks from them. The choice is skipped after a failed read, so the results of
// both steps stay open to the tests.
struct Reading {
	std::unique_ptr<CVertexProgram> program = NewProgram();
	std::unique_ptr<EffectSections> sections = std::make_unique<EffectSections>();
	bool ok = false;
	// Stays -1 both when the read failed and when no technique was allowed; check ok first to tell
	// the two apart.
	int technique = -1;
	Reading(const char* text, unsigned int flags, bool choose = true) {
		ok = program->read_effect(text, flags, sections.get());
		if (ok && choose) technique = program->select_technique(sections.get(), flags);
	}
	// The order is section, technique, pass, whereas mask() takes technique and then pass.
	const char* section(int s, int t, int p) const { return sections->sectionTexts[s][t][p]; }
};

const char* const SIMPLE = "[TECHNIQUE]\nSHADERS\n[PASS0]\n[POSITION]\np = iPos;\n[SHADER]\nOut = Diffuse;\n[END]\n";

// A flag word and technique line with the target state they must lead to. In the rows below, api
// is 1 for the OpenGL family, 2 for the emulated machine and 0 for the rest, Metal included, which
// is told apart by its own field.
struct TargetCase {
	unsigned int flags;
	const char* technique;
	int api, metal, model2, model3, shaderModel4;
	// Follows model3 in the rows below: "r31" where it is 1, "r11" where it is 0.
	const char* rif;
};

TEST(EffectReader, FlagWordsGiveTheTargets) {
	const TargetCase cases[] = {
	    {0x43801, "SHADERS", 1, 0, 1, 1, 0, "r31"},                     // GLSL
	    {0x43801, "DOT3", 1, 0, 1, 1, 0, "r31"},                        // every technique counts as model 3
	    {0x2 | 0x42000, "SHADERS MODEL3", 0, 0, 1, 1, 0, "r31"},        // HLSL 3
	    {0x2 | 0x80000 | 0x42000, "SHADERS", 0, 0, 1, 1, 1, "r31"},     // HLSL 4
	    {0x1000000 | 0x42000, "SHADERS", 0, 1, 1, 1, 1, "r31"},         // Metal
	    {0x2 | 0x2000, "SHADERS", 0, 0, 0, 0, 0, "r11"},                // Direct3D assembly
	    {0x2 | 0x42000, "SHADERS MODEL2X", 0, 0, 1, 0, 0, "r11"},       // Direct3D assembly, model-2 forms
	    {0x4000 | 0x2 | 0x1 | 0x2000, "SHADERS", 2, 0, 0, 0, 0, "r11"}, // emulated wins
	};
	for (const TargetCase& c : cases) {
		std::string text = std::string("[TECHNIQUE]\n") + c.technique + "\n[POSITION]\np=iPos;\n";
		Reading r(text.c_str(), c.flags);
		ASSERT_TRUE(r.ok) << std::hex << c.flags;
		// Without a chosen technique the target fields would say little, so the test stops here
		// and prints the recorded error.
		ASSERT_EQ(r.technique, 0) << std::hex << c.flags << " " << r.program->errorStatement;
		CVertexProgram& vp = *r.program;
		EXPECT_EQ(vp.api, c.api) << std::hex << c.flags;
		EXPECT_EQ(vp.metal, c.metal) << std::hex << c.flags;
		EXPECT_EQ(vp.model2, c.model2) << std::hex << c.flags;
		EXPECT_EQ(vp.model3, c.model3) << std::hex << c.flags;
		EXPECT_EQ(vp.shaderModel4, c.shaderModel4) << std::hex << c.flags;
		// RIF belongs to no program object but is shared state, so it has to be compared before
		// another Reading changes it.
		EXPECT_STREQ(RIF, c.rif) << std::hex << c.flags;
		// the OpenGL family's technique word is 0x18 whatever its keywords, without the pixel program bit
		EXPECT_EQ(vp.pixelProgram, c.api == 1 ? 0 : 1) << std::hex << c.flags;
		EXPECT_STREQ(vp.discardText, c.metal ? "discard_fragment()" : "discard");
	}
	Reading glsl(SIMPLE, 0x43801);
	// These two are shared as well and are checked before the Metal reading below is made.
	EXPECT_STREQ(RIFTMP, "r30");
	EXPECT_STREQ(RIFTMP2, "r29");
	EXPECT_EQ(glsl.sections->headerBits, 0u);
	Reading metal(SIMPLE, 0x1000000 | 0x42000);
	// Metal sets a bit here that the GLSL reading leaves clear.
	EXPECT_EQ(metal.sections->headerBits, 0x10000u);
}

TEST(EffectReader, FlagWordWithoutFamilyIsRefused) {
	// 0x42000 holds technique permissions (0x40000 and 0x2000) but no bit that names a target, so
	// the read itself must fail, before any technique is looked at.
	Reading r(SIMPLE, 0x42000);
	EXPECT_FALSE(r.ok);
	EXPECT_TRUE(r.program->syntaxError);
}

TEST(EffectReader, TechniqueGates) {
	// Two techniques behind different permission bits: MULTITEXTURE needs 0x800 and DOT3 needs
	// 0x1000. The lower-case "dot3" also shows that keywords are matched without regard to case.
	const char* two = "[TECHNIQUE]\nMULTITEXTURE\n[POSITION]\na=b;\n[TECHNIQUE]\ndot3\n[POSITION]\nc=d;\n";
	// Only 0x1000 is given, so technique 0 is passed over and technique 1 chosen.
	Reading without(two, 0x2 | 0x1000);
	EXPECT_EQ(without.technique, 1);
	EXPECT_EQ(without.program->techniqueIndex, 1);
	// Words and section texts are kept for both techniques, the refused one too, because all of
	// the text is cut before the choice is made.
	EXPECT_EQ(without.sections->techniqueWords[0], TECH_MULTITEXTURE);
	EXPECT_EQ(without.sections->techniqueWords[1], TECH_DOT3);
	EXPECT_STREQ(without.section(SECTION_POSITION, 0, 0), "a=b\n");
	EXPECT_STREQ(without.section(SECTION_POSITION, 1, 0), "c=d\n");
	// 0x1800 allows both, and the first in text order wins.
	Reading with(two, 0x2 | 0x1800);
	EXPECT_EQ(with.technique, 0);

	// MODEL2X first keeps the word at 8, while the pre-scan still turns model 3 on.
	Reading mixed("[TECHNIQUE]\nMODEL2X MODEL3\n[POSITION]\na=b;\n", 0x2 | 0x40000);
	EXPECT_EQ(mixed.sections->techniqueWords[0], TECH_MODEL2X);
	EXPECT_EQ(mixed.program->model3, 1);
	EXPECT_EQ(mixed.program->model2, 1);

	// Nothing allowed, or nothing at all: an error instead of an empty success.
	Reading none("[TECHNIQUE]\nSHADERS\n", 0x2);
	// The read succeeds, since the text is well formed; it is the choice that fails. Callers must
	// therefore check both steps.
	EXPECT_TRUE(none.ok);
	EXPECT_EQ(none.technique, -1);
	EXPECT_TRUE(none.program->syntaxError);
	Reading empty("[POSITION]\na=b;\n", 0x43801);
	EXPECT_EQ(empty.technique, -1);
	EXPECT_TRUE(empty.program->syntaxError);
}

TEST(EffectReader, DepthAndModelThreeFromThePreScan) {
	// Technique 0 is chosen, yet the depth and model-3 settings come from the keywords of
	// technique 1. The pre-scan looks at the whole text, so one technique's keywords affect the
	// others.
	Reading r("[TECHNIQUE]\nSHADERS\n[TECHNIQUE]\nMODEL3NOFLOW depth\n", 0x2 | 0x42000);
	EXPECT_EQ(r.technique, 0);
	EXPECT_EQ(r.program->depthOutput, 1);
	EXPECT_EQ(r.program->model3, 1);
	EXPECT_STREQ(RIF, "r31");
}

TEST(EffectReader, PassesAndSectionPlaces) {
	Reading r("[position]\na=b;\n[TECHNIQUE]\n[PASS2]\n[DIFFUSE]\nd=e;\n[mapping5]\nt=u;\n[Pass1]\n[SHADER]\nOut=c;\n",
	          0x43801);
	ASSERT_TRUE(r.ok);
	// The count is the highest pass number plus one: [PASS2] gives 3, and the later [Pass1] does
	// not lower it.
	EXPECT_EQ(r.sections->passCounts[0], 3);
	// a section before any technique belongs to technique 0
	EXPECT_STREQ(r.section(SECTION_POSITION, 0, 0), "a=b\n");
	EXPECT_STREQ(r.section(SECTION_DIFFUSE, 0, 2), "d=e\n");
	EXPECT_STREQ(r.section(SECTION_SHADER, 0, 1), "Out=c\n");
	// The mask has a bit for some sections only. Pass 1 holds a SHADER text and its mask is still
	// 0, so a zero mask doesn't mean an empty pass. Pass 2 combines the bits of its two sections.
	EXPECT_EQ(r.sections->mask(0, 0), 0x4);
	EXPECT_EQ(r.sections->mask(0, 1), 0);
	EXPECT_EQ(r.sections->mask(0, 2), 0x10 | 0x100000);
	// the pass number carries over into a new technique
	Reading carry("[TECHNIQUE]\n[PASS1]\n[TECHNIQUE]\n[POSITION]\na=b;\n", 0x43801);
	// [PASS1] was given under technique 0, but technique 1 starts in the same pass, so its count
	// is 1 + 1 = 2.
	EXPECT_EQ(carry.sections->passCounts[1], 2);
	EXPECT_STREQ(carry.section(SECTION_POSITION, 1, 1), "a=b\n");
	// a repeated section replaces the earlier text
	Reading repeat("[TECHNIQUE]\n[POSITION]\na=b;\n[POSITION]\nc=d;\n", 0x43801);
	EXPECT_STREQ(repeat.section(SECTION_POSITION, 0, 0), "c=d\n");
}

TEST(EffectReader, HeaderErrors) {
	Reading unknown("[TECHNIQUE]\n[pas4]\n", 0x43801);
	EXPECT_FALSE(unknown.ok);
	EXPECT_TRUE(unknown.program->syntaxError);
	// Headers are put in upper case before they are compared, so the error shows "[PAS4]" for
	// "[pas4]".
	EXPECT_STREQ(unknown.program->errorStatement, "[PAS4]");
	// a header behind a comment is not read
	Reading commented("[TECHNIQUE]\n// [BOGUS]\n# [BOGUS]\n[END]\n", 0x43801);
	EXPECT_TRUE(commented.ok);
	std::string five;
	// Four techniques are the limit; the fifth header must fail the read and not index past the
	// per-technique tables.
	for (int k = 0; k < 5; k++) five += "[TECHNIQUE]\n";
	Reading fifth(five.c_str(), 0x43801);
	EXPECT_FALSE(fifth.ok);
	Reading call("[TECHNIQUE]\n[POSITION]\nGetPosition;\n", 0x43801);
	EXPECT_FALSE(call.ok);
	// Here the error text is a fixed message, not the offending text as it is for a header.
	EXPECT_STREQ(call.program->errorStatement, "Illegal call of function.");
	// a token too long to read would silently end the reading
	std::string text = "[TECHNIQUE]\n" + std::string(300, 'K') + "\n[BOGUS]\n";
	Reading overlong(text.c_str(), 0x43801);
	EXPECT_FALSE(overlong.ok);
	EXPECT_TRUE(overlong.program->syntaxError);
}

TEST(EffectReader, SectionCutterErrorsStopTheReading) {
	Reading braces("[TECHNIQUE]\n[FUNCTIONS]\nfloat f(vec4 p)\n{\n p.x;\n}\n[END]\n", 0x43801);
	EXPECT_FALSE(braces.ok);
	// Brace errors and condition errors have flags of their own, so a caller can report them apart
	// from plain syntax errors.
	EXPECT_TRUE(braces.program->bracesError);
	EXPECT_STREQ(braces.program->errorStatement, "f(vec4p)");
	// "if(a)" has no comparison and is refused even with model 3 on.
	Reading condition("[TECHNIQUE]\n[POSITION]\nif(a){b=c;}\n[END]\n", 0x43801);
	EXPECT_FALSE(condition.ok);
	EXPECT_TRUE(condition.program->conditionError);
	// The comparison is complete this time, but the flag word gives a target without model 3,
	// where an if block is not accepted.
	Reading assembly("[TECHNIQUE]\n[POSITION]\nif(a==b){c=d;}\n[END]\n", 0x2);
	EXPECT_FALSE(assembly.ok);
	EXPECT_TRUE(assembly.program->conditionError);
	// A macro section may stand before any technique. It is parsed during the read itself, so its
	// record can be checked at once, with the body stored without braces.
	Reading macros("[MACROS]\nsq(x)\n{\n x=x*x;\n}\n[TECHNIQUE]\n", 0x43801);
	EXPECT_TRUE(macros.ok);
	ASSERT_EQ(macros.program->macroList.nb, 1);
	EXPECT_STREQ(macros.program->macroList.GetFirst()->body, "x=x*x\n");
}

TEST(EffectReader, VertexFormat) {
	Reading lower("[VERTEXFORMAT]\nxyz normal tex0\n[TECHNIQUE]\n", 0x43801);
	// The position bit alone is 0x4, so normal and tex0 together add 0x48.
	EXPECT_EQ(lower.program->vertexFormat, 0x4C);
	Reading skin("[VERTEXFORMAT] XYZ BLEND MORPH XYZ OTHER", 0x43801);
	// Bits are combined with OR, so the repeated XYZ changes nothing, and the unknown word OTHER
	// is passed over without an error.
	EXPECT_EQ(skin.program->vertexFormat, 0x4 | 0x8000 | 0x20000);
	EXPECT_EQ(skin.program->blendInput, 1);
	EXPECT_EQ(skin.program->morphInput, 1);
	Reading defaults("[DEFINES]\n[TECHNIQUE]\n", 0x43801);
	// With no format section the default is 0x4C, the same as position, normal and tex0.
	EXPECT_EQ(defaults.program->vertexFormat, 0x4C);
	Reading kept("[VERTEXFORMAT]\nXYZ\n[DEFINES]\n", 0x43801);
	// The default must not overwrite a format already given, even though [DEFINES] comes after it.
	EXPECT_EQ(kept.program->vertexFormat, 0x4);
}

TEST(EffectReader, RenderStatesPerTechniqueAndPass) {
	// The passes are written in reverse order to show that states go to the pass named by the
	// header, not to the next free one. Base is declared first because a texture state may only
	// name a declared texture.
	const char* text = "[DEFINES]\nTEXTURE Base;\n[TECHNIQUE]\n[PASS1]\n[RENDER_STATE]\nBLEND TRUE\nTEXTURE[0] Base\n"
	                   "[PASS0]\n[POSITION]\np=q;\n";
	Reading r(text, 0x43801);
	ASSERT_TRUE(r.ok) << r.program->errorStatement;
	const vpRenderState& p1 = r.program->rs_blocks[0][1];
	// "BLEND TRUE" also fills in the source and destination factors, so one line sets three
	// fields.
	EXPECT_EQ(p1.AlphaBlendEnable, 508);
	EXPECT_EQ(p1.SrcBlend, 519);
	EXPECT_EQ(p1.DestBlend, 520);
	EXPECT_STREQ(p1.Texture[0], "Base");
	const vpRenderState& p0 = r.program->rs_blocks[0][0];
	// Pass 0 must keep the undefined marker: states set for pass 1 may not leak into it, and "not
	// set" has to differ from "set to false".
	EXPECT_EQ(p0.AlphaBlendEnable, RS_UNDEFINED);
	EXPECT_EQ(p0.AlphaTestEnable, RS_UNDEFINED);
	EXPECT_EQ(p0.Texture[0], nullptr);

	Reading undeclared("[TECHNIQUE]\n[RENDER_STATE]\nTEXTURE[0] Base\n", 0x43801);
	EXPECT_FALSE(undeclared.ok);
	EXPECT_TRUE(undeclared.program->renderStateError);
	// The error text for a render state has a field of its own, apart from errorStatement.
	EXPECT_STREQ(undeclared.program->renderStateErrorText, "Base");
}

TEST(EffectReader, Declarations) {
	// Vertex constants share one register count, so each declaration moves the ones after it. A
	// matrix takes four registers, a plain vector, DWORD or CONST one, and an array one per
	// element.
	Reading r("[DEFINES]\nMATRIX World;\nVECTOR light;\nDWORD n;\nCONST half = 0.5, -2;\nPSVECTOR tint;\n"
	          "PSCONST k = 1,2,3,4;\nVECTOR arr[3];\nTEXTURE Base;\nTEXTUREVS Height;\n[TECHNIQUE]\n",
	          0x43801);
	ASSERT_TRUE(r.ok) << r.program->errorStatement;
	CVertexProgram& vp = *r.program;
	EXPECT_STREQ(vp.vertexConstantNames[0], "World");
	EXPECT_EQ(vp.vertexConstantKinds[0], 1);
	// The matrix occupies registers 0 to 3, which puts the next constant at 4.
	EXPECT_STREQ(vp.vertexConstantNames[4], "light");
	EXPECT_STREQ(vp.vertexConstantNames[5], "n");
	EXPECT_EQ(vp.vertexConstantKinds[5], 3);
	EXPECT_STREQ(vp.vertexConstantNames[6], "half");
	// Components that are not given become 0, and the text always has four values with eight
	// decimals.
	EXPECT_STREQ(vp.vertexConstantValues[6], "0.50000000,-2.00000000,0.00000000,0.00000000");
	// The same values are kept as numbers beside the text, and the two must agree.
	EXPECT_EQ(vp.vertexConstantFloats[6][1], -2.0f);
	// under the OpenGL family an array is one constant of n elements
	EXPECT_STREQ(vp.vertexConstantNames[7], "arr");
	// The kind packs two numbers: the base kind 2 in the low 16 bits and the element count 3 above
	// them, 196610 in all. Code that compares kinds has to separate them first.
	EXPECT_EQ(vp.vertexConstantKinds[7], 2 + 3 * 65536);
	// 4 for the matrix, 1 each for light, n and half, and 3 for the array make 10. The pixel
	// constants and textures have their own tables and add nothing.
	EXPECT_EQ(vp.vertexRegisterCount, 10);
	EXPECT_STREQ(vp.psvectorNames[0], "tint");
	EXPECT_STREQ(vp.psConstantNames[0], "k");
	EXPECT_STREQ(vp.psConstantValues[0], "1.00000000,2.00000000,3.00000000,4.00000000");
	EXPECT_STREQ(vp.textureNames[0], "Base");
	EXPECT_STREQ(vp.vertexTextureNames[0], "Height");

	// Direct3D assembly: arrays are spread over numbered names, and values carry the "f" suffix.
	Reading d3d("[DEFINES]\nVECTOR arr[4];\nCONST c = 1;\n[TECHNIQUE]\n", 0x2);
	ASSERT_TRUE(d3d.ok);
	// The four elements fill registers 0 to 3 one name at a time, so the constant declared after
	// them lands at 4.
	for (int k = 0; k < 4; k++) EXPECT_EQ(std::string(d3d.program->vertexConstantNames[k]), "arr" + std::to_string(k));
	EXPECT_STREQ(d3d.program->vertexConstantValues[4], "1.00000000f,0.00000000f,0.00000000f,0.00000000f");
}

TEST(EffectReader, DeclarationErrors) {
	const char* bad[] = {
	    "[DEFINES]\nCONST e = 1e5;\n", // only digits, comma, minus and point
	    "[DEFINES]\nCONST a-b = 1;\n", // names of letters, digits and _
	    "[DEFINES]\nFLOAT x;\n",       // unknown keyword
	    "[DEFINES]\nVECTOR v[3;\n",    // no closing bracket
	    "[DEFINES]\nVECTOR v[0];\n",
	    "[DEFINES]\nVECTOR v\n[TECHNIQUE]\n", // no ";" before the text ends
	};
	// Each text must fail the read and also raise the flag, since a failed read without an error
	// would leave nothing to report.
	for (const char* text : bad) {
		Reading r(text, 0x43801);
		EXPECT_FALSE(r.ok) << text;
		EXPECT_TRUE(r.program->syntaxError) << text;
	}
	Reading keyword("[DEFINES]\nFLOAT x;\n", 0x43801);
	EXPECT_STREQ(keyword.program->errorStatement, "FLOAT");
	std::string many = "[DEFINES]\n";
	// Seventeen declarations must fail the read as a whole; keeping just those that fit would
	// leave later texture states naming nothing.
	for (int k = 0; k < 17; k++) many += "TEXTURE t" + std::to_string(k) + ";\n";
	Reading textures(many.c_str(), 0x43801);
	EXPECT_FALSE(textures.ok);
}

} // namespace

namespace {

TEST(EffectReader, HostileTexts) {
	// 300-character tokens in every kind of section
	const char* places[] = {"[TECHNIQUE]\n%s\n",         "[VERTEXFORMAT]\n%s\n",           "[DEFINES]\n%s x;\n",
	                        "[RENDER_STATE]\n%s TRUE\n", "[TECHNIQUE]\n[POSITION]\n%s;\n", "[FUNCTIONS]\n%s\n"};
	std::string token(300, 'Z');
	for (const char* place : places) {
		std::string text = place;
		// The "%s" is only a marker replaced by hand; the text never goes through a format
		// function.
		text.replace(text.find("%s"), 2, token);
		Reading r(text.c_str(), 0x43801);
		// An over-long token may stop the read or the choice, but it must never end in a chosen
		// technique with no error.
		EXPECT_FALSE(r.ok && r.technique >= 0 && !r.program->syntaxError) << place;
		EXPECT_TRUE(r.program->syntaxError || r.program->renderStateError) << place;
	}
	// a 200 KB effect: read whole, its last section included
	std::string big = "[TECHNIQUE]\n[POSITION]\n";
	while (big.size() < 200000) big += "p = p + q; // padding\n";
	big += "[SHADER]\nOut = p;\n";
	Reading large(big.c_str(), 0x43801);
	ASSERT_TRUE(large.ok);
	// Reaching this text proves that the long POSITION section before it was consumed up to its
	// end.
	EXPECT_STREQ(large.section(SECTION_SHADER, 0, 0), "Out=p\n");
	// 65 functions: the 65th has no slot and fails the translation
	std::string many = "[TECHNIQUE]\n[FUNCTIONS]\n";
	for (int k = 0; k < 65; k++) many += "float f" + std::to_string(k) + "(float x)\n{\n x;\n};\n";
	Reading functions(many.c_str(), 0x43801);
	ASSERT_TRUE(functions.ok);
	// Reading only cuts the function section. The records are made by this separate call, which is
	// why ok is still true above and the limit shows up only afterwards.
	functions.program->parse_script_vs_functions(functions.section(SECTION_FUNCTIONS, 0, 0));
	EXPECT_EQ(functions.program->vertexFunctionCount, 64);
	EXPECT_TRUE(functions.program->syntaxError);
	EXPECT_STREQ(functions.program->vertexFunctions[63].name, "f63");
}

} // namespace
