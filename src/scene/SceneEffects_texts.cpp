// The scene's built-in effect texts of the light maps, the unlit and depth-of-field passes, the shadow
// maps, the shadow volumes and the lit families without a shadow map. Each text is complete; the
// fragments (SceneEffectsFragments.h) only spare writing the same vertex paths and declarations many times.
// Globals: defines the text pointers; read-only after static initialisation. Any thread may read them.
#include "scene/SceneEffects.h"
#include "scene/SceneEffectsFragments.h"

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

// Adjacent literals, and the fragments that expand to them, are joined at compile time, so their
// order here is the order of the sections in the text. The loose "TEXTURE Tex;" has to stay
// between DEFINES_COMMON and TECHNIQUE_MODEL3, while the declarations are still open. A comma
// between two pieces would break the definition.
const char* const script_flat =
    FORMAT_STATIC DEFINES_COMMON "TEXTURE Tex;\n" TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT MAPPING_UV FLAT_SHADER;
// Differs from script_flat in its vertex format, the added DEFINES_MORPH and the position
// fragment. Mapping and pixel part are the same fragments, so an edit to FLAT_SHADER changes both
// texts.
const char* const script_flat_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH
    "TEXTURE Tex;\n" TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV FLAT_SHADER;

// ---- shadow maps: the depth pass and the receivers
// A caster past the map's range is held just below 1 (the largest value the packing keeps), so that it reads
// as far instead of wrapping round to a near occluder.

const char* const script_shadowzbuffer =
    FORMAT_STATIC DEFINES_COMMON ZBUFFER_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT MAPPING_UV ZBUFFER_DISTANCE
    "[SHADER]\n"
    "\tcol = sample(0,Tex0);\n"
    "\tif (col.a<0.1) discard;\n"
    "\tz = coord(Tex1);\n"
    "\tz.x = clamp(z.x,0.0,0.99999994);\n"
    "\tOut = ValueToRGB(z.x);\n" ZBUFFER_STATE;
// The pixel lines are written out again here and in the skinned text below, not shared through a
// fragment. A new alpha cut or clamp must go into all three depth texts, or the shadow would
// depend on how the mesh is animated. The clamp turns 1.3 into 0.99999994, leaves 0.4 alone and
// lifts -0.2 to 0.
const char* const script_shadowzbuffer_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH ZBUFFER_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV ZBUFFER_DISTANCE "[SHADER]\n"
                                                                       "\tcol = sample(0,Tex0);\n"
                                                                       "\tif (col.a<0.1) discard;\n"
                                                                       "\tz = coord(Tex1);\n"
                                                                       "\tz.x = clamp(z.x,0.0,0.99999994);\n"
                                                                       "\tOut = ValueToRGB(z.x);\n" ZBUFFER_STATE;
const char* const script_shadowzbuffer_tree = FORMAT_SKIN DEFINES_COMMON DEFINES_SKIN ZBUFFER_DEFINES TECHNIQUE_MODEL3
    POSITION_SKIN_CASTER MAPPING_UV ZBUFFER_DISTANCE "[SHADER]\n"
                                                     "\tcol = sample(0,Tex0);\n"
                                                     "\tif (col.a<0.1) discard;\n"
                                                     "\tz = coord(Tex1);\n"
                                                     "\tz.x = clamp(z.x,0.0,0.99999994);\n"
                                                     "\tOut = ValueToRGB(z.x);\n" ZBUFFER_STATE;

// Reads the depth that script_shadowzbuffer packed into a colour with ValueToRGB, so the map must
// be drawn first, and the packing there and the reading in RECEIVER_ONE_SHADER must change
// together. Both texts use POSITION_STATIC_DIRECT.
const char* const script_shadowmapping = FORMAT_STATIC DEFINES_COMMON RECEIVER_ONE_DEFINES TECHNIQUE_MODEL3
    POSITION_STATIC_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_ONE_SHADER RECEIVER_ONE_STATE;
// Places its vertices with the same POSITION_MORPH_DIRECT as script_shadowzbuffer_morph. Both
// passes need the same blend value within a frame, or the surface would be compared with the depth
// of another pose.
const char* const script_shadowmapping_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH RECEIVER_ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_ONE_SHADER RECEIVER_ONE_STATE;
// Takes POSITION_SKIN_CASTER, not the POSITION_SKIN of the lit skinned texts, to match
// script_shadowzbuffer_tree. The palette must be the one the depth pass was drawn with.
const char* const script_shadowmapping_tree = FORMAT_SKIN DEFINES_COMMON DEFINES_SKIN RECEIVER_ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_SKIN_CASTER MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_ONE_SHADER RECEIVER_ONE_STATE;
// Only the pixel fragment separates this from script_shadowmapping. RECEIVER_SPOT_SHADER must
// therefore make do with what RECEIVER_ONE_DEFINES declares and RECEIVER_ONE_MAPPING writes; an
// extra constant or coordinate added for the spot would reach the plain receivers too.
const char* const script_shadowmappingspot = FORMAT_STATIC DEFINES_COMMON RECEIVER_ONE_DEFINES TECHNIQUE_MODEL3
    POSITION_STATIC_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_SPOT_SHADER RECEIVER_ONE_STATE;
// Vertex side of script_shadowmapping_morph with the pixel side of script_shadowmappingspot, so a
// fault in one half can be narrowed down by comparing with those two.
const char* const script_shadowmappingspot_morph = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH RECEIVER_ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_SPOT_SHADER RECEIVER_ONE_STATE;
// Skinned form of the spot receiver. It keeps the caster's position fragment for the same reason
// as script_shadowmapping_tree: the depths compared must come from the same vertex placement.
const char* const script_shadowmappingspot_tree = FORMAT_SKIN DEFINES_COMMON DEFINES_SKIN RECEIVER_ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_SKIN_CASTER MAPPING_UV RECEIVER_ONE_MAPPING RECEIVER_SPOT_SHADER RECEIVER_ONE_STATE;

// The four-map shader and the cut-out test work on col, and the loose "Out = col" then hands it
// over as the pixel's result. That line must stay behind RECEIVER_CUTOUT and before the render
// state, where the shader lines end.
const char* const script_shadowmapping4 =
    FORMAT_STATIC DEFINES_COMMON RECEIVER_FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC_DIRECT MAPPING_UV
        RECEIVER_FOUR_MAPPING RECEIVER_FOUR_SHADER RECEIVER_CUTOUT "\tOut = col;\n" RECEIVER_FOUR_STATE;
// Besides the morph fragments, this repeats the closing "Out = col" of script_shadowmapping4; if
// the four-map shader ever leaves its result elsewhere, all three four-map texts need the edit.
const char* const script_shadowmapping4_morph =
    FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH RECEIVER_FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH_DIRECT MAPPING_UV
        RECEIVER_FOUR_MAPPING RECEIVER_FOUR_SHADER RECEIVER_CUTOUT "\tOut = col;\n" RECEIVER_FOUR_STATE;
// Skinned four-map receiver, again on POSITION_SKIN_CASTER so that its vertices agree with those
// of script_shadowzbuffer_tree.
const char* const script_shadowmapping4_tree =
    FORMAT_SKIN DEFINES_COMMON DEFINES_SKIN RECEIVER_FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN_CASTER MAPPING_UV
        RECEIVER_FOUR_MAPPING RECEIVER_FOUR_SHADER RECEIVER_CUTOUT "\tOut = col;\n" RECEIVER_FOUR_STATE;

// ---- shadow volumes

const char* const script_shadow_volum = FORMAT_STATIC DEFINES_COMMON VOLUME_DEFINES
    "VECTOR VAR;\n" TECHNIQUE_MODEL3
    "[POSITION]\n\twPos = iPos *4 WORLD;\n" NORMAL_STATIC VOLUME_EXTRUDE("VAR.y", "VAR.x") VOLUME_PROJECT("VAR.z")
        VOLUME_STATE;
// A skinned object's volume: each vertex is carried by the palette entry of its first bone, which already places
// it in the world. The drawer sets the render target back to the frame before it draws, so the text asks for
// the two-sided stencil count itself.
const char* const script_shadow_treeobj = FORMAT_SKIN DEFINES_COMMON DEFINES_SKIN VOLUME_DEFINES
    "VECTOR VAR;\n" TECHNIQUE_MODEL3 "[POSITION]\n"
    "\twPos = iPos*4PALETTE[iWIndices.x];\n"
    "\tN = iNorm*3PALETTE[iWIndices.x];\n"
    "\tN = normalise(N);\n" VOLUME_EXTRUDE("VAR.y", "VAR.x") VOLUME_PROJECT("VAR.z") VOLUME_STATE_TWO_SIDED;
// The two key positions are blended by Interpolant and taken through WORLD, so the extrusion works
// in world space as in the other volumes. wPos and N must both be set before VOLUME_EXTRUDE uses
// them. VAR carries three separate floats: x is the extrusion length, y the limit that decides
// which vertices move, and z the near limit for the projection. script_shadows_inside passes
// "0.0", "Len.x" and "ZNear.z" in the same places.
const char* const script_morph_shadow = FORMAT_MORPH DEFINES_COMMON DEFINES_MORPH VOLUME_DEFINES
    "VECTOR VAR;\n" TECHNIQUE_MODEL3
    "[POSITION]\n\twPos = interpolate(iPos,iPos2,Interpolant,WORLD);\n" NORMAL_MORPH VOLUME_EXTRUDE("VAR.y", "VAR.x")
        VOLUME_PROJECT("VAR.z") VOLUME_STATE;
// Seen from inside, every face turned from the light is extruded; the length and the near limit come as two
// floats, "Len" and "ZNear".
const char* const script_shadows_inside = FORMAT_STATIC DEFINES_COMMON VOLUME_DEFINES
    "VECTOR Len;\nVECTOR ZNear;\n" TECHNIQUE_ALL_CARDS
    "[POSITION]\n\twPos = iPos *4 WORLD;\n" NORMAL_STATIC VOLUME_EXTRUDE("0.0", "Len.x") VOLUME_PROJECT("ZNear.z")
        VOLUME_STATE;

// ---- light maps and vegetal cards

const char* const script_light_maps = "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n" DEFINES_COMMON
                                      "TEXTURE LightTex;\nVECTOR Decal;\n" TECHNIQUE_ALL_CARDS POSITION_STATIC_DIRECT
                                      "[DIFFUSE]\n\toDiffuse = iDiffuse;\n"
                                      "[MAPPING0]\n\toTexture0.xy = iTexture0.xy + Decal.xy;\n"
                                      "[SHADER]\n"
                                      "\tOut = sample(0,Tex0);\n"
                                      "\tOut = Out * Diffuse;\n"
                                      "[RENDER_STATE]\n\tTexture[0] LightTex\n\tTextureCoordinate[0] TexCoo0\n"
                                      "\tBlend True\n\tSrcBlend DstColor\n\tDstBlend SrcColor\n\tZBufferWrite False\n"
                                      "[END]\n";

const char* const script_shadowvegetals =
    "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n" DEFINES_COMMON
    "TEXTURE Tex;\nTEXTURE Shadow;\nVECTOR Decal;\n" TECHNIQUE_ALL_CARDS POSITION_STATIC_DIRECT
    "[DIFFUSE]\n\toDiffuse = iDiffuse;\n" MAPPING_UV "[MAPPING1]\n\toTexture1.xy = iTexture0.xy + Decal.xy;\n"
    "[RENDER_STATE]\n\tTexture[0] Tex\n\tTexture[1] Shadow\n\tTextureCoordinate[0] TexCoo0\n"
    "\tTextureCoordinate[1] TexCoo1\n"
    "\tColorOp[0] Modulate\n\tColorArg1[0] Texture\n\tColorArg2[0] Diffuse\n"
    "\tAlphaOp[0] Modulate\n\tAlphaArg1[0] Texture\n\tAlphaArg2[0] Diffuse\n"
    "\tColorOp[1] Modulate\n\tColorArg1[1] Texture\n\tColorArg2[1] Current\n" STATE_ALPHATEST "[END]\n";

// ---- point-lit passes: the light in the vertex's normal frame, packed into the specular colour

const char* const script_bump_wo = FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS LIT_PIXEL LIT_STATE;
// NORMAL_MORPH must come before LIT_FRAME, since the frame is built round the blended normal, and
// LIT_OUTPUTS must follow the frame it writes from. From LIT_FRAME on, the fragments are those of
// script_bump_wo.
const char* const script_bump_wo_morph =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS LIT_PIXEL LIT_STATE;
// Built from the same fragments in the same order as script_bump_wo, so the two texts are
// identical and any difference in the result must come from the caller. A compiler may store equal
// literals once, so do not tell the two passes apart by comparing pointers.
const char* const script_bump_wo_added = FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS LIT_PIXEL LIT_STATE;
// Identical in content to script_bump_wo_morph, with the same caution about comparing pointers. An
// edit made directly in one of the pair does not reach the other; an edit to a shared fragment
// does.
const char* const script_bump_wo_added_morph =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS LIT_PIXEL LIT_STATE;

// The pixel is the interpolated vertex light alone, with no texture sampled. The light is worked
// out per vertex in MORPH_LIGHT, so its detail is limited by how finely the mesh is divided.
const char* const script_morph =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT
    "[SHADER]\n\tOut = Diffuse;\n" LIT_STATE;
// Same vertex work as script_morph, but the light is multiplied by the texel: 0.5 under a light of
// 0.8 gives 0.4. The product covers all four components, so the alpha is scaled as well.
const char* const script_morph_plain =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT
    "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" LIT_STATE;

// ---- directional light, with and without the ambient term

const char* const script_bump_wo_d =
    FORMAT_STATIC DEFINES_REFLECTED DIRECTIONAL_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC DIRECTIONAL_FRAME "[SHADER]\n" DIRECTIONAL_TERM
    "\tOut = col * Diffuse;\n\tOut.rgb = Out.rgb * k.xxx;\n" LIT_STATE;
// DIRECTIONAL_TERM must run first, because it leaves the texel in col and the light factor in k.x.
// Colour is then col x Diffuse x k.x, for example 0.8 x 0.5 x 0.5 = 0.2, while alpha is col.a x
// Diffuse.a only, so turning from the light darkens a surface without making it more transparent.
const char* const script_bump_wo_d_morph =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH DIRECTIONAL_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH DIRECTIONAL_FRAME "[SHADER]\n" DIRECTIONAL_TERM
    "\tOut = col * Diffuse;\n\tOut.rgb = Out.rgb * k.xxx;\n" LIT_STATE;

// Ambient is declared here because DIRECTIONAL_DEFINES is shared with the texts that do without
// it. AMBIENT_TO_PIXEL passes it on from the vertex side to DIRECTIONAL_AMBIENT_PIXEL, so the two
// fragments belong together. The text ends in OPAQUE_STATE where script_bump_wo_d has LIT_STATE,
// so swapping one text for the other also changes the render state.
const char* const script_bump_wo_d_amb = FORMAT_STATIC DEFINES_REFLECTED DIRECTIONAL_DEFINES
    "VECTOR Ambient;\n" TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC DIRECTIONAL_FRAME AMBIENT_TO_PIXEL DIRECTIONAL_AMBIENT_PIXEL OPAQUE_STATE;
// Morph form of the text above: only format, morph declarations, position and normal differ, and
// the ambient declaration has to be kept in step by hand.
const char* const script_bump_wo_d_amb_morph = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH DIRECTIONAL_DEFINES
    "VECTOR Ambient;\n" TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH DIRECTIONAL_FRAME AMBIENT_TO_PIXEL DIRECTIONAL_AMBIENT_PIXEL OPAQUE_STATE;

// ---- ambient passes

const char* const script_ambient =
    FORMAT_STATIC DEFINES_REFLECTED AMBIENT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC AMBIENT_PASS;
// No normal is fetched, as the ambient term does not depend on direction. AMBIENT_PASS supplies
// everything after the position.
const char* const script_ambient_morph =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH AMBIENT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH AMBIENT_PASS;
// Same fragments in the same order as script_ambient_morph, so both names give the same text.
const char* const script_morph_ambient =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH AMBIENT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH AMBIENT_PASS;
// Uses POSITION_SKIN like script_bump2, so the ambient and the lit pass of a skinned object put
// each vertex at the same depth and can be laid over one another.
const char* const script_bump2_ambient =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN AMBIENT_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN AMBIENT_PASS;

// ---- two point lights per vertex, with the normal-map terms on top

const char* const script_bump = FORMAT_STATIC DEFINES_REFLECTED
    "TEXTURE Tex;\nTEXTURE Bump;\nVECTOR Light;\nVECTOR Color;\nVECTOR Attenuation;\nVECTOR Light2;\n"
    "VECTOR Color2;\nVECTOR Attenuation2;\nVECTOR Ambient;\nVECTOR Camera;\nVECTOR Specular;\n"
    "CONST up=0.0,-1.0,0.0,0.0;\nCONST halves=0.5,0.5,0.5,0.5;\n" TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC "\tT = tgt(up,N);\n"
    "\tB = N ^ T;\n"
    "\tu = Light - wPos;\n"
    "\td.x = norm(u.xyz);\n"
    "\tu = normalise(u);\n"
    "\tk.x = (u | N);\n"
    "\tk.x = max(k.x,0.0);\n"
    "\tat.x = rcp(d.x);\n"
    "\tk.x = k.x * at.x * Attenuation.x;\n"
    "\tlit = Color * k.xxxx;\n"
    "\tv = Light2 - wPos;\n"
    "\td.y = norm(v.xyz);\n"
    "\tv = normalise(v);\n"
    "\tk.y = (v | N);\n"
    "\tk.y = max(k.y,0.0);\n"
    "\tat.y = rcp(d.y);\n"
    "\tk.y = k.y * at.y * Attenuation2.x;\n"
    "\tlit = lit + Color2 * k.yyyy;\n"
    "\tlit = lit + Ambient;\n"
    "\toDiffuse = saturate(lit);\n"
    "\tlt.x = (u | T);\n"
    "\tlt.y = (u | B);\n"
    "\tlt.z = (u | N);\n"
    "\tlt.w = 0.0;\n" MAPPING_UV "[MAPPING2]\n\toTexture2 = lt * halves + halves;\n[MAPPING1]\n"
    "\te = Camera - wPos;\n"
    "\te = normalise(e);\n"
    "\th = u + e;\n"
    "\th = normalise(h);\n"
    "\toTexture1.x = (h | T);\n"
    "\toTexture1.y = (h | B);\n"
    "\toTexture1.z = (h | N);\n"
    "\toTexture1.w = Specular.x;\n"
    "[SHADER]\n"
    "\tcol = sample(0,Tex0);\n"
    "\tb = sample(1,Tex0);\n"
    "\tn = HalfScale(b);\n"
    "\tl = coord(Tex2);\n"
    "\tl = HalfScale(l);\n"
    "\th = coord(Tex1);\n"
    "\tk.x = (n | l);\n"
    "\tk.x = saturate(k.x);\n"
    "\tk.y = (n | h);\n"
    "\tk.y = saturate(k.y);\n"
    "\tk.y = pow(k.y,16.0);\n"
    "\tk.y = k.y * h.w;\n"
    "\tOut.rgb = col.rgb * Diffuse.rgb;\n"
    "\tOut.rgb = Out.rgb * k.xxx;\n"
    "\tOut.rgb = Out.rgb + k.yyy;\n"
    "\tOut.a = col.a;\n"
    "[RENDER_STATE]\n" STATE_TEX_BUMP STATE_ALPHATEST "[END]\n";

// ---- skinned objects: the point light with an environment term

const char* const script_bump2 =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN
    "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING LIT_PIXEL ENV_TERM_PIXEL ENV_TERM_STATE;

// ---- environment-mapped, normal-mapped objects

const char* const script_envmap_bump =
    FORMAT_STATIC DEFINES_REFLECTED ENVMAP_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC "[DIFFUSE]\n" NORMAL_STATIC
    ENVMAP_VERTEX(ENVMAP_LIGHT)
ENVMAP_PIXEL ENVMAP_STATE;
// ENVMAP_VERTEX takes the light lines as its argument and splices them into the vertex part, after
// the normal they need. The morph and static texts thus share the whole calculation and differ
// only in where position and normal come from.
const char* const script_envmap_bump_morph =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH ENVMAP_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH
    ENVMAP_VERTEX(ENVMAP_LIGHT)
ENVMAP_PIXEL ENVMAP_STATE;
// Only the spliced light lines differ from script_envmap_bump. No extra declaration is added,
// unlike in script_bump_wo_d_amb, so whatever ENVMAP_AMBIENT_LIGHT reads must be declared by the
// shared defines.
const char* const script_envmap_bump_amb =
    FORMAT_STATIC DEFINES_REFLECTED ENVMAP_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC "[DIFFUSE]\n" NORMAL_STATIC
    ENVMAP_VERTEX(ENVMAP_AMBIENT_LIGHT)
ENVMAP_PIXEL ENVMAP_STATE;
// Combines the vertex source of script_envmap_bump_morph with the light lines of
// script_envmap_bump_amb; pixel part and state are common to all four.
const char* const script_envmap_bump_morph_amb =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH ENVMAP_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH
    ENVMAP_VERTEX(ENVMAP_AMBIENT_LIGHT)
ENVMAP_PIXEL
ENVMAP_STATE;

// ---- water: the screen-projected reflection perturbed by sums of sines

const char* const script_water =
    FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX("Color") WATER_PIXEL("")
        WATER_STATE;
// WATER_BUMP_PERTURB is inserted into the pixel lines of WATER_PIXEL, so it may only use names
// already set at that point and must leave its result where the following lines look for it. The
// vertex part equals that of script_water.
const char* const script_water_bump =
    FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX("Color")
        WATER_PIXEL(WATER_BUMP_PERTURB) WATER_STATE;
// The argument of WATER_VERTEX is pasted in as an expression, not passed as a value. "Color *
// Ambient" multiplies component by component, so 0.8 under an ambient of 0.5 gives 0.4 and a zero
// ambient gives black. Ambient is declared in this text because WATER_DEFINES serves the texts
// without it too.
const char* const script_water_amb = FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES
    "VECTOR Ambient;\n" TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX("Color * Ambient") WATER_PIXEL("") WATER_STATE;
// Uses both variations at once: the ambient product on the vertex side and the bump lines on the
// pixel side. They do not touch each other, so each can be changed on its own.
const char* const script_water_amb_bump = FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES
    "VECTOR Ambient;\n" TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX("Color * Ambient") WATER_PIXEL(WATER_BUMP_PERTURB)
        WATER_STATE;

// ---- Phong-textured reflection

const char* const script_ref =
    FORMAT_STATIC DEFINES_REFLECTED REF_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC "[DIFFUSE]\n" NORMAL_STATIC REF_PASS;
// REF_PASS starts from the normal, so NORMAL_MORPH must stand before it, within the diffuse
// section opened by the literal.
const char* const script_ref_morph =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH REF_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH REF_PASS;

// ---- spot texture without a shadow map: the light times the spot texel at
// (0.5, 0.5) + (xy / w) x Radius.xy of the spot's projection

const char* const script_morph_spm =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES SPOT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT SPOT_MAPPING "[SHADER]\n\tOut = Diffuse;\n" SPOT_PIXEL
                                 "[RENDER_STATE]\n" STATE_TEX_BUMP SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// SPOT_PIXEL scales what is already in Out, so it must follow the line that multiplies texel and
// light. For the coordinate, x = 2, w = 4 and Radius.x = 0.5 give 0.5 + 0.5 x 0.5 = 0.75; a point
// on the spot's axis reads the centre of the texture.
const char* const script_morph_plain_spm =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES SPOT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT SPOT_MAPPING "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" SPOT_PIXEL
                                 "[RENDER_STATE]\n" STATE_TEX_BUMP SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// The render state is spelled out instead of using LIT_STATE, because SPOT_STATE_LINE has to sit
// between the section header and "[END]". Where the spot texel is black the product is zero, so
// the additive pass brings no light there.
const char* const script_bump_wo_spm =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES SPOT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS SPOT_MAPPING LIT_PIXEL SPOT_PIXEL
    "[RENDER_STATE]\n" STATE_TEX_BUMP SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// Morph form of script_bump_wo_spm. LIT_PIXEL must stay ahead of SPOT_PIXEL, which needs the
// finished light in Out.
const char* const script_bump_wo_morph_spm =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES SPOT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS SPOT_MAPPING LIT_PIXEL SPOT_PIXEL
    "[RENDER_STATE]\n" STATE_TEX_BUMP SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// ENV_TERM_PIXEL comes before SPOT_PIXEL so that the spot texel dims the environment term together
// with the light; the other way round, the reflection would show outside the cone as well. Env is
// bound to stage 2 by hand, so the spot texture needs a stage of its own.
const char* const script_bump2_spm =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES SPOT_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN
    "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING SPOT_MAPPING LIT_PIXEL ENV_TERM_PIXEL SPOT_PIXEL
    "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
