// C3DAPIBASE video start and teardown, render-target surfaces, viewport, clears and the frame cycle, with the small
// services CheckDevice, CheckExtension, FichierExistant and getNumCores.
// Globals: defines G_PS, G_Multitexture, G_Dot3, G_VertexProgram; sets TheClass3DAPI and engine_prevdt; sets the
// platform's context close hook; calls VertexBufferContainer.Restore and Release. Main thread only, with the GL
// context current.
#include <cstdio>
#include <cstring>

#include "base/Processor.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "render/RenderLocal.h"

bool G_PS = false, G_Multitexture = true, G_Dot3 = true, G_VertexProgram = false;

// [SECTION] The window's context
// A start keeps the GL objects of the one before (VideoState 1), which holds only while their context lives. The
// renderer started on the window's context frees them as that window closes, so that a renderer started on the
// next window makes them again instead of drawing with names that window's context never had.

namespace {
C3DAPIBASE* gContextRenderer = nullptr; // the renderer whose GL objects live in the window's context

void FreeContextRenderer() {
	C3DAPIBASE* r = gContextRenderer;
	gContextRenderer = nullptr;
	if (r && r->VideoState != 0) r->FreeVideo();
}
} // namespace

void ForgetContextRenderer(const C3DAPIBASE* r) {
	if (gContextRenderer != r) return;
	gContextRenderer = nullptr;
	SetContextCloseHook(nullptr);
}

// [SECTION] Video start

int C3DAPIBASE::InitVideoWindowed(int width, int height, int) {
	NoteStarted();
	// The context may be new (a window opened since) or renewed: its arrays are not those last kept.
	ForgetAttribArrays();
	gContextRenderer = this;
	SetContextCloseHook(FreeContextRenderer);
	States["Y"] = 0;
	ScreenWidth = width;
	ScreenHeight = height;
	StencilOn = false;
	Lighting = false;
	for (int i = 0; i < MAX_LIGHTS; i++) Lights[i].on = 0;
	if (VideoState == 0) {
		if (openglstuff() < 0) return -1;
		StencilOn = true;
		if (TextureContainer) TextureContainer->clean();
		Misc();
	} else {
		StencilOn = true;
		VertexBufferContainer.Restore();
	}
	VideoState = 1;
	SurfaceActive = -1;
	GLD::DepthFunc(GL_LEQUAL);
	return 1;
}

int C3DAPIBASE::InitVideo(int width, int height, int) {
	NoteStarted();
	ForgetAttribArrays();
	States["Y"] = 0;
	ScreenWidth = width;
	ScreenHeight = height;
	Lighting = false;
	for (int i = 0; i < MAX_LIGHTS; i++) Lights[i].on = 0;
	if (VideoState == 0) {
		if (TextureContainer) TextureContainer->clean();
		Misc();
	} else {
		VertexBufferContainer.Restore();
	}
	VideoState = 1;
	SurfaceActive = -1;
	GLD::DepthFunc(GL_LEQUAL);
	return 1;
}

int C3DAPIBASE::openglstuff() {
	States["D"] = 8192;
	Multitexture = true;
	G_PS = false;
	G_Multitexture = true;
	G_Dot3 = true;
	G_VertexProgram = false;
	UseSecondary = true;
	if (NbSecondary > MAX_SECONDARY) NbSecondary = MAX_SECONDARY;
	if (NbSecondary <= 0) {
		SetParams(9, SCREEN_CODE);
		return 0;
	}
	const int limit = States["D"];
	for (int i = 0; i < NbSecondary; i++)
		if (TileSecondary[i] > limit) TileSecondary[i] = limit;
	for (int i = 0; i < NbSecondary; i++) {
		// A surface whose size was never set gets the default tile, so that it is still a usable target.
		int s = TileSecondary[i];
		if (s <= 0) s = i == 0 ? SecondaryDefault / 2 : SecondaryDefault;
		if (!setupRenderTexture(i, s, s)) return -1;
	}
	SetParams(9, SCREEN_CODE);
	return 0;
}

bool C3DAPIBASE::setupRenderTexture(int i, int w, int h) {
	if (i < 0 || i >= MAX_SECONDARY) return false;
	WidthSecondary[i] = w;
	HeightSecondary[i] = h;
	GLD::GenFramebuffersEXT(1, &SecondaryFBO[i]);
	GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, SecondaryFBO[i]);
	GLD::GenTextures(1, &SecondaryTexture[i]);
	GLD::BindTexture(GL_TEXTURE_2D, SecondaryTexture[i]);
	GLD::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	// A surface is read as a picture of the view (shadow depths, mirrors, glows): a linear sample within half a
	// texel of one side must not blend in the opposite side, which for packed depths reads as a false shadow.
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	GLD::GenRenderbuffersEXT(1, &SecondaryDepth[i]);
	GLD::BindRenderbufferEXT(GL_RENDERBUFFER_EXT, SecondaryDepth[i]);
	GLD::RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH24_STENCIL8_EXT, w, h);
	GLD::FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
	                                SecondaryDepth[i]);
	GLD::FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
	                                SecondaryDepth[i]);
	GLD::FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, SecondaryTexture[i], 0);
	// A surface the driver cannot draw into would fail silently at every frame: refuse it here instead.
	const bool complete = GLD::CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
	GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
	return UseSecondary && complete;
}

void C3DAPIBASE::cleanRenderTexture(int i) {
	if (i < 0 || i >= MAX_SECONDARY) return;
	GLD::DeleteTextures(1, &SecondaryTexture[i]);
	GLD::DeleteRenderbuffersEXT(1, &SecondaryDepth[i]);
	GLD::DeleteFramebuffersEXT(1, &SecondaryFBO[i]);
	SecondaryTexture[i] = SecondaryDepth[i] = SecondaryFBO[i] = 0;
}

namespace {
void QuadIndices(CVertexBuffer& vb, int quads) {
	vb.LockIndices();
	for (int q = 0; q < quads; q++) {
		vb.SetIndices(2 * q, 4 * q, 4 * q + 1, 4 * q + 2);
		vb.SetIndices(2 * q + 1, 4 * q, 4 * q + 2, 4 * q + 3);
	}
	vb.UnlockIndices();
}
// The buffer is the renderer's own: left to Init, it would take the global renderer, which is another one when
// that started first, and is destroyed before this one frees its buffers.
void MakeBuffer(CVertexBuffer& vb, C3DAPIBASE* owner, uint32_t flags, int nv, int ni) {
	vb.Flags = flags;
	vb.API = owner;
	vb.Init(nv, ni);
}
} // namespace

void C3DAPIBASE::Misc() {
	engine_prevdt = getEngineTime();
	Flush();
	GLD::Enable(GL_CULL_FACE);
	States["P"] = -1;
	SetParams(4, 5);
	CompileBuiltinEffects();

	// Renderer-owned buffers are made at the first start only; later starts keep them.
	MakeBuffer(QuadBatch, this, 0x4000087, 512, 768);
	QuadIndices(QuadBatch, 128);
	MakeBuffer(QuadBuffer1, this, 0x4000087, 4, 6);
	QuadIndices(QuadBuffer1, 1);
	MakeBuffer(QuadBuffer2, this, 0x4000003, 4, 6);
	QuadIndices(QuadBuffer2, 1);
	MakeBuffer(QuadBuffer3, this, 0x40000c7, 4, 6);
	QuadIndices(QuadBuffer3, 1);
	MakeBuffer(LineBuffer, this, 0x4000003, 2, 3);
	LineBuffer.SetIndices(0, 0, 1, 2);
	LineBuffer.UnlockIndices();
	MakeBuffer(ScreenPassBuffer, this, 0x6000000, 4, 6);
	QuadIndices(ScreenPassBuffer, 1);
	QuadBatch.LockVertices();
	QuadCount = 0;

	setPO(&Matrix2D, (float)ScreenWidth, (float)ScreenHeight);
	if (!SecondaryConfigured) {
		TileSecondary[0] = SecondaryDefault / 2;
		for (int i = 1; i < MAX_SECONDARY; i++) TileSecondary[i] = SecondaryDefault;
		SecondaryConfigured = true;
	}
	const int limit = States["D"];
	for (int32_t& t : TileSecondary)
		if (t > limit) t = limit;

	static const uint32_t largeFlags[4] = {0x3, 0x83, 0x87, 0x687};
	for (int i = 0; i < 4; i++) MakeBuffer(LargeBuffers[i], this, largeFlags[i], 20000, 20000);
	LargeBuffer3 = &LargeBuffers[2];
	DepthTest = DepthWrite = 0;

	static const unsigned char black[768] = {};
	unsigned char white[768];
	std::memset(white, 255, sizeof white);
	GLD::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
	GLD::PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	GLD::PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
	GLD::PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
	GLD::Enable(GL_TEXTURE_2D);
	const int x = States["X"];
	for (int t = 0; t < 2; t++) {
		uint32_t& name = t == 0 ? BlackTexture : WhiteTexture;
		const unsigned char* px = t == 0 ? black : white;
		GLD::GenTextures(1, &name);
		GLD::BindTexture(GL_TEXTURE_2D, name);
		GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
		GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, x == 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
		// Edge clamping: these stand in for whole slots, so no border colour may bleed into their edges.
		GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		GLD::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
		if (x != 0)
			GLD::Build2DMipmaps(GL_TEXTURE_2D, GL_RGB, 16, 16, GL_RGB, GL_UNSIGNED_BYTE, px);
		else
			GLD::TexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 16, 16, 0, GL_RGB, GL_UNSIGNED_BYTE, px);
	}
	AppliedStates[AS_ZENABLE] = AppliedStates[AS_ZWRITE] = 500;
	LastProgramBuffer = nullptr;
}

// [SECTION] Video teardown

void C3DAPIBASE::FreeVideo() {
	// A program still in use only gets flagged by its deletion: unbound first, every name dies now.
	GLD::UseProgramObjectARB(0);
	// No array is left on to point into the buffers freed here.
	SetAttribArrays(0);
	MiscFree();
	VertexBufferContainer.Release();
	ReleaseLightmaps();
	if (TextureContainer) TextureContainer->delAll();
	// The surfaces go too, and the next start runs as the first: a start that only restored would leave
	// a renderer without its buffers, built-in effects and targets.
	for (int i = 0; i < MAX_SECONDARY; i++)
		if (SecondaryFBO[i] || SecondaryTexture[i] || SecondaryDepth[i]) cleanRenderTexture(i);
	GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
	SurfaceActive = -1;
	States["J"] = SCREEN_CODE;
	// Bound pages and stage textures named objects that are gone.
	BoundTexture[0] = BoundTexture[1] = NO_ENTRY;
	for (int32_t& t : StageTexture) t = -555;
	VideoState = 0;
	// The context may close next (the window's close hook runs this): what is kept of its arrays goes with it.
	ForgetAttribArrays();
}

void C3DAPIBASE::DeInitVideo() {
	if (TextureContainer) TextureContainer->delAll();
	VertexBufferContainer.Release();
}

// [SECTION] Surface sizes and targets

void C3DAPIBASE::SetTileSecondary(int size) {
	for (int i = 0; i < MAX_SECONDARY; i++) TileSecondary[i] = WidthSecondary[i] = HeightSecondary[i] = size;
	TileSecondary[0] = WidthSecondary[0] = HeightSecondary[0] = size / 2;
	SecondaryDefault = size;
	SecondaryConfigured = true;
}

void C3DAPIBASE::SetTileSecondary(int code, int size) {
	SetTileSecondary(code, size, size);
}

void C3DAPIBASE::SetTileSecondary(int code, int w, int h) {
	const int i = code - SURFACE_CODE;
	if (i < 0 || i >= MAX_SECONDARY) return;
	TileSecondary[i] = WidthSecondary[i] = w;
	HeightSecondary[i] = h;
	SecondaryConfigured = true;
}

int C3DAPIBASE::SecondaryTextureFromSurface(int code) {
	if (code >= SURFACE_CODE + 1 && code <= SURFACE_CODE + MAX_SECONDARY - 1) return 50037 - code;
	return -1;
}

int C3DAPIBASE::GetWidth() const {
	return SurfaceActive < 0 ? ScreenWidth : WidthSecondary[SurfaceActive];
}

int C3DAPIBASE::GetHeight() const {
	return SurfaceActive < 0 ? ScreenHeight : HeightSecondary[SurfaceActive];
}

// [SECTION] Viewport and clears

void C3DAPIBASE::InitViewport() {
	const int w = GetWidth();
	int h = GetHeight();
	if (h == 0) h = 1;
	GLD::Viewport(0, 0, w, h);
	ViewportMatrix.Id();
	ViewportMatrix.m[0] = ViewportMatrix.m[12] = (float)(w / 2);
	ViewportMatrix.m[5] = ViewportMatrix.m[13] = (float)(h / 2);
	ViewportMatrix.m[10] = 1.0f;
	ViewportMatrix.m[14] = 0.0f;
	SetViewport(0, 0, ScreenWidth, ScreenHeight);
}

void C3DAPIBASE::SetViewport(int x1, int y1, int x2, int y2) {
	Viewport2D[0] = x1;
	Viewport2D[1] = y1;
	Viewport2D[2] = x2;
	Viewport2D[3] = y2;
	const int W = x2 - x1;
	int H = y2 - y1;
	if (H == 0) H = 1;
	GLD::Viewport(x1, GetHeight() - y2, W, H);
	GLD::LoadIdentity();
	setPO(&Matrix2D, (float)W, (float)H);
	ViewportMatrix.Id();
	ViewportMatrix.m[0] = (float)(W / 2);
	ViewportMatrix.m[12] = (float)(x1 + W / 2);
	ViewportMatrix.m[5] = (float)(H / 2);
	ViewportMatrix.m[13] = (float)(y1 + H / 2);
	ViewportMatrix.m[10] = 1.0f;
	ViewportMatrix.m[14] = 0.0f;
}

void C3DAPIBASE::ClearVideoAndZBuffer(float r, float g, float b, float a) {
	ClearedThisFrame = true;
	if (StencilOn) {
		GLD::ClearStencil(0);
		GLD::ClearColor(r, g, b, a);
		GLD::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
		GLD::StencilMask(~0u);
	} else {
		GLD::ClearColor(r, g, b, a);
		GLD::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	}
}

void C3DAPIBASE::ClearZBuffer() {
	GLD::ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
	GLD::Clear(GL_DEPTH_BUFFER_BIT);
}

// [SECTION] Frame cycle

bool C3DAPIBASE::BEGIN() {
	for (int32_t& c : FrameCounters) c = 0;
	Flush();
	States["Q"] = 259;
	GLD::DepthFunc(GL_LEQUAL);
	LastProgramBuffer = nullptr;
	AppliedStates[AS_ZENABLE] = AppliedStates[AS_ZWRITE] = 508;
	GLD::Enable(GL_DEPTH_TEST);
	GLD::DepthMask(GL_TRUE);
	return true;
}

void C3DAPIBASE::END() {
	Flush();
	if (SurfaceActive >= 0) {
		SurfaceActive = -1;
		ViewportMatrix.Id();
		ViewportMatrix.m[0] = ViewportMatrix.m[12] = (float)ScreenWidth * 0.5f;
		ViewportMatrix.m[5] = ViewportMatrix.m[13] = (float)ScreenHeight * 0.5f;
		ViewportMatrix.m[10] = 1.0f;
		ViewportMatrix.m[14] = 0.0f;
	}
}

void C3DAPIBASE::FlipDoubleBuffer() {
	SwapBuffers();
	const double now = getEngineTime();
	const double ms = (now - engine_prevdt) * 1000.0;
	FPS = ms > 0.0 ? (float)(1000.0 / ms) : 0.0f;
	engine_prevdt = now;
}

// [SECTION] Device questions and small services

bool C3DAPIBASE::CheckDevice(int kind) {
	switch (kind) {
		case 1:
			return StencilOn;
		case 2:
			return G_Multitexture;
		case 3:
			return UseSecondary;
		case 4:
			return G_Dot3;
		case 5:
			return G_PS;
		case 6: {
			const int d = States["D"];
			return d != NO_ENTRY && d > 256;
		}
		default:
			return false;
	}
}

bool C3DAPIBASE::CheckExtension(const char* name, const char* list) {
	if (!name || !list || !*list) return false;
	const size_t n = std::strlen(name);
	const char* p = list;
	while (*p) {
		const char* e = std::strchr(p, ' ');
		const size_t len = e ? (size_t)(e - p) : std::strlen(p);
		if (len == n && std::strncmp(p, name, n) == 0) return true;
		if (!e) break;
		p = e + 1;
	}
	return false;
}

int C3DAPIBASE::FichierExistant(const char* path) {
	FILE* f = path ? std::fopen(path, "rb") : nullptr;
	if (!f) return 0;
	std::fclose(f);
	return 1;
}

int C3DAPIBASE::getNumCores() {
	// The processors this process may use, not those of the machine: the bake and texture pools size themselves
	// by it, and more workers than cores only take turns on them.
	return AllowedProcessorCount();
}
