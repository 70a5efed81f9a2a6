// Built-in input and output names per target: setIO rows, row by row.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ProgramTestUtil.h"

namespace {

using RowList = std::vector<std::pair<std::string, std::string>>;

// Copies names and texts into strings, so the list stays valid after the program is gone.
RowList Rows(const IORow* rows, int count) {
	RowList list;
	for (int i = 0; i < count; i++) list.push_back({rows[i].name, rows[i].text});
	return list;
}

// n from first to last: {prefix+n, text_prefix+n+text_suffix}
void Range(RowList& rows, const char* name, const char* text, const char* suffix, int first, int last) {
	// The last number is included: 0 to 7 with "gl_TexCoord[" and "]" adds eight rows,
	// gl_TexCoord[0] to gl_TexCoord[7].
	for (int n = first; n <= last; n++) rows.push_back({name + std::to_string(n), text + std::to_string(n) + suffix});
}

// Each name has a fixed register whatever the vertex format. iPos2 and iWeights both stand for v1,
// and there is no row for iTexture3.
const RowList REGISTER_INPUTS = {
    {"iPos", "v0"},      {"iPos2", "v1"},     {"iWeights", "v1"},  {"iWIndices", "v2"},
    {"iNorm", "v3"},     {"iNorm2", "v4"},    {"iDiffuse", "v5"},  {"iSpecular", "v6"},
    {"iTexture0", "v7"}, {"iTexture1", "v8"}, {"iTexture2", "v9"}, {"Address", "a0.x"},
};

// The high form names members of the structures o and the given prefix, the other one assembly
// registers. Position exists in the high form only, which makes 22 rows against 21.
RowList D3DOutputs(bool high, const char* prefix) {
	RowList rows = {
	    {"oPos", high ? "o.p0" : "oPos"}, {"oDiffuse", high ? "o.v0" : "oD0"}, {"oSpecular", high ? "o.v1" : "oD1"}};
	Range(rows, "oTexture", high ? "o.t" : "oT", "", 0, 7);
	std::string pre = prefix;
	if (high) rows.push_back({"Position", pre + "p0"});
	rows.push_back({"Diffuse", high ? pre + "v0" : "v0"});
	rows.push_back({"Specular", high ? pre + "v1" : "v1"});
	// The temporary string lives until the end of the full expression, so its c_str pointer is
	// valid throughout the call.
	Range(rows, "Tex", high ? (pre + "t").c_str() : "t", "", 0, 7);
	return rows;
}

// The prefix decides the form: "i" gives plain variables such as ip0 and it0, "pixel." gives
// structure members such as pixel.p0.
RowList PixelInputs(const char* prefix) {
	std::string pre = prefix;
	RowList rows = {{"Position", pre + "p0"}, {"Diffuse", pre + "v0"}, {"Specular", pre + "v1"}};
	Range(rows, "Tex", (pre + "t").c_str(), "", 0, 7);
	return rows;
}

struct Tables {
	RowList inputs, outputs, ps_inputs;
};

// A fresh program for each call is needed because setIO adds rows behind those already there. The
// flags are set first, since setIO chooses its names by them.
Tables RunSetIO(unsigned io, bool high_level, bool model3, bool depth) {
	auto program = NewProgram();
	program->high_level = high_level;
	program->model3 = model3;
	program->depth_technique = depth;
	program->setIO(io);
	return {Rows(program->inputs, program->input_count), Rows(program->outputs, program->output_count),
	        Rows(program->ps_inputs, program->ps_input_count)};
}

// Vertex outputs and fragment inputs share one table here, so oTexture0 and Tex0 both read
// gl_TexCoord[0] and ps_inputs stays empty.
TEST(TargetNames, GlslRows) {
	RowList inputs = {{"iPos", "VertexPosition"},  {"iNorm", "VertexNormal"},   {"iPos2", "VertexPosition2"},
	                  {"iNorm2", "VertexNormal2"}, {"iDiffuse", "VertexColor"}, {"iSpecular", "VertexSecondaryColor"}};
	Range(inputs, "iTexture", "MultiTexCoord", "", 0, 3);
	inputs.insert(inputs.end(), {{"iWeights", "Weights"}, {"iWIndices", "WIndices"}, {"Address", "A0.x"}});
	RowList outputs = {{"oPos", "gl_Position"}, {"oDiffuse", "gl_FrontColor"}, {"oSpecular", "gl_FrontSecondaryColor"}};
	Range(outputs, "oTexture", "gl_TexCoord[", "]", 0, 7);
	Range(outputs, "Tex", "gl_TexCoord[", "]", 0, 7);
	outputs.insert(outputs.end(),
	               {{"Diffuse", "gl_Color"}, {"Specular", "gl_SecondaryColor"}, {"Position", "gl_FragCoord"}});

	Tables t = RunSetIO(0x1, true, true, false);
	EXPECT_EQ(t.inputs.size(), 13u);
	EXPECT_EQ(t.inputs, inputs);
	EXPECT_EQ(t.outputs.size(), 22u);
	EXPECT_EQ(t.outputs, outputs);
	EXPECT_TRUE(t.ps_inputs.empty());

	// The depth technique adds a single row at the very end, 23 instead of 22. This run also
	// clears model3, which changes none of the names.
	outputs.push_back({"Depth", "gl_FragDepth"});
	t = RunSetIO(0x1, true, false, true);
	EXPECT_EQ(t.outputs.size(), 23u);
	EXPECT_EQ(t.outputs, outputs);
}

// Most names map to themselves, because the ARB header declares them under these names with ATTRIB
// and OUTPUT. Texture coordinates stop at 4, so the outputs come to 3 + 5 + 5 + 2 = 15.
TEST(TargetNames, ArbRows) {
	RowList inputs;
	for (const char* name : {"iPos", "iNorm", "iPos2", "iNorm2", "iDiffuse", "iSpecular", "iTexture0", "iTexture1",
	                         "iTexture2", "iWeights", "iWIndices"})
		inputs.push_back({name, name});
	inputs.push_back({"Address", "A0.x"});
	RowList outputs;
	for (const char* name : {"oPos", "oDiffuse", "oSpecular"}) outputs.push_back({name, name});
	for (int n = 0; n <= 4; n++) outputs.push_back({"oTexture" + std::to_string(n), "oTexture" + std::to_string(n)});
	Range(outputs, "Tex", "fragment.texcoord[", "]", 0, 4);
	outputs.insert(outputs.end(), {{"Diffuse", "fragment.color"}, {"Specular", "fragment.color.secondary"}});

	Tables t = RunSetIO(0x1, false, false, true); // no depth output in assembly
	EXPECT_EQ(t.inputs.size(), 12u);
	EXPECT_EQ(t.inputs, inputs);
	EXPECT_EQ(t.outputs.size(), 15u);
	EXPECT_EQ(t.outputs, outputs);
	EXPECT_TRUE(t.ps_inputs.empty());
}

TEST(TargetNames, Direct3DAndMetalRows) {
	// The cases show which setting matters where. For 0x2, high_level cuts the inputs down to the
	// address row and model3 switches the outputs to members. For 0x1000000 neither changes
	// anything, and 0x0 enters no rows.
	struct Case {
		unsigned io;
		bool high_level, model3;
		RowList inputs, outputs, ps_inputs;
	};
	RowList address = {{"Address", "a0.x"}};
	const Case cases[] = {
	    {0x2, false, false, REGISTER_INPUTS, D3DOutputs(false, ""), {}},
	    {0x4000, false, false, REGISTER_INPUTS, D3DOutputs(false, ""), {}},
	    {0x2, true, false, address, D3DOutputs(false, ""), {}},
	    {0x2, true, true, address, D3DOutputs(true, "i."), PixelInputs("i")},
	    {0x4000, false, true, REGISTER_INPUTS, D3DOutputs(true, "i."), PixelInputs("i")},
	    {0x1000000, false, false, REGISTER_INPUTS, D3DOutputs(true, "pixel."), PixelInputs("pixel.")},
	    {0x1000000, true, true, REGISTER_INPUTS, D3DOutputs(true, "pixel."), PixelInputs("pixel.")},
	    {0x0, true, true, {}, {}, {}},
	};
	for (const Case& c : cases) {
		Tables t = RunSetIO(c.io, c.high_level, c.model3, false);
		SCOPED_TRACE(testing::Message() << std::hex << c.io << " high " << c.high_level << " model3 " << c.model3);
		EXPECT_EQ(t.inputs, c.inputs);
		EXPECT_EQ(t.outputs, c.outputs);
		EXPECT_EQ(t.ps_inputs, c.ps_inputs);
	}
	// Checks the helpers themselves, so that a mistake in building the expected lists cannot match
	// the same gap in setIO unnoticed.
	EXPECT_EQ(D3DOutputs(false, "").size(), 21u);
	EXPECT_EQ(D3DOutputs(true, "i.").size(), 22u);
	EXPECT_EQ(PixelInputs("i").size(), 11u);
}

TEST(TargetNames, SecondBlockOverridesAndTablesStayBounded) {
	auto program = NewProgram();
	CVertexProgram& p = *program;
	// The first block is the GLSL one, with 13 input and 22 output rows.
	p.high_level = 1;
	p.setIO(0x1);
	EXPECT_STREQ(p.is_input("iTexture3")->text, "MultiTexCoord3");
	p.high_level = 0;
	p.setIO(0x1); // 12 more input rows: 25 in all
	EXPECT_EQ(p.input_count, 25);
	// Both blocks have a row for iPos, and the lookup returns the later one. iTexture3 exists only
	// in the first block and is still found, so the second call hides old rows without removing
	// them.
	EXPECT_STREQ(p.is_input("iPos")->text, "iPos");
	EXPECT_STREQ(p.is_input("iTexture3")->text, "MultiTexCoord3");
	// The output table already holds 22 + 15 rows would pass 32: it stops at 32 and fails.
	EXPECT_EQ(p.output_count, 32);
	EXPECT_TRUE(p.err_syntax);
	EXPECT_STREQ(p.is_output("oPos")->text, "oPos");

	auto d3d = NewProgram();
	d3d->setIO(0x2);
	// The Direct3D register rows end with iTexture2, so the lookup finds nothing and returns null.
	// Callers have to check before they read the text.
	EXPECT_EQ(d3d->is_input("iTexture3"), nullptr);
}

} // namespace
