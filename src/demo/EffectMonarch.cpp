// The butterflies: one geometry buffer rewritten from the blended morph keys before each of the 32 copies is drawn.
#include "base/MathFast.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "demo/Glow.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

#include <cmath>
#include <cstdlib>
#include <vector>

// Flies 32 copies of one morphing object past the camera in front of a still picture. MonarchDebut
// and Monarch both go through Flight and differ in who owns the scene: the first relies on
// InitMonarchDebut having loaded it and leaves it loaded, the second loads and cleans it itself.
// Flight takes its positions from MonarchPlaces, then for each copy in each frame has MonarchBlend
// fill two scratch arrays, copies them into the shared vertex buffer and draws at once, since the
// next copy overwrites it.
extern ZEB Scene;

// The bump sample shifts the place where the reflection is read: psone scales it by 0.2, so a
// sample of 0.5 moves the lookup by 0.1 in x and y. The zero in psone.w clears z and w of the
// coordinates first. Surface and reflection are summed and then multiplied by the diffuse light.
const char* const MONARCH_SHADER = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
MATRIX WORLD;
MATRIX VIEWPROJ;
MATRIX VIEWPROJLIGHT;
MATRIX VIEWPORTLIGHT;
VECTOR VECLIGHT;
VECTOR LIGHTPOS;
VECTOR CAMERA;
VECTOR AMBIENT;
VECTOR MULTI;
CONST zero;
CONST one=1.0,1.0,1.0,1.0;
CONST med=0.5,0.3;
TEXTURE Tex;
TEXTURE Bump;
TEXTURE Env;
PSCONST psone=0.2,0.2,0.8,0.0;
PSCONST psamb=0.1,0.1,0.1,1.0;
CONST scale=0.0009765625,0.5;
CONST cst=0.03,0.1,0.1;
[TECHNIQUE]	Model3
[PASS0]
[POSITION]
tPos=iPos*4WORLD;
tNorm=iNorm*3WORLD;
ldir=tPos - CAMERA;
ldir=normalise(ldir);
N=tNorm + tNorm + ldir;
N=normalise(N);
ripoux.x=(tNorm|VECLIGHT);
oPos=tPos*4VIEWPROJ;
[DIFFUSE]
oDiffuse.xyz=AMBIENT.xyz - min(ripoux.xxx,zero.xxx);
oDiffuse.w=one.w;
[MAPPING0]
oTexture0.x=iTexture0.x;
oTexture0.y=iTexture0.y;
[MAPPING1]
oTexture1.x=med.x-med.x*N.x;
oTexture1.y=med.x+med.x*N.y;
[SHADER]
val1 = Tex1;
val1.zw = psone.ww;
val2 = sample(2,Tex0);
val2 = psone * val2;
val2 = val1 + val2;
Out = sample(0,Tex0);
val3 = sample(1,val2.xy);
Out = Out + val3;
Out = Out * Diffuse;
[RENDER_STATE]
ShadeMode	Smooth
Texture[0]	Tex
Texture[1]	Env
Texture[2]	Bump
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

constexpr int ENV_TEXTURE = 2002, BACKGROUND_TEXTURE = 2000;
const char* const MONARCH_SCENE = "data/monarch.zeb";
const char* const ENV_PICTURE = "data/envmap.png";

void GlowMonarch() {
	GlowRendeval2(3, 0.2f, 1.0f);
}

// length is counted in the units of TimeGet, and view picks one of four starting angles a quarter
// turn apart. Returns true at the end or on Space, false when the poll reports anything else but
// Draw.
bool Flight(bool debut, int length, int view, char* picture) {
	const char* name = debut ? "MonarchDebut" : "Monarch";
	TimeInit();
	if (!EffectTexture(ENV_TEXTURE, ENV_PICTURE))
		EffectMissing(name, ENV_PICTURE, "picture not read", "the butterflies show without their reflections");
	if (!EffectTexture(BACKGROUND_TEXTURE, picture))
		EffectMissing(name, picture ? picture : "(none)", "picture not read", "the butterflies fly over black");
	float a = (float)view * 1.5707964f + 1.0471976f;
	Init_WorldUp(0, -1, 0);

	CVector grid[512];
	MonarchPlaces(grid);

	if (!debut) {
		Scene.lightingMode = 0;
		Scene.Load(MONARCH_SCENE, 4);
	}
	// Blending needs two keys, so an object with fewer is treated like no object: the flight runs
	// black for its length and the sequence keeps its time.
	CObject3D* obj = Scene.nWorldObjects > 0 ? Scene.WorldObjects[0] : nullptr;
	const char* missing = nullptr;
	if (!obj)
		missing = "no world object 0 (scene not loaded)";
	else if (obj->nKeys < 2)
		missing = "world object 0 has fewer than 2 morph keys";

	CVertexBuffer* geometry = nullptr;
	CVertexBuffer* effect = nullptr;
	std::vector<CVector> positions, normals;
	if (!missing) {
		EffectBumpFaces(obj);
		geometry = Render.CreateMultiGroupFrom(obj, 0x1208D);
		effect = EffectProgram(MONARCH_SHADER, name);
		// MonarchBlend writes one entry per object vertex, so both arrays need exactly this size
		// at least.
		positions.resize((size_t)obj->nVertices);
		normals.resize((size_t)obj->nVertices);
	} else {
		EffectMissing(name, MONARCH_SCENE, missing, "the flight shows black");
	}

	const float L = (float)length;
	float t = (float)EffectCompensate(debut ? 500 : 2500) * TICKS_PER_MS;
	bool result = true;
	if (missing) {
		result = t < L ? EffectBlackRun(t, L, 32.0f, 8.0f, GlowMonarch) : true;
	} else {
		EffectFadeSetup();
		// p is the morph phase, b the angle of the light, e the elevation and r the distance of
		// the eye.
		float p = 0.0f, b = 1.5f, e = -0.3926991f, r = 5.0f;
		TimeInit();
		// For each buffer vertex, the object vertex it came from. The buffer may hold a different
		// number of vertices than the object; without a table the indices are taken as equal.
		const int* origin = static_cast<const int*>(geometry->Work1);
		EffectPace pace;
		while (t < L && pace.Next(t, L, 1.0f)) {
			// A flight of 300 starts to fade at 268.
			if (t > L - 32.0f) INCREMENT_FADE = -1.0f;
			const EffectPoll poll = EffectBeginFrame();
			if (poll != EffectPoll::Draw) {
				result = poll == EffectPoll::Space;
				break;
			}
			// These steps are per frame and not scaled by dt.
			if (TabKeys[256]) e += 0.05f;
			if (TabKeys[257]) e -= 0.05f;
			if (TabKeys[259]) a += 0.05f;
			if (TabKeys[258]) a -= 0.05f;
			if (TabKeys[65]) b += 0.15f;
			if (TabKeys[90]) b -= 0.15f;
			if (TabKeys[300]) r -= 0.1f;
			if (TabKeys[301]) r += 0.1f;
			Render.SetLightPoint(0, CVector{25.0f * sinf(b), -15.0f, 25.0f * cosf(b)}, 1, 1, 1, 0.01f, 50.0f);
			// For view 0 the angle a is 60 degrees and the eye starts near (4.0, -1.9, 2.3),
			// looking at the origin. MonarchEye repeats this formula, so change both together.
			const CVector eye{r * sinf(a) * cosf(e), r * sinf(e), r * cosf(a) * cosf(e)};
			CMatrix view;
			view.Id();
			view.View(eye, CVector{-eye.x, -eye.y, -eye.z}, 0.0f);
			effect->setFloat("MULTI", 0.02f);
			const float W = (float)Render.ScreenWidth, H = (float)Render.ScreenHeight;
			// The product is 0.4 of the screen width, 409.6 at 1024, which keeps the horizontal
			// field of view the same at any resolution.
			Render.Focal = W * 768.0f * 0.00052083336f;

			// The picture behind the flight, straight on the screen.
			Render.SetParams(9, 13);
			Render.SetParams(11, 0);
			Render.ClearVideoAndZBuffer();
			Render.SetProjection();
			Render.LoadViewMatrix(view);
			Render.SetParams(4, 1);
			Render.SetParams(4, 5);
			if (debut) Render.SetParams(6, 0);
			Render.SetTexture(BACKGROUND_TEXTURE);
			Render.SetParams(1, 0);
			Render.Quad(0, 0, W, H, 0, 0, 1, 1, 1, 1, 1);
			Render.SetParams(1, 1);

			EffectScenePass(view);
			Render.SetTexture(ENV_TEXTURE);
			effect->resetAssignation();
			effect->setTextureAssociation("Tex", 1);
			effect->setTextureAssociation("Bump", 2);
			effect->setTextureAssociation("Env", 6);
			effect->setMatrixViewProj("VIEWPROJ");
			effect->setFloat("AMBIENT", 0.1f);
			const CVector P = Render.Lights[0].position;
			effect->setVector("LIGHTPOS", P);
			effect->setVector("CAMERA", P);
			// Runs from the light to the origin, so that lit faces give the negative dot product
			// the shader's min keeps.
			CVector toLight{-P.x, -P.y, -P.z};
			toLight.Normalise();
			effect->setVector("VECLIGHT", toLight);
			Render.SetEffect(effect);
			Render.SetVertexBuffer(geometry);

			// Rises from 0 to 1 and back within each key step: p = 0.5 and p = 1.5 both give 1.
			// All copies bob together.
			const float bob = sinf((p - (float)(int)p) * 3.1415927f);
			// Slides the whole group along z from L / 2 to -L / 2, one unit per unit of t; a
			// length of 300 goes from 150 to -150 and has its places unshifted at half time.
			const float shift = L / 2.0f - t;
			for (int j = 0; j < 32; j++) {
				MonarchBlend(obj, j, p, positions.data(), normals.data());
				geometry->LockVertices();
				for (int i = 0; i < geometry->nVertices; i++) {
					const int src = origin ? origin[i] : i;
					// An index outside the object would read past the scratch arrays; such a
					// vertex keeps what the buffer held.
					if (src < 0 || src >= obj->nVertices) continue;
					geometry->SetVertex(i, positions[(size_t)src]);
					geometry->SetNormal(i, normals[(size_t)src]);
				}
				geometry->UnlockVertices();
				CMatrix world;
				world.Id();
				world.Translation(grid[j].x, grid[j].y + bob, grid[j].z + shift);
				effect->setMatrix("WORLD", world);
				Render.DrawVertexBuffer();
			}
			Render.SetEffect(nullptr);
			GlowMonarch();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			const float dt = TimeGet();
			// One key step takes 10 units of dt, the full cycle there and back 20.
			p += dt * 0.1f;
			while (p > 2.0f) p -= 2.0f;
			EffectFade(dt, 8.0f);
			Render.END();
			Render.FlipDoubleBuffer();
			t += dt;
		}
	}
	EffectEnd();
	Render.FreeTexture(ENV_TEXTURE);
	Render.FreeTexture(BACKGROUND_TEXTURE);
	EffectFreeBuffer(geometry);
	EffectFreeBuffer(effect);
	// A debut leaves the scene loaded, as the next debut in the chain uses it again.
	if (!debut) Scene.Clean();
	return result;
}

} // namespace

// Needs at least two keys, p not negative and room for nVertices entries in both arrays. Odd
// copies run one key ahead: at p = 0.25 copy 0 is a quarter of the way from key 0 to key 1, copy 1
// a quarter of the way from key 1 to key 0. p = 2 gives the same shape as p = 0, so the cycle
// closes without a jump.
void MonarchBlend(const CObject3D* obj, int copy, float p, CVector* positions, CVector* normals) {
	const int q = (int)p;
	const float f = p - (float)q;
	const int ka = (q + copy) % 2, kb = (ka + 1) % 2;
	const CShortVertex* A = obj->Keys[ka];
	const CShortVertex* B = obj->Keys[kb];
	for (int v = 0; v < obj->nVertices; v++) {
		positions[v].Init(A[v].Stok.x + (B[v].Stok.x - A[v].Stok.x) * f, A[v].Stok.y + (B[v].Stok.y - A[v].Stok.y) * f,
		                  A[v].Stok.z + (B[v].Stok.z - A[v].Stok.z) * f);
		CVector n{A[v].Norm.x + (B[v].Norm.x - A[v].Norm.x) * f, A[v].Norm.y + (B[v].Norm.y - A[v].Norm.y) * f,
		          A[v].Norm.z + (B[v].Norm.z - A[v].Norm.z) * f};
		const float q2 = n.x * n.x + n.y * n.y + n.z * n.z;
		// Blending shortens normals, so they are brought back to unit length; one that cancels out
		// to zero stays zero instead of dividing by it.
		if (q2 > 0.0f) {
			const float k = _M_invsqrtf(q2);
			n.Init(n.x * k, n.y * k, n.z * k);
		}
		normals[v] = n;
	}
}

CVector MonarchEye(int view, float e, float r) {
	const float a = (float)view * 1.5707964f + 1.0471976f;
	return CVector{r * sinf(a) * cosf(e), r * sinf(e), r * cosf(a) * cosf(e)};
}

// Places lie 4 apart from -16 to 12 on each axis: n = 75 starts as (-4, -12, -12). The swaps only
// reorder them, so no two copies share a place, and the 32 that Flight reads are scattered over
// the whole block. The order depends on the state of rand.
void MonarchPlaces(CVector grid[512]) {
	for (int n = 0; n < 512; n++)
		grid[n].Init((float)(4 * (n & 7) - 16), (float)(4 * ((n >> 3) & 7) - 16), (float)(4 * (n >> 6) - 16));
	for (int n = 0; n < 512; n++)
		for (int m = 0; m < 512; m++)
			if (rand() % 100 > 50) std::swap(grid[n], grid[m]);
}

// Has to run before the first MonarchDebut, which does no loading of its own and would otherwise
// find no object.
unsigned InitMonarchDebut() {
	Scene.lightingMode = 0;
	return Scene.Load(MONARCH_SCENE, 4);
}

bool MonarchDebut(int length, int view, char* picture) {
	return Flight(true, length, view, picture);
}

bool Monarch(int length, int view, char* picture) {
	return Flight(false, length, view, picture);
}
