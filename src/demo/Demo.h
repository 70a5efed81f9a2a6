#pragma once
// The demonstration's shared state and small routines: the globals of the sequence that the cards, the glow and the
// effects read, the one wait of the sequence, and the main program. Render is the render folder's global and Scene
// the one scene (SceneGlobal.cpp). Main thread only.
#include "base/Matrix.h"

class CObject3D;

extern CMatrix MView;           // the fixed view matrix of the surface passes (the identity)
extern CObject3D* OBJECT_STARS; // copy of the first world object of data/stars.zeb, owned by whoever draws it last
extern float scalex, scaley;    // screen width / 1024 and height / 768, for 2D layouts made at 1024 x 768
extern float SCREEN_RATIO;      // aspect ratio handed to the renderer after video start

// Waits ms milliseconds. Every wait of the sequence goes through here, so that a stepped clock can stand in for
// the time that passes (the clock then moves on by ms and nothing waits). The wait polls the events as it goes and
// ends early once Escape is down (at once when it already is).
void Sleep(int ms);
// A test switch: milliseconds every presented frame costs on top of its own (0: none). SlowFrame waits them (on the
// stepped clock when one is set); installed as the shell's AfterSwap, it runs after every flip.
extern int DemoSlowFrameMs;
void SlowFrame();
// The poll of every frame and wait of the sequence: the shell's ReadEvents, except that Escape, once seen, stays in
// TabKeys[27] until the sequence clears it. False while Escape is down.
bool SequencePoll();
// An empty hook of the shell's activation.
void GAMES_ACTIVATE_PROC(bool, bool);
// True when path opens for reading.
bool fexist(char* path);

// The main program: renderer set-up, video start, scene and sound set-up, preloading, the loading frame, the music,
// then the chain. Returns the video start's result when that fails, else 0.
int GAMES_PROGRAMME_PRINCIPAL();

// Hooks of the main program for the steps other parts of the demonstration bring (the Mandel set-up and the chain
// of cards and effects). Null runs nothing; the chain's result says whether it ran to its end (false on Escape).
extern void (*DemoMandelSetup)();
extern bool (*DemoChain)();

// Escape at once (the program's own main turns it on; the tests that run the sequence in their own process leave it
// off): a watch thread sees a press of Escape while a frame or a load keeps the main thread busy, and ends the
// process there with status 0, the music thread stopped and joined, the sound output closed in order and the
// display's gamma given back. DemoQuitting, when set, is called first on that thread (the timing log's last lines).
extern bool DemoEscapeAtOnce;
extern void (*DemoQuitting)();
