#pragma once
// The started renderer of the font benchmarks, on the platform's 64 x 64 window (run under xvfb-run).
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/GLDispatch.h"

inline C3DAPIBASE* Renderer() {
	constexpr int SIZE = 64;
	static C3DAPIBASE* r = nullptr;
	static int state = 0;
	if (!state) {
		int w = SIZE, h = SIZE;
		state = -1;
		if (OpenWindowC(0, 0, &w, &h, true) && GLDispatchLoadPlatform() == 0) {
			r = new C3DAPIBASE;
			if (r->InitVideoWindowed(SIZE, SIZE, 0) == 1) {
				for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
				r->SetViewport(0, 0, SIZE, SIZE);
				state = 1;
			}
		}
	}
	return state > 0 ? r : nullptr;
}
