// Ripple and Skull: the ripple written through the buffer lock against a float32 evaluation made here, the order of
// the buffer's vertices, the one-line difference of the ripple's shadowed text, and runs on generated scenes.
#include "EffectHarness.h"

#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

extern ZEB Scene;
using namespace fxtest;

namespace {

void NoSleep(int) {}

class DemoRipple : public EffectFolderTest {
protected:
	void SetUp() override {
		EffectFolderTest::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(WritePng("data/envmap.png", 16, 16, [](int x, int) { return x < 8 ? 0x80A0FFFFu : 0xFFA080FFu; }));
		ASSERT_TRUE(
		    WritePng("data/explo.png", 16, 16, [](int x, int y) { return (x + y) % 5 ? 0x201010FFu : 0xFFE0A0FFu; }));
		EffectSleep = NoSleep;
		gCapture.Reset();
		gCapture.limit = 40;
	}
};

// A 3 x 3 grid of vertices with uneven heights.
CObject3D* SmallGrid() {
	auto* m = new CObject3D();
	m->Grid(4.0f, 3.0f, 2);
	for (int v = 0; v < m->nVertices; v++) m->Vertices[v].Stok.y = 0.1f * (float)(v % 4) - 0.15f;
	m->CalculateNormals(-1);
	return m;
}

TEST_F(DemoRipple, BufferKeepsTheMeshOrderAndTheRippleIsExact) {
	CObject3D* m = SmallGrid();
	ASSERT_EQ(m->nVertices, 9);
	CVertexBuffer* G = Render.CreateMultiGroupFrom(m, 0x1008D);
	ASSERT_NE(G, nullptr);
	ASSERT_EQ(G->nVertices, 9);
	for (int i = 0; i < 9; i++) {
		EXPECT_FLOAT_EQ(G->Vertices[3 * i], m->Vertices[i].Stok.x) << i;
		EXPECT_FLOAT_EQ(G->Vertices[3 * i + 1], m->Vertices[i].Stok.y) << i;
		EXPECT_FLOAT_EQ(G->Vertices[3 * i + 2], m->Vertices[i].Stok.z) << i;
	}
	const RippleExtent e = RippleMeasure(m);
	EXPECT_FLOAT_EQ(e.xmin, -2.0f);
	EXPECT_FLOAT_EQ(e.zmax, 1.5f);
	for (int frame = 0; frame < 2; frame++) { // the second frame starts again from the mesh's own positions
		const float phi = 0.7f;
		G->LockVertices();
		RippleVertices(G, m, e, phi);
		G->UnlockVertices();
		for (int i = 0; i < 9; i++) {
			const float x = m->Vertices[i].Stok.x, y = m->Vertices[i].Stok.y, z = m->Vertices[i].Stok.z;
			const float iw = 1.0f / 4.0f, id = 1.0f / 3.0f;
			const float a = (-1.5f - z) * 6.2831855f * id - 0.7f * phi;
			const float b = (x + 2.0f) * 5.0265484f * iw + 2.0f * phi;
			EXPECT_NEAR(G->Vertices[3 * i + 1], y + 0.5f * std::sin(a) * std::sin(b), 1e-5) << i;
			EXPECT_FLOAT_EQ(G->Vertices[3 * i], x);
			EXPECT_FLOAT_EQ(G->Vertices[3 * i + 2], z);
		}
	}
	// A mesh with no extent in x, or no vertices, ripples by nothing rather than by NaN.
	for (int v = 0; v < m->nVertices; v++) m->Vertices[v].Stok.x = 1.0f;
	const RippleExtent flat = RippleMeasure(m);
	EXPECT_EQ(flat.iw, 0.0f);
	G->LockVertices();
	RippleVertices(G, m, flat, 3.0f);
	G->UnlockVertices();
	for (int i = 0; i < 27; i++) EXPECT_TRUE(std::isfinite(G->Vertices[i])) << i;
	CObject3D empty;
	const RippleExtent none = RippleMeasure(&empty);
	EXPECT_EQ(none.iw, 0.0f);
	EXPECT_EQ(none.id, 0.0f);
	// A mesh with more vertices than the buffer writes only the buffer's.
	for (int i = 0; i < 27; i++) G->Vertices[i] = 77.0f;
	G->nVertices = 4;
	RippleVertices(G, m, e, 1.0f);
	G->nVertices = 9;
	EXPECT_NE(G->Vertices[3 * 3 + 1], 77.0f);
	for (int i = 3 * 4; i < 27; i++) EXPECT_EQ(G->Vertices[i], 77.0f) << i;
	G->Release();
	delete G;
	m->Free();
	delete m;
}

std::vector<std::string> Lines(const char* text) {
	std::vector<std::string> out;
	std::istringstream in(text ? text : "");
	for (std::string l; std::getline(in, l);) out.push_back(l);
	return out;
}

TEST_F(DemoRipple, RippleTextDiffersFromTheShadowTextInOneSamplingLine) {
	const auto a = Lines(SHADOW_SHADER), b = Lines(RIPPLE_SHADOW_SHADER);
	ASSERT_EQ(a.size(), b.size());
	int differ = 0;
	for (size_t i = 0; i < a.size(); i++)
		if (a[i] != b[i]) {
			differ++;
			EXPECT_EQ(b[i], "val4.y = val4.y - pdd.w;");
		}
	EXPECT_EQ(differ, 1);
	// The same holds for the translated fragment programs.
	CVertexBuffer fa, fb;
	fa.BasicEffect();
	fb.BasicEffect();
	ASSERT_EQ(fa.SetVertexProgram(SHADOW_SHADER), nullptr);
	ASSERT_EQ(fb.SetVertexProgram(RIPPLE_SHADOW_SHADER), nullptr);
	const auto ga = Lines(fa.FragmentText[0]), gb = Lines(fb.FragmentText[0]);
	ASSERT_EQ(ga.size(), gb.size());
	int gdiffer = 0;
	for (size_t i = 0; i < ga.size(); i++) gdiffer += ga[i] != gb[i];
	EXPECT_EQ(gdiffer, 1);
	EXPECT_EQ(Lines(fa.VertexText[0]), Lines(fb.VertexText[0]));
	fa.Release();
	fb.Release();
}

// The corners of surface 2, the light-distance map.
std::vector<std::array<int, 3>> MapCorners() {
	unsigned char* px = nullptr;
	int w = 0, h = 0;
	std::vector<std::array<int, 3>> out;
	if (!Render.GetDataSecondary(50040, &px, &w, &h)) return out;
	for (int c = 0; c < 4; c++) {
		const int x = c & 1 ? w - 1 : 0, y = c & 2 ? h - 1 : 0;
		const unsigned char* q = px + ((size_t)y * (size_t)w + (size_t)x) * 4;
		out.push_back({q[0], q[1], q[2]});
	}
	delete[] px;
	return out;
}

void SaveObjectScene(const char* path, CObject3D* m) {
	Scene.Clean();
	Scene.WorldObjects[0] = m;
	Scene.nWorldObjects = 1;
	ASSERT_TRUE(Scene.Save(path, false, 0, false, 0));
	Scene.Clean();
}

TEST_F(DemoRipple, RippleAndSkullRunTheirLengths) {
	auto* plate = new CObject3D();
	plate->Grid(4.0f, 4.0f, 12);
	plate->CalculateNormals(-1);
	SaveObjectScene("data/ripple.zeb", plate);
	StartClock(0.4); // 20 ticks a frame: 300 ticks in 15 frames after the first of no time
	EXPECT_TRUE(Ripple(0));
	EXPECT_EQ(gCapture.presented, 16u);
	int lit = 0, changed = 0;
	for (size_t k = 1; k + 1 < gCapture.frames.size(); k++) {
		lit += gCapture.frames[k].FractionAbove(16) >= 0.05;
		changed += gCapture.frames[k].Difference(gCapture.frames[k + 1]) > 0.0;
	}
	EXPECT_GE(lit, 10);
	EXPECT_GE(changed, 10);
	// The scene surface the glow works from keeps the last frame: away from the plate it is the dark grey
	// background quad (0.2), of the screen's size.
	{
		unsigned char* px = nullptr;
		int w = 0, h = 0;
		ASSERT_TRUE(Render.GetDataSecondary(50039, &px, &w, &h));
		for (int c = 0; c < 4; c++) {
			const int x = c & 1 ? std::min(w, kW) - 1 : 0, y = c & 2 ? std::min(h, kH) - 1 : 0;
			for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(px[((size_t)y * (size_t)w + (size_t)x) * 4 + ch], 51, 1) << c;
		}
		delete[] px;
	}
	EXPECT_EQ(Scene.nWorldObjects, 0);
	// The light-distance pass paints the map red (slot 2001 holds nothing) before the object: the corners stay red.
	for (const auto& c : MapCorners()) EXPECT_EQ(c, (std::array<int, 3>{255, 0, 0}));

	auto* skull = new CObject3D();
	skull->OpenSphere2(6.0f, 16, 0);
	skull->CalculateNormals(-1);
	SaveObjectScene("data/skull.zeb", skull);
	std::vector<char> card(16 * 16 * 4, (char)180);
	Render.CreateTexture(450, 16, 16, card.data(), 16, 16, 0);
	gCapture.Reset();
	StartClock(1.0); // 50 ticks a frame: 725 ticks
	EXPECT_TRUE(Skull(0));
	EXPECT_FALSE(Render.IsActiveTexture(450)) << "the card is dissolved";
	const CVector L = Render.Lights[0].position;
	EXPECT_NEAR(L.x, 20.212408f, 1e-4);
	EXPECT_NEAR(L.y, -15.0f, 1e-4);
	EXPECT_NEAR(L.z, -14.712529f, 1e-4);
	// The card's frames (one mosaic, one black), then 5 units at 50 x 0.0068965517 a frame after a first frame of
	// no time.
	EXPECT_EQ(gCapture.presented, 2u + 1u + 15u);
	lit = 0;
	for (const Frame& f : gCapture.frames) lit += f.FractionAbove(16) >= 0.05;
	EXPECT_GE(lit, 8);
	const auto corners = MapCorners();
	EXPECT_EQ(corners.size(), 4u);
	for (const auto& c : corners) EXPECT_EQ(c, (std::array<int, 3>{255, 0, 0}));
}

TEST_F(DemoRipple, MissingScenesRunBlack) {
	Scene.Clean();
	StartClock(1.0);
	testing::internal::CaptureStderr();
	EXPECT_TRUE(Ripple(0));
	EXPECT_TRUE(Skull(0));
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("demo: data/ripple.zeb: missing; the ripple shows black\n"), std::string::npos) << err;
	EXPECT_NE(err.find("demo: data/skull.zeb: missing; the skull shows black\n"), std::string::npos) << err;
	for (const Frame& f : gCapture.frames) EXPECT_LT(f.Mean(), 1.0);
}

// The world and view matrices of the two object draws of each frame: the light-distance draw and the shadowed one.
struct ObjectDraws {
	CMatrix lightWorld, lightView, world, view;
};
std::vector<ObjectDraws> ObjectDrawsPerFrame() {
	std::vector<ObjectDraws> out;
	std::vector<const DrawRecord*> frame;
	auto close = [&] {
		if (frame.size() == 2) out.push_back({frame[0]->world, frame[0]->view, frame[1]->world, frame[1]->view});
		frame.clear();
	};
	size_t current = ~(size_t)0;
	for (const DrawRecord& d : gDraws.draws) {
		if (!d.hasWorld) continue;
		if (d.frame != current) close();
		current = d.frame;
		frame.push_back(&d);
	}
	close();
	return out;
}

CMatrix LookAt(const CVector& eye, float roll) {
	CMatrix m;
	m.Id();
	m.View(eye, CVector{-eye.x, -eye.y, -eye.z}, roll);
	return m;
}

void ExpectMatrixNear(const CMatrix& got, const CMatrix& want, double eps, const std::string& what) {
	for (int k = 0; k < 16; k++) EXPECT_NEAR(got.m[k], want.m[k], eps) << what << ", element " << k;
}

TEST_F(DemoRipple, SkullRollsItsViewBy45SinT) {
	auto* skull = new CObject3D();
	skull->OpenSphere2(6.0f, 8, 0);
	skull->CalculateNormals(-1);
	SaveObjectScene("data/skull.zeb", skull);
	// 227.766 ticks a frame: after the first frame of no time, t runs 0, 1.5708, 3.1416, 4.7124.
	StartClock(227.76624 / 50.0);
	gDraws.Reset();
	gDraws.active = true;
	EXPECT_TRUE(Skull(0));
	gDraws.active = false;
	const std::vector<ObjectDraws> frames = ObjectDrawsPerFrame();
	ASSERT_EQ(frames.size(), 5u);
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(5, 0.25f, 1.2f, 0, &glowFrames), "") << "GlowRender(5, 0.25, 1.2)";
	EXPECT_EQ(glowFrames, frames.size());
	const CVector P{20.212408f, -15.0f, -14.712529f};
	// The camera table's first two rows, by hand: A and E stay, R closes from 35 to 25.
	const struct {
		size_t frame;
		double t, roll;
	} cases[] = {{0, 0.0, 0.0}, {1, 0.0, 0.0}, {2, 1.5708, 45.0}, {3, 3.1416, 0.0}, {4, 4.7124, -45.0}};
	const float rows[6][3] = {{-3.147f, -0.143f, 35}, {-3.147f, -0.143f, 25}, {-3.147f, -0.143f, 25},
	                          {-3.397f, -0.143f, 25}, {-2.797f, -0.143f, 25}, {-3.347f, -0.007f, 22}};
	for (const auto& c : cases) {
		const int k = (int)c.t;
		const double f = c.t - k;
		const double A = rows[k][0] + (rows[k + 1][0] - rows[k][0]) * f,
		             E = rows[k][1] + (rows[k + 1][1] - rows[k][1]) * f,
		             R = rows[k][2] + (rows[k + 1][2] - rows[k][2]) * f;
		const CVector eye{(float)(R * std::cos(E) * std::sin(A)), (float)(R * std::sin(E)),
		                  (float)(R * std::cos(E) * std::cos(A))};
		const std::string what = "t = " + std::to_string(c.t);
		ExpectMatrixNear(frames[c.frame].view, LookAt(eye, (float)c.roll), 2e-4, what + ", camera");
		ExpectMatrixNear(frames[c.frame].lightView, LookAt(P, 0.0f), 1e-5, what + ", light");
		ExpectMatrixNear(frames[c.frame].world, CMatrix(), 0.0, what + ", object");
	}
	// The roll is really there: the view at t = 1.5708 is far from the unrolled one of t = 0.
	float diff = 0;
	for (int k = 0; k < 16; k++) diff = std::max(diff, std::fabs(frames[2].view.m[k] - frames[1].view.m[k]));
	EXPECT_GT(diff, 0.5f);
}

TEST_F(DemoRipple, RippleRocksWithItsPhaseAndTheKeysMoveIt) {
	auto* plate = new CObject3D();
	plate->Grid(4.0f, 4.0f, 4);
	plate->CalculateNormals(-1);
	SaveObjectScene("data/ripple.zeb", plate);
	StartClock(0.4); // 20 ticks a frame: the phase grows by 2 a frame after the first frame of no time
	// W held for frames 3 and 4, X for frame 7.
	gCapture.onPresent = [](size_t n) {
		HoldKey(87, n == 2 || n == 3);
		HoldKey(88, n == 6);
	};
	gDraws.Reset();
	gDraws.active = true;
	EXPECT_TRUE(Ripple(0));
	gDraws.active = false;
	gCapture.onPresent = nullptr;
	HoldKey(87, false);
	HoldKey(88, false);
	const std::vector<ObjectDraws> frames = ObjectDrawsPerFrame();
	ASSERT_EQ(frames.size(), 16u);
	size_t glowFrames = 0;
	EXPECT_EQ(GlowPassesDiffer(3, 0.2f, 1.5f, 0, &glowFrames), "") << "GlowRender(3, 0.2, 1.5)";
	EXPECT_EQ(glowFrames, frames.size());
	float phase = 0.0f;
	for (size_t n = 0; n < frames.size(); n++) {
		if (n == 3 || n == 4) phase += 1.5f;
		if (n == 7) phase -= 1.5f;
		CMatrix rock;
		rock.Id();
		rock.RotationDegre(8.0f * std::fabs(std::sin(phase)) - 4.0f, 0, 0);
		// About x only, by at most 4 degrees either way.
		const double angle = std::atan2(rock.m[6], rock.m[5]) * 180.0 / M_PI;
		EXPECT_LE(std::fabs(angle), 4.0 + 1e-4);
		ExpectMatrixNear(frames[n].world, rock, 1e-5, "frame " + std::to_string(n));
		ExpectMatrixNear(frames[n].lightWorld, CMatrix(), 0.0, "light pass, frame " + std::to_string(n));
		phase += n == 0 ? 0.0f : 2.0f;
	}
}

TEST_F(DemoRipple, RippleShadowEdgeFollowsItsShiftedSamples) {
	ShadowShot shot;
	std::string why;
	ASSERT_TRUE(ShadowBoxOverFloor(RIPPLE_SHADOW_SHADER, &shot, &why)) << why;
	const ShadowMatch mine = MatchNineSampleRule(shot, kRippleSamples);
	const ShadowMatch meuf = MatchNineSampleRule(shot, kMeufSamples);
	ASSERT_GT(mine.full, 500);
	ASSERT_GT(mine.band, 50);
	// The edge of the box's shadow is where the ripple's nine points put it, not where Meuf's would.
	EXPECT_GE(mine.match, mine.floor - mine.floor / 1000) << mine.match << " of " << mine.floor;
	EXPECT_LT(meuf.match, mine.floor - mine.band / 3) << meuf.match << " of " << mine.floor;
	EXPECT_NEAR(mine.fullMean, 255.0 * 1.125 * 0.15, 1.0);
}

} // namespace
