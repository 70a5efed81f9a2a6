// The shared steps of the effects, through the shell's clock and keys and the render interface.
#include "demo/EffectSkeleton.h"
#include "demo/SequenceClock.h"

#include "base/EngineLog.h"
#include "demo/Fades.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern ZEB Scene;

namespace {
void SequenceSleep(int ms) {
	Sleep(ms);
}
} // namespace

void (*EffectSleep)(int ms) = SequenceSleep;
void (*EffectLoaded)(int ms, int D) = nullptr;

int EffectCompensate(int D) {
	const int load = (int)TimeGet() * 20;
	if (EffectLoaded) EffectLoaded(load, D);
	// In the chain the delay runs from the step's planned start: what the steps before ran late comes off it too.
	const int ms = SequenceClockRunning() ? SequenceLateMs() : load;
	if (D - ms > 0) {
		EffectSleep(D - ms);
		return 0;
	}
	// In the chain a late start is the pace's to make up: some effects' late-start rates run faster than their own
	// counters, and a counter started ahead of the plan by them would end the step early. From 0 the first frame's
	// catch-up (EffectPace) puts it where the step's planned end says.
	if (SequenceClockRunning()) return 0;
	return ms - D;
}

namespace {
// A frame that ends on the step's planned end to the clock's rounding still ends by it (seconds).
constexpr double PLAN_ROUNDING = 1e-6;
// What the running frame loop's pace knew at the top of its frame, for the fade drawn at its end.
struct PaceTop {
	double at = 0.0;         // real time of the frame's top
	double ticksLeft = 1e30; // ticks the effect's counter had left there, after any catch-up
	bool planned = false;    // the sequence's clock gave the step a planned end
	double left = 0.0;       // seconds to that end from the top
	double frame = 0.0;      // what the frame was expected to cost (the last one measured); 0: nothing measured
};
PaceTop gTop;
// The last frame the loop presented was not fully covered by the fade: the loop is not to end on it.
bool gShownUncovered = false;

// One frame fully covered in the fade-out's colour, on the frame begun: the screen, cleared, under the fade.
void CoveredFrame() {
	Render.SetParams(9, 13);
	Render.SetParams(11, 0);
	Render.ClearVideoAndZBuffer();
	INCREMENT_FADE = -1.0f;
	COUNTER_FADE = std::min(COUNTER_FADE, 0.0f);
	Fade(0.0f);
	Render.END();
	Render.FlipDoubleBuffer();
	gShownUncovered = false;
}
} // namespace

EffectPace::EffectPace() {
	gTop = PaceTop();
	gShownUncovered = false;
}

bool EffectPace::Next(double ticksLeft, double* behind) {
	*behind = 0.0;
	gTop.at = getRealTime();
	gTop.ticksLeft = ticksLeft;
	gTop.planned = false;
	double left;
	if (!SequenceStepLeft(&left)) return true;
	const double now = gTop.at;
	// The first frame has no length of its own yet: it is taken to cost what the sequence's last frame cost, and is
	// drawn while any time is left when no frame was measured before.
	double frame = SequenceLastFrame();
	if (last >= 0.0) SequenceFrameTook(frame = now - last);
	last = now;
	// A frame is drawn only when it would end by the step's planned end, so that what follows the step (a card's
	// build-up, whose length runs from its planned start) keeps its length.
	if (frame > 0.0 ? left + PLAN_ROUNDING < frame : left <= 0.0) return false;
	*behind = std::max(ticksLeft - left * 50.0, 0.0);
	gTop.ticksLeft = ticksLeft - *behind;
	gTop.planned = true;
	gTop.left = left;
	gTop.frame = frame;
	return true;
}

bool EffectPace::Next(float& t, float L, float rate) {
	double behind;
	if (!Next((double)((L - t) / rate), &behind)) return false;
	// Never onto L itself: the plan keeps at least a frame for this one.
	t = std::min(t + (float)(behind * rate), std::nextafter(L, 0.0f));
	return true;
}

void EffectFadeSetup(bool setFocal) {
	if (setFocal) Render.Focal = 768.0f;
	std::vector<char> white(64 * 64 * 4, (char)255);
	Render.CreateTexture(FADE_TEXTURE, 64, 64, white.data(), 64, 64, 0);
	COUNTER_FADE = 0.0f;
	INCREMENT_FADE = 1.0f;
	fade_start = fade_end = 0;
}

EffectPoll EffectBeginFrame() {
	if (!SequencePoll()) {
		gShownUncovered = false; // the demonstration ends here: no frame is drawn on this poll
		return EffectPoll::Escape;
	}
	Render.BEGIN();
	if (TabKeys[32]) return EffectPoll::Space;
	return EffectPoll::Draw;
}

void EffectFade(float dt, float F) {
	// Whether a frame follows this one: the counter runs out with this frame's ticks, or the plan has no room for a
	// frame as long as this one after it (what this one cost so far counts, when more than the last).
	const double counterRoom = gTop.ticksLeft - dt;
	double room = counterRoom;
	bool last = counterRoom <= 0.0;
	if (gTop.planned) {
		const double frame = std::max(gTop.frame, getRealTime() - gTop.at);
		if (frame > 0.0) {
			const double planRoom = (gTop.left + PLAN_ROUNDING - 2.0 * frame) * 50.0;
			last = last || planRoom < 0.0;
			room = std::min(room, planRoom);
		}
	}
	if (last) {
		// The loop's last frame: the step leaves the fade's colour on the screen for what follows it.
		INCREMENT_FADE = -1.0f;
		COUNTER_FADE = std::min(COUNTER_FADE, 0.0f);
	} else if (INCREMENT_FADE < 0.0f && COUNTER_FADE > 0.0f && room + dt > 0.0) {
		// A fade out slower than what is left of the loop (its own rule, or a step cut short) is hurried on so as to
		// cover the frame when the last one begins: the counter never stays above its share of the ticks left.
		const double share = COUNTER_FADE * room / (room + dt);
		COUNTER_FADE = std::min(COUNTER_FADE, (float)(share + dt * F));
	}
	Fade(dt * F);
	gShownUncovered = !(COUNTER_FADE <= 0.0f && INCREMENT_FADE < 0.0f);
}

float EffectFinishFrame(float F) {
	const float dt = TimeGet();
	EffectFade(dt, F);
	Render.END();
	Render.FlipDoubleBuffer();
	return dt;
}

void EffectEnd() {
	// Space, or a frame that cost more than the one before it and left the plan no room for the closing frame the
	// fade expected, ends the loop on a frame the fade had not covered: the screen is cut to the fade's colour
	// rather than hold that frame through the pause or the next step's load.
	if (gShownUncovered && Render.BEGIN()) CoveredFrame();
	gShownUncovered = false;
	EffectEndKeys();
}

void EffectEndKeys() {
	TabKeys[27] = 0;
	TabKeys[32] = 0;
}

void EffectScenePass(const CMatrix& view) {
	Render.SetTextureTranslate(0);
	Render.SetParams(9, 50039);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetParams(1, 1);
	Render.ClearVideoAndZBuffer();
	Render.SetParams(8, 36);
	Render.SetProjection();
	Render.LoadViewMatrix(MView);
	Render.LoadViewMatrix(view);
}

void EffectMainPassStart(const CMatrix& view, float focal) {
	Render.Focal = focal;
	Render.SetParams(9, 13);
	Render.SetParams(11, 0);
	Render.ClearVideoAndZBuffer();
	Render.SetProjection();
	Render.LoadViewMatrix(view);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetTextureTranslate(0);
	Render.SetParams(9, 50039);
	Render.SetParams(4, 1);
	Render.SetParams(1, 1);
	Render.ClearVideoAndZBuffer();
	Render.SetParams(8, 36);
	Render.SetProjection();
	Render.LoadViewMatrix(MView);
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetParams(1, 0);
	Render.SetTexture(FADE_TEXTURE);
	// The backdrop is drawn into surface 1, whose pixels it must cover, whatever the screen's size: the surface is
	// stretched over the whole screen afterwards.
	Render.Quad(0, 0, (float)Render.GetWidth(), (float)Render.GetHeight(), 0, 0, 1, 1, 0.2f, 0.2f, 0.2f);
	Render.SetParams(1, 1);
	Render.LoadViewMatrix(view);
	Render.SetParams(1, 0);
	Render.SetParams(1, 1);
}

void EffectBumpFaces(CObject3D* mesh) {
	for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].nT2 = (short)(mesh->Faces[i].nT + EFFECT_BUMP_OFFSET);
}

bool EffectTexture(int slot, const char* path) {
	IMAGE_DATAS picture{};
	const bool read = READ_PNG(path, &picture, 0);
	const bool usable = read && picture.data && picture.width > 0 && picture.height > 0;
	if (usable && picture.isGray) {
		// The uploads take RGBA: a grey picture is widened first.
		std::vector<char> rgba((size_t)picture.width * (size_t)picture.height * 4);
		for (size_t i = 0; i < rgba.size() / 4; i++) {
			rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = (char)picture.data[i];
			rgba[i * 4 + 3] = (char)255;
		}
		Render.CreateTexture(slot, picture.width, picture.height, rgba.data(), picture.width, picture.height, 0);
	} else if (usable) {
		Render.CreateTexture(slot, picture.width, picture.height, (const char*)picture.data, picture.width,
		                     picture.height, 0);
	} else {
		// An empty slot is no picture to the renderer, and a quad or a surface drawn with it comes out in its plain
		// colour, often white: a black picture stands in, so that what the picture would have shown shows black.
		std::vector<char> black(4 * 4 * 4, 0);
		for (size_t i = 3; i < black.size(); i += 4) black[i] = (char)255;
		Render.CreateTexture(slot, 4, 4, black.data(), 4, 4, 0);
	}
	free(picture.data);
	return usable;
}

CVertexBuffer* EffectProgram(const char* text, const char* name) {
	auto* fx = new CVertexBuffer();
	fx->BasicEffect();
	if (const char* error = fx->SetVertexProgram(text)) EffectMissing(name, "shader text", error, "");
	return fx;
}

void EffectFreeBuffer(CVertexBuffer*& vb) {
	if (!vb) return;
	vb->Release();
	delete vb;
	vb = nullptr;
}

namespace {

bool EndsWith(const std::string& s, const char* tail) {
	const size_t n = std::strlen(tail);
	return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The loader's and the effects' own reasons, in the words of someone who runs the program. A reason that says
// the file gave nothing (fromFile) is told by what is wrong with the file itself, when something is.
struct Reason {
	const char* inner;
	const char* words;
	bool fromFile;
};
const Reason* FindReason(const char* what) {
	static const Reason table[] = {
	    {"no world object 0 (scene not loaded)", "holds no object to show", true},
	    {"no copy of world object 0 (OBJECT_STARS)", "holds no object to show", true},
	    {"picture not read", "not a picture this program reads", true},
	    {"world object 0 has fewer than 2 morph keys", "its first object has fewer than 2 poses", false},
	    {"OBJECT_STARS has fewer than 3 morph keys", "its first object has fewer than 3 poses", false},
	    {"no world object 1 (the companion)", "holds one object only", false},
	    {"no camera path", "holds no camera path", false},
	    {"Not an OGG Vorbis stream", "not an OGG Vorbis music file", true},
	    {"OGG music has more than two channels", "music of more than two channels, which this program does not play",
	     false},
	    {"File doesn't exist", "missing", true},
	};
	for (const Reason& row : table)
		if (what && std::strcmp(what, row.inner) == 0) return &row;
	return nullptr;
}

} // namespace

std::string DataFault(const char* file, const char* what) {
	const std::string name = file ? file : "(none)";
	const Reason* reason = FindReason(what);
	const std::string words = reason ? reason->words : what ? what : "cannot be used";
	if ((reason && !reason->fromFile) || (file && !std::strchr(file, '/'))) return name + ": " + words;
	struct stat st;
	if (!file || stat(file, &st) != 0) return name + ": missing" + (reason || !what ? std::string() : "; " + words);
	if (!S_ISREG(st.st_mode)) return name + ": not a file";
	if (st.st_size == 0) return name + ": empty";
	if (EndsWith(name, ".zeb") && Scene.LoadFailure) {
		// The loader says which part it could not read; a user needs to know that the file is damaged, and where.
		const char* why = std::strstr(Scene.LoadFailure, "] ");
		why = why ? why + 2 : Scene.LoadFailure;
		if (std::strstr(why, "cut short"))
			return name + ": not a scene file (cut short at byte " + std::to_string((long long)st.st_size) + ")";
		if (std::strcmp(why, "not a scene file") == 0) return name + ": not a scene file";
		return name + ": not a scene file this program reads (" + why + ")";
	}
	return name + ": " + words;
}

void EffectMissing(const char*, const char* file, const char* what, const char* instead) {
	std::string line = "demo: " + DataFault(file, what);
	if (instead && *instead) line += std::string("; ") + instead;
	std::fprintf(stderr, "%s\n", line.c_str());
	if (LOGING) EngineLog(line.c_str());
}

bool EffectBlackRun(float t, float L, float K, float F, void (*glow)()) {
	return EffectBlackRunScaled(t, L, K, F, 1.0f, glow);
}

bool EffectBlackRunScaled(float t, float L, float K, float F, float rate, void (*glow)()) {
	EffectFadeSetup();
	TimeInit();
	bool result = true;
	EffectPace pace;
	while (t < L && pace.Next(t, L, rate)) {
		if (t > L - K) INCREMENT_FADE = -1.0f;
		const EffectPoll poll = EffectBeginFrame();
		if (poll != EffectPoll::Draw) {
			result = poll == EffectPoll::Space;
			break;
		}
		Render.SetParams(9, 13);
		Render.SetParams(11, 0);
		Render.ClearVideoAndZBuffer();
		Render.SetProjection();
		EffectScenePass(MView);
		glow();
		Render.SetParams(6, 0);
		Render.SetParams(1, 1);
		t += EffectFinishFrame(F) * rate;
	}
	EffectEnd();
	return result;
}
