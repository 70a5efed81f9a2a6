#pragma once
// Test-only: whether one frame of an effect step shows what the effect draws, not a blown-out, blank or flat
// field. Plain functions on a read-back frame and a description of the step, so that any test that has a frame of a
// step (a direct run of the effect, or the whole chain) can ask the same questions.
#include <string>
#include <vector>

namespace steplook {

// A read-back frame or a picture: width x height RGB bytes, top row first.
struct Image {
	int width = 0, height = 0;
	std::vector<unsigned char> rgb;
	int Luma(int x, int y) const; // (r + g + b) / 3
};

enum class Kind {
	Scene,  // the general rules only
	Sky,    // a star sky: black is the sky itself, so lit points are counted instead of the black bound
	Figure, // also: the floor in the figure's shadow is darker than the floor away from it
	Water,  // also: the water covers a fifth of the frame at least, and its luminance spreads
};

struct Step {
	int number;       // the step of the chain
	const char* name; // what it shows, for the messages
	Kind kind;
	const char* background; // the picture drawn full screen behind the effect, "" when none
	// The effect's length and its fades on its own counter, in ticks (50 a second) from its first frame: the fade in
	// is done after fadeIn, the fade out begins fadeOut before the end.
	double ticks = 0, fadeIn = 0, fadeOut = 0;
};

// The effect steps of the chain, in order.
const std::vector<Step>& EffectSteps();
const Step* FindStep(int number);
// The ticks from the step's first frame at which it is looked at, for frames frameTicks apart: once the fade in is
// done, halfway between the fades, and one frame before the fade out begins.
std::vector<double> LookTicks(const Step& step, double frameTicks);

// Pixel places of the frame (x, y, top row first), the floor regions of a figure step.
struct Place {
	int x, y;
};
struct FloorRegions {
	std::vector<Place> shadowed; // on the floor, where the figure's shadow falls
	std::vector<Place> lit;      // on the floor, away from the figure and its shadow
};

// The figures the rules read, for the messages and the tests.
struct Measures {
	double white = 0;       // fraction of pixels with every channel >= 250
	double black = 0;       // fraction with every channel <= 5
	double lit = 0;         // fraction whose brightest channel is >= 48 (the sky's lit points)
	double changed = 0;     // fraction differing from the background by >= 24 levels in some channel
	double waterSpread = 0; // standard deviation of the luminance over the water
	double floorRatio = -1; // mean shadowed floor luminance / mean lit floor luminance (-1: not measured)
};
Measures Measure(const Image& frame, const Image& background, const FloorRegions* floor);

// The floor places of the figure step in a frame of w x h, from the renderer's state at the draw of the shadowed
// floor (its view, projection and viewport, the surface drawn into and the light): places on the floor in the
// figure's shadow, away from the light, and at the same distances a quarter turn to either side.
FloorRegions FigureFloor(int w, int h);

// The background to set a frame against: the step's picture resampled to the frame's size, or, for a step without
// one, a flat field of the frame's commonest colour (an effect that draws only a flat field fails against it).
// The picture is read with the engine's PNG reader from dataFolder; false when it cannot be read.
bool Background(const Step& step, const Image& frame, const std::string& dataFolder, Image* out, std::string* why);

// A PNG read with the engine's reader and resampled to w x h (nearest texel, as a full-screen quad shows it); false
// with why when it cannot be read.
bool ReadPicture(const std::string& path, int w, int h, Image* out, std::string* why);
// The frame halved in both directions, each pixel the mean of four.
Image Halve(const Image& frame);
// Peak signal-to-noise ratio of two images of one size over the three channels, in dB (99 when equal, -1 when the
// sizes differ).
double Psnr(const Image& a, const Image& b);

// "" when the frame shows the step; else every rule that fails, with its figures. floor: the floor regions of a
// figure step, when its floor is in view (null: the floor rule is not applied).
std::string Check(const Image& frame, const Step& step, const Image& background, const FloorRegions* floor);

// The bounds of the rules.
constexpr double kMaxWhite = 0.15, kMaxBlack = 0.60, kMinChanged = 0.05, kMinSkyLit = 0.01;
constexpr int kChangedLevels = 24;
// The water: the plate alone, set against the grey backdrop that covers the rest of the frame (on the generator's
// data 18 % of the frame at the ripple's first look).
constexpr double kMinWaterSpread = 12.0, kMinWater = 0.15, kMaxFloorRatio = 0.75;
constexpr size_t kMinFloorPlaces = 12; // fewer places of either region: the floor is not in view enough to judge

} // namespace steplook
