// The bitmap font without a renderer: the column tests, the cutting of synthetic strips under the three
// loaders' rules, the packing of strips into pages, the pixel conversion of the copy, and the measures of a
// glyph table set by hand.
#include <gtest/gtest.h>

#include <vector>

#include "FonteTestUtil.h"
#include "fonts/Fonte.h"

using namespace fonte_test;

namespace {

std::vector<unsigned char> DefaultSet() {
	std::vector<unsigned char> set;
	for (int c = 0x21; c <= 0xFF; c++) set.push_back((unsigned char)c);
	set.push_back(0);
	return set;
}

std::vector<FonteGlyph> Cut(const Strip& s, FonteRule rule, const int* key = nullptr, int count = 223) {
	std::vector<unsigned char> set = DefaultSet();
	std::vector<FonteGlyph> glyphs(256);
	FonteCut(s.rgba.data(), s.w, s.h, set.data(), count, rule, key, glyphs.data());
	return glyphs;
}

} // namespace

TEST(FonteColumns, EmptyByKeyOrByAlpha) {
	unsigned char px[2 * 2 * 4] = {1, 2, 3, 4, 9, 9, 9, 0, 1, 2, 3, 4, 9, 9, 9, 0};
	const char* d = reinterpret_cast<const char*>(px);
	EXPECT_TRUE(TestColonneVide(0, d, 2, 2, 1, 2, 3, 4));
	EXPECT_FALSE(TestColonneVide(0, d, 2, 2, 1, 2, 3, 5)); // all four bytes count
	EXPECT_TRUE(TestColonneVideAlpha(1, d, 2, 2, 1, 2, 3, 4));
	EXPECT_FALSE(TestColonneVideAlpha(0, d, 2, 2));
	px[7 + 8] = 1; // one pixel down the column decides
	EXPECT_FALSE(TestColonneVideAlpha(1, d, 2, 2));
	EXPECT_TRUE(TestColonneVide(0, d, 2, 0, 7, 7, 7, 7));
	EXPECT_TRUE(TestColonneVideAlpha(0, d, 2, 0));
}

TEST(FonteCut, DefaultSetTakesOneRunPerGlyph) {
	const Strip s = MakeRuns(223, 6);
	for (FonteRule rule : {FONTE_RULE_FILE, FONTE_RULE_MEMORY}) {
		const std::vector<FonteGlyph> g = Cut(s, rule);
		for (int k = 0; k < 223; k++) {
			EXPECT_EQ(g[k].srcX, s.runStart[k]) << rule << " glyph " << k;
			EXPECT_EQ(g[k].width, s.runWidth[k]) << rule << " glyph " << k;
		}
	}
	std::vector<FonteGlyph> g(256);
	std::vector<unsigned char> set = DefaultSet();
	EXPECT_EQ(FonteCut(s.rgba.data(), s.w, s.h, set.data(), 223, FONTE_RULE_FILE, nullptr, g.data()), 5);
}

// The double quote (index 1 of the default set) is drawn as two strokes: with one run more than characters
// it spans the second and third runs, the gap between them included.
TEST(FonteCut, OneRunTooManySplitsTheDoubleQuote) {
	const Strip s = MakeRuns(224, 4, 2);
	for (FonteRule rule : {FONTE_RULE_FILE, FONTE_RULE_MEMORY}) {
		const std::vector<FonteGlyph> g = Cut(s, rule);
		EXPECT_EQ(g[0].srcX, s.runStart[0]);
		EXPECT_EQ(g[1].srcX, s.runStart[1]) << rule;
		EXPECT_EQ(g[1].width, s.runStart[2] + s.runWidth[2] - s.runStart[1]) << rule;
		for (int k = 2; k < 223; k++) EXPECT_EQ(g[k].srcX, s.runStart[k + 1]) << rule << " glyph " << k;
	}
	// the simple rule never splits: the extra run is left over
	const std::vector<FonteGlyph> simple = Cut(s, FONTE_RULE_SIMPLE);
	EXPECT_EQ(simple[1].width, s.runWidth[1]);
}

TEST(FonteCut, TwoRunsTooManyAlsoSplitIndex168InMemory) {
	const Strip s = MakeRuns(225, 3);
	const std::vector<FonteGlyph> m = Cut(s, FONTE_RULE_MEMORY);
	EXPECT_EQ(m[1].width, s.runStart[2] + s.runWidth[2] - s.runStart[1]);
	EXPECT_EQ(m[167].srcX, s.runStart[168]);
	EXPECT_EQ(m[168].srcX, s.runStart[169]);
	EXPECT_EQ(m[168].width, s.runStart[170] + s.runWidth[170] - s.runStart[169]);
	EXPECT_EQ(m[222].srcX, s.runStart[224]);
	const std::vector<FonteGlyph> f = Cut(s, FONTE_RULE_FILE); // the file rule splits the quote only
	EXPECT_EQ(f[168].srcX, s.runStart[169]);
	EXPECT_EQ(f[168].width, s.runWidth[169]);
}

TEST(FonteCut, OneRunShortLeavesIndex128EmptyInMemory) {
	const Strip s = MakeRuns(222, 3);
	const std::vector<FonteGlyph> g = Cut(s, FONTE_RULE_MEMORY);
	EXPECT_EQ(g[127].srcX, s.runStart[127]);
	EXPECT_EQ(g[128].width, 0);
	EXPECT_EQ(g[128].srcX, s.runStart[127] + s.runWidth[127]); // where the scan stood
	for (int k = 129; k < 223; k++) EXPECT_EQ(g[k].srcX, s.runStart[k - 1]) << k;
	// the file rule has no such glyph: the last character finds no run and sits at the picture's width
	const std::vector<FonteGlyph> f = Cut(s, FONTE_RULE_FILE);
	EXPECT_EQ(f[128].srcX, s.runStart[128]);
	EXPECT_EQ(f[222].srcX, s.w);
	EXPECT_EQ(f[222].width, 0);
}

TEST(FonteCut, SimpleRuleAlwaysLeavesIndex160Empty) {
	for (int runs : {222, 223, 224}) {
		const Strip s = MakeRuns(runs, 2);
		const std::vector<FonteGlyph> g = Cut(s, FONTE_RULE_SIMPLE);
		EXPECT_EQ(g[160].width, 0) << runs;
		EXPECT_EQ(g[160].srcX, s.runStart[159] + s.runWidth[159]) << runs;
		EXPECT_EQ(g[161].srcX, s.runStart[160]) << runs;
		EXPECT_EQ(g[1].width, s.runWidth[1]) << runs;
	}
}

TEST(FonteCut, ColourKeyCutsByAllFourBytesAndNeverSplits) {
	const unsigned char bg[4] = {255, 0, 255, 255};
	std::vector<int> widths(224, 2);
	const Strip s = MakeStrip(widths, 3, 1, bg);
	const int key[4] = {255, 0, 255, 255};
	const std::vector<FonteGlyph> g = Cut(s, FONTE_RULE_FILE, key);
	for (int k = 0; k < 223; k++) {
		EXPECT_EQ(g[k].srcX, s.runStart[k]) << k;
		EXPECT_EQ(g[k].width, 2) << k;
	}
	const int otherAlpha[4] = {255, 0, 255, 0}; // the reader gives alpha 255: a key of alpha 0 matches nothing
	const std::vector<FonteGlyph> none = Cut(s, FONTE_RULE_FILE, otherAlpha);
	EXPECT_EQ(none[0].srcX, 0);
	EXPECT_EQ(none[0].width, s.w);
}

TEST(FonteCut, ZeroRowsGiveEmptyGlyphs) {
	const Strip s = MakeRuns(10, 0);
	const std::vector<FonteGlyph> g = Cut(s, FONTE_RULE_FILE);
	for (int k = 0; k < 223; k++) EXPECT_EQ(g[k].width, 0);
	EXPECT_EQ(g[0].srcX, s.w);
}

namespace {

struct Packed {
	int pages;
	std::vector<FonteGlyph> glyphs;
	std::vector<FonteStrip> strips;
};

Packed Pack(std::vector<FonteGlyph> glyphs, int height, int first = 0, int maxPages = 64) {
	Packed p;
	p.pages = FontePack(glyphs.data(), (int)glyphs.size(), height, first, maxPages, &p.strips);
	p.glyphs = glyphs;
	return p;
}

// n glyphs of width w one column apart
std::vector<FonteGlyph> Row(int n, int w) {
	std::vector<FonteGlyph> g(n);
	for (int i = 0; i < n; i++) {
		g[i].srcX = 1 + i * (w + 1);
		g[i].width = w;
	}
	return g;
}

} // namespace

TEST(FontePack, StripsStackDownThePageOneEmptyRowApart) {
	struct Case {
		int height;
		std::vector<int> rows; // rows of the strips on page 0
	} cases[] = {{100, {0, 101, 202, 303, 404}}, {255, {0, 256}}, {256, {0}}, {512, {0}}};
	for (const Case& c : cases) {
		const Packed p = Pack(Row(40, 200), c.height, 7); // two glyphs a strip: 20 strips
		ASSERT_EQ(p.strips.size(), 20u) << c.height;
		const int perPage = (int)c.rows.size();
		for (size_t i = 0; i < p.strips.size(); i++) {
			EXPECT_EQ(p.strips[i].page, (int)i / perPage) << c.height << " strip " << i;
			EXPECT_EQ(p.strips[i].y, c.rows[i % perPage]) << c.height << " strip " << i;
		}
		// the page closes after the last strip as after any other: one trailing page when the last one fills
		EXPECT_EQ(p.pages, (20 + perPage - 1) / perPage + (20 % perPage == 0 ? 1 : 0)) << c.height;
		EXPECT_EQ(p.glyphs[39].texture, 7 + p.strips[19].page);
		EXPECT_EQ(p.glyphs[39].pageY, p.strips[19].y);
	}
	EXPECT_EQ(Pack(Row(1, 2), 513).pages, -1);
}

TEST(FontePack, StripClosesBeforeTheGlyphReachingColumn512) {
	std::vector<FonteGlyph> g(3);
	g[0] = {10, 300, 0, 0, 0};
	g[1] = {311, 210, 0, 0, 0}; // ends at 521 = 10 + 511: still inside the span
	g[2] = {522, 1, 0, 0, 0};   // would end at 523 - 10 = 513
	Packed p = Pack(g, 8);
	ASSERT_EQ(p.strips.size(), 2u);
	EXPECT_EQ(p.strips[0].srcX, 10);
	EXPECT_EQ(p.strips[0].width, 511);
	EXPECT_EQ(p.glyphs[1].pageX, 301);
	EXPECT_EQ(p.glyphs[2].pageX, 0);
	EXPECT_EQ(p.glyphs[2].pageY, 9);
	g[1].width = 211; // ends exactly 512 columns after the strip's start: the next strip starts with it
	p = Pack(g, 8);
	ASSERT_EQ(p.strips.size(), 2u);
	EXPECT_EQ(p.strips[0].width, 300);
	EXPECT_EQ(p.glyphs[1].pageX, 0);
	EXPECT_EQ(p.glyphs[1].pageY, 9);
	EXPECT_EQ(p.glyphs[2].pageX, 211);
}

TEST(FontePack, RefusesWideGlyphsAndTooManyPages) {
	EXPECT_EQ(Pack(Row(1, 511), 4).pages, 1); // 0 + 2 x 4 + 1 < 512: the page stays open
	EXPECT_EQ(Pack(Row(1, 512), 4).pages, -1);
	// 256 rows: one strip a page, plus the trailing page
	EXPECT_EQ(Pack(Row(15, 300), 256, 0, 16).pages, 16);
	EXPECT_EQ(Pack(Row(16, 300), 256, 0, 16).pages, -1);
	const Packed empty = Pack({}, 20);
	EXPECT_EQ(empty.pages, 1);
	EXPECT_TRUE(empty.strips.empty());
}

TEST(FonteCopy, StripsLandOnTheirPagesConverted) {
	const unsigned char bg[4] = {10, 20, 30, 255};
	Strip s = MakeStrip({3, 4}, 5, 2, bg);
	s.rgba[((size_t)1 * s.w + s.runStart[0]) * 4 + 3] = 127; // alpha 127 doubles to 254, 128 saturates
	s.rgba[((size_t)2 * s.w + s.runStart[0]) * 4 + 3] = 128;
	const std::vector<FonteStrip> strips = {{s.runStart[0], s.runStart[1] + 4 - s.runStart[0], 1, 7}};
	const int key[4] = {10, 20, 30, 0}; // the key's alpha is not compared by the conversion
	for (FonteCopy copy : {FONTE_COPY_PLAIN, FONTE_COPY_KEY, FONTE_COPY_ALPHA2}) {
		std::vector<unsigned char> p0(FONTE_PAGE * FONTE_PAGE * 4, 0), p1(p0);
		unsigned char* pages[2] = {p0.data(), p1.data()};
		FonteCopyStrips(s.rgba.data(), s.w, s.h, strips, copy, key, pages);
		EXPECT_EQ(p0, std::vector<unsigned char>(p0.size(), 0));
		for (int y = 0; y < s.h; y++)
			for (int x = 0; x < strips[0].width; x++) {
				const unsigned char* src = &s.rgba[((size_t)y * s.w + strips[0].srcX + x) * 4];
				const unsigned char* dst = &p1[((size_t)(7 + y) * FONTE_PAGE + x) * 4];
				unsigned char want[4] = {src[0], src[1], src[2], src[3]};
				if (copy == FONTE_COPY_KEY && src[0] == 10 && src[1] == 20 && src[2] == 30) want[0] = want[1] =
				    want[2] = want[3] = 0;
				if (copy == FONTE_COPY_ALPHA2) want[3] = src[3] >= 128 ? 255 : 2 * src[3];
				for (int k = 0; k < 4; k++) EXPECT_EQ(dst[k], want[k]) << copy << " " << x << "," << y << " " << k;
			}
		EXPECT_EQ(p1[((size_t)(7 + s.h) * FONTE_PAGE) * 4 + 3], 0); // nothing below the strip
	}
}

namespace {

// A font whose glyph table is set by hand: "0" 4, "1" 2, "7" 6 columns wide, "A" 5; everything else glyph 0.
void HandFont(Fonte* f) {
	const char set[] = "A017";
	const int widths[] = {5, 4, 2, 6};
	for (int i = 0; i < 4; i++) {
		f->glyphs[i].width = widths[i];
		f->charIndex[(unsigned char)set[i]] = i;
	}
	f->height = 9;
}

} // namespace

TEST(FonteMeasures, SumsOfWidthsSpacingsAndSpaces) {
	Fonte f;
	EXPECT_EQ(f.digitWidth, -1);
	EXPECT_EQ(f.ratio, 1.0f);
	EXPECT_EQ(f.pageCount, 0);
	HandFont(&f);
	f.SetEspace(3);
	f.SetEspacement(1.5f);
	EXPECT_FLOAT_EQ(f.LenString("A0 1"), 5 + 1.5f + 4 + 1.5f + 3 + 2 + 1.5f);
	EXPECT_FLOAT_EQ(f.LenString("Z"), 5 + 1.5f); // outside the set: glyph 0
	EXPECT_FLOAT_EQ(f.LenStrings("A 7", 2), 1.5f * 2 + 5 * 2 + 3 * 2 + 1.5f * 2 + 6 * 2);
	f.ratio = 2;
	EXPECT_FLOAT_EQ(f.LenString("A7"), 2.5f + 1.5f + 3 + 1.5f);
	EXPECT_FLOAT_EQ(f.LenStrings("A", 3), 1.5f * 3 + 5 * 3 / 2.0f);
	// the digits are measured once: the widest of 0 to 9 (the absent ones are glyph 0, 5 columns)
	EXPECT_FLOAT_EQ(f.LenStringW("10 7"), 3 * (6 / 2.0f + 1) + 3);
	EXPECT_EQ(f.digitWidth, 6);
	f.glyphs[3].width = 20;
	EXPECT_FLOAT_EQ(f.LenStringW("1"), 6 / 2.0f + 1);
	EXPECT_EQ(f.RechercheCarac('7'), 3);
	EXPECT_EQ(f.RechercheCarac('\xE9'), 0);
}

TEST(FonteMeasures, UnloadedFontDrawsNothingAndRefusesMemoryLoadsWithoutARenderer) {
	Fonte f;
	HandFont(&f);
	EXPECT_EQ(f.AffCaractere(1, 2, 'A', 1, 1, 1), 5.0f); // no renderer: nothing to draw on, no crash
	f.AffString(0, 0, "A01", 1, 1, 1);
	const Strip s = MakeRuns(4, 3);
	EXPECT_FALSE(f.MemLoad(MallocCopy(s), s.w, s.h, "abcd", 0));
	EXPECT_EQ(f.pageCount, 0);
	EXPECT_EQ(f.charset, nullptr);
	EXPECT_EQ(f.glyphs[1].width, 0);
}
