// The whole sequence on the generator's data, headless: the main program from the launch routine to its return on
// the stepped clock, four frames a second of sequence, in a small window of a private X server.
#include "mesh/Object3D.h" // before the X headers, whose macros clash with its names
#include "DemoHarness.h"
#include "demo/Demo.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "render/GLDispatch.h"
#include "scene/ZEB.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern ZEB Scene;

namespace {

using demo_test::Frame;
using demo_test::Harness;

struct WorkFolder {
	std::string path, before;
	WorkFolder() {
		char templ[] = "/tmp/demo_sequence_XXXXXX";
		path = mkdtemp(templ);
		before = std::filesystem::current_path().string();
		std::filesystem::current_path(path);
	}
	~WorkFolder() {
		std::filesystem::current_path(before);
		std::filesystem::remove_all(path);
	}
};

struct Window {
	PrivateServer server;
	Window() : server(320, 240) {}
	bool Open() {
		demo_test::LeaksOff();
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
		demo_test::LeaksOn();
	}
};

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

struct Start {
	int step;
	double at;
};
std::vector<Start> gStarts;
struct Pause {
	int step;
	double at;
	int ms;
};
std::vector<Pause> gPauses;
Harness* gHarness = nullptr;

TEST(Sequence, TheWholeChainRunsOnTheGeneratedData) {
	WorkFolder folder;
	{
		const std::string command = std::string(MAKE_DEMO_DATA) + " data 2>&1";
		ASSERT_EQ(std::system(command.c_str()), 0) << command;
	}
	Window window;
	ASSERT_TRUE(window.Open());
	InstallDemoSteps();
	Harness harness;
	harness.frameStep = 0.25;
	if (const char* png = getenv("DEMO_SEQUENCE_PNG")) harness.pngFolder = png;
	gHarness = &harness;
	gStarts.clear();
	gPauses.clear();
	// one picture a second into each step: past the cards' fade-in and the effects' first frames
	DemoStepStarted = [](int step) {
		gStarts.push_back({step, gHarness->Now()});
		gHarness->snapshotAt.push_back(gHarness->Now() + 1.0);
	};
	EffectSleep = [](int ms) {
		// the pauses of the chain itself; the effects' load compensations are not the chain's
		gPauses.push_back({gStarts.empty() ? 0 : gStarts.back().step, gHarness->Now(), ms});
		// an effect's load compensation at its very start: its picture is taken four seconds after it, past the
		// card's fade-out and the effect's fade-in
		if (!gStarts.empty() && gStarts.back().at == gHarness->Now() && gHarness->snapshotAt.size() == gStarts.size())
			gHarness->snapshotAt.back() += ms / 1000.0 + 3.0;
		Sleep(ms);
	};
	harness.Start();
	AppRun();
	harness.Stop();
	DemoStepStarted = nullptr;
	EffectSleep = Sleep;
	DemoChain = nullptr;
	DemoMandelSetup = nullptr;
	const double end = harness.Now();

	ASSERT_EQ(gStarts.size(), 21u);
	for (int i = 0; i < 21; i++) EXPECT_EQ(gStarts[i].step, i + 1);
	for (int i = 0; i < 21; i++) fprintf(stderr, "step %d at %.2f\n", gStarts[i].step, gStarts[i].at);
	for (const Pause& p : gPauses) fprintf(stderr, "pause %d ms in step %d at %.2f\n", p.ms, p.step, p.at);
	fprintf(stderr, "end %.2f, %zu snapshots, %d frames\n", end, harness.frames.size(), harness.presented);
	// the chain's own pauses: those that do not open an effect (its load compensation, loads taking no time here)
	std::vector<std::pair<int, int>> pauses;
	for (const Pause& p : gPauses) {
		bool opens = false;
		for (const Start& s : gStarts) opens |= s.at == p.at;
		if (!opens) pauses.push_back({p.step, p.ms});
	}
	const std::vector<std::pair<int, int>> chain = {{1, 4000}, {4, 500}, {20, 3500}, {21, 5000}, {21, 4000}};
	EXPECT_EQ(pauses, chain);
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
	Scene.Clean();
	if (OBJECT_STARS) {
		DeleteMesh(OBJECT_STARS);
		OBJECT_STARS = nullptr;
	}
}

} // namespace
