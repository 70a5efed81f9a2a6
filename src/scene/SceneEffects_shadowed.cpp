// The scene's built-in effect texts of the direct and soft shadow-map methods: each lit family with
// the shadow term of one map ("REF", "Shd"), of four maps ("REF1".."REF4", "Shd1".."Shd4"), of a spot's
// map, and of a spot's map with its projected texture; the SOFT versions filter the map through five
// rings of taps; and the ambient passes darkened by the map(s).
// Texture stages: 0 Tex, 1 Bump, 2 Env, 3 Spot, 4 Shd or Shd1, 5 to 7 Shd2 to Shd4. Coordinate sets:
// 0 to 2 the family's own, 3 and 4 the spot texture, 5 and 6 the single map, 3 to 7 the four maps.
// Globals: defines the text pointers; read-only after static initialisation. Any thread may read them.
#include "scene/SceneEffects.h"
#include "scene/SceneEffectsFragments.h"

// ---- the single map: its position (set 5) and the pixel's light depth and blur (set 6)

#define ONE_DEFINES "TEXTURE Shd;\nMATRIX REF;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\n"
#define SHADOW_DEPTH(set)                                                                                              \
	"[MAPPING" #set "]\n"                                                                                              \
	"\tsu = wPos - LIGHTPOS;\n"                                                                                        \
	"\tsd.w = norm(su.xyz);\n"                                                                                         \
	"\tsd.x = sd.w * MULTI.x;\n"                                                                                       \
	"\toTexture" #set ".x = sd.x - MULTI.z;\n"                                                                         \
	"\toTexture" #set ".y = VSParams.y;\n"
// Takes sets 5 and 6, which leaves 3 and 4 free; the SPOTM texts depend on that, because they add
// SPOT_MAPPING beside this one. Whatever writes these sets must agree with the coord(Tex5) and
// coord(Tex6) reads in ONE_TERM and ONE_SOFT_TERM.
#define ONE_MAPPING "[MAPPING5]\n\toTexture5 = wPos *4 REF;\n" SHADOW_DEPTH(6)
// lf.x: 1 lit, 0 shadowed; lit outside the map
#define ONE_TERM                                                                                                       \
	"\tsm = coord(Tex5);\n"                                                                                            \
	"\tsm = ProcessShadowCoord(sm);\n"                                                                                 \
	"\tsz = coord(Tex6);\n"                                                                                            \
	"\tlf.x = CalculateShadowMappingIntegrate(sm,sz.x,4);\n"
// a spot gives no light behind its map or outside it
#define SPOT_BOUNDS "\tlf.x = BoundsViewAffect(sm);\n"

// ---- four maps of one light: positions in sets 3 to 6, the depth in set 7

#define FOUR_DEFINES                                                                                                   \
	"TEXTURE Shd1;\nTEXTURE Shd2;\nTEXTURE Shd3;\nTEXTURE Shd4;\nMATRIX REF1;\nMATRIX REF2;\nMATRIX REF3;\n"           \
	"MATRIX REF4;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\n"
// One depth is enough for four maps, because it is the distance to the same LIGHTPOS whichever map
// is looked up; only the positions differ. Sets 3 to 7 are all used, so this block can't be
// combined with the spot texture's coordinates in sets 3 and 4.
#define FOUR_MAPPING                                                                                                   \
	"[MAPPING3]\n\toTexture3 = wPos *4 REF1;\n[MAPPING4]\n\toTexture4 = wPos *4 REF2;\n"                               \
	"[MAPPING5]\n\toTexture5 = wPos *4 REF3;\n[MAPPING6]\n\toTexture6 = wPos *4 REF4;\n" SHADOW_DEPTH(7)
// Relies on FOUR_TERM having loaded sz and set lf.x to 1 first. The maps combine by
// multiplication: one that doesn't cover the pixel contributes 1 and changes nothing, while a
// single 0 makes the pixel dark whatever the others say, as in 1 x 1 x 0 x 1 = 0. Both arguments
// end up in the text through #, so they must be literal digits.
#define FOUR_MAP(set, stage)                                                                                           \
	"\tsm = coord(Tex" #set ");\n"                                                                                     \
	"\tsm = ProcessShadowCoord(sm);\n"                                                                                 \
	"\tm.x = CalculateShadowMappingIntegrate(sm,sz.x," #stage ");\n"                                                   \
	"\tlf.x = lf.x * m.x;\n"
// The start value 1.0 has to come before the first FOUR_MAP, as each one multiplies into lf.x. Set
// and stage run one apart (set 3 goes with stage 4, up to set 6 with stage 7), matching
// FOUR_MAPPING and SHD_FOUR_LINES; a change to one of the three needs the same change in the
// others.
#define FOUR_TERM                                                                                                      \
	"\tsz = coord(Tex7);\n"                                                                                            \
	"\tlf.x = 1.0;\n" FOUR_MAP(3, 4) FOUR_MAP(4, 5) FOUR_MAP(5, 6) FOUR_MAP(6, 7)

// ---- the soft filter of one map, written once: centre term 3 where the pixel lies behind the stored
// depth and the map covers it (outside the map its texels belong to other directions); spread
// r = depth^2 x blur x (2000 d, or 1 when negative); five rings of four taps, each tap
// 1 where shadowed, ring weights 1.5, 1, 1, 2.5, 2, and no ring within 0.05 of the map border; the
// lit fraction 1 - 0.02857 x the count (35 at most). The lights with a falloff scale the spread by
// FALLOFF.x over its default 0.042.

#define SOFT_TAP(dx, dy, stage)                                                                                        \
	"\tofs.xy = o.xx * vector2(" #dx "," #dy ");\n"                                                                    \
	"\ttp = sm;\n"                                                                                                     \
	"\ttp.xy = sm.xy + ofs.xy;\n"                                                                                      \
	"\tm.x = CalculateShadowMapping(tp,sz.x," #stage ");\n"                                                            \
	"\tring.x = ring.x + m.x;\n"
// Four taps at the corners of a square, so they lie about 1.41 x offset x rr.x from the centre.
// ring.x restarts at zero for each ring, while cnt.x carries the weighted sum on to the next. With
// weight 1.5 and all four taps shadowed the ring adds 6; near the border bd.x is 0 and it adds
// nothing. rr.x, bd.x and cnt.x must be set before the first ring.
#define SOFT_RING_DIAGONAL(offset, weight, stage)                                                                      \
	"\to.x = rr.x * " #offset ";\n"                                                                                    \
	"\tring.x = 0.0;\n" SOFT_TAP(1.0, 1.0, stage) SOFT_TAP(-1.0, 1.0, stage) SOFT_TAP(1.0, -1.0, stage)                \
	    SOFT_TAP(-1.0, -1.0, stage) "\tring.x = ring.x * bd.x;\n"                                                      \
	                                "\tcnt.x = cnt.x + ring.x * " #weight ";\n"
// The same sum as the diagonal ring, but with taps straight along the two axes, at exactly offset
// x rr.x. SOFT_FILTER alternates the two shapes so that successive rings sample different
// directions. With weight 2.5 a fully shadowed ring adds 10, the largest share of the 35, ahead of
// the 8 from the last diagonal ring.
#define SOFT_RING_AXIAL(offset, weight, stage)                                                                         \
	"\to.x = rr.x * " #offset ";\n"                                                                                    \
	"\tring.x = 0.0;\n" SOFT_TAP(1.0, 0.0, stage) SOFT_TAP(-1.0, 0.0, stage) SOFT_TAP(0.0, 1.0, stage)                 \
	    SOFT_TAP(0.0, -1.0, stage) "\tring.x = ring.x * bd.x;\n"                                                       \
	                               "\tcnt.x = cnt.x + ring.x * " #weight ";\n"
// sm: map position, sz.x: depth, sz.y: blur; leaves the lit fraction in soft.x
#define SOFT_FILTER(spread, stage)                                                                                     \
	"\tst = sample(" #stage ",sm.xy);\n"                                                                               \
	"\tst = RGBToValue(st);\n"                                                                                         \
	"\tdd.x = sz.x - st.x;\n"                                                                                          \
	"\tcnt.x = 0.0;\n"                                                                                                 \
	"\tif (dd.x>0.0) cnt.x = 3.0;\n"                                                                                   \
	"\tcb.x = BoundsView(sm);\n"                                                                                       \
	"\tcnt.x = cnt.x * cb.x;\n"                                                                                        \
	"\tspr.x = dd.x * 2000.0;\n"                                                                                       \
	"\tif (spr.x<0.0) spr.x = 1.0;\n"                                                                                  \
	"\trr.x = sz.x * sz.x;\n"                                                                                          \
	"\trr.x = rr.x * sz.y;\n"                                                                                          \
	"\trr.x = rr.x * spr.x;\n" spread "\tbd.x = 1.0;\n"                                                                \
	"\tif (sm.x<0.05) bd.x = 0.0;\n"                                                                                   \
	"\tif (sm.y<0.05) bd.x = 0.0;\n"                                                                                   \
	"\tif (sm.x>0.95) bd.x = 0.0;\n"                                                                                   \
	"\tif (sm.y>0.95) bd.x = 0.0;\n" SOFT_RING_DIAGONAL(0.0005, 1.5, stage) SOFT_RING_AXIAL(0.0009, 1.0, stage)        \
	    SOFT_RING_DIAGONAL(0.0013, 1.0, stage) SOFT_RING_AXIAL(0.0017, 2.5, stage)                                     \
	        SOFT_RING_DIAGONAL(0.002, 2.0, stage) "\tsoft.x = cnt.x * 0.02857;\n"                                      \
	                                              "\tsoft.x = 1.0 - soft.x;\n"
// 23.8095238 is 1 / 0.042, so FALLOFF.x = 0.042 leaves the spread as it is, 0.084 doubles it and
// 0.021 halves it. It has to be pasted between the computation of rr.x and the first ring, which
// is where SOFT_FILTER puts its spread argument; after the rings it would have no effect.
#define SOFT_FALLOFF "\trr.x = rr.x * FALLOFF.x;\n\trr.x = rr.x * 23.8095238;\n"
// Needed by each text that pastes SOFT_FALLOFF, since FALLOFF is declared nowhere else here. The
// single-map soft texts without a spot pass an empty spread and leave this out; the four-map and
// spot ones include it.
#define SOFT_DEFINES "PSVECTOR FALLOFF;\n"

// Ends in lf.x like ONE_TERM, so the code after it works unchanged with either. With depth 0.5,
// blur 1 and a stored depth of 0.499, the gap of 0.001 gives a factor of 2, rr.x = 0.25 x 1 x 2 =
// 0.5, and the first ring lies at 0.00025. A pixel just behind the stored depth gets a tiny spread
// and so a sharp edge, which widens with the gap. The taps move a copy, tp, so sm still holds the
// map position for SPOT_BOUNDS.
#define ONE_SOFT_TERM(spread)                                                                                          \
	"\tsm = coord(Tex5);\n"                                                                                            \
	"\tsm = ProcessShadowCoord(sm);\n"                                                                                 \
	"\tsz = coord(Tex6);\n" SOFT_FILTER(spread, 4) "\tlf.x = soft.x;\n"
#define FOUR_SOFT_MAP(set, stage)                                                                                      \
	"\tsm = coord(Tex" #set ");\n"                                                                                     \
	"\tsm = ProcessShadowCoord(sm);\n" SOFT_FILTER(SOFT_FALLOFF, stage) "\tlf.x = lf.x * soft.x;\n"
// sz is read once and shared, as the filter doesn't write to it. The filter is pasted in full four
// times, giving four centre samples and 80 taps, so any line added to SOFT_FILTER or SOFT_TAP
// grows these texts many times over.
#define FOUR_SOFT_TERM                                                                                                 \
	"\tsz = coord(Tex7);\n"                                                                                            \
	"\tlf.x = 1.0;\n" FOUR_SOFT_MAP(3, 4) FOUR_SOFT_MAP(4, 5) FOUR_SOFT_MAP(5, 6) FOUR_SOFT_MAP(6, 7)

// ---- the spot texture of the SPOTM variants, on the spot's own projection "REF"
#define SPOTM_DEFINES "TEXTURE Spot;\nVECTOR Radius;\n"

// ---- render states with the shadow samplers
#define SHD_ONE_LINE "\tTexture[4] Shd\n"
// Binds the names declared in FOUR_DEFINES to the stage numbers that FOUR_TERM and FOUR_SOFT_TERM
// write into their lookups. The lookups use the number, not the name, so a reordering here would
// pair a map with another map's matrix.
#define SHD_FOUR_LINES "\tTexture[4] Shd1\n\tTexture[5] Shd2\n\tTexture[6] Shd3\n\tTexture[7] Shd4\n"
// Scales rgb only, so alpha stays as the family's pixel part left it. It must come after both the
// write to Out and the term that sets lf.x, and anything added to Out later would escape the
// shadow.
#define APPLY_LIGHT "\tOut.rgb = Out.rgb * lf.xxx;\n"

// ---- the families' own pixel parts where the shadow term enters inside them

// environment mapping: the light part (diffuse colour) is shadowed, the ambient part (specular) is not
#define ENVMAP_SHADOWED_LIGHT                                                                                          \
	"\tk.x = (VECLIGHT | N);\n"                                                                                        \
	"\tk.x = max(k.x,0.0);\n"                                                                                          \
	"\toDiffuse = Color * k.xxxx;\n"                                                                                   \
	"[SPECULAR]\n\toSpecular = Ambient;\n"
// The term is pasted between the texture sampling and the lighting, and has to leave its result in
// lf.x without touching col. Clamping comes after the ambient is added: with Diffuse 0.7 and
// Specular 0.4 a lit pixel gets 1.1, cut to 1.0, a shadowed one keeps 0.4, and half shadow gives
// 0.75. APPLY_LIGHT isn't used with this, because it would darken the ambient part too.
#define ENVMAP_SHADOWED_PIXEL(term)                                                                                    \
	ENVMAP_SAMPLE term "\tlight.rgb = Diffuse.rgb * lf.xxx;\n"                                                         \
	                   "\tlight.rgb = light.rgb + Specular.rgb;\n"                                                     \
	                   "\tlight.rgb = saturate(light.rgb);\n"                                                          \
	                   "\tOut.rgb = col.rgb * light.rgb;\n"                                                            \
	                   "\tOut.a = col.a;\n"
// directional light darkened by the map, plus the ambient colour
#define MIX_PIXEL(term)                                                                                                \
	"[SHADER]\n" DIRECTIONAL_TERM term "\tamb = coord(Tex1);\n"                                                        \
	"\tlight.rgb = Diffuse.rgb * k.xxx;\n"                                                                             \
	"\tlight.rgb = light.rgb * lf.xxx;\n"                                                                              \
	"\tlight.rgb = light.rgb + amb.rgb;\n"                                                                             \
	"\tOut.rgb = col.rgb * light.rgb;\n"                                                                               \
	"\tOut.a = col.a;\n"
// water: shadowed water keeps the ambient share of its colour
#define WATER_SHADE                                                                                                    \
	"\tshade.rgb = vector3(1.0,1.0,1.0) - Specular.rgb;\n"                                                             \
	"\tshade.rgb = shade.rgb * lf.xxx;\n"                                                                              \
	"\tshade.rgb = shade.rgb + Specular.rgb;\n"                                                                        \
	"\tOut.rgb = Out.rgb * shade.rgb;\n"
// the ambient pass: a shadowed pixel keeps half its ambient light
#define AMBIENT_SHADOWED_PIXEL                                                                                         \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tdark.x = lf.x * 0.5;\n"                                                                                         \
	"\tdark.x = dark.x + 0.5;\n"                                                                                       \
	"\tOut.rgb = col.rgb * Diffuse.rgb;\n"                                                                             \
	"\tOut.rgb = Out.rgb * dark.xxx;\n"                                                                                \
	"\tOut.a = col.a;\n"

// ---- the direct texts

const char* const script_water_sm1 = FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX(
        "Color") "[SPECULAR]\n\toSpecular = Ambient;\n" ONE_MAPPING WATER_PIXEL("") ONE_TERM WATER_SHADE
    "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE "\tZBuffer True\n\tZBufferWrite True\n[END]\n";
// Differs from the plain water text only in the perturbation handed to WATER_PIXEL. WATER_SHADE
// multiplies Out, so it must follow WATER_PIXEL. With an ambient of 0.3 a fully shadowed pixel
// keeps 0.3 of its colour, a half shadowed one 0.5 x 0.7 + 0.3 = 0.65 and a lit one all of it.
const char* const script_water_sm1_bump = FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX(
        "Color") "[SPECULAR]\n\toSpecular = Ambient;\n" ONE_MAPPING
    WATER_PIXEL(WATER_BUMP_PERTURB)
ONE_TERM WATER_SHADE "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE
                     "\tZBuffer True\n\tZBufferWrite True\n[END]\n";
// The pixel part samples no colour texture: Out is the interpolated light alone, darkened by the
// map.
const char* const script_morph_sm1 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT ONE_MAPPING "[SHADER]\n\tOut = Diffuse;\n" ONE_TERM APPLY_LIGHT
                                "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Despite its name this is the one that multiplies in Tex0. The product covers alpha as well,
// while APPLY_LIGHT afterwards touches only rgb, so the shadow never changes alpha.
const char* const script_morph_plain_sm1 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT ONE_MAPPING "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" ONE_TERM APPLY_LIGHT
                                "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Going from one map to four swaps four pieces together: the defines, the mapping, the term and
// the sampler lines. Changing only some of them leaves names undeclared or coordinate sets
// unwritten.
const char* const script_morph_sm4 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT FOUR_MAPPING "[SHADER]\n\tOut = Diffuse;\n" FOUR_TERM APPLY_LIGHT
                                 "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// The textured counterpart of script_morph_sm4; the texture multiplies Out before the four maps
// do.
const char* const script_morph_plain_sm4 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT FOUR_MAPPING "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" FOUR_TERM APPLY_LIGHT
                                 "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// ENV_TERM_PIXEL stands before the shadow term, so whatever it puts into Out is darkened together
// with the light. The reflection needs its own sampler line on stage 2, below the map on stage 4.
const char* const script_bump2_sm1 =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN
    "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING ONE_MAPPING LIT_PIXEL ENV_TERM_PIXEL ONE_TERM
        APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Env on stage 2 and the maps on stages 4 to 7 don't overlap, and the family's own sets 0 to 2
// stay clear of the maps' sets 3 to 7.
const char* const script_bump2_sm4 =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN
    "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING FOUR_MAPPING LIT_PIXEL ENV_TERM_PIXEL FOUR_TERM
        APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// Passing ENVMAP_SHADOWED_LIGHT to the vertex part goes together with ENVMAP_SHADOWED_PIXEL: the
// first sends light and ambient apart as Diffuse and Specular, the second darkens only Diffuse.
// Using one without the other would lose that split. The ambient is already in this pass, which is
// why it ends in STATE_OPAQUE rather than STATE_ADDITIVE.
const char* const script_envmap_bump_sm1 =
    FORMAT_STATIC DEFINES_REFLECTED ENVMAP_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
ONE_MAPPING ENVMAP_SHADOWED_PIXEL(ONE_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                            "\tTexture[2] Env\n" SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// The morph form changes the format, position and normal pieces and adds DEFINES_MORPH; everything
// from ENVMAP_VERTEX on is the same as in the static text, so a lighting change belongs in both.
const char* const script_envmap_bump_morph_sm1 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH ENVMAP_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
ONE_MAPPING ENVMAP_SHADOWED_PIXEL(ONE_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                            "\tTexture[2] Env\n" SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// The four maps only change lf.x. A pixel dark in any of them still keeps its full Specular,
// because the ambient is added after the product.
const char* const script_envmap_bump_sm4 =
    FORMAT_STATIC DEFINES_REFLECTED ENVMAP_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
FOUR_MAPPING ENVMAP_SHADOWED_PIXEL(FOUR_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                              "\tTexture[2] Env\n" SHD_FOUR_LINES STATE_OPAQUE "[END]\n";
// Combines the morph vertex pieces with the four-map pieces; the two choices are independent of
// each other.
const char* const script_envmap_bump_morph_sm4 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH ENVMAP_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
FOUR_MAPPING ENVMAP_SHADOWED_PIXEL(FOUR_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                              "\tTexture[2] Env\n" SHD_FOUR_LINES STATE_OPAQUE "[END]\n";
// The lit family without the reflection, so there is neither an Env sampler line nor ENV_TERM
// pieces. LIT_PIXEL has to write Out before APPLY_LIGHT scales it.
const char* const script_bump_wo_sm1 =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// NORMAL_MORPH must come before LIT_FRAME, in the same [DIFFUSE] section, as the static text has
// NORMAL_STATIC.
const char* const script_bump_wo_morph_sm1 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Needs sets 3 to 7 for the maps, so LIT_OUTPUTS may use no set above 2.
const char* const script_bump_wo_sm4 =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// The pixel part is the same as in the static four-map text; only the vertex side differs.
const char* const script_bump_wo_morph_sm4 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// Built from exactly the same pieces as script_bump_wo_sm1, so the two texts are equal. Code
// should not tell them apart by comparing pointers: whether equal literals share storage is left
// to the compiler.
const char* const script_bump_wo_added_sm1 =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Equal in text to script_bump_wo_morph_sm1; an edit meant for both has to be made twice.
const char* const script_bump_wo_added_morph_sm1 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Equal in text to script_bump_wo_sm4.
const char* const script_bump_wo_added_sm4 =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// Equal in text to script_bump_wo_morph_sm4.
const char* const script_bump_wo_added_morph_sm4 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// Here the diffuse factor k is applied in the pixel part, on rgb only, and the shadow multiplies
// on top of it. Though the light is directional, the shadow depth is still a distance from
// LIGHTPOS, so that position must be set for this text too.
const char* const script_bump_wo_d_sm1 =
    FORMAT_STATIC DEFINES_REFLECTED DIRECTIONAL_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC DIRECTIONAL_FRAME ONE_MAPPING "[SHADER]\n" DIRECTIONAL_TERM
    "\tOut = col * Diffuse;\n\tOut.rgb = Out.rgb * k.xxx;\n" ONE_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// The [SHADER] heading is written out here and DIRECTIONAL_TERM continues it, filling the col and
// k that the next lines use.
const char* const script_bump_wo_d_morph_sm1 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH DIRECTIONAL_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH DIRECTIONAL_FRAME ONE_MAPPING "[SHADER]\n" DIRECTIONAL_TERM
    "\tOut = col * Diffuse;\n\tOut.rgb = Out.rgb * k.xxx;\n" ONE_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Light and ambient in a single opaque pass. AMBIENT_TO_PIXEL hands the ambient over in set 1,
// where MIX_PIXEL reads it back, and it is added after the shadow: Diffuse 0.8, k 0.5 and ambient
// 0.2 give 0.6 when lit and 0.2 in full shadow. col and k are computed before the shadow term and
// used after it, so a term must not write to them.
const char* const script_bump_wo_d_mix_sm1 = FORMAT_STATIC DEFINES_REFLECTED DIRECTIONAL_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC DIRECTIONAL_FRAME AMBIENT_TO_PIXEL ONE_MAPPING MIX_PIXEL(
        ONE_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// MIX_PIXEL brings its own [SHADER] heading, so none is written here, and it must directly follow
// the mapping sections.
const char* const script_bump_wo_d_mix_morph_sm1 = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH DIRECTIONAL_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH DIRECTIONAL_FRAME AMBIENT_TO_PIXEL ONE_MAPPING MIX_PIXEL(
        ONE_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// SPOT_BOUNDS reads sm, which is loaded by the shadow term, so it has to stay between ONE_TERM and
// APPLY_LIGHT.
const char* const script_morph_spot =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT ONE_MAPPING "[SHADER]\n\tOut = Diffuse;\n" ONE_TERM SPOT_BOUNDS APPLY_LIGHT
                                "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// The same order as script_morph_spot, with the Tex0 product written to Out first.
const char* const script_morph_plain_spot = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT ONE_MAPPING
    "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" ONE_TERM SPOT_BOUNDS APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Light and reflection are both in Out before the spot's factor is applied, so APPLY_LIGHT scales
// them together.
const char* const script_bump2_spot =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN
    "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING ONE_MAPPING LIT_PIXEL ENV_TERM_PIXEL ONE_TERM
        SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE STATE_ADDITIVE
    "[END]\n";
// No spot texture is read here, so sets 3 and 4 and stage 3 stay unused.
const char* const script_bump_wo_spot =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_TERM SPOT_BOUNDS APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// A spot uses the single-map pieces throughout; SPOT_BOUNDS is all that sets this apart from
// script_bump_wo_morph_sm1.
const char* const script_bump_wo_morph_spot =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_TERM SPOT_BOUNDS APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// The projected texture needs four pieces to go together: SPOTM_DEFINES, SPOT_MAPPING, SPOT_PIXEL
// and SPOT_STATE_LINE. REF isn't in SPOTM_DEFINES because ONE_DEFINES already declares it, so the
// one matrix serves both the map and the texture.
const char* const script_morph_spotm = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES
    SPOTM_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT ONE_MAPPING SPOT_MAPPING
    "[SHADER]\n\tOut = Diffuse;\n" SPOT_PIXEL ONE_TERM SPOT_BOUNDS APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// SPOT_PIXEL comes after the Tex0 product and before the shadow term, so Out is already written
// when the spot's part starts.
const char* const script_morph_plain_spotm = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES
    ONE_DEFINES SPOTM_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT ONE_MAPPING SPOT_MAPPING
    "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" SPOT_PIXEL ONE_TERM SPOT_BOUNDS APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// The fullest single-map text, with samplers on stages 0 to 4: the usual two, Env on 2, Spot on 3
// and Shd on 4.
const char* const script_bump2_spotm =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES ONE_DEFINES SPOTM_DEFINES TECHNIQUE_MODEL3
        POSITION_SKIN "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING ONE_MAPPING SPOT_MAPPING
            LIT_PIXEL ENV_TERM_PIXEL SPOT_PIXEL ONE_TERM SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP
                      "\tTexture[2] Env\n" SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// SPOT_MAPPING follows ONE_MAPPING though its sets are lower; each section carries its own number,
// so the sets don't depend on the order of the text.
const char* const script_bump_wo_spotm =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES SPOTM_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING SPOT_MAPPING LIT_PIXEL SPOT_PIXEL ONE_TERM SPOT_BOUNDS
        APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// The spot pieces sit in the same places as in the static text, as neither they nor the shadow
// pieces depend on how the vertex position was made, only on wPos.
const char* const script_bump_wo_morph_spotm =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES SPOTM_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING SPOT_MAPPING LIT_PIXEL SPOT_PIXEL ONE_TERM SPOT_BOUNDS
        APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";

// ---- their soft versions

const char* const script_water_sm1_soft = FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX(
        "Color") "[SPECULAR]\n\toSpecular = Ambient;\n" ONE_MAPPING WATER_PIXEL("") ONE_SOFT_TERM("") WATER_SHADE
    "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE "\tZBuffer True\n\tZBufferWrite True\n[END]\n";
// The empty argument leaves the spread to depth, blur and gap alone, so FALLOFF isn't declared.
// The filter's partial result passes through WATER_SHADE smoothly: lf.x = 0.6 with an ambient of
// 0.3 gives 0.72.
const char* const script_water_sm1_soft_bump = FORMAT_STATIC DEFINES_REFLECTED WATER_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC WATER_VERTEX(
        "Color") "[SPECULAR]\n\toSpecular = Ambient;\n" ONE_MAPPING WATER_PIXEL(WATER_BUMP_PERTURB) ONE_SOFT_TERM("")
        WATER_SHADE "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE
                    "\tZBuffer True\n\tZBufferWrite True\n[END]\n";
// Example of the count: a shadowed centre plus two shadowed taps of the first ring make 3 + 2 x
// 1.5 = 6, so lf.x is 1 - 6 x 0.02857, about 0.83. With a blur of 0 all taps fall on the centre
// position.
const char* const script_morph_sm1_soft = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES
    TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT ONE_MAPPING "[SHADER]\n\tOut = Diffuse;\n" ONE_SOFT_TERM("") APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Only the term differs from script_morph_plain_sm1; mapping and samplers are shared, as the
// filter needs no extra coordinates.
const char* const script_morph_plain_sm1_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
        MORPH_LIGHT ONE_MAPPING "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" ONE_SOFT_TERM("")
            APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// SOFT_DEFINES is required because FOUR_SOFT_MAP pastes SOFT_FALLOFF in every case, unlike the
// single-map term, where the caller chooses.
const char* const script_morph_sm4_soft = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES FOUR_DEFINES
    SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT FOUR_MAPPING
    "[SHADER]\n\tOut = Diffuse;\n" FOUR_SOFT_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// The four filtered results multiply, so partial shadows from overlapping maps deepen each other:
// 0.8 and 0.5 give 0.4.
const char* const script_morph_plain_sm4_soft = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES
    FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT FOUR_MAPPING
    "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" FOUR_SOFT_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// The filter uses many scratch names (st, dd, cnt, cb, spr, rr, bd, o, ofs, tp, m, ring, soft).
// Here Out is complete before it runs, so only Out has to survive it.
const char* const script_bump2_sm1_soft =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN
    "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING ONE_MAPPING LIT_PIXEL ENV_TERM_PIXEL ONE_SOFT_TERM(
        "") APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Both the reflection pieces and the four filters are present, which makes this one of the longest
// texts; the declarations and samplers still follow the direct four-map text, plus FALLOFF.
const char* const script_bump2_sm4_soft =
    FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3
        POSITION_SKIN "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING FOUR_MAPPING LIT_PIXEL
            ENV_TERM_PIXEL FOUR_SOFT_TERM APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP
                      "\tTexture[2] Env\n" SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
const char* const script_envmap_bump_sm1_soft =
    FORMAT_STATIC DEFINES_REFLECTED ENVMAP_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
ONE_MAPPING ENVMAP_SHADOWED_PIXEL(ONE_SOFT_TERM("")) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                                     "\tTexture[2] Env\n" SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// The morph pieces end before ENVMAP_VERTEX, and the filtered pixel part is the same as in the
// static text.
const char* const script_envmap_bump_morph_sm1_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH ENVMAP_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
ONE_MAPPING ENVMAP_SHADOWED_PIXEL(ONE_SOFT_TERM("")) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                                     "\tTexture[2] Env\n" SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// FOUR_SOFT_TERM takes no argument, since its falloff scaling is built in; SOFT_DEFINES must
// therefore be listed here.
const char* const script_envmap_bump_sm4_soft =
    FORMAT_STATIC DEFINES_REFLECTED ENVMAP_DEFINES FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
FOUR_MAPPING ENVMAP_SHADOWED_PIXEL(FOUR_SOFT_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                                   "\tTexture[2] Env\n" SHD_FOUR_LINES STATE_OPAQUE "[END]\n";
// The ambient is added after all four filters, so even a full count in each map leaves Specular
// untouched.
const char* const script_envmap_bump_morph_sm4_soft = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH ENVMAP_DEFINES
    FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH "[DIFFUSE]\n" NORMAL_MORPH
    ENVMAP_VERTEX(ENVMAP_SHADOWED_LIGHT)
FOUR_MAPPING ENVMAP_SHADOWED_PIXEL(FOUR_SOFT_TERM) "[RENDER_STATE]\n" STATE_TEX_BUMP
                                                   "\tTexture[2] Env\n" SHD_FOUR_LINES STATE_OPAQUE "[END]\n";
// The filter starts only after LIT_PIXEL has finished Out, and APPLY_LIGHT picks up its lf.x as it
// does with the direct term.
const char* const script_bump_wo_sm1_soft =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_SOFT_TERM("") APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Uses the same fixed ring offsets as the static text; they are in map coordinates and don't
// depend on the mesh kind.
const char* const script_bump_wo_morph_sm1_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_SOFT_TERM("") APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Compared with the single-map soft text this also adds the FALLOFF scaling, so the same depth and
// blur give the same spread only at FALLOFF.x = 0.042.
const char* const script_bump_wo_sm4_soft =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_SOFT_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// FALLOFF has to be set for this text as well; a value of 0 would shrink each ring to the centre
// position.
const char* const script_bump_wo_morph_sm4_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_SOFT_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// Equal in text to script_bump_wo_sm1_soft, as the direct pair is.
const char* const script_bump_wo_added_sm1_soft =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_SOFT_TERM("") APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Equal in text to script_bump_wo_morph_sm1_soft.
const char* const script_bump_wo_added_morph_sm1_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL ONE_SOFT_TERM("") APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Equal in text to script_bump_wo_sm4_soft.
const char* const script_bump_wo_added_sm4_soft =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_SOFT_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// Equal in text to script_bump_wo_morph_sm4_soft.
const char* const script_bump_wo_added_morph_sm4_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES FOUR_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS FOUR_MAPPING LIT_PIXEL FOUR_SOFT_TERM APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES STATE_ADDITIVE "[END]\n";
// k is used up before the filter starts, so here only Out has to last through it, whereas the mix
// texts need col and k afterwards.
const char* const script_bump_wo_d_sm1_soft =
    FORMAT_STATIC DEFINES_REFLECTED DIRECTIONAL_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC DIRECTIONAL_FRAME ONE_MAPPING "[SHADER]\n" DIRECTIONAL_TERM
    "\tOut = col * Diffuse;\n\tOut.rgb = Out.rgb * k.xxx;\n" ONE_SOFT_TERM("") APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// A directional light passes the empty spread, so its softness comes from the blur in VSParams.y,
// the depth and the gap to the stored depth.
const char* const script_bump_wo_d_morph_sm1_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH DIRECTIONAL_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH DIRECTIONAL_FRAME ONE_MAPPING "[SHADER]\n" DIRECTIONAL_TERM
    "\tOut = col * Diffuse;\n\tOut.rgb = Out.rgb * k.xxx;\n" ONE_SOFT_TERM("") APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// The soft term runs between DIRECTIONAL_TERM and the lines that use col and k. That works because
// the filter writes to neither; a new scratch name in SOFT_FILTER must also avoid amb and light.
const char* const script_bump_wo_d_mix_sm1_soft = FORMAT_STATIC DEFINES_REFLECTED DIRECTIONAL_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC DIRECTIONAL_FRAME AMBIENT_TO_PIXEL ONE_MAPPING MIX_PIXEL(
        ONE_SOFT_TERM("")) "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// A partly lit pixel keeps its whole ambient: Diffuse 0.8, k 0.5, ambient 0.2 and lf.x 0.5 give
// 0.4.
const char* const script_bump_wo_d_mix_morph_sm1_soft = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH DIRECTIONAL_DEFINES
    "VECTOR Ambient;\n" ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH DIRECTIONAL_FRAME AMBIENT_TO_PIXEL ONE_MAPPING MIX_PIXEL(
        ONE_SOFT_TERM("")) "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_OPAQUE "[END]\n";
// Spots pass SOFT_FALLOFF, so the text needs SOFT_DEFINES although it has a single map. A base
// spread of 0.5 with FALLOFF.x 0.021 becomes 0.25.
const char* const script_morph_spot_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3
        POSITION_MORPH MORPH_LIGHT ONE_MAPPING "[SHADER]\n\tOut = Diffuse;\n" ONE_SOFT_TERM(SOFT_FALLOFF)
            SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// SPOT_BOUNDS still finds the unmoved map position after the filter, because each tap shifted tp
// and not sm.
const char* const script_morph_plain_spot_soft = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES
    ONE_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT ONE_MAPPING
    "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" ONE_SOFT_TERM(SOFT_FALLOFF) SPOT_BOUNDS APPLY_LIGHT
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// The spread argument is text pasted into the filter, not a value; it may use rr.x, which is
// complete at that point, but not ring or cnt results, which come later.
const char* const script_bump2_spot_soft = FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES
    ONE_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN
    "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME LIT_OUTPUTS ENV_TERM_MAPPING ONE_MAPPING LIT_PIXEL ENV_TERM_PIXEL
    ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// Shares the vertex side with script_bump_wo_spot; FALLOFF and the filter lines are the only
// additions.
const char* const script_bump_wo_spot_soft =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL
    ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// As in the static soft spot, the order is filter, SPOT_BOUNDS, APPLY_LIGHT, with lf.x passed
// along between them.
const char* const script_bump_wo_morph_spot_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING LIT_PIXEL
    ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE STATE_ADDITIVE "[END]\n";
// SPOT_PIXEL runs before the filter, so the projected texture is looked up once for the pixel and
// isn't blurred by the rings, which sample only the map.
const char* const script_morph_spotm_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES ONE_DEFINES SPOTM_DEFINES SOFT_DEFINES
        TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT ONE_MAPPING SPOT_MAPPING "[SHADER]\n\tOut = Diffuse;\n" SPOT_PIXEL
        ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// Out collects texture, light and spot texture in that order before the filter begins, and
// APPLY_LIGHT then scales the result once.
const char* const script_morph_plain_spotm_soft = FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH MORPH_LIGHT_DEFINES
    ONE_DEFINES SPOTM_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH MORPH_LIGHT ONE_MAPPING SPOT_MAPPING
    "[SHADER]\n\tOut = sample(0,Tex0);\n\tOut = Out * Diffuse;\n" SPOT_PIXEL
    ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// The longest of the spot texts. Its defines bring together the reflection, the map, the spot
// texture and FALLOFF, each declared in just one of the macros, so none of them can be dropped on
// its own.
const char* const script_bump2_spotm_soft = FORMAT_SKIN DEFINES_REFLECTED DEFINES_SKIN LIT_DEFINES ENV_TERM_DEFINES
    ONE_DEFINES SPOTM_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_SKIN "[DIFFUSE]\n" NORMAL_SKIN LIT_FRAME
        LIT_OUTPUTS ENV_TERM_MAPPING ONE_MAPPING SPOT_MAPPING LIT_PIXEL ENV_TERM_PIXEL SPOT_PIXEL
        ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP
                        "\tTexture[2] Env\n" SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// Stage 4 is written into the filter by ONE_SOFT_TERM and must stay the one named by SHD_ONE_LINE;
// the spot texture keeps to stage 3.
const char* const script_bump_wo_spotm_soft =
    FORMAT_STATIC DEFINES_REFLECTED LIT_DEFINES ONE_DEFINES SPOTM_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n" NORMAL_STATIC LIT_FRAME LIT_OUTPUTS ONE_MAPPING SPOT_MAPPING LIT_PIXEL SPOT_PIXEL
    ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";
// All the spot pieces are taken over unchanged from the static text; the morph form again touches
// only format, defines, position and normal.
const char* const script_bump_wo_morph_spotm_soft =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH LIT_DEFINES ONE_DEFINES SPOTM_DEFINES SOFT_DEFINES TECHNIQUE_MODEL3
        POSITION_MORPH "[DIFFUSE]\n" NORMAL_MORPH LIT_FRAME LIT_OUTPUTS ONE_MAPPING SPOT_MAPPING LIT_PIXEL SPOT_PIXEL
        ONE_SOFT_TERM(SOFT_FALLOFF)
SPOT_BOUNDS APPLY_LIGHT "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE SPOT_STATE_LINE STATE_ADDITIVE "[END]\n";

// ---- the ambient passes darkened by the map(s)

const char* const script_ambient_sm1 =
    FORMAT_STATIC DEFINES_REFLECTED AMBIENT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n\toDiffuse = Ambient;\n" MAPPING_UV ONE_MAPPING "[SHADER]\n" ONE_TERM AMBIENT_SHADOWED_PIXEL
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE "\tZBufferWrite True\n" STATE_ALPHATEST "[END]\n";
// The shadow term comes first in the pixel part because AMBIENT_SHADOWED_PIXEL reads lf.x and
// writes Out complete: lf.x of 0, 0.6 and 1 give factors of 0.5, 0.8 and 1. Alpha is the texture's
// own, undarkened, so the alpha test cuts the same pixels whether they are shadowed or not.
const char* const script_ambient_morph_sm1 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH AMBIENT_DEFINES ONE_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n\toDiffuse = Ambient;\n" MAPPING_UV ONE_MAPPING "[SHADER]\n" ONE_TERM AMBIENT_SHADOWED_PIXEL
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_ONE_LINE "\tZBufferWrite True\n" STATE_ALPHATEST "[END]\n";
// The halving is applied once, to the product of the four maps, so a pixel dark in three of them
// still keeps 0.5 of its ambient and not 0.125.
const char* const script_ambient_sm4 =
    FORMAT_STATIC DEFINES_REFLECTED AMBIENT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_STATIC
    "[DIFFUSE]\n\toDiffuse = Ambient;\n" MAPPING_UV FOUR_MAPPING "[SHADER]\n" FOUR_TERM AMBIENT_SHADOWED_PIXEL
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES "\tZBufferWrite True\n" STATE_ALPHATEST "[END]\n";
// Uses the direct four-map term, so FALLOFF isn't declared. MAPPING_UV must stay in front of the
// shader part, as it supplies the Tex0 coordinates for the colour lookup and the maps' sets start
// only at 3.
const char* const script_ambient_morph_sm4 =
    FORMAT_MORPH DEFINES_REFLECTED DEFINES_MORPH AMBIENT_DEFINES FOUR_DEFINES TECHNIQUE_MODEL3 POSITION_MORPH
    "[DIFFUSE]\n\toDiffuse = Ambient;\n" MAPPING_UV FOUR_MAPPING "[SHADER]\n" FOUR_TERM AMBIENT_SHADOWED_PIXEL
    "[RENDER_STATE]\n" STATE_TEX_BUMP SHD_FOUR_LINES "\tZBufferWrite True\n" STATE_ALPHATEST "[END]\n";
