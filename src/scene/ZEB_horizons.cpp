// Smoothing filters of height fields, horizon maps (how far up the relief around a texel hides the sky in four
// directions) and the in-place update of a rectangle of a bump map's textures.
// Globals: none. The free helpers keep their scratch per call; the ZEB methods run on the main thread.
#include <cmath>
#include <cstring>
#include <new> // std::nothrow

#include "render/3DAPIBase.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"

// [SECTION] Smoothing

void SmoothField(unsigned char* field, int w, int h) {
	if (!field || w <= 0 || h <= 0) return;
	const size_t texels = static_cast<size_t>(w) * h;
	// Results go to a scratch field because later texels still need their neighbours' unsmoothed
	// values. If the allocation fails, the field stays as it was.
	unsigned char* out = new (std::nothrow) unsigned char[texels];
	if (!out) return;
	static const int weight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			int sum = 0;
			for (int dy = -1; dy <= 1; dy++)
				for (int dx = -1; dx <= 1; dx++) {
					const int u = x + dx, v = y + dy;
					// Neighbours outside the field add nothing while the divisor stays 16, so
					// borders sink: a uniform 160 becomes 120 along an edge (weights 12) and 90 in
					// a corner (weights 9).
					if (u < 0 || v < 0 || u >= w || v >= h) continue;
					sum += weight[dy + 1][dx + 1] * field[static_cast<size_t>(v) * w + u];
				}
			out[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(sum >> 4);
		}
	std::memcpy(field, out, texels);
	delete[] out;
}

// Leaves the input untouched and returns a new array that the caller releases with delete[], or
// null on bad sizes or failed allocation. Zero or negative passes give a plain copy.
unsigned char* SmoothedCopy(const unsigned char* heights, int w, int h, int passes) {
	if (!heights || w <= 0 || h <= 0) return nullptr;
	const size_t texels = static_cast<size_t>(w) * h;
	unsigned char* copy = new (std::nothrow) unsigned char[texels];
	if (!copy) return nullptr;
	std::memcpy(copy, heights, texels);
	for (int i = 0; i < passes; i++) SmoothField(copy, w, h);
	return copy;
}

// Writes four bytes per texel, so out must hold 4 * texels bytes; only the fourth byte varies,
// carrying the height.
void FlatHeights(const unsigned char* smoothed, size_t texels, unsigned char* out) {
	for (size_t i = 0; i < texels; i++) {
		out[4 * i] = 128;
		out[4 * i + 1] = 128;
		out[4 * i + 2] = 255;
		out[4 * i + 3] = smoothed[i];
	}
}

void ZEB::Smooth(char* field, int w, int h) {
	SmoothField(reinterpret_cast<unsigned char*>(field), w, h);
}

void ZEB::Conv(int* field, int w, int h) {
	if (!field || w <= 0 || h <= 0) return;
	const size_t texels = static_cast<size_t>(w) * h;
	int* out = new (std::nothrow) int[texels];
	if (!out) return;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const size_t i = static_cast<size_t>(y) * w + x;
			const uint32_t c = static_cast<uint32_t>(field[i]);
			// A missing neighbour is replaced by the centre value, so the weights still total 7
			// and a uniform field keeps its value at the borders. The sums are unsigned, so large
			// values wrap instead of overflowing a signed int.
			const uint32_t up = y > 0 ? static_cast<uint32_t>(field[i - w]) : c;
			const uint32_t down = y < h - 1 ? static_cast<uint32_t>(field[i + w]) : c;
			const uint32_t left = x > 0 ? static_cast<uint32_t>(field[i - 1]) : c;
			const uint32_t right = x < w - 1 ? static_cast<uint32_t>(field[i + 1]) : c;
			out[i] = static_cast<int>((up + left + 3u * c + down + right) / 7u);
		}
	std::memcpy(field, out, texels * sizeof(int));
	delete[] out;
}

// [SECTION] Horizons

void HorizonChannels(const unsigned char* smoothed, int w, int h, int steps, bool wrap, unsigned char* out) {
	static const int dirs[4][3] = {{1, 0, 1}, {0, 1, 1}, {-1, 0, 1}, {0, -1, -1}}; // column step, row step, sign
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const size_t i = static_cast<size_t>(y) * w + x;
			const int z = smoothed[i];
			for (int k = 0; k < 4; k++) {
				// The cosine of the steepest rise found so far; 1 means nothing higher was met and
				// is stored as 255.
				float b = 1.0f;
				for (int s = 1; s <= steps; s++) {
					int u = x + s * dirs[k][0], v = y + s * dirs[k][1];
					if (wrap) {
						// % keeps the sign of a negative operand, hence the second step: with w =
						// 8, u = -1 gives -1, then 7.
						u = ((u % w) + w) % w;
						v = ((v % h) + h) % h;
					} else {
						// Without wrapping, steps past the border keep reading the border texel.
						u = u < 0 ? 0 : (u > w - 1 ? w - 1 : u);
						v = v < 0 ? 0 : (v > h - 1 ? h - 1 : v);
					}
					const int q = smoothed[static_cast<size_t>(v) * w + u];
					const float r = (q - z) / 255.0f * dirs[k][2];
					if (r > 0.0f) {
						const float t = s / 255.0f;
						// Distance over slope length: a rise of 3 at step 4 gives 4/5, about 0.8.
						// Steeper relief gives a smaller value, so the minimum is kept.
						const float c = t / std::sqrt(r * r + t * t);
						if (c < b) b = c;
					}
				}
				out[4 * i + k] = static_cast<unsigned char>(static_cast<int>(b * 255.0f));
			}
		}
}

// [SECTION] Rectangle update

void ZEB::FastBumpMap(int slot, char* heights, int x0, int y0, int rw, int rh) {
	if (slot < 0 || slot >= MAX_TEXTURES || !heights || !Renderer) return;
	const int w = BumpMaps[slot].width, h = BumpMaps[slot].height;
	// A rectangle reaching outside the bump map is cut to it: heights outside the field are never read.
	if (x0 < 0) {
		// Shrinks the width by the part cut off: x0 = -3 with rw = 10 becomes x0 = 0 with rw = 7.
		rw += x0;
		x0 = 0;
	}
	if (y0 < 0) {
		rh += y0;
		y0 = 0;
	}
	if (x0 + rw > w) rw = w - x0;
	if (y0 + rh > h) rh = h - y0;
	// Also catches a rectangle wholly outside, whose cut size is zero or negative.
	if (w <= 0 || h <= 0 || rw <= 0 || rh <= 0) return;
	const unsigned char* field = reinterpret_cast<const unsigned char*>(heights);
	unsigned char* pic = FourQuadNormalMap(field, w, h, x0, y0, rw, rh, false);
	if (!pic) return;
	Renderer->ModifyTextureFromMem4_RGB(slot + TEX_NORMAL, x0, y0, rw, rh, reinterpret_cast<const char*>(pic));
	if (HorizonMaps) {
		// If this allocation fails, the normals are already updated and the height and horizon
		// textures keep their old content.
		unsigned char* copy = new (std::nothrow) unsigned char[static_cast<size_t>(rw) * rh];
		if (copy) {
			for (int y = 0; y < rh; y++)
				std::memcpy(copy + static_cast<size_t>(y) * rw, field + static_cast<size_t>(y0 + y) * w + x0, rw);
			// Smoothing sees only the rectangle, so its borders are treated as field borders.
			for (int i = 0; i < 8; i++) SmoothField(copy, rw, rh);
			FlatHeights(copy, static_cast<size_t>(rw) * rh, pic);
			Renderer->ModifyTextureFromMem4_RGB(slot + TEX_HEIGHT, x0, y0, rw, rh, reinterpret_cast<const char*>(pic));
			// Reads the smoothed copy, not pic, so pic can be overwritten again after the height
			// upload.
			HorizonChannels(copy, rw, rh, 15, false, pic);
			Renderer->ModifyTextureFromMem4_RGB(slot + TEX_HORIZON, x0, y0, rw, rh, reinterpret_cast<const char*>(pic));
			delete[] copy;
		}
	}
	delete[] pic;
}
