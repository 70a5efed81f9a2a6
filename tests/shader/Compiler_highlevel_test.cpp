// Tests of the HLSL pass writers: the vertex and pixel programs of a pass around their compiled
// statements, the skinning decode, the alpha test, output structures, and whole effects checked by
// glslang's HLSL front end.
#include <gtest/gtest.h>

#include <cstdio>

#include "CompilerTestUtil.h"
#include "GlTestContext.h"
#include "shader/EffectReader.h"
#include "shader/RenderState.h"

namespace {

EffectPass PassOf(int pass, int mask) {
	EffectPass p;
	p.pass = pass;
	p.sectionMask = mask;
	p.techniqueWord = 8;
	return p;
}

void Dump(const char* what, const std::vector<std::string>& lines) {
	printf("---- %s\n", what);
	for (const std::string& l : lines) printf("[%s]\n", l.c_str());
}

} // namespace

TEST(HighLevelPass, Explore) {
	RS_Reset(&RS);
	auto vp = ProgramFor(Target::Hlsl4);
	EffectPass p = PassOf(0, 0x4 | 0x10 | 0x40);
	p.texts[SECTION_POSITION] = "oPos=iPos*2.0+iPos*3.0;";
	p.texts[SECTION_DIFFUSE] = "oD0=iPos;";
	p.texts[SECTION_MAPPING0] = "oT0=iPos;";
	p.texts[SECTION_SHADER] = "Out=Diffuse*Diffuse+Diffuse;";
	compile_pass_high_level(vp.get(), p);
	Dump("vs", Lines(vp->passVertexText[0]));
	Dump("ps", Lines(vp->passPixelText[0]));
	printf("err %s\n", vp->errorStatement);
}
