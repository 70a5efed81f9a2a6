// The star lattice: one morphing buffer drawn 1,331 times with its own world matrix, blended in the vertex program.
#include "demo/Cards.h"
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

// Draws a field of textured, morphing objects that turn and swing around a camera orbiting the
// origin. Loading comes first, so that EffectCompensate can take its time off the delay before
// DrawImageFadeOut runs. Each frame then goes through the pace, the poll, the camera, the lattice,
// the sky, the glow and the fade, and the drift added at its end shapes the next frame through
// StarsWorld. Every path ends in the same clean-up, which also deletes the shared OBJECT_STARS, so
// that object must be made again before another run can show anything.
extern ZEB Scene;

// WORLD, VIEWPROJ, Interpolant and Env are looked up by these names from the frame loop, so both
// sides must change together. The normal, turned by the view, picks the texel: N.x from -1 to 1
// maps to a coordinate from 1 to 0, so the picture slides over a surface as it turns.
const char* const STARS_SHADER = R"([VERTEXFORMAT]
MORPH
[DEFINES]
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR Interpolant;
CONST zero;
CONST one=1.0,1.0,1.0,1.0;
CONST med=0.5,0.3;
TEXTURE Env;
[TECHNIQUE]	Model3
[PASS0]
[POSITION]
tPos=interpolate(iPos,iPos2,Interpolant,WORLD);
tNorm=normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
tNorm = normalise(tNorm);
oPos=tPos*4VIEWPROJ;
N=tNorm*3VIEWPROJ;
[DIFFUSE]
oDiffuse=one;
[MAPPING0]
oTexture0.x=med.x-med.x*N.x;
oTexture0.y=med.x+med.x*N.y;
[SHADER]
Out = sample(0,Tex0);
[RENDER_STATE]
ShadeMode	Smooth
Texture[0]	Env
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

constexpr int STAR_TEXTURE = 2002;
const char* const STAR_PICTURE = "data/stars.png";

void GlowStars() {
	GlowRender(9, 0.5f, 1.0f);
}

// Nulling the pointer makes a second call do nothing, and makes a later Stars take its
// missing-data path instead of using a deleted object.
void FreeStars() {
	if (!OBJECT_STARS) return;
	OBJECT_STARS->Free();
	OBJECT_STARS->Physic.ReleaseShapes();
	delete OBJECT_STARS;
	OBJECT_STARS = nullptr;
}

} // namespace

CMatrix StarsWorld(int i, int j, int k, float u, float w, float b) {
	const float s = (float)(i + j);
	CMatrix world;
	world.Id();
	// The centre cell only turns. With the general formula it would swing by up to 6 on each axis,
	// away from the origin the camera looks at.
	if (i == 0 && j == 0 && k == 0) {
		world.Rotation(u, u, w);
		return world;
	}
	world.Rotation(s + u + (float)k, s + u + (float)k, s + w + (float)k);
	// Cells stand 12 apart and swing up to 6 each way. With i = 1, j = k = 0 and all three angles
	// 0, s is 1 and the cell lies near (17.05, 5.05, 5.05).
	world.Translation(12.0f * (float)i + 6.0f * sinf(s + b + (float)k),
	                  12.0f * (float)j + 6.0f * sinf(s + u + (float)k),
	                  12.0f * (float)k + 6.0f * sinf(s + w + (float)k));
	return world;
}

bool Stars(int length) {
	TimeInit();
	if (!EffectTexture(STAR_TEXTURE, STAR_PICTURE))
		EffectMissing("Stars", STAR_PICTURE, "picture not read", "the stars show black");
	Init_WorldUp(0, -1, 0);
	const char* missing = nullptr;
	// The frame loop uses morph keys 0, 1 and 2, so fewer than three cannot be drawn.
	if (!OBJECT_STARS)
		missing = "no copy of world object 0 (OBJECT_STARS)";
	else if (OBJECT_STARS->nKeys < 3)
		missing = "OBJECT_STARS has fewer than 3 morph keys";

	CVertexBuffer* lattice = nullptr;
	CVertexBuffer* effect = nullptr;
	CObject3D sphere;
	CVertexBuffer sky;
	if (!missing) {
		for (int i = 0; i < OBJECT_STARS->nFaces; i++) {
			OBJECT_STARS->Faces[i].nT = 0;
			OBJECT_STARS->Faces[i].nT2 = EFFECT_BUMP_OFFSET;
		}
		lattice = Render.CreateMultiGroupFrom(OBJECT_STARS, 0x129008D);
		sphere.OpenSphere2(500.0f, 32, 0);
		sky.CreateFrom2(&sphere, 135);
		effect = EffectProgram(STARS_SHADER, "Stars");
	} else {
		EffectMissing("Stars", "data/stars.zeb", missing, "the stars show black");
	}

	const float L = (float)length;
	// Milliseconds become ticks of 20 ms: a start 400 ms late begins at t = 20.
	float t = (float)EffectCompensate(3000) * TICKS_PER_MS;
	bool result = DrawImageFadeOut();
	if (!result) {
	} else if (missing) {
		result = t < L ? EffectBlackRun(t, L, 32.0f, 4.0f, GlowStars) : true;
	} else {
		EffectFadeSetup();
		float e = -0.3926991f, a = -1.0471976f, r = 5.0f, b = 1.5f, u = 0.0f, w = 0.0f, p = 0.0f;
		// The clock starts again here so that the first frame's dt leaves out the loading and the
		// card.
		TimeInit();
		EffectPace pace;
		while (t < L && pace.Next(t, L, 1.0f)) {
			// Tested after Next, which may have moved t on into the last 32 ticks.
			if (t > L - 32.0f) INCREMENT_FADE = -1.0f;
			const EffectPoll poll = EffectBeginFrame();
			if (poll != EffectPoll::Draw) {
				result = poll == EffectPoll::Space;
				break;
			}
			if (TabKeys[256]) e += 0.05f;
			if (TabKeys[257]) e -= 0.05f;
			if (TabKeys[259]) a += 0.05f;
			if (TabKeys[258]) a -= 0.05f;
			if (TabKeys[65]) b += 0.15f;
			if (TabKeys[90]) b -= 0.15f;
			if (TabKeys[81]) u += 1.5f;
			if (TabKeys[83]) u -= 1.5f;
			if (TabKeys[87]) w += 1.5f;
			if (TabKeys[88]) w -= 1.5f;
			if (TabKeys[300]) r -= 0.1f;
			if (TabKeys[301]) r += 0.1f;
			Render.SetLightPoint(0, CVector{25.0f * sinf(b), -15.0f, 25.0f * cosf(b)}, 1, 1, 1, 0.01f, 50.0f);
			const CVector eye{r * sinf(a) * cosf(e), r * sinf(e), r * cosf(a) * cosf(e)};
			CMatrix view;
			view.Id();
			view.View(eye, CVector{-eye.x, -eye.y, -eye.z}, 0.0f);
			// p stays in [0, 3). At p = 2.4 the blend runs from key 2 back to key 0 with a weight
			// of 0.4.
			const int key = (int)p;
			lattice->MorphKeyA = key;
			lattice->MorphKeyB = (key + 1) % 3;

			Render.SetParams(1, 1);
			// The factor is 1/1920, so the field of view holds at any width: 1920 gives a focal
			// length of 768, 1280 gives 512.
			Render.Focal = (float)Render.ScreenWidth * 768.0f * 0.00052083336f;
			Render.SetParams(9, 13);
			Render.SetParams(11, 0);
			Render.ClearStencilBuffer();
			Render.ClearVideoAndZBuffer();
			Render.SetProjection();
			Render.LoadViewMatrix(view);
			EffectScenePass(view);
			Render.SetParams(1, 1);
			Render.SetParams(4, 1);
			Render.SetParams(4, 5);

			Render.SetTexture(STAR_TEXTURE);
			effect->resetAssignation();
			effect->setTextureAssociation("Env", 6);
			effect->setMatrixViewProj("VIEWPROJ");
			effect->setFloat("Interpolant", p - (float)key);
			for (int i = -5; i <= 5; i++)
				for (int j = -5; j <= 5; j++)
					for (int k = -5; k <= 5; k++) {
						const CMatrix world = StarsWorld(i, j, k, u, w, b);
						effect->setMatrix("WORLD", world);
						Render.SetEffect(effect);
						Render.SetVertexBuffer(lattice);
						Render.DrawVertexBuffer();
					}
			Render.SetEffect(nullptr);
			CMatrix id;
			id.Id();
			Render.LoadWorldMatrix(id);
			Render.SetTexture(STAR_TEXTURE);
			Render.SetVertexBuffer(&sky);
			Render.DrawVertexBuffer();
			GlowStars();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			const float dt = TimeGet();
			// The loop, rather than a single subtraction, brings p back into range even after a
			// very long frame; a whole morph cycle takes 150 ticks.
			p += dt * 0.02f;
			while (p >= 3.0f) p -= 3.0f;
			EffectFade(dt, 4.0f);
			Render.END();
			Render.FlipDoubleBuffer();
			a += dt * 0.01f;
			b += dt * 0.025f;
			u += dt * 0.015f;
			w += dt * 0.01f;
			t += dt;
		}
	}
	// This may still present one covered frame, so it comes before anything is released.
	EffectEnd();
	Render.FreeTexture(STAR_TEXTURE);
	EffectFreeBuffer(lattice);
	sphere.Free();
	sky.Release();
	EffectFreeBuffer(effect);
	Scene.Clean();
	FreeStars();
	return result;
}
