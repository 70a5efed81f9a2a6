// Eight threads decoding PNG and JPEG 2000 streams at once, as the scene loader's
// texture workers do; the chunk CRC table is first built from those threads.
#include "storage/Jpeg2000.h"
#include "storage/Png.h"
#include "PictureTestUtil.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace picture_test;

TEST(PictureThreads, EightDecodersAtOnce) {
	const int w = 48, h = 40;
	std::vector<Bytes> sources, pngs, jp2s;
	for (int i = 0; i < 4; i++) {
		Bytes px = makePixels(w, h, 4, unsigned(i + 1));
		Bytes raw;
		for (int y = 0; y < h; y++) {
			raw.push_back(0);
			raw.insert(raw.end(), px.begin() + long(y) * w * 4, px.begin() + long(y + 1) * w * 4);
		}
		pngs.push_back(makePng(w, h, 6, raw));
		// A lossless JPEG 2000 stream of the same pixels, made by opj_compress from a PAM file.
		TempFile input("thread" + std::to_string(i) + ".pam");
		std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
		                   "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
		Bytes pam(head.begin(), head.end());
		pam.insert(pam.end(), px.begin(), px.end());
		writeFile(input.path, pam);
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
				int k = (t + round) % 4;
				IMAGE_DATAS pic{};
				bool ok = (t % 2 == 0) ? _READ_PNG_FROM_MEM(reinterpret_cast<const char*>(pngs[size_t(k)].data()),
				                                            unsigned(pngs[size_t(k)].size()), &pic, 6, 40 + t)
				                       : READ_JPEG2000(jp2s[size_t(k)].data(), unsigned(jp2s[size_t(k)].size()), &pic,
				                                       6, 40 + t);
				if (!ok || pixelsOf(pic) != sources[size_t(k)]) failures++;
				free(pic.data);
			}
		});
	}
	go.store(true, std::memory_order_release);
	for (auto& th : threads) th.join();
	EXPECT_EQ(failures.load(), 0);
	EXPECT_EQ(crc_table_computed.load(), 1);
}
