// Visibility sets (the matrix, the walk, the ".pvs" and ".shd" files against an independent Python writer and
// reader, hostile files) and the sun-lit grid and queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "generators/Vegetal.h"
#include "spatial/BSPLight.h"
#include "storage/MyFile.h"

namespace {

const std::string Script = "/usr/bin/python3 " ENGINE_FIXTURES "/pvs_files.py ";

std::string Temp(const std::string& name) {
	return ::testing::TempDir() + name;
}

long Size(const std::string& path) {
	std::ifstream f(path, std::ios::binary | std::ios::ate);
	return f ? static_cast<long>(f.tellg()) : -1;
}

// [SECTION] The matrix and the walk

TEST(Visibility, RoomsCorridorAndSealedBox) {
	World w;
	const int a = w.Add(MakeBox({0, 0, 0}, {10, 10, 10}, ALL_SIDES & ~SIDE_PX));
	const int c = w.Add(MakeBox({10, 4, 4}, {20, 6, 6}, SIDE_NY | SIDE_PY | SIDE_NZ | SIDE_PZ));
	const int b = w.Add(MakeBox({20, 0, 0}, {30, 10, 10}, ALL_SIDES & ~SIDE_NX));
	const int sealed = w.Add(MakeBox({100, 0, 0}, {110, 10, 10}));
	w.s->CalcLinks();
	for (int i = 0; i < 4; i++) w.s->Neighbours[i].count = 0;
	w.Link(a, c);
	w.Link(c, b);
	w.s->CreatePVS();
	ASSERT_NE(w.s->VisibilityMatrix, nullptr);
	ASSERT_EQ(w.s->nVisibility, 4);
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) EXPECT_EQ(w.At(i, j), w.At(j, i)) << i << " " << j;
	EXPECT_EQ(w.At(a, b), 1);
	EXPECT_EQ(w.At(a, a), 1);
	EXPECT_EQ(w.At(sealed, sealed), 1);
	EXPECT_EQ(w.At(sealed, a), 0);
	EXPECT_EQ(w.At(sealed, b), 0);
	EXPECT_EQ(w.At(sealed, c), 0);
	// The grid is made with the matrix: no sun tree, so every cell is lit.
	ASSERT_NE(w.s->SunGrid, nullptr);
	EXPECT_EQ(w.s->SunGridN[0], 36);
	// CreatePVS again replaces what it made (the leak checker sees the old ones go).
	w.s->CreatePVS(2, 50.0f);
	w.s->FreePVS();
	EXPECT_EQ(w.s->VisibilityMatrix, nullptr);
	EXPECT_EQ(w.s->SunGrid, nullptr);

	World water;
	water.Add(MakeBox({0, 0, 0}, {10, 2, 10}, ALL_SIDES, 2));
	water.Add(MakeBox({10, 0, 0}, {20, 2, 10}, ALL_SIDES, 2));
	water.s->CalcLinks();
	water.s->CreatePVS();
	for (int i = 0; i < 4; i++) EXPECT_EQ(water.s->VisibilityMatrix[i], 0);
}

TEST(Visibility, WalkMarksAndQueries) {
	World w;
	const int big = w.Add(MakeBox({0, 0, 0}, {10, 1, 10})); // footprint 100: large
	const int n1 = w.Add(MakeBox({20, 0, 0}, {21, 1, 1}));
	const int n2 = w.Add(MakeBox({30, 0, 0}, {31, 1, 1}));
	const int inside = w.Add(MakeBox({4, 20, 4}, {5, 21, 5})); // stands in big's ground plan, far below
	w.s->CalcLinks();
	for (int i = 0; i < 4; i++) w.s->Neighbours[i].count = 0;
	w.Link(big, n1);
	w.Link(n1, n2);
	w.Link(n2, big); // a ring: every object once
	auto clear = [&] {
		for (int i = 0; i < 4; i++) w.s->WorldObjects[i]->SeenMark = 0;
	};
	auto seen = [&](int i) { return w.s->WorldObjects[i]->SeenMark; };
	clear();
	w.s->Recurs_pPVS(-1, big, 0, 0);
	EXPECT_EQ(seen(big), 1);
	EXPECT_EQ(seen(n1), 0);
	EXPECT_EQ(seen(n2), 0);
	EXPECT_EQ(seen(inside), 1);
	clear();
	w.s->Recurs_pPVS(-1, n1, 0, 0); // small objects cost nothing: n2, then big costs a level
	EXPECT_EQ(seen(n1), 1);
	EXPECT_EQ(seen(n2), 1);
	EXPECT_EQ(seen(big), 0);
	clear();
	w.s->Recurs_pPVS(-1, n1, 0, 1);
	EXPECT_EQ(seen(big), 2);
	EXPECT_EQ(seen(inside), 2);

	EXPECT_EQ(w.s->WOBetween(big, n2), n1);
	EXPECT_EQ(w.s->WOBetween(big, big), n2); // the last neighbour
	EXPECT_EQ(w.s->WOBetween(big, 7), -1);
	EXPECT_TRUE(w.s->ObjectInclusion(w.s->WorldObjects[n1], w.s->WorldObjects[n2], 10.0f));
	EXPECT_FALSE(w.s->ObjectInclusion(w.s->WorldObjects[n1], w.s->WorldObjects[n1], 10.0f));
	EXPECT_FALSE(w.s->ObjectInclusion(w.s->WorldObjects[n1], w.s->WorldObjects[n2], 1.0f));

	// The candidate walk of the computation: levels through the links, none past maxLevel.
	for (int i = 0; i < 4; i++) w.s->WorldObjects[i]->Tag = 0;
	w.s->WorldObjects[big]->Tag = 1;
	w.s->Recurs_CheckVisibilityPVS(-1, big, 0, 1);
	EXPECT_EQ(w.s->WorldObjects[n1]->Tag, 1);
	EXPECT_EQ(w.s->WorldObjects[n2]->Tag, 1);
	EXPECT_EQ(w.s->WorldObjects[n1]->ReachLevel, 0);
	EXPECT_EQ(w.s->WorldObjects[inside]->Tag, 0);
}

// [SECTION] Files

TEST(VisibilityFiles, NamesSizesAndRoundTrip) {
	World w;
	for (int i = 0; i < 3; i++) w.Add(new CObject3D);
	const int n = 3;
	w.s->VisibilityMatrix = new unsigned char[n * n];
	w.s->nVisibility = n;
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++) w.s->VisibilityMatrix[i * n + j] = (i + 2 * j) % 3 == 0;
	w.s->SunGrid = static_cast<unsigned char*>(std::malloc(2 * 1 * 2));
	w.s->SunGridN[0] = 2;
	w.s->SunGridN[1] = 1;
	w.s->SunGridN[2] = 2;
	w.s->SunGridMin = CVector{0, 0, 0};
	w.s->SunGridMax = CVector{6, 4, 10}; // spans 6, 4 and 10: each axis its own scale
	for (int iz = 0; iz < 2; iz++)
		for (int ix = 0; ix < 2; ix++) w.s->SunGrid[ix + 2 * iz] = static_cast<unsigned char>((ix + 3 * iz) % 16);

	const std::string dir = Temp("dir.v1");
	std::system(("mkdir -p " + dir).c_str());
	std::string scene = dir + "/scene.zeb";
	w.s->SavePVS(scene.data());
	const std::string base = dir + "/scene";
	EXPECT_EQ(Size(base + ".pvs"), 4 + n * n);
	EXPECT_EQ(Size(base + ".shd"), 36 + 4);
	EXPECT_EQ(Size(dir + ".pvs"), -1);
	ASSERT_EQ(std::system((Script + "check " + base + " 3 2 1 2").c_str()), 0)
	    << "the Python reader disagrees (or python3 is missing)";

	// Load back into a fresh scene of the same count.
	World r;
	for (int i = 0; i < 3; i++) r.Add(new CObject3D);
	EXPECT_TRUE(r.s->LoadPVS(scene.data()));
	ASSERT_EQ(r.s->nVisibility, 3);
	for (int i = 0; i < 9; i++) EXPECT_EQ(r.s->VisibilityMatrix[i], w.s->VisibilityMatrix[i]);
	ASSERT_NE(r.s->SunGrid, nullptr);
	EXPECT_EQ(r.s->SunGridN[2], 2);
	EXPECT_EQ(r.s->SunGridMax, (CVector{6, 4, 10}));
	EXPECT_FLOAT_EQ(r.s->SunGridScale[0], 2.0f / 6.0f);
	EXPECT_FLOAT_EQ(r.s->SunGridScale[1], 1.0f / 4.0f);
	EXPECT_FLOAT_EQ(r.s->SunGridScale[2], 2.0f / 10.0f);
	EXPECT_EQ(r.s->SunGrid[3], 4);
	EXPECT_TRUE(r.s->ArrayBoxesLighted(CVector{5, 1, 5}) == false); // cell (1, 0, 1) holds 4: bit 0 clear
	EXPECT_TRUE(r.s->ArrayBoxesLighted(CVector{5, 1, 1}));          // cell (1, 0, 0) holds 1
	EXPECT_TRUE(r.s->ArrayBoxesLighted(CVector{5, 1, 4})) << "z 4 of 10 is still the first z cell";

	// A count mismatch keeps what was read, with its own count.
	World other;
	other.Add(new CObject3D);
	EXPECT_FALSE(other.s->LoadPVS(scene.data()));
	EXPECT_EQ(other.s->nVisibility, 3);
	ASSERT_NE(other.s->VisibilityMatrix, nullptr);
	// Saving writes what the matrix holds, not the current count.
	std::string again = Temp("again");
	other.s->SavePVS(again.data());
	EXPECT_EQ(Size(again + ".pvs"), 13);

	// The in-memory file mode never reads the disk.
	char image[4] = {};
	SetZEBTemporaryFile(image, 4);
	EXPECT_FALSE(r.s->LoadPVS(scene.data()));
	Myfclose(nullptr);

	// Names: the dot of the last component only; a leading dot is no ending.
	struct Name {
		const char* scene;
		const char* pvs;
	} names[] = {
	    {"hidden/.hidden", "hidden/.hidden.pvs"}, {"noext", "noext.pvs"}, {"data.old/scene", "data.old/scene.pvs"}};
	std::system(("mkdir -p " + Temp("hidden") + " " + Temp("data.old")).c_str());
	for (const Name& nm : names) {
		std::string path = Temp(nm.scene);
		w.s->SavePVS(path.data());
		EXPECT_EQ(Size(Temp(nm.pvs)), 13) << nm.scene;
		std::remove(Temp(nm.pvs).c_str());
	}
	EXPECT_EQ(Size(Temp("data.pvs")), -1);
	std::string tooLong(1024, 'a');
	w.s->SavePVS(tooLong.data()); // refused: nothing written, nothing read
	EXPECT_FALSE(r.s->LoadPVS(tooLong.data()));
	std::string missing = Temp("missing.zeb");
	EXPECT_FALSE(r.s->LoadPVS(missing.data()));
	EXPECT_EQ(r.s->nVisibility, 3);
}

TEST(VisibilityFiles, HostileFilesChangeNothing) {
	struct Case {
		const char* kind;
		bool matrix; // the .pvs is taken
		bool grid;   // the .shd is taken
	} cases[] = {{"good", true, true},      {"n70000", false, false}, {"count0", true, false},
	             {"countneg", true, false}, {"flat", true, false},    {"shortpvs", false, false},
	             {"shortshd", true, false}, {"longshd", true, false}};
	World w;
	for (int i = 0; i < 3; i++) w.Add(new CObject3D);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.kind);
		const std::string base = Temp(std::string("hostile_") + c.kind);
		ASSERT_EQ(std::system((Script + "write " + base + " " + c.kind).c_str()), 0) << "python3 could not write";
		w.s->FreePVS();
		// What the scene holds before: a 1 x 1 matrix and a 1 x 1 x 1 grid.
		w.s->VisibilityMatrix = new unsigned char[1]{7};
		w.s->nVisibility = 1;
		w.s->SunGrid = static_cast<unsigned char*>(std::malloc(1));
		w.s->SunGrid[0] = 9;
		for (int& k : w.s->SunGridN) k = 1;
		std::string scene = base + ".zeb";
		EXPECT_EQ(w.s->LoadPVS(scene.data()), c.matrix);
		EXPECT_EQ(w.s->nVisibility, c.matrix ? 3 : 1);
		EXPECT_EQ(w.s->VisibilityMatrix[0], c.matrix ? 1 : 7);
		EXPECT_EQ(w.s->SunGridN[0], c.grid ? 2 : 1);
		EXPECT_EQ(w.s->SunGrid[0], c.grid ? 0 : 9);
		if (c.grid) {
			EXPECT_FLOAT_EQ(w.s->SunGridScale[0], 2.0f / 6.0f);
			EXPECT_FLOAT_EQ(w.s->SunGridScale[2], 2.0f / 10.0f) << "the z scale is the z count over the z span";
		}
		std::remove((base + ".pvs").c_str());
		std::remove((base + ".shd").c_str());
	}
}

// [SECTION] The sun-lit grid

// A light far on the -x side with a wall at x = 15 between it and the right half of the world.
CBSPLight* ShadowingLight() {
	CBSPLight* l = new CBSPLight;
	CList<CTriangles> groups;
	CTriangles* g = groups.InsertLast();
	g->normal = CVector{1, 0, 0};
	g->point = CVector{15, 0, 0};
	g->triangles.Add(CTriangle{CVector{15, -10, -10}, CVector{15, 20, -10}, CVector{15, 20, 40}});
	g->triangles.Add(CTriangle{CVector{15, -10, -10}, CVector{15, 20, 40}, CVector{15, -10, 40}});
	CVector light{-100, 4, 15};
	l->Add(&groups, light);
	return l;
}

// A light without an occluder: its one tree is empty, and every point is lit.
CBSPLight* OpenLight() {
	CBSPLight* l = new CBSPLight;
	CList<CTriangles> none;
	CVector light{0, -100, 0};
	l->Add(&none, light);
	return l;
}

TEST(SunLit, GridLayoutBitsAndBounds) {
	World w;
	const int left = w.Add(MakeBox({0, 0, 0}, {15, 8, 30}));
	const int right = w.Add(MakeBox({15, 0, 0}, {30, 8, 30}));
	w.s->LightTrees[3] = OpenLight();
	w.s->LightTrees[4] = ShadowingLight();
	w.s->WorldObjects[left]->LightIndices[0] = 3;
	w.s->WorldObjects[left]->LightIndices[1] = 4;
	w.s->WorldObjects[left]->LightIndices[2] = 300; // past the shadow tables
	w.s->WorldObjects[right]->LightIndices[2] = 4;
	w.s->CreateArrayForShadowing();
	ASSERT_NE(w.s->SunGrid, nullptr);
	EXPECT_EQ(w.s->SunGridN[0], 10);
	EXPECT_EQ(w.s->SunGridN[1], 2);
	EXPECT_EQ(w.s->SunGridN[2], 10);
	int lit4 = 0, dark4 = 0;
	for (int iz = 0; iz < 10; iz++)
		for (int iy = 0; iy < 2; iy++)
			for (int ix = 0; ix < 10; ix++) {
				const unsigned char cell = w.s->SunGrid[ix + 10 * (iy + 2 * iz)];
				// the cell's sample point, and its centre for the lookups (the corner may round into the cell before)
				CVector sample{3.0f * ix, 4.0f * (iy + 0.5f), 3.0f * iz};
				const CVector centre = sample + CVector{1.5f, 0, 1.5f};
				EXPECT_EQ(cell & 1, 1); // no sun tree: lit
				// x = 15 lies in neither box: the nearest position, the left one (first of equals).
				const bool inLeft = ix <= 5;
				const bool by4 = w.s->LightTrees[4]->Lighted(sample);
				(by4 ? lit4 : dark4)++;
				EXPECT_EQ((cell >> 1) & 1, inLeft ? 1 : 0) << ix << " " << iy << " " << iz;
				EXPECT_EQ((cell >> 2) & 1, inLeft && by4 ? 1 : 0) << ix << " " << iy << " " << iz;
				EXPECT_EQ((cell >> 3) & 1, !inLeft && by4 ? 1 : 0) << ix << " " << iy << " " << iz;
				EXPECT_EQ(w.s->ArrayBoxesLightedLightWO(inLeft ? left : right, centre, 4), by4);
				EXPECT_FALSE(w.s->ArrayBoxesLightedLightWO(left, centre, 300));
				EXPECT_FALSE(w.s->ArrayBoxesLightedLightWO(right, centre, 3)); // not among its lights
				EXPECT_FALSE(w.s->ArrayBoxesLightedLight(centre, 3));
			}
	EXPECT_GT(lit4, 0);
	EXPECT_GT(dark4, 0);
	// Outside points clamp to the border cells.
	EXPECT_EQ(w.s->ArrayBoxesLightedLightWO(left, CVector{-500, -500, -500}, 3), true);
	EXPECT_EQ(w.s->ArrayBoxesLightedLightWO(right, CVector{500, 500, 500}, 4),
	          (w.s->SunGrid[9 + 10 * (1 + 2 * 9)] >> 3) & 1);
	w.s->FreeArrayForShadowing();
	EXPECT_EQ(w.s->SunGridN[1], -1);
	EXPECT_EQ(w.s->SunGridMax, (CVector{0, 0, 0}));

	World thin;
	thin.Add(MakeBox({0, 0, 0}, {2.5f, 8, 30}));
	thin.s->CreateArrayForShadowing();
	EXPECT_EQ(thin.s->SunGrid, nullptr);
	EXPECT_EQ(thin.s->SunGridN[0], -1);
	World none;
	none.s->CreateArrayForShadowing();
	EXPECT_EQ(none.s->SunGrid, nullptr);
}

TEST(SunLit, ExteriorLightedRulesAndPlants) {
	World w;
	w.Add(MakeBox({0, 0, 0}, {30, 8, 30}));
	CVector p{10, 4, 10};
	EXPECT_TRUE(w.s->ExteriorLighted(p)); // no sun tree
	w.s->SunTree = OpenLight();
	w.s->SunDirection = CVector{0, 1, 0}; // the sun shines downward
	w.s->SunLit = 1;                      // the box-only plant test
	w.s->nVegetals = 1;
	CVegetalParams params;
	params.leafSize = 1.0f;
	CVegetal plant;
	plant.params = &params;
	plant.leafMin = CVector{-1, -3, -1};
	plant.leafMax = CVector{1, 0, 1};
	w.s->vegetals[0].first = &plant;
	struct Case {
		CVector plant;
		bool lit;
	} cases[] = {
	    {{10, -10, 10}, false},       // above p, 14 away: shades it
	    {{10, 4 - 19.9f, 10}, false}, // 19.9 away: tested
	    {{10, 4 - 20.0f, 10}, true},  // 20 away: not tested
	    {{14, 0, 10}, true},          // near, but the sunray misses its box
	};
	for (const Case& c : cases) {
		plant.position = c.plant;
		EXPECT_EQ(w.s->ExteriorLighted(p), c.lit) << c.plant.y;
	}
	// The full test asks the shadow image: none, then a dark one.
	w.s->SunLit = 0;
	plant.position = CVector{10, -10, 10};
	EXPECT_TRUE(w.s->ExteriorLighted(p));
	std::vector<unsigned char> dark(16 * 16, 255);
	w.s->PlantShadowBlocks[0] = dark.data();
	w.s->PlantShadowSides[0] = 16;
	EXPECT_FALSE(w.s->ExteriorLighted(p));
	dark.assign(dark.size(), 0);
	EXPECT_TRUE(w.s->ExteriorLighted(p));
	w.s->PlantShadowBlocks[0] = nullptr;
	w.s->PlantShadowSides[0] = 0;

	// A sun tree without trees lights everything, plants or not.
	CBSPLight* empty = new CBSPLight;
	World::FreeTree(w.s->SunTree);
	w.s->SunTree = empty;
	w.s->SunLit = 1;
	EXPECT_TRUE(w.s->ExteriorLighted(p));
	// With a grid installed, plants are ignored: the cell answers.
	World::FreeTree(w.s->SunTree);
	w.s->SunTree = OpenLight();
	w.s->nVegetals = 0; // the grid is built without the plant, which comes back afterwards
	w.s->CreateArrayForShadowing();
	w.s->nVegetals = 1;
	ASSERT_NE(w.s->SunGrid, nullptr);
	EXPECT_TRUE(w.s->ExteriorLighted(p));
	w.s->SunGrid[0] = 0;
	CVector corner{-100, -100, -100};
	EXPECT_FALSE(w.s->ExteriorLighted(corner));
	w.s->FreeArrayForShadowing();
	EXPECT_FALSE(w.s->ExteriorLighted(p)); // the plant again
	w.s->nVegetals = 0;
	EXPECT_TRUE(w.s->ExteriorLighted(p));
	w.s->vegetals[0].first = nullptr;
}

} // namespace
