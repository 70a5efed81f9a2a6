// Meuf and FoetusCaustic: a depth pass from the light into surface 2, then the shadowed pass of the figure.
#include "demo/EffectShadows.h"

#include "demo/Cards.h"
#include "demo/EffectSkeleton.h"
#include "demo/Fades.h"
#include "demo/Glow.h"
#include "demo/SequenceClock.h"
#include "mesh/Object3D.h"
#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Holds the text of four shader programs, assembled from shared string pieces, and runs two timed
// shows with them. A frame first draws the figure from the light, storing distance as red, then
// draws it from the camera with a program that compares its own distance with the stored one. The
// light's matrices must reach the shadow program during the first pass, before the camera's view
// is loaded. MeufShot and CausticShot pick the camera from the whole part of a counter, and some
// shots build on the angle left by the previous call. The caustic counter changes speed from shot
// to shot, so helpers convert between it and ticks.
extern ZEB Scene;

// Here VECLIGHT is the light's position. The red output is the distance to it times MULTI.x: at
// MULTI 0.01 a vertex 30 away stores 0.3, and 100 away matches the full red background. The shadow
// text must use the same MULTI for its comparison to hold.
#define DEPTH_TEXT                                                                                                     \
	"[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nVECTOR VECLIGHT;\nVECTOR CAMERA;\n"  \
	"VECTOR AMBIENT;\nVECTOR MULTI;\nCONST zero;\nCONST one=1.0,1.0,1.0,1.0;\nCONST color=1.0,0.0,1.0,1.0;\n"          \
	"[TECHNIQUE]\tModel3\n[PASS0]\n[POSITION]\ntPos=iPos*4WORLD;\nldir=tPos - VECLIGHT;\ndist.x=norme(ldir);\n"        \
	"oPos=tPos*4VIEWPROJ;\n[DIFFUSE]\noDiffuse.x=dist.x*MULTI.x;\noDiffuse.y=zero.y;\noDiffuse.z=zero.z;\n"            \
	"oDiffuse.w=one.w;\n[SHADER]\nOut = Diffuse;\n[RENDER_STATE]\nShadeMode\tSmooth\nZBuffer\tTrue\n"                  \
	"TextureCoordinate[0]\tTexCoo0\n[END]\n"

// Shared opening of the three shadow texts. The constants matter further on: pdd holds the sample
// steps and the final weight, psamb is the colour of a shadowed sample, and cst.x is the depth
// bias.
#define SHADOW_HEAD                                                                                                    \
	"[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nMATRIX VIEWPROJLIGHT;\n"             \
	"MATRIX VIEWPORTLIGHT;\nVECTOR VECLIGHT;\nVECTOR LIGHTPOS;\nVECTOR CAMERA;\nVECTOR AMBIENT;\nVECTOR MULTI;\n"      \
	"CONST zero;\nCONST one=1.0,1.0,1.0,1.0;\nCONST med=0.5,0.3;\nTEXTURE Tex;\nTEXTURE Shd;\nTEXTURE Env;\n"          \
	"TEXTURE Bump;\nPSCONST psone=0.2,0.2,0.8,1.0;\nPSCONST pdd=0.0025,0.005,0.125,0.0025;\n"                          \
	"PSCONST psamb=0.15,0.15,0.15,1.0;\nCONST scale=0.0009765625,0.5;\nCONST cst=0.01,0.1,0.1;\n[TECHNIQUE]\tModel3\n"

// N, used to look up reflections, is twice the normal plus the unit direction from CAMERA to the
// vertex, normalised again. ripoux.x is negative where the surface faces the light, because
// VECLIGHT points away from the light. posi is the vertex as the light sees it, and div.w prepares
// its perspective divide.
#define SHADOW_POSITION                                                                                                \
	"[POSITION]\ntPos=iPos*4WORLD;\ntNorm=iNorm*3WORLD;\nldir=tPos - CAMERA;\nldir=normalise(ldir);\n"                 \
	"N=tNorm + tNorm + ldir;\nN=normalise(N);\nripoux.x=(tNorm|VECLIGHT);\nldir=tPos - LIGHTPOS;\n"                    \
	"dist.x=norme(ldir);\noPos=tPos*4VIEWPROJ;\nposi=tPos*4VIEWPROJLIGHT;\ndiv.w = reciprocal( posi.w );\n"

// Only x and y are needed to look up the map, so this variant leaves z and w undivided; the other
// divides the whole vector.
#define SHADOW_DIVIDE_XY "posi.x=posi.x*div.w;\nposi.y=posi.y*div.w;\n"
#define SHADOW_DIVIDE_WHOLE "posi=posi*div.w;\n"

// Subtracting the negative part of ripoux.x adds light only to facing surfaces: -0.6 gives 0.1 +
// 0.6 = 0.7, while a surface turned away keeps the ambient 0.1. Alpha carries the scaled distance
// to the light less 0.01, a bias that stops a surface from shadowing itself. At MULTI 0.01 that
// bias is worth 1 unit of distance, at 0.02 half a unit.
#define SHADOW_DIFFUSE                                                                                                 \
	"[DIFFUSE]\noDiffuse.x=AMBIENT.x - min(ripoux.x,zero.x);\noDiffuse.y=AMBIENT.x - min(ripoux.x,zero.x);\n"          \
	"oDiffuse.z=AMBIENT.x - min(ripoux.x,zero.x);\noDiffuse.w=MULTI.x*dist.x - cst.x;\n"                               \
	"[MAPPING0]\noTexture0.x=iTexture0.x;\noTexture0.y=iTexture0.y;\n"

// Turns N from the range -1 to 1 into texture coordinates 0 to 1, with x mirrored: N.x = 1 gives 0
// and N.x = -1 gives 1.
#define SHADOW_MAPPING1_ENV "[MAPPING1]\noTexture1.x=med.x-med.x*N.x;\noTexture1.y=med.x+med.x*N.y;\n"
// Projects the picture straight down through world x and z instead of using the normal. At 0.3 per
// unit it spans about 3.33 units, so x = 1 lands on 0.2.
#define SHADOW_MAPPING1_CAUSTIC "[MAPPING1]\noTexture1.x=med.x-med.y*tPos.x;\noTexture1.y=med.x+med.y*tPos.z;\n"

// Takes the light's clip range to map coordinates: posi.x = -1 gives 0, 0 gives 0.5 and 1 gives 1.
#define SHADOW_MAPPING2 "[MAPPING2]\noTexture2.x=med.x+med.x*posi.x;\noTexture2.y=med.x+med.x*posi.y;\n"

// One sample of the map at val4: psamb where the pixel is not nearer the light than the stored surface, else the
// diffuse colour, added to the sum.
#define SHADOW_SAMPLE "val=sample(3,val4.xy);\nval3.r=Diffuse.a - val.r;\nsum=sum + cmp(val3.r,psamb,Diffuse);\n"

// The nine samples walk from m; the second step is the one line the ripple text changes.
#define SHADOW_STEP_X "val4.x = val4.x - pdd.w;\n"
// With this step the second sample sits at (-1, -1) instead of (-2, 0), counted in steps of
// 0.0025, and the seven that follow move with it, since the walk is relative.
#define SHADOW_STEP_Y "val4.y = val4.y - pdd.w;\n"
// In steps of 0.0025, the SHADOW_STEP_X walk visits (0,0), (-2,0), (0,0), (0,2), (-2,2), (0,2),
// (1,2), (1,3), (0,3), so two places count twice. Nine samples are weighted by 0.125: fully lit
// gives 1.125 times the diffuse colour, fully shadowed 0.15 * 1.125 = 0.169. The bump sample,
// scaled by 0.2, shifts the Env lookup, and the sum multiplies texture and Env together, so
// reflections darken in shadow too.
#define SHADOW_SHADER_TEXT(secondStep)                                                                                 \
	"[SHADER]\nm=Tex2;\nm.z=psone.w;\nm.w=psone.w;\nval4=m;\nval=sample(3,val4.xy);\nval3.r=Diffuse.a - val.r;\n"      \
	"sum=cmp(val3.r,psamb,Diffuse);\nval4.x = val4.x - pdd.w;\n" secondStep SHADOW_SAMPLE                              \
	"val4.x = val4.x + pdd.y;\n" SHADOW_SAMPLE "val4.y = val4.y + pdd.y;\n" SHADOW_SAMPLE                              \
	"val4.x = val4.x - pdd.y;\n" SHADOW_SAMPLE "val4.x = val4.x + pdd.y;\n" SHADOW_SAMPLE                              \
	"val4.x = val4.x + pdd.x;\n" SHADOW_SAMPLE "val4.y = val4.y + pdd.x;\n" SHADOW_SAMPLE                              \
	"val4.x = val4.x - pdd.x;\n" SHADOW_SAMPLE "sum=sum*pdd.z;\n"                                                      \
	"val1=Tex1;\nval2=sample(2,Tex0);\nval2=psone*val2;\nval2=val1 + val2;\nOut=sample(0,Tex0);\n"                     \
	"val5=sample(1,val2.xy);\nOut=Out + val5;\nOut=Out*sum;\n"

// These slot numbers must agree with the sample(n, ...) calls in the shader text: 0 Tex, 1 Env, 2
// Bump, 3 Shd.
#define SHADOW_STATES                                                                                                  \
	"[RENDER_STATE]\nShadeMode\tSmooth\nTexture[0]\tTex\nTexture[1]\tEnv\nTexture[2]\tBump\nTexture[3]\tShd\n"         \
	"ZBuffer\tTrue\nTextureCoordinate[0]\tTexCoo0\nMip[0]\tLinear\nMip[1]\tLinear\nMip[2]\tLinear\n"                   \
	"Mag[0]\tLinear\nMag[1]\tLinear\nMag[2]\tLinear\nMin[0]\tLinear\nMin[1]\tLinear\nMin[2]\tLinear\n[END]\n"

const char* const DEPTH_SHADER = DEPTH_TEXT;
const char* const SHADOW_SHADER = SHADOW_HEAD
    "[PASS0]\n" SHADOW_POSITION SHADOW_DIVIDE_XY SHADOW_DIFFUSE SHADOW_MAPPING1_ENV SHADOW_MAPPING2 SHADOW_SHADER_TEXT(
        SHADOW_STEP_X) SHADOW_STATES;
// Differs from SHADOW_SHADER only in the second step of the sample walk.
const char* const RIPPLE_SHADOW_SHADER = SHADOW_HEAD
    "[PASS0]\n" SHADOW_POSITION SHADOW_DIVIDE_XY SHADOW_DIFFUSE SHADOW_MAPPING1_ENV SHADOW_MAPPING2 SHADOW_SHADER_TEXT(
        SHADOW_STEP_Y) SHADOW_STATES;
// Takes the whole-vector divide and the projected Env mapping; lighting and sample walk are those
// of SHADOW_SHADER.
const char* const CAUSTIC_SHADOW_SHADER = SHADOW_HEAD "[PASS0]\n[PASS0]\n" SHADOW_POSITION SHADOW_DIVIDE_WHOLE
    SHADOW_DIFFUSE SHADOW_MAPPING1_CAUSTIC SHADOW_MAPPING2 SHADOW_SHADER_TEXT(SHADOW_STEP_X) SHADOW_STATES;

// Numbers below 10 get a leading zero: 7 gives caust07.png, 12 gives caust12.png. The name is cut
// to fit size.
void CausticName(int k, char* out, int size) {
	if (k < 10)
		std::snprintf(out, (size_t)size, "data/caustic/caust0%d.png", k);
	else
		std::snprintf(out, (size_t)size, "data/caustic/caust%d.png", k);
}

// Picks one camera shot per whole number of s. e, a and r go in and out: shots that add to *a
// carry on from the value the last call left, so the caller must keep the variables between
// frames. q is the length of the previous frame, which makes the turn 0.02 radians per tick
// whatever the frame rate. From s = 6 on, nothing is changed.
void MeufShot(float s, float q, float* e, float* a, float* r) {
	switch ((int)s) {
		case 0:
			*e = 0.457f, *a = -9.757f, *r = 8.8f;
			break;
		case 1:
			*e = -0.043f, *a += 0.02f * q, *r = 8.8f;
			break;
		case 2:
			*e = -0.043f, *a = -7.997f, *r = 2.0f;
			break;
		case 3:
			*e = -0.543f, *a += 0.02f * q, *r = 2.0f;
			break;
		case 4:
			*e = -0.543f, *a += 0.02f * q, *r = 9.7f;
			break;
		case 5:
			*e = 0.507f, *a += 0.02f * q, *r = 7.1f;
			break;
		default:
			break;
	}
}

// Sets the camera like MeufShot and returns how fast s advances per tick in this shot. The rates
// are 1/380, 1/1025, 1/700 and 1/750, so the four shots last 2855 ticks together. f, the part of
// the shot already run, drives e in shot 1 and pulls r from 7.8 to 10.8 in shot 2. Outside the
// four shots it returns 0, which callers must not divide by.
float CausticShot(float s, float q, float* e, float* a, float* r) {
	const int shot = (int)s;
	const float f = s - (float)shot;
	switch (shot) {
		case 0:
			*e = 0.457f, *a = -9.757f, *r = 8.8f;
			return 0.0026315790f;
		case 1:
			*e = -0.043f - f, *a = 1.5707964f, *r = 8.8f;
			return 0.00097560976f;
		case 2:
			*e = -0.043f, *a = -2.3f, *r = 7.8f + 3.0f * f;
			return 0.0014285714f;
		case 3:
			*e = 0.507f, *a += 0.02f * q, *r = 7.1f;
			return 0.0013333333f;
		default:
			return 0.0f;
	}
}

namespace {

// ENV_TEXTURE lies inside the 32 caustic slots, 2000 to 2031, so the two effects cannot hold their
// pictures at once; each frees its own before returning. SKY_TEXTURE is outside that range.
constexpr int ENV_TEXTURE = 2002, SKY_TEXTURE = 2047, CAUSTIC_FIRST = 2000;

void GlowMeuf() {
	GlowRender(10, 0.1f, 1.0f);
}
void GlowCaustic() {
	GlowRenderaa(8, 0.5f, 1.0f);
}

// The caustic's counter runs its four shots each at a rate of its own: the ticks it still has to run from s, and s
// moved on by a number of ticks, shot by shot.
float CausticRate(int shot) {
	// Throwaway camera values: only the returned rate is wanted, and the running camera must not
	// be moved by asking for it.
	float e = 0.0f, a = 0.0f, r = 0.0f;
	return CausticShot((float)shot, 0.0f, &e, &a, &r);
}

// The min counts just the rest of the current shot and a whole 1 for later ones. From s = 2.5 that
// is 0.5 * 700 + 750 = 1100 ticks; from 4 on it is 0. The loop bounds keep shot within 0 to 3, so
// the rate is never 0.
double CausticTicksLeft(float s) {
	double ticks = 0.0;
	for (int shot = std::max((int)s, 0); shot < 4; shot++)
		ticks += (std::min((float)(shot + 1) - s, 1.0f)) / CausticRate(shot);
	return ticks;
}

// Spends ticks in the current shot first, then carries the rest across the cut at the next shot's
// rate. From s = 0.5 with 200 ticks, 190 finish shot 0 and 10 remain: 1 + 10 / 1025 = 1.0098. The
// result stops at 4, and zero or negative ticks leave s alone.
float CausticMoveOn(float s, double ticks) {
	while (ticks > 0.0 && s < 4.0f) {
		const int shot = std::max((int)s, 0);
		const float rate = CausticRate(shot);
		const double room = ((float)(shot + 1) - s) / rate;
		if (ticks < room) return s + (float)(ticks * rate);
		// Sets the whole number directly instead of adding up to it, so rounding cannot leave s
		// just short of the cut.
		s = (float)(shot + 1);
		ticks -= room;
	}
	return s;
}

// Asks the pace in ticks rather than in units of s, because one unit lasts a different time in
// each shot. When a frame is due, s is moved on by the ticks it is behind. Staying under 4 keeps
// CausticShot on shot 3, where it still has a camera and a rate.
bool CausticOnPlan(EffectPace& pace, float& s) {
	double behind;
	if (!pace.Next(CausticTicksLeft(s), &behind)) return false;
	// Never onto the end itself: the plan keeps at least half a frame for this one.
	s = std::min(CausticMoveOn(s, behind), std::nextafter(4.0f, 0.0f));
	return true;
}

CMatrix LookAtOrigin(const CVector& from) {
	CMatrix m;
	m.Id();
	m.View(from, CVector{-from.x, -from.y, -from.z}, 0.0f);
	return m;
}

// The depth pass into surface 2: the red background quad, then the light's view loaded.
CMatrix DepthPassStart(const CVector& P) {
	// The focal length must be set before SetProjection below. It belongs to the light's view
	// only; the main pass sets its own.
	Render.Focal = 384.0f;
	Render.SetParams(9, 50040);
	Render.ClearZBuffer();
	Render.SetProjection();
	Render.SetParams(4, 1);
	Render.SetParams(4, 5);
	Render.SetParams(1, 0);
	Render.SetParams(6, 0);
	Render.SetTexture(2001);
	// Red 1 is the largest stored distance, so places the figure does not cover cast no shadow.
	Render.Quad(0, 0, (float)Render.GetWidth(), (float)Render.GetHeight(), 0, 0, 1, 1, 1, 0, 0);
	Render.SetParams(1, 1);
	const CMatrix light = LookAtOrigin(P);
	Render.LoadViewMatrix(light);
	return light;
}

// Must follow the loading of the camera's view, from which VIEWPROJ is taken; the light's matrices
// were set on the same program earlier in the frame. WORLD starts as identity, so an object placed
// elsewhere has to replace it before its draw.
void ShadowParameters(CVertexBuffer* shadow, const CVector& P) {
	shadow->resetAssignation();
	shadow->setTextureAssociation("Tex", 1);
	shadow->setTextureAssociation("Bump", 2);
	shadow->setTextureAssociation("Env", 7);
	shadow->setTextureAssociation("Shd", 6);
	shadow->setMatrixViewProj("VIEWPROJ");
	CMatrix id;
	id.Id();
	shadow->setMatrix("WORLD", id);
	shadow->setFloat("AMBIENT", 0.1f);
	shadow->setVector("LIGHTPOS", P);
	CVector toLight{-P.x, -P.y, -P.z};
	toLight.Normalise();
	shadow->setVector("VECLIGHT", toLight);
	shadow->setVector("CAMERA", P);
}

// Returns a pointer into Scene, valid until Scene.Clean, or null after reporting what will be
// shown instead.
CObject3D* SceneFigure(const char* effect, const char* file, const char* instead) {
	CObject3D* obj = Scene.nWorldObjects > 0 ? Scene.WorldObjects[0] : nullptr;
	if (!obj) EffectMissing(effect, file, "no world object 0 (scene not loaded)", instead);
	return obj;
}

} // namespace

bool Meuf(int) {
	const char* file = "data/meuf.zeb";
	TimeInit();
	if (!EffectTexture(ENV_TEXTURE, "data/env.png"))
		EffectMissing("Meuf", "data/env.png", "picture not read", "the figure shows without its reflections");
	Init_WorldUp(0, -1, 0);
	Scene.lightingMode = 0;
	Scene.Load(file, 4);
	CObject3D* figure = SceneFigure("Meuf", file, "the figure shows black");
	CVertexBuffer* figureVB = nullptr;
	CVertexBuffer* floorVB = nullptr;
	CObject3D floor, sphere;
	CVertexBuffer sky;
	CVertexBuffer* depth = nullptr;
	CVertexBuffer* shadow = nullptr;
	if (figure) {
		EffectBumpFaces(figure);
		figureVB = Render.CreateMultiGroupFrom(figure, 0x1008D);
		floor.Grid(50, 50, 16);
		floor.InverseOrientation();
		// The texture numbers are written on the faces before the buffer is made from them.
		for (int f = 0; f < floor.nFaces; f++) {
			floor.Faces[f].nT = 1;
			floor.Faces[f].nT2 = 449;
		}
		floorVB = Render.CreateMultiGroupFrom(&floor, 0x1008D);
		sphere.OpenSphere2(500.0f, 32, 0);
		sky.CreateFrom2(&sphere, 135);
		depth = EffectProgram(DEPTH_SHADER, "Meuf");
		shadow = EffectProgram(SHADOW_SHADER, "Meuf");
	}
	float s = (float)EffectCompensate(3000) * 0.00021250002f;
	// If this returns false, the empty branch below skips the show and only the clean-up runs.
	bool result = DrawImageFadeOut();
	EffectFadeSetup();
	TimeInit();
	if (!result) {
	} else if (!figure) {
		// Uses the loop's end, fade span, fade speed and rate, so the step lasts as long without
		// its figure.
		result = s < 5.7f ? EffectBlackRunScaled(s, 5.7f, 0.2f, 2.0f, 0.004149378f, GlowMeuf) : true;
	} else {
		// q is 1 for the first frame because no frame time has been measured yet. Shot 0 replaces
		// e, a and r at once; the starting a matters only when s begins in a shot that adds to it.
		float b = 0.0f, e = -0.3926991f, a = -1.0471976f, r = 10.5f, q = 1.0f;
		EffectPace pace;
		// s gains 1/241 per tick, so a shot lasts 241 ticks and the fade that begins at 5.5 has
		// about 48.
		while (s < 5.7f && pace.Next(s, 5.7f, 0.004149378f)) {
			if (s > 5.5f) INCREMENT_FADE = -1.0f;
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
			if (TabKeys[300]) r -= 0.1f;
			if (TabKeys[301]) r += 0.1f;
			// The light circles at radius 25 and height -15, above the figure since up is -y. With
			// b growing 0.035 per tick, a turn takes about 180 ticks.
			const CVector P{25.0f * sinf(b), -15.0f, 25.0f * cosf(b)};
			Render.SetLightPoint(0, P, 1, 1, 1, 0.01f, 50.0f);
			MeufShot(s, q, &e, &a, &r);
			const CVector eye{r * sinf(a) * cosf(e), r * sinf(e), r * cosf(a) * cosf(e)};
			const CMatrix view = LookAtOrigin(eye);
			depth->setFloat("MULTI", 0.01f);
			shadow->setFloat("MULTI", 0.01f);

			const CMatrix light = DepthPassStart(P);
			(void)light;
			CMatrix id, floorWorld;
			id.Id();
			floorWorld.Id();
			// Up is -y, so +5 puts the floor below the figure. The same matrix serves both passes;
			// if they differed, shadows would slide off the objects that cast them.
			floorWorld.Translation(0, 5, 0);
			depth->setMatrixViewProj("VIEWPROJ");
			depth->setMatrix("WORLD", id);
			depth->setVector("VECLIGHT", P);
			// Taken while the light's view is still loaded: the shadow program needs it later to
			// find a pixel's place in the map.
			shadow->setMatrixViewProj("VIEWPROJLIGHT");
			shadow->setMatrix("VIEWPORTLIGHT", Render.ViewportMatrix);
			Render.SetEffect(depth);
			Render.SetVertexBuffer(figureVB);
			Render.DrawVertexBuffer();
			depth->setMatrix("WORLD", floorWorld);
			Render.SetVertexBuffer(floorVB);
			Render.DrawVertexBuffer();
			Render.SetEffect(nullptr);

			Render.SetParams(1, 1);
			// Tied to the screen width so the framing stays the same: 768 at a width of 1920.
			// SetProjection below has to come after it.
			Render.Focal = 0.4f * (float)Render.ScreenWidth;
			Render.SetParams(9, 13);
			Render.SetParams(11, 0);
			Render.ClearVideoAndZBuffer();
			Render.SetProjection();
			Render.LoadViewMatrix(view);
			EffectScenePass(view);
			Render.SetTexture2(ENV_TEXTURE);
			Render.SetTexture(-3);
			ShadowParameters(shadow, P);
			Render.SetEffect(shadow);
			Render.SetVertexBuffer(figureVB);
			Render.DrawVertexBuffer();
			// Replaces the identity that ShadowParameters set for the figure.
			shadow->setMatrix("WORLD", floorWorld);
			Render.SetVertexBuffer(floorVB);
			Render.DrawVertexBuffer();
			Render.SetEffect(nullptr);

			CMatrix skyWorld;
			skyWorld.Id();
			skyWorld.Rotation(1.5707964f, 0, 0);
			// Combining with the light's view makes the sky turn along with the circling light.
			skyWorld = skyWorld * LookAtOrigin(P);
			Render.LoadWorldMatrix(skyWorld);
			Render.SetTexture(1);
			Render.SetVertexBuffer(&sky);
			Render.DrawVertexBuffer();
			GlowMeuf();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			const float dt = TimeGet();
			// Kept for MeufShot in the next frame, whose turning shots scale by it.
			q = dt;
			EffectFade(dt, 2.0f);
			Render.END();
			Render.FlipDoubleBuffer();
			b += dt * 0.035f;
			s += dt * 0.004149378f;
		}
	}
	// Shared by normal end, early stop and missing figure; in the last case the four buffer
	// pointers are still null.
	EffectEnd();
	Render.FreeTexture(ENV_TEXTURE);
	EffectFreeBuffer(depth);
	EffectFreeBuffer(shadow);
	EffectFreeBuffer(figureVB);
	EffectFreeBuffer(floorVB);
	floor.Free();
	sphere.Free();
	sky.Release();
	Scene.Clean();
	return result;
}

bool FoetusCaustic(int) {
	const char* file = "data/foetus.zeb";
	TimeInit();
	if (!EffectTexture(SKY_TEXTURE, "data/submarine.png"))
		EffectMissing("FoetusCaustic", "data/submarine.png", "picture not read", "the caustics show without their sky");
	int missingCaustics = 0;
	char firstMissing[64] = "";
	// A caustic missing leaves the step black: the others are then only counted, not decoded.
	bool allThere = true;
	// A quick look for the files alone, stopping at the first one absent, so no picture is decoded
	// if the set is incomplete.
	for (int k = 0; k < 32 && allThere; k++) {
		char name[64];
		CausticName(k, name, sizeof name);
		allThere = fexist(name);
	}
	for (int k = 0; k < 32; k++) {
		char name[64];
		CausticName(k, name, sizeof name);
		IMAGE_DATAS pic{};
		// Grey pictures are refused because the copy below steps through four bytes per pixel. pic
		// starts zeroed, so an unread picture has no data pointer to free by mistake.
		const bool read = allThere
		                      ? READ_PNG(name, &pic, 0) && pic.data && pic.width > 0 && pic.height > 0 && !pic.isGray
		                      : fexist(name);
		if (!allThere) {
			// The post-increment lets only the first missing name through, while later ones still
			// add to the count.
			if (!read && missingCaustics++ == 0) std::snprintf(firstMissing, sizeof firstMissing, "%s", name);
			continue;
		}
		if (read) {
			// The shafts are drawn additively by their alpha: the pattern's red channel.
			for (size_t i = 0; i < (size_t)pic.width * (size_t)pic.height; i++) pic.data[i * 4 + 3] = pic.data[i * 4];
			Render.CreateTexture(CAUSTIC_FIRST + k, pic.width, pic.height, (const char*)pic.data, pic.width, pic.height,
			                     1);
		} else if (missingCaustics++ == 0) {
			std::snprintf(firstMissing, sizeof firstMissing, "%s", name);
		}
		free(pic.data);
	}
	if (missingCaustics) {
		char what[64];
		std::snprintf(what, sizeof what, "%d of 32 caustic pictures missing", missingCaustics);
		// A single failure is reported by its own name; several are reported as a count, with the
		// first one's name.
		EffectMissing("FoetusCaustic", firstMissing, missingCaustics == 1 ? "picture not read" : what,
		              "the caustics show black");
	}
	Init_WorldUp(0, -1, 0);
	Scene.lightingMode = 0;
	// Without its caustics the step shows black: the scene is not needed.
	if (!missingCaustics) Scene.Load(file, 4);
	// One missing caustic is enough to leave figure null, which sends the effect to the black run
	// below.
	CObject3D* figure = missingCaustics ? nullptr : SceneFigure("FoetusCaustic", file, "the caustics show black");
	CVertexBuffer* figureVB = nullptr;
	CObject3D sphere;
	CVertexBuffer sky;
	CVertexBuffer* depth = nullptr;
	CVertexBuffer* shadow = nullptr;
	const bool ready = figure != nullptr;
	if (ready) {
		EffectBumpFaces(figure);
		figureVB = Render.CreateMultiGroupFrom(figure, 0x1008D);
		sphere.OpenSphere2(500.0f, 32, 0);
		sky.CreateFrom2(&sphere, 135);
		depth = EffectProgram(DEPTH_SHADER, "FoetusCaustic");
		shadow = EffectProgram(CAUSTIC_SHADOW_SHADER, "FoetusCaustic");
	}
	float s = (float)EffectCompensate(500) * 0.000095f;
	EffectFadeSetup();
	fade_start = 1;
	TimeInit();
	bool result = true;
	if (!ready) {
		result = s < 4.0f ? EffectBlackRunScaled(s, 4.0f, 0.3f, 1.0f, 0.0013333333f, GlowCaustic) : true;
	} else {
		float e = -0.3926991f, a = -1.0471976f, r = 10.5f, q = 1.0f, g = 0.0f;
		const CVector P{0.0f, -15.0f, -15.0f};
		EffectPace pace;
		// In the chain a frame's ticks move the counter shot by shot: a frame across a cut that ran the next shot
		// at the last one's rate would end the effect ahead of its step.
		double planned;
		// Only the answer matters here: it selects how s advances at the end of a frame. The value
		// in planned is not read.
		const bool onPlan = SequenceStepLeft(&planned);
		while (s < 4.0f && CausticOnPlan(pace, s)) {
			if (s > 3.7f) INCREMENT_FADE = -1.0f;
			const EffectPoll poll = EffectBeginFrame();
			if (poll != EffectPoll::Draw) {
				result = poll == EffectPoll::Space;
				break;
			}
			if (TabKeys[256]) e += 0.05f;
			if (TabKeys[257]) e -= 0.05f;
			if (TabKeys[259]) a += 0.05f;
			if (TabKeys[258]) a -= 0.05f;
			if (TabKeys[300]) r -= 0.1f;
			if (TabKeys[301]) r += 0.1f;
			Render.SetLightPoint(0, P, 1, 1, 1, 0.01f, 50.0f);
			// The rate belongs to the shot being drawn and is used after the frame, so it is
			// fetched before s moves.
			const float rate = CausticShot(s, q, &e, &a, &r);
			const CVector eye{r * sinf(a) * cosf(e), r * sinf(e), r * cosf(a) * cosf(e)};
			const CMatrix view = LookAtOrigin(eye);
			depth->setFloat("MULTI", 0.01f);
			shadow->setFloat("MULTI", 0.01f);

			// The returned matrix is not needed; what counts is the light's view it leaves loaded
			// for the setMatrixViewProj calls below.
			DepthPassStart(P);
			CMatrix id;
			id.Id();
			depth->setMatrixViewProj("VIEWPROJ");
			depth->setMatrix("WORLD", id);
			depth->setVector("VECLIGHT", P);
			shadow->setMatrixViewProj("VIEWPROJLIGHT");
			shadow->setMatrix("VIEWPORTLIGHT", Render.ViewportMatrix);
			Render.SetEffect(depth);
			Render.SetVertexBuffer(figureVB);
			Render.DrawVertexBuffer();
			Render.SetEffect(nullptr);

			Render.SetParams(1, 1);
			Render.Focal = 0.4f * (float)Render.ScreenWidth;
			Render.SetParams(9, 13);
			Render.SetParams(11, 0);
			Render.ClearStencilBuffer();
			Render.ClearVideoAndZBuffer();
			Render.SetProjection();
			Render.LoadViewMatrix(view);
			EffectScenePass(view);
			// g counts ticks, so the pattern changes once per tick and repeats after 32: g = 33.7
			// gives 33 % 32 = 1, texture 2001. The same picture lights the figure and fills the
			// layers, which keeps the two in step.
			const int k = ((int)g) % 32 + CAUSTIC_FIRST;
			Render.SetTexture2(k);
			Render.SetTexture(-3);
			ShadowParameters(shadow, P);
			Render.SetEffect(shadow);
			Render.SetVertexBuffer(figureVB);
			Render.DrawVertexBuffer();
			Render.SetEffect(nullptr);

			Render.SetTexture(k);
			Render.SetParams(1, 17);
			Render.SetParams(4, 0);
			Render.SetParams(6, 18);
			// Stacks 64 flat layers 0.3125 apart, from y = -15, the light's height, down to
			// 4.6875. Map runs from -10 to 10 over 100 units, so the picture repeats every 5. At
			// 0.03 a layer adds little, and the shafts appear where many bright spots line up.
			for (int u = 0; u < 64; u++) {
				// The renderer turns culling back on after each immediate draw: the layers are seen from both
				// sides, so it goes off again for every one.
				if (u > 0) Render.SetParams(4, 0);
				const float y = -15.0f + 0.3125f * (float)u;
				CVertex c[4];
				c[0].Stok.Init(-50, y, -50);
				c[1].Stok.Init(50, y, -50);
				c[2].Stok.Init(50, y, 50);
				c[3].Stok.Init(-50, y, 50);
				c[0].Map.Init(-10, -10);
				c[1].Map.Init(10, -10);
				c[2].Map.Init(10, 10);
				c[3].Map.Init(-10, 10);
				Render.Quad_MappingStok(&c[0], &c[1], &c[2], &c[3], 1, 1, 1, 0.03f);
			}
			// Undoes the layer settings for parameters 1 and 4 before the sky is drawn.
			Render.SetParams(1, 1);
			Render.SetParams(4, 1);
			Render.SetParams(4, 5);

			CMatrix skyWorld;
			skyWorld.Id();
			skyWorld.RotationDegre(90, 0, 0);
			Render.LoadWorldMatrix(skyWorld);
			Render.SetTexture(SKY_TEXTURE);
			Render.SetVertexBuffer(&sky);
			Render.DrawVertexBuffer();
			GlowCaustic();
			Render.SetParams(6, 0);
			Render.SetParams(1, 1);
			const float dt = TimeGet();
			// Read by CausticShot in the next frame, where shot 3 turns by 0.02 * q.
			q = dt;
			EffectFade(dt, 1.0f);
			// The two ways differ only across a cut. At s = 0.999 with dt = 2, the plan spends
			// 0.38 ticks finishing shot 0 and 1.62 in shot 1, giving 1.0016; the plain sum gives
			// 1.0043.
			s = onPlan ? CausticMoveOn(s, dt) : s + dt * rate;
			Render.END();
			Render.FlipDoubleBuffer();
			g += dt;
		}
	}
	EffectEnd();
	Render.FreeTexture(SKY_TEXTURE);
	// Goes through all 32 slots whether or not their pictures were created.
	for (int k = 0; k < 32; k++) Render.FreeTexture(CAUSTIC_FIRST + k);
	EffectFreeBuffer(depth);
	EffectFreeBuffer(shadow);
	EffectFreeBuffer(figureVB);
	sphere.Free();
	sky.Release();
	Scene.Clean();
	return result;
}
