// The built-in effect buffers and the BUILTIN table, compile on demand, and the two closest-light queries.
// Globals: defines the effect_hll_* buffers and BUILTIN (the texts live in BuiltinEffects_texts.cpp and
// BuiltinEffects_lit.cpp). Main thread only once the program runs.
#include "render/BuiltinEffects.h"

#include <cstdlib>

#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"

// Joins each effect buffer to its shader text through one table, so that compiling needs nothing
// but the buffer's address. SetBUILTINVertexBuffer walks the table for a buffer that has no
// program yet and hands it the text; the program then belongs to the buffer, and its flag is what
// later calls test. The light queries share no state with this: both go through Nearest, which
// reads the renderer's light records and changes none. They can be chained, the index from the
// first query serving as the skip of the second.
CVertexBuffer effect_hll_diffuse;
CVertexBuffer effect_hll_diffuse_alphatest;
CVertexBuffer effect_hll_diffuse_model;
CVertexBuffer effect_hll_diffuse_alphatest_model;
CVertexBuffer effect_hll_diffuse_nomap;
CVertexBuffer effect_hll_quads;
CVertexBuffer effect_hll_quads_blend;
CVertexBuffer effect_hll_quads_snd;
CVertexBuffer effect_hll_quads_alphatest;
CVertexBuffer effect_hll_quad2;
CVertexBuffer effect_hll_quadblur;
CVertexBuffer effect_hll_quadbump;
CVertexBuffer effect_hll_quadspec;
CVertexBuffer effect_hll_quadglow;
// The two digits follow the two words in the text's name, 0 for mod and 1 for add: multi01 takes
// the mod_add text and multi10 the add_mod text.
CVertexBuffer effect_hll_multi00;
CVertexBuffer effect_hll_multi00_at;
CVertexBuffer effect_hll_multi01;
CVertexBuffer effect_hll_multi01_at;
CVertexBuffer effect_hll_multi10;
CVertexBuffer effect_hll_multi10_at;
CVertexBuffer effect_hll_multi11;
CVertexBuffer effect_hll_multi11_at;
CVertexBuffer effect_hll_TNL_morph;
CVertexBuffer effect_hll_TNL_specular_morph;
CVertexBuffer effect_hll_TNL_morph_alphatest;
CVertexBuffer effect_hll_TNL_specular_morph_alphatest;
CVertexBuffer effect_hll_TNL;
CVertexBuffer effect_hll_TNL_alphatest;
CVertexBuffer effect_hll_TNL_specular;
CVertexBuffer effect_hll_TNL_specular_alphatest;
CVertexBuffer effect_hll_stencil_simple;
CVertexBuffer effect_hll_stencil_alternative;
CVertexBuffer effect_hll_stencil_simple_morph;
CVertexBuffer effect_hll_stencil_alternative_morph;
CVertexBuffer effect_hll_envmap1;
CVertexBuffer effect_hll_envmap1_morph;
CVertexBuffer effect_hll_envmap2;
CVertexBuffer effect_hll_envmap2_morph;
CVertexBuffer effect_hll_bump_mapping;
CVertexBuffer effect_hll_bump_mapping_s;
CVertexBuffer effect_hll_bump_mapping_anim;
CVertexBuffer effect_hll_bump_mapping_displacement;
CVertexBuffer effect_hll_bump_mapping_displacement_s;

// A new record needs BUILTIN_COUNT raised with it: too many initialisers do not compile, while a
// count raised alone leaves extra zero records at the end, where the walk stops at the first. Name
// is no key, since two records are called "QUADS". The lighting texts are pointers set from
// literals at compile time, so they hold their values before this table copies them, whatever the
// link order.
BuiltinRecord BUILTIN[BUILTIN_COUNT + 1] = {
    {&effect_hll_diffuse, shader_hll_diffuse, "DIFFUSE", 1},
    {&effect_hll_diffuse_alphatest, shader_hll_diffuse_alphatest, "DIFFUSEAT", 1},
    {&effect_hll_diffuse_model, shader_hll_diffuse_model, "DIFFUSEMDL", 1},
    {&effect_hll_diffuse_alphatest_model, shader_hll_diffuse_alphatest_model, "DIFFUSEATMDL", 1},
    {&effect_hll_diffuse_nomap, shader_hll_diffuse_nomap, "DIFFUSEONLY", 1},
    {&effect_hll_quads, shader_hll_quad, "QUADS", 1},
    {&effect_hll_quads_blend, shader_hll_quad_blend, "QUADSBLEND", 1},
    {&effect_hll_quads_snd, shader_hll_quad_snd, "QUADS", 1},
    {&effect_hll_quads_alphatest, shader_hll_quad_alphatest, "QUADSAT", 1},
    {&effect_hll_quad2, shader_hll_quad2, "QUAD2", 1},
    {&effect_hll_quadblur, shader_hll_quadblur, "QUADBLUR", 1},
    {&effect_hll_quadbump, shader_hll_quadbump, "QUADBUMP", 1},
    {&effect_hll_quadspec, shader_hll_quadspec, "QUADSPEC", 1},
    {&effect_hll_quadglow, shader_hll_quadglow, "QUADGLOW", 1},
    {&effect_hll_multi00, shader_hll_multitexture_mod_mod, "MULTI00", 0},
    {&effect_hll_multi00_at, shader_hll_multitexture_mod_mod_at, "MULTI00AT", 0},
    {&effect_hll_multi01, shader_hll_multitexture_mod_add, "MULTI01", 0},
    {&effect_hll_multi01_at, shader_hll_multitexture_mod_add_at, "MULTI01AT", 0},
    {&effect_hll_multi10, shader_hll_multitexture_add_mod, "MULTI10", 0},
    {&effect_hll_multi10_at, shader_hll_multitexture_add_mod_at, "MULTI10AT", 0},
    {&effect_hll_multi11, shader_hll_multitexture_add_add, "MULTI11", 0},
    {&effect_hll_multi11_at, shader_hll_multitexture_add_add_at, "MULTI11AT", 0},
    {&effect_hll_TNL_morph, shader_hll_lighting_8_morph, "TNL MORPH", 0},
    {&effect_hll_TNL_specular_morph, shader_hll_lighting_8_specular_morph, "TNL SPECULAR MORPH", 0},
    {&effect_hll_TNL_morph_alphatest, shader_hll_lighting_8_morph_at, "TNL MORPH AT", 0},
    {&effect_hll_TNL_specular_morph_alphatest, shader_hll_lighting_8_specular_morph_at, "TNL SPECULAR MORPH AT", 0},
    {&effect_hll_TNL, shader_hll_lighting_8, "TNL", 0},
    {&effect_hll_TNL_alphatest, shader_hll_lighting_8_at, "TNL ALPHA", 0},
    {&effect_hll_TNL_specular, shader_hll_lighting_8_specular, "TNL SPECULAR", 0},
    {&effect_hll_TNL_specular_alphatest, shader_hll_lighting_8_specular_at, "TNL SPECULAR_ALPHA", 0},
    {&effect_hll_stencil_simple, script_hll_stencil_simple, "STENCIL SIMPLE", 0},
    {&effect_hll_stencil_alternative, script_hll_stencil_alternative, "STENCIL ALTERNATIVE", 0},
    {&effect_hll_stencil_simple_morph, script_hll_stencil_simple_morph, "STENCIL SIMPLE MORPH", 0},
    {&effect_hll_stencil_alternative_morph, script_hll_stencil_alternative_morph, "STENCIL ALTERNATIVE MORPH", 0},
    {&effect_hll_envmap1, shader_hll_envmap1, "ENVMAP 1", 0},
    {&effect_hll_envmap1_morph, shader_hll_envmap1_morph, "ENVMAP 1 MORPH", 0},
    {&effect_hll_envmap2, shader_hll_envmap2, "ENVMAP 2", 0},
    {&effect_hll_envmap2_morph, shader_hll_envmap2_morph, "ENVMAP 2 MORPH", 0},
    {&effect_hll_bump_mapping, shader_hll_bump_mapping, "BUMP MAPPING", 0},
    {&effect_hll_bump_mapping_s, shader_hll_bump_mapping_s, "BUMP MAPPING STENCIL", 0},
    {&effect_hll_bump_mapping_anim, shader_hll_bump_mapping_anim, "BUMP MAPPING ANIMATED", 0},
    {&effect_hll_bump_mapping_displacement, shader_hll_bump_mapping_displacement, "BUMP MAPPING DISPLACE", 0},
    {&effect_hll_bump_mapping_displacement_s, shader_hll_bump_mapping_displacement_s, "BUMP MAPPING DISPLACE STENCIL",
     0},
    {nullptr, nullptr, nullptr, 0},
};

void SetBUILTINVertexBuffer(CVertexBuffer* effect) {
	// The flag test makes repeated calls cheap and keeps a compiled program from being built
	// again.
	if (!effect || (effect->Flags & VB_PROGRAM)) return;
	// The walk ends at the record whose Effect is null; a buffer that is not in the table falls
	// out of the loop unchanged.
	for (BuiltinRecord* r = BUILTIN; r->Effect; r++) {
		if (r->Effect != effect) continue;
		char* error = effect->SetVertexProgram(r->Source);
		// A failed text leaves the effect without program: the draw draws nothing with it and the next use
		// tries again. The message has already gone to the engine log when logging is on.
		std::free(error);
		return;
	}
}

namespace {

// Lights on among records 0..63 with their distances, sorted by the exchange sort (equal distances keep
// their order, so the lowest index wins).
int Nearest(C3DAPIBASE* r, int skip, const CVector& p) {
	// Both arrays are filled in step and only their first n slots are ever read; 64 slots suffice
	// because each record adds at most one entry.
	int index[64];
	float distance[64];
	int n = 0;
	for (int i = 0; i < 64; i++) {
		// The test is for exactly 1, so a record whose on field holds another nonzero value is
		// passed over too.
		if (i == skip || r->Lights[i].on != 1) continue;
		index[n] = i;
		distance[n] = (r->Lights[i].position - p).Norme();
		n++;
	}
	// With no entry, index[0] was never written, so the scan below must not be reached.
	if (n == 0) return -1;
	// best is a slot in the packed arrays, not a light number. With lights 2, 5 and 9 on at
	// distances 7, 3 and 3, best goes from slot 0 to slot 1, stays there because 3 > 3 is false,
	// and the result is 5.
	int best = 0;
	for (int j = 1; j < n; j++)
		if (distance[best] > distance[j]) best = j;
	return index[best];
}

} // namespace

// A skip of -1 matches no record, so all lights that are on compete.
int GetCloserLight(C3DAPIBASE* r, CVector p) {
	return r ? Nearest(r, -1, p) : -1;
}

// When the first query found nothing, its -1 can be passed on as skip: no light is on, so this
// gives -1 as well. It also gives -1 when the skipped light is the sole one on.
int GetSecondCloserLight(C3DAPIBASE* r, int skip, CVector p) {
	return r ? Nearest(r, skip < 0 ? -1 : skip, p) : -1;
}
