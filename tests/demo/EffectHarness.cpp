// The effect tests' surroundings: server, window, renderer set-up, clock, keys, frame capture.
#include "EffectHarness.h"

#include "../platform/PrivateServer.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Initialise.h"
#include "demo/Surfaces.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "platform/PlatformLocal.h"
#include "platform/SteppedClock.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

// Gives the effect tests a private X server, a window with the renderer set up, a stepped clock,
// key input and small test assets. A test opens the video first, resets the captures, runs an
// effect and then looks at gCapture and gDraws. The __wrap_ functions fill those two on the way to
// the engine's own swap, draw, quad, matrix and blur calls, and the one for picture reads can move
// the clock. The shadow part draws a floor and a box in three passes, reads the surfaces back and
// predicts the shaded pixels on the CPU.
extern ZEB Scene;

// With the linker's wrap option, calls to a mangled name reach its __wrap_ function and the
// __real_ name stands for the engine's own. Member functions are declared here as plain C
// functions, so the object pointer is spelled out as the first argument.
extern "C" void __real__Z11SwapBuffersv();
extern "C" bool __real__Z8READ_PNGPKcP11IMAGE_DATASc(const char* path, IMAGE_DATAS* out, char mode);
extern "C" void __real__ZN10C3DAPIBASE16DrawVertexBufferEv(C3DAPIBASE* api);
extern "C" void __real__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(C3DAPI* api, CVertex* c1, CVertex* c2,
                                                                           CVertex* c3, CVertex* c4, float r, float g,
                                                                           float b, float alpha);
extern "C" void __real__ZN13CVertexBuffer9setMatrixEPKcRK7CMatrix(CVertexBuffer* vb, const char* name,
                                                                  const CMatrix& m);
extern "C" void __real__ZN10C3DAPIBASE4BlurEffffffffff(C3DAPIBASE* api, float x, float y, float w, float h, float du,
                                                       float dv, float r, float g, float b, float a);

namespace fxtest {

Capture gCapture;
DrawLog gDraws;

namespace {
PrivateServer* gServer = nullptr;
// The process that started the server. A forked child inherits the exit handler below and must not
// stop its parent's server.
pid_t gOwner = 0;
bool gOpen = false;                          // the window and renderer below are this harness's and open
int gWidth = 0, gHeight = 0, gSurface = 0;   // the sizes of the first OpenVideoAt
CSteppedClock gClock;
// The draw-call total when the last frame was presented; the next swap subtracts it to get that
// frame's own draws.
unsigned gDrawsBefore = 0;

// A running total from the dispatch counters, not reset here, so callers work with differences.
unsigned DrawCalls() {
	return GLCallCount[GLF_DrawElements] + GLCallCount[GLF_DrawArrays] + GLCallCount[GLF_DrawRangeElements];
}
} // namespace

double Frame::Mean() const {
	double s = 0;
	for (unsigned char v : rgb) s += v;
	return rgb.empty() ? 0 : s / (double)rgb.size();
}

// Grey is the whole-number mean of the three channels and must exceed the level: 10, 20, 31 gives
// 20, which does not count at level 20.
double Frame::FractionAbove(int level) const {
	size_t n = 0;
	for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
		const int grey = (rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3;
		n += grey > level;
	}
	return rgb.empty() ? 0 : (double)n / (double)(rgb.size() / 3);
}

// Mean absolute difference per colour byte. It is meant for frames of equal size: only bytes
// present in both are compared, and the sum is divided by this frame's size.
double Frame::Difference(const Frame& o) const {
	double s = 0;
	for (size_t i = 0; i < rgb.size() && i < o.rgb.size(); i++) s += std::abs((int)rgb[i] - (int)o.rgb[i]);
	return rgb.empty() ? 0 : s / (double)rgb.size();
}

bool OpenVideo(std::string* why) {
	return OpenVideoAt(kW, kH, 128, why);
}

// Does nothing while the harness's window is still there. The server is made once and outlives the
// window. The sizes are stored only after it has started, so a failed start can be tried again
// with other sizes. On failure *why names the stage that failed.
bool OpenVideoAt(int width, int height, int surface, std::string* why) {
	// A suite with a window of its own closes this one (CloseVideo) and may leave its own server's display set: the
	// window is opened again, on this server, with the sizes of the first call.
	if (gOpen && ShellHasWindow()) return true;
	if (!gServer) {
		setenv("LP_NUM_THREADS", "1", 0);
		gServer = new PrivateServer(std::max(width, 320), std::max(height, 240));
		gOwner = getpid();
		if (!gServer->Start()) {
			delete gServer;
			gServer = nullptr;
			*why = "cannot start Xvfb";
			return false;
		}
		// Reached only after a successful start, which happens once, so a single handler is
		// registered and gServer is set when it runs.
		atexit([] {
			if (getpid() == gOwner) gServer->Stop();
		});
		gWidth = width;
		gHeight = height;
		gSurface = surface;
	}
	setenv("DISPLAY", gServer->display.c_str(), 1);
	width = gWidth;
	height = gHeight;
	surface = gSurface;
	int w = width, h = height;
	if (!OpenWindowC(0, 0, &w, &h, true)) {
		*why = "no window with an OpenGL context";
		return false;
	}
	if (GLDispatchLoadPlatform() != 0) {
		*why = "GL entry points missing";
		return false;
	}
	// The main program's set-up, with surfaces of the size asked for.
	Render.Focal = 768.0f;
	Render.SetParams(7, 15);
	Render.SetParams(22, 1);
	Render.SetParams(8, 50040);
	// The default is capped while the three surfaces take the size asked for: 1024 gives 512 here
	// and 1024 below.
	Render.SecondaryDefault = std::min(surface, 512);
	Render.SetTileSecondary(50038, surface);
	Render.SetTileSecondary(50039, surface);
	Render.SetTileSecondary(50040, surface);
	Render.StencilOn = true;
	Render.SetParams(28, 81);
	if (Render.InitVideoWindowed(width, height, 3) < 1 || !Render.UseSecondary) {
		*why = "video start or render targets failed";
		return false;
	}
	Render.SetParams(16, 63);
	Render.SetParams(19, 69);
	Render.InitViewport();
	Render.SetScreenRatio(1.0f);
	// The factor is 1/1024, so the focal length follows the screen width: 768 at 1024 pixels, 240
	// at 320.
	Render.Focal = (float)Render.ScreenWidth * 768.0f * 0.0009765625f;
	Render.Near = 0.01f;
	Render.Far = 5000.0f;
	Init_WorldUp(0, -1, 0);
	Initialise();
	// Draws made during the set-up are kept out of the first frame's count.
	gDrawsBefore = DrawCalls();
	gCapture.active = true;
	gOpen = true;
	return true;
}

// A second call returns at once. Capture goes off so that a later suite's swaps pass straight
// through, and the server keeps running so that OpenVideoAt can open a window on it again.
void CloseVideo() {
	if (!gOpen) return;
	gOpen = false;
	gCapture.active = false;
	CloseWindowC(); // the renderer frees its GL objects as the context closes
}

namespace {
// Constant-initialised in the effects' library, so already set when this is.
void (*const gProgramSleep)(int) = EffectSleep;
} // namespace

// Puts back the sleep function saved at start-up and removes the load hook, so that one test's
// replacements do not reach the next.
void RestoreEffectHooks() {
	EffectSleep = gProgramSleep;
	EffectLoaded = nullptr;
}

// Draw logging ends up off, so a test that wants records sets gDraws.active after this call; set
// before, it would be undone.
void ResetCaptures() {
	gCapture.Defaults();
	// the first frame's draws are the test's, not those of a suite whose window had no capture
	gDrawsBefore = DrawCalls();
	gDraws.Reset();
	gDraws.active = false;
}

// Uses the global Scene as scratch space and cleans it before and after, so whatever it held is
// lost. The result is that of the save.
bool SavePlateScene(const char* path) {
	auto* plate = new CObject3D();
	plate->Grid(4.0f, 4.0f, 8);
	plate->CalculateNormals(-1);
	Scene.Clean();
	Scene.WorldObjects[0] = plate;
	Scene.nWorldObjects = 1;
	const bool saved = Scene.Save(path, false, 0, false, 0);
	Scene.Clean();
	return saved;
}

// Leaves a wing with two keys in the global Scene for an effect to find, unlike SavePlateScene,
// which cleans up. Key 0 is flat and key 1 sets y to 0.3 times x squared, so a vertex at x = 2
// moves to y = 1.2. Both keys have the same normals, so only positions differ between them.
void PreloadFlapping() {
	auto* wing = new CObject3D();
	wing->Grid(4.0f, 4.0f, 8);
	wing->CalculateNormals(-1);
	wing->nKeys = 2;
	for (int k = 0; k < 2; k++) {
		wing->Keys[k] = new CShortVertex[(size_t)wing->nVertices]();
		for (int v = 0; v < wing->nVertices; v++) {
			const CVector& q = wing->Vertices[v].Stok;
			wing->Keys[k][v].InitStok(q.x, k ? 0.3f * q.x * q.x : 0.0f, q.z);
			wing->Keys[k][v].InitNorm(0, -1, 0);
		}
	}
	Scene.Clean();
	Scene.WorldObjects[0] = wing;
	Scene.nWorldObjects = 1;
}

// Fills the first half only; the value-initialised tables leave the second as a null pointer with
// a count of 0. The global tables are replaced without being freed, so FreeMandelHalves has to
// come between two calls.
void StandInMandelHalf() {
	tabobj = new CObject3D*[2]();
	tabobjs = new int[2]();
	tabobj[0] = new CObject3D();
	tabobj[0]->OpenSphere2(6.0f, 12, 0);
	tabobj[0]->CalculateNormals(-1);
	for (int f = 0; f < tabobj[0]->nFaces; f++) tabobj[0]->Faces[f].nT2 = EFFECT_BUMP_OFFSET;
	tabobjs[0] = 1;
}

// Accepts tables that were not made and halves that are null. The pointers are cleared at the end,
// so a second call finds nothing to free and StandInMandelHalf can start afresh. The tables must
// come from new[] and hold two entries.
void FreeMandelHalves() {
	for (int h = 0; h < 2 && tabobj; h++)
		if (tabobj[h]) {
			tabobj[h]->Free();
			delete tabobj[h];
		}
	delete[] tabobj;
	delete[] tabobjs;
	tabobj = nullptr;
	tabobjs = nullptr;
	delete MandelSurfaces;
	MandelSurfaces = nullptr;
}

// GL returns the bottom row first, so the rows are turned over: with 240 rows, output row 0 comes
// from row 239. Alpha is dropped.
std::vector<unsigned char> ReadScreen(int width, int height) {
	std::vector<unsigned char> px((size_t)width * height * 4), rgb((size_t)width * height * 3);
	Render.Flush();
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			for (int c = 0; c < 3; c++)
				rgb[((size_t)y * width + x) * 3 + c] = px[((size_t)(height - 1 - y) * width + x) * 4 + c];
	return rgb;
}

// Hands out the one clock of this harness, set back to 1000 seconds on each call. The caller does
// not own it, and a pointer from an earlier call sees the new time too.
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

// Writes the state straight into the key table and posts no event, unlike PressKey. k must be a
// valid index of TabKeys.
void HoldKey(int k, bool down) {
	// The poll starts from the key table as the program left it.
	TabKeys[k] = down ? 1 : 0;
}

std::string MakeFolder() {
	// mkdtemp replaces the X characters in place, so the template has to be a writable array.
	char tmpl[] = "/tmp/demofx_XXXXXX";
	const char* p = mkdtemp(tmpl);
	// An empty string reports the failure, and RemoveFolder ignores an empty path.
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
			// The callback's value is read as 0xRRGGBBAA: 0xFF800040 gives red 255, green 128,
			// blue 0 and alpha 64.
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

namespace {
// A view from eye towards the origin. The direction is simply the negated position, so eye must
// not be the origin itself.
CMatrix LookAt(const CVector& eye) {
	CMatrix m;
	m.Id();
	m.View(eye, CVector{-eye.x, -eye.y, -eye.z}, 0.0f);
	return m;
}
// Copies the RGBA bytes into a vector and frees the renderer's buffer, which is the caller's to
// delete. An empty result means the surface could not be read, which ShadowBoxOverFloor looks for
// after its passes.
std::vector<unsigned char> ReadSurface(int surface, int* w, int* h) {
	unsigned char* px = nullptr;
	std::vector<unsigned char> out;
	if (!Render.GetDataSecondary(surface, &px, w, h)) return out;
	out.assign(px, px + (size_t)*w * (size_t)*h * 4);
	delete[] px;
	return out;
}
} // namespace

// Pass 0 stores the floor's distances from the light, pass 1 those of floor and box, and pass 2
// shades the floor with shadowText. The view is the light's in all three, so the same pixel means
// the same spot on the floor in each surface, which NineSampleShadowed relies on. Returns false
// with *why set when a shader, a buffer or a read-back fails.
bool ShadowBoxOverFloor(const char* shadowText, ShadowShot* out, std::string* why) {
	constexpr int WHITE = 2040, BLACK = 2041;
	std::vector<char> white(4 * 4 * 4, (char)255), black(4 * 4 * 4, 0);
	// Sets the alpha bytes 3, 7 and so on up to 63, which makes the sixteen black texels opaque.
	for (int i = 3; i < 64; i += 4) black[(size_t)i] = (char)255;
	Render.CreateTexture(WHITE, 4, 4, white.data(), 4, 4, 0);
	Render.CreateTexture(BLACK, 4, 4, black.data(), 4, 4, 0);
	CObject3D floor, box;
	floor.Grid(8.0f, 8.0f, 64); // finely cut: the light-space position is divided per vertex
	floor.InverseOrientation();
	box.CubeWorld(-0.75f, -3.0f, -0.75f, 0.75f, -1.5f, 0.75f); // up is -y: 1.5 to 3 above the floor
	for (CObject3D* m : {&floor, &box})
		for (int f = 0; f < m->nFaces; f++) {
			m->Faces[f].nT = WHITE;
			m->Faces[f].nT2 = BLACK;
		}
	CVertexBuffer* floorVB = Render.CreateMultiGroupFrom(&floor, 0x1008D);
	CVertexBuffer* boxVB = Render.CreateMultiGroupFrom(&box, 0x1008D);
	CVertexBuffer depth, shadow;
	depth.BasicEffect();
	shadow.BasicEffect();
	const char* e1 = depth.SetVertexProgram(DEPTH_SHADER);
	const char* e2 = shadow.SetVertexProgram(shadowText);
	bool ok = !e1 && !e2 && floorVB && boxVB;
	if (!ok) *why = std::string("shader or buffers: ") + (e1 ? e1 : "") + (e2 ? e2 : "");
	const CVector P{4.0f, -15.0f, 3.0f};
	CVector toOrigin{-P.x, -P.y, -P.z};
	toOrigin.Normalise();
	const CVector& n = floor.Vertices[0].Norm;
	const float dot = n.x * toOrigin.x + n.y * toOrigin.y + n.z * toOrigin.z;
	// An ambient that keeps the lit floor below full white: the diffuse term is 0.55.
	const float ambient = 0.55f + std::min(dot, 0.0f);
	// Takes off the same term that was added to the ambient, so the result is 0.55 whatever the
	// angle: with dot at -0.95, ambient is -0.40 and -0.40 + 0.95 is 0.55.
	out->diffuse = ambient - std::min(dot, 0.0f);
	// Handed to both shaders as MULTI, so that the distances written and the distances compared
	// share one scale.
	out->multi = 0.04f;
	const CMatrix light = LookAt(P);
	CMatrix id;
	id.Id();
	for (int pass = 0; ok && pass < 3; pass++) {
		Render.BEGIN();
		Render.SetParams(6, 0);
		Render.SetParams(1, 1);
		if (pass < 2) {
			// The depth pass: red background, then the distances from the light.
			Render.Focal = 384.0f;
			Render.SetParams(9, 50040);
			Render.ClearZBuffer();
			Render.SetProjection();
			Render.SetParams(4, 1);
			Render.SetParams(4, 5);
			Render.SetParams(1, 0);
			Render.SetTexture(2001);
			// Red at full value marks the pixels no geometry covers; MatchNineSampleRule skips
			// those that read 255.
			Render.Quad(0, 0, (float)Render.GetWidth(), (float)Render.GetHeight(), 0, 0, 1, 1, 1, 0, 0);
			Render.SetParams(1, 1);
			Render.LoadViewMatrix(light);
			depth.setFloat("MULTI", out->multi);
			depth.setMatrixViewProj("VIEWPROJ");
			depth.setMatrix("WORLD", id);
			depth.setVector("VECLIGHT", P);
			// Set here, while the view and projection of the depth pass are in force, because the
			// shading pass has to look the map up with the matrices it was drawn with.
			shadow.setMatrixViewProj("VIEWPROJLIGHT");
			shadow.setMatrix("VIEWPORTLIGHT", Render.ViewportMatrix);
			Render.SetEffect(&depth);
			Render.SetVertexBuffer(floorVB);
			Render.DrawVertexBuffer();
			// The box stays out of pass 0, so floorMap holds the floor's own distance even where
			// the box hides it in the second map.
			if (pass == 1) {
				Render.SetVertexBuffer(boxVB);
				Render.DrawVertexBuffer();
			}
			Render.SetEffect(nullptr);
		} else {
			// The shadowed floor, seen from the light with the depth pass's projection.
			Render.SetParams(9, 50039);
			Render.ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f);
			Render.SetProjection();
			Render.LoadViewMatrix(light);
			Render.SetTexture2(BLACK);
			Render.SetTexture(-3);
			shadow.resetAssignation();
			shadow.setTextureAssociation("Tex", 1);
			shadow.setTextureAssociation("Bump", 2);
			shadow.setTextureAssociation("Env", 7);
			shadow.setTextureAssociation("Shd", 6);
			shadow.setMatrixViewProj("VIEWPROJ");
			shadow.setMatrix("WORLD", id);
			shadow.setFloat("MULTI", out->multi);
			shadow.setFloat("AMBIENT", ambient);
			shadow.setVector("LIGHTPOS", P);
			shadow.setVector("VECLIGHT", toOrigin);
			shadow.setVector("CAMERA", P);
			Render.SetEffect(&shadow);
			Render.SetVertexBuffer(floorVB);
			Render.DrawVertexBuffer();
			Render.SetEffect(nullptr);
		}
		Render.END();
		int w = 0, h = 0;
		if (pass == 0) out->floorMap = ReadSurface(50040, &w, &h);
		if (pass == 1) {
			out->map = ReadSurface(50040, &w, &h);
			GLint filter = 0;
			glBindTexture(GL_TEXTURE_2D, Render.SecondaryTexture[50040 - 50038]);
			glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
			// Tells NineSampleShadowed whether to blend four texels or take one, so that the CPU
			// reads the map as the sampler does.
			out->linear = filter == GL_LINEAR;
		}
		if (pass == 2) out->shaded = ReadSurface(50039, &w, &h);
		out->w = w;
		out->h = h;
	}
	Render.SetParams(9, 13);
	depth.Release();
	shadow.Release();
	floorVB->Release();
	boxVB->Release();
	delete floorVB;
	delete boxVB;
	floor.Free();
	box.Free();
	Render.FreeTexture(WHITE);
	Render.FreeTexture(BLACK);
	// Checked only when the set-up worked, so that an earlier message in *why is not overwritten.
	if (ok && (out->map.empty() || out->shaded.empty() || out->floorMap.empty())) {
		*why = "surfaces not read back";
		ok = false;
	}
	return ok;
}

// Offsets in texture coordinates: 0.005 is 0.64 of a texel on a map 128 wide. The repeated entries
// matter, as (0, 0) and (0, 0.005) each count twice among the nine.
const float kMeufSamples[9][2] = {{0, 0},
                                  {-0.005f, 0},
                                  {0, 0},
                                  {0, 0.005f},
                                  {-0.005f, 0.005f},
                                  {0, 0.005f},
                                  {0.0025f, 0.005f},
                                  {0.0025f, 0.0075f},
                                  {0, 0.0075f}};
// Here (0.0025, 0.0025) counts twice. The order makes no difference to the count, but the
// repetition does.
const float kRippleSamples[9][2] = {{0, 0},
                                    {-0.0025f, -0.0025f},
                                    {0.0025f, -0.0025f},
                                    {0.0025f, 0.0025f},
                                    {-0.0025f, 0.0025f},
                                    {0.0025f, 0.0025f},
                                    {0.005f, 0.0025f},
                                    {0.005f, 0.005f},
                                    {0.0025f, 0.005f}};

// Returns how many of the nine samples are in shadow, 0 to 9. The floor's own distance, less a
// margin of 0.01, is compared with each stored one: 0.60 becomes 0.59, so a stored 0.50 shadows
// the pixel and a stored 0.60 does not. Without the margin the floor would shadow itself, since
// equal distances count as shadow.
int NineSampleShadowed(const ShadowShot& s, int x, int row, const float (*offsets)[2]) {
	// Texture coordinates of the pixel's centre in GL's convention (row 0 at the bottom), the map read bilinearly
	// (or from the nearest texel) as the driver does.
	const int glRow = s.h - 1 - row;
	const float mx = ((float)x + 0.5f) / (float)s.w, my = ((float)glRow + 0.5f) / (float)s.h;
	auto texel = [&](int tx, int ty) {
		// Samples beyond the border read the edge texel, so an offset cannot index outside the
		// map.
		tx = std::clamp(tx, 0, s.w - 1);
		ty = std::clamp(ty, 0, s.h - 1);
		// The map is kept top row first while ty counts from the bottom, hence the flip. The
		// distance is in the red byte.
		return (float)s.map[((size_t)(s.h - 1 - ty) * (size_t)s.w + (size_t)tx) * 4] / 255.0f;
	};
	const float own = (float)s.floorMap[((size_t)row * (size_t)s.w + (size_t)x) * 4] / 255.0f - 0.01f;
	int shadowed = 0;
	for (int k = 0; k < 9; k++) {
		const float u = mx + offsets[k][0], v = my + offsets[k][1];
		float stored;
		if (s.linear) {
			// Texel centres lie at halves, so u * w = 10.75 gives fx = 10.25, and texels 10 and 11
			// weigh 0.75 and 0.25. floor is needed because a plain cast would round negative
			// positions towards zero.
			const float fx = u * (float)s.w - 0.5f, fy = v * (float)s.h - 0.5f;
			const int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
			const float ax = fx - (float)x0, ay = fy - (float)y0;
			stored = (1 - ax) * (1 - ay) * texel(x0, y0) + ax * (1 - ay) * texel(x0 + 1, y0) +
			         (1 - ax) * ay * texel(x0, y0 + 1) + ax * ay * texel(x0 + 1, y0 + 1);
		} else {
			stored = texel((int)std::floor(u * (float)s.w), (int)std::floor(v * (float)s.h));
		}
		shadowed += own - stored >= 0.0f;
	}
	return shadowed;
}

// Compares each floor pixel's red value with the one its sample count predicts, allowing 2 levels
// of difference. Pixels are also sorted into fully shadowed, lit and the band between. A mean is
// divided only when its group has pixels, so an empty group does not divide by zero.
ShadowMatch MatchNineSampleRule(const ShadowShot& s, const float (*offsets)[2]) {
	ShadowMatch r;
	const double dark = 255.0 * 0.125 * 9 * 0.15, light = 255.0 * 0.125 * 9 * s.diffuse;
	// The largest offset, 0.0075, is just under one texel at 128, so a margin of two pixels keeps
	// the samples off the border there.
	for (int row = 2; row < s.h - 2; row++)
		for (int x = 2; x < s.w - 2; x++) {
			const size_t i = ((size_t)row * (size_t)s.w + (size_t)x) * 4;
			if (s.floorMap[i] == 255) continue; // the red background: no floor there
			r.floor++;
			const int k = NineSampleShadowed(s, x, row, offsets);
			// A shadowed sample adds 0.15 and a lit one the diffuse value, each weighted by 0.125.
			// With diffuse at 0.55, nine shadowed samples give about 43, four give about 107 and
			// none gives about 158.
			const double want = 255.0 * 0.125 * (0.15 * k + s.diffuse * (9 - k));
			const int got = s.shaded[i];
			r.match += std::abs(got - want) <= 2.0;
			if (k == 9) {
				r.full++;
				r.fullMean += got;
			} else if (k == 0) {
				r.lit++;
				r.litMean += got;
			} else {
				r.band++;
				// Counts the band pixels that are truly in between, by more than the tolerance:
				// above about 45 and below about 156 when diffuse is 0.55.
				r.bandBetween += got > dark + 2 && got < light - 2;
			}
		}
	if (r.full) r.fullMean /= r.full;
	if (r.lit) r.litMean /= r.lit;
	return r;
}

} // namespace fxtest

using namespace fxtest;

// Every presented frame comes here first: the back buffer is read before it is shown.
extern "C" void __wrap__Z11SwapBuffersv() {
	if (!gCapture.active) {
		__real__Z11SwapBuffersv();
		return;
	}
	// n counts from 0. Frames past the limit are still counted and still reach onPresent; only
	// their pixels are not kept.
	const size_t n = gCapture.presented++;
	if (n < gCapture.limit) {
		Frame f;
		f.rgb = ReadScreen(kW, kH);
		f.draws = DrawCalls() - gDrawsBefore;
		f.clock = SteppedClock ? SteppedClock->now : 0.0;
		if (gCapture.surfaces) {
			// The texture binding is noted before the read-back and restored after it, so the
			// program finds the texture it had bound.
			GLint bound = 0;
			glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
			unsigned char* s = nullptr;
			int sw = 0, sh = 0;
			if (Render.GetDataSecondary(50038, &s, &sw, &sh)) {
				// Keeps the brightest colour byte. Alpha is passed over, as an opaque surface
				// would otherwise report 255 even when black.
				for (size_t i = 0; i < (size_t)sw * sh * 4; i++)
					if (i % 4 != 3 && s[i] > f.glowMax) f.glowMax = s[i];
				delete[] s;
			}
			glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
		}
		gCapture.frames.push_back(std::move(f));
	}
	// Taken before onPresent, so draws made by the callback count towards the next frame.
	gDrawsBefore = DrawCalls();
	if (gCapture.onPresent) gCapture.onPresent(n);
	__real__Z11SwapBuffersv();
}

// Every picture read of the demo code comes here first: a pending load delay moves the stepped clock on.
extern "C" bool __wrap__Z8READ_PNGPKcP11IMAGE_DATASc(const char* path, IMAGE_DATAS* out, char mode) {
	// The delay is spent on one read and then cleared. Without a stepped clock it stays pending.
	if (gCapture.loadDelay > 0.0 && SteppedClock) {
		SteppedClock->now += gCapture.loadDelay;
		gCapture.loadDelay = 0.0;
	}
	return __real__Z8READ_PNGPKcP11IMAGE_DATASc(path, out, mode);
}

namespace {
QuadRecord* gQuad = nullptr; // the quad being drawn
void(GLAPIENTRY* gRealDrawElements)(GLenum, GLsizei, GLenum, const GLvoid*) = nullptr;
void(GLAPIENTRY* gRealDrawArrays)(GLenum, GLint, GLsizei) = nullptr;
void(GLAPIENTRY* gRealDrawRangeElements)(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*) = nullptr;
// An index is kept because a nested draw adds a record, which may move the earlier ones in memory.
long gDraw = -1; // the buffer draw being made, an index into gDraws.draws
// Runs just before each GL draw, when the engine has set its state for it. The program goes to the
// current buffer draw, the depth, blend and cull state to the current quad. If one quad makes
// several GL draws, the last one's state stands and glDraws tells how many there were.
void QuadState() {
	if (gDraw >= 0 && (size_t)gDraw < gDraws.draws.size()) {
		GLint program = 0;
		glGetIntegerv(GL_CURRENT_PROGRAM, &program);
		gDraws.draws[(size_t)gDraw].boundProgram = (unsigned)program;
	}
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
// The GL draw calls made meanwhile are watched through the dispatch table (nested calls keep the outer watch).
int gWatching = 0;
// Calls must come in pairs. For a nested pair the count goes 1, 2, 1, 0, and the table changes
// only at the first and last step. Without the count, the inner start would save the Quad
// functions as the real ones, and they would then call themselves without end.
void WatchGLDraws(bool on) {
	if (on && gWatching++ == 0) {
		gRealDrawElements = GLTable.DrawElements;
		gRealDrawArrays = GLTable.DrawArrays;
		gRealDrawRangeElements = GLTable.DrawRangeElements;
		GLTable.DrawElements = QuadDrawElements;
		GLTable.DrawArrays = QuadDrawArrays;
		GLTable.DrawRangeElements = QuadDrawRangeElements;
	} else if (!on && --gWatching == 0) {
		GLTable.DrawElements = gRealDrawElements;
		GLTable.DrawArrays = gRealDrawArrays;
		GLTable.DrawRangeElements = gRealDrawRangeElements;
	}
}
} // namespace

// Every buffer draw of the demo code: what it draws with, logged while the test asks for it.
extern "C" void __wrap__ZN10C3DAPIBASE16DrawVertexBufferEv(C3DAPIBASE* api) {
	if (gDraws.active && api == &Render) {
		// Called before any state is read, so changes the callback makes show up in the record.
		if (gDraws.beforeDraw) gDraws.beforeDraw();
		DrawRecord d;
		d.buffer = Render.CurrentVertexBuffer;
		d.effect = Render.CurrentEffect;
		// Finds the WORLD matrix last given to this effect, as noted by the setMatrix wrapper
		// while logging was on.
		for (const auto& w : gDraws.worlds)
			if (w.first == d.effect) {
				d.world = w.second;
				d.hasWorld = true;
			}
		d.view = Render.ViewMatrix;
		d.cull = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
		d.frame = gCapture.presented;
		gDraws.draws.push_back(d);
		WatchGLDraws(true);
		// The outer draw's index is put back afterwards, so GL draws it still makes go to its own
		// record.
		const long outer = gDraw;
		gDraw = (long)gDraws.draws.size() - 1;
		__real__ZN10C3DAPIBASE16DrawVertexBufferEv(api);
		gDraw = outer;
		WatchGLDraws(false);
		if (gDraws.afterDraw) gDraws.afterDraw();
		return;
	}
	__real__ZN10C3DAPIBASE16DrawVertexBufferEv(api);
}

extern "C" void __wrap__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(C3DAPI* api, CVertex* c1, CVertex* c2,
                                                                           CVertex* c3, CVertex* c4, float r, float g,
                                                                           float b, float alpha) {
	if (!gDraws.active) {
		__real__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(api, c1, c2, c3, c4, r, g, b, alpha);
		return;
	}
	gDraws.quads.emplace_back();
	gDraws.quads.back().frame = gCapture.presented;
	gDraws.quads.back().texture = Render.StageTexture[0];
	// Taken after the record is added, since growing the list may move it, and cleared after the
	// call so that later draws do not write to this quad.
	gQuad = &gDraws.quads.back();
	WatchGLDraws(true);
	__real__ZN6C3DAPI16Quad_MappingStokEP7CVertexS1_S1_S1_ffff(api, c1, c2, c3, c4, r, g, b, alpha);
	WatchGLDraws(false);
	gQuad = nullptr;
}

extern "C" void __wrap__ZN13CVertexBuffer9setMatrixEPKcRK7CMatrix(CVertexBuffer* vb, const char* name,
                                                                  const CMatrix& m) {
	// Keeps one entry for each buffer object, holding its latest WORLD matrix. Matrices set while
	// logging is off are not noted, so a draw logged later would lack them. The null test must
	// come before the string is built.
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

extern "C" void __wrap__ZN10C3DAPIBASE4BlurEffffffffff(C3DAPIBASE* api, float x, float y, float w, float h, float du,
                                                       float dv, float r, float g, float b, float a) {
	// Notes the offsets, the colour and the frame number, which GlowPassesDiffer checks; the
	// rectangle is only passed on.
	if (gDraws.active && api == &Render) gDraws.blurs.push_back(BlurRecord{du, dv, r, g, b, a, gCapture.presented});
	__real__ZN10C3DAPIBASE4BlurEffffffffff(api, x, y, w, h, du, dv, r, g, b, a);
}

namespace fxtest {

// Checks the logged blur passes frame by frame and returns the first difference, or an empty
// string when there is none. A log without blurs also gives an empty string, so the caller has to
// look at *frames, which counts the frames that had at least one pass.
std::string GlowPassesDiffer(int count, float radius, float strength, int first, size_t* frames) {
	*frames = 0;
	const std::vector<BlurRecord>& all = gDraws.blurs;
	char why[256];
	for (size_t k = 0; k < all.size();) {
		const size_t frame = all[k].frame;
		// Blurs are logged in the order they are made, so the passes of one frame stand next to
		// each other and form one run from k to end.
		size_t end = k;
		while (end < all.size() && all[end].frame == frame) end++;
		++*frames;
		// With count 6 and first 2, four passes are wanted. The test keeps the unsigned result
		// from wrapping when first is beyond count.
		const size_t want = count > first ? (size_t)(count - first) : 0;
		if (end - k != want) {
			std::snprintf(why, sizeof why, "frame %zu: %zu passes, want %zu", frame, end - k, want);
			return why;
		}
		for (size_t j = k; j < end; j++) {
			const int i = first + (int)(j - k);
			// The offset grows and the grey falls with each pass. For count 4, radius 0.02 and
			// strength 1, pass 0 has offset 0.005 and grey 0.07, and pass 3 has 0.02 and 0.0175.
			const double o = (i + 1) * (double)radius / count;
			const double s = 0.05 * count * strength * (0.35 - i * 0.35 / count);
			const BlurRecord& b = all[j];
			const bool same = std::fabs(b.du - o) < 1e-5 && std::fabs(b.dv - o) < 1e-5 && std::fabs(b.r - s) < 1e-5 &&
			                  std::fabs(b.g - s) < 1e-5 && std::fabs(b.b - s) < 1e-5 && b.a == 1.0f;
			if (!same) {
				std::snprintf(why, sizeof why,
				              "frame %zu pass %d: offset %g,%g colour %g,%g,%g,%g; want offset %g grey %g", frame, i,
				              b.du, b.dv, b.r, b.g, b.b, b.a, o, s);
				return why;
			}
		}
		k = end;
	}
	return "";
}

} // namespace fxtest
