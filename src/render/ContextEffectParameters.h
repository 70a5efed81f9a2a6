#pragma once
// CContextEffectParameters: lets the owner of a drawing pass fill an effect's parameters per drawn index group.
// The owner registers names and callbacks; the renderer holds a pointer to the current block (never owns it)
// and the grouped draw calls update before each group. Main thread only.

#include <cstdint>

class CVertexBuffer;

constexpr int CONTEXT_MAX_NAMES = 128;

typedef void (*ContextNameFunction)(CVertexBuffer* vb, char* name, int value);
typedef bool (*ContextGroupFunction)(CVertexBuffer* vb, int a, int b, int c);

class CContextEffectParameters {
public:
	int32_t Reserved[2] = {-1, -1};
	ContextNameFunction TextureFunction = nullptr;
	ContextNameFunction TextureFunction2 = nullptr;
	ContextNameFunction VectorFunction = nullptr;
	ContextNameFunction VectorFunction2 = nullptr;
	ContextGroupFunction ContextFunction = nullptr;
	char* Names[CONTEXT_MAX_NAMES] = {}; // not owned: the caller keeps the texts alive
	int32_t Count = 0;

	void setTextureFunction(ContextNameFunction f) { TextureFunction = f; }
	void setTextureFunction2(ContextNameFunction f) { TextureFunction2 = f; }
	void setVectorFunction(ContextNameFunction f) { VectorFunction = f; }
	void setVectorFunction2(ContextNameFunction f) { VectorFunction2 = f; }
	void setContextFunction(ContextGroupFunction f) { ContextFunction = f; }
	// the name's index; -1 (nothing stored) once the 128 slots are taken
	int registerName(char* name);
	void reset();
	// whether the group is to be drawn: the context callback's answer, true without one
	bool update(CVertexBuffer* vb, int a, int b, int c);
};
