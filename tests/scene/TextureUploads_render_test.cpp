// Decoded slots on the card (read back from the render tests' pbuffer), the raw-data file (its bytes read by
// Python's struct), freeing for real time, resolution and glow switches, plant shadow textures and the reload
// after a lost context.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "scene/TexturePool.h"
#include "scene/ZEB.h"
#include "GLTestContext.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Random(size_t n, unsigned seed) {
	std::mt19937 rng(seed);
	Bytes b(n);
	for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
	return b;
}

unsigned char* Copy(const Bytes& b) {
	unsigned char* p = new unsigned char[b.size()];
	std::memcpy(p, b.data(), b.size());
	return p;
}

std::string Temp(const std::string& name) {
	return ::testing::TempDir() + "uploads_" + std::to_string(getpid()) + "_" + name;
}

// A decoded slot as the pool leaves it.
void Decoded(ZEB& z, int slot, int w, int h, unsigned seed, int status = 0) {
	InfoTexture& t = z.Textures[slot];
	t.used = 1;
	t.width = w;
	t.height = h;
	t.hasAlpha = 1;
	t.pixels = Copy(Random(static_cast<size_t>(w) * h * 4, seed));
	z.TextureStatus[slot] = status;
}

void Heights(ZEB& z, int slot, int w, int h, unsigned seed, int status = 0) {
	InfoTexture& b = z.BumpMaps[slot];
	b.used = 1;
	b.width = w;
	b.height = h;
	b.pixels = Copy(Random(static_cast<size_t>(w) * h, seed));
	z.BumpStatus[slot] = status;
}

// Every block of both tables: kept copies outlive the scene's clean-up by design.
void FreeSlots(ZEB& z) {
	for (InfoTexture* table : {z.Textures, z.BumpMaps})
		for (int i = 0; i < MAX_TEXTURES; i++) {
			InfoTexture& t = table[i];
			for (unsigned char** p : {&t.pixels, &t.reduced, &t.pngData, &t.jp2Data, &t.overglow, &t.normalMap}) {
				delete[] * p;
				*p = nullptr;
			}
		}
}

unsigned Uploads() {
	return GLCallCount[GLF_TexImage2D] + GLCallCount[GLF_Build2DMipmaps];
}

struct UploadsGL : ::testing::Test {
	ScenePtr s{NewScene()};
	C3DAPIBASE* api = nullptr;
	void SetUp() override {
		REQUIRE_GL();
		ASSERT_NE(s, nullptr);
		api = new C3DAPIBASE;
		api->States["D"] = 8192; // the size limit video start sets
		GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
		s->Renderer = api;
	}
	void TearDown() override {
		if (s) {
			FreeSlots(*s);
			s->Clean();
		}
		delete api;
	}
	int Width(int number) {
		if (!api->IsActiveTexture(number)) return 0;
		glBindTexture(GL_TEXTURE_2D, api->TextureContainer->get(number)->apiID);
		GLint w = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
		return w;
	}
	Bytes Read(int number) {
		const int w = Width(number);
		if (w == 0) return {};
		GLint h = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
		Bytes b(static_cast<size_t>(w) * h * 4);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
		return b;
	}
};

// [SECTION] Upload steps

TEST_F(UploadsGL, ReducedAndFullSlots) {
	s->OverglowTextures = 1;
	Decoded(*s, 1, 1024, 4096, 1, 1);
	Decoded(*s, 2, 1025, 1025, 2, 1);
	Decoded(*s, 3, 64, 64, 3, 1);
	s->Textures[3].overglowKind = 3;
	s->Textures[3].overglowValue = 0x444;
	Heights(*s, 5, 1100, 1100, 5, 1);
	Heights(*s, 6, 64, 64, 6, 0);
	const Bytes small(s->Textures[3].pixels, s->Textures[3].pixels + 64 * 64 * 4);
	s->UploadTextureSlots(0, 0, false);
	s->UploadBumpSlots(0, false);

	EXPECT_EQ(Width(1), 1024) << "a reduced slot below 1025 on a side goes up whole";
	EXPECT_EQ(s->Textures[1].flags & 1, 0);
	EXPECT_EQ(Width(2), 512);
	EXPECT_EQ(s->Textures[2].fullOnCard, 0);
	EXPECT_EQ(Width(2 + TEX_GLOW), 512);
	EXPECT_EQ(Read(3), small);
	EXPECT_EQ(Read(3 + TEX_GLOW), small) << "no glow copy was made: the glow is a duplicate";
	for (int i : {1, 2, 3}) {
		EXPECT_NE(s->Textures[i].flags & 2, 0) << i;
		EXPECT_EQ(s->Textures[i].pixels, nullptr) << i;
	}
	EXPECT_NE(s->BumpMaps[5].pixels, nullptr) << "a reduced bump map without a stored picture keeps its heights";
	EXPECT_EQ(s->BumpMaps[5].fullOnCard, 0);
	EXPECT_EQ(s->BumpMaps[6].pixels, nullptr);
	EXPECT_EQ(Width(5 + TEX_NORMAL), 512);
	EXPECT_EQ(Width(6 + TEX_NORMAL), 64);
}

// With the override on, a slot's alpha becomes its override value whatever its opacity, and a negative value
// keeps the picture's own alpha; with it off, a picture without alpha gets the opacity.
TEST_F(UploadsGL, AlphaOverrideWritesItsValueOrKeepsThePicturesAlpha) {
	Decoded(*s, 4, 16, 8, 4);
	Decoded(*s, 7, 16, 8, 7);
	Decoded(*s, 9, 16, 8, 9);
	for (int i : {4, 7, 9}) s->Textures[i].quality = 50;
	s->Textures[4].hasAlpha = 0;
	s->Textures[9].hasAlpha = 0;
	s->AlphaOverride[4] = 77;
	s->AlphaOverride[7] = -1;
	s->AlphaOverride[9] = 77;
	const Bytes picture7(s->Textures[7].pixels, s->Textures[7].pixels + 16 * 8 * 4);
	s->AlphaOverrideOn = 1;
	s->UploadTextureSlots(4, 0, false);
	const Bytes a = Read(4), b = Read(7);
	ASSERT_EQ(a.size(), 16u * 8 * 4);
	for (size_t k = 3; k < a.size(); k += 4) ASSERT_EQ(a[k], 77) << "texel " << k / 4;
	EXPECT_EQ(b, picture7) << "-1 keeps the picture's alpha";
	// the same opacity-50 picture without the override: 50 * 255 / 100
	s->AlphaOverrideOn = 0;
	Decoded(*s, 9, 16, 8, 9);
	s->Textures[9].quality = 50;
	s->Textures[9].hasAlpha = 0;
	s->UploadTextureSlots(9, 0, false);
	const Bytes c = Read(9);
	ASSERT_EQ(c.size(), 16u * 8 * 4);
	for (size_t k = 3; k < c.size(); k += 4) ASSERT_EQ(c[k], 127) << "texel " << k / 4;
}

TEST_F(UploadsGL, TextureNumbersFollowTheirSwitches) {
	struct Case {
		int glow, horizons, prelit;
	} cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 1}};
	const int slot = 9;
	for (const Case& c : cases) {
		s->Clean();
		s->OverglowTextures = c.glow;
		s->HorizonMaps = c.horizons;
		s->PrelitTextures = c.prelit;
		s->nVegetals = c.prelit; // the pre-lit textures are made for scenes with plants
		Decoded(*s, slot, 32, 32, 7);
		Heights(*s, slot, 32, 32, 8);
		s->UploadTextureSlots(0, 0, true);
		s->UploadBumpSlots(0, true);
		s->ShadowMapsVegetalsReload();
		EXPECT_TRUE(api->IsActiveTexture(slot));
		EXPECT_EQ(api->IsActiveTexture(slot + TEX_GLOW), c.glow == 1) << c.glow << c.horizons << c.prelit;
		EXPECT_TRUE(api->IsActiveTexture(slot + TEX_NORMAL));
		EXPECT_EQ(api->IsActiveTexture(slot + TEX_HEIGHT), c.horizons == 1) << c.glow << c.horizons << c.prelit;
		EXPECT_EQ(api->IsActiveTexture(slot + TEX_HORIZON), c.horizons == 1) << c.glow << c.horizons << c.prelit;
		EXPECT_EQ(api->IsActiveTexture(slot + TEX_PRELIT), c.prelit == 1) << c.glow << c.horizons << c.prelit;
		s->nVegetals = 0;
	}
}

// [SECTION] Switches

TEST_F(UploadsGL, ResolutionAndGlowSwitches) {
	Decoded(*s, 4, 1100, 1030, 11, 1);
	s->Textures[4].overglowKind = 3;
	s->Textures[4].overglowValue = 0x0F4;
	s->UploadTextureSlots(0, 0, true); // copies kept
	InfoTexture& t = s->Textures[4];
	ASSERT_EQ(t.fullOnCard, 0);
	ASSERT_NE(t.pixels, nullptr);
	GLDispatchResetCounts();
	s->SetTextureTo(4, 1);
	EXPECT_EQ(Width(4), 1100);
	EXPECT_EQ(Width(4 + TEX_GLOW), 1100);
	EXPECT_EQ(t.fullOnCard, 1);
	GLDispatchResetCounts();
	s->SetTextureTo(4, 0);
	const unsigned once = Uploads();
	s->SetTextureTo(4, 0);
	EXPECT_EQ(Uploads(), once) << "the second switch to reduced uploads nothing";
	EXPECT_EQ(Width(4), 512);
	s->SetTextureTo(4, 7);
	EXPECT_EQ(Uploads(), once);

	// ShiftTexture(true) makes the glow from the full picture even while the card holds the copy.
	s->ShiftTexture(false);
	EXPECT_FALSE(api->IsActiveTexture(4 + TEX_GLOW));
	s->ShiftTexture(true);
	EXPECT_GT(Width(4 + TEX_GLOW), 512) << "made from the full picture (mipmapped from here on)";
	EXPECT_EQ(s->OverglowTextures, 1);

	// A no-peek reduced slot switched to full goes up, then gives up its full picture.
	t.flags |= 2;
	s->SetTextureTo(4, 1);
	EXPECT_GT(Width(4), 512);
	EXPECT_EQ(t.pixels, nullptr);
	// Without the full picture, switching back and forth only uses the copy.
	s->SetTextureTo(4, 0);
	EXPECT_EQ(Width(4), 512);
	s->SetTextureTo(4, 1);
	EXPECT_EQ(Width(4), 512);

	// The curve entries are written flat, whatever curve they land in.
	std::memset(precalc_colors, 0, sizeof(precalc_colors));
	s->UpdateTextureFromRaw(300);
	const int* flat = &precalc_colors[0][0];
	EXPECT_EQ(flat[300], 255);
	EXPECT_EQ(flat[556], 253);
	EXPECT_EQ(flat[812], 254);
	EXPECT_EQ(precalc_colors[3][44], 254);
}

TEST_F(UploadsGL, PlantShadowTextures) {
	s->nVegetals = 400;
	s->PlantShadowTextureBase = 1700;
	s->SunColor.Init(1.0f, 0.5f, 0.25f);
	const Bytes shadow = Random(16 * 16, 21);
	for (int j : {0, 347, 348, 399}) {
		s->PlantShadowBlocks[j] = Copy(shadow);
		s->PlantShadowSides[j] = 16;
	}
	for (int bump : {1, 0}) {
		s->BumpOption = bump;
		s->ShadowMapsVegetalsReload();
		const Bytes got = Read(1700);
		ASSERT_EQ(got.size(), 16u * 16 * 4) << bump;
		for (int k = 0; k < 256; k++) {
			EXPECT_EQ(got[4 * k + 3], shadow[k]);
			EXPECT_EQ(got[4 * k], 255);
			EXPECT_EQ(got[4 * k + 1], bump ? 255 : 127);
			EXPECT_EQ(got[4 * k + 2], bump ? 255 : 63);
		}
		EXPECT_TRUE(api->IsActiveTexture(1700 + 347));
		EXPECT_FALSE(api->IsActiveTexture(1700 + 348)) << "2048 is the glow range";
		EXPECT_FALSE(api->IsActiveTexture(1700 + 399));
	}
	for (int j : {0, 347, 348, 399}) {
		delete[] s->PlantShadowBlocks[j];
		s->PlantShadowBlocks[j] = nullptr;
	}
	s->nVegetals = 0;
}

// [SECTION] A lost context

TEST_F(UploadsGL, ReloadAfterALostContext) {
	s->OverglowTextures = 1;
	Decoded(*s, 0, 32, 16, 31);
	s->Textures[0].overglowKind = 3;
	s->Textures[0].overglowValue = 0x123;
	Decoded(*s, 5, 8, 8, 32);
	Heights(*s, 5, 64, 64, 33);
	// the glow copy the decoding worker makes
	IMAGE_DATAS pic;
	pic.data = s->Textures[0].pixels;
	pic.width = 32;
	pic.height = 16;
	s->Textures[0].overglow = OverglowTexture(&pic, 0x123, 3);
	ASSERT_NE(s->Textures[0].overglow, nullptr);
	s->UploadTextureSlots(0, 0, true);
	s->UploadBumpSlots(0, true);
	const int numbers[] = {0, TEX_GLOW, 5, 5 + TEX_GLOW, 5 + TEX_NORMAL};
	std::vector<Bytes> before;
	for (int n : numbers) {
		before.push_back(Read(n));
		ASSERT_FALSE(before.back().empty()) << n;
	}
	// A second, unshared context stands for the recreated one: none of the names exists in it.
	GLTestOtherContext fresh(false);
	ASSERT_TRUE(fresh.Use());
	GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
	s->ReloadTextures();
	for (size_t k = 0; k < before.size(); k++) EXPECT_EQ(Read(numbers[k]), before[k]) << numbers[k];
	// Back to the tests' context; the reloaded names belong to the fresh one and go with it. The clean renews the
	// light-map pages, in the fresh context too: they go with it as well, or the clean after the test would
	// delete their names in the tests' context, where they are other renderers' textures.
	s->Clean();
	api->ReleaseLightmaps();
	fresh.Back();
}

// [SECTION] Freeing for real time and the raw-data file (no GL)

struct RawFile : ::testing::Test {
	ScenePtr s{NewScene()};
	std::string path = Temp("raw.bin");
	void SetUp() override {
		ASSERT_NE(s, nullptr);
		s->KeepRawPixels = 1;
		ASSERT_TRUE(s->SetDumpName(path.c_str()));
		Decoded(*s, 2, 4, 4, 41);
		Heights(*s, 2, 16, 16, 42);
		Decoded(*s, 7, 4, 4, 43);
		Heights(*s, 7, 16, 16, 44);
	}
	void TearDown() override {
		FreeSlots(*s);
		s->Clean();
		std::remove(path.c_str());
	}
};

TEST_F(RawFile, WritesTheRecordsAndReadsThemBack) {
	const Bytes t2(s->Textures[2].pixels, s->Textures[2].pixels + 64),
	    b7(s->BumpMaps[7].pixels, s->BumpMaps[7].pixels + 256);
	ASSERT_EQ(s->RawData(0), 0);
	EXPECT_EQ(s->RawDataLoaded, 0);
	EXPECT_EQ(s->Textures[2].pixels, nullptr);
	EXPECT_EQ(s->BumpMaps[7].pixels, nullptr);
	std::ifstream in(path, std::ios::binary);
	const Bytes file{std::istreambuf_iterator<char>(in), {}};
	EXPECT_EQ(file.size(), 680u);
	const std::string cmd = "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
	                        "print(*struct.unpack_from('<3i', d, 0), *struct.unpack_from('<2i', d, 76), "
	                        "*struct.unpack_from('<3i', d, 340), d[12], d[340+12])\" '" +
	                        path + "'";
	FILE* p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	char line[256] = {};
	ASSERT_NE(std::fgets(line, sizeof(line), p), nullptr) << "python3 is needed";
	pclose(p);
	EXPECT_EQ(std::string(line), "2 4 4 16 16 7 4 4 " + std::to_string(t2[0]) + " " + std::to_string(file[352]) + "\n");

	ASSERT_EQ(s->RawData(1), 0);
	EXPECT_EQ(s->RawDataLoaded, 1);
	ASSERT_NE(s->Textures[2].pixels, nullptr);
	EXPECT_EQ(Bytes(s->Textures[2].pixels, s->Textures[2].pixels + 64), t2);
	EXPECT_EQ(Bytes(s->BumpMaps[7].pixels, s->BumpMaps[7].pixels + 256), b7);

	// Only slot 2 used: one record is read, slot 7 stays as it was.
	ASSERT_EQ(s->RawData(0), 0);
	s->Textures[7].used = 0;
	ASSERT_EQ(s->RawData(1), 0);
	EXPECT_NE(s->Textures[2].pixels, nullptr);
	EXPECT_EQ(s->Textures[7].pixels, nullptr);
	s->Textures[7].used = 1;

	// A record naming another slot: -1, the reading goes on.
	Bytes changed = file;
	changed[0] = 3;
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
	}
	EXPECT_EQ(s->RawData(1), -1);
	EXPECT_NE(s->BumpMaps[7].pixels, nullptr);
	// A record cut short: -1, the slots not reached stay as they were.
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(file.data()), 300);
	}
	unsigned char* kept = s->Textures[2].pixels;
	EXPECT_EQ(s->RawData(1), -1);
	EXPECT_EQ(s->Textures[2].pixels, kept);
}

TEST_F(RawFile, RefusalsKeepEveryCopy) {
	s->KeepRawPixels = 0;
	EXPECT_EQ(s->RawData(0), 0);
	EXPECT_NE(s->Textures[2].pixels, nullptr);
	s->KeepRawPixels = 1;
	ASSERT_TRUE(s->SetDumpName((Temp("no_folder") + "/raw.bin").c_str()));
	EXPECT_EQ(s->RawData(0), -1);
	EXPECT_EQ(s->RawDataLoaded, 1);
	EXPECT_NE(s->Textures[2].pixels, nullptr);
	EXPECT_NE(s->BumpMaps[7].pixels, nullptr);
	ASSERT_TRUE(s->SetDumpName(""));
	EXPECT_EQ(s->RawData(0), -1);
	EXPECT_EQ(s->RawData(1), -1);
}

TEST_F(RawFile, FreeingForRealTime) {
	ASSERT_TRUE(s->SetDumpName(""));
	s->BumpMaps[7].flags = 1; // reduced: stays
	s->KeepRawPixels = 555;
	s->nWorldObjects = 2;
	for (int i = 0; i < 2; i++) {
		s->WorldObjects[i] = new CObject3D;
		s->WorldObjects[i]->Underwater = 7;
	}
	std::snprintf(s->WorldObjects[0]->Name, 128, "lake UNDERWATER part");
	s->WorldCompanion[0][1] = new CObject3D;
	s->FreeRessourcesForRealtimeExceptRawTexture();
	EXPECT_NE(s->Textures[2].pixels, nullptr);
	EXPECT_NE(s->BumpMaps[2].pixels, nullptr);
	EXPECT_NE(s->WorldCompanion[0][1], nullptr);
	EXPECT_EQ(s->WorldObjects[0]->Underwater, 1);
	EXPECT_EQ(s->WorldObjects[1]->Underwater, 0);
	s->FreeRessourcesForRealtime();
	EXPECT_EQ(s->BumpMaps[2].used, 0) << "555 drops the bump maps that are not reduced";
	EXPECT_EQ(s->BumpMaps[7].used, 1);
	EXPECT_NE(s->Textures[2].pixels, nullptr) << "555 keeps the texture copies";
	EXPECT_EQ(s->WorldCompanion[0][1], nullptr);
}

} // namespace
