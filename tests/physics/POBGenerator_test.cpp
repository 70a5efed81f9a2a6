// Oriented-box trees: the Jacobi solvers against Eigen, the one-box fit, the tree rules of the builders, face
// tags kept, boxes that hold their vertices, the volume and the sampled inertia against a loop written here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "EigenPeer.h"
#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/POBGenerator.h"
#include "physics/Physic.h"
#include "TestVec.h"

namespace {

// The arguments run along the upper triangle, so a, d and f are the diagonal: Sym(3, 0, 0, 1, 0,
// 2) has 3, 1, 2 there. Rows are four floats apart, and the entries outside the 3x3 block keep
// what CMatrix() gives them.
CMatrix Sym(float a, float b, float c, float d, float e, float f) {
	CMatrix m; // rows (a b c), (b d e), (c e f)
	m.m[0] = a, m.m[1] = b, m.m[2] = c;
	m.m[4] = b, m.m[5] = d, m.m[6] = e;
	m.m[8] = c, m.m[9] = e, m.m[10] = f;
	return m;
}

// The solvers return eigenvectors as rows, so the tests compare rows, not columns.
CVector Row(const CMatrix& m, int k) {
	return Vec(m.m[4 * k], m.m[4 * k + 1], m.m[4 * k + 2]);
}

// Owns the mesh for the length of a test. Builders get the bare pointer m.m and must leave the
// mesh alive, since the destructor deletes it.
struct Mesh {
	CObject3D* m = new CObject3D();
	~Mesh() { DeleteMesh(m); }
	CObject3D* operator->() { return m; }
};

// Triangles given by their corners, each its own three vertices.
void Triangles(CObject3D* m, const std::vector<std::array<CVector, 3>>& t) {
	// Three vertices per triangle, none shared: face i uses 3i, 3i + 1 and 3i + 2, so a vertex
	// belongs to just one face.
	m->Init(static_cast<int>(t.size()) * 3, static_cast<int>(t.size()));
	for (size_t i = 0; i < t.size(); i++) {
		for (int k = 0; k < 3; k++) m->Vertices[3 * i + k].Stok = t[i][static_cast<size_t>(k)];
		const int b = static_cast<int>(3 * i);
		m->Faces[i].Init(b, b + 1, b + 2);
		// Tag 0 puts the face in the set that a build called with tag 0 selects.
		m->Faces[i].tag = 0;
	}
}

// Collects closing nodes depth first, child1 before child2. The test of leaf numbers relies on
// this order. The list is appended to, so a caller that reuses it must clear it first.
void Leaves(CPOB* n, std::vector<CPOB*>& out) {
	if (!n) return;
	if (n->nodeKind == POB_CLOSING) out.push_back(n);
	Leaves(n->child1, out);
	Leaves(n->child2, out);
}

// The holder exists only to reach FreePob; the tree does not belong to it beforehand. Pointers
// gathered by Leaves are dead after this call.
void FreeTree(CPOB* n) {
	CPhysicObject holder;
	holder.FreePob(n);
}

// each value bound to a reference, as Eigen's constructors bind theirs, so that the random draws are taken as they
// always were
template <typename T> std::array<T, 4> Four(const T& w, const T& x, const T& y, const T& z) {
	return {w, x, y, z};
}

template <typename T> std::array<T, 3> Three(const T& x, const T& y, const T& z) {
	return {x, y, z};
}

// Projects the offset from the centre on each box axis and compares it with halfExtent alone. This
// needs unit axes and a box symmetric about its centre, so it does not suit one from
// POBFromEvictNT, whose low side differs.
bool Holds(const CPOB* b, const CVector& p, float eps) {
	const CVector d = p - b->centre;
	for (int k = 0; k < 3; k++)
		if (std::fabs(d.dot(b->axis[k])) > b->halfExtent[k] + eps) return false;
	return true;
}

} // namespace

// [SECTION] Eigenvectors

TEST(POBJacobi, DiagonalAndEqualDiagonalCases) {
	// With no off-diagonal entry there is nothing to turn, so the answer is the identity. The
	// diagonal 3, 1, 2 is out of order on purpose: the rows are not sorted by eigenvalue.
	const CMatrix diag = CPOBGenerator::Jacobi(Sym(3, 0, 0, 1, 0, 2));
	EXPECT_EQ(diag, CMatrix());
	EXPECT_EQ(CPOBGenerator::JacobiNew(Sym(3, 0, 0, 1, 0, 2)), CMatrix()) << "row 0 must not be zeroed";
	// equal diagonal entries around the pivot: an eighth turn, not the identity
	for (auto solver : {&CPOBGenerator::Jacobi, &CPOBGenerator::JacobiNew}) {
		// The upper block (2 1), (1 2) has eigenvalues 3 and 1, with eigenvectors along the two
		// diagonals of the xy plane. The eigenvalue 1 occurs again on z, but z is not coupled to
		// the others, so a solver that turns only the pivot plane leaves it alone.
		const CMatrix V = solver(Sym(2, 1, 0, 2, 0, 1));
		const float r = std::sqrt(0.5f);
		const CVector expected[3] = {Vec(r, r, 0), Vec(r, -r, 0), Vec(0, 0, 1)};
		for (const CVector& e : expected) {
			float best = 0;
			// Row order and sign are free, so each expected vector is matched to its best row by
			// absolute dot product; 1 means parallel for unit vectors.
			for (int k = 0; k < 3; k++) best = std::fmax(best, std::fabs(Row(V, k).dot(e)));
			EXPECT_NEAR(best, 1.0f, 1e-5f);
		}
	}
}

TEST(POBJacobi, AgreesWithEigenOnRandomSymmetricMatrices) {
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> u(-1, 1);
	int compared = 0;
	while (compared < 1000) {
		// random rotation of separated eigenvalues
		const std::array<float, 4> q = Four<float>(u(rng), u(rng), u(rng), u(rng));
		// The ranges are about 0.8 to 1.2, 1.8 to 2.2 and 3.3 to 3.7, so neighbours stay at least
		// 0.6 apart. Close eigenvalues would leave the eigenvectors poorly determined and the
		// comparison meaningless.
		const std::array<float, 3> ev = Three<float>(1.0f + u(rng) * 0.2f, 2.0f + u(rng) * 0.2f, 3.5f + u(rng) * 0.2f);
		const eigen_peer::Mat3f A = eigen_peer::TurnedDiagonal(q, ev);
		eigen_peer::Mat3f vectors;
		eigen_peer::SymmetricEigenvectors3f(A, vectors);
		// Entries 0, 1, 2, 4, 5, 8 are the upper triangle of a 3x3 array; as A is symmetric, row
		// or column storage makes no difference.
		const CMatrix V = CPOBGenerator::Jacobi(Sym(A[0], A[1], A[2], A[4], A[5], A[8]));
		for (int e = 0; e < 3; e++) {
			// The peer keeps eigenvector e at entries e, 3 + e and 6 + e, while V keeps its own in
			// rows.
			const CVector x = Vec(vectors[e], vectors[3 + e], vectors[6 + e]);
			float best = 0;
			for (int k = 0; k < 3; k++) best = std::fmax(best, std::fabs(Row(V, k).dot(x)));
			// A dot product 1e-4 below 1 allows an angle of about 0.014 radians.
			ASSERT_NEAR(best, 1.0f, 1e-4f) << compared;
		}
		compared++;
	}
}

// [SECTION] One box

TEST(POBGenerator, FitsTheAxesExtentsAndCentreOfATurnedBlock) {
	Mesh m;
	m->Cube2(6, 2, 1);
	// turn the block by 30 degrees about z and move it, written out here rather than through the mesh transforms
	const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
	for (int i = 0; i < m->nVertices; i++) {
		CVector& p = m->Vertices[i].Stok;
		// Both new coordinates are computed from the old x and y before Init stores them.
		// Assigning x first would spoil the new y.
		p.Init(c * p.x - s * p.y + 3, s * p.x + c * p.y - 1, p.z + 2);
	}
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 1;
	CPOBGenerator gen;
	// Selects faces with tag 1; zero levels means a single box, so a plain delete is enough at the
	// end.
	CPOB* box = gen.POBFrom2(m.m, 1, 0);
	ASSERT_NE(box, nullptr);
	const CVector expected[3] = {Vec(c, s, 0), Vec(-s, c, 0), Vec(0, 0, 1)};
	const float halves[3] = {3, 1, 0.5f};
	for (int k = 0; k < 3; k++) {
		// The fit may return the axes in another order or reversed, so each expected direction
		// looks up its own index before the extents are compared.
		int match = -1;
		for (int j = 0; j < 3; j++)
			if (std::fabs(std::fabs(box->axis[j].dot(expected[k])) - 1.0f) < 1e-4f) match = j;
		// Must stop the test here, since a match of -1 would index outside the extents.
		ASSERT_GE(match, 0) << "axis " << k;
		EXPECT_NEAR(box->halfExtent[match], halves[k], 1e-4f);
		EXPECT_EQ(box->lowExtent[match], -box->halfExtent[match]);
		EXPECT_NEAR(box->axis[match].Norme(), 1.0f, 1e-5f);
	}
	EXPECT_NEAR(box->centre.x, 3, 1e-4f);
	EXPECT_NEAR(box->centre.y, -1, 1e-4f);
	EXPECT_NEAR(box->centre.z, 2, 1e-4f);
	EXPECT_EQ(box->nodeKind, POB_CLOSING);
	EXPECT_EQ(box->child1, nullptr);
	EXPECT_EQ(box->extra, nullptr);
	EXPECT_EQ(box->leafCount, 0) << "written only for a build from tag 0";
	for (int i = 0; i < m->nVertices; i++) EXPECT_EQ(m->Vertices[i].tag, 1) << i;
	delete box;
}

TEST(POBGenerator, AnEmptySelectionGivesTheWorldAxesAndAnEmptyBoxAtTheOrigin) {
	Mesh m;
	m->Cube2(1, 1, 1);
	// Stale tags, so that the zeros checked at the end must have been written by the builds.
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].tag = 5;
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 2;
	CPOBGenerator gen;
	// Faces carry tag 2 while the builds ask for 1. The last builder selects by texture instead,
	// and leaving out the texture of face 0 empties its set as well.
	const std::function<CPOB*()> builders[] = {
	    [&] { return gen.POBFrom2(m.m, 1, 0); }, [&] { return gen.POBFrom2F(m.m, 1, 0); },
	    [&] { return gen.POBFromPoints(m.m, 1); }, [&] { return gen.POBFrom2Topo(m.m, 1); },
	    [&] { return gen.POBFromEvictNT(m.m, m->Faces[0].nT); }};
	for (const auto& build : builders) {
		CPOB* box = build();
		EXPECT_EQ(box->axis[0], Vec(1, 0, 0));
		EXPECT_EQ(box->axis[1], Vec(0, 1, 0));
		EXPECT_EQ(box->axis[2], Vec(0, 0, 1));
		EXPECT_EQ(box->centre, Vec(0, 0, 0));
		for (int k = 0; k < 3; k++) EXPECT_EQ(box->halfExtent[k], 0.0f);
		delete box;
	}
	for (int i = 0; i < m->nVertices; i++) EXPECT_EQ(m->Vertices[i].tag, 0);
}

TEST(POBGenerator, EvictNTFitsTheOtherTexturesAsymmetricallyAboutTheMean) {
	Mesh m;
	Triangles(m.m, {{Vec(0, 0, 0), Vec(4, 0, 0), Vec(0, 1, 0)}, {Vec(50, 50, 50), Vec(51, 50, 50), Vec(50, 51, 50)}});
	// Calc gets the same points as Stok, so the fit sees one shape whichever of the two it reads.
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Calc = m->Vertices[i].Stok;
	m->Faces[0].nT = 1;
	m->Faces[1].nT = 2;
	CPOBGenerator gen;
	CPOB* box = gen.POBFromEvictNT(m.m, 2);
	// mean (4/3, 1/3, 0); the set is only the first face
	EXPECT_NEAR(box->centre.x, 4.0f / 3, 1e-5f);
	EXPECT_NEAR(box->centre.y, 1.0f / 3, 1e-5f);
	float spread = 0;
	for (int k = 0; k < 3; k++) {
		EXPECT_LE(box->lowExtent[k], 1e-6f);
		EXPECT_GE(box->halfExtent[k], -1e-6f);
		spread = std::fmax(spread, box->halfExtent[k] - box->lowExtent[k]);
	}
	// The longest edge of the first face is the square root of 17, about 4.12. Had the face near
	// (50, 50, 50) been included, some extent would be at least 50.
	EXPECT_LT(spread, 5.0f);
	EXPECT_NE(box->halfExtent[0], -box->lowExtent[0]) << "not symmetric about the mean";
	delete box;
}

// [SECTION] Trees

TEST(POBTree, SplitRules) {
	CPOBGenerator gen;
	{
		SCOPED_TRACE("levels 0: one leaf, leafCount 1");
		Mesh m;
		m->Cube2(2, 2, 2);
		CPOB* t = gen.POBFrom2(m.m, 0, 0);
		EXPECT_EQ(t->nodeKind, POB_CLOSING);
		EXPECT_EQ(t->leafCount, 1);
		FreeTree(t);
	}
	{
		SCOPED_TRACE("12 faces: at most 2 wholly on the positive side, never split");
		Mesh m;
		m->Cube2(6, 2, 1);
		for (int i = 0; i < m->nFaces; i++) m->Faces[i].tag = 0;
		CPOB* t = gen.POBFrom2(m.m, 0, 5);
		EXPECT_EQ(t->nodeKind, POB_CLOSING);
		EXPECT_EQ(t->leafCount, 1);
		// The generator keeps the requested depth even when the tree stops at its root.
		EXPECT_EQ(gen.stopLevels, 5);
		FreeTree(t);
	}
	// Ten small faces at each end of a strip and one wide face crossing the middle, far up in y.
	std::vector<std::array<CVector, 3>> strip;
	// The end faces cover x from -5 to -4 and from 4 to 5, with z from 0 to 0.9, which leaves the
	// middle free for the wide face added after the loop.
	for (int k = 0; k < 10; k++) {
		const float z = 0.1f * static_cast<float>(k);
		strip.push_back({Vec(-5, 0, z), Vec(-4, 0, z), Vec(-4.5f, 0.2f, z)});
		strip.push_back({Vec(4, 0, z), Vec(5, 0, z), Vec(4.5f, 0.2f, z)});
	}
	strip.push_back({Vec(-3, 2, 0.5f), Vec(3, 2, 0.5f), Vec(0, 2.2f, 0.5f)});
	const CVector far[2] = {Vec(-3, 2, 0.5f), Vec(3, 2, 0.5f)};
	{
		SCOPED_TRACE("POBFrom2: the crossing face lies in both halves");
		Mesh m;
		Triangles(m.m, strip);
		CPOB* t = gen.POBFrom2(m.m, 0, 1);
		ASSERT_EQ(t->nodeKind, POB_TREE);
		EXPECT_EQ(t->leafCount, 2);
		for (CPOB* c : {t->child1, t->child2})
			for (const CVector& p : far) EXPECT_TRUE(Holds(c, p, 1e-4f));
		FreeTree(t);
	}
	{
		SCOPED_TRACE("POBFrom2zero: the crossing face lies in neither half");
		Mesh m;
		Triangles(m.m, strip);
		CPOB* t = gen.POBFrom2zero(m.m, 0, 1);
		ASSERT_EQ(t->nodeKind, POB_TREE);
		for (CPOB* c : {t->child1, t->child2}) {
			// One end measures 1 by 0.2 by 0.9, so its half extents add up to about 1.05. Taking
			// in the wide face would push the sum well past 1.5.
			EXPECT_LT(c->halfExtent[0] + c->halfExtent[1] + c->halfExtent[2], 1.5f);
			for (const CVector& p : far) EXPECT_FALSE(Holds(c, p, 1e-4f));
		}
		// child1 the negative end, child2 the positive one
		EXPECT_LT(t->child1->centre.x, 0.0f);
		EXPECT_GT(t->child2->centre.x, 0.0f);
		FreeTree(t);
	}
	{
		SCOPED_TRACE("axis 1 the smallest, axes 2 and 3 tied: the cut is still across axis 1");
		Mesh m;
		m->Cube2(1, 4, 4);
		// three refinements: no face spans more than a quarter of the thin side
		CObject3D* fine = m->TesselateLength42(0.3f);
		for (int pass = 0; pass < 2; pass++) {
			// The next mesh is made from the current one, so the old mesh can be deleted only
			// after this call.
			CObject3D* next = fine->TesselateLength42(0.3f);
			DeleteMesh(fine);
			fine = next;
		}
		for (int i = 0; i < fine->nFaces; i++) fine->Faces[i].tag = 0;
		CPOB* t = gen.POBFrom2(fine, 0, 1);
		ASSERT_EQ(t->nodeKind, POB_TREE);
		EXPECT_NEAR(std::fabs(t->axis[0].x), 1.0f, 1e-5f);
		EXPECT_NEAR(t->child1->centre.dot(t->axis[0]) + t->child2->centre.dot(t->axis[0]), 0.0f, 1e-4f);
		// The thin side runs from -0.5 to 0.5. A crossing face reaches at most 0.25 past the
		// middle, so in the worst case the halves centre at -0.125 and 0.125, which is 0.25 apart
		// and still above the bound.
		EXPECT_GT(std::fabs(t->child1->centre.dot(t->axis[0]) - t->child2->centre.dot(t->axis[0])), 0.2f);
		FreeTree(t);
		DeleteMesh(fine);
	}
}

TEST(POBTree, EveryBuilderGivesTheFaceTagsBack) {
	std::mt19937 rng(3);
	Mesh m;
	m->Cube2(2, 3, 4);
	CObject3D* fine = m->TesselateLength42(0.5f);
	// most faces in the set (tag 0), the others carrying tags a build hands down (1, 2) and others
	std::vector<int> before;
	for (int i = 0; i < fine->nFaces; i++) {
		const int r = static_cast<int>(rng() % 10);
		// Draws 0 to 6 give tag 0; 7, 8 and 9 give 1, 2 and 3.
		fine->Faces[i].tag = r < 7 ? 0 : r - 6;
		before.push_back(fine->Faces[i].tag);
	}
	CPOBGenerator gen;
	const std::function<CPOB*()> builders[] = {
	    [&] { return gen.POBFrom2(fine, 0, 4); },   [&] { return gen.POBFrom2zero(fine, 0, 4); },
	    [&] { return gen.POBFrom2F(fine, 0, 3); },  [&] { return gen.POBFrom1(fine, 0, 3); },
	    [&] { return gen.POBFrom2Topo(fine, 0); },  [&] { return gen.POBFromPoints(fine, 0); },
	    [&] { return gen.POBFromEvictNT(fine, 0); }};
	for (size_t b = 0; b < std::size(builders); b++) {
		SCOPED_TRACE(b);
		FreeTree(builders[b]());
		// Checked after each builder, and fatal, because the next one works on the same mesh and
		// would start from the wrong tags.
		for (int i = 0; i < fine->nFaces; i++) ASSERT_EQ(fine->Faces[i].tag, before[static_cast<size_t>(i)]) << i;
	}
	DeleteMesh(fine);
}

TEST(POBTree, LeavesHoldTheirVerticesOnRandomMeshes) {
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(-2, 2);
	CPOBGenerator gen;
	for (int trial = 0; trial < 100; trial++) {
		SCOPED_TRACE(trial);
		std::vector<std::array<CVector, 3>> t;
		const int n = 20 + static_cast<int>(rng() % 60);
		for (int k = 0; k < n; k++) {
			const CVector c = Vec(u(rng), u(rng), u(rng));
			// Corners lie within 0.4 of the first one per coordinate, so faces are small against
			// the cloud and a cut can separate them.
			t.push_back({c, c + Vec(u(rng), u(rng), u(rng)) * 0.2f, c + Vec(u(rng), u(rng), u(rng)) * 0.2f});
		}
		Mesh m;
		Triangles(m.m, t);
		// a single box holds its whole set
		CPOB* root = gen.POBFrom2(m.m, 0, 0);
		for (int i = 0; i < m->nVertices; i++) ASSERT_TRUE(Holds(root, m->Vertices[i].Stok, 1e-5f)) << i;
		FreeTree(root);
		// every face reaches a leaf of POBFrom2 (a crossing face both), so some leaf holds each of its corners
		CPOB* tree = gen.POBFrom2(m.m, 0, 3);
		std::vector<CPOB*> leaves;
		Leaves(tree, leaves);
		EXPECT_EQ(static_cast<int>(leaves.size()), tree->leafCount);
		// The three corners must lie in the same leaf. A box is convex, so it then holds the whole
		// triangle.
		for (int f = 0; f < m->nFaces; f++) {
			bool held = false;
			for (const CPOB* l : leaves) {
				const CFace& fc = m->Faces[f];
				if (Holds(l, m->Vertices[fc.i0].Stok, 1e-5f) && Holds(l, m->Vertices[fc.i1].Stok, 1e-5f) &&
				    Holds(l, m->Vertices[fc.i2].Stok, 1e-5f))
					held = true;
			}
			ASSERT_TRUE(held) << "face " << f;
		}
		FreeTree(tree);
	}
}

TEST(POBTree, POBFromRefinesACopyAndReleasesIt) {
	Mesh m;
	m->Cube2(2, 2, 2);
	const int faces = m->nFaces;
	CPOBGenerator gen;
	CPOB* t = gen.POBFrom(m.m, 3);
	EXPECT_EQ(m->nFaces, faces);
	// The 12 faces of a plain cube would stay one leaf, so a tree here shows that the refinement
	// took place.
	EXPECT_EQ(t->nodeKind, POB_TREE);
	std::vector<CPOB*> leaves;
	Leaves(t, leaves);
	EXPECT_EQ(static_cast<int>(leaves.size()), t->leafCount);
	EXPECT_GT(t->leafCount, 1);
	for (int i = 0; i < m->nVertices; i++) EXPECT_TRUE(Holds(t, m->Vertices[i].Stok, 1e-4f));
	FreeTree(t); // LeakSanitizer reports any intermediate mesh left
}

TEST(POBTree, POBFrom2FNumbersItsLeavesAndPOBFrom1IsComplete) {
	Mesh m;
	m->Cube2(2, 3, 4);
	CObject3D* fine = m->TesselateLength42(0.5f);
	for (int i = 0; i < fine->nFaces; i++) fine->Faces[i].tag = 0;
	CPOBGenerator gen;
	CPOB* f = gen.POBFrom2F(fine, 0, 2);
	std::vector<CPOB*> leaves;
	Leaves(f, leaves);
	// Two levels give 2 x 2 = 4 leaves; the three levels asked of POBFrom1 below give 8.
	ASSERT_EQ(leaves.size(), 4u);
	// In this builder a leaf's leafCount is its number from 0, child1 side first, while the root's
	// is the total.
	for (int k = 0; k < 4; k++) EXPECT_EQ(leaves[static_cast<size_t>(k)]->leafCount, k);
	EXPECT_EQ(f->leafCount, 4);
	FreeTree(f);
	CPOB* w = gen.POBFrom1(fine, 0, 3);
	leaves.clear();
	Leaves(w, leaves);
	EXPECT_EQ(leaves.size(), 8u);
	// POBFrom1 keeps its boxes on the world axes, where the other trees turn theirs to fit.
	for (const CPOB* l : leaves) EXPECT_EQ(l->axis[0], Vec(1, 0, 0));
	FreeTree(w);
	DeleteMesh(fine);
}

// [SECTION] Volume and inertia

TEST(POBMeasures, InitCubeAndVolumes) {
	auto w = std::make_unique<CPhysic>();
	CPOB a;
	// Set beforehand to show that InitCube leaves this field alone.
	a.leafCount = 9;
	a.InitCube(2, 4, 6);
	EXPECT_EQ(a.halfExtent[0], 1.0f);
	EXPECT_EQ(a.halfExtent[1], 2.0f);
	EXPECT_EQ(a.halfExtent[2], 3.0f);
	EXPECT_EQ(a.lowExtent[2], -3.0f);
	EXPECT_EQ(a.axis[1], Vec(0, 1, 0));
	EXPECT_EQ(a.nodeKind, POB_CLOSING);
	EXPECT_EQ(a.leafCount, 9) << "kept";
	EXPECT_EQ(w->CalculateVolumePOB(&a), 48.0f);
	// a bounding box (kind 4) over a chain: the chain member and the closing box count, the bound does not
	CPOB* bound = new CPOB();
	bound->InitCube(10, 10, 10);
	// The kind must be set after InitCube, which makes the node a closing box.
	bound->nodeKind = POB_MULTI;
	bound->child1 = new CPOB();
	bound->child1->InitCube(1, 1, 1);
	bound->child1->nodeKind = POB_CHAIN;
	bound->child1->child1 = new CPOB();
	bound->child1->child1->InitCube(1, 2, 3);
	EXPECT_EQ(w->CalculateVolumePOB(bound), 1.0f + 6.0f);
	CPOB* tree = new CPOB();
	tree->nodeKind = POB_TREE;
	tree->InitCube(5, 5, 5);
	tree->nodeKind = POB_TREE;
	// From here the tree owns the bound and the chain below it, so the single FreeTree at the end
	// releases them all.
	tree->child1 = bound;
	tree->child2 = new CPOB();
	tree->child2->InitCube(2, 2, 2);
	// The bound's branch gives 7 and the cube 2 x 2 x 2 gives 8; the tree node's own 125 is not
	// counted.
	EXPECT_EQ(w->CalculateVolumePOB(tree), 7.0f + 8.0f);
	// a malformed chain (no closing box) counts what it has
	tree->child2->nodeKind = POB_CHAIN;
	EXPECT_EQ(w->CalculateVolumePOB(tree), 15.0f);
	FreeTree(tree);
}

TEST(POBMeasures, SampledInertiaIsAddedToTheDiagonal) {
	auto w = std::make_unique<CPhysic>();
	// the sampling as written: 64^3 points from the low corner, one cell short of the high one
	auto reference = [](const CPOB& b, float rho, int axis) {
		const float h1 = b.halfExtent[0], h2 = b.halfExtent[1], h3 = b.halfExtent[2];
		// Mass of one sample: the volume 8 h1 h2 h3 shared among 64^3 = 262144 points, hence the
		// divisor 32768.
		const double dm = rho * h1 * h2 * h3 / 32768.0;
		double sum = 0;
		for (int i = 0; i < 64; i++)
			for (int j = 0; j < 64; j++)
				for (int k = 0; k < 64; k++) {
					// With a half extent of 1 the samples run from -1 to 0.96875, so their mean
					// lies 1/64 below the centre. This is why the results differ slightly from the
					// exact integral.
					const double p[3] = {b.centre.x + (h1 * i / 32.0 - h1), b.centre.y + (h2 * j / 32.0 - h2),
					                     b.centre.z + (h3 * k / 32.0 - h3)};
					// The squared distance from the axis uses the other two coordinates: for axis
					// 1 they are z and x.
					sum += p[(axis + 1) % 3] * p[(axis + 1) % 3] + p[(axis + 2) % 3] * p[(axis + 2) % 3];
				}
		return sum * dm;
	};
	struct Case {
		CVector at;
		float sx, sy, sz, rho;
		int axis;
		double sampled;
	};
	// In the first case the exact moment is 48 x (4 + 9) / 3 = 208, and the sampling adds
	// 0.1015625. The last case repeats the second with triple density, so the result must scale
	// with rho.
	const Case cases[] = {{Vec(0, 0, 0), 2, 4, 6, 1, 0, 208.1015625},
	                      {Vec(5, 0, 0), 2, 2, 2, 1, 1, 204.0859375},
	                      {Vec(5, 0, 0), 2, 2, 2, 3, 1, 3 * 204.0859375}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.sampled);
		CPOB b;
		b.InitCube(c.sx, c.sy, c.sz);
		b.centre = c.at;
		const double ref = reference(b, c.rho, c.axis);
		// Ties the loop above to fixed numbers before it is used to judge the library.
		EXPECT_NEAR(ref, c.sampled, c.sampled * 1e-6);
		CMatrix M;
		// A marker off the diagonal: it must survive, and its mirror entry m[4] must stay 0, as
		// only the diagonal is added to.
		M.m[1] = 7;
		w->CalculateMatriceInertiePOB(&b, &M, c.rho);
		// Index 5 * axis gives 0, 5 or 10, the diagonal of a matrix four floats wide.
		EXPECT_NEAR(M.m[5 * c.axis], 1.0 + ref, ref * 1e-4) << "added to the identity's 1";
		EXPECT_EQ(M.m[1], 7.0f);
		EXPECT_EQ(M.m[4], 0.0f);
	}
}
