// The light-map bake into the atlas on the render tests' pbuffer context: the exact bytes of a sunlit chart's
// eight pages read from the renderer's kept copies, the pool and the single-threaded twin giving the same atlas,
// and the pending lists emptied by the upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "LightingTestUtil.h"
#include "SceneTestUtil.h"
#include "StructureTestUtil.h"
#include "mesh/LightmapSize.h"
#include "render/3DAPIBase.h"
#include "base/Tolerances.h"
#include "generators/Vegetal.h"
#include "render/VertexBuffer.h"
#include "scene/LightMaps.h"

#include "GLTestContext.h"

namespace {

// Runs the light-map bake, the projector light maps and the plant shadow decals on a GL context
// and checks what they leave behind. The atlas tests add objects, call Boxes, bake through the
// pool or one object at a time, and compare the renderer's kept page copies. The later tests use a
// second fixture and look at vertex buffers, lights and texture contents. Page size, core count
// and precision are globals, so each is put back after use, or the next test would start with
// changed values.
struct AtlasWorld : World {
	C3DAPIBASE* api = nullptr;
	// The page size is set before InitLightmaps because the pages are made from it. Size 8 keeps a
	// full page down to 64 texels.
	bool Start() {
		if (!GLTestContext()) return false;
		api = new C3DAPIBASE;
		s->Renderer = api;
		s->LightmapSize = 8;
		s->RandomShadow = 0;
		s->InitLightmaps();
		return true;
	}
	// api is null when Start found no context. Otherwise the light maps go first, while the
	// renderer that holds them is alive.
	~AtlasWorld() {
		if (api) {
			api->ReleaseLightmaps();
			delete api;
		}
		s->Renderer = nullptr;
		SIZE_LIGHTMAPS = 16;
	}
	// the kept RGBA copy of light map n
	std::vector<unsigned char> Kept(int n) {
		CLightmap* lm = CList<CLightmap>::ValueOf(api->LightmapList->GetElement(n));
		// An empty vector stands for a page without a kept copy, so a comparison with real texels
		// fails instead of reading through a null pointer.
		if (!lm || !lm->backup) return {};
		return std::vector<unsigned char>(lm->backup, lm->backup + lm->backupBytes);
	}
	int Count() const { return api->LightmapList->Length(); }
};

std::vector<unsigned char> Fill(int texels, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
	std::vector<unsigned char> v;
	for (int i = 0; i < texels; i++) v.insert(v.end(), {r, g, b, a});
	return v;
}

TEST(LightmapAtlas, SunlitChartPagesExactly) {
	// Both ways of baking must give the same literal bytes, so each is checked against fixed
	// values in a world of its own.
	for (bool twin : {false, true}) {
		SCOPED_TRACE(twin ? "twin" : "pool");
		AtlasWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		// The first eight pages are taken, so the chart's pages begin at 8. The indices below rest
		// on this.
		EXPECT_EQ(w.s->NextLightmap, 8);
		w.s->SunDirection.Init(0, 1, 0);
		w.s->SunColor.Init(1, 1, 1);
		w.s->Ambient.Init(0.1f, 0.1f, 0.1f, 1.0f);
		// exterior: drawn inside out, so its normal along the sun is lit (lit = 1)
		const int i = w.Add(MakeFan({{0, 0, 0}, {6, 0, 0}, {6, 0, 6}, {0, 0, 6}}, CVector{0, 1, 0}, 2));
		w.s->WorldSwitch[i] = 0;
		w.s->Boxes(-1);
		// The page bytes below hold just for this content of the light slots, so the test stops
		// here if it differs.
		ASSERT_EQ(w.s->WorldObjects[i]->lightSlots[0], -666);
		ASSERT_EQ(w.s->WorldObjects[i]->lightSlots[1], -1);
		if (twin) {
			w.s->CreateLightmapWorldObject(i);
		} else {
			// The override is global. It is set only around the bake and goes back to 0 at once,
			// so that later tests are not affected.
			LM_TEST_CORES = 2;
			w.s->CalculateLightmapsWithPool();
			LM_TEST_CORES = 0;
		}
		// Eight initial pages and eight for the one chart.
		ASSERT_EQ(w.Count(), 16);
		const int texels = 8 * 8; // area 36: class 4
		// The ambient 0.1 gives 0.1 * 255 = 25.5, cut to 25. Full sun gives 255.
		const auto white = Fill(texels, 255, 255, 255, 255), dim = Fill(texels, 25, 25, 25, 255);
		EXPECT_EQ(w.Kept(8), white) << "combination 1";
		EXPECT_EQ(w.Kept(9), Fill(texels, 128, 128, 255, 128)) << "direction";
		// Combination m lies on page 8 + m. Odd ones hold the sunlit white, here pages 11, 13 and
		// 15, and even ones only the ambient, pages 10, 12 and 14.
		for (int m = 2; m <= 7; m++) EXPECT_EQ(w.Kept(8 + m), m % 2 ? white : dim) << "combination " << m;
		const CObject3D* o = w.s->WorldObjects[i];
		for (int f = 0; f < o->nFaces; f++) {
			// A face keeps the numbers of the chart's first two pages: nL the first combination
			// and nL2 the direction.
			EXPECT_EQ(o->Faces[f].nL, 8);
			EXPECT_EQ(o->Faces[f].nL2, 9);
		}
		// Only the pool run is asked about the pending list. It must still exist but be empty,
		// with its head cleared as well as its length.
		if (!twin) {
			ASSERT_NE(o->PendingLightmaps, nullptr);
			EXPECT_EQ(o->PendingLightmaps->Length(), 0);
			EXPECT_EQ(o->PendingLightmaps->First, nullptr);
		}
	}
}

TEST(LightmapAtlas, PoolAndTwinGiveTheSameAtlas) {
	struct Baked {
		std::vector<std::vector<unsigned char>> tiles;
		std::vector<int> indices;
		std::vector<float> uv;
	};
	// The lambda returns nothing, which ASSERT_TRUE requires. A failed start leaves only the
	// lambda and keeps out empty, and the tile count below then fails.
	auto run = [](bool twin, Baked* out) {
		AtlasWorld w;
		ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
		w.s->SunDirection.Init(0.4f, -1.0f, 0.3f);
		w.s->LightReach = 20.0f;
		for (int l = 0; l < 3; l++) w.api->SetLightPoint(l, CVector{4.0f * l, 2.0f, 1.0f}, 1.0f, 0.7f, 0.4f, 0.1f, 30.0f);
		w.api->NbLights = 3;
		for (int i = 0; i < 10; i++) {
			const CVector lo{4.0f * i, 0, 0};
			// The boxes grow with i, from 1.0 by 1.5 to 4.6 by 6.0 on the ground, so charts of
			// differing areas are baked. Odd ones are exterior.
			const int k = w.Add(MakeBox(lo, lo + CVector{1.0f + 0.4f * i, 2.0f, 1.5f + 0.5f * i}, ALL_SIDES, i % 2 ? 2 : 0));
			w.s->WorldSwitch[k] = i == 4 ? 1 : 0; // one without a light map
		}
		w.s->CalcLinks();
		w.s->Boxes(-1);
		if (twin) {
			// The direct call is made per object, so the loop itself has to pass over what is not
			// bakeable. Going in index order fixes the page numbers that the pool must reproduce.
			for (int i = 0; i < w.s->nWorldObjects; i++)
				if (w.s->Bakeable(i)) w.s->CreateLightmapWorldObject(i);
		} else {
			LM_TEST_CORES = 4;
			w.s->CalculateLightmapsWithPool();
			LM_TEST_CORES = 0;
		}
		for (int n = 0; n < w.Count(); n++) out->tiles.push_back(w.Kept(n));
		for (int i = 0; i < w.s->nWorldObjects; i++) {
			const CObject3D* o = w.s->WorldObjects[i];
			for (int f = 0; f < o->nFaces; f++) out->indices.insert(out->indices.end(), {o->Faces[f].nL, o->Faces[f].nL2});
			for (int v = 0; v < o->nVertices; v++) out->uv.insert(out->uv.end(), {o->Vertices[v].Map2.x, o->Vertices[v].Map2.y});
		}
	};
	Baked pool, twin;
	run(false, &pool);
	run(true, &twin);
	// Nine of the ten boxes are baked, each with six sides of eight pages: 8 + 9 * 6 * 8 = 440.
	EXPECT_EQ(pool.tiles.size(), 8u + 9 * 6 * 8);
	EXPECT_EQ(pool.tiles, twin.tiles);
	EXPECT_EQ(pool.indices, twin.indices);
	// The floats are compared exactly, without a tolerance, as the order in which threads finish
	// must not change a single bit.
	EXPECT_EQ(pool.uv, twin.uv);
}

} // namespace

namespace {

// Holds a C3DAPI and makes no light-map pages, so tests on it can't count on a page list.
struct ProjectionWorld : World {
	C3DAPI* api = nullptr;
	bool Start() {
		if (!GLTestContext()) return false;
		api = new C3DAPI;
		s->Renderer = api;
		return true;
	}
	// The projected buffers are dropped while the renderer is still attached, and only then is it
	// detached and deleted. Low precision comes back last because SMALLF is global and the tests
	// raise the precision.
	~ProjectionWorld() {
		s->LightMapsKill();
		s->Renderer = nullptr;
		delete api;
		s->SetLowPrecision();
	}
};

TEST(ProjectedLightmaps, WithoutProjectorsNothingAndThePrecisionKept) {
	ProjectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	w.Add(MakeSquare(0.0f, 4.0f, CVector{0, 1, 0}));
	// Tried from both settings: an init that always ended in one fixed precision would pass one
	// half and fail the other.
	w.s->SetHighPrecision();
	w.s->LightMapsInit();
	EXPECT_EQ(w.s->ProjectedLightmapVB[0], nullptr);
	EXPECT_EQ(w.s->Precision, 1);
	EXPECT_FLOAT_EQ(SMALLF, 1e-6f);
	w.s->SetLowPrecision();
	w.s->LightMapsInit();
	EXPECT_EQ(w.s->Precision, 0);
	EXPECT_FLOAT_EQ(SMALLF, 1e-5f);
}

TEST(ProjectedLightmaps, ReceiversProjectorLightAndKill) {
	ProjectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	// two ceilings above the projector, facing down to its light
	const int a = w.Add(MakeSquare(5.0f, 3.0f, CVector{0, -1, 0}));
	const int b = w.Add(MakeSquare(5.0f, 3.0f, CVector{0, -1, 0}));
	// The two names differ only by the final 2. The first ceiling must get no buffer and the
	// second must get one, so the name has to match as a whole, not as a prefix.
	std::snprintf(w.s->WorldObjects[a]->Name, 128, "NOEMITANCE");
	std::snprintf(w.s->WorldObjects[b]->Name, 128, "NOEMITANCE2");
	// the projector: a small square whose faces all face +y, at (0, 2, 0)
	CObject3D* p = MakeSquare(0.0f, 0.5f, CVector{0, 1, 0}, 55);
	p->Coo.Init(0, 2, 0);
	// Run after the move and before the square joins the world, so that the init sees it at its
	// new place.
	p->Calculate();
	const int k = w.Add(p);
	w.api->NbLights = 2;
	w.s->LightMapsInit();
	// The temporary light went into slot 2, just past the two counted lights, and the count must
	// be back to 2 afterwards.
	EXPECT_EQ(w.api->NbLights, 2);
	// the temporary light one unit below the projector's origin
	EXPECT_FLOAT_EQ(w.api->Lights[2].position.x, 0.0f);
	EXPECT_FLOAT_EQ(w.api->Lights[2].position.y, 1.0f);
	EXPECT_FLOAT_EQ(w.api->Lights[2].position.z, 0.0f);
	EXPECT_EQ(w.s->ProjectedLightmapVB[a], nullptr);
	ASSERT_NE(w.s->ProjectedLightmapVB[b], nullptr);
	EXPECT_GT(w.s->ProjectedLightmapVB[b]->nVerticesDrawn, 0);
	{
		// the projector's square seen from its light (0, 1, 0) lands on the ceiling y = 5 four times as large:
		// the received vertices lie there, inside |x|, |z| <= 2, and reach its corners
		const CVertexBuffer* vb = w.s->ProjectedLightmapVB[b];
		ASSERT_NE(vb->Vertices, nullptr);
		// The smaller of |x| and |z| is 2 only at a corner: the middle of an edge, (2, 0), gives
		// 0. The largest such value therefore proves that a corner was reached.
		float reach = 0.0f;
		for (int v = 0; v < vb->nVerticesDrawn; v++) {
			const float* q = vb->Vertices + 3 * v;
			EXPECT_NEAR(q[1], 5.0f, 1e-3f) << v;
			EXPECT_LE(std::fabs(q[0]), 2.0f + 1e-3f) << v;
			EXPECT_LE(std::fabs(q[2]), 2.0f + 1e-3f) << v;
			reach = std::max(reach, std::min(std::fabs(q[0]), std::fabs(q[2])));
		}
		// The light is 1 below the projector and 4 below the ceiling, so the half side 0.5 grows
		// to 2. The ceiling's half side of 3 leaves room for all of it.
		EXPECT_NEAR(reach, 2.0f, 1e-3f);
	}
	EXPECT_EQ(w.s->ProjectedLightmapVB[b]->Flags, 0x200087u);
	EXPECT_EQ(w.s->ProjectedLightmapVB[k], nullptr);
	EXPECT_EQ(w.api->LargeBuffer3, &w.api->LargeBuffers[2]);
	// Called here to check that the three slots are emptied. The destructor calls it again, so a
	// second kill must do no harm.
	w.s->LightMapsKill();
	for (int i = 0; i < 3; i++) EXPECT_EQ(w.s->ProjectedLightmapVB[i], nullptr);
}

} // namespace

namespace {

TEST(PlantDecals, ExteriorReceiversTexturesAndKill) {
	ProjectionWorld w;
	ASSERT_TRUE(w.Start()) << "no GLX context: run under xvfb-run";
	w.s->SunDirection.Init(0, -1, 0);
	w.s->PlantShadowMode = 0;
	// a plant: one leaf level, a card above the ground
	CVegetalParams params;
	params.levels = 0;
	params.leafSize = 1.0f;
	CVegetal plant;
	plant.params = &params;
	plant.position.Init(0, 0, 0);
	plant.objects[0] = MakeSquare(2.0f, 1.0f, CVector{0, 1, 0});
	// Gives the four corners the coordinates (0,0), (1,0), (1,1) and (0,1), so the card shows the
	// whole leaf image once.
	for (int v = 0; v < 4; v++) plant.objects[0]->Vertices[v].Map.Init(v == 1 || v == 2 ? 1.0f : 0.0f, v >= 2 ? 1.0f : 0.0f);
	// The box encloses the card, which lies at y = 2 and reaches 1 to each side.
	plant.leafMin.Init(-1, 1.5f, -1);
	plant.leafMax.Init(1, 2.5f, 1);
	w.s->vegetals[0].first = w.s->vegetals[0].second = &plant;
	// a second plant whose leaf size (the fifth parameter) is 0: no image, no texture
	CVegetalParams bare = params;
	bare.leafSize = 0.0f;
	CVegetal shadowless;
	shadowless.params = &bare;
	// Shares the first plant's mesh, so the leaf size is what sets the two plants apart. The
	// shared pointer has to be cleared before the mesh is deleted at the end.
	shadowless.objects[0] = plant.objects[0];
	w.s->vegetals[1].first = w.s->vegetals[1].second = &shadowless;
	w.s->nVegetals = 2;
	w.s->VegetalSizes[0] = w.s->VegetalSizes[1] = 3.5f;
	// Plant n uses texture 300 + n, so 301 would be the second plant's and must not exist.
	w.s->PlantShadowTextureBase = 300;
	w.s->Ambient.r = w.s->Ambient.g = w.s->Ambient.b = 0.1f;
	w.s->PlantShadowOption = -1; // small images: 32 for a size above 3
	// exterior grounds (drawn inside out: their mesh normals point down); one underwater, one of drawn faces only
	const int ground = w.Add(MakeSquare(0.0f, 4.0f, CVector{0, -1, 0}, 2));
	const int under = w.Add(MakeSquare(0.0f, 4.0f, CVector{0, -1, 0}, 2));
	std::snprintf(w.s->WorldObjects[under]->Name, 128, "UNDERWATER");
	const int drawn = w.Add(MakeSquare(0.0f, 4.0f, CVector{0, -1, 0}, 2));
	for (int f = 0; f < w.s->WorldObjects[drawn]->nFaces; f++) w.s->WorldObjects[drawn]->Faces[f].drawMode = 1;
	w.api->NbLights = 3;
	w.s->SetHighPrecision();
	w.s->ShadowMapsVegetalsInit();
	EXPECT_EQ(w.s->Precision, 1);
	EXPECT_FLOAT_EQ(SMALLF, 1e-6f);
	EXPECT_EQ(w.api->NbLights, 3);
	EXPECT_EQ(w.s->PlantShadowSides[0], 32);
	ASSERT_NE(w.s->PlantShadowBlocks[0], nullptr);
	ASSERT_NE(w.s->PlantShadowVB[ground], nullptr);
	EXPECT_GT(w.s->PlantShadowVB[ground]->nVerticesDrawn, 0);
	EXPECT_EQ(w.s->PlantShadowVB[ground]->Flags, 0x2100C7u);
	EXPECT_EQ(w.s->PlantShadowVB[under], nullptr);
	EXPECT_EQ(w.s->PlantShadowVB[drawn], nullptr);
	EXPECT_EQ(w.s->PlantShadowBlocks[1], nullptr);
	EXPECT_EQ(w.s->PlantShadowSides[1], 0);
	EXPECT_FALSE(w.api->TextureContainer->is(301));
	// the texture: the image as alpha over the ambient colour, 0.1 -> 25 (white with the prelit texture set)
	auto texels = [&]() {
		// The buffer starts at 7, a value that matches neither the 25 nor the 255 expected later,
		// so texels that were never written are noticed. A missing texture gives an empty vector,
		// which the size checks catch.
		std::vector<unsigned char> px(32 * 32 * 4, 7);
		if (!w.api->TextureContainer->is(300)) return std::vector<unsigned char>{};
		glBindTexture(GL_TEXTURE_2D, w.api->TextureContainer->get(300)->getApiID());
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
		return px;
	};
	std::vector<unsigned char> px = texels();
	ASSERT_EQ(px.size(), 32u * 32 * 4);
	int opaque = 0;
	for (int i = 0; i < 32 * 32; i++) {
		for (int c = 0; c < 3; c++) EXPECT_EQ(px[4 * i + c], 25) << i;
		// The alpha must be the shadow image itself, byte for byte, and at least one texel must be
		// fully opaque, or an empty image would pass.
		EXPECT_EQ(px[4 * i + 3], w.s->PlantShadowBlocks[0][i]) << i;
		opaque += px[4 * i + 3] == 255;
	}
	EXPECT_GT(opaque, 0);
	w.s->PrelitTextures = 1;
	// A second init without a kill in between must replace the texture: the colour turns from 25
	// to 255.
	w.s->ShadowMapsVegetalsInit();
	px = texels();
	ASSERT_EQ(px.size(), 32u * 32 * 4);
	for (int i = 0; i < 32 * 32; i++)
		for (int c = 0; c < 3; c++) EXPECT_EQ(px[4 * i + c], 255) << i;
	w.s->PrelitTextures = 0;
	w.s->ShadowMapsVegetalsKill();
	EXPECT_EQ(w.s->PlantShadowBlocks[0], nullptr);
	EXPECT_EQ(w.s->PlantShadowSides[0], 0);
	EXPECT_EQ(w.s->PlantShadowVB[ground], nullptr);
	// w was declared before the plants and is destroyed after them, so the world must let go of
	// their addresses here.
	w.s->nVegetals = 0;
	w.s->vegetals[0].first = w.s->vegetals[0].second = nullptr;
	w.s->vegetals[1].first = w.s->vegetals[1].second = nullptr;
	shadowless.objects[0] = nullptr;
	// The mesh is freed once, through the one pointer left, which is then cleared so that the
	// plant's own teardown finds nothing.
	DeleteMesh(plant.objects[0]);
	plant.objects[0] = nullptr;
}

} // namespace
