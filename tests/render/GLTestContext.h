#pragma once
// A compatibility-profile GLX context for the render tests (the tests run under Xvfb with llvmpipe):
// one hidden 64 x 64 window with depth 24 and stencil 8, made current once for the whole test program,
// and the engine's dispatch table loaded from it.

#include <GL/gl.h>
#include <GL/glx.h>

#include "render/GLDispatch.h"

inline bool GLTestContext() {
	static int state = 0; // 0 not tried, 1 ready, -1 failed
	if (state) return state > 0;
	state = -1;
	Display *dpy = XOpenDisplay(nullptr);
	if (!dpy) return false;
	int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
		GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, None};
	XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
	if (!vi) return false;
	Window root = RootWindow(dpy, vi->screen);
	XSetWindowAttributes swa = {};
	swa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
	Window win = XCreateWindow(dpy, root, 0, 0, 64, 64, 0, vi->depth, InputOutput, vi->visual, CWColormap, &swa);
	GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
	XFree(vi);
	if (!ctx || !glXMakeCurrent(dpy, win, ctx)) return false;
	if (GLDispatchLoad([](const char *name) -> void * {
			return reinterpret_cast<void *>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
		}) != 0)
		return false;
	state = 1;
	return true;
}

// Makes the context current or fails the test.
#define REQUIRE_GL() ASSERT_TRUE(GLTestContext()) << "no GLX context: run under xvfb-run"
