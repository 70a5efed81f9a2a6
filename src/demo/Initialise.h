#pragma once
// The demonstration's set-up: the global Scene as a plain loader and the procedural textures that the cards, the
// loading frame and the effects share (render slots 4, 998, 999, 1022, 1023 and 1024). Main thread only, once
// the video has started.

void Initialise();
// The procedural textures alone, in the order and with the texture switches of the set-up.
void CreateSequenceTextures();
// The distance of the texture formulas: sqrt(q) through a reciprocal-square-root estimate and one Newton step;
// 0 for q = 0.
float SequenceDistance(float q);
