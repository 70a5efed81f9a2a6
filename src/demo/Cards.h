#pragma once
// The image cards: full-screen pictures between the effects, in render texture 450. The second half of a card
// breaks the picture that the first half left down into blocks and fades it to black.
// Globals: faderinout (the mosaic level, 0 black to 1 whole). Main thread only.

extern float faderinout;

constexpr int CARD_TEXTURE = 450;

// Each card returns false when Escape is down at one of its polls (texture 450 is then kept), true otherwise.
// Fades the picture in from black, holds it (7.3 s less its loading time) and fades it out.
bool DrawImage(char* name);
// Builds the picture up from coarse blocks and leaves it on the screen and in texture 450.
bool DrawImageFadeIn(char* name);
bool DrawImageFadeOut();
// One frame's quads of the mosaic of level f over the screen, with texture 450 selected.
void CardMosaic(float f);
