// A draw loop's state changes: the renderer's SetParams, which skips blends, polygon offsets, depth switches
// and windings already in force, against a caller that issues the same GL calls every time.
// Needs a display (run under xvfb-run); the window is the platform's.

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <memory>

#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"

static bool Context() {
	static int state = 0;
	if (!state) {
		int w = 64, h = 64;
		state = (OpenWindowC(0, 0, &w, &h, true) && GLDispatchLoadPlatform() == 0) ? 1 : -1;
	}
	return state > 0;
}

// Per object of a typical frame: most objects repeat the previous object's states.
static void BM_SetParamsCached(benchmark::State& st) {
	if (!Context()) {
		st.SkipWithError("no display");
		return;
	}
	auto api = std::make_unique<C3DAPIBASE>();
	int i = 0;
	for (auto _ : st) {
		const bool change = (++i & 15) == 0;
		api->SetParams(6, change ? 18 : 1);
		api->SetParams(1, 1);
		api->SetParams(4, change ? 4 : 5);
		api->SetParams(11, change ? 1 : 0);
	}
	glFinish();
}
BENCHMARK(BM_SetParamsCached);

static void BM_DirectGLCalls(benchmark::State& st) {
	if (!Context()) {
		st.SkipWithError("no display");
		return;
	}
	int i = 0;
	for (auto _ : st) {
		const bool change = (++i & 15) == 0;
		glEnable(GL_BLEND);
		glBlendFunc(GL_SRC_ALPHA, change ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
		glEnable(GL_DEPTH_TEST);
		glDepthMask(GL_TRUE);
		glFrontFace(change ? GL_CCW : GL_CW);
		if (change) {
			glEnable(GL_POLYGON_OFFSET_FILL);
			glPolygonOffset(-0.2f, -0.2f);
		} else {
			glDisable(GL_POLYGON_OFFSET_FILL);
		}
	}
	glFinish();
}
BENCHMARK(BM_DirectGLCalls);
