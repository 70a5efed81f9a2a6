#pragma once
#include "base/Matrix.h"
#include "base/Vector.h"

#include <string>

// The effects of the sequence. Each loads what it draws, keeps step with the music by taking its loading time off a
// fixed delay, runs its length in frames that end with the glow and the fade, and frees what it made. True when it
// ran to its end or was cut short by Space, false on Escape. Main thread only.

// A flight of 32 butterflies over a picture, from the monarch scene that the main program preloaded (left loaded).
bool MonarchDebut(int length, int view, char* picture);
// The same flight, loading the monarch scene itself and cleaning it at the end.
bool Monarch(int length, int view, char* picture);
// Loads the monarch scene as the main program's preloading does; the load's result.
unsigned InitMonarchDebut();
// 1,331 morphing copies of OBJECT_STARS inside a star sky; frees OBJECT_STARS.
bool Stars(int length);

class CObject3D;
class CSurfaces;
// The two halves of the fractal object (z below and above 0, the quarter x, y <= 0, scaled by 12) and whether each
// was made; filled by InitMandel, never freed. p counts the halves computed (the progress bar).
extern CObject3D** tabobj;
extern int* tabobjs;
extern int p;
// The mesher InitMandel made; it stays allocated.
extern CSurfaces* MandelSurfaces;
// Computes the object before the music, with a progress bar.
void InitMandel();
// The object in its sky along the camera path; the int is not read. The halves stay allocated, the scene is not
// cleaned.
bool Mandel(int unused);
// Azimuth, elevation, distance and light angle of the camera path at key time t (0 to 12).
void MandelKeys(float t, float out[4]);

// The tunnel flight along the scene's camera path; N keys give (N - 8) x 15 ticks, N <= 8 or no path no frame.
bool Wormhole(int unused);
// A camera path: n keys of eye positions and look-at points.
struct WormholePath {
	int n = 0;
	const CVector* eye = nullptr;
	const CVector* target = nullptr;
};
// Where the camera and the companion are at path time t.
struct WormholePose {
	CVector eye, direction, companion;
	float roll = 0.0f; // degrees
};
WormholePose WormholeAt(const WormholePath& path, float t);
// The path of the scene's animation container; false when the scene has none.
bool WormholeScenePath(WormholePath* out);
// Where Wormhole takes its path from (WormholeScenePath unless a test supplies one).
extern bool (*WormholePathSource)(WormholePath* out);

// The chain of cards and effects; false at the first step that returns false (the rest is skipped).
bool RunDemoChain();
// Points the main program's hooks at InitMandel and RunDemoChain (the program does it before the launch handler).
void InstallDemoSteps();
// Called with the step number (1 to 21) as each step starts; null by default.
extern void (*DemoStepStarted)(int step);
// What a step is and what it lasts on a real clock when its loads take no time (on the generator's data): the
// plan that the chain's waits keep it to, and the music's length.
struct DemoStepPlan {
	const char* name;
	double length; // seconds
};
const DemoStepPlan& DemoStep(int step); // 1 to 21 (any other: an empty name and no length)
double DemoPlannedLength();             // the whole chain's, seconds
// The timing log's closing words on a chain that reached step lastStep (1 to 21; starts[s] is when step s started,
// end when the chain ended or stopped, seconds on one clock): "the sequence lasted L s against P s planned; late
// steps: ..." with the length of the steps run, their planned length, and each step that ran more than a tenth of a
// second past its length ("none" when none did). The last step counts only when the chain ran to its end (done):
// one that Escape cut short has no length of its own. Empty when lastStep is out of range.
std::string DemoTimingSummary(const double* starts, int lastStep, double end, bool done);
// How the chain starts a step, on the sequence's clock: the plan point moved to the step's planned start (seconds from
// the sequence's start), waiting there when the chain is ahead of it (the step before ended early: an effect draws no
// frame that would end past its planned end), so that the step keeps its length; then its effect's planned end.
void DemoStepBegins(double plannedStart, double plannedEnd);

// Copy `copy`'s vertices at phase p: keys (trunc(p) + copy) mod 2 and the other, blended by the fraction of p,
// normals renormalised.
void MonarchBlend(const CObject3D* obj, int copy, float p, CVector* positions, CVector* normals);
// The eye of the Monarch effects for a view number, elevation e and distance r (azimuth view x pi/2 + pi/3).
CVector MonarchEye(int view, float e, float r);
// The world matrix of lattice copy (i, j, k) of Stars at spins u, w and light angle b.
CMatrix StarsWorld(int i, int j, int k, float u, float w, float b);

// The butterflies' places: the 8 x 8 x 8 grid point n = i + 8j + 64k at (4i - 16, 4j - 16, 4k - 16), then shuffled by
// 262,144 draws of the unseeded rand(), so each call goes on with the sequence the previous one left.
void MonarchPlaces(CVector grid[512]);

// The shader texts, kept for the tests that compile them.
extern const char* const MONARCH_SHADER;
extern const char* const STARS_SHADER;
extern const char* const MANDEL_SHADER;
extern const char* const WORMHOLE_SHADER;
