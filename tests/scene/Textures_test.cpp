// The scene's picture slots and height-field kernels without GL: line profiles, filters, heights from colours,
// name keywords, slot operations, the PNG image of InitTexture (pngcheck, libpng) and the slot steps of a reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "LibpngOracle.h"
#include "SceneTestUtil.h"
#include "mesh/Object3D.h"
#include "scene/Textures.h"

namespace {

// Checks the scene's slot tables and height-field kernels on the CPU, with no renderer attached,
// against values worked by hand and against libpng and pngcheck. The line-profile and normal-map
// tests call free functions and need no scene; the slot tests get a new scene each from this
// fixture, which cleans it afterwards. Slopes runs one row of heights through linesmooth, and
// Named builds an object whose tag words StatusIT turns into slot status. Buffers that a kernel
// returns belong to the test, while those left in a slot go with the clean.
struct Slots : ::testing::Test {
	ScenePtr s{NewScene()};
	void SetUp() override { ASSERT_NE(s, nullptr); }
	// the slots' pictures go with the clean, as between two loads
	void TearDown() override {
		if (s) s->Clean();
	}
};

// slopes has one entry for each height. keys ends with a closing point whose x is the number of
// heights and whose v is the first height again, because the row wraps.
struct Profile {
	std::vector<int> heights;
	std::vector<float> slopes;
	std::vector<pix> keys; // empty: not checked
};

std::vector<float> Slopes(const std::vector<int>& heights, std::vector<pix>* keys) {
	const int n = static_cast<int>(heights.size());
	std::vector<unsigned char> line(heights.begin(), heights.end());
	// Filled with -1 so that an entry linesmooth never wrote cannot be taken for the closing point
	// at x = n.
	std::vector<pix> points(2 * n + 2, pix{-1, -1});
	// -99 is no possible result in the table, so a texel that linesmooth leaves unwritten shows up
	// as a failure.
	std::vector<float> slopes(n, -99.0f);
	linesmooth(points.data(), line.data(), n, slopes.data());
	if (keys) {
		keys->clear();
		// key points end with the closing point at position n
		for (const pix& p : points) {
			keys->push_back(p);
			if (p.x == n) break;
		}
	}
	return slopes;
}

TEST(LineProfile, TableOfProfiles) {
	const float u = 0.09803922f;
	// u is the slope for one unit of height. In the first row the step from 10 to 15 puts 5u on
	// texel 2, and the wrap from 15 back to 10 puts -5u on texel 5. In the second row the one-unit
	// step from 1 to 2 is spread over the run of three texels before it, u / 3 each.
	const Profile cases[] = {
	    {{10, 10, 10, 15, 15, 15}, {0, 0, 5 * u, 0, 0, -5 * u}, {{0, 10}, {2, 10}, {3, 15}, {5, 15}, {6, 10}}},
	    {{0, 0, 0, 1, 1, 1, 2, 2}, {0, 0, 0, u / 3, u / 3, u / 3, 0, -2 * u}, {{0, 0}, {3, 1}, {6, 2}, {7, 2}, {8, 0}}},
	    {{7, 7, 7, 7}, {0, 0, 0, 0}, {{0, 7}, {4, 7}}},
	    {{7, 7, 7, 9}, {0, 0, 2 * u, -2 * u}, {{0, 7}, {2, 7}, {3, 9}, {4, 7}}},
	    // the first pair is flat: the one-unit step does not spread over the texels before it
	    {{3, 3, 3, 4, 4, 4}, {0, 0, 0, -u / 3, -u / 3, -u / 3}, {{0, 3}, {3, 4}, {6, 3}}},
	    {{9}, {0}, {{0, 9}, {1, 9}}},
	};
	for (const Profile& c : cases) {
		std::vector<pix> keys;
		const std::vector<float> s = Slopes(c.heights, &keys);
		ASSERT_EQ(s.size(), c.slopes.size());
		for (size_t i = 0; i < s.size(); i++)
			EXPECT_NEAR(s[i], c.slopes[i], 1e-4f) << "texel " << i << " of profile " << c.heights[0];
		if (c.keys.empty()) continue;
		ASSERT_EQ(keys.size(), c.keys.size()) << "key points of profile starting " << c.heights[0];
		for (size_t i = 0; i < keys.size(); i++) {
			EXPECT_EQ(keys[i].x, c.keys[i].x) << "key " << i;
			EXPECT_EQ(keys[i].v, c.keys[i].v) << "key " << i;
		}
	}
	// the row gradient of the first profile: slope plus the next slope, wrapping
	const std::vector<float> s = Slopes({10, 10, 10, 15, 15, 15}, nullptr);
	const float gx[6] = {0, 5 * u, 5 * u, 0, -5 * u, -5 * u};
	// At x = 1 this adds 0 and 5u, and at x = 2 it adds 5u and 0, so one step shows on two texels.
	// At x = 5 the index wraps to s[0].
	for (int x = 0; x < 6; x++) EXPECT_NEAR(s[x] + s[(x + 1) % 6], gx[x], 1e-4f) << x;
}

TEST(NormalMaps, AlphaAndFlatFields) {
	// one row of heights: alpha is the height less 32, never below 0
	std::vector<char> row = {0, 32, 33, static_cast<char>(255)};
	unsigned char* n = getnormalmapfromheightfield(row.data(), 4, 1);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n[3], 0);
	EXPECT_EQ(n[7], 0);
	EXPECT_EQ(n[11], 1);
	// 255 - 32 = 223; height 33 gives 1, while 0 and 32 both give 0.
	EXPECT_EQ(n[15], 223);
	delete[] n;
	std::vector<unsigned char> flat(12 * 5, 90);
	unsigned char* a = getnormalmapfromheightfield(reinterpret_cast<char*>(flat.data()), 12, 5);
	unsigned char* b = FourQuadNormalMap(flat.data(), 12, 5, false);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	for (int i = 0; i < 60; i++) {
		EXPECT_EQ(a[4 * i], 128);
		EXPECT_EQ(a[4 * i + 1], 128);
		EXPECT_EQ(b[4 * i], 128);
		EXPECT_EQ(b[4 * i + 1], 128);
		// 90 - 32 = 58. Only the line-profile map's alpha is checked; red and green are checked
		// for both kernels.
		EXPECT_EQ(a[4 * i + 3], 58);
	}
	delete[] a;
	delete[] b;
	// A width of 0 gives null and not an empty array, so callers have to test the result.
	EXPECT_EQ(getnormalmapfromheightfield(reinterpret_cast<char*>(flat.data()), 0, 5), nullptr);
}

TEST_F(Slots, SmoothConvAndHeightsFromColours) {
	std::vector<char> field(6 * 5, 100);
	s->Smooth(field.data(), 6, 5);
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 6; x++) {
			const bool ex = x == 0 || x == 5, ey = y == 0 || y == 4;
			// Fits weights of 1 2 1 over 4 on each axis with nothing counted beyond the border: an
			// edge keeps 3/4 of 100, which is 75, and a corner keeps 9/16, which is 56.25 and
			// becomes 56.
			const int want = ex && ey ? 56 : (ex || ey ? 75 : 100);
			EXPECT_EQ(static_cast<unsigned char>(field[y * 6 + x]), want) << x << "," << y;
		}
	std::vector<int> ints(5 * 4, 1234567);
	s->Conv(ints.data(), 5, 4);
	// A constant field must come back unchanged on the border too, unlike with Smooth, which
	// darkens its edges.
	for (int v : ints) EXPECT_EQ(v, 1234567);
	std::vector<int> peak(3 * 3, 0);
	peak[4] = 70;
	s->Conv(peak.data(), 3, 3);
	EXPECT_EQ(peak[4], 30) << "3 x 70 / 7";
	EXPECT_EQ(peak[1], 10) << "the centre below counts once";
	// The corner sees the peak only diagonally and gets nothing: the weights are 3 for the centre
	// and 1 for each of the four direct neighbours, 7 in all.
	EXPECT_EQ(peak[0], 0);

	const unsigned char colours[5][4] = {
	    {255, 0, 0, 9}, {0, 255, 0, 9}, {0, 0, 255, 9}, {255, 255, 255, 9}, {0, 0, 0, 0}};
	s->Textures[2].used = 1;
	s->Textures[2].width = 5;
	s->Textures[2].height = 1;
	s->Textures[2].pixels = new unsigned char[20];
	std::memcpy(s->Textures[2].pixels, colours, 20);
	unsigned char* h = s->CalculateBumpMap(2);
	ASSERT_NE(h, nullptr);
	// The heights fit weights of 0.3, 0.6 and 0.1 with the fraction dropped: red 76.5 gives 76,
	// green 153, blue 25.5 gives 25. Alpha 9 does not scale them, as white still gives 255.
	EXPECT_EQ(h[0], 76);
	EXPECT_EQ(h[1], 153);
	EXPECT_EQ(h[2], 25);
	EXPECT_EQ(h[3], 255);
	EXPECT_EQ(h[4], 0);
	delete[] h;
	EXPECT_EQ(s->CalculateBumpMap(3), nullptr) << "a slot without pixels";
	// TearDown cleans the same scene once more, so Clean has to stand being run twice.
	s->Clean();
}

// An added object whose tag string (not its name) holds the words.
CObject3D* Named(const char* name, std::vector<int> textures) {
	CObject3D* o = new CObject3D;
	o->Init(3, static_cast<int>(textures.size()));
	// The name holds a tag word on purpose: if StatusIT read the name, the PLAIN WALL row would no
	// longer come out as 0, 0.
	naming(o->Name, "NO PEEK");
	o->tagString = new char[std::strlen(name) + 1];
	std::strcpy(o->tagString, name);
	for (size_t i = 0; i < textures.size(); i++) o->Faces[i].nT = static_cast<short>(textures[i]);
	return o;
}

TEST_F(Slots, TagWordsFlagTheSlotsOfTheFaces) {
	s->TagsDisabled = 0;
	struct Row {
		const char* name;
		int texture, bump;
	};
	// The expected values add up: 1 for the compressed words of the texture or the bump map, 2 for
	// a peek phrase and 2 for a poke phrase. The last two go to both columns, so all words
	// together give 5 and 5. The lower-case row matches nothing.
	const Row rows[] = {
	    {"PLAIN WALL", 0, 0},
	    {"WALL TEXTURE COMPRESSED", 1, 0},
	    {"WALL NO PEEK", 2, 2},
	    {"TEXTURE COMPRESSED UNPEEKABLE", 3, 2},
	    {"WALL NO POKE", 2, 2},
	    {"BUMP COMPRESSED UNPOKABLE", 2, 3},
	    {"NO PEEK NO POKE", 4, 4},
	    {"TEXTURE AND BUMP COMPRESSED NO PEEK NO POKE", 5, 5},
	    {"TEXTURE BUMP COMPRESSED", 1, 1},
	    {"texture compressed", 0, 0},
	};
	// Each row gets a slot of its own, because a slot that has a status keeps it.
	int slot = 0;
	for (const Row& r : rows) {
		CObject3D* o = Named(r.name, {slot});
		s->StatusIT(o);
		EXPECT_EQ(s->TextureStatus[slot], r.texture) << r.name;
		EXPECT_EQ(s->BumpStatus[slot], r.bump) << r.name;
		DeleteMesh(o);
		slot++;
	}
	// the first object to tag a slot wins; numbers of 448 and more are skipped
	CObject3D* first = Named("NO PEEK", {20, 447, 448, 65535});
	CObject3D* second = Named("TEXTURE AND BUMP COMPRESSED", {20, 21});
	s->StatusIT(first);
	s->StatusIT(second);
	EXPECT_EQ(s->TextureStatus[20], 2);
	EXPECT_EQ(s->BumpStatus[20], 2);
	EXPECT_EQ(s->TextureStatus[21], 1);
	EXPECT_EQ(s->TextureStatus[447], 2);
	// disabled tags touch nothing
	s->TagsDisabled = 1;
	CObject3D* third = Named("NO PEEK", {30});
	s->StatusIT(third);
	EXPECT_EQ(s->TextureStatus[30], 0);
	EXPECT_EQ(s->BumpStatus[30], 0);
	DeleteMesh(first);
	DeleteMesh(second);
	DeleteMesh(third);
}

TEST_F(Slots, FreeSlotsAndErasure) {
	EXPECT_EQ(s->GetIndexTextureNotUsed(), 0);
	for (int i = 0; i < 10; i++) s->Textures[i].used = 1;
	s->Textures[3].used = 0;
	EXPECT_EQ(s->GetIndexTextureNotUsed(), 3);
	// With no slot free the answer is -1, which a caller must check before using it as an index.
	for (InfoTexture& t : s->Textures) t.used = 1;
	EXPECT_EQ(s->GetIndexTextureNotUsed(), -1);
	for (InfoTexture& t : s->Textures) t.used = 0;

	std::vector<char> rgba(4 * 4 * 4, 7);
	s->InitTexture(4, rgba.data(), 4, 4);
	s->KeepRawPixels = 1;
	unsigned char* kept = s->Textures[4].pixels;
	s->EraseTexture(4);
	EXPECT_EQ(s->Textures[4].used, 0);
	EXPECT_EQ(s->Textures[4].pixels, kept) << "kept with KeepRawPixels 1";
	EXPECT_EQ(s->Textures[4].pngData, nullptr);
	s->KeepRawPixels = 0;
	// The first erase cleared the flag, so the slot is marked used again; the second erase, with
	// the switch at 0, then frees the pixels that the first one left.
	s->Textures[4].used = 1;
	s->EraseTexture(4);
	EXPECT_EQ(s->Textures[4].pixels, nullptr);
	// numbers outside the table are refused
	s->InitTexture(448, rgba.data(), 4, 4);
	s->InitTexture(-1, rgba.data(), 4, 4);
	s->EraseTexture(1000);
	s->FreeTexture(-5);
	// Index 0 counts the texture updates of a slot and index 1 the bump map updates, as the check
	// on slot 9 shows; the refused calls left slot 4 at 1.
	EXPECT_EQ(s->TextureUpdates[4][0], 1);
	s->InitBump(9, rgba.data(), 8, 8);
	EXPECT_EQ(s->BumpMaps[9].used, 1);
	EXPECT_EQ(s->TextureUpdates[9][1], 1);
	s->FreeTexture(9);
	EXPECT_EQ(s->BumpMaps[9].used, 0);
	EXPECT_EQ(s->BumpMaps[9].pixels, nullptr);
}

TEST_F(Slots, InitTextureKeepsAPngImageOfThePicture) {
	const int w = 13, h = 7;
	std::mt19937 rng(5);
	std::vector<char> rgba(w * h * 4);
	for (char& c : rgba) c = static_cast<char>(rng() & 0xFF);
	s->InitTexture(6, rgba.data(), w, h);
	const InfoTexture& t = s->Textures[6];
	ASSERT_NE(t.pngData, nullptr);
	ASSERT_GT(t.pngSize, 0);
	EXPECT_EQ(t.hasAlpha, 1);
	EXPECT_EQ(t.quality, 100);
	picture_test::Bytes file(t.pngData, t.pngData + t.pngSize);
	picture_test::Bytes pixels;
	int pw = 0, ph = 0;
	ASSERT_TRUE(picture_test::libpngDecode(file, false, &pixels, &pw, &ph));
	EXPECT_EQ(pw, w);
	EXPECT_EQ(ph, h);
	EXPECT_EQ(pixels, picture_test::Bytes(rgba.begin(), rgba.end()));
	char path[] = "/tmp/scene_png_XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	// fdopen takes over the descriptor from mkstemp, so fclose closes both and the file is
	// complete before pngcheck reads it.
	FILE* f = fdopen(fd, "wb");
	fwrite(t.pngData, 1, t.pngSize, f);
	fclose(f);
	// The shell also returns non-zero when pngcheck is not installed, so the test needs the tool.
	EXPECT_EQ(std::system((std::string("pngcheck -q ") + path + " >/dev/null").c_str()), 0) << "pngcheck rejects it";
	std::remove(path);
	// a picture whose PNG image does not fit eight bytes a texel keeps its pixels without an image
	std::vector<char> one = {1, 2, 3, 4};
	// One texel allows eight bytes, which the PNG signature alone fills, so no image can fit. The
	// 13 x 7 picture above has 728 bytes to fit in.
	s->InitTexture(7, one.data(), 1, 1);
	EXPECT_EQ(s->Textures[7].used, 1);
	EXPECT_NE(s->Textures[7].pixels, nullptr);
	EXPECT_EQ(s->Textures[7].pngData, nullptr);
	EXPECT_EQ(s->Textures[7].pngSize, 0);
}

TEST_F(Slots, ResetFreesTexturePixelsAndKeepsBumpPixelsAt555) {
	std::vector<char> rgba(8 * 8 * 4, 3);
	s->InitTexture(1, rgba.data(), 8, 8);
	s->InitBump(1, rgba.data(), 8, 8);
	s->Textures[1].overglow = new unsigned char[16]; // never consumed: no renderer
	s->SetParams(29);
	// Saved before the reset, for the check that the slot still holds the same buffer and for the
	// delete at the end.
	unsigned char* bumpPixels = s->BumpMaps[1].pixels;
	s->ResetWorldObjectsAndTextures();
	EXPECT_EQ(s->Textures[1].used, 0);
	EXPECT_EQ(s->Textures[1].pixels, nullptr);
	EXPECT_EQ(s->Textures[1].pngData, nullptr);
	EXPECT_EQ(s->Textures[1].overglow, nullptr);
	EXPECT_EQ(s->BumpMaps[1].used, 0);
	EXPECT_EQ(s->BumpMaps[1].pixels, bumpPixels) << "555 keeps bump pixels";
	// the milder reset with textures keeps both at 555
	s->InitTexture(2, rgba.data(), 8, 8);
	unsigned char* texPixels = s->Textures[2].pixels;
	s->ResetWorldObjectsAnd(1);
	EXPECT_EQ(s->Textures[2].used, 0);
	EXPECT_EQ(s->Textures[2].pixels, texPixels);
	// the owner frees what it kept
	delete[] bumpPixels;
	// Set to null after the delete, or the clean in TearDown would meet a dangling pointer.
	s->BumpMaps[1].pixels = nullptr;
	delete[] texPixels;
	s->Textures[2].pixels = nullptr;
}

} // namespace
