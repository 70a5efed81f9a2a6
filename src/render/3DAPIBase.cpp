// The renderer object: construction with its defaults, the named-state defaults (Stating), destruction,
// and the small services beside it (power of two, engine clock).
// Globals defined here: Render, TheClass3DAPI, engine_prevdt (all main thread only), and the list of started
// renderers TheClass3DAPI passes along when its renderer is destroyed.
// Main thread only.

#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/RenderLocal.h"

#include <ctime> // clock_gettime(CLOCK_MONOTONIC): the engine clock
#include <initializer_list>
#include <new>

C3DAPI Render;
C3DAPIBASE* TheClass3DAPI = nullptr;
double engine_prevdt = 0.0;

namespace {
// The started renderers, linked through NextStarted in the order of their start. A plain pointer: renderers
// destroyed at exit (Render) still find it, whatever the order of the globals' destruction.
C3DAPIBASE* FirstStarted = nullptr;
} // namespace

void C3DAPIBASE::NoteStarted() {
	C3DAPIBASE** at = &FirstStarted;
	for (; *at; at = &(*at)->NextStarted)
		if (*at == this) break;
	if (!*at) {
		NextStarted = nullptr;
		*at = this;
	}
	if (!TheClass3DAPI) TheClass3DAPI = this;
}

C3DAPIBASE::C3DAPIBASE() {
	// Matrices are identity and lights off, casting shadows, through their member initialisers.
	LightmapList = &DefaultLightmapList;
	Stating();
	// Small heap objects; a failure leaves the pointer null and every texture call then does nothing.
	DefaultLightmapContainer = new (std::nothrow) CTextureAPIContainer;
	DefaultTextureContainer = new (std::nothrow) CTextureAPIContainer;
	if (DefaultLightmapContainer) DefaultLightmapContainer->init(this);
	if (DefaultTextureContainer) DefaultTextureContainer->init(this);
	LightmapContainer = DefaultLightmapContainer;
	TextureContainer = DefaultTextureContainer;
	for (int i = 0; i < 3; i++) {
		LightmapContainerDraw[i] = LightmapContainer;
		TextureContainerDraw[i] = TextureContainer;
	}
}

C3DAPIBASE::~C3DAPIBASE() {
	ForgetContextRenderer(this);
	for (C3DAPIBASE** at = &FirstStarted; *at; at = &(*at)->NextStarted)
		if (*at == this) {
			*at = NextStarted;
			break;
		}
	if (TheClass3DAPI == this) TheClass3DAPI = FirstStarted;
	// the built-in effects are global too: they go with TheClass3DAPI rather than keep a freed renderer
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++)
		if (b->Effect->API == this) b->Effect->API = TheClass3DAPI;
	// The GL context may be gone at exit: only CPU memory is given back here, never GL names.
	for (unsigned char*& g : LMG) {
		delete[] g;
		g = nullptr;
	}
	DefaultLightmapList.Free();
	for (CVertexBuffer* vb : {&QuadBatch, &QuadBuffer1, &QuadBuffer2, &QuadBuffer3, &LineBuffer, &ScreenPassBuffer,
	                          &LargeBuffers[0], &LargeBuffers[1], &LargeBuffers[2], &LargeBuffers[3]}) {
		vb->UseGLBuffers = 0; // the GL names die with the context
		vb->Release();
	}
	for (CTextureAPIContainer* c : {DefaultTextureContainer, DefaultLightmapContainer}) {
		if (!c) continue;
		for (CTextureAPI* r = c->head; r; r = r->next) {
			r->apiID = 0;
			r->isClone = 0;
		}
		delete c;
	}
	DefaultTextureContainer = DefaultLightmapContainer = nullptr;
}

void C3DAPIBASE::Stating() {
	for (int32_t& s : AppliedStates) s = 500;
	static const struct {
		const char* name;
		int value;
	} defaults[] = {
	    {"i", 0},   {"h", 20},
	    {"f", 1},   {"B", 1},
	    {"H", 1},   {"I", 0},
	    {"J", 13},  {"K", 1},
	    {"L", 1},   {"Q", 1},
	    {"M", 1},   {"N", 0},
	    {"O", 0},   {"P", 0},
	    {"R", 1},   {"T", 0},
	    {"S", 0},   {"U", 0},
	    {"W", 0},   {"X", 0},
	    {"Y", 0},   {"Z", 0},
	    {"D", 256}, {"a", 0},
	    {"c", 0},   {"b", 0},
	    {"E", 1},   {"G", 0},
	    {"F", 0},   {"d", 1},
	    {"e", 1},   {"V", 1},
	    {"A", 0},   {"Pixel Shaders 2.0", 0},
	};
	for (const auto& d : defaults) {
		if (CState* s = States.get(d.name))
			s->value = d.value;
		else
			States.add(d.name, d.value);
	}
}

int Exposantde2(int n) {
	int p = 1;
	while (p < n && p < (1 << 30)) p <<= 1;
	return p;
}

double getEngineTime() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void TimeInitFPS() {
	engine_prevdt = getEngineTime();
}

float TimeGetFPS() {
	const double now = getEngineTime();
	const float ms = (float)((now - engine_prevdt) * 1000.0);
	engine_prevdt = now;
	return ms;
}
