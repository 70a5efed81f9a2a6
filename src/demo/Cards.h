#pragma once
// The cards between the effects: full-screen pictures in render slot 450, faded in and out in step with the music
// (DrawImage) or built up from and broken down into blocks (DrawImageFadeIn, DrawImageFadeOut, two halves of one
// card between which the picture stays on screen). Each returns false only when Escape is down at one of its polls.
// Globals: faderinout; render slot 450. Main thread only.

extern float faderinout; // build-up level of the mosaic cards: 0 black, 1 the whole picture

constexpr int CARD_TEXTURE = 450;

bool DrawImage(char* name);
bool DrawImageFadeIn(char* name);
bool DrawImageFadeOut();
// Two black bars of 80 rows at the top and the bottom of the screen.
void BordsNoirs();

// Blocks per side of the mosaic of level f (f above 0.95 is the whole picture, one quad).
int MosaicBlocks(float f);
// The columns and rows of quads that draw it on the screen: blocks narrower (lower) than a pixel show nothing a
// pixel can, so past one block per pixel each column (row) of pixels carries the texel at its centre.
int MosaicColumns(float f);
int MosaicRows(float f);
// Queues the mosaic of level f over the whole screen with the current texture. From 128 x 128 quads on, the mosaic
// of a card's own picture (the one its build-up loaded) is one screen-sized picture of its blocks, one quad.
void CardMosaic(float f);
