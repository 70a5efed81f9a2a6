// Fragments of the scene's built-in effect texts, in the engine's shader language: the vertex paths,
// declarations, lighting terms and render states that several texts hold. Each text is still complete
// and its own; the fragments only spare writing the same lines many times.
// Globals: none (macros of string literals).
#pragma once

// String macros that the effect texts join at compile time into one shader text: format, defines,
// technique, position, lighting, mappings, pixel shader, render states. The parts talk through
// shared shader names: a position part leaves wPos, a normal part leaves N, the light frames turn
// both into lt and fo, and the pixel parts end in Out. A bracketed header opens a section, and
// fragments without one continue the section already open, so their order matters. Coordinate sets
// and texture units are plain numbers that must agree between a mapping, its pixel part and its
// state. The C++ compiler checks none of this.
#define FORMAT_STATIC "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n"
#define FORMAT_COLOURED "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n"
// Goes with POSITION_MORPH and NORMAL_MORPH, which read a second position and normal, iPos2 and
// iNorm2, beside the first pair.
#define FORMAT_MORPH "[VERTEXFORMAT]\nMORPH\n"
// BLEND goes with the skin fragments, which read iWeights and iWIndices.
#define FORMAT_SKIN "[VERTEXFORMAT]\nXYZ NORMAL BLEND TEX0\n"
// Opens the [DEFINES] section. The other define fragments hold bare declarations without a header,
// so they have to follow this one before the next bracketed header.
#define DEFINES_COMMON                                                                                                 \
	"[DEFINES]\n"                                                                                                      \
	"VECTOR VSParams;\n"                                                                                               \
	"PSVECTOR PSParams;\n"                                                                                             \
	"MATRIX WORLD;\n"                                                                                                  \
	"MATRIX VIEWPROJ;\n"
// Needed by every position fragment that computes rPos; the _DIRECT and caster variants do without
// REFLEC and can use DEFINES_COMMON.
#define DEFINES_REFLECTED DEFINES_COMMON "MATRIX REFLEC;\n"
#define DEFINES_MORPH "VECTOR Interpolant;\n"
// The skin fragments index PALETTE directly with the vertex's bone indices and do not clamp them,
// so an index has to lie in 0 to 191.
#define DEFINES_SKIN "MATRIX PALETTE[192];\n"
// Ends inside [PASS0], so the sections that follow belong to the first pass.
#define TECHNIQUE_MODEL3 "[TECHNIQUE]\nModel3\n[PASS0]\n"
#define TECHNIQUE_ALL_CARDS "[TECHNIQUE]\nAll Cards\n[PASS0]\n"
// positions through the world, the mirror of reflection passes, then the view and projection
#define POSITION_STATIC                                                                                                \
	"[POSITION]\n"                                                                                                     \
	"\twPos = iPos *4 WORLD;\n"                                                                                        \
	"\trPos = wPos *4 REFLEC;\n"                                                                                       \
	"\toPos = rPos *4 VIEWPROJ;\n"
// interpolate receives WORLD as an argument, so its result is already the world position and takes
// no further WORLD product. wPos stays unmirrored for the lighting, and only rPos goes through
// REFLEC.
#define POSITION_MORPH                                                                                                 \
	"[POSITION]\n"                                                                                                     \
	"\twPos = interpolate(iPos,iPos2,Interpolant,WORLD);\n"                                                            \
	"\trPos = wPos *4 REFLEC;\n"                                                                                       \
	"\toPos = rPos *4 VIEWPROJ;\n"
// Blends two bones. The weights are used as they come, without being rescaled, so x and y are
// expected to add up to 1: weights 0.75 and 0.25 put the vertex three quarters of the way towards
// the first bone's result. The blend takes place before WORLD, unlike POSITION_SKIN_CASTER, which
// takes the palette result as the world position.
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
// Still leaves wPos behind, because the depth and receiver mappings measure the light distance
// from it.
#define POSITION_MORPH_DIRECT                                                                                          \
	"[POSITION]\n"                                                                                                     \
	"\twPos = interpolate(iPos,iPos2,Interpolant,WORLD);\n"                                                            \
	"\toPos = wPos *4 VIEWPROJ;\n"
// A skinned caster or receiver of the shadow maps: the palette entry of the vertex's first bone places it in the
// world (the drawers load "WORLD" with the identity), as the skinned volumes do.
#define POSITION_SKIN_CASTER                                                                                           \
	"[POSITION]\n"                                                                                                     \
	"\twPos = iPos*4PALETTE[iWIndices.x];\n"                                                                           \
	"\toPos = wPos *4 VIEWPROJ;\n"
// The normal fragments have no header: they go into an open section, as MORPH_LIGHT places one
// after [DIFFUSE], and ahead of any line that reads N. Normalising removes a scale held in WORLD,
// which would otherwise brighten or darken the dot products.
#define NORMAL_STATIC "\tN = iNorm *3 WORLD;\n\tN = normalise(N);\n"
// Uses the same Interpolant as POSITION_MORPH, so that the normal and the position belong to the
// same moment of the morph.
#define NORMAL_MORPH "\tN = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);\n\tN = normalise(N);\n"
// Takes the same bones and weights as POSITION_SKIN. A blend of unit normals is shorter than 1
// when they differ: two perpendicular ones at 0.5 each give a length of about 0.71, hence the
// normalise at the end.
#define NORMAL_SKIN                                                                                                    \
	"\tsN = iWeights.xxxx*iNorm*3PALETTE[iWIndices.x]  + iWeights.yyyy*iNorm*3PALETTE[iWIndices.y];\n"                 \
	"\tN = sN *3 WORLD;\n"                                                                                             \
	"\tN = normalise(N);\n"
// The light colour arrives as (r, g, b, 0): the pass keeps the texture's alpha, which the alpha test reads.
#define DIFFUSE_OPAQUE "\toDiffuse.w = 1.0;\n"
// The header closes the section before it, so all lines for oDiffuse or oSpecular have to be
// placed ahead of this fragment.
#define MAPPING_UV "[MAPPING0]\n\toTexture0.xy = iTexture0.xy;\n"
// Adds the pass to what is already in the target: 0.3 in the frame plus 0.2 from the light gives
// 0.5. Depth is left alone, so several lights can be added on the same surface one after another.
#define STATE_ADDITIVE                                                                                                 \
	"\tBlend True\n\tSrcBlend One\n\tDstBlend One\n\tZBufferWrite False\n"                                             \
	"\tAlphaTest True\n\tAlphaRef 15\n\tAlphaFunc Greater\n"
// The comparison is strict: an alpha of exactly 15 fails.
#define STATE_ALPHATEST "\tAlphaTest True\n\tAlphaRef 15\n\tAlphaFunc Greater\n"
#define STATE_OPAQUE "\tBlend False\n\tZBufferWrite True\n"
// The state fragments are bare lines and need an open [RENDER_STATE] section. Unit 0 here is what
// sample(0, ...) reads in the pixel parts.
#define STATE_TEX "\tTexture[0] Tex\n\tTextureCoordinate[0] TexCoo0\n"
// Bump on unit 1 matches sample(1, ...). It gets no coordinate set of its own: the pixel parts
// read it at Tex0, so the normal map shares the texture's layout.
#define STATE_TEX_BUMP "\tTexture[0] Tex\n\tTexture[1] Bump\n\tTextureCoordinate[0] TexCoo0\n"
// Draws the texture unlit, without reading Diffuse. frac brings repeated coordinates back into one
// tile: 2.25 becomes 0.25 and -0.25 becomes 0.75. The fragment runs through to [END], so it has to
// be the last part of a text.
#define FLAT_SHADER                                                                                                    \
	"[SHADER]\n"                                                                                                       \
	"\tuv = coord(Tex0);\n"                                                                                            \
	"\tuv.xy = frac(uv.xy);\n"                                                                                         \
	"\tOut = sample(0,uv.xy);\n"                                                                                       \
	"[RENDER_STATE]\n" STATE_TEX STATE_ALPHATEST "[END]\n"
// The depth pass writes the light distance, scaled by MULTI.x into [0, 1), packed into the colour.
#define ZBUFFER_DEFINES "TEXTURE Tex;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\n"
// Stores the straight-line distance from the light, not a projected depth, so the value does not
// depend on which way the map faces. With MULTI.x at 0.001, a caster 250 units away gives 0.25.
// The receivers repeat this formula, so both passes need the same LIGHTPOS and the same MULTI.x or
// the comparison means nothing.
#define ZBUFFER_DISTANCE                                                                                               \
	"[MAPPING1]\n"                                                                                                     \
	"\tu = wPos - LIGHTPOS;\n"                                                                                         \
	"\tdist.w = norm(u.xyz);\n"                                                                                        \
	"\toTexture1.x = dist.w * MULTI.x;\n"
// Blending has to be off because the colour holds a packed number: mixing two of them would give a
// distance that belongs to neither caster. Depth testing and writing keep the caster nearest to
// the light in each texel.
#define ZBUFFER_STATE "[RENDER_STATE]\n" STATE_TEX "\tBlend False\n\tZBuffer True\n\tZBufferWrite True\n[END]\n"
// The receivers: the map position of the pixel and its depth MULTI.x * distance - MULTI.z.
#define RECEIVER_DEPTH                                                                                                 \
	"\tu = wPos - LIGHTPOS;\n"                                                                                         \
	"\tdist.w = norm(u.xyz);\n"                                                                                        \
	"\tdist.x = dist.w * MULTI.x;\n"                                                                                   \
	"\toTexture2.x = dist.x - MULTI.z;\n"
// Set 1 carries the undivided position on the map, which the pixel hands to ProcessShadowCoord;
// set 2 carries the depth to compare. MULTI.z is the bias that keeps a surface from shadowing
// itself: with MULTI.x 0.001 and MULTI.z 0.002, a point 500 units away compares 0.498 with its own
// stored 0.5.
#define RECEIVER_ONE_MAPPING "[MAPPING1]\n\toTexture1 = wPos *4 REF;\n[MAPPING2]\n" RECEIVER_DEPTH
// Pixels with a negative z on the map are dropped first, while posi is still the raw coordinate.
// The last argument of CalculateShadowMapping is the map number and matches Texture[1] in
// RECEIVER_ONE_STATE. The result stays in sh.x, and the texts built on it treat 0.5 and above as
// shadowed.
#define RECEIVER_ONE_TEST                                                                                              \
	"\tposi = coord(Tex1);\n"                                                                                          \
	"\tif (posi.z<0.0) discard;\n"                                                                                     \
	"\tposi = ProcessShadowCoord(posi);\n"                                                                             \
	"\tz = coord(Tex2);\n"                                                                                             \
	"\tsh.x = CalculateShadowMapping(posi,z.x,1);\n"
// Keeps the holes of a cut-out texture from receiving shadow: texels with alpha below 0.1 are
// discarded. It leaves the texel in col for the final Out line.
#define RECEIVER_CUTOUT "\tcol = sample(0,Tex0);\n\tif (col.a<0.1) discard;\n"
// The blend factors give source x 0 + target x 1, so a surviving pixel changes neither colour nor
// depth. The pass can therefore only mark something apart from both, such as the stencil, and the
// discards in the receiver shaders decide which pixels do so. Depth is tested but not written.
#define RECEIVER_STATE "\tBlend True\n\tSrcBlend Zero\n\tDstBlend One\n\tZBuffer True\n\tZBufferWrite False\n"
// Shd has to stay on unit 1, the number that RECEIVER_ONE_TEST passes on. The spot shader is built
// on the same test and the same unit.
#define RECEIVER_ONE_STATE "[RENDER_STATE]\n" STATE_TEX "\tTexture[1] Shd\n" RECEIVER_STATE "[END]\n"
// LIGHTPOS and MULTI carry the same names as in ZBUFFER_DEFINES and have to receive the same
// values. REF takes a world position to this one map.
#define RECEIVER_ONE_DEFINES "TEXTURE Tex;\nTEXTURE Shd;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\nMATRIX REF;\n"
// Tests the shadow first and the texture afterwards, so a lit pixel is gone before its texel is
// sampled. The value of Out does not show in the frame, because RECEIVER_STATE multiplies it by
// zero.
#define RECEIVER_ONE_SHADER "[SHADER]\n" RECEIVER_ONE_TEST "\tif (sh.x<0.5) discard;\n" RECEIVER_CUTOUT "\tOut = col;\n"
// The spot map also leaves out what lies outside the spot's disc.
#define RECEIVER_SPOT_SHADER                                                                                           \
	"[SHADER]\n" RECEIVER_ONE_TEST "\tif (sh.x<0.5) discard;\n"                                                        \
	"\tc.xy = posi.xy - vector2(0.5,0.5);\n"                                                                           \
	"\tc.x = dot(c.xy,c.xy);\n"                                                                                        \
	"\tif (c.x>0.25) discard;\n" RECEIVER_CUTOUT "\tOut = col;\n"
// Four maps: a pixel passes when any of them finds it shadowed.
#define RECEIVER_FOUR_DEFINES                                                                                          \
	"TEXTURE Tex;\nTEXTURE Shd1;\nTEXTURE Shd2;\nTEXTURE Shd3;\nTEXTURE Shd4;\nVECTOR LIGHTPOS;\nVECTOR MULTI;\n"      \
	"MATRIX REF1;\nMATRIX REF2;\nMATRIX REF3;\nMATRIX REF4;\n"
// Sets 1 to 4 hold the position on each map, with the set number equal to the map number. The
// distance to the light is the same for all four maps, so one depth in set 5 serves them all, with
// the same scale and bias as RECEIVER_DEPTH.
#define RECEIVER_FOUR_MAPPING                                                                                          \
	"[MAPPING1]\n\toTexture1 = wPos *4 REF1;\n[MAPPING2]\n\toTexture2 = wPos *4 REF2;\n"                               \
	"[MAPPING3]\n\toTexture3 = wPos *4 REF3;\n[MAPPING4]\n\toTexture4 = wPos *4 REF4;\n[MAPPING5]\n"                   \
	"\tu = wPos - LIGHTPOS;\n"                                                                                         \
	"\tdist.w = norm(u.xyz);\n"                                                                                        \
	"\tdist.x = dist.w * MULTI.x;\n"                                                                                   \
	"\toTexture5.x = dist.x - MULTI.z;\n"
// The digit is pasted as text into both the coordinate set and the map number: 2 reads Tex2 and
// asks for map 2. The # operator does not expand a macro argument, so n has to be a literal digit.
// z and all must be set beforehand. A negative z clears only this map's share instead of
// discarding, since another map may still find the pixel shadowed.
#define RECEIVER_FOUR_TERM(n)                                                                                          \
	"\tposi = coord(Tex" #n ");\n"                                                                                     \
	"\tposi = ProcessShadowCoord(posi);\n"                                                                             \
	"\tsh.x = CalculateShadowMapping(posi,z.x," #n ");\n"                                                              \
	"\tif (posi.z<0.0) sh.x = 0.0;\n"                                                                                  \
	"\tall.x = all.x + sh.x;\n"
// Loads the shared depth and clears the sum before the four terms add to it. Shares of 0, 1, 0 and
// 0 give 1 and the pixel stays; four zeros give 0 and it is discarded. The fragment stops before
// the cut-out test and writes no Out, so the text has to add both after it.
#define RECEIVER_FOUR_SHADER                                                                                           \
	"[SHADER]\n"                                                                                                       \
	"\tz = coord(Tex5);\n"                                                                                             \
	"\tall.x = 0.0;\n" RECEIVER_FOUR_TERM(1) RECEIVER_FOUR_TERM(2) RECEIVER_FOUR_TERM(3)                               \
	    RECEIVER_FOUR_TERM(4) "\tif (all.x<0.5) discard;\n"
// Shd1 to Shd4 sit on units 1 to 4 because RECEIVER_FOUR_TERM uses one digit for the set, the map
// and the unit. Unit 0 stays with the surface texture for the cut-out test.
#define RECEIVER_FOUR_STATE                                                                                            \
	"[RENDER_STATE]\n" STATE_TEX                                                                                       \
	"\tTexture[1] Shd1\n\tTexture[2] Shd2\n\tTexture[3] Shd3\n\tTexture[4] Shd4\n" RECEIVER_STATE "[END]\n"
// A vertex facing away from the light moves along the light direction by its first texture coordinate
// times the length; in front of the near limit the position is projected on the near plane first.
#define VOLUME_DEFINES "VECTOR Light;\nMATRIX VIEW;\nMATRIX PROJNEARPLANE;\n"
// Both arguments are quoted literals pasted into the shader text. slt gives 1 where the dot
// product of u and N is below facing and 0 elsewhere, so the other vertices stay in place. With
// facing 0.0, a product of -0.6, a first texture coordinate of 1 and a length of 1000.0, the
// vertex moves 1000 units away from the light; a coordinate of 0 pins it. Clearing u.w keeps the
// position's w unchanged by the move. N and wPos must be set before, and the result is left in u.
#define VOLUME_EXTRUDE(facing, length)                                                                                 \
	"\tu = wPos - Light;\n"                                                                                            \
	"\tu = normalise(u);\n"                                                                                            \
	"\tu.w = 0.0;\n"                                                                                                   \
	"\ts.x = (u | N);\n"                                                                                               \
	"\ts.x = slt(s.x," facing ");\n"                                                                                   \
	"\ts.x = s.x * iTexture0.x * " length ";\n"                                                                        \
	"\tu = wPos + s.xxxx * u;\n"
// Continues from the u left by VOLUME_EXTRUDE and writes oPos, so it comes last in the position
// part. The choice is made for each vertex by its depth in view space; one exactly at the limit
// takes the near-plane branch. limit is a quoted literal, as in VOLUME_EXTRUDE.
#define VOLUME_PROJECT(limit)                                                                                          \
	"\tv = u *4 VIEW;\n"                                                                                               \
	"\tif ( v.z > " limit " )\n\t{\n\tp = u;\n\t}\n\telse\n\t{\n\tp = u *4 PROJNEARPLANE;\n\t}\n"                      \
	"\toPos = p *4 VIEWPROJ;\n"
// Culling is off because both the front and the back faces of a volume have to be drawn to count
// entries and exits. Depth is tested against the scene but not written, or one face of the volume
// would hide another. No texture is bound: the first coordinate set carries the extrusion factor.
#define VOLUME_STATE                                                                                                   \
	"[RENDER_STATE]\n\tTextureCoordinate[0] TexCoo0\n\tShadeMode Flat\n\tCull None\n\tZBuffer True\n"                  \
	"\tZBufferWrite False\n[END]\n"
// the same, with the render interface's two-sided stencil count of the volume
#define VOLUME_STATE_TWO_SIDED                                                                                         \
	"[RENDER_STATE]\n\tTextureCoordinate[0] TexCoo0\n\tShadeMode Flat\n\tCull None\n\tZBuffer True\n"                  \
	"\tZBufferWrite False\n\tRenderTarget TwoSided\n[END]\n"
// up is the reference that LIT_FRAME gives to tgt to build the tangent. halves packs signed
// vectors into 0 to 1, and the environment mappings use it too, so a text adding ENV_TERM_MAPPING
// depends on a define fragment that declares it.
#define LIT_DEFINES                                                                                                    \
	"TEXTURE Tex;\nTEXTURE Bump;\nVECTOR Light;\nVECTOR Color;\nVECTOR Attenuation;\nVECTOR Range;\n"                  \
	"CONST up=0.0,-1.0,0.0,0.0;\nCONST halves=0.5,0.5,0.5,0.5;\n"
// u: light direction, fo.w: distance, fo.z: fall-off inside Range
#define LIT_FRAME                                                                                                      \
	"\tT = tgt(up,N);\n"                                                                                               \
	"\tB = N ^ T;\n"                                                                                                   \
	"\tu = Light - wPos;\n"                                                                                            \
	"\tfo = u;\n"                                                                                                      \
	"\tfo = FallOffRangeNorm(Range);\n"                                                                                \
	"\tu = normalise(u);\n"                                                                                            \
	"\tlt.x = (u | T);\n"                                                                                              \
	"\tlt.y = (u | B);\n"                                                                                              \
	"\tlt.z = (u | N);\n"                                                                                              \
	"\tlt.w = 0.0;\n"                                                                                                  \
	"\toDiffuse = Color;\n" DIFFUSE_OPAQUE
// Follows LIT_FRAME and reads its lt and fo. The signed light vector is packed as x 0.5 + 0.5, so
// -1 becomes 0 and 1 stays 1, because it travels as a colour. Set 1 holds the distance,
// Attenuation.x / distance, the fall-off and the distance past the range. With Attenuation.x 100
// and Range.x 200, a distance of 50 gives y = 2 and w = -150; at 250, w is 50 and the pixel part
// discards.
#define LIT_OUTPUTS                                                                                                    \
	"[SPECULAR]\n\toSpecular = lt * halves + halves;\n" MAPPING_UV "[MAPPING1]\n"                                      \
	"\tat.x = rcp(fo.w);\n"                                                                                            \
	"\toTexture1.x = fo.w;\n"                                                                                          \
	"\toTexture1.y = at.x * Attenuation.x;\n"                                                                          \
	"\toTexture1.z = fo.z;\n"                                                                                          \
	"\toTexture1.w = fo.w - Range.x;\n"
// Tex x Color x clamp(2 (n.l) x attenuation / distance) x fall-off; nothing beyond the range
#define LIT_PIXEL_TERM                                                                                                 \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tb = sample(1,Tex0);\n"                                                                                          \
	"\tn = HalfScale(b);\n"                                                                                            \
	"\tl = HalfScale(Specular);\n"                                                                                     \
	"\tt = coord(Tex1);\n"                                                                                             \
	"\tif (t.w>0.0) discard;\n"                                                                                        \
	"\tk.x = (n | l);\n"                                                                                               \
	"\tk.x = k.x * 2.0;\n"                                                                                             \
	"\tk.x = k.x * t.y;\n"                                                                                             \
	"\tk.x = saturate(k.x);\n"                                                                                         \
	"\tk.x = k.x * t.z;\n"
// Only the colour is scaled by k; alpha stays that of the texture, so the alpha test still sees
// the cut-out and not the brightness. The clamp in the term comes before the fall-off: a raw
// strength of 3.2 with a fall-off of 0.5 ends at 0.5, not at 1, and a strong light still fades out
// towards its range.
#define LIT_PIXEL "[SHADER]\n" LIT_PIXEL_TERM "\tOut = col * Diffuse;\n\tOut.rgb = Out.rgb * k.xxx;\n"
// Complete from header to [END]. A text that needs a further texture line has to spell out its own
// state, as nothing can be appended after [END].
#define LIT_STATE "[RENDER_STATE]\n" STATE_TEX_BUMP STATE_ADDITIVE "[END]\n"
// Morph objects lit per vertex: EMPTY draws the light alone, PLAIN modulates the texture.
#define MORPH_LIGHT                                                                                                    \
	"[DIFFUSE]\n" NORMAL_MORPH "\tu = Light - wPos;\n"                                                                 \
	"\tfo = u;\n"                                                                                                      \
	"\tfo = FallOffRangeNorm(Range);\n"                                                                                \
	"\tu = normalise(u);\n"                                                                                            \
	"\tk.x = (u | N);\n"                                                                                               \
	"\tat.x = rcp(fo.w);\n"                                                                                            \
	"\tk.x = k.x * at.x;\n"                                                                                            \
	"\tk.x = k.x * Attenuation.x;\n"                                                                                   \
	"\tk.x = saturate(k.x);\n"                                                                                         \
	"\tk.x = k.x * fo.z;\n"                                                                                            \
	"\toDiffuse = Color * k.xxxx;\n" DIFFUSE_OPAQUE MAPPING_UV
// Leaves out up and halves: MORPH_LIGHT works out the light per vertex straight from N, without a
// tangent frame or a packed vector.
#define MORPH_LIGHT_DEFINES                                                                                            \
	"TEXTURE Tex;\nTEXTURE Bump;\nVECTOR Light;\nVECTOR Color;\nVECTOR Attenuation;\nVECTOR Range;\n"
// "LightDir" points at the light (every caller hands the way the light travels, negated): the frame takes it as it
// comes, as the point-light frames take Light - wPos.
#define DIRECTIONAL_DEFINES                                                                                            \
	"TEXTURE Tex;\nTEXTURE Bump;\nVECTOR LightDir;\nVECTOR Color;\nCONST up=0.0,-1.0,0.0,0.0;\n"                       \
	"CONST halves=0.5,0.5,0.5,0.5;\n"
// Needs N from a normal fragment. T, B and N form the frame of the normal map, and the light
// direction is expressed in it so that the pixel can compare it with the sampled normal. There is
// no position in the sum, hence no attenuation, range or fo. The fragment ends with [MAPPING0]
// open, so another mapping has to bring its own header.
#define DIRECTIONAL_FRAME                                                                                              \
	"\tT = tgt(up,N);\n"                                                                                               \
	"\tB = N ^ T;\n"                                                                                                   \
	"\tu = LightDir;\n"                                                                                                \
	"\tu = normalise(u);\n"                                                                                            \
	"\tlt.x = (u | T);\n"                                                                                              \
	"\tlt.y = (u | B);\n"                                                                                              \
	"\tlt.z = (u | N);\n"                                                                                              \
	"\tlt.w = 0.0;\n"                                                                                                  \
	"\toDiffuse = Color;\n" DIFFUSE_OPAQUE "[SPECULAR]\n\toSpecular = lt * halves + halves;\n" MAPPING_UV
// Leaves the texel in col and a strength from 0 to 1 in k.x, and writes no Out. A dot product of
// 0.3 gives 0.6, 0.7 gives 1.4 and is clamped to 1, and a negative one ends at 0 so that a surface
// turned away takes no light.
#define DIRECTIONAL_TERM                                                                                               \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tb = sample(1,Tex0);\n"                                                                                          \
	"\tn = HalfScale(b);\n"                                                                                            \
	"\tl = HalfScale(Specular);\n"                                                                                     \
	"\tk.x = (n | l);\n"                                                                                               \
	"\tk.x = k.x * 2.0;\n"                                                                                             \
	"\tk.x = saturate(k.x);\n"
// The ambient colour reaches the pixel through the second coordinate set.
#define AMBIENT_TO_PIXEL "[MAPPING1]\n\toTexture1 = Ambient;\n"
// Needs AMBIENT_TO_PIXEL for set 1 and a declaration of Ambient, which DIRECTIONAL_DEFINES does
// not hold. Ambient travels apart from Diffuse because k must scale the sun alone. With a light
// colour of 0.8, k of 0.5 and ambient of 0.2 the light is 0.6, and a texel of 0.5 comes out as
// 0.3.
#define DIRECTIONAL_AMBIENT_PIXEL                                                                                      \
	"[SHADER]\n" DIRECTIONAL_TERM "\tamb = coord(Tex1);\n"                                                             \
	"\tlight.rgb = Diffuse.rgb * k.xxx;\n"                                                                             \
	"\tlight.rgb = light.rgb + amb.rgb;\n"                                                                             \
	"\tOut.rgb = col.rgb * light.rgb;\n"                                                                               \
	"\tOut.a = col.a;\n"
// Replaces the frame colour and writes depth, in contrast to the additive states, which build on a
// surface already drawn.
#define OPAQUE_STATE "[RENDER_STATE]\n" STATE_TEX_BUMP STATE_OPAQUE "[END]\n"
// Runs from [DIFFUSE] to [END] and needs only a position part before it, no normal. It writes
// depth, and the alpha test keeps the holes of a cut-out from leaving depth that would hide what
// lies behind them.
#define AMBIENT_PASS                                                                                                   \
	"[DIFFUSE]\n\toDiffuse = Ambient;\n" MAPPING_UV "[SHADER]\n"                                                       \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tOut.rgb = col.rgb * Diffuse.rgb;\n"                                                                             \
	"\tOut.a = col.a;\n"                                                                                               \
	"[RENDER_STATE]\n" STATE_TEX_BUMP "\tZBufferWrite True\n" STATE_ALPHATEST "[END]\n"
// Bump is declared because the state of AMBIENT_PASS names it on unit 1.
#define AMBIENT_DEFINES "TEXTURE Tex;\nTEXTURE Bump;\nVECTOR Ambient;\n"
// An addition to a lit text's defines: halves, which the mapping reads, is not declared here and
// must come from LIT_DEFINES or DIRECTIONAL_DEFINES. envColour tints the reflection towards blue:
// a white texel becomes (0.2, 0.2, 0.8).
#define ENV_TERM_DEFINES "TEXTURE Env;\nVECTOR Factor;\nVECTOR Camera;\nPSCONST envColour=0.2,0.2,0.8,1.0;\n"
// Reflects the line of sight at the vertex and uses x and y of the result as texture coordinates,
// moved from -1..1 to 0..1: (0.6, -0.8) becomes (0.8, 0.1). The z of the reflection is dropped,
// which leaves that component free to carry Factor.x to the pixel. Set 1 is skipped because the
// light term may occupy it.
#define ENV_TERM_MAPPING                                                                                               \
	"[MAPPING2]\n"                                                                                                     \
	"\te = wPos - Camera;\n"                                                                                           \
	"\te = normalise(e);\n"                                                                                            \
	"\tr = reflect(e,N);\n"                                                                                            \
	"\toTexture2.xy = r.xy * halves.xy + halves.xy;\n"                                                                 \
	"\toTexture2.z = Factor.x;\n"
#define ENV_TERM_PIXEL                                                                                                 \
	"\tr = coord(Tex2);\n"                                                                                             \
	"\tenv = sample(2,r.xy);\n"                                                                                        \
	"\tenv = env * envColour;\n"                                                                                       \
	"\tOut.rgb = Out.rgb + env.rgb * r.zzz;\n"
// Takes the place of LIT_STATE when the environment term is used, since both bring a header and
// [END]. Env on unit 2 matches sample(2, ...). It blends additively like STATE_ADDITIVE but sets
// no alpha test.
#define ENV_TERM_STATE                                                                                                 \
	"[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n\tBlend True\n\tSrcBlend One\n\tDstBlend One\n"               \
	"\tZBufferWrite False\n[END]\n"
// The names are spelled CAMERA and VECLIGHT here, while the ENV_TERM and REF fragments use Camera;
// whoever sets the values has to follow the spelling of the text in use.
#define ENVMAP_DEFINES                                                                                                 \
	"TEXTURE Tex;\nTEXTURE Bump;\nTEXTURE Env;\nVECTOR VECLIGHT;\nVECTOR CAMERA;\nVECTOR Ambient;\nVECTOR Color;\n"    \
	"CONST halves=0.5,0.5,0.5,0.5;\n"
// light is a run of shader lines, such as ENVMAP_LIGHT or ENVMAP_AMBIENT_LIGHT, that must write
// oDiffuse. It is pasted ahead of MAPPING_UV because that header ends the lighting section. N and
// wPos have to be set before, also for the ambient variant, as the reflection reads both.
#define ENVMAP_VERTEX(light)                                                                                           \
	light MAPPING_UV "[MAPPING1]\n"                                                                                    \
	                 "\te = wPos - CAMERA;\n"                                                                          \
	                 "\te = normalise(e);\n"                                                                           \
	                 "\tr = reflect(e,N);\n"                                                                           \
	                 "\toTexture1.xy = r.xy * halves.xy + halves.xy;\n"
// Lights per vertex. VECLIGHT is not normalised here, so its length scales the result. The max
// drops light from behind, leaving Ambient alone on such vertices. With Color 0.9, k 0.8 and
// Ambient 0.4 the sum is 1.12, which saturate brings down to 1.
#define ENVMAP_LIGHT                                                                                                   \
	"\tk.x = (VECLIGHT | N);\n"                                                                                        \
	"\tk.x = max(k.x,0.0);\n"                                                                                          \
	"\tlit = Color * k.xxxx;\n"                                                                                        \
	"\tlit = lit + Ambient;\n"                                                                                         \
	"\toDiffuse = saturate(lit);\n"
// Stands in for ENVMAP_LIGHT in passes without a direct light; it reads neither VECLIGHT nor
// Color.
#define ENVMAP_AMBIENT_LIGHT "\toDiffuse = Ambient;\n"
// the texture plus the environment at the coordinates perturbed by the normal map, in col
#define ENVMAP_SAMPLE                                                                                                  \
	"[SHADER]\n"                                                                                                       \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tb = sample(1,Tex0);\n"                                                                                          \
	"\tn = HalfScale(b);\n"                                                                                            \
	"\tr = coord(Tex1);\n"                                                                                             \
	"\tr.xy = r.xy + n.xy * 0.1;\n"                                                                                    \
	"\tenv = sample(2,r.xy);\n"                                                                                        \
	"\tcol.rgb = col.rgb + env.rgb;\n"
// The environment is already in col when the light is applied, so the reflection darkens with the
// surface, unlike the one from ENV_TERM_PIXEL. A texel of 0.4 plus an environment of 0.2 under a
// light of 0.5 gives 0.3.
#define ENVMAP_PIXEL                                                                                                   \
	ENVMAP_SAMPLE                                                                                                      \
	"\tOut.rgb = col.rgb * Diffuse.rgb;\n"                                                                             \
	"\tOut.a = col.a;\n"
// An opaque pass with depth writes; the three units match the sample calls of ENVMAP_SAMPLE.
#define ENVMAP_STATE "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n" STATE_OPAQUE "[END]\n"
// Color is the only light colour declared here. A text that hands WATER_VERTEX another name has to
// declare that name itself.
#define WATER_DEFINES                                                                                                  \
	"TEXTURE Tex;\nTEXTURE Bump;\nTEXTURE Env;\nVECTOR SCALE;\nVECTOR PARAMS;\nVECTOR PARAMS2;\nVECTOR PARAMS3;\n"     \
	"VECTOR Color;\n"
// colour is the quoted name of the vector to use as the light. The texture scrolls by the same
// amount in both directions: PARAMS.y 0.05 and SCALE.z 2 shift it by 0.1 each way. Set 1 repeats
// the projected position for a lookup by screen place and reads rPos, so the text needs one of the
// mirrored position fragments. Set 2 holds four sine waves, two along x and two along z, whose
// phases advance with SCALE.z at the rates in PARAMS3.
#define WATER_VERTEX(colour)                                                                                           \
	"[DIFFUSE]\n\toDiffuse = " colour ";\n"                                                                            \
	"[MAPPING0]\n"                                                                                                     \
	"\tscroll.x = PARAMS.y * SCALE.z;\n"                                                                               \
	"\toTexture0.xy = iTexture0.xy + scroll.xx;\n"                                                                     \
	"[MAPPING1]\n"                                                                                                     \
	"\tp = rPos *4 VIEWPROJ;\n"                                                                                        \
	"\toTexture1 = p;\n"                                                                                               \
	"[MAPPING2]\n"                                                                                                     \
	"\tph = wPos.xzxz * PARAMS2;\n"                                                                                    \
	"\tph = ph + PARAMS3 * SCALE.zzzz;\n"                                                                              \
	"\toTexture2 = sin(ph);\n"
// perturb is a run of shader lines placed after the waves and before the environment lookup, so it
// can still shift p. The offsets come after ProcessShadowCoord because they are meant in the units
// of the final lookup. Each sine lies between -1 and 1, so the two waves together move the lookup
// by at most 0.02 on each axis.
#define WATER_PIXEL(perturb)                                                                                           \
	"[SHADER]\n"                                                                                                       \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tp = coord(Tex1);\n"                                                                                             \
	"\tp = ProcessShadowCoord(p);\n"                                                                                   \
	"\tw = coord(Tex2);\n"                                                                                             \
	"\tp.xy = p.xy + w.xy * 0.01;\n"                                                                                   \
	"\tp.xy = p.xy + w.zw * 0.01;\n" perturb "\tenv = sample(2,p.xy);\n"                                               \
	"\tOut.rgb = env.rgb + col.rgb;\n"                                                                                 \
	"\tOut.rgb = Out.rgb * Diffuse.rgb;\n"                                                                             \
	"\tOut.a = col.a;\n"
// Made for the perturb argument of WATER_PIXEL and relies on its p. The normal map is read at the
// scrolled Tex0, so its ripples drift along with the texture. A component of 0.5 in n moves the
// lookup by 0.01, on top of the sine waves.
#define WATER_BUMP_PERTURB                                                                                             \
	"\tb = sample(1,Tex0);\n"                                                                                          \
	"\tn = HalfScale(b);\n"                                                                                            \
	"\tp.xy = p.xy + n.xy * 0.02;\n"
// Sets no blend factors and writes depth. Bump is bound for every water text, including those
// whose pixel part does not sample it.
#define WATER_STATE "[RENDER_STATE]\n" STATE_TEX_BUMP "\tTexture[2] Env\n\tZBuffer True\n\tZBufferWrite True\n[END]\n"
// Begins in an open lighting section with N and wPos set. Brightness is 1 - max(z / 2, 0) - 0.075,
// with z from the normal in view space: z = 1 gives 0.425, z at or below 0 gives 0.925. The
// reflection is turned by LIGHT and mapped to 0..1 with x flipped, so r.x = 1 reads the left edge.
// The highlight both tints and adds: a texel of 0.5 and a highlight of 0.4 give 0.2 + 0.4 = 0.6.
// The fixed alpha mixes 63 percent of this with 37 percent of the frame.
#define REF_PASS                                                                                                       \
	"\tvn = N *3 VIEW;\n"                                                                                              \
	"\tk.x = vn.z * 0.5;\n"                                                                                            \
	"\tk.x = max(k.x,0.0);\n"                                                                                          \
	"\tk.x = 1.0 - k.x;\n"                                                                                             \
	"\tk.x = k.x - 0.075;\n"                                                                                           \
	"\tk.x = max(k.x,0.0);\n"                                                                                          \
	"\toDiffuse = k.xxxx;\n" MAPPING_UV "[MAPPING1]\n"                                                                 \
	"\te = wPos - Camera;\n"                                                                                           \
	"\te = normalise(e);\n"                                                                                            \
	"\tr = reflect(e,N);\n"                                                                                            \
	"\tr = r *3 LIGHT;\n"                                                                                              \
	"\toTexture1.x = 0.5 - r.x * 0.5;\n"                                                                               \
	"\toTexture1.y = 0.5 + r.y * 0.5;\n"                                                                               \
	"[SHADER]\n"                                                                                                       \
	"\tcol = sample(0,Tex0);\n"                                                                                        \
	"\tph = sample(1,Tex1);\n"                                                                                         \
	"\tcol.rgb = col.rgb * ph.rgb;\n"                                                                                  \
	"\tcol.rgb = col.rgb + ph.rgb;\n"                                                                                  \
	"\tOut.rgb = col.rgb * Diffuse.rgb;\n"                                                                             \
	"\tOut.a = 0.63;\n"                                                                                                \
	"[RENDER_STATE]\n" STATE_TEX "\tTexture[1] Phong\n\tTextureCoordinate[1] TexCoo1\n\tBlend True\n"                  \
	"\tSrcBlend SrcAlpha\n\tDstBlend InvSrcAlpha\n[END]\n"
// LIGHT is a matrix that turns the reflected vector, not the position vector Light of the lit
// fragments. VIEW is needed for the brightness by view angle.
#define REF_DEFINES "TEXTURE Tex;\nTEXTURE Phong;\nMATRIX LIGHT;\nMATRIX VIEW;\nVECTOR Camera;\n"
// An addition to the defines of a lit text. REF has the same name as the map matrix of
// RECEIVER_ONE_DEFINES, so one text cannot take both fragments.
#define SPOT_DEFINES "TEXTURE Spot;\nMATRIX REF;\nVECTOR Radius;\n"
// Uses sets 3 and 4 so that it can stand beside the texture coordinates, the light term in set 1
// and the environment term in set 2.
#define SPOT_MAPPING "[MAPPING3]\n\toTexture3 = wPos *4 REF;\n[MAPPING4]\n\toTexture4 = Radius;\n"
// Multiplies Out, so it goes after Out is written; placed after ENV_TERM_PIXEL it masks the
// reflection as well. It divides by w itself: sp.xy of (2, -1) with w = 4 gives (0.5, -0.25), a
// Radius of 0.5 makes that (0.25, -0.125), and centring gives (0.75, 0.375). Behind the spot w is
// negative and the division would show a mirrored second image, so the spot is set to black there.
#define SPOT_PIXEL                                                                                                     \
	"\tsp = coord(Tex3);\n"                                                                                            \
	"\trad = coord(Tex4);\n"                                                                                           \
	"\tq.x = rcp(sp.w);\n"                                                                                             \
	"\tuv.xy = sp.xy * q.xx;\n"                                                                                        \
	"\tuv.xy = uv.xy * rad.xy;\n"                                                                                      \
	"\tuv.xy = uv.xy + vector2(0.5,0.5);\n"                                                                            \
	"\tspot = sample(3,uv.xy);\n"                                                                                      \
	"\tif (sp.w<0.0) spot = 0.0;\n"                                                                                    \
	"\tOut.rgb = Out.rgb * spot.rgb;\n"
// A single line without header or [END]: it has to stand inside a text's own [RENDER_STATE]
// section. Unit 3 matches sample(3, ...) in SPOT_PIXEL.
#define SPOT_STATE_LINE "\tTexture[3] Spot\n"
