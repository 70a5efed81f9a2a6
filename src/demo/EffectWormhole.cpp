// Wormhole: the camera flies the tunnel along the scene's camera path, a companion spinning ahead of it.
#include "demo/Cards.h"
#include "demo/EffectSkeleton.h"
#include "demo/Effects.h"
#include "demo/Fades.h"
#include "demo/Glow.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/Animation.h"
#include "scene/ZEB.h"

#include <cmath>

// Moves a camera through a tunnel model by interpolating eye and target keys, with the light
// carried at the eye. Wormhole loads the scene, asks WormholePathSource for the keys, and then has
// WormholeAt turn the counter t into a pose for each frame. That counter is measured in path keys,
// not ticks, so the path's key count sets how long the effect lasts. The path borrows arrays owned
// by the global Scene, which is therefore cleaned only after the loop. Without a path nothing is
// flown, and with a path but no tunnel the same time passes in black.
extern ZEB Scene;

// The bump sample, scaled by 0.1 in red and green, shifts the lookup into Env, whose colour is
// added to Tex before lighting. Diffuse is AMBIENT.x minus the negative part of normal times
// VECLIGHT: a product of -1 with an ambient of 0.1 gives 1.1, while any positive product leaves
// 0.1. Surfaces facing against VECLIGHT are thus the bright ones.
const char* const WORMHOLE_SHADER = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR VECLIGHT;
VECTOR LIGHTPOS;
VECTOR CAMERA;
VECTOR AMBIENT;
CONST zero;
CONST one=1.0,1.0,1.0,1.0;
CONST four=4.0,4.0,4.0,1.0;
CONST med=0.5,0.3;
TEXTURE Tex;
TEXTURE Bump;
TEXTURE Env;
PSCONST psone=0.1,0.1,0.8,1.0;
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
ripoux.x=(tNorm|VECLIGHT);
oPos=tPos*4VIEWPROJ;
[DIFFUSE]
oDiffuse.x=AMBIENT.x - min(ripoux.x,zero.x);
oDiffuse.y=AMBIENT.x - min(ripoux.x,zero.x);
oDiffuse.z=AMBIENT.x - min(ripoux.x,zero.x);
oDiffuse.w=one.x;
[MAPPING0]
oTexture0.x=iTexture0.x;
oTexture0.y=iTexture0.y;
[MAPPING1]
oTexture1.x=med.x-med.x*N.x;
oTexture1.y=med.x+med.x*N.y;
[SHADER]
val1 = coord(Tex1);
val2 = sample(2,Tex0);
val1.ba = psone.aa;
val2 = psone * val2;
val2 = val1 + val2;
Out = sample(0,Tex0);
val1 = sample(1,val2);
val4 = Diffuse;
Out = Out + val1;
Out = Out * val4;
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

// The result is reset first, so a refusal leaves an empty path. On success the pointers still
// belong to the scene's animation and must not be used after the scene is cleaned.
bool WormholeScenePath(WormholePath* out) {
	*out = WormholePath{};
	// A file without an animation section leaves the container of an earlier scene in place: only a path the
	// loaded file itself carried is flown.
	const int form = Scene.Header.animationForm;
	if (form < 1 || form > 8 || !Scene.Anim) return false;
	const anim_class& a = *Scene.Anim;
	if (a.keyCount <= 0 || !a.keyEye || !a.keyTarget) return false;
	out->n = a.keyCount;
	out->eye = a.keyEye;
	out->target = a.keyTarget;
	return true;
}

// Wormhole calls through this pointer, so another source can supply the path; it checks the arrays
// and the count again itself.
bool (*WormholePathSource)(WormholePath* out) = WormholeScenePath;

// Needs path.n above 0 and t from 0 to below path.n, since key k is read without a check. At t =
// 10.25 the pose lies a quarter of the way from key 10 to key 11. The last key blends into key 0,
// though Wormhole stops before reaching it.
WormholePose WormholeAt(const WormholePath& path, float t) {
	WormholePose pose;
	const int k = (int)t;
	const float f = t - (float)k;
	const int k1 = (k + 1) % path.n;
	const CVector& e0 = path.eye[k];
	const CVector& e1 = path.eye[k1];
	const CVector& g0 = path.target[k];
	const CVector& g1 = path.target[k1];
	pose.eye.Init(e0.x + (e1.x - e0.x) * f, e0.y + (e1.y - e0.y) * f, e0.z + (e1.z - e0.z) * f);
	const CVector target{g0.x + (g1.x - g0.x) * f, g0.y + (g1.y - g0.y) * f, g0.z + (g1.z - g0.z) * f};
	pose.direction.Init(target.x - pose.eye.x, target.y - pose.eye.y, target.z - pose.eye.z);
	// Unit length is what makes the offsets below true distances: the companion stays 4 units
	// ahead of the eye, 1 for ahead and 3 more.
	pose.direction.Normalise();
	const CVector ahead{pose.eye.x + pose.direction.x, pose.eye.y + pose.direction.y, pose.eye.z + pose.direction.z};
	pose.companion.Init(ahead.x + 3.0f * pose.direction.x, ahead.y + 3.0f * pose.direction.y,
	                    ahead.z + 3.0f * pose.direction.z);
	// Roll comes straight from t rather than adding up per frame, so skipped frames do not change
	// it.
	pose.roll = 14.0f * t;
	return pose;
}

namespace {
// The same slot number as the star effect's picture; each effect frees it at its end.
constexpr int ENV_TEXTURE = 2002;
void GlowWormhole() {
	GlowRenderaa(7, 0.01f, 1.0f);
}
} // namespace

bool Wormhole(int) {
	const char* file = "data/wormhole.zeb";
	Render.Lights[0].position.Init(0, 0, 0);
	Render.Focal = 512.0f;
	// Started before the first load, so that EffectCompensate measures the picture, the scene and
	// the buffers together.
	TimeInit();
	if (!EffectTexture(ENV_TEXTURE, "data/wormhole.png"))
		EffectMissing("Wormhole", "data/wormhole.png", "picture not read",
		              "the wormhole shows without its reflections");
	Init_WorldUp(0, -1, 0);
	Scene.lightingMode = 0;
	Scene.Load(file, 4);
	CObject3D* tunnel = Scene.nWorldObjects > 0 ? Scene.WorldObjects[0] : nullptr;
	CObject3D* companion = Scene.nWorldObjects > 1 ? Scene.WorldObjects[1] : nullptr;
	CVertexBuffer* T0 = nullptr;
	CVertexBuffer* T1 = nullptr;
	CVertexBuffer* effect = nullptr;
	if (tunnel) {
		// The second textures are set before the buffer is built from the faces.
		EffectBumpFaces(tunnel);
		T0 = Render.CreateMultiGroupFrom(tunnel, 0x1008D);
		if (companion) {
			EffectBumpFaces(companion);
			T1 = Render.CreateMultiGroupFrom(companion, 0x1008D);
		} else {
			EffectMissing("Wormhole", file, "no world object 1 (the companion)", "the tunnel flies alone");
		}
		effect = EffectProgram(WORMHOLE_SHADER, "Wormhole");
	} else {
		EffectMissing("Wormhole", file, "no world object 0 (scene not loaded)", "the wormhole shows black");
	}
	WormholePath path;
	const bool hasPath = WormholePathSource(&path) && path.eye && path.target && path.n > 0;
	// A scene that is not there has no path either: it is told once, as missing.
	if (!hasPath && tunnel) EffectMissing("Wormhole", file, "no camera path", "the wormhole shows black");
	// A late start counts at 0.005 keys a millisecond, its own rate: 400 ms late begins at t = 2,
	// where the loop would cover about 1.33 in that time.
	float t = (float)EffectCompensate(3000) * 0.005f;
	fade_start = fade_end = 0;
	bool result = DrawImageFadeOut();
	EffectFadeSetup(false);
	// Must follow EffectFadeSetup, which sets both fade colours to 0.
	fade_end = 1;
	TimeInit();
	// The flight stops 8 keys before the end: 100 keys give a length of 92, about 1,380 ticks. A
	// path of 8 keys or fewer gives no frames at all.
	const float length = hasPath ? (float)(path.n - 8) : 0.0f;
	// Nothing is drawn here, and result keeps what DrawImageFadeOut returned.
	if (!result || !hasPath || t >= length) {
	} else if (!tunnel) {
		result = EffectBlackRunScaled(t, length, 8.0f, 4.0f, 0.06666667f, GlowWormhole);
	} else {
		float ra = 1.0f, rb = 0.0f, rc = 0.0f;
		CMatrix id;
		id.Id();
		EffectPace pace;
		while (t < length && pace.Next(t, length, 0.06666667f)) {
			if (t < 0.5f) INCREMENT_FADE = 1.0f;
			// The fade out covers the last 8 keys of the flight, about 120 ticks: with 100 keys it
			// runs from 84 to 92.
			if (t > (float)path.n - 16.0f) INCREMENT_FADE = -1.0f;
			const EffectPoll poll = EffectBeginFrame();
			if (poll != EffectPoll::Draw) {
				result = poll == EffectPoll::Space;
				break;
			}
			if (TabKeys[65]) ra += 0.15f;
			if (TabKeys[90]) ra -= 0.15f;
			if (TabKeys[81]) rb += 1.5f;
			if (TabKeys[83]) rb -= 1.5f;
			if (TabKeys[87]) rc += 1.5f;
			if (TabKeys[88]) rc -= 1.5f;
			const WormholePose pose = WormholeAt(path, t);
			Render.SetLightPoint(0, pose.eye, 1, 1, 1, 0.01f, 50.0f);
			CMatrix view;
			view.Id();
			view.View(pose.eye, pose.direction, pose.roll);
			Render.Focal = (float)Render.ScreenWidth * 1024.0f * 0.00052083336f;
			Render.SetParams(9, 13);
			Render.SetParams(11, 0);
			Render.ClearVideoAndZBuffer();
			Render.SetProjection();
			Render.LoadViewMatrix(view);
			Render.SetParams(4, 1);
			Render.SetParams(4, 5);
			EffectScenePass(view);
			Render.SetParams(1, 0);
			Render.SetParams(4, 1);
			Render.SetParams(4, 5);
			Render.SetParams(1, 1);

			CMatrix W;
			W.Id();
			W.Translation(tunnel->Coo.x, tunnel->Coo.y, tunnel->Coo.z);
			Render.SetTexture(ENV_TEXTURE);
			effect->resetAssignation();
			effect->setTextureAssociation("Tex", 1);
			effect->setTextureAssociation("Bump", 2);
			effect->setTextureAssociation("Env", 6);
			effect->setMatrixViewProj("VIEWPROJ");
			effect->setMatrix("WORLD", W);
			effect->setFloat("AMBIENT", 0.1f);
			effect->setVector("LIGHTPOS", pose.eye);
			// The light direction is the viewing direction, so walls facing the camera are lit
			// wherever the path turns.
			effect->setVector("VECLIGHT", pose.direction);
			effect->setVector("CAMERA", pose.eye);
			Render.SetEffect(effect);
			Render.SetVertexBuffer(T0);
			Render.DrawVertexBuffer();
			// Only WORLD changes for the companion; it keeps the light, camera and textures set
			// for the tunnel. T1 is null when the scene holds no second object.
			if (T1) {
				CMatrix C;
				C.Id();
				C.RotationDegre(ra, rb, rc);
				C.Translation(pose.companion.x, pose.companion.y, pose.companion.z);
				effect->setMatrix("WORLD", C);
				Render.SetVertexBuffer(T1);
				Render.DrawVertexBuffer();
			}
			Render.SetEffect(nullptr);
			GlowWormhole();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			Render.SetParams(9, 20);
			const float dt = TimeGet();
			EffectFade(dt, 4.0f);
			Render.END();
			Render.FlipDoubleBuffer();
			// One path key lasts 15 ticks. The pace and the black run are given this same rate,
			// and all three must agree for the step to end on time.
			t += dt * 0.06666667f;
			ra += dt * 0.5f;
			rc += dt * 1.5f;
			rb += dt;
		}
	}
	// Reached on every path, including those that drew nothing; the buffers may be null here,
	// which EffectFreeBuffer accepts.
	EffectEnd();
	Render.FreeTexture(ENV_TEXTURE);
	EffectFreeBuffer(T0);
	EffectFreeBuffer(T1);
	EffectFreeBuffer(effect);
	Scene.Clean();
	return result;
}
