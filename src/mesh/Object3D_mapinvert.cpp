// Mirrors of the vertex texture coordinates over the face selection: the faces whose tag2 is set, or every
// face when none is. Used by the builders that show a texture from inside. No globals; any thread, on a mesh
// of its own.
#include "mesh/Object3D.h"

// Selection into the face tags, marks into the vertex tags (1 = corner of a selected face).
static void SelectAndMark(CObject3D* o) {
	bool any = false;
	for (int i = 0; i < o->nFaces; i++) {
		o->Faces[i].tag = 1;
		if (o->Faces[i].tag2 != 0) any = true;
	}
	if (any)
		for (int i = 0; i < o->nFaces; i++) o->Faces[i].tag = o->Faces[i].tag2;
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].tag = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		if (f.tag == 0) continue;
		o->Vertices[f.i0].tag = 1;
		o->Vertices[f.i1].tag = 1;
		o->Vertices[f.i2].tag = 1;
	}
}

void CObject3D::InvertXMap() {
	SelectAndMark(this);
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag) Vertices[i].Map.x = 1.0f - Vertices[i].Map.x;
}

void CObject3D::InvertYMap() {
	SelectAndMark(this);
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag) Vertices[i].Map.y = 1.0f - Vertices[i].Map.y;
}
