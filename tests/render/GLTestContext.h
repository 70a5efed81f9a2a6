#pragma once
// The render tests' GL context: the platform's windowed GL window (depth 24, stencil 8) under Xvfb with
// llvmpipe, opened once for the whole test program, with the engine's dispatch table loaded from it.

#include <GL/gl.h>

#include "platform/Platform.h"
#include "render/GLDispatch.h"

inline bool GLTestContext() {
	static int state = 0; // 0 not tried, 1 ready, -1 failed
	if (state) return state > 0;
	state = -1;
	int w = 64, h = 64;
	if (!OpenWindowC(0, 0, &w, &h, true)) return false;
	if (GLDispatchLoadPlatform() != 0) return false;
	state = 1;
	return true;
}

// Makes the context current or fails the test.
#define REQUIRE_GL() ASSERT_TRUE(GLTestContext()) << "no GL window: run under xvfb-run"
