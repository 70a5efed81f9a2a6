// Cutting of face pieces (CShortFaceMap over CCutVertex) along the planes of a solid tree: by the gathered plane
// list (CutFacesMap, CutFaces) or down the tree (InOut, InOutNoMap), and the classification of a piece.
// Reads SMALLF, SMALLF2 and SMALLF3 at each call; writes no global. One thread per CBSPVolumic: the cutters write
// its arrays, counts and plane-list cursor.
//
// Every cut rewrites the piece in place as (A, I1, I2) and appends (I2, I1, B) and (I2, B, C), A being the lone
// corner on its side of the plane and B, C the corners after it in winding order; users rely on that order. A
// cut is made only when the arrays have room for its pieces and vertices (faceCapacity, vertexCapacity);
// otherwise the piece stays whole and cutOverflow is set.
#include <cstring>

#include "base/Tolerances.h"
#include "spatial/BSPVolumic.h"
#include "spatial/BSPVolumicLocal.h"

using namespace bspv;

namespace {

enum class Cutter { Map, NoMap, Tree, TreeNoMap };

enum class Outcome { Front, Back, NoLone, WholeOpposite, WholeLone, Uncut, Cut, Overflow };

float Ratio(Cutter c, float dA, float dX) {
	// The positions-only cutters divide by the refined reciprocal estimate, as their results were defined.
	if (c == Cutter::NoMap || c == Cutter::TreeNoMap) return dA * RcpNewton(dA - dX);
	return dA / (dA - dX);
}

// Cuts piece i of pieces (n pieces so far) by the plane whose distances stand in the vertices' dist.
// loneFront tells on which side A lies for the outcomes that have one.
Outcome CutOne(CBSPVolumic* v, Cutter c, CShortFaceMap* pieces, int i, int* n, float e, bool* loneFront) {
	CShortFaceMap& piece = pieces[i];
	const int idx[3] = {piece.indices[0], piece.indices[1], piece.indices[2]};
	float dist[3];
	for (int k = 0; k < 3; k++) dist[k] = v->vertices[idx[k]].dist;
	int front = 0;
	for (int k = 0; k < 3; k++)
		if (dist[k] > e) front++;
	if (front == 3) return Outcome::Front;
	if (front == 0) return Outcome::Back;
	const float M = front == 1 ? 1.0f : -1.0f;
	*loneFront = front == 1;
	int lone = -1;
	if (c == Cutter::Map || c == Cutter::Tree) {
		for (int k = 0; k < 3; k++)
			if (M * dist[k] >= M * e) {
				lone = k;
				break;
			}
	} else {
		for (int k = 0; k < 3; k++)
			if (M * dist[k] > M * e && (lone < 0 || M * dist[k] > M * dist[lone])) lone = k;
	}
	if (lone < 0) return Outcome::NoLone;
	const int kb = (lone + 1) % 3, kc = (lone + 2) % 3;
	const int iA = idx[lone], iB = idx[kb], iC = idx[kc];
	const float r1 = Ratio(c, dist[lone], dist[kb]);
	const float r2 = Ratio(c, dist[lone], dist[kc]);
	float snap = 0.0f;
	switch (c) {
	case Cutter::Map: snap = SMALLF; break;
	case Cutter::NoMap: {
		const float S = SMALLF3;
		if ((r1 < S && r2 < S) || (1.0f - r1 < S && 1.0f - r2 < S)) return Outcome::Uncut;
		snap = SMALLF2;
		break;
	}
	case Cutter::Tree: {
		const float S = SMALLF;
		if ((r1 < S && r2 < S) || (1.0f - r1 < S && r2 < S) || (r1 < S && 1.0f - r2 < S))
			return Outcome::WholeOpposite;
		if (1.0f - r1 < S && 1.0f - r2 < S) return Outcome::WholeLone;
		snap = SMALLF;
		break;
	}
	case Cutter::TreeNoMap: {
		const float S = SMALLF3;
		if (r1 < S && r2 < S) return Outcome::WholeOpposite;
		if (1.0f - r1 < S && 1.0f - r2 < S) return Outcome::WholeLone;
		snap = 0.0f; // two new vertices on every cut
		break;
	}
	}
	// -1: a new vertex at the ratio
	auto snapped = [&](float r, int far) { return snap > 0.0f ? (r < snap ? iA : (r > 1.0f - snap ? far : -1)) : -1; };
	int i1 = snapped(r1, iB), i2 = snapped(r2, iC);
	const int newVertices = (i1 < 0) + (i2 < 0);
	if (*n + 2 > v->faceCapacity || v->vertexCount + newVertices > v->vertexCapacity) {
		v->cutOverflow = 1;
		return Outcome::Overflow;
	}
	auto make = [&](int iV, float r) {
		const CCutVertex& U = v->vertices[iA];
		const CCutVertex& V = v->vertices[iV];
		CCutVertex w{};
		w.rest = U.rest * (1.0f - r) + V.rest * r;
		w.calc = U.calc * (1.0f - r) + V.calc * r;
		// The positions-only cutters interpolate the texture coordinates as well: a user drawing their pieces
		// then sees the same mapping as with the other cutters.
		w.uv.Init(U.uv.x * (1.0f - r) + V.uv.x * r, U.uv.y * (1.0f - r) + V.uv.y * r);
		w.used = 0;
		w.used2 = 0;
		const int at = v->vertexCount++;
		v->vertices[at] = w;
		return at;
	};
	if (i1 < 0) i1 = make(iB, r1);
	if (i2 < 0) i2 = make(iC, r2);
	const CShortFaceMap orig = piece;
	auto write = [&](CShortFaceMap& out, int a, int b, int cc) {
		out = orig;
		out.indices[0] = a;
		out.indices[1] = b;
		out.indices[2] = cc;
		out.vertices[0] = v->vertices + a;
		out.vertices[1] = v->vertices + b;
		out.vertices[2] = v->vertices + cc;
		out.tag2 = 0;
		std::memset(out.reserved, 0, sizeof out.reserved);
		out.cut = (c == Cutter::Tree || c == Cutter::TreeNoMap) ? 1 : 0;
	};
	write(pieces[i], iA, i1, i2);
	write(pieces[*n], i2, i1, iB);
	write(pieces[*n + 1], i2, iB, iC);
	*n += 2;
	return Outcome::Cut;
}

int CutByList(CBSPVolumic* v, Cutter c, int k, CShortFaceMap* pieces, int n, float eps) {
	for (; k < v->planes.nb; k++) {
		const CPlane P = v->planes.GetElement(k)->value;
		for (int j = 0; j < v->vertexCount; j++) v->vertices[j].dist = P.Distance(v->vertices[j].calc);
		const float e = eps * SMALLF;
		const int count = n;
		bool loneFront;
		for (int i = 0; i < count; i++) CutOne(v, c, pieces, i, &n, e, &loneFront);
	}
	return n;
}

// Deepest tree position whose tags still fit the 16-bit tag.
constexpr int MAX_TREE_DEPTH = (32767 - 3) / 2;

void CutByTree(CBSPVolumic* v, Cutter c, int side, int depth, CBSPNode* node, float eps) {
	struct Step {
		int side, depth;
		CBSPNode* node;
	};
	CList<Step> stack;
	stack.Add(Step{side, depth, node});
	while (stack.nb > 0) {
		const Step s = stack.Last->value;
		stack.DelEl(stack.Last);
		if (!s.node) continue;
		const int here = 2 * s.depth + s.side;
		if (s.node->kind != BSPV_SPLIT || s.depth >= MAX_TREE_DEPTH) {
			// Past the deepest position a tag can name, the pieces are classified whole by their centroid.
			for (int i = 0; i < v->faceCount; i++) {
				CShortFaceMap& p = v->faces[i];
				if (p.tag != here) continue;
				const bool solid = s.node->kind == BSPV_SPLIT ? v->ShortFaceInside(s.node, &p)
															  : s.node->kind == BSPV_SOLID;
				p.tag = solid ? -1 : -2;
			}
			continue;
		}
		const CPlane& P = s.node->plane;
		if (c == Cutter::Tree) {
			for (int j = 0; j < v->vertexCount; j++) v->vertices[j].used = 0;
		} else {
			for (int j = 0; j < v->vertexCount; j++) v->vertices[j].dist = P.Distance(v->vertices[j].calc);
		}
		const int16_t frontTag = static_cast<int16_t>(2 * s.depth + 3), backTag = static_cast<int16_t>(2 * s.depth + 2);
		const float e = eps * SMALLF;
		int frontCount = 0, backCount = 0;
		const int count = v->faceCount;
		for (int i = 0; i < count; i++) {
			if (v->faces[i].tag != here) continue;
			if (c == Cutter::Tree)
				for (int k = 0; k < 3; k++) {
					CCutVertex& w = v->vertices[v->faces[i].indices[k]];
					if (!w.used) {
						w.dist = P.Distance(w.calc);
						w.used = 1;
					}
				}
			bool loneFront = false;
			const int before = v->faceCount;
			const Outcome o = CutOne(v, c, v->faces, i, &v->faceCount, e, &loneFront);
			auto send = [&](CShortFaceMap& p, bool toFront) {
				p.tag = toFront ? frontTag : backTag;
				(toFront ? frontCount : backCount)++;
			};
			switch (o) {
			case Outcome::Front: send(v->faces[i], true); break;
			case Outcome::Back: send(v->faces[i], false); break;
			case Outcome::NoLone:
			case Outcome::Uncut: break;
			case Outcome::WholeOpposite: send(v->faces[i], !loneFront); break;
			case Outcome::WholeLone:
			case Outcome::Overflow: send(v->faces[i], loneFront); break;
			case Outcome::Cut:
				send(v->faces[i], loneFront);
				send(v->faces[before], !loneFront);
				send(v->faces[before + 1], !loneFront);
				break;
			}
		}
		// Back goes on the stack first so that the whole front subtree is done before it, as the tags are
		// numbered by depth and not by node.
		if (backCount > 0) stack.Add(Step{0, s.depth + 1, s.node->back});
		if (frontCount > 0) stack.Add(Step{1, s.depth + 1, s.node->front});
	}
}

} // namespace

int CBSPVolumic::CutFacesMap(int k, CShortFaceMap* pieces, int n, float eps) {
	return CutByList(this, Cutter::Map, k, pieces, n, eps);
}

int CBSPVolumic::CutFaces(int k, CShortFaceMap* pieces, int n, float eps) {
	return CutByList(this, Cutter::NoMap, k, pieces, n, eps);
}

void CBSPVolumic::InOut(int side, int depth, CBSPNode* node, float eps) {
	CutByTree(this, Cutter::Tree, side, depth, node, eps);
}

void CBSPVolumic::InOutNoMap(int side, int depth, CBSPNode* node, float eps) {
	CutByTree(this, Cutter::TreeNoMap, side, depth, node, eps);
}

bool CBSPVolumic::ShortFaceInside(CBSPNode* node, CShortFaceMap* piece) {
	const CVector& p0 = piece->vertices[0]->calc;
	const CVector& p1 = piece->vertices[1]->calc;
	const CVector& p2 = piece->vertices[2]->calc;
	const float sx = p0.x + p1.x + p2.x, sy = p0.y + p1.y + p2.y, sz = p0.z + p1.z + p2.z;
	while (node) {
		if (node->kind != BSPV_SPLIT) return node->kind == BSPV_SOLID;
		const CPlane& P = node->plane;
		node = (P.a * sx + P.b * sy + P.c * sz) * 0.33333334f + P.d > 0.0f ? node->front : node->back;
	}
	return false;
}

void _Box(CShortFaceMap* piece, CVector* min, CVector* max) {
	min->Init(10000.0f, 10000.0f, 10000.0f);
	max->Init(-10000.0f, -10000.0f, -10000.0f);
	for (int k = 0; k < 3; k++) {
		const CVector& p = piece->vertices[k]->calc;
		if (p.x < min->x) min->x = p.x;
		if (p.y < min->y) min->y = p.y;
		if (p.z < min->z) min->z = p.z;
		if (p.x > max->x) max->x = p.x;
		if (p.y > max->y) max->y = p.y;
		if (p.z > max->z) max->z = p.z;
	}
}
