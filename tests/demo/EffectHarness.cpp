// The effect tests' surroundings: server, window, renderer set-up, clock, keys, frame capture.
#include "EffectHarness.h"

#include "../platform/PrivateServer.h"
#include "demo/Initialise.h"
#include "platform/Platform.h"
#include "platform/PlatformLocal.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "render/VertexBuffer.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <GL/gl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

extern "C" void __real__Z11SwapBuffersv();
extern "C" bool __real__Z8READ_PNGPKcP11IMAGE_DATASc(const char* path, IMAGE_DATAS* out, char mode);
extern "C" void __real__ZN10C3DAPIBASE16DrawVertexBufferEv(C3DAPIBASE* api);
extern "C" void __real__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(C3DAPI* api, CVertex* c1, CVertex* c2,
                                                                           CVertex* c3, CVertex* c4, float r, float g,
                                                                           float b, float alpha);
extern "C" void __real__ZN13CVertexBuffer9setMatrixEPKcRK7CMatrix(CVertexBuffer* vb, const char* name,
                                                                  const CMatrix& m);

namespace fxtest {

Capture gCapture;
DrawLog gDraws;

namespace {
PrivateServer* gServer = nullptr;
pid_t gOwner = 0;
CSteppedClock gClock;
unsigned gDrawsBefore = 0;

unsigned DrawCalls() {
	return GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawArrays] + GLCallCount[GLF_DrawRangeElements];
}
} // namespace

double Frame::Mean() const {
	double s = 0;
	for (unsigned char v : rgb) s += v;
	return rgb.empty() ? 0 : s / (double)rgb.size();
}

double Frame::FractionAbove(int level) const {
	size_t n = 0;
	for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
		const int grey = (rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3;
		n += grey > level;
	}
	return rgb.empty() ? 0 : (double)n / (double)(rgb.size() / 3);
}

double Frame::Difference(const Frame& o) const {
	double s = 0;
	for (size_t i = 0; i < rgb.size() && i < o.rgb.size(); i++) s += std::abs((int)rgb[i] - (int)o.rgb[i]);
	return rgb.empty() ? 0 : s / (double)rgb.size();
}

bool OpenVideo(std::string* why) {
	if (gServer) return true;
	setenv("LP_NUM_THREADS", "1", 0);
	gServer = new PrivateServer(320, 240);
	gOwner = getpid();
	if (!gServer->Start()) {
		*why = "cannot start Xvfb";
		return false;
	}
	atexit([] {
		if (getpid() == gOwner) gServer->Stop();
	});
	int w = kW, h = kH;
	if (!OpenWindowC(0, 0, &w, &h, true)) {
		*why = "no window with an OpenGL context";
		return false;
	}
	if (GLDispatchLoadPlatform() != 0) {
		*why = "GL entry points missing";
		return false;
	}
	// The main program's set-up, with small surfaces.
	Render.Focal = 768.0f;
	Render.SetParams(7, 15);
	Render.SetParams(22, 1);
	Render.SetParams(8, 50040);
	Render.SecondaryDefault = 128;
	Render.SetTileSecondary(50038, 128);
	Render.SetTileSecondary(50039, 128);
	Render.SetTileSecondary(50040, 128);
	Render.StencilOn = true;
	Render.SetParams(28, 81);
	if (Render.InitVideoWindowed(kW, kH, 3) < 1 || !Render.UseSecondary) {
		*why = "video start or render targets failed";
		return false;
	}
	Render.SetParams(16, 63);
	Render.SetParams(19, 69);
	Render.InitViewport();
	Render.SetScreenRatio(1.0f);
	Render.Focal = (float)Render.ScreenWidth * 768.0f * 0.0009765625f;
	Render.Near = 0.01f;
	Render.Far = 5000.0f;
	Init_WorldUp(0, -1, 0);
	Initialise();
	gCapture.active = true;
	return true;
}

CSteppedClock* StartClock(double perSwap) {
	gClock.now = 1000.0;
	gClock.perSwap = perSwap;
	SteppedClock = &gClock;
	return &gClock;
}

void StopClock() {
	SteppedClock = nullptr;
}

static void PostKey(int character, bool down) {
	AppEvent e;
	e.type = down ? EAppEvent::KeyDown : EAppEvent::KeyUp;
	e.key.keyCode = 0;
	e.key.length = 1;
	e.key.characters[0] = (unsigned short)character;
	PostAppEvent(e);
}
void PressKey(int character) {
	PostKey(character, true);
}
void ReleaseKey(int character) {
	PostKey(character, false);
}

void HoldKey(int k, bool down) {
	// The poll starts from the key table as the program left it.
	TabKeys[k] = down ? 1 : 0;
}

std::string MakeFolder() {
	char tmpl[] = "/tmp/demofx_XXXXXX";
	const char* p = mkdtemp(tmpl);
	return p ? std::string(p) : std::string();
}

void RemoveFolder(const std::string& path) {
	std::error_code ec;
	if (!path.empty()) std::filesystem::remove_all(path, ec);
}

bool WritePng(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& rgba) {
	IMAGE_DATAS pic;
	pic.width = w;
	pic.height = h;
	pic.hasAlpha = 1;
	pic.data = (unsigned char*)malloc((size_t)w * (size_t)h * 4);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const uint32_t c = rgba(x, y);
			unsigned char* px = pic.data + ((size_t)y * (size_t)w + (size_t)x) * 4;
			px[0] = (unsigned char)(c >> 24);
			px[1] = (unsigned char)(c >> 16);
			px[2] = (unsigned char)(c >> 8);
			px[3] = (unsigned char)c;
		}
	const bool ok = SAVE_PNG(path.c_str(), &pic, 0);
	free(pic.data);
	return ok;
}

} // namespace fxtest

using namespace fxtest;

// Every presented frame comes here first: the back buffer is read before it is shown.
extern "C" void __wrap__Z11SwapBuffersv() {
	if (!gCapture.active) {
		__real__Z11SwapBuffersv();
		return;
	}
	const size_t n = gCapture.presented++;
	if (n < gCapture.limit) {
		Frame f;
		f.rgb.resize((size_t)kW * kH * 3);
		std::vector<unsigned char> px((size_t)kW * kH * 4);
		Render.Flush();
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadBuffer(GL_BACK);
		glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
		for (int y = 0; y < kH; y++)
			for (int x = 0; x < kW; x++)
				for (int c = 0; c < 3; c++)
					f.rgb[((size_t)y * kW + x) * 3 + c] = px[((size_t)(kH - 1 - y) * kW + x) * 4 + c];
		f.draws = DrawCalls() - gDrawsBefore;
		f.clock = SteppedClock ? SteppedClock->now : 0.0;
		if (gCapture.surfaces) {
			GLint bound = 0;
			glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
			unsigned char* s = nullptr;
			int sw = 0, sh = 0;
			if (Render.GetDataSecondary(50038, &s, &sw, &sh)) {
				for (size_t i = 0; i < (size_t)sw * sh * 4; i++)
					if (i % 4 != 3 && s[i] > f.glowMax) f.glowMax = s[i];
				delete[] s;
			}
			glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
		}
		gCapture.frames.push_back(std::move(f));
	}
	gDrawsBefore = DrawCalls();
	if (gCapture.onPresent) gCapture.onPresent(n);
	__real__Z11SwapBuffersv();
}

// Every picture read of the demo code comes here first: a pending load delay moves the stepped clock on.
extern "C" bool __wrap__Z8READ_PNGPKcP11IMAGE_DATASc(const char* path, IMAGE_DATAS* out, char mode) {
	if (gCapture.loadDelay > 0.0 && SteppedClock) {
		SteppedClock->now += gCapture.loadDelay;
		gCapture.loadDelay = 0.0;
	}
	return __real__Z8READ_PNGPKcP11IMAGE_DATASc(path, out, mode);
}

// Every buffer draw of the demo code: what it draws with, logged while the test asks for it.
extern "C" void __wrap__ZN10C3DAPIBASE16DrawVertexBufferEv(C3DAPIBASE* api) {
	if (gDraws.active && api == &Render) {
		if (gDraws.beforeDraw) gDraws.beforeDraw();
		DrawRecord d;
		d.buffer = Render.CurrentVertexBuffer;
		d.effect = Render.CurrentEffect;
		for (const auto& w : gDraws.worlds)
			if (w.first == d.effect) {
				d.world = w.second;
				d.hasWorld = true;
			}
		d.view = Render.ViewMatrix;
		d.cull = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
		d.frame = gCapture.presented;
		gDraws.draws.push_back(d);
		__real__ZN10C3DAPIBASE16DrawVertexBufferEv(api);
		if (gDraws.afterDraw) gDraws.afterDraw();
		return;
	}
	__real__ZN10C3DAPIBASE16DrawVertexBufferEv(api);
}

namespace {
QuadRecord* gQuad = nullptr; // the quad being drawn
void (GLAPIENTRY* gRealDrawElements)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
void (GLAPIENTRY* gRealDrawArrays)(GLenum, GLint, GLsizei) = nullptr;
void (GLAPIENTRY* gRealDrawRangeElements)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
void QuadState() {
	if (!gQuad) return;
	QuadRecord& q = *gQuad;
	GLboolean mask = GL_TRUE;
	glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
	q.depthWrite = mask == GL_TRUE;
	q.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
	q.cull = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
	glGetIntegerv(GL_BLEND_SRC, &q.blendSrc);
	glGetIntegerv(GL_BLEND_DST, &q.blendDst);
	q.glDraws++;
}
void GLAPIENTRY QuadDrawElements(GLenum m, GLsizei n, GLenum t, const GLvoid* i) {
	QuadState();
	gRealDrawElements(m, n, t, i);
}
void GLAPIENTRY QuadDrawArrays(GLenum m, GLint f, GLsizei n) {
	QuadState();
	gRealDrawArrays(m, f, n);
}
void GLAPIENTRY QuadDrawRangeElements(GLenum m, GLuint a, GLuint b, GLsizei n, GLenum t, const GLvoid* i) {
	QuadState();
	gRealDrawRangeElements(m, a, b, n, t, i);
}
} // namespace

extern "C" void __wrap__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(C3DAPI* api, CVertex* c1, CVertex* c2,
                                                                           CVertex* c3, CVertex* c4, float r, float g,
                                                                           float b, float alpha) {
	if (!gDraws.active) {
		__real__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(api, c1, c2, c3, c4, r, g, b, alpha);
		return;
	}
	gDraws.quads.emplace_back();
	gDraws.quads.back().frame = gCapture.presented;
	gQuad = &gDraws.quads.back();
	// The GL draw calls the quad makes are watched through the dispatch table.
	gRealDrawElements = GLTable.DrawElements;
	gRealDrawArrays = GLTable.DrawArrays;
	gRealDrawRangeElements = GLTable.DrawRangeElements;
	GLTable.DrawElements = QuadDrawElements;
	GLTable.DrawArrays = QuadDrawArrays;
	GLTable.DrawRangeElements = QuadDrawRangeElements;
	__real__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(api, c1, c2, c3, c4, r, g, b, alpha);
	GLTable.DrawElements = gRealDrawElements;
	GLTable.DrawArrays = gRealDrawArrays;
	GLTable.DrawRangeElements = gRealDrawRangeElements;
	gQuad = nullptr;
}

extern "C" void __wrap__ZN13CVertexBuffer9setMatrixEPKcRK7CMatrix(CVertexBuffer* vb, const char* name,
                                                                  const CMatrix& m) {
	if (gDraws.active && name && std::string(name) == "WORLD") {
		bool found = false;
		for (auto& w : gDraws.worlds)
			if (w.first == vb) {
				w.second = m;
				found = true;
			}
		if (!found) gDraws.worlds.emplace_back(vb, m);
	}
	__real__ZN13CVertexBuffer9setMatrixEPKcRK7CMatrix(vb, name, m);
}
