// Sphere trees: the "BALLSv1" layout against an independent Python writer and parser, hostile files, the grouping
// passes, the builder on a cube, and the sphere-tree pair tests through the dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/SphereTree.h"
#include "TestVec.h"

namespace {

const std::string SCRIPT = std::string(ENGINE_FIXTURES) + "/balls_v1.py";

// Reads the command's standard output to its end before closing the pipe, because pclose waits for
// the child and closing early could cut off a child that is still writing. A nonzero exit status
// is recorded as a non-fatal failure with the command as its message, so the caller still gets
// whatever text was printed.
std::string Shell(const std::string& command) {
	std::string out;
	FILE* p = popen(command.c_str(), "r");
	if (!p) return out;
	char buf[512];
	while (std::fgets(buf, sizeof(buf), p)) out += buf;
	EXPECT_EQ(pclose(p), 0) << command;
	return out;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// vector, which the callers catch by asserting the expected size before they index into the
// result.
std::vector<unsigned char> Bytes(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Temp(const char* name) {
	return std::string(testing::TempDir()) + name;
}

// A tree of n nodes from a table, on malloc'd storage as the body record expects.
void Fill(CSphereTree& t, const std::vector<CSphereTreeNode>& nodes) {
	// The old nodes go first, while the tree still describes them: a tree may be filled again
	// after earlier use.
	t.Free();
	t.count = static_cast<int>(nodes.size());
	t.capacity = t.count;
	// One spare element keeps the request above zero bytes for an empty table. Capacity is still
	// set to the bare count, so a pass that appends nodes, as Recurs does when it takes four nodes
	// to seven, starts from a full array.
	t.nodes = static_cast<CSphereTreeNode*>(std::malloc(sizeof(CSphereTreeNode) * (nodes.size() + 1)));
	for (size_t i = 0; i < nodes.size(); i++) t.nodes[i] = nodes[i];
}

// With the defaults this makes a leaf, since -1 in a child slot means no child. Children are given
// as indices into the same node array, so a parent has to be listed after the nodes it names.
CSphereTreeNode Node(CVector c, float r, int8_t level, int16_t c0 = -1, int16_t c1 = -1, int16_t c2 = -1) {
	CSphereTreeNode n;
	n.centre = c;
	n.radius = r;
	n.level = level;
	n.child[0] = c0;
	n.child[1] = c1;
	n.child[2] = c2;
	return n;
}

// Every node encloses its children, children lie below their parent, the root is last.
void ExpectWellFormed(const CSphereTree& t) {
	// Requiring each child index to be below its parent's rules out cycles and means the last node
	// can be nobody's child. The ASSERT lines also guard the array access below them; a failing
	// one leaves only this function, and the calling test goes on.
	for (int i = 0; i < t.count; i++) {
		const CSphereTreeNode& s = t.nodes[i];
		for (int k = 0; k < 3; k++) {
			const int c = s.child[k];
			if (c == -1) continue;
			ASSERT_GE(c, 0);
			ASSERT_LT(c, i);
			const CSphereTreeNode& ch = t.nodes[c];
			// A child fits when the distance between centres plus its own radius stays within the
			// parent's radius. A child of radius 1 whose centre is 0.75 away just fits a parent of
			// 1.75, so a small relative slack is left for float rounding.
			EXPECT_LE((ch.centre - s.centre).Norme() + ch.radius, s.radius * (1 + 1e-5f)) << i << " " << c;
		}
	}
}

} // namespace

// [SECTION] File layout

TEST(SphereTreeFile, SavedBytesReadBackByAnIndependentParser) {
	// Pins the layout twice, by raw byte offsets and through the Python parser, so that a matching
	// mistake in Save and Load can't hide. The floats used are exact in binary, which lets the
	// parser's text be compared literally.
	CSphereTree t;
	Fill(t, {Node(Vec(1, 2, 3), 0.5f, 1), Node(Vec(-1, 0.25f, 8), 0.125f, 1),
	         Node(Vec(0, 1, 5), 4.0f, 2, 0, 1), Node(Vec(0, 0, 0), 9.0f, -1)});
	t.nodes[0].reserved[5] = 0xAB; // reserved bytes are written as zeros whatever the memory holds
	t.levels = 3;
	const std::string path = Temp("tree_saved.balls");
	ASSERT_EQ(t.Save(path.c_str()), 0);
	const std::vector<unsigned char> b = Bytes(path);
	// A 16-byte header, with the magic at 0, the node count at 8 and the levels at 12, is followed
	// by 56 bytes per node: 16 + 4 * 56 = 240.
	ASSERT_EQ(b.size(), 16u + 56u * 4);
	const unsigned char magic[8] = {0x42, 0x41, 0x4C, 0x4C, 0x53, 0x76, 0x31, 0x00};
	EXPECT_EQ(std::memcmp(b.data(), magic, 8), 0);
	EXPECT_EQ(b[8], 4);
	EXPECT_EQ(b[12], 3);
	// node 2 at 16 + 112: children 0 and 1 at 16 and 18, none at 20, level at 22
	EXPECT_EQ(b[128 + 16], 0);
	EXPECT_EQ(b[128 + 18], 1);
	// Child slots are two bytes wide, so -1 shows as a pair of 0xFF bytes, while the level after
	// them takes a single byte.
	EXPECT_EQ(b[128 + 20], 0xFF);
	EXPECT_EQ(b[128 + 21], 0xFF);
	EXPECT_EQ(b[128 + 22], 2);
	EXPECT_EQ(b[16 + 56 * 3 + 22], 0xFF) << "level -1";
	const std::string parsed = Shell("python3 " + SCRIPT + " parse " + path);
	EXPECT_EQ(parsed, "4 3\n"
	                  "1.0 2.0 3.0 0.5 -1 -1 -1 1 1\n"
	                  "-1.0 0.25 8.0 0.125 -1 -1 -1 1 1\n"
	                  "0.0 1.0 5.0 4.0 0 1 -1 2 1\n"
	                  "0.0 0.0 0.0 9.0 -1 -1 -1 -1 1\n");
	t.Free();
	std::remove(path.c_str());
}

// Load scales centres and radii but leaves indices and node levels alone. Both scales are powers
// of two, so the products are exact and can be compared without a tolerance.
TEST(SphereTreeFile, LoadGivesBackTheNodesScaledAndKeepsLevels) {
	CSphereTree t;
	Fill(t, {Node(Vec(1, 2, 3), 0.5f, 1), Node(Vec(-1, 0.25f, 8), 0.125f, 1), Node(Vec(0, 1, 5), 4.0f, 2, 0, 1)});
	t.levels = 2;
	const std::string path = Temp("tree_round.balls");
	ASSERT_EQ(t.Save(path.c_str()), 0);
	for (float scale : {1.0f, 2.0f}) {
		SCOPED_TRACE(scale);
		CSphereTree u;
		// A value the file doesn't hold (it stores 2), so that a Load which wrote this field would
		// show.
		u.levels = 77;
		ASSERT_TRUE(u.Load(path.c_str(), scale));
		EXPECT_EQ(u.levels, 77) << "the stored levels are not restored";
		ASSERT_EQ(u.count, 3);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(u.nodes[i].centre, t.nodes[i].centre * scale);
			EXPECT_EQ(u.nodes[i].radius, t.nodes[i].radius * scale);
			EXPECT_EQ(u.nodes[i].level, t.nodes[i].level);
			for (int k = 0; k < 3; k++) EXPECT_EQ(u.nodes[i].child[k], t.nodes[i].child[k]);
		}
		u.Free();
	}
	t.Free();
	// a file of the Python writer loads
	const std::string py = Temp("tree_python.balls");
	Shell("python3 " + SCRIPT + " write " + py);
	CSphereTree v;
	ASSERT_TRUE(v.Load(py.c_str(), 1.0f));
	ASSERT_EQ(v.count, 3);
	EXPECT_EQ(v.nodes[1].centre, Vec(1.0f, 0.5f, 0.25f));
	EXPECT_EQ(v.nodes[1].radius, 0.75f);
	EXPECT_EQ(v.nodes[2].child[0], 0);
	EXPECT_EQ(v.nodes[2].child[1], 1);
	EXPECT_EQ(v.nodes[2].child[2], -1);
	EXPECT_EQ(v.nodes[2].level, 2);
	v.Free();
	// an empty tree round-trips and a missing file is refused
	CSphereTree e;
	// Overwrites the file of three nodes left from above, so the zero count read back comes from
	// this save. Loading no nodes has to leave a null pointer, not an empty allocation.
	ASSERT_EQ(e.Save(path.c_str()), 0);
	EXPECT_TRUE(e.Load(path.c_str(), 1.0f));
	EXPECT_EQ(e.count, 0);
	EXPECT_EQ(e.nodes, nullptr);
	EXPECT_FALSE(e.Load("/nonexistent/tree.balls", 1.0f));
	EXPECT_NE(e.Save("/nonexistent/tree.balls"), 0);
	// On Linux this device opens normally and then fails writes for lack of space, so the error
	// has to come from checking the write or the close, not just the open.
	EXPECT_NE(e.Save("/dev/full"), 0);
	std::remove(path.c_str());
	std::remove(py.c_str());
}

// Each case changes the valid three-node file in one respect, and a refused Load must leave count,
// storage, contents and levels of the tree as they were.
TEST(SphereTreeFile, HostileFilesAreRefusedAndTheTreeStays) {
	const std::string py = Temp("tree_hostile.balls");
	Shell("python3 " + SCRIPT + " write " + py);
	const std::vector<unsigned char> good = Bytes(py);
	std::remove(py.c_str());
	ASSERT_EQ(good.size(), 16u + 3 * 56);
	// Works on a copy of the valid file, so cases don't build on each other. The offset plus the
	// replacement bytes must stay inside the file, since nothing here extends the vector.
	auto with = [&](size_t at, std::vector<unsigned char> bytes) {
		std::vector<unsigned char> b = good;
		for (size_t k = 0; k < bytes.size(); k++) b[at + k] = bytes[k];
		return b;
	};
	auto count = [&](int32_t n) {
		std::vector<unsigned char> b = good;
		std::memcpy(&b[8], &n, 4);
		return b;
	};
	struct Case {
		const char* what;
		std::vector<unsigned char> bytes;
	};
	std::vector<unsigned char> truncated(good.begin(), good.end() - 10);
	std::vector<unsigned char> longer = good;
	longer.push_back(0);
	// Node k starts at 16 + 56 * k, with its children at +16, +18 and +20 and its level at +22. So
	// 16 + 112 + 16 is the first child of node 2, and writing 2 there makes the node its own
	// child. The cycle case gives node 0 the child 2, while node 2 already has child 0.
	const std::vector<Case> cases = {
	    {"wrong magic", with(0, {'B', 'A', 'L', 'L', 'S', 'v', '2', 0})},
	    {"magic without its zero", with(7, {'!'})},
	    {"count -1", count(-1)},
	    {"count 15,001", count(15001)},
	    {"count 10^9", count(1000000000)},
	    {"count 2, three nodes", count(2)},
	    {"truncated node block", truncated},
	    {"a byte past the nodes", longer},
	    {"child at its own index", with(16 + 112 + 16, {2, 0})},
	    {"child above its own index", with(16 + 16, {2, 0})},
	    {"child cycle", with(16 + 18, {2, 0})},
	    {"child -2", with(16 + 112 + 20, {0xFE, 0xFF})},
	    {"level -5", with(16 + 56 + 22, {0xFB})},
	    {"header only, half", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
	    {"nothing", {}},
	};
	CSphereTree t;
	Fill(t, {Node(Vec(7, 7, 7), 3, -1)});
	t.levels = 5;
	// Comparing the pointer as well as the contents shows that a refused file didn't replace the
	// storage with an equal copy.
	CSphereTreeNode* held = t.nodes;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(t.Load(c.bytes.data(), c.bytes.size(), 1.0f));
		ASSERT_EQ(t.count, 1);
		EXPECT_EQ(t.nodes, held);
		EXPECT_EQ(t.nodes[0].centre, Vec(7, 7, 7));
		EXPECT_EQ(t.levels, 5);
	}
	// The unaltered bytes load into the same tree, which shows that the refusals above come from
	// the changes and not from the base file.
	EXPECT_TRUE(t.Load(good.data(), good.size(), 1.0f));
	EXPECT_EQ(t.count, 3);
	t.Free();
}

// [SECTION] Grouping

TEST(SphereTreeGrouping, TheCasesOfOnePass) {
	{
		SCOPED_TRACE("two distant pairs: two enclosing spheres, then a root over them");
		CSphereTree t;
		// The pairs are interleaved, 0 with 2 and 1 with 3, so grouping by neighbouring index
		// would fail here.
		Fill(t, {Node(Vec(0, 0, 0), 1, 0), Node(Vec(20, 0, 0), 1, 0), Node(Vec(1.5f, 0, 0), 1, 0),
		         Node(Vec(21.5f, 0, 0), 1, 0)});
		// The second argument is the level given to the leaves. They get 1, the two enclosing
		// spheres come one above, and the root gets 3, which is also the value returned.
		EXPECT_EQ(t.Recurs(0, 1), 3);
		ASSERT_EQ(t.count, 7);
		EXPECT_EQ(t.nodes[4].child[0], 0);
		EXPECT_EQ(t.nodes[4].child[1], 2);
		EXPECT_EQ(t.nodes[5].child[0], 1);
		EXPECT_EQ(t.nodes[5].child[1], 3);
		EXPECT_EQ(t.nodes[6].child[0], 4);
		EXPECT_EQ(t.nodes[6].child[1], 5);
		EXPECT_EQ(t.nodes[6].level, 3);
		for (int i = 0; i < 4; i++) EXPECT_EQ(t.nodes[i].level, 1);
		// Two unit spheres 1.5 apart span 1 + 1.5 + 1 = 3.5 along their line, so the smallest
		// enclosing sphere has radius 1.75 and its centre midway, at x = 0.75.
		EXPECT_NEAR(t.nodes[4].radius, 1.75f, 1e-5f);
		EXPECT_NEAR(t.nodes[4].centre.x, 0.75f, 1e-5f);
		ExpectWellFormed(t);
		t.Free();
	}
	{
		SCOPED_TRACE("five spheres: the fifth joins the nearer enclosing sphere as its third child");
		CSphereTree t;
		// The fifth sphere at x = 25 is 5 from the nearest member of the second pair but 23.5 from
		// the first pair, so node 6 takes it as its third child and node 5 keeps an empty slot.
		Fill(t, {Node(Vec(0, 0, 0), 1, 0), Node(Vec(1.5f, 0, 0), 1, 0), Node(Vec(30, 0, 0), 1, 0),
		         Node(Vec(31.5f, 0, 0), 1, 0), Node(Vec(25, 0, 0), 0.5f, 0)});
		t.Recurs(0, 1);
		ASSERT_GE(t.count, 7);
		EXPECT_EQ(t.nodes[5].child[2], -1);
		EXPECT_EQ(t.nodes[6].child[0], 2);
		EXPECT_EQ(t.nodes[6].child[1], 3);
		EXPECT_EQ(t.nodes[6].child[2], 4);
		ExpectWellFormed(t);
		t.Free();
	}
	{
		SCOPED_TRACE("three spheres: a root at the radius-weighted centre");
		CSphereTree t;
		Fill(t, {Node(Vec(0, 0, 0), 1, 0), Node(Vec(4, 0, 0), 3, 0), Node(Vec(0, 8, 0), 4, 0)});
		EXPECT_EQ(t.Recurs(0, 5), 6);
		ASSERT_EQ(t.count, 4);
		// The radii 1, 3 and 4 are the weights and sum to 8: x = 4 * 3 / 8 = 1.5 and y = 8 * 4 / 8
		// = 4.
		EXPECT_NEAR((t.nodes[3].centre - Vec(12.0f / 8, 32.0f / 8, 0)).Norme(), 0, 1e-5f);
		EXPECT_EQ(t.nodes[3].level, 6);
		EXPECT_EQ(t.nodes[3].child[2], 2);
		for (int i = 0; i < 3; i++) EXPECT_EQ(t.nodes[i].level, 5);
		ExpectWellFormed(t);
		t.Free();
	}
	{
		SCOPED_TRACE("one leaf: level -1, no root");
		CSphereTree t;
		Fill(t, {Node(Vec(0, 0, 0), 1, 0)});
		// The return value is still one above the level passed in, although no node carries that
		// level: the lone leaf is marked -1 instead.
		EXPECT_EQ(t.Recurs(0, 1), 2);
		EXPECT_EQ(t.count, 1);
		EXPECT_EQ(t.nodes[0].level, -1);
		t.Free();
	}
	{
		SCOPED_TRACE("spheres with no partner in reach get enclosing spheres of their own, and the passes end");
		CSphereTree t;
		std::vector<CSphereTreeNode> far;
		// The spacing is vast next to the unit radii, so no two spheres are near each other. The
		// checks fix no node count, only that the call returns, the tree is well formed and its
		// last node lies above the leaf level.
		for (int i = 0; i < 9; i++) far.push_back(Node(Vec(30000.0f * i, 0, 0), 1, 0));
		Fill(t, far);
		t.Recurs(0, 1);
		ExpectWellFormed(t);
		EXPECT_EQ(t.nodes[t.count - 1].level > 1, true);
		t.Free();
	}
}

TEST(SphereTreeBuilder, ACubeOfEdgeTwo) {
	CObject3D* cube = new CObject3D();
	cube->Cube(2, 2, 2);
	// The caller owns the returned tree: it is used after the mesh is gone, so it can't depend on
	// it, and it is released in two steps, Free for the nodes and delete for the record.
	CSphereTree* t = cube->CalculateSphereTree();
	DeleteMesh(cube);
	ASSERT_NE(t, nullptr);
	// R is the distance from the centre of the cube to a corner, about 1.732, which makes Rmin
	// about 0.0247 and the least distance between leaf centres checked below, 4 * Rmin, about
	// 0.099.
	const float R = std::sqrt(3.0f), Rmin = R / 70;
	ASSERT_GT(t->count, 1);
	EXPECT_LE(t->count, SPHERE_TREE_MAX_NODES);
	ExpectWellFormed(*t);
	std::vector<int> leaves;
	for (int i = 0; i < t->count; i++)
		if (t->nodes[i].child[0] == -1) leaves.push_back(i);
	ASSERT_FALSE(leaves.empty());
	// The indices were gathered in rising order without repeats, so the last one can equal size -
	// 1 only if the leaves fill 0 to size - 1 with no gap.
	EXPECT_EQ(leaves.back(), static_cast<int>(leaves.size()) - 1) << "leaves come first";
	auto inCube = [](const CVector& p) { return std::fabs(p.x) < 1 && std::fabs(p.y) < 1 && std::fabs(p.z) < 1; };
	for (size_t a = 0; a < leaves.size(); a++) {
		const CSphereTreeNode& s = t->nodes[leaves[a]];
		EXPECT_GT(s.radius, Rmin);
		EXPECT_TRUE(inCube(s.centre));
		// Leaves may poke out of the cube a little: points at 0.8 of the radius along each axis
		// must lie inside, not the whole sphere.
		const float e = 0.8f * s.radius;
		for (const CVector& d : {Vec(e, 0, 0), Vec(-e, 0, 0), Vec(0, e, 0), Vec(0, -e, 0), Vec(0, 0, e), Vec(0, 0, -e)})
			EXPECT_TRUE(inCube(s.centre + d));
		for (size_t b = 0; b < a; b++)
			ASSERT_GE((t->nodes[leaves[b]].centre - s.centre).Norme(), 4 * Rmin * (1 - 1e-5f));
	}
	EXPECT_EQ(t->levels, t->nodes[t->count - 1].level);
	t->Free();
	delete t;
}

// [SECTION] Sphere-tree pair tests

namespace {

// Sets the matrices by hand, since these tests call the pair functions without running a step. The
// world matrix is a snapshot of Pos, so call this again after moving a tree or box body.
void Identity(CPhysicObject& b) {
	CMatrix M;
	M.Id();
	b.Matrices[PHYSIC_ROTATION] = M;
	M.Translation(b.Pos);
	b.Matrices[PHYSIC_WORLD] = M;
}

// Body 0: a sphere tree of two leaves of radius 1 at x = -2 and +2 under a root of radius 3, at the origin.
struct TreeWorld {
	// Declared first and so destroyed last, after the bodies registered in it. Bodies that a test
	// adds as locals must likewise be declared after the TreeWorld.
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject tree;
	std::vector<std::unique_ptr<CPhysicObject>> others;
	TreeWorld() {
		tree.IsASphereTree();
		tree.InitRadius(3);
		Fill(*tree.Spheres, {Node(Vec(-2, 0, 0), 1, 1), Node(Vec(2, 0, 0), 1, 1), Node(Vec(0, 0, 0), 3, 2, 0, 1)});
		Identity(tree);
		w->NewObject(&tree);
	}
	// Bodies are numbered in the order they are added, so the first one after the tree is 1. Each
	// is held by a unique_ptr so that its address, which the world was given, survives growth of
	// the vector.
	CPhysicObject* Sphere(CVector at, float r) {
		others.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* s = others.back().get();
		s->IsASphere();
		s->InitRadius(r);
		s->Pos = at;
		w->NewObject(s);
		return s;
	}
	// The tests collect the contacts of the call under test in list 0 and those of a direct ball
	// test, as the reference, in list 1.
	CList<CPhysicContact>& list(int t = 0) { return w->contacts[t]; }
};

// Keeps the list order, so comparing two results also compares the order in which the contacts
// were added.
std::vector<CVector> Points(CList<CPhysicContact>& l) {
	std::vector<CVector> out;
	for (CElement<CPhysicContact>* e = l.First; e; e = e->next) out.push_back(e->value.point);
	return out;
}

struct BoxCall {
	const CPOB* box;
	int mode;
};
// CountBox receives no context argument, so it records here. The vector outlives a test and has to
// be cleared before the hook is set.
std::vector<BoxCall> boxCalls;
void CountBox(const CPOB* b, const CPOB*, int mode) {
	boxCalls.push_back({b, mode});
}

} // namespace

TEST(SphereTreeTests, TheBallLevelChoosesWhichSpheresMeetASphere) {
	TreeWorld p;
	EXPECT_EQ(p.w->ballLevel, 2) << "the leaves are the balls by default";
	// The sphere's centre is 1.4 from the +x leaf's, within the 1.5 of both radii, and 5.4 from
	// the other leaf's.
	p.Sphere(Vec(3.4f, 0, 0), 0.5f); // reaches the +x leaf only
	ASSERT_EQ(p.w->IsObj1CollidingObj2(1, 0, 1, 0), 1);
	const std::vector<CVector> viaTree = Points(p.list());
	// the ball test of that leaf alone
	CVector c = Vec(2, 0, 0);
	p.list(1).Free();
	ASSERT_EQ(p.w->IsSphere1CollidingBall2(1, 0, c, 1, 1, 1), 1);
	ASSERT_EQ(viaTree, Points(p.list(1)));
	for (CElement<CPhysicContact>* e = p.list().First; e; e = e->next) EXPECT_EQ(e->value.other, 0);
	// the tree first: the same contact turned round
	p.list().Free();
	ASSERT_EQ(p.w->IsObj1CollidingObj2(0, 1, 1, 0), 1);
	ASSERT_EQ(p.list().nb, 1);
	EXPECT_EQ(p.list()[0].other, 1);
	// mode 0 changes no list
	const int n = p.list().nb;
	EXPECT_EQ(p.w->IsObj1CollidingObj2(0, 1, 0, 0), 1);
	EXPECT_EQ(p.w->IsObj1CollidingObj2(1, 0, 0, 0), 1);
	EXPECT_EQ(p.list().nb, n);
	// levels 1 and 0 leave only discarded nodes as balls: a tree of two leaves meets nothing
	for (int level : {1, 0}) {
		SCOPED_TRACE(level);
		p.w->ballLevel = level;
		p.list().Free();
		EXPECT_EQ(p.w->IsObj1CollidingObj2(1, 0, 1, 0), 0);
		EXPECT_EQ(p.w->IsObj1CollidingObj2(0, 1, 1, 0), 0);
		EXPECT_EQ(p.list().nb, 0);
	}
	// a high ball level takes the root itself as the ball
	p.w->ballLevel = 3;
	p.others[0]->Pos = Vec(3.6f, 0, 0);
	p.list().Free();
	EXPECT_EQ(p.w->IsObj1CollidingObj2(1, 0, 1, 0), 0) << "3.6 is beyond the root's 3 and the sphere's 0.5";
	p.others[0]->Pos = Vec(3.2f, 0, 0);
	EXPECT_EQ(p.w->IsObj1CollidingObj2(1, 0, 1, 0), 1);
}

TEST(SphereTreeTests, TwoTreesBelowTheBallLevelAreTwoBalls) {
	TreeWorld p;
	CPhysicObject second;
	second.IsASphereTree();
	second.InitRadius(3);
	Fill(*second.Spheres, {Node(Vec(-2, 0, 0), 1, 1), Node(Vec(2, 0, 0), 1, 1), Node(Vec(0, 0, 0), 3, 2, 0, 1)});
	second.Pos = Vec(0, 5.5f, 0);
	Identity(second);
	p.w->NewObject(&second);
	p.w->ballLevel = 3; // both roots (level 2) are balls
	// A marker value: reading 0 afterwards shows that the call itself wrote the depth.
	p.w->overlapDepth[0] = 42;
	// The two 2s are the root indices of the trees. The roots are 5.5 apart with radii adding to
	// 6, so taken as balls they overlap by 0.5.
	ASSERT_EQ(p.w->IsSphereTree1CollidingSphereTree2(0, 1, 2, 2, 1, 0, 0), 1);
	EXPECT_EQ(p.w->overlapDepth[0], 0.0f);
	const std::vector<CVector> got = Points(p.list());
	CVector c1 = Vec(0, 0, 0), c2 = Vec(0, 5.5f, 0);
	ASSERT_EQ(p.w->IsBall1CollidingBall2(0, 1, c1, 3, c2, 3, 1, 1), 1);
	EXPECT_EQ(got, Points(p.list(1)));
	// at ball level 2 the leaves are 5.5 apart, beyond reach: nothing
	p.w->ballLevel = 2;
	p.list().Free();
	EXPECT_EQ(p.w->IsSphereTree1CollidingSphereTree2(0, 1, 2, 2, 1, 0, 0), 0);
	// closer, the leaves meet pairwise: (-2) with (-2) and (+2) with (+2)
	second.Pos = Vec(0, 1.5f, 0);
	Identity(second);
	EXPECT_EQ(p.w->IsSphereTree1CollidingSphereTree2(0, 1, 2, 2, 1, 0, 0), 1);
	EXPECT_EQ(p.list().nb, 2);
	// through the dispatch, closing boxes that miss cut the pair off whatever the spheres do
	p.tree.Pob = new CPOB();
	// InitCube takes full edge lengths, so these boxes reach 0.1 from their centres, which are 1.5
	// apart, even though the leaves inside still overlap.
	p.tree.Pob->InitCube(0.2f, 0.2f, 0.2f);
	second.Pob = new CPOB();
	second.Pob->InitCube(0.2f, 0.2f, 0.2f);
	p.list().Free();
	EXPECT_EQ(p.w->IsObj1CollidingObj2(0, 1, 1, 0), 0);
	EXPECT_EQ(p.list().nb, 0);
	second.Pob->InitCube(6, 6, 6);
	p.tree.Pob->InitCube(6, 6, 6);
	// In y the tree's box spans -3 to 3 and this one, centred at 1.5 - 0.5 = 1, spans -2 to 4.
	second.Pob->centre = Vec(0, -0.5f, 0); // the boxes' faces cut each other
	EXPECT_EQ(p.w->IsObj1CollidingObj2(0, 1, 1, 0), 1);
	EXPECT_EQ(p.list().nb, 2);
}

TEST(SphereTreeTests, BoxesReachTheLeavesWhateverTheBallLevel) {
	TreeWorld p;
	CPhysicObject boxes;
	boxes.IsAPob();
	boxes.InitRadius(1);
	boxes.Pob = new CPOB();
	boxes.Pob->InitCube(1, 1, 1);
	boxes.Pos = Vec(3.3f, 0, 0); // its -x face 0.2 into the +x leaf
	Identity(boxes);
	p.w->NewObject(&boxes);
	for (int level : {0, 1, 2, 5}) {
		SCOPED_TRACE(level);
		p.w->ballLevel = level;
		p.list().Free();
		ASSERT_EQ(p.w->IsObj1CollidingObj2(1, 0, 1, 0), 1);
		ASSERT_EQ(p.list().nb, 1);
		EXPECT_EQ(p.list()[0].other, 0);
		EXPECT_NEAR(p.list()[0].normal.x, 1.0f, 1e-5f) << "from the leaf toward the box";
		// the tree first: normals toward the sphere tree, other the box-tree body
		p.list().Free();
		ASSERT_EQ(p.w->IsObj1CollidingObj2(0, 1, 1, 0), 1);
		ASSERT_EQ(p.list().nb, 1);
		EXPECT_EQ(p.list()[0].other, 1);
		EXPECT_NEAR(p.list()[0].normal.x, -1.0f, 1e-5f);
	}
	// a chain whose wrapping box misses the tree tests no member
	CPOB* head = new CPOB();
	head->InitCube(0.5f, 0.5f, 0.5f);
	head->nodeKind = POB_MULTI;
	// Box centres are relative to the body: 3.3 + 5 puts the wrapping box at x = 8.3, far beyond
	// the root's reach of 3.
	head->centre = Vec(5, 0, 0);
	head->child1 = new CPOB();
	head->child1->InitCube(0.5f, 0.5f, 0.5f);
	head->child1->centre = Vec(5, 0, 0);
	boxes.FreePob(boxes.Pob);
	boxes.Pob = head;
	boxCalls.clear();
	PhysicBoxTestHook = CountBox;
	p.list().Free();
	EXPECT_EQ(p.w->IsObj1CollidingObj2(1, 0, 1, 0), 0);
	// Cleared before the assertions, because a failing ASSERT leaves the test at once and would
	// otherwise keep the hook set for later tests.
	PhysicBoxTestHook = nullptr;
	// Without this the loop below would pass on an empty record and prove nothing.
	ASSERT_FALSE(boxCalls.empty());
	for (const BoxCall& c : boxCalls) EXPECT_EQ(c.box, head) << "only the wrapping box is tested";
	EXPECT_EQ(p.list().nb, 0);
}

TEST(SphereTreeTests, EmptyAndSingleSphereTrees) {
	TreeWorld p;
	p.tree.Spheres->Free();
	p.Sphere(Vec(0, 0, 0), 1);
	CPhysicObject cyl;
	cyl.IsACylinder();
	cyl.InitCylinder(1, 2, Vec(0, 0, 1));
	Identity(cyl);
	p.w->NewObject(&cyl);
	// Body 1 is the sphere and body 2 the cylinder. Both sit at the origin with the tree, so the
	// zeros come from the tree having no nodes and not from distance.
	for (int o : {1, 2}) {
		EXPECT_EQ(p.w->IsObj1CollidingObj2(0, o, 1, 0), 0);
		EXPECT_EQ(p.w->IsObj1CollidingObj2(o, 0, 1, 0), 0);
	}
	EXPECT_EQ(p.list().nb, 0);
	// one sphere, level -1 and no root: a ball against a sphere or a cylinder, never met by a box
	Fill(*p.tree.Spheres, {Node(Vec(0, 0, 0), 0.5f, -1)});
	for (int o : {1, 2}) {
		EXPECT_EQ(p.w->IsObj1CollidingObj2(0, o, 0, 0), 1) << o;
		EXPECT_EQ(p.w->IsObj1CollidingObj2(o, 0, 0, 0), 1) << o;
	}
	CPOB box;
	box.InitCube(4, 4, 4);
	EXPECT_EQ(p.w->IsPobClosing1CollidingSphereTree2(1, 0, &box, 0, 1, 0), 0);
}
