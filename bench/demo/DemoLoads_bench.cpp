// The pictures and the scene of each effect of the demonstration, decoded and uploaded as render textures the way
// the effect loads them (the scene into the demonstration's Scene, set up as the sequence sets it up, with load flag
// 4), from the data folder the generator writes. Each run's time is set against the effect's allowance D
// (the delay its loading time is taken off): the counter "ratio" is time / D and must stay below 1, or the effect
// starts late. Needs a display (run under xvfb-run); the window is the platform's.
#include <benchmark/benchmark.h>

#include "demo/Initialise.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern ZEB Scene;

namespace {

const std::string& DataFolder() {
	static std::string folder;
	if (folder.empty()) {
		char templ[] = "/tmp/bench_demo_XXXXXX";
		folder = mkdtemp(templ);
		folder += "/data";
		const std::string command = std::string(MAKE_DEMO_DATA) + " " + folder;
		if (system(command.c_str()) != 0) fprintf(stderr, "bench_demo_loads: the generator failed\n");
	}
	return folder;
}

bool Video() {
	static int state = 0;
	if (!state) {
		int w = 320, h = 240;
		state = (OpenWindowC(0, 0, &w, &h, true) && GLDispatchLoadPlatform() == 0 &&
		         Render.InitVideoWindowed(w, h, 0) == 1)
		            ? 1
		            : -1;
		if (state > 0) Initialise();
	}
	return state > 0;
}

struct Load {
	const char* effect;
	int allowanceMs;
	std::vector<std::string> pictures;
	const char* scene; // null: the effect draws a scene loaded before it, or none
};

std::vector<std::string> Caustics() {
	std::vector<std::string> names;
	for (int i = 0; i < 32; i++) {
		char name[40];
		snprintf(name, sizeof name, "caustic/caust%02d.png", i);
		names.push_back(name);
	}
	names.push_back("submarine.png");
	return names;
}

const std::vector<Load>& Loads() {
	static const std::vector<Load> loads = {
	    {"MonarchDebut", 500, {"prelude1.png", "envmap.png"}, nullptr},
	    {"Monarch", 2500, {"end1.png", "end2.png", "prelude2.png", "prelude3.png", "envmap.png"}, "monarch.zeb"},
	    {"Stars", 3000, {"stars.png", "logo.png"}, nullptr},
	    {"Meuf", 3000, {"env.png", "figure.png"}, "meuf.zeb"},
	    {"FoetusCaustic", 500, Caustics(), "foetus.zeb"},
	    {"Ripple", 500, {"envmap.png", "art.png", "code.png", "music.png", "logo.png"}, "ripple.zeb"},
	    {"Skull", 3000, {"explo.png", "elephant.png"}, "skull.zeb"},
	    {"Mandel", 500, {"mandel.png", "explo.png", "fish.png"}, nullptr},
	    {"Wormhole", 3000, {"wormhole.png", "fish.png"}, "wormhole.zeb"},
	};
	return loads;
}

void BM_EffectPicturesAndScene(benchmark::State& state) {
	const Load& load = Loads()[(size_t)state.range(0)];
	state.SetLabel(load.effect);
	if (!Video()) {
		state.SkipWithError("no window with an OpenGL context");
		return;
	}
	const std::string& folder = DataFolder();
	for (auto _ : state) {
		int slot = 2000;
		for (const std::string& name : load.pictures) {
			IMAGE_DATAS picture;
			const std::string path = folder + "/" + name;
			if (!READ_PNG(path.c_str(), &picture, 0)) {
				free(picture.data);
				state.SkipWithError(("cannot read " + path).c_str());
				return;
			}
			Render.CreateTexture(slot++, picture.width, picture.height, (const char*)picture.data, picture.width,
			                     picture.height, 1);
			free(picture.data);
		}
		if (load.scene) {
			const std::string path = folder + "/" + load.scene;
			Scene.lightingMode = 0;
			Scene.Load(path.c_str(), 4);
			const bool loaded = Scene.LoadFailure == nullptr && Scene.nWorldObjects > 0;
			Scene.Clean();
			if (!loaded) {
				state.SkipWithError(("cannot load " + path).c_str());
				return;
			}
		}
		for (int s = 2000; s < slot; s++) Render.FreeTexture(s);
	}
	// (seconds per load) / (D in seconds)
	state.counters["ratio"] = benchmark::Counter(load.allowanceMs / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
	                                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_EffectPicturesAndScene)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
