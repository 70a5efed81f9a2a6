// The lit built-in effect texts: per-vertex lighting by eight lights, with specular, morphing and
// alpha-test variants. The draw fills LIGHT1..8 and COUL1..8 with the eight nearest lights.
// Globals: defines the text pointers; read-only after static initialisation. Any thread may read them.
#include "render/BuiltinEffects.h"

// Supplies eight shader texts that vary one lighting scheme in three ways: morphed or plain
// vertices, with or without highlight, with or without alpha cut. BUILTIN points at each with
// CompileAtStart 0, so they compile on first use. Each text moves the vertex by WORLD, adds up
// eight light blocks in lit, and multiplies the sampled texel by the result. The blocks have no
// condition around them, so an unused light must have a zero COUL to add nothing. The header's
// extern declarations give these const pointers external linkage; without that include the table
// could not link to them.
const char* const shader_hll_lighting_8_morph = R"([VERTEXFORMAT]
MORPH
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
[POSITION]
	tPos = interpolate(iPos,iPos2,Interpolant,WORLD);
	oPos = tPos *4 VIEWPROJ;
[DIFFUSE]
	tN = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	u = LIGHT1 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL1 * l;
	lit = max(l,zero);
	u = LIGHT2 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL2 * l;
	lit += max(l,zero);
	u = LIGHT3 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL3 * l;
	lit += max(l,zero);
	u = LIGHT4 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL4 * l;
	lit += max(l,zero);
	u = LIGHT5 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL5 * l;
	lit += max(l,zero);
	u = LIGHT6 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL6 * l;
	lit += max(l,zero);
	u = LIGHT7 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL7 * l;
	lit += max(l,zero);
	u = LIGHT8 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL8 * l;
	lit += max(l,zero);
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	Out.rgb = Out.rgb * Diffuse.rgb;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// Adds a highlight to the morphed lighting. r is the normalised sum of twice the normal and the
// eye direction, so it lies between the two; each light adds its clamped (r | u), weighted by its
// COUL alpha. The eight shares are summed first and POWER.x is applied once to the sum, then the
// result is clamped to 0..1. Two lights with shares of 0.5 and a power of 2 thus give 1.0 squared,
// which is 1.0. The plain-vertex texts raise each share separately, so copying a block between the
// two families changes the brightness.
const char* const shader_hll_lighting_8_specular_morph = R"([VERTEXFORMAT]
MORPH
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
VECTOR CAMERA;
VECTOR POWER;
CONST one=1.0,1.0,1.0,1.0;
VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
[POSITION]
	tPos = interpolate(iPos,iPos2,Interpolant,WORLD);
	oPos = tPos *4 VIEWPROJ;
[DIFFUSE]
	tN = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	e = CAMERA - tPos;
	e = normalize(e);
	r = 2.0 * tN + e;
	r = normalize(r);
	u = LIGHT1 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL1 * l;
	lit = max(l,zero);
	s = (r | u);
	s = s * COUL1.a;
	s = max(s,zero);
	spec = s;
	u = LIGHT2 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL2 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL2.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT3 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL3 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL3.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT4 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL4 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL4.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT5 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL5 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL5.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT6 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL6 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL6.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT7 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL7 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL7.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT8 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL8 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL8.a;
	s = max(s,zero);
	spec += s;
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[SPECULAR]
	spec = pow(spec,POWER.x);
	spec = clamp(spec,zero,one);
	oSpecular = spec;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	Out.rgb = Out.rgb * Diffuse.rgb;
	Out.rgb = Out.rgb + Specular.rgb;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// The morphed lighting with an alpha cut. The threshold ALPHA.x travels to the pixel stage in the
// unused z of the texture coordinate, which is why the sample here takes tmp.xy and not the whole
// coordinate. The comparison is strict: with a threshold of 0.5 a texel of alpha 0.49 is discarded
// and one of exactly 0.5 stays. Lighting multiplies rgb alone, so Out.a is still the texture's own
// alpha when it is tested, and neither a dark vertex nor the alpha of a COUL can move the edge of
// the cut.
const char* const shader_hll_lighting_8_morph_at = R"([VERTEXFORMAT]
MORPH
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
VECTOR Interpolant;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	tPos = interpolate(iPos,iPos2,Interpolant,WORLD);
	oPos = tPos *4 VIEWPROJ;
[DIFFUSE]
	tN = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	u = LIGHT1 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL1 * l;
	lit = max(l,zero);
	u = LIGHT2 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL2 * l;
	lit += max(l,zero);
	u = LIGHT3 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL3 * l;
	lit += max(l,zero);
	u = LIGHT4 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL4 * l;
	lit += max(l,zero);
	u = LIGHT5 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL5 * l;
	lit += max(l,zero);
	u = LIGHT6 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL6 * l;
	lit += max(l,zero);
	u = LIGHT7 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL7 * l;
	lit += max(l,zero);
	u = LIGHT8 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL8 * l;
	lit += max(l,zero);
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[SHADER]
	tmp = coord(Tex0);
	Out = sample(0,tmp.xy);
	Out.rgb = Out.rgb * Diffuse.rgb;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// Joins the morphed highlight and the alpha cut. COUL has two roles here: its rgb colours the
// diffuse part, while its alpha weights the highlight, so a light is silent only when all four
// components are zero. The highlight is a single number for all channels and therefore grey,
// whatever the light's colour. The block of LIGHT1 assigns lit and spec and the other seven add to
// them, so it has to stay first. The highlight is added to rgb before the test, yet the test reads
// alpha, so a bright highlight cannot save a discarded pixel.
const char* const shader_hll_lighting_8_specular_morph_at = R"([VERTEXFORMAT]
MORPH
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
VECTOR CAMERA;
VECTOR POWER;
CONST one=1.0,1.0,1.0,1.0;
VECTOR Interpolant;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	tPos = interpolate(iPos,iPos2,Interpolant,WORLD);
	oPos = tPos *4 VIEWPROJ;
[DIFFUSE]
	tN = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
	e = CAMERA - tPos;
	e = normalize(e);
	r = 2.0 * tN + e;
	r = normalize(r);
	u = LIGHT1 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL1 * l;
	lit = max(l,zero);
	s = (r | u);
	s = s * COUL1.a;
	s = max(s,zero);
	spec = s;
	u = LIGHT2 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL2 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL2.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT3 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL3 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL3.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT4 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL4 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL4.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT5 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL5 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL5.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT6 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL6 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL6.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT7 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL7 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL7.a;
	s = max(s,zero);
	spec += s;
	u = LIGHT8 - tPos;
	u = normalize(u);
	l = (u | tN);
	l = COUL8 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL8.a;
	s = max(s,zero);
	spec += s;
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[SPECULAR]
	spec = pow(spec,POWER.x);
	spec = clamp(spec,zero,one);
	oSpecular = spec;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[SHADER]
	tmp = coord(Tex0);
	Out = sample(0,tmp.xy);
	Out.rgb = Out.rgb * Diffuse.rgb;
	Out.rgb = Out.rgb + Specular.rgb;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

const char* const shader_hll_lighting_8 = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = iNorm *3 WORLD;
	u = LIGHT1 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL1 * l;
	lit = max(l,zero);
	u = LIGHT2 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL2 * l;
	lit += max(l,zero);
	u = LIGHT3 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL3 * l;
	lit += max(l,zero);
	u = LIGHT4 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL4 * l;
	lit += max(l,zero);
	u = LIGHT5 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL5 * l;
	lit += max(l,zero);
	u = LIGHT6 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL6 * l;
	lit += max(l,zero);
	u = LIGHT7 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL7 * l;
	lit += max(l,zero);
	u = LIGHT8 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL8 * l;
	lit += max(l,zero);
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	Out.rgb = Out.rgb * Diffuse.rgb;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

// The plain-vertex lighting with the alpha cut. Each vertex writes the same ALPHA.x into
// oTexture0.z, so interpolation across the triangle leaves the threshold constant, and one value
// serves the whole draw. A threshold of 0 discards nothing, as no texel alpha lies below it, and
// the picture is then that of shader_hll_lighting_8. ALPHA must therefore be set for each use that
// needs another cut. The lighting lines are the same as in that text, and nothing ties the copies
// together: a change to a light block has to be made in all eight blocks and in both texts.
const char* const shader_hll_lighting_8_at = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = iNorm *3 WORLD;
	u = LIGHT1 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL1 * l;
	lit = max(l,zero);
	u = LIGHT2 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL2 * l;
	lit += max(l,zero);
	u = LIGHT3 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL3 * l;
	lit += max(l,zero);
	u = LIGHT4 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL4 * l;
	lit += max(l,zero);
	u = LIGHT5 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL5 * l;
	lit += max(l,zero);
	u = LIGHT6 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL6 * l;
	lit += max(l,zero);
	u = LIGHT7 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL7 * l;
	lit += max(l,zero);
	u = LIGHT8 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL8 * l;
	lit += max(l,zero);
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[SHADER]
	tmp = coord(Tex0);
	Out = sample(0,tmp.xy);
	Out.rgb = Out.rgb * Diffuse.rgb;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

const char* const shader_hll_lighting_8_specular = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
VECTOR CAMERA;
VECTOR POWER;
CONST one=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = iNorm *3 WORLD;
	e = CAMERA - P;
	e = normalize(e);
	r = 2.0 * N + e;
	r = normalize(r);
	u = LIGHT1 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL1 * l;
	lit = max(l,zero);
	s = (r | u);
	s = s * COUL1.a;
	s = max(s,zero);
	spec = pow(s,POWER.x);
	u = LIGHT2 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL2 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL2.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT3 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL3 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL3.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT4 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL4 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL4.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT5 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL5 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL5.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT6 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL6 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL6.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT7 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL7 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL7.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT8 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL8 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL8.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[SPECULAR]
	spec = clamp(spec,zero,one);
	oSpecular = spec;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
[SHADER]
	Out = sample(0,Tex0);
	Out.rgb = Out.rgb * Diffuse.rgb;
	Out.rgb = Out.rgb + Specular.rgb;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

const char* const shader_hll_lighting_8_specular_at = R"([VERTEXFORMAT]
XYZ NORMAL TEX0
[DEFINES]
TEXTURE Tex;
MATRIX WORLD;
MATRIX VIEWPROJ;
VECTOR LIGHT1;
VECTOR LIGHT2;
VECTOR LIGHT3;
VECTOR LIGHT4;
VECTOR LIGHT5;
VECTOR LIGHT6;
VECTOR LIGHT7;
VECTOR LIGHT8;
VECTOR COUL1;
VECTOR COUL2;
VECTOR COUL3;
VECTOR COUL4;
VECTOR COUL5;
VECTOR COUL6;
VECTOR COUL7;
VECTOR COUL8;
VECTOR AMBIENT;
CONST zero;
VECTOR CAMERA;
VECTOR POWER;
CONST one=1.0,1.0,1.0,1.0;
VECTOR ALPHA;
[TECHNIQUE]
[PASS0]
[POSITION]
	P = iPos *4 WORLD;
	oPos = P *4 VIEWPROJ;
[DIFFUSE]
	N = iNorm *3 WORLD;
	e = CAMERA - P;
	e = normalize(e);
	r = 2.0 * N + e;
	r = normalize(r);
	u = LIGHT1 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL1 * l;
	lit = max(l,zero);
	s = (r | u);
	s = s * COUL1.a;
	s = max(s,zero);
	spec = pow(s,POWER.x);
	u = LIGHT2 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL2 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL2.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT3 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL3 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL3.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT4 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL4 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL4.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT5 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL5 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL5.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT6 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL6 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL6.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT7 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL7 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL7.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	u = LIGHT8 - P;
	u = normalize(u);
	l = (u | N);
	l = COUL8 * l;
	lit += max(l,zero);
	s = (r | u);
	s = s * COUL8.a;
	s = max(s,zero);
	spec += pow(s,POWER.x);
	lit = max(lit,AMBIENT);
	oDiffuse = lit;
[SPECULAR]
	spec = clamp(spec,zero,one);
	oSpecular = spec;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[SHADER]
	tmp = coord(Tex0);
	Out = sample(0,tmp.xy);
	Out.rgb = Out.rgb * Diffuse.rgb;
	Out.rgb = Out.rgb + Specular.rgb;
	if (Out.a<tmp.z) discard;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
)";

