// The soft shadow-map technique: the direct technique's frame with the soft variants of the receivers' effects,
// which filter the maps, the point lights' fall-off on them, one more water slot, its own mirror states and
// blending on after the added objects' base pass. The shared sections (ZEB_framedirect.cpp) tell the two apart
// by this row.
// Globals: as the direct technique. Main thread only.
#include "scene/FrameMapsLocal.h"

const FrameTechnique SOFTSHDMAP_TECHNIQUE = {
    "soft shadow maps",
    {
        {SLOT_CURRENT_WATER, FX_WATER_BASIC, FX_WATER_BUMP},
        {SLOT_CURRENT_WATER2, FX_WATER_BASIC, FX_WATER_BUMP},
        {SLOT_CURRENT_WATER_AMB, FX_WATER_AMB_BASIC, FX_WATER_AMB_BUMP},
        {SLOT_CURRENT_BUMP2, FX_BUMP2_BASIC, FX_BUMP2_BASIC},
        {SLOT_CURRENT_BUMPWO, FX_BUMPWO_BASIC, FX_BUMPWO_BASIC},
        {SLOT_CURRENT_BUMPWO_MORPH, FX_BUMPWO_MORPH_BASIC, FX_BUMPWO_MORPH_BASIC},
        {SLOT_CURRENT_BUMPWO_ADDED, FX_BUMPWO_A_BASIC, FX_BUMPWO_A_BASIC},
        {SLOT_CURRENT_BUMPWO_ADDED_MORPH, FX_BUMPWO_A_MORPH_BASIC, FX_BUMPWO_A_MORPH_BASIC},
        {SLOT_CURRENT_BUMPWO_D, FX_BUMPWO_D_BASIC, FX_BUMPWO_D_BASIC},
        {SLOT_CURRENT_BUMPWO_D_MORPH, FX_BUMPWO_D_MORPH_BASIC, FX_BUMPWO_D_MORPH_BASIC},
        {SLOT_CURRENT_BUMP_ENVMAP, FX_BUMP_ENVMAP_BASIC, FX_BUMP_ENVMAP_BASIC},
        {SLOT_CURRENT_BUMP_ENVMAP_MORPH, FX_BUMP_ENVMAP_MORPH_BASIC, FX_BUMP_ENVMAP_MORPH_BASIC},
        {SLOT_CURRENT_MORPH_EMPTY, FX_MORPH_EMPTY_BASIC, FX_MORPH_EMPTY_BASIC},
        {SLOT_CURRENT_MORPH_PLAIN, FX_MORPH_PLAIN_BASIC, FX_MORPH_PLAIN_BASIC},
    },
    framemaps::CollectMirrors,
    framemaps::MirrorPasses,
    frame::LightMarks,
    framemaps::Lighting,
    nullptr,
    {0, 1, 2},
    0,
    framemaps::EffectSelection,
    false,
    true,
};

void ZEB::DrawSOFTSHDMAP(CVector cameraPosition, CVector lookAt, float width, float height, int, bool,
                         bool reflections, bool stencilShadows, bool mirrors, int lightsPerObject) {
	const FrameArgs args{cameraPosition, lookAt, width, height, reflections, stencilShadows, mirrors, lightsPerObject};
	framemaps::Run(this, SOFTSHDMAP_TECHNIQUE, args);
}
