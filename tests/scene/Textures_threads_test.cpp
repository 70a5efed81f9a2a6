// The normal-map kernels on several threads at once give what one thread gives: they keep their scratch per
// call. Run again under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "scene/Textures.h"

namespace {

// Runs both normal-map kernels over eight random fields, first one after another and then on eight
// threads at once, and requires the same bytes from both rounds.
TEST(NormalMapThreads, EightFieldsAtOnceGiveTheSerialResults) {
	constexpr int kThreads = 8;
	std::vector<std::vector<char>> fields(kThreads);
	std::vector<std::pair<int, int>> sizes(kThreads);
	for (int t = 0; t < kThreads; t++) {
		std::mt19937 rng(100 + t);
		// From 40 x 30 up to 89 x 65, so scratch shared between two calls would have the wrong
		// size for one of them.
		sizes[t] = {40 + 7 * t, 30 + 5 * t};
		fields[t].resize(static_cast<size_t>(sizes[t].first) * sizes[t].second);
		for (char& c : fields[t]) c = static_cast<char>(rng() % 7 == 0 ? rng() & 0xFF : 100 + t);
	}
	std::vector<std::vector<unsigned char>> serial(kThreads), parallel(kThreads);
	auto run = [&](int t, std::vector<unsigned char>* out) {
		const int w = sizes[t].first, h = sizes[t].second;
		unsigned char* n = getnormalmapfromheightfield(fields[t].data(), w, h);
		unsigned char* q = FourQuadNormalMap(reinterpret_cast<unsigned char*>(fields[t].data()), w, h, false);
		// If either kernel returns null, out stays empty, and the check on serial reports it;
		// delete[] accepts the null.
		if (n && q) {
			out->assign(n, n + static_cast<size_t>(w) * h * 4);
			out->insert(out->end(), q, q + static_cast<size_t>(w) * h * 4);
		}
		delete[] n;
		delete[] q;
	};
	for (int t = 0; t < kThreads; t++) run(t, &serial[t]);
	std::vector<std::thread> threads;
	// Each thread writes its own element of parallel, and the outer vectors are not resized while
	// threads run, so the test adds no race of its own.
	for (int t = 0; t < kThreads; t++) threads.emplace_back(run, t, &parallel[t]);
	for (std::thread& th : threads) th.join();
	for (int t = 0; t < kThreads; t++) {
		ASSERT_FALSE(serial[t].empty());
		EXPECT_EQ(parallel[t], serial[t]) << "field " << t;
	}
}

} // namespace
