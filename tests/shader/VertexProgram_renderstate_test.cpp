// Render-state blocks: the keyword rows, the effect-file lines of a pass, the stencil set-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProgramTestUtil.h"

namespace {

// Holds the tables vars and vals to hand-written copies, then compiles blocks and compares the
// lines that come out. A test fills a vpRenderState, either from Fresh or by writing through a
// row's field pointer into the global RS and copying that, and Compile carries it through the
// program to a list of strings. RS is shared state: the field pointers lead into it and a compile
// can load a block over it, so it is reset before a value is set through a pointer. A Row whose
// model3 is 0 stands for a state whose line is dropped while the program's model3 is set.
struct Row {
	std::string keyword;
	int* field;
	std::string name; // empty: no effect-file line
	int model3;
};

// The keyword rows in table order, written out from the field they must set.
std::vector<Row> ExpectedRows() {
	// The place of a row matters, since the test compares index by index: 48 filter rows, 32
	// address rows, 24 stage rows, 4 coordinate rows and 15 single ones make 123, which must equal
	// RS_INT_COUNT. A keyword added to vars needs its row here at the same place.
	std::vector<Row> rows;
	// The pointer passed in is the first element of an array in RS, so row n points at element n:
	// MIN[3] must lead to RS.MinFilter[3].
	auto stages16 = [&](const char* key, int* fields, const char* name, int flag) {
		for (int n = 0; n < 16; n++)
			rows.push_back({std::string(key) + "[" + std::to_string(n) + "]", &fields[n],
			                std::string(name) + "[" + std::to_string(n) + "]", flag});
	};
	stages16("MAG", RS.MagFilter, "MagFilter", 0);
	stages16("MIN", RS.MinFilter, "MinFilter", 0);
	stages16("MIP", RS.MipFilter, "MipFilter", 0);
	// U and V alternate within one index instead of forming two runs of 16: ADDRESSV[2] is row 48
	// + 2 * 2 + 1 = 53.
	for (int n = 0; n < 16; n++) {
		std::string i = "[" + std::to_string(n) + "]";
		rows.push_back({"ADDRESSU" + i, &RS.AddressU[n], "AddressU" + i, 1});
		rows.push_back({"ADDRESSV" + i, &RS.AddressV[n], "AddressV" + i, 1});
	}
	// The six rows of one stage stand together before those of the next, so COLOROP[1] is row 80 +
	// 6 = 86.
	for (int n = 0; n < 4; n++) {
		std::string i = "[" + std::to_string(n) + "]";
		rows.push_back({"COLOROP" + i, &RS.ColorOp[n], "ColorOp" + i, 1});
		rows.push_back({"COLORARG1" + i, &RS.ColorArg1[n], "ColorArg1" + i, 1});
		rows.push_back({"COLORARG2" + i, &RS.ColorArg2[n], "ColorArg2" + i, 1});
		rows.push_back({"ALPHAOP" + i, &RS.AlphaOp[n], "AlphaOp" + i, 1});
		rows.push_back({"ALPHAARG1" + i, &RS.AlphaArg1[n], "AlphaArg1" + i, 1});
		rows.push_back({"ALPHAARG2" + i, &RS.AlphaArg2[n], "AlphaArg2" + i, 1});
	}
	for (int n = 0; n < 4; n++) {
		std::string i = "[" + std::to_string(n) + "]";
		rows.push_back({"TEXTURECOORDINATE" + i, &RS.TexCoordIndex[n], "TexCoordIndex" + i, 0});
	}
	// RENDERTARGET and STENCIL have no line under their own name: a value in them selects a set of
	// stencil lines, which the last test of this file spells out.
	const Row singles[] = {
	    {"BLEND", &RS.AlphaBlendEnable, "AlphaBlendEnable", 1},
	    {"SRCBLEND", &RS.SrcBlend, "SrcBlend", 1},
	    {"DSTBLEND", &RS.DestBlend, "DestBlend", 1},
	    {"RENDERTARGET", &RS.RenderTarget, "", 1},
	    {"STENCIL", &RS.Stencil, "", 1},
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
	};
	rows.insert(rows.end(), std::begin(singles), std::end(singles));
	return rows;
}

// Puts the block into slot [1][2] of the program and compiles just that slot. The list is emptied
// first, so one program can serve many calls without lines of an earlier block showing up in a
// later result.
std::vector<std::string> Compile(CVertexProgram& p, const vpRenderState& block) {
	p.rs_blocks[1][2] = block;
	list_empty(p.rs_code[2]);
	p.compile_render_state(1, 2, &p.rs_code[2]);
	return Lines(p.rs_code[2]);
}

// A block with no state set. It compiles to the closing empty line alone, so whatever else a test
// sees comes from the fields it sets itself.
vpRenderState Fresh() {
	vpRenderState b;
	RS_Reset(&b);
	return b;
}

// The first half compares the table itself, the second half proves each row by its effect: a value
// stored through the row's pointer must come out under the row's name and nowhere else.
TEST(RenderStateKeywords, EveryRowSetsItsFieldAndWritesItsState) {
	std::vector<Row> expected = ExpectedRows();
	// An assertion rather than an expectation, because the loop below indexes expected up to
	// RS_INT_COUNT.
	ASSERT_EQ(expected.size(), size_t(RS_INT_COUNT));
	for (int i = 0; i < RS_INT_COUNT; i++) {
		ASSERT_NE(vars[i].keyword, nullptr);
		EXPECT_EQ(vars[i].keyword, expected[i].keyword) << i;
		EXPECT_EQ(vars[i].field, expected[i].field) << expected[i].keyword;
		// A row without an effect-file name may hold null or an empty string; both count as the
		// empty name here, and no null pointer reaches the string comparison.
		EXPECT_EQ(vars[i].name ? vars[i].name : "", expected[i].name) << expected[i].keyword;
		EXPECT_EQ(vars[i].model3, expected[i].model3) << expected[i].keyword;
	}
	// The table is closed by a row with a null keyword, so vars has one entry more than
	// RS_INT_COUNT.
	EXPECT_EQ(vars[RS_INT_COUNT].keyword, nullptr);

	auto program = NewProgram();
	// With model3 set, the rows flagged 0 (the three filters and the texture coordinate index)
	// must give no line, while the others write the same line as before.
	for (int model3 = 0; model3 < 2; model3++) {
		program->model3 = model3;
		for (const Row& row : expected) {
			// Without this reset the field set for the previous row would still be in RS and add a
			// second line. The one value serves for every row, even AlphaRef, because a code found
			// in the value table is written by its name whatever the field is.
			RS_Reset(&RS);
			*row.field = 566; // LINEAR
			vpRenderState block = RS;
			std::vector<std::string> lines = Compile(*program, block);
			std::vector<std::string> want;
			// A row with an empty name expects only the closing empty line, in both settings of
			// model3.
			if (!row.name.empty() && (!model3 || row.model3)) want.push_back(row.name + " = Linear;");
			want.push_back("");
			EXPECT_EQ(lines, want) << row.keyword << " model3 " << model3;
		}
	}
}

// The codes do not rise with the position (567 stands between 501 and 502), so keyword, code and
// name are compared together at each index.
TEST(RenderStateKeywords, ValueTable) {
	struct V {
		const char* keyword;
		int code;
		const char* name;
	};
	const V expected[] = {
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
	};
	// The sizes must agree before the loop indexes both tables by the same counter.
	ASSERT_EQ(std::size(expected), size_t(RS_VALUE_COUNT));
	for (int i = 0; i < RS_VALUE_COUNT; i++) {
		EXPECT_STREQ(vals[i].keyword, expected[i].keyword);
		EXPECT_EQ(vals[i].code, expected[i].code) << expected[i].keyword;
		EXPECT_STREQ(vals[i].name, expected[i].name) << expected[i].keyword;
	}
	EXPECT_EQ(vals[RS_VALUE_COUNT].keyword, nullptr);

	// Every named value is written by its name.
	auto program = NewProgram();
	// SrcBlend serves as the carrier for every code, even those that mean nothing for blending. It
	// is the only field set, so its line is the first one.
	for (const V& v : expected) {
		// This skips empty names only. The name "0" is a character and not an end mark, so TEXCOO0
		// is still tested and gives "SrcBlend = 0;".
		if (!v.name[0]) continue;
		vpRenderState b = Fresh();
		b.SrcBlend = v.code;
		EXPECT_EQ(Compile(*program, b)[0], std::string("SrcBlend = ") + v.name + ";");
	}
}

TEST(RenderStateCompile, ExamplesOfOnePass) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	EXPECT_EQ(Compile(p, Fresh()), std::vector<std::string>{""});

	// The same block is compiled under both settings: the filter line depends on model3, the cull
	// line does not.
	vpRenderState b = Fresh();
	b.MagFilter[0] = 566;
	b.CullMode = 514;
	p.model3 = 1;
	EXPECT_EQ(Compile(p, b), (std::vector<std::string>{"CullMode = None;", ""}));
	p.model3 = 0;
	EXPECT_EQ(Compile(p, b), (std::vector<std::string>{"MagFilter[0] = Linear;", "CullMode = None;", ""}));

	// The texture line carries the sampler's name in angle brackets, comes before the ZEnable line
	// and disappears when model3 is set.
	char sampler[] = "BaseMap";
	b = Fresh();
	b.Texture[3] = sampler;
	b.ZEnable = RS_TRUE;
	EXPECT_EQ(Compile(p, b), (std::vector<std::string>{"Texture[3] = <BaseMap>;", "ZEnable = True;", ""}));
	p.model3 = 1;
	EXPECT_EQ(Compile(p, b), (std::vector<std::string>{"ZEnable = True;", ""}));
	p.model3 = 0;

	// A number up to 255 is written as two hexadecimal digits: 128 gives 0x80. The digits are also
	// left in the global shexa_tmp after the call.
	b = Fresh();
	b.AlphaBlendEnable = RS_TRUE;
	b.AlphaRef = 128;
	EXPECT_EQ(Compile(p, b), (std::vector<std::string>{"AlphaBlendEnable = True;", "AlphaRef = 0x80;", ""}));
	EXPECT_STREQ(shexa_tmp, "0x80");

	// The edges of the two-digit form: 7 is padded to 0x07, -1 comes out as 0xFF, and 0 still
	// writes a line, so zero does not count as an unset field.
	const std::pair<int, const char*> small[] = {{255, "0xFF"}, {7, "0x07"}, {-1, "0xFF"}, {0, "0x00"}, {16, "0x10"}};
	for (const auto& [value, text] : small) {
		b = Fresh();
		b.AlphaRef = value;
		EXPECT_EQ(Compile(p, b)[0], std::string("AlphaRef = ") + text + ";") << value;
	}
	// Numbers above 255 without a value name, and codes whose name is empty, show the number.
	b = Fresh();
	b.AlphaRef = 300;
	b.CullMode = RS_STENCIL;
	EXPECT_EQ(Compile(p, b), (std::vector<std::string>{"AlphaRef = 300;", "CullMode = 530;", ""}));

	// Native text: the block is loaded, nothing is written.
	b = Fresh();
	// RS is reset after the block is filled, so the 560 found in it afterwards can only have come
	// from the compile. In this mode even the closing empty line is absent.
	b.ZFunc = 560;
	p.native_text = 1;
	RS_Reset(&RS);
	EXPECT_TRUE(Compile(p, b).empty());
	EXPECT_EQ(RS.ZFunc, 560);
}

TEST(RenderStateCompile, StencilOperationsAndSetups) {
	const std::vector<std::string> common = {"StencilRef = 0x1;", "StencilMask = 0xffffffff;",
	                                         "StencilWriteMask = 0xffffffff;"};
	// The lines are taken by value, so common stays as it is for the next case.
	auto with = [&](std::vector<std::string> lines, const char* last) {
		lines.push_back(last);
		return lines;
	};
	struct Case {
		int stencil;
		int target;
		std::vector<std::string> lines; // before the final empty line
	};
	const std::vector<std::string> stencil_setup = {
	    "AlphaBlendEnable = True;", "SrcBlend = Zero;",    "DestBlend = One;",      "StencilFunc = Always;",
	    "StencilZFail = Keep;",     "StencilFail = Keep;", "StencilEnable = True;", "ShadeMode = Flat;"};
	// With both fields set, the lines of the stencil operation come first and those of the
	// target's set-up follow.
	std::vector<std::string> increment_stencil = with(common, "StencilPass = Incr;");
	increment_stencil.insert(increment_stencil.end(), stencil_setup.begin(), stencil_setup.end());
	// 500 leaves a field undefined, so most cases try one field alone. Codes 535 to 537 write the
	// reference and both masks, 538 to 544 a reference, a comparison and Replace: 538 compares
	// Equal with 0x0, 539 Equal with 0x1. Code 508 as the operation and 509 as the target write
	// nothing. In the two-sided case the last line contains a line break of its own, which the
	// comparison includes.
	const Case cases[] = {
	    {535, 500, with(common, "StencilPass = Incr;")},
	    {536, 500, with(common, "StencilPass = Decr;")},
	    {537, 500, with(common, "StencilPass = Replace;")},
	    {538, 500, {"StencilRef = 0x0;", "StencilFunc = Equal;", "StencilPass = Replace;"}},
	    {539, 500, {"StencilRef = 0x1;", "StencilFunc = Equal;", "StencilPass = Replace;"}},
	    {540, 500, {"StencilRef = 0x1;", "StencilFunc = Always;", "StencilPass = Replace;"}},
	    {541, 500, {"StencilRef = 0x1;", "StencilFunc = NotEqual;", "StencilPass = Replace;"}},
	    {542, 500, {"StencilRef = 0x0;", "StencilFunc = NotEqual;", "StencilPass = Replace;"}},
	    {543, 500, {"StencilRef = 0x1;", "StencilFunc = LessEqual;", "StencilPass = Replace;"}},
	    {544, 500, {"StencilRef = 0x1;", "StencilFunc = GreaterEqual;", "StencilPass = Replace;"}},
	    {508, 500, {}},
	    {500, 530, stencil_setup},
	    {500, 531, {"StencilEnable = False;", "ShadeMode = Gouraud;"}},
	    {500, 532, {"StencilEnable = True;", "StencilZFail = Keep;", "StencilFail = Keep;", "ShadeMode = Gouraud;"}},
	    {500,
	     533,
	     {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilFunc = Always;",
	      "StencilZFail = Replace;", "StencilFail = Keep;", "StencilEnable = True;", "ShadeMode = Flat;"}},
	    {500, 534, {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "ZWriteEnable = True;"}},
	    {500,
	     666,
	     {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilEnable = True;",
	      "ShadeMode = Flat;", "StencilRef = 0x1;", "StencilMask = 0xffffffff;", "StencilWriteMask = 0xffffffff;",
	      "TwoSidedStencilMode = True;", "StencilPass = Incr;", "StencilZFail = Keep;", "StencilFunc = Always;",
	      "StencilFail = Keep;", "Ccw_StencilPass = Decr;", "Ccw_StencilZFail = Keep;", "Ccw_StencilFunc = Always;",
	      "Ccw_StencilFail = Keep;", "CullMode = None;\n"}},
	    {500, 509, {}},
	    {535, 530, increment_stencil},
	};
	auto program = NewProgram();
	// One program runs through all cases, which works because Compile replaces the block and
	// empties the list each time.
	for (const Case& c : cases) {
		vpRenderState b = Fresh();
		b.Stencil = c.stencil;
		b.RenderTarget = c.target;
		std::vector<std::string> want = c.lines;
		want.push_back("");
		EXPECT_EQ(Compile(*program, b), want) << c.stencil << " " << c.target;
	}
}

} // namespace
