// Render-state blocks: the keyword tables of [RENDER_STATE], the reset of a block and the
// effect-file lines of one pass's states.
// Globals: RS, vars, vals and shexa_tmp are defined here; compile_render_state writes RS and
// shexa_tmp. Threads: main thread only.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "shader/VertexProgram.h"

// Turns the render states of one pass into effect-file lines. The chosen block is copied into RS,
// because the keyword rows hold the addresses of RS fields and a state's name is found by
// comparing addresses. The fields are then visited in index order, and a value is written as its
// effect-file word, as hexadecimal or as decimal. The stencil and render-target states have no
// line of their own: rule tables expand them into groups of lines afterwards.
vpRenderState RS;
// Scratch text for one hexadecimal value, overwritten by the next; "0xFF" needs 5 bytes with its
// terminator.
char shexa_tmp[16];

// Makes the 16 rows of a per-sampler state. KEY and NAME must be string literals, since the index
// is joined on by literal concatenation; FLAG fills the column that lets a state through for model
// 3.
#define VP_STAGES16(KEY, FIELD, NAME, FLAG)                                                                            \
	{KEY "[0]", &RS.FIELD[0], NAME "[0]", FLAG}, {KEY "[1]", &RS.FIELD[1], NAME "[1]", FLAG},                          \
	    {KEY "[2]", &RS.FIELD[2], NAME "[2]", FLAG}, {KEY "[3]", &RS.FIELD[3], NAME "[3]", FLAG},                      \
	    {KEY "[4]", &RS.FIELD[4], NAME "[4]", FLAG}, {KEY "[5]", &RS.FIELD[5], NAME "[5]", FLAG},                      \
	    {KEY "[6]", &RS.FIELD[6], NAME "[6]", FLAG}, {KEY "[7]", &RS.FIELD[7], NAME "[7]", FLAG},                      \
	    {KEY "[8]", &RS.FIELD[8], NAME "[8]", FLAG}, {KEY "[9]", &RS.FIELD[9], NAME "[9]", FLAG},                      \
	    {KEY "[10]", &RS.FIELD[10], NAME "[10]", FLAG}, {KEY "[11]", &RS.FIELD[11], NAME "[11]", FLAG},                \
	    {KEY "[12]", &RS.FIELD[12], NAME "[12]", FLAG}, {KEY "[13]", &RS.FIELD[13], NAME "[13]", FLAG},                \
	    {KEY "[14]", &RS.FIELD[14], NAME "[14]", FLAG}, {                                                              \
		KEY "[15]", &RS.FIELD[15], NAME "[15]", FLAG                                                                   \
	}

// N must be a plain number, because it is both turned into text and used as the array index: 3
// gives "ADDRESSU[3]" with &RS.AddressU[3].
#define VP_ADDRESS(N)                                                                                                  \
	{"ADDRESSU[" #N "]", &RS.AddressU[N], "AddressU[" #N "]", 1}, {                                                    \
		"ADDRESSV[" #N "]", &RS.AddressV[N], "AddressV[" #N "]", 1                                                     \
	}

#define VP_STAGE_OPS(N)                                                                                                \
	{"COLOROP[" #N "]", &RS.ColorOp[N], "ColorOp[" #N "]", 1},                                                         \
	    {"COLORARG1[" #N "]", &RS.ColorArg1[N], "ColorArg1[" #N "]", 1},                                               \
	    {"COLORARG2[" #N "]", &RS.ColorArg2[N], "ColorArg2[" #N "]", 1},                                               \
	    {"ALPHAOP[" #N "]", &RS.AlphaOp[N], "AlphaOp[" #N "]", 1},                                                     \
	    {"ALPHAARG1[" #N "]", &RS.AlphaArg1[N], "AlphaArg1[" #N "]", 1}, {                                             \
		"ALPHAARG2[" #N "]", &RS.AlphaArg2[N], "AlphaArg2[" #N "]", 1                                                  \
	}

// One row for each int of the block: 48 filters, 32 addresses, 24 stage operations, 4 coordinate
// indices and 15 single states make 123, and the null row ends the searches. A null name marks a
// state without a direct line. Row order does not affect the output, which follows RS_Field.
const vpKeyword vars[RS_INT_COUNT + 1] = {
    VP_STAGES16("MAG", MagFilter, "MagFilter", 0),
    VP_STAGES16("MIN", MinFilter, "MinFilter", 0),
    VP_STAGES16("MIP", MipFilter, "MipFilter", 0),
    VP_ADDRESS(0),
    VP_ADDRESS(1),
    VP_ADDRESS(2),
    VP_ADDRESS(3),
    VP_ADDRESS(4),
    VP_ADDRESS(5),
    VP_ADDRESS(6),
    VP_ADDRESS(7),
    VP_ADDRESS(8),
    VP_ADDRESS(9),
    VP_ADDRESS(10),
    VP_ADDRESS(11),
    VP_ADDRESS(12),
    VP_ADDRESS(13),
    VP_ADDRESS(14),
    VP_ADDRESS(15),
    VP_STAGE_OPS(0),
    VP_STAGE_OPS(1),
    VP_STAGE_OPS(2),
    VP_STAGE_OPS(3),
    {"TEXTURECOORDINATE[0]", &RS.TexCoordIndex[0], "TexCoordIndex[0]", 0},
    {"TEXTURECOORDINATE[1]", &RS.TexCoordIndex[1], "TexCoordIndex[1]", 0},
    {"TEXTURECOORDINATE[2]", &RS.TexCoordIndex[2], "TexCoordIndex[2]", 0},
    {"TEXTURECOORDINATE[3]", &RS.TexCoordIndex[3], "TexCoordIndex[3]", 0},
    {"BLEND", &RS.AlphaBlendEnable, "AlphaBlendEnable", 1},
    {"SRCBLEND", &RS.SrcBlend, "SrcBlend", 1},
    {"DSTBLEND", &RS.DestBlend, "DestBlend", 1},
    {"RENDERTARGET", &RS.RenderTarget, nullptr, 1},
    {"STENCIL", &RS.Stencil, nullptr, 1},
    {"SHADEMODE", &RS.ShadeMode, "ShadeMode", 1},
    {"CULL", &RS.CullMode, "CullMode", 1},
    {"ZBUFFER", &RS.ZEnable, "ZEnable", 1},
    {"ZBUFFERWRITE", &RS.ZWriteEnable, "ZWriteEnable", 1},
    {"ZBIAS", &RS.Zbias, "Zbias", 1},
    {"ZFUNC", &RS.ZFunc, "ZFunc", 1},
    {"ALPHATEST", &RS.AlphaTestEnable, "AlphaTestEnable", 1},
    {"ALPHAREF", &RS.AlphaRef, "AlphaRef", 1},
    {"ALPHAFUNC", &RS.AlphaFunc, "AlphaFunc", 1},
    {"DITHER", &RS.DitherEnable, "DitherEnable", 1},
    {nullptr, nullptr, nullptr, 0},
};

// The codes all lie above 255, which keeps them apart from plain byte values in the same int
// fields. An empty name means the code has no effect-file word of its own. The rows are not sorted
// by code, so lookups scan until the null row.
const vpValue vals[RS_VALUE_COUNT + 1] = {
    {"UNDEFINED", 500, ""},
    {"MODULATE", 501, "Modulate"},
    {"BUMPENVMAPPING", 567, "BumpEnvMap"},
    {"ADD", 502, "Add"},
    {"DOT3", 503, "DotProduct3"},
    {"DIFFUSE", 511, "Diffuse"},
    {"SPECULAR", 512, "Specular"},
    {"TEXTURE", 510, "Texture"},
    {"CURRENT", 513, "Current"},
    {"DISABLE", 504, "Disable"},
    {"TRUE", 508, "True"},
    {"FALSE", 509, "False"},
    {"ZERO", 517, "Zero"},
    {"ONE", 518, "One"},
    {"INVSRCALPHA", 520, "InvSrcAlpha"},
    {"SRCALPHA", 519, "SrcAlpha"},
    {"INVDSTALPHA", 524, "InvDestAlpha"},
    {"DSTALPHA", 523, "DestAlpha"},
    {"INVSRCCOLOR", 522, "InvSrcColor"},
    {"SRCCOLOR", 521, "SrcColor"},
    {"INVDSTCOLOR", 526, "invDestColor"},
    {"DSTCOLOR", 525, "DestColor"},
    {"NONE", 514, "None"},
    {"CW", 515, "Cw"},
    {"CCW", 516, "Ccw"},
    {"ADDSIGNED", 505, "AddSigned"},
    {"ADDSIGNED2X", 570, "AddSigned2x"},
    {"MODULATE2X", 506, "Modulate2x"},
    {"SUBTRACT", 507, "Subtract"},
    {"SELECTARG1", 564, "SelectArg1"},
    {"SELECTARG2", 565, "SelectArg2"},
    {"TEXCOO0", 527, "0"},
    {"TEXCOO1", 528, "1"},
    {"TEXCOO2", 529, "2"},
    {"TEXCOO3", 571, "3"},
    {"STENCIL", 530, ""},
    {"TWOSIDED", 666, ""},
    {"RENDER", 531, ""},
    {"BOTH", 532, ""},
    {"STENCIL_NOZTEST", 533, ""},
    {"ZBUFFER", 534, ""},
    {"INCREMENT", 535, ""},
    {"DECREMENT", 536, ""},
    {"SET_ONE", 537, ""},
    {"EQUAL_ZERO", 538, ""},
    {"EQUAL_ONE", 539, ""},
    {"ALWAYS", 540, "Always"},
    {"NOT_ONE", 541, ""},
    {"NOT_ZERO", 542, ""},
    {"LEQUAL_ONE", 543, ""},
    {"GEQUAL_ONE", 544, ""},
    {"SMOOTH", 547, "Gouraud"},
    {"FLAT", 548, "Flat"},
    {"OFFSET_0", 549, "0"},
    {"OFFSET_1", 550, "1"},
    {"OFFSET_2", 551, "2"},
    {"OFFSET_3", 552, "3"},
    {"OFFSET_4", 553, "4"},
    {"OFFSET_5", 554, "5"},
    {"OFFSET_6", 555, "6"},
    {"OFFSET_7", 556, "7"},
    {"NEVER", 557, "Never"},
    {"LESS", 558, "Less"},
    {"EQUAL", 559, "Equal"},
    {"LEQUAL", 560, "LessEqual"},
    {"GREATER", 561, "Greater"},
    {"NOTEQUAL", 562, "NotEqual"},
    {"GEQUAL", 563, "GreaterEqual"},
    {"CLAMP", 568, "Clamp"},
    {"REPEAT", 569, "Wrap"},
    {"LINEAR", 566, "Linear"},
    {"POINT", 572, "Point"},
    {nullptr, 0, nullptr},
};

// Maps a running index to a field, and so fixes the order in which states are written. Four-entry
// arrays fill 0 to 27, sixteen-entry arrays 28 to 107, and single states start at 108: index 45 is
// MagFilter[1], index 110 is DestBlend. An index outside the range gives null.
int* RS_Field(vpRenderState* b, int i) {
	if (i < 0) return nullptr;
	if (i < 4) return &b->AlphaOp[i];
	if (i < 8) return &b->AlphaArg1[i - 4];
	if (i < 12) return &b->AlphaArg2[i - 8];
	if (i < 16) return &b->ColorOp[i - 12];
	if (i < 20) return &b->ColorArg1[i - 16];
	if (i < 24) return &b->ColorArg2[i - 20];
	if (i < 28) return &b->TexCoordIndex[i - 24];
	if (i < 44) return &b->MipFilter[i - 28];
	if (i < 60) return &b->MagFilter[i - 44];
	if (i < 76) return &b->MinFilter[i - 60];
	if (i < 92) return &b->AddressU[i - 76];
	if (i < 108) return &b->AddressV[i - 92];
	// The entry count must equal RS_INT_COUNT - 108. A new single state needs an entry here, a
	// higher count and a row in vars, or it is not reset or written correctly.
	int* const single[] = {&b->AlphaBlendEnable, &b->SrcBlend,     &b->DestBlend, &b->ZEnable,
	                       &b->ZWriteEnable,     &b->Zbias,        &b->ShadeMode, &b->ZFunc,
	                       &b->AlphaTestEnable,  &b->AlphaRef,     &b->AlphaFunc, &b->DitherEnable,
	                       &b->CullMode,         &b->RenderTarget, &b->Stencil};
	if (i < RS_INT_COUNT) return single[i - 108];
	return nullptr;
}

// Every program resets its 17 blocks more than once: a copy of one reset block, made through RS_Field once,
// instead of a walk through the fields each time. The ints are all of a block's fields besides the two tables.
void RS_Reset(vpRenderState* block) {
	static const vpRenderState reset = [] {
		vpRenderState b;
		// RS_UNDEFINED marks a state as not set; compile_render_state skips such fields.
		for (int i = 0; i < RS_INT_COUNT; i++) *RS_Field(&b, i) = RS_UNDEFINED;
		for (int i = 0; i < 16; i++) {
			b.Texture[i] = nullptr;
			b.TextureVS[i] = nullptr;
		}
		return b;
	}();
	// The first half requires Stencil to be the last of the ints, the second that the two pointer
	// tables end the block. Measuring from Texture leaves room for alignment: 123 ints take 492
	// bytes, so 8-byte pointers start at 496.
	static_assert(offsetof(vpRenderState, Stencil) + sizeof(int) == RS_INT_COUNT * sizeof(int) &&
	                  sizeof(vpRenderState) == offsetof(vpRenderState, Texture) + 32 * sizeof(char*),
	              "a field besides the ints and the two texture tables would not be reset");
	*block = reset;
}

namespace {

// Compares addresses, not values, so it finds a row only for a field of RS itself; a pointer into
// another block gives null.
const vpKeyword* keyword_of(const int* field) {
	for (const vpKeyword* row = vars; row->keyword; row++)
		if (row->field == field) return row;
	return nullptr;
}

// Gives an empty string for a code without an effect-file word and null for an unknown number; the
// caller prints the number in both cases.
const char* value_name(int value) {
	for (const vpValue* row = vals; row->keyword; row++)
		if (row->code == value) return row->name;
	return nullptr;
}

// Shared by the three stencil codes that only update the buffer. The codes that compare bring
// their own reference value through STENCIL_RULES.
const char* const STENCIL_COMMON[] = {"StencilRef = 0x1;", "StencilMask = 0xffffffff;",
                                      "StencilWriteMask = 0xffffffff;"};

struct StencilRule {
	int code;
	const char* lines[4];
};

const StencilRule STENCIL_RULES[] = {
    {RS_EQUAL_ZERO, {"StencilRef = 0x0;", "StencilFunc = Equal;", "StencilPass = Replace;", nullptr}},
    {RS_EQUAL_ONE, {"StencilRef = 0x1;", "StencilFunc = Equal;", "StencilPass = Replace;", nullptr}},
    {RS_ALWAYS, {"StencilRef = 0x1;", "StencilFunc = Always;", "StencilPass = Replace;", nullptr}},
    {RS_NOT_ONE, {"StencilRef = 0x1;", "StencilFunc = NotEqual;", "StencilPass = Replace;", nullptr}},
    {RS_NOT_ZERO, {"StencilRef = 0x0;", "StencilFunc = NotEqual;", "StencilPass = Replace;", nullptr}},
    {RS_LEQUAL_ONE, {"StencilRef = 0x1;", "StencilFunc = LessEqual;", "StencilPass = Replace;", nullptr}},
    {RS_GEQUAL_ONE, {"StencilRef = 0x1;", "StencilFunc = GreaterEqual;", "StencilPass = Replace;", nullptr}},
};

// Unused entries of `lines` are null through aggregate initialisation, and the writer skips them.
// The longest rule, the two-sided one, fills 18 of the 19.
struct SetupRule {
	int code;
	const char* lines[19];
};

// SrcBlend Zero with DestBlend One computes source * 0 + destination * 1, so these passes leave
// the colour target as it was while stencil or depth can still change. The two-sided rule
// increments for one facing and decrements for the other, which needs CullMode None so that both
// facings are drawn.
const SetupRule SETUP_RULES[] = {
    {RS_STENCIL,
     {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilFunc = Always;",
      "StencilZFail = Keep;", "StencilFail = Keep;", "StencilEnable = True;", "ShadeMode = Flat;"}},
    {RS_RENDER, {"StencilEnable = False;", "ShadeMode = Gouraud;"}},
    {RS_BOTH, {"StencilEnable = True;", "StencilZFail = Keep;", "StencilFail = Keep;", "ShadeMode = Gouraud;"}},
    {RS_STENCIL_NOZTEST,
     {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilFunc = Always;",
      "StencilZFail = Replace;", "StencilFail = Keep;", "StencilEnable = True;", "ShadeMode = Flat;"}},
    {RS_ZBUFFER, {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "ZWriteEnable = True;"}},
    {RS_TWOSIDED,
     {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilEnable = True;", "ShadeMode = Flat;",
      "StencilRef = 0x1;", "StencilMask = 0xffffffff;", "StencilWriteMask = 0xffffffff;", "TwoSidedStencilMode = True;",
      "StencilPass = Incr;", "StencilZFail = Keep;", "StencilFunc = Always;", "StencilFail = Keep;",
      "Ccw_StencilPass = Decr;", "Ccw_StencilZFail = Keep;", "Ccw_StencilFunc = Always;", "Ccw_StencilFail = Keep;",
      "CullMode = None;\n"}},
};

} // namespace

void CVertexProgram::compile_render_state(int t, int p, CList<Code>* list) {
	if (t < 0 || t >= 4 || p < 0 || p >= 4 || !list) return;
	// The copy has to come before the loop, since keyword_of recognises only addresses inside RS.
	// It also happens for native text, where RS is updated but no line is written.
	RS = rs_blocks[t][p];
	if (native_text) return;

	if (!model3)
		for (int n = 0; n < 16; n++)
			if (RS.Texture[n]) emit(list, "Texture[%d] = <%s>;", n, RS.Texture[n]);

	for (int i = 0; i < RS_INT_COUNT; i++) {
		int* field = RS_Field(&RS, i);
		int value = *field;
		if (value == RS_UNDEFINED) continue;
		const vpKeyword* row = keyword_of(field);
		// Drops the render-target and stencil fields, whose null names leave them to the rule
		// tables below.
		if (!row || !row->name) continue;
		// Model 3 leaves out the rows flagged 0, which are the filters and the texture coordinate
		// indices.
		if (model3 && row->model3 != 1) continue;
		// Codes and plain numbers share the field. A SrcBlend of 519 becomes "SrcBlend =
		// SrcAlpha;", while an AlphaRef of 128 takes the other branch and becomes "AlphaRef =
		// 0x80;".
		if (value > 255) {
			const char* name = value_name(value);
			// A number written in the section has no value name: show the number itself.
			if (name && name[0])
				emit(list, "%s = %s;", row->name, name);
			else
				emit(list, "%s = %d;", row->name, value);
		} else {
			// The mask keeps the text at two digits even for a negative value: -1 gives 0xFF.
			snprintf(shexa_tmp, sizeof shexa_tmp, "0x%02X", unsigned(value) & 0xffu);
			emit(list, "%s = %s;", row->name, shexa_tmp);
		}
	}

	if (RS.Stencil == RS_INCREMENT || RS.Stencil == RS_DECREMENT || RS.Stencil == RS_SET_ONE) {
		for (const char* text : STENCIL_COMMON) emit(list, "%s", text);
		emit(list, "%s",
		     RS.Stencil == RS_INCREMENT   ? "StencilPass = Incr;"
		     : RS.Stencil == RS_DECREMENT ? "StencilPass = Decr;"
		                                  : "StencilPass = Replace;");
	}
	// Compares the stencil state with each rule's code; an unset state matches none and adds
	// nothing.
	for (const StencilRule& rule : STENCIL_RULES)
		if (RS.Stencil == rule.code)
			for (const char* text : rule.lines)
				if (text) emit(list, "%s", text);
	// Runs last, so the lines of a render-target rule follow those of the single states and the
	// stencil rules in the text.
	for (const SetupRule& rule : SETUP_RULES)
		if (RS.RenderTarget == rule.code)
			for (const char* text : rule.lines)
				if (text) emit(list, "%s", text);

	// The closing blank line is written even when the pass sets no state.
	emit(list, "%s", "");
}
