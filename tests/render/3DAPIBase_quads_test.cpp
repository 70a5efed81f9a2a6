// The 2D quad batch, lines and screen passes: the corners written into the batch and the pass buffers (screen
// and surface targets, decals, culling, tapering, rotation), the draws it issues counted through the dispatch
// table, the depth state after a flush, and pixels of quads (a surface read across its borders among them), lines
// and the four-tap blur against a bilinear reference written here. Pixel checks skip, naming the missing built-in,
// while an effect does not translate.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DrawTestUtil.h"

namespace {

GLuint Texture(C3DAPIBASE* r, int slot, int w, int h, const unsigned char* texels, GLint filter) {
	if (!r->CreateTexture(slot, w, h, reinterpret_cast<const char*>(texels), w, h, 1)) return 0;
	const GLuint name = r->TextureContainer->get(slot)->getApiID();
	glBindTexture(GL_TEXTURE_2D, name);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	return name;
}

// Screen pixel (x, y), y downwards, of a read-back in GL's bottom-up order.
const unsigned char* At(const std::vector<unsigned char>& px, int x, int y) {
	return &px[(size_t)((63 - y) * 64 + x) * 4];
}

struct Call {
	GLenum mode;
	GLsizei count;
	const void* indices;
};
std::vector<Call> calls;
void GLAPIENTRY RecordElements(GLenum mode, GLsizei count, GLenum, const GLvoid* indices) {
	calls.push_back({mode, count, indices});
}
void GLAPIENTRY RecordArrays(GLenum mode, GLint, GLsizei count) {
	calls.push_back({mode, count, nullptr});
}

// Swaps recorders for the two draw calls into the dispatch table for the life of the object.
struct Recording {
	decltype(GLTable.DrawElements) elements = GLTable.DrawElements;
	decltype(GLTable.DrawArrays) arrays = GLTable.DrawArrays;
	Recording() {
		calls.clear();
		GLTable.DrawElements = RecordElements;
		GLTable.DrawArrays = RecordArrays;
	}
	~Recording() {
		GLTable.DrawElements = elements;
		GLTable.DrawArrays = arrays;
	}
};

// Puts back what a test changes on the shared renderer.
struct Saved {
	C3DAPIBASE* r;
	int surface, stage0, stage1;
	float decal[2];
	explicit Saved(C3DAPIBASE* api)
	    : r(api), surface(api->SurfaceActive), stage0(api->StageTexture[0]),
	      stage1(api->StageTexture[1]), decal{api->QuadDecal[0], api->QuadDecal[1]} {
		api->SetViewport(0, 0, 64, 64); // selecting a target leaves the 2D viewport as the last SetViewport made it
	}
	~Saved() {
		r->QuadCount = 0; // drop what a test queued without drawing
		r->SurfaceActive = surface;
		r->StageTexture[0] = stage0;
		r->StageTexture[1] = stage1;
		r->SetQuadDecals(decal[0], decal[1]);
	}
};

void ExpectCorners(const float* a, int stride, const std::vector<float>& want, const char* what) {
	for (int i = 0; i < 4; i++)
		for (int k = 0; k < (int)want.size() / 4; k++)
			EXPECT_NEAR(a[stride * i + k], want[(want.size() / 4) * i + k], 1e-5f)
			    << what << " corner " << i << " " << k;
}

// Until the built-in quad effect translates, the batch is drawn through the over-class slot with a flat
// colour effect of the same matrix: what the batch writes and how it draws are checked all the same.
struct QuadEffect {
	C3DAPIBASE* r;
	CVertexBuffer standIn;
	bool ok = false;
	explicit QuadEffect(C3DAPIBASE* api) : r(api) {
		SetBUILTINVertexBuffer(&effect_hll_quads);
		if (effect_hll_quads.Flags & VB_PROGRAM) {
			ok = true;
			return;
		}
		standIn.API = r;
		ok =
		    standIn.SetVertexProgram("[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nMATRIX PROJ;\n[TECHNIQUE]\n[PASS0]\n"
		                             "[POSITION]\noPos = iPos *4 PROJ;\n[DIFFUSE]\noDiffuse = iDiffuse;\n[SHADER]\n"
		                             "Out = Diffuse;\n[RENDER_STATE]\nCULL NONE\n[END]\n") == nullptr;
		r->SetOverClassQuadEffect(&standIn);
	}
	~QuadEffect() {
		r->SetOverClassQuadEffect(nullptr);
		standIn.Release();
	}
};

} // namespace

// ox = oy = hy = 32 on the 64 x 64 target.
TEST(QuadBatch, CornersOnScreenAndSurfaceTargets) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Saved saved(r);
	ASSERT_EQ(r->ViewportMatrix.m[12], 32.0f);
	ASSERT_EQ(r->ViewportMatrix.m[5], 32.0f);
	ASSERT_EQ(r->Viewport2D[2], 64) << r->Viewport2D[0] << " " << r->Viewport2D[1] << " " << r->Viewport2D[3];
	struct Case {
		const char* what;
		int surface, stage0;
		float dx, dy, x, y, t, w, h;
		std::vector<float> pos, uv;
	} cases[] = {
	    {"screen with decal",
	     -1,
	     5,
	     2,
	     3,
	     10,
	     20,
	     0,
	     7,
	     5,
	     {-20, -9, 0.5f, -13, -9, 0.5f, -13, -4, 0.5f, -20, -4, 0.5f},
	     {0.1f, 0.2f, 0.3f, 0.2f, 0.3f, 0.4f, 0.1f, 0.4f}},
	    // mirrored into the surface: top 2 hy + decal y - oy, bottom 10 less; a surface texture flips v
	    {"surface target and texture",
	     0,
	     -1,
	     0,
	     4,
	     0,
	     0,
	     0,
	     8,
	     10,
	     {-32, 36, 0.5f, -24, 36, 0.5f, -24, 26, 0.5f, -32, 26, 0.5f},
	     {0.1f, 0.8f, 0.3f, 0.8f, 0.3f, 0.6f, 0.1f, 0.6f}},
	    {"taper",
	     -1,
	     5,
	     0,
	     0,
	     10,
	     20,
	     3,
	     7,
	     5,
	     {-19, -12, 0.5f, -12, -12, 0.5f, -15, -7, 0.5f, -22, -7, 0.5f},
	     {0.1f, 0.2f, 0.3f, 0.2f, 0.3f, 0.4f, 0.1f, 0.4f}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		r->QuadCount = 0;
		r->SurfaceActive = c.surface;
		r->StageTexture[0] = c.stage0;
		r->SetQuadDecals(c.dx, c.dy);
		r->Quad(0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0); // occupies slot 0: the case lands in slot 1
		r->QuadTaper(c.x, c.y, c.t, c.w, c.h, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f);
		ASSERT_EQ(r->QuadCount, 2);
		EXPECT_EQ(r->QuadsDepth, 0);
		ExpectCorners(r->QuadBatch.Vertices + 12, 3, c.pos, "position");
		ExpectCorners(r->QuadBatch.TexCoo + 8, 2, c.uv, "uv");
		ExpectCorners(r->QuadBatch.Colors + 16, 4,
		              {0.5f, 0.6f, 0.7f, 0.8f, 0.5f, 0.6f, 0.7f, 0.8f, 0.5f, 0.6f, 0.7f, 0.8f, 0.5f, 0.6f, 0.7f, 0.8f},
		              "colour");
	}
}

TEST(QuadBatch, CullingKeepsEdgeTouchingQuadsAndDropsOutsideOnesWithoutFlushing) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Saved saved(r);
	r->QuadCount = 0;
	struct {
		float x, y, t, w, h;
		bool kept;
	} cases[] = {
	    {-20, 5, 0, 10, 5, false}, {-10, 5, 0, 10, 5, true},   {5, -11, 0, 4, 10, false}, {5, -10, 0, 4, 10, true},
	    {64, 5, 0, 4, 4, true},    {64.5f, 5, 0, 4, 4, false}, {5, 65, 0, 4, 4, false},   {-10, 5, 1, 10, 5, false},
	};
	int expected = 0;
	for (const auto& c : cases) {
		r->QuadTaper(c.x, c.y, c.t, c.w, c.h, 0, 0, 1, 1, 1, 1, 1, 1);
		expected += c.kept ? 1 : 0;
		EXPECT_EQ(r->QuadCount, expected) << c.x << "," << c.y << " t " << c.t;
	}
}

TEST(QuadBatch, RotatedQuadTurnsItsCornersAboutTheCentre) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Saved saved(r);
	r->QuadCount = 0;
	r->StageTexture[0] = 5;
	// by 90 degrees corner (ex, ey) goes to (x + ey, y - ex); never culled, even far outside
	r->QuadRot(20, 30, 4, 2, 90, 0, 0, 1, 1, 1, 1, 1, 1);
	r->QuadRot(-500, 30, 4, 2, 0, 0, 0, 1, 1, 1, 1, 1, 1);
	ASSERT_EQ(r->QuadCount, 2);
	ExpectCorners(r->QuadBatch.Vertices, 3,
	              {18 - 32, 34 - 32, 0.5f, 18 - 32, 26 - 32, 0.5f, 22 - 32, 26 - 32, 0.5f, 22 - 32, 34 - 32, 0.5f},
	              "rotated");
	ExpectCorners(r->QuadBatch.Vertices + 12, 3, {-536, -4, 0.5f, -528, -4, 0.5f, -528, 0, 0.5f, -536, 0, 0.5f},
	              "unrotated");
}

TEST(QuadBatch, OneHundredTwentyNineQuadsTakeTwoDrawsOf768Then6Indices) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	QuadEffect fx(r);
	ASSERT_TRUE(fx.ok);
	Saved saved(r);
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_NE(Texture(r, 80, 1, 1, white, GL_NEAREST), 0u);
	ASSERT_TRUE(r->BEGIN());
	r->SetTexture(80);
	r->Flush();
	{
		Recording rec;
		GLDispatchResetCounts();
		for (int i = 0; i < 129; i++) r->Quad((float)(i % 60), 2, 1, 1, 0, 0, 1, 1, 1, 1, 1);
		ASSERT_EQ(calls.size(), 1u) << "the 129th quad draws the first 128";
		EXPECT_EQ(r->QuadCount, 1);
		r->Flush();
		r->Flush(); // empty: draws nothing
		EXPECT_EQ(GLCallCount[GLF_DrawElements], 2u);
		ASSERT_EQ(calls.size(), 2u);
		EXPECT_EQ(calls[0].count, 768);
		EXPECT_EQ(calls[1].count, 6);
		for (const Call& c : calls) {
			EXPECT_EQ(c.mode, (GLenum)GL_TRIANGLES);
			EXPECT_EQ(c.indices, r->QuadBatch.Indices);
		}
	}
	r->END();
	r->FreeTexture(80);
}

TEST(QuadBatch, FlushOfTwoDQuadsLeavesDepthOnAndAnEmptyFlushChangesNothing) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Saved saved(r);
	auto depthOn = [] {
		GLboolean mask = GL_FALSE;
		glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
		return glIsEnabled(GL_DEPTH_TEST) == GL_TRUE && mask == GL_TRUE;
	};
	ASSERT_TRUE(r->BEGIN());
	r->Flush();
	glDisable(GL_DEPTH_TEST);
	glDepthMask(GL_FALSE);
	r->DepthTest = r->DepthWrite = 0;
	r->QuadCount = 0;
	r->Flush();
	EXPECT_FALSE(depthOn());
	EXPECT_EQ(r->DepthTest, 0);
	for (int was : {0, 1}) {
		SCOPED_TRACE(was);
		if (was) {
			glEnable(GL_DEPTH_TEST);
			glDepthMask(GL_TRUE);
		}
		r->DepthTest = r->DepthWrite = was;
		r->Quad(4, 4, 8, 8, 0, 0, 1, 1, 1, 1, 1);
		r->Flush();
		EXPECT_TRUE(depthOn());
		EXPECT_EQ(r->DepthTest, 1);
		EXPECT_EQ(r->DepthWrite, 1);
		EXPECT_EQ(r->States.getState("Q"), 1);
		EXPECT_EQ(r->QuadCount, 0);
		EXPECT_EQ(r->QuadBatch.LockedStream, -1) << "the batch is locked again for the next quads";
		EXPECT_FALSE(r->InFlush);
	}
	r->END();
}

TEST(QuadBatch, QuadCoversExactlyItsPixels) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	QuadEffect fx(r);
	ASSERT_TRUE(fx.ok);
	Saved saved(r);
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_NE(Texture(r, 81, 1, 1, white, GL_NEAREST), 0u);
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0, 0, 0, 0);
	r->SetTexture(81);
	r->SetQuadDecals(1, 2);
	r->Quad(9, 18, 7, 5, 0, 0, 1, 1, 1, 0, 0);          // lands on x 10..16, y 20..24
	r->Quad(40.25f, 40.25f, 3, 2, 0, 0, 1, 1, 0, 1, 0); // edges off the grid: centres of x 41..43, y 42..43
	r->END();
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	int wrong = 0;
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			const bool red = x >= 10 && x < 17 && y >= 20 && y < 25;
			const bool green = x >= 41 && x < 44 && y >= 42 && y < 44;
			const unsigned char* p = At(px, x, y);
			const bool ok = p[0] == (red ? 255 : 0) && p[1] == (green ? 255 : 0) && p[2] == 0;
			if (!ok && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << (int)p[0] << " " << (int)p[1];
		}
	EXPECT_EQ(wrong, 0);
	r->FreeTexture(81);
}

TEST(QuadBatch, QuadOnAnEmptySlotDrawsInItsOwnColourToTheEdges) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	QuadEffect fx(r);
	ASSERT_TRUE(fx.ok);
	Saved saved(r);
	ASSERT_FALSE(r->IsActiveTexture(2001));
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0, 0.5f, 0.5f, 0);
	r->SetTexture(2001);
	r->Quad(0, 0, 64, 64, 0, 0, 1, 1, 1, 0, 0);
	r->END();
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	int wrong = 0;
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			const unsigned char* p = At(px, x, y);
			if ((p[0] != 255 || p[1] != 0 || p[2] != 0) && wrong++ < 5)
				ADD_FAILURE() << "pixel " << x << "," << y << ": " << (int)p[0] << " " << (int)p[1] << " " << (int)p[2];
		}
	EXPECT_EQ(wrong, 0);
}

// A surface drawn onto the screen with coordinates from one texel before its border to one texel inside: a
// linear read there takes the border's own texels only. Each surface is filled by quadrants of four colours
// (GL's texel order: s right, t up), and four 32 x 32 strips of the screen read one border each, halfway along
// it; a surface that repeats blends in the opposite quadrant (as much as all of it past the border).
TEST(QuadBatch, SurfaceReadAcrossItsBorderTakesNoTexelOfTheOppositeBorder) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_quads_snd, shader_hll_quad_snd);
	Saved saved(r);
	ASSERT_EQ(r->NbSecondary, 2);
	struct Colour {
		unsigned char r, g, b;
	};
	const Colour low = {255, 0, 0}, lowRight = {0, 0, 255}, high = {0, 255, 0}, highRight = {255, 255, 0};
	for (int i = 0; i < r->NbSecondary; i++) {
		const int n = r->WidthSecondary[i];
		SCOPED_TRACE(testing::Message() << "surface " << i << " of " << n);
		ASSERT_GE(n, 8);
		ASSERT_EQ(r->HeightSecondary[i], n);
		ASSERT_TRUE(r->BEGIN());
		r->SetParams(9, SURFACE_CODE + i);
		glEnable(GL_SCISSOR_TEST);
		const Colour quadrant[4] = {low, lowRight, high, highRight};
		for (int q = 0; q < 4; q++) {
			glScissor((q & 1) * n / 2, (q >> 1) * n / 2, n / 2, n / 2);
			glClearColor(quadrant[q].r / 255.0f, quadrant[q].g / 255.0f, quadrant[q].b / 255.0f, 1);
			glClear(GL_COLOR_BUFFER_BIT);
		}
		glDisable(GL_SCISSOR_TEST);
		r->SetParams(9, SCREEN_CODE);
		r->ClearVideoAndZBuffer(0, 0, 0, 0);
		r->SetTexture(-(i + 1));
		const float e = 1.0f / (float)n;
		// (s0, t0, s1, t1) in GL's texel order; the batch flips v for a surface, so v = 1 - t
		struct Strip {
			const char* border;
			float s0, t0, s1, t1;
			Colour want;
		} const strips[4] = {{"left", -e, 0.2f, e, 0.3f, low},
		                     {"right", 1 - e, 0.2f, 1 + e, 0.3f, lowRight},
		                     {"bottom", 0.2f, -e, 0.3f, e, low},
		                     {"top", 0.2f, 1 - e, 0.3f, 1 + e, high}};
		for (int k = 0; k < 4; k++) {
			const Strip& s = strips[k];
			r->Quad((float)(32 * (k & 1)), (float)(32 * (k >> 1)), 32, 32, s.s0, 1 - s.t0, s.s1, 1 - s.t1, 1, 1, 1, 1);
		}
		r->END();
		const std::vector<unsigned char> px = ReadRGBA(64, 64);
		for (int k = 0; k < 4; k++) {
			const Strip& s = strips[k];
			int wrong = 0;
			for (int y = 32 * (k >> 1); y < 32 * (k >> 1) + 32; y++)
				for (int x = 32 * (k & 1); x < 32 * (k & 1) + 32; x++) {
					const unsigned char* p = At(px, x, y);
					if ((p[0] != s.want.r || p[1] != s.want.g || p[2] != s.want.b) && wrong++ < 3)
						ADD_FAILURE() << s.border << " border, pixel " << x << "," << y << ": " << (int)p[0] << " "
						              << (int)p[1] << " " << (int)p[2];
				}
			EXPECT_EQ(wrong, 0) << s.border << " border";
		}
	}
}

TEST(Lines, TwoDLinesDrawTwoVerticesInTheirColours) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_diffuse_nomap, shader_hll_diffuse_nomap);
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0, 0, 0, 0);
	{
		Recording rec;
		r->Line(4, 40, 60, 40, 0, 1, 0);
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].mode, (GLenum)GL_LINES);
		EXPECT_EQ(calls[0].count, 2);
	}
	r->Line(4, 40.5f, 60, 40.5f, 0, 1, 0);
	r->Line(20.5f, 2, 20.5f, 30, 1, 0, 0, 0, 0, 1); // red at the top end, blue at the bottom
	r->Line2(CVector(0, 0, 0), CVector(1, 1, 1), 1, 1, 1);
	r->END();
	EXPECT_EQ(r->LinesMode, 0);
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	for (int x : {8, 30, 55}) {
		EXPECT_EQ(At(px, x, 40)[1], 255) << x;
		EXPECT_EQ(At(px, x, 38)[1], 0) << x;
	}
	const unsigned char* top = At(px, 20, 3);
	const unsigned char* bottom = At(px, 20, 29);
	EXPECT_GT(top[0], 200);
	EXPECT_LT(top[2], 40);
	EXPECT_GT(bottom[2], 200);
	EXPECT_LT(bottom[0], 40);
	EXPECT_EQ(At(px, 30, 20)[0] + At(px, 30, 20)[1] + At(px, 30, 20)[2], 0);
}

TEST(ScreenPasses, BlurCoordinateSetsOnTexturesAndSurfaces) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Saved saved(r);
	CVertexBuffer& vb = r->ScreenPassBuffer;
	ASSERT_TRUE(vb.TexCoo && vb.TexCoo2 && vb.TexCoo3 && vb.TexCoo4);
	r->StageTexture[0] = 5;
	r->Blur(0, 0, 64, 64, 0.01f, 1, 1, 1, 1);
	ExpectCorners(vb.TexCoo, 2, {0.01f, 0.01f, 1, 0.01f, 1, 1, 0.01f, 1}, "UV0");
	ExpectCorners(vb.TexCoo2, 2, {0, 0.01f, 0.99f, 0.01f, 0.99f, 1, 0, 1}, "UV1");
	ExpectCorners(vb.TexCoo3, 2, {0.01f, 0, 1, 0, 1, 0.99f, 0.01f, 0.99f}, "UV2");
	ExpectCorners(vb.TexCoo4, 2, {0, 0, 0.99f, 0, 0.99f, 0.99f, 0, 0.99f}, "UV3");
	ExpectCorners(vb.Vertices, 3, {-32, -32, 0.5f, 32, -32, 0.5f, 32, 32, 0.5f, -32, 32, 0.5f}, "screen");
	// into a surface, from a surface: mirrored like the batch, every v flipped
	r->SurfaceActive = 0;
	r->StageTexture[0] = -2;
	r->Blur(4, 6, 10, 20, 0.1f, 0.2f, 1, 1, 1, 1);
	ExpectCorners(vb.Vertices, 3, {-28, 26, 0.5f, -18, 26, 0.5f, -18, 6, 0.5f, -28, 6, 0.5f}, "surface");
	ExpectCorners(vb.TexCoo, 2, {0.1f, 0.8f, 1, 0.8f, 1, 0, 0.1f, 0}, "UV0 flipped");
	ExpectCorners(vb.TexCoo4, 2, {0, 1, 0.9f, 1, 0.9f, 0.2f, 0, 0.2f}, "UV3 flipped");
}

TEST(ScreenPasses, BumpAndSpecularCoordinatesByTheScreenPartState) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Saved saved(r);
	const int kept = r->States.getState("I");
	ASSERT_EQ(r->WidthSecondary[1], 32);
	CVertexBuffer& vb = r->ScreenPassBuffer;
	r->States["I"] = 0;
	r->DoBump(0, 0, 64, 64, 5, -1, 6, -300, 1, 1, 1, 1);
	ExpectCorners(vb.TexCoo, 2, {0, 1, 1, 1, 1, 0, 0, 0}, "surface, whole");
	ExpectCorners(vb.TexCoo2, 2, {0, 0, 1, 0, 1, 1, 0, 1}, "texture");
	ExpectCorners(vb.TexCoo3, 2, {0, 1, 1, 1, 1, 0, 0, 0}, "number past the surfaces: whole");
	ExpectCorners(vb.TexCoo4, 2, {0, 0, 1, 0, 1, 1, 0, 1}, "texture");
	ExpectCorners(vb.Vertices, 3, {-32, -32, 0.5f, 32, -32, 0.5f, 32, 32, 0.5f, -32, 32, 0.5f}, "position");
	// the screen's part of a surface: 64 / 32 of it, upside down
	r->States["I"] = 1;
	r->DoSpecular(2, 3, 10, 10, -2, 7, 1, 1, 1, 1);
	CVertexBuffer& q = r->QuadBuffer3;
	ExpectCorners(q.TexCoo, 2, {0, 2, 2, 2, 2, 0, 0, 0}, "bump surface, screen part");
	ExpectCorners(q.TexCoo2, 2, {0, 0, 1, 0, 1, 1, 0, 1}, "vectors texture");
	ExpectCorners(q.Vertices, 3, {-30, -29, 0.5f, -20, -29, 0.5f, -20, -19, 0.5f, -30, -19, 0.5f}, "position");
	r->States["I"] = kept;
}

TEST(ScreenPasses, BlurIsTheAverageOfFourShiftedSamples) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_quadblur, shader_hll_quadblur);
	Saved saved(r);
	unsigned char texels[4 * 4 * 4];
	unsigned seed = 7;
	for (unsigned char& t : texels) t = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 24);
	ASSERT_NE(Texture(r, 82, 4, 4, texels, GL_LINEAR), 0u);
	// bilinear fetch with clamped edges, as GL_LINEAR with GL_CLAMP_TO_EDGE
	auto fetch = [&texels](float u, float v, int k) {
		const float fx = u * 4 - 0.5f, fy = v * 4 - 0.5f;
		const int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
		const float ax = fx - x0, ay = fy - y0;
		auto t = [&](int x, int y) {
			x = x < 0 ? 0 : x > 3 ? 3 : x;
			y = y < 0 ? 0 : y > 3 ? 3 : y;
			return texels[(y * 4 + x) * 4 + k] / 255.0f;
		};
		return (t(x0, y0) * (1 - ax) + t(x0 + 1, y0) * ax) * (1 - ay) +
		       (t(x0, y0 + 1) * (1 - ax) + t(x0 + 1, y0 + 1) * ax) * ay;
	};
	const float du = 0.125f, dv = 0.25f;
	ASSERT_TRUE(r->BEGIN());
	r->ClearVideoAndZBuffer(0, 0, 0, 0);
	r->SetTexture(82);
	r->Blur(0, 0, 64, 64, du, dv, 0.25f, 0.25f, 0.25f, 1);
	r->END();
	const std::vector<unsigned char> px = ReadRGBA(64, 64);
	for (int y : {1, 17, 33, 50, 62})
		for (int x : {2, 21, 40, 61}) {
			const float s = (x + 0.5f) / 64, t = (y + 0.5f) / 64;
			for (int k = 0; k < 3; k++) {
				const float sum = fetch(du + (1 - du) * s, dv + (1 - dv) * t, k) +
				                  fetch((1 - du) * s, dv + (1 - dv) * t, k) +
				                  fetch(du + (1 - du) * s, (1 - dv) * t, k) + fetch((1 - du) * s, (1 - dv) * t, k);
				EXPECT_NEAR(At(px, x, y)[k] / 255.0f, sum / 4, 3.0f / 255) << x << "," << y << " " << k;
			}
		}
	r->FreeTexture(82);
}

TEST(ScreenPasses, PassDrawnWhileQuadsAreQueuedComesFirst) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_quadblur, shader_hll_quadblur);
	REQUIRE_COMPILED(effect_hll_quads, shader_hll_quad);
	Saved saved(r);
	unsigned char white[4] = {255, 255, 255, 255};
	ASSERT_NE(Texture(r, 83, 1, 1, white, GL_NEAREST), 0u);
	ASSERT_TRUE(r->BEGIN());
	r->SetTexture(83);
	{
		Recording rec;
		r->Quad(4, 4, 8, 8, 0, 0, 1, 1, 1, 1, 1);
		r->Blur(0, 0, 64, 64, 0.01f, 1, 1, 1, 1);
		r->Flush();
		ASSERT_EQ(calls.size(), 2u);
		EXPECT_EQ(calls[0].indices, r->ScreenPassBuffer.Indices);
		EXPECT_EQ(calls[1].indices, r->QuadBatch.Indices);
	}
	r->END();
	r->FreeTexture(83);
}

TEST(QuadBatch, GlowDrawsOneQuadWithItsStepParameterAndPutsTheOverClassEffectBack) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_quadglow, shader_hll_quadglow);
	Saved saved(r);
	ASSERT_TRUE(r->BEGIN());
	glDisable(GL_DEPTH_TEST);
	r->DepthTest = r->DepthWrite = 0;
	CVertexBuffer other;
	r->SetOverClassQuadEffect(&other);
	struct {
		int n;
		float step;
	} cases[] = {{4, 0.25f}, {1, 1.0f}, {0, 1.0f}}; // no steps is taken as one, not a division by zero
	for (const auto& c : cases) {
		SCOPED_TRACE(c.n);
		Recording rec;
		r->Glow(0, 0, 64, 64, 0.1f, c.n, 0.2f, 0.7f);
		CEffectParameter* p = effect_hll_quadglow.FindParameter("PARAM");
		ASSERT_TRUE(p);
		const float want[4] = {0.1f, c.step, 0.2f, 0.7f};
		for (int k = 0; k < 4; k++) EXPECT_EQ(p->Vector[k], want[k]) << k;
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].count, 6);
		EXPECT_EQ(r->OverClassQuadEffect, &other);
		EXPECT_EQ(r->QuadCount, 0);
		// not a flush of 2D quads: the depth state is left as it was
		EXPECT_EQ(r->DepthTest, 0);
		EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	}
	r->SetOverClassQuadEffect(nullptr);
	r->END();
}

TEST(QuadBatch, QuadWithTwoTextureSetsIsNeitherMirroredNorQueued) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	Saved saved(r);
	r->QuadCount = 0;
	r->SurfaceActive = 0; // a surface target changes nothing here
	r->StageTexture[0] = -1;
	r->SetQuadDecals(2, 3);
	r->Quad2(10, 20, 7, 5, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1, 0.5f, 0.25f, 0.75f);
	EXPECT_EQ(r->QuadCount, 0);
	EXPECT_FALSE(r->InFlush);
	CVertexBuffer& q = r->QuadBuffer3;
	ExpectCorners(q.Vertices, 3, {-20, -9, 0.5f, -13, -9, 0.5f, -13, -4, 0.5f, -20, -4, 0.5f}, "position");
	ExpectCorners(q.TexCoo, 2, {0.1f, 0.2f, 0.3f, 0.2f, 0.3f, 0.4f, 0.1f, 0.4f}, "UV0");
	ExpectCorners(q.TexCoo2, 2, {0.5f, 0.6f, 0.7f, 0.6f, 0.7f, 0.8f, 0.5f, 0.8f}, "UV1");
	ExpectCorners(q.Colors, 4,
	              {1, 0.5f, 0.25f, 0.75f, 1, 0.5f, 0.25f, 0.75f, 1, 0.5f, 0.25f, 0.75f, 1, 0.5f, 0.25f, 0.75f},
	              "colour");
}
