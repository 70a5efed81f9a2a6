// TGA reading against pictures written by PIL, the refusal codes, the writer and
// the two converters.
#include "storage/Tga.h"
#include "PictureTestUtil.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace picture_test;

namespace {

// Builds TGA files byte by byte, decodes them and compares the result with pixel bytes worked out
// by hand, then does the reverse for the writer and checks the two picture converters. Most
// reading tests join a header from tgaHeader to raw pixels or packets with cat and pass the bytes
// to readMem, so the disk is needed only for PIL's pictures, path errors and saved files. Decoded
// colour pictures are compared as red, green, blue, alpha with the top row first, whatever order
// the file stores. The byte-order switch is state shared by the whole process, so the test that
// changes it has to end in native order.
Bytes tgaHeader(int idLength, int mapType, int type, int mapFirst, int mapLength, int mapEntry, int xo, int yo, int w,
                int h, int depth, int descriptor) {
	// Header words are stored low byte first: 300 becomes 0x2C, 0x01. Higher bits are dropped, so
	// 0x8000 goes in as 0x00, 0x80, which reads back as a negative 16-bit number.
	auto le = [](Bytes& b, int v) {
		b.push_back((unsigned char)v);
		b.push_back((unsigned char)(v >> 8));
	};
	Bytes b = {(unsigned char)idLength, (unsigned char)mapType, (unsigned char)type};
	le(b, mapFirst);
	le(b, mapLength);
	b.push_back((unsigned char)mapEntry);
	le(b, xo);
	le(b, yo);
	le(b, w);
	le(b, h);
	b.push_back((unsigned char)depth);
	b.push_back((unsigned char)descriptor);
	return b;
}

// The first argument is taken by value, so a shared block such as a palette stays unchanged and
// calls can be nested.
Bytes cat(Bytes a, const Bytes& b) {
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

int readMem(const Bytes& file, IMAGE_DATAS* out) {
	return READ_TGA_FROM_MEM(file.data(), file.size(), out);
}

} // namespace

TEST(TgaRead, PicturesWrittenByPilInBothRowOrders) {
	TempFile folder("tga_fixtures");
	std::string dir = folder.path;
	// Nothing below makes sense without the pictures, so a failing script ends the test here.
	ASSERT_TRUE(runOk("/usr/bin/python3 " ENGINE_FIXTURES "/make_tga.py " + dir));
	std::ifstream manifest(dir + "/manifest.txt");
	std::string line;
	int cases = 0;
	while (std::getline(manifest, line)) {
		std::istringstream words(line);
		std::string name, kind;
		int w = 0, h = 0;
		words >> name >> w >> h >> kind;
		SCOPED_TRACE(name);
		Bytes expected = readFile(dir + "/" + name + ".expect");
		Owned pic{};
		int result = READ_TGA((dir + "/" + name + ".tga").c_str(), &pic, 0);
		// The bytes are kept before the file is removed, because the same picture is decoded again
		// from memory further down.
		Bytes file = readFile(dir + "/" + name + ".tga");
		// Removal comes before the checks: a failed ASSERT leaves the test and the refused case
		// skips ahead, and either would otherwise leave this picture's files behind.
		remove((dir + "/" + name + ".tga").c_str());
		remove((dir + "/" + name + ".expect").c_str());
		// Counted before the refused pictures are skipped, so they are part of the total checked
		// at the end.
		cases++;
		if (kind == "rgba" && name.find("top") != std::string::npos) {
			// PIL marks 8 attribute bits: descriptor 0x28, which the loader does not read.
			EXPECT_EQ(result, TGA_UNSUPPORTED);
			EXPECT_EQ(pic->data, nullptr);
			EXPECT_EQ(pic->width, 0);
			continue;
		}
		ASSERT_EQ(result, TGA_LOADED);
		EXPECT_EQ(pic->width, w);
		EXPECT_EQ(pic->height, h);
		EXPECT_EQ(pic->isGray, kind == "grey" ? 1 : 0);
		EXPECT_EQ(pic->hasAlpha, kind == "rgba" ? 1 : 0);
		EXPECT_EQ(pixelsOf(pic.pic), expected);
		Owned fromMem{};
		EXPECT_EQ(readMem(file, &fromMem), TGA_LOADED);
		EXPECT_EQ(pixelsOf(fromMem.pic), expected);
	}
	remove((dir + "/manifest.txt").c_str());
	// The folder can only be removed once it is empty, hence after the manifest and the pictures.
	remove(dir.c_str());
	// With an empty or shortened manifest the loop would pass without checking much; the fixed
	// count catches that.
	EXPECT_EQ(cases, 14);
}

TEST(TgaRead, BothRowOrdersOfATwoByTwoPicture) {
	// Bottom row first: blue-green-red triplets of the rows (bottom) 1 2, (top) 3 4.
	Bytes bottom = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
	Bytes top = {3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2};
	Owned a{}, b{};
	ASSERT_EQ(readMem(cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 24, 0), bottom), &a), TGA_LOADED);
	// Bit 0x20 of the descriptor says that the top row is stored first. Together with the
	// reordered bytes it describes the same picture as the file before.
	ASSERT_EQ(readMem(cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 24, 0x20), top), &b), TGA_LOADED);
	// The top row, 3 4, comes first, and 255 fills the alpha that a 24-bit file does not hold.
	Bytes expected = {3, 3, 3, 255, 4, 4, 4, 255, 1, 1, 1, 255, 2, 2, 2, 255};
	EXPECT_EQ(pixelsOf(a.pic), expected);
	EXPECT_EQ(pixelsOf(b.pic), expected);
	EXPECT_EQ(a->hasAlpha, 0);
	// Blue, green, red become red, green, blue.
	Owned c{};
	ASSERT_EQ(readMem(cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 1, 1, 32, 0), {10, 20, 30, 40}), &c), TGA_LOADED);
	EXPECT_EQ(pixelsOf(c.pic), (Bytes{30, 20, 10, 40}));
	EXPECT_EQ(c->hasAlpha, 1);
}

// The high bit of a packet's first byte chooses between repeating one pixel and copying several;
// the low seven bits plus one give the count. So 0x80 repeats once, 0xFF repeats 128 times and
// 0x7F copies 128 pixels.
TEST(TgaRead, RunLengthPackets) {
	struct Case {
		const char* what;
		Bytes packets;
		int pixels;
		Bytes firstAndLast; // the stored blue of the first and the last pixel
	} cases[] = {
	    {"0x80 repeats once", {0x80, 9, 0, 0}, 1, {9, 9}},
	    {"0x00 copies one", {0x00, 7, 0, 0}, 1, {7, 7}},
	    {"0xFF repeats 128 times", {0xFF, 5, 0, 0}, 128, {5, 5}},
	    {"0x7F copies 128", {}, 128, {0, 127}},
	};
	Bytes copy128 = {0x7F};
	// Each pixel's blue is its own index, so the last one must read 127; a reader that repeated
	// the first pixel would give 0.
	for (int i = 0; i < 128; i++) copy128.insert(copy128.end(), {(unsigned char)i, 0, 0});
	// The index is tied to the table's order: the 0x7F case has to stay fourth.
	cases[3].packets = copy128;
	for (auto& c : cases) {
		SCOPED_TRACE(c.what);
		Owned pic{};
		Bytes file = cat(tgaHeader(0, 0, 10, 0, 0, 0, 0, 0, c.pixels, 1, 24, 0), c.packets);
		ASSERT_EQ(readMem(file, &pic), TGA_LOADED);
		EXPECT_EQ(pic->width, c.pixels);
		// Blue is stored first in the file but third in the decoded pixel, hence the offset 2.
		EXPECT_EQ(pic->data[2], c.firstAndLast[0]);
		EXPECT_EQ(pic->data[4 * (c.pixels - 1) + 2], c.firstAndLast[1]);
	}
	// A run may cross rows; a last packet longer than the picture stops at its end.
	Owned over{};
	// The picture has 6 pixels. The first packet gives one and 0x87 asks for 8, of which 5 fit:
	// two finish the bottom row and three fill the top one.
	ASSERT_EQ(readMem(cat(tgaHeader(0, 0, 10, 0, 0, 0, 0, 0, 3, 2, 24, 0), {0x80, 1, 2, 3, 0x87, 4, 5, 6}), &over),
	          TGA_LOADED);
	EXPECT_EQ(pixelsOf(over.pic),
	          (Bytes{6, 5, 4, 255, 6, 5, 4, 255, 6, 5, 4, 255, 3, 2, 1, 255, 6, 5, 4, 255, 6, 5, 4, 255}));
}

TEST(TgaRead, RefusalCodes) {
	// A full colour map: 256 entries of 3 bytes.
	Bytes palette(768, 0);
	// Exactly the 12 bytes that 2 x 2 pixels of 24 bits need, so a plain true-colour case built on
	// it is refused for its header and not for missing data.
	Bytes rgb2x2(12, 9);
	struct Case {
		const char* what;
		Bytes file;
		// In this table 64 marks a kind of file the loader does not read, and 8 contents that are
		// inconsistent or too short. An x origin of 2 leaves nothing of a width of 2. An
		// identification length of 4 takes 4 of the 12 bytes that follow, leaving 8 for the
		// pixels. The huge picture would need 32767 x 32767 x 4 bytes, about 4.29 billion, from 5
		// bytes of data.
		int code;
	} cases[] = {
	    {"colour-map type 2", cat(tgaHeader(0, 2, 2, 0, 0, 0, 0, 0, 2, 2, 24, 0), rgb2x2), 64},
	    {"image type 12", cat(tgaHeader(0, 0, 12, 0, 0, 0, 0, 0, 2, 2, 24, 0), rgb2x2), 64},
	    {"image type 11 (RLE grey)", cat(tgaHeader(0, 0, 11, 0, 0, 0, 0, 0, 2, 2, 8, 0), rgb2x2), 64},
	    {"image type 0", cat(tgaHeader(0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 24, 0), rgb2x2), 64},
	    {"16-bit colour map", cat(tgaHeader(0, 1, 1, 0, 256, 16, 0, 0, 2, 2, 8, 0), cat(palette, Bytes(4))), 64},
	    {"255-entry colour map", cat(tgaHeader(0, 1, 1, 0, 255, 24, 0, 0, 2, 2, 8, 0), cat(palette, Bytes(4))), 64},
	    {"colour map from 1", cat(tgaHeader(0, 1, 1, 1, 256, 24, 0, 0, 2, 2, 8, 0), cat(palette, Bytes(4))), 64},
	    {"descriptor 0x28", cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 24, 0x28), rgb2x2), 64},
	    {"8-bit true colour", cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 8, 0), rgb2x2), 64},
	    {"24-bit grey", cat(tgaHeader(0, 0, 3, 0, 0, 0, 0, 0, 2, 2, 24, 0), rgb2x2), 64},
	    {"16-bit colour-mapped", cat(tgaHeader(0, 1, 1, 0, 256, 24, 0, 0, 2, 2, 16, 0), cat(palette, Bytes(8))), 64},
	    {"width 0", cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 0, 2, 24, 0), rgb2x2), 8},
	    {"x origin eats the width", cat(tgaHeader(0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 24, 0), rgb2x2), 8},
	    {"negative height", cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 2, 0x8000, 24, 0), rgb2x2), 8},
	    {"short pixels", cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 24, 0), Bytes(11)), 8},
	    {"identification field not counted", cat(tgaHeader(4, 0, 2, 0, 0, 0, 0, 0, 2, 2, 24, 0), rgb2x2), 8},
	    {"type 1 without colour map", cat(tgaHeader(0, 0, 1, 0, 0, 0, 0, 0, 2, 2, 8, 0), cat(palette, Bytes(4))), 8},
	    {"type 2 with colour map", cat(tgaHeader(0, 1, 2, 0, 256, 24, 0, 0, 2, 2, 24, 0), cat(palette, rgb2x2)), 8},
	    {"type 10 with colour map", cat(tgaHeader(0, 1, 10, 0, 256, 24, 0, 0, 2, 2, 24, 0), palette), 8},
	    {"type 9 without colour map", cat(tgaHeader(0, 0, 9, 0, 0, 0, 0, 0, 2, 2, 8, 0), {0x83, 1}), 8},
	    {"type 1 short of its colour map", cat(tgaHeader(0, 1, 1, 0, 256, 24, 0, 0, 2, 2, 8, 0), Bytes(700)), 8},
	    {"type 9 short of its colour map", cat(tgaHeader(0, 1, 9, 0, 256, 24, 0, 0, 2, 2, 8, 0), Bytes(700)), 8},
	    {"run-length data ends early", cat(tgaHeader(0, 0, 10, 0, 0, 0, 0, 0, 4, 4, 24, 0), {0x83, 1, 2, 3}), 8},
	    {"run-length packet cut", cat(tgaHeader(0, 0, 10, 0, 0, 0, 0, 0, 4, 4, 24, 0), {0x03, 1, 2, 3, 4}), 8},
	    {"huge run-length picture", cat(tgaHeader(0, 0, 10, 0, 0, 0, 0, 0, 32767, 32767, 32, 0), {0xFF, 1, 2, 3, 4}),
	     8},
	    {"header cut", Bytes(17, 0), 8},
	    {"empty", {}, 8},
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.what);
		// The picture starts out non-empty, so the checks prove that a refusal clears it. Its
		// pointer leads to a local variable, so the reader must not free what it finds there.
		unsigned char sentinel = 0;
		IMAGE_DATAS pic{&sentinel, 3, 3, 0, 0};
		EXPECT_EQ(readMem(c.file, &pic), c.code);
		EXPECT_EQ(pic.data, nullptr);
		EXPECT_EQ(pic.width, 0);
		EXPECT_EQ(pic.height, 0);
		TGAImg loader;
		EXPECT_EQ(loader.LoadFromMemory(c.file.data(), c.file.size()), c.code);
		EXPECT_EQ(loader.GetImg(), nullptr);
		EXPECT_EQ(loader.GetPalette(), nullptr);
	}
	IMAGE_DATAS pic{};
	EXPECT_EQ(READ_TGA("/nonexistent/folder/x.tga", &pic, 0), TGA_NO_FILE);
	EXPECT_EQ(pic.data, nullptr);
	// a folder opens for reading, and its end reads as the largest offset
	EXPECT_EQ(READ_TGA(::testing::TempDir().c_str(), &pic, 0), TGA_BAD_FORMAT);
	EXPECT_EQ(pic.data, nullptr);
	TGAImg loader;
	// A loader that has been given no file reports that, and the same object can still load from
	// memory afterwards.
	EXPECT_EQ(loader.ReadHeader(), TGA_NO_FILE);
	// Sixteen-bit true colour loads, and is not converted.
	Bytes sixteen = cat(tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 2, 1, 16, 0), {1, 2, 3, 4});
	EXPECT_EQ(loader.LoadFromMemory(sixteen.data(), sixteen.size()), TGA_LOADED);
	EXPECT_EQ(Bytes(loader.GetImg(), loader.GetImg() + 4), (Bytes{1, 2, 3, 4}));
	EXPECT_EQ(readMem(sixteen, &pic), TGA_UNSUPPORTED);
}

TEST(TgaRead, ColourMappedAndGreyFiles) {
	Bytes map;
	// Entry i is blue i, green i / 2, red 7, so index 200 must decode to 7, 100, 200.
	for (int i = 0; i < 256; i++) map.insert(map.end(), {(unsigned char)i, (unsigned char)(i / 2), 7}); // B, G, R
	Owned pal{}, grey{};
	// The order in the file is header, identification field, colour map, indices. The three
	// letters have to be skipped, or every map entry would be read from the wrong place.
	ASSERT_EQ(
	    readMem(cat(cat(tgaHeader(3, 1, 1, 0, 256, 24, 0, 0, 2, 1, 8, 0x20), {'a', 'b', 'c'}), cat(map, {10, 200})),
	            &pal),
	    TGA_LOADED);
	EXPECT_EQ(pixelsOf(pal.pic), (Bytes{7, 5, 10, 255, 7, 100, 200, 255}));
	// Grey pictures keep one byte per pixel and no alpha; the bottom row 1 2 3 therefore comes out
	// last.
	ASSERT_EQ(readMem(cat(tgaHeader(0, 0, 3, 0, 0, 0, 0, 0, 3, 2, 8, 0), {1, 2, 3, 4, 5, 6}), &grey), TGA_LOADED);
	EXPECT_EQ(grey->isGray, 1);
	EXPECT_EQ(pixelsOf(grey.pic), (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST(TgaWrite, UncompressedTrueColourAndReadBack) {
	Bytes px = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
	for (int alpha : {0, 1}) {
		SCOPED_TRACE(alpha);
		IMAGE_DATAS pic{px.data(), 3, 1, alpha, 0};
		TempFile tmp("save.tga");
		ASSERT_TRUE(SAVE_TGA(tmp.c_str(), &pic));
		Bytes file = readFile(tmp.path);
		// The 18 header bytes, then three pixels of 4 or 3 bytes, with no padding and nothing
		// after them.
		ASSERT_EQ(file.size(), size_t(18 + (alpha ? 12 : 9)));
		EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), tgaHeader(0, 0, 2, 0, 0, 0, 0, 0, 3, 1, alpha ? 32 : 24, 0));
		Bytes expectedPixels = alpha ? Bytes{30, 20, 10, 40, 70, 60, 50, 80, 110, 100, 90, 120}
		                             : Bytes{30, 20, 10, 70, 60, 50, 110, 100, 90};
		EXPECT_EQ(Bytes(file.begin() + 18, file.end()), expectedPixels);
		Owned back{};
		ASSERT_EQ(READ_TGA(tmp.c_str(), &back, 0), TGA_LOADED);
		Bytes expected = px;
		// The 24-bit file drops the alphas 40, 80 and 120, and reading fills in 255.
		if (!alpha) expected[3] = expected[7] = expected[11] = 255;
		EXPECT_EQ(pixelsOf(back.pic), expected);
	}
	// Rows are written bottom first, and PIL reads the file back to the same picture.
	Bytes tall = makePixels(4, 3, 4, 2);
	IMAGE_DATAS pic{tall.data(), 4, 3, 1, 0};
	TempFile tmp("tall.tga");
	ASSERT_TRUE(SAVE_TGA(tmp.c_str(), &pic));
	TempFile dump("tall.rgba");
	// An independent reader is needed here: a mistake made alike in the writer and the loader
	// would cancel out when the file is read back.
	ASSERT_TRUE(runOk("/usr/bin/python3 -c \"import sys; from PIL import Image; "
	                  "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" " +
	                  tmp.path + " " + dump.path));
	EXPECT_EQ(readFile(dump.path), tall);
	IMAGE_DATAS grey{tall.data(), 4, 3, 0, 1};
	EXPECT_FALSE(SAVE_TGA(tmp.c_str(), &grey));
	Bytes wide(size_t(65537) * 4, 5);
	// The header's width has 16 bits, in which 65537 would be stored as 1.
	IMAGE_DATAS tooWide{wide.data(), 65537, 1, 0, 0};
	TempFile wideFile("wide.tga");
	EXPECT_FALSE(SAVE_TGA(wideFile.c_str(), &tooWide));
	EXPECT_TRUE(readFile(wideFile.path).empty());
	EXPECT_FALSE(SAVE_TGA("/nonexistent/folder/x.tga", &pic));
}

TEST(TgaWrite, ByteOrderSwitch) {
	Bytes px(4 * 300 * 2, 1);
	IMAGE_DATAS pic{px.data(), 300, 2, 0, 0};
	TempFile tmp("order.tga");
	TGA_SetNonNativeReadWrite();
	ASSERT_TRUE(SAVE_TGA(tmp.c_str(), &pic));
	Bytes file = readFile(tmp.path);
	// Bytes 12 to 15 are width and height, now high byte first: 300 is 0x012C.
	EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 16), (Bytes{0x01, 0x2C, 0x00, 0x02}));
	FILE* f = fopen(tmp.c_str(), "wb");
	TGA_StoreInt(0x01020304, f);
	TGA_StoreWord(0xFFFE, f);
	// The switch acts on each call and not on the open file, so this file holds both orders and
	// has to be read with the switch changed at the same places.
	TGA_SetNativeReadWrite();
	TGA_StoreInt(0x01020304, f);
	TGA_StoreWord(0x8001, f);
	fclose(f);
	EXPECT_EQ(readFile(tmp.path), (Bytes{1, 2, 3, 4, 0xFF, 0xFE, 4, 3, 2, 1, 0x01, 0x80}));
	f = fopen(tmp.c_str(), "rb");
	TGA_SetNonNativeReadWrite();
	EXPECT_EQ(TGA_GetInt(f), 0x01020304);
	// Words are signed: 0xFFFE is 65534 - 65536 = -2, and 0x8001 below is -32767.
	EXPECT_EQ(TGA_GetWord(f), -2);
	TGA_SetNativeReadWrite();
	EXPECT_EQ(TGA_GetInt(f), 0x01020304);
	EXPECT_EQ(TGA_GetWord(f), -32767);
	fclose(f);
	EXPECT_EQ(TGA_TYPE_READWRITE, 0);
}

TEST(PictureConverters, SquaredNearestNeighbour) {
	// 4 x 2, each pixel's bytes its index.
	Bytes px;
	for (int i = 0; i < 8; i++)
		px.insert(px.end(), {(unsigned char)i, (unsigned char)i, (unsigned char)i, (unsigned char)i});
	auto run = [&](int larger) {
		// The buffer comes from malloc because the converter may replace it, and the result is
		// released with free.
		IMAGE_DATAS pic{static_cast<unsigned char*>(malloc(px.size())), 4, 2, 1, 0};
		memcpy(pic.data, px.data(), px.size());
		CNV_SQUARED(&pic, larger);
		Bytes indices;
		for (int i = 0; i < pic.width * pic.height; i++) indices.push_back(pic.data[4 * i]);
		EXPECT_EQ(pic.width, pic.height);
		EXPECT_EQ(pic.hasAlpha, 1);
		free(pic.data);
		return indices;
	};
	// The side becomes the smaller dimension, 2, and each row keeps its columns 0 and 2.
	EXPECT_EQ(run(0), (Bytes{0, 2, 4, 6}));
	// The side becomes the larger dimension, 4, so each of the two rows appears twice.
	EXPECT_EQ(run(1), (Bytes{0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7}));
	// A square picture is left alone.
	IMAGE_DATAS square{px.data(), 2, 2, 0, 0};
	CNV_SQUARED(&square, 1);
	// The same pointer must remain: this memory belongs to a vector, which the converter could not
	// free.
	EXPECT_EQ(square.data, px.data());
}

TEST(PictureConverters, ComponentAndLuminance) {
	Bytes px = {255, 255, 255, 1, 100, 0, 0, 2, 0, 100, 0, 3, 0, 0, 100, 4, 10, 20, 30, 5, 200, 100, 50, 6};
	// One row per channel, 0 to 3 being red, green, blue and alpha. Row 4 is the weighted
	// luminance in whole numbers: 10, 20, 30 gives 1810 / 100 = 18.
	const Bytes expected[] = {
	    {255, 100, 0, 0, 10, 200},
	    {255, 0, 100, 0, 20, 100},
	    {255, 0, 0, 100, 30, 50},
	    {1, 2, 3, 4, 5, 6},
	    {255, 30, 59, 11, (30 * 10 + 59 * 20 + 11 * 30) / 100, (30 * 200 + 59 * 100 + 11 * 50) / 100}};
	for (int channel = 0; channel <= 4; channel++) {
		// Exactly the 24 source bytes: ASan would see a read outside them.
		IMAGE_DATAS pic{static_cast<unsigned char*>(malloc(24)), 3, 2, 1, 0};
		memcpy(pic.data, px.data(), 24);
		CNV_COMPONENT(&pic, channel);
		EXPECT_EQ(pic.isGray, 1);
		EXPECT_EQ(pic.hasAlpha, 0);
		// The result is packed to one byte per pixel, so six bytes hold the picture.
		EXPECT_EQ(Bytes(pic.data, pic.data + 6), expected[channel]) << "channel " << channel;
		free(pic.data);
	}
}
