// The load step of each effect of the sequence (pictures, scene, buffers, shader compiles) on data made here, as a
// ratio to the delay D that the effect takes its loading time off. Each run calls the effect on a stepped clock
// whose first frame step ends it, with the compensation sleep skipped, so that a run is its load, one or two small
// frames and its clean-up. The counter "load_to_D" is the real time from the call to the compensation (the load the
// effect takes off D) over D; "ratio_to_D" is the real time of the whole run over D; "load_cpu_to_D" is the main
// thread's CPU time over the same span as "load_to_D", over D: the load's own work, which a busy machine does not
// stretch (the real time is that work plus the waits for a core). Before the first run the process loads a scene
// once, as the main program's preload does before the chain, so that the scene's built-in effects, compiled by the
// first scene load of a process, fall on no effect's load whatever the benchmarks chosen.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <time.h> // clock_gettime: the main thread's CPU time

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Initialise.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

extern ZEB Scene;

namespace {

void NoSleep(int) {}
CSteppedClock gClock;
double ThreadCpuMs() {
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}
// Real time and the main thread's CPU time at the effect's compensation, the end of its load.
std::chrono::steady_clock::time_point gLoaded;
double gLoadedCpu = 0;
void Loaded(int, int) {
	gLoaded = std::chrono::steady_clock::now();
	gLoadedCpu = ThreadCpuMs();
}

void Png(const char* path, int w, int h, unsigned seed) {
	IMAGE_DATAS pic;
	pic.width = w;
	pic.height = h;
	pic.data = (unsigned char*)malloc((size_t)w * h * 4);
	for (int i = 0; i < w * h * 4; i++) pic.data[i] = (unsigned char)((i * 2654435761u + seed) >> 13);
	for (int i = 3; i < w * h * 4; i += 4) pic.data[i] = 255;
	SAVE_PNG(path, &pic, 0);
	free(pic.data);
}

CObject3D* Sphere(float radius, int segments, int keys) {
	auto* m = new CObject3D();
	m->OpenSphere2(radius, segments, 0);
	m->CalculateNormals(-1);
	m->nKeys = keys;
	for (int k = 0; k < keys; k++) {
		m->Keys[k] = new CShortVertex[(size_t)m->nVertices]();
		for (int v = 0; v < m->nVertices; v++) {
			const CVector& p = m->Vertices[v].Stok;
			const float s = 1.0f + 0.2f * (float)k;
			m->Keys[k][v].InitStok(p.x * s, p.y, p.z * s);
			m->Keys[k][v].InitNorm(m->Vertices[v].Norm.x, m->Vertices[v].Norm.y, m->Vertices[v].Norm.z);
		}
	}
	return m;
}

void SaveScene(const char* path, std::vector<CObject3D*> objects) {
	Scene.Clean();
	for (size_t i = 0; i < objects.size(); i++) Scene.WorldObjects[i] = objects[i];
	Scene.nWorldObjects = (int)objects.size();
	Scene.Save(path, false, 0, false, 0);
	Scene.Clean();
}

// Window, renderer as the main program sets it up, and the data, once per process.
bool Setup() {
	static int state = 0;
	if (state) return state > 0;
	state = -1;
	int w = 320, h = 240;
	if (!OpenWindowC(0, 0, &w, &h, true) || GLDispatchLoadPlatform() != 0) return false;
	Render.SetParams(7, 15);
	Render.SetParams(22, 1);
	Render.SetParams(8, 50040);
	Render.SecondaryDefault = 512;
	Render.SetTileSecondary(50038, 1024);
	Render.SetTileSecondary(50039, 1024);
	Render.SetTileSecondary(50040, 1024);
	Render.StencilOn = true;
	Render.SetParams(28, 81);
	if (Render.InitVideoWindowed(320, 240, 3) < 1 || !Render.UseSecondary) return false;
	Render.SetParams(16, 63);
	Render.SetParams(19, 69);
	Render.InitViewport();
	Initialise();
	char dir[] = "/tmp/bench_effects_XXXXXX";
	if (!mkdtemp(dir) || chdir(dir) != 0) return false;
	mkdir("data", 0755);
	mkdir("data/caustic", 0755);
	const char* pictures[] = {"data/prelude1.png", "data/end1.png",     "data/envmap.png", "data/stars.png",
	                          "data/env.png",      "data/submarine.png", "data/explo.png", "data/mandel.png",
	                          "data/wormhole.png"};
	for (int i = 0; i < 9; i++) Png(pictures[i], 512, 512, (unsigned)i);
	for (int k = 0; k < 32; k++) {
		char name[64];
		CausticName(k, name, sizeof name);
		Png(name, 256, 256, 100u + (unsigned)k);
	}
	SaveScene("data/monarch.zeb", {Sphere(1.0f, 24, 2)});
	SaveScene("data/meuf.zeb", {Sphere(3.0f, 64, 0)});
	SaveScene("data/foetus.zeb", {Sphere(3.0f, 64, 0)});
	SaveScene("data/skull.zeb", {Sphere(6.0f, 64, 0)});
	SaveScene("data/wormhole.zeb", {Sphere(60.0f, 48, 0), Sphere(1.0f, 16, 0)});
	auto* plate = new CObject3D();
	plate->Grid(4.0f, 4.0f, 100); // the ripple's dense mesh
	plate->CalculateNormals(-1);
	SaveScene("data/ripple.zeb", {plate});
	EffectSleep = NoSleep;
	EffectLoaded = Loaded;
	gClock.now = 1000.0;
	gClock.perSwap = 1000.0; // the first measured frame step ends every effect
	SteppedClock = &gClock;
	InitMandel();
	Scene.Load("data/monarch.zeb", 4);
	Scene.Clean();
	state = 1;
	return true;
}

void Run(benchmark::State& st, int D, const std::function<void()>& before, const std::function<bool()>& effect) {
	if (!Setup()) {
		st.SkipWithError("no window or render targets");
		return;
	}
	double total = 0, load = 0, loadCpu = 0;
	for (auto _ : st) {
		st.PauseTiming();
		before();
		st.ResumeTiming();
		const auto t0 = std::chrono::steady_clock::now();
		const double c0 = ThreadCpuMs();
		gLoaded = t0;
		gLoadedCpu = c0;
		benchmark::DoNotOptimize(effect());
		total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
		load += std::chrono::duration<double, std::milli>(gLoaded - t0).count();
		loadCpu += gLoadedCpu - c0;
	}
	st.counters["ratio_to_D"] = total / (double)st.iterations() / (double)D;
	st.counters["load_to_D"] = load / (double)st.iterations() / (double)D;
	st.counters["load_cpu_to_D"] = loadCpu / (double)st.iterations() / (double)D;
}

void Nothing() {}

void BM_LoadMonarchDebut(benchmark::State& st) {
	char picture[] = "data/prelude1.png";
	Run(st, 500, [] { InitMonarchDebut(); }, [&] { return MonarchDebut(0, 2, picture); });
	Scene.Clean();
}
void BM_LoadMonarch(benchmark::State& st) {
	char picture[] = "data/end1.png";
	Run(st, 2500, Nothing, [&] { return Monarch(0, 0, picture); });
}
void BM_LoadStars(benchmark::State& st) {
	Run(st, 3000, [] { OBJECT_STARS = Sphere(1.0f, 16, 3); }, [] { return Stars(0); });
}
void BM_LoadMeuf(benchmark::State& st) {
	Run(st, 3000, Nothing, [] { return Meuf(0); });
}
void BM_LoadFoetusCaustic(benchmark::State& st) {
	Run(st, 500, Nothing, [] { return FoetusCaustic(0); });
}
void BM_LoadRipple(benchmark::State& st) {
	Run(st, 500, Nothing, [] { return Ripple(0); });
}
void BM_LoadSkull(benchmark::State& st) {
	Run(st, 3000, Nothing, [] { return Skull(0); });
}
void BM_LoadMandel(benchmark::State& st) {
	Run(st, 500, Nothing, [] { return Mandel(0); });
}
void BM_LoadWormhole(benchmark::State& st) {
	Run(st, 3000, Nothing, [] { return Wormhole(0); });
}

} // namespace

BENCHMARK(BM_LoadMonarchDebut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadMonarch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadStars)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadMeuf)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadFoetusCaustic)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadRipple)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadSkull)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadMandel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadWormhole)->Unit(benchmark::kMillisecond)->Iterations(5);
