// The mesh accumulator CGenerator. Reads and writes no global; a generator belongs to one thread at a time.
#include "generators/Generator.h"

#include "mesh/Object3D.h"

void CGenerator::Add(CObject3D* mesh) {
	const int heldV = nVertices, heldF = nFaces;
	for (int i = 0; i < mesh->nVertices; i++) {
		if (heldV + i >= VertexCapacity) break;
		const CVertex& s = mesh->Vertices[i];
		CVertex& t = Vertices[heldV + i];
		t.Stok = s.Stok;
		t.Norm = s.Norm;
		t.Map = s.Map;
		t.Map2 = s.Map2;
		t.tag = s.tag;
		t.tag2 = s.tag2;
		t.group = s.group;
		t.Diffuse = s.Diffuse;
		for (int k = 0; k < 4; k++) {
			t.Index[k] = s.Index[k];
			t.Weight[k] = s.Weight[k];
		}
	}
	for (int j = 0; j < mesh->nFaces; j++) {
		if (heldF + j >= FaceCapacity) break;
		const CFace& s = mesh->Faces[j];
		CFace& t = Faces[heldF + j];
		t.Init(s.i0 + heldV, s.i1 + heldV, s.i2 + heldV);
		t.Norm = s.Norm;
		t.tag = s.tag;
		t.nT = s.nT;
		t.nT2 = s.nT2;
		t.sel = s.sel;
		t.nL = s.nL;
		t.nL2 = s.nL2;
		t.mark2 = s.mark2;
		t.Diffuse = s.Diffuse;
		for (int k = 0; k < 3; k++) t.Map[k] = s.Map[k];
	}
	const int nf = heldF + mesh->nFaces, nv = heldV + mesh->nVertices;
	nFaces = nf < FaceCapacity ? nf : FaceCapacity;
	nVertices = nv < VertexCapacity ? nv : VertexCapacity;
}
