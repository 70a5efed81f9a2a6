// The scene folder's shared freeing sequences. Main thread only.
#pragma once

#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"
#include "spatial/BSPLight.h"

// A mesh the scene owns: its arrays, its physics parts, then the object; the entry becomes null.
inline void FreeSceneMesh(CObject3D*& mesh) {
	DeleteMesh(mesh);
	mesh = nullptr;
}

// A vertex buffer the scene owns: Release, delete, entry null.
inline void ReleaseSceneVB(CVertexBuffer*& vb) {
	if (vb) {
		vb->Release();
		delete vb;
	}
	vb = nullptr;
}

inline void FreeShadowTree(CBSPLight*& tree) {
	if (tree) {
		tree->Free();
		delete tree;
	}
	tree = nullptr;
}

// A mesh accumulator: its two arrays, then the record.
inline void FreeMeshGenerator(CGenerator*& g) {
	if (g) {
		delete[] g->Vertices;
		delete[] g->Faces;
		delete g;
	}
	g = nullptr;
}
