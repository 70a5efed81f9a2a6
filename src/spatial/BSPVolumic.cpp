// Solid trees: building from a mesh, from planar triangle groups and from a side-triangle table, the two
// triangle cutters of the builds, the point and face classification, the plane list and the release.
// Reads the globals SMALLF, SMALLF2 and SMALLF3 at each call; writes no global.
// One thread per CBSPVolumic; the mesh builders also write the mesh's face tags.
#include "spatial/BSPVolumic.h"

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "spatial/BSPVolumicLocal.h"

using namespace bspv;

namespace {

CBSPNode* Leaf(int kind) {
	CBSPNode* n = new CBSPNode;
	n->kind = kind;
	return n;
}

void FreeGroups(CList<CTriangles>* groups) {
	for (CElement<CTriangles>* e = groups->First; e; e = e->next) e->value.triangles.Free();
	groups->Free();
}

// A face the mesh builder may split with: no edge of SMALLF2 or less, no needle.
bool UsableTriangle(const CVector& P0, const CVector& P1, const CVector& P2) {
	const CVector v10 = P1 - P0, v21 = P2 - P1, v02 = P0 - P2;
	const float l10 = SqrtNewton(v10.Norme2()), l21 = SqrtNewton(v21.Norme2()), l02 = SqrtNewton(v02.Norme2());
	if (!(l02 > SMALLF2 && l21 > SMALLF2 && l10 > SMALLF2)) return false;
	const CVector e10 = v10 * RcpNewton(l10), e21 = v21 * RcpNewton(l21), e02 = v02 * RcpNewton(l02);
	const float limit = 1.0f - SMALLF3;
	return e21.dot(e10) < limit && e21.dot(e02) < limit && e10.dot(e02) < limit;
}

// Side counts and the lone corner shared by both build cutters. Returns the number of corners in front; lone
// is -1 when none qualifies.
int Classify(const float dist[3], float h, int* lone) {
	int n = 0;
	for (int i = 0; i < 3; i++)
		if (dist[i] > h) n++;
	*lone = -1;
	if (n == 0 || n == 3) return n;
	const float m = n == 1 ? 1.0f : -1.0f;
	for (int i = 0; i < 3; i++)
		if (m * dist[i] > m * h) {
			*lone = i;
			break;
		}
	return n;
}

} // namespace

// [SECTION] Building from a mesh

void CBSPVolumic::Build(CObject3D* mesh, float sign, float eps) {
	mesh->Calculate();
	if (groupCoplanar == 0)
		for (int i = 0; i < mesh->nFaces; i++)
			if (mesh->Faces[i].Norm.Norme2() < 0.25f) mesh->Faces[i].tag = -1;
	CList<CTriangles> groups;
	int g = 1;
	int f = 0;
	for (;;) {
		int seed = -1;
		for (int i = f; i < mesh->nFaces; i++) {
			const CFace& face = mesh->Faces[i];
			if (face.tag != 0) continue;
			if (groupCoplanar == 1 && face.Norm.Norme2() < 0.25f) continue;
			seed = i;
			break;
		}
		if (seed < 0) break;
		CTriangles* group = nullptr;
		auto offer = [&](int i) {
			const CFace& face = mesh->Faces[i];
			const CVector& P0 = mesh->Vertices[face.i0].Calc;
			const CVector& P1 = mesh->Vertices[face.i1].Calc;
			const CVector& P2 = mesh->Vertices[face.i2].Calc;
			if (!UsableTriangle(P0, P1, P2)) return;
			if (!group) group = groups.InsertLast();
			// Reversed for a positive sign so that the triangle's own turn agrees with the outward normal.
			group->triangles.Add(sign >= 0.0f ? CTriangle{P0, P2, P1} : CTriangle{P0, P1, P2});
		};
		if (groupCoplanar == 1) {
			mesh->TagHCoplanarFaces(seed, seed, g);
			mesh->Faces[seed].tag = g;
			for (int i = 0; i < mesh->nFaces; i++)
				if (mesh->Faces[i].tag == g) offer(i);
		} else {
			mesh->Faces[seed].tag = g;
			offer(seed);
		}
		if (group) group->normal = mesh->Faces[seed].NormCalc * sign;
		g++;
		f = seed;
	}
	root = groups.nb > 0 ? BuildNode(&groups, eps) : nullptr;
	FreeGroups(&groups);
}

void CBSPVolumic::BuildObjectVolume(CObject3D* mesh, float sign, float eps) {
	for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].tag = 0;
	CList<CTriangles> groups;
	int g = 1;
	int f = 0;
	for (;;) {
		int seed = -1;
		for (int i = f; i < mesh->nFaces; i++)
			if (mesh->Faces[i].tag == 0) {
				seed = i;
				break;
			}
		if (seed < 0) break;
		mesh->TagCoplanarOnlyFaces(seed, g);
		CTriangles* group = groups.InsertLast();
		for (int i = 0; i < mesh->nFaces; i++) {
			const CFace& face = mesh->Faces[i];
			if (face.tag != g) continue;
			group->triangles.Add(
				CTriangle{mesh->Vertices[face.i0].Stok, mesh->Vertices[face.i1].Stok, mesh->Vertices[face.i2].Stok});
		}
		group->normal = mesh->Faces[seed].Norm * sign;
		g++;
		f = seed;
	}
	root = groups.nb > 0 ? BuildNode(&groups, eps) : nullptr;
	FreeGroups(&groups);
}

// [SECTION] Building from groups

CBSPNode* CBSPVolumic::BuildNode(CList<CTriangles>* groups, float eps) {
	if (!groups || groups->nb < 1) return nullptr;
	// The recursion works on lists it owns and frees each as soon as it is split, so a convex mesh of n faces
	// holds O(n) triangles at once instead of the n^2 / 2 of keeping every level's list alive.
	CList<CTriangles>* copy = new CList<CTriangles>;
	for (CElement<CTriangles>* e = groups->First; e; e = e->next) *copy->InsertLast() = e->value;
	return BuildNodeOwned(copy, eps);
}

// Takes over the list (and deletes it).
CBSPNode* CBSPVolumic::BuildNodeOwned(CList<CTriangles>* groups, float eps) {
	CTriangles& G = groups->First->value;
	CBSPNode* node = new CBSPNode;
	node->kind = BSPV_SPLIT;
	const CVector q = G.triangles.First ? G.triangles.First->value.p0 : CVector{};
	const float a = G.normal.x, b = G.normal.y, c = G.normal.z;
	const float d = -(a * q.x + b * q.y + c * q.z);
	node->plane.Init(a, b, c, d);
	if (groups->nb == 1) {
		FreeGroups(groups);
		delete groups;
		node->front = Leaf(BSPV_EMPTY);
		node->back = Leaf(BSPV_SOLID);
		return node;
	}
	CList<CTriangles>* backGroups = new CList<CTriangles>;
	CList<CTriangles>* frontGroups = new CList<CTriangles>;
	CList<CTriangle> frontList, backList;
	for (CElement<CTriangles>* e = groups->First->next; e; e = e->next) {
		CTriangles& H = e->value;
		for (CElement<CTriangle>* t = H.triangles.First; t; t = t->next)
			DecoupeTRIANGLE(eps, &t->value, a, b, c, d, &frontList, &backList);
		if (backList.nb > 0) {
			CTriangles* n = backGroups->InsertLast();
			n->normal = H.normal;
			for (CElement<CTriangle>* t = backList.First; t; t = t->next) n->triangles.Add(t->value);
		}
		if (frontList.nb > 0) {
			CTriangles* n = frontGroups->InsertLast();
			n->normal = H.normal;
			for (CElement<CTriangle>* t = frontList.First; t; t = t->next) n->triangles.Add(t->value);
		}
		frontList.Free();
		backList.Free();
	}
	FreeGroups(groups);
	delete groups;
	if (backGroups->nb > 0) {
		node->back = BuildNodeOwned(backGroups, eps);
	} else {
		delete backGroups;
		node->back = Leaf(BSPV_SOLID);
	}
	if (frontGroups->nb > 0) {
		node->front = BuildNodeOwned(frontGroups, eps);
	} else {
		delete frontGroups;
		node->front = Leaf(BSPV_EMPTY);
	}
	return node;
}

void DecoupeTRIANGLE(float eps, CTriangle* t, float a, float b, float c, float d, CList<CTriangle>* front,
					 CList<CTriangle>* back) {
	const float H = eps * SMALLF;
	const CVector p[3] = {t->p0, t->p1, t->p2};
	float dist[3];
	for (int i = 0; i < 3; i++) dist[i] = a * p[i].x + b * p[i].y + c * p[i].z + d;
	int lone;
	const int n = Classify(dist, H, &lone);
	if (n == 3) {
		front->Add(*t);
		return;
	}
	if (n == 0) {
		back->Add(*t);
		return;
	}
	if (lone < 0) return;
	CList<CTriangle>* loneSide = n == 1 ? front : back;
	CList<CTriangle>* otherSide = n == 1 ? back : front;
	const int ib = (lone + 1) % 3, ic = (lone + 2) % 3;
	const CVector& A = p[lone];
	const CVector& B = p[ib];
	const CVector& C = p[ic];
	const float dA = dist[lone];
	const float r1 = dA / (dA - dist[ib]);
	const float r2 = dA / (dA - dist[ic]);
	const float S = SMALLF2;
	if ((r1 < S && r2 < S) || (1.0f - r1 < S && r2 < S) || (r1 < S && 1.0f - r2 < S)) {
		otherSide->Add(*t);
		return;
	}
	if (1.0f - r1 < S && 1.0f - r2 < S) {
		loneSide->Add(*t);
		return;
	}
	const CVector I1 = r1 < S ? A : (r1 > 1.0f - S ? B : A + (B - A) * r1);
	const CVector I2 = r2 < S ? A : (r2 > 1.0f - S ? C : A + (C - A) * r2);
	loneSide->Add(CTriangle{A, I1, I2});
	otherSide->Add(CTriangle{I1, B, C});
	otherSide->Add(CTriangle{I1, C, I2});
}

// [SECTION] Building from a side-triangle table

bool maskequiv(int side, int level, int tag) {
	return tag >= 0 && (side == -1 || tag == side + 2 * level);
}

CBSPNode* CBSPVolumic::BuildNode2(CTriangle2* table, int count, float eps, int level, int side) {
	if (count <= 0) return nullptr;
	int splitter = -1, candidates = 0;
	for (int i = 0; i < count; i++)
		if (maskequiv(side, level, table[i].tag)) {
			if (splitter < 0) splitter = i;
			candidates++;
		}
	if (splitter < 0) return nullptr;
	CTriangle2& S = table[splitter];
	S.tag = -1;
	CBSPNode* node = new CBSPNode;
	node->kind = BSPV_SPLIT;
	const float a = S.normal.x, b = S.normal.y, c = S.normal.z;
	const float d = -(a * S.p0.x + b * S.p0.y + c * S.p0.z);
	node->plane.Init(a, b, c, d);
	if (candidates == 1) {
		node->front = Leaf(BSPV_EMPTY);
		node->back = Leaf(BSPV_SOLID);
		return node;
	}
	int backCount = 0, frontCount = 0;
	int N = count;
	for (int i = 0; i < count; i++) {
		if (i == splitter || !maskequiv(side, level, table[i].tag)) continue;
		if (!DecoupeTRIANGLE_array(eps, &table[i], a, b, c, d, table, &N, level, &backCount, &frontCount,
								   tableCapacity))
			tableFull = 1;
	}
	node->back = backCount > 0 ? BuildNode2(table, N, eps, level + 1, 0) : nullptr;
	if (!node->back) node->back = Leaf(BSPV_SOLID);
	node->front = frontCount > 0 ? BuildNode2(table, N, eps, level + 1, 1) : nullptr;
	if (!node->front) node->front = Leaf(BSPV_EMPTY);
	return node;
}

bool DecoupeTRIANGLE_array(float eps, CTriangle2* t, float a, float b, float c, float d, CTriangle2* table,
						   int* count, int level, int* backCount, int* frontCount, int capacity) {
	const float H = eps * SMALLF;
	const CVector p[3] = {t->p0, t->p1, t->p2};
	float dist[3];
	for (int i = 0; i < 3; i++) dist[i] = a * p[i].x + b * p[i].y + c * p[i].z + d;
	const int frontTag = 2 * level + 3, backTag = 2 * level + 2;
	auto toFront = [&](CTriangle2* x, int k) {
		x->tag = frontTag;
		*frontCount += k;
	};
	auto toBack = [&](CTriangle2* x, int k) {
		x->tag = backTag;
		*backCount += k;
	};
	int lone;
	const int n = Classify(dist, H, &lone);
	if (n == 3) {
		toFront(t, 1);
		return true;
	}
	if (n == 0) {
		toBack(t, 1);
		return true;
	}
	// A back corner exactly at the threshold leaves no lone corner: the triangle keeps its tag and takes no
	// further part in this subtree.
	if (lone < 0) return true;
	const bool loneFront = n == 1;
	auto toLone = [&](CTriangle2* x, int k) { loneFront ? toFront(x, k) : toBack(x, k); };
	auto toOther = [&](CTriangle2* x, int k) { loneFront ? toBack(x, k) : toFront(x, k); };
	const int ib = (lone + 1) % 3, ic = (lone + 2) % 3;
	const CVector A = p[lone], B = p[ib], C = p[ic];
	const float dA = dist[lone];
	// An edge parallel to the plane (equal products without d) gets no ratio.
	const float pA = a * A.x + b * A.y + c * A.z, pB = a * B.x + b * B.y + c * B.z, pC = a * C.x + b * C.y + c * C.z;
	const float r1 = f_abs(pB - pA) > 0.0f ? -dA / (dist[ib] - dA) : -1.0f;
	const float r2 = f_abs(pC - pA) > 0.0f ? -dA / (dist[ic] - dA) : -1.0f;
	const float S = SMALLF3;
	if (r1 < S && r2 < S) {
		toOther(t, 1);
		return true;
	}
	if (1.0f - r1 < S && 1.0f - r2 < S) {
		toLone(t, 1);
		return true;
	}
	if (*count + 2 > capacity) {
		toLone(t, 1);
		return false;
	}
	const CVector I1 = A + (B - A) * r1, I2 = A + (C - A) * r2;
	const CVector normal = t->normal;
	t->p0 = A;
	t->p1 = I1;
	t->p2 = I2;
	toLone(t, 1);
	CTriangle2* u = &table[*count];
	CTriangle2* v = &table[*count + 1];
	*u = CTriangle2{I1, B, C, normal, 0};
	*v = CTriangle2{I1, C, I2, normal, 0};
	toOther(u, 1);
	toOther(v, 1);
	*count += 2;
	return true;
}

// [SECTION] Classification

bool CBSPVolumic::Inside(CVector& p) {
	const CBSPNode* n = root;
	if (!n) return false;
	while (n->kind == BSPV_SPLIT) n = n->plane.Distance(p) > -SMALLF ? n->front : n->back;
	return n->kind == BSPV_SOLID;
}

bool CBSPVolumic::Outside(CVector& p) {
	const CBSPNode* n = root;
	if (!n) return false;
	while (n->kind == BSPV_SPLIT) n = n->plane.Distance(p) > -SMALLF ? n->front : n->back;
	return n->kind != BSPV_SOLID;
}

bool CBSPVolumic::FaceInside(CBSPNode* start, CFace* face, float eps) {
	const float threshold = eps * SMALLF;
	CBSPNode* n = start;
	while (n) {
		if (n == root) centroid = (face->p0->Calc + face->p1->Calc + face->p2->Calc) * 0.33333334f;
		if (n->kind != BSPV_SPLIT) return n->kind == BSPV_SOLID;
		n = n->plane.Distance(centroid) > threshold ? n->front : n->back;
	}
	return false;
}

// [SECTION] Plane list and release

void CBSPVolumic::ListePlans(CBSPNode* node) {
	// Preorder with an explicit stack: trees of long chains (a convex mesh) would otherwise recurse once per
	// face.
	CList<CBSPNode*> stack;
	if (node) stack.Add(node);
	while (stack.nb > 0) {
		CBSPNode* n = stack.Last->value;
		stack.DelEl(stack.Last);
		if (n->kind != BSPV_SPLIT) continue;
		CPlane P = n->plane;
		P.Normalise();
		const CPlane& o = n->plane;
		bool duplicate = false;
		for (CPlane* q = planes.GetFirst(); q; q = planes.GetNext()) {
			const float dot = o.a * q->a + o.b * q->b + o.c * q->c;
			if ((dot > 1.0f - SMALLF && f_abs(o.d - q->d) < SMALLF) ||
				(dot < SMALLF - 1.0f && f_abs(q->d + o.d) < SMALLF)) {
				duplicate = true;
				break;
			}
		}
		if (!duplicate) planes.Add(P);
		// back below front so that front comes off the stack first
		if (n->back) stack.Add(n->back);
		if (n->front) stack.Add(n->front);
	}
}

void CBSPVolumic::Free() {
	planes.Free();
	if (root) FreeNode(root);
	root = nullptr;
}

void CBSPVolumic::FreeNode(CBSPNode* node) {
	// Without recursion: a convex mesh makes a chain as deep as its face count. The order is not observable.
	CList<CBSPNode*> stack;
	if (node) stack.Add(node);
	while (stack.nb > 0) {
		CBSPNode* n = stack.Last->value;
		stack.DelEl(stack.Last);
		if (n->front) stack.Add(n->front);
		if (n->back) stack.Add(n->back);
		delete n;
	}
}
