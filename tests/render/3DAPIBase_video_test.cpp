// Video start, surfaces and the frame cycle, read back from GL; screenshots decoded by independent readers.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "storage/ImageDatas.h"

namespace {
// One renderer started once for the tests that need a started one: the pbuffer is the screen (64 x 64).
C3DAPIBASE* Started() {
	static C3DAPIBASE* r = nullptr;
	if (!r && GLTestContext()) {
		r = new C3DAPIBASE;
		r->NbSecondary = 3;
		r->SetTileSecondary(64);
		r->SetTileSecondary(SURFACE_CODE + 2, 40, 24);
		if (r->InitVideoWindowed(64, 64, 0) != 1) r = nullptr;
	}
	return r;
}

std::string TempDir() {
	char tmpl[] = "/tmp/render_video_XXXXXX";
	const char* d = mkdtemp(tmpl);
	return d ? d : "/tmp";
}

std::vector<unsigned char> ReadFile(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// RGB rows from the top, decoded by PIL (a reader independent of the engine; it honours the TGA's row order).
std::vector<unsigned char> DecodeRGB(const std::string& path, int w, int h) {
	const std::string raw = path + ".rgb";
	const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
	                        "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
	                        path + "' '" + raw + "' 2>/dev/null";
	if (std::system(cmd.c_str()) != 0) return {};
	std::vector<unsigned char> d = ReadFile(raw);
	if (d.size() != (size_t)w * h * 3) return {};
	return d;
}

// A recognisable picture on the current target: four coloured quadrants drawn with scissored clears.
void DrawQuadrants(int w, int h) {
	glEnable(GL_SCISSOR_TEST);
	const float col[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
	for (int q = 0; q < 4; q++) {
		glScissor((q & 1) * w / 2, (q >> 1) * h / 2, w / 2, h / 2);
		glClearColor(col[q][0], col[q][1], col[q][2], 1);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	glScissor(5, 7, 1, 1);
	glClearColor(0.2f, 0.4f, 0.6f, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
}

// glReadPixels of the whole screen as RGB rows from the top.
std::vector<unsigned char> ScreenTopDown(int w, int h) {
	std::vector<unsigned char> px((size_t)w * h * 3), out(px.size());
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
	for (int y = 0; y < h; y++) std::memcpy(&out[(size_t)y * w * 3], &px[(size_t)(h - 1 - y) * w * 3], (size_t)w * 3);
	return out;
}
} // namespace

TEST(Video, SurfaceCodesSizesAndExtensionWords) {
	EXPECT_EQ(C3DAPIBASE::SecondaryTextureFromSurface(50038), -1);
	EXPECT_EQ(C3DAPIBASE::SecondaryTextureFromSurface(50039), -2);
	EXPECT_EQ(C3DAPIBASE::SecondaryTextureFromSurface(50061), -24);
	EXPECT_EQ(C3DAPIBASE::SecondaryTextureFromSurface(50062), -1);
	EXPECT_EQ(C3DAPIBASE::SecondaryTextureFromSurface(13), -1);

	C3DAPIBASE* r = new C3DAPIBASE;
	r->SetTileSecondary(512);
	EXPECT_EQ(r->TileSecondary[0], 256);
	EXPECT_EQ(r->HeightSecondary[0], 256);
	for (int i = 1; i < MAX_SECONDARY; i++) EXPECT_EQ(r->WidthSecondary[i], 512);
	EXPECT_FALSE(r->CheckDevice(6)); // "D" is 256 before video start
	delete r;

	EXPECT_TRUE(C3DAPIBASE::CheckExtension("GL_ab", "GL_abc GL_ab"));
	EXPECT_FALSE(C3DAPIBASE::CheckExtension("GL_a", "GL_abc GL_ab"));
	EXPECT_FALSE(C3DAPIBASE::CheckExtension("GL_ab", ""));
	EXPECT_TRUE(C3DAPIBASE::CheckExtension("x", "x"));
}

TEST(Video, TheCoreCountIsThatOfTheProcessorsThisProcessMayRunOn) {
	// held to one processor, the pools that size themselves by it take one
	cpu_set_t before, one;
	CPU_ZERO(&before);
	CPU_ZERO(&one);
	ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
	int first = 0;
	while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) first++;
	ASSERT_LT(first, CPU_SETSIZE);
	CPU_SET(first, &one);
	ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
	const int held = C3DAPIBASE::getNumCores();
	ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
	EXPECT_EQ(held, 1);
	EXPECT_EQ(C3DAPIBASE::getNumCores(), CPU_COUNT(&before));
}

TEST(Video, SurfacesAreCompleteWithCombinedDepthStencil) {
	REQUIRE_GL();
	C3DAPIBASE* r = Started();
	ASSERT_NE(r, nullptr);
	EXPECT_TRUE(r->CheckDevice(6));
	EXPECT_TRUE(r->CheckDevice(1));
	EXPECT_TRUE(r->IsPrimarySurface());
	EXPECT_EQ(r->GetSurfaceActive(), 13);
	auto bindFb = GLProc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
	auto status = GLProc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
	auto attach = GLProc<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>("glGetFramebufferAttachmentParameteriv");
	auto bindRb = GLProc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
	auto rbParam = GLProc<PFNGLGETRENDERBUFFERPARAMETERIVPROC>("glGetRenderbufferParameteriv");
	const int want[3] = {32, 64, 40}; // surface 0 gets half the tile; surface 2 is square from its width
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(r->WidthSecondary[i], want[i]);
		EXPECT_EQ(r->HeightSecondary[i], want[i]);
		glBindTexture(GL_TEXTURE_2D, r->SecondaryTexture[i]);
		GLint w = 0, h = 0;
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
		glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
		EXPECT_EQ(w, want[i]);
		EXPECT_EQ(h, want[i]);
		bindFb(GL_FRAMEBUFFER, r->SecondaryFBO[i]);
		EXPECT_EQ(status(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
		GLint d = 0, s = 0, c = 0, type = 0;
		attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &d);
		attach(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &s);
		attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &c);
		attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
		EXPECT_EQ(type, GL_RENDERBUFFER);
		EXPECT_EQ((GLuint)d, r->SecondaryDepth[i]);
		EXPECT_EQ(d, s);
		EXPECT_EQ((GLuint)c, r->SecondaryTexture[i]);
		bindRb(GL_RENDERBUFFER, r->SecondaryDepth[i]);
		GLint depthBits = 0, stencilBits = 0;
		rbParam(GL_RENDERBUFFER, GL_RENDERBUFFER_DEPTH_SIZE, &depthBits);
		rbParam(GL_RENDERBUFFER, GL_RENDERBUFFER_STENCIL_SIZE, &stencilBits);
		EXPECT_EQ(depthBits, 24);
		EXPECT_EQ(stencilBits, 8);
	}
	bindFb(GL_FRAMEBUFFER, 0);
	EXPECT_EQ(r->QuadBatch.nIndices, 768);
	EXPECT_EQ(r->QuadBatch.IndexMemory[6 * 127 + 5], 4 * 127 + 3);
	EXPECT_EQ(r->LargeBuffer3, &r->LargeBuffers[2]);
	EXPECT_NE(r->WhiteTexture, 0u);

	// A second start makes no GL object and keeps the surfaces.
	const GLuint fbo0 = r->SecondaryFBO[0];
	const int registered = VertexBufferContainer.count;
	GLDispatchResetCounts();
	EXPECT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
	for (int id : {GLF_GenFramebuffersEXT, GLF_GenRenderbuffersEXT, GLF_GenTextures, GLF_GenBuffersARB})
		EXPECT_EQ(GLCallCount[id], 0u) << GLDispatchName(id);
	EXPECT_EQ(r->SecondaryFBO[0], fbo0);
	EXPECT_EQ(VertexBufferContainer.count, registered);
}

// A surface is the one kind of render target the renderer makes: a colour texture, sampled later, beside a
// depth and stencil renderbuffer, which nothing samples and which has no wrap state. Every surface's texture
// clamps to its edges both ways: GL's default (repeat) makes a linear read at one border blend in the
// opposite one. The half-size surface 0, a surface of the whole tile and one sized by its width are all checked.
TEST(Video, EverySurfaceTextureClampsToItsEdges) {
	REQUIRE_GL();
	C3DAPIBASE* r = Started();
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(r->NbSecondary, 3);
	for (int i = 0; i < r->NbSecondary; i++) {
		SCOPED_TRACE(testing::Message() << "surface " << i);
		ASSERT_NE(r->SecondaryTexture[i], 0u);
		glBindTexture(GL_TEXTURE_2D, r->SecondaryTexture[i]);
		struct {
			GLenum name;
			GLint want;
			const char* what;
		} const params[] = {{GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE, "wrap S"},
		                    {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE, "wrap T"},
		                    {GL_TEXTURE_MAG_FILTER, GL_LINEAR, "magnification"},
		                    {GL_TEXTURE_MIN_FILTER, GL_LINEAR, "minification"}};
		for (const auto& p : params) {
			GLint got = -1;
			glGetTexParameteriv(GL_TEXTURE_2D, p.name, &got);
			EXPECT_EQ(got, p.want) << p.what << ": 0x" << std::hex << got;
		}
	}
	glBindTexture(GL_TEXTURE_2D, 0);
	EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(Video, SurfaceTheDriverRefusesIsReportedAsFailure) {
	REQUIRE_GL();
	C3DAPIBASE* r = new C3DAPIBASE;
	r->UseSecondary = true;
	// Past the driver's largest texture and renderbuffer: the framebuffer cannot be complete.
	EXPECT_FALSE(r->setupRenderTexture(0, 1 << 16, 1 << 16));
	GLint fb = -1;
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
	EXPECT_EQ(fb, 0);
	r->cleanRenderTexture(0);
	EXPECT_EQ(r->SecondaryFBO[0], 0u);
	while (glGetError() != GL_NO_ERROR) {
	}
	delete r;
}

TEST(Video, FrameCycleClearsASurfaceAndReadsItBackTopRowFirst) {
	REQUIRE_GL();
	C3DAPIBASE* r = Started();
	ASSERT_NE(r, nullptr);
	ASSERT_TRUE(r->BEGIN());
	r->SetParams(9, SURFACE_CODE + 2);
	EXPECT_EQ(r->GetSurfaceActive(), SURFACE_CODE + 2);
	EXPECT_EQ(r->GetWidth(), 40);
	r->ClearVideoAndZBuffer(0.0f, 0.0f, 1.0f, 1.0f);
	// One distinct bottom row (GL row 0) marks the order of the read-back.
	glEnable(GL_SCISSOR_TEST);
	glScissor(0, 0, 40, 1);
	glClearColor(1, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glDisable(GL_SCISSOR_TEST);
	// Code 9 brings the screen's framebuffer and viewport back.
	r->SetParams(9, SCREEN_CODE);
	GLint fb = -1;
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
	EXPECT_EQ(fb, 0);
	GLint vp[4] = {};
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[2], 64);
	r->END();

	// END alone leaves the surface bound with its viewport and only resets the renderer's view of the target.
	ASSERT_TRUE(r->BEGIN());
	r->SetParams(9, SURFACE_CODE + 2);
	r->END();
	EXPECT_EQ(r->SurfaceActive, -1);
	EXPECT_EQ(r->ViewportMatrix.m[0], 32.0f);
	EXPECT_EQ(r->ViewportMatrix.m[13], 32.0f);
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
	EXPECT_EQ((GLuint)fb, r->SecondaryFBO[2]);
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[2], 40);
	GLProc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
	glViewport(0, 0, 64, 64);

	unsigned char* px = nullptr;
	int w = 0, h = 0;
	ASSERT_TRUE(r->GetDataSecondary(SURFACE_CODE + 2, &px, &w, &h));
	ASSERT_EQ(w, 40);
	ASSERT_EQ(h, 40);
	const unsigned char* last = px + 39 * 40 * 4; // the texture's row 0 comes last
	EXPECT_EQ(px[0], 0);
	EXPECT_EQ(px[2], 255);
	EXPECT_EQ(last[0], 255);
	EXPECT_EQ(last[2], 0);
	delete[] px;
	EXPECT_FALSE(r->GetDataSecondary(SURFACE_CODE + 20, &px, &w, &h)); // never made
	EXPECT_FALSE(r->GetDataSecondary(13, &px, &w, &h));
}

TEST(Video, ViewportCountsYFromTheTop) {
	REQUIRE_GL();
	C3DAPIBASE* r = Started();
	ASSERT_NE(r, nullptr);
	r->SetViewport(10, 4, 30, 20);
	GLint vp[4] = {};
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[0], 10);
	EXPECT_EQ(vp[1], 64 - 20);
	EXPECT_EQ(vp[2], 20);
	EXPECT_EQ(vp[3], 16);
	EXPECT_EQ(r->ViewportMatrix.m[12], 20.0f);
	EXPECT_EQ(r->ViewportMatrix.m[13], 12.0f);
	r->SetViewport(0, 5, 8, 5); // zero height counts as 1
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[3], 1);
	r->InitViewport();
	glGetIntegerv(GL_VIEWPORT, vp);
	EXPECT_EQ(vp[2], 64);
	EXPECT_EQ(vp[3], 64);
}

TEST(Screenshot, TgaAndPngMatchTheScreenAndNumberOn) {
	REQUIRE_GL();
	C3DAPIBASE* r = Started();
	ASSERT_NE(r, nullptr);
	r->SetParams(9, SCREEN_CODE);
	DrawQuadrants(64, 64);
	const std::vector<unsigned char> want = ScreenTopDown(64, 64);
	const std::string dir = TempDir();
	const std::string stem = dir + "/shot";

	r->SaveScreenTGA(stem.c_str());
	const std::vector<unsigned char> tga = ReadFile(stem + "0000.tga");
	ASSERT_EQ(tga.size(), 18u + 64 * 64 * 3);
	const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0};
	EXPECT_EQ(std::memcmp(tga.data(), header, 18), 0);
	// The data is BGR with the bottom row first.
	for (int y = 0; y < 64; y++)
		for (int x = 0; x < 64; x++) {
			const unsigned char* t = &tga[18 + ((size_t)y * 64 + x) * 3];
			const unsigned char* s = &want[((size_t)(63 - y) * 64 + x) * 3];
			ASSERT_TRUE(t[0] == s[2] && t[1] == s[1] && t[2] == s[0]) << x << "," << y;
		}
	EXPECT_EQ(DecodeRGB(stem + "0000.tga", 64, 64), want);

	r->SaveScreenPNG(stem.c_str());
	r->SaveScreenPNG(stem.c_str());
	const std::string png = stem + "0001.png";
	EXPECT_TRUE(std::filesystem::exists(stem + "0000.png"));
	EXPECT_TRUE(std::filesystem::exists(png));
	EXPECT_EQ(std::system(("pngcheck -q '" + png + "' >/dev/null").c_str()), 0);
	EXPECT_EQ(DecodeRGB(png, 64, 64), want);
	r->SaveScreenTGA(stem.c_str());
	EXPECT_TRUE(std::filesystem::exists(stem + "0001.tga"));

	// Numbers go on past the existing files and never cut to four digits.
	for (const char* n : {"0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009"})
		std::ofstream(stem + n + ".png") << "x";
	r->SaveScreenPNG(stem.c_str());
	EXPECT_TRUE(std::filesystem::exists(stem + "0010.png"));
	const std::string big = dir + "/big";
	for (int i = 0; i < 10000; i++) {
		char name[64];
		std::snprintf(name, sizeof name, "%04d.tga", i);
		std::ofstream(big + name);
	}
	r->SaveScreenTGA(big.c_str());
	EXPECT_TRUE(std::filesystem::exists(big + "10000.tga"));
	std::filesystem::remove_all(dir);
}

TEST(Screenshot, ThumbnailAndRawPicture) {
	REQUIRE_GL();
	C3DAPIBASE* r = Started();
	ASSERT_NE(r, nullptr);
	r->SetParams(9, SCREEN_CODE);
	DrawQuadrants(64, 64);
	const std::vector<unsigned char> screen = ScreenTopDown(64, 64);
	IMAGE_DATAS pic;
	pic.hasAlpha = 7;
	r->GetScreenRAW(&pic);
	ASSERT_NE(pic.data, nullptr);
	EXPECT_EQ(pic.width, 64);
	EXPECT_EQ(pic.hasAlpha, 7); // flags are left as they were
	for (size_t p = 0; p < 64 * 64; p++) ASSERT_EQ(std::memcmp(&pic.data[p * 4], &screen[p * 3], 3), 0) << p;
	std::free(pic.data);

	const std::string dir = TempDir();
	const std::string path = dir + "/thumb.png";
	r->SaveThumbnailPNG(path.c_str());
	EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0);
	const std::vector<unsigned char> t = DecodeRGB(path, 256, 256);
	ASSERT_EQ(t.size(), 256u * 256 * 3);
	// Nearest sample: thumbnail pixel (i, k) is screen pixel (64 i / 256, 64 k / 256) from the top-left.
	for (int k = 0; k < 256; k += 5)
		for (int i = 0; i < 256; i += 3)
			ASSERT_EQ(std::memcmp(&t[((size_t)k * 256 + i) * 3], &screen[((size_t)(k / 4) * 64 + i / 4) * 3], 3), 0)
			    << i << "," << k;
	std::filesystem::remove_all(dir);
}

TEST(Video, FlipMeasuresTheFrameSinceTheLastMark) {
	C3DAPIBASE* r = Started();
	ASSERT_TRUE(r);
	// the last mark 50 ms ago: the frame rate cannot be above 20 per second, and the mark moves to now
	const double before = getEngineTime();
	engine_prevdt = before - 0.05;
	r->FlipDoubleBuffer();
	EXPECT_GT(r->FPS, 0.0f);
	EXPECT_LE(r->FPS, 20.0f);
	EXPECT_GE(engine_prevdt, before);
	EXPECT_LE(engine_prevdt, getEngineTime());
	const double mark = engine_prevdt;
	r->FlipDoubleBuffer();
	EXPECT_GE(engine_prevdt, mark);
}
