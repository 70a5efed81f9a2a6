// Drawable vertex buffer. The mesh core only holds buffers by pointer and releases the ones it owns through
// CObject3D::FreeVB; the renderer grows this class with its formats, effect binding and GL names.
#pragma once

class CVertexBuffer {
public:
	// Arrays kept in memory until Release; the renderer fills them when it builds the buffer.
	float* Vertices = nullptr;       // interleaved vertex data
	unsigned int* Indices = nullptr; // triangle corner indices
	int nVertices = 0;
	int nIndices = 0;

	// Frees every array held in memory. The object itself stays allocated: its owner deletes it.
	void Release();
};
