// 2D quads per second: rectangles queued in the renderer's batch (written straight into its arrays, 128 a
// draw) against a plain immediate-mode loop issuing the same rectangles with glBegin / glEnd. Each iteration
// queues 1,024 quads and waits for the driver, so both sides pay for their pixels too.
// Needs a display (run under xvfb-run); the window is the platform's.

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <memory>

#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"

namespace {

constexpr int QUADS = 1024;
constexpr int SIZE = 64;

bool Context() {
	static int state = 0;
	if (!state) {
		int w = SIZE, h = SIZE;
		state = (OpenWindowC(0, 0, &w, &h, true) && GLDispatchLoadPlatform() == 0) ? 1 : -1;
	}
	return state > 0;
}

// The started renderer; its batch is drawn with a flat colour effect through the over-class slot while the
// built-in quad effect does not translate, so that both sides really draw.
C3DAPIBASE* Renderer() {
	static C3DAPIBASE* r = nullptr;
	static CVertexBuffer flat;
	if (!r && Context()) {
		r = new C3DAPIBASE;
		if (r->InitVideoWindowed(SIZE, SIZE, 0) != 1) return r = nullptr;
		for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
		r->SetViewport(0, 0, SIZE, SIZE);
		SetBUILTINVertexBuffer(&effect_hll_quads);
		if (!(effect_hll_quads.Flags & VB_PROGRAM)) {
			flat.API = r;
			if (flat.SetVertexProgram("[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nMATRIX PROJ;\n[TECHNIQUE]\n"
			                          "[PASS0]\n[POSITION]\noPos = iPos *4 PROJ;\n[DIFFUSE]\noDiffuse = iDiffuse;\n"
			                          "[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n") != nullptr)
				return r = nullptr;
			r->SetOverClassQuadEffect(&flat);
		}
	}
	return r;
}

float X(int i) {
	return (float)((i * 7) % (SIZE - 8));
}
float Y(int i) {
	return (float)((i * 13) % (SIZE - 8));
}

void BM_QuadBatch(benchmark::State& st) {
	C3DAPIBASE* r = Renderer();
	if (!r) {
		st.SkipWithError("no display or no renderer");
		return;
	}
	for (auto _ : st) {
		for (int i = 0; i < QUADS; i++) r->Quad(X(i), Y(i), 8, 8, 0, 0, 1, 1, 1, 0.5f, 0.25f, 1);
		r->Flush();
		glFinish();
	}
	st.SetItemsProcessed(st.iterations() * QUADS);
}
BENCHMARK(BM_QuadBatch)->Unit(benchmark::kMicrosecond);

void BM_ImmediateQuads(benchmark::State& st) {
	if (!Renderer()) {
		st.SkipWithError("no display or no renderer");
		return;
	}
	GLD::UseProgramObjectARB(0);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glOrtho(0, SIZE, SIZE, 0, -1, 1);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_CULL_FACE);
	for (auto _ : st) {
		for (int i = 0; i < QUADS; i++) {
			const float x = X(i), y = Y(i);
			glBegin(GL_QUADS);
			glColor4f(1, 0.5f, 0.25f, 1);
			glTexCoord2f(0, 0);
			glVertex3f(x, y, 0.5f);
			glTexCoord2f(1, 0);
			glVertex3f(x + 8, y, 0.5f);
			glTexCoord2f(1, 1);
			glVertex3f(x + 8, y + 8, 0.5f);
			glTexCoord2f(0, 1);
			glVertex3f(x, y + 8, 0.5f);
			glEnd();
		}
		glFinish();
	}
	st.SetItemsProcessed(st.iterations() * QUADS);
}
BENCHMARK(BM_ImmediateQuads)->Unit(benchmark::kMicrosecond);

} // namespace
