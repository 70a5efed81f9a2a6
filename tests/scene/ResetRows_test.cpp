// The reset's sweep of the scene's rows stops past the last row in use: an entry in any swept table, in any row
// (past the counts, across the runs of 256 rows the sweep passes over at once, in the very last row), is still
// freed, and the bound it reports is that row's.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SceneTestUtil.h"
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"
#include "scene/Skeleton.h"

namespace {

struct Entry {
	const char* table;
	std::function<void(ZEB&, int)> plant;
	std::function<bool(const ZEB&, int)> gone; // the row's entry was freed and cleared
};

} // namespace

TEST(ResetRows, EveryTableIsSweptUpToItsLastUsedRow) {
	const Entry entries[] = {
	    {"WorldObjects", [](ZEB& z, int r) { z.WorldObjects[r] = new CObject3D; },
	     [](const ZEB& z, int r) { return !z.WorldObjects[r]; }},
	    {"WorldCompanion[1]", [](ZEB& z, int r) { z.WorldCompanion[1][r] = new CObject3D; },
	     [](const ZEB& z, int r) { return !z.WorldCompanion[1][r]; }},
	    {"AddedObjects", [](ZEB& z, int r) { z.AddedObjects[r] = new CObject3D; },
	     [](const ZEB& z, int r) { return !z.AddedObjects[r]; }},
	    {"AddedWork[3]", [](ZEB& z, int r) { z.AddedWork[r][3] = new unsigned char[16]; },
	     [](const ZEB& z, int r) { return !z.AddedWork[r][3]; }},
	    {"AddedStates", [](ZEB& z, int r) { z.AddedStates[r] = 3; },
	     [](const ZEB& z, int r) { return z.AddedStates[r] == 0; }},
	    {"PlantShadowBlocks", [](ZEB& z, int r) { z.PlantShadowBlocks[r] = new unsigned char[16]; },
	     [](const ZEB& z, int r) { return !z.PlantShadowBlocks[r]; }},
	    {"ProjectedLightmapVB", [](ZEB& z, int r) { z.ProjectedLightmapVB[r] = new CVertexBuffer; },
	     [](const ZEB& z, int r) { return !z.ProjectedLightmapVB[r]; }},
	    {"WorldFlatVB", [](ZEB& z, int r) { z.WorldFlatVB[r] = new CVertexBuffer; },
	     [](const ZEB& z, int r) { return !z.WorldFlatVB[r]; }},
	    {"AddedVB", [](ZEB& z, int r) { z.AddedVB[r] = new CVertexBuffer; },
	     [](const ZEB& z, int r) { return !z.AddedVB[r]; }},
	    {"Trees", [](ZEB& z, int r) { z.Trees[r] = new CTree; }, [](const ZEB& z, int r) { return !z.Trees[r]; }},
	};
	ScenePtr s{NewScene()};
	ASSERT_NE(s, nullptr);
	ZEB& z = *s;
	// a new scene's added-object states are 6 in every row, which the first reset puts to 0 in every row
	ASSERT_EQ(z.AddedStates[MAX_WORLD_OBJECTS - 1], 6);
	EXPECT_EQ(z.UsedSceneRows(), MAX_WORLD_OBJECTS);
	z.CleanAll_Obj_Vb();
	int states = 0;
	for (unsigned char st : z.AddedStates) states += st;
	EXPECT_EQ(states, 0);
	ASSERT_EQ(z.UsedSceneRows(), 0);
	for (const Entry& e : entries)
		for (int row : {0, 255, 256, 4097, MAX_WORLD_OBJECTS - 1}) {
			SCOPED_TRACE(std::string(e.table) + " row " + std::to_string(row));
			e.plant(z, row);
			EXPECT_EQ(z.UsedSceneRows(), row + 1);
			z.CleanAll_Obj_Vb();
			EXPECT_TRUE(e.gone(z, row));
			EXPECT_EQ(z.UsedSceneRows(), 0);
		}
	// two rows far apart: the bound is the later one's, and both go
	z.WorldObjects[3] = new CObject3D;
	z.PlantShadowBlocks[7000] = new unsigned char[4];
	EXPECT_EQ(z.UsedSceneRows(), 7001);
	z.CleanAll_Obj_Vb();
	EXPECT_TRUE(!z.WorldObjects[3] && !z.PlantShadowBlocks[7000]);
	// the counts reach at least as far as they say, with the tables empty
	z.nAddedObjects = 40;
	EXPECT_EQ(z.UsedSceneRows(), 40);
	z.CleanAll_Obj_Vb();
	EXPECT_EQ(z.nAddedObjects, 0);
}
