// One point light's four-direction shadow maps of 64 casters on llvmpipe, at 512 x 512 a map:
// ZEB::SingleShadowMappingFourty for maps 0..3 with the real effect set of shadow method 1, clears counted
// through the dispatch table. Then the same four renders with every map already known clear (the lazy-clear
// flags at 0, as the frame that drew nothing into them leaves them): not one clear may reach GL. 64 tori of
// 1,000 triangles each, instances of the first (one drawable buffer), 16 in a 4 x 4 grid 6 along each of the
// four directions of the set. The peer is a plain depth-to-colour pass written straight in GL: one program that
// writes the packed distance to the light into an RGBA8 target with a depth buffer, four renders, each cleared
// and drawing the casters whose bounding sphere meets its frustum, with the light view and projection the
// engine's map of that direction used.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/VertexBuffer.h"
#include "scene/Shadows.h"
#include "scene/ZEB.h"
// after the engine headers: the GL context's Xlib macros would hide their names
#include "SceneBenchGL.h"

namespace {

constexpr int MESHES = 64;
constexpr int MAPS = 4;
constexpr int RINGS = 25, SIDES = 20; // a torus of 2 x 25 x 20 = 1,000 triangles
constexpr int MAP_SIZE = 512;
constexpr int SURFACES = 22;
constexpr int FIRST_MAP = 9; // the small set, shadow-map quality 0
constexpr int LIGHT = 0;
constexpr float RANGE = 30.0f;
const CVector LIGHT_AT{0.0f, -6.0f, 0.0f};

C3DAPIBASE* Renderer() {
	return BenchRenderer(SURFACES, MAP_SIZE, 0, 0, 0);
}

CVector Direction(int k) {
	static const float D[MAPS][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
	CVector d{D[k][0], D[k][1], D[k][2]};
	d.Normalise();
	return d;
}

unsigned Clears() {
	return GLCallCount[GLF_Clear];
}
struct Bench {
	C3DAPIBASE* r = nullptr;
	ZEB* s = nullptr;
	CObject3D* torus = nullptr;
	CMatrix view[MAPS], proj[MAPS]; // the light views and projections the engine's maps used, for the peer

	bool Make() {
		r = Renderer();
		if (!r) return false;
		for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
		s = NewBenchScene(r);
		s->ViewLimits[1] = s->ViewLimits[2] = 1000.0f;
		s->ShadowMode = 1;
		s->shaders_init();
		if (s->EffectCompileFailures) return false;
		s->shadowMapQuality = 0;
		s->ShadowAngle[0] = ANGLE_FOURTY;
		s->ShadowAngle[1] = 1.0f;
		VECTOR_MULTI.x = 1.0f / RANGE;
		r->SetLightPoint(LIGHT, LIGHT_AT, 1.0f, 1.0f, 1.0f, 1.0f, RANGE);
		r->EnableLight(LIGHT);
		r->Lights[LIGHT].castShadow = 1;
		r->NbLights = 1;
		s->nLights = 1;
		for (int i = 0; i < MESHES; i++) {
			CObject3D* o = i == 0 ? (torus = BenchTorus(RINGS, SIDES, true)) : new CObject3D;
			// 16 per direction, a 4 x 4 grid across it
			const CVector d = Direction(i / 16);
			CVector u, w;
			u.Base(d, 0);
			w.Base(d, 1);
			const float a = float(i % 4) * 2.2f - 3.3f, b = float(i / 4 % 4) * 2.2f - 3.3f;
			o->Coo = LIGHT_AT + d * 6.0f + u * a + w * b;
			o->M.Id();
			o->M.m[12] = o->Coo.x;
			o->M.m[13] = o->Coo.y;
			o->M.m[14] = o->Coo.z;
			o->Radius = 1.0f;
			o->inViewForLights = 1;
			o->enabled = 1;
			o->HomeWorldObject = -1;
			if (i > 0) o->SharedMesh = 0;
			s->AddedObjects[i] = o;
			s->AddedShown[i] = 1;
			s->nAddedObjects = i + 1;
			if (i == 0) s->CreateVertexBufferAdded(0);
			s->AddedVB[i] = s->AddedVB[0];
		}
		if (!s->AddedVB[0]) return false;
		r->SceneDrawing = 1;
		s->SetCamera(CVector{0.0f, -20.0f, -20.0f}, LIGHT_AT);
		// one pass to take the maps' views for the peer
		for (int k = 0; k < MAPS; k++) {
			if (!Render(k)) return false;
			view[k] = r->ViewMatrixGL;
			proj[k] = r->ProjMatrixGL;
		}
		r->SetParams(9, 20);
		GLD::Finish();
		return true;
	}

	int Render(int k) {
		CVector d = Direction(k);
		return s->SingleShadowMappingFourty(k, s->View, LIGHT, d, 0);
	}
};

// The four maps of the light, ms per light; state.range(0) 1 marks every map known clear before the renders.
void BM_FourMapsOfOneLight(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	const bool knownClear = state.range(0) == 1;
	unsigned clears = 0, draws = 0;
	int lights = 0, empty = 0;
	for (auto _ : state) {
		state.PauseTiming();
		for (int k = 0; k < MAPS; k++) b.s->shadowMapDirtyFourty[k] = knownClear ? 0 : 1;
		GLD::Finish();
		GLDispatchResetCounts();
		state.ResumeTiming();
		for (int k = 0; k < MAPS; k++)
			if (!b.Render(k)) empty++;
		GLD::Finish();
		clears += Clears();
		draws += BenchDraws();
		lights++;
	}
	b.r->SetParams(9, 20);
	if (empty)
		state.SkipWithError("a map drew no caster");
	else if (knownClear && clears)
		state.SkipWithError("a map known clear was cleared");
	else if (!knownClear && clears != unsigned(MAPS * lights))
		state.SkipWithError("a dirty map was not cleared once");
	state.counters["clears_per_light"] = double(clears) / lights;
	state.counters["draws_per_light"] = double(draws) / lights;
	state.SetItemsProcessed(int64_t(lights));
}
BENCHMARK(BM_FourMapsOfOneLight)->ArgName("known_clear")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const char* PEER_VERTEX = "uniform mat4 world; uniform vec4 light;\n"
                          "varying float d;\n"
                          "void main() { vec4 w = world * gl_Vertex; d = distance(w.xyz, light.xyz) / 30.0;\n"
                          "  gl_Position = gl_ModelViewProjectionMatrix * w; }\n";
const char* PEER_FRAGMENT =
    "varying float d;\n"
    "void main() { vec4 p = fract(clamp(d, 0.0, 0.999999) * vec4(1.0, 255.0, 65025.0, 16581375.0));\n"
    "  gl_FragColor = p - p.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0); }\n";

// The peer's own culling: a bounding sphere against the square 135-degree frustum of a map, in the eye space of
// a GL view matrix (column-major, looking down -z).
bool InFrustum(const CMatrix& view, const CVector& c, float radius) {
	const float* m = view.m;
	const float x = m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12];
	const float y = m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13];
	const float z = -(m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14]);
	const float t = std::tan(ANGLE_FOURTY * 3.14159265f / 360.0f), grow = radius * std::sqrt(1.0f + t * t);
	return z > -radius && std::fabs(x) <= z * t + grow && std::fabs(y) <= z * t + grow;
}

// The plain depth-to-colour pass: four renders of the 64 casters into an RGBA8 target, ms per light.
void BM_PeerDepthToColourStraightToGL(benchmark::State& state) {
	Bench& b = SharedBench<Bench>();
	if (!b.r) {
		state.SkipWithError("no display or the effect set did not build");
		return;
	}
	const GLhandleARB program = PeerProgram(PEER_VERTEX, PEER_FRAGMENT);
	const GLint world = GLD::GetUniformLocationARB(program, "world");
	const GLint light = GLD::GetUniformLocationARB(program, "light");
	// the torus in buffers of the peer's own
	const CObject3D* t = b.torus;
	std::vector<float> xyz;
	std::vector<unsigned> idx;
	for (int i = 0; i < t->nVertices; i++) {
		const CVector& v = t->Vertices[i].Stok;
		xyz.insert(xyz.end(), {v.x, v.y, v.z});
	}
	for (int f = 0; f < t->nFaces; f++)
		idx.insert(idx.end(), {unsigned(t->Faces[f].i0), unsigned(t->Faces[f].i1), unsigned(t->Faces[f].i2)});
	GLuint bufs[2];
	GLD::GenBuffersARB(2, bufs);
	GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, bufs[0]);
	GLD::BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(xyz.size() * sizeof(float)), xyz.data(), GL_STATIC_DRAW_ARB);
	GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, bufs[1]);
	GLD::BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(idx.size() * sizeof(unsigned)), idx.data(),
	                   GL_STATIC_DRAW_ARB);
	// the target: an RGBA8 texture and a depth buffer
	GLuint tex = 0, depth = 0, fbo = 0;
	GLD::GenTextures(1, &tex);
	GLD::BindTexture(GL_TEXTURE_2D, tex);
	GLD::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, MAP_SIZE, MAP_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	GLD::BindTexture(GL_TEXTURE_2D, 0);
	GLD::GenRenderbuffersEXT(1, &depth);
	GLD::BindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
	GLD::RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, MAP_SIZE, MAP_SIZE);
	GLD::GenFramebuffersEXT(1, &fbo);
	GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
	GLD::FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, tex, 0);
	GLD::FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
	const bool complete = GLD::CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
	const float at[4] = {LIGHT_AT.x, LIGHT_AT.y, LIGHT_AT.z, 1.0f};
	int lights = 0;
	unsigned draws = 0;
	if (!complete)
		state.SkipWithError("the peer's target is incomplete");
	else
		for (auto _ : state) {
			state.PauseTiming();
			GLD::Finish();
			GLDispatchResetCounts();
			state.ResumeTiming();
			GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
			GLD::Viewport(0, 0, MAP_SIZE, MAP_SIZE);
			GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, bufs[0]);
			GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, bufs[1]);
			GLD::EnableClientState(GL_VERTEX_ARRAY);
			GLD::VertexPointer(3, GL_FLOAT, 0, nullptr);
			GLD::UseProgramObjectARB(program);
			GLD::Uniform4fvARB(light, 1, at);
			GLD::Enable(GL_DEPTH_TEST);
			GLD::DepthMask(GL_TRUE);
			GLD::Enable(GL_CULL_FACE);
			GLD::ClearColor(1.0f, 1.0f, 1.0f, 1.0f);
			for (int k = 0; k < MAPS; k++) {
				GLD::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
				glMatrixMode(GL_PROJECTION);
				glLoadMatrixf(b.proj[k].m);
				glMatrixMode(GL_MODELVIEW);
				glLoadMatrixf(b.view[k].m);
				for (int i = 0; i < MESHES; i++) {
					if (!InFrustum(b.view[k], b.s->AddedObjects[i]->Coo, b.s->AddedObjects[i]->Radius)) continue;
					GLD::UniformMatrix4fvARB(world, 1, GL_FALSE, b.s->AddedObjects[i]->M.m);
					GLD::DrawElements(GL_TRIANGLES, GLsizei(idx.size()), GL_UNSIGNED_INT, nullptr);
				}
			}
			GLD::UseProgramObjectARB(0);
			GLD::DisableClientState(GL_VERTEX_ARRAY);
			GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
			GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
			GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
			GLD::Finish();
			draws += BenchDraws();
			lights++;
		}
	GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
	GLD::DeleteFramebuffersEXT(1, &fbo);
	GLD::DeleteRenderbuffersEXT(1, &depth);
	GLD::DeleteTextures(1, &tex);
	GLD::DeleteBuffersARB(2, bufs);
	GLD::DeleteObjectARB(program);
	if (lights) state.counters["draws_per_light"] = double(draws) / lights;
	state.SetItemsProcessed(int64_t(lights));
}
BENCHMARK(BM_PeerDepthToColourStraightToGL)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
