// The scene's built-in effect texts of the light maps, the unlit and depth-of-field passes, the shadow
// maps, the shadow volumes and the lit families without a shadow map. Each text is complete; the
// fragments below only spare writing the same vertex paths and declarations many times.
// Globals: defines the text pointers; read-only after static initialisation. Any thread may read them.
#include "scene/SceneEffects.h"

// ---- shared fragments

#define FORMAT_STATIC "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n"
#define FORMAT_COLOURED "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n"
#define FORMAT_MORPH "[VERTEXFORMAT]\nMORPH\n"
#define FORMAT_SKIN "[VERTEXFORMAT]\nXYZ NORMAL BLEND TEX0\n"

#define DEFINES_COMMON                                                                                                 \
	"[DEFINES]\n"                                                                                                      \
	"VECTOR VSParams;\n"                                                                                               \
	"PSVECTOR PSParams;\n"                                                                                             \
	"MATRIX WORLD;\n"                                                                                                  \
	"MATRIX VIEWPROJ;\n"
#define DEFINES_REFLECTED DEFINES_COMMON "MATRIX REFLEC;\n"
#define DEFINES_MORPH "VECTOR Interpolant;\n"
#define DEFINES_SKIN "MATRIX PALETTE[192];\n"

#define TECHNIQUE_MODEL3 "[TECHNIQUE]\nModel3\n[PASS0]\n"
#define TECHNIQUE_ALL_CARDS "[TECHNIQUE]\nAll Cards\n[PASS0]\n"

// positions through the world, the mirror of reflection passes, then the view and projection
#define POSITION_STATIC                                                                                                \
	"[POSITION]\n"                                                                                                     \
	"\twPos = iPos *4 WORLD;\n"                                                                                        \
	"\trPos = wPos *4 REFLEC;\n"                                                                                       \
	"\toPos = rPos *4 VIEWPROJ;\n"
#define POSITION_MORPH                                                                                                 \
	"[POSITION]\n"                                                                                                     \
	"\twPos = interpolate(iPos,iPos2,Interpolant,WORLD);\n"                                                            \
	"\trPos = wPos *4 REFLEC;\n"                                                                                       \
	"\toPos = rPos *4 VIEWPROJ;\n"
#define POSITION_SKIN                                                                                                  \
	"[POSITION]\n"                                                                                                     \
	"\tsPos = iWeights.xxxx*iPos*4PALETTE[iWIndices.x] + iWeights.yyyy*iPos*4PALETTE[iWIndices.y];\n"                  \
	"\twPos = sPos *4 WORLD;\n"                                                                                        \
	"\trPos = wPos *4 REFLEC;\n"                                                                                       \
	"\toPos = rPos *4 VIEWPROJ;\n"
// the same without the mirror, for the passes drawn only from the camera or a light
#define POSITION_STATIC_DIRECT                                                                                         \
	"[POSITION]\n"                                                                                                     \
	"\twPos = iPos *4 WORLD;\n"                                                                                        \
	"\toPos = wPos *4 VIEWPROJ;\n"
#define POSITION_MORPH_DIRECT                                                                                          \
	"[POSITION]\n"                                                                                                     \
	"\twPos = interpolate(iPos,iPos2,Interpolant,WORLD);\n"                                                            \
	"\toPos = wPos *4 VIEWPROJ;\n"

#define NORMAL_STATIC "\tN = iNorm *3 WORLD;\n\tN = normalise(N);\n"
#define NORMAL_MORPH "\tN = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);\n\tN = normalise(N);\n"
#define NORMAL_SKIN                                                                                                    \
	"\tsN = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n"                 \
	"\tN = sN *3 WORLD;\n"                                                                                             \
	"\tN = normalise(N);\n"

#define MAPPING_UV "[MAPPING0]\n\toTexture0.xy = iTexture0.xy;\n"

#define STATE_ADDITIVE                                                                                                 \
	"\tBlend True\n\tSrcBlend One\n\tDstBlend One\n\tZBufferWrite False\n"                                             \
	"\tAlphaTest True\n\tAlphaRef 15\n\tAlphaFunc Greater\n"
#define STATE_ALPHATEST "\tAlphaTest True\n\tAlphaRef 15\n\tAlphaFunc Greater\n"
#define STATE_OPAQUE "\tBlend False\n\tZBufferWrite True\n"
#define STATE_TEX "\tTexture[0] Tex\n\tTextureCoordinate[0] TexCoo0\n"
#define STATE_TEX_BUMP "\tTexture[0] Tex\n\tTexture[1] Bump\n\tTextureCoordinate[0] TexCoo0\n"

// ---- depth of field and unlit passes

const char* const script_dof = "[VERTEXFORMAT]\nXYZ TEX0\n"
                               "[DEFINES]\nVECTOR VSParams;\nPSVECTOR PSParams;\nTEXTURE Tex;\nMATRIX PROJ;\n"
                               "PSVECTOR PARAMS;\nVECTOR ALPHA;\n" TECHNIQUE_MODEL3 "[POSITION]\n"
                               "\toPos = iPos *4 PROJ;\n" MAPPING_UV "\toTexture0.z = ALPHA.x;\n"
                               "[SHADER]\n"
                               "\tmap = coord(Tex0);\n"
                               "\tprm = PARAMS;\n"
                               "\tsum = sample(0,map.xy);\n"
                               "\twhile (prm.z>0.0);\n"
                               "\tprm.x = prm.x + prm.y;\n"
                               "\tprm.z = prm.z - prm.w;\n"
                               "\td.xy = prm.xx * vector2(1.0,0.0);\n"
                               "\ttmp.xy = map.xy + d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\ttmp.xy = map.xy - d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\td.xy = prm.xx * vector2(0.0,1.0);\n"
                               "\ttmp.xy = map.xy + d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\ttmp.xy = map.xy - d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\td.xy = prm.xx * vector2(0.7,0.7);\n"
                               "\ttmp.xy = map.xy + d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\ttmp.xy = map.xy - d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\td.xy = prm.xx * vector2(0.7,-0.7);\n"
                               "\ttmp.xy = map.xy + d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\ttmp.xy = map.xy - d.xy;\n"
                               "\tsum += sample(0,tmp.xy);\n"
                               "\tendwhile;\n"
                               "\tOut.rgb = sum.rgb * PARAMS.www;\n"
                               "\tOut.rgb = Out.rgb * 0.125;\n"
                               "\tOut.a = map.z;\n"
                               "[RENDER_STATE]\n" STATE_TEX "\tShadeMode Smooth\n\tBlend False\n[END]\n";

#define FLAT_SHADER                                                                                                    \
	"[SHADER]\n"                                                                                                       \
	"\tuv = coord(Tex0);\n"                                                                                            \
	"\tuv.xy = frac(uv.xy);\n"                                                                                         \
	"\tOut = sample(0,uv.xy);\n"                                                                                       \
	"[RENDER_STATE]\n" STATE_TEX STATE_ALPHATEST "[END]\n"

const char* const script_flat =
    FORMAT_STATIC DEFINES_COMMON "TEXTURE Tex;\n" TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT MAPPING_UV FLAT_SHADER;
const char* const script_flat_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH
    "TEXTURE Tex;\n" TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV FLAT_SHADER;

// ---- shadow maps: the depth pass and the receivers

// The depth pass writes the light distance, scaled by MULTI.x into [0, 1), packed into the colour.
#define ZBUFFER_DEFINES "TEXTURE Tex;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\n"
#define ZBUFFER_DISTANCE                                                                                               \
	"[MAPPING1]\n"                                                                                                     \
	"\tu = wPos - LIGHTPOS;\n"                                                                                         \
	"\tdist.w = norm(u.xyz);\n"                                                                                        \
	"\toTexture1.x = dist.w * MULTI.x;\n"
#define ZBUFFER_STATE "[RENDER_STATE]\n" STATE_TEX "\tBlend False\n\tZBuffer True\n\tZBufferWrite True\n[END]\n"

const char* const script_shadowzbuffer =
    FORMAT_STATIC DEFINES_COMMON ZBUFFER_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT MAPPING_UV ZBUFFER_DISTANCE
    "[SHADER]\n"
    "\tcol = sample(0,Tex0);\n"
    "\tif (col.a<0.1) discard;\n"
    "\tz = coord(Tex1);\n"
    "\tOut = ValueToRGB(z.x);\n" ZBUFFER_STATE;
const char* const script_shadowzbuffer_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH ZBUFFER_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV ZBUFFER_DISTANCE "[SHADER]\n"
                                                                       "\tcol = sample(0,Tex0);\n"
                                                                       "\tif (col.a<0.1) discard;\n"
                                                                       "\tz = coord(Tex1);\n"
                                                                       "\tOut = ValueToRGB(z.x);\n" ZBUFFER_STATE;
// Trees fade their leaves with the vertex alpha: the cut-out uses texel alpha times vertex alpha.
const char* const script_shadowzbuffer_tree =
    FORMAT_COLOURED DEFINES_COMMON ZBUFFER_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT
    "[DIFFUSE]\n\toDiffuse = iDiffuse;\n" MAPPING_UV ZBUFFER_DISTANCE "[SHADER]\n"
    "\tcol = sample(0,Tex0);\n"
    "\tcol.a = col.a * Diffuse.a;\n"
    "\tif (col.a<0.1) discard;\n"
    "\tz = coord(Tex1);\n"
    "\tOut = ValueToRGB(z.x);\n" ZBUFFER_STATE;

// The receivers: the map position of the pixel and its depth MULTI.x * distance - MULTI.z.
#define RECEIVER_DEPTH                                                                                                 \
	"\tu = wPos - LIGHTPOS;\n"                                                                                         \
	"\tdist.w = norm(u.xyz);\n"                                                                                        \
	"\tdist.x = dist.w * MULTI.x;\n"                                                                                   \
	"\toTexture2.x = dist.x - MULTI.z;\n"
#define RECEIVER_ONE_MAPPING "[MAPPING1]\n\toTexture1 = wPos *4 REF;\n[MAPPING2]\n" RECEIVER_DEPTH
#define RECEIVER_ONE_TEST                                                                                              \
	"\tposi = coord(Tex1);\n"                                                                                          \
	"\tif (posi.z<0.0) discard;\n"                                                                                     \
	"\tposi = ProcessShadowCoord(posi);\n"                                                                             \
	"\tz = coord(Tex2);\n"                                                                                             \
	"\tsh.x = CalculateShadowMapping(posi,z.x,1);\n"
#define RECEIVER_CUTOUT "\tcol = sample(0,Tex0);\n\tif (col.a<0.1) discard;\n"
#define RECEIVER_STATE "\tBlend True\n\tSrcBlend Zero\n\tDstBlend One\n\tZBuffer True\n\tZBufferWrite False\n"
#define RECEIVER_ONE_STATE "[RENDER_STATE]\n" STATE_TEX "\tTexture[1] Shd\n" RECEIVER_STATE "[END]\n"
#define RECEIVER_ONE_DEFINES "TEXTURE Tex;\nTEXTURE Shd;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\nMATRIX REF;\n"

#define RECEIVER_ONE_SHADER "[SHADER]\n" RECEIVER_ONE_TEST "\tif (sh.x<0.5) discard;\n" RECEIVER_CUTOUT "\tOut = col;\n"
// The spot map also leaves out what lies outside the spot's disc.
#define RECEIVER_SPOT_SHADER                                                                                           \
	"[SHADER]\n" RECEIVER_ONE_TEST "\tif (sh.x<0.5) discard;\n"                                                        \
	"\tc.xy = posi.xy - vector2(0.5,0.5);\n"                                                                           \
	"\tc.x = dot(c.xy,c.xy);\n"                                                                                        \
	"\tif (c.x>0.25) discard;\n" RECEIVER_CUTOUT "\tOut = col;\n"

const char* const script_shadowmapping = FORMAT_STATIC DEFINES_COMMON RECEIVER_ONE_DEFINES TECHNIQUE_MODEL3
    POSITION_STATIC_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_ONE_SHADER RECEIVER_ONE_STATE;
const char* const script_shadowmapping_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH RECEIVER_ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_ONE_SHADER RECEIVER_ONE_STATE;
const char* const script_shadowmapping_tree =
    FORMAT_COLOURED DEFINES_COMMON RECEIVER_ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT
    "[DIFFUSE]\n\toDiffuse = iDiffuse;\n" MAPPING_UV RECEIVER_ONE_MAPPING "[SHADER]\n" RECEIVER_ONE_TEST
    "\tif (sh.x<0.5) discard;\n"
    "\tcol = sample(0,Tex0);\n"
    "\tcol.a = col.a * Diffuse.a;\n"
    "\tif (col.a<0.1) discard;\n"
    "\tOut = col;\n" RECEIVER_ONE_STATE;
const char* const script_shadowmappingspot = FORMAT_STATIC DEFINES_COMMON RECEIVER_ONE_DEFINES TECHNIQUE_MODEL3
    POSITION_STATIC_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_SPOT_SHADER RECEIVER_ONE_STATE;
const char* const script_shadowmappingspot_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH RECEIVER_ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_SPOT_SHADER RECEIVER_ONE_STATE;
const char* const script_shadowmappingspot_tree =
    FORMAT_COLOURED DEFINES_COMMON RECEIVER_ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT
    "[DIFFUSE]\n\toDiffuse = iDiffuse;\n" MAPPING_UV RECEIVER_ONE_MAPPING "[SHADER]\n" RECEIVER_ONE_TEST
    "\tif (sh.x<0.5) discard;\n"
    "\tc.xy = posi.xy - vector2(0.5,0.5);\n"
    "\tc.x = dot(c.xy,c.xy);\n"
    "\tif (c.x>0.25) discard;\n"
    "\tcol = sample(0,Tex0);\n"
    "\tcol.a = col.a * Diffuse.a;\n"
    "\tif (col.a<0.1) discard;\n"
    "\tOut = col;\n" RECEIVER_ONE_STATE;

// Four maps: a pixel passes when any of them finds it shadowed.
#define RECEIVER_FOUR_DEFINES                                                                                          \
	"TEXTURE Tex;\nTEXTURE Shd1;\nTEXTURE Shd2;\nTEXTURE Shd3;\nTEXTURE Shd4;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\n"      \
	"MATRIX REF1;\nMATRIX REF2;\nMATRIX REF3;\nMATRIX REF4;\n"
#define RECEIVER_FOUR_MAPPING                                                                                          \
	"[MAPPING1]\n\toTexture1 = wPos *4 REF1;\n[MAPPING2]\n\toTexture2 = wPos *4 REF2;\n"                               \
	"[MAPPING3]\n\toTexture3 = wPos *4 REF3;\n[MAPPING4]\n\toTexture4 = wPos *4 REF4;\n[MAPPING5]\n"                   \
	"\tu = wPos - LIGHTPOS;\n"                                                                                         \
	"\tdist.w = norm(u.xyz);\n"                                                                                        \
	"\tdist.x = dist.w * MULTI.x;\n"                                                                                   \
	"\toTexture5.x = dist.x - MULTI.z;\n"
#define RECEIVER_FOUR_TERM(n)                                                                                          \
	"\tposi = coord(Tex" #n ");\n"                                                                                     \
	"\tposi = ProcessShadowCoord(posi);\n"                                                                             \
	"\tsh.x = CalculateShadowMapping(posi,z.x," #n ");\n"                                                              \
	"\tif (posi.z<0.0) sh.x = 0.0;\n"                                                                                  \
	"\tall.x = all.x + sh.x;\n"
#define RECEIVER_FOUR_SHADER                                                                                           \
	"[SHADER]\n"                                                                                                       \
	"\tz = coord(Tex5);\n"                                                                                             \
	"\tall.x = 0.0;\n" RECEIVER_FOUR_TERM(1) RECEIVER_FOUR_TERM(2) RECEIVER_FOUR_TERM(3)                               \
	    RECEIVER_FOUR_TERM(4) "\tif (all.x<0.5) discard;\n"
#define RECEIVER_FOUR_STATE                                                                                            \
	"[RENDER_STATE]\n" STATE_TEX                                                                                       \
	"\tTexture[1] Shd1\n\tTexture[2] Shd2\n\tTexture[3] Shd3\n\tTexture[4] Shd4\n" RECEIVER_STATE "[END]\n"

const char* const script_shadowmapping4 =
    FORMAT_STATIC DEFINES_COMMON RECEIVER_FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT MAPPING_UV
        RECEIVER_FOUR_MAPPING RECEIVER_FOUR_SHADER RECEIVER_CUTOUT "\tOut = col;\n" RECEIVER_FOUR_STATE;
const char* const script_shadowmapping4_morph =
    FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH RECEIVER_FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV
        RECEIVER_FOUR_MAPPING RECEIVER_FOUR_SHADER RECEIVER_CUTOUT "\tOut = col;\n" RECEIVER_FOUR_STATE;
const char* const script_shadowmapping4_tree =
    FORMAT_COLOURED DEFINES_COMMON RECEIVER_FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT
    "[DIFFUSE]\n\toDiffuse = iDiffuse;\n" MAPPING_UV RECEIVER_FOUR_MAPPING RECEIVER_FOUR_SHADER
    "\tcol = sample(0,Tex0);\n"
    "\tcol.a = col.a * Diffuse.a;\n"
    "\tif (col.a<0.1) discard;\n"
    "\tOut = col;\n" RECEIVER_FOUR_STATE;
