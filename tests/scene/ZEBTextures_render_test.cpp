// Scene files: what the texture and bump-map sections put on the card during a load. The files are written by
// the independent Python writer (tests/fixtures/zebfile.py) from libpng pictures and hand-made height fields,
// loaded with the render tests' pbuffer context, and the textures are read back with glGetTexImage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GLTestContext.h"
#include "LibpngOracle.h"
#include "SceneTestUtil.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "scene/ZEB.h"

namespace {

using picture_test::Bytes;

bool PyWrite(const std::string& json, const std::string& path) {
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/zebfile.py write '" + path + "'";
	FILE* p = popen(cmd.c_str(), "w");
	if (!p) return false;
	std::fwrite(json.data(), 1, json.size(), p);
	return pclose(p) == 0;
}

std::string Hex(const Bytes& b) {
	static const char* d = "0123456789abcdef";
	std::string s;
	s.reserve(b.size() * 2);
	for (unsigned char c : b) {
		s += d[c >> 4];
		s += d[c & 15];
	}
	return s;
}

// Every texel of a picture of up to 4096 x 4096 differs from the others: the reduction's sampling shows.
unsigned char Channel(int x, int y, int c) {
	switch (c) {
		case 0:
			return static_cast<unsigned char>(x);
		case 1:
			return static_cast<unsigned char>(y);
		case 2:
			return static_cast<unsigned char>((x >> 8) | ((y >> 8) << 4));
		default:
			return static_cast<unsigned char>(7 * x + 3 * y);
	}
}

Bytes Picture(int w, int h, int channels) {
	Bytes b(static_cast<size_t>(w) * h * channels);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			for (int c = 0; c < channels; c++) b[(static_cast<size_t>(y) * w + x) * channels + c] = Channel(x, y, c);
	return b;
}

std::string PngHex(int w, int h, bool alpha) {
	return Hex(picture_test::libpngEncode(w, h, alpha ? 6 : 2, Picture(w, h, alpha ? 4 : 3), PNG_ALL_FILTERS));
}

// The glow picture of kind 3 with value 0x248: red gain 8, green 4, blue 2, in quarters; alpha kept.
Bytes Glow248(const Bytes& rgba) {
	Bytes g = rgba;
	for (size_t i = 0; i < g.size(); i += 4) {
		g[i] = static_cast<unsigned char>(rgba[i] >= 128 ? 255 : 2 * rgba[i]);
		g[i + 2] = static_cast<unsigned char>(rgba[i + 2] / 2);
	}
	return g;
}

unsigned char Height(int x, int y) {
	return static_cast<unsigned char>(x ^ (3 * y) ^ (y >> 5));
}

// An added object whose two faces name texture and bump slots a and b, with the given tag words.
std::string TaggedObject(const char* tag, int a, int b) {
	return R"({"name": "wall", "tag": ")" + std::string(tag) +
	       R"(", "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 1, 0], [0, 1, 0, 0, 1]], "faces": [[0, 1, 2, )" +
	       std::to_string(a) + R"(, 0, 0], [0, 1, 2, )" + std::to_string(b) + R"(, 0, 0]]})";
}

struct SceneTexturesGL : ::testing::Test {
	ScenePtr s{NewScene()};
	C3DAPIBASE* api = nullptr;
	std::vector<std::string> files;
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
			// the copies a load keeps outlive the scene's clean-up by design
			for (InfoTexture* table : {s->Textures, s->BumpMaps})
				for (int i = 0; i < MAX_TEXTURES; i++)
					for (unsigned char** p : {&table[i].pixels, &table[i].reduced, &table[i].pngData, &table[i].jp2Data,
					                          &table[i].overglow, &table[i].normalMap}) {
						delete[] * p;
						*p = nullptr;
					}
			s->Clean();
		}
		delete api;
		for (const std::string& f : files) std::remove(f.c_str());
	}
	// Writes the file with Python and loads it into the scene; false when either step fails.
	bool Load(const std::string& json, unsigned flags) {
		files.push_back(::testing::TempDir() + "zebtexgl_" + std::to_string(getpid()) + "_" +
		                std::to_string(files.size()) + ".zeb");
		if (!PyWrite(json, files.back())) {
			ADD_FAILURE() << "the Python writer refused " << json.substr(0, 300);
			return false;
		}
		s->Load(files.back().c_str(), flags);
		if (s->LoadFailure) ADD_FAILURE() << s->LoadFailure;
		return s->LoadFailure == nullptr;
	}
	CTextureAPI* Texture(int number) {
		return api->IsActiveTexture(number) ? api->TextureContainer->get(number) : nullptr;
	}
	// Level 0 of a texture: its size and, in *alphaBits, the alpha bits of its format.
	Bytes Read(int number, int* w = nullptr, int* h = nullptr, int* alphaBits = nullptr) {
		CTextureAPI* t = Texture(number);
		if (!t) return {};
		glBindTexture(GL_TEXTURE_2D, t->apiID);
		GLint tw = 0, th = 0, a = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &a);
		if (w) *w = tw;
		if (h) *h = th;
		if (alphaBits) *alphaBits = a;
		Bytes b(static_cast<size_t>(tw) * th * 4);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, b.data());
		return b;
	}
};

// [SECTION] Opacity

TEST_F(SceneTexturesGL, OpacityBecomesTheAlphaOfPicturesWithoutIt) {
	struct Row {
		int opacity;
		bool alpha;  // the PNG has its own alpha channel
		int want;    // alpha byte of every texel; -1: the picture's own
		bool opaque; // uploaded without alpha
	} rows[] = {{50, false, 127, false}, {100, false, 255, true},
	            {0, false, 0, false},    {150, false, 126, false}, // taken as it is: the low 8 bits of 150 x 255 / 100
	            {100, true, -1, false},  {30, true, -1, false}};
	const int w = 8, h = 4;
	std::string textures;
	int slot = 0;
	for (const Row& r : rows) {
		if (slot) textures += ", ";
		textures += R"({"index": )" + std::to_string(slot * 5 + 1) + R"(, "kind": 1, "opacity": )" +
		            std::to_string(r.opacity) + R"(, "hex": ")" + PngHex(w, h, r.alpha) + R"("})";
		slot++;
	}
	ASSERT_TRUE(Load(R"({"header": {"recordStorage": 2, "realtimeFlags": 1}, "textures": [)" + textures + "]}", 0));
	for (size_t k = 0; k < std::size(rows); k++) {
		const Row& r = rows[k];
		int tw = 0, th = 0, bits = -1;
		const Bytes got = Read(static_cast<int>(k) * 5 + 1, &tw, &th, &bits);
		ASSERT_EQ(tw, w) << "row " << k;
		ASSERT_EQ(th, h) << "row " << k;
		EXPECT_EQ(bits == 0, r.opaque) << "row " << k << ": alpha bits " << bits;
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++) {
				const unsigned char* t = &got[(static_cast<size_t>(y) * w + x) * 4];
				ASSERT_EQ(t[0], Channel(x, y, 0)) << "row " << k;
				ASSERT_EQ(t[1], Channel(x, y, 1)) << "row " << k;
				ASSERT_EQ(t[2], Channel(x, y, 2)) << "row " << k;
				ASSERT_EQ(t[3], r.want < 0 ? Channel(x, y, 3) : r.want) << "row " << k << " texel " << x << "," << y;
			}
	}
}

// [SECTION] Large slots tagged compressed

TEST_F(SceneTexturesGL, LargeSlotsTaggedCompressedGoUpAsTheirCopy) {
	// Slot 3: 2048 x 2048, slot 4: 2048 x 1024, both tagged compressed by an added object's faces; slot 3 also
	// has a 2048 x 2048 Sub-coded bump map. Glow variants are on, and kind 3 would give both slots a glow picture.
	const int big = 2048;
	Bytes heights(static_cast<size_t>(big) * big);
	for (int y = 0; y < big; y++)
		for (int x = 0; x < big; x++) heights[static_cast<size_t>(y) * big + x] = Height(x, y);
	const std::string json =
	    R"({"header": {"recordStorage": 2, "realtimeFlags": 1, "overglowByte": 1, "addedObjectNames": 1,
	    "addedObjectFlagByte": 2, "addedObjectExtraInt": 1},
	    "added": {"version": 2, "objects": [)" +
	    TaggedObject("TEXTURE AND BUMP COMPRESSED", 3, 4) + R"(]},
	    "textures": [{"index": 3, "kind": 1, "glowKind": 3, "glowValue": 584, "hex": ")" +
	    PngHex(big, big, false) + R"("}, {"index": 4, "kind": 1, "glowKind": 3, "glowValue": 584, "hex": ")" +
	    PngHex(big, big / 2, false) + R"("}],
	    "bumps": [{"index": 3, "w": 2048, "h": 2048, "kind": 1, "hex": ")" +
	    Hex(heights) + R"("}]})";
	ASSERT_TRUE(Load(json, 0));
	ASSERT_EQ(s->TextureStatus[3] & 1, 1) << "the tag words reached the slot";

	const InfoTexture& t3 = s->Textures[3];
	EXPECT_EQ(t3.flags & 1, 1);
	EXPECT_EQ(t3.fullOnCard, 0);
	EXPECT_NE(t3.reduced, nullptr) << "the copy is kept";
	int w = 0, h = 0;
	const Bytes copy = Read(3, &w, &h);
	ASSERT_EQ(w, 512);
	ASSERT_EQ(h, 512);
	for (int y = 0; y < 512; y++)
		for (int x = 0; x < 512; x++)
			for (int c = 0; c < 3; c++)
				ASSERT_EQ(copy[(static_cast<size_t>(y) * 512 + x) * 4 + c], Channel(4 * x, 4 * y, c))
				    << "texel " << x << "," << y << " is source texel " << 4 * x << "," << 4 * y;
	CTextureAPI* glow3 = Texture(3 + TEX_GLOW);
	ASSERT_NE(glow3, nullptr);
	EXPECT_NE(glow3->apiID, Texture(3)->apiID);
	const Bytes glow = Read(3 + TEX_GLOW, &w, &h);
	EXPECT_EQ(w, 512) << "the glow picture is made from the copy";
	Bytes opaqueCopy = copy;
	for (size_t i = 3; i < opaqueCopy.size(); i += 4) opaqueCopy[i] = 255;
	EXPECT_EQ(glow, Glow248(opaqueCopy));

	const InfoTexture& t4 = s->Textures[4];
	EXPECT_EQ(t4.flags & 1, 0) << "a side of 1024 clears the compressed bit";
	EXPECT_EQ(t4.fullOnCard, 1);
	const Bytes full = Read(4, &w, &h);
	ASSERT_EQ(w, big);
	ASSERT_EQ(h, big / 2);
	for (int y = 0; y < big / 2; y += 37)
		for (int x = 0; x < big; x += 13) ASSERT_EQ(full[(static_cast<size_t>(y) * big + x) * 4], Channel(x, y, 0));
	ASSERT_NE(Texture(4 + TEX_GLOW), nullptr);
	EXPECT_EQ(Texture(4 + TEX_GLOW)->apiID, Texture(4)->apiID)
	    << "the worker saw the compressed bit and made no glow picture: s + 2048 shares s";

	const InfoTexture& b3 = s->BumpMaps[3];
	EXPECT_EQ(b3.flags & 1, 1);
	EXPECT_EQ(b3.fullOnCard, 0);
	ASSERT_NE(b3.pixels, nullptr) << "a Sub-coded compressed slot keeps its full heights";
	ASSERT_EQ(b3.width, big);
	EXPECT_EQ(std::memcmp(b3.pixels, heights.data(), heights.size()), 0);
	ASSERT_NE(b3.reduced, nullptr);
	for (int y = 0; y < 512; y++)
		for (int x = 0; x < 512; x++) ASSERT_EQ(b3.reduced[y * 512 + x], Height(4 * x, 4 * y)) << x << "," << y;
	CTextureAPI* normals = Texture(3 + TEX_NORMAL);
	ASSERT_NE(normals, nullptr);
	EXPECT_EQ(normals->width, 512) << "the bump map is built from the copy";
	EXPECT_EQ(normals->height, 512);
}

// [SECTION] Picture copies after upload

TEST_F(SceneTexturesGL, RealtimeFlagsZeroReleasesEveryCopy) {
	for (int realtime : {0, 1}) {
		s->Clean();
		const std::string json = R"({"header": {"recordStorage": 2, "realtimeFlags": )" + std::to_string(realtime) +
		                         R"(}, "textures": [{"index": 0, "kind": 1, "hex": ")" + PngHex(16, 8, true) +
		                         R"("}, {"index": 9, "kind": 1, "opacity": 40, "hex": ")" + PngHex(4, 4, false) +
		                         R"("}], "bumps": [{"index": 9, "w": 40, "h": 2, "kind": 1}]})";
		ASSERT_TRUE(Load(json, 0)) << realtime;
		for (int slot : {0, 9}) {
			const InfoTexture& t = s->Textures[slot];
			ASSERT_TRUE(t.used) << slot;
			EXPECT_EQ(t.pixels == nullptr, realtime == 0) << "slot " << slot << " realtime " << realtime;
			EXPECT_EQ((t.flags & 2) != 0, realtime == 0) << "slot " << slot << " realtime " << realtime;
			EXPECT_FALSE(Read(slot).empty()) << "on the card either way";
		}
		EXPECT_EQ(Read(0), Picture(16, 8, 4));
		ASSERT_TRUE(s->BumpMaps[9].used);
		EXPECT_EQ((s->BumpMaps[9].flags & 2) != 0, realtime == 0) << realtime;
		EXPECT_EQ(s->BumpMaps[9].pixels, nullptr);
		EXPECT_NE(Texture(9 + TEX_NORMAL), nullptr);
	}
}

// [SECTION] Glow variants

TEST_F(SceneTexturesGL, GlowVariantsAndLoadFlag8000) {
	struct Row {
		bool raw;
		unsigned flags;
		bool glow; // s + 2048 exists
	} rows[] = {{false, 0, true}, {false, 0x8000, false}, {true, 0, true}, {true, 0x8000, true}};
	const Bytes rgba = Picture(8, 8, 4);
	for (const Row& r : rows) {
		s->Clean();
		std::string json = R"({"header": {"recordStorage": 2, "realtimeFlags": 1, "overglowByte": 1, "rawTextures": )" +
		                   std::to_string(r.raw ? 1 : 0) + R"(}, "textures": [)";
		// slot 2 gets a glow picture (kind 3), slot 6 none (kind 0): its variant shares it
		for (int slot : {2, 6}) {
			const std::string glow = slot == 2 ? R"("glowKind": 3, "glowValue": 584, )" : R"("glowKind": 0, )";
			if (slot == 6) json += ", ";
			if (r.raw)
				json += R"({"index": )" + std::to_string(slot) + R"(, "w": 8, "h": 8, )" + glow + R"("hex": ")" +
				        Hex(rgba) + R"("})";
			else
				json += R"({"index": )" + std::to_string(slot) + R"(, "kind": 1, )" + glow + R"("hex": ")" +
				        PngHex(8, 8, true) + R"("})";
		}
		json += "]}";
		ASSERT_TRUE(Load(json, r.flags)) << r.raw << " " << r.flags;
		const std::string row = std::string(r.raw ? "raw" : "plain") + " flags " + std::to_string(r.flags);
		ASSERT_EQ(Read(2), rgba) << row;
		ASSERT_EQ(Read(6), rgba) << row;
		CTextureAPI* g2 = Texture(2 + TEX_GLOW);
		CTextureAPI* g6 = Texture(6 + TEX_GLOW);
		EXPECT_EQ(g2 != nullptr, r.glow) << row;
		EXPECT_EQ(g6 != nullptr, r.glow) << row;
		if (!r.glow || !g2 || !g6) continue;
		EXPECT_NE(g2->apiID, Texture(2)->apiID) << row;
		EXPECT_EQ(Read(2 + TEX_GLOW), Glow248(rgba)) << row;
		EXPECT_EQ(g6->apiID, Texture(6)->apiID) << row;
		EXPECT_EQ(s->Textures[2].overglow, nullptr) << "the worker's glow picture is released after upload";
	}
}

} // namespace
