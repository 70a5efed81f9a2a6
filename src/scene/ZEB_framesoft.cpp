// The soft shadow-map technique: the direct technique's frame with the soft variants of the receivers' effects,
// which filter the maps, the point lights' fall-off on them, one more water slot, its own mirror states and
// blending on after the added objects' base pass. The shared sections (ZEB_framedirect.cpp) tell the two apart
// by this row.
// Globals: as the direct technique. Main thread only.
#include "scene/FrameMapsLocal.h"

const FrameTechnique SOFTSHDMAP_TECHNIQUE = {
    "soft shadow maps",
    BASIC_SLOT_CHOICES,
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
