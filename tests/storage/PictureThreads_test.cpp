// Eight threads decoding PNG and JPEG 2000 streams at once, as the scene loader's
// texture workers do; the chunk CRC table is first built from those threads. The
// pictures have no alpha of their own, and each thread asks for its own alpha mode
// and opacity, so that any state the readers shared between calls would show.
#include "storage/Jpeg2000.h"
#include "storage/Png.h"
#include "PictureTestUtil.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace picture_test;

namespace {

// The alpha each mode gives an RGB pixel, whatever its colour.
struct AlphaMode {
	int mode;
	int alpha; // -1: the caller's opacity
};
const AlphaMode kModes[] = {{ALPHA_OPACITY, -1}, {ALPHA_128, 128},    {ALPHA_OPAQUE, 255},
                            {ALPHA_70, 70},      {ALPHA_OPACITY, -1}, {ALPHA_150, 150}};

Bytes WithAlpha(const Bytes& rgb, unsigned char alpha) {
	Bytes rgba;
	for (size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], alpha});
	return rgba;
}

} // namespace

TEST(PictureThreads, EightDecodersAtOnceEachWithItsOwnAlphaMode) {
	const int w = 48, h = 40;
	std::vector<Bytes> sources, pngs, jp2s;
	for (int i = 0; i < 4; i++) {
		Bytes px = makePixels(w, h, 3, unsigned(i + 1));
		Bytes raw;
		for (int y = 0; y < h; y++) {
			raw.push_back(0);
			raw.insert(raw.end(), px.begin() + long(y) * w * 3, px.begin() + long(y + 1) * w * 3);
		}
		pngs.push_back(makePng(w, h, 2, raw));
		// A lossless JPEG 2000 stream of the same pixels, made by opj_compress from a PPM file.
		TempFile input("thread" + std::to_string(i) + ".ppm");
		std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
		Bytes ppm(head.begin(), head.end());
		ppm.insert(ppm.end(), px.begin(), px.end());
		writeFile(input.path, ppm);
		TempFile output("thread" + std::to_string(i) + ".jp2");
		ASSERT_TRUE(runOk("opj_compress -i " + input.path + " -o " + output.path + " >/dev/null 2>&1"));
		jp2s.push_back(readFile(output.path));
		ASSERT_FALSE(jp2s.back().empty());
		sources.push_back(px);
	}

	std::atomic<int> failures{0};
	std::atomic<bool> go{false};
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&, t] {
			while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
			const unsigned char probe[] = "IEND";
			if (crc("IEND", probe, 0) != 0xAE426082UL) failures++;
			for (int round = 0; round < 6; round++) {
				const int k = (t + round) % 4;
				const AlphaMode& m = kModes[size_t(t + round) % 6];
				const int opacity = 40 + 9 * t;
				IMAGE_DATAS pic{};
				const Bytes& jp2 = jp2s[size_t(k)];
				bool ok;
				if (t % 2 == 0)
					ok = _READ_PNG_FROM_MEM(reinterpret_cast<const char*>(pngs[size_t(k)].data()),
					                        unsigned(pngs[size_t(k)].size()), &pic, char(m.mode), opacity);
				else if (m.alpha < 0) // the caller's opacity is the alpha of every pixel
					ok = READ_JPEG2000(jp2.data(), unsigned(jp2.size()), &pic, m.mode, opacity);
				else
					ok = READ_JPEG2000(jp2.data(), unsigned(jp2.size()), &pic, m.mode);
				const Bytes expected = WithAlpha(sources[size_t(k)], (unsigned char)(m.alpha < 0 ? opacity : m.alpha));
				if (!ok || pic.hasAlpha || pixelsOf(pic) != expected) failures++;
				free(pic.data);
			}
		});
	}
	go.store(true, std::memory_order_release);
	for (auto& th : threads) th.join();
	EXPECT_EQ(failures.load(), 0);
	EXPECT_EQ(crc_table_computed.load(), 1);
}
