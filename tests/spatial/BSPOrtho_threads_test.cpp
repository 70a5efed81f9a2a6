// The physics workers' use of one axis BSP: 64 threads run the slot sphere query at once, one slot each.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "mesh/Object3D.h"
#include "spatial/BSPOrtho.h"

// Builds one tree over 600 small random triangles, records the faces of 200 sphere queries one
// after another, then repeats them from 64 threads on that same tree, thread t with slot t. Build
// and the serial round end before any thread starts, and Free waits for the joins. Lists are
// compared with their order.
TEST(BSPOrthoThreads, SixtyFourSlotsQueriedAtOnceAgreeWithSerialQueries) {
	std::mt19937 rng(12);
	std::uniform_real_distribution<float> u(-8.0f, 8.0f), e(-0.3f, 0.3f);
	CObject3D* m = new CObject3D();
	const int nf = 600;
	m->Init(3 * nf, nf);
	for (int f = 0; f < nf; f++) {
		const CVector c{u(rng), u(rng), u(rng)};
		for (int k = 0; k < 3; k++) m->Vertices[3 * f + k].Stok = c + CVector{e(rng), e(rng), e(rng)};
		m->Faces[f].Init(3 * f, 3 * f + 1, 3 * f + 2);
	}
	m->SetFaces();
	CBSPOrtho tree;
	tree.Build(12, m);
	CMatrix M;
	M.Id();
	M.RotationDegre(20, 40, 60);
	M.Translation(1, 2, 3);
	std::vector<CVector> pts;
	for (int i = 0; i < 200; i++) pts.push_back(CVector{u(rng), u(rng), u(rng)});
	std::vector<std::vector<int>> serial;
	for (CVector& p : pts) {
		std::vector<int> r;
		// Copied out at once, because the next query on slot 0 reuses the list.
		for (CElement<int>* x = tree.GetFaceList(p, 1.5f, M, 0)->First; x; x = x->next) r.push_back(x->value);
		serial.push_back(r);
	}
	const int n = 64;
	std::vector<int> mismatches(n, 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < n; t++)
		threads.emplace_back([&, t] {
			CMatrix mine = M;
			for (size_t i = 0; i < pts.size(); i++) {
				// Staggers the threads so that they ask different points at once: thread 1 starts
				// at point 7, thread 63 at 441 % 200 = 41.
				const size_t k = (i + 7 * static_cast<size_t>(t)) % pts.size();
				CVector p = pts[k];
				std::vector<int> r;
				for (CElement<int>* x = tree.GetFaceList(p, 1.5f, mine, t)->First; x; x = x->next)
					r.push_back(x->value);
				mismatches[static_cast<size_t>(t)] += r != serial[k];
			}
		});
	for (std::thread& th : threads) th.join();
	for (int t = 0; t < n; t++) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << t;
	tree.Free();
	DeleteMesh(m);
}
