#pragma once
// The fade of the sequence: one full-screen quad over the frame whose opacity follows a counter that the effects
// advance by their frame step (0 covered, the top uncovered). Fade2 is the letterboxed variant, between the black
// bars of the cards. Globals: the fade state below and render texture 1200. Main thread only.

extern float COUNTER_FADE;   // 0 fully covered, 128 (Fade) or 32 (Fade2) uncovered; no lower clamp
extern float INCREMENT_FADE; // +1 uncovers, -1 covers
extern int fade_start;       // colour of the fade in: 0 black, else white
extern int fade_end;         // colour of the fade out: 0 black, else white
extern int first_fade;       // true until InitFade(int, int) has made texture 1200 once

constexpr int FADE_TEXTURE = 1200;

void InitFade();
void InitFade(int start, int end);
void InitFade2(int start, int end);
// Clears the Space key and frees every texture of the renderer's current container.
void CloseFade();
void CloseFade2();
void Fade(float step);
void Fade2(float step);
