// Surface pictures and bump maps for the scenes. Every wave has a whole number of periods across the tile, so the
// pictures repeat without a seam wherever a mesh's coordinates run past 1; the heights follow the same pattern, so
// the bumps sit where the picture shows its relief.
#include "demo_textures.h"

#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

constexpr double kPi = 3.14159265358979323846;

double Wave(double u, double v, int a, int b, double phase) {
	return std::sin(2.0 * kPi * (a * u + b * v) + phase);
}

double Clamp01(double x) {
	return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
}

// The relief of a pattern in [0, 1] at (u, v).
double Relief(Surface s, double u, double v) {
	switch (s) {
		case Surface::Wing: // veins running out from one edge, crossed by soft bands
			return Clamp01(0.5 + 0.35 * std::pow(std::fabs(Wave(u, v, 6, 1, 0.0)), 0.3) * (Wave(u, v, 0, 3, 0.5) > 0 ? 1 : -1) +
			               0.15 * Wave(u, v, 2, 5, 1.0));
		case Surface::Weave: { // threads over and under
			const double a = Wave(u, v, 16, 0, 0.0), b = Wave(u, v, 0, 16, 0.0);
			return Clamp01(0.5 + 0.45 * (Wave(u, v, 8, 8, 0.0) > 0 ? std::fabs(a) : std::fabs(b)) - 0.1);
		}
		case Surface::Tiles: { // square tiles with grooves between them
			const double x = std::fabs(Wave(u, v, 8, 0, kPi / 2)), y = std::fabs(Wave(u, v, 0, 8, kPi / 2));
			return Clamp01(1.0 - std::pow(std::max(x, y), 24.0));
		}
		case Surface::Marble:
			return Clamp01(0.5 + 0.5 * Wave(u, v, 3, 2, 2.0 * Wave(u, v, 1, 4, 0.3) + Wave(u, v, 5, -2, 1.1)));
		case Surface::Water:
			return Clamp01(0.5 + 0.25 * Wave(u, v, 4, 1, 0.0) + 0.15 * Wave(u, v, -2, 5, 0.7) + 0.1 * Wave(u, v, 7, 3, 2.1));
		case Surface::Stone: {
			double h = 0.5, amp = 0.3;
			for (int k = 1; k <= 5; k++, amp *= 0.55) h += amp * Wave(u, v, 2 * k + 1, 3 * k - 1, k * 1.7) * Wave(u, v, k, -k - 2, k * 0.9);
			return Clamp01(h);
		}
		case Surface::Rings:
			return Clamp01(0.5 + 0.45 * Wave(u, v, 0, 12, 0.8 * Wave(u, v, 2, 0, 0.0)));
		case Surface::Sand: // ripples of a sea floor
			return Clamp01(0.5 + 0.3 * Wave(u, v, 5, 1, 0.6 * Wave(u, v, 1, 3, 0.0)) + 0.15 * Wave(u, v, 13, 7, 0.4));
		case Surface::Metal:
		default:
			return Clamp01(0.5 + 0.2 * Wave(u, v, 1, 9, 0.0) + 0.1 * Wave(u, v, 11, 2, 0.4));
	}
}

// The colour of a pattern: two colours blended by the relief, lighter on the heights. The standing figure's weave
// and tiles are dark: the tiles are also its sky, and its glow brings about five times the frame back onto both.
void Colour(Surface s, double h, double rgb[3]) {
	static const double low[9][3] = {{0.35, 0.12, 0.02}, {0.03, 0.04, 0.07}, {0.01, 0.01, 0.03}, {0.55, 0.4, 0.45},
	                                 {0.01, 0.05, 0.1},  {0.3, 0.27, 0.22}, {0.1, 0.05, 0.3},  {0.35, 0.37, 0.4},
	                                 {0.04, 0.05, 0.06}};
	static const double high[9][3] = {{0.95, 0.6, 0.15}, {0.1, 0.12, 0.15}, {0.08, 0.09, 0.14}, {0.95, 0.85, 0.8},
	                                  {0.1, 0.25, 0.35}, {0.85, 0.82, 0.72}, {0.5, 0.8, 1.0},  {0.85, 0.88, 0.9},
	                                  {0.22, 0.2, 0.16}};
	const int i = static_cast<int>(s);
	for (int k = 0; k < 3; k++) rgb[k] = low[i][k] + (high[i][k] - low[i][k]) * h;
}

unsigned char Byte(double v) {
	return static_cast<unsigned char>(std::lround(Clamp01(v) * 255.0));
}

} // namespace

SceneTexture MakeSurface(Surface s, const std::string& scratch) {
	SceneTexture t;
	const int n = kSurfaceSide;
	t.width = t.height = n;
	t.heights.resize(static_cast<size_t>(n) * n);
	std::vector<unsigned char> rgba(static_cast<size_t>(n) * n * 4);
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++) {
			const double h = Relief(s, static_cast<double>(x) / n, static_cast<double>(y) / n);
			const size_t at = static_cast<size_t>(y) * n + x;
			t.heights[at] = Byte(h);
			double c[3];
			Colour(s, h, c);
			for (int k = 0; k < 3; k++) rgba[at * 4 + k] = Byte(c[k]);
			rgba[at * 4 + 3] = 255;
		}
	IMAGE_DATAS picture;
	picture.data = rgba.data();
	picture.width = n;
	picture.height = n;
	const bool ok = QUICKSAVE_PNG(scratch.c_str(), &picture, 0);
	picture.data = nullptr;
	if (ok) {
		std::ifstream in(scratch, std::ios::binary);
		t.png.assign(std::istreambuf_iterator<char>(in), {});
	}
	std::remove(scratch.c_str());
	return t;
}
