// The table of the scene's built-in effects and the rules that give each its samplers.
// Globals: the tables, read-only after static initialisation. Any thread may read them.
#include "scene/SceneEffectSet.h"

#include <cstring>

#include "scene/SceneEffects.h"

// Ties each effect script to a slot number and a name, and derives from that name alone which
// samplers the effect has and on which texture units. The rows hold no sampler data:
// SceneEffectSamplers looks for prefixes and fragments such as _ONE, _FOURTY or _SPOTM in the
// name, so renaming a row can change its bindings. Two smaller tables account for slot numbers
// that have no row here: aliases paired with a slot that has one, and reserved numbers. Nothing
// here writes to the tables, and the function keeps no state between calls.
const SceneEffectRow SCENE_EFFECTS[SCENE_EFFECT_ROWS] = {
    {168, "EFFECT_SCRIPT_SHADER_DOF", &script_dof, -1, GATE_ALWAYS},
    {166, "EFFECT_SCRIPT_FLAT", &script_flat, 121, GATE_UNBUILT},
    {167, "EFFECT_SCRIPT_FLAT_MORPH", &script_flat_morph, 122, GATE_UNBUILT},
    {62, "SHADOWMAPPING1", &script_shadowmapping, 0, GATE_MAPS},
    {63, "SHADOWMAPPING4", &script_shadowmapping4, 1, GATE_MAPS},
    {64, "SHADOWMAPPINGS", &script_shadowmappingspot, 89, GATE_MAPS},
    {65, "SHADOWZBUFFER", &script_shadowzbuffer, 2, GATE_MAPS},
    {67, "SHADOWMAPPING1_MORPH", &script_shadowmapping_morph, 3, GATE_MAPS},
    {68, "SHADOWMAPPING4_MORPH", &script_shadowmapping4_morph, 4, GATE_MAPS},
    {69, "SHADOWMAPPINGS_MORPH", &script_shadowmappingspot_morph, 90, GATE_MAPS},
    {70, "SHADOWZBUFFER_MORPH", &script_shadowzbuffer_morph, 5, GATE_MAPS},
    {72, "SHADOWMAPPING1_TREE", &script_shadowmapping_tree, 6, GATE_MAPS},
    {73, "SHADOWMAPPING4_TREE", &script_shadowmapping4_tree, 7, GATE_MAPS},
    {74, "SHADOWMAPPINGS_TREE", &script_shadowmappingspot_tree, 91, GATE_MAPS},
    {75, "SHADOWZBUFFER_TREE", &script_shadowzbuffer_tree, 8, GATE_MAPS},
    {1, "EFFECT_SCRIPT_SHADOWVEGETALS", &script_shadowvegetals, 9, GATE_ALL},
    {2, "EFFECT_SCRIPT_REF", &script_ref, 10, GATE_ALL},
    {3, "EFFECT_SCRIPT_REF_MORPH", &script_ref_morph, 11, GATE_ALL},
    {47, "EFFECT_SCRIPT_WATER_AMB_BASIC", &script_water_amb, 12, GATE_ALL},
    {41, "EFFECT_SCRIPT_WATER_BASIC", &script_water, 13, GATE_ALL},
    {48, "EFFECT_SCRIPT_WATER_AMB_BUMP", &script_water_amb_bump, 117, GATE_ALL},
    {42, "EFFECT_SCRIPT_WATER_BUMP", &script_water_bump, 118, GATE_ALL},
    {4, "EFFECT_SCRIPT_BUMP", &script_bump, 14, GATE_ALL},
    {11, "EFFECT_SCRIPT_MORPH_EMPTY_BASIC", &script_morph, 15, GATE_ALL},
    {12, "EFFECT_SCRIPT_MORPH_PLAIN_BASIC", &script_morph_plain, 16, GATE_ALL},
    {20, "EFFECT_SCRIPT_SHADOW_MORPH", &script_morph_shadow, 17, GATE_ALL},
    {19, "EFFECT_SCRIPT_MORPH_AMB", &script_morph_ambient, 18, GATE_ALL},
    {94, "EFFECT_SCRIPT_BUMP2_BASIC", &script_bump2, 19, GATE_ALL},
    {38, "EFFECT_SCRIPT_BUMP2_AMB", &script_bump2_ambient, 20, GATE_ALL},
    {55, "EFFECT_SCRIPT_BUMP_ENVMAP_BASIC", &script_envmap_bump, 21, GATE_ALL},
    {56, "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC", &script_envmap_bump_morph, 22, GATE_ALL},
    {76, "EFFECT_SCRIPT_BUMPWO_BASIC", &script_bump_wo, 23, GATE_ALL},
    {79, "EFFECT_SCRIPT_BUMPWO_MORPH_BASIC", &script_bump_wo_morph, 24, GATE_ALL},
    {77, "EFFECT_SCRIPT_BUMPWO_A_BASIC", &script_bump_wo_added, 25, GATE_ALL},
    {80, "EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC", &script_bump_wo_added_morph, 26, GATE_ALL},
    {78, "EFFECT_SCRIPT_BUMPWO_D_BASIC", &script_bump_wo_d, 27, GATE_ALL},
    {81, "EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC", &script_bump_wo_d_morph, 28, GATE_ALL},
    {52, "EFFECT_SCRIPT_SHADOWS_INSIDE", &script_shadows_inside, 29, GATE_ALL},
    {0, "EFFECT_SCRIPT_LIGHTMAPS", &script_light_maps, 30, GATE_ALL},
    {25, "EFFECT_SCRIPT_BUMPWO_D_AMB", &script_bump_wo_d_amb, 31, GATE_ALL},
    {31, "EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH", &script_bump_wo_d_amb_morph, 32, GATE_ALL},
    {26, "EFFECT_SCRIPT_AMBIENT", &script_ambient, 33, GATE_ALL},
    {32, "EFFECT_SCRIPT_AMBIENT_MORPH", &script_ambient_morph, 34, GATE_ALL},
    {5, "EFFECT_SCRIPT_SHADOWOBJTREE", &script_shadow_treeobj, 35, GATE_ALL},
    {6, "EFFECT_SCRIPT_SHADOWVOLUM", &script_shadow_volum, 36, GATE_ALL},
    {111, "EFFECT_SCRIPT_BUMP_ENVMAP_AMB", &script_envmap_bump_amb, 37, GATE_ALL},
    {112, "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB", &script_envmap_bump_morph_amb, 38, GATE_ALL},
    {139, "EFFECT_SCRIPT_MORPH_EMPTY_SPM", &script_morph_spm, 112, GATE_ALL},
    {140, "EFFECT_SCRIPT_MORPH_PLAIN_SPM", &script_morph_plain_spm, 113, GATE_ALL},
    {141, "EFFECT_SCRIPT_BUMP2_SPM", &script_bump2_spm, 114, GATE_ALL},
    {144, "EFFECT_SCRIPT_BUMPWO_SPM", &script_bump_wo_spm, 115, GATE_ALL},
    {145, "EFFECT_SCRIPT_BUMPWO_MORPH_SPM", &script_bump_wo_morph_spm, 116, GATE_ALL},
    {44, "EFFECT_SCRIPT_WATER_ONE_BASIC", &script_water_sm1, 39, GATE_DIRECT},
    {45, "EFFECT_SCRIPT_WATER_ONE_BUMP", &script_water_sm1_bump, 119, GATE_DIRECT},
    {14, "EFFECT_SCRIPT_MORPH_EMPTY_ONE", &script_morph_sm1, 40, GATE_DIRECT},
    {15, "EFFECT_SCRIPT_MORPH_PLAIN_ONE", &script_morph_plain_sm1, 41, GATE_DIRECT},
    {17, "EFFECT_SCRIPT_MORPH_EMPTY_FOURTY", &script_morph_sm4, 42, GATE_DIRECT},
    {18, "EFFECT_SCRIPT_MORPH_PLAIN_FOURTY", &script_morph_plain_sm4, 43, GATE_DIRECT},
    {96, "EFFECT_SCRIPT_BUMP2_ONE", &script_bump2_sm1, 44, GATE_DIRECT},
    {95, "EFFECT_SCRIPT_BUMP2_FOURTY", &script_bump2_sm4, 45, GATE_DIRECT},
    {57, "EFFECT_SCRIPT_BUMP_ENVMAP_ONE", &script_envmap_bump_sm1, 46, GATE_DIRECT},
    {58, "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE", &script_envmap_bump_morph_sm1, 47, GATE_DIRECT},
    {59, "EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY", &script_envmap_bump_sm4, 48, GATE_DIRECT},
    {60, "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY", &script_envmap_bump_morph_sm4, 49, GATE_DIRECT},
    {86, "EFFECT_SCRIPT_BUMPWO_ONE", &script_bump_wo_sm1, 50, GATE_DIRECT},
    {90, "EFFECT_SCRIPT_BUMPWO_MORPH_ONE", &script_bump_wo_morph_sm1, 51, GATE_DIRECT},
    {82, "EFFECT_SCRIPT_BUMPWO_FOURTY", &script_bump_wo_sm4, 52, GATE_DIRECT},
    {84, "EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY", &script_bump_wo_morph_sm4, 53, GATE_DIRECT},
    {87, "EFFECT_SCRIPT_BUMPWO_A_ONE", &script_bump_wo_added_sm1, 54, GATE_DIRECT},
    {91, "EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE", &script_bump_wo_added_morph_sm1, 55, GATE_DIRECT},
    {83, "EFFECT_SCRIPT_BUMPWO_A_FOURTY", &script_bump_wo_added_sm4, 56, GATE_DIRECT},
    {85, "EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY", &script_bump_wo_added_morph_sm4, 57, GATE_DIRECT},
    {88, "EFFECT_SCRIPT_BUMPWO_D_ONE", &script_bump_wo_d_sm1, 58, GATE_DIRECT},
    {92, "EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE", &script_bump_wo_d_morph_sm1, 59, GATE_DIRECT},
    {89, "EFFECT_SCRIPT_BUMPWO_D_MIX_ONE", &script_bump_wo_d_mix_sm1, 60, GATE_DIRECT},
    {93, "EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE", &script_bump_wo_d_mix_morph_sm1, 61, GATE_DIRECT},
    {121, "EFFECT_SCRIPT_MORPH_EMPTY_SPOT", &script_morph_spot, 92, GATE_DIRECT},
    {122, "EFFECT_SCRIPT_MORPH_PLAIN_SPOT", &script_morph_plain_spot, 93, GATE_DIRECT},
    {123, "EFFECT_SCRIPT_BUMP2_SPOT", &script_bump2_spot, 94, GATE_DIRECT},
    {126, "EFFECT_SCRIPT_BUMPWO_SPOT", &script_bump_wo_spot, 95, GATE_DIRECT},
    {127, "EFFECT_SCRIPT_BUMPWO_MORPH_SPOT", &script_bump_wo_morph_spot, 96, GATE_DIRECT},
    {148, "EFFECT_SCRIPT_MORPH_EMPTY_SPOTM", &script_morph_spotm, 102, GATE_DIRECT},
    {149, "EFFECT_SCRIPT_MORPH_PLAIN_SPOTM", &script_morph_plain_spotm, 103, GATE_DIRECT},
    {150, "EFFECT_SCRIPT_BUMP2_SPOTM", &script_bump2_spotm, 104, GATE_DIRECT},
    {153, "EFFECT_SCRIPT_BUMPWO_SPOTM", &script_bump_wo_spotm, 105, GATE_DIRECT},
    {154, "EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM", &script_bump_wo_morph_spotm, 106, GATE_DIRECT},
    {50, "EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC", &script_water_sm1_soft, 62, GATE_SOFT},
    {51, "EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP", &script_water_sm1_soft_bump, 120, GATE_SOFT},
    {117, "EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT", &script_morph_sm1_soft, 63, GATE_SOFT},
    {118, "EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT", &script_morph_plain_sm1_soft, 64, GATE_SOFT},
    {119, "EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT", &script_morph_sm4_soft, 65, GATE_SOFT},
    {120, "EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT", &script_morph_plain_sm4_soft, 66, GATE_SOFT},
    {110, "EFFECT_SCRIPT_BUMP2_ONE_SOFT", &script_bump2_sm1_soft, 67, GATE_SOFT},
    {109, "EFFECT_SCRIPT_BUMP2_FOURTY_SOFT", &script_bump2_sm4_soft, 68, GATE_SOFT},
    {113, "EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT", &script_envmap_bump_sm1_soft, 69, GATE_SOFT},
    {114, "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT", &script_envmap_bump_morph_sm1_soft, 70, GATE_SOFT},
    {115, "EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT", &script_envmap_bump_sm4_soft, 71, GATE_SOFT},
    {116, "EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT", &script_envmap_bump_morph_sm4_soft, 72, GATE_SOFT},
    {101, "EFFECT_SCRIPT_BUMPWO_ONE_SOFT", &script_bump_wo_sm1_soft, 73, GATE_SOFT},
    {105, "EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT", &script_bump_wo_morph_sm1_soft, 74, GATE_SOFT},
    {97, "EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT", &script_bump_wo_sm4_soft, 75, GATE_SOFT},
    {99, "EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT", &script_bump_wo_morph_sm4_soft, 76, GATE_SOFT},
    {102, "EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT", &script_bump_wo_added_sm1_soft, 77, GATE_SOFT},
    {106, "EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT", &script_bump_wo_added_morph_sm1_soft, 78, GATE_SOFT},
    {98, "EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT", &script_bump_wo_added_sm4_soft, 79, GATE_SOFT},
    {100, "EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT", &script_bump_wo_added_morph_sm4_soft, 80, GATE_SOFT},
    {103, "EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT", &script_bump_wo_d_sm1_soft, 81, GATE_SOFT},
    {107, "EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT", &script_bump_wo_d_morph_sm1_soft, 82, GATE_SOFT},
    {104, "EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT", &script_bump_wo_d_mix_sm1_soft, 83, GATE_SOFT},
    {108, "EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT", &script_bump_wo_d_mix_morph_sm1_soft, 84, GATE_SOFT},
    {130, "EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT", &script_morph_spot_soft, 97, GATE_SOFT},
    {131, "EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT", &script_morph_plain_spot_soft, 98, GATE_SOFT},
    {132, "EFFECT_SCRIPT_BUMP2_SPOT_SOFT", &script_bump2_spot_soft, 99, GATE_SOFT},
    {135, "EFFECT_SCRIPT_BUMPWO_SPOT_SOFT", &script_bump_wo_spot_soft, 100, GATE_SOFT},
    {136, "EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT", &script_bump_wo_morph_spot_soft, 101, GATE_SOFT},
    {157, "EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT", &script_morph_spotm_soft, 107, GATE_SOFT},
    {158, "EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT", &script_morph_plain_spotm_soft, 108, GATE_SOFT},
    {159, "EFFECT_SCRIPT_BUMP2_SPOTM_SOFT", &script_bump2_spotm_soft, 109, GATE_SOFT},
    {162, "EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT", &script_bump_wo_spotm_soft, 110, GATE_SOFT},
    {163, "EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT", &script_bump_wo_morph_spotm_soft, 111, GATE_SOFT},
    {33, "EFFECT_SCRIPT_AMBIENT_ONE", &script_ambient_sm1, 85, GATE_DIRECT_LAST},
    {34, "EFFECT_SCRIPT_AMBIENT_MORPH_ONE", &script_ambient_morph_sm1, 86, GATE_DIRECT_LAST},
    {35, "EFFECT_SCRIPT_AMBIENT_FOURTY", &script_ambient_sm4, 87, GATE_DIRECT_LAST},
    {36, "EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY", &script_ambient_morph_sm4, 88, GATE_DIRECT_LAST},
};

// In each pair the first slot has no row in SCENE_EFFECTS and the second has one, whose name ends
// in _BASIC. Two aliases may share a target: 23 and 24 both go with 78, 29 and 30 with 81. Slots
// 44 and 50 are the only targets whose rows are not GATE_ALL; they are GATE_DIRECT and GATE_SOFT.
const SceneEffectAlias SCENE_ALIASES[SCENE_EFFECT_ALIASES] = {
    {39, 41}, {43, 44}, {46, 47}, {49, 50}, {37, 94}, {21, 76}, {22, 77}, {27, 79}, {28, 80},
    {53, 55}, {54, 56}, {8, 11},  {9, 12},  {23, 78}, {24, 78}, {29, 81}, {30, 81},
};

// Slots with neither a row nor an alias. They are the gaps in five runs of nine slots starting at
// 121, 130, 139, 148 and 157: in each run the offsets 3, 4, 7 and 8 are reserved and the other
// five have rows. For the run at 121 that gives 124, 125, 128 and 129. Keeping the numbers unused
// keeps every run nine long, so an offset means the same kind of effect in each.
const int SCENE_RESERVED[SCENE_RESERVED_SLOTS] = {124, 125, 128, 129, 133, 134, 137, 138, 142, 143,
                                                  146, 147, 151, 152, 155, 156, 160, 161, 164, 165};

namespace {

// Case-sensitive match anywhere in the name. The underscores in part matter: "_ONE_" misses a name
// that ends in _ONE, while "_ONE" finds both forms.
bool has(const char* name, const char* part) {
	return strstr(name, part) != nullptr;
}

} // namespace

// Writes the samplers to out from index 0 and returns how many there are; with 0, out is
// untouched. The special names are settled first, each with its own return, and the rest build up
// their list from the fragments they contain. The longest list for a name of the table is seven:
// EFFECT_SCRIPT_BUMP2_FOURTY gets Tex on 1, Bump on bumpUnit, Env on 2 and Shd1 to Shd4 on 6 to 9.
// The caller must provide that room, and name must not be null.
int SceneEffectSamplers(const char* name, int bumpUnit, SceneSampler* out) {
	int n = 0;
	// n is both the next free index and the count returned, so the order of the calls is the order
	// in out.
	auto add = [&](const char* sampler, int unit) { out[n++] = {sampler, unit}; };
	// Effects without samplers, compared as whole names. A variant therefore needs its own entry,
	// as EFFECT_SCRIPT_REF_MORPH has beside EFFECT_SCRIPT_REF; without it the name would fall
	// through to the general rules and get Tex and Bump.
	static const char* const NONE[] = {"EFFECT_SCRIPT_SHADER_DOF",    "EFFECT_SCRIPT_SHADOWVEGETALS",
	                                   "EFFECT_SCRIPT_REF",           "EFFECT_SCRIPT_REF_MORPH",
	                                   "EFFECT_SCRIPT_SHADOW_MORPH",  "EFFECT_SCRIPT_SHADOWS_INSIDE",
	                                   "EFFECT_SCRIPT_SHADOWOBJTREE", "EFFECT_SCRIPT_SHADOWVOLUM"};
	for (const char* none : NONE)
		if (!strcmp(name, none)) return 0;
	if (!strcmp(name, "EFFECT_SCRIPT_LIGHTMAPS")) {
		add("LightTex", 1);
		return n;
	}
	// The comparison stops after 13 characters, so the _MORPH and _TREE variants get the same
	// single sampler.
	if (!strncmp(name, "SHADOWZBUFFER", 13)) {
		add("Tex", 1);
		return n;
	}
	// Must come before the shorter SHADOWMAPPING test, which these names also pass and which would
	// give them one Shd instead of the four maps.
	if (!strncmp(name, "SHADOWMAPPING4", 14)) {
		add("Tex", 1);
		add("Shd1", 6);
		add("Shd2", 7);
		add("Shd3", 8);
		add("Shd4", 9);
		return n;
	}
	// Left here are the SHADOWMAPPING1 and SHADOWMAPPINGS names with their variants, which sample
	// one map.
	if (!strncmp(name, "SHADOWMAPPING", 13)) {
		add("Tex", 1);
		add("Shd", 6);
		return n;
	}
	// From here on every effect has Tex and Bump, even those whose name mentions no bump, such as
	// EFFECT_SCRIPT_FLAT.
	add("Tex", 1);
	add("Bump", bumpUnit);
	// Water has Env on unit 6, where the other effects have their shadow map, so its Shd moves to
	// 7. EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC gets Tex 1, Bump, Env 6 and Shd 7. The return keeps
	// the _ONE test further down from adding a second Shd on unit 6.
	const bool water = has(name, "_WATER_");
	if (water) {
		add("Env", 6);
		if (has(name, "_ONE_")) add("Shd", 7);
		return n;
	}
	// EFFECT_SCRIPT_BUMP2_AMB is the one BUMP2 effect without Env; the ambient forms of
	// BUMP_ENVMAP keep theirs.
	if ((has(name, "_BUMP2_") && !has(name, "_BUMP2_AMB")) || has(name, "_BUMP_ENVMAP_")) add("Env", 2);
	// "_SPOT" is also found inside "_SPOTM", so the longer fragment is tested first and excluded
	// from the shorter. Both kinds take a shadow map, but only _SPOTM also takes the Spot sampler.
	const bool spotm = has(name, "_SPOTM");
	const bool spot = !spotm && has(name, "_SPOT");
	if (has(name, "_ONE") || spot || spotm) add("Shd", 6);
	// The four maps start on the unit a single Shd would use. No name in the table has _FOURTY
	// together with _ONE, _SPOT or _SPM, so units 6 and 7 are not given out twice.
	if (has(name, "_FOURTY")) {
		add("Shd1", 6);
		add("Shd2", 7);
		add("Shd3", 8);
		add("Shd4", 9);
	}
	// The _SPM effects have the Spot sampler without a shadow map, and it stays on unit 7 with
	// unit 6 unused. EFFECT_SCRIPT_BUMP2_SPM ends with Tex 1, Bump, Env 2 and Spot 7;
	// EFFECT_SCRIPT_BUMP2_SPOTM has Shd 6 as well.
	if (has(name, "_SPM") || spotm) add("Spot", 7);
	return n;
}
