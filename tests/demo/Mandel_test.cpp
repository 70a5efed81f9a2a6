// InitMandel's progress bar and halves, and the effect Mandel on small stand-in halves, judged from captured frames
// and the renderer's dispatch counts.
#include "EffectHarness.h"
#include "MeshChecks.h"

#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Surfaces.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>

using namespace fxtest;

namespace {

void NoSleep(int) {}

class DemoMandel : public EffectFolderTest {
protected:
	void SetUp() override {
		EffectFolderTest::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(WritePng("data/explo.png", 32, 32, [](int x, int y) { return (x + y) % 9 == 0 ? 0xFFC080FFu : 0x100818FFu; }));
		ASSERT_TRUE(WritePng("data/mandel.png", 16, 16, [](int x, int) { return x < 8 ? 0x8080FFFFu : 0xFF8080FFu; }));
		EffectSleep = NoSleep;
		gCapture.Reset();
		gCapture.limit = 80;
		gCapture.surfaces = false;
	}
	static int Grey(const Frame& f, int x, int y) {
		const unsigned char* px = &f.rgb[((size_t)y * kW + (size_t)x) * 3];
		return (px[0] + px[1] + px[2]) / 3;
	}
	// Two small spheres standing in for the halves, placed as the quarter x, y <= 0 would be.
	static void StandInHalves(bool second) {
		tabobj = new CObject3D*[2]();
		tabobjs = new int[2]();
		for (int h = 0; h < 2; h++) {
			if (h == 1 && !second) continue;
			auto* m = new CObject3D();
			m->OpenSphere2(6.0f, 12, 0);
			for (int v = 0; v < m->nVertices; v++) {
				CVector& q = m->Vertices[v].Stok;
				q.Init(q.x - 8.0f, q.y - 8.0f, h ? q.z + 6.0f : q.z - 6.0f);
			}
			m->CalculateNormals(-1);
			for (int f = 0; f < m->nFaces; f++) {
				m->Faces[f].nT = 0;
				m->Faces[f].nT2 = EFFECT_BUMP_OFFSET;
			}
			tabobj[h] = m;
			tabobjs[h] = 1;
		}
	}
	static void FreeHalves() {
		for (int h = 0; h < 2; h++)
			if (tabobj && tabobj[h]) {
				tabobj[h]->Free();
				delete tabobj[h];
			}
		delete[] tabobj;
		delete[] tabobjs;
		tabobj = nullptr;
		tabobjs = nullptr;
	}
};

TEST_F(DemoMandel, KeysInterpolateThePathRows) {
	float k[4];
	MandelKeys(0.0f, k);
	EXPECT_FLOAT_EQ(k[0], -3.147f);
	EXPECT_FLOAT_EQ(k[2], 35.0f);
	MandelKeys(3.5f, k);
	EXPECT_NEAR(k[2], 9.9f + (3.5f - 9.9f) * 0.5f, 1e-5);
	EXPECT_NEAR(k[0], -2.147f + 0.05f, 1e-5);
	MandelKeys(11.99f, k); // between rows 11 and 12
	EXPECT_NEAR(k[0], 2.647f + (-1.647f - 2.647f) * 0.99f, 1e-4);
	EXPECT_NEAR(k[1], 0.443f + (-0.443f - 0.443f) * 0.99f, 1e-4);
	EXPECT_NEAR(k[2], 35.0f + (28.5f - 35.0f) * 0.99f, 1e-4);
	EXPECT_EQ(k[3], 0.0f);
}

TEST_F(DemoMandel, InitMandelShowsItsBarAndKeepsBothHalves) {
	StartClock(0.02);
	InitMandel();
	ASSERT_EQ(gCapture.frames.size(), 3u);
	const int mid = kH / 2;
	// Texture 4 is sampled right up to its edges, which the renderer's filtering softens: the one-pixel frame of
	// the bar is lit, not full white.
	for (size_t n = 0; n < 3; n++) {
		const Frame& f = gCapture.frames[n];
		EXPECT_GT(Grey(f, kW / 2, mid - 20), 128) << "top of the frame, frame " << n;
		EXPECT_GT(Grey(f, kW / 2, mid + 19), 128) << "bottom of the frame, frame " << n;
		EXPECT_GT(Grey(f, 0, mid), 128) << "left side, frame " << n;
		EXPECT_GT(Grey(f, kW - 1, mid), 128) << "right side, frame " << n;
		EXPECT_LT(Grey(f, kW / 2, mid - 21), 5) << "above the bar, frame " << n;
		EXPECT_LT(Grey(f, kW / 2, mid + 20), 5) << "below the bar, frame " << n;
		// The fill ends at W x 0.35 n - 1.
		const int end = n == 0 ? 1 : (int)(kW * 0.35f * (float)n) - 1;
		if (n > 0) {
			EXPECT_GT(Grey(f, end - 3, mid), 200) << "filled part, frame " << n;
			EXPECT_GT(Grey(f, end / 2, mid - 10), 250) << "filled part, frame " << n;
		}
		EXPECT_LT(Grey(f, end + 2, mid), 5) << "empty part, frame " << n;
		EXPECT_LT(Grey(f, kW - 3, mid), 5) << "never full, frame " << n;
	}
	EXPECT_EQ(p, 2);
	ASSERT_NE(tabobjs, nullptr);
	for (int h = 0; h < 2; h++) {
		EXPECT_EQ(tabobjs[h], 1);
		ASSERT_NE(tabobj[h], nullptr);
		const CObject3D& m = *tabobj[h];
		ASSERT_GT(m.nVertices, 1000);
		float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
		for (int v = 0; v < m.nVertices; v++) {
			const float c[3] = {m.Vertices[v].Stok.x, m.Vertices[v].Stok.y, m.Vertices[v].Stok.z};
			for (int a = 0; a < 3; a++) {
				lo[a] = std::min(lo[a], c[a]);
				hi[a] = std::max(hi[a], c[a]);
			}
		}
		// The quarter x, y <= 0 of the half of z, scaled by 12 from a box of 1.5.
		EXPECT_LE(hi[0], 0.0f);
		EXPECT_LE(hi[1], 0.0f);
		EXPECT_GE(lo[0], -18.0f);
		EXPECT_LT(lo[0], -6.0f);
		EXPECT_TRUE(h == 0 ? hi[2] <= 0.0f : lo[2] >= 0.0f) << "half " << h;
		for (int f = 0; f < m.nFaces; f++) {
			ASSERT_EQ(m.Faces[f].nT, 0);
			ASSERT_EQ(m.Faces[f].nT2, 448);
		}
		// Both halves closed inside their boxes, with no degenerate face, facing the low side (scaled by 12).
		const meshcheck::Box box{-75, -75, h ? 0 : -75, 0, 0, h ? 75 : 0};
		meshcheck::CheckTopology(m, box, 0.02f, 12.0f);
	}
	ASSERT_NE(MandelSurfaces, nullptr);
	EXPECT_EQ(MandelSurfaces->mesh.nVertices, 0) << "the mesher's mesh is freed, its lists kept";
	EXPECT_NE(MandelSurfaces->vertices, nullptr);
}

TEST_F(DemoMandel, RunsItsPathDrawingSixteenBuffersAndKeepsTheHalves) {
	unsigned perFrame[2] = {};
	for (int both = 1; both >= 0; both--) {
		StandInHalves(both == 1);
		StartClock(0.5); // 25 ticks a frame
		gCapture.Reset();
		EXPECT_TRUE(Mandel(0));
		// 12 key units at 25 x 0.008695652 a frame, after a first frame of no time.
		float t = 0;
		size_t frames = 1;
		while (t < 12.0f) {
			t += 25.0f * 0.008695652f;
			frames++;
		}
		frames--;
		EXPECT_NEAR((double)gCapture.presented, (double)frames + 1, 1.0);
		ASSERT_GT(gCapture.frames.size(), 20u);
		perFrame[both] = gCapture.frames[10].draws;
		for (size_t n = 8; n < 12; n++) EXPECT_EQ(gCapture.frames[n].draws, perFrame[both]) << n;
		if (both) {
			int lit = 0, changed = 0;
			for (size_t n = 4; n + 1 < 40; n++) {
				lit += gCapture.frames[n].FractionAbove(16) >= 0.05;
				changed += gCapture.frames[n].Difference(gCapture.frames[n + 1]) > 0.0;
			}
			EXPECT_GE(lit, 30);
			EXPECT_GE(changed, 30);
		}
		const CVector L = Render.Lights[0].position;
		EXPECT_NEAR(L.x, 10.187327f, 1e-4);
		EXPECT_NEAR(L.y, -14.98796f, 1e-4);
		EXPECT_NEAR(L.z, -24.642246f, 1e-4);
		EXPECT_NE(tabobj[0], nullptr) << "the halves stay allocated";
		EXPECT_FALSE(Render.IsActiveTexture(2002));
		FreeHalves();
	}
	// Each half has one texture group: its eight draws go when the half is missing.
	EXPECT_EQ(perFrame[1] - perFrame[0], 8u);
}

} // namespace
