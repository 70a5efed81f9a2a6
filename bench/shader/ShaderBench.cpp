// Translation time of a set of effects (effect text to GLSL vertex and fragment texts) against the
// time Mesa takes to compile and link the texts the translation wrote, on the same effects.
// Needs a display (run under xvfb-run); without one the Mesa side reports an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "shader/VertexProgram.h"

namespace {

const char* const EFFECTS[] = {
    "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nVECTOR Light;\n[TECHNIQUE]\nSHADERS\n"
    "[POSITION]\np = iPos*4WorldViewProj;\nn = iNorm*3WorldViewProj;\noPos = p;\n[DIFFUSE]\nd = n|Light;\n"
    "oDiffuse = iDiffuse*d;\n[MAPPING0]\noTexture0.xy = iTexture0.xy;\n[SHADER]\nt = Diffuse*Tex0;\n"
    "Out = t-(t|Diffuse)^t;\n[END]\n",
    "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nTEXTURE Base;\n[TECHNIQUE]\nSHADERS\n[POSITION]\noPos = iPos;\n"
    "[DIFFUSE]\noDiffuse = iDiffuse;\n[MAPPING0]\noTexture0.xy = iTexture0.xy;\n[RENDER_STATE]\nTEXTURE[0] Base\n"
    "COLOROP[0] MODULATE\nCOLORARG1[0] TEXTURE\nCOLORARG2[0] DIFFUSE\nALPHATEST TRUE\nALPHAFUNC GREATER\n[END]\n",
    "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nVECTOR a;\nVECTOR b;\nMATRIX M;\n[TECHNIQUE]\nSHADERS\n[POSITION]\nx = a;\n"
    "rep(4);\nx = x*4M+a-b*x;\nendrep;\noPos = x;\n[SHADER]\nOut = Diffuse*Diffuse+Diffuse;\n[END]\n",
};

struct Texts {
	std::string vertex, fragment;
};

Texts Translate(const char* effect) {
	CVertexProgram* vp = new CVertexProgram;
	vp->reset(-1);
	Texts t;
	if (vp->read_shader(effect, 0x43801)) {
		char* v = vp->get_string_vsh(0);
		char* f = vp->get_string_psh(0);
		t.vertex = v ? v : "";
		t.fragment = f ? f : "";
		free(v);
		free(f);
	}
	delete vp;
	return t;
}

void BM_TranslateEffects(benchmark::State& state) {
	for (auto _ : state)
		for (const char* effect : EFFECTS) benchmark::DoNotOptimize(Translate(effect));
}
BENCHMARK(BM_TranslateEffects)->Unit(benchmark::kMicrosecond);

void BM_MesaCompileAndLink(benchmark::State& state) {
	std::vector<Texts> texts;
	for (const char* effect : EFFECTS) texts.push_back(Translate(effect));
	for (const Texts& t : texts)
		if (t.vertex.empty()) {
			state.SkipWithError("an effect did not translate");
			return;
		}
	// Mesa would otherwise hand back the same texts from its shader cache after the first round.
	setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
	if (!GlTestContextAvailable()) {
		state.SkipWithError("no display");
		return;
	}
	for (auto _ : state)
		for (const Texts& t : texts) {
			GlCompileResult r = GlCompileAndLink(t.vertex.c_str(), t.fragment.c_str());
			if (!r.ok) {
				state.SkipWithError(r.log.c_str());
				return;
			}
		}
}
BENCHMARK(BM_MesaCompileAndLink)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {
// The share of the translation that is making and clearing the program object.
void BM_ProgramObjectOnly(benchmark::State& state) {
	for (auto _ : state) {
		CVertexProgram* vp = new CVertexProgram;
		vp->reset(-1);
		benchmark::DoNotOptimize(vp);
		delete vp;
	}
}
BENCHMARK(BM_ProgramObjectOnly)->Unit(benchmark::kMicrosecond);
} // namespace
