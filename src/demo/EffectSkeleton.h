#pragma once
// What every effect of the sequence shares: the compensation of its loading time, the fade set-up, the poll and
// the end of each frame, the scene pass into surface 1, the picture uploads, the shader holders, and the rule for
// missing data (one line naming the file and what is missing, then the effect's time in black frames).
// Globals: EffectSleep (MView and OBJECT_STARS are the sequence's, demo/Demo.h). Main thread only.
#include "base/Matrix.h"
#include "demo/Demo.h"

#include <string>

class CObject3D;
class CVertexBuffer;

// How the compensation, the chain's pauses and the card holds wait: the sequence's Sleep unless a test puts its own
// here.
extern void (*EffectSleep)(int ms);
// Told the loading time each effect measured (ms) and the delay it takes it off (D); null: nobody is told.
extern void (*EffectLoaded)(int ms, int D);

constexpr int EFFECT_BUMP_OFFSET = 448; // bump map i of the scene is render texture i + 448
constexpr float TICKS_PER_MS = 0.05f;

// Takes the loading time off the delay D: ms = trunc(TimeGet()) x 20; sleeps D - ms when that is above 0 and
// returns 0, else returns ms - D, the milliseconds the effect starts late. While the sequence's clock runs, ms is
// how far the step is past its planned start, the load and what the steps before it ran late, and a late start
// returns 0: the effect's pace moves its counter on to the plan at its first frame.
int EffectCompensate(int D);
// The fade of the skeleton: focal length 768 (unless setFocal is false), texture 1200 white, counter 0 rising,
// both fades black.
void EffectFadeSetup(bool setFocal = true);

enum class EffectPoll { Draw, Escape, Space };
// Steps of every frame before drawing: poll (Escape stops), BEGIN, then Space stops.
EffectPoll EffectBeginFrame();
// Keeps an effect's frame loop on its step's planned end while the sequence's clock runs, so that frames which
// cost more than planned skip the effect's time rather than stretch the step past the music: asked at the top of
// each frame, it draws a frame only when the frame would end by the step's planned end, as long as the last frame
// measured took (the first frame counts as long as the sequence's last; with none measured it is drawn while any
// time is left), so that the step after it, a card's build-up above all, keeps its length; and it says how far the
// effect's counter is behind the plan for the effect to move it on (its fades and length then follow). Without the
// clock it changes nothing.
// What it knows at the top also closes the loop faded (EffectFade): the frame after which no other fits, by the plan
// or by the counter's limit, is drawn fully covered, and a fade out too slow for what is left is hurried on, so that
// the step leaves its fade's colour on the screen for the pause or the step after it.
// One per frame loop, made just before it.
struct EffectPace {
	EffectPace();
	double last = -1.0; // real time of the previous frame's top; below 0 before the first
	// ticksLeft: the ticks the effect's counter still has to run. False when the loop is to end now; else true, with
	// *behind the ticks the counter is to move on by (0 when it is not behind).
	bool Next(double ticksLeft, double* behind);
	// The same for a counter t that runs rate units a tick up to L: t is moved on itself.
	bool Next(float& t, float L, float rate);
};

// Fade(dt x F) at the end of a frame of dt ticks, on the frame loop's pace: fully covered when no frame is to follow
// this one (the counter runs out with dt, or the plan has no room for another as long as this one), and during a
// fade out the counter kept to its share of the ticks left, so that the fade reaches its colour by the loop's last
// frame whatever its own speed and the frames' length.
void EffectFade(float dt, float F);
// Steps after drawing: dt = TimeGet(), EffectFade(dt, F), END, flip. Returns dt.
float EffectFinishFrame(float F);
// The end of a frame loop, on every path: when the last frame it presented was not fully covered (Space cut it short,
// or a frame that cost more than the one before it took the room of the closing frame), one frame covered in the
// fade-out's colour is presented, none after Escape; then the keys are cleared (EffectEndKeys).
void EffectEnd();
// The end of every path: the Escape and Space keys cleared.
void EffectEndKeys();

// Renders into surface 1 from here on, cleared, with MView and then the effect's view loaded.
void EffectScenePass(const CMatrix& view);
// The main pass up to the object: the screen cleared under the view at focal, then the scene pass into surface 1
// over a dark grey backdrop that covers the whole surface.
void EffectMainPassStart(const CMatrix& view, float focal);
// Every face's second texture = its texture + 448.
void EffectBumpFaces(CObject3D* mesh);
// Reads a PNG into a render texture; a picture that cannot be read leaves a black picture in the slot (what it
// would have shown shows black) and gives false.
bool EffectTexture(int slot, const char* path);
// A shader holder: a fresh record with the placeholder cube and the text compiled. A text that does not compile
// is reported like missing data; the holder is still returned so that the clean-up stays the same.
CVertexBuffer* EffectProgram(const char* text, const char* name);
// Releases and deletes a buffer; null is ignored.
void EffectFreeBuffer(CVertexBuffer*& vb);

// What is wrong with a data file, for the person running the program: "<file>: missing", "<file>: empty",
// "<file>: not a scene file (cut short at byte N)" (from the scene's last refused load), or what the step found
// lacking in it (what, said in those words).
std::string DataFault(const char* file, const char* what);
// The missing-data report: one line on standard error (and in the engine log when it is on), naming the file, what
// is wrong with it (DataFault) and what the step shows instead (instead, in the words of the person watching: "the
// ripple shows black"; none when empty); the effect's own name is not the user's concern.
void EffectMissing(const char* effect, const char* file, const char* what, const char* instead);
// The effect's time in black frames: the glow and the fade over an empty scene, from t until L (fade out from
// L - K, speed F). False on Escape, true otherwise.
bool EffectBlackRun(float t, float L, float K, float F, void (*glow)());
// The same with the effect's own time unit: t advances by dt x rate each frame.
bool EffectBlackRunScaled(float t, float L, float K, float F, float rate, void (*glow)());
