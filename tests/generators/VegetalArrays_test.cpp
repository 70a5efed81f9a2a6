// The plant generator's kept level arrays: an array handed out again is reset to fresh records, and a plant comes
// out with the same levels from kept arrays (dirtied by a bigger plant) as from fresh ones (a new thread holds none).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "generators/Generator.h"
#include "generators/Vegetal.h"
#include "generators/VegetalArrays.h"
#include "mesh/Object3D.h"

namespace {

void ExpectFreshVertex(const CVertex& v, int i) {
	const CVector zero;
	for (const CVector* c : {&v.Stok, &v.Aux, &v.Calc, &v.Norm, &v.NormCalc})
		ASSERT_TRUE(c->x == zero.x && c->y == zero.y && c->z == zero.z) << "vertex " << i;
	ASSERT_TRUE(v.Map.x == 0.0f && v.Map.y == 0.0f && v.Map2.x == 0.0f && v.Map2.y == 0.0f) << "vertex " << i;
	ASSERT_TRUE(v.Diffuse.r == 0.0f && v.Diffuse.g == 0.0f && v.Diffuse.b == 0.0f && v.Diffuse.a == 0.0f);
	for (int k = 0; k < 4; k++) ASSERT_TRUE(v.Weight[k] == 0.0f && v.Index[k] == 0) << "vertex " << i;
	ASSERT_TRUE(v.tag == 0 && v.tag2 == 0 && v.group == 0 && v.imass == 0) << "vertex " << i;
}

void ExpectFreshFace(const CFace& f, int i) {
	ASSERT_TRUE(f.i0 == 0 && f.i1 == 0 && f.i2 == 0 && !f.p0 && !f.p1 && !f.p2) << "face " << i;
	ASSERT_TRUE(f.f01 == -1 && f.f12 == -1 && f.f20 == -1) << "face " << i;
	ASSERT_TRUE(f.tag == 0 && f.nL == 0 && f.nL2 == 0 && f.tag2 == 0 && f.tag3 == 0 && f.mark == 0) << "face " << i;
	ASSERT_TRUE(f.Norm.x == 0.0f && f.Map[2].y == 0.0f && f.Diffuse.a == 0.0f && f.work == 0.0f) << "face " << i;
}

struct Plant {
	int levels, segments, spread, seed, builder;
	float extra, lengthRatio, radiusRatio, branching, leafSize, childStart, size, wave;
	int leafLevel;
};

// Every level of a generated plant: its counts and every face's corners. (The positions themselves are left out:
// the same record generated twice in one process, on one thread and with the arrays of the code before they were
// kept, already comes out with some positions moved, so they cannot tell kept arrays from fresh ones.)
std::vector<float> Generate(const Plant& d) {
	CVegetalParams p;
	p.levels = d.levels;
	p.extra = d.extra;
	p.lengthRatio = d.lengthRatio;
	p.radiusRatio = d.radiusRatio;
	p.branching = d.branching;
	p.leafSize = d.leafSize;
	p.segments = d.segments;
	p.spread = d.spread;
	p.childStart = d.childStart;
	p.random = &hazard;
	p.leafLevel = d.leafLevel;
	p.wave = d.wave;
	CVegetal v;
	v.useMetaballs = 0;
	v.gen(&p, d.size, d.seed, d.builder);
	std::vector<float> out;
	for (int L = 0; L < VEGETAL_LEVELS; L++) {
		const CObject3D* o = v.objects[L];
		if (!o) continue;
		out.push_back(float(L));
		out.push_back(float(o->nVertices));
		out.push_back(float(o->nFaces));
		for (int f = 0; f < o->nFaces; f++) {
			const CFace& x = o->Faces[f];
			out.insert(out.end(), {float(x.i0), float(x.i1), float(x.i2)});
		}
	}
	v.clean();
	return out;
}

} // namespace

TEST(VegetalArrays, AnArrayHandedOutAgainHoldsFreshRecords) {
	std::thread([] {
		EXPECT_EQ(KeptLevelBytes(), 0u); // a new thread holds none
		const int size = 1024;
		CVertex* v = TakeLevelVertices(size);
		CFace* f = TakeLevelFaces(size);
		ASSERT_TRUE(v && f);
		// dirty every byte, as a generation leaves them
		std::memset(static_cast<void*>(v), 0x5A, sizeof(CVertex) * size);
		std::memset(static_cast<void*>(f), 0x5A, sizeof(CFace) * size);
		KeepLevelVertices(v, size);
		KeepLevelFaces(f, size);
		EXPECT_EQ(KeptLevelBytes(), (sizeof(CVertex) + sizeof(CFace)) * size);
		CVertex* v2 = TakeLevelVertices(size);
		CFace* f2 = TakeLevelFaces(size);
		EXPECT_EQ(v2, v); // the kept one, not a new one
		EXPECT_EQ(f2, f);
		EXPECT_EQ(KeptLevelBytes(), 0u);
		for (int i = 0; i < size && !testing::Test::HasFatalFailure(); i++) ExpectFreshVertex(v2[i], i);
		for (int i = 0; i < size && !testing::Test::HasFatalFailure(); i++) ExpectFreshFace(f2[i], i);
		// another size is not handed a kept array of the wrong length
		KeepLevelVertices(v2, size);
		CVertex* other = TakeLevelVertices(size / 2);
		EXPECT_NE(other, v2);
		KeepLevelVertices(other, size / 2);
		KeepLevelFaces(f2, size);
		EXPECT_EQ(KeptLevelBytes(), sizeof(CVertex) * (size + size / 2) + sizeof(CFace) * size);
	}).join();
}

TEST(VegetalArrays, PlantsComeOutWithTheSameLevelsFromKeptArraysAsFromFreshOnes) {
	// a bushy plant that fills its levels and grows every array through all its sizes, then smaller ones of both
	// builders, leaves and the wave among them
	const Plant bushy{4, 6, 60, 7, 1, 0.2f, 0.6f, 0.05f, 3.0f, 0.5f, 0.2f, 4.0f, 0.0f, 2};
	const Plant cases[] = {
	    {3, 10, 40, 0, 0, 0.0f, 0.6f, 0.05f, 0.8f, 0.3f, 0.3f, 5.0f, 0.0f, 3},
	    {3, 10, 40, 3, 1, 0.0f, 0.6f, 0.05f, 0.8f, 0.3f, 0.3f, 5.0f, 0.0f, 3},
	    {2, 8, 25, 5, 0, 0.5f, 0.7f, 0.06f, 1.2f, 0.4f, 0.5f, 3.0f, 0.6f, 2},
	    {4, 6, 60, 9, 0, 0.2f, 0.5f, 0.04f, 0.9f, 0.5f, 0.2f, 2.0f, 0.0f, 1},
	};
	for (const Plant& c : cases) {
		std::vector<float> fresh, kept;
		size_t held = 0;
		std::thread([&] { fresh = Generate(c); }).join();
		std::thread([&] {
			Generate(bushy);
			held = KeptLevelBytes();
			kept = Generate(c);
		}).join();
		EXPECT_GT(held, size_t(1) << 20) << "the bushy plant left its arrays kept";
		EXPECT_LE(held, size_t(128) << 20);
		ASSERT_GT(fresh.size(), 3u);
		ASSERT_EQ(fresh.size(), kept.size()) << "levels " << c.levels << " builder " << c.builder;
		size_t differ = 0;
		for (size_t i = 0; i < fresh.size(); i++)
			if (std::memcmp(&fresh[i], &kept[i], sizeof(float)) != 0) differ++;
		EXPECT_EQ(differ, 0u) << "levels " << c.levels << " builder " << c.builder;
	}
}
