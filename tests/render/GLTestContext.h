#pragma once
// The render tests' GL context: a compatibility context on a 64 x 64 pbuffer (depth 24, stencil 8) under
// Xvfb with llvmpipe, made current once for the whole test program, with the engine's dispatch table loaded
// through the platform. A pbuffer maps nothing on the screen, so these tests can run beside tests that read
// the screen back (the platform's window tests); the shell's own window would cover theirs.
// The pbuffer is double-buffered, so that the tests draw into its back buffer: Mesa's software path copies a
// single-buffered pbuffer's front buffer into the server's pbuffer at every flush, with an image of the depth of
// the config's visual (24) into a pixmap of its buffer's depth (32), which the server refuses (BadMatch on
// ShmPutImage or PutImage). The error reaches the process only at its next round trip to the server, so a test
// alone ended before it arrived, and the next test of a shared process died of it.

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdlib> // setenv

#include "platform/Platform.h"
#include "render/GLDispatch.h"

inline bool GLTestContext() {
	static int state = 0; // 0 not tried, 1 ready, -1 failed
	if (state) return state > 0;
	state = -1;
	// The tests draw almost nothing: one rasteriser thread per test process keeps a parallel ctest run from
	// starving the tests that wait on the X server.
	setenv("LP_NUM_THREADS", "1", 0);
	Display* dpy = XOpenDisplay(nullptr);
	if (!dpy) return false;
	const int attrs[] = {GLX_DRAWABLE_TYPE,
	                     GLX_PBUFFER_BIT,
	                     GLX_RENDER_TYPE,
	                     GLX_RGBA_BIT,
	                     GLX_RED_SIZE,
	                     8,
	                     GLX_GREEN_SIZE,
	                     8,
	                     GLX_BLUE_SIZE,
	                     8,
	                     GLX_ALPHA_SIZE,
	                     8,
	                     GLX_DEPTH_SIZE,
	                     24,
	                     GLX_STENCIL_SIZE,
	                     8,
	                     GLX_DOUBLEBUFFER,
	                     True,
	                     None};
	int n = 0;
	GLXFBConfig* cfg = glXChooseFBConfig(dpy, DefaultScreen(dpy), attrs, &n);
	if (!cfg || n < 1) return false;
	const int pbAttrs[] = {GLX_PBUFFER_WIDTH, 64, GLX_PBUFFER_HEIGHT, 64, None};
	GLXPbuffer pb = glXCreatePbuffer(dpy, cfg[0], pbAttrs);
	GLXContext ctx = glXCreateNewContext(dpy, cfg[0], GLX_RGBA_TYPE, nullptr, True);
	XFree(cfg);
	if (!ctx || !glXMakeContextCurrent(dpy, pb, pb, ctx)) return false;
	if (GLDispatchLoadPlatform() != 0) return false;
	state = 1;
	return true;
}

// Makes the context current or fails the test.
#define REQUIRE_GL() ASSERT_TRUE(GLTestContext()) << "no GLX context: run under xvfb-run"
