// The rules of StepLooks.h.
#include "StepLooks.h"

#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace steplook {

int Image::Luma(int x, int y) const {
	const unsigned char* p = &rgb[((size_t)y * width + x) * 3];
	return (p[0] + p[1] + p[2]) / 3;
}

const std::vector<Step>& EffectSteps() {
	static const std::vector<Step> steps = {
	    {2, "opening flight 1", Kind::Scene, "prelude1.png"},
	    {3, "opening flight 2", Kind::Scene, "prelude2.png"},
	    {4, "opening flight 3", Kind::Scene, "prelude3.png"},
	    {8, "ripple", Kind::Water, ""},
	    {10, "stars", Kind::Sky, ""},
	    {12, "figure and shadows", Kind::Figure, ""},
	    {14, "skull", Kind::Scene, ""},
	    {15, "fractal surface", Kind::Scene, ""},
	    {17, "wormhole", Kind::Scene, ""},
	    {18, "caustics", Kind::Scene, ""},
	    {19, "closing flight 1", Kind::Scene, "end1.png"},
	    {20, "closing flight 2", Kind::Scene, "end2.png"},
	};
	return steps;
}

const Step* FindStep(int number) {
	for (const Step& s : EffectSteps())
		if (s.number == number) return &s;
	return nullptr;
}

Measures Measure(const Image& frame, const Image& background, const FloorRegions* floor) {
	Measures m;
	const size_t n = (size_t)frame.width * frame.height;
	if (!n || background.rgb.size() != frame.rgb.size()) return m;
	size_t white = 0, black = 0, lit = 0, changed = 0;
	double sum = 0, sum2 = 0;
	for (size_t i = 0; i < n; i++) {
		const unsigned char* p = &frame.rgb[i * 3];
		const unsigned char* b = &background.rgb[i * 3];
		const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
		white += lo >= 250;
		black += hi <= 5;
		lit += hi >= 48;
		bool differs = false;
		for (int c = 0; c < 3; c++) differs |= std::abs((int)p[c] - (int)b[c]) >= kChangedLevels;
		if (differs) {
			changed++;
			const double y = (p[0] + p[1] + p[2]) / 3.0;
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
		auto mean = [&](const std::vector<Place>& places) {
			double s = 0;
			for (const Place& q : places) s += frame.Luma(q.x, q.y);
			return s / (double)places.size();
		};
		const double shadowed = mean(floor->shadowed), litFloor = mean(floor->lit);
		m.floorRatio = litFloor > 0 ? shadowed / litFloor : 1.0;
	}
	return m;
}

bool Background(const Step& step, const Image& frame, const std::string& dataFolder, Image* out, std::string* why) {
	out->width = frame.width;
	out->height = frame.height;
	out->rgb.assign(frame.rgb.size(), 0);
	const size_t n = (size_t)frame.width * frame.height;
	if (!step.background[0]) {
		// the commonest colour, in steps of 8 levels
		std::map<int, size_t> counts;
		int best = 0;
		size_t most = 0;
		for (size_t i = 0; i < n; i++) {
			const unsigned char* p = &frame.rgb[i * 3];
			const int key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
			if (++counts[key] > most) most = counts[key], best = key;
		}
		const unsigned char c[3] = {(unsigned char)((best >> 10 & 31) * 8 + 4), (unsigned char)((best >> 5 & 31) * 8 + 4),
		                            (unsigned char)((best & 31) * 8 + 4)};
		for (size_t i = 0; i < n; i++)
			for (int k = 0; k < 3; k++) out->rgb[i * 3 + k] = c[k];
		return true;
	}
	const std::string path = dataFolder + "/" + step.background;
	IMAGE_DATAS picture{};
	if (!READ_PNG(path.c_str(), &picture, 0) || !picture.data || picture.width <= 0 || picture.height <= 0 ||
	    picture.isGray) {
		free(picture.data);
		*why = "cannot read " + path;
		return false;
	}
	// nearest texel of the full-screen quad
	for (int y = 0; y < frame.height; y++)
		for (int x = 0; x < frame.width; x++) {
			const int sx = std::min(picture.width - 1, (int)((x + 0.5) * picture.width / frame.width));
			const int sy = std::min(picture.height - 1, (int)((y + 0.5) * picture.height / frame.height));
			for (int k = 0; k < 3; k++)
				out->rgb[((size_t)y * frame.width + x) * 3 + k] =
				    (unsigned char)picture.data[((size_t)sy * picture.width + sx) * 4 + k];
		}
	free(picture.data);
	return true;
}

std::string Check(const Image& frame, const Step& step, const Image& background, const FloorRegions* floor) {
	if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() != (size_t)frame.width * frame.height * 3)
		return "no frame";
	if (background.rgb.size() != frame.rgb.size()) return "no background of the frame's size";
	const Measures m = Measure(frame, background, floor);
	std::string out;
	char line[160];
	auto fail = [&](const char* text) {
		out += out.empty() ? "" : "; ";
		out += text;
	};
	if (m.white >= kMaxWhite) snprintf(line, sizeof line, "%.1f %% pure white", m.white * 100), fail(line);
	if (step.kind == Kind::Sky) {
		if (m.lit < kMinSkyLit) snprintf(line, sizeof line, "%.2f %% lit points in the sky", m.lit * 100), fail(line);
	} else if (m.black >= kMaxBlack) {
		snprintf(line, sizeof line, "%.1f %% pure black", m.black * 100), fail(line);
	}
	if (m.changed < kMinChanged)
		snprintf(line, sizeof line, "%.1f %% of the pixels differ from the background", m.changed * 100), fail(line);
	if (step.kind == Kind::Water && m.changed < kMinWater)
		snprintf(line, sizeof line, "the water covers %.1f %% of the frame", m.changed * 100), fail(line);
	if (step.kind == Kind::Water && m.waterSpread < kMinWaterSpread)
		snprintf(line, sizeof line, "the water's luminance spreads by %.1f levels", m.waterSpread), fail(line);
	if (step.kind == Kind::Figure && m.floorRatio >= 0 && m.floorRatio > kMaxFloorRatio)
		snprintf(line, sizeof line, "the shadowed floor is %.2f of the lit floor", m.floorRatio), fail(line);
	return out.empty() ? out : std::string(step.name) + ": " + out;
}

} // namespace steplook
