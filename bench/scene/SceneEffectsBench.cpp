// Translation time of the scene's built-in effect texts (effect text to GLSL vertex and fragment
// texts) against the time Mesa takes to compile and link the texts the translation wrote.
// Needs a display (run under xvfb-run); without one the Mesa side reports an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "scene/SceneEffects.h"
#include "shader/VertexProgram.h"

namespace {

// The list ends in a null pointer, and both benchmarks walk it until they meet that null, so a new
// text has to go before it. One pass covers 52 texts.
const char* const* Texts() {
	static const char* const texts[] = {
	    script_dof,
	    script_flat,
	    script_flat_morph,
	    script_shadowmapping,
	    script_shadowmapping4,
	    script_shadowmappingspot,
	    script_shadowzbuffer,
	    script_shadowmapping_morph,
	    script_shadowmapping4_morph,
	    script_shadowmappingspot_morph,
	    script_shadowzbuffer_morph,
	    script_shadowmapping_tree,
	    script_shadowmapping4_tree,
	    script_shadowmappingspot_tree,
	    script_shadowzbuffer_tree,
	    script_shadowvegetals,
	    script_ref,
	    script_ref_morph,
	    script_water_amb,
	    script_water,
	    script_water_amb_bump,
	    script_water_bump,
	    script_bump,
	    script_morph,
	    script_morph_plain,
	    script_morph_shadow,
	    script_morph_ambient,
	    script_bump2,
	    script_bump2_ambient,
	    script_envmap_bump,
	    script_envmap_bump_morph,
	    script_bump_wo,
	    script_bump_wo_morph,
	    script_bump_wo_added,
	    script_bump_wo_added_morph,
	    script_bump_wo_d,
	    script_bump_wo_d_morph,
	    script_shadows_inside,
	    script_light_maps,
	    script_bump_wo_d_amb,
	    script_bump_wo_d_amb_morph,
	    script_ambient,
	    script_ambient_morph,
	    script_shadow_treeobj,
	    script_shadow_volum,
	    script_envmap_bump_amb,
	    script_envmap_bump_morph_amb,
	    script_morph_spm,
	    script_morph_plain_spm,
	    script_bump2_spm,
	    script_bump_wo_spm,
	    script_bump_wo_morph_spm,
	    nullptr,
	};
	return texts;
}

struct Program {
	std::string vertex, fragment;
};

// Each call builds its own translator and deletes it, so nothing carries over from one text to the
// next. When the read fails, both strings stay empty, which is how the Mesa benchmark recognises a
// text that did not translate.
Program Translate(const char* effect) {
	CVertexProgram* vp = new CVertexProgram;
	vp->reset(-1);
	Program t;
	if (vp->read_shader(effect, 0x43801)) {
		char* v = vp->get_string_vsh(0);
		char* f = vp->get_string_psh(0);
		// A null result becomes an empty text, since a std::string must not be assigned a null
		// pointer.
		t.vertex = v ? v : "";
		t.fragment = f ? f : "";
		// The strings hold their own copies by now. The buffers belong to the caller and go back
		// through free, which accepts null.
		free(v);
		free(f);
	}
	delete vp;
	return t;
}

// The count runs on across iterations, so 10 iterations over 52 texts report 520 items and the
// rate reads as texts per second.
void BM_TranslateSceneTexts(benchmark::State& state) {
	int n = 0;
	for (auto _ : state)
		for (const char* const* t = Texts(); *t; t++, n++) benchmark::DoNotOptimize(Translate(*t));
	state.SetItemsProcessed(n);
}
BENCHMARK(BM_TranslateSceneTexts)->Unit(benchmark::kMillisecond);

void BM_MesaCompileAndLinkSceneTexts(benchmark::State& state) {
	// Translating here, ahead of the timed loop, keeps its cost out of Mesa's figure.
	std::vector<Program> programs;
	for (const char* const* t = Texts(); *t; t++) programs.push_back(Translate(*t));
	for (const Program& p : programs)
		if (p.vertex.empty()) {
			state.SkipWithError("a text did not translate");
			return;
		}
	// Mesa would otherwise hand back the same texts from its shader cache after the first round.
	setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
	if (!GlTestContextAvailable()) {
		state.SkipWithError("no display");
		return;
	}
	int n = 0;
	for (auto _ : state)
		for (const Program& p : programs) {
			GlCompileResult r = GlCompileAndLink(p.vertex.c_str(), p.fragment.c_str());
			// Once an error is set the timed loop must not go on; a break would leave just the
			// inner loop, so the function returns.
			if (!r.ok) {
				state.SkipWithError(r.log.c_str());
				return;
			}
			n++;
		}
	state.SetItemsProcessed(n);
}
BENCHMARK(BM_MesaCompileAndLinkSceneTexts)->Unit(benchmark::kMillisecond);

} // namespace
