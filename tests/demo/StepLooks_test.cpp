// The step rules of StepLooks.h on made frames; the whole chain's run (Sequence_test.cpp) applies them to every
// effect step of the sequence on the generated data.
#include "StepLooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using steplook::Image;
using steplook::Kind;

namespace {

Image Flat(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
	Image f;
	f.width = w;
	f.height = h;
	f.rgb.resize((size_t)w * h * 3);
	for (size_t i = 0; i < f.rgb.size(); i += 3) f.rgb[i] = r, f.rgb[i + 1] = g, f.rgb[i + 2] = b;
	return f;
}

void Fill(Image* f, int x0, int y0, int x1, int y1, const std::function<int(int, int)>& level) {
	for (int y = y0; y < y1; y++)
		for (int x = x0; x < x1; x++)
			for (int c = 0; c < 3; c++) f->rgb[((size_t)y * f->width + x) * 3 + c] = (unsigned char)level(x, y);
}

steplook::Step Plain{0, "made", Kind::Scene, ""};

// The rules on made frames: each rule fails on the frame it is there for, and a frame that shows a step passes.
TEST(StepLooks, RulesCatchWhiteBlackFlatAndShadowlessFrames) {
	const int w = 40, h = 30;
	const Image grey = Flat(w, h, 60, 60, 60);
	Image scene = grey; // a lit object over a tenth of the frame, in shades
	Fill(&scene, 10, 10, 30, 16, [](int x, int) { return 90 + 6 * x; });
	std::string why;
	Image bg;
	ASSERT_TRUE(steplook::Background(Plain, scene, "", &bg, &why)) << why;
	EXPECT_EQ(bg.rgb[0], 60 / 8 * 8 + 4); // the commonest colour
	EXPECT_EQ(steplook::Check(scene, Plain, bg, nullptr), "");

	struct Case {
		const char* what;
		Image frame;
		Kind kind;
		const char* says;
	};
	Image white = scene;
	Fill(&white, 0, 0, w, 6, [](int, int) { return 252; }); // 20 % white
	Image black = Flat(w, h, 0, 0, 0);
	Fill(&black, 0, 0, w, 8, [](int x, int) { return 40 + 4 * x; }); // 73 % black
	Image sky = Flat(w, h, 0, 0, 0);
	Fill(&sky, 0, 0, 1, 1, [](int, int) { return 200; }); // one star of 1,200 pixels
	Image starry = sky;
	for (int k = 0; k < 60; k++) Fill(&starry, (k * 7) % w, (k * 11) % h, (k * 7) % w + 1, (k * 11) % h + 1, [](int, int) { return 200; });
	Image flatWater = grey;
	Fill(&flatWater, 0, 15, w, h, [](int, int) { return 120; }); // water of one level
	Image water = grey;
	Fill(&water, 0, 15, w, h, [](int x, int y) { return 90 + 3 * ((x + 2 * y) % 20); });
	const Case cases[] = {
	    {"blown out", white, Kind::Scene, "pure white"},
	    {"mostly black", black, Kind::Scene, "pure black"},
	    {"only the field", grey, Kind::Scene, "differ from the background"},
	    {"a sky of one star", sky, Kind::Sky, "lit points"},
	    {"flat water", flatWater, Kind::Water, "spreads by 0.0"},
	    {"a little water", scene, Kind::Water, "water covers 10.0 %"},
	};
	for (const Case& c : cases) {
		const steplook::Step step{0, c.what, c.kind, ""};
		Image back;
		ASSERT_TRUE(steplook::Background(step, c.frame, "", &back, &why));
		const std::string said = steplook::Check(c.frame, step, back, nullptr);
		EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
	}
	// a starry sky is mostly black and passes; rippled water passes
	{
		const steplook::Step stars{0, "stars", Kind::Sky, ""};
		Image back = Flat(w, h, 0, 0, 0);
		EXPECT_EQ(steplook::Check(starry, stars, back, nullptr), "");
		const steplook::Step ripple{0, "ripple", Kind::Water, ""};
		ASSERT_TRUE(steplook::Background(ripple, water, "", &back, &why));
		EXPECT_EQ(steplook::Check(water, ripple, back, nullptr), "");
	}
	// the floor: a shadow at 0.8 of the lit floor fails, one at 0.5 passes; too few places are not judged
	{
		const steplook::Step figure{0, "figure", Kind::Figure, ""};
		steplook::FloorRegions floor;
		for (int x = 0; x < 16; x++) floor.shadowed.push_back({x, 20}), floor.lit.push_back({x + 20, 20});
		for (int shade : {80, 50}) {
			Image f = scene;
			Fill(&f, 0, 18, 20, 22, [shade](int, int) { return shade; });
			Fill(&f, 20, 18, 40, 22, [](int, int) { return 100; });
			const std::string said = steplook::Check(f, figure, bg, &floor);
			if (shade == 80) {
				EXPECT_NE(said.find("shadowed floor is 0.80"), std::string::npos) << said;
			} else {
				EXPECT_EQ(said, "");
			}
		}
		floor.lit.resize(steplook::kMinFloorPlaces - 1);
		Image f = scene;
		Fill(&f, 0, 18, 40, 22, [](int, int) { return 100; });
		EXPECT_LT(steplook::Measure(f, bg, &floor).floorRatio, 0);
	}
}

} // namespace
