// The decoding pool: shrinking, glow curves, pool sizes, waits that sleep, and slots decoded by 2, 4 and 12 workers
// against independent decoders (libpng for PNG files, OpenJPEG's own opj_compress / opj_decompress tools for
// JPEG 2000).
#include <gtest/gtest.h>
#include <png.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SceneTestUtil.h"
#include "scene/TexturePool.h"
#include "scene/ZEB.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string Temp(const std::string& name) {
	return ::testing::TempDir() + "pool_" + std::to_string(getpid()) + "_" + name;
}

Bytes ReadAll(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A PNG file written by libpng from channels (1 grey, 3 RGB, 4 RGBA) bytes per texel.
bool WritePng(const std::string& path, const Bytes& texels, int w, int h, int channels) {
	png_image img{};
	img.version = PNG_IMAGE_VERSION;
	img.width = static_cast<png_uint_32>(w);
	img.height = static_cast<png_uint_32>(h);
	img.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
	return png_image_write_to_file(&img, path.c_str(), 0, texels.data(), 0, nullptr) != 0;
}

// libpng's reading of a PNG file as RGBA; alpha is the file's, or 255.
Bytes ReadPngRGBA(const Bytes& file, int* w, int* h, bool* hasAlpha) {
	png_image img{};
	img.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return {};
	*hasAlpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
	img.format = PNG_FORMAT_RGBA;
	Bytes out(PNG_IMAGE_SIZE(img));
	if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
	*w = static_cast<int>(img.width);
	*h = static_cast<int>(img.height);
	return out;
}

Bytes Random(size_t n, unsigned seed) {
	std::mt19937 rng(seed);
	Bytes b(n);
	for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
	return b;
}

bool Shell(const std::string& cmd) {
	return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// The slots' blocks: the scene's destructor leaves them to the clean-up, which needs no renderer here.
struct SlotsFreed {
	ZEB* z;
	~SlotsFreed() {
		for (InfoTexture* table : {z->Textures, z->BumpMaps})
			for (int i = 0; i < MAX_TEXTURES; i++) {
				InfoTexture& t = table[i];
				for (unsigned char** p : {&t.pixels, &t.reduced, &t.pngData, &t.jp2Data, &t.overglow, &t.normalMap}) {
					delete[] * p;
					*p = nullptr;
				}
			}
	}
};

unsigned char* Copy(const Bytes& b) {
	unsigned char* p = new unsigned char[b.size()];
	std::memcpy(p, b.data(), b.size());
	return p;
}

// [SECTION] Shrinking, glow curves, pool sizes

TEST(TexturePool, ReDimSizes) {
	struct Case {
		unsigned flags;
		int w, h, nw, nh;
	} cases[] = {{0x1800, 2000, 3000, 512, 512}, {0x1800, 300, 3000, 128, 128}, {0x1800, 100, 3000, 100, 3000},
	             {0x100, 300, 3000, 256, 256},   {0x100, 3000, 3000, 512, 512}, {0x100, 3000, 2048, 256, 256},
	             {0x40000, 300, 257, 150, 128},  {0x40000, 300, 256, 300, 256}, {0, 4000, 4000, 4000, 4000}};
	for (const Case& c : cases) {
		IMAGE_DATAS pic;
		pic.width = c.w;
		pic.height = c.h;
		pic.isGray = 1;
		pic.data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(c.w) * c.h, 1));
		ASSERT_TRUE(ReDim(&pic, c.flags));
		EXPECT_EQ(pic.width, c.nw) << c.flags << " " << c.w << "x" << c.h;
		EXPECT_EQ(pic.height, c.nh) << c.flags << " " << c.w << "x" << c.h;
		EXPECT_EQ(pic.isGray, 1);
		std::free(pic.data);
	}
	// 512 -> 256: output column 1 samples source column 2 (R = x / 2 tells), column 255 its own neighbour 511
	// (G = 200 on odd columns tells).
	IMAGE_DATAS pic;
	pic.width = pic.height = 512;
	pic.data = static_cast<unsigned char*>(std::malloc(512 * 512 * 4));
	for (int y = 0; y < 512; y++)
		for (int x = 0; x < 512; x++) {
			unsigned char* p = pic.data + (y * 512 + x) * 4;
			p[0] = static_cast<unsigned char>(x / 2);
			p[1] = x & 1 ? 200 : 0;
			p[2] = static_cast<unsigned char>(y / 2);
			p[3] = 255;
		}
	ASSERT_TRUE(ReDim(&pic, 0x100));
	ASSERT_EQ(pic.width, 256);
	EXPECT_EQ(pic.data[1 * 4 + 0], 1);     // (1 + 1 + 1 + 1) >> 2 from columns 2 and 3
	EXPECT_EQ(pic.data[255 * 4 + 1], 200); // column 511 with itself as right neighbour
	EXPECT_EQ(pic.data[(255 * 256) * 4 + 2], 255) << "the last row is its own lower neighbour";
	std::free(pic.data);
}

TEST(TexturePool, GlowCurvesAndPoolSizes) {
	IMAGE_DATAS pic;
	pic.width = 256;
	pic.height = 1;
	pic.data = static_cast<unsigned char*>(std::malloc(256 * 4));
	for (int i = 0; i < 256; i++)
		for (int c = 0; c < 4; c++) pic.data[4 * i + c] = static_cast<unsigned char>(c == 3 ? 255 - i : i);
	unsigned char* g = OverglowTexture(&pic, 0x0F4, 3);
	ASSERT_NE(g, nullptr);
	for (int i = 0; i < 256; i++) {
		EXPECT_EQ(g[4 * i], i);
		EXPECT_EQ(g[4 * i + 1], i >= 68 ? 255 : (i * 15) >> 2) << i;
		EXPECT_EQ(g[4 * i + 2], 0);
		EXPECT_EQ(g[4 * i + 3], 255 - i);
	}
	delete[] g;
	FillPrecalcColors();
	g = OverglowTexture(&pic, 0, 2);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g[4 * 128], 64);
	EXPECT_EQ(g[4 * 255 + 1], 254);
	delete[] g;
	EXPECT_EQ(OverglowTexture(&pic, 0x0F4, 0), nullptr);
	EXPECT_EQ(OverglowTexture(&pic, 0x0F4, 4), nullptr);
	std::free(pic.data);
	const int curves[3][2] = {{16, 255}, {32, 253}, {64, 254}};
	for (int k = 0; k < 3; k++) {
		EXPECT_EQ(precalc_colors[k][128], curves[k][0]);
		EXPECT_EQ(precalc_colors[k][255], curves[k][1]);
	}
	const int sizes[][2] = {{1, 2}, {2, 2}, {3, 2}, {24, 12}, {64, 32}, {200, 32}};
	for (auto [cores, workers] : sizes) EXPECT_EQ(LOADTEXTURE_PoolSize(cores), workers) << cores;
}

// [SECTION] Decoding against independent decoders

struct Fixture {
	std::string name;
	Bytes stored; // the file's bytes as the slot holds them
	bool jp2 = false;
	int quality = 100;
	Bytes expected; // RGBA after the alpha rule; empty: the slot must be emptied
	int w = 0, h = 0;
};

// Pictures: PNG with and without alpha, JPEG 2000 with 4, 3 and 1 components (jp2 and j2k), two corrupt ones.
std::vector<Fixture> MakeFixtures() {
	std::vector<Fixture> out;
	const int w = 40, h = 36;
	struct Source {
		const char* name;
		int channels;
		const char* ext; // "" for a PNG slot
		int quality;
	} sources[] = {{"rgba", 4, "", 100},   {"rgb", 3, "", 60},     {"jp4", 4, ".jp2", 100},
	               {"jp3", 3, ".jp2", 60}, {"jp1", 1, ".j2k", 60}, {"jp1b", 1, ".jp2", 100}};
	unsigned seed = 1;
	for (const Source& s : sources) {
		Fixture f;
		f.name = s.name;
		f.quality = s.quality;
		const std::string png = Temp(std::string(s.name) + ".png");
		if (!WritePng(png, Random(static_cast<size_t>(w) * h * s.channels, seed++), w, h, s.channels)) return {};
		std::string decoded = png;
		if (s.ext[0]) {
			const std::string coded = Temp(std::string(s.name) + s.ext), back = Temp(std::string(s.name) + "_d.png");
			if (!Shell("opj_compress -i " + png + " -o " + coded) ||
			    !Shell("opj_decompress -i " + coded + " -o " + back))
				return {};
			f.stored = ReadAll(coded);
			f.jp2 = true;
			decoded = back;
			std::remove(coded.c_str());
		} else {
			f.stored = ReadAll(png);
		}
		bool alpha = false;
		f.expected = ReadPngRGBA(ReadAll(decoded), &f.w, &f.h, &alpha);
		if (f.expected.empty()) return {};
		if (!alpha)
			for (size_t i = 3; i < f.expected.size(); i += 4)
				f.expected[i] = static_cast<unsigned char>(s.quality * 255 / 100);
		std::remove(png.c_str());
		if (decoded != png) std::remove(decoded.c_str());
		out.push_back(f);
	}
	Fixture bad;
	bad.name = "corrupt png";
	bad.stored = out[0].stored;
	for (size_t i = 40; i < bad.stored.size(); i++) bad.stored[i] ^= 0x5A;
	out.push_back(bad);
	bad.name = "corrupt jp2";
	bad.stored = out[2].stored;
	bad.stored.resize(bad.stored.size() / 3);
	bad.jp2 = true;
	out.push_back(bad);
	return out;
}

void Fill(ZEB& z, const std::vector<Fixture>& fx) {
	for (size_t k = 0; k < fx.size(); k++) {
		InfoTexture& t = z.Textures[3 * k + 1]; // spread over the table, gaps between
		t.used = 1;
		t.quality = static_cast<unsigned char>(fx[k].quality);
		if (fx[k].jp2) {
			t.jp2Data = Copy(fx[k].stored);
			t.jp2Size = static_cast<int>(fx[k].stored.size());
		} else {
			t.pngData = Copy(fx[k].stored);
			t.pngSize = static_cast<int>(fx[k].stored.size());
		}
	}
}

TEST(TexturePoolThreads, SlotsMatchTheIndependentDecodersWithAnyWorkerCount) {
	const std::vector<Fixture> fx = MakeFixtures();
	ASSERT_FALSE(fx.empty()) << "libpng, opj_compress and opj_decompress are needed (libopenjp2-tools)";
	std::vector<std::vector<Bytes>> results;
	for (int workers : {2, 4, 12}) {
		ScenePtr s{NewScene()};
		ASSERT_NE(s, nullptr);
		SlotsFreed freed{s.get()};
		Fill(*s, fx);
		EXPECT_EQ(LOADTEXTURE_Run(s.get(), POOL_TEXTURES, 0, 0, workers), workers);
		std::vector<Bytes> slots;
		for (size_t k = 0; k < fx.size(); k++) {
			const InfoTexture& t = s->Textures[3 * k + 1];
			if (fx[k].expected.empty()) {
				EXPECT_EQ(t.used, 0) << fx[k].name;
				EXPECT_EQ(t.pixels, nullptr) << fx[k].name;
				slots.emplace_back();
				continue;
			}
			ASSERT_EQ(t.used, 1) << fx[k].name;
			ASSERT_NE(t.pixels, nullptr) << fx[k].name;
			ASSERT_EQ(t.width, fx[k].w);
			ASSERT_EQ(t.height, fx[k].h);
			const Bytes got(t.pixels, t.pixels + fx[k].expected.size());
			EXPECT_EQ(got, fx[k].expected) << fx[k].name << " with " << workers << " workers";
			if (fx[k].jp2) {
				EXPECT_EQ(t.pngData, nullptr);
			}
			slots.push_back(got);
		}
		results.push_back(slots);
		for (int k = 0; k < MAX_TEXTURES; k++) EXPECT_FALSE(k % 3 != 1 && s->Textures[k].used) << k;
	}
	EXPECT_EQ(results[0], results[1]);
	EXPECT_EQ(results[0], results[2]);
}

TEST(TexturePoolThreads, BumpMapRules) {
	// A grey picture of 40 x 36 as JPEG 2000, and an RGB one.
	const std::string png = Temp("bump.png"), rgb = Temp("bumprgb.png"), jp = Temp("bump.jp2"),
	                  jrgb = Temp("bumprgb.jp2");
	const Bytes heights = Random(40 * 36, 9);
	ASSERT_TRUE(WritePng(png, heights, 40, 36, 1));
	ASSERT_TRUE(WritePng(rgb, Random(40 * 36 * 3, 10), 40, 36, 3));
	ASSERT_TRUE(Shell("opj_compress -i " + png + " -o " + jp) && Shell("opj_compress -i " + rgb + " -o " + jrgb))
	    << "opj_compress is needed (libopenjp2-tools)";
	const std::string back = Temp("bump_d.png");
	ASSERT_TRUE(Shell("opj_decompress -i " + jp + " -o " + back)) << "opj_decompress is needed";
	int dw = 0, dh = 0;
	bool alpha = false;
	const Bytes decoded = ReadPngRGBA(ReadAll(back), &dw, &dh, &alpha);
	ASSERT_EQ(decoded.size(), 40u * 36 * 4);
	Bytes expected(40 * 36);
	for (size_t i = 0; i < expected.size(); i++) expected[i] = decoded[4 * i];
	const Bytes grey = ReadAll(jp), colour = ReadAll(jrgb);
	for (const std::string& f : {png, rgb, jp, jrgb, back}) std::remove(f.c_str());

	ScenePtr s{NewScene()};
	ScenePtr r{NewScene()};
	SlotsFreed freedS{s.get()}, freedR{r.get()};
	auto heightsSlot = [&](int slot, int w, int h) {
		InfoTexture& b = s->BumpMaps[slot];
		b.used = 1;
		b.width = w;
		b.height = h;
		b.pixels = Copy(Random(static_cast<size_t>(w) * h, static_cast<unsigned>(slot)));
	};
	auto codedSlot = [&](int slot, const Bytes& code, int w, int h) {
		InfoTexture& b = s->BumpMaps[slot];
		b.used = 1;
		b.width = w;
		b.height = h;
		b.jp2Data = Copy(code);
		b.jp2Size = static_cast<int>(code.size());
	};
	heightsSlot(0, 32, 32);
	heightsSlot(1, 33, 8);
	codedSlot(2, grey, 40, 36);
	codedSlot(3, colour, 40, 36);
	codedSlot(4, grey, 50, 50); // the file said another size
	Bytes corrupt = grey;
	corrupt.resize(corrupt.size() / 2);
	codedSlot(5, corrupt, 40, 36);
	const Bytes kept(s->BumpMaps[1].pixels, s->BumpMaps[1].pixels + 33 * 8);
	EXPECT_GE(LOADTEXTURE_Run(s.get(), POOL_BUMPS, 0, 0, 4), 1);

	EXPECT_EQ(s->BumpMaps[0].used, 0) << "32 x 32 is dropped";
	EXPECT_EQ(s->BumpMaps[0].pixels, nullptr);
	ASSERT_EQ(s->BumpMaps[1].used, 1) << "33 x 8 stays";
	EXPECT_EQ(Bytes(s->BumpMaps[1].pixels, s->BumpMaps[1].pixels + 33 * 8), kept);
	EXPECT_NE(s->BumpMaps[1].normalMap, nullptr);
	ASSERT_EQ(s->BumpMaps[2].used, 1);
	EXPECT_EQ(Bytes(s->BumpMaps[2].pixels, s->BumpMaps[2].pixels + 40 * 36), expected);
	EXPECT_EQ(s->BumpMaps[3].used, 0) << "not grey";
	EXPECT_EQ(s->BumpMaps[3].pixels, nullptr);
	ASSERT_EQ(s->BumpMaps[4].used, 1);
	EXPECT_EQ(s->BumpMaps[4].width, 64);
	EXPECT_EQ(s->BumpMaps[4].height, 64);
	EXPECT_EQ(Bytes(s->BumpMaps[4].pixels, s->BumpMaps[4].pixels + 64 * 64), Bytes(64 * 64, 0));
	EXPECT_EQ(s->BumpMaps[5].used, 0) << "corrupt";

	// Raw heights through the raw pool: the same size rules, shrunk by the load flags.
	s.swap(r);
	heightsSlot(7, 600, 300);
	heightsSlot(8, 20, 20);
	EXPECT_GE(LOADTEXTURE_Run(s.get(), POOL_RAW_BUMPS, 0x100, 0, 2), 1);
	EXPECT_EQ(s->BumpMaps[7].width, 256);
	EXPECT_EQ(s->BumpMaps[7].height, 256);
	EXPECT_EQ(s->BumpMaps[8].used, 0);
	EXPECT_EQ(s->BumpMaps[8].width, 0);
}

// [SECTION] Waiting without spinning

double CpuMs(clockid_t clock) {
	timespec t{};
	clock_gettime(clock, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

TEST(TexturePoolThreads, IdleWorkersAndTheWaitingMainThreadSleep) {
	ScenePtr s{NewScene()};
	ASSERT_NE(s, nullptr);
	SlotsFreed freed{s.get()};

	// A worker with nothing posted, started as a load starts it: idle, it costs no processor time (a worker that
	// polled its mailbox would spend a share of every core it gets in every stretch). The quietest of five tenths
	// of a second is taken, so that the thread's own start on a loaded machine does not count.
	LOADTEXTURE_obj_num[0].store(-1);
	LOADTEXTURE_TH_EXIT[0].store(0);
	LOADTEXTURE_datatextures[0] = {0, &s->Header, s.get(), nullptr, 0, 0};
	LOADTEXTURE_THREADS_LIGHTING.store(1);
	LOADTEXTURE_NBTH = 1;
	ASSERT_EQ(pthread_create(&LOADTEXTURE_th[0], nullptr, LOADTEXTURE_ThreadObj, &LOADTEXTURE_datatextures[0]), 0);
	clockid_t worker{};
	ASSERT_EQ(pthread_getcpuclockid(LOADTEXTURE_th[0], &worker), 0);
	double idleCpu = 1e9;
	for (int k = 0; k < 5; k++) {
		const double before = CpuMs(worker);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		idleCpu = std::min(idleCpu, CpuMs(worker) - before);
	}
	LOADTEXTURE_THREADS_LIGHTING.store(0);
	LOADTEXTURE_THWaitThreads(); // wakes the sleeper to see the run flag down
	EXPECT_EQ(LOADTEXTURE_TH_EXIT[0].load(), 1);
	EXPECT_LT(idleCpu, 5.0) << "ms of processor time in 100 ms idle";

	// One worker decoding many large pictures: the main thread waiting for it to hand back (for a free worker,
	// then for the last job) spends almost none of the run's time on the processor. The run must outlast the
	// waits' set-up for the comparison to tell, which a fixed count of pictures does on a loaded machine but not on
	// a quiet one (or in the optimised build): the count doubles until it does.
	const int side = 512;
	const std::string png = Temp("large.png");
	ASSERT_TRUE(WritePng(png, Random(static_cast<size_t>(side) * side * 4, 77), side, side, 4));
	const Bytes file = ReadAll(png);
	std::remove(png.c_str());
	double wall = 0, mainCpu = 0;
	for (int slots = 12; wall <= 100.0 && slots <= MAX_TEXTURES; slots *= 2) {
		ScenePtr d{NewScene()};
		ASSERT_NE(d, nullptr);
		SlotsFreed decoded{d.get()};
		for (int i = 0; i < slots; i++) {
			InfoTexture& t = d->Textures[i];
			t.used = 1;
			t.quality = 100;
			t.pngData = Copy(file);
			t.pngSize = static_cast<int>(file.size());
		}
		const auto start = std::chrono::steady_clock::now();
		const double mainBefore = CpuMs(CLOCK_THREAD_CPUTIME_ID);
		ASSERT_EQ(LOADTEXTURE_Run(d.get(), POOL_TEXTURES, 0, 0, 1), 1);
		mainCpu = CpuMs(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
		wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		for (int i = 0; i < slots; i++) {
			ASSERT_NE(d->Textures[i].pixels, nullptr) << i;
			EXPECT_EQ(d->Textures[i].width, side) << i;
		}
	}
	EXPECT_GT(wall, 100.0) << "the decodes must outlast the waits' set-up for the comparison to tell";
	EXPECT_LT(mainCpu, wall / 10) << mainCpu << " ms of processor time on the main thread in a run of " << wall
	                              << " ms";
}

} // namespace
