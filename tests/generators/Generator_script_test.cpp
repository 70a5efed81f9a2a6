// The mesh script: tokens, the register and colour statements, the object operations on slots and the current
// object, the booleans (volumes and a closed surface checked by admesh), and hostile texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../spatial/SolidScenes.h"
#include "generators/Generator.h"

using namespace solidscenes;

namespace {

struct Acc {
	CGenerator g;
	explicit Acc(int nv = 2000, int nf = 2000) {
		g.maxVertices = nv;
		g.maxFaces = nf;
		g.vertices = new CVertex[size_t(nv)]();
		g.faces = new CFace[size_t(nf)]();
	}
	~Acc() {
		delete[] g.vertices;
		delete[] g.faces;
	}
	void Run(const std::string& s, CObject3D* a = nullptr, CObject3D* b = nullptr) {
		std::vector<char> text(s.begin(), s.end());
		text.push_back(0);
		g.ReadScript(text.data(), a, b);
	}
};

CVector V3(float x, float y, float z) {
	return CVector{x, y, z};
}

// Colour of the appended vertex whose position is p.
CRGBA ColourAt(const CGenerator& g, const CVector& p) {
	for (int i = 0; i < g.nVertices; i++)
		if ((g.vertices[i].Stok - p).Norme() < 1e-5f) return g.vertices[i].Diffuse;
	ADD_FAILURE() << "no vertex at " << p.x << " " << p.y << " " << p.z;
	return CRGBA{};
}

} // namespace

TEST(MeshScript, TokensRunToASpaceOrANewlineAndAreCut) {
	char text[] = "AB\tC D\n\nE";
	int pos = 0;
	EXPECT_STREQ(ParseScript(text, &pos), "AB\tC");
	EXPECT_EQ(pos, 5);
	EXPECT_STREQ(ParseScript(text, &pos), "D");
	EXPECT_STREQ(ParseScript(text, &pos), "");
	EXPECT_STREQ(ParseScript(text, &pos), "E");
	EXPECT_EQ(pos, 9);
	// at the end of the text the position stays there
	EXPECT_STREQ(ParseScript(text, &pos), "");
	EXPECT_EQ(pos, 9);
	std::string longToken(5000, 'Q');
	longToken += " R";
	std::vector<char> t(longToken.begin(), longToken.end());
	t.push_back(0);
	pos = 0;
	EXPECT_EQ(std::string(ParseScript(t.data(), &pos)), std::string(1023, 'Q'));
	EXPECT_EQ(pos, 5001);
	EXPECT_STREQ(ParseScript(t.data(), &pos), "R");

	struct Case {
		const char* token;
		int op, res;
	} cases[] = {{"CUBE", 1, -1},     {"MOV", 25, -1},
	             {"END", -1, -1},     {"ADD", 9, 5012},
	             {"SUB", 24, 5013},   {"OBJ3", 0, 2},
	             {"A2", 0, 2021},     {"RGB3", 0, 3004},
	             {"Z", 0, 1113},      {"cube", 0, -1},
	             {"CUBE ", 0, -1},    {"", 0, -1},
	             {"DIFFUSE", 20, -1}, {"TESSELATE_SELECTED", 17, -1}};
	for (const Case& c : cases) {
		std::string s = c.token;
		EXPECT_EQ(WitchOp(s.data()), c.op) << c.token;
		EXPECT_EQ(WitchRes(s.data()), c.res) << c.token;
	}
}

TEST(MeshScript, OnlyTheCurrentObjectIsAppendedMovedByItsPosition) {
	Acc a;
	a.Run("OBJ1 CUBE 1 1 1\nEND\n");
	EXPECT_EQ(a.g.nVertices, 0);
	EXPECT_EQ(a.g.nFaces, 0);
	a.Run("W CUBE 2 2 2\nW POS 0 5 0\nEND\n");
	ASSERT_EQ(a.g.nVertices, 24);
	EXPECT_EQ(a.g.nFaces, 12);
	for (int i = 0; i < 24; i++) {
		EXPECT_GE(a.g.vertices[i].Stok.y, 4.0f - 1e-5f);
		EXPECT_LE(a.g.vertices[i].Stok.y, 6.0f + 1e-5f);
		EXPECT_NEAR(std::fabs(a.g.vertices[i].Stok.x), 1.0f, 1e-5f);
	}
	// an empty line is an empty free token: the next token is its operation
	Acc b;
	b.Run("\nCUBE 4 4 4\nEND\n");
	ASSERT_EQ(b.g.nVertices, 24);
	EXPECT_NEAR(std::fabs(b.g.vertices[0].Stok.x), 2.0f, 1e-5f);
	// a register statement with an object operation takes two tokens: the next statement starts at W
	Acc c;
	c.Run("A0 CUBE W CUBE 2 2 2\nEND\n");
	EXPECT_EQ(c.g.nVertices, 24);
}

TEST(MeshScript, RegistersAndColoursDriveTheDiffuseRamp) {
	// The ramp's result at a vertex shows the registers used as its bounds: (v - lo) / (hi - lo).
	struct Case {
		const char* name;
		std::string script;
		float x; // vertex probed
		float want;
	} cases[] = {
	    // A1 = 2 * 3 - 1 = 5: x = 2.5 is half way from 0
	    {"MOV MUL SUB", "A0 MOV 2\nA1 MUL A0 3\nA1 SUB A1 1\nW CUBE 5 5 5\nW DIFFUSE X 0 A1 RGB0 RGB1\n", 2.5f, 0.5f},
	    // A3 = 0.25: x = 0.5 is a third of the way to 1
	    {"DIV", "A3 DIV 1 4\nW CUBE 1 1 1\nW DIFFUSE X A3 1 RGB0 RGB1\n", 0.5f, 1.0f / 3.0f},
	    // A2 = -3: x = 2 is five sixths of the way to 3
	    {"NEG", "A2 MOV 3\nA2 NEG\nW CUBE 4 4 4\nW DIFFUSE X A2 3 RGB0 RGB1\n", 2.0f, 5.0f / 6.0f},
	    // A1 = (1 + 0) + 1 = 2
	    {"ADD", "A1 ADD 1 A1\nA1 ADD A1 1\nW CUBE 2 2 2\nW DIFFUSE X 0 A1 RGB0 RGB1\n", 1.0f, 0.5f},
	    // registers start at 0
	    {"unset", "W CUBE 1 1 1\nW DIFFUSE X A0 1 RGB0 RGB1\n", 0.5f, 0.5f},
	    // the radius of a 2 x 2 x 2 box is its corner's distance; of an empty slot 0
	    {"RADIUS", "OBJ2 CUBE 2 2 2\nA1 RADIUS OBJ2\nW CUBE 1 1 1\nW DIFFUSE X 0 A1 RGB0 RGB1\n", 0.5f,
	     0.5f / std::sqrt(3.0f)},
	    {"RADIUS empty", "A1 MOV 7\nA1 RADIUS OBJ3\nW CUBE 4 4 4\nW DIFFUSE X A1 4 RGB0 RGB1\n", 2.0f, 0.5f},
	    // a keyword that names no object leaves the register as it was
	    {"RADIUS keyword", "A1 MOV 1\nA1 RADIUS X\nW CUBE 1 1 1\nW DIFFUSE X 0 A1 RGB0 RGB1\n", 0.5f, 0.5f},
	    // an unknown register operation takes two tokens and does nothing
	    {"unknown", "A1 MOV 4\nA1 CUBE\nW CUBE 4 4 4\nW DIFFUSE X 0 A1 RGB0 RGB1\n", 2.0f, 0.5f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Acc a;
		a.Run("RGB0 0 0 0\nRGB1 1 1 1\n" + c.script + "END\n");
		ASSERT_GT(a.g.nVertices, 0);
		int probed = 0;
		for (int i = 0; i < a.g.nVertices; i++)
			if (std::fabs(a.g.vertices[i].Stok.x - c.x) < 1e-5f) {
				probed++;
				EXPECT_NEAR(a.g.vertices[i].Diffuse.r, c.want, 1e-5f);
				EXPECT_NEAR(a.g.vertices[i].Diffuse.b, c.want, 1e-5f);
				EXPECT_EQ(a.g.vertices[i].Diffuse.a, 1.0f);
			}
		EXPECT_EQ(probed, 12);
	}
}

TEST(MeshScript, DiffuseRampAlongAnAxis) {
	CObject3D* m = MakeMesh({V3(0, -1, 0), V3(1, 2, 0), V3(0, 0.5f, 1)}, {Tri{0, 1, 2}});
	struct Case {
		const char* diffuse;
		CRGBA at[3];
	} cases[] = {
	    {"W DIFFUSE Y 0 1 RGB0 RGB1", {{1, 0, 0, 1}, {0, 0, 1, 1}, {0.5f, 0, 0.5f, 1}}},
	    // equal bounds: a vertex on them takes the first colour
	    {"W DIFFUSE Y 0.5 0.5 RGB0 RGB1", {{1, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}}},
	    // an unknown axis reads 0 for every vertex
	    {"W DIFFUSE Q -1 1 RGB0 RGB1", {{0.5f, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}}},
	    // a colour operand that is no colour register does nothing: the vertices keep their colour
	    {"W DIFFUSE Y 0 1 RGB0 A1",
	     {{0.25f, 0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f, 0.25f}}},
	};
	for (int i = 0; i < 3; i++) m->Vertices[i].Diffuse.Init(0.25f, 0.25f, 0.25f, 0.25f);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.diffuse);
		Acc a;
		a.Run(std::string("RGB0 1 0 0\nRGB1 0 0 1\nW DUPLICATE OBJ1\n") + c.diffuse + "\nEND\n", m);
		ASSERT_EQ(a.g.nVertices, 3);
		for (int i = 0; i < 3; i++) {
			const CRGBA k = ColourAt(a.g, m->Vertices[i].Stok);
			EXPECT_NEAR(k.r, c.at[i].r, 1e-6f) << i;
			EXPECT_NEAR(k.g, c.at[i].g, 1e-6f) << i;
			EXPECT_NEAR(k.b, c.at[i].b, 1e-6f) << i;
			EXPECT_NEAR(k.a, c.at[i].a, 1e-6f) << i;
		}
	}
	// the given mesh itself is never changed
	EXPECT_EQ(m->Vertices[0].Diffuse.r, 0.25f);
	DeleteMesh(m);
}

TEST(MeshScript, OperationsOnEmptyAndNamelessOperands) {
	CObject3D* tri = MakeMesh({V3(0, 0, 0), V3(1, 0, 0), V3(0, 0, 1)}, {Tri{0, 1, 2}});
	struct Case {
		const char* name;
		std::string script;
		bool withTriangle; // as OBJ2
		int vertices;
	} cases[] = {
	    {"duplicate of an empty slot", "OBJ2 DUPLICATE OBJ1\nW DUPLICATE OBJ2\n", true, 3},
	    {"merge of two empty slots is an empty mesh", "W CUBE 3 3 3\nOBJ1 ADD OBJ3 OBJ4\nW DUPLICATE OBJ1\n", false, 0},
	    {"merge of a slot and the current object", "W CUBE 1 1 1\nOBJ1 ADD OBJ2 W\nW DUPLICATE OBJ1\n", true, 27},
	    {"boolean of one slot with itself", "OBJ1 CUBE 2 2 2\nADD BOOLEEN OBJ1 OBJ1\nW DUPLICATE OBJ1\n", false, 24},
	    {"boolean of two free tokens", "W CUBE 2 2 2\nADD BOOLEEN P Q\n", false, 24},
	    {"boolean with an empty operand", "W CUBE 2 2 2\nSUB BOOLEEN W OBJ3\n", false, 24},
	    {"keyword destination", "X CUBE 1 1 1\nADD CUBE 1 1 1\nSUB SPHERE 1 8\n", false, 0},
	    {"keyword operand", "W CUBE 1 1 1\nW DUPLICATE Y\nOBJ1 ADD W Z\n", false, 24},
	    {"operations on an empty current object", "W INVERSE\nW TESSELATE\nW NORMALIZE\nW POS 1 1 1\nW CENTER\n", false,
	     0},
	    {"inverse and normalise keep the counts", "W CUBE 2 2 2\nW INVERSE\nW NORMALIZE\nW CENTER\n", false, 24},
	    {"tessellation", "W CUBE 2 2 2\nW TESSELATE\n", false, -1},
	    {"selection", "W CUBE 2 2 2\nW RESET\nOBJ1 DUPLICATE_SELECTED W 0\nW DUPLICATE_SELECTED OBJ1 5\n", false, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Acc a;
		a.Run(c.script + "END\n", nullptr, c.withTriangle ? tri : nullptr);
		if (c.vertices >= 0) {
			EXPECT_EQ(a.g.nVertices, c.vertices);
		} else {
			EXPECT_EQ(a.g.nFaces, 48);
		}
	}
	DeleteMesh(tri);
}

TEST(MeshScript, TextureTagsAndTheirSelections) {
	CObject3D* m =
	    MakeMesh({V3(0, 0, 0), V3(1, 0, 0), V3(0, 0, 1), V3(1, 0, 1)}, {Tri{0, 1, 2}, Tri{1, 3, 2}, Tri{0, 2, 1}});
	const short nT[3] = {3, 4, 3};
	for (int i = 0; i < 3; i++) {
		m->Faces[i].nT = nT[i];
		m->Faces[i].tag = 7;
	}
	Acc a;
	a.Run("OBJ1 TAG_NT 3\nW DUPLICATE OBJ1\nEND\n", m);
	ASSERT_EQ(a.g.nFaces, 3);
	EXPECT_EQ(a.g.faces[0].tag, 0);
	EXPECT_EQ(a.g.faces[1].tag, 7);
	EXPECT_EQ(a.g.faces[2].tag, 0);
	Acc b;
	b.Run("W DUPLICATE OBJ1\nW TEXTURE 9\nW TAG_NT 4\nEND\n", m);
	ASSERT_EQ(b.g.nFaces, 3);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(b.g.faces[i].nT, 9);
		EXPECT_EQ(b.g.faces[i].tag, 7);
	}
	// the selection of the faces tagged 0 after TAG_NT 3, tessellated: two faces become eight, one stays
	Acc c;
	c.Run("W DUPLICATE OBJ1\nW TAG_NT 3\nW TESSELATE_SELECTED 0\nEND\n", m);
	EXPECT_EQ(c.g.nFaces, 9);
	DeleteMesh(m);
}

namespace {

double HeldVolume(const CGenerator& g, CObject3D** out) {
	CObject3D* r = const_cast<CGenerator&>(g).pResObjet();
	r->Calculate();
	*out = r;
	return Volume(r);
}

} // namespace

TEST(MeshScript, BooleansOfTwoOffsetBoxesEncloseTheirIntersectionAndUnion) {
	struct Case {
		const char* first;
		double volume;
	} cases[] = {{"ADD", 4.0}, {"SUB", 12.0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.first);
		Acc a;
		a.Run(std::string("OBJ1 CUBE 2 2 2\nOBJ2 CUBE 2 2 2\nOBJ2 POS 1 0 0\n") + c.first +
		      " BOOLEEN OBJ1 OBJ2\nW ADD OBJ1 OBJ2\nEND\n");
		ASSERT_GT(a.g.nFaces, 0);
		CObject3D* r = nullptr;
		EXPECT_NEAR(HeldVolume(a.g, &r), c.volume, 1e-4);
		// the x extent: the intersection spans 0 to 1, the union -1 to 2
		float lo = 1e9f, hi = -1e9f;
		for (int i = 0; i < r->nVertices; i++) {
			lo = std::min(lo, r->Vertices[i].Calc.x);
			hi = std::max(hi, r->Vertices[i].Calc.x);
		}
		EXPECT_NEAR(lo, c.volume < 5 ? 0.0f : -1.0f, 1e-5f);
		EXPECT_NEAR(hi, c.volume < 5 ? 1.0f : 2.0f, 1e-5f);
		// The re-meshing of the pieces can leave faces of zero area along a seam (three corners on one edge);
		// they enclose nothing and are left out of the closedness check.
		for (int i = 0; i < r->nFaces; i++) r->Faces[i].tag = FaceArea(r, i) < 1e-9 ? 1 : 0;
		CObject3D* surface = r->DuplicateSelected2(0);
		surface->Calculate();
		Welder w{1e-5, {}, {}};
		const std::vector<Tri> tris = SplitTJunctions(WeldedTriangles({surface}, 1e-5, &w), &w);
		EXPECT_EQ(UnpairedEdges(tris), 0);
		EXPECT_EQ(AdmeshDisconnected(w, tris), 0);
		DeleteMesh(surface);
		DeleteMesh(r);
	}
}

namespace {

// The thread's mesh script bounds, set for one case and put back after it.
struct ScriptBounds {
	CMeshScriptLimits kept = MeshScriptLimits();
	explicit ScriptBounds(long long pairs, int pieces = SCRIPT_MAX_BOOLEAN_PIECES) {
		MeshScriptLimits().booleanFacePairs = pairs;
		MeshScriptLimits().booleanPieces = pieces;
	}
	~ScriptBounds() { MeshScriptLimits() = kept; }
	ScriptBounds(const ScriptBounds&) = delete;
	ScriptBounds& operator=(const ScriptBounds&) = delete;
};

} // namespace

// A boolean is given at most the thread's bound of face pairs (the product of its operands' face counts) and cuts
// at most its bound of pieces: past either the statement does nothing and both operands stay whole; a bound above
// the built-in one is taken as that one.
TEST(MeshScript, BooleansPastTheirBoundsLeaveTheirOperands) {
	const std::string boxes =
	    "OBJ1 CUBE 2 2 2\nOBJ2 CUBE 2 2 2\nOBJ2 POS 1 0 0\nADD BOOLEEN OBJ1 OBJ2\nW ADD OBJ1 OBJ2\nEND\n";
	// 7,936 faces inside a cylinder of 4,000: 31,744,000 pairs, past the built-in bound; nothing of the two touches,
	// so the boolean itself would be quick, and would leave both operands empty (a boolean of meshes that do not
	// touch gives nothing)
	const std::string sphereInCylinder = "OBJ1 SPHERE 1 32\nOBJ1 TESSELATE\nOBJ2 CYLINDER 2 6 1000\n"
	                                     "ADD BOOLEEN OBJ1 OBJ2\nW ADD OBJ1 OBJ2\nEND\n";
	const struct {
		const char* name;
		const std::string& script;
		long long pairs;
		int pieces;
		int faces; // held after the run; -1: the boxes' intersection (volume 4)
	} cases[] = {
	    {"12 x 12 at a bound of 144", boxes, 144, SCRIPT_MAX_BOOLEAN_PIECES, -1},
	    {"12 x 12 past a bound of 143", boxes, 143, SCRIPT_MAX_BOOLEAN_PIECES, 24},
	    {"a bound of 0", boxes, 0, SCRIPT_MAX_BOOLEAN_PIECES, 24},
	    {"a negative bound", boxes, -1, SCRIPT_MAX_BOOLEAN_PIECES, 24},
	    {"the built-in bounds", boxes, SCRIPT_MAX_BOOLEAN_FACE_PAIRS, SCRIPT_MAX_BOOLEAN_PIECES, -1},
	    {"7,936 x 4,000 past a bound taken as the built-in one", sphereInCylinder, 1LL << 62, SCRIPT_MAX_BOOLEAN_PIECES,
	     7936 + 4000},
	    // each of the boxes' two cuts fits in 64 pieces, and no cut in 3
	    {"a cut of the boxes within 64 pieces", boxes, 144, 64, -1},
	    {"a cut of the boxes past 3 pieces", boxes, 144, 3, 24},
	    {"a piece bound of 0, taken as 1", boxes, 144, 0, 24},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const ScriptBounds bound(c.pairs, c.pieces);
		Acc a(60000, 60000);
		a.Run(c.script);
		if (c.faces >= 0) {
			EXPECT_EQ(a.g.nFaces, c.faces);
			continue;
		}
		CObject3D* r = nullptr;
		EXPECT_NEAR(HeldVolume(a.g, &r), 4.0, 1e-4);
		DeleteMesh(r);
	}
}

// A sphere and a box that crosses it (or lies beside it) merged into one object: that object's solid tree
// shatters the box's faces, whose pieces are cut again by each of the sphere's planes after them (with 61
// segments: minutes and gigabytes). A boolean with it as either operand stops at the bound on the pieces, does
// nothing, and leaves the merged object as it was, whichever side its first token asks for; under the built-in
// bounds too. What is held after the run is the merged object alone.
TEST(MeshScript, BooleansWithAMergedObjectWhoseTreeShattersLeaveTheirOperands) {
	const struct {
		const char* name;
		std::string script;
		int pieces;
		int faces; // of the merged object
	} cases[] = {
	    {"a sphere of 61 and the given box, as found", "W SPHERE 1 61\n0 ADD W OBJ1\nADD BOOLEEN OBJ1 W\nEND\n",
	     SCRIPT_MAX_BOOLEAN_PIECES, 7320 + 12},
	    {"the merged object first, SUB", "W SPHERE 1 32\nW ADD W OBJ1\nSUB BOOLEEN W OBJ1\nEND\n",
	     SCRIPT_MAX_BOOLEAN_PIECES, 1984 + 12},
	    {"a sphere of 24 and a box of its own", "OBJ2 CUBE 1 2 3\nOBJ3 SPHERE 1 24\nW ADD OBJ3 OBJ2\n"
	     "ADD BOOLEEN OBJ2 W\nEND\n", 20000, 1104 + 12},
	    {"a box beside the sphere, tessellated first", "OBJ2 CUBE 1 1 1\nOBJ2 TESSELATE\nOBJ2 POS 0 0 1.6\n"
	     "OBJ3 SPHERE 1 24\nW ADD OBJ3 OBJ2\nADD BOOLEEN W OBJ1\nEND\n", 20000, 1104 + 48},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const ScriptBounds bound(SCRIPT_MAX_BOOLEAN_FACE_PAIRS, c.pieces);
		CObject3D given;
		given.Cube2(1.0f, 2.0f, 3.0f);
		Acc a(60000, 60000);
		a.Run(c.script, &given);
		EXPECT_EQ(a.g.nFaces, c.faces);
		EXPECT_EQ(given.nFaces, 12);
		given.Free();
	}
}

TEST(MeshScript, HostileScriptsLeaveWhatIsHeldAndStayBounded) {
	const std::string big(5000, '7');
	struct Case {
		const char* name;
		std::string script;
	} cases[] = {
	    {"no END", "W CUBE 1 1 1\nW POS 1 2 3"},
	    {"no END, cut statement", "W CUBE 1 1"},
	    {"long token", "W CUBE " + big + " 1 1\nW" + big + " CUBE 1 1 1\n" + big + "\nEND\n"},
	    {"keywords as destinations", "X CUBE 1 1 1\nRGB9 CUBE 1 1 1\nADD ADD OBJ1 OBJ2\nSUB DIFFUSE X 0 1 RGB0 RGB1\n"
	                                 "Y TESSELATE\nZ BOOLEEN OBJ1 OBJ2\nEND\n"},
	    {"huge sphere", "W SPHERE 1 1000000000\nOBJ1 CYLINDER 1 1 2000000000\nOBJ2 SPHERE 1 -2147483648\nEND\n"},
	    {"numbers that do not convert", "W CUBE x y z\nW SPHERE r n\nW POS nan inf -inf\nEND\n"},
	    {"only separators", "\n\n   \n"},
	    {"empty", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Acc a(60000, 60000);
		// what the accumulator held before the run
		a.g.nVertices = 2;
		a.g.nFaces = 1;
		a.g.vertices[0].Stok = V3(1, 2, 3);
		a.g.vertices[1].Stok = V3(4, 5, 6);
		a.g.faces[0].Init(0, 1, 1);
		a.g.faces[0].nT = 42;
		a.Run(c.script);
		EXPECT_GE(a.g.nVertices, 2);
		EXPECT_GE(a.g.nFaces, 1);
		EXPECT_LE(a.g.nVertices, 2 + 50000);
		EXPECT_LE(a.g.nFaces, 1 + 50000);
		EXPECT_EQ(a.g.vertices[0].Stok.x, 1.0f);
		EXPECT_EQ(a.g.vertices[1].Stok.z, 6.0f);
		EXPECT_EQ(a.g.faces[0].nT, 42);
		EXPECT_EQ(a.g.faces[0].i2, 1);
		for (int f = 1; f < a.g.nFaces; f++)
			for (int k : {a.g.faces[f].i0, a.g.faces[f].i1, a.g.faces[f].i2}) ASSERT_LT(k, a.g.nVertices);
	}
	{
		// the script without END still appends its current object
		Acc a;
		a.Run("W CUBE 1 1 1\nW POS 1 2 3");
		EXPECT_EQ(a.g.nVertices, 24);
		// thirty tessellations stop at the last one that fits: 12 x 4^6 faces behind what was held
		Acc b(60000, 60000);
		b.g.nVertices = b.g.nFaces = 1;
		b.g.faces[0].nT = 42;
		std::string s = "W CUBE 1 1 1\n";
		for (int i = 0; i < 30; i++) s += "W TESSELATE\n";
		b.Run(s + "END\n");
		EXPECT_EQ(b.g.nFaces, 1 + 12 * 4096);
		EXPECT_EQ(b.g.faces[0].nT, 42);
	}
}
