// Meshes for the scene-structure tests: axis boxes placed in the world, with a chosen set of sides, their
// normals and transformed positions computed, as the scene's loader leaves its world objects.
#pragma once

#include <memory>
#include <vector>

#include "SceneTestUtil.h"
#include "mesh/Object3D.h"
#include "spatial/BSPLight.h"

struct MeshFree {
	void operator()(CObject3D* o) const {
		o->Free();
		delete o;
	}
};
using OwnedMesh = std::unique_ptr<CObject3D, MeshFree>;

enum BoxSides { SIDE_NX = 1, SIDE_PX = 2, SIDE_NY = 4, SIDE_PY = 8, SIDE_NZ = 16, SIDE_PZ = 32, ALL_SIDES = 63 };

// A box from lo to hi, its origin at the box centre, with the sides in the mask (two triangles each, normals
// outward); faces beyond the sides repeat them, up to faces in all when faces is larger.
inline CObject3D* MakeBox(CVector lo, CVector hi, int sides = ALL_SIDES, int kind = 0, int faces = 0) {
	CObject3D* o = new CObject3D;
	const CVector c = (lo + hi) * 0.5f;
	const CVector h = (hi - lo) * 0.5f;
	int nSides = 0;
	for (int s = 0; s < 6; s++) nSides += (sides >> s) & 1;
	const int nf = std::max(2 * nSides, faces);
	o->Init(8, nf);
	for (int i = 0; i < 8; i++) o->Vertices[i].Stok.Init(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z);
	// corners of each side, turning so that (P2 - P0) x (P1 - P0) points outward
	const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
	int f = 0;
	for (int s = 0; s < 6; s++) {
		if (!((sides >> s) & 1)) continue;
		o->Faces[f++].Init(quads[s][0], quads[s][2], quads[s][1]);
		o->Faces[f++].Init(quads[s][0], quads[s][3], quads[s][2]);
	}
	for (int k = 0; f < nf; k++, f++) o->Faces[f] = o->Faces[k % (2 * nSides)];
	o->SetFaces();
	o->CalculateNormals(-1);
	o->Coo = c;
	o->Status = kind;
	o->Calculate();
	return o;
}

// A scene whose world objects and light shadow trees are freed with it.
struct World {
	ScenePtr s{NewScene()};
	~World() {
		Clear();
		FreeTree(s->SunTree);
		for (CBSPLight*& t : s->LightTrees) FreeTree(t);
	}
	static void FreeTree(CBSPLight*& t) {
		if (t) {
			t->Free();
			delete t;
		}
		t = nullptr;
	}
	// Frees the world objects (a scene is costly to make: cases share one).
	void Clear() {
		for (int i = 0; i < s->nWorldObjects; i++) {
			if (s->WorldObjects[i]) {
				s->WorldObjects[i]->Free();
				delete s->WorldObjects[i];
			}
			s->WorldObjects[i] = nullptr;
			s->Neighbours[i].count = 0;
		}
		s->nWorldObjects = 0;
	}
	int Add(CObject3D* o) {
		s->WorldObjects[s->nWorldObjects] = o;
		return s->nWorldObjects++;
	}
	void Link(int a, int b) {
		s->AddNeighbour(a, b);
		s->AddNeighbour(b, a);
	}
	std::vector<int> Neighbours(int i) const {
		return std::vector<int>(s->Neighbours[i].list, s->Neighbours[i].list + s->Neighbours[i].count);
	}
	unsigned char At(int a, int b) const { return s->VisibilityMatrix[a * s->nVisibility + b]; }
};
