// The font-sheet generator: its keyword script (held in memory) and numbered setter, the opening and sizing of
// DejaVu Sans against the test's own FreeType calls, the line layout on injected metrics, a rendered text against
// a reference the test builds with FreeType itself, the picture effects on hand-made coverage maps, and hostile
// texts, scripts, bitmaps and font files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "LibpngOracle.h"
#include "fonts/Font2DGenerator.h"
#include "script/TextFile.h"

using picture_test::Bytes;
using picture_test::TempFile;

namespace {

// The generator and the tests' own FreeType calls open this same path, so a difference between
// them cannot come from the font.
const char* const FONT = ENGINE_TEST_FONT;

// The last line gets the ending too. Carriage return plus line feed is the default because the
// reader does not split at a bare line feed, which one case below checks by passing "\n".
std::string Lines(std::initializer_list<const char*> lines, const char* end = "\r\n") {
	std::string s;
	for (const char* l : lines) s += std::string(l) + end;
	return s;
}

// The script is read on top of whatever the caller has already set on g, and the tests use this to
// tell a value left alone from one reset to 0.
void ReadText(CFont2DGenerator& g, const std::string& text) {
	VirtualTextFile f;
	f.SetText(text.c_str(), text.size());
	g.readScriptFile(&f);
}

// The braces stand on lines of their own, so these cases do not depend on the rules for a brace
// after a keyword.
std::string Body(std::initializer_list<const char*> lines) {
	std::string s = "DATA\r\n{\r\nBODY\r\n{\r\n";
	for (const char* l : lines) s += std::string(l) + "\r\n";
	return s + "}\r\n}\r\n";
}

// Compares the first three components only; a fourth given in a script's colour is not looked at.
void ExpectRGB(const int32_t* c, int r, int g, int b, const char* what) {
	EXPECT_EQ(c[0], r) << what;
	EXPECT_EQ(c[1], g) << what;
	EXPECT_EQ(c[2], b) << what;
}

// fclose stands first in the last condition so that the file is closed even after a short write.
// Its result counts because buffered bytes may fail only when they are flushed.
bool WriteFile(const TempFile& f, const Bytes& bytes) {
	FILE* out = fopen(f.c_str(), "wb");
	if (!out) return false;
	const bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
	return fclose(out) == 0 && ok;
}

} // namespace

TEST(Font2DScript, KeywordsAndTheirOrderOfApplication) {
	struct Case {
		const char* what;
		std::string script;
		std::function<void(const CFont2DGenerator&)> check;
	} cases[] = {
	    {"a lone SHADOW gives both offsets", Body({"SHADOW = 3"}),
	     [](const CFont2DGenerator& g) {
		     EXPECT_EQ(g.shadowX, 3);
		     EXPECT_EQ(g.shadowY, 3);
		     EXPECT_EQ(g.shadowOn, 1);
		     // 128 is the shadow's alpha when the script gives a shadow but no FORCE.
		     EXPECT_EQ(g.shadowAlpha, 128);
	     }},
	    {"SHADOW_X is downwards, SHADOW_Y rightwards", Body({"SHADOW_Y = 2", "SHADOW_X = 4", "FORCE = 40"}),
	     [](const CFont2DGenerator& g) {
		     // The names cross over: SHADOW_Y = 2 ends in shadowX and SHADOW_X = 4 in shadowY.
		     EXPECT_EQ(g.shadowX, 2);
		     EXPECT_EQ(g.shadowY, 4);
		     EXPECT_EQ(g.shadowAlpha, 40);
	     }},
	    {"UP after COLOR", Body({"COLOR = (255,0,0,255)", "UP = (0,0,255,0)"}),
	     [](const CFont2DGenerator& g) {
		     // COLOR sets both ends of the gradient and UP the top alone. This case and the next
		     // expect the same result, so UP must win over COLOR whichever line comes first.
		     ExpectRGB(g.bodyUp, 0, 0, 255, "top");
		     ExpectRGB(g.bodyDown, 255, 0, 0, "bottom");
	     }},
	    {"UP before COLOR", Body({"UP = (0,0,255,0)", "COLOR = (255,0,0,255)"}),
	     [](const CFont2DGenerator& g) {
		     ExpectRGB(g.bodyUp, 0, 0, 255, "top");
		     ExpectRGB(g.bodyDown, 255, 0, 0, "bottom");
	     }},
	    {"a component above 255 carries", Body({"DOWN=(256,0,0,0)", "SIZE = 12", "BOLD = 7"}),
	     [](const CFont2DGenerator& g) {
		     // The components are packed as r + 256 g + 65536 b before they are split into bytes,
		     // so a red of 256 becomes 0x000100: red 0, green 1.
		     ExpectRGB(g.bodyDown, 0, 1, 0, "bottom");
		     ExpectRGB(g.bodyUp, 9, 9, 9, "top unchanged");
		     EXPECT_EQ(g.size, 12);
		     EXPECT_EQ(g.bold, 7);
	     }},
	    // a number past an int's range is taken at the range's end and the packing wraps as a 32-bit sum:
	    // 1 + 256 x 2147483647 + 65536 x 3 leaves 0x02FF01, where the old arithmetic overflowed
	    {"a component past an int's range", Body({"COLOR=(1,99999999999,3,0)"}),
	     [](const CFont2DGenerator& g) { ExpectRGB(g.bodyUp, 1, 255, 2, "top"); }},
	    // at the range's edge: 2147483520 is the largest single-precision number below 2^31 and is taken as it
	    // stands (0x7FFFFF80), 2147483648 (2^31, also what "2147483647" reads as) the first past it;
	    // -2147483520 is the lowest in range above -2^31 and packs as 256 x 0x80000080, wrapped
	    {"a component at the top of an int's range", Body({"COLOR=(2147483520,0,0,0)"}),
	     [](const CFont2DGenerator& g) { ExpectRGB(g.bodyUp, 128, 255, 255, "top"); }},
	    {"a component just past an int's range", Body({"COLOR=(2147483648,0,0,0)", "DOWN=(2147483647,0,0,0)"}),
	     [](const CFont2DGenerator& g) {
		     // Both values end as 0x7FFFFFFF, whose three low bytes are 255 each; the 0x7F above
		     // them is not part of the colour.
		     ExpectRGB(g.bodyUp, 255, 255, 255, "top");
		     ExpectRGB(g.bodyDown, 255, 255, 255, "bottom");
	     }},
	    {"a component at the bottom of an int's range", Body({"COLOR=(1,-2147483520,0,0)"}),
	     [](const CFont2DGenerator& g) { ExpectRGB(g.bodyUp, 1, 128, 0, "top"); }},
	    {"fractions are cut", Body({"COLOR=(10.9,20.5,30.1,1)"}),
	     [](const CFont2DGenerator& g) { ExpectRGB(g.bodyUp, 10, 20, 30, "top"); }},
	    {"a BODY without SIZE sets 0, FORCE without a shadow nothing", Body({"FORCE = 99", "# SIZE = 5"}),
	     [](const CFont2DGenerator& g) {
		     // The size was 33 before the script, so 0 shows that the reader resets it; "# SIZE =
		     // 5" is a comment and gives no value.
		     EXPECT_EQ(g.size, 0);
		     EXPECT_EQ(g.shadowOn, 0);
		     EXPECT_EQ(g.shadowAlpha, 0);
	     }},
	    {"line feeds alone end no line",
	     Lines({"DATA", "{", "BODY", "{", "SHADOW = 3", "COLOR=(1,2,3,4)", "}", "}"}, "\n"),
	     [](const CFont2DGenerator& g) {
		     // Without a carriage return the script is one long line, so no setting is found and
		     // the colour keeps the 9s from before.
		     EXPECT_EQ(g.shadowOn, 0);
		     ExpectRGB(g.bodyUp, 9, 9, 9, "top");
	     }},
	    {"the outline sub-block",
	     "DATA {\r\nOUTLINE\r\n{\r\nSIZE = 3\r\nCOLOR=(1,2,3,0)\r\nDOWN=(4,5,6,0)\r\n}\r\n}\r\n",
	     [](const CFont2DGenerator& g) {
		     // Inside OUTLINE, SIZE means the number of passes. The font size still falls from 33
		     // to 0, although the script has no BODY.
		     EXPECT_EQ(g.outlinePasses, 3);
		     ExpectRGB(g.outlineUp, 1, 2, 3, "outline top");
		     ExpectRGB(g.outlineDown, 4, 5, 6, "outline bottom");
		     EXPECT_EQ(g.size, 0);
	     }},
	};
	for (const Case& c : cases) {
		CFont2DGenerator g;
		// 0x090909 and 33 are marks that no script here sets: a 9 found afterwards means the
		// colour was untouched, and a size other than 33 means the script changed it.
		g.setParams(1, 0x090909);
		g.setParams(2, 33);
		ReadText(g, c.script);
		SCOPED_TRACE(c.what);
		c.check(g);
		EXPECT_EQ(g.face, nullptr); // no "NAME": the load is tried without a path and fails
	}
}

// The font script's blocks end after the first line holding '}', one in a comment included; "DATA" opens at a
// '{' on its own line, "BODY" and "OUTLINE" look for theirs from the next line on.
TEST(Font2DScript, CommentsAndBracesWhereverTheyStand) {
	// An initializer_list only points at its array. The arrays live as long as cases because the
	// lists are initialised in place; a Case copied out of this function could be left pointing at
	// nothing.
	struct Case {
		const char* what;
		std::initializer_list<const char*> lines;
		int size, bold, passes;
	} cases[] = {
	    {"a } in a value's comment ends BODY after that line",
	     {"DATA", "{", "BODY", "{", "SIZE = 5 # }", "BOLD = 3", "}", "OUTLINE", "{", "SIZE = 2", "}", "}"},
	     5,
	     0,
	     0},
	    {"a comment of } alone ends BODY", {"DATA", "{", "BODY", "{", "# }", "SIZE = 7", "}", "}"}, 0, 0, 0},
	    {"a } in OUTLINE's comment ends it",
	     {"DATA", "{", "OUTLINE", "{", "SIZE = 2 # }", "}", "BODY", "{", "SIZE = 5", "}", "}"},
	     0,
	     0,
	     2},
	    {"a } in a comment ends DATA", {"DATA", "{", "# }", "BODY", "{", "SIZE = 5", "}", "}"}, 0, 0, 0},
	    {"BODY { reads BODY from the next line holding a {",
	     {"DATA", "{", "BODY {", "SIZE = 5", "}", "OUTLINE", "{", "SIZE = 2", "BOLD = 4", "}", "}"},
	     2,
	     4,
	     0},
	    {"OUTLINE { reads OUTLINE from the next line holding a {",
	     {"DATA", "{", "OUTLINE {", "SIZE = 3", "}", "BODY", "{", "SIZE = 6", "}", "}"},
	     0,
	     0,
	     6},
	    {"DATA { opens DATA there", {"DATA {", "BODY", "{", "SIZE = 5", "}", "}"}, 5, 0, 0},
	    {"BODY in a comment opens nothing", {"DATA", "{", "# BODY", "{", "SIZE = 5", "}", "}"}, 0, 0, 0},
	    {"a BODY line whose comment holds } ends DATA after BODY",
	     {"DATA", "{", "BODY # }", "{", "SIZE = 5", "}", "OUTLINE", "{", "SIZE = 2", "}", "}"},
	     5,
	     0,
	     0},
	    {"a } between double quotes ends nothing",
	     {"DATA", "{", "BODY", "{", "NAME = \"}\"", "SIZE = 5", "}", "}"},
	     5,
	     0,
	     0},
	    {"DATA in a comment opens nothing", {"# DATA", "{", "BODY", "{", "SIZE = 5", "}", "}"}, 0, 0, 0},
	};
	for (const Case& c : cases) {
		CFont2DGenerator g;
		// Size, passes and bold start at 33, 44 and 55, so an expected 0 proves that the script
		// cleared the value and not merely that it was never set.
		g.setParams(2, 33);
		g.setParams(5, 44);
		g.setParams(11, 55);
		ReadText(g, Lines(c.lines));
		// In the "BODY {" case the search for a brace passes over SIZE = 5 and the lone }, and
		// stops at the brace meant for OUTLINE. SIZE = 2 and BOLD = 4 are therefore read as body
		// settings, and the passes stay 0.
		EXPECT_EQ(g.size, c.size) << c.what;
		EXPECT_EQ(g.bold, c.bold) << c.what;
		EXPECT_EQ(g.outlinePasses, c.passes) << c.what;
	}
}

TEST(Font2DScript, NumberedSetter) {
	CFont2DGenerator g;
	// Number 6 packs two offsets: the low 16 bits go to shadowX and the high 16 to shadowY. It
	// also turns the shadow on.
	g.setParams(6, 5 * 65536 + 3);
	EXPECT_EQ(g.shadowX, 3);
	EXPECT_EQ(g.shadowY, 5);
	EXPECT_EQ(g.shadowOn, 1);
	// Red is the lowest byte, so 0x030201 gives 1, 2, 3. Number 1 sets both ends of the body
	// gradient; 3 and 4 then change the top and the bottom alone.
	g.setParams(1, 0x030201);
	ExpectRGB(g.bodyUp, 1, 2, 3, "1 up");
	ExpectRGB(g.bodyDown, 1, 2, 3, "1 down");
	g.setParams(4, 0xFF0000);
	ExpectRGB(g.bodyDown, 0, 0, 255, "4");
	g.setParams(3, 0x0000FF);
	ExpectRGB(g.bodyUp, 255, 0, 0, "3");
	// Number 8 sets both outline ends and 10 the bottom. The top is checked after both calls,
	// which shows that 10 left it as it was; 9 then changes the top alone.
	g.setParams(8, 0x102030);
	g.setParams(10, 0x000001);
	ExpectRGB(g.outlineUp, 0x30, 0x20, 0x10, "8");
	ExpectRGB(g.outlineDown, 1, 0, 0, "10");
	g.setParams(9, 0x000002);
	ExpectRGB(g.outlineUp, 2, 0, 0, "9");
	g.setParams(5, 4);
	g.setParams(11, 50);
	g.setParams(13, 77);
	// As with number 6, one value carries two: width 5 in the low 16 bits, height 3 in the high
	// ones.
	g.setParams(12, 3 * 65536 + 5);
	EXPECT_EQ(g.outlinePasses, 4);
	EXPECT_EQ(g.bold, 50);
	EXPECT_EQ(g.shadowAlpha, 77);
	EXPECT_EQ(g.tileWidth, 5);
	EXPECT_EQ(g.tileHeight, 3);
	const unsigned char tile[4] = {1, 2, 3, 4};
	// The generator keeps the caller's pointer and makes no copy, so the tile must outlive its
	// use. This one is on the stack, so clearing it with number 7 must not free it.
	g.setBitmap(tile, 1, 1);
	g.setParams(7, 12345); // cannot carry a pointer: ignored
	EXPECT_EQ(g.bitmap, tile);
	g.setParams(7, 0);
	EXPECT_EQ(g.bitmap, nullptr);
	g.setParams(99, 1);
	EXPECT_EQ(g.size, 0);
	// Bits count from the lowest of each byte: 0x05 has bits 0 and 2 set. The third argument is a
	// byte offset, so (7, 1) and (15, 0) both reach the top bit of the second byte, 0x80.
	unsigned char bytes[2] = {0x05, 0x80};
	EXPECT_EQ(readbit(bytes, 0, 0), 1);
	EXPECT_EQ(readbit(bytes, 1, 0), 0);
	EXPECT_EQ(readbit(bytes, 2, 0), 1);
	EXPECT_EQ(readbit(bytes, 7, 1), 1);
	EXPECT_EQ(readbit(bytes, 15, 0), 1);
}

TEST(Font2DLoad, SizesTheFaceAsFreeTypeDoes) {
	FT_Library lib;
	FT_Face face;
	ASSERT_EQ(FT_Init_FreeType(&lib), 0);
	ASSERT_EQ(FT_New_Face(lib, FONT, 0, &face), 0) << FONT;
	for (int size : {16, 32, 41}) {
		// FreeType takes 64ths of a point, and a resolution of 0 means 72 dpi, where a point is a
		// pixel. size * 128 is thus twice the size asked for: 16 gives 2048, an em of 32 pixels.
		ASSERT_EQ(FT_Set_Char_Size(face, size * 128, 0, 0, 0), 0);
		const FT_Fixed ys = face->size->metrics.y_scale;
		// Rounds 26.6 units up to whole pixels, for negative values too: -100 becomes -64 and then
		// -1. After the mask the division is exact, so its truncation towards zero does no harm.
		auto up = [](FT_Pos v) { return (int)((v + 63) & -64) / 64; };
		CFont2DGenerator g;
		g.init();
		// Size and bold go in before load, since load works out the scale, the ascent and the bold
		// strength from them.
		g.size = size;
		g.bold = size == 32 ? 100 : 0;
		ASSERT_TRUE(g.load(FONT));
		EXPECT_EQ(g.yScale, ys);
		EXPECT_EQ(g.ascent, up(FT_MulFix(face->bbox.yMax, ys))) << size;
		EXPECT_EQ(g.descent, up(FT_MulFix(face->bbox.yMin, ys))) << size;
		EXPECT_LT(g.descent, 0);
		EXPECT_EQ(g.boldStrength, size == 32 ? 4096 : 0) << size; // a 64-pixel em at 100 %: 64 pixels
	}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
}

TEST(Font2DLayout, AdvancesAndCanvasSizeFromMetrics) {
	// Metrics are in 64ths of a pixel, in the order width, height, left bearing, top bearing,
	// advance: here 30 and 20 pixels, 1, 16 and 32.
	const Font2DGlyphMetrics one = {1920, 1280, 64, 1024, 2048};
	const unsigned char glyph[] = "x", blank[] = " ";
	Font2DLine l = Font2DLayoutLine(&one, glyph, 1, 0, 0, 16, false, 0, 0);
	// The pen starts at 1280, which is 20 pixels, and 320 adds a gap of 5. The division cuts 6016
	// / 3 to 2005, so the sum is 3605.
	EXPECT_EQ(l.finalPen, 3605); // 1280 + (2048 + 128 x 30 + 128) / 3 + 320
	// 56 is the final pen in whole pixels and 51 the glyph's right edge, 20 + 1 + 30. 21 is the
	// leftmost ink, 20 + 1.
	EXPECT_EQ(l.rawWidth, 37);   // max(56, 51) - 21 + 2
	EXPECT_EQ(l.width, 38);
	// The leftmost ink lands in column 1, which leaves one empty column before it.
	EXPECT_EQ(l.Column(0), 1);
	EXPECT_EQ(l.rawHeight, 16 - (16 - 20) + 1);
	const Font2DLine b = Font2DLayoutLine(&one, blank, 1, 0, 0, 16, false, 0, 0);
	// With the same metrics, a space moves the pen 640 units, or 10 pixels, further than a visible
	// character.
	EXPECT_EQ(b.finalPen - l.finalPen, 640);
	// bold adds the strength to every advance, a glyph without width takes (advance + 384) / 3
	const Font2DGlyphMetrics thin = {0, 0, 0, 0, 2048};
	// Width 0 takes the other formula: (2048 + 384) / 3 is cut to 810, and the strength of 100 is
	// added after the division.
	EXPECT_EQ(Font2DLayoutLine(&thin, glyph, 1, 5, 100, 16, false, 0, 0).finalPen, 1280 + 810 + 100 + 320);
	const Font2DLine s = Font2DLayoutLine(&one, glyph, 1, 0, 0, 16, true, 4, 2);
	EXPECT_EQ(s.rawWidth, l.rawWidth + 4);
	EXPECT_EQ(s.rawHeight, l.rawHeight + 2);
	// even sizes whatever the metrics; nothing at all without a glyph
	std::mt19937 rng(5);
	// The fixed seed repeats the same 200 lines of one to six glyphs in each run, with negative
	// bearings among them.
	for (int k = 0; k < 200; k++) {
		std::vector<Font2DGlyphMetrics> m(1 + rng() % 6);
		for (auto& g : m)
			g = {(long)(rng() % 3000), (long)(rng() % 3000), (long)(rng() % 600) - 300, (long)(rng() % 3000) - 500,
			     (long)(rng() % 4000)};
		const std::vector<unsigned char> text(m.size(), 'a');
		const Font2DLine r = Font2DLayoutLine(m.data(), text.data(), (int)m.size(), 0, 0, 40, k & 1, k % 5, k % 3);
		EXPECT_EQ(r.width % 2, 0);
		EXPECT_EQ(r.height % 2, 0);
		EXPECT_GE(r.width, r.rawWidth);
	}
	// A count of 0 comes with a null metrics pointer, so the layout must return before it reads
	// any metrics.
	EXPECT_EQ(Font2DLayoutLine(nullptr, glyph, 0, 0, 0, 16, false, 0, 0).width, 0);
}

// "Ag" rendered by the test's own FreeType calls into a canvas laid out by the rule, thresholded and halved.
TEST(Font2DRender, GeneratedAlphaEqualsAFreeTypeReference) {
	const int size = 20;
	FT_Library lib;
	FT_Face face;
	ASSERT_EQ(FT_Init_FreeType(&lib), 0);
	ASSERT_EQ(FT_New_Face(lib, FONT, 0, &face), 0);
	ASSERT_EQ(FT_Set_Char_Size(face, size * 128, 0, 0, 0), 0);
	const int ascent = (int)((FT_MulFix(face->bbox.yMax, face->size->metrics.y_scale) + 63) & -64) / 64;
	const char text[] = "Ag";
	struct Placed {
		std::vector<unsigned char> bits;
		int rows, cols, top, x;
	};
	std::vector<Placed> placed;
	// The pen is in 64ths of a pixel, the three limits in whole pixels. They start far outside
	// what two glyphs of this size can reach, so the first glyph replaces them.
	long pen = 1280, minLeft = 2024, maxRight = -2024, minBottom = 2024;
	for (const char* p = text; *p; p++) {
		ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, (unsigned char)*p), 0), 0);
		// Copied because the glyph slot is shared: the next FT_Load_Glyph overwrites it. The
		// bitmap's rows are copied below for the same reason.
		const FT_Glyph_Metrics m = face->glyph->metrics;
		// The left edge is rounded down and the width up, so the cell covers the whole outline
		// even with a negative bearing.
		const long P = pen / 64, left = m.horiBearingX >> 6, cw = (m.width + 63) >> 6;
		minLeft = std::min(minLeft, left + P);
		maxRight = std::max(maxRight, left + cw + P);
		minBottom = std::min(minBottom, (m.horiBearingY >> 6) - ((m.height + 63) >> 6));
		ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
		const FT_Bitmap& bm = face->glyph->bitmap;
		Placed g{{}, (int)bm.rows, (int)bm.width, ascent - (int)(m.horiBearingY >> 6), (int)(P + left)};
		// Copied row by row because FreeType's pitch may exceed the width; the padding must not
		// get into the packed copy.
		for (int r = 0; r < g.rows; r++)
			g.bits.insert(g.bits.end(), bm.buffer + r * bm.pitch, bm.buffer + r * bm.pitch + g.cols);
		placed.push_back(g);
		pen += (m.horiAdvance + 128 * cw + 128) / 3 + 320;
	}
	int W = (int)(std::max(pen / 64, maxRight) - minLeft + 2), H = ascent - (int)minBottom + 1;
	// Both sides are made even so that the canvas divides into whole 2 x 2 blocks when it is
	// halved.
	W += W & 1;
	H += H & 1;
	std::vector<unsigned char> canvas((size_t)W * H, 0);
	for (const Placed& g : placed)
		for (int r = 0; r < g.rows; r++)
			for (int c = 0; c < g.cols; c++) {
				// The + 1 puts the leftmost ink in column 1, as the layout's Column does.
				const int y = g.top + r, x = g.x - (int)minLeft + 1 + c;
				if (y >= 0 && y < H && x >= 0 && x < W) canvas[(size_t)y * W + x] = g.bits[(size_t)r * g.cols + c];
			}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);

	CFont2DGenerator g;
	g.init();
	g.size = size;
	g.setParams(1, 0xFFFFFF);
	ASSERT_TRUE(g.load(FONT));
	unsigned char* out = g.generate(text);
	ASSERT_NE(out, nullptr);
	ASSERT_EQ(g.outWidth, W / 2);
	ASSERT_EQ(g.outHeight, H / 2);
	int wrong = 0, ink = 0;
	for (int y = 0; y < H / 2; y++)
		for (int x = 0; x < W / 2; x++) {
			int sum = 0;
			// Each block of four canvas pixels becomes one pixel. A coverage above 120 counts as
			// 255 and the rest as 0, so the alpha can only be 0, 63, 127, 191 or 255, for none to
			// four covered pixels.
			for (int k = 0; k < 4; k++) sum += canvas[(size_t)(2 * y + k / 2) * W + 2 * x + k % 2] > 120 ? 255 : 0;
			const unsigned char* p = out + ((size_t)y * (W / 2) + x) * 4;
			ink += p[3] == 255;
			// The count goes on for each wrong alpha, but only the first five are printed.
			if (p[3] != sum >> 2 && wrong++ < 5)
				ADD_FAILURE() << x << "," << y << ": " << (int)p[3] << " want " << (sum >> 2);
			if (p[3] && (p[0] != p[3] || p[2] != p[3])) wrong++; // white body over transparent black
		}
	EXPECT_EQ(wrong, 0);
	// Without this, two blank pictures would also agree.
	EXPECT_GT(ink, 20);
	free(out);
}

namespace {

// A w x h coverage map with a solid square of side n at (x0, y0).
unsigned char* Square(int w, int h, int x0, int y0, int n, unsigned char v = 255) {
	// The map is allocated because the tests hand it to generateFromCoverage and do not free it
	// themselves. Nothing is clipped: the square must lie inside w x h.
	unsigned char* m = static_cast<unsigned char*>(calloc((size_t)w * h, 1));
	for (int y = y0; y < y0 + n; y++)
		for (int x = x0; x < x0 + n; x++) m[y * w + x] = v;
	return m;
}

} // namespace

TEST(Font2DRender, ThresholdOutlineShadowAndGradient) {
	CFont2DGenerator g;
	// 120 is empty, 121 full
	unsigned char* m = Square(4, 2, 0, 0, 2, 121);
	// The left 2 x 2 block holds 121 and the right one 120, so after halving the first pixel is
	// opaque and the second empty.
	m[2] = m[3] = m[6] = m[7] = 120;
	unsigned char* out = g.generateFromCoverage(m, 4, 2);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(g.outWidth, 2);
	EXPECT_EQ(out[3], 255);
	EXPECT_EQ(out[7], 0);
	free(out);

	// two outline passes around a 4 x 4 body at double size: a one-pixel ring in the result
	g.setParams(5, 2);
	g.setParams(8, 0x00FF00);
	g.setParams(1, 0x0000FF);
	// The body covers 8 to 11 on the canvas, which halves to 4 and 5. Two passes reach 6 to 13, so
	// the ring falls on pixels 3 and 6, while 2 and 7 stay clear.
	out = g.generateFromCoverage(Square(20, 20, 8, 8, 4), 20, 20);
	ASSERT_NE(out, nullptr);
	auto px = [&](int x, int y) { return out + (y * 10 + x) * 4; };
	for (int k = 4; k <= 5; k++) {
		for (const unsigned char* p : {px(3, k), px(6, k), px(k, 3), px(k, 6)}) {
			EXPECT_EQ(p[1], 255);
			EXPECT_EQ(p[3], 255);
		}
		EXPECT_EQ(px(k, k)[0], 255); // body
		EXPECT_EQ(px(2, k)[3], 0);
		EXPECT_EQ(px(k, 7)[3], 0);
	}
	// Canvas pixel (7, 7) is two steps from the body, one sideways and one up, and is reached by
	// the second pass. (6, 7), (7, 6) and (6, 6) need three or more and stay empty, so the average
	// is 63.
	EXPECT_EQ(px(3, 3)[3], 255 / 4); // a corner of the ring: one double-size pixel of four
	free(out);

	// the shadow: body pixels moved right and down, transparent black at the shadow's alpha
	CFont2DGenerator s;
	// shadowX is 4 and shadowY 2, so the body at columns and rows 2 to 3 throws its shadow on
	// columns 6 to 7 and rows 4 to 5.
	s.setParams(6, 2 * 65536 + 4);
	s.setParams(13, 100);
	s.setParams(1, 0xFFFFFF);
	out = s.generateFromCoverage(Square(16, 16, 2, 2, 2), 16, 16);
	ASSERT_NE(out, nullptr);
	const unsigned char* shadow = out + (2 * 8 + 3) * 4; // canvas (6..7, 4..5)
	EXPECT_EQ(shadow[0], 0);
	EXPECT_EQ(shadow[3], 100);
	EXPECT_EQ(out[(1 * 8 + 1) * 4 + 3], 255);
	EXPECT_EQ(out[(1 * 8 + 1) * 4 + 0], 255);
	free(out);

	// gradient (255, 0, 0) at the top to (0, 0, 255) at the bottom: per double-size row, integer steps
	CFont2DGenerator d;
	d.setParams(3, 0x0000FF);
	d.setParams(4, 0xFF0000);
	const int H = 20;
	unsigned char* full = static_cast<unsigned char*>(malloc(4 * H));
	memset(full, 255, 4 * H);
	out = d.generateFromCoverage(full, 4, H);
	ASSERT_NE(out, nullptr);
	// Captures H and divides as integers: row 1 has red 255 - 12 = 243. The first output row
	// averages canvas rows 0 and 1, (510 + 486) >> 2 = 249.
	auto row = [&](int y, int c) { return c == 0 ? 255 - 255 * y / H : 255 * y / H; };
	ASSERT_EQ(row(0, 0), 255); // the canvas's top row is red
	ASSERT_EQ(row(0, 2), 0);
	EXPECT_EQ(out[0], (row(0, 0) * 2 + row(1, 0) * 2) >> 2);
	EXPECT_EQ(out[2], (row(0, 2) * 2 + row(1, 2) * 2) >> 2);
	EXPECT_GT(out[0], 245);
	// The picture is two pixels wide with four bytes each, so this is row 9, made from canvas rows
	// 18 and 19: blue (458 + 484) >> 2 = 235, red (52 + 26) >> 2 = 19.
	const unsigned char* last = out + (H / 2 - 1) * 2 * 4;
	EXPECT_EQ(last[0], (2 * row(H - 2, 0) + 2 * row(H - 1, 0)) >> 2);
	EXPECT_EQ(last[2], (2 * row(H - 2, 2) + 2 * row(H - 1, 2)) >> 2);
	EXPECT_GT(last[2], 220); // almost blue
	EXPECT_LT(last[0], 35);
	free(out);
}

TEST(Font2DRender, SheetTextsAndTheSimpleSheet) {
	// 669 characters and the closing zero. Characters 33 to 255 stand three places apart, 223 x 3
	// = 669.
	char text[670], simple[670];
	CFont2DGenerator::sheetText(text);
	CFont2DGenerator::sheetTextSimple(simple);
	EXPECT_EQ(strlen(text), 669u);
	EXPECT_EQ(strlen(simple), 669u);
	EXPECT_NE(strchr(text, '"'), nullptr);
	EXPECT_EQ(strchr(simple, '"'), nullptr);
	// The simple text has an apostrophe in place of the double quote, at index 3, besides the
	// ordinary one.
	EXPECT_EQ(std::count(simple, simple + 669, '\''), 2);
	EXPECT_EQ(simple[0], '!');
	EXPECT_EQ(simple[3], '\'');
	EXPECT_EQ(simple[6], '#');
	// The cast is needed where char is signed, since 0xFF would otherwise compare as -1.
	EXPECT_EQ((unsigned char)text[666], 0xFF);

	CFont2DGenerator g;
	g.init();
	g.size = 6;
	g.setParams(1, 0x204060);
	ASSERT_TRUE(g.load(FONT));
	unsigned char* coverage = g.string(simple);
	ASSERT_NE(coverage, nullptr);
	// Kept now because generate_simple writes its own size into the same two fields.
	const int W = g.outWidth, H = g.outHeight;
	// This sheet is not thresholded or halved: its alpha is the raw coverage, and red and blue
	// hold the set colour even where the alpha is 0.
	unsigned char* sheet = g.generate_simple();
	ASSERT_NE(sheet, nullptr);
	ASSERT_EQ(g.outWidth, W);
	ASSERT_EQ(g.outHeight, H);
	int wrong = 0;
	for (int i = 0; i < W * H; i++)
		wrong += sheet[4 * i + 3] != coverage[i] || sheet[4 * i] != 0x60 || sheet[4 * i + 2] != 0x20;
	EXPECT_EQ(wrong, 0);
	free(coverage);
	free(sheet);
	unsigned char* full = g.generate();
	ASSERT_NE(full, nullptr);
	EXPECT_GT(g.outWidth, 100);
	free(full);
}

TEST(Font2DRender, HostileTextsScriptsBitmapsAndFonts) {
	CFont2DGenerator g;
	g.init();
	g.size = 4;
	ASSERT_TRUE(g.load(FONT));
	for (const std::string& t : {std::string(), std::string(1500, 'a'), std::string(1024, 'b')}) {
		// The 7s show that a refused text resets the size to 0 and does not leave the last one
		// standing.
		g.outWidth = g.outHeight = 7;
		EXPECT_EQ(g.string(t.c_str()), nullptr) << t.size();
		EXPECT_EQ(g.outWidth, 0);
		EXPECT_EQ(g.outHeight, 0);
		EXPECT_EQ(g.generate(t.c_str()), nullptr);
	}
	// 1023 characters is the longest text accepted; 1024 is refused above.
	unsigned char* longest = g.string(std::string(1023, 'c').c_str());
	EXPECT_NE(longest, nullptr);
	free(longest);

	// bitmaps: a missing file and a non-picture leave the gradient; a grey picture is expanded
	TempFile grey("grey.png"), junk("junk.png"), font("cut.ttf");
	ASSERT_TRUE(WriteFile(grey, picture_test::libpngEncode(2, 1, 0, Bytes{77, 77}, PNG_FILTER_NONE)));
	ASSERT_TRUE(WriteFile(junk, Bytes(40, 'x')));
	const std::string name = std::string("NAME = \"") + FONT + "\"";
	for (const char* path : {"/nonexistent/tile.png", junk.c_str()}) {
		CFont2DGenerator b;
		b.init();
		const std::string bitmap = std::string("BITMAP = \"") + path + "\"";
		// BITMAP comes before NAME, so a picture that fails to load must not keep the font from
		// being opened.
		ReadText(b, Body({bitmap.c_str(), name.c_str(), "SIZE = 4"}));
		EXPECT_EQ(b.bitmap, nullptr) << path;
		EXPECT_NE(b.face, nullptr) << path;
	}
	CFont2DGenerator b;
	b.init();
	const std::string bitmap = std::string("BITMAP = \"") + grey.c_str() + "\"";
	ReadText(b, Body({bitmap.c_str(), "SIZE = 4"}));
	ASSERT_NE(b.bitmap, nullptr);
	EXPECT_EQ(b.tileWidth, 2);
	ReadText(b, Body({bitmap.c_str(), "SIZE = 4"})); // the earlier picture is released (the leak check sees it)
	unsigned char* out = b.generateFromCoverage(Square(4, 4, 0, 0, 4), 4, 4);
	ASSERT_NE(out, nullptr);
	// The colour comes from the tile and the alpha from the coverage: the single grey value 77 has
	// been spread to red and green.
	EXPECT_EQ(out[0], 77);
	EXPECT_EQ(out[1], 77);
	EXPECT_EQ(out[3], 255);
	free(out);
	EXPECT_EQ(b.face, nullptr); // no "NAME"

	// a truncated font file is refused and leaves no face
	FILE* in = fopen(FONT, "rb");
	ASSERT_NE(in, nullptr);
	Bytes head(600);
	ASSERT_EQ(fread(head.data(), 1, head.size(), in), head.size());
	fclose(in);
	ASSERT_TRUE(WriteFile(font, head));
	// g still had a working face from the start of the test. A failed load drops that one as well,
	// and string then returns null.
	EXPECT_FALSE(g.load(font.c_str()));
	EXPECT_EQ(g.face, nullptr);
	EXPECT_EQ(g.string("a"), nullptr);
	EXPECT_FALSE(g.load("/nonexistent/font.ttf"));
}
