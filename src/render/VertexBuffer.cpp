// CVertexBuffer::Release: frees the arrays a vertex buffer keeps in memory.
// No globals. Main thread (a buffer belongs to the thread that draws it).
#include "render/VertexBuffer.h"

void CVertexBuffer::Release() {
	delete[] Vertices;
	delete[] Indices;
	Vertices = nullptr;
	Indices = nullptr;
	nVertices = 0;
	nIndices = 0;
}
