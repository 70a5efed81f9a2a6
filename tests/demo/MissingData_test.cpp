// Every data file the chain's steps read, taken away one at a time from the generator's data folder: the step runs
// on, says in one line what is missing and what it shows instead, and shows that: black where the picture or the
// scene would have been, never a white field in its place. Each step is looked at once its fade in is done (frames
// of half a second or more), then ended with Escape. The music's file is the main program's: ProgramKeys takes it away.
#include "DemoDataCopy.h"
#include "EffectHarness.h"

#include "demo/Cards.h"
#include "demo/Demo.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern ZEB Scene;
using namespace fxtest;

namespace {

// What a frame shows where the file's picture or scene would have been.
enum class Shows {
	Black,     // the whole frame
	OverBlack, // the step's objects over a black field: most of the frame black
	WithoutIt, // the step without that picture: not white where it was
};

struct Case {
	const char* file;
	const char* step; // the runner below
	const char* instead;
	Shows shows;
};

// The star lattice's copy, as the preload makes it (none when the scene is missing).
void PreloadStars() {
	Scene.Clean();
	Scene.lightingMode = 0;
	Scene.Load("data/stars.zeb", 4);
	if (Scene.nWorldObjects > 0 && Scene.WorldObjects[0]) OBJECT_STARS = Scene.WorldObjects[0]->Duplicate2();
	Scene.Clean();
}

// Runs the named step on frames of perSwap seconds; look: the frame looked at, past the fade in (the step is ended
// with Escape after it).
void RunStep(const std::string& step, const char* file, size_t* look) {
	char name[64];
	std::snprintf(name, sizeof name, "%s", file);
	*look = 2;
	double perSwap = 0.5;
	if (step == "caustics") {
		perSwap = 1.5; // a fade in of 128 ticks: from white, or over nothing from black
		*look = 2;
	}
	StartClock(perSwap);
	if (step == "build-up") {
		*look = 1; // the closing frame: the whole picture
		DrawImageFadeIn(name);
		Render.FreeTexture(CARD_TEXTURE);
	} else if (step == "card") {
		*look = 1; // the whole picture, which its hold shows
		DrawImage(name);
	} else if (step == "flight") {
		char picture[] = "data/prelude1.png";
		PreloadFlapping(); // the scene the program preloads (the closing flight's case takes its file away)
		MonarchDebut(300, 2,
		             std::string(file).find(".png") != std::string::npos && std::string(file) != "data/envmap.png"
		                 ? name
		                 : picture);
		Scene.Clean();
	} else if (step == "closing flight") {
		char picture[] = "data/end1.png";
		Monarch(500, 0, picture);
	} else if (step == "ripple") {
		Ripple(0);
	} else if (step == "stars") {
		*look = 6; // the take-down of the card (none: three frames), then a fade in of 32 ticks
		PreloadStars();
		Stars(1350);
		if (OBJECT_STARS) {
			OBJECT_STARS->Free();
			delete OBJECT_STARS;
			OBJECT_STARS = nullptr;
		}
	} else if (step == "figure") {
		*look = 7; // after the take-down, a fade in of 64 ticks
		Meuf(0);
	} else if (step == "skull") {
		*look = 6;
		Skull(0);
	} else if (step == "fractal surface") {
		*look = 3;
		StandInMandelHalf(); // the mesher's halves, made from no file
		Mandel(0);
		FreeMandelHalves();
	} else if (step == "wormhole") {
		// without its scene the step has no path and no time of its own: the take-down, black
		*look = std::string(file) == "data/wormhole.zeb" ? 1 : 6;
		Wormhole(0);
	} else if (step == "caustics") {
		FoetusCaustic(0);
	}
}

class MissingData : public EffectFolderTest {
protected:
	void SetUp() override {
		std::string why;
		ASSERT_TRUE(OpenVideo(&why)) << why;
		EnterFolder();
		ASSERT_TRUE(demo_test::CopyDemoData("data", &why)) << why;
	}
	void TearDown() override {
		gCapture.onPresent = nullptr;
		HoldKey(27, false);
		EffectFolderTest::TearDown();
	}
};

TEST_F(MissingData, EachFileTakenAwaySaysWhatItsStepShowsAndShowsIt) {
	std::vector<Case> cases = {
	    {"data/present.png", "build-up", "the card shows black", Shows::Black},
	    {"data/logo.png", "build-up", "the card shows black", Shows::Black},
	    {"data/figure.png", "build-up", "the card shows black", Shows::Black},
	    {"data/elephant.png", "build-up", "the card shows black", Shows::Black},
	    {"data/fish.png", "build-up", "the card shows black", Shows::Black},
	    {"data/endlogo.png", "build-up", "the card shows black", Shows::Black},
	    {"data/code.png", "card", "the card shows black", Shows::Black},
	    {"data/art.png", "card", "the card shows black", Shows::Black},
	    {"data/music.png", "card", "the card shows black", Shows::Black},
	    {"data/prelude1.png", "flight", "the butterflies fly over black", Shows::OverBlack},
	    {"data/prelude2.png", "flight", "the butterflies fly over black", Shows::OverBlack},
	    {"data/prelude3.png", "flight", "the butterflies fly over black", Shows::OverBlack},
	    {"data/end1.png", "flight", "the butterflies fly over black", Shows::OverBlack},
	    {"data/end2.png", "flight", "the butterflies fly over black", Shows::OverBlack},
	    {"data/envmap.png", "flight", "the butterflies show without their reflections", Shows::WithoutIt},
	    {"data/monarch.zeb", "closing flight", "the flight shows black", Shows::Black},
	    {"data/envmap.png", "ripple", "the ripple shows without its reflections", Shows::WithoutIt},
	    {"data/ripple.zeb", "ripple", "the ripple shows black", Shows::Black},
	    {"data/stars.png", "stars", "the stars show black", Shows::Black},
	    {"data/stars.zeb", "stars", "the stars show black", Shows::Black},
	    {"data/env.png", "figure", "the figure shows without its reflections", Shows::WithoutIt},
	    {"data/meuf.zeb", "figure", "the figure shows black", Shows::Black},
	    {"data/explo.png", "skull", "the skull shows without its sky and reflections", Shows::WithoutIt},
	    {"data/skull.zeb", "skull", "the skull shows black", Shows::Black},
	    {"data/explo.png", "fractal surface", "the fractal surface shows without its sky and reflections",
	     Shows::WithoutIt},
	    {"data/mandel.png", "fractal surface", "the fractal surface shows without its surface picture",
	     Shows::WithoutIt},
	    {"data/wormhole.png", "wormhole", "the wormhole shows without its reflections", Shows::WithoutIt},
	    {"data/wormhole.zeb", "wormhole", "the wormhole shows black", Shows::Black},
	    {"data/submarine.png", "caustics", "the caustics show without their sky", Shows::WithoutIt},
	    {"data/foetus.zeb", "caustics", "the caustics show black", Shows::Black},
	};
	std::vector<std::string> caustics;
	for (int k = 0; k < 32; k++) {
		char name[64];
		std::snprintf(name, sizeof name, "data/caustic/caust%02d.png", k);
		caustics.push_back(name);
	}
	for (const std::string& c : caustics)
		cases.push_back({c.c_str(), "caustics", "the caustics show black", Shows::Black});
	// Every file of the folder is in the table, but the music's.
	for (const auto& entry : std::filesystem::recursive_directory_iterator("data")) {
		if (!entry.is_regular_file() || entry.path() == "data/soundtrack.ogg") continue;
		bool listed = false;
		for (const Case& c : cases) listed |= entry.path() == c.file;
		EXPECT_TRUE(listed) << entry.path() << " is read by no case";
	}
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.file) + " taken away, " + c.step);
		const std::string away = std::string(c.file) + ".away";
		std::filesystem::rename(c.file, away);
		size_t look = 0;
		gCapture.Reset();
		gCapture.limit = 16;
		gCapture.onPresent = [&](size_t n) {
			if (n == look) HoldKey(27, true);
		};
		testing::internal::CaptureStderr();
		RunStep(c.step, c.file, &look);
		const std::string said = testing::internal::GetCapturedStderr();
		StopClock();
		gCapture.onPresent = nullptr;
		HoldKey(27, false);
		EffectEndKeys();
		std::filesystem::rename(away, c.file);
		EXPECT_EQ(said, "demo: " + std::string(c.file) + ": missing; " + c.instead + "\n");
		ASSERT_GT(gCapture.frames.size(), look) << "the step ended after " << gCapture.frames.size() << " frames";
		const Frame& f = gCapture.frames[look];
		size_t white = 0, black = 0;
		for (size_t i = 0; i + 2 < f.rgb.size(); i += 3) {
			white += f.rgb[i] >= 250 && f.rgb[i + 1] >= 250 && f.rgb[i + 2] >= 250;
			black += f.rgb[i] <= 5 && f.rgb[i + 1] <= 5 && f.rgb[i + 2] <= 5;
		}
		const double pixels = (double)(f.rgb.size() / 3);
		if (c.shows == Shows::Black) {
			EXPECT_EQ(black, f.rgb.size() / 3) << "frame " << look << " is not black";
		}
		if (c.shows == Shows::OverBlack) {
			EXPECT_GE(black / pixels, 0.5) << "frame " << look;
		}
		EXPECT_LE(white / pixels, 0.05) << "frame " << look << " is white";
	}
}

} // namespace
