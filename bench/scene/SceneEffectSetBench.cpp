// The scene's effect set built for the richest shadow method (124 effects and the tetrahedron's)
// against compiling and linking the same GLSL texts directly through GL: the difference is the
// translator's share (with the effect holders' own set-up) of a scene load's effect step.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/SceneEffectSet.h"
#include "scene/ZEB.h"
// after the engine headers: Xlib's macros would hide their names
#include "GLTestContext.h"

namespace {

C3DAPIBASE* Renderer() {
	static C3DAPIBASE* r = nullptr;
	if (!r && GLTestContext()) {
		r = new C3DAPIBASE;
		if (r->InitVideoWindowed(64, 64, 0) != 1) r = nullptr;
	}
	return r;
}

ZEB* NewScene() {
	void* p = std::calloc(1, sizeof(ZEB));
	return p ? new (p) ZEB : nullptr;
}

void BM_ShadersInitAllMethods(benchmark::State& state) {
	setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
	C3DAPIBASE* r = Renderer();
	if (!r) {
		state.SkipWithError("no display");
		return;
	}
	ZEB* scene = NewScene();
	scene->Renderer = r;
	int programs = 0;
	for (auto _ : state) {
		scene->ShadowMode = 3;
		scene->shaders_init();
		state.PauseTiming();
		programs += SCENE_EFFECT_ROWS + 1;
		scene->shaders_kill();
		scene->FreeTetra();
		state.ResumeTiming();
	}
	if (scene->EffectCompileFailures) state.SkipWithError("an effect did not compile");
	scene->~ZEB();
	std::free(scene);
	state.SetItemsProcessed(programs);
}
BENCHMARK(BM_ShadersInitAllMethods)->Unit(benchmark::kMillisecond);

struct Texts {
	std::string vertex, fragment;
};

bool CompileAndLink(const Texts& t) {
	auto shader = [](GLenum kind, const std::string& text) {
		GLhandleARB s = GLD::CreateShaderObjectARB(kind);
		const char* p = text.c_str();
		GLD::ShaderSourceARB(s, 1, &p, nullptr);
		GLD::CompileShaderARB(s);
		return s;
	};
	GLhandleARB vs = shader(GL_VERTEX_SHADER_ARB, t.vertex);
	GLhandleARB fs = shader(GL_FRAGMENT_SHADER_ARB, t.fragment);
	GLhandleARB program = GLD::CreateProgramObjectARB();
	GLD::AttachObjectARB(program, vs);
	GLD::AttachObjectARB(program, fs);
	GLD::LinkProgramARB(program);
	GLint linked = 0;
	GLD::GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
	GLD::DeleteObjectARB(vs);
	GLD::DeleteObjectARB(fs);
	GLD::DeleteObjectARB(program);
	return linked != 0;
}

// The peer: the GLSL the set's effects hold, compiled and linked with nothing else around it.
void BM_MesaCompileAndLinkTheSetsTexts(benchmark::State& state) {
	setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
	C3DAPIBASE* r = Renderer();
	if (!r) {
		state.SkipWithError("no display");
		return;
	}
	ZEB* scene = NewScene();
	scene->Renderer = r;
	scene->ShadowMode = 3;
	scene->shaders_init();
	std::vector<Texts> texts;
	for (const SceneEffectRow& row : SCENE_EFFECTS)
		if (CVertexBuffer* fx = scene->Effects[row.slot])
			if (fx->VertexText[0] && fx->FragmentText[0]) texts.push_back({fx->VertexText[0], fx->FragmentText[0]});
	if (scene->TetraEffect && scene->TetraEffect->VertexText[0] && scene->TetraEffect->FragmentText[0])
		texts.push_back({scene->TetraEffect->VertexText[0], scene->TetraEffect->FragmentText[0]});
	scene->shaders_kill();
	scene->FreeTetra();
	scene->~ZEB();
	std::free(scene);
	if (texts.size() != size_t(SCENE_EFFECT_ROWS + 1)) {
		state.SkipWithError("the set holds fewer texts than effects");
		return;
	}
	int programs = 0;
	for (auto _ : state)
		for (const Texts& t : texts) {
			if (!CompileAndLink(t)) {
				state.SkipWithError("a text did not link");
				return;
			}
			programs++;
		}
	state.SetItemsProcessed(programs);
}
BENCHMARK(BM_MesaCompileAndLinkTheSetsTexts)->Unit(benchmark::kMillisecond);

} // namespace
