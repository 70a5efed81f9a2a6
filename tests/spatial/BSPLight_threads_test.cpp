// Light-map workers: many threads, each with its own duplicate of one light, query the shared trees at once.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "LightScenes.h"
#include "spatial/BSPLight.h"

TEST(BSPLightThreads, DuplicatesOnSixtyFourThreadsAgreeWithSerialQueries) {
	CBSPLight light;
	lightscenes::RandomOccluders(&light, CVector{0, 0, 25}, 60, 11);
	std::mt19937 rng(4);
	std::uniform_real_distribution<float> u(-10.0f, 10.0f);
	std::vector<CVector> pts;
	for (int i = 0; i < 4000; i++) pts.push_back(CVector{u(rng), u(rng), -3.0f + 0.1f * u(rng)});
	std::vector<char> serial;
	for (CVector& p : pts) serial.push_back(light.Lighted(p));

	const int n = 64;
	std::vector<CBSPLight> workers(n);
	for (CBSPLight& w : workers) w.Duplicate(&light); // before the workers start, as the baker does
	std::vector<std::vector<char>> got(n);
	std::vector<std::thread> threads;
	for (int t = 0; t < n; t++)
		threads.emplace_back([&, t] {
			for (size_t i = 0; i < pts.size(); i++) {
				CVector p = pts[(i + 61 * t) % pts.size()];
				got[t].push_back(workers[t].Lighted(p));
			}
		});
	for (std::thread& th : threads) th.join();
	for (int t = 0; t < n; t++)
		for (size_t i = 0; i < pts.size(); i++) ASSERT_EQ(got[t][i], serial[(i + 61 * t) % pts.size()]) << t;
	for (CBSPLight& w : workers) w.Free();
	light.Free();
}
