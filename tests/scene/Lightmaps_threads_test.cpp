// The light-map pool under threads: the same pending pages, face indices and light-map coordinates whatever the
// number of workers, when worker starts fail, and in the shadowed mode that reads the workers' tree copies; the
// worker threads a start limit lets run, as the threads themselves record it, and the calling thread's own bake.
#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "LightingTestUtil.h"
#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/LightmapSize.h"
#include "render/3DAPIBase.h"
#include "scene/LightMaps.h"
#include "spatial/BSPLight.h"

namespace {

// Everything a bake leaves in the world objects, as bytes.
struct Result {
	std::vector<unsigned char> pages;
	std::vector<int> indices;
	std::vector<float> coordinates;
	bool operator==(const Result& o) const {
		return pages == o.pages && indices == o.indices && coordinates == o.coordinates;
	}
};

struct PoolWorld : World {
	C3DAPIBASE api;
	PoolWorld() {
		s->Renderer = &api;
		s->LightmapSize = 8;
		SIZE_LIGHTMAPS = 8;
		s->NextLightmap = 8;
		s->LightReach = 30.0f;
		s->RandomShadow = 0;
		s->SunDirection.Init(0.3f, -1.0f, 0.2f);
	}
	~PoolWorld() {
		s->Renderer = nullptr;
		SIZE_LIGHTMAPS = 16;
		LM_TEST_CORES = 0;
		LM_TEST_START_LIMIT = -1;
	}
	// n boxes of varied sizes and kinds on a grid, lights among them
	void Fill(int n, int lights) {
		std::mt19937 rng(11);
		std::uniform_real_distribution<float> size(0.8f, 4.0f);
		for (int i = 0; i < n; i++) {
			const CVector lo{6.0f * (i % 8), 0.0f, 6.0f * (i / 8)};
			const int i2 = Add(MakeBox(lo, lo + CVector{size(rng), size(rng), size(rng)}, ALL_SIDES, i % 3 == 0 ? 2 : 0));
			s->WorldSwitch[i2] = 0;
		}
		for (int l = 0; l < lights; l++) {
			api.SetLightPoint(l, CVector{6.0f * (l % 8) + 2.0f, 3.0f, 6.0f * (l / 2) + 1.0f}, 1.0f, 0.8f - 0.1f * l, 0.5f,
			                  0.05f, 40.0f);
			api.NbLights = l + 1;
		}
		s->CalcLinks();
		s->Boxes(-1);
	}
	Result Bake(int cores, int startLimit) {
		LM_TEST_CORES = cores;
		LM_TEST_START_LIMIT = startLimit;
		s->BakeWorldObjectsOnPool();
		Result r;
		for (int i = 0; i < s->nWorldObjects; i++) {
			CObject3D* o = s->WorldObjects[i];
			if (o->PendingLightmaps)
				for (CElement<CPendingLightmap>* e = o->PendingLightmaps->First; e; e = e->next) {
					const int side = s->LightmapSize * e->value.Class / 4;
					r.pages.push_back(static_cast<unsigned char>(e->value.Class));
					r.pages.insert(r.pages.end(), e->value.Texels, e->value.Texels + side * side * 4);
				}
			for (int f = 0; f < o->nFaces; f++) {
				r.indices.push_back(o->Faces[f].nL);
				r.indices.push_back(o->Faces[f].nL2);
			}
			for (int v = 0; v < o->nVertices; v++) {
				r.coordinates.push_back(o->Vertices[v].Map2.x);
				r.coordinates.push_back(o->Vertices[v].Map2.y);
			}
		}
		s->CleanGenerators();
		return r;
	}
};

TEST(LightmapPoolThreads, SameBytesWhateverTheWorkers) {
	struct Run {
		int cores, startLimit;
	} runs[] = {{1, -1}, {2, -1}, {8, -1}, {8, 0}, {8, 3}};
	Result first;
	for (const Run& r : runs) {
		SCOPED_TRACE(testing::Message() << r.cores << " cores, starts limited to " << r.startLimit);
		PoolWorld w;
		w.Fill(40, 3);
		const Result got = w.Bake(r.cores, r.startLimit);
		ASSERT_GT(got.pages.size(), 40u * 6 * 8);
		if (first.pages.empty())
			first = got;
		else
			EXPECT_TRUE(got == first);
	}
}

// Every job is baked: each bakeable object holds eight pending pages per chart of its own (the charts counted from
// its faces' tags), an object switched off holds none, whatever the number of workers. A job lost on every worker
// count alike leaves its object no pages, which the comparison of worker counts above would not see. (A job given
// out again after its bake finds its charts released and adds nothing; given to two workers at once, it races.)
TEST(LightmapPoolThreads, EveryObjectBakedExactlyOnce) {
	for (int cores : {1, 2, 3, 8, 32}) {
		SCOPED_TRACE(testing::Message() << cores << " cores");
		PoolWorld w;
		w.Fill(40, 2);
		for (int i = 0; i < w.s->nWorldObjects; i += 7) w.s->WorldSwitch[i] = 1;
		LM_TEST_CORES = cores;
		w.s->BakeWorldObjectsOnPool();
		for (int i = 0; i < w.s->nWorldObjects; i++) {
			CObject3D* o = w.s->WorldObjects[i];
			std::vector<bool> seen;
			int charts = 0;
			for (int f = 0; f < o->nFaces; f++) {
				const int t = o->Faces[f].tag;
				if (t < 1) continue;
				if (static_cast<size_t>(t) >= seen.size()) seen.resize(static_cast<size_t>(t) + 1);
				if (!seen[static_cast<size_t>(t)]) charts++;
				seen[static_cast<size_t>(t)] = true;
			}
			const int pending = o->PendingLightmaps ? o->PendingLightmaps->Length() : 0;
			if (w.s->WorldSwitch[i] == 1) {
				EXPECT_EQ(pending, 0) << "object " << i;
			} else {
				EXPECT_EQ(charts, 6) << "object " << i;
				EXPECT_EQ(pending, 8 * charts) << "object " << i;
			}
		}
		w.s->CleanGenerators();
	}
}

// Threads of this process, as the kernel lists them.
int TaskCount() {
	int n = 0;
	if (DIR* d = opendir("/proc/self/task")) {
		while (const dirent* e = readdir(d))
			if (e->d_name[0] != '.') n++;
		closedir(d);
	}
	return n;
}

// The task count once it is at most n, or as it is after 2 s: a joined thread leaves /proc/self/task a moment
// after its join has returned, while a thread left running never does.
int TaskCountOnceAtMost(int n) {
	int now = TaskCount();
	for (int k = 0; k < 2000 && now > n; k++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		now = TaskCount();
	}
	return now;
}

double Seconds(clockid_t clock) {
	timespec t{};
	clock_gettime(clock, &t);
	return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// The workers a bake really starts: each worker thread raises its own exit flag as it leaves its loop (the bake
// clears all 32 first), so the flags raised are the threads that ran, whatever the pool counted. A start limit
// of L lets exactly L workers start (the lowest numbers), never more than the cores allow; with a limit of 0 no
// thread starts and the calling thread bakes every object: it then spends the bake's time itself, nearly all the
// process's, where a lone worker would leave it the reservation only. The bytes are the same either way, so only
// the threads tell the counts apart. No thread outlives the bake.
TEST(LightmapPoolThreads, StartLimitStartsThatManyWorkersAndZeroBakesOnTheCaller) {
	struct Case {
		int cores, limit, started;
	} const cases[] = {{8, 0, 0}, {8, 1, 1}, {8, 2, 2}, {8, 8, 8}, {8, -1, 8}, {3, 6, 3}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.cores << " cores, starts limited to " << c.limit);
		PoolWorld w;
		w.Fill(12, 1);
		for (std::atomic<int>& f : LM_TH_EXIT) f.store(1); // a flag the bake leaves up would count as a worker
		const int tasks = TaskCount();
		LM_TEST_CORES = c.cores;
		LM_TEST_START_LIMIT = c.limit;
		const double thread0 = Seconds(CLOCK_THREAD_CPUTIME_ID), process0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
		w.s->BakeWorldObjectsOnPool();
		const double thread = Seconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
		const double process = Seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
		int ran = 0;
		for (int k = 0; k < LM_MAX; k++)
			if (LM_TH_EXIT[k].load() == 1) {
				ran++;
				EXPECT_LT(k, c.started) << "worker " << k << " ran";
			}
		EXPECT_EQ(ran, c.started);
		EXPECT_EQ(LM_STARTED, 0);
		EXPECT_EQ(TaskCountOnceAtMost(tasks), tasks);
		for (int i = 0; i < w.s->nWorldObjects; i++) {
			CObject3D* o = w.s->WorldObjects[i];
			EXPECT_EQ(o->PendingLightmaps ? o->PendingLightmaps->Length() : 0, 8 * 6) << "object " << i;
		}
		if (c.started == 0) {
			EXPECT_GT(thread, 0.8 * process) << thread << " s of " << process << " s";
		}
		w.s->CleanGenerators();
	}
}

// Floors lit by the sun, each under an occluder that casts into the sun's trees.
struct ShadowWorld : PoolWorld {
	std::vector<int> floors;
	void Fill(int n) {
		s->SunDirection.Init(0, -1, 0);
		for (int i = 0; i < n; i++) {
			const float x = 12.0f * i;
			// drawn inside out: the mesh normal along the sun is lit
			floors.push_back(Add(MakeFan({{x, 0, 0}, {x + 8, 0, 0}, {x + 8, 0, 8}, {x, 0, 8}}, CVector{0, -1, 0}, 2)));
			Add(MakeSquare(3.0f, 1.0f, CVector{0, 1, 0}, 2, x + 4.0f, 4.0f));
		}
		for (int i = 0; i < s->nWorldObjects; i++) s->WorldSwitch[i] = 0;
		s->CalcLinks();
		s->Boxes(-1);
		s->CalculeBSPDayLight(1);
		s->DuplicateBaseBSP();
	}
	// the red byte of combination page 1 at the floor's centre texel
	int Centre(int floor) {
		CObject3D* o = s->WorldObjects[floor];
		const CPendingLightmap& p = o->PendingLightmaps->First->value;
		const int side = s->LightmapSize * p.Class / 4;
		return p.Texels[((side / 2) * side + side / 2) * 4];
	}
};

TEST(LightmapPoolThreads, ShadowedModeDarkensAndStaysDeterministic) {
	std::vector<int> lit;
	{
		ShadowWorld w;
		w.Fill(6);
		w.Bake(4, -1);
		for (int f : w.floors) lit.push_back(w.Centre(f));
	}
	Result first;
	for (int cores : {1, 8}) {
		ShadowWorld w;
		w.Fill(6);
		w.s->lightMapShadows = 1;
		ASSERT_GT(w.s->SunTree->trees.Length(), 0);
		// Bake leaves the pages pending until CleanGenerators; read them through a second pass of the result
		LM_TEST_CORES = cores;
		w.s->BakeWorldObjectsOnPool();
		for (size_t k = 0; k < w.floors.size(); k++) {
			EXPECT_EQ(lit[k], 255);
			EXPECT_LT(w.Centre(w.floors[k]), lit[k]) << "floor " << k;
			EXPECT_EQ(w.Centre(w.floors[k]), 25); // the ambient base only
		}
		Result r;
		for (int i = 0; i < w.s->nWorldObjects; i++)
			for (CElement<CPendingLightmap>* e = w.s->WorldObjects[i]->PendingLightmaps->First; e; e = e->next) {
				const int side = w.s->LightmapSize * e->value.Class / 4;
				r.pages.insert(r.pages.end(), e->value.Texels, e->value.Texels + side * side * 4);
			}
		w.s->CleanGenerators();
		if (first.pages.empty())
			first = r;
		else
			EXPECT_TRUE(r == first);
	}
}

} // namespace
