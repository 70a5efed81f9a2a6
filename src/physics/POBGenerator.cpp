// CPOBGenerator: the box fit shared by every builder, the tree builders and their variants, and the two Jacobi
// eigen-solvers. Reads SMALLF. Runs on the calling thread; writes the face and vertex tags of the mesh it is
// given (face tags end as they were).
//
// Index of this file:
// [SECTION] Eigenvectors
// [SECTION] One box
// [SECTION] Trees
// [SECTION] Single boxes
#include "physics/POBGenerator.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "physics/POB.h"

namespace {

constexpr int JACOBI_ITERATIONS = 500;
constexpr float JACOBI_RESIDUE = 1e-8f;
constexpr float JACOBI_PIVOT_TIE = 1e-8f;
constexpr float EIGHTH_TURN = 0.785398185f;
constexpr int SPLIT_MIN_FACES = 7; // a set with no more faces wholly on one side is not split

float& At(CMatrix& a, int r, int c) {
	return a.m[4 * r + c];
}

// The turn of one Jacobi iteration on pivot (p, q). Equal diagonal entries take the eighth turn that is the limit
// of the formula, with the sign of A(p, q): a zero angle would never reduce the pivot, and a matrix whose
// eigenvectors lie between two axes would come back as the identity.
void Rotate(CMatrix& A, CMatrix& V, int p, int q, float threshold) {
	const float d = At(A, q, q) - At(A, p, p);
	const float apq = At(A, p, q);
	float theta = 0.0f;
	if (f_abs(d) > threshold)
		theta = 0.5f * std::atan(2.0f * apq / d);
	else if (apq != 0.0f)
		theta = apq > 0.0f ? EIGHTH_TURN : -EIGHTH_TURN;
	const float c = std::cos(theta), s = std::sin(theta);
	CMatrix R;
	At(R, p, p) = c;
	At(R, q, q) = c;
	At(R, p, q) = s;
	At(R, q, p) = -s;
	const CMatrix Rt = R.Transpose();
	V = Rt * V;
	A = Rt * (A * R);
}

bool Converged(const CMatrix& A) {
	CMatrix off = A;
	for (int k = 0; k < 3; k++) At(off, k, k) = 0.0f;
	return off.Norme3x3() < JACOBI_RESIDUE;
}

// [SECTION] One box

// How a builder picks and measures its set.
struct FitRule {
	int tag = 0;
	int evictTexture = 0;
	bool byTexture = false;       // the faces whose texture index is not evictTexture, instead of the tag
	bool transformed = false;     // Calc positions instead of the rest positions
	bool boundsCentre = false;    // the reference point is the centre of the set's bounds, not the mean
	bool weighted = false;        // faces weighed by 0.5 (normal.y) + 0.5 in the covariance
	bool worldAxes = false;       // no covariance: the world axes
	bool markVertices = true;     // vertex tags: 0, then 1 on the set's corners
	bool asymmetric = false;      // centre at the reference point, bounds kept as measured
	float extentStart = 10000.0f; // where the measured bounds start, +start and -start
};

struct Fitted {
	CPOB* node;
	CVector ref; // the reference point: the mean, or the centre of the bounds
	int faces;
};

bool Selected(const CFace& f, const FitRule& r) {
	return r.byTexture ? f.nT != r.evictTexture : f.tag == r.tag;
}

const CVector& PositionOf(const CVertex& v, const FitRule& r) {
	return r.transformed ? v.Calc : v.Stok;
}

Fitted Fit(CObject3D* mesh, const FitRule& r) {
	CPOB* node = new CPOB();
	node->axis[0].Init(1.0f, 0.0f, 0.0f);
	node->axis[1].Init(0.0f, 1.0f, 0.0f);
	node->axis[2].Init(0.0f, 0.0f, 1.0f);
	if (r.markVertices) {
		for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].tag = 0;
		for (int i = 0; i < mesh->nFaces; i++) {
			const CFace& f = mesh->Faces[i];
			if (!Selected(f, r)) continue;
			for (const int vi : {f.i0, f.i1, f.i2}) mesh->Vertices[vi].tag = 1;
		}
	}
	// Corners count once per face, so a vertex shared by several faces weighs more in the mean.
	CVector sum;
	int n = 0;
	CVector lo{10000.0f, 10000.0f, 10000.0f}, hi{-10000.0f, -10000.0f, -10000.0f};
	for (int i = 0; i < mesh->nFaces; i++) {
		const CFace& f = mesh->Faces[i];
		if (!Selected(f, r)) continue;
		for (const int vi : {f.i0, f.i1, f.i2}) {
			const CVector& p = PositionOf(mesh->Vertices[vi], r);
			sum += p;
			lo.Init(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
			hi.Init(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
		}
		n++;
	}
	// An empty set has no mean: it gets the world axes and an empty box at the origin.
	if (n == 0) return Fitted{node, CVector{}, 0};
	const float n3 = 3.0f * static_cast<float>(n);
	const CVector mean = sum / n3;
	const CVector ref = r.boundsCentre ? (lo + hi) * 0.5f : mean;

	if (!r.worldAxes) {
		CMatrix K; // the identity, so K(3, 3) = 1 and the rest of the fourth row and column 0
		for (int j = 0; j < 3; j++)
			for (int k = 0; k < 3; k++) At(K, j, k) = 0.0f;
		float W = 0.0f;
		for (int i = 0; i < mesh->nFaces; i++) {
			const CFace& f = mesh->Faces[i];
			if (!Selected(f, r)) continue;
			const float w = r.weighted ? 0.5f * f.Norm.y + 0.5f : 1.0f;
			W += w;
			for (const int vi : {f.i0, f.i1, f.i2}) {
				const CVector d = PositionOf(mesh->Vertices[vi], r) - ref;
				const float c[3] = {d.x, d.y, d.z};
				for (int j = 0; j < 3; j++)
					for (int k = 0; k < 3; k++) At(K, j, k) += w * c[k] * c[j];
			}
		}
		// Faces that all face -y weigh nothing: the covariance is then left at 0 (world axes), not 0/0.
		const float div = r.weighted ? W * n3 : n3;
		if (div != 0.0f)
			for (int j = 0; j < 3; j++)
				for (int k = 0; k < 3; k++) At(K, j, k) /= div;
		const CMatrix V = CPOBGenerator::Jacobi(K);
		for (int k = 0; k < 3; k++) {
			node->axis[k].Init(V.m[4 * k], V.m[4 * k + 1], V.m[4 * k + 2]);
			node->axis[k].Normalise();
		}
	}

	float mn[3], mx[3];
	for (int k = 0; k < 3; k++) {
		mn[k] = r.extentStart;
		mx[k] = -r.extentStart;
	}
	auto measure = [&](const CVector& p) {
		const CVector d = p - ref;
		for (int k = 0; k < 3; k++) {
			const float u = d.dot(node->axis[k]);
			if (u < mn[k]) mn[k] = u;
			if (u > mx[k]) mx[k] = u;
		}
	};
	if (r.markVertices) {
		for (int i = 0; i < mesh->nVertices; i++)
			if (mesh->Vertices[i].tag == 1) measure(PositionOf(mesh->Vertices[i], r));
	} else {
		for (int i = 0; i < mesh->nFaces; i++) {
			const CFace& f = mesh->Faces[i];
			if (!Selected(f, r)) continue;
			for (const int vi : {f.i0, f.i1, f.i2}) measure(PositionOf(mesh->Vertices[vi], r));
		}
	}
	if (r.asymmetric) {
		node->centre = ref;
		for (int k = 0; k < 3; k++) {
			node->halfExtent[k] = mx[k];
			node->lowExtent[k] = mn[k];
		}
	} else {
		node->centre = ref;
		for (int k = 0; k < 3; k++) {
			node->halfExtent[k] = (mx[k] - mn[k]) * 0.5f;
			node->lowExtent[k] = -node->halfExtent[k];
			node->centre += node->axis[k] * ((mx[k] + mn[k]) * 0.5f);
		}
	}
	return Fitted{node, ref, n};
}

// [SECTION] Trees

// The axis across which a node is cut: the second or third when its half extent is strictly the largest, else
// the first (every tie for the largest goes to the first).
int SplitAxis(const CPOB* b) {
	const float* h = b->halfExtent;
	if (h[1] > h[0] && h[1] > h[2]) return 1;
	if (h[2] > h[0] && h[2] > h[1]) return 2;
	return 0;
}

// Whether all three corners lie strictly on the side sign of the plane x . a = d.
bool Wholly(const CObject3D* mesh, const CFace& f, const CVector& a, float d, int sign) {
	for (const int vi : {f.i0, f.i1, f.i2}) {
		const float s = mesh->Vertices[vi].Stok.dot(a) - d;
		if (sign > 0 ? !(s > 0.0f) : !(s < 0.0f)) return false;
	}
	return true;
}

// The faces handed down to a child as tag + 1, remembered so that exactly they get tag back: a face that already
// carried tag + 1 outside the set keeps it.
class Marks {
public:
	Marks(CObject3D* mesh, int tag) : mesh_(mesh), tag_(tag) {}
	~Marks() { Restore(); }
	Marks(const Marks&) = delete;
	Marks& operator=(const Marks&) = delete;
	void Mark(int face) {
		mesh_->Faces[face].tag = tag_ + 1;
		marked_.push_back(face);
	}
	void Restore() {
		for (const int face : marked_) mesh_->Faces[face].tag = tag_;
		marked_.clear();
	}

private:
	CObject3D* mesh_;
	int tag_;
	std::vector<int> marked_;
};

} // namespace

// [SECTION] Eigenvectors

CMatrix CPOBGenerator::Jacobi(CMatrix A) {
	CMatrix V;
	int p = 0, q = 1;
	static const int upper[3][2] = {{0, 1}, {0, 2}, {1, 2}}; // later entries win a tie
	static const int offDiagonal[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
	for (int iter = 0; iter < JACOBI_ITERATIONS; iter++) {
		float M = 0.0f;
		for (const auto& e : offDiagonal) M = std::fmax(M, f_abs(At(A, e[0], e[1])));
		// An upper element is measured with its mirror: the products lose the symmetry by a few units in the
		// last place, and an upper element that misses the lower one's maximum by that much would leave the last
		// pivot, already reduced, in place for every remaining iteration.
		for (const auto& e : upper)
			if (f_abs(std::fmax(f_abs(At(A, e[0], e[1])), f_abs(At(A, e[1], e[0]))) - M) < JACOBI_PIVOT_TIE) {
				p = e[0];
				q = e[1];
			}
		Rotate(A, V, p, q, SMALLF);
		if (Converged(A)) break;
	}
	return V;
}

CMatrix CPOBGenerator::JacobiNew(CMatrix A) {
	CMatrix V;
	static const int offDiagonal[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
	for (int iter = 0; iter < JACOBI_ITERATIONS; iter++) {
		int p = 0, q = 0;
		float best = 0.0f;
		for (const auto& e : offDiagonal)
			if (f_abs(At(A, e[0], e[1])) > best) {
				best = f_abs(At(A, e[0], e[1]));
				p = e[0];
				q = e[1];
			}
		// Nothing off the diagonal: already diagonal. The pivot (0, 0) would write over row 0 of V.
		if (p == q) break;
		Rotate(A, V, p, q, JACOBI_PIVOT_TIE);
		if (Converged(A)) break;
	}
	return V;
}

CPOB* CPOBGenerator::POBFrom2(CObject3D* mesh, int tag, int levels) {
	if (tag == 0) leafTotal = 0;
	FitRule rule;
	rule.tag = tag;
	const Fitted fit = Fit(mesh, rule);
	CPOB* node = fit.node;
	auto leaf = [&](bool stopped) {
		node->nodeKind = POB_CLOSING;
		leafTotal += 1;
		if (stopped) stopLevels = levels;
	};
	if (levels < 1) {
		leaf(false);
	} else if (mesh->nFaces == 0) {
		leaf(true);
	} else {
		node->nodeKind = POB_TREE;
		const CVector a = node->axis[SplitAxis(node)];
		const float d = fit.ref.dot(a);
		Marks marks(mesh, tag);
		int kept = 0;
		for (int i = 0; i < mesh->nFaces; i++) {
			if (mesh->Faces[i].tag != tag) continue;
			if (Wholly(mesh, mesh->Faces[i], a, d, +1))
				kept++;
			else
				marks.Mark(i);
		}
		if (kept <= SPLIT_MIN_FACES) {
			marks.Restore();
			leaf(true);
		} else {
			node->child1 = POBFrom2(mesh, tag + 1, levels - 1);
			marks.Restore();
			for (int i = 0; i < mesh->nFaces; i++)
				if (mesh->Faces[i].tag == tag && !Wholly(mesh, mesh->Faces[i], a, d, -1)) marks.Mark(i);
			node->child2 = POBFrom2(mesh, tag + 1, levels - 1);
		}
	}
	if (tag == 0) node->leafCount = leafTotal;
	return node;
}

CPOB* CPOBGenerator::POBFrom(CObject3D* mesh, int levels) {
	const float L = 0.05f * mesh->CalculateRadius();
	CObject3D* refined = mesh;
	for (int pass = 0; pass < 5; pass++) {
		CObject3D* next = refined->TesselateLength42(L);
		if (refined != mesh) DeleteMesh(refined);
		refined = next;
	}
	for (int i = 0; i < refined->nFaces; i++) refined->Faces[i].tag = 0;
	CPOB* tree = POBFrom2(refined, 0, levels);
	DeleteMesh(refined);
	return tree;
}

CPOB* CPOBGenerator::POBFrom2zero(CObject3D* mesh, int tag, int levels) {
	if (tag == 0) leafTotal = 0;
	FitRule rule;
	rule.tag = tag;
	CPOB* node = Fit(mesh, rule).node;
	auto leaf = [&](bool stopped) {
		node->nodeKind = POB_CLOSING;
		leafTotal += 1;
		if (stopped) stopLevels = levels;
	};
	if (levels < 1) {
		leaf(false);
	} else if (mesh->nFaces == 0) {
		leaf(true);
	} else {
		node->nodeKind = POB_TREE;
		const CVector a = node->axis[SplitAxis(node)];
		const float d = node->centre.dot(a);
		Marks marks(mesh, tag);
		int kept = 0;
		for (int i = 0; i < mesh->nFaces; i++) {
			if (mesh->Faces[i].tag != tag) continue;
			if (Wholly(mesh, mesh->Faces[i], a, d, +1))
				marks.Mark(i);
			else
				kept++;
		}
		if (kept <= SPLIT_MIN_FACES) {
			marks.Restore();
			leaf(true);
		} else {
			node->child2 = POBFrom2zero(mesh, tag + 1, levels - 1);
			marks.Restore();
			for (int i = 0; i < mesh->nFaces; i++)
				if (mesh->Faces[i].tag == tag && Wholly(mesh, mesh->Faces[i], a, d, -1)) marks.Mark(i);
			node->child1 = POBFrom2zero(mesh, tag + 1, levels - 1);
		}
	}
	if (tag == 0) node->leafCount = leafTotal;
	return node;
}

CPOB* CPOBGenerator::POBFrom2F(CObject3D* mesh, int tag, int levels) {
	FitRule rule;
	rule.tag = tag;
	rule.boundsCentre = true;
	rule.extentStart = 10.0f;
	const Fitted fit = Fit(mesh, rule);
	CPOB* node = fit.node;
	if (levels < 1) {
		node->nodeKind = POB_CLOSING;
		node->leafCount = leafTotal;
		leafTotal += 1;
		stopLevels = levels;
	} else {
		node->nodeKind = POB_TREE;
		const CVector a = node->axis[SplitAxis(node)];
		const float d = fit.ref.dot(a);
		Marks marks(mesh, tag);
		for (int i = 0; i < mesh->nFaces; i++)
			if (mesh->Faces[i].tag == tag && !Wholly(mesh, mesh->Faces[i], a, d, +1)) marks.Mark(i);
		node->child1 = POBFrom2F(mesh, tag + 1, levels - 1);
		marks.Restore();
		for (int i = 0; i < mesh->nFaces; i++)
			if (mesh->Faces[i].tag == tag && !Wholly(mesh, mesh->Faces[i], a, d, -1)) marks.Mark(i);
		node->child2 = POBFrom2F(mesh, tag + 1, levels - 1);
	}
	if (tag == 0) node->leafCount = leafTotal;
	return node;
}

CPOB* CPOBGenerator::POBFrom1(CObject3D* mesh, int tag, int levels) {
	FitRule rule;
	rule.tag = tag;
	rule.worldAxes = true;
	rule.markVertices = false;
	const Fitted fit = Fit(mesh, rule);
	CPOB* node = fit.node;
	if (levels < 1) return node;
	node->nodeKind = POB_TREE;
	auto centroid = [&](const CFace& f) {
		const CVertex* v = mesh->Vertices;
		return (v[f.i0].Stok + v[f.i1].Stok + v[f.i2].Stok) * 0.33333334f;
	};
	auto component = [](const CVector& p, int k) { return k == 0 ? p.x : (k == 1 ? p.y : p.z); };
	// The axis whose share of centroids above the mean, against the rest of the mesh, is strictly the largest.
	float ratio[3];
	for (int k = 0; k < 3; k++) {
		int u = 0;
		for (int i = 0; i < mesh->nFaces; i++) {
			const CFace& f = mesh->Faces[i];
			if (f.tag == tag && component(centroid(f), k) > component(fit.ref, k)) u++;
		}
		const int rest = mesh->nFaces - u;
		ratio[k] = rest > 0 ? static_cast<float>(u) / static_cast<float>(rest)
		                    : (u > 0 ? std::numeric_limits<float>::infinity() : 0.0f);
	}
	int s = 0;
	if (ratio[1] > ratio[0] && ratio[1] > ratio[2])
		s = 1;
	else if (ratio[2] > ratio[0] && ratio[2] > ratio[1])
		s = 2;
	const float m = component(fit.ref, s);
	Marks marks(mesh, tag);
	for (int i = 0; i < mesh->nFaces; i++)
		if (mesh->Faces[i].tag == tag && component(centroid(mesh->Faces[i]), s) > m) marks.Mark(i);
	node->child1 = POBFrom1(mesh, tag + 1, levels - 1);
	marks.Restore();
	for (int i = 0; i < mesh->nFaces; i++)
		if (mesh->Faces[i].tag == tag && component(centroid(mesh->Faces[i]), s) < m) marks.Mark(i);
	node->child2 = POBFrom1(mesh, tag + 1, levels - 1);
	return node;
}

// [SECTION] Single boxes

CPOB* CPOBGenerator::POBFrom2Topo(CObject3D* mesh, int tag) {
	if (tag == 0) leafTotal = 0;
	FitRule rule;
	rule.tag = tag;
	return Fit(mesh, rule).node;
}

CPOB* CPOBGenerator::POBFromPoints(CObject3D* mesh, int tag) {
	FitRule rule;
	rule.tag = tag;
	rule.weighted = true;
	rule.extentStart = 10.0f;
	return Fit(mesh, rule).node;
}

CPOB* CPOBGenerator::POBFromEvictNT(CObject3D* mesh, int nT) {
	FitRule rule;
	rule.byTexture = true;
	rule.evictTexture = nT;
	rule.transformed = true;
	rule.asymmetric = true;
	rule.extentStart = 1000.0f;
	return Fit(mesh, rule).node;
}
