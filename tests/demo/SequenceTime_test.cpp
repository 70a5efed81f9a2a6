// The whole sequence on a machine too slow for it: the main program on the stepped clock with every frame costing
// three times the frame step (the slow-frame switch), headless on the generator's data. The chain's waits take off
// what the frames overran, so the sequence keeps the time of the music it is made to.
#include "mesh/Object3D.h"
#include "DemoDataCopy.h"
#include "EffectHarness.h"
#include "DemoHarness.h"
#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

extern ZEB Scene;

#ifdef DEMO_WHOLE_SEQUENCE

// The render targets' sizes the program asks for, divided by gTileDivisor (1: as it asks). The test executable is
// linked with the renderer's SetTileSecondary(code, size) wrapped.
namespace {
int gTileDivisor = 1;
}
extern "C" void __real__ZN10C3DAPIBASE16SetTileSecondaryEii(C3DAPIBASE* api, int code, int size);
extern "C" void __wrap__ZN10C3DAPIBASE16SetTileSecondaryEii(C3DAPIBASE* api, int code, int size) {
	__real__ZN10C3DAPIBASE16SetTileSecondaryEii(api, code, size / gTileDivisor);
}

#endif // DEMO_WHOLE_SEQUENCE

namespace {

#ifdef DEMO_WHOLE_SEQUENCE

using demo_test::Harness;

struct Folder {
	left_behind::WatchedFolder made{"demo_slow"};
	std::string path = made.path, before;
	Folder() {
		before = std::filesystem::current_path().string();
		std::filesystem::current_path(path);
	}
	~Folder() {
		std::filesystem::current_path(before);
	}
};

struct StepSeen {
	int step;
	double at;
	int frames; // presented before it
};
std::vector<StepSeen> gSeen;
Harness* gClock = nullptr;
// The cards that only build up (0.8 s): a frame as long as the card, so the build-up draws its whole picture alone.
const std::set<int> kBuildUps = {9, 11, 13, 16};
double gEnd = -1.0;
int gEndFrames = 0;
// The music plays to nobody: no sound device is looked for. OpenAL Soft reads its drivers once a process, as the
// first device of any kind opens (an earlier test's loopback device too), so the setting is made as the tests load;
// a caller's own setting stays.
const bool gNullSound = setenv("ALSOFT_DRIVERS", "null", 0) == 0;
int gTileAtStart = 0; // the width of the glow's render target as the chain began

TEST(SequenceTime, FramesOfThreeTimesTheirBudgetCostTheWaitsNotTheMusicsTime) {
	Folder folder;
	{
		std::string said;
		ASSERT_TRUE(demo_test::CopyDemoData("data", &said)) << said;
	}
	fxtest::CloseVideo(); // the effect harness's window, when an earlier suite opened it
	PrivateServer server(320, 240);
	Harness::LowThreads();
	ASSERT_TRUE(server.Start());
	WX = 320;
	WY = 240;
	ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, true));
	InstallDemoSteps();
	DemoChain = [] {
		const bool done = RunDemoChain();
		gEnd = gClock->Now();
		gEndFrames = gClock->presented;
		return done;
	};
	Harness harness;
	harness.frameStep = 0.25;
	const double frame = 3.0 * harness.frameStep; // what each frame costs
	gClock = &harness;
	gSeen.clear();
	DemoStepStarted = [](int step) {
		if (gSeen.empty()) gTileAtStart = Render.WidthSecondary[50038 - SURFACE_CODE];
		gSeen.push_back({step, gClock->Now(), gClock->presented});
	};
	DemoSlowFrameMs = (int)std::lround((frame - harness.frameStep) * 1000.0);
	void (*const afterSwap)() = AfterSwap;
	AfterSwap = SlowFrame;
	// No pixel is read here: what is held to the plan is the clock, which the size of what is drawn does not move.
	// The render targets the program sizes one by one (three of 1024 x 1024, the glow's and the ripple's) are
	// made a quarter of its width and height (to the window as the effect tests size theirs), which takes most of
	// the drawing's cost away; those left at the default size keep it. The whole chain's run keeps the program's
	// sizes, since its pictures are made of them. And with no frame read, none is rasterised: the program makes
	// every call of its frames, the driver draws no pixel of them.
	harness.drawOnlyReadFrames = true;
	gTileDivisor = 4;
	gTileAtStart = 0;
	harness.Start();
	testing::internal::CaptureStderr();
	AppRun();
	const std::string said = testing::internal::GetCapturedStderr();
	harness.Stop();
	gTileDivisor = 1;
	AfterSwap = afterSwap;
	DemoSlowFrameMs = 0;
	DemoStepStarted = nullptr;
	DemoChain = nullptr;
	OGG_Stop();
	DeInitSound();
	Render.DeInitVideo();
	CloseWindowC();
	server.Stop();
	Scene.Clean();
	if (OBJECT_STARS) {
		DeleteMesh(OBJECT_STARS);
		OBJECT_STARS = nullptr;
	}
	fxtest::FreeMandelHalves(); // and the mesher: a later InitMandel of the process makes its own

	EXPECT_EQ(said, "");
	EXPECT_EQ(gTileAtStart, 1024 / 4) << "the render targets are not the ones this run is made for";
	ASSERT_EQ(gSeen.size(), 21u);
	ASSERT_GE(gEnd, gSeen.back().at);
	const double start = gSeen[0].at;
	double planned = 0.0;
	for (int i = 0; i < 21; i++) {
		const StepSeen& s = gSeen[(size_t)i];
		const double until = i + 1 < 21 ? gSeen[(size_t)i + 1].at : gEnd;
		const int frames = (i + 1 < 21 ? gSeen[(size_t)i + 1].frames : gEndFrames) - s.frames;
		const double length = DemoStep(s.step).length, lasted = until - s.at;
		fprintf(stderr, "step %d at %.3f (planned %.3f): lasted %.3f of %.3f, %d frames\n", s.step, s.at - start,
		        planned, lasted, length, frames);
		EXPECT_EQ(s.step, i + 1);
		// On the music's time: the waits take off what the frames overran, each effect ends by its planned end (the
		// next step waiting for its planned start), and each build-up and take-down ends on the frame that brings it
		// nearest its planned end, so every step starts and ends within half a frame of its plan and lasts its
		// length within one.
		EXPECT_NEAR(s.at - start, planned, 0.5 * frame + 1e-6) << "step " << s.step << " off the music's time";
		EXPECT_NEAR(s.at - start + lasted, planned + length, 0.5 * frame + 1e-6) << "step " << s.step << "'s end";
		EXPECT_NEAR(lasted, length, frame + 1e-6) << "step " << s.step;
		if (kBuildUps.count(s.step)) {
			EXPECT_EQ(frames, 1) << "step " << s.step << ": levels a frame of its length cannot show";
		} else {
			EXPECT_GT(frames, 0) << "step " << s.step;
		}
		planned += length;
	}
	EXPECT_NEAR(planned, DemoPlannedLength(), 1e-9);
	EXPECT_NEAR(gEnd - start, DemoPlannedLength(), 0.5) << "the sequence's end, against its plan";
}

#endif // DEMO_WHOLE_SEQUENCE

} // namespace
