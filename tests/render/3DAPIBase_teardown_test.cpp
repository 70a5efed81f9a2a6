// Video teardown on the real context: every GL name a start made is dead after FreeVideo (asked of the driver,
// and the deletions counted through the dispatch table), a later start draws as the first did, DeInitVideo
// keeps what video start made, and a start / draw / free / start cycle leaks nothing.
// These tests start, free and restart a renderer of their own, so the renderer the other render tests share
// is never torn down under them.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <vector>

#include "GLTestContext.h"
#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/EffectParameter.h"
#include "render/GLDispatch.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h> // __lsan_do_recoverable_leak_check: a leak check in the middle of the run
#define TEARDOWN_LEAK_CHECK 1
#endif

namespace {

// The renderer of this file, started on the 64 x 64 pbuffer with two 32-pixel surfaces when it is not.
C3DAPIBASE* Own() {
	static C3DAPIBASE* r = nullptr;
	if (!GLTestContext()) return nullptr;
	if (!r) {
		r = new C3DAPIBASE;
		r->NbSecondary = 2;
		r->SetTileSecondary(32);
	}
	if (r->VideoState == 0 && r->InitVideoWindowed(64, 64, 0) != 1) return nullptr;
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
	// The context is shared with the other tests' renderers, and a frame that ends in a stencil pass leaves the
	// colour mask off and the stencil test on: the screen pass and the screen, as a frame of this file expects.
	r->SetParams(9, 20);
	r->SetParams(9, SCREEN_CODE);
	return r;
}

// Every name the driver hands out while a Recorder lives, by kind.
struct Names {
	std::vector<GLuint> textures, framebuffers, renderbuffers, buffers, programs, shaders;
};
Names made;
CGLDispatch saved;

void GLAPIENTRY GenTextures(GLsizei n, GLuint* out) {
	saved.GenTextures(n, out);
	made.textures.insert(made.textures.end(), out, out + n);
}
void GLAPIENTRY GenFramebuffers(GLsizei n, GLuint* out) {
	saved.GenFramebuffersEXT(n, out);
	made.framebuffers.insert(made.framebuffers.end(), out, out + n);
}
void GLAPIENTRY GenRenderbuffers(GLsizei n, GLuint* out) {
	saved.GenRenderbuffersEXT(n, out);
	made.renderbuffers.insert(made.renderbuffers.end(), out, out + n);
}
void GLAPIENTRY GenBuffers(GLsizei n, GLuint* out) {
	saved.GenBuffersARB(n, out);
	made.buffers.insert(made.buffers.end(), out, out + n);
}
GLhandleARB GLAPIENTRY CreateProgram() {
	const GLhandleARB p = saved.CreateProgramObjectARB();
	made.programs.push_back(p);
	return p;
}
GLhandleARB GLAPIENTRY CreateShader(GLenum kind) {
	const GLhandleARB s = saved.CreateShaderObjectARB(kind);
	made.shaders.push_back(s);
	return s;
}

struct Recorder {
	Recorder() {
		made = Names();
		saved = GLTable;
		GLTable.GenTextures = GenTextures;
		GLTable.GenFramebuffersEXT = GenFramebuffers;
		GLTable.GenRenderbuffersEXT = GenRenderbuffers;
		GLTable.GenBuffersARB = GenBuffers;
		GLTable.CreateProgramObjectARB = CreateProgram;
		GLTable.CreateShaderObjectARB = CreateShader;
	}
	~Recorder() { GLTable = saved; }
};

// How many of the names the driver still knows.
int Alive(const Names& n) {
	auto isProgram = GLProc<PFNGLISPROGRAMPROC>("glIsProgram");
	auto isShader = GLProc<PFNGLISSHADERPROC>("glIsShader");
	auto isFramebuffer = GLProc<PFNGLISFRAMEBUFFEREXTPROC>("glIsFramebufferEXT");
	auto isRenderbuffer = GLProc<PFNGLISRENDERBUFFEREXTPROC>("glIsRenderbufferEXT");
	auto isBuffer = GLProc<PFNGLISBUFFERARBPROC>("glIsBufferARB");
	int alive = 0;
	for (GLuint t : n.textures) alive += glIsTexture(t) == GL_TRUE;
	for (GLuint f : n.framebuffers) alive += isFramebuffer(f) == GL_TRUE;
	for (GLuint b : n.renderbuffers) alive += isRenderbuffer(b) == GL_TRUE;
	for (GLuint b : n.buffers) alive += isBuffer(b) == GL_TRUE;
	for (GLuint p : n.programs) alive += isProgram(p) == GL_TRUE;
	for (GLuint s : n.shaders) alive += isShader(s) == GL_TRUE;
	return alive;
}

int Count(const Names& n) {
	return int(n.textures.size() + n.framebuffers.size() + n.renderbuffers.size() + n.buffers.size() +
	           n.programs.size() + n.shaders.size());
}

const unsigned char TEXELS[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};

// A 2 x 2 texture in slot, sampled nearest so that each quarter of the unit square shows one texel.
bool Texture(C3DAPIBASE* r, int slot) {
	if (!r->CreateTexture(slot, 2, 2, reinterpret_cast<const char*>(TEXELS), 2, 2, 1)) return false;
	glBindTexture(GL_TEXTURE_2D, r->TextureContainer->get(slot)->getApiID());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	return true;
}

// The textured DIFFUSE triangle (positions, colours, UV0) over the lower left of clip space: the corners
// (-0.75, -0.75), (0.75, -0.75), (-0.75, 0.75) with UV (0, 0), (1, 0), (0, 1); the RGBA read back.
std::vector<unsigned char> DrawTriangle(C3DAPIBASE* r, int slot) {
	CVertexBuffer tri;
	tri.Flags = 0x7;
	tri.API = r;
	tri.Init(3, 3);
	tri.LockVertices();
	const float xy[3][2] = {{-0.75f, -0.75f}, {0.75f, -0.75f}, {-0.75f, 0.75f}}, uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
	for (int i = 0; i < 3; i++) {
		tri.SetVertex(i, xy[i][0], xy[i][1], 0.0f);
		tri.SetColor(i, 1.0f, 1.0f, 1.0f, 1.0f);
		tri.SetTexCoo(i, uv[i][0], uv[i][1]);
	}
	tri.UnlockVertices();
	tri.SetIndices(0, 0, 1, 2);
	tri.UnlockIndices();
	r->BEGIN();
	r->ClearVideoAndZBuffer();
	// identities in clip space: the renderer's GL view and projection both negate y and z
	r->LoadWorldMatrixId();
	r->LoadViewMatrix(CMatrix());
	CMatrix flip;
	flip.m[5] = flip.m[10] = -1.0f;
	r->ProjMatrixGL = flip;
	r->SetParams(4, 0);
	r->SetTexture(slot);
	r->SetEffect(nullptr);
	r->SetVertexBuffer(&tri);
	r->DrawVertexBuffer();
	r->END();
	r->SetVertexBuffer(nullptr);
	tri.Release();
	std::vector<unsigned char> px(64 * 64 * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	return px;
}

// Pixel (x, y) from the bottom: u = (x + 0.5) / 64 * 2 - 1 mapped through the triangle's corners.
void ExpectTriangle(const std::vector<unsigned char>& px) {
	auto at = [&px](int x, int y) { return &px[size_t(y * 64 + x) * 4]; };
	const int probes[3][2] = {{16, 16}, {40, 16}, {16, 40}}; // texels 0, 1 and 2
	for (int t = 0; t < 3; t++)
		for (int k = 0; k < 4; k++)
			EXPECT_EQ(at(probes[t][0], probes[t][1])[k], TEXELS[4 * t + k]) << "texel " << t << " component " << k;
	for (int k = 0; k < 4; k++) EXPECT_EQ(at(50, 50)[k], 0) << "outside the triangle, component " << k;
}

} // namespace

TEST(Teardown, FreeVideoLeavesNoNameOfTheStartAliveAndTheNextStartDrawsTheSame) {
	REQUIRE_GL();
	C3DAPIBASE* r = Own();
	ASSERT_TRUE(r);
	// a start as the first one: from a freed renderer
	r->FreeVideo();
	EXPECT_EQ(r->VideoState, 0);
	std::vector<unsigned char> first;
	Names names;
	{
		Recorder recording;
		ASSERT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
		for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
		ASSERT_TRUE(Texture(r, 40));
		r->BeginLightmaps(); // one light-map page
		first = DrawTriangle(r, 40);
		names = made;
	}
	ExpectTriangle(first);
	ASSERT_EQ(names.framebuffers.size(), 2u);
	ASSERT_EQ(names.renderbuffers.size(), 2u);
	ASSERT_GE(names.textures.size(), 2u + 2u + 1u + 1u) << "surfaces, black and white, the texture, a page";
	ASSERT_GE(names.programs.size(), 1u) << "the DIFFUSE effect at least";
	ASSERT_GE(names.shaders.size(), names.programs.size());
	ASSERT_EQ(Alive(names), Count(names)) << "the check must see live names";

	GLDispatchResetCounts();
	r->FreeVideo();
	EXPECT_EQ(Alive(names), 0);
	auto isProgram = GLProc<PFNGLISPROGRAMPROC>("glIsProgram");
	for (GLuint p : names.programs) EXPECT_FALSE(isProgram(p)) << "program " << p;
	EXPECT_EQ(GLCallCount[GLF_DeleteFramebuffersEXT], names.framebuffers.size());
	EXPECT_EQ(GLCallCount[GLF_DeleteRenderbuffersEXT], names.renderbuffers.size());
	EXPECT_EQ(GLCallCount[GLF_DeleteTextures], names.textures.size());
	EXPECT_EQ(GLCallCount[GLF_DeleteBuffersARB], names.buffers.size());
	EXPECT_EQ(GLCallCount[GLF_DeleteObjectARB], names.programs.size() + names.shaders.size());
	EXPECT_EQ(r->TextureContainer->get(40), nullptr);
	EXPECT_EQ(r->LightmapContainer->get(0), nullptr);
	EXPECT_EQ(r->BlackTexture, 0u);
	EXPECT_EQ(r->SecondaryFBO[0], 0u);
	EXPECT_EQ(r->QuadCount, 0);
	EXPECT_FALSE(effect_hll_diffuse.Flags & VB_PROGRAM);

	// the next start draws exactly as the first did
	ASSERT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
	ASSERT_TRUE(Texture(r, 40));
	const std::vector<unsigned char> second = DrawTriangle(r, 40);
	ExpectTriangle(second);
	EXPECT_TRUE(second == first) << "the second start draws what the first drew";
	auto isFramebuffer = GLProc<PFNGLISFRAMEBUFFEREXTPROC>("glIsFramebufferEXT");
	EXPECT_TRUE(isFramebuffer(r->SecondaryFBO[1])) << "the surfaces are made again";
	r->FreeTexture(40);
}

// The renderer buffers without one of their own use is never a destroyed one: when it goes, the next started
// renderer still alive takes its place (and the built-in effects with it), and with none a buffer's renderer
// calls do nothing. Under AddressSanitizer a read of the destroyed renderer stops the test.
TEST(Teardown, ABufferMadeAfterTheFirstRendererIsDestroyedReadsALiveOneOrNone) {
	REQUIRE_GL();
	C3DAPIBASE* const found = TheClass3DAPI;
	const char* const text = "[VERTEXFORMAT]\nXYZ DIFFUSE TEX0\n[DEFINES]\nTEXTURE Tex;\nMATRIX VIEWPROJ;\n"
	                         "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos *4 VIEWPROJ;\n[DIFFUSE]\n"
	                         "oDiffuse = iDiffuse;\n[END]\n";
	// a buffer made now, its view-projection and texture 40 set: what its renderer gave it
	auto made = [&](CMatrix* viewProj, uint32_t* texture) {
		CVertexBuffer vb;
		vb.Init(4, 6);
		C3DAPIBASE* const api = vb.API;
		EXPECT_EQ(vb.SetVertexProgram(text), nullptr);
		vb.setMatrixViewProj("VIEWPROJ");
		vb.setTexture("Tex", 40);
		CEffectParameter* m = vb.FindParameter("VIEWPROJ");
		CEffectParameter* t = vb.FindParameter("Tex");
		if (viewProj) {
			std::memset(viewProj->m, 0, sizeof viewProj->m);
			if (m) std::memcpy(viewProj->m, m->Matrix, sizeof viewProj->m);
		}
		if (texture) *texture = t ? (uint32_t)t->Texture : 0u;
		vb.Release();
		return api;
	};
	C3DAPIBASE* first = new C3DAPIBASE;
	C3DAPIBASE* second = new C3DAPIBASE;
	// the first started as a program's first renderer, whatever the tests before started: the global one
	// while the second starts and makes its own buffers
	TheClass3DAPI = nullptr;
	for (C3DAPIBASE* r : {first, second}) {
		r->NbSecondary = 0;
		ASSERT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
	}
	ASSERT_EQ(TheClass3DAPI, first);
	for (CVertexBuffer* own : {&second->QuadBatch, &second->QuadBuffer1, &second->LineBuffer, &second->ScreenPassBuffer,
	                           &second->LargeBuffers[0]})
		EXPECT_EQ(own->API, second) << "a renderer's own buffer is its own, not the global renderer's";
	ASSERT_TRUE(Texture(second, 40));
	const uint32_t name = second->TextureContainer->get(40)->apiID;
	ASSERT_NE(name, 0u);
	CMatrix view;
	view.Id();
	view.m[12] = 3.0f;
	second->LoadViewMatrix(view);
	// the first renderer as a program's first one: buffers without a renderer take it
	TheClass3DAPI = first;
	EXPECT_EQ(made(nullptr, nullptr), first);
	first->FreeVideo();
	delete first;
	C3DAPIBASE* const next = TheClass3DAPI;
	EXPECT_NE(next, nullptr) << "the second renderer is alive";
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++) EXPECT_NE(b->Effect->API, first);
	// with the second renderer as the one that took over, the buffer reads its matrices and texture names
	TheClass3DAPI = second;
	CMatrix viewProj;
	uint32_t texture = 0;
	EXPECT_EQ(made(&viewProj, &texture), second);
	const CMatrix expected = second->ViewMatrixGL * second->ProjMatrixGL;
	for (int k = 0; k < 16; k++) EXPECT_EQ(viewProj.m[k], expected.m[k]) << k;
	EXPECT_TRUE(viewProj.m[12] != 0.0f || viewProj.m[13] != 0.0f || viewProj.m[14] != 0.0f) << "the moved view";
	EXPECT_EQ(texture, name);
	second->FreeTexture(40);
	second->FreeVideo();
	delete second;
	EXPECT_NE(TheClass3DAPI, second);
	for (BuiltinRecord* b = BUILTIN; b->Effect; b++) EXPECT_NE(b->Effect->API, second);
	// no live renderer at all: the buffer is made, and its renderer calls leave its records untouched
	TheClass3DAPI = nullptr;
	EXPECT_EQ(made(&viewProj, &texture), nullptr);
	for (int k = 0; k < 16; k++) EXPECT_EQ(viewProj.m[k], 0.0f) << k;
	EXPECT_EQ(texture, 0u);
	TheClass3DAPI = found;
	// the other tests' renderer gets the built-in effects back, compiled as a start leaves them: both frees
	// released them
	if (C3DAPIBASE* own = Own()) own->CompileBuiltinEffects();
}

TEST(Teardown, DeInitVideoDeletesTheContainersTexturesAndKeepsWhatTheStartMade) {
	REQUIRE_GL();
	C3DAPIBASE* r = Own();
	ASSERT_TRUE(r);
	ASSERT_TRUE(Texture(r, 41));
	const GLuint texture = r->TextureContainer->get(41)->getApiID();
	ASSERT_TRUE(Texture(r, 42));
	const GLuint fbo = r->SecondaryFBO[1], black = r->BlackTexture;
	SetBUILTINVertexBuffer(&effect_hll_diffuse);
	const GLuint program = effect_hll_diffuse.GLProgram[0];
	ASSERT_NE(program, 0u);

	GLDispatchResetCounts();
	r->DeInitVideo();
	EXPECT_EQ(GLCallCount[GLF_DeleteTextures], 2u);
	EXPECT_FALSE(glIsTexture(texture));
	EXPECT_EQ(r->TextureContainer->get(41), nullptr);
	EXPECT_EQ(r->TextureContainer->get(42), nullptr);
	EXPECT_EQ(GLCallCount[GLF_DeleteObjectARB] + GLCallCount[GLF_DeleteFramebuffersEXT], 0u);
	EXPECT_TRUE(GLProc<PFNGLISPROGRAMPROC>("glIsProgram")(program));
	EXPECT_TRUE(GLProc<PFNGLISFRAMEBUFFEREXTPROC>("glIsFramebufferEXT")(fbo));
	EXPECT_TRUE(glIsTexture(black));
	EXPECT_EQ(r->VideoState, 1);

	// a later start keeps every object; the built-in effect and a surface still draw
	ASSERT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
	EXPECT_EQ(r->SecondaryFBO[1], fbo);
	EXPECT_EQ(effect_hll_diffuse.GLProgram[0], program);
	ASSERT_TRUE(Texture(r, 41));
	ExpectTriangle(DrawTriangle(r, 41));
	r->BEGIN();
	r->SetParams(9, SURFACE_CODE + 1);
	r->ClearVideoAndZBuffer(0.0f, 1.0f, 0.0f, 1.0f);
	unsigned char px[4] = {};
	glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
	r->SetParams(9, SCREEN_CODE);
	r->END();
	EXPECT_EQ(px[0], 0);
	EXPECT_EQ(px[1], 255) << "the surface is still a target";
	r->FreeTexture(41);
}

TEST(Teardown, StartDrawFreeAndStartAgainLeakNothing) {
	REQUIRE_GL();
	C3DAPIBASE* r = Own();
	ASSERT_TRUE(r);
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		ASSERT_TRUE(Texture(r, 43));
		r->BeginLightmaps();
		ASSERT_GE(r->CreateNewLightmap(), 0);
		r->Quad(0, 0, 8, 8, 0, 0, 1, 1, 1, 1, 1); // left queued in the batch
		ExpectTriangle(DrawTriangle(r, 43));
		r->FreeVideo();
		ASSERT_EQ(r->InitVideoWindowed(64, 64, 0), 1);
		for (BuiltinRecord* b = BUILTIN; b->Effect; b++) b->Effect->API = r;
	}
	ASSERT_TRUE(Texture(r, 43));
	ExpectTriangle(DrawTriangle(r, 43));
	r->FreeTexture(43);
#ifdef TEARDOWN_LEAK_CHECK
	EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak report is above";
#endif
}
