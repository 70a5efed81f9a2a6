// Plant shadows on the CPU rasteriser: image sizes, the top view of a leaf card, a flat level, the alpha
// extraction, the quad test and the callback switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h> // getpid: temporary files of their own for tests run at once

#include "LightingTestUtil.h"
#include "SceneTestUtil.h"
#include "generators/Vegetal.h"

namespace {

struct Plant {
	CVegetalParams params;
	CVegetal plant;
	Plant() {
		params.levels = 0;
		plant.params = &params;
	}
	~Plant() {
		for (CObject3D*& m : plant.objects)
			if (m) DeleteMesh(m), m = nullptr;
	}
};

// A leaf card over [0, 2] x [0, 2] in the plane y = h, texture coordinates over the whole texture.
CObject3D* Card(float h, float tilt = 0.0f) {
	CObject3D* o = MakeFan({{0, h, 0}, {2, h + tilt, 0}, {2, h + tilt, 2}, {0, h, 2}}, CVector{0, 1, 0});
	const CVector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (int v = 0; v < 4; v++) o->Vertices[v].Map = uv[v];
	return o;
}

TEST(PlantShadows, ImageSizes) {
	struct Case {
		int quality;
		float size;
		int previous, side;
	} cases[] = {{-1, 3.0f, 64, 16}, {-1, 3.5f, 64, 32}, {0, 3.0f, 64, 32}, {0, 4.0f, 64, 64},
	             {1, 3.0f, 64, 64}, {1, 3.5f, 64, 128}, {2, 3.5f, 64, 64}, {7, 1.0f, 16, 16}};
	for (const Case& c : cases) EXPECT_EQ(PlantShadowSize(c.quality, c.size, c.previous), c.side) << c.quality << " " << c.size;
}

TEST(PlantShadows, TopViewOfAnOpaqueAndAHalfTransparentCard) {
	ScenePtr s{NewScene()};
	Plant p;
	p.params.levels = 0;
	p.plant.objects[0] = Card(1.0f, 0.5f);
	s->vegetals[0].first = &p.plant;
	s->PlantShadowMode = 0;
	std::vector<unsigned char> opaque(8 * 8, 255);
	unsigned char* image = s->PrecalcShadowMapVegetal(0, 32, 32, opaque.data(), 8, 8);
	ASSERT_NE(image, nullptr);
	int unset = 0;
	for (int y = 0; y < 32; y++)
		for (int x = 0; x < 32; x++)
			if (image[x + 32 * y] == 0) {
				unset++;
				EXPECT_TRUE(x == 0 || y == 0 || x == 31 || y == 31) << x << " " << y;
			}
	EXPECT_LT(unset, 2 * 32);
	delete[] image;
	// alpha half of 128 over its left half: those texels carry it
	std::vector<unsigned char> half(8 * 8, 255);
	for (int y = 0; y < 8; y++)
		for (int x = 0; x < 4; x++) half[x + 8 * y] = 128;
	image = s->PrecalcShadowMapVegetal(0, 32, 32, half.data(), 8, 8);
	ASSERT_NE(image, nullptr);
	EXPECT_NEAR(image[8 + 32 * 16], 128, 8);
	EXPECT_EQ(image[24 + 32 * 16], 255);
	delete[] image;
	s->vegetals[0].first = nullptr;
}

TEST(PlantShadows, AFlatLevelGivesAFiniteImageAndTheSunViewIsSquare) {
	ScenePtr s{NewScene()};
	Plant p;
	p.plant.objects[0] = Card(1.0f); // flat: no extent along y
	s->vegetals[0].first = &p.plant;
	for (int mode : {0, 666}) {
		SCOPED_TRACE(mode);
		s->PlantShadowMode = mode;
		s->SunDirection.Init(0, 1, 0);
		unsigned char* image = s->PrecalcShadowMapVegetal(0, 16, 16, nullptr, 0, 0);
		ASSERT_NE(image, nullptr);
		delete[] image;
	}
	s->PlantShadowMode = 666;
	EXPECT_EQ(s->PrecalcShadowMapVegetal(0, 16, 8, nullptr, 0, 0), nullptr);
	p.params.levels = VEGETAL_LEVELS; // past the level slots
	EXPECT_EQ(s->PrecalcShadowMapVegetal(0, 16, 16, nullptr, 0, 0), nullptr);
	s->vegetals[0].first = nullptr;
}

TEST(PlantShadows, AlphaExtraction) {
	std::vector<char> rgba{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, static_cast<char>(200)};
	int w = 0, h = 0;
	unsigned char* a = shadowmapalphatexture(&w, &h, rgba.data(), 3, 1);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(w, 3);
	EXPECT_EQ(h, 1);
	EXPECT_EQ(a[0], 4);
	EXPECT_EQ(a[1], 8);
	EXPECT_EQ(a[2], 200);
	delete[] a;
	EXPECT_EQ(shadowmapalphatexture(&w, &h, nullptr, 3, 1), nullptr);
}

TEST(PlantShadows, QuadTestEndsOnThePlaneAreNoHit) {
	ScenePtr s{NewScene()};
	// the box's top face as the coarse test turns it: corners turning against its normal (0, 0, 1)
	const CVector c0{0, 1, 1}, c1{1, 1, 1}, c2{1, 0, 1}, c3{0, 0, 1}, N{0, 0, 1};
	EXPECT_TRUE(s->IntersectQuad({0.5f, 0.5f, 3}, {0.5f, 0.5f, 0}, c0, c1, c2, c3, N));
	EXPECT_FALSE(s->IntersectQuad({0.5f, 0.5f, 3}, {0.5f, 0.5f, 1}, c0, c1, c2, c3, N)); // ends on the plane
	EXPECT_FALSE(s->IntersectQuad({1.5f, 0.5f, 3}, {1.5f, 0.5f, 0}, c0, c1, c2, c3, N)); // outside
	EXPECT_FALSE(s->IntersectQuad({0.5f, 0.5f, 3}, {0.5f, 0.5f, 2}, c0, c1, c2, c3, N)); // one side
}

bool Callback(CVertexBuffer*, int, int, int) {
	return true;
}

TEST(PlantShadows, DynamicShadowCallback) {
	ScenePtr s{NewScene()};
	s->SetDynamicShadowsForVegetals(Callback);
	EXPECT_EQ(s->plantDynamicShadows, 1);
	EXPECT_EQ(s->plantShadowParameters.ContextFunction, Callback);
	s->SetDynamicShadowsForVegetals(nullptr);
	EXPECT_EQ(s->plantDynamicShadows, 0);
}

} // namespace

namespace {

TEST(PlantShadows, SunTestsOfAPlant) {
	ScenePtr s{NewScene()};
	s->SunDirection.Init(0, -1, 0);
	s->nVegetals = 1;
	Plant p;
	p.params.leafSize = 1.0f;
	p.plant.leafMin.Init(-1, 0, -1); // box A, relative to the position
	p.plant.leafMax.Init(1, 4, 1);
	// box B and the world box must not be the ones read
	p.plant.allMin.Init(-50, -50, -50);
	p.plant.allMax.Init(50, 50, 50);
	s->vegetals[0].first = &p.plant;
	const int side = 8;
	std::vector<unsigned char> image(side * side, 0);
	image[side / 2 + side * (side / 2)] = 200;
	s->PlantShadowBlocks[0] = image.data();
	s->PlantShadowSides[0] = side;
	struct Case {
		const char* what;
		CVector position, q;
		float leafSize;
		bool coarse, fine;
	} cases[] = {
	    {"on the sunray through K: texel (s/2, s/2)", {0, 0, 0}, {0, 1, 0}, 1.0f, true, true},
	    {"the box moves with the position", {5, 0, 0}, {5, 1, 0}, 1.0f, true, true},
	    {"where the plant stood before it moved", {5, 0, 0}, {0, 1, 0}, 1.0f, false, false},
	    {"inside the box, projected outside the image", {0, 0, 0}, {0.9f, 1, 0.9f}, 1.0f, true, false},
	    {"beside the box", {0, 0, 0}, {3, 1, 0}, 1.0f, false, false},
	    {"a plant without a shadow (leaf size 0)", {0, 0, 0}, {0, 1, 0}, 0.0f, false, false},
	    {"a plant without a shadow (leaf size < 0)", {0, 0, 0}, {0, 1, 0}, -1.0f, false, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		p.plant.position = c.position;
		p.params.leafSize = c.leafSize;
		EXPECT_EQ(s->ShadowedByVegetalsGruge(0, c.q, 0.5f), c.coarse);
		EXPECT_EQ(s->ShadowedByVegetals(0, c.q, 0.5f), c.fine);
	}
	p.plant.position.Init(0, 0, 0);
	p.params.leafSize = 1.0f;
	image[side / 2 + side * (side / 2)] = 100; // not above 128
	EXPECT_FALSE(s->ShadowedByVegetals(0, CVector{0, 1, 0}, 0.5f));
	// records without a plant object, or without parameters, and records out of range shade nothing
	p.plant.params = nullptr;
	EXPECT_FALSE(s->ShadowedByVegetalsGruge(0, CVector{0, 1, 0}, 0.5f));
	p.plant.params = &p.params;
	s->vegetals[0].first = nullptr;
	EXPECT_FALSE(s->ShadowedByVegetalsGruge(0, CVector{0, 1, 0}, 0.5f));
	EXPECT_FALSE(s->ShadowedByVegetals(0, CVector{0, 1, 0}, 0.5f));
	EXPECT_FALSE(s->ShadowedByVegetalsGruge(-1, CVector{0, 1, 0}, 0.5f));
	EXPECT_FALSE(s->ShadowedByVegetals(MAX_WORLD_OBJECTS, CVector{0, 1, 0}, 0.5f));
	s->PlantShadowBlocks[0] = nullptr;
	s->PlantShadowSides[0] = 0;
	s->nVegetals = 0;
}

} // namespace

namespace {

// The sun view against an independent rasterisation of the same triangles (tests/fixtures/plant_sun_view.py,
// numpy): away from the triangles' edges, every texel is covered exactly where some triangle covers it.
TEST(PlantShadows, SunViewMatchesAnIndependentRasterisation) {
	ScenePtr s{NewScene()};
	Plant p;
	p.params.levels = 1;
	// level 0, a slanted trunk; level 1, a tilted leaf card and a leaf off to one side (nothing symmetric,
	// so a mirrored or unturned image cannot match)
	p.plant.objects[0] = MakeFan({{-0.3f, 0, -0.2f}, {0.3f, 0, 0.2f}, {0.5f, 3, 0.4f}, {-0.1f, 3, 0.0f}}, CVector{1, 0, -1});
	CObject3D* leaves = new CObject3D;
	const CVector c[7] = {{-1.5f, 3, -1}, {1.5f, 3.4f, -1}, {1.5f, 3.4f, 1.2f}, {-1.5f, 3, 1.2f},
	                      {1, 2, 1}, {2.5f, 2.5f, 1.5f}, {1.5f, 3, -0.5f}};
	leaves->Init(7, 3);
	for (int v = 0; v < 7; v++) leaves->Vertices[v].Stok = c[v];
	leaves->Faces[0].Init(0, 1, 2);
	leaves->Faces[1].Init(0, 2, 3);
	leaves->Faces[2].Init(4, 5, 6);
	leaves->SetFaces();
	p.plant.objects[1] = leaves;
	p.plant.textures[0] = 1;
	p.plant.textures[1] = 2;
	s->vegetals[0].first = &p.plant;
	s->PlantShadowMode = 1;
	const CVector sun{0.4f, -1.0f, 0.3f};
	s->SunDirection = sun;
	const int W = 32;
	unsigned char* image = s->PrecalcShadowMapVegetal(0, W, W, nullptr, 0, 0);
	ASSERT_NE(image, nullptr);

	const std::string path = testing::TempDir() + "plant_sun_view_" + std::to_string(getpid()) + ".txt";
	{
		FILE* f = std::fopen(path.c_str(), "w");
		ASSERT_NE(f, nullptr);
		std::fprintf(f, "%d %.9g %.9g %.9g\n", W, sun.x, sun.y, sun.z);
		for (int l = 0; l <= 1; l++) {
			const CObject3D* m = p.plant.objects[l];
			for (int t = 0; t < m->nFaces; t++) {
				std::fprintf(f, "%d", l);
				for (int q : {m->Faces[t].i0, m->Faces[t].i1, m->Faces[t].i2}) {
					const CVector& v = m->Vertices[q].Stok;
					std::fprintf(f, " %.9g %.9g %.9g", v.x, v.y, v.z);
				}
				std::fprintf(f, "\n");
			}
		}
		std::fclose(f);
	}
	std::string want;
	if (FILE* py = popen(("/usr/bin/python3 " ENGINE_FIXTURES "/plant_sun_view.py " + path).c_str(), "r")) {
		char buf[256];
		while (std::fgets(buf, sizeof(buf), py)) want += buf;
		pclose(py);
	}
	std::remove(path.c_str());
	ASSERT_EQ(want.size(), static_cast<size_t>(W * W)) << "/usr/bin/python3 with numpy is needed";
	int covered = 0, empty = 0, wrong = 0;
	for (int i = 0; i < W * W; i++) {
		if (want[i] == '?') continue;
		const bool on = image[i] != 0;
		(want[i] == '1' ? covered : empty)++;
		if (on != (want[i] == '1')) {
			wrong++;
			ADD_FAILURE() << "texel " << i % W << ", " << i / W << ": " << int(image[i]) << ", expected " << want[i];
		}
	}
	if (wrong)
		for (int y = 0; y < W; y++) {
			std::string row;
			for (int x = 0; x < W; x++) row += std::string(1, image[x + W * y] ? '#' : '.') + want[x + W * y];
			std::printf("%s\n", row.c_str());
		}
	EXPECT_EQ(wrong, 0);
	// enough of both kinds away from the edges for the comparison to mean something
	EXPECT_GT(covered, 50);
	EXPECT_GT(empty, 50);
	delete[] image;
	s->vegetals[0].first = nullptr;
}

} // namespace

namespace {

// The world boxes of a plant over its levels 0 .. n: 1.5 x the rest positions for the light queries, 1.05 x for
// the cube; both moved by the plant's position.
TEST(PlantShadows, PlantBoxes) {
	ScenePtr s{NewScene()};
	Plant p;
	p.params.levels = 1;
	p.plant.position.Init(10, 20, 30);
	p.plant.objects[0] = MakeFan({{-1, 0, -2}, {1, 0, -2}, {1, 4, 2}}, CVector{0, -1, 1});
	p.plant.objects[1] = MakeFan({{-2, 3, 0}, {2, 3, 0}, {0, 6, 1}}, CVector{0, 0, 1});
	p.plant.objects[2] = MakeFan({{-100, 0, 0}, {100, 0, 0}, {0, 100, 0}}, CVector{0, 0, 1}); // past level n
	struct Case {
		float k;
		bool cube;
	} cases[] = {{1.5f, false}, {1.05f, true}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.k);
		p.plant.boxValid = 0;
		for (float& b : p.plant.box) b = -7.0f;
		CObject3D* cube = nullptr;
		if (c.cube)
			cube = s->CubeVegetal(&p.plant);
		else
			s->BoxVegetal(&p.plant);
		const float want[9] = {10 - 2 * c.k, 20 + 0 * c.k, 30 - 2 * c.k, 10 + 2 * c.k, 20 + 6 * c.k, 30 + 2 * c.k,
		                       10, 20 + 3 * c.k, 30};
		for (int i = 0; i < 9; i++) EXPECT_NEAR(p.plant.box[i], want[i], 1e-4f) << i;
		EXPECT_EQ(p.plant.boxValid, c.cube ? 0 : 1);
		if (cube) {
			EXPECT_NEAR(cube->Coo.x, 10.0f, 1e-4f);
			EXPECT_NEAR(cube->Coo.y, 20 + 3 * c.k, 1e-4f);
			EXPECT_NEAR(cube->Coo.z, 30.0f, 1e-4f);
			float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
			for (int v = 0; v < cube->nVertices; v++) {
				const CVector& q = cube->Vertices[v].Stok;
				const float xyz[3] = {q.x, q.y, q.z};
				for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], xyz[a]), hi[a] = std::max(hi[a], xyz[a]);
			}
			EXPECT_NEAR(hi[0] - lo[0], 4 * c.k, 1e-4f);
			EXPECT_NEAR(hi[1] - lo[1], 6 * c.k, 1e-4f);
			EXPECT_NEAR(hi[2] - lo[2], 4 * c.k, 1e-4f);
			EXPECT_NEAR(hi[1] + lo[1], 0.0f, 1e-4f); // centred on its own origin
			DeleteMesh(cube);
		}
	}
	p.plant.boxValid = 1;
	DeleteMesh(s->CubeVegetal(&p.plant));
	EXPECT_EQ(p.plant.boxValid, 1) << "the cube leaves the flag alone";
}

} // namespace
