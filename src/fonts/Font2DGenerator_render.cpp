// CFont2DGenerator rendering: the line layout from glyph metrics, the coverage canvas rendered through
// FreeType, the outline passes, and the finished pictures (threshold, outline, shadow, gradient or bitmap,
// halving). Reads the generator's settings, writes only outWidth and outHeight. Main thread only.
//
// Index: [SECTION] Layout, [SECTION] Coverage canvas, [SECTION] Pictures

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/EngineLog.h"
#include "fonts/Font2DGenerator.h"

namespace {

// whole pixels of a 26.6 value
long FloorPx(long v) {
	return v >> 6;
}
long CeilPx(long v) {
	return (v + 63) >> 6;
}

// Canvases beyond this many pixels are refused: sizes and offsets come from scripts.
constexpr size_t MAX_CANVAS = size_t(1) << 26;

} // namespace

// [SECTION] Layout

Font2DLine Font2DLayoutLine(const Font2DGlyphMetrics* metrics, const unsigned char* text, int n, int bold,
                            int boldStrength, int ascent, bool shadowOn, int shadowX, int shadowY) {
	Font2DLine line;
	long pen = 1280, minLeft = 2024, maxRight = -2024, minBottom = 2024;
	for (int i = 0; i < n; i++) {
		const Font2DGlyphMetrics& g = metrics[i];
		const long P = pen / 64;
		const long left = FloorPx(g.bearingX), right = left + CeilPx(g.width);
		const long bottom = FloorPx(g.bearingY) - CeilPx(g.height);
		minLeft = std::min(minLeft, left + P);
		maxRight = std::max(maxRight, right + P);
		minBottom = std::min(minBottom, bottom);
		line.pen.push_back((int)P);
		line.left.push_back((int)left);
		// about a third of FreeType's advance plus two thirds of the glyph's pixel width
		pen += g.width ? (g.advance + 128 * CeilPx(g.width) + 128) / 3 : (g.advance + 384) / 3;
		if (bold) pen += boldStrength;
		if (text[i] == 0x20) pen += 640;
		pen += 320;
	}
	line.finalPen = (int)pen;
	line.minLeft = (int)minLeft;
	line.maxRight = (int)maxRight;
	line.minBottom = (int)minBottom;
	if (n == 0) return line; // no glyph: no canvas
	long w = std::max(pen / 64, maxRight) - minLeft + 2, h = ascent - minBottom + 1;
	if (shadowOn) {
		w += shadowX;
		h += shadowY;
	}
	line.rawWidth = (int)w;
	line.rawHeight = (int)h;
	if (w > 0 && h > 0 && (size_t)w * (size_t)h <= MAX_CANVAS) {
		line.width = (int)(w + (w & 1));
		line.height = (int)(h + (h & 1));
	}
	return line;
}

// [SECTION] Coverage canvas

// Loads the glyph of byte c; a glyph FreeType cannot load has no metrics (and no ink) rather than the previous
// glyph's, which the slot would still hold.
bool CFont2DGenerator::Metrics(unsigned char c, Font2DGlyphMetrics* m) {
	*m = Font2DGlyphMetrics{};
	if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT)) return false;
	const FT_Glyph_Metrics& g = face->glyph->metrics;
	m->width = g.width;
	m->height = g.height;
	m->bearingX = g.horiBearingX;
	m->bearingY = g.horiBearingY;
	m->advance = g.horiAdvance;
	return true;
}

unsigned char* CFont2DGenerator::string(const char* text) {
	outWidth = outHeight = 0;
	if (!face || !text) return nullptr;
	const size_t n = strlen(text);
	if (n == 0 || n > FONT2D_MAX_TEXT) {
		if (LOGING && n) EngineLog("FONTS: [font sheet] text longer than 1023 characters refused");
		return nullptr;
	}
	const unsigned char* codes = reinterpret_cast<const unsigned char*>(text);
	std::vector<Font2DGlyphMetrics> metrics(n);
	for (size_t i = 0; i < n; i++) Metrics(codes[i], &metrics[i]);
	const Font2DLine line =
	    Font2DLayoutLine(metrics.data(), codes, (int)n, bold, boldStrength, ascent, shadowOn, shadowX, shadowY);
	const int W = line.width, H = line.height;
	if (W <= 0 || H <= 0) return nullptr;
	unsigned char* canvas = static_cast<unsigned char*>(calloc((size_t)W * H, 1));
	if (!canvas) return nullptr;
	std::vector<unsigned char> glyph;
	for (size_t i = 0; i < n; i++) {
		Font2DGlyphMetrics m;
		if (!Metrics(codes[i], &m) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) continue;
		const FT_Bitmap& bm = face->glyph->bitmap;
		if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || !bm.buffer) continue;
		const int rows = (int)bm.rows, cols = (int)bm.width;
		glyph.resize((size_t)rows * cols);
		for (int r = 0; r < rows; r++) {
			const unsigned char* src = bm.pitch >= 0 ? bm.buffer + (size_t)r * bm.pitch
			                                         : bm.buffer + (size_t)(rows - 1 - r) * -bm.pitch;
			memcpy(&glyph[(size_t)r * cols], src, cols);
		}
		// a bold changed after load: the double quote's strokes are thickened in one row
		if (codes[i] == 0x22 && bold == 0 && boldStrength >= 64 && outlinePasses < boldStrength / 64) {
			const int r = size / 10;
			if (r >= 0 && r < rows)
				for (int k = 0; k < boldStrength / 64; k++)
					for (int x = cols - 1; x >= 1; x--) {
						unsigned char* p = &glyph[(size_t)r * cols + x];
						p[0] = (unsigned char)std::min(255, p[0] + p[-1]);
					}
		}
		const long top = ascent - FloorPx(m.bearingY), left = line.Column((int)i);
		for (int r = 0; r < rows; r++) {
			const long y = top + r;
			if (y < 0 || y >= H) continue;
			for (int x = 0; x < cols; x++) {
				const long cx = left + x;
				if (cx >= 0 && cx < W) canvas[(size_t)y * W + cx] = glyph[(size_t)r * cols + x];
			}
		}
	}
	if (bold && boldStrength >= 64 && W >= 2)
		for (int y = 0; y < H; y++) {
			unsigned char* row = canvas + (size_t)y * W;
			for (int k = 0; k < boldStrength / 64; k++)
				for (int x = W - 1; x >= 1; x--) row[x] = (unsigned char)std::min(255, row[x] + row[x - 1]);
		}
	outWidth = W;
	outHeight = H;
	return canvas;
}

// [SECTION] Pictures

unsigned char* CFont2DGenerator::makeOutline(unsigned char* map, int w, int h) {
	unsigned char* out = static_cast<unsigned char*>(calloc((size_t)w * h + 1, 1));
	if (!out) return map;
	for (int y = 1; y < h - 1; y++)
		for (int x = 1; x < w - 1; x++) {
			const unsigned char* p = map + (size_t)y * w + x;
			out[(size_t)y * w + x] = *p == 255 ? 255 : (p[-1] || p[1] || p[-w] || p[w]) ? 128 : 0;
		}
	free(map);
	return out;
}

void CFont2DGenerator::BodyColour(int x, int y, int h, unsigned char* out) const {
	if (bitmap && tileWidth > 0 && tileHeight > 0) {
		const unsigned char* p = bitmap + ((size_t)(y % tileHeight) * tileWidth + x % tileWidth) * 4;
		out[0] = p[0], out[1] = p[1], out[2] = p[2];
		return;
	}
	for (int c = 0; c < 3; c++) out[c] = (unsigned char)(bodyUp[c] + (bodyDown[c] - bodyUp[c]) * y / h);
}

// Every pixel the map covers casts (0, 0, 0, shadowAlpha) at the shadow's offset, inside the canvas.
void CFont2DGenerator::Shadow(const unsigned char* map, int W, int H, unsigned char* rgba) const {
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			const long sx = (long)x + shadowX, sy = (long)y + shadowY;
			if (!map[(size_t)y * W + x] || sx < 0 || sx >= W || sy < 0 || sy >= H) continue;
			unsigned char* p = rgba + ((size_t)sy * W + sx) * 4;
			p[0] = p[1] = p[2] = 0;
			p[3] = (unsigned char)shadowAlpha;
		}
}

unsigned char* CFont2DGenerator::generateFromCoverage(unsigned char* map, int W, int H) {
	outWidth = outHeight = 0;
	if (!map) return nullptr;
	if (W < 2 || H < 2) {
		free(map);
		return nullptr;
	}
	const size_t n = (size_t)W * H;
	for (size_t i = 0; i < n; i++) map[i] = map[i] > 120 ? 255 : 0;
	// past W + H passes the outline has covered the canvas: more change nothing
	const int passes = std::min(outlinePasses, W + H);
	for (int p = 0; p < passes; p++) map = makeOutline(map, W, H);
	unsigned char* rgba = static_cast<unsigned char*>(calloc(n * 4 + 1, 1));
	unsigned char* result = static_cast<unsigned char*>(malloc((size_t)(W / 2) * (H / 2) * 4 + 1));
	if (!rgba || !result) {
		free(map);
		free(rgba);
		free(result);
		return nullptr;
	}
	if (shadowOn) Shadow(map, W, H, rgba);
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			const unsigned char v = map[(size_t)y * W + x];
			unsigned char* p = rgba + ((size_t)y * W + x) * 4;
			if (v == 128)
				for (int c = 0; c < 3; c++) p[c] = (unsigned char)(outlineUp[c] + (outlineDown[c] - outlineUp[c]) * y / H);
			else if (v == 255)
				BodyColour(x, y, H, p);
			else
				continue;
			p[3] = 255;
		}
	const int w2 = W / 2, h2 = H / 2;
	for (int y = 0; y < h2; y++)
		for (int x = 0; x < w2; x++)
			for (int c = 0; c < 4; c++) {
				const unsigned char* a = rgba + ((size_t)(2 * y) * W + 2 * x) * 4 + c;
				const unsigned char* b = a + (size_t)W * 4;
				result[((size_t)y * w2 + x) * 4 + c] = (unsigned char)((a[0] + a[4] + b[0] + b[4]) >> 2);
			}
	free(map);
	free(rgba);
	outWidth = w2;
	outHeight = h2;
	return result;
}

unsigned char* CFont2DGenerator::generate(const char* text) {
	unsigned char* coverage = string(text);
	return generateFromCoverage(coverage, outWidth, outHeight);
}

void CFont2DGenerator::sheetText(char* out) {
	for (int c = 0x21; c <= 0xFF; c++) {
		*out++ = (char)c;
		*out++ = ' ';
		*out++ = ' ';
	}
	*out = 0;
}

// The double quote is left out and the single quote written twice.
void CFont2DGenerator::sheetTextSimple(char* out) {
	for (int c = 0x21; c <= 0xFF; c++) {
		*out++ = (char)(c == 0x22 ? 0x27 : c);
		*out++ = ' ';
		*out++ = ' ';
	}
	*out = 0;
}

unsigned char* CFont2DGenerator::generate() {
	char text[670];
	sheetText(text);
	return generate(text);
}

// Full size, alpha the coverage itself. With a shadow, the pixels the glyphs leave empty keep it.
unsigned char* CFont2DGenerator::generate_simple() {
	char text[670];
	sheetTextSimple(text);
	unsigned char* coverage = string(text);
	if (!coverage) return nullptr;
	const int W = outWidth, H = outHeight;
	unsigned char* rgba = static_cast<unsigned char*>(calloc((size_t)W * H * 4 + 1, 1));
	if (!rgba) {
		free(coverage);
		outWidth = outHeight = 0;
		return nullptr;
	}
	if (shadowOn) Shadow(coverage, W, H, rgba);
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			unsigned char* p = rgba + ((size_t)y * W + x) * 4;
			const unsigned char a = coverage[(size_t)y * W + x];
			if (shadowOn && !a && p[3]) continue;
			BodyColour(x, y, H, p);
			p[3] = a;
		}
	free(coverage);
	return rgba;
}
