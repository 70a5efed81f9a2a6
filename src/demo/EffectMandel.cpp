// The fractal object: computed once by InitMandel with the iso-surface mesher, drawn by Mandel as four mirrored
// copies of a quarter and a small mirrored copy, inside a sky, along a camera path of 13 keys.
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "demo/Glow.h"
#include "demo/Surfaces.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

#include <cmath>
#include <unistd.h>

// Meshes a fractal surface in two halves ahead of time and later flies a camera around it.
// InitMandel has to run first: it leaves the halves in tabobj and their flags in tabobjs, and
// Mandel builds its vertex buffers from them, editing the meshes between one buffer and the next.
// Each frame turns the path position t into an eye through MandelKeys, draws the halves under the
// shader and the sky without it, then adds the glow and the fade. With no half made, Mandel runs
// black over the same stretch of t.
extern ZEB Scene;

CObject3D** tabobj = nullptr;
// tabobjs[k] is 1 once tabobj[k] holds a mesh and 0 when the mesher gave no vertex for that half;
// Mandel tests both before it uses a half.
int* tabobjs = nullptr;
// Halves worked through so far, empty ones included; it sets the fill of the progress bar.
int p = 0;
CSurfaces* MandelSurfaces = nullptr;

const char* const MANDEL_SHADER = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR VECLIGHT;
VECTOR LIGHTPOS;
VECTOR CAMERA;
VECTOR AMBIENT;
VECTOR MULTI;
CONST zero;
CONST one=1.0,1.0,1.0,1.0;
CONST med=0.5,0.3;
TEXTURE Tex;
TEXTURE Shd;
TEXTURE Bump;
TEXTURE Env;
PSCONST psone=0.2,0.2,0.8,1.0;
PSCONST psamb=0.15,0.15,0.15,1.0;
CONST scale=0.0009765625,0.5;
CONST cst=0.1,0.1,0.1;
[TECHNIQUE]	Model3
[PASS0]
[POSITION]
tPos=iPos*4WORLD;
tNorm=iNorm*3WORLD;
ldir=tPos - CAMERA;
ldir=normalise(ldir);
N=tNorm + tNorm + ldir;
N=normalise(N);
ripoux=(tNorm|VECLIGHT);
oPos=tPos*4VIEWPROJ;
[DIFFUSE]
oDiffuse=AMBIENT - min(ripoux,zero);
[MAPPING0]
oTexture0.x=iTexture0.x;
oTexture0.y=iTexture0.y;
[MAPPING1]
oTexture1.x=med.x-med.x*N.x;
oTexture1.y=med.x+med.x*N.y;
[SHADER]
Out = sample(0,Tex0);
val1 = sample(1,Tex1);
val4 = Diffuse;
val1.a = psone.a;
Out.rgb = Out.rgb + val1.rgb;
Out.rgb = Out.rgb * val4.rgb;
[RENDER_STATE]
ShadeMode	Smooth
Texture[0]	Tex
Texture[1]	Env
Texture[2]	Bump
Texture[3]	Shd
ZBuffer	True
TextureCoordinate[0]	TexCoo0
Mip[0]	Linear
Mip[1]	Linear
Mip[2]	Linear
Mag[0]	Linear
Mag[1]	Linear
Mag[2]	Linear
Min[0]	Linear
Min[1]	Linear
Min[2]	Linear
[END]
)";

namespace {

constexpr int EXPLO_TEXTURE = 2002, SURFACE_TEXTURE = 0;
const char* const EXPLO_PICTURE = "data/explo.png";
const char* const SURFACE_PICTURE = "data/mandel.png";

// Azimuth, elevation, distance and light angle of the camera path.
constexpr float PATH[13][4] = {
    {-3.147f, -0.143f, 35.0f, 0.0f}, {-3.147f, 0.507f, 30.0f, 0.0f},  {-2.597f, 0.507f, 24.0f, 0.0f},
    {-2.147f, 0.357f, 9.9f, 0.0f},   {-2.047f, -0.143f, 3.5f, 0.0f},  {0.803f, -0.143f, 4.0f, 0.0f},
    {-2.047f, -0.143f, 4.0f, 0.0f},  {-4.797f, 0.507f, 4.5f, 0.0f},   {-3.697f, 0.507f, 18.5f, 0.0f},
    {-3.397f, -0.443f, 28.5f, 0.0f}, {-1.647f, -0.443f, 28.5f, 0.0f}, {2.647f, 0.443f, 35.0f, 0.0f},
    {-1.647f, -0.443f, 28.5f, 0.0f},
};

void ProgressBar(float fill) {
	const float W = (float)Render.ScreenWidth;
	const float mid = (float)(Render.ScreenHeight / 2);
	Render.ClearVideoAndZBuffer();
	Render.SetTexture(4);
	Render.Quad(0, mid - 20, W, 40, 0, 0, 1, 1, 1, 1, 1);
	Render.Quad(1, mid - 19, W - 2, 38, 0, 0, 1, 1, 0, 0, 0);
	if (fill > 0.0f) Render.Quad(1, mid - 19, W * fill - 2, 38, 0, 0, 1, 1, 1, 1, 1);
	Render.END();
	Render.FlipDoubleBuffer();
}

// Also handed to the black run, so that both branches of Mandel share one glow setting.
void GlowMandel() {
	GlowRenderaa(5, 0.25f, 1.2f);
}

void NegateNormals(CObject3D* m) {
	for (int v = 0; v < m->nVertices; v++) m->Vertices[v].Norm.neg();
}

// The reversal between the buffer pairs: winding and face normals turned, vertex normals kept.
void Reverse(CObject3D* m) {
	m->InverseOrientation();
	NegateNormals(m);
}

} // namespace

// Linear blend between key k and key k + 1. At t = 3.5 the distance is halfway from 9.9 to 3.5,
// which is 6.7. Holding k at 11 keeps k + 1 inside the table and makes t = 12 land on the last
// key; outside 0 to 12 the end segments are extended, not clamped.
void MandelKeys(float t, float out[4]) {
	int k = (int)t;
	if (k < 0) k = 0;
	if (k > 11) k = 11;
	const float f = t - (float)k;
	for (int c = 0; c < 4; c++) out[c] = PATH[k][c] + (PATH[k + 1][c] - PATH[k][c]) * f;
}

void InitMandel() {
	while (!Render.BEGIN()) usleep(1000);
	ProgressBar(0.0f);
	tabobj = new CObject3D*[2]();
	tabobjs = new int[2]();
	MandelSurfaces = new CSurfaces();
	p = 0;
	for (int k = 0; k < 2; k++) {
		CSurfaces& s = *MandelSurfaces;
		s.Init((char*)"");
		s.cellSize = 0.02f;
		s.SetEquipotentielle(1.0f, 0.0001f);
		// Cells of 0.02 turn -1.5 to 1.5 into -75 to 75, so d is 150. The x and y ranges stop at 0
		// in both passes because Mandel mirrors them when drawing; z goes from -75 to 0 for k = 0
		// and from 0 to 75 for k = 1, so the halves meet at 0.
		const int lo = (int)((1.0f / s.cellSize) * -1.5f), hi = (int)((1.0f / s.cellSize) * 1.5f);
		const int d = hi - lo;
		s.Calculate(0, lo, lo, lo + d * k / 2, lo + d / 2, lo + d / 2, lo + d * (k + 1) / 2);
		if (s.mesh.nVertices < 1) {
			tabobjs[k] = 0;
		} else {
			// The copy has to be taken before s.mesh is freed below; the mesher is shared by both
			// halves.
			CObject3D* half = s.mesh.Duplicate2();
			half->CalculateNormals(-1);
			half->SphericalMapping();
			// The same factor on all three axes leaves the directions of the normals right, so
			// they need no new calculation.
			for (int v = 0; v < half->nVertices; v++) {
				CVector& q = half->Vertices[v].Stok;
				q.Init(q.x * 12.0f, q.y * 12.0f, q.z * 12.0f);
			}
			// Slot 0 is SURFACE_TEXTURE, which Mandel loads and frees; the two must stay equal.
			for (int f = 0; f < half->nFaces; f++) {
				half->Faces[f].nT = 0;
				half->Faces[f].nT2 = EFFECT_BUMP_OFFSET;
			}
			tabobj[k] = half;
			tabobjs[k] = 1;
			s.mesh.Free();
			s.mesh.nVertices = s.mesh.nFaces = 0;
		}
		p++;
		// ProgressBar closed the last frame, so the next bar needs a new one.
		Render.BEGIN();
		ProgressBar((float)p * 0.35f);
	}
}

// Returns true at the end of the path or on Space, which only cuts this effect short; the chain
// stops on false.
bool Mandel(int) {
	CMatrix view;
	view.Id();
	TimeInit();
	Render.Focal = 512.0f;
	TimeInit();
	if (!EffectTexture(EXPLO_TEXTURE, EXPLO_PICTURE))
		EffectMissing("Mandel", EXPLO_PICTURE, "picture not read",
		              "the fractal surface shows without its sky and reflections");
	if (!EffectTexture(SURFACE_TEXTURE, SURFACE_PICTURE))
		EffectMissing("Mandel", SURFACE_PICTURE, "picture not read",
		              "the fractal surface shows without its surface picture");
	Init_WorldUp(0, -1, 0);
	Scene.lightingMode = 0;

	// A, B, C, D for each half; a half that was not made has no buffers.
	CVertexBuffer* buffers[4][2] = {};
	bool any = false;
	for (int h = 0; h < 2; h++) any = any || (tabobj && tabobjs && tabobjs[h] && tabobj[h]);
	if (any) {
		// The stages build on one another, so their order matters. A is the mesh as made and B the
		// same with its winding turned. C shrinks B to a fifth and mirrors z, which turns the
		// winding once more, and D reverses C. A mirrored draw can thus take the buffer whose
		// winding makes up for the mirror.
		for (int stage = 0; stage < 4; stage++) {
			for (int h = 0; h < 2; h++) {
				if (!tabobjs[h] || !tabobj[h]) continue;
				CObject3D* m = tabobj[h];
				if (stage == 1 || stage == 3) Reverse(m);
				if (stage == 2) {
					for (int v = 0; v < m->nVertices; v++) {
						CVertex& x = m->Vertices[v];
						x.Stok.Init(x.Stok.x * 0.2f, x.Stok.y * 0.2f, -(x.Stok.z * 0.2f));
						x.Norm.z = -x.Norm.z;
					}
				}
				buffers[stage][h] = Render.CreateMultiGroupFrom(m, 0x1008D);
			}
		}
	} else {
		EffectMissing("Mandel", "InitMandel", "no half of the object was made", "the fractal surface shows black");
	}
	CObject3D sphere;
	sphere.OpenSphere2(500.0f, 32, 0);
	CVertexBuffer sky;
	sky.CreateFrom2(&sphere, 135);
	CVertexBuffer* effect = EffectProgram(MANDEL_SHADER, "Mandel");

	// The path starts further on by what EffectCompensate returns: 1000 would give t = 0.475,
	// almost half a key.
	float t = (float)EffectCompensate(500) * 0.000475f;
	EffectFadeSetup(false);
	TimeInit();
	bool result = true;
	if (!any) {
		result = t < 12.0f ? EffectBlackRunScaled(t, 12.0f, 0.5f, 4.0f, 0.008695652f, GlowMandel) : true;
	} else {
		// The draws of the object: scaling in x and y and the buffer pair (A 0, B 1, C 2, D 3).
		const struct {
			// One negative scale turns the winding and two cancel out, so draws with a single
			// mirror use B or D and the others A or C.
			float sx, sy;
			int pair;
		} draws[8] = {{1, 1, 0}, {-1, 1, 1}, {-1, -1, 0}, {1, -1, 1}, {1, 1, 2}, {-1, 1, 3}, {-1, -1, 2}, {1, -1, 3}};
		EffectPace pace;
		while (t < 12.0f && pace.Next(t, 12.0f, 0.008695652f)) {
			if (t < 0.5f) INCREMENT_FADE = 1.0f;
			if (t > 11.5f) INCREMENT_FADE = -1.0f;
			const EffectPoll poll = EffectBeginFrame();
			if (poll != EffectPoll::Draw) {
				result = poll == EffectPoll::Space;
				break;
			}
			float key[4];
			MandelKeys(t, key);
			const float A = key[0], E = key[1], R = key[2], light = key[3];
			// The light angle is 0 in every key of PATH, so the light stays at z = -24.642246 and
			// the sky does not turn.
			Render.SetLightPoint(
			    0, CVector{10.0f * sinf(light) + 10.187327f, -14.98796f, 10.0f * cosf(light) - 34.642246f}, 1, 1, 1,
			    0.01f, 50.0f);
			// A point on a sphere of radius R around the origin; the view direction is its
			// negative, so the camera faces the centre.
			const CVector eye{R * cosf(E) * sinf(A), R * sinf(E), R * cosf(E) * cosf(A)};
			view.Id();
			view.View(eye, CVector{-eye.x, -eye.y, -eye.z}, 0.0f);
			effect->setFloat("MULTI", 0.02f);
			EffectMainPassStart(view, 2050.0f);
			Render.LoadViewMatrix(view);
			Render.SetParams(1, 0);
			Render.SetParams(1, 1);

			CMatrix M;
			M.Id();
			const CVector worldEye = M.Translation();
			const CVector P = Render.Lights[0].position;
			Render.SetTexture2(EXPLO_TEXTURE);
			Render.SetTexture(-4);
			effect->resetAssignation();
			effect->setTextureAssociation("Tex", 1);
			effect->setTextureAssociation("Bump", 2);
			effect->setTextureAssociation("Env", 7);
			effect->setTextureAssociation("Shd", 6);
			effect->setMatrixViewProj("VIEWPROJ");
			effect->setMatrix("WORLD", M);
			effect->setFloat("AMBIENT", 0.1f);
			effect->setVector("LIGHTPOS", P);
			// M is the identity, so this runs from the light to the origin, the sign the shader's
			// min relies on.
			CVector toEye{worldEye.x - P.x, worldEye.y - P.y, worldEye.z - P.z};
			toEye.Normalise();
			effect->setVector("VECLIGHT", toEye);
			effect->setVector("CAMERA", eye);
			Render.SetEffect(effect);
			for (const auto& d : draws) {
				CMatrix scale;
				scale.Id();
				scale.Scaling(d.sx, d.sy, 1.0f);
				effect->setMatrix("WORLD", scale);
				for (int h = 0; h < 2; h++) {
					if (!buffers[d.pair][h]) continue;
					Render.SetVertexBuffer(buffers[d.pair][h]);
					Render.DrawVertexBuffer();
				}
			}
			// The sky and the glow must not run under the object's shader.
			Render.SetEffect(nullptr);
			CMatrix spin;
			spin.Id();
			spin.Rotation(light * 0.25f, light, light * 0.25f);
			Render.LoadWorldMatrix(spin);
			Render.SetTexture(EXPLO_TEXTURE);
			Render.SetVertexBuffer(&sky);
			Render.DrawVertexBuffer();
			GlowMandel();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			Render.SetParams(9, 20);
			const float dt = TimeGet();
			EffectFade(dt, 4.0f);
			Render.END();
			Render.FlipDoubleBuffer();
			// 0.008695652 is 1 / 115: one key lasts 115 units of dt, the whole path 1380.
			t += dt * 0.008695652f;
		}
	}
	// The loop leaves by break, never by return, so that every ending passes through this
	// clean-up.
	EffectEnd();
	Render.FreeTexture(EXPLO_TEXTURE);
	Render.FreeTexture(SURFACE_TEXTURE);
	for (auto& pair : buffers)
		for (auto& b : pair) EffectFreeBuffer(b);
	sky.Release();
	sphere.Free();
	EffectFreeBuffer(effect);
	return result;
}
