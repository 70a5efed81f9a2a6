// CObject3D bevel: every planar region of the welded mesh is shrunk toward its centre, a strip of two triangles
// closes the gap along each edge two regions share, and a fan closes each corner where strips meet.
// Reads SMALLF and SMALLF2. One thread per mesh: the source is rewritten and its tags are scratch.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

namespace {

struct BevelEdge {
	int a, b;
	bool done;
};

bool Same(const CVector& p, const CVector& q) {
	return Len2(Sub(p, q)) < SMALLF;
}

// Width halved until twice of it fits in every edge of the region. A zero-length edge drives it to 0; a width
// that never fits (not finite) is taken as 0 too, rather than halving forever.
float RegionWidth(const CObject3D* o, const std::vector<int>& faces, float d) {
	float h = d;
	for (const int i : faces) {
		const CFace& f = o->Faces[i];
		const CVector &p0 = o->Vertices[f.i0].Stok, &p1 = o->Vertices[f.i1].Stok, &p2 = o->Vertices[f.i2].Stok;
		const float l01 = Len(Sub(p1, p0)), l12 = Len(Sub(p2, p1)), l20 = Len(Sub(p0, p2));
		int halvings = 0;
		while (!(2.0f * h <= l01 && 2.0f * h <= l12 && 2.0f * h <= l20)) {
			if (++halvings > 300) {
				h = 0.0f;
				break;
			}
			h *= 0.5f;
		}
	}
	return h;
}

} // namespace

CObject3D* CObject3D::ApplyBevel2(float d) {
	// Texture seams would keep coincident vertices apart in the weld, so the coordinates are dropped first.
	for (int i = 0; i < nFaces; i++) Faces[i].tag = Faces[i].tag2 = 0;
	for (int i = 0; i < nVertices; i++) {
		Vertices[i].Map.Init(0.0f, 0.0f);
		Vertices[i].Map2.Init(0.0f, 0.0f);
	}
	SetFaces();
	CObject3D* W = ConvertLinear(SMALLF);
	W->SetFaces();
	W->CalculateNormals(-1);
	CObject3D* P = W->PlanarOptimize();
	DeleteMesh(W);
	delete[] Vertices;
	delete[] Faces;
	// Morph keys are sized by the old vertex array and no longer describe the regrouped one.
	for (int k = 0; k < nKeys && k < MAX_KEYS; k++) {
		delete[] Keys[k];
		Keys[k] = nullptr;
	}
	nKeys = 0;
	Vertices = P->Vertices;
	Faces = P->Faces;
	nVertices = P->nVertices;
	nFaces = P->nFaces;
	P->Vertices = nullptr;
	P->Faces = nullptr;
	P->nVertices = P->nFaces = 0;
	DeleteMesh(P);
	SetFaces();

	// The result grows as it is built: a region, strip or fan never writes past what was reserved.
	std::vector<CVertex> rv;
	std::vector<CFace> rf;
	rv.reserve(static_cast<size_t>(nVertices) + 4u * static_cast<size_t>(nFaces));
	rf.reserve(static_cast<size_t>(nFaces) * 3u);
	const short t0 = nFaces > 0 ? Faces[0].nT : 0;
	for (int i = 0; i < nFaces; i++) Faces[i].tag = 0;
	for (int i = 0; i < nVertices; i++) {
		Vertices[i].tag2 = -1;
		Vertices[i].group = 0;
		Vertices[i].tag = 0;
	}

	std::vector<BevelEdge> bevel;
	bevel.reserve(3u * static_cast<size_t>(nFaces));
	std::vector<int> faces, verts, touched;
	int seed = 0;
	for (int j = 1;; j++) {
		while (seed < nFaces && Faces[seed].tag != 0) seed++;
		if (seed >= nFaces) break;
		TagCoplanarFaces(seed, seed, j);
		// a seed whose own normal fails the test is a region by itself rather than an endless search
		if (Faces[seed].tag == 0) Faces[seed].tag = j;
		faces.clear();
		for (int i = seed; i < nFaces; i++)
			if (Faces[i].tag == j) faces.push_back(i);
		const float h = RegionWidth(this, faces, d);

		// The scratch marks of the previous region are cleared where they were set.
		for (const int v : touched) {
			Vertices[v].group = 0;
			Vertices[v].tag = 0;
		}
		touched.clear();
		EdgeListD table;
		table.Init(3 * static_cast<int>(faces.size()) + 3);
		for (const int i : faces) {
			const CFace& f = Faces[i];
			table.AddEdge(f.i0, f.i1);
			table.AddEdge(f.i1, f.i2);
			table.AddEdge(f.i2, f.i0);
			for (const int v : {f.i0, f.i1, f.i2})
				if (Vertices[v].group != 1) {
					Vertices[v].group = 1;
					touched.push_back(v);
				}
		}
		for (int k = 0; k < table.nList; k++) {
			const int a = table.List[k].a, b = table.List[k].b;
			bevel.push_back({a, b, false});
			Vertices[a].tag = 1;
			Vertices[b].tag = 1;
		}
		table.Free();
		std::sort(touched.begin(), touched.end());

		CVector q = V(0, 0, 0);
		int boundary = 0;
		for (const int v : touched)
			if (Vertices[v].tag == 1) {
				q = Plus(q, Vertices[v].Stok);
				boundary++;
			}
		if (boundary > 0) q = Scale(q, 1.0f / static_cast<float>(boundary));

		for (const int v : touched) {
			CVertex& src = Vertices[v];
			src.tag2 = static_cast<int>(rv.size());
			CVertex out;
			out.Stok = src.Stok;
			if (src.tag == 1) {
				CVector dir = Sub(src.Stok, q);
				dir.Normalise();
				out.Stok = Sub(src.Stok, Scale(dir, h));
			}
			out.Map = src.Map;
			rv.push_back(out);
		}
		for (const int i : faces) {
			const CFace& f = Faces[i];
			CFace out;
			out.Init(Vertices[f.i0].tag2, Vertices[f.i2].tag2, Vertices[f.i1].tag2);
			out.nT = f.nT;
			out.sel = f.sel;
			rf.push_back(out);
		}
	}

	// Strips: each boundary edge against the same edge seen from the neighbouring region (the last such one).
	std::vector<BevelEdge> corner;
	for (size_t l = 0; l < bevel.size(); l++) {
		bevel[l].done = true;
		const CVector &pa = Vertices[bevel[l].a].Stok, &pb = Vertices[bevel[l].b].Stok;
		size_t m = bevel.size();
		for (size_t k = bevel.size(); k-- > 0;)
			if (!bevel[k].done && Same(Vertices[bevel[k].a].Stok, pb) && Same(Vertices[bevel[k].b].Stok, pa)) {
				m = k;
				break;
			}
		if (m == bevel.size()) continue;
		bevel[m].done = true;
		const int n = static_cast<int>(rv.size());
		const int src[4] = {Vertices[bevel[l].a].tag2, Vertices[bevel[l].b].tag2, Vertices[bevel[m].a].tag2,
		                    Vertices[bevel[m].b].tag2};
		for (const int s : src) {
			CVertex out;
			out.Stok = rv[static_cast<size_t>(s)].Stok;
			rv.push_back(out);
		}
		corner.push_back({n + 1, n + 2, false});
		corner.push_back({n + 3, n, false});
		CFace f1, f2;
		f1.Init(n, n + 1, n + 2);
		f2.Init(n, n + 2, n + 3);
		f1.nT = f2.nT = t0;
		rf.push_back(f1);
		rf.push_back(f2);
	}

	// Corner fans: chains of strip ends that meet end to start, closed back on their first point.
	std::vector<int> chain;
	for (size_t e = 0; e < corner.size(); e++) {
		corner[e].done = true;
		chain.assign({corner[e].a});
		CVector p = rv[static_cast<size_t>(corner[e].b)].Stok;
		const CVector p0 = rv[static_cast<size_t>(corner[e].a)].Stok;
		for (;;) {
			size_t f = corner.size();
			for (size_t k = 0; k < corner.size(); k++)
				if (!corner[k].done && Same(rv[static_cast<size_t>(corner[k].a)].Stok, p)) {
					f = k;
					break;
				}
			if (f == corner.size()) break;
			corner[f].done = true;
			// B_r := f's start (replacing the previous link's end), B_{r+1} := f's end
			if (chain.size() > 1) chain.pop_back();
			chain.push_back(corner[f].a);
			chain.push_back(corner[f].b);
			p = rv[static_cast<size_t>(corner[f].b)].Stok;
			if (Same(p, p0)) break;
		}
		const int r = static_cast<int>(chain.size()) - 1;
		if (r < 3) continue;
		for (int k = 0; k <= r - 2; k++) {
			const int n = static_cast<int>(rv.size());
			const int src[3] = {chain[0], chain[static_cast<size_t>(k) + 1], chain[static_cast<size_t>(k) + 2]};
			for (const int s : src) {
				CVertex out;
				out.Stok = rv[static_cast<size_t>(s)].Stok;
				rv.push_back(out);
			}
			CFace f;
			f.Init(n, n + 2, n + 1);
			f.nT = t0;
			rf.push_back(f);
		}
	}

	CObject3D* R = new CObject3D();
	R->Init(static_cast<int>(rv.size()), static_cast<int>(rf.size()));
	for (int i = 0; i < R->nVertices; i++) R->Vertices[i] = rv[static_cast<size_t>(i)];
	for (int i = 0; i < R->nFaces; i++) R->Faces[i] = rf[static_cast<size_t>(i)];
	R->SetFaces();
	R->CalculateNormals(-1);
	CarrySettingsTo(R);
	for (int i = 0; i < R->nVertices; i++) R->Vertices[i].tag = R->Vertices[i].tag2 = 0;
	for (int i = 0; i < R->nFaces; i++) R->Faces[i].tag = R->Faces[i].tag2 = 0;
	return R;
}

CObject3D CObject3D::ApplyBevel(float d) {
	CObject3D* p = ApplyBevel2(d);
	CObject3D r = *p;
	delete p;
	return r;
}
