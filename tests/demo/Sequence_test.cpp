// The whole sequence on the generator's data, headless: the main program from the launch routine to its return on
// the stepped clock, four frames a second of sequence, in a small window of a private X server, its sound rendered
// step by step through the loopback device and set against an independent decode of the music.
#include "mesh/Object3D.h" // before the X headers, whose macros clash with its names
#include "ChildProcess.h"
#include "DemoDataCopy.h"
#include "DemoHarness.h"
#include "EffectHarness.h"
#include "StepLooks.h"
#include "base/Tolerances.h"
#include "demo_scenes.h"
#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "platform/GammaRecorder.h"
#include "platform/Platform.h"
#include "render/GLDispatch.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern ZEB Scene;

namespace {

using demo_test::Frame;
using demo_test::Harness;

struct WorkFolder {
	left_behind::WatchedFolder made{"demo_sequence"};
	std::string path = made.path, before;
	WorkFolder() {
		before = std::filesystem::current_path().string();
		std::filesystem::current_path(path);
	}
	~WorkFolder() {
		std::filesystem::current_path(before);
	}
};

struct Window {
	PrivateServer server;
	Window() : server(320, 240) {}
	bool Open() {
		Harness::LowThreads();
		if (!server.Start()) return false;
		WX = 320;
		WY = 240;
		return OpenWindowC(0, 0, &WX, &WY, true);
	}
	~Window() {
		OGG_Stop();
		DeInitSound();
		Render.DeInitVideo();
		CloseWindowC();
		server.Stop();
	}
};

// The runs of the whole chain, those of the keys and missing files too, run in the trees without the sanitizers:
// the code they go through is the effects', which their own tests run sanitized, and under the sanitizers each run
// takes minutes.
#ifdef DEMO_WHOLE_SEQUENCE

double FractionAbove(const Frame& f, int level) {
	size_t n = 0;
	for (size_t i = 0; i + 2 < f.rgb.size(); i += 3) n += (f.rgb[i] + f.rgb[i + 1] + f.rgb[i + 2]) / 3 > level;
	return (double)n / (double)(f.width * f.height);
}

double MeanDifference(const Frame& a, const Frame& b) {
	double sum = 0.0;
	for (size_t i = 0; i < a.rgb.size(); i++) sum += std::abs((int)a.rgb[i] - (int)b.rgb[i]);
	return sum / (double)a.rgb.size();
}

// [SECTION] Sound

constexpr int kRate = 44100;

// The samples of a 16-bit stereo WAV file (left first); empty when it is not one.
std::vector<int16_t> ReadWav(const std::string& path) {
	// read whole: the decode is some 45 MB
	std::ifstream in(path, std::ios::binary | std::ios::ate);
	const std::streamoff size = in ? (std::streamoff)in.tellg() : 0;
	std::vector<unsigned char> b(size > 0 ? (size_t)size : 0);
	in.seekg(0);
	if (!in.read((char*)b.data(), (std::streamsize)b.size())) b.clear();
	auto u32 = [&](size_t at) {
		return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
	};
	auto u16 = [&](size_t at) { return (unsigned)(b[at] | b[at + 1] << 8); };
	std::vector<int16_t> samples;
	if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
	    std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
		return samples;
	bool stereo16 = false;
	for (size_t at = 12; at + 8 <= b.size();) {
		const std::string id(b.begin() + (long)at, b.begin() + (long)at + 4);
		const uint32_t length = u32(at + 4);
		if (id == "fmt " && at + 24 <= b.size())
			stereo16 = u16(at + 8) == 1 && u16(at + 10) == 2 && u32(at + 12) == kRate && u16(at + 22) == 16;
		if (id == "data" && stereo16) {
			const size_t n = std::min<size_t>(length, b.size() - at - 8) / 2;
			for (size_t i = 0; i < n; i++) samples.push_back((int16_t)u16(at + 8 + 2 * i));
			return samples;
		}
		at += 8 + length + (length & 1);
	}
	return samples;
}

// The normalised correlation of window frames of the decode from frame from with the capture from frame at (the
// two channels summed).
double Correlation(const std::vector<int16_t>& capture, size_t at, const std::vector<int16_t>& decode, size_t from,
                   size_t window) {
	double xy = 0.0, xx = 0.0, yy = 0.0;
	for (size_t i = 0; i < window; i++) {
		const double x = (double)capture[(at + i) * 2] + capture[(at + i) * 2 + 1];
		const double y = (double)decode[(from + i) * 2] + decode[(from + i) * 2 + 1];
		xy += x * y;
		xx += x * x;
		yy += y * y;
	}
	return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

double Rms(const std::vector<int16_t>& s, size_t firstFrame, size_t frames) {
	double sum = 0.0;
	for (size_t i = firstFrame * 2; i < (firstFrame + frames) * 2; i++) sum += (double)s[i] * s[i];
	return std::sqrt(sum / (double)(frames * 2));
}

// The frames from the first to the last with a sample beyond level (the span of what is heard); {0, 0} for none.
std::pair<size_t, size_t> Audible(const std::vector<int16_t>& s, int level) {
	size_t first = s.size(), last = 0;
	for (size_t i = 0; i < s.size(); i++)
		if (std::abs((int)s[i]) > level) {
			first = std::min(first, i / 2);
			last = i / 2;
		}
	return first == s.size() ? std::make_pair<size_t, size_t>(0, 0) : std::make_pair(first, last + 1);
}

// The threads of this process by name.
std::multiset<std::string> Threads() {
	std::multiset<std::string> names;
	for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
		std::ifstream comm(task.path() / "comm");
		std::string name;
		std::getline(comm, name);
		names.insert(name);
	}
	return names;
}

std::string Listed(const std::multiset<std::string>& names) {
	std::string out;
	for (const std::string& n : names) out += n + " ";
	return out;
}

// [SECTION] Step lengths

// The frames each routine draws at a frame step of dt ticks, counted the way it keeps its counter (a float, moved
// by the ticks TimeGet gives after each presented frame), so that the whole run can be held to them frame for frame.

// A build-up (DrawImageFadeIn) or take-down (DrawImageFadeOut) in the chain, which time drives: from its start,
// late seconds after where it is planned to start, a frame of its levels is drawn while the phase would end nearer
// its 0.8 s with that frame and the closing one than with the closing one alone (the first while any time is left
// when the sequence has measured no frame yet), then the closing frame: the whole picture, or black.
int CardPhaseFrames(double frame, double late, bool measured = true) {
	int n = 1;
	for (double left = 0.8 - late; measured || n > 1 ? left >= 1.5 * frame : left > 0.0; left -= frame) n++;
	return n;
}

// The frames of DrawImage's fade in.
int CardFadeInFrames(float dt) {
	int n = 0;
	for (float b = 0.0f; b < 1.0f - SMALLF; b += dt * 0.125f) n++;
	return n;
}

// DrawImage's hold: the card's 7.46 s less its fade in, its whole picture's frame and the two frames after the hold.
double CardHold(double frameStep) {
	return std::max(7.46 - (CardFadeInFrames((float)(frameStep * 50.0)) + 3) * frameStep, 0.0);
}

// DrawImage: the fade in, the whole picture, then after the hold the fade out, whose first step counts the hold as
// well, then one black frame.
int CardFrames(float dt, int holdMs) {
	int n = 2;
	float b = 0.0f;
	for (; b < 1.0f - SMALLF; b += dt * 0.125f) n++;
	b = 1.0f;
	for (float step = dt + (float)holdMs * 0.05f; b != 0.0f; step = dt) {
		n++;
		b = std::max(b - step * 0.125f, 0.0f);
	}
	return n;
}

// An effect's frame loop in the chain, which ends by its step's planned end: from its start (seconds after the
// step's planned start, its load compensation and card take-down done) a frame is drawn while it would end by the
// planned end (end, seconds after the same start), the first counted as long as the frames before it, and while its
// counter is below its limit. The first frame moves the counter by nothing (the
// clock was just set), every later one by dt x rate; a counter behind the plan (the ticks it still has to run more than
// the ticks left to the planned end) is moved on to it.
struct PlannedLoop {
	double start, end;
};
int EffectFrames(float dt, float rate, float limit, PlannedLoop plan) {
	const double frame = dt * 0.02;
	int n = 0;
	float t = 0.0f, step = 0.0f;
	for (;; n++) {
		t += step * rate;
		step = dt;
		const double left = plan.end - (plan.start + n * frame);
		if (!(t < limit) || left < frame - 1e-6) break;
		const double behind = (limit - t) / rate - left * 50.0;
		if (behind > 0.0) t = std::min(t + (float)(behind * rate), std::nextafter(limit, 0.0f));
	}
	return n;
}

// The caustic effect's four shots of their own rates; in the chain a frame moves the counter by its ticks shot by
// shot, each part at the rate of the shot it falls in, and a counter behind the plan is moved on the same way.
int CausticFrames(float dt, PlannedLoop plan) {
	const float rates[4] = {0.0026315790f, 0.00097560976f, 0.0014285714f, 0.0013333333f};
	const auto moveOn = [&](float s, double ticks) {
		while (ticks > 0.0 && s < 4.0f) {
			const int shot = (int)s;
			const double room = ((float)(shot + 1) - s) / rates[shot];
			if (ticks < room) return s + (float)(ticks * rates[shot]);
			s = (float)(shot + 1);
			ticks -= room;
		}
		return s;
	};
	const double frame = dt * 0.02;
	int n = 0;
	float s = 0.0f;
	for (;; n++) {
		if (n > 0) s = moveOn(s, dt);
		const double left = plan.end - (plan.start + n * frame);
		if (!(s < 4.0f) || left < frame - 1e-6) break;
		double ticks = 0.0;
		for (int shot = (int)s; shot < 4; shot++) ticks += std::min((float)(shot + 1) - s, 1.0f) / rates[shot];
		s = std::min(moveOn(s, ticks - left * 50.0), std::nextafter(4.0f, 0.0f));
	}
	return n;
}

// What one step of the chain lasts beside its waits (the holds, load compensations and pauses, which take off what
// the steps before ran late): the lengths of its counted phases on a real clock (fades, build-ups, effect lengths),
// the frames it draws once whatever the clock (none since the effects end on the plan) and the frames its counters
// and the plan give at the frame step.
struct StepLength {
	int step;
	double timed;
	int phases, singles, frames;
};

// late: seconds each step (by its number) started after its planned start.
std::vector<StepLength> ExpectedLengths(double frameStep, const std::vector<double>& late) {
	const float dt = (float)(frameStep * 50.0);
	// the build-ups from their steps' planned starts (the first with no frame measured before it), the take-downs
	// from their own
	const auto in = [&](int step) { return CardPhaseFrames(frameStep, late[(size_t)step], step > 1); };
	const int out = CardPhaseFrames(frameStep, 0.0);
	const double hold = CardHold(frameStep);
	const int holdMs = (int)std::lround(hold * 1000.0);
	const double wormhole = (kWormholeKeys - 8) * 15 * 0.02, figure = 5.7 / 0.004149378 * 0.02;
	// where each effect's loop begins after its step's planned start (its load compensation, D, and the card it
	// takes down first), and where it is planned to end (its step's length less the chain's pause after it)
	const auto loop = [&](int step, double D, bool takesCardDown, double pauseAfter = 0.0) {
		return PlannedLoop{D + (takesCardDown ? out * frameStep : 0.0), DemoStep(step).length - pauseAfter};
	};
	return {
	    {1, 0.8 + 0.8, 2, 0, in(1) + out},
	    {2, 6.0, 1, 0, EffectFrames(dt, 1.0f, 300.0f, loop(2, 0.5, false))},
	    {3, 7.0, 1, 0, EffectFrames(dt, 1.0f, 350.0f, loop(3, 0.5, false))},
	    {4, 8.0, 1, 0, EffectFrames(dt, 1.0f, 400.0f, loop(4, 0.5, false, 0.5))},
	    {5, 7.46 - hold, 1, 0, CardFrames(dt, holdMs)},
	    {6, 7.46 - hold, 1, 0, CardFrames(dt, holdMs)},
	    {7, 7.46 - hold, 1, 0, CardFrames(dt, holdMs)},
	    {8, 6.0, 1, 0, EffectFrames(dt, 0.016666668f, 5.0f, loop(8, 0.5, false))},
	    {9, 0.8, 1, 0, in(9)},
	    {10, 0.8 + 27.0, 2, 0, out + EffectFrames(dt, 1.0f, 1350.0f, loop(10, 3.0, true))},
	    {11, 0.8, 1, 0, in(11)},
	    {12, 0.8 + figure, 2, 0, out + EffectFrames(dt, 0.004149378f, 5.7f, loop(12, 3.0, true))},
	    {13, 0.8, 1, 0, in(13)},
	    {14, 0.8 + 14.5, 2, 0, out + EffectFrames(dt, 0.0068965517f, 5.0f, loop(14, 3.0, true))},
	    {15, 27.6, 1, 0, EffectFrames(dt, 0.008695652f, 12.0f, loop(15, 0.5, false))},
	    {16, 0.8, 1, 0, in(16)},
	    {17, 0.8 + wormhole, 2, 0,
	     out + EffectFrames(dt, 0.06666667f, (float)(kWormholeKeys - 8), loop(17, 3.0, true))},
	    {18, 57.1, 4, 0, CausticFrames(dt, loop(18, 0.5, false))},
	    {19, 10.0, 1, 0, EffectFrames(dt, 1.0f, 500.0f, loop(19, 2.5, false))},
	    {20, 10.0, 1, 0, EffectFrames(dt, 1.0f, 500.0f, loop(20, 2.5, false, 3.5))},
	    {21, 0.8 + 0.8, 2, 0, in(21) + out},
	};
}

struct Start {
	int step;
	double at;
	int presented = 0; // frames presented before it
};
std::vector<Start> gStarts;
struct Pause {
	int step;
	double at;
	int ms;
};
std::vector<Pause> gPauses;
Harness* gHarness = nullptr;
size_t gSoundAtFirstStep = 0; // frames captured when the chain began, just after the music was started
double gChainEnd = -1.0;      // clock time at which the chain returned
int gChainEndFrames = 0;      // frames presented by then

// [SECTION] What each step shows

// Each effect step is looked at with the step rules of StepLooks.h at three times of its own counter, counted from
// its first frame: the first that draws a buffer of its own (the card that some effects take down first draws only
// the renderer's quads).
// The frames are read as they are presented, the figure's floor places at its shadowed floor draw.
struct LookShot {
	int step = 0, look = 0; // look 0: the fade in done, 1: halfway, 2: before the fade out
	double tick = 0.0;
	steplook::Image frame;
	bool floorSeen = false;
	steplook::FloorRegions floor;
};
struct Looks {
	const steplook::Step* step = nullptr; // the effect step running; null in the cards and pauses
	std::vector<double> wanted;
	size_t next = 0;
	double first = -1.0;  // clock time of the step's first drawn frame
	int drawsInFrame = 0; // every buffer draw of the frame
	int effectDraws = 0;  // those of buffers not the renderer's own (its quads, lines and screen passes)
	bool floorSeen = false;
	steplook::FloorRegions floor;
	std::vector<LookShot> shots;
};
Looks gLooks;

void LookStepStarted(int step) {
	gLooks.step = steplook::FindStep(step);
	gLooks.next = 0;
	gLooks.first = -1.0;
	if (gLooks.step) gLooks.wanted = steplook::LookTicks(*gLooks.step, gHarness->frameStep * 50.0);
}

void LookDraw() {
	const CVertexBuffer* b = Render.CurrentVertexBuffer;
	const CVertexBuffer* own[] = {&Render.QuadBatch,       Render.QuadBatch.LOD, &Render.QuadBuffer1,
	                              &Render.QuadBuffer2,     &Render.QuadBuffer3,  &Render.LineBuffer,
	                              &Render.ScreenPassBuffer};
	gLooks.effectDraws += std::find(std::begin(own), std::end(own), b) == std::end(own);
	// the figure's frame: the depth pass's figure and floor, the shadowed figure, then its floor
	if (++gLooks.drawsInFrame == 4 && gLooks.step && gLooks.step->kind == steplook::Kind::Figure) {
		gLooks.floor = steplook::FigureFloor(gHarness->width, gHarness->height);
		gLooks.floorSeen = true;
	}
}

// After each flip, the clock already moved on by the frame step.
void LookAtPresented() {
	const bool drew = gLooks.effectDraws > 0, floorSeen = gLooks.floorSeen;
	gLooks.drawsInFrame = gLooks.effectDraws = 0;
	gLooks.floorSeen = false;
	fxtest::gDraws.draws.clear();
	fxtest::gDraws.quads.clear();
	fxtest::gDraws.blurs.clear();
	if (!gLooks.step) return;
	const double shownAt = gHarness->Now() - gHarness->frameStep;
	if (gLooks.first < 0.0) {
		if (!drew) return;
		gLooks.first = shownAt;
	}
	const double tick = (shownAt - gLooks.first) / 0.02;
	if (gLooks.next >= gLooks.wanted.size() || tick < gLooks.wanted[gLooks.next] - 1e-6) return;
	const Frame shown = gHarness->ReadPresented();
	LookShot shot;
	shot.step = gLooks.step->number;
	shot.tick = tick;
	shot.frame.width = shown.width;
	shot.frame.height = shown.height;
	shot.frame.rgb = shown.rgb;
	shot.floorSeen = floorSeen;
	shot.floor = gLooks.floor;
	// DEMO_LOOKS_PNG: a folder to keep the frames looked at, for a person to see what the rules judged
	if (const char* folder = getenv("DEMO_LOOKS_PNG")) {
		char name[64];
		snprintf(name, sizeof name, "/step%02d_%zu.png", shot.step, gLooks.next);
		demo_test::SaveFramePng(shown, folder + std::string(name));
	}
	// one frame stands for every look it reaches (frames far apart)
	for (; gLooks.next < gLooks.wanted.size() && tick >= gLooks.wanted[gLooks.next] - 1e-6; gLooks.next++) {
		shot.look = (int)gLooks.next;
		gLooks.shots.push_back(shot);
	}
}

// ... then whether the next frame is drawn, the look just taken counted.
void LookPresented() {
	LookAtPresented();
	gHarness->Drawing();
}

// Whether a frame shown at shownAt is drawn: it may be a look at the effect step running (its first drawn frame at
// tick 0), or the last of a card that only builds up, read as the next step starts. The loading and each step's
// start up to its first frame are drawn whole: what a step sets up there may stay on its surfaces.
bool ReadsFrameAt(double shownAt) {
	if (gStarts.empty() || gStarts.back().presented == gHarness->presented) return true;
	if (DemoStep(gStarts.back().step).length < 1.0) return true;
	if (!gLooks.step || gLooks.next >= gLooks.wanted.size()) return false;
	const double tick = gLooks.first < 0.0 ? 0.0 : (shownAt - gLooks.first) / 0.02;
	return tick >= gLooks.wanted[gLooks.next] - 1e-6;
}

void StartLooks() {
	gLooks = Looks();
	fxtest::gDraws.Reset();
	fxtest::gDraws.beforeDraw = LookDraw;
	fxtest::gDraws.active = true;
	AfterSwap = LookPresented;
}

void StopLooks() {
	AfterSwap = nullptr;
	fxtest::gDraws.active = false;
	fxtest::gDraws.Reset();
	gLooks.step = nullptr;
}

// Every effect step, looked at three times, shows what it draws.
void ExpectEffectStepsLookRight() {
	for (const steplook::Step& step : steplook::EffectSteps()) {
		int looks = 0, floorJudged = 0;
		for (const LookShot& shot : gLooks.shots) {
			if (shot.step != step.number) continue;
			looks++;
			steplook::Image background;
			std::string why;
			ASSERT_TRUE(steplook::Background(step, shot.frame, "data", &background, &why)) << why;
			const steplook::FloorRegions* floor = shot.floorSeen ? &shot.floor : nullptr;
			const steplook::Measures m = steplook::Measure(shot.frame, background, floor);
			floorJudged += m.floorRatio >= 0;
			EXPECT_EQ(steplook::Check(shot.frame, step, background, floor), "")
			    << "step " << step.number << " at tick " << shot.tick << " of " << step.ticks;
			fprintf(
			    stderr,
			    "step %d look %d at tick %.1f: white %.3f black %.3f lit %.3f changed %.3f spread %.1f floor %.2f\n",
			    step.number, shot.look, shot.tick, m.white, m.black, m.lit, m.changed, m.waterSpread, m.floorRatio);
		}
		EXPECT_EQ(looks, 3) << step.name;
		// the floor and the shadow's side of it are in view in one look at least
		if (step.kind == steplook::Kind::Figure) {
			EXPECT_GE(floorJudged, 1);
		}
	}
}

// The picture each step shows is its own: a card's snapshot is nearest to its own card of all the chain's pictures,
// an effect's snapshot (halved) nearest to its own of the kept step pictures and within kThumbnailPsnr of it.
constexpr double kCardPsnr = 20.0, kThumbnailPsnr = 30.0;
// And each kept picture is what this run shows: its snapshot shrunk as scripts/demo-thumbnails shrinks it (ImageMagick)
// matches the kept picture but for at most kThumbnailChanged of its pixels by more than kThumbnailLevels in a channel.
// The engine's approximate reciprocals, which differ from one processor maker to another, move at most one pixel of
// 19,200 (the pictures made with exact reciprocals instead); a kept picture that a change of the drawing has left
// behind differs in a band or more (the figure's floor edge before the render surfaces clamped: 1 %).
constexpr double kThumbnailChanged = 0.0025;
constexpr int kThumbnailLevels = 8;

// The share of pixels of a and b (of one size) that differ by more than `levels` in a channel.
double ShareChanged(const steplook::Image& a, const steplook::Image& b, int levels) {
	if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1.0;
	size_t changed = 0;
	for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
		bool differs = false;
		for (size_t c = 0; c < 3; c++) differs |= std::abs((int)a.rgb[i + c] - (int)b.rgb[i + c]) > levels;
		changed += differs;
	}
	return (double)changed / (double)(a.rgb.size() / 3);
}
const std::vector<std::pair<int, const char*>> kCards = {{1, "present"},   {5, "code"},  {6, "art"},
                                                         {7, "music"},     {9, "logo"},  {11, "figure"},
                                                         {13, "elephant"}, {16, "fish"}, {21, "endlogo"}};

// The best PSNR of the candidates other than own.
double RunnerUp(const std::vector<double>& psnr, size_t own) {
	double best = -1.0;
	for (size_t c = 0; c < psnr.size(); c++)
		if (c != own) best = std::max(best, psnr[c]);
	return best;
}

void ExpectStepsShowTheirOwnPictures(const std::vector<Frame>& snapshots, bool thumbnails) {
	std::vector<std::string> pictures;
	for (const auto& card : kCards) pictures.push_back(card.second);
	for (const char* p : {"prelude1", "prelude2", "prelude3", "end1", "end2"}) pictures.push_back(p);
	auto image = [](const Frame& f) {
		steplook::Image i;
		i.width = f.width;
		i.height = f.height;
		i.rgb = f.rgb;
		return i;
	};
	// the index of the nearest candidate, and the PSNR of each
	auto nearest = [](const steplook::Image& shot, const std::vector<steplook::Image>& candidates,
	                  std::vector<double>* psnr) {
		size_t best = 0;
		psnr->clear();
		for (size_t c = 0; c < candidates.size(); c++) {
			psnr->push_back(steplook::Psnr(shot, candidates[c]));
			if ((*psnr)[c] > (*psnr)[best]) best = c;
		}
		return best;
	};
	std::vector<steplook::Image> cards;
	for (const std::string& p : pictures) {
		steplook::Image i;
		std::string why;
		ASSERT_TRUE(steplook::ReadPicture("data/" + p + ".png", snapshots[0].width, snapshots[0].height, &i, &why))
		    << why;
		cards.push_back(i);
	}
	std::vector<double> psnr;
	for (size_t c = 0; c < kCards.size(); c++) {
		const size_t got = nearest(image(snapshots[(size_t)kCards[c].first - 1]), cards, &psnr);
		EXPECT_EQ(pictures[got], kCards[c].second) << "step " << kCards[c].first;
		EXPECT_GE(psnr[c], kCardPsnr) << "step " << kCards[c].first << " against " << kCards[c].second;
		fprintf(stderr, "step %d: %.1f dB from its card %s, nearest %s, next %.1f dB\n", kCards[c].first, psnr[c],
		        kCards[c].second, pictures[got].c_str(), RunnerUp(psnr, c));
	}
	if (!thumbnails) return;
	std::vector<steplook::Image> kept;
	for (int s = 1; s <= 21; s++) {
		char path[512];
		snprintf(path, sizeof path, "%s/step%02d.png", DEMO_THUMBNAILS, s);
		steplook::Image i;
		std::string why;
		ASSERT_TRUE(steplook::ReadPicture(path, snapshots[0].width / 2, snapshots[0].height / 2, &i, &why)) << why;
		kept.push_back(i);
	}
	for (const steplook::Step& step : steplook::EffectSteps()) {
		const size_t at = (size_t)step.number - 1;
		const size_t got = nearest(steplook::Halve(image(snapshots[at])), kept, &psnr);
		EXPECT_EQ(got, at) << "step " << step.number << " looks most like the kept picture of step " << got + 1;
		EXPECT_GE(psnr[at], kThumbnailPsnr) << "step " << step.number << " against its kept picture";
		fprintf(stderr, "step %d: %.1f dB from its kept picture, nearest step %zu, next %.1f dB\n", step.number,
		        psnr[at], got + 1, RunnerUp(psnr, at));
	}
	for (int s = 1; s <= 21; s++) {
		const std::string shot = "step-shot.png", shrunk = "step-shrunk.png";
		ASSERT_TRUE(demo_test::SaveFramePng(snapshots[(size_t)s - 1], shot));
		const std::string command = "convert " + shot + " -resize " + std::to_string(kept[0].width) + "x" +
		                            std::to_string(kept[0].height) + " -strip " + shrunk;
		ASSERT_EQ(std::system(command.c_str()), 0) << command;
		steplook::Image made;
		std::string why;
		ASSERT_TRUE(steplook::ReadPicture(shrunk, kept[0].width, kept[0].height, &made, &why)) << why;
		const double changed = ShareChanged(made, kept[(size_t)s - 1], kThumbnailLevels);
		EXPECT_LE(changed, kThumbnailChanged) << "step " << s << ": docs/demo/step" << (s < 10 ? "0" : "") << s
		                                      << ".png is not what the step shows (scripts/demo-thumbnails --update)";
		fprintf(stderr, "step %d: %.2f %% of its kept picture's pixels by more than %d\n", s, 100.0 * changed,
		        kThumbnailLevels);
	}
}

TEST(Sequence, TheWholeChainRunsOnTheGeneratedData) {
	WorkFolder folder;
	{
		std::string said;
		ASSERT_TRUE(demo_test::CopyDemoData("data", &said)) << said;
	}
	Window window;
	ASSERT_TRUE(window.Open());
	InstallDemoSteps();
	gChainEnd = -1.0;
	DemoChain = [] {
		const bool done = RunDemoChain();
		gChainEnd = gHarness->Now();
		gChainEndFrames = gHarness->presented;
		return done;
	};
	Harness harness;
	harness.frameStep = 0.25;
	// only the frames the checks below read are rasterised (the looks, the snapshots, the cards' last frames)
	harness.drawOnlyReadFrames = true;
	harness.readsFrameAt = ReadsFrameAt;
	if (const char* png = getenv("DEMO_SEQUENCE_PNG")) harness.pngFolder = png;
	gHarness = &harness;
	gStarts.clear();
	gPauses.clear();
	// one picture a second into each step, past the cards' fade-in and the effects' first frames; of the cards that
	// only build up (0.8 s), the last frame they show, their whole picture, as the next step starts (how many
	// build-up frames come before it depends on where the card began against its plan)
	static int shotStep; // the step whose picture the last snapshot time is
	shotStep = 0;
	DemoStepStarted = [](int step) {
		if (step == 1) gSoundAtFirstStep = gHarness->sound.size() / 2;
		if (!gStarts.empty() && DemoStep(gStarts.back().step).length < 1.0) {
			Frame shown = gHarness->ReadPresented();
			shown.time = gHarness->Now() - gHarness->frameStep; // presented by the card's last swap
			if (!gHarness->pngFolder.empty()) {
				char name[64];
				snprintf(name, sizeof name, "/frame_%08.3f.png", shown.time);
				demo_test::SaveFramePng(shown, gHarness->pngFolder + name);
			}
			gHarness->frames.push_back(std::move(shown));
		}
		gStarts.push_back({step, gHarness->Now(), gHarness->presented});
		if (DemoStep(step).length >= 1.0) {
			gHarness->snapshotAt.push_back(gHarness->Now() + 1.0);
			shotStep = step;
		}
		LookStepStarted(step);
		gHarness->Drawing();
	};
	EffectSleep = [](int ms) {
		// the pauses of the chain itself; the effects' load compensations are not the chain's
		gPauses.push_back({gStarts.empty() ? 0 : gStarts.back().step, gHarness->Now(), ms});
		// an effect's load compensation at its very start: its picture is taken four seconds after it, past the
		// card's fade-out and the effect's fade-in
		if (!gStarts.empty() && gStarts.back().at == gHarness->Now() && shotStep == gStarts.back().step)
			gHarness->snapshotAt.back() += ms / 1000.0 + 3.0;
		Sleep(ms);
	};
	SoundLoopback = true;
	harness.recordSound = true;
	const std::multiset<std::string> threadsBefore = Threads();
	harness.Start();
	StartLooks();
	testing::internal::CaptureStderr();
	AppRun();
	const std::string said = testing::internal::GetCapturedStderr();
	StopLooks();
	harness.Stop();
	// the sound device's own thread ends with the device, which the process closes as it exits
	DeInitSound();
	const std::multiset<std::string> threadsAfter = Threads();
	SoundLoopback = false;
	DemoStepStarted = nullptr;
	EffectSleep = Sleep;
	DemoChain = nullptr;
	DemoMandelSetup = nullptr;
	const double end = harness.Now();

	// [said] the sequence at the program's own render targets says nothing: no target, effect or file failed
	EXPECT_EQ(said, "");
	ASSERT_EQ(gStarts.size(), 21u);
	for (int i = 0; i < 21; i++) EXPECT_EQ(gStarts[i].step, i + 1);
	for (int i = 0; i < 21; i++) fprintf(stderr, "step %d at %.2f\n", gStarts[i].step, gStarts[i].at);
	for (const Pause& p : gPauses) fprintf(stderr, "pause %d ms in step %d at %.2f\n", p.ms, p.step, p.at);
	fprintf(stderr, "end %.2f, %zu snapshots, %d frames\n", end, harness.frames.size(), harness.presented);
	EXPECT_EQ(harness.cutFramesRead, 0) << "frames read back that were not drawn whole";
	// the chain's own pauses: those that do not open an effect (its load compensation, loads taking no time here),
	// each shortened or lengthened by what the chain ran off its plan, nor wait for a step's planned start when the
	// step before ended ahead of it (the next step then starts at once; less than a frame, what its last frame would
	// have run past its planned end)
	std::vector<int> pauses;
	for (const Pause& p : gPauses) {
		bool opens = false, waitsForStart = false;
		for (const Start& s : gStarts) {
			opens |= s.at == p.at;
			waitsForStart |= s.step == p.step + 1 && std::fabs(s.at - (p.at + p.ms / 1000.0)) < 1e-6;
		}
		if (waitsForStart && p.ms < harness.frameStep * 1000.0) continue;
		if (!opens) pauses.push_back(p.step);
	}
	EXPECT_EQ(pauses, std::vector<int>({1, 4, 20, 21, 21}));
	// Every step draws what its routine gives, frame for frame what its counters make of the frame step, and its
	// frames last each counted phase's length on a real clock within one frame step; it starts on the plan the
	// music is made to within half a frame, since each effect ends by its planned end, the next step waiting for
	// its planned start, and each build-up and take-down on the frame nearest its planned end.
	{
		// where each step began against its planned start: the build-ups run from there
		std::vector<double> late(22, 0.0);
		double plannedStart = 0.0;
		for (int i = 0; i < 21; i++) {
			late[(size_t)i + 1] = gStarts[i].at - gStarts[0].at - plannedStart;
			plannedStart += DemoStep(i + 1).length;
		}
		const std::vector<StepLength> lengths = ExpectedLengths(harness.frameStep, late);
		ASSERT_GT(gChainEnd, gStarts[20].at);
		double planned = 0.0;
		for (int i = 0; i < 21; i++) {
			const StepLength& l = lengths[i];
			const double lasted = (i + 1 < 21 ? gStarts[i + 1].at : gChainEnd) - gStarts[i].at;
			const int frames = (i + 1 < 21 ? gStarts[i + 1].presented : gChainEndFrames) - gStarts[i].presented;
			const double drawn = frames * harness.frameStep, nominal = l.timed + l.singles * harness.frameStep;
			fprintf(stderr,
			        "step %d at %.3f (planned %.3f) lasted %.3f s: %d frames (%d counted), %.3f s of them, its "
			        "phases %.3f\n",
			        l.step, gStarts[i].at - gStarts[0].at, planned, lasted, frames, l.frames, drawn, nominal);
			EXPECT_EQ(frames, l.frames) << "step " << l.step;
			EXPECT_NEAR(drawn, nominal, l.phases * harness.frameStep + 1e-6) << "step " << l.step;
			EXPECT_NEAR(gStarts[i].at - gStarts[0].at, planned, 0.5 * harness.frameStep + 1e-6) << "step " << l.step;
			planned += DemoStep(l.step).length;
		}
		EXPECT_NEAR(gChainEnd - gStarts[0].at, DemoPlannedLength(), 0.5);
	}
	// The music, started just before the first step, lasts until the chain's last pause: the generator's figure.
	ASSERT_FALSE(gPauses.empty());
	const double untilLastPause = gPauses.back().at - gStarts[0].at;
	FILE* info = popen("ogginfo data/soundtrack.ogg", "r");
	ASSERT_NE(info, nullptr);
	char line[512];
	double music = -1.0;
	while (fgets(line, sizeof line, info)) {
		int minutes = 0;
		double seconds = 0.0;
		if (sscanf(line, "\tPlayback length: %dm:%lfs", &minutes, &seconds) == 2) music = minutes * 60 + seconds;
	}
	EXPECT_EQ(pclose(info), 0);
	EXPECT_NEAR(music, untilLastPause, 0.5) << "the generator's music length is out of step with the chain";

	ASSERT_EQ(harness.frames.size(), 21u);
	for (int i = 0; i < 21; i++) {
		const Frame& f = harness.frames[i];
		if (i + 1 < 21) {
			EXPECT_LT(f.time, gStarts[i + 1].at) << "step " << i + 1 << " is shorter than its snapshot time";
		}
		EXPECT_GE(FractionAbove(f, 16), 0.05) << "step " << i + 1 << " at " << f.time;
		fprintf(stderr, "step %d: picture at %.2f, %.3f lit\n", i + 1, f.time, FractionAbove(f, 16));
		if (i > 0) {
			EXPECT_GT(MeanDifference(f, harness.frames[i - 1]), 8.0) << "steps " << i << " and " << i + 1;
		}
	}
	// [pictures] each step shows its own picture (the kept step pictures are not held against a run that takes
	// them anew); each effect step shows what it draws through its length
	ExpectStepsShowTheirOwnPictures(harness.frames, harness.pngFolder.empty());
	ExpectEffectStepsLookRight();

	// [exit] the music thread was joined and the scene's workers ended: the process has the threads it had before
	EXPECT_EQ(OGG_Playing, 0);
	EXPECT_EQ(Listed(threadsAfter), Listed(threadsBefore));

	// [sound] the capture holds the music from the loading frame on, as an independent decoder hears the file
	{
		const int said = std::system("oggdec -Q -o decoded.wav data/soundtrack.ogg");
		ASSERT_EQ(said, 0) << "oggdec";
	}
	const std::vector<int16_t> decode = ReadWav("decoded.wav");
	const std::vector<int16_t>& capture = harness.sound;
	const size_t length = decode.size() / 2;
	ASSERT_GT(length, (size_t)kRate * 200);
	ASSERT_GT(capture.size() / 2, gSoundAtFirstStep + length);
	// the start: the offset, within a frame step of the loading frame, where the capture best matches the decode's
	// first seconds (past the first second of the fade-in)
	const size_t span = kRate / 2, from = kRate, range = kRate / 4;
	size_t best = 0;
	double bestScore = -2.0;
	for (size_t at = gSoundAtFirstStep > range ? gSoundAtFirstStep - range : 0; at <= gSoundAtFirstStep + range;
	     at += 4) {
		const double c = Correlation(capture, at + from, decode, from, span);
		if (c > bestScore) bestScore = c, best = at;
	}
	for (size_t at = best > 4 ? best - 4 : 0, end = best + 4; at <= end; at++) {
		const double c = Correlation(capture, at + from, decode, from, span);
		if (c > bestScore) bestScore = c, best = at;
	}
	EXPECT_GT(bestScore, 0.99) << "the capture does not carry the music";
	EXPECT_GE(best + kRate / 100, gSoundAtFirstStep) << "music before the loading frame";
	EXPECT_LE(best, gSoundAtFirstStep + (size_t)(kRate * harness.frameStep)) << "music later than the loading frame";
	fprintf(stderr, "music at frame %zu (chain at %zu), correlation %.5f\n", best, gSoundAtFirstStep, bestScore);
	// heard for as long as the music lasts, then silence to the end
	const auto heard = Audible(capture, 2);
	const auto inFile = Audible(decode, 2);
	EXPECT_NEAR((double)(heard.second - heard.first) / kRate, (double)(inFile.second - inFile.first) / kRate, 0.1);
	EXPECT_NEAR((double)heard.first, (double)(best + inFile.first), kRate * 0.1);
	EXPECT_GE(capture.size() / 2, heard.second + kRate) << "no silence after the music";
	// every second as loud as the decode's, within 1 dB
	int louder = 0, seconds = 0;
	for (size_t k = 0; (k + 1) * kRate <= length; k++, seconds++) {
		const double d = Rms(decode, k * kRate, kRate), c = Rms(capture, best + k * kRate, kRate);
		const double dB = 20.0 * std::log10(std::max(c, 1e-3) / std::max(d, 1e-3));
		if (std::fabs(dB) > 1.0) {
			if (louder++ < 5) ADD_FAILURE() << "second " << k << ": " << dB << " dB from the decode";
		}
	}
	EXPECT_EQ(louder, 0) << "of " << seconds << " seconds";
	EXPECT_GT(seconds, 200);

	Scene.Clean();
	if (OBJECT_STARS) {
		DeleteMesh(OBJECT_STARS);
		OBJECT_STARS = nullptr;
	}
#ifdef DEMO_HARNESS_LSAN
	// [leaks] what the sequence allocated and still holds is reachable (the Mandel halves and the mesher stay, as
	// intended); a leak ends the process with the report. The window's teardown that follows is not watched.
	__lsan_do_leak_check();
#endif
}

// [SECTION] Keys and missing files

// One shorter run of the main program in a child process, full screen on a private server with the gamma recorder
// standing in for the display: keys scripted as steps start, files taken out of the data, and what came of it in
// one line for the parent to match.
struct KeyRun {
	double frameStep;
	int escapeAt;                                  // the step at whose start Escape goes down; 0: never
	bool spaceInEffects;                           // Space goes down at the start of every effect, up at every card
	int spaceSpared;                               // an effect that runs its whole length all the same; 0: none
	std::vector<std::string> removed;              // files under data/ taken away before the run
	std::vector<std::pair<int, double>> snapshots; // (step, seconds after its start) of the pictures looked at
};

const std::set<int> kEffectSteps = {2, 3, 4, 8, 10, 12, 14, 15, 17, 18, 19, 20};
const KeyRun* gRun = nullptr;
CGammaRecorder gRecorder;
int gChainResult = -1;
int gWritesAtChainEnd = -1;
std::vector<std::pair<int, double>> gWanted; // (step, time) of the snapshots still to be taken

void KeyedStep(int step) {
	gStarts.push_back({step, gHarness->Now()});
	const double now = gHarness->Now();
	if (gRun->spaceInEffects) {
		const bool effect = kEffectSteps.count(step) && step != gRun->spaceSpared;
		gHarness->Script(now, 32, effect);
	}
	if (step == gRun->escapeAt) gHarness->Script(now, 27, true);
	for (const auto& [s, after] : gRun->snapshots)
		if (s == step) {
			gHarness->snapshotAt.push_back(now + after);
			gWanted.push_back({step, now + after});
		}
	gHarness->Drawing(); // a snapshot may be due now
}

std::string RunWithKeys(const KeyRun& run) {
	for (const std::string& f : run.removed) std::filesystem::remove("data/" + f);
	PrivateServer server(320, 240);
	Harness::LowThreads();
	if (!server.Start()) return "no server";
	gRecorder = CGammaRecorder();
	GammaRecorder = &gRecorder;
	windowed = false;
	WX = 320;
	WY = 240;
	if (!OpenWindowC(0, 0, &WX, &WY, false)) return "no window";
	InstallDemoSteps();
	// the Mandel halves are the whole run's to check; Space cuts Mandel short here, so its set-up is left out
	DemoMandelSetup = nullptr;
	DemoChain = [] {
		gChainResult = RunDemoChain() ? 1 : 0;
		gWritesAtChainEnd = gRecorder.Count(EGammaCall::Write);
		return gChainResult == 1;
	};
	Harness harness;
	harness.frameStep = run.frameStep;
	harness.drawOnlyReadFrames = true; // only the snapshots' frames are rasterised
	gHarness = &harness;
	gRun = &run;
	DemoStepStarted = KeyedStep;
	EffectSleep = [](int ms) {
		gPauses.push_back({gStarts.empty() ? 0 : gStarts.back().step, gHarness->Now(), ms});
		Sleep(ms);
	};
	// what the run says goes to a file (the death test already reads this process's standard error)
	fflush(stderr);
	const int shown = dup(2), heard = open("said.txt", O_CREAT | O_TRUNC | O_WRONLY, 0644);
	dup2(heard, 2);
	harness.Start();
	AppRun();
	harness.Stop();
	fflush(stderr);
	dup2(shown, 2);
	close(heard);
	close(shown);
	std::ifstream in("said.txt");
	const std::string said{std::istreambuf_iterator<char>(in), {}};
	const double end = harness.Now();
	OGG_Stop();
	DeInitSound();
	Render.DeInitVideo();
	CloseWindowC();
	GammaRecorder = nullptr;
	server.Stop();

	std::string steps, slow, pictures, lines;
	for (const Start& s : gStarts) steps += (steps.empty() ? "" : ",") + std::to_string(s.step);
	// an effect that Space ended: its step spent no more than three frame steps beyond its waits (the card it
	// dissolves, its first poll)
	for (size_t i = 0; i < gStarts.size(); i++) {
		const int step = gStarts[i].step;
		if (!kEffectSteps.count(step) || step == run.spaceSpared || !run.spaceInEffects) continue;
		const double until = i + 1 < gStarts.size() ? gStarts[i + 1].at : end;
		double waits = 0.0;
		for (const Pause& p : gPauses) waits += p.step == step ? p.ms / 1000.0 : 0.0;
		if (until - gStarts[i].at - waits > 3.0 * run.frameStep + 1e-6) slow += std::to_string(step) + " ";
	}
	int longPause = 0;
	for (const Pause& p : gPauses) longPause += p.step == 20 && p.ms == 3500;
	// each picture: b(lack) below 1 % of its pixels above grey 16, l(it) at 5 % or more
	for (size_t i = 0; i < gWanted.size(); i++) {
		if (i >= harness.frames.size()) {
			pictures += "missing ";
			continue;
		}
		const double lit = FractionAbove(harness.frames[i], 16);
		pictures += std::to_string(gWanted[i].first) + (lit < 0.01 ? "b " : lit >= 0.05 ? "l " : "? ");
	}
	for (const std::string& f : run.removed) {
		int n = 0;
		for (size_t at = said.find(f); at != std::string::npos; at = said.find(f, at + 1)) n++;
		lines += f + ":" + std::to_string(n) + " ";
	}
	char out[2048];
	snprintf(
	    out, sizeof out,
	    "cut=%d steps=%s chain=%d effects=%d pause3500=%d slow=[%s] fade-out=%d last=%d pictures=[%s] lines=[%s]\n",
	    harness.cutFramesRead, steps.c_str(), gChainResult, (int)!gPauses.empty(), longPause, slow.c_str(),
	    gRecorder.Count(EGammaCall::Write) - gWritesAtChainEnd,
	    gRecorder.calls.empty() ? -1 : (int)gRecorder.calls.back().kind, pictures.c_str(), lines.c_str());
	return out;
}

std::string Steps(int last) {
	std::string s;
	for (int i = 1; i <= last; i++) s += (i > 1 ? "," : "") + std::to_string(i);
	return s;
}

TEST(Sequence, KeysEndStepsAndMissingFilesLeaveBlackSteps) {
	WorkFolder folder;
	{
		std::string said;
		ASSERT_TRUE(demo_test::CopyDemoData("data", &said)) << said;
	}
	const std::string restore = std::to_string((int)EGammaCall::Restore);
	struct Case {
		const char* what;
		KeyRun run;
		std::string expected;
	} cases[] = {
	    // Escape in the first card: no effect runs, the display fades out
	    {"escape in step 1",
	     {0.5, 1, false, 0, {}, {}},
	     "cut=0 steps=1 chain=0 effects=0 pause3500=0 slow=\\[\\] fade-out=100 last=" + restore},
	    // Space in every effect: each goes straight to the next step; Escape in step 20 skips the pause and the end
	    // card
	    {"space in the effects, escape in step 20",
	     {0.5, 20, true, 0, {}, {}},
	     "cut=0 steps=" + Steps(20) + " chain=0 effects=1 pause3500=0 slow=\\[\\] fade-out=100 last=" + restore},
	    // a scene and a card's picture missing: the run goes to its end, black in those steps, one line each (the
	    // other effects are cut short by Space to keep the run small; Skull, whose scene is missing, runs whole);
	    // the cards are looked at as they begin: on frames of a second a build-up shows its whole picture at once
	    {"skull.zeb and fish.png missing",
	     {1.0, 0, true, 14, {"skull.zeb", "fish.png"}, {{13, 0.0}, {14, 6.0}, {16, 0.0}, {21, 0.0}}},
	     "cut=0 steps=" + Steps(21) + " chain=1 effects=1 pause3500=1 slow=\\[\\] fade-out=100 last=" + restore +
	         " pictures=\\[13l 14b 16b 21l \\] lines=\\[skull.zeb:1 fish.png:1 \\]"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EXIT(
		    {
			    const std::string line = RunWithKeys(c.run);
			    fprintf(stderr, "%s", line.c_str());
			    _exit(0);
		    },
		    ::testing::ExitedWithCode(0), c.expected);
	}
}

#endif // DEMO_WHOLE_SEQUENCE

// [SECTION] The program itself

// The first top-level window of the display that is shown: the program's full-screen window, there being no other.
::Window ShownWindow(Display* d) {
	::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, found = 0;
	unsigned count = 0;
	if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
	for (unsigned i = 0; i < count && !found; i++) {
		XWindowAttributes a;
		if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) found = children[i];
	}
	if (children) XFree(children);
	return found;
}

// Escape goes down in the window (and stays down) as a person would press it.
bool PressEscape(::Window w) {
	Display* d = XOpenDisplay(nullptr);
	if (!d) return false;
	const ::Window target = w ? w : ShownWindow(d);
	bool sent = false;
	if (target) {
		XEvent e = {};
		e.xkey.type = KeyPress;
		e.xkey.display = d;
		e.xkey.window = target;
		e.xkey.root = DefaultRootWindow(d);
		e.xkey.same_screen = True;
		e.xkey.keycode = XKeysymToKeycode(d, XK_Escape);
		sent = XSendEvent(d, target, True, KeyPressMask, &e) != 0;
		XSync(d, False);
	}
	XCloseDisplay(d);
	return sent;
}

// A run of a program to its end, as a user starts it.
struct ProgramRun {
	std::string said;      // its standard output and error, as it said them
	int status = 0;        // as waitpid gives it
	bool ended = false;    // by itself, within the two minutes
	bool escaped = false;  // Escape was sent
};

// Runs program in its own folder with this process's environment and settings in place, Escape sent to its window
// once it has said escapeOn (never when null), killed after two minutes.
ProgramRun RunProgram(const std::string& program, std::vector<std::string> settings, const char* escapeOn) {
	ProgramRun run;
	std::vector<char*> env = demo_test::EnvironmentWith(settings);
	char* argv[] = {(char*)program.c_str(), nullptr};
	int out[1];
	const pid_t pid = demo_test::SpawnReading(program.c_str(), argv, env.data(), "", demo_test::Apart::No, out);
	if (pid <= 0) {
		run.said = "cannot start " + program;
		return run;
	}
	left_behind::Child child(pid, false);
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	while (std::chrono::steady_clock::now() < until) {
		pollfd p = {out[0], POLLIN, 0};
		if (poll(&p, 1, 500) <= 0) continue;
		char buffer[4096];
		const ssize_t n = read(out[0], buffer, sizeof buffer);
		if (n <= 0) {
			run.ended = true;
			break;
		}
		run.said.append(buffer, (size_t)n);
		if (escapeOn && !run.escaped && run.said.find(escapeOn) != std::string::npos) run.escaped = PressEscape(0);
	}
	close(out[0]);
	if (!run.ended) kill(pid, SIGKILL);
	if (!child.Wait(&run.status)) run.ended = false;
	return run;
}

// A link to program in the working folder (a copy where links cannot be made), which the program takes for its own
// folder, where its data lies; the link's path.
std::string ProgramHere(const char* program, const char* name) {
	std::error_code error;
	std::filesystem::create_hard_link(program, name, error);
	if (error) std::filesystem::copy_file(program, name, error);
	return (std::filesystem::current_path() / name).string();
}

// ASAN_OPTIONS as given, with leak checks at the exit (and at Escape), and libraries preloaded before the sanitizer
// runtime allowed.
std::string LeakCheckedAsanOptions() {
	const char* asan = getenv("ASAN_OPTIONS");
	return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
	       "detect_leaks=1:verify_asan_link_order=0";
}

// The timing log's closing words, on step starts a stepped clock would give (a clock that did not start at 0): how
// long the steps run lasted against their plan, and which ran late. A step Escape cut short is never late, however
// long it ran; a step that ended, by a tenth of a second past its length.
TEST(Sequence, TheTimingSummaryCountsLateOnlyTheStepsThatEndedPastTheirLength) {
	struct Case {
		const char* name;
		int lastStep;
		std::vector<std::pair<int, double>> over; // seconds steps ran past their planned length (negative: short)
		double lastRan;                           // seconds the last step ran before the chain stopped, when not done
		bool done;
		const char* said;
	} cases[] = {
	    {"Escape in the first card, long past its length", 1, {}, 30.0, false,
	     "the sequence lasted 30.00 s against 5.60 s planned; late steps: none"},
	    {"Escape in the second flight, the card before it late", 3, {{1, 0.25}, {2, 0.09}}, 1.0, false,
	     "the sequence lasted 13.44 s against 19.60 s planned; late steps: 1 (+0.25 s)"},
	    {"a tenth of a second past and a little more", 3, {{1, 0.11}, {2, 0.09}}, 0.5, false,
	     "the sequence lasted 12.80 s against 19.60 s planned; late steps: 1 (+0.11 s)"},
	    {"the whole chain, two steps late, the last one among them", 21, {{10, 0.2}, {21, 0.5}}, 0.0, true,
	     "the sequence lasted 282.35 s against 281.65 s planned; late steps: 10 (+0.20 s), 21 (+0.50 s)"},
	    {"the whole chain, steps short of their lengths", 21, {{3, -1.0}, {12, -2.0}}, 0.0, true,
	     "the sequence lasted 278.65 s against 281.65 s planned; late steps: none"},
	    {"no step begun", 0, {}, 0.0, false, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		double starts[23] = {};
		starts[1] = 1234.5;
		for (int s = 1; s <= 21; s++) {
			double over = 0.0;
			for (const auto& o : c.over) over += o.first == s ? o.second : 0.0;
			starts[s + 1] = starts[s] + DemoStep(s).length + over;
		}
		const int last = std::max(c.lastStep, 1);
		const double end = c.done ? starts[last + 1] : starts[last] + c.lastRan;
		EXPECT_EQ(DemoTimingSummary(starts, c.lastStep, end, c.done), c.said);
	}
}

TEST(Sequence, TheProgramEndsWithStatusZeroWhenEscapeStopsTheFirstCard) {
	WorkFolder folder;
	{
		std::string said;
		ASSERT_TRUE(demo_test::CopyDemoData("data", &said)) << said;
	}
	const std::string program = ProgramHere(DEMO_PROGRAM, "demo");
	PrivateServer server(320, 240);
	ASSERT_TRUE(server.Start());

	// Leaks are checked as Escape ends the process (before its _exit, which runs no exit handler), with the libraries
	// it opened kept loaded for the check (the sanitizer runtime then need not come first among the preloaded
	// libraries). Escape goes down once the first card is up.
	const ProgramRun run = RunProgram(program,
	                                  {"DEMO_TIMING=1", "LIBGL_ALWAYS_SOFTWARE=1", "ALSOFT_DRIVERS=null",
	                                   "LP_NUM_THREADS=1", std::string("LD_PRELOAD=") + KEEP_MODULES,
	                                   LeakCheckedAsanOptions()},
	                                  "demo: step 1 at");
	server.Stop();
	const std::string& said = run.said;
	EXPECT_TRUE(run.ended) << "the program did not end:\n" << said;
	EXPECT_TRUE(run.escaped) << said;
	ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << "\n" << said;
	EXPECT_EQ(WEXITSTATUS(run.status), 0) << said;
	// the chain stopped at the card, or at the first poll of the effect after it when Escape came in its pause
	EXPECT_NE(said.find("demo: chain stopped"), std::string::npos) << said;
	EXPECT_EQ(said.find("demo: step 3 "), std::string::npos) << said;
	for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
		EXPECT_EQ(said.find(report), std::string::npos) << said;
}

#if DEMO_PROGRAM_CHECKS_LEAKS

// The program's leak checks, on a test copy of it that runs a short chain (ShortRun.cpp), with no library kept loaded
// but by the program itself: at its own end, the exit's check after the window and its display have closed, and at
// Escape, the check before its _exit. Its own end has no report and status 0; the sound output's close, which both
// ways take, losing a block (LostBlock.cpp, preloaded) gets that block reported, alone, and a failing status.
TEST(Sequence, TheProgramsLeakChecksAtItsOwnEndAndAtEscapeReportWhatIsLost) {
	WorkFolder folder;
	const std::string program = ProgramHere(DEMO_SHORT_RUN_PROGRAM, "demo");
	PrivateServer server(320, 240);
	ASSERT_TRUE(server.Start());
	struct Case {
		const char* name;
		bool escape, lose;
	} cases[] = {
	    {"its own end", false, false},
	    {"its own end, a block lost", false, true},
	    {"Escape, a block lost", true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> settings = {"LIBGL_ALWAYS_SOFTWARE=1", "ALSOFT_DRIVERS=null", "LP_NUM_THREADS=1",
		                                     std::string("LD_PRELOAD=") + (c.lose ? LOST_BLOCK : ""),
		                                     std::string("DEMO_SHORT_RUN=") + (c.escape ? "escape" : ""),
		                                     LeakCheckedAsanOptions()};
		const ProgramRun run = RunProgram(program, settings, c.escape ? "short run: waiting for Escape\n" : nullptr);
		const std::string& said = run.said;
		ASSERT_TRUE(run.ended) << "the program did not end:\n" << said;
		EXPECT_EQ(run.escaped, c.escape) << said;
		EXPECT_EQ(said.find("short run: no Escape came"), std::string::npos) << said;
		EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
		const bool statusZero = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
		if (!c.lose) {
			EXPECT_TRUE(statusZero) << "status " << run.status << "\n" << said;
			for (const char* report : {"AddressSanitizer", "LeakSanitizer"})
				EXPECT_EQ(said.find(report), std::string::npos) << said;
			continue;
		}
		EXPECT_FALSE(statusZero) << "status 0 with a block lost\n" << said;
		EXPECT_NE(said.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << said;
		EXPECT_NE(said.find("Direct leak of 4321 byte(s) in 1 object(s)"), std::string::npos) << said;
		EXPECT_NE(said.find("SUMMARY: AddressSanitizer: 4321 byte(s) leaked in 1 allocation(s)."), std::string::npos)
		    << "other blocks reported:\n" << said;
	}
	server.Stop();
}

#endif // DEMO_PROGRAM_CHECKS_LEAKS

} // namespace
