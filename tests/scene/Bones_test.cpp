// The scene's skeleton tools: binding vertices to bones, the neighbour vote, the bones' boxes, the cloth
// preparation, the segment table and the segment and triangle tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "SceneTestUtil.h"
#include "base/EdgeTable.h"
#include "mesh/Object3D.h"

namespace {

// Runs the skeleton tools on meshes and trees small enough to work out by hand. Vertices are bound
// to nodes, the bindings are smoothed by the neighbours' vote, and the bindings then size the
// bones' boxes; the cloth, segment table and intersection tests stand apart from that chain.
// Results are read back from the mesh, node and scene fields that the calls write. Each test makes
// its own scene, and meshes and trees sit in owning pointers whose deleters call Free while the
// object still exists, except for trees handed to the scene's own tables.
struct MeshDeleter {
	void operator()(CObject3D* o) const {
		o->Free();
		delete o;
	}
};
using MeshPtr = std::unique_ptr<CObject3D, MeshDeleter>;

struct TreeDeleter {
	void operator()(CTree* t) const {
		t->Free();
		delete t;
	}
};
using TreePtr = std::unique_ptr<CTree, TreeDeleter>;

// A strip of triangles over vertices 0..n-1: faces (i, i+1, i+2).
MeshPtr Strip(int n) {
	// Strip(4) puts its vertices at (0,0), (1,1), (2,0) and (3,1), with faces (0,1,2) and (1,2,3).
	// Fewer than three vertices make no face.
	MeshPtr m(new CObject3D);
	m->Init(n, n - 2);
	for (int i = 0; i < n; i++) m->Vertices[i].Stok.Init(static_cast<float>(i), static_cast<float>(i % 2), 0);
	for (int f = 0; f < n - 2; f++) m->Faces[f].Init(f, f + 1, f + 2);
	m->SetFaces();
	return m;
}

TEST(Skinning, AffectationWeightsBindsTheNearestThree) {
	ScenePtr s{NewScene()};
	TreePtr t(new CTree);
	t->Biped();
	MeshPtr m(new CObject3D);
	m->Init(3, 0);
	m->Vertices[0].Stok.Init(8, 1.7f, 0);    // node 3's pivot
	m->Vertices[1].Stok.Init(-6.1f, 30, -1); // node 11's
	m->Vertices[2].Stok.Init(0, -4.2f, 0);   // nearest 15, then 1, then 16... by distance
	s->AffectationWeights2(m.get(), t.get(), CMatrix());
	EXPECT_EQ(m->Vertices[0].Index[0], 3);
	// From (8, 1.7, 0) the two distances are about 5.41 and 6.77.
	EXPECT_EQ(m->Vertices[0].Index[1], 2); // (5, -2.8, 0) is nearer than (11.5, 7.5, 0)
	EXPECT_EQ(m->Vertices[1].Index[0], 11);
	EXPECT_EQ(m->Vertices[1].Index[1], 10);
	EXPECT_EQ(m->Vertices[2].Index[0], 15);
	EXPECT_EQ(m->Vertices[2].Index[1], 1);
	for (int v = 0; v < 3; v++) {
		const CVertex& x = m->Vertices[v];
		// The weights go by rank, not by distance: a vertex lying on a pivot still gets 0.6, not
		// 1.
		EXPECT_FLOAT_EQ(x.Weight[0], 0.6f);
		EXPECT_FLOAT_EQ(x.Weight[1], 0.3f);
		EXPECT_FLOAT_EQ(x.Weight[2], 0.1f);
		EXPECT_FLOAT_EQ(x.Weight[3], 0.0f);
		EXPECT_EQ(x.Index[3], 0);
		EXPECT_NEAR(x.Weight[0] + x.Weight[1] + x.Weight[2] + x.Weight[3], 1.0f, 1e-6);
	}
	// Fewer than three nodes: the missing indices repeat the nearest node.
	TreePtr two(new CTree);
	two->root = new CNode(nullptr, 0);
	CNode* one = new CNode(two->root, 1);
	one->SetPivot(10, 0, 0);
	two->root->Add(one);
	// Node 1 is 1 away and takes the first place, the root takes the second, and the third falls
	// back to node 1.
	m->Vertices[0].Stok.Init(9, 0, 0);
	s->AffectationWeights2(m.get(), two.get(), CMatrix());
	EXPECT_EQ(m->Vertices[0].Index[0], 1);
	EXPECT_EQ(m->Vertices[0].Index[1], 0);
	EXPECT_EQ(m->Vertices[0].Index[2], 1);
}

TEST(Skinning, FixBugsVotesByNeighbours) {
	ScenePtr s{NewScene()};
	// A fan: vertex 0 in the middle of vertices 1..4, faces (0, i, i+1).
	MeshPtr m(new CObject3D);
	m->Init(5, 4);
	// The modulo closes the fan: the last face is (0, 4, 1), so each rim vertex has the middle and
	// two rim vertices as neighbours.
	for (int f = 0; f < 4; f++) m->Faces[f].Init(0, 1 + f, 1 + (f + 1) % 4);
	m->SetFaces();
	m->Vertices[0].Index[0] = 2;
	for (int v = 1; v <= 4; v++) m->Vertices[v].Index[0] = 5;
	EXPECT_TRUE(s->Fix_bugs(m.get()));
	// All four neighbours hold bone 5, so the middle gives up bone 2. A rim vertex sees one 2
	// against two 5s and stays.
	EXPECT_EQ(m->Vertices[0].Index[0], 5);
	for (int v = 1; v <= 4; v++) EXPECT_EQ(m->Vertices[v].Index[0], 5);
	// Three different bones among the neighbours: nothing changes.
	for (int v = 1; v <= 4; v++) m->Vertices[v].Index[0] = static_cast<uint16_t>(v == 4 ? 9 : 6 + v);
	// The rim now holds 7, 8, 9 and 9: bone 9 leads, yet three different bones are enough to call
	// off the change.
	m->Vertices[0].Index[0] = 2;
	EXPECT_FALSE(s->Fix_bugs(m.get()));
	EXPECT_EQ(m->Vertices[0].Index[0], 2);
	// Bone indices of 32 and above take no part in the vote.
	for (int v = 1; v <= 4; v++) m->Vertices[v].Index[0] = 40;
	EXPECT_FALSE(s->Fix_bugs(m.get()));
	EXPECT_EQ(m->Vertices[0].Index[0], 2);
}

TEST(Skinning, ApproxCubesAndCloth) {
	ScenePtr s{NewScene()};
	TreePtr t(new CTree);
	t->Biped();
	t->MatrixPalette();
	MeshPtr m = Strip(4);
	for (int v = 0; v < 4; v++) m->Vertices[v].Index[0] = m->Vertices[v].Index[1] = 7; // no driver of node 3
	s->CalcApproxCubes(t.get(), CMatrix(), m.get(), 2.0f);
	CNode* n3 = t->Node(3); // one child: node 4
	// With a single child the box runs along the link to it, so axis and length come from the
	// pivots alone. The radius stays 0 because no vertex is bound to node 3.
	const CVector d = t->Node(4)->pivot - n3->pivot;
	EXPECT_NEAR(n3->cubeLength, d.Norme(), 1e-5);
	EXPECT_NEAR(n3->cubeAxis.x, d.x / d.Norme(), 1e-5);
	EXPECT_NEAR(n3->cubeAxis.y, d.y / d.Norme(), 1e-5);
	EXPECT_FLOAT_EQ(n3->cubeRadii[0], 0.0f);
	// Node 7 is a leaf: its box holds the driven vertices around its joint (-11.5, 7.5, 0).
	CNode* n7 = t->Node(7);
	// The strip spans x 0 to 3 and y 0 to 1, so the farthest vertex is 14.5 from the joint in x
	// and 7.5 in y.
	EXPECT_FLOAT_EQ(n7->cubeRadii[0], 11.5f + 3.0f);
	EXPECT_FLOAT_EQ(n7->cubeLength, 7.5f);
	EXPECT_FLOAT_EQ(n7->cubeRadii[2], n7->cubeRadii[0]);
	EXPECT_EQ(n7->cubeAxis, (CVector{0, 1, 0}));

	// Cloth: a vertical strip hanging from y = -2 (y grows downward).
	MeshPtr c(new CObject3D);
	c->Init(4, 2);
	c->Vertices[0].Stok.Init(0, -2, 0);
	c->Vertices[1].Stok.Init(1, -2, 0);
	c->Vertices[2].Stok.Init(0, 2, 0);
	c->Vertices[3].Stok.Init(1, 2, 0);
	c->Faces[0].Init(0, 1, 2);
	c->Faces[1].Init(1, 3, 2);
	// The two triangles have six sides and share 1-2, which leaves the five edges expected below.
	c->SetFaces();
	c->Rot.Init(0, 90, 0);
	s->MakeObjectDoingLikeClothe(c.get());
	EXPECT_EQ(c->StatusWord, 3);
	// The angle must be cleared once it is in the vertices, or drawing with it would turn the mesh
	// twice.
	EXPECT_EQ(c->Rot, (CVector{0, 0, 0}));
	// The two vertices at the top, y = -2, are tagged and the two below are not.
	EXPECT_EQ(c->Vertices[0].tag, 1);
	EXPECT_EQ(c->Vertices[1].tag, 1);
	EXPECT_EQ(c->Vertices[2].tag, 0);
	EXPECT_EQ(c->Vertices[3].tag, 0);
	// Aux holds the position from before the rotation, while Stok holds the rotated one.
	EXPECT_EQ(c->Vertices[1].Aux, (CVector{1, -2, 0}));
	// The rotation is baked in: 90 degrees about y moves x onto z.
	EXPECT_NEAR(std::fabs(c->Vertices[1].Stok.z), 1.0f, 1e-5);
	EXPECT_NEAR(c->Vertices[1].Stok.x, 0.0f, 1e-5);
	float below;
	// The field carries the bits of a float, so they are copied rather than converted. The value
	// is the drop from the top edge: 2 - (-2) = 4.
	std::memcpy(&below, &c->Vertices[3].tag2, 4);
	EXPECT_FLOAT_EQ(below, 4.0f);
	EXPECT_EQ(c->Vertices[2].Calc, (CVector{0, 0, 0}));
	ASSERT_NE(c->ClothEdges, nullptr);
	ASSERT_NE(c->Extra1, nullptr);
	ASSERT_NE(c->Extra2, nullptr);
	EXPECT_EQ(c->ClothEdges->nList, 5);
	for (int e = 0; e < c->ClothEdges->nList; e++) {
		const CEdge& ed = c->ClothEdges->List[e];
		float rest;
		// Each edge keeps its rest length, again as float bits. The rotation leaves lengths alone:
		// 1 across, 4 down and about 4.12 on the diagonal.
		std::memcpy(&rest, &ed.extra[0], 4);
		EXPECT_NEAR(rest, (c->Vertices[ed.a].Stok - c->Vertices[ed.b].Stok).Norme(), 1e-6) << e;
	}
}

TEST(BoneSegments, TableRecordsAndFlags) {
	ScenePtr s{NewScene()};
	TreePtr one(new CTree);
	one->root = new CNode(nullptr, 0);
	one->root->SetPivot(1, 2, 3);
	one->palette = new CMatrix[1];
	one->basePalette = new CMatrix[1];
	one->nPalette = 1;
	one->basePalette[0].Translation(10, 0, 0); // the base palette flag is set at construction
	EXPECT_EQ(s->BasePaletteFlag, 1);
	s->CalcSegmentsNode(one.get(), one->root, CMatrix());
	ASSERT_EQ(s->nSegments, 1);
	// The base palette moves the pivot by 10 in x, from 1 to 11. With the flag at 0 below, the
	// pivot is recorded where it stands.
	EXPECT_EQ(s->Segments[0].start, (CVector{11, 2, 3}));
	// A lone root is also a leaf: it gets one end record, with both ends on the joint and no
	// child.
	EXPECT_EQ(s->Segments[0].end, (CVector{11, 2, 3}));
	EXPECT_EQ(s->Segments[0].node, 0);
	EXPECT_EQ(s->Segments[0].child, -1);
	EXPECT_FLOAT_EQ(s->Segments[0].value, 1.0f);
	s->BasePaletteFlag = 0;
	s->CalcSegmentsNode(one.get(), one->root, CMatrix());
	EXPECT_EQ(s->Segments[0].start, (CVector{1, 2, 3}));

	TreePtr t(new CTree);
	t->Biped();
	s->CalcSegmentsNode(t.get(), t->root, CMatrix());
	// 16 bone records (one per link) and an end record per leaf (4, 7, 11, 14, 15).
	EXPECT_EQ(s->nSegments, 16 + 5);
	EXPECT_EQ(s->Segments[0].child, 1);
	EXPECT_EQ(s->Segments[1].child, 16);
	// The root has two children, 1 and 16, so two records leave from the same joint.
	EXPECT_EQ(s->Segments[0].start, s->Segments[1].start);
	EXPECT_FLOAT_EQ(s->Segments[0].value, 2.0f);
	s->LeafEnds = 1;
	s->CalcSegmentsNode(t.get(), t->root, CMatrix());
	// With LeafEnds set, each of the five leaves adds one more record.
	EXPECT_EQ(s->nSegments, 16 + 10);
	// A tree larger than the table stops at 256 records.
	TreePtr big(new CTree);
	big->root = new CNode(nullptr, 0);
	for (int i = 1; i <= 100; i++) {
		CNode* n = new CNode(big->root, i);
		big->root->Add(n);
		// The children get numbers 101 to 300, so no number repeats. The 300 links alone already
		// exceed the table.
		n->Add(new CNode(n, 100 + 2 * i - 1));
		n->Add(new CNode(n, 100 + 2 * i));
	}
	big->MatrixPalette();
	s->CalcSegmentsNode(big.get(), big->root, CMatrix());
	EXPECT_EQ(s->nSegments, MAX_SEGMENTS);
}

TEST(BoneSegments, SegmentAndTriangleTests) {
	ScenePtr s{NewScene()};
	// The foot is the point's projection onto the segment. One that falls on the start counts as a
	// hit.
	EXPECT_TRUE(s->IntSegment(CVector{0, 0, 0}, CVector{10, 0, 0}, CVector{0, 5, 0}));
	EXPECT_EQ(s->SegmentFoot, (CVector{0, 0, 0}));
	// The end is left out: a foot at exactly x = 10 misses, so the accepted range is half open.
	EXPECT_FALSE(s->IntSegment(CVector{0, 0, 0}, CVector{10, 0, 0}, CVector{10, 3, 0}));
	EXPECT_TRUE(s->IntSegment(CVector{0, 0, 0}, CVector{10, 0, 0}, CVector{4, 3, 1}));
	EXPECT_NEAR(s->SegmentFoot.x, 4.0f, 1e-5);
	EXPECT_EQ(s->SegmentFoot.y, 0.0f);
	EXPECT_FALSE(s->IntSegment(CVector{0, 0, 0}, CVector{10, 0, 0}, CVector{-1, 0, 0}));
	// A segment of no length has no direction to project on and reports a miss.
	EXPECT_FALSE(s->IntSegment(CVector{1, 1, 1}, CVector{1, 1, 1}, CVector{0, 0, 0}));

	MeshPtr m(new CObject3D);
	m->Init(3, 1);
	m->Vertices[0].Calc.Init(0, 0, 0);
	m->Vertices[1].Calc.Init(0, 1, 0);
	m->Vertices[2].Calc.Init(1, 0, 0);
	m->Faces[0].Init(0, 1, 2);
	m->SetFaces();
	// (P2 - P0) x (P1 - P0) = (0, 0, 1)
	m->Faces[0].NormCalc.Init(0, 0, 1);
	CFace* f = &m->Faces[0];
	// The triangle covers x >= 0, y >= 0, x + y <= 1, so (0.2, 0.2) is inside and (0.8, 0.8) is
	// not. A segment hits from either side but must cross the plane: ending on z = 0 is a miss. A
	// scale of 0 or -1 misses as well.
	struct Case {
		CVector a, b;
		float s;
		bool hit;
	} cases[] = {
	    {{0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, 1, true},   {{0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, 1, true},
	    {{0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, 1, false},   {{0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}, 1, false},
	    {{0.8f, 0.8f, 1}, {0.8f, 0.8f, -1}, 1, false},  {{0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, 0, false},
	    {{0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, -1, false}, {{-0.1f, 0.5f, 1}, {-0.1f, 0.5f, -1}, 1, false},
	};
	for (const Case& c : cases) {
		// Reset to a point off the plane, so that a hit left by an earlier case cannot satisfy the
		// check.
		s->FaceHitPoint.Init(-9, -9, -9);
		EXPECT_EQ(s->IntersectFaceSc(c.a, c.b, f, c.s), c.hit) << c.a.x << " " << c.a.z << " s " << c.s;
		if (c.hit) {
			EXPECT_NEAR(s->FaceHitPoint.z, 0.0f, 1e-6);
		}
	}
	EXPECT_TRUE(s->IntersectFace(CVector{0.25f, 0.5f, 2}, CVector{0.25f, 0.5f, -2}, f));
	// Exact comparison holds here because 0.25 and 0.5 have exact float values.
	EXPECT_EQ(s->FaceHitPoint, (CVector{0.25f, 0.5f, 0}));
}

TEST(BoneSegments, CleanUpFreesSkeletons) {
	ScenePtr s{NewScene()};
	s->Trees[3] = new CTree;
	s->Trees[3]->Biped();
	s->NodeArrays[3][0] = new CNode(nullptr, 0);
	s->NodeArrays[3][255] = new CNode(nullptr, 1);
	// The count says 2 while one node sits in slot 255, so a clean-up that stopped at the count
	// would leave it behind.
	s->nNodes[3] = 2;
	s->CleanAllExceptObjects();
	EXPECT_EQ(s->Trees[3], nullptr);
	EXPECT_EQ(s->NodeArrays[3][255], nullptr);
	EXPECT_EQ(s->nNodes[3], 0);
	// The scene owns this tree, so the test frees it only through the scene's clean-up.
	s->Trees[5] = new CTree;
	s->Trees[5]->Quadriped();
	s->CleanRRD(); // keeps skeletons
	EXPECT_NE(s->Trees[5], nullptr);
	s->CleanAll_Obj_Vb();
	EXPECT_EQ(s->Trees[5], nullptr);
}

} // namespace
