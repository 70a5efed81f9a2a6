#pragma once
// The one table through which the engine reaches OpenGL.
//
// Every GL call of the engine is GLD::Name(...): the wrapper bumps a per-entry counter and calls the pointer
// that GLDispatchLoad fetched. The counters are how tests prove that the renderer skips redundant state
// changes; the table is also how the ARB and framebuffer entry points are found on Linux at all.
// Main thread only (the one that owns the GL context).

#include <GL/gl.h>
#include <GL/glext.h>

enum GLFunctionId {
#define GLFN(ret, name, params, args) GLF_##name,
#include "render/GLFunctions.inc"
#undef GLFN
	GLF_Build2DMipmaps, // GLU's mipmap builder: a library function, not a driver entry point
	GLF_COUNT
};

// Stand-ins for entry points that are not loaded (before GLDispatchLoad, or missing from the driver): they do
// nothing and return 0, so a call made too early or on a poor driver is lost instead of jumping to null.
namespace GLStub {
template <class... T> inline void Ignore(const T&...) {}
#define GLFN(ret, name, params, args)                                                                                  \
	inline ret GLAPIENTRY name params {                                                                                \
		Ignore args;                                                                                                   \
		return (ret)0;                                                                                                 \
	}
#include "render/GLFunctions.inc"
#undef GLFN
inline GLint GLAPIENTRY Build2DMipmaps(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {
	return 0;
}
} // namespace GLStub

struct CGLDispatch {
#define GLFN(ret, name, params, args) ret(GLAPIENTRY* name) params = GLStub::name;
#include "render/GLFunctions.inc"
#undef GLFN
	GLint(GLAPIENTRY* Build2DMipmaps)(GLenum target, GLint internalFormat, GLsizei w, GLsizei h, GLenum format,
	                                  GLenum type, const void* data) = GLStub::Build2DMipmaps;
};

// The loaded entry points; written by GLDispatchLoad, read by every GLD:: wrapper. Main thread only.
extern CGLDispatch GLTable;
// Calls made through each entry since the last GLDispatchResetCounts. Main thread only; tests read it.
extern unsigned GLCallCount[GLF_COUNT];
// When set, every wrapped call is followed by glGetError and a failure is logged with the call's name.
// Meant for debugging; off by default. Main thread only.
extern bool GLCheckErrors;

// Fetches every entry point through getProc ("glEnable", "glActiveTextureARB", ...).
// Returns the number of entry points that could not be found (0 on success); those get their GLStub.
int GLDispatchLoad(void* (*getProc)(const char* name));
// GLDispatchLoad through the platform's PlatformGetProcAddress, for the context the platform made current.
int GLDispatchLoadPlatform();
// True once GLDispatchLoad found every entry point.
bool GLDispatchReady();
void GLDispatchResetCounts();
// Sum of all counters: the number of GL calls since the last reset.
unsigned GLDispatchTotalCalls();
// "glBlendFunc" for GLF_BlendFunc; "?" for an id out of range.
const char* GLDispatchName(int id);
// Called by the wrappers when GLCheckErrors is set.
void GLDispatchCheck(int id);

namespace GLD {
// The guard checks glGetError after the call has returned its value (never after glGetError itself).
struct CGLCheckGuard {
	int id;
	~CGLCheckGuard() { GLDispatchCheck(id); }
};
#define GLFN(ret, name, params, args)                                                                                  \
	inline ret name params {                                                                                           \
		++GLCallCount[GLF_##name];                                                                                     \
		if (GLCheckErrors && GLF_##name != GLF_GetError) {                                                             \
			CGLCheckGuard guard{GLF_##name};                                                                           \
			return GLTable.name args;                                                                                  \
		}                                                                                                              \
		return GLTable.name args;                                                                                      \
	}
#include "render/GLFunctions.inc"
#undef GLFN
inline GLint Build2DMipmaps(GLenum target, GLint internalFormat, GLsizei w, GLsizei h, GLenum format, GLenum type,
                            const void* data) {
	++GLCallCount[GLF_Build2DMipmaps];
	return GLTable.Build2DMipmaps(target, internalFormat, w, h, format, type, data);
}
} // namespace GLD
