#pragma once
// The renderer's 43 built-in effects: the effect buffers effect_hll_*, their shader-language texts
// shader_hll_* / script_hll_*, and the table BUILTIN that pairs them with their compile moment, ended by an
// all-zero record. Video start compiles the records marked CompileAtStart; the others compile on first use.
// The buffers and the table are made by static initialisation; main thread only after that.

#include <cstdint>

#include "base/Vector.h"

class CVertexBuffer;
class C3DAPIBASE;

struct BuiltinRecord {
	CVertexBuffer* Effect;
	const char* Source;
	const char* Name; // for display; nothing reads it
	int32_t CompileAtStart;
};

constexpr int BUILTIN_COUNT = 43;
// 43 records and the all-zero end record. Main thread only.
extern BuiltinRecord BUILTIN[BUILTIN_COUNT + 1];

// [SECTION] Effect buffers (in table order)
extern CVertexBuffer effect_hll_diffuse;
extern CVertexBuffer effect_hll_diffuse_alphatest;
extern CVertexBuffer effect_hll_diffuse_model;
extern CVertexBuffer effect_hll_diffuse_alphatest_model;
extern CVertexBuffer effect_hll_diffuse_nomap;
extern CVertexBuffer effect_hll_quads;
extern CVertexBuffer effect_hll_quads_blend;
extern CVertexBuffer effect_hll_quads_snd;
extern CVertexBuffer effect_hll_quads_alphatest;
extern CVertexBuffer effect_hll_quad2;
extern CVertexBuffer effect_hll_quadblur;
extern CVertexBuffer effect_hll_quadbump;
extern CVertexBuffer effect_hll_quadspec;
extern CVertexBuffer effect_hll_quadglow;
extern CVertexBuffer effect_hll_multi00;
extern CVertexBuffer effect_hll_multi00_at;
extern CVertexBuffer effect_hll_multi01;
extern CVertexBuffer effect_hll_multi01_at;
extern CVertexBuffer effect_hll_multi10;
extern CVertexBuffer effect_hll_multi10_at;
extern CVertexBuffer effect_hll_multi11;
extern CVertexBuffer effect_hll_multi11_at;
extern CVertexBuffer effect_hll_TNL_morph;
extern CVertexBuffer effect_hll_TNL_specular_morph;
extern CVertexBuffer effect_hll_TNL_morph_alphatest;
extern CVertexBuffer effect_hll_TNL_specular_morph_alphatest;
extern CVertexBuffer effect_hll_TNL;
extern CVertexBuffer effect_hll_TNL_alphatest;
extern CVertexBuffer effect_hll_TNL_specular;
extern CVertexBuffer effect_hll_TNL_specular_alphatest;
extern CVertexBuffer effect_hll_stencil_simple;
extern CVertexBuffer effect_hll_stencil_alternative;
extern CVertexBuffer effect_hll_stencil_simple_morph;
extern CVertexBuffer effect_hll_stencil_alternative_morph;
extern CVertexBuffer effect_hll_envmap1;
extern CVertexBuffer effect_hll_envmap1_morph;
extern CVertexBuffer effect_hll_envmap2;
extern CVertexBuffer effect_hll_envmap2_morph;
extern CVertexBuffer effect_hll_bump_mapping;
extern CVertexBuffer effect_hll_bump_mapping_s;
extern CVertexBuffer effect_hll_bump_mapping_anim;
extern CVertexBuffer effect_hll_bump_mapping_displacement;
extern CVertexBuffer effect_hll_bump_mapping_displacement_s;

// [SECTION] Effect texts (in table order)
extern const char* const shader_hll_diffuse;
extern const char* const shader_hll_diffuse_alphatest;
extern const char* const shader_hll_diffuse_model;
extern const char* const shader_hll_diffuse_alphatest_model;
extern const char* const shader_hll_diffuse_nomap;
extern const char* const shader_hll_quad;
extern const char* const shader_hll_quad_blend;
extern const char* const shader_hll_quad_snd;
extern const char* const shader_hll_quad_alphatest;
extern const char* const shader_hll_quad2;
extern const char* const shader_hll_quadblur;
extern const char* const shader_hll_quadbump;
extern const char* const shader_hll_quadspec;
extern const char* const shader_hll_quadglow;
extern const char* const shader_hll_multitexture_mod_mod;
extern const char* const shader_hll_multitexture_mod_mod_at;
extern const char* const shader_hll_multitexture_mod_add;
extern const char* const shader_hll_multitexture_mod_add_at;
extern const char* const shader_hll_multitexture_add_mod;
extern const char* const shader_hll_multitexture_add_mod_at;
extern const char* const shader_hll_multitexture_add_add;
extern const char* const shader_hll_multitexture_add_add_at;
extern const char* const shader_hll_lighting_8_morph;
extern const char* const shader_hll_lighting_8_specular_morph;
extern const char* const shader_hll_lighting_8_morph_at;
extern const char* const shader_hll_lighting_8_specular_morph_at;
extern const char* const shader_hll_lighting_8;
extern const char* const shader_hll_lighting_8_at;
extern const char* const shader_hll_lighting_8_specular;
extern const char* const shader_hll_lighting_8_specular_at;
extern const char* const script_hll_stencil_simple;
extern const char* const script_hll_stencil_alternative;
extern const char* const script_hll_stencil_simple_morph;
extern const char* const script_hll_stencil_alternative_morph;
extern const char* const shader_hll_envmap1;
extern const char* const shader_hll_envmap1_morph;
extern const char* const shader_hll_envmap2;
extern const char* const shader_hll_envmap2_morph;
extern const char* const shader_hll_bump_mapping;
extern const char* const shader_hll_bump_mapping_s;
extern const char* const shader_hll_bump_mapping_anim;
extern const char* const shader_hll_bump_mapping_displacement;
extern const char* const shader_hll_bump_mapping_displacement_s;

// Compiles effect from its table text when it holds no program yet; a compiled effect is left alone.
void SetBUILTINVertexBuffer(CVertexBuffer* effect);
// Index of the nearest light on among records 0..63 (lowest index among equals), -1 when none is on.
int GetCloserLight(C3DAPIBASE* r, CVector p);
// The same without record skip (a negative skip skips nothing).
int GetSecondCloserLight(C3DAPIBASE* r, int skip, CVector p);
