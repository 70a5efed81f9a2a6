// Preparations of CObject3D for collision tests: the coarse partition into at most 4 x 4 x 4 spheres with the
// cell codes of vertices and faces, and the per-face bounding data with the edge-ownership flags.
// Reads SMALLF; writes no global. A mesh belongs to one thread at a time.
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"
#include "mesh/SpherePartition.h"
#include "mesh/SubdivideLocal.h"

using namespace meshlocal;

namespace {

inline int Clamp(int v, int lo, int hi) {
	return v < lo ? lo : (v > hi ? hi : v);
}

inline uint64_t PairKey(int a, int b) {
	return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

} // namespace

CSpherePartition* CObject3D::CreateSpherePartition(int a) {
	CSpherePartition* p = new CSpherePartition();
	CVector lo = V(10000000.0f, 10000000.0f, 10000000.0f), hi = V(-10000000.0f, -10000000.0f, -10000000.0f);
	for (int i = 0; i < nVertices; i++) {
		const CVector& s = Vertices[i].Stok;
		lo.Init(std::fmin(lo.x, s.x), std::fmin(lo.y, s.y), std::fmin(lo.z, s.z));
		hi.Init(std::fmax(hi.x, s.x), std::fmax(hi.y, s.y), std::fmax(hi.z, s.z));
	}
	// Without vertices there is no box: one cell at the origin.
	if (nVertices <= 0) lo = hi = CVector();
	const float ext[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
	const float g = std::fmax(ext[0], std::fmax(ext[1], ext[2]));
	int n[3];
	for (int k = 0; k < 3; k++) n[k] = g > 0.0f ? Clamp(TruncInt(ext[k] * static_cast<float>(a) / g), 1, 4) : 1;
	p->nx = n[0];
	p->ny = n[1];
	p->nz = n[2];
	for (CSphereCell& c : p->Cells) c.Used = 0;
	// The axis with the most cells sets the radius; x before y before z on equal numbers.
	int axis = 0;
	if (n[1] > n[axis]) axis = 1;
	if (n[2] > n[axis]) axis = 2;
	const float radius = 2.0f * ext[axis] / static_cast<float>(n[axis]);
	for (int k = 0; k < n[2]; k++)
		for (int j = 0; j < n[1]; j++)
			for (int i = 0; i < n[0]; i++) {
				CSphereCell& c = p->Cells[i + 4 * j + 16 * k];
				c.Center = V(lo.x + (static_cast<float>(i) + 0.5f) * ext[0] / static_cast<float>(n[0]),
				             lo.y + (static_cast<float>(j) + 0.5f) * ext[1] / static_cast<float>(n[1]),
				             lo.z + (static_cast<float>(k) + 0.5f) * ext[2] / static_cast<float>(n[2]));
				c.Radius = radius;
				c.Used = 1;
			}
	const float low[3] = {lo.x, lo.y, lo.z};
	for (int v = 0; v < nVertices; v++) {
		const CVector& s = Vertices[v].Stok;
		const float c[3] = {s.x, s.y, s.z};
		int code = 0;
		for (int k = 0; k < 3; k++) {
			// With n - 1 in the product only a vertex at the maximum reaches the last cell of an axis.
			const int cell = Clamp(TruncInt((c[k] - low[k]) * static_cast<float>(n[k] - 1) / ext[k]), 0, 3);
			code |= cell << (2 * k);
		}
		Vertices[v].group = static_cast<short>(code);
	}
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		const int c0 = Vertices[f.i0].group, c1 = Vertices[f.i1].group, c2 = Vertices[f.i2].group;
		int code = c0;
		if (c1 == c2 || c0 == c2)
			code = c2;
		else if (c0 == c1)
			code = c1;
		f.cell = static_cast<unsigned char>(code & 0xff);
	}
	return p;
}

void CObject3D::CalculateSphereFaceOnCoef1() {
	Calculate();
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		const CVertex* c[3] = {&Vertices[f.i0], &Vertices[f.i1], &Vertices[f.i2]};
		const CVector g = Scale(Plus(Plus(c[0]->Stok, c[1]->Stok), c[2]->Stok), 1.0f / 3.0f);
		float r = 0.0f;
		for (const CVertex* v : c) r = std::fmax(r, Len(Sub(v->Stok, g)));
		f.work = r;
		const CVector m = Scale(Plus(Plus(c[0]->Calc, c[1]->Calc), c[2]->Calc), 1.0f / 3.0f);
		const float centre[3] = {m.x, m.y, m.z};
		float half[3];
		for (int k = 0; k < 3; k++) {
			float lo = 0.0f, hi = 0.0f;
			for (int q = 0; q < 3; q++) {
				const float x = k == 0 ? c[q]->Calc.x : (k == 1 ? c[q]->Calc.y : c[q]->Calc.z);
				if (q == 0 || x < lo) lo = x;
				if (q == 0 || x > hi) hi = x;
			}
			half[k] = std::fmax(centre[k] - lo, hi - centre[k]);
		}
		f.Map[0].Init(centre[0], centre[1]);
		f.Map[1].Init(centre[2], half[0]);
		f.Map[2].Init(half[1], half[2]);
	}
	if (FaceEdges) {
		FaceEdges->Free();
		delete FaceEdges;
	}
	FaceEdges = new EdgeListD();
	FaceEdges->Init(3 * nFaces);

	// Representatives: the last earlier representative within squared distance SMALLF, found through a grid of
	// that reach instead of a scan of every earlier vertex.
	std::vector<int> rep(static_cast<size_t>(nVertices > 0 ? nVertices : 0));
	subdiv::PointGrid grid(std::sqrt(SMALLF), nVertices);
	for (int j = 0; j < nVertices; j++) {
		int best = -1;
		const CVector& p = Vertices[j].Stok;
		grid.ForNear(p, [&](int k) {
			if (k > best && Len2(Sub(Vertices[k].Stok, p)) < SMALLF) best = k;
		});
		if (best < 0) {
			rep[static_cast<size_t>(j)] = j;
			grid.Insert(j, p);
		} else {
			rep[static_cast<size_t>(j)] = best;
		}
	}
	// Each undirected edge once, in the direction it first came (AddEdge3), kept in a hash beside the list.
	std::unordered_map<uint64_t, int> stored; // directed key of the stored edge -> 1
	stored.reserve(static_cast<size_t>(3 * (nFaces > 0 ? nFaces : 0)));
	auto corners = [&](const CFace& f, int k) {
		const int idx[3] = {f.i0, f.i1, f.i2};
		return std::pair<int, int>(rep[static_cast<size_t>(idx[k])], rep[static_cast<size_t>(idx[(k + 1) % 3])]);
	};
	for (int i = 0; i < nFaces; i++)
		for (int k = 0; k < 3; k++) {
			const auto [a, b] = corners(Faces[i], k);
			if (stored.count(PairKey(a, b)) || stored.count(PairKey(b, a))) continue;
			stored.emplace(PairKey(a, b), 1);
			FaceEdges->AddEdge0(a, b, 0);
		}
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		int* flag[3] = {&f.f01, &f.f12, &f.f20};
		for (int k = 0; k < 3; k++) {
			const auto [a, b] = corners(f, k);
			*flag[k] = stored.count(PairKey(a, b)) ? 1 : 0;
		}
	}
}
