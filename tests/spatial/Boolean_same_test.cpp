// The booleans give exactly what the straightforward way of making them gave: every vertex, face and field, in
// order, over a seeded set of operand pairs (boxes and spheres, turned, overlapping or apart, both operations,
// both signs and tolerance factors, convex and lumpy, the plane-list cutter, an operand with a boolean stand-in). The
// straightforward way is kept here as it was: each classification walked alone from the root, fresh meshes
// value-initialised and copied once more at the end. Results hang on the processor's reciprocal estimates, so
// both ways run here on the same processor rather than against digests stored from one machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../mesh/MeshCompare.h"
#include "SolidScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPVolumic.h"
#include "spatial/BSPVolumicLocal.h"

using namespace solidscenes;

namespace {

namespace reference {

const CVector& Corner(const CFace* f, int k) {
	return k == 0 ? f->p0->Calc : (k == 1 ? f->p1->Calc : f->p2->Calc);
}

CObject3D* WeldedOperand(CObject3D* m) {
	CObject3D* copy = m->Duplicate2();
	CObject3D* w = copy->OptimizeMeshBoolean();
	DeleteMesh(copy);
	w->Option = m->Option;
	w->SceneIntB = m->SceneIntB;
	return w;
}

void TakeSettings(CObject3D* to, const CObject3D* from) {
	naming(to->Name, from->Name);
	to->Coo = from->Coo;
	to->Rot = from->Rot;
	for (int i = 0; i < 6; i++) to->Planes[i] = from->Planes[i];
	to->nPlanes = from->nPlanes;
	for (int i = 0; i < 16; i++) to->EnvSettings[i] = from->EnvSettings[i];
	to->Status = from->Status;
	to->Reflection = from->Reflection;
	to->Link = from->Link;
	to->Option = from->Option;
	to->SceneIntA = from->SceneIntA;
	to->Flags = from->Flags;
	to->SceneIntB = from->SceneIntB;
	to->SharedMesh = from->SharedMesh;
}

struct Box {
	CVector mn, mx;
};

std::vector<Box> FaceBoxes(const CObject3D* o) {
	std::vector<Box> boxes(static_cast<size_t>(o->nFaces));
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		Box b{Corner(&f, 0), Corner(&f, 0)};
		for (int k = 1; k < 3; k++) {
			const CVector& p = Corner(&f, k);
			b.mn.Init(std::min(b.mn.x, p.x), std::min(b.mn.y, p.y), std::min(b.mn.z, p.z));
			b.mx.Init(std::max(b.mx.x, p.x), std::max(b.mx.y, p.y), std::max(b.mx.z, p.z));
		}
		const CVector size = b.mx - b.mn;
		const float m = 1e-3f * (size.x + size.y + size.z) + 1e-5f;
		b.mn -= CVector{m, m, m};
		b.mx += CVector{m, m, m};
		boxes[static_cast<size_t>(i)] = b;
	}
	return boxes;
}

bool TagTouching(CObject3D* A, CObject3D* B) {
	for (int k = 0; k < B->nFaces; k++) B->Faces[k].tag = -1;
	const std::vector<Box> boxA = FaceBoxes(A), boxB = FaceBoxes(B);
	bool any = false;
	for (int i = 0; i < A->nFaces; i++) {
		CFace* f = &A->Faces[i];
		const Box& a = boxA[static_cast<size_t>(i)];
		bool touched = false;
		for (int k = 0; k < B->nFaces; k++) {
			CFace* g = &B->Faces[k];
			const Box& b = boxB[static_cast<size_t>(k)];
			const bool apart = b.mn.x > a.mx.x || a.mn.x > b.mx.x || b.mn.y > a.mx.y || a.mn.y > b.mx.y ||
			                   b.mn.z > a.mx.z || a.mn.z > b.mx.z;
			const bool parallel = f_abs(f->NormCalc.dot(g->NormCalc)) > 1.0f - SMALLF;
			if (!parallel && apart) continue;
			if (parallel || CalcFacesCollision(f, g) || CalcFacesCollision(g, f)) {
				g->tag = 0;
				touched = true;
			}
		}
		f->tag = touched ? 0 : -1;
		any = any || touched;
	}
	return any;
}

bool CutPieces(CBSPVolumic& v, CObject3D* A, float eps) {
	int touching = 0;
	for (int i = 0; i < A->nFaces; i++)
		if (A->Faces[i].tag == 0) touching++;
	long long faceRoom = 4LL * touching + 64;
	long long vertexRoom = static_cast<long long>(A->nVertices) + 2 * faceRoom;
	if (v.cutByPlanes == 1) v.ListePlans(v.root);
	for (;;) {
		if (faceRoom > 0x7fffffff || vertexRoom > 0x7fffffff) break;
		v.faces = new (std::nothrow) CShortFaceMap[static_cast<size_t>(faceRoom)];
		v.vertices = new (std::nothrow) CCutVertex[static_cast<size_t>(vertexRoom)];
		if (!v.faces || !v.vertices) break;
		v.faceCapacity = static_cast<int>(faceRoom);
		v.vertexCapacity = static_cast<int>(vertexRoom);
		for (int i = 0; i < A->nVertices; i++) {
			CCutVertex& w = v.vertices[i];
			w.rest = A->Vertices[i].Stok;
			w.calc = A->Vertices[i].Calc;
			w.uv = A->Vertices[i].Map;
		}
		v.vertexCount = A->nVertices;
		v.faceCount = 0;
		for (int i = 0; i < A->nFaces; i++) {
			const CFace& f = A->Faces[i];
			if (f.tag != 0) continue;
			CShortFaceMap& p = v.faces[v.faceCount++];
			p.indices[0] = f.i0;
			p.indices[1] = f.i1;
			p.indices[2] = f.i2;
			for (int k = 0; k < 3; k++) p.vertices[k] = v.vertices + p.indices[k];
			p.tag = 0;
			p.nT = f.nT;
			p.nT2 = f.nT2;
			p.nL = f.nL;
			p.blending = f.sel;
		}
		v.cutOverflow = 0;
		if (v.cutByPlanes == 1)
			v.faceCount = v.CutFacesMap(0, v.faces, v.faceCount, eps);
		else
			v.InOut(0, 0, v.root, eps);
		if (!v.cutOverflow) {
			v.planes.Free();
			return true;
		}
		delete[] v.faces;
		delete[] v.vertices;
		v.faces = nullptr;
		v.vertices = nullptr;
		faceRoom *= 2;
		vertexRoom *= 2;
	}
	delete[] v.faces;
	delete[] v.vertices;
	v.faces = nullptr;
	v.vertices = nullptr;
	v.faceCount = v.vertexCount = v.faceCapacity = v.vertexCapacity = 0;
	v.planes.Free();
	return false;
}

void BooleanCore(CBSPVolumic& v, CObject3D* A, CObject3D* B, int op, float sign, float eps, bool optimise,
                 CObject3D** out1, CObject3D** out2) {
	*out1 = nullptr;
	if (out2) *out2 = nullptr;
	CObject3D* source = B->ObjBoolean ? B->ObjBoolean : B;
	CObject3D* A2 = A->Duplicate2();
	CObject3D* B2 = optimise ? WeldedOperand(source) : source->Duplicate2();
	A2->CalculateNormals(-1);
	A2->Calculate();
	B2->CalculateNormals(-1);
	B2->Calculate();
	auto release = [&](CObject3D* R1, CObject3D* R2) {
		v.Free();
		delete[] v.faces;
		delete[] v.vertices;
		v.faces = nullptr;
		v.vertices = nullptr;
		if (R1) DeleteMesh(R1);
		if (R2) DeleteMesh(R2);
		DeleteMesh(A2);
		DeleteMesh(B2);
	};
	if (B2->nFaces <= 0 || !TagTouching(A2, B2)) {
		release(nullptr, nullptr);
		return;
	}
	v.Build(B2, sign, v.tolerance);
	if (out2 && !v.root) {
		release(nullptr, nullptr);
		return;
	}
	if (!CutPieces(v, A2, eps)) {
		release(nullptr, nullptr);
		return;
	}
	CObject3D* R[2] = {new CObject3D(), out2 ? new CObject3D() : nullptr};
	for (CObject3D* r : R) {
		if (!r) continue;
		r->Init(v.vertexCount, A2->nFaces + v.faceCount);
		for (int i = 0; i < v.vertexCount; i++) {
			r->Vertices[i].Stok = v.vertices[i].rest;
			r->Vertices[i].Calc = v.vertices[i].calc;
			r->Vertices[i].Map = v.vertices[i].uv;
		}
	}
	v.Free();
	for (int k = 0; k < B2->nFaces; k++) B2->Faces[k].tag = 0;
	v.Build(B2, sign, v.tolerance);
	int kept[2] = {0, 0};
	auto place = [&](int i0, int i1, int i2, short nT, short nT2, int nL, unsigned char blending) {
		CObject3D* r = R[0];
		CFace& f = r->Faces[kept[0]];
		f = CFace{};
		f.Init(i0, i1, i2);
		f.p0 = &r->Vertices[i0];
		f.p1 = &r->Vertices[i1];
		f.p2 = &r->Vertices[i2];
		f.nT = nT;
		f.nT2 = nT2;
		f.nL = nL;
		f.sel = blending;
		f.tag = 0;
		const bool solid = v.FaceInside(v.root, &f, eps);
		if (solid == (op == 1)) {
			kept[0]++;
		} else if (R[1]) {
			CFace& g = R[1]->Faces[kept[1]++];
			g = f;
			g.p0 = &R[1]->Vertices[i0];
			g.p1 = &R[1]->Vertices[i1];
			g.p2 = &R[1]->Vertices[i2];
		}
	};
	for (int i = 0; i < v.faceCount; i++) {
		const CShortFaceMap& p = v.faces[i];
		place(p.indices[0], p.indices[1], p.indices[2], p.nT, p.nT2, p.nL, p.blending);
	}
	for (int i = 0; i < A2->nFaces; i++) {
		const CFace& f = A2->Faces[i];
		if (f.tag == -1) place(f.i0, f.i1, f.i2, f.nT, f.nT2, f.nL, f.sel);
	}
	if (kept[0] < 1) {
		release(R[0], R[1]);
		return;
	}
	CObject3D** outs[2] = {out1, out2};
	for (int s = 0; s < 2; s++) {
		CObject3D* r = R[s];
		if (!r) continue;
		r->nFaces = kept[s];
		r->SetFaces();
		r->CalculateNormals(-1);
		TakeSettings(r, A2);
		*outs[s] = r->Duplicate2();
	}
	release(R[0], R[1]);
}

} // namespace reference

using meshcompare::Same;

// Every field of the two meshes, with the first difference named.
void ExpectSameMesh(const CObject3D* want, const CObject3D* got) {
	ASSERT_EQ(want == nullptr, got == nullptr);
	if (!want) return;
	ASSERT_NO_FATAL_FAILURE(meshcompare::ExpectSameVerticesAndFaces(want, got));
	EXPECT_STREQ(want->Name, got->Name);
	EXPECT_TRUE(Same(want->Coo, got->Coo) && Same(want->Rot, got->Rot));
	EXPECT_EQ(std::memcmp(want->Planes, got->Planes, sizeof want->Planes), 0);
	EXPECT_EQ(want->nPlanes, got->nPlanes);
	EXPECT_EQ(std::memcmp(want->EnvSettings, got->EnvSettings, sizeof want->EnvSettings), 0);
	EXPECT_EQ(want->Status, got->Status);
	EXPECT_EQ(want->Reflection, got->Reflection);
	EXPECT_EQ(want->Link, got->Link);
	EXPECT_EQ(want->Option, got->Option);
	EXPECT_EQ(want->SceneIntA, got->SceneIntA);
	EXPECT_EQ(want->Flags, got->Flags);
	EXPECT_EQ(want->SceneIntB, got->SceneIntB);
	EXPECT_EQ(want->SharedMesh, got->SharedMesh);
	EXPECT_EQ(want->nKeys, got->nKeys);
}

// What a call leaves in the solid tree object besides its results.
void ExpectSameState(const CBSPVolumic& want, const CBSPVolumic& got) {
	EXPECT_TRUE(Same(want.centroid, got.centroid));
	EXPECT_EQ(want.root == nullptr, got.root == nullptr);
	EXPECT_EQ(want.faceCount, got.faceCount);
	EXPECT_EQ(want.vertexCount, got.vertexCount);
	EXPECT_EQ(want.faces, got.faces);
	EXPECT_EQ(want.vertices, got.vertices);
	EXPECT_EQ(want.planes.nb, got.planes.nb);
}

// A mesh with attributes on every face and vertex that a boolean carries or drops.
// A lumpy sphere is not convex: its tree branches both ways instead of making one long chain.
CObject3D* Operand(std::mt19937& rng, bool box, CVector c, float size, int detail, bool lumpy = false) {
	std::uniform_real_distribution<float> u(0.0f, 1.0f);
	CObject3D* m = box ? Box(c - CVector{size, size * 0.8f, size * 1.1f}, c + CVector{size, size * 0.8f, size * 1.1f})
	                   : Sphere(c, size, 8 + detail, 5 + detail / 2);
	if (lumpy && !box)
		for (int i = 0; i < m->nVertices; i++)
			m->Vertices[i].Stok = c + (m->Vertices[i].Stok - c) * (0.7f + 0.6f * u(rng));
	Rotate(m, rng, c);
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Map.Init(u(rng), u(rng));
	for (int i = 0; i < m->nFaces; i++) {
		CFace& f = m->Faces[i];
		f.nT = static_cast<short>(i % 5);
		f.nT2 = static_cast<short>(i % 3 - 1);
		f.nL = i % 7;
		f.sel = static_cast<unsigned char>(i % 4);
	}
	naming(m->Name, box ? "box" : "sphere");
	m->Option = detail;
	m->SceneIntA = 3;
	m->SceneIntB = 5;
	return m;
}

struct Case {
	int op;
	float sign, eps;
	uint8_t cutByPlanes;
};

// One mesh of the meshes' rest positions and faces, in order.
CObject3D* Joined(std::initializer_list<const CObject3D*> meshes) {
	std::vector<CVector> v;
	std::vector<Tri> f;
	for (const CObject3D* m : meshes) {
		const int base = static_cast<int>(v.size());
		for (int i = 0; i < m->nVertices; i++) v.push_back(m->Vertices[i].Stok);
		for (int i = 0; i < m->nFaces; i++)
			f.push_back(Tri{base + m->Faces[i].i0, base + m->Faces[i].i1, base + m->Faces[i].i2});
	}
	return MakeMesh(v, f);
}

// The intersection and the union of a with b and of b with a (sign and tolerance factor 1), each as the
// straightforward way; how many of the four made a mesh.
int BothWaysAsTheStraightforwardWay(CObject3D* a, CObject3D* b) {
	int made = 0;
	for (int way = 0; way < 2; way++) {
		SCOPED_TRACE("way " + std::to_string(way));
		CObject3D* A = way ? b : a;
		CObject3D* B = way ? a : b;
		for (int op : {1, 2}) {
			CBSPVolumic want, got;
			CObject3D* w = nullptr;
			reference::BooleanCore(want, A, B, op, 1.0f, 1.0f, true, &w, nullptr);
			CObject3D* g = got.Boolean(A, B, op, 1.0f, 1.0f);
			ExpectSameMesh(w, g);
			ExpectSameState(want, got);
			made += w != nullptr;
			for (CObject3D* m : {w, g})
				if (m) DeleteMesh(m);
		}
	}
	return made;
}

TEST(BooleanSame, EveryFieldAsTheStraightforwardWayOverASeededSetOfPairs) {
	std::mt19937 rng(20261215);
	std::uniform_real_distribution<float> u(-1.0f, 1.0f);
	const Case cases[] = {{1, 1.0f, 1.0f, 0},  {2, 1.0f, 1.0f, 0},   {2, 1.0f, -1.0f, 0},
	                      {1, -1.0f, 1.0f, 0}, {2, -1.0f, -1.0f, 0}, {2, 1.0f, 1.0f, 1}};
	int made = 0;
	const int pairs = 14;
	for (int k = 0; k < pairs; k++) {
		SCOPED_TRACE("pair " + std::to_string(k));
		const CVector ca{0, 0, 0};
		// most pairs overlap; every fifth is apart, and one shares the first operand's centre
		const float reach = k % 5 == 4 ? 4.0f : (k == 3 ? 0.0f : 0.8f);
		const CVector cb{reach * u(rng), reach * u(rng), reach * u(rng)};
		CObject3D* a = Operand(rng, k % 3 == 0, ca, 1.0f, k % 4 * 2, k % 4 == 3);
		CObject3D* b = Operand(rng, k % 2 == 0, cb, 0.6f + 0.3f * (u(rng) + 1.0f), k % 3 * 2, k % 4 == 1);
		CObject3D* stand = nullptr;
		if (k == 6) {
			// the second operand booleans through its stand-in
			stand = Operand(rng, true, cb, 0.7f, 0);
			b->ObjBoolean = stand;
		}
		for (const Case& c : cases) {
			SCOPED_TRACE("op " + std::to_string(c.op) + " sign " + std::to_string(c.sign) + " eps " +
			             std::to_string(c.eps) + " planes " + std::to_string(c.cutByPlanes));
			for (int way = 0; way < 2; way++) {
				CObject3D* A = way ? b : a;
				CObject3D* B = way ? a : b;
				CBSPVolumic want, got;
				want.cutByPlanes = got.cutByPlanes = c.cutByPlanes;
				CObject3D* w1 = nullptr;
				reference::BooleanCore(want, A, B, c.op, c.sign, c.eps, true, &w1, nullptr);
				CObject3D* g1 = got.Boolean(A, B, c.op, c.sign, c.eps);
				ExpectSameMesh(w1, g1);
				ExpectSameState(want, got);
				made += w1 != nullptr;
				CObject3D *w2a = nullptr, *w2b = nullptr, *g2a = nullptr, *g2b = nullptr;
				reference::BooleanCore(want, A, B, c.op, c.sign, c.eps, false, &w2a, &w2b);
				got.Boolean2Parts(A, B, c.op, c.sign, c.eps, &g2a, &g2b);
				ExpectSameMesh(w2a, g2a);
				ExpectSameMesh(w2b, g2b);
				ExpectSameState(want, got);
				for (CObject3D* m : {w1, g1, w2a, w2b, g2a, g2b})
					if (m) DeleteMesh(m);
			}
		}
		b->ObjBoolean = nullptr;
		if (stand) DeleteMesh(stand);
		DeleteMesh(a);
		DeleteMesh(b);
	}
	EXPECT_GT(made, pairs * 6); // most calls made a mesh, so the comparison saw real results
}

// The classification of many centroids against FaceInside's walk, one by one, on hand-made trees whose planes put
// centroids exactly at the threshold, one float above and one below it: chains that answer in front at some
// nodes and at the back at others (there the chain goes on in front, so a point leaves at or below the
// threshold), nodes with a split child on each side whose front child is a chain of its own (which groups reach
// whole, in part or not at all, and which may fork again), and points spread so that groups, their quarters and
// the points alone are each tried where a plane runs through them, some so far out that they walk alone.
TEST(BooleanSame, ClassifiedCentroidsAtTheThresholdAsFaceInside) {
	auto leaf = [](int kind) {
		CBSPNode* n = new CBSPNode;
		n->kind = kind;
		return n;
	};
	struct TreeCase {
		const char* name;
		int length;             // of the chain from the root
		std::vector<int> forks; // the places along a chain where a node has a split child on each side
		int forkLength;         // of the chain in front of such a node
		bool originInFront;     // the origin goes on at the front of a fork, else at the back
		int depth;              // the chains in front fork again down to this depth
		int leaves;             // from this place on the root's chain the origin may leave
		int leavesInFront;      // and from this place on a chain in front
		bool flat;              // no plane's x coefficient but 0: points far out along x go as the origin does
	};
	const TreeCase cases[] = {
	    {"the origin takes the front chains and leaves at their first node", 24, {4, 11}, 9, true, 1, 99, 0, false},
	    {"the origin goes to the ends of the chains in front", 30, {2, 9, 20}, 12, true, 3, 99, 99, true},
	    {"the origin passes the forks at the back to the end", 30, {2, 9, 20}, 12, false, 3, 99, 99, true},
	    {"a single node in front of a fork", 24, {11}, 1, false, 1, 17, 17, false},
	};
	for (const TreeCase& cs : cases)
		for (float eps : {0.0f, 1.0f, -1.0f}) {
			SCOPED_TRACE(std::string(cs.name) + ", eps " + std::to_string(eps));
			const float t = eps * SMALLF;
			const float up = std::nextafter(t, 1.0f), down = std::nextafter(t, -1.0f);
			// The origin's distance to each plane is its d: it stays on a chain at every node (at the threshold
			// where the chain goes on at the back, one float above it where it goes on in front) but where it may
			// leave, at nodes that answer at the back, where it lies exactly at the threshold. A chain's last node
			// has its answers on both sides and the origin exactly at its threshold.
			const float onBack[] = {t, down, -0.25f}, onFront[] = {up, 0.25f};
			CBSPVolumic v;
			// a chain of planes numbered from first, its node k the k-th of them
			std::function<CBSPNode*(int, int, int)> chain = [&](int first, int length, int depth) {
				CBSPNode* root = nullptr;
				CBSPNode** slot = &root;
				for (int i = 0; i < length; i++) {
					const int k = first + i;
					CBSPNode* n = new CBSPNode;
					n->kind = BSPV_SPLIT;
					*slot = n;
					const bool fork =
					    depth < cs.depth && std::find(cs.forks.begin(), cs.forks.end(), i) != cs.forks.end();
					if (fork) {
						n->plane.Init(0.0f, 1.0f, 0.0f, cs.originInFront ? up : t);
						n->front = chain(40 * (i + 1) + 1, cs.forkLength, depth + 1);
						slot = &n->back;
						continue;
					}
					const float angle = 0.7f * static_cast<float>(k);
					const float a = k % 5 == 0 || cs.flat ? 0.0f : std::cos(angle);
					const float b = k % 7 == 0 ? 0.0f : std::sin(angle), c = k % 3 == 0 ? 0.0f : 0.5f;
					if (i == length - 1) {
						// a flat tree's root chain ends at a plane that sides by x alone the points it took there
						if (cs.flat && depth == 0)
							n->plane.Init(1.0f, 0.0f, 0.0f, t);
						else
							n->plane.Init(a, b, c, t);
						n->front = leaf(depth % 2 ? BSPV_EMPTY : BSPV_SOLID);
						n->back = leaf(depth % 2 ? BSPV_SOLID : BSPV_EMPTY);
						break;
					}
					const bool answersAtBack = k % 4 == 1;
					const bool leaves = i >= (depth ? cs.leavesInFront : cs.leaves);
					n->plane.Init(a, b, c, answersAtBack ? (leaves ? t : onFront[k % 2]) : onBack[k % 3]);
					if (answersAtBack) {
						// answers at the back: the chain goes on in front
						n->back = leaf(k % 8 == 1 ? BSPV_SOLID : BSPV_EMPTY); // unlike at the next such node
						slot = &n->front;
					} else {
						n->front = leaf(k % 3 == 0 ? BSPV_SOLID : BSPV_EMPTY);
						slot = &n->back;
					}
				}
				return root;
			};
			v.root = chain(0, cs.length, 0);
			// the centroids: the origin itself many times over, points a few floats from it on every axis, in runs
			// of neighbours and far apart, and a few beyond any box a group is searched by
			std::vector<CVector> points;
			const float steps[] = {0.0f, 1e-30f, -1e-30f, 1e-7f, -1e-7f, 1e-3f, -1e-3f, 0.3f};
			for (float x : steps)
				for (float y : steps)
					for (float z : {0.0f, 1e-7f, -0.2f}) points.push_back(CVector{x, y, z});
			for (int k = 0; k < 150; k++) points.push_back(CVector{});
			// a run along x through the origin: where no plane but the last has an x coefficient, they go together
			// to the end, where the last plane parts them
			for (int k = -40; k < 40; k++) points.push_back(CVector{1e-3f * static_cast<float>(k), 0, 0});
			for (float far : {1e19f, -1e19f, 3e30f})
				for (const CVector& p : {CVector{far, 0, 0}, CVector{0, far, 1e-3f}, CVector{0.3f, -1e-3f, far}})
					points.push_back(p);
			std::vector<CCutVertex> cut(points.size());
			std::vector<CVertex> mesh(points.size());
			std::vector<bspv::Candidate> cands;
			for (size_t i = 0; i < points.size(); i++) {
				cut[i].calc = points[i];
				mesh[i].Calc = points[i];
				const int k = static_cast<int>(i);
				cands.push_back({k, k, k, 0, 0, 0, 0});
			}
			v.vertices = cut.data();
			const std::vector<uint8_t> got = bspv::ClassifyCentroids(&v, cands, eps);
			const CVector last = v.centroid;
			ASSERT_EQ(got.size(), cands.size());
			int solid = 0;
			for (size_t i = 0; i < cands.size(); i++) {
				CFace f;
				f.p0 = f.p1 = f.p2 = &mesh[i];
				const bool want = v.FaceInside(v.root, &f, eps);
				EXPECT_EQ(got[i] != 0, want) << "centroid " << points[i].x << " " << points[i].y << " " << points[i].z;
				solid += want;
			}
			EXPECT_TRUE(Same(last, v.centroid));
			// both answers are given, so a classification that answers alike everywhere fails
			EXPECT_GT(solid, 0);
			EXPECT_LT(solid, static_cast<int>(cands.size()));
			v.vertices = nullptr;
			v.Free();
		}
}

// The cut's arrays are kept per thread from boolean to boolean. Pairs one after the other on one thread, larger
// and smaller, give what each gives on a thread of its own that has cut nothing before.
TEST(BooleanSame, CallsInARowGiveWhatEachGivesAlone) {
	std::mt19937 rng(20261216);
	struct Pair {
		CObject3D *a, *b;
	};
	const Pair pairs[] = {
	    {Operand(rng, false, {0, 0, 0}, 1.0f, 8), Operand(rng, false, {0.6f, 0.2f, 0.1f}, 0.9f, 8)},
	    {Operand(rng, true, {0, 0, 0}, 1.0f, 0), Operand(rng, true, {0.5f, 0.3f, 0.2f}, 0.8f, 0)},
	    {Operand(rng, false, {0, 0, 0}, 1.0f, 4, true), Operand(rng, true, {0.4f, -0.3f, 0.2f}, 0.7f, 0)}};
	const int n = 3;
	CObject3D* alone[n][3] = {};
	for (int k = 0; k < n; k++) {
		std::thread fresh([&, k] {
			CBSPVolumic v;
			alone[k][0] = v.Boolean(pairs[k].a, pairs[k].b, 2, 1.0f, 1.0f);
			v.Boolean2Parts(pairs[k].b, pairs[k].a, 2, 1.0f, -1.0f, &alone[k][1], &alone[k][2]);
		});
		fresh.join();
		ASSERT_NE(alone[k][0], nullptr);
		ASSERT_NE(alone[k][1], nullptr);
	}
	for (int k : {1, 0, 2, 1, 0}) {
		SCOPED_TRACE("pair " + std::to_string(k));
		CBSPVolumic v;
		CObject3D* got[3] = {v.Boolean(pairs[k].a, pairs[k].b, 2, 1.0f, 1.0f), nullptr, nullptr};
		v.Boolean2Parts(pairs[k].b, pairs[k].a, 2, 1.0f, -1.0f, &got[1], &got[2]);
		for (int m = 0; m < 3; m++) {
			ExpectSameMesh(alone[k][m], got[m]);
			if (got[m]) DeleteMesh(got[m]);
		}
		EXPECT_EQ(v.faces, nullptr);
		EXPECT_EQ(v.vertices, nullptr);
	}
	for (int k = 0; k < n; k++) {
		for (CObject3D* m : alone[k])
			if (m) DeleteMesh(m);
		DeleteMesh(pairs[k].a);
		DeleteMesh(pairs[k].b);
	}
}

// An operand of two parts far apart (a sphere that meets the other sphere and a small one a hundred units off
// on every axis) spreads its faces' boxes over millions of contact-grid cells, more than the grid lays out as one
// block, so the cells that hold faces are found through a table instead: the results stay the straightforward
// way's, both ways round.
TEST(BooleanSame, AnOperandSpreadFarApartAsTheStraightforwardWay) {
	std::mt19937 rng(20261217);
	CObject3D* near = Operand(rng, false, {0.3f, 0.2f, -0.1f}, 0.9f, 16);
	CObject3D* far = Operand(rng, false, {100.0f, -100.0f, 100.0f}, 0.2f, 4);
	CObject3D* spread = Joined({near, far});
	CObject3D* other = Operand(rng, false, {0, 0, 0}, 1.0f, 12);
	EXPECT_EQ(BothWaysAsTheStraightforwardWay(spread, other), 4);
	for (CObject3D* m : {near, far, spread, other}) DeleteMesh(m);
}

// Faces count as parallel when their unit normals lie within the dot product's threshold, however far apart
// they are, and the contact test finds such pairs through a grid of the normals: a box turned a little about z,
// far from the other operand, has normals a thousandth or so off the axis-aligned cube's, on the other side of a
// grid cell's edge (the cube's lie on such edges), and just within or just beyond the threshold. Both ways round,
// the results stay the straightforward way's.
TEST(BooleanSame, NearlyParallelFacesAcrossANormalCellsEdgeAsTheStraightforwardWay) {
	const float angles[] = {-1e-3f, 1e-3f, -4e-3f, 4e-3f, -5e-3f, 2e-2f};
	int made = 0;
	for (const float t : angles) {
		SCOPED_TRACE("angle " + std::to_string(t));
		CObject3D* near = Box({-0.5f, -0.5f, -0.5f}, {0.6f, 0.4f, 0.5f});
		CObject3D* far = Box({9.0f, 9.0f, 9.0f}, {9.5f, 9.4f, 9.3f});
		const float c = std::cos(t), s = std::sin(t);
		for (int i = 0; i < far->nVertices; i++) {
			const CVector p = far->Vertices[i].Stok - CVector{9.25f, 9.2f, 9.15f};
			far->Vertices[i].Stok = CVector{9.25f + c * p.x - s * p.y, 9.2f + s * p.x + c * p.y, 9.15f + p.z};
		}
		CObject3D* two = Joined({near, far});
		CObject3D* cube = Box({-0.2f, -0.3f, -0.1f}, {0.9f, 0.7f, 0.8f});
		made += BothWaysAsTheStraightforwardWay(two, cube);
		for (CObject3D* m : {near, far, two, cube}) DeleteMesh(m);
	}
	EXPECT_EQ(made, 4 * static_cast<int>(sizeof(angles) / sizeof(angles[0])));
}

} // namespace
