/*
 * Translates one small effect and prints the result, the error flags and both generated shader
 * texts to be read by eye. It asserts nothing, so the printed output is the only thing to judge.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "CompilerTestUtil.h"
TEST(Smoke, Print) {
	auto vp = NewProgram();
	const char* fx = "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nVECTOR k;\n[TECHNIQUE]\nSHADERS\n[POSITION]\np = iPos*4WorldViewProj;\noPos = p;\n[DIFFUSE]\noDiffuse = iDiffuse*k + k;\n[MAPPING0]\noTexture0.xy = iTexture0.xy;\n[SHADER]\nOut = Diffuse;\n[END]\n";
	bool ok = vp->read_shader(fx, 0x43801);
	printf("ok=%d err=%s unk=%s flags %d %d %d %d\n", ok, vp->errorStatement, vp->unknownName, vp->syntaxError, vp->modifierError, vp->undefinedName, vp->parameterError);
	printf("%s\n----\n%s\n", Take(vp->get_string_vsh(0)).c_str(), Take(vp->get_string_psh(0)).c_str());
}
