// Ripple and Skull: one object with a light-distance map and the shadowed text, along a camera path of six keys.
#include "demo/Cards.h"
#include "demo/EffectShadows.h"
#include "demo/EffectSkeleton.h"
#include "demo/Fades.h"
#include "demo/Glow.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

#include <cmath>

// Runs two timed shows of the same shape: load a scene, take its first object, loop until a time
// value reaches 5, then free what was loaded. In a frame the path gives the camera position,
// LightDistancePass writes distances from the light, ObjectParameters prepares the lit draw that
// compares against them, and glow and fade finish the picture. The light pass must come first,
// because it also hands the shadow program the light's matrices. Ripple bends the vertices on the
// CPU between the two passes; Skull leaves them still and adds a sky. Without an object a black
// run replaces the loop.
extern ZEB Scene;

namespace {

constexpr int ENV_TEXTURE = 2002;

// Columns are the angles A and E, the eye's distance R and the light's angle. Keys sit at t = 0,
// 1, ... 5, so six keys make five stretches.
constexpr float RIPPLE_PATH[6][4] = {
    {-3.147f, -0.143f, 6.5f, 0.0f},  {-3.147f, -0.143f, 6.5f, 5.2f},  {-3.147f, -0.143f, 7.3f, 8.2f},
    {-3.397f, -0.143f, 7.3f, 10.2f}, {-2.797f, -0.143f, 7.3f, 11.2f}, {-3.347f, 0.207f, 6.9f, 12.85f},
};
constexpr float SKULL_PATH[6][3] = {
    {-3.147f, -0.143f, 35.0f}, {-3.147f, -0.143f, 25.0f}, {-3.147f, -0.143f, 25.0f},
    {-3.397f, -0.143f, 25.0f}, {-2.797f, -0.143f, 25.0f}, {-3.347f, -0.007f, 22.0f},
};

// Straight-line mix of two neighbouring keys. k stops at 4 because key k + 1 is read too: t = 5
// gives k = 4, f = 1 and so the last key. A t below 0 is held on the first key, but one above 5
// runs on along the last stretch. RIPPLE_PATH at t = 2.5 mixes keys 2 and 3 by half: A = -3.272,
// light angle 9.2.
template <int C> void Interpolate(const float (&path)[6][C], float t, float* out) {
	int k = (int)t;
	if (k < 0) k = 0;
	if (k > 4) k = 4;
	float f = t - (float)k;
	if (f < 0.0f) f = 0.0f;
	for (int c = 0; c < C; c++) out[c] = path[k][c] + (path[k + 1][c] - path[k][c]) * f;
}

// The second argument is the direction from the eye to the origin, so a position at the origin
// itself would leave no direction to look along.
CMatrix LookAtOrigin(const CVector& from, float roll) {
	CMatrix m;
	m.Id();
	m.View(from, CVector{-from.x, -from.y, -from.z}, roll);
	return m;
}

// The light-distance pass into surface 2 with the red background, leaving the light's view loaded.
void LightDistancePass(const CVector& P, CVertexBuffer* depth, CVertexBuffer* shadow, CVertexBuffer* G) {
	Render.Focal = 192.0f;
	Render.SetParams(9, 50040);
	Render.ClearZBuffer();
	Render.SetProjection();
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetParams(1, 0);
	Render.SetParams(6, 0);
	Render.SetTexture(2001);
	// Full red stands for the farthest distance: where the object does not cover the map, the
	// later comparison finds nothing in front and the pixel stays lit.
	Render.Quad(0, 0, (float)Render.GetWidth(), (float)Render.GetHeight(), 0, 0, 1, 1, 1, 0, 0);
	Render.SetParams(1, 1);
	CMatrix M;
	M.Id();
	// The light's view must be loaded before the two setMatrixViewProj calls below, which name a
	// parameter but pass no matrix. VIEWPROJLIGHT has to be taken here, since the main pass loads
	// the camera's view over this one.
	Render.LoadViewMatrix(LookAtOrigin(P, 0.0f));
	depth->setMatrixViewProj("VIEWPROJ");
	depth->setMatrix("WORLD", M);
	depth->setVector("VECLIGHT", P);
	shadow->setMatrixViewProj("VIEWPROJLIGHT");
	shadow->setMatrix("VIEWPORTLIGHT", Render.ViewportMatrix);
	Render.SetEffect(depth);
	Render.SetVertexBuffer(G);
	Render.DrawVertexBuffer();
	Render.SetEffect(nullptr);
}

// Call it after the camera's view is loaded, because VIEWPROJ is taken from the current state.
// VECLIGHT is a unit direction from the light to the origin here, while the depth program's
// parameter of the same name holds the light's position.
void ObjectParameters(CVertexBuffer* shadow, const CVector& P, const CMatrix& world) {
	Render.SetTexture2(ENV_TEXTURE);
	Render.SetTexture(-3);
	shadow->resetAssignation();
	shadow->setTextureAssociation("Tex", 1);
	shadow->setTextureAssociation("Bump", 2);
	shadow->setTextureAssociation("Env", 7);
	shadow->setTextureAssociation("Shd", 6);
	shadow->setMatrixViewProj("VIEWPROJ");
	shadow->setMatrix("WORLD", world);
	shadow->setFloat("AMBIENT", 0.1f);
	shadow->setVector("LIGHTPOS", P);
	CVector toLight{-P.x, -P.y, -P.z};
	toLight.Normalise();
	shadow->setVector("VECLIGHT", toLight);
	shadow->setVector("CAMERA", P);
}

void GlowRipple() {
	GlowRender(3, 0.2f, 1.5f);
}
void GlowSkull() {
	GlowRender(5, 0.25f, 1.2f);
}

} // namespace

void RippleKeys(float t, float out[4]) {
	Interpolate(RIPPLE_PATH, t, out);
}

// The light circles at radius 4 and constant height around x = 0.0348, z = -6.4336. Angle 0 puts
// it at z = -2.4336.
CVector RippleLight(float angle) {
	return CVector{4.0f * sinf(angle) + 0.0347893f, -10.926335f, 4.0f * cosf(angle) - 6.43356f};
}

void SkullKeys(float t, float out[3]) {
	Interpolate(SKULL_PATH, t, out);
}

RippleExtent RippleMeasure(const CObject3D* mesh) {
	RippleExtent e;
	// A null mesh skips the loop and leaves the extent at its starting values.
	for (int v = 0; mesh && v < mesh->nVertices; v++) {
		const CVector& q = mesh->Vertices[v].Stok;
		if (q.x < e.xmin) e.xmin = q.x;
		if (q.x > e.xmax) e.xmax = q.x;
		if (q.z < e.zmin) e.zmin = q.z;
		if (q.z > e.zmax) e.zmax = q.z;
	}
	// A side of no length (or no vertex at all) gives no wave along it instead of infinite positions.
	e.iw = e.xmax > e.xmin ? 1.0f / (e.xmax - e.xmin) : 0.0f;
	e.id = e.zmax > e.zmin ? 1.0f / (e.zmax - e.zmin) : 0.0f;
	return e;
}

// Heights are computed from the mesh's own positions, which stay unchanged, so waves never pile up
// from frame to frame. One full wave spans the depth and 0.8 of a wave the width, with a height of
// at most 0.5. At phase 0, a vertex a quarter in on both sides gets 0.5 * -1 * 0.951 = -0.476. The
// buffer must be locked by the caller.
void RippleVertices(CVertexBuffer* buffer, const CObject3D* mesh, const RippleExtent& e, float phase) {
	// The smaller count bounds the loop, so neither the mesh nor the buffer is indexed past its
	// end.
	const int n = mesh->nVertices < buffer->nVertices ? mesh->nVertices : buffer->nVertices;
	for (int i = 0; i < n; i++) {
		const CVector& q = mesh->Vertices[i].Stok;
		const float y = q.y + 0.5f * sinf((e.zmin - q.z) * 6.2831855f * e.id - 0.7f * phase) *
		                          sinf((q.x - e.xmin) * 5.0265484f * e.iw + 2.0f * phase);
		buffer->SetVertex(i, q.x, y, q.z);
	}
}

bool Ripple(int) {
	const char* file = "data/ripple.zeb";
	TimeInit();
	Render.Lights[0].position.Init(0, 0, 0);
	Render.Focal = 512.0f;
	if (!EffectTexture(ENV_TEXTURE, "data/envmap.png"))
		EffectMissing("Ripple", "data/envmap.png", "picture not read", "the ripple shows without its reflections");
	// Up is -y, which is why the lights' negative y values place them above the object.
	Init_WorldUp(0, -1, 0);
	Scene.lightingMode = 0;
	Scene.Load(file, 4);
	CObject3D* obj = Scene.nWorldObjects > 0 ? Scene.WorldObjects[0] : nullptr;
	CVertexBuffer* G = nullptr;
	CVertexBuffer* depth = nullptr;
	CVertexBuffer* shadow = nullptr;
	RippleExtent extent;
	if (obj) {
		EffectBumpFaces(obj);
		G = Render.CreateMultiGroupFrom(obj, 0x1008D);
		extent = RippleMeasure(obj);
		depth = EffectProgram(DEPTH_SHADER, "Ripple");
		shadow = EffectProgram(RIPPLE_SHADOW_SHADER, "Ripple");
	} else {
		EffectMissing("Ripple", file, "no world object 0 (scene not loaded)", "the ripple shows black");
	}
	float t = (float)EffectCompensate(500) * 0.0006f;
	EffectFadeSetup(false);
	TimeInit();
	bool result = true;
	if (!obj) {
		// Same end, fade span, fade speed and rate as the loop below, so the black run keeps the
		// step's length.
		result = t < 5.0f ? EffectBlackRunScaled(t, 5.0f, 0.5f, 8.0f, 0.016666668f, GlowRipple) : true;
	} else {
		float phase = 0.0f;
		EffectPace pace;
		// t grows by 1/60 per unit of dt, so a full run takes 300 units and each fade span of 0.5
		// takes 30.
		while (t < 5.0f && pace.Next(t, 5.0f, 0.016666668f)) {
			if (t < 0.5f) INCREMENT_FADE = 1.0f;
			if (t > 4.5f) INCREMENT_FADE = -1.0f;
			const EffectPoll poll = EffectBeginFrame();
			if (poll != EffectPoll::Draw) {
				// Leaving on Space still counts as success; another reason to stop returns false.
				// Both go through the clean-up below.
				result = poll == EffectPoll::Space;
				break;
			}
			if (TabKeys[87]) phase += 1.5f;
			if (TabKeys[88]) phase -= 1.5f;
			float key[4];
			RippleKeys(t, key);
			const float A = key[0], E = key[1], R = key[2];
			const CVector P = RippleLight(key[3]);
			Render.SetLightPoint(0, P, 1, 1, 1, 0.01f, 50.0f);
			// A turns around the vertical and E raises the eye; the three terms always give a
			// vector of length R.
			const CVector eye{R * cosf(E) * sinf(A), R * sinf(E), R * cosf(E) * cosf(A)};
			const CMatrix view = LookAtOrigin(eye, 0.0f);
			shadow->setFloat("MULTI", 0.02f);
			depth->setFloat("MULTI", 0.02f);
			// Draws the positions the previous frame wrote: the map lags the object by one frame.
			LightDistancePass(P, depth, shadow, G);
			Render.SetParams(1, 1);
			// The width factor is 1/1920: the value is 900 on a screen 1920 wide and 600 on one
			// 1280 wide, keeping the framing the same.
			EffectMainPassStart(view, (float)Render.ScreenWidth * 900.0f * 0.00052083336f);
			CMatrix O;
			O.Id();
			// Rocks between -4 and +4 degrees; fabsf makes it bounce at the -4 end instead of
			// passing smoothly through it.
			O.RotationDegre(8.0f * fabsf(sinf(phase)) - 4.0f, 0, 0);
			ObjectParameters(shadow, P, O);
			G->LockVertices();
			RippleVertices(G, obj, extent, phase);
			G->UnlockVertices();
			Render.SetParams(4, 5);
			Render.SetEffect(shadow);
			Render.SetVertexBuffer(G);
			Render.DrawVertexBuffer();
			Render.SetEffect(nullptr);
			GlowRipple();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			Render.SetParams(9, 20);
			const float dt = TimeGet();
			EffectFade(dt, 8.0f);
			Render.END();
			Render.FlipDoubleBuffer();
			t += dt * 0.016666668f;
			phase += dt * 0.1f;
		}
	}
	// The missing-object path arrives here too, with the three buffer pointers still null. The
	// scene is cleaned last, since obj points into it.
	EffectEnd();
	Render.FreeTexture(ENV_TEXTURE);
	EffectFreeBuffer(depth);
	EffectFreeBuffer(shadow);
	EffectFreeBuffer(G);
	Scene.Clean();
	return result;
}

bool Skull(int) {
	const char* file = "data/skull.zeb";
	Render.Lights[0].position.Init(0, 0, 0);
	Render.Focal = 512.0f;
	TimeInit();
	if (!EffectTexture(ENV_TEXTURE, "data/explo.png"))
		EffectMissing("Skull", "data/explo.png", "picture not read", "the skull shows without its sky and reflections");
	Init_WorldUp(0, -1, 0);
	Scene.lightingMode = 0;
	Scene.Load(file, 4);
	CObject3D* obj = Scene.nWorldObjects > 0 ? Scene.WorldObjects[0] : nullptr;
	CVertexBuffer* G = nullptr;
	CVertexBuffer* depth = nullptr;
	CVertexBuffer* shadow = nullptr;
	CObject3D sphere;
	CVertexBuffer sky;
	if (obj) {
		EffectBumpFaces(obj);
		G = Render.CreateMultiGroupFrom(obj, 0x1008D);
		sphere.OpenSphere2(500.0f, 32, 0);
		sky.CreateFrom2(&sphere, 135);
		depth = EffectProgram(DEPTH_SHADER, "Skull");
		shadow = EffectProgram(SHADOW_SHADER, "Skull");
	} else {
		EffectMissing("Skull", file, "no world object 0 (scene not loaded)", "the skull shows black");
	}
	float t = (float)EffectCompensate(3000) * 0.00035f;
	// A false result skips both the loop and the black run through the empty branch below, and is
	// returned after the clean-up.
	bool result = DrawImageFadeOut();
	EffectFadeSetup(false);
	TimeInit();
	if (!result) {
	} else if (!obj) {
		result = t < 5.0f ? EffectBlackRunScaled(t, 5.0f, 0.5f, 4.0f, 0.0068965517f, GlowSkull) : true;
	} else {
		// The light stands still about 29.2 from the origin, so a surface there is stored in the
		// map as 29.2 * 0.02 = 0.58.
		const CVector P{20.212408f, -15.0f, -14.712529f};
		EffectPace pace;
		while (t < 5.0f && pace.Next(t, 5.0f, 0.0068965517f)) {
			if (t < 0.5f) INCREMENT_FADE = 1.0f;
			if (t > 4.5f) INCREMENT_FADE = -1.0f;
			const EffectPoll poll = EffectBeginFrame();
			if (poll != EffectPoll::Draw) {
				result = poll == EffectPoll::Space;
				break;
			}
			Render.SetLightPoint(0, P, 1, 1, 1, 0.01f, 50.0f);
			float key[3];
			SkullKeys(t, key);
			const float A = key[0], E = key[1], R = key[2];
			const CVector eye{R * cosf(E) * sinf(A), R * sinf(E), R * cosf(E) * cosf(A)};
			// The roll swings with t: it peaks at 45 near t = 1.57 and at -45 near t = 4.71.
			const CMatrix view = LookAtOrigin(eye, 45.0f * sinf(t));
			// Both programs need the same scale, because one stores distance times MULTI and the
			// other compares against it.
			shadow->setFloat("MULTI", 0.02f);
			depth->setFloat("MULTI", 0.02f);
			LightDistancePass(P, depth, shadow, G);
			Render.SetParams(1, 1);
			EffectMainPassStart(view, (float)Render.ScreenWidth * 2050.0f * 0.00052083336f);
			CMatrix O;
			O.Id();
			ObjectParameters(shadow, P, O);
			Render.SetEffect(shadow);
			Render.SetVertexBuffer(G);
			Render.DrawVertexBuffer();
			Render.SetEffect(nullptr);
			CMatrix id;
			id.Id();
			// The sky is drawn without the shadow program, so it takes its placement from the
			// loaded world matrix, reset here to identity.
			Render.LoadWorldMatrix(id);
			Render.SetTexture(ENV_TEXTURE);
			Render.SetVertexBuffer(&sky);
			Render.DrawVertexBuffer();
			GlowSkull();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			Render.SetParams(9, 20);
			const float dt = TimeGet();
			EffectFade(dt, 4.0f);
			Render.END();
			Render.FlipDoubleBuffer();
			// The rate is 1/145, so the five stretches last 725 units of dt.
			t += dt * 0.0068965517f;
		}
	}
	EffectEnd();
	Render.FreeTexture(ENV_TEXTURE);
	EffectFreeBuffer(depth);
	EffectFreeBuffer(shadow);
	EffectFreeBuffer(G);
	sphere.Free();
	sky.Release();
	Scene.Clean();
	return result;
}
