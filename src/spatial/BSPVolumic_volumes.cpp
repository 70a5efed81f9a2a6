// Solid volumes without caps: the pyramids an apex casts through a face, through the outline of tagged faces or
// through closed outlines, and the prisms a face or a quad sweeps along a normal.
// Reads SMALLF (and what the tree builders read) at each call. BuildOutlinesVolume keeps its side-triangle
// table in static storage: one thread at a time; the other builders use only the object and the mesh.
#include <vector>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "spatial/BSPOrtho.h"
#include "spatial/BSPVolumic.h"
#include "spatial/BSPVolumicLocal.h"

using namespace bspv;

namespace {

CPlane PlaneThrough(CVector n, const CVector& p) {
	n.Normalise();
	CPlane P;
	P.Init(n.x, n.y, n.z, -n.dot(p));
	return P;
}

// Side plane of the edge U -> V along the direction n.
CPlane AlongNormal(const CVector& n, const CVector& U, const CVector& V) {
	return PlaneThrough(Cross(n, V - U), U);
}

// The side triangles of the outline volume, reused by every call and grown when a build runs out of room.
std::vector<CTriangle2> Triangles;
constexpr size_t OUTLINE_TABLE_START = 512;
constexpr size_t OUTLINE_TABLE_LIMIT = size_t(1) << 22;

} // namespace

// A chain of split nodes, each with an empty front leaf and the next node behind it; solid behind the last.
void CBSPVolumic::BuildChain(const CPlane* p, int count) {
	CBSPNode* first = nullptr;
	CBSPNode** link = &first;
	for (int i = 0; i < count; i++) {
		CBSPNode* n = new CBSPNode;
		n->kind = BSPV_SPLIT;
		n->plane = p[i];
		n->front = new CBSPNode;
		n->front->kind = BSPV_EMPTY;
		*link = n;
		link = &n->back;
	}
	CBSPNode* solid = new CBSPNode;
	solid->kind = BSPV_SOLID;
	*link = solid;
	root = first;
}

void CBSPVolumic::BuildVolumeFace(CObject3D* mesh, int face, float, float, CVector apex) {
	const CFace& f = mesh->Faces[face];
	const CVector P[3] = {mesh->Vertices[f.i0].Calc, mesh->Vertices[f.i1].Calc, mesh->Vertices[f.i2].Calc};
	CPlane planes3[3];
	for (int i = 0; i < 3; i++) {
		const CVector& U = P[i];
		const CVector& V = P[(i + 1) % 3];
		planes3[i] = PlaneThrough(Cross(V - apex, U - apex), apex);
	}
	BuildChain(planes3, 3);
}

void CBSPVolumic::BuildVolumeFaceNormal(CObject3D* mesh, int face, float, float) {
	const CFace& f = mesh->Faces[face];
	const CVector P[3] = {mesh->Vertices[f.i0].Calc, mesh->Vertices[f.i1].Calc, mesh->Vertices[f.i2].Calc};
	CPlane planes3[3];
	for (int i = 0; i < 3; i++) planes3[i] = AlongNormal(f.NormCalc, P[i], P[(i + 1) % 3]);
	BuildChain(planes3, 3);
}

void CBSPVolumic::BuildVolumeQuadNormal(CVector& n, CVector& A, CVector& B, CVector& C, CVector& D, float, float) {
	const CPlane planes4[4] = {AlongNormal(n, A, B), AlongNormal(n, B, C), AlongNormal(n, C, D), AlongNormal(n, D, A)};
	BuildChain(planes4, 4);
}

void CBSPVolumic::BuildVolume(CObject3D* mesh, int, float sign, float eps, CVector apex, int tag) {
	int tagged = 0;
	for (int i = 0; i < mesh->nFaces; i++)
		if (mesh->Faces[i].tag == tag) tagged++;
	EdgeListD edges;
	edges.Init(3 * tagged > 0 ? 3 * tagged : 1);
	for (int i = 0; i < mesh->nFaces; i++) {
		const CFace& f = mesh->Faces[i];
		if (f.tag != tag) continue;
		edges.AddEdge(f.i0, f.i1);
		edges.AddEdge(f.i1, f.i2);
		edges.AddEdge(f.i2, f.i0);
	}
	CList<CTriangles> groups;
	for (int k = 0; k < edges.nList; k++) {
		const CVector& P = mesh->Vertices[edges.List[k].a].Calc;
		const CVector& Q = mesh->Vertices[edges.List[k].b].Calc;
		const CVector MP = (P + apex) * 0.5f, MQ = (Q + apex) * 0.5f;
		CTriangles* g = groups.InsertLast();
		g->triangles.Add(CTriangle{MP, MQ, Q});
		g->triangles.Add(CTriangle{MP, Q, P});
		CVector n = Cross(P - apex, Q - apex);
		n.Normalise();
		g->normal = n * sign;
	}
	root = groups.nb > 0 ? BuildNode(&groups, eps) : nullptr;
	for (CElement<CTriangles>* e = groups.First; e; e = e->next) e->value.triangles.Free();
	groups.Free();
	edges.Free();
}

void CBSPVolumic::BuildOutlinesVolume(CObject3D* mesh, const int* const* outlines, const int* counts, int nOutlines,
                                      float sign, float eps, CVector apex) {
	root = nullptr;
	if (Triangles.size() < OUTLINE_TABLE_START) Triangles.resize(OUTLINE_TABLE_START);
	for (;;) {
		int k = 0;
		bool room = true;
		for (int o = 0; o < nOutlines && room; o++) {
			const int m = counts[o];
			for (int i = 0; i < m; i++) {
				const int ip = outlines[o][i], iq = outlines[o][(i + 1) % m];
				if (ip < 0 || ip >= mesh->nVertices || iq < 0 || iq >= mesh->nVertices) continue;
				const CVector& P = mesh->Vertices[ip].Calc;
				const CVector& Q = mesh->Vertices[iq].Calc;
				const CVector n = Cross(P - apex, Q - apex);
				const float r = RsqrtNewton(n.Norme2());
				// A zero-length edge, or one in line with the apex, bounds nothing: its plane would be 0 = 0.
				if (r == 0.0f) continue;
				if (static_cast<size_t>(k) >= Triangles.size()) {
					room = false;
					break;
				}
				CTriangle2& t = Triangles[static_cast<size_t>(k++)];
				// p0 on the line from Q to the apex keeps the triangle in its side plane while it spans the edge.
				t.p0 = Q * (1.0f - SMALLF) + apex * SMALLF;
				t.p1 = P;
				t.p2 = Q;
				t.normal = n * (r * sign);
				t.tag = 0;
			}
		}
		if (room) {
			tableCapacity = static_cast<int>(Triangles.size());
			tableFull = 0;
			root = BuildNode2(Triangles.data(), k, eps, 0, -1);
			if (!tableFull || Triangles.size() >= OUTLINE_TABLE_LIMIT) return;
			FreeNode(root);
			root = nullptr;
		}
		if (Triangles.size() >= OUTLINE_TABLE_LIMIT) return; // more outline edges than the table may hold
		Triangles.resize(Triangles.size() * 2);
	}
}

void CBSPVolumic::BuildGroupVolume(CObject3D* mesh, CFaceGROUP* group, float sign, float eps, CVector apex) {
	root = nullptr;
	if (!mesh || !group || !group->figures) return;
	std::vector<std::vector<int>> points;
	for (CElement<CFigure>* f = group->figures->First; f; f = f->next) {
		std::vector<int>& outline = points.emplace_back();
		for (CElement<int>* e = f->value.First; e; e = e->next) outline.push_back(e->value);
	}
	std::vector<const int*> outlines;
	std::vector<int> counts;
	for (const std::vector<int>& o : points) {
		outlines.push_back(o.data());
		counts.push_back(int(o.size()));
	}
	BuildOutlinesVolume(mesh, outlines.data(), counts.data(), int(points.size()), sign, eps, apex);
}
