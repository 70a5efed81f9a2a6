// The scene's built-in effect texts, in the engine's shader language: the texts of the light maps, the
// shadow maps, the shadow volumes and the lit families without a shadow map. The scene compiles them
// through CVertexBuffer::SetVertexProgram when it builds its effect set.
// Globals: the text pointers; read-only after static initialisation. Any thread may read them.
#pragma once

extern const char* const script_dof;
extern const char* const script_flat;
extern const char* const script_flat_morph;

extern const char* const script_shadowmapping;
extern const char* const script_shadowmapping4;
extern const char* const script_shadowmappingspot;
extern const char* const script_shadowzbuffer;
extern const char* const script_shadowmapping_morph;
extern const char* const script_shadowmapping4_morph;
extern const char* const script_shadowmappingspot_morph;
extern const char* const script_shadowzbuffer_morph;
extern const char* const script_shadowmapping_tree;
extern const char* const script_shadowmapping4_tree;
extern const char* const script_shadowmappingspot_tree;
extern const char* const script_shadowzbuffer_tree;

extern const char* const script_shadowvegetals;
extern const char* const script_ref;
extern const char* const script_ref_morph;
extern const char* const script_water_amb;
extern const char* const script_water;
extern const char* const script_water_amb_bump;
extern const char* const script_water_bump;
extern const char* const script_bump;
extern const char* const script_morph;
extern const char* const script_morph_plain;
extern const char* const script_morph_shadow;
extern const char* const script_morph_ambient;
extern const char* const script_bump2;
extern const char* const script_bump2_ambient;
extern const char* const script_envmap_bump;
extern const char* const script_envmap_bump_morph;
extern const char* const script_bump_wo;
extern const char* const script_bump_wo_morph;
extern const char* const script_bump_wo_added;
extern const char* const script_bump_wo_added_morph;
extern const char* const script_bump_wo_d;
extern const char* const script_bump_wo_d_morph;
extern const char* const script_shadows_inside;
extern const char* const script_light_maps;
extern const char* const script_bump_wo_d_amb;
extern const char* const script_bump_wo_d_amb_morph;
extern const char* const script_ambient;
extern const char* const script_ambient_morph;
extern const char* const script_shadow_treeobj;
extern const char* const script_shadow_volum;
extern const char* const script_envmap_bump_amb;
extern const char* const script_envmap_bump_morph_amb;
extern const char* const script_morph_spm;
extern const char* const script_morph_plain_spm;
extern const char* const script_bump2_spm;
extern const char* const script_bump_wo_spm;
extern const char* const script_bump_wo_morph_spm;
