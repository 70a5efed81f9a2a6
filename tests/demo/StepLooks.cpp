// The rules of StepLooks.h.
#include "StepLooks.h"

#include "render/3DAPIBase.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace steplook {

int Image::Luma(int x, int y) const {
	// Nothing checks x and y here, so they must lie inside the image. The integer division rounds
	// down: (100, 100, 101) gives 100.
	const unsigned char* p = &rgb[((size_t)y * width + x) * 3];
	return (p[0] + p[1] + p[2]) / 3;
}

// The table is built on the first call and lives until the program ends, so references to it and
// pointers into it stay valid. Some lengths are quotients: 5.0 / 0.0068965517 is 725 ticks, with
// fades of 72.5.
const std::vector<Step>& EffectSteps() {
	static const std::vector<Step> steps = {
	    {2, "opening flight 1", Kind::Scene, "prelude1.png", 300, 16, 32},
	    {3, "opening flight 2", Kind::Scene, "prelude2.png", 350, 16, 32},
	    {4, "opening flight 3", Kind::Scene, "prelude3.png", 400, 16, 32},
	    {8, "ripple", Kind::Water, "", 300, 30, 30},
	    {10, "stars", Kind::Sky, "", 1350, 32, 32},
	    {12, "figure and shadows", Kind::Figure, "", 5.7 * 241, 64, 0.2 * 241},
	    {14, "skull", Kind::Scene, "", 5.0 / 0.0068965517, 0.5 / 0.0068965517, 0.5 / 0.0068965517},
	    {15, "fractal surface", Kind::Scene, "", 12.0 / 0.008695652, 32, 0.5 / 0.008695652},
	    {17, "wormhole", Kind::Scene, "", 40.0 / 0.06666667, 32, 8.0 / 0.06666667},
	    {18, "caustics", Kind::Scene, "", 2855, 128, 525},
	    {19, "closing flight 1", Kind::Scene, "end1.png", 500, 16, 32},
	    {20, "closing flight 2", Kind::Scene, "end2.png", 500, 16, 32},
	};
	return steps;
}

// Null for a number the table skips, such as 5, so the result needs a test before use.
const Step* FindStep(int number) {
	for (const Step& s : EffectSteps())
		if (s.number == number) return &s;
	return nullptr;
}

// With frames 2 ticks apart, the ripple (300 ticks, fades of 30 and 30) is looked at after 30, 150
// and 268 ticks.
std::vector<double> LookTicks(const Step& step, double frameTicks) {
	const double span = step.ticks - step.fadeIn - step.fadeOut;
	return {step.fadeIn, step.fadeIn + span / 2, step.ticks - step.fadeOut - frameTicks};
}

FloorRegions FigureFloor(int w, int h) {
	FloorRegions floor;
	// The shadow's direction is taken as running from the light through the origin, flattened onto
	// the floor. A light at x 3, z 4 gives (-0.6, -0.8). One straight above the origin gives no
	// direction, and the empty regions then leave the floor unjudged.
	const CVector P = Render.Lights[0].position;
	float dx = -P.x, dz = -P.z;
	const float len = std::sqrt(dx * dx + dz * dz);
	if (len <= 0.0f) return floor;
	dx /= len, dz /= len;
	auto project = [](float x, float y, float z, float* sx, float* sy) {
		float a[4] = {x, y, z, 1}, b[4];
		const CMatrix* chain[3] = {&Render.ViewMatrix, &Render.ProjMatrix, &Render.ViewportMatrix};
		for (const CMatrix* M : chain) {
			// Points are row vectors, multiplied from the left, with each matrix's translation in
			// m[12] to m[14]. Dividing by w after every matrix brings w back to 1 for the next.
			for (int j = 0; j < 4; j++) b[j] = a[0] * M->m[j] + a[1] * M->m[4 + j] + a[2] * M->m[8 + j] + a[3] * M->m[12 + j];
			if (std::fabs(b[3]) <= 1e-4f) return false; // the renderer's w of a point in front is negative
			for (int k = 0; k < 4; k++) a[k] = b[k] / b[3];
		}
		*sx = a[0], *sy = a[1];
		return true;
	};
	// the figure is drawn into the scene surface, which the glow then lays over the whole frame
	const int t = Render.SurfaceActive;
	const float ws = t >= 0 ? (float)Render.WidthSecondary[t] : (float)w;
	const float hs = t >= 0 ? (float)Render.HeightSecondary[t] : (float)h;
	// 13 distances by 3 offsets give at most 39 shadowed and 78 lit places. The bound of 0.31 lets
	// the offset of 0.3 through despite float rounding.
	for (float d = 2.0f; d <= 5.0f; d += 0.25f)
		for (float across = -0.3f; across <= 0.31f; across += 0.3f) {
			// in the shadow: away from the light; lit: a quarter turn to either side (the floor is y = 5)
			const float places[3][2] = {{dx * d - dz * across, dz * d + dx * across},
			                            {-dz * d + dx * across, dx * d + dz * across},
			                            {dz * d + dx * across, -dx * d + dz * across}};
			for (int k = 0; k < 3; k++) {
				float sx, sy;
				if (!project(places[k][0], 5.0f, places[k][1], &sx, &sy)) continue;
				// Scales from the surface drawn into to the frame: x 100 on a surface 512 wide
				// lands at 200 in a frame 1024 wide.
				const int x = (int)(sx * (float)w / ws), y = (int)(sy * (float)h / hs);
				if (x < 0 || y < 0 || x >= w || y >= h) continue;
				(k == 0 ? floor.shadowed : floor.lit).push_back({x, y});
			}
		}
	return floor;
}

bool ReadPicture(const std::string& path, int w, int h, Image* out, std::string* why) {
	// Zeroed first, so that the free on the failure path gets null if the reader never set data.
	IMAGE_DATAS picture{};
	if (!READ_PNG(path.c_str(), &picture, 0) || !picture.data || picture.width <= 0 || picture.height <= 0) {
		free(picture.data);
		*why = "cannot read " + path;
		return false;
	}
	// a grey picture has one byte a pixel, the others four
	const int bytes = picture.isGray ? 1 : 4, channel = picture.isGray ? 0 : 1;
	out->width = w;
	out->height = h;
	out->rgb.assign((size_t)w * h * 3, 0);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			// Samples at pixel centres: from 640 texels to 320 pixels, x 0 reads texel 1 and x 319
			// reads texel 639.
			const int sx = std::min(picture.width - 1, (int)((x + 0.5) * picture.width / w));
			const int sy = std::min(picture.height - 1, (int)((y + 0.5) * picture.height / h));
			// For a grey picture channel is 0, so all three colours read the same byte; for the
			// others the fourth byte is passed over.
			for (int k = 0; k < 3; k++)
				out->rgb[((size_t)y * w + x) * 3 + k] =
				    (unsigned char)picture.data[((size_t)sy * picture.width + sx) * bytes + k * channel];
		}
	free(picture.data);
	return true;
}

Image Halve(const Image& frame) {
	Image out;
	// An odd last column or row is dropped: 5 x 3 becomes 2 x 1.
	out.width = frame.width / 2;
	out.height = frame.height / 2;
	out.rgb.resize((size_t)out.width * out.height * 3);
	for (int y = 0; y < out.height; y++)
		for (int x = 0; x < out.width; x++)
			for (int c = 0; c < 3; c++) {
				auto at = [&](int dx, int dy) {
					return (int)frame.rgb[((size_t)(2 * y + dy) * frame.width + 2 * x + dx) * 3 + c];
				};
				// Adding 2 before dividing by 4 rounds to nearest: 10, 10, 11, 11 gives 11.
				out.rgb[((size_t)y * out.width + x) * 3 + c] = (unsigned char)((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
			}
	return out;
}

double Psnr(const Image& a, const Image& b) {
	if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return -1;
	double sum = 0;
	for (size_t i = 0; i < a.rgb.size(); i++) {
		const double d = (double)a.rgb[i] - (double)b.rgb[i];
		sum += d * d;
	}
	// Equal images would divide by zero below. For scale, a difference of one level in every byte
	// gives about 48.1 dB.
	if (sum == 0) return 99;
	return 10.0 * std::log10(255.0 * 255.0 / (sum / (double)a.rgb.size()));
}

Measures Measure(const Image& frame, const Image& background, const FloorRegions* floor) {
	Measures m;
	const size_t n = (size_t)frame.width * frame.height;
	// On an empty frame or a size mismatch the defaults go back: zeros, and -1 for the floor.
	if (!n || background.rgb.size() != frame.rgb.size()) return m;
	size_t white = 0, black = 0, lit = 0, changed = 0;
	double sum = 0, sum2 = 0;
	for (size_t i = 0; i < n; i++) {
		const unsigned char* p = &frame.rgb[i * 3];
		const unsigned char* b = &background.rgb[i * 3];
		// White goes by the darkest channel and black by the brightest, so pure yellow (255, 255,
		// 0) is neither.
		const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
		white += lo >= 250;
		black += hi <= 5;
		lit += hi >= 48;
		bool differs = false;
		for (int c = 0; c < 3; c++) differs |= std::abs((int)p[c] - (int)b[c]) >= kChangedLevels;
		if (differs) {
			changed++;
			const double y = (p[0] + p[1] + p[2]) / 3.0;
			// Only changed pixels enter the spread. Levels 90 and 150 have mean 120 and mean
			// square 15300, so the variance is 900 and the spread 30.
			sum += y;
			sum2 += y * y;
		}
	}
	m.white = (double)white / n;
	m.black = (double)black / n;
	m.lit = (double)lit / n;
	m.changed = (double)changed / n;
	// the water is what differs from the flat field behind it
	if (changed > 1) m.waterSpread = std::sqrt(std::max(0.0, sum2 / changed - (sum / changed) * (sum / changed)));
	if (floor && floor->shadowed.size() >= kMinFloorPlaces && floor->lit.size() >= kMinFloorPlaces) {
		// The places are read without a bounds check, so they must come from a frame of this size.
		auto mean = [&](const std::vector<Place>& places) {
			double s = 0;
			for (const Place& q : places) s += frame.Luma(q.x, q.y);
			return s / (double)places.size();
		};
		const double shadowed = mean(floor->shadowed), litFloor = mean(floor->lit);
		// A lit floor of pure black gives 1.0, which is above kMaxFloorRatio and so fails a figure
		// step.
		m.floorRatio = litFloor > 0 ? shadowed / litFloor : 1.0;
	}
	return m;
}

bool Background(const Step& step, const Image& frame, const std::string& dataFolder, Image* out, std::string* why) {
	out->width = frame.width;
	out->height = frame.height;
	// If the picture cannot be read, out stays this black field.
	out->rgb.assign(frame.rgb.size(), 0);
	const size_t n = (size_t)frame.width * frame.height;
	if (!step.background[0]) {
		// the commonest colour, in steps of 8 levels
		std::map<int, size_t> counts;
		int best = 0;
		size_t most = 0;
		for (size_t i = 0; i < n; i++) {
			const unsigned char* p = &frame.rgb[i * 3];
			// Five bits a channel, packed into one key. Level 60 falls in bin 7, which decodes to
			// 7 * 8 + 4 = 60. The bin's middle is at most 4 levels from any member, well under
			// kChangedLevels, so the field itself does not count as changed.
			const int key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
			// On a tie, the colour that reached the count first stays.
			if (++counts[key] > most) most = counts[key], best = key;
		}
		const unsigned char c[3] = {(unsigned char)((best >> 10 & 31) * 8 + 4), (unsigned char)((best >> 5 & 31) * 8 + 4),
		                            (unsigned char)((best & 31) * 8 + 4)};
		for (size_t i = 0; i < n; i++)
			for (int k = 0; k < 3; k++) out->rgb[i * 3 + k] = c[k];
		return true;
	}
	return ReadPicture(dataFolder + "/" + step.background, frame.width, frame.height, out, why);
}

std::string Check(const Image& frame, const Step& step, const Image& background, const FloorRegions* floor) {
	if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() != (size_t)frame.width * frame.height * 3)
		return "no frame";
	if (background.rgb.size() != frame.rgb.size()) return "no background of the frame's size";
	const Measures m = Measure(frame, background, floor);
	std::string out;
	char line[160];
	// Joins the failures with "; ", so one frame can report several; the step's name goes in front
	// at the end.
	auto fail = [&](const char* text) {
		out += out.empty() ? "" : "; ";
		out += text;
	};
	if (m.white >= kMaxWhite) snprintf(line, sizeof line, "%.1f %% pure white", m.white * 100), fail(line);
	// The sky is excused from the black bound even when its lit points pass.
	if (step.kind == Kind::Sky) {
		if (m.lit < kMinSkyLit) snprintf(line, sizeof line, "%.2f %% lit points in the sky", m.lit * 100), fail(line);
	} else if (m.black >= kMaxBlack) {
		snprintf(line, sizeof line, "%.1f %% pure black", m.black * 100), fail(line);
	}
	// A water step with under 5 % changed fails both this rule and the coverage rule below.
	if (m.changed < kMinChanged)
		snprintf(line, sizeof line, "%.1f %% of the pixels differ from the background", m.changed * 100), fail(line);
	if (step.kind == Kind::Water && m.changed < kMinWater)
		snprintf(line, sizeof line, "the water covers %.1f %% of the frame", m.changed * 100), fail(line);
	if (step.kind == Kind::Water && m.waterSpread < kMinWaterSpread)
		snprintf(line, sizeof line, "the water's luminance spreads by %.1f levels", m.waterSpread), fail(line);
	// The test for >= 0 skips a floor that was not measured (-1).
	if (step.kind == Kind::Figure && m.floorRatio >= 0 && m.floorRatio > kMaxFloorRatio)
		snprintf(line, sizeof line, "the shadowed floor is %.2f of the lit floor", m.floorRatio), fail(line);
	return out.empty() ? out : std::string(step.name) + ": " + out;
}

} // namespace steplook
