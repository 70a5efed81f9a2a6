#pragma once
// The second half of a card: the picture that the first half left in render texture 450 broken down into blocks
// and faded to black, called by the effects that follow a card once they have loaded.
// Globals: faderinout (the mosaic level, 0 black to 1 whole). Main thread only.

extern float faderinout;

constexpr int CARD_TEXTURE = 450;

// False when Escape is down at one of its polls (texture 450 is then kept), true otherwise.
bool DrawImageFadeOut();
// One frame's quads of the mosaic of level f over the screen, with texture 450 selected.
void CardMosaic(float f);
