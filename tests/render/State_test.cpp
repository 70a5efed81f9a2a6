// The named-state table, the renderer's default states and construction values, and Exposantde2.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <string>
#include <vector>

#include "render/3DAPIBase.h"
#include "render/State.h"

// Checks a table of named integer states, the defaults a renderer base object builds with it, a
// power-of-two helper and the frame clock. Lookup goes by a byte-sum id and then by name. Reading
// with getState or get and writing with set leave an absent name absent, while add and the index
// operator insert it. The C3DAPIBASE tests walk the same table from its head, so insertion order
// counts there as well as values. Each test builds its own objects, but the clock test works on
// the process-wide engine_prevdt.
TEST(CStatement, AbsentStatesAndCreationByIndex) {
	CStatement t;
	EXPECT_EQ(t.getState("Q"), -666);
	EXPECT_EQ(t.get("Q"), nullptr);
	t.set("Q", 5); // ignored: absent
	EXPECT_EQ(t.count, 0);
	EXPECT_EQ(t.getState("Q"), -666);
	t["Q"] = 7;
	EXPECT_EQ(t.count, 1);
	EXPECT_EQ(t.getState("Q"), 7);
	// Even a plain read through the index operator inserts the name, with value 0, so count rises
	// to 2 here; code that only wants to look must use getState or get.
	EXPECT_EQ(t["new"], 0);
	EXPECT_EQ(t.count, 2);
	t.getState("missing");
	EXPECT_EQ(t.cursor, nullptr) << "a failed search leaves no cursor";
}

TEST(CStatement, AddKeepsExistingValueAndInsertionResetsPosition) {
	CStatement t;
	t.add("N", 3);
	// A marker value set by hand: it survives the second add of "N", which inserts nothing, and
	// falls back to -1 once "O" is really inserted.
	t.position = 4;
	t.add("N", 5);
	EXPECT_EQ(t.getState("N"), 3);
	EXPECT_EQ(t.count, 1);
	EXPECT_EQ(t.position, 4) << "no insertion happened";
	t.add("O");
	EXPECT_EQ(t.position, -1);
	EXPECT_EQ(t.getState("O"), 0);
}

TEST(CStatement, IdIsByteSumAndNamesWithEqualIdsStayApart) {
	EXPECT_EQ(CState::calcId("P"), 80u);
	// 'a' + 'b' is 97 + 98 = 195, and "ba" gives the same sum in the other order.
	EXPECT_EQ(CState("ab").id, 'a' + 'b');
	CStatement t;
	// "ab" and "ba" share an id: the name decides
	t.add("ab", 1);
	t.add("ba", 2);
	EXPECT_EQ(t.getState("ab"), 1);
	EXPECT_EQ(t.getState("ba"), 2);
	// 0xE9 is 233 as an unsigned byte; where char is signed it would read as -23 and turn into a
	// huge unsigned id.
	const unsigned char high[] = {0xE9, 0};
	EXPECT_EQ(CState::calcId(reinterpret_cast<const char*>(high)), 0xE9u) << "bytes count as unsigned";
}

TEST(CStatement, SaveRestoreBringsEveryStateBack) {
	CStatement t;
	t.add("A", 1);
	t.add("B", 2);
	t.save();
	t.set("A", 10);
	t["B"] = 20;
	// The index operator creates "C" with value and saved value 0, and the assignment then changes
	// the value alone, so restore yields 0 and not 30.
	t["C"] = 30;    // added after save: its saved value is 0
	t.add("D", 40); // saved with its value
	t.restore();
	EXPECT_EQ(t.getState("A"), 1);
	EXPECT_EQ(t.getState("B"), 2);
	EXPECT_EQ(t.getState("C"), 0);
	EXPECT_EQ(t.getState("D"), 40);
}

TEST(C3DAPIBASE, StatingDefinesTheDefaultsInOrder) {
	auto api = std::make_unique<C3DAPIBASE>();
	// The vectors are compared element by element, so a default that is added, removed or moved in
	// Stating has to change at the same place here.
	const std::vector<std::pair<std::string, int>> want = {{"i", 0},   {"h", 20},
	                                                       {"f", 1},   {"B", 1},
	                                                       {"H", 1},   {"I", 0},
	                                                       {"J", 13},  {"K", 1},
	                                                       {"L", 1},   {"Q", 1},
	                                                       {"M", 1},   {"N", 0},
	                                                       {"O", 0},   {"P", 0},
	                                                       {"R", 1},   {"T", 0},
	                                                       {"S", 0},   {"U", 0},
	                                                       {"W", 0},   {"X", 0},
	                                                       {"Y", 0},   {"Z", 0},
	                                                       {"D", 256}, {"a", 0},
	                                                       {"c", 0},   {"b", 0},
	                                                       {"E", 1},   {"G", 0},
	                                                       {"F", 0},   {"d", 1},
	                                                       {"e", 1},   {"V", 1},
	                                                       {"A", 0},   {"Pixel Shaders 2.0", 0}};
	std::vector<std::pair<std::string, int>> got;
	for (CStateNode* n = api->States.head; n; n = n->next) got.push_back({n->state.name, n->state.value});
	EXPECT_EQ(got, want);
	for (int s : api->AppliedStates) ASSERT_EQ(s, 500);
	// Stating again restores the defaults without duplicating records
	api->States["Q"] = 259;
	// "Q" goes from 259 back to 1, so Stating has to overwrite records that exist; add alone would
	// keep the 259.
	api->Stating();
	EXPECT_EQ(api->States.getState("Q"), 1);
	EXPECT_EQ(api->States.count, (int)want.size());
}

TEST(C3DAPIBASE, ConstructionValues) {
	auto api = std::make_unique<C3DAPIBASE>();
	EXPECT_EQ(api->SurfaceActive, -1);
	EXPECT_EQ(api->DepthTest, 1);
	EXPECT_EQ(api->DepthWrite, 1);
	EXPECT_EQ(api->PolygonOffset, -666);
	EXPECT_EQ(api->Flag, -1);
	EXPECT_EQ(api->ScreenWidth, 1024);
	EXPECT_EQ(api->ScreenHeight, 768);
	EXPECT_FLOAT_EQ(api->Focal, 768.0f);
	EXPECT_FLOAT_EQ(api->Near, 0.1f);
	EXPECT_FLOAT_EQ(api->Far, 3000.0f);
	EXPECT_EQ(api->BoundTexture[0], -666);
	EXPECT_EQ(api->BoundTexture[1], -666);
	for (int s : api->StageTexture) EXPECT_EQ(s, -555);
	EXPECT_EQ(api->StageEnvMode[0], GL_MODULATE);
	EXPECT_EQ(api->SecondaryTemporary, 666);
	EXPECT_EQ(api->SecondaryDefault, 256);
	EXPECT_TRUE(api->Multitexture);
	EXPECT_TRUE(api->ProgramHint);
	EXPECT_EQ(api->PassParam, 1);
	EXPECT_EQ(api->Lights[0].on, 0);
	// Index 1023 shows that construction initialises entries far into the light array and not just
	// the first.
	EXPECT_EQ(api->Lights[1023].castShadow, 1);
	ASSERT_NE(api->DefaultTextureContainer, nullptr);
	ASSERT_NE(api->DefaultLightmapContainer, nullptr);
	EXPECT_NE(api->DefaultTextureContainer, api->DefaultLightmapContainer);
	EXPECT_EQ(api->TextureContainer, api->DefaultTextureContainer);
	EXPECT_EQ(api->LightmapContainer, api->DefaultLightmapContainer);
	EXPECT_EQ(api->TextureContainer->owner, api.get());
	EXPECT_EQ(api->LightmapList, &api->DefaultLightmapList);
	// The matrices are compared with whatever the default constructor of CMatrix produces, so this
	// check depends on that constructor too.
	CMatrix id;
	EXPECT_TRUE(api->ViewMatrix == id && api->ProjMatrixGL == id && api->ReflectionMatrix == id);
}

TEST(Exposantde2, SmallestPowerOfTwoNotBelow) {
	// Zero and negative input give 1, and exact powers come back unchanged. The last two rows sit
	// at 1 << 30, the largest power of two a 32-bit int holds; larger inputs are not covered.
	const int cases[][2] = {{-5, 1},
	                        {0, 1},
	                        {1, 1},
	                        {2, 2},
	                        {3, 4},
	                        {5, 8},
	                        {8, 8},
	                        {9, 16},
	                        {1000, 1024},
	                        {(1 << 30), (1 << 30)},
	                        {(1 << 29) + 1, (1 << 30)}};
	for (const auto& c : cases) EXPECT_EQ(Exposantde2(c[0]), c[1]) << c[0];
}

TEST(EngineClock, FrameTimeIsMeasuredFromTheLastMark) {
	TimeInitFPS();
	const double mark = engine_prevdt;
	timespec ts{0, 20 * 1000 * 1000};
	nanosleep(&ts, nullptr);
	const float ms = TimeGetFPS();
	// The bound is 1 ms below the 20 ms sleep to leave room for timer differences, and there is no
	// upper bound because a busy machine may wake the process late.
	EXPECT_GE(ms, 19.0f);
	// TimeGetFPS also moves the mark forward, so a second call would measure from this one and not
	// from TimeInitFPS.
	EXPECT_GT(engine_prevdt, mark);
	EXPECT_GE(getEngineTime(), engine_prevdt);
}
