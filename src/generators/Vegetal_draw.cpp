// Plant drawing: the four shared effects, written in the engine's shader language and translated like any
// other effect, and CVegetal::draw, which sends each level's buffer through one of them.
// Globals: the four _gen_vegetal_effect_* buffers (made here on first need, never released).
// Main thread only: the render interface's thread.
#include <cstdlib>

#include "base/EngineLog.h"
#include "base/Matrix.h"
#include "generators/Vegetal.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"

CVertexBuffer* _gen_vegetal_effect_tronc = nullptr;
CVertexBuffer* _gen_vegetal_effect_feuilles = nullptr;
CVertexBuffer* _gen_vegetal_effect_tronc_blend = nullptr;
CVertexBuffer* _gen_vegetal_effect_feuilles_blend = nullptr;

// [SECTION] Effect texts
// One lighting scheme for all four: diffuse = min(max((L.N) Color, 0) + Ambient, 1) per vertex, the texture
// modulated by it per pixel, its alpha kept. Camera is declared for the callers that set it; no line reads it.

#define VEGETAL_DEFINES                                                                                                \
	"[DEFINES]\n"                                                                                                      \
	"TEXTURE Tex;\n"                                                                                                   \
	"MATRIX WORLD;\n"                                                                                                  \
	"MATRIX VIEWPROJ;\n"                                                                                               \
	"VECTOR Light;\n"                                                                                                  \
	"VECTOR Camera;\n"                                                                                                 \
	"VECTOR Ambient;\n"                                                                                                \
	"VECTOR Color;\n"                                                                                                  \
	"CONST zero=0.0,0.0,0.0,0.0;\n"                                                                                    \
	"CONST one=1.0,1.0,1.0,1.0;\n"
#define VEGETAL_TECHNIQUE "[TECHNIQUE]\nModel3\n[PASS0]\n"
#define VEGETAL_POSITION_FIXED                                                                                         \
	"[POSITION]\n"                                                                                                     \
	"\twPos = iPos *4 WORLD;\n"                                                                                        \
	"\toPos = wPos *4 VIEWPROJ;\n"
#define VEGETAL_POSITION_SWAYING                                                                                       \
	"[POSITION]\n"                                                                                                     \
	"\ttPos=iWeights.xxxx*(iPos*4WORLD) + iWeights.yyyy*(iPos*4DISTORT);\n"                                            \
	"\toPos = tPos *4 VIEWPROJ;\n"
#define VEGETAL_NORMAL_FIXED "\tN = iNorm *3 WORLD;\n"
#define VEGETAL_NORMAL_SWAYING "\tN=iWeights.xxxx*(iNorm*3WORLD) + iWeights.yyyy*(iNorm*3DISTORT);\n"
#define VEGETAL_LIGHTING                                                                                               \
	"\tN = normalise(N);\n"                                                                                            \
	"\tl = normalise(Light);\n"                                                                                        \
	"\tk.x = (l | N);\n"                                                                                               \
	"\td = Color * k.xxxx;\n"                                                                                          \
	"\td = max(d,zero);\n"                                                                                             \
	"\td = d + Ambient;\n"                                                                                             \
	"\toDiffuse = min(d,one);\n"                                                                                       \
	"[MAPPING0]\n"                                                                                                     \
	"\toTexture0.xy = iTexture0.xy;\n"                                                                                 \
	"[SHADER]\n"                                                                                                       \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tOut.rgb = col.rgb * Diffuse.rgb;\n"                                                                             \
	"\tOut.a = col.a;\n"
#define VEGETAL_STATE_TEXTURE "\tTexture[0] Tex\n\tTextureCoordinate[0] TexCoo0\n"
#define VEGETAL_STATE_FILTERS(unit) "\tMIN[" unit "] Linear\n\tMAG[" unit "] Linear\n\tMIP[" unit "] Linear\n"
#define VEGETAL_STATE_OPAQUE "\tBlend False\n\tZBuffer True\n\tZBufferWrite True\n"
#define VEGETAL_STATE_LEAVES "\tShadeMode Smooth\n\tAlphaTest True\n\tAlphaRef 0x80\n\tAlphaFunc Greater\n"

const char* const script_tronc = "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n" VEGETAL_DEFINES VEGETAL_TECHNIQUE
    VEGETAL_POSITION_FIXED "[DIFFUSE]\n" VEGETAL_NORMAL_FIXED VEGETAL_LIGHTING
    "[RENDER_STATE]\n" VEGETAL_STATE_TEXTURE VEGETAL_STATE_FILTERS("0") VEGETAL_STATE_OPAQUE "[END]\n";

const char* const script_feuilles = "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n" VEGETAL_DEFINES VEGETAL_TECHNIQUE
    VEGETAL_POSITION_FIXED "[DIFFUSE]\n" VEGETAL_NORMAL_FIXED VEGETAL_LIGHTING
    "[RENDER_STATE]\n" VEGETAL_STATE_TEXTURE VEGETAL_STATE_FILTERS("0") VEGETAL_STATE_OPAQUE VEGETAL_STATE_LEAVES
    "[END]\n";

const char* const script_tronc_blend = "[VERTEXFORMAT]\nXYZ NORMAL BLEND TEX0\n" VEGETAL_DEFINES
    "MATRIX DISTORT;\nCONST med=0.5,0.5,0.5,0.5;\n" VEGETAL_TECHNIQUE VEGETAL_POSITION_SWAYING
    "[DIFFUSE]\n" VEGETAL_NORMAL_SWAYING VEGETAL_LIGHTING "[RENDER_STATE]\n" VEGETAL_STATE_TEXTURE
    VEGETAL_STATE_FILTERS("0") VEGETAL_STATE_FILTERS("1") VEGETAL_STATE_OPAQUE "[END]\n";

const char* const script_feuilles_blend = "[VERTEXFORMAT]\nXYZ NORMAL BLEND TEX0\n" VEGETAL_DEFINES
    "MATRIX DISTORT;\n" VEGETAL_TECHNIQUE VEGETAL_POSITION_SWAYING "[DIFFUSE]\n" VEGETAL_NORMAL_SWAYING
    VEGETAL_LIGHTING "[RENDER_STATE]\n" VEGETAL_STATE_TEXTURE VEGETAL_STATE_FILTERS("0") VEGETAL_STATE_OPAQUE
    VEGETAL_STATE_LEAVES "\tAlphaArg2[0] Texture\n[END]\n";

// [SECTION] Effects

void CVegetal::CreateEffects() {
	// An effect is a program of the renderer: without one (a plant generated for its meshes only) nothing is
	// made, and the first plant drawn makes them. Nor before the renderer's video start, when there is no context
	// to compile in yet: the effects are made once for the whole program, and one made then would stay without
	// its program, every plant drawn after the start drawing nothing.
	if (!api || api->VideoState == 0) return;
	const struct {
		CVertexBuffer** effect;
		const char* name;
		const char* text;
	} effects[] = {
	    {&_gen_vegetal_effect_tronc, "_gen_vegetal_effect_tronc", script_tronc},
	    {&_gen_vegetal_effect_feuilles, "_gen_vegetal_effect_feuilles", script_feuilles},
	    {&_gen_vegetal_effect_tronc_blend, "_gen_vegetal_effect_tronc_blend", script_tronc_blend},
	    {&_gen_vegetal_effect_feuilles_blend, "_gen_vegetal_effect_feuilles_blend", script_feuilles_blend},
	};
	for (const auto& e : effects) {
		if (*e.effect) continue;
		if (LOGING) EngineLog(e.name);
		CVertexBuffer* vb = new CVertexBuffer();
		vb->SetAPI(api);
		vb->BasicEffect();
		// the translation's message is the engine log's business (SetVertexProgram logs a failure)
		std::free(vb->SetVertexProgram(e.text));
		*e.effect = vb;
	}
}

// [SECTION] Drawing

void CVegetal::draw(CVector camera, CVector lightDir) {
	draw(camera, lightDir, CVector{0.2f, 0.2f, 0.2f}, CVector{1.0f, 1.0f, 1.0f});
}

void CVegetal::draw(CVector camera, CVector lightDir, CVector ambient, CVector color) {
	if (!api || !params) return; // never generated: nothing to draw
	CreateEffects();
	CVertexBuffer* trunk = mode == 1 ? _gen_vegetal_effect_tronc_blend : _gen_vegetal_effect_tronc;
	CVertexBuffer* leaves = mode == 1 ? _gen_vegetal_effect_feuilles_blend : _gen_vegetal_effect_feuilles;
	api->SetParams(4, 5);
	CMatrix sway;
	if (mode == 1) {
		// The world matrix as uploaded already holds the reflection; the sway applies it once more.
		sway.RotationDegre(distort.x, distort.y, distort.z);
		sway = sway * api->WorldMatrixGL * api->ReflectionMatrix;
	}
	api->SetParams(6, 0);
	const CVector light = lightDir * -1.0f;
	const int levels = Levels();
	for (int L = leavesOnly ? levels : 0; L <= levels; L++) {
		if (!buffers[L]) continue;
		CVertexBuffer* effect = textures[L] == textures[levels] ? leaves : trunk;
		effect->setTexture("Tex", textures[L]);
		effect->setVector("Camera", camera);
		effect->setVector("Light", light);
		effect->setVector("Color", color);
		effect->setVector("Ambient", ambient);
		effect->setMatrixViewProj("VIEWPROJ");
		effect->setMatrixWorld("WORLD");
		if (mode == 1) effect->setMatrix("DISTORT", sway);
		api->SetEffect(effect);
		api->SetVertexBuffer(buffers[L]);
		api->DrawVertexBuffer();
		api->SetEffect(nullptr);
	}
	api->SetParams(21, 265);
}
