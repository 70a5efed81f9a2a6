// The GL dispatch table: loading of the entry points, the call counters and the optional error check.
// Globals written: GLTable (by GLDispatchLoad), GLCallCount (by every wrapper), GLCheckErrors (by callers).
// Main thread only.

#include "render/GLDispatch.h"

#include <GL/glu.h> // gluBuild2DMipmaps: mipmap chains of textures made with mipmaps
#include <cstdio>   // fprintf, snprintf: the error check reports to stderr, where a debugging developer looks

#include "base/EngineLog.h"
#include "platform/Platform.h" // PlatformGetProcAddress: entry points of the current context

CGLDispatch GLTable;
unsigned GLCallCount[GLF_COUNT];
bool GLCheckErrors = false;

static bool GLLoaded = false;

static const char* const GLNames[GLF_COUNT + 1] = {
#define GLFN(ret, name, params, args) "gl" #name,
#include "render/GLFunctions.inc"
#undef GLFN
    "gluBuild2DMipmaps",
    "?",
};

int GLDispatchLoad(void* (*getProc)(const char* name)) {
	int missing = 0;
	if (!getProc) {
		GLLoaded = false;
		return GLF_COUNT;
	}
#define GLFN(ret, name, params, args)                                                                                  \
	GLTable.name = reinterpret_cast<ret(GLAPIENTRY*) params>(getProc("gl" #name));                                     \
	if (!GLTable.name) {                                                                                               \
		GLTable.name = GLStub::name;                                                                                   \
		missing++;                                                                                                     \
		if (LOGING) EngineLog("RENDER: missing GL entry point gl" #name);                                              \
	}
#include "render/GLFunctions.inc"
#undef GLFN
	GLTable.Build2DMipmaps = reinterpret_cast<decltype(GLTable.Build2DMipmaps)>(&gluBuild2DMipmaps);
	GLLoaded = (missing == 0);
	return missing;
}

int GLDispatchLoadPlatform() {
	return GLDispatchLoad(PlatformGetProcAddress);
}

bool GLDispatchReady() {
	return GLLoaded;
}

void GLDispatchResetCounts() {
	for (unsigned& c : GLCallCount) c = 0;
}

unsigned GLDispatchTotalCalls() {
	unsigned total = 0;
	for (unsigned c : GLCallCount) total += c;
	return total;
}

const char* GLDispatchName(int id) {
	if (id < 0 || id >= GLF_COUNT) return GLNames[GLF_COUNT];
	return GLNames[id];
}

void GLDispatchCheck(int id) {
	if (!GLTable.GetError) return;
	GLenum err = GLTable.GetError();
	if (err != GL_NO_ERROR) fprintf(stderr, "RENDER: %s failed with GL error 0x%04x\n", GLDispatchName(id), err);
}
