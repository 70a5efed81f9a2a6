// Welding meshes for the projected lighting: coincident vertices merged (first earlier representative within
// reach), degenerate faces dropped, and coplanar faces merged twice on a copy. Reads SMALLF; any thread, one mesh
// per thread.
#include <cstring>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "scene/ZEB.h"

namespace {

// What the welded copy keeps of its source besides the geometry.
void CopySettings(CObject3D* dst, const CObject3D* src) {
	// The copy length is the size of the destination's own Name array, terminator and padding
	// included.
	std::memcpy(dst->Name, src->Name, sizeof(dst->Name));
	dst->Coo = src->Coo;
	dst->Rot = src->Rot;
	dst->Status = src->Status;
	dst->Flags = src->Flags;
	dst->StatusWord = src->StatusWord;
	dst->nPlanes = src->nPlanes;
	for (int k = 0; k < 6; k++) dst->Planes[k] = src->Planes[k];
	std::memcpy(dst->lightSlots, src->lightSlots, sizeof(dst->lightSlots));
	dst->lightMark = src->lightMark;
	dst->objectFlags = src->objectFlags;
	dst->visibilityDepth = src->visibilityDepth;
	dst->group = src->group;
	dst->userValue = src->userValue;
	std::memcpy(dst->planeInts, src->planeInts, sizeof(dst->planeInts));
	std::memcpy(dst->planeFloats, src->planeFloats, sizeof(dst->planeFloats));
}

} // namespace

// Returns a new mesh that the caller owns, or null for a null mesh or a failed keyed conversion.
// The source is not left as it was: its faces lose auxIndex and its vertices lose Map2 before
// anything is copied.
CObject3D* _ConvertLinear(CObject3D* mesh, float a, float b) {
	if (!mesh) return nullptr;
	for (int f = 0; f < mesh->nFaces; f++) mesh->Faces[f].auxIndex = 0;
	for (int v = 0; v < mesh->nVertices; v++) mesh->Vertices[v].Map2.Init(0.0f, 0.0f);
	CObject3D* out = nullptr;
	// A mesh with keys goes through its own conversion; the pairwise weld below handles only a
	// mesh without keys.
	if (mesh->nKeys >= 1) {
		out = mesh->ConvertLinearSimple_m(a, b);
	} else {
		const int nv = mesh->nVertices;
		std::vector<int> rep(nv, -1), index(nv, -1);
		for (int j = 0; j < nv; j++) {
			const CVertex& J = mesh->Vertices[j];
			for (int k = 0; k < j && rep[j] < 0; k++) {
				// Skipping merged vertices keeps rep one level deep. With vertices at 0, 0.6a and
				// 1.2a on a line and equal Map, the second joins the first, but the third is
				// compared with the first alone and stays separate.
				if (rep[k] >= 0) continue; // merged into another: not a representative
				const CVertex& K = mesh->Vertices[k];
				const float du = J.Map.x - K.Map.x, dv = J.Map.y - K.Map.y;
				// b bounds the squared Map distance, so 0.001 allows about 0.032. Vertices at one
				// place with different Map values stay apart, which keeps texture seams.
				if ((J.Stok - K.Stok).Norme() < a && du * du + dv * dv < b) rep[j] = k;
			}
		}
		out = new CObject3D;
		out->Init(2 * nv, 2 * mesh->nFaces);
		int n = 0;
		for (int j = 0; j < nv; j++) {
			if (rep[j] >= 0) continue;
			const CVertex& s = mesh->Vertices[j];
			CVertex& d = out->Vertices[n];
			d.Stok = s.Stok;
			d.Norm = s.Norm;
			d.Map = s.Map;
			d.Map2 = s.Map2;
			d.Diffuse = s.Diffuse;
			for (int w = 0; w < 4; w++) {
				d.Weight[w] = s.Weight[w];
				d.Index[w] = s.Index[w];
			}
			index[j] = n++;
		}
		// One lookup is enough because a representative is never itself merged, so its new index
		// is already set.
		for (int j = 0; j < nv; j++)
			if (rep[j] >= 0) index[j] = index[rep[j]];
		int m = 0;
		for (int f = 0; f < mesh->nFaces; f++) {
			const CFace& s = mesh->Faces[f];
			// This must come before the lookups below, since a bad corner would read outside
			// index.
			if (s.i0 < 0 || s.i0 >= nv || s.i1 < 0 || s.i1 >= nv || s.i2 < 0 || s.i2 >= nv) continue;
			const int i0 = index[s.i0], i1 = index[s.i1], i2 = index[s.i2];
			// If vertex 5 was merged into 4, face 4, 5, 9 now has two equal corners and is
			// dropped.
			if (i0 == i1 || i1 == i2 || i0 == i2) continue;
			CFace& d = out->Faces[m++];
			d = s;
			d.Init(i0, i1, i2);
			for (CVector2& c : d.Map) c.Init(0.0f, 0.0f);
		}
		out->nVertices = n;
		out->nFaces = m;
	}
	if (!out) return nullptr;
	out->SetFaces();
	out->CalculateNormals(-1);
	// Copied last, so the source's values replace whatever the earlier steps left in these fields.
	CopySettings(out, mesh);
	return out;
}

CObject3D* _ConvertLinear(CObject3D* mesh) {
	return _ConvertLinear(mesh, SMALLF, 0.001f);
}

CObject3D* _Optimize(CObject3D* mesh) {
	if (!mesh) return nullptr;
	CObject3D* copy = mesh->Duplicate2();
	for (int pass = 0; pass < 2; pass++) {
		CObject3D* w = _ConvertLinear(copy, SMALLF, 0.001f);
		// Each pass frees its input once welded, so only the newest mesh is alive.
		DeleteMesh(copy);
		if (!w) return nullptr;
		for (int f = 0; f < w->nFaces; f++) {
			w->Faces[f].auxIndex = 0;
			w->Faces[f].tag = 0;
		}
		copy = w->OptimizeMeshBooleanTag(1);
		// Without a merged result the welded mesh is duplicated, because w is deleted next and
		// copy must outlive it.
		if (!copy) copy = w->Duplicate2();
		DeleteMesh(w);
	}
	return copy;
}
