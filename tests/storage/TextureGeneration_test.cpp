// The texture-generation script: the blur, the patterns, the gradients and the
// composition, checked against references written from the rules, and the loader.
#include "storage/TextureGeneration.h"
#include "LibpngOracle.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace picture_test;

namespace {

// Holds the four layers a script works on, zeroed at the start. Scripts count layers from 1, so
// IMAGE 2 writes l[1].
struct Planes {
	int W, H;
	Bytes l[4];
	Planes(int w, int h) : W(w), H(h) {
		for (auto& p : l) p.assign(size_t(w) * h, 0);
	}
	// readScript takes a writable char*, so the text is passed by value and the caller's string
	// stays as it was. It receives no layer size, so the script's FORMAT must match W and H.
	void run(CTextureGeneration& t, std::string text) {
		t.readScript(text.data(), reinterpret_cast<char*>(l[0].data()), reinterpret_cast<char*>(l[1].data()),
		             reinterpret_cast<char*>(l[2].data()), reinterpret_cast<char*>(l[3].data()));
	}
};

// The blank before the bracket matters: it makes the size a second word. The loader test shows
// that FORMAT(20,10) sets no picture.
std::string format(int w, int h) {
	return "FORMAT (" + std::to_string(w) + "," + std::to_string(h) + ")\n";
}

// Reference for the BOIS pattern. The first sine runs four periods across the width, the second
// one period down the height and the third follows u + v. The steps stay in float and the last one
// truncates, because the tests compare exact bytes.
float woodValue(int x, int y, int W, int H) {
	float u = float(x) / float(W), v = float(y) / float(H);
	float s = std::sin(u * 25.132742f) * std::sin(v * 6.2831855f) * std::sin((u + v) * 6.2831855f);
	return float(int(std::fabs(s) * 255.0f));
}

} // namespace

TEST(TextureSmooth, ConstantImpulseAndWrapAround) {
	Bytes constant(7 * 5, 93);
	CTextureGeneration::smooth(constant.data(), 7, 5);
	EXPECT_EQ(constant, Bytes(7 * 5, 93));

	Bytes plane(6 * 5, 0);
	plane[2 * 6 + 3] = 255;
	CTextureGeneration::smooth(plane.data(), 6, 5);
	// The weights are 3 for the centre, 2 for the four sides and 1 for the four diagonals, 15 in
	// all: 255 gives 51, 34 and 17.
	EXPECT_EQ(plane[2 * 6 + 3], 51);
	for (int d : {-6, 6, -1, 1}) EXPECT_EQ(plane[2 * 6 + 3 + d], 34);
	for (int d : {-7, -5, 5, 7}) EXPECT_EQ(plane[2 * 6 + 3 + d], 17);
	int nonZero = 0;
	for (unsigned char v : plane) nonZero += v != 0;
	// Just the 3 x 3 block may change. A blur that read values it had already written in the same
	// plane would spread the impulse further.
	EXPECT_EQ(nonZero, 9);

	// An impulse in a corner reaches the opposite corners.
	Bytes corner(4 * 3, 0);
	corner[0] = 150;
	CTextureGeneration::smooth(corner.data(), 4, 3);
	EXPECT_EQ(corner[0], 30);
	EXPECT_EQ(corner[3], 20);         // (3, 0): left neighbour across the edge
	EXPECT_EQ(corner[2 * 4], 20);     // (0, 2)
	EXPECT_EQ(corner[2 * 4 + 3], 10); // (3, 2): diagonal across both edges
}

TEST(TextureScript, PatternsIntoLayers) {
	CTextureGeneration t;
	Planes p(40, 30);
	p.run(t, format(40, 30) + "IMAGE 2 BOIS\nEND\n");
	ASSERT_NE(t.result, nullptr);
	EXPECT_EQ(t.width, 40);
	EXPECT_EQ(t.height, 30);
	// Both edges are 0 because a sine factor is taken at 0 there.
	for (int x = 0; x < 40; x++) EXPECT_EQ(p.l[1][size_t(x)], 0) << "first row";
	for (int y = 0; y < 30; y++) EXPECT_EQ(p.l[1][size_t(y) * 40], 0) << "first column";
	for (int y = 0; y < 30; y += 7)
		for (int x = 0; x < 40; x += 3) EXPECT_EQ(p.l[1][size_t(y) * 40 + x], woodValue(x, y, 40, 30)) << x << "," << y;

	// MUL and ADD of two layers.
	for (size_t i = 0; i < p.l[0].size(); i++) {
		p.l[2][i] = (unsigned char)(i * 7);
		p.l[3][i] = (unsigned char)(i * 3 + 100);
	}
	// The run overwrites both layers, so their earlier content is kept as the operands for the
	// check.
	Bytes a = p.l[2], b = p.l[3];
	p.run(t, format(40, 30) + "IMAGE 3 IMAGE 4 MUL\nIMAGE 4 IMAGE 3 ADD\n");
	for (size_t i = 0; i < a.size(); i++) {
		// The lines run in order, so ADD sees the product that MUL has just stored in layer 3. For
		// i = 50 the inputs are 94 and 250: MUL gives 23500 / 255 = 92, and ADD gives 342, held at
		// 255.
		unsigned char mul = (unsigned char)(a[i] * b[i] / 255);
		ASSERT_EQ(p.l[2][i], mul);
		ASSERT_EQ(p.l[3][i], std::min(255, b[i] + mul));
	}
}

TEST(TextureScript, RandomPatternsDrawInTheirOrder) {
	const int W = 23, H = 17;
	CTextureGeneration t;
	Planes p(W, H);
	// Both sides draw from the one rand() sequence, so the reference must make the same calls in
	// the same order. An extra or a swapped draw in one pattern would shift all the later ones.
	srand(1234);
	p.run(t, format(W, H) + "IMAGE 1 RANDOM 200\nIMAGE 2 RAIN 90 30\nIMAGE 3 RAINX 50 12\n");
	srand(1234);
	Bytes noise(size_t(W) * H), streaks(size_t(W) * H, 0), across(size_t(W) * H, 0);
	for (int x = 0; x < W; x++)
		for (int y = 0; y < H; y++) noise[size_t(y) * W + x] = (unsigned char)(rand() % 200);
	for (int i = 0; i < 30; i++) {
		int x = rand() % W, y = rand() % H, v = rand() % 90;
		// A streak is 40 steps long and wraps. With 17 rows it fills its whole column, and a later
		// streak in that column replaces it.
		for (int s = 0; s < 40; s++) streaks[size_t((y + s) % H) * W + x] = (unsigned char)v;
	}
	for (int i = 0; i < 12; i++) {
		int x = rand() % W, y = rand() % H, v = rand() % 50;
		for (int s = 0; s < 40; s++) across[size_t(y) * W + (x + s) % W] = (unsigned char)v;
	}
	EXPECT_EQ(p.l[0], noise);
	EXPECT_EQ(p.l[1], streaks);
	EXPECT_EQ(p.l[2], across);
}

TEST(TextureScript, LinesThatDoNothing) {
	CTextureGeneration t;
	Planes p(8, 8);
	// A fill of 9 shows both a pattern that was drawn and a layer that was cleared, which zeros
	// could hide.
	for (auto& plane : p.l) plane.assign(64, 9);
	const std::string lines[] = {
	    "IMAGE 1  RANDOM 5", // two blanks: word 2 is empty
	    "IMAGE 1 RANDOM 0",  // no divisor
	    "IMAGE 2 RANDOM -3",
	    "IMAGE 3 RAIN 0 10",
	    "IMAGE 5 BOIS", // no layer 5
	    "IMAGE 0 BOIS",
	    "IMAGE 1 IMAGE 9 ADD",
	    "image 1 BOIS", // keywords are upper case
	    "IMAGE 1 BOISX",
	    "GRADIANT 9 DEGRADE (1,2,3) (4,5,6)",
	    "RESULT - 0 - 7 - 1", // no layer 7
	    "RESULT - 0 - 1 - 0", // no gradient 0
	    "FORMAT (0,8)",       // refused sizes keep the picture
	    "FORMAT (8,-1)",
	    "FORMAT (100000,100000)",
	    "MASK - 6",
	    "   ",
	    "",
	};
	// A valid FORMAT comes first, so each line below is ignored for its own fault and not for want
	// of a picture.
	std::string text = format(8, 8);
	for (auto& l : lines) text += l + "\n";
	srand(1);
	p.run(t, text);
	for (auto& plane : p.l) EXPECT_EQ(plane, Bytes(64, 9));
	EXPECT_EQ(t.width, 8);
	// Composed pixels have alpha 255, so 8 x 8 x 4 zero bytes prove that no RESULT line ran and
	// that the refused FORMAT lines left the buffer in place.
	EXPECT_EQ(Bytes(t.result, t.result + 256), Bytes(256, 0));
	// Before any FORMAT, the layer and result lines have nothing to work on.
	CTextureGeneration none;
	Planes q(4, 4);
	q.run(none, "IMAGE 1 BOIS\nRESULT - 0 - 1 - 1\nGRADIANT 1 RANDOMIZE\nEND\n");
	// A size comes only from FORMAT. Without it there is no result buffer and the pattern line
	// must leave its layer alone.
	EXPECT_EQ(none.result, nullptr);
	EXPECT_EQ(q.l[0], Bytes(16, 0));
}

TEST(TextureScript, RampAndCompositionWithoutEffects) {
	const int W = 16, H = 8;
	CTextureGeneration t;
	Planes p(W, H);
	for (int i = 0; i < W * H; i++) {
		p.l[0][size_t(i)] = (unsigned char)(i % 3); // the mask: values 0, 1, 2
		p.l[1][size_t(i)] = (unsigned char)(i * 2); // gradient positions
	}
	// Sets pixel 5 to the last gradient entry, which the even values of the loop cannot reach.
	p.l[1][5] = 255;
	p.l[1][6] = 0;
	// RESULT names a mask value, the layer that gives the gradient position and the gradient, in
	// that order. The first one here paints pixels whose mask is 1 with gradient 1 at the position
	// read from layer 2.
	p.run(t, format(W, H) + "GRADIANT 1 DEGRADE (0,0,0) (255,255,255)\n"
	                        "GRADIANT 2 DEGRADE (255,0,0) (0,0,255)\n"
	                        "MASK - 1\n"
	                        "RESULT - 1 - 2 - 1\n"
	                        "RESULT - 2 - 2 - 2\n"
	                        "END\n"
	                        "RESULT - 0 - 2 - 2\n");
	ASSERT_NE(t.result, nullptr);
	const float inv = 1.0f / 255.0f;
	for (int i = 0; i < W * H; i++) {
		const unsigned char* px = t.result + 4 * i;
		int k = p.l[1][size_t(i)];
		// Positions are divided by 256, not 255, so the ramp never quite reaches its second
		// colour. Position 128 on the black-to-white ramp gives 127.5, cut to 127.
		float tt = float(k) / 256.0f;
		int mask = i % 3;
		Bytes expected;
		if (mask == 1) {
			int grey = int((0.0f * (1 - tt) + 255.0f * inv * tt) * 255.0f);
			expected = {(unsigned char)grey, (unsigned char)grey, (unsigned char)grey, 255};
		} else if (mask == 2) {
			expected = {(unsigned char)int((255.0f * inv * (1 - tt) + 0.0f * tt) * 255.0f), 0,
			            (unsigned char)int((0.0f * (1 - tt) + 255.0f * inv * tt) * 255.0f), 255};
		} else {
			expected = {0, 0, 0, 255}; // the line after END never ran
		}
		EXPECT_EQ(Bytes(px, px + 4), expected) << "pixel " << i;
	}
	// Position 255 on the red-to-blue ramp leaves 1/256 of the red, about 0.996, which truncates
	// to 0.
	EXPECT_EQ(t.result[4 * 5], 0) << "pixel 5 has mask 2";
	// Entry 255 of the black-to-white ramp is 255/256 grey, composed as 254; entry 0 black.
	Planes q(2, 1);
	q.l[0] = {0, 0};
	q.l[1] = {255, 0};
	CTextureGeneration u;
	q.run(u, format(2, 1) + "GRADIANT 3 DEGRADE (0,0,0) (255,255,255)\nRESULT - 0 - 2 - 3\n");
	EXPECT_EQ(Bytes(u.result, u.result + 8), (Bytes{254, 254, 254, 255, 0, 0, 0, 255}));
}

TEST(TextureScript, ShadowDarkensBelowTheRegionAndBevelSoftensIt) {
	const int W = 32, H = 40;
	CTextureGeneration t;
	Planes p(W, H);
	for (int y = 0; y < 6; y++)
		for (int x = 8; x < 20; x++) p.l[0][size_t(y) * W + x] = 1; // the region, at the top
	// The region has mask 1, so this paints the rest of the picture, mask 0. Layer 2 is all zero,
	// so entry 0 of the gradient is used.
	std::string paintWhite = "GRADIANT 1 DEGRADE (255,255,255) (255,255,255)\nRESULT - 0 - 2 - 1\n";
	// White must be painted first, since the shadow dims pixels that are already in the result.
	p.run(t, format(W, H) + paintWhite + "GRADIANT 2 DEGRADE (0,0,255) (0,0,255)\nRESULT - 1 - 2 - 2 - SHADOW\n");
	// Gradient entry 0 of a flat 255 ramp, and white dimmed by a shadow value of 128.
	const int full = int((255.0f * (1.0f / 255.0f)) * 255.0f);
	const int half = int(float(full) * (128.0f * (1.0f / 255.0f)));
	auto red = [&](int x, int y) { return t.result[4 * (size_t(y) * W + x)]; };
	for (int y = 0; y < 9; y++)
		for (int x = 0; x < W; x++) {
			if (p.l[0][size_t(y) * W + x] != 1) {
				EXPECT_EQ(red(x, y), full) << "not darkened at " << x << "," << y;
			}
		}
	// Moved down 10 rows, the region would cover rows 10 to 15 and columns 8 to 19. The loop stays
	// inside that block, and the rows around its edges are left unchecked.
	for (int y = 11; y < 15; y++)
		for (int x = 10; x < 18; x++) EXPECT_EQ(red(x, y), half) << x << "," << y;
	for (int y = 17; y < H; y++) EXPECT_EQ(red(14, y), full) << "more than 10 rows below";
	EXPECT_EQ(Bytes(t.result + 4 * 10, t.result + 4 * 10 + 4), (Bytes{0, 0, (unsigned char)full, 255}))
	    << "the region itself";

	// BEVEL softens the region's edge: the white pixels beside it take some of its black.
	CTextureGeneration b;
	Planes q(W, H);
	q.l[0] = p.l[0];
	// The single dash after the gradient holds the place where SHADOW would stand; BEVEL is read
	// one word later.
	q.run(b, format(W, H) + paintWhite + "GRADIANT 2 DEGRADE (0,0,0) (0,0,0)\nRESULT - 1 - 2 - 2 - - BEVEL\n");
	// All three samples lie in row 2. The region starts at column 8, so 14 is inside, 7 touches
	// its edge and 4 is clear of it.
	unsigned char inside = b.result[4 * (2 * W + 14)], edge = b.result[4 * (2 * W + 7)],
	              outside = b.result[4 * (2 * W + 4)];
	EXPECT_EQ(inside, 0);
	EXPECT_GT(edge, 0);
	EXPECT_LT(edge, full);
	EXPECT_EQ(outside, full);
}

TEST(TextureScript, RandomizeShufflesTheGradient) {
	CTextureGeneration t;
	Planes p(256, 1);
	// Layer 2 holds each position once, so pixel i shows gradient entry i and the row displays the
	// whole gradient.
	for (int i = 0; i < 256; i++) p.l[1][size_t(i)] = (unsigned char)i;
	srand(99);
	p.run(t, format(256, 1) + "GRADIANT 4 DEGRADE (0,0,0) (255,255,255)\nGRADIANT 4 RANDOMIZE\nRESULT - 0 - 2 - 4\n");
	// The same shuffle done here on the entry numbers.
	srand(99);
	int entries[256];
	for (int i = 0; i < 256; i++) entries[i] = i;
	for (int k = 0; k < 256; k++)
		for (int l = 0; l < 256; l++)
			if (rand() % 100 >= 51) std::swap(entries[k], entries[l]);
	for (int i = 0; i < 256; i++) {
		int grey = int((float(entries[i]) / 256.0f) * 255.0f);
		EXPECT_EQ(t.result[4 * i], grey) << i;
	}
}

TEST(TextureScript, LoadScriptReadsTheScriptAndItsMask) {
	TempFile folder("tg");
	// The temporary path serves as a folder here, so nothing may exist under that name yet.
	ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
	std::string dir = folder.path;
	Bytes mask(20 * 10, 0);
	for (int x = 5; x < 9; x++) mask[size_t(3) * 20 + x] = 7;
	writeFile(dir + "/mask.png", libpngEncode(20, 10, 0, mask, PNG_FILTER_NONE));
	std::string longWord(5000, 'W');
	// The first line names the mask. The rest tries the loader's reading: tabs, carriage returns,
	// very long words, trailing blanks and an END with blanks between its letters.
	std::string script = "BEGIN mask.png\tignored rest\r\n"
	                     "FORMAT\t(20,10)\r\n"
	                     "GRADIANT 1 DEGRADE (10,20,30) (10,20,30)\n" +
	                     longWord + " " + longWord + "\n" + "RESULT - 7 - 1 - 1" + std::string(700, ' ') + "\n" +
	                     " E N D \n"
	                     "RESULT - 0 - 1 - 1\n";
	writeFile(dir + "/script.txt", Bytes(script.begin(), script.end()));
	CTextureGeneration t;
	char* text = t.loadScript((dir + "/script.txt").c_str());
	ASSERT_NE(text, nullptr);
	// The mask name is taken relative to the script's folder, not the current one.
	EXPECT_EQ(std::string(t.getMaskName()), dir + "/mask.png");
	EXPECT_EQ(t.getMask()->isGray, 1);
	EXPECT_EQ(t.getMask()->width, 20);
	// BEGIN and the mask name are gone, tabs and carriage returns are dropped and blanks are kept.
	// The text stops after the END line, so the last RESULT is absent.
	std::string expectedText = "ignored rest\nFORMAT(20,10)\nGRADIANT 1 DEGRADE (10,20,30) (10,20,30)\n" + longWord +
	                           " " + longWord + "\nRESULT - 7 - 1 - 1" + std::string(700, ' ') + "\n E N D \n";
	EXPECT_EQ(std::string(text), expectedText);
	// The returned text belongs to the caller and is released with free.
	free(text);
	remove((dir + "/script.txt").c_str());
	remove((dir + "/mask.png").c_str());
	rmdir(dir.c_str());
	// FORMAT(20,10) without its blank is one word: no picture. A tab-free FORMAT line:
	EXPECT_EQ(t.result, nullptr);

	ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
	writeFile(dir + "/mask.png", libpngEncode(20, 10, 0, mask, PNG_FILTER_NONE));
	script = "BEGIN mask.png\nFORMAT (20,10)\nGRADIANT 1 DEGRADE (10,20,30) (10,20,30)\nRESULT - 7 - 1 - 1\nEND\n";
	writeFile(dir + "/script.txt", Bytes(script.begin(), script.end()));
	CTextureGeneration u;
	text = u.loadScript((dir + "/script.txt").c_str());
	ASSERT_NE(text, nullptr);
	free(text);
	ASSERT_NE(u.result, nullptr);
	for (int i = 0; i < 200; i++) {
		Bytes px(u.result + 4 * i, u.result + 4 * i + 4);
		// The loaded mask serves as layer 1, so the pixels with value 7 are painted. Both ends of
		// the gradient are the same colour, so the position does not matter.
		EXPECT_EQ(px, mask[size_t(i)] == 7 ? (Bytes{10, 20, 30, 255}) : (Bytes{0, 0, 0, 255})) << i;
	}

	// END as the first word: an empty script, and no picture.
	script = "END mask.png\nFORMAT (20,10)\nEND\n";
	writeFile(dir + "/script.txt", Bytes(script.begin(), script.end()));
	CTextureGeneration e;
	text = e.loadScript((dir + "/script.txt").c_str());
	ASSERT_NE(text, nullptr);
	// An empty script still returns an allocated string, so null stays reserved for failure and
	// the text must be freed.
	EXPECT_STREQ(text, "");
	free(text);
	EXPECT_EQ(e.result, nullptr);

	// A mask of another size is not taken for layer 1.
	writeFile(dir + "/mask.png", libpngEncode(5, 5, 0, Bytes(25, 7), PNG_FILTER_NONE));
	script = "BEGIN mask.png\nFORMAT (20,10)\nGRADIANT 1 DEGRADE (10,20,30) (10,20,30)\nRESULT - 7 - 1 - 1\nEND\n";
	writeFile(dir + "/script.txt", Bytes(script.begin(), script.end()));
	CTextureGeneration s;
	text = s.loadScript((dir + "/script.txt").c_str());
	free(text);
	ASSERT_NE(s.result, nullptr);
	// The small mask is 7 throughout, so using any of it from the start of layer 1 would paint
	// this first pixel 10, 20, 30.
	EXPECT_EQ(Bytes(s.result, s.result + 4), (Bytes{0, 0, 0, 255}));
	remove((dir + "/script.txt").c_str());
	remove((dir + "/mask.png").c_str());
	rmdir(dir.c_str());

	EXPECT_EQ(s.loadScript("/nonexistent/folder/script.txt"), nullptr);
}

TEST(TextureScript, AScriptInTheCurrentFolderFindsItsMaskThere) {
	// The process number keeps test runs that share the folder from using the same file.
	std::string name = "tg_script_" + std::to_string(getpid()) + ".txt";
	std::string script = "BEGIN tg_mask.png\nEND\n";
	writeFile(name, Bytes(script.begin(), script.end()));
	CTextureGeneration t;
	char* text = t.loadScript(name.c_str());
	// The test writes no tg_mask.png, and the script must still load: a mask that cannot be read
	// does not fail the call.
	ASSERT_NE(text, nullptr);
	free(text);
	EXPECT_STREQ(t.getMaskName(), "tg_mask.png");
	remove(name.c_str());
}
