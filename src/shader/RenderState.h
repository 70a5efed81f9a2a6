// Fixed-function render states of one technique and pass, and the keyword tables of the
// [RENDER_STATE] section.
#pragma once

// Value codes of the vals table that other code tests by name.
constexpr int RS_UNDEFINED = 500;
constexpr int RS_MODULATE = 501;
constexpr int RS_ADD = 502;
constexpr int RS_DOT3 = 503;
constexpr int RS_DISABLE = 504;
constexpr int RS_ADDSIGNED = 505;
constexpr int RS_MODULATE2X = 506;
constexpr int RS_SUBTRACT = 507;
constexpr int RS_TRUE = 508;
constexpr int RS_FALSE = 509;
constexpr int RS_TEXTURE = 510;
constexpr int RS_DIFFUSE = 511;
constexpr int RS_SPECULAR = 512;
constexpr int RS_CURRENT = 513;
constexpr int RS_STENCIL = 530;
constexpr int RS_RENDER = 531;
constexpr int RS_BOTH = 532;
constexpr int RS_STENCIL_NOZTEST = 533;
constexpr int RS_ZBUFFER = 534;
constexpr int RS_INCREMENT = 535;
constexpr int RS_DECREMENT = 536;
constexpr int RS_SET_ONE = 537;
constexpr int RS_EQUAL_ZERO = 538;
constexpr int RS_EQUAL_ONE = 539;
constexpr int RS_ALWAYS = 540;
constexpr int RS_NOT_ONE = 541;
constexpr int RS_NOT_ZERO = 542;
constexpr int RS_LEQUAL_ONE = 543;
constexpr int RS_GEQUAL_ONE = 544;
constexpr int RS_SELECTARG1 = 564;
constexpr int RS_SELECTARG2 = 565;
constexpr int RS_BUMPENVMAPPING = 567;
constexpr int RS_ADDSIGNED2X = 570;
constexpr int RS_TWOSIDED = 666;

// Number of int fields of a block, AlphaOp[0] to Stencil.
constexpr int RS_INT_COUNT = 123;

// Every int holds a vals code, a plain number, or RS_UNDEFINED. The texture names point into the
// program's sampler tables; the block does not own them.
struct vpRenderState {
	int AlphaOp[4], AlphaArg1[4], AlphaArg2[4];
	int ColorOp[4], ColorArg1[4], ColorArg2[4];
	int TexCoordIndex[4];
	int MipFilter[16], MagFilter[16], MinFilter[16];
	int AddressU[16], AddressV[16];
	int AlphaBlendEnable, SrcBlend, DestBlend, ZEnable, ZWriteEnable, Zbias, ShadeMode, ZFunc, AlphaTestEnable,
	    AlphaRef, AlphaFunc, DitherEnable, CullMode;
	int RenderTarget;
	int Stencil;
	char* Texture[16];
	char* TextureVS[16];
};

// The int field number i (0 .. RS_INT_COUNT-1) of a block, in field order.
int* RS_Field(vpRenderState* block, int i);

// Every int becomes RS_UNDEFINED and both name tables empty.
void RS_Reset(vpRenderState* block);

// A state keyword: the field of RS it sets, its effect-file state name (null when it has none) and
// whether it is also written under shader model 3 syntax.
struct vpKeyword {
	const char* keyword;
	int* field;
	const char* name;
	int model3;
};

// A value keyword with its code and effect-file value name (empty when it has none).
struct vpValue {
	const char* keyword;
	int code;
	const char* name;
};

// The block being filled or used by the translator. Main thread only, like the whole translator.
extern vpRenderState RS;
// 123 rows and a row of nulls; the fields point into RS. Read-only.
extern const vpKeyword vars[RS_INT_COUNT + 1];
// 72 rows and a row of nulls. Read-only.
constexpr int RS_VALUE_COUNT = 72;
extern const vpValue vals[RS_VALUE_COUNT + 1];
// Hexadecimal text of the last small value written by compile_render_state. Main thread only.
extern char shexa_tmp[16];
