// CObject3D::CalculateSphereTree: spheres placed inside the solid volume of a mesh (midpoints of vertex pairs from
// different flat regions, as large as their distance to the nearest vertex allows), then grouped into a tree.
// Declared with the mesh, defined here: it needs the solid BSP and the tree. Works on copies; the mesh is not
// changed. Caller's thread; the engine log (main thread) for a mesh it cannot take.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/EngineLog.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "physics/SphereTree.h"
#include "spatial/BSPVolumic.h"

namespace {

// Leaves kept at most: the grouping adds at most as many enclosing spheres as there are leaves, so the two
// together fit the tree's 15,000 nodes.
constexpr int MAX_LEAVES = SPHERE_TREE_MAX_NODES / 2;
constexpr int LARGE_CASE_VERTICES = 650;

// Region numbers of the faces: each flat, edge-connected set of faces gets the next number from 1. G regions.
int NumberRegions(CObject3D* m) {
	int g = 0;
	for (int f = 0; f < m->nFaces; f++) {
		if (m->Faces[f].tag != 0) continue;
		g++;
		m->TagCoplanarFaces(f, f, g);
		m->Faces[f].tag = g;
	}
	return g;
}

// Leaf centres on a grid of cells of side 4 Rmin, so that the spacing rule looks at the nine cells around a point.
struct LeafGrid {
	float cell;
	std::vector<std::vector<int>> cells;
	int n = 64;
	CVector origin;
	LeafGrid(float R, float Rmin) : cell(4.0f * Rmin) {
		n = static_cast<int>(std::ceil(2.0f * R / cell)) + 3;
		if (n > 256) n = 256;
		if (n < 1) n = 1;
		origin.Init(-R - cell, -R - cell, -R - cell);
		cells.resize(static_cast<size_t>(n) * n * n);
	}
	int Index(float v, float o) const {
		int i = static_cast<int>(std::floor((v - o) / cell));
		return i < 0 ? 0 : (i >= n ? n - 1 : i);
	}
	std::vector<int>& At(int i, int j, int k) { return cells[(static_cast<size_t>(i) * n + j) * n + k]; }
};

} // namespace

CSphereTree* CObject3D::CalculateSphereTree() {
	auto* tree = new CSphereTree();
	tree->nodes = static_cast<CSphereTreeNode*>(std::malloc(sizeof(CSphereTreeNode) * SPHERE_TREE_MAX_NODES));
	if (!tree->nodes) return tree;
	tree->capacity = SPHERE_TREE_MAX_NODES;

	CObject3D* copy = Duplicate2();
	copy->Centered();
	for (int f = 0; f < copy->nFaces; f++) copy->Faces[f].tag = 0;
	CObject3D* merged = copy->Regroupe2(SMALLF2);
	DeleteMesh(copy);
	for (int f = 0; f < merged->nFaces; f++) merged->Faces[f].tag = 0;
	merged->CalculateNormals(-1);

	float R2 = 0.0f;
	for (int i = 0; i < merged->nVertices; i++) {
		const float d = merged->Vertices[i].Stok.Norme2();
		if (d > R2) R2 = d;
	}
	const float R = std::sqrt(R2);
	const float Rmin = R / 70.0f;
	const float length = R * 0.05f;
	NumberRegions(merged);

	// [SECTION] The working mesh and the pairing mode
	CObject3D* working = merged;
	int mode = 2;
	if (merged->nVertices <= 100) {
		CObject3D* t = merged->TesselateLength2(length);
		if (t->nVertices > 500) {
			DeleteMesh(t);
		} else {
			mode = 1;
			for (int pass = 2; pass <= 5; pass++) {
				CObject3D* next = t->TesselateLength2(length);
				DeleteMesh(t);
				t = next;
				if (pass < 5 && t->nVertices > 500) {
					mode = 3;
					break;
				}
			}
			working = t;
		}
	}
	if (mode == 2 && merged->nVertices > LARGE_CASE_VERTICES) {
		// The pair search over every vertex pair has no bound past this: no tree rather than a build without end.
		EngineLog("CalculateSphereTree: more than 650 vertices after merging; no sphere tree", merged->nVertices);
		DeleteMesh(merged);
		return tree;
	}

	// The solid tree takes only faces whose tag is 0: the region numbers are cleared first.
	for (int f = 0; f < merged->nFaces; f++) merged->Faces[f].tag = 0;
	CBSPVolumic solid;
	solid.Build(merged, 1.0f, 1.0f);
	auto inside = [&](CVector p) { return solid.Inside(p); };

	working->CalculateNormals(-1);
	if (working != merged)
		for (int f = 0; f < working->nFaces; f++) working->Faces[f].tag = 0;
	NumberRegions(working);
	const int nv = working->nVertices;
	// Region tags of the vertices: the region of a vertex whose faces all lie in one (an interior vertex), else the
	// regions it touches, 8 bits each in arrival order. Kept in 64 bits, wrapping past eight regions, where the
	// vertex's own 32-bit tag would overflow; they only tell vertices apart.
	std::vector<uint64_t> tags(static_cast<size_t>(nv), 0);
	std::vector<char> interior(static_cast<size_t>(nv), 1);
	for (int f = 0; f < working->nFaces; f++) {
		const CFace& face = working->Faces[f];
		const uint64_t g = static_cast<uint64_t>(face.tag);
		for (const int v : {face.i0, face.i1, face.i2}) {
			uint64_t& t = tags[static_cast<size_t>(v)];
			if (t == g) continue;
			if (t != 0) interior[static_cast<size_t>(v)] = 0;
			t = t == 0 ? g : t * 256 + g;
		}
	}
	std::vector<int> search; // the vertices that bound a sphere's radius
	for (int i = 0; i < nv; i++)
		if (mode == 2 || interior[static_cast<size_t>(i)]) search.push_back(i);

	// [SECTION] Leaves, the largest size class first
	LeafGrid grid(R, Rmin);
	const float step = (R - Rmin) * 0.1f;
	const float spacing2 = 16.0f * Rmin * Rmin;
	auto nearLeaf = [&](const CVector& M) {
		const int ci = grid.Index(M.x, grid.origin.x), cj = grid.Index(M.y, grid.origin.y),
		          ck = grid.Index(M.z, grid.origin.z);
		for (int i = ci - 1; i <= ci + 1; i++)
			for (int j = cj - 1; j <= cj + 1; j++)
				for (int k = ck - 1; k <= ck + 1; k++) {
					if (i < 0 || j < 0 || k < 0 || i >= grid.n || j >= grid.n || k >= grid.n) continue;
					for (int l : grid.At(i, j, k))
						if ((tree->nodes[l].centre - M).Norme2() < spacing2) return true;
				}
		return false;
	};
	if (nv >= 2) {
		for (int n = 9; n >= 0 && tree->count < MAX_LEAVES; n--) {
			const float lower = Rmin + static_cast<float>(n) * step;
			const float upper = Rmin + static_cast<float>(n + 1) * step;
			for (int j = 0; j < nv - 1 && tree->count < MAX_LEAVES; j++) {
				if (mode == 1 && !interior[static_cast<size_t>(j)]) continue;
				const CVector& Pj = working->Vertices[j].Stok;
				const uint64_t tj = tags[static_cast<size_t>(j)];
				for (int k = j + 1; k < nv && tree->count < MAX_LEAVES; k++) {
					if (tags[static_cast<size_t>(k)] == tj) continue;
					if (mode != 2 && !interior[static_cast<size_t>(k)]) continue;
					const CVector M = (Pj + working->Vertices[k].Stok) * 0.5f;
					const float h = (M - Pj).Norme();
					if (!(lower < h && h < upper)) continue;
					// The rules are all required: the cheap ones first.
					if (!(h > Rmin) || nearLeaf(M) || !inside(M)) continue;
					float rho2 = h * h;
					for (int s : search) {
						const float d = (working->Vertices[s].Stok - M).Norme2();
						if (d < rho2) rho2 = d;
					}
					const float rho = std::sqrt(rho2);
					if (!(rho > Rmin)) continue;
					const float e = 0.8f * rho;
					bool fits = true;
					for (int a = 0; a < 3 && fits; a++)
						for (const float sgn : {1.0f, -1.0f}) {
							CVector p = M;
							(a == 0 ? p.x : a == 1 ? p.y : p.z) += sgn * e;
							if (!inside(p)) {
								fits = false;
								break;
							}
						}
					if (!fits) continue;
					CSphereTreeNode* leaf = new (&tree->nodes[tree->count]) CSphereTreeNode();
					leaf->centre = M;
					leaf->radius = rho;
					grid.At(grid.Index(M.x, grid.origin.x), grid.Index(M.y, grid.origin.y),
					        grid.Index(M.z, grid.origin.z))
					    .push_back(tree->count);
					tree->count++;
				}
			}
		}
	}
	solid.Free();
	if (working != merged) DeleteMesh(working);
	DeleteMesh(merged);

	// A build without leaves gives an empty tree, not a root over children that do not exist.
	if (tree->count > 0) tree->levels = tree->Recurs(0, 1);
	return tree;
}
