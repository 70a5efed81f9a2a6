// Texture coordinates of CObject3D moved between the vertices (Map) and the face corners (Map[0..2] of each
// face): copied to the corners, or taken back from them with a vertex split wherever the corners of one vertex
// disagree. Reads SMALLF at the start of the split. No globals written; any thread, on a mesh of its own.
#include <cstring>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"

void CObject3D::SetMappingFacesFromVertices() {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.Map[0] = Vertices[f.i0].Map;
		f.Map[1] = Vertices[f.i1].Map;
		f.Map[2] = Vertices[f.i2].Map;
	}
}

void CObject3D::SetMappingVerticesFromFaces() {
	const float t = SMALLF;
	const float t2 = t * t;
	const int nV = nVertices;
	// Every corner can ask for a vertex of its own: nV + 3 nF is the most the split can need.
	const size_t cap = static_cast<size_t>(nV) + 3 * static_cast<size_t>(nFaces > 0 ? nFaces : 0);
	std::vector<CVertex> work(cap);
	std::vector<int> source(cap);	// input vertex each work vertex stands for
	for (int i = 0; i < nV; i++) {
		// The fields a split vertex does not take from a corner are carried from its input vertex; Map starts as
		// the input's so that a vertex no face uses keeps its coordinates.
		CVertex& w = work[static_cast<size_t>(i)];
		const CVertex& v = Vertices[i];
		w.Stok = v.Stok;
		std::memcpy(w.Index, v.Index, sizeof(w.Index));
		std::memcpy(w.Weight, v.Weight, sizeof(w.Weight));
		w.tag2 = v.tag2;
		w.Map = v.Map;
		w.Map2 = v.Map2;
		w.Diffuse = v.Diffuse;
		w.group = v.group;
		w.tag = 0;
		source[static_cast<size_t>(i)] = i;
	}
	int n = nV;
	CFace* faces = nFaces > 0 ? new CFace[static_cast<size_t>(nFaces)]() : nullptr;
	for (int i = 0; i < nFaces; i++) {
		CFace& f = faces[i];
		f = Faces[i];
		int* corner[3] = {&f.i0, &f.i1, &f.i2};
		for (int c = 0; c < 3; c++) {
			int v = *corner[c];
			const CVector2 w = Faces[i].Map[c];
			const CVertex& named = work[static_cast<size_t>(v)];
			const float du = named.Map.x - w.x, dv = named.Map.y - w.y;
			if (named.tag > 0 && du * du + dv * dv > t2) {
				CVertex copy = named;
				copy.tag = 0;
				work[static_cast<size_t>(n)] = copy;
				source[static_cast<size_t>(n)] = v;
				v = n++;
			}
			work[static_cast<size_t>(v)].Map = w;
			work[static_cast<size_t>(v)].tag++;
			*corner[c] = v;
		}
	}
	CVertex* verts = n > 0 ? new CVertex[static_cast<size_t>(n)]() : nullptr;
	for (int i = 0; i < n; i++) verts[i] = work[static_cast<size_t>(i)];
	// The keys follow the split, each new vertex taking its input vertex's entry, so that they keep matching
	// the vertex count.
	for (int k = 0; k < nKeys; k++) {
		CShortVertex* key = new CShortVertex[static_cast<size_t>(n > 0 ? n : 1)]();
		for (int i = 0; i < n; i++) key[i] = Keys[k][source[static_cast<size_t>(i)]];
		delete[] Keys[k];
		Keys[k] = key;
	}
	delete[] Vertices;
	delete[] Faces;
	Vertices = verts;
	Faces = faces;
	nVertices = n;
	SetFaces();
	// the use counts are part of the result; the normals of the keys may use the vertex tags as scratch
	std::vector<int> uses(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) uses[static_cast<size_t>(i)] = Vertices[i].tag;
	CalculateNormals(-1);
	for (int i = 0; i < n; i++) Vertices[i].tag = uses[static_cast<size_t>(i)];
	Modified = 1;
}
