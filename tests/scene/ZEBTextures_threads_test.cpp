// Scene files: a file that fills all 448 texture slots decodes on the pool with every slot's own picture, the
// workers side by side (run under ThreadSanitizer with the "threads" label).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../storage/PictureTestUtil.h"
#include "SceneTestUtil.h"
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

} // namespace
