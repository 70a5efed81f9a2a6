// The render tests' pbuffer context and what else the tests ask of GLX (see GLTestContext.h).
// The pbuffer is double-buffered, so that the tests draw into its back buffer: Mesa's software path copies a
// single-buffered pbuffer's front buffer into the server's pbuffer at every flush, with an image of the depth of
// the config's visual (24) into a pixmap of its buffer's depth (32), which the server refuses (BadMatch on
// ShmPutImage or PutImage). The error reaches the process only at its next round trip to the server, so a test
// alone ended before it arrived, and the next test of a shared process died of it.
#include "GLTestContext.h"

#include <GL/glx.h>

#include <cstdlib> // setenv

#include "render/GLDispatch.h"

bool GLTestContext() {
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

GLTestFunction GLTestProcAddress(const char* name) {
	return glXGetProcAddress(reinterpret_cast<const GLubyte*>(name));
}

GLTestOtherContext::GLTestOtherContext(bool share) {
	Display* dpy = glXGetCurrentDisplay();
	const GLXContext current = glXGetCurrentContext();
	const GLXDrawable target = glXGetCurrentDrawable();
	if (!dpy || !current || !target) return;
	int id = 0;
	glXQueryContext(dpy, current, GLX_FBCONFIG_ID, &id);
	const int attrs[] = {GLX_FBCONFIG_ID, id, None};
	int n = 0;
	GLXFBConfig* cfg = glXChooseFBConfig(dpy, DefaultScreen(dpy), attrs, &n);
	if (!cfg) return;
	const GLXContext made =
	    n > 0 ? glXCreateNewContext(dpy, cfg[0], GLX_RGBA_TYPE, share ? current : nullptr, True) : nullptr;
	XFree(cfg);
	if (!made) return;
	display = dpy;
	drawable = target;
	from = current;
	other = made;
}

GLTestOtherContext::~GLTestOtherContext() {
	if (!other) return;
	Display* dpy = static_cast<Display*>(display);
	if (glXGetCurrentContext() == static_cast<GLXContext>(other)) Back();
	glXDestroyContext(dpy, static_cast<GLXContext>(other));
}

bool GLTestOtherContext::Use() {
	return other &&
	       glXMakeContextCurrent(static_cast<Display*>(display), drawable, drawable, static_cast<GLXContext>(other));
}

bool GLTestOtherContext::Back() {
	return from &&
	       glXMakeContextCurrent(static_cast<Display*>(display), drawable, drawable, static_cast<GLXContext>(from));
}

namespace {
int serverErrors = 0;
int CountServerError(Display*, XErrorEvent*) {
	serverErrors++;
	return 0;
}
} // namespace

int GLTestServerErrors(void (*work)()) {
	Display* dpy = glXGetCurrentDisplay();
	serverErrors = 0;
	const XErrorHandler before = XSetErrorHandler(CountServerError);
	work();
	if (dpy) XSync(dpy, False);
	XSetErrorHandler(before);
	return serverErrors;
}
