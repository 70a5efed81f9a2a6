// CContextEffectParameters: registration of names and callbacks, and the per-group update the grouped draw
// calls. Globals: none. Main thread only (the callbacks set effect parameters).
#include "render/ContextEffectParameters.h"

int CContextEffectParameters::registerName(char* name) {
	if (Count < 0 || Count >= CONTEXT_MAX_NAMES) return -1;
	Names[Count] = name;
	return Count++;
}

void CContextEffectParameters::reset() {
	Count = 0;
	Reserved[0] = Reserved[1] = -1;
	TextureFunction = TextureFunction2 = VectorFunction = VectorFunction2 = nullptr;
	ContextFunction = nullptr;
	for (char*& n : Names) n = nullptr;
}

bool CContextEffectParameters::update(CVertexBuffer* vb, int a, int b, int c) {
	for (int i = 0; i < Count && i < CONTEXT_MAX_NAMES; i++) {
		char* name = Names[i];
		if (TextureFunction) TextureFunction(vb, name, a);
		if (TextureFunction2) TextureFunction2(vb, name, b);
		if (VectorFunction) VectorFunction(vb, name, a);
		if (VectorFunction2) VectorFunction2(vb, name, b);
	}
	return ContextFunction ? ContextFunction(vb, a, b, c) : true;
}
