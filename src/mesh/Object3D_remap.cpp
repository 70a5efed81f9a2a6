// Vertex regrouping of CObject3D by texture: ReMeshByMapping gives each region of continuous mapping vertices of
// its own, ReArr orders the vertices by the texture of the faces that use them.
// Reads SMALLF (through the floods); writes no global. A mesh belongs to one thread at a time.
#include <algorithm>
#include <cstdint> // uint32_t: the unsigned order of the texture keys
#include <map>
#include <vector>

#include "mesh/Object3D.h"

CObject3D* CObject3D::ReMeshByMapping() {
	for (int i = 0; i < nFaces; i++) Faces[i].tag = 0;
	int regions = 0;
	int search = 0;
	for (int r = 1;; r++) {
		while (search < nFaces && Faces[search].tag != 0) search++;
		if (search >= nFaces) break;
		TagCoplanarFacesMC(search, search, r);
		Faces[search].tag = r;
		regions = r;
	}
	// Faces of each region in index order.
	std::vector<int> start(static_cast<size_t>(regions) + 2, 0);
	for (int i = 0; i < nFaces; i++) start[static_cast<size_t>(Faces[i].tag) + 1]++;
	for (size_t r = 1; r < start.size(); r++) start[r] += start[r - 1];
	std::vector<int> fill(start.begin(), start.end() - 1), order(static_cast<size_t>(nFaces));
	for (int i = 0; i < nFaces; i++) order[static_cast<size_t>(fill[static_cast<size_t>(Faces[i].tag)]++)] = i;

	// The new indices go through a 32-bit table: the 16-bit group, which also receives them, would wrap past
	// 32,767 vertices.
	std::vector<int> newIndex(static_cast<size_t>(nVertices > 0 ? nVertices : 0), -1);
	std::vector<int> marked, prev;
	std::vector<int> sources; // source vertex of each new vertex
	std::vector<int> corners(3 * static_cast<size_t>(nFaces > 0 ? nFaces : 0));
	for (int i = 0; i < nVertices; i++) Vertices[i].tag = 0;
	for (int r = 1; r <= regions; r++) {
		for (int v : prev) Vertices[v].tag = 0;
		marked.clear();
		for (int k = start[static_cast<size_t>(r)]; k < start[static_cast<size_t>(r) + 1]; k++) {
			const CFace& f = Faces[order[static_cast<size_t>(k)]];
			for (int c : {f.i0, f.i1, f.i2})
				if (Vertices[c].tag == 0) {
					Vertices[c].tag = 1;
					marked.push_back(c);
				}
		}
		std::sort(marked.begin(), marked.end());
		for (int v : marked) {
			newIndex[static_cast<size_t>(v)] = static_cast<int>(sources.size());
			Vertices[v].group = static_cast<short>(sources.size() & 0xffff);
			sources.push_back(v);
		}
		// The faces of region r read their corners before the next region renumbers shared vertices.
		for (int k = start[static_cast<size_t>(r)]; k < start[static_cast<size_t>(r) + 1]; k++) {
			const int g = order[static_cast<size_t>(k)];
			const CFace& f = Faces[g];
			int* c = &corners[3 * static_cast<size_t>(g)];
			c[0] = newIndex[static_cast<size_t>(f.i0)];
			c[1] = newIndex[static_cast<size_t>(f.i1)];
			c[2] = newIndex[static_cast<size_t>(f.i2)];
		}
		prev = marked;
	}
	CObject3D* out = new CObject3D();
	out->Init(static_cast<int>(sources.size()), nFaces);
	for (size_t k = 0; k < sources.size(); k++) out->Vertices[k] = Vertices[sources[k]];
	int nf = 0;
	for (int r = 1; r <= regions; r++)
		for (int k = start[static_cast<size_t>(r)]; k < start[static_cast<size_t>(r) + 1]; k++) {
			const int g = order[static_cast<size_t>(k)];
			CFace& d = out->Faces[nf++];
			d = Faces[g];
			const int* c = &corners[3 * static_cast<size_t>(g)];
			d.Init(c[0], c[1], c[2]);
		}
	out->SetFaces();
	out->CalculateNormals(-1);
	out->CopySettingsFrom(this);
	out->SceneIntB = SceneIntB;
	return out;
}

CObject3D* CObject3D::ReArr() {
	// Ordinals of the textures in order of first use; the last face to touch a vertex decides its ordinal.
	std::map<int, int> ordinal;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		auto it = ordinal.find(f.nT);
		const int o =
		    it == ordinal.end() ? ordinal.emplace(f.nT, static_cast<int>(ordinal.size())).first->second : it->second;
		Vertices[f.i0].tag = Vertices[f.i1].tag = Vertices[f.i2].tag = o;
	}
	// Sorting by (ordinal, index) is the increasing order of the keys ordinal x 65,536 + index, without the
	// 16-bit limit on the index.
	std::vector<int> order(static_cast<size_t>(nVertices > 0 ? nVertices : 0));
	for (int i = 0; i < nVertices; i++) order[static_cast<size_t>(i)] = i;
	std::sort(order.begin(), order.end(), [this](int a, int b) {
		const uint32_t ta = static_cast<uint32_t>(Vertices[a].tag), tb = static_cast<uint32_t>(Vertices[b].tag);
		return ta != tb ? ta < tb : a < b;
	});
	std::vector<int> place(order.size());
	for (size_t k = 0; k < order.size(); k++) place[static_cast<size_t>(order[k])] = static_cast<int>(k);
	CObject3D* out = new CObject3D();
	out->Init(nVertices, nFaces);
	for (size_t k = 0; k < order.size(); k++) out->Vertices[k] = Vertices[order[k]];
	for (int i = 0; i < nFaces; i++) {
		CFace& d = out->Faces[i];
		d = Faces[i];
		d.i0 = place[static_cast<size_t>(d.i0)];
		d.i1 = place[static_cast<size_t>(d.i1)];
		d.i2 = place[static_cast<size_t>(d.i2)];
	}
	out->SetFaces();
	out->CalculateNormals(-1);
	return out;
}
