// Skinning and cloth preparation: binding vertices to their nearest bones, the neighbour vote that repairs
// stray bindings, the bones' approximate boxes, and the cloth's pins and rest lengths. Editing tools.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/EdgeTable.h"
#include "mesh/Object3D.h"
#include "scene/ZEB.h"

namespace {
constexpr int WEIGHT_NODES = 128; // nodes that take part in the binding
constexpr int VOTE_BONES = 32;    // bone ids that take part in the vote
constexpr int VOTE_NEIGHBOURS = 128;

float Distance(const CVector& a, const CVector& b) {
	return CVector{a.x - b.x, a.y - b.y, a.z - b.z}.Norme();
}

// Without a palette, or for an id outside it, the result is a default-constructed matrix, so
// callers need no range check.
CMatrix PaletteEntry(const CTree* tree, int id) {
	return tree->palette && id >= 0 && id < tree->nPalette ? tree->palette[id] : CMatrix();
}

void FaceEdges(EdgeList& edges, const CObject3D* mesh) {
	edges.Init(3 * mesh->nFaces);
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& face = mesh->Faces[f];
		edges.AddEdge(face.i0, face.i1);
		edges.AddEdge(face.i1, face.i2);
		edges.AddEdge(face.i2, face.i0);
	}
}
} // namespace

// Ranks the node pivots by distance to the vertex's Stok position and keeps the nearest three. The
// unnamed matrix takes no part. Distances 5, 2, 9 for ids 0, 1, 2 give Index 1, 0, 2.
void ZEB::AffectationWeights2(CObject3D* mesh, CTree* tree, CMatrix) {
	if (!mesh || !tree || !tree->root) return;
	std::vector<int> ids;
	std::vector<CVector> pivots;
	const int n = tree->Count();
	for (int i = 0; i < n && static_cast<int>(ids.size()) < WEIGHT_NODES; i++)
		if (CNode* node = tree->Node(i)) {
			// Null nodes are skipped, so position j here can differ from the node's number; ids
			// keeps the real one.
			ids.push_back(i);
			pivots.push_back(node->pivot);
		}
	const int m = static_cast<int>(ids.size());
	if (m == 0) return;
	std::vector<int> index(static_cast<size_t>(m));
	std::vector<float> dist(static_cast<size_t>(m));
	for (int v = 0; v < mesh->nVertices; v++) {
		CVertex& vx = mesh->Vertices[v];
		for (int j = 0; j < m; j++) {
			// Refilled for every vertex because the exchanges below reorder both arrays.
			index[static_cast<size_t>(j)] = ids[static_cast<size_t>(j)];
			dist[static_cast<size_t>(j)] = Distance(pivots[static_cast<size_t>(j)], vx.Stok);
		}
		// The exchange rule, not a stable sort: equal distances may leave id order.
		for (int i = 0; i < m; i++)
			for (int k = i + 1; k < m; k++)
				if (!(dist[static_cast<size_t>(k)] >= dist[static_cast<size_t>(i)])) {
					std::swap(dist[static_cast<size_t>(i)], dist[static_cast<size_t>(k)]);
					std::swap(index[static_cast<size_t>(i)], index[static_cast<size_t>(k)]);
				}
		// With fewer than three nodes the missing indices repeat the nearest one, so every index names a node.
		for (int k = 0; k < 3; k++) vx.Index[k] = static_cast<uint16_t>(index[static_cast<size_t>(k < m ? k : 0)]);
		vx.Index[3] = 0;
		// The weights depend on rank alone, not on distance, and sum to 1; the fourth index
		// carries no weight.
		vx.Weight[0] = 0.6f;
		vx.Weight[1] = 0.3f;
		vx.Weight[2] = 0.1f;
		vx.Weight[3] = 0.0f;
	}
}

// Repairs in place, so later vertices vote with bindings already changed here and the result
// depends on vertex order. Only Index[0] changes; the other indices and the weights stay.
bool ZEB::Fix_bugs(CObject3D* mesh) {
	if (!mesh || !mesh->Vertices) return false;
	EdgeList edges;
	FaceEdges(edges, mesh);
	bool changed = false;
	std::vector<int> neighbours;
	for (int v = 0; v < mesh->nVertices; v++) {
		neighbours.clear();
		for (int e = 0; e < edges.nList && static_cast<int>(neighbours.size()) < VOTE_NEIGHBOURS; e++) {
			const CEdge& ed = edges.List[e];
			const int other = ed.a == v ? ed.b : (ed.b == v ? ed.a : -1);
			if (other < 0 || other >= mesh->nVertices) continue;
			// A neighbour reached through several listed edges still gets a single vote.
			bool listed = false;
			for (int w : neighbours) listed = listed || w == other;
			if (!listed) neighbours.push_back(other);
		}
		int count[VOTE_BONES] = {}, id[VOTE_BONES];
		for (int b = 0; b < VOTE_BONES; b++) id[b] = b;
		for (int w : neighbours) {
			const int bone = mesh->Vertices[w].Index[0];
			// Bones numbered 32 or above cast no vote and so can never win.
			if (bone < VOTE_BONES) count[bone]++;
		}
		for (int i = 0; i < VOTE_BONES; i++)
			for (int j = i + 1; j < VOTE_BONES; j++)
				if (count[i] < count[j]) {
					std::swap(count[i], count[j]);
					std::swap(id[i], id[j]);
				}
		// Equal counts go to the lowest id. Neighbours bound to 4, 4, 4, 7 move a vertex from 7 to
		// 4; two matching neighbours would change nothing.
		if (id[0] != mesh->Vertices[v].Index[0] && count[0] >= 3) {
			mesh->Vertices[v].Index[0] = static_cast<uint16_t>(id[0]);
			changed = true;
		}
	}
	edges.Free();
	return changed;
}

// A node with one child gets a box along the line to that child; any other node gets an upright
// box around its pivot.
void ZEB::CalcApproxCubes(CTree* tree, CMatrix world, CObject3D* mesh, float factor) {
	if (!tree || !tree->root || !mesh) return;
	mesh->Calculate();
	const int n = tree->Count();
	// Only the two strongest bindings count; the third is ignored.
	auto driven = [&](const CVertex& v, int i) { return v.Index[0] == i || v.Index[1] == i; };
	for (int i = 0; i < n; i++) {
		CNode* node = tree->Node(i);
		if (!node) continue;
		const CVector W = TransformPoint(TransformPoint(node->pivot, PaletteEntry(tree, i)), world);
		if (node->nbChildren == 1 && node->children[0]) {
			CNode* child = node->children[0];
			const CVector Wc = TransformPoint(TransformPoint(child->pivot, PaletteEntry(tree, child->id)), world);
			const CVector D{Wc.x - W.x, Wc.y - W.y, Wc.z - W.z};
			CVector u = D;
			u.Normalise();
			// u has unit length, so span is the bone's length and t below runs from 0 at W to 1 at
			// Wc, unclamped.
			const float span = u.dot(Wc) - u.dot(W);
			float r = 0.0f;
			for (int v = 0; v < mesh->nVertices; v++) {
				const CVertex& vx = mesh->Vertices[v];
				if (!driven(vx, i)) continue;
				const CVector& V = vx.Calc;
				const float t = span != 0.0f ? (u.dot(V) - u.dot(W)) / span : 0.0f;
				const CVector F{W.x + t * D.x, W.y + t * D.y, W.z + t * D.z};
				SegmentFoot = F;
				// Only vertices nearer the child than the node widen the box. With W at the
				// origin, Wc (0,4,0) and V (1,3,0), t is 0.75, F is (0,3,0) and r becomes 1.
				if (Distance(W, V) > Distance(Wc, V)) r = std::max(r, Distance(F, V));
			}
			node->cubeAxis = u;
			for (float& c : node->cubeRadii) c = r * factor;
			node->cubeLength = D.Norme();
		} else {
			// Here cubeLength is the greatest vertical reach from the pivot, not a bone length,
			// and factor is not applied.
			node->cubeLength = node->cubeRadii[0] = node->cubeRadii[1] = 0.0f;
			for (int v = 0; v < mesh->nVertices; v++) {
				const CVertex& vx = mesh->Vertices[v];
				if (!driven(vx, i)) continue;
				node->cubeRadii[0] = std::max(node->cubeRadii[0], std::fabs(W.x - vx.Calc.x));
				node->cubeRadii[1] = std::max(node->cubeRadii[1], std::fabs(W.z - vx.Calc.z));
				node->cubeLength = std::max(node->cubeLength, std::fabs(W.y - vx.Calc.y));
			}
			node->cubeRadii[2] = node->cubeRadii[0];
			node->cubeRadii[3] = node->cubeRadii[1];
			node->cubeAxis.Init(0.0f, 1.0f, 0.0f);
		}
	}
}

// Bakes the rotation into Stok, pins the vertices with the smallest y, and stores each edge's rest
// length from the rotated positions.
void ZEB::MakeObjectDoingLikeClothe(CObject3D* mesh) {
	if (!mesh || !mesh->Vertices) return;
	mesh->StatusWord = 3;
	mesh->SceneI0 = 0; // the second word the frame techniques read
	mesh->Calculate();
	const float R = mesh->CalculateRadius();
	float top = mesh->Coo.y + 3.0f * R;
	for (int v = 0; v < mesh->nVertices; v++) top = std::min(top, mesh->Vertices[v].Calc.y);
	// Centring is done on a throwaway copy so that the mesh's own vertices don't move; R keeps the
	// earlier radius for the pin band.
	CObject3D* copy = mesh->Duplicate2();
	copy->Centered();
	mesh->Radius = copy->CalculateRadius();
	copy->Free();
	delete copy;
	CMatrix M;
	M.RotationDegre(mesh->Rot);
	for (int v = 0; v < mesh->nVertices; v++) {
		CVertex& vx = mesh->Vertices[v];
		// With top 2 and R 10 the limit is 3: a vertex at 2.5 is pinned, one at 4 is free.
		vx.tag = vx.Calc.y < top + 0.1f * R ? 1 : 0; // pinned
		vx.Aux = vx.Stok;
		vx.Stok = TransformPoint(vx.Stok, M);
		const float below = vx.Calc.y - top;
		// The float's bits are stored unconverted, so a reader must copy them back the same way.
		// This has to precede the clearing of Calc.
		std::memcpy(&vx.tag2, &below, sizeof(float));
		vx.Calc.Init(0.0f, 0.0f, 0.0f);
	}
	delete[] mesh->Extra1;
	delete[] mesh->Extra2;
	mesh->Extra1 = new CVector[static_cast<size_t>(mesh->nVertices)];
	mesh->Extra2 = new CVector[static_cast<size_t>(mesh->nVertices)];
	delete mesh->ClothEdges;
	mesh->ClothEdges = new EdgeList;
	FaceEdges(*mesh->ClothEdges, mesh);
	for (int e = 0; e < mesh->ClothEdges->nList; e++) {
		CEdge& ed = mesh->ClothEdges->List[e];
		// An edge with an end outside the vertex table keeps rest length 0.
		float rest = 0.0f;
		if (ed.a >= 0 && ed.a < mesh->nVertices && ed.b >= 0 && ed.b < mesh->nVertices)
			rest = Distance(mesh->Vertices[ed.a].Stok, mesh->Vertices[ed.b].Stok);
		std::memcpy(&ed.extra[0], &rest, sizeof(float));
	}
	// Cleared last, since M was built from it; Stok now holds the rotation, which would otherwise
	// be applied twice.
	mesh->Rot.Init(0.0f, 0.0f, 0.0f);
}
