// The renderer's built-in effect texts in the engine's shader language, every family but the lit one
// (BuiltinEffects_lit.cpp). Each text has one technique with one pass; the BUILTIN table hands them to the
// effect buffers.
// Globals: defines the text pointers; read-only after static initialisation. Any thread may read them.
#include "render/BuiltinEffects.h"

// Describes, as plain string data, how vertices are placed and pixels coloured for the unlit
// drawing paths. DEFINES names the textures, matrices and vectors that must be set under those
// exact names before a draw. The POSITION, DIFFUSE and MAPPING sections run per vertex in that
// order and share temporaries, so a value such as P or N worked out early is reused later. In
// SHADER, the first argument of sample is a stage number, which RENDER_STATE ties to a texture,
// while Tex0, Tex1 and so on are interpolated coordinates. These are raw strings, so anything
// typed inside them, even a C++ comment, becomes effect text.
const char* const shader_hll_diffuse = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	pos = iPos *4 WORLD;
	oPos = pos *4 VIEWPROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	Out = Out * Diffuse;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// The test reads the texture's alpha before the vertex colour is multiplied in, so fading through
// vertex alpha does not change the cut-out shape. For an 8-bit texture, alpha 15 (0.0588) is
// discarded and 16 (0.0627) is kept.
const char* const shader_hll_diffuse_alphatest = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	pos = iPos *4 WORLD;
	oPos = pos *4 VIEWPROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	if (Out.a<0.0625) discard;
	Out = Out * Diffuse;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// The position goes through one matrix only, so MODEL must already hold the whole transform to
// clip space, not just the world part. Setting WORLD or VIEWPROJ has no meaning for this text.
const char* const shader_hll_diffuse_model = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX MODEL;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	Out = Out * Diffuse;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// Joins the single-matrix transform with the fixed 0.0625 cut-off. The discard again comes ahead
// of the diffuse multiply, so a texel of alpha 0.5 under vertex alpha 0.1 is still drawn, with
// alpha 0.05.
const char* const shader_hll_diffuse_alphatest_model = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX MODEL;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	if (Out.a<0.0625) discard;
	Out = Out * Diffuse;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// The vertex format has no texture coordinates and no stage is bound, so the vertices must be laid
// out as position and colour only. The interpolated vertex colour, alpha included, is the final
// pixel.
const char* const shader_hll_diffuse_nomap = R"([VERTEXFORMAT]
XYZ DIFFUSE
[DEFINES]
MATRIX MODEL;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[SHADER]
	Out = Diffuse;
[END]
)";

// PROJ alone carries positions to clip space, so the vertices must already be in the space that
// PROJ starts from. shader_hll_quad_snd points at this same string, so an edit here changes both
// effects.
const char* const shader_hll_quad = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX PROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	Out = Out * Diffuse;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// Only the colour is modulated. Alpha is forced to 1.0, so neither the texture's nor the vertices'
// alpha reaches the output, and a fade has to be done through the vertex rgb.
const char* const shader_hll_quad_blend = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX PROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	col = sample(0,Tex0);
	Out.rgb = col.rgb * Diffuse.rgb;
	Out.a = 1.0;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// The second quad effect draws with the very same text as the first.
const char* const shader_hll_quad_snd = shader_hll_quad;

// The threshold ALPHA.x travels to the pixel stage in the spare z of the first coordinate set;
// being equal at each vertex, it interpolates to itself. The test follows the diffuse multiply, so
// vertex alpha counts: texture 0.8 times vertex 0.5 gives 0.4, discarded at a threshold of 0.5 but
// kept at 0.4, because the comparison is strict.
const char* const shader_hll_quad_alphatest = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX PROJ;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[SHADER]
	tmp = coord(Tex0);
	Out = sample(0,tmp.xy);
	Out = Out * Diffuse;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// Tex1 in the shader part is the second coordinate set; the texture read there is Tex2, bound to
// stage 1. Colour and alpha are both multiplied through, so two texels of 0.5 under white vertices
// give 0.25.
const char* const shader_hll_quad2 = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex;
TEXTURE Tex2;
MATRIX PROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	col1 = sample(0,Tex0);
	col2 = sample(1,Tex1);
	Out = col1 * col2;
	Out = Out * Diffuse;
[RENDER_STATE]
	Texture[0] Tex
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// Reads one texture at four positions, all through stage 0; the spread of the blur comes entirely
// from the four coordinate sets in the vertices. The samples are summed, not averaged, so the
// vertex colour carries the weight: four samples of 0.8 with a diffuse of 0.25 give 0.8, while a
// diffuse of 1.0 gives 3.2. Alpha is overwritten last, because the multiply also writes it.
const char* const shader_hll_quadblur = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
TEXTURE Tex;
MATRIX PROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[MAPPING2]
	oTexture2.xy = iTexture2.xy;
[MAPPING3]
	oTexture3.xy = iTexture3.xy;
[SHADER]
	c = sample(0,Tex0);
	c += sample(0,Tex1);
	c += sample(0,Tex2);
	c += sample(0,Tex3);
	Out = c * Diffuse;
	Out.a = 1.0;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
	TextureCoordinate[2] TexCoo2
	TextureCoordinate[3] TexCoo3
[END]
)";

// Stage order differs from the order in DEFINES: Colors is 0, Bump 1, Vectors 2 and Tex 3, and the
// sample calls rely on that. The bump and vector texels give one light factor t, which scales the
// tinted Colors value. The final doubling makes a product of 0.5 neutral: Colors 0.5, white
// vertices, t of 1 and Tex 0.8 give 0.8. Output alpha is the vertex alpha alone.
const char* const shader_hll_quadbump = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
TEXTURE Tex;
TEXTURE Bump;
TEXTURE Colors;
TEXTURE Vectors;
MATRIX PROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[MAPPING2]
	oTexture2.xy = iTexture2.xy;
[MAPPING3]
	oTexture3.xy = iTexture3.xy;
[SHADER]
	colors = sample(0,Tex0);
	bump = sample(1,Tex1);
	vectors = sample(2,Tex2);
	tex = sample(3,Tex3);
	t = dotbx2(bump,vectors);
	col.rgb = colors.rgb * Diffuse.rgb;
	col.rgb = t.xxx * col.rgb;
	Out.rgb = 2.0 * tex.rgb * col.rgb;
	Out.a = Diffuse.a;
[RENDER_STATE]
	Texture[0] Colors
	Texture[1] Bump
	Texture[2] Vectors
	Texture[3] Tex
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
	TextureCoordinate[2] TexCoo2
	TextureCoordinate[3] TexCoo3
[END]
)";

// A dependent read: the Bump texel must be fetched first, since it shifts the coordinates used for
// Vectors. bx2 spreads 0..1 to -1..1 and psm scales that, so a bump value of 0.75 becomes 0.5 and
// moves the lookup by 0.075, while 0.5 moves it by nothing. The vertices contribute only alpha;
// their rgb is not used.
const char* const shader_hll_quadspec = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Bump;
TEXTURE Vectors;
MATRIX PROJ;
PSCONST psm=0.15,0.15;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	b = sample(0,Tex0);
	p = bx2(b);
	q = coord(Tex1);
	q.xy = q.xy + psm.xy * p.xy;
	Out = sample(1,q.xy);
	Out.a = Diffuse.a;
[RENDER_STATE]
	Texture[0] Bump
	Texture[1] Vectors
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// Adds up ever larger, fainter copies of the texture. Each pass takes four samples at the corners
// of an offset val.zw, with coordinates first shrunk by 1 - val.zw so they stay within 0..1: at
// 1.0 with offset 0.1, decal is 0.9 and the far corner 1.0. PARAM.x is the offset step, y the
// progress step, z the strength and w the vertical ratio. PARAM.y must be above zero or the loop
// cannot end; 0.25 gives four passes weighted z times 1, 0.75, 0.5 and 0.25.
const char* const shader_hll_quadglow = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX PROJ;
VECTOR ALPHA;
PSVECTOR PARAM;
PSCONST pszero;
PSCONST psone=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[SHADER]
	map = coord(Tex0);
	coef = PARAM;
	col = pszero;
	val = pszero;
	while (val.x<1.0);
	val.w = val.z * coef.w;
	decal.xy = map.xy * (psone.xy - val.zw);
	val.y = 1.0 - val.x;
	val.y = coef.z * val.y;
	tmp.xy = val.zw + decal.xy;
	c = sample(0,tmp.xy);
	tmp.x = decal.x;
	tmp.y = val.w + decal.y;
	c += sample(0,tmp.xy);
	tmp.x = val.z + decal.x;
	tmp.y = decal.y;
	c += sample(0,tmp.xy);
	c += sample(0,decal.xy);
	col.rgb += c.rgb * val.yyy;
	val.xz += coef.yx;
	endwhile;
	Out.rgb = col.rgb;
	Out.a = 1.0;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// The texture named Tex1 sits on stage 0 and Tex2 on stage 1, so sample(1,Tex1) reads texture Tex2
// at the second coordinate set. Vertex colour touches rgb only; output alpha is the product of the
// two texture alphas.
const char* const shader_hll_multitexture_mod_mod = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	col1 = sample(0,Tex0);
	col2 = sample(1,Tex1);
	Out = col1 * col2;
	Out.rgb = Out.rgb * Diffuse.rgb;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

const char* const shader_hll_multitexture_mod_mod_at = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	tmp = coord(Tex0);
	col1 = sample(0,tmp.xy);
	col2 = sample(1,Tex1);
	Out = col1 * col2;
	Out = Out * Diffuse;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// The vertex colour tints the first texture only, so the second still shows at full strength under
// black vertices: 0.5 * 0.6 + 0.4 = 0.7. The addition covers alpha too, and sums may pass 1.
const char* const shader_hll_multitexture_mod_add = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	col1 = sample(0,Tex0);
	col2 = sample(1,Tex1);
	Out = col1 * Diffuse;
	Out = Out + col2;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// The test sees the summed alpha, so the second texture can keep a pixel that the first would
// lose: 0.2 * 1.0 + 0.5 = 0.7 survives a threshold of 0.5. A second texture with alpha 1
// throughout defeats any threshold up to 1.
const char* const shader_hll_multitexture_mod_add_at = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	tmp = coord(Tex0);
	col1 = sample(0,tmp.xy);
	col2 = sample(1,Tex1);
	Out = col1 * Diffuse;
	Out = Out + col2;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// The order of the two steps matters: the vertex colour is added to the first texture before the
// second scales the sum, so (0.3 + 0.4) * 0.5 = 0.35. Black in the second texture gives black
// whatever the vertices hold.
const char* const shader_hll_multitexture_add_mod = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	col1 = sample(0,Tex0);
	col2 = sample(1,Tex1);
	Out = col1 + Diffuse;
	Out = Out * col2;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// The second texture's alpha acts as the mask, because it multiplies the sum of the other two.
// With 0.5 and vertex alpha 1.0, a mask of 0.4 gives 0.6, and a mask of 0 is discarded by any
// positive threshold.
const char* const shader_hll_multitexture_add_mod_at = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	tmp = coord(Tex0);
	col1 = sample(0,tmp.xy);
	col2 = sample(1,Tex1);
	Out = col1 + Diffuse;
	Out = Out * col2;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// Three plain sums, alpha included, so the neutral vertex colour is zero in all four channels
// rather than white: 0.2 + 0.1 + 0.3 = 0.6.
const char* const shader_hll_multitexture_add_add = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	col1 = sample(0,Tex0);
	col2 = sample(1,Tex1);
	Out = col1 + Diffuse;
	Out = Out + col2;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// Vertex alpha is added, not multiplied, so it lifts pixels over the threshold. With vertex alpha
// 1 the sum is at least 1 and no threshold up to 1 discards anything; the textures decide the cut
// only when vertex alpha is low.
const char* const shader_hll_multitexture_add_add_at = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1
[DEFINES]
TEXTURE Tex1;
TEXTURE Tex2;
MATRIX MODEL;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 MODEL;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[SHADER]
	tmp = coord(Tex0);
	col1 = sample(0,tmp.xy);
	col2 = sample(1,Tex1);
	Out = col1 + Diffuse;
	Out = Out + col2;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex1
	Texture[1] Tex2
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
[END]
)";

// Pushes selected vertices away from Light to stretch a volume, and has no pixel part. u is the
// unit direction from the light to the world position, with w cleared so the move leaves the
// position's w alone. slt yields 1 when u dot N is below VAR.y, else 0; that is scaled by the
// vertex's own weight in iTexture0.x and the length VAR.x. With VAR.y 0, VAR.x 100 and weight 1, a
// dot of -0.5 moves the vertex 100 units, and 0.3 leaves it in place.
const char* const script_hll_stencil_simple = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
VECTOR Light;
VECTOR VAR;
MATRIX VIEWPROJ;
MATRIX WORLD;
CONST zero;
[TECHNIQUE]
[PASS0]
[POSITION]
	tmp = iPos *4 WORLD;
	N = iNorm *3 WORLD;
	u = tmp - Light;
	u = normalize( u );
	u.w = zero.x;
	s.x = (u | N);
	s.x = slt( s.x , VAR.y );
	s.x = s.x * iTexture0.x * VAR.x;
	u = tmp + s.xxxx * u;
	oPos = u *4 VIEWPROJ;
[RENDER_STATE]
	TextureCoordinate[0] TexCoo0
[END]
)";

// Does the same push, then checks the depth of the moved point in view space. Beyond VAR.z it is
// kept; at or below it, PROJNEARPLANE is applied first, and as VIEWPROJ still follows, that matrix
// must give a world-space point. s is reused for the view position, so the extrusion has to be
// finished before that line. With VAR.z 1, a depth of 5 is kept and exactly 1 is remapped.
const char* const script_hll_stencil_alternative = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
VECTOR Light;
VECTOR VAR;
MATRIX VIEWPROJ;
MATRIX WORLD;
CONST zero;
MATRIX VIEW;
MATRIX PROJNEARPLANE;
[TECHNIQUE]
[PASS0]
[POSITION]
	tmp = iPos *4 WORLD;
	N = iNorm *3 WORLD;
	u = tmp - Light;
	u = normalize( u );
	u.w = zero.x;
	s.x = (u | N);
	s.x = slt( s.x , VAR.y );
	s.x = s.x * iTexture0.x * VAR.x;
	u = tmp + s.xxxx * u;
	s = u *4 VIEW;
	p = u;
	if ( s.z > VAR.z )
	{
	p = u;
	}
	else
	{
	p = u *4 PROJNEARPLANE;
	}
	oPos = p *4 VIEWPROJ;
[RENDER_STATE]
	TextureCoordinate[0] TexCoo0
[END]
)";

// Each vertex holds two poses, blended by Interpolant. Both blend calls take WORLD, so tmp and N
// come out in world space and must not be multiplied by it again. From there the push matches
// script_hll_stencil_simple, and the blend must match the drawn mesh or the volume will not fit
// its outline.
const char* const script_hll_stencil_simple_morph = R"([VERTEXFORMAT]
MORPH
[DEFINES]
VECTOR Light;
VECTOR VAR;
MATRIX VIEWPROJ;
MATRIX WORLD;
CONST zero;
VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
[POSITION]
	tmp = interpolate(iPos,iPos2,Interpolant,WORLD);
	N = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	u = tmp - Light;
	u = normalize( u );
	u.w = zero.x;
	s.x = (u | N);
	s.x = slt( s.x , VAR.y );
	s.x = s.x * iTexture0.x * VAR.x;
	u = tmp + s.xxxx * u;
	oPos = u *4 VIEWPROJ;
[RENDER_STATE]
	TextureCoordinate[0] TexCoo0
[END]
)";

// Blend first, push second, depth check last: the VAR.z comparison needs the final moved position
// of the blended vertex. The push is written out in four stencil texts, so a change to it has to
// be made in each of them to keep them alike.
const char* const script_hll_stencil_alternative_morph = R"([VERTEXFORMAT]
MORPH
[DEFINES]
VECTOR Light;
VECTOR VAR;
MATRIX VIEWPROJ;
MATRIX WORLD;
CONST zero;
MATRIX VIEW;
MATRIX PROJNEARPLANE;
VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
[POSITION]
	tmp = interpolate(iPos,iPos2,Interpolant,WORLD);
	N = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	u = tmp - Light;
	u = normalize( u );
	u.w = zero.x;
	s.x = (u | N);
	s.x = slt( s.x , VAR.y );
	s.x = s.x * iTexture0.x * VAR.x;
	u = tmp + s.xxxx * u;
	s = u *4 VIEW;
	p = u;
	if ( s.z > VAR.z )
	{
	p = u;
	}
	else
	{
	p = u *4 PROJNEARPLANE;
	}
	oPos = p *4 VIEWPROJ;
[RENDER_STATE]
	TextureCoordinate[0] TexCoo0
[END]
)";

const char* const shader_hll_envmap1 = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
TEXTURE Tex;
TEXTURE Env;
MATRIX WORLD;
MATRIX VIEWPROJ;
MATRIX MATLIGHT;
VECTOR CAMERA;
VECTOR VECLIGHT;
VECTOR FactorMap;
CONST zero;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = iNorm *3 WORLD;
	N = -N;
	d = (N | VECLIGHT);
	c.rgb = d.xxx;
	c.a = 1.0;
	oDiffuse = c;
[MAPPING0]
	t = N *3 MATLIGHT;
	m.x = 0.5 + 0.5 * t.x;
	m.y = 0.5 + 0.5 * FactorMap.y * t.y;
	m.zw = zero.zw;
	oTexture0 = m;
[MAPPING1]
	oTexture1.xy = iTexture0.xy;
[SHADER]
	col2 = sample(1,Tex1);
	if (col2.a<0.0313) discard;
	col1 = sample(0,Tex0);
	col1 = col1 * Diffuse;
	Out.rgb = col1.rgb + col2.rgb;
	Out.a = col2.a;
[RENDER_STATE]
	Texture[0] Env
	Texture[1] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// normal_interpolate is given WORLD, which replaces the separate 3x3 multiply, but the negation
// must stay, since both the lighting and the lookup use the flipped normal. After that the steps
// equal those of shader_hll_envmap1.
const char* const shader_hll_envmap1_morph = R"([VERTEXFORMAT]
MORPH
[DEFINES]
TEXTURE Tex;
TEXTURE Env;
MATRIX WORLD;
MATRIX VIEWPROJ;
MATRIX MATLIGHT;
VECTOR CAMERA;
VECTOR VECLIGHT;
VECTOR FactorMap;
CONST zero;
VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = interpolate(iPos,iPos2,Interpolant,WORLD);
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	N = -N;
	d = (N | VECLIGHT);
	c.rgb = d.xxx;
	c.a = 1.0;
	oDiffuse = c;
[MAPPING0]
	t = N *3 MATLIGHT;
	m.x = 0.5 + 0.5 * t.x;
	m.y = 0.5 + 0.5 * FactorMap.y * t.y;
	m.zw = zero.zw;
	oTexture0 = m;
[MAPPING1]
	oTexture1.xy = iTexture0.xy;
[SHADER]
	col2 = sample(1,Tex1);
	if (col2.a<0.0313) discard;
	col1 = sample(0,Tex0);
	col1 = col1 * Diffuse;
	Out.rgb = col1.rgb + col2.rgb;
	Out.a = col2.a;
[RENDER_STATE]
	Texture[0] Env
	Texture[1] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

const char* const shader_hll_envmap2 = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
TEXTURE Tex;
TEXTURE Env;
MATRIX WORLD;
MATRIX VIEWPROJ;
MATRIX MATLIGHT;
VECTOR CAMERA;
VECTOR VECLIGHT;
VECTOR FactorMap;
CONST zero;
VECTOR VECLIGHT2;
VECTOR AMBIENT;
CONST one=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = iNorm *3 WORLD;
	N = -N;
	d = (N | VECLIGHT);
	d2 = (N | VECLIGHT2);
	d = d + d2;
	d = min(d,one);
	d = max(d,AMBIENT);
	c.rgb = d.rgb;
	c.a = 1.0;
	oDiffuse = c;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	v = P - CAMERA;
	v = normalize(v);
	v = v + 2.0 * N;
	v = normalize(v);
	v = -v;
	t = v *3 MATLIGHT;
	m.x = 0.5 + 0.5 * t.x;
	m.y = 0.5 + 0.5 * FactorMap.y * t.y;
	m.zw = zero.zw;
	oTexture1 = m;
[SHADER]
	col1 = sample(0,Tex0);
	if (col1.a<0.0313) discard;
	col2 = sample(1,Tex1);
	col2.rgb = col2.rgb * Diffuse.rgb;
	Out.rgb = col1.rgb + col2.rgb;
	Out.a = col1.a;
[RENDER_STATE]
	Texture[0] Tex
	Texture[1] Env
	TextureCoordinate[0] TexCoo0
[END]
)";

// The blended P serves twice, for the clip position and for the view ray under MAPPING1, and the
// blended N serves both lighting and lookup. Taking either from a single pose would make the
// reflection drift from the morphed surface.
const char* const shader_hll_envmap2_morph = R"([VERTEXFORMAT]
MORPH
[DEFINES]
TEXTURE Tex;
TEXTURE Env;
MATRIX WORLD;
MATRIX VIEWPROJ;
MATRIX MATLIGHT;
VECTOR CAMERA;
VECTOR VECLIGHT;
VECTOR FactorMap;
CONST zero;
VECTOR VECLIGHT2;
VECTOR AMBIENT;
CONST one=1.0,1.0,1.0,1.0;
VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = interpolate(iPos,iPos2,Interpolant,WORLD);
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	N = -N;
	d = (N | VECLIGHT);
	d2 = (N | VECLIGHT2);
	d = d + d2;
	d = min(d,one);
	d = max(d,AMBIENT);
	c.rgb = d.rgb;
	c.a = 1.0;
	oDiffuse = c;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	v = P - CAMERA;
	v = normalize(v);
	v = v + 2.0 * N;
	v = normalize(v);
	v = -v;
	t = v *3 MATLIGHT;
	m.x = 0.5 + 0.5 * t.x;
	m.y = 0.5 + 0.5 * FactorMap.y * t.y;
	m.zw = zero.zw;
	oTexture1 = m;
[SHADER]
	col1 = sample(0,Tex0);
	if (col1.a<0.0313) discard;
	col2 = sample(1,Tex1);
	col2.rgb = col2.rgb * Diffuse.rgb;
	Out.rgb = col1.rgb + col2.rgb;
	Out.a = col1.a;
[RENDER_STATE]
	Texture[0] Tex
	Texture[1] Env
	TextureCoordinate[0] TexCoo0
[END]
)";

// The base and bump textures share one wrapped coordinate, so their details line up: 2.25 becomes
// 0.25 for both. The bump and vector texels give the factor d, which scales the lightmap before
// the product is doubled; a lightmap of 0.5 with d at 1 leaves the base colour unchanged. Alpha
// stays that of the base texture. Mip filtering is linear for the base and bump stages and point
// for the lightmap and vectors.
const char* const shader_hll_bump_mapping = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1 TEX2
[DEFINES]
TEXTURE tex;
TEXTURE lightmap;
TEXTURE vectors;
TEXTURE bump;
MATRIX WORLD;
MATRIX VIEWPROJ;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[MAPPING2]
	oTexture2.xy = iTexture2.xy;
[SHADER]
	q = coord(Tex0);
	q.xy = fractionnal( q.xy );
	Out = sample(0,q.xy);
	l = sample(1,Tex1);
	v = sample(2,Tex2);
	b = sample(3,q.xy);
	d = dotbx2(b,v);
	l.rgb = l.rgb * d.xxx;
	Out.rgb = 2.0 * Out.rgb * l.rgb;
[RENDER_STATE]
	Texture[0] tex
	Texture[1] lightmap
	Texture[2] vectors
	Texture[3] bump
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
	TextureCoordinate[2] TexCoo2
	Mip[0] Linear
	Mip[1] Point
	Mip[2] Point
	Mip[3] Linear
[END]
)";

// Takes the same vertex layout and the same two-step transform as shader_hll_bump_mapping, so it
// can draw the same geometry at the same place, but needs no textures and writes opaque black from
// pscolor.
const char* const shader_hll_bump_mapping_s = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1 TEX2
[DEFINES]
MATRIX WORLD;
MATRIX VIEWPROJ;
PSCONST pscolor=0.0,0.0,0.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[MAPPING2]
	oTexture2.xy = iTexture2.xy;
[SHADER]
	Out = pscolor;
[RENDER_STATE]
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
	TextureCoordinate[2] TexCoo2
[END]
)";

// Adds three moving terms per vertex to the bump result. Each light's offset from the vertex goes
// through inv and is weighted by its vecVar; the sum is subtracted from one, so positive
// contributions darken: a sum of 0.3 leaves a factor of 0.7. Alpha is reset afterwards because the
// subtraction also runs over the fourth component. A zero weight switches its light off.
const char* const shader_hll_bump_mapping_anim = R"([VERTEXFORMAT]
XYZ DIFFUSE TEX0 TEX1 TEX2
[DEFINES]
TEXTURE tex;
TEXTURE lightmap;
TEXTURE vectors;
TEXTURE bump;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR vecLight1;
VECTOR vecLight2;
VECTOR vecLight3;
VECTOR vecVar1;
VECTOR vecVar2;
VECTOR vecVar3;
CONST one=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	t = vecLight1 - P;
	t = inv(t);
	acc = vecVar1 * t;
	t = vecLight2 - P;
	t = inv(t);
	acc += vecVar2 * t;
	t = vecLight3 - P;
	t = inv(t);
	acc += vecVar3 * t;
	c = one - acc;
	c.a = 1.0;
	oDiffuse = c;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[MAPPING2]
	oTexture2.xy = iTexture2.xy;
[SHADER]
	q = coord(Tex0);
	q.xy = fractionnal( q.xy );
	Out = sample(0,q.xy);
	l = sample(1,Tex1);
	v = sample(2,Tex2);
	b = sample(3,q.xy);
	d = dotbx2(b,v);
	l.rgb = l.rgb * d.xxx;
	Out.rgb = 2.0 * Out.rgb * l.rgb;
	Out.rgb = Out.rgb * Diffuse.rgb;
[RENDER_STATE]
	Texture[0] tex
	Texture[1] lightmap
	Texture[2] vectors
	Texture[3] bump
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
	TextureCoordinate[2] TexCoo2
	Mip[0] Linear
	Mip[1] Point
	Mip[2] Point
	Mip[3] Linear
[END]
)";

// The vertex part builds a tangent frame, crossing with up2 when N is within 0.975 of up, where
// that cross product would nearly vanish. The eye direction in that frame scales the shift:
// displace alpha 0.75 becomes 0.5, times 0.04 is 0.02. Base, bump and horizon must be read after
// this shift. For the shadow, the light's x, y, -x and -y are compared with the horizon's four
// channels; each one passed adds 0.5 towards black, so one halves the colour and two blacken it.
// Blend is off, so the computed alpha is stored, not blended.
const char* const shader_hll_bump_mapping_displacement = R"([VERTEXFORMAT]
XYZ NORMAL DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
TEXTURE tex;
TEXTURE lightmap;
TEXTURE vectors;
TEXTURE displace;
TEXTURE bump;
TEXTURE horizon;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR vecLight1;
VECTOR vecLight2;
VECTOR vecLight3;
VECTOR vecVar1;
VECTOR vecVar2;
VECTOR vecVar3;
CONST one=1.0,1.0,1.0,1.0;
VECTOR Eye;
CONST zero;
CONST up=0.0,-1.0,0.0,0.0;
CONST up2=0.0,0.0,-1.0,0.0;
CONST limit=0.975,0.975,0.975,0.975;
PSCONST c0=0.04,0.04,0.04,0.04;
PSCONST c1=0.5,0.5,0.5,0.5;
PSCONST cc1=0.5,0.5,0.5,0.5;
PSCONST cc2=0.0,0.0,0.0,0.0;
PSCONST cc3=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	t = vecLight1 - P;
	t = inv(t);
	acc = vecVar1 * t;
	t = vecLight2 - P;
	t = inv(t);
	acc += vecVar2 * t;
	t = vecLight3 - P;
	t = inv(t);
	acc += vecVar3 * t;
	c = one - acc;
	c.a = 1.0;
	oDiffuse = c;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[MAPPING2]
	oTexture2.xy = iTexture2.xy;
[MAPPING3]
	N = iNorm *3 WORLD;
	a = (N | up);
	na = zero - a;
	a = max(a,na);
	if ( a.x > limit.x )
	{
	t = up2 ^ N;
	}
	else
	{
	t = up ^ N;
	}
	b = N ^ t;
	e = Eye - P;
	e = normalize(e);
	o.x = (e | t);
	o.y = (e | b);
	oTexture3.x = o.x * iTexture3.x;
	oTexture3.y = o.y * iTexture3.y;
[MAPPING4]
	oTexture4.xy = iTexture3.xy;
[SHADER]
	r8 = sample(3,Tex0);
	r4 = coord(Tex3);
	r5 = coord(Tex0);
	r3 = coord(Tex4);
	r1.a = c0.x * bx2(r8.a);
	r5.r += r1.a * r4.r;
	r5.g -= r1.a * r4.g;
	r5.xy = fractionnal( r5.xy );
	r7 = sample(0,r5.xy);
	r1 = sample(1,Tex1);
	r2 = sample(2,Tex2);
	r4 = sample(4,r5.xy);
	r7 = r7 * r1;
	r7 = r7 * Diffuse;
	r6.rgb = bx2(r4.rgb) - c1.rgb * bx2( r2.rgb );
	r3.x = dot( r3, r6 );
	r3 = saturate( r3.xxxx );
	r3 = r3 * r3;
	r1 = dotbx2( r4, r2 );
	r7.rgb = 2.0 * r7.rgb * r1.xxx;
	r7.a = (1.0 - r7.a)*r1.r;
	r7.rgb += r7.rgb * r3.rgb;
	r6 = sample( 2,Tex1 );
	r4 = coord( Tex3 );
	r1 = bx2(r6);
	r1.b = -r1.r;
	r6 = sample( 5,r5.xy);
	r1.a = - r1.g;
	r3 = r1 - r6;
	r3 = compare( r3, cc3, cc2 );
	r6.a = dot4(cc1,r3);
	Out.rgb = mix(r7.rgb, cc2.rgb, r6.aaa);
	Out.a = r7.a;
[RENDER_STATE]
	Texture[0] tex
	Texture[1] lightmap
	Texture[2] vectors
	Texture[3] displace
	Texture[4] bump
	Texture[5] horizon
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
	TextureCoordinate[2] TexCoo2
	TextureCoordinate[3] TexCoo3
	Blend False
[END]
)";

// The flat black partner of the displacement text. It keeps that text's vertex layout, transform
// and disabled blending, so the geometry lands on the same pixels, but passes the fourth
// coordinate set through unchanged instead of scaling it by the eye direction.
const char* const shader_hll_bump_mapping_displacement_s = R"([VERTEXFORMAT]
XYZ NORMAL DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR Eye;
PSCONST pscolor=0.0,0.0,0.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[MAPPING1]
	oTexture1.xy = iTexture1.xy;
[MAPPING2]
	oTexture2.xy = iTexture2.xy;
[MAPPING3]
	oTexture3.xy = iTexture3.xy;
[SHADER]
	Out = pscolor;
[RENDER_STATE]
	TextureCoordinate[0] TexCoo0
	TextureCoordinate[1] TexCoo1
	TextureCoordinate[2] TexCoo2
	TextureCoordinate[3] TexCoo3
	Blend False
[END]
)";

