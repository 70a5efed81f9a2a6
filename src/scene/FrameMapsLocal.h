// What the direct and the soft shadow-map techniques share: the sections of their rows, which tell the two
// apart by the row they are handed. Main thread only, inside a frame.
#pragma once

#include "scene/FrameLocal.h"

namespace framemaps {

// The technique's frame start (entry target, clear flags, frame view matrix), then the skeleton with its row.
void Run(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
// The further active slots, the matrices of the shadowed effects and the sun flag of the base passes.
void EffectSelection(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
// The mirror records, the soft technique's planes made unit length as they are made.
void CollectMirrors(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
// The plain pre-pass under one first-pass selection, the mirrors, and the water variables of the map effects.
void MirrorPasses(ZEB* z, const FrameTechnique& t, const FrameArgs& args);
// The gate, every light record's maps and lit pass, the slots reset, the unshadowed lit passes, the final pass
// and the closing states.
void Lighting(ZEB* z, const FrameTechnique& t, const FrameArgs& args);

} // namespace framemaps
