// The bitmap font on the render tests' pbuffer renderer: pictures written with libpng and loaded through the
// engine's PNG reader, pages read back from GL, the quads the members queue in the renderer's batch, the
// pixels of a drawn string against the source columns, and hostile pictures refused with the font left empty.
// Each test puts back the renderer state it changes (batch, screen size, blending and depth, textures).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DrawTestUtil.h"
#include "FonteTestUtil.h"
#include "LibpngOracle.h"
#include "fonts/Fonte.h"

using namespace fonte_test;
using picture_test::Bytes;
using picture_test::TempFile;

namespace {

bool WriteFile(const TempFile& f, const Bytes& bytes) {
	FILE* out = fopen(f.c_str(), "wb");
	if (!out) return false;
	const bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
	return fclose(out) == 0 && ok;
}

// The strip as a PNG of colour type 6 (RGBA), 2 (RGB: alpha dropped) or 0 (grey: the red byte).
Bytes Encode(const Strip& s, int colourType) {
	const int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : 1;
	Bytes samples(s.rgba.size() / 4 * channels);
	const unsigned char* src = s.rgba.data();
	for (unsigned char* dst = samples.data(); dst < samples.data() + samples.size(); dst += channels, src += 4)
		memcpy(dst, src, channels);
	return picture_test::libpngEncode(s.w, s.h, colourType, samples, PNG_FILTER_NONE);
}

// The RGBA texels of the page texture in slot.
std::vector<unsigned char> PageTexels(C3DAPIBASE* r, int slot) {
	std::vector<unsigned char> texels(FONTE_PAGE * FONTE_PAGE * 4);
	glBindTexture(GL_TEXTURE_2D, r->TextureContainer->get(slot)->getApiID());
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
	glBindTexture(GL_TEXTURE_2D, 0);
	return texels;
}

void ExpectEmpty(const Fonte& f, const char* what) {
	EXPECT_EQ(f.pageCount, 0) << what;
	EXPECT_EQ(f.charset, nullptr) << what;
	EXPECT_EQ(f.height, 0) << what;
	int widths = 0, indices = 0;
	for (const FonteGlyph& g : f.glyphs) widths += g.width;
	for (int i : f.charIndex) indices += i;
	EXPECT_EQ(widths, 0) << what;
	EXPECT_EQ(indices, 0) << what;
}

// Puts back the renderer state the font members change.
struct Restore {
	C3DAPIBASE* r;
	int w, h, stage0;
	explicit Restore(C3DAPIBASE* api)
	    : r(api), w(api->ScreenWidth), h(api->ScreenHeight), stage0(api->StageTexture[0]) {
		r->SetViewport(0, 0, 64, 64);
		r->QuadCount = 0;
	}
	~Restore() {
		r->QuadCount = 0; // drop what a test queued without drawing
		r->ScreenWidth = w;
		r->ScreenHeight = h;
		r->StageTexture[0] = stage0;
		r->SetParams(9, 20); // blending off, depth test and writes on
	}
};

// "abc" cut from glyphs of 3, 4 and 2 columns and 7 rows into slot 60, one pixel of spacing after each glyph.
bool LoadAbc(Fonte* f, C3DAPIBASE* r) {
	const Strip s = MakeStrip({3, 4, 2}, 7);
	f->SetAPI(r);
	if (!f->sMemLoad(MallocCopy(s), s.w, s.h, "abc", 60)) return false;
	f->SetEspacement(1);
	return true;
}

} // namespace

TEST(FonteRender, LoadsPngStripsIntoPagesAndFreesExactlyThem) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_TRUE(r->CreateTexture(99, 1, reinterpret_cast<const char*>(white), 1, 1));

	// the default set over 223 runs, and 224 runs with the double quote over the second and third
	for (int runs : {223, 224}) {
		const Strip s = MakeRuns(runs, 6, 2);
		TempFile file("strip.png");
		ASSERT_TRUE(WriteFile(file, Encode(s, 6)));
		Fonte f;
		f.SetAPI(r);
		ASSERT_TRUE(f.Load(file.c_str(), nullptr, 100)) << runs;
		EXPECT_EQ(f.height, 6);
		EXPECT_EQ(f.charIndex[0x21], 0);
		EXPECT_EQ(f.charIndex[0xFF], 222);
		EXPECT_EQ(f.maxWidth, runs == 223 ? 5 : 2 + 2 + 3);
		const int extra = runs - 223;
		EXPECT_EQ(f.glyphs[1].width, s.runStart[1 + extra] + s.runWidth[1 + extra] - s.runStart[1]);
		for (int k = 2; k < 223; k++) ASSERT_EQ(f.glyphs[k].srcX, s.runStart[k + extra]) << runs << " " << k;
		// the pages hold the source columns unchanged (alpha mode)
		ASSERT_EQ(f.pageCount, 1);
		const std::vector<unsigned char> page = PageTexels(r, 100);
		for (int k : {0, 100, 222}) {
			const FonteGlyph& g = f.glyphs[k];
			for (int y = 0; y < 6; y++)
				for (int x = 0; x < g.width; x++)
					for (int c = 0; c < 4; c++)
						ASSERT_EQ(page[((size_t)(g.pageY + y) * FONTE_PAGE + g.pageX + x) * 4 + c],
						          s.rgba[((size_t)y * s.w + g.srcX + x) * 4 + c])
						    << k << " " << x << "," << y;
		}
		f.Free();
		EXPECT_FALSE(r->IsActiveTexture(100));
		EXPECT_EQ(f.pageCount, 0);
	}

	// 256 rows: one strip a page and the trailing empty page, all released by Free, the neighbours kept
	const Strip tall = MakeStrip({300, 300}, 256);
	TempFile file("tall.png");
	ASSERT_TRUE(WriteFile(file, Encode(tall, 6)));
	Fonte f;
	f.SetAPI(r);
	ASSERT_TRUE(f.Load(file.c_str(), "ab", 100));
	ASSERT_EQ(f.pageCount, 3);
	EXPECT_EQ(f.glyphs[1].texture, 101);
	ASSERT_TRUE(r->CreateTexture(103, 1, reinterpret_cast<const char*>(white), 1, 1));
	for (int p = 100; p < 103; p++) EXPECT_TRUE(r->IsActiveTexture(p)) << p;
	f.Free();
	for (int p = 100; p < 103; p++) EXPECT_FALSE(r->IsActiveTexture(p)) << p;
	EXPECT_TRUE(r->IsActiveTexture(99));
	EXPECT_TRUE(r->IsActiveTexture(103));
	r->FreeTexture(99);
	r->FreeTexture(103);
}

TEST(FonteRender, ColourKeyedAndGreyPicturesCutByTheKey) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	const unsigned char magenta[4] = {255, 0, 255, 255};
	Strip s = MakeStrip({3, 2, 4}, 5, 2, magenta);
	// a glyph pixel of the key's colour but another alpha still becomes transparent on the page
	unsigned char* keyed = &s.rgba[((size_t)2 * s.w + s.runStart[2] + 1) * 4];
	keyed[0] = 255, keyed[1] = 0, keyed[2] = 255, keyed[3] = 9;
	TempFile file("keyed.png");
	ASSERT_TRUE(WriteFile(file, Encode(s, 2)));
	Fonte f;
	f.SetAPI(r);
	f.SetBackgroundColor(255, 0, 255, 255); // the reader gives opaque alpha to an RGB picture
	ASSERT_TRUE(f.Load(file.c_str(), "abc", 40));
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(f.glyphs[k].srcX, s.runStart[k]) << k;
		EXPECT_EQ(f.glyphs[k].width, s.runWidth[k]) << k;
	}
	std::vector<unsigned char> page = PageTexels(r, 40);
	const int strip = f.glyphs[0].srcX;
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < s.runStart[2] + 4 - strip; x++) {
			const unsigned char* src = &s.rgba[((size_t)y * s.w + strip + x) * 4];
			const unsigned char* dst = &page[((size_t)y * FONTE_PAGE + x) * 4];
			const bool key = src[0] == 255 && src[1] == 0 && src[2] == 255;
			for (int c = 0; c < 3; c++) ASSERT_EQ(dst[c], key ? 0 : src[c]) << x << "," << y;
			ASSERT_EQ(dst[3], key ? 0 : 255) << x << "," << y; // the RGB file's pixels are opaque
		}
	f.Free();

	// grey: one byte a pixel in the reader's record, expanded before the cut; black is the key here
	const unsigned char black[4] = {0, 0, 0, 255};
	Strip g = MakeStrip({2, 5}, 3, 3, black);
	TempFile grey("grey.png");
	ASSERT_TRUE(WriteFile(grey, Encode(g, 0)));
	f.SetBackgroundColor(0, 0, 0, 255);
	ASSERT_TRUE(f.Load(grey.c_str(), "xy", 40));
	EXPECT_EQ(f.glyphs[0].srcX, 3);
	EXPECT_EQ(f.glyphs[0].width, 2);
	EXPECT_EQ(f.glyphs[1].srcX, 8);
	EXPECT_EQ(f.glyphs[1].width, 5);
	page = PageTexels(r, 40);
	const unsigned char* first = &page[0];
	EXPECT_EQ(first[0], g.rgba[3 * 4]);
	EXPECT_EQ(first[1], g.rgba[3 * 4]);
	EXPECT_EQ(first[3], 255);
	f.Free();
}

TEST(FonteRender, HostilePicturesAreRefusedWithTheFontEmpty) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	const Strip good = MakeRuns(4, 5);
	TempFile goodFile("good.png"), tallFile("tall.png"), wideFile("wide.png"), pagesFile("pages.png"),
	    textFile("text.png"), cutFile("cut.png");
	ASSERT_TRUE(WriteFile(goodFile, Encode(good, 6)));
	ASSERT_TRUE(WriteFile(tallFile, Encode(MakeRuns(3, 600), 6)));
	ASSERT_TRUE(WriteFile(wideFile, Encode(MakeStrip({2, 600, 2}, 4), 6)));
	ASSERT_TRUE(WriteFile(pagesFile, Encode(MakeStrip(std::vector<int>(16, 300), 256), 6)));
	ASSERT_TRUE(WriteFile(textFile, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}));
	Bytes cut = Encode(good, 6);
	cut.resize(cut.size() / 2);
	ASSERT_TRUE(WriteFile(cutFile, cut));
	const std::string longSet(300, 'q');
	const std::string sixteen = "abcdefghijklmnop";
	struct Case {
		const char* what;
		std::function<bool(Fonte&)> load;
	} cases[] = {
	    {"600 rows", [&](Fonte& f) { return f.Load(tallFile.c_str(), "abc", 10); }},
	    {"600-column glyph", [&](Fonte& f) { return f.Load(wideFile.c_str(), "abc", 10); }},
	    {"300-character set", [&](Fonte& f) { return f.Load(goodFile.c_str(), longSet.c_str(), 10); }},
	    {"missing file", [&](Fonte& f) { return f.Load("/nonexistent/font.png", nullptr, 10); }},
	    {"not a PNG", [&](Fonte& f) { return f.Load(textFile.c_str(), nullptr, 10); }},
	    {"truncated PNG", [&](Fonte& f) { return f.Load(cutFile.c_str(), nullptr, 10); }},
	    {"17 pages", [&](Fonte& f) { return f.Load(pagesFile.c_str(), sixteen.c_str(), 10); }},
	    {"600 rows in memory",
	     [&](Fonte& f) {
		     const Strip s = MakeRuns(3, 600);
		     return f.MemLoad(MallocCopy(s), s.w, s.h, "abc", 10);
	     }},
	    {"no pixels in memory", [&](Fonte& f) { return f.sMemLoad(nullptr, 4, 4, "abc", 10); }},
	    {"negative size in memory", [&](Fonte& f) { return f.MemLoad(nullptr, -4, 4, "abc", 10); }},
	};
	bool first = true;
	for (const Case& c : cases) {
		Fonte f;
		f.SetAPI(r);
		if (first) { // a refused load also releases what the font held (one page upload is enough to show it)
			ASSERT_TRUE(f.Load(goodFile.c_str(), "abcd", 10)) << c.what;
			ASSERT_TRUE(r->IsActiveTexture(10));
		}
		EXPECT_FALSE(c.load(f)) << c.what;
		ExpectEmpty(f, c.what);
		EXPECT_FALSE(r->IsActiveTexture(10)) << c.what;
		f.AffString(0, 0, "abcd", 1, 1, 1);
		EXPECT_EQ(r->QuadCount, 0) << c.what;
		first = false;
	}
}

TEST(FonteRender, QuadsOfTheGlyphMembers) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	Fonte f;
	f.SetAPI(r);
	// before a load nothing is queued
	f.AffString(5, 5, "abc", 1, 1, 1);
	f.AffCaractereYY(5, 5, 'a', 1, 1, 1);
	EXPECT_EQ(r->QuadCount, 0);
	ASSERT_TRUE(LoadAbc(&f, r));
	const float* pos = r->QuadBatch.Vertices;
	const float* uv = r->QuadBatch.TexCoo;
	auto corner = [&](int q, int k, int axis) { return pos[(q * 4 + k) * 3 + axis] + 32; }; // batch: pixel - 32
	auto tex = [&](int q, int k, int axis) { return uv[(q * 4 + k) * 2 + axis]; };

	// a character outside the set draws glyph 0
	EXPECT_EQ(f.AffCaractere(10, 20, 'z', 1, 1, 1), 3.0f);
	ASSERT_EQ(r->QuadCount, 1);
	EXPECT_FLOAT_EQ(tex(0, 0, 0), f.glyphs[0].pageX / 512.0f);
	EXPECT_FLOAT_EQ(tex(0, 2, 0), (f.glyphs[0].pageX + 3) / 512.0f);
	EXPECT_FLOAT_EQ(tex(0, 2, 1), (f.glyphs[0].pageY + 7) / 512.0f);
	EXPECT_FLOAT_EQ(corner(0, 0, 0), 10);
	EXPECT_FLOAT_EQ(corner(0, 2, 0), 13);
	EXPECT_FLOAT_EQ(corner(0, 2, 1), 27);
	// odd screen sizes shift every quad by half a pixel
	r->ScreenWidth = 65;
	f.AffCaractere(10, 20, 'a', 1, 1, 1);
	r->ScreenWidth = 64;
	r->ScreenHeight = 63;
	f.AffCaractere(10, 20, 'a', 1, 1, 1);
	r->ScreenHeight = 64;
	ASSERT_EQ(r->QuadCount, 3);
	EXPECT_FLOAT_EQ(corner(1, 0, 0), 10.5f);
	EXPECT_FLOAT_EQ(corner(1, 0, 1), 20);
	EXPECT_FLOAT_EQ(corner(2, 0, 0), 10);
	EXPECT_FLOAT_EQ(corner(2, 0, 1), 20.5f);

	// clipped glyph: nothing at limit <= start, the full width returned all the same
	r->QuadCount = 0;
	EXPECT_EQ(f.AffCaractere2(0, 0, 5, 5, 'b', 1, 1, 1), 4.0f);
	EXPECT_EQ(f.AffCaractere2(0, 0, 6, 5, 'b', 1, 1, 1), 4.0f);
	EXPECT_EQ(r->QuadCount, 0);
	// partial reveal of "ab" (T = 3 + 1 + 4 + 1 = 9): 0 draws nothing, 0.6 cuts "b" to 1 column, 1 draws all
	f.AffString_portion(0, 0, 0.0f, "ab", 1, 1, 1);
	EXPECT_EQ(r->QuadCount, 0);
	f.AffString_portion(0, 0, 0.6f, "ab", 1, 1, 1);
	ASSERT_EQ(r->QuadCount, 2);
	EXPECT_FLOAT_EQ(corner(1, 0, 0), 4);
	EXPECT_FLOAT_EQ(corner(1, 1, 0), 5);
	EXPECT_FLOAT_EQ(tex(1, 1, 0), (f.glyphs[1].pageX + 1) / 512.0f);
	r->QuadCount = 0;
	f.AffString_portion(0, 0, 1.0f, "a b", 1, 1, 1);
	ASSERT_EQ(r->QuadCount, 2);
	EXPECT_FLOAT_EQ(corner(1, 1, 0) - corner(1, 0, 0), 4);

	// fixed-width cell: right-aligned in D
	r->QuadCount = 0;
	f.digitWidth = 6;
	f.AffCaractereW(10, 0, 'c', 1, 1, 1);
	EXPECT_FLOAT_EQ(corner(0, 0, 0), 14);

	// turned: top at x, left edge at y, right edge at y - w
	r->QuadCount = 0;
	EXPECT_EQ(f.AffCaractereYY(20, 40, 'b', 1, 1, 1), 4.0f);
	ASSERT_EQ(r->QuadCount, 1);
	EXPECT_NEAR(corner(0, 0, 0), 20, 1e-4); // (uMin, vMin)
	EXPECT_NEAR(corner(0, 0, 1), 40, 1e-4);
	EXPECT_NEAR(corner(0, 1, 0), 20, 1e-4); // (uMax, vMin)
	EXPECT_NEAR(corner(0, 1, 1), 36, 1e-4);
	EXPECT_NEAR(corner(0, 2, 0), 27, 1e-4); // (uMax, vMax)
	EXPECT_NEAR(corner(0, 2, 1), 36, 1e-4);
	f.Free();
}

// The scaled string: each glyph as AffCaractere1 (w x s / ratio wide, H x s high, the whole glyph's texels),
// the pen moving by espacement x s + w x s / ratio, a space by espace x s; the centred one starts at the whole
// pixel towards zero from x - LenStrings / 2.
TEST(FonteRender, ScaledStringsAdvanceByTheScaledWidths) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	Fonte f;
	ASSERT_TRUE(LoadAbc(&f, r));
	f.SetEspace(5);
	f.ratio = 2;
	const float* pos = r->QuadBatch.Vertices;
	const float* uv = r->QuadBatch.TexCoo;
	auto corner = [&](int q, int k, int axis) { return pos[(q * 4 + k) * 3 + axis] + 32; }; // batch: pixel - 32
	// "ab ca" at scale 1.5: widths 2.25, 3, 1.5, 2.25; advances of 1.5 more each, the space 7.5
	const struct {
		float left, width;
		int glyph;
	} want[] = {{10, 2.25f, 0}, {13.75f, 3, 1}, {25.75f, 1.5f, 2}, {28.75f, 2.25f, 0}};
	for (float x0 : {10.0f, 40.0f}) {
		r->QuadCount = 0;
		if (x0 == 10)
			f.AffString2(x0, 20, "ab ca", 1.5f, 1, 1, 1);
		else
			f.AffString_c2(x0, 20, "ab ca", 1.5f, 1, 1, 1); // LenStrings 22.5: from 28.75, cut to 28
		ASSERT_EQ(r->QuadCount, 4);
		const float shift = x0 == 10 ? 0 : 18;
		for (int q = 0; q < 4; q++) {
			const FonteGlyph& g = f.glyphs[want[q].glyph];
			EXPECT_FLOAT_EQ(corner(q, 0, 0), want[q].left + shift) << x0 << " " << q;
			EXPECT_FLOAT_EQ(corner(q, 2, 0), want[q].left + shift + want[q].width) << x0 << " " << q;
			EXPECT_FLOAT_EQ(corner(q, 0, 1), 20) << x0 << " " << q;
			EXPECT_FLOAT_EQ(corner(q, 2, 1), 20 + 10.5f) << x0 << " " << q;
			EXPECT_FLOAT_EQ(uv[(q * 4 + 2) * 2], (g.pageX + g.width) / 512.0f) << x0 << " " << q;
		}
	}
	EXPECT_FLOAT_EQ(f.LenStrings("ab ca", 1.5f), 22.5f);
	f.Free();
}

TEST(FonteRender, HelloReproducesTheSourceColumns) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Restore restore(r);
	const Strip s = MakeStrip({3, 4, 2, 5}, 6, 2);
	Fonte f;
	f.SetAPI(r);
	f.SetEspace(4);
	f.SetEspacement(1);
	ASSERT_TRUE(f.MemLoad(MallocCopy(s), s.w, s.h, "Helo", 300));
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0, 0, 0, 0);
	r->SetParams(6, 0); // blending off: the target takes the texels as they are
	f.AffString(10, 20, "Hello", 1, 1, 1);
	f.AffString(10, 40, "o l", 1, 1, 1);
	r->END();
	const std::vector<unsigned char> px = ReadRGBA(64, 64);

	std::vector<unsigned char> want(64 * 64 * 4, 0);
	auto put = [&](int pen, int top, int glyph) {
		for (int y = 0; y < 6; y++)
			for (int x = 0; x < s.runWidth[glyph]; x++) {
				const unsigned char* src = &s.rgba[((size_t)y * s.w + s.runStart[glyph] + x) * 4];
				unsigned char* dst = &want[((size_t)(63 - (top + y)) * 64 + pen + x) * 4];
				dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
				dst[3] = src[3] >= 128 ? 255 : 2 * src[3];
			}
		return pen + s.runWidth[glyph] + 1;
	};
	int pen = 10;
	for (int glyph : {0, 1, 2, 2, 3}) pen = put(pen, 20, glyph);
	pen = put(10, 40, 3) + 4;
	put(pen, 40, 2);
	int wrong = 0;
	for (size_t i = 0; i < want.size(); i++)
		if (px[i] != want[i] && wrong++ < 8)
			ADD_FAILURE() << "pixel " << (i / 4) % 64 << "," << 63 - (int)(i / 4 / 64) << " channel " << i % 4 << ": "
			              << (int)px[i] << " want " << (int)want[i];
	EXPECT_EQ(wrong, 0);
	f.Free();
}
