// The scene's slot textures on the render tests' pbuffer context: normal, height and horizon maps read back from
// the card against an independent numpy reference (tests/fixtures/scene_normalmaps.py), glow variants, blank
// bump maps, rectangle updates and the pre-lit variants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "scene/Textures.h"

#include "GLTestContext.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Uploads pictures and height fields through the scene into a live GL context, then compares the
// texels read back with a separate script's output or with numbers worked by hand. SetUp hangs a
// new renderer on the scene, the tests fill slots through the scene's own calls, and Read fetches
// a derived texture at its slot number plus a TEX_ offset. RandomField supplies heights, Reference
// runs the script on the same heights and MaxDiff reduces a pair of pictures to one number.
// TearDown cleans the scene before it deletes the renderer, because the scene still points to it.
struct SlotsGL : ::testing::Test {
	ScenePtr s{NewScene()};
	C3DAPIBASE* api = nullptr;
	void SetUp() override {
		REQUIRE_GL();
		ASSERT_NE(s, nullptr);
		api = new C3DAPIBASE;
		// Texture binds and queries act on the active unit, so unit 0 is selected before any
		// upload or Read.
		GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
		s->Renderer = api;
	}
	void TearDown() override {
		// TearDown runs even when an assertion in SetUp failed, so s can be null here; api is then
		// null as well, which delete accepts.
		if (s) s->Clean();
		delete api;
	}
	// RGBA texels of renderer texture number, empty when it does not exist.
	Bytes Read(int number, int w, int h) {
		if (!api->IsActiveTexture(number)) return {};
		Bytes b(static_cast<size_t>(w) * h * 4);
		glBindTexture(GL_TEXTURE_2D, api->TextureContainer->get(number)->apiID);
		GLint tw = 0, th = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
		// glGetTexImage writes the whole level at its own size, so a texture larger than w x h
		// would run past the end of b. A wrong size returns empty, which MaxDiff turns into 256.
		if (tw != w || th != h) return {};
		// With an alignment of 8 left in the context, a row with an odd number of texels would be
		// padded: one texel is 4 bytes but would take 8.
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
		return b;
	}
};

Bytes RandomField(int w, int h, unsigned seed) {
	std::mt19937 rng(seed);
	Bytes f(static_cast<size_t>(w) * h);
	// runs of equal heights and one-unit steps as well as sharp edges: every branch of the line profile
	for (size_t i = 0; i < f.size(); i++) {
		// Draws 0 to 3 repeat the previous height, 4 and 5 add one to it, and 6 to 9 take a new
		// byte. Adding one to 255 wraps to 0 in the cast. The first texel has no predecessor and
		// takes a new byte whatever the draw.
		const unsigned r = rng() % 10;
		f[i] = r < 4 && i > 0 ? f[i - 1] : (r < 6 && i > 0 ? static_cast<unsigned char>(f[i - 1] + 1) : rng() & 0xFF);
	}
	return f;
}

// The reference kernel's output, or empty when the script could not run.
Bytes Reference(const char* kernel, const Bytes& field, int w, int h) {
	// mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
	// pointer to a literal.
	char dir[] = "/tmp/scene_maps_XXXXXX";
	if (!mkdtemp(dir)) return {};
	const std::string in = std::string(dir) + "/heights", out = std::string(dir) + "/out";
	{
		// The block ends the stream's life here, which flushes the heights to disk before the
		// script opens them.
		std::ofstream f(in, std::ios::binary);
		f.write(reinterpret_cast<const char*>(field.data()), static_cast<std::streamsize>(field.size()));
	}
	const std::string cmd = std::string("/usr/bin/python3 ") + ENGINE_FIXTURES + "/scene_normalmaps.py " + kernel +
	                        " " + std::to_string(w) + " " + std::to_string(h) + " " + in + " " + out;
	Bytes result;
	if (std::system(cmd.c_str()) == 0) {
		std::ifstream f(out, std::ios::binary);
		result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	}
	// rmdir removes only an empty directory, so both files go first. When the script failed there
	// may be no output file, and that remove just returns an error.
	std::remove(in.c_str());
	std::remove(out.c_str());
	rmdir(dir);
	return result;
}

// Largest difference of two pictures of equal size; 256 when the sizes differ.
int MaxDiff(const Bytes& a, const Bytes& b) {
	// Two empty pictures count as different too; otherwise a failed Read and a failed script would
	// agree with each other. 256 is above any difference two bytes can have.
	if (a.size() != b.size() || a.empty()) return 256;
	int m = 0;
	for (size_t i = 0; i < a.size(); i++) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
	return m;
}

TEST_F(SlotsGL, BumpMapTexturesMatchTheReference) {
	const int w = 64, h = 48;
	const Bytes field = RandomField(w, h, 11);
	s->HorizonMaps = 1;
	s->InitBump(3, reinterpret_cast<char*>(const_cast<unsigned char*>(field.data())), w, h);
	s->CreateBumpMap(3, reinterpret_cast<char*>(s->BumpMaps[3].pixels), w, h);
	const Bytes line = Reference("line", field, w, h);
	// Stops here when the script gave nothing, so that a missing numpy is reported as such and not
	// as a wrong normal map.
	ASSERT_EQ(line.size(), field.size() * 4) << "the numpy reference did not run (python3-numpy)";
	EXPECT_LE(MaxDiff(Read(3 + TEX_NORMAL, w, h), line), 1) << "line-profile normal map";
	const Bytes horizon = Reference("horizon", field, w, h);
	EXPECT_LE(MaxDiff(Read(3 + TEX_HORIZON, w, h), horizon), 1) << "horizon map";
	const Bytes height = Read(3 + TEX_HEIGHT, w, h);
	ASSERT_EQ(height.size(), field.size() * 4);
	// Red and blue of the height map are the same on every texel, whatever the height: 128 and
	// 255.
	for (size_t i = 0; i < field.size(); i++) {
		ASSERT_EQ(height[4 * i], 128);
		ASSERT_EQ(height[4 * i + 2], 255);
	}
	// horizon maps off: the two textures go
	s->HorizonMaps = 0;
	// The same call with the switch off has to remove the textures that the first call made, while
	// the normal map remains.
	s->CreateBumpMap(3, reinterpret_cast<char*>(s->BumpMaps[3].pixels), w, h);
	EXPECT_FALSE(api->IsActiveTexture(3 + TEX_HEIGHT));
	EXPECT_FALSE(api->IsActiveTexture(3 + TEX_HORIZON));
	EXPECT_TRUE(api->IsActiveTexture(3 + TEX_NORMAL));
}

TEST_F(SlotsGL, HorizonOfOneRaisedTexelAndOfAFlatField) {
	const int w = 16, h = 16;
	Bytes field(w * h, 40);
	s->HorizonMaps = 1;
	// Slot 0 is used, so the TEX_ offsets alone are the texture numbers read below.
	s->BlankBumpMap(0, w, h); // a flat field
	const Bytes flat = Read(TEX_HORIZON, w, h);
	ASSERT_EQ(flat.size(), field.size() * 4);
	for (unsigned char b : flat) ASSERT_EQ(b, 255);
	const Bytes normals = Read(TEX_NORMAL, w, h);
	// 128 in red and green is a normal without slope along either axis.
	for (size_t i = 0; i < field.size(); i++) {
		ASSERT_EQ(normals[4 * i], 128);
		ASSERT_EQ(normals[4 * i + 1], 128);
	}
	// Texel (8, 8), index 8 x 16 + 8 = 136, rises from 40 to 240. The two single checks at the end
	// look at x = 6, two texels left of it, and x = 12, four texels right of it, in the same row.
	field[8 * w + 8] = 240;
	s->CreateBumpMap(0, reinterpret_cast<char*>(field.data()), w, h);
	const Bytes raised = Read(TEX_HORIZON, w, h);
	// A script that failed gives an empty picture, which MaxDiff reports as 256, so the check
	// cannot pass without a reference.
	EXPECT_LE(MaxDiff(raised, Reference("horizon", field, w, h)), 1);
	// the texel left of the peak looks right (R) at it: lower than 255; the one right of it does not look left
	// along R, so its R stays open
	EXPECT_LT(raised[(8 * w + 6) * 4 + 0], 255);
	EXPECT_EQ(raised[(8 * w + 12) * 4 + 0], 255);
}

TEST_F(SlotsGL, UploadMakesTheGlowVariant) {
	s->OverglowTextures = 1;
	const unsigned char in[6] = {0, 64, 128, 200, 254, 255};
	// The values fit the fourth power of the input over 255 cubed: 64 gives 1.01, so 1; 128 gives
	// 16.2, so 16; 200 gives 96.49, so 96. Black and white stay as they are.
	const unsigned char glow[6] = {0, 1, 16, 96, 251, 255};
	// Comes from new[] and is not deleted here, because UploadTexture makes the buffer the slot's
	// own.
	unsigned char* rgba = new unsigned char[8 * 4];
	// Channel k of texel i takes in[(i + k) % 6], so eight texels bring all six inputs through
	// each colour channel.
	for (int i = 0; i < 8; i++) {
		rgba[4 * i] = in[i % 6];
		rgba[4 * i + 1] = in[(i + 1) % 6];
		rgba[4 * i + 2] = in[(i + 2) % 6];
		rgba[4 * i + 3] = static_cast<unsigned char>(i * 30);
	}
	s->UploadTexture(12, reinterpret_cast<char*>(rgba), 8, 1);
	EXPECT_EQ(s->Textures[12].pixels, rgba) << "the slot takes the buffer";
	const Bytes colour = Read(12, 8, 1), g = Read(12 + TEX_GLOW, 8, 1);
	ASSERT_EQ(colour.size(), 32u);
	ASSERT_EQ(g.size(), 32u);
	for (int i = 0; i < 8; i++) {
		for (int k = 0; k < 3; k++) EXPECT_EQ(g[4 * i + k], glow[(i + k) % 6]) << "texel " << i << " channel " << k;
		EXPECT_EQ(colour[4 * i + 3], i * 30) << "the colour texture keeps its alpha";
	}
	s->OverglowTextures = 0;
	// Drops the colour texture and its glow variant on the card only; the slot keeps its flag and
	// its pixel pointer, so it could be uploaded again.
	s->FreeRenderSideTexture(12);
	EXPECT_FALSE(api->IsActiveTexture(12));
	EXPECT_FALSE(api->IsActiveTexture(12 + TEX_GLOW));
	EXPECT_EQ(s->Textures[12].used, 1) << "the slot itself is untouched";
	EXPECT_EQ(s->Textures[12].pixels, rgba);
	s->UploadTexture(13, reinterpret_cast<char*>(new unsigned char[4]()), 1, 1);
	EXPECT_FALSE(api->IsActiveTexture(13 + TEX_GLOW)) << "no glow variant while the switch is off";
}

TEST_F(SlotsGL, CompleteBumpMapGivesEveryTextureAFlatBumpMap) {
	std::vector<char> rgba(4 * 4 * 4, 50);
	s->InitTexture(5, rgba.data(), 4, 4);
	s->CompleteBumpMap();
	EXPECT_EQ(s->BumpMaps[5].used, 1);
	// The blank map is 16 x 16 although the texture is 4 x 4: its size does not follow the
	// picture.
	EXPECT_EQ(s->BumpMaps[5].width, 16);
	EXPECT_EQ(s->BumpMaps[5].height, 16);
	for (int i = 0; i < 256; i++) ASSERT_EQ(s->BumpMaps[5].pixels[i], 0);
	const Bytes n = Read(5 + TEX_NORMAL, 16, 16);
	ASSERT_EQ(n.size(), 1024u);
	for (int i = 0; i < 256; i++) {
		EXPECT_EQ(n[4 * i], 128);
		EXPECT_EQ(n[4 * i + 1], 128);
		// Alpha follows the height and the blank field has height 0, so it is 0 as well.
		EXPECT_EQ(n[4 * i + 3], 0);
	}
	EXPECT_EQ(s->BumpMaps[6].used, 0) << "bump maps of free texture slots are not touched";
	EXPECT_FALSE(api->IsActiveTexture(6 + TEX_NORMAL));
	// a used bump slot is left as it is
	unsigned char* kept = s->BumpMaps[5].pixels;
	s->BumpMapVoid(5);
	EXPECT_EQ(s->BumpMaps[5].pixels, kept);
}

TEST_F(SlotsGL, BumpOptionOffUploadsNothing) {
	s->BumpOption = 0;
	unsigned char* worker = new unsigned char[16 * 16 * 4]();
	s->BumpMaps[2].normalMap = worker;
	Bytes field(256, 9);
	s->CreateBumpMap(2, reinterpret_cast<char*>(field.data()), 16, 16);
	EXPECT_FALSE(api->IsActiveTexture(2 + TEX_NORMAL));
	EXPECT_EQ(s->BumpMaps[2].normalMap, worker) << "the worker's map stays for its owner";
	s->BumpOption = 1;
	s->CreateBumpMap(2, reinterpret_cast<char*>(field.data()), 16, 16);
	EXPECT_EQ(s->BumpMaps[2].normalMap, nullptr) << "consumed";
	const Bytes n = Read(2 + TEX_NORMAL, 16, 16);
	ASSERT_EQ(n.size(), 1024u);
	// The field of equal heights would have given 128 in red, so a 0 can only come from the
	// worker's zero-filled map.
	EXPECT_EQ(n[0], 0) << "the worker's map is the one uploaded";
}

TEST_F(SlotsGL, FastBumpMapChangesOnlyItsRectangle) {
	const int w = 32, h = 24;
	const Bytes before = RandomField(w, h, 3);
	s->InitBump(4, reinterpret_cast<char*>(const_cast<unsigned char*>(before.data())), w, h);
	s->CreateBumpMap(4, reinterpret_cast<char*>(s->BumpMaps[4].pixels), w, h);
	const Bytes old = Read(4 + TEX_NORMAL, w, h);
	ASSERT_EQ(old.size(), before.size() * 4);
	Bytes field = before;
	// Covers x 10 to 21 and y 5 to 14, the same rectangle as the 10, 5, 12, 10 passed to
	// FastBumpMap below.
	for (int y = 5; y < 15; y++)
		for (int x = 10; x < 22; x++) field[y * w + x] = static_cast<unsigned char>((x * 37 + y * 11) & 0xFF);
	std::memcpy(s->BumpMaps[4].pixels, field.data(), field.size());
	// The pointer is the start of the whole field, not of the rectangle. The kernel differs from
	// the one behind old, so the texture afterwards mixes two kernels: line profile outside,
	// four-quad inside.
	s->FastBumpMap(4, reinterpret_cast<char*>(s->BumpMaps[4].pixels), 10, 5, 12, 10);
	const Bytes now = Read(4 + TEX_NORMAL, w, h);
	const Bytes quad = Reference("quad", field, w, h);
	ASSERT_EQ(quad.size(), now.size()) << "the numpy reference did not run";
	int outside = 0, inside = 0;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const bool in = x >= 10 && x < 22 && y >= 5 && y < 15;
			for (int k = 0; k < 4; k++) {
				const size_t i = (static_cast<size_t>(y) * w + x) * 4 + k;
				if (!in && now[i] != old[i]) outside++;
				if (in && std::abs(int(now[i]) - int(quad[i])) > 1) inside++;
			}
		}
	EXPECT_EQ(outside, 0) << "texels outside the rectangle changed";
	EXPECT_EQ(inside, 0) << "texels inside differ from the four-quad kernel of the whole field";
	// a rectangle reaching past the field is cut to it
	s->FastBumpMap(4, reinterpret_cast<char*>(s->BumpMaps[4].pixels), 28, 20, 40, 40);
	// From -10 a size of 12 leaves only texels 0 and 1 on each axis; the call before it leaves x
	// 28 to 31 and y 20 to 23.
	s->FastBumpMap(4, reinterpret_cast<char*>(s->BumpMaps[4].pixels), -10, -10, 12, 12);
	const Bytes cut = Read(4 + TEX_NORMAL, w, h);
	// Texel (15, 10) lies in neither of the cut rectangles, so its red must be what it was.
	EXPECT_EQ(cut[((10 * w) + 15) * 4], now[((10 * w) + 15) * 4]);
}

TEST_F(SlotsGL, PrelitVariantsNeedTheColourPixels) {
	s->PrelitTextures = 1;
	s->nVegetals = 1;
	Bytes field(16 * 16, 60);
	// no colour pixels: no variant, and no crash
	s->BumpMaps[7].used = 1;
	s->CreateBumpMap(7, reinterpret_cast<char*>(field.data()), 16, 16);
	EXPECT_FALSE(api->IsActiveTexture(7 + TEX_PRELIT));
	s->GenerateFakeBumpTexture(7, reinterpret_cast<char*>(field.data()), 16, 16);
	EXPECT_FALSE(api->IsActiveTexture(7 + TEX_PRELIT));
	EXPECT_EQ(s->FakeTexture(7, reinterpret_cast<char*>(field.data()), 16, 16), nullptr);
	// with pixels: a flat field lit from straight above the map's plane
	s->SunDirection = CVector{0.0f, 0.0f, 0.0f};
	s->SunColor.Init(1.0f, 1.0f, 1.0f);
	std::vector<char> rgba(8 * 8 * 4, 100);
	s->InitTexture(7, rgba.data(), 8, 8);
	s->CreateBumpMap(7, reinterpret_cast<char*>(field.data()), 16, 16);
	// The variant has the size of the colour picture, 8 x 8, and not that of the 16 x 16 height
	// field.
	const Bytes lit = Read(7 + TEX_PRELIT, 8, 8);
	ASSERT_EQ(lit.size(), 256u);
	// n = (0, 0, 101/127 normalised) = (0, 0, 1) and L = (0, 0, 1): d = 1 (1.1 capped), f = 2: 100 x 2
	EXPECT_NEAR(lit[0], 200, 1);
	EXPECT_EQ(lit[3], 100) << "alpha copied";
	// FakeTexture hands its buffer to the caller, who frees it with delete[]; without colour
	// pixels it returned null above.
	unsigned char* fake = s->FakeTexture(7, reinterpret_cast<char*>(field.data()), 16, 16);
	ASSERT_NE(fake, nullptr);
	EXPECT_NEAR(fake[0], 200, 1);
	delete[] fake;
	s->GenerateFakeBumpTexture(7, reinterpret_cast<char*>(field.data()), 16, 16);
	const Bytes gen = Read(7 + TEX_PRELIT, 8, 8);
	ASSERT_EQ(gen.size(), 256u);
	EXPECT_NEAR(gen[0], 200, 2) << "x 256";
	// This route writes full alpha, whereas the variant from CreateBumpMap copied the picture's
	// 100.
	EXPECT_EQ(gen[3], 255);
}

} // namespace
