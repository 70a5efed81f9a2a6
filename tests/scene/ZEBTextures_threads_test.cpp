// Scene files: a file that fills all 448 texture slots decodes on the pool with every slot's own picture, the
// workers side by side, and one file decodes to the same pixels whatever the pool's size (run under
// ThreadSanitizer with the "threads" label).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../storage/PictureTestUtil.h"
#include "SceneTestUtil.h"
#include "scene/TexturePool.h"
#include "scene/ZEB.h"

namespace {

using picture_test::Bytes;

// A w x h RGBA PNG of the pixels (filter 0 rows), made with zlib alone.
Bytes Png(int w, int h, const Bytes& rgba) {
	Bytes raw;
	for (int y = 0; y < h; y++) {
		raw.push_back(0);
		raw.insert(raw.end(), rgba.begin() + static_cast<long>(y) * w * 4,
		           rgba.begin() + static_cast<long>(y + 1) * w * 4);
	}
	Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	picture_test::addChunk(png, "IHDR", picture_test::ihdr(w, h, 8, 6));
	picture_test::addChunk(png, "IDAT", picture_test::zlibCompress(raw));
	picture_test::addChunk(png, "IEND", {});
	return png;
}

TEST(SceneTexturesThreads, AllSlotsDecodeWithTheirOwnPictures) {
	ScenePtr a{NewScene()}, b{NewScene()};
	ASSERT_TRUE(a && b);
	const int w = 4, h = 3;
	for (int s = 0; s < MAX_TEXTURES; s++) {
		const Bytes file = Png(w, h, picture_test::makePixels(w, h, 4, static_cast<unsigned>(s)));
		InfoTexture& t = a->Textures[s];
		t.used = 1;
		t.pngData = new unsigned char[file.size()];
		std::memcpy(t.pngData, file.data(), file.size());
		t.pngSize = static_cast<int32_t>(file.size());
	}
	a->bumpUnitModeLow = 1; // the loaded slots keep their texels
	const std::string path = ::testing::TempDir() + "zebtex_all_" + std::to_string(getpid()) + ".zeb";
	ASSERT_TRUE(a->Save(path.c_str(), false, 0, false, 0));
	ASSERT_EQ(b->Load(path.c_str(), 0x8000), 1u);
	ASSERT_EQ(b->LoadFailure, nullptr) << b->LoadFailure;
	for (int s = 0; s < MAX_TEXTURES; s++) {
		const InfoTexture& t = b->Textures[s];
		ASSERT_TRUE(t.used) << s;
		ASSERT_NE(t.pixels, nullptr) << s;
		ASSERT_EQ(t.width, w) << s;
		ASSERT_EQ(t.height, h) << s;
		const Bytes want = picture_test::makePixels(w, h, 4, static_cast<unsigned>(s));
		ASSERT_EQ(std::memcmp(t.pixels, want.data(), want.size()), 0) << "slot " << s << " got another picture";
	}
	std::remove(path.c_str());
	a->Clean();
	b->Clean();
}

TEST(SceneTexturesThreads, OneFileDecodesAlikeWithTwoAndEightWorkers) {
	// JPEG 2000 textures and grey JPEG 2000 bump maps (texture mode 1): both pools decode lossy streams, where a
	// slot decoded with another worker's state would show.
	ScenePtr a{NewScene()};
	ASSERT_TRUE(a);
	const int w = 24, h = 20, bw = 40, bh = 36;
	for (int k = 0; k < 24; k++) {
		const int s = 5 * k + 2;
		const Bytes file = Png(w, h, picture_test::makePixels(w, h, 4, static_cast<unsigned>(100 + k)));
		InfoTexture& t = a->Textures[s];
		t.used = 1;
		t.pngData = new unsigned char[file.size()];
		std::memcpy(t.pngData, file.data(), file.size());
		t.pngSize = static_cast<int32_t>(file.size());
		if (k % 4 == 0) {
			const Bytes heights = picture_test::makePixels(bw, bh, 1, static_cast<unsigned>(200 + k));
			InfoTexture& b = a->BumpMaps[s];
			b.used = 1;
			b.pixels = new unsigned char[heights.size()];
			std::memcpy(b.pixels, heights.data(), heights.size());
			b.width = bw;
			b.height = bh;
		}
	}
	a->bumpUnitModeLow = 1;
	const std::string path = ::testing::TempDir() + "zebtex_workers_" + std::to_string(getpid()) + ".zeb";
	ASSERT_TRUE(a->Save(path.c_str(), false, 1, false, 0));
	a->Clean();

	struct Run {
		int cores, workers;
		std::vector<Bytes> textures, bumps;
	} runs[] = {{4, 2, {}, {}}, {16, 8, {}, {}}};
	for (Run& r : runs) {
		ScenePtr b{NewScene()};
		ASSERT_TRUE(b);
		b->KeepRawPixels = 1; // the heights stay after the load's release
		LOADTEXTURE_CORES = r.cores;
		const unsigned result = b->Load(path.c_str(), 0);
		LOADTEXTURE_CORES = 0;
		ASSERT_EQ(result, 0u);
		ASSERT_EQ(b->LoadFailure, nullptr) << b->LoadFailure;
		EXPECT_EQ(LOADTEXTURE_NBTH, r.workers) << r.cores << " processors";
		for (int k = 0; k < 24; k++) {
			const InfoTexture& t = b->Textures[5 * k + 2];
			ASSERT_TRUE(t.used && t.pixels) << k;
			ASSERT_EQ(t.width, w);
			ASSERT_EQ(t.height, h);
			r.textures.emplace_back(t.pixels, t.pixels + static_cast<size_t>(w) * h * 4);
			if (k % 4) continue;
			const InfoTexture& bump = b->BumpMaps[5 * k + 2];
			ASSERT_TRUE(bump.used && bump.pixels) << k;
			ASSERT_EQ(bump.width, bw);
			r.bumps.emplace_back(bump.pixels, bump.pixels + static_cast<size_t>(bw) * bh);
		}
		for (InfoTexture* table : {b->Textures, b->BumpMaps})
			for (int i = 0; i < MAX_TEXTURES; i++) {
				delete[] table[i].pixels;
				table[i].pixels = nullptr;
			}
		b->Clean();
	}
	std::remove(path.c_str());
	ASSERT_EQ(runs[0].textures.size(), 24u);
	ASSERT_EQ(runs[0].bumps.size(), 6u);
	for (size_t k = 0; k < runs[0].textures.size(); k++)
		EXPECT_EQ(runs[0].textures[k], runs[1].textures[k]) << "texture " << k;
	for (size_t k = 0; k < runs[0].bumps.size(); k++) EXPECT_EQ(runs[0].bumps[k], runs[1].bumps[k]) << "bump " << k;
	// the streams are lossy: the pixels came from the decoder, not from a copy of the saved picture
	EXPECT_NE(runs[0].textures[0], picture_test::makePixels(w, h, 4, 100));
}

TEST(SceneTexturesThreads, SectionsWithoutSlotsStillStartAndStopThePool) {
	const char* files[] = {
	    R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, "textures": []})",
	    R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, "bumps": []})",
	    R"({"header": {"recordStorage": 2, "realtimeFlags": 1, "rawTextures": 1}, "bumps": []})",
	};
	const std::string path = ::testing::TempDir() + "zebtex_empty_" + std::to_string(getpid()) + ".zeb";
	for (const char* json : files) {
		const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py write '" + path + "'";
		FILE* p = popen(cmd.c_str(), "w");
		ASSERT_NE(p, nullptr);
		std::fputs(json, p);
		ASSERT_EQ(pclose(p), 0) << json;
		ScenePtr z{NewScene()};
		ASSERT_TRUE(z);
		// what a pool that never ran leaves behind
		LOADTEXTURE_NBTH = 0;
		for (int n = 0; n < LOADTEXTURE_MAX; n++) LOADTEXTURE_TH_EXIT[n].store(0);
		LOADTEXTURE_CORES = 6;
		z->Load(path.c_str(), 0);
		LOADTEXTURE_CORES = 0;
		ASSERT_EQ(z->LoadFailure, nullptr) << z->LoadFailure;
		EXPECT_EQ(LOADTEXTURE_NBTH, 3) << json;
		for (int n = 0; n < 3; n++) {
			EXPECT_EQ(LOADTEXTURE_TH_EXIT[n].load(), 1) << "worker " << n << " stopped: " << json;
			EXPECT_EQ(LOADTEXTURE_obj_num[n].load(), -1) << json;
		}
		z->Clean();
	}
	std::remove(path.c_str());
}

} // namespace
