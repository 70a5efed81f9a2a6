#pragma once
// Synthetic glyph strips for the bitmap-font tests and benchmarks: runs of opaque columns separated by empty
// ones, every pixel's bytes telling its column and row so that a copy can be traced back to its source.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fonte_test {

struct Strip {
	int w = 0, h = 0;
	std::vector<unsigned char> rgba;
	std::vector<int> runStart, runWidth; // the runs as laid out
};

// The colour of a glyph pixel: distinct per column and row, alpha never 0.
inline void GlyphPixel(int x, int y, unsigned char* p) {
	p[0] = (unsigned char)(x * 7 + 1);
	p[1] = (unsigned char)(y * 29 + 3);
	p[2] = (unsigned char)(x >> 3);
	p[3] = (unsigned char)(60 + (x * 13 + y * 5) % 196);
}

// Runs of the given widths, `gap` empty columns before each run (alpha 0 or the background colour when given).
inline Strip MakeStrip(const std::vector<int>& widths, int h, int gap = 1, const unsigned char* background = nullptr) {
	Strip s;
	s.h = h;
	int x = 0;
	for (int w : widths) {
		x += gap;
		s.runStart.push_back(x);
		s.runWidth.push_back(w);
		x += w;
	}
	s.w = x + gap;
	s.rgba.assign((size_t)s.w * h * 4, 0);
	for (int y = 0; y < h; y++)
		for (int c = 0; c < s.w; c++) {
			unsigned char* p = &s.rgba[((size_t)y * s.w + c) * 4];
			if (background) memcpy(p, background, 4);
		}
	for (size_t r = 0; r < widths.size(); r++)
		for (int c = s.runStart[r]; c < s.runStart[r] + s.runWidth[r]; c++)
			for (int y = 0; y < h; y++) GlyphPixel(c, y, &s.rgba[((size_t)y * s.w + c) * 4]);
	return s;
}

// n runs whose widths cycle through 1 to 5.
inline Strip MakeRuns(int n, int h, int gap = 1) {
	std::vector<int> widths;
	for (int i = 0; i < n; i++) widths.push_back(1 + i % 5);
	return MakeStrip(widths, h, gap);
}

// A malloc'd copy, as MemLoad takes it.
inline char* MallocCopy(const Strip& s) {
	char* p = static_cast<char*>(malloc(s.rgba.size() + 1));
	memcpy(p, s.rgba.data(), s.rgba.size());
	return p;
}

} // namespace fonte_test
