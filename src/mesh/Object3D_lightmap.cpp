// CObject3D light-map charts: numbering the coplanar (or smoothly curved) face groups, their outlines, the
// corner that frames each chart's rectangle, the chart records and the Map2 coordinates; and the face reference
// resets (SetRefTexture, SetTexture, SetTexture2).
// Reads SIZE_LIGHTMAPS, SMALLF and SMALLF2.
// Any thread, one call per mesh at a time: the face and vertex tags are scratch of a running call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/LightmapSize.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

namespace {

uint64_t EdgeKey(int a, int b) {
	return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

int Corner(const CFace& f, int k) {
	return k == 0 ? f.i0 : (k == 1 ? f.i1 : f.i2);
}

// Who holds each directed edge: the two lowest face indices, enough to find "the first other face" that holds
// it. Built once per call so that numbering stays linear instead of a face scan per edge.
struct EdgeOwners {
	std::unordered_map<uint64_t, std::pair<int, int>> owners;

	explicit EdgeOwners(const CObject3D* o) {
		owners.reserve(static_cast<size_t>(o->nFaces) * 3);
		for (int i = 0; i < o->nFaces; i++)
			for (int k = 0; k < 3; k++) {
				auto [it, fresh] =
				    owners.try_emplace(EdgeKey(Corner(o->Faces[i], k), Corner(o->Faces[i], (k + 1) % 3)), i, -1);
				if (!fresh && it->second.second < 0 && it->second.first != i) it->second.second = i;
			}
	}
	// The first face other than self, in face order, whose winding holds a -> b; -1 when none does.
	int FirstOther(int a, int b, int self) const {
		auto it = owners.find(EdgeKey(a, b));
		if (it == owners.end()) return -1;
		return it->second.first != self ? it->second.first : it->second.second;
	}
};

// Face across each edge: the first other face whose winding holds the edge reversed, -1 where none does.
void FillNeighbours(CObject3D* o, const EdgeOwners& edges) {
	for (int i = 0; i < o->nFaces; i++) {
		CFace& f = o->Faces[i];
		f.f01 = edges.FirstOther(f.i1, f.i0, i);
		f.f12 = edges.FirstOther(f.i2, f.i1, i);
		f.f20 = edges.FirstOther(f.i0, f.i2, i);
	}
}

bool Admitted(const CVector& n, const CVector& ref, float limit) {
	return Dot(n, ref) > limit || Dot(n, n) < 0.01f;
}

// Numbers chart g from the seed: faces reached across shared edges (flat: tested against the seed's normal;
// averaged: against the face each was reached from, through f01/f12/f20). An explicit stack keeps large charts
// off the call stack. Appends the chart's faces to out, seed first.
void NumberChart(CObject3D* o, const EdgeOwners* edges, int seed, int g, std::vector<int>& stack,
                 std::vector<int>& out) {
	CFace* F = o->Faces;
	const bool flat = edges != nullptr;
	const float limit = flat ? 1.0f - SMALLF2 : 0.75f;
	stack.clear();
	// (face, face it was reached from)
	stack.push_back(seed);
	stack.push_back(seed);
	while (!stack.empty()) {
		const int from = stack.back();
		stack.pop_back();
		const int f = stack.back();
		stack.pop_back();
		if (F[f].tag != 0) continue;
		const CVector& ref = F[flat ? seed : from].Norm;
		if (!Admitted(F[f].Norm, ref, limit)) continue;
		F[f].tag = g;
		out.push_back(f);
		if (flat) {
			for (int k = 0; k < 3; k++) {
				const int n = edges->FirstOther(Corner(F[f], (k + 1) % 3), Corner(F[f], k), f);
				if (n >= 0 && F[n].tag == 0) {
					stack.push_back(n);
					stack.push_back(f);
				}
			}
		} else {
			const int nb[3] = {F[f].f01, F[f].f12, F[f].f20};
			for (int n : nb)
				if (n >= 0 && n < o->nFaces && F[n].tag == 0) {
					stack.push_back(n);
					stack.push_back(f);
				}
		}
	}
	// The seed is numbered even when its own normal fails the test.
	if (F[seed].tag == 0) {
		F[seed].tag = g;
		out.push_back(seed);
	}
}

struct OutlineEdge {
	int a, b;
};

// Directed edges of the chart's faces in face order, each cancelling an earlier reverse: what stays is the
// outline, every edge in the winding of its face, in the order it was entered.
void Outline(const CObject3D* o, std::vector<int>& faces, std::vector<OutlineEdge>& outline) {
	std::vector<OutlineEdge> all;
	std::vector<char> alive;
	std::unordered_map<uint64_t, std::vector<int>> live;
	all.reserve(faces.size() * 3);
	for (int f : faces)
		for (int k = 0; k < 3; k++) {
			const int a = Corner(o->Faces[f], k), b = Corner(o->Faces[f], (k + 1) % 3);
			auto rev = live.find(EdgeKey(b, a));
			if (rev != live.end() && !rev->second.empty()) {
				// the earliest live reverse leaves the list
				alive[rev->second.front()] = 0;
				rev->second.erase(rev->second.begin());
				continue;
			}
			live[EdgeKey(a, b)].push_back(static_cast<int>(all.size()));
			all.push_back({a, b});
			alive.push_back(1);
		}
	outline.clear();
	for (size_t i = 0; i < all.size(); i++)
		if (alive[i]) outline.push_back(all[i]);
}

CVector* Charts(CObject3D* o, int flag, bool averaged) {
	CFace* F = o->Faces;
	CVertex* Vx = o->Vertices;
	const int nf = o->nFaces;
	for (int i = 0; i < nf; i++) F[i].tag = 0;
	o->SetFaces();
	o->CalculateNormals(-1);
	auto owners = std::make_unique<EdgeOwners>(o);
	const EdgeOwners* edges = owners.get();
	if (averaged) {
		FillNeighbours(o, *owners);
		edges = nullptr;
	}

	// Both passes give the same numbering, so the charts are numbered once and kept by chart.
	std::vector<std::vector<int>> charts;
	std::vector<int> stack;
	int g = 1;
	for (int seed = 0; seed < nf; seed++) {
		if (F[seed].tag != 0) continue;
		charts.emplace_back();
		NumberChart(o, edges, seed, g, stack, charts.back());
		// index order: the chart normal and the outline follow the face array
		std::sort(charts.back().begin(), charts.back().end());
		g++;
	}
	const int G = g - 1;
	const int per = flag != 0 ? 6 : 4;
	CVector* rec = new CVector[static_cast<size_t>(per) * static_cast<size_t>(G + 2)]();

	std::vector<OutlineEdge> outline;
	std::vector<int> points; // distinct outline vertices
	std::vector<char> onOutline(static_cast<size_t>(o->nVertices > 0 ? o->nVertices : 0), 0);
	std::vector<int> marked; // vertices of the chart processed last
	bool cleared = false;
	const float s = static_cast<float>(SIZE_LIGHTMAPS);
	for (int c = 0; c < G; c++) {
		std::vector<int>& faces = charts[c];
		// chart normal
		CVector N = F[faces.front()].Norm;
		if (averaged) {
			CVector sum = V(0, 0, 0);
			for (int f : faces)
				if (Len(F[f].Norm) > 0.5f) sum = Plus(sum, F[f].Norm);
			N = Unit(sum);
		} else {
			// the seed is the chart's lowest face, so this walk starts at it
			for (int f : faces)
				if (Len(F[f].Norm) > 0.5f) N = F[f].Norm;
		}
		Outline(o, faces, outline);
		if (outline.size() < 3) continue;
		points.clear();
		for (const OutlineEdge& e : outline)
			for (int v : {e.a, e.b})
				if (!onOutline[v]) {
					onOutline[v] = 1;
					points.push_back(v);
				}
		for (int v : points) onOutline[v] = 0;

		// corner: the outline edge on the hull with the longest pair of sides at A
		int bestA = -1, bestB = -1, bestC = -1;
		float best = 0.0f;
		for (size_t i = 0; i < outline.size(); i++) {
			const int A = outline[i].a, B = outline[i].b;
			int C = -1;
			for (size_t j = 0; j < outline.size(); j++)
				if (j != i && outline[j].a == B) {
					C = outline[j].b;
					break;
				}
			// an edge that nothing continues frames no corner
			if (C < 0) continue;
			const CVector& pa = Vx[A].Stok;
			const CVector M = Unit(Cross(N, Sub(Vx[B].Stok, pa)));
			const float ma = Dot(M, pa);
			bool hull = true;
			for (int p : points) {
				if (p == A || p == B || p == C) continue;
				if (Dot(M, Vx[p].Stok) - ma > SMALLF) {
					hull = false;
					break;
				}
			}
			if (!hull) continue;
			const float value = Len(Sub(Vx[B].Stok, pa)) + Len(Sub(Vx[C].Stok, pa));
			if (value > best) {
				best = value;
				bestA = A;
				bestB = B;
				bestC = C;
			}
		}
		if (bestA < 0) continue;

		const CVector& pb = Vx[bestB].Stok;
		CVector U;
		if (averaged)
			U.Base(N, 0);
		else
			U = Unit(Sub(Vx[bestA].Stok, pb));
		const CVector Vv = Unit(Cross(N, U));
		float minU = 0.0f, minV = 0.0f;
		for (int p : points) {
			const CVector d = Sub(Vx[p].Stok, pb);
			minU = std::min(minU, Dot(d, U));
			minV = std::min(minV, Dot(d, Vv));
		}
		const CVector O = Plus(pb, Plus(Scale(U, minU), Scale(Vv, minV)));
		float eU = 0.0f, eV = 0.0f;
		for (int p : points) {
			const CVector d = Sub(Vx[p].Stok, O);
			eU = std::max(eU, std::fabs(Dot(d, U)));
			eV = std::max(eV, std::fabs(Dot(d, Vv)));
		}
		// A rectangle without area (a sliver chart) or with non-finite sides has no texels to bake: the chart is
		// skipped like one without a corner rather than dividing by zero.
		if (!(eU > 0.0f) || !(eV > 0.0f) || !std::isfinite(eU) || !std::isfinite(eV)) continue;

		if (!cleared) {
			for (int i = 0; i < o->nVertices; i++) Vx[i].tag = 0;
			cleared = true;
		} else {
			for (int v : marked) Vx[v].tag = 0;
		}
		marked.clear();
		for (int f : faces)
			for (CVertex* p : {F[f].p0, F[f].p1, F[f].p2})
				if (p->tag != 1) {
					p->tag = 1;
					marked.push_back(static_cast<int>(p - Vx));
				}

		CVector* r = rec + static_cast<size_t>(per) * static_cast<size_t>(c + 1);
		r[0] = O;
		r[1] = Plus(O, Scale(U, eU));
		r[2] = Plus(O, Scale(Vv, eV));
		r[3] = N;
		if (per == 6) {
			const CVector2 &ta = Vx[bestA].Map, &tb = Vx[bestB].Map, &tc = Vx[bestC].Map;
			r[4] = V(ta.x - tb.x, ta.y - tb.y, 0.0f);
			r[5] = V(tc.x - tb.x, tc.y - tb.y, 0.0f);
		}

		const float iu = 1.0f / eU, iv = 1.0f / eV;
		const float h = 0.5f / s, k = (s - 0.5f) / s - 0.5f / s;
		for (int v : marked) {
			const CVector d = Sub(Vx[v].Stok, O);
			if (flag != 0)
				Vx[v].Map2.Init(Dot(d, U) * iu, Dot(d, Vv) * iv);
			else
				Vx[v].Map2.Init(Dot(d, U) * k * iu + h, Dot(d, Vv) * k * iv + h);
		}
	}
	return rec;
}

} // namespace

CVector* CObject3D::CalculateLightmapCoordinates(int flag) {
	return Charts(this, flag, false);
}

CVector* CObject3D::CalculateLightmapCoordinatesAvg(int flag) {
	return Charts(this, flag, true);
}

void CObject3D::SetRefTexture() {
	for (int i = 0; i < nVertices; i++) Vertices[i].tag = 0;
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.tag = 0;
		f.nT = 0;
		f.nT2 = 0;
		f.sel = 0;
		f.nL = 0;
		f.nL2 = 0;
		f.tag2 = 0;
	}
}

void CObject3D::SetTexture(int texture) {
	for (int i = 0; i < nFaces; i++) Faces[i].nT = static_cast<short>(texture);
}

void CObject3D::SetTexture2(int texture) {
	for (int i = 0; i < nFaces; i++) Faces[i].nT2 = static_cast<short>(texture);
}
