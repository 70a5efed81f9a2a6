// PNG writers: the file image's layout, the filters, the capacity of the caller's
// buffer, and what libpng and pngcheck make of the files.
#include "storage/Png.h"
#include "LibpngOracle.h"

#include <gtest/gtest.h>

using namespace picture_test;

namespace {

// The returned picture points into px and copies nothing, so px must outlive it and must not be
// resized while it is in use. The sizes are not checked against px, which lets a test pass a width
// of 0 on purpose.
IMAGE_DATAS pictureOf(Bytes& px, int w, int h, int hasAlpha, int isGray) {
	return IMAGE_DATAS{px.data(), w, h, hasAlpha, isGray};
}

// The raw rows of a written file image, inflated by zlib from its one IDAT chunk.
Bytes rawRowsOf(const Bytes& file, size_t expected) {
	// The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so the
	// IDAT length sits at 33, its type at 37 and its data at 41. This holds only while IDAT
	// follows IHDR directly, and the file must not be empty.
	uint32_t n = getBe32(file.data() + 33);
	return zlibInflate(file.data() + 41, n, expected);
}

// Runs one memory writer on a buffer sized by PNG_CompressedBound and trims the result to the
// length it reports. An empty result means the writer refused, so callers check for that before
// they read fixed offsets. bpp must match the writer: 4 for RGBA, 3 for RGB, 1 for grey.
Bytes writeToMemory(bool (*writer)(IMAGE_DATAS*, int, char*, int, int*), IMAGE_DATAS* pic, int filter, int bpp) {
	long long capacity = PNG_CompressedBound(pic->width, pic->height, bpp);
	Bytes out(size_t(capacity > 0 ? capacity : 1));
	// A writer that returned true without setting the length would leave -1, and the resize below
	// would then throw instead of passing on a plausible file.
	int length = -1;
	if (!writer(pic, filter, reinterpret_cast<char*>(out.data()), int(out.size()), &length)) return {};
	out.resize(size_t(length));
	return out;
}

} // namespace

TEST(PngWrite, FileImageLayout) {
	Bytes px = makePixels(256, 256, 4, 3);
	IMAGE_DATAS pic = pictureOf(px, 256, 256, 0, 0);
	Bytes file = writeToMemory(COMPRESS_PNG, &pic, 1, 3);
	ASSERT_GT(file.size(), 57u);
	uint32_t n = getBe32(file.data() + 33);
	// 57 bytes surround the compressed data: 8 of signature, 25 of IHDR, 12 around the IDAT data
	// and 12 of IEND.
	EXPECT_EQ(file.size(), n + 57);
	EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
	// Width and height are big-endian, and 256 gives 0, 0, 1, 0, which would expose swapped bytes.
	// Then come depth 8, colour type 2 (RGB) and zeros for compression, filter method and
	// interlace.
	const Bytes ihdrBytes = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1, 0, 0, 0, 1, 0, 8, 2, 0, 0, 0};
	EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 29), ihdrBytes);
	// A chunk's CRC covers its type and data but not its length, hence the skip of 4 and the count
	// of 4 + 13 = 17.
	EXPECT_EQ(getBe32(file.data() + 29), uint32_t(crc32(0, ihdrBytes.data() + 4, 17)));
	EXPECT_EQ(Bytes(file.begin() + 37, file.begin() + 41), (Bytes{'I', 'D', 'A', 'T'}));
	EXPECT_EQ(file[41], 0x78);
	// zlib writes this same byte for levels 2 to 5, so it cannot prove level 2 alone. The
	// comparison of the whole stream at the end of the test does that.
	EXPECT_EQ(file[42], 0x5E) << "compress2 at level 2";
	EXPECT_EQ(getBe32(file.data() + 41 + n), uint32_t(crc32(0, file.data() + 37, n + 4)));
	EXPECT_EQ(Bytes(file.end() - 12, file.end()), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
	// The stream is the one compress2 makes at level 2 from the Sub-filtered rows.
	Bytes raw;
	for (int y = 0; y < 256; y++) {
		raw.push_back(1);
		for (int x = 0; x < 256; x++)
			for (int c = 0; c < 3; c++) {
				// The source has 4 bytes per pixel even though 3 are written, so the left
				// neighbour's channel is 4 bytes back. The first pixel of a row has no left
				// neighbour and is predicted from 0.
				int v = px[(size_t(y) * 256 + x) * 4 + c], a = x > 0 ? px[(size_t(y) * 256 + x - 1) * 4 + c] : 0;
				raw.push_back((unsigned char)(v - a));
			}
	}
	EXPECT_EQ(Bytes(file.begin() + 41, file.begin() + 41 + n), zlibCompress(raw, 2));
}

TEST(PngWrite, EveryRowCarriesTheRequestedFilterAndItsBytes) {
	// 3 x 2 pictures with known bytes: filters 0 to 3 against the differences made here.
	Bytes px = {250, 7, 9, 1, 10, 8, 100, 2, 30, 40, 50, 3, 60, 70, 80, 4, 90, 100, 110, 5, 120, 130, 140, 6};
	IMAGE_DATAS pic = pictureOf(px, 3, 2, 0, 0);
	// Samples left of or above the picture count as 0, as the PNG filters require. The first row
	// and first column therefore need no special case below.
	auto at = [&](int x, int y, int c) -> int { return (x < 0 || y < 0) ? 0 : px[(size_t(y) * 3 + x) * 4 + c]; };
	for (int filter = 0; filter <= 3; filter++) {
		for (int layout = 0; layout < 2; layout++) {
			int bpp = layout == 0 ? 4 : 3;
			if (layout == 0 && filter == 3) continue; // the RGBA writer offers None, Sub and Up
			Bytes file = layout == 0 ? writeToMemory(COMPRESS_PNG_ALPHA, &pic, filter, 4)
			                         : writeToMemory(COMPRESS_PNG, &pic, filter, 3);
			ASSERT_FALSE(file.empty());
			EXPECT_EQ(file[25], layout == 0 ? 6 : 2);
			// Two rows of one filter byte and three pixels: 26 bytes for RGBA, 20 for RGB.
			Bytes raw = rawRowsOf(file, 2 * (1 + 3 * bpp));
			ASSERT_EQ(raw.size(), size_t(2 * (1 + 3 * bpp)));
			Bytes expected;
			for (int y = 0; y < 2; y++) {
				expected.push_back((unsigned char)filter);
				for (int x = 0; x < 3; x++)
					for (int c = 0; c < bpp; c++) {
						int v = at(x, y, c), a = at(x - 1, y, c), b = at(x, y - 1, c);
						// Average adds in int, so the sum does not wrap at 256, and the halving
						// rounds down. For red at (1, 1), v is 90, a is 60 and b is 10, so the
						// prediction is 35 and 55 is stored.
						int pred = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : 0;
						expected.push_back((unsigned char)(v - pred));
					}
			}
			EXPECT_EQ(raw, expected) << "filter " << filter << " bpp " << bpp;
		}
	}
	// The Sub example: 10 - 250 is stored as 16.
	Bytes sub = rawRowsOf(writeToMemory(COMPRESS_PNG, &pic, 1, 3), 20);
	// Index 4 is the red of the second pixel, after the filter byte and the first pixel's three
	// bytes. The difference is -240, which wraps to 16 in a byte.
	EXPECT_EQ(sub[4], 16);
}

TEST(PngWrite, FlagsChooseTheLayoutOfTheFileWriters) {
	Bytes px = makePixels(5, 4, 4, 9);
	// The flags and the filter are the input; quick picks QUICKSAVE_PNG over SAVE_PNG. colourType
	// and rowFilter are what the file must hold: type 6 is RGBA, type 2 is RGB.
	struct Case {
		const char* what;
		int hasAlpha, isGray, filter;
		bool quick;
		int colourType, rowFilter;
	} cases[] = {
	    {"SAVE_PNG RGB", 0, 0, 2, false, 2, 2},
	    {"SAVE_PNG alpha forces filter 0", 1, 0, 2, false, 6, 0},
	    {"SAVE_PNG alpha before grey", 1, 1, 3, false, 6, 0},
	    {"QUICKSAVE_PNG ignores the flags", 1, 0, 3, true, 2, 3},
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.what);
		IMAGE_DATAS pic = pictureOf(px, 5, 4, c.hasAlpha, c.isGray);
		TempFile tmp("flags.png");
		ASSERT_TRUE(c.quick ? QUICKSAVE_PNG(tmp.c_str(), &pic, c.filter) : SAVE_PNG(tmp.c_str(), &pic, c.filter));
		Bytes file = readFile(tmp.path);
		ASSERT_GT(file.size(), 57u);
		EXPECT_EQ(file[25], c.colourType);
		int bpp = c.colourType == 6 ? 4 : 3;
		Bytes raw = rawRowsOf(file, 4 * (1 + 5 * bpp));
		ASSERT_EQ(raw.size(), size_t(4 * (1 + 5 * bpp)));
		// The first byte of each row names its filter. Rows are 21 bytes apart for RGBA and 16 for
		// RGB.
		for (int y = 0; y < 4; y++) EXPECT_EQ(raw[size_t(y) * (1 + 5 * bpp)], c.rowFilter);
		Bytes decoded;
		int w = 0, h = 0;
		ASSERT_TRUE(libpngDecode(file, false, &decoded, &w, &h));
		Bytes expected = px;
		// An RGB file drops the source's alpha, and the decoder's four-byte pixels then carry 255
		// there.
		if (c.colourType == 2)
			for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
		EXPECT_EQ(decoded, expected);
	}
	// A grey picture through SAVE_PNG, and the grey writer's filter always 0.
	Bytes grey = makePixels(6, 3, 1, 2);
	IMAGE_DATAS g = pictureOf(grey, 6, 3, 0, 1);
	TempFile tmp("grey.png");
	ASSERT_TRUE(SAVE_PNG(tmp.c_str(), &g, 3));
	Bytes file = readFile(tmp.path);
	EXPECT_EQ(file[25], 0);
	Bytes mem = writeToMemory(COMPRESS_PNG_GRAYSCALE, &g, 2, 1);
	// The file was asked for with filter 3 and the memory image with filter 2. Equal bytes show
	// that the grey writer ignores the argument.
	EXPECT_EQ(mem, file);
	Bytes raw = rawRowsOf(mem, 3 * 7);
	ASSERT_EQ(raw.size(), 21u);
	for (int y = 0; y < 3; y++) EXPECT_EQ(raw[size_t(y) * 7], 0);
	Bytes decoded;
	int w = 0, h = 0;
	ASSERT_TRUE(libpngDecode(file, true, &decoded, &w, &h));
	EXPECT_EQ(decoded, grey);
}

TEST(PngWrite, WrittenFilesPassPngcheckAndDecodeInLibpngAndOurReader) {
	const int sizes[][2] = {{1, 1}, {2, 2}, {7, 3}, {1023, 77}};
	for (auto& size : sizes) {
		int w = size[0], h = size[1];
		Bytes px = makePixels(w, h, 4, unsigned(w + h));
		Bytes grey = makePixels(w, h, 1, unsigned(w * h));
		for (int layout = 0; layout < 3; layout++)
			for (int filter = 0; filter <= 3; filter++) {
				// The RGBA writer refuses filter 3, and the grey writer gives the same file for
				// each filter, so one run is enough for it.
				if ((layout == 0 && filter == 3) || (layout == 2 && filter > 0)) continue;
				SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " layout " + std::to_string(layout) +
				             " filter " + std::to_string(filter));
				IMAGE_DATAS pic = layout == 2 ? pictureOf(grey, w, h, 0, 1) : pictureOf(px, w, h, layout == 0, 0);
				Bytes file = layout == 0   ? writeToMemory(COMPRESS_PNG_ALPHA, &pic, filter, 4)
				             : layout == 1 ? writeToMemory(COMPRESS_PNG, &pic, filter, 3)
				                           : writeToMemory(COMPRESS_PNG_GRAYSCALE, &pic, filter, 1);
				ASSERT_FALSE(file.empty());
				TempFile tmp("check.png");
				writeFile(tmp.path, file);
				EXPECT_TRUE(runOk("pngcheck -q " + tmp.path + " >/dev/null"));
				Bytes decoded;
				int dw = 0, dh = 0;
				ASSERT_TRUE(libpngDecode(file, layout == 2, &decoded, &dw, &dh));
				Bytes expected = layout == 2 ? grey : px;
				if (layout == 1)
					for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
				EXPECT_EQ(decoded, expected);
				Owned back{};
				ASSERT_TRUE(READ_PNG(tmp.c_str(), &back, 0));
				EXPECT_EQ(pixelsOf(back.pic), expected);
				// Only the RGBA layout may come back with the alpha flag; RGB pictures return four
				// bytes per pixel with hasAlpha 0.
				EXPECT_EQ(back->hasAlpha, layout == 0 ? 1 : 0);
			}
	}
}

TEST(PngWrite, MemoryWritersKeepToTheCapacityTheyAreGiven) {
	// 8 x width x height bytes, what the engine's callers pass, is too little for 2 x 2.
	Bytes px = makePixels(2, 2, 4, 1);
	IMAGE_DATAS pic = pictureOf(px, 2, 2, 1, 0);
	// The 57 bytes around the compressed data already exceed these 32, so the writer must fail
	// however well the pixels compress.
	std::vector<char> small(32, 'Z');
	char* heapSmall = static_cast<char*>(malloc(small.size())); // exact size, so ASan sees any overrun
	memset(heapSmall, 'Z', small.size());
	// Starts at a value that is neither 0 nor a likely length, so the check below proves that a
	// failed call resets it.
	int length = 123;
	EXPECT_FALSE(COMPRESS_PNG_ALPHA(&pic, 0, heapSmall, 32, &length));
	EXPECT_EQ(length, 0);
	EXPECT_EQ(std::vector<char>(heapSmall, heapSmall + 32), small) << "nothing is written on failure";
	free(heapSmall);
	long long bound = PNG_CompressedBound(2, 2, 4);
	char* heapBig = static_cast<char*>(malloc(size_t(bound)));
	EXPECT_TRUE(COMPRESS_PNG_ALPHA(&pic, 0, heapBig, int(bound), &length));
	EXPECT_GT(length, 57);
	EXPECT_LE(length, bound);
	Bytes file(heapBig, heapBig + length);
	free(heapBig);
	Bytes decoded;
	int w = 0, h = 0;
	ASSERT_TRUE(libpngDecode(file, false, &decoded, &w, &h));
	EXPECT_EQ(decoded, px);
	// The exact length is enough, one byte less is not.
	Bytes exact(static_cast<size_t>(length), 0);
	int again = 0;
	// The limit is the real file length. A writer that compared the capacity with
	// PNG_CompressedBound would refuse this call whenever the bound is larger.
	EXPECT_TRUE(COMPRESS_PNG_ALPHA(&pic, 0, reinterpret_cast<char*>(exact.data()), length, &again));
	EXPECT_FALSE(COMPRESS_PNG_ALPHA(&pic, 0, reinterpret_cast<char*>(exact.data()), length - 1, &again));
}

TEST(PngWrite, RefusesWhatItCannotWrite) {
	Bytes px = makePixels(3, 3, 4, 1);
	IMAGE_DATAS pic = pictureOf(px, 3, 3, 0, 0);
	IMAGE_DATAS empty{nullptr, 3, 3, 0, 0};
	IMAGE_DATAS zero = pictureOf(px, 0, 3, 0, 0);
	Bytes out(4096);
	char* o = reinterpret_cast<char*>(out.data());
	int length = 0;
	// The picture is valid and 4096 bytes are ample for 3 x 3, so the filter number is the only
	// reason left to refuse. RGBA stops at 2, RGB at 3.
	EXPECT_FALSE(COMPRESS_PNG_ALPHA(&pic, 3, o, 4096, &length));
	EXPECT_FALSE(COMPRESS_PNG_ALPHA(&pic, -1, o, 4096, &length));
	EXPECT_FALSE(COMPRESS_PNG(&pic, 4, o, 4096, &length));
	EXPECT_FALSE(COMPRESS_PNG(&empty, 0, o, 4096, &length));
	EXPECT_FALSE(COMPRESS_PNG(&zero, 0, o, 4096, &length));
	TempFile tmp("refused.png");
	EXPECT_FALSE(QUICKSAVE_PNG(tmp.c_str(), &pic, 4));
	EXPECT_FALSE(SAVE_PNG(tmp.c_str(), &pic, 5));
	EXPECT_TRUE(readFile(tmp.path).empty()) << "no file for a refused picture";
	// Picture and filter are both valid here, so the false can only come from the path: opening a
	// file does not create its missing folders.
	EXPECT_FALSE(SAVE_PNG("/nonexistent/folder/x.png", &pic, 0));
}
