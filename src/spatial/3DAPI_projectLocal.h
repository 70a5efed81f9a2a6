#pragma once
// What the projected lights and shadows of the renderer share inside this folder: the running batch of the
// projection buffer, its draw with polygon offset, the face that stands for a face group and the gathering of
// groups into sets by key. Main thread only, as the projections are.
#include <cstdint>
#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/RenderLocal.h"
#include "spatial/BSPOrtho.h"

// The running totals of one batch in the projection buffer, every write bounded by its capacities.
struct ProjectionBatch {
	CVertexBuffer* vb = nullptr;
	int nv = 0, nt = 0;   // vertices and triangles of the batch so far
	int nv0 = 0, nt0 = 0; // at the start of this call
	int vcap = 0, tcap = 0;

	// False when there is no buffer to write (before video start).
	bool Begin(CVertexBuffer* b, bool fresh, bool grouped) {
		vb = b;
		if (!vb || !vb->Vertices || !vb->IndexMemory) return false;
		vcap = vb->nVertices;
		tcap = vb->nIndices / 3;
		vb->LockVertices();
		vb->LockIndices();
		if (fresh) {
			ClearProjectionGroups(vb);
			nv = nt = 0;
		} else {
			// counts set by a caller are trusted only as far as the arrays reach
			nv = vb->nVerticesDrawn < 0 ? 0 : (vb->nVerticesDrawn > vcap ? vcap : vb->nVerticesDrawn);
			nt = vb->nIndicesDrawn < 0 ? 0 : (vb->nIndicesDrawn / 3 > tcap ? tcap : vb->nIndicesDrawn / 3);
		}
		vb->DrawSwitch = grouped ? 1 : 0;
		nv0 = nv;
		nt0 = nt;
		return true;
	}
	// The index of the new vertex, -1 when the buffer is full.
	int Vertex(const CVector& Q) {
		if (nv >= vcap) return -1;
		vb->SetVertex(nv, Q);
		if (vb->Colors) vb->SetColor(nv, 1.0f, 1.0f, 1.0f, 1.0f);
		return nv++;
	}
	// Corners reversed; dropped when a corner found no room or the indices are full.
	void Triangle(int a, int b, int c) {
		if (a < 0 || b < 0 || c < 0 || nt >= tcap) return;
		vb->SetIndices(nt++, a, c, b);
	}
	void End() {
		vb->nVerticesDrawn = nv;
		vb->nIndicesDrawn = 3 * nt;
		vb->UnlockVertices();
		vb->UnlockIndices();
	}
};

// Draws the whole batch with polygon offset p. A grouped buffer draws only its groups, so a batch that recorded
// none is drawn as one range.
inline void DrawProjectionBatch(C3DAPI* r, CVertexBuffer* vb, int p) {
	r->SetVertexBuffer(vb);
	r->SetParams(11, p);
	const uint8_t grouped = vb->DrawSwitch;
	if (vb->Groups.nb == 0) vb->DrawSwitch = 0;
	r->DrawVertexBuffer();
	vb->DrawSwitch = grouped;
	r->SetParams(11, 0);
}

// Groups of a list gathered into sets by key, sets in the order their key first occurs.
template <class Key> inline std::vector<std::vector<CFaceGROUP*>> Sets(CList<CFaceGROUP*>* list, Key key) {
	std::vector<std::vector<CFaceGROUP*>> sets;
	std::vector<int64_t> keys;
	for (CElement<CFaceGROUP*>* e = list ? list->First : nullptr; e; e = e->next) {
		if (!e->value) continue;
		const int64_t k = key(e->value);
		size_t at = 0;
		while (at < keys.size() && keys[at] != k) at++;
		if (at == keys.size()) {
			keys.push_back(k);
			sets.emplace_back();
		}
		sets[at].push_back(e->value);
	}
	return sets;
}

inline int GroupFace(const CFaceGROUP* g, const CObject3D* mesh) {
	if (!g->faces || !g->faces->First) return -1;
	const int f = g->faces->First->value;
	return f >= 0 && f < mesh->nFaces ? f : -1;
}
