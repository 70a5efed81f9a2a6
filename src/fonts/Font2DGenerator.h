#pragma once
// CFont2DGenerator: renders text with an outline font through FreeType into RGBA pictures (font sheets):
// glyph bodies filled with a vertical gradient or a tiled bitmap, an optional outline with its own gradient and
// an optional drop shadow, drawn at twice the size and halved for smooth edges. Its settings come from a keyword
// script read by the script front end's element-script reader, or one by one from setParams.
//
// The line layout is a pure function of glyph metrics (Font2DLayoutLine), so it can be checked without a font.
// Main thread: the element-script reader it uses is not reentrant, and the FreeType handles are not shared.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/ImageDatas.h"

class VirtualTextFile;

// [SECTION] Line layout
// The longest text string() renders: its code buffer holds 1,024 codes with the terminator.
constexpr int FONT2D_MAX_TEXT = 1023;

// One glyph's metrics as FreeType gives them, in 1/64 pixel.
struct Font2DGlyphMetrics {
	long width = 0, height = 0, bearingX = 0, bearingY = 0, advance = 0;
};

struct Font2DLine {
	std::vector<int> pen;  // per character: the pen in whole pixels when it is placed
	std::vector<int> left; // per character: floor(bearing x) in whole pixels
	int finalPen = 0;      // 1/64 pixel, after the last character
	int minLeft = 0, maxRight = 0, minBottom = 0;
	int rawWidth = 0, rawHeight = 0; // before the even rounding (shadow included)
	int width = 0, height = 0;       // the canvas: even, or 0 x 0 for an empty line
	// canvas column of character i's first bitmap column: the line's leftmost ink lies in column 1
	int Column(int i) const { return pen[i] + left[i] - minLeft + 1; }
};

// Lays out one line of n characters (text gives the blanks, 0x20): a third of FreeType's advance plus two
// thirds of the glyph's pixel width, boldStrength more when bold is not 0, 10 pixels more for a blank and 5
// for every character; the pen starts at 20 pixels. ascent is the top of every glyph.
Font2DLine Font2DLayoutLine(const Font2DGlyphMetrics* metrics, const unsigned char* text, int n, int bold,
                            int boldStrength, int ascent, bool shadowOn, int shadowX, int shadowY);

// Bit (bit mod 8) of data[offset + bit / 8], least significant first.
int readbit(const unsigned char* data, int bit, int offset);

// [SECTION] The generator
class CFont2DGenerator {
public:
	FT_Face face = nullptr;
	FT_Library library = nullptr;
	uint8_t initFailed = 0;
	int32_t ascent = 0;       // whole pixels, rounded up
	int32_t descent = 0;      // whole pixels, rounded up (negative below the baseline)
	int32_t boldStrength = 0; // 1/64 pixel
	int32_t yScale = 0;       // 16.16
	int32_t outWidth = 0, outHeight = 0;
	int32_t bodyUp[3] = {}, bodyDown[3] = {};
	int32_t outlineUp[3] = {}, outlineDown[3] = {};
	int32_t shadowX = 0, shadowY = 0; // rightwards, downwards, in pixels of the double-size canvas
	uint8_t shadowOn = 0;
	int32_t size = 0;          // the face is set to twice this size
	int32_t outlinePasses = 0; // one double-size pixel each
	const unsigned char* bitmap = nullptr; // RGBA tiled over the bodies; null = the gradient
	int32_t tileWidth = 0, tileHeight = 0;
	int32_t shadowAlpha = 0;
	int32_t bold = 0; // percent of the em
	void* resultBuffer = nullptr; // released by clean
	IMAGE_DATAS bitmapPicture;   // the picture read for "BITMAP", owned

	CFont2DGenerator() = default; // the zeroed record: no face, no shadow, black colours
	~CFont2DGenerator();
	CFont2DGenerator(const CFont2DGenerator&) = delete;
	CFont2DGenerator& operator=(const CFont2DGenerator&) = delete;

	// [SECTION] Lifecycle and settings
	// Starts FreeType once; a failure is recorded in initFailed and never retried.
	void init();
	// Closes the face and frees resultBuffer; the library stays.
	void clean();
	// Reads the script at path (or an opened text) and applies it, then opens the font its "NAME" gives.
	void readScript(const char* path);
	void readScriptFile(VirtualTextFile* file);
	void setParams(unsigned type, unsigned value);
	// The body bitmap: w x h RGBA pixels, the caller's, kept until replaced; null returns to the gradient.
	void setBitmap(const unsigned char* rgba, int w, int h);
	// False when FreeType cannot open the file or size the face (the generator then has no face).
	bool load(const char* path);

	// [SECTION] Rendering: each result is malloc'd and the caller's; null (and 0 x 0) on failure
	// Coverage canvas of the text, null for an empty text, one longer than 1,023 characters or without a face.
	unsigned char* string(const char* text);
	// One outline pass over a w x h map; frees map.
	unsigned char* makeOutline(unsigned char* map, int w, int h);
	unsigned char* generate();
	unsigned char* generate(const char* text);
	unsigned char* generate_simple();
	// The steps of generate after string: threshold, outline, shadow, colouring, halving; frees coverage.
	unsigned char* generateFromCoverage(unsigned char* coverage, int w, int h);
	// The sheet texts of generate() and generate_simple(); out needs room for 670 bytes.
	static void sheetText(char* out);
	static void sheetTextSimple(char* out);

private:
	bool Metrics(unsigned char c, Font2DGlyphMetrics* m);
	void BodyColour(int x, int y, int h, unsigned char* out) const;
	void Shadow(const unsigned char* map, int w, int h, unsigned char* rgba) const;
	void ReadBitmap(const char* path);
};
