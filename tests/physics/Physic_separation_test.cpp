// The pair separation by shape pairs, the velocity limits of every shape, and the physics log: its lines byte for
// byte, long texts cut, and its writer's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib> // std::exit: the empty log's writer ends its own process
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicLog.h"
#include "physics/SphereTree.h"
#include "TestVec.h"

namespace {

void Identity(CPhysicObject& b) {
	CMatrix M;
	M.Id();
	b.Matrices[PHYSIC_ROTATION] = M;
	M.Translation(b.Pos);
	b.Matrices[PHYSIC_WORLD] = M;
}

void MakeCube(CPhysicObject& c, CVector h, float radius) {
	c.IsACube();
	c.InitCube_x(h.x, Vec(1, 0, 0));
	c.InitCube_y(h.y, Vec(0, 1, 0));
	c.InitCube_z(h.z, Vec(0, 0, 1));
	c.InitRadius(radius);
}

struct Two {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	void Add() {
		w->NewObject(&a);
		w->NewObject(&b);
	}
};

} // namespace

// [SECTION] Pair separation

TEST(PhysicSeparation, SpheresMoveApartBelowNinetyNineHundredthsOfTheirReach) {
	struct Case {
		float gap;
		float move;
	};
	for (const Case c : {Case{1.5f, 0.5f / 256}, Case{1.98f, 0}, Case{2.5f, 0}}) {
		SCOPED_TRACE(c.gap);
		Two p;
		p.a.IsASphere();
		p.b.IsASphere();
		p.a.InitRadius(1);
		p.b.InitRadius(1);
		p.a.Pos = Vec(c.gap, 0, 0);
		p.Add();
		p.w->overlapDepth[0] = 42;
		p.w->ApproximateTimeCollision(0, 1);
		EXPECT_NEAR(p.a.Pos.x, c.gap + c.move, 1e-7f);
		EXPECT_NEAR(p.b.Pos.x, -c.move, 1e-7f);
		EXPECT_EQ(p.a.Pos.y, 0.0f);
		EXPECT_EQ(p.w->overlapDepth[0], 0.0f);
	}
	// at one position: no direction, no move, no NaN
	Two p;
	p.a.IsASphere();
	p.b.IsASphere();
	p.a.InitRadius(1);
	p.b.InitRadius(1);
	p.Add();
	p.w->ApproximateTimeCollision(0, 1);
	EXPECT_EQ(p.a.Pos, Vec(0, 0, 0));
	EXPECT_EQ(p.b.Pos, Vec(0, 0, 0));
}

TEST(PhysicSeparation, CubesApartAlongOneAxisStay) {
	Two p;
	MakeCube(p.a, Vec(1, 1, 1), 1.8f);
	MakeCube(p.b, Vec(1, 1, 1), 1.8f);
	p.a.Pos = Vec(2.1f, 0.5f, 0.5f); // apart along x, overlapping along y and z
	p.Add();
	p.w->ApproximateTimeCollision(0, 1);
	EXPECT_EQ(p.a.Pos, Vec(2.1f, 0.5f, 0.5f));
	EXPECT_EQ(p.b.Pos, Vec(0, 0, 0));
	// overlapping by 0.2 along x: the smallest margin, over 64
	p.a.Pos = Vec(1.8f, 0, 0);
	p.w->ApproximateTimeCollision(0, 1);
	EXPECT_NEAR(p.a.Pos.x, 1.8f + 0.2f / 64, 1e-6f);
	EXPECT_NEAR(p.b.Pos.x, -0.2f / 64, 1e-6f);
	// a cube and a sphere, both orders: the cube's three axes, over 128
	Two q;
	MakeCube(q.a, Vec(1, 1, 1), 1.8f);
	q.b.IsASphere();
	q.b.InitRadius(0.5f);
	q.b.Pos = Vec(0, 1.4f, 0);
	q.Add();
	q.w->ApproximateTimeCollision(0, 1);
	EXPECT_NEAR(q.b.Pos.y, 1.4f + 0.1f / 128, 1e-6f);
	EXPECT_NEAR(q.a.Pos.y, -0.1f / 128, 1e-6f);
	q.w->ApproximateTimeCollision(1, 0);
	EXPECT_NEAR(q.b.Pos.y - q.a.Pos.y, 1.4f + 0.2f / 128 + 2 * (0.1f - 0.2f / 128) / 128, 1e-6f);
}

TEST(PhysicSeparation, ACubeAgainstABoxTreeMovesByTheRecordedOverlap) {
	for (bool cubeFirst : {true, false}) {
		SCOPED_TRACE(cubeFirst);
		Two p;
		CPhysicObject& cube = cubeFirst ? p.a : p.b;
		CPhysicObject& tree = cubeFirst ? p.b : p.a;
		MakeCube(cube, Vec(1, 1, 1), 3);
		tree.IsAPob();
		tree.InitRadius(6);
		tree.Pob = new CPOB();
		tree.Pob->InitCube(2, 2, 2);
		cube.Pos = Vec(1.9f, 0, 0); // overlap 0.1 along x
		Identity(cube);
		Identity(tree);
		p.Add();
		p.w->ApproximateTimeCollision(0, 1);
		const float a = (0.1f - 0.00999f) / 64; // 0.00140641
		EXPECT_NEAR(cube.Pos.x, 1.9f + a, 2e-6f);
		EXPECT_NEAR(tree.Pos.x, -a, 2e-6f);
		EXPECT_NEAR(p.w->overlapDepth[0], 0.1f - 0.00999f, 2e-6f);
	}
}

TEST(PhysicSeparation, ABoxTreeAndASphereMoveAlongTheLineAndTheRecordedDirection) {
	Two p;
	p.a.IsAPob();
	p.a.InitRadius(2);
	p.a.Pob = new CPOB();
	p.a.Pob->InitCube(2, 2, 2);
	Identity(p.a);
	p.b.IsASphere();
	p.b.InitRadius(0.5f);
	p.b.Pos = Vec(0, 0, 1.3f); // 0.2 into the +z face
	p.Add();
	p.w->ApproximateTimeCollision(0, 1);
	const float a = (0.2f - 0.00333f * 0.5f) / 256;
	// the box's body moves along the recorded direction (+z) turned to agree with the line of centres (-z), away
	// from the sphere; the sphere back along that line
	EXPECT_NEAR(p.a.Pos.z, -a, 1e-6f);
	EXPECT_NEAR(p.b.Pos.z, 1.3f + a, 1e-6f);
	EXPECT_NEAR(p.a.Pos.x, 0, 1e-7f);
}

TEST(PhysicSeparation, TheOpenPairsStayWhereTheyAre) {
	CPhysicObject pob1, pob2, cyl, mesh1, mesh2;
	for (CPhysicObject* t : {&pob1, &pob2, &mesh1, &mesh2}) {
		if (t == &mesh1 || t == &mesh2)
			t->IsAMesh();
		else
			t->IsAPob();
		t->InitRadius(1);
		t->Pob = new CPOB();
		t->Pob->InitCube(2, 2, 2);
	}
	cyl.IsACylinder();
	cyl.InitCylinder(0.5f, 2, Vec(0, 0, 1));
	pob2.Pos = Vec(1.5f, 0.2f, 0.1f);
	mesh2.Pos = Vec(0.3f, 1.5f, 0.1f);
	cyl.Pos = Vec(0.2f, 0.1f, 1.5f);
	auto w = std::make_unique<CPhysic>();
	for (CPhysicObject* b : {&pob1, &pob2, &cyl, &mesh1, &mesh2}) {
		Identity(*b);
		w->NewObject(b);
	}
	const int pairs[][2] = {{0, 1}, {1, 0}, {0, 3}, {3, 0}, {2, 0}, {0, 2}, {3, 4}};
	ASSERT_EQ(w->IsPob1CollidingPob2(0, 1, pob1.Pob, pob2.Pob, 0, 0, 0), 1) << "the trees overlap";
	for (const auto& pr : pairs) {
		SCOPED_TRACE(testing::Message() << pr[0] << " " << pr[1]);
		const CVector p1 = w->Objs[pr[0]]->Pos, p2 = w->Objs[pr[1]]->Pos;
		w->ApproximateTimeCollision(pr[0], pr[1]);
		EXPECT_EQ(w->Objs[pr[0]]->Pos, p1);
		EXPECT_EQ(w->Objs[pr[1]]->Pos, p2);
	}
}

// [SECTION] Velocity limits

TEST(PhysicVelocity, TheTravelOfOneStepAgainstEachShapesSize) {
	auto w = std::make_unique<CPhysic>();
	CVector unused;
	CVector v = Vec(10, 0, 0);
	CPOB box;
	box.InitCube(1, 4, 4); // half extents 0.5, 2, 2
	EXPECT_TRUE(w->IsPOBClosingVelocityTooHigh(0, &box, 0.1f, v, unused));
	EXPECT_FALSE(w->IsPOBClosingVelocityTooHigh(0, &box, 0.04f, v, unused));
	EXPECT_FALSE(w->IsPOBClosingVelocityTooHigh(0, &box, 0.05f, v, unused)) << "strict";

	CVector still = Vec(0, 0, 0);
	CPOB flat;
	flat.InitCube(0, 0, 0);
	EXPECT_FALSE(w->IsPOBClosingVelocityTooHigh(0, &flat, 1.0f, still, unused));
	EXPECT_FALSE(w->IsBallVelocityTooHigh(unused, 0, 1.0f, still, unused));
	EXPECT_TRUE(w->IsBallVelocityTooHigh(unused, 0.5f, 0.1f, v, unused));
	EXPECT_FALSE(w->IsBallVelocityTooHigh(unused, 1.0f, 0.1f, v, unused));

	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.3f);
	w->NewObject(&s);
	EXPECT_TRUE(w->IsObjVelocityTooHigh(0, 0.05f, v, unused));
	EXPECT_FALSE(w->IsObjVelocityTooHigh(0, 0.02f, v, unused));
	EXPECT_FALSE(w->IsObjVelocityTooHigh(0, 1.0f, still, unused));
}

TEST(PhysicVelocity, ATreeIsTooFastWheneverOneOfItsBoxesIs) {
	auto w = std::make_unique<CPhysic>();
	CVector unused, v = Vec(0, 0, 10);
	// a tree over a thick leaf and a chain (bounding head, thick member, thin last box)
	CPOB thick1, head, member, thin, root;
	thick1.InitCube(4, 4, 4);
	member.InitCube(4, 4, 4);
	member.nodeKind = POB_CHAIN;
	thin.InitCube(4, 4, 0.2f);
	member.child1 = &thin;
	head.InitCube(0.01f, 0.01f, 0.01f); // the bounding box itself is never compared
	head.nodeKind = POB_MULTI;
	head.child1 = &member;
	root.InitCube(0.01f, 0.01f, 0.01f);
	root.nodeKind = POB_TREE;
	root.child1 = &thick1;
	root.child2 = &head;
	EXPECT_TRUE(w->IsPOBVelocityTooHigh(0, &root, 0.02f, v, unused)) << "0.2 against the thin leaf's 0.1";
	EXPECT_FALSE(w->IsPOBVelocityTooHigh(0, &root, 0.005f, v, unused));
	thin.InitCube(4, 4, 4);
	EXPECT_FALSE(w->IsPOBVelocityTooHigh(0, &root, 0.02f, v, unused)) << "the bounds are not compared";
	CVector still = Vec(0, 0, 0);
	thin.InitCube(0, 0, 0);
	EXPECT_FALSE(w->IsPOBVelocityTooHigh(0, &root, 1.0f, still, unused));
	for (CPOB* n : {&thick1, &head, &member, &thin, &root}) n->child1 = n->child2 = nullptr;
}

TEST(PhysicVelocity, ASphereTreeNodeAboveLevelOneAsksItsChildren) {
	auto w = std::make_unique<CPhysic>();
	CPhysicObject b;
	b.IsASphereTree();
	CSphereTree& t = *b.Spheres;
	t.nodes = static_cast<CSphereTreeNode*>(std::malloc(4 * sizeof(CSphereTreeNode)));
	t.count = 4;
	for (int i = 0; i < 4; i++) new (&t.nodes[i]) CSphereTreeNode();
	t.nodes[0].radius = 1.0f; // leaves
	t.nodes[0].level = 1;
	t.nodes[1].radius = 0.1f;
	t.nodes[1].level = 1;
	t.nodes[2].radius = 5.0f; // an enclosing sphere of level 2 over them
	t.nodes[2].level = 2;
	t.nodes[2].child[0] = 0;
	t.nodes[2].child[1] = 1;
	t.nodes[3].radius = 0.01f; // a root of level 1 is compared itself
	t.nodes[3].level = 1;
	w->NewObject(&b);
	CVector unused, v = Vec(1, 0, 0);
	EXPECT_TRUE(w->IsSphereTreeVelocityTooHigh(0, 2, 0.5f, v, unused)) << "0.5 beyond the 0.1 leaf";
	EXPECT_FALSE(w->IsSphereTreeVelocityTooHigh(0, 2, 0.05f, v, unused));
	t.nodes[1].radius = 2.0f;
	EXPECT_FALSE(w->IsSphereTreeVelocityTooHigh(0, 2, 0.5f, v, unused)) << "the enclosing radius is not compared";
	EXPECT_TRUE(w->IsSphereTreeVelocityTooHigh(0, 3, 0.5f, v, unused));
	EXPECT_FALSE(w->IsSphereTreeVelocityTooHigh(0, 9, 0.5f, v, unused)) << "no such node";
}

// [SECTION] Physics log. Nothing else writes the log, which is the program's and never emptied: the tests after
// the first see the lines of the ones before, whatever their order.

namespace {

std::string Read(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

std::string TempPath(const char* name) {
	return std::string(testing::TempDir()) + name;
}

std::vector<std::string> Lines() {
	std::vector<std::string> out;
	for (CElement<PhysicLogLine>* e = Log_Physic.First; e; e = e->next) out.emplace_back(e->value.text);
	return out;
}

} // namespace

// An empty log is that of a program that has logged nothing yet, and the suite's other tests log whatever their
// order: the writer runs in a process started afresh for it (the "threadsafe" style runs this test alone in a new
// process, where a fork would keep this one's lines), and this process reads what it wrote.
TEST(PhysicLog, AnEmptyLogWritesAnEmptyFile) {
	const std::string path = TempPath("physics_empty.log");
	{
		std::ofstream f(path);
		f << "old content";
	}
	const std::string style = GTEST_FLAG_GET(death_test_style);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			if (Log_Physic.nb != 0) {
				std::fprintf(stderr, "a new process's log holds %d lines\n", Log_Physic.nb);
				std::exit(2);
			}
			std::exit(PH_WriteLog(path.c_str()));
		},
		testing::ExitedWithCode(0), "");
	GTEST_FLAG_SET(death_test_style, style);
	EXPECT_EQ(Read(path), "");
	std::remove(path.c_str());
}

TEST(PhysicLog, LinesByteForByte) {
	const int before = Log_Physic.nb;
	PH_SetContext("ctx");
	PH_Log("f", 0.5f);
	PH_Log("n", 7);
	PH_Log("v", Vec(1, 2, 3));
	CQuaternion q;
	q.Init(1, 0, 0, 0);
	PH_Log("q", q);
	PH_SetContext("");
	PH_Log("text");
	const std::vector<std::string> lines = Lines();
	ASSERT_EQ(static_cast<int>(lines.size()), before + 5);
	const char* expected[5] = {"[ctx]: f (0.500)", "[ctx]: n (7)", "[ctx]: v (1.000,2.000,3.000)",
	                           "[ctx]: q (1.000,0.000,0.000,0.000)", "[]: text"};
	for (int k = 0; k < 5; k++) EXPECT_EQ(lines[static_cast<size_t>(before + k)], expected[k]);

	// written twice: every line both times, each ended by a newline
	const std::string path = TempPath("physics_lines.log");
	std::string all;
	for (const std::string& l : lines) all += l + "\n";
	for (int round = 0; round < 2; round++) {
		ASSERT_EQ(PH_WriteLog(path.c_str()), 0);
		EXPECT_EQ(Read(path), all);
	}
	EXPECT_EQ(Log_Physic.nb, before + 5) << "writing keeps the log";
	std::remove(path.c_str());
}

TEST(PhysicLog, LongTextsAreCut) {
	const std::string text(5000, 't'), context(2000, 'c');
	PH_SetContext(context.c_str());
	PH_Log(text.c_str());
	const std::string line = Log_Physic.Last->value.text;
	EXPECT_EQ(line.size(), 1023u);
	EXPECT_EQ(line.substr(0, 1024 - 1), "[" + context.substr(0, 1022));
	PH_SetContext("ctx");
	PH_Log(text.c_str(), 3);
	const std::string cut = Log_Physic.Last->value.text;
	EXPECT_EQ(cut.size(), 1023u);
	EXPECT_EQ(cut.substr(0, 7), "[ctx]: ");
	EXPECT_EQ(cut.back(), 't');
	PH_SetContext("");
}

TEST(PhysicLog, WritingReportsAFileThatCannotBeMadeOrFilled) {
	PH_Log("one line at least");
	EXPECT_NE(PH_WriteLog("/nonexistent-folder/physics.log"), 0);
	EXPECT_NE(PH_WriteLog("/dev/full"), 0);
}
