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
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

extern ZEB Scene;
using namespace fxtest;

namespace {

void NoSleep(int) {}

class DemoMandel : public EffectFolderTest {
protected:
	void SetUp() override {
		EffectFolderTest::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(WritePng("data/explo.png", 32, 32,
		                     [](int x, int y) { return (x + y) % 9 == 0 ? 0xFFC080FFu : 0x100818FFu; }));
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
		FreeHalves(); // those of an earlier InitMandel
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
	static void FreeHalves() { FreeMandelHalves(); }
	void TearDown() override {
		FreeHalves(); // what InitMandel or the stand-ins made
		EffectFolderTest::TearDown();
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

// A quarter of a sphere about the origin standing in for a half: open along x = 0 and y = 0, so that only the four
// mirrored copies together close it, and a copy drawn with the wrong winding shows through its cut.
void QuarterSphereHalves(float radius) {
	tabobj = new CObject3D*[2]();
	tabobjs = new int[2]();
	for (int h = 0; h < 2; h++) {
		CObject3D ball;
		ball.OpenSphere2(radius, 24, 0);
		std::vector<int> keep;
		for (int f = 0; f < ball.nFaces; f++) {
			const CFace& q = ball.Faces[f];
			const CVector& a = ball.Vertices[q.i0].Stok;
			const CVector& b = ball.Vertices[q.i1].Stok;
			const CVector& c = ball.Vertices[q.i2].Stok;
			const float x = a.x + b.x + c.x, y = a.y + b.y + c.y, z = a.z + b.z + c.z;
			if (x <= 0 && y <= 0 && (h ? z >= 0 : z <= 0)) keep.push_back(f);
		}
		auto* m = new CObject3D();
		m->Init(ball.nVertices, (int)keep.size());
		for (int v = 0; v < ball.nVertices; v++) m->Vertices[v] = ball.Vertices[v];
		for (size_t f = 0; f < keep.size(); f++) {
			const CFace& q = ball.Faces[keep[f]];
			m->Faces[f].Init(q.i0, q.i1, q.i2);
			m->Faces[f].nT = 0;
			m->Faces[f].nT2 = EFFECT_BUMP_OFFSET;
		}
		m->SetFaces();
		m->CalculateNormals(-1);
		ball.Free();
		tabobj[h] = m;
		tabobjs[h] = 1;
	}
}

// Triangles of a buffer, after a world matrix, whose winding (b - a) x (c - a) points away from the origin.
double OutwardFraction(const CVertexBuffer* vb, const CMatrix& world) {
	auto at = [&](int i) {
		const float* q = vb->Vertices + 3 * i;
		CVector v{q[0], q[1], q[2]};
		return TransformPoint(v, world);
	};
	int out = 0, n = 0;
	for (int t = 0; t + 2 < vb->nIndices; t += 3) {
		const CVector a = at(vb->IndexMemory[t]), b = at(vb->IndexMemory[t + 1]), c = at(vb->IndexMemory[t + 2]);
		const CVector u = meshcheck::Sub(b, a), w = meshcheck::Sub(c, a);
		const CVector nrm = meshcheck::Cross(u, w);
		const float d = nrm.x * (a.x + b.x + c.x) + nrm.y * (a.y + b.y + c.y) + nrm.z * (a.z + b.z + c.z);
		if (std::fabs(d) < 1e-9f) continue; // the poles' empty triangles
		out += d > 0;
		n++;
	}
	return n ? (double)out / n : -1.0;
}

TEST_F(DemoMandel, MirroredDrawsUseTheReversedBuffersInTheTableOrder) {
	FreeHalves(); // those of an earlier InitMandel
	QuarterSphereHalves(0.6f);
	StartClock(0.5);
	gDraws.Reset();
	gDraws.active = true;
	// The buffers are freed when the effect ends: read them while it runs.
	struct Seen {
		const CVertexBuffer* buffer;
		float sx, sy, sz;
		double outward;
	};
	std::vector<Seen> frame4;
	gDraws.beforeDraw = [&] {
		if (gCapture.presented != 4) return;
		const CMatrix* w = nullptr;
		for (const auto& e : gDraws.worlds)
			if (e.first == Render.CurrentEffect) w = &e.second;
		if (!w) return;
		frame4.push_back(
		    {Render.CurrentVertexBuffer, w->m[0], w->m[5], w->m[10], OutwardFraction(Render.CurrentVertexBuffer, *w)});
	};
	// A scene loaded before the effect stays: Mandel draws no scene and cleans none.
	Scene.Clean();
	Scene.WorldObjects[0] = new CObject3D();
	Scene.WorldObjects[0]->Cube(1, 1, 1);
	Scene.nWorldObjects = 1;
	EXPECT_TRUE(Mandel(0));
	gDraws.active = false;
	EXPECT_EQ(Scene.nWorldObjects, 1);
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(5, 0.25f, 1.2f, 1, &glowFrames), "") << "GlowRenderaa(5, 0.25, 1.2)";
	EXPECT_GE(glowFrames, 5u);
	Scene.Clean();
	// Per frame: the sixteen object draws with the effect, one after another, then the sky with the built-in effect.
	std::vector<const DrawRecord*> f4;
	for (const DrawRecord& d : gDraws.draws)
		if (d.frame == 4) f4.push_back(&d);
	size_t begin = 0;
	while (begin < f4.size() && !f4[begin]->hasWorld) begin++;
	ASSERT_LE(begin + 17, f4.size());
	for (size_t k = begin; k < begin + 16; k++) EXPECT_EQ(f4[k]->effect, f4[begin]->effect) << k;
	EXPECT_EQ(f4[begin + 16]->effect, nullptr) << "the sky comes next, with the built-in effect";
	for (size_t k = begin + 16; k < f4.size(); k++) EXPECT_NE(f4[k]->effect, f4[begin]->effect) << k;
	ASSERT_EQ(frame4.size(), 16u);
	const struct {
		float sx, sy;
		char pair; // which buffer pair: A, B, C, D
	} table[8] = {{1, 1, 'A'}, {-1, 1, 'B'}, {-1, -1, 'A'}, {1, -1, 'B'},
	              {1, 1, 'C'}, {-1, 1, 'D'}, {-1, -1, 'C'}, {1, -1, 'D'}};
	std::map<char, const CVertexBuffer*> first[2];
	std::vector<const CVertexBuffer*> distinct;
	for (int d = 0; d < 8; d++)
		for (int h = 0; h < 2; h++) {
			const Seen& s = frame4[2 * d + h];
			EXPECT_EQ(s.sx, table[d].sx) << "draw " << d + 1;
			EXPECT_EQ(s.sy, table[d].sy) << "draw " << d + 1;
			EXPECT_EQ(s.sz, 1.0f) << "draw " << d + 1;
			auto& f = first[h][table[d].pair];
			if (!f) {
				f = s.buffer;
				distinct.push_back(s.buffer);
			}
			EXPECT_EQ(s.buffer, f) << "draw " << d + 1 << " half " << h << " uses pair " << table[d].pair;
			// Whatever the mirror, every copy reaches the screen with the winding of the first: a draw with one
			// negative scale on an unreversed buffer would turn its faces inside out.
			EXPECT_NEAR(s.outward, frame4[(d < 4 ? 0 : 8) + h].outward, 0.02) << "draw " << d + 1 << " half " << h;
		}
	EXPECT_EQ(distinct.size(), 8u) << "eight buffers";
	for (int k : {0, 1, 8, 9}) EXPECT_TRUE(frame4[k].outward > 0.9 || frame4[k].outward < 0.1) << frame4[k].outward;
	FreeHalves();
}

// The pixels of the render target (the scene surface the object is drawn into) that the sixteen object draws of a
// frame changed: read back just before the first and just after the last.
struct TargetCoverage {
	std::vector<unsigned char> before;
	std::vector<int> perFrame;
	static std::vector<unsigned char> Read() {
		GLint vp[4] = {};
		glGetIntegerv(GL_VIEWPORT, vp);
		std::vector<unsigned char> px((size_t)vp[2] * (size_t)vp[3] * 4);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(vp[0], vp[1], vp[2], vp[3], GL_RGBA, GL_UNSIGNED_BYTE, px.data());
		return px;
	}
	void Before() { before = Read(); }
	void After() {
		const std::vector<unsigned char> after = Read();
		int n = 0;
		for (size_t i = 0; i + 3 < after.size() && i + 3 < before.size(); i += 4)
			n += after[i] != before[i] || after[i + 1] != before[i + 1] || after[i + 2] != before[i + 2];
		perFrame.push_back(n);
	}
};

TEST_F(DemoMandel, ObjectCoversTheSamePixelsWithCullingOnAndOff) {
	// Three runs of the first frames: as drawn, with culling off for the object, and with one mirrored copy drawn
	// from the unreversed buffers (what the check must catch).
	enum Mode { Drawn, NoCulling, WrongCopy };
	TargetCoverage cover[3];
	for (int mode = Drawn; mode <= WrongCopy; mode++) {
		FreeHalves();
		QuarterSphereHalves(0.6f); // the effect leaves its halves changed: each run gets its own
		StartClock(0.5);
		gCapture.Reset();
		gCapture.limit = 0;
		gDraws.Reset();
		gDraws.active = true;
		int index = 0;
		size_t frame = 0;
		const CVertexBuffer* unreversed[2] = {};
		auto object = [] {
			bool yes = false;
			for (const auto& e : gDraws.worlds) yes = yes || e.first == Render.CurrentEffect;
			return yes;
		};
		gDraws.beforeDraw = [&] {
			if (!object()) return;
			if (gCapture.presented != frame || index == 0) {
				frame = gCapture.presented;
				index = 0;
				cover[mode].Before();
			}
			const int k = index;
			if (k < 2) unreversed[k] = Render.CurrentVertexBuffer;
			if (mode == NoCulling) glDisable(GL_CULL_FACE);
			if (mode == WrongCopy && k >= 2 && k < 4)
				Render.CurrentVertexBuffer = const_cast<CVertexBuffer*>(unreversed[k - 2]);
		};
		gDraws.afterDraw = [&] {
			if (!object()) return;
			if (mode == NoCulling) glEnable(GL_CULL_FACE);
			if (++index == 16) {
				cover[mode].After();
				index = 0;
				frame = ~(size_t)0;
			}
		};
		// Space after twelve frames: on the path's first keys the camera stays 24 to 35 away and rises to look
		// across the cuts.
		gCapture.onPresent = [](size_t n) {
			if (n == 11) PressKey(32);
		};
		EXPECT_TRUE(Mandel(0));
		gCapture.onPresent = nullptr;
		gDraws.active = false;
		gDraws.Reset();
		ReleaseKey(32);
		ReadEvents();
		TabKeys[32] = 0;
		FreeHalves();
		ASSERT_GE(cover[mode].perFrame.size(), 12u);
	}
	for (size_t n = 0; n < 12; n++) {
		const int drawn = cover[Drawn].perFrame[n], open = cover[NoCulling].perFrame[n],
		          wrong = cover[WrongCopy].perFrame[n];
		ASSERT_GT(open, 1000) << "frame " << n << ": the object is in view";
		EXPECT_NEAR(drawn, open, 0.01 * open) << "frame " << n;
		// Once the camera looks across the cuts, a copy drawn inside out loses the pixels seen through its cut.
		if (n >= 4) {
			EXPECT_GT(std::abs(wrong - open), 0.05 * open) << "frame " << n;
		}
	}
}

} // namespace
