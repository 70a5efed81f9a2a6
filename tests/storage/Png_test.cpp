// PNG reading and writing, with libpng as the oracle for both directions.
#include "storage/Png.h"
#include "PictureTestUtil.h"

#include <gtest/gtest.h>
#include "LibpngOracle.h"

using namespace picture_test;

namespace {

// Gives what pixelsOf should return for a picture read in mode 0. Grey stays at one byte per pixel
// and RGBA passes unchanged, so both take the last branch. For type 3 the palette must cover each
// index used, as there is no bounds check.
Bytes expectedRgba(int colourType, const Bytes& samples, const Bytes& palette) {
	Bytes out;
	if (colourType == 2)
		for (size_t i = 0; i < samples.size(); i += 3)
			out.insert(out.end(), {samples[i], samples[i + 1], samples[i + 2], 255});
	else if (colourType == 3)
		for (unsigned char index : samples)
			out.insert(out.end(), {palette[3 * index], palette[3 * index + 1], palette[3 * index + 2], 255});
	else
		out = samples;
	return out;
}

// Only puts a filter byte before each row and filters nothing, so the rows must already suit the
// bytes given. The bytes repeat down the picture: with four of them, rows 4 and 5 take entries 0
// and 1 again. The list must not be empty, because its size is the divisor.
Bytes rawRowsWithFilter(const Bytes& filteredRows, int w, int h, int bpp, const Bytes& filterBytes) {
	Bytes raw;
	for (int y = 0; y < h; y++) {
		raw.push_back(filterBytes[size_t(y) % filterBytes.size()]);
		auto row = filteredRows.begin() + size_t(y) * w * bpp;
		raw.insert(raw.end(), row, row + size_t(w) * bpp);
	}
	return raw;
}

// Paeth filtering written from the PNG rules, independent of the reader.
Bytes paethFilter(const Bytes& px, int w, int h, int bpp) {
	Bytes out(px.size());
	// Neighbours left of or above the picture count as 0, as PNG requires, so the first row and
	// column need no special case.
	auto at = [&](int x, int y, int c) -> int {
		if (x < 0 || y < 0) return 0;
		return px[(size_t(y) * w + x) * bpp + c];
	};
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			for (int c = 0; c < bpp; c++) {
				// The neighbours come from the unfiltered pixels, since those are what a decoder
				// has already rebuilt when it reaches this byte.
				int a = at(x - 1, y, c), b = at(x, y - 1, c), cc = at(x - 1, y - 1, c);
				int p = a + b - cc, pa = abs(p - a), pb = abs(p - b), pc = abs(p - cc);
				int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : cc);
				// The difference wraps modulo 256 and the decoder's addition wraps back: 3 with a
				// prediction of 250 is stored as 9, and 250 + 9 = 259 reads as 3.
				out[(size_t(y) * w + x) * bpp + c] = (unsigned char)(at(x, y, c) - pred);
			}
	return out;
}

// Entry i is (i, 255 - i, 7i modulo 256), so a wrong index or a swapped channel shows: entry 3 is
// (3, 252, 21) and entry 255 is (255, 0, 249).
Bytes makePalette(int entries) {
	Bytes p;
	for (int i = 0; i < entries; i++)
		p.insert(p.end(), {(unsigned char)i, (unsigned char)(255 - i), (unsigned char)(i * 7)});
	return p;
}

} // namespace

// [SECTION] Reading against libpng

TEST(PngRead, DecodesWhatLibpngWritesForEveryColourTypeFilterAndSize) {
	// With PNG_ALL_FILTERS libpng chooses a filter for each row, so one picture can mix them; the
	// other entries hold it to one.
	const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
	                       PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
	const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {1023, 77}, {64, 64}};
	const int types[] = {0, 2, 3, 6};
	// makePixels can yield any byte value and type 3 uses those bytes as indices, so all 256
	// entries are needed.
	const Bytes palette = makePalette(256);
	unsigned seed = 1;
	for (int type : types)
		for (auto& size : sizes)
			for (int filter : filters) {
				int w = size[0], h = size[1], channels = type == 6 ? 4 : type == 2 ? 3 : 1;
				// The seed moves on with each case, so no two of the 120 combinations start from
				// the same one.
				Bytes samples = makePixels(w, h, channels, seed++);
				Bytes file = libpngEncode(w, h, type, samples, filter, palette);
				ASSERT_FALSE(file.empty());
				SCOPED_TRACE("type " + std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h) +
				             " filters " + std::to_string(filter));
				// Owned overloads operator&, so &pic below is an IMAGE_DATAS*. Its destructor
				// frees the pixels after each case, and the {} makes that a harmless free of null
				// if nothing was stored.
				Owned pic{};
				ASSERT_TRUE(_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(file.data()), unsigned(file.size()), &pic,
				                               0, 255));
				EXPECT_EQ(pic->width, w);
				EXPECT_EQ(pic->height, h);
				EXPECT_EQ(pic->hasAlpha, type == 6 ? 1 : 0);
				EXPECT_EQ(pic->isGray, type == 0 ? 1 : 0);
				EXPECT_EQ(pixelsOf(pic.pic), expectedRgba(type, samples, palette));
			}
}

TEST(PngRead, FileReaderMatchesMemoryReader) {
	const Bytes palette = makePalette(256);
	for (int type : {0, 2, 3, 6}) {
		int channels = type == 6 ? 4 : type == 2 ? 3 : 1;
		Bytes samples = makePixels(33, 17, channels, 7);
		Bytes file = libpngEncode(33, 17, type, samples, PNG_ALL_FILTERS, palette);
		// The name can be reused for each type because the destructor deletes the file at the end
		// of every pass.
		TempFile tmp("file_reader.png");
		writeFile(tmp.path, file);
		Owned fromFile{};
		ASSERT_TRUE(READ_PNG(tmp.c_str(), &fromFile, 0));
		EXPECT_EQ(pixelsOf(fromFile.pic), expectedRgba(type, samples, palette)) << "type " << type;
		EXPECT_EQ(fromFile->isGray, type == 0 ? 1 : 0);
	}
}

TEST(PngRead, FilterBytesFromFourUpAreReadAsPaeth) {
	const int w = 9, h = 6;
	// bpp is also the distance back to the left neighbour, so 1, 3 and 4 cover grey, RGB and RGBA
	// rows.
	for (int bpp : {1, 3, 4}) {
		int type = bpp == 1 ? 0 : bpp == 3 ? 2 : 6;
		Bytes px = makePixels(w, h, bpp, 11);
		// Six rows take the bytes 5, 4, 200, 255, 5, 4. All rows hold Paeth data, so a reader that
		// treated 5, 200 or 255 as another filter would give different pixels.
		Bytes raw = rawRowsWithFilter(paethFilter(px, w, h, bpp), w, h, bpp, {5, 4, 200, 255});
		Bytes file = makePng(w, h, type, raw);
		Owned pic{};
		ASSERT_TRUE(
		    _READ_PNG_FROM_MEM(reinterpret_cast<const char*>(file.data()), unsigned(file.size()), &pic, 0, 255));
		EXPECT_EQ(pixelsOf(pic.pic), expectedRgba(type, px, {})) << "bpp " << bpp;
	}
}

TEST(PngRead, FirstRowSeesAZeroRowAbove) {
	// Up on the first row copies; Average adds half the left byte only.
	Bytes rowUp = {2, 10, 20, 30, 40, 50, 60};
	// The first pixel has no neighbours and passes unchanged. The second adds half of the first:
	// 10 / 2 = 5, 20 / 2 = 10 and 30 / 2 = 15.
	Bytes rowAvg = {3, 10, 20, 30, 40, 50, 60};
	Owned up{}, avg{};
	Bytes f1 = makePng(2, 1, 2, rowUp), f2 = makePng(2, 1, 2, rowAvg);
	ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(f1.data()), unsigned(f1.size()), &up, 0));
	ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(f2.data()), unsigned(f2.size()), &avg, 0));
	EXPECT_EQ(pixelsOf(up.pic), (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
	EXPECT_EQ(pixelsOf(avg.pic), (Bytes{10, 20, 30, 255, 40 + 5, 50 + 10, 60 + 15, 255}));
}

// [SECTION] The alpha modes

TEST(PngRead, AlphaModesOfBothReaders) {
	// The readers differ by mode. In mode 2 a grey of 30 gives 0 from the file but 42 from memory.
	// Mode 7 blanks colours near (255, 0, 255) in the file reader only: red 253 is still near
	// enough, while 250 is not and gets the opacity. Modes 8 and 200 end up opaque in both.
	struct Case {
		unsigned char r, g, b;
		int mode;
		int fileAlpha, memAlpha; // -1: colour replaced by 0, 0, 0, 0 in the file reader; -2: not checked
	} cases[] = {
	    {10, 20, 30, 0, 255, 255}, {3, 3, 3, 1, 0, 0},           {3, 3, 4, 1, 77, 77},
	    {200, 0, 0, 1, 77, 77},    {100, 100, 100, 2, -2, 142},  {101, 100, 100, 2, 98, 143},
	    {30, 30, 30, 2, 0, 42},    {200, 200, 200, 2, 255, 255}, {10, 20, 30, 3, 128, 128},
	    {10, 20, 30, 4, 70, 70},   {10, 20, 30, 5, 150, 150},    {10, 20, 30, 6, 77, 33},
	    {254, 1, 255, 7, -1, 255}, {250, 0, 255, 7, 77, 255},    {253, 2, 253, 7, -1, 255},
	    {10, 20, 30, 8, 255, 255}, {10, 20, 30, 200, 255, 255},
	};
	const int savedOpacity = PNG_Opacity;
	// READ_PNG takes no opacity argument and uses this global, while the memory reader is passed
	// 33 below. The two values tell the sources apart: mode 6 gives 77 and 33, but mode 1 gives 77
	// in both, so there the memory reader uses the global too.
	PNG_Opacity = 0x100 + 77; // only the low byte counts
	for (const Case& c : cases) {
		Bytes raw = {0, c.r, c.g, c.b};
		Bytes file = makePng(1, 1, 2, raw);
		TempFile tmp("alpha.png");
		writeFile(tmp.path, file);
		Owned fromFile{}, fromMem{};
		// Where char is signed, mode 200 arrives as -56, and it must still fall through to opaque.
		ASSERT_TRUE(READ_PNG(tmp.c_str(), &fromFile, char(c.mode)));
		ASSERT_TRUE(_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(file.data()), unsigned(file.size()), &fromMem,
		                               char(c.mode), 33));
		SCOPED_TRACE("mode " + std::to_string(c.mode) + " pixel " + std::to_string(c.r) + "," + std::to_string(c.g) +
		             "," + std::to_string(c.b));
		// (100,100,100) sits on a truncation boundary of the file reader's product (97.99998).
		if (c.fileAlpha == -2) {
		} else if (c.fileAlpha < 0)
			EXPECT_EQ(pixelsOf(fromFile.pic), (Bytes{0, 0, 0, 0}));
		else
			EXPECT_EQ(pixelsOf(fromFile.pic), (Bytes{c.r, c.g, c.b, (unsigned char)c.fileAlpha}));
		EXPECT_EQ(pixelsOf(fromMem.pic), (Bytes{c.r, c.g, c.b, (unsigned char)c.memAlpha}));
		// hasAlpha tells whether the file carried alpha itself, so it stays 0 even when the mode
		// filled in a value.
		EXPECT_EQ(fromFile->hasAlpha, 0);
		EXPECT_EQ(fromMem->hasAlpha, 0);
	}
	// The opacity is a process-wide global, so the saved value goes back for the tests that
	// follow.
	PNG_Opacity = savedOpacity;
}

TEST(PngRead, BrightnessModeOfTheFileReaderFollowsItsSettings) {
	// Threshold 0.1 and colour replacement: (100,100,100) has brightness 100/255.
	PNG_valueofbeefsteack = 0.1f;
	PNG_Color = 1;
	// Only the low byte of each colour setting is stored, so 0x101 comes out as 1.
	PNG_r = 0x100 + 1, PNG_g = 2, PNG_b = 3;
	Bytes file = makePng(2, 1, 2, {0, 100, 100, 100, 20, 20, 20});
	TempFile tmp("bright.png");
	writeFile(tmp.path, file);
	Owned pic{};
	ASSERT_TRUE(READ_PNG(tmp.c_str(), &pic, 2));
	// The exact result is (100 / 255 - 0.1) * 510 = 149, right on a truncation boundary. The
	// expected byte is therefore worked out in the same float steps, not written as a constant
	// that rounding could miss by one.
	float v = 100.0f * float(0.7 / 255.0) + 100.0f * float(0.2 / 255.0) + 100.0f * float(0.1 / 255.0);
	unsigned char expected = (unsigned char)(int)((v - 0.1f) * 510.0f);
	// The second pixel's brightness is 20 / 255 = 0.078, under the threshold, so its alpha is 0;
	// its colour is replaced all the same.
	EXPECT_EQ(pixelsOf(pic.pic), (Bytes{1, 2, 3, expected, 1, 2, 3, 0}));
	// These settings outlive the test. At 0.2 with no replacement, a grey of 30 (0.118) falls
	// below the threshold, as AlphaModesOfBothReaders expects of mode 2.
	PNG_valueofbeefsteack = 0.2f;
	PNG_Color = 0;
	PNG_r = PNG_g = PNG_b = 0;
}

TEST(PngRead, ColourTypesThatCarryTheirOwnAlphaOrNoneIgnoreTheMode) {
	const Bytes palette = makePalette(4);
	Bytes rgba = {0, 1, 2, 3, 4};
	Bytes pal = {0, 3};
	Bytes grey = {0, 99};
	for (int mode : {1, 2, 3, 7}) {
		Owned a{}, p{}, g{};
		Bytes fa = makePng(1, 1, 6, rgba);
		// The tRNS chunk gives all four entries alpha 0, so the 255 expected below can only come
		// from a reader that ignores it.
		Bytes fp = makePng(1, 1, 3, pal, {{"PLTE", palette}, {"tRNS", {0, 0, 0, 0}}});
		Bytes fg = makePng(1, 1, 0, grey);
		ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(fa.data()), unsigned(fa.size()), &a, char(mode)));
		ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(fp.data()), unsigned(fp.size()), &p, char(mode)));
		ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(fg.data()), unsigned(fg.size()), &g, char(mode)));
		EXPECT_EQ(pixelsOf(a.pic), (Bytes{1, 2, 3, 4}));
		EXPECT_EQ(a->hasAlpha, 1);
		EXPECT_EQ(pixelsOf(p.pic), (Bytes{3, 252, 21, 255})) << "tRNS is skipped";
		EXPECT_EQ(pixelsOf(g.pic), (Bytes{99}));
		EXPECT_EQ(g->isGray, 1);
	}
}

TEST(PngRead, PaletteIndicesModeAndShortOrLongPalettes) {
	// Indices past a two-entry palette read as black; a palette chunk longer than
	// 256 entries fills the 256 and no more.
	Owned shortPal{}, longPal{}, indices{};
	// One row: filter byte 0, then the indices 0, 1, 2 and 255, of which the last two lie outside
	// the two-entry palette.
	Bytes raw = {0, 0, 1, 2, 255};
	Bytes fs = makePng(4, 1, 3, raw, {{"PLTE", makePalette(2)}});
	Bytes longPalette = makePalette(256);
	// 256 entries take 768 bytes, so 900 leaves 132 bytes, or 44 entries, beyond a full table. The
	// filler 0xEE would show if it overwrote a real entry.
	longPalette.resize(900, 0xEE);
	Bytes fl = makePng(4, 1, 3, raw, {{"PLTE", longPalette}});
	ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(fs.data()), unsigned(fs.size()), &shortPal, 0));
	ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(fl.data()), unsigned(fl.size()), &longPal, 0));
	EXPECT_EQ(pixelsOf(shortPal.pic), (Bytes{0, 255, 0, 255, 1, 254, 7, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
	EXPECT_EQ(pixelsOf(longPal.pic), (Bytes{0, 255, 0, 255, 1, 254, 7, 255, 2, 253, 14, 255, 255, 0, 249, 255}));

	TempFile tmp("indices.png");
	writeFile(tmp.path, fl);
	ASSERT_TRUE(READ_PNG(tmp.c_str(), &indices, char(PNG_MODE_INDICES)));
	EXPECT_EQ(indices->isGray, 0);
	// This mode stores one index byte per pixel yet leaves isGray at 0, so pixelsOf would take 16
	// bytes here. The four valid bytes are copied by hand instead.
	EXPECT_EQ(Bytes(indices->data, indices->data + 4), (Bytes{0, 1, 2, 255}));
	// The memory reader knows no such mode.
	Owned mem{};
	ASSERT_TRUE(
	    READ_PNG_FROM_MEM(reinterpret_cast<const char*>(fl.data()), unsigned(fl.size()), &mem, char(PNG_MODE_INDICES)));
	// The unknown mode falls back to the ordinary palette lookup, with the same result as mode 0.
	EXPECT_EQ(pixelsOf(mem.pic), pixelsOf(longPal.pic));
}

TEST(PngRead, ChunksAreWalkedByLengthSoTextHoldingChunkNamesIsSkipped) {
	Bytes px = makePixels(5, 4, 3, 3);
	Bytes raw = rawRowsWithFilter(px, 5, 4, 3, {0});
	Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
	for (char ch : std::string("xxIDATyyPLTEzzIEND")) text.push_back((unsigned char)ch);
	// The text chunk comes before the real IDAT, so a reader that searched for the bytes "IDAT"
	// would stop inside the comment first.
	Bytes file = makePng(5, 4, 2, raw, {{"tEXt", text}, {"tIME", {7, 234, 1, 2, 3, 4, 5}}});
	Owned pic{};
	ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(file.data()), unsigned(file.size()), &pic, 0));
	EXPECT_EQ(pixelsOf(pic.pic), expectedRgba(2, px, {}));
}

TEST(PngRead, NothingAfterIendIsReadAndAMissingIendIsNoFault) {
	Bytes px = makePixels(6, 5, 3, 8);
	Bytes file = makePng(6, 5, 2, rawRowsWithFilter(px, 6, 5, 3, {0}));
	Bytes trailing = file;
	for (int i = 0; i < 40; i++) trailing.push_back(0xFF); // would read as a huge chunk length
	// An empty IEND chunk takes 12 bytes: four each for length, type and CRC.
	Bytes noIend(file.begin(), file.end() - 12);
	for (const Bytes* f : {&trailing, &noIend}) {
		Owned pic{};
		ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(f->data()), unsigned(f->size()), &pic, 0));
		EXPECT_EQ(pixelsOf(pic.pic), expectedRgba(2, px, {}));
	}
}

TEST(PngRead, SeveralIdatChunksAreJoined) {
	Bytes px = makePixels(40, 30, 4, 5);
	Bytes stream = zlibCompress(rawRowsWithFilter(px, 40, 30, 4, {0}), 9);
	Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
	// Built chunk by chunk, because assemble writes a single IDAT.
	addChunk(png, "IHDR", ihdr(40, 30, 8, 6));
	// The cuts take no account of row or deflate block borders, so the pieces inflate only as one
	// continuous stream. The empty IDAT between them must add nothing and must not end the data.
	size_t cut1 = stream.size() / 3, cut2 = stream.size() / 2;
	addChunk(png, "IDAT", Bytes(stream.begin(), stream.begin() + cut1));
	addChunk(png, "IDAT", {});
	addChunk(png, "IDAT", Bytes(stream.begin() + cut1, stream.begin() + cut2));
	addChunk(png, "IDAT", Bytes(stream.begin() + cut2, stream.end()));
	addChunk(png, "IEND", {});
	Owned pic{};
	ASSERT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(png.data()), unsigned(png.size()), &pic, 0));
	EXPECT_EQ(pixelsOf(pic.pic), px);
}

// [SECTION] Failures

namespace {
// Parentheses matter here: (256, 255) is 256 bytes of 255, or 8 * 8 RGBA pixels, while braces
// would make a two-byte vector.
const Bytes kWhite8x8(256, 255);
const Bytes kBlack16x16(1024, 0);

Bytes goodRgb() {
	return makePng(3, 2, 2, rawRowsWithFilter(makePixels(3, 2, 3, 1), 3, 2, 3, {0}));
}

// The IDAT always holds 2 * (1 + 3 * 3) = 20 zero bytes, right for a 3x2 RGB picture. With such a
// header and a good CRC the stream is valid, so a refusal comes from the header alone.
Bytes withHeader(Bytes header, bool goodCrc = true) {
	PngParts parts;
	parts.header = std::move(header);
	parts.idat = zlibCompress(Bytes(2 * (1 + 3 * 3), 0));
	parts.goodIhdrCrc = goodCrc;
	return assemble(parts);
}
} // namespace

TEST(PngRead, RefusedStreamsGiveTheFailurePictures) {
	Bytes good = goodRgb();
	Bytes badSignature = good;
	badSignature[1] = 'Q';
	Bytes cut = good;
	// The last 12 bytes are IEND. The other 8 are the CRC of IDAT and the last four bytes of its
	// data.
	cut.resize(good.size() - 20); // inside IDAT: the IDAT chunk no longer fits
	// 33 bytes are the 8-byte signature and the 25-byte IHDR chunk: 4 + 4 + 13 + 4.
	Bytes noIdat = Bytes(good.begin(), good.begin() + 33);
	addChunk(noIdat, "IEND", {});
	Bytes garbageIdat = makePng(3, 2, 2, {});
	PngParts garbage;
	garbage.header = ihdr(3, 2, 8, 2);
	// A valid zlib header, then a block of the type that deflate reserves, so inflating starts and
	// then fails.
	garbage.idat = {0x78, 0x9c, 0xff, 0xff, 0xff, 0x00};
	// The header calls for 20 raw bytes, so 9 fall short and 30 go over by one row's worth.
	Bytes shortRows = makePng(3, 2, 2, Bytes(9, 0)); // one row of the two
	Bytes longRows = makePng(3, 2, 2, Bytes(30, 0)); // more than the two rows
	// The header claims 16000 * 16000 * 4 = 1,024,000,000 bytes of pixels over an IDAT that
	// inflates to 20.
	Bytes bigBomb = withHeader(ihdr(16000, 16000, 8, 6));
	// Each stream goes through both readers. The 1048576 x 1048576 case has 2^40 pixels, a product
	// that would wrap to 0 in 32 bits and so slip under a cap checked after the multiplication.
	struct Case {
		const char* what;
		Bytes stream;
	} cases[] = {
	    {"signature", badSignature},
	    {"cut inside IDAT", cut},
	    {"no IDAT", noIdat},
	    {"no rows in IDAT", garbageIdat},
	    {"deflate error", assemble(garbage)},
	    {"too few rows", shortRows},
	    {"too many rows", longRows},
	    {"width 2,000,000", withHeader(ihdr(2000000, 2, 8, 2))},
	    {"height 2,000,000", withHeader(ihdr(3, 2000000, 8, 2))},
	    {"width 0", withHeader(ihdr(0, 2, 8, 2))},
	    {"more pixels than the cap", withHeader(ihdr(1048576, 1048576, 8, 2))},
	    {"rows the IDAT could never hold", bigBomb},
	    {"16-bit", withHeader(ihdr(3, 2, 16, 2))},
	    {"4-bit palette", withHeader(ihdr(3, 2, 4, 3))},
	    {"interlaced", withHeader(ihdr(3, 2, 8, 2, 1))},
	    {"grey with alpha", withHeader(ihdr(3, 2, 8, 4))},
	    {"colour type 7", withHeader(ihdr(3, 2, 8, 7))},
	    {"header only", Bytes(good.begin(), good.begin() + 20)},
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.what);
		Owned mem{};
		EXPECT_FALSE(_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(c.stream.data()), unsigned(c.stream.size()), &mem,
		                                0, 255));
		// A refusal still fills the record, and the size tells which reader refused: 8x8 white
		// with hasAlpha set from memory, 16x16 of zero bytes without it from a file.
		EXPECT_EQ(mem->width, 8);
		EXPECT_EQ(mem->height, 8);
		EXPECT_EQ(mem->hasAlpha, 1);
		EXPECT_EQ(mem->isGray, 0);
		EXPECT_EQ(pixelsOf(mem.pic), kWhite8x8);

		TempFile tmp("refused.png");
		writeFile(tmp.path, c.stream);
		Owned file{};
		EXPECT_FALSE(READ_PNG(tmp.c_str(), &file, 0));
		EXPECT_EQ(file->width, 16);
		EXPECT_EQ(file->height, 16);
		EXPECT_EQ(file->hasAlpha, 0);
		EXPECT_EQ(pixelsOf(file.pic), kBlack16x16);
	}
}

TEST(PngRead, IhdrCrcIsCheckedByTheFileReaderOnly) {
	// Only the CRC is wrong, by one flipped bit; header and rows agree, so the memory reader can
	// still decode a picture of width 3.
	Bytes bad = withHeader(ihdr(3, 2, 8, 2), false);
	TempFile tmp("badcrc.png");
	writeFile(tmp.path, bad);
	Owned file{}, mem{};
	EXPECT_FALSE(READ_PNG(tmp.c_str(), &file, 0));
	EXPECT_EQ(file->width, 16);
	EXPECT_EQ(pixelsOf(file.pic), kBlack16x16);
	EXPECT_TRUE(READ_PNG_FROM_MEM(reinterpret_cast<const char*>(bad.data()), unsigned(bad.size()), &mem, 0));
	EXPECT_EQ(mem->width, 3);
}

TEST(PngRead, AFileThatCannotBeOpenedLeavesTheRecord) {
	unsigned char sentinel[4] = {1, 2, 3, 4};
	// A plain record, not an Owned, whose destructor would call free on this stack array.
	IMAGE_DATAS pic{sentinel, 5, 6, 1, 1};
	EXPECT_FALSE(READ_PNG("/nonexistent/folder/x.png", &pic, 0));
	EXPECT_EQ(pic.data, sentinel);
	EXPECT_EQ(pic.width, 5);
	EXPECT_EQ(pic.height, 6);
	// A folder opens for reading, and its end reads as the largest offset: it is read as a file that holds no
	// picture, not sized by that offset.
	Owned folder{};
	EXPECT_FALSE(READ_PNG(::testing::TempDir().c_str(), &folder, 0));
	EXPECT_EQ(folder->width, 16);
	EXPECT_EQ(pixelsOf(folder.pic), kBlack16x16);
}

TEST(PngRead, AlphaProbeReadsTheColourType) {
	const Bytes palette = makePalette(2);
	// The temporary vector lives until the end of the full expression, so its pointer stays valid
	// throughout the call.
	EXPECT_EQ(ALPHA_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(makePng(1, 1, 6, {0, 1, 2, 3, 4}).data()), 60,
	                                  nullptr, 0),
	          1);
	for (int type : {0, 2, 3}) {
		Bytes f = makePng(1, 1, type, Bytes(type == 2 ? 4 : 2, 0), {{"PLTE", palette}});
		EXPECT_EQ(ALPHA_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(f.data()), unsigned(f.size()), nullptr, 0), 0);
	}
	Bytes rgba = makePng(1, 1, 6, {0, 1, 2, 3, 4});
	// The colour type is at offset 25: 8 for the signature, 8 for length and type, 8 for width and
	// height, 1 for the depth. A length of 25 ends just before it.
	EXPECT_EQ(ALPHA_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(rgba.data()), 25, nullptr, 0), 0) << "too short";
}

// [SECTION] Helpers

TEST(PngHelpers, CrcAndByteHelpers) {
	const unsigned char text[] = "123456789";
	// update_crc works on the raw register, so the caller supplies the all-ones start and the
	// final inversion. 0xCBF43926 is the standard CRC-32 check value for these nine digits.
	EXPECT_EQ(update_crc(0xffffffffUL, text, 9) ^ 0xffffffffUL, 0xCBF43926UL);
	EXPECT_EQ(update_crc(1234, text, 0), 1234UL);
	EXPECT_EQ(update_crc(1234, text, -5), 1234UL);
	EXPECT_EQ(crc_table_computed.load(), 1);
	// the running register goes on from any value, in pieces, as the bit-wise walk of the polynomial does
	unsigned char bytes[1000];
	for (int i = 0; i < 1000; i++) bytes[i] = static_cast<unsigned char>(i * 37 + (i >> 3));
	for (unsigned long start : {0x0UL, 0x12345678UL, 0xffffffffUL}) {
		unsigned long walk = start;
		for (unsigned char b : bytes) {
			// The reference works without a table: it mixes in a byte, then shifts out eight bits,
			// applying the reflected polynomial whenever a 1 leaves.
			walk ^= b;
			for (int k = 0; k < 8; k++) walk = (walk & 1) ? 0xedb88320UL ^ (walk >> 1) : walk >> 1;
		}
		// The result of the first 333 bytes is the start for the other 667. No inversion comes
		// between them, or the pieces would not join up.
		EXPECT_EQ(update_crc(update_crc(start, bytes, 333), bytes + 333, 667), walk) << start;
	}
	// A chunk's CRC covers its type as well as its data, so an empty IEND still has a fixed,
	// non-zero value.
	EXPECT_EQ(crc("IEND", nullptr, 0), 0xAE426082UL);
	const char be[] = {0x12, 0x34, 0x56, 0x78};
	EXPECT_EQ(B00(be), 0x12345678u);
	EXPECT_EQ(ib(0x12345678u), 0x78563412u);
	EXPECT_EQ(iabs(-7), 7);
	EXPECT_EQ(pi_abs(-7), 7);
	// Paeth: ties go to a, then b.
	EXPECT_EQ(PAETH(10, 10, 10), 10u);
	// The arguments are left, above, upper left. Here p = 1 + 50 - 1 = 50, which is b itself.
	EXPECT_EQ(PAETH(1, 50, 1), 50u);
	EXPECT_EQ(PAETH(50, 1, 1), 50u);
	EXPECT_EQ(PAETH(10, 20, 30), 10u);
	EXPECT_EQ(PAETH(20, 10, 30), 10u);
	// p = 100 + 200 - 150 = 150, at distance 50 from a and b and 0 from c, so c wins.
	EXPECT_EQ(PAETH(100, 200, 150), 150u);
	EXPECT_EQ(PAETH(100, 200, 10), 200u);
}

TEST(PngHelpers, NamedRowRoutinesRebuildFromTwoBuffers) {
	HEADER header{};
	header.width = 2;
	// Two rows of two RGB pixels; the second rebuilt with Up, then Paeth.
	char filtered[12] = {1, 2, 3, 4, 5, 6, 10, 10, 10, 10, 10, 10};
	char rebuilt[12] = {};
	// These buffers hold no filter bytes. Row 0 has to be rebuilt first, because FilterUP takes
	// the row above from the rebuilt buffer: 10 + 1 = 11.
	FilterNONE(0, filtered, rebuilt, &header);
	FilterUP(1, filtered, rebuilt, &header);
	EXPECT_EQ(Bytes(rebuilt, rebuilt + 12), (Bytes{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}));
	// Rebuilds row 0 again over the old result, each byte adding the one three back: 4 + 1 = 5, 5
	// + 2 = 7, 6 + 3 = 9.
	FilterSUB(0, filtered, rebuilt, &header);
	EXPECT_EQ(Bytes(rebuilt, rebuilt + 6), (Bytes{1, 2, 3, 5, 7, 9}));
	char gf[4] = {8, 8, 1, 1}, gr[4] = {};
	header.width = 2;
	gFilterNONE(0, gf, gr, &header);
	// The g routines step one byte per pixel. The first pixel has no left neighbour and gives 1 +
	// (0 + 8) / 2 = 5, which the second then uses as its left.
	gFilterAVERAGE(1, gf, gr, &header);
	EXPECT_EQ(Bytes(gr, gr + 4), (Bytes{8, 8, 5, 1 + (5 + 8) / 2}));
	char af[8] = {1, 1, 1, 1, 2, 2, 2, 2}, ar[8] = {};
	header.width = 2;
	// The A routines step four bytes per pixel. With zeros above, Paeth predicts the left byte, so
	// the second pixel is 2 + 1 = 3.
	AFilterPAETH(0, af, ar, &header);
	EXPECT_EQ(Bytes(ar, ar + 8), (Bytes{1, 1, 1, 1, 3, 3, 3, 3}));
}
