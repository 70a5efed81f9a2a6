// The light-map atlas: placement by chains and cells, grids, patches read back from the page texture at
// exactly their rectangle, backups, binding, release.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tests against a real GL context. SIZE_LIGHTMAPS is set before the renderer is made, unit 0 is
// active so the raw binds in the helpers act on it, and the counters are cleared last, so a test
// counts just its own calls. TearDown checks api because SetUp may leave before creating it.
struct Atlas : ::testing::Test {
	std::unique_ptr<C3DAPIBASE> api;
	void SetUp() override {
		REQUIRE_GL();
		SIZE_LIGHTMAPS = 16;
		api = std::make_unique<C3DAPIBASE>();
		GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
		GLDispatchResetCounts();
	}
	void TearDown() override {
		if (api) api->ReleaseLightmaps();
		SIZE_LIGHTMAPS = 16;
	}
	CLightmap* LM(int n) { return CList<CLightmap>::ValueOf(api->LightmapList->GetElement(n)); }
	// Returns void because ASSERT_NE needs that. A missing light map ends this helper, not the
	// test that called it.
	void ExpectAt(int n, int page, int x, int y, int cellX, int cellY, int cells) {
		CLightmap* lm = LM(n);
		ASSERT_NE(lm, nullptr);
		EXPECT_EQ(lm->page, page) << "light map " << n;
		EXPECT_EQ(lm->x, x) << "light map " << n;
		EXPECT_EQ(lm->y, y) << "light map " << n;
		EXPECT_EQ(lm->cellX, cellX) << "light map " << n;
		EXPECT_EQ(lm->cellY, cellY) << "light map " << n;
		EXPECT_EQ(lm->cells[0], cells) << "light map " << n;
		EXPECT_EQ(lm->cells[1], cells) << "light map " << n;
	}
	// Reads a whole page back as tight RGB. The page stays bound to the active unit afterwards.
	Bytes Page(int slot) {
		Bytes b(128 * 128 * 3);
		glBindTexture(GL_TEXTURE_2D, api->LightmapContainer->get(slot)->apiID);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, b.data());
		return b;
	}
};

TEST_F(Atlas, OneChainFillsAPageThenOpensTheNext) {
	api->BeginLightmaps();
	ExpectAt(0, 0, 0, 0, 0, 0, 4);
	// Light map 0 was already made by BeginLightmaps, so the numbers go on from 1.
	for (int i = 1; i <= 63; i++) ASSERT_EQ(api->CreateNewLightmap(), i);
	// A page of 128 texels holds 8 x 8 blocks of 16, filled row by row: light map 10 lands in
	// block (2, 1).
	for (int i = 1; i <= 63; i++) ExpectAt(i, 0, i % 8, i / 8, 0, 0, 4);
	// The next page is not made ahead of time; it appears with the first light map that no longer
	// fits.
	EXPECT_FALSE(api->LightmapContainer->is(1));
	EXPECT_EQ(api->CreateNewLightmap(), 64);
	ExpectAt(64, 1, 0, 0, 0, 0, 4);
	EXPECT_TRUE(api->LightmapContainer->is(1));
	EXPECT_NE(api->LMG[1], nullptr);
	// With a single chain the cursor has nowhere else to go.
	EXPECT_EQ(api->LMChainCursor, 0);
	// a fresh page is black
	const Bytes page = Page(1);
	EXPECT_EQ(page, Bytes(page.size(), 0));
	GLint w = 0;
	// Queries page 1, which the read-back above left bound.
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
	EXPECT_EQ(w, 128);
}

TEST_F(Atlas, EightChainsSpreadOverPages) {
	// Sets the number of chains, and must come before the atlas is begun.
	api->SetParams(35, 8);
	api->BeginLightmapsCache3(1, 0, 0, 0, 1, 0, 0, 0, 1);
	// Light map 0 went to chain 0, so chain 1 is next.
	EXPECT_EQ(api->LMChainCursor, 1);
	for (int i = 1; i <= 9; i++) ASSERT_EQ(api->CreateNewLightmap(), i);
	// The cache textures take slots 0 to 7, so the first chain starts at page 8. Light maps 1 to 7
	// open pages 9 to 15, and light map 8 returns to chain 0 and its second block.
	ExpectAt(0, 8, 0, 0, 0, 0, 4);
	for (int i = 1; i <= 7; i++) ExpectAt(i, 8 + i, 0, 0, 0, 0, 4);
	ExpectAt(8, 8, 1, 0, 0, 0, 4);
	ExpectAt(9, 9, 1, 0, 0, 0, 4);
	for (int s = 0; s < 16; s++) EXPECT_TRUE(api->LightmapContainer->is(s)) << s;
	for (int s = 0; s < 8; s++) EXPECT_EQ(api->LMG[s], nullptr) << "cache slots have no grid";

	// the cache textures: 0 red, 1 green, 2 white, 3 blue, 4..7 white, 16 x 16 RGB
	const unsigned char want[8][3] = {{255, 0, 0},     {0, 255, 0},     {255, 255, 255}, {0, 0, 255},
	                                  {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}};
	for (int s = 0; s < 8; s++) {
		Bytes b(16 * 16 * 3);
		glBindTexture(GL_TEXTURE_2D, api->LightmapContainer->get(s)->apiID);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, b.data());
		// The last texel is the one checked, so a fill that stopped early would be noticed.
		for (int k = 0; k < 3; k++) EXPECT_EQ(b[(16 * 16 - 1) * 3 + k], want[s][k]) << s;
	}

	// a chain whose page fills moves on by the number of chains
	for (int i = 10; i < 8 * 64; i++) api->CreateNewLightmap();
	EXPECT_EQ(api->CreateNewLightmap(), 8 * 64);
	ExpectAt(8 * 64, 16, 0, 0, 0, 0, 4);
	EXPECT_EQ(api->LMChainPage[0], 16);
}

TEST_F(Atlas, SmallLightMapsTakeCells) {
	api->BeginLightmaps();
	// Block (0, 0) belongs to light map 0 as a whole, so a light map of one cell opens block (1,
	// 0).
	EXPECT_EQ(api->CreateNewLightmap(1), 1);
	ExpectAt(1, 0, 1, 0, 0, 0, 1);
	EXPECT_EQ(api->CreateNewLightmap(), 2);
	ExpectAt(2, 0, 2, 0, 0, 0, 4); // block (1, 0) has its corner taken
	// Small light maps go back to a partly used block before a new one is taken: cell 1 of block
	// (1, 0) is free even though block (2, 0) was handed out since.
	EXPECT_EQ(api->CreateNewLightmap(1), 3);
	ExpectAt(3, 0, 1, 0, 1, 0, 1);
	EXPECT_EQ(api->CreateNewLightmap(2), 4);
	ExpectAt(4, 0, 1, 0, 2, 0, 2);
	EXPECT_EQ(api->CreateNewLightmap(3), -1) << "only 1, 2 and 4 cells";
	CLightmap* lm = LM(4);
	// Block 1 x 16 texels + cell 2 x 4 texels = 24; two cells give a side of 8.
	EXPECT_EQ(lm->TexelX(), 24);
	EXPECT_EQ(lm->TexelY(), 0);
	EXPECT_EQ(lm->TexelSide(), 8);
}

TEST_F(Atlas, PatchChangesExactlyItsRectangle) {
	api->BeginLightmaps();
	api->CreateNewLightmap(1);
	api->CreateNewLightmap(1);
	const int n = api->CreateNewLightmap(2); // cell (6, 0): texels 24..31 of rows 0..7
	ExpectAt(n, 0, 1, 0, 2, 0, 2);
	Bytes px(8 * 8 * 4);
	// The buffer is 256 bytes long and this pattern repeats no value within it, so a shifted row,
	// column or channel shows up as a difference.
	for (size_t i = 0; i < px.size(); i++) px[i] = (unsigned char)(i * 3 + 1);
	api->PatchLightmap(n, (const char*)px.data());
	const Bytes page = Page(0);
	for (int y = 0; y < 128; y++)
		for (int x = 0; x < 128; x++) {
			// The rest of the page must still be black, which catches an upload that is too wide
			// or too high.
			const bool in = x >= 24 && x < 32 && y < 8;
			for (int k = 0; k < 3; k++) {
				// The patch has four bytes per texel and the page is read as three, so the fourth
				// byte is skipped. Page texel (25, 1) comes from patch texel 1 x 8 + 1 = 9, at
				// byte 36.
				const int want = in ? px[((y * 8) + (x - 24)) * 4 + k] : 0;
				ASSERT_EQ(page[(y * 128 + x) * 3 + k], want) << x << "," << y;
			}
		}
	// Counted since SetUp, so creating the page and placing the light maps made no such call.
	EXPECT_EQ(GLCallCount[GLF_TexSubImage2D], 1u);
	CLightmap* lm = LM(n);
	ASSERT_NE(lm->backup, nullptr);
	EXPECT_EQ(Bytes(lm->backup, lm->backup + px.size()), px);
	unsigned char* first = lm->backup;
	api->PatchLightmap(n, (const char*)px.data());
	EXPECT_EQ(lm->backup, first) << "a second patch reuses the backup";

	// RGB patch of the full light map 0 at block (0, 0)
	Bytes rgb(16 * 16 * 3, 200);
	api->PatchLightmapRGB(0, (const char*)rgb.data());
	const Bytes page2 = Page(0);
	// Texel (15, 15) is the last one inside the block; the two checks below look one row down and
	// one column to the right.
	EXPECT_EQ(page2[(15 * 128 + 15) * 3], 200);
	EXPECT_EQ(page2[(16 * 128 + 15) * 3], 0);
	EXPECT_EQ(page2[(15 * 128 + 16) * 3], 0);
	EXPECT_EQ(LM(0)->backup[4], 200);
	EXPECT_EQ(LM(0)->backup[6], 200);

	api->ReleaseLightmapBackups();
	EXPECT_EQ(LM(0)->backup, nullptr);
	EXPECT_EQ(LM(n)->backup, nullptr);
	EXPECT_EQ(api->LightmapList->Length(), n + 1) << "the light maps stay";
}

TEST_F(Atlas, NoBackupWithStateVOff) {
	api->BeginLightmaps();
	// After this setting a patch still reaches the page, but no copy of it is kept.
	api->SetParams(29, 87);
	Bytes px(16 * 16 * 4, 50);
	api->PatchLightmap(0, (const char*)px.data());
	EXPECT_EQ(LM(0)->backup, nullptr);
	EXPECT_EQ(Page(0)[0], 50);
}

TEST_F(Atlas, EmptyAtlasAndBadRequests) {
	Bytes px(16 * 16 * 4, 50);
	api->PatchLightmap(0, (const char*)px.data());
	api->PatchLightmapRGB(-1, (const char*)px.data());
	api->SetLightmap(0);
	api->SetLightmap2(3);
	// Without an atlas, patching and binding return before any GL call, so they do not even change
	// the active unit.
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
	EXPECT_EQ(api->CreateNewLightmap(), -1) << "no atlas begun";
	EXPECT_EQ(api->LightmapList->Length(), 0);
	EXPECT_FALSE(api->CreateTextureLightmap(4096));
	EXPECT_FALSE(api->CreateTextureLightmapCache(-1, 1, 1, 1));

	// the last page of the table is full: no page beyond it is made
	ASSERT_TRUE(api->CreateTextureLightmap(TEXTURE_SLOTS - 1));
	const int g = LightmapGridSide();
	for (int r = 0; r < g; r += 4)
		for (int c = 0; c < g; c += 4) setLMG(api->LMG[TEXTURE_SLOTS - 1], c, r, 4, 0);
	EXPECT_EQ(api->CreateNewLightmap(), -1);
	// A request that finds no room leaves no record in the list.
	EXPECT_EQ(api->LightmapList->Length(), 0);
}

TEST_F(Atlas, BindingSelectsThePage) {
	api->BeginLightmaps();
	// With light map 0 that makes 65, so number 64 is alone on page 1.
	for (int i = 0; i < 64; i++) api->CreateNewLightmap();
	api->SetLightmap2(64);
	GLint unit = 0, bound = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	EXPECT_EQ(unit, GL_TEXTURE1_ARB);
	EXPECT_EQ((GLuint)bound, api->LightmapContainer->get(1)->apiID);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
	// One array remembers the page, the other the light-map number.
	EXPECT_EQ(api->BoundTexture[1], 1);
	EXPECT_EQ(api->BoundLightmap[1], 64);
	// Acts on unit 1, which is still active, so texturing does not stay on there for later tests.
	glDisable(GL_TEXTURE_2D);
	// A negative number falls back to light map 0, and so to page 0.
	api->SetLightmap(-4);
	glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
	EXPECT_EQ(unit, GL_TEXTURE0_ARB);
	EXPECT_EQ((GLuint)bound, api->LightmapContainer->get(0)->apiID);
	EXPECT_EQ(api->BoundTexture[0], 0);
	glDisable(GL_TEXTURE_2D);
	// a page whose texture is gone: nothing
	api->LightmapContainer->del(1);
	GLDispatchResetCounts();
	api->SetLightmap(64);
	EXPECT_EQ(GLDispatchTotalCalls(), 0u);
}

TEST_F(Atlas, ReleaseEmptiesEverything) {
	api->BeginLightmapsCache(0.5f, 0.5f, 0.5f);
	// One cache texture takes slot 0, so the first page is slot 1.
	ExpectAt(0, 1, 0, 0, 0, 0, 4);
	EXPECT_TRUE(api->LightmapContainer->is(0));
	// The GL name is saved now, because after the release the container no longer has an entry to
	// read it from.
	const GLuint page = api->LightmapContainer->get(1)->apiID;
	Bytes px(16 * 16 * 4, 9);
	api->PatchLightmap(0, (const char*)px.data());
	api->ReleaseLightmaps();
	EXPECT_EQ(api->LightmapList->Length(), 0);
	EXPECT_FALSE(api->LightmapContainer->is(0));
	EXPECT_FALSE(api->LightmapContainer->is(1));
	// The texture must be gone in GL too, not just in the container.
	EXPECT_FALSE(glIsTexture(page));
	for (unsigned char* g : api->LMG) ASSERT_EQ(g, nullptr);
}

// The grid functions work on plain memory, so this needs no GL context. A grid has one byte per
// cell, row after row, with 0 for free. The caller owns it and frees it with delete[].
TEST(LightmapGrid, MarkClearAndSeek) {
	SIZE_LIGHTMAPS = 16;
	unsigned char* grid = NewLightmapGrid();
	ASSERT_NE(grid, nullptr);
	const int g = LightmapGridSide();
	// A cell is a quarter of the light-map side: 16 / 4 = 4 texels, and 128 / 4 = 32 cells. Sides
	// of 8 and 4 give 64 and 128 below.
	EXPECT_EQ(g, 32);
	EXPECT_EQ(seekLMG(grid, 4, 4), 0);
	setLMG(grid, 0, 0, 4, 123);
	EXPECT_EQ(seekLMG(grid, 4, 4), 4);
	EXPECT_EQ(seekLMG(grid, 1, 1), 4);
	setLMG(grid, 4, 0, 2, 0);
	// Column 5 of row 1 is the far corner of the 2 x 2 mark at column 4; column 6 lies just
	// outside it.
	EXPECT_EQ(grid[5 + g], 1);
	EXPECT_EQ(grid[6], 0);
	setLMG(grid, 6, 0, 3, 0); // not a kind: nothing
	EXPECT_EQ(grid[6], 0);
	setLMG(grid, 6, 0, 1, 0);
	// Row 0 is now taken up to column 6, so the first free cell is 7.
	EXPECT_EQ(seekLMG(grid, 1, 1), 7);
	clearLMG(grid, 0, 0, 4, 0);
	EXPECT_EQ(seekLMG(grid, 4, 4), 0);
	setLMG(grid, g - 2, g - 2, 4, 0); // clipped at the grid's edge, never past it
	EXPECT_EQ(grid[g * g - 1], 1);
	for (int i = 0; i < g * g; i++) grid[i] = 1;
	EXPECT_EQ(seekLMG(grid, 4, 4), -1);
	EXPECT_EQ(seekLMGBlock(grid, 1), -1);
	grid[3 * g + 8] = 0;
	// The result packs the column in the low 16 bits and the row above them: column 8, row 3.
	EXPECT_EQ(seekLMG(grid, 1, 1), 8 + 3 * 65536);
	delete[] grid;
	SIZE_LIGHTMAPS = 8;
	EXPECT_EQ(LightmapGridSide(), 64);
	SIZE_LIGHTMAPS = 4;
	EXPECT_EQ(LightmapGridSide(), 128);
	SIZE_LIGHTMAPS = 16;
}

} // namespace
