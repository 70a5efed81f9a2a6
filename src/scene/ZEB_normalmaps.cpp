// Normal maps from height fields (the line-profile and four-quad kernels), the bump map's textures, the pre-lit
// colours under the sun and heights derived from colours.
// Globals: none. The free kernels (linesmooth, getnormalmapfromheightfield, FourQuadNormalMap, blury) keep
// their scratch per call and may run on several threads at once; the ZEB methods run on the main thread.
#include <cmath>
#include <cstring>
#include <new> // std::nothrow: a refused buffer makes no map

#include "base/Vector.h"
#include "render/3DAPIBase.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"

// [SECTION] Line profiles

int absl(int a) {
	return a < 0 ? -a : a;
}

// Breaks the line into points where the height changes, then gives each texel the slope of the
// segment that covers it. The closing point at n carries line[0], so the profile wraps. One start
// point, at most two per later texel and two at the end fit the 2n + 2 entries the caller
// provides. For 5 5 5 9 the points are (0,5) (2,5) (3,9) (4,5).
void linesmooth(pix* points, unsigned char* line, int n, float* slopes) {
	if (n <= 0) return;
	int count = 0;
	points[count++] = {0, line[0]};
	for (int x = 1; x < n; x++) {
		const pix last = points[count - 1];
		const int d = absl(last.v - line[x]);
		if (d == 0) continue;
		// a step of two or more stays sharp: the flat run ends just before it
		if (d >= 2 && last.x < x - 1) points[count++] = {x - 1, last.v};
		points[count++] = {x, line[x]};
	}
	const pix last = points[count - 1];
	// The seam is treated like an inner step: when the jump back to line[0] is two or more, the
	// last run stays level up to n - 1 and the whole jump falls on the last texel.
	if (last.x < n - 1 && absl(last.v - line[0]) >= 2) points[count++] = {n - 1, last.v};
	points[count++] = {n, line[0]};
	for (int k = 0; k + 1 < count; k++) {
		const pix a = points[k], b = points[k + 1];
		const bool flat = k == 0 && b.x - a.x >= 2;
		// A first segment two or more texels long is flat whatever its rise. Later ones ramp: from
		// (1,9) to (4,10) texels 1 to 3 each get 0.098 / 3, about 0.033, so a one-level step is
		// spread over the run before it.
		const float slope = flat ? 0.0f : (b.v - a.v) * 0.09803922f / static_cast<float>(b.x - a.x);
		for (int x = a.x; x < b.x && x < n; x++) slopes[x] = slope;
	}
}

namespace {

// Heights up to 32 give alpha 0 and the rest drop by 32, so 255 becomes 223. The test comes first
// because the subtraction would wrap for small heights.
unsigned char HeightAlpha(unsigned char h) {
	return h > 32 ? static_cast<unsigned char>(h - 32) : 0;
}

// Truncates and does not clamp: a value outside 0 to 255 would wrap, so callers have to scale into
// range first.
unsigned char ToByte(float v) {
	return static_cast<unsigned char>(static_cast<int>(v));
}

} // namespace

// Returns w * h RGBA texels that the caller frees with delete[], or null for bad input or a
// refused buffer. Rows give the x slopes and columns the y slopes; both are then combined into one
// normal per texel.
unsigned char* getnormalmapfromheightfield(char* heights, int w, int h) {
	if (!heights || w <= 0 || h <= 0) return nullptr;
	// Read as unsigned, since heights above 127 would turn negative where char is signed.
	const unsigned char* t = reinterpret_cast<const unsigned char*>(heights);
	const size_t texels = static_cast<size_t>(w) * static_cast<size_t>(h);
	const int longest = w > h ? w : h;
	float* gx = new (std::nothrow) float[texels];
	float* gy = new (std::nothrow) float[texels];
	// One line buffer, one slope buffer and one point buffer serve both passes, so they are sized
	// for the longer side.
	unsigned char* line = new (std::nothrow) unsigned char[longest];
	float* slopes = new (std::nothrow) float[longest];
	pix* points = new (std::nothrow) pix[2 * static_cast<size_t>(longest) + 2];
	unsigned char* out = new (std::nothrow) unsigned char[texels * 4];
	if (gx && gy && line && slopes && points && out) {
		for (int y = 0; y < h; y++) {
			std::memcpy(line, t + static_cast<size_t>(y) * w, w);
			linesmooth(points, line, w, slopes);
			float* g = gx + static_cast<size_t>(y) * w;
			// The gradient is the sum, not the mean, of two neighbouring slopes; the last texel
			// takes its second slope from the start of the line, which keeps the map tileable.
			for (int x = 0; x + 1 < w; x++) g[x] = slopes[x] + slopes[x + 1];
			g[w - 1] = slopes[w - 1] + slopes[0];
		}
		for (int x = 0; x < w; x++) {
			for (int y = 0; y < h; y++) line[y] = t[static_cast<size_t>(y) * w + x];
			linesmooth(points, line, h, slopes);
			for (int y = 0; y < h; y++) gy[static_cast<size_t>(y) * w + x] = slopes[y] + slopes[y + 1 < h ? y + 1 : 0];
		}
		for (size_t i = 0; i < texels; i++) {
			// The vector is (gx, gy, 0.8) before scaling: 0.64 is 0.8 squared and 101.6 is 0.8 *
			// 127. The constant also keeps the root above zero. A level texel has k = 1.25 and
			// encodes as 128, 128 and about 255.
			const float k = 1.0f / std::sqrt(gx[i] * gx[i] + gy[i] * gy[i] + 0.64f);
			out[4 * i] = ToByte(gx[i] * 127.0f * k + 128.0f);
			// Green is mirrored here, unlike in FourQuadNormalMap, which adds its Y.
			out[4 * i + 1] = ToByte(128.0f - gy[i] * 127.0f * k);
			out[4 * i + 2] = ToByte(101.6f * k + 128.0f);
			out[4 * i + 3] = HeightAlpha(t[i]);
		}
	} else {
		// Any refused buffer ends here; delete[] accepts the null pointers among them.
		delete[] out;
		out = nullptr;
	}
	delete[] gx;
	delete[] gy;
	delete[] line;
	delete[] slopes;
	delete[] points;
	return out;
}

// [SECTION] Four-quad kernel

unsigned char* FourQuadNormalMap(const unsigned char* heights, int w, int h, int x0, int y0, int rw, int rh,
                                 bool zeroAlpha) {
	// The rectangle must lie wholly inside the field. Neighbours are still taken from the whole
	// field with wrap-around, so a part comes out the same as that area of the full map.
	if (!heights || w <= 0 || h <= 0 || rw <= 0 || rh <= 0 || x0 < 0 || y0 < 0 || x0 + rw > w || y0 + rh > h)
		return nullptr;
	unsigned char* out = new (std::nothrow) unsigned char[static_cast<size_t>(rw) * rh * 4];
	if (!out) return nullptr;
	float v[256]; // the fake height profile, taken once per call
	// The root steepens low heights and flattens high ones: the step from 0 to 1 is about 3.13,
	// the one from 254 to 255 only about 0.1.
	for (int i = 0; i < 256; i++) v[i] = 50.0f * std::sqrt(i / 255.0f);
	// Adding the size once before the remainder is enough because the kernel looks just one texel
	// outside the field.
	auto at = [&](int x, int y) { return heights[static_cast<size_t>((y + h) % h) * w + (x + w) % w]; };
	for (int y = y0; y < y0 + rh; y++)
		for (int x = x0; x < x0 + rw; x++) {
			const unsigned char c = at(x, y);
			const float m = v[c];
			const float dR = v[at(x + 1, y)] - m, dL = m - v[at(x - 1, y)];
			const float dU = m - v[at(x, y - 1)], dD = v[at(x, y + 1)] - m;
			// Each horizontal difference is paired with each vertical one, giving four normals
			// with z = 0.8. These factors scale them to unit length, so the sums below weigh the
			// four quads equally before the result is normalised again.
			const float a = 1.0f / std::sqrt(dR * dR + dU * dU + 0.64f);
			const float b = 1.0f / std::sqrt(dR * dR + dD * dD + 0.64f);
			const float e = 1.0f / std::sqrt(dL * dL + dU * dU + 0.64f);
			const float g = 1.0f / std::sqrt(dL * dL + dD * dD + 0.64f);
			const float X = (a + b) * dR + (e + g) * dL;
			const float Y = (b + g) * dD + (a + e) * dU;
			const float Z = 0.8f * (a + b + e + g);
			const float k = 127.0f / std::sqrt(X * X + Y * Y + Z * Z);
			unsigned char* o = out + (static_cast<size_t>(y - y0) * rw + (x - x0)) * 4;
			o[0] = ToByte(X * k + 128.0f);
			o[1] = ToByte(Y * k + 128.0f);
			o[2] = ToByte(Z * k + 128.0f);
			o[3] = zeroAlpha ? 0 : HeightAlpha(c);
		}
	return out;
}

unsigned char* FourQuadNormalMap(const unsigned char* heights, int w, int h, bool zeroAlpha) {
	return FourQuadNormalMap(heights, w, h, 0, 0, w, h, zeroAlpha);
}

// Smooths values[height] over level areas and returns a new array for the caller to free. The
// table needs an entry for every byte that occurs in field.
float* blury(unsigned char* field, int w, int h, float* values) {
	if (!field || !values || w <= 0 || h <= 0) return nullptr;
	float* out = new (std::nothrow) float[static_cast<size_t>(w) * h];
	if (!out) return nullptr;
	// Offsets reach three texels, which can exceed a small field, so the remainder is taken twice:
	// x = -3 with w = 2 gives -1, then 1.
	auto at = [&](int x, int y) { return field[static_cast<size_t>(((y % h) + h) % h) * w + ((x % w) + w) % w]; };
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const unsigned char c = at(x, y);
			const float b = values[c];
			const unsigned char l = at(x - 1, y), r = at(x + 1, y), u = at(x, y - 1), d = at(x, y + 1);
			float result = b;
			// Inside a level run the direct neighbours say little, so samples two texels away are
			// used. With b = 10 and samples 20, 10, 10, 10 the result is (50 + 40) / 8 = 11.25. A
			// run of five also mixes in the third texel and lowers the centre's weight to 3.
			if ((c == l && c == r) || (c == u && c == d)) {
				float s[4] = {values[at(x + 2, y)], values[at(x, y + 2)], values[at(x - 2, y)], values[at(x, y - 2)]};
				float weight = 4.0f;
				if ((c == at(x - 2, y) && c == at(x + 2, y)) || (c == at(x, y - 2) && c == at(x, y + 2))) {
					s[0] = (s[0] + values[at(x + 3, y)]) * 0.5f;
					s[1] = (s[1] + values[at(x, y + 3)]) * 0.5f;
					s[2] = (s[2] + values[at(x - 3, y)]) * 0.5f;
					s[3] = (s[3] + values[at(x, y - 3)]) * 0.5f;
					weight = 3.0f;
				}
				result = (s[0] + s[1] + s[2] + s[3] + b * weight) / (weight + 4.0f);
			} else if (c == l || c == r || c == u || c == d) {
				// At the edge of a level area the centre counts twice against its four neighbours.
				// A texel that differs from all four keeps its own value.
				result = (2.0f * b + values[l] + values[r] + values[u] + values[d]) * (1.0f / 6.0f);
			}
			out[static_cast<size_t>(y) * w + x] = result;
		}
	return out;
}

// [SECTION] The bump map's textures

unsigned char* ZEB::CreateRawNormalMap(char* heights, int w, int h) {
	if (w <= 0 || h <= 0) return nullptr;
	return getnormalmapfromheightfield(heights, w, h);
}

// The colours of texture slot lit by the sun through a w x h normal map, in the form of CreateBumpMap
// (PRELIT_BUMP), GenerateFakeBumpTexture (PRELIT_GENERATE: x 256 capped, alpha 255) or FakeTexture (PRELIT_FAKE:
// the other read-back, no factor 1.1, no sun colour). Null without pixels; the sampling tables are sized to the
// texture, so no size overruns them.
unsigned char* ZEB::PrelitPicture(int slot, const unsigned char* normals, int w, int h, int mode) {
	const bool fake = mode == PRELIT_FAKE, sun = mode != PRELIT_FAKE;
	// The slot must be in range already; the callers here check it before the call.
	const InfoTexture& t = Textures[slot];
	if (!t.pixels || !normals || t.width <= 0 || t.height <= 0 || w <= 0 || h <= 0) return nullptr;
	const int W = t.width, H = t.height;
	int* columns = new (std::nothrow) int[W];
	int* rows = new (std::nothrow) int[H];
	unsigned char* out = new (std::nothrow) unsigned char[static_cast<size_t>(W) * H * 4];
	if (!columns || !rows || !out) {
		delete[] columns;
		delete[] rows;
		delete[] out;
		return nullptr;
	}
	for (int x = 0; x < W; x++) {
		// Nearest-below sampling, widened to 64 bits so the product cannot overflow. With W = 4
		// and w = 8 the columns are 0, 1, 3, 5.
		const int c = static_cast<int>(static_cast<long long>(x) * (w - 1) / W);
		columns[x] = c < 0 ? 0 : (c > w - 1 ? w - 1 : c);
	}
	for (int y = 0; y < H; y++) {
		const int r = static_cast<int>(static_cast<long long>(y) * (h - 1) / H);
		rows[y] = r < 0 ? 0 : (r > h - 1 ? h - 1 : r);
	}
	// The sun's x and z become the map's two in-plane axes and y, raised by one, its depth axis. A
	// direction of (0, 1, 0) normalises to (0, 0, 1), which lights a level texel fully.
	CVector L{-SunDirection.x, -SunDirection.z, 1.0f + SunDirection.y};
	L.Normalise();
	const float tint[3] = {sun ? SunColor.r : 1.0f, sun ? SunColor.g : 1.0f, sun ? SunColor.b : 1.0f};
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			const unsigned char* nt = normals + (static_cast<size_t>(rows[y]) * w + columns[x]) * 4;
			CVector n;
			if (fake)
				n.Init((nt[0] - 128) / 127.0f, (nt[1] - 128) / 127.0f, (nt[2] - 128) / 127.0f);
			else
				n.Init((128 - nt[0]) / 127.0f, (128 - nt[1]) / 127.0f, (nt[2] - 128) / 127.0f);
			n.Normalise();
			float d = L.x * n.x + L.y * n.y + L.z * n.z;
			if (!fake) d *= 1.1f;
			d = d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
			// Doubling makes a factor of 0.5 leave the colour unchanged and 1 double it. The cap
			// at 1 comes before the sun's tint, so an overbright texel still takes the tint.
			const float f = 2.0f * d;
			const size_t i = (static_cast<size_t>(y) * W + x) * 4;
			for (int k = 0; k < 3; k++) {
				float value = t.pixels[i + k] / 255.0f * f;
				if (value > 1.0f) value = 1.0f;
				value *= tint[k];
				if (mode != PRELIT_GENERATE) {
					out[i + k] = ToByte(value * 255.0f);
				} else {
					const int b = static_cast<int>(value * 256.0f);
					out[i + k] = static_cast<unsigned char>(b > 255 ? 255 : b);
				}
			}
			out[i + 3] = mode != PRELIT_GENERATE ? t.pixels[i + 3] : 255;
		}
	delete[] columns;
	delete[] rows;
	return out;
}

// The first step of both bump-map forms: the worker's map (taken from the slot) or a new one, uploaded as
// slot + 448. Returns it for the caller to free; null when there is none.
unsigned char* ZEB::NormalMapTexture(int slot, char* heights, int w, int h) {
	InfoTexture& b = BumpMaps[slot];
	unsigned char* N = b.normalMap;
	// Ownership moves to the caller; clearing the slot prevents a second delete and makes the next
	// call compute a fresh map.
	b.normalMap = nullptr;
	if (!N && w > 0 && h > 0) N = getnormalmapfromheightfield(heights, w, h);
	FreeAsk(slot + TEX_NORMAL);
	if (N) Upload(slot + TEX_NORMAL, N, w, h, true);
	return N;
}

void ZEB::CreateBumpMap(int slot, char* heights, int w, int h) {
	if (!BumpOption || slot < 0 || slot >= MAX_TEXTURES) return;
	unsigned char* N = NormalMapTexture(slot, heights, w, h);

	if (PrelitTextures == 1 && N && nVegetals > 0) {
		// Without the colour texture's pixels there is nothing to pre-light: the old variant goes.
		FreeAsk(slot + TEX_PRELIT);
		// Must run before the horizon branch, which reuses N as the buffer for the height and
		// horizon textures.
		unsigned char* lit = PrelitPicture(slot, N, w, h, PRELIT_BUMP);
		if (lit) Upload(slot + TEX_PRELIT, lit, Textures[slot].width, Textures[slot].height, true);
		delete[] lit;
	}

	if (HorizonMaps) {
		// Without a normal map or a smoothed copy, the height and horizon textures already in
		// place are left alone.
		unsigned char* smooth = N ? SmoothedCopy(reinterpret_cast<const unsigned char*>(heights), w, h, 4) : nullptr;
		if (smooth) {
			FlatHeights(smooth, static_cast<size_t>(w) * h, N);
			FreeAsk(slot + TEX_HEIGHT);
			Upload(slot + TEX_HEIGHT, N, w, h, true);
			HorizonChannels(smooth, w, h, 7, true, N);
			FreeAsk(slot + TEX_HORIZON);
			Upload(slot + TEX_HORIZON, N, w, h, true);
			delete[] smooth;
		}
	} else {
		FreeAsk(slot + TEX_HEIGHT);
		FreeAsk(slot + TEX_HORIZON);
	}
	delete[] N;
}

void ZEB::CreateBumpMapMinima(int slot, char* heights, int w, int h) {
	if (!BumpOption || slot < 0 || slot >= MAX_TEXTURES) return;
	delete[] NormalMapTexture(slot, heights, w, h);
}

void ZEB::GenerateFakeBumpTexture(int slot, char* heights, int w, int h) {
	if (slot < 0 || slot >= MAX_TEXTURES || nVegetals <= 0 || PrelitTextures != 1) return;
	// Null heights or a bad size give a null map, which PrelitPicture answers with null, so no
	// separate check is needed.
	unsigned char* F = FourQuadNormalMap(reinterpret_cast<const unsigned char*>(heights), w, h, false);
	unsigned char* lit = PrelitPicture(slot, F, w, h, PRELIT_GENERATE);
	// Without the colour texture's pixels no variant is made, and the old one goes.
	FreeAsk(slot + TEX_PRELIT);
	if (lit) Upload(slot + TEX_PRELIT, lit, Textures[slot].width, Textures[slot].height, true);
	delete[] lit;
	delete[] F;
}

// The result has the size of the slot's texture, not w x h, and the caller frees it with delete[].
unsigned char* ZEB::FakeTexture(int slot, char* heights, int w, int h) {
	if (slot < 0 || slot >= MAX_TEXTURES) return nullptr;
	unsigned char* F = FourQuadNormalMap(reinterpret_cast<const unsigned char*>(heights), w, h, true);
	unsigned char* lit = PrelitPicture(slot, F, w, h, PRELIT_FAKE);
	delete[] F;
	return lit;
}

// Gives one height byte per texel, for the caller to free. Bytes 200, 100, 50 weigh in as 60 + 60
// + 5 = 125.
unsigned char* ZEB::CalculateBumpMap(int slot) {
	if (slot < 0 || slot >= MAX_TEXTURES) return nullptr;
	const InfoTexture& t = Textures[slot];
	if (!t.pixels || t.width <= 0 || t.height <= 0) return nullptr;
	const size_t texels = static_cast<size_t>(t.width) * t.height;
	unsigned char* out = new (std::nothrow) unsigned char[texels];
	if (!out) return nullptr;
	for (size_t i = 0; i < texels; i++) {
		const unsigned char* p = t.pixels + 4 * i;
		const int v = static_cast<int>(0.6f * p[1] + 0.3f * p[0] + 0.1f * p[2]);
		out[i] = static_cast<unsigned char>(v > 255 ? 255 : v);
	}
	return out;
}
