#pragma once
// The render tests' GL context: a compatibility context on a 64 x 64 pbuffer (depth 24, stencil 8) under
// Xvfb with llvmpipe, made current once for the whole test program, with the engine's dispatch table loaded
// through the platform. A pbuffer maps nothing on the screen, so these tests can run beside tests that read
// the screen back (the platform's window tests); the shell's own window would cover theirs.
// What needs GLX is made in GLTestContext.cpp, the only source here that includes the X11 headers: their macros
// (None, Bool, Status, True, Always) would rename the engine's names in every source after them, so a source that
// included them could share its compile with no other.

#include <GL/gl.h>

#include "platform/Platform.h"
#include "render/GLDispatch.h"

// Makes the context current once for the process; false when it cannot be made (no display).
bool GLTestContext();

// A GL entry point of the driver by its name, for the calls the tests make outside the engine's dispatch table.
using GLTestFunction = void (*)();
GLTestFunction GLTestProcAddress(const char* name);
template <class F> F GLProc(const char* name) {
	return reinterpret_cast<F>(GLTestProcAddress(name));
}

// Another context on the current drawable, of the current context's config, which shares the current context's
// objects or not: what a renderer meets as a window opens again. Use makes it current, Back makes the context it
// was made from current again; it is destroyed with the object, after the context it was made from is made
// current again if it is still the current one.
class GLTestOtherContext {
public:
	explicit GLTestOtherContext(bool share);
	~GLTestOtherContext();
	GLTestOtherContext(const GLTestOtherContext&) = delete;
	GLTestOtherContext& operator=(const GLTestOtherContext&) = delete;
	bool Made() const { return other != nullptr; }
	bool Use();
	bool Back();

private:
	void* display = nullptr;
	unsigned long drawable = 0;
	void* from = nullptr;
	void* other = nullptr;
};

// The X errors that the server sends back for what work asks of it, counted up to a round trip after it.
int GLTestServerErrors(void (*work)());

// Makes the context current or fails the test.
#define REQUIRE_GL() ASSERT_TRUE(GLTestContext()) << "no GLX context: run under xvfb-run"
